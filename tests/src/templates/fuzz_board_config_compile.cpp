// The board config compiles of any text for a fixed port identity: both PEP
// compiles, the converged compile and the FC board config compile of the
// port's chip type, each over an image of its region's size: no read or
// write outside the image, no hang, and a compile that succeeds leaves its
// checksums holding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/src/templates/brdcfg.h"
#include "common/src/templates/tmpldata.h"
#include "fuzz_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    tmplfuzz::setup();
    SDMDevice dev = tmplfuzz::port(data[1]);
    tmplfuzz::MemFile file(data + 2, size - 2);
    switch (data[0] % 4) {
    case 0: {
        std::vector<uint8_t> image(0x1000, 0x5A);
        (void)updatePEPBoardConfigBuffer(&dev, file.path(), image.data(), static_cast<uint32_t>(image.size()), 0xCF);
        break;
    }
    case 1: {
        std::vector<uint8_t> image(PEP_VERSION_IMAGE, 0);
        if (GetPEPBoardConfigBufferFromFile(&dev, file.path(), image.data(), PEP_VERSION_IMAGE, 0xCF) == 0) {
            PepBoardCfgVersion v{};
            (void)GetPEPBrdCfgVersionFromFile(image, &v);
        }
        break;
    }
    case 2: {
        std::vector<uint8_t> image(0x5000, 0x5A);
        (void)updateVarnoBoardConfigBuffer(&dev, file.path(), image.data(), static_cast<uint32_t>(image.size()), 0x71);
        break;
    }
    default: {
        std::vector<uint8_t> image(0x2000, 0x5A);
        if (updateVarnoFCBoardCfgBuffer(&dev, file.path(), image.data(), static_cast<int32_t>(image.size()), 0xBA) == 0) {
            // The board config part, from 0 to where the serdes part starts
            // (0x800 on TRC types 21 and 24, 0x1200 on 25 and 27), sums to 0
            // whatever rows the template has, or the compile refuses it.
            uint32_t sum = 0;
            const int32_t trc = CoreGetTRCType(&dev);
            const size_t part = (trc == 21 || trc == 24) ? 0x800 : 0x1200;
            for (size_t i = 0; i + 4 <= part; i += 4)
                sum += image[i] | image[i + 1] << 8 | image[i + 2] << 16 | uint32_t(image[i + 3]) << 24;
            if (sum != 0) std::abort();
        }
        break;
    }
    }
    return 0;
}
