/*
 * Simulates the kernel's netlink sockets for the device API: the SCSI transport protocol, which
 * carries FC events to sockets that joined the event group, and a vendor protocol whose requests a
 * per-host driver model answers. A request's path runs from sendmsg, which gathers the iovecs,
 * checks the headers and whether the host uses netlink, and consults the fault table, to
 * State::answer, which computes the reply message under the lock and updates the HostModel, then
 * to an optional script that edits that message. The reply is then wrapped and queued on the
 * socket, where recvmsg pops it. Tests read and seed each HostModel through the accessors.
 */
#include "sim/sim_netlink.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_forklock.h"
#include "sdmapi/dv_netlink.h"
#include "sim/i2c.h"
#include "sim/sim.h"

namespace dvsim {

namespace {

// Size of each host's simulated memory; a management read or write that reaches past it fails.
constexpr size_t kMemSize = 0x10000;
// Byte offsets: a request datagram's message starts at kMsg and its record at kMsg + kRec, while
// an answer from State::answer starts at the message, so there the record sits at kRec.
constexpr size_t kMsg = DV_NL_REQ_MSG_OFFSET;            // message in a request
constexpr size_t kRec = DV_FC_MSG_RECORD_OFFSET;         // record in a message
// Speed code answered for a remote port whose speed was never set, both by the port-parameter
// query and by speed_code().
constexpr uint16_t kDefaultSpeedCode = 19;

// One open socket, owned through OpenFile::state and watched only weakly by State::socks; recvmsg
// returns rx in arrival order.
struct Sock {
    int protocol = 0;
    // Set by bind; no two bound sockets of one protocol may share it.
    uint32_t pid = 0;
    bool bound = false;
    // bind's nl_groups, bit n-1 standing for group n; setsockopt adds groups to the set instead.
    uint32_t groups_mask = 0;
    std::set<int> groups;
    std::deque<std::vector<uint8_t>> rx;
    // Moved to rx only by a recvmsg that finds rx empty.
    std::deque<std::vector<uint8_t>> late; // answers held back by a busy fault

    // Group 3 matches if setsockopt added it or if bit 2 (0x4) of the bind mask is set.
    bool member(int group) const
    {
        return groups.count(group) || (group >= 1 && group <= 32 && (groups_mask & (1u << (group - 1))));
    }
};

// Driver-side state of one SCSI host number, created on first use by the map's operator[] in
// answer and in most accessors.
struct HostModel {
    // Pending events, at most DV_AEN_LOG_ENTRIES of them (push_event drops the oldest); GET_AEN
    // drains the log.
    std::deque<dvfc_aen_entry> log;
    std::vector<uint8_t> firmware;
    // -1 until a reset request arrives.
    int reset_diag = -1;
    std::vector<uint8_t> mem = std::vector<uint8_t>(kMemSize);
    // Two parameters per configuration id, from management sub-command 2.
    std::map<uint32_t, std::array<uint32_t, 2>> config;
    std::map<Wwn, uint16_t> speeds;
    bool qos = false;
    std::vector<uint8_t> qos_cfg;
    uint32_t diag_mode = 0;
    std::vector<uint8_t> fru;
    uint8_t fru_status = 0;
    std::map<uint32_t, uint32_t> serdes;
    // Loopback buffer; it only grows, to the largest total_len written.
    std::vector<uint8_t> loop;
};

// Returns a zero value unless all of T fits at off; the check subtracts rather than adding off, so
// a huge offset cannot wrap, and a short datagram reads as zeros.
template <typename T> T get(const std::vector<uint8_t> &b, size_t off)
{
    T v{};
    if (off <= b.size() && sizeof v <= b.size() - off)
        std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

// Grows the buffer, zero-filled, so that T fits at off.
template <typename T> void set(std::vector<uint8_t> &b, size_t off, T v)
{
    if (b.size() < off + sizeof v)
        b.resize(off + sizeof v);
    std::memcpy(b.data() + off, &v, sizeof v);
}

// Wraps the payload behind an nlmsghdr whose length covers the whole datagram; flags and pid stay
// zero.
std::vector<uint8_t> nl_datagram(uint16_t type, uint32_t seq, const std::vector<uint8_t> &payload)
{
    // Sized once and filled: gcc's Release build misreads an insert after the header.
    std::vector<uint8_t> d(DV_NL_HDR_LEN + payload.size());
    nlmsghdr h = {};
    h.nlmsg_len = static_cast<uint32_t>(d.size());
    h.nlmsg_type = type;
    h.nlmsg_seq = seq;
    std::memcpy(d.data(), &h, sizeof h);
    std::copy(payload.begin(), payload.end(), d.begin() + DV_NL_HDR_LEN);
    return d;
}

// Error payload: the errno as passed (callers pass it negative), then the whole request; the
// sequence comes from the request's bytes 8 to 11, or is zero if it is shorter.
std::vector<uint8_t> nl_error(int err, const std::vector<uint8_t> &request)
{
    std::vector<uint8_t> p(sizeof(int32_t));
    int32_t e = err;
    std::memcpy(p.data(), &e, sizeof e);
    p.insert(p.end(), request.begin(), request.end());
    return nl_datagram(DV_NLMSG_ERROR, get<uint32_t>(request, 8), p);
}

// Concatenates the iovecs in order; a null msg gives an empty buffer.
std::vector<uint8_t> gather(const msghdr *msg)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; msg && i < msg->msg_iovlen; i++) {
        const auto *b = static_cast<const uint8_t *>(msg->msg_iov[i].iov_base);
        out.insert(out.end(), b, b + msg->msg_iov[i].iov_len);
    }
    return out;
}

// A span of the model's bytes, clipped to what exists.
std::vector<uint8_t> slice(const std::vector<uint8_t> &v, size_t off, size_t len)
{
    // Always len bytes: with v of 4 bytes, off 2 and len 5, the result is v[2], v[3] and three
    // zeros.
    std::vector<uint8_t> out(len);
    if (off < v.size())
        std::copy_n(v.begin() + static_cast<long>(off), std::min(len, v.size() - off), out.begin());
    return out;
}

} // namespace

