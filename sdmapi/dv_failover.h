// The failover calls of the device API: the driver-wide failover parameters,
// the paths of a device, the per-target LUN and target configuration, the
// failover driver version and the port's failover capability, each one command
// to the driver's failover layer through one pass-through; the tests that pick
// a port's persistent store, and the shell runner of the store code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"

// Port feature bit: the port's driver keeps the new persistent store (set once
// asked, never cleared).
constexpr uint32_t DV_FEAT_NEW_CFG_STORE = 0x8;
// Port feature bit read from the first port: the extended LUN range.
constexpr uint32_t DV_FEAT_EXT_LUNS = DV_FEAT_DRV_FLAG4;

// Failover command numbers (0xC07479nn).
constexpr uint8_t DV_FO_GET_PARAMS = 0xC8;
constexpr uint8_t DV_FO_SET_PARAMS = 0xC9;
constexpr uint8_t DV_FO_GET_PATHS = 0xCA;
constexpr uint8_t DV_FO_SET_CURRENT_PATH = 0xCB;
constexpr uint8_t DV_FO_GET_STATS = 0xCC;
constexpr uint8_t DV_FO_RESET_STATS = 0xCD;
constexpr uint8_t DV_FO_GET_LUN_DATA = 0xCE;
constexpr uint8_t DV_FO_SET_LUN_DATA = 0xCF;
constexpr uint8_t DV_FO_GET_TARGET_DATA = 0xD0;
constexpr uint8_t DV_FO_SET_TARGET_DATA = 0xD1;
constexpr uint8_t DV_FO_GET_DRIVER_VERSION = 0xD2;

// Failover capability codes.
constexpr uint32_t FO_CAPABILITY_NONE = 0x30000002;
constexpr uint32_t FO_CAPABILITY_TARGET = 0x30000003;
constexpr uint32_t FO_CAPABILITY_LUN = 0x30000004;

constexpr uint32_t FO_API_VERSION = 0x03000109;
constexpr uint32_t FO_MAX_TARGETS = 256;
constexpr uint32_t FO_MAX_LUNS = 4096;

// Wire sizes of the failover payloads; `ext` is the first port's extended LUN range.
constexpr uint32_t dvfo_path_luns(bool ext) { return ext ? 4096 : 256; }          // L
constexpr uint32_t dvfo_lun_bytes(bool ext) { return ext ? 4096 : 2048; }         // D
constexpr uint32_t dvfo_paths_reply_size(bool ext) { return dvfo_path_luns(ext) + 7228; }
constexpr uint32_t dvfo_lun_entry_size(bool ext) { return dvfo_lun_bytes(ext) + 32; }
constexpr uint32_t dvfo_lun_list_size(bool ext) { return FO_MAX_TARGETS * dvfo_lun_entry_size(ext) + 32; }
constexpr uint32_t dvfo_target_entry_size(bool ext) { return dvfo_path_luns(ext) / 8 + 36; }
constexpr uint32_t dvfo_target_list_size(bool ext) { return FO_MAX_TARGETS * dvfo_target_entry_size(ext); }
constexpr uint32_t DVFO_PARAMS_SIZE = 64;
constexpr uint32_t DVFO_VERSION_SIZE = 100;
constexpr uint32_t DVFO_INSTANCE_REQ_SIZE = 32;
constexpr uint32_t DVFO_PATH_REQ_SIZE = 40;
constexpr uint32_t DVFO_CURRENT_PATH_REQ_SIZE = 32;
constexpr uint32_t DVFO_PATH_ENTRY_SIZE = 28;

// ---------------------------------------------------------------------------
// Public records, in the natural layout the callers compile them with.

struct FOPARAMS {
    uint32_t InspectionInterval;
    uint8_t MaxPathsPerDevice;
    uint8_t MaxRetriesPerPath;
    uint8_t MaxRetriesPerIo;
    uint8_t Reserved1;
    uint32_t Flags;
    uint8_t DeviceErrorThreshold;
    uint8_t DeviceTimeoutThreshold;
    uint8_t FrameErrorThreshold;
    uint8_t LinkErrorThreshold;
    uint32_t Reserved2[4];
    uint8_t RollingAverageIntervals;
    uint8_t MaxDevicesToMigrate;
    uint8_t BalanceMethod;
    uint8_t Reserved3;
    uint16_t LoadShareMinPercentage;
    uint16_t LoadShareMaxPercentage;
    uint8_t FailoverNotifyType;
    uint8_t FailoverNotifyCdbLength;
    uint16_t Reserved4;
    uint8_t FailoverNotifyCdb[16];
    uint32_t Reserved5;
};
static_assert(sizeof(FOPARAMS) == 64 && offsetof(FOPARAMS, Flags) == 8 &&
              offsetof(FOPARAMS, RollingAverageIntervals) == 32 && offsetof(FOPARAMS, LoadShareMinPercentage) == 36 &&
              offsetof(FOPARAMS, FailoverNotifyType) == 40 && offsetof(FOPARAMS, FailoverNotifyCdb) == 44);

