// The fixed Tolva boards the fuzz targets run against: the two test boards
// (the bsg one with 0xF1, the other sharing 0xD1) in regions of 4 KiB, set 1
// in force, both on the supported-adapter list.
#pragma once

#include "common/src/shell/hbaident.h"
#include "fuzz_board.h"
#include "tolva_fleet.h"

namespace tolva {

constexpr uint32_t kFuzzUnit = 0x1000;

inline drvfuzz::Boards &fuzz_board() {
    static drvfuzz::Boards board = [] {
        const auto laid = [](bool f1) { return flash_image(f1, 1, nullptr, kSsdid, 1, kFuzzUnit); };
        return drvfuzz::Boards(fleet(kFuzzUnit), {{kBsg, laid(true)}, {kPlain, laid(false)}});
    }();
    static const bool listed = [] {
        for (const char *pci : {kBsg, kPlain})
            if (AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(board.fleet.device(pci))) e->EnableStatus = 1;
        return true;
    }();
    (void)listed;
    return board;
}

}  // namespace tolva
