// Asynchronous events: the event thread that polls the driver every 15 ticks,
// the per-instance event queues of the shared data file, the registration
// with the driver, the port-event callbacks and the three public calls.
#include "sdmapi/dv_event_int.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The thread sleeps this many seconds per loop and polls on every EV_POLL_EVERY-th loop, so about
// every 15 seconds while the loop counter does not wrap.
constexpr unsigned EV_SLEEP_SECONDS = 1;
constexpr unsigned EV_POLL_EVERY = 15;
constexpr uint32_t EV_BUF_SIZE = DV_NL_AEN_MAX * sizeof(EXT_ASYNC_EVENT); // 1024

struct event_code_map {
    uint32_t driver;
    uint32_t pub;
};
// Driver-to-public event codes used by SDGetAen; a driver code missing from the table maps to 0
// and is not written to the caller.
constexpr event_code_map public_codes[] = {
    {0x8010, 1}, {0x8011, 2}, {0x8012, 3}, {0x8013, 4}, {0x8015, 5}, {0x8014, 6}, {0x8060, 7}, {0x8080, 8},
};

// An atomic sequentially consistent load, so a store to the flag from another thread is read
// without a data race.
bool terminating() { return __atomic_load_n(&dvapi_ev_terminate, __ATOMIC_SEQ_CST) != 0; }

// Every queued event keeps its port's host number in the RSCN member of the payload, whatever its
// code; the ioctl fetch stamps it there and the drain matches on it.
uint32_t host_of(const EXT_ASYNC_EVENT &e) { return e.Payload.RSCN.host_no; }

// The queue's end as the shared file says, never past the queue: the file is
// written by every process using the API, so a value above 1024 counts as full.
uint16_t queue_tail(const dvapi_hbaptevq_t &q)
{
    return std::min<uint16_t>(q.q_tail, DV_EVQ_ENTRIES);
}

} // namespace

// Linear search of the table; the first matching driver code wins, and 0 means the code has no
// public form.
uint32_t dvapi_public_event_code(uint32_t driver_code)
{
    for (const auto &m : public_codes)
        if (m.driver == driver_code)
            return m.pub;
    return 0;
}

// Walks the ports and remembers the one whose host_no matches; the callback returns false once a
// port is found. Null when no port matches.
dvapi_priv_database *dvapi_port_of_host(uint32_t host_no)
{
    dvapi_priv_database *found = nullptr;
    dvapi_walk_ports([&](dvapi_priv_database *p) {
        if (p->host_no == host_no)
            found = p;
        return found == nullptr;
    });
    return found;
}

// ---------------------------------------------------------------------------
// The event thread

uint32_t dvapi_start_event_thread()
{
    pthread_t id;
    // The new thread gets no argument. Its id is stored only when creation succeeds; a failure is
    // traced with the error number and reported as 1.
    int rc = dv_os->thread_create(&id, dvapi_event_thread, nullptr);
    if (rc != 0) {
        dvtrace(DV_DBG_ERR | DV_DBG_LOAD, "dvapi_start_event_thread: thread creation failed. error=",
                static_cast<uint64_t>(rc), 10);
        return 1;
    }
    dvapi_ev_thread_id = id;
    return 0;
}

// Loops until the port database is gone or the terminate flag is set. On polling loops it holds
// the update semaphore across the whole port walk, because the queue helpers expect the caller to
// hold it. Ports with an empty physical path are skipped, and ports without events enabled are
// only traced.
void *dvapi_event_thread(void *)
{
    uint8_t iter_count = 0; // wraps from 255 to 0
    for (;;) {
        if (!api_priv_database)
            break;
        // Polls when iter_count is 14, 29, and so on up to 254; after 254 the counter passes 255
        // and wraps to 0, so the next poll, at 14, comes 16 loops later instead of 15.
        if ((iter_count + 1) % EV_POLL_EVERY == 0) {
            dvapi_sem_wait(api_dbupdate_sem_id);
            dvapi_walk_ports([](dvapi_priv_database *port) {
                if (port->phys_path[0] == 0)
                    return false;
                if (port->features & DV_FEAT_AEN) {
                    dvapi_poll_for_events(port);
                    dvapi_make_event_callbacks(port);
                } else {
                    dvtrace(DV_DBG_LOAD, "dvapi_event_thread: events not enabled for handle=", port->apihandle, 10);
                }
                return true;
            });
            dvapi_sem_signal(api_dbupdate_sem_id);
        }
        if (terminating())
            break;
        iter_count++;
        dv_os->sleep_or_stop(EV_SLEEP_SECONDS, &dvapi_ev_terminate);
        // Tested again after the sleep, so a stop set during the sleep ends the loop before
        // another poll.
        if (terminating())
            break;
    }
    return nullptr;
}

