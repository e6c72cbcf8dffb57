// The public calls that open and close adapters, report the API version and
// hand out asynchronous events.
#pragma once

#include "sdmapi/dv_types.h"

// Loads the API on the first call; *Device receives the port's API handle.
SD_UINT32 SDOpenDevice(SD_UINT32 Instance, int *Device);
// Closes one open of the port; the close that leaves no port open unloads the API.
SD_UINT32 SDCloseDevice(int Device);
// Writes the version text (at most VersionSize bytes, always terminated) and
// returns the version as a number, not a status.
SD_UINT32 SDGetVersion(SD_PINT8 pVersion, SD_UINT32 VersionSize);
// Loads the API when needed; the number of ports found.
SD_UINT32 SDGetNumberOfAdapters();

// A public asynchronous event: EventCode 1 LIP, 2 link up, 3 link down, 4 LIP
// reset, 5 RSCN, 6 device update, 7 driver event 0x8060, 8 D-Port diagnosis.
struct ASYNCEVENT {
    SD_UINT32 EventCode;
    SD_UINT32 Reserved[3]; // never written
};
typedef ASYNCEVENT *PASYNCEVENT;
static_assert(sizeof(ASYNCEVENT) == 16);

// Switches event delivery for the port on (registering it with the driver).
SD_UINT32 SDEnableAen(int Device);
// Switches it off; the driver registration goes only when no other process
// uses the API.
SD_UINT32 SDDisableAen(int Device);
// Drains up to 64 of the port's queued events of this process; the newest that
// fit AEventBufSize go to pAEvents, the others are lost.
SD_UINT32 SDGetAen(int Device, PASYNCEVENT pAEvents, SD_UINT32 AEventBufSize, SD_PUINT32 pAEventCount);

// ---------------------------------------------------------------------------
// NVRAM, VPD and NVRAM variables. HbaDevPortNum and Mode are not used.

