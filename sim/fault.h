// Fault injection for the simulated driver and adapters.
//
// Every simulated operation that can fail asks the fault table under a call
// name before it does its work, for example "optrom.write", "optrom_ctl:1",
// "nvram.read", "bsg:0x22", "open:/dev/dvfcdrv". A name may be qualified by a
// PCI location ("optrom.write@0000:03:00.0"); the qualified entry is asked
// first, so one adapter of a fleet can be made to fail alone. The names are
// listed once, in kFaultKeys; a fault under any other name is refused.
//
// Faults queued under one name apply in the order they were added; each
// first lets `pass` calls through (so the k-th write can be named), then
// applies to its next `times` calls (-1: every call until cleared), then the
// next queued fault takes over, and when none is left the call succeeds.
//
// Faults::busy_from(k) answers busy to every request under a flash key
// (kFaultKeys entries marked `flash`, whatever the transport) from the k-th
// on. A `kill` fault ends the calling process with SIGKILL before the
// request touches the flash (Sim::fault); it is for a forked child.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/flash.h"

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
        erase_fail,   // a write's first sector is erased and never programmed, then EIO
        corrupt_store, // a write lands with the byte at `offset` XORed with `mask`; success
                       // (`hidden`: the next read of it still answers the bytes asked for)
        kill,         // `signal` (SIGKILL) to the calling process before the request does anything
        hold,         // the call waits until Sim::release_holds (from any process of the Sim), then goes on
    };

    Kind kind = Kind::none;
    int err = 0;
    uint32_t status = 0;
    size_t bytes = 0;
    size_t offset = 0;
    uint8_t mask = 0xFF;
    int times = -1;
    unsigned pass = 0;
    int signal = 9; // kill: the signal sent
    bool hidden = false; // corrupt_store: the read-back right after the write does not show it

    explicit operator bool() const { return kind != Kind::none; }

    // `n` calls answer busy, the next one succeeds.
    static Fault busy(int n);
    static Fault error(int err, int times = -1);
    static Fault ext_status(uint32_t status, int times = -1);
    static Fault torn_write(size_t bytes_written, int times = -1);
    static Fault corrupt_read(size_t offset, uint8_t xor_mask = 0xFF, int times = -1);
    static Fault refuse(int times = -1);
    static Fault erase_fail(int times = -1);
    static Fault corrupt_store(size_t offset, uint8_t xor_mask = 0xFF, int times = -1);
    // A corrupt_store that the next read meeting the write still answers with
    // the bytes asked for, as a part that serves a read-back from its write
    // buffer does; later reads give the stored bytes. Only a caller's own
    // later read of the region finds it.
    static Fault hidden_store(size_t offset, uint8_t xor_mask = 0xFF, int times = -1);
    static Fault kill(int signal = 9);
    // The next `times` calls wait in real time until released: a forked
    // writer kept inside its critical section while another runs.
    static Fault hold(int times = 1);

    // The same fault after `k` calls have passed untouched.
    Fault after(unsigned k) const
    {
        Fault f = *this;
        f.pass = k;
        return f;
    }

    // How the flash part carries out a write under this fault.
    FlashFault on_part() const;

    // The errno a call that can only fail through errno reports for this
    // fault: busy gives EBUSY (or `busy_errno`), refuse EPERM, error its
    // own, extended status, torn write and erase failure EIO; 0 for none,
    // corrupt_read and corrupt_store.
    int as_errno(int busy_errno = EBUSY) const;

    // Applies a corrupt_read to `data`, which holds the bytes starting at
    // `data_offset` of what the call returns; other kinds change nothing.
    void corrupt(std::span<uint8_t> data, size_t data_offset = 0) const;
};

// The keys the simulator asks, each "<name>" or "<name>:<argument>", each
// also as "<key>@<pci>" with a PCI location as the fleet writes it.
struct FaultKey {
    enum class Arg {
        none,
        text, // any text: a path as the caller gave it
        hex,  // "0x" and lower-case hexadecimal without leading zeros
        one,  // one character
        dec,  // a decimal number as std::to_string writes it
        hex_sub, // hex, optionally followed by ":" and a sub-code in bare lower-case hexadecimal
    };
    const char *name;
    Arg arg;
    bool flash = false; // a request to the adapter's flash, NVRAM, VPD or its activation
};

