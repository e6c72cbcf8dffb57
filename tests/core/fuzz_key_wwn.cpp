// Fuzz target: the WWN taken out of a key text. Whatever the text, the WWN
// lies inside it, where "name" or the fixed position puts it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/core/core_propstr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string wwn;
    if (core_key_wwn(text, wwn)) {
        if (wwn.size() != 23)
            std::abort();
        size_t name = std::string_view(text).substr(0, 128).find("name");
        size_t start = name == std::string_view::npos ? 104 : name - 24;
        if (start + 23 > text.size() || text.compare(start, 23, wwn) != 0)
            std::abort();
    }
    // The lookups over an empty database find nothing, whatever the text.
    if (GetAdapterNumberFromWWPNString(text.c_str()) != -1 || GetAdapterNumberFromWWNNString(text.c_str()) != -1)
        std::abort();
    return 0;
}
