/*
 * Simulates driver attribute files whose answers depend on earlier writes. Each handler first asks
 * the Sim for a fault keyed by its attribute name and PCI address, then works on its own state
 * under a mutex. BytesAttr and BeaconAttr copy their state to a backing file. Optrom shares one
 * State between a control handler that parses text commands and a data handler that reads or fills
 * the staged buffer. A transfer opened with "1" or "2" must come before data is readable or
 * writable, and "3" after "2" programs the flash.
 */
#include "sim/attrs.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "sim/sim.h"
#include "sim/tree.h"

namespace dvsim {

namespace {

// The failure a data call reports for a fault, or 0 to go on.
int fault_errno(const Fault &f, int busy_errno = EBUSY)
{
    // These three kinds return 0 so the call goes on and the fault is applied later, by corrupting
    // returned bytes, cutting a write short or passing it to the flash. Other kinds go through
    // as_errno with the given busy code.
    return f.kind == Fault::Kind::corrupt_read || f.kind == Fault::Kind::torn_write ||
                   f.kind == Fault::Kind::erase_fail
               ? 0
               : f.as_errno(busy_errno);
}

// A command attribute takes a command whole or not at all: a torn write
// fails too.
int write_fault(const Fault &f)
{
    // Used by command attributes and by optrom "3". In "3" it runs after programming, so torn data
    // has already landed when the command fails with EIO.
    return f.kind == Fault::Kind::torn_write || f.kind == Fault::Kind::erase_fail ? EIO : fault_errno(f);
}

void save_file(const std::string &file, const void *data, size_t n)
{
    // No O_CREAT, so a missing file is not created. Open and write failures are ignored. The loop
    // resumes after partial writes and stops on an error or a zero-byte write.
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return;
    auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            break;
        p += w;
        n -= static_cast<size_t>(w);
    }
    ::close(fd);
}

// Returns the bytes copied, 0 at or past the end, or -EINVAL for a negative offset. Example: src
// of 10 bytes, off 7 and an 8-byte buf copy 3 bytes.
ssize_t read_at(std::span<const uint8_t> src, off_t off, std::span<uint8_t> buf)
{
    if (off < 0)
        return -EINVAL;
    if (static_cast<uint64_t>(off) >= src.size())
        return 0;
    size_t n = std::min(buf.size(), src.size() - static_cast<size_t>(off));
    std::memcpy(buf.data(), src.data() + off, n);
    return static_cast<ssize_t>(n);
}

// Text of a command or code written to an attribute: up to NUL or newline.
std::string command_text(std::span<const uint8_t> data)
{
    std::string s;
    for (uint8_t b : data) {
        // Example: "1\n0" gives "1". Callers still report the full written length as accepted.
        if (b == 0 || b == '\n')
            break;
        s += static_cast<char>(b);
    }
    return s;
}

// Whole-text lower- or upper-case hexadecimal of at most 8 digits.
bool parse_hex32(const std::string &t, uint32_t &out)
{
    // At most 8 digits so the value fits 32 bits. from_chars accepts no sign. For "0x10" it stops
    // at 'x', and the end check then rejects it.
    if (t.empty() || t.size() > 8)
        return false;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
    if (ec != std::errc() || end != t.data() + t.size())
        return false;
    out = v;
    return true;
}

} // namespace

ssize_t attr_read_at(std::span<const uint8_t> src, off_t off, std::span<uint8_t> buf) { return read_at(src, off, buf); }
std::string attr_command_text(std::span<const uint8_t> data) { return command_text(data); }

// ---- BytesAttr

BytesAttr::BytesAttr(Sim &sim, std::string name, std::string pci, std::string file,
                     std::vector<uint8_t> contents, int busy_errno)
    : sim_(sim), name_(std::move(name)), pci_(std::move(pci)), file_(std::move(file)),
      busy_errno_(busy_errno), bytes_(std::move(contents))
{
    // Writes the initial contents so the backing file matches from the start.
    save_locked();
}

std::vector<uint8_t> BytesAttr::contents() const
{
    std::lock_guard lk(mu_);
    return bytes_;
}

void BytesAttr::set_contents(std::vector<uint8_t> bytes)
{
    std::lock_guard lk(mu_);
    bytes_ = std::move(bytes);
    save_locked();
}

unsigned BytesAttr::writes() const
{
    std::lock_guard lk(mu_);
    return writes_;
}

void BytesAttr::save_locked()
{
    save_file(file_, bytes_.data(), bytes_.size());
}

