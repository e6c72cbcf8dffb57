// The bsg vendor command family: one operation per driver vendor command, all
// run through one template (request cycle, completion and result rules).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sdmapi/dv_busy.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_bsg_int.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

// How a completed call sets the extended status.
enum class completion {
    // After a completed call that passes the template's checks, *pext becomes DV_EXT_OK whatever
    // the reply holds.
    plain,  // 0; the vendor reply word is not read
    // The 32-bit word at vendor_rsp, read in host order, becomes *pext. A driver-side refusal
    // therefore reaches the caller even though the ioctl itself returned 0.
    vendor, // the vendor reply word
};

// How the operation's result is formed.
enum class result_rule {
    // Refusals before any allocation also return 0 under this rule (see no_call_result). Only the
    // allocation rule in mem can return 1.
    fixed,    // 0 on every path past the allocations
    // The result is the rc of the last ioctl attempt, so it is 0 even when the reply word or the
    // transport status reports a failure; callers must read the extended status.
    issued,   // 1 without a call, else the call's own result
    // Any nonzero ioctl rc is collapsed to 1.
    loopback, // 0 when the call completed, else 1
};

// Extended status and result of a failed allocation: the request, and the
// reply or a staging record.
struct mem_rule {
    // Extended status when the request buffer cannot be allocated; run_vendor then stops before
    // allocating the reply.
    uint32_t req_stat;
    // Return value paired with req_stat.
    int32_t req_result;
    // Extended status when the reply buffer or any staging record cannot be allocated.
    uint32_t other_stat;
    // Return value paired with other_stat.
    int32_t other_result;
};

// Named by their extended statuses and results: 9 not found, 17 no memory, 1 failed.
constexpr mem_rule mem_9_1{
    .req_stat = DV_EXT_NOT_FOUND, .req_result = 1, .other_stat = DV_EXT_NOT_FOUND, .other_result = 1};
// A request shortage reports no memory and returns 1; a reply or staging shortage reports not
// found and returns 1.
constexpr mem_rule mem_17_1_9_1{
    .req_stat = DV_EXT_NO_MEMORY, .req_result = 1, .other_stat = DV_EXT_NOT_FOUND, .other_result = 1};
// Both shortages report no memory, but only a request shortage returns 1; a reply or staging
// shortage returns 0.
constexpr mem_rule mem_17_1_17_0{
    .req_stat = DV_EXT_NO_MEMORY, .req_result = 1, .other_stat = DV_EXT_NO_MEMORY, .other_result = 0};
// Every shortage reports no memory and returns 0.
constexpr mem_rule mem_17_0{
    .req_stat = DV_EXT_NO_MEMORY, .req_result = 0, .other_stat = DV_EXT_NO_MEMORY, .other_result = 0};
// Every shortage reports not found and returns 0.
constexpr mem_rule mem_9_0{
    .req_stat = DV_EXT_NOT_FOUND, .req_result = 0, .other_stat = DV_EXT_NOT_FOUND, .other_result = 0};
// Used only by the loopback row, where every shortage reports failed and returns 1.
constexpr mem_rule mem_1_1{
    .req_stat = DV_EXT_FAILED, .req_result = 1, .other_stat = DV_EXT_FAILED, .other_result = 1};

// A bsg request that the driver turns away busy is sent five times more.
constexpr unsigned BSG_BUSY_RETRIES = 5;


// A zeroed scratch record that run_vendor allocates before the call and hands to prepare and
// complete in declaration order. oom_text is traced when its allocation fails, and that failure
// takes mem.other_stat and mem.other_result.
struct staging {
    size_t size;
    const char *oom_text;
};

// Where the operation's data go, filled once the buffers exist.
struct transfer {
    // Memory the driver reads. A null pointer with length 0 means no outgoing data phase.
    void *dout = nullptr;
    uint32_t dout_len = 0;
    // Memory the driver writes into. It may be the same buffer as dout (see both_ways) or point
    // inside a staging record.
    void *din = nullptr;
    uint32_t din_len = 0;
    // words[0] always reaches the request. words[1] is written only when request_size is at least
    // 24, which holds for loopback, qos and sfp_fw_load; in 20-byte requests it is dropped.
    uint32_t words[2] = {0, 0}; // vendor_cmd[1], vendor_cmd[2]
    // Copied only when request_size is at least 20 + record_len. It is written after words[1], so
    // where both apply, the record overwrites bytes 20..23.
    const void *record = nullptr; // a 20-byte command record at request bytes 20-39
    size_t record_len = 0;
};

// One row of the vendor-command table: what the driver command is and which
// rules its operation follows.
struct vendor_cmd {
    // Goes into vendor_cmd[0] of the request.
    uint32_t code;
    // Decides whether words[1] and a record fit into the request buffer.
    uint32_t request_size; // 20, 24 or 40
    // Size of the zeroed reply buffer; both the reply word read and the complete hook's reader are
    // bounded by it.
    uint32_t reply_size;   // 16, 20, 36 or 81
    completion comp;
    result_rule rule;
    mem_rule mem;
    // Also the text traced before each retry. With no text the ioctl is tried once.
    const char *busy_text = nullptr; // set: EBUSY and EIO are retried
    // When set, a completed ioctl with a nonzero transport status skips the reply word and the
    // hooks. *pext is then not set from the reply, and under the issued rule the result is still
    // 0.
    bool check_transport = false;    // a completed call with transport status counts as failed
};

// A table row plus per-call hooks. run_vendor calls prepare before building the header, then after
// and complete, in that order, and only once the call completed and passed the transport check.
struct vendor_op {
    const char *name;
    vendor_cmd cmd;
    // Allocated in this order; the first failing record stops the operation, and the records
    // already allocated are freed.
    std::vector<staging> stages = {};
    // Fills the transfer from the staging records (in the order of `stages`).
    std::function<void(std::span<uint8_t *const> stage, transfer &)> prepare = nullptr;
    // After a completed call that the rules let through: the reply (its whole
    // buffer) and the staging records.
    std::function<void(std::span<const uint8_t> reply, std::span<uint8_t *const> stage, uint32_t ext)> complete =
        nullptr;
    // Trace after a completed call (before the reply handling).
    std::function<void(uint32_t ext)> after = nullptr;
};

