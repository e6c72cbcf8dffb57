// bsg exchanges of sysfs ports outside the vendor-command template: the I2C
// read and write (vendor commands 0x11 and 0x10, in exchanges of at most 64
// bytes) and the diagnostic I/O test (command 0x0A from up to 128 workers on
// one descriptor).
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <pthread.h>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_bsg_int.h"
#include "sdmapi/dv_sysfs_int.h"
#include "sdmapi/dv_sysfs_other.h"

namespace {

// The diagnostic code goes in vendor_cmd[0], and the worker's thread id follows in vendor_cmd[1].
// The I2C pair is picked by direction.
constexpr uint32_t VC_I2C_WRITE = 0x10;
constexpr uint32_t VC_I2C_READ = 0x11;
constexpr uint32_t VC_DIAG_IO = 0x0A;

// Hands memory back to dvsysfs_free, so buffers taken from dvsysfs_zalloc are released through the
// same seam on every return path.
struct free_seam {
    void operator()(void *p) const { dvsysfs_free(p); }
};
template <typename T> using seam_ptr = std::unique_ptr<T, free_seam>;

// A zeroed record from the transport's allocation seam; empty on failure.
template <typename T> seam_ptr<T> alloc_rec()
{
    void *p = dvsysfs_zalloc(sizeof(T));
    // The record is value-initialized in place over the zeroed bytes. A failed allocation gives an
    // empty pointer, which callers test.
    return seam_ptr<T>(p ? new (p) T{} : nullptr);
}
seam_ptr<uint8_t> alloc_bytes(size_t n)
{
    return seam_ptr<uint8_t>(static_cast<uint8_t *>(dvsysfs_zalloc(n)));
}

// The extended status of a failed SG_IO call.
uint32_t failed_call_stat(int err) { return err == ENOSYS || err == EPERM ? DV_EXT_REFUSED : DV_EXT_FAILED; }

// Returns 1 when an allocation fails or the range is refused, and 0 otherwise. The outcome of the
// exchanges is left in the extended status.
int32_t i2c_over_bsg(const char *name, bool read, dvapi_priv_database *port, uint16_t dev, uint16_t adr,
                     uint16_t opt, uint16_t len, uint8_t *i2c, uint32_t *pext_stat)
{
    dvsysfs_trc_str(name, ": entered");
    uint32_t local = DV_EXT_NOT_FOUND;
    uint32_t *ext = pext_stat ? pext_stat : &local;
    *ext = DV_EXT_NOT_FOUND;
    seam_ptr<fc_bsg_request> req = alloc_rec<fc_bsg_request>();
    if (!req) {
        dvsysfs_trc("> Unable to allocate memory -- cdb");
        return 1;
    }
    seam_ptr<fc_bsg_reply> rep = alloc_rec<fc_bsg_reply>();
    if (!rep) {
        dvsysfs_trc("> Unable to allocate memory -- reply");
        return 1;
    }
    // The allocations come first, so a null port still costs two allocations. A nonzero length
    // without a buffer returns 0 with the status at not found.
    if (!port || (!i2c && len))
        return 0;
    // Offsets are 16 bits: a transfer past 0xFFFF would wrap to the device's
    // first bytes. Refused before a node is made.
    if (static_cast<uint32_t>(adr) + len > 0x10000u) {
        *ext = DV_EXT_INVALID_PARAMETER;
        // For example, adr 0xFFF0 with len 0x20 sums to 0x10010 and is refused. 0xFFC0 with 0x40
        // sums to exactly 0x10000 and passes.
        return 1;
    }
    dva_i2c_access rec{};
    sg_io_v4 hdr;
    // The header is built once and points at rec and rep. Each exchange refreshes rec and reuses
    // the same header. Data come back into rec only for a read.
    dvsysfs_create_bsg_header(&hdr, req.get(), sizeof *req, rep.get(), sizeof *rep, &rec, sizeof rec,
                              read ? &rec : nullptr, read ? sizeof rec : 0);
    req->vendor_cmd[0] = read ? VC_I2C_READ : VC_I2C_WRITE;

    // The returned stage is not looked at. When no node can be made or opened, the status stays as
    // dvsysfs_bsg_on_node left it, and 0 is still returned.
    dvsysfs_bsg_on_node(port, ext, [&](int fd) {
        bool all = true;
        dvapi_i2c_exchanges(adr, len, [&](uint16_t offset, uint16_t length, uint32_t done) {
            if (read) {
                // A read clears the whole record so no earlier answer remains. A write zeroes the
                // buffer so a shorter chunk sends no bytes left from the previous one.
                rec = {};
            } else {
                std::memset(rec.buffer, 0, sizeof rec.buffer);
                // done counts the bytes already moved, so it indexes the caller's buffer for this
                // chunk.
                std::memcpy(rec.buffer, i2c + done, length);
            }
            rec.device = dev;
            rec.offset = offset;
            rec.option = opt;
            rec.length = length;
            // errno is cleared so the value read after a failed call belongs to this call.
            errno = 0;
            if (dv_os->ioctl(fd, DV_SG_IO, &hdr) != 0) {
                const int err = errno;
                dvsysfs_trc_num("> IOCTL Failed=", static_cast<uint32_t>(err), 10);
                *ext = failed_call_stat(err);
                return all = false;
            }
            *ext = rep->vendor_rsp[0];
            if (*ext != DV_EXT_OK)
                return all = false;
            if (read)
                std::memcpy(i2c + done, rec.buffer, length);
            return true;
        });
        // all is cleared only by a failing exchange, so a run with no failure reports OK.
        if (all)
            *ext = DV_EXT_OK;
    });
    return 0;
}

} // namespace

