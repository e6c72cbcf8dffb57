#include "common/core/core_util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/core/core_runtime.h"
#include "sdmapi/dv_os.h"

namespace {

// The checked narrowings: the operand when the destination can hold it, else
// -1 and the destination untouched.
template <typename To, typename From>
int store_checked(From operand, To *result)
{
    static_assert(std::is_unsigned_v<From>);
    if (!result || operand > From(std::numeric_limits<To>::max()))
        return -1;
    *result = To(operand);
    return 0;
}

// The unchecked narrowings: the low bits of the operand, always 0.
template <typename To, typename From>
int store_low_bits(From operand, To *result)
{
    if (!result)
        return -1;
    using UTo = std::make_unsigned_t<To>;
    *result = To(UTo(std::make_unsigned_t<From>(operand)));
    return 0;
}

} // namespace

int CoreUnIntPtrToLong(size_t uOperand, int32_t *plResult) { return store_checked(uOperand, plResult); }

int CoreUnInt64PtrToULong(uint64_t uOperand, uint32_t *plResult) { return store_checked(uOperand, plResult); }

int CoreUnIntPtrToUnsignedShort(int32_t uOperand, uint16_t *psResult) { return store_low_bits(uOperand, psResult); }

int CoreIntPtrToShort(int32_t uOperand, int16_t *psResult) { return store_low_bits(uOperand, psResult); }

int CoreUnIntPtrToUnsignedChar(int32_t uOperand, uint8_t *pcResult) { return store_low_bits(uOperand, pcResult); }

int CoreUnShortPtrToUnsignedChar(uint16_t uOperand, uint8_t *pcResult) { return store_low_bits(uOperand, pcResult); }

int CoreReadFileToBuffer(uint8_t **pBuffer, const char *fileName, int32_t *fSize)
{
    if (!pBuffer || !fileName || !fSize)
        return -1;
    *pBuffer = nullptr;
    FILE *fp = dv_os_fopen(fileName, "rb");
    if (!fp) {
        CoreLogMessage(CORE_LOG_DEBUG, "CoreGetDumpFile: Could not open file %s!", fileName);
        return -1;
    }
    struct stat st {};
    if (dv_os->fstat(fileno(fp), &st) != 0 || st.st_size < 0) {
        std::fclose(fp);
        return -1;
    }
    if (uint64_t(st.st_size) > CORE_MAX_FILE_SIZE) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreReadFileToBuffer: Read file %s length %lld too long!", fileName,
                       (long long)st.st_size);
        std::fclose(fp);
        return -1;
    }
    size_t size = size_t(st.st_size);
    // One byte at least, so that an empty file still gets a buffer to free.
    auto *buffer = static_cast<uint8_t *>(std::calloc(size ? size : 1, 1));
    if (!buffer) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreReadFileToBuffer: Out of Memory.");
        std::fclose(fp);
        return -17;
    }
    std::span<uint8_t> dest(buffer, size);
    size_t total = 0;
    bool failed = false;
    while (total < size) {
        size_t want = std::min<size_t>(1024, size - total);
        size_t got = std::fread(dest.subspan(total, want).data(), 1, want, fp);
        total += got;
        if (got < want) {
            failed = std::ferror(fp) != 0;
            break;
        }
    }
    std::fclose(fp);
    CoreLogMessage(CORE_LOG_DEBUG, "CoreReadFileToBuffer: totalBytes %zu bytes", total);
    // A file that came up short (it shrank, or the read broke off) is a
    // failure: the caller would otherwise work on a zero-filled tail.
    if (failed || total != size) {
        CoreLogMessage(CORE_LOG_ERROR, "Failed to read the %s file!", fileName);
        std::free(buffer);
        return -1;
    }
    int32_t n = 0;
    CoreUnIntPtrToLong(total, &n);
    *fSize = n;
    *pBuffer = buffer;
    return 0;
}

int CoreFd::close()
{
    if (fd_ < 0)
        return 0;
    int rc = dv_os->close(fd_);
    fd_ = -1;
    return rc;
}