// The vendor-command table: one named row per driver command, filled by field
// name so that a new field cannot shift the others.
namespace vc {
// A 24-byte request so that IterationCount fits at bytes 20..23. The 81-byte reply holds a 16-byte
// head, 32 16-bit mailbox words (64 bytes) and one sent byte: 16 + 64 + 1 = 81.
constexpr vendor_cmd loopback{.code = 0x01, .request_size = 24, .reply_size = 81, .comp = completion::plain,
                              .rule = result_rule::loopback, .mem = mem_1_1};
// Reset and firmware update send only the command words: a 20-byte request and a 16-byte reply.
constexpr vendor_cmd vorda_reset{.code = 0x02, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                 .rule = result_rule::fixed, .mem = mem_9_1};
constexpr vendor_cmd vorda_updatefw{.code = 0x03, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                    .rule = result_rule::fixed, .mem = mem_9_1};
// A 40-byte request so that the 20-byte management record fits at bytes 20..39: 20 + 20 = 40.
constexpr vendor_cmd vorda_mgmt{.code = 0x04, .request_size = 40, .reply_size = 16, .comp = completion::plain,
                                .rule = result_rule::fixed, .mem = mem_9_1};
// A 40-byte request for the dva_port_param record. The 36-byte reply lets the speed query read the
// echoed record behind the 16-byte head.
constexpr vendor_cmd port_param{.code = 0x05, .request_size = 40, .reply_size = 36, .comp = completion::plain,
                                .rule = result_rule::fixed, .mem = mem_9_1};
// A 24-byte request carries the constant words[1] = 1 at bytes 20..23. A request shortage reports
// no memory, while a reply shortage reports not found.
constexpr vendor_cmd qos{.code = 0x06, .request_size = 24, .reply_size = 16, .comp = completion::plain,
                         .rule = result_rule::fixed, .mem = mem_17_1_9_1};
constexpr vendor_cmd reset_diag_mode{.code = 0x09, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                     .rule = result_rule::fixed, .mem = mem_17_1_9_1};
constexpr vendor_cmd update_fru{.code = 0x0B, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                .rule = result_rule::fixed, .mem = mem_9_1};
constexpr vendor_cmd fru_status_get{.code = 0x0C, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                    .rule = result_rule::fixed, .mem = mem_9_1};
constexpr vendor_cmd fru_status_set{.code = 0x0D, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                    .rule = result_rule::fixed, .mem = mem_9_1};
// The NPIV QoS, serdes, capabilities, bbcr and private statistics rows take the vendor reply word
// as status. A reply shortage returns 0 with no memory.
constexpr vendor_cmd npiv_qos{.code = 0x0E, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                              .rule = result_rule::fixed, .mem = mem_17_1_17_0};
constexpr vendor_cmd npiv_qos_list{.code = 0x0F, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                   .rule = result_rule::fixed, .mem = mem_17_1_17_0};
constexpr vendor_cmd serdes{.code = 0x13, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                            .rule = result_rule::fixed, .mem = mem_17_1_17_0};
constexpr vendor_cmd serdes_ex{.code = 0x14, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                               .rule = result_rule::fixed, .mem = mem_17_1_17_0};
constexpr vendor_cmd caps_read{.code = 0x15, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                               .rule = result_rule::fixed, .mem = mem_17_1_17_0};
constexpr vendor_cmd caps_write{.code = 0x16, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                .rule = result_rule::fixed, .mem = mem_17_1_17_0};
constexpr vendor_cmd bbcr{.code = 0x17, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                          .rule = result_rule::fixed, .mem = mem_17_1_17_0};
constexpr vendor_cmd priv_stats{.code = 0x18, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                .rule = result_rule::fixed, .mem = mem_17_1_17_0};
// The only row where both shortages return 0.
constexpr vendor_cmd dport{.code = 0x19, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                           .rule = result_rule::fixed, .mem = mem_17_0};
constexpr vendor_cmd priv_stats_ex{.code = 0x1A, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                   .rule = result_rule::fixed, .mem = mem_17_1_17_0};
// Allocation failures here, including the staging records, return 0 with not found.
constexpr vendor_cmd lun_qos_set{.code = 0x1B, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                 .rule = result_rule::fixed, .mem = mem_9_0};
constexpr vendor_cmd lun_qos_get{.code = 0x1C, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                 .rule = result_rule::fixed, .mem = mem_9_0};
constexpr vendor_cmd lun_qos_enable{.code = 0x1D, .request_size = 20, .reply_size = 16, .comp = completion::plain,
                                    .rule = result_rule::fixed, .mem = mem_9_1};
// The only vendor-status row with a 16-byte reply. Its result is the ioctl rc.
constexpr vendor_cmd active_regions{.code = 0x1E, .request_size = 20, .reply_size = 16, .comp = completion::vendor,
                                    .rule = result_rule::issued, .mem = mem_9_1};
// Keeps plain completion: a completed call with zero transport status always reports OK. The
// transport check is the only failure signal beyond the ioctl itself.
constexpr vendor_cmd secure_port_info{.code = 0x1F, .request_size = 20, .reply_size = 20, .comp = completion::plain,
                                      .rule = result_rule::issued, .mem = mem_9_1,
                                      .check_transport = true};
constexpr vendor_cmd port_scm{.code = 0x20, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                              .rule = result_rule::issued, .mem = mem_9_1};
constexpr vendor_cmd target_scm{.code = 0x21, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                .rule = result_rule::issued, .mem = mem_9_1};
constexpr vendor_cmd drv_attr{.code = 0x22, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                              .rule = result_rule::issued, .mem = mem_9_1};
constexpr vendor_cmd lockdown{.code = 0x27, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                              .rule = result_rule::issued, .mem = mem_9_1};
constexpr vendor_cmd scm_mgmt{.code = 0x28, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                              .rule = result_rule::issued, .mem = mem_9_1};
constexpr vendor_cmd port_scm_v2{.code = 0x29, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                 .rule = result_rule::issued, .mem = mem_9_1};
constexpr vendor_cmd target_scm_v2{.code = 0x2A, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                   .rule = result_rule::issued, .mem = mem_9_1};
constexpr vendor_cmd mbx_passthru{.code = 0x2B, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                  .rule = result_rule::issued, .mem = mem_9_1};
// Only this row and sfp_fw_load retry a busy driver.
constexpr vendor_cmd dport_v2{.code = 0x2C, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                              .rule = result_rule::issued, .mem = mem_9_1,
                              .busy_text = "> dport v2 ops: driver busy, retrying"};
constexpr vendor_cmd remote_port_info{.code = 0x2D, .request_size = 20, .reply_size = 20, .comp = completion::vendor,
                                      .rule = result_rule::issued, .mem = mem_9_1,
                                      .check_transport = true};
// A 24-byte request so the option word fits at bytes 20..23.
constexpr vendor_cmd sfp_fw_load{.code = 0x2E, .request_size = 24, .reply_size = 20, .comp = completion::vendor,
                                 .rule = result_rule::issued, .mem = mem_9_1,
                                 .busy_text = "> sfp fw update: driver busy, retrying"};
} // namespace vc

// The result for paths that never reach the ioctl: 0 under fixed, 1 under issued and loopback.
int32_t no_call_result(result_rule rule) { return rule == result_rule::fixed ? 0 : 1; }

// Step 2's refusal: traced, no call, extended status "not found".
int32_t refuse(const char *name, const char *why, result_rule rule, uint32_t *pext_stat) {
    if (dvsysfs_tracing()) {
        dvdbg_print(name, 0, 0, 0);
        dvdbg_print(why, 0, 0, 1);
    }
    // A refusal always reports not found, even for a bad mode or sub-command rather than a missing
    // port.
    if (pext_stat)
        *pext_stat = DV_EXT_NOT_FOUND;
    return no_call_result(rule);
}

