// Board configuration templates: PEP (0xCF), converged (0x71) and FC (0xBA).
#include "common/src/templates/brdcfg.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/drivers/r7koptionrom.h"
#include "common/src/image/ilt.h"
#include "common/src/image/optionromfile.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/display.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/updateall.h"
#include "common/src/templates/fwtable.h"
#include "common/src/templates/tmpldata.h"
#include "common/src/templates/tmplport.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_nvram.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Returned by ReadPEPBoardConfigBufferFromFile when it is given no file name.
constexpr int32_t kNoFileName = 18;
constexpr int32_t kUnsupported = 7;
// Returned by pass_board_gate when a successful region read is shorter than the gate's min_size.
constexpr int32_t kRegionShort = 34;
// The count handed to HLPR_Sum32 when a PEP image is checked. The sum over that range must come
// out 0 for the image to be accepted.
constexpr uint32_t kPepSumWords = 0x8000;

// The port's DeviceNumber, which every message here prints as the HBA instance number.
int32_t number_of(const SDMDevice *d) { return static_cast<int32_t>(d->DeviceNumber); }

// The port's payload file: true with the path, else the skip line (debug).
bool payload_of(SDMDevice *d, const char *file, char (&path)[260], const char *skip) {
    // The payload is matched on the port's subsystem device ID and subsystem vendor ID, both read
    // from its NVRAM. The chosen path goes into the caller's 260-byte buffer.
    if (FindMatchingPayloadFile(file, path, sizeof path, GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1),
                                GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1)))
        return true;
    // The skip text is a format string that takes the instance number and then the model.
    ZELKLogMessage(ZELK_MSG_DEBUG, skip, number_of(d), tmpl_reported_model(d).c_str());
    return false;
}

// A region write read back; a failed or differing write puts back the bytes as read.
uint32_t write_region(SDMDevice *d, uint32_t region, std::vector<uint8_t> &image, const std::vector<uint8_t> &asRead,
                      int32_t disableReset) {
    // WriteRegionVerified does the actual write through this lambda and uses asRead to put the old
    // bytes back. disableReset is passed on unchanged: 0 from the PEP and converged updates, 1
    // from the FC update.
    return WriteRegionVerified(d, region, image.data(), static_cast<uint32_t>(image.size()), asRead,
                               [&](uint8_t *buf, uint32_t len) { return AppUpdateOptionRomEx2(d, buf, region, len, disableReset); });
}

void print_virtual(const SDMDevice *d) {
    // The format takes eight bytes, which TMPL_WWN8 supplies from the port's WWN.
    scfxPrint("Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!",
              TMPL_WWN8(d->DevicePortProperty.WWN));
}

void print_retrieve_failed(const SDMDevice *d) {
    scfxPrint("Unable to retrieve specified flash region area of current adapter (HBA instance %d - %s)!", number_of(d),
              CleanModelText(d).c_str());
}

// What a port must pass before its board config region is rewritten.
struct board_gate {
    // Both entries are checked. Each caller fills in two types: PEP uses {25, 27} and converged
    // uses {21, 24}.
    std::array<int32_t, 2> trc{};  // the TRC types the command serves
    uint32_t region = 0;
    size_t min_size = 0;       // a region read shorter than this is refused
    bool tell_memory = false;  // a failed allocation prints its own line
};

// The port, its TRC type, the adapter's support, the file's size and the
// region read, each failure with its line: 0 with the region's bytes in image,
// else the status to return.
int32_t pass_board_gate(SDMDevice *d, const char *file, const board_gate &gate, std::vector<uint8_t> &image) {
    if (!d) {
        scfxPrint("Unable to find the selected adapter!");
        return TMPL_NO_PORT;
    }
    if (isVirtualPortHBA(d)) {
        print_virtual(d);
        return UPD_VIRTUAL_PORT;
    }
    const int32_t trc = CoreGetTRCType(d);
    if (trc != gate.trc[0] && trc != gate.trc[1]) {
        scfxPrint("Current command is not supported with HBA instance %d - %s!", number_of(d), CleanModelText(d).c_str());
        return FWT_NOT_SUPPORTED;
    }
    uint16_t chip = 0;
    if (!isAdapterSupported(d, &chip)) {
        scfxPrint("Option is unsupported with current adapter (HBA instance %d - %s)!", number_of(d),
                  tmpl_reported_model(d).c_str());
        return kUnsupported;
    }
    // A nonzero size status is returned unchanged, and the region is then never read.
    if (int32_t st = tmpl_size_file(file, true)) return st;
    int32_t st = tmpl_read_region(d, gate.region, image);
    if (st == TMPL_MEMORY) {
        if (gate.tell_memory) scfxPrint("Memory allocation error!");
        return st;
    }
    // With min_size left at 0, as the PEP gate leaves it, no successful read counts as short.
    if (st == 0 && image.size() < gate.min_size) st = kRegionShort;
    if (st != 0) print_retrieve_failed(d);
    return st;
}

// ---- PEP board config.

