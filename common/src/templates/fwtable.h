// Firmware-area templates: their validation and write compile, the firmware
// preload table step of the default run and its version record, and the serdes
// table version readers and updates.
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"

constexpr uint32_t FW_PRELOAD_REGION = 0x13;
constexpr uint32_t FW_PRELOAD_REGION_SECONDARY = 0x107;
constexpr uint32_t SERDES_REGION = 0x2B;
constexpr uint32_t FC_BOARD_CONFIG_REGION = 0xBA;
constexpr uint32_t FC_BOARD_CONFIG_REGION_SECONDARY = 0x10B;

// Step and per-port statuses.
constexpr int32_t FWT_NOT_ALL_DONE = 350;
constexpr int32_t FWT_NO_RECORD = 352;
constexpr int32_t FWT_NO_FILE_IMAGE = 353;
constexpr int32_t FWT_MAJOR_REFUSED = 354;
constexpr int32_t FWT_SERDES_FAILED = 360;
constexpr int32_t FWT_SERDES_NO_FILE_IMAGE = 362;
constexpr int32_t FWT_SERDES_NO_RECORD = 363;
constexpr int32_t FWT_NO_PORT_IN_LIST = 215;
constexpr int32_t FWT_NOT_SUPPORTED = 121;
constexpr int32_t FWT_REGION_SHORT = 34;   // a version offset past the region read
constexpr int32_t FWT_REGION_UNKNOWN = 36; // the active image set is not known

// ---- Validation and write compile.
// Compiles the template over the caller's image of uBufSize bytes (nothing
// substituted) and checks IDs, signature, the major-version rule and, for
// region 0x13, the template's checksum: 0 or 1, 2, 8, 11, 12, 13, 14, 15, 35, 115, 354.
int32_t ValidateFirmwareDataFile(SDMDevice *pDevice, uint32_t uRegion, const char *pFwAreaDatFile,
                                 uint8_t *pFwAreaBuffer, uint32_t uBufSize);
// Compiles the template over the adapter's region image, filling wildcard IDs
// and storing the table checksum: 0 or 1, 2, 8, 11, 13, 15, 35, 115, 354.
int32_t updateFwAreaBuffer(SDMDevice *pDevice, const char *pFwAreaTemplateFile, uint8_t *pFwAreaRetBufferFromAdapter,
                           int32_t bufSize, uint32_t uRegion);
// Validates the template over a zero-filled image and leaves the compiled
// bytes in the file-side region buffer: the validation's status, -1 for size 0.
int32_t PopulateFwPreloadTableBufferReadFromFile(SDMDevice *pDevice, uint32_t uRegion, uint32_t uRegionSize,
                                                 const char *pFwAreaDatFile);

// ---- Firmware preload table.
struct FwPreloadVersion {
    uint32_t SignatureId;
    uint8_t ExistingVersionMajor, ExistingVersionMinor, ExistingVersionSubMinor;
    uint8_t NewVersionMajor, NewVersionMinor, NewVersionSubMinor;
    uint16_t SubsystemVendorID, SubsystemDeviceID;
    uint32_t ExistingCheckSum, NewCheckSum;
};

// The default run's step: 0, 350, 215, 1 or 13.
int32_t UpdateFWPreloadTableToAllHBAs(const char *pFwPreloadFileName, uint32_t uHBAType);
// One port: 0, 201, 350 or the failed stage's status, each with its line.
int32_t UpdateAdapterFirmwareTableFromFile(SDMDevice *pDevice, const char *pFileName);
// The write compile over the adapter's image; on TRC type 15 preload tables it
// then keeps bytes 148-163 of asRead and sums the table again: 0 or a compile status.
int32_t fw_area_compile_keeping(SDMDevice *pDevice, const char *pFileName, std::span<uint8_t> image, uint32_t region,
                                std::span<const uint8_t> asRead);
// Copies bytes 148-163 of the existing image into the new one: 0, -1 for a missing image.
int32_t PreserveFirmwarePreloadData(uint8_t *NewFwPreloadData, const uint8_t *ExistingFwPreloadData);
int32_t GetFwPreloadVersionFromAdapter(SDMDevice *pDevice);
int32_t GetFwPreloadVersionFromFile(SDMDevice *pDevice, const char *pFileName);
// Source 0 the adapter's image, 1 a template's; uBufSize bytes of image (34
// when a version byte lies past them).
int32_t RetrieveFwPreloadVersion(SDMDevice *pDevice, const uint8_t *pBuffer, int32_t Source, uint32_t uBufSize);
int32_t RetrieveFwPreloadSignature(SDMDevice *pDevice, const uint8_t *pBuffer, int32_t Source, uint32_t uBufSize);
FwPreloadVersion *GetFwPreloadVersion();
void FreeFwPreloadVersion();
// <0 the template is newer, 0 the same, >0 the adapter's is newer.
int32_t CompareFwPreloadVersion();

// ---- Serdes tables.
struct SerdesVersion {
    uint8_t FileSignature[4];
    uint8_t AdapterSignature[4];
    uint16_t SubsystemVendorID, SubsystemDeviceID;
    uint8_t ExistingVersionMajor, ExistingVersionMinor, ExistingVersionSubMinor;
    uint8_t NewVersionMajor, NewVersionMinor, NewVersionSubMinor;
    uint16_t NumberOfEntries;
};

