// PLDM package recognition, lockdown state, congestion-management profile,
// transceiver identity and transceiver firmware file check.
#include "common/core/core_fwsvc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "common/core/core_crc.h"
#include "common/core/core_imgstatus.h"
#include "common/core/core_rec.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/core/core_util.h"
#include "sdmapi/dv_mgmt_calls.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

// ---------------------------------------------------------------------------
// PLDM firmware package

namespace {

// The two package header identifiers of the standard (formats 1.0 and 1.1).
constexpr const char *kPldmIdentifiers[] = {"F018878CCB7D49439800A02F059ACA02", "1244D2648D7D4718A030FC8A56587D5A"};

// The header when the buffer starts with an accepted identifier.
bool pldm_header(std::span<const uint8_t> buf, PLDMPackageHeader &h) {
    // A null data pointer or a header that cannot be read from offset 0 is not a package.
    if (!buf.data() || !core_rec_read(buf, 0, h)) return false;
    // The identifier bytes become lowercase hex, two characters each plus a terminator. They are
    // compared case-insensitively with the accepted identifiers, so uppercase and lowercase tables
    // both match.
    char text[2 * sizeof h.PackageHeaderIdentifier + 1] = {};
    for (size_t i = 0; i < sizeof h.PackageHeaderIdentifier; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", h.PackageHeaderIdentifier[i]);
    for (const char *id : kPldmIdentifiers)
        if (strcasecmp(text, id) == 0) return true;
    return false;
}

// A pointer form's buffer is taken to hold the bytes that are read.
std::span<const uint8_t> header_bytes(const uint8_t *p) {
    // The pointer form assumes PLDM_HEADER_READ bytes are readable at p; a null p gives an empty
    // span, which pldm_header rejects.
    return p ? std::span<const uint8_t>(p, PLDM_HEADER_READ) : std::span<const uint8_t>();
}

}  // namespace

// Returns 1 for a recognised package after tracing its header fields and up to PLDM_VERSION_TRACED
// characters of its version string. Any buffer without an accepted identifier returns 0.
int32_t CoreIsPLDMFwImage(std::span<const uint8_t> pBuffer) {
    PLDMPackageHeader h{};
    if (!pldm_header(pBuffer, h)) return 0;
    const uint8_t *d = h.PackageReleaseDateTime;
    core_trc->log(CORE_LOG_DEBUG, "CoreIsPLDMFwImage: PackageHeaderFormatRevision=%u PackageHeaderSize=%u",
                  h.PackageHeaderFormatRevision, h.PackageHeaderSize);
    core_trc->log(CORE_LOG_DEBUG,
                  "CoreIsPLDMFwImage: PackageReleaseDateTime=%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x "
                  "%02x %02x",
                  d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12]);
    core_trc->log(CORE_LOG_DEBUG,
                  "CoreIsPLDMFwImage: ComponentBitmapBitLength=%u PackageVersionStringType=%u "
                  "PackageVersionStringLength=%u",
                  h.ComponentBitmapBitLength, h.PackageVersionStringType, h.PackageVersionStringLength);
    // At most the first 15 characters, and only what the buffer holds.
    char version[PLDM_VERSION_TRACED + 1] = {};
    dv_byte_reader r(pBuffer);
    // The copy is bounded by the traced maximum and then by the bytes that follow the header. A
    // 20-character version with 15 traced and only 8 bytes after the header copies 8; the
    // zero-filled array keeps the text terminated.
    size_t n = std::min<size_t>(h.PackageVersionStringLength, PLDM_VERSION_TRACED);
    n = std::min(n, pBuffer.size() - sizeof h);
    r.seek(sizeof h);
    r.copy(version, n);
    core_trc->log(CORE_LOG_DEBUG, "CoreIsPLDMFwImage: PackageVersionString=%s", version);
    return 1;
}

int32_t CoreIsPLDMFwImage(const uint8_t *pBuffer) { return CoreIsPLDMFwImage(header_bytes(pBuffer)); }

// Unlike the span form, this form does not check PackageHeaderSize against a buffer length; it
// returns the field as read.
uint32_t CoreGetPLDMFwImageHeaderSize(const uint8_t *pBuffer) {
    PLDMPackageHeader h{};
    return pldm_header(header_bytes(pBuffer), h) ? h.PackageHeaderSize : 0;
}