// Shared by the Netlink object through a shared_ptr; mu guards socks, scripts, requests, hosts and
// event_num.
struct Netlink::State {
    Sim *sim = nullptr;
    bool vendor = false;
    mutable std::mutex mu;
    dv_fork_guard fork_guard{mu};
    // Weak, so a closed socket disappears once its OpenFile drops it; live() prunes the expired
    // entries.
    std::vector<std::weak_ptr<Sock>> socks;
    std::map<uint32_t, NlScript> scripts;
    std::vector<NlRequest> requests;
    std::map<int, HostModel> hosts;
    uint32_t event_num = 0;

    // Callers hold mu; the strong references it returns keep each socket alive while it is used.
    std::vector<std::shared_ptr<Sock>> live()
    {
        std::vector<std::shared_ptr<Sock>> out;
        std::erase_if(socks, [](const std::weak_ptr<Sock> &w) { return w.expired(); });
        for (auto &w : socks)
            if (auto s = w.lock())
                out.push_back(s);
        return out;
    }

    // The driver's answer to a well-formed request of a netlink host: the
    // message (dva_fc_msg onwards), or its `error` set.
    std::vector<uint8_t> answer(const NlRequest &r)
    {
        const std::vector<uint8_t> &d = r.datagram;
        // The message header, DV_FC_MSG_SIZE bytes echoed from the request and zero-padded if the
        // request is short; error starts at 0, and fail() sets it to 1.
        std::vector<uint8_t> msg = slice(d, kMsg, DV_FC_MSG_SIZE);
        set<uint32_t>(msg, offsetof(dva_fc_msg, error), 0);
        HostModel &h = hosts[r.host];
        // Datagram offset of a field in the request's record.
        auto req = [&](size_t off) { return kMsg + kRec + off; }; // a record field of the request
        auto fail = [&] { set<uint32_t>(msg, offsetof(dva_fc_msg, error), 1); };
        switch (r.cmd) {
        // Records the first word of the record as the reset request.
        case DV_NLC_WHXX_RESET: h.reset_diag = static_cast<int>(get<uint32_t>(d, req(0))); break;
        // Writes a chunk of m.len bytes at m.offset into an image of fw_len bytes; with fw_len
        // 1000, a chunk at offset 900 with len 200 fails. Each chunk resizes the image to its own
        // fw_len.
        case DV_NLC_WHXX_UPDATE_FW: {
            auto m = get<msg_update_fw>(d, req(0));
            size_t data = req(sizeof m);
            // Summed in size_t so that two 32-bit fields cannot wrap past the limit.
            if (size_t{m.offset} + m.len > m.fw_len || data + m.len > d.size()) {
                fail();
                break;
            }
            h.firmware.resize(m.fw_len);
            std::copy_n(d.begin() + static_cast<long>(data), m.len, h.firmware.begin() + m.offset);
            break;
        }
        case DV_NLC_WHXX_MGMT: {
            auto m = get<dvawh_msg_mgmt>(d, req(0));
            size_t data = req(sizeof m);
            uint32_t addr = m.mgmtp.mem.start_addr;
            // Sub-command 0 reads the memory and 1 writes it, 2 stores a configuration pair, 3
            // answers a byte pattern, and anything else fails.
            if (m.cmd == 0 || m.cmd == 1) {
                // Both sub-commands must stay inside the memory; a write must also carry all its
                // bytes in the datagram.
                if (size_t{addr} + m.len > kMemSize || (m.cmd == 1 && data + m.len > d.size())) {
                    fail();
                    break;
                }
                if (m.cmd == 1)
                    std::copy_n(d.begin() + static_cast<long>(data), m.len, h.mem.begin() + addr);
                else {
                    // Cuts or pads the message to the end of the echoed record, so the memory
                    // bytes follow that record directly.
                    msg.resize(kRec + sizeof m);
                    msg.insert(msg.end(), h.mem.begin() + addr, h.mem.begin() + addr + m.len);
                }
            } else if (m.cmd == 2) {
                uint32_t id = m.mgmtp.config.id;
                h.config[id] = {m.mgmtp.config.param0, m.mgmtp.config.param1};
            } else if (m.cmd == 3) {
                // m.len bytes counting up from info.type, wrapping at 256: type 5 and len 3 give
                // 5, 6, 7.
                msg.resize(kRec + sizeof m);
                for (uint32_t i = 0; i < m.len; i++)
                    msg.push_back(static_cast<uint8_t>(m.mgmtp.info.type + i));
            } else {
                fail();
            }
            break;
        }
        case DV_NLC_GET_AEN: {
            // A count word, then the entries; clearing the log afterwards delivers each event
            // once.
            set<uint32_t>(msg, kRec, static_cast<uint32_t>(h.log.size()));
            for (size_t i = 0; i < h.log.size(); i++)
                set(msg, kRec + 4 + i * sizeof(dvfc_aen_entry), h.log[i]);
            h.log.clear(); // delivered
            break;
        }
        case DV_NLC_LOOPBACK_WRITE: {
            auto m = get<msg_loopback>(d, req(0));
            size_t data = req(sizeof m);
            if (size_t{m.offset} + m.len > m.total_len || data + m.len > d.size()) {
                fail();
                break;
            }
            // Grows only, so earlier data past this write's total_len survives.
            h.loop.resize(std::max<size_t>(h.loop.size(), m.total_len));
            std::copy_n(d.begin() + static_cast<long>(data), m.len, h.loop.begin() + m.offset);
            // The answer is the request's record with these two completion fields set.
            m.comp_stat = 0x4000;
            m.cmd_sent = 1;
            set(msg, kRec, m);
            break;
        }
        case DV_NLC_LOOPBACK_READ: {
            auto m = get<msg_loopback>(d, req(0));
            msg.resize(kRec + sizeof m);
            // Bytes past what was written read as zeros.
            auto bytes = slice(h.loop, m.offset, m.len);
            msg.insert(msg.end(), bytes.begin(), bytes.end());
            break;
        }
        case DV_NLC_PORT_PARAM: {
            auto p = get<dva_port_param>(d, req(0));
            // The first 8 bytes of the destination address are the remote port's WWN.
            Wwn w;
            std::memcpy(w.data(), &p.fc_scsi_addr.dest_addr, w.size());
            // A nonzero mode stores the speed and leaves the echoed record as it came; mode 0
            // answers the stored or default speed.
            if (p.mode != 0) {
                h.speeds[w] = p.speed;
            } else {
                auto it = h.speeds.find(w);
                p.speed = it == h.speeds.end() ? kDefaultSpeedCode : it->second;
                set(msg, kRec, p);
            }
            break;
        }
        case DV_NLC_QOS: {
            auto p = get<dva_fcp_prio_param>(d, req(0));
            size_t data = req(sizeof p);
            // 0 disables and 1 enables; 2 answers the stored configuration cut or zero-padded to
            // fcp_prio_cfg_size; 3 stores it.
            if (p.oper == 0 || p.oper == 1) {
                h.qos = p.oper == 1;
            } else if (p.oper == 2) {
                msg.resize(kRec + sizeof p);
                auto cfg = slice(h.qos_cfg, 0, p.fcp_prio_cfg_size);
                msg.insert(msg.end(), cfg.begin(), cfg.end());
            } else if (p.oper == 3) {
                // Only what the datagram holds reaches the driver.
                size_t have = d.size() > data ? d.size() - data : 0;
                h.qos_cfg = slice(d, data, std::min<size_t>(p.fcp_prio_cfg_size, have));
            } else {
                fail();
            }
            break;
        }
        case DV_NLC_DIAG_MODE: h.diag_mode = get<uint32_t>(d, req(0)); break;
        // Keeps everything from the record to the datagram's end.
        case DV_NLC_FRU_VERSIONS: h.fru = slice(d, req(0), d.size() > req(0) ? d.size() - req(0) : 0); break;
        case DV_NLC_FRU_STATUS_READ: {
            auto s = get<dva_status_reg>(d, req(0));
            s.status_reg = h.fru_status;
            set(msg, kRec, s);
            break;
        }
        case DV_NLC_FRU_STATUS_WRITE: h.fru_status = get<dva_status_reg>(d, req(0)).status_reg; break;
        case DV_NLC_SET_I2C:
        case DV_NLC_GET_I2C: {
            auto a = get<dva_i2c_access>(d, req(0));
            // The exchange goes through the simulation's I2C model; a get answers the record as
            // the exchange left it.
            if (!sim->i2c(r.host).exchange(a, r.cmd == DV_NLC_SET_I2C)) {
                fail();
                break;
            }
            if (r.cmd == DV_NLC_GET_I2C)
                set(msg, kRec, a);
            break;
        }
        case DV_NLC_SERDES: {
            auto s = get<dva_serdes_reg>(d, req(0));
            uint32_t addr = s.addr;
            // Sub-command 2 writes; every sub-command answers the register's value, cut to 16 bits
            // in this record. This map is shared with SERDES_EX.
            if (s.cmd == 2)
                h.serdes[addr] = s.val;
            s.val = static_cast<uint16_t>(h.serdes[addr]);
            set(msg, kRec, s);
            break;
        }
        case DV_NLC_SERDES_EX: {
            auto s = get<dva_serdes_reg_ex>(d, req(0));
            uint32_t addr = s.addr; // a packed field: no reference to it
            if (s.cmd == 2)
                h.serdes[addr] = s.val;
            s.val = h.serdes[addr];
            set(msg, kRec, s);
            break;
        }
        // An unknown command answers with error 1.
        default: fail(); break;
        }
        return msg;
    }
};

