// Fuzz target: the boot-code version readers and validators. Bytes 0-1 are the
// kind (a PCI device ID), the rest one boot-code component, also located by a
// region entry over the whole of it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/src/image/optionromimage.h"
#include "sdmapi/dv_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    dv_byte_reader r(std::span<const uint8_t>(data, size));
    uint16_t kind = 0;
    std::span<const uint8_t> chain;
    if (!r.u16le(kind) || !r.view(r.remaining(), chain)) return 0;
    MultibootVersions mv{};
    FlashComponentVersion fcv{};
    for (auto read : {GetImageVersions, GetR7KImageVersions, GetVarnoImageVersions, GetPrunaImageVersions,
                      GetTolvaImageVersions})
        read(chain, &mv, kind);
    GetImageBootCodesVersion(chain, &fcv, kind);

    ILT_Region_t region{};
    region.regionType = 0x07;
    region.sizeLo = static_cast<uint16_t>(chain.size());
    region.sizeHi = static_cast<uint16_t>(chain.size() >> 16);
    for (auto validate : {ValidateNICBootCode, ValidateFCoEBootCode, ValidateR7KNICBootCode, ValidateR7KFCoEBootCode,
                          ValidateR7KiSCSIBootCode, ValidateR7KNICPartition, ValidateVarnoNICBootCode,
                          ValidateVarnoFCoEBootCode, ValidateVarnoiSCSIBootCode, ValidateVarnoFCBootCode,
                          ValidatePrunaNICBootCode, ValidatePrunaFCoEBootCode, ValidatePrunaiSCSIBootCode,
                          ValidateTolvaFCBootCode})
        validate(chain, &region, kind, &mv);
    ValidateGreskFCBootCode(chain, &region, kind, &fcv);
    GetFCBootCodeVersion(chain, &region, kind, &fcv);
    return 0;
}
