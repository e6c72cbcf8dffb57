/*
 * Models two driver attributes of a simulated SCSI host. FwDumpAttr keeps a firmware dump and an
 * MPI dump under one mutex. Text commands written to fw_dump choose which buffer reads serve, or
 * clear one, and each change to the firmware buffer rewrites the host's fw_dump_size file.
 * VportAttrs gives the vport_create and vport_delete handlers one shared State. Each line written
 * there is recorded, parsed as "WWPN:WWNN", and then adds or removes a virtual port in the sysfs
 * tree, with port indexes and host numbers taken from counters that only go up.
 */
#include "sim/devattrs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "sim/attrs.h"
#include "sim/sim.h"
#include "sim/tree.h"

namespace dvsim {

// ---- FwDumpAttr

FwDumpAttr::FwDumpAttr(Sim &sim, int host) : sim_(sim), host_(host)
{
    // pci_ stays empty when the host is unknown. It goes with every fault key this attribute asks.
    if (const Host *h = sim.host(host))
        pci_ = h->pci;
    // save_size_locked expects mu_ held. Writing the size at construction makes fw_dump_size read
    // "0" before any dump is set.
    std::lock_guard lk(mu_);
    save_size_locked();
}

// Truncates and rewrites the host's fw_dump_size with the firmware buffer's byte count and a
// newline. Callers hold mu_.
void FwDumpAttr::save_size_locked()
{
    std::ofstream(sim_.sys_path("class/scsi_host/host" + std::to_string(host_) + "/fw_dump_size"),
                  std::ios::trunc)
            << fw_.size() << "\n";
}

void FwDumpAttr::set_fw_dump(std::vector<uint8_t> bytes)
{
    std::lock_guard lk(mu_);
    fw_ = std::move(bytes);
    // The firmware size file tracks fw_ only, so set_mpi_dump leaves it alone.
    save_size_locked();
}

void FwDumpAttr::set_mpi_dump(std::vector<uint8_t> bytes)
{
    std::lock_guard lk(mu_);
    mpi_ = std::move(bytes);
}

std::vector<uint8_t> FwDumpAttr::fw_dump() const
{
    std::lock_guard lk(mu_);
    return fw_;
}

std::vector<uint8_t> FwDumpAttr::mpi_dump() const
{
    std::lock_guard lk(mu_);
    return mpi_;
}

std::vector<std::string> FwDumpAttr::commands() const
{
    std::lock_guard lk(mu_);
    return commands_;
}

std::vector<size_t> FwDumpAttr::command_sizes() const
{
    std::lock_guard lk(mu_);
    return sizes_;
}

ssize_t FwDumpAttr::read(OpenFile &f, std::span<uint8_t> buf)
{
    // A corrupt_read fault lets the read go on and flips one byte of what it returns. Any other
    // fault fails the read with its negated errno before the lock is taken.
    Fault fault = sim_.fault("fw_dump.read", pci_);
    if (fault && fault.kind != Fault::Kind::corrupt_read)
        return -fault.as_errno();
    std::lock_guard lk(mu_);
    const std::vector<uint8_t> empty;
    // With no command yet, or after "0" or "8", reads are served from an empty buffer.
    const std::vector<uint8_t> &src = mode_ == Mode::fw ? fw_ : mode_ == Mode::mpi ? mpi_ : empty;
    ssize_t n = attr_read_at(src, f.offset, buf);
    if (n > 0)
        fault.corrupt(buf.first(static_cast<size_t>(n)), static_cast<size_t>(f.offset));
    return n;
}

ssize_t FwDumpAttr::write(OpenFile &, std::span<const uint8_t> data)
{
    Fault fault = sim_.fault("fw_dump.write", pci_);
    if (fault && fault.kind != Fault::Kind::corrupt_read)
        return -fault.as_errno();
    std::lock_guard lk(mu_);
    // The command and its byte count are recorded before the command is checked, so rejected
    // commands also show in commands() and command_sizes().
    std::string cmd = attr_command_text(data);
    commands_.push_back(cmd);
    sizes_.push_back(data.size());
    // "1" and "9" select the firmware or MPI buffer. "0" and "8" empty that buffer and deselect
    // it. Any other text gives EINVAL and leaves the mode as it was.
    if (cmd == "1") {
        mode_ = Mode::fw;
    } else if (cmd == "0") {
        fw_.clear();
        mode_ = Mode::none;
        save_size_locked();
    } else if (cmd == "9") {
        mode_ = Mode::mpi;
    } else if (cmd == "8") {
        mpi_.clear();
        mode_ = Mode::none;
    } else {
        return -EINVAL;
    }
    return static_cast<ssize_t>(data.size());
}

off_t FwDumpAttr::size(OpenFile &)
{
    std::lock_guard lk(mu_);
    // Reports the length of the buffer a read would serve now, or 0 when none is selected.
    return static_cast<off_t>(mode_ == Mode::fw ? fw_.size() : mode_ == Mode::mpi ? mpi_.size() : 0);
}

std::shared_ptr<FwDumpAttr> install_fw_dump(Sim &sim, int host)
{
    const Host *h = sim.host(host);
    // An unknown host throws before anything is registered, so no handler is left half installed.
    if (!h)
        throw std::invalid_argument("dvsim: no host " + std::to_string(host) + " for fw_dump");
    auto attr = std::make_shared<FwDumpAttr>(sim, host);
    sim.add_attr_handler(h->dir + "/fw_dump", attr);
    return attr;
}

// ---- VportAttrs

struct VportAttrs::State {
    // Owned through shared_ptr by both handlers, so either one keeps the state alive.
    Sim &sim;
    int host;
    mutable std::mutex mu;
    dv_fork_guard fork_guard{mu};
    std::vector<std::string> lines;
    // One created port: its WWPN (the key for deletion), its index among the function's virtual
    // ports, and the host number it was given.
    struct Made {
        Wwn wwpn;
        size_t index;
        int number;
    };
    std::vector<Made> made;
    bool make_hosts = true;
    int next_host = 0;
    size_t next_index = 0;

