// Stand-in for the old options line's switch until it is written: it fails as
// the real call fails when no file can be read, and writes nothing.
#include "sdmapi/dv_store.h"
#include "sdmapi/dv_types.h"

uint32_t dvapi_update_old_conf_file(const char *, uint32_t) { return SDERR_CONFIG_FAILED; }
