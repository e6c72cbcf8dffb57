// ELS echo, diagnostic I/O and the QoS configuration of a port, each through
// the management frame.
#include "sdmapi/dv_mgmt_diag.h"

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_flash_region.h"
#include "sdmapi/dv_mgmt_calls2.h"
#include "sdmapi/dv_mgmt_frame.h"
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sderr.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr dvm_style handle_style = dvm_style::handle;

// A port counts as sysfs-driven only when DV_FEAT_SYSFS is set in its feature mask; SDDiagIO
// refuses every other port.
bool is_sysfs(const dvapi_priv_database *port) { return (port->features & DV_FEAT_SYSFS) != 0; }
bool is_virtual(const dvapi_priv_database *port) { return port->interface_type == DV_PORT_VIRTUAL; }

// Turns a group into its mask bit so that several groups can be OR'ed into one mask for in_groups
// and the QoS checks.
constexpr uint16_t grp(dv_group g) { return dv_grp_bit(g); }

// A zeroed heap buffer, or null when the allocation fails.
std::unique_ptr<uint8_t[]> zeroed(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]()); }

// The caller's entry i of a configuration that has room for it.
uint8_t *entry_at(SDM_QOS_CONFIG *cfg, size_t i)
{
    // The address is worked out in bytes from the offset of Entry, so index i may pass the array's
    // declared length into space the caller allocated after it. For example, i = 2 lands at
    // offsetof(Entry) + 2 * sizeof(SDM_QOS_ENTRY). Callers copy whole entries in and out with
    // memcpy rather than through a typed pointer.
    return reinterpret_cast<uint8_t *>(cfg) + offsetof(SDM_QOS_CONFIG, Entry) + i * sizeof(SDM_QOS_ENTRY);
}
const uint8_t *entry_at(const SDM_QOS_CONFIG *cfg, size_t i)
{
    return reinterpret_cast<const uint8_t *>(cfg) + offsetof(SDM_QOS_CONFIG, Entry) + i * sizeof(SDM_QOS_ENTRY);
}

} // namespace

// ---------------------------------------------------------------------------
// ELS echo

namespace {

constexpr uint8_t kElsEcho = 0x10;
// SDSendElsEcho compares the answer's command code with this to tell a reject from an accept.
constexpr uint8_t kLsRjt = 0x01;
// The least reply buffer: room for a reject.
constexpr uint32_t kRejectSize = 8;

// Both callers pass 0 for bits, so only DV_DBG_API turns these dumps on; a null pointer or a zero
// size prints nothing.
void dump(uint32_t bits, const char *title, const uint8_t *data, uint32_t size)
{
    if (data && size && (dv_debug & (bits | DV_DBG_API)))
        dvdbg_dump(title, data, 8, size);
}

} // namespace

