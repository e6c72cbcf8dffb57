// Helpers the single boot-image operations share.
#include "common/src/image/bootimg.h"

// Only the first four characters are compared. A null hardware type, or one shorter than four
// characters, never matches, even against a short list entry.
bool bootimg_common_device(const char *const *list, size_t n, const char *hardwareType) {
    if (!hardwareType || std::strlen(hardwareType) < 4) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::strncmp(list[i], hardwareType, 4) == 0) return true;
    return false;
}

bool bootimg_image(std::span<const uint8_t> m_Data, size_t iOffset, core_rom_image &img, size_t &data_at) {
    if (!core_rom_read(m_Data, iOffset, img)) return false;
    img.offset = iOffset;
    // data_at is an absolute offset in m_Data: the image offset plus the data-structure offset
    // from the image header.
    data_at = iOffset + img.header.dataoffset;
    return true;
}

bool bootimg_has_header(std::span<const uint8_t> m_Data, size_t iOffset) {
    Pci_Header_t h;
    return core_rec_read(m_Data, iOffset, h) && h.signature[0] == 0x55 && h.signature[1] == 0xAA;
}

const char *bootimg_hardware_type(const char *TRCString) {
    const char *s = TRCString ? TRCString : "";
    // "TRC" may appear anywhere in the string, but it is always the first three characters that
    // are dropped.
    return std::strstr(s, "TRC") ? s + 3 : s;
}
