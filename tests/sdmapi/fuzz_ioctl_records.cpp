// The device-number text of the driver's class attribute, and what the query
// wrappers and discovery make of arbitrary driver records: the speed mask,
// the AL_PA fill-in, the VMware port count and the calculated serial number.
#include "sdmapi/dv_query.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

template <typename T> T record(std::span<const uint8_t> data)
{
    T rec{};
    if (!data.empty())
        std::memcpy(&rec, data.data(), std::min(data.size(), sizeof rec));
    return rec;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const uint8_t> in(data, size);
    uint32_t major = 0, minor = 0;
    dvapi_parse_devnum(in, &major, &minor);

    EXT_HBA_NODE node = record<EXT_HBA_NODE>(in);
    uint16_t before = node.PortCount;
    dvapi_port_count_rule(&node);
    if (node.PortCount != before && node.PortCount != 1)
        __builtin_trap();

    EXT_HBA_PORT port = record<EXT_HBA_PORT>(in);
    port.PortSupportedSpeed = dvapi_speed_mask_of(port.PortSupportedSpeed);

    EXT_DISC_TARGET tgt = record<EXT_DISC_TARGET>(in);
    dvapi_alpa_fill_in(tgt.Id, tgt.Type, tgt.LoopID);
    EXT_DISC_PORT dport = record<EXT_DISC_PORT>(in);
    dvapi_alpa_fill_in(dport.Id, dport.Type, dport.LoopID);

    char serial[128];
    uint8_t mask = size > 0 ? data[0] : 0x1F;
    dvapi_calc_serialnum(node.SerialNum, mask, serial, sizeof serial);
    char small[4];
    dvapi_calc_serialnum(node.SerialNum, mask, small, sizeof small);
    return 0;
}
