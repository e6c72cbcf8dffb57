// Copying a file, and the regular files of a folder, through the OS-call table.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"

namespace {

// Copied a piece at a time, so a large file never has to fit in memory.
constexpr size_t COPY_PIECE_SIZE = 64 * 1024;
constexpr size_t COPY_NAME_SIZE = 260;

} // namespace

int CopyFile(const char *from, const char *to)
{
    if (!from || !to)
        return -1;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(COPY_PIECE_SIZE);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    dv_fd in = dv_open(from, O_RDONLY | O_CLOEXEC);
    if (!in.valid())
        return -1;
    // Opening the source itself for writing would empty it before a byte is read.
    if (dv_same_file(in.get(), to)) {
        CoreLogMessage(CORE_LOG_ERROR, "CopyFile: %s and %s are the same file", from, to);
        return -1;
    }
    dv_fd out = dv_open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!out.valid())
        return -1;
    // A read or write that breaks off leaves a partial target: that is a
    // failed copy, not a finished one.
    bool ok = bool(dv_copy(in.get(), out.get(), buffer));
    if (out.close() != 0)
        ok = false;
    if (!ok)
        CoreLogMessage(CORE_LOG_ERROR, "CopyFile: copying %s to %s failed", from, to);
    return ok ? 0 : -1;
}

int CopyDirectory(const char *pSourceDirectory, const char *pDestinationDirectory)
{
    if (!pSourceDirectory || !pDestinationDirectory)
        return -1;
    DIR *source = dv_os->opendir(pSourceDirectory);
    if (!source)
        return -1;
    struct stat st {};
    if (dv_os->stat(pDestinationDirectory, &st) != 0) {
        dv_os->mkdir(pDestinationDirectory, 0777);
        DIR *check = dv_os->opendir(pDestinationDirectory);
        if (!check) {
            dv_os->closedir(source);
            return -1;
        }
        dv_os->closedir(check);
    }

    CoreLogMessage(CORE_LOG_DEBUG, "Contents of directory:");
    bool failed = false;
    for (;;) {
        errno = 0;
        struct dirent *entry = dv_os->readdir(source);
        if (!entry) {
            // The end of the folder, or a listing that broke off.
            failed = failed || errno != 0;
            break;
        }
        const char *name = entry->d_name;
        CoreLogMessage(CORE_LOG_DEBUG, "   %s", name);
        std::string from = std::string(pSourceDirectory) + "/" + name;
        struct stat es {};
        if (dv_os->stat(from.c_str(), &es) != 0 || S_ISDIR(es.st_mode))
            continue;
        // Pipes, sockets and device nodes have no end to copy up to.
        if (!S_ISREG(es.st_mode))
            continue;
        char to[COPY_NAME_SIZE];
        int n = std::snprintf(to, sizeof to, "%s/%s", pDestinationDirectory, name);
        if (n < 0 || size_t(n) >= sizeof to) {
            // A cut name would land the copy on some other file.
            CoreLogMessage(CORE_LOG_ERROR, "CopyDirectory: destination name for %s too long", name);
            failed = true;
            continue;
        }
        CoreLogMessage(CORE_LOG_DEBUG, "Destination file: %s (%ld)", to, long(es.st_size));
        if (CopyFile(from.c_str(), to) != 0)
            failed = true;
    }
    dv_os->closedir(source);
    return failed ? -1 : 0;
}
