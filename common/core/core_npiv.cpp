// Remote-port and secure-port lists of the database's ports, matched against
// their targets; the LUN device-name refresh; text appends; typed searches.
#include "common/core/core_npiv.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "common/core/core_disc.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_types.h"

namespace {

// Compared with CoreGetTRCType's result; any other readable type makes the port queries return -1.
constexpr int32_t kTrcRemotePorts = 27;  // the only chip type asked
constexpr int32_t kNoMemory = -17;

// Turns an API status into text for the debug log.
const char *text_of(uint32_t status) { return SDGetErrorString(status); }

// Entries that fit a buffer of `size` bytes behind a header of `header` bytes.
uint32_t room(size_t size, size_t header, size_t entry) { return size < header ? 0 : (size - header) / entry; }

// Entry i of a list buffer, read through the bounds-checked reader; false when
// it does not lie whole inside the buffer.
template <typename Entry>
bool entry_at(const void *buffer, size_t size, size_t header, uint32_t i, Entry &out) {
    // The reader is bounded to size, so an entry that runs past the end makes seek or host fail.
    // size_t(i) keeps the offset product out of 32-bit arithmetic.
    dv_byte_reader r(std::span<const uint8_t>(static_cast<const uint8_t *>(buffer), size));
    return r.seek(header + size_t(i) * sizeof(Entry)) && r.host(out);
}

// The source address of the queries: the port's own port ID.
DESTINATIONADDRESS source_of(const SDMDevice *d) {
    // Zero-initialized, so every field not set below stays 0. Only the three port-ID bytes are
    // copied from the device.
    DESTINATIONADDRESS a{};
    a.AddressType = SD_ADDRESS_PORT_ID;
    std::memcpy(a.AddressUsing.PortID, d->DevicePortProperty.PortID, 3);
    a.LunNumber = 0;
    return a;
}

// Whether the port's chip is asked: TRC type 27, or a chip that cannot be read.
bool asks_ports(const SDMDevice *d, const char *who) {
    // The scratch device only carries the chip property into CoreGetTRCType. A failed chip query
    // counts as a chip to ask, not as a refusal.
    SDMDevice scratch{};
    if (core_db->chip_property(d->DeviceHandle, &scratch.DeviceChipProperty) != 0)
        return true;
    if (CoreGetTRCType(&scratch) == kTrcRemotePorts)
        return true;
    core_db->log(CORE_LOG_DEBUG, "%s: Unsupported chip ID 0x%x", who, scratch.DeviceChipProperty.DeviceID);
    return false;
}

void log_query_device(const SDMDevice *d, const char *who) {
    const uint8_t *w = d->DevicePortProperty.WWN;
    const uint8_t *p = d->DevicePortProperty.PortID;
    core_db->log(CORE_LOG_DEBUG,
                 "%s: queryDevice instance %d %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x %02x:%02x:%02x", who,
                 d->DeviceNumber, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], p[0], p[1], p[2]);
}

// Logs one list entry while it is matched against a target. It runs for every entry and every
// target, matching or not.
void log_entry(const char *who, uint32_t i, const uint8_t *wwpn, const uint8_t *pid) {
    core_db->log(CORE_LOG_DEBUG, "%s: Secure Port (%u):", who, i);
    core_db->log(CORE_LOG_DEBUG, "%s: Remote Port Name: %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", who, wwpn[0],
                 wwpn[1], wwpn[2], wwpn[3], wwpn[4], wwpn[5], wwpn[6], wwpn[7]);
    core_db->log(CORE_LOG_DEBUG, "%s: Remote Port ID: %02x:%02x:%02x", who, pid[0], pid[1], pid[2]);
}

// A target matches only when both the 8-byte port name and the 3-byte port ID are equal.
bool target_matches(const SDMTarget *t, const uint8_t *wwpn, const uint8_t *pid) {
    return std::memcmp(t->DiscTargetProperty.PortWWN, wwpn, 8) == 0 &&
           std::memcmp(t->DiscTargetProperty.PortID, pid, 3) == 0;
}