uint32_t CoreGetPLDMFwImageHeaderSize(std::span<const uint8_t> pBuffer) {
    PLDMPackageHeader h{};
    if (!pldm_header(pBuffer, h)) return 0;
    // The wrapped image starts at the header size: it must lie past the
    // header's own fields and before the buffer's end.
    const size_t fixed = sizeof h + h.PackageVersionStringLength;
    // A header size equal to the buffer length is refused, because the wrapped image would then be
    // empty. A size smaller than the header plus its version string is refused too.
    if (h.PackageHeaderSize < fixed || h.PackageHeaderSize >= pBuffer.size()) {
        core_trc->log(CORE_LOG_ERROR, "CoreGetPLDMFwImageHeaderSize: header size %u does not fit a %zu-byte file",
                      h.PackageHeaderSize, pBuffer.size());
        return 0;
    }
    return h.PackageHeaderSize;
}

// ---------------------------------------------------------------------------
// Lockdown

int32_t CoreGetAdapterLockDownState(SDMDevice *pDevice, SYSTEM_LOCKDOWN_INFO *pSystemLockdownInfo) {
    // A null record is reported in the trace; a null device returns -1 silently.
    if (!pSystemLockdownInfo) {
        core_trc->log(CORE_LOG_ERROR, "CoreGetAdapterLockDownState: Invalid parameter");
        return -1;
    }
    if (!pDevice) return -1;
    // A driver without lockdown support gives -56 before any call to the adapter.
    if (!CoreIsDriverWithLockdownSupport(pDevice)) {
        core_trc->log(CORE_LOG_DEBUG, "CoreGetAdapterLockDownState: driver does not support lockdown");
        return -56;
    }
    uint32_t status = core_mgmt->get_lockdown_state(pDevice->DeviceHandle, 0, pSystemLockdownInfo);
    core_trc->log(CORE_LOG_DEBUG, "CoreGetAdapterLockDownState: SDGetAdapterLockdownState returned 0x%x (%s)", status,
                  SDGetErrorString(status));
    // "Adapter in Lock Down Mode" comes with a filled record.
    if (status != SDERR_SUCCESS && status != SDERR_LOCKDOWN) return -55;
    const SYSTEM_LOCKDOWN_INFO &info = *pSystemLockdownInfo;
    core_trc->log(CORE_LOG_DEBUG, "CoreGetAdapterLockDownState: Signature=%02x %02x %02x %02x TRCFwLockdown=0x%x",
                  info.Signature[0], info.Signature[1], info.Signature[2], info.Signature[3], info.TRCFwLockdown);
    // Both a failed call and a zero TRCFwLockdown give -55.
    if (info.TRCFwLockdown == 0) {
        core_trc->log(CORE_LOG_DEBUG, "CoreGetAdapterLockDownState: Risc/Mpi Fw not support lockdown feature!");
        return -55;
    }
    // Bit 0 is traced as config disable, bit 1 as firmware update disable and bit 2 as MPI
    // disable: 0x5 traces 1, 0, 1.
    const uint32_t bits = info.MPIFwLockdown.LockdownSupport;
    core_trc->log(CORE_LOG_DEBUG, "CoreGetAdapterLockDownState: config disable %u, firmware update disable %u, MPI disable %u",
                  bits & 1u, (bits >> 1) & 1u, (bits >> 2) & 1u);
    return 0;
}

// ---------------------------------------------------------------------------
// Congestion management

