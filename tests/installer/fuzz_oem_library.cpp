// Fuzz target: the library check over arbitrary adapter names and library
// paths (the input split at its first NUL), with no library, and with a
// library that lacks the entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "installer/oem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static void *self = ::dlopen(nullptr, RTLD_LAZY);
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string name = input.substr(0, nul);
    const std::string path = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    for (void *library : {static_cast<void *>(nullptr), self}) {
        std::string text = "untouched";
        int error = 7;
        int r = OemCheckLibrary(name.c_str(), path.c_str(), library, text, error);
        // Only a path naming the adapter's library is looked at, and then an
        // error is always reported (no library, or no entry in it).
        if (r != (std::strstr(path.c_str(), OemLibraryWord(name.c_str())) ? 1 : 0))
            std::abort();
        if (r == 0 ? (error != 7 || text != "untouched") : (error != 1 || text.empty()))
            std::abort();
    }
    return 0;
}