// Fetches the port's pending events from the driver into a zeroed stack buffer and copies each one
// into the queue of every library slot that takes events. A failed fetch is traced with the port's
// handle and adds nothing.
void dvapi_poll_for_events(dvapi_priv_database *port)
{
    if (!port || !(port->features & DV_FEAT_AEN))
        return;
    EXT_ASYNC_EVENT buf[DV_NL_AEN_MAX] = {};
    uint32_t size = EV_BUF_SIZE;
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvapi_async_event_get(port->oshandle, port, buf, &size, &ext);
    if (rc != 0 || ext != DV_EXT_OK) {
        if (dv_debug & (DV_DBG_ERR | DV_DBG_FLOW | DV_DBG_LOAD)) {
            dvdbg_print("dvapi_poll_for_events: handle=", port->apihandle, 10, 0);
            dvdbg_print(", event ioctl failed.", 0, 0, 1);
        }
        return;
    }
    // Integer division drops a partial trailing record, and the count never exceeds the buffer's
    // DV_NL_AEN_MAX entries.
    uint32_t n = std::min<uint32_t>(size / sizeof(EXT_ASYNC_EVENT), DV_NL_AEN_MAX);
    for (uint32_t i = 0; i < n; i++)
        dvapi_add_portev_to_shared_mem(&buf[i]);
}

// ---------------------------------------------------------------------------
// The driver: registration and fetch

int32_t dvapi_async_event_reg(int handle, dvapi_priv_database *port, uint32_t enable, uint32_t *pbuf_len_needed,
                              uint32_t *pext_stat)
{
    // For a sysfs port with either netlink feature, only the extended status is set to success;
    // otherwise the registration goes to the driver by ioctl. In both forms the port's AEN bit
    // then follows enable, whatever the driver answered.
    if (!port)
        return 1;
    int32_t rc = 0;
    if ((port->features & DV_FEAT_SYSFS) && (port->features & (DV_FEAT_NL_VENDOR | DV_FEAT_NL_SCSI))) {
        // The netlink sockets carry the events: nothing to tell the driver.
        if (pext_stat)
            *pext_stat = DV_EXT_OK;
    } else {
        EXT_REG_AEN reg = {};
        reg.Enable = enable;
        dvapi_ioctl_cmd cmd = {};
        cmd.name = "dvapi_async_event_reg";
        cmd.number = DV_CC_REG_AEN;
        cmd.req = &reg;
        cmd.req_len = sizeof reg;
        rc = dvapi_ioctl_frame(handle, port, cmd, pext_stat);
        // errno from the ioctl is kept across the length copy, so SDEnableAen can report it.
        int e = errno;
        if (pbuf_len_needed)
            *pbuf_len_needed = reg.BufLength;
        errno = e;
    }
    if (enable)
        port->features |= DV_FEAT_AEN;
    else
        port->features &= ~DV_FEAT_AEN;
    return rc;
}

