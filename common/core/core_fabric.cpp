/*
 * Queries the fabric around each adapter port by building common-transport requests and sending
 * them through the core_ct table, and sends extended link service requests to a fixed fabric
 * address. It also fills PCI location data, copies private firmware statistics, replays the
 * persisted target beacon as SCSI INQUIRYs, and reads, sets and saves per-LUN QoS blocks. Every
 * switch-name query goes through element_list, which falls back to the older element-list command
 * when the newer one is refused, then through ie_names and one domain-ID request per element. The
 * public getters wrap these helpers with name_query, which copies a name into the caller's buffer
 * only when the fabric accepted the query. Each LUN QoS call first requires CoreIsLunQoSEnable to
 * return 0. Saving rebuilds the flash area from live blocks, falls back to blocks already in
 * flash, and rewrites the area's header and checksum before the write.
 */
#include "common/core/core_fabric.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_types.h"

// The defaults bind both entries straight to the device API functions; core_ct starts out pointing
// here.
const core_ct_calls core_ct_defaults = {SDSendCTPassThru, SDSendScsiInquiryCmdFC};

const core_ct_calls *core_ct = &core_ct_defaults;

// A null table restores the defaults, so core_ct is never null. The previous table is returned so
// a caller can put it back afterwards.
const core_ct_calls *core_ct_install(const core_ct_calls *calls)
{
    const core_ct_calls *prev = core_ct;
    core_ct = calls ? calls : &core_ct_defaults;
    return prev;
}

