// Stand-ins for port discovery over the ioctl driver until that walk is written:
// each runs and finds no port, so a load takes its "no adapter" path.
// They are weak so that a test can stand in for discovery with ports of its own.
// The files with the real walks replace this one.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"

__attribute__((weak)) uint32_t dvapi_find_all_instances_n(const char *driver_name, uint32_t *start_inst)
{
    (void)start_inst;
    dvtrace2(DV_DBG_FLOW, "dvapi_find_all_instances_n: no ioctl discovery for ", driver_name ? driver_name : "");
    return 1;
}

__attribute__((weak)) uint32_t dvapi_find_all_instances_o(const char *driver_name, uint32_t *start_inst)
{
    (void)start_inst;
    dvtrace2(DV_DBG_FLOW, "dvapi_find_all_instances_o: no ioctl discovery for ", driver_name ? driver_name : "");
    return 1;
}
