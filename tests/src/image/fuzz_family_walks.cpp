// Fuzz target: the family walks with a fixed adapter per family. The first byte
// picks the family, the rest is the image: card type, count and walk as a driver
// runs them, then the walk without filters.
#include <cstddef>
#include <cstdint>
#include <span>

#include "family_images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const auto f = famimg::kAllFamilies[data[0] % std::size(famimg::kAllFamilies)];
    std::span<const uint8_t> image(data + 1, size - 1);
    uint16_t count = 0;
    MultibootVersions mv{};
    FlashComponentVersion fcv{};
    famimg::validate(f, image, count, mv, fcv);
    const sHbaIdentifiers ids = famimg::identifiers_of(f);
    ValidateGenericImageComponents(image, &fcv, &ids);
    return 0;
}