// Checks the arguments, builds the echo request, sends it through the pass-through, then copies
// the accept or reject into the caller's buffer. The unnamed SD_UINT16 is not used.
SD_UINT32 SDSendElsEcho(int Device, SD_UINT16, DESTINATIONADDRESS *pTargetAddr, SD_UINT8 *pReqData,
                        SD_UINT32 ReqDataSize, SD_UINT8 *pRespData, SD_UINT32 *pRespDataSize)
{
    const dvm_frame f{"SDSendElsEcho", Device, handle_style};
    f.entered();
    if (!pTargetAddr || !pRespDataSize) {
        f.line(DV_DBG_ERR, "): Invalid parameter");
        return SDERR_INVALID_PARAMETER;
    }
    // Only port-name addressing is accepted here, although dvm_els_request could also lay out a
    // port id.
    if (pTargetAddr->AddressType != SD_ADDRESS_PORT_WWN) {
        f.line(DV_DBG_ERR, "): Unsupported WW Address Type=", pTargetAddr->AddressType, 10);
        return SDERR_INVALID_PARAMETER;
    }
    // The request carries a 36-byte header; a size that would wrap it is no size.
    if (*pRespDataSize != ReqDataSize || (ReqDataSize && !pReqData) || (*pRespDataSize && !pRespData) ||
        ReqDataSize > std::numeric_limits<uint32_t>::max() - DV_ELS_REQ_HEADER) {
        f.line(DV_DBG_ERR, "): Invalid parameter");
        return SDERR_INVALID_PARAMETER;
    }
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    f.note_nvme_target(port, pTargetAddr->AddressUsing.PortWWN);

    // This cannot wrap, because the size check above keeps ReqDataSize at or below UINT32_MAX -
    // 36.
    const uint32_t req_size = ReqDataSize + DV_ELS_REQ_HEADER;
    const uint32_t capacity = *pRespDataSize;
    // The reply gets the caller's capacity plus the 4-byte command word, saturating at UINT32_MAX,
    // and never less than room for a reject. For example, a capacity of 0 gives 8 bytes and a
    // capacity of 100 gives 104.
    const uint32_t resp_size = std::max<uint32_t>(kRejectSize, capacity > UINT32_MAX - 4 ? UINT32_MAX : capacity + 4);
    std::unique_ptr<uint8_t[]> req = zeroed(req_size);
    if (!req) {
        f.line(DV_DBG_ERR, "): req buf malloc failed");
        return f.exiting(SDERR_OUT_OF_MEMORY, true);
    }
    // Both buffers start zeroed, and dvm_els_answer_copy expects the response buffer to be cleared
    // before the request goes out.
    std::unique_ptr<uint8_t[]> resp = zeroed(resp_size);
    if (!resp) {
        f.line(DV_DBG_ERR, "): resp buf malloc failed");
        return f.exiting(SDERR_OUT_OF_MEMORY, true);
    }
    dvm_els_request({req.get(), req_size}, *pTargetAddr, kElsEcho, pReqData, ReqDataSize);
    f.line(DV_DBG_EXTRA, "): initialization done.");
    dump(0, "SDSendElsEcho: before ioctl. ECHO data dump:", pReqData, ReqDataSize);

    SD_UINT32 ret = dvm_ask(
        f,
        [&](uint32_t *e) {
            return dvapi_send_els_passthru(port->oshandle, port, req.get(), req_size, resp.get(), resp_size, e);
        },
        dvm_map::full);
    if (ret == SDERR_SUCCESS) {
        // The reply buffer holds the command word and the caller's whole
        // capacity, so an accept fills all of it.
        dvm_els_answer answer;
        ret = dvm_els_answer_copy({resp.get(), resp_size}, resp_size, pRespData, pRespDataSize, &answer);
        if (answer.code == kLsRjt)
            f.line(DV_DBG_ERR, "): got LS_RJT.");
    }
    // The dump stops at the smaller of the size that came back and the caller's capacity, so it
    // stays inside pRespData.
    dump(0, "SDSendElsEcho: after ioctl. ECHO data dump:", pRespData, std::min(*pRespDataSize, capacity));
    return f.exiting(ret, true);
}

// ---------------------------------------------------------------------------
// Diagnostic I/O

SD_UINT32 SDDiagIO(int Device, SD_UINT8 *pdata, SD_UINT32 Size, SD_UINT8 *presp, SD_UINT32 Resp_size,
                   SD_UINT32 Threads, SD_UINT32 Iterations, SD_UINT8 DataCheckFlag)
{
    const dvm_frame f{"SDDiagIO", Device, dvm_style::plain};
    f.line(DV_DBG_FLOW, ": entered.");
    constexpr uint32_t kMaxThreads = 128;
    // Request and response must be the same size, and Threads must be between 1 and 128.
    // Iterations must be nonzero.
    if (!pdata || !Size || !presp || !Resp_size || !Threads || !Iterations || Size != Resp_size ||
        Threads > kMaxThreads)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!is_sysfs(port)) {
        f.line(DV_DBG_ERR, ": Not supported for IOCTL driver.");
        return SDERR_NOT_SUPPORTED;
    }
    // Only the JFXX, JGXX, JHXX and JKXX adapter groups run diagnostic I/O.
    if (!f.in_groups(port, grp(DV_GRP_JFXX) | grp(DV_GRP_JGXX) | grp(DV_GRP_JHXX) | grp(DV_GRP_JKXX), DV_DBG_FLOW))
        return SDERR_NOT_SUPPORTED;
    // No exit line: the outcome is the last word.
    return dvm_ask(
        f,
        [&](uint32_t *e) {
            return dvapi_diag_io(port->oshandle, port, pdata, Size, presp, Threads, Iterations, DataCheckFlag, e);
        },
        dvm_map::brief);
}