Netlink::Netlink(Sim &sim, bool vendor) : st_(std::make_shared<State>())
{
    st_->sim = &sim;
    st_->vendor = vendor;
}

// One script per command; a later call replaces the earlier script.
void Netlink::on(uint32_t cmd, NlScript script)
{
    std::lock_guard lk(st_->mu);
    st_->scripts[cmd] = std::move(script);
}

void Netlink::clear_scripts()
{
    std::lock_guard lk(st_->mu);
    st_->scripts.clear();
}

std::vector<NlRequest> Netlink::requests() const
{
    std::lock_guard lk(st_->mu);
    return st_->requests;
}

// Counts only answered requests; malformed ones, or ones for a host not on netlink, are logged but
// not counted.
size_t Netlink::count(uint32_t cmd) const
{
    std::lock_guard lk(st_->mu);
    return static_cast<size_t>(std::count_if(st_->requests.begin(), st_->requests.end(),
                                             [&](const NlRequest &r) { return r.cmd == cmd && r.answered; }));
}

void Netlink::clear_requests()
{
    std::lock_guard lk(st_->mu);
    st_->requests.clear();
}

// Oldest entry dropped once the log exceeds DV_AEN_LOG_ENTRIES.
void Netlink::push_event(int host, uint16_t code, uint16_t p0, uint16_t p1, uint16_t p2)
{
    std::lock_guard lk(st_->mu);
    auto &log = st_->hosts[host].log;
    log.push_back({code, {p0, p1, p2}});
    if (log.size() > DV_AEN_LOG_ENTRIES)
        log.pop_front();
}

