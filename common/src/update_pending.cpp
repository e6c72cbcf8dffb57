// Stand-ins for what the update loop needs of start-up and the ordered adapter
// list until those land. Delete each one when its real definition arrives.
#include <cstdint>

#include "common/core/sdm_device.h"
#include "common/src/flashctl.h"
#include "common/src/updateall.h"

// LATER: the refresh of a port's version texts after its flash was written. Until
// it lands the node query is not made and the API's "Command not supported"
// (0x20000066) is its failure; the record keeps the versions read at start.
uint32_t UpdateHBADeviceNodeProperty(SDMDevice *pDeviceToFind) { return pDeviceToFind ? 0x20000066u : 0u; }