namespace {

constexpr uint32_t kVarDisableScm = NVRAMVarDisableScm;
constexpr uint32_t kVarScmrDriverDefault = NVRAMVarScmrDriverDefault;
constexpr uint32_t kVarScmrProfile = NVRAMVarScmrProfile;
// The Controls value for a profile set; kScmGetProfile is the value for a read.
constexpr uint8_t kScmSetProfile = 4;
constexpr uint8_t kScmGetProfile = 8;

// Reads the port's current NVRAM into the record; a failed read leaves the
// record's image as it was.
bool read_current_nvram(SDMDevice *pDevice, const char *who) {
    // The NVRAM is read into a local image first, so a failed read leaves DeviceCurrentNVRAM
    // untouched.
    uint8_t image[SDM_NVRAM_SIZE] = {};
    uint32_t status = core_trc->get_nvram(pDevice->DeviceHandle, 0, 1, image, SDM_NVRAM_SIZE);
    if (status != 0) {
        core_trc->log(CORE_LOG_ERROR, "%s: SDGetNVRam() returned 0x%x (%s)", who, status, SDGetErrorString(status));
        return false;
    }
    std::memcpy(pDevice->DeviceCurrentNVRAM, image, SDM_NVRAM_SIZE);
    return true;
}

// The variable is read from the record's current NVRAM image, so read_current_nvram must run
// first. The value is truncated to 8 bits.
uint8_t variable(const SDMDevice *pDevice, uint32_t var) {
    return static_cast<uint8_t>(core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM, var));
}

// Lets unique_ptr release CoreZMalloc memory with CoreFree on every return path.
struct core_free {
    void operator()(void *p) const { CoreFree(p); }
};
using scm_request = std::unique_ptr<SCMHOSTCONFIG, core_free>;

scm_request new_scm_request() { return scm_request(static_cast<SCMHOSTCONFIG *>(CoreZMalloc(sizeof(SCMHOSTCONFIG)))); }

}  // namespace

// Returns 1 only when the TRC type is at least 25, the NVRAM read succeeds and the disable
// variable is 0. Every other case returns 0.
int32_t CoreIsUSCMFeatureEnabled(SDMDevice *pDevice) {
    if (CoreGetTRCType(pDevice) < 25) return 0;
    if (!read_current_nvram(pDevice, "CoreIsUSCMFeatureEnabled")) return 0;
    return variable(pDevice, kVarDisableScm) == 0 ? 1 : 0;
}

// DisableScm is written before the driver check, so a driver without profile support still fills
// it. That case returns -59 when the driver has SCM (v1 or v2), and -1 otherwise.
int32_t CoreGetSCMRProfile(SDMDevice *pDevice, SCMRProfile *pScmrProfile) {
    if (!pDevice) return -1;
    if (CoreGetTRCType(pDevice) < 25) return -58;
    if (!read_current_nvram(pDevice, "CoreGetSCMRProfile")) return -1;
    // The record may be null: nothing is written to it then, and the result is -1.
    if (pScmrProfile) pScmrProfile->DisableScm = variable(pDevice, kVarDisableScm);
    if (!CoreIsDriverWithSanCongMgmtProfileSupport(pDevice)) {
        bool scm = CoreIsDriverWithSanCongMgmtSupport(pDevice) || CoreIsDriverWithSanCongMgmtV2Support(pDevice);
        core_trc->log(CORE_LOG_DEBUG, "CoreGetSCMRProfile: driver without profile support");
        return scm ? -59 : -1;
    }
    // The NVRAM values are taken before the request, and they serve as the answer when the send
    // fails.
    const uint8_t control = variable(pDevice, kVarScmrDriverDefault);
    const uint8_t profile = variable(pDevice, kVarScmrProfile);
    scm_request req = new_scm_request();
    if (!req) return -17;
    req->Controls = kScmGetProfile;
    uint32_t status = core_mgmt->send_scm_mgmt(pDevice->DeviceHandle, 0, req.get());
    core_trc->log(CORE_LOG_DEBUG, "CoreGetSCMRProfile: SDSendSCMMgmt returned 0x%x (%s)", status,
                  SDGetErrorString(status));
    // The request is sent even when the record is null, but the result is then -1.
    if (!pScmrProfile) return -1;
    if (status == SDERR_SUCCESS) {
        pScmrProfile->ControlFlag = req->Profile.SCMRControlFlags;
        pScmrProfile->Profile = req->Profile.SCMRProfile;
    } else {
        pScmrProfile->ControlFlag = control;
        pScmrProfile->Profile = profile;
    }
    return 0;
}