ssize_t BytesAttr::read(OpenFile &f, std::span<uint8_t> buf)
{
    Fault fault = sim_.fault(name_ + ".read", pci_);
    // The fault is taken before the lock. A busy fault reports this attribute's own busy_errno.
    if (int e = fault_errno(fault, busy_errno_))
        return -e;
    std::lock_guard lk(mu_);
    ssize_t n = read_at(bytes_, f.offset, buf);
    if (n > 0)
        fault.corrupt(buf.first(static_cast<size_t>(n)), static_cast<size_t>(f.offset));
    return n;
}

ssize_t BytesAttr::write(OpenFile &f, std::span<const uint8_t> data)
{
    Fault fault = sim_.fault(name_ + ".write", pci_);
    if (int e = fault_errno(fault))
        return -e;
    std::lock_guard lk(mu_);
    if (f.offset < 0)
        return -EINVAL;
    // An empty write at the end returns 0. Any data there fails with EFBIG. Example: with 512
    // bytes, a 20-byte write at offset 500 copies 12.
    if (static_cast<uint64_t>(f.offset) >= bytes_.size())
        return data.empty() ? 0 : -EFBIG;
    size_t n = std::min(data.size(), bytes_.size() - static_cast<size_t>(f.offset));
    bool torn = fault.kind == Fault::Kind::torn_write;
    // A torn write lands only fault.bytes bytes. Those bytes are counted and saved, yet the call
    // still returns -EIO.
    if (torn)
        n = std::min(n, fault.bytes);
    std::memcpy(bytes_.data() + f.offset, data.data(), n);
    ++writes_;
    save_locked();
    return torn ? -EIO : static_cast<ssize_t>(n);
}

off_t BytesAttr::size(OpenFile &)
{
    std::lock_guard lk(mu_);
    return static_cast<off_t>(bytes_.size());
}

// ---- BeaconAttr

BeaconAttr::BeaconAttr(Sim &sim, std::string pci, std::string file, bool on, bool writable)
    : sim_(sim), pci_(std::move(pci)), file_(std::move(file)), on_(on), writable_(writable)
{
    std::string t = text_locked();
    // A non-writable beacon's file gets mode 0444.
    tree::write_file(file_, t, writable ? 0644 : 0444);
}

bool BeaconAttr::on() const
{
    std::lock_guard lk(mu_);
    return on_;
}

bool BeaconAttr::set(bool on)
{
    // Changes only the in-memory state. read and size reflect it at once.
    if (!writable_)
        return false;
    std::lock_guard lk(mu_);
    on_ = on;
    return true;
}

std::string BeaconAttr::text_locked() const
{
    return on_ ? "Enabled\n" : "Disabled\n";
}

ssize_t BeaconAttr::read(OpenFile &f, std::span<uint8_t> buf)
{
    if (int e = fault_errno(sim_.fault("beacon.read", pci_)))
        return -e;
    std::lock_guard lk(mu_);
    std::string t = text_locked();
    return read_at({reinterpret_cast<const uint8_t *>(t.data()), t.size()}, f.offset, buf);
}

ssize_t BeaconAttr::write(OpenFile &, std::span<const uint8_t> data)
{
    // The fault check comes before the writable check, so a fault takes precedence over EACCES.
    if (int e = write_fault(sim_.fault("beacon.write", pci_)))
        return -e;
    if (!writable_)
        return -EACCES;
    std::string cmd = command_text(data);
    std::lock_guard lk(mu_);
    // Only the exact text "1" or "0" (after command_text trimming) is accepted. "1\n" passes; "on"
    // or "" gives EINVAL.
    if (cmd == "1")
        on_ = true;
    else if (cmd == "0")
        on_ = false;
    else
        return -EINVAL;
    std::string t = text_locked();
    save_file(file_, t.data(), t.size());
    return static_cast<ssize_t>(data.size());
}

off_t BeaconAttr::size(OpenFile &)
{
    std::lock_guard lk(mu_);
    return static_cast<off_t>(text_locked().size());
}

// ---- StatsResetAttr

StatsResetAttr::StatsResetAttr(Sim &sim, std::string pci, std::string dir)
    : sim_(sim), pci_(std::move(pci)), dir_(std::move(dir))
{
}

unsigned StatsResetAttr::resets() const
{
    std::lock_guard lk(mu_);
    return resets_;
}

ssize_t StatsResetAttr::write(OpenFile &, std::span<const uint8_t> data)
{
    if (int e = write_fault(sim_.fault("reset_statistics.write", pci_)))
        return -e;
    std::lock_guard lk(mu_);
    // The written bytes are ignored, so even an empty write resets. Every regular file in the
    // folder except reset_statistics is overwritten with "0x0\n". The count rises even if the
    // folder cannot be opened.
    if (DIR *d = ::opendir(dir_.c_str())) {
        while (struct dirent *e = ::readdir(d)) {
            std::string name = e->d_name;
            if (e->d_type == DT_REG && name != "reset_statistics")
                save_file(dir_ + "/" + name, "0x0\n", 4);
        }
        ::closedir(d);
    }
    ++resets_;
    return static_cast<ssize_t>(data.size());
}

