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
#include "sdmapi/dv_io.h"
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

namespace {

constexpr size_t COPY_PIECE_SIZE = 1024;
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC;             // "rb"
constexpr int WRITE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;  // "wb"
constexpr mode_t CREATE_MODE = 0644;

// The size of the open file `fd` when it can be had and is at most
// CORE_MAX_FILE_SIZE; a longer file is logged as `what` (the caller and its
// wording) with its name.
bool size_within_limit(int fd, const char *what, const char *name, size_t *size)
{
    struct stat st {};
    if (dv_os->fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    if (uint64_t(st.st_size) > CORE_MAX_FILE_SIZE) {
        CoreLogMessage(CORE_LOG_ERROR, "%s %s length %lld too long!", what, name, (long long)st.st_size);
        return false;
    }
    *size = size_t(st.st_size);
    return true;
}

} // namespace

int CoreReadFileToBuffer(uint8_t **pBuffer, const char *fileName, int32_t *fSize)
{
    if (!pBuffer || !fileName || !fSize)
        return -1;
    *pBuffer = nullptr;
    dv_fd in = dv_open(fileName, READ_FLAGS);
    if (!in.valid()) {
        CoreLogMessage(CORE_LOG_DEBUG, "CoreGetDumpFile: Could not open file %s!", fileName);
        return -1;
    }
    size_t size = 0;
    if (!size_within_limit(in.get(), "CoreReadFileToBuffer: Read file", fileName, &size))
        return -1;
    // One byte at least, so that an empty file still gets a buffer to free.
    auto *buffer = static_cast<uint8_t *>(std::calloc(size ? size : 1, 1));
    if (!buffer) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreReadFileToBuffer: Out of Memory.");
        return -17;
    }
    dv_io_result got = dv_read_all(in.get(), {buffer, size});
    in.close();
    CoreLogMessage(CORE_LOG_DEBUG, "CoreReadFileToBuffer: totalBytes %zu bytes", got.done);
    // A file that came up short (it shrank, or the read broke off) is a
    // failure: the caller would otherwise work on a zero-filled tail.
    if (!got) {
        CoreLogMessage(CORE_LOG_ERROR, "Failed to read the %s file!", fileName);
        std::free(buffer);
        return -1;
    }
    int32_t n = 0;
    CoreUnIntPtrToLong(got.done, &n);
    *fSize = n;
    *pBuffer = buffer;
    return 0;
}

int CoreSaveBufferToFile(const uint8_t *pBuffer, size_t bufSize, const char *pImageFile)
{
    if (!pBuffer || !pImageFile)
        return -1;
    std::span<const uint8_t> data(pBuffer, bufSize);
    dv_fd out = dv_open(pImageFile, WRITE_FLAGS, CREATE_MODE);
    if (!out.valid())
        return -1;
    bool written = bool(dv_write_all(out.get(), data));
    written = out.close() == 0 && written;
    if (!written)
        CoreLogMessage(CORE_LOG_ERROR, "CoreSaveBufferToFile: Failed to write the %s file!", pImageFile);

    // Read back and compared piece by piece, so the caller's buffer keeps its
    // bytes whatever the file holds.
    dv_fd in = dv_open(pImageFile, O_RDWR | O_CLOEXEC); // "rb+"
    if (!in.valid())
        return -1;
    uint8_t piece[COPY_PIECE_SIZE];
    size_t total = 0;
    bool same = true;
    while (total < data.size()) {
        size_t want = std::min(sizeof piece, data.size() - total);
        dv_io_result got = dv_read_upto(in.get(), std::span<uint8_t>(piece, want));
        if (std::memcmp(piece, data.subspan(total, got.done).data(), got.done) != 0)
            same = false;
        total += got.done;
        if (got.done < want)
            break;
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
    dv_fd in = dv_open(src, READ_FLAGS);
    if (!in.valid()) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Could not open file %s  !", src);
        return -1;
    }
    size_t size = 0;
    if (!size_within_limit(in.get(), "CoreCopyFile: read file", src, &size))
        return -1;
    if (dv_same_file(in.get(), des)) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: %s is the source file itself!", des);
        return -1;
    }
    dv_fd out = dv_open(des, WRITE_FLAGS, CREATE_MODE);
    if (!out.valid()) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Could not open file %s!", des);
        return -1;
    }
    uint8_t piece[COPY_PIECE_SIZE];
    // The size was checked at the start; a file that keeps growing (or never
    // ends) is cut off at the same limit.
    dv_copy_result copied = dv_copy(in.get(), out.get(), piece, CORE_MAX_FILE_SIZE);
    if (copied.stop == dv_copy_result::read_failed)
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Failed to read the %s file!", src);
    if (copied.stop == dv_copy_result::too_long)
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: read file %s length %llu too long!", src,
                       (unsigned long long)copied.read);
    bool ok = bool(copied);
    if (out.close() != 0)
        ok = false;
    if (ok && copied.read < size)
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

bool core_read_stream(FILE *fp, std::string &out)
{
    out.clear();
    if (std::fseek(fp, 0, SEEK_SET) != 0)
        return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    return !std::ferror(fp);
}
