// The replaceable table of the family flash-update drivers.
#include "common/src/drivers/familydrv.h"

#include "common/src/drivers/cnaoptionrom.h"
#include "common/src/drivers/cnaupdate.h"
#include "common/src/drivers/greskonline.h"
#include "common/src/drivers/imageset.h"
#include "common/src/drivers/r7kupdate.h"
#include "common/src/drivers/regionfile.h"
#include "common/src/drivers/tolvaupdate.h"
#include "common/src/drivers/varnoupdate.h"
#include "common/src/shell/biosupdate.h"
#include "common/src/shell/legacyupdate.h"

// Positional: the entries follow the member order of family_drv_calls, so a member added there
// needs its function at the same place here, or every later call goes to the wrong driver.
const family_drv_calls family_drv_defaults = {
    CNAOptionROMRegionUpdate,     CNAR7ORevA0ptionROMRegionUpdate, CNAVarnoOptionROMRegionUpdate,
    TolvaFlashUpdate,             TolvaOnlineFlashUpdate,          GreskOnlineFlashUpdate,
    CheckFlashUpdateCapabilities, GetAdapterFlashActiveRegionInfo, GetExistingCNAFlashImageVersions,
    ZMFGFlashRegionUpdate,        OptionROMRegionUpdate,           DoStdBiosUpdate,
};

// Starts at the defaults, and family_drv_install never stores null, so callers can call through
// the pointer without a null check.
const family_drv_calls *family_drv = &family_drv_defaults;

const family_drv_calls *family_drv_install(const family_drv_calls *calls) {
    const family_drv_calls *prev = family_drv;
    // Null restores the defaults rather than leaving no table in force.
    family_drv = calls ? calls : &family_drv_defaults;
    // Returning the previous table lets a caller put it back once it is done with its own.
    return prev;
}
