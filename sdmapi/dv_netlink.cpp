// The netlink transport: both sockets and their buffers, the request datagram,
// reading an answer, one form per vendor command and the two event fetches.
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_forklock.h"

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_event_int.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_os.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <sys/socket.h>

// Allocated by dvapi_nl_open and dvapi_nl_scsi_fc_open, and freed again when those fail. The event
// fetches refuse to run while a buffer they use is null.
void *nlm_aen_sendbuf = nullptr;
void *nlm_aen_recvbuf = nullptr;
void *nlm_scsi_aen_recvbuf = nullptr;
// Bound as the vendor socket's own address in dvapi_nl_open, with this process's id as nl_pid.
// Receives take it by value, so they never change it.
sockaddr_nl dv_src_addr = {};
// The event socket's bound address, which also carries the event group mask.
sockaddr_nl dv_scsi_src_addr = {};
// dvapi_nl_open resets this to family AF_NETLINK with nl_pid 0, which addresses every request to
// the kernel.
sockaddr_nl dv_dest_addr = {};

namespace {

// One send-and-receive at a time on the vendor socket: the event thread's log
// query and the forms of other threads would otherwise take each other's answers.
std::mutex vendor_socket_lock;
dv_fork_guard vendor_socket_fork(vendor_socket_lock);

constexpr size_t MSG = DV_NL_REQ_MSG_OFFSET;                 // dva_fc_msg in a request
constexpr size_t REC = MSG + DV_FC_MSG_RECORD_OFFSET;         // its record u
constexpr size_t MGMT_PAYLOAD = REC + sizeof(dvawh_msg_mgmt); // write-memory data
constexpr size_t MGMT_SEND = 18480;
constexpr size_t BIG_BUF = 67632;
constexpr size_t PORT_BUF = 4168;
constexpr size_t I2C_SEND = 2168;
constexpr uint32_t QOS_CFG_OFFSET = DV_FC_MSG_RECORD_OFFSET + sizeof(dva_fcp_prio_param);
// The configuration that the fixed 2096-byte QoS request carries at most.
constexpr uint32_t QOS_SET_MAX = DV_NL_REQ_LEN - MSG - QOS_CFG_OFFSET;
// This is 2096 minus the 52 bytes from the buffer start to the end of dva_fcp_prio_param. The
// assert stops a change in any of those sizes from silently moving the limit.
static_assert(QOS_SET_MAX == 2044);

void set_ext(uint32_t *pext_stat, uint32_t v)
{
    if (pext_stat)
        *pext_stat = v;
}

// Traces a routine's entry and, on every way out, its return.
class flow_trace {
public:
    explicit flow_trace(const char *name) : name_(name) { dvtrace2(DV_DBG_FLOW, name_, ": entered"); }
    ~flow_trace() { dvtrace2(DV_DBG_FLOW, name_, ": exiting"); }
    flow_trace(const flow_trace &) = delete;
    flow_trace &operator=(const flow_trace &) = delete;

private:
    const char *name_;
};

// Writes `n` bytes at `off` of a request buffer of `size` bytes; the offsets
// are the form's own, so a miss is a programming error and fails the form.
bool put(uint8_t *buf, size_t size, size_t off, const void *src, size_t n)
{
    // The test is arranged so that nothing wraps: off is checked against size first, then n
    // against what remains. Example: size 100, off 96 and n 8 is refused, since only 4 bytes
    // remain.
    if (off > size || n > size - off)
        return false;
    // A zero length copies nothing, so src may be null, as it is for an empty QoS or FRU record.
    if (n)
        std::memcpy(buf + off, src, n);
    return true;
}

template <typename T> bool put_v(uint8_t *buf, size_t size, size_t off, T v)
{
    return put(buf, size, off, &v, sizeof v);
}

// Drops datagrams that an earlier exchange left behind (an answer that came
// after its receive had given up), so that the next one is this request's.
void drain_stale(int fd)
{
    // The datagrams are only thrown away, so a 64-byte buffer is enough; a longer one is simply
    // cut short.
    uint8_t scratch[64];
    // At most 1024 datagrams are dropped per call. The first failing non-blocking receive,
    // normally on an empty queue, ends the loop.
    for (int i = 0; i < 1024; i++) {
        iovec iov = {scratch, sizeof scratch};
        msghdr m = {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        if (dv_os->recvmsg(fd, &m, MSG_DONTWAIT) < 0)
            return;
        dvtrace(DV_DBG_ERR, "dvapi_nl: dropped a stale datagram.");
    }
}

// Every request goes to dv_dest_addr. Only 0 or -1 comes back, with errno left from sendmsg for
// the caller's trace.
int send_datagram(int fd, const void *buf, uint32_t len)
{
    iovec iov = {const_cast<void *>(buf), len};
    msghdr m = {};
    m.msg_name = &dv_dest_addr;
    m.msg_namelen = sizeof dv_dest_addr;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    return dv_os->sendmsg(fd, &m, 0) < 0 ? -1 : 0;
}

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using nl_buffer = std::unique_ptr<uint8_t, free_deleter>;

// One form's call: its buffers, its request and its answer.
class nl_call {
public:
    // A form creates one nl_call, then calls alloc, start and its record writes, then exchange,
    // answer and succeed. Chunked forms call start again on the same buffers for each chunk.
    nl_call(const char *name, int fd, uint32_t host_no, uint32_t *pext_stat, bool preset)
        : name_(name), fd_(fd), host_no_(host_no), pext_(pext_stat), preset_(preset)
    {
    }

    // Step 1: both buffers, or extended status 17 and nothing sent.
    bool alloc(size_t send_size, size_t recv_size)
    {
        void *s = nullptr, *r = nullptr;
        if (dvapi_nlm_buf_alloc(static_cast<int>(send_size), &s) != 0 ||
            dvapi_nlm_buf_alloc(static_cast<int>(recv_size), &r) != 0) {
            // dvapi_nlm_buf_alloc leaves its pointer null on failure, so freeing both here covers
            // either allocation failing.
            std::free(s);
            std::free(r);
            dvtrace2(DV_DBG_ERR, name_, ": buffer allocation failed.");
            set_ext(pext_, DV_EXT_NO_MEMORY);
            return false;
        }
        send_.reset(static_cast<uint8_t *>(s));
        recv_.reset(static_cast<uint8_t *>(r));
        send_size_ = send_size;
        recv_size_ = recv_size;
        return true;
    }

    // Steps 2 and 3: a cleared request with the headers, the length and the
    // message head; the form's record is written with `record`.
    void start(uint32_t cmd, uint32_t nlmsg_len)
    {
        // The whole send buffer is cleared on every start, so nothing of an earlier chunk's record
        // survives into the next request.
        std::memset(send_.get(), 0, send_size_);
        dvapi_cmn_nl_hdr(reinterpret_cast<char *>(send_.get()));
        // nlmsg_len goes in the first four bytes, the one header field dvapi_cmn_nl_hdr leaves to
        // the form. len_ keeps it as the length to send.
        put_v<uint32_t>(send_.get(), send_size_, 0, nlmsg_len);
        put_v<uint64_t>(send_.get(), send_size_, MSG + offsetof(dva_fc_msg, magic), DV_FC_MSG_MAGIC);
        put_v<uint16_t>(send_.get(), send_size_, MSG + offsetof(dva_fc_msg, host_no),
                        static_cast<uint16_t>(host_no_));
        put_v<uint32_t>(send_.get(), send_size_, MSG + offsetof(dva_fc_msg, cmd), cmd);
        len_ = nlmsg_len;
    }

    // Data at an offset of the record u.
    bool record(size_t off, const void *src, size_t n) { return put(send_.get(), send_size_, REC + off, src, n); }
    template <typename T> bool record_v(size_t off, T v) { return record(off, &v, sizeof v); }

    // Steps 4 to 7: send, receive n bytes of message, judge the answer. `need`
    // is how much of the message the form reads on success: an answer shorter
    // than that fails instead of being read as zeros.
    bool exchange(size_t n, size_t need)
    {
        // With preset, the caller's status reads DV_EXT_FAILED from here until succeed or fail
        // writes the final one.
        if (preset_)
            set_ext(pext_, DV_EXT_FAILED);
        // These requests are refused before anything is sent: the answer's aligned space must fit
        // the receive buffer and the request length the send buffer. Example: a chunk whose
        // aligned length passes BIG_BUF fails here.
        if (dv_nl_space(n) > recv_size_ || len_ > send_size_) {
            dvtrace2(DV_DBG_ERR, name_, ": request does not fit its buffers.");
            return fail(DV_EXT_FAILED);
        }
        int got;
        {
            // Draining, sending and receiving happen under one hold of the lock, so no other
            // exchange can send or read between this request and its answer.
            std::lock_guard lk(vendor_socket_lock);
            drain_stale(fd_);
            if (send_datagram(fd_, send_.get(), len_) != 0) {
                dvtrace2(DV_DBG_ERR, name_, ": sendmsg failed. errno=", static_cast<uint64_t>(errno), 10);
                return fail(DV_EXT_FAILED);
            }
            // The receive does not wait (see dvapi_rcv_msg) and reads into the zeroed space of n
            // bytes.
            got = dvapi_rcv_msg(fd_, static_cast<int>(n), dv_src_addr, recv_.get());
        }
        if (got < 0) {
            dvtrace2(DV_DBG_ERR, name_, ": recvmsg failed. errno=", static_cast<uint64_t>(errno), 10);
            return fail(DV_EXT_FAILED);
        }
        using kind = dv_nl_verdict::kind;
        // The answer is judged after the lock is released, on this call's own buffer.
        dv_nl_verdict v = dvapi_nl_judge_answer(recv_.get(), static_cast<size_t>(got), n, need);
        switch (v.what) {
        case kind::ok:
            break;
        case kind::short_answer:
            dvtrace2(DV_DBG_ERR, name_, ": short answer. len=", static_cast<uint64_t>(got), 10);
            return fail(v.ext);
        case kind::short_error:
            dvtrace2(DV_DBG_ERR, name_, ": short error answer. len=", static_cast<uint64_t>(got), 10);
            return fail(v.ext);
        case kind::nl_error:
            dvtrace2(DV_DBG_ERR, name_, ": NLMSG_ERROR. error=",
                     static_cast<uint64_t>(-static_cast<int64_t>(v.nl_error)), 10);
            return fail(v.ext);
        case kind::driver_error:
            dvtrace2(DV_DBG_ERR, name_, ": driver error=", v.driver_error, 16);
            return fail(v.ext);
        }
        // The view starts at the reply's message and runs over the rest of the receive buffer, not
        // only the bytes received. The judge has already checked that enough of them arrived.
        answer_ = {recv_.get() + DV_NL_REPLY_MSG_OFFSET, recv_size_ - DV_NL_REPLY_MSG_OFFSET};
        return true;
    }

    // The answer's message (dva_fc_msg onwards), over the whole receive buffer.
    dv_byte_reader answer(size_t at) const
    {
        // An offset beyond the view leaves the reader at its end, so every read from it fails
        // instead of reading elsewhere.
        dv_byte_reader rd(answer_);
        if (!rd.seek(at))
            rd.seek(answer_.size());
        return rd;
    }

    // Returns 0 so that a form can end with return c.succeed(); the success trace goes out under
    // the error class.
    int succeed()
    {
        set_ext(pext_, DV_EXT_OK);
        dvtrace2(DV_DBG_ERR, name_, ": success.");
        return 0;
    }

    // The failure's extended status: forms that would leave it untouched on
    // failure write it too, so that a caller's preset 0 never reads as success.
    bool fail(uint32_t ext)
    {
        set_ext(pext_, ext);
        return false;
    }

private:
    const char *name_;
    int fd_;
    uint32_t host_no_;
    uint32_t *pext_;
    bool preset_;
    nl_buffer send_, recv_;
    size_t send_size_ = 0, recv_size_ = 0;
    uint32_t len_ = 0;
    std::span<const uint8_t> answer_;
};

// Fails a form for a request field that did not pass its own check.
int invalid(const char *text, uint32_t *pext_stat)
{
    // Returns 1 like every other failed form. text may be null for the forms that trace nothing.
    set_ext(pext_stat, DV_EXT_INVALID_PARAMETER);
    if (text)
        dvtrace(DV_DBG_ERR, text);
    return 1;
}


// A size of zero or less fails without touching *global. Otherwise the block comes back
// zero-filled from calloc.
int alloc_global(void **global, int data_size)
{
    if (data_size <= 0)
        return 1;
    *global = std::calloc(static_cast<size_t>(data_size), 1);
    return *global ? 0 : 1;
}

// Setting the pointer to null is what lets a later null check, as in dvapi_nl_get_aen, see the
// buffer as gone.
void release_global(void *&global)
{
    std::free(global);
    global = nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Sockets and buffers

int dvapi_nlm_aen_sendbuf_alloc(int data_size) { return alloc_global(&nlm_aen_sendbuf, data_size); }
int dvapi_nlm_aen_recvbuf_alloc(int data_size) { return alloc_global(&nlm_aen_recvbuf, data_size); }
int dvapi_scsi_nlm_aen_recvbuf_alloc(int data_size) { return alloc_global(&nlm_scsi_aen_recvbuf, data_size); }

// *nlm_buf is cleared first, so on any failure the caller holds null and may free it.
int dvapi_nlm_buf_alloc(int data_size, void **nlm_buf)
{
    if (!nlm_buf)
        return 1;
    *nlm_buf = nullptr;
    return alloc_global(nlm_buf, data_size);
}

// On any failure the socket is closed, both AEN buffers are released and -1 is returned.
// dv_dest_addr is reset only after success.
int dvapi_nl_open()
{
    flow_trace trace("dvapi_nl_open");
    int fd = dv_os->socket(AF_NETLINK, SOCK_RAW, DV_NETLINK_VENDOR);
    if (fd < 0) {
        dvtrace(DV_DBG_ERR, "dvapi_nl_open: socket failed. errno=", static_cast<uint64_t>(errno), 10);
        return -1;
    }
    // The && stops at the first allocation that fails.
    bool ok = dvapi_nlm_aen_sendbuf_alloc(static_cast<int>(DV_NL_AEN_BUF_SIZE)) == 0 &&
              dvapi_nlm_aen_recvbuf_alloc(static_cast<int>(DV_NL_AEN_BUF_SIZE)) == 0;
    if (ok) {
        dv_src_addr = {};
        dv_src_addr.nl_family = AF_NETLINK;
        dv_src_addr.nl_pid = static_cast<uint32_t>(dv_os->getpid());
        // Binding with this process's id lets answers addressed to it arrive on this socket.
        ok = dv_os->bind(fd, reinterpret_cast<sockaddr *>(&dv_src_addr), sizeof dv_src_addr) == 0;
        if (!ok)
            dvtrace(DV_DBG_ERR, "dvapi_nl_open: bind failed. errno=", static_cast<uint64_t>(errno), 10);
    }
    if (!ok) {
        dv_os->close(fd);
        release_global(nlm_aen_sendbuf);
        release_global(nlm_aen_recvbuf);
        return -1;
    }
    dv_dest_addr = {};
    dv_dest_addr.nl_family = AF_NETLINK;
    return fd;
}

int dvapi_nl_scsi_fc_open()
{
    flow_trace trace("dvapi_nl_scsi_fc_open");
    int fd = dv_os->socket(AF_NETLINK, SOCK_DGRAM, DV_NETLINK_SCSITRANSPORT);
    if (fd < 0) {
        dvtrace(DV_DBG_ERR, "dvapi_nl_scsi_fc_open: socket failed. errno=", static_cast<uint64_t>(errno), 10);
        return -1;
    }
    bool ok = dvapi_scsi_nlm_aen_recvbuf_alloc(static_cast<int>(DV_NL_SCSI_AEN_BUF_SIZE)) == 0;
    if (!ok)
        dvtrace(DV_DBG_ERR, "dvapi_nl_scsi_fc_open: buffer allocation failed.");
    if (ok) {
        dv_scsi_src_addr = {};
        dv_scsi_src_addr.nl_family = AF_NETLINK;
        dv_scsi_src_addr.nl_pid = static_cast<uint32_t>(dv_os->getpid());
        // The socket both binds with the event group mask and joins DV_NL_FC_EVENT_GROUP through
        // setsockopt. Either failure closes it and frees its buffer.
        dv_scsi_src_addr.nl_groups = DV_NL_FC_EVENT_BIND_MASK;
        ok = dv_os->bind(fd, reinterpret_cast<sockaddr *>(&dv_scsi_src_addr), sizeof dv_scsi_src_addr) == 0;
        if (!ok)
            dvtrace(DV_DBG_ERR, "dvapi_nl_scsi_fc_open: bind failed. errno=", static_cast<uint64_t>(errno), 10);
    }
    if (ok) {
        int group = DV_NL_FC_EVENT_GROUP;
        ok = dv_os->setsockopt(fd, DV_SOL_NETLINK, DV_NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
        if (!ok)
            dvtrace(DV_DBG_ERR, "dvapi_nl_scsi_fc_open: setsockopt failed. errno=", static_cast<uint64_t>(errno), 10);
    }
    if (!ok) {
        dv_os->close(fd);
        release_global(nlm_scsi_aen_recvbuf);
        return -1;
    }
    return fd;
}

void dvapi_cmn_nl_hdr(char *buf)
{
    if (!buf)
        return;
    auto *p = reinterpret_cast<uint8_t *>(buf);
    nlmsghdr h = {};
    h.nlmsg_type = DV_NL_REQ_TYPE;
    h.nlmsg_pid = static_cast<uint32_t>(dv_os->getpid());
    // nlmsg_flags and nlmsg_seq stay zero. The SCSI header goes right after the netlink header, at
    // DV_NL_HDR_LEN.
    dv_scsi_nl_hdr s = {DV_SCSI_NL_VERSION, 0, DV_SCSI_NL_MAGIC, DV_SCSI_NL_MSGTYPE, 0};
    // Every field but nlmsg_len, which the form sets.
    std::memcpy(p + 4, reinterpret_cast<const uint8_t *>(&h) + 4, sizeof h - 4);
    std::memcpy(p + DV_NL_HDR_LEN, &s, sizeof s);
}

int dvapi_rcv_msg(int dv_nl_fd, int size, sockaddr_nl src_addr, void *buf)
{
    // A size outside 0 to DV_NL_RCV_MAX, or a null buffer, fails as -1 without a receive.
    if (size < 0 || size > DV_NL_RCV_MAX || !buf)
        return -1;
    size_t space = dv_nl_space(static_cast<size_t>(size));
    // The buffer must hold dv_nl_space(size) bytes. Bytes that are not received read as zero.
    std::memset(buf, 0, space);
    iovec iov = {buf, space};
    msghdr m = {};
    // src_addr is a copy, so the sender's address that recvmsg writes into it is dropped on
    // return.
    m.msg_name = &src_addr;
    m.msg_namelen = sizeof src_addr;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // MSG_DONTWAIT makes this return -1 at once when no datagram is queued, instead of waiting for
    // one.
    return static_cast<int>(dv_os->recvmsg(dv_nl_fd, &m, MSG_DONTWAIT));
}

// ---------------------------------------------------------------------------
// Forms

int dvapi_nl_whxx_reset(int dv_nl_fd, uint32_t host_no, int diag_fw, uint32_t *pext_stat)
{
    // diag_fw travels as the record's first 32-bit word, and a 20-byte answer is both asked for
    // and needed.
    flow_trace trace("dvapi_nl_whxx_reset");
    nl_call c("dvapi_nl_whxx_reset", dv_nl_fd, host_no, pext_stat, true);
    if (!c.alloc(MGMT_SEND, BIG_BUF))
        return 1;
    c.start(DV_NLC_WHXX_RESET, DV_NL_REQ_LEN);
    c.record_v<uint32_t>(0, static_cast<uint32_t>(diag_fw));
    return c.exchange(20, 20) ? c.succeed() : 1;
}

int dvapi_nl_whxx_updatefw(int dv_nl_fd, uint32_t host_no, VORDA_UPDATE_FW *pFwInfo, uint32_t *pext_stat)
{
    const char *name = "dvapi_nl_whxx_updatefw";
    flow_trace trace(name);
    // A null image pointer is accepted only for a total of zero, which sends nothing and reports
    // success.
    if (!pFwInfo || (pFwInfo->TotalByteCount && !pFwInfo->pFwDataBytes))
        return invalid("dvapi_nl_whxx_updatefw: no image.", pext_stat);
    nl_call c(name, dv_nl_fd, host_no, pext_stat, true);
    if (!c.alloc(BIG_BUF, BIG_BUF))
        return 1;
    uint32_t total = pFwInfo->TotalByteCount;
    // Example: a total of two chunks plus 5 bytes goes as three requests at offsets 0, DV_NL_CHUNK
    // and 2*DV_NL_CHUNK, the last carrying 5 bytes. The first failure stops the loop, and earlier
    // chunks stay sent.
    for (uint32_t done = 0; done < total;) {
        uint32_t chunk = std::min(DV_NL_CHUNK, total - done);
        c.start(DV_NLC_WHXX_UPDATE_FW, static_cast<uint32_t>(dv_nl_align(chunk + DV_NL_REQ_LEN)));
        // Flags 8 sets the record's first word to 1 and any other value sets it to 0; the offset,
        // chunk length and total follow.
        msg_update_fw m = {pFwInfo->Flags == 8 ? 1u : 0u, done, chunk, total};
        c.record(0, &m, sizeof m);
        c.record(sizeof m, pFwInfo->pFwDataBytes + done, chunk);
        if (!c.exchange(20, 20))
            return 1;
        done += chunk;
    }
    return c.succeed();
}

int dvapi_nl_whxx_mgmt(int dv_nl_fd, uint32_t host_no, VORDA_MANAGE_INFO *pMgmtInfo, uint32_t *pext_stat)
{
    const char *name = "dvapi_nl_whxx_mgmt";
    flow_trace trace(name);
    if (!pMgmtInfo)
        return invalid("dvapi_nl_whxx_mgmt: no request.", pext_stat);
    uint16_t op = pMgmtInfo->Operation;
    // Example: a write of MGMT_SEND - MGMT_PAYLOAD + 1 bytes is refused, as is any total whose
    // 40-byte message plus data needs more space than BIG_BUF.
    uint32_t total = pMgmtInfo->TotalByteCount;
    // Operations 0, 1 and 3 carry data through pDataBytes: 1 sends it, while 0 and 3 receive it.
    bool moves_data = op == 0 || op == 1 || op == 3;
    // The write data must fit the fixed request, and the answer the receive buffer.
    if ((op == 1 && total > MGMT_SEND - MGMT_PAYLOAD) ||
        dv_nl_space(size_t{40} + total) > BIG_BUF || (moves_data && total && !pMgmtInfo->pDataBytes))
        return invalid("dvapi_nl_whxx_mgmt: data length beyond the request or answer.", pext_stat);
    nl_call c(name, dv_nl_fd, host_no, pext_stat, true);
    if (!c.alloc(MGMT_SEND, BIG_BUF))
        return 1;
    c.start(DV_NLC_WHXX_MGMT, static_cast<uint32_t>(MGMT_SEND));
    dvawh_msg_mgmt m = {};
    const VORDA_ACCESS_PARAMETERS &p = pMgmtInfo->Parameters;
    switch (op) {
    case 0:
    case 1:
        m.cmd = op;
        m.mgmtp.mem.start_addr = p.VordaMemory.StartingAddr;
        m.len = total;
        break;
    case 2:
        m.cmd = 2;
        m.mgmtp.config.id = p.VordaConfig.ConfigParamID;
        m.mgmtp.config.param0 = p.VordaConfig.ConfigParamData0;
        m.mgmtp.config.param1 = p.VordaConfig.ConfigParamData1;
        m.len = total;
        break;
    case 3:
        m.cmd = 3;
        m.mgmtp.info.type = p.VordaInfo.InfoDataType;
        m.mgmtp.info.context = p.VordaInfo.InfoContext;
        m.len = total;
        break;
    // Any other operation is still sent, with an all-zero record.
    default:
        break; // sent all zero
    }
    c.record(0, &m, sizeof m);
    if (op == 1)
        c.record(sizeof m, pMgmtInfo->pDataBytes, total);
    bool reads = op == 0 || op == 3;
    // Reads need the whole 40-byte head plus total bytes. The other operations need only the 20
    // bytes that carry the driver's result.
    if (!c.exchange(40 + size_t{total}, reads ? 40 + size_t{total} : 20))
        return 1;
    if (reads) {
        dv_byte_reader rd = c.answer(40);
        // The data starts 40 bytes into the answer's message. A copy that would run past the
        // buffer fails the call.
        if (!rd.copy(pMgmtInfo->pDataBytes, total)) {
            c.fail(DV_EXT_FAILED);
            return 1;
        }
        if (dv_debug & (DV_DBG_ERR | DV_DBG_API))
            dvdbg_dump("Payload:", pMgmtInfo->pDataBytes, 8, std::min<uint32_t>(total, 128));
    }
    return c.succeed();
}

int dvapi_nl_loopback_test(int dv_nl_fd, uint32_t host_no, void *ploopback_req, uint32_t, void *ploopback_rsp,
                           uint32_t, uint32_t *pext_stat)
{
    const char *name = "dvapi_nl_loopback_test";
    flow_trace trace(name);
    if (!ploopback_req || !ploopback_rsp)
        return invalid("dvapi_nl_loopback_test: no request or response.", pext_stat);
    auto *req = static_cast<INT_LOOPBACK_REQ *>(ploopback_req);
    auto *rsp = static_cast<INT_LOOPBACK_RSP *>(ploopback_rsp);
    uint32_t count = req->TransferCount;
    if (rsp->BufferLength < req->BufferLength)
        return invalid("dvapi_nl_loopback_test: Rx buffer smaller than Tx buffer", pext_stat);
    if (count == 0)
        return invalid("dvapi_nl_loopback_test: Zero xfer count", pext_stat);
    // The chunks run over TransferCount: it must stay inside both buffers.
    auto *tx = static_cast<const uint8_t *>(dvapi_64bit_to_ptr(req->BufferAddress));
    auto *rx = static_cast<uint8_t *>(dvapi_64bit_to_ptr(rsp->BufferAddress));
    // Each chunk reads tx at its offset and writes rx at the same offset, so count must lie within
    // req's buffer. rsp's buffer is at least as large, by the check above.
    if (count > req->BufferLength || !tx || !rx)
        return invalid("dvapi_nl_loopback_test: Transfer count beyond the buffers", pext_stat);

    nl_call c(name, dv_nl_fd, host_no, pext_stat, true);
    if (!c.alloc(BIG_BUF, BIG_BUF))
        return 1;
    // The status is set here as well, so it reads failed through both loops until succeed.
    set_ext(pext_stat, DV_EXT_FAILED);
    msg_loopback last = {};
    for (uint32_t done = 0; done < count;) {
        uint32_t chunk = std::min(DV_NL_CHUNK, count - done);
        // Every write chunk repeats the full test description with its own offset and length.
        c.start(DV_NLC_LOOPBACK_WRITE, static_cast<uint32_t>(dv_nl_align(chunk + DV_NL_REQ_LEN)));
        msg_loopback m = {};
        m.options = req->Options;
        m.tx_cnt = count;
        m.iter_cnt = req->IterationCount;
        m.tx_buf_address = req->BufferAddress;
        m.tx_buf_len = req->BufferLength;
        m.rx_buf_address = rsp->BufferAddress;
        m.rx_buf_len = rsp->BufferLength;
        m.offset = done;
        m.len = chunk;
        m.total_len = req->BufferLength;
        c.record(0, &m, sizeof m);
        // The chunk's bytes follow the record, taken from tx at the same offset.
        c.record(sizeof m, tx + done, chunk);
        // Each answer must reach only as far as reserved. Copying into last keeps the final
        // chunk's counters for rsp.
        if (!c.exchange(112, DV_FC_MSG_RECORD_OFFSET + offsetof(msg_loopback, reserved)))
            return 1;
        c.answer(DV_FC_MSG_RECORD_OFFSET).copy(&last, offsetof(msg_loopback, reserved));
        done += chunk;
    }
    rsp->CompletionStatus = last.comp_stat;
    rsp->CrcErrorCount = last.crc_err_cnt;
    rsp->DisparityErrorCount = last.disparity_err_cnt;
    rsp->FrameLengthErrorCount = last.frame_len_err_cnt;
    rsp->IterationCountLastError = last.iter_cnt_last_err;
    rsp->CommandSent = last.cmd_sent;
    for (uint32_t done = 0; done < count;) {
        uint32_t chunk = std::min(DV_NL_CHUNK, count - done);
        c.start(DV_NLC_LOOPBACK_READ, static_cast<uint32_t>(dv_nl_align(chunk + DV_NL_REQ_LEN)));
        // A read request carries only the offset, the length and the response buffer's length; the
        // rest of the record stays zero.
        c.record_v<uint32_t>(offsetof(msg_loopback, offset), done);
        c.record_v<uint32_t>(offsetof(msg_loopback, len), chunk);
        c.record_v<uint32_t>(offsetof(msg_loopback, total_len), rsp->BufferLength);
        size_t n = 112 + size_t{chunk};
        // Any failure in the read phase reports DV_EXT_FAILED, replacing whatever status exchange
        // wrote.
        if (!c.exchange(n, n) || !c.answer(112).copy(rx + done, chunk)) {
            c.fail(DV_EXT_FAILED);
            return 1;
        }
        done += chunk;
    }
    return c.succeed();
}

namespace {

// Link rates of a remote port: the caller's Gbit value and the driver's code.
struct speed_code {
    uint16_t gbit;
    uint16_t code;
};
// Pairs of Gbit rate and driver code, searched both ways. A rate that is not listed cannot be set.
constexpr speed_code port_speeds[] = {{1, 0}, {2, 1}, {4, 3}, {8, 4}, {16, 19}, {22, 5}, {50, 6}, {100, 7}};

} // namespace

int dvapi_nl_port_param(int dv_nl_fd, uint32_t host_no, void *pbuf, uint32_t, uint32_t *pext_stat)
{
    const char *name = "dvapi_nl_port_param";
    flow_trace trace(name);
    auto *pp = static_cast<INT_PORT_PARAM *>(pbuf);
    // Only destination type 2 is accepted.
    if (!pp || pp->FCScsiAddr.DestType != 2)
        return invalid("dvapi_nl_port_param: Invalid destination type", pext_stat);
    nl_call c(name, dv_nl_fd, host_no, pext_stat, false);
    if (!c.alloc(PORT_BUF, PORT_BUF))
        return 1;
    dva_port_param rec = {};
    std::memcpy(&rec.fc_scsi_addr.dest_addr, &pp->FCScsiAddr.DestAddr, sizeof rec.fc_scsi_addr.dest_addr);
    rec.fc_scsi_addr.dest_type = pp->FCScsiAddr.DestType;
    // A nonzero Mode sets the mode and the speed: Speed 16 goes as code 19, and Speed 3 is
    // refused. Mode 0 leaves both zero and asks for the current speed.
    if (pp->Mode != 0) {
        const speed_code *s = std::find_if(std::begin(port_speeds), std::end(port_speeds),
                                           [&](const speed_code &e) { return e.gbit == pp->Speed; });
        if (s == std::end(port_speeds))
            return invalid("dvapi_nl_port_param: Invalid speed", pext_stat);
        rec.mode = pp->Mode;
        rec.speed = s->code;
    }
    c.start(DV_NLC_PORT_PARAM, DV_NL_REQ_LEN);
    c.record(0, &rec, sizeof rec);
    // A query needs the 40 bytes that reach the speed field; a set needs only the 20 bytes with
    // the driver's result.
    if (!c.exchange(40, pp->Mode == 0 ? 40 : 20))
        return 1;
    if (pp->Mode == 0) {
        uint16_t code = 0;
        c.answer(DV_FC_MSG_RECORD_OFFSET + offsetof(dva_port_param, speed)).host(code);
        const speed_code *s = std::find_if(std::begin(port_speeds), std::end(port_speeds),
                                           [&](const speed_code &e) { return e.code == code; });
        // A code missing from the table comes back as 0xFFFF; for example, code 2 does.
        pp->Speed = s == std::end(port_speeds) ? 0xFFFF : s->gbit;
    }
    return c.succeed();
}

namespace {

int qos_request(const char *name, int fd, uint32_t host_no, uint8_t oper, uint32_t *pext_stat)
{
    flow_trace trace(name);
    nl_call c(name, fd, host_no, pext_stat, true);
    if (!c.alloc(DV_NL_REQ_LEN, DV_NL_REQ_LEN))
        return 1;
    c.start(DV_NLC_QOS, DV_NL_REQ_LEN);
    // The record's second field carries the operation: the flag for enable or disable, 2 to read
    // the configuration and 3 to write it.
    dva_fcp_prio_param p = {1, oper, {0, 0}, 0};
    c.record(0, &p, sizeof p);
    return c.exchange(20, 20) ? c.succeed() : 1;
}

} // namespace

// flag is passed through unchecked as the operation byte.
int dvapi_nl_enable_disable_qos(int dv_nl_fd, uint32_t host_no, uint8_t flag, uint32_t *pext_stat)
{
    return qos_request("dvapi_nl_enable_disable_qos", dv_nl_fd, host_no, flag, pext_stat);
}

int dvapi_nl_get_qos_config(int dv_nl_fd, uint32_t host_no, void *qos, uint32_t qos_size, uint32_t *pext_stat)
{
    const char *name = "dvapi_nl_get_qos_config";
    flow_trace trace(name);
    // The configuration must fit what a receive may return after its offset. A null buffer is
    // allowed only with size 0.
    if ((qos_size && !qos) || qos_size > DV_NL_RCV_MAX - QOS_CFG_OFFSET)
        return invalid("dvapi_nl_get_qos_config: configuration size beyond the answer.", pext_stat);
    nl_call c(name, dv_nl_fd, host_no, pext_stat, true);
    // The receive buffer grows with qos_size and is aligned the same way as a request.
    if (!c.alloc(DV_NL_REQ_LEN, dv_nl_align(size_t{qos_size} + DV_NL_REQ_LEN)))
        return 1;
    c.start(DV_NLC_QOS, DV_NL_REQ_LEN);
    dva_fcp_prio_param p = {1, 2, {0, 0}, qos_size};
    c.record(0, &p, sizeof p);
    size_t n = QOS_CFG_OFFSET + size_t{qos_size};
    // The configuration comes back right after the prio record, at QOS_CFG_OFFSET within the
    // message.
    if (!c.exchange(n, n) || !c.answer(QOS_CFG_OFFSET).copy(qos, qos_size)) {
        c.fail(DV_EXT_FAILED);
        return 1;
    }
    return c.succeed();
}

int dvapi_nl_set_qos_config(int dv_nl_fd, uint32_t host_no, void *qos, uint32_t qos_size, uint32_t *pext_stat)
{
    const char *name = "dvapi_nl_set_qos_config";
    flow_trace trace(name);
    // Only so much of a configuration travels in the fixed request: refuse
    // more rather than report success for a configuration cut short.
    if ((qos_size && !qos) || qos_size > QOS_SET_MAX)
        return invalid("dvapi_nl_set_qos_config: configuration larger than the request.", pext_stat);
    nl_call c(name, dv_nl_fd, host_no, pext_stat, true);
    // The send buffer is sized for the data while nlmsg_len stays DV_NL_REQ_LEN. A full 2044 bytes
    // ends exactly at DV_NL_REQ_LEN.
    if (!c.alloc(dv_nl_align(size_t{qos_size} + DV_NL_REQ_LEN), DV_NL_REQ_LEN))
        return 1;
    c.start(DV_NLC_QOS, DV_NL_REQ_LEN);
    dva_fcp_prio_param p = {1, 3, {0, 0}, qos_size};
    c.record(0, &p, sizeof p);
    c.record(sizeof p, qos, qos_size);
    return c.exchange(20, 20) ? c.succeed() : 1;
}

int dvapi_nl_set_reset_diag_mode(int dv_nl_fd, uint32_t host_no, uint8_t mode, uint32_t *pext_stat)
{
    flow_trace trace("dvapi_nl_set_reset_diag_mode");
    nl_call c("dvapi_nl_set_reset_diag_mode", dv_nl_fd, host_no, pext_stat, true);
    if (!c.alloc(DV_NL_REQ_LEN, DV_NL_REQ_LEN))
        return 1;
    // The buffers are allocated before the mode is checked. A mode other than 0 or 1 fails with
    // DV_EXT_FAILED, not as an invalid parameter.
    set_ext(pext_stat, DV_EXT_FAILED);
    if (mode != 0 && mode != 1)
        return 1;
    c.start(DV_NLC_DIAG_MODE, DV_NL_REQ_LEN);
    c.record_v<uint32_t>(0, mode);
    return c.exchange(20, 20) ? c.succeed() : 1;
}

namespace {

// The largest record the FRU forms accept: its length must still fit nlmsg_len.
constexpr uint32_t FRU_MAX = 0xFFFF0000u;

} // namespace

int dvapi_nl_update_fru_versions(int dv_nl_fd, uint32_t host_no, void *fru_img, uint32_t fru_size,
                                 uint32_t *pext_stat)
{
    const char *name = "dvapi_nl_update_fru_versions";
    flow_trace trace(name);
    if ((fru_size && !fru_img) || fru_size > FRU_MAX)
        return invalid(nullptr, pext_stat);
    // Example: a 100-byte record goes in a request of dv_nl_align(100 + DV_NL_REQ_LEN) bytes,
    // which is also its nlmsg_len.
    size_t len = dv_nl_align(size_t{fru_size} + DV_NL_REQ_LEN);
    nl_call c(name, dv_nl_fd, host_no, pext_stat, false);
    // The answer buffer is a fixed PORT_BUF, whatever the record's size.
    if (!c.alloc(len, PORT_BUF))
        return 1;
    c.start(DV_NLC_FRU_VERSIONS, static_cast<uint32_t>(len));
    c.record(0, fru_img, fru_size);
    return c.exchange(20, 20) ? c.succeed() : 1;
}

int dvapi_nl_fru_status(int dv_nl_fd, uint32_t host_no, void *stat_reg, uint32_t stat_size, uint32_t cmd,
                        uint32_t *pext_stat)
{
    const char *name = "dvapi_nl_fru_status";
    flow_trace trace(name);
    if ((stat_size && !stat_reg) || stat_size > FRU_MAX)
        return invalid(nullptr, pext_stat);
    size_t len = dv_nl_align(size_t{stat_size} + DV_NL_REQ_LEN);
    nl_call c(name, dv_nl_fd, host_no, pext_stat, false);
    if (!c.alloc(len, len))
        return 1;
    // cmd comes from the caller. Only DV_NLC_FRU_STATUS_READ reads the record back.
    c.start(cmd, static_cast<uint32_t>(len));
    c.record(0, stat_reg, stat_size);
    bool reads = cmd == DV_NLC_FRU_STATUS_READ;
    // The judge requires the smaller of 34 and the read's full length, and never less than 20.
    if (!c.exchange(34, reads ? DV_FC_MSG_RECORD_OFFSET + size_t{stat_size} : 20))
        return 1;
    if (reads)
        c.answer(DV_FC_MSG_RECORD_OFFSET).copy(stat_reg, stat_size);
    return c.succeed();
}

namespace {

int i2c_form(const char *name, uint32_t cmd, int fd, uint32_t host_no, uint16_t dev, uint16_t adr, uint16_t opt,
             uint16_t len, uint8_t *i2c, uint32_t *pext_stat)
{
    flow_trace trace(name);
    // A null buffer is allowed only for a zero length.
    if (len && !i2c)
        return invalid(nullptr, pext_stat);
    nl_call c(name, fd, host_no, pext_stat, false);
    if (!c.alloc(I2C_SEND, PORT_BUF))
        return 1;
    bool reads = cmd == DV_NLC_GET_I2C;
    bool ok = true;
    // The lambda gets each piece's device offset, its length and the bytes already done, and
    // copies to or from i2c at done. Each piece must fit a.buffer for the memcpy.
    bool sent = dvapi_i2c_exchanges(adr, len, [&](uint16_t offset, uint16_t chunk, uint32_t done) {
        c.start(cmd, static_cast<uint32_t>(I2C_SEND));
        dva_i2c_access a = {};
        a.device = dev;
        a.offset = offset;
        a.option = opt;
        a.length = chunk;
        if (!reads && chunk)
            std::memcpy(a.buffer, i2c + done, chunk);
        c.record(0, &a, sizeof a);
        constexpr size_t buf_at = DV_FC_MSG_RECORD_OFFSET + offsetof(dva_i2c_access, buffer);
        // A read needs the answer up to the end of its piece inside the buffer field; a write
        // needs only 20 bytes.
        if (!c.exchange(92, reads ? buf_at + chunk : 20))
            return ok = false;
        if (reads && chunk)
            c.answer(buf_at).copy(i2c + done, chunk);
        return true;
    });
    // A false result from dvapi_i2c_exchanges is reported as an invalid parameter.
    if (!sent)
        return invalid(nullptr, pext_stat);
    if (!ok)
        return 1;
    return c.succeed();
}

} // namespace

int dvapi_nl_get_i2c(int dv_nl_fd, uint32_t host_no, uint16_t dev, uint16_t adr, uint16_t opt, uint16_t len,
                     uint8_t *i2c, uint32_t *pext_stat)
{
    return i2c_form("dvapi_nl_get_i2c", DV_NLC_GET_I2C, dv_nl_fd, host_no, dev, adr, opt, len, i2c, pext_stat);
}

int dvapi_nl_set_i2c(int dv_nl_fd, uint32_t host_no, uint16_t dev, uint16_t adr, uint16_t opt, uint16_t len,
                     uint8_t *i2c, uint32_t *pext_stat)
{
    return i2c_form("dvapi_nl_set_i2c", DV_NLC_SET_I2C, dv_nl_fd, host_no, dev, adr, opt, len, i2c, pext_stat);
}

namespace {

// Both serdes forms: the record, then `val` back from the answer on a read.
template <typename R>
int serdes_form(const char *name, uint32_t cmd, int fd, uint32_t host_no, R *serdes, uint32_t *pext_stat)
{
    flow_trace trace(name);
    if (!serdes)
        return invalid(nullptr, pext_stat);
    nl_call c(name, fd, host_no, pext_stat, false);
    if (!c.alloc(DV_NL_REQ_LEN, DV_NL_REQ_LEN))
        return 1;
    c.start(cmd, DV_NL_REQ_LEN);
    R r = {};
    r.cmd = serdes->cmd;
    r.addr = serdes->addr;
    // cmd 2 sends val and cmd 1 reads it back. For any other cmd, val goes as zero and nothing is
    // read.
    if (serdes->cmd == 2)
        r.val = serdes->val;
    c.record(0, &r, sizeof r);
    constexpr size_t val_at = DV_FC_MSG_RECORD_OFFSET + offsetof(R, val);
    constexpr size_t n = DV_FC_MSG_RECORD_OFFSET + sizeof(R);
    // A read needs the whole record in the answer; otherwise 20 bytes suffice.
    if (!c.exchange(n, serdes->cmd == 1 ? n : 20))
        return 1;
    if (serdes->cmd == 1) {
        decltype(r.val) v = 0;
        c.answer(val_at).host(v);
        serdes->val = v;
    }
    return c.succeed();
}

} // namespace

int dvapi_nl_serdes_reg_ops(int dv_nl_fd, uint32_t host_no, dva_serdes_reg *serdes, uint32_t *pext_stat)
{
    return serdes_form("dvapi_nl_serdes_reg_ops", DV_NLC_SERDES, dv_nl_fd, host_no, serdes, pext_stat);
}

int dvapi_nl_serdes_reg_ops_ex(int dv_nl_fd, uint32_t host_no, dva_serdes_reg_ex *serdes, uint32_t *pext_stat)
{
    return serdes_form("dvapi_nl_serdes_reg_ops_ex", DV_NLC_SERDES_EX, dv_nl_fd, host_no, serdes, pext_stat);
}

// ---------------------------------------------------------------------------
dv_nl_verdict dvapi_nl_judge_answer(const uint8_t *answer, size_t got, size_t asked, size_t need)
{
    using kind = dv_nl_verdict::kind;
    // An answer too short to reach the type field returns v exactly as it was built.
    dv_nl_verdict v;
    dv_byte_reader rd({answer, answer ? got : 0});
    uint16_t type = 0;
    // The message type sits 4 bytes into the netlink header, right after nlmsg_len.
    if (!rd.seek(4) || !rd.host(type))
        return v;
    if (type == DV_NLMSG_ERROR) {
        // The error value follows the netlink header and is negative. -ENODEV maps to
        // DV_EXT_NETLINK_NO_DEVICE, and every other value maps to DV_EXT_FAILED.
        if (!rd.seek(DV_NL_HDR_LEN) || !rd.host(v.nl_error)) {
            v.what = kind::short_error;
            return v;
        }
        v.what = kind::nl_error;
        v.ext = v.nl_error == -ENODEV ? DV_EXT_NETLINK_NO_DEVICE : DV_EXT_FAILED;
        return v;
    }
    // These are the bytes after the reply's message offset; a reply no longer than that offset has
    // none.
    size_t msg_len = got > DV_NL_REPLY_MSG_OFFSET ? got - DV_NL_REPLY_MSG_OFFSET : 0;
    // The message must reach the smaller of need and asked, and at least 20 bytes. Example: a
    // 100-byte management read asks for and needs 140, while a write asks 140 but needs 20, so a
    // 20-byte answer passes only the write.
    if (msg_len < std::max<size_t>(std::min(need, asked), 20) ||
        !rd.seek(DV_NL_REPLY_MSG_OFFSET + offsetof(dva_fc_msg, error)) || !rd.host(v.driver_error))
        return v;
    // A nonzero error word from the driver fails the answer even when it is long enough.
    if (v.driver_error != 0) {
        v.what = kind::driver_error;
        return v;
    }
    v.what = kind::ok;
    v.ext = DV_EXT_OK;
    return v;
}

// Event fetches

namespace {

// Every event's host number is stored in the RSCN part of the payload, whatever its code.
void set_host(EXT_ASYNC_EVENT &e, uint32_t host_no) { e.Payload.RSCN.host_no = host_no; }

} // namespace

int dvapi_nl_decode_aen_log(const uint8_t *answer, size_t len, uint32_t host_no, EXT_ASYNC_EVENT *out,
                            uint32_t *driver_error)
{
    // A null answer is read as empty, so the first seek fails and -1 comes back.
    dv_byte_reader rd({answer, answer ? len : 0});
    uint32_t err = 0;
    // The answer's type is not looked at: the word where the driver puts its
    // result decides.
    if (!rd.seek(DV_NL_REPLY_MSG_OFFSET + offsetof(dva_fc_msg, error)) || !rd.host(err))
        return -1;
    if (driver_error)
        *driver_error = err;
    // A driver error is reported through *driver_error, with no entries made.
    if (err != 0)
        return 0;
    uint32_t n = 0;
    // The entry count comes first in the record, with the log right after it. A missing count
    // yields no entries.
    if (!rd.seek(DV_NL_REPLY_MSG_OFFSET + DV_FC_MSG_RECORD_OFFSET) || !rd.host(n))
        return 0;
    // The driver's log holds 256 entries; no count makes us read past them.
    n = std::min(n, DV_AEN_LOG_ENTRIES);
    // Only the newest DV_NL_AEN_MAX entries are kept. Example with 64: a count of 100 decodes
    // entries 36 to 99, and a count of 300 is first cut to 256 and decodes 192 to 255.
    uint32_t first = n > DV_NL_AEN_MAX ? n - DV_NL_AEN_MAX : 0;
    size_t log_at = rd.pos();
    int made = 0;
    for (uint32_t i = first; i < n; i++) {
        dvfc_aen_entry e;
        if (!rd.seek(log_at + size_t{i} * sizeof e) || !rd.host(e))
            break; // an answer cut short holds no more entries
        // out must have room for DV_NL_AEN_MAX events. Fields other than the code, the host and,
        // for 0x8015, the RSCN bytes keep what out held.
        EXT_ASYNC_EVENT &r = out[made++];
        r.AsyncEventCode = e.event_code;
        set_host(r, host_no);
        if (e.event_code == 0x8015) {
            // Example: payload words 0x0102 and 0x0304 give AddrFormat 0x01 and RSCNInfo 0x02,
            // 0x03, 0x04.
            r.Payload.RSCN.AddrFormat = static_cast<uint8_t>(e.payload[0] >> 8);
            r.Payload.RSCN.RSCNInfo[0] = static_cast<uint8_t>(e.payload[0]);
            r.Payload.RSCN.RSCNInfo[1] = static_cast<uint8_t>(e.payload[1] >> 8);
            r.Payload.RSCN.RSCNInfo[2] = static_cast<uint8_t>(e.payload[1]);
        }
    }
    return made;
}

// Fetches the driver's event log over the vendor socket and decodes it into pevent_buf.
int dvapi_nl_get_aen(uint32_t host_no, EXT_ASYNC_EVENT *pevent_buf, uint32_t *buf_size)
{
    const char *name = "dvapi_nl_get_aen";
    flow_trace trace(name);
    // This needs dvapi_nl_open to have succeeded: its socket and both AEN buffers.
    if (!pevent_buf || !buf_size || gnl_fd < 0 || !nlm_aen_sendbuf || !nlm_aen_recvbuf)
        return 1;
    auto *sb = static_cast<uint8_t *>(nlm_aen_sendbuf);
    int got;
    {
        // The request is built in the shared global buffer, so building, sending and receiving all
        // happen under the vendor socket's lock.
        std::lock_guard lk(vendor_socket_lock);
        std::memset(sb, 0, DV_NL_AEN_BUF_SIZE);
        dvapi_cmn_nl_hdr(reinterpret_cast<char *>(sb));
        put_v<uint32_t>(sb, DV_NL_AEN_BUF_SIZE, 0, DV_NL_REQ_LEN);
        put_v<uint64_t>(sb, DV_NL_AEN_BUF_SIZE, MSG + offsetof(dva_fc_msg, magic), DV_FC_MSG_MAGIC);
        put_v<uint16_t>(sb, DV_NL_AEN_BUF_SIZE, MSG + offsetof(dva_fc_msg, host_no), static_cast<uint16_t>(host_no));
        put_v<uint32_t>(sb, DV_NL_AEN_BUF_SIZE, MSG + offsetof(dva_fc_msg, cmd), DV_NLC_GET_AEN);
        drain_stale(gnl_fd);
        if (send_datagram(gnl_fd, sb, DV_NL_REQ_LEN) != 0) {
            dvtrace(DV_DBG_ERR, "dvapi_nl_get_aen: sendmsg failed. errno=", static_cast<uint64_t>(errno), 10);
            return 1;
        }
        // The answer space asked for is one dva_fc_msg.
        got = dvapi_rcv_msg(gnl_fd, static_cast<int>(DV_FC_MSG_SIZE), dv_src_addr, nlm_aen_recvbuf);
    }
    if (got < 0) {
        dvtrace(DV_DBG_ERR, "dvapi_nl_get_aen: recvmsg failed. errno=", static_cast<uint64_t>(errno), 10);
        return 1;
    }
    uint32_t err = 0;
    int made = dvapi_nl_decode_aen_log(static_cast<const uint8_t *>(nlm_aen_recvbuf), static_cast<size_t>(got),
                                       host_no, pevent_buf, &err);
    if (made < 0) {
        dvtrace(DV_DBG_ERR, "dvapi_nl_get_aen: short answer. len=", static_cast<uint64_t>(got), 10);
        return 1;
    }
    // Returns 1 on a transport failure or a short answer, 2 on a driver error, and 0 otherwise.
    // *buf_size is written only when 0 is returned.
    if (err != 0) {
        dvtrace(DV_DBG_ERR, "dvapi_nl_get_aen: driver error=", err, 16);
        return 2;
    }
    *buf_size = static_cast<uint32_t>(made) * sizeof(EXT_ASYNC_EVENT);
    return 0;
}

bool dvapi_nl_decode_fc_event(const uint8_t *datagram, size_t len, uint32_t *host_no, EXT_ASYNC_EVENT *out)
{
    // The event record follows the netlink header. A datagram shorter than both fails.
    dv_byte_reader rd({datagram, datagram ? len : 0});
    dv_fc_nl_event ev;
    if (!rd.seek(DV_NL_HDR_LEN) || !rd.host(ev))
        return false;
    *host_no = ev.host_no;
    set_host(*out, ev.host_no);
    static constexpr uint32_t codes[] = {0x8010, 0x8011, 0x8012, 0x8013, 0x8015};
    // Code n from 1 to 5 takes codes[n - 1]. Any other code leaves AsyncEventCode as out held it,
    // and the call still returns true.
    if (ev.event_code >= 1 && ev.event_code <= 5)
        out->AsyncEventCode = codes[ev.event_code - 1];
    if (ev.event_code == 5) {
        // event_data is split from its top byte down: 0x01020304 gives AddrFormat 0x01 and
        // RSCNInfo 0x02, 0x03, 0x04.
        out->Payload.RSCN.AddrFormat = static_cast<uint8_t>(ev.event_data >> 24);
        out->Payload.RSCN.RSCNInfo[0] = static_cast<uint8_t>(ev.event_data >> 16);
        out->Payload.RSCN.RSCNInfo[1] = static_cast<uint8_t>(ev.event_data >> 8);
        out->Payload.RSCN.RSCNInfo[2] = static_cast<uint8_t>(ev.event_data);
    }
    return true;
}

int dvapi_nl_scsi_fc_get_aen(uint32_t, EXT_ASYNC_EVENT *pevent_buf, uint32_t *buf_size)
{
    const char *name = "dvapi_nl_scsi_fc_get_aen";
    flow_trace trace(name);
    // This needs dvapi_nl_scsi_fc_open to have succeeded. The host argument is not used; each
    // event's host comes from its datagram.
    if (!pevent_buf || !buf_size || gnl_scsi_fc_fd < 0 || !nlm_scsi_aen_recvbuf)
        return 1;
    auto *buf = static_cast<uint8_t *>(nlm_scsi_aen_recvbuf);
    int made = 0;
    bool drained = false;
    // There are at most DV_NL_AEN_MAX receives per call, so pevent_buf must hold that many events.
    for (int i = 0; i < DV_NL_AEN_MAX; i++) {
        std::memset(buf, 0, DV_NL_SCSI_AEN_BUF_SIZE);
        int got = dvapi_rcv_msg(gnl_scsi_fc_fd, static_cast<int>(sizeof(dv_fc_nl_event)), dv_scsi_src_addr, buf);
        // A receive that fails with EAGAIN means the queue is empty. Any other failure, or a zero
        // length, just ends the loop.
        if (got <= 0) {
            drained = got < 0 && errno == EAGAIN;
            break;
        }
        // The event starts as the caller's own entry, so fields the decode does not set keep their
        // contents.
        EXT_ASYNC_EVENT ev = pevent_buf[made];
        uint32_t host = 0;
        // A datagram cut short or of a host that is not ours is dropped; it
        // still counts toward the 64.
        if (!dvapi_nl_decode_fc_event(buf, static_cast<size_t>(got), &host, &ev) || !dvapi_port_of_host(host))
            continue;
        pevent_buf[made++] = ev;
    }
    *buf_size = static_cast<uint32_t>(made) * sizeof(EXT_ASYNC_EVENT);
    // Success when an event was kept or the queue was emptied. It returns 1 when nothing was kept
    // and the loop ended another way, for example after 64 datagrams that were all dropped.
    return made > 0 || drained ? 0 : 1;
}
