// Fuzz target: the file-based header reader over an in-memory file, walked as
// the shell's option-ROM file scan walks it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/src/image/pciheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> file(data, data + size);
    FILE *fp = fmemopen(file.data(), file.size(), "rb");
    if (!fp) return 0;
    long start = 0;
    Pci_Header_t h;
    Pci_Data_t d;
    // Each image moves the scan forward by at least one block, so it ends.
    for (int image = 0; image < 1024 && GetFileImageHeader(fp, &h, &d, start); ++image) {
        PrintDataStructure(&h, &d, image);
        if (IsLastImage(&d) || GetImageLength(&d) == 0) break;
        start += static_cast<long>(GetImageLength(&d));
    }
    std::fclose(fp);
    return 0;
}
