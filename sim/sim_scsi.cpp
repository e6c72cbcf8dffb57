/*
 * Models SCSI logical units behind the Sim's device nodes. install_scsi_targets maps each node
 * named host:channel:target:lun to an Lu in one shared ScsiTargets, and its ioctl serves DV_SG_IO.
 * Each call is recorded as an SgRequest, then an optional script, the "sg:0x<opcode>" fault and
 * lun_answer decide the answer, which is copied back into the sg_io_hdr. One mutex guards the
 * script, the recorded requests and the unit table.
 */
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

// Writes the low `bytes` bytes of value most significant first, so 0x1234 with bytes 2 gives 0x12
// 0x34; at + bytes must stay within v.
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
    // An engaged but empty din keeps ioctl from filling in the unit's data when a script returns
    // this answer.
    a.din = std::vector<uint8_t>{};
    return a;
}

std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    // Fixed-format sense: byte 7, the additional length, is 10, so the 8 header bytes plus 10 give
    // the 18 bytes.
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

namespace {

static_assert(Lun::kDefaultLastLba == ScsiTargets::kBlocks - 1);

constexpr uint8_t kScsiBusy = 0x08, kScsiReservationConflict = 0x18;
constexpr uint8_t kNoLunHere = 0x7F;

SgAnswer data_in(std::vector<uint8_t> d)
{
    SgAnswer a;
    a.din = std::move(d);
    return a;
}

SgAnswer with_status(uint8_t status)
{
    SgAnswer a;
    a.status = status;
    a.din = std::vector<uint8_t>{};
    return a;
}

SgAnswer illegal_request(uint8_t asc)
{
    return SgAnswer::check_condition(fixed_sense(DV_SENSE_ILLEGAL_REQUEST, asc));
}

// The scripted TEST UNIT READY answer for the n-th command (from 0), or none.
const TurAnswer *tur_step(const std::vector<TurAnswer> &script, unsigned n)
{
    // An entry with times 0 repeats forever. With {busy x2, sense x1}, n 0 and 1 give busy and n 2
    // gives the sense; n 3 runs off the end and gets status 0.
    for (const TurAnswer &t : script) {
        if (t.times == 0 || n < t.times)
            return &t;
        n -= t.times;
    }
    return nullptr;
}

SgAnswer test_unit_ready(const Lun &l, unsigned &tur_seen)
{
    const TurAnswer *t = tur_step(l.tur, tur_seen);
    // The counter advances on every TEST UNIT READY, also once the script has run out.
    tur_seen++;
    if (!t)
        return with_status(0);
    switch (t->kind) {
    case TurAnswer::Kind::busy: return with_status(kScsiBusy);
    case TurAnswer::Kind::reservation_conflict: return with_status(kScsiReservationConflict);
    case TurAnswer::Kind::sense: break;
    }
    return SgAnswer::check_condition(fixed_sense(t->key, t->asc, t->ascq));
}

std::vector<uint8_t> standard_inquiry(uint8_t peripheral, const std::string &vendor, const std::string &product,
                                      const std::string &revision)
{
    std::vector<uint8_t> d(36, 0);
    d[0] = peripheral;
    d[2] = 5;
    d[3] = 2;
    // Additional length 31 gives the 36-byte response, and the text fields are padded with spaces.
    d[4] = 31;
    put_text(d, 8, vendor, 8);
    put_text(d, 16, product, 16);
    put_text(d, 32, revision, 4);
    return d;
}

SgAnswer inquiry(const LunAddress &at, const Lun &l, const std::vector<uint8_t> &cdb)
{
    if (cdb.size() < 3 || !(cdb[1] & 1))
        return data_in(standard_inquiry(l.peripheral, l.vendor, l.product, l.revision));
    if (cdb[2] == 0x80) {
        // Without a configured serial, host 2, target 0, LUN 1 gives "SIM2-0-1", a page of 4 + 8 =
        // 12 bytes.
        const std::string serial = l.serial ? *l.serial
                                            : "SIM" + std::to_string(at.host) + "-" + std::to_string(at.target) +
                                                  "-" + std::to_string(at.lun);
        std::vector<uint8_t> d(4 + serial.size(), 0);
        d[0] = l.peripheral;
        d[1] = 0x80;
        d[3] = static_cast<uint8_t>(serial.size());
        std::memcpy(d.data() + 4, serial.data(), serial.size());
        return data_in(d);
    }
    // One designator with a 4-byte header: an 8-byte identifier gives page length 12 and 16 bytes
    // in all. Without an identifier, page 0x83 falls through to the illegal request.
    if (cdb[2] == 0x83 && l.identifier) {
        const std::vector<uint8_t> &id = *l.identifier;
        std::vector<uint8_t> d(8 + id.size(), 0);
        d[0] = l.peripheral;
        d[1] = 0x83;
        put_be(d, 2, 4 + id.size(), 2);
        d[4] = 0x01; // binary
        d[5] = 0x03; // NAA, of the logical unit
        d[7] = static_cast<uint8_t>(id.size());
        std::memcpy(d.data() + 8, id.data(), id.size());
        return data_in(d);
    }
    return illegal_request(0x24);
}

SgAnswer report_luns(const RemotePort &r)
{
    if (!r.report_luns)
        return illegal_request(0x20);
    // LUN numbers repeated in the port's list are reported once, in ascending order, and the
    // 4-byte list length counts 8 bytes per LUN.
    std::vector<unsigned> luns;
    for (const Lun &l : r.luns)
        luns.push_back(l.lun);
    std::sort(luns.begin(), luns.end());
    luns.erase(std::unique(luns.begin(), luns.end()), luns.end());
    std::vector<uint8_t> d(8 + 8 * luns.size(), 0);
    put_be(d, 0, 8 * luns.size(), 4);
    for (size_t i = 0; i < luns.size(); i++) {
        // A fleet LUN is the number in the SCSI device's name. From 0x4000 on
        // its top two bits are the addressing method, as the kernel numbers
        // such units, so its two bytes are the LUN's first level as they
        // stand; below, LUNs above 255 go in flat space.
        unsigned l = luns[i];
        // For example, 5 gives 00 05, 300 (0x12C) gives 41 2C, and 0x4001 gives 40 01.
        uint8_t first = 0;
        if (l > 0x3FFF)
            first = static_cast<uint8_t>(l >> 8);
        else if (l > 0xFF)
            first = static_cast<uint8_t>(0x40 | (l >> 8));
        d[8 + 8 * i] = first;
        d[9 + 8 * i] = static_cast<uint8_t>(l & 0xFF);
    }
    return data_in(d);
}

} // namespace

