/*
 * Builds Fault values through named constructors, maps them to errnos and flash-part faults, and
 * validates fault keys against kFaultKeys. Faults keeps one queue per key under a single mutex.
 * add validates and appends. take counts the ask and consumes the front fault, honouring its pass
 * and times counters. take_request puts a global busy-from threshold for flash keys, and a
 * PCI-qualified lookup, in front of take. The ask counts and flash trace live beside the queues,
 * so tests can inspect what was asked whether or not a fault fired.
 */
#include "sim/fault.h"

#include <cstdio>
#include <stdexcept>

#include "sdmapi/dv_ext_status.h"
#include "sim/fleet.h"

namespace dvsim {

Fault Fault::busy(int n)
{
    Fault f;
    f.kind = Kind::busy;
    f.err = EBUSY;
    // err is EBUSY, but as_errno reports the caller's busy_errno for this kind.
    f.status = DV_EXT_BUSY;
    f.times = n;
    return f;
}

Fault Fault::error(int err, int times)
{
    Fault f;
    f.kind = Kind::error;
    f.err = err;
    f.status = DV_EXT_FAILED;
    f.times = times;
    return f;
}

// err stays 0, so as_errno gives EIO for this kind.
Fault Fault::ext_status(uint32_t status, int times)
{
    Fault f;
    f.kind = Kind::ext_status;
    f.status = status;
    f.times = times;
    return f;
}

Fault Fault::torn_write(size_t bytes_written, int times)
{
    Fault f;
    f.kind = Kind::torn_write;
    f.err = EIO;
    f.status = DV_EXT_FAILED;
    f.bytes = bytes_written;
    f.times = times;
    return f;
}

Fault Fault::corrupt_read(size_t offset, uint8_t xor_mask, int times)
{
    Fault f;
    f.kind = Kind::corrupt_read;
    f.offset = offset;
    f.mask = xor_mask;
    f.times = times;
    return f;
}

Fault Fault::hold(int times)
{
    Fault f;
    f.kind = Kind::hold;
    f.times = times;
    return f;
}

Fault Fault::refuse(int times)
{
    Fault f;
    f.kind = Kind::refuse;
    f.err = EPERM;
    f.status = DV_EXT_REFUSED;
    f.times = times;
    return f;
}

Fault Fault::erase_fail(int times)
{
    Fault f;
    f.kind = Kind::erase_fail;
    f.err = EIO;
    f.status = DV_EXT_FAILED;
    f.times = times;
    return f;
}

Fault Fault::corrupt_store(size_t offset, uint8_t xor_mask, int times)
{
    Fault f;
    f.kind = Kind::corrupt_store;
    f.offset = offset;
    f.mask = xor_mask;
    f.times = times;
    return f;
}

// Differs from corrupt_store only in hidden, which FlashModel::program turns into a veil over the
// next read.
Fault Fault::hidden_store(size_t offset, uint8_t xor_mask, int times)
{
    Fault f = corrupt_store(offset, xor_mask, times);
    f.hidden = true;
    return f;
}

Fault Fault::kill(int signal)
{
    Fault f;
    f.kind = Kind::kill;
    f.signal = signal;
    // Its times of 1 means it fires once.
    f.times = 1;
    return f;
}

FlashFault Fault::on_part() const
{
    switch (kind) {
    case Kind::torn_write: return {FlashFault::Kind::torn, bytes};
    case Kind::erase_fail: return {FlashFault::Kind::erase};
    case Kind::corrupt_store: return {FlashFault::Kind::corrupt, offset, mask, hidden};
    // Other kinds give a value-initialized FlashFault, so the part writes normally.
    default: return {};
    }
}

int Fault::as_errno(int busy_errno) const
{
    switch (kind) {
    case Kind::none:
    case Kind::kill:
    case Kind::hold:
    case Kind::corrupt_store:
    // These kinds let the call proceed, so there is no errno to report.
    case Kind::corrupt_read: return 0;
    case Kind::busy: return busy_errno;
    case Kind::error:
    // A zero err falls back to EPERM: Fault::error(0) reports EPERM.
    case Kind::refuse: return err ? err : EPERM;
    case Kind::ext_status:
    case Kind::erase_fail:
    case Kind::torn_write: return EIO;
    }
    return 0;
}

void Fault::corrupt(std::span<uint8_t> data, size_t data_offset) const
{
    // offset counts from the start of the call's output, and data starts at data_offset. With
    // offset 100 and data_offset 96 over 8 bytes, data[4] is flipped. With data_offset 104,
    // nothing is flipped.
    if (kind != Kind::corrupt_read || offset < data_offset)
        return;
    size_t at = offset - data_offset;
    if (at < data.size())
        data[at] ^= mask;
}

namespace {

bool argument_fits(FaultKey::Arg arg, const std::string &a)
{
    switch (arg) {
    // A key that takes no argument rejects any argument text.
    case FaultKey::Arg::none: return false;
    case FaultKey::Arg::text: return !a.empty();
    case FaultKey::Arg::one: return a.size() == 1;
    case FaultKey::Arg::hex:
        // As "%x" prints it, so that the key asked and the key added agree.
        if (a.size() < 3 || a.compare(0, 2, "0x") != 0 || (a[2] == '0' && a.size() > 3))
            return false;
        // "0x22" fits. "0x022", "0x2A" and "0x" do not.
        return a.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
    case FaultKey::Arg::dec:
        return !a.empty() && a.find_first_not_of("0123456789") == std::string::npos && (a[0] != '0' || a.size() == 1);
    case FaultKey::Arg::hex_sub: {
        auto colon = a.find(':');
        // With no colon, this is plain hex. Otherwise the sub-code is bare hex without "0x" and
        // without a leading zero: "0x22:1f" fits.
        if (colon == std::string::npos)
            return argument_fits(FaultKey::Arg::hex, a);
        std::string sub = a.substr(colon + 1);
        return argument_fits(FaultKey::Arg::hex, a.substr(0, colon)) && !sub.empty() &&
               (sub[0] != '0' || sub.size() == 1) && sub.find_first_not_of("0123456789abcdef") == std::string::npos;
    }
    }
    return false;
}

bool pci_fits(const std::string &pci)
{
    try {
        // Only the canonical spelling round-trips, so "0000:3:00.0" is not taken as a qualifier. A
        // parse that throws also means no.
        return PciLocation::parse(pci).text() == pci;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

bool fault_key_known(const std::string &key)
{
    std::string call = key;
    // A path argument may hold '@'; the qualifier is the last one, if it
    // names a PCI location.
    auto at = key.rfind('@');
    // Only a trailing part that is a valid PCI location is stripped, so "open:/tmp/a@b" keeps "@b"
    // as part of its path. The qualifier must be stripped before the colon search because PCI
    // locations contain colons.
    if (at != std::string::npos && pci_fits(key.substr(at + 1)))
        call = key.substr(0, at);
    // The name ends at the first colon, so a path argument may contain further colons.
    auto colon = call.find(':');
    std::string name = call.substr(0, colon);
    for (const auto &k : kFaultKeys) {
        if (name != k.name)
            continue;
        if (colon == std::string::npos)
            return k.arg == FaultKey::Arg::none;
        return argument_fits(k.arg, call.substr(colon + 1));
    }
    return false;
}

std::string reset_key(uint32_t code)
{
    char b[16];
    // Same format as argument_fits expects for hex: 0x2025c gives "reset:0x2025c", 0 gives
    // "reset:0x0".
    std::snprintf(b, sizeof b, "0x%x", code);
    return std::string("reset:") + b;
}

bool fault_key_flash(const std::string &key)
{
    // The name is cut only at the first colon, so a qualified key with no argument would not
    // match. take_request passes the unqualified key.
    std::string name = key.substr(0, key.find(':'));
    for (const auto &k : kFaultKeys)
        if (name == k.name)
            return k.flash;
    return false;
}

void Faults::add(const std::string &call, Fault f)
{
    if (!fault_key_known(call))
        throw std::invalid_argument("dvsim: no simulated call asks the fault key \"" + call +
                                    "\" (see kFaultKeys in sim/fault.h)");
    // The key is validated even for a no-op fault. A none fault or one with zero uses is then
    // dropped without queueing.
    if (f.kind == Fault::Kind::none || f.times == 0)
        return;
    std::lock_guard lk(mu_);
    queued_[call].push_back({f});
}

Fault Faults::take(const std::string &call)
{
    std::lock_guard lk(mu_);
    // Counted before the lookup, so asked() includes calls that found nothing queued.
    ++asked_[call];
    auto it = queued_.find(call);
    if (it == queued_.end())
        return {};
    auto &q = it->second;
    // Marked taken even while passing through, so unused() does not list a pass-only fault as
    // never asked.
    q.front().taken = true;
    if (q.front().fault.pass > 0) {
        --q.front().fault.pass;
        return {};
    }
    Fault f = q.front().fault;
    // times of -1 never reaches zero, so an every-call fault stays at the front until cleared.
    // Fault::busy(2).after(1) gives none, busy, busy, then none.
    if (q.front().fault.times > 0 && --q.front().fault.times == 0)
        q.pop_front();
    // The empty deque is erased so a later take finds no entry, instead of calling front() on an
    // empty queue.
    if (q.empty())
        queued_.erase(it);
    return f;
}

Fault Faults::take_request(const std::string &call, const std::string &pci)
{
    if (fault_key_flash(call)) {
        std::lock_guard lk(mu_);
        // Every flash request is numbered from 0, whether or not it ends busy. With busy_from(2),
        // requests 0 and 1 reach the queues and every later one is busy.
        unsigned n = flash_requests_++;
        flash_trace_.push_back(call);
        if (busy_from_ >= 0 && n >= static_cast<unsigned long>(busy_from_)) {
            ++asked_[call];
            // The threshold answers before the queues, so queued faults are not consumed while it
            // holds.
            return Fault::busy(1);
        }
    }
    // The qualified key is asked first. When it yields nothing, the plain key is asked too, so
    // both ask counts rise.
    if (!pci.empty())
        if (Fault f = take(call + "@" + pci))
            return f;
    return take(call);
}

std::map<std::string, unsigned> Faults::asked_all() const
{
    std::lock_guard lk(mu_);
    return asked_;
}

void Faults::reset_counts()
{
    std::lock_guard lk(mu_);
    // Queued faults and the busy_from threshold survive a count reset.
    asked_.clear();
    flash_requests_ = 0;
    flash_trace_.clear();
}

void Faults::busy_from(unsigned k)
{
    std::lock_guard lk(mu_);
    busy_from_ = k;
    // The count restarts, so k counts from this call.
    flash_requests_ = 0;
    flash_trace_.clear();
}

unsigned Faults::flash_requests() const
{
    std::lock_guard lk(mu_);
    return flash_requests_;
}

std::vector<std::string> Faults::flash_trace() const
{
    std::lock_guard lk(mu_);
    return flash_trace_;
}

std::vector<std::string> Faults::unused() const
{
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto &[call, q] : queued_)
        for (const auto &e : q)
            if (e.fault.times > 0 || !e.taken)
                out.push_back(call);
    return out;
}

unsigned Faults::asked(const std::string &call) const
{
    std::lock_guard lk(mu_);
    auto it = asked_.find(call);
    return it == asked_.end() ? 0 : it->second;
}

void Faults::clear()
{
    std::lock_guard lk(mu_);
    queued_.clear();
    // Ends busy_from as well, but keeps the ask counts.
    busy_from_ = -1;
}

void Faults::clear(const std::string &call)
{
    std::lock_guard lk(mu_);
    // Exact key only: a PCI-qualified entry under the same call stays queued.
    queued_.erase(call);
}

} // namespace dvsim
