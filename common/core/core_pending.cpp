// Stand-ins for core services whose code arrives separately. Each gives its
// call's failure, never success; delete each one when its real call lands.
#include "common/core/core_pending.h"

// The NVRAM write of the image-status services: nothing is written.
int32_t CoreUpdateNVRam(SDMDevice *, uint8_t *, uint32_t, uint32_t) { return -1; }
