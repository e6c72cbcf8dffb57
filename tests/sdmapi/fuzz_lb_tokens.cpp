// Fuzz target: the load-balancing token walk over arbitrary store texts. The
// first 12 bytes are a target name and a type; the get fills no entry past
// its room and a set leaves a text that fits the store, or the text as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sdmapi/dv_lbpolicy.h"
#include "sdmapi/dv_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12)
        return 0;
    uint8_t name[8];
    std::memcpy(name, data, 8);
    uint32_t type = 0;
    std::memcpy(&type, data + 8, 4);
    type %= 300;
    std::string text(reinterpret_cast<const char *>(data + 12), size - 12);

    auto list = std::make_unique<FOLBPOLICYLIST>();
    std::memset(list.get(), 0, sizeof *list);
    uint32_t rc = dvfoapi_get_lbtype(list->EntryCount, list->Entry, text, FO_LB_ENTRIES);
    if (list->EntryCount > FO_LB_ENTRIES || (rc == 0 && list->EntryCount == 0))
        std::abort();
    uint32_t key = 0;
    if (dvfoapi_get_lbtype_key(type, &key, text) == 0 && key > FO_LB_KEYS)
        std::abort();
    const std::string before = text;
    rc = dvfoapi_set_lbtype(name, type, text);
    if (rc != 0 && text != before)
        std::abort();
    if (rc == 0 && text.size() >= DV_STORE_TEXT_SIZE)
        std::abort();
    return 0;
}
