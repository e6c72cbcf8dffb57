// Discovery through sysfs over simulated fleets: which hosts become ports, in
// which order and with which instance numbers, links and feature bits.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sysfs/libsysfs.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/attrs.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim_ports.h"
#include "sysfs_tree.h"
#include "vpd_image.h"

namespace {

// A two-function bsg adapter with two virtual ports on its first port; two
// adapters of an ID the API does not serve (one with a virtual port of its
// own, one found after other ports); a converged adapter without bsg whose
// serial number is only in its 1024-byte VPD and whose driver takes the "4"
// probe.
std::string fleet_json() {
    std::vector<uint8_t> vpd = VpdImage()
                                   .id("DV converged")
                                   .section(0x90, {{"PN", "DV8210"}, {"SN", "VPDSERIAL1"}})
                                   .end()
                                   .bytes(1024);
    return R"({ "adapters": [
      { "serial_num": "DVA0000001", "driver": "dvfcdrv", "transport": "sysfs-bsg",
        "device_id": "0x7520", "subsystem_device_id": "0x0301", "optrom_start_size": true,
        "functions": [
          { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
            "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
            "vports": [
              { "wwnn": "20:01:00:0e:1e:00:00:01", "wwpn": "21:01:00:0e:1e:00:00:01", "host": 7 },
              { "wwnn": "20:02:00:0e:1e:00:00:01", "wwpn": "21:02:00:0e:1e:00:00:01", "host": 8,
                "vport_id": "10" } ] },
          { "pci": "0000:03:00.1", "host": 6, "link_state": "Link Down",
            "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02" } ] },
      { "serial_num": "DVD0000001", "driver": "dvfcdrv", "transport": "sysfs-bsg", "device_id": "0x7525",
        "functions": [ { "pci": "0000:02:00.0", "host": 2,
                         "wwnn": "20:00:00:0e:1e:00:00:0d", "wwpn": "21:00:00:0e:1e:00:00:0d" } ] },
      { "serial_num": "DVB0000001", "driver": "dvfca", "transport": "sysfs", "device_id": "0x7525",
        "functions": [
          { "pci": "0000:04:00.0", "host": 9,
            "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09",
            "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:09", "wwpn": "21:01:00:0e:1e:00:00:09",
                          "host": 10 } ] } ] },
      { "serial_num": "", "driver": "dvfca", "transport": "sysfs", "device_id": "0x8210",
        "optrom_start_size": false, "vpd": ")" +
           hex_blob(vpd) + R"(",
        "functions": [
          { "pci": "0000:81:00.0", "host": 12, "link_state": "", "max_npiv_vports": 0,
            "scsi_host": { "state": "Link Up - Loop", "max_npiv_vports": "64" },
            "wwnn": "20:00:00:0e:1e:00:00:0c", "wwpn": "21:00:00:0e:1e:00:00:0c" } ] }
    ] })";
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(fleet_json()));
        bsg = dvsim::install_bsg_vendor(*sim);
        dv_debug = 0;
        ASSERT_EQ(dvsysfs_init(), 0);
    }
    void TearDown() override {
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        std::memset(api_priv_data, 0, sizeof api_priv_data);
        EXPECT_EQ(sim->faults().unused(), std::vector<std::string>{}) << "faults added and not used up";
        sim.reset();
    }

    uint32_t discover(uint32_t start = 0) {
        uint32_t n = start;
        EXPECT_EQ(dvsysfs_supported_driver_exist(&n), 0);
        return n;
    }
    static dvapi_priv_database *inst(uint32_t i) { return dvapi_get_api_priv_inst_from_user_instance(i); }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
};