int32_t dvsysfs_get_i2c(int handle, dvapi_priv_database *port, uint16_t dev, uint16_t adr, uint16_t opt,
                        uint16_t len, uint8_t *i2c, uint32_t *pext_stat)
{
    (void)handle;
    return i2c_over_bsg("dvsysfs_get_i2c", true, port, dev, adr, opt, len, i2c, pext_stat);
}

int32_t dvsysfs_set_i2c(int handle, dvapi_priv_database *port, uint16_t dev, uint16_t adr, uint16_t opt,
                        uint16_t len, uint8_t *i2c, uint32_t *pext_stat)
{
    (void)handle;
    return i2c_over_bsg("dvsysfs_set_i2c", false, port, dev, adr, opt, len, i2c, pext_stat);
}

// ---- diagnostic I/O ----

void *dvsysfs_max_io(void *arg)
{
    auto *t = static_cast<dva_thread_data *>(arg);
    dvsysfs_trc("dvsysfs_max_io: entered");
    // Without a status slot nothing can be reported, so the worker returns at once.
    if (!t || !t->pext_stat)
        return nullptr;
    uint32_t &status = *t->pext_stat;
    status = DV_EXT_NOT_FOUND;
    if (!t->pdata || t->size == 0 || !t->pdata_returned)
        return nullptr;
    seam_ptr<fc_bsg_request> req = alloc_rec<fc_bsg_request>();
    // Each allocation is tried only after the previous one succeeded. An empty din therefore means
    // some step failed, and the trace names the first that did.
    seam_ptr<fc_bsg_reply> rep = req ? alloc_rec<fc_bsg_reply>() : nullptr;
    seam_ptr<uint8_t> dout = rep ? alloc_bytes(t->size) : nullptr;
    seam_ptr<uint8_t> din = dout ? alloc_bytes(t->size) : nullptr;
    if (!din) {
        dvsysfs_trc(!req   ? "> Unable to allocate memory -- cdb"
                    : !rep ? "> Unable to allocate memory -- reply"
                    : !dout ? "> Unable to allocate memory -- pdout"
                            : "> Unable to allocate memory -- pdin");
        status = DV_EXT_NO_MEMORY;
        return nullptr;
    }
    std::memcpy(dout.get(), t->pdata, t->size);
    sg_io_v4 hdr;
    dvsysfs_create_bsg_header(&hdr, req.get(), sizeof *req, rep.get(), sizeof *rep, dout.get(), t->size, din.get(),
                              t->size);
    req->vendor_cmd[0] = VC_DIAG_IO;
    req->vendor_cmd[1] = t->thread_id;
    // With zero iterations, or with a difference already flagged by another worker, the loop never
    // runs and FAILED stays.
    status = DV_EXT_FAILED;
    // The shared flag is read each round, so every worker stops soon after any one of them finds a
    // difference.
    for (uint32_t i = 0; i < t->iterations && t->pdata_returned->load(std::memory_order_acquire) == 0; i++) {
        errno = 0;
        const int rc = dv_os->ioctl(t->fd, DV_SG_IO, &hdr);
        if (rc != 0) {
            dvsysfs_trc_num("> IOCTL Failed=", static_cast<uint32_t>(rc), 10);
            status = failed_call_stat(errno);
            break;
        }
        status = rep->vendor_rsp[0];
        // A busy reply uses up an iteration. If the last one is busy, BUSY is what remains.
        if (status == DV_EXT_BUSY)
            continue;
        if (status != DV_EXT_OK)
            break;
        // Data are compared only when flag is nonzero. din holds what this same request returned.
        if (t->flag && std::memcmp(din.get(), dout.get(), t->size) != 0) {
            status = DV_EXT_DATA_COMPARE;
            // Only the worker that sets the flag first hands back its data.
            if (t->pdata_returned->exchange(1, std::memory_order_acq_rel) == 0 && t->presp)
                std::memcpy(t->presp, din.get(), t->size);
            break;
        }
    }
    return nullptr;
}

