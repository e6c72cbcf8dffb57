/*
 * Answers FC transport CT and ELS requests for the simulated fleet, either through SG_IO on bsg
 * nodes or through the legacy ct and els attribute files. install_fabric registers each host's bsg
 * node (remote port -1) and each remote-port node (its index) with one Fabric, or attaches
 * LegacyAttr handlers to physical hosts without bsg. ioctl checks the sg_io_v4 header, decodes a
 * FabricRequest, hands host vendor requests to the vendor handler, and copies the answer into the
 * caller's data-in and reply buffers. answer logs each request it receives under mu_ and asks the
 * script before builtin, whose configuration-server part reads switches_ under that same lock.
 */
#include "sim/sim_fabric.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sdmapi/dv_passthru.h"
#include "sim/sim.h"

namespace dvsim {

namespace {

// Fabric controller address; it and kFPort count as fabric destinations, which ELS accepts with no
// matching remote port.
constexpr uint32_t kFabricController = 0xFFFFFD;
constexpr uint32_t kFPort = 0xFFFFFE;
// Read Link Status; its accept carries six link-error words.
constexpr uint8_t kRls = 0x0F;

const Function &function_of(const Sim &sim, const Host &h)
{
    // No bounds check: the host's adapter and function indexes must be valid in the fleet.
    return sim.fleet().adapters[h.adapter].functions[h.function];
}

// The remote ports the host itself logged in to: a virtual port has its own.
const std::vector<RemotePort> &rports_of(const Sim &sim, const Host &h)
{
    const Function &f = function_of(sim, h);
    // A vport index out of range falls back to the physical function's list instead of failing.
    if (h.vport >= 0 && static_cast<size_t>(h.vport) < f.vports.size())
        return f.vports[static_cast<size_t>(h.vport)].rports;
    return f.rports;
}

void put_be32(std::vector<uint8_t> &v, uint32_t x)
{
    // Appends the most significant byte first, e.g. 0x0A0B0C0D pushes 0A 0B 0C 0D.
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<uint8_t>(x >> s));
}

void put_be64(std::vector<uint8_t> &v, uint64_t x)
{
    put_be32(v, static_cast<uint32_t>(x >> 32));
    put_be32(v, static_cast<uint32_t>(x));
}

uint64_t wwn_value(const Wwn &w)
{
    // Folds the WWN bytes big-endian into one integer, so it compares with kFabricName and
    // put_be64 writes it back in the same order.
    uint64_t x = 0;
    for (uint8_t b : w)
        x = x << 8 | b;
    return x;
}

// A CT reject (0x8001), reason 9: unable to perform.
FabricAnswer ct_reject(FabricAnswer a)
{
    // A short answer is padded to the 16-byte CT header; bytes 8-9 take the response code and byte
    // 13 the reason, while the other header bytes keep what was copied from the request.
    a.din.resize(16, 0);
    a.din[8] = 0x80;
    a.din[9] = 0x01;
    a.din[13] = 0x09;
    return a;
}

// The driver's legacy ct or els attribute: a write is the request, the read
// that follows gives its answer.
class LegacyAttr : public NodeHandler {
public:
    // Keeps references to the fabric and the sim, so both must outlive the attribute.
    LegacyAttr(Fabric &fabric, const Sim &sim, int host, std::string name)
        : fabric_(fabric), sim_(sim), host_(host), name_(std::move(name))
    {
    }

