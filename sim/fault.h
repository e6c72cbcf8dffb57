// Fault injection for the simulated driver and adapters.
//
// Every simulated operation that can fail asks the fault table under a call
// name before it does its work, for example "optrom.write", "optrom_ctl:1",
// "nvram.read", "ioctl:0xfc", "bsg:0x22", "open:/dev/dvfcdrv". A name may be
// qualified by a PCI location ("optrom.write@0000:03:00.0"); the qualified
// entry is asked first, so one adapter of a fleet can be made to fail alone.
//
// Faults queued under one name apply in the order they were added; each
// applies to its next `times` calls (-1: every call until cleared), then the
// next queued fault takes over, and when none is left the call succeeds.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace dvsim {

struct Fault {
    enum class Kind {
        none,         // no fault: do the call
        busy,         // the driver is busy (EBUSY, extended status 2)
        error,        // fail with `err`
        ext_status,   // complete the call but report extended status `status`
        torn_write,   // write only the first `bytes` bytes, then fail with EIO
        corrupt_read, // return data with the byte at `offset` XORed with `mask`
        refuse,       // the driver refuses the command (EPERM, extended status 27)
    };

    Kind kind = Kind::none;
    int err = 0;
    uint32_t status = 0;
    size_t bytes = 0;
    size_t offset = 0;
    uint8_t mask = 0xFF;
    int times = -1;

    explicit operator bool() const { return kind != Kind::none; }

    // `n` calls answer busy, the next one succeeds.
    static Fault busy(int n);
    static Fault error(int err, int times = -1);
    static Fault ext_status(uint32_t status, int times = -1);
    static Fault torn_write(size_t bytes_written, int times = -1);
    static Fault corrupt_read(size_t offset, uint8_t xor_mask = 0xFF, int times = -1);
    static Fault refuse(int times = -1);

    // The errno a call that can only fail through errno reports for this
    // fault: busy gives EBUSY (or `busy_errno`), refuse EPERM, error its
    // own, extended status and torn write EIO; 0 for none and corrupt_read.
    int as_errno(int busy_errno = EBUSY) const;

    // Applies a corrupt_read to `data`, which holds the bytes starting at
    // `data_offset` of what the call returns; other kinds change nothing.
    void corrupt(std::span<uint8_t> data, size_t data_offset = 0) const;
};

class Faults {
public:
    void add(const std::string &call, Fault f);
    // The fault for one call of `call` (Kind::none when nothing is queued);
    // consumes one use of it.
    Fault take(const std::string &call);
    // How often `take` was asked for `call`, with or without a fault.
    unsigned asked(const std::string &call) const;
    void clear();
    void clear(const std::string &call);

    std::mutex &mutex() { return mu_; }

private:
    mutable std::mutex mu_;
    std::map<std::string, std::deque<Fault>> queued_;
    std::map<std::string, unsigned> asked_;
};

} // namespace dvsim
