// The remote ports and secure ports each port of the database sees, asked once
// at start-up and matched against the port's discovered targets; the LUN
// device-name refresh; bounded text appends and typed target searches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/core_device.h"

int32_t RetrieveRemotePortInfoForTargets(SDMDevice *queryDevice);
int32_t CoreGetRemotePortInfo(SDMDevice *queryDevice, RPORTINFO **pPortInfo);
void CorePrintRemotePortInfo(const RPORTINFO *pRemotePortInfo);

int32_t RetrieveSecureInfoForTargets(SDMDevice *queryDevice);
int32_t CoreGetSecurePortInfo(SDMDevice *queryDevice, SECUREPORTINFO **pPortInfo);
void CorePrintSecurePortInfo(const SECUREPORTINFO *pPort);

// The entries of a list buffer of `size` bytes that may be read: the count the
// API wrote, but never past the buffer.
uint32_t CoreRemotePortEntries(const RPORTINFO *info, size_t size);
uint32_t CoreSecurePortEntries(const SECUREPORTINFO *info, size_t size);
// The size-aware forms of the print operations.
void CorePrintRemotePortInfoSized(const RPORTINFO *pRemotePortInfo, size_t size);
void CorePrintSecurePortInfoSized(const SECUREPORTINFO *pPort, size_t size);
// Copies each matching entry of a list into the device's targets (a later match
// overwrites an earlier one); the entries logged as the start-up scan logs them.
void CoreMatchRemotePorts(SDMDevice *device, const RPORTINFO *info, size_t size);
void CoreMatchSecurePorts(SDMDevice *device, const SECUREPORTINFO *info, size_t size);

int32_t CoreUpdateLunOSDeviceName();

void s_strcat(char *dst, const char *src);
void s_strncat(char *dst, const char *src, size_t size);

SDMTarget *FindFCPTargetByWWNNAndWWPNInTargetList(const SDMDevice *pDevice, const uint8_t *pWWNN,
                                                  const uint8_t *pWWPN);
SDMTarget *FindNVMeTargetByWWNNAndWWPNInTargetList(const SDMDevice *pDevice, const uint8_t *pWWNN,
                                                   const uint8_t *pWWPN);