// Owns the transport's allocations of one call.
struct zbuf {
    // Null when the allocation fails; every user checks p before writing.
    uint8_t *p = nullptr;
    explicit zbuf(size_t n) : p(static_cast<uint8_t *>(dvsysfs_zalloc(n))) {}
    // Frees on every return path of run_vendor, including the early allocation failures, so no
    // branch frees by hand.
    ~zbuf() { dvsysfs_free(p); }
    // Copying is deleted, which also suppresses moves; this is why run_vendor keeps staging zbufs
    // behind unique_ptr.
    zbuf(const zbuf &) = delete;
    zbuf &operator=(const zbuf &) = delete;
};

// The vendor command template. Step 1 (entry trace, extended status 9) and
// step 2 (the caller's buffers) are the operation's own.
int32_t run_vendor(dvapi_priv_database *port, const vendor_op &op, uint32_t *pext_stat) {
    // Gives the template one pointer it can always write through. When the caller passed null, the
    // statuses land here and are dropped.
    uint32_t ext_local = DV_EXT_NOT_FOUND;
    uint32_t *pext = pext_stat ? pext_stat : &ext_local;

    // Step 3: request, reply and staging records, zeroed.
    zbuf request(op.cmd.request_size);
    // A failed request allocation returns before the reply is tried.
    if (!request.p) {
        dvsysfs_trc("> Unable to allocate memory -- cdb");
        *pext = op.cmd.mem.req_stat;
        return op.cmd.mem.req_result;
    }
    zbuf reply(op.cmd.reply_size);
    if (!reply.p) {
        dvsysfs_trc("> Unable to allocate memory -- reply");
        *pext = op.cmd.mem.other_stat;
        return op.cmd.mem.other_result;
    }
    // stage_bufs owns the records; stage_ptrs holds the raw pointers handed to the hooks, in the
    // same order as op.stages.
    std::vector<std::unique_ptr<zbuf>> stage_bufs;
    std::vector<uint8_t *> stage_ptrs;
    for (const staging &s : op.stages) {
        stage_bufs.push_back(std::make_unique<zbuf>(s.size));
        // Records allocated earlier in the loop are freed by their destructors on this return.
        if (!stage_bufs.back()->p) {
            dvsysfs_trc(s.oom_text);
            *pext = op.cmd.mem.other_stat;
            return op.cmd.mem.other_result;
        }
        stage_ptrs.push_back(stage_bufs.back()->p);
    }

    // Step 4: the header, then the command words and record.
    transfer t;
    // Without prepare the transfer stays empty: no data in either direction, and words of zero.
    if (op.prepare)
        op.prepare(stage_ptrs, t);
    auto *req = reinterpret_cast<fc_bsg_request *>(request.p);
    auto *rep = reinterpret_cast<fc_bsg_reply *>(reply.p);
    sg_io_v4 hdr;
    // The header points at the request buffer, so the command words written after it still reach
    // the driver.
    dvsysfs_create_bsg_header(&hdr, req, op.cmd.request_size, rep, op.cmd.reply_size, t.dout, t.dout_len, t.din,
                              t.din_len);
    req->vendor_cmd[0] = op.cmd.code;
    req->vendor_cmd[1] = t.words[0];
    // Order matters. For vorda_mgmt, a 40-byte request, zero is written at bytes 20..23 first, and
    // then the 20-byte record covers bytes 20..39.
    if (op.cmd.request_size >= 24)
        std::memcpy(request.p + 20, &t.words[1], sizeof t.words[1]);
    // A record too large for the request is dropped without a trace. For example, a 20-byte record
    // in a 20-byte request needs 40 bytes and is not copied.
    if (t.record && op.cmd.request_size >= 20 + t.record_len)
        std::memcpy(request.p + 20, t.record, t.record_len);

    // Steps 5 to 7.
    int rc = 1;
    // rc starts at 1, so a stage that never runs the lambda still reads as a failure to the result
    // rules.
    int err = 0;
    // dvsysfs_bsg_on_node reaches the port's bsg node and runs the lambda there. The returned
    // stage tells whether the ioctl was actually issued.
    dvsysfs_bsg_stage stage = dvsysfs_bsg_on_node(port, pext, [&](int fd) {
        // The retry count is 0 without busy_text, so only rows with a busy text are sent up to
        // five more times.
        dv_retry_busy(
            op.cmd.busy_text ? BSG_BUSY_RETRIES : 0, pext,
            [&](bool) {
                // errno is cleared before each attempt so err reflects only this ioctl.
                errno = 0;
                rc = dv_os->ioctl(fd, DV_SG_IO, &hdr);
                err = errno;
                // Returning true asks for another attempt: only a failed ioctl with EBUSY or EIO
                // is retried.
                return rc != 0 && (err == EBUSY || err == EIO);
            },
            [&] { dvsysfs_trc(op.cmd.busy_text); });
    });

    // Without a call, *pext keeps what enter and the node step set, and the result comes from the
    // rule alone.
    if (stage != dvsysfs_bsg_stage::called)
        return no_call_result(op.cmd.rule);

    if (rc != 0) {
        dvsysfs_trc_num("> IOCTL Failed=", static_cast<uint32_t>(rc), 1);
        // ENOSYS and EPERM report refused. Other errors leave *pext as it was before the call.
        if (err == ENOSYS || err == EPERM)
            *pext = DV_EXT_REFUSED;
        // errno is restored after the trace calls, so the caller sees the ioctl's own error.
        errno = err;
    } else if (op.cmd.check_transport && hdr.transport_status != 0) {
        dvsysfs_trc_num("> IOCTL Failed=", hdr.transport_status, 16);
    } else {
        // The reader is bounded by reply_size. On a reply too short for vendor_rsp, word stays 0.
        dv_byte_reader r({reply.p, op.cmd.reply_size});
        uint32_t word = 0;
        r.seek(offsetof(fc_bsg_reply, vendor_rsp));
        r.host(word);
        *pext = op.cmd.comp == completion::vendor ? word : uint32_t(DV_EXT_OK);
        // The after hook sees the final status before complete runs.
        if (op.after)
            op.after(*pext);
        if (op.complete)
            op.complete({reply.p, op.cmd.reply_size}, stage_ptrs, *pext);
    }

    // A failed ioctl or transport check still ends here, so under fixed the operation returns 0
    // and only *pext tells of the failure.
    switch (op.cmd.rule) {
    case result_rule::fixed:
        return 0;
    case result_rule::issued:
        return rc;
    case result_rule::loopback:
        return rc == 0 ? 0 : 1;
    }
    // Reached only for a rule value outside the three enumerators.
    return rc;
}

// The start of every operation: entry trace and extended status "not found".
void enter(const char *name, uint32_t *pext_stat) {
    if (dvsysfs_tracing()) {
        dvdbg_print(name, 0, 0, 0);
        dvdbg_print(": entered", 0, 0, 1);
    }
    if (pext_stat)
        *pext_stat = DV_EXT_NOT_FOUND;
}

