// Stand-ins for the per-adapter routines of "/pbc" until it lands.
// Each fails for the ports it serves, as a read the adapter refuses does.
#include "common/src/shell/display_pending.h"

#include "common/core/core_trc.h"
#include "sdmapi/dv_types.h"

// LATER: the board-configuration version read; until it lands no version is read.
int32_t DisplayPEPBrdCfgVersionFromAdapter(SDMDevice *pDevice) {
    return pDevice && CoreGetTRCType(pDevice) == 25 ? static_cast<int32_t>(SDERR_NOT_SUPPORTED) : 0;
}
