// Library load and unload, the shared data file, opening and closing ports,
// the API's character node and the helper-module check of one old kernel.
#include "sdmapi/dv_core.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sem.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/sysmacros.h>
#include <vector>

uint8_t api_use_database = 1;
int api_shm_fildes = -1;
dvapi_shared_t *api_shared_data = nullptr;
uint8_t api_library_instance = 0xff;
int64_t api_load_failed_instance = -1;
uint8_t OS_Type = 0;
uint8_t is_zioctlmod_loaded = 0;
int apidevfd = -1;
int gnl_fd = -1;
int gnl_scsi_fc_fd = -1;
uint8_t dvapi_ev_terminate = 0;
pthread_t dvapi_ev_thread_id = 0;

namespace {

constexpr uint32_t MAX_CHAR_MAJOR = 4095;

// Hands every line of a stream (without its line end) to `line_fn`; a last
// line without a line end counts too. Only the first kMaxLine characters of a
// line are kept: the rest of an over-long line is dropped, never taken for the
// start of another line.
constexpr size_t kMaxLine = 4096;

template <typename LineFn>
void for_each_line(FILE *fp, LineFn line_fn)
{
    std::string cur;
    bool pending = false;
    int c;
    while ((c = std::fgetc(fp)) != EOF) {
        if (c == '\n') {
            line_fn(cur);
            cur.clear();
            pending = false;
            continue;
        }
        if (cur.size() < kMaxLine)
            cur.push_back(static_cast<char>(c));
        pending = true;
    }
    if (pending)
        line_fn(cur);
}

} // namespace

bool dvapi_last_output_line(const char *cmd, std::string &line)
{
    line.clear();
    FILE *fp = dv_os->popen(cmd, "r");
    if (!fp)
        return false;
    for_each_line(fp, [&](const std::string &l) { line = l; });
    dv_os->pclose(fp);
    return true;
}

