// The version takers over images of any length: a version byte past the image
// is a refusal, never a read outside it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/src/templates/fwtable.h"
#include "fuzz_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    tmplfuzz::setup();
    SDMDevice dev = tmplfuzz::port(data[0]);
    // A copy of exactly the image's length, so that the sanitizer sees any overrun.
    std::vector<uint8_t> image(data + 1, data + size);
    const auto n = static_cast<uint32_t>(image.size());
    for (int32_t source : {0, 1}) {
        const int32_t a = RetrieveFwPreloadVersion(&dev, image.data(), source, n);
        const int32_t b = RetrieveFwPreloadSignature(&dev, image.data(), source, n);
        const int32_t c = RetrieveSerdesVersion(&dev, image.data(), source, n);
        if ((a != 0 && a != 34) || (b != 0 && b != 34) || (c != 0 && c != 7 && c != 34)) std::abort();
    }
    (void)CompareFwPreloadVersion();
    (void)CompareSerdesTableVersion();
    FreeFwPreloadVersion();
    FreeSerdesVersion();
    return 0;
}
