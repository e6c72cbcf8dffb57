#include "sim/sim_bsg.h"
#include "sim/sim_flash_cmds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "sdmapi/dv_forklock.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sysfs_bsg.h"
#include "sdmapi/dv_sysfs_vendor.h"
#include "sdmapi/dv_netlink.h"
#include "sim/i2c.h"
#include "sim/sim.h"

namespace dvsim {

namespace {

template <typename T> const T &per_host(const std::map<int, T> &m, int host, const T &dflt) {
    auto it = m.find(host);
    return it != m.end() ? it->second : dflt;
}

std::vector<uint8_t> bytes_of(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

template <typename T> std::vector<uint8_t> record_bytes(const T &rec) { return bytes_of(&rec, sizeof rec); }

// The record the caller sent, as far as it was sent; zero where it was not
// (also when no data-out buffer came at all).
template <typename T> T record_from(const std::vector<uint8_t> &dout) {
    T rec{};
    if (!dout.empty())
        std::memcpy(&rec, dout.data(), std::min(dout.size(), sizeof rec));
    return rec;
}

// Driver state of one host, or the default for host -1.
template <typename T> void set_per_host(std::map<int, T> &m, T &dflt, int host, T value) {
    if (host < 0)
        dflt = std::move(value);
    else
        m[host] = std::move(value);
}

// One 16-byte image-status record: its mask bit, generation and component
// bitmap, or nothing when it does not carry `signature` or its four words do
// not sum to zero.
struct Record {
    bool valid = false;
    bool active = false;
    uint16_t gen = 0;
    uint8_t bitmap = 0;
};

Record record_of(const FlashModel &fl, uint32_t code, uint32_t signature) {
    Record rec;
    const FlashRegion r = fl.region(code);
    if (r.size < 16) return rec;
    const std::vector<uint8_t> b = fl.read(r.start, 16);
    if (b.size() != 16) return rec;
    auto word = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    rec.valid = word(12) == signature && word(0) + word(4) + word(8) + word(12) == 0;
    rec.active = rec.valid && (b[0] & 1);
    rec.gen = rec.valid ? uint16_t(b[1] | b[2] << 8) : 0;
    rec.bitmap = rec.valid ? b[5] : 0;
    return rec;
}

// Of two records, whether the second decides: the one alone marked active,
// else the newer generation (the first on a tie).
bool second_wins(const Record &one, const Record &two) {
    if (one.active != two.active) return two.active;
    return two.gen > one.gen;
}

// The sets per region group (global, board configuration, VPD and NVRAM,
// NPIV 0-1, NPIV 2-3, NVMe) that the status records mark; the groups follow
// the aux record in force, bit n of its bitmap naming copy 2 of group n.
std::vector<uint8_t> sets_from_records(const FlashModel &fl, uint16_t device_id) {
    std::vector<uint8_t> g(6, 1);
    if (fl.region(0x95).size == 0 || fl.region(0x96).size == 0) return g;
    const uint32_t sig = dv_id_in_set(DV_SET_JKXX, device_id) ? 0xFACEFADF : 0xFACEFADE;
    g[0] = second_wins(record_of(fl, 0x95, sig), record_of(fl, 0x96, sig)) ? 2 : 1;
    if (fl.region(0x125).size == 0 || fl.region(0x126).size == 0) return g;
    const Record a1 = record_of(fl, 0x125, 0xFACEFAED), a2 = record_of(fl, 0x126, 0xFACEFAED);
    if (!a1.valid && !a2.valid) return g;
    const uint8_t bits = second_wins(a1, a2) ? a2.bitmap : a1.bitmap;
    for (int i = 0; i < 5; ++i) g[1 + i] = bits & (1u << i) ? 2 : 1;
    return g;
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Port ids travel least significant byte first.
void put_pid(std::vector<uint8_t> &b, size_t at, uint32_t pid) {
    for (int i = 0; i < 3; ++i) b[at + i] = static_cast<uint8_t>(pid >> (8 * i));
}

std::vector<uint8_t> lockdown_record(const Function::Lockdown &l) {
    std::vector<uint8_t> b(64, 0);
    std::memcpy(b.data(), "LKDN", 4);
    put32(b, 4, l.config_disable);
    put32(b, 8, l.fw_update_disable);
    put32(b, 12, l.mpi_disable);
    put32(b, 16, l.support);
    put32(b, 20, l.trc_fw_lockdown);
    return b;
}

// The reply of 0x2D: a 32-byte header and 61-byte entries.
std::vector<uint8_t> remote_port_list(const Function &f, uint32_t wanted) {
    const size_t n = std::min<size_t>(f.rports.size(), wanted);
    std::vector<uint8_t> b(32 + n * 61, 0);
    b[0] = static_cast<uint8_t>(n);
    b[1] = static_cast<uint8_t>(n >> 8);
    b[2] = static_cast<uint8_t>(f.rports.size());
    b[3] = static_cast<uint8_t>(f.rports.size() >> 8);
    b[4] = 1;
    for (size_t i = 0; i < n; ++i) {
        const RemotePort &p = f.rports[i];
        const size_t e = 32 + i * 61;
        put_pid(b, e, p.port_id);
        uint8_t flags = 0;
        if (p.roles.find("Initiator") != std::string::npos) flags |= 0x01;
        if (p.roles.find("Target") != std::string::npos) flags |= 0x02;
        if (p.roles.find("FCP") != std::string::npos) flags |= 0x08;
        if (p.secure) flags |= 0x10;
        if (p.port_state == "Online") flags |= 0x20;
        b[e + 4] = flags;
        std::memcpy(&b[e + 5], p.wwpn.data(), 8);
        std::memcpy(&b[e + 13], p.wwnn.data(), 8);
        put32(b, e + 29, p.auth_state);
    }
    return b;
}

// The reply of 0x1F: a 33-byte header and 47-byte entries, the secure ports only.
std::vector<uint8_t> secure_port_list(const Function &f) {
    std::vector<uint8_t> b(33, 0);
    b[1] = 1;
    for (const RemotePort &p : f.rports) {
        if (!p.secure || b[0] == 255) continue;
        const size_t e = b.size();
        b.resize(e + 47, 0);
        put_pid(b, e, p.port_id);
        std::memcpy(&b[e + 4], p.wwpn.data(), 8);
        b[e + 12] = p.roles.find("Initiator") != std::string::npos ? 2 : 1;
        b[e + 13] = p.port_state == "Online" ? 1 : 0;
        b[e + 14] = static_cast<uint8_t>(p.auth_state);
        b[e + 15] = 1;
        ++b[0];
    }
    return b;
}

} // namespace

struct BsgVendor::State {
    Sim &sim;
    mutable std::mutex mu;
    dv_fork_guard fork_guard{mu};
    std::map<uint32_t, BsgScript> scripts;
    std::vector<BsgRequest> requests;

    std::pair<uint32_t, uint32_t> drv_attr_default{0, 0};
    std::map<int, std::pair<uint32_t, uint32_t>> drv_attr;
    std::pair<uint64_t, uint32_t> caps_default{0, 0};
    std::map<int, std::pair<uint64_t, uint32_t>> caps;
    std::vector<uint8_t> regions_default{1, 1, 1, 1, 1, 1};
    bool regions_set = false; // a test set the default: it answers for every host without its own
    std::map<int, std::vector<uint8_t>> regions;
    // What each host's adapter read from its status records when it last
    // started, and at which start of its flash.
    std::map<int, std::pair<uint64_t, std::vector<uint8_t>>> booted;
    uint16_t speed_default = 5; // 16 Gbit
    std::map<int, uint16_t> speed;
    uint8_t fru_default = 0;
    std::map<int, uint8_t> fru;

    explicit State(Sim &s) : sim(s) {}

    // The sets the adapter of `host` runs: read from its status records when
    // it started or was last reset, as the firmware does, and kept until the
    // next start. A flash without status records runs set 1.
    std::vector<uint8_t> booted_sets(int host) {
        const Host *h = sim.host(host);
        FlashModel *fl = nullptr;
        try {
            fl = h ? &sim.flash(h->pci) : nullptr;
        } catch (const std::exception &) {
            fl = nullptr;
        }
        if (!fl) return regions_default;
        auto &[starts, sets] = booted[host];
        if (sets.empty() || starts != fl->starts()) {
            starts = fl->starts();
            sets = sets_from_records(*fl, sim.fleet().adapters[h->adapter].device_id);
        }
        return sets;
    }

    const Function *function_of(int number) const {
        const Host *h = sim.host(number);
        if (!h) return nullptr;
        return &sim.fleet().adapters[h->adapter].functions[h->function];
    }

    // The built-in driver model (called with mu held).
    BsgAnswer answer(const BsgRequest &r) {
        BsgAnswer a;
        auto word = [&](size_t i) { return i < r.words.size() ? r.words[i] : 0u; };
        switch (r.code) {
        case 0x01: { // loopback: what was sent comes back
            a.din = r.dout;
            a.reply_payload.assign(65, 0);
            uint16_t mb0 = 0x4000;
            std::memcpy(a.reply_payload.data(), &mb0, 2);
            a.reply_payload[64] = 1; // command sent
            break;
        }
        case 0x0A: // diagnostic I/O: the data sent come back
            a.din = r.dout;
            break;
        case 0x05: { // port speed
            dva_port_param p{};
            if (r.request.size() >= 40)
                std::memcpy(&p, r.request.data() + 20, sizeof p);
            if (p.mode != 0)
                speed[r.host] = p.speed;
            else
                p.speed = per_host(speed, r.host, speed_default);
            a.reply_payload = record_bytes(p);
            break;
        }
        case 0x10:   // I2C write
        case 0x11: { // I2C read: the host's devices, shared with the other faces
            dva_i2c_access acc = record_from<dva_i2c_access>(r.dout);
            if (!sim.i2c(r.host).exchange(acc, r.code == 0x10)) {
                a.vendor_status = 1;
                break;
            }
            if (r.code == 0x11)
                a.din = record_bytes(acc);
            break;
        }
        case 0x0C: { // FRU status register read
            dva_status_reg reg = record_from<dva_status_reg>(r.dout);
            reg.status_reg = per_host(fru, r.host, fru_default);
            a.din = record_bytes(reg);
            break;
        }
        case 0x0D: { // FRU status register write
            dva_status_reg reg = record_from<dva_status_reg>(r.dout);
            fru[r.host] = reg.status_reg;
            break;
        }
        case 0x15: { // flash-update capabilities, get
            dva_flash_update_caps c{};
            auto [cap, outage] = per_host(caps, r.host, caps_default);
            c.capabilities = cap;
            c.outage_duration = outage;
            a.din = record_bytes(c);
            break;
        }
        case 0x16: { // flash-update capabilities, set
            dva_flash_update_caps c = record_from<dva_flash_update_caps>(r.dout);
            caps[r.host] = {c.capabilities, c.outage_duration};
            break;
        }
        case 0x19: { // D-port: the result query returns its words
            dva_dport_diag d = record_from<dva_dport_diag>(r.dout);
            if (d.options == 0)
                for (uint32_t i = 0; i < 16; i++)
                    d.buf[i] = 0xD0000000u + i;
            a.din = record_bytes(d);
            break;
        }
        case 0x1E: { // active image set per region group
            auto set = regions.find(r.host);
            std::vector<uint8_t> g = set != regions.end() ? set->second
                                     : regions_set        ? regions_default
                                                          : booted_sets(r.host);
            g.resize(sizeof(dva_active_regions), 0);
            a.din = g;
            break;
        }
        case 0x22: { // driver attribute words
            dva_drv_attr d{};
            auto [attr, ext] = per_host(drv_attr, r.host, drv_attr_default);
            d.attributes = attr;
            d.ext_attributes = ext;
            a.din = record_bytes(d);
            break;
        }
        case 0x27: // the lockdown record
            if (const Function *f = function_of(r.host); f && f->lockdown)
                a.din = lockdown_record(*f->lockdown);
            break;
        case 0x2D: // the remote-port list, as many as asked for
            if (const Function *f = function_of(r.host))
                a.din = remote_port_list(*f, word(0));
            break;
        case 0x1F: // the secure-port list
            if (const Function *f = function_of(r.host))
                a.din = secure_port_list(*f);
            break;
        case 0x2E: { // SFP firmware load: mailbox words of the outcome
            dva_sfp_fw_load_info info{};
            info.mbx1 = 0x4000;
            info.mbx2 = static_cast<uint16_t>(word(0));
            a.din = record_bytes(info);
            break;
        }
        default:
            break;
        }
        return a;
    }
};

BsgVendor::BsgVendor(Sim &sim) : st_(std::make_shared<State>(sim)) {}

void BsgVendor::on(uint32_t code, BsgScript script) {
    std::lock_guard lk(st_->mu);
    st_->scripts[code] = std::move(script);
}

void BsgVendor::clear_scripts() {
    std::lock_guard lk(st_->mu);
    st_->scripts.clear();
}

std::vector<BsgRequest> BsgVendor::requests() const {
    std::lock_guard lk(st_->mu);
    return st_->requests;
}

size_t BsgVendor::count(uint32_t code) const {
    std::lock_guard lk(st_->mu);
    return static_cast<size_t>(std::count_if(st_->requests.begin(), st_->requests.end(),
                                             [&](const BsgRequest &r) { return r.code == code; }));
}

void BsgVendor::clear_requests() {
    std::lock_guard lk(st_->mu);
    st_->requests.clear();
}

void BsgVendor::set_drv_attr(uint32_t attributes, uint32_t ext_attributes, int host) {
    std::lock_guard lk(st_->mu);
    set_per_host(st_->drv_attr, st_->drv_attr_default, host, {attributes, ext_attributes});
}

void BsgVendor::set_caps(uint64_t capabilities, uint32_t outage, int host) {
    std::lock_guard lk(st_->mu);
    set_per_host(st_->caps, st_->caps_default, host, {capabilities, outage});
}

uint64_t BsgVendor::caps(int host) const {
    std::lock_guard lk(st_->mu);
    return per_host(st_->caps, host, st_->caps_default).first;
}

void BsgVendor::set_active_regions(const std::vector<uint8_t> &groups, int host) {
    std::lock_guard lk(st_->mu);
    if (host < 0) st_->regions_set = true;
    set_per_host(st_->regions, st_->regions_default, host, groups);
}

void BsgVendor::set_speed_code(uint16_t code, int host) {
    std::lock_guard lk(st_->mu);
    set_per_host(st_->speed, st_->speed_default, host, code);
}

uint16_t BsgVendor::speed_code(int host) const {
    std::lock_guard lk(st_->mu);
    return per_host(st_->speed, host, st_->speed_default);
}

void BsgVendor::set_fru_status(uint8_t status, int host) {
    std::lock_guard lk(st_->mu);
    set_per_host(st_->fru, st_->fru_default, host, status);
}

uint8_t BsgVendor::fru_status(int host) const {
    std::lock_guard lk(st_->mu);
    return per_host(st_->fru, host, st_->fru_default);
}

int BsgVendor::ioctl(OpenFile &f, unsigned long req, void *arg) {
    if (req != DV_SG_IO)
        return -ENOTTY;
    if (!arg)
        return -EFAULT;
    auto *hdr = static_cast<sg_io_v4 *>(arg);
    if (hdr->guard != DV_BSG_GUARD || hdr->protocol != DV_BSG_PROTOCOL_SCSI ||
        hdr->subprotocol != DV_BSG_SUB_PROTOCOL_SCSI_TRANSPORT)
        return -EINVAL;
    if (hdr->request_len < sizeof(fc_bsg_request) || !hdr->request)
        return -EINVAL;

    BsgRequest r;
    for (const Host &h : st_->sim.hosts())
        if (h.bsg_dev && h.bsg_dev == f.dev)
            r.host = h.number;
    const auto *reqp = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(hdr->request));
    r.request.assign(reqp, reqp + hdr->request_len);
    std::memcpy(&r.msgcode, r.request.data(), 4);
    std::memcpy(&r.vendor_id, r.request.data() + 4, 8);
    std::memcpy(&r.code, r.request.data() + 12, 4);
    for (size_t at = 16; at + 4 <= r.request.size(); at += 4) {
        uint32_t w;
        std::memcpy(&w, r.request.data() + at, 4);
        r.words.push_back(w);
    }
    if (r.msgcode != DV_FC_BSG_HST_VENDOR || r.vendor_id != DV_BSG_VENDOR_ID)
        return -EINVAL;
    if (hdr->dout_xferp && hdr->dout_xfer_len) {
        const auto *d = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(hdr->dout_xferp));
        r.dout.assign(d, d + hdr->dout_xfer_len);
    }
    r.din_len = hdr->din_xferp ? hdr->din_xfer_len : 0;
    r.reply_len = hdr->response ? hdr->max_response_len : 0;
    r.dout_is_din = hdr->dout_xferp && hdr->dout_xferp == hdr->din_xferp;

