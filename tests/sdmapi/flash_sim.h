// A fixture base for the flash calls over a simulated fleet: the ioctl driver
// and the bsg vendor installed, the flash semaphore made, the driver's node
// open, and port records of ioctl and sysfs ports as discovery leaves them.
#pragma once

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"

// The simulator's region table as the API keeps it.
inline INT_OPT_ROM_LAYOUT layout_of(const dvsim::FlashModel &fl) {
    INT_OPT_ROM_LAYOUT l{};
    l.Region[0] = {0xFF, fl.size(), 0, fl.size() - 1};
    uint32_t n = 1;
    for (const auto &r : fl.regions())
        l.Region[n++] = {r.code, r.size, r.start, r.start + r.size - 1};
    l.NoOfRegions = n;
    return l;
}

class FlashSim : public ::testing::Test {
protected:
    // Lays the fleet out and opens the node (call under ASSERT_NO_FATAL_FAILURE).
    void start(const std::string &fleet_json) {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(fleet_json));
        drv = dvsim::install_ioctl_driver(*sim);
        bsg = dvsim::install_bsg_vendor(*sim);
        dv_debug = 0;
        ASSERT_EQ(dvsysfs_init(), 0);
        api_flash_sem_id = dvapi_sem_get(DVAPI_FLASH_SEM_KEY);
        char node[256] = "/dev/dvfcdrv";
        ASSERT_EQ(dvapi_charnode_exist(node, sizeof node, "dvfcdrv"), 1);
        fd = dv_os->open("/dev/dvfcdrv", O_RDWR, 0);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        if (fd >= 0)
            dv_os->close(fd);
        fd = -1;
        dvapi_sem_del(api_flash_sem_id);
        api_flash_sem_id = -1;
        pGlobalOptRomLayout = nullptr;
        bsg.reset();
        drv.reset();
        sim.reset();
    }
    // A physical ioctl port of driver instance `inst` (its function record cleared).
    void ioctl_port(dvapi_priv_database &p, dvapi_phy_info &phy, uint16_t id, uint32_t inst, uint16_t devfunc = 0) {
        p = {};
        phy = {};
        phy.device_id = id;
        phy.pci_dev_func = devfunc;
        p.features = DV_FEAT_NEW_IOCTL;
        p.drvr_inst = inst;
        p.interface_type = DV_PORT_PHYSICAL;
        p.phy_info = &phy;
        p.oshandle = fd;
    }
    // A sysfs record of the host's port (attributes, and bsg where the host has it).
    void sysfs_port(dvapi_priv_database &p, dvapi_phy_info &phy, int host, uint32_t features) {
        const dvsim::Host *h = sim->host(host);
        p = {};
        std::string dir = h->dir.substr(0, h->dir.rfind("/host"));
        const std::string path = std::string(sysfs_mnt_path) + "/" + dir;
        ASSERT_LT(path.size(), sizeof p.phys_path);
        std::memcpy(p.phys_path, path.c_str(), path.size() + 1);
        p.host_no = static_cast<uint32_t>(host);
        p.interface_type = DV_PORT_PHYSICAL;
        p.features = DV_FEAT_SYSFS | DV_FEAT_OPTROM_BY_SPAN | features;
        p.phy_info = &phy;
        p.oshandle = -1;
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    int fd = -1;
};
