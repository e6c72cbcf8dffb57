// The simulated driver's FC transport bsg face: an SG_IO answerer behind the
// bsg node of every host of a "sysfs-bsg" adapter, for the driver's vendor
// commands (host-vendor requests with the maker's vendor identifier).
//
//   auto bsg = dvsim::install_bsg_vendor(sim);
//   bsg->set_drv_attr(0x800000, 0);             // answer of command 0x22
//   bsg->on(0x2D, [](const dvsim::BsgRequest &r) { ... return answer; });
//   sim.faults().add("bsg:0x22", dvsim::Fault::refuse());
//   ... the device API sends requests ...
//   bsg->requests();                            // every request the driver saw
//
// Fault keys: "bsg:0x<code>" with the command code in lower-case hexadecimal
// (also asked as "bsg:0x<code>@<pci>" first). busy fails the SG_IO call with
// EBUSY, refuse with EPERM, error with its errno, torn_write with EIO;
// ext_status completes the call with that value in the vendor reply word;
// corrupt_read flips a byte of the data sent back.
//
// Built-in answers (the driver model): 0x22 the driver attribute words,
// 0x15/0x16 get and set the flash-update capabilities (the fleet's
// "running_fw_attributes" to start with), 0x1E the active image sets (those
// the adapter's status records marked when it last started or was reset,
// until a test sets them), 0x05 get and set the port speed, 0x0C/0x0D the FRU status register,
// 0x01 loopback (the received data are the data sent, mb0 0x4000), 0x0A
// diagnostic I/O (the data sent come back), 0x19 the
// D-port result, 0x2E the SFP mailbox words, 0x10/0x11 I2C write and read on
// the host's devices (sim/i2c.h, shared with the ioctl and netlink faces). Every other code completes with
// reply word 0 and leaves the data-in buffer as it is; a script set with on()
// replaces the built-in answer of its code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/node.h"

namespace dvsim {

class Sim;

// One vendor request as the driver saw it.
struct BsgRequest {
    int host = -1;                 // SCSI host of the node
    uint32_t msgcode = 0;
    uint64_t vendor_id = 0;
    uint32_t code = 0;             // vendor_cmd[0]
    std::vector<uint32_t> words;   // vendor_cmd[1] and on, as far as the request reaches
    std::vector<uint8_t> request;  // the whole request record
    std::vector<uint8_t> dout;     // the data sent to the driver
    uint32_t din_len = 0;
    uint32_t reply_len = 0;
    bool dout_is_din = false;      // one buffer travels both ways
};

// What the driver answers to one request.
struct BsgAnswer {
    uint32_t vendor_status = 0;          // vendor_rsp[0]
    uint32_t transport_status = 0;       // the sg_io_v4 transport status
    std::optional<std::vector<uint8_t>> din; // written to the data-in buffer (cut to its length)
    std::vector<uint8_t> reply_payload;  // reply bytes from 16 on (cut to the reply length)
    int error = 0;                       // fail the SG_IO call with this errno instead
};

using BsgScript = std::function<BsgAnswer(const BsgRequest &)>;

class BsgVendor : public NodeHandler {
public:
    explicit BsgVendor(Sim &sim);

    void on(uint32_t code, BsgScript script);
    void clear_scripts();

    std::vector<BsgRequest> requests() const;
    size_t count(uint32_t code) const; // requests with this code that reached the driver
    void clear_requests();

    // Driver state behind the built-in answers; host -1 sets the default.
    void set_drv_attr(uint32_t attributes, uint32_t ext_attributes, int host = -1);
    void set_caps(uint64_t capabilities, uint32_t outage, int host = -1);
    uint64_t caps(int host) const;
    // 1 primary, 2 secondary; from then on these answer instead of the records.
    void set_active_regions(const std::vector<uint8_t> &groups, int host = -1);
    void set_speed_code(uint16_t code, int host = -1);
    uint16_t speed_code(int host) const;
    void set_fru_status(uint8_t status, int host = -1);
    uint8_t fru_status(int host) const;

    int ioctl(OpenFile &f, unsigned long req, void *arg) override;

    struct State;

private:
    std::shared_ptr<State> st_;
};

// Puts one BsgVendor behind the bsg node of every host of the fleet that has
// one and returns it.
std::shared_ptr<BsgVendor> install_bsg_vendor(Sim &sim);

} // namespace dvsim