struct FOGETPATHS {
    uint8_t HbaInstance;   // API instance number
    DESTINATIONADDRESS HbaAddr;
    uint32_t Reserved[5];
};
static_assert(offsetof(FOGETPATHS, HbaAddr) == 2 && offsetof(FOGETPATHS, Reserved) == 16);

struct FOPATHENTRY {
    uint8_t Reserved1;
    uint8_t Visible;
    uint8_t Priority;
    uint8_t Reserved2;
    uint8_t HbaInstance;
    uint8_t PortName[8];
    uint16_t Reserved3;
    uint32_t Reserved[3];
};
static_assert(sizeof(FOPATHENTRY) == DVFO_PATH_ENTRY_SIZE && offsetof(FOPATHENTRY, PortName) == 5 &&
              offsetof(FOPATHENTRY, Reserved3) == 14);

struct FOPATHSINFO {
    uint8_t HbaInstance;
    DESTINATIONADDRESS HbaAddr;
    uint32_t Reserved[5];
    uint8_t PathCount;
    uint8_t Reserved3;
    uint8_t VisiblePathIndex;
    uint8_t Reserved4;
    uint8_t CurrentPathIndex[FO_MAX_LUNS]; // per LUN, index into PathEntry; 255 none
    FOPATHENTRY PathEntry[FO_MAX_TARGETS];
    uint32_t Reserved5[4];
};
static_assert(offsetof(FOPATHSINFO, PathCount) == 36 && offsetof(FOPATHSINFO, CurrentPathIndex) == 40);

struct FOHBADATA {
    uint8_t NodeName[8];
    uint8_t PortName[8];
    char Model[32];
    uint32_t Reserved0[20];
};
static_assert(sizeof(FOHBADATA) == 128);

struct FOEXTERNALLUNDATAENTRY {
    uint8_t NodeName[8];
    uint8_t PortName[8];
    uint16_t Reserved2;
    uint8_t Dev_No;
    uint8_t TargetId;
    uint32_t Reserved3;
    uint32_t Reserved4;
    uint32_t Reserved5;
    uint8_t Data[FO_MAX_LUNS]; // per LUN: 0x80 enabled, 0x40 preferred
};
static_assert(sizeof(FOEXTERNALLUNDATAENTRY) == 4128 && offsetof(FOEXTERNALLUNDATAENTRY, Data) == 32);

struct FOLUNDATALIST {
    uint16_t Version;
    uint16_t EntryCount;
    uint32_t Reserved1, Reserved2, Reserved3, Reserved4, Reserved5, Reserved6, Reserved7;
    FOEXTERNALLUNDATAENTRY DataEntry[FO_MAX_TARGETS];
};
static_assert(offsetof(FOLUNDATALIST, DataEntry) == 32);

struct FOPORTSUMMARYENTRY {
    uint16_t LoopId;
    uint8_t PathId;
    uint8_t TargetId;
    uint32_t DeviceFlags;
    uint8_t MultipathControl;
    uint8_t Reserved1;
    uint16_t BaseLunNumber;
    uint8_t PortId[4];
    uint8_t NodeName[8];
    uint8_t PortName[8];
};
static_assert(sizeof(FOPORTSUMMARYENTRY) == 32 && offsetof(FOPORTSUMMARYENTRY, NodeName) == 16);

struct FOPORTSUMMARYLISTBUFFER {
    uint16_t Reserved0;
    uint16_t EntryCount;
    uint32_t Reserved1, Reserved2, Reserved3, Reserved4, Reserved5, Reserved6, Reserved7;
    FOPORTSUMMARYENTRY Entry[FO_MAX_TARGETS];
};
static_assert(offsetof(FOPORTSUMMARYLISTBUFFER, Entry) == 32);