TEST_F(Discovery, PhysicalPortThenItsVirtualPortsInDriverTableOrder) {
    EXPECT_EQ(discover(), 5u);

    // dvfca comes before dvfcdrv in the driver table; the adapters of an ID
    // the API does not serve cost no number, neither do their virtual ports,
    // and the port found next takes the number the skipped one would have had.
    struct Want {
        uint32_t host;
        uint32_t type;
        int parent; // instance of the parent, -1 for none
        uint32_t drvr_inst;
    };
    const Want want[] = {{12, 1, -1, 0}, {5, 1, -1, 1}, {7, 3, 1, 2}, {8, 3, 1, 3}, {6, 1, -1, 4}};
    for (uint32_t i = 0; i < 5; i++) {
        dvapi_priv_database *p = inst(i);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->host_no, want[i].host) << i;
        EXPECT_EQ(p->interface_type, want[i].type) << i;
        EXPECT_EQ(p->drvr_inst, want[i].drvr_inst) << i;
        EXPECT_EQ(p->parent, want[i].parent < 0 ? nullptr : inst(static_cast<uint32_t>(want[i].parent))) << i;
        EXPECT_EQ(p->oshandle, -1) << i;
        ASSERT_NE(p->phy_info, nullptr) << i;
    }
    EXPECT_EQ(inst(5), nullptr);

    // Ports of one PCI function share its record; the second function has its own.
    EXPECT_EQ(inst(2)->phy_info, inst(1)->phy_info);
    EXPECT_EQ(inst(3)->phy_info, inst(1)->phy_info);
    EXPECT_NE(inst(4)->phy_info, inst(1)->phy_info);
    EXPECT_EQ(std::string(inst(1)->phys_path), std::string(sysfs_mnt_path) + "/bus/pci/drivers/dvfcdrv/0000:03:00.0");
    EXPECT_EQ(api_priv_data[0].features, 0x20u);
}

TEST_F(Discovery, StartsCountingAtTheGivenInstance) { EXPECT_EQ(discover(3), 8u); }

TEST_F(Discovery, PciFunctionRecords) {
    discover();
    const dvapi_phy_info *a0 = inst(1)->phy_info;
    const dvapi_phy_info *a1 = inst(4)->phy_info;
    const dvapi_phy_info *c = inst(0)->phy_info;

    EXPECT_STREQ(a0->model, "dvfcdrv");
    EXPECT_STREQ(c->model, "dvfca");
    EXPECT_EQ(a0->vendor_id, 0xC3D5);
    EXPECT_EQ(a0->device_id, 0x7520);
    EXPECT_EQ(a0->ssdevice_id, 0x0301);
    EXPECT_EQ(a0->pci_bus, 3);
    EXPECT_EQ(a0->pci_dev_func, 0);
    EXPECT_EQ(a1->pci_dev_func, 1);
    EXPECT_EQ(c->pci_bus, 0x81);

    // Serial numbers: the host's text, else the VPD keyword.
    EXPECT_STREQ(a0->serial_num, "DVA0000001");
    EXPECT_STREQ(c->serial_num, "VPDSERIAL1");
    // The two functions of one adapter are its ports 1 and 2.
    EXPECT_EQ(a0->port_number, 1);
    EXPECT_EQ(a1->port_number, 2);
    EXPECT_EQ(c->port_number, 1);

    EXPECT_EQ(a0->max_vports, 254);
    EXPECT_EQ(c->max_vports, 64); // the fc_host says 0: the SCSI host's value
    // The simulated flash holds no layout table: the table stays attached, empty.
    ASSERT_NE(a0->pflt_layout, nullptr);
    EXPECT_EQ(a0->pflt_layout->NoOfRegions, 0u);
    EXPECT_EQ(a0->fcoe_valid, 0u);
}

TEST_F(Discovery, IdentityLinkStateAndVirtualPortIndexes) {
    discover();
    const uint8_t wwpn5[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x01};
    const uint8_t wwnn7[8] = {0x20, 0x01, 0, 0x0e, 0x1e, 0, 0, 0x01};
    EXPECT_EQ(std::memcmp(inst(1)->wwpn, wwpn5, 8), 0);
    EXPECT_EQ(std::memcmp(inst(2)->wwnn, wwnn7, 8), 0);
    const uint8_t port_id[4] = {0, 0x01, 0x02, 0x00};
    EXPECT_EQ(std::memcmp(inst(1)->port_id, port_id, 4), 0);

    EXPECT_EQ(inst(1)->topology, 8);  // Link Up - F_Port
    EXPECT_EQ(inst(4)->topology, 0);  // Link Down
    EXPECT_EQ(inst(0)->topology, 1);  // empty link_state: "state" says Link Up - Loop
    EXPECT_EQ(inst(0)->state, 0);

    // host7 has no vport_id file: the pool's first index; host8's "10" is hexadecimal.
    EXPECT_EQ(inst(2)->vp_idx, 1u);
    EXPECT_EQ(inst(3)->vp_idx, 16u);
    EXPECT_EQ(inst(1)->phy_info->vp_map[0], 0x01);
    EXPECT_EQ(inst(1)->vp_idx, 0u);
}

