/*
 * Holds the process-wide host identity, configuration directory, recorded process id, mutex
 * pointer and polling flag as globals, and gives the core engine its operating-system hooks.
 * OSSInitialize fills the host text from uname, exits unless run as root, creates the
 * error-checking mutex that OSSEnterCriticalSection and OSSLeaveCriticalSection wrap, sets the
 * configuration path from the working directory and records the process id. OSSUninitialize
 * destroys that mutex again. The polling hooks share g_bContinuePolling: OSSPreCorePollingLoop
 * sets it and wakes waiters on g_mainWaitCondition, OSSStopCorePollingLoop clears it, and
 * OSSContinueCorePollingLoop reports it. Alarms go to a replaceable sink that by default drops
 * them.
 */
#include "Linux/src/oss.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>

#include "common/core/core_runtime.h"
#include "sdmapi/dv_os.h"

// The host text buffers start as placeholders set by OSSInitialize and are overwritten only when
// uname succeeds.
char g_hostSystemName[OSS_HOST_TEXT_SIZE];
char g_hostSystemType[OSS_HOST_TEXT_SIZE];
char g_hostSystemVersion[OSS_HOST_TEXT_SIZE];
char g_agentVersion[OSS_AGENT_TEXT_SIZE];
char g_agentType[OSS_AGENT_TEXT_SIZE];
char g_configurationPath[OSS_CONFIG_PATH_SIZE];
// Set by OSSInitialize to this process's own id; OSSPreCorePollingLoop sends SIGTERM to it when no
// port is found.
int32_t g_parentPid = 0;
// Null until OSSInitCriticalSection succeeds and null again after a successful
// OSSDeleteCriticalSection; while it is null, entering or leaving returns -1.
pthread_mutex_t *g_ossCriticalSection = nullptr;
// Nonzero while the core polling loop should keep going; OSSPreCorePollingLoop sets it and
// OSSStopCorePollingLoop clears it.
int32_t g_bContinuePolling = 1;
// Broadcast by OSSPreCorePollingLoop once enumeration has been checked.
pthread_cond_t g_mainWaitCondition = PTHREAD_COND_INITIALIZER;

namespace {

constexpr size_t CWD_BUFFER_SIZE = 256;
constexpr int RELEASE_LINE_SIZE = 127; // lines of at most 126 characters

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The first line of a release file up to its first "(" or line end; false
// for an empty file.
bool first_line_name(FILE *fp, std::string &name)
{
    // Example: the first line "Abc release 1 (x)\n" is cut at "(" to "Abc release 1 ", keeping the
    // trailing space.
    char line[RELEASE_LINE_SIZE];
    if (!std::fgets(line, sizeof line, fp))
        return false;
    name = line;
    size_t end = name.find_first_of("(\r\n");
    if (end != std::string::npos)
        name.resize(end);
    return true;
}

void set_distribution(const std::string &name)
{
    // A name too long for the buffer is cut so that the whole text fits in 255 characters.
    std::snprintf(g_hostSystemType, sizeof g_hostSystemType, "Linux - %s", name.c_str());
}

} // namespace

