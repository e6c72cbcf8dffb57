// Fuzz target: the plain supported-adapter list. The input becomes the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/core/core_adapters.h"
#include "tests/core/core_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "fuzz_adapters_plain.properties";
    // The name is relative, so the file sits in the working directory and is rewritten for each
    // input. All `size` bytes go in, NULs included.
    coretest::write_file(path, std::string(reinterpret_cast<const char *>(data), size));

    SubSystemIDList *list = BuildSubSystemListFromFile(path.c_str());
    FindSubSystemInSubSystemList(list, 0x0171, 0xC3D5);
    PrintSubSystemIDList(list);
    CountSubSystemID(list);
    DeleteSubSystemIDList(&list);
    return 0;
}
