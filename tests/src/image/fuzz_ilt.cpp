// Fuzz target: the image layout table readers and card-type lookups. The first
// four bytes are the adapter's subsystem device and vendor IDs, the rest the image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/src/image/ilt.h"
#include "sdmapi/dv_bytes.h"

// The two IDs are read little-endian. Inputs shorter than four bytes are skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    dv_byte_reader r(std::span<const uint8_t>(data, size));
    uint16_t ssdid = 0, ssvid = 0;
    std::span<const uint8_t> image;
    if (!r.u16le(ssdid) || !r.u16le(ssvid) || !r.view(r.remaining(), image)) return 0;

    char text[32];
    char digits[16] = {};
    ILT_Header_CompareSignature(image);
    ILT_Header_IsTableVersionMatched(image, 5);
    ILT_Header_GetImageVersion(image, text);
    ILT_Header_GetImageVersionNoSeparator(image, digits);
    uint16_t n = ILT_Header_GetNumOfRegionEntries(image);
    uint32_t sink = 0;
    // The walk stops at whichever comes first: the header's entry count, 4096 entries, or the
    // first index that ILT_Region_GetRegionByIndex does not return. This keeps a huge claimed
    // count from running long.
    for (uint32_t i = 0; i < n && i < 4096; ++i) {
        auto region = ILT_Region_GetRegionByIndex(image, static_cast<uint16_t>(i));
        if (!region) break;
        // Each lookup's answer is added into sink so that every result is used.
        sink += CardTypeComapre(region->swapModeCardType, ssdid) + HwRevComapre(ssvid, region->chipRev);
        sink += HLPR_GetDoubleWord(region->offsetLo, region->offsetHi);
    }
    ILT_Region_GetTimeStampEntry(image);
    sink += ILT_CardTypeList_GetMyCardTypeFromCardList(image, ssdid, ssvid);
    sink += ILT_R7KCardTypeList_GetMyCardTypeFromCardList(image, ssdid, ssvid);
    sink += ilt_card_type_lookup("fuzz", image, ssdid, ssvid, ILT_VarnoCardTypeList_CompareSignature);
    sink += ILT_CardTypeList_SearchSignatureInDefaultCardList(image, ssdid, ssvid);
    // The checksum is asked for half of the table length that the header claims, whatever that
    // length is.
    sink += CalculateChksum(image, ILT_Header_GetTableLength(image) / 2u);
    sink += HLPR_Sum32(image, size);
    sink += ValidateFLTLocator(image);
    // Both branches return 0. The comparison exists only to keep sink in use.
    return sink == 0xFFFFFFFF ? 0 : 0;
}
