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
#include <gtest/gtest.h>
#include <memory>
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
    template <typename Fn> std::string traced(Fn fn)
    {
        dv_debug = DV_DBG_ERR | DV_DBG_FLOW;
        testing::internal::CaptureStderr();
        fn();
        dv_debug = 0;
        return testing::internal::GetCapturedStderr();
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
};

} // namespace ioctltest
