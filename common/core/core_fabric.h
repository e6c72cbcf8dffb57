// The fabric around a port (its switches, the fabric port it is logged in to,
// the kind of a destination) through common-transport requests to the fabric's
// services, link diagnostics through extended link services, the adapter's
// private firmware statistics and PCI location, the target beacon and per-LUN
// QoS with its flash area.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/core/core_mgmt.h"
#include "common/core/sdm_device.h"

// ---------------------------------------------------------------------------
// The pass-through calls the fabric queries and the beacon make, through one
// table so that tests can answer what no driver answer produces.
struct core_ct_calls {
    // SDSendCTPassThru: the request as given, the answer into the response
    // buffer. Kept: the management server's own "Command not supported",
    // 0x2000001C, is no status the device API makes of a driver's answer.
    uint32_t (*send_ct_passthru)(int device, void *req, uint32_t req_size, void *resp, uint32_t resp_size);
    // SDSendScsiInquiryCmdFC. Scripted by the polling loop's beacon test, which
    // times the INQUIRYs over a hand-built database; the simulator's targets
    // answer INQUIRY, so the entry goes once that test runs over them.
    uint32_t (*send_scsi_inquiry)(int device, DESTINATIONADDRESS *target, void *resp, uint32_t resp_size, void *sense,
                                  uint32_t sense_size);
};
// The table in force; never null.
extern const core_ct_calls *core_ct;
// Installs a table (null restores the defaults); returns the previous one.
const core_ct_calls *core_ct_install(const core_ct_calls *calls);
// The defaults: the device API's calls.
extern const core_ct_calls core_ct_defaults;

// ---------------------------------------------------------------------------
// Common-transport requests.
constexpr size_t CT_HEADER_SIZE = 16;
constexpr uint16_t CT_ACCEPT = 0x8002;
constexpr uint16_t CT_REJECT = 0x8001;
constexpr uint8_t CT_GS_MGMT = 0xFA;       // fabric configuration and management service
constexpr uint8_t CT_GS_CONFIG_SERVER = 0x01;
constexpr uint8_t CT_GS_DIRECTORY = 0xFC;  // name server
constexpr uint8_t CT_GS_NAME_SERVER = 0x02;
constexpr uint16_t CT_GET_IE_LIST = 0x0101;
constexpr uint16_t CT_GET_IE_LIST_OLD = 0x0100;
constexpr uint16_t CT_GET_DOMAIN_ID = 0x0112;
constexpr uint16_t CT_GET_FABRIC_PORT_NAME = 0x011C;
constexpr uint16_t CT_GET_PORT_NAME = 0x0112;

// The element-list answer: a big-endian count at byte 16, 12-byte entries
// (name, 3 reserved bytes, type) from byte 20.
constexpr size_t CT_IE_LIST_SIZE = 3088;
constexpr size_t CT_IE_ENTRY_OFFSET = 20;
constexpr size_t CT_IE_ENTRY_SIZE = 12;

// The element names of an element-list answer, in answer order: only
// entries that lie wholly inside the answer count, whatever its count says.
// False for an answer shorter than its header.
bool core_ct_ie_names(std::span<const uint8_t> answer, std::vector<std::array<uint8_t, 8>> &names);

// ---------------------------------------------------------------------------
// Extended link services.
constexpr uint8_t ELS_RDP = 0x18;
constexpr uint8_t ELS_LCB = 0x81;
constexpr uint32_t ELS_ANSWER_MAX = 508;

// The link cable beacon request; Duration as a number (it is sent big-endian).
struct LCB_REQUEST {
    uint8_t SubCommand;
    uint8_t Reserved[2];
    uint8_t Capability;
    uint8_t Status;
    uint8_t Frequency;
    uint16_t Duration;
};

struct PCIPROPERTY {
    uint16_t DeviceID;
    uint16_t ChipRev;
    uint16_t PortNumber;
    uint16_t PciDeviceNumber;
    uint16_t PciBusNumber;
    uint16_t PciFuncNumber;
    uint32_t Reserve[5];
};

// The firmware's private statistics; the core hands out the leading 62
// counters, LinkFailCnt through FpmXmtCrLost.
struct FWPRIVATESTATS {
    uint32_t LinkFailCnt;
    uint32_t Counters[60];
    uint32_t FpmXmtCrLost;
    uint32_t Reserved[66];
};
static_assert(sizeof(FWPRIVATESTATS) == 512);
constexpr size_t FW_PRIVATE_STATS_COPIED = 62 * sizeof(uint32_t);

struct LUN_QOS {
    uint8_t WWPN[8];
    uint8_t Reserved[8];
    uint8_t LunQosData[256];
};
static_assert(sizeof(LUN_QOS) == sizeof(SD_LUN_QOS));

// The LUN QoS flash area.
constexpr uint16_t LUN_QOS_AREA_VERSION = 1;
constexpr uint32_t LUN_QOS_HEADER_SIZE = 16;
constexpr uint32_t LUN_QOS_BLOCK_SIZE = 272;
struct core_qos_area {
    uint32_t start;
    uint32_t size;
};
// Where the area of a TRC type and hardware port lies.
core_qos_area core_lun_qos_area(int32_t trcType, uint32_t hwPort);

// ---------------------------------------------------------------------------
int CoreHandleTargetBeacon();
int CoreGetAdapterPCIProperty(SDMDevice *pDevice, PCIPROPERTY *pPCIData);
int CoreGetSwitchDomainID(SDMDevice *pDevice, const uint8_t *pFabricWWN, uint8_t *pDomainID);
int CoreGetPrincipalFabricWWN(SDMDevice *pDevice, uint8_t *pSwWWN, int iSize);
int CoreGetAdjacentFabricWWN(SDMDevice *pDevice, uint8_t *pSwWWN, int iSize);
int CoreGetAdjacentAdapterPortName(SDMDevice *pDevice, uint8_t *pSwWWN, int iSize);
int CoreGetAttachedSwitchFabricWWN(SDMDevice *pDevice, uint8_t *pSwWWN, int iSize);
int CoreUpdateFabricWWN();
int CoreGetDestinationAddressType(SDMDevice *pDevice, const uint8_t *pWWN);
int CoreGetAdapterFwPrivateStatsData(SDMDevice *pDevice, FWPRIVATESTATS *pFwPrivateStatsRetBuf, int iBufferSize);
// *pRetBufSize is the capacity of a buffer the caller passes; a longer answer
// gives 0x20000072 with its length there and nothing copied. Without a buffer
// one of the answer's length is allocated with CoreZMalloc (the caller frees it).
uint32_t CoreELSendRDP(SDMDevice *pDevice, uint8_t **pRetBuffer, uint32_t *pRetBufSize);
uint32_t CoreELSendLCB(SDMDevice *pDevice, const LCB_REQUEST *pRequest, uint8_t **pRetBuffer, uint32_t *pRetBufSize);
int CoreIsLunQoSEnable(SDMDevice *pDevice);
int CoreGetTargetLunQoSData(SDMDevice *pDevice, LUN_QOS *pLunQoS);
int CoreSetTargetLunQoSConfig(SDMDevice *pDevice, LUN_QOS *pLunQoS);
int CoreSaveTargetLunQoSConfig(SDMDevice *pDevice, uint32_t hwPort);
