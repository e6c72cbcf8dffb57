// Levelled diagnostic lines of the engine.
#include "common/src/shell/output.h"

#include <cstdarg>
#include <ctime>

#include "Linux/src/oss.h"
#include "common/core/core_pref.h"
#include "common/src/shell/hbaident.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sderr.h"

// The trace log for every writer here. While it is open, all lines go to it and none to the
// screen.
FILE *g_fp = nullptr;
// SetLogFileName fills it and ZELKInitializeLogFile reads it; storing a name does not open the
// file.
char g_LogFileName[256];
int32_t g_CoreEnableDebugMessage = 0;
int32_t bXmlOutPut = 0;

namespace {

// Every formatted line is cut to 255 characters plus its terminator, as vsnprintf truncates to the
// buffer.
constexpr size_t kLineSize = 256;

// A line that would be dropped anyway is not formatted: the image walks log a
// debug line per byte compared, and a normal run has debug lines off.
bool dropped(int32_t kind) { return CoreGetQuietMode() || (kind == ZELK_MSG_DEBUG && !g_CoreEnableDebugMessage); }

}  // namespace

// Gives the prefix of a screen line only; trace log lines carry a time stamp instead of this name.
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

// The drop test runs before formatting, so a suppressed debug line costs no vsnprintf.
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
    // With the log open, the kind's name is not written and errors do not go to standard error.
    // Each line is flushed at once, so the file holds every line written so far.
    if (g_fp) {
        if (kind == ZELK_MSG_PLAIN) {
            std::fprintf(g_fp, "%s\n", text);
        } else {
            char stamp[64] = "";
            std::time_t now = dv_os->time(nullptr);
            std::tm local{};
            // When the local time cannot be read or does not fit, the stamp is empty and the line
            // starts with ": ".
            if (!dv_os->localtime_r(&now, &local) ||
                std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S %p ", &local) == 0)
                stamp[0] = '\0';
            std::fprintf(g_fp, "%s: %s\n", stamp, text);
        }
        std::fflush(g_fp);
        return;
    }
    // Without a log, only error lines go to standard error; plain lines carry no prefix.
    if (kind == ZELK_MSG_PLAIN)
        std::fprintf(stdout, "%s\n", text);
    else
        std::fprintf(kind == ZELK_MSG_ERROR ? stderr : stdout, "%s: %s\n", ZELKTranslateMessageTypeToString(kind),
                     text);
}

int32_t SetCoreEnableDebugMessage(int32_t value) { return g_CoreEnableDebugMessage = value; }

int32_t GetCoreEnableDebugMessage() { return g_CoreEnableDebugMessage; }

// It has no kind, so the debug switch never holds it back; only quiet mode does.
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