    // The request carries no msgcode, so builtin tells CT from ELS only by the legacy name; the
    // answer is kept for the next read, and the return value is the byte count taken.
    ssize_t write(OpenFile &, std::span<const uint8_t> data) override
    {
        FabricRequest r;
        r.host = host_;
        r.legacy = name_;
        r.dout.assign(data.begin(), data.end());
        if (name_ == "els") {
            // Addressed by the WWPN of the request's header.
            if (data.size() > sizeof(EXT_ELS_PT_REQ))
                r.els_code = data[sizeof(EXT_ELS_PT_REQ)];
            Wwn wwpn{};
            // Bytes 8-15 hold the destination WWPN; a write shorter than 16 bytes leaves it zero.
            if (data.size() >= 16)
                std::copy(data.begin() + 8, data.begin() + 16, wwpn.begin());
            uint64_t name = 0;
            for (uint8_t b : wwpn)
                name = name << 8 | b;
            // Only the physical function's remote ports are searched, and the last match wins; an
            // unknown host leaves rport at -1.
            if (const Host *h = sim_.host(host_)) {
                const auto &rports = function_of(sim_, *h).rports;
                for (size_t i = 0; i < rports.size(); i++)
                    if (rports[i].wwpn == wwpn)
                        r.rport = static_cast<int>(i);
            }
            // An unmatched WWPN equal to the fabric name goes to the fabric controller; any other
            // unmatched WWPN keeps port_id 0 and gets the LS_RJT.
            if (r.rport < 0 && name == kFabricName)
                r.port_id = kFabricController;
        }
        FabricAnswer a = fabric_.answer(r);
        // A failed answer leaves the previous answer_ in place for reads.
        if (a.error)
            return -a.error;
        {
            std::lock_guard lk(mu_);
            answer_ = a.din; // a reject reads back as the reject's payload
        }
        // With accept -1 the whole write is taken; otherwise at most accept bytes, e.g. accept 8
        // on a 40-byte write returns 8.
        return a.accept < 0 ? static_cast<ssize_t>(data.size())
                            : static_cast<ssize_t>(std::min<size_t>(static_cast<size_t>(a.accept), data.size()));
    }

    ssize_t read(OpenFile &f, std::span<uint8_t> buf) override
    {
        std::lock_guard lk(mu_);
        // Reading at or past the end of the answer returns 0; f.offset is not moved here.
        if (f.offset >= static_cast<off_t>(answer_.size()))
            return 0;
        size_t n = std::min(buf.size(), answer_.size() - static_cast<size_t>(f.offset));
        std::memcpy(buf.data(), answer_.data() + f.offset, n);
        return static_cast<ssize_t>(n);
    }

    off_t size(OpenFile &) override
    {
        std::lock_guard lk(mu_);
        return static_cast<off_t>(answer_.size());
    }

private:
    Fabric &fabric_;
    const Sim &sim_;
    int host_;
    std::string name_;
    std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    // Payload of the last successful write's answer; empty until the first one.
    std::vector<uint8_t> answer_;
};

} // namespace

// vendor may be null, and then ioctl fails host vendor requests with EINVAL.
Fabric::Fabric(Sim &sim, std::shared_ptr<NodeHandler> vendor) : sim_(sim), vendor_(std::move(vendor)) {}

void Fabric::on(FabricScript script)
{
    std::lock_guard lk(mu_);
    // Replaces any earlier script; an empty function sends every request to the built-in answer.
    script_ = std::move(script);
}

std::vector<FabricRequest> Fabric::requests() const
{
    std::lock_guard lk(mu_);
    return requests_;
}

void Fabric::clear_requests()
{
    std::lock_guard lk(mu_);
    requests_.clear();
}

void Fabric::add_node(dev_t dev, int host, int rport)
{
    std::lock_guard lk(mu_);
    nodes_[dev] = {host, rport};
}

// The request is logged before the script runs, so requests the script answers are recorded too.
// The script runs under mu_, which is not recursive, so it must not call this Fabric's locking
// methods.
FabricAnswer Fabric::answer(const FabricRequest &r)
{
    std::lock_guard lk(mu_);
    requests_.push_back(r);
    if (script_)
        if (std::optional<FabricAnswer> a = script_(r))
            return *a;
    return builtin(r);
}

