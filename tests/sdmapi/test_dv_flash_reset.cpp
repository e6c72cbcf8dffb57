// Region activation over simulated boards found through sysfs: which reset
// code each region and family sends, to which ports (the sibling, then ports 3
// and 4 of the four-port boards), and what a refused activation returns.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_types.h"
#include "sim/attrs.h"
#include "sim/sim.h"

namespace {

// Builds one PCI function's JSON object. The host number, printed as two hex digits, becomes the
// last byte of both WWNN and WWPN, so every function gets distinct names. For example, host 10
// gives "0a" and a WWPN ending in ":0a".
std::string function(const char *pci, int host) {
    char wwn[64];
    snprintf(wwn, sizeof wwn, "%02x", host);
    return std::string(R"({ "pci": ")") + pci + R"(", "host": )" + std::to_string(host) +
           R"(, "wwnn": "20:00:00:0e:1e:00:00:)" + wwn + R"(", "wwpn": "21:00:00:0e:1e:00:00:)" + wwn + R"(" })";
}

// Wraps the function objects in one adapter object with driver "dvfcdrv" over the sysfs transport.
// The functions are joined with ", " and nothing goes before the first one.
std::string adapter(const char *serial, const char *id, const std::vector<std::string> &functions) {
    std::string s = std::string(R"({ "serial_num": ")") + serial + R"(", "driver": "dvfcdrv", "transport": "sysfs", )" +
                    R"("device_id": ")" + id + R"(", "functions": [ )";
    for (size_t i = 0; i < functions.size(); ++i)
        s += (i ? ", " : "") + functions[i];
    return s + " ] }";
}

// Two-port jhxx, the four-port jkxx board whole, the same board's chip with
// only two functions, the four-port jhxx chip with three, and one-port boards
// of the other families.
std::string fleet() {
    // Twelve adapters with 2, 4, 2, 3 and then eight single functions, 19 PCI functions in all.
    // That total is the count SetUp checks against kAllPci.
    std::vector<std::string> a = {
        adapter("DVJH000001", "0x7520", {function("0000:03:00.0", 5), function("0000:03:00.1", 6)}),
        adapter("DVQ0000001", "0x7806",
                {function("0000:04:00.0", 10), function("0000:04:00.1", 11), function("0000:04:00.2", 12),
                 function("0000:04:00.3", 13)}),
        adapter("DVT0000001", "0x7807", {function("0000:05:00.0", 20), function("0000:05:00.1", 21)}),
        adapter("DVU0000001", "0x7531",
                {function("0000:08:00.0", 25), function("0000:08:00.1", 26), function("0000:08:00.2", 27)}),
        adapter("DVWF000001", "0x8210", {function("0000:06:00.0", 30)}),
        adapter("DVWG000001", "0x8310", {function("0000:06:01.0", 31)}),
        adapter("DVWB000001", "0x8411", {function("0000:06:02.0", 32)}),
        adapter("DVWD000001", "0x8110", {function("0000:06:03.0", 33)}),
        adapter("DVJF000001", "0x7380", {function("0000:06:04.0", 34)}),
        adapter("DVJD000001", "0x7250", {function("0000:06:05.0", 35)}),
        adapter("DVJG000001", "0x7460", {function("0000:06:06.0", 36)}),
        adapter("DVJK000001", "0x7800", {function("0000:06:07.0", 37)}),
    };
    // Same joining as in adapter(), this time for the top-level "adapters" array.
    std::string s = R"({ "adapters": [ )";
    for (size_t i = 0; i < a.size(); ++i)
        s += (i ? ", " : "") + a[i];
    return s + " ] }";
}

// Must name exactly the functions of fleet(). SetUp checks the discovered count against its size,
// and sent() scans only these addresses, so a function added to the fleet but not here would have
// its resets ignored.
const char *kAllPci[] = {"0000:03:00.0", "0000:03:00.1", "0000:04:00.0", "0000:04:00.1", "0000:04:00.2",
                         "0000:04:00.3", "0000:05:00.0", "0000:05:00.1", "0000:08:00.0", "0000:08:00.1",
                         "0000:08:00.2", "0000:06:00.0", "0000:06:01.0", "0000:06:02.0", "0000:06:03.0",
                         "0000:06:04.0", "0000:06:05.0", "0000:06:06.0", "0000:06:07.0"};

class RegionReset : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator has to exist before dvsysfs_init so that discovery walks the simulated
        // sysfs tree of fleet().
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(fleet()));
        dv_debug = 0;
        // Discovery, then the count of ports found. The count must be 19, one per PCI function, or
        // every case below would address the wrong instances.
        ASSERT_EQ(dvsysfs_init(), 0);
        uint32_t n = 0;
        dvsysfs_supported_driver_exist(&n);
        ASSERT_EQ(n, std::size(kAllPci));
        api_use_database = 1;
    }
    void TearDown() override {
        api_use_database = 1; // as the library starts: a later test loads it afresh
        dv_debug = 0;
        // Releases the per-port and per-board data that discovery built, while the simulator they
        // came from still exists; the simulator goes last.
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        sim.reset();
    }
    // Walks user instances from 0 until one has the wanted host number. The lookup returning null
    // ends the walk, so an unknown host yields nullptr rather than looping forever.
    static dvapi_priv_database *port(uint32_t host) {
        for (uint32_t i = 0;; i++) {
            dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(i);
            if (!p || p->host_no == host)
                return p;
        }
    }
    // Every PCI function's reset codes, those without any left out.
    std::map<std::string, std::vector<int32_t>> sent() const {
        // Keyed by PCI address in a std::map, so iteration runs in sorted address order, whatever
        // order the resets were sent in.
        std::map<std::string, std::vector<int32_t>> out;
        for (const char *pci : kAllPci)
            if (auto c = sim->reset(pci).codes(); !c.empty())
                out[pci] = c;
        return out;
    }