TEST_F(Discovery, FeatureBits) {
    bsg->set_drv_attr(0x800000 | 0x20000000, 0xFFFFFFFF);
    bsg->set_drv_attr(0x2000000 | 0x4000000 | 0x8000000 | 0x10000000, 0, 6);
    discover();
    // host12: sysfs only; its driver takes "4"; no bsg node to ask for attributes.
    EXPECT_EQ(inst(0)->features, 0x20u);
    // host5: bsg node, "4" refused, attribute words 0x800000 and 0x20000000.
    EXPECT_EQ(inst(1)->features, 0x20u | 0x1000 | 0x80 | 0x2000 | 0x40000);
    // Virtual ports have no optrom_ctl of their own.
    EXPECT_EQ(inst(2)->features, 0x20u | 0x1000 | 0x2000 | 0x40000);
    EXPECT_EQ(inst(4)->features, 0x20u | 0x1000 | 0x80 | 0x4000 | 0x8000 | 0x10000 | 0x20000);
    EXPECT_EQ(bsg->count(0x22), 5u); // the four bsg ports, and the skipped one asked before its ID is known
}

TEST_F(Discovery, DriverAttributeFailuresLeaveTheBitsClear) {
    bsg->set_drv_attr(0x800000, 0);
    sim->faults().add("bsg:0x22@0000:03:00.0", dvsim::Fault::ext_status(39, 1)); // host5: lockdown
    sim->faults().add("bsg:0x22@0000:03:00.1", dvsim::Fault::refuse(1));         // host6: refused
    discover();
    EXPECT_EQ(inst(1)->features & 0x2000, 0u);
    EXPECT_EQ(inst(4)->features & 0x2000, 0u);
    EXPECT_EQ(inst(2)->features & 0x2000, 0x2000u);
}

TEST_F(Discovery, RunningFirmwareAttributesFromTheCapabilitiesQuery) {
    bsg->set_caps(0x1234, 30, 5);
    sim->faults().add("bsg:0x15@0000:03:00.1", dvsim::Fault::ext_status(2, 1));
    discover();
    EXPECT_EQ(inst(1)->phy_info->running_fw_attributes, 0x1234u);
    EXPECT_EQ(inst(4)->phy_info->running_fw_attributes, 0u); // answered busy
    EXPECT_EQ(inst(0)->phy_info->running_fw_attributes, 0u); // no bsg node
}

TEST_F(Discovery, OptionRomProbeWritesFourWithItsTerminator) {
    discover();
    std::vector<std::string> cmds = sim->optrom("0000:03:00.0").commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0], "4");
}

TEST_F(Discovery, AnOptionRomControlThatCannotBeWrittenRefusesTheProbe) {
    // host12's driver takes "4"; when its control attribute exists but will not
    // open for writing, the probe counts as refused.
    const std::string dev = std::filesystem::canonical(sim->sys_path("bus/pci/drivers/dvfca/0000:81:00.0")).string();
    sim->faults().add("open:" + dev + "/host12/optrom_ctl", dvsim::Fault::error(EACCES, 1));
    discover();
    EXPECT_EQ(inst(0)->host_no, 12u);
    EXPECT_EQ(inst(0)->features & 0x80, 0x80u);
    EXPECT_TRUE(sim->optrom("0000:81:00.0").commands().empty());
}