namespace {

using Name = std::array<uint8_t, 8>;

// The device API answers a command it does not serve with 0x20000066; the
// management server's own refusal travels as 0x2000001C. Either one asks for
// the older element-list command.
bool not_supported(uint32_t status) { return status == SDERR_MS_COMMAND_NOT_SUPPORTED || status == SDERR_NOT_SUPPORTED; }

// Reads two bytes, most significant first: the bytes 0x80 0x02 give 0x8002, which is CT_ACCEPT.
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// A CT request: the header, then `payload` at byte 16.
std::vector<uint8_t> ct_request(uint8_t gs_type, uint8_t gs_subtype, uint16_t command, size_t size)
{
    // The request is zero-filled, so every header field that is not set and the whole payload
    // start at zero. Every caller passes a size of at least 16, which covers the bytes written
    // here. The command goes big-endian into bytes 8-9: CT_GET_IE_LIST (0x0101) becomes 0x01,
    // 0x01.
    std::vector<uint8_t> req(size, 0);
    req[0] = 1; // revision
    req[4] = gs_type;
    req[5] = gs_subtype;
    req[8] = uint8_t(command >> 8);
    req[9] = uint8_t(command);
    return req;
}

// An accept needs three things: a zero pass-through status, a full 16-byte header, and CT_ACCEPT
// in bytes 8-9. Reason and explanation come from bytes 13 and 14, and read 0 when the answer is
// shorter than a header.
struct CtAnswer {
    uint32_t status = 0;       // the pass-through's
    std::vector<uint8_t> data; // the response buffer
    bool repeat_failed = false; // the element list's repeat with the older command failed
    bool accepted() const { return status == 0 && data.size() >= CT_HEADER_SIZE && be16(&data[8]) == CT_ACCEPT; }
    uint8_t reason() const { return data.size() >= CT_HEADER_SIZE ? data[13] : 0; }
    uint8_t explanation() const { return data.size() >= CT_HEADER_SIZE ? data[14] : 0; }
};

// The answer buffer is zero-filled at answer_size before the send, and data keeps that full size
// however much the device wrote. Bytes the device leaves untouched therefore read as zero.
CtAnswer ct_send(const SDMDevice *dev, std::vector<uint8_t> &req, size_t answer_size)
{
    CtAnswer a;
    a.data.assign(answer_size, 0);
    a.status = core_ct->send_ct_passthru(dev->DeviceHandle, req.data(), uint32_t(req.size()), a.data.data(),
                                         uint32_t(a.data.size()));
    return a;
}

// The port's own port ID in bytes 17-19 of a name-server request.
std::vector<uint8_t> own_port_request(const SDMDevice *dev, uint16_t command)
{
    // The request is 20 bytes: the 16-byte header plus a 4-byte payload whose first byte stays
    // zero, followed by the 3-byte port ID taken from the device record.
    std::vector<uint8_t> req = ct_request(CT_GS_DIRECTORY, CT_GS_NAME_SERVER, command, 20);
    std::memcpy(&req[17], dev->DevicePortProperty.PortID, 3);
    return req;
}

// The element list, with the older command when the newer is not served.
// `result`: 0 when a request went through (the answer then in `answer`), -1
// when the older command failed too, else the failing status.
CtAnswer element_list(const SDMDevice *dev, int *result)
{
    // The newer element-list request is header-only. Its answer buffer of CT_IE_LIST_SIZE bytes is
    // reused for the fallback.
    std::vector<uint8_t> req = ct_request(CT_GS_MGMT, CT_GS_CONFIG_SERVER, CT_GET_IE_LIST, CT_HEADER_SIZE);
    CtAnswer a = ct_send(dev, req, CT_IE_LIST_SIZE);
    if (not_supported(a.status)) {
        CoreLogMessage(CORE_LOG_DEBUG, "Element list not supported (0x%x), asking with 0x%04x", a.status,
                       CT_GET_IE_LIST_OLD);
        req = ct_request(CT_GS_MGMT, CT_GS_CONFIG_SERVER, CT_GET_IE_LIST_OLD, CT_HEADER_SIZE);
        a = ct_send(dev, req, CT_IE_LIST_SIZE);
        // After the fallback, any nonzero status collapses to -1 and sets repeat_failed, which is
        // how CoreGetDestinationAddressType tells this case apart. Without a fallback, result is
        // the raw status, so callers must check result and accepted() separately.
        a.repeat_failed = a.status != 0;
        *result = a.repeat_failed ? -1 : 0;
        return a;
    }
    *result = int(a.status);
    return a;
}

std::vector<Name> ie_names(const CtAnswer &a)
{
    std::vector<Name> names;
    core_ct_ie_names(a.data, names);
    return names;
}

// Asks the domain ID of an element: the request's status, -1 for "Command
// not supported"; the ID only on an accept.
int domain_id(const SDMDevice *dev, const uint8_t *name, uint8_t *id, bool *accepted)
{
    // The request is 24 bytes: the header, then the 8-byte element name at byte 16. The answer is
    // 20 bytes, and the ID is read from byte 17 only when the answer is an accept.
    std::vector<uint8_t> req = ct_request(CT_GS_MGMT, CT_GS_CONFIG_SERVER, CT_GET_DOMAIN_ID, 24);
    std::memcpy(&req[16], name, 8);
    CtAnswer a = ct_send(dev, req, 20);
    *accepted = a.accepted();
    if (*accepted)
        *id = a.data[17];
    // Either "not supported" status becomes -1, even though the accepted flag was already set from
    // the same answer.
    if (not_supported(a.status))
        return -1;
    return int(a.status);
}

// Which element of the list a query picks.
enum class Pick { principal, attached };

// The principal or attached switch name. `accepted` says whether `name` was
// written.
int switch_name(const SDMDevice *dev, Pick pick, Name &name, bool *accepted)
{
    *accepted = false;
    int result = -1;
    CtAnswer a = element_list(dev, &result);
    // A failed element list returns element_list's result. A zero status whose answer is not an
    // accept returns 0 with accepted left false.
    if (result != 0 || !a.accepted())
        return result;
    std::vector<Name> names = ie_names(a);
    // An attached query with no elements reports nothing. A principal query with no elements goes
    // on and reports an all-zero name as accepted.
    if (pick == Pick::attached && names.empty())
        return 0; // nothing to say: the caller's name stays
    // The sort is stable, so names that compare equal keep answer order. This matters for both
    // picks: an attached query takes the last match, and a principal query's strict less-than
    // keeps the first of equal lowest IDs.
    std::stable_sort(names.begin(), names.end(),
                     [](const Name &x, const Name &y) { return CoreCompareIEPortName(x.data(), y.data()) < 0; });
    Name chosen{};
    // 256 is above any 8-bit ID, so the first element whose domain ID is accepted is always taken.
    // For example, IDs 5, 2, 2 in sorted order pick the second element.
    int lowest = 256;
    for (const Name &n : names) {
        uint8_t id = 0;
        bool ok = false;
        // The request's result is ignored; an element whose domain-ID answer is not an accept is
        // simply skipped.
        domain_id(dev, n.data(), &id, &ok);
        if (!ok)
            continue;
        if (pick == Pick::principal && id < lowest) {
            lowest = id;
            chosen = n;
        }
        // The domain ID is compared with the first byte of the port's own port ID. A port ID of
        // 0x0A1B2C matches the element whose domain ID is 0x0A.
        if (pick == Pick::attached && id == dev->DevicePortProperty.PortID[0])
            chosen = n;
    }
    // When no element qualifies, chosen stays all zero and is still reported as accepted.
    name = chosen;
    *accepted = true;
    return 0;
}

// The buffer must hold the full 8-byte name: a null buffer or a size below 8 gives -1, and exactly
// 8 bytes are copied otherwise.
int copy_name(const Name &name, uint8_t *out, int size)
{
    if (!out || size < int(name.size()))
        return -1;
    std::memcpy(out, name.data(), name.size());
    return 0;
}

// The fabric port name of the port's own port ID: 0 when the request went
// through, -1 otherwise; `accepted` says whether `name` was written.
int adjacent_name(const SDMDevice *dev, Name &name, bool *accepted)
{
    std::vector<uint8_t> req = own_port_request(dev, CT_GET_FABRIC_PORT_NAME);
    // The answer is 80 bytes; on an accept the name is taken from bytes 16-23. The return depends
    // on the status alone, so a rejected answer returns 0 with accepted false.
    CtAnswer a = ct_send(dev, req, 80);
    *accepted = a.accepted();
    if (*accepted)
        std::memcpy(name.data(), &a.data[16], 8);
    else if (a.status == 0)
        CoreLogMessage(CORE_LOG_DEBUG, "CoreGetAdjacentFabricWWN: rejected (reason 0x%02x, explanation 0x%02x)",
                       a.reason(), a.explanation());
    return a.status == 0 ? 0 : -1;
}

} // namespace

