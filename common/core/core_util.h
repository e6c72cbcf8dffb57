// Core utilities: checked narrowing conversions, reading, saving and copying
// files, file permissions, the console hex dump, text replacement and LUN
// size arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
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

// Writes bufSize bytes to a file ("wb") and reads the file back: 0 when it
// holds exactly those bytes; -1 for a null argument, a file that cannot be
// opened, or a read-back that differs. The buffer itself is never changed.
int CoreSaveBufferToFile(const uint8_t *pBuffer, size_t bufSize, const char *pImageFile);

// Copies a file of at most CORE_MAX_FILE_SIZE bytes: 0, or -1 when the source
// cannot be opened or is too long, the target cannot be created or is the
// source itself, a read or write fails, or fewer bytes were copied than the
// source holds.
int CoreCopyFile(const char *src, const char *des);

// pPath itself when it names an existing file or folder, else null.
char *CoreGetFullPathName(char *pPath);

// Whether a file may be used in a way: mode 0 answers 0 for an existing
// file; modes 1, 2, 4 and 6 (execute, write, read, read and write) answer the
// mode when it is granted; -1 for a missing file, a refusal or another mode.
int CoreGetFilePermission(const char *pFileName, int mode);

// Has the tunnel service reload its settings when its control program is
// there and executable: the shell's status, else -1.
int CoreRestartStrongSwanService();

constexpr size_t CORE_REPLACE_SIZE = 512;

// Writes strOriginal with every strUnwanted replaced by strWanted into
// strReplaced (CORE_REPLACE_SIZE bytes with the NUL): 0, or -1 (strReplaced
// untouched) for a null argument, an empty strUnwanted, an empty original or
// one longer than CORE_REPLACE_SIZE, a strReplaced already holding
// CORE_REPLACE_SIZE characters or more, or a result that does not fit.
int CoreReplaceString(const char *strOriginal, const char *strUnwanted, const char *strWanted, char *strReplaced);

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

// Reads a whole stream from its start into `out`: false on a read error.
// Throws std::bad_alloc like any string.
bool core_read_stream(FILE *fp, std::string &out);
