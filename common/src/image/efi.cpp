// EFI images: the common-image test, the header check and the device ID patch.
#include "common/src/image/efi.h"

#include <cstdio>

#include "common/src/image/bootimg.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_ids.h"

bool isCommonEFIImage(std::span<const uint8_t>, const char *hardwareType) {
    return bootimg_common_device(dv_common_efi, std::size(dv_common_efi), hardwareType);
}

int ValidateEFI(std::span<const uint8_t> m_Data, const char *adapterhwtype, size_t iOffset) {
    core_rom_image img;
    size_t at = 0;
    // The header test runs before the parse, and either failing returns 23 before anything is
    // logged; after that, 0 follows whatever device the image names.
    if (!bootimg_has_header(m_Data, iOffset) || !bootimg_image(m_Data, iOffset, img, at)) return 23;
    char hi[4], lo[4];
    // hi and lo are the device ID's two bytes as hex text for the log only, e.g. an ID of 0x1234
    // gives "12" and "34".
    std::snprintf(hi, sizeof hi, "%02x", img.data.did >> 8);
    std::snprintf(lo, sizeof lo, "%02x", img.data.did & 0xFF);
    ZELKLogMessage(ZELK_MSG_DEBUG, "validateEFI: data_offset=0x%02x (%d)\n", img.header.dataoffset,
                   img.header.dataoffset);
    ZELKLogMessage(ZELK_MSG_DEBUG, "validateEFI: TRC=%s mString=%s lString=%s", adapterhwtype ? adapterhwtype : "", hi,
                   lo);
    return 0;
}

int UpdateImageEFI(uint32_t, uint32_t, std::span<uint8_t> m_Data, const char *TRCString, size_t iOffset) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateImageEFI: Updating EFI in common image...");
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateImageEFI: HBA's TRC Type: %s", TRCString ? TRCString : "");
    core_rom_image img;
    size_t at = 0;
    // Unlike ValidateEFI, no 0x55 0xAA test is made here: only the data structure must be
    // readable, otherwise 9 with nothing written.
    if (!bootimg_image(m_Data, iOffset, img, at)) return 9;
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateImageEFI: iOffset=0x%zx data_offset=0x%x", iOffset, img.header.dataoffset);
    const dv_efi_row *row = bootimg_row(dv_efi_rows, TRCString);
    // An unknown TRC string writes nothing, yet the old ID is still logged below before 9 is
    // returned.
    if (row) {
        img.data.did = row->device_id;
        core_rec_write(m_Data, at, img.data);
    }
    // did_at is the ID's position in m_Data; the logs pair its high byte with did_at + 1 and its
    // low byte with did_at.
    size_t did_at = at + offsetof(Pci_Data_t, did);
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateImageEFI: ssdid[0x%zx]=0x%02x", did_at + 1, img.data.did >> 8);
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateImageEFI: ssdid[0x%zx]=0x%02x", did_at, img.data.did & 0xFF);
    return row ? 0 : 9;
}