// Returns 1 when an argument is missing. Sysfs ports try the vendor log first, unless an earlier
// answer of 2 marked the port as having none, and then the SCSI FC family. The first 0 wins;
// otherwise the last result is returned, and 1 when no family is tried.
int32_t dvapi_async_event_get(int handle, dvapi_priv_database *port, EXT_ASYNC_EVENT *pevent_buf, uint32_t *buf_size,
                              uint32_t *pext_stat)
{
    if (!port || !pevent_buf || !buf_size)
        return 1;
    if (pext_stat)
        *pext_stat = DV_EXT_OK;
    if (port->features & DV_FEAT_SYSFS) {
        int result = 1;
        if ((port->features & DV_FEAT_NL_VENDOR) && !(port->features & DV_FEAT_NO_AEN_LOG)) {
            result = dvapi_nl_get_aen(port->host_no, pevent_buf, buf_size);
            if (result == 0)
                return 0;
        }
        if ((port->features & DV_FEAT_NL_SCSI) && result != 0) {
            if (result == 2) // the driver has no event log for us: never ask again
                port->features |= DV_FEAT_NO_AEN_LOG;
            result = dvapi_nl_scsi_fc_get_aen(port->host_no, pevent_buf, buf_size);
            if (result == 0)
                return 0;
        }
        return result;
    }
    // In the ioctl form, a 512-byte buffer with a driver claim of 4096, for example, gives a
    // length of 512.
    uint32_t capacity = *buf_size;
    uint32_t resp_len = 0;
    dvapi_ioctl_cmd cmd = {};
    cmd.name = "dvapi_async_event_get";
    cmd.number = DV_CC_GET_AEN;
    cmd.resp = pevent_buf;
    cmd.resp_len = capacity;
    cmd.presp_len = &resp_len;
    int32_t rc = dvapi_ioctl_frame(handle, port, cmd, pext_stat);
    // Never more than the buffer holds, whatever length the driver claims.
    uint32_t len = std::min({resp_len, capacity, EV_BUF_SIZE});
    *buf_size = len;
    // Each returned event is stamped with this port's host number so that the queue drain can
    // match it to the port.
    for (uint32_t i = 0; i < len / sizeof(EXT_ASYNC_EVENT); i++)
        pevent_buf[i].Payload.RSCN.host_no = port->host_no;
    return rc;
}

// ---------------------------------------------------------------------------
// The queues (the caller holds the update semaphore)

void dvapi_add_portev_to_shared_mem(EXT_ASYNC_EVENT *pportev_buf)
{
    // Appends one event to the queue of each library slot flagged for events. A full queue is
    // compacted first. If it has no hole, the event goes to entry 0 and the tail becomes 1, so
    // later events overwrite entries from the start, in order.
    if (!api_shared_data || !pportev_buf)
        return;
    for (uint8_t slot = 0; slot < DV_LIB_SLOTS; slot++) {
        if (!(api_shared_data->libinst_flags[slot] & DV_SLOT_AEN))
            continue;
        dvapi_hbaptevq_t &q = api_shared_data->hbaptevq[slot];
        if (queue_tail(q) == DV_EVQ_ENTRIES)
            dvapi_remove_aen_holes_from_shared_mem(slot);
        uint16_t tail = queue_tail(q);
        if (tail == DV_EVQ_ENTRIES)
            tail = 0; // no hole: wrap and overwrite the oldest
        q.eventbuf[tail] = *pportev_buf;
        q.q_tail = static_cast<uint16_t>(tail + 1);
    }
}

// Moves every non-empty entry after the first empty one down over the holes, keeping their order.
// It clears the places they left and sets the tail to the number kept. For example, codes A, 0, B,
// 0, C give A, B, C with a tail of 3. A queue with no empty entry is left as is, tail included.
void dvapi_remove_aen_holes_from_shared_mem(uint8_t libi)
{
    if (!api_shared_data || libi >= DV_LIB_SLOTS)
        return;
    dvapi_hbaptevq_t &q = api_shared_data->hbaptevq[libi];
    int first = 0;
    while (first < DV_EVQ_ENTRIES && q.eventbuf[first].AsyncEventCode != 0)
        first++;
    if (first == DV_EVQ_ENTRIES)
        return;
    int kept = first;
    for (int i = first + 1; i < DV_EVQ_ENTRIES; i++) {
        if (q.eventbuf[i].AsyncEventCode == 0)
            continue;
        q.eventbuf[kept++] = q.eventbuf[i];
        std::memset(&q.eventbuf[i], 0, sizeof q.eventbuf[i]);
    }
    q.q_tail = static_cast<uint16_t>(kept);
}

