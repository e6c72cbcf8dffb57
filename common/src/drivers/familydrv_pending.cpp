// Defaults of the family-driver table until the family flash-update drivers are
// written (the legacy region update and the standard BIOS update are in). Each writes
// nothing, prints one line and answers a failure that no caller takes for a
// written adapter (never 0, 2, 201 or 0x20000100). Delete this file when the
// drivers land and fill family_drv_defaults with them.
#include "common/src/drivers/familydrv.h"

#include "common/src/drivers/cnaoptionrom.h"
#include "common/src/drivers/cnaupdate.h"
#include "common/src/drivers/r7kupdate.h"
#include "common/src/drivers/varnoupdate.h"
#include "common/src/shell/biosupdate.h"
#include "common/src/shell/legacyupdate.h"
#include "common/src/shell/output.h"

namespace {

// Not supported for this chip type: the status the drivers give an adapter they
// cannot handle.
constexpr int32_t kNotAvailable = 121;

int32_t not_written(const char *name, const SDMDevice *pDevice) {
    if (!pDevice) return 8;
    ZELKLogMessage(ZELK_MSG_ERROR, "%s is not available for HBA instance %d - %s!", name, pDevice->DeviceNumber,
                   pDevice->DeviceNodeProperty.Model);
    return kNotAvailable;
}

// Queries print their line at debug level: the displays call them for every port.
int32_t not_read(const char *name, const SDMDevice *pDevice, int32_t status) {
    if (!pDevice) return 8;
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: not available for HBA instance %d", name, pDevice->DeviceNumber);
    return status;
}

// LATER: the family flash-update drivers.
int32_t tolva_update(SDMDevice *d, const char *, int32_t) { return not_written("TolvaFlashUpdate", d); }
int32_t tolva_online(SDMDevice *d, const char *, int32_t) { return not_written("TolvaOnlineFlashUpdate", d); }
int32_t gresk_online(SDMDevice *d, const char *, int32_t, int32_t) { return not_written("GreskOnlineFlashUpdate", d); }
int32_t region_update(SDMDevice *d, const char *, uint32_t) { return not_written("ZMFGFlashRegionUpdate", d); }

// LATER: the drivers' capability and image-status queries.
int32_t capabilities(SDMDevice *d, uint32_t *capability) {
    if (capability) *capability = 0;
    return not_read("CheckFlashUpdateCapabilities", d, FLASH_NO_ONLINE_UPDATE);
}
int32_t active_region(SDMDevice *d, uint32_t, uint32_t *mask, uint32_t *generation) {
    if (mask) *mask = 0;
    if (generation) *generation = 0;
    return not_read("GetAdapterFlashActiveRegionInfo", d, kNotAvailable);
}

}  // namespace

const family_drv_calls family_drv_defaults = {
    CNAOptionROMRegionUpdate, CNAR7ORevA0ptionROMRegionUpdate, CNAVarnoOptionROMRegionUpdate, tolva_update,  tolva_online,   gresk_online,
    capabilities, active_region,     GetExistingCNAFlashImageVersions, region_update, OptionROMRegionUpdate, DoStdBiosUpdate,
};