int GetLinuxDistributionType()
{
    // The first file that opens wins, so os-release is read only when both older release files are
    // missing.
    static const char *const files[] = {"/etc/SuSE-release", "/etc/redhat-release", "/etc/os-release"};
    FILE *fp = nullptr;
    size_t which = 0;
    // The loop increments which once more after the open succeeds, so which ends one past the
    // index opened. Example: the redhat file at index 1 opens and which ends at 2, so only the
    // third file gives 3.
    for (; which < 3 && !fp; ++which)
        fp = dv_os_fopen(files[which], "r");
    if (!fp)
        return -1;
    bool os_release = which == 3;
    std::string name;
    if (!os_release) {
        if (first_line_name(fp, name))
            set_distribution(name);
        std::fclose(fp);
        return 0;
    }
    char line[RELEASE_LINE_SIZE];
    // An empty os-release leaves the host type unchanged and still counts as success.
    if (!std::fgets(line, sizeof line, fp)) {
        std::fclose(fp);
        return 0;
    }
    // A first line with no "=" is read as an old-style single-line release name.
    if (!std::strchr(line, '=')) {
        std::rewind(fp);
        if (first_line_name(fp, name))
            set_distribution(name);
        std::fclose(fp);
        return 0;
    }
    // A do-while is used so that the line already read is tested before any further line is read.
    do {
        if (!std::strstr(line, "PRETTY_NAME"))
            continue;
        // The value is everything after the first "=", including any quote and the line end.
        std::string value(std::strchr(line, '=') ? std::strchr(line, '=') + 1 : "");
        size_t start = 0;
        // Example: PRETTY_NAME="Abc Linux 9 (x)" skips the quote, is cut at "(" to "Abc Linux 9 ",
        // and trailing non-alphanumerics are trimmed, giving "Linux - Abc Linux 9".
        while (start < value.size() && !is_alnum(value[start]))
            ++start;
        // A value with no letter or digit at all sets the host type to plain "Linux".
        if (start == value.size()) {
            std::snprintf(g_hostSystemType, sizeof g_hostSystemType, "Linux");
            break;
        }
        name = value.substr(start);
        size_t end = name.find_first_of("(\r\n");
        if (end != std::string::npos)
            name.resize(end);
        while (!name.empty() && !is_alnum(name.back()))
            name.pop_back();
        set_distribution(name);
        break;
    } while (std::fgets(line, sizeof line, fp));
    std::fclose(fp);
    // The function returns 0 even when no PRETTY_NAME line exists; in that case the host type is
    // unchanged.
    return 0;
}

int OSSInitialize(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    // Defaults are written first so that a failed uname still leaves readable text.
    g_agentType[0] = '\0';
    g_agentVersion[0] = '\0';
    std::snprintf(g_hostSystemName, sizeof g_hostSystemName, "<unknown>");
    std::snprintf(g_hostSystemType, sizeof g_hostSystemType, "Unknown OS");
    std::snprintf(g_hostSystemVersion, sizeof g_hostSystemVersion, "Unknown Version");
    g_configurationPath[0] = '\0';

    struct utsname u {};
    if (dv_os->uname(&u) == 0) {
        std::snprintf(g_hostSystemName, sizeof g_hostSystemName, "%s", u.nodename);
        std::snprintf(g_hostSystemVersion, sizeof g_hostSystemVersion, "%s", u.release);
        // The distribution name is read but, as before, the kernel's names
        // take its place, so callers can search the type for them.
        GetLinuxDistributionType();
        std::snprintf(g_hostSystemType, sizeof g_hostSystemType, "%s %s", u.sysname, u.machine);
        CoreLogMessage(CORE_LOG_DEBUG, "OSSInitialize: g_hostSystemType %s \n\n", g_hostSystemType);
    }

    // The root check runs after the host identity is set, and a non-root run ends the process with
    // status 1.
    if (dv_os->getuid() != 0) {
        std::fputs("Error: You must be root to use this program.\n", stderr);
        std::fflush(stderr);
        std::exit(1);
    }

    // A mutex that cannot be created is fatal, because every critical section depends on it.
    if (OSSInitCriticalSection() != 0) {
        std::fputs("*** UNABLE TO INITIALIZE...TERMINATING...\n\n", stderr);
        std::fflush(stderr);
        std::exit(1);
    }

    char *cwd = static_cast<char *>(CoreZMalloc(CWD_BUFFER_SIZE));
    // getcwd fails when the path needs more than 256 bytes, and that case falls to the relative
    // default.
    if (cwd && dv_os->getcwd(cwd, CWD_BUFFER_SIZE)) {
        // A directory of at most 255 characters plus "/" fits in the 260-byte path.
        std::snprintf(g_configurationPath, sizeof g_configurationPath, "%s/", cwd);
        g_configurationPath[sizeof g_configurationPath - 1] = '\0';
    } else {
        // No room for the working directory (or none at all).
        std::snprintf(g_configurationPath, sizeof g_configurationPath, "./etc/");
    }
    if (cwd)
        CoreFree(cwd);

    g_parentPid = dv_os->getpid();
    return 0;
}

