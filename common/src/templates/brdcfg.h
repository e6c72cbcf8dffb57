// Board configuration templates: the PEP board config (region 0xCF) with its
// version display, the converged board config (0x71) that keeps the adapter's
// MAC addresses, and the FC board config with its serdes part (0xBA). Each is
// a template step of the default run: it compiles the board's template over
// the adapter's region and writes the region back; a template that does not
// compile is never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"

constexpr uint32_t PEP_BOARD_CONFIG_REGION = 0xCF;
constexpr uint32_t CNA_BOARD_CONFIG_REGION = 0x71;

// Step and port results.
constexpr int32_t BRD_NOT_ALL_DONE = 211;
constexpr int32_t BRD_ADAPTER_NEWER = 213;
constexpr int32_t BRD_SAME_VERSION = 214;
constexpr int32_t BRD_NO_PORT = 215;
constexpr int32_t BRD_FC_FAILED = 360;
constexpr int32_t BRD_SSID_MISMATCH = 5;
constexpr int32_t BRD_CHECKSUM = 14;
constexpr int32_t BRD_CNA_WRITE_FAILED = 1801;
constexpr int32_t BRD_NO_PEP_SIGNATURE = 22;

// Version verdicts: the template newer, equal, the adapter newer or unreadable.
constexpr int32_t BRD_TEMPLATE_NEWER = 0x8002;
constexpr int32_t BRD_VERSIONS_EQUAL = 0x8001;
constexpr int32_t BRD_ADAPTER_IS_NEWER = 0x8000;

// ---- PEP board config (0xCF).
constexpr uint32_t PEP_HEADER_SIZE = 316;
constexpr uint32_t PEP_VERSION_IMAGE = 0x20000;
constexpr uint32_t PEP_TEXT_BUFFER = 128;

#pragma pack(push, 1)
struct PepBoardCfgVersion {
    uint8_t FileSignature[4];
    uint8_t AdapterSignature[4];
    uint16_t SubsystemVendorID;
    uint16_t SubsystemDeviceID;
    uint8_t ExistingVersionMajor, ExistingVersionMinor, ExistingVersionSubMinor, ExistingVersionTest;
    uint8_t NewVersionMajor, NewVersionMinor, NewVersionSubMinor, NewVersionTest;
};
#pragma pack(pop)
static_assert(sizeof(PepBoardCfgVersion) == 20);

int32_t UpdatePEPBoardConfigFromFileToAllHBAs(const char *pPEPBrdCfgFileName, uint32_t uHBAType);
int32_t UpdateAdapterPEPBoardConfigFromFile(SDMDevice *pDevice, const char *pPEPBrdCfgFileName,
                                            int32_t iEnableAllPorts, uint32_t uHBAType);
int32_t ZMFGUpdatePEPBoardConfigFromFileToHBAPort(SDMDevice *pDevice, const char *pPEPBrdCfgFileName, uint32_t uHBAType);
int32_t UpdatePEPBrdCfgFromDatFile(SDMDevice *pDevice, const char *pFileName);
// The compile over the adapter's image / into a blank image: 0 or a compile status.
int32_t updatePEPBoardConfigBuffer(SDMDevice *pDevice, const char *pTemplateFile, uint8_t *pReadBuffer, uint32_t bufSize,
                                   uint32_t uRegion);
int32_t GetPEPBoardConfigBufferFromFile(SDMDevice *pDevice, const char *pDataFile, uint8_t *pReadBuffer, uint32_t bufSize,
                                        uint32_t uRegion);
int32_t ComparePEPBoardConfigVersion(SDMDevice *pDevice, const char *pPEPBrdCfgFileName);
int32_t ReadPEPBoardConfigBufferFromFile(SDMDevice *pDevice, const char *pPEPBrdCfgFileName, PepBoardCfgVersion *pVersions,
                                         uint32_t uHBAType);
// The version bytes of an image into the New / Existing bytes: 0, or 22 for
// an image without the PEP signature (a short one included); 0 for none.
int32_t GetPEPBrdCfgVersionFromFile(std::span<const uint8_t> image, PepBoardCfgVersion *pVersions);
int32_t GetAdapterPEPBrdCfgVersion(std::span<const uint8_t> image, PepBoardCfgVersion *pVersions);
int32_t getPEPBrdCfgVersionFromAdapter(SDMDevice *pDevice, PepBoardCfgVersion *pVersions);
int32_t RetrievePEPBrdCfgVersionFromAdapter(SDMDevice *pDevice, char *pVersionString, int32_t versionLen);
// "/pbc" for one port: the version line of a TRC type 25 port and the read
// status; nothing and 0 for the others.
int32_t DisplayPEPBrdCfgVersionFromAdapter(SDMDevice *pDevice);

