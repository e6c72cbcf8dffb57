// The simulated SCSI targets behind the sg node of every fleet LUN that has
// one ("generic"): SG_IO with the version 3 header.
//
//   auto scsi = dvsim::install_scsi_targets(sim);
//   scsi->on([](const dvsim::SgRequest &r) -> std::optional<dvsim::SgAnswer> {
//       if (r.cdb[0] == 0xA0) return dvsim::SgAnswer::check_condition(dvsim::fixed_sense(5, 0x20));
//       return std::nullopt;                    // the built-in answer
//   });
//   ... the device API sends commands ...
//   scsi->requests();                           // every command a LUN saw
//
// Built-in answers, per LUN: TEST UNIT READY good; INQUIRY standard data
// (vendor "DVSIM", product "SIMULATED LUN", revision "0001") and page 0x80
// (serial "SIM<host>-<target>-<lun>"); READ CAPACITY(10) and (16) of
// kBlocks blocks of 512 bytes; REPORT LUNS listing the target's LUNs
// (peripheral addressing below 256, flat space above); anything else CHECK
// CONDITION with ILLEGAL REQUEST, invalid operation code. Data in are cut to
// the transfer length and the rest reported as residual.
//
// Fault key: "sg:0x<opcode>" (also with "@<pci>" first): error fails the call
// with its errno, refuse with EPERM, busy with EBUSY.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
        int host = -1, target = -1;
        unsigned lun = 0;
    };
    void add(dev_t dev, Lu lu);

private:
    std::optional<SgAnswer> builtin(const SgRequest &r) const;

    Sim &sim_;
    mutable std::mutex mu_;
    std::map<dev_t, Lu> lus_;
    SgScript script_;
    std::vector<SgRequest> requests_;
};

// Puts one ScsiTargets behind the sg node of every fleet LUN and returns it.
std::shared_ptr<ScsiTargets> install_scsi_targets(Sim &sim);

} // namespace dvsim
