// Fuzz target: each family's combine loop over any image, with the family's
// fixed adapter identity. The first byte picks the family, the rest is the
// image; the update buffer is as large as the image.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/drivers/r7koptionrom.h"
#include "tests/src/image/family_images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const auto f = famimg::kAllFamilies[data[0] % std::size(famimg::kAllFamilies)];
    std::span<const uint8_t> image(data + 1, size - 1);
    std::vector<uint8_t> update(image.size(), 0);
    const famimg::Adapter a = famimg::adapter_of(f);
    const sHbaIdentifiers ids = famimg::identifiers_of(f);
    switch (f) {
    case famimg::Family::FirstConverged: CombineImageComponentsInBuffer(update, image, 0, a.card_type, &ids); break;
    case famimg::Family::R7K: CombineR7KImageComponentsInBuffer(update, image, 0, a.card_type, &ids); break;
    case famimg::Family::Varno: CombineVarnoImageComponentsInBuffer(update, image, 0, a.card_type, &ids, a.chip_rev); break;
    case famimg::Family::Pruna: CombinePrunaImageComponentsInBuffer(update, image, 0, a.card_type, &ids, a.chip_rev); break;
    case famimg::Family::Tolva: CombineTolvaImageComponentsInBuffer(update, image, 0, a.card_type, &ids, a.chip_rev); break;
    case famimg::Family::Gresk: CombineGreskImageComponentsInBuffer(update, image, 0, a.card_type, &ids, a.chip_rev); break;
    }
    return 0;
}