// Reads the port's NVRAM image: at most 256 bytes on the older chips, 512 on the
// others (a larger request is cut).
SD_UINT32 SDGetNVRam(int Device, SD_UINT32 HbaDevPortNum, SD_UINT32 Mode, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
// Writes an NVRAM image; on the adapters with a flash layout its last 32-bit word
// becomes the checksum, and on the two-set adapters it goes to the set that is not
// active. Activated unless DisableReset.
SD_UINT32 SDUpdateNVRam(int Device, SD_UINT16 DisableReset, SD_UINT32 Mode, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
// Makes a physical port reload its NVRAM and restart its firmware.
SD_UINT32 SDReloadNvramAndInitFw(int Device);
// Reads the VPD. *pBufferSize: the buffer's size on entry, the VPD's on return.
SD_UINT32 SDGetVpd(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT8 pBuffer, SD_PUINT32 pBufferSize);
// Writes the VPD through the driver; the adapters with VPD flash regions refuse it.
SD_UINT32 SDUpdateVpd(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT8 pBuffer, SD_PUINT32 pBufferSize);
// Writes a VPD image to the port's VPD and to its sibling port's.
SD_UINT32 SDjdxxSaveVpd(int Device, SD_PUINT8 pvpd, SD_UINT32 buf_size);
// 0 when the NVRAM can be read, else 0x2000007d; the checksum is not examined.
SD_UINT32 SDVerifyHbaNVRam(int Device, SD_UINT32 HbaDevPortNum);
// 0 when the firmware property can be read, else 0x2000007e.
SD_UINT32 SDVerifyHbaState(int Device, SD_UINT32 HbaDevPortNum);

// NVRAM variables, by number.
enum EnumNVRAMVar : SD_UINT32 {
    NVRAMVarId, NVRAMVarVersion, NVRAMVarRiscVersion, NVRAMVarRiscEnableHardLoopID, NVRAMVarEnableFairness,
    NVRAMVarEnableFullDuplex, NVRAMVarEnableFastPosting, NVRAMVarEnableTargetMode, NVRAMVarDisableInitiatorMode,
    NVRAMVarEnableADISC, NVRAMVarTargetInquiryData, NVRAMVarEnablePDBCNotify, NVRAMVarNonParticipatingLIP,
    NVRAMVarDescendingSearchLoopID, NVRAMVarAcquireLoopIDInLIPA, NVRAMVarStopPortQOnFullStatus,
    NVRAMVarFullLoginAfterLIP, NVRAMVarNodeNameOption, NVRAMVarExtIFWCBEnableBit, NVRAMVarFramePayloadSize,
    NVRAMVarMaxIocbAllocation, NVRAMVarExecutionThrottle, NVRAMVarRetryCount, NVRAMVarRetryDelay,
    NVRAMVarPortName0, NVRAMVarPortName1, NVRAMVarPortName2, NVRAMVarPortName3, NVRAMVarPortName4,
    NVRAMVarPortName5, NVRAMVarPortName6, NVRAMVarPortName7, NVRAMVarAdapterHardLoopID, NVRAMVarInquiryData,
    NVRAMVarLoginTimeout, NVRAMVarNodeName0, NVRAMVarNodeName1, NVRAMVarNodeName2, NVRAMVarNodeName3,
    NVRAMVarNodeName4, NVRAMVarNodeName5, NVRAMVarNodeName6, NVRAMVarNodeName7, NVRAMVarTimerOperationMode,
    NVRAMVarInitConfigMode, NVRAMVarEnableNonPartOnLIHAFailure, NVRAMVarEnableClass2, NVRAMVarEnableAck0,
    NVRAMVarEnableFCTape, NVRAMVarEnableFCConfirm, NVRAMVarEnableCRN, NVRAMVarNoLogoOnLinkDown,
    NVRAMVarResponseAccumulationTimer, NVRAMVarInterruptDelayTimer, NVRAMVarEnableReadXfrRdy,
    NVRAMVarFcpRspPayload, NVRAMVarRecvOutOfOrderDataBit, NVRAMVarDataRate, NVRAMVarDisableBIOS,
    NVRAMVarDisableLUNs, NVRAMVarEnableSelectableBoot, NVRAMVarDisableRISCCodeLoad, NVRAMVarSetCacheLineSize1,
    NVRAMVarPCIParityDisable, NVRAMVarEnableExtendedLogging, NVRAMVarEnable64BitsAddressing, NVRAMVarEnableLIPReset,
    NVRAMVarEnableLIPFullLogin, NVRAMVarEnableTargetReset, NVRAMVarEnableDatabaseStorage,
    NVRAMVarEnableCacheFlushRead, NVRAMVarEnableDatabaseLoad, NVRAMVarBootNodeName0, NVRAMVarBootNodeName1,
    NVRAMVarBootNodeName2, NVRAMVarBootNodeName3, NVRAMVarBootNodeName4, NVRAMVarBootNodeName5,
    NVRAMVarBootNodeName6, NVRAMVarBootNodeName7, NVRAMVarBootLUNNumber, NVRAMVarResetDelay,
    NVRAMVarPortDownRetryCount, NVRAMVarMaximumLUNsPerTarget, NVRAMVarFcodeBootPortName0,
    NVRAMVarFcodeBootPortName1, NVRAMVarFcodeBootPortName2, NVRAMVarFcodeBootPortName3,
    NVRAMVarFcodeBootPortName4, NVRAMVarFcodeBootPortName5, NVRAMVarFcodeBootPortName6,
    NVRAMVarFcodeBootPortName7, NVRAMVarSelectiveLogin, NVRAMVarEnableAltBootDevice, NVRAMVarEnableBootOrderList,
    NVRAMVarEnableSelectiveLUN, NVRAMVarForceWorldLogin, NVRAMVarLinkDownTimeout, NVRAMVarAlt1BootPortName0,
    NVRAMVarAlt1BootPortName1, NVRAMVarAlt1BootPortName2, NVRAMVarAlt1BootPortName3, NVRAMVarAlt1BootPortName4,
    NVRAMVarAlt1BootPortName5, NVRAMVarAlt1BootPortName6, NVRAMVarAlt1BootPortName7, NVRAMVarAlt1BootLUNNumber,
    NVRAMVarAlt2BootPortName0, NVRAMVarAlt2BootPortName1, NVRAMVarAlt2BootPortName2, NVRAMVarAlt2BootPortName3,
    NVRAMVarAlt2BootPortName4, NVRAMVarAlt2BootPortName5, NVRAMVarAlt2BootPortName6, NVRAMVarAlt2BootPortName7,
    NVRAMVarAlt2BootLUNNumber, NVRAMVarAlt3BootPortName0, NVRAMVarAlt3BootPortName1, NVRAMVarAlt3BootPortName2,
    NVRAMVarAlt3BootPortName3, NVRAMVarAlt3BootPortName4, NVRAMVarAlt3BootPortName5, NVRAMVarAlt3BootPortName6,
    NVRAMVarAlt3BootPortName7, NVRAMVarAlt3BootLUNNumber, NVRAMVarSubSystemVendorID0, NVRAMVarSubSystemDeviceID0,
    NVRAMVarSubSystemVendorID1, NVRAMVarSubSystemDeviceID1, NVRAMVarCheckSum, NVRAMVarEnableFabricAssigWWPN,
    NVRAMVarEnableFabricAssgBootLun, NVRAMVarEnableDPort, NVRAMVarExtBBCrd4LR, NVRAMVarEnableDistanceSupport,
    NVRAMVarMinSpeed, NVRAMVarPreferFCP, NVRAMVarDisableScm, NVRAMVarScmrDriverDefault, NVRAMVarScmrDefaultQueue,
    NVRAMVarScmrDriverThrottling, NVRAMVarScmrProfile, NVRAMVarConsoleOutDisable, NVRAMVarUefiBofm,
    NVRAMVarActiveBofmTarget0, NVRAMVarActiveBofmTarget1, NVRAMVarBofmBootTarget, NVRAMVarPortError,
    NVRAMVarNVMeEnableBit, NVRAMVarAlt4BootPortName0, NVRAMVarAlt4BootPortName1, NVRAMVarAlt4BootPortName2,
    NVRAMVarAlt4BootPortName3, NVRAMVarAlt4BootPortName4, NVRAMVarAlt4BootPortName5, NVRAMVarAlt4BootPortName6,
    NVRAMVarAlt4BootPortName7, NVRAMVarAlt4BootLUNNumber, NVRAMVarAlt5BootPortName0, NVRAMVarAlt5BootPortName1,
    NVRAMVarAlt5BootPortName2, NVRAMVarAlt5BootPortName3, NVRAMVarAlt5BootPortName4, NVRAMVarAlt5BootPortName5,
    NVRAMVarAlt5BootPortName6, NVRAMVarAlt5BootPortName7, NVRAMVarAlt5BootLUNNumber, NVRAMVarAlt6BootPortName0,
    NVRAMVarAlt6BootPortName1, NVRAMVarAlt6BootPortName2, NVRAMVarAlt6BootPortName3, NVRAMVarAlt6BootPortName4,
    NVRAMVarAlt6BootPortName5, NVRAMVarAlt6BootPortName6, NVRAMVarAlt6BootPortName7, NVRAMVarAlt6BootLUNNumber,
    NVRAMVarAlt7BootPortName0, NVRAMVarAlt7BootPortName1, NVRAMVarAlt7BootPortName2, NVRAMVarAlt7BootPortName3,
    NVRAMVarAlt7BootPortName4, NVRAMVarAlt7BootPortName5, NVRAMVarAlt7BootPortName6, NVRAMVarAlt7BootPortName7,
    NVRAMVarAlt7BootLUNNumber, NVRAMVarPortDisableState, NVRAMVarEnableFabricPriority, NVRAMVarEnableVirtualLane,
    NVRAMVarEnd
};
static_assert(NVRAMVarCheckSum == 129 && NVRAMVarNVMeEnableBit == 148 && NVRAMVarEnableVirtualLane == 187 &&
              NVRAMVarEnd == 188);

// One variable of an NVRAM image the caller holds, read by the port's family
// (the image must hold 4 bytes from the variable's place). Unknown and absent
// variables read 0; an unknown handle reads as the value 0x20000065.
SD_UINT32 SDGetVariableValue(int Device, const SD_UINT8 *pNVRam, SD_UINT32 parmNumber);
// Sets one variable's bits in the caller's image; the checksum is not updated.
SD_UINT32 SDSetVariableValue(int Device, SD_PUINT8 pNVRam, SD_UINT32 parmNumber, SD_UINT32 dwSetValue);