FabricAnswer Fabric::builtin(const FabricRequest &r) const
{
    FabricAnswer a;
    const Host *h = sim_.host(r.host);
    // An unknown host completes with a negative errno in the reply's result word rather than
    // failing the call.
    if (!h) {
        a.result = static_cast<uint32_t>(-ENXIO);
        return a;
    }
    const Function &f = function_of(sim_, *h);
    if (r.msgcode == DV_FC_BSG_HST_CT || r.legacy == "ct") {
        // The GS type is CT header byte 4 and the subtype byte 5; 0xFA with subtype 0x01 goes to
        // the configuration server.
        uint8_t gs_type = r.dout.size() > 4 ? r.dout[4] : 0;
        if (gs_type == 0xFA && r.dout.size() > 5 && r.dout[5] == 0x01)
            return config_server(r);
        if (gs_type != 0xFC) {
            a.status = 3; // F_RJT: no such service
            return a;
        }
        // The accept echoes the request's 16-byte CT header, with bytes 8-9 replaced by 0x8002.
        a.din.assign(16, 0);
        std::copy_n(r.dout.begin(), std::min<size_t>(16, r.dout.size()), a.din.begin());
        a.din[8] = 0x80; // accept
        a.din[9] = 0x02;
        // A request shorter than 10 bytes gets command 0 and a bare accept.
        uint16_t command = r.dout.size() >= 10 ? static_cast<uint16_t>(r.dout[8] << 8 | r.dout[9]) : 0;
        if (command == 0x0112 || command == 0x011C) { // GPN_ID, GFPN_ID
            uint32_t id = r.dout.size() >= 20 ? uint32_t(r.dout[17] << 16 | r.dout[18] << 8 | r.dout[19]) : 0;
            std::optional<uint64_t> name;
            // GFPN_ID answers any nonzero ID, e.g. 0x010200 gives 0x200000c0dd010200; GPN_ID looks
            // for the host's own port or a remote port, and the last matching remote port wins.
            if (command == 0x011C && id)
                name = fabric_port_name(id);
            if (command == 0x0112 && id == (f.port_id & 0xFFFFFF))
                name = wwn_value(f.wwpn);
            for (const RemotePort &rp : f.rports)
                if (command == 0x0112 && id == (rp.port_id & 0xFFFFFF))
                    name = wwn_value(rp.wwpn);
            if (!name)
                return ct_reject(a);
            put_be64(a.din, *name);
        }
        if (command == 0x0171) { // GID_FT: the port IDs, the last one flagged
            size_t first = a.din.size();
            for (const RemotePort &rp : f.rports)
                if (rp.port_state == "Online")
                    put_be32(a.din, rp.port_id & 0xFFFFFF);
            // The 0x80 flag goes on the high byte of the last 4-byte entry; with no online port
            // the accept holds only the header.
            if (a.din.size() > first)
                a.din[a.din.size() - 4] |= 0x80;
        }
        return a;
    }
    // A remote port's own bsg node: its index in the list of the host that sent.
    const std::vector<RemotePort> &own = rports_of(sim_, *h);
    // rport indexes rports_of, so a vport's node addresses the vport's own list, while a port ID
    // is searched only among the physical function's remote ports.
    const RemotePort *rp = r.rport >= 0 && static_cast<size_t>(r.rport) < own.size() ? &own[r.rport] : nullptr;
    if (!rp && r.port_id)
        for (const RemotePort &p : f.rports)
            if ((p.port_id & 0xFFFFFF) == r.port_id)
                rp = &p;
    const bool fabric = r.port_id == kFabricController || r.port_id == kFPort;
    if (!rp && !fabric) {
        a.status = 1; // LS_RJT, unable to perform
        a.din = {0x01, 0, 0, 0, 0, 0x09, 0, 0};
        return a;
    }
    // LS_ACC is 0x02 and three zero bytes. RLS appends link_errors 0-5 as big-endian words (28
    // bytes in all), or zeros for a fabric destination.
    a.din = {0x02, 0, 0, 0};
    if (r.els_code == kRls)
        for (int i = 0; i < 6; i++)
            put_be32(a.din, rp ? rp->link_errors[static_cast<size_t>(i)] : 0);
    return a;
}

