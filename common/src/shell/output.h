// The engine's levelled diagnostic lines. Every text of the image-format, driver
// and template code goes through ZELKLogMessage: debug lines only with the debug
// switch on, to the trace log when one is open (with a time stamp), else to
// standard output (errors to standard error) after the kind's name; nothing in
// quiet mode.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/core/sdm_device.h"

enum {
    ZELK_MSG_PLAIN = 0,
    ZELK_MSG_INFO = 1,
    ZELK_MSG_WARNING = 2,
    ZELK_MSG_ERROR = 3,
    ZELK_MSG_DEBUG = 100,
};

// The open trace log, or null.
extern FILE *g_fp;
// The trace log's name (at most 255 characters kept).
extern char g_LogFileName[256];
// The structured-output switch; nothing sets it, so a run never writes XML.
extern int32_t bXmlOutPut;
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

// A progress fragment, unformatted: to the trace log with a line end, to standard
// output without one; nothing for a null text or in quiet mode.
void scfxDiagnosticsPrint(const char *text);

// The device API's text for a status, for the lines that show one.
const char *api_error_text(uint32_t status);

// 1 for a null name, else 0 after keeping it.
int32_t SetLogFileName(const char *name);
const char *GetLogFileName();
// Closes any open trace log and opens the stored name for appending ("a+"):
// 0 when it is open, 1 when it could not be opened.
int32_t ZELKInitializeLogFile();
void ZELKUnInitializeLogFile();

// Writes host name, cName, "_%m%d%Y_%H%M%S." of the local time and cExtension
// into cFileName and returns it.
char *GetFileName(char *cFileName, const char *cName, const char *cExtension);

// XML status output through scfxPrint.
void XML_EmitMainHeader();
void XML_EmitMainFooter();
void XML_EmitHBAHeaderFooter(SDMDevice *pDevice, int32_t WithHBAHeader, int32_t WithHBAFooter);
void XML_EmitHBAHeader(SDMDevice *Device);
void XML_EmitHBAFooter(SDMDevice *Device);
void XML_EmitStatusMessage(int32_t Status, const char *ErrorMsg, int32_t RequiresReboot, int32_t WithMainHeader,
                           int32_t WithMainFooter);
void XML_EmitStatusMessageNoRebootOption(int32_t Status, const char *ErrorMsg, int32_t WithMainHeader,
                                         int32_t WithMainFooter);