// Moves up to DV_NL_AEN_MAX events of this port's host out of one slot's queue into the caller's
// buffer, leaving other hosts' events in place, and turns each taken entry into a hole. Always
// returns 0; bad arguments give a count of 0.
uint32_t dvapi_empty_sh_portevq(uint8_t lib_inst, dvapi_priv_database *port, EXT_ASYNC_EVENT *pportev_buf,
                                uint32_t *pevent_cnt)
{
    uint32_t taken = 0;
    if (api_shared_data && lib_inst < DV_LIB_SLOTS && port && pportev_buf) {
        dvapi_hbaptevq_t &q = api_shared_data->hbaptevq[lib_inst];
        // Oldest first. Entries at and above q_tail are in use only after the
        // queue wrapped, and then they are older than those below it; before
        // a wrap they are all empty, so this is the plain scan from 0.
        uint16_t start = queue_tail(q) % DV_EVQ_ENTRIES;
        // For example, with a tail of 5 the scan reads entries 5 to 1023 and then 0 to 4; a tail
        // of 1024 starts at 0.
        for (int k = 0; k < DV_EVQ_ENTRIES && taken < static_cast<uint32_t>(DV_NL_AEN_MAX); k++) {
            EXT_ASYNC_EVENT &e = q.eventbuf[(start + k) % DV_EVQ_ENTRIES];
            if (e.AsyncEventCode == 0 || host_of(e) != port->host_no)
                continue;
            pportev_buf[taken++] = e;
            e.AsyncEventCode = 0; // a hole until the next compaction
            e.Payload.RSCN.host_no = 0;
        }
        q.q_head = 0;
    }
    if (pevent_cnt)
        *pevent_cnt = taken;
    return 0;
}

// ---------------------------------------------------------------------------
// Port-event callbacks (no caller of this system registers one)

void dvapi_make_event_callbacks(dvapi_priv_database *port)
{
    // Only ports with bit 0 of port_flags set get callbacks. The drain takes the events out of
    // this process's queue, so once delivered here they are no longer there for SDGetAen.
    if (!port || !(port->port_flags & 1u))
        return;
    EXT_ASYNC_EVENT buf[DV_NL_AEN_MAX] = {};
    uint32_t n = 0;
    dvapi_empty_sh_portevq(api_library_instance, port, buf, &n);
    dvapi_snia_hbaport_callbacks(port, buf, n);
}

// Calls the port's registered port-event callback once per event, at most DV_NL_AEN_MAX times.
// Each call gets the port's WWPN, a type chosen from the event code (0x200 for any code not
// listed) and a fabric id that is 0 except for code 0x8015.
void dvapi_snia_hbaport_callbacks(dvapi_priv_database *port, EXT_ASYNC_EVENT *portev_buf, uint32_t event_cnt)
{
    if (!port || !portev_buf || !port->api_event_cbs)
        return;
    const dvapi_hbapt_reg_cb_t &cb = port->api_event_cbs->hbapt_event_cb;
    if (!cb.cb_hba_port_event)
        return;
    HBA_WWN wwn;
    std::memcpy(wwn.wwn, port->wwpn, sizeof wwn.wwn);
    for (uint32_t i = 0; i < event_cnt && i < static_cast<uint32_t>(DV_NL_AEN_MAX); i++) {
        const EXT_ASYNC_EVENT &e = portev_buf[i];
        uint32_t type = 0x200;
        uint32_t fabric_id = 0;
        switch (e.AsyncEventCode) {
        case 0x8011: type = 0x202; break;
        case 0x8012: type = 0x201; break;
        case 0xA000: type = 0x203; break;
        case 0x8015: {
            type = 0x204;
            // The address format byte and the three RSCN bytes are laid into fabric_id in memory
            // order, so its numeric value depends on the host's byte order.
            const uint8_t id[4] = {e.Payload.RSCN.AddrFormat, e.Payload.RSCN.RSCNInfo[0], e.Payload.RSCN.RSCNInfo[1],
                                   e.Payload.RSCN.RSCNInfo[2]};
            std::memcpy(&fabric_id, id, sizeof fabric_id);
            break;
        }
        default: break;
        }
        cb.cb_hba_port_event(cb.hba_port_userdata, wwn, type, fabric_id);
    }
}

// ---------------------------------------------------------------------------
// Public calls

