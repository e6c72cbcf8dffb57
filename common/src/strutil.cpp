// Text helpers the whole engine shares.
#include "common/src/strutil.h"

#include <cctype>
#include <cstring>

int32_t striscmp(const char *string1, const char *string2) {
    if (!string1 || !string2) return -1;
    if (*string1 == '\0') return -2;
    if (*string2 == '\0') return -3;
    // Lengths are compared first, so "ab" against "abc" returns -4 before any character is looked
    // at. Only texts of equal length reach the loop, which steps both pointers together.
    if (std::strlen(string1) != std::strlen(string2)) return -4;
    for (; *string1; ++string1, ++string2)
        if (std::toupper(static_cast<unsigned char>(*string1)) != std::toupper(static_cast<unsigned char>(*string2)))
            return -1;
    return 0;
}