// ---- Converged board config (0x71).
#pragma pack(push, 1)
struct Varno_Brd_Cfg_t {
    uint32_t signature;
    uint8_t version[4];
    uint32_t attributes;
    uint32_t length;
    uint32_t resvd1, resvd2, resvd3;
    uint32_t checksum;
    uint8_t unused_0[992];
    struct {
        uint32_t lo;
        uint32_t hi;
    } MAC_ADDRESS[16]; // MAC_ADDRESS_n_LO, MAC_ADDRESS_n_HI
    uint8_t unused_1[896];
    uint8_t Eport[4][512];
    uint8_t unused_2[2048];
    uint32_t SSID_fun[16];
    uint8_t unused_3[1984];
    uint8_t unused_4[12288];
};
#pragma pack(pop)
static_assert(offsetof(Varno_Brd_Cfg_t, checksum) == 28);
static_assert(offsetof(Varno_Brd_Cfg_t, MAC_ADDRESS) == 1024);
static_assert(offsetof(Varno_Brd_Cfg_t, Eport) == 2048);
static_assert(offsetof(Varno_Brd_Cfg_t, SSID_fun) == 6144);
static_assert(sizeof(Varno_Brd_Cfg_t) == 20480);

constexpr uint32_t CNA_BRD_CFG_SIZE = sizeof(Varno_Brd_Cfg_t);
constexpr uint32_t CNA_CHECKSUM_AT = offsetof(Varno_Brd_Cfg_t, checksum);
constexpr uint32_t CNA_MAC_TABLE_AT = offsetof(Varno_Brd_Cfg_t, MAC_ADDRESS);
constexpr uint32_t CNA_MAC_TABLE_SIZE = sizeof(Varno_Brd_Cfg_t::MAC_ADDRESS);
constexpr uint32_t CNA_SSID_AT = offsetof(Varno_Brd_Cfg_t, SSID_fun);

int32_t UpdateCNABoardConfigFromFileToAllHBAs(const char *pBrdCfgFileName, uint32_t uHBAType);
int32_t UpdateVarnoAdapterBrdCfgFromDatFile(SDMDevice *pDevice, const char *pFileName);
int32_t updateVarnoBoardConfigBuffer(SDMDevice *pDevice, const char *pTemplateFile, uint8_t *pReadBuffer, uint32_t bufSize,
                                     uint32_t uRegion);
// The record views below take at least CNA_BRD_CFG_SIZE bytes; shorter ones are left alone.
void PreserveBrdConfigData_varno(std::span<uint8_t> brd_cfg_ptr, std::span<const uint8_t> brd_cfg_flash);
uint32_t ComputeFeatureConfigAreaChecksum(std::span<uint8_t> buffer, uint32_t iChkSumInitOffset);
int32_t ValidateVarnoBrdConfigChecksum(std::span<uint8_t> buffer, uint32_t iChkSumInitOffset);
void GetENodeMacAddress_varno(uint8_t pENodeMacAddr[6], std::span<const uint8_t> brd_cfg_flash, uint32_t port_num);
void PrintENodeMacAddress(const uint8_t pENodeMacAddr[6]);
void PrintMacAddresses_varno(std::span<const uint8_t> brd_cfg_ptr, uint32_t port_num);

// ---- FC board config (0xBA).
int32_t UpdateFCBoardConfigFromFileToAllHBAs(const char *pFCBrdCfgFileName, uint32_t uHBAType);
int32_t UpdateAdapterFCBoardConfigFromFile(SDMDevice *pDevice, const char *pFCBrdCfgFileName, int32_t iEnableAllPorts,
                                           uint32_t uHBAType);
int32_t CompareFCBoardConfigVersion(SDMDevice *pDevice, const char *pFCBrdCfgFileName);
int32_t ZMFGUpdateFCBoardConfigFromFileToHBAPort(SDMDevice *pDevice, const char *pFCBoardConfigFileName, uint32_t uHBAType);
int32_t UpdateFCBoardCfgFromDatFile(SDMDevice *pDevice, uint32_t uRegion, const char *pFileName);
int32_t updateVarnoFCBoardCfgBuffer(SDMDevice *pDevice, const char *pTemplateFile, uint8_t *pRetBufferFromAdapter,
                                    int32_t bufSize, uint32_t uRegion);
// The all-ports form that takes its file as a path of its own; no operation calls it.
int32_t ZMFGUpdateFCBoardConfigFromFileToAllHBAs(const char *pFCBoardConfigFileName, uint32_t uHBAType);
