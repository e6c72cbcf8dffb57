// The entry points of the family flash-update drivers and of the two older
// update paths, as the update loop and the control-file code call them. They go
// through one replaceable table, so that the update loop's tests can script
// every answer; the table in force by default holds the drivers themselves.
// The update loop's, display's and control-file tests script them over
// hand-built ports; each driver also runs over simulated boards (the fault
// sweep), so an entry goes once those tests run there. The capability check
// answers values only a scripted device-API table gives (regionio.h).
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"
#include "common/src/image/optionromfile.h"

// CheckFlashUpdateCapabilities answers this when the adapter allows no online update.
constexpr int32_t FLASH_NO_ONLINE_UPDATE = 1203;

struct family_drv_calls {
    // Multiboot updates of one adapter from an image file: 0 written, 201 or
    // 0x20000100 written with a reboot pending, anything else a failure.
    int32_t (*CNAOptionROMRegionUpdate)(SDMDevice *pDevice, const char *file, int32_t disableReset);
    int32_t (*CNAR7ORevA0ptionROMRegionUpdate)(SDMDevice *pDevice, const char *file, int32_t disableReset);
    int32_t (*CNAVarnoOptionROMRegionUpdate)(SDMDevice *pDevice, const char *file, int32_t disableReset);
    int32_t (*TolvaFlashUpdate)(SDMDevice *pDevice, const char *file, int32_t disableReset);
    int32_t (*TolvaOnlineFlashUpdate)(SDMDevice *pDevice, const char *file, int32_t disableReset);
    int32_t (*GreskOnlineFlashUpdate)(SDMDevice *pDevice, const char *file, int32_t disableReset, int32_t flags);
    // The adapter's flash-update capability value; 0 when it is 2, 4 or 8, else 1203.
    int32_t (*CheckFlashUpdateCapabilities)(SDMDevice *pDevice, uint32_t *capability);
    // One image-status region: mask 1 when its image set is active, and its generation.
    int32_t (*GetAdapterFlashActiveRegionInfo)(SDMDevice *pDevice, uint32_t region, uint32_t *mask,
                                               uint32_t *generation);
    // The installed versions (the Existing members); 0, else the caller uses none.
    int32_t (*GetExistingCNAFlashImageVersions)(SDMDevice *pDevice, MultibootVersions *versions);
    // One flash region from a raw component file: 0 or 201, else a failure.
    int32_t (*ZMFGFlashRegionUpdate)(SDMDevice *pDevice, const char *file, uint32_t region);
    // The legacy region update of the whole multiboot image: 0, 201 or a failure.
    int32_t (*OptionROMRegionUpdate)(SDMDevice *pDevice, const char *file);
    // The standard BIOS update of the older adapters: 0, 201 or a failure.
    int32_t (*DoStdBiosUpdate)(SDMDevice *pDevice, const char *file);
};

// The table in force; never null.
extern const family_drv_calls *family_drv;
// Installs a table (null restores the defaults); returns the previous one.
const family_drv_calls *family_drv_install(const family_drv_calls *calls);
// The default table.
extern const family_drv_calls family_drv_defaults;
