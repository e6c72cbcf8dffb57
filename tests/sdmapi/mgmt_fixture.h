// What the management-call tests share: the ports the library opens with the
// host of each, a port's handle by its host, bsg answers, the calls' tables
// by name, rows of trace lines, and two fixtures: ports over sysfs whose vendor bsg driver answers
// as a case says, and ports behind the ioctl node opened through the library.
#pragma once

#include "ioctl_fleet.h"

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sddbg.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mgmttest {

// The statuses the management calls return, spelt out so that a wrong
// constant in the library shows.
namespace status {
constexpr SD_UINT32 kInvalidParameter = 0x20000064;
constexpr SD_UINT32 kBadHandle = 0x20000065;
constexpr SD_UINT32 kNotSupported = 0x20000066;
constexpr SD_UINT32 kPending = 0x20000068;
constexpr SD_UINT32 kNotFound = 0x2000006D;
constexpr SD_UINT32 kTooSmall = 0x20000072;
constexpr SD_UINT32 kInvalidRequest = 0x20000073;
constexpr SD_UINT32 kUnknown = 0x20000075;
constexpr SD_UINT32 kElsRejected = 0x200000B0;
} // namespace status

// The functions of the jkxx adapter (host 5) that the port suites' fleets
// share: an FCP target with one LUN, an NVMe controller and a virtual port
// (host 8) logged in to the same target. An adapter's "functions" member, to
// follow its other members.
inline const std::string kJkFunctions = R"("functions": [ { "pci": "0000:04:00.0", "host": 5,
      "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
      "rports": [
        { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00", "port_id": "0x010300",
          "target": 0, "luns": [ { "lun": 0 } ] } ],
      "nvme": [ { "index": 0, "cntlid": 9, "model": "NVMe box", "serial": "SN77",
                  "target_wwnn": "20:00:00:0e:1e:00:02:00", "target_wwpn": "21:00:00:0e:1e:00:02:00",
                  "subsys": 0, "namespaces": [1] } ],
      "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:05", "wwpn": "21:01:00:0e:1e:00:00:05", "host": 8,
                    "port_id": "0x010201",
                    "rports": [ { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00",
                                  "port_id": "0x010300", "target": 0 } ] } ] } ])";

// (host, handle) of each port the library opens, in its order, `most` at the most.
inline std::vector<std::pair<uint32_t, int>> open_ports(uint32_t most = 16)
{
    std::vector<std::pair<uint32_t, int>> out;
    for (uint32_t i = 0; i < most; i++) {
        int h = 0;
        if (SDOpenDevice(i, &h) != 0)
            break;
        out.emplace_back(check_handle(static_cast<uint32_t>(h))->host_no, h);
    }
    return out;
}

// The same ports keyed by host.
inline std::map<uint32_t, int> open_ports_by_host(uint32_t most = 16)
{
    std::map<uint32_t, int> out;
    for (auto [host, h] : open_ports(most))
        out[host] = h;
    return out;
}

// The handle of `host`'s port; the test fails where none is.
inline int handle_of(const std::vector<std::pair<uint32_t, int>> &ports, uint32_t host)
{
    for (auto [hn, hd] : ports)
        if (hn == host)
            return hd;
    ADD_FAILURE() << "no port of host " << host;
    return 0;
}

// The bsg driver answers every `code` with `din` and the vendor status.
inline void answer_bsg(dvsim::BsgVendor &bsg, uint32_t code, std::vector<uint8_t> din, uint32_t status = 0)
{
    bsg.on(code, [din = std::move(din), status](const dvsim::BsgRequest &) {
        dvsim::BsgAnswer a;
        a.vendor_status = status;
        a.din = din;
        return a;
    });
}

// The entry of a call table (entries with a `name`) by its name.
template <typename Call> const Call &find_call(const std::vector<Call> &list, const std::string &name)
{
    for (const Call &c : list)
        if (name == c.name)
            return c;
    throw std::runtime_error("no call " + name);
}

// A trace case: what `run` writes under `bits` holds every `present` text and
// none of the `absent` ones.
struct TraceRow {
    uint32_t bits;
    std::function<void()> run;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// Runs every row, `before` first where given, and checks its trace lines.
inline void expect_traces(const std::vector<TraceRow> &rows, const std::function<void()> &before = {})
{
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        if (before)
            before();
        std::string out = ioctltest::capture_trace(rows[i].bits, rows[i].run);
        for (const std::string &p : rows[i].present)
            EXPECT_NE(out.find(p), std::string::npos) << "missing: " << p << "\nin:\n" << out;
        for (const std::string &a : rows[i].absent)
            EXPECT_EQ(out.find(a), std::string::npos) << "unexpected: " << a << "\nin:\n" << out;
    }
}

// Ports over sysfs with the vendor bsg driver in place; start() in SetUp.
class BsgPorts : public ::testing::Test {
protected:
    void start(const std::string &json, uint32_t most = 16)
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(json));
        bsg = dvsim::install_bsg_vendor(*sim);
        dv_debug = 0;
        handles = open_ports(most);
    }
    void TearDown() override
    {
        dv_debug = 0;
        if (api_priv_database)
            dvapi_unload_lib();
        bsg.reset();
        sim.reset();
    }
    int h(uint32_t host) const { return handle_of(handles, host); }
    void answer(uint32_t code, std::vector<uint8_t> din, uint32_t status = 0)
    {
        answer_bsg(*bsg, code, std::move(din), status);
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::vector<std::pair<uint32_t, int>> handles;
};

// Ports behind the ioctl node, opened through the library; open() in SetUp.
class IoctlPorts : public ioctltest::IoctlLibSim {
protected:
    void open(const std::string &json)
    {
        start(dvsim::Fleet::from_json(json));
        handles = open_ports();
    }
    int h(uint32_t host) const { return handle_of(handles, host); }

    std::vector<std::pair<uint32_t, int>> handles;
};

} // namespace mgmttest
