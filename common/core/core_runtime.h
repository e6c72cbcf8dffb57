// Core runtime: start-up and shutdown of the core library, its log, the
// quiet-aware console print, guarded allocation, time stamps and the refresh
// state of the background polling scheme.
#pragma once

#include <cstddef>
#include <cstdint>

// Core log message types.
enum {
    CORE_LOG_SCREEN = 0,
    CORE_LOG_NOTICE = 1,
    CORE_LOG_WARNING = 2,
    CORE_LOG_ERROR = 3,
    CORE_LOG_DEBUG = 100,
};

constexpr size_t CORE_CONFIG_FILE_NAME_SIZE = 260;
constexpr size_t CORE_MESSAGE_SIZE = 512;
constexpr size_t CORE_TIMESTAMP_SIZE = 32;

extern char g_configurationFileName[CORE_CONFIG_FILE_NAME_SIZE];
extern int g_ForceSingleRefresh;
extern int g_coreSkipAen;
extern int g_inUserMode;
extern int g_configChange;

// Start-up and shutdown.
int CoreInitialize();
int CorePreInitialize();
int CoreUninitialize();
const char *CoreGetConfigFileName();

// Logging and console.
void CoreLogMessage(int messageType, const char *format, ...) __attribute__((format(printf, 2, 3)));
int CorePrint(int messageType, const char *format, ...) __attribute__((format(printf, 2, 3)));
char *CoreGetTimestamp(uint8_t FmtType);

// Memory.
void *CoreMalloc(size_t sizeToAllocate);
void *CoreZMalloc(size_t sizeToAllocate);
void CoreFree(void *memBlockToFree);
// Bytes for reads that are compared or dropped at once, kept per thread and
// slot so that an update's reads do not fault in fresh pages for every
// region: at least `size` bytes, their contents undefined, valid until the
// next call with the same slot on this thread; nullptr for 0 bytes or no memory.
enum class CoreReadSlot { check, probe, count };
uint8_t *CoreReadScratch(CoreReadSlot slot, size_t size);

// Refresh state of the core polling scheme.
int CoreDoSingleRefresh();
int CoreRequiresSingleRefresh();
int CoreClearSingleRefresh();
int CoreForceSingleRefresh();
int CoreSetSkipAen(int skip);
int CoreGetSkipAen();
int CoreBeginSingleUserMode();
int CoreEndSingleUserMode();
int CoreInSingleUserMode();

// Host alarm hook.
int CoreGenerateHostNotificationAlarm(uint32_t deviceNumber, int coreAlarmType, int resultParameter,
                                      const char *stringParameter);

// Whether the adapter database holds at least one port.
bool CoreDatabaseHasPort();

// The background refresh driver: builds the database, then polls until
// OSSStopCorePollingLoop. Nothing in the engine starts it.
int CorePollingLoop();

// Failover statistics through the first failover-capable port's parameters.
int CoreFOSetParameters(int coreFoStatisticsFlag);
int CoreFOStartStatistics();
void CoreFOStopStatistics();
