// Fuzz target: the layout-table checks. Bytes 0-1 are the adapter's chip
// revision, the rest the image: every header validator and sequence check, the
// length check, the component copy and the stamped table copy.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/image/iltvalidate.h"
#include "common/src/image/optionromimage.h"
#include "sdmapi/dv_bytes.h"
#include "tests/fuzz_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    dv_byte_reader r(std::span<const uint8_t>(data, size));
    uint16_t rev = 0;
    std::span<const uint8_t> image;
    if (!r.u16le(rev) || !r.view(r.remaining(), image)) return 0;
    const uint32_t n = static_cast<uint32_t>(image.size());
    for (auto validate : {ValidateILTImageHeader, ValidateVarnoILTImageHeader, ValidatePrunaILTImageHeader,
                          ValidateTolvaILTImageHeader, ValidateGreskILTImageHeader}) {
        validate(0x0001, 0xC3D5, image, n, rev);
        validate(0x0001, 0xC3D5, image, n, 0);
    }
    const uint32_t seq[] = {0x07, 0x01, 0x2E, 0x9E, 0xD1, 0xD3};
    for (auto check : {ValidateILTImageRegionsToUpdate, ValidateVarnoILTImageRegionsToUpdate,
                       ValidatePrunaILTImageRegionsToUpdate, ValidateTolvaILTImageRegionsToUpdate,
                       ValidateGreskILTImageRegionsToUpdate})
        check(image, std::span<const uint32_t>(seq), static_cast<uint16_t>(rev % 16), rev);
    ValidateILTRegionLen(image, 0x07, rev);
    // Kept across inputs: a fresh image-sized allocation per input would cost
    // more than the checks themselves.
    static std::vector<uint8_t> out(0x1000);
    static FuzzBuffer copy;
    const int entries = ILT_Header_GetNumOfRegionEntries(image);
    for (int i = 0; i + 1 < entries && i < 64; ++i) {
        auto e = ILT_Region_GetRegionByIndex(image, static_cast<uint16_t>(i));
        if (!e) break;
        ValidateImageChipRevision(e.get(), rev);
        GetSpecificImageComponentInBuffer(out, image, e.get());
    }
    std::span<uint8_t> stamped = copy.hold(image, 0);
    UdpateTimeStamp(stamped, image);
    resetImageStatusHeader(stamped, rev & 3);
    validateImageStatusChecksum(stamped, rev, rev % 32);
    return 0;
}
