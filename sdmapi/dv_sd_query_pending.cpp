// Stand-ins for calls that come with the flash-layout and component-version
// calls. Each answers its call's failure, never success; delete each one when
// its real call lands.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"

struct SDM_OPT_ROM_LAYOUT;

// No region table can be loaded yet.
SD_UINT32 SDGetOptionRomLayout(int, SD_UINT16, SDM_OPT_ROM_LAYOUT *)
{
    return SDERR_UNKNOWN;
}

// The flash versions stay unread.
void dvapi_get_flash_mpi_pep_versions(int, dvapi_priv_database *, uint8_t *, uint8_t *) {}

// No list is built: nothing reached, the extended status untouched.
int32_t dvapi_copy_fcoe_versions(dvapi_phy_info *, ADAPTERREGIONVERSION *, uint32_t *)
{
    return 1;
}