// names is cleared first, so a false return always leaves it empty. A full CT_IE_LIST_SIZE answer
// yields at most 255 entries: entry 255 would start at byte 3080 with only 8 bytes left.
bool core_ct_ie_names(std::span<const uint8_t> answer, std::vector<std::array<uint8_t, 8>> &names)
{
    names.clear();
    dv_byte_reader r(answer);
    uint32_t count = 0;
    if (!r.seek(16) || !r.be32(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::array<uint8_t, 8> name;
        if (!r.seek(CT_IE_ENTRY_OFFSET + size_t(i) * CT_IE_ENTRY_SIZE) || r.remaining() < CT_IE_ENTRY_SIZE ||
            !r.copy(name.data(), name.size()))
            break;
        names.push_back(name);
    }
    return true;
}

// The ID is written only on an accept. The result is the request status (or -1 for "not
// supported"), so a 0 can come back with *pDomainID untouched when the fabric rejected the query.
int CoreGetSwitchDomainID(SDMDevice *pDevice, const uint8_t *pFabricWWN, uint8_t *pDomainID)
{
    if (!pDevice || !pFabricWWN || !pDomainID)
        return -1;
    uint8_t id = 0;
    bool accepted = false;
    int result = domain_id(pDevice, pFabricWWN, &id, &accepted);
    if (accepted)
        *pDomainID = id;
    return result;
}

namespace {

// A switch's name from `query` into the caller's buffer, written only when
// the fabric accepted the query; the query's result.
int name_query(SDMDevice *pDevice, uint8_t *pSwWWN, int iSize, int (*query)(SDMDevice *, Name &, bool *))
{
    if (!pDevice)
        return -1;
    Name name{};
    bool accepted = false;
    int result = query(pDevice, name, &accepted);
    // A too-small or null buffer turns an accepted answer into -1. When nothing was accepted, the
    // query's result passes through and the buffer is not touched.
    if (accepted && copy_name(name, pSwWWN, iSize) != 0)
        return -1;
    return result;
}

} // namespace

int CoreGetPrincipalFabricWWN(SDMDevice *pDevice, uint8_t *pSwWWN, int iSize)
{
    return name_query(pDevice, pSwWWN, iSize,
                      [](SDMDevice *d, Name &n, bool *ok) { return switch_name(d, Pick::principal, n, ok); });
}

int CoreGetAttachedSwitchFabricWWN(SDMDevice *pDevice, uint8_t *pSwWWN, int iSize)
{
    return name_query(pDevice, pSwWWN, iSize,
                      [](SDMDevice *d, Name &n, bool *ok) { return switch_name(d, Pick::attached, n, ok); });
}

int CoreGetAdjacentFabricWWN(SDMDevice *pDevice, uint8_t *pSwWWN, int iSize)
{
    return name_query(pDevice, pSwWWN, iSize,
                      [](SDMDevice *d, Name &n, bool *ok) { return adjacent_name(d, n, ok); });
}

// Sends the name-server request for the port's own port ID and only logs the response code, reason
// and explanation. It returns 0 whenever the pass-through status is 0, whether the answer is an
// accept or a reject.
int CoreGetAdjacentAdapterPortName(SDMDevice *pDevice, uint8_t *, int)
{
    if (!pDevice)
        return -1;
    std::vector<uint8_t> req = own_port_request(pDevice, CT_GET_PORT_NAME);
    CtAnswer a = ct_send(pDevice, req, 80);
    if (a.status != 0)
        return -1;
    CoreLogMessage(CORE_LOG_DEBUG, "CoreGetAdjacentAdapterPortName: response 0x%04x reason 0x%02x explanation 0x%02x",
                   be16(&a.data[8]), a.reason(), a.explanation());
    return 0;
}

// The record's names change only on an accept. The value returned is adjacent_name's result for
// the last device, so earlier failures never reach the caller; an empty device list returns 0.
int CoreUpdateFabricWWN()
{
    int result = 0;
    for (SDMDevice *dev = GetDeviceList()->firstDevice; dev; dev = dev->next) {
        Name name{};
        bool accepted = false;
        // Only an accepted answer carries a name; a reject keeps what the record holds.
        if (switch_name(dev, Pick::principal, name, &accepted) == 0 && accepted)
            std::memcpy(dev->DevicePortProperty.PrincipalFabricWWN, name.data(), name.size());
        result = adjacent_name(dev, name, &accepted);
        if (result == 0 && accepted)
            std::memcpy(dev->DevicePortProperty.AdjacentFabricWWN, name.data(), name.size());
    }
    return result;
}

// Returns 0 for a null device or a failed fallback, and 3 when pWWN equals an element name. Every
// other case gives 2, including other failures, a rejected answer and a null pWWN.
int CoreGetDestinationAddressType(SDMDevice *pDevice, const uint8_t *pWWN)
{
    if (!pDevice)
        return 0;
    int result = -1;
    CtAnswer a = element_list(pDevice, &result);
    if (a.repeat_failed)
        return 0;
    if (result == 0 && a.accepted() && pWWN) {
        for (const Name &n : ie_names(a))
            if (std::memcmp(n.data(), pWWN, 8) == 0) {
                CoreLogMessage(CORE_LOG_DEBUG, "Destination is a fabric controller");
                return 3;
            }
    }
    CoreLogMessage(CORE_LOG_DEBUG, "Destination is a target device");
    return 2;
}

int CoreGetAdapterPCIProperty(SDMDevice *pDevice, PCIPROPERTY *pPCIData)
{
    if (!pDevice)
        return -1;
    CHIPPROPERTY chip{};
    // The chip_property status is logged, and it is returned only when pPCIData is null.
    uint32_t status = core_db->chip_property(pDevice->DeviceHandle, &chip);
    CoreLogMessage(CORE_LOG_DEBUG, "CoreGetAdapterPCIProperty: chip property (0x%x)", status);
    if (!pPCIData)
        return int(status);
    const CHIPPROPERTY &c = pDevice->DeviceChipProperty;
    std::memset(pPCIData, 0, sizeof *pPCIData);
    pPCIData->DeviceID = c.DeviceID;
    pPCIData->ChipRev = c.ChipType;
    pPCIData->PciBusNumber = c.PciBusNumber;
    // For a PciSlotNumber of 0x0D, the device number is 1 and the function 5. Since 0x0D & 0x5 is
    // nonzero and the function is not 6, PortNumber is 2. For 0x0A, 0x0A & 0x5 is 0, so PortNumber
    // is 1.
    pPCIData->PciDeviceNumber = uint16_t((c.PciSlotNumber >> 3) & 0x1F);
    pPCIData->PciFuncNumber = uint16_t(c.PciSlotNumber & 0x7);
    pPCIData->PortNumber = (c.PciSlotNumber & 0x5) && pPCIData->PciFuncNumber != 6 ? 2 : 1;
    return 0;
}

int CoreGetAdapterFwPrivateStatsData(SDMDevice *pDevice, FWPRIVATESTATS *pFwPrivateStatsRetBuf, int iBufferSize)
{
    // A TRC type below 25 returns -1 before anything is allocated.
    if (!pDevice || CoreGetTRCType(pDevice) < 25 || !pFwPrivateStatsRetBuf)
        return -1;
    // The caller's record must hold what is copied.
    if (iBufferSize < int(FW_PRIVATE_STATS_COPIED))
        return -1;
    // The API fills a full 512-byte record, while the caller only needs its first 248 bytes (the
    // 62 counters). An allocation failure returns -17.
    auto *stats = static_cast<uint8_t *>(CoreZMalloc(sizeof(FWPRIVATESTATS)));
    if (!stats)
        return -17;
    uint32_t status = core_mgmt->get_priv_stats(pDevice->DeviceHandle, 0, stats, sizeof(FWPRIVATESTATS));
    if (status != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreGetAdapterFwPrivateStatsData: SDGetPrivStats failed (0x%x)", status);
        CoreFree(stats);
        return -1;
    }
    std::memcpy(pFwPrivateStatsRetBuf, stats, FW_PRIVATE_STATS_COPIED);
    CoreFree(stats);
    return 0;
}

namespace {

// One ELS to the F_Port controller; the answer goes to the caller as
// CoreELSendRDP says.
uint32_t els_to_fabric(SDMDevice *dev, uint8_t opcode, std::span<uint8_t> request, uint8_t **out, uint32_t *out_size)
{
    // Nonzero statuses from the API pass through unchanged.
    if (!out || !out_size)
        return SDERR_INVALID_PARAMETER;
    DESTINATIONADDRESS dest{};
    dest.AddressType = SD_ADDRESS_PORT_ID;
    dest.AddressUsing.PortID[0] = 0xFF;
    dest.AddressUsing.PortID[1] = 0xFF;
    dest.AddressUsing.PortID[2] = 0xFE;
    // The answer is capped at ELS_ANSWER_MAX (508) bytes. The reported size is clamped to that
    // cap, so a size larger than the buffer never reaches the copy.
    uint8_t answer[ELS_ANSWER_MAX] = {};
    uint32_t size = sizeof answer;
    uint32_t status = core_mgmt->send_els_passthru(dev->DeviceHandle, 0, &dest, request.data(),
                                                   uint32_t(request.size()), answer, &size, opcode);
    if (status != 0)
        return status;
    size = std::min<uint32_t>(size, sizeof answer);
    // With no caller buffer, one of at least one byte is allocated, so even a zero-length answer
    // returns a buffer the caller must free. A caller buffer that is too small gets the needed
    // size and nothing copied.
    if (!*out) {
        *out = static_cast<uint8_t *>(CoreZMalloc(size ? size : 1));
        if (!*out)
            return SDERR_OUT_OF_MEMORY;
    } else if (*out_size < size) {
        *out_size = size;
        return SDERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(*out, answer, size);
    *out_size = size;
    return 0;
}

} // namespace

uint32_t CoreELSendRDP(SDMDevice *pDevice, uint8_t **pRetBuffer, uint32_t *pRetBufSize)
{
    if (!pDevice)
        return SDERR_UNKNOWN;
    DEVICEPORTPROPERTY port{};
    // The port ID is read fresh through core_db rather than from the device record; a failure
    // returns its status.
    uint32_t status = core_db->port_property(pDevice->DeviceHandle, 0, &port);
    if (status != 0)
        return status;
    // Four big-endian words: list length 12, tag 3, descriptor length 4, then a zero byte followed
    // by the 3-byte port ID, 16 bytes in all.
    uint8_t req[16] = {};
    dv_byte_writer w(req);
    w.be32(12); // descriptor list length
    w.be32(3);  // tag
    w.be32(4);  // descriptor length
    w.u8(0);
    w.bytes(port.PortID, 3);
    return els_to_fabric(pDevice, ELS_RDP, req, pRetBuffer, pRetBufSize);
}

uint32_t CoreELSendLCB(SDMDevice *pDevice, const LCB_REQUEST *pRequest, uint8_t **pRetBuffer, uint32_t *pRetBufSize)
{
    if (!pDevice)
        return SDERR_UNKNOWN;
    if (!pRequest)
        return SDERR_INVALID_PARAMETER;
    // Duration goes big-endian into bytes 6-7: 300 (0x012C) gives 0x01, 0x2C. The request's
    // Reserved bytes are not copied; zeros are sent instead.
    uint8_t req[8] = {pRequest->SubCommand,
                      0,
                      0,
                      pRequest->Capability,
                      pRequest->Status,
                      pRequest->Frequency,
                      uint8_t(pRequest->Duration >> 8),
                      uint8_t(pRequest->Duration)};
    return els_to_fabric(pDevice, ELS_LCB, req, pRetBuffer, pRetBufSize);
}

int CoreHandleTargetBeacon()
{
    int result = 0;
    for (SDMDevice *dev = GetDeviceList()->firstDevice; dev; dev = dev->next) {
        for (SDMTarget *t = dev->TargetList.firstTarget; t; t = t->next) {
            char key[CORE_PREF_KEY_SIZE] = {};
            int state = 0;
            CoreBuildTargetBeaconKey(key, dev->DeviceNumber, t->DiscTargetProperty.PortWWN);
            // A failed read logs and skips the target, leaving its BeaconControlFlags as they
            // were.
            if (CoreGetTargetBeaconState(key, &state) != 0) {
                CoreLogMessage(CORE_LOG_ERROR, "CoreHandleTargetBeacon: Unable to read persist target beacon");
                continue;
            }
            // Every state read is stored on the target, but only state 1 goes on to send INQUIRYs.
            t->BeaconControlFlags = uint32_t(state);
            if (state != 1)
                continue;
            DESTINATIONADDRESS dest{};
            dest.AddressType = SD_ADDRESS_PORT_WWN;
            std::memcpy(dest.AddressUsing.PortWWN, t->DiscTargetProperty.PortWWN, 8);
            dest.LunNumber = t->lunNumberForInquiry;
            // Up to three INQUIRYs are sent per beaconing target, stopping at the first failure,
            // and their data is discarded. result is overwritten by each send, so the return is
            // the last INQUIRY's status across all devices.
            for (int i = 0; i < 3; ++i) {
                uint8_t inquiry[36] = {};
                uint8_t sense[80] = {};
                result = int(core_ct->send_scsi_inquiry(dev->DeviceHandle, &dest, inquiry, sizeof inquiry, sense,
                                                        sizeof sense));
                if (result != 0) {
                    CoreLogMessage(CORE_LOG_ERROR, "CoreHandleTargetBeacon: Error retrieving SCSI inquiry data");
                    break;
                }
            }
        }
    }
    return result;
}

// Worked cases: TRC 24 with port 2 gives 0xFE0000; TRC 25 with port 3 gives 0x460000 + 0x20000 =
// 0x480000. Any other type with port 2 gives 0xD20000. Each of these areas is 0x20000 bytes.
core_qos_area core_lun_qos_area(int32_t trcType, uint32_t hwPort)
{
    constexpr uint32_t kArea = 0x20000;
    if (trcType == 24)
        return {hwPort == 2 ? 0xFE0000u : 0xFC0000u, kArea};
    if (trcType == 25)
        return {hwPort >= 2 && hwPort <= 4 ? 0x460000u + (hwPort - 2) * kArea : 0x440000u, kArea};
    if (hwPort >= 1 && hwPort <= 4)
        return {0xD00000u + (hwPort - 1) * kArea, kArea};
    // 0xCE0000-0xCE7FFF: the flash after it is not ours.
    return {0xCE0000u, 0x8000u};
}

// -52 covers both a failed query and a zero enable flag.
int CoreIsLunQoSEnable(SDMDevice *pDevice)
{
    if (!pDevice)
        return -1;
    uint8_t enable = 0;
    uint32_t status = core_mgmt->get_lun_qos_enable(pDevice->DeviceHandle, 0, &enable);
    if (status != 0 || !enable) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreIsLunQoSEnable: Tanvor QoS is not supported!");
        return -52;
    }
    return 0;
}

namespace {

// The target's current block, when the API answers for that very target.
bool read_block(SDMDevice *dev, const uint8_t *wwpn, SD_LUN_QOS &block)
{
    // The block is zeroed and carries the WWPN so the API knows which target to fill. False means
    // either the API failed or it answered for a different WWPN.
    std::memset(&block, 0, sizeof block);
    std::memcpy(block.WWPN, wwpn, sizeof block.WWPN);
    uint32_t status = core_mgmt->get_lun_qos(dev->DeviceHandle, 0, &block);
    if (status != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "SDGetLunQos failed (0x%x)", status);
        return false;
    }
    return std::memcmp(block.WWPN, wwpn, sizeof block.WWPN) == 0;
}

// The 16-bit little-endian word sum of an area's used bytes.
uint16_t word_sum(std::span<const uint8_t> bytes)
{
    // Words are little-endian and a trailing odd byte is ignored: 01 02 03 sums to 0x0201.
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum = uint16_t(sum + (bytes[i] | bytes[i + 1] << 8));
    return sum;
}

// The block saved for `wwpn` in an area as read from flash: only from an
// area whose header, length and checksum hold.
bool saved_block(std::span<const uint8_t> area, const uint8_t *wwpn, uint8_t *block)
{
    // The header layout is the version at byte 0, the checksum field skipped at byte 2, used at
    // byte 4 and count at byte 8. used must match count exactly: a count of 2 needs 16 + 544 =
    // 560.
    dv_byte_reader r(area);
    uint16_t version = 0, count = 0;
    uint32_t used = 0;
    if (!r.u16le(version) || !r.skip(2) || !r.u32le(used) || !r.u16le(count))
        return false;
    // The word sum over the used bytes, checksum field included, must come to 0.
    if (version != LUN_QOS_AREA_VERSION || used > area.size() ||
        used != LUN_QOS_HEADER_SIZE + uint64_t(count) * LUN_QOS_BLOCK_SIZE || word_sum(area.first(used)) != 0)
        return false;
    // The first block whose leading 8 bytes equal the WWPN is copied whole (272 bytes).
    for (uint32_t i = 0; i < count; ++i) {
        std::span<const uint8_t> b = area.subspan(LUN_QOS_HEADER_SIZE + size_t(i) * LUN_QOS_BLOCK_SIZE,
                                                  LUN_QOS_BLOCK_SIZE);
        if (std::memcmp(b.data(), wwpn, 8) == 0) {
            std::memcpy(block, b.data(), b.size());
            return true;
        }
    }
    return false;
}

} // namespace