    std::string pci;
    if (const Host *h = st_->sim.host(r.host))
        pci = h->pci;
    char key[32];
    std::snprintf(key, sizeof key, "bsg:0x%x", r.code);
    Fault fault = st_->sim.fault(key, pci);
    if (!fault && (r.code == 0x15 || r.code == 0x16)) // the flash-update session, whatever the transport
        fault = st_->sim.fault(r.code == 0x15 ? "flash_caps.get" : "flash_caps.set", pci);

    BsgAnswer a;
    {
        std::lock_guard lk(st_->mu);
        auto it = st_->scripts.find(r.code);
        a = it != st_->scripts.end() ? it->second(r) : st_->answer(r);
        // Moved into the log: a write's data is not copied once more per retry.
        st_->requests.push_back(std::move(r));
    }
    if (fault.kind == Fault::Kind::ext_status)
        a.vendor_status = fault.status;
    else if (fault && fault.kind != Fault::Kind::corrupt_read)
        return -fault.as_errno();
    if (a.error)
        return -a.error;

    if (a.din && !a.din->empty() && r.din_len) {
        auto *d = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(hdr->din_xferp));
        size_t n = std::min<size_t>(a.din->size(), r.din_len);
        std::memcpy(d, a.din->data(), n);
        fault.corrupt({d, n});
    }
    if (r.reply_len >= sizeof(fc_bsg_reply)) {
        auto *rep = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(hdr->response));
        fc_bsg_reply head{};
        head.reply_payload_rcv_len = r.din_len;
        head.vendor_rsp[0] = a.vendor_status;
        std::memcpy(rep, &head, sizeof head);
        size_t n = std::min<size_t>(a.reply_payload.size(), r.reply_len - sizeof head);
        if (n)
            std::memcpy(rep + sizeof head, a.reply_payload.data(), n);
        hdr->response_len = static_cast<uint32_t>(sizeof head + n);
    }
    hdr->transport_status = a.transport_status;
    return 0;
}

std::shared_ptr<BsgVendor> install_bsg_vendor(Sim &sim) {
    auto bsg = std::make_shared<BsgVendor>(sim);
    for (const Host &h : sim.hosts()) {
        if (!h.bsg_dev)
            continue;
        sim.set_device_handler(h.bsg_dev, bsg);
        if (uint64_t attributes = sim.fleet().adapters[h.adapter].running_fw_attributes)
            bsg->set_caps(attributes, 0, h.number);
        if (const auto &attr = sim.fleet().adapters[h.adapter].functions[h.function].drv_attributes)
            bsg->set_drv_attr((*attr)[0], (*attr)[1], h.number);
    }
    install_bsg_flash(sim, *bsg);
    return bsg;
}

} // namespace dvsim
