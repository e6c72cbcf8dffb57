// The firmware preload and serdes table displays, the updates of one named
// region from a named template, and the board-type routines over them. No
// operation of the run reaches them; they stand on the readers and compiles
// of the default run's steps.
#include <cstdio>
#include <string>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/display.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/updateall.h"
#include "common/src/templates/fwtable.h"
#include "common/src/templates/tmpldata.h"
#include "common/src/templates/tmplport.h"
#include "sdmapi/dv_nvram.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Returned when isAdapterSupported turns the port down, by the single-region update and by the
// all-adapter loop.
constexpr int32_t kUnsupported = 7;
// Returned by UpdateSpecificFlashRegionFromFile whenever the verified write reports any nonzero
// API status; the API status itself is only printed.
constexpr int32_t kSingleWriteFailed = 34;
// Result of UpdateFCPreloadTableFromFileToAllHBAs when at least one port failed or had no matching
// payload file.
constexpr int32_t kNotAllDone = 211;

// The instance number printed in every message about a port.
int32_t number_of(const SDMDevice *d) { return static_cast<int32_t>(d->DeviceNumber); }

// TRC types treated as having no firmware table: 13, 17 and every type at or below 11. For
// example, 12 gives false and 11 gives true; the displays print N/A for a true result.
bool no_table(int32_t trc) { return trc == 13 || trc == 17 || trc <= 11; }

// Formats up to three int arguments into a 128-byte buffer before printing, so longer text is cut
// by snprintf. Arguments the format does not use are ignored.
void raw(const char *fmt, int a = 0, int b = 0, int c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    scfxDiagnosticsPrint(text);
}

constexpr const char *kNA = "\tCurrent Version: N/A\n";

// The line of a failed compile of a region update; 35 by region.
void print_region_failure(const SDMDevice *d, int32_t st, uint32_t region, const char *path) {
    const int32_t n = number_of(d);
    const std::string model = CleanModelText(d);
    switch (st) {
    case TMPL_OPEN: scfxPrint("Cannot open default/template file!"); break;
    case TMPL_READ: scfxPrint("Unable to read file %s (Read error) !", path); break;
    case TMPL_IDS: scfxPrint("Incorrect file for HBA instance %d - %s (ssvid or ssvid)!", n, model.c_str()); break;
    case TMPL_EMPTY: scfxPrint("File %s appears to be corrupted!", path); break;
    case TMPL_INVALID: scfxPrint("Selected file has invalid data (%s)!", path); break;
    // The signature text depends on the region: region 0x13 gets the input-data text, and every
    // other region gets the serdes-file text.
    case TMPL_SIGNATURE:
        if (region == FW_PRELOAD_REGION)
            scfxPrint("Incorrect input data file for HBA instance %d - %s !", n, model.c_str());
        else
            scfxPrint("Incorrect firmware serdes file for HBA instance %d - %s!", n, model.c_str());
        break;
    case TMPL_MEMORY: scfxPrint("Memory allocation error!"); break;
    // Any status not listed above, such as 354 or 115, reuses the read-error text.
    default: scfxPrint("Unable to read file %s (Read error) !", path); break;
    }
}

}  // namespace

// ---- Displays.
int32_t DisplayAdapterFwPreloadTablesVersion(SDMDevice *pDevice) {
    // A null device prints the lookup message and returns TMPL_NO_PORT without reading anything.
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return TMPL_NO_PORT;
    }
    // The reader fills the shared record that GetFwPreloadVersion hands back. Both the status and
    // a non-null record are needed before the Existing fields are printed.
    const int32_t st = GetFwPreloadVersionFromAdapter(pDevice);
    const FwPreloadVersion *v = GetFwPreloadVersion();
    if (st == 0 && v) {
        scfxPrint("Current FWA version of HBA instance %d (%s) is v%d.%d.%d", number_of(pDevice),
                  tmpl_reported_model(pDevice).c_str(), v->ExistingVersionMajor, v->ExistingVersionMinor,
                  v->ExistingVersionSubMinor);
        // Releases the shared record once it has been printed, so a later GetFwPreloadVersion
        // starts empty until another reader runs.
        FreeFwPreloadVersion();
    } else {
        scfxPrint("Unable to query FWA version of current adapter (HBA instance %d - %s)", number_of(pDevice),
                  CleanModelText(pDevice).c_str());
    }
    // Returns the reader's status on both paths, so a caller sees the failure code as well as the
    // printed line.
    return st;
}

