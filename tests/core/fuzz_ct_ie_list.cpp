// Fuzz target: a fabric's element-list answer. Whatever its count says, only
// whole entries inside the answer are read, each the 8 bytes at its place.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "common/core/core_fabric.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::array<uint8_t, 8>> names;
    bool ok = core_ct_ie_names({data, size}, names);
    if (ok != (size >= 20))
        std::abort();
    if (!ok)
        return 0;
    uint32_t count = uint32_t(data[16]) << 24 | data[17] << 16 | data[18] << 8 | data[19];
    size_t whole = (size - CT_IE_ENTRY_OFFSET) / CT_IE_ENTRY_SIZE;
    if (names.size() != std::min<size_t>(count, whole))
        std::abort();
    for (size_t i = 0; i < names.size(); ++i)
        if (std::memcmp(names[i].data(), data + CT_IE_ENTRY_OFFSET + i * CT_IE_ENTRY_SIZE, 8) != 0)
            std::abort();
    return 0;
}
