// Stand-ins for the adapter database's list until it lands: the database stays
// as start-up left it (empty; tests fill it by hand) and no lookup by WWPN
// finds a port.
#include "common/src/devicebuild_pending.h"

namespace {
SDMDeviceList s_database;
}

// LATER: the adapter database's list head.
SDMDeviceList *GetDeviceList() { return &s_database; }
// LATER: the adapter database's lookup by port WWN; finds nothing until it lands.
SDMDevice *FindSDMAPIAdapterByWWPN(const uint8_t *) { return nullptr; }
