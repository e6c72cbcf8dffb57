/*
 * Decodes raw byte buffers into the SNIA adapter, port and counter records and the OEM adapter
 * record. Each reader walks one dv_byte_reader through the fields in record order, chaining the
 * reads with && so the first failed read ends the walk and returns false. Fields read before that
 * failure keep their new values.
 */
#include "installer/records.h"

#include "sdmapi/dv_bytes.h"

namespace {

// A text field: up to its first NUL or its end, at most 255 characters.
bool Text(dv_byte_reader &r, size_t field, std::string &out)
{
    std::span<const uint8_t> v;
    if (!r.view(field, v))
        return false;
    size_t n = 0;
    // Stops at the first NUL, the field's end or 255 characters; a 256-byte field with no NUL
    // gives 255 characters.
    while (n < v.size() && n < kHbaTextMax && v[n] != 0)
        ++n;
    out.assign(reinterpret_cast<const char *>(v.data()), n);
    return true;
}

bool Bytes(dv_byte_reader &r, std::span<uint8_t> out) { return r.copy(out.data(), out.size()); }

// The OEM record is little-endian; the SNIA records are C structs in host order.
bool U32(dv_byte_reader &r, uint32_t &v)
{
    uint16_t lo, hi;
    if (!r.u16le(lo) || !r.u16le(hi))
        return false;
    // Low half first: lo 0x1234 and hi 0xABCD give 0xABCD1234.
    v = uint32_t(lo) | uint32_t(hi) << 16;
    return true;
}

} // namespace

bool ReadSniaAdapter(std::span<const uint8_t> raw, SniaAdapter &a)
{
    dv_byte_reader r(raw);
    return Text(r, 64, a.manufacturer) && Text(r, 64, a.serial_number) && Text(r, 256, a.model) &&
           Text(r, 256, a.model_description) && Bytes(r, a.node_wwn) && Text(r, 256, a.node_symbolic_name) &&
           Text(r, 256, a.hardware_version) && Text(r, 256, a.driver_version) &&
           Text(r, 256, a.option_rom_version) && Text(r, 256, a.firmware_version) &&
           r.host(a.vendor_specific_id) && r.host(a.number_of_ports) && Text(r, 256, a.driver_name);
}

bool ReadSniaPort(std::span<const uint8_t> raw, SniaPort &p)
{
    dv_byte_reader r(raw);
    // Read only so that a buffer lacking this last field fails; its value is not kept.
    uint32_t discovered;
    return Bytes(r, p.node_wwn) && Bytes(r, p.port_wwn) && r.host(p.fc_id) && r.host(p.type) &&
           r.host(p.state) && r.host(p.supported_cos) && Bytes(r, p.supported_fc4) && Bytes(r, p.active_fc4) &&
           Text(r, 256, p.symbolic_name) && Text(r, 256, p.os_device_name) && r.host(p.supported_speed) &&
           r.host(p.speed) && r.host(p.max_frame_size) && Bytes(r, p.fabric_name) && r.host(discovered);
}

bool ReadSniaCounters(std::span<const uint8_t> raw, SniaCounters &c)
{
    dv_byte_reader r(raw);
    // All 15 counters are read in array order, each in host byte order.
    for (int64_t &v : c)
        if (!r.host(v))
            return false;
    return true;
}

bool ReadOemRecord(std::span<const uint8_t> raw, OemRecord &o)
{
    dv_byte_reader r(raw);
    // Jumps to the node WWN inside the SNIA part, then past the rest of it to offset 2192. Bus,
    // function and domain follow as single bytes.
    return r.seek(offsetof(HBA_ADAPTERATTRIBUTES, NodeWWN)) && Bytes(r, o.node_wwn) &&
           r.seek(offsetof(OemAdapterAttributes, subsystem_ids)) && U32(r, o.subsystem_ids) && r.u8(o.bus) &&
           r.u8(o.function) && r.u8(o.domain);
}