TEST_F(Discovery, SysfsPathMovesTheWholeWalk) {
    const std::string mounted = sim->sys_root();
    struct Restore {
        std::string v;
        ~Restore() { setenv("SYSFS_PATH", v.c_str(), 1); }
    } restore{mounted};

    // Trailing slashes are dropped; the walk is the same.
    setenv("SYSFS_PATH", (mounted + "///").c_str(), 1);
    ASSERT_EQ(dvsysfs_init(), 0);
    EXPECT_EQ(std::string(sysfs_mnt_path), mounted);
    EXPECT_EQ(discover(), 5u);
    dvapi_free_api_priv_data_mem();
    dvapi_free_api_phy_info_mem();

    // A folder that holds a copy of the tree but is no sysfs mount: libsysfs
    // refuses it, the path text is still filled, and nothing is found.
    const std::string other = sim->root() + "/othersys";
    std::filesystem::copy(mounted, other,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    setenv("SYSFS_PATH", other.c_str(), 1);
    EXPECT_NE(dvsysfs_init(), 0);
    EXPECT_EQ(std::string(sysfs_mnt_path), other);
    EXPECT_EQ(discover(2), 2u);
    EXPECT_EQ(inst(0), nullptr);
}

TEST_F(Discovery, VirtualPortHostsByName) {
    const uint8_t wwpn7[8] = {0x21, 0x01, 0, 0x0e, 0x1e, 0, 0, 0x01};
    const uint8_t wwpn8[8] = {0x21, 0x02, 0, 0x0e, 0x1e, 0, 0, 0x01};
    const uint8_t other[8] = {0x21, 0x07, 0, 0x0e, 0x1e, 0, 0, 0x01};
    EXPECT_EQ(dvsysfs_get_vport_host_no(wwpn7), 7u);
    EXPECT_EQ(dvsysfs_get_vport_host_no(wwpn8), 8u);
    EXPECT_EQ(dvsysfs_get_vport_host_no(other), 0u);
    EXPECT_EQ(dvsysfs_is_vhost_no_wwpn_match(7, wwpn7), 0u); // 0 means it matches
    EXPECT_NE(dvsysfs_is_vhost_no_wwpn_match(7, wwpn8), 0u);
    EXPECT_NE(dvsysfs_is_vhost_no_wwpn_match(99, wwpn7), 0u);

    // The index of a virtual port: its vport_id file when there is one, the pool otherwise.
    dvapi_phy_info phy{};
    EXPECT_EQ(dvsysfs_get_vport_id(&phy, 8), 16u);
    EXPECT_EQ(phy.vp_map[0], 0);
    EXPECT_EQ(dvsysfs_get_vport_id(&phy, 7), 1u);
    EXPECT_EQ(dvsysfs_get_vport_id(&phy, 7), 2u);
}

TEST_F(Discovery, DriverSpecificsFromTheVersionText) {
    struct Case {
        const char *text;
        uint8_t major, minor, patch, beta;
    };
    const Case cases[] = {{"10.02.09.100-k", 10, 2, 9, 0}, {"8.07.00b3", 8, 7, 0, 3}, {"9", 9, 0, 0, 0}, {"", 0, 0, 0, 0}};
    for (const Case &c : cases) {
        {
            std::ofstream(sim->sys_path("class/scsi_host/host5/driver_version"), std::ios::trunc) << c.text << "\n";
        }
        dvapi_priv_database port{};
        port.host_no = 5;
        EXT_LN_DRIVER_DATA d;
        std::memset(&d, 0xEE, sizeof d);
        uint32_t ext = 9;
        EXPECT_EQ(dvsysfs_get_driver_specifics(-1, &port, &d, &ext), 0);
        EXPECT_EQ(ext, 0u);
        EXPECT_EQ(d.DrvVer.Major, c.major) << c.text;
        EXPECT_EQ(d.DrvVer.Minor, c.minor) << c.text;
        EXPECT_EQ(d.DrvVer.Patch, c.patch) << c.text;
        EXPECT_EQ(d.DrvVer.Beta, c.beta) << c.text;
        EXPECT_EQ(d.Flags, 0x4u);
        EXPECT_EQ(d.Reserved[12], 0u);
    }
}

TEST_F(Discovery, TracesEveryPortItKeeps) {
    dv_debug = DV_DBG_SYSFS;
    testing::internal::CaptureStderr();
    discover();
    dv_debug = 0;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("> found dvfcdrv driver"), std::string::npos);
    size_t kept = 0;
    for (size_t at = out.find("API Private Data:"); at != std::string::npos; at = out.find("API Private Data:", at + 1))
        kept++;
    EXPECT_EQ(kept, 5u);
    EXPECT_NE(out.find("serial_num: VPDSERIAL1"), std::string::npos);
}

