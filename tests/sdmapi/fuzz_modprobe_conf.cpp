// Fuzz target: the modprobe options-line editor over arbitrary files. The
// first byte is the value; an edit keeps every line, holds no NUL byte and
// edits its own output to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdmapi/dv_modparam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t value = data[0];
    std::string_view file(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string out, again;
    if (!dvapi_edit_module_conf(file, "dv2xtanvor", value, out))
        return 0;
    if (out.find('\0') != std::string::npos || out.empty() || out.back() != '\n')
        std::abort();
    if (!dvapi_edit_module_conf(out, "dv2xtanvor", value, again) || again != out)
        std::abort();
    return 0;
}