// Uses find, so asking about an unknown host creates no model.
size_t Netlink::event_log_size(int host) const
{
    std::lock_guard lk(st_->mu);
    auto it = st_->hosts.find(host);
    return it == st_->hosts.end() ? 0 : it->second.log.size();
}

// operator[] creates the model, so an unknown host answers the defaults.
std::vector<uint8_t> Netlink::firmware(int host) const
{
    std::lock_guard lk(st_->mu);
    return st_->hosts[host].firmware;
}

int Netlink::reset_diag_fw(int host) const
{
    std::lock_guard lk(st_->mu);
    return st_->hosts[host].reset_diag;
}

// Zero-padded past the end of the memory, like a read request.
std::vector<uint8_t> Netlink::memory(int host, uint32_t addr, uint32_t len) const
{
    std::lock_guard lk(st_->mu);
    return slice(st_->hosts[host].mem, addr, len);
}

void Netlink::set_speed_code(int host, const Wwn &wwpn, uint16_t code)
{
    std::lock_guard lk(st_->mu);
    st_->hosts[host].speeds[wwpn] = code;
}

uint16_t Netlink::speed_code(int host, const Wwn &wwpn) const
{
    std::lock_guard lk(st_->mu);
    auto &s = st_->hosts[host].speeds;
    auto it = s.find(wwpn);
    return it == s.end() ? kDefaultSpeedCode : it->second;
}

