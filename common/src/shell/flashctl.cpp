// The flash control file and the update policy of the flash modes.
#include "common/src/shell/flashctl.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/drivers/familydrv.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_os.h"

// Head of the control list. BuildFlashCtrListFromFile appends to it through InsertNewEntry,
// GetVersionFromFlashCtrFile searches it, and DeleteFlashCtrVersionList frees it and leaves it
// null.
FlashCtrVersion *g_VersionCtrEntryList = nullptr;

namespace {

// Lines are read 254 characters at a time; a longer line goes on as the next one.
constexpr int kLineRead = 255;
// Separators between fields: commas, tabs and line ends.
constexpr char kSeparators[] = ",\t\r\n";
// Fields per line, in order: subsystem device ID, subsystem vendor ID, model, BIOS, EFI, FCode,
// firmware, image file name, multiboot. split_fields stops at this count, so any further fields
// are ignored.
constexpr int kFieldCount = 9;

// Countdown set by FlashCtrFailAllocAt, where 0 means off. With 2, the first CreateNewEntry call
// drops it to 1 and allocates; the second drops it to 0 and returns null.
int32_t g_failAllocAt = 0;

// True for an empty or all-blank line, or one whose first non-blank character is '#' or ';'.
// BuildFlashCtrListFromFile skips such lines.
bool is_comment(const char *line) {
    while (*line && std::isspace(static_cast<unsigned char>(*line))) ++line;
    return *line == '\0' || *line == '#' || *line == ';';
}

// Copies at most limit characters of a field.
void take(char *out, size_t size, const std::string &field, size_t limit) {
    // "%.*s" stops after limit characters and snprintf stops at size-1, so the field is always
    // terminated. With limit 9, a text of "0x1234abcd5" is kept as "0x1234abc".
    std::snprintf(out, size, "%.*s", static_cast<int>(limit), field.c_str());
}

// FillVersion splits its input in place with strtok_r, so it gets a copy and the parsed field
// stays whole.
void fill(std::string &text, uint8_t *out, uint32_t count) {
    std::string copy = text;
    FillVersion(copy.data(), out, count);
}

// The fields of one line; empty fields between separators do not count.
int split_fields(const char *line, std::string (&fields)[kFieldCount]) {
    // A run of separators counts as one, so "a,,b" gives two fields. A missing middle field
    // therefore shifts every later field one place left.
    int n = 0;
    const char *p = line;
    while (*p && n < kFieldCount) {
        p += std::strspn(p, kSeparators);
        size_t len = std::strcspn(p, kSeparators);
        // Only separators remained, so the line has no more fields.
        if (len == 0) break;
        fields[n++].assign(p, len);
        p += len;
    }
    return n;
}

// Formats bytes as "1.05" for {1,5} and "2.01.30" for {2,1,30}. CompareVersionText drops the
// leading zeros again, so the padding does not change the order.
void text2(char *out, size_t size, const uint8_t *v) { std::snprintf(out, size, "%d.%02d", v[0], v[1]); }
void text3(char *out, size_t size, const uint8_t *v) { std::snprintf(out, size, "%d.%02d.%02d", v[0], v[1], v[2]); }

// The rules are tested on adapter version a against file version f: OLDER is a<f, NOT_NEWER is
// a<=f, DIFFERENT is a!=f.
enum Rule { OLDER, NOT_NEWER, DIFFERENT };

bool holds(Rule rule, const char *a, const char *f) {
    int32_t c = CompareVersionText(a, f);
    switch (rule) {
    case OLDER:
        return c < 0;
    case NOT_NEWER:
        return c <= 0;
    default:
        return c != 0;
    }
}

bool all_digits(const char *p, size_t n) {
    // An empty field is not treated as a number, so it is compared as text.
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

}  // namespace

// A negative count is clamped to 0, which turns the hook off.
void FlashCtrFailAllocAt(int32_t n) { g_failAllocAt = n < 0 ? 0 : n; }

int32_t CompareVersionText(const char *a, const char *b) {
    // A null text sorts before any text; two nulls compare equal.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    while (*a || *b) {
        // The text that runs out first sorts lower, so "1.2" is below "1.2.0".
        if (!*a) return -1;
        if (!*b) return 1;
        size_t la = std::strcspn(a, "."), lb = std::strcspn(b, ".");
        int c = 0;
        if (all_digits(a, la) && all_digits(b, lb)) {
            // Leading zeros do not count; a longer number is the larger.
            while (la > 1 && *a == '0') ++a, --la;
            while (lb > 1 && *b == '0') ++b, --lb;
            // "007" against "10" becomes "7" against "10": the lengths 1 and 2 differ, so the
            // result is -1. Numbers of equal length compare digit by digit.
            c = la != lb ? (la < lb ? -1 : 1) : std::strncmp(a, b, la);
        } else {
            c = std::strncmp(a, b, la < lb ? la : lb);
            // With a shared prefix, the shorter field sorts first: "1" is below "1a".
            if (c == 0 && la != lb) c = la < lb ? -1 : 1;
        }
        if (c != 0) return c < 0 ? -1 : 1;
        a += la;
        b += lb;
        // Steps over the dot, so the next round starts at the next field. A trailing dot leaves an
        // empty rest, so "1." equals "1".
        if (*a == '.') ++a;
        if (*b == '.') ++b;
    }
    return 0;
}

