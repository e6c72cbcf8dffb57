#include "sim/sim_scsi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sdmapi/dv_passthru.h"
#include "sim/sim.h"
#include "sim/tree.h"

namespace dvsim {

namespace {

void put_be(std::vector<uint8_t> &v, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

void put_text(std::vector<uint8_t> &v, size_t at, const std::string &text, size_t width)
{
    for (size_t i = 0; i < width; i++)
        v[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

} // namespace

SgAnswer SgAnswer::check_condition(std::vector<uint8_t> sense)
{
    SgAnswer a;
    a.status = DV_SCSI_CHECK_CONDITION;
    a.sense = std::move(sense);
    a.din = std::vector<uint8_t>{};
    return a;
}

std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

std::vector<uint8_t> descriptor_sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    return {0x72, key, asc, ascq, 0, 0, 0, 0};
}

ScsiTargets::ScsiTargets(Sim &sim) : sim_(sim) {}

void ScsiTargets::on(SgScript script)
{
    std::lock_guard lk(mu_);
    script_ = std::move(script);
}

std::vector<SgRequest> ScsiTargets::requests() const
{
    std::lock_guard lk(mu_);
    return requests_;
}

void ScsiTargets::clear_requests()
{
    std::lock_guard lk(mu_);
    requests_.clear();
}

void ScsiTargets::add(dev_t dev, Lu lu)
{
    std::lock_guard lk(mu_);
    lus_[dev] = std::move(lu);
}

int ScsiTargets::open(OpenFile &f)
{
    std::lock_guard lk(mu_);
    return lus_.count(f.dev) ? 0 : -ENXIO;
}

std::optional<SgAnswer> ScsiTargets::builtin(const SgRequest &r) const
{
    SgAnswer a;
    const uint8_t op = r.cdb.empty() ? 0xFF : r.cdb[0];
    switch (op) {
    case DV_SCSI_TEST_UNIT_READY:
        a.din = std::vector<uint8_t>{};
        break;
    case DV_SCSI_INQUIRY:
        if (r.cdb.size() > 2 && (r.cdb[1] & 1)) {
            if (r.cdb[2] != 0x80)
                return SgAnswer::check_condition(fixed_sense(DV_SENSE_ILLEGAL_REQUEST, 0x24));
            std::string serial = "SIM" + std::to_string(r.host) + "-" + std::to_string(r.target) + "-" +
                                 std::to_string(r.lun);
            std::vector<uint8_t> d(4 + serial.size(), 0);
            d[1] = 0x80;
            d[3] = static_cast<uint8_t>(serial.size());
            std::memcpy(d.data() + 4, serial.data(), serial.size());
            a.din = d;
        } else {
            std::vector<uint8_t> d(36, 0);
            d[2] = 5;
            d[3] = 2;
            d[4] = 31;
            put_text(d, 8, "DVSIM", 8);
            put_text(d, 16, "SIMULATED LUN", 16);
            put_text(d, 32, "0001", 4);
            a.din = d;
        }
        break;
    case DV_SCSI_READ_CAPACITY: {
        std::vector<uint8_t> d(8, 0);
        put_be(d, 0, kBlocks - 1, 4);
        put_be(d, 4, 512, 4);
        a.din = d;
        break;
    }
    case DV_SCSI_READ_CAPACITY16: {
        std::vector<uint8_t> d(32, 0);
        put_be(d, 0, kBlocks - 1, 8);
        put_be(d, 8, 512, 4);
        a.din = d;
        break;
    }
    case DV_SCSI_REPORT_LUNS: {
        std::vector<unsigned> luns;
        for (const auto &[dev, lu] : lus_)
            if (lu.host == r.host && lu.target == r.target)
                luns.push_back(lu.lun);
        std::sort(luns.begin(), luns.end());
        std::vector<uint8_t> d(8 + 8 * luns.size(), 0);
        put_be(d, 0, 8 * luns.size(), 4);
        for (size_t i = 0; i < luns.size(); i++) {
            unsigned l = luns[i];
            d[8 + 8 * i] = l > 0xFF ? static_cast<uint8_t>(0x40 | ((l >> 8) & 0x3F)) : 0;
            d[9 + 8 * i] = static_cast<uint8_t>(l & 0xFF);
        }
        a.din = d;
        break;
    }
    default:
        return SgAnswer::check_condition(fixed_sense(DV_SENSE_ILLEGAL_REQUEST, 0x20));
    }
    return a;
}

int ScsiTargets::ioctl(OpenFile &f, unsigned long req, void *arg)
{
    if (req != DV_SG_IO)
        return -ENOTTY;
    if (!arg)
        return -EFAULT;
    auto *h = static_cast<sg_io_hdr *>(arg);
    if (h->interface_id != 'S')
        return -ENOSYS;
    if (h->cmd_len == 0 || h->cmd_len > 16 || !h->cmdp)
        return -EINVAL;

    SgRequest r;
    Lu lu;
    {
        std::lock_guard lk(mu_);
        auto it = lus_.find(f.dev);
        if (it == lus_.end())
            return -ENXIO;
        lu = it->second;
    }
    r.node = lu.node;
    r.host = lu.host;
    r.target = lu.target;
    r.lun = lu.lun;
    r.open_flags = f.flags;
    r.interface_id = h->interface_id;
    r.direction = h->dxfer_direction;
    r.cmd_len = h->cmd_len;
    r.mx_sb_len = h->mx_sb_len;
    r.dxfer_len = h->dxfer_len;
    r.timeout = h->timeout;
    r.cdb.assign(h->cmdp, h->cmdp + h->cmd_len);
    if (h->dxfer_direction == DV_SG_DXFER_TO_DEV && h->dxferp && h->dxfer_len) {
        const auto *d = static_cast<const uint8_t *>(h->dxferp);
        r.dout.assign(d, d + h->dxfer_len);
    }

    char key[32];
    std::snprintf(key, sizeof key, "sg:0x%x", r.cdb[0]);
    Fault fault = sim_.fault(key, lu.pci);

    std::optional<SgAnswer> a;
    {
        std::lock_guard lk(mu_);
        requests_.push_back(r);
        if (script_)
            a = script_(r);
        std::optional<SgAnswer> b = builtin(r);
        if (!a)
            a = b;
        else if (!a->din && b)
            a->din = b->din;
    }
    if (fault)
        return -fault.as_errno();
    if (a->error)
        return -a->error;

    uint32_t written = 0;
    if (h->dxfer_direction == DV_SG_DXFER_FROM_DEV && h->dxferp && a->din) {
        written = static_cast<uint32_t>(std::min<size_t>(a->din->size(), h->dxfer_len));
        if (written)
            std::memcpy(h->dxferp, a->din->data(), written);
    } else if (h->dxfer_direction == DV_SG_DXFER_TO_DEV) {
        written = h->dxfer_len;
    }
    h->resid = a->resid ? *a->resid : static_cast<int32_t>(h->dxfer_len - written);
    h->status = a->status;
    h->masked_status = static_cast<uint8_t>((a->status >> 1) & 0x7F);
    h->host_status = a->host_status;
    h->driver_status = a->driver_status;
    h->sb_len_wr = 0;
    if (h->sbp && !a->sense.empty()) {
        size_t n = std::min<size_t>(a->sense.size(), h->mx_sb_len);
        std::memcpy(h->sbp, a->sense.data(), n);
        h->sb_len_wr = static_cast<uint8_t>(n);
    }
    h->duration = 1;
    return 0;
}

std::shared_ptr<ScsiTargets> install_scsi_targets(Sim &sim)
{
    auto t = std::make_shared<ScsiTargets>(sim);
    for (const tree::DevNode &n : tree::dev_nodes(sim.fleet(), sim.hosts())) {
        if (n.scsi.empty())
            continue;
        ScsiTargets::Lu lu;
        unsigned channel = 0;
        if (std::sscanf(n.scsi.c_str(), "%d:%u:%d:%u", &lu.host, &channel, &lu.target, &lu.lun) != 4)
            continue;
        lu.node = n.path.substr(n.path.find_last_of('/') + 1);
        if (const Host *h = sim.host(lu.host))
            lu.pci = h->pci;
        t->add(n.dev, lu);
        sim.set_device_handler(n.dev, t);
    }
    return t;
}

} // namespace dvsim