// ---- ResetAttr

ResetAttr::ResetAttr(Sim &sim, std::string pci, std::shared_ptr<FlashModel> flash)
    : sim_(sim), pci_(std::move(pci)), flash_(std::move(flash))
{
}

void ResetAttr::record(int32_t code)
{
    std::lock_guard lk(mu_);
    codes_.push_back(code);
}

std::vector<int32_t> ResetAttr::codes() const
{
    std::lock_guard lk(mu_);
    return codes_;
}

ssize_t ResetAttr::write(OpenFile &, std::span<const uint8_t> data)
{
    std::string t = command_text(data);
    if (int e = write_fault(sim_.fault("reset.write", pci_)))
        return -e;
    // A signed decimal that fits 32 bits, nothing else.
    size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    if (i >= t.size() || t.size() - i > 10)
        return -EINVAL;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return -EINVAL;
        v = v * 10 + (t[i] - '0');
    }
    // t[0] exists because empty text was rejected above.
    if (t[0] == '-')
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return -EINVAL;
    // A second fault keyed by the parsed code lets a test fail one reset code. It is checked only
    // after the text is valid, so bad text yields EINVAL first.
    if (int e = write_fault(sim_.fault(reset_key(static_cast<uint32_t>(v)), pci_)))
        return -e;
    {
        std::lock_guard lk(mu_);
        codes_.push_back(static_cast<int32_t>(v));
    }
    // The code is recorded before the activation is logged, and both happen only when every check
    // has passed.
    if (flash_)
        flash_->log_activation({static_cast<uint32_t>(v), 0, 0, false, false, pci_});
    return static_cast<ssize_t>(data.size());
}

// ---- Optrom

struct Optrom::State {
    // staged holds data read from the flash in read mode, or data to be programmed in write mode.
    // start is its flash offset. commands keeps every raw command, including refused ones.
    Sim *sim;
    std::string pci;
    std::shared_ptr<FlashModel> flash;
    bool start_size;
    bool writable = true;
    std::mutex mu;
    dv_fork_guard fork_guard{mu};
    enum class Mode { idle, read, write } mode = Mode::idle;
    uint32_t start = 0;
    std::vector<uint8_t> staged;
    std::vector<std::string> commands;

    int command(const std::string &cmd);
};

int Optrom::State::command(const std::string &cmd)
{
    if (cmd.empty())
        return EINVAL;
    // Faulted before parsing, so even malformed commands can fail here, keyed by their first
    // character.
    if (int e = fault_errno(sim->fault(std::string("optrom_ctl:") + cmd[0], pci)))
        return e;
    char op = cmd[0];
    // Without ":start:size" the span covers the whole flash.
    uint32_t span_start = 0, span_size = flash->size();
    if (cmd.size() > 1) {
        // "N:start:size"
        if (cmd[1] != ':' || (op != '1' && op != '2'))
            return EINVAL;
        // Example: "1:1000:200" gives start 0x1000 and size 0x200. The size must be nonzero, and
        // size > flash size - start catches a span past the end without overflow.
        auto colon = cmd.find(':', 2);
        if (colon == std::string::npos || !parse_hex32(cmd.substr(2, colon - 2), span_start) ||
            !parse_hex32(cmd.substr(colon + 1), span_size))
            return EINVAL;
        if (span_size == 0 || span_start > flash->size() || span_size > flash->size() - span_start)
            return EINVAL;
    }
    std::lock_guard lk(mu);
    switch (op) {
    case '0':
        // Closing also frees the buffer, so data reads fail and size reports 0.
        mode = Mode::idle;
        staged.clear();
        staged.shrink_to_fit();
        return 0;
    case '1': {
        Fault f = sim->fault("optrom.read", pci);
        // The region-specific fault is tried only when no general "optrom.read" fault is set.
        if (!f)
            f = sim->fault("optrom.region_read:" + std::to_string(flash->region_code_for(span_start, span_size)), pci);
        if (int e = fault_errno(f))
            return e;
        staged.resize(span_size);
        flash->read_for_caller(span_start, staged);
        flash->log_read(span_start, span_size);
        // Corruption happens after the read is logged, so the log shows the true span.
        f.corrupt(staged);
        start = span_start;
        mode = Mode::read;
        return 0;
    }
    case '2':
        // Preloading the current flash contents means a partial data write leaves the rest of the
        // span unchanged when "3" programs it.
        staged = flash->read(span_start, span_size);
        start = span_start;
        mode = Mode::write;
        return 0;
    case '3': {
        // Valid only after "2". Mode stays write, so "3" can be repeated with the same staged
        // data.
        if (mode != Mode::write)
            return EINVAL;
        uint32_t region = flash->region_code_for(start, static_cast<uint32_t>(staged.size()));
        Fault f = sim->fault("optrom.write", pci);
        if (!f)
            f = sim->fault("optrom.region_write:" + std::to_string(region), pci);
        if (int e = fault_errno(f))
            return e;
        if (!flash->program(start, staged, region, f.on_part(), "optrom.write", pci))
            return EINVAL;
        return write_fault(f);
    }
    case '4':
        // Refused only when start_size is set.
        return start_size ? EINVAL : 0;
    default:
        return EINVAL;
    }
}