int32_t CoreSetSCMRProfile(SDMDevice *pDevice, SCMRProfile *pScmrProfile) {
    if (!pDevice || !pScmrProfile) return -1;
    if (CoreGetTRCType(pDevice) < 25) return -58;
    // Unlike the getter, a failed NVRAM read here gives -59.
    if (!read_current_nvram(pDevice, "CoreSetSCMRProfile")) return -59;
    if (!CoreIsDriverWithSanCongMgmtProfileSupport(pDevice)) return -1;
    scm_request req = new_scm_request();
    if (!req) return -17;
    req->Controls = kScmSetProfile;
    req->Profile.SCMRControlFlags = pScmrProfile->ControlFlag;
    req->Profile.SCMRProfile = pScmrProfile->Profile;
    uint32_t status = core_mgmt->send_scm_mgmt(pDevice->DeviceHandle, 0, req.get());
    core_trc->log(CORE_LOG_DEBUG, "CoreSetSCMRProfile: SDSendSCMMgmt returned 0x%x (%s)", status,
                  SDGetErrorString(status));
    if (status != SDERR_SUCCESS) return -1;

    // A copy of the record's image is edited and written through CoreUpdateNVRam;
    // DeviceCurrentNVRAM itself is not changed here.
    uint8_t image[SDM_NVRAM_SIZE];
    std::memcpy(image, pDevice->DeviceCurrentNVRAM, SDM_NVRAM_SIZE);
    core_trc->set_variable_value(pDevice->DeviceHandle, image, kVarScmrDriverDefault, pScmrProfile->ControlFlag);
    core_trc->set_variable_value(pDevice->DeviceHandle, image, kVarScmrProfile, pScmrProfile->Profile);
    int32_t rc = CoreUpdateNVRam(pDevice, image, SDM_NVRAM_SIZE, 1);
    core_trc->log(CORE_LOG_DEBUG, "CoreSetSCMRProfile: CoreUpdateNVRam returned %d", rc);
    // CoreUpdateNVRam results 50 and 51 count as success, like 0.
    return rc == 0 || rc == 50 || rc == 51 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Transceiver identity

namespace {

// A fixed-width text field of the page as a terminated text.
template <size_t N> void log_text(const char *label, const uint8_t (&field)[N]) {
    // The zeroed extra byte keeps the text terminated even when the field is full.
    char text[N + 1] = {};
    std::memcpy(text, field, N);
    core_trc->log(CORE_LOG_DEBUG, "CoreGetSFPModuleInfo: %s=%s", label, text);
}

}  // namespace

int32_t CoreGetSFPModuleInfo(SDMDevice *pDevice, SFPInfo *pSfpModuleInfo, uint32_t uDataAddr) {
    if (!pDevice) return -1;
    std::unique_ptr<SD_SFP_DATA, core_free> pages(static_cast<SD_SFP_DATA *>(CoreZMalloc(sizeof(SD_SFP_DATA))));
    if (!pages) return -17;
    uint32_t status = SDGetSFPData(pDevice->DeviceHandle, 0, pages.get(), sizeof(SD_SFP_DATA));
    if (status != SDERR_SUCCESS) {
        core_trc->log(CORE_LOG_ERROR, "CoreGetSFPModuleInfo: SDGetSFPData returned 0x%x (%s)", status,
                      SDGetErrorString(status));
        return -1;
    }
    SFPInfo page{};
    // The page is copied only when either of uDataAddr's two low bits is set: 5 copies it, while 4
    // leaves an all-zero page that is still traced and returned.
    if (uDataAddr & 0x3) std::memcpy(&page, pages.get(), sizeof page);
    core_trc->log(CORE_LOG_DEBUG, "CoreGetSFPModuleInfo: TransceiverId=0x%02x", page.TransceiverId);
    log_text("VendorName", page.VendorName);
    log_text("VendorPN", page.VendorPN);
    log_text("VendorRev", page.VendorRev);
    log_text("VendorSN", page.VendorSN);
    log_text("DateCode", page.DateCode);
    // The fields are traced even when the record is null; only the return of -1 reflects that.
    if (!pSfpModuleInfo) return -1;
    *pSfpModuleInfo = page;
    return 0;
}

// ---------------------------------------------------------------------------
// Transceiver firmware file

namespace {

// SFP vendor IDs for which CoreValidateSFPFirmwareFile returns -23 before reading any file.
constexpr uint32_t kVendorNoUpdate1 = 1;
constexpr uint32_t kVendorNoUpdate2 = 4;
constexpr char kCheckedProduct[] = "SFP-64GFC-SW-CREDO";
// Only this many leading characters of the part numbers are compared.
constexpr size_t kPartNumberCompared = 13;

}  // namespace

bool core_read_sfp_fw_header(std::span<const uint8_t> file, SFPFwHeader &h) {
    // The fields are read in order, counts big-endian, with 11 bytes skipped between CheckSum and
    // StartAddr. A file shorter than SFP_FW_HEADER_SIZE is refused.
    if (file.size() < SFP_FW_HEADER_SIZE) return false;
    dv_byte_reader r(file);
    return r.copy(h.ProductID, sizeof h.ProductID) && r.copy(h.VendorPN, sizeof h.VendorPN) && r.be32(h.DataLen) &&
           r.u8(h.BootFWVer) && r.be32(h.CheckSum) && r.skip(11) && r.be32(h.StartAddr) && r.be32(h.InstanceLength) &&
           r.u8(h.FileType);
}

int32_t core_check_sfp_firmware(std::span<const uint8_t> file, const char *pVendorPN) {
    SFPFwHeader h{};
    // The check uses <=, so the file must carry at least one data byte past the header.
    if (file.size() <= SFP_FW_HEADER_SIZE || !core_read_sfp_fw_header(file, h)) {
        core_trc->log(CORE_LOG_ERROR, "CoreValidateSFPFirmwareFile: Invalid buffer size!");
        return -1;
    }
    core_trc->log(CORE_LOG_DEBUG,
                  "CoreValidateSFPFirmwareFile: DataLen=%u BootFWVer=%u CheckSum=0x%08x StartAddr=0x%x "
                  "InstanceLength=%u FileType=%u",
                  h.DataLen, h.BootFWVer, h.CheckSum, h.StartAddr, h.InstanceLength, h.FileType);
    const std::span<const uint8_t> data = file.subspan(SFP_FW_HEADER_SIZE);
    // The CRC covers everything after the header, and the result must agree with the header's
    // CheckSum; a mismatch gives -22.
    const uint32_t crc = GetCRC32Sum(data.data(), static_cast<uint32_t>(data.size()));
    if (!CompareDataCheckSum(crc, h.CheckSum)) {
        core_trc->log(CORE_LOG_ERROR, "CoreValidateSFPFirmwareFile: Checksum errors!");
        return -22;
    }
    // The part-number check runs only when the caller passes a part number and the product ID
    // begins with kCheckedProduct. Any other product passes once its CRC holds.
    if (pVendorPN && strncasecmp(h.ProductID, kCheckedProduct, sizeof kCheckedProduct - 1) == 0) {
        // The fixed-width VendorPN is copied into a terminated text so the comparison stops at its
        // end.
        char pn[sizeof h.VendorPN + 1] = {};
        std::memcpy(pn, h.VendorPN, sizeof h.VendorPN);
        // The comparison is case-insensitive over the first 13 characters. Two strings that end at
        // the same place before then still match.
        if (strncasecmp(pn, pVendorPN, kPartNumberCompared) != 0) {
            core_trc->log(CORE_LOG_ERROR, "CoreValidateSFPFirmwareFile: Part Number mismatched!");
            return -1;
        }
    }
    return 0;
}

int32_t CoreValidateSFPFirmwareFile(const char *pImageFile, uint32_t uVendorId, const char *pVendorPN) {
    // The vendor check comes before the file name is checked, so these IDs give -23 even with a
    // null file name.
    if (uVendorId == kVendorNoUpdate1 || uVendorId == kVendorNoUpdate2) {
        core_trc->log(CORE_LOG_DEBUG, "CoreValidateSFPFirmwareFile: Avago SFP vendor id");
        return -23;
    }
    if (!pImageFile) return -1;
    uint8_t *raw = nullptr;
    int32_t size = 0;
    // A failed read gives -18. The buffer then belongs to the unique_ptr, which releases it with
    // std::free when the function returns.
    if (CoreReadFileToBuffer(&raw, pImageFile, &size) != 0 || !raw) return -18;
    std::unique_ptr<uint8_t, decltype(&std::free)> file(raw, &std::free);
    return core_check_sfp_firmware(std::span<const uint8_t>(file.get(), static_cast<size_t>(size)), pVendorPN);
}