int32_t DisplayAdapterSerdesTablesVersion(SDMDevice *pDevice) {
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return TMPL_NO_PORT;
    }
    const int32_t st = GetSerdesVersionFromAdapter(pDevice);
    const SerdesVersion *v = GetSerdesVersion();
    // A failed read returns its status without printing anything, unlike the preload display.
    if (st != 0 || !v) return st;
    const int32_t trc = CoreGetTRCType(pDevice);
    const std::string model = tmpl_reported_model(pDevice);
    // TRC types 12 and 15 show a two-part version. Every other type also shows the sub-minor
    // number.
    if (trc == 12 || trc == 15)
        scfxPrint("Current FC board config version of HBA instance %d (%s) is v%d.%d", number_of(pDevice), model.c_str(),
                  v->ExistingVersionMajor, v->ExistingVersionMinor);
    else
        scfxPrint("Current FC board config version of HBA instance %d (%s) is v%d.%d.%d", number_of(pDevice), model.c_str(),
                  v->ExistingVersionMajor, v->ExistingVersionMinor, v->ExistingVersionSubMinor);
    FreeSerdesVersion();
    return st;
}

void PrintFwPreloadVersionFromAdapter(SDMDevice *pDevice) {
    if (pDevice && no_table(CoreGetTRCType(pDevice))) raw(kNA);
    raw("\n    Adapter Firmware Preload Table: ");
    // Reads the shared record left by an earlier GetFwPreloadVersionFrom* call. The adapter side
    // prints the Existing fields, and a missing record prints N/A.
    const FwPreloadVersion *v = GetFwPreloadVersion();
    if (v) raw("\tCurrent Version: v%d.%d.%d\n", v->ExistingVersionMajor, v->ExistingVersionMinor, v->ExistingVersionSubMinor);
    else raw("N/A\n");
}

void PrintFwPreloadVersionFromFile(SDMDevice *pDevice) {
    // For a no-table type, the file-side display prints only the N/A line and returns before the
    // heading.
    if (pDevice && no_table(CoreGetTRCType(pDevice))) {
        raw(kNA);
        return;
    }
    raw("\n    Firmware Preload Table (File): ");
    const FwPreloadVersion *v = GetFwPreloadVersion();
    // The file side prints the New fields, which hold the template's version.
    if (v) raw("\tCurrent Version: v%d.%d.%d\n", v->NewVersionMajor, v->NewVersionMinor, v->NewVersionSubMinor);
    else raw("N/A\n");
}

namespace {
// Shared by the two serdes displays. A null device leaves trc at 0, which skips the no-table check
// and selects the three-part format.
void print_serdes(SDMDevice *pDevice, const char *heading, bool adapter) {
    const int32_t trc = pDevice ? CoreGetTRCType(pDevice) : 0;
    if (pDevice && no_table(trc)) {
        raw(kNA);
        return;
    }
    raw(heading);
    const SerdesVersion *v = GetSerdesVersion();
    if (!v) {
        raw("N/A\n");
        return;
    }
    // adapter picks the Existing fields (the region as read), and false picks the New fields (the
    // compiled template).
    const int major = adapter ? v->ExistingVersionMajor : v->NewVersionMajor;
    const int minor = adapter ? v->ExistingVersionMinor : v->NewVersionMinor;
    const int sub = adapter ? v->ExistingVersionSubMinor : v->NewVersionSubMinor;
    if (trc == 12 || trc == 15) raw("\tCurrent Version: v%d.%d\n", major, minor);
    else raw("\tCurrent Version: v%d.%d.%d\n", major, minor, sub);
}
}  // namespace

void PrintSerdesPreloadVersionFromAdapter(SDMDevice *pDevice) {
    print_serdes(pDevice, "\n    Adapter Firmware Serdes Table: ", true);
}

void PrintSerdesPreloadVersionFromFile(SDMDevice *pDevice) {
    print_serdes(pDevice, "\n    Firmware Serdes Table (File): ", false);
}

