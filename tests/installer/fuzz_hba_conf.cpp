// Fuzz target: the /etc/hba.conf line parser, over each line of the input
// cut to the 511 characters a line is read in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installer/hba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view all(reinterpret_cast<const char *>(data), size);
    std::string name, path;
    while (!all.empty()) {
        size_t end = all.find('\n');
        end = end == std::string_view::npos ? all.size() : end + 1;
        std::string_view line = all.substr(0, end);
        if (HbaParseConfLine(line.substr(0, 511), name, path) &&
            (name.empty() || name.size() > 63 || path.size() > 255 || path.find_first_of(" \t#\n") != std::string::npos))
            __builtin_trap();
        all.remove_prefix(end);
    }
    return 0;
}
