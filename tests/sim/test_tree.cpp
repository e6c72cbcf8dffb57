#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

extern "C" {
#include <sysfs/libsysfs.h>
}

#include "fleet_fixture.h"

namespace {

using Names = std::set<std::string>;

Names bus_devices(const char *bus_name)
{
    Names out;
    struct sysfs_bus *bus = sysfs_open_bus(bus_name);
    if (!bus)
        return out;
    struct dlist *devs = sysfs_get_bus_devices(bus);
    struct sysfs_device *d;
    if (devs)
        dlist_for_each_data(devs, d, struct sysfs_device) out.insert(d->bus_id);
    sysfs_close_bus(bus);
    return out;
}

Names driver_devices(const char *driver)
{
    Names out;
    struct sysfs_bus *bus = sysfs_open_bus("pci");
    if (!bus)
        return out;
    if (struct sysfs_driver *drv = sysfs_get_bus_driver(bus, driver)) {
        struct dlist *devs = sysfs_get_driver_devices(drv);
        struct sysfs_device *d;
        if (devs)
            dlist_for_each_data(devs, d, struct sysfs_device) out.insert(d->bus_id);
    }
    sysfs_close_bus(bus);
    return out;
}

Names class_devices(const char *cls)
{
    Names out;
    struct sysfs_class *c = sysfs_open_class(cls);
    if (!c)
        return out;
    struct dlist *devs = sysfs_get_class_devices(c);
    struct sysfs_class_device *d;
    if (devs)
        dlist_for_each_data(devs, d, struct sysfs_class_device)
        {
            // libsysfs cuts class device names at a colon (vport-5:0-0); the path keeps it.
            std::string p = d->path;
            out.insert(p.substr(p.find_last_of('/') + 1));
        }
    sysfs_close_class(c);
    return out;
}

std::string attr(const std::string &path)
{
    struct sysfs_attribute *a = sysfs_open_attribute(path.c_str());
    if (!a)
        return "<missing>";
    std::string v = sysfs_read_attribute(a) == 0 ? std::string(a->value, a->len) : "<unreadable>";
    sysfs_close_attribute(a);
    return v;
}

class SimTree : public ::testing::Test {
protected:
    dvsim::Sim sim{simtest::fleet()};
};

TEST_F(SimTree, LibsysfsSeesTheFleetAndNothingOfTheHost)
{
    char mnt[SYSFS_PATH_MAX] = {};
    ASSERT_EQ(sysfs_get_mnt_path(mnt, sizeof mnt), 0);
    EXPECT_EQ(std::string(mnt), sim.sys_root());
    EXPECT_EQ(bus_devices("pci"), (Names{"0000:03:00.0", "0000:03:00.1", "0000:81:00.0"}));
    EXPECT_EQ(driver_devices("dvfcdrv"), (Names{"0000:03:00.0", "0000:03:00.1"}));
    EXPECT_EQ(driver_devices("dvfca"), (Names{"0000:81:00.0"}));
    EXPECT_EQ(driver_devices("dvfcb"), Names{});
    // The second function took the lowest free host number.
    EXPECT_EQ(class_devices("fc_host"), (Names{"host1", "host5", "host7", "host8", "host12"}));
    EXPECT_EQ(class_devices("scsi_host"), (Names{"host1", "host5", "host7", "host8", "host12"}));
    // Only the bsg adapter's hosts have bsg nodes.
    EXPECT_EQ(class_devices("bsg"), (Names{"fc_host1", "fc_host5", "fc_host7", "fc_host8"}));
    EXPECT_EQ(class_devices("fc_vports"), (Names{"vport-5:0-0", "vport-5:0-1"}));
}

TEST_F(SimTree, AttributesReadAsTheFcStackShowsThem)
{
    struct Case {
        std::string path, value;
    } cases[] = {
        {"class/fc_host/host5/port_name", "0x2100000e1e000001\n"},
        {"class/fc_host/host5/node_name", "0x2000000e1e000001\n"},
        {"class/fc_host/host5/port_id", "0x010200\n"},
        {"class/fc_host/host5/port_state", "Online\n"},
        {"class/fc_host/host5/speed", "16 Gbit\n"},
        {"class/fc_host/host5/max_npiv_vports", "254\n"},
        {"class/fc_host/host8/port_name", "0x2102000e1e000001\n"},
        {"class/scsi_host/host5/serial_num", "DV12345678\n"},
        {"class/scsi_host/host5/model_name", "DV2742\n"},
        {"class/scsi_host/host5/driver_version", "10.02.09.100-k\n"},
        {"class/scsi_host/host5/fw_version", "9.08.02\n"},
        {"class/scsi_host/host5/mpi_version", "1.2.3\n"},
        {"class/scsi_host/host5/link_state", "Link Up - F_Port\n"},
        {"class/scsi_host/host1/link_state", "Link Down\n"},
        {"class/scsi_host/host5/flash_block_size", "0x1000\n"},
        {"class/scsi_host/host8/vport_id", "10\n"},
        {"class/scsi_host/host7/vport_id", "<missing>"},
        {"class/bsg/fc_host5/dev", std::to_string(dvsim::kBsgMajor) + ":" +
                                      std::to_string(minor(sim.host(5)->bsg_dev)) + "\n"},
        {"bus/pci/drivers/dvfcdrv/0000:03:00.0/device", "0x7120\n"},
        {"bus/pci/drivers/dvfcdrv/0000:03:00.0/vendor", "0xc3d5\n"},
        {"bus/pci/drivers/dvfcdrv/0000:03:00.0/subsystem_device", "0x0210\n"},
        {"bus/pci/drivers/dvfcdrv/0000:03:00.0/subsystem_vendor", "0xc3d5\n"},
        {"bus/pci/devices/0000:81:00.0/device", "0x7101\n"},
        {"module/dvfcdrv/version", "10.02.09.100-k\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attr(sim.sys_path(c.path)), c.value) << c.path;
}

TEST_F(SimTree, HostsHangBelowTheirPciFunction)
{
    // The driver's view: phys_path/hostN for the physical port, and the
    // virtual ports' hosts below vport-N:0-I of it.
    std::string phys = sim.sys_path("bus/pci/drivers/dvfcdrv/0000:03:00.0");
    struct stat sb {};
    for (const char *rel : {"/host5", "/host5/vport-5:0-0/host7", "/host5/vport-5:0-1/host8",
                            "/host5/optrom_ctl", "/host5/optrom", "/host5/nvram", "/host5/vpd",
                            "/host5/reset", "/host5/bsg/fc_host5"})
        EXPECT_EQ(dv_os->stat((phys + rel).c_str(), &sb), 0) << rel;
    EXPECT_EQ(dv_os->stat((phys + "/host1").c_str(), &sb), -1);
    // The one-port adapter has no nvram or vpd in its fleet entry.
    std::string other = sim.sys_path("bus/pci/drivers/dvfca/0000:81:00.0/host12");
    EXPECT_EQ(dv_os->stat((other + "/optrom").c_str(), &sb), 0);
    EXPECT_EQ(dv_os->stat((other + "/nvram").c_str(), &sb), -1);

    ASSERT_EQ(sim.hosts().size(), 5u);
    const dvsim::Host *h8 = sim.host(8);
    ASSERT_NE(h8, nullptr);
    EXPECT_FALSE(h8->physical);
    EXPECT_EQ(h8->vport, 1);
    EXPECT_EQ(h8->pci, "0000:03:00.0");
    EXPECT_EQ(sim.host_of("0000:03:00.1")->number, 1);
    EXPECT_EQ(sim.host(12)->bsg_dev, 0u);
    // libsysfs resolves the driver link of the function to the device folder.
    char target[SYSFS_PATH_MAX] = {};
    ASSERT_EQ(sysfs_get_link(phys.c_str(), target, sizeof target), 0);
    EXPECT_EQ(std::string(target), sim.sys_path("devices/pci0000:00/0000:03:00.0"));
}

TEST_F(SimTree, SysfsPathMovesTheWalk)
{
    // Away from the simulated tree: a plain folder is no sysfs mount, and
    // libsysfs refuses to walk it.
    std::string plain = sim.root() + "/etc";
    sim.set_env("SYSFS_PATH", plain);
    EXPECT_STREQ(dv_os->getenv("SYSFS_PATH"), plain.c_str());
    EXPECT_EQ(bus_devices("pci"), Names{});
    EXPECT_EQ(class_devices("fc_host"), Names{});
    // And back. The simulated sysfs stands at /sys in the simulator's mount
    // namespace, where no working folder's name is part of its paths, and
    // covers the host's: a walk of /sys sees the fleet, never the host.
    sim.set_env("SYSFS_PATH", sim.sys_root());
    EXPECT_EQ(sim.sys_root(), "/sys");
    Names fleet = bus_devices("pci");
    EXPECT_EQ(fleet.size(), 3u);
    EXPECT_EQ(fleet.count("0000:81:00.0") + fleet.count("0000:03:00.1"), 2u);
}

TEST_F(SimTree, ProcDevicesListsTheDriversNodes)
{
    std::string devices = simtest::seam_read("/proc/devices");
    EXPECT_EQ(devices.rfind("Character devices:\n", 0), 0u);
    EXPECT_NE(devices.find(std::to_string(major(sim.chrdev("dv2xapidev"))) + " dv2xapidev\n"),
              std::string::npos);
    EXPECT_NE(devices.find(std::to_string(dvsim::kBsgMajor) + " bsg\n"), std::string::npos);
    // No adapter of this fleet speaks the new ioctl interface.
    EXPECT_EQ(devices.find("dvfcdrv"), std::string::npos);
    EXPECT_EQ(sim.chrdev("dvfcdrv"), 0u);
    // /proc/mounts read through the seam shows the simulated sysfs.
    EXPECT_NE(simtest::seam_read("/proc/mounts").find(" " + sim.sys_root() + " sysfs "),
              std::string::npos);
}

TEST(SimTreeIoctl, IoctlDriversGetTheirClassDeviceAndNodes)
{
    dvsim::Fleet f = simtest::fleet();
    f.adapters[0].transport = dvsim::Transport::ioctl_new;
    f.adapters[1].transport = dvsim::Transport::ioctl_old;
    dvsim::Sim sim(f);
    dev_t drv = sim.chrdev("dvfcdrv");
    ASSERT_NE(drv, 0u);
    EXPECT_EQ(minor(drv), 0u);
    std::string devices = simtest::seam_read("/proc/devices");
    EXPECT_NE(devices.find(std::to_string(major(drv)) + " dvfcdrv\n"), std::string::npos);
    EXPECT_EQ(devices.find("dv2xapidev"), std::string::npos);
    EXPECT_EQ(simtest::seam_read("/sys/class/dvfcdrv/dvfcdrv/dev"),
              std::to_string(major(drv)) + ":0\n");
    // The old interface's node sits in the driver's /proc/scsi folder.
    struct stat sb {};
    ASSERT_EQ(dv_os->stat("/proc/scsi/dvfca/HbaApiNode", &sb), 0);
    EXPECT_TRUE(S_ISCHR(sb.st_mode));
    EXPECT_EQ(sb.st_rdev, sim.node_dev("/proc/scsi/dvfca/HbaApiNode"));
    int fd = dv_os->open("/proc/scsi/dvfca/HbaApiNode", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dv_os->ioctl(fd, 0xC00879FF, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    dv_os->close(fd);
    // No bsg nodes without the bsg transport; the tree is laid out all the same.
    EXPECT_EQ(class_devices("bsg"), Names{});
    EXPECT_EQ(class_devices("fc_host").size(), 5u);
}

// The fleet's per-adapter faces: an ioctl adapter that has bsg nodes as well,
// and a driver with a read-only optrom and no flash_block_size attribute.
TEST(SimTreeIoctl, FleetOptionsShapeTheDriverFaces)
{
    dvsim::Fleet f = simtest::fleet();
    f.adapters[0].transport = dvsim::Transport::ioctl_new;
    f.adapters[0].bsg = true;
    f.adapters[1].optrom_writable = false;
    f.adapters[1].flash_block_size = false;
    dvsim::Sim sim(f);
    EXPECT_NE(sim.chrdev("dvfcdrv"), 0u);
    EXPECT_EQ(class_devices("bsg"), (Names{"fc_host1", "fc_host5", "fc_host7", "fc_host8"}));
    EXPECT_NE(sim.host(5)->bsg_dev, 0u);
    EXPECT_EQ(sim.host(12)->bsg_dev, 0u);

    EXPECT_EQ(attr(sim.sys_path("class/scsi_host/host5/flash_block_size")), "0x1000\n");
    EXPECT_EQ(attr(sim.sys_path("class/scsi_host/host12/flash_block_size")), "<missing>");

    // The read-only optrom: no store method for libsysfs, and data refused even to root.
    std::string dir = sim.sys_path("class/scsi_host/host12/device/");
    struct sysfs_attribute *a = sysfs_open_attribute((dir + "optrom").c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->method & SYSFS_METHOD_STORE);
    EXPECT_TRUE(a->method & SYSFS_METHOD_SHOW);
    sysfs_close_attribute(a);
    ASSERT_EQ(simtest::seam_write(dir + "optrom_ctl", "2"), 0);
    int fd = dv_os->open((dir + "optrom").c_str(), O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    EXPECT_EQ(dv_os->write(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EACCES);
    dv_os->close(fd);
    ASSERT_EQ(simtest::seam_write(dir + "optrom_ctl", "0"), 0);
    a = sysfs_open_attribute(sim.sys_path("class/scsi_host/host5/device/optrom").c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->method & SYSFS_METHOD_STORE);
    sysfs_close_attribute(a);
}

} // namespace