namespace {

bool contains(const char *hay, const char *needle)
{
    return hay && std::strstr(hay, needle) != nullptr;
}

// Slot owners are recorded in the first four bytes of the queue's reserved
// field so that a slot left by a process that died can be told from a live one.
pid_t slot_owner(const dvapi_shared_t *sh, int slot)
{
    int32_t pid;
    std::memcpy(&pid, sh->hbaptevq[slot].rsvd, sizeof pid);
    return pid;
}

void set_slot_owner(dvapi_shared_t *sh, int slot, pid_t pid)
{
    int32_t v = pid;
    std::memcpy(sh->hbaptevq[slot].rsvd, &v, sizeof v);
}

bool owner_alive(pid_t pid)
{
    if (pid <= 0)
        return false; // not recorded: nothing tells us it is alive
    if (pid == dv_os->getpid())
        return true;
    return dv_os->kill(pid, 0) == 0 || errno == EPERM;
}

void take_slot(dvapi_shared_t *sh, int slot)
{
    sh->libinst_flags[slot] |= DV_SLOT_AEN | DV_SLOT_TAKEN;
    std::memset(&sh->hbaptevq[slot], 0, sizeof sh->hbaptevq[slot]);
    set_slot_owner(sh, slot, dv_os->getpid());
    api_library_instance = static_cast<uint8_t>(slot);
}

// Claims a slot for this process. When every slot is marked taken, the marks of
// processes that are gone are freed; the queue of a live process is never taken.
bool claim_slot(dvapi_shared_t *sh)
{
    for (int i = 0; i < DV_LIB_SLOTS; i++) {
        if (!(sh->libinst_flags[i] & DV_SLOT_TAKEN)) {
            take_slot(sh, i);
            return true;
        }
    }
    int first = -1;
    for (int i = 0; i < DV_LIB_SLOTS; i++) {
        if (owner_alive(slot_owner(sh, i)))
            continue;
        sh->libinst_flags[i] &= ~DV_SLOT_TAKEN;
        if (first < 0)
            first = i;
    }
    if (first < 0) {
        dvtrace(DV_DBG_ERR | DV_DBG_LOAD, "libdvsdm: ERROR - every lib instance is in use.");
        return false;
    }
    take_slot(sh, first);
    if (dv_debug & (DV_DBG_ERR | DV_DBG_LOAD)) {
        dvdbg_print("libdvsdm: INFO - Assigning lib instance number to ", static_cast<uint64_t>(first), 10, 0);
        dvdbg_print(".", 0, 0, 1);
    }
    return true;
}

// Closes a descriptor we are giving up on and fails with `e`: the close must
// not overwrite the reason.
int fail_closed(dv_fd &fd, int e)
{
    fd.close();
    errno = e;
    return -1;
}

// Opens, grows or creates the shared file; the descriptor or -1 with errno set.
// calloc'd, so that running out of memory is a status, not an exception.
struct free_deleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using zero_buffer = std::unique_ptr<uint8_t, free_deleter>;

int open_shared_file()
{
    dv_fd fd = dv_open(dv_db_fname, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd.valid()) {
        // The file in /tmp is shared with every process on the host.
        struct stat st;
        if (!dv_is_own_plain_file(fd.get(), &st))
            return fail_closed(fd, errno);
        if (static_cast<uint64_t>(st.st_size) >= DV_SHARED_SIZE)
            return fd.release();
        // An older, shorter file: keep what it holds and grow it with zeros.
        zero_buffer buf(static_cast<uint8_t *>(std::calloc(DV_SHARED_SIZE, 1)));
        size_t have = static_cast<size_t>(st.st_size);
        bool ok = buf && dv_read_all(fd.get(), {buf.get(), have}) && dv_os->lseek(fd.get(), 0, SEEK_SET) == 0 &&
                  dv_write_all(fd.get(), {buf.get(), DV_SHARED_SIZE}) && dv_os->fsync(fd.get()) == 0;
        if (!ok) {
            int e = errno ? errno : EIO;
            dvtrace(DV_DBG_ERR | DV_DBG_LOAD, "dvapi_open_database: upgrading the shared file failed.");
            return fail_closed(fd, e);
        }
        return fd.release();
    }
    if (errno != ENOENT)
        return -1;
    fd = dv_open(dv_db_fname, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (!fd.valid())
        return -1;
    zero_buffer zeros(static_cast<uint8_t *>(std::calloc(DV_SHARED_SIZE, 1)));
    if (!zeros) // the empty file stays; the next load grows it
        return fail_closed(fd, ENOMEM);
    if (!dv_write_all(fd.get(), {zeros.get(), DV_SHARED_SIZE}) || dv_os->fsync(fd.get()) != 0) {
        int e = errno ? errno : EIO;
        fd.close();
        dv_os->unlink(dv_db_fname);
        errno = e;
        return -1;
    }
    return fd.release();
}

uint32_t parse_major(const char *line, bool *ok)
{
    *ok = false;
    while (*line == ' ' || *line == '\t')
        line++;
    uint32_t v = 0;
    const char *p = line;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        if (v > MAX_CHAR_MAJOR)
            return 0;
        p++;
    }
    *ok = p != line;
    return v;
}

void close_netlink_sockets()
{
    if (gnl_fd > 0) {
        std::free(nlm_aen_sendbuf);
        std::free(nlm_aen_recvbuf);
        nlm_aen_sendbuf = nullptr;
        nlm_aen_recvbuf = nullptr;
        dv_os->close(gnl_fd);
        gnl_fd = -1;
    }
    if (gnl_scsi_fc_fd > 0) {
        std::free(nlm_scsi_aen_recvbuf);
        nlm_scsi_aen_recvbuf = nullptr;
        dv_os->close(gnl_scsi_fc_fd);
        gnl_scsi_fc_fd = -1;
    }
}

// Gets the semaphore of `key` into `id` unless this process has it already;
// false, traced with the semaphore's role, when it cannot be had.
bool have_semaphore(int &id, key_t key, const char *role)
{
    if (id != -1)
        return true;
    id = dvapi_sem_get(key);
    if (id != -1)
        return true;
    int e = errno;
    // One piece: a piece printed after a line end would get a time stamp of its own.
    std::string text = "libdvsdm: WARNING - semget function not supported.\n Failed creation of ";
    text += role;
    text += " semaphore. errno=";
    dvtrace(DV_DBG_ERR | DV_DBG_LOAD, text.c_str(), static_cast<uint64_t>(e), 10);
    return false;
}

// Set while dvapi_terminate runs, so that a second signal only re-raises.
volatile sig_atomic_t terminate_in_progress = 0;
const int terminate_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGKILL, SIGTERM, SIGSTOP};

} // namespace

// ---------------------------------------------------------------------------
// Load and unload

