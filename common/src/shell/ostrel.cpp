// The run of the engine: one command line, one operation, one exit status.
#include "common/src/shell/ostrel.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "Linux/src/oss.h"
#include "common/core/core_device.h"
#include "common/core/core_host.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/biosupdate.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/display.h"
#include "common/src/shell/flashctl.h"
#include "common/src/templates/brdcfg.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/strutil.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "common/src/templates/fwtable.h"
#include "sdmapi/dv_os.h"

// Set by the two parse passes and dispatched by ProcessArg; InitializeParameters resets it to 0
// before each parse.
int32_t g_CmdOperation = 0;
// The update mode of OSTREL_OP_UPDATE: 0 without options, 1, 2 or 3 from /f, /e or /g.
int32_t g_iFlashMode = 0;
// Set by -all or --ports; passed to every update as its all-ports flag.
int32_t g_updateAllPorts = 0;
// 0 unless a family switch was given, in which case it holds the switch's value from
// kFamilySwitches.
uint32_t g_AdapterFamilyType = 0;
// Set by --force; GetForceUpdateOption is how other code reads it.
uint8_t g_ForceUpdate = 0;
// Says whether hbaNumber, hbaWWPN or every adapter names the target of a file update.
int32_t g_AdapterInputType = 0;
int32_t hbaNumber = 0;
uint8_t hbaWWPN[8];
// The file argument, written only by take_file_name once its length has been checked.
char FileName[FILE_NAME_SIZE];
// Holds the text of the last parse error; SecondPassParseArg's adapter helper logs it on
// PARSE_BAD_ADAPTER.
char g_statusMsg[256];
// Heap copies of the words the first pass did not consume, in command-line order;
// CleanUpArgumentList frees them.
char *argumentList[MAX_ARGUMENTS];
uint16_t argumentCount = 0;
// The terminal mode saved at start-up, put back when an interrupt ends the run.
struct termios g_CurKbdMode;
int32_t bAllHBA = 1;
int32_t g_bIsIA64Host = 0;

