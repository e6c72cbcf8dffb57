// A fixture for the sysfs forms over a simulated fleet: lays it out,
// discovers its ports through sysfs and finds them by host number.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/sim.h"

inline std::string hex_blob(const std::vector<uint8_t> &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

class SimPorts : public ::testing::Test {
protected:
    // The number of ports discovered.
    uint32_t start(const std::string &fleet_json) {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(fleet_json));
        dv_debug = 0;
        if (dvsysfs_init() != 0)
            return 0;
        uint32_t n = 0;
        dvsysfs_supported_driver_exist(&n);
        return n;
    }
    void TearDown() override {
        dvsysfs_fail_alloc_at(0);
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        std::memset(api_priv_data, 0, sizeof api_priv_data);
        sim.reset();
    }

    static dvapi_priv_database *port(uint32_t host) {
        for (uint32_t i = 0;; i++) {
            dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(i);
            if (!p || p->host_no == host)
                return p;
        }
    }
    // Files of the simulated sysfs tree, by path below its root.
    void write(const std::string &rel, const std::string &text) {
        std::ofstream(sim->sys_path(rel), std::ios::trunc) << text;
    }
    void remove(const std::string &rel) { std::filesystem::remove_all(sim->sys_path(rel)); }
    std::string read(const std::string &rel) {
        std::ifstream in(sim->sys_path(rel));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::unique_ptr<dvsim::Sim> sim;
};