bool Netlink::qos_enabled(int host) const
{
    std::lock_guard lk(st_->mu);
    return st_->hosts[host].qos;
}

std::vector<uint8_t> Netlink::qos_config(int host) const
{
    std::lock_guard lk(st_->mu);
    return st_->hosts[host].qos_cfg;
}

void Netlink::set_qos_config(int host, const std::vector<uint8_t> &cfg)
{
    std::lock_guard lk(st_->mu);
    st_->hosts[host].qos_cfg = cfg;
}

uint32_t Netlink::diag_mode(int host) const
{
    std::lock_guard lk(st_->mu);
    return st_->hosts[host].diag_mode;
}

std::vector<uint8_t> Netlink::fru_versions(int host) const
{
    std::lock_guard lk(st_->mu);
    return st_->hosts[host].fru;
}

void Netlink::set_fru_status(int host, uint8_t status)
{
    std::lock_guard lk(st_->mu);
    st_->hosts[host].fru_status = status;
}

uint8_t Netlink::fru_status(int host) const
{
    std::lock_guard lk(st_->mu);
    return st_->hosts[host].fru_status;
}

// Goes to the simulation's I2C model directly, without taking mu.
void Netlink::set_i2c(int host, uint16_t device, uint16_t offset, const std::vector<uint8_t> &bytes)
{
    st_->sim->i2c(host).set(device, offset, bytes);
}

std::vector<uint8_t> Netlink::i2c(int host, uint16_t device, uint16_t offset, uint16_t len) const
{
    return st_->sim->i2c(host).get(device, offset, len);
}

void Netlink::set_serdes(int host, uint32_t addr, uint32_t val)
{
    std::lock_guard lk(st_->mu);
    st_->hosts[host].serdes[addr] = val;
}

uint32_t Netlink::serdes(int host, uint32_t addr) const
{
    std::lock_guard lk(st_->mu);
    return st_->hosts[host].serdes[addr];
}

// Builds a SCSI transport FC event; event_num counts injections from 1 and is the only part taken
// under the lock.
void Netlink::inject_fc_event(int host, uint32_t event_code, uint32_t event_data)
{
    dv_fc_nl_event ev = {};
    ev.snlh = {DV_SCSI_NL_VERSION, 1, DV_SCSI_NL_MAGIC, 1, sizeof ev};
    ev.host_no = static_cast<uint16_t>(host);
    ev.event_datalen = sizeof(uint32_t);
    {
        std::lock_guard lk(st_->mu);
        ev.event_num = ++st_->event_num;
    }
    ev.event_code = event_code;
    ev.event_data = event_data;
    std::vector<uint8_t> p(sizeof ev);
    std::memcpy(p.data(), &ev, sizeof ev);
    // Type 0 and sequence 0: an event, not an answer.
    inject_datagram(nl_datagram(0, 0, p));
}

// Queued only on SCSI transport sockets that are members of the FC event group, by bind mask or by
// setsockopt.
void Netlink::inject_datagram(const std::vector<uint8_t> &datagram)
{
    std::lock_guard lk(st_->mu);
    for (auto &s : st_->live())
        if (s->protocol == DV_NETLINK_SCSITRANSPORT && s->member(DV_NL_FC_EVENT_GROUP))
            s->rx.push_back(datagram);
}

