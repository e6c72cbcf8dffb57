// Defaults of the family-driver table until the family flash-update drivers are
// written (the legacy region update and the standard BIOS update are in). Each writes
// nothing, prints one line and answers a failure that no caller takes for a
// written adapter (never 0, 2, 201 or 0x20000100). Delete this file when the
// drivers land and fill family_drv_defaults with them.
#include "common/src/drivers/familydrv.h"

#include "common/src/drivers/cnaoptionrom.h"
#include "common/src/drivers/cnaupdate.h"
#include "common/src/drivers/greskonline.h"
#include "common/src/drivers/imageset.h"
#include "common/src/drivers/r7kupdate.h"
#include "common/src/drivers/tolvaupdate.h"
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

// LATER: the single-region update from raw component files.
int32_t region_update(SDMDevice *d, const char *, uint32_t) { return not_written("ZMFGFlashRegionUpdate", d); }

}  // namespace

const family_drv_calls family_drv_defaults = {
    CNAOptionROMRegionUpdate, CNAR7ORevA0ptionROMRegionUpdate, CNAVarnoOptionROMRegionUpdate, TolvaFlashUpdate, TolvaOnlineFlashUpdate, GreskOnlineFlashUpdate,
    CheckFlashUpdateCapabilities, GetAdapterFlashActiveRegionInfo, GetExistingCNAFlashImageVersions, region_update, OptionROMRegionUpdate, DoStdBiosUpdate,
};