uint32_t GetFwPreloadSignatureFromFile() {
    const FwPreloadVersion *v = GetFwPreloadVersion();
    // Yields 0 when no record is held, so callers cannot tell an absent record from a zero
    // signature.
    return v ? v->SignatureId : 0;
}

// ---- Region updates from a named file.
int32_t FwTemplateKind(uint32_t uRegion, int32_t trc, uint16_t chip, bool singlePort) {
    // Maps region, TRC type, chip revision and the single-port flag to a template kind. Callers
    // use that kind to choose texts: in the single-region update, kinds above 2 read as "Serdes
    // Table".
    switch (uRegion) {
    case FW_PRELOAD_REGION:
        // TRC type 15 is decided before singlePort is looked at. For region 0x13, chip revision 1
        // gives kind 1 and any other revision gives 2, in both forms.
        if (trc == 15) return chip == 1 ? 1 : 2;
        if (singlePort) return 0;
        switch (trc) {
        case 12: return 0;
        case 21:
        case 24: return 6;
        case 25: return 8;
        case 27: return 10;
        default: return -1;
        }
    // Region 0x2B gives kind 3 for any multi-port call. In the single-port form, TRC 12 gives 3
    // and any other type gives 0.
    case SERDES_REGION: return singlePort ? (trc == 12 ? 3 : 0) : 3;
    // Region 0x41 is taken only in the multi-port form.
    case 0x41: return singlePort ? -1 : 4;
    // Region 0xBA is taken only in the single-port form. For example, TRC 21 gives 7, TRC 25 gives
    // 9, and TRC 12 gives 0.
    case FC_BOARD_CONFIG_REGION:
        if (!singlePort) return -1;
        if (trc == 21 || trc == 24) return 7;
        return trc == 25 ? 9 : 0;
    default: return -1;
    }
}

int32_t UpdateSpecificFlashRegionFromFile(SDMDevice *pDevice, uint32_t uRegion, const char *pFileName) {
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return TMPL_NO_PORT;
    }
    if (isVirtualPortHBA(pDevice)) {
        scfxPrint("Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!",
                  TMPL_WWN8(pDevice->DevicePortProperty.WWN));
        return UPD_VIRTUAL_PORT;
    }
    const int32_t n = number_of(pDevice);
    const std::string model = CleanModelText(pDevice);
    const int32_t trc = CoreGetTRCType(pDevice);
    // Only these pairs have a compile; any other would write the region back
    // as read and call that a success.
    const bool fw_area = trc == 12 && (uRegion == FW_PRELOAD_REGION || uRegion == SERDES_REGION);
    const bool board = (trc == 21 || trc == 24 || trc == 25) && uRegion == FC_BOARD_CONFIG_REGION;
    if (trc < 12 || trc == 17 || (!fw_area && !board)) {
        scfxPrint("Current command is not supported with HBA instance %d - %s!", n, model.c_str());
        return FWT_NOT_SUPPORTED;
    }
    // isAdapterSupported fills chip, which later selects the kind used by the failure text.
    uint16_t chip = 0;
    if (!isAdapterSupported(pDevice, &chip)) {
        scfxPrint("Option is unsupported with current adapter (HBA instance %d - %s)!", n, model.c_str());
        return kUnsupported;
    }
    // The template file's size is checked before the region is read. Any nonzero status is
    // returned unchanged.
    if (int32_t st = tmpl_size_file(pFileName, true)) return st;
    std::vector<uint8_t> image;
    int32_t st = tmpl_read_region(pDevice, uRegion, image);
    if (st != 0) {
        scfxPrint("Unable to retrieve specified flash region area of current adapter (HBA instance %d - %s)!", n,
                  model.c_str());
        return st;
    }
    // An untouched copy of the region as read, passed to WriteRegionVerified together with the
    // compiled image.
    const std::vector<uint8_t> asRead = image;
    // Every region other than 0x13 that passes the checks above (0x2B, or 0xBA) goes through the
    // serdes version reads.
    const bool serdes = uRegion != FW_PRELOAD_REGION;
    const auto size = static_cast<uint32_t>(image.size());
    // Source 0 records the adapter's existing serdes version before the compile changes the
    // buffer. The status of this read is not checked.
    if (serdes) RetrieveSerdesVersion(pDevice, image.data(), 0, size);
    // Board-config regions use the board compile; regions 0x13 and 0x2B of TRC 12 use the
    // firmware-area compile over the same buffer.
    st = board ? updateVarnoSerdesTableBuffer(pDevice, pFileName, image.data(), static_cast<int32_t>(size), uRegion)
               : updateFwAreaBuffer(pDevice, pFileName, image.data(), static_cast<int32_t>(size), uRegion);
    // After a good compile, Source 1 reads the new version from the compiled image, and its
    // failure also stops the update.
    if (st == 0 && serdes) st = RetrieveSerdesVersion(pDevice, image.data(), 1, size);
    if (st != 0) {
        print_region_failure(pDevice, st, uRegion, pFileName);
        // The serdes record is released on both the failure and the write paths once it has been
        // filled.
        if (serdes) FreeSerdesVersion();
        return st;
    }
    scfxPrint("Updating selected flash sector of HBA instance %d - %s...", n, model.c_str());
    const uint32_t w = WriteRegionVerified(pDevice, uRegion, image.data(), size, asRead, [&](uint8_t *buf, uint32_t len) {
        return AppUpdateOptionRomEx2(pDevice, buf, uRegion, len, 0);
    });
    if (serdes) FreeSerdesVersion();
    // Only a zero API status counts as success here. The all-adapter loop also accepts
    // REGION_API_NOT_ACTIVATED.
    if (w == 0) {
        scfxPrint("Successful, please reboot for the change to take effect.");
        return 0;
    }
    // Traced with singlePort true: region 0x13 on TRC 12 gives kind 0, printed as "Firmware
    // Preload Table", and region 0x2B on TRC 12 gives kind 3, printed as "Serdes Table".
    const int32_t kind = FwTemplateKind(uRegion, trc, chip, true);
    scfxPrint("Unable to update %s of HBA instance %d. Error 0x%x (%s)!", kind > 2 ? "Serdes Table" : "Firmware Preload Table",
              n, w, api_error_text(w));
    return kSingleWriteFailed;
}