    std::unique_ptr<dvsim::Sim> sim;
};

using Sent = std::map<std::string, std::vector<int32_t>>;

// Every case runs against one shared fixture, so the reset logs keep everything earlier cases
// sent.
TEST_F(RegionReset, CodePerRegionAndFamilyReachesThePortsItConcerns) {
    // host picks the port through port(); region is handed to dvapi_reset_region unchanged. expect
    // maps each PCI function to the codes this case alone should add.
    struct Case {
        const char *what;
        uint32_t host, region;
        Sent expect;
    };
    // Single-code vectors, one per reset code the cases expect, so expectations read as letters.
    const std::vector<int32_t> A = {0x2025C}, D = {0x2025D}, E = {0x2025E}, V = {0x20261}, O = {0x20262};
    // Expectations are compared as maps. The order in which ports are listed in a case, such as
    // the port-2 case listing its own function first, is therefore not checked; only which
    // functions got which codes.
    const Case cases[] = {
        {"jhxx firmware: both ports", 5, 1, {{"0000:03:00.0", A}, {"0000:03:00.1", A}}},
        {"jhxx second firmware from port 2: port 1 is its sibling", 6, 2, {{"0000:03:00.1", A}, {"0000:03:00.0", A}}},
        {"jhxx NVRAM: the port alone", 5, 21, {{"0000:03:00.0", A}}},
        {"jhxx NVRAM of set 2", 6, 275, {{"0000:03:00.1", A}}},
        {"jhxx 81", 5, 81, {{"0000:03:00.0", A}}},
        {"listed region on an unnamed family sends nothing", 5, 64, {}},
        {"wgxx region on jhxx sends nothing", 5, 164, {}},
        {"unlisted region sends nothing", 5, 7, {}},
        {"version refresh reaches the sibling", 5, 0x20261, {{"0000:03:00.0", V}, {"0000:03:00.1", V}}},
        {"activation code itself: the port alone", 5, 0x2025C, {{"0000:03:00.0", A}}},
        {"0x20262 on an FLT family", 5, 0x20262, {{"0000:03:00.0", O}}},
        {"attribute bits make another code", 5, 0x60001, {}},
        {"four-port board: sibling, then 3 and 4", 10, 1,
         {{"0000:04:00.0", A}, {"0000:04:00.1", A}, {"0000:04:00.2", A}, {"0000:04:00.3", A}}},
        {"four-port from port 2", 11, 2,
         {{"0000:04:00.1", A}, {"0000:04:00.0", A}, {"0000:04:00.2", A}, {"0000:04:00.3", A}}},
        {"four-port chip without a port 3 stops after port 2", 20, 1, {{"0000:05:00.0", A}, {"0000:05:00.1", A}}},
        {"four-port chip without a port 4", 25, 1, {{"0000:08:00.0", A}, {"0000:08:00.1", A}, {"0000:08:00.2", A}}},
        {"four-port board, port-only code", 10, 21, {{"0000:04:00.0", A}}},
        {"jkxx firmware without siblings", 37, 1, {{"0000:06:07.0", A}}},
        {"jkxx 219", 37, 219, {{"0000:06:07.0", A}}},
        {"wfxx NVRAM", 30, 21, {{"0000:06:00.0", E}}},
        {"wfxx 116", 30, 116, {{"0000:06:00.0", A}}},
        {"wfxx firmware sends nothing", 30, 1, {}},
        {"wbxx 151", 32, 151, {{"0000:06:02.0", A}}},
        {"wbxx 170", 32, 170, {{"0000:06:02.0", E}}},
        {"wgxx 151", 31, 151, {{"0000:06:01.0", D}}},
        {"wgxx 164, no sibling", 31, 164, {{"0000:06:01.0", A}}},
        {"wgxx 172", 31, 172, {{"0000:06:01.0", A}}},
        {"wgxx NVRAM sends nothing", 31, 21, {}},
        {"wdxx MPI", 33, 64, {{"0000:06:03.0", D}}},
        {"wdxx PHY", 33, 69, {{"0000:06:03.0", D}}},
        {"wdxx NVRAM", 33, 23, {{"0000:06:03.0", A}}},
        {"jfxx firmware", 34, 1, {{"0000:06:04.0", A}}},
        {"jfxx NVRAM sends nothing", 34, 21, {}},
        {"jgxx firmware", 36, 1, {{"0000:06:06.0", A}}},
        {"jgxx 213", 36, 213, {{"0000:06:06.0", A}}},
        {"jdxx version refresh", 35, 0x20261, {{"0000:06:05.0", V}}},
        {"jdxx activation code: not an FLT family", 35, 0x2025C, {}},
        {"jdxx firmware", 35, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto before = sent(); // the logs only grow: compare what this case added
        dvapi_priv_database *p = port(c.host);
        ASSERT_NE(p, nullptr);
        // Success is expected even for the cases that send nothing: a skipped region is not an
        // error.
        EXPECT_EQ(dvapi_reset_region(static_cast<int>(p->apihandle), p, c.region), SDERR_SUCCESS);
        // For each function, keeps only the codes past the length recorded before the case.
        // before[pci] inserts an empty log for a function that had none, so all its codes count.
        // For example, before {A} and now {A, A} gives a delta of {A}.
        Sent delta;
        for (auto &[pci, codes] : sent()) {
            auto b = before[pci];
            if (codes.size() > b.size())
                delta[pci] = std::vector<int32_t>(codes.begin() + static_cast<long>(b.size()), codes.end());
        }
        // An empty expectation requires that no function anywhere logged a new code.
        EXPECT_EQ(delta, c.expect);
        // Siblings are opened for the command only.
        for (uint32_t h : {5u, 6u, 10u, 11u, 12u, 13u, 20u, 21u, 25u, 26u, 27u})
            EXPECT_EQ(port(h)->open_cnt, 0u) << "host " << h;
    }
}

// Each case fails the reset write of one function with EIO and checks which functions were reached
// before the refusal.
TEST_F(RegionReset, RefusedActivationGivesFlashedNotActivated) {
    struct Case {
        const char *what;
        const char *fail_pci;
        uint32_t host, region;
        // Functions whose reset log holds any code, in sorted address order as sent() yields them.
        std::vector<std::string> reached;
    };
    const Case cases[] = {
        {"the port itself: no sibling is tried", "0000:03:00.0", 5, 1, {}},
        {"the sibling", "0000:03:00.1", 5, 1, {"0000:03:00.0"}},
        {"port 3 of the four-port board: port 4 is not tried", "0000:04:00.2", 10, 1, {"0000:04:00.0", "0000:04:00.1"}},
        {"port 4", "0000:04:00.3", 10, 1, {"0000:04:00.0", "0000:04:00.1", "0000:04:00.2"}},
        {"a port-only code", "0000:03:00.0", 5, 21, {}},
    };
    // Logs only grow, so every case rebuilds the fleet and the loaded API. The fixture's own SetUp
    // and TearDown still run once around the whole test.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        sim->faults().add(std::string("reset.write@") + c.fail_pci, dvsim::Fault::error(EIO));
        dvapi_priv_database *p = port(c.host);
        // The failing function logs nothing. For example, failing 0000:04:00.2 from host 10 leaves
        // only 04:00.0 and 04:00.1 reached, so port 4 is never tried.
        EXPECT_EQ(dvapi_reset_region(static_cast<int>(p->apihandle), p, c.region), SDERR_FLASHED_NOT_ACTIVATED);
        std::vector<std::string> reached;
        for (auto &[pci, codes] : sent())
            reached.push_back(pci);
        EXPECT_EQ(reached, c.reached);
        // Failure must not leave any port of the two boards counted as open.
        for (uint32_t h : {5u, 6u, 10u, 11u, 12u, 13u})
            EXPECT_EQ(port(h)->open_cnt, 0u) << "host " << h;
    }
}

