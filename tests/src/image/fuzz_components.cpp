// Fuzz target: the component checks and the raw firmware file checks. The first
// 32 bytes are a layout-table region entry, the rest the image (and, for the
// whole-file checks, the file).
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/core_rec.h"
#include "common/src/image/firmware.h"

// Each input is split into a layout-table region entry read by core_rec_read and the image that
// follows it, and inputs too short for the entry are skipped. Every result is dropped, so only
// crashes and sanitizer reports count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::span<const uint8_t> in(data, size);
    ILT_Region_t region{};
    if (!core_rec_read(in, 0, region)) return 0;
    // The image begins right after the entry, so the entry's offsets and sizes point into bytes
    // the fuzzer also chose.
    std::span<const uint8_t> image = in.subspan(sizeof region);
    // n always equals the span's length, so no size argument passed below ever claims more bytes
    // than the image holds.
    const uint32_t n = static_cast<uint32_t>(image.size());
    MultibootVersions mv{};
    FlashComponentVersion fcv{};
    const ILT_Region_t *r = &region;

    // According to the component tests, TRC7250 is accepted by validateFirmware and TRC7250 is
    // rejected by validateVordaFirmware, so looping over these three strings runs each raw-file
    // check past both its hardware match and its mismatch.
    for (const char *hw : {"TRC7250", "TRC8110", "TRC7260"}) {
        validateFirmware(image, hw, n, 1);
        validateVordaFirmware(image, hw, static_cast<int32_t>(n), 1);
    }
    // Space for the version text that the Vorda reader writes.
    char text[32];
    GetVordaFirmwareVersionFromImage(image, static_cast<int32_t>(n), text);
    ValidateRiscFirmwareGeneric(image, n, &mv, region.chipRev);
    isCorrectFirmwareMBImage(image, n);
    getMBImageVersionInFirmware(image, &mv);
    GetAdapterCRBinitVersion(image, &mv);
    ValidateR7KFLTLocator(image);

    ValidateRiscFirmwareImage(image, r, &mv);
    ValidateRiscFirmwareImageGeneric(image, r, &mv, 0x20);
    ValidateRiscFirmware(image, r, &fcv, 0x80);
    ValidateEdcFirmwareImage(image, r, &mv);
    ValidateMpiFirmwareImage(image, r, &mv);
    ValidateMpiConfigParamImage(image, r, &mv);
    // The revisions 0, 0x54 and the entry's own chipRev let the R7K gates both read the component
    // and skip it.
    for (uint16_t rev : {uint16_t(0), uint16_t(0x54), region.chipRev}) {
        ValidateBootloaderImage(image, r, &mv, rev);
        ValidateCRBinitImage(image, r, &mv, rev);
        ValidatePegtuneImage(image, r, &mv, rev);
        ValidateR7KFirmwareImage(image, r, &mv, rev);
    }
    ValidateBootloaderImageGeneric(image, r, &mv);
    ValidateCRBinitImageGeneric(image, r, &mv);
    ValidatePegtuneImageGeneric(image, r, &mv);
    ValidateNicFirmwareImage(image, r, &mv);
    ValidateTolvaPepFw(image, r, &mv);
    ValidateTolvaPepSoftROM(image, r, &mv);
    ValidateTolvaMpiFw(image, r, &mv);
    // All of these take the same image, entry and FlashComponentVersion, so one loop runs them
    // over the same input.
    for (auto check : {ValidateGreskSignatureRegion, ValidateMpiFw, ValidateMPISoftROM, ValidatePepFw,
                       ValidatePEPSoftROM, ValidatePEPBoardConfig, ValidateFwPreloadArea, ValidateFcBoardConfig,
                       ValidatePCIeSerdes, ValidateFcSoftROM, GetPepFwVersion, GetPEPSoftROMVersion,
                       GetRiscFirmwareVersionFromFlashImage})
        check(image, r, &fcv);
    return 0;
}
