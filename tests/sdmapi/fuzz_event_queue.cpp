// Fuzz target: the event-queue routines over arbitrary queue contents, as
// another process may have left them in the shared data file. The input is
// the queue of slot 0 (entries, q_head, q_tail), then one byte for the host
// to drain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdmapi/dv_event_int.h"
#include "sdmapi/dv_netlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static dvapi_shared_t *image = static_cast<dvapi_shared_t *>(std::calloc(1, sizeof(dvapi_shared_t)));
    std::memset(image, 0, sizeof *image);
    size_t n = size < sizeof(dvapi_hbaptevq_t) ? size : sizeof(dvapi_hbaptevq_t);
    if (n)
        std::memcpy(&image->hbaptevq[0], data, n);
    uint8_t host = size > n ? data[n] : 5;
    image->libinst_flags[0] = DV_SLOT_AEN | DV_SLOT_TAKEN;
    api_shared_data = image;

    EXT_ASYNC_EVENT e = {};
    e.AsyncEventCode = 0x8011;
    e.Payload.RSCN.host_no = host;
    for (int i = 0; i < 3; i++)
        dvapi_add_portev_to_shared_mem(&e);
    if (image->hbaptevq[0].q_tail > DV_EVQ_ENTRIES)
        std::abort();
    dvapi_priv_database port = {};
    port.host_no = host;
    EXT_ASYNC_EVENT out[DV_NL_AEN_MAX];
    uint32_t cnt = 0;
    dvapi_empty_sh_portevq(0, &port, out, &cnt);
    if (cnt > DV_NL_AEN_MAX || cnt < 1 || image->hbaptevq[0].q_head != 0)
        std::abort();
    dvapi_remove_aen_holes_from_shared_mem(0);
    if (image->hbaptevq[0].q_tail > DV_EVQ_ENTRIES)
        std::abort();
    api_shared_data = nullptr;
    return 0;
}
