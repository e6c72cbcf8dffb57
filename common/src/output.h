// The engine's levelled diagnostic lines. Every text of the image-format, driver
// and template code goes through ZELKLogMessage: debug lines only with the debug
// switch on, to the trace log when one is open (with a time stamp), else to
// standard output (errors to standard error) after the kind's name; nothing in
// quiet mode.
#pragma once

#include <cstdint>
#include <cstdio>

enum {
    ZELK_MSG_PLAIN = 0,
    ZELK_MSG_INFO = 1,
    ZELK_MSG_WARNING = 2,
    ZELK_MSG_ERROR = 3,
    ZELK_MSG_DEBUG = 100,
};

// The open trace log, or null.
extern FILE *g_fp;
// 1 turns debug lines on.
extern int32_t g_CoreEnableDebugMessage;

// The kind's name: "", "Info", "Warning", "Error", "Debug", else "Unknown".
const char *ZELKTranslateMessageTypeToString(int32_t kind);

// Formats into 256 characters (a longer text is cut) and writes it as one line.
void ZELKLogMessage(int32_t kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes one line of a kind; nothing for a null text or in quiet mode.
void ZELKOSSLogMessage(int32_t kind, const char *text);

int32_t SetCoreEnableDebugMessage(int32_t value);
int32_t GetCoreEnableDebugMessage();

// One user-facing line, formatted into 256 characters: to the trace log when one
// is open, else to standard output; nothing for a null format or in quiet mode.
void scfxPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