FabricAnswer Fabric::config_server(const FabricRequest &r) const
{
    FabricAnswer a;
    // Builds the same accept header as the directory answers, then appends the command's payload
    // after it.
    a.din.assign(16, 0);
    std::copy_n(r.dout.begin(), std::min<size_t>(16, r.dout.size()), a.din.begin());
    a.din[8] = 0x80;
    a.din[9] = 0x02;
    uint16_t command = r.dout.size() >= 10 ? static_cast<uint16_t>(r.dout[8] << 8 | r.dout[9]) : 0;
    // answer() holds mu_ while it asks the built-in answers.
    const std::vector<FabricSwitch> &switches = switches_;
    // Each entry is the 8-byte switch name and the word 1, so two switches give 16 + 4 + 24 = 44
    // bytes.
    if (command == 0x0101 || command == 0x0100) { // element list
        put_be32(a.din, static_cast<uint32_t>(switches.size()));
        for (const FabricSwitch &s : switches) {
            put_be64(a.din, s.name);
            a.din.insert(a.din.end(), {0, 0, 0, 1});
        }
        return a;
    }
    if (command == 0x0112) { // domain identifier of an element
        uint64_t name = 0;
        // The element name is read from bytes 16-23; a request shorter than 24 bytes matches no
        // switch and is rejected.
        for (size_t i = 16; i < 24 && i < r.dout.size(); i++)
            name = name << 8 | r.dout[i];
        for (const FabricSwitch &s : switches)
            if (r.dout.size() >= 24 && s.name == name) {
                a.din.insert(a.din.end(), {0, s.domain, 0, 0});
                return a;
            }
        return ct_reject(a);
    }
    if (command == 0x0400 && r.dout.size() >= 48) { // trace route
        // The path limit is big-endian at bytes 44-47; a shorter trace route request is rejected.
        // With a limit of 1 and three switches, one path is returned.
        uint32_t max = uint32_t(r.dout[44]) << 24 | r.dout[45] << 16 | r.dout[46] << 8 | r.dout[47];
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(switches.size(), max));
        // The token from request bytes 32-33 goes to answer bytes 16-17, and the count to byte 20;
        // zero padding then reaches byte 84, where the paths start.
        a.din.insert(a.din.end(), {r.dout[32], r.dout[33], 0, 0});
        put_be32(a.din, n);
        a.din.resize(84, 0);
        // Each 36-byte path is the switch name, a domain word, and two fabric port names built
        // from the domain, with port numbers i and i+1.
        for (uint32_t i = 0; i < n; i++) {
            put_be64(a.din, switches[i].name);
            a.din.insert(a.din.end(), {switches[i].domain, 0, 0, 0});
            put_be64(a.din, fabric_port_name(uint32_t(switches[i].domain) << 16 | i));
            put_be32(a.din, i);
            put_be64(a.din, fabric_port_name(uint32_t(switches[i].domain) << 16 | (i + 1)));
            put_be32(a.din, i + 1);
        }
        return a;
    }
    if (command == 0x0401) { // ping
        a.din.resize(20, 0);
        return a;
    }
    return ct_reject(a);
}

void Fabric::set_switches(std::vector<FabricSwitch> switches)
{
    std::lock_guard lk(mu_);
    switches_ = std::move(switches);
}

