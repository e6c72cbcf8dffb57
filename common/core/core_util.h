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

// The dump copies and writes: only to a new file (never one that exists, nor
// through a link), from a regular file reached without a link. 0, or -1 with
// no new file left behind.
int core_copy_to_new_file(const char *src, const char *des);
int core_write_new_file(const char *path, std::span<const uint8_t> data);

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

// ---------------------------------------------------------------------------
// Management services: firmware and MPI dumps, ELS echo, the fabric trace
// route and FC ping. Statuses are the device API's.
struct SDMDevice;
struct DESTINATIONADDRESS;

uint32_t CoreGetFirmwareDumpData(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t nDumpSize, int nDumpType,
                                 uint32_t nMaskValue);
// *nDumpSize is the buffer's size on the way in. A dump the driver left as a
// compressed file (0x20000110, its name in the buffer) is copied to a new
// file named by the file's extension (after "/tmp/MpiFwDumpRaw" for the MPI
// dump), whose name then replaces the driver's in the buffer.
int CoreGetDumpDataSize(SDMDevice *pDevice, uint8_t *pBuffer, int32_t *nDumpSize);
uint32_t CoreGetMpiFwDumpSize(SDMDevice *pDevice, uint8_t *pBuffer, int32_t *nDumpSize);
// The MPI dump into a new file: 0, 26 when there is none or the adapter is
// not ready, -1 otherwise.
int CoreGetMpiFwDump(SDMDevice *pDevice, const char *pFileName);
// The new name of a compressed dump: `base` followed by the extension of the
// driver's file name; false when that name gives no plain file name.
bool core_dump_copy_name(const char *driverName, const char *base, std::string &out);

uint32_t CoreGetElsEchoPath(int handle, uint16_t port, DESTINATIONADDRESS *target, uint8_t *request,
                            uint32_t requestSize, uint8_t *response, uint32_t *responseSize);
uint32_t CoreSendElsEcho(int handle, uint16_t port, DESTINATIONADDRESS *target, uint8_t *request,
                         uint32_t requestSize, uint8_t *response, uint32_t *responseSize);
// The lines the echo logs: eight bytes to a line, "%02x" and a blank each.
std::vector<std::string> core_echo_lines(std::span<const uint8_t> bytes);

// The fabric trace route: a request of 68 bytes, an answer of 84 bytes and
// 36 per path.
constexpr uint32_t CORE_FTR_MAX_PATHS = 50;
constexpr size_t CORE_FTR_REQUEST_SIZE = 68;
constexpr size_t CORE_FTR_ANSWER_HEADER = 84;
constexpr size_t CORE_FTR_PATH_SIZE = 36;
constexpr size_t CORE_FTR_TOKEN_OFFSET = 32;     // in the request
constexpr size_t CORE_FTR_ANSWER_TOKEN = 16;     // in the answer
constexpr size_t CORE_FTR_ANSWER_COUNT = 20;     // big-endian path count

struct CORE_FC_TRACE_ROUTE_PATH {
    uint8_t SwitchFabricWWN[8];
    uint8_t DomainID;
    uint8_t IngressPortName[8];
    uint32_t IngressPortNumber;
    uint8_t EgressPortName[8];
    uint32_t EgressPortNumber;
    CORE_FC_TRACE_ROUTE_PATH *next;
};
struct CORE_CT_RESP_FTR {
    uint32_t PathCount;
    CORE_FC_TRACE_ROUTE_PATH *Paths;
};
// Frees a record that CoreGetCTFabricTraceRoutePath built (null is ignored).
void core_free_trace_route(CORE_CT_RESP_FTR *record);

// The answer buffer of a trace-route query (the caller frees it with
// CoreFree), whatever the answer; null without a device or memory.
uint8_t *CoreGetCTFTRList(SDMDevice *pDevice, const uint8_t *pDestWWN, uint32_t maxPaths);
int CoreGetCTFabricTraceRoutePath(SDMDevice *pDevice, const uint8_t *pDestWWN, CORE_CT_RESP_FTR **ppTracePaths);
// Builds the record from an answer of `size` bytes: 0, -1 (not an accept, no
// path, too many, or a path record not allocated) or -17.
int core_parse_trace_route(std::span<const uint8_t> answer, CORE_CT_RESP_FTR **ppTracePaths);
int CoreSendCTPassThruFCPing(SDMDevice *pDevice, const uint8_t *pDestWWN);
