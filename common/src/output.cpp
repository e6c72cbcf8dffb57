// Levelled diagnostic lines of the engine.
#include "common/src/output.h"

#include <cstdarg>
#include <ctime>

#include "common/core/core_pref.h"

// While non-null, every line from ZELKOSSLogMessage and scfxPrint goes to this stream instead of
// the standard streams, and each write is flushed at once; this file never opens or closes it.
FILE *g_fp = nullptr;
int32_t g_CoreEnableDebugMessage = 0;

namespace {

// Room for one line with its terminator: vsnprintf cuts a longer text to 255 characters.
constexpr size_t kLineSize = 256;

// A line that would be dropped anyway is not formatted: the image walks log a
// debug line per byte compared, and a normal run has debug lines off.
bool dropped(int32_t kind) { return CoreGetQuietMode() || (kind == ZELK_MSG_DEBUG && !g_CoreEnableDebugMessage); }

}  // namespace

const char *ZELKTranslateMessageTypeToString(int32_t kind) {
    switch (kind) {
    case ZELK_MSG_PLAIN:
        return "";
    case ZELK_MSG_INFO:
        return "Info";
    case ZELK_MSG_WARNING:
        return "Warning";
    case ZELK_MSG_ERROR:
        return "Error";
    case ZELK_MSG_DEBUG:
        return "Debug";
    default:
        return "Unknown";
    }
}

// The filter runs before formatting, so a dropped line costs no vsnprintf; the cut text is then
// handed to ZELKOSSLogMessage, which filters again for callers that come to it directly.
void ZELKLogMessage(int32_t kind, const char *format, ...) {
    if (!format || dropped(kind)) return;
    char text[kLineSize];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    ZELKOSSLogMessage(kind, text);
}

void ZELKOSSLogMessage(int32_t kind, const char *text) {
    if (!text || dropped(kind)) return;
    if (g_fp) {
        if (kind == ZELK_MSG_PLAIN) {
            std::fprintf(g_fp, "%s\n", text);
        } else {
            // The log gets a time stamp (month abbreviation, day, time, AM/PM, then a space) in
            // place of the kind's name. If the conversion or the strftime fails, the stamp stays
            // empty and the line starts with ": ".
            char stamp[64] = "";
            std::time_t now = std::time(nullptr);
            std::tm local{};
            if (localtime_r(&now, &local) && std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S %p ", &local) == 0)
                stamp[0] = '\0';
            std::fprintf(g_fp, "%s: %s\n", stamp, text);
        }
        std::fflush(g_fp);
        return;
    }
    // Without a log, only error lines go to standard error, and plain lines carry no kind prefix.
    if (kind == ZELK_MSG_PLAIN)
        std::fprintf(stdout, "%s\n", text);
    else
        std::fprintf(kind == ZELK_MSG_ERROR ? stderr : stdout, "%s: %s\n", ZELKTranslateMessageTypeToString(kind),
                     text);
}

int32_t SetCoreEnableDebugMessage(int32_t value) { return g_CoreEnableDebugMessage = value; }

int32_t GetCoreEnableDebugMessage() { return g_CoreEnableDebugMessage; }

// Unlike ZELKLogMessage, this ignores the debug switch: only quiet mode or a null format silences
// it.
void scfxPrint(const char *format, ...) {
    if (!format || CoreGetQuietMode()) return;
    char text[kLineSize];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fprintf(g_fp ? g_fp : stdout, "%s\n", text);
    if (g_fp) std::fflush(g_fp);
}
