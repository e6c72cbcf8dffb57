// Region template data files: the payload lookup, the two twin line parsers
// (board configuration keys and firmware-area keys), bit packing of number
// fields, the compile loop every template compiler runs, the signature tests,
// the 32-bit table checksum and the two process-wide region buffers.
//
// A template never reaches flash half understood: a line the loop cannot
// compile ends the compile with 15 and prints "<path>:<line>: <what is wrong>".
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/core/sdm_device.h"

// Line-type bits shared by both twins.
constexpr uint16_t TMPL_COMMENT = 0x1;
constexpr uint16_t TMPL_CHAR_FIELD = 0x2;
constexpr uint16_t TMPL_NUM_FIELD = 0x4;

// Key bits of the board-config table.
constexpr uint16_t BC_CHECKSUM = 0x10;
constexpr uint16_t BC_VERSION = 0x20;
constexpr uint16_t BC_FEATURE_EXCLUSIVE = 0x40;
constexpr uint16_t BC_SIGNATURE = 0x80;
constexpr uint16_t BC_FILE_VERSION_MINOR = 0x100;
constexpr uint16_t BC_FILE_VERSION_MAJOR = 0x200;
constexpr uint16_t BC_FILE_VERSION_SUBMINOR = 0x400;
constexpr uint16_t BC_FILE_VERSION_TEST = 0x800;
constexpr uint16_t BC_VENDOR_ID = 0x1000;
constexpr uint16_t BC_DEVICE_ID = 0x2000;

// Key bits of the firmware-area table (and of parseBcDataType, which adds two).
constexpr uint16_t FA_SERIAL_OR_LENGTH = 0x10;
constexpr uint16_t FA_CHECKSUM = 0x20;
constexpr uint16_t FA_VENDOR_ID = 0x40;
constexpr uint16_t FA_DEVICE_ID = 0x80;
constexpr uint16_t FA_SIGNATURE = 0x100;
constexpr uint16_t FA_FILE_VERSION_MINOR = 0x200;
constexpr uint16_t FA_FILE_VERSION_MAJOR = 0x400;
constexpr uint16_t FA_FILE_VERSION_SUBMINOR = 0x800;
constexpr uint16_t FA_SERDES_NO_ENTRIES = 0x1000;
constexpr uint16_t FA_FEC = 0x2000;
constexpr uint16_t BCFG_BB_SCN_ENABLE = 0x4000;
constexpr uint16_t BCFG_BB_SCN = 0x10;

// Compile statuses of the loop.
constexpr int32_t TMPL_OK = 0;
constexpr int32_t TMPL_OPEN = 1;
constexpr int32_t TMPL_READ = 2;
constexpr int32_t TMPL_NO_PORT = 8;
constexpr int32_t TMPL_IDS = 11;
constexpr int32_t TMPL_CHECKSUM = 12;
constexpr int32_t TMPL_EMPTY = 13;
constexpr int32_t TMPL_ZERO_CHECKSUM = 14;
constexpr int32_t TMPL_INVALID = 15;
constexpr int32_t TMPL_SIGNATURE = 35;
constexpr int32_t TMPL_MEMORY = 115;

// Longest data line, line end excluded; a longer one is refused, never cut.
constexpr size_t TMPL_MAX_LINE = 99;
// The character-field text buffer.
constexpr uint32_t TMPL_TEXT_BUFFER = 512;

// ---- Payload lookup.
// "<config dir>/x<ssvid>x<ssdid>/<file>" into the caller's buffer (always built
// when it fits); 1 when the file opens for reading, else 0 (also for a null
// text and for a path that does not fit FileLen bytes).
int32_t FindMatchingPayloadFile(const char *pFileName, char *pFullPathFileName, uint32_t FileLen,
                                uint32_t subSystemDeviceID, uint32_t subSystemVendorID);

// ---- Twin line parsers (board-config / firmware-area); the line is trimmed in
// place and must be writable. Each twin keeps its own state of the last line.
int32_t parseVarnoBoardConfigDataType(char *line);
int32_t parseFwAreaDataType(char *line);
// The third classifier (firmware-area keys and two more); nothing compiles with it.
int32_t parseBcDataType(char *line);
uint16_t getBcDataType();
uint16_t getFwAreaDataType();
int32_t GetBcIndex(const char *text, char c, int32_t start);
int32_t GetIndex(const char *text, char c, int32_t start);
void ignoreBcWhiteSpace(char *line);
void ignoreWhiteSpace(char *line);
int32_t getBcDataCharSize(const char *line, int32_t quote);
int32_t getFwAreaDataCharSize(const char *line, int32_t quote);
void getBcDataChar(const char *line, int32_t length, uint8_t *out);
void getFwAreaDataChar(const char *line, int32_t length, uint8_t *out);
int32_t getBcDataNumSize(const char *line, int32_t index);
int32_t getFwAreaDataNumSize(const char *line, int32_t index);
// Packs the value: its byte count, or -1 for a null line, an empty value, a
// value that is not hexadecimal, or one wider than its field.
int32_t getBcDataNumBufSize(const char *line, int32_t width, uint8_t carried, int32_t carriedBits);
int32_t getFwAreaDataNumBufSize(const char *line, int32_t width, uint8_t carried, int32_t carriedBits);
int32_t getBcDataNumBufUsed();
int32_t getFwAreaDataNumBufUsed();
void getBcDataNum(uint8_t *out);
void getFwAreaDataNum(uint8_t *out);