// Translates the raw secure-port codes into log text. Codes outside the listed values print as
// "Unknown".
const char *secure_type(uint8_t v) { return v == 1 ? "Target" : v == 2 ? "Initiator" : "Unknown"; }
const char *secure_state(uint8_t v) { return v == 0 ? "Bad" : v == 1 ? "Good" : "Unknown"; }
const char *secure_auth(uint8_t v) {
    switch (v) {
    case 0: return "Undef";
    case 1: return "Rekey";
    case 2: return "Needed";
    case 3: return "ELS Rcvd";
    default: return "Unknown";
    }
}
// Any value outside the named SDMGT_AUTH constants prints as "Unknown".
const char *remote_auth(uint32_t v) {
    switch (v) {
    case SDMGT_AUTH_NA: return "N/A";
    case SDMGT_AUTH_NEEDED: return "Needed";
    case SDMGT_AUTH_PENDING: return "Pending";
    case SDMGT_AUTH_FAIL: return "Failed";
    case SDMGT_AUTH_SUCCESS: return "Complete";
    case SDMGT_AUTH_TERMINATE: return "Terminate";
    default: return "Unknown";
    }
}

// The two tests overlap: a target with TargetType 2 and PortType 0 passes both is_fcp and is_nvme.
bool is_fcp(const SDMTarget *t) { return t->DiscTargetProperty.TargetType == 1 || t->DiscTargetProperty.PortType == 0; }
bool is_nvme(const SDMTarget *t) { return t->DiscTargetProperty.TargetType == 2 || t->DiscTargetProperty.PortType == 1; }

