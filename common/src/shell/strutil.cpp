// Text helpers the whole engine shares.
#include "common/src/shell/strutil.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sdmapi/dv_bytes.h"

int32_t striscmp(const char *string1, const char *string2) {
    if (!string1 || !string2) return -1;
    if (*string1 == '\0') return -2;
    if (*string2 == '\0') return -3;
    if (std::strlen(string1) != std::strlen(string2)) return -4;
    for (; *string1; ++string1, ++string2)
        if (std::toupper(static_cast<unsigned char>(*string1)) != std::toupper(static_cast<unsigned char>(*string2)))
            return -1;
    return 0;
}

int findbit(uint32_t number, int bit, int itype) {
    const int top = itype ? 15 : 7;
    if (bit < 0 || bit > top) return -1;
    return static_cast<int>((number >> bit) & 1u);
}

uint32_t VerifyChecksum32(std::span<const uint8_t> pDataBuf, uint32_t iBufferSize, int32_t /*iChkSumIdx*/) {
    // Words that begin below the size; one that would run past the buffer is not there.
    dv_byte_reader r(pDataBuf.first(std::min<size_t>(pDataBuf.size(), size_t(iBufferSize) + 3)));
    uint32_t sum = 0, w = 0;
    while (r.pos() < iBufferSize && r.host(w)) sum += w;
    return sum;
}