// ---- Signature tests: 1 for the region kind's signature, else 0.
int32_t isPEPBoardConfigImage(uint32_t value);
int32_t isFirmwarePreloadFCImage(uint32_t value);
int32_t isFirmwarePreloadFCoEImage(uint32_t value);
int32_t isVarnoFirmwarePreloadImage(uint32_t value);
int32_t isTolvaFirmwarePreloadImage(uint32_t value);
int32_t isGreskFirmwarePreloadImage(uint32_t value);
int32_t isSerdesImage(uint32_t value);
int32_t isTolvaSerdesImage(uint32_t value);
int32_t isGreskSerdesImage(uint32_t value);
int32_t isVarnoFJTableImage(uint32_t value);

// The two's complement of the little-endian word sum of the first
// iBufferSize bytes (whole words); 0 for null or 0.
uint32_t Compute32BitsChecksum(const uint8_t *pBuffer, uint32_t iBufferSize);

// ---- Process-wide region buffers.
uint8_t *GetOptionRomBufferReadFromFile();
void FreeOptionRomBufferReadFromFile();
uint8_t *GetOptionRomRegionBuffer();
void FreeOptionRomRegionBuffer();
// Replace a buffer by a zero-filled one of size bytes (released first): the
// buffer, or null (the old one released) when it cannot be had.
uint8_t *AllocOptionRomBufferReadFromFile(uint32_t size);
uint8_t *AllocOptionRomRegionBuffer(uint32_t size);
// The size of the last buffer allocated above.
uint32_t OptionRomBufferReadFromFileSize();
uint32_t OptionRomRegionBufferSize();

// ---- The compile loop.
enum class tmpl_twin { board_config, fw_area };

// One number field as the row rules see it, before its bytes are written.
struct tmpl_row {
    uint16_t type = 0;         // the line type
    uint32_t offset = 0;       // where its first written byte goes
    uint32_t width = 0;        // declared bits
    std::span<uint8_t> bytes;  // written bytes, held-back byte excluded; a rule may change them
    uint32_t line = 0;         // line number in the file
    const char *why = nullptr; // set by a rule that refuses the row
};
// A row rule answers 0 to go on, or the status that ends the compile.
using tmpl_row_rule = std::function<int32_t(tmpl_row &)>;

struct tmpl_compile_in {
    const char *path = nullptr;
    tmpl_twin twin = tmpl_twin::fw_area;
    // The compile loop's size probe through a buffer of this many bytes (0: the
    // validation's seek to the end instead).
    uint32_t probe_size = 0;
    // The character-field text buffer: a longer declared field is refused.
    uint32_t text_buffer = TMPL_TEXT_BUFFER;
};
struct tmpl_compile_out {
    uint32_t end = 0;   // the running offset after the last line
    uint32_t lines = 0; // lines read
};
// Compiles the template over image: 0 or 1, 2, 13, 15, 115, or the status of a
// row rule. Bytes that the template does not reach keep their value. Every
// failure at a line prints its error line. A checksum row (the twin's checksum
// key) that does not start a word is refused here for every compiler (15).
int32_t tmpl_compile(const tmpl_compile_in &in, std::span<uint8_t> image, const tmpl_row_rule &rule,
                     tmpl_compile_out *out);
// Prints "<path>:<line>: <what>".
void tmpl_report(const char *path, uint32_t line, const char *what);
// A rule's check that a special row (signature, checksum: 32 bits; IDs: 16)
// is as wide as its kind: 0, or 15 with the reason set.
int32_t tmpl_need_width(tmpl_row &row, uint32_t bits, const char *kind);
// The row's first two / four bytes, little-endian.
uint16_t tmpl_row16(const tmpl_row &row);
uint32_t tmpl_row32(const tmpl_row &row);
// Writes id over a subsystem ID row: low byte first, every further byte the high byte.
void tmpl_put_id(tmpl_row &row, uint16_t id);
