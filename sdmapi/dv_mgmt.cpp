// Management calls of the device API.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_os.h"

#include <sys/stat.h>

// 1 while udevadm is there; the udev-rule writer picks its match keys by it.
uint8_t is_udevadm = 1;

void dvapi_is_udevadm_supported()
{
    struct stat st;
    if (dv_os->stat("/sbin/udevadm", &st) != 0)
        is_udevadm = 0;
}
