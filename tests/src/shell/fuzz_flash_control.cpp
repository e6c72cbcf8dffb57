// The flash control file reader over any bytes: every record it keeps has
// terminated texts within their limits, a trimmed file name, and no more records
// than the file has lines of at most 254 characters.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/src/shell/flashctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fd = memfd_create("ostrel.properties", 0);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    DeleteFlashCtrVersionList();
    if (BuildFlashCtrListFromFile(path) != 0) std::abort();
    ::close(fd);

    size_t pieces = 1;
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
        ++run;
        if (data[i] == '\n' || run == 254) {
            ++pieces;
            run = 0;
        }
    }
    size_t count = 0;
    for (const FlashCtrVersion *r = g_VersionCtrEntryList; r; r = r->next) {
        ++count;
        if (strnlen(r->SubSysDeviceID, sizeof r->SubSysDeviceID) > 9) std::abort();
        if (strnlen(r->SubSysVendorID, sizeof r->SubSysVendorID) > 9) std::abort();
        if (strnlen(r->Model, sizeof r->Model) > 31) std::abort();
        const size_t len = strnlen(r->FileName, sizeof r->FileName);
        if (len > 255) std::abort();
        if (len && (r->FileName[0] == ' ' || r->FileName[len - 1] == ' ')) std::abort();
        if (r->SubSysDeviceID[0] == '\0') std::abort();
    }
    if (count > pieces) std::abort();
    DeleteFlashCtrVersionList();
    return 0;
}