int32_t UpdateFirmwareTableFromFileToAllAdapters(uint32_t uRegion, const char *pFileName) {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return TMPL_NO_PORT;
    }
    // The file's size is checked once, before any port is visited; a failure ends the whole call.
    if (int32_t st = tmpl_size_file(pFileName, true)) return st;
    int32_t result = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        const int32_t n = number_of(d);
        const std::string model = CleanModelText(d);
        const int32_t trc = CoreGetTRCType(d);
        // Ports skipped here, or at the virtual, policy and kind checks below, leave result
        // unchanged.
        if (trc != 12 && trc != 15 && trc != 21 && trc != 24 && trc != 25 && trc != 27) {
            scfxPrint("Current command is not supported with HBA instance %d - %s!", n, model.c_str());
            continue;
        }
        if (isVirtualPortHBA(d)) {
            scfxPrint("Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!",
                      TMPL_WWN8(d->DevicePortProperty.WWN));
            continue;
        }
        // Only update-policy values 1 and 3 go ahead; any other value skips the port silently.
        const int32_t go = CheckAdapterFlashUpdateStatus(d, 0);
        if (go != 1 && go != 3) continue;
        const int32_t kind = FwTemplateKind(uRegion, trc, GetAdapterChipRevision(d), false);
        // Kind is computed with singlePort false. So region 0xBA always gives -1 here and every
        // port is skipped for it.
        if (kind < 0) continue;
        // For the preload region, the template is validated and its signature tested against each
        // port before the port's region is read.
        if (uRegion == FW_PRELOAD_REGION) {
            const int32_t st = GetFwPreloadVersionFromFile(d, pFileName);
            const FwPreloadVersion *v = GetFwPreloadVersion();
            if (st != 0) {
                switch (st) {
                case TMPL_ZERO_CHECKSUM: scfxPrint("Selected file has incorrect checksum (%s)!", pFileName); break;
                case TMPL_IDS: scfxPrint("Incorrect file for HBA instance %d - %s (ssvid or ssvid)!", n, model.c_str()); break;
                case TMPL_OPEN: scfxPrint("Failed to open file %s for reading!", pFileName); break;
                case TMPL_CHECKSUM:
                case TMPL_INVALID: scfxPrint("Selected file has invalid data (%s)!", pFileName); break;
                case TMPL_EMPTY: scfxPrint("File %s appears to be corrupted!", pFileName); break;
                case TMPL_SIGNATURE:
                case FWT_MAJOR_REFUSED: scfxPrint("Incorrect input data file for HBA instance %d - %s !", n, model.c_str()); break;
                case 120: scfxPrint("Option is currently disabled with this OS/driver!"); break;
                case FWT_NO_FILE_IMAGE: scfxPrint("Unable to read version from file!"); break;
                default: scfxPrint("File validation return with error %d!", st); break;
                }
                result = st;
                continue;
            }
            // The signature test is chosen by TRC type. The earlier type filter leaves only 27 for
            // the default case.
            const int32_t sig_ok = [&] {
                switch (trc) {
                case 12: return isFirmwarePreloadFCImage(v ? v->SignatureId : 0);
                case 15: return isFirmwarePreloadFCoEImage(v ? v->SignatureId : 0);
                case 21:
                case 24: return isVarnoFirmwarePreloadImage(v ? v->SignatureId : 0);
                case 25: return isTolvaFirmwarePreloadImage(v ? v->SignatureId : 0);
                default: return isGreskFirmwarePreloadImage(v ? v->SignatureId : 0);
                }
            }();
            if (!sig_ok) {
                scfxPrint("Incorrect input data file for HBA instance %d - %s !", n, model.c_str());
                result = TMPL_SIGNATURE;
                continue;
            }
        }
        uint16_t chip = 0;
        if (!isAdapterSupported(d, &chip)) {
            scfxPrint("Option is unsupported with current adapter (HBA instance %d - %s)!", n, model.c_str());
            result = kUnsupported;
            continue;
        }
        std::vector<uint8_t> image;
        // The region read fills image with the adapter's current bytes; its size becomes the image
        // size for the compile and the write.
        int32_t st = tmpl_read_region(d, uRegion, image);
        if (st != 0) {
            scfxPrint("Unable to retrieve specified flash region area of current adapter (HBA instance %d - %s)!", n,
                      model.c_str());
            result = st;
            continue;
        }
        const std::vector<uint8_t> asRead = image;
        const auto size = static_cast<uint32_t>(image.size());
        // For region 0x2B, the existing version is recorded from the adapter's image before the
        // compile; its status is ignored.
        if (uRegion == SERDES_REGION) RetrieveSerdesVersion(d, image.data(), 0, size);
        // TRC type 15 keeps its bytes 148-163 and its table sums again after them.
        st = fw_area_compile_keeping(d, pFileName, image, uRegion, asRead);
        if (st == 0 && uRegion == SERDES_REGION) st = RetrieveSerdesVersion(d, image.data(), 1, size);
        if (st != 0) {
            print_region_failure(d, st, uRegion, pFileName);
            result = st;
            continue;
        }
        // Kinds 0 to 2, 6 and 8 get the preload progress text. For example, region 0x2B's kind 3
        // gets the serdes-settings text.
        const bool preload = kind <= 2 || kind == 6 || kind == 8;
        scfxPrint(preload ? "Updating firmware preload table of HBA instance %d - %s..."
                          : "Updating serdes settings of HBA instance %d - %s...",
                  n, model.c_str());
        const uint32_t w = WriteRegionVerified(d, uRegion, image.data(), size, asRead, [&](uint8_t *buf, uint32_t len) {
            return AppUpdateOptionRomEx2(d, buf, uRegion, len, 0);
        });
        // A success resets result to 0. The loop therefore returns the outcome of the last port
        // that reached a status-setting step.
        if (w == 0 || w == REGION_API_NOT_ACTIVATED) {
            scfxPrint("Successful, please reboot for the change to take effect.");
            result = 0;
            continue;
        }
        // The failure status is 350 for kinds 0 to 2 and 360 for every other kind.
        const bool preload_text = kind <= 2;
        scfxPrint("Unable to update %s of HBA instance %d. Error 0x%x (%s)!",
                  preload_text ? "Firmware Preload Table" : "Serdes Table", n, w, api_error_text(w));
        result = preload_text ? FWT_NOT_ALL_DONE : FWT_SERDES_FAILED;
    }
    return result;
}

