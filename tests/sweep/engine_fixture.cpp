/*
 * Starts the simulator, its ioctl driver and bsg vendor backends, and then the core and adapter
 * database over a fleet. The backends are installed before CoreInitialize so the core finds them,
 * and the destructor tears down in reverse order. Scenarios list every real flash region of a
 * function's adapter, with roles taken from the oracle, and a hook that empties the backends'
 * request logs. The free helpers build test boards, compute the offsets of layout-table stamps,
 * and capture a job's console output into an Outcome.
 */
#include "engine_fixture.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "common/core/core_device.h"
#include "common/core/core_runtime.h"
#include "common/src/image/ilt.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/output.h"

namespace sweep {

EngineFleet::EngineFleet(dvsim::Fleet fleet)
{
    // Scans every adapter's transport so that only the backends the fleet actually uses get
    // installed.
    bool ioctl = false, bsg = false;
    for (const dvsim::Adapter &a : fleet.adapters) {
        ioctl = ioctl || a.transport == dvsim::Transport::ioctl_new || a.transport == dvsim::Transport::ioctl_old;
        bsg = bsg || dvsim::has_bsg(a);
    }
    sim_ = std::make_unique<dvsim::Sim>(std::move(fleet));
    if (ioctl) {
        drv_ = dvsim::install_ioctl_driver(*sim_);
        for (const dvsim::Host &h : sim_->hosts()) {
            dvsim::Transport t = sim_->fleet().adapters[h.adapter].transport;
            // Only physical hosts on an ioctl transport get the running attributes.
            if (h.physical && (t == dvsim::Transport::ioctl_new || t == dvsim::Transport::ioctl_old))
                drv_->port(h.number).capabilities = kEngineRunningAttributes;
        }
    }
    if (bsg) {
        bsg_ = dvsim::install_bsg_vendor(*sim_);
        bsg_->set_caps(kEngineRunningAttributes, 0);
    }
    if (CoreInitialize() != 0)
        throw std::runtime_error("the core did not start");
    // Turns target discovery off before the database is built. The destructor sets it back to 1.
    CoreSetTargestLUNDiscoveryOption(0);
    if (CoreInitializeDevices() != 0) {
        // A throwing constructor runs no destructor, so the core is shut down here before the
        // throw.
        CoreUninitialize();
        throw std::runtime_error("the adapter database did not start");
    }
}

EngineFleet::~EngineFleet()
{
    // Shuts down the core while the backends still exist, then releases the backends and finally
    // the simulator.
    CoreUninitialize();
    CoreSetTargestLUNDiscoveryOption(1);
    bsg_.reset();
    drv_.reset();
    sim_.reset();
}

SDMDevice *EngineFleet::device(const std::string &pci) const
{
    // The first function whose PCI text matches decides the result. An unknown PCI and a port
    // missing from the database throw different messages.
    for (const dvsim::Adapter &a : sim_->fleet().adapters)
        for (const dvsim::Function &f : a.functions)
            if (f.pci.text() == pci) {
                if (SDMDevice *d = FindSDMAPIAdapterByWWPN(f.wwpn.data()))
                    return d;
                throw std::runtime_error("the adapter database has no port " + pci);
            }
    throw std::runtime_error("the fleet has no function " + pci);
}

std::string EngineFleet::region_name(uint32_t code)
{
    char b[16];
    // Lower-case hex with no padding, so 0xDF gives "0xdf". Sixteen bytes hold any uint32_t.
    std::snprintf(b, sizeof b, "0x%x", code);
    return b;
}

Scenario EngineFleet::scenario(const std::string &name, const std::string &pci, const std::vector<uint32_t> &written,
                               const std::vector<RegionRole> &roles) const
{
    Scenario sc;
    sc.name = name;
    sc.pci = pci;
    for (const dvsim::FlashRegion &r : sim_->flash(pci).regions()) {
        // Skips empty regions and the whole-flash region.
        if (r.size == 0 || r.code == dvsim::kRegionWhole)
            continue;
        Region reg{region_name(r.code), r.start, r.size};
        // A later matching role overrides an earlier one. Codes that are not named keep the plain
        // role and set 0.
        for (const RegionRole &rr : roles)
            if (rr.code == r.code) {
                reg.role = rr.role;
                reg.set = rr.set;
            }
        sc.regions.push_back(reg);
    }
    for (uint32_t code : written)
        sc.written.push_back(region_name(code));
    // Captures copies of the shared pointers, which keep both backends alive for as long as the
    // scenario.
    sc.forget = [drv = drv_, bsg = bsg_] {
        if (drv)
            drv->clear_requests();
        if (bsg)
            bsg->clear_requests();
    };
    return sc;
}

void drop_port_lists()
{
    // Frees the engine's chain and clears its head before removing the adapter and device lists.
    CloneFreeZELKDeviceList(g_ZELKDeviceList);
    g_ZELKDeviceList = nullptr;
    RemoveAllAdaptersFromAdapterList();
    RemoveAllDevicesFromMyDeviceList();
}

dvsim::Adapter engine_board(const std::string &prefix, const std::string &pci, int host, uint16_t device,
                            std::vector<dvsim::FlashRegion> regions)
{
    dvsim::Adapter a;
    a.serial_num = prefix + std::to_string(host);
    a.transport = dvsim::Transport::ioctl_new;
    a.device_id = device;
    a.flash.size = 0x400000;
    a.flash.sector_size = 0x10000;
    a.flash.regions = std::move(regions);
    dvsim::Function f;
    f.pci = dvsim::PciLocation::parse(pci);
    f.host = host;
    char end[4];
    // Formats the low byte of the host as two hex digits. Host 3 gives the WWPN
    // 21:00:00:0e:1e:00:00:03.
    std::snprintf(end, sizeof end, "%02x", host & 0xFF);
    f.wwnn = dvsim::parse_wwn(std::string("20:00:00:0e:1e:00:00:") + end);
    f.wwpn = dvsim::parse_wwn(std::string("21:00:00:0e:1e:00:00:") + end);
    a.functions = {f};
    return a;
}

std::vector<std::pair<uint32_t, uint32_t>> table_stamps(const std::vector<uint32_t> &tables,
                                                        const std::vector<uint8_t> &image)
{
    std::vector<std::pair<uint32_t, uint32_t>> s;
    const auto ts = ILT_Region_GetTimeStampEntry(image);
    for (const uint32_t at : tables) {
        // Each table copy adds its 2-byte checksum, plus its time-stamp entry when the image has
        // one.
        s.push_back({at + static_cast<uint32_t>(offsetof(ILT_Header_t, tableChecksum)), 2});
        if (ts)
            s.push_back({at + static_cast<uint32_t>(ts.offset()), static_cast<uint32_t>(sizeof(ILT_Timestamp_t))});
    }
    // Sorts by offset. For tables at 0x1000 and 0, the pairs of table 0 come first.
    std::sort(s.begin(), s.end());
    return s;
}

Outcome console_outcome(const std::function<int32_t()> &job, const std::function<bool(int32_t)> &ok)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    FILE *prev = g_fp;
    const int32_t prev_debug = g_CoreEnableDebugMessage;
    g_fp = mem;
    g_CoreEnableDebugMessage = 0;
    int32_t rc = job();
    // Restores the stream and the debug flag before the output is read.
    g_fp = prev;
    g_CoreEnableDebugMessage = prev_debug;
    // The status is kept bit for bit as a uint32_t, so -1 reads 0xFFFFFFFF.
    Outcome o{ok(rc), static_cast<uint32_t>(rc)};
    if (mem) {
        // Closing the stream flushes it, which makes buf and len final before they are copied.
        std::fclose(mem);
        o.console.assign(buf ? buf : "", len);
    }
    std::free(buf);
    return o;
}

Outcome claimed(Outcome o)
{
    // Finds the last non-empty line, skipping trailing newlines. "x\n...in VPD.\n\n" yields the
    // VPD line, so success is cleared.
    const size_t end = o.console.find_last_not_of('\n');
    const size_t from = end == std::string::npos ? 0 : o.console.rfind('\n', end);
    const std::string last = end == std::string::npos ? "" : o.console.substr(from == std::string::npos ? 0 : from + 1);
    o.success = o.success && last.find("with errors in version updates in VPD.") == std::string::npos;
    return o;
}

} // namespace sweep
