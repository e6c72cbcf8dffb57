// Fuzz target: what is read back from flash. The first byte picks one: the
// boot-code and firmware-version scan over arbitrary flash contents (both the
// sysfs form, which skips the header after an empty chain, and the ioctl form),
// the flash descriptor table's sector size, or the two-set adapter's status
// blocks and the choice of active sets from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdmapi/dv_flash.h"

namespace {

constexpr uint32_t CHAIN_START = 0x80000;
constexpr uint32_t FW_HEADER_AT = 0x100000;

// The input's second byte splits the payload: the chain's bytes lie at the
// chain start, the rest at the firmware header; all else reads as erased.
void scan(uint8_t split, const std::vector<uint8_t> &payload, bool header_after_empty) {
    size_t chain_len = payload.size() * split / 256;
    uint32_t reads = 0, header_reads = 0;
    auto read = [&](uint32_t off, uint8_t *buf, uint32_t n) {
        // The chain stays below the header, and each read stays in the caller's
        // buffer (ASan checks the write).
        if (off < CHAIN_START || (off >= FW_HEADER_AT && off != FW_HEADER_AT))
            abort();
        if (off == FW_HEADER_AT)
            ++header_reads;
        if (++reads > (FW_HEADER_AT - CHAIN_START) / 512 + 2)
            abort(); // the walk must advance by whole 512-byte units
        std::memset(buf, 0xFF, n);
        const uint8_t *src = payload.data();
        size_t len = chain_len;
        uint32_t base = CHAIN_START;
        if (off >= FW_HEADER_AT) {
            src += chain_len;
            len = payload.size() - chain_len;
            base = FW_HEADER_AT;
        }
        size_t at = off - base;
        if (at < len)
            std::memcpy(buf, src + at, std::min<size_t>(n, len - at));
    };
    EXT_HBA_NODE node{};
    dvapi_scan_flash_versions(read, &node, header_after_empty, "fuzz: header failed");
    if (header_reads > 1)
        abort();
    if (std::memchr(node.OptRomVersion, 0, sizeof node.OptRomVersion) == nullptr)
        abort(); // the version text stays terminated in its field
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t pick = data[0] % 3;
    const uint8_t arg = data[1];
    // The payload exactly as long as the input, so any overread is caught.
    std::vector<uint8_t> payload(data + 2, data + size);
    switch (pick) {
    case 0:
        scan(arg, payload, (arg & 1) != 0);
        break;
    case 1: {
        uint32_t s = dvapi_fdt_block_size(payload);
        if (s && (payload.size() < 128 || std::memcmp(payload.data(), "DVID", 4) != 0))
            abort(); // only a whole, signed table gives a size
        break;
    }
    default: {
        // Four 16-byte blocks (primary, secondary, auxiliary pair); a block past
        // the input's end, or one whose bit in `arg` is clear, was not read.
        dv_status_block b[4];
        for (size_t i = 0; i < 4; ++i) {
            size_t at = i * 16;
            if (!(arg & (1u << i)) || at >= payload.size())
                continue;
            std::vector<uint8_t> raw(payload.begin() + at, payload.begin() + std::min(payload.size(), at + 16));
            b[i] = dvapi_parse_status_block(raw, i < 2 ? DV_SIG_JKXX_STATUS : DV_SIG_JKXX_AUX);
        }
        dva_active_regions ar{};
        ar.ActiveGlobalRegions = ar.ActiveBoardConfig = ar.ActiveVpdNvram = 1;
        ar.ActiveNpivConfig01 = ar.ActiveNpivConfig23 = ar.ActiveNVMeParameters = 1;
        dvapi_choose_jkxx_regions(b[0], b[1], b[2], b[3], &ar);
        for (uint8_t v : {ar.ActiveGlobalRegions, ar.ActiveBoardConfig, ar.ActiveVpdNvram, ar.ActiveNpivConfig01,
                          ar.ActiveNpivConfig23, ar.ActiveNVMeParameters})
            if (v != 1 && v != 2)
                abort(); // an active set is the first or the second
        break;
    }
    }
    return 0;
}