int32_t FillVersion(char *pVersionIn, uint8_t *pVersionOut, uint32_t outCount) {
    if (!pVersionIn || !pVersionOut) return -1;
    char *save = nullptr;
    uint32_t i = 0;
    // Parts beyond outCount are ignored, so "1.2.3" with outCount 2 gives {1,2}. With fewer parts,
    // the remaining output bytes are left untouched.
    for (char *part = strtok_r(pVersionIn, ".", &save); part && i < outCount; part = strtok_r(nullptr, ".", &save)) {
        long v = std::strtol(part, nullptr, 10);
        // A part that does not fit one byte must not wrap into a smaller version.
        if (v > 255) {
            CoreLogMessage(CORE_LOG_WARNING, "FillVersion: version part %s kept as 255", part);
            v = 255;
        }
        // Negative parts become 0. A part that does not start with digits also reads as 0 through
        // strtol.
        pVersionOut[i++] = static_cast<uint8_t>(v < 0 ? 0 : v);
    }
    return 0;
}

FlashCtrVersion *CreateNewEntry(FlashCtrVersion *pNewNode) {
    // The hook is checked before the allocation, so a forced failure allocates nothing.
    if (g_failAllocAt > 0 && --g_failAllocAt == 0) return nullptr;
    auto *rec = static_cast<FlashCtrVersion *>(CoreZMalloc(sizeof(FlashCtrVersion)));
    if (rec && pNewNode) std::memset(pNewNode, 0, sizeof *pNewNode);
    return rec;
}

FlashCtrVersion *InsertNewEntry(FlashCtrVersion *pNewNode) {
    if (!pNewNode) return g_VersionCtrEntryList;
    // Clearing next makes the new node the tail even if it carried a stale link. Appending at the
    // tail keeps file order, which the first-match search in GetVersionFromFlashCtrFile relies on.
    pNewNode->next = nullptr;
    if (!g_VersionCtrEntryList) {
        g_VersionCtrEntryList = pNewNode;
    } else {
        FlashCtrVersion *tail = g_VersionCtrEntryList;
        while (tail->next) tail = tail->next;
        tail->next = pNewNode;
    }
    return g_VersionCtrEntryList;
}

void DeleteFlashCtrVersionList() {
    while (g_VersionCtrEntryList) {
        // The link is saved before the free, so a freed node is never read.
        FlashCtrVersion *next = g_VersionCtrEntryList->next;
        CoreFree(g_VersionCtrEntryList);
        g_VersionCtrEntryList = next;
    }
    CoreLogMessage(CORE_LOG_DEBUG, "DeleteFlashCtrVersionList: OK.");
}