inline constexpr FaultKey kFaultKeys[] = {
    // The seam (sim/sim.h).
    {"open", FaultKey::Arg::text},
    {"mknod", FaultKey::Arg::text},
    {"uname", FaultKey::Arg::none},
    // Thread starts (error: the start fails with that error number).
    {"thread_create", FaultKey::Arg::none},
    // Plain files written through the seam: writes and syncs by the file's
    // folder, renames by the new name.
    {"write", FaultKey::Arg::text},
    {"fsync", FaultKey::Arg::text},
    {"rename", FaultKey::Arg::text},
    // The host-file lock, by the folder locked (an error such as
    // EWOULDBLOCK: the lock is held elsewhere).
    {"flock", FaultKey::Arg::text},
    // The driver's stateful attributes (sim/attrs.h).
    {"nvram.read", FaultKey::Arg::none, true},
    {"nvram.write", FaultKey::Arg::none, true},
    {"vpd.read", FaultKey::Arg::none, true},
    {"vpd.write", FaultKey::Arg::none, true},
    {"beacon.read", FaultKey::Arg::none},
    {"beacon.write", FaultKey::Arg::none},
    {"reset.write", FaultKey::Arg::none, true},
    {"reset_statistics.write", FaultKey::Arg::none},
    // The firmware dump model (sim/devattrs.h).
    {"fw_dump.read", FaultKey::Arg::none},
    {"fw_dump.write", FaultKey::Arg::none},
    {"optrom_ctl", FaultKey::Arg::one, true},
    {"optrom.read", FaultKey::Arg::none, true},
    {"optrom.write", FaultKey::Arg::none, true},
    // The same, asked after the above for the flash region (decimal code)
    // that the span covers exactly.
    {"optrom.region_read", FaultKey::Arg::dec, true},
    {"optrom.region_write", FaultKey::Arg::dec, true},
    // One activation or reset code, whatever the transport carries it
    // ("reset:0x2025c"); asked beside "reset.write".
    {"reset", FaultKey::Arg::hex, true},
    // The flash-update session's capability get and set, whatever the
    // transport (sim/sim_ioctl.h, sim/sim_bsg.h).
    {"flash_caps.get", FaultKey::Arg::none, true},
    {"flash_caps.set", FaultKey::Arg::none, true},
    // The bsg vendor commands, by command code (sim/sim_bsg.h).
    {"bsg", FaultKey::Arg::hex},
    // The ioctl driver, by command number and sub-code (sim/sim_ioctl.h).
    {"ioctl", FaultKey::Arg::hex_sub},
    // SCSI commands on a LUN's sg node, by operation code (sim/sim_scsi.h).
    {"sg", FaultKey::Arg::hex},
    // The netlink protocols: vendor commands by number, socket steps by
    // protocol (sim/sim_netlink.h).
    {"nl", FaultKey::Arg::dec},
    {"nl.socket", FaultKey::Arg::dec},
    {"nl.bind", FaultKey::Arg::dec},
    {"nl.setsockopt", FaultKey::Arg::dec},
};

// The key of one activation or reset code, "reset:0x2025c".
std::string reset_key(uint32_t code);

// True when `key` is one of kFaultKeys, with its argument and an optional
// PCI qualifier well formed.
bool fault_key_known(const std::string &key);
// True when `key` (without a qualifier) names a flash request.
bool fault_key_flash(const std::string &key);

class Faults {
public:
    // Throws std::invalid_argument for a key not in kFaultKeys: a misspelt
    // key would leave the test running without its fault.
    void add(const std::string &call, Fault f);
    // The fault for one call of `call` (Kind::none when nothing is queued);
    // consumes one use of it.
    Fault take(const std::string &call);
    // The fault for one request under `call` from the function `pci` (may be
    // empty): busy_from first, then "call@pci", then "call".
    Fault take_request(const std::string &call, const std::string &pci);
    // Busy on every flash request from the k-th (counted from 0 over all
    // flash keys since this call) on, until clear().
    void busy_from(unsigned k);
    // Flash requests asked since the start or the last busy_from.
    unsigned flash_requests() const;
    // The keys of those requests, in the order asked: busy_from(k) starts
    // at the k-th of them.
    std::vector<std::string> flash_trace() const;
    // How often `take` was asked for `call`, with or without a fault.
    unsigned asked(const std::string &call) const;
    // Every key asked, with its count.
    std::map<std::string, unsigned> asked_all() const;
    // Starts the counts of asked() and flash_requests() again from 0.
    void reset_counts();
    // The faults added and not used up: "<key>" for each with uses left, or
    // (every-call faults) never asked. Tests expect it empty at their end.
    std::vector<std::string> unused() const;
    void clear();
    void clear(const std::string &call);

    // Its lock, for the simulator to register with the fork lock set (this
    // file is built into the vendor modules too, which lack that set).
    std::mutex &mutex() { return mu_; }

private:
    mutable std::mutex mu_;
    struct Queued {
        Fault fault;
        bool taken = false;
    };
    std::map<std::string, std::deque<Queued>> queued_;
    std::map<std::string, unsigned> asked_;
    unsigned flash_requests_ = 0;
    std::vector<std::string> flash_trace_;
    long busy_from_ = -1;
};

} // namespace dvsim