// Returns the first target in list order whose node name, port name and type test all match. Any
// null argument gives null.
SDMTarget *find_typed(const SDMDevice *d, const uint8_t *wwnn, const uint8_t *wwpn, bool (*fits)(const SDMTarget *)) {
    if (!d || !wwnn || !wwpn)
        return nullptr;
    for (SDMTarget *t = d->TargetList.firstTarget; t; t = t->next)
        if (std::memcmp(t->DiscTargetProperty.NodeWWN, wwnn, 8) == 0 &&
            std::memcmp(t->DiscTargetProperty.PortWWN, wwpn, 8) == 0 && fits(t))
            return t;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// List sizes

uint32_t CoreRemotePortEntries(const RPORTINFO *info, size_t size) {
    // The count is taken from the buffer's first two bytes, then clamped to the entries that fit.
    // Example: a count of 10 with room for 4 gives 4.
    if (!info || size < RPORTINFO_HEADER_SIZE)
        return 0;
    uint16_t count = 0;
    std::memcpy(&count, info, sizeof count);
    return std::min<uint32_t>(count, room(size, RPORTINFO_HEADER_SIZE, sizeof(RPORTENTRY)));
}

uint32_t CoreSecurePortEntries(const SECUREPORTINFO *info, size_t size) {
    if (!info || size < SECUREPORTINFO_HEADER_SIZE)
        return 0;
    // Here the count is a single byte, so it is at most 255 before clamping.
    uint8_t count = 0;
    std::memcpy(&count, info, sizeof count);
    return std::min<uint32_t>(count, room(size, SECUREPORTINFO_HEADER_SIZE, sizeof(SECUREPORTENTRY)));
}

// ---------------------------------------------------------------------------
// Remote ports

void CorePrintRemotePortInfoSized(const RPORTINFO *info, size_t size) {
    const char *who = "CorePrintRemotePortInfo";
    core_db->log(CORE_LOG_DEBUG, "CorePrintRemotePortInfo: Enter...");
    // The header is copied out only when the buffer holds all of it. A null or short buffer logs
    // just the enter and return lines.
    if (info && size >= RPORTINFO_HEADER_SIZE) {
        RPORTINFO head{};
        std::memcpy(&head, info, RPORTINFO_HEADER_SIZE);
        core_db->log(CORE_LOG_DEBUG, "CorePrintRemotePortInfo: Version = %d", head.Version);
        core_db->log(CORE_LOG_DEBUG, "CorePrintRemotePortInfo: PortCount = %d", head.PortCount);
        core_db->log(CORE_LOG_DEBUG, "CorePrintRemotePortInfo: PortTotal = %d", head.PortTotal);
        // A counter as wide as the count: a narrower one would never reach 512.
        const uint32_t n = CoreRemotePortEntries(info, size);
        for (uint32_t i = 0; i < n; i++) {
            RPORTENTRY e{};
            // Stops at the first entry that does not lie wholly inside the buffer.
            if (!entry_at(info, size, RPORTINFO_HEADER_SIZE, i, e))
                break;
            const uint8_t *p = e.RemotePID;
            const uint8_t *nn = e.RemoteWWNN;
            const uint8_t *pn = e.RemoteWWPN;
            core_db->log(CORE_LOG_DEBUG, "%s: Secure Port (%u):", who, i);
            core_db->log(CORE_LOG_DEBUG, "%s: Remote Port ID: %02x:%02x:%02x", who, p[0], p[1], p[2]);
            core_db->log(CORE_LOG_DEBUG, "%s: Remote Node Name: %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", who, nn[0],
                         nn[1], nn[2], nn[3], nn[4], nn[5], nn[6], nn[7]);
            core_db->log(CORE_LOG_DEBUG, "%s: Remote Port Name: %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", who, pn[0],
                         pn[1], pn[2], pn[3], pn[4], pn[5], pn[6], pn[7]);
            const bool ini = e.InitiatorMode;
            const bool tgt = e.TargetMode;
            // Both mode flags give "Initiator-Target". Neither gives "Unknown".
            core_db->log(CORE_LOG_DEBUG, "%s: %s", who,
                         ini && tgt ? "Initiator-Target" : tgt ? "Target" : ini ? "Initiator" : "Unknown");
            core_db->log(CORE_LOG_DEBUG, "%s: Port State: %s", who, e.Online ? "Online" : "Offline");
            core_db->log(CORE_LOG_DEBUG, "%s: (%d) %s", who, i, e.TypeFcp ? "Fcp Type" : "Not Fcp Type");
            core_db->log(CORE_LOG_DEBUG, "%s: (%d) %s", who, i,
                         e.TypeNvme ? "Nvme Type" : "Not Nvme Type");
            core_db->log(CORE_LOG_DEBUG, "%s: (%d) %s", who, i,
                         e.SecureDevice ? "Secured Enabled" : "Secured Disabled");
            core_db->log(CORE_LOG_DEBUG, "%s: (%d) State = 0x%x", who, i, e.AuthState);
            core_db->log(CORE_LOG_DEBUG, "%s: Auth State: %s", who, remote_auth(e.AuthState));
            core_db->log(CORE_LOG_DEBUG, "%s: (%d) AuthFailCnt = 0x%x", who, i, e.AuthFailCnt);
            core_db->log(CORE_LOG_DEBUG, "%s:(%d) AuthSuccessCnt = 0x%x", who, i, e.AuthSuccessCnt);
        }
    }
    core_db->log(CORE_LOG_DEBUG, "CorePrintRemotePortInfo: Returns");
}

// The size comes from the buffer's own PortCount, so the caller's buffer must really hold that
// many entries.
void CorePrintRemotePortInfo(const RPORTINFO *info) {
    // The caller's buffer holds the entries its count names.
    size_t size = RPORTINFO_HEADER_SIZE + (info ? size_t(info->PortCount) * sizeof(RPORTENTRY) : 0);
    CorePrintRemotePortInfoSized(info, size);
}

int32_t CoreGetRemotePortInfo(SDMDevice *queryDevice, RPORTINFO **pPortInfo) {
    core_db->log(CORE_LOG_DEBUG, "CoreGetRemotePortInfo: Enter...");
    if (!pPortInfo)
        return -1;
    *pPortInfo = nullptr;
    if (!queryDevice)
        return -1;
    const size_t size = RPORTINFO_HEADER_SIZE + size_t(RPORTINFO_QUERY_PORTS) * sizeof(RPORTENTRY);
    core_db->log(CORE_LOG_DEBUG, "CoreGetRemotePortInfo: DataSize=%d", static_cast<int>(size));
    auto *info = static_cast<RPORTINFO *>(CoreZMalloc(size));
    if (!info) {
        core_db->log(CORE_LOG_DEBUG, "CoreGetRemotePortInfo: Cannot allocate memory for buffer!");
        return kNoMemory;
    }
    *pPortInfo = info;
    // On the way in, PortCount tells the API how many entries the buffer has room for.
    info->PortCount = RPORTINFO_QUERY_PORTS;
    DESTINATIONADDRESS source = source_of(queryDevice);
    uint32_t status = core_db->remote_port_info(queryDevice->DeviceHandle, &source, info, static_cast<uint32_t>(size));
    core_db->log(CORE_LOG_DEBUG, "CoreGetRemotePortInfo: SDGetRemotePortInfo() returns 0x%x (%s)", status,
                 text_of(status));
    if (status != 0) {
        core_db->log(CORE_LOG_DEBUG, "CoreGetRemotePortInfo: return %d", -1);
        return -1;
    }
    // Prints against the allocated size; CoreRemotePortEntries then clamps whatever count the API
    // returned.
    CorePrintRemotePortInfoSized(info, size);
    core_db->log(CORE_LOG_DEBUG, "CoreGetRemotePortInfo: return %d", 0);
    return 0;
}

// Every entry is compared with every target. When several entries match one target, the last one
// copied in stays.
void CoreMatchRemotePorts(SDMDevice *device, const RPORTINFO *info, size_t size) {
    const char *who = "RetrieveRemotePortInfoForTargets";
    const uint32_t n = CoreRemotePortEntries(info, size);
    for (SDMTarget *t = device ? device->TargetList.firstTarget : nullptr; t; t = t->next)
        for (uint32_t i = 0; i < n; i++) {
            RPORTENTRY e{};
            if (!entry_at(info, size, RPORTINFO_HEADER_SIZE, i, e))
                break;
            log_entry(who, i, e.RemoteWWPN, e.RemotePID);
            if (target_matches(t, e.RemoteWWPN, e.RemotePID))
                t->TargetRemotePortInfo = e;
        }
}

int32_t RetrieveRemotePortInfoForTargets(SDMDevice *queryDevice) {
    const char *who = "RetrieveRemotePortInfoForTargets";
    core_db->log(CORE_LOG_DEBUG, "RetrieveRemotePortInfoForTargets: Enter");
    if (!queryDevice)
        return -1;
    log_query_device(queryDevice, who);
    // Returns -1 for a readable chip of another TRC type, before any memory is allocated.
    if (!asks_ports(queryDevice, who))
        return -1;
    RPORTINFO *info = nullptr;
    int32_t status = CoreGetRemotePortInfo(queryDevice, &info);
    if (status != 0) {
        // A failed query may still have left a buffer behind, so it is freed here.
        if (info)
            CoreFree(info);
        core_db->log(CORE_LOG_DEBUG, "RetrieveRemotePortInfoForTargets: return %d", status);
        return status;
    }
    // Must stay equal to the size CoreGetRemotePortInfo allocates. A larger value would let the
    // matching read past the buffer.
    const size_t size = RPORTINFO_HEADER_SIZE + size_t(RPORTINFO_QUERY_PORTS) * sizeof(RPORTENTRY);
    core_db->log(CORE_LOG_DEBUG, "RetrieveRemotePortInfoForTargets: Remote port count %d", info->PortCount);
    core_db->log(CORE_LOG_DEBUG, "RetrieveRemotePortInfoForTargets: Total port %d", info->PortTotal);
    core_db->log(CORE_LOG_DEBUG, "RetrieveRemotePortInfoForTargets: Versiont 0x%x", info->Version);
    // Fills each target's remote-port record before the buffer is freed. The targets keep copies,
    // not pointers into the buffer.
    CoreMatchRemotePorts(queryDevice, info, size);
    CoreFree(info);
    core_db->log(CORE_LOG_DEBUG, "RetrieveRemotePortInfoForTargets: return %d", 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Secure ports

void CorePrintSecurePortInfoSized(const SECUREPORTINFO *info, size_t size) {
    const char *who = "CorePrintSecurePortInfo";
    const uint32_t n = CoreSecurePortEntries(info, size);
    for (uint32_t i = 0; i < n; i++) {
        SECUREPORTENTRY e{};
        if (!entry_at(info, size, SECUREPORTINFO_HEADER_SIZE, i, e))
            break;
        const uint8_t *p = e.RemotePID;
        const uint8_t *w = e.RemoteWWPN;
        core_db->log(CORE_LOG_DEBUG, "%s: Secure Port (%u):", who, i);
        core_db->log(CORE_LOG_DEBUG, "%s: Remote Port ID: %02x:%02x:%02x", who, p[0], p[1], p[2]);
        core_db->log(CORE_LOG_DEBUG, "%s: Remote Port Name: %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", who, w[0], w[1],
                     w[2], w[3], w[4], w[5], w[6], w[7]);
        core_db->log(CORE_LOG_DEBUG, "%s: Remote Type: %s", who, secure_type(e.RemoteType));
        core_db->log(CORE_LOG_DEBUG, "%s: Remote State: %s", who, secure_state(e.RemoteState));
        core_db->log(CORE_LOG_DEBUG, "%s: Auth State: %s", who, secure_auth(e.AuthState));
        core_db->log(CORE_LOG_DEBUG, "%s: Version: %d", who, e.Version);
        core_db->log(CORE_LOG_DEBUG, "%s: Version: %0x:%0x:%0x", who, e.SrcPID[0], e.SrcPID[1], e.SrcPID[2]);
    }
}

void CorePrintSecurePortInfo(const SECUREPORTINFO *info) {
    size_t size = SECUREPORTINFO_HEADER_SIZE + (info ? size_t(info->PortCount) * sizeof(SECUREPORTENTRY) : 0);
    CorePrintSecurePortInfoSized(info, size);
}

namespace {

// CoreGetSecurePortInfo with the size of the buffer it hands back.
int32_t get_secure_ports(SDMDevice *queryDevice, SECUREPORTINFO **pPortInfo, size_t *pSize) {
    core_db->log(CORE_LOG_DEBUG, "CoreGetSecurePortInfo: Enter...");
    *pSize = 0;
    if (!pPortInfo)
        return -1;
    *pPortInfo = nullptr;
    if (!queryDevice)
        return -1;
    core_db->log(CORE_LOG_DEBUG, "CoreGetSecurePortInfo: PortInfoSize=%d", static_cast<int>(SECUREPORTINFO_HEADER_SIZE));
    DESTINATIONADDRESS source = source_of(queryDevice);
    uint32_t ports = 0;
    // The first pass asks with room for no entries at all. Example: if the API then answers too
    // small with PortCount 3, the next pass allocates the header plus 3 entries.
    for (;;) {
        const size_t size = SECUREPORTINFO_HEADER_SIZE + size_t(ports) * sizeof(SECUREPORTENTRY);
        auto *info = static_cast<SECUREPORTINFO *>(CoreZMalloc(size));
        if (!info) {
            core_db->log(CORE_LOG_DEBUG, "CoreGetSecurePortInfo: Failed to allocate memory for pPortInfo.");
            return -1;
        }
        *pPortInfo = info;
        *pSize = size;
        // PortCount is a byte, so the count asked for, and the loop's growth, stops at 255
        // entries.
        info->PortCount = static_cast<uint8_t>(ports);
        uint32_t status =
            core_db->secure_port_info(queryDevice->DeviceHandle, &source, info, static_cast<uint32_t>(size));
        // Regrow only while the API asks for more room than it was given: an
        // answer that asks for no more would repeat the same request forever.
        if (status == SDERR_BUFFER_TOO_SMALL && info->PortCount > ports) {
            ports = info->PortCount;
            // The short buffer is freed and the outputs cleared before the next pass, so a failed
            // allocation there leaves nothing dangling.
            CoreFree(info);
            *pPortInfo = nullptr;
            *pSize = 0;
            continue;
        }
        core_db->log(CORE_LOG_DEBUG, "CoreGetSecurePortInfo: SDGetSecurePortInfo() returns 0x%x (%s)", status,
                     text_of(status));
        // On any other failure the buffer stays with the caller through *pPortInfo.
        if (status != 0) {
            core_db->log(CORE_LOG_DEBUG, "CoreGetSecurePortInfo: return %d", -1);
            return -1;
        }
        CorePrintSecurePortInfoSized(info, size);
        core_db->log(CORE_LOG_DEBUG, "CoreGetSecurePortInfo: return %d", 0);
        return 0;
    }
}

}  // namespace

int32_t CoreGetSecurePortInfo(SDMDevice *queryDevice, SECUREPORTINFO **pPortInfo) {
    size_t size = 0;
    // Callers of this form get no size back; they can derive it from PortCount, as
    // CorePrintSecurePortInfo does.
    return get_secure_ports(queryDevice, pPortInfo, &size);
}

// Same matching rule as for remote ports: the last matching entry wins for each target.
void CoreMatchSecurePorts(SDMDevice *device, const SECUREPORTINFO *info, size_t size) {
    const char *who = "RetrieveSecureInfoForTargets";
    const uint32_t n = CoreSecurePortEntries(info, size);
    for (SDMTarget *t = device ? device->TargetList.firstTarget : nullptr; t; t = t->next)
        for (uint32_t i = 0; i < n; i++) {
            SECUREPORTENTRY e{};
            if (!entry_at(info, size, SECUREPORTINFO_HEADER_SIZE, i, e))
                break;
            log_entry(who, i, e.RemoteWWPN, e.RemotePID);
            if (target_matches(t, e.RemoteWWPN, e.RemotePID))
                t->TargetSecurePortInfo = e;
        }
}

int32_t RetrieveSecureInfoForTargets(SDMDevice *queryDevice) {
    const char *who = "RetrieveSecureInfoForTargets";
    core_db->log(CORE_LOG_DEBUG, "RetrieveSecureInfoForTargets: Enter");
    if (!queryDevice)
        return -1;
    log_query_device(queryDevice, who);
    if (!asks_ports(queryDevice, who))
        return -1;
    SECUREPORTINFO *info = nullptr;
    size_t size = 0;
    // The internal form is used so that matching covers the size actually allocated, not a size
    // rebuilt from the count.
    int32_t status = get_secure_ports(queryDevice, &info, &size);
    if (status != 0) {
        if (info)
            CoreFree(info);
        core_db->log(CORE_LOG_DEBUG, "RetrieveSecureInfoForTargets: return %d", status);
        return status;
    }
    // After a successful call, PortCount holds what the API returned, not the capacity asked for.
    core_db->log(CORE_LOG_DEBUG, "RetrieveSecureInfoForTargets: Number of Secure Ports %d\n", info->PortCount);
    CoreMatchSecurePorts(queryDevice, info, size);
    CoreFree(info);
    core_db->log(CORE_LOG_DEBUG, "RetrieveSecureInfoForTargets: return %d", 0);
    return 0;
}

// ---------------------------------------------------------------------------
// LUN device names

int32_t CoreUpdateLunOSDeviceName() {
    // Walks every device in the global list, skipping devices that report no targets.
    for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next) {
        core_db->log(CORE_LOG_DEBUG, "HBA %d Target Count = %d", d->DeviceNumber, d->TargetList.count);
        if (d->TargetList.count == 0)
            continue;
        uint32_t i = 0;
        for (SDMTarget *t = d->TargetList.firstTarget; t; t = t->next, i++) {
            core_db->log(CORE_LOG_DEBUG, "Target Id=%d", t->DiscTargetProperty.TargetID);
            // The target at list position i is refreshed from the API's index i, but only for
            // positions below the stored count. The returned status is logged but does not stop
            // the walk.
            if (i < d->TargetList.count) {
                uint32_t status = SDGetDiscTargetProperty(d->DeviceHandle, 0, i, 0, &t->DiscTargetProperty);
                core_db->log(CORE_LOG_DEBUG, "SDGetDiscTargetProperty()  returns 0x%x (%s)", status, text_of(status));
                core_db->log(CORE_LOG_DEBUG, "Target Id=%d (*)", t->DiscTargetProperty.TargetID);
            }
            core_db->log(CORE_LOG_DEBUG, "Lun Count = %d", t->LunList.count);
            for (SDMLun *l = t->LunList.firstLun; l; l = l->next) {
                // LUNs without bit 0x80 of LunData are skipped, and so are all LUNs of a target
                // with either of the top two bits of TargetMultipathControl set.
                if (!(l->LunData & 0x80) || (t->TargetMultipathControl & 0xC0))
                    continue;
                // On a failed mapping the name is zeroed, so no earlier name is left behind.
                if (GetSingleTargetsOSMapping(d, t, l->LunID, l->LunOSSDeviceName) != 0)
                    std::memset(l->LunOSSDeviceName, 0, sizeof l->LunOSSDeviceName);
            }
        }
    }
    // Returns 0 whatever the individual property or mapping calls returned.
    return 0;
}

// ---------------------------------------------------------------------------
// Text appends and typed target searches

void s_strcat(char *dst, const char *src) {
    // Does nothing if either pointer is null. Otherwise dst must have room for both strings and
    // the terminator.
    if (!dst || !src)
        return;
    std::strcat(dst, src);
}

void s_strncat(char *dst, const char *src, size_t size) {
    // size limits the characters taken from src, not the room in dst. strncat adds a terminator,
    // so dst needs room for its own length, up to size more characters, and one byte more.
    if (!dst || !src || size == 0)
        return;
    std::strncat(dst, src, size);
}

// FCP here means TargetType 1 or PortType 0.
SDMTarget *FindFCPTargetByWWNNAndWWPNInTargetList(const SDMDevice *pDevice, const uint8_t *pWWNN,
                                                  const uint8_t *pWWPN) {
    return find_typed(pDevice, pWWNN, pWWPN, is_fcp);
}

// NVMe here means TargetType 2 or PortType 1.
SDMTarget *FindNVMeTargetByWWNNAndWWPNInTargetList(const SDMDevice *pDevice, const uint8_t *pWWNN,
                                                   const uint8_t *pWWPN) {
    return find_typed(pDevice, pWWNN, pWWPN, is_nvme);
}