int OSSUninitialize()
{
    // The result of deleting the mutex is ignored, so shutdown reports 0 even when the mutex was
    // locked or never created.
    OSSDeleteCriticalSection();
    std::fflush(stdout);
    return 0;
}

int OSSInitCriticalSection()
{
    // The mutex lives on the heap so that its pointer can show whether it exists.
    auto *m = static_cast<pthread_mutex_t *>(CoreZMalloc(sizeof(pthread_mutex_t)));
    if (!m) {
        CoreLogMessage(CORE_LOG_ERROR, "OSSInitCriticalSection: Unable to allocate memory for mutex");
        return -1;
    }
    // Error checking, so that a second lock by the holder is reported instead
    // of hanging the run; it is still not recursive.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(m, &attr);
    // The attribute object is needed only by pthread_mutex_init and is destroyed whether or not
    // that call succeeded.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        CoreFree(m);
        return -1;
    }
    g_ossCriticalSection = m;
    return 0;
}

int OSSDeleteCriticalSection()
{
    // The function returns -1 when the mutex was never created or was already deleted.
    if (!g_ossCriticalSection)
        return -1;
    // When destruction fails, for example with EBUSY while the mutex is held, the memory and the
    // pointer are both kept, so a later call can try again.
    int rc = pthread_mutex_destroy(g_ossCriticalSection);
    if (rc != 0) {
        if (rc == EBUSY)
            CoreLogMessage(CORE_LOG_ERROR, "OSSDeleteCriticalSection: The mutex is currently locked!");
        return -1;
    }
    CoreFree(g_ossCriticalSection);
    g_ossCriticalSection = nullptr;
    return 0;
}

const char *OSSGetHostName() { return g_hostSystemName; }

int OSSGetHostInformation(HostInformation *hostInformation)
{
    if (!hostInformation)
        return -1;
    // Each field is copied with the size of its own destination, so longer host text is cut to
    // fit.
    std::snprintf(reinterpret_cast<char *>(hostInformation->HostName), sizeof hostInformation->HostName, "%s",
                  g_hostSystemName);
    std::snprintf(reinterpret_cast<char *>(hostInformation->HostVersion), sizeof hostInformation->HostVersion,
                  "%s", g_hostSystemVersion);
    std::snprintf(reinterpret_cast<char *>(hostInformation->HostType), sizeof hostInformation->HostType, "%s",
                  g_hostSystemType);
    // The agent version is capped at 63 characters, and the next line writes the terminator
    // explicitly.
    std::snprintf(reinterpret_cast<char *>(hostInformation->AgentVersion), sizeof hostInformation->AgentVersion,
                  "%.63s", g_agentVersion);
    hostInformation->AgentVersion[sizeof hostInformation->AgentVersion - 1] = '\0';
    return 0;
}

const char *OSSGetConfigPath() { return g_configurationPath; }

int OSSSetConfigPath(const char *newPath)
{
    if (!newPath)
        return -1;
    // At most 256 characters of the new path are kept, which fits the 260-byte buffer.
    std::snprintf(g_configurationPath, sizeof g_configurationPath, "%.256s", newPath);
    return 0;
}

int OSSLogMessage(int messageType, const char *message)
{
    // Only screen messages are printed; every other type is dropped, and the function always
    // returns 0.
    if (messageType == CORE_LOG_SCREEN && message)
        std::printf("%s\n", message);
    return 0;
}

int OSSEnterCriticalSection()
{
    if (!g_ossCriticalSection) {
        CoreLogMessage(CORE_LOG_ERROR, "OSSEnterCriticalSection: The mutex has not been properly initialized!");
        return -1;
    }
    // Because the mutex checks for errors, a second lock by the holding thread returns EDEADLK
    // instead of blocking.
    int rc = pthread_mutex_lock(g_ossCriticalSection);
    if (rc == 0)
        return 0;
    if (rc == EINVAL)
        CoreLogMessage(CORE_LOG_ERROR, "OSSEnterCriticalSection: The mutex has not been properly initialized!");
    else if (rc == EDEADLK)
        CoreLogMessage(CORE_LOG_ERROR, "OSSEnterCriticalSection: The mutex is already locked by the caller!");
    return -1;
}