// The node is looked up under mu_, and the lock is released before answer() takes it again.
int Fabric::ioctl(OpenFile &f, unsigned long req, void *arg)
{
    std::pair<int, int> node;
    {
        std::lock_guard lk(mu_);
        auto it = nodes_.find(f.dev);
        // An unregistered device gets ENXIO before the request code is checked.
        if (it == nodes_.end())
            return -ENXIO;
        node = it->second;
    }
    if (req != DV_SG_IO)
        return -ENOTTY;
    if (!arg)
        return -EFAULT;
    auto *hdr = static_cast<sg_io_v4 *>(arg);
    // Only a v4 SCSI transport header is accepted, with at least 8 request bytes to cover the
    // msgcode and bytes 5-7.
    if (hdr->guard != DV_BSG_GUARD || hdr->protocol != DV_BSG_PROTOCOL_SCSI ||
        hdr->subprotocol != DV_BSG_SUB_PROTOCOL_SCSI_TRANSPORT || !hdr->request || hdr->request_len < 8)
        return -EINVAL;
    const auto *reqp = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(hdr->request));
    FabricRequest r;
    r.host = node.first;
    r.rport = node.second;
    r.request.assign(reqp, reqp + hdr->request_len);
    std::memcpy(&r.msgcode, reqp, 4);
    // Vendor requests go whole to the vendor handler, but only on a host node; on a remote-port
    // node or with no handler they fail with EINVAL.
    if (r.msgcode == DV_FC_BSG_HST_VENDOR) {
        if (vendor_ && r.rport < 0)
            return vendor_->ioctl(f, req, arg);
        return -EINVAL;
    }
    bool ok = r.rport >= 0 ? r.msgcode == DV_FC_BSG_RPT_ELS
                           : r.msgcode == DV_FC_BSG_HST_CT || r.msgcode == DV_FC_BSG_HST_ELS_NOLOGIN;
    if (!ok)
        return -EINVAL;
    if (r.msgcode == DV_FC_BSG_RPT_ELS) {
        r.els_code = reqp[4];
    } else {
        // The 24-bit destination is little-endian in bytes 5-7, e.g. bytes FD FF FF give 0xFFFFFD.
        r.port_id = static_cast<uint32_t>(reqp[5]) | static_cast<uint32_t>(reqp[6]) << 8 |
                    static_cast<uint32_t>(reqp[7]) << 16;
        if (r.msgcode == DV_FC_BSG_HST_ELS_NOLOGIN)
            r.els_code = reqp[4];
    }
    if (hdr->dout_xferp && hdr->dout_xfer_len) {
        const auto *d = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(hdr->dout_xferp));
        r.dout.assign(d, d + hdr->dout_xfer_len);
    }
    // A null buffer counts as length 0, so nothing is written through it.
    r.din_len = hdr->din_xferp ? hdr->din_xfer_len : 0;
    r.reply_len = hdr->response ? hdr->max_response_len : 0;

    FabricAnswer a = answer(r);
    if (a.error)
        return -a.error;
    // At most the caller's data-in length is copied, and the shortfall goes to din_resid, e.g. a
    // 28-byte answer into a 100-byte buffer leaves 72.
    size_t n = std::min<size_t>(a.din.size(), r.din_len);
    if (n)
        std::memcpy(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(hdr->din_xferp)), a.din.data(), n);
    hdr->din_resid = static_cast<int32_t>(r.din_len - n);
    if (r.reply_len) {
        // The reply is four native words (result, bytes returned, reply status, zero), cut to
        // max_response_len.
        uint32_t words[4] = {a.result, static_cast<uint32_t>(n), a.status, 0};
        size_t len = std::min<size_t>(sizeof words, r.reply_len);
        std::memcpy(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(hdr->response)), words, len);
        hdr->response_len = static_cast<uint32_t>(len);
    }
    hdr->transport_status = a.transport_status;
    hdr->driver_status = a.driver_status;
    return 0;
}

std::shared_ptr<Fabric> install_fabric(Sim &sim, std::shared_ptr<NodeHandler> vendor)
{
    auto fabric = std::make_shared<Fabric>(sim, std::move(vendor));
    for (const Host &h : sim.hosts()) {
        if (h.bsg_dev) {
            fabric->add_node(h.bsg_dev, h.number, -1);
            sim.set_device_handler(h.bsg_dev, fabric);
            // Remote-port node indexes follow rport_bsg_devs order, and builtin uses them to index
            // the host's remote-port list.
            for (size_t i = 0; i < h.rport_bsg_devs.size(); i++) {
                fabric->add_node(h.rport_bsg_devs[i], h.number, static_cast<int>(i));
                sim.set_device_handler(h.rport_bsg_devs[i], fabric);
            }
        } else if (h.physical) {
            for (const char *name : {"ct", "els"})
                sim.add_attr_handler(h.dir + "/" + name, std::make_shared<LegacyAttr>(*fabric, sim, h.number, name));
        }
    }
    return fabric;
}

} // namespace dvsim