// One caller buffer that travels both ways.
transfer both_ways(void *buf, uint32_t size) {
    transfer t;
    t.dout = t.din = buf;
    t.dout_len = t.din_len = size;
    return t;
}

// The operations whose transfer is known before the call.
int32_t simple_op(dvapi_priv_database *port, const char *name, const vendor_cmd &cmd, transfer t,
                  uint32_t *pext_stat) {
    vendor_op op{.name = name, .cmd = cmd, .prepare = [t](std::span<uint8_t *const>, transfer &out) { out = t; }};
    return run_vendor(port, op, pext_stat);
}

// API speed (hexadecimal digits read as Gbit/s) and the driver's speed code.
struct speed_code {
    uint16_t api;
    uint16_t driver;
};
// Looked up in both directions by linear search. For example, API 0x32 (32 Gbit/s) maps to driver
// code 6, and driver code 0x13 maps back to API 0x10.
constexpr speed_code speed_codes[] = {{0x1, 0}, {0x2, 1}, {0x4, 3}, {0x8, 4}, {0x10, 0x13}, {0x16, 5}, {0x32, 6}, {0x64, 7}};

} // namespace

// Sends a loopback request whose data buffers come from the 64-bit addresses in the caller's
// records, then copies the mailbox results into the response record. It returns 0 only when the
// ioctl completed.
int32_t dvsysfs_bsg_loopback_test(int handle, dvapi_priv_database *api_priv_data_inst, void *ploopback_req,
                                  uint32_t loopback_req_sz, void *ploopback_rsp, uint32_t loopback_rsp_sz,
                                  uint32_t *pext_stat) {
    (void)handle;
    (void)loopback_req_sz;
    (void)loopback_rsp_sz;
    const char *name = "dvsysfs_bsg_loopback_test";
    enter(name, pext_stat);
    // Under the loopback rule this refusal returns 1.
    if (!ploopback_req || !ploopback_rsp)
        return refuse(name, ": Invalid request data", result_rule::loopback, pext_stat);
    // A local copy of the request record, read by the prepare lambda during the call.
    INT_LOOPBACK_REQ req;
    std::memcpy(&req, ploopback_req, sizeof req);
    auto *rsp = static_cast<INT_LOOPBACK_RSP *>(ploopback_rsp);

    vendor_op op{.name = name, .cmd = vc::loopback};
    op.prepare = [&](std::span<uint8_t *const>, transfer &t) {
        t.dout = dvapi_64bit_to_ptr(req.BufferAddress);
        // A null address forces its length to 0, so no data phase is set up with a stale length.
        t.dout_len = t.dout ? req.BufferLength : 0;
        t.din = dvapi_64bit_to_ptr(rsp->BufferAddress);
        t.din_len = t.din ? rsp->BufferLength : 0;
        t.words[0] = req.Options;
        t.words[1] = req.IterationCount;
    };
    op.complete = [&](std::span<const uint8_t> reply, std::span<uint8_t *const>, uint32_t) {
        dv_byte_reader r(reply);
        uint16_t mb[32] = {};
        uint8_t sent = 0;
        // Any short read stops before rsp is touched, so the response record keeps its earlier
        // contents.
        if (!r.seek(16))
            return;
        for (uint16_t &m : mb)
            if (!r.host(m))
                return;
        if (!r.u8(sent))
            return;
        rsp->CompletionStatus = mb[0];
        rsp->CrcErrorCount = mb[1];
        rsp->DisparityErrorCount = mb[2];
        rsp->FrameLengthErrorCount = mb[3];
        // Mailbox 18 holds the low half and mailbox 19 the high half: mb18 0x0002 and mb19 0x0001
        // give 0x00010002.
        rsp->IterationCountLastError = static_cast<uint32_t>(mb[18]) + (static_cast<uint32_t>(mb[19]) << 16);
        rsp->CommandSent = sent;
        // Any completion status other than 0x4000 is traced with the counters and the raw mailbox
        // words, but it does not change the return value or the extended status.
        if (mb[0] != 0x4000 && dvsysfs_tracing()) {
            dvdbg_print("Loopback Test Error=", mb[0], 16, 1);
            dvdbg_print("> CrcErrorCount=", mb[1], 16, 1);
            dvdbg_print("> DisparityErrorCount=", mb[2], 16, 1);
            dvdbg_print("> IterationCountLastError=", rsp->IterationCountLastError, 16, 1);
            dvdbg_print("> CommandSent=", sent, 16, 1);
            for (int i : {0, 1, 2, 3, 18, 19}) {
                std::string label = "> mb" + std::to_string(i) + "=";
                dvdbg_print(label.c_str(), mb[i], 16, 1);
            }
        }
    };
    return run_vendor(api_priv_data_inst, op, pext_stat);
}

int32_t dvsysfs_bsg_vorda_reset(int handle, dvapi_priv_database *api_priv_data_inst, VORDA_RESET *pResetInfo,
                                uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_bsg_vorda_reset";
    enter(name, pext_stat);
    if (!pResetInfo)
        return refuse(name, ": Invalid request data", result_rule::fixed, pext_stat);
    transfer t;
    t.words[0] = pResetInfo->Flags == 1 ? 4 : 3; // 4 restarts into the diagnostic firmware
    return simple_op(api_priv_data_inst, name, vc::vorda_reset, t, pext_stat);
}

int32_t dvsysfs_bsg_vorda_updatefw(int handle, dvapi_priv_database *api_priv_data_inst,
                                   VORDA_UPDATE_FW *pFwInfo, uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_bsg_vorda_updatefw";
    enter(name, pext_stat);
    if (!pFwInfo)
        return refuse(name, ": Invalid request data", result_rule::fixed, pext_stat);
    transfer t;
    // Flags 8 selects word 6, and any other value selects 5. The firmware bytes go out as the data
    // phase with TotalByteCount as its length.
    t.words[0] = pFwInfo->Flags == 8 ? 6 : 5;
    t.dout = pFwInfo->pFwDataBytes;
    t.dout_len = pFwInfo->TotalByteCount;
    return simple_op(api_priv_data_inst, name, vc::vorda_updatefw, t, pext_stat);
}