namespace {

constexpr const char *kTitle = "Dravik Flash (Firmware Component) Update Utility";
constexpr const char *kProgram = "ostrel";
constexpr const char *kInvalidCommandLine = "Invalid/Unknown command line options!";
constexpr const char *kTraceLogName = "kzostrel.log";
constexpr const char *kAdapterList = "adapters.properties";
constexpr const char *kControlFile = "ostrel.properties";
// Printed by ShowVersion as major.minor.release followed by the build number.
constexpr int kVersionMajor = 2, kVersionMinor = 4, kVersionRelease = 0, kVersionBuild = 3;
constexpr int kSeparatorWidth = 70;
// Internal first-pass result: the trace log named by "-trace" cannot be opened.
constexpr int32_t kTraceLogUnopened = -1;

// The signal that CtrlHandler caught, for the main thread to act on.
volatile sig_atomic_t s_caughtSignal = 0;

// Compares the word with each name through striscmp and stops at the first match.
bool is_one_of(const char *word, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (striscmp(word, n) == 0) return true;
    return false;
}

// Family filter values of the update from a named image.
struct FamilySwitch {
    const char *dashes;
    const char *slash;
    uint32_t value;
};
// "--jkxx" selects the jkxx adapters (TRC type 27, value 9) as the usage says;
// "--jgxx" selects them as the usage's "/wgxx" line does (value 3).
constexpr FamilySwitch kFamilySwitches[] = {
    {"--jdxx", "/jdxx", 4}, {"--jfxx", "/jfxx", 5}, {"--wdxx", "/wdxx", 1}, {"--wfxx", "/wfxx", 2},
    {"--wgxx", "/wgxx", 3}, {"--jhxx", "/jhxx", 7}, {"--jgxx", "/jgxx", 3}, {"--jkxx", "/jkxx", 9},
};

// The first entry matching either spelling wins. Note that --wgxx and --jgxx give the same value,
// 3.
const FamilySwitch *family_switch(const char *word) {
    for (const FamilySwitch &f : kFamilySwitches)
        if (striscmp(word, f.dashes) == 0 || striscmp(word, f.slash) == 0) return &f;
    return nullptr;
}

// Debug messages are switched on even when the log then fails to open. Any non-zero status from
// either step collapses into kTraceLogUnopened.
int32_t open_trace_log() {
    SetCoreEnableDebugMessage(1);
    int32_t rc = SetLogFileName(kTraceLogName);
    if (rc == 0) rc = ZELKInitializeLogFile();
    return rc == 0 ? 0 : kTraceLogUnopened;
}

// A file argument that does not fit where it goes is refused rather than cut:
// a cut name could name another file.
int32_t take_file_name(const char *text, size_t limit) {
    if (std::strlen(text) > limit) {
        std::snprintf(g_statusMsg, sizeof g_statusMsg, "File name must be at most %zu characters!", limit);
        ZELKLogMessage(ZELK_MSG_ERROR, "%s", g_statusMsg);
        return PARSE_BAD_ADAPTER;
    }
    std::snprintf(FileName, sizeof FileName, "%s", text);
    return PARSE_RUN;
}

// The format must consume exactly eight byte values, one per WWN byte.
void print_wwn_message(const char *format, const uint8_t *w) {
    std::snprintf(g_statusMsg, sizeof g_statusMsg, format, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

// "Mmm dd yyyy" of the compiler, with the day's padding blank dropped.
void build_date(char *out, size_t size) {
    char month[4] = "", year[5] = "";
    int day = 0;
    if (std::sscanf(__DATE__, "%3s %d %4s", month, &day, year) != 3) {
        std::snprintf(out, size, "%s", __DATE__);
        return;
    }
    std::snprintf(out, size, "%s %d %s", month, day, year);
}

void print_separator() {
    const std::string line(kSeparatorWidth, '-');
    scfxPrint("%s", line.c_str());
}

// The control file comes from the configuration path found by getConfigPath. If it cannot be
// built, no template or update runs and its status is returned.
int32_t update_run() {
    char controlFile[FILE_NAME_SIZE];
    std::snprintf(controlFile, sizeof controlFile, "%s%s", OSSGetConfigPath(), kControlFile);
    ZELKLogMessage(ZELK_MSG_DEBUG, "Configuration File (%s)", controlFile);

    int32_t status = BuildFlashCtrListFromFile(controlFile);
    if (status != 0) {
        DeleteFlashCtrVersionList();
        return status;
    }
    // The template results are only logged: the multiboot update runs in every
    // case. An interrupt is acted on between the steps (the control list goes
    // with the clean-up), with 3 once a step has written an adapter.
    int32_t rc = UpdatePEPBoardConfigFromFileToAllHBAs("PEPjhBC.dat", 7);
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdatePEPBoardConfigFromFileToAllHBAs() return %d", rc);
    // Statuses 214 and 215 are not logged as failures; the PEP step treats only 215 that way.
    if (rc != 0 && rc != 215) ZELKLogMessage(ZELK_MSG_DEBUG, "Unable to update PEP board config!");
    HandlePendingInterrupt(InterruptStatus());
    rc = UpdateCNABoardConfigFromFileToAllHBAs("BCjgxx.DAT", 3);
    if (rc != 0 && rc != 214 && rc != 215) ZELKLogMessage(ZELK_MSG_DEBUG, "Unable to update board config!");
    HandlePendingInterrupt(InterruptStatus());
    rc = UpdateFWPreloadTableToAllHBAs("FWAwgxxB.DAT", 3);
    if (rc != 0 && rc != 214 && rc != 215) ZELKLogMessage(ZELK_MSG_DEBUG, "Unable to update fw preload table!");
    HandlePendingInterrupt(InterruptStatus());
    rc = UpdateFCBoardConfigFromFileToAllHBAs("ZjhFBC.dat", 8);
    if (rc != 0 && rc != 214 && rc != 215) ZELKLogMessage(ZELK_MSG_DEBUG, "Unable to update FC board config!");
    HandlePendingInterrupt(InterruptStatus());

    // The exit status of the whole run comes from this call alone; the control list is deleted
    // after it in either case.
    status = updateOptionROMAllHBAs(nullptr, g_updateAllPorts, 1);
    DeleteFlashCtrVersionList();
    return status;
}

int32_t update_from_file() {
    char name[IMAGE_NAME_SIZE];
    // take_file_name already limited the -b file name to IMAGE_NAME_SIZE - 1 characters, so this
    // copy cuts nothing.
    std::snprintf(name, sizeof name, "%.*s", IMAGE_NAME_SIZE - 1, FileName);
    if (g_AdapterInputType == ADAPTER_INPUT_ALL)
        return DoFlashUpdateAllAdaptersFromFile(name, 1, g_AdapterFamilyType, g_updateAllPorts);
    SDMDevice *port = nullptr;
    if (g_AdapterInputType == ADAPTER_INPUT_NUMBER) {
        port = FindDeviceInDeviceListByDeviceNumber(static_cast<uint32_t>(hbaNumber));
        if (!port) ZELKLogMessage(ZELK_MSG_ERROR, "HBA instance %d not found!", hbaNumber);
    } else {
        port = FindDeviceInDeviceListByDeviceWWPN(hbaWWPN);
        if (!port) {
            print_wwn_message("HBA WWPN %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x not found!", hbaWWPN);
            ZELKLogMessage(ZELK_MSG_ERROR, "%s", g_statusMsg);
        }
    }
    // A mistyped adapter must not look like a finished update.
    if (!port) return 8;
    // The adapter is selected by number or by WWPN. The single-port result goes through
    // OnePortUpdateExitStatus before it becomes the exit status.
    return OnePortUpdateExitStatus(
        DoFlashUpdateAdapterPortFromFile(port, name, 1, g_AdapterFamilyType, g_updateAllPorts, 1, 1));
}

void install_signal_handlers() {
    // SIGQUIT is ignored. SIGINT only records the signal; the run acts on it at the next
    // HandlePendingInterrupt.
    std::signal(SIGQUIT, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = CtrlHandler;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking read or wait returns, so the run reaches its
    // next check soon.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    // Saved here, before any operation runs, so the terminal can be put back as it was found.
    tcgetattr(STDIN_FILENO, &g_CurKbdMode);
}

}  // namespace

// Resets only these four. The all-ports flag, family type, force flag and adapter selection keep
// whatever value they had.
void InitializeParameters() {
    g_CmdOperation = 0;
    g_iFlashMode = 0;
    bAllHBA = 1;
    bXmlOutPut = 0;
}

void CleanUpArgumentList() {
    // Each entry is set to null after it is freed, and the count goes back to 0, so a second call
    // frees nothing.
    for (uint16_t i = 0; i < argumentCount; ++i) {
        CoreFree(argumentList[i]);
        argumentList[i] = nullptr;
    }
    argumentCount = 0;
}

// Flags are applied here and dropped from the list; all other words are copied for
// SecondPassParseArg. Because family switches are consumed here, they never count among the words
// after /b.
int32_t FirstPassParseArg(int argc, char **argv) {
    if (argc < 2 || !argv) return PARSE_RUN;
    int32_t result = PARSE_RUN;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (!word || !*word) continue;
        // Help or version ends the pass at once, and the words after it are neither applied nor
        // copied.
        if (is_one_of(word, {"-h", "-?", "/h", "/?"})) {
            g_CmdOperation = OSTREL_OP_USAGE;
            return PARSE_USAGE;
        }
        if (is_one_of(word, {"-v", "/v"})) {
            g_CmdOperation = OSTREL_OP_VERSION;
            return PARSE_VERSION;
        }
        if (is_one_of(word, {"-s", "/s"})) {
            CoreSetQuietMode(1);
        } else if (is_one_of(word, {"-debug", "/debug"})) {
            SetCoreEnableDebugMessage(1);
        } else if (is_one_of(word, {"-trace", "/trace"})) {
            result = open_trace_log();
        } else if (is_one_of(word, {"-all", "/all", "--ports", "/ports"})) {
            g_updateAllPorts = 1;
        } else if (const FamilySwitch *f = family_switch(word)) {
            g_AdapterFamilyType = f->value;
        } else if (is_one_of(word, {"--force", "/force"})) {
            g_ForceUpdate = 1;
        } else {
            size_t len = std::strlen(word);
            auto *copy = static_cast<char *>(CoreZMalloc(len + 1));
            if (!copy) return PARSE_NO_MEMORY;
            std::memcpy(copy, word, len);
            argumentList[argumentCount++] = copy;
            // The check comes after the store, so at most MAX_ARGUMENTS - 1 words are accepted.
            // The word that fills the list makes the whole command line invalid; the stored copies
            // are still freed by ParseArg.
            if (argumentCount >= MAX_ARGUMENTS) return PARSE_INVALID;
        }
    }
    // Checked only after every word has been seen, so a failed -trace comes last and overrides the
    // pass's result.
    if (result == kTraceLogUnopened) {
        // Skipping the operation and ending with 0 would pass for success.
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to open the trace log %s!", GetLogFileName());
        return PARSE_BAD_ADAPTER;
    }
    return result;
}

int32_t CheckAdapterNumber(const char *text) {
    const int32_t value = CheckNumber(text);  // -1 for anything but digits
    // Any value outside 0..MAX_HBA_NUMBER, and any non-digit text, is refused; the message is left
    // in g_statusMsg for the caller to log.
    if (value < 0 || value > MAX_HBA_NUMBER) {
        std::snprintf(g_statusMsg, sizeof g_statusMsg, "HBA number must be from 0 to %d!", MAX_HBA_NUMBER);
        return PARSE_BAD_ADAPTER;
    }
    hbaNumber = value;
    g_AdapterInputType = ADAPTER_INPUT_NUMBER;
    return PARSE_RUN;
}

int32_t CheckAdapterWWN(const char *text) {
    std::memset(hbaWWPN, 0, sizeof hbaWWPN);
    // hbaWWPN is cleared first, so the error message shows whatever bytes WWNatoi filled before it
    // failed.
    if (WWNatoi(text, hbaWWPN) != 0) {
        print_wwn_message("Invalid HBA WWN %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x!", hbaWWPN);
        return PARSE_BAD_ADAPTER;
    }
    const uint8_t *w = hbaWWPN;
    ZELKLogMessage(ZELK_MSG_DEBUG, "WWN=%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w[0], w[1], w[2], w[3], w[4], w[5],
                   w[6], w[7]);
    g_AdapterInputType = ADAPTER_INPUT_WWPN;
    return PARSE_RUN;
}

int32_t ParseUserInputForAdapter(const char *text) {
    if (!text) return PARSE_BAD_ADAPTER;
    // "ALL" is tested first, so it is never read as a number or a WWN.
    if (striscmp(text, "ALL") == 0) {
        g_AdapterInputType = ADAPTER_INPUT_ALL;
        return PARSE_RUN;
    }
    size_t len = std::strlen(text);
    // 16 and 23 are the lengths of eight bytes written as plain hex, or with a separator between
    // each pair (16 + 7); every other length is read as an instance number.
    if (len == 16 || len == 23) return CheckAdapterWWN(text);
    return CheckAdapterNumber(text);
}

int32_t SecondPassParseArg() {
    // The number of words after the option word.
    const uint16_t further = argumentCount ? argumentCount - 1 : 0;
    auto invalid = [] {
        CoreLogMessage(CORE_LOG_DEBUG, "%s", kInvalidCommandLine);
        return PARSE_INVALID;
    };
    auto adapter = [](const char *text) {
        int32_t rc = ParseUserInputForAdapter(text);
        if (rc == PARSE_BAD_ADAPTER) ZELKLogMessage(ZELK_MSG_ERROR, "%s", g_statusMsg);
        return rc;
    };
    // With no words left, the run is the default update in mode 0.
    if (argumentCount == 0) {
        g_CmdOperation = OSTREL_OP_UPDATE;
        g_iFlashMode = 0;
        return PARSE_RUN;
    }
    const char *first = argumentList[0];
    struct Simple {
        const char *dash, *slash;
        int32_t op, mode;
    };
    static constexpr Simple kSimple[] = {
        {"-f", "/f", OSTREL_OP_UPDATE, 1},        {"-e", "/e", OSTREL_OP_UPDATE, 2},
        {"-g", "/g", OSTREL_OP_UPDATE, 3},        {"-l", "/l", OSTREL_OP_HOST_INFO, 0},
        {"-i", "/i", OSTREL_OP_HBA_INFO, 0},      {"-q", "/q", OSTREL_OP_MBI_VERSION, 0},
        {"-pbc", "/pbc", OSTREL_OP_PBC_VERSION, 0},
    };
    for (const Simple &s : kSimple) {
        if (!is_one_of(first, {s.dash, s.slash})) continue;
        // Options from this table take no further words.
        if (further != 0) return invalid();
        g_CmdOperation = s.op;
        if (s.op == OSTREL_OP_UPDATE) g_iFlashMode = s.mode;
        return PARSE_RUN;
    }
    if (is_one_of(first, {"-b", "/b"})) {
        // /b needs exactly two further words: the adapter, then the image file.
        if (further != 2) return invalid();
        int32_t rc = adapter(argumentList[1]);
        if (rc != PARSE_RUN) return rc;
        rc = take_file_name(argumentList[2], IMAGE_NAME_SIZE - 1);
        if (rc != PARSE_RUN) return rc;
        g_CmdOperation = OSTREL_OP_UPDATE_FROM_FILE;
        return PARSE_RUN;
    }
    if (is_one_of(first, {"-fdt", "/fdt"})) {
        if (further == 0) return invalid();
        int32_t rc = adapter(argumentList[1]);
        // /fdt needs the adapter, and takes a file only when a second word follows. The operation
        // is set even when parsing failed, but the failing status is returned.
        if (rc == PARSE_RUN && further >= 2) rc = take_file_name(argumentList[2], FILE_NAME_SIZE - 1);
        g_CmdOperation = OSTREL_OP_FDT;
        return rc;
    }
    return invalid();
}

// The argument list is freed on every path. That is why the second pass copies what it keeps, such
// as the file name, into globals.
int32_t ParseArg(int argc, char **argv) {
    InitializeParameters();
    int32_t rc = FirstPassParseArg(argc, argv);
    if (rc == PARSE_RUN) {
        CoreSetTargestLUNDiscoveryOption(0);
        rc = SecondPassParseArg();
    }
    CleanUpArgumentList();
    return rc;
}

int32_t getConfigPath() {
    char name[FILE_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s/%s", OSSGetConfigPath(), kAdapterList);
    // The first look joins the path and name with "/"; the fallback directories already end with
    // one. The first directory holding the adapter list becomes the configuration path for the
    // rest of the run.
    if (!isFileExists(name)) {
        bool found = false;
        for (const char *dir : {"/etc/", "/tmp/"}) {
            OSSSetConfigPath(dir);
            std::snprintf(name, sizeof name, "%s%s", OSSGetConfigPath(), kAdapterList);
            if (isFileExists(name)) {
                found = true;
                break;
            }
        }
        if (!found) {
            scfxPrint("Configuration files not found in default or alternate paths!");
            // Status 5 is returned when the adapter list is in none of the three places; devices
            // are then not built.
            return 5;
        }
    }
    ZELKSetInstallationDir(OSSGetConfigPath(), FILE_NAME_SIZE);
    return 0;
}

// The core and its devices are initialised before the configuration path is looked up; HBA devices
// are built only once it has been found.
int32_t CmdInit(int, char **) {
    CoreLogMessage(CORE_LOG_DEBUG, "Initializing core...");
    CoreInitialize();
    CoreLogMessage(CORE_LOG_DEBUG, "Initializing devices...");
    CoreInitializeDevices();
    OSSPostInitializeDevices();
    OSSUpdateCoreDevices();
    int32_t rc = getConfigPath();
    if (rc != 0) return rc;
    BuildHBADevices();
    g_bIsIA64Host = isHostSystemType("ia64");
    return 0;
}

int32_t ProcessArg() {
    switch (g_CmdOperation) {
    case OSTREL_OP_USAGE:
        ShowUsage();
        return 0;
    case OSTREL_OP_VERSION:
        ShowVersion();
        return 0;
    case OSTREL_OP_HOST_INFO:
        print_separator();
        ShowHostInfo();
        return DisplayAllHBAs();
    case OSTREL_OP_HBA_INFO:
        return DisplayAllHBAInformation();
    // An operation that ends as none does nothing and succeeds.
    case OSTREL_OP_NONE:
        return 0;
    case OSTREL_OP_UPDATE:
        return update_run();
    case OSTREL_OP_MBI_VERSION:
        return DisplayAllHBAsMBIVersion();
    case OSTREL_OP_UPDATE_FROM_FILE:
        return update_from_file();
    case OSTREL_OP_PBC_VERSION:
        return DisplayAllHBAsPEPBCVersion();
    case OSTREL_OP_FDT:
        return ModifyAllHBAsFLashDescriptorTable();
    default:
        scfxPrint("%s", kInvalidCommandLine);
        return -1;
    }
}

// Runs at the normal end of the run and also from HandlePendingInterrupt; the device list pointer
// is cleared after it is freed.
void cleanup() {
    CoreLogMessage(CORE_LOG_DEBUG, "Stopping polling loop...");
    OSSStopCorePollingLoop();
    CoreLogMessage(CORE_LOG_DEBUG, "Uninitializing core...");
    CoreUninitialize();
    CoreLogMessage(CORE_LOG_DEBUG, "Uninitializing OS layer...");
    OSSUninitialize();
    CoreLogMessage(CORE_LOG_DEBUG, "Releasing adapter lists...");
    CloneFreeZELKDeviceList(g_ZELKDeviceList);
    g_ZELKDeviceList = nullptr;
    RemoveAllAdaptersFromAdapterList();
    RemoveAllDevicesFromMyDeviceList();
    freeUserOptionROMReq();
    DeleteFlashCtrVersionList();
    ForgetRegionWrites();
}

// Only stores the signal number; everything else happens outside the handler.
void CtrlHandler(int signum) { s_caughtSignal = signum; }

// 3 once a caller says it tried a write or any region write was sent, otherwise 1.
int InterruptStatus(bool tried) { return tried || RegionWriteSent() ? 3 : 1; }

// Nothing happens unless a signal was recorded. Otherwise the terminal is restored and everything
// is released, then the run ends with status.
void HandlePendingInterrupt(int status) {
    const int signum = s_caughtSignal;
    if (signum == 0) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_CurKbdMode);
    CoreLogMessage(CORE_LOG_DEBUG, "Signal (%d) caught...", signum);
    cleanup();
    // The signal raised again stays blocked, so the run ends with the status
    // below and not by the signal.
    sigset_t block;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, signum}) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    for (int s : {SIGINT, SIGHUP, SIGTERM, SIGPIPE}) std::signal(s, SIG_DFL);
    // The signals were blocked before the defaults were restored, so the raised signal stays
    // pending and exit decides the status.
    std::raise(signum);
    std::fflush(stdout);
    // Turns terminal echo back on before exiting.
    dv_os->system("stty echo");
    std::exit(status);
}