uint32_t dvapi_load_lib()
{
    if (dv_os->geteuid() != 0) {
        dvtrace(DV_DBG_SEVERE, "libdvsdm: ERROR - libdvsdm must be loaded with root privileges.");
        return 1;
    }
    dvtrace2(DV_DBG_ERR, "API Version: ", DV_API_VERSION_TEXT);

    dvapi_check_esx();
    if (OS_Type != DV_OS_ESX) {
        dvapi_load_zioctlmod();
        dvapi_is_udevadm_supported();
    }

    if (!have_semaphore(api_thread_sem_id, DVAPI_THREAD_SEM_KEY, "thread"))
        return 1;
    dvapi_sem_wait(api_thread_sem_id);
    if (api_priv_database) { // another thread loaded meanwhile
        dvapi_sem_signal(api_thread_sem_id);
        return 0;
    }

    // The load semaphore is never removed: another process may be waiting on it,
    // and a removed semaphore would let that process go on unlocked.
    if (!have_semaphore(api_flash_sem_id, DVAPI_FLASH_SEM_KEY, "flash")) {
        dvapi_sem_signal(api_thread_sem_id);
        api_thread_sem_id = -1;
        return 1;
    }

    uint32_t n = 0;
    uint32_t ret = dvapi_find_all_instances_n("dvfcdrv", &n);
    if (ret != 0) {
        ret = dvapi_find_all_instances_o("dvfcx", &n);
        if (ret != 0 && OS_Type != DV_OS_ESX) {
            ret = dvapi_find_all_instances_o("dvfca", &n);
            if (ret != 0)
                ret = dvapi_find_all_instances_o("dvfcb", &n);
        }
    }
    dvsysfs_init();
    uint32_t result = 0;
    if (ret != 0 || n == 0)
        result = static_cast<uint32_t>(dvsysfs_supported_driver_exist(&n));

    if (result == 0 && api_priv_database && n > 0) {
        int fd = 0;
        if (dvapi_open_database(&fd) != 0) {
            if (errno == ENOSYS) {
                api_use_database = 0;
                result = 0;
                dvtrace(DV_DBG_ERR | DV_DBG_LOAD, "dvapi_load_lib: function not supported.");
            } else {
                result = 1;
                dvtrace(DV_DBG_ERR | DV_DBG_LOAD, "dvapi_load_lib: ERROR opening database.");
            }
        }
        dlist_start(api_priv_database);
        auto *first = static_cast<dvapi_priv_database *>(dlist_next(api_priv_database));
        if (first && (first->features & DV_FEAT_SYSFS)) {
            dvapi_open_netlink_socket();
            dvapi_open_apidev();
        }
    } else {
        dvtrace(DV_DBG_ERR | DV_DBG_LOAD, "dvapi_load_lib: ERROR finding adapters.");
    }

    if (result != 0 || n == 0) {
        // Sockets and the node opened for ports that are now dropped would
        // otherwise stay open, and the next load would not reopen them.
        close_netlink_sockets();
        dvapi_close_apidev();
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        dvapi_sem_signal(api_thread_sem_id);
        api_thread_sem_id = -1;
    }
    if (api_thread_sem_id != -1)
        dvapi_sem_signal(api_thread_sem_id);
    return result;
}

uint32_t dvapi_unload_lib()
{
    if (api_thread_sem_id != -1)
        dvapi_sem_wait(api_thread_sem_id);

    dvapi_cleanup_hbas();
    // The event thread may be using a socket or its buffers: end it before they go.
    dvapi_stop_event_thread();

    close_netlink_sockets();

    uint32_t result = 0;
    if (api_dbupdate_sem_id != -1 && api_shm_fildes >= 0 && api_shared_data)
        result = dvapi_close_database(api_shm_fildes);
    dvapi_close_apidev();

    dvapi_free_api_priv_data_mem();
    dvapi_free_api_phy_info_mem();
    if (api_thread_sem_id != -1)
        dvapi_sem_signal(api_thread_sem_id);
    api_thread_sem_id = -1;
    return result;
}

void dvapi_stop_event_thread()
{
    if (dvapi_ev_thread_id == 0)
        return;
    // The thread looks at the flag after each cycle and during its sleeps.
    __atomic_store_n(&dvapi_ev_terminate, 1, __ATOMIC_SEQ_CST);
    int rc = pthread_join(dvapi_ev_thread_id, nullptr);
    if (rc == 0)
        dvapi_ev_thread_id = 0;
    else
        dvtrace(DV_DBG_SEVERE, ", thread not terminated error=", static_cast<uint64_t>(rc), 10);
}

