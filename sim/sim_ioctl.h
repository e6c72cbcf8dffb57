// The simulated driver's ioctl face: the new node of every "ioctl-new" driver
// (/dev/<driver>, through its registered device number), the old node
// /proc/scsi/<driver>/HbaApiNode of every "ioctl-old" driver, and the ESX
// nodes /dev/char/vmkdriver/<driver> (new form) and .../HbaApiDev (old form).
//
//   auto drv = dvsim::install_ioctl_driver(sim);
//   drv->port(5).node.DriverAttr = 0x10;        // edit what host 5 answers
//   drv->driver("dvfcdrv").unbindable = {1};    // driver instance 1 cannot be bound
//   drv->on(0x06, [](const dvsim::IoctlRequest &r) { ... return answer; });
//   sim.faults().add("ioctl:0x0:2", dvsim::Fault::busy(2)); // port query busy twice
//   ... the device API discovers and queries ...
//   drv->requests();                            // every request the driver saw
//
// The driver model: each driver has instances 0, 1, ... in the order of its
// hosts in the fleet (editable); the host count request answers their number
// (or a set count); set instance binds the open node to an instance and
// returns its SCSI host number in HbaSelect. Every other request goes to the
// bound instance, or to the instance in HbaSelect on a node not bound.
//
// The fleet's values reach the records: the boot-image versions of the SCSI
// host attributes ("optrom_bios_version", "optrom_fw_version", "mpi_version",
// ...), the function's fc_host statistics and its remote ports as discovered
// ports and, those whose roles name a target, as discovered targets (fabric
// devices, without a loop ID; a port that is not online is reported gone).
// The port database (0x06 sub-code 0x6A) answers by its query type: the
// targets for the known, visible and hidden devices (type bits 0x7, or a type
// without any kind), the targets and every other online remote port for the
// fabric (0x8), nobody on a loop (0x10).
//
// The SCSI pass-through (0x05; sub-code 0 by target ID, 1 and 2 by the
// target's port name) reaches the fleet's logical units as sim/sim_scsi.h
// describes them: CHECK CONDITION and RESERVATION CONFLICT come back as
// extended status 15 with the SCSI status in DetailStatus (the sense in the
// request record), a BUSY target as the driver's busy status 2, data in with
// ResponseLen the bytes moved; an address of no target fails (status 1).
//
// Each node takes only its own header form: the size field of the request
// code, the header's Version and its "DRAVIK" signature must match, else the
// call fails with EINVAL (ENOTTY for another ioctl type or an unknown
// command number). A response buffer smaller than the record answers
// extended status 16 with the needed length in ResponseLen.
//
// The failover commands 0xC8 to 0xD2 answer from each port's `fo` model;
// `on` scripts their Status and DetailStatus.
//
// Built in besides: the FRU status register (0x1C sub-codes 2 and 3), the
// bridge chip's version (0x17), the host's I2C devices (0x20, sim/i2c.h) and
// LUN QoS under the bare request numbers 0x77, 0x76 and 0x72 (0xC00800nn on
// the old node; logged with `bare`). The device-feature commands answer on
// either node: the beacon (0x06 and 0x07, sub-code 8) and the transceiver's
// A0h and A2h pages (0x13) are the host's, shared with the sysfs face; the
// firmware dump (0x14), the per-target link rate (0x15), the board
// temperature (0x1B), the SerDes parameters (0x1D), the trace buffer (0x22),
// the SerDes registers (0x23, 0x24), the QoS configuration (0x25), the
// credit-recovery data and the private statistics (0x06 sub-codes 12 and 13)
// are the port's (IoctlPort).
//
// Fault keys: "ioctl:0x<nn>:<sub>" then "ioctl:0x<nn>", command number and
// sub-code in lower-case hex without leading zeros ("ioctl:0x0:2" is the
// port query, "ioctl:0xfc" the driver-specific data), each also asked with
// "@<pci>" of the addressed instance first.
// busy answers extended status 2, ext_status completes with that status (7
// and 8 with the data), error fails the call with its errno, refuse with
// EPERM, corrupt_read flips a byte of the response.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sdmapi/dv_forklock.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sdmapi/dv_sysfs_query.h"
#include "sdmapi/dv_sysfs_vendor.h"
#include "sim/fleet.h"
#include "sim/node.h"

