// Stand-ins for the persistent failover stores' writers and the old store
// until they are written: each answers as a store that holds no
// configuration and writes nothing.
#include "sdmapi/dv_failover.h"

uint32_t FoSetDataToPersistentStorage(uint32_t, FOHBADATA *, FOLUNDATALIST *, FOPORTSUMMARYLISTBUFFER *)
{
    return SDERR_CONFIG_FAILED;
}

uint32_t dvapi_get_data_from_old_persist_store(dvapi_priv_database *, FOLUNDATALIST *, FOPORTSUMMARYLISTBUFFER *,
                                               FOHBADATA *)
{
    return SDERR_CONFIG_FAILED;
}

uint32_t dvapi_set_data_to_old_persist_store(dvapi_priv_database *, FOHBADATA *, FOLUNDATALIST *,
                                             FOPORTSUMMARYLISTBUFFER *)
{
    return SDERR_CONFIG_FAILED;
}
