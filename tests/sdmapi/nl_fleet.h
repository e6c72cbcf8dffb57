// A fleet for the netlink and event tests: host 5 on a "netlink" adapter, host
// 7 on a bsg adapter (not a netlink host), and helpers over the requests the
// simulated driver saw.
#pragma once

#include "sdmapi/dv_netlink.h"
#include "sim/sim.h"
#include "sim/sim_netlink.h"

#include <cstring>
#include <vector>

namespace nltest {

inline dvsim::Fleet fleet()
{
    dvsim::Fleet f;
    dvsim::Adapter a;
    a.transport = dvsim::Transport::netlink;
    a.serial_num = "DVNL000001";
    a.device_id = 0x7520; // a supported FC chip
    dvsim::Function fn;
    fn.pci = dvsim::PciLocation::parse("0000:03:00.0");
    fn.host = 5;
    fn.wwnn = dvsim::parse_wwn("20:00:00:0e:1e:00:00:05");
    fn.wwpn = dvsim::parse_wwn("21:00:00:0e:1e:00:00:05");
    a.functions.push_back(fn);
    f.adapters.push_back(a);
    dvsim::Adapter b;
    b.transport = dvsim::Transport::sysfs_bsg;
    b.serial_num = "DVBSG00001";
    b.device_id = 0x7520;
    fn.pci = dvsim::PciLocation::parse("0000:04:00.0");
    fn.host = 7;
    fn.wwnn = dvsim::parse_wwn("20:00:00:0e:1e:00:00:07");
    fn.wwpn = dvsim::parse_wwn("21:00:00:0e:1e:00:00:07");
    b.functions.push_back(fn);
    f.adapters.push_back(b);
    return f;
}

template <typename T> T at(const std::vector<uint8_t> &b, size_t off)
{
    T v{};
    if (off + sizeof v <= b.size())
        std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

// Moves the virtual clock one second at a time, each time until the event
// thread is parked in its next sleep: afterwards it has run exactly n rounds.
// False when the thread did not come round.
inline bool tick(dvsim::Sim &sim, int n)
{
    for (int i = 0; i < n; i++) {
        uint64_t parked = sim.parked_sleeps();
        sim.advance(1);
        if (!sim.wait_parked(parked + 1))
            return false;
    }
    return true;
}

// Offsets of a request datagram.
constexpr size_t kMsg = 24;
constexpr size_t kRec = 44;

} // namespace nltest