void ShowUsage() {
    static const char *const kMessages[] = {
        "\r\nOPTIONS:\r\n\n",
        "    Default: Invoked with no parameter\r\n",
        "    Force to write a known firmware version to all HBAs that are currently\r",
        "    down revision.\r\n",
        " /f Write:\r\n",
        "    Force to write a known firmware version to all HBAs (No revision check).\r\n",
        " /e Rewrite:\r\n",
        "    Force to rewrite the firmware to all HBAs that are at revision. Only\r",
        "    HBAs that are down revision will be upgraded. HBAs that are up\r",
        "    revision will be left alone.\r\n",
        " /g Downgrade:\r\n",
        "    Force to downgrade the firmware of HBAs that are up revision to\r",
        "    a current known revision. HBAs that are down revision are upgraded\r",
        "    and HBAs that are at revision will be left alone.\r\n",
        " /l Host Information:\r\n",
        "    Display Host information.\r\n",
        " /i HBA Information:\r\n",
        "    Display general information of all HBAs.\r\n",
        " /q Multiboot Image Version Info:\r\n",
        "    Display Multiboot Image version.\r\n",
        " /v Version infomation:\r\n",
        "    Display application version.\r\n",
        " /s Silent Mode:\r\n",
        "    Suppress all outputs.\r\n",
        " /b <hba instance> | <hba WWPN> <MBI file> [<hba family type>]\r\n",
        "    <hba instance>: Adapter port instance number.\r\n",
        "    <hba WWPN>: Adapter port world wide port name.\r\n",
        "    <MBI file>: Multiboot image file.\t\n",
        "    [hba family type]: Optional\r\n",
        "         If specified, update only adapters that match the hba\r\n",
        "         family model as below.\r\n",
        "               /jdxx: Update jdxx FC adapter model type.\r\n",
        "               /jfxx: Update jfxx FC adapter model type.\r\n",
        "               /wdxx: Update wdxx CNA adapter model type.\r\n",
        "               /wfxx: Update wfxx CNA adapter model type.\r\n",
        "               /wgxx: Update jgxx/wgxx FC/CNA adapter model type.\r\n",
        "               /jhxx: Update jhxx FC adapter model type.\r\n",
        "               /jkxx: Update jkxx FC adapter model type.\r\n",
    };
    ZELKLogMessage(ZELK_MSG_PLAIN, "%s\n", "NAME");
    ZELKLogMessage(ZELK_MSG_PLAIN, "%s - %s\n", kProgram, kTitle);
    ZELKLogMessage(ZELK_MSG_PLAIN, "%s\n", "SYNOPSIS");
    ZELKLogMessage(ZELK_MSG_PLAIN, "%s %s\n", kProgram, "[OPTION]");
    // Printed through plain log messages; the texts carry their own line endings.
    for (const char *text : kMessages) ZELKLogMessage(ZELK_MSG_PLAIN, "%s", text);
}

