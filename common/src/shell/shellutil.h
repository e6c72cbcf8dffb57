// Text, number, identifier, checksum and file routines of the engine. Callers
// depend on their edge behaviour (codes, what is skipped, what is cut), so each
// keeps it exactly. Character classes are the C locale's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/core/sdm_device.h"
#include "common/src/shell/strutil.h"

// Text comparison and search.
// Null for a null pointer; wcase non-zero searches case-sensitively, 0 compares
// the first 255 characters of both lowered. Points into str.
char *strnistr(char *str, const char *substr, int wcase);
char *strtolower(char *str);
char *strtolwr(char *str);
int32_t CheckFileExtension(const char *fName, const char *pExtension);
// The text after the last "." of fName, or null (pExtension emptied) without one.
char *GetFileExtension(const char *fName, char *pExtension);

// Cleaning and trimming; each output must hold the input.
int32_t CleanStr(const char *RevIn, char *RevOut);
int32_t CleanStr2(const char *RevIn, char *RevOut);
int32_t CleanStr3(const char *RevIn, char *RevOut);
int32_t CleanDeviceStr(const char *RevIn, char *RevOut);
int32_t StripEndWhiteSpace(const char *RevIn, char *RevOut);
void RTrim(char *str);
void LTrim(char *str);
void Trim(char *str);

// Substrings. substring's result is the caller's (CoreFree); left, right and mid
// return a static buffer each, unchanged when the text is too short.
char *substring(const char *str, uint32_t begin, uint32_t len);
char *left(const char *str, uint32_t n);
char *right(const char *str, uint32_t n);
char *mid(const char *str, uint32_t start, uint32_t n);

// Numbers and identifiers.
int32_t WWNatoi(const char *WWNa, uint8_t *WWNi);
int32_t PortIDatoi(const char *testPortID, uint8_t *WWNi);
int32_t CheckNumber(const char *string);
int16_t CheckLunID(const char *LunID);
int32_t CheckHexNumber(const char *string);
int32_t hexToDec(const char *hexStr);
void int2hex(int32_t val, char *hexbuf, uint32_t len);
int32_t GetStringWWN(const uint8_t *inWWN, char *outWWN, uint32_t len);
int32_t GetStringPortID(const uint8_t *inPortID, char *outPortID, uint32_t len);
int32_t IsWwpnValid(const uint8_t *wwpn);
uint32_t ConvertPortSpeedToDecimal(uint32_t speed);
float PercentageToSpeed(int32_t percentage, uint32_t maxPortSpeed);
int32_t ConvertToUnsignedShort(const int16_t *pOperand, uint16_t *psResult);
// The sum of the numbers of a version text; 0 with "N/A" written over its first
// four bytes when there is none or they sum to 0.
int32_t getVersion(char *cVersion);

// Checksums. ComputeChecksum32 refuses (0, nothing written) a checksum index
// whose four bytes do not lie inside the buffer.
uint32_t ComputeChecksum32(std::span<uint8_t> pDataBuf, uint32_t iBufferSize, uint32_t iChkSumIdx,
                           int32_t iUpdateBuffer);
uint16_t ComputeChecksum16(std::span<uint8_t> pDataBuf, uint32_t iBufferSize, uint32_t iChkSumIdx,
                           int32_t iUpdateBuffer);
int32_t StringToArray(const char *pInStr, uint32_t Len, char *pOutStr);

// Files and paths.
int32_t getFileSize(const char *inFile, uint32_t *fileSize);
// The whole file into `content`: 0, 1 (cannot be opened), 33 (cannot be sized,
// or not read whole: shorter or longer than when it was sized) or 115 (no memory).
int32_t ReadWholeFile(const char *file, std::vector<uint8_t> &content);

// Byte buffers that keep their storage from one adapter's update to the next.
// An update takes the buffer of a slot (empty, with the storage last given back
// there) and gives it back when it ends: the next adapter's update then reads
// and combines its image in memory already in place instead of in fresh pages.
// Each slot keeps one buffer per thread, the larger one given back; giving
// back leaves `buf` empty. A slot taken again before it is given back yields a
// buffer of its own.
enum class KeptBuffer { file, update, region, count };
std::vector<uint8_t> TakeKeptBuffer(KeptBuffer slot);
void GiveBackKeptBuffer(KeptBuffer slot, std::vector<uint8_t> &&buf);
int32_t isFileExists(const char *pFileName);
int32_t isDirExists(const char *pDirPath);
const char *OSSGetDirPath();
int32_t ZELKSetInstallationDir(const char *path, uint32_t pathLen);
const char *ZELKGetInstallationDir();
int32_t saveBufferToFile(const uint8_t *buf, uint32_t size, const char *outFile);
// Where a dump to a file stopped. The file is written only when it is new or a
// plain file of our own (never through a link); the bytes are read back from it
// and replace the buffer's only when the whole file reads back.
enum class DumpStep { Done, Create, Write, Reopen, Reread };
DumpStep DumpAndReload(std::span<uint8_t> bytes, const char *name);
int32_t DumpToFile(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Size, const char *FileName);
void HexDump(const uint8_t *ptr, uint32_t length);
int32_t GetEnterKeystroke();
// Hexadecimal pairs (contiguous, or "-" separated when the text holds a "-") into
// bytes; the output must hold a byte per pair.
int32_t FillDataPattern(const char *UserDataPatternStr, uint8_t *DataPatternStr);
