// Core utilities: checked narrowing conversions, reading a whole file, the
// console hex dump and LUN size arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Checked conversions: the destination is written only when 0 is returned.
int CoreUnIntPtrToLong(size_t uOperand, int32_t *plResult);
int CoreUnInt64PtrToULong(uint64_t uOperand, uint32_t *plResult);
// Unchecked narrowings to the low bits.
int CoreUnIntPtrToUnsignedShort(int32_t uOperand, uint16_t *psResult);
int CoreIntPtrToShort(int32_t uOperand, int16_t *psResult);
int CoreUnIntPtrToUnsignedChar(int32_t uOperand, uint8_t *pcResult);
int CoreUnShortPtrToUnsignedChar(uint16_t uOperand, uint8_t *pcResult);

constexpr uint32_t CORE_MAX_FILE_SIZE = 409600000;

// Reads a whole file into a new zero-initialised buffer that the caller frees
// with free(). 0 with *pBuffer and *fSize set; -1 when the file cannot be
// opened, is too long, or cannot be read completely (*pBuffer is then null);
// -17 without memory.
int CoreReadFileToBuffer(uint8_t **pBuffer, const char *fileName, int32_t *fSize);

// Prints a buffer as offset, hexadecimal bytes and characters (CorePrint).
void CoreHexDump(const uint8_t *ptr, int length);

// The hook where a file name would be sanitised; returns it unchanged.
char *CoreNeutralize(char *pName);

// LUN size in MiB from its maximum block address and block size; 0 when it
// does not fit 32 bits or the block size is 0.
uint32_t CoreCalcLunSize(uint64_t lunMaxLogicalBlockAddress, uint32_t lunBytesPerBlock);

// The lines of a text as fgets with a buffer of `size` bytes hands them out:
// each up to and including its line end, at most size - 1 bytes, so a longer
// line comes as several. The settings file and the supported-adapter list
// are both read this way.
std::vector<std::string_view> core_split_lines(std::string_view text, size_t size);