void ShowVersion() {
    char date[32];
    build_date(date, sizeof date);
    scfxPrint("%s\nv%d.%d.%d Build %d", kTitle, kVersionMajor, kVersionMinor, kVersionRelease, kVersionBuild);
    scfxPrint("Copyright (C) 2026 Dravik Corporation. All rights reserved.\n"
              "Dravik and the Dravik logo are trademarks of Dravik Corporation.");
    scfxPrint("Build Type: Release");
    scfxPrint("Build Date: %s %s", date, __TIME__);
}

void ShowHostInfo() {
    HostInformation *info = CreateNewHostInformation();
    if (!info) return;
    GetHostInformation(info);
    // The host fields are byte arrays, read here as text.
    auto text = [](const uint8_t *field) { return reinterpret_cast<const char *>(field); };
    scfxPrint("Host Name                      : %s", text(info->HostName));
    scfxPrint("OS Type                        : %s", text(info->HostType));
    scfxPrint("OS Version                     : %s", text(info->HostVersion));
    scfxPrint("FOAPI                          : %s", text(info->FoApiVersion));
    scfxPrint("SDMAPI                         : %s", text(info->SdmApiVersion));
    print_separator();
    // The host information is created here and deleted here on the path that got it; a failed
    // create prints nothing.
    DeleteHostInformation(info);
}