// ---------------------------------------------------------------------------
// QoS configuration

uint32_t dvm_qos_region(uint16_t device_id, uint16_t pci_dev_func)
{
    // Picks the flash region code from the device's group and its PCI function. On JHXX and JKXX,
    // function 2 gives 0x3C, and functions 0 and above 3 give 0x87. On JGXX and WGXX, odd
    // functions give 0x88 and even ones 0x87. Other groups give 0, but qos_port never reaches here
    // for them because kQosGroups lets in only these four.
    const uint16_t group = dv_grp_bit(dv_id_group(device_id));
    if (group & (grp(DV_GRP_JHXX) | grp(DV_GRP_JKXX))) {
        switch (pci_dev_func) {
        case 1: return 0x88;
        case 2: return 0x3C;
        case 3: return 0x3D;
        default: return 0x87;
        }
    }
    if (group & (grp(DV_GRP_JGXX) | grp(DV_GRP_WGXX)))
        return (pci_dev_func & 1) ? 0x88 : 0x87;
    return 0;
}

std::vector<uint8_t> dvm_qos_image(const SDM_QOS_CONFIG &cfg, uint32_t size)
{
    std::vector<uint8_t> image(size, 0);
    dv_byte_writer w(image);
    // The header is the tag, version 1, the image size, a checksum slot at bytes 8-9, the entry
    // count and the entry size. The checksum is filled in once the body is written.
    w.bytes("ZQOS", 4);
    w.u16le(1);
    w.u16le(static_cast<uint16_t>(size));
    w.u16le(0); // checksum, below
    w.u16le(cfg.NumEntries);
    w.u16le(DV_QOS_ENTRY_SIZE);
    for (size_t i = 0; i < cfg.NumEntries; i++) {
        SDM_QOS_ENTRY e;
        std::memcpy(&e, entry_at(&cfg, i), sizeof e);
        // The flash entry holds the value before the type; the status is not stored.
        if (!w.seek(DV_QOS_IMAGE_HEADER + i * DV_QOS_ENTRY_SIZE + 2) || !w.u8(e.Val) || !w.u8(e.Type) ||
            !w.seek(w.pos() + 12) || !w.bytes(e.WWPN, sizeof e.WWPN))
            break;
    }
    // The words add up to 0; the last word is always 0 and left out.
    uint16_t sum = 0;
    // Little-endian 16-bit words are summed modulo 0x10000, with the checksum slot still 0 while
    // summing. If the words sum to 0x1234, the checksum is 0xEDCC, and 0x1234 + 0xEDCC wraps to 0.
    // A sum of 0 gives 0x10000, which casts to 0.
    for (size_t at = 0; at + 2 < image.size(); at += 2)
        sum = static_cast<uint16_t>(sum + (image[at] | image[at + 1] << 8));
    const uint16_t checksum = static_cast<uint16_t>(0x10000 - sum);
    image[8] = static_cast<uint8_t>(checksum);
    image[9] = static_cast<uint8_t>(checksum >> 8);
    return image;
}