int CoreGetTargetLunQoSData(SDMDevice *pDevice, LUN_QOS *pLunQoS)
{
    if (!pDevice || !pLunQoS)
        return -1;
    // The enable check comes first, so a disabled feature gives -52 rather than a block lookup.
    if (int r = CoreIsLunQoSEnable(pDevice))
        return r;
    SD_LUN_QOS block;
    // Only LunQosData is handed back; the block's other fields stay with the API.
    if (!read_block(pDevice, pLunQoS->WWPN, block))
        return -1;
    std::memcpy(pLunQoS->LunQosData, block.LunQosData, sizeof block.LunQosData);
    return 0;
}

int CoreSetTargetLunQoSConfig(SDMDevice *pDevice, LUN_QOS *pLunQoS)
{
    if (!pDevice || !pLunQoS) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreSetTargetLunQoSConfig: Adapter not found!");
        return -1;
    }
    if (int r = CoreIsLunQoSEnable(pDevice))
        return r;
    SD_LUN_QOS block;
    if (!read_block(pDevice, pLunQoS->WWPN, block))
        return -1;
    // This is a read-modify-write: the live block's other fields are kept, and only LunQosData is
    // replaced before the set.
    std::memcpy(block.LunQosData, pLunQoS->LunQosData, sizeof block.LunQosData);
    uint32_t status = core_mgmt->set_lun_qos(pDevice->DeviceHandle, 0, &block);
    CoreLogMessage(CORE_LOG_DEBUG, "CoreSetTargetLunQoSConfig: SDSetLunQos (0x%x)", status);
    return status == 0 ? 0 : -1;
}

