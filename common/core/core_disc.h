// Target and LUN discovery below a port record (when the discovery option is
// on), the readiness tests, the NPIV target query and the save of a changed
// target and LUN configuration through the failover calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/core_device.h"
#include "common/core/core_mgmt.h"

// TargetFlags bits.
constexpr uint32_t SDM_TARGET_READY = 0x1;
constexpr uint32_t SDM_TARGET_NVME = 0x800;
// TargetAgentFlags bits.
constexpr uint16_t SDM_AGENT_UNPROBED = 0x1;
constexpr uint16_t SDM_AGENT_CONFIGURED = 0x2;
constexpr uint16_t SDM_AGENT_LUN_DATA = 0x10;
constexpr uint16_t SDM_AGENT_SAVE_LUNS = 0x40;
// TargetAbilityFlags bits.
constexpr uint32_t SDM_TARGET_ABILITY_DISCOVERED = 0xC0000000;
constexpr uint32_t SDM_TARGET_ABILITY_PORT_DB = 0x80000000;
constexpr uint32_t SDM_TARGET_ABILITY_WWULN = 0x40000000;
// Multipath control bits.
constexpr uint8_t SDM_MP_BY_PORT_NAME = 0x10;
constexpr uint8_t SDM_MP_NOT_CONFIGURED = 0x40;
// Unknown LUN numbers.
constexpr uint32_t SDM_LUN_UNKNOWN = 0xFEFEFEFE;
// Sense data asked of every command, fixed format.
constexpr uint32_t SDM_SENSE_SIZE = 80;
// LUN numbers the failover records have a byte for.
constexpr uint32_t SDM_FO_LUNS = 4096;

// What a TEST UNIT READY outcome asks of the readiness loops.
enum class sdm_tur {
    ready,
    passive,    // ready on a passive path (LUN test only)
    wait_retry, // wait 1 second, then again
    retry,      // again at once
    next_lun,   // again at once; when the attempts run out, the next LUN (target test only)
    fail,
};
sdm_tur CoreClassifyTargetTur(uint32_t status, std::span<const uint8_t> sense);
sdm_tur CoreClassifyLunTur(uint32_t status, std::span<const uint8_t> sense);

// The discovery steps, in the order the record's build calls them.
int32_t RetrieveTargetSummaryForDevice(SDMDevice *queryDevice);
int32_t RetrievePortSummaryForDevice(SDMDevice *queryDevice);
int32_t RetrieveTargetPersistForDevice(SDMDevice *queryDevice);
int32_t RetrieveLunDataForTargets(SDMDevice *queryDevice);
int32_t RetrieveTargetDataForTargets(SDMDevice *queryDevice);
int32_t RetrievePathInfoForTargets(SDMDevice *queryDevice);

int32_t RetrieveLunsForTarget(SDMDevice *queryDevice, SDMTarget *queryTarget);
int32_t CheckTargetReady(SDMDevice *queryDevice, SDMTarget *queryTarget);
int32_t CheckLunReady(SDMDevice *queryDevice, SDMTarget *queryTarget, uint16_t lunid, int32_t *lunonpassivepath);
int32_t RetrieveWWULunNumberForLun(SDMDevice *queryDevice, SDMTarget *queryTarget, SDMLun *queryLun);
int32_t RetrieveSerialNumberForTarget(SDMDevice *queryDevice, SDMTarget *queryTarget, SDMLun *queryLun);
void UpdateTargetWithOEMParameters(SDMTarget *queryTarget);
int32_t GetSingleTargetsOSMapping(SDMDevice *pDevice, SDMTarget *pTarget, uint16_t LunId, uint8_t *OSDeviceName);
const char *GetSCSIPeripheralType(uint32_t inquiryByte);
uint32_t isBindByPortName(SDMDevice *pDevice, uint32_t *pBindbyWWPN);
SDMTarget *FindTargetByWWNNAndWWPNOrPortIdInTargetList(SDMDevice *pFromDevice, const uint8_t *searchWWNodeName,
                                                       const uint8_t *searchWWPortName, const uint8_t *searchPortId);

// The INQUIRY page readers: what a page 0x80 or 0x83 answer gives the record.
void CoreTakeSerialPage(SDMTarget *target, std::span<const uint8_t> page);
void CoreTakeIdentifierPage(const SDMTarget *target, SDMLun *lun, std::span<const uint8_t> page);
// The LUN numbers of a REPORT LUNS answer, at most `limit` of them.
size_t CoreReportLunsEntries(std::span<const uint8_t> answer, uint32_t limit, uint16_t *luns, size_t room);

// What the failover answers give the targets: each LUN's byte of the LUN
// list (-1 when an entry names no target), and whether each LUN's current path
// is this adapter's.
int32_t CoreTakeLunData(SDMDevice *device, const FOLUNDATALIST &list);
void CoreTakeCurrentPaths(SDMTarget *target, const FOPATHSINFO &paths);

// The configuration save.
int32_t SaveDeviceConfiguration(SDMDevice *pDeviceToUpdate);
int32_t SaveLinuxDeviceConfiguration(SDMDevice *pDeviceToUpdate);
int32_t UpdateDeviceConfiguration(SDMDevice *pDeviceToUpdate, uint16_t updateMode);
int32_t ApplyDeviceConfiguration();
int32_t CoreTargetDeviceReplacement(SDMDevice *pDeviceToUpdate, const uint8_t *oldTargetWWNN,
                                    const uint8_t *oldTargetWWPN, const uint8_t *oldTargetPID,
                                    const uint8_t *newTargetWWNN, const uint8_t *newTargetWWPN,
                                    const uint8_t *newTargetPID);
uint32_t SDSendScsiReadCapacityLargeCmdFC(int fd, DESTINATIONADDRESS *pDestAddr, void *pResp, uint32_t RespSize,
                                          void *pSense, uint32_t SenseSize);

// A target seen through an NPIV port, and its LUNs.
int32_t QueryNPIVTargetInformation(SDMDevice *pDevice, SDMTarget *pTarget);
int32_t QueryLunsForNPIVTarget(SDMDevice *queryDevice, SDMTarget *queryTarget);
