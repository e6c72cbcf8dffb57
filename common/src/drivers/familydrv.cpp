// The replaceable table of the family flash-update drivers.
#include "common/src/drivers/familydrv.h"

const family_drv_calls *family_drv = &family_drv_defaults;

const family_drv_calls *family_drv_install(const family_drv_calls *calls) {
    const family_drv_calls *prev = family_drv;
    family_drv = calls ? calls : &family_drv_defaults;
    return prev;
}