void PrintFlashCtrVersionList(const FlashCtrVersion *pFlashCtrList) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "PrintFlashCtrVersionList: Enter...");
    int index = 1;
    for (const FlashCtrVersion *r = pFlashCtrList; r; r = r->next, ++index)
        CoreLogMessage(CORE_LOG_DEBUG, "%2d: %s %s %s %d.%02d %d.%02d %d.%02d %d.%02d.%02d %s %02d.%02d.%02d ", index,
                       r->SubSysDeviceID, r->SubSysVendorID, r->Model, r->BIOS[0], r->BIOS[1], r->EFI[0], r->EFI[1],
                       r->FCode[0], r->FCode[1], r->Risc[0], r->Risc[1], r->Risc[2], r->FileName, r->Multiboot[0],
                       r->Multiboot[1], r->Multiboot[2]);
    ZELKLogMessage(ZELK_MSG_DEBUG, "PrintFlashCtrVersionList: Exit");
}

int32_t BuildFlashCtrListFromFile(const char *pConfigFile) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "BuildFlashCtrListFromFile: Enter...");
    // A null file name is handled like a file that cannot be opened and returns 4.
    FILE *fp = pConfigFile ? dv_os_fopen(pConfigFile, "r") : nullptr;
    if (!fp) {
        scfxPrint("Unable to open file %s!", pConfigFile ? pConfigFile : "");
        return 4;
    }
    char line[kLineRead];
    // A line longer than 254 characters arrives in pieces, and each piece is parsed as a line of
    // its own.
    while (std::fgets(line, sizeof line, fp)) {
        if (is_comment(line)) continue;
        std::string f[kFieldCount];
        if (split_fields(line, f) == 0) continue;
        // On failure, the records already inserted stay in the global list.
        FlashCtrVersion *rec = CreateNewEntry(nullptr);
        if (!rec) {
            std::fclose(fp);
            CoreLogMessage(CORE_LOG_ERROR, "Memory allocation error!");
            return 10;
        }
        take(rec->SubSysDeviceID, sizeof rec->SubSysDeviceID, f[0], 9);
        take(rec->SubSysVendorID, sizeof rec->SubSysVendorID, f[1], 9);
        take(rec->Model, sizeof rec->Model, f[2], 31);
        // A missing field is an empty string, which FillVersion splits into no parts, so that
        // version stays as the record had it.
        fill(f[3], rec->BIOS, 2);
        fill(f[4], rec->EFI, 2);
        fill(f[5], rec->FCode, 2);
        fill(f[6], rec->Risc, 3);
        take(rec->FileName, sizeof rec->FileName, f[7], 255);
        Trim(rec->FileName);
        fill(f[8], rec->Multiboot, 3);
        InsertNewEntry(rec);
    }
    std::fclose(fp);
    PrintFlashCtrVersionList(g_VersionCtrEntryList);
    ZELKLogMessage(ZELK_MSG_DEBUG, "BuildFlashCtrListFromFile: Exit");
    return 0;
}

FlashCtrVersion *GetVersionFromFlashCtrFile(const SDMDevice *pDevice, FlashCtrVersion *pFlashInfo) {
    if (!pDevice) return nullptr;
    if (!pFlashInfo) return nullptr;
    char ssdid[16], ssvid[16];
    // SubSystemID 0x1AE prints as "0x01ae". This is compared with striscmp against the text the
    // file gave.
    std::snprintf(ssdid, sizeof ssdid, "0x%04x", pDevice->DeviceChipProperty.SubSystemID);
    std::snprintf(ssvid, sizeof ssvid, "0x%04x", pDevice->DeviceChipProperty.SubVendorID);
    for (const FlashCtrVersion *r = g_VersionCtrEntryList; r; r = r->next) {
        if (striscmp(r->SubSysDeviceID, ssdid) == 0 && striscmp(r->SubSysVendorID, ssvid) == 0) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "GetVersionFromFlashCtrFile: Found matching entry in file!");
            *pFlashInfo = *r;
            pFlashInfo->next = nullptr;
            break;
        }
    }
    // pFlashInfo is returned whether or not a line matched, so the pointer alone does not tell the
    // two cases apart.
    return pFlashInfo;
}

