// Fuzz target: the persistent store's line parsers (whole and for one adapter)
// over arbitrary texts, and the writer over what they read. The first 8 bytes
// are the adapter's port name. No input writes outside the lists (the
// sanitizers watch), and a table that was read is written within the store's
// size or refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sdmapi/dv_store.h"
#include "sdmapi/dv_store_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static HbaList table;
    static bool ready = dvapi_alloc_hbalist_databufs(&table, DV_HBALIST_SLOTS) == 0;
    if (!ready || size < 8)
        return 0;
    uint8_t wwpn[8];
    std::memcpy(wwpn, data, 8);
    std::string_view text(reinterpret_cast<const char *>(data + 8), size - 8);
    for (HbaListEntry &e : table.Entry)
        std::memset(e.PortName, 0, sizeof e.PortName);
    dvapi_get_data_from_line_for_wwpn(text, &table, wwpn);
    dvapi_get_data_from_line(text, &table);
    for (const HbaListEntry &e : table.Entry)
        if (e.targets->EntryCount > FO_MAX_TARGETS)
            std::abort();
    std::string line;
    if (dvapi_set_data_to_line(&table, line, 1) == 0 && (line.size() >= DV_STORE_TEXT_SIZE || line.back() != '\n'))
        std::abort();
    return 0;
}
