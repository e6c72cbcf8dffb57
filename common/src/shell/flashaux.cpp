// Operations beside the region wrappers that no run reaches.
#include "common/src/shell/flashaux.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "common/core/core_optrom.h"
#include "common/core/core_trc.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/image/pciheader.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_os.h"

namespace {

constexpr int kVersionParts = 4;
// A longer version text is cut here; only its first four parts count anyway.
constexpr size_t kVersionText = 64;

}  // namespace

int32_t isWindowsFCoEDriverWithResetDisableSupport(const char *pDriverVersion, int32_t driverType) {
    if (!pDriverVersion) return 0;
    if (std::strcmp(pDriverVersion, "9.1.9.39") == 0 || std::strcmp(pDriverVersion, "9.1.9.46") == 0) return 1;
    const long floor[kVersionParts] = {9, 1, 9, driverType ? 38 : 45};

    char text[kVersionText];
    std::snprintf(text, sizeof text, "%s", pDriverVersion);
    char *save = nullptr;
    int part = 0;
    for (char *tok = strtok_r(text, ". ,", &save); tok && part < kVersionParts;
         tok = strtok_r(nullptr, ". ,", &save), ++part) {
        long v = std::strtol(tok, nullptr, 10);
        if (v != floor[part]) return v > floor[part] ? 1 : 0;
    }
    // Equal so far: equal to the floor, or a shorter text that starts like it.
    return 0;
}

int32_t disableOptionROMCmdOnHBA(SDMDevice *pDevice) {
    if (!pDevice || !isAdapterSupported(pDevice, nullptr)) return 19;
    return CheckAdapterFlashUpdateStatus(pDevice, 1);
}

int32_t dumpFlashBufferToFile(SDMDevice * /*pDevice*/, uint8_t *pBuffer, uint32_t Size, const char *FileName) {
    const char *name = FileName ? FileName : "";
    DumpStep step = pBuffer ? DumpAndReload(std::span<uint8_t>(pBuffer, Size), FileName) : DumpStep::Create;
    switch (step) {
    case DumpStep::Done:
        return 0;
    case DumpStep::Create:
    case DumpStep::Write:
        ZELKLogMessage(ZELK_MSG_ERROR, "Failed to open file %s for saving!", name);
        return 70;
    case DumpStep::Reopen:
    case DumpStep::Reread:
        break;
    }
    ZELKLogMessage(ZELK_MSG_ERROR, "Failed to open file %s for reading!", name);
    return 1;
}

int32_t scanOptionROMFile(SDMDevice * /*pDevice*/, const char *optionROMFile) {
    FILE *fp = optionROMFile ? dv_os_fopen(optionROMFile, "rb") : nullptr;
    if (!fp) return 1;
    Pci_Header_t header{};
    Pci_Data_t data{};
    long start = 0;
    // Positions only grow (a non-last image of length 0 ends the walk), and a
    // position past the file's end reads no header, so the walk ends.
    for (int image = 0; GetFileImageHeader(fp, &header, &data, start); ++image) {
        PrintDataStructure(&header, &data, image);
        if (IsLastImage(&data) || GetImageLength(&data) == 0) break;
        start += static_cast<long>(GetImageLength(&data));
    }
    std::fclose(fp);
    return 0;
}

int32_t PreserveFlashDefaultArea(SDMDevice *pDevice, const uint8_t *biosOriBuf, uint8_t *pBuffer, uint32_t size) {
    if (!CoreGetTRC8GbType(pDevice)) return -1;
    if (!biosOriBuf || !pBuffer || size == 0) return -1;
    return CoreCarryBiosDefaults(std::span<const uint8_t>(biosOriBuf, size), std::span<uint8_t>(pBuffer, size),
                                 false);
}
