// The I2C devices behind one SCSI host (the transceiver's pages A0h and A2h,
// and any other device address), shared by the driver's ioctl, netlink and
// bsg faces so that a write on one is read back on another.
//
//   sim.i2c(5).set(0xA0, 20, {'A', 'V', 'A', 'G', 'O'});
//   sim.i2c(5).get(0xA2, 0, 16);
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sdmapi/dv_forklock.h"

struct dva_i2c_access; // sdmapi/dv_netlink.h


namespace dvsim {

class I2cDevices {
public:
    // One exchange of the driver's record: a write stores `length` bytes of
    // `buffer` at `offset`, a read fills them. False (nothing done) for a
    // length over 64.
    bool exchange(dva_i2c_access &a, bool write);
    void set(uint16_t device, uint16_t offset, const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> get(uint16_t device, uint16_t offset, uint16_t len) const;
    // Every exchange made, in order: device, offset, length, direction, the
    // caller's option word and the bytes written or read.
    struct Exchange {
        uint16_t device, offset, length;
        bool write;
        uint16_t option = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Exchange> exchanges() const;

private:
    std::vector<uint8_t> &mem(uint16_t device) const;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    mutable std::map<uint16_t, std::vector<uint8_t>> mem_;
    std::vector<Exchange> log_;
};

} // namespace dvsim