// Both PEP compiles: the board-config keys, a 128-byte text buffer, and the
// PEP row rules; the adapter's side hands a TRC type 27 image to its patcher.
int32_t pep_compile(SDMDevice *pDevice, const char *path, std::span<uint8_t> image, bool adapterSide) {
    // A null device gives TMPL_NO_PORT; a null path or an empty buffer gives TMPL_OPEN.
    // UpdatePEPBoardConfigBuffer is reached only after both checks.
    if (!pDevice) return TMPL_NO_PORT;
    if (!path || image.empty()) return TMPL_OPEN;
    tmpl_rows rows;
    rows.id = tmpl_identity_of(pDevice);
    const tmpl_identity &id = rows.id;
    // tmpl_compile calls this rule for each row. The rule captures rows by reference, so
    // checksum_at and has_checksum are still set when the seal step below reads them.
    tmpl_row_rule rule = [&](tmpl_row &row) -> int32_t {
        switch (tmpl_key_of(row)) {
        case BC_VENDOR_ID: {
            if (int32_t st = tmpl_need_width(row, 16, "subsystem ID row narrower than 16 bits")) return st;
            // Only 0 stands for the adapter's vendor ID here.
            const uint16_t v = tmpl_row16(row);
            // A vendor row holding 0 is filled with the adapter's ssvid. A matching value passes
            // as it is, and any other value goes to id_row with both flags false.
            if (v == 0) tmpl_put_id(row, id.ssvid);
            else if (v != id.ssvid) return rows.id_row(row, id.ssvid, false, false, "vendor");
            return TMPL_OK;
        }
        case BC_DEVICE_ID:
            // Unlike the vendor row, the device row always marks substitution and hands the row to
            // id_row with both flags true.
            rows.substitute = true;
            return rows.id_row(row, id.ssdid, true, true, "device");
        case BC_SIGNATURE:
            if (int32_t st = tmpl_need_width(row, 32, "signature row narrower than 32 bits")) return st;
            // The signature is read as a 32-bit row value; any value isPEPBoardConfigImage rejects
            // refuses the whole template.
            if (!isPEPBoardConfigImage(tmpl_row32(row)))
                return rows.refuse(row, TMPL_SIGNATURE, "not the PEP board config signature");
            return TMPL_OK;
        case BC_CHECKSUM:
            if (int32_t st = tmpl_need_width(row, 32, "checksum row narrower than 32 bits")) return st;
            // Each checksum row overwrites checksum_at, so when a template holds several, the last
            // one decides where the sum goes.
            rows.checksum_at = row.offset;
            rows.has_checksum = true;
            ZELKLogMessage(ZELK_MSG_DEBUG, "PEP board config checksum row at %u: 0x%08x", row.offset, tmpl_row32(row));
            return TMPL_OK;
        case BC_VERSION:
            // The version is logged only when the row has at least three bytes. The bytes are
            // printed from byte 2 down to byte 0.
            if (row.bytes.size() >= 3)
                ZELKLogMessage(ZELK_MSG_DEBUG, "PEP board config version row: %d.%d.%d", row.bytes[2], row.bytes[1],
                               row.bytes[0]);
            return TMPL_OK;
        default: return TMPL_OK;
        }
    };
    tmpl_compile_in in;
    in.path = path;
    in.twin = tmpl_twin::board_config;
    // The probe size is the whole caller buffer, which for the adapter side is the size of the
    // region as read.
    in.probe_size = static_cast<uint32_t>(image.size());
    in.text_buffer = PEP_TEXT_BUFFER;
    tmpl_compile_out out;
    int32_t st = tmpl_compile(in, image, rule, &out);
    if (st != TMPL_OK) return st;
    // Without a checksum row the sum would land on the signature at offset 0.
    if (!rows.has_checksum) {
        tmpl_report(path, out.lines, "no checksum row");
        return TMPL_INVALID;
    }
    // The compiled range, from offset 0 to out.end, is sealed with its checksum stored at the
    // checksum row's offset.
    tmpl_seal(image, rows.checksum_at, 0, out.end);
    // Only the adapter side of a TRC type 27 port goes on to the patcher. The file side, and type
    // 25 ports, stop here with the sealed image.
    if (!adapterSide || id.trc != 27) return TMPL_OK;
    sHbaIdentifiers ids{};
    ids.vendorId = id.ssvid;
    ids.deviceId = id.ssdid;
    ids.deviceNumber = pDevice->DeviceNumber;
    ids.region = PEP_BOARD_CONFIG_REGION;
    ids.chipRev = id.chip;
    ids.deviceTRC = pDevice->DeviceChipProperty.DeviceID;
    std::snprintf(ids.acHBAModel, sizeof ids.acHBAModel, "%s", tmpl_reported_model(pDevice).c_str());
    // The patched length is out.end rounded by tmpl_round_word and bounded by the buffer's size.
    st = UpdatePEPBrdCfgBuffer(image, tmpl_round_word(out.end, image.size()), &ids);
    if (st != 0) tmpl_report(path, out.lines, "the compiled board config is not a Gresk PEP board config");
    return st;
}

// An empty image returns 0 and leaves the version untouched. Otherwise the image needs three
// things: a little-endian signature in bytes 0 to 3, four more readable bytes, and a zero
// HLPR_Sum32 over kPepSumWords. A null v only validates.
int32_t take_pep_version(std::span<const uint8_t> image, PepBoardCfgVersion *v, bool fileSide, const char *who) {
    if (image.empty()) return 0;
    dv_byte_reader r(image);
    uint32_t sig = 0;
    uint8_t b[4] = {};
    if (!r.u32le(sig) || !isPEPBoardConfigImage(sig) || !r.copy(b, 4) || HLPR_Sum32(image, kPepSumWords) != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: PEP board config validation failed!", who);
        return BRD_NO_PEP_SIGNATURE;
    }
    if (!v) return 0;
    // Bytes 4 to 7: test, sub-minor, minor, major.
    if (fileSide) {
        v->NewVersionMajor = b[3];
        v->NewVersionMinor = b[2];
        v->NewVersionSubMinor = b[1];
        v->NewVersionTest = b[0];
    } else {
        v->ExistingVersionMajor = b[3];
        v->ExistingVersionMinor = b[2];
        v->ExistingVersionSubMinor = b[1];
        v->ExistingVersionTest = b[0];
    }
    return 0;
}

// The adapter's version: 0, 22, 8, 286; *readStatus the region read's own status.
int32_t pep_adapter_version(SDMDevice *pDevice, PepBoardCfgVersion *v, int32_t *readStatus) {
    *readStatus = 0;
    if (!pDevice) return TMPL_NO_PORT;
    if (isVirtualPortHBA(pDevice)) return UPD_VIRTUAL_PORT;
    if (CoreGetTRCType(pDevice) != 25) return TMPL_NO_PORT;
    std::vector<uint8_t> image;
    *readStatus = tmpl_read_region(pDevice, PEP_BOARD_CONFIG_REGION, image);
    if (*readStatus != 0) return TMPL_NO_PORT;
    // An unsigned or badly summed region comes back here as BRD_NO_PEP_SIGNATURE.
    return GetAdapterPEPBrdCfgVersion(image, v);
}

// The verdict, with what made it: a failed read of the adapter's region or
// of the template is no verdict.
struct PepVerdict {
    // The default means "adapter is newer", so every early return, including a failure, leads
    // callers to skip the write.
    int32_t verdict = BRD_ADAPTER_IS_NEWER;
    int32_t adapter_failure = 0;
    int32_t file_failure = 0;
};

PepVerdict pep_compare(SDMDevice *pDevice, const char *path) {
    PepVerdict out;
    if (!pDevice || !path) return out;
    PepBoardCfgVersion v{};
    int32_t readStatus = 0;
    const int32_t st = pep_adapter_version(pDevice, &v, &readStatus);
    // A region without its signature (erased, or torn by a write that
    // stopped) is older than any template; one that cannot be read is no answer.
    const bool blank = st == BRD_NO_PEP_SIGNATURE;
    // The read status is checked before st because a failed read also returns TMPL_NO_PORT, which
    // would otherwise look like an ordinary refusal.
    if (readStatus != 0) {
        out.adapter_failure = readStatus;
        return out;
    }
    // Any other adapter failure, such as a virtual port or a TRC type other than 25, keeps the
    // default verdict and sets no failure.
    if (st != 0 && !blank) return out;
    // The file's version goes into the New fields of the same v that already holds the adapter's
    // version.
    const int32_t fst = ReadPEPBoardConfigBufferFromFile(pDevice, path, &v, 7);
    if (fst != 0) {
        out.file_failure = fst;
        return out;
    }
    // The blank case is decided only after the file has been read, so a bad template still fails
    // even against an erased region.
    if (blank) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "ComparePEPBoardConfigVersion: the adapter's board config carries no signature");
        out.verdict = BRD_TEMPLATE_NEWER;
        return out;
    }
    const uint8_t a[4] = {v.ExistingVersionMajor, v.ExistingVersionMinor, v.ExistingVersionSubMinor, v.ExistingVersionTest};
    const uint8_t f[4] = {v.NewVersionMajor, v.NewVersionMinor, v.NewVersionSubMinor, v.NewVersionTest};
    out.verdict = BRD_VERSIONS_EQUAL;
    for (int i = 0; i < 4; ++i) {
        if (a[i] == f[i]) continue;
        out.verdict = a[i] < f[i] ? BRD_TEMPLATE_NEWER : BRD_ADAPTER_IS_NEWER;
        break;
    }
    return out;
}