void dvapi_cleanup_hbas()
{
    if (!api_priv_database)
        return;
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (api_use_database && api_dbupdate_sem_id != -1) {
            d->open_cnt = 0;
            d->features &= ~DV_FEAT_AEN;
            dvapi_unreg_all_events(d->oshandle, d);
        } else {
            uint32_t ext = DV_EXT_OK;
            dvapi_async_event_reg(d->oshandle, d, 0, nullptr, &ext);
            d->features &= ~DV_FEAT_AEN;
        }
        if (d->oshandle != -1)
            dv_os->close(d->oshandle);
        d->oshandle = -1;
        dvapi_set_apihandle(d, 0);
        d->phys_path[0] = 0;
    }
}

void dvapi_unreg_all_events(int, dvapi_priv_database *rec)
{
    if (!rec)
        return;
    rec->port_flags &= ~1u;
    if (rec->api_event_cbs) {
        std::free(rec->api_event_cbs->hbapt_event_cb.prmcb_handle);
        std::memset(&rec->api_event_cbs->hbapt_event_cb, 0, sizeof rec->api_event_cbs->hbapt_event_cb);
    }
}

void dvapi_clear_evqs(uint8_t lib_inst)
{
    if (api_shared_data && lib_inst < DV_LIB_SLOTS)
        std::memset(&api_shared_data->hbaptevq[lib_inst], 0, sizeof(dvapi_hbaptevq_t));
}

// ---------------------------------------------------------------------------
// The shared data file

uint32_t dvapi_open_database(int *ret_handle)
{
    if (!ret_handle)
        return 1;
    *ret_handle = 0;
    if (api_dbupdate_sem_id != -1 && api_shm_fildes >= 0 && api_shared_data) {
        *ret_handle = api_shm_fildes;
        dvapi_ev_terminate = 0;
        return 0;
    }
    if (api_dbupdate_sem_id == -1) {
        api_dbupdate_sem_id = dvapi_sem_get(DVAPI_DBUPDATE_SEM_KEY);
        if (api_dbupdate_sem_id == -1) {
            int e = errno;
            dvtrace(DV_DBG_ERR | DV_DBG_LOAD,
                    "libdvsdm: WARNING - semget function not supported.\n  Each adapter instance "
                    "should be opened at most one time. errno=",
                    static_cast<uint64_t>(e), 10);
            errno = e;
            return 1;
        }
    }
    dvapi_sem_wait(api_dbupdate_sem_id);

    dv_fd fd(open_shared_file());
    if (!fd.valid()) {
        int e = errno;
        dvapi_sem_signal(api_dbupdate_sem_id);
        errno = e;
        return 1;
    }
    // Every process maps the file shared, except on ESX, where it stays private.
    int share = OS_Type == DV_OS_ESX ? MAP_PRIVATE : MAP_SHARED;
    void *map = dv_os->mmap(nullptr, DV_SHARED_SIZE, PROT_READ | PROT_WRITE, share, fd.get(), 0);
    if (map == MAP_FAILED) {
        int e = errno;
        fd.close();
        dvapi_sem_signal(api_dbupdate_sem_id);
        errno = e;
        return 1;
    }
    auto *sh = static_cast<dvapi_shared_t *>(map);
    if (!claim_slot(sh)) {
        dv_os->munmap(map, DV_SHARED_SIZE);
        fd.close();
        dvapi_sem_signal(api_dbupdate_sem_id);
        errno = EBUSY;
        return 1;
    }
    api_shared_data = sh;
    // The slot word goes to disk before others look at it.
    dv_os->msync(map, DV_SHARED_SIZE, MS_SYNC);
    dvapi_sem_signal(api_dbupdate_sem_id);

    dvapi_ev_terminate = 0;
    api_shm_fildes = fd.release();
    *ret_handle = api_shm_fildes;

    if (dvapi_start_event_thread() != 0) {
        dvapi_close_database(api_shm_fildes);
        errno = EAGAIN;
        return 1;
    }
    return 0;
}