uint8_t GetForceUpdateOption() { return g_ForceUpdate; }

int OstrelMain(int argc, char **argv) {
    install_signal_handlers();
    // A pending interrupt is checked after each step. Before an operation has run, it ends the run
    // with HandlePendingInterrupt's default status.
    int32_t status = ParseArg(argc, argv);
    HandlePendingInterrupt();
    switch (status) {
    case PARSE_USAGE:
        ShowUsage();
        return 0;
    case PARSE_VERSION:
        ShowVersion();
        return 0;
    case PARSE_INVALID:
        ZELKLogMessage(ZELK_MSG_ERROR, "%s", kInvalidCommandLine);
        // A malformed command line and a bad adapter or file argument both end with 7; parse
        // failures never reach OSSInitialize.
        return 7;
    case PARSE_NO_MEMORY:
        ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
        return 10;
    case PARSE_BAD_ADAPTER:
        return 7;
    default:
        break;
    }
    OSSInitialize(argc, argv);
    HandlePendingInterrupt();
    status = CmdInit(argc, argv);
    HandlePendingInterrupt();
    if (status == 0) {
        status = ProcessArg();
        // From here on an interrupt ends the run with the operation's own status.
        HandlePendingInterrupt(status);
    }
    cleanup();
    CoreLogMessage(CORE_LOG_DEBUG, "Exit status %d\n", status);
    return status;
}
