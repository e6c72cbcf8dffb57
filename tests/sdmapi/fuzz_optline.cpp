// Fuzz target: the options line over arbitrary configuration texts: the line
// found, its keys read, the line rebuilt and put back. The first byte picks
// the keys' flags; a rebuilt line is never longer than a line may be, and
// the replaced text holds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sdmapi/dv_hbafeature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string line;
    bool found = dv_optline_find(text, "dvfcdrv", line) == 0;
    if (found && (line.size() > DV_OPTLINE_MAX + 1 || line.find("options dvfcdrv") == std::string::npos))
        std::abort();
    dv_int_feature rows[DV_INT_FEATURES];
    std::memcpy(rows, int_features, sizeof rows);
    fea_parse_optline(found ? std::string_view(line) : text, rows);
    for (size_t i = 0; i < DV_INT_FEATURES; i++) {
        if (flags & (1u << i))
            rows[i].present = 1;
        if (flags & (4u << i))
            rows[i].remove = 1;
    }
    std::string built;
    if (!fea_build_optline(found ? &line : nullptr, "dvfcdrv", rows, built))
        return 0;
    if (built.empty() || built.back() != '\n' || built.size() > DV_OPTLINE_MAX + 2)
        std::abort();
    std::string out = dv_optline_replace(text, "dvfcdrv", built);
    if (out.find(built) == std::string::npos)
        std::abort();
    return 0;
}
