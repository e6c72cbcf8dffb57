// Fuzz target: the plain supported-adapter list. The input becomes the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/core/core_adapters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "fuzz_adapters_plain.properties";
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 0;
    if (size)
        std::fwrite(data, 1, size, out);
    std::fclose(out);

    SubSystemIDList *list = BuildSubSystemListFromFile(path.c_str());
    FindSubSystemInSubSystemList(list, 0x0171, 0xC3D5);
    PrintSubSystemIDList(list);
    CountSubSystemID(list);
    DeleteSubSystemIDList(&list);
    return 0;
}