int32_t GetSerdesVersionFromAdapter(SDMDevice *pDevice);
int32_t GetSerdesVersionFromFile(SDMDevice *pDevice, const char *pFileName);
// Source 0 the adapter's image, any other a template's: 0, 7, 8, 115, or 34
// when a version or count byte lies past the image's uBufSize bytes.
int32_t RetrieveSerdesVersion(SDMDevice *pDevice, const uint8_t *pBuffer, int32_t Source, uint32_t uBufSize);
SerdesVersion *GetSerdesVersion();
void FreeSerdesVersion();
// >0 the template's two-part version is newer, 0 the same, <0 older.
int32_t CompareSerdesTableVersion();
// Compiles an FC board config template with its serdes part over the adapter's
// region 0xBA image: 0 or 1, 2, 8, 11, 13, 15, 35, 115, 354.
int32_t updateVarnoSerdesTableBuffer(SDMDevice *pDevice, const char *pTemplateFile, uint8_t *pRetBufferFromAdapter,
                                     int32_t bufSize, uint32_t uRegion);
int32_t UpdateSerdesTableFromDatFile(SDMDevice *pDevice, uint32_t uRegion, const char *pFileName);
int32_t UpdateAdapterSerdesRegionFromFile(SDMDevice *pDevice, const char *pFileName);
int32_t UpdateSerdesTableToAllHBAsFromFile(const char *pFileName);

// ---- FC board config (region 0xBA) with its serdes part.
constexpr uint32_t kFcBoardConfigSignature = 0x42434647;    // board config part, TRC types 21 and 24
constexpr uint32_t kGreskBoardConfigSignature = 0x28464243; // board config part, TRC type 27
// The two compiles of such a template differ in these rules.
struct fc_board_compile_rules {
    // The board config's own compile: 0xFFFF is a vendor wildcard, the board
    // config part's signature rows are tested too, TRC type 27 has its serdes
    // part at 0x1200, and a template without two checksum rows and a serdes
    // part is refused (15).
    bool board_signatures = false;
};
// The compile over the adapter's region image: 0 or 1, 2, 8, 11, 13, 15, 35, 115, 354.
int32_t fc_board_config_compile(SDMDevice *pDevice, const char *pTemplateFile, std::span<uint8_t> image,
                                const fc_board_compile_rules &how);
// Whether the serdes part of the adapter's region read last by
// GetSerdesVersionFromAdapter carried its signature (regions 0xBA of TRC types
// 21, 24 and 25); a part without it (torn, erased) is older than any template.
bool SerdesAdapterTableSigned();

// ---- Displays and single-region updates no operation reaches (fwtable_aux.cpp).
int32_t DisplayAdapterFwPreloadTablesVersion(SDMDevice *pDevice);
int32_t DisplayAdapterSerdesTablesVersion(SDMDevice *pDevice);
void PrintFwPreloadVersionFromAdapter(SDMDevice *pDevice);
void PrintFwPreloadVersionFromFile(SDMDevice *pDevice);
void PrintSerdesPreloadVersionFromAdapter(SDMDevice *pDevice);
void PrintSerdesPreloadVersionFromFile(SDMDevice *pDevice);
uint32_t GetFwPreloadSignatureFromFile();
// The template kind of a region update (it picks the texts): -1 when the form
// does not take the region.
int32_t FwTemplateKind(uint32_t uRegion, int32_t trc, uint16_t chip, bool singlePort);
int32_t UpdateSpecificFlashRegionFromFile(SDMDevice *pDevice, uint32_t uRegion, const char *pFileName);
int32_t UpdateFirmwareTableFromFileToAllAdapters(uint32_t uRegion, const char *pFileName);
int32_t UpdateAllHBAsWithSpecificFlashRegionFromFile(uint32_t uRegion, const char *pFileName);
int32_t ZMFGUpdateFirmwarePreloadTableFromFileToVarnoHBAPort(SDMDevice *pDevice, const char *pFwPreloadFileName,
                                                             uint32_t uHBAType);
int32_t ZMFGUpdateFirmwarePreloadTableFromFileToFCHBAPort(SDMDevice *pDevice, const char *pFwPreloadFileName,
                                                          uint32_t uHBAType);
int32_t ZMFGUpdateFirmwarePreloadTableFromFileToHBAPort(SDMDevice *pDevice, const char *pFwPreloadFileName,
                                                        uint32_t uHBAType);
int32_t ZMFGUpdateFirmwarePreloadTableFromFileToAllVarnoHBAs(const char *pFileName, uint32_t uHBAType);
int32_t ZMFGUpdateFirmwarePreloadTableFromFileToAllFCHBAs(const char *pFileName, uint32_t uHBAType);
int32_t ZMFGUpdateFirmwarePreloadTableFromFileToAllHBAs(const char *pFileName, uint32_t uHBAType);
int32_t ZMFGUpdateFCSerdesAreaFromFileToHBAPort(SDMDevice *pDevice, const char *pFCSerdesTableFileName, uint32_t uHBAType);
int32_t ZMFGUpdateFCSerdesAreaFromFileToAllHBAs(const char *pFCSerdesTableFileName, uint32_t uHBAType);
int32_t UpdateFCPreloadTableFromFileToAllHBAs(const char *pBrdCfgFileName, uint32_t uHBAType);