constexpr const char *kPepNewer =
    "Update not needed. The PEP board config version of HBA instance %d (%s) is newer than file version.";
constexpr const char *kPepSame =
    "Update not needed. The PEP board config version of HBA instance %d (%s) is the same as the file version.";

// The port's line for a result of the gate (or of a template read).
void pep_port_line(const SDMDevice *d, int32_t r, const char *path) {
    const int32_t n = number_of(d);
    const std::string model = CleanModelText(d);
    switch (r) {
    case 0:
    case UPD_REBOOT: break;
    case TMPL_OPEN: scfxPrint("Failed to open file %s for reading!", path); break;
    case TMPL_READ: scfxPrint("Unable to read file %s (Read error) !", path); break;
    case TMPL_NO_PORT: scfxPrint("No compatible HBA(s) found in current system !"); break;
    case TMPL_IDS: scfxPrint("Incorrect file for HBA instance %d - %s (ssvid or ssvid)!", n, model.c_str()); break;
    case TMPL_EMPTY: scfxPrint("File %s appears to be corrupted!", path); break;
    case TMPL_INVALID: scfxPrint("Selected file has invalid data (%s)!", path); break;
    case TMPL_SIGNATURE: scfxPrint("Incorrect PEP board config file for HBA instance %d - %s!", n, model.c_str()); break;
    case TMPL_MEMORY: scfxPrint("Memory allocation error!"); break;
    case BRD_ADAPTER_NEWER: scfxPrint(kPepNewer, n, tmpl_reported_model(d).c_str()); break;
    case BRD_SAME_VERSION: scfxPrint(kPepSame, n, tmpl_reported_model(d).c_str()); break;
    default: scfxPrint("Unable to continue. File validation failed (%s)!", path); break;
    }
}

// This check is wider than ZMFGUpdatePEPBoardConfigFromFileToHBAPort. That function then returns
// BRD_NOT_ALL_DONE for type 9 on TRC 25, and for types 7 and 8 on TRC 27.
bool pep_port_fits(const SDMDevice *d, uint32_t type) {
    const int32_t trc = CoreGetTRCType(d);
    return (type == 7 || type == 8 || type == 9) && (trc == 25 || trc == 27);
}

}  // namespace

int32_t GetPEPBrdCfgVersionFromFile(std::span<const uint8_t> image, PepBoardCfgVersion *pVersions) {
    return take_pep_version(image, pVersions, true, "GetPEPBrdCfgVersionFromFile");
}

int32_t GetAdapterPEPBrdCfgVersion(std::span<const uint8_t> image, PepBoardCfgVersion *pVersions) {
    return take_pep_version(image, pVersions, false, "GetAdapterPEPBrdCfgVersion");
}

int32_t updatePEPBoardConfigBuffer(SDMDevice *pDevice, const char *pTemplateFile, uint8_t *pReadBuffer, uint32_t bufSize,
                                   uint32_t) {
    // A null buffer becomes an empty span, so pep_compile returns TMPL_OPEN for it.
    return pep_compile(pDevice, pTemplateFile, std::span<uint8_t>(pReadBuffer, pReadBuffer ? bufSize : 0), true);
}

int32_t GetPEPBoardConfigBufferFromFile(SDMDevice *pDevice, const char *pDataFile, uint8_t *pReadBuffer, uint32_t bufSize,
                                        uint32_t) {
    // The file-side compile, which never reaches the type 27 patcher.
    return pep_compile(pDevice, pDataFile, std::span<uint8_t>(pReadBuffer, pReadBuffer ? bufSize : 0), false);
}

int32_t getPEPBrdCfgVersionFromAdapter(SDMDevice *pDevice, PepBoardCfgVersion *pVersions) {
    int32_t readStatus = 0;
    // The region read's own status is dropped here, so callers see only the version status.
    return pep_adapter_version(pDevice, pVersions, &readStatus);
}

int32_t ReadPEPBoardConfigBufferFromFile(SDMDevice *pDevice, const char *pPEPBrdCfgFileName, PepBoardCfgVersion *pVersions,
                                         uint32_t) {
    if (!pDevice) return TMPL_NO_PORT;
    // Unlike the adapter read, an unsupported port prints its own line here.
    if (CoreGetTRCType(pDevice) != 25) {
        scfxPrint("Current command is not supported with HBA instance %d - %s!", number_of(pDevice),
                  CleanModelText(pDevice).c_str());
        return FWT_NOT_SUPPORTED;
    }
    if (!pPEPBrdCfgFileName) return kNoFileName;
    if (int32_t st = tmpl_size_file(pPEPBrdCfgFileName, true)) return st;
    std::vector<uint8_t> image;
    // The buffer is zero-filled to PEP_VERSION_IMAGE bytes, and an allocation failure is turned
    // into TMPL_MEMORY.
    try {
        image.assign(PEP_VERSION_IMAGE, 0);
    } catch (const std::bad_alloc &) {
        return TMPL_MEMORY;
    }
    const int32_t st = GetPEPBoardConfigBufferFromFile(pDevice, pPEPBrdCfgFileName, image.data(), PEP_VERSION_IMAGE,
                                                       PEP_BOARD_CONFIG_REGION);
    if (st != TMPL_OK) return st;
    // The compiled file image is checked and its version taken with the same rules as the
    // adapter's region.
    const int32_t vst = GetPEPBrdCfgVersionFromFile(image, pVersions);
    if (vst != 0) tmpl_report(pPEPBrdCfgFileName, 0, "the compiled board config has no PEP signature");
    return vst;
}

int32_t ComparePEPBoardConfigVersion(SDMDevice *pDevice, const char *pPEPBrdCfgFileName) {
    // Only the verdict is returned, so a failed read on either side looks the same as "adapter is
    // newer".
    return pep_compare(pDevice, pPEPBrdCfgFileName).verdict;
}

