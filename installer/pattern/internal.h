// Helpers shared by the engine's source files.
#pragma once

#include <cstdint>

namespace pattern_detail {

template <class C> inline uint32_t Code(C c)
{
    if constexpr (sizeof(C) == 1)
        return static_cast<unsigned char>(c);
    else
        return static_cast<uint32_t>(c);
}

// Case folding of the C locale, which the system never changes: only A to Z fold.
template <class C> inline C Fold(C c)
{
    return (c >= C('A') && c <= C('Z')) ? C(c + ('a' - 'A')) : c;
}

inline uint32_t FoldCode(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline bool IsAsciiLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The largest character code of each form.
template <class C> constexpr uint32_t MaxCode() { return sizeof(C) == 1 ? 0xFFu : 0xFFFFFFFFu; }

}  // namespace pattern_detail
