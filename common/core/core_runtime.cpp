/*
 * Holds the core library's process-wide state: the settings file path built at start-up, refresh
 * and single-user flags shared by the polling loop and its callers, and a static time-stamp
 * buffer. CoreInitialize or CorePreInitialize must run first, because every settings reader takes
 * its path from g_configurationFileName. Logging and console output are formatted into fixed
 * 512-byte buffers before they are handed to the OSS layer or stdio. CorePollingLoop builds the
 * device database once, then each pass chooses between a forced rebuild, a periodic event poll or
 * nothing, and takes the OSS critical section around each database change.
 */
#include "common/core/core_runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_device.h"
#include "common/core/core_event.h"
#include "common/core/core_fabric.h"
#include "common/core/core_mgmt.h"
#include "common/core/core_pref.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_os.h"

// Empty until build_config_file_name runs; CoreGetConfigFileName returns this buffer itself.
char g_configurationFileName[CORE_CONFIG_FILE_NAME_SIZE];
// Nonzero while a database rebuild is pending; set by CoreForceSingleRefresh and
// CoreRequiresSingleRefresh and cleared by the polling loop after each refresh or periodic pass.
int g_ForceSingleRefresh = 0;
int g_coreSkipAen = 0;
int g_inUserMode = 0;
// Set by the polling loop when a rebuild came due during single-user mode; CoreEndSingleUserMode
// turns it into a forced refresh.
int g_configChange = 0;

namespace {

// Shared by every CoreGetTimestamp call, so each call overwrites text an earlier caller may still
// hold.
char s_timestamp[CORE_TIMESTAMP_SIZE];

void build_config_file_name()
{
    // The config path and the file name are joined with no separator added; snprintf cuts a result
    // longer than 259 characters.
    std::snprintf(g_configurationFileName, sizeof g_configurationFileName, "%s%s", OSSGetConfigPath(),
                  CORE_PREF_FILE_NAME);
}

} // namespace

// Uses the device list's count field rather than walking the chain.
bool CoreDatabaseHasPort() { return GetDeviceList()->count != 0; }

int CoreInitialize()
{
    // The path is built before the loaders because each of them opens the file by this name.
    build_config_file_name();
    g_ForceSingleRefresh = 0;
    CoreLogMessage(CORE_LOG_DEBUG, "CoreInitialize: g_configurationFileName is '%s' \n", g_configurationFileName);

    // Each loader opens and reads the settings file on its own; a missing file
    // leaves the defaults and is not reported.
    CoreLoadPollingInterval();
    CoreLoadFabricScanning();
    CoreLoadQuietMode();
    CoreGetFlashUpdateConfig();

    // The device scan (CoreInitializeDevices) follows in CmdInit.
    InitDeviceList();
    return 0;
}

// Does the same as CoreInitialize but without the flash update settings, the debug log line or
// InitDeviceList.
int CorePreInitialize()
{
    build_config_file_name();
    g_ForceSingleRefresh = 0;
    CoreLoadPollingInterval();
    CoreLoadFabricScanning();
    CoreLoadQuietMode();
    return 0;
}

int CoreUninitialize()
{
    CoreLogMessage(CORE_LOG_DEBUG, "Deallocating Core resources...");
    RemoveAllDevicesFromDeviceList();
    return 0;
}

const char *CoreGetConfigFileName() { return g_configurationFileName; }

void CoreLogMessage(int messageType, const char *format, ...)
{
    // Zeroed and sized CORE_MESSAGE_SIZE; vsnprintf cuts longer messages to 511 characters plus
    // the terminator.
    char buffer[CORE_MESSAGE_SIZE] = {};
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    OSSLogMessage(messageType, buffer);
}

int CorePrint(int messageType, const char *format, ...)
{
    // Quiet mode drops console output entirely yet still reports success.
    if (CoreGetQuietMode())
        return 0;
    char buffer[CORE_MESSAGE_SIZE] = {};
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    // Only CORE_LOG_ERROR goes to stderr; every other type, warnings included, goes to stdout.
    FILE *out = messageType == CORE_LOG_ERROR ? stderr : stdout;
    std::fputs(buffer, out);
    return 0;
}

char *CoreGetTimestamp(uint8_t FmtType)
{
    const char *format;
    // FmtType 3 runs month, day, four-digit year, hour, minute and second together as 14 digits; 2
    // has no case of its own and, like any other value, gets the combined date and time.
    switch (FmtType) {
    case 0: format = "%m/%d/%Y"; break;
    case 1: format = "%H:%M:%S"; break;
    case 3: format = "%m%d%Y%H%M%S"; break;
    default: format = "%m/%d/%Y %H:%M:%S"; break;
    }
    // Cleared first so that a failed clock read or localtime_r returns an empty string instead of
    // the previous stamp.
    s_timestamp[0] = '\0';
    time_t now = dv_os->time(nullptr);
    struct tm local {};
    if (now == (time_t)-1 || !dv_os->localtime_r(&now, &local))
        return s_timestamp;
    // strftime returns 0 when the text does not fit the 32 bytes, and the buffer's contents are
    // then indeterminate, so it is emptied.
    if (std::strftime(s_timestamp, sizeof s_timestamp, format, &local) == 0)
        s_timestamp[0] = '\0';
    return s_timestamp;
}

