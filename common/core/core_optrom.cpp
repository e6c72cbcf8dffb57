// PCI expansion ROM chains: reading an image's records, the image checksum and
// the chip-defaults carry-over into new BIOS images.
#include "common/core/core_optrom.h"

#include <algorithm>
#include <cstring>

#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"

bool core_rom_read(std::span<const uint8_t> buf, size_t at, core_rom_image &img) {
    return core_rec_read(buf, at, img.header) && core_rec_read(buf, at + img.header.dataoffset, img.data);
}

uint8_t CoreRomChecksumByte(std::span<const uint8_t> image) {
    if (image.empty()) return 0;
    uint8_t sum = 0;
    for (uint8_t b : image.first(image.size() - 1)) sum = static_cast<uint8_t>(sum + b);
    return static_cast<uint8_t>(0x100 - sum);
}

bool CoreRomChecksumHolds(std::span<const uint8_t> image) {
    return !image.empty() && image.back() == CoreRomChecksumByte(image);
}

// ---------------------------------------------------------------------------
// Chip defaults in new BIOS images

namespace {

constexpr uint8_t kMarker[] = {'M', 'E', 'T', 'R', 'C', ' '};
constexpr uint8_t kSvid[] = {'S', 'V', 'I', 'D'};
constexpr size_t kSvidAt = 28;
constexpr size_t kDefaultsBlock = 512;
// The copy starts at the marker's third byte.
constexpr size_t kMarkerSkip = 2;

// The subsystem vendor field of a BIOS image: "SVID" and two bytes.
struct svid_field {
    uint8_t tag[4];
    uint8_t id[2];
};
static_assert(sizeof(svid_field) == 6);

// First position of the marker in hay starting at or before last_start, or -1.
long find_marker(std::span<const uint8_t> hay, size_t last_start) {
    auto it = std::search(hay.begin(), hay.end(), std::begin(kMarker), std::end(kMarker));
    if (it == hay.end()) return -1;
    size_t at = static_cast<size_t>(it - hay.begin());
    return at <= last_start ? static_cast<long>(at) : -1;
}

// One x86 BIOS image of the new option ROM: subsystem vendor bytes (when asked),
// the defaults block after the marker, then the checksum byte.
void patch_bios_image(std::span<const uint8_t> ori, std::span<uint8_t> img, bool carrySvid) {
    svid_field from{}, to{};
    if (carrySvid && core_rec_read(ori, kSvidAt, from) && core_rec_read(img, kSvidAt, to) &&
        std::memcmp(from.tag, kSvid, 4) == 0 && std::memcmp(to.tag, kSvid, 4) == 0 &&
        std::memcmp(from.id, to.id, 2) != 0) {
        std::memcpy(to.id, from.id, 2);
        core_rec_write(img, kSvidAt, to);
    }

    // The current boot code is searched from its start up to its seventh-last byte.
    long om = ori.size() >= 7 ? find_marker(ori, ori.size() - 7) : -1;
    long im = find_marker(img, img.size());
    if (om >= 0 && im >= 0) {
        dv_byte_reader r(ori);
        std::span<const uint8_t> block;
        dv_byte_writer w(img);
        size_t to_at = static_cast<size_t>(im) + kMarkerSkip;
        // The block must lie inside the current boot code and inside this image;
        // an image too short for it keeps its own block rather than spilling
        // into the next image.
        if (r.seek(static_cast<size_t>(om) + kMarkerSkip) && r.view(kDefaultsBlock, block) && w.seek(to_at) &&
            w.remaining() >= kDefaultsBlock) {
            w.bytes(block.data(), block.size());
        } else {
            CoreLogMessage(CORE_LOG_ERROR, "CorePreserveTRCDefaults: defaults block at 0x%zx does not fit, kept.\n",
                           to_at);
        }
    }

    img.back() = CoreRomChecksumByte(img);
}

}  // namespace

int32_t CorePreserveTRCDefaults(const SDMDevice *pDevice, const uint8_t *biosOriBuf, uint8_t *pBuffer,
                                int32_t iMaxSize) {
    if (CoreGetTRCType(pDevice) < 12) return -1;
    if (!biosOriBuf || !pBuffer || iMaxSize <= 0) return -1;
    const size_t max = static_cast<size_t>(iMaxSize);
    return CoreCarryBiosDefaults(std::span<const uint8_t>(biosOriBuf, max), std::span<uint8_t>(pBuffer, max), true);
}

int32_t CoreCarryBiosDefaults(std::span<const uint8_t> ori, std::span<uint8_t> buf, bool carrySvid) {
    const size_t max = buf.size();
    // Every image's header and data structure must be inside the buffer; a chain
    // that leads out of it is a failure, not a success. Signatures are not judged.
    bool refused = false;
    size_t at = 0;
    core_rom_walk_end end = core_rom_walk(
        buf, [&](size_t pos) { return at = pos, true; },
        [&](const core_rom_image &img) {
            if (img.data.codetype != 0) return true;
            size_t size = size_t(img.header.reserved[0]) * CORE_ROM_BLOCK;
            CoreLogMessage(CORE_LOG_DEBUG,
                           img.offset == 0 ? "initial BIOS Image size is %d.\n" : "next BIOS Image size is %d.\n",
                           static_cast<int>(size));
            if (size == 0 || size > max - img.offset) {
                CoreLogMessage(CORE_LOG_ERROR,
                               img.offset == 0 ? "Skipping initial image with length %d.\n"
                                               : "Skipping next image with length %d.\n",
                               static_cast<int>(size));
                refused = true;
                return false;
            }
            patch_bios_image(ori, buf.subspan(img.offset, size), carrySvid);
            return true;
        });
    if (end == core_rom_walk_end::last) return 0;
    if (!refused)
        CoreLogMessage(CORE_LOG_ERROR, "CorePreserveTRCDefaults: image chain at 0x%zx leads past the buffer.\n", at);
    return -1;
}