ssize_t core_read_some(int fd, std::span<uint8_t> buf)
{
    for (;;) {
        ssize_t n = dv_os->read(fd, buf.data(), buf.size());
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool core_write_all(int fd, std::span<const uint8_t> data)
{
    while (!data.empty()) {
        ssize_t n = dv_os->write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || size_t(n) > data.size())
            return false;
        data = data.subspan(size_t(n));
    }
    return true;
}

namespace {

constexpr size_t COPY_PIECE_SIZE = 1024;
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC;             // "rb"
constexpr int WRITE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;  // "wb"
constexpr mode_t CREATE_MODE = 0644;

// Whether `name` is the file already open as `fd`: opening it for writing
// would empty it before it is read.
bool is_open_file(int fd, const char *name)
{
    struct stat a {}, b {};
    if (dv_os->fstat(fd, &a) != 0 || dv_os->stat(name, &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int CoreSaveBufferToFile(const uint8_t *pBuffer, size_t bufSize, const char *pImageFile)
{
    if (!pBuffer || !pImageFile)
        return -1;
    std::span<const uint8_t> data(pBuffer, bufSize);
    CoreFd out(dv_os->open(pImageFile, WRITE_FLAGS, CREATE_MODE));
    if (!out.valid())
        return -1;
    bool written = core_write_all(out.get(), data);
    written = out.close() == 0 && written;
    if (!written)
        CoreLogMessage(CORE_LOG_ERROR, "CoreSaveBufferToFile: Failed to write the %s file!", pImageFile);

    // Read back and compared piece by piece, so the caller's buffer keeps its
    // bytes whatever the file holds.
    CoreFd in(dv_os->open(pImageFile, O_RDWR | O_CLOEXEC, 0)); // "rb+"
    if (!in.valid())
        return -1;
    uint8_t piece[COPY_PIECE_SIZE];
    size_t total = 0;
    bool same = true;
    while (total < data.size()) {
        size_t want = std::min(sizeof piece, data.size() - total);
        ssize_t got = core_read_some(in.get(), std::span<uint8_t>(piece, want));
        if (got <= 0)
            break;
        if (std::memcmp(piece, data.subspan(total, size_t(got)).data(), size_t(got)) != 0)
            same = false;
        total += size_t(got);
    }
    if (total != data.size() || !same) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreSaveBufferToFile: %s does not hold the %zu bytes written", pImageFile,
                       data.size());
        return -1;
    }
    return written ? 0 : -1;
}

int CoreCopyFile(const char *src, const char *des)
{
    if (!src || !des)
        return -1;
    CoreFd in(dv_os->open(src, READ_FLAGS, 0));
    if (!in.valid()) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Could not open file %s  !", src);
        return -1;
    }
    struct stat st {};
    if (dv_os->fstat(in.get(), &st) != 0 || st.st_size < 0)
        return -1;
    if (uint64_t(st.st_size) > CORE_MAX_FILE_SIZE) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: read file %s length %lld too long!", src,
                       (long long)st.st_size);
        return -1;
    }
    if (is_open_file(in.get(), des)) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: %s is the source file itself!", des);
        return -1;
    }
    CoreFd out(dv_os->open(des, WRITE_FLAGS, CREATE_MODE));
    if (!out.valid()) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Could not open file %s!", des);
        return -1;
    }
    uint8_t piece[COPY_PIECE_SIZE];
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        ssize_t got = core_read_some(in.get(), piece);
        if (got < 0) {
            CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Failed to read the %s file!", src);
            ok = false;
            break;
        }
        if (got == 0)
            break;
        // The size was checked at the start; a file that keeps growing (or
        // never ends) is cut off here.
        total += uint64_t(got);
        if (total > CORE_MAX_FILE_SIZE) {
            CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: read file %s length %llu too long!", src,
                           (unsigned long long)total);
            ok = false;
            break;
        }
        if (!core_write_all(out.get(), std::span<const uint8_t>(piece, size_t(got)))) {
            ok = false;
            break;
        }
    }
    if (out.close() != 0)
        ok = false;
    if (ok && total < uint64_t(st.st_size))
        ok = false;
    return ok ? 0 : -1;
}

char *CoreGetFullPathName(char *pPath)
{
    // A name resolves exactly when every part of it leads somewhere.
    struct stat st {};
    if (!pPath || dv_os->stat(pPath, &st) != 0)
        return nullptr;
    return pPath;
}

int CoreGetFilePermission(const char *pFileName, int mode)
{
    int result;
    if (!pFileName || dv_os->access(pFileName, F_OK) != 0) {
        if (pFileName)
            CoreLogMessage(CORE_LOG_ERROR, "CoreGetFilePermission: File %s not found!", pFileName);
        result = -1;
    } else {
        switch (mode) {
        case 0:
            result = 0;
            break;
        case X_OK:
        case W_OK:
        case R_OK:
        case R_OK | W_OK:
            result = dv_os->access(pFileName, mode) == 0 ? mode : -1;
            break;
        default:
            CoreLogMessage(CORE_LOG_ERROR, "CoreGetFilePermission: Unknown access mode!");
            result = -1;
            break;
        }
    }
    CoreLogMessage(CORE_LOG_DEBUG, "CoreGetFilePermission: return %d", result);
    return result;
}

