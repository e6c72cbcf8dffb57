// The PEP board config version takes over images of any length: a short or
// unsigned image is refused (22), never read outside.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/src/templates/brdcfg.h"
#include "fuzz_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tmplfuzz::setup();
    // A copy of exactly the image's length, so that the sanitizer sees any overrun.
    const std::vector<uint8_t> image(data, data + size);
    PepBoardCfgVersion v{};
    const int32_t a = GetAdapterPEPBrdCfgVersion(image, &v);
    const int32_t b = GetPEPBrdCfgVersionFromFile(image, &v);
    if (a != b || (a != 0 && a != 22) || (size > 0 && size < 8 && a == 0)) std::abort();
    return 0;
}