int OSSLeaveCriticalSection()
{
    if (!g_ossCriticalSection) {
        CoreLogMessage(CORE_LOG_ERROR, "OSSLeaveCriticalSection: The mutex has not been properly initialized!");
        return -1;
    }
    // An unlock by a thread that does not hold the mutex comes back as EPERM.
    int rc = pthread_mutex_unlock(g_ossCriticalSection);
    if (rc == 0)
        return 0;
    if (rc == EPERM)
        CoreLogMessage(CORE_LOG_ERROR, "OSSLeaveCriticalSection: The caller does not own the mutex!");
    else if (rc == EINVAL)
        CoreLogMessage(CORE_LOG_ERROR, "OSSLeaveCriticalSection: The mutex has not been properly initialized!");
    return -1;
}

int OSSSleep(uint32_t sleepLengthInSeconds)
{
    // The value returned by sleep is ignored.
    dv_os->sleep(sleepLengthInSeconds);
    return 0;
}

// Rebooting is not offered on this platform, so the function always reports -1.
int OSSRebootHost() { return -1; }

namespace {
// The default sink ignores the alarm and reports 0.
int no_alarm(uint32_t, int, int, const char *) { return 0; }
oss_alarm_sink s_alarm_sink = no_alarm;
} // namespace

oss_alarm_sink oss_alarm_install(oss_alarm_sink sink)
{
    oss_alarm_sink prev = s_alarm_sink;
    // Null is replaced by the default, so s_alarm_sink is never null when an alarm is raised.
    s_alarm_sink = sink ? sink : no_alarm;
    return prev;
}

int OSSGenerateHostNotificationAlarm(uint32_t deviceNumber, int coreAlarmType, int resultParameter,
                                     const char *stringParameter)
{
    // The arguments are passed through unchanged, and the sink's result is returned.
    return s_alarm_sink(deviceNumber, coreAlarmType, resultParameter, stringParameter);
}

int OSSPreInitializeDevices()
{
    // The four signals are blocked in the calling thread, and threads it creates afterwards
    // inherit the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPIPE);
    int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (rc == 0)
        return 0;
    if (rc == EFAULT)
        CoreLogMessage(CORE_LOG_ERROR, "pthread_sigmask failed (%d) (mask points to invalid address)", rc);
    else if (rc == EINVAL)
        CoreLogMessage(CORE_LOG_ERROR, "pthread_sigmask failed (%d) (invalid arguments)", rc);
    else
        CoreLogMessage(CORE_LOG_ERROR, "pthread_sigmask failed (%d) (unknown error)", rc);
    return -1;
}

int OSSPostInitializeDevices() { return 0; }
int OSSUpdateCoreDevices() { return 0; }

int OSSPreCorePollingLoop()
{
    // The flag is reset here, so a loop that was stopped can start again.
    g_bContinuePolling = 1;
    // With no port found, SIGTERM is sent to the process id recorded by OSSInitialize; this
    // function still goes on to broadcast and return 0.
    if (!CoreDatabaseHasPort()) {
        CoreLogMessage(CORE_LOG_ERROR, "**NO** compatible HBAs found during scan - Terminating...");
        dv_os->kill(g_parentPid, SIGTERM);
    }
    // The broadcast wakes every thread waiting on the condition.
    pthread_cond_broadcast(&g_mainWaitCondition);
    return 0;
}

int OSSContinueCorePollingLoop() { return g_bContinuePolling; }

int OSSStopCorePollingLoop()
{
    g_bContinuePolling = 0;
    return 0;
}

int OSSPostCorePollingLoop() { return 0; }
int OSSInnerCorePollingLoop() { return 0; }
int OSSOuterCorePollingLoop() { return 0; }