struct FODRIVERVERSION {
    uint8_t Version;
    uint8_t Revision;
    uint8_t Subrevision;
    uint8_t Reserved1;
    uint8_t VersionStr[32];
    uint32_t Reserved2[16];
};
static_assert(sizeof(FODRIVERVERSION) == DVFO_VERSION_SIZE && offsetof(FODRIVERVERSION, VersionStr) == 4);

// ---------------------------------------------------------------------------
// Calls

uint32_t DvFailOverDeviceIoControl(int handle, uint32_t code, uint16_t subcode, void *req, uint32_t req_len,
                                   void *resp, uint32_t resp_len);

uint32_t ISDFoGetSysParams(int handle, FOPARAMS *params, uint16_t reserved);
uint32_t ISDFoSetSysParams(int handle, FOPARAMS *params, uint16_t reserved);
uint32_t ISDFoGetPaths(int handle, FOGETPATHS *query, FOPATHSINFO *paths, uint16_t reserved);
// `sel` begins like a path query; its bytes 14 and 15 go to the request too.
uint32_t ISDFoSetCurrentPath(int handle, FOGETPATHS *sel, uint16_t reserved);
// At most 8 bytes reach `buffer`, which must hold them.
uint32_t ISDFoGetStatistics(int handle, uint32_t instance, uint8_t *buffer);
uint32_t ISDFoResetStatistics(int handle, uint32_t instance);
uint32_t ISDFoGetLunData(int handle, uint32_t instance, FOHBADATA *hba, FOLUNDATALIST *list, uint16_t persistent);
uint32_t ISDFoSetLunData(int handle, uint32_t instance, FOHBADATA *hba, FOLUNDATALIST *list, uint16_t persistent);
uint32_t ISDFoGetTargetData(int handle, uint32_t instance, FOHBADATA *hba, FOPORTSUMMARYLISTBUFFER *list,
                            uint16_t persistent);
uint32_t ISDFoSetTargetData(int handle, uint32_t instance, FOHBADATA *hba, FOPORTSUMMARYLISTBUFFER *list,
                            uint16_t persistent);
uint32_t ISDFoGetFoDriverVersion(int handle, FODRIVERVERSION *ver);
uint32_t ISDFoGetApiVersion(char *text, uint32_t size);
uint32_t ISDFoGetFoCapability(int handle, uint32_t *caps);

uint8_t dvapi_hba_support_new_cfg_store(uint32_t handle, uint16_t instance);
uint8_t dvapi_drvr_support_new_cfg_store(const char *driver_name, uint8_t *present);

// Runs a fixed command text through the shell: the wait status, or -1. Never
// give it text that came from a file or a caller.
int dv_system(const char *command);

// The failover layer's status (the header's Status and DetailStatus) as an API status.
uint32_t dvfo_map_status(uint32_t status, uint32_t detail);

// Reply conversions, on the driver's bytes; `ext` is the extended LUN range.
// Each takes a reply of exactly its wire size and returns false for any other.
bool dvfo_convert_paths_reply(std::span<const uint8_t> reply, bool ext, FOPATHSINFO *paths);
bool dvfo_convert_lun_reply(std::span<const uint8_t> reply, bool ext, FOLUNDATALIST *list);
bool dvfo_convert_target_reply(std::span<const uint8_t> reply, bool ext, FOPORTSUMMARYLISTBUFFER *list);

// The persistent forms of the LUN and target calls (their own stores).
uint32_t FoGetDataFromPersistentStorage(uint32_t instance, FOLUNDATALIST *luns, FOPORTSUMMARYLISTBUFFER *targets,
                                        FOHBADATA *hba);
uint32_t FoSetDataToPersistentStorage(uint32_t instance, FOHBADATA *hba, FOLUNDATALIST *luns,
                                      FOPORTSUMMARYLISTBUFFER *targets);
uint32_t dvapi_get_data_from_old_persist_store(dvapi_priv_database *port, FOLUNDATALIST *luns,
                                               FOPORTSUMMARYLISTBUFFER *targets, FOHBADATA *hba);
uint32_t dvapi_set_data_to_old_persist_store(dvapi_priv_database *port, FOHBADATA *hba, FOLUNDATALIST *luns,
                                             FOPORTSUMMARYLISTBUFFER *targets);