int CoreSaveTargetLunQoSConfig(SDMDevice *pDevice, uint32_t hwPort)
{
    if (!pDevice)
        return -1;
    if (int r = CoreIsLunQoSEnable(pDevice))
        return r;
    core_qos_area where = core_lun_qos_area(CoreGetTRCType(pDevice), hwPort);
    CoreLogMessage(CORE_LOG_DEBUG, "CoreSaveTargetLunQoSConfig: area 0x%x-0x%x", where.start,
                   where.start + where.size - 1);
    uint32_t targets = pDevice->TargetList.count;
    // One more target than fits is refused before any flash access. A 0x20000-byte area holds 481
    // blocks, since 16 + 481 × 272 = 130848, while a 0x8000-byte area holds 120.
    uint64_t used = LUN_QOS_HEADER_SIZE + uint64_t(targets) * LUN_QOS_BLOCK_SIZE;
    if (used > where.size || targets > 0xFFFF) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreSaveTargetLunQoSConfig: %u targets do not fit the area", targets);
        return -1;
    }
    // The old area is read whole from flash. release frees both buffers on every path that
    // returns.
    auto *old_area = static_cast<uint8_t *>(CoreZMalloc(where.size));
    auto *area = static_cast<uint8_t *>(CoreZMalloc(where.size));
    auto release = [&] {
        if (old_area)
            CoreFree(old_area);
        if (area)
            CoreFree(area);
    };
    if (!old_area || !area) {
        release();
        return -17;
    }
    // A failed flash read gives -18, after both buffers are freed.
    if (SDGetOptionRomOffset(pDevice->DeviceHandle, 0, old_area, where.size, where.start) != 0) {
        release();
        return -18;
    }
    std::span<uint8_t> out(area, where.size);
    size_t at = LUN_QOS_HEADER_SIZE;
    // Each target in list order owns the slot at 16 + i × 272, because at advances even for
    // skipped targets. A target without LUNs leaves its slot as allocated. The at < used bound
    // stops the loop after count slots.
    for (SDMTarget *t = pDevice->TargetList.firstTarget; t && at < used; t = t->next, at += LUN_QOS_BLOCK_SIZE) {
        if (t->LunList.count == 0)
            continue;
        SD_LUN_QOS block;
        // The live block is preferred. Next comes the copy in the old area, and only when that
        // area's header and checksum hold.
        if (read_block(pDevice, t->DiscTargetProperty.PortWWN, block)) {
            std::memcpy(&out[at], &block, sizeof block);
        } else if (!saved_block({old_area, where.size}, t->DiscTargetProperty.PortWWN, &out[at])) {
            // A target whose settings cannot be had keeps what flash holds for it.
            std::memset(&out[at], 0, LUN_QOS_BLOCK_SIZE);
        }
    }
    // The header is written after the blocks because the checksum covers them. The checksum field
    // is first written as 0, the words are summed, and the negation is stored: a sum of 0x1234
    // stores 0xEDCC, and the total wraps to 0 as saved_block expects.
    dv_byte_writer w(out);
    w.u16le(LUN_QOS_AREA_VERSION);
    w.u16le(0);
    w.u32le(uint32_t(used));
    w.u16le(uint16_t(targets));
    uint16_t sum = word_sum(out.first(used));
    w.seek(2);
    w.u16le(uint16_t(0 - sum));
    // The whole area is written back, including bytes past used. A failed write gives -19, after
    // the buffers are freed.
    uint32_t status = SDUpdateOptionRomOffset(pDevice->DeviceHandle, 0, area, where.size, where.start);
    release();
    if (status != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreSaveTargetLunQoSConfig: write failed (0x%x)", status);
        return -19;
    }
    return 0;
}