int32_t UpdateAllHBAsWithSpecificFlashRegionFromFile(uint32_t uRegion, const char *pFileName) {
    // Same behaviour as UpdateFirmwareTableFromFileToAllAdapters, under the other name.
    return UpdateFirmwareTableFromFileToAllAdapters(uRegion, pFileName);
}

// ---- Board-type routines.
namespace {

// Type 3 fits TRC 21 or 24, type 7 fits TRC 25, and type 9 fits TRC 27; any other pairing is
// refused.
bool varno_port_fits(const SDMDevice *d, uint32_t type) {
    const int32_t trc = CoreGetTRCType(d);
    return (type == 3 && (trc == 21 || trc == 24)) || (type == 7 && trc == 25) || (type == 9 && trc == 27);
}

// Only type 5 on a TRC 12 port fits the FC preload routine.
bool fc_port_fits(const SDMDevice *d, uint32_t type) { return type == 5 && CoreGetTRCType(d) == 12; }

// The serdes routine also uses type 3, but for TRC 12 ports, so the type alone does not select the
// routine.
bool serdes_port_fits(const SDMDevice *d, uint32_t type) { return type == 3 && CoreGetTRCType(d) == 12; }

// A null device prints the lookup message and returns refused. A virtual or non-fitting port
// returns refused silently. Otherwise the update's own status is returned.
int32_t port_routine(SDMDevice *d, uint32_t type, bool (*fits)(const SDMDevice *, uint32_t),
                     int32_t (*update)(SDMDevice *, const char *), const char *file, int32_t refused) {
    if (!d) {
        scfxPrint("Unable to find the selected adapter!");
        return refused;
    }
    if (isVirtualPortHBA(d) || !fits(d, type)) return refused;
    return update(d, file);
}

// Every port the routine takes whose policy says update: `refused` when any failed, else 0.
int32_t all_ports(const char *file, uint32_t type, bool (*fits)(const SDMDevice *, uint32_t),
                  int32_t (*port)(SDMDevice *, const char *, uint32_t), int32_t refused) {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return TMPL_NO_PORT;
    }
    // The file is size-checked once, before any port is visited.
    if (int32_t st = tmpl_size_file(file, true)) return st;
    bool failed = false;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        if (isVirtualPortHBA(d) || !fits(d, type)) continue;
        const int32_t go = CheckAdapterFlashUpdateStatus(d, 0);
        if (go != 1 && go != 3) continue;
        // The type is passed on, so the per-port routine applies its own fit test again before
        // updating.
        if (port(d, file, type) != 0) failed = true;
    }
    return failed ? refused : 0;
}

}  // namespace

