// The device API's own trace: a process-wide mask of call-site bits, a line
// assembler, and the outputs standard error and the API log file.
#pragma once

#include <cstdint>
#include <cstdio>

// Bits of dv_debug. Call sites test their own bit before they trace; the trace
// functions look only at 0, DV_DBG_LOGFILE and the exact default.
constexpr uint32_t DV_DBG_LOGFILE = 0x1;   // completed lines to the log file, time-stamped
constexpr uint32_t DV_DBG_ERR = 0x2;       // errors of the core, wrappers and transports
constexpr uint32_t DV_DBG_FLOW = 0x4;      // entry, exit and flow of the core and wrappers
constexpr uint32_t DV_DBG_API = 0x20;      // the public SD* calls
constexpr uint32_t DV_DBG_EXTRA = 0x40;    // adapter count and two public calls
constexpr uint32_t DV_DBG_LOAD = 0x100;    // load, unload, shared file, event thread
constexpr uint32_t DV_DBG_SYSFS = 0x200;   // the sysfs and bsg transport
constexpr uint32_t DV_DBG_SEVERE = 0x400;  // not root, event thread that did not end
constexpr uint32_t DV_DBG_BSG_OPEN = 0x800; // one failure to open a bsg node
// Log file and severe failures: what every open starts with. With exactly this
// mask nothing goes to standard error.
constexpr uint32_t DV_DBG_DEFAULT = DV_DBG_LOGFILE | DV_DBG_SEVERE;

constexpr const char *DVDBG_LOG_FILE = "/usr/lib/libdvsdm.log";
constexpr int DVDBG_PATH_SIZE = 512;
constexpr int DVDBG_LINE_SIZE = 256;
// A line is written out when it ends or when this many characters are buffered.
constexpr int DVDBG_LINE_PIECE = 251;

// 0 until the first open; while 0 nothing is traced.
extern uint32_t dv_debug;
extern char dvdbglog_path[DVDBG_PATH_SIZE];
extern FILE *dvdbg_fp;
// The line being assembled, shared by all threads of the process.
extern char dvdbg_line[DVDBG_LINE_SIZE];
extern uint8_t dvdbg_line_idx;

// dv_debug = the default ORed with DV_FCAPI_DEBUG (hexadecimal); gets the trace
// semaphore when the variable gives a non-zero value.
void dvapi_set_debug_level();

// Appends string, then number in radix (10, 16, or 1 for a signed 32-bit decimal)
// when radix is not 0, then ends the line when newline is 1.
void dvdbg_print(const char *string, uint64_t number, uint8_t radix, uint8_t newline);

// A titled hex dump of count units of wd_size bits (8, 16, 32 or 64).
void dvdbg_dump(const char *string, const uint8_t *buffer, uint8_t wd_size, uint64_t count);

void dvdbg_putc(char c);
void dvdbg_puts(const char *s);
void dvdbg_output_number(uint64_t n, uint8_t base);
// The open log file, opened for appending when needed; NULL when it cannot be.
FILE *dvdbg_get_fptr();
