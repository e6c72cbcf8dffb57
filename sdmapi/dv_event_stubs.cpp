// Minimal event thread and event registration, enough for library load and
// unload: the thread only waits for the terminate flag. The event issue
// replaces this file with the polling thread and the driver registration.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex ev_lock;
std::condition_variable ev_cv;

void *event_thread(void *)
{
    std::unique_lock<std::mutex> lk(ev_lock);
    ev_cv.wait(lk, [] { return __atomic_load_n(&dvapi_ev_terminate, __ATOMIC_SEQ_CST) != 0; });
    return nullptr;
}

} // namespace

uint32_t dvapi_start_event_thread()
{
    pthread_t id;
    int rc = pthread_create(&id, nullptr, event_thread, nullptr);
    if (rc != 0) {
        dvtrace(DV_DBG_ERR | DV_DBG_LOAD, "dvapi_start_event_thread: thread creation failed. error=",
                static_cast<uint64_t>(rc), 10);
        return 1;
    }
    dvapi_ev_thread_id = id;
    return 0;
}

void dvapi_ev_wake()
{
    std::lock_guard<std::mutex> lk(ev_lock);
    ev_cv.notify_all();
}

int32_t dvapi_async_event_reg(int, dvapi_priv_database *port, uint32_t enable, uint32_t *,
                              uint32_t *pext_stat)
{
    if (!port)
        return 1;
    if (pext_stat)
        *pext_stat = DV_EXT_OK;
    if (enable)
        port->features |= DV_FEAT_AEN;
    else
        port->features &= ~DV_FEAT_AEN;
    return 0;
}