namespace {

class OptromCtl : public NodeHandler {
public:
    explicit OptromCtl(std::shared_ptr<Optrom::State> st) : st_(std::move(st)) {}
    ssize_t write(OpenFile &, std::span<const uint8_t> data) override
    {
        std::string cmd = command_text(data);
        {
            std::lock_guard lk(st_->mu);
            // Recorded before running, so refused commands appear too. The lock is released first
            // because command() locks the same non-recursive mutex.
            st_->commands.push_back(cmd);
        }
        int e = st_->command(cmd);
        return e ? -e : static_cast<ssize_t>(data.size());
    }

private:
    std::shared_ptr<Optrom::State> st_;
};

class OptromData : public NodeHandler {
public:
    explicit OptromData(std::shared_ptr<Optrom::State> st) : st_(std::move(st)) {}
    ssize_t read(OpenFile &f, std::span<uint8_t> buf) override
    {
        std::lock_guard lk(st_->mu);
        // Readable only while a read transfer is open. An offset past the staged data gives 0.
        if (st_->mode != Optrom::State::Mode::read)
            return -EINVAL;
        return read_at(st_->staged, f.offset, buf);
    }
    ssize_t write(OpenFile &f, std::span<const uint8_t> data) override
    {
        if (!st_->writable)
            return -EACCES;
        std::lock_guard lk(st_->mu);
        if (st_->mode != Optrom::State::Mode::write || f.offset < 0)
            return -EINVAL;
        // Writes fill only the staged buffer. The flash changes when "3" is written to optrom_ctl.
        if (static_cast<uint64_t>(f.offset) >= st_->staged.size())
            return data.empty() ? 0 : -EFBIG;
        size_t n = std::min(data.size(), st_->staged.size() - static_cast<size_t>(f.offset));
        std::memcpy(st_->staged.data() + f.offset, data.data(), n);
        return static_cast<ssize_t>(n);
    }
    off_t size(OpenFile &) override
    {
        std::lock_guard lk(st_->mu);
        return static_cast<off_t>(st_->staged.size());
    }

private:
    std::shared_ptr<Optrom::State> st_;
};

} // namespace

Optrom::Optrom(Sim &sim, std::string pci, std::shared_ptr<FlashModel> flash, bool start_size, bool writable)
    : st_(std::make_shared<State>())
{
    st_->sim = &sim;
    st_->pci = std::move(pci);
    st_->flash = std::move(flash);
    st_->start_size = start_size;
    st_->writable = writable;
    ctl_ = std::make_shared<OptromCtl>(st_);
    data_ = std::make_shared<OptromData>(st_);
}

std::vector<std::string> Optrom::commands() const
{
    std::lock_guard lk(st_->mu);
    return st_->commands;
}

bool Optrom::transfer_open() const
{
    std::lock_guard lk(st_->mu);
    return st_->mode != State::Mode::idle;
}

} // namespace dvsim

namespace dvsim {

void add_host_attrs(Sim &sim, const Host &h, std::shared_ptr<BeaconAttr> &beacon,
                    std::shared_ptr<StatsResetAttr> &stats_reset)
{
    // For host number 3, the beacon file is sys_path(dir + "/scsi_host/host3/beacon"). The
    // statistics reset handler is registered under the unprefixed path but zeroes files in the
    // sys_path folder.
    const Function &f = sim.fleet().adapters[h.adapter].functions[h.function];
    std::string n = std::to_string(h.number);
    std::string file = sim.sys_path(h.dir + "/scsi_host/host" + n + "/beacon");
    beacon = std::make_shared<BeaconAttr>(sim, h.pci, file, f.beacon, f.beacon_writable);
    sim.add_attr_handler(file, beacon);
    std::string stats = h.dir + "/fc_host/host" + n + "/statistics";
    stats_reset = std::make_shared<StatsResetAttr>(sim, h.pci, sim.sys_path(stats));
    sim.add_attr_handler(stats + "/reset_statistics", stats_reset);
}

} // namespace dvsim