int32_t dvsysfs_bsg_vorda_mgmt(int handle, dvapi_priv_database *api_priv_data_inst,
                               VORDA_MANAGE_INFO *pMgmtInfo, uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_bsg_vorda_mgmt";
    enter(name, pext_stat);
    if (!pMgmtInfo)
        return refuse(name, ": Invalid request data", result_rule::fixed, pext_stat);
    // Zero-initialised, so an unknown Operation sends cmd 0 with every parameter zero and only len
    // set.
    dva_bsg_awh_mgmt rec{};
    rec.len = pMgmtInfo->TotalByteCount;
    const VORDA_ACCESS_PARAMETERS &p = pMgmtInfo->Parameters;
    switch (pMgmtInfo->Operation) {
    case 0: // memory read
    case 1: // memory write
        rec.cmd = pMgmtInfo->Operation;
        rec.mgmtp.mem.start_addr = p.VordaMemory.StartingAddr;
        break;
    case 2: // configuration change
        rec.cmd = 2;
        rec.mgmtp.config.id = p.VordaConfig.ConfigParamID;
        rec.mgmtp.config.param0 = p.VordaConfig.ConfigParamData0;
        rec.mgmtp.config.param1 = p.VordaConfig.ConfigParamData1;
        break;
    case 3: // information query
        rec.cmd = 3;
        rec.mgmtp.info.type = p.VordaInfo.InfoDataType;
        rec.mgmtp.info.context = p.VordaInfo.InfoContext;
        break;
    default: // sent all the same, with no parameters
        break;
    }
    // The caller's data buffer travels both ways with the record's length, while the record itself
    // rides in request bytes 20..39.
    transfer t = both_ways(pMgmtInfo->pDataBytes, pMgmtInfo->TotalByteCount);
    t.record = &rec;
    t.record_len = sizeof rec;
    return simple_op(api_priv_data_inst, name, vc::vorda_mgmt, t, pext_stat);
}

int32_t dvsysfs_bsg_port_param(int handle, dvapi_priv_database *api_priv_data_inst, void *pbuf,
                               uint32_t buf_size, uint32_t *pext_stat) {
    (void)handle;
    (void)buf_size;
    const char *name = "dvsysfs_bsg_port_param";
    enter(name, pext_stat);
    if (!pbuf)
        return refuse(name, ": Invalid request data", result_rule::fixed, pext_stat);
    auto *param = static_cast<INT_PORT_PARAM *>(pbuf);

    dva_port_param rec{};
    std::memcpy(rec.fc_scsi_addr.dest_addr.wwpn, param->FCScsiAddr.DestAddr.WWPN, 8);
    rec.fc_scsi_addr.dest_type = param->FCScsiAddr.DestType;
    // Only a set (Mode nonzero) needs the driver code. An unknown speed returns 0 with invalid
    // parameter before any buffer is allocated.
    if (param->Mode != 0) {
        const speed_code *sc = std::find_if(std::begin(speed_codes), std::end(speed_codes),
                                            [&](const speed_code &c) { return c.api == param->Speed; });
        if (sc == std::end(speed_codes)) {
            dvsysfs_trc_num("> unsupported port speed=", param->Speed, 16);
            if (pext_stat)
                *pext_stat = DV_EXT_INVALID_PARAMETER;
            return 0;
        }
        rec.mode = param->Mode;
        rec.speed = sc->driver;
    }

    vendor_op op{.name = name, .cmd = vc::port_param};
    op.prepare = [&](std::span<uint8_t *const>, transfer &t) {
        t.record = &rec;
        t.record_len = sizeof rec;
    };
    // A query (Mode 0) reads the current speed back from the reply once the call completes.
    if (param->Mode == 0) {
        op.complete = [&](std::span<const uint8_t> reply, std::span<uint8_t *const>, uint32_t) {
            dv_byte_reader r(reply);
            uint16_t code = 0;
            // The echoed record starts after the 16-byte reply head. The 36-byte reply bound makes
            // the read fail, not overrun, if the offset does not fit.
            if (!r.seek(16 + offsetof(dva_port_param, speed)) || !r.host(code))
                return;
            const speed_code *sc = std::find_if(std::begin(speed_codes), std::end(speed_codes),
                                                [&](const speed_code &c) { return c.driver == code; });
            // A driver code missing from the table reports 0xFFFF instead of a speed.
            param->Speed = sc == std::end(speed_codes) ? 0xFFFF : sc->api;
        };
    }
    return run_vendor(api_priv_data_inst, op, pext_stat);
}

int32_t dvsysfs_bsg_qos_enable_disable(dvapi_priv_database *api_priv_data_inst, uint8_t flag,
                                       uint32_t *pext_stat) {
    const char *name = "dvsysfs_bsg_qos_enable_disable";
    enter(name, pext_stat);
    transfer t;
    // words[0] is the flag as given, and words[1] = 1 lands in request bytes 20..23 of the 24-byte
    // qos request.
    t.words[0] = flag;
    t.words[1] = 1;
    return simple_op(api_priv_data_inst, name, vc::qos, t, pext_stat);
}

int32_t dvsysfs_bsg_qos_get_config(dvapi_priv_database *api_priv_data_inst, void *qos_config, uint32_t qos_size,
                                   uint32_t *pext_stat) {
    const char *name = "dvsysfs_bsg_qos_get_config";
    enter(name, pext_stat);
    transfer t = both_ways(qos_config, qos_size);
    // Sub-command 2 reads the configuration into the caller's buffer; the setter uses 3 and sends
    // it out only.
    t.words[0] = 2;
    t.words[1] = 1;
    return simple_op(api_priv_data_inst, name, vc::qos, t, pext_stat);
}

int32_t dvsysfs_bsg_qos_set_config(dvapi_priv_database *api_priv_data_inst, void *qos_config, uint32_t qos_size,
                                   uint32_t *pext_stat) {
    const char *name = "dvsysfs_bsg_qos_set_config";
    enter(name, pext_stat);
    transfer t;
    t.dout = qos_config;
    t.dout_len = qos_size;
    t.words[0] = 3;
    t.words[1] = 1;
    return simple_op(api_priv_data_inst, name, vc::qos, t, pext_stat);
}

int32_t dvsysfs_bsg_set_reset_diag_mode(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t mode,
                                        uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_bsg_set_reset_diag_mode";
    enter(name, pext_stat);
    // Only modes 0 and 1 are sent; anything else returns 0 with not found.
    if (mode > 1)
        return refuse(name, ": Invalid mode", result_rule::fixed, pext_stat);
    transfer t;
    t.words[0] = mode;
    return simple_op(api_priv_data_inst, name, vc::reset_diag_mode, t, pext_stat);
}

int32_t dvsysfs_update_fru_versions(int handle, dvapi_priv_database *api_priv_data_inst,
                                    dva_image_version_list *fru_img, uint32_t fru_buf_size,
                                    uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_update_fru_versions";
    enter(name, pext_stat);
    transfer t;
    t.dout = fru_img;
    // The image list goes out with the caller's size and no reply data.
    t.dout_len = fru_buf_size;
    return simple_op(api_priv_data_inst, name, vc::update_fru, t, pext_stat);
}

int32_t dvsysfs_bsg_fru_status(int handle, dvapi_priv_database *api_priv_data_inst, dva_status_reg *stat_reg,
                               uint32_t stat_reg_size, uint32_t cmd, uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_bsg_fru_status";
    enter(name, pext_stat);
    transfer t;
    // 0x0C reads the status register back into the caller's buffer, 0x0D sends it out only, and
    // any other command is refused with result 0.
    if (cmd == 0x0C) {
        t = both_ways(stat_reg, stat_reg_size);
    } else if (cmd == 0x0D) {
        t.dout = stat_reg;
        t.dout_len = stat_reg_size;
    } else {
        return refuse(name, ": Invalid command", result_rule::fixed, pext_stat);
    }
    return simple_op(api_priv_data_inst, name, cmd == 0x0C ? vc::fru_status_get : vc::fru_status_set, t,
                     pext_stat);
}

