// Text helpers the whole engine shares.
#pragma once

#include <cstdint>

// Case-insensitive comparison of two whole texts: 0 when they have the same
// length and are equal ignoring case; -1 when either is missing, -2 when the
// first is empty (also when both are), -3 when the second is empty, -4 when the
// lengths differ, -1 when a character differs.
int32_t striscmp(const char *string1, const char *string2);