int32_t RetrievePEPBrdCfgVersionFromAdapter(SDMDevice *pDevice, char *pVersionString, int32_t versionLen) {
    // A null buffer or a non-positive length returns -1 before anything is written.
    if (!pVersionString || versionLen <= 0) return -1;
    // The buffer is cleared first, so every failure leaves an empty text. A null device returns 0
    // with that empty text.
    std::memset(pVersionString, 0, static_cast<size_t>(versionLen));
    if (!pDevice) return 0;
    PepBoardCfgVersion v{};
    const int32_t st = getPEPBrdCfgVersionFromAdapter(pDevice, &v);
    if (st == 0)
        std::snprintf(pVersionString, static_cast<size_t>(versionLen), "%d.%d.%d.%d", v.ExistingVersionMajor,
                      v.ExistingVersionMinor, v.ExistingVersionSubMinor, v.ExistingVersionTest);
    return st;
}

int32_t DisplayPEPBrdCfgVersionFromAdapter(SDMDevice *pDevice) {
    // Ports other than TRC type 25 return 0 without printing anything.
    if (!pDevice || CoreGetTRCType(pDevice) != 25) return 0;
    // Four numbers of up to three digits, with dots between them, take at most 15 characters plus
    // the terminator.
    char version[32];
    const int32_t st = RetrievePEPBrdCfgVersionFromAdapter(pDevice, version, sizeof version);
    const std::string model = tmpl_reported_model(pDevice);
    if (st == 0)
        scfxPrint("HBA %d (%s): PEP board cfg version=%s", number_of(pDevice), model.c_str(), version);
    else
        scfxPrint("Unable to read PEP board cfg version of HBA instance %d %s", number_of(pDevice), model.c_str());
    return st;
}

// The order is gate, copy, compile in place, then a verified write. The write can restore the
// bytes as read if it fails.
int32_t UpdatePEPBrdCfgFromDatFile(SDMDevice *pDevice, const char *pFileName) {
    board_gate gate;
    gate.trc = {25, 27};
    gate.region = PEP_BOARD_CONFIG_REGION;
    std::vector<uint8_t> image;
    int32_t st = pass_board_gate(pDevice, pFileName, gate, image);
    if (st != 0) return st;
    const int32_t n = number_of(pDevice);
    const std::string model = CleanModelText(pDevice);
    // This copy must be taken before the compile, because the compile overwrites image in place.
    const std::vector<uint8_t> asRead = image;
    st = updatePEPBoardConfigBuffer(pDevice, pFileName, image.data(), static_cast<uint32_t>(image.size()),
                                    PEP_BOARD_CONFIG_REGION);
    switch (st) {
    case TMPL_OK: break;
    case TMPL_OPEN: scfxPrint("Cannot open default/template file!"); return st;
    case TMPL_IDS: scfxPrint("Incorrect file for HBA instance %d - %s (ssvid or ssvid)!", n, model.c_str()); return st;
    case TMPL_EMPTY: scfxPrint("File %s appears to be corrupted!", pFileName); return st;
    case TMPL_INVALID: scfxPrint("Selected file has invalid data (%s)!", pFileName); return st;
    case TMPL_SIGNATURE: scfxPrint("Incorrect PEP board config file for HBA instance %d - %s!", n, model.c_str()); return st;
    case TMPL_MEMORY: scfxPrint("Memory allocation error!"); return st;
    default: scfxPrint("Unable to read file %s (Read error) !", pFileName); return st;
    }
    scfxPrint("Updating PEP Board Config of HBA instance %d - %s...", n, model.c_str());
    const uint32_t w = write_region(pDevice, PEP_BOARD_CONFIG_REGION, image, asRead, 0);
    // REGION_API_NOT_ACTIVATED is counted as a success that needs a reboot and is returned as
    // UPD_REBOOT.
    if (w == 0 || w == REGION_API_NOT_ACTIVATED) {
        scfxPrint("Successful, please reboot for the change to take effect.");
        return w == 0 ? 0 : UPD_REBOOT;
    }
    scfxPrint("Unable to update %s of HBA instance %d. Error 0x%x (%s)!", "PEP Board Config", n, w, api_error_text(w));
    return BRD_NOT_ALL_DONE;
}

int32_t ZMFGUpdatePEPBoardConfigFromFileToHBAPort(SDMDevice *pDevice, const char *pPEPBrdCfgFileName, uint32_t uHBAType) {
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return BRD_NOT_ALL_DONE;
    }
    if (isVirtualPortHBA(pDevice)) return BRD_NOT_ALL_DONE;
    const int32_t trc = CoreGetTRCType(pDevice);
    // Types 7 and 8 need TRC type 25 and type 9 needs type 27. Every other combination, like a
    // virtual port, returns BRD_NOT_ALL_DONE without printing a line.
    if (((uHBAType == 7 || uHBAType == 8) && trc == 25) || (uHBAType == 9 && trc == 27))
        return UpdatePEPBrdCfgFromDatFile(pDevice, pPEPBrdCfgFileName);
    return BRD_NOT_ALL_DONE;
}

int32_t UpdateAdapterPEPBoardConfigFromFile(SDMDevice *pDevice, const char *pPEPBrdCfgFileName, int32_t iEnableAllPorts,
                                            uint32_t uHBAType) {
    if (!pDevice || !pPEPBrdCfgFileName || isVirtualPortHBA(pDevice) || !pep_port_fits(pDevice, uHBAType))
        return TMPL_NO_PORT;
    // Only flash statuses 1 and 3 let the update go ahead.
    const int32_t go = CheckAdapterFlashUpdateStatus(pDevice, iEnableAllPorts);
    if (go != 1 && go != 3) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateAdapterPEPBoardConfigFromFile: Skipping PEP board config of HBA %d (%s)",
                       number_of(pDevice), tmpl_reported_model(pDevice).c_str());
        return BRD_NO_PORT;
    }
    // A forced update skips the comparison, and no port line is printed after it.
    if (GetForceUpdateOption()) return ZMFGUpdatePEPBoardConfigFromFileToHBAPort(pDevice, pPEPBrdCfgFileName, uHBAType);
    const PepVerdict v = pep_compare(pDevice, pPEPBrdCfgFileName);
    if (v.adapter_failure) {
        print_retrieve_failed(pDevice);
        return v.adapter_failure;
    }
    if (v.file_failure) {
        // The size and chip-type lines were printed by the read itself.
        if (v.file_failure != TMPL_OPEN && v.file_failure != TMPL_EMPTY && v.file_failure != FWT_NOT_SUPPORTED)
            pep_port_line(pDevice, v.file_failure, pPEPBrdCfgFileName);
        return v.file_failure;
    }
    if (v.verdict == BRD_ADAPTER_IS_NEWER || v.verdict == BRD_VERSIONS_EQUAL) {
        // The verdict is turned into the result codes that the all-ports loop counts and that
        // pep_port_line prints.
        const int32_t r = v.verdict == BRD_ADAPTER_IS_NEWER ? BRD_ADAPTER_NEWER : BRD_SAME_VERSION;
        pep_port_line(pDevice, r, pPEPBrdCfgFileName);
        return r;
    }
    const int32_t r = ZMFGUpdatePEPBoardConfigFromFileToHBAPort(pDevice, pPEPBrdCfgFileName, uHBAType);
    // A write result of 0 or UPD_REBOOT prints nothing here, because the write path printed its
    // own line.
    pep_port_line(pDevice, r, pPEPBrdCfgFileName);
    return r;
}