TEST_F(RegionReset, TracesWhatItSkips) {
    // With the error and API trace bits set, the skipped paths print to stderr. The return values
    // are not checked here; only the traces are.
    dv_debug = DV_DBG_ERR | DV_DBG_API;
    testing::internal::CaptureStderr();
    // Region 64 on the jhxx port is one the first test shows sends nothing.
    dvapi_reset_region(0, port(5), 64);
    // Host 37 is the single-function jkxx board, so its firmware reset finds no sibling.
    dvapi_reset_region(0, port(37), 1);
    // Host 20 is the four-port chip with only two functions, so the walk stops at port 3.
    dvapi_reset_region(0, port(20), 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("dvapi_reset_region: Invalid Region for reset"), std::string::npos) << out;
    EXPECT_NE(out.find("dvapi_reset_region: 2nd port not found."), std::string::npos) << out;
    EXPECT_NE(out.find("dvapi_reset_region: 3rd port not found."), std::string::npos) << out;
}

TEST_F(RegionReset, SiblingLookupsMatchTheDeviceAndPortNumber) {
    // Same bus and device, another function; the first one in the port list.
    EXPECT_EQ(dvapi_is_other_phy_port_exist(port(5)), port(6));
    // Host 12 is function 2 of the four-port board. Its sibling is function 0, host 10, the first
    // matching entry, rather than function 1 or 3.
    EXPECT_EQ(dvapi_is_other_phy_port_exist(port(12)), port(10));
    // Another device number on the same bus is no sibling.
    EXPECT_EQ(dvapi_is_other_phy_port_exist(port(30)), nullptr);
    // The quad lookup takes the port number: 3 and 4 map to functions 2 and 3 of the same device.
    EXPECT_EQ(dvapi_is_quad_phy_port_exist(port(10), 3), port(12));
    EXPECT_EQ(dvapi_is_quad_phy_port_exist(port(10), 4), port(13));
    // Boards with fewer functions answer nullptr for the missing port number: port 3 for the
    // two-function chip, port 4 for the three-function one.
    EXPECT_EQ(dvapi_is_quad_phy_port_exist(port(20), 3), nullptr);
    EXPECT_EQ(dvapi_is_quad_phy_port_exist(port(25), 4), nullptr);
}

} // namespace