int32_t ZMFGUpdateFirmwarePreloadTableFromFileToVarnoHBAPort(SDMDevice *pDevice, const char *pFwPreloadFileName,
                                                             uint32_t uHBAType) {
    return port_routine(pDevice, uHBAType, varno_port_fits, UpdateAdapterFirmwareTableFromFile, pFwPreloadFileName,
                        FWT_NOT_ALL_DONE);
}

int32_t ZMFGUpdateFirmwarePreloadTableFromFileToFCHBAPort(SDMDevice *pDevice, const char *pFwPreloadFileName,
                                                          uint32_t uHBAType) {
    return port_routine(pDevice, uHBAType, fc_port_fits, UpdateAdapterFirmwareTableFromFile, pFwPreloadFileName,
                        FWT_NOT_ALL_DONE);
}

int32_t ZMFGUpdateFirmwarePreloadTableFromFileToHBAPort(SDMDevice *pDevice, const char *pFwPreloadFileName,
                                                        uint32_t uHBAType) {
    // A null or virtual port is refused with 350 before dispatch.
    if (!pDevice || isVirtualPortHBA(pDevice)) {
        scfxPrint("Unable to find the selected adapter!");
        return FWT_NOT_ALL_DONE;
    }
    // Type 5 goes to the FC routine; types 3, 7 and 9 go to the Varno routine; any other type
    // returns 350.
    if (uHBAType == 5) return ZMFGUpdateFirmwarePreloadTableFromFileToFCHBAPort(pDevice, pFwPreloadFileName, uHBAType);
    if (uHBAType == 3 || uHBAType == 7 || uHBAType == 9)
        return ZMFGUpdateFirmwarePreloadTableFromFileToVarnoHBAPort(pDevice, pFwPreloadFileName, uHBAType);
    return FWT_NOT_ALL_DONE;
}