namespace dvsim {

class Sim;

// One request as the driver saw it.
struct IoctlRequest {
    std::string driver;        // the node's driver
    bool new_form = true;      // header form of the node
    unsigned long code = 0;
    uint8_t number = 0;
    uint16_t subcode = 0;
    uint16_t instance = 0;     // the header's Instance
    uint16_t hba_select = 0;
    uint32_t request_len = 0;
    uint32_t response_len = 0;
    int bound = -1;            // instance the open node was bound to before the call
    uint32_t offset = 0;       // the header's Reserved1 (flash offset of the flash commands)
    std::string pci;           // PCI function of the instance the request goes to ("" for none)
    std::vector<uint8_t> request; // the request buffer's bytes
    bool bare = false;         // a bare request number (the LUN QoS commands)
};

// What a script makes the driver answer.
struct IoctlAnswer {
    uint32_t status = 0;
    uint32_t detail = 0;
    std::optional<uint32_t> response_len{};         // written into ResponseLen
    std::optional<std::vector<uint8_t>> response{}; // written to the response buffer (cut to its length)
    // Fills the response buffer in place instead (given cut to its length):
    // a flash read of megabytes copies once, straight from the part.
    std::function<void(std::span<uint8_t>)> response_into{};
    // Written back over the request buffer (cut to its length): what the
    // driver returns in the request record, as the sense data of a SCSI
    // pass-through.
    std::optional<std::vector<uint8_t>> request_back{};
    bool builtin_data = false; // fill the built-in response first, then apply the fields above
    int error = 0;             // fail the call with this errno instead
};
using IoctlScript = std::function<IoctlAnswer(const IoctlRequest &)>;

// What one driver instance (one SCSI host) answers.
struct IoctlPort {
    int host = -1;
    std::string pci;
    EXT_LN_DRIVER_DATA specifics{};
    EXT_HBA_NODE node{};
    EXT_HBA_PORT port{};
    EXT_CNA_PORT cna{};
    EXT_CHIP chip{};
    EXT_DRIVER driver{};
    EXT_FW fw{};
    EXT_HBA_PORT_STAT stats{};
    std::vector<EXT_DISC_PORT> disc_ports;
    std::vector<EXT_DISC_TARGET> targets;
    std::vector<uint32_t> target_flags; // DeviceFlags of each target in the port summary
    // Fabric devices that are no target: only the port database's fabric query lists them.
    std::vector<EXT_DISC_PORT> fabric_only;
    // The fleet's function behind a physical port (its remote ports answer the
    // SCSI pass-through), and the TEST UNIT READY commands each LUN has had,
    // by remote port index and LUN number.
    const Function *function = nullptr;
    std::map<std::pair<size_t, unsigned>, unsigned> tur_seen;
    std::vector<uint8_t> dcbx;
    uint64_t capabilities = 0;
    uint32_t outage = 0;
    // Query sub-code 10 of a converged function: the running MPI and EDC
    // region versions (Length, Reserved, then 24-byte entries); empty elsewhere.
    std::vector<uint8_t> region_versions;
    // Every FRU version list the port was sent (command 0x1C, sub-code 1).
    std::vector<std::vector<uint8_t>> fru_lists;
    // The FRU status register 0xE0 (0x1C sub-codes 2 read, 3 write) and every
    // value written to it.
    uint8_t fru_status = 0;
    std::vector<uint8_t> fru_status_writes;
    // The bridge chip (0x17): its firmware version (sub-code 2) and every
    // 28-byte request record.
    uint32_t vorda_fw_version = 0x00030201;
    std::vector<std::vector<uint8_t>> vorda_requests;
    // The device-feature commands. A dump or trace buffer that is empty has
    // not been taken (extended status 23); a response buffer shorter than
    // either answers 16 with the length needed. A target whose link rate was
    // never set answers 0, no rate. One register map serves the 16- and
    // 32-bit SerDes commands.
    std::vector<uint8_t> fw_dump;
    std::vector<uint8_t> fce;
    std::map<std::array<uint8_t, 8>, uint16_t> link_speeds;
    EXT_BOARD_TEMP temp{42, 5, {}};
    std::vector<uint8_t> serdes_params = std::vector<uint8_t>(64, 0x5A);
    std::map<uint32_t, uint32_t> serdes;
    // The credit-recovery record and the private statistics (0x06 sub-codes
    // 12 and 13), and the QoS configuration (0x25): its count, vendor and
    // 32-byte entries.
    dva_bbcr_data bbcr{};
    std::vector<uint8_t> priv_stats;
    std::vector<uint8_t> qos_config = std::vector<uint8_t>(4, 0);
    // LUN QoS (bare numbers 0x77 enable query, 0x76 read, 0x72 write).
    uint8_t lun_qos_enable = 1;
    std::vector<uint8_t> lun_qos = std::vector<uint8_t>(272);
    // The port's failover layer (0xC8 to 0xD2), each record as the driver
    // sends it. A get copies what the caller's buffer holds of it (the rest of
    // the buffer stays as the caller left it); a set keeps what follows the
    // 32-byte instance request (the whole 64 bytes for the parameters).
    struct Failover {
        std::vector<uint8_t> params = std::vector<uint8_t>(64);
        std::vector<uint8_t> version = std::vector<uint8_t>(100); // Version 3.0.1, VersionStr the driver's
        std::vector<uint8_t> paths;   // the paths reply
        std::vector<uint8_t> luns;    // the LUN list
        std::vector<uint8_t> targets; // the target list
        std::vector<uint8_t> stats = std::vector<uint8_t>(8);
        std::vector<uint8_t> current_path; // the last current-path request
        std::vector<uint8_t> lb;           // the load-balancing list, as last set
    } fo;
};

// One driver's instances.
struct IoctlDriverModel {
    std::vector<int> hosts;              // instance i is host hosts[i]
    std::optional<uint16_t> host_count{};  // answered instead of hosts.size()
    std::set<uint16_t> unbindable;       // instances that set instance refuses
};

class IoctlDriver : public std::enable_shared_from_this<IoctlDriver> {
public:
    explicit IoctlDriver(Sim &sim);

