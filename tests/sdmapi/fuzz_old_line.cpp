// Fuzz target: the old store's inline-list parser over arbitrary options
// lines, then the path-number check and the generator over what it read. No
// input writes outside the lists (the sanitizers watch), counts stay within
// the lists, and a generated line fits an options line and ends with a line
// feed, or is refused with the line as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_oldstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static HbaList table;
    static bool ready = dvapi_alloc_hbalist_databufs(&table, DV_HBALIST_SLOTS) == 0;
    if (!ready || size > DV_OPTLINE_BUF)
        return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (HbaListEntry &e : table.Entry) {
        std::memset(e.PortName, 0, sizeof e.PortName);
        e.targets->EntryCount = 0;
        e.luns->EntryCount = 0;
    }
    if (dvapi_get_data_from_old_line(input, &table) != 0)
        return 0;
    for (const HbaListEntry &e : table.Entry)
        if (e.targets->EntryCount > FO_MAX_TARGETS || e.luns->EntryCount > FO_MAX_TARGETS)
            std::abort();
    dvapi_validate_portsummary_data(&table);
    for (uint8_t mode : {1, 2}) {
        std::string line = input;
        if (dvapi_set_data_to_old_line(line, &table, mode) != 0) {
            if (line != input)
                std::abort();
            continue;
        }
        // A fresh line's leading line feed is no part of it.
        size_t body = line.size() - 1;
        if (body > 0 && line[0] == '\n')
            body--;
        if (line.back() != '\n' || body > DV_OPTLINE_MAX)
            std::abort();
    }
    return 0;
}
