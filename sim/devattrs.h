// Driver attributes of a SCSI host that the device-attribute calls write:
// the firmware dump behind fw_dump, and NPIV virtual-port creation and
// deletion behind vport_create and vport_delete.
//
//   auto dump = dvsim::install_fw_dump(sim, 5);
//   dump->set_fw_dump(bytes);      // fw_dump_size follows
//   dump->set_mpi_dump(bytes);
//   ... dvapi_get_fw_dump(...) ...
//   dump->commands();              // {"1", "0"}: each text written, its NUL dropped
//
//   auto vp = dvsim::install_vports(sim, 11);   // fc_host (or scsi_host) attributes
//   ... dvapi_create_vport(...) ...  // a new host appears below host 11
//   vp->lines();                   // every line written, newline included
//
// Fault keys: "fw_dump.read", "fw_dump.write" (busy: EBUSY; torn_write on a
// write: the command is not taken and the write fails).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sdmapi/dv_forklock.h"
#include "sim/fleet.h"
#include "sim/node.h"

namespace dvsim {

class Sim;

// fw_dump: "1" makes the firmware dump readable, "0" clears it, "9" makes
// the MPI dump readable, "8" clears it. A read gives the dump made readable
// last (nothing before a command). The host's scsi_host fw_dump_size shows the
// pending firmware dump's size.
class FwDumpAttr : public NodeHandler {
public:
    FwDumpAttr(Sim &sim, int host);
    void set_fw_dump(std::vector<uint8_t> bytes);
    void set_mpi_dump(std::vector<uint8_t> bytes);
    std::vector<uint8_t> fw_dump() const;
    std::vector<uint8_t> mpi_dump() const;
    std::vector<std::string> commands() const; // as written, without the NUL
    std::vector<size_t> command_sizes() const; // bytes of each write

    ssize_t read(OpenFile &f, std::span<uint8_t> buf) override;
    ssize_t write(OpenFile &f, std::span<const uint8_t> data) override;
    off_t size(OpenFile &f) override;

private:
    void save_size_locked();
    Sim &sim_;
    int host_;
    std::string pci_;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    std::vector<uint8_t> fw_, mpi_;
    enum class Mode { none, fw, mpi } mode_ = Mode::none;
    std::vector<std::string> commands_;
    std::vector<size_t> sizes_;
};

// Puts a firmware-dump model behind the fw_dump attribute of the host's
// device directory (made when missing) and returns it.
std::shared_ptr<FwDumpAttr> install_fw_dump(Sim &sim, int host);

// vport_create and vport_delete of one physical host: a written line
// "<16 hex digits of the WWPN>:<16 of the WWNN>\n" makes a virtual port (its
// host below the physical host's directory, as the kernel lays it out) or
// removes the one of that WWPN.
class VportAttrs {
public:
    VportAttrs(Sim &sim, int host, bool on_scsi_host);
    // Lines written to either attribute, in order.
    std::vector<std::string> lines() const;
    // The hosts made and not removed, by number.
    std::vector<int> hosts() const;
    // The kernel makes no host for the next creations (the line is taken).
    void set_make_hosts(bool make);
    // The first host number given out (default: above every fleet host).
    void set_next_host(int number);

    struct State;

private:
    std::shared_ptr<State> st_;
};

std::shared_ptr<VportAttrs> install_vports(Sim &sim, int host, bool on_scsi_host = false);

} // namespace dvsim
