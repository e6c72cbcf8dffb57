#include "common/core/core_util.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <type_traits>
#include <sys/stat.h>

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
