// Stand-ins for the netlink sockets until the netlink transport is written:
// neither socket opens, so no port gets the netlink feature bits. The netlink
// issue replaces this file.
#include "sdmapi/dv_core.h"

void *nlm_aen_sendbuf = nullptr;
void *nlm_aen_recvbuf = nullptr;
void *nlm_scsi_aen_recvbuf = nullptr;

int dvapi_nl_open()
{
    return -1;
}

int dvapi_nl_scsi_fc_open()
{
    return -1;
}