LunAddress lun_address(int host, const RemotePort &r, size_t index, unsigned lun)
{
    LunAddress at;
    at.host = host;
    at.target = target_of(r, index);
    at.lun = lun;
    at.rport = &r;
    // There is no break, so when LUN numbers repeat the last match is used.
    for (const Lun &l : r.luns)
        if (l.lun == lun)
            at.unit = &l;
    return at;
}

SgAnswer lun_answer(const LunAddress &at, const std::vector<uint8_t> &cdb, unsigned &tur_seen)
{
    const uint8_t op = cdb.empty() ? 0xFF : cdb[0];
    // REPORT LUNS is the target's, whatever LUN it is sent to.
    if (op == DV_SCSI_REPORT_LUNS && at.rport)
        return report_luns(*at.rport);
    if (!at.unit) {
        // With no unit at this LUN, only a standard INQUIRY is answered, with peripheral 0x7F and
        // blank text.
        if (op == DV_SCSI_INQUIRY && !(cdb.size() > 1 && (cdb[1] & 1)))
            return data_in(standard_inquiry(kNoLunHere, "", "", ""));
        return illegal_request(0x25);
    }
    const Lun &l = *at.unit;
    switch (op) {
    case DV_SCSI_TEST_UNIT_READY: return test_unit_ready(l, tur_seen);
    case DV_SCSI_INQUIRY: return inquiry(at, l, cdb);
    case DV_SCSI_READ_CAPACITY: {
        std::vector<uint8_t> d(8, 0);
        // The 10-byte form carries 32 bits of LBA, so larger units report 0xFFFFFFFF; the 16-byte
        // form below carries the full value.
        put_be(d, 0, std::min<uint64_t>(l.last_lba, 0xFFFFFFFF), 4);
        put_be(d, 4, l.block_size, 4);
        return data_in(d);
    }
    case DV_SCSI_READ_CAPACITY16: {
        std::vector<uint8_t> d(32, 0);
        put_be(d, 0, l.last_lba, 8);
        put_be(d, 8, l.block_size, 4);
        return data_in(d);
    }
    default: return illegal_request(0x20);
    }
}

