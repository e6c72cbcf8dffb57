// Fuzz target: the reader of the other maker's kit query lines, with the
// split comparison of what it takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/othermakers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const EmulexComp::KitLineReader reader;
    std::string line(reinterpret_cast<const char *>(data), size);
    EmulexComp::KitLine l;
    if (!reader.Read(line, l))
        return 0;
    int c = EmulexComp::SplitCompare(ToWide(l.firmware.c_str()), ToWide(l.boot.c_str()));
    if (c < -1 || c > 1)
        std::abort();
    (void)PadTo4(l.vendor_id);
    return 0;
}