namespace {

// Shared by the NPIV QoS getters and setter. sub goes to words[0], the buffer always goes out, and
// data_in also makes it the reply target.
int32_t npiv_qos_op(dvapi_priv_database *port, const char *name, const vendor_cmd &cmd, uint32_t sub, void *buf,
                    uint32_t size, bool data_in, uint32_t *pext_stat) {
    enter(name, pext_stat);
    transfer t;
    t.dout = buf;
    t.dout_len = size;
    if (data_in) {
        t.din = buf;
        t.din_len = size;
    }
    t.words[0] = sub;
    return simple_op(port, name, cmd, t, pext_stat);
}

} // namespace

int32_t dvsysfs_bsg_npiv_qos_enable_disable(int handle, dvapi_priv_database *pport, uint8_t flag,
                                            uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_bsg_npiv_qos_enable_disable";
    enter(name, pext_stat);
    transfer t;
    // Any nonzero flag is sent as 1.
    t.words[0] = flag ? 1 : 0;
    return simple_op(pport, name, vc::npiv_qos, t, pext_stat);
}

int32_t dvsysfs_bsg_get_npiv_qos_config(int handle, dvapi_priv_database *pport, void *npiv_qos,
                                        uint32_t npiv_qos_size, uint32_t *pext_stat) {
    (void)handle;
    return npiv_qos_op(pport, "dvsysfs_bsg_get_npiv_qos_config", vc::npiv_qos, 2, npiv_qos, npiv_qos_size, true,
                       pext_stat);
}

int32_t dvsysfs_bsg_set_npiv_qos_config(int handle, dvapi_priv_database *pport, void *npiv_qos,
                                        uint32_t npiv_qos_size, uint32_t *pext_stat) {
    (void)handle;
    return npiv_qos_op(pport, "dvsysfs_bsg_set_npiv_qos_config", vc::npiv_qos, 3, npiv_qos, npiv_qos_size, false,
                       pext_stat);
}

int32_t dvsysfs_bsg_get_npiv_qos_perf(int handle, dvapi_priv_database *pport, void *npiv_qos,
                                      uint32_t npiv_qos_size, uint32_t *pext_stat) {
    (void)handle;
    return npiv_qos_op(pport, "dvsysfs_bsg_get_npiv_qos_perf", vc::npiv_qos, 4, npiv_qos, npiv_qos_size, true,
                       pext_stat);
}

int32_t dvsysfs_bsg_npiv_get_qos_list(int handle, dvapi_priv_database *pport, void *npiv_qos,
                                      uint32_t npiv_qos_size, uint32_t *pext_stat) {
    (void)handle;
    // The list uses its own row with sub-command 0; the other NPIV operations use sub-commands 2,
    // 3 and 4.
    return npiv_qos_op(pport, "dvsysfs_bsg_npiv_get_qos_list", vc::npiv_qos_list, 0, npiv_qos, npiv_qos_size, true,
                       pext_stat);
}

namespace {

// The vendor/fixed operations of one record that travels both ways.
int32_t record_op(dvapi_priv_database *port, const char *name, const vendor_cmd &cmd, void *rec, uint32_t size,
                  uint32_t *pext_stat, uint32_t word = 0) {
    enter(name, pext_stat);
    transfer t = both_ways(rec, size);
    t.words[0] = word;
    return simple_op(port, name, cmd, t, pext_stat);
}

// The vendor/issued operations of one record that travels both ways.
int32_t issued_record_op(dvapi_priv_database *port, const char *name, const vendor_cmd &cmd, void *rec,
                         uint32_t size, uint32_t *pext_stat) {
    enter(name, pext_stat);
    if (!rec)
        return refuse(name, ": Invalid request data", result_rule::issued, pext_stat);
    return simple_op(port, name, cmd, both_ways(rec, size), pext_stat);
}

} // namespace

int32_t dvsysfs_bsg_serdes_reg_ops(int handle, dvapi_priv_database *api_priv_data_inst, dva_serdes_reg *serdes,
                                   uint32_t *pext_stat) {
    (void)handle;
    return record_op(api_priv_data_inst, "dvsysfs_bsg_serdes_reg_ops", vc::serdes, serdes, sizeof *serdes, pext_stat);
}

int32_t dvsysfs_bsg_serdes_reg_ops_ex(int handle, dvapi_priv_database *api_priv_data_inst,
                                      dva_serdes_reg_ex *serdes, uint32_t *pext_stat) {
    (void)handle;
    return record_op(api_priv_data_inst, "dvsysfs_bsg_serdes_reg_ops_ex", vc::serdes_ex, serdes, sizeof *serdes,
                     pext_stat);
}

int32_t dvsysfs_flash_update_capabilities(int handle, dvapi_priv_database *api_priv_data_inst,
                                          dva_flash_update_caps *pcap, uint32_t *pext_stat, uint8_t flag) {
    (void)handle;
    // A nonzero flag selects the write row (0x16); zero selects the read row (0x15). Both use the
    // same record both ways.
    return record_op(api_priv_data_inst, "dvsysfs_flash_update_capabilities", flag ? vc::caps_write : vc::caps_read,
                     pcap, sizeof *pcap, pext_stat);
}

int32_t dvsysfs_get_bbcr_data(int handle, dvapi_priv_database *api_priv_data_inst, dva_bbcr_data *pbbcr,
                              uint32_t *pext_stat) {
    (void)handle;
    return record_op(api_priv_data_inst, "dvsysfs_get_bbcr_data", vc::bbcr, pbbcr, sizeof *pbbcr, pext_stat);
}

int32_t dvsysfs_get_priv_stats(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *pstats,
                               uint32_t size, uint32_t *pext_stat) {
    (void)handle;
    return record_op(api_priv_data_inst, "dvsysfs_get_priv_stats", vc::priv_stats, pstats, size, pext_stat);
}

int32_t dvsysfs_get_priv_stats_ex(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *pstats,
                                  uint32_t size, uint32_t *pext_stat, uint16_t option) {
    (void)handle;
    // option is widened to 32 bits and sent in vendor_cmd[1].
    return record_op(api_priv_data_inst, "dvsysfs_get_priv_stats_ex", vc::priv_stats_ex, pstats, size, pext_stat,
                     option);
}