int32_t ZMFGUpdateFirmwarePreloadTableFromFileToAllVarnoHBAs(const char *pFileName, uint32_t uHBAType) {
    return all_ports(pFileName, uHBAType, varno_port_fits, ZMFGUpdateFirmwarePreloadTableFromFileToVarnoHBAPort,
                     FWT_NOT_ALL_DONE);
}

int32_t ZMFGUpdateFirmwarePreloadTableFromFileToAllFCHBAs(const char *pFileName, uint32_t uHBAType) {
    return all_ports(pFileName, uHBAType, fc_port_fits, ZMFGUpdateFirmwarePreloadTableFromFileToFCHBAPort,
                     FWT_NOT_ALL_DONE);
}

int32_t ZMFGUpdateFirmwarePreloadTableFromFileToAllHBAs(const char *pFileName, uint32_t uHBAType) {
    // Only types 5, 7 and 3 are dispatched. Any other type returns 0 without visiting a port.
    if (uHBAType == 5) return ZMFGUpdateFirmwarePreloadTableFromFileToAllFCHBAs(pFileName, uHBAType);
    if (uHBAType == 7 || uHBAType == 3) return ZMFGUpdateFirmwarePreloadTableFromFileToAllVarnoHBAs(pFileName, uHBAType);
    return 0;
}

int32_t ZMFGUpdateFCSerdesAreaFromFileToHBAPort(SDMDevice *pDevice, const char *pFCSerdesTableFileName, uint32_t uHBAType) {
    return port_routine(pDevice, uHBAType, serdes_port_fits, UpdateAdapterSerdesRegionFromFile, pFCSerdesTableFileName,
                        FWT_SERDES_FAILED);
}

int32_t ZMFGUpdateFCSerdesAreaFromFileToAllHBAs(const char *pFCSerdesTableFileName, uint32_t uHBAType) {
    return all_ports(pFCSerdesTableFileName, uHBAType, serdes_port_fits, ZMFGUpdateFCSerdesAreaFromFileToHBAPort,
                     FWT_SERDES_FAILED);
}

int32_t UpdateFCPreloadTableFromFileToAllHBAs(const char *pBrdCfgFileName, uint32_t uHBAType) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateFCPreloadTableFromFileToAllHBAs: Enter...");
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        // An empty device list returns 215 here, where the other list walks return TMPL_NO_PORT.
        return FWT_NO_PORT_IN_LIST;
    }
    bool failed = false;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        const int32_t trc = CoreGetTRCType(d);
        // Virtual ports, and any TRC type other than 12, 21, 24 or 25, are skipped without
        // counting as a failure.
        if (isVirtualPortHBA(d) || (trc != 12 && trc != 21 && trc != 24 && trc != 25)) continue;
        char path[260];
        // Looks up, in a 260-byte buffer, a payload file matching the port's subsystem device and
        // vendor IDs taken from NVRAM. When none matches, the port counts as failed.
        if (!FindMatchingPayloadFile(pBrdCfgFileName, path, sizeof path, GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1),
                                     GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1))) {
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           "UpdateFCPreloadTableFromFileToAllHBAs: Skipping board config of HBA %d (%s). No payload file matched!",
                           number_of(d), tmpl_reported_model(d).c_str());
            failed = true;
            continue;
        }
        // Each matched file is size-checked. A nonzero status returns at once, abandoning the
        // ports after it.
        if (int32_t st = tmpl_size_file(path, true)) return st;
        int32_t st = 0;
        // Type 5 uses the FC port routine; types 3, 7 and 8 use the Varno port routine. Any other
        // type leaves st at 0, which counts as success.
        if (uHBAType == 5) st = ZMFGUpdateFirmwarePreloadTableFromFileToFCHBAPort(d, path, uHBAType);
        else if (uHBAType == 3 || uHBAType == 7 || uHBAType == 8)
            st = ZMFGUpdateFirmwarePreloadTableFromFileToVarnoHBAPort(d, path, uHBAType);
        if (st != 0) failed = true;
    }
    // The result is 211 when any port failed or lacked a payload file, otherwise 0; it is logged
    // before being returned.
    const int32_t result = failed ? kNotAllDone : 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateFCPreloadTableFromFileToAllHBAs: returns %d", result);
    return result;
}
