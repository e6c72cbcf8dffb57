// Fuzz target: the board-configuration carry-over over an arbitrary adapter
// region and new image. The first two bytes choose where the input splits;
// the adapter's region is never written, and an accepted image sums to zero
// over a checksum span that lies inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/core/core_preserve.h"
#include "sdmapi/dv_ids.h"

namespace {

uint16_t newest_chip() {
    for (const dv_device_id &row : dv_device_ids)
        if (row.trc == 27) return row.id;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t rest = size - 2;
    const size_t split = (size_t(data[0]) << 8 | data[1]) % (rest + 1);
    std::vector<uint8_t> hba(data + 2, data + 2 + split);
    std::vector<uint8_t> img(data + 2 + split, data + size);
    const std::vector<uint8_t> hba_before = hba;

    static SDMDevice dev{};
    dev.DeviceChipProperty.DeviceID = newest_chip();
    dev.DeviceChipProperty.SubVendorID = 0x1077;
    dev.DeviceChipProperty.SubSystemID = 0x0001;
    if (CorePreserveFCBrdCfgData(&dev, hba, img) == 0) {
        uint32_t len = 0;
        std::memcpy(&len, img.data() + 12, 4);
        const uint64_t span = uint64_t{len} * 4;
        if (span > img.size()) std::abort();
        uint32_t sum = 0;
        for (size_t i = 0; i + 4 <= span; i += 4) {
            uint32_t w;
            std::memcpy(&w, img.data() + i, 4);
            sum += w;
        }
        if (sum != 0) std::abort();
    }
    if (hba != hba_before) std::abort();
    return 0;
}