FlashCtrVersion *BuildFlashCtrListFromHBA(const SDMDevice *pDevice, FlashCtrVersion *pCurFlashVersion) {
    if (!pDevice || !pCurFlashVersion) return nullptr;
    FlashCtrVersion &v = *pCurFlashVersion;
    // The IDs are read from the current NVRAM rather than the chip property. Masking to 16 bits
    // keeps "0x%04x" at exactly four hex digits, the form the control file uses.
    const uint32_t ssdid = core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM,
                                                        NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    const uint32_t ssvid = core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM,
                                                        NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    std::snprintf(v.SubSysDeviceID, sizeof v.SubSysDeviceID, "0x%04x", ssdid & 0xFFFFu);
    std::snprintf(v.SubSysVendorID, sizeof v.SubSysVendorID, "0x%04x", ssvid & 0xFFFFu);
    const DEVICENODEPROPERTY &node = pDevice->DeviceNodeProperty;
    std::snprintf(v.Model, sizeof v.Model, "%.*s", 31, node.Model);

    // The record's texts need not be terminated.
    char raw[sizeof node.OptionRomVersion + 1] = {};
    char boot[sizeof raw] = {};
    std::memcpy(raw, node.OptionRomVersion, sizeof node.OptionRomVersion);
    CleanStr(raw, boot);
    FillVersion(boot, v.BIOS, 2);

    const int32_t trc = CoreGetTRCType(pDevice);
    // Types below 8 set only BIOS and firmware, the latter from the firmware text. EFI, FCode and
    // Multiboot keep whatever the record already held.
    if (trc < 8) {
        char fwRaw[sizeof node.FirmwareVersion + 1] = {};
        char fw[sizeof fwRaw] = {};
        std::memcpy(fwRaw, node.FirmwareVersion, sizeof node.FirmwareVersion);
        CleanStr(fwRaw, fw);
        FillVersion(fw, v.Risc, 3);
        return pCurFlashVersion;
    }
    // EFI is copied only when its valid bit is set; firmware uses the same test below.
    if (node.BIValid & BIVALID_EFI) {
        v.EFI[0] = node.BIEfiVersion[0];
        v.EFI[1] = node.BIEfiVersion[1];
    }
    v.FCode[0] = node.BIFCodeVersion[0];
    v.FCode[1] = node.BIFCodeVersion[1];
    if (node.BIValid & BIVALID_FW) std::memcpy(v.Risc, node.BIFwVersion, 3);
    // Types 8 to 11 stop here. Higher types also read the multiboot version, and a non-zero driver
    // result leaves Multiboot unchanged.
    if (trc <= 11) return pCurFlashVersion;

    MultibootVersions mb{};
    if (family_drv->GetExistingCNAFlashImageVersions(const_cast<SDMDevice *>(pDevice), &mb) == 0) {
        v.Multiboot[0] = mb.ExistingMultibootVersionMajor;
        v.Multiboot[1] = mb.ExistingMultibootVersionMinor;
        v.Multiboot[2] = mb.ExistingMultibootVersionSubMinor;
        char text[16];
        text3(text, sizeof text, v.Multiboot);
        CoreLogMessage(CORE_LOG_DEBUG, "BuildFlashCtrListFromHBA: MultibootVersion=%s", text);
    }
    return pCurFlashVersion;
}