// Runs a dport diagnostic through a zeroed staging record that carries the options both ways. Only
// the result query (options 0) copies anything back, and it copies to pbuf.
int32_t dvsysfs_bsg_dport_ops(dvapi_priv_database *api_priv_data_inst, uint32_t options, uint8_t *pbuf,
                              uint32_t *psize, uint32_t *pext_stat) {
    const char *name = "dvsysfs_bsg_dport_ops";
    enter(name, pext_stat);
    vendor_op op{.name = name,
                 .cmd = vc::dport,
                 .stages = {{.size = sizeof(dva_dport_diag), .oom_text = "> Unable to allocate memory -- ddiag"}}};
    op.prepare = [&](std::span<uint8_t *const> stage, transfer &t) {
        dva_dport_diag diag{};
        // Only the low 16 bits are sent: options 0x10001 goes out as 1. The options == 0 test
        // below still uses all 32 bits.
        diag.options = static_cast<uint16_t>(options);
        std::memcpy(stage[0], &diag, sizeof diag);
        t = both_ways(stage[0], sizeof diag);
    };
    if (options == 0) {
        // The result query: the result bytes go back whatever the reply word says.
        op.complete = [&](std::span<const uint8_t>, std::span<uint8_t *const> stage, uint32_t) {
            // With no output buffer or size, the call still runs but nothing is copied back.
            if (!pbuf || !psize)
                return;
            dv_byte_reader r({stage[0], sizeof(dva_dport_diag)});
            // Copies the smaller of *psize and the result area. *psize itself is not updated.
            size_t n = std::min<size_t>(*psize, sizeof(dva_dport_diag::buf));
            if (!r.seek(offsetof(dva_dport_diag, buf)) || !r.copy(pbuf, n))
                dvsysfs_trc_short("> ddiag result", r);
        };
    }
    return run_vendor(api_priv_data_inst, op, pext_stat);
}

namespace {

// 0x1B and 0x1C: a staging LUN QoS record in place of the caller's.
int32_t lun_qos_op(dvapi_priv_database *port, const char *name, const vendor_cmd &cmd, void *lun_qos, bool get,
                   uint32_t *pext_stat) {
    // The caller's record is never handed to the driver. stage[0] carries the WWPN, plus the data
    // for a set; a get adds stage[1], whose data area the driver fills.
    enter(name, pext_stat);
    // A null record returns 0 with not found.
    if (!lun_qos)
        return refuse(name, ": Invalid request data", result_rule::fixed, pext_stat);
    auto *caller = static_cast<dva_lun_qos *>(lun_qos);
    vendor_op op{.name = name,
                 .cmd = cmd,
                 .stages = {{.size = sizeof(dva_lun_qos),
                             .oom_text = "> Unable to allocate memory -- request buffer"}}};
    if (get)
        op.stages.push_back(
            {.size = sizeof(dva_lun_qos), .oom_text = "> Unable to allocate memory -- response buffer"});
    op.prepare = [&](std::span<uint8_t *const> stage, transfer &t) {
        dva_lun_qos out{};
        std::memcpy(out.wwpn, caller->wwpn, sizeof out.wwpn);
        if (!get)
            std::memcpy(out.lun_qos_data, caller->lun_qos_data, sizeof out.lun_qos_data);
        std::memcpy(stage[0], &out, sizeof out);
        t.dout = stage[0];
        t.dout_len = sizeof out;
        if (get) {
            // din points inside stage[1] at lun_qos_data, so the driver's bytes land exactly where
            // complete reads them.
            t.din = stage[1] + offsetof(dva_lun_qos, lun_qos_data);
            t.din_len = sizeof out.lun_qos_data;
        }
    };
    if (get) {
        // Runs only after a completed call, and copies just the data area. The caller's WWPN is
        // left as it was.
        op.complete = [&](std::span<const uint8_t>, std::span<uint8_t *const> stage, uint32_t) {
            dv_byte_reader r({stage[1], sizeof(dva_lun_qos)});
            if (!r.seek(offsetof(dva_lun_qos, lun_qos_data)) ||
                !r.copy(caller->lun_qos_data, sizeof caller->lun_qos_data))
                dvsysfs_trc_short("> lun qos reply", r);
        };
    }
    return run_vendor(port, op, pext_stat);
}

} // namespace

int32_t dvsysfs_set_lun_qos(dvapi_priv_database *api_priv_data_inst, void *lun_qos, uint32_t lun_qos_buf_size,
                            uint32_t *pext_stat) {
    (void)lun_qos_buf_size;
    // The caller's size is ignored; exactly sizeof(dva_lun_qos) is read from the record.
    return lun_qos_op(api_priv_data_inst, "dvsysfs_set_lun_qos", vc::lun_qos_set, lun_qos, false, pext_stat);
}

int32_t dvsysfs_get_lun_qos(dvapi_priv_database *api_priv_data_inst, void *lun_qos, uint32_t lun_qos_buf_size,
                            uint32_t *pext_stat) {
    (void)lun_qos_buf_size;
    return lun_qos_op(api_priv_data_inst, "dvsysfs_get_lun_qos", vc::lun_qos_get, lun_qos, true, pext_stat);
}

int32_t dvsysfs_get_lun_qos_enable(dvapi_priv_database *api_priv_data_inst, void *penable,
                                   uint32_t resp_buf_size, uint32_t *pext_stat) {
    const char *name = "dvsysfs_get_lun_qos_enable";
    enter(name, pext_stat);
    if (!penable)
        return refuse(name, ": Invalid request data", result_rule::fixed, pext_stat);
    // The caller's buffer travels both ways with resp_buf_size, and the result stays 0 whatever
    // happens to the call.
    return simple_op(api_priv_data_inst, name, vc::lun_qos_enable, both_ways(penable, resp_buf_size), pext_stat);
}

int32_t dvsysfs_get_active_regions(dvapi_priv_database *api_priv_data_inst, void *pactive_regions,
                                   uint32_t resp_buf_size, uint32_t *pext_stat) {
    const char *name = "dvsysfs_get_active_regions";
    enter(name, pext_stat);
    if (!pactive_regions)
        return refuse(name, ": Invalid request data", result_rule::issued, pext_stat);
    // The driver's reply word is honoured: a refusal must not pass for a zeroed
    // (neither primary nor secondary) record that reads as success.
    vendor_op op{.name = name, .cmd = vc::active_regions};
    op.prepare = [&](std::span<uint8_t *const>, transfer &t) { t = both_ways(pactive_regions, resp_buf_size); };
    // Runs before any other reply handling. A non-OK driver status is traced as an error, and the
    // API debug flag also dumps the caller's buffer after the call.
    op.after = [&](uint32_t ext) {
        if (ext != DV_EXT_OK)
            dvsysfs_trc_num("> driver status=", ext, 10, DV_DBG_SYSFS | DV_DBG_ERR);
        if (dv_debug & DV_DBG_API)
            dvdbg_dump("dvsysfs_get_active_regions: after ioctl. active_regions=",
                       static_cast<const uint8_t *>(pactive_regions), 8, resp_buf_size);
    };
    return run_vendor(api_priv_data_inst, op, pext_stat);
}

int32_t dvsysfs_get_secure_port_info(int handle, dvapi_priv_database *api_priv_data_inst, void *prequest,
                                     uint32_t request_len, void *pport_data, uint32_t port_data_len,
                                     uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_get_secure_port_info";
    enter(name, pext_stat);
    // Both buffers are required; a missing one returns 1.
    if (!prequest || !pport_data)
        return refuse(name, ": Invalid request/port data", result_rule::issued, pext_stat);
    transfer t;
    t.dout = prequest;
    t.dout_len = request_len;
    t.din = pport_data;
    t.din_len = port_data_len;
    // Request and reply are separate caller buffers, and words[0] is the fixed sub-command 7.
    t.words[0] = 7;
    return simple_op(api_priv_data_inst, name, vc::secure_port_info, t, pext_stat);
}

