// Checks and personalisation of the common boot images of an option-ROM chain.
#include "common/src/shell/romcheck.h"

#include <cstdio>
#include <cstring>

#include "common/src/image/bios.h"
#include "common/src/image/efi.h"
#include "common/src/image/fcode.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_ids.h"

// Reads t.ssvid and t.ssdid, so they must be set before the call. When dv_board_code answers true
// for DV_BC_S_SUFFIX, device ID 0x1234 gives device "1234s" and chip "TRC1234s"; otherwise it
// gives "1234" and "TRC1234".
void RomTargetTexts(RomTarget &t, uint16_t deviceId) {
    const char *suffix = dv_board_code(DV_BC_S_SUFFIX, t.ssvid, t.ssdid) ? "s" : "";
    std::snprintf(t.device, sizeof t.device, "%04X%s", deviceId, suffix);
    std::snprintf(t.chip, sizeof t.chip, "TRC%04X%s", deviceId, suffix);
}

// The two header bytes are checked before core_rom_read runs. A position at or past the end, or
// with one byte left, therefore answers 22 without a read, and a failed core_rom_read counts as a
// missing data structure (23).
int RomImageSignatures(std::span<const uint8_t> buf, size_t pos) {
    core_rom_image img;
    if (pos >= buf.size() || buf.size() - pos < 2 || buf[pos] != 0x55 || buf[pos + 1] != 0xAA) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Failed to recognize header signature!");
        return 22;
    }
    if (!core_rom_read(buf, pos, img) || std::memcmp(img.data.signature, "PCIR", 4) != 0) return 23;
    return 0;
}

// A returned value ends the chain check with that result, and nullopt lets it go on. `running`
// changes only after an image has been updated, and it then holds the check made after the update.
std::optional<int> RomPersonaliseImage(std::span<uint8_t> buf, const core_rom_image &img, const RomTarget &t,
                                       bool strictBios, int &running) {
    const size_t at = img.offset;
    switch (img.data.codetype) {
    case 0: {
        if (!isCommonBIOSImage(buf, at)) return std::nullopt;
        int r = Validate(buf, t.device, at);
        // In non-strict mode only 10 and 11 stop here; any other result of the first Validate
        // still goes on to the update.
        if (strictBios ? r != 0 : (r == 10 || r == 11)) return r;
        r = UpdateImage(t.ssdid, t.ssvid, buf, t.model, t.chip, at);
        if (r != 0) return r;
        // An image whose checksum cannot be stored keeps a stale one.
        running = ComputeChecksum(true, buf, at) ? Validate(buf, t.device, at) : 12;
        return std::nullopt;
    }
    case 1: {
        if (!isCommonFCodeImage(buf, t.device)) return std::nullopt;
        int r = validateFCode(buf, t.device, t.busType, at);
        if (r != 0) return r;
        r = updateImageFCode(t.ssdid, t.ssvid, buf, t.chip, at);
        if (r != 0) return r;
        running = validateFCode(buf, t.device, t.busType, at);
        return std::nullopt;
    }
    case 3: {
        if (!isCommonEFIImage(buf, t.device)) return std::nullopt;
        int r = ValidateEFI(buf, t.device, at);
        if (r != 0) return r;
        r = UpdateImageEFI(t.ssdid, t.ssvid, buf, t.chip, at);
        if (r != 0) return r;
        running = ValidateEFI(buf, t.device, at);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}
