// Fuzz target: the readers of the records the vendor libraries fill (SNIA
// adapter, port and statistics records, the OEM record) and TrimText over
// bytes with no NUL at the end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "installer/inventory.h"
#include "installer/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const uint8_t> raw(data, size);
    SniaAdapter a;
    if (ReadSniaAdapter(raw, a))
        for (std::string *t : {&a.serial_number, &a.model, &a.firmware_version})
            if (t->size() > kHbaTextMax)
                __builtin_trap();
    SniaPort p;
    ReadSniaPort(raw, p);
    SniaCounters c;
    ReadSniaCounters(raw, c);
    OemRecord o;
    ReadOemRecord(raw, o);

    std::string text(reinterpret_cast<const char *>(data), size);
    TrimText(text);
    if (text.size() > size || text.find("  ") != std::string::npos)
        __builtin_trap();
    return 0;
}