int32_t UpdatePEPBoardConfigFromFileToAllHBAs(const char *pPEPBrdCfgFileName, uint32_t uHBAType) {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return BRD_NO_PORT;
    }
    // A port that has no matching payload is counted as considered but not done. A port whose
    // adapter is newer is neither done nor failed. For example, with two ports, one updated and
    // one newer, considered is 2 and done is 1, so the call returns BRD_NOT_ALL_DONE.
    uint32_t considered = 0, done = 0, failed = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        if (isVirtualPortHBA(d) || !pep_port_fits(d, uHBAType)) continue;
        ++considered;
        char path[260];
        if (!payload_of(d, pPEPBrdCfgFileName, path,
                        "UpdatePEPBoardConfigFromFileToAllHBAs: Skipping PEP board config of HBA %d (%s). No payload file matched!"))
            continue;
        // A size failure on one port's file ends the whole loop with that status, and later ports
        // are not touched.
        if (int32_t st = tmpl_size_file(path, true)) return st;
        const int32_t r = UpdateAdapterPEPBoardConfigFromFile(d, path, 0, uHBAType);
        if (r == 0 || r == BRD_SAME_VERSION || r == BRD_NO_PORT) ++done;
        else if (r != BRD_ADAPTER_NEWER) ++failed;
    }
    return (considered == done && failed == 0) ? 0 : BRD_NOT_ALL_DONE;
}

// ---- Converged board config.

namespace {

// Each entry is 8 bytes at CNA_MAC_TABLE_AT + 8 * index: the low 32 bits first, then the high 32
// bits, both little-endian. An entry that cannot be read yields an all-zero address.
void mac_of(std::span<const uint8_t> cfg, uint32_t index, uint8_t mac[6]) {
    dv_byte_reader r(cfg);
    uint32_t lo = 0, hi = 0;
    if (!r.seek(CNA_MAC_TABLE_AT + 8 * index) || !r.u32le(lo) || !r.u32le(hi)) {
        std::memset(mac, 0, 6);
        return;
    }
    // Transmission order: bytes 1 and 0 of the high field, then 3 to 0 of the low one.
    mac[0] = static_cast<uint8_t>(hi >> 8);
    mac[1] = static_cast<uint8_t>(hi);
    mac[2] = static_cast<uint8_t>(lo >> 24);
    mac[3] = static_cast<uint8_t>(lo >> 16);
    mac[4] = static_cast<uint8_t>(lo >> 8);
    mac[5] = static_cast<uint8_t>(lo);
}

// Each function's SSID is 4 bytes at CNA_SSID_AT + 4 * f. An SSID that cannot be read comes back
// as 0, which the caller treats as generic.
uint32_t ssid_of(std::span<const uint8_t> cfg, uint32_t f) {
    dv_byte_reader r(cfg);
    uint32_t v = 0;
    if (r.seek(CNA_SSID_AT + 4 * f)) r.u32le(v);
    return v;
}

}  // namespace

void PreserveBrdConfigData_varno(std::span<uint8_t> brd_cfg_ptr, std::span<const uint8_t> brd_cfg_flash) {
    // Both buffers must hold at least CNA_BRD_CFG_SIZE bytes; otherwise nothing is copied.
    if (brd_cfg_ptr.size() < CNA_BRD_CFG_SIZE || brd_cfg_flash.size() < CNA_BRD_CFG_SIZE) return;
    std::copy_n(brd_cfg_flash.begin() + CNA_MAC_TABLE_AT, CNA_MAC_TABLE_SIZE, brd_cfg_ptr.begin() + CNA_MAC_TABLE_AT);
}

uint32_t ComputeFeatureConfigAreaChecksum(std::span<uint8_t> buffer, uint32_t iChkSumInitOffset) {
    // The whole buffer, from offset 0 to its end, is summed with the result kept at
    // iChkSumInitOffset, and the checksum is returned.
    return tmpl_seal(buffer, iChkSumInitOffset, 0, static_cast<uint32_t>(buffer.size()));
}

int32_t ValidateVarnoBrdConfigChecksum(std::span<uint8_t> buffer, uint32_t iChkSumInitOffset) {
    dv_byte_reader r(buffer);
    uint32_t stored = 0;
    // An offset whose 4 bytes lie beyond the buffer counts as a checksum failure.
    if (!r.seek(iChkSumInitOffset) || !r.u32le(stored)) return BRD_CHECKSUM;
    // The stored value is read first. The recomputation then runs over the same buffer and must
    // give the same number.
    return ComputeFeatureConfigAreaChecksum(buffer, iChkSumInitOffset) == stored ? 0 : BRD_CHECKSUM;
}

void GetENodeMacAddress_varno(uint8_t pENodeMacAddr[6], std::span<const uint8_t> brd_cfg_flash, uint32_t port_num) {
    // Even port numbers take table entry 2 and odd ones take entry 3; for example, port 0 uses
    // entry 2.
    mac_of(brd_cfg_flash, port_num % 2 == 0 ? 2 : 3, pENodeMacAddr);
}

void PrintENodeMacAddress(const uint8_t m[6]) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "PrintENodeMacAddress: Nvram ENode Mac Address: %02X:%02X:%02X:%02X:%02X:%02X", m[0],
                   m[1], m[2], m[3], m[4], m[5]);
}

void PrintMacAddresses_varno(std::span<const uint8_t> brd_cfg_ptr, uint32_t port_num) {
    // The port's parity selects every other entry. Port 1 prints entries 1, 3, and so on up to 15,
    // which is eight addresses.
    for (uint32_t i = port_num % 2; i < 16; i += 2) {
        uint8_t m[6];
        mac_of(brd_cfg_ptr, i, m);
        // The one-digit numbers carry a blank before the colon, the two-digit ones none.
        ZELKLogMessage(ZELK_MSG_DEBUG,
                       i < 10 ? "Boad Config Mac Address %u : %02X:%02X:%02X:%02X:%02X:%02X"
                              : "Boad Config Mac Address %u: %02X:%02X:%02X:%02X:%02X:%02X",
                       i, m[0], m[1], m[2], m[3], m[4], m[5]);
    }
}

