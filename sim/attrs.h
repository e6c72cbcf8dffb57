// The driver attributes whose answers depend on earlier writes.
//
// Fault keys (each also asked as "<key>@<pci>" first):
//   "nvram.read", "nvram.write", "vpd.read", "vpd.write"  read/write of the attribute
//                                        (busy: EAGAIN for nvram reads, EBUSY otherwise)
//   "beacon.read", "beacon.write", "reset.write", "reset_statistics.write"
//                                        (torn_write on these: the command is not taken
//                                        and the write fails after the bytes given)
//   "optrom_ctl:<c>"   every optrom_ctl command, <c> its first character ("optrom_ctl:1")
//   "optrom.read"      opening a read transfer ("1", "1:start:size"); corrupt_read
//                      flips a byte of the transfer (offset from the transfer start)
//   "optrom.write"     applying a write transfer ("3"); torn_write lands the first
//                      bytes of the span, then fails
// A fault that cannot be told through errno alone (extended status) fails with EIO.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sdmapi/dv_forklock.h"
#include "sim/flash.h"
#include "sim/node.h"

namespace dvsim {

class Sim;
struct Host;

// For attribute handlers: bytes of `src` from the file offset (0 past its end),
// and the text of a command written (up to a NUL or newline).
ssize_t attr_read_at(std::span<const uint8_t> src, off_t off, std::span<uint8_t> buf);
std::string attr_command_text(std::span<const uint8_t> data);

// A binary attribute of fixed size (nvram, vpd): reads and writes at the
// file offset, a write past the end refused with EFBIG as sysfs does.
class BytesAttr : public NodeHandler {
public:
    BytesAttr(Sim &sim, std::string name, std::string pci, std::string file,
              std::vector<uint8_t> contents, int busy_errno);
    std::vector<uint8_t> contents() const;
    void set_contents(std::vector<uint8_t> bytes);
    unsigned writes() const;

    ssize_t read(OpenFile &f, std::span<uint8_t> buf) override;
    ssize_t write(OpenFile &f, std::span<const uint8_t> data) override;
    off_t size(OpenFile &f) override;

private:
    void save_locked();
    Sim &sim_;
    std::string name_, pci_, file_;
    int busy_errno_;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    std::vector<uint8_t> bytes_;
    unsigned writes_ = 0;
};

// The SCSI host's beacon: "1" switches it on, "0" off; reads "Enabled" or
// "Disabled". A read-only beacon (mode 0444) refuses writes with EACCES.
class BeaconAttr : public NodeHandler {
public:
    BeaconAttr(Sim &sim, std::string pci, std::string file, bool on = false, bool writable = true);
    bool on() const;
    // What the driver's other faces switch: false (nothing changed) for a
    // read-only beacon.
    bool set(bool on);
    ssize_t read(OpenFile &f, std::span<uint8_t> buf) override;
    ssize_t write(OpenFile &f, std::span<const uint8_t> data) override;
    off_t size(OpenFile &f) override;

private:
    std::string text_locked() const;
    Sim &sim_;
    std::string pci_, file_;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    bool on_ = false;
    bool writable_ = true;
};

// The FC transport's statistics/reset_statistics of a host: any write zeroes
// the counters in the statistics folder beside it.
class StatsResetAttr : public NodeHandler {
public:
    StatsResetAttr(Sim &sim, std::string pci, std::string dir);
    unsigned resets() const;
    ssize_t write(OpenFile &f, std::span<const uint8_t> data) override;

private:
    Sim &sim_;
    std::string pci_, dir_;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    unsigned resets_ = 0;
};

// The SCSI host's reset: takes a signed decimal reset code (NUL or newline
// ends it), logs it and records it as an activation of the adapter's flash.
class ResetAttr : public NodeHandler {
public:
    ResetAttr(Sim &sim, std::string pci, std::shared_ptr<FlashModel> flash);
    // Every reset code the port was sent, through the attribute or the ioctl driver.
    std::vector<int32_t> codes() const;
    void record(int32_t code);
    ssize_t write(OpenFile &f, std::span<const uint8_t> data) override;

private:
    Sim &sim_;
    std::string pci_;
    std::shared_ptr<FlashModel> flash_;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    std::vector<int32_t> codes_;
};

// optrom_ctl and optrom of one PCI function: text commands open a read or
// write transfer over the flash ("1", "1:start:size", "2", "2:start:size",
// hexadecimal), "3" writes the staged data to the flash, "0" closes the
// transfer. "4" is refused (EINVAL) by a driver that takes start and size.
class Optrom {
public:
    // `writable` false: the optrom attribute refuses data, as a read-only file would.
    Optrom(Sim &sim, std::string pci, std::shared_ptr<FlashModel> flash, bool start_size, bool writable = true);
    std::shared_ptr<NodeHandler> ctl() const { return ctl_; }
    std::shared_ptr<NodeHandler> data() const { return data_; }
    std::vector<std::string> commands() const; // every command written, in order
    bool transfer_open() const;

    struct State;

private:
    std::shared_ptr<State> st_;
    std::shared_ptr<NodeHandler> ctl_, data_;
};

// The beacon and the statistics reset of one host, registered with the Sim.
void add_host_attrs(Sim &sim, const Host &h, std::shared_ptr<BeaconAttr> &beacon,
                    std::shared_ptr<StatsResetAttr> &stats_reset);

} // namespace dvsim
