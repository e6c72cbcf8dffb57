// The simulated SCSI targets: what each fleet LUN answers (its logical unit,
// described by the fleet's LUN keys, sim/fleet.h), behind the sg node of every
// fleet LUN that has one ("generic", SG_IO with the version 3 header) and
// behind the ioctl driver's FC pass-through (sim/sim_ioctl.h).
//
//   auto scsi = dvsim::install_scsi_targets(sim);
//   scsi->on([](const dvsim::SgRequest &r) -> std::optional<dvsim::SgAnswer> {
//       if (r.cdb[0] == 0xA0) return dvsim::SgAnswer::check_condition(dvsim::fixed_sense(5, 0x20));
//       return std::nullopt;                    // the logical unit's answer
//   });
//   ... the device API sends commands ...
//   scsi->requests();                           // every command a LUN saw
//
// A logical unit answers (lun_answer):
// - TEST UNIT READY: its "tur" answers in order (CHECK CONDITION with the
//   sense, BUSY status, RESERVATION CONFLICT status), then GOOD;
// - INQUIRY: standard data with byte 0 "peripheral" (default 0, a disk),
//   "vendor", "product" and "revision" (default "DVSIM", "SIMULATED LUN",
//   "0001"); page 0x80 with "serial" (default "SIM<host>-<target>-<lun>");
//   page 0x83, when it has an "identifier", with one binary NAA designation
//   descriptor holding it (length in byte 7, the identifier from byte 8);
//   any other page CHECK CONDITION, ILLEGAL REQUEST, ASC 0x24;
// - READ CAPACITY(10): "last_lba" (0xFFFFFFFF when it does not fit 32 bits)
//   and "block_size"; READ CAPACITY(16): both in full (default kBlocks
//   blocks of 512 bytes);
// - REPORT LUNS: every LUN of its remote port in ascending order (peripheral
//   addressing below 256, flat space above), or, with "report_luns": false on
//   the port, CHECK CONDITION with fixed-format (70h) sense ILLEGAL REQUEST,
//   invalid operation code;
// - anything else CHECK CONDITION with ILLEGAL REQUEST, invalid operation
//   code.
// A LUN number the remote port does not have answers as a target does for
// it: INQUIRY standard data with byte 0 0x7F, everything else ILLEGAL
// REQUEST, LOGICAL UNIT NOT SUPPORTED (ASC 0x25). Data in are cut to the
// transfer length and the rest reported as residual.
//
// Fault key: "sg:0x<opcode>" (also with "@<pci>" first): error fails the call
// with its errno, refuse with EPERM, busy with EBUSY; a failed call does not
// reach the logical unit (its TEST UNIT READY answers stay where they were).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdmapi/dv_forklock.h"
#include "sim/fleet.h"
#include "sim/node.h"

namespace dvsim {

class Sim;

// One SG_IO call as the target saw it.
struct SgRequest {
    std::string node;        // "sg2"
    int host = -1, target = -1;
    unsigned lun = 0;
    int open_flags = 0;
    int32_t interface_id = 0;
    int32_t direction = 0;   // -1 none, -2 to the device, -3 from the device
    uint8_t cmd_len = 0;
    uint8_t mx_sb_len = 0;
    uint32_t dxfer_len = 0;
    uint32_t timeout = 0;
    std::vector<uint8_t> cdb;   // cmd_len bytes
    std::vector<uint8_t> dout;  // data sent to the device
};

struct SgAnswer {
    uint8_t status = 0;                       // the SCSI status byte
    std::vector<uint8_t> sense;               // written to the sense buffer (cut to mx_sb_len)
    uint16_t host_status = 0, driver_status = 0;
    std::optional<std::vector<uint8_t>> din;  // data in; none keeps the built-in data
    std::optional<int32_t> resid;             // replaces the computed residual
    int error = 0;                            // fail the SG_IO call with this errno

    static SgAnswer check_condition(std::vector<uint8_t> sense);
};

// Fixed (70h) and descriptor (72h) sense data with a key and ASC.
std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq = 0);
std::vector<uint8_t> descriptor_sense(uint8_t key, uint8_t asc, uint8_t ascq = 0);

using SgScript = std::function<std::optional<SgAnswer>(const SgRequest &)>;

// The logical unit a command reaches: its SCSI address and, in the fleet,
// its remote port and LUN (unit null: the port has no LUN of that number).
struct LunAddress {
    int host = -1, target = -1;
    unsigned lun = 0;
    const RemotePort *rport = nullptr;
    const Lun *unit = nullptr;
};

// LUN `lun` of remote port `r`, the one at `index` of its function, on SCSI
// host `host` (unit null where the port has no LUN of that number).
LunAddress lun_address(int host, const RemotePort &r, size_t index, unsigned lun);

// What the logical unit answers to `cdb`, as listed above (din always set).
// `tur_seen` counts the TEST UNIT READY commands it has had; a TEST UNIT READY
// advances it.
SgAnswer lun_answer(const LunAddress &a, const std::vector<uint8_t> &cdb, unsigned &tur_seen);

class ScsiTargets : public NodeHandler {
public:
    static constexpr uint64_t kBlocks = 2097152;

    explicit ScsiTargets(Sim &sim);

    // A script consulted before the built-in answers; nullopt falls through.
    void on(SgScript script);
    std::vector<SgRequest> requests() const;
    void clear_requests();

    int open(OpenFile &f) override;
    int ioctl(OpenFile &f, unsigned long req, void *arg) override;

    struct Lu {
        std::string node, pci;
        LunAddress at;
        unsigned tur_seen = 0;
    };
    void add(dev_t dev, Lu lu);

private:
    Sim &sim_;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    std::map<dev_t, Lu> lus_;
    SgScript script_;
    std::vector<SgRequest> requests_;
};

// Puts one ScsiTargets behind the sg node of every fleet LUN and returns it.
std::shared_ptr<ScsiTargets> install_scsi_targets(Sim &sim);

} // namespace dvsim
