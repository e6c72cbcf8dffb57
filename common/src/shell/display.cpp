// The display commands over the ordered adapter list.
#include "common/src/shell/display.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/shell/devicelist.h"
#include "common/src/image/flt.h"
#include "common/src/templates/brdcfg.h"
#include "common/src/shell/flashctl.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/output.h"
#include "common/src/shell/portstatus.h"
#include "common/src/shell/shellutil.h"

namespace {

// Statuses shared with the other display commands: 8 when no adapter is listed or given, 10 when
// an allocation fails.
constexpr int32_t kNoAdapter = 8;
constexpr int32_t kNoMemory = 10;
constexpr const char *kNotFound = "Dravik HBA not found!";

void print_rule(size_t width) { scfxPrint("%s", std::string(width, '-').c_str()); }

const char *model_of(const SDMDevice *d) { return d->DeviceNodeProperty.Model; }

}  // namespace

std::string CleanModelText(const SDMDevice *d) {
    // The model field is copied into a zeroed buffer one byte longer, so a field without a
    // terminator still reads as text.
    char raw[sizeof d->DeviceNodeProperty.Model + 1] = {};
    char out[sizeof raw + 2] = {};
    std::memcpy(raw, d->DeviceNodeProperty.Model, sizeof d->DeviceNodeProperty.Model);
    StripEndWhiteSpace(raw, out);
    std::string m = out;
    // The suffix is added once at most: a model that already contains "-S" anywhere is kept as it
    // is.
    if (isSUNHBA(d) && m.find("-S") == std::string::npos) m += "-S";
    return m;
}

SDMDeviceList *ListedPortsOrNotFound() {
    SDMDeviceList *list = GetMyDeviceList();
    // A nonzero count with a null head still counts as empty and prints the not-found line.
    if (list->count != 0 && list->firstDevice) return list;
    ZELKLogMessage(ZELK_MSG_INFO, "%s", kNotFound);
    return nullptr;
}

// Each code is the speed's decimal digits written as hex, so 0x16 means 16 Gbps, not 22. 0x3 alone
// stands for "Auto".
const char *PortSpeedText(uint32_t speed) {
    switch (speed) {
    case 0x1: return "1 Gbps";
    case 0x2: return "2 Gbps";
    case 0x3: return "Auto";
    case 0x4: return "4 Gbps";
    case 0x8: return "8 Gbps";
    case 0x10: return "10 Gbps";
    case 0x16: return "16 Gbps";
    case 0x20: return "20 Gbps";
    case 0x32: return "32 Gbps";
    case 0x64: return "64 Gbps";
    case 0x128: return "128 Gbps";
    case 0x256: return "256 Gbps";
    default: return "Unknown";
    }
}

int32_t DisplayHBAMBIVersion(const SDMDevice *pDevice) {
    if (!pDevice) return kNoAdapter;
    // Zeroed, so a Multiboot that BuildFlashCtrListFromHBA leaves unset reads as 0.0.0 and prints
    // "N/A".
    auto *v = static_cast<FlashCtrVersion *>(CoreZMalloc(sizeof(FlashCtrVersion)));
    if (!v) {
        scfxPrint("Memory allocation error!");
        return kNoMemory;
    }
    BuildFlashCtrListFromHBA(pDevice, v);
    char mbi[16];
    // Only all three parts being zero gives "N/A". For example, parts 3, 1, 7 print "03.01.07".
    if (v->Multiboot[0] == 0 && v->Multiboot[1] == 0 && v->Multiboot[2] == 0)
        std::snprintf(mbi, sizeof mbi, "N/A");
    else
        std::snprintf(mbi, sizeof mbi, "%02d.%02d.%02d", v->Multiboot[0], v->Multiboot[1], v->Multiboot[2]);
    ZELKLogMessage(ZELK_MSG_DEBUG,
                   "HBA DisplayHBAMBIVersion: HBA %d (%s) ssdid=%s ssvid=%s %d.%02d %d.%02d %d.%02d %d.%02d.%02d %s "
                   "%02d.%02d.%02d",
                   pDevice->DeviceNumber, v->Model, v->SubSysDeviceID, v->SubSysVendorID, v->BIOS[0], v->BIOS[1],
                   v->EFI[0], v->EFI[1], v->FCode[0], v->FCode[1], v->Risc[0], v->Risc[1], v->Risc[2], v->FileName,
                   v->Multiboot[0], v->Multiboot[1], v->Multiboot[2]);
    ZELKLogMessage(ZELK_MSG_DEBUG, "DisplayHBAMBIVersion: HBA %d - %s MBI version=%s", pDevice->DeviceNumber,
                   model_of(pDevice), mbi);
    const uint8_t *w = pDevice->DevicePortProperty.WWN;
    print_rule(70);
    scfxPrint("HBA Instance                   : %u", pDevice->DeviceNumber);
    // The model field need not be terminated, so no more than its size is printed.
    scfxPrint("HBA Model                      : %.*s", static_cast<int>(sizeof pDevice->DeviceNodeProperty.Model),
              model_of(pDevice));
    scfxPrint("Port Name                      : %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w[0], w[1], w[2], w[3],
              w[4], w[5], w[6], w[7]);
    scfxPrint("Flash Image (MBI) Version      : %s", mbi);
    CoreFree(v);
    return 0;
}

