// Fuzz target: the reader of the engine's "/q" output, against a fixed
// inventory of port names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/dravik.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const DravikComp::QueryReader reader;
    std::string output(reinterpret_cast<const char *>(data), size);
    DravikComp::QueryReport r = reader.Read(output);
    for (const char *wwn : {"21:00:00:0E:1E:00:00:01", "21:00:00:0E:1E:16:00:02", ""}) {
        std::wstring v = r.VersionOf(wwn);
        if (!v.empty() && v.size() > output.size())
            std::abort();
    }
    return 0;
}