int ScsiTargets::ioctl(OpenFile &f, unsigned long req, void *arg)
{
    // These checks run before anything is recorded: request code, null argument, interface id 'S',
    // and a CDB of 1 to 16 bytes with a pointer.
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
        // The Lu is copied so that the lock is not held during the fault lookup. The TEST UNIT
        // READY counter advances in the stored entry, not in this copy.
        lu = it->second;
    }
    r.node = lu.node;
    r.host = lu.at.host;
    r.target = lu.at.target;
    r.lun = lu.at.lun;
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
    // The opcode goes in unpadded lowercase hex: opcode 0 gives "sg:0x0", and opcode 0x1a gives
    // "sg:0x1a".
    std::snprintf(key, sizeof key, "sg:0x%x", r.cdb[0]);
    Fault fault = sim_.fault(key, lu.pci);

    std::optional<SgAnswer> a;
    {
        std::lock_guard lk(mu_);
        // The request is recorded and the script runs even when the fault then fails the call.
        requests_.push_back(r);
        if (script_)
            a = script_(r);
        // A call the fault fails never reaches the logical unit.
        if (fault)
            return -fault.as_errno();
        // The logical unit sees every command that reaches it, also those a
        // script answers, so that its TEST UNIT READY answers keep their order.
        SgAnswer b = lun_answer(lu.at, r.cdb, lus_[f.dev].tur_seen);
        // A script answer without din takes the unit's data, while its status, sense and other
        // fields stay the script's.
        if (!a)
            a = b;
        else if (!a->din)
            a->din = b.din;
    }
    // An answer error fails the ioctl with that errno and leaves the header untouched.
    if (a->error)
        return -a->error;

    uint32_t written = 0;
    // From-device data are cut to dxfer_len: a 36-byte INQUIRY answer into a 96-byte buffer writes
    // 36 bytes and leaves resid 60. A to-device transfer counts as fully sent.
    if (h->dxfer_direction == DV_SG_DXFER_FROM_DEV && h->dxferp && a->din) {
        written = static_cast<uint32_t>(std::min<size_t>(a->din->size(), h->dxfer_len));
        if (written)
            std::memcpy(h->dxferp, a->din->data(), written);
    } else if (h->dxfer_direction == DV_SG_DXFER_TO_DEV) {
        written = h->dxfer_len;
    }
    h->resid = a->resid ? *a->resid : static_cast<int32_t>(h->dxfer_len - written);
    h->status = a->status;
    // The status is shifted right by one, so busy 0x08 gives 4 and reservation conflict 0x18 gives
    // 12.
    h->masked_status = static_cast<uint8_t>((a->status >> 1) & 0x7F);
    h->host_status = a->host_status;
    h->driver_status = a->driver_status;
    h->sb_len_wr = 0;
    // Sense is cut to mx_sb_len, so 18 bytes into an 8-byte buffer sets sb_len_wr to 8.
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
        // Nodes without a SCSI name, or whose name does not parse as four numbers, are skipped;
        // the channel is read and then dropped.
        if (std::sscanf(n.scsi.c_str(), "%d:%u:%d:%u", &lu.at.host, &channel, &lu.at.target, &lu.at.lun) != 4)
            continue;
        lu.at.rport = n.rport;
        lu.at.unit = n.unit;
        lu.node = n.path.substr(n.path.find_last_of('/') + 1);
        if (const Host *h = sim.host(lu.at.host))
            lu.pci = h->pci;
        t->add(n.dev, lu);
        // Every such node shares the one ScsiTargets, which tells the units apart by device
        // number.
        sim.set_device_handler(n.dev, t);
    }
    return t;
}

} // namespace dvsim
