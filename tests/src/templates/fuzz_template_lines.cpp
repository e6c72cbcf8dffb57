// The line classifiers and field readers of both parser twins over any line:
// no read or write outside the line or the output, no packed field longer
// than a 32-bit value and its carried bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/src/templates/tmpldata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int32_t width = data[0] % 33;
    const int32_t carried = data[1] % 8;
    std::vector<char> line(data + 2, data + size);
    line.push_back('\0');
    using Classify = int32_t (*)(char *);
    for (Classify classify : {parseVarnoBoardConfigDataType, parseFwAreaDataType, parseBcDataType}) {
        std::vector<char> copy = line;
        const int32_t index = classify(copy.data());
        if (index < 0 || static_cast<size_t>(index) > std::strlen(copy.data())) std::abort();
        const int32_t n = getFwAreaDataCharSize(copy.data(), index);
        if (n > 0 && n <= 512) {
            std::vector<uint8_t> out(static_cast<size_t>(n));
            getFwAreaDataChar(copy.data(), n, out.data());
            getBcDataChar(copy.data(), n, out.data());
        }
        (void)getBcDataCharSize(copy.data(), index);
        if (getFwAreaDataNumSize(copy.data(), index) > 32 || getBcDataNumSize(copy.data(), index) > 32) std::abort();
        uint8_t packed[8];
        const int32_t fw = getFwAreaDataNumBufSize(copy.data(), width, data[1], carried);
        if (fw > 5 || getFwAreaDataNumBufUsed() > 7) std::abort();
        if (fw > 0) getFwAreaDataNum(packed);
        const int32_t bc = getBcDataNumBufSize(copy.data(), width, data[1], carried);
        if (bc != fw) std::abort();  // the twins pack alike
        if (bc > 0) getBcDataNum(packed);
        (void)GetIndex(copy.data(), '"', index);
        (void)GetBcIndex(copy.data(), '[', index);
    }
    return 0;
}