int32_t dvsysfs_get_port_scm_stats(int handle, dvapi_priv_database *api_priv_data_inst, dva_scm_port *pstats,
                                   uint32_t *pext_stat) {
    (void)handle;
    return issued_record_op(api_priv_data_inst, "dvsysfs_get_port_scm_stats", vc::port_scm, pstats,
                            sizeof(dva_scm_port), pext_stat);
}

int32_t dvsysfs_get_target_scm_stats(int handle, dvapi_priv_database *api_priv_data_inst,
                                     dva_scm_target *pstats, uint32_t *pext_stat) {
    (void)handle;
    return issued_record_op(api_priv_data_inst, "dvsysfs_get_target_scm_stats", vc::target_scm, pstats,
                            sizeof(dva_scm_target), pext_stat);
}

int32_t dvsysfs_get_port_scm_stats_v2(int handle, dvapi_priv_database *api_priv_data_inst,
                                      dva_scm_port_v2 *pstats, uint32_t *pext_stat) {
    (void)handle;
    return issued_record_op(api_priv_data_inst, "dvsysfs_get_port_scm_stats_v2", vc::port_scm_v2, pstats,
                            sizeof(dva_scm_port_v2), pext_stat);
}

int32_t dvsysfs_get_target_scm_stats_v2(int handle, dvapi_priv_database *api_priv_data_inst,
                                        dva_scm_target_v2 *pstats, uint32_t *pext_stat) {
    (void)handle;
    return issued_record_op(api_priv_data_inst, "dvsysfs_get_target_scm_stats_v2", vc::target_scm_v2, pstats,
                            sizeof(dva_scm_target_v2), pext_stat);
}

int32_t dvsysfs_get_drv_attr(int handle, dvapi_priv_database *api_priv_data_inst, uint32_t *pattr,
                             uint32_t *pext_attr, uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_get_drv_attr";
    enter(name, pext_stat);
    if (!pattr || !pext_attr)
        return refuse(name, ": Invalid request data", result_rule::issued, pext_stat);
    // The attributes come back in a zeroed staging record, not the caller's words.
    vendor_op op{.name = name,
                 .cmd = vc::drv_attr,
                 .stages = {{.size = sizeof(dva_drv_attr), .oom_text = "> Unable to allocate memory -- drv_attr"}}};
    op.prepare = [](std::span<uint8_t *const> stage, transfer &t) { t = both_ways(stage[0], sizeof(dva_drv_attr)); };
    // Both words are copied out only when the driver's status is OK and both reads fit the record.
    // Otherwise *pattr and *pext_attr keep their values.
    op.complete = [&](std::span<const uint8_t>, std::span<uint8_t *const> stage, uint32_t ext) {
        if (ext != DV_EXT_OK)
            return;
        dv_byte_reader r({stage[0], sizeof(dva_drv_attr)});
        uint32_t attr = 0, ext_attr = 0;
        if (r.host(attr) && r.host(ext_attr)) {
            *pattr = attr;
            *pext_attr = ext_attr;
        }
    };
    return run_vendor(api_priv_data_inst, op, pext_stat);
}

int32_t dvsysfs_get_lockdown_info(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *buf,
                                  uint32_t buf_size, uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_get_lockdown_info";
    enter(name, pext_stat);
    // A zero size is refused like a null buffer, returning 1.
    if (!buf || buf_size == 0)
        return refuse(name, ": Invalid buf/buf_size", result_rule::issued, pext_stat);
    return simple_op(api_priv_data_inst, name, vc::lockdown, both_ways(buf, buf_size), pext_stat);
}

int32_t dvsysfs_scm_mgmt(dvapi_priv_database *api_priv_data_inst, dva_scm_host_config *pconfig,
                         uint32_t *pext_stat) {
    return issued_record_op(api_priv_data_inst, "dvsysfs_scm_mgmt", vc::scm_mgmt, pconfig, sizeof(dva_scm_host_config),
                            pext_stat);
}

int32_t dvsysfs_mbx_passthru(dvapi_priv_database *api_priv_data_inst, dva_mbx_passthru *pmbx,
                             uint32_t *pext_stat) {
    return issued_record_op(api_priv_data_inst, "dvsysfs_mbx_passthru", vc::mbx_passthru, pmbx,
                            sizeof(dva_mbx_passthru), pext_stat);
}

int32_t dvsysfs_dport_ops_v2(dvapi_priv_database *api_priv_data_inst, dva_dport_diag_v2 *pddiag,
                             uint32_t *pext_stat) {
    return issued_record_op(api_priv_data_inst, "dvsysfs_dport_ops_v2", vc::dport_v2, pddiag, sizeof(dva_dport_diag_v2),
                            pext_stat);
}

int32_t dvsysfs_get_remote_port_info(int handle, dvapi_priv_database *api_priv_data_inst, void *pport_data,
                                     uint32_t port_data_len, uint32_t num_ports, uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_get_remote_port_info";
    enter(name, pext_stat);
    // A null buffer or a zero length is refused with result 1.
    if (!pport_data || port_data_len == 0)
        return refuse(name, ": Invalid port_data/port_data_len", result_rule::issued, pext_stat);
    transfer t = both_ways(pport_data, port_data_len);
    // num_ports goes to vendor_cmd[1] unchecked; the buffer length alone bounds the driver's
    // reply.
    t.words[0] = num_ports;
    return simple_op(api_priv_data_inst, name, vc::remote_port_info, t, pext_stat);
}

int32_t dvsysfs_sfp_fw_load_ops(int handle, dvapi_priv_database *api_priv_data_inst, void *pbuf,
                                uint32_t buf_size, uint32_t opt, uint32_t subcmd, void *pinfo,
                                uint32_t info_size, uint32_t *pext_stat) {
    (void)handle;
    const char *name = "dvsysfs_sfp_fw_load_ops";
    enter(name, pext_stat);
    if (!pbuf || buf_size == 0)
        return refuse(name, ": Invalid buffer or buffer size", result_rule::issued, pext_stat);
    // Only sub-commands 1 and 2 are sent.
    if (subcmd != 1 && subcmd != 2)
        return refuse(name, ": Invalid sub command", result_rule::issued, pext_stat);
    transfer t;
    t.dout = pbuf;
    t.dout_len = buf_size;
    t.din = pinfo;
    t.din_len = info_size;
    t.words[0] = subcmd;
    // opt travels only with sub-command 1, in request bytes 20..23; sub-command 2 sends zero
    // there.
    t.words[1] = subcmd == 1 ? opt : 0;
    return simple_op(api_priv_data_inst, name, vc::sfp_fw_load, t, pext_stat);
}
