// The event flow's inner calls: the event thread, the driver registration and
// fetch, the queues of the shared data file and the port-event callbacks.
#pragma once

#include <cstdint>
#include <sysfs/dlist.h>

#include "sdmapi/dv_core.h"

// Driver event codes and the public codes they become; 0 when none.
uint32_t dvapi_public_event_code(uint32_t driver_code);

// Walks the port list without touching its cursor, so that the event thread
// and a caller's thread can walk it at the same time. `fn` returns false to stop.
template <typename Fn> void dvapi_walk_ports(Fn fn)
{
    Dlist *list = api_priv_database;
    if (!list)
        return;
    for (DL_node *n = list->head->next; n && n != list->head; n = n->next)
        if (!fn(static_cast<dvapi_priv_database *>(n->data)))
            return;
}

// The port of a SCSI host number, or nullptr.
dvapi_priv_database *dvapi_port_of_host(uint32_t host_no);

void *dvapi_event_thread(void *arg);
void dvapi_poll_for_events(dvapi_priv_database *port);
int32_t dvapi_async_event_get(int handle, dvapi_priv_database *port, EXT_ASYNC_EVENT *pevent_buf,
                              uint32_t *buf_size, uint32_t *pext_stat);
void dvapi_add_portev_to_shared_mem(EXT_ASYNC_EVENT *pportev_buf);
void dvapi_remove_aen_holes_from_shared_mem(uint8_t libi);
uint32_t dvapi_empty_sh_portevq(uint8_t lib_inst, dvapi_priv_database *port, EXT_ASYNC_EVENT *pportev_buf,
                                uint32_t *pevent_cnt);
void dvapi_make_event_callbacks(dvapi_priv_database *port);
void dvapi_snia_hbaport_callbacks(dvapi_priv_database *port, EXT_ASYNC_EVENT *portev_buf, uint32_t event_cnt);

// The registration request to the driver.
#pragma pack(push, 1)
struct EXT_REG_AEN {
    uint32_t Enable;
    uint16_t BufLength;
    uint16_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(EXT_REG_AEN) == 8);
static_assert(offsetof(EXT_REG_AEN, BufLength) == 4);
