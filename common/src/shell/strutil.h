// Text helpers the whole engine shares.
#pragma once

#include <cstdint>
#include <span>

// Case-insensitive comparison of two whole texts: 0 when they have the same
// length and are equal ignoring case; -1 when either is missing, -2 when the
// first is empty (also when both are), -3 when the second is empty, -4 when the
// lengths differ, -1 when a character differs.
int32_t striscmp(const char *string1, const char *string2);

// Bit `bit` of `number` (0 or 1): bits 0 to 7 when itype is 0, else 0 to 15;
// -1 for a bit out of range.
int findbit(uint32_t number, int bit, int itype);

// The sum, modulo 2^32, of the little-endian 32-bit words that begin at byte
// offsets 0, 4, 8, ... below iBufferSize (and wholly inside the buffer); 0 for
// an empty buffer or a size of 0. iChkSumIdx is not used. 0 means valid.
uint32_t VerifyChecksum32(std::span<const uint8_t> pDataBuf, uint32_t iBufferSize, int32_t iChkSumIdx);
