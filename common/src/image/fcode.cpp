// Open Firmware FCode images: the common-image test, the device ID patch and the
// check of the image's device against the adapter.
#include "common/src/image/fcode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "common/src/image/bootimg.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_ids.h"

bool isCommonFCodeImage(std::span<const uint8_t>, const char *hardwareType) {
    return bootimg_common_device(dv_common_fcode, std::size(dv_common_fcode), hardwareType);
}

int updateImageFCode(uint32_t, uint32_t, std::span<uint8_t> m_Data, const char *TRCString, size_t iOffset) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateImageFCode: Updating FCode in common image...");
    core_rom_image img;
    size_t at = 0;
    // A data structure outside the bytes returns 9 before the table is consulted, so nothing is
    // written.
    if (!bootimg_image(m_Data, iOffset, img, at)) return 9;
    // lso is where the device ID's low byte sits, as logged; its high byte is logged at lso + 1.
    size_t lso = at + offsetof(Pci_Data_t, did);
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateImageFCode: MSO 0x%zx=0x%02x LSO 0x%zx=0x%02x", lso + 1, img.data.did >> 8, lso,
                   img.data.did & 0xFF);
    const dv_fcode_row *row = bootimg_row(dv_fcode_rows, TRCString);
    if (!row) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "updateImageFCode: Unknown hardware type (%s)!", TRCString ? TRCString : "");
        return 9;
    }
    // An image that already carries the row's alternate ID keeps it.
    if (row->alternate == 0 || img.data.did != row->alternate) {
        img.data.did = row->device_id;
        core_rec_write(m_Data, at, img.data);
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateImageFCode: *MSOffset 0x%zx=0x%02x LSO 0x%zx=0x%02x", lso + 1,
                   img.data.did >> 8, lso, img.data.did & 0xFF);
    return 0;
}

namespace {

bool same_char(char a, char b) {
    // The unsigned char cast keeps toupper defined for bytes above 127.
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// The adapter's device ID with its second hexadecimal digit raised by 4.
bool alternate_of(const char *hw, unsigned &alt) {
    // Only the first four characters count and all four must be hex digits, else false. Example:
    // "2312" gives 0x2312, whose second digit 3 becomes 7, so alt is 0x2712; "2C00" wraps, C + 4
    // keeping 0, giving 0x2000.
    char digits[5] = {};
    std::strncpy(digits, hw, 4);
    char *end = nullptr;
    unsigned long v = std::strtoul(digits, &end, 16);
    if (std::strlen(digits) != 4 || *end) return false;
    unsigned second = ((v >> 8) + 4) & 0xF;
    alt = static_cast<unsigned>((v & 0xF0FF) | (second << 8));
    return true;
}

int sbus_form(std::span<const uint8_t> m_Data, const char *hw, size_t iOffset) {
    // This form has no 0x55 0xAA header: the first byte must be 0xF1 and the two bytes at iOffset
    // + 0x18038 are matched against the type; any read past the end gives 11.
    dv_byte_reader r(m_Data);
    uint8_t first = 0, b0 = 0, b1 = 0;
    if (!r.seek(iOffset) || !r.u8(first) || !r.seek(iOffset + 0x18038) || !r.u8(b0) || !r.u8(b1)) return 11;
    // Only a type starting "23" must match its first character too; every type must match its
    // second. A device mismatch gives 11 before the 0xF1 byte is judged, which gives 23.
    bool lead = std::strncmp(hw, "23", 2) == 0;
    if ((lead && !same_char(hw[0], static_cast<char>(b0))) || std::strlen(hw) < 2 ||
        !same_char(hw[1], static_cast<char>(b1)))
        return 11;
    return first == 0xF1 ? 0 : 23;
}

}  // namespace

int validateFCode(std::span<const uint8_t> m_Data, const char *hardwareType, int iType, size_t iOffset) {
    const char *hw = hardwareType ? hardwareType : "";
    ZELKLogMessage(ZELK_MSG_DEBUG, "validateFCode:  TRC=%s iOffset=%zx", hw, iOffset);
    if (iType != 0) return sbus_form(m_Data, hw, iOffset);

    core_rom_image img;
    size_t at = 0;
    if (!bootimg_has_header(m_Data, iOffset) || !bootimg_image(m_Data, iOffset, img, at)) return 23;
    char digits[5];
    // digits holds the image's device ID as four uppercase hex digits, e.g. 0x2312 gives "2312",
    // which the rules compare with the type's text.
    std::snprintf(digits, sizeof digits, "%04X", img.data.did);

    // Only the first rule whose prefix begins the type decides: without an alternate the first
    // four characters must equal digits; with one, an image carrying the alternate passes and any
    // other leaves through the break for the second-digit rule.
    for (const dv_fcode_rule &rule : dv_fcode_rules) {
        if (strncasecmp(hw, rule.prefix, std::strlen(rule.prefix)) != 0) continue;
        if (!rule.alternate) return strncasecmp(digits, hw, 4) == 0 && std::strlen(hw) >= 4 ? 0 : 11;
        unsigned alt = 0;
        if (alternate_of(hw, alt) && img.data.did == alt) {
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           "validateFCode(PCI): hardwareType = %s, Buffer TRC[0]=%x TRC[1]=%x TRC[2]=%x TRC[3]= %x", hw,
                           digits[0], digits[1], digits[2], digits[3]);
            return 0;
        }
        break;
    }
    // The second-digit rule, also for a hardware type without a row.
    return std::strlen(hw) >= 2 && same_char(hw[1], digits[1]) ? 0 : 11;
}
