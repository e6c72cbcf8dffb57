/*
 * Keeps a byte array for each I2C device address, created on first use and guarded by one mutex.
 * exchange copies a driver record's buffer into or out of that memory and appends the result to a
 * log. set and get let tests seed and read the same memory directly, and exchanges returns a copy
 * of the log.
 */
#include "sim/i2c.h"

#include <algorithm>

#include "sdmapi/dv_netlink.h"

namespace dvsim {

namespace {
// A device's address space, with room for an exchange that starts at 0xFFFF.
constexpr size_t kSize = 0x10000 + 64;
} // namespace

std::vector<uint8_t> &I2cDevices::mem(uint16_t device) const
{
    // operator[] inserts an empty vector for an unseen address, so every device reads as zeros
    // until written; mem_ is mutable so that const get can create it too.
    auto &v = mem_[device];
    if (v.empty())
        v.resize(kSize);
    return v;
}

bool I2cDevices::exchange(dva_i2c_access &a, bool write)
{
    std::lock_guard lk(mu_);
    // A rejected record touches no memory and leaves no log entry.
    if (a.length > sizeof a.buffer)
        return false;
    auto &m = mem(a.device);
    if (write)
        std::copy_n(a.buffer, a.length, m.begin() + a.offset);
    else
        std::copy_n(m.begin() + a.offset, a.length, a.buffer);
    // The logged bytes are taken after the copy, so a read logs what it returned.
    log_.push_back({a.device, a.offset, a.length, write, a.option, {a.buffer, a.buffer + a.length}});
    return true;
}

void I2cDevices::set(uint16_t device, uint16_t offset, const std::vector<uint8_t> &bytes)
{
    std::lock_guard lk(mu_);
    auto &m = mem(device);
    std::copy_n(bytes.begin(), std::min(bytes.size(), m.size() - offset), m.begin() + offset);
}

std::vector<uint8_t> I2cDevices::get(uint16_t device, uint16_t offset, uint16_t len) const
{
    std::lock_guard lk(mu_);
    auto &m = mem(device);
    size_t n = std::min<size_t>(len, m.size() - offset);
    return {m.begin() + offset, m.begin() + offset + static_cast<long>(n)};
}

std::vector<I2cDevices::Exchange> I2cDevices::exchanges() const
{
    std::lock_guard lk(mu_);
    return log_;
}

} // namespace dvsim