SD_UINT32 dvm_qos_from_reply(std::span<const uint8_t> reply, SDM_QOS_CONFIG *pQoS)
{
    dv_byte_reader r(reply);
    uint16_t count = 0, vendor = 0;
    // The reply opens with the entry count and vendor as little-endian words; a reply too short
    // for them is an unknown error.
    if (!r.u16le(count) || !r.u16le(vendor))
        return SDERR_UNKNOWN;
    // When the caller has too little room, the count it needs is written back and nothing else
    // changes.
    if (count > pQoS->NumEntries) {
        pQoS->NumEntries = count;
        return SDERR_BUFFER_TOO_SMALL;
    }
    // Dividing before comparing avoids an overflowing multiplication, and a reply shorter than
    // count entries is rejected before any copy.
    if (r.remaining() / DV_QOS_ENTRY_SIZE < count)
        return SDERR_UNKNOWN;
    pQoS->NumEntries = count;
    pQoS->QoSVendor = vendor;
    for (size_t i = 0; i < count; i++) {
        dva_qos_entry in{};
        r.copy(&in, sizeof in);
        // Reserved and Reserved1 stay the caller's.
        SDM_QOS_ENTRY out;
        uint8_t *at = entry_at(pQoS, i);
        std::memcpy(&out, at, sizeof out);
        out.Type = in.type;
        out.Val = in.val;
        out.Status = in.status;
        std::memcpy(out.WWPN, in.wwpn, sizeof out.WWPN);
        std::memcpy(at, &out, sizeof out);
    }
    return SDERR_SUCCESS;
}

