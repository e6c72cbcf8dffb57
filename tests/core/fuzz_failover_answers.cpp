// The failover answers as discovery reads them: a LUN list and a path list of
// any bytes (a first byte of 0 picks the LUN list), with any EntryCount and
// any CurrentPathIndex, given to a target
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

const uint8_t *g_data;
size_t g_size;

// The input laid over the record (which the step zeroed) from `at` on.
template <typename Rec> void fill(Rec *rec, size_t at) {
    if (at < g_size)
        std::memcpy(rec, g_data + at, std::min(sizeof *rec, g_size - at));
}

uint32_t lun_data(int, uint32_t, FOHBADATA *, FOLUNDATALIST *list, uint16_t) {
    fill(list, 0);
    return 0;
}
uint32_t paths(int, FOGETPATHS *, FOPATHSINFO *info, uint16_t) {
    fill(info, 64);
    return 0;
}
uint32_t no_features(int, FEATURE_GET_LIST *) { return 0x20000066; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static core_db_calls db = [] {
        core_db_calls c = *core_db;
        c.log = quiet;
        return c;
    }();
    static core_mgmt_calls mgmt = [] {
        core_mgmt_calls c = *core_mgmt;
        c.ISDFoGetLunData = lun_data;
        c.ISDFoGetPaths = paths;
        c.SDGetHbaSupportedFeatureList = no_features;
        return c;
    }();
    g_data = data;
    g_size = size;
    const core_db_calls *prev_db = core_db_install(&db);
    const core_mgmt_calls *prev_mgmt = core_mgmt_install(&mgmt);

    auto device = std::make_unique<SDMDevice>();
    InitTargetList(device.get());
    SDMTarget *t = CreateNewTarget();
    if (size >= 48) {
        // The names of the list's first entry, so its bytes are taken.
        std::memcpy(t->DiscTargetProperty.NodeWWN, data + 32, 8);
        std::memcpy(t->DiscTargetProperty.PortWWN, data + 40, 8);
    }
    t->TargetAgentFlags = SDM_AGENT_CONFIGURED;
    t->TargetFlags = SDM_TARGET_READY;
    AddTargetToTargetList(device.get(), t);
    for (uint16_t id : {0, 255, 4095, 4096, 0x3FFF, 0xBFFF}) {
        SDMLun *l = CreateNewLun();
        l->LunID = id;
        AddLunToLunList(t, l);
    }
    // One step per input: the LUN list alone is a megabyte to lay out.
    if (size == 0 || data[0] == 0)
        RetrieveLunDataForTargets(device.get());
    else
        RetrievePathInfoForTargets(device.get());
    RemoveAllTargetsFromTargetList(device.get());

    core_mgmt_install(prev_mgmt);
    core_db_install(prev_db);
    return 0;
}