int32_t updateVarnoBoardConfigBuffer(SDMDevice *pDevice, const char *pTemplateFile, uint8_t *pReadBuffer, uint32_t bufSize,
                                     uint32_t) {
    if (!pDevice) return TMPL_NO_PORT;
    // A null device gives TMPL_NO_PORT; a missing file, a null buffer or a zero size gives
    // TMPL_OPEN.
    if (!pTemplateFile || !pReadBuffer || bufSize == 0) return TMPL_OPEN;
    // No row rule: the IDs and the signature are written as they stand, and
    // the checksum is the caller's.
    tmpl_row_rule rule = [](tmpl_row &row) -> int32_t {
        const uint16_t key = tmpl_key_of(row);
        if (key == BC_CHECKSUM || key == BC_VERSION || key == BC_FEATURE_EXCLUSIVE)
            ZELKLogMessage(ZELK_MSG_DEBUG, "updateVarnoBoardConfigBuffer: row 0x%x at offset %u", key, row.offset);
        return TMPL_OK;
    };
    tmpl_compile_in in;
    in.path = pTemplateFile;
    in.twin = tmpl_twin::board_config;
    in.probe_size = bufSize;
    // No output record is asked for, so only the compile status comes back.
    return tmpl_compile(in, std::span<uint8_t>(pReadBuffer, bufSize), rule, nullptr);
}

int32_t UpdateVarnoAdapterBrdCfgFromDatFile(SDMDevice *pDevice, const char *pFileName) {
    board_gate gate;
    gate.trc = {21, 24};
    gate.region = CNA_BOARD_CONFIG_REGION;
    // The record is 20 KiB; a smaller region is refused, never patched in part.
    gate.min_size = CNA_BRD_CFG_SIZE;
    gate.tell_memory = true;
    std::vector<uint8_t> image;
    int32_t st = pass_board_gate(pDevice, pFileName, gate, image);
    if (st != 0) return st;
    const int32_t n = number_of(pDevice);
    const std::string model = CleanModelText(pDevice);
    const std::vector<uint8_t> asRead = image;
    // The first CNA_BRD_CFG_SIZE bytes of the copy as read. This is in range because the gate's
    // min_size refused any shorter region.
    const std::span<const uint8_t> flash(asRead.data(), CNA_BRD_CFG_SIZE);
    st = updateVarnoBoardConfigBuffer(pDevice, pFileName, image.data(), static_cast<uint32_t>(image.size()),
                                      CNA_BOARD_CONFIG_REGION);
    switch (st) {
    case TMPL_OK: break;
    case TMPL_OPEN: scfxPrint("Cannot open default/template file!"); return st;
    case TMPL_EMPTY: scfxPrint("File %s appears to be corrupted!", pFileName); return st;
    case TMPL_INVALID: scfxPrint("Selected file has invalid data (%s)!", pFileName); return st;
    case TMPL_MEMORY: scfxPrint("Memory allocation error!"); return st;
    default: scfxPrint("Unable to read file %s (Read error) !", pFileName); return st;
    }
    const std::span<uint8_t> cfg(image.data(), CNA_BRD_CFG_SIZE);
    bool generic = true;
    // The template counts as generic only when all eight function SSIDs are zero. A generic
    // template skips the SSID match below.
    for (uint32_t f = 0; f < 8; ++f) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVarnoAdapterBrdCfgFromDatFile: File SSID_fun_%u=0x%08x Flash SSID_fun_%u=0x%08x", f,
                       ssid_of(cfg, f), f, ssid_of(flash, f));
        if (ssid_of(cfg, f) != 0) generic = false;
    }
    if (!generic) {
        for (uint32_t f = 0; f < 8; ++f) {
            // A template that is not generic must match the flash SSID of every one of the eight
            // functions. The first mismatch refuses it.
            if (ssid_of(cfg, f) == ssid_of(flash, f)) continue;
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           "UpdateVarnoAdapterBrdCfgFromDatFile: SSID mismatch. Incorrect Brd Config for this adapter.");
            scfxPrint("Incorrect Board Config file for HBA instance %d - %s!", n, model.c_str());
            return BRD_SSID_MISMATCH;
        }
    }
    // The adapter's MAC addresses are its own, whatever the template holds
    // there (a generic template would give every adapter the same ones), and
    // the checksum is the final record's.
    PreserveBrdConfigData_varno(cfg, flash);
    // GetPortIndex minus one gives the port number whose parity picks the MAC entries that are
    // logged.
    const uint32_t port = static_cast<uint32_t>(GetPortIndex(pDevice) - 1);
    PrintMacAddresses_varno(cfg, port);
    uint8_t enode[6];
    GetENodeMacAddress_varno(enode, cfg, port);
    PrintENodeMacAddress(enode);
    // The checksum is sealed after the MAC table is restored, so the sum covers the record's final
    // bytes, and is then verified at once.
    ComputeFeatureConfigAreaChecksum(cfg, CNA_CHECKSUM_AT);
    if (ValidateVarnoBrdConfigChecksum(cfg, CNA_CHECKSUM_AT) != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVarnoAdapterBrdCfgFromDatFile: Checksum Calculation Error.");
        scfxPrint("Selected file has incorrect checksum (%s)!", pFileName);
        return BRD_CHECKSUM;
    }
    scfxPrint("Updating Board Config parameters of HBA instance %d - %s...", n, model.c_str());
    // Unlike the PEP path, any nonzero write status counts as a failure here, including
    // REGION_API_NOT_ACTIVATED.
    const uint32_t w = write_region(pDevice, CNA_BOARD_CONFIG_REGION, image, asRead, 0);
    if (w == 0) {
        scfxPrint("Success");
        return 0;
    }
    scfxPrint("Unable to update %s of HBA instance %d. Error 0x%x (%s)!", "Board Config Parameters", n, w, api_error_text(w));
    return BRD_CNA_WRITE_FAILED;
}

int32_t UpdateCNABoardConfigFromFileToAllHBAs(const char *pBrdCfgFileName, uint32_t uHBAType) {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return BRD_NO_PORT;
    }
    uint32_t considered = 0, written = 0, failed = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        const int32_t trc = CoreGetTRCType(d);
        // Only HBA type 3 is served, on ports of TRC type 21 or 24. Any other type considers no
        // port, so the call returns 0.
        if (isVirtualPortHBA(d) || uHBAType != 3 || (trc != 21 && trc != 24)) continue;
        ++considered;
        char path[260];
        if (!payload_of(d, pBrdCfgFileName, path,
                        "UpdateCNABoardConfigFromFileToAllHBAs: Skipping board config of HBA %d (%s). No payload file matched!"))
            continue;
        if (int32_t st = tmpl_size_file(path, true)) return st;
        // Every nonzero result counts as a failure, and a port without a payload stays unwritten,
        // so either one makes the call return BRD_NOT_ALL_DONE.
        if (UpdateVarnoAdapterBrdCfgFromDatFile(d, path) == 0) ++written;
        else ++failed;
    }
    return (considered == written && failed == 0) ? 0 : BRD_NOT_ALL_DONE;
}

