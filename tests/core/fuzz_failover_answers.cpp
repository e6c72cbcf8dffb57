// The failover answers as discovery reads them: a LUN list and a path list of
// any bytes, with any EntryCount and any CurrentPathIndex, given to a target
// whose LUNs include numbers of 4096 and more. The LUN bytes and the current
// paths must be read inside the records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/core/core_disc.h"

namespace {

void quiet(int, const char *, ...) {}

// The input laid over a zeroed record from `at` on.
template <typename Rec> void fill(Rec *rec, const uint8_t *data, size_t size, size_t at) {
    std::memset(rec, 0, sizeof *rec);
    if (at < size)
        std::memcpy(rec, data + at, std::min(sizeof *rec, size - at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static core_db_calls db = [] {
        core_db_calls c = *core_db;
        c.log = quiet;
        return c;
    }();
    // One record of each, laid anew for every input (the LUN list is a megabyte).
    static auto luns = std::make_unique<FOLUNDATALIST>();
    static auto paths = std::make_unique<FOPATHSINFO>();
    const core_db_calls *prev_db = core_db_install(&db);

    auto device = std::make_unique<SDMDevice>();
    InitTargetList(device.get());
    SDMTarget *t = CreateNewTarget();
    if (size >= 48) {
        // The names of the list's first entry, so its bytes are taken.
        std::memcpy(t->DiscTargetProperty.NodeWWN, data + 32, 8);
        std::memcpy(t->DiscTargetProperty.PortWWN, data + 40, 8);
    }
    AddTargetToTargetList(device.get(), t);
    for (uint16_t id : {0, 255, 4095, 4096, 0x3FFF, 0xBFFF}) {
        SDMLun *l = CreateNewLun();
        l->LunID = id;
        AddLunToLunList(t, l);
    }
    fill(luns.get(), data, size, 0);
    CoreTakeLunData(device.get(), *luns);
    fill(paths.get(), data, size, 0);
    CoreTakeCurrentPaths(t, *paths);
    RemoveAllTargetsFromTargetList(device.get());

    core_db_install(prev_db);
    return 0;
}