namespace {

constexpr uint16_t kQosGroups = grp(DV_GRP_JGXX) | grp(DV_GRP_JHXX) | grp(DV_GRP_WGXX) | grp(DV_GRP_JKXX);

// The gates and the region lookup of both QoS calls: the port and its QoS
// region, or null with *ret set.
dvapi_priv_database *qos_port(const dvm_frame &f, const char *name, const INT_OPT_ROM_REGION **region,
                              SD_UINT32 *ret)
{
    // Lines traced through this second frame use the plain style under the caller's name.
    const dvm_frame plain{name, f.Device, dvm_style::plain};
    dvapi_priv_database *port = f.port();
    if (!port) {
        *ret = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    if (!f.in_groups(port, kQosGroups)) {
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    if (is_virtual(port)) {
        plain.line(DV_DBG_ERR, ": Not supported for vport. handle=", static_cast<uint32_t>(f.Device), 10);
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    // The region code is worked out first, and the option ROM layout is read next.
    // dvapi_find_region then looks the code up, and a layout failure returns that call's own
    // error.
    const uint32_t code = dvm_qos_region(port->phy_info->device_id, port->phy_info->pci_dev_func);
    *ret = SDGetOptionRomLayout(f.Device, 0, nullptr);
    if (*ret != SDERR_SUCCESS) {
        plain.line(DV_DBG_ERR, ": GetOptionRomLayout failed. handle=", static_cast<uint32_t>(f.Device), 16);
        return nullptr;
    }
    *region = dvapi_find_region(code);
    if (!*region) {
        plain.line(DV_DBG_ERR, ": region not present in FLT. handle=", static_cast<uint32_t>(f.Device), 16);
        *ret = SDERR_REGION_NOT_FOUND;
        return nullptr;
    }
    return port;
}

} // namespace

SD_UINT32 SDGetQoS(int Device, SDM_QOS_CONFIG *pQoS)
{
    const dvm_frame f{"SDGetQoS", Device, handle_style};
    f.entered();
    // NumEntries is the caller's capacity in entries, so zero leaves no room for any answer.
    if (!pQoS || pQoS->NumEntries == 0)
        return f.invalid_parameter();
    SD_UINT32 ret = 0;
    const INT_OPT_ROM_REGION *region = nullptr;
    dvapi_priv_database *port = qos_port(f, "SDGetQoS", &region, &ret);
    if (!port)
        return ret;
    // The buffer is a reply header plus one entry slot per entry the caller has room for.
    const uint32_t size = DV_QOS_REPLY_HEADER + DV_QOS_ENTRY_SIZE * pQoS->NumEntries;
    std::unique_ptr<uint8_t[]> buf = zeroed(size);
    if (!buf) {
        f.line(DV_DBG_ERR, "): buf malloc failed");
        return f.exiting(SDERR_OUT_OF_MEMORY, true);
    }
    const std::span<uint8_t> reply(buf.get(), size);
    // The first word tells the driver how many entries the buffer has room for.
    dv_byte_writer(reply).u16le(pQoS->NumEntries);
    uint32_t ext = 0;
    int err = 0;
    int32_t rc =
        dvm_send([&](uint32_t *e) { return dvapi_get_qos(port->oshandle, port, buf.get(), size, e); }, &ext, &err);
    ret = f.outcome(rc, err, ext, dvm_map::full);
    // On a buffer-too-small status, the driver's first word is the count it needs. That count goes
    // back to the caller, and ret stays the mapped error.
    if (ext == DV_EXT_BUFFER_TOO_SMALL) {
        // The count the driver needs room for.
        uint16_t count = 0;
        dv_byte_reader(reply).u16le(count);
        pQoS->NumEntries = count;
    } else if (ret == SDERR_SUCCESS) {
        ret = dvm_qos_from_reply(reply, pQoS);
    }
    return f.exiting(ret, true);
}

SD_UINT32 SDSetQoS(int Device, SDM_QOS_CONFIG *pQoS)
{
    const dvm_frame f{"SDSetQoS", Device, handle_style};
    f.entered();
    if (!pQoS)
        return f.invalid_parameter();
    SD_UINT32 ret = 0;
    const INT_OPT_ROM_REGION *region = nullptr;
    dvapi_priv_database *port = qos_port(f, "SDSetQoS", &region, &ret);
    if (!port)
        return ret;
    // No entries: a header alone over the whole region clears the configuration.
    const uint32_t size =
        pQoS->NumEntries ? DV_QOS_IMAGE_HEADER + DV_QOS_ENTRY_SIZE * pQoS->NumEntries : region->Size;
    // With entries, the image must fit the region; with none, size is the region itself, so only a
    // region smaller than the header fails here.
    if (region->Size < size || size < DV_QOS_IMAGE_HEADER)
        return f.exiting(SDERR_OPTROM_TOO_BIG, true);
    // The region's size comes from the adapter's layout table: a region larger
    // than the largest configuration an image can count is a damaged table,
    // not a size to allocate and write.
    if (size > DV_QOS_IMAGE_MAX) {
        f.line(DV_DBG_ERR, "): QoS region larger than any configuration. size=", size, 16);
        return f.exiting(SDERR_INVALID_PARAMETER, true);
    }
    std::vector<uint8_t> image = dvm_qos_image(*pQoS, size);
    uint32_t ext = 0;
    int err = 0;
    int32_t rc = dvm_send(
        [&](uint32_t *e) {
            // Only the low 16 bits of the region code go to the driver.
            return dvapi_update_optrom(port->oshandle, port, image.data(), size, region->Region & 0xFFFF, 0, e);
        },
        &ext, &err);
    // dvm_status maps the result without the trace that f.outcome gives SDGetQoS, so the failure
    // is traced below.
    ret = dvm_status(rc, err, ext, dvm_map::full);
    if (ret != SDERR_SUCCESS) {
        // An error trace only.
        if (dv_debug & DV_DBG_ERR) {
            f.line(DV_DBG_ERR, "): flash write failed. stat=", ext, 10, true);
            dvdbg_print(" errno=", static_cast<uint32_t>(err), 10, 1);
        }
        return f.exiting(ret, true);
    }
    // Written; 0x20000100 when the new settings could not be put in force.
    return f.exiting(dvapi_reset_region(Device, port, DV_RESET_OTHER), true);
}