size_t Netlink::sockets(int protocol) const
{
    std::lock_guard lk(st_->mu);
    size_t n = 0;
    for (auto &s : st_->live())
        n += s->protocol == protocol;
    return n;
}

int Netlink::open(OpenFile &f)
{
    // A fault keyed by the protocol fails the open before any socket exists.
    if (int e = st_->sim->fault("nl.socket:" + std::to_string(f.protocol)).as_errno())
        return -e;
    auto s = std::make_shared<Sock>();
    s->protocol = f.protocol;
    f.state = s;
    std::lock_guard lk(st_->mu);
    st_->socks.push_back(s);
    return 0;
}

void Netlink::close(OpenFile &f)
{
    std::lock_guard lk(st_->mu);
    // Dropping the socket first lets live() prune its weak entry.
    f.state.reset();
    st_->live();
}

int Netlink::bind(OpenFile &f, const sockaddr *addr, socklen_t len)
{
    auto s = std::static_pointer_cast<Sock>(f.state);
    // The fault is checked before the address.
    if (int e = st_->sim->fault("nl.bind:" + std::to_string(f.protocol)).as_errno())
        return -e;
    if (!addr || len < sizeof(sockaddr_nl) || addr->sa_family != AF_NETLINK)
        return -EINVAL;
    sockaddr_nl a;
    std::memcpy(&a, addr, sizeof a);
    std::lock_guard lk(st_->mu);
    // A second bind of one socket fails.
    if (s->bound)
        return -EINVAL;
    // Any equal pid conflicts, zero included.
    for (auto &o : st_->live())
        if (o != s && o->bound && o->protocol == s->protocol && o->pid == a.nl_pid)
            return -EADDRINUSE;
    s->bound = true;
    s->pid = a.nl_pid;
    s->groups_mask = a.nl_groups;
    return 0;
}

int Netlink::setsockopt(OpenFile &f, int level, int name, const void *val, socklen_t len)
{
    auto s = std::static_pointer_cast<Sock>(f.state);
    if (int e = st_->sim->fault("nl.setsockopt:" + std::to_string(f.protocol)).as_errno())
        return -e;
    // Only adding a membership is supported.
    if (level != DV_SOL_NETLINK || name != DV_NETLINK_ADD_MEMBERSHIP)
        return -ENOPROTOOPT;
    if (!val || len < sizeof(int))
        return -EINVAL;
    int group;
    std::memcpy(&group, val, sizeof group);
    if (group < 1 || group > 32)
        return -EINVAL;
    std::lock_guard lk(st_->mu);
    s->groups.insert(group);
    return 0;
}

ssize_t Netlink::sendmsg(OpenFile &f, const msghdr *msg, int)
{
    auto s = std::static_pointer_cast<Sock>(f.state);
    // Only the vendor protocol takes requests; the transport protocol only receives events.
    if (f.protocol != DV_NETLINK_VENDOR)
        return -EOPNOTSUPP;
    std::vector<uint8_t> d = gather(msg);
    NlRequest r;
    // Read before validation, so a short datagram logs zeros for these fields.
    r.pid = get<uint32_t>(d, 12);
    r.cmd = get<uint32_t>(d, kMsg + offsetof(dva_fc_msg, cmd));
    r.host = get<uint16_t>(d, kMsg + offsetof(dva_fc_msg, host_no));
    r.datagram = d;

    // Checks the total length, message type, SCSI netlink version, magic and message type, and the
    // FC message magic.
    bool well_formed = d.size() >= kMsg + kRec && get<uint32_t>(d, 0) == d.size() &&
                       get<uint16_t>(d, 4) == DV_NL_REQ_TYPE && d[16] == DV_SCSI_NL_VERSION &&
                       get<uint16_t>(d, 18) == DV_SCSI_NL_MAGIC && get<uint16_t>(d, 20) == DV_SCSI_NL_MSGTYPE &&
                       get<uint64_t>(d, kMsg) == DV_FC_MSG_MAGIC;
    const Host *h = st_->sim->host(r.host);
    bool ours = h && st_->sim->fleet().adapters[h->adapter].transport == Transport::netlink;

    std::vector<uint8_t> answer;
    Fault fault;
    if (!well_formed) {
        answer = nl_error(-EINVAL, d);
    } else if (!ours) {
        answer = nl_error(-ENODEV, d);
    } else {
        // Fault key "nl:" plus the decimal command, matched with the host's PCI function.
        fault = st_->sim->fault("nl:" + std::to_string(r.cmd), h->pci);
        r.answered = true;
        std::vector<uint8_t> m;
        NlScript script;
        {
            std::lock_guard lk(st_->mu);
            // The model is updated before the fault is applied, so a faulted request still changes
            // the host state.
            m = st_->answer(r);
            auto it = st_->scripts.find(r.cmd);
            if (it != st_->scripts.end())
                script = it->second;
        }
        // Runs outside the lock and may edit the message in place.
        if (script)
            script(r, m);
        switch (fault.kind) {
        case Fault::Kind::error: answer = nl_error(-fault.err, d); break;
        case Fault::Kind::ext_status:
            set<uint32_t>(m, offsetof(dva_fc_msg, error), fault.status);
            answer = nl_datagram(DV_NL_REQ_TYPE, get<uint32_t>(d, 8), m);
            break;
        default: answer = nl_datagram(DV_NL_REQ_TYPE, get<uint32_t>(d, 8), m); break;
        }
        // A torn write cuts the wrapped datagram to fault.bytes.
        if (fault.kind == Fault::Kind::torn_write && fault.bytes < answer.size())
            answer.resize(fault.bytes);
    }
    std::lock_guard lk(st_->mu);
    // Every request is logged, the malformed ones included.
    st_->requests.push_back(std::move(r));
    // Refuse reports the send as done but queues no answer.
    if (fault.kind == Fault::Kind::refuse)
        return static_cast<ssize_t>(d.size());
    if (fault.kind == Fault::Kind::busy)
        s->late.push_back(std::move(answer));
    else
        s->rx.push_back(std::move(answer));
    return static_cast<ssize_t>(d.size());
}

