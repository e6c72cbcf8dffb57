/*
 * Serves the flash, NVRAM, VPD and activation commands of the ioctl face, and the flash read and
 * write vendor commands of the bsg face, from the simulated part and byte attributes of the host's
 * PCI address. Each flash command first asks the call-wide fault for its operation; only when that
 * is empty does it ask the fault for the exact region the span covers, so a test can fail a single
 * region. Faults that stop a call become an extended status or an errno, while the others are
 * passed to the part through on_part() or corrupt the data read back. The handlers capture a raw
 * Sim pointer, so the Sim must outlive the drivers they are installed on.
 */
#include "sim/sim_flash_cmds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <stdexcept>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sim/attrs.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"

namespace dvsim {

namespace {

// Reset codes in subcode order: activation subcode 1 picks the first entry, 5 the last.
constexpr uint32_t kActivationCodes[] = {0x2025C, 0x2025D, 0x2025E, 0x20261, 0x20262};

FlashModel *flash_of(Sim &sim, const std::string &pci)
{
    // An empty address, or one that makes sim.flash throw, gives null, which callers report as a
    // failure.
    try {
        return pci.empty() ? nullptr : &sim.flash(pci);
    } catch (const std::exception &) {
        return nullptr;
    }
}

// The span a command addresses: raw at the offset, or a region of the table.
bool span_of(const FlashModel &fl, uint16_t subcode, uint32_t offset, uint32_t &start, uint32_t &size)
{
    // A raw span keeps size as passed. For a region, a size of 0 or one larger than the region
    // becomes the region size, e.g. 0 on a 0x10000-byte region gives 0x10000; a region of size 0
    // counts as absent.
    if (subcode == kRegionRaw) {
        start = offset;
        return true;
    }
    FlashRegion r = fl.region(subcode);
    if (r.size == 0)
        return false;
    start = r.start;
    if (size == 0 || size > r.size)
        size = r.size;
    return true;
}

// An ioctl answer for a fault that stops the call; nullopt lets the call go on.
std::optional<IoctlAnswer> ioctl_fault(const Fault &f)
{
    std::optional<IoctlAnswer> a;
    // busy, refuse and ext_status stop the call with an extended status, and error with its errno;
    // every other kind lets the call go on.
    switch (f.kind) {
    case Fault::Kind::busy: a.emplace().status = DV_EXT_BUSY; break;
    case Fault::Kind::ext_status: a.emplace().status = f.status; break;
    case Fault::Kind::error: a.emplace().error = f.err; break;
    case Fault::Kind::refuse: a.emplace().status = DV_EXT_REFUSED; break;
    default: break;
    }
    return a;
}

IoctlAnswer failed(uint32_t status = DV_EXT_FAILED)
{
    IoctlAnswer a;
    a.status = status;
    return a;
}

// The fault asked for the flash region a span covers exactly, once the
// call-wide one left the call alone.
Fault region_fault(Sim &sim, const char *op, const FlashModel &fl, uint32_t start, size_t size, const std::string &pci)
{
    // The key ends with the decimal region code that region_code_for gives the span.
    return sim.fault(std::string("optrom.region_") + op + ":" +
                         std::to_string(fl.region_code_for(start, static_cast<uint32_t>(size))),
                     pci);
}

IoctlAnswer read_cmd(Sim &sim, const IoctlRequest &r)
{
    FlashModel *fl = flash_of(sim, r.pci);
    if (!fl)
        return failed();
    Fault f = sim.fault("optrom.read", r.pci);
    if (auto a = ioctl_fault(f))
        return *a;
    uint32_t start = 0, size = r.response_len;
    if (!span_of(*fl, r.subcode, r.offset, start, size))
        return failed(DV_EXT_INVALID_PARAMETER);
    // A region read into a shorter buffer fails with the region size in response_len, so the
    // caller can retry with that length; this is checked before any region fault.
    if (r.subcode != kRegionRaw && fl->region(r.subcode).size > r.response_len) {
        IoctlAnswer a = failed(DV_EXT_BUFFER_TOO_SMALL);
        a.response_len = fl->region(r.subcode).size;
        return a;
    }
    if (!f) {
        f = region_fault(sim, "read", *fl, start, size, r.pci);
        if (auto a = ioctl_fault(f))
            return *a;
    }
    // The 64-bit sum keeps start + size from wrapping past the part's size.
    if (uint64_t(start) + size > fl->size())
        return failed(DV_EXT_INVALID_PARAMETER);
    fl->log_read(start, size);
    // Straight from the part into the caller's buffer.
    IoctlAnswer a;
    // The copy happens only when the ioctl face calls response_into, so the part must still exist
    // then; a corrupt_read fault is applied to the copied bytes.
    a.response_into = [fl, start, size, f](std::span<uint8_t> out) {
        out = out.first(std::min<size_t>(out.size(), size));
        // The caller's pages are brought in before the part copies into
        // them: the model's processor time counts the part's work alone.
        for (size_t at = 0; at < out.size(); at += 4096)
            out[at] = 0;
        fl->read_for_caller(start, out);
        f.corrupt(out);
    };
    a.response_len = size;
    return a;
}

IoctlAnswer write_cmd(Sim &sim, const IoctlRequest &r)
{
    FlashModel *fl = flash_of(sim, r.pci);
    if (!fl)
        return failed();
    Fault f = sim.fault("optrom.write", r.pci);
    if (auto a = ioctl_fault(f))
        return *a;
    uint32_t start = 0, size = static_cast<uint32_t>(r.request.size());
    // A region write may not be longer than the region, and may not be empty, because span_of
    // changes size in both cases and the length check then fails.
    if (!span_of(*fl, r.subcode, r.offset, start, size) || size != r.request.size())
        return failed(DV_EXT_INVALID_PARAMETER);
    uint32_t region = fl->region_code_for(start, size);
    if (!f) {
        f = region_fault(sim, "write", *fl, start, size, r.pci);
        if (auto a = ioctl_fault(f))
            return *a;
    }
    // The fault's effect on the part goes to program; a program failure is reported as an invalid
    // parameter.
    if (!fl->program(start, r.request, region, f.on_part(), "optrom.write", r.pci))
        return failed(DV_EXT_INVALID_PARAMETER);
    // A remaining fault that maps to an errno still fails the call after programming has run.
    if (f.as_errno())
        return failed();
    return {};
}

IoctlAnswer layout_cmd(Sim &sim, const IoctlRequest &r)
{
    FlashModel *fl = flash_of(sim, r.pci);
    if (!fl)
        return failed();
    INT_OPT_ROM_LAYOUT lay{};
    lay.Size = fl->size();
    uint32_t n = 0;
    for (const FlashRegion &reg : fl->regions()) {
        // Regions are copied in table order, stopping at one of size 0 or at DV_LAYOUT_MAX_REGIONS
        // - 1 entries, so the last slot is never filled.
        if (n + 1 >= DV_LAYOUT_MAX_REGIONS || reg.size == 0)
            break;
        // The end is inclusive, e.g. start 0x1000 with size 0x100 ends at 0x10FF.
        lay.Region[n++] = {reg.code, reg.size, reg.start, reg.start + reg.size - 1};
    }
    lay.NoOfRegions = n;
    std::vector<uint8_t> bytes(sizeof lay);
    std::memcpy(bytes.data(), &lay, sizeof lay);
    IoctlAnswer a;
    a.response = std::move(bytes);
    return a;
}

BytesAttr *bytes_attr(Sim &sim, const std::string &pci, bool vpd)
{
    try {
        return pci.empty() ? nullptr : vpd ? &sim.vpd(pci) : &sim.nvram(pci);
    } catch (const std::exception &) {
        return nullptr;
    }
}

IoctlAnswer get_bytes(Sim &sim, const IoctlRequest &r, bool vpd)
{
    BytesAttr *b = bytes_attr(sim, r.pci, vpd);
    if (!b)
        return failed();
    Fault f = sim.fault(vpd ? "vpd.read" : "nvram.read", r.pci);
    if (auto a = ioctl_fault(f))
        return *a;
    std::vector<uint8_t> data = b->contents();
    IoctlAnswer a;
    a.response_len = static_cast<uint32_t>(data.size());
    // A buffer that is too small still gets the full length in response_len but no data;
    // corruption is applied only to data that are sent back.
    if (data.size() > r.response_len)
        a.status = DV_EXT_BUFFER_TOO_SMALL;
    else {
        f.corrupt(data);
        a.response = std::move(data);
    }
    return a;
}

IoctlAnswer set_bytes(Sim &sim, const IoctlRequest &r, bool vpd)
{
    BytesAttr *b = bytes_attr(sim, r.pci, vpd);
    if (!b)
        return failed();
    if (auto a = ioctl_fault(sim.fault(vpd ? "vpd.write" : "nvram.write", r.pci)))
        return *a;
    std::vector<uint8_t> now = b->contents();
    // A write overlays the start of the current contents and cannot grow them; bytes past a
    // shorter write are kept.
    if (r.request.size() > now.size())
        return failed(DV_EXT_INVALID_PARAMETER);
    std::copy(r.request.begin(), r.request.end(), now.begin());
    b->set_contents(now);
    return {};
}

IoctlAnswer activate_cmd(Sim &sim, const IoctlRequest &r)
{
    FlashModel *fl = flash_of(sim, r.pci);
    // The subcode is checked before it indexes kActivationCodes; a missing part also gives
    // INVALID_SUBCODE.
    if (!fl || r.subcode < 1 || r.subcode > 5)
        return failed(DV_EXT_INVALID_SUBCODE);
    // The fault for the specific reset code is asked before the generic reset.write fault.
    if (auto a = ioctl_fault(sim.fault(reset_key(kActivationCodes[r.subcode - 1]), r.pci)))
        return *a;
    if (auto a = ioctl_fault(sim.fault("reset.write", r.pci)))
        return *a;
    uint32_t code = kActivationCodes[r.subcode - 1];
    fl->log_activation({code, 0, 0, false, false, r.pci});
    // One per-port log of reset codes whatever the transport.
    sim.reset(r.pci).record(static_cast<int32_t>(code));
    return {};
}

// A bsg answer for a fault that stops the call (the SG_IO call fails).
bool bsg_fault(const Fault &f, BsgAnswer &a)
{
    // ext_status completes the call and only sets the vendor reply word.
    if (f.kind == Fault::Kind::ext_status) {
        a.vendor_status = f.status;
        return true;
    }
    // No fault, and the kinds that act on the data or the part, return false so the handler goes
    // on and applies them.
    if (!f || f.kind == Fault::Kind::corrupt_read || f.kind == Fault::Kind::torn_write ||
        f.kind == Fault::Kind::erase_fail || f.kind == Fault::Kind::corrupt_store)
        return false;
    a.error = f.as_errno();
    return true;
}

} // namespace

void install_ioctl_flash(Sim &sim, IoctlDriver &driver)
{
    Sim *s = &sim;
    driver.on(0x0F, [s](const IoctlRequest &r) { return read_cmd(*s, r); });
    driver.on(0x0A, [s](const IoctlRequest &r) { return write_cmd(*s, r); });
    driver.on(0x10, [s](const IoctlRequest &r) { return layout_cmd(*s, r); });
    driver.on(0x0C, [s](const IoctlRequest &r) { return get_bytes(*s, r, false); });
    driver.on(0x0D, [s](const IoctlRequest &r) { return set_bytes(*s, r, false); });
    driver.on(0x11, [s](const IoctlRequest &r) { return get_bytes(*s, r, true); });
    driver.on(0x12, [s](const IoctlRequest &r) { return set_bytes(*s, r, true); });
    driver.on(0x18, [s](const IoctlRequest &r) { return activate_cmd(*s, r); });
}

// These scripts for codes 7 and 8 replace any built-in answer of those codes; the PCI address
// comes from the request's host.
void install_bsg_flash(Sim &sim, BsgVendor &bsg)
{
    Sim *s = &sim;
    auto pci_of = [s](const BsgRequest &r) {
        const Host *h = s->host(r.host);
        return h ? h->pci : std::string();
    };
    bsg.on(7, [s, pci_of](const BsgRequest &r) {
        BsgAnswer a;
        std::string pci = pci_of(r);
        FlashModel *fl = flash_of(*s, pci);
        // vendor_cmd[1] is the flash offset; without it, or without a part, the call fails with
        // EINVAL.
        if (!fl || r.words.empty()) {
            a.error = EINVAL;
            return a;
        }
        Fault f = s->fault("optrom.read", pci);
        if (!f)
            f = region_fault(*s, "read", *fl, r.words[0], r.din_len, pci);
        if (bsg_fault(f, a))
            return a;
        std::vector<uint8_t> data(r.din_len);
        // Exactly din_len bytes are read; a read the part refuses fails with EINVAL and is not
        // logged.
        if (!fl->read_for_caller(r.words[0], data)) {
            a.error = EINVAL;
            return a;
        }
        fl->log_read(r.words[0], r.din_len);
        f.corrupt(data);
        a.din = std::move(data);
        return a;
    });
    bsg.on(8, [s, pci_of](const BsgRequest &r) {
        BsgAnswer a;
        std::string pci = pci_of(r);
        FlashModel *fl = flash_of(*s, pci);
        if (!fl || r.words.empty()) {
            a.error = EINVAL;
            return a;
        }
        Fault f = s->fault("optrom.write", pci);
        if (!f)
            f = region_fault(*s, "write", *fl, r.words[0], r.dout.size(), pci);
        if (bsg_fault(f, a))
            return a;
        uint32_t start = r.words[0];
        uint32_t region = fl->region_code_for(start, static_cast<uint32_t>(r.dout.size()));
        // A program failure gives EINVAL, and a remaining errno fault after programming gives EIO,
        // whatever that fault's own errno is.
        if (!fl->program(start, r.dout, region, f.on_part(), "optrom.write", pci))
            a.error = EINVAL;
        else if (f.as_errno())
            a.error = EIO;
        return a;
    });
}

} // namespace dvsim