int32_t DisplayAllHBAsMBIVersion() {
    SDMDeviceList *list = ListedPortsOrNotFound();
    if (!list) return kNoAdapter;
    // The return is the last port's result. An earlier port's failure shows only in its printed
    // line.
    int32_t rc = kNoAdapter;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        rc = DisplayHBAMBIVersion(d);
        if (rc == kNoAdapter || rc == kNoMemory)
            scfxPrint("Unable to query MBI version of HBA instance %d - %s!", d->DeviceNumber, model_of(d));
    }
    return rc;
}

int32_t DisplayAllHBAs() {
    SDMDeviceList *list = GetMyDeviceList();
    if (list->count == 0 || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return kNoAdapter;
    }
    // A port whose serial equals the previous port's is printed under that port's header. Ports of
    // one adapter therefore share a header only when they are adjacent in the list.
    char previous[32] = "";
    // Counts ports printed without a header, and the total subtracts them. Four ports on two
    // dual-port adapters give 4 − 2 = 2.
    int32_t headless = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        const std::string model = CleanModelText(d);
        char serial[32];
        GetAdapterSerialNo(d, serial);
        char status[32] = "";
        const int32_t st = GetAdapterStatus(d, status, sizeof status);
        const int32_t port = GetPortIndex(d);
        ZELKLogMessage(ZELK_MSG_DEBUG, "PortSpeed=0x%x", d->DevicePortProperty.PortSpeed);
        // The speed text is shown only when GetAdapterStatus returned 0; otherwise that column is
        // left empty.
        const char *speed = st == 0 ? PortSpeedText(d->DevicePortProperty.PortSpeed) : "";
        if (striscmp(serial, previous) != 0)
            scfxPrint("HBA Model %s (SN %s):", model.c_str(), serial);
        else
            ++headless;
        const uint8_t *w = d->DevicePortProperty.WWN;
        scfxPrint("  Port  %d WWPN %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x (HBA %u) %s %s", port, w[0], w[1], w[2],
                  w[3], w[4], w[5], w[6], w[7], d->DeviceNumber, status, speed);
        std::memcpy(previous, serial, sizeof previous);
    }
    print_rule(80);
    scfxPrint("Total Dravik HBA(s) : %d", static_cast<int32_t>(list->count) - headless);
    ZELKLogMessage(ZELK_MSG_DEBUG, "Total adapter with dual port : %d", headless);
    return 0;
}

int32_t DisplayAllHBAsPEPBCVersion() {
    SDMDeviceList *list = ListedPortsOrNotFound();
    if (!list) return kNoAdapter;
    // A run that printed every version ends with 0, one that could not read a
    // version with that read's status; only a host without such an adapter
    // ends with "no adapter".
    int32_t rc = kNoAdapter;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        // Ports of any other type are skipped without touching rc.
        if (CoreGetTRCType(d) != 25) continue;
        const int32_t st = DisplayPEPBrdCfgVersionFromAdapter(d);
        // Trace: statuses 0, 5, 0 give rc 0, then 5, then 5, since a 0 never replaces a held
        // failure.
        if (rc == kNoAdapter || rc == 0) rc = st;
        else if (st != 0) rc = st;
    }
    return rc;
}

int32_t ModifyAllHBAsFLashDescriptorTable() {
    ZELKLogMessage(ZELK_MSG_DEBUG, "ModifyAllHBAsFLashDescriptorTable: Enter...");
    SDMDeviceList *list = GetMyDeviceList();
    ListedPortsOrNotFound();
    int32_t rc = kNoAdapter;
    bool failed = false;
    char previous[32] = "";
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        // previous is updated only for type 24 ports. A type 24 port whose serial matches the
        // previous type 24 port's is therefore not rewritten again.
        if (CoreGetTRCType(d) != 24) continue;
        char serial[32];
        GetAdapterSerialNo(d, serial);
        if (striscmp(serial, previous) != 0) {
            const int32_t st = ModifyFlashDescriptorTableAdapter(d);
            // 201 and 430 count as success and print nothing, yet they can still be returned:
            // results 0 then 201 return 201.
            const bool ok = st == 0 || st == 201 || st == 430;
            if (!ok)
                scfxPrint("Unable to modify flash descriptor table of HBA instance %d - %s!", d->DeviceNumber,
                          model_of(d));
            // An adapter that failed keeps the run's status a failure, whatever
            // the adapters after it do.
            if (!ok || !failed) rc = st;
            // Trace: results 0, 7, 0 leave rc at 7 with failed set, because the last 0 no longer
            // replaces it.
            failed = failed || !ok;
        }
        std::memcpy(previous, serial, sizeof previous);
        // Each adapter's table is rewritten whole before an interrupt is acted
        // on; once one was rewritten or failed, the run ends with 3.
        HandlePendingInterrupt(InterruptStatus(failed));
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "ModifyAllHBAsFLashDescriptorTable: Return %d..", rc);
    return rc;
}
