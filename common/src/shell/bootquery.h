// Whether an adapter port is set up to boot from the SAN: its boot settings
// from the NVRAM image, the configured boot target among its discovered
// targets, and the iSCSI boot mode of the converged adapters. No operation of
// the run calls these.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

struct SDMTarget;

// The boot-parameter record the queries fill; the caller zeroes it.
struct HBAParameters {
    int32_t DataRate, ConnectionOptions, EnableFibreChannelTapeSupport, MaxLunsPerTarget, EnableHardLoopId,
        HardLoopId, FrameSize, EnableLipReset, EnableLipFullLogin, EnableTargetReset, EnableExtendedLogging,
        LoopResetDelay, LoginRetryCount, PortDownRetryCount, ExecutionThrottle, LinkDownError, FastErrorReporting,
        OperationMode, InterruptDelayTimer, LinkDownTimeout, EnableFibreChannelConfirm, HbaBind,
        Enable64BitsAddressing, EnableFastCommandPosting, RIOMode, DisableBIOS, EnableSelectableBoot;
    uint32_t BootNodeName[8];
    uint32_t BootPortName[8];
    int32_t BootLunNumber, BootTargetID, EnableSelectiveLogin, EnableAltBootDevice, EnableBootOrderList,
        EnableSelectiveLUN, ForceWorldLogin, RecvOutOfOrderDataBit, SubSystemVendorID0, SubSystemDeviceID0,
        SubSystemVendorID1, SubSystemDeviceID1;
    uint32_t Alt1BootPortName[8];
    int32_t Alt1BootLunNumber;
    uint32_t Alt2BootPortName[8];
    int32_t Alt2BootLunNumber;
    uint32_t Alt3BootPortName[8];
    int32_t Alt3BootLunNumber, DescendingLoopIDSearch, EnableLRBit;
};

// The flash region of the converged adapters' iSCSI configuration.
constexpr uint32_t ISCSI_CONFIG_REGION = 0x65;
// An iSCSI boot mode for a port the region has no flags word for.
constexpr int32_t ISCSI_MODE_NONE = 0xFF;

// nvramMode 0 the image read at start-up, 1 the current one: 0, or 8 for a null record.
int32_t GetBootDeviceInfo(const SDMDevice *pDevice, HBAParameters *hbaParameters, int32_t nvramMode);
// 8 null record, 7 not enabled by the supported-adapter list, else GetBootDeviceInfo on the current image.
int32_t GetAdapterBootDeviceInfo(const SDMDevice *pDevice, HBAParameters *phbaParams);
// 1 when the port boots from a Fibre Channel SAN device, else 0.
int32_t GetFCBootConfigInfo(SDMDevice *pDevice, int32_t bCheckBiosParam);
// 0 with the mode written; 8 null record; 7 not an iSCSI-capable chip type;
// 115 no memory; 36 a region too short for the port's flags word; else the
// status of the region size or read. The mode is written only on 0.
int32_t GetiSCSIBootConfigInfo(SDMDevice *pDevice, int32_t *iBootMode);
// 1 when the adapter of this port boots from the SAN, else 0.
int32_t IsConfigureToBootFromSAN(SDMDevice *pDevice, int32_t bCheckBiosParam);
// The first target of the port's list with that port WWN, after refreshing the
// targets' properties; null when there is none.
SDMTarget *FindTargetInTargetListByWWPN(SDMDevice *pDevice, const uint8_t *searchTargetWWN);
void PrintStructBootParamsInfo(const SDMDevice *pDevice, const HBAParameters *hbaParameters);
