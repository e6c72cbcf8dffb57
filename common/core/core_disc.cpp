// Target and LUN discovery: each port's targets from the discovered-target
// list, the port database and the persistent binding, their LUNs from REPORT
// LUNS with INQUIRY, READ CAPACITY and the identifier pages, the failover
// configuration of both, and the save of a changed configuration.
#include "common/core/core_disc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "common/core/core_host.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/core/core_util.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_types.h"

namespace {

// TEST UNIT READY tries per LUN in CheckTargetReady and CheckLunReady before the last verdict
// stands.
constexpr uint32_t TUR_ATTEMPTS = 10;
// CheckTargetReady walks from LUN 0 up to LUN 4095 at most, and gives each LUN its own
// TUR_ATTEMPTS tries.
constexpr uint32_t TARGET_TUR_LUNS = 4096;
// Tries of a READ CAPACITY or REPORT LUNS that ends in unit attention (and, for REPORT LUNS,
// busy), one second apart.
constexpr uint32_t RETRY_ATTEMPTS = 3;
constexpr uint32_t INQUIRY_SIZE = 36;
// Size of each vital product data answer read for the serial and identifier pages; it is also the
// allocation length byte in their CDBs.
constexpr uint32_t PAGE_SIZE = 64;
// Caps on the bytes copied into WWULN and SerialNumber, matching the sizes of those fields.
constexpr uint32_t WWULN_MAX = 32;
constexpr uint32_t SERIAL_MAX = 64;
// Bytes of the NVMe serial taken from the controller identity into SerialNumber.
constexpr uint32_t NVME_SERIAL = 20;
// Feature code that isBindByPortName looks for in the adapter feature list.
constexpr uint32_t FEATURE_BINDING = 4;
// Used when the driver reports LunsPerTarget as 0: 4095 LUNs, and a REPORT LUNS buffer of 4095 * 8
// + 8 = 32768 bytes.
constexpr uint32_t NO_LUN_LIMIT_LUNS = 4095;
constexpr uint32_t NO_LUN_LIMIT_BYTES = 32768;
// Entries that a failover LUN or target list holds. It is also the most targets that
// SaveLinuxDeviceConfiguration accepts.
constexpr uint32_t MAX_SUMMARY_ENTRIES = 256;
// Current-path index that CoreTakeCurrentPaths reads as "no current path"; such a LUN is marked
// current.
constexpr uint8_t NO_CURRENT_PATH = 255;
constexpr uint8_t ALL_LUNS_ENABLED = 0x80;
// New control byte value that both unconfigured rules treat as cleared.
constexpr uint8_t CONTROL_BYTE_CLEARED = 0xFF;

// Four bytes, the text and its terminator. preset_strings copies the same four bytes into the
// vendor, product and revision fields, so a 4-byte revision is filled exactly.
const uint8_t kNotAvailable[4] = {'N', '/', 'A', 0};

// Text for a status code, used only to make log lines readable.
const char *text_of(uint32_t status) { return SDGetErrorString(status); }

// Fixed-format sense: key, ASC and ASCQ, zero where the sense is short.
struct sense_fields {
    // The zero defaults make a short or empty sense read as key 0, ASC 0, ASCQ 0, which
    // CoreClassifyTargetTur treats as ready.
    uint8_t key = 0, asc = 0, ascq = 0;
};
// The key is the low four bits of byte 2, ASC is byte 12 and ASCQ is byte 13. Each read the span
// cannot supply leaves its field at zero: a 13-byte sense yields key and ASC, but ASCQ 0.
sense_fields fields_of(std::span<const uint8_t> sense) {
    sense_fields f;
    dv_byte_reader r(sense);
    uint8_t key = 0;
    if (r.seek(2) && r.u8(key))
        f.key = key & 0x0F;
    if (r.seek(12) && r.u8(f.asc))
        r.u8(f.ascq);
    return f;
}

// True only for a check condition whose sense key is 6. The whole SDM_SENSE_SIZE buffer is read,
// and each caller here zeroes it before sending the command.
bool unit_attention(uint32_t status, const uint8_t *sense) {
    return status == SDERR_SCSI_CHECK_CONDITION && fields_of({sense, SDM_SENSE_SIZE}).key == 6;
}

// Relies on core_db->alloc returning zero-filled memory, so every record starts with its counts,
// flags and names at zero. It is null when the allocation fails, and each caller checks for that.
template <typename T> T *zeroed_record() { return static_cast<T *>(core_db->alloc(sizeof(T))); }

// Deleter that pairs records from core_db->alloc with CoreFree, so every early return in the
// feature-list and failover code releases its buffers.
struct freed {
    void operator()(void *p) const { CoreFree(p); }
};
template <typename T> using record_ptr = std::unique_ptr<T, freed>;

// Targets are addressed by their port WWN plus a LUN number; every other address field stays zero.
DESTINATIONADDRESS address_of(const SDMTarget *t, uint16_t lun) {
    DESTINATIONADDRESS d{};
    d.AddressType = SD_ADDRESS_PORT_WWN;
    std::memcpy(d.AddressUsing.PortWWN, t->DiscTargetProperty.PortWWN, 8);
    d.LunNumber = lun;
    return d;
}

// A target counts as NVMe when either marker is set: the flag in TargetFlags, or a discovered
// TargetType of 2. mark_type and RetrieveSerialNumberForTarget set these together.
bool is_nvme(const SDMTarget *t) {
    return (t->TargetFlags & SDM_TARGET_NVME) || t->DiscTargetProperty.TargetType == 2;
}

// An eight-byte world-wide name counts as set unless all its bytes are zero.
// RetrieveTargetPersistForDevice and CoreTakeLunData skip entries whose name is unset.
bool names_set(const uint8_t *name) {
    static const uint8_t zero[8] = {};
    return std::memcmp(name, zero, 8) != 0;
}

// Both names must match byte for byte; a match on only one of them is no match.
bool same_names(const SDMTarget *t, const uint8_t *node, const uint8_t *port) {
    return std::memcmp(t->DiscTargetProperty.NodeWWN, node, 8) == 0 &&
           std::memcmp(t->DiscTargetProperty.PortWWN, port, 8) == 0;
}

// HBA identity passed to every failover read and write in this file: the device's node WWN, port
// WWN and model.
FOHBADATA hba_of(const SDMDevice *d) {
    FOHBADATA h{};
    std::memcpy(h.NodeName, d->DeviceNodeProperty.WWN, sizeof h.NodeName);
    std::memcpy(h.PortName, d->DevicePortProperty.WWN, sizeof h.PortName);
    std::memcpy(h.Model, d->DeviceNodeProperty.Model, sizeof h.Model);
    return h;
}

// Placeholder identity for a target that has not answered INQUIRY. take_inquiry overwrites these
// fields once the target does answer.
void preset_strings(SDMTarget *t) {
    std::memcpy(t->TargetVendorID, kNotAvailable, sizeof kNotAvailable);
    std::memcpy(t->TargetProductID, kNotAvailable, sizeof kNotAvailable);
    std::memcpy(t->TargetRevision, kNotAvailable, sizeof kNotAvailable);
}

// Takes the stored beacon state for this device number and target port. When the key cannot be
// built or has no stored value, BeaconControlFlags keeps what it had.
void read_beacon_state(const SDMDevice *d, SDMTarget *t) {
    char key[CORE_PREF_KEY_SIZE] = {};
    int state = 0;
    if (CoreBuildTargetBeaconKey(key, d->DeviceNumber, t->DiscTargetProperty.PortWWN) == 0 &&
        CoreGetTargetBeaconState(key, &state) == 0)
        t->BeaconControlFlags = static_cast<uint32_t>(state);
}

// The peripheral type of an INQUIRY byte 0: the low five bits, or unknown for
// a qualifier that says no device is there.
uint32_t peripheral_type(uint8_t byte0) { return byte0 < 0x40 ? (byte0 & 0x1Fu) : SDM_TARGET_TYPE_UNKNOWN; }

// INQUIRY bytes 0-7, vendor, product and revision.
void take_inquiry(const uint8_t *inq, uint8_t *header, uint8_t *vendor, uint8_t *product, uint8_t *revision) {
    // Byte layout of a standard INQUIRY answer: bytes 0-7 header, 8-15 vendor, 16-31 product,
    // 32-35 revision, which is exactly INQUIRY_SIZE bytes.
    std::memcpy(header, inq, 8);
    std::memcpy(vendor, inq + 8, 8);
    std::memcpy(product, inq + 16, 16);
    std::memcpy(revision, inq + 32, 4);
}

// A 36-byte INQUIRY to one LUN. The sense lands in a local buffer and is dropped, so callers see
// only the status.
uint32_t send_inquiry(const SDMDevice *d, const SDMTarget *t, uint16_t lun, uint8_t *inq) {
    DESTINATIONADDRESS a = address_of(t, lun);
    uint8_t sense[SDM_SENSE_SIZE] = {};
    return SDSendScsiInquiryCmdFC(d->DeviceHandle, &a, inq, INQUIRY_SIZE, sense, sizeof sense);
}

// A target's NVMe identity; false when the controller does not answer.
bool read_nvme_identity(const SDMDevice *d, SDMTarget *t) {
    // Asked at LUN 0 and stored straight into NvmeTargetInfo, which take_nvme_lun and
    // RetrieveSerialNumberForTarget read later.
    DESTINATIONADDRESS a = address_of(t, 0);
    return core_mgmt->get_nvme_target_info(d->DeviceHandle, &a, &t->NvmeTargetInfo) == 0;
}

// Sets the type markers from the port-database flag. NVMe gets the flag, TargetType 2, PortType 1
// and an identity read whose result is ignored. Otherwise only TargetType 1 is set, and an NVMe
// flag already present is left in place.
void mark_type(const SDMDevice *d, SDMTarget *t, bool nvme) {
    if (nvme) {
        t->TargetFlags |= SDM_TARGET_NVME;
        t->DiscTargetProperty.TargetType = 2;
        t->DiscTargetProperty.PortType = 1;
        read_nvme_identity(d, t);
    } else {
        t->DiscTargetProperty.TargetType = 1;
    }
}

// A ready target's identity and LUNs; the LUN list's result.
int32_t probe_ready_target(SDMDevice *d, SDMTarget *t, bool nvme_check) {
    // Set before anything else, so the target counts as ready even if the INQUIRY below fails.
    t->TargetFlags |= SDM_TARGET_READY;
    // Only with nvme_check, and only for a target already typed 2 or on port type 1, is the NVMe
    // flag set, and then only when the identity read answers.
    if (nvme_check && (t->DiscTargetProperty.TargetType == 2 || t->DiscTargetProperty.PortType == 1) &&
        read_nvme_identity(d, t))
        t->TargetFlags |= SDM_TARGET_NVME;
    uint8_t inq[INQUIRY_SIZE] = {};
    // A failed INQUIRY leaves the placeholders from preset_strings and leaves TargetType
    // unchanged.
    if (send_inquiry(d, t, 0, inq) == SDERR_SUCCESS) {
        take_inquiry(inq, t->TargetInquiryHeader, t->TargetVendorID, t->TargetProductID, t->TargetRevision);
        t->TargetType = peripheral_type(inq[0]);
    }
    // Must come after the INQUIRY: the WWULN ability is decided from the vendor and product just
    // taken, and RetrieveLunsForTarget relies on it for every LUN.
    UpdateTargetWithOEMParameters(t);
    return RetrieveLunsForTarget(d, t);
}

// Adds a target, or frees it when the list has it already.
void add_or_drop(SDMDevice *d, SDMTarget *t) {
    // On refusal the target and everything under it are freed, so the caller must not touch t
    // afterwards.
    if (AddTargetToTargetList(d, t) != 0)
        DeleteTarget(t);
}

// Sends a READ CAPACITY form into `answer` until it ends in no unit
// attention, at most RETRY_ATTEMPTS times a second apart; the last status.
template <size_t N>
uint32_t until_no_unit_attention(uint32_t (*send)(int, DESTINATIONADDRESS *, void *, uint32_t, void *, uint32_t),
                                 const SDMDevice *d, DESTINATIONADDRESS *a, uint8_t (&answer)[N],
                                 uint8_t (&sense)[SDM_SENSE_SIZE]) {
    uint32_t st = SDERR_SUCCESS;
    for (uint32_t i = 0; i < RETRY_ATTEMPTS; i++) {
        // Answer and sense are cleared on each attempt, so a partial answer from an earlier try is
        // never parsed.
        std::memset(sense, 0, sizeof sense);
        std::memset(answer, 0, N);
        st = send(d->DeviceHandle, a, answer, N, sense, sizeof sense);
        if (!unit_attention(st, sense))
            break;
        // Every attempt that ends in unit attention waits one second, the last one included. Any
        // other status, success or failure, ends the loop at once.
        core_db->sleep(1);
    }
    return st;
}

// Capacity of a disk LUN: READ CAPACITY(10), and (16) when the last block
// address does not fit; unit attention is retried. The last status.
uint32_t read_capacity(const SDMDevice *d, const SDMTarget *t, SDMLun *l) {
    DESTINATIONADDRESS a = address_of(t, l->LunID);
    uint8_t sense[SDM_SENSE_SIZE];
    uint8_t cap[8];
    // The 10-byte form answers with eight bytes: the last block address, then the block length,
    // both big-endian.
    uint32_t st = until_no_unit_attention(SDSendScsiReadCapacityCmdFC, d, &a, cap, sense);
    if (st != SDERR_SUCCESS)
        return st;
    dv_byte_reader r({cap, sizeof cap});
    uint32_t lba = 0, len = 0;
    r.be32(lba);
    r.be32(len);
    // 0xFFFFFFFF is the marker that the address does not fit in 32 bits. Any other value, for
    // example 0x003FFFFF with 512-byte blocks, is stored as it is.
    if (lba != 0xFFFFFFFF) {
        l->LunMaxLogicalBlockAddress = lba;
        l->LunBytesPerBlock = len;
        return st;
    }
    uint8_t cap16[32];
    // The 16-byte form carries a 64-bit last block address in bytes 0-7, read as two big-endian
    // halves, then the block length in bytes 8-11; hi 1 and lo 0 give 0x100000000. On either
    // failure the LUN fields keep what the caller set.
    st = until_no_unit_attention(SDSendScsiReadCapacityLargeCmdFC, d, &a, cap16, sense);
    if (st != SDERR_SUCCESS)
        return st;
    dv_byte_reader r16({cap16, sizeof cap16});
    uint32_t hi = 0, lo = 0;
    r16.be32(hi);
    r16.be32(lo);
    r16.be32(len);
    l->LunMaxLogicalBlockAddress = (static_cast<uint64_t>(hi) << 32) | lo;
    l->LunBytesPerBlock = len;
    return st;
}

// Every size and OS field starts as unknown, so a LUN whose capacity or mapping is never read
// reports unknown rather than zero.
void set_unknowns(SDMLun *l) {
    l->LunMaxLogicalBlockAddress = SDM_LUN_UNKNOWN;
    l->LunBytesPerBlock = SDM_LUN_UNKNOWN;
    l->LunOSSDeviceNumber = SDM_LUN_UNKNOWN;
    l->LunOSSRaidType = SDM_LUN_UNKNOWN;
    l->LunOSSNumberOfPartitions = SDM_LUN_UNKNOWN;
}

// Sets bit 0 of LunFlags and copies the controller firmware revision into the LUN. Every path here
// that fills LUNs of an NVMe target calls it.
void take_nvme_lun(const SDMTarget *t, SDMLun *l) {
    l->LunFlags |= 0x1;
    std::memcpy(l->NvmeLunRevision, t->NvmeTargetInfo.FWRevision, sizeof l->NvmeLunRevision);
}

// REPORT LUNS with its retries; 0 or 0x20000077 give the answer.
uint32_t report_luns(const SDMDevice *d, const SDMTarget *t, std::vector<uint8_t> &answer) {
    // Always asked at LUN 0 of the target.
    DESTINATIONADDRESS a = address_of(t, 0);
    uint8_t sense[SDM_SENSE_SIZE];
    uint32_t st = SDERR_SUCCESS;
    for (uint32_t i = 0; i < RETRY_ATTEMPTS; i++) {
        std::memset(sense, 0, sizeof sense);
        std::fill(answer.begin(), answer.end(), 0);
        st = SDSendScsiReportLunsCmdFC(d->DeviceHandle, &a, answer.data(), static_cast<uint32_t>(answer.size()),
                                       sense, sizeof sense);
        // Unlike the capacity retry, busy is retried here too. Every other status ends the loop,
        // with the answer as returned.
        if (st != SDERR_DEVICE_BUSY && !unit_attention(st, sense))
            break;
        core_db->sleep(1);
    }
    return st;
}

// Returns how many LUNs the driver allows per target and, through bytes, the REPORT LUNS buffer
// size: eight bytes per entry plus the eight-byte header. For LunsPerTarget 256 that is 2056
// bytes.
uint32_t lun_limit(const SDMDevice *d, uint32_t *bytes) {
    uint32_t limit = d->DeviceDriverProperty.LunsPerTarget;
    if (limit == 0) {
        *bytes = NO_LUN_LIMIT_BYTES;
        return NO_LUN_LIMIT_LUNS;
    }
    *bytes = limit * 8 + 8;
    return limit;
}

// The LUN-list unconfigured rule: the old control byte lacks 0x40 and the new
// one has it, or the old one has it and the new one is cleared to 0xFF.
bool unconfigured_for_luns(const SDMTarget *t) {
    // Worked cases: old 0x00 with new 0x40 is unconfigured, and so is old 0x40 with new 0xFF. Old
    // 0x40 with new 0x40 is not, so a target that stays unconfigured keeps its LUN entry.
    const uint8_t o = t->TargetMultipathControl, n = t->TargetNewMultipathControl;
    return (!(o & SDM_MP_NOT_CONFIGURED) && (n & SDM_MP_NOT_CONFIGURED)) ||
           ((o & SDM_MP_NOT_CONFIGURED) && n == CONTROL_BYTE_CLEARED);
}
// The target-summary rule: the new control byte has 0x40, or the old one has
// it and the new one is 0xFF.
bool unconfigured_for_targets(const SDMTarget *t) {
    // Unlike the LUN rule, a new control byte that still has 0x40 counts here. Old 0x40 with new
    // 0x40 gives true, so such a target leaves the target summary while its LUN entry stays.
    const uint8_t o = t->TargetMultipathControl, n = t->TargetNewMultipathControl;
    return (n & SDM_MP_NOT_CONFIGURED) || ((o & SDM_MP_NOT_CONFIGURED) && n == CONTROL_BYTE_CLEARED);
}
// Only a TargetBindFlags of exactly 1 counts as unbound; zero and every other value count as
// bound.
bool bound(const SDMTarget *t) { return t->TargetBindFlags != 1; }

// Writes each listed LUN's LunNewData, or zero when zero is set, into the byte array indexed by
// LUN number. Bytes of LUNs not in the list are left untouched.
void put_new_lun_bytes(const SDMTarget *t, uint8_t *data, bool zero) {
    for (const SDMLun *l = t->LunList.firstLun; l; l = l->next)
        if (l->LunID < SDM_FO_LUNS) // the record has no byte for a higher LUN number
            data[l->LunID] = zero ? 0 : l->LunNewData;
}

// Caps a count read from the store at the 256 entries the lists hold, so a larger count never
// indexes past the arrays.
uint32_t entries_of(uint16_t count) { return std::min<uint32_t>(count, MAX_SUMMARY_ENTRIES); }

// A failover LUN list read, where "no configuration" reads as an empty list.
bool read_lun_list(const SDMDevice *d, FOHBADATA *hba, FOLUNDATALIST *list, uint16_t mode) {
    // Mode 0 reads the current configuration and mode 1 the persistent one, as
    // UpdateDeviceConfiguration uses them.
    uint32_t st = core_mgmt->ISDFoGetLunData(d->DeviceHandle, d->DeviceNumber, hba, list, mode);
    // These two statuses give an empty list and count as success, so UpdateDeviceConfiguration can
    // go on with empty lists. Any other failure is logged and returns false.
    if (st == SDERR_INVALID_REGISTRY || st == SDERR_CONFIG_FAILED) {
        std::memset(list, 0, sizeof *list);
        return true;
    }
    if (st != 0)
        core_db->log(CORE_LOG_NOTICE, "ISDFoGetLunData failed (0x%x) (%s)", st, text_of(st));
    return st == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Readers of what targets answer

sdm_tur CoreClassifyTargetTur(uint32_t status, std::span<const uint8_t> sense) {
    // Chooses between ready, retry after a second, try the next LUN, or fail. A reservation
    // conflict counts as ready, just like success.
    if (status == SDERR_SUCCESS || status == SDERR_SCSI_RESERVATION_CONFLICT)
        return sdm_tur::ready;
    if (status == SDERR_DEVICE_BUSY)
        return sdm_tur::wait_retry;
    // Any status other than these three and a check condition fails without the sense being read.
    if (status != SDERR_SCSI_CHECK_CONDITION)
        return sdm_tur::fail;
    const sense_fields f = fields_of(sense);
    // Order matters. Key 5 with ASC 0x20 and ASCQ 0 is ready, while key 2 with ASC 0x20 moves on
    // to the next LUN. Key 2 with ASC 0x3A passes every test until the last one and is ready.
    if ((f.key == 2 || f.key == 5) && f.asc == 0x04)
        return sdm_tur::ready;
    if (f.key == 5 && (f.asc == 0x25 || f.asc == 0x20) && f.ascq == 0)
        return sdm_tur::ready;
    // A check condition whose sense is all zero, or too short to hold a key, counts as ready.
    if (f.key == 0 && f.asc == 0 && f.ascq == 0)
        return sdm_tur::ready;
    if (f.key == 6)
        return sdm_tur::wait_retry;
    if (f.key == 2 && (f.asc == 0x20 || f.asc == 0x68))
        return sdm_tur::next_lun;
    if (f.asc == 0x3A)
        return sdm_tur::ready;
    return sdm_tur::fail;
}

// For a single LUN the verdicts differ from the target test. Key 2 or 5 with ASC 0x04 means the
// LUN answers on a passive path, and unit attention retries without a sleep. ASC 0x3A is tested
// first, so key 6 with ASC 0x3A is ready, not a retry.
sdm_tur CoreClassifyLunTur(uint32_t status, std::span<const uint8_t> sense) {
    if (status == SDERR_SUCCESS || status == SDERR_SCSI_RESERVATION_CONFLICT)
        return sdm_tur::ready;
    if (status == SDERR_DEVICE_BUSY)
        return sdm_tur::wait_retry;
    if (status != SDERR_SCSI_CHECK_CONDITION)
        return sdm_tur::fail;
    const sense_fields f = fields_of(sense);
    if (f.asc == 0x3A)
        return sdm_tur::ready;
    if ((f.key == 2 || f.key == 5) && f.asc == 0x04)
        return sdm_tur::passive;
    if (f.key == 6)
        return sdm_tur::retry;
    return sdm_tur::fail;
}

// Accepts only an answer whose byte 1 is page 0x80. Byte 3 gives the length, and the serial is
// copied from byte 4: a length of 10 copies 10 bytes, and a 64-byte page yields at most 60. A
// wrong page leaves all three target fields unchanged.
void CoreTakeSerialPage(SDMTarget *target, std::span<const uint8_t> page) {
    dv_byte_reader r(page);
    uint8_t code = 0, length = 0;
    if (!r.seek(1) || !r.u8(code) || code != 0x80 || !r.seek(3) || !r.u8(length))
        return;
    target->TargetSerialOffset = 4;
    // Never more than the answer holds after its 4-byte head.
    const size_t n = std::min<size_t>({length, SERIAL_MAX, page.size() - 4});
    r.copy(target->SerialNumber, n);
    target->SerialSize = static_cast<uint32_t>(n);
}

// The identifier length sits in the byte just before TargetWWULNOffset, and the identifier starts
// at that offset. With the offset of 8 set by UpdateTargetWithOEMParameters, byte 7 holds the
// length and at most 32 bytes are copied from byte 8. An offset of 0, or a page other than 0x83,
// leaves the LUN untouched.
void CoreTakeIdentifierPage(const SDMTarget *target, SDMLun *lun, std::span<const uint8_t> page) {
    dv_byte_reader r(page);
    uint8_t code = 0, length = 0;
    const uint32_t at = target->TargetWWULNOffset;
    if (at == 0 || !r.seek(1) || !r.u8(code) || code != 0x83 || !r.seek(at - 1) || !r.u8(length))
        return;
    const size_t n = std::min<size_t>({length, WWULN_MAX, page.size() - at});
    r.copy(lun->WWULN, n);
    lun->LunWWULNSize = static_cast<uint8_t>(std::min<uint32_t>(length, WWULN_MAX));
}

// The answer starts with a big-endian list length in bytes, and eight-byte entries begin at byte
// 8. The count is the smallest of length/8, limit, room and what the span holds: length 24 in a
// 2056-byte answer gives 3. Each LUN is the first two entry bytes with bit 0x40 of the first byte
// cleared, so 0x40 0x05 gives 5 and 0x01 0x00 gives 256.
size_t CoreReportLunsEntries(std::span<const uint8_t> answer, uint32_t limit, uint16_t *luns, size_t room) {
    dv_byte_reader r(answer);
    uint32_t length = 0;
    if (!r.be32(length) || !r.seek(8))
        return 0;
    const size_t count = std::min<size_t>({length / 8, limit, room, (answer.size() - 8) / 8});
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
        uint8_t b0 = 0, b1 = 0;
        if (!r.seek(8 + 8 * i) || !r.u8(b0) || !r.u8(b1))
            break;
        luns[n++] = static_cast<uint16_t>(((b0 & ~0x40u) << 8) | b1);
    }
    return n;
}

// Only the low byte of the argument picks the name, so 0x0D gives "Enclosure" and 0x100 reads as
// 0, "Direct Access". Values past the 18-entry table, such as 0x1F, and the gaps at 10, 11 and 16
// give "**Unknown**".
const char *GetSCSIPeripheralType(uint32_t inquiryByte) {
    static const char *const names[] = {"Direct Access",  "Sequential Access", "Printer",
                                        "Processor",      "Write-Once",        "CDROM",
                                        "Scanner",        "Optical Memory",    "Medium Changer",
                                        "Communications", nullptr,             nullptr,
                                        "Array Controller", "Enclosure",       "S. Direct Access",
                                        "Optical Card",   nullptr,             "Object Based"};
    const uint8_t b = static_cast<uint8_t>(inquiryByte);
    if (b < std::size(names) && names[b])
        return names[b];
    return "**Unknown**";
}

// ---------------------------------------------------------------------------
// Target binding and search

uint32_t isBindByPortName(SDMDevice *pDevice, uint32_t *pBindbyWWPN) {
    // Reports the current value of the binding feature through pBindbyWWPN. It is left as passed
    // when the list has no such entry or the query fails.
    if (!pDevice || !pBindbyWWPN)
        return SDERR_INVALID_PARAMETER;
    record_ptr<FEATURE_GET_LIST> list(zeroed_record<FEATURE_GET_LIST>());
    if (!list)
        return SDERR_OUT_OF_MEMORY;
    list->NoOfEntries = 1;
    // Tracks how many entries the buffer really holds, so the scan below never reads past it,
    // whatever count the driver writes back.
    uint32_t room = 1;
    uint32_t st = core_mgmt->SDGetHbaSupportedFeatureList(pDevice->DeviceHandle, list.get());
    // The first request has room for one entry. When the driver answers too small with a larger
    // count, the buffer is reallocated for exactly that many and asked again, and the reset frees
    // the first buffer.
    if (st == SDERR_BUFFER_TOO_SMALL && list->NoOfEntries > 1) {
        room = list->NoOfEntries;
        const size_t bytes = offsetof(FEATURE_GET_LIST, Entry) + size_t{room} * sizeof(FEATURE_GET_ENTRY);
        list.reset(static_cast<FEATURE_GET_LIST *>(core_db->alloc(bytes)));
        if (!list)
            return SDERR_OUT_OF_MEMORY;
        list->NoOfEntries = room;
        st = core_mgmt->SDGetHbaSupportedFeatureList(pDevice->DeviceHandle, list.get());
    }
    if (st == 0) {
        const uint32_t n = std::min(list->NoOfEntries, room);
        for (uint32_t i = 0; i < n; i++)
            if (list->Entry[i].Feature == FEATURE_BINDING) {
                *pBindbyWWPN = list->Entry[i].Current;
                break;
            }
    }
    // The status of the last query. A failed second allocation returns out of memory before any
    // scan.
    return st;
}

namespace {

// Whether targets are bound by port name; a failed query, or no binding
// feature at all, counts as by port name.
bool binds_by_port_name(SDMDevice *d) {
    // Starts at 1, so a query that succeeds without a binding entry keeps port-name binding.
    uint32_t by_name = 1;
    return isBindByPortName(d, &by_name) != 0 || by_name != 0;
}

} // namespace

// Binding is queried from the adapter on every call, so each lookup costs a driver request. With
// port-name binding both names must be given and must match. Otherwise only the three-byte port ID
// is compared. A null device gives null.
SDMTarget *FindTargetByWWNNAndWWPNOrPortIdInTargetList(SDMDevice *pFromDevice, const uint8_t *searchWWNodeName,
                                                       const uint8_t *searchWWPortName, const uint8_t *searchPortId) {
    if (!pFromDevice)
        return nullptr;
    const bool by_name = binds_by_port_name(pFromDevice);
    for (SDMTarget *t = pFromDevice->TargetList.firstTarget; t; t = t->next) {
        if (by_name) {
            if (searchWWNodeName && searchWWPortName && same_names(t, searchWWNodeName, searchWWPortName))
                return t;
        } else if (searchPortId && std::memcmp(t->DiscTargetProperty.PortID, searchPortId, 3) == 0) {
            return t;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Readiness

int32_t CheckTargetReady(SDMDevice *queryDevice, SDMTarget *queryTarget) {
    // Sends TEST UNIT READY (an all-zero six-byte CDB) starting at LUN 0, and moves up a LUN only
    // when that LUN's last verdict is next_lun. The first ready gives 0 and the first fail gives
    // -1. A LUN that ends its 10 tries waiting also fails the target, as does going past LUN 4095.
    if (!queryDevice || !queryTarget)
        return -1;
    for (uint32_t lun = 0; lun < TARGET_TUR_LUNS; lun++) {
        DESTINATIONADDRESS a = address_of(queryTarget, static_cast<uint16_t>(lun));
        sdm_tur v = sdm_tur::fail;
        for (uint32_t attempt = 0; attempt < TUR_ATTEMPTS; attempt++) {
            uint8_t cdb[6] = {};
            uint8_t sense[SDM_SENSE_SIZE] = {};
            uint32_t st = SDSendScsiPassThruFC(queryDevice->DeviceHandle, &a, cdb, sizeof cdb, nullptr, 0, nullptr,
                                               0, sense, sizeof sense);
            v = CoreClassifyTargetTur(st, sense);
            if (v == sdm_tur::ready)
                return 0;
            if (v == sdm_tur::fail)
                return -1;
            if (v == sdm_tur::wait_retry)
                core_db->sleep(1);
        }
        if (v != sdm_tur::next_lun)
            return -1;
    }
    return -1;
}

// The passive flag is cleared before the null checks, so the caller always reads a defined value.
// Ready or passive gives 0. Busy retries after a second, unit attention retries at once, and using
// up all 10 tries gives -1.
int32_t CheckLunReady(SDMDevice *queryDevice, SDMTarget *queryTarget, uint16_t lunid, int32_t *lunonpassivepath) {
    if (lunonpassivepath)
        *lunonpassivepath = 0;
    if (!queryDevice || !queryTarget)
        return -1;
    DESTINATIONADDRESS a = address_of(queryTarget, lunid);
    for (uint32_t attempt = 0; attempt < TUR_ATTEMPTS; attempt++) {
        uint8_t cdb[6] = {};
        uint8_t sense[SDM_SENSE_SIZE] = {};
        uint32_t st = SDSendScsiPassThruFC(queryDevice->DeviceHandle, &a, cdb, sizeof cdb, nullptr, 0, nullptr, 0,
                                           sense, sizeof sense);
        switch (CoreClassifyLunTur(st, sense)) {
        case sdm_tur::ready: return 0;
        case sdm_tur::passive:
            if (lunonpassivepath)
                *lunonpassivepath = 1;
            return 0;
        case sdm_tur::wait_retry: core_db->sleep(1); break;
        case sdm_tur::retry:
        case sdm_tur::next_lun: break;
        case sdm_tur::fail: return -1;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// LUNs

void UpdateTargetWithOEMParameters(SDMTarget *queryTarget) {
    // Resets the identifier offset to 8 on every call, then grants the WWULN ability to every
    // target except one vendor and product pair, matched on the first 4 and 5 bytes of those
    // fields.
    if (!queryTarget)
        return;
    queryTarget->TargetWWULNOffset = 8;
    if (std::memcmp(queryTarget->TargetVendorID, "DELL", 4) == 0 &&
        std::memcmp(queryTarget->TargetProductID, "PV660", 5) == 0)
        queryTarget->TargetAbilityFlags &= ~SDM_TARGET_ABILITY_WWULN;
    else
        queryTarget->TargetAbilityFlags |= SDM_TARGET_ABILITY_WWULN;
}

int32_t RetrieveWWULunNumberForLun(SDMDevice *queryDevice, SDMTarget *queryTarget, SDMLun *queryLun) {
    // Returns 0 in every case. Results land only in the LUN and, for one sense answer, in the
    // target's ability flags.
    if (!queryDevice || !queryTarget || !queryLun || !(queryTarget->TargetAbilityFlags & SDM_TARGET_ABILITY_WWULN))
        return 0;
    DESTINATIONADDRESS a = address_of(queryTarget, queryLun->LunID);
    // INQUIRY with the vital product data bit set, asking page 0x83 with a 64-byte allocation
    // length.
    uint8_t cdb[6] = {0x12, 0x01, 0x83, 0x00, PAGE_SIZE, 0x00};
    uint8_t page[PAGE_SIZE] = {};
    uint8_t sense[SDM_SENSE_SIZE] = {};
    uint32_t st = SDSendScsiPassThruFC(queryDevice->DeviceHandle, &a, cdb, sizeof cdb, nullptr, 0, page, sizeof page,
                                       sense, sizeof sense);
    if (st == SDERR_SUCCESS) {
        CoreTakeIdentifierPage(queryTarget, queryLun, {page, sizeof page});
    } else if (st == SDERR_SCSI_CHECK_CONDITION) {
        const sense_fields f = fields_of({sense, sizeof sense});
        // Sense key 5 with ASC 0x24 and ASCQ 0 clears the ability, so later LUNs of this target
        // skip the request.
        if (f.key == 5 && f.asc == 0x24 && f.ascq == 0)
            queryTarget->TargetAbilityFlags &= ~SDM_TARGET_ABILITY_WWULN;
    }
    return 0;
}

int32_t RetrieveSerialNumberForTarget(SDMDevice *queryDevice, SDMTarget *queryTarget, SDMLun *queryLun) {
    if (!queryDevice || !queryTarget || !queryLun)
        return 0;
    // Set even when the page read fails below.
    queryTarget->TargetSerialOffset = 4;
    DESTINATIONADDRESS a = address_of(queryTarget, queryLun->LunID);
    uint8_t cdb[6] = {0x12, 0x01, 0x80, 0x00, PAGE_SIZE, 0x00};
    uint8_t page[PAGE_SIZE] = {};
    uint8_t sense[SDM_SENSE_SIZE] = {};
    if (SDSendScsiPassThruFC(queryDevice->DeviceHandle, &a, cdb, sizeof cdb, nullptr, 0, page, sizeof page, sense,
                             sizeof sense) == SDERR_SUCCESS)
        CoreTakeSerialPage(queryTarget, {page, sizeof page});
    // For an NVMe target, the 20-byte identity serial replaces any page answer, so NvmeTargetInfo
    // must be read first. TargetType is then forced from the flag, overriding earlier typing.
    if (queryTarget->TargetFlags & SDM_TARGET_NVME) {
        std::memcpy(queryTarget->SerialNumber, queryTarget->NvmeTargetInfo.Serial, NVME_SERIAL);
        queryTarget->SerialSize = NVME_SERIAL;
        queryTarget->DiscTargetProperty.TargetType = 2;
    } else {
        queryTarget->DiscTargetProperty.TargetType = 1;
    }
    return 0;
}

int32_t GetSingleTargetsOSMapping(SDMDevice *pDevice, SDMTarget *pTarget, uint16_t LunId, uint8_t *OSDeviceName) {
    if (!pDevice || !pTarget || !OSDeviceName)
        return -1;
    // The driver status is returned only when the name has at least 8 characters. A shorter name,
    // including an empty one, gives -1 whatever the status, and RetrieveLunsForTarget then clears
    // the buffer. OSDeviceName must hold the 256 bytes the length check may read.
    uint32_t st = dva_get_os_device_name_by_handle(pDevice->DeviceHandle, pTarget->DiscTargetProperty.TargetID, LunId,
                                                   reinterpret_cast<SD_PINT8>(OSDeviceName));
    if (strnlen(reinterpret_cast<const char *>(OSDeviceName), 256) < 8)
        return -1;
    return static_cast<int32_t>(st);
}

// Rebuilds a target's LUN list from scratch. The old LUNs are freed first, so a failure part way
// leaves only the LUNs added so far.
int32_t RetrieveLunsForTarget(SDMDevice *queryDevice, SDMTarget *queryTarget) {
    if (!queryDevice || !queryTarget)
        return -1;
    SDMDevice *d = queryDevice;
    SDMTarget *t = queryTarget;
    RemoveAllLunsFromLunList(t);
    t->lunNumberForInquiry = 0;
    uint32_t bytes = 0;
    const uint32_t limit = lun_limit(d, &bytes);
    std::vector<uint8_t> answer(bytes);
    uint32_t st = report_luns(d, t, answer);
    // Any other status returns -1 with the LUN list already emptied.
    if (st != SDERR_SUCCESS && st != SDERR_NOT_FROM_DEVICE) {
        core_db->log(CORE_LOG_NOTICE, "RetrieveLunsForTarget: REPORT LUNS failed (0x%x) (%s)", st, text_of(st));
        return -1;
    }
    uint8_t inq[INQUIRY_SIZE] = {};
    // Re-reads LUN 0's peripheral type. PortType is then derived from the discovered TargetType: 1
    // only for type 2, otherwise 0.
    if (send_inquiry(d, t, 0, inq) == SDERR_SUCCESS)
        t->TargetType = peripheral_type(inq[0]);
    t->DiscTargetProperty.PortType = t->DiscTargetProperty.TargetType == 2 ? 1 : 0;

    std::vector<uint16_t> luns(limit);
    const size_t n = CoreReportLunsEntries(answer, limit, luns.data(), luns.size());
    bool first = true;
    for (size_t i = 0; i < n; i++) {
        const uint16_t id = luns[i];
        int32_t passive = 0;
        // Only LUNs that pass TEST UNIT READY are kept. The passive flag found here is stored on
        // the LUN.
        if (CheckLunReady(d, t, id, &passive) != 0)
            continue;
        std::memset(inq, 0, sizeof inq);
        if (send_inquiry(d, t, id, inq) != SDERR_SUCCESS)
            continue;
        // Set for every LUN that answers INQUIRY, even one skipped just below, so it ends as the
        // last such LUN.
        t->lunNumberForInquiry = id;
        // A first INQUIRY byte of 0x40 or more means no device is on this LUN, so it is skipped.
        if (inq[0] >= 0x40)
            continue;
        t->TargetType = peripheral_type(inq[0]);
        SDMLun *l = CreateNewLun();
        // An allocation failure returns -1 at once; LUNs already added stay in the list.
        if (!l)
            return -1;
        l->LunID = id;
        set_unknowns(l);
        // Only type-0 LUNs get a capacity read. A check condition, reservation conflict, overrun
        // or underrun keeps the LUN with its size unknown. Any other failure frees the LUN.
        if (inq[0] == 0) {
            st = read_capacity(d, t, l);
            if (st == SDERR_SUCCESS) {
                core_db->log(CORE_LOG_DEBUG, "LUN %u: %u MB", id,
                             CoreCalcLunSize(l->LunMaxLogicalBlockAddress, l->LunBytesPerBlock));
            } else if (st != SDERR_SCSI_CHECK_CONDITION && st != SDERR_SCSI_RESERVATION_CONFLICT &&
                       st != SDERR_DATA_OVERRUN && st != SDERR_DATA_UNDERRUN) {
                DeleteLun(l);
                continue;
            }
        }
        take_inquiry(inq, l->LunInquiryHeader, l->LunVendorID, l->LunProductID, l->LunRevision);
        l->LunOnPassivePath = passive;
        RetrieveWWULunNumberForLun(d, t, l);
        // Only the first LUN to get this far reads the serial page, so the target serial comes
        // from that LUN.
        if (first)
            RetrieveSerialNumberForTarget(d, t, l);
        first = false;
        if (GetSingleTargetsOSMapping(d, t, id, l->LunOSSDeviceName) != 0)
            std::memset(l->LunOSSDeviceName, 0, sizeof l->LunOSSDeviceName);
        if (is_nvme(t))
            take_nvme_lun(t, l);
        // A LUN the list refuses is freed here.
        if (AddLunToLunList(t, l) != 0)
            DeleteLun(l);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The discovery steps

int32_t RetrieveTargetSummaryForDevice(SDMDevice *queryDevice) {
    // Empties the target list, then builds one target per discovered-target index on port 0.
    if (!queryDevice)
        return -1;
    SDMDevice *d = queryDevice;
    RemoveAllTargetsFromTargetList(d);
    for (uint32_t i = 0; i < d->DevicePortProperty.DiscTargetCount; i++) {
        SDMTarget *t = CreateNewTarget();
        if (!t)
            return -1;
        uint32_t st = SDGetDiscTargetProperty(d->DeviceHandle, 0, i, 0, &t->DiscTargetProperty);
        // A target whose node name has bytes 0 and 4 zero is no target.
        if (st != 0 || (t->DiscTargetProperty.NodeWWN[0] == 0 && t->DiscTargetProperty.NodeWWN[4] == 0)) {
            DeleteTarget(t);
            continue;
        }
        // Every discovered target starts as not ready and configured. Only a TEST UNIT READY
        // success marks it ready and probes INQUIRY and LUNs. The probe result is not checked, so
        // a target whose LUN read failed is still added.
        t->TargetFlags &= ~SDM_TARGET_READY;
        t->TargetAbilityFlags |= SDM_TARGET_ABILITY_DISCOVERED;
        t->TargetAgentFlags = SDM_AGENT_CONFIGURED;
        preset_strings(t);
        if (CheckTargetReady(d, t) == 0) {
            probe_ready_target(d, t, true);
            read_beacon_state(d, t);
        }
        add_or_drop(d, t);
    }
    return 0;
}

// Walks the port database in modes 7, 8 and 16, in that order. Known targets get their loop ID and
// type refreshed, and in mode 7 also their loop, base LUN, control byte and target ID. Unknown
// entries become new targets, probed only in mode 7.
int32_t RetrievePortSummaryForDevice(SDMDevice *queryDevice) {
    if (!queryDevice)
        return -1;
    SDMDevice *d = queryDevice;
    int32_t result = 0;
    const bool by_name = binds_by_port_name(d);
    for (uint16_t mode : {uint16_t{7}, uint16_t{8}, uint16_t{16}}) {
        DEVICEINFO one{};
        uint32_t st = SDGetPortDatabase(d->DeviceHandle, mode, &one, sizeof one);
        // A first call with a one-entry buffer learns TotalDevices, so too small is expected here.
        // Any other failure ends the whole walk with -1.
        if (st != 0 && st != SDERR_BUFFER_TOO_SMALL)
            return -1;
        const uint32_t total = one.TotalDevices;
        if (total == 0)
            continue;
        // DEVICEINFO already holds one entry, so total-1 more are added: for 5 devices, the header
        // plus 4 extra entries.
        const size_t bytes = sizeof(DEVICEINFO) + size_t{total - 1} * sizeof(DEVICEINFOENTRY);
        record_ptr<DEVICEINFO> db(static_cast<DEVICEINFO *>(core_db->alloc(bytes)));
        if (!db)
            return -1;
        st = SDGetPortDatabase(d->DeviceHandle, mode, db.get(), static_cast<uint32_t>(bytes));
        if (st != 0)
            return -1;
        // Never past the room that was asked for, whatever the count says.
        const uint32_t n = std::min(db->ReturnListEntryCount, total);
        for (uint32_t i = 0; i < n; i++) {
            const DEVICEINFOENTRY &e = db->EntryList[i];
            static const uint8_t no_id[3] = {};
            // With port-ID binding, an entry whose port ID is all zero is skipped, since lookups
            // in that mode match by port ID only.
            if (!by_name && std::memcmp(e.PortID, no_id, 3) == 0)
                continue;
            const bool nvme = e.DeviceFlags & SDM_TARGET_NVME;
            SDMTarget *t = FindTargetByWWNNAndWWPNOrPortIdInTargetList(d, e.NodeWWN, e.PortWWN, e.PortID);
            if (t) {
                t->DiscTargetProperty.LoopID = e.LoopID;
                if (mode == 7) {
                    t->TargetLoopID = e.LoopID;
                    t->TargetBaseLunNumber = e.BaseLunNumber;
                    t->TargetMultipathControl = e.ControlFlags;
                    t->DiscTargetProperty.TargetID = e.TargetAddress.TargetID;
                }
                mark_type(d, t, nvme);
                continue;
            }
            t = CreateNewTarget();
            if (!t)
                return -1;
            DISCTARGETPROPERTY &p = t->DiscTargetProperty;
            std::memcpy(p.NodeWWN, e.NodeWWN, 8);
            std::memcpy(p.PortWWN, e.PortWWN, 8);
            std::memcpy(p.PortID, e.PortID, 3);
            p.LoopID = e.LoopID;
            p.BusNumber = e.TargetAddress.BusNumber;
            p.TargetID = e.TargetAddress.TargetID;
            t->TargetLoopID = e.LoopID;
            t->TargetBaseLunNumber = e.BaseLunNumber;
            mark_type(d, t, nvme);
            t->TargetAbilityFlags |= SDM_TARGET_ABILITY_PORT_DB;
            preset_strings(t);
            read_beacon_state(d, t);
            // Entries first seen in modes 8 or 16 are not probed. They are marked unprobed,
            // unconfigured and ready, and keep only the NVMe flag. Bus and target ID become
            // 0xFFFF, and in mode 8 the loop ID too.
            if (mode != 7) {
                t->TargetAgentFlags = SDM_AGENT_UNPROBED;
                t->TargetMultipathControl = SDM_MP_NOT_CONFIGURED;
                t->TargetNewMultipathControl = SDM_MP_NOT_CONFIGURED;
                t->TargetFlags = SDM_TARGET_READY | (t->TargetFlags & SDM_TARGET_NVME);
                p.BusNumber = 0xFFFF;
                p.TargetID = 0xFFFF;
                if (mode == 8)
                    p.LoopID = 0xFFFF;
            } else {
                // Mode-7 entries are configured and probed. A stored link speed for this adapter
                // and target port is applied before the probe when it is nonzero.
                t->TargetAgentFlags = SDM_AGENT_CONFIGURED;
                t->TargetMultipathControl = e.ControlFlags;
                if (CheckTargetReady(d, t) == 0) {
                    char key[CORE_PREF_KEY_SIZE] = {};
                    int speed = 0;
                    if (CoreBuildTolmexKey(key, d->DevicePortProperty.WWN, p.PortWWN) == 0 &&
                        CoreGetTolmexValue(key, &speed) == 0 && speed != 0) {
                        DESTINATIONADDRESS a = address_of(t, 0);
                        SDSetTargetTolmexLinkSpeed(d->DeviceHandle, 0, 1, &a, static_cast<uint32_t>(speed));
                    }
                    // Each probe overwrites result, so the function returns the LUN result of the
                    // last new, ready mode-7 target, or 0 when there was none.
                    result = probe_ready_target(d, t, false);
                }
            }
            add_or_drop(d, t);
        }
    }
    return result;
}

// Adds the targets of the persistent configuration (a mode-1 read) that discovery has not already
// listed, as configured but not ready. A failed read returns 0, so an absent store is no error.
int32_t RetrieveTargetPersistForDevice(SDMDevice *queryDevice) {
    if (!queryDevice)
        return -1;
    SDMDevice *d = queryDevice;
    record_ptr<FOPORTSUMMARYLISTBUFFER> list(zeroed_record<FOPORTSUMMARYLISTBUFFER>());
    if (!list)
        return -1;
    FOHBADATA hba = hba_of(d);
    if (core_mgmt->ISDFoGetTargetData(d->DeviceHandle, d->DeviceNumber, &hba, list.get(), 1) != 0)
        return 0;
    for (uint32_t i = 0; i < entries_of(list->EntryCount); i++) {
        const FOPORTSUMMARYENTRY &e = list->Entry[i];
        // Entries with an unset name, or whose target is already listed, are skipped.
        if (!names_set(e.NodeName) || !names_set(e.PortName) ||
            FindTargetByWWNNAndWWPNOrPortIdInTargetList(d, e.NodeName, e.PortName, e.PortId))
            continue;
        SDMTarget *t = CreateNewTarget();
        if (!t)
            return -1;
        std::memcpy(t->DiscTargetProperty.NodeWWN, e.NodeName, 8);
        std::memcpy(t->DiscTargetProperty.PortWWN, e.PortName, 8);
        std::memcpy(t->DiscTargetProperty.PortID, e.PortId, 3);
        t->DiscTargetProperty.TargetID = e.TargetId;
        t->TargetMultipathControl = e.MultipathControl;
        t->TargetFlags &= ~SDM_TARGET_READY;
        t->TargetAbilityFlags |= SDM_TARGET_ABILITY_DISCOVERED;
        preset_strings(t);
        t->TargetAgentFlags = SDM_AGENT_CONFIGURED;
        read_beacon_state(d, t);
        add_or_drop(d, t);
    }
    return 0;
}

// Spreads one stored data byte per LUN onto the LUNs of each matching target, and marks that
// target as having LUN data. An entry with no matching target makes the result -1, but the
// remaining entries are still applied.
int32_t CoreTakeLunData(SDMDevice *d, const FOLUNDATALIST &list) {
    int32_t result = 0;
    for (uint32_t i = 0; i < entries_of(list.EntryCount); i++) {
        const FOEXTERNALLUNDATAENTRY &e = list.DataEntry[i];
        if (!names_set(e.PortName))
            continue;
        SDMTarget *t = FindTargetByWWNNAndWWPNInTargetList(d, e.NodeName, e.PortName);
        if (!t) {
            core_db->log(CORE_LOG_NOTICE, "RetrieveLunDataForTargets: no target for LUN data entry %u", i);
            result = -1;
            continue;
        }
        for (SDMLun *l = t->LunList.firstLun; l; l = l->next) {
            if (l->LunID < SDM_FO_LUNS) // the entry has no byte for a higher LUN number
                l->LunData = e.Data[l->LunID];
            // NVMe LUNs get their flag and revision refreshed here too.
            if (is_nvme(t))
                take_nvme_lun(t, l);
        }
        t->TargetAgentFlags |= SDM_AGENT_LUN_DATA;
    }
    return result;
}

// Reads the current (mode 0) LUN configuration. A failed read is logged and gives -1, unlike
// UpdateDeviceConfiguration, which treats a missing store as empty.
int32_t RetrieveLunDataForTargets(SDMDevice *queryDevice) {
    if (!queryDevice)
        return -1;
    SDMDevice *d = queryDevice;
    record_ptr<FOLUNDATALIST> list(zeroed_record<FOLUNDATALIST>());
    if (!list)
        return -1;
    FOHBADATA hba = hba_of(d);
    uint32_t st = core_mgmt->ISDFoGetLunData(d->DeviceHandle, d->DeviceNumber, &hba, list.get(), 0);
    if (st != 0) {
        core_db->log(CORE_LOG_NOTICE, "ISDFoGetLunData failed (0x%x) (%s)", st, text_of(st));
        return -1;
    }
    return CoreTakeLunData(d, *list);
}

// For each stored entry, takes the multipath control byte and resets the pending new byte to 0. It
// then refreshes four address fields from the discovered-target record at the entry's stored
// target ID. An unmatched entry makes the result -1.
int32_t RetrieveTargetDataForTargets(SDMDevice *queryDevice) {
    if (!queryDevice)
        return -1;
    SDMDevice *d = queryDevice;
    record_ptr<FOPORTSUMMARYLISTBUFFER> list(zeroed_record<FOPORTSUMMARYLISTBUFFER>());
    if (!list)
        return -1;
    FOHBADATA hba = hba_of(d);
    uint32_t st = core_mgmt->ISDFoGetTargetData(d->DeviceHandle, d->DeviceNumber, &hba, list.get(), 0);
    if (st != 0) {
        core_db->log(CORE_LOG_NOTICE, "ISDFoGetTargetData failed (0x%x) (%s)", st, text_of(st));
        return -1;
    }
    int32_t result = 0;
    for (uint32_t i = 0; i < entries_of(list->EntryCount); i++) {
        const FOPORTSUMMARYENTRY &e = list->Entry[i];
        SDMTarget *t = FindTargetByWWNNAndWWPNOrPortIdInTargetList(d, e.NodeName, e.PortName, e.PortId);
        if (!t) {
            result = -1;
            continue;
        }
        t->TargetMultipathControl = e.MultipathControl;
        t->TargetNewMultipathControl = 0;
        // The read goes into a copy, and only bus, loop, port type and port state are taken from
        // it. The target's names and IDs stay as they are, and on failure all four fields keep
        // their values.
        DISCTARGETPROPERTY copy = t->DiscTargetProperty;
        if (SDGetDiscTargetProperty(d->DeviceHandle, 0, e.TargetId, 0, &copy) == 0) {
            t->DiscTargetProperty.BusNumber = copy.BusNumber;
            t->DiscTargetProperty.LoopID = copy.LoopID;
            t->DiscTargetProperty.PortType = copy.PortType;
            t->DiscTargetProperty.PortState = copy.PortState;
        }
    }
    return result;
}

// Marks a LUN current when the driver reports no current path for it (index 255), or when the
// current path is this adapter instance reaching this target port. This loop only sets the mark,
// never clears it.
void CoreTakeCurrentPaths(SDMTarget *t, const FOPATHSINFO &paths) {
    for (SDMLun *l = t->LunList.firstLun; l; l = l->next) {
        if (l->LunID >= SDM_FO_LUNS) // no index for a higher LUN number
            continue;
        const uint8_t idx = paths.CurrentPathIndex[l->LunID];
        if (idx == NO_CURRENT_PATH ||
            (paths.PathEntry[idx].HbaInstance == paths.HbaInstance &&
             std::memcmp(paths.PathEntry[idx].PortName, t->DiscTargetProperty.PortWWN, 8) == 0))
            l->LunIsCurrentPath = 1;
    }
}

// Asks for paths only for configured, ready targets; the others keep their LUN marks untouched. A
// failed query is logged and makes the result -1, and the walk goes on.
int32_t RetrievePathInfoForTargets(SDMDevice *queryDevice) {
    if (!queryDevice)
        return -1;
    SDMDevice *d = queryDevice;
    record_ptr<FOPATHSINFO> paths(zeroed_record<FOPATHSINFO>());
    if (!paths)
        return -1;
    int32_t result = 0;
    for (SDMTarget *t = d->TargetList.firstTarget; t; t = t->next) {
        if (!(t->TargetAgentFlags & SDM_AGENT_CONFIGURED) || !(t->TargetFlags & SDM_TARGET_READY))
            continue;
        FOGETPATHS q{};
        q.HbaInstance = static_cast<uint8_t>(d->DeviceNumber);
        const bool by_port = t->TargetMultipathControl & SDM_MP_BY_PORT_NAME;
        // The by-port bit of the control byte picks whether the target is named by port or node
        // WWN. Either name is written through the same eight-byte address field.
        q.HbaAddr.AddressType = by_port ? SD_ADDRESS_PORT_WWN : SD_ADDRESS_NODE_WWN;
        std::memcpy(q.HbaAddr.AddressUsing.PortWWN,
                    by_port ? t->DiscTargetProperty.PortWWN : t->DiscTargetProperty.NodeWWN, 8);
        // Cleared for each target, so a short answer never carries the previous target's indexes.
        std::memset(paths.get(), 0, sizeof(FOPATHSINFO));
        uint32_t st = core_mgmt->ISDFoGetPaths(d->DeviceHandle, &q, paths.get(), 0);
        if (st != 0) {
            const uint8_t *w = t->DiscTargetProperty.PortWWN;
            core_db->log(CORE_LOG_NOTICE,
                         "ISDFoGetPaths: Unable to query target (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x) for path "
                         "information (0x%x) (%s)",
                         w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], st, text_of(st));
            result = -1;
            continue;
        }
        CoreTakeCurrentPaths(t, *paths);
    }
    return result;
}

// ---------------------------------------------------------------------------
// The configuration save

int32_t SaveDeviceConfiguration(SDMDevice *pDeviceToUpdate) { return SaveLinuxDeviceConfiguration(pDeviceToUpdate); }

// Rebuilds both stored lists from the current store and the in-memory targets, then writes them
// with mode 1. Stored entries are kept only while their target is listed, bound and not
// unconfigured; targets missing from a list are appended. Entries whose target is not in memory
// are dropped.
int32_t SaveLinuxDeviceConfiguration(SDMDevice *pDeviceToUpdate) {
    SDMDevice *d = pDeviceToUpdate;
    // The lists have room for 256 targets: more cannot be saved.
    if (!d || d->TargetList.count > MAX_SUMMARY_ENTRIES)
        return -1;
    record_ptr<FOLUNDATALIST> cur(zeroed_record<FOLUNDATALIST>());
    record_ptr<FOLUNDATALIST> luns(zeroed_record<FOLUNDATALIST>());
    record_ptr<FOPORTSUMMARYLISTBUFFER> tcur(zeroed_record<FOPORTSUMMARYLISTBUFFER>());
    record_ptr<FOPORTSUMMARYLISTBUFFER> targets(zeroed_record<FOPORTSUMMARYLISTBUFFER>());
    if (!cur || !luns || !tcur || !targets)
        return -1;
    FOHBADATA hba = hba_of(d);
    const int h = d->DeviceHandle;
    const uint32_t inst = d->DeviceNumber;
    // Both configurations are read before either is written, so a failed read
    // leaves the store as it was.
    if (core_mgmt->ISDFoGetLunData(h, inst, &hba, cur.get(), 0) != 0)
        return -1;
    if (core_mgmt->ISDFoGetTargetData(h, inst, &hba, tcur.get(), 0) != 0)
        return -1;

    uint32_t k = 0;
    // The version of the read LUN list is carried into the written one, as Reserved0 is for the
    // target list below.
    luns->Version = cur->Version;
    for (uint32_t i = 0; i < entries_of(cur->EntryCount); i++) {
        const FOEXTERNALLUNDATAENTRY &e = cur->DataEntry[i];
        SDMTarget *t = FindTargetByWWNNAndWWPNInTargetList(d, e.NodeName, e.PortName);
        if (!t || !bound(t) || unconfigured_for_luns(t))
            continue;
        // k stays within 256 here, since the source list holds at most 256 entries.
        FOEXTERNALLUNDATAENTRY &o = luns->DataEntry[k++];
        o = e;
        if (t->TargetAgentFlags & SDM_AGENT_SAVE_LUNS)
            put_new_lun_bytes(t, o.Data, false);
    }
    for (SDMTarget *t = d->TargetList.firstTarget; t; t = t->next) {
        if (!bound(t) || unconfigured_for_luns(t))
            continue;
        bool listed = false;
        for (uint32_t i = 0; i < k && !listed; i++)
            listed = std::memcmp(luns->DataEntry[i].NodeName, t->DiscTargetProperty.NodeWWN, 8) == 0 &&
                     std::memcmp(luns->DataEntry[i].PortName, t->DiscTargetProperty.PortWWN, 8) == 0;
        if (listed)
            continue;
        // A full list fails the whole save before anything is written.
        if (k >= MAX_SUMMARY_ENTRIES)
            return -1;
        FOEXTERNALLUNDATAENTRY &o = luns->DataEntry[k++];
        std::memcpy(o.NodeName, t->DiscTargetProperty.NodeWWN, 8);
        std::memcpy(o.PortName, t->DiscTargetProperty.PortWWN, 8);
        o.Dev_No = 0;
        o.TargetId = static_cast<uint8_t>(t->DiscTargetProperty.TargetID);
        // A target new to the store starts with every LUN byte at 0x80, then takes its own LUNs'
        // new bytes when SAVE_LUNS is set. With LUNs 0 and 3 set to 1, bytes 0 and 3 become 1 and
        // the rest stay 0x80.
        std::memset(o.Data, ALL_LUNS_ENABLED, sizeof o.Data);
        if (t->TargetAgentFlags & SDM_AGENT_SAVE_LUNS)
            put_new_lun_bytes(t, o.Data, false);
    }
    luns->EntryCount = static_cast<uint16_t>(k);

    uint32_t m = 0;
    targets->Reserved0 = tcur->Reserved0;
    for (uint32_t i = 0; i < entries_of(tcur->EntryCount); i++) {
        const FOPORTSUMMARYENTRY &e = tcur->Entry[i];
        SDMTarget *t = FindTargetByWWNNAndWWPNOrPortIdInTargetList(d, e.NodeName, e.PortName, e.PortId);
        if (!t || !bound(t) || unconfigured_for_targets(t))
            continue;
        FOPORTSUMMARYENTRY &o = targets->Entry[m++];
        o = e;
        // Only the multipath control and target ID are replaced by the in-memory values; the rest
        // of the stored entry stays.
        o.MultipathControl = t->TargetNewMultipathControl;
        o.TargetId = static_cast<uint8_t>(t->DiscTargetProperty.TargetID);
    }
    for (SDMTarget *t = d->TargetList.firstTarget; t; t = t->next) {
        if (!bound(t) || unconfigured_for_targets(t))
            continue;
        bool listed = false;
        for (uint32_t i = 0; i < m && !listed; i++)
            listed = std::memcmp(targets->Entry[i].NodeName, t->DiscTargetProperty.NodeWWN, 8) == 0 &&
                     std::memcmp(targets->Entry[i].PortName, t->DiscTargetProperty.PortWWN, 8) == 0;
        if (listed)
            continue;
        if (m >= MAX_SUMMARY_ENTRIES)
            return -1;
        FOPORTSUMMARYENTRY &o = targets->Entry[m++];
        // New target entries get loop ID 0xFFFF and the low byte of the bus number as path ID.
        o.LoopId = 0xFFFF;
        o.PathId = static_cast<uint8_t>(t->DiscTargetProperty.BusNumber & 0xFF);
        o.TargetId = static_cast<uint8_t>(t->DiscTargetProperty.TargetID);
        o.DeviceFlags = t->TargetFlags;
        o.BaseLunNumber = t->TargetBaseLunNumber;
        o.MultipathControl = t->TargetNewMultipathControl;
        std::memcpy(o.NodeName, t->DiscTargetProperty.NodeWWN, 8);
        std::memcpy(o.PortName, t->DiscTargetProperty.PortWWN, 8);
        std::memcpy(o.PortId, t->DiscTargetProperty.PortID, 3);
    }
    targets->EntryCount = static_cast<uint16_t>(m);

    // The LUN list is written before the target list; if the second write fails, the first one
    // stays written.
    if (core_mgmt->ISDFoSetLunData(h, inst, &hba, luns.get(), 1) != 0)
        return -1;
    if (core_mgmt->ISDFoSetTargetData(h, inst, &hba, targets.get(), 1) != 0)
        return -1;
    return 0;
}

// Edits the current lists in place and writes them back with the caller's mode. A missing store
// reads as empty.
int32_t UpdateDeviceConfiguration(SDMDevice *pDeviceToUpdate, uint16_t updateMode) {
    SDMDevice *d = pDeviceToUpdate;
    if (!d)
        return -1;
    record_ptr<FOLUNDATALIST> cur(zeroed_record<FOLUNDATALIST>());
    record_ptr<FOLUNDATALIST> persist(zeroed_record<FOLUNDATALIST>());
    record_ptr<FOPORTSUMMARYLISTBUFFER> targets(zeroed_record<FOPORTSUMMARYLISTBUFFER>());
    if (!cur || !persist || !targets)
        return -1;
    FOHBADATA hba = hba_of(d);
    const int h = d->DeviceHandle;
    const uint32_t inst = d->DeviceNumber;
    if (!read_lun_list(d, &hba, cur.get(), 0) || !read_lun_list(d, &hba, persist.get(), 1))
        return -1;
    HostInformation host{};
    // A failed host-information query counts as no alternate failover process.
    const bool oem_failover =
        core_trc->get_host_information(&host) == 0 && host.bOEM_AlternateFailoverProcessDetected != 0;

    for (uint32_t i = 0; i < entries_of(cur->EntryCount); i++) {
        FOEXTERNALLUNDATAENTRY &e = cur->DataEntry[i];
        SDMTarget *t = FindTargetByWWNNAndWWPNInTargetList(d, e.NodeName, e.PortName);
        if (!t)
            continue;
        // An unbound target's new control byte is set to unconfigured in memory. The LUN-byte step
        // and the target-entry step below then both see that value.
        if (!bound(t))
            t->TargetNewMultipathControl = SDM_MP_NOT_CONFIGURED;
        e.TargetId = static_cast<uint8_t>(t->DiscTargetProperty.TargetID);
        const uint8_t o = t->TargetMultipathControl, n = t->TargetNewMultipathControl;
        // The bytes are zeroed when the target goes from configured to unconfigured, for example
        // old 0x00 and new 0x40. Otherwise the LUNs' new bytes are written.
        if (t->TargetAgentFlags & SDM_AGENT_SAVE_LUNS)
            put_new_lun_bytes(t, e.Data, !(o & SDM_MP_NOT_CONFIGURED) && (n & SDM_MP_NOT_CONFIGURED));
        // An unprobed target going from unconfigured to configured, with no persisted entry, has
        // all its LUN bytes zeroed. This happens only when an alternate failover process was found
        // and the vendor matches a 3-byte prefix.
        if ((t->TargetAgentFlags & SDM_AGENT_UNPROBED) && (o & SDM_MP_NOT_CONFIGURED) &&
            !(n & SDM_MP_NOT_CONFIGURED)) {
            bool persisted = false;
            for (uint32_t j = 0; j < entries_of(persist->EntryCount) && !persisted; j++)
                persisted = std::memcmp(persist->DataEntry[j].NodeName, e.NodeName, 8) == 0 &&
                            std::memcmp(persist->DataEntry[j].PortName, e.PortName, 8) == 0;
            if (!persisted && oem_failover && std::memcmp(t->TargetVendorID, "DGC", 3) == 0)
                std::memset(e.Data, 0, sizeof e.Data);
        }
    }
    // The target list is read before the LUN list is written, so a failed
    // read leaves the store as it was.
    if (core_mgmt->ISDFoGetTargetData(h, inst, &hba, targets.get(), 0) != 0)
        return -1;
    if (core_mgmt->ISDFoSetLunData(h, inst, &hba, cur.get(), updateMode) != 0)
        return -1;
    for (uint32_t i = 0; i < entries_of(targets->EntryCount); i++) {
        FOPORTSUMMARYENTRY &e = targets->Entry[i];
        SDMTarget *t = FindTargetByWWNNAndWWPNOrPortIdInTargetList(d, e.NodeName, e.PortName, e.PortId);
        if (!t)
            continue;
        e.TargetId = static_cast<uint8_t>(t->DiscTargetProperty.TargetID);
        // Unbound targets are always stored as unconfigured, whatever their new control byte says.
        e.MultipathControl = bound(t) ? t->TargetNewMultipathControl : SDM_MP_NOT_CONFIGURED;
    }
    if (core_mgmt->ISDFoSetTargetData(h, inst, &hba, targets.get(), updateMode) != 0)
        return -1;
    return 0;
}

// Goes through each device in turn: add new targets, save, then update with mode 0, stopping at
// the first failure. CoreReinitializeDevices(1) runs whether or not a step failed. An empty device
// list returns -1.
int32_t ApplyDeviceConfiguration() {
    int32_t result = -1;
    for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next) {
        CheckAndAddNewTargets(d);
        result = SaveDeviceConfiguration(d);
        if (result != 0)
            break;
        result = UpdateDeviceConfiguration(d, 0);
        if (result != 0)
            break;
    }
    CoreReinitializeDevices(1);
    return result;
}

// Both the old and the new target must be in the device's list. Each is turned into a
// port-database entry from its in-memory fields, and the driver swaps them. A null device fails
// through the lookups, with the not-found log.
int32_t CoreTargetDeviceReplacement(SDMDevice *pDeviceToUpdate, const uint8_t *oldTargetWWNN,
                                    const uint8_t *oldTargetWWPN, const uint8_t *oldTargetPID,
                                    const uint8_t *newTargetWWNN, const uint8_t *newTargetWWPN,
                                    const uint8_t *newTargetPID) {
    SDMTarget *o = FindTargetByWWNNAndWWPNOrPortIdInTargetList(pDeviceToUpdate, oldTargetWWNN, oldTargetWWPN,
                                                               oldTargetPID);
    if (!o) {
        core_db->log(CORE_LOG_WARNING, "CoreTargetDeviceReplacement: Unable to find old device");
        return -1;
    }
    SDMTarget *n = FindTargetByWWNNAndWWPNOrPortIdInTargetList(pDeviceToUpdate, newTargetWWNN, newTargetWWPN,
                                                               newTargetPID);
    if (!n) {
        core_db->log(CORE_LOG_WARNING, "CoreTargetDeviceReplacement: Unable to find new device");
        return -1;
    }
    auto entry_of = [](const SDMTarget *t) {
        DEVICEINFOENTRY e{};
        std::memcpy(e.NodeWWN, t->DiscTargetProperty.NodeWWN, 8);
        std::memcpy(e.PortWWN, t->DiscTargetProperty.PortWWN, 8);
        std::memcpy(e.PortID, t->DiscTargetProperty.PortID, 3);
        e.ControlFlags = t->TargetMultipathControl;
        e.TargetAddress.BusNumber = t->DiscTargetProperty.BusNumber;
        e.TargetAddress.TargetID = t->DiscTargetProperty.TargetID;
        e.DeviceFlags = t->TargetFlags;
        e.LoopID = t->TargetLoopID;
        e.BaseLunNumber = t->TargetBaseLunNumber;
        return e;
    };
    DEVICEINFOENTRY oe = entry_of(o), ne = entry_of(n);
    uint32_t st = SDSwapTargetDevice(pDeviceToUpdate->DeviceHandle, &oe, &ne);
    if (st != 0) {
        core_db->log(CORE_LOG_ERROR, "CoreTargetDeviceReplacement: Failed to perform device replacement (0x%x) (%s)",
                     st, text_of(st));
        return -1;
    }
    // Runs only after a successful swap.
    CoreReinitializeDevices(1);
    return 0;
}

// Builds the 16-byte CDB: opcode 0x9E with service action 0x10, and the allocation length
// big-endian in bytes 10-13, so 32 becomes 00 00 00 20. No data goes out, and up to RespSize bytes
// come back.
uint32_t SDSendScsiReadCapacityLargeCmdFC(int fd, DESTINATIONADDRESS *pDestAddr, void *pResp, uint32_t RespSize,
                                          void *pSense, uint32_t SenseSize) {
    core_db->log(CORE_LOG_DEBUG, "SDSendScsiReadCapacityLargeCmdFC: Enter...");
    uint8_t cdb[16] = {0x9E, 0x10};
    dv_byte_writer w({cdb, sizeof cdb});
    w.seek(10);
    w.be32(RespSize);
    uint32_t st = SDSendScsiPassThruFC(fd, pDestAddr, cdb, sizeof cdb, nullptr, 0, pResp, RespSize,
                                       static_cast<uint8_t *>(pSense), SenseSize);
    core_db->log(CORE_LOG_DEBUG, "SDSendScsiReadCapacityLargeCmdFC: return %d", static_cast<int>(st));
    return st;
}

// ---------------------------------------------------------------------------
// A target seen through an NPIV port

int32_t QueryNPIVTargetInformation(SDMDevice *pDevice, SDMTarget *pTarget) {
    // Probes one target seen through an NPIV port. A target that is not ready is logged and
    // returns the TEST UNIT READY result. A ready one gets its type, INQUIRY identity, OEM
    // settings, LUN details and beacon state, and returns 0 whatever the LUN step does.
    if (!pDevice || !pTarget)
        return -1;
    SDMTarget *t = pTarget;
    t->TargetAgentFlags |= SDM_AGENT_CONFIGURED;
    t->TargetFlags &= ~SDM_TARGET_READY;
    t->TargetAbilityFlags |= SDM_TARGET_ABILITY_DISCOVERED;
    int32_t ready = CheckTargetReady(pDevice, t);
    if (ready != 0) {
        const uint8_t *w = t->DiscTargetProperty.PortWWN;
        core_db->log(CORE_LOG_NOTICE,
                     "QueryNPIVTargetInformation: Unable to query target (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x) "
                     "for inquiry/lun data",
                     w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        return ready;
    }
    t->TargetFlags |= SDM_TARGET_READY;
    t->TargetLoopID = t->DiscTargetProperty.LoopID;
    // NVMe candidates get type 2 and the flag only when the identity answers; otherwise they keep
    // their type. All other targets are forced to type 1 with the flag cleared.
    if (is_nvme(t) || t->DiscTargetProperty.PortType == 1) {
        if (read_nvme_identity(pDevice, t)) {
            t->DiscTargetProperty.TargetType = 2;
            t->TargetFlags |= SDM_TARGET_NVME;
        }
    } else {
        t->DiscTargetProperty.TargetType = 1;
        t->TargetFlags &= ~SDM_TARGET_NVME;
    }
    uint8_t inq[INQUIRY_SIZE] = {};
    if (send_inquiry(pDevice, t, 0, inq) == SDERR_SUCCESS) {
        take_inquiry(inq, t->TargetInquiryHeader, t->TargetVendorID, t->TargetProductID, t->TargetRevision);
        t->TargetType = peripheral_type(inq[0]);
    }
    UpdateTargetWithOEMParameters(t);
    // Refreshes only the LUNs already in the list; it does not build them.
    QueryLunsForNPIVTarget(pDevice, t);
    read_beacon_state(pDevice, t);
    return ready;
}

// Walks the LUNs already under the target instead of building a new list. LunsPerTarget 0 gives
// -1.
int32_t QueryLunsForNPIVTarget(SDMDevice *queryDevice, SDMTarget *queryTarget) {
    if (!queryDevice || !queryTarget || queryDevice->DeviceDriverProperty.LunsPerTarget == 0)
        return -1;
    SDMDevice *d = queryDevice;
    SDMTarget *t = queryTarget;
    int32_t result = 0;
    bool first = true;
    for (SDMLun *l = t->LunList.firstLun; l; l = l->next) {
        // A fresh REPORT LUNS is sent for each LUN, and only its status is used: a failure skips
        // this LUN and makes the result -1.
        std::vector<uint8_t> answer(size_t{d->DeviceDriverProperty.LunsPerTarget} * 8 + 8);
        uint32_t st = report_luns(d, t, answer);
        if (st != SDERR_SUCCESS && st != SDERR_NOT_FROM_DEVICE) {
            result = -1;
            continue;
        }
        uint8_t inq[INQUIRY_SIZE] = {};
        if (send_inquiry(d, t, l->LunID, inq) == SDERR_SUCCESS)
            take_inquiry(inq, l->LunInquiryHeader, l->LunVendorID, l->LunProductID, l->LunRevision);
        if (is_nvme(t))
            take_nvme_lun(t, l);
        int32_t passive = 0;
        // A LUN that fails TEST UNIT READY still gets its capacity read below, but not its
        // identifier or serial. The first ready LUN reads the serial.
        if (CheckLunReady(d, t, l->LunID, &passive) == 0) {
            l->LunOnPassivePath = passive;
            t->lunNumberForInquiry = l->LunID;
            RetrieveWWULunNumberForLun(d, t, l);
            if (first)
                RetrieveSerialNumberForTarget(d, t, l);
            first = false;
        }
        // Reset to unknown before the read, so a failed read leaves unknown rather than the
        // previous size.
        l->LunMaxLogicalBlockAddress = SDM_LUN_UNKNOWN;
        l->LunBytesPerBlock = SDM_LUN_UNKNOWN;
        if (read_capacity(d, t, l) == SDERR_SUCCESS)
            core_db->log(CORE_LOG_DEBUG, "LUN %u: %u MB", l->LunID,
                         CoreCalcLunSize(l->LunMaxLogicalBlockAddress, l->LunBytesPerBlock));
    }
    return result;
}