void scfxDiagnosticsPrint(const char *text) {
    if (!text || CoreGetQuietMode()) return;
    // On screen a fragment waits for the "Success" or "Failed" that ends its line.
    if (g_fp) {
        std::fprintf(g_fp, "%s\n", text);
        std::fflush(g_fp);
    } else {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

// The stored name takes effect only at the next ZELKInitializeLogFile.
int32_t SetLogFileName(const char *name) {
    if (!name) return 1;
    std::snprintf(g_LogFileName, sizeof g_LogFileName, "%s", name);
    return 0;
}

const char *GetLogFileName() { return g_LogFileName; }

int32_t ZELKInitializeLogFile() {
    // Closing first means a second call reopens the current name instead of keeping the earlier
    // handle.
    ZELKUnInitializeLogFile();
    g_fp = dv_os_fopen(g_LogFileName, "a+");
    return g_fp ? 0 : 1;
}

void ZELKUnInitializeLogFile() {
    if (g_fp) std::fclose(g_fp);
    g_fp = nullptr;
}

// The buffer must hold the host name, cName, the 17-character stamp, cExtension and a terminator,
// since sprintf has no bound. The stamp ends in a dot, so cName "trace" with cExtension "log"
// gives the host name then "trace_MMDDYYYY_HHMMSS.log".
char *GetFileName(char *cFileName, const char *cName, const char *cExtension) {
    if (!cFileName) return cFileName;
    char stamp[64] = "";
    std::time_t now = dv_os->time(nullptr);
    std::tm local{};
    if (dv_os->localtime_r(&now, &local) && std::strftime(stamp, sizeof stamp, "_%m%d%Y_%H%M%S.", &local) == 0)
        stamp[0] = '\0';
    std::sprintf(cFileName, "%s%s%s%s", OSSGetHostName(), cName ? cName : "", stamp, cExtension ? cExtension : "");
    return cFileName;
}

// ---------------------------------------------------------------------------
// XML status output. No run selects it (bXmlOutPut stays 0); the family drivers
// and template updates keep their calls to it.

namespace {

constexpr const char kWwnFormat[] = "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x";

// Eight bytes as colon-separated hex pairs: 23 characters plus the terminator fill the 24.
struct WwnText {
    char text[24];
    explicit WwnText(const uint8_t *w) {
        std::snprintf(text, sizeof text, kWwnFormat, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    }
};

}  // namespace

void XML_EmitMainHeader() {
    scfxPrint("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    scfxPrint("<Dravik>");
    scfxPrint("    <AppName>%s</AppName>", "ostrel");
    scfxPrint("    <AppVersion>v%d.%d.%d Build %d</AppVersion>", 2, 4, 0, 3);
}

void XML_EmitMainFooter() { scfxPrint("</Dravik>"); }

// The opening tag, the device element and the closing tag are each optional, so one HBA block can
// span several calls; a null device writes only the tags asked for.
void XML_EmitHBAHeaderFooter(SDMDevice *pDevice, int32_t WithHBAHeader, int32_t WithHBAFooter) {
    if (WithHBAHeader) scfxPrint("\t<HBA>");
    if (pDevice) {
        WwnText node(pDevice->DeviceNodeProperty.WWN), port(pDevice->DevicePortProperty.WWN);
        scfxPrint("\t<HBA Instance=\"%u\" HBAModel=\"%s\" HBAPort=\"%d\" WWNN=\"%s\" WWPN=\"%s\" />",
                  pDevice->DeviceNumber, pDevice->DeviceNodeProperty.Model, GetPortIndex(pDevice), node.text,
                  port.text);
    }
    if (WithHBAFooter) scfxPrint("\t</HBA>");
}

void XML_EmitHBAHeader(SDMDevice *Device) {
    scfxPrint("     <HBA> ");
    if (Device) {
        WwnText node(Device->DeviceNodeProperty.WWN), port(Device->DevicePortProperty.WWN);
        scfxPrint("        <HBA Port=\"%u\" WWNN=\"%s\"         WWPN=\"%s\" />", Device->DeviceNumber, node.text,
                  port.text);
    }
}

void XML_EmitHBAFooter(SDMDevice * /*Device*/) { scfxPrint("     </HBA> "); }

// Order: optional header, status, message when given, reboot flag, optional footer.
void XML_EmitStatusMessage(int32_t Status, const char *ErrorMsg, int32_t RequiresReboot, int32_t WithMainHeader,
                           int32_t WithMainFooter) {
    if (WithMainHeader) XML_EmitMainHeader();
    scfxPrint("    <Status> %d </Status>", Status);
    if (ErrorMsg) scfxPrint("    <ErrorMsg> %s </ErrorMsg>", ErrorMsg);
    scfxPrint("    <Reboot> %d </Reboot>", RequiresReboot);
    if (WithMainFooter) XML_EmitMainFooter();
}

void XML_EmitStatusMessageNoRebootOption(int32_t Status, const char *ErrorMsg, int32_t WithMainHeader,
                                         int32_t WithMainFooter) {
    if (WithMainHeader) XML_EmitMainHeader();
    scfxPrint("    <Status> %d </Status>", Status);
    if (ErrorMsg) scfxPrint("    <ErrorMsg> %s </ErrorMsg>", ErrorMsg);
    if (WithMainFooter) XML_EmitMainFooter();
}

const char *api_error_text(uint32_t status) { return reinterpret_cast<const char *>(SDGetErrorString(status)); }
