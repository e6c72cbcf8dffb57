// What targets answer to discovery, as its readers take it: a REPORT LUNS
// answer of any length for any LunsPerTarget, INQUIRY pages 0x80 and 0x83
// with any length bytes and identifier offset, and the sense data both
// readiness tests classify. Every reader must stay inside its input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/core/core_disc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t which = data[0];
    const uint16_t word = static_cast<uint16_t>(data[1] | (data[2] << 8));
    // An exact copy, so a read past the answer is a read past the allocation.
    std::vector<uint8_t> answer(data + 3, data + size);
    std::span<const uint8_t> in(answer.data(), answer.size());
    switch (which % 4) {
    case 0: {
        std::vector<uint16_t> luns(word % 4097);
        CoreReportLunsEntries(in, word, luns.data(), luns.size());
        break;
    }
    case 1: {
        SDMTarget t{};
        CoreTakeSerialPage(&t, in);
        if (t.SerialSize > sizeof t.SerialNumber)
            __builtin_trap();
        break;
    }
    case 2: {
        SDMTarget t{};
        SDMLun l{};
        t.TargetWWULNOffset = word;
        CoreTakeIdentifierPage(&t, &l, in);
        if (l.LunWWULNSize > sizeof l.WWULN)
            __builtin_trap();
        break;
    }
    default: {
        const uint32_t status = 0x20000000u | (word & 0xFF);
        CoreClassifyTargetTur(status, in);
        CoreClassifyLunTur(status, in);
        CoreClassifyTargetTur(0x20000040, in);
        CoreClassifyLunTur(0x20000040, in);
        break;
    }
    }
    return 0;
}
