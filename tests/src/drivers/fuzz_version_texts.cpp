// Fuzz target: the conversions of the VPD version texts of installed versions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/src/drivers/cnaoptionrom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    uint8_t a = 0, b = 0, c = 0;
    CnaVersionPair(text.c_str(), &a, &b);
    CnaFirmwareVersion(text.c_str(), &a, &b, &c);
    CnaMultibootVersion(text.c_str(), &a, &b, &c);
    return 0;
}
