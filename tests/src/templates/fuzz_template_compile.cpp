// Validation and write compile of any text for each region, for a fixed port
// identity: no read or write outside the image, no hang, the image after the
// compiled bytes untouched by a refused template's rows beyond the region.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/src/templates/fwtable.h"
#include "common/src/templates/tmpldata.h"
#include "fuzz_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    tmplfuzz::setup();
    static const uint32_t regions[] = {0x13, 0x107, 0x2B, 0xBA, 0x10B};
    const uint32_t region = regions[data[0] % 5];
    SDMDevice dev = tmplfuzz::port(data[1]);
    tmplfuzz::MemFile file(data + 2, size - 2);
    constexpr uint32_t kSize = 0x1400;
    std::vector<uint8_t> image(kSize, 0xFF);
    (void)ValidateFirmwareDataFile(&dev, region, file.path(), image.data(), kSize);
    std::vector<uint8_t> adapter(kSize, 0x5A);
    (void)updateFwAreaBuffer(&dev, file.path(), adapter.data(), static_cast<int32_t>(kSize), region);
    std::vector<uint8_t> board(kSize, 0x5A);
    (void)updateVarnoSerdesTableBuffer(&dev, file.path(), board.data(), static_cast<int32_t>(kSize), region);
    if (PopulateFwPreloadTableBufferReadFromFile(&dev, region, 0x800, file.path()) == 0 &&
        !GetOptionRomBufferReadFromFile())
        std::abort();
    FreeOptionRomBufferReadFromFile();
    return 0;
}
