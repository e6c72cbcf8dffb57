// Stand-ins for the conf-module table and the old options line's switch until
// they are written: each fails as the real call fails when its file cannot be
// used, and writes nothing.
#include "sdmapi/dv_store.h"
#include "sdmapi/dv_types.h"

int dvapi_get_opt_vals(const char *, std::string &text)
{
    text.clear();
    return 1;
}

int dvapi_set_opt_vals(const char *, const std::string &) { return 1; }

uint32_t dvapi_update_old_conf_file(const char *, uint32_t) { return SDERR_CONFIG_FAILED; }
