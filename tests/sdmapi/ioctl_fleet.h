// A fleet for the ioctl-driver tests: a two-port adapter behind the new node
// (a virtual port on its first port) and a one-port adapter behind the old
// node, with the simulator's ioctl driver in place.
#pragma once

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sddbg.h"
#include "sim/sim.h"
#include "sim/sim_ioctl.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace ioctltest {

// 0x7520 serves the jdxx-and-later and the active-image sets; 0x7120 is one
// of the older chips, whose serial number is calculated with mask 0x1F.
inline const char *kFleetJson = R"({ "adapters": [
  { "serial_num": "ABC1234D00042", "model_name": "DV2742", "driver": "dvfcdrv",
    "driver_version": "10.02.09.100-k", "transport": "ioctl-new",
    "device_id": "0x7520", "subsystem_device_id": "0x0301",
    "flash": { "size": "0x100000", "sector_size": "0x10000" },
    "firmware": { "fw_version": "9.08.02" },
    "functions": [
      { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
        "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
        "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:01", "wwpn": "21:01:00:0e:1e:00:00:01",
                      "host": 7, "port_id": "0x010201" } ] },
      { "pci": "0000:03:00.1", "host": 6,
        "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02" } ] },
  { "serial_num": "XYZ0000A00007", "driver": "dvfcx", "driver_version": "8.01.07",
    "transport": "ioctl-old", "device_id": "0x7120",
    "functions": [
      { "pci": "0000:04:00.0", "host": 9,
        "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] }
] })";

// The trace lines that `fn` writes under the debug `bits`.
template <typename Fn> std::string capture_trace(uint32_t bits, Fn fn)
{
    dv_debug = bits;
    testing::internal::CaptureStderr();
    fn();
    dv_debug = 0;
    return testing::internal::GetCapturedStderr();
}

class IoctlSim : public ::testing::Test {
protected:
    void SetUp() override { start(dvsim::Fleet::from_json(kFleetJson)); }
    // A fresh simulator (and no records) for `fleet`.
    void start(dvsim::Fleet fleet)
    {
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        drv.reset();
        sim.reset();
        sim = std::make_unique<dvsim::Sim>(std::move(fleet));
        drv = dvsim::install_ioctl_driver(*sim);
        dv_debug = 0;
        OS_Type = DV_OS_OTHER;
        is_zioctlmod_loaded = 0;
        // As the library starts, whatever an earlier test in the process left.
        api_use_database = 1;
    }
    void TearDown() override
    {
        dv_debug = 0;
        OS_Type = 0;
        is_zioctlmod_loaded = 0;
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        drv.reset();
        sim.reset();
    }
    // Traces of `fn` under the error and flow bits.
    template <typename Fn> std::string traced(Fn fn) { return capture_trace(DV_DBG_ERR | DV_DBG_FLOW, fn); }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
};

// The same fleet for tests that open ports through the library: whatever
// port a test left open is unloaded with the library before the simulator goes.
class IoctlLibSim : public IoctlSim {
protected:
    void TearDown() override
    {
        if (api_priv_database)
            dvapi_unload_lib();
        IoctlSim::TearDown();
    }
};

// A host file's bytes as they stand ("" when it cannot be read).
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes `data` as the whole of `path`, its folders made first.
inline void write_file(const std::string &path, const std::string &data)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace ioctltest
