// The ordered adapter list (the engine's working list of physical ports) and the
// adapter serial number by which ports are grouped into adapters.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

extern SDMDeviceList g_MyDeviceList;

void InitMyDeviceList();
SDMDeviceList *GetMyDeviceList();
// Releases the list's own records (not their target lists) and empties it: 0.
int32_t RemoveAllDevicesFromMyDeviceList();
// The first record with that instance number, or with that port WWN (8 bytes);
// null when none has it.
SDMDevice *FindDeviceInDeviceListByDeviceNumber(uint32_t deviceNumber);
SDMDevice *FindDeviceInDeviceListByDeviceWWPN(const uint8_t *deviceWWPN);

// The adapter serial number (at most 32 bytes with the terminator).
void GetSerialNo(const SDMDevice *pDevice, char *serialNo);
// The serial number under which the port is grouped: its entry's, else
// GetSerialNo's; "N/A" for a null record.
void GetAdapterSerialNo(const SDMDevice *pDeviceIter, char *serialNo);

// 1 when the host type text holds text, else 0.
int32_t isHostSystemType(const char *text);
