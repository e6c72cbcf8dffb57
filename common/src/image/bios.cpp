// x86 BIOS images: the checksum, the common-image test, personalisation and the
// check against the adapter.
#include "common/src/image/bios.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/core/core_optrom.h"
#include "common/src/image/bootimg.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_ids.h"

namespace {

// A null text becomes the empty text, so the patchers, four() and Validate can call strlen, strcmp
// and strstr on device strings without checking them first.
const char *or_empty(const char *s) { return s ? s : ""; }

// The image's extent: (byte 2) x 512 bytes from iOffset, when wholly in the bytes.
bool image_extent(std::span<const uint8_t> m_Data, size_t iOffset, size_t &size) {
    dv_byte_reader r(m_Data);
    uint8_t blocks = 0;
    size = 0;
    // Fails when iOffset or byte 2 cannot be read, and size then stays 0. Otherwise the extent is
    // byte 2 times CORE_ROM_BLOCK; for example byte 2 = 0x40 gives 64 x 512 = 32768 bytes.
    if (!r.seek(iOffset) || !r.skip(2) || !r.u8(blocks)) return false;
    size = size_t(blocks) * CORE_ROM_BLOCK;
    // A block count of 0 is refused, as is an image that runs past the end of m_Data. The
    // subtraction only runs once the reads at iOffset have succeeded.
    return size != 0 && size <= m_Data.size() - iOffset;
}

// The first four characters of a text, zero-padded.
void four(const char *text, char (&out)[4]) {
    // Zeroing comes first, so a text shorter than four characters leaves trailing zeros: "12"
    // gives '1', '2', 0, 0. No terminator is written, because the field is exactly four bytes.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, or_empty(text), std::min<size_t>(4, std::strlen(or_empty(text))));
}

// The two patchers differ in their tables and lines.
struct bios_patcher {
    // Only this field, line_prefix and the two lookups differ between kBios and kIscsi. patch()
    // itself is shared.
    const char *name;        // "UpdateImage" or "UpdateiSCSIImage"
    const char *line_prefix; // before "HBA Model ..." and "UpdateImage: HBA's ..."
    bool (*type_code)(const char *device_string, uint8_t &code);
    bool (*device_id)(const char *device_string, uint16_t &id);
    // When true, patch() logs its result; only kBios sets it.
    bool returns_line;
};

bool bios_type_code(const char *s, uint8_t &code) {
    const dv_bios_row *r = bootimg_row(dv_bios_rows, s);
    // The comma expression stores the code only when a row is found. On a miss the caller's byte
    // is left as it was.
    return r && (code = r->type_code, true);
}
bool bios_device_id(const char *s, uint16_t &id) {
    const dv_bios_row *r = bootimg_row(dv_bios_rows, s);
    return r && (id = r->device_id, true);
}
bool iscsi_type_code(const char *s, uint8_t &code) {
    const dv_iscsi_type_row *r = bootimg_row(dv_iscsi_type_rows, s);
    return r && (code = r->type_code, true);
}
// iSCSI images carry the low byte of the function's ID; its high byte is 0x80.
bool iscsi_device_id(const char *s, uint16_t &id) {
    const dv_iscsi_id_row *r = bootimg_row(dv_iscsi_id_rows, s);
    // Example: a row with id_low 0x23 gives the device ID 0x8023.
    return r && (id = static_cast<uint16_t>(0x8000 | r->id_low), true);
}

const bios_patcher kBios = {"UpdateImage", "", bios_type_code, bios_device_id, true};
const bios_patcher kIscsi = {"UpdateiSCSIImage", "UpdateiSCSIImage: ", iscsi_type_code, iscsi_device_id, false};

// Logs the two device-ID bytes in host byte order, with their absolute offsets in m_Data. patch()
// calls it before and after the store, so the log shows both the old and the new ID.
void log_id_bytes(const bios_patcher &p, size_t iOffset, const bios_image_t &img) {
    uint8_t b[2];
    std::memcpy(b, &img.deviceId, 2);
    for (size_t i = 0; i < 2; ++i)
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: ssdid[0x%zx]=0x%02x", p.name, iOffset + offsetof(bios_image_t, deviceId) + i,
                       b[i]);
}

