// The engine's operating-system layer: host identity, root check,
// configuration directory, the process mutex, sleeping, and the hooks around
// adapter enumeration and the core polling loop. Every host call goes through
// the OS-call table (sdmapi/dv_os.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "common/core/core_host.h"

constexpr size_t OSS_HOST_TEXT_SIZE = 256;
constexpr size_t OSS_AGENT_TEXT_SIZE = 128;
constexpr size_t OSS_CONFIG_PATH_SIZE = 260;

extern char g_hostSystemName[OSS_HOST_TEXT_SIZE];
extern char g_hostSystemType[OSS_HOST_TEXT_SIZE];
extern char g_hostSystemVersion[OSS_HOST_TEXT_SIZE];
extern char g_agentVersion[OSS_AGENT_TEXT_SIZE];
extern char g_agentType[OSS_AGENT_TEXT_SIZE];
extern char g_configurationPath[OSS_CONFIG_PATH_SIZE];
extern int32_t g_parentPid;
extern pthread_mutex_t *g_ossCriticalSection;
extern int32_t g_bContinuePolling;
extern pthread_cond_t g_mainWaitCondition;

// Start-up and shutdown.
int OSSInitialize(int argc, char **argv);
int OSSUninitialize();
int OSSInitCriticalSection();
int OSSDeleteCriticalSection();

// Host identity.
const char *OSSGetHostName();
int OSSGetHostInformation(HostInformation *hostInformation);
// Reads the distribution release file into the host type ("Linux - " and a
// name); the start-up replaces it with the kernel's names right after.
int GetLinuxDistributionType();

// Configuration directory.
const char *OSSGetConfigPath();
int OSSSetConfigPath(const char *newPath);

// Diagnostics sink of the core log.
int OSSLogMessage(int messageType, const char *message);

// Process mutex.
int OSSEnterCriticalSection();
int OSSLeaveCriticalSection();

// Waiting and platform actions.
int OSSSleep(uint32_t sleepLengthInSeconds);
int OSSRebootHost();
int OSSGenerateHostNotificationAlarm(uint32_t deviceNumber, int coreAlarmType, int resultParameter,
                                     const char *stringParameter);
// Where the host alarm goes: by default nowhere (0). Tests install a sink to
// see the alarms; null restores the default. Returns the previous sink.
using oss_alarm_sink = int (*)(uint32_t deviceNumber, int coreAlarmType, int resultParameter,
                               const char *stringParameter);
oss_alarm_sink oss_alarm_install(oss_alarm_sink sink);

// Enumeration and polling-loop hooks.
int OSSPreInitializeDevices();
int OSSPostInitializeDevices();
int OSSUpdateCoreDevices();
int OSSPreCorePollingLoop();
int OSSContinueCorePollingLoop();
int OSSStopCorePollingLoop();
int OSSPostCorePollingLoop();
int OSSInnerCorePollingLoop();
int OSSOuterCorePollingLoop();

// Local user check against the shadow and group databases (read as files
// through the OS-call table).
struct spwd;
int OSSValidateSystemUser(const char *systemUserName, const char *systemUserPassword);
int ValidateSystemUserPassword(const struct spwd *pw, const char *password);
int ValidateSystemUserGroupType(const struct spwd *pw, const char *group);
int ValidateSystemUserGroup(const struct spwd *pw);

// File and directory copying (through the OS-call table). CopyFile: 0 when the
// whole file was copied; -1 when either file cannot be opened, the two names
// are one file, or a read, write or the final flush fails. CopyDirectory
// copies the regular files of a folder (not its subfolders) into another,
// creating it when missing: 0 when every one was copied, -1 otherwise.
int CopyFile(const char *from, const char *to);
int CopyDirectory(const char *pSourceDirectory, const char *pDestinationDirectory);