    State(Sim &s, int h) : sim(s), host(h)
    {
        // Host numbers start one above the highest fleet host, and port indexes start after the
        // function's existing virtual ports. When the host is unknown, next_index stays 0.
        for (const Host &x : s.hosts())
            next_host = std::max(next_host, x.number + 1);
        if (const Host *p = s.host(h))
            next_index = s.fleet().adapters[p->adapter].functions[p->function].vports.size();
    }

    // "<wwpn>:<wwnn>\n": false when the line is not one.
    static bool parse(const std::string &line, Wwn &wwpn, Wwn &wwnn)
    {
        // Exactly 34 bytes with ':' at 16 and '\n' at 33. Each half is read as eight "%2x" pairs,
        // so "0011223344556677:8899aabbccddeeff\n" gives a WWPN of bytes 00, 11 … 77.
        if (line.size() != 34 || line[16] != ':' || line[33] != '\n')
            return false;
        auto take = [&](size_t at, Wwn &out) {
            for (size_t i = 0; i < 8; i++) {
                unsigned v = 0;
                if (std::sscanf(line.c_str() + at + 2 * i, "%2x", &v) != 1)
                    return false;
                out[i] = static_cast<uint8_t>(v);
            }
            return true;
        };
        return take(0, wwpn) && take(17, wwnn);
    }

    ssize_t write(bool create, std::span<const uint8_t> data)
    {
        std::lock_guard lk(mu);
        std::string line(data.begin(), data.end());
        // Recorded before parsing, so malformed lines also appear in lines().
        lines.push_back(line);
        Wwn wwpn{}, wwnn{};
        if (!parse(line, wwpn, wwnn))
            return -EINVAL;
        const Host *parent = sim.host(host);
        if (!parent)
            return -ENODEV;
        const Adapter &a = sim.fleet().adapters[parent->adapter];
        const Function &f = a.functions[parent->function];
        // Ports are matched by WWPN alone, and the WWNN of a delete line is not compared.
        auto it = std::find_if(made.begin(), made.end(), [&](const Made &m) { return m.wwpn == wwpn; });
        if (create) {
            if (it != made.end())
                return -EEXIST;
            // With make_hosts off, the line is accepted and nothing is made or counted.
            if (make_hosts) {
                VPort v;
                v.wwnn = wwnn;
                v.wwpn = wwpn;
                // The port ID follows the index: index 2 gives 0x010302.
                v.port_id = 0x010300u + static_cast<uint32_t>(next_index);
                // The counters advance only when a host is made, and deletion never winds them
                // back, so no number is reused.
                Made m{wwpn, next_index++, next_host++};
                tree::add_vport(sim.sys_root(), a, f, *parent, m.index, v, m.number);
                made.push_back(m);
            }
        } else {
            if (it == made.end())
                return -ENOENT;
            // Removal uses the index and number recorded at creation, not the current counters.
            tree::remove_vport(sim.sys_root(), *parent, it->index, it->number);
            made.erase(it);
        }
        return static_cast<ssize_t>(data.size());
    }
};

namespace {

class VportAttr : public NodeHandler {
public:
    VportAttr(std::shared_ptr<VportAttrs::State> st, bool create) : st_(std::move(st)), create_(create) {}
    ssize_t write(OpenFile &, std::span<const uint8_t> data) override { return st_->write(create_, data); }

private:
    std::shared_ptr<VportAttrs::State> st_;
    bool create_;
};

} // namespace

// Both handlers hold the same State, so a port made through one can be deleted through the other.
VportAttrs::VportAttrs(Sim &sim, int host, bool on_scsi_host) : st_(std::make_shared<State>(sim, host))
{
    const std::string dir = std::string(on_scsi_host ? "class/scsi_host/host" : "class/fc_host/host") +
                            std::to_string(host);
    sim.add_attr_handler(dir + "/vport_create", std::make_shared<VportAttr>(st_, true));
    sim.add_attr_handler(dir + "/vport_delete", std::make_shared<VportAttr>(st_, false));
}

std::vector<std::string> VportAttrs::lines() const
{
    std::lock_guard lk(st_->mu);
    return st_->lines;
}

std::vector<int> VportAttrs::hosts() const
{
    std::lock_guard lk(st_->mu);
    std::vector<int> out;
    for (const auto &m : st_->made)
        out.push_back(m.number);
    return out;
}

void VportAttrs::set_make_hosts(bool make)
{
    std::lock_guard lk(st_->mu);
    st_->make_hosts = make;
}

void VportAttrs::set_next_host(int number)
{
    std::lock_guard lk(st_->mu);
    st_->next_host = number;
}

std::shared_ptr<VportAttrs> install_vports(Sim &sim, int host, bool on_scsi_host)
{
    return std::make_shared<VportAttrs>(sim, host, on_scsi_host);
}

} // namespace dvsim
