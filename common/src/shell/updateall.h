// The default run: the update-all loop over the ordered adapter list and the
// per-adapter update that chooses and runs the update method.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

// Per-adapter statuses besides those of the update methods.
enum {
    UPD_NOT_NEEDED = 2,
    UPD_UNSUPPORTED = 3,
    UPD_NO_PORT = 8,
    UPD_UNKNOWN_ADAPTER = 9,
    UPD_NOT_SUPPORTED = 19,
    UPD_DISABLED_OS = 20,
    UPD_LOCKDOWN = 24,
    UPD_REGION_FAILED = 34,
    UPD_VMWARE_INBOX = 120,
    UPD_REBOOT = 201,
    UPD_VIRTUAL_PORT = 286,
};
// The device API's "New settings are flashed but not activated".
constexpr int32_t UPD_API_NOT_ACTIVATED = 0x20000100;

// A 16-bit NVRAM variable of the port's current NVRAM image (the subsystem IDs 127, 128).
uint16_t nvram_id(const SDMDevice *pDevice, uint32_t variable);

// The run's status: 0, 201, 1, 2, 3, 6, 8 or 10.
int32_t updateOptionROMAllHBAs(const char *ROMFileName, int32_t AllPorts, int32_t DisableReset);
int32_t updateOptionROMSingleHBA(SDMDevice *pDeviceToUpdate, const char *ROMFileName, uint16_t *NoHBAUpdated,
                                 int32_t AllPorts, int32_t DisableReset);
// The update method code of a port.
int32_t doTRCCheckForOptionROM(const SDMDevice *pDevice);
// The port of the adapter that carries the flash (reached by no run).
SDMDevice *FindSDMDeviceToUpdateFlash(SDMDevice *pDevice);

// Refreshes a port's version texts after a flash write: 0 or the API status.
uint32_t UpdateHBADeviceNodeProperty(SDMDevice *pDeviceToFind);
