// Small trace helpers of the core: every call site tests its own bits first.
#pragma once

#include <cstdint>

#include "sdmapi/dv_sddbg.h"

// A whole line: the text, then the number when a radix is given.
inline void dvtrace(uint32_t bits, const char *text, uint64_t number = 0, uint8_t radix = 0)
{
    if (dv_debug & bits)
        dvdbg_print(text, number, radix, 1);
}

// A line made of two texts, as "name" ": entered.".
inline void dvtrace2(uint32_t bits, const char *a, const char *b, uint64_t number = 0,
                     uint8_t radix = 0)
{
    if (dv_debug & bits) {
        dvdbg_print(a, 0, 0, 0);
        dvdbg_print(b, number, radix, 1);
    }
}