int32_t dvsysfs_diag_io(int handle, dvapi_priv_database *port, uint8_t *pdata, uint32_t size, uint8_t *presp,
                        uint32_t threads, uint32_t iterations, uint8_t flag, uint32_t *pext_stat)
{
    (void)handle;
    dvsysfs_trc("dvsysfs_diag_io: entered.");
    uint32_t local = DV_EXT_NOT_FOUND;
    uint32_t *ext = pext_stat ? pext_stat : &local;
    *ext = DV_EXT_NOT_FOUND;
    // The port is not checked here; a null buffer or zero size returns 1 with not found.
    if (!pdata || !presp || size == 0)
        return 1;
    // The worker tables hold DV_DIAG_MAX_THREADS.
    if (threads > DV_DIAG_MAX_THREADS) {
        *ext = DV_EXT_INVALID_PARAMETER;
        return 1;
    }
    // This test's own data-returned flag: another test in the process neither
    // stops its workers nor clears it.
    std::atomic<int> pdata_returned{0};
    // status needs no initial value. Only started workers' slots are read, and each worker writes
    // its slot before anything else.
    dva_thread_data records[DV_DIAG_MAX_THREADS] = {};
    pthread_t ids[DV_DIAG_MAX_THREADS] = {};
    uint32_t status[DV_DIAG_MAX_THREADS];
    dvsysfs_bsg_on_node(port, ext, [&](int fd) {
        uint32_t started = 0;
        bool start_failed = false;
        for (uint32_t i = 0; i < threads; i++) {
            // With threads at 0 no worker starts, and the run ends OK with the pattern copied to
            // presp.
            records[i] = {.thread_id = i + 1, .size = size, .iterations = iterations, .fd = fd, .flag = flag,
                          .pext_stat = &status[i], .pdata = pdata, .presp = presp,
                          .pdata_returned = &pdata_returned};
            const int err = dv_os->thread_create(&ids[i], dvsysfs_max_io, &records[i]);
            if (err != 0) {
                dvsysfs_trc_num("> Failed=", static_cast<uint32_t>(err), 10);
                start_failed = true;
                break;
            }
            started++;
        }
        // Every started worker is joined before the locals they point at leave scope, even after a
        // creation failure.
        for (uint32_t i = 0; i < started; i++)
            pthread_join(ids[i], nullptr);
        // A difference found is the finding, whatever stopped other workers.
        if (pdata_returned.load(std::memory_order_acquire) != 0) {
            *ext = DV_EXT_DATA_COMPARE;
            return;
        }
        if (start_failed) {
            *ext = DV_EXT_THREAD_FAILED;
            return;
        }
        // The first worker in start order that is not OK decides. For example, worker 3 BUSY and
        // worker 5 FAILED gives BUSY.
        for (uint32_t i = 0; i < started; i++) {
            if (status[i] != DV_EXT_OK) {
                *ext = status[i];
                return;
            }
        }
        std::memcpy(presp, pdata, size);
        *ext = DV_EXT_OK;
    });
    // 0 is returned whenever the arguments passed; the result of the test is in the extended
    // status.
    return 0;
}