// The record is copied out, edited and written back in one piece. A failed type-code or device-ID
// lookup sets the result to 9, but the other fields are still changed and the record is still
// written.
int patch(const bios_patcher &p, uint32_t subsysVendorId, std::span<uint8_t> m_Data, const char *HBAModel,
          const char *TRCString, size_t iOffset) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Updating BIOS image with offset=0x%zx  (%zu)...", p.name, iOffset, iOffset);
    bios_image_t img;
    // Returns before anything is written, so a too-short buffer is left untouched.
    if (!core_rec_read(m_Data, iOffset, img)) {
        ZELKLogMessage(ZELK_MSG_ERROR, "%s: image at 0x%zx ends before its model area!", p.name, iOffset);
        return BOOTIMG_UNKNOWN_DEVICE;
    }
    const char *device_string = or_empty(TRCString);
    const char *model = or_empty(HBAModel);
    int result = BOOTIMG_OK;

    // The model is clipped to 17 characters, so the space at model[len] and at least one zero
    // still fit in the 19-byte field. For example, "LPe" becomes "LPe" followed by a space and
    // zeros.
    size_t len = std::min(std::strlen(model), BIOS_MODEL_MAX);
    std::memset(img.model, 0, sizeof img.model);
    std::memcpy(img.model, model, len);
    img.model[len] = ' ';
    ZELKLogMessage(ZELK_MSG_DEBUG, "%sHBA Model is %.*s", p.line_prefix, static_cast<int>(len), model);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%sHBA Model length is %zu", p.line_prefix, len);

    // The hardware type is the device string with its first three characters dropped when it
    // contains "TRC". For example, "TRCabcd" gives "abcd"; only four characters of it are stored.
    const char *hw = bootimg_hardware_type(device_string);
    four(hw, img.hwType);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%sUpdateImage: HBA's TRC Type: %s", p.line_prefix, device_string);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%sUpdateImage: HBA's Hardware Type: %s", p.line_prefix, hw);

    // When the lookup misses, typeCode keeps the value the image already had.
    if (!p.type_code(device_string, img.typeCode)) {
        ZELKLogMessage(ZELK_MSG_ERROR, "%s: Unknown hardware type (%s)!", p.name, device_string);
        result = BOOTIMG_UNKNOWN_DEVICE;
    }
    // Only the low 16 bits of the subsystem vendor ID are kept.
    img.ssvid = static_cast<uint16_t>(subsysVendorId);

    uint16_t id = 0;
    // On a miss, deviceId keeps the image's own value and nothing is logged for it.
    if (p.device_id(device_string, id)) {
        log_id_bytes(p, iOffset, img);
        img.deviceId = id;
        log_id_bytes(p, iOffset, img);
    } else {
        ZELKLogMessage(ZELK_MSG_ERROR, "%s: Unknown hardware type (%s)!", p.name, device_string);
        result = BOOTIMG_UNKNOWN_DEVICE;
    }
    core_rec_write(m_Data, iOffset, img);
    if (p.returns_line) ZELKLogMessage(ZELK_MSG_DEBUG, "%s: returns %d", p.name, result);
    return result;
}

}  // namespace

bool bios_checksum_holds(std::span<const uint8_t> m_Data, size_t iOffset) {
    size_t size = 0;
    bool fits = image_extent(m_Data, iOffset, size);
    ZELKLogMessage(ZELK_MSG_DEBUG, "ComputeChecksum: iOffset=%zu (0x%zx) iSize=%zu", iOffset, iOffset, size);
    // The checksum is only computed over an extent that fits. The last byte is only logged in that
    // case too, so it is never read outside m_Data.
    bool ok = fits && CoreRomChecksumHolds(m_Data.subspan(iOffset, size));
    if (fits) {
        uint8_t last = m_Data[iOffset + size - 1];
        ZELKLogMessage(ZELK_MSG_DEBUG, "ComputeChecksum: m_Data[iOffset + (iSize - 1)]=%d (0x%x)", last, last);
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "ComputeChecksum: exit %d", ok);
    return ok;
}

// With bUpdate, the image's last byte is set to the value CoreRomChecksumByte derives over the
// whole image. The result is then checked again, so the return value reflects the bytes as they
// are now stored.
bool ComputeChecksum(bool bUpdate, std::span<uint8_t> m_Data, size_t iOffset) {
    size_t size = 0;
    if (bUpdate && image_extent(m_Data, iOffset, size)) {
        std::span<uint8_t> image = m_Data.subspan(iOffset, size);
        image.back() = CoreRomChecksumByte(image);
        ZELKLogMessage(ZELK_MSG_DEBUG, "ComputeChecksum: Updating check sum 0x%x at offset 0x%zx", image.back(),
                       iOffset + size - 1);
    }
    return bios_checksum_holds(m_Data, iOffset);
}