int32_t GetFlashUpdatePolicy(const SDMDevice *pDevice, const FlashCtrVersion *pHBAVersion,
                             const FlashCtrVersion *pFileVersion) {
    // Missing input gives 0, so nothing is updated.
    if (!pDevice || !pHBAVersion || !pFileVersion) return 0;
    const int32_t t = CoreGetTRCType(pDevice);
    const int32_t mode = g_iFlashMode;
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetFlashUpdatePolicy: trcType=%d g_iFlashMode=%d", t, mode);
    static const char *const kModes[] = {"Standard mode.", "Force Write mode.", "Force ReWrite mode.",
                                         "Force Downgrade mode."};
    if (mode >= 0 && mode <= 3) CoreLogMessage(CORE_LOG_DEBUG, "%s", kModes[mode]);

    // A is the adapter's text, F the file's, compared field by field as numbers.
    struct Pair {
        const char *name;
        char a[24], f[24];
    } bios{"BIOS", {}, {}}, efi{"EFI", {}, {}}, fcode{"FCode", {}, {}}, fw{"Firmware", {}, {}}, mbi{"MBI", {}, {}};
    // Texts let the versions compare field by field. BIOS {3,2} "3.02" against file {3,10} "3.10"
    // compares 2 with 10, so OLDER holds.
    text2(bios.a, sizeof bios.a, pHBAVersion->BIOS);
    text2(bios.f, sizeof bios.f, pFileVersion->BIOS);
    text2(efi.a, sizeof efi.a, pHBAVersion->EFI);
    text2(efi.f, sizeof efi.f, pFileVersion->EFI);
    text2(fcode.a, sizeof fcode.a, pHBAVersion->FCode);
    text2(fcode.f, sizeof fcode.f, pFileVersion->FCode);
    text3(fw.a, sizeof fw.a, pHBAVersion->Risc);
    text3(fw.f, sizeof fw.f, pFileVersion->Risc);
    text3(mbi.a, sizeof mbi.a, pHBAVersion->Multiboot);
    text3(mbi.f, sizeof mbi.f, pFileVersion->Multiboot);
    for (const Pair *p : {&bios, &efi, &fcode, &fw})
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetFlashUpdatePolicy: HBA %d - %s File version=%s", pDevice->DeviceNumber,
                       p->a, p->f);
    {
        const uint8_t *a = pHBAVersion->Multiboot, *f = pFileVersion->Multiboot;
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetFlashUpdatePolicy: HBA %d - %02d%02d%02d MBI version=%02d%02d%02d",
                       pDevice->DeviceNumber, a[0], a[1], a[2], f[0], f[1], f[2]);
    }

    auto step = [](const Pair &p, Rule rule) {
        const int32_t s = holds(rule, p.a, p.f) ? 1 : 0;
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetFlashUpdatePolicy: iUpdateStatus (%s)=%d", p.name, s);
        return s;
    };

    int32_t status = 0;
    // Write mode always updates, without comparing anything.
    if (mode == FLASH_MODE_WRITE) {
        status = 1;
    } else if (mode == FLASH_MODE_DEFAULT || mode == FLASH_MODE_REWRITE || mode == FLASH_MODE_DOWNGRADE) {
        // Default updates an adapter that is older, rewrite also updates an equal one, and
        // downgrade updates any difference.
        const Rule r = mode == FLASH_MODE_DEFAULT ? OLDER : mode == FLASH_MODE_REWRITE ? NOT_NEWER : DIFFERENT;
        if (t >= 8 && t <= 13) {
            // Downgrade tests the EFI with A <= F: only an adapter EFI newer than
            // the file's lets the test go on.
            status = step(bios, r) || step(efi, mode == FLASH_MODE_DOWNGRADE ? NOT_NEWER : r) || step(fcode, r) ||
                     step(fw, r);
            // Multiboot decides only in default mode for types 12 and 13, and only after all four
            // components gave 0.
            if (!status && mode == FLASH_MODE_DEFAULT && (t == 12 || t == 13)) status = step(mbi, r);
        } else if (t <= 7 || t == 14) {
            status = step(bios, r);
        } else {
            status = step(mbi, r);
        }
    } else {
        // An unknown mode leaves status at 0.
        CoreLogMessage(CORE_LOG_ERROR, "GetFlashUpdatePolicy: Unknown command line option!");
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetFlashUpdatePolicy: return iUpdateStatus=%d", status);
    return status;
}
