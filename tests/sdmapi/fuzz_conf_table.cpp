// Fuzz target: the conf-module table search and walk over arbitrary module
// bytes, held in an anonymous file. A table found and read lies within the
// file, its value reads stay within the table's data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "sdmapi/dv_confmod.h"
#include "sdmapi/dv_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("conf_module", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size))
        return 0;
    lseek(fd, 0, SEEK_SET);
    ConfTableList tables;
    if (findTables(fd, "module", tables) != 0)
        return 0;
    for (ConfTable &t : tables) {
        if (t.offset < 0 || static_cast<size_t>(t.offset) >= size)
            std::abort();
        if (readTable(fd, "module", t) != 0)
            continue;
        if (t.length <= 0 || static_cast<size_t>(t.offset + t.length) > size || t.data.size() < size_t(t.length))
            std::abort();
        std::string value;
        if (dvapi_get_opt_table_val(t, value) == 0 && value.size() >= DV_STORE_TEXT_SIZE)
            std::abort();
        int64_t at = findEntry(t, "OPTIONS");
        if (at >= t.length)
            std::abort();
    }
    return 0;
}