bool isCommonBIOSImage(std::span<const uint8_t> m_Data, size_t iOffset) {
    bios_image_t img;
    if (!core_rec_read(m_Data, iOffset, img)) return false;
    ZELKLogMessage(ZELK_MSG_DEBUG, "isCommonBIOSImage: Offset=%zu %c%c%c%c", iOffset, img.modl[0], img.modl[1],
                   img.modl[2], img.modl[3]);
    // A common image carries "MODL" at offset 0x40. Bytes too short to hold the record give false.
    return std::memcmp(img.modl, "MODL", 4) == 0;
}

bool isBIOSImage(std::span<const uint8_t> m_Data, uint32_t fSize, size_t iOffset) {
    // fSize is the caller's file size, not the length of m_Data. It must equal 0x20000 exactly,
    // and the checksum must also hold.
    return !m_Data.empty() && bios_checksum_holds(m_Data, iOffset) && fSize == 0x20000;
}

// The subsystem device ID argument is not used; the device ID comes from the BIOS table row.
int UpdateImage(uint32_t, uint32_t subsysVendorId, std::span<uint8_t> m_Data, const char *HBAModel,
                const char *TRCString, size_t iOffset) {
    return patch(kBios, subsysVendorId, m_Data, HBAModel, TRCString, iOffset);
}

// The same as UpdateImage but with the iSCSI tables, so the device ID stored is 0x80 followed by
// the row's low byte.
int UpdateiSCSIImage(uint32_t, uint32_t subsysVendorId, std::span<uint8_t> m_Data, const char *HBAModel,
                     const char *TRCString, size_t iOffset) {
    return patch(kIscsi, subsysVendorId, m_Data, HBAModel, TRCString, iOffset);
}

namespace {

// The first rule group whose key the hardware type falls into decides.
int type_code_verdict(const char *hw, uint8_t code) {
    // Groups are tried in table order, and the first whose key matches (exactly, or as a
    // substring) decides. A hardware type that matches no group is refused.
    for (const dv_bios_rule &g : dv_bios_rules) {
        bool hit = g.match == DV_MATCH_EXACT ? std::strcmp(hw, g.key) == 0 : std::strstr(hw, g.key) != nullptr;
        if (!hit) continue;
        bool listed = std::find(g.codes, g.codes + g.ncodes, code) != g.codes + g.ncodes;
        // A NONE group passes any code, an ALLOW group passes only listed codes, and any other
        // kind passes only unlisted codes. For example, code 5 under an ALLOW group listing {3, 5}
        // passes.
        bool pass = g.kind == DV_RULE_NONE || (g.kind == DV_RULE_ALLOW ? listed : !listed);
        if (pass) return BOOTIMG_OK;
        ZELKLogMessage(ZELK_MSG_DEBUG, "Validate: ERROR_INVALID_SSID %s ADAPTER_TYPE_CODE_OFFSET 0X%X", hw, code);
        return BOOTIMG_NOT_FOR_ADAPTER;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "Validate: Unknown TRC %s", hw);
    return BOOTIMG_NOT_FOR_ADAPTER;
}

}  // namespace

// A standard image passes when its four hardware-type characters equal the first four of the
// adapter's type, and its checksum is not checked. A common image must pass the rule table and
// then its checksum. A record that does not fit gives 10.
int Validate(std::span<const uint8_t> m_Data, const char *adapterhwtype, size_t iOffset) {
    const char *hw = or_empty(adapterhwtype);
    char mine[4];
    four(hw, mine);
    ZELKLogMessage(ZELK_MSG_DEBUG, "Validate: Adapter HW Type: %s", hw);
    bios_image_t img;
    if (!core_rec_read(m_Data, iOffset, img)) return BOOTIMG_NOT_FOR_ADAPTER;
    ZELKLogMessage(ZELK_MSG_DEBUG, "Validate: BIOS: TRC[0]- %x, TRC[1]- %x, TRC[2]- %x, TRC[3]- %x", img.hwType[0],
                   img.hwType[1], img.hwType[2], img.hwType[3]);
    ZELKLogMessage(ZELK_MSG_DEBUG, "Validate: HBA : TRC[0]- %x, TRC[1]- %x, TRC[2]- %x, TRC[3]- %x", mine[0], mine[1],
                   mine[2], mine[3]);

    if (std::memcmp(img.modl, "MODL", 4) != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Validate: Standard BIOS file detected.");
        return std::memcmp(img.hwType, mine, 4) == 0 ? BOOTIMG_OK : BOOTIMG_NOT_FOR_ADAPTER;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "Validate: Common BIOS file detected (hw=%s hba_code=%X)", hw, img.typeCode);
    int verdict = type_code_verdict(hw, img.typeCode);
    if (verdict != BOOTIMG_OK) return verdict;
    return bios_checksum_holds(m_Data, iOffset) ? BOOTIMG_OK : BOOTIMG_BAD_CHECKSUM;
}