// ---- FC board config.

namespace {

constexpr const char *kFcNewer =
    "Update not needed. The FC board config version of HBA instance %d (%s) is newer than the file version.";
constexpr const char *kFcSame =
    "Update not needed. The FC board config version of HBA instance %d (%s) is the same as the file version.";

// The port's line for a result; the result it returns.
int32_t fc_port_line(const SDMDevice *d, int32_t r, const char *path) {
    const int32_t n = number_of(d);
    const std::string model = tmpl_reported_model(d);
    switch (r) {
    case 0:
    case UPD_REBOOT: scfxPrint("Successful, please reboot for the change to take effect."); return r;
    case TMPL_OPEN: scfxPrint("Failed to open file %s for reading!", path); return r;
    case TMPL_READ: scfxPrint("Unable to read file %s (Read error) !", path); return r;
    case TMPL_NO_PORT: scfxPrint("No compatible HBA(s) found in current system !"); return r;
    case TMPL_IDS: scfxPrint("Incorrect file for HBA instance %d - %s (ssvid or ssvid)!", n, model.c_str()); return r;
    case TMPL_EMPTY: scfxPrint("File %s appears to be corrupted!", path); return r;
    case TMPL_INVALID: scfxPrint("Selected file has invalid data (%s)!", path); return r;
    case TMPL_SIGNATURE: scfxPrint("Incorrect FC board config file for HBA instance %d - %s!", n, model.c_str()); return r;
    case TMPL_MEMORY: scfxPrint("Memory allocation error!"); return r;
    case BRD_ADAPTER_NEWER: scfxPrint(kFcNewer, n, model.c_str()); return r;
    case BRD_SAME_VERSION: scfxPrint(kFcSame, n, model.c_str()); return r;
    case BRD_FC_FAILED: scfxPrint("Failed to update FC board config of HBA instance %d - %s!", n, model.c_str()); return r;
    default: scfxPrint("Unable to continue. File validation failed (%s)!", path); return BRD_FC_FAILED;
    }
}

struct FcVerdict {
    // The same defaults as PepVerdict: with no comparison made, the adapter counts as newer.
    int32_t verdict = BRD_ADAPTER_IS_NEWER;
    int32_t adapter_failure = 0;
    int32_t file_failure = 0;
};

FcVerdict fc_compare(SDMDevice *pDevice, const char *path) {
    FcVerdict out;
    if (!pDevice || !path) return out;
    // TRC type 27 keeps no serdes version the readers know: no verdict but "newer".
    if (CoreGetTRCType(pDevice) != 25) return out;
    int32_t st = GetSerdesVersionFromAdapter(pDevice);
    if (st != 0) {
        out.adapter_failure = st;
        return out;
    }
    // Whether the adapter's table is signed is taken right after the adapter read and before the
    // file is read.
    const bool blank = !SerdesAdapterTableSigned();
    st = GetSerdesVersionFromFile(pDevice, path);
    if (st != 0) {
        out.file_failure = st;
        return out;
    }
    const SerdesVersion *v = GetSerdesVersion();
    // A null version keeps the default verdict with no failure set.
    if (!v) return out;
    ZELKLogMessage(ZELK_MSG_DEBUG, "Adapter verion==%d.%d.%d", v->ExistingVersionMajor, v->ExistingVersionMinor,
                   v->ExistingVersionSubMinor);
    ZELKLogMessage(ZELK_MSG_DEBUG, "File verion=%d.%d.%d", v->NewVersionMajor, v->NewVersionMinor, v->NewVersionSubMinor);
    // A serdes part without its signature (erased, or torn by a write that
    // stopped) is older than any template.
    if (blank) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "CompareFCBoardConfigVersion: the adapter's serdes part carries no signature");
        out.verdict = BRD_TEMPLATE_NEWER;
        return out;
    }
    const uint8_t a[3] = {v->ExistingVersionMajor, v->ExistingVersionMinor, v->ExistingVersionSubMinor};
    const uint8_t f[3] = {v->NewVersionMajor, v->NewVersionMinor, v->NewVersionSubMinor};
    out.verdict = BRD_VERSIONS_EQUAL;
    // Only major, minor and sub-minor are compared, most significant first. For example, adapter
    // 2.1.4 against file 2.1.3 means the adapter is newer.
    for (int i = 0; i < 3; ++i) {
        if (a[i] == f[i]) continue;
        out.verdict = a[i] < f[i] ? BRD_TEMPLATE_NEWER : BRD_ADAPTER_IS_NEWER;
        break;
    }
    return out;
}

bool fc_gate_fits(const SDMDevice *d, uint32_t type) {
    const int32_t trc = CoreGetTRCType(d);
    // Type 3 needs TRC type 21 or 24, types 7 and 8 need 25, and type 9 needs 27.
    return (type == 3 && (trc == 21 || trc == 24)) || ((type == 7 || type == 8) && trc == 25) || (type == 9 && trc == 27);
}

}  // namespace

int32_t updateVarnoFCBoardCfgBuffer(SDMDevice *pDevice, const char *pTemplateFile, uint8_t *pRetBufferFromAdapter,
                                    int32_t bufSize, uint32_t) {
    // A missing buffer is refused here only when both the device and the file are given. Otherwise
    // the empty span goes on to fc_board_config_compile.
    if (pDevice && pTemplateFile && (!pRetBufferFromAdapter || bufSize <= 0)) return TMPL_OPEN;
    fc_board_compile_rules how;
    how.board_signatures = true;
    return fc_board_config_compile(
        pDevice, pTemplateFile,
        std::span<uint8_t>(pRetBufferFromAdapter, pRetBufferFromAdapter && bufSize > 0 ? static_cast<size_t>(bufSize) : 0),
        how);
}

int32_t CompareFCBoardConfigVersion(SDMDevice *pDevice, const char *pFCBrdCfgFileName) {
    return fc_compare(pDevice, pFCBrdCfgFileName).verdict;
}