void *CoreMalloc(size_t sizeToAllocate)
{
    // A zero-byte request is refused with a warning instead of being passed to malloc, whose
    // result for 0 differs between platforms.
    if (sizeToAllocate == 0) {
        CoreLogMessage(CORE_LOG_WARNING, "CoreMalloc: Attempted to allocate ZERO bytes - returning NULL...");
        return nullptr;
    }
    return std::malloc(sizeToAllocate);
}

void *CoreZMalloc(size_t sizeToAllocate)
{
    // Inherits CoreMalloc's null for zero bytes; only a block actually returned is zeroed.
    void *block = CoreMalloc(sizeToAllocate);
    if (block)
        std::memset(block, 0, sizeToAllocate);
    return block;
}

uint8_t *CoreReadScratch(CoreReadSlot slot, size_t size)
{
    // One buffer per slot and per thread, living until the thread ends; it never shrinks, so the
    // largest request on a slot sets its size.
    thread_local std::vector<uint8_t> kept[static_cast<size_t>(CoreReadSlot::count)];
    if (size == 0 || slot >= CoreReadSlot::count)
        return nullptr;
    std::vector<uint8_t> &buf = kept[static_cast<size_t>(slot)];
    try {
        // Only a larger request resizes, which may move the storage and invalidate a pointer
        // returned earlier for the same slot on this thread.
        if (buf.size() < size)
            buf.resize(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return buf.data();
}

void CoreFree(void *memBlockToFree)
{
    // Freeing null is legal for std::free, but here it is logged as a warning and skipped.
    if (!memBlockToFree) {
        CoreLogMessage(CORE_LOG_WARNING, "CoreFree: Attempted to free NULL pointer...");
        return;
    }
    std::free(memBlockToFree);
}

int CoreDoSingleRefresh()
{
    OSSEnterCriticalSection();
    // The flag is copied inside the critical section and returned after leaving it.
    int request = g_ForceSingleRefresh;
    OSSLeaveCriticalSection();
    return request;
}

int CoreRequiresSingleRefresh()
{
    int result = 0;
    OSSEnterCriticalSection();
    // An empty database is taken as a reason to rebuild: the pending flag is set and 1 returned.
    // With ports present it returns 0 and leaves any pending flag as it was.
    if (!CoreDatabaseHasPort()) {
        g_ForceSingleRefresh = 1;
        CoreLogMessage(CORE_LOG_DEBUG, "No Fibre Channel Adapters found need refresh.");
        result = 1;
    }
    OSSLeaveCriticalSection();
    return result;
}

int CoreClearSingleRefresh()
{
    g_ForceSingleRefresh = 0;
    return 0;
}

int CoreForceSingleRefresh()
{
    // Returns -1 when a refresh is already pending, so a caller can tell its request merged with
    // an earlier one; the flag stays set either way.
    if (g_ForceSingleRefresh)
        return -1;
    g_ForceSingleRefresh = 1;
    return 0;
}

int CoreSetSkipAen(int skip)
{
    g_coreSkipAen = skip;
    return 0;
}

int CoreGetSkipAen() { return g_coreSkipAen; }

int CoreBeginSingleUserMode()
{
    g_inUserMode = 1;
    return 0;
}

int CoreEndSingleUserMode()
{
    g_inUserMode = 0;
    // A rebuild the loop put off during single-user mode becomes a forced refresh here, and the
    // marker is cleared.
    if (g_configChange) {
        CoreLogMessage(CORE_LOG_DEBUG,
                       "CoreEndSingleUserMode: Out of single user mode mode - Notifying clients of change");
        CoreForceSingleRefresh();
        g_configChange = 0;
    }
    return 0;
}

int CoreInSingleUserMode() { return g_inUserMode; }

int CoreGenerateHostNotificationAlarm(uint32_t deviceNumber, int coreAlarmType, int resultParameter,
                                      const char *stringParameter)
{
    return OSSGenerateHostNotificationAlarm(deviceNumber, coreAlarmType, resultParameter, stringParameter);
}

int CoreFOSetParameters(int coreFoStatisticsFlag)
{
    SDMDevice *dev = GetDeviceList()->firstDevice;
    // Only the first device in the list is consulted; an empty list or a device without failover
    // ability queries nothing and returns -1.
    if (!dev || !(dev->DeviceAbilityFlags & (SDM_ABILITY_TARGET_FAILOVER | SDM_ABILITY_LUN_FAILOVER)))
        return -1;
    FOPARAMS params;
    std::memset(&params, 0, sizeof params);
    uint32_t status = core_mgmt->fo_get_sys_params(dev->DeviceHandle, &params, 0);
    if (status != 0) {
        CoreLogMessage(CORE_LOG_NOTICE, "ISDFoGetSysParams: Unable to query system paramters (0x%x) (%s)", status,
                       reinterpret_cast<const char *>(SDGetErrorString(status)));
        return -1;
    }
    // Flag 1 (CoreFOStopStatistics) asks for Flags 0, and any other value (CoreFOStartStatistics
    // passes 0) for Flags 2; the whole Flags word is replaced, not one bit.
    uint32_t wanted = coreFoStatisticsFlag == 1 ? 0 : 2;
    // Already in the wanted state, so no set call is issued.
    if (params.Flags == wanted)
        return 0;
    params.Flags = wanted;
    status = core_mgmt->fo_set_sys_params(dev->DeviceHandle, &params, 0);
    if (status != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "ISDFoSetSysParams: Unable to update system paramters (0x%x) (%s)", status,
                       reinterpret_cast<const char *>(SDGetErrorString(status)));
        return -1;
    }
    return 0;
}

int CoreFOStartStatistics() { return CoreFOSetParameters(0); }

void CoreFOStopStatistics() { CoreFOSetParameters(1); }

int CorePollingLoop()
{
    CoreLogMessage(CORE_LOG_DEBUG, "CorePollingLoop() starting...");
    OSSEnterCriticalSection();
    // The first build of the database runs inside one critical section, between the OSS pre and
    // post hooks, before any polling pass.
    OSSPreInitializeDevices();
    CoreInitializeDevices();
    OSSPostInitializeDevices();
    OSSUpdateCoreDevices();
    OSSLeaveCriticalSection();
    OSSPreCorePollingLoop();

    // Starting last_poll at 0 makes now - last_poll large on the first pass, so the beacon step,
    // and the periodic poll when no refresh is pending, run straight away.
    time_t last_poll = 0;
    bool first = true;
    while (OSSContinueCorePollingLoop()) {
        time_t now = dv_os->time(nullptr);
        int refresh = CoreDoSingleRefresh();
        // On the first pass only an explicit request triggers a refresh; the empty-database check
        // starts from the second pass.
        if (!refresh && !first)
            refresh = CoreRequiresSingleRefresh();
        // Beacon handling runs only when more than 5 seconds have passed since the last refresh or
        // periodic pass, both of which reset last_poll.
        if (now - last_poll > 5) {
            OSSEnterCriticalSection();
            CoreHandleTargetBeacon();
            OSSLeaveCriticalSection();
        }
        if (refresh) {
            OSSEnterCriticalSection();
            OSSInnerCorePollingLoop();
            last_poll = now;
            // In single-user mode the rebuild is put off by setting g_configChange; the pending
            // flag is still cleared below, so only CoreEndSingleUserMode brings the request back.
            if (CoreInSingleUserMode()) {
                g_configChange = 1;
            } else {
                CoreLogMessage(CORE_LOG_NOTICE, "CorePollingLoop: Forcing rebuild of CoreDB - Notifying clients of change");
                CoreReinitializeDevices(1);
            }
            CoreClearSingleRefresh();
            OSSLeaveCriticalSection();
        } else if (now - last_poll > CoreGetPollingInterval()) {
            OSSEnterCriticalSection();
            OSSInnerCorePollingLoop();
            last_poll = now;
            int events = 0;
            if (CoreGetSkipAen())
                CoreLogMessage(CORE_LOG_DEBUG, "CorePollingLoop: Skipping AEN");
            else
                events = CoreHandleAEN();
            int ports = CoreHandlePortStateChange();
            CoreHandleLunPathChange();
            CoreFOStopStatistics();
            OSSOuterCorePollingLoop();
            // A -2 from the AEN or port-state handler asks for a rebuild, except on the first
            // pass, which follows the initial build.
            if (!first && (events == -2 || ports == -2)) {
                CoreLogMessage(CORE_LOG_NOTICE, "CorePollingLoop:  Rebuilding CoreDB - Notifying clients of change");
                CoreReinitializeDevices(1);
            }
            CoreClearSingleRefresh();
            OSSLeaveCriticalSection();
        }
        // Each pass pauses through OSSSleep(1) before OSSContinueCorePollingLoop is checked again.
        OSSSleep(1);
        first = false;
    }
    OSSPostCorePollingLoop();
    CoreLogMessage(CORE_LOG_DEBUG, "CorePollingLoop() ending...");
    return 0;
}