uint32_t dvapi_close_database(int fildes)
{
    dvapi_stop_event_thread();

    if (api_dbupdate_sem_id != -1 && api_library_instance < DV_LIB_SLOTS && api_shared_data) {
        dvapi_sem_wait(api_dbupdate_sem_id);
        dv_os->msync(api_shared_data, DV_SHARED_SIZE, MS_SYNC);
        uint8_t count = dvapi_get_total_libinst_count();
        api_shared_data->libinst_flags[api_library_instance] &= ~(DV_SLOT_AEN | DV_SLOT_TAKEN);
        dvapi_clear_evqs(api_library_instance);
        api_library_instance = 0xff;
        // The last one out removes the file while it still holds the semaphore,
        // so that no other process can open the old file in between.
        if (count == 1)
            dv_os->unlink(dv_db_fname);
        dv_os->msync(api_shared_data, DV_SHARED_SIZE, MS_SYNC);
        bool last = count <= 1;
        int waiting = last ? dv_os->semctl(api_dbupdate_sem_id, 0, GETNCNT, 0) : -1;
        if (last && waiting == 0) {
            dvapi_sem_signal(api_dbupdate_sem_id);
            dvapi_sem_del(api_dbupdate_sem_id);
            if (api_flash_sem_id != -1)
                dvapi_sem_del(api_flash_sem_id);
            api_dbupdate_sem_id = -1;
            api_flash_sem_id = -1;
        } else {
            dvapi_sem_signal(api_dbupdate_sem_id);
        }
    }
    (void)fildes; // always the open file, api_shm_fildes
    if (api_shm_fildes >= 0) {
        if (api_shared_data)
            dv_os->munmap(api_shared_data, DV_SHARED_SIZE);
        dv_os->close(api_shm_fildes);
        api_shm_fildes = -1;
        api_shared_data = nullptr;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Opening and closing ports

uint32_t dvapi_open_adapter(dvapi_priv_database *rec, uint32_t *papi_handle, uint32_t *pret_err)
{
    if (!api_use_database)
        return 2;
    if (!rec || !papi_handle)
        return 1;
    uint32_t k = 0;
    if (dvapi_get_instance_from_api_priv_inst(rec, &k) != 0)
        return 1;
    if (rec->features & DV_FEAT_SYSFS) {
        dvapi_set_apihandle(rec, dvapi_create_apihandle(k));
    } else if (rec->open_cnt == 0) {
        int fd = dv_os->open(rec->phys_path, O_RDWR, 0);
        if (fd < 0) {
            if (pret_err)
                *pret_err = static_cast<uint32_t>(errno);
            return 1;
        }
        rec->oshandle = fd;
        dvapi_set_apihandle(rec, dvapi_create_apihandle(k));
    }
    rec->open_cnt++;
    *papi_handle = rec->apihandle;
    return 0;
}

uint32_t dvapi_close_adapter(dvapi_priv_database *rec, int *perr)
{
    if (!rec)
        return 1;
    if (rec->open_cnt == 0)
        return 0;
    if (rec->open_cnt == 1) {
        if (!(rec->features & DV_FEAT_SYSFS)) {
            if (dv_os->close(rec->oshandle) != 0) {
                if (perr)
                    *perr = errno;
                return 1;
            }
        }
        rec->oshandle = -1;
        dvapi_set_apihandle(rec, 0);
    }
    rec->open_cnt--;
    return 0;
}

// ---------------------------------------------------------------------------
// Netlink sockets and the API's character node

void dvapi_open_netlink_socket()
{
    if (gnl_fd == -1) {
        gnl_fd = dvapi_nl_open();
        if (gnl_fd > 0 && api_priv_database) {
            dvapi_priv_database *d;
            dlist_for_each_data(api_priv_database, d, dvapi_priv_database) d->features |= DV_FEAT_NL_VENDOR;
        }
    }
    if (gnl_scsi_fc_fd == -1) {
        gnl_scsi_fc_fd = dvapi_nl_scsi_fc_open();
        if (gnl_scsi_fc_fd > 0 && api_priv_database) {
            dvapi_priv_database *d;
            dlist_for_each_data(api_priv_database, d, dvapi_priv_database) d->features |= DV_FEAT_NL_SCSI;
        }
    }
}

int dvapi_proc_devices_major(const char *name, uint32_t *major)
{
    FILE *fp = dv_os_fopen(DV_PROC_DEVICES, "r");
    if (!fp)
        return -1;
    bool have = false;
    for_each_line(fp, [&](const std::string &line) {
        if (!contains(line.c_str(), name))
            return;
        bool ok = false;
        uint32_t m = parse_major(line.c_str(), &ok);
        if (ok) { // the last such line wins
            *major = m;
            have = true;
        }
    });
    std::fclose(fp);
    return have ? 1 : 0;
}

int dvapi_make_char_node(const char *path, dev_t dev, mode_t perm, int flags, dv_node_outcome *outcome)
{
    dv_node_outcome local;
    dv_node_outcome &out = outcome ? *outcome : local;
    if (dv_fd fd = dv_open(path, flags | O_CLOEXEC); fd.valid()) {
        struct stat st;
        if (dv_os->fstat(fd.get(), &st) != 0) {
            out = dv_node_outcome::stat_failed;
            return -1;
        }
        if (S_ISCHR(st.st_mode) && st.st_rdev == dev) {
            out = dv_node_outcome::matched;
            return fd.release();
        }
    }
    // A node of another number (or another kind of file) is replaced.
    dv_os->unlink(path);
    if (dev == 0) {
        out = dv_node_outcome::no_number;
        return -1;
    }
    if (dv_os->mknod(path, S_IFCHR | perm, dev) != 0) {
        out = dv_node_outcome::mknod_failed;
        return -1;
    }
    dv_fd fd = dv_open(path, flags | O_CLOEXEC);
    out = fd.valid() ? dv_node_outcome::created : dv_node_outcome::open_failed;
    return fd.release();
}

void dvapi_open_apidev()
{
    uint32_t major = 0;
    if (dvapi_proc_devices_major(DV_APIDEV_NAME, &major) != 1)
        return;
    dv_fd fd(dvapi_make_char_node(DV_APIDEV_PATH, makedev(major, 0), 0, O_RDONLY, nullptr));
    if (fd.valid() && apidevfd == -1)
        apidevfd = fd.release();
}

void dvapi_close_apidev()
{
    if (apidevfd == -1)
        return;
    dv_os->close(apidevfd);
    apidevfd = -1;
    dv_os->unlink(DV_APIDEV_PATH);
}

// ---------------------------------------------------------------------------
// Platform checks

void dvapi_check_esx()
{
    struct utsname u;
    if (dv_os->uname(&u) == 0 && contains(u.sysname, "VMkernel"))
        OS_Type = DV_OS_ESX;
    else
        OS_Type = DV_OS_OTHER;
}

uint32_t dvapi_check_linux_version()
{
    struct utsname u;
    if (dv_os->uname(&u) != 0)
        return 1;
    return contains(u.release, "2.6.9") ? 0 : 1;
}

void dvapi_load_zioctlmod()
{
    if (dvapi_check_linux_version() != 0)
        return;
    std::string line;
    if (dvapi_last_output_line("lsmod 2> /dev/null | grep zioctlmod", line) && contains(line.c_str(), "zioctlmod")) {
        is_zioctlmod_loaded = 1;
        return;
    }
    if (dvapi_check_zioctlmod() == 0) {
        dv_os->system("modprobe zioctlmod");
        is_zioctlmod_loaded = 1;
    }
}

uint32_t dvapi_check_zioctlmod()
{
    std::string line;
    if (!dvapi_last_output_line("modinfo zioctlmod 2> /dev/null | grep -o zioctlmod", line) || line != "zioctlmod")
        return 1;
    if (!dvapi_last_output_line("modinfo zioctlmod 2> /dev/null | grep vermagic", line))
        return 1;
    struct utsname u;
    if (dv_os->uname(&u) != 0 || !contains(line.c_str(), u.release))
        return 1;
    if (!dvapi_last_output_line("lsmod 2> /dev/null | grep -o ^dvfcdrv", line) || line != "dvfcdrv")
        return 1;
    if (!dvapi_last_output_line("cat /proc/scsi/dvfcdrv/* 2> /dev/null | grep -m 1 Driver | cut -d , -f 2 | cut -d - -f 2",
                      line))
        return 1;
    // Only the distribution's own driver build (a 'd' suffix, not a debug build).
    if (line.find('d') == std::string::npos || line.find("debug") != std::string::npos)
        return 1;
    return 0;
}

uint32_t dvapi_check_correct_os()
{
    struct utsname u;
    if (dv_os->uname(&u) != 0)
        return 1;
    if (contains(u.sysname, "VMkernel") || contains(u.release, "ESX") || contains(u.release, "Vmnix"))
        return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Unload on signals (installed by no caller of the engine)

void dvapi_setup_signal_handlers()
{
    struct sigaction sa = {};
    sa.sa_handler = dvapi_terminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int s : terminate_signals)
        sigaction(s, &sa, nullptr); // SIGKILL and SIGSTOP are refused
}

void dvapi_terminate(int signal_val)
{
    if (terminate_in_progress) {
        raise(signal_val);
        return;
    }
    terminate_in_progress = 1;
    dvapi_unload_lib();
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : terminate_signals)
        sigaction(s, &sa, nullptr);
    raise(signal_val);
}