int32_t UpdateFCBoardCfgFromDatFile(SDMDevice *pDevice, uint32_t uRegion, const char *pFileName) {
    if (!pDevice) return TMPL_NO_PORT;
    if (isVirtualPortHBA(pDevice)) return UPD_VIRTUAL_PORT;
    uint16_t chip = 0;
    if (!isAdapterSupported(pDevice, &chip)) return kUnsupported;
    // Each early failure returns without printing anything; callers print through fc_port_line.
    if (int32_t st = tmpl_size_file(pFileName, false)) return st;
    // The region is read into a buffer of its own size, released on every path.
    std::vector<uint8_t> image;
    // The region's bytes go into image, and the copy taken next keeps them as read before the
    // compile changes image.
    int32_t st = tmpl_read_region(pDevice, uRegion, image);
    if (st != 0) return st;
    const std::vector<uint8_t> asRead = image;
    st = updateVarnoFCBoardCfgBuffer(pDevice, pFileName, image.data(), static_cast<int32_t>(image.size()), uRegion);
    if (st != 0) return st;
    scfxPrint("Updating FC board config of HBA instance %d (%s)...", number_of(pDevice), tmpl_reported_model(pDevice).c_str());
    // Unlike the PEP and converged writes, the FC write passes 1 as disableReset.
    const uint32_t w = write_region(pDevice, uRegion, image, asRead, 1);
    if (w == 0) return 0;
    if (w == REGION_API_NOT_ACTIVATED) return UPD_REBOOT;
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateFCBoardCfgFromDatFile: AppUpdateOptionRomEx2() return 0x%x (%s).", w, api_error_text(w));
    return BRD_FC_FAILED;
}

int32_t ZMFGUpdateFCBoardConfigFromFileToHBAPort(SDMDevice *pDevice, const char *pFCBoardConfigFileName, uint32_t uHBAType) {
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return BRD_FC_FAILED;
    }
    if (isVirtualPortHBA(pDevice) || !fc_gate_fits(pDevice, uHBAType)) return BRD_FC_FAILED;
    // The region is always FC_BOARD_CONFIG_REGION, whatever the HBA type.
    return UpdateFCBoardCfgFromDatFile(pDevice, FC_BOARD_CONFIG_REGION, pFCBoardConfigFileName);
}

int32_t UpdateAdapterFCBoardConfigFromFile(SDMDevice *pDevice, const char *pFCBrdCfgFileName, int32_t iEnableAllPorts,
                                           uint32_t uHBAType) {
    // Only HBA types 7 and 8 are served. A missing device or file, or a virtual port, returns
    // TMPL_NO_PORT without printing anything.
    if (!pDevice || !pFCBrdCfgFileName || isVirtualPortHBA(pDevice) || (uHBAType != 7 && uHBAType != 8))
        return TMPL_NO_PORT;
    const int32_t n = number_of(pDevice);
    const std::string model = tmpl_reported_model(pDevice);
    const int32_t trc = CoreGetTRCType(pDevice);
    if (trc != 25 && trc != 27) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateAdapterFCBoardConfigFromFile: Skipping FC board config update of HBA %d (%s)", n,
                       model.c_str());
        return BRD_NO_PORT;
    }
    // The flash-status check runs only when iEnableAllPorts is 0, which is what the all-ports loop
    // passes.
    if (!iEnableAllPorts) {
        const int32_t go = CheckAdapterFlashUpdateStatus(pDevice, iEnableAllPorts);
        if (go != 1 && go != 3) {
            scfxPrint("FC board config update of HBA %d (%s) not needed.", n, model.c_str());
            return TMPL_NO_PORT;
        }
    }
    if (!GetForceUpdateOption()) {
        const FcVerdict v = fc_compare(pDevice, pFCBrdCfgFileName);
        if (v.adapter_failure) {
            print_retrieve_failed(pDevice);
            return v.adapter_failure;
        }
        // File failures are printed and returned through fc_port_line, which turns any code it
        // does not list into BRD_FC_FAILED.
        if (v.file_failure) return fc_port_line(pDevice, v.file_failure, pFCBrdCfgFileName);
        if (v.verdict == BRD_ADAPTER_IS_NEWER) return fc_port_line(pDevice, BRD_ADAPTER_NEWER, pFCBrdCfgFileName);
        if (v.verdict == BRD_VERSIONS_EQUAL) return fc_port_line(pDevice, BRD_SAME_VERSION, pFCBrdCfgFileName);
    }
    // A forced update, or a newer template, writes the port, and the write's result is printed and
    // returned through fc_port_line.
    return fc_port_line(pDevice, ZMFGUpdateFCBoardConfigFromFileToHBAPort(pDevice, pFCBrdCfgFileName, uHBAType),
                        pFCBrdCfgFileName);
}

int32_t UpdateFCBoardConfigFromFileToAllHBAs(const char *pFCBrdCfgFileName, uint32_t uHBAType) {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return BRD_NO_PORT;
    }
    uint32_t considered = 0, done = 0, failed = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        const int32_t trc = CoreGetTRCType(d);
        if (isVirtualPortHBA(d) || (uHBAType != 7 && uHBAType != 8) || (trc != 25 && trc != 27)) continue;
        ++considered;
        char path[260];
        if (!payload_of(d, pFCBrdCfgFileName, path,
                        "UpdateFCBoardConfigFromFileToAllHBAs: Skipping FC board config update of HBA %d (%s) - Found no matching file!"))
            continue;
        if (int32_t st = tmpl_size_file(path, true)) return st;
        const int32_t r = UpdateAdapterFCBoardConfigFromFile(d, path, 0, uHBAType);
        // These are the same counting rules as the PEP loop, except that UPD_REBOOT also counts as
        // done.
        if (r == 0 || r == UPD_REBOOT || r == BRD_SAME_VERSION || r == BRD_NO_PORT) ++done;
        else if (r != BRD_ADAPTER_NEWER) ++failed;
    }
    return (considered == done && failed == 0) ? 0 : BRD_FC_FAILED;
}

int32_t ZMFGUpdateFCBoardConfigFromFileToAllHBAs(const char *pFCBoardConfigFileName, uint32_t uHBAType) {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return TMPL_NO_PORT;
    }
    // The single shared file is checked once before any port is touched.
    if (int32_t st = tmpl_size_file(pFCBoardConfigFileName, true)) return st;
    int32_t result = 0;
    bool anyFailed = false;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        const int32_t trc = CoreGetTRCType(d);
        // Only type 3 on TRC 21 or 24, or type 7 on TRC 25, is written here. Types 8 and 9 write
        // no port.
        const bool fits = (uHBAType == 3 && (trc == 21 || trc == 24)) || (uHBAType == 7 && trc == 25);
        if (isVirtualPortHBA(d) || !fits) continue;
        const int32_t go = CheckAdapterFlashUpdateStatus(d, 0);
        // Ports whose flash status is not 1 or 3 are skipped and do not count as failures.
        if (go != 1 && go != 3) continue;
        result = ZMFGUpdateFCBoardConfigFromFileToHBAPort(d, pFCBoardConfigFileName, uHBAType);
        if (result != 0) anyFailed = true;
    }
    // result holds only the last port's status. If no port failed it is 0, so the call returns
    // either 0 or BRD_FC_FAILED.
    return anyFailed ? BRD_FC_FAILED : result;
}