int CoreRestartStrongSwanService()
{
    int result = -1;
    if (CoreGetFilePermission("/usr/sbin/swanctl", X_OK) == X_OK)
        result = dv_os->system("/usr/sbin/swanctl --reload-settings > /dev/null 2>&1");
    CoreLogMessage(CORE_LOG_DEBUG, "CoreRestartStrongSwanService: return %d", result);
    return result;
}

int CoreReplaceString(const char *strOriginal, const char *strUnwanted, const char *strWanted, char *strReplaced)
{
    if (!strOriginal || !strUnwanted || !strWanted || !strReplaced)
        return -1;
    size_t length = strnlen(strOriginal, CORE_REPLACE_SIZE + 1);
    if (length == 0 || length > CORE_REPLACE_SIZE)
        return -1;
    if (strnlen(strReplaced, CORE_REPLACE_SIZE) >= CORE_REPLACE_SIZE)
        return -1;
    // An empty text occurs everywhere: there would be no end to replacing it.
    if (!*strUnwanted)
        return -1;
    std::string_view original(strOriginal, length), unwanted(strUnwanted), wanted(strWanted);
    std::string result;
    size_t pos = 0;
    for (;;) {
        size_t hit = original.find(unwanted, pos);
        result.append(original.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
        if (hit == std::string_view::npos)
            break;
        result.append(wanted.substr(0, CORE_REPLACE_SIZE));
        pos = hit + unwanted.size();
        if (result.size() >= CORE_REPLACE_SIZE)
            break;
    }
    // The result and its NUL must fit the work buffer.
    if (result.size() >= CORE_REPLACE_SIZE)
        return -1;
    std::memcpy(strReplaced, result.c_str(), result.size() + 1);
    CoreLogMessage(CORE_LOG_DEBUG, "ReplaceString: newStr = %s\n", strReplaced);
    return 0;
}

void CoreHexDump(const uint8_t *ptr, int length)
{
    if (!ptr || length < 0)
        length = 0;
    CorePrint(CORE_LOG_SCREEN, "        \n");
    std::string header(10, ' ');
    char cell[8];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(cell, sizeof cell, "%02x ", i);
        header += cell;
    }
    header += '\n';
    CorePrint(CORE_LOG_SCREEN, "%s", header.c_str());
    std::span<const uint8_t> data(ptr, ptr ? size_t(length) : 0);
    for (size_t off = 0; off < data.size(); off += 16) {
        std::span<const uint8_t> row = data.subspan(off, std::min<size_t>(16, data.size() - off));
        char lead[32];
        std::snprintf(lead, sizeof lead, "%08zx  ", off);
        std::string line(lead);
        for (uint8_t b : row) {
            std::snprintf(cell, sizeof cell, "%02x ", b);
            line += cell;
        }
        line.append(17 - row.size(), ' ');
        for (uint8_t b : row)
            line += (b < 0x20 || b >= 0x80) ? '.' : char(b);
        line += '\n';
        CorePrint(CORE_LOG_SCREEN, "%s", line.c_str());
    }
    size_t rounded = (data.size() + 15) / 16 * 16;
    CorePrint(CORE_LOG_SCREEN, "%06zX  \n", rounded);
}

char *CoreNeutralize(char *pName) { return pName; }

std::vector<std::string_view> core_split_lines(std::string_view text, size_t size)
{
    std::vector<std::string_view> lines;
    if (size < 2)
        return lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t limit = std::min(text.size() - i, size - 1);
        size_t nl = text.substr(i, limit).find('\n');
        size_t len = nl == std::string_view::npos ? limit : nl + 1;
        lines.push_back(text.substr(i, len));
        i += len;
    }
    return lines;
}

uint32_t CoreCalcLunSize(uint64_t lunMaxLogicalBlockAddress, uint32_t lunBytesPerBlock)
{
    if (lunBytesPerBlock == 0)
        return 0;
    unsigned __int128 size;
    if (lunBytesPerBlock < 65536)
        size = lunMaxLogicalBlockAddress / (1048576u / lunBytesPerBlock);
    else
        size = (unsigned __int128)lunMaxLogicalBlockAddress * (lunBytesPerBlock >> 20);
    return size > 0xFFFFFFFFu ? 0 : uint32_t(size);
}