    IoctlPort &port(int host);
    IoctlDriverModel &driver(const std::string &name);

    void on(uint8_t number, IoctlScript script);
    bool scripted(uint8_t number) const; // a script answers this command number
    void clear_scripts();

    std::vector<IoctlRequest> requests() const;
    size_t count(uint8_t number) const;
    void clear_requests();

    // Called by the nodes.
    int ioctl(const std::string &driver, bool new_form, OpenFile &f, unsigned long req, void *arg);

private:
    Sim &sim_;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    std::map<int, IoctlPort> ports_;
    std::map<std::string, IoctlDriverModel> drivers_;
    std::map<uint8_t, IoctlScript> scripts_;
    std::vector<IoctlRequest> requests_;
    uint64_t clears_ = 0; // how often the log was emptied
};

// Builds the driver model from the fleet, puts it behind every ioctl node and
// returns it. The flash, layout, NVRAM, VPD and activation commands are
// scripts over the adapter's flash model (sim_flash_cmds.h). Built in besides
// the queries: the running region versions of converged functions (query
// sub-code 10) and the FRU version lists (0x1C sub-code 1, kept per port).
std::shared_ptr<IoctlDriver> install_ioctl_driver(Sim &sim);

// The serial number folded into the node record's three bytes: n = (S[7] - 'A')
// * 100000 + the number from S[8], bytes {n >> 16, n, n >> 8}.
void fold_serial(const std::string &serial, uint8_t out[4]);
// A speed text ("16 Gbit") in the code of hexadecimal digits (0x16).
uint8_t speed_code(const std::string &text);

} // namespace dvsim