ssize_t Netlink::recvmsg(OpenFile &f, msghdr *msg, int)
{
    auto s = std::static_pointer_cast<Sock>(f.state);
    if (!msg)
        return -EFAULT;
    std::vector<uint8_t> d;
    {
        std::lock_guard lk(st_->mu);
        // A busy answer reaches a caller only on the recvmsg after one that returned EAGAIN.
        if (s->rx.empty()) {
            // A held-back answer arrives just after the receive gave up on it.
            while (!s->late.empty()) {
                s->rx.push_back(std::move(s->late.front()));
                s->late.pop_front();
            }
            return -EAGAIN;
        }
        d = std::move(s->rx.front());
        s->rx.pop_front();
    }
    size_t done = 0;
    for (size_t i = 0; i < msg->msg_iovlen && done < d.size(); i++) {
        size_t n = std::min(msg->msg_iov[i].iov_len, d.size() - done);
        std::memcpy(msg->msg_iov[i].iov_base, d.data() + done, n);
        done += n;
    }
    // Returns the bytes copied; a datagram longer than the buffers is cut and flagged MSG_TRUNC.
    msg->msg_flags = done < d.size() ? MSG_TRUNC : 0;
    if (msg->msg_name && msg->msg_namelen >= sizeof(sockaddr_nl)) {
        sockaddr_nl from = {};
        // The sender appears as pid 0 with no groups.
        from.nl_family = AF_NETLINK;
        std::memcpy(msg->msg_name, &from, sizeof from);
        msg->msg_namelen = sizeof from;
    }
    return static_cast<ssize_t>(done);
}

void install_netlink(Sim &sim)
{
    // Installs only if some adapter is not ioctl-based; the vendor protocol needs a netlink
    // adapter.
    bool sysfs_ports = false, vendor = false;
    for (const auto &a : sim.fleet().adapters) {
        sysfs_ports |= a.transport != Transport::ioctl_new && a.transport != Transport::ioctl_old;
        vendor |= a.transport == Transport::netlink;
    }
    if (!sysfs_ports)
        return;
    auto nl = std::make_shared<Netlink>(sim, vendor);
    sim.set_socket_handler(AF_NETLINK, DV_NETLINK_SCSITRANSPORT, nl);
    if (vendor)
        sim.set_socket_handler(AF_NETLINK, DV_NETLINK_VENDOR, nl);
}

std::shared_ptr<Netlink> netlink(Sim &sim)
{
    // Null if nothing is installed or the handler is of another type.
    return std::dynamic_pointer_cast<Netlink>(sim.socket_handler(AF_NETLINK, DV_NETLINK_SCSITRANSPORT));
}

} // namespace dvsim