TEST_F(Discovery, LibraryLoadFindsTheSysfsPorts) {
    EXPECT_EQ(SDGetNumberOfAdapters(), 5u);
    int handle = 0;
    ASSERT_EQ(SDOpenDevice(1, &handle), 0u);
    dvapi_priv_database *p = check_handle(static_cast<uint32_t>(handle));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->host_no, 5u);
    EXPECT_EQ(SDCloseDevice(handle), 0u);
}

// The serial number from the VPD: the image is 1024 bytes for the large-VPD
// set, else 512; a shorter attribute leaves the serial number empty.
TEST(DiscoveryVpd, SerialFromAVpdOfTheFunctionsSize) {
    struct Case {
        const char *device_id;
        size_t vpd_size;
        const char *want;
    };
    const Case cases[] = {{"0x8210", 512, ""}, {"0x7520", 512, "VPD512"}};
    for (const Case &c : cases) {
        std::vector<uint8_t> vpd = VpdImage().section(0x90, {{"SN", "VPD512"}}).end().bytes(c.vpd_size);
        dvsim::Sim sim(dvsim::Fleet::from_json(
            R"({ "adapters": [ { "serial_num": "", "driver": "dvfcdrv", "transport": "sysfs", "device_id": ")" +
            std::string(c.device_id) + R"(", "vpd": ")" + hex_blob(vpd) + R"(",
                 "functions": [ { "pci": "0000:05:00.0", "host": 3,
                                  "wwnn": "20:00:00:0e:1e:00:00:31", "wwpn": "21:00:00:0e:1e:00:00:31" } ] } ] })"));
        ASSERT_EQ(dvsysfs_init(), 0);
        uint32_t n = 0;
        dvsysfs_supported_driver_exist(&n);
        ASSERT_EQ(n, 1u) << c.device_id;
        EXPECT_STREQ(dvapi_get_api_priv_inst_from_user_instance(0)->phy_info->serial_num, c.want) << c.device_id;
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
    }
}

// The host numbers below one PCI function: each host, then the hosts of its
// vport folders folder by folder, then host folders directly below it.
TEST(DiscoveryHosts, PhysicalHostThenVportHostsThenDirectHosts) {
    struct Case {
        const char *what;
        std::vector<std::string> dirs; // below the PCI device
        std::vector<uint32_t> want;    // empty: no list
    };
    const Case cases[] = {
        {"vport folders and a direct host",
         {"host5/vport-5:0-1/host8", "host5/vport-5:0-0/host7", "host5/host9", "host5/vport-6:0-0/host99",
          "host5/scsi_host", "host6/fc_host", "power"},
         {5, 7, 8, 9, 6}},
        {"a vport folder that lists nothing stops the collection",
         {"host5/vport-5:0-0/host7", "host5/vport-5:0-1", "host5/host9", "host6/fc_host"},
         {5, 7}},
        {"a host folder that lists nothing stops the collection", {"host4", "host5/host9"}, {4}},
        {"no host folder", {"power"}, {}},
    };
    for (const Case &c : cases) {
        TempTree t;
        t.dir("dev");
        for (const std::string &d : c.dirs)
            t.dir("dev/" + d);
        struct sysfs_device dev {};
        snprintf(dev.path, sizeof dev.path, "%s", t.path("dev").c_str());
        dvsysfs_collect_hostno_list_from_devices_path(&dev);
        std::vector<uint32_t> got;
        if (host_no_list) {
            uint32_t *n;
            dlist_for_each_data(host_no_list, n, uint32_t) got.push_back(*n);
            dlist_destroy(host_no_list);
            host_no_list = nullptr;
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(DiscoveryEmpty, NoDriverOfTheTableFindsNothing) {
    dvsim::Sim sim(dvsim::Fleet::from_json(
        R"({ "adapters": [ { "driver": "otherfc", "transport": "sysfs", "device_id": "0x7520",
             "functions": [ { "pci": "0000:05:00.0", "host": 3,
                              "wwnn": "20:00:00:0e:1e:00:00:31", "wwpn": "21:00:00:0e:1e:00:00:31" } ] } ] })"));
    ASSERT_EQ(dvsysfs_init(), 0);
    uint32_t n = 4;
    EXPECT_EQ(dvsysfs_supported_driver_exist(&n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(api_priv_database, nullptr);
}

} // namespace