SD_UINT32 SDEnableAen(int Device)
{
    dvtrace(DV_DBG_API, "SDEnableAen: entered. handle=", static_cast<uint32_t>(Device), 10);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port)
        return SDERR_INVALID_HANDLE;
    uint32_t ext = DV_EXT_OK;
    // Cleared first so that a negative result can be reported as the errno it left.
    errno = 0;
    int32_t rc = dvapi_async_event_reg(port->oshandle, port, 1, nullptr, &ext);
    int e = errno;
    // The extended status takes precedence. A negative result comes next, reported as errno, or as
    // SDERR_UNKNOWN when errno is 0; any other non-zero result gives SDERR_UNKNOWN.
    SD_UINT32 status = SDERR_SUCCESS;
    if (ext != DV_EXT_OK)
        status = dv_failure_status(ext, 0);
    else if (rc < 0)
        status = e ? static_cast<SD_UINT32>(e) : SDERR_UNKNOWN;
    else if (rc != 0)
        status = SDERR_UNKNOWN;
    dvtrace(DV_DBG_API, "SDEnableAen: exiting. status=", status, 16);
    return status;
}

SD_UINT32 SDDisableAen(int Device)
{
    dvtrace(DV_DBG_API, "SDDisableAen: entered. handle=", static_cast<uint32_t>(Device), 10);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port)
        return SDERR_INVALID_HANDLE;
    // With two or more library instances counted, only this process's AEN bit is cleared and the
    // driver is not told; this early return skips the exit trace.
    if (dvapi_get_total_libinst_count() >= 2) {
        // The driver keeps the registration for the other processes.
        port->features &= ~DV_FEAT_AEN;
        return SDERR_SUCCESS;
    }
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvapi_async_event_reg(port->oshandle, port, 0, nullptr, &ext);
    SD_UINT32 status = SDERR_SUCCESS;
    if (ext != DV_EXT_OK)
        status = dv_failure_status(ext, 0);
    else if (rc != 0)
        status = SDERR_UNKNOWN;
    dvtrace(DV_DBG_API, "SDDisableAen: exiting. status=", status, 16);
    return status;
}

SD_UINT32 SDGetAen(int Device, PASYNCEVENT pAEvents, SD_UINT32 AEventBufSize, SD_PUINT32 pAEventCount)
{
    dvtrace(DV_DBG_API, "SDGetAen: entered. handle=", static_cast<uint32_t>(Device), 10);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!(port->features & DV_FEAT_AEN)) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDGetAen: AENs not enabled for handle=", static_cast<uint32_t>(Device), 10);
        return SDERR_INVALID_REQUEST;
    }
    // pAEvents may be null only when the buffer is too small for one event, which yields a count
    // of 0.
    if (!pAEventCount || (!pAEvents && AEventBufSize >= sizeof(ASYNCEVENT)))
        return SDERR_INVALID_PARAMETER;
    // The drain runs under the update semaphore, as the queue helpers require; the work buffer
    // holds the most that one drain can return.
    dvapi_sem_wait(api_dbupdate_sem_id);
    auto *work = static_cast<EXT_ASYNC_EVENT *>(std::calloc(DV_NL_AEN_MAX, sizeof(EXT_ASYNC_EVENT)));
    if (!work) {
        dvapi_sem_signal(api_dbupdate_sem_id);
        return SDERR_OUT_OF_MEMORY;
    }
    uint32_t cnt = 0;
    dvapi_empty_sh_portevq(api_library_instance, port, work, &cnt);
    dvapi_sem_signal(api_dbupdate_sem_id);

    // The newest `count` of the drained events; records without a public code
    // keep their place but are not written.
    uint32_t count = std::min<uint32_t>(cnt, AEventBufSize / sizeof(ASYNCEVENT));
    *pAEventCount = count;
    // Every drained event has already left the queue, including those that do not fit. For
    // example, with 5 drained and room for 2, count is 2 and work[3] and work[4] are written,
    // while the 3 oldest are dropped.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t code = dvapi_public_event_code(work[cnt - count + i].AsyncEventCode);
        if (code)
            pAEvents[i].EventCode = code;
    }
    std::free(work);
    dvtrace(DV_DBG_API, "SDGetAen: exiting. count=", count, 10);
    return SDERR_SUCCESS;
}
