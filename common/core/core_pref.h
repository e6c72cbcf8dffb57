// The settings file agent.properties: reading and rewriting key=value lines,
// and the settings the core library keeps from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

constexpr const char *CORE_PREF_FILE_NAME = "agent.properties";
constexpr const char *CORE_KEY_POLLING_INTERVAL = "node.agent.polling.interval";
constexpr const char *CORE_KEY_FABRIC_SCANNING = "node.agent.fabric.scanning.enable";
constexpr const char *CORE_KEY_QUIET_MODE = "node.agent.quiet.mode.enable";
constexpr const char *CORE_KEY_SECURED_FLASH_UPDATE = "node.agent.secured.flash.update.dvremote.enable";
constexpr const char *CORE_KEY_PASSWORD = "node.agent.security.password";
constexpr const char *CORE_KEY_TARGET_BEACON = "node.agent.target.beacon.";
constexpr const char *CORE_KEY_TOLMEX = "node.agent.tolmex.";

constexpr int CORE_DEFAULT_POLLING_INTERVAL = 30;
constexpr size_t CORE_PREF_LINE_SIZE = 512;
constexpr size_t CORE_PREF_KEY_SIZE = 256;
constexpr size_t CORE_PASSWORD_MAX = 127;

extern int32_t g_corePollingInterval;
extern int32_t g_coreFabricScanningEnable;
extern int32_t g_coreQuietModeEnable;
extern int32_t g_SecuredFlashUpdateEnable;

// Settings file access.
FILE *PrefOpenPreferenceFile(const char *preferenceFileName);
FILE *PrefOpenPreferenceFileWriteMode(const char *preferenceFileName);
int PrefClosePreferenceFile(FILE *preferenceFile);
char *PrefGetProperty(FILE *preferenceFile, const char *key);
int PrefSetProperty(FILE *preferenceFile, const char *key, const char *value);
// The settings text PrefSetProperty writes for `old`: each line that names
// `key` becomes "key=value", or that line is added at the end. May throw
// std::bad_alloc.
std::string PrefSetPropertyText(std::string_view old, const char *key, const char *value);

// Loaders (CoreInitialize).
int CoreLoadPollingInterval();
int CoreLoadFabricScanning();
int CoreLoadQuietMode();
int CoreGetFlashUpdateConfig();

// Getters and setters.
int CoreGetPollingInterval();
int CoreGetFabricScanning();
int CoreGetQuietMode();
int CoreSetQuietMode(int quietMode);
int CoreSetPollingInterval(int pollingInterval);

// Configuration password.
int CoreValidateConfigurationPassword(const char *configPassword);
int CoreUpdateConfigurationPassword(const char *newConfigPassword);

// Per-target values.
int CoreBuildTargetBeaconKey(char *targetKey, uint32_t deviceInstance, const uint8_t *targetWWN);
int CoreBuildTolmexKey(char *tolmexKey, const uint8_t *adapterWWN, const uint8_t *targetWWN);
int CoreGetTargetBeaconState(const char *targetKey, int *targetBeaconState);
int CoreSetTargetBeaconState(const char *targetKey, int targetBeaconState);
int CoreGetTolmexValue(const char *tolmexKey, int *tolmexValue);
int CoreSetTolmexValue(const char *tolmexKey, int tolmexValue);

// Merges /etc/agent.properties.orig with /etc/agent.properties into the latter.
int MergePropertiesFiles();
