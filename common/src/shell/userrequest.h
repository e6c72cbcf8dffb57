// The option-ROM user request: which region of an image file the update code is
// to write. One request exists per run at most; each adapter's update rewrites it.
#pragma once

#include <cstdint>

struct OptionROMUserRequest {
    int32_t adapterNo;
    uint32_t Region;  // 0 or 0xFF whole image, 1 firmware, 7 boot code
    char optROMFile[256];
    uint32_t iFileSize;
    uint8_t activateFw;  // 1: the update activates (the per-adapter update passes 0 as disable-reset)
    uint8_t typeFw;
    uint8_t acReserved[62];
    uint32_t iReserved;
};

extern OptionROMUserRequest *g_ptrOptionROMRequest;

// Records the request word ("all", "fw", "boot" or none) and the file: 0, 10 out
// of memory, 1 or 5 when the file cannot be opened, 2 for a file too small or too
// large for the region, or another file-size status after the request was recorded.
int32_t addUserOptionROMRequest(const char *request, const char *inFile);
OptionROMUserRequest *getUserOptionROMReq();
void freeUserOptionROMReq();
