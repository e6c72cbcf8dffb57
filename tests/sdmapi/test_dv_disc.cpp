// Port discovery over the simulated ioctl driver: the character-node check,
// the open steps, both walks with their edge cases, and the library load
// over ioctl fleets.
#include "ioctl_fleet.h"

#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sdapi.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

using ioctltest::IoctlSim;

// Counts the entries under /proc/self/fd, which include "." and ".." and the descriptor opendir
// holds. The tests only compare two counts taken the same way, so those extras cancel and any
// difference is a descriptor left open by the code under test. Returns 0 if the directory cannot
// be opened.
int open_fds()
{
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            n++;
        ::closedir(d);
    }
    return n;
}

// Collects port records by user instance number, from 0 up to the first instance that yields null,
// so the result is the contiguous run of ports the last walk registered.
std::vector<dvapi_priv_database *> ports()
{
    std::vector<dvapi_priv_database *> out;
    for (uint32_t i = 0;; i++) {
        dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(i);
        if (!p)
            return out;
        out.push_back(p);
    }
}

bool has(const std::string &out, const std::string &line)
{
    // An empty line always matches, so a case with an empty trace checks nothing about the output.
    return out.find(line) != std::string::npos;
}

// ---------------------------------------------------------------------------
// The character node

TEST(DevNum, TheClassAttributeText)
{
    // Each case is the text of a class "dev" attribute and the expected parse. A leading space and
    // trailing text after the minor are accepted. A missing part, a non-digit, a sign, spaces
    // around the colon and the major 99999999 are rejected.
    struct Case {
        std::string text;
        bool ok;
        uint32_t major, minor;
    } cases[] = {
        {"250:0\n", true, 250, 0}, {" 8:16", true, 8, 16}, {"250:3xyz", true, 250, 3},
        {"250", false, 0, 0},      {":0", false, 0, 0},    {"a:b", false, 0, 0},
        {"", false, 0, 0},         {"250:", false, 0, 0},  {"99999999:0", false, 0, 0},
        {"-1:0", false, 0, 0},     {"250 : 0", false, 0, 0},
    };
    for (const Case &c : cases) {
        // Both outputs start at 7 as sentinels; they are compared only for cases expected to
        // parse, so what the parser leaves in them on failure goes unchecked.
        uint32_t ma = 7, mi = 7;
        // The text goes in as a pointer and a length without the terminator, so the parser has to
        // stop at the given size.
        bool ok = dvapi_parse_devnum({reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size()}, &ma, &mi);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ma, c.major) << c.text;
            EXPECT_EQ(mi, c.minor) << c.text;
        }
    }
}

// Fixture for dvapi_charnode_exist: its helpers rewrite the simulator's view of /proc/devices,
// make the sysfs class attribute unreadable and read back the device number of /dev/dvfcdrv.
class CharNode : public IoctlSim {
protected:
    void write_proc_devices(const std::string &text)
    {
        std::ofstream(sim->map_path("/proc/devices")) << text;
    }
    void no_class_file()
    {
        // Opening the class attribute fails with ENOENT, which moves the check onto /proc/devices
        // as its second source of the number.
        sim->faults().add("open:/sys/class/dvfcdrv/dvfcdrv/dev", dvsim::Fault::error(ENOENT));
    }
    dev_t node_dev() { return sim->node_dev("/dev/dvfcdrv"); }
};

TEST_F(CharNode, EveryWayToTheNode)
{
    // drv is the number the simulated driver registered, and every successful case must leave
    // /dev/dvfcdrv with exactly this number.
    const dev_t drv = sim->chrdev("dvfcdrv");
    ASSERT_NE(drv, 0u);
    struct Case {
        const char *what;
        std::function<void()> setup;
        uint8_t result;
        dev_t want;          // device number of the node afterwards (0: none)
        bool made;           // mknod called
        std::string trace;
    } cases[] = {
        {"made from the class attribute", [] {}, 1, drv, true, "char file created for dvfcdrv"},
        {"already there with its number",
         [&] { sim->calls().mknod("/dev/dvfcdrv", S_IFCHR | 0600, drv); }, 1, drv, false,
         "char file exists and matches for dvfcdrv"},
        {"another number is replaced",
         [&] { sim->calls().mknod("/dev/dvfcdrv", S_IFCHR | 0600, makedev(9, 9)); }, 1, drv, true,
         "char file created for dvfcdrv"},
        {"the last line of /proc/devices",
         [&] {
             no_class_file();
             // dvfcdrv appears twice, with major 77 first and drv's major last; the node ends up
             // with drv, so the last matching line wins.
             write_proc_devices("Character devices:\n 77 dvfcdrv\n 10 misc\n" + std::to_string(major(drv)) +
                                " dvfcdrv\n");
         },
         1, drv, true, "char file created for dvfcdrv"},
        {"a node the driver does not answer",
         [&] {
             no_class_file();
             // Here the order is reversed: the last line gives major 77, so the node is made as
             // 77:0. The driver does not answer there, so the check reports 0 and the node stays.
             write_proc_devices("Character devices:\n" + std::to_string(major(drv)) + " dvfcdrv\n 77 dvfcdrv\n");
         },
         0, makedev(77, 0), true, "char file open failed for dvfcdrv"},
        {"not in /proc/devices",
         [&] {
             no_class_file();
             write_proc_devices("Character devices:\n 10 misc\n");
         },
         0, 0, false, "not registered: dvfcdrv"},
        {"class text without a number",
         [&] { std::ofstream(sim->sys_path("class/dvfcdrv/dvfcdrv/dev")) << "none\n"; }, 0, 0, false,
         "no device number for dvfcdrv"},
        {"mknod refused",
         [&] { sim->faults().add("mknod:/dev/dvfcdrv", dvsim::Fault::error(EPERM)); }, 0, 0, true,
         "mknod failed for dvfcdrv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts the fleet anew and only then applies its own setup.
        start(dvsim::Fleet::from_json(ioctltest::kFleetJson));
        c.setup();
        // Counting mknod requests before the call lets "made" mean a node created by the check,
        // not by the setup, which itself calls mknod in two cases.
        size_t made_before = sim->mknods().size();
        int fds = open_fds();
        // The buffer holds the default name, and outside ESX the check must leave it unchanged
        // whatever the outcome.
        char name[64] = "/dev/dvfcdrv";
        uint8_t r = 0;
        std::string out = traced([&] { r = dvapi_charnode_exist(name, sizeof name, "dvfcdrv"); });
        EXPECT_EQ(r, c.result);
        EXPECT_STREQ(name, "/dev/dvfcdrv");
        EXPECT_EQ(node_dev(), c.want);
        EXPECT_EQ(sim->mknods().size() > made_before, c.made);
        // The simulator records a refused mknod as well, so in the refused case the mode of that
        // refused request is checked.
        if (c.made && !sim->mknods().empty()) {
            EXPECT_EQ(sim->mknods().back().mode, S_IFCHR | 0600);
        }
        EXPECT_TRUE(has(out, c.trace)) << out;
        // Every path through the check, failed or not, must close what it opened.
        EXPECT_EQ(open_fds(), fds) << "every descriptor of the check is closed";
    }
}

TEST_F(CharNode, EsxOffersANodeOfItsOwn)
{
    // With both the class attribute and /proc/devices unreadable, only ESX has a fallback. There
    // the name is rewritten to the vmkdriver path and reported usable. Other hosts keep the name
    // and report 0.
    for (bool esx : {true, false}) {
        SCOPED_TRACE(esx ? "ESX" : "other host");
        start(dvsim::Fleet::from_json(ioctltest::kFleetJson));
        no_class_file();
        sim->faults().add("open:/proc/devices", dvsim::Fault::error(ENOENT));
        // OS_Type is the global the check consults when it chooses the ESX fallback.
        OS_Type = esx ? DV_OS_ESX : DV_OS_OTHER;
        int fds = open_fds();
        char name[64] = "/dev/dvfcdrv";
        EXPECT_EQ(dvapi_charnode_exist(name, sizeof name, "dvfcdrv"), esx ? 1 : 0);
        EXPECT_STREQ(name, esx ? "/dev/char/vmkdriver/dvfcdrv" : "/dev/dvfcdrv");
        EXPECT_EQ(open_fds(), fds);
    }
    // A buffer too small for the ESX name keeps its text, and the node is not usable.
    no_class_file();
    sim->faults().add("open:/proc/devices", dvsim::Fault::error(ENOENT));
    OS_Type = DV_OS_ESX;
    // Eight bytes cannot hold "/dev/char/vmkdriver/dvfcdrv" with its terminator, so the fallback
    // is refused and the old text stays.
    char small[8] = "/dev/x";
    EXPECT_EQ(dvapi_charnode_exist(small, sizeof small, "dvfcdrv"), 0);
    EXPECT_STREQ(small, "/dev/x");
}

// ---------------------------------------------------------------------------
// The open steps

TEST_F(IoctlSim, OpenStepsAndTheirFailures)
{
    char name[64] = "/dev/dvfcdrv";
    // The node must exist before any open step below can reach the driver through it.
    ASSERT_EQ(dvapi_charnode_exist(name, sizeof name, "dvfcdrv"), 1);
    // Each case picks the new or old open step, a node path, an optional fault or driver change
    // and an API instance. It gives the expected return, the host number (-1 where the open must
    // fail) and a trace line. The new step reports failures as 1; the old step reports a missing
    // node as 2.
    struct Case {
        const char *what;
        bool new_form;
        std::string path;
        std::function<void()> setup;
        uint16_t api_inst;
        uint32_t result;
        int host;
        std::string trace;
    } cases[] = {
        {"new form", true, "/dev/dvfcdrv", [] {}, 0, 0, 5, "dvapi_set_instance: host_no=5"},
        {"old form", false, "/proc/scsi/dvfcx/HbaApiNode", [] {}, 0, 0, 9, "dvapi_set_instance: host_no=9"},
        {"new node missing", true, "/dev/nothere", [] {}, 0, 1, -1, "HbaApiNode open error."},
        {"old node missing", false, "/proc/scsi/nothere/HbaApiNode", [] {}, 0, 2, -1, "HbaApiNode open error. errno=2"},
        {"host count status", true, "/dev/dvfcdrv",
         [&] { sim->faults().add("ioctl:0xff", dvsim::Fault::ext_status(1, 1)); }, 0, 1, -1,
         "EXT_CC_GET_HBA_CNT ERROR."},
        {"host count ioctl", true, "/dev/dvfcdrv",
         [&] { sim->faults().add("ioctl:0xff", dvsim::Fault::error(EIO, 1)); }, 0, 1, -1,
         "CC_GET_HBA_CNT ioctl failed. errno=5"},
        {"instance beyond the count", true, "/dev/dvfcdrv", [] {}, 3, 1, -1, "invalid instance. Total inst = 3"},
        {"unbindable", true, "/dev/dvfcdrv", [&] { drv->driver("dvfcdrv").unbindable = {0}; }, 0, 1, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        dvapi_priv_database rec{};
        // This feature bit is what marks the record as a new-form one.
        rec.features = c.new_form ? DV_FEAT_NEW_IOCTL : 0;
        // fd and host start at 99, so a failed open is seen to reset them to -1 and 0.
        int fd = 99;
        uint16_t host = 99, count = 0;
        int fds = open_fds();
        uint32_t r = 0;
        std::string out = traced([&] {
            r = c.new_form ? dvapi_open_device_n(&rec, 0, c.api_inst, &fd, c.path.c_str(), &host, &count)
                           : dvapi_open_device_o(&rec, 0, c.api_inst, &fd, c.path.c_str(), &host, &count);
        });
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(has(out, c.trace)) << out;
        // On success the descriptor stays open, and the test closes it itself through dv_os.
        if (c.host >= 0) {
            EXPECT_GE(fd, 0);
            EXPECT_EQ(host, c.host);
            dv_os->close(fd);
        } else {
            // A failing step hands back -1 and host 0 and closes any node it had already opened,
            // as after a bad host count or an instance at or past the count of 3.
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(host, 0);
            EXPECT_EQ(open_fds(), fds) << "the node is closed again";
        }
        // The fixture is not restarted between cases, so the unbindable set is cleared here for
        // the next case.
        drv->driver("dvfcdrv").unbindable.clear();
    }
}

// ---------------------------------------------------------------------------
// The walks

class Walk : public IoctlSim {
protected:
    // Runs the new-form walk over the dvfcdrv node and reports through n how many ports it
    // registered.
    uint32_t walk_n(uint32_t *n)
    {
        return dvapi_find_all_instances_n("dvfcdrv", n);
    }
};

TEST_F(Walk, NewFormKeepsEveryPortWithItsFunction)
{
    // A capabilities value on host 5 alone shows which function record the capabilities query
    // writes to.
    drv->port(5).capabilities = 0xC0FFEE;
    uint32_t n = 0;
    std::string out = traced([&] { EXPECT_EQ(walk_n(&n), 0u); });
    EXPECT_EQ(n, 3u);
    auto p = ports();
    ASSERT_EQ(p.size(), 3u);
    // Driver instances 0, 1 and 2 answer with hosts 5, 7 and 6 in that order.
    const int hosts[] = {5, 7, 6};
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(p[i]->phys_path, "/dev/dvfcdrv");
        EXPECT_EQ(p[i]->drvr_inst, i);
        EXPECT_EQ(p[i]->host_no, static_cast<uint32_t>(hosts[i]));
        EXPECT_EQ(p[i]->features, DV_FEAT_NEW_IOCTL | DV_FEAT_SPECIFICS | DV_FEAT_CHIP);
        EXPECT_EQ(p[i]->oshandle, -1) << "the node is open only for the walk";
        ASSERT_NE(p[i]->phy_info, nullptr);
    }
    // Host 7 is a virtual port: interface type 3, its parent is host 5's record and it shares that
    // record's function rather than having its own.
    EXPECT_EQ(p[0]->interface_type, 1u);
    EXPECT_EQ(p[1]->interface_type, 3u);
    EXPECT_EQ(p[1]->parent, p[0]);
    EXPECT_EQ(p[1]->phy_info, p[0]->phy_info);
    EXPECT_EQ(p[1]->wwpn[1], 0x01);
    EXPECT_EQ(p[0]->port_id[1], 0x01);
    EXPECT_EQ(p[0]->port_id[2], 0x02);
    EXPECT_EQ(p[0]->topology, 8);
    EXPECT_EQ(p[0]->state, 0);

    // f0 is the function of hosts 5 and 7; f1 belongs to host 6 and is PCI function 1 of the same
    // bus.
    const dvapi_phy_info *f0 = p[0]->phy_info, *f1 = p[2]->phy_info;
    EXPECT_STREQ(f0->model, "dvfcdrv");
    EXPECT_EQ(f0->device_id, 0x7520);
    EXPECT_EQ(f0->ssdevice_id, 0x0301);
    EXPECT_EQ(f0->pci_bus, 3);
    EXPECT_EQ(f1->pci_dev_func, 1);
    // No serial number from VPD yet: calculated with mask 0x3F from the folded bytes.
    EXPECT_STREQ(f0->serial_num, "D00042");
    EXPECT_EQ(f0->port_number, 1);
    EXPECT_EQ(f1->port_number, 2);
    // 0xC0FFEE came from host 5's capabilities; host 6 reported none, so its function keeps 0.
    EXPECT_EQ(f0->running_fw_attributes, 0xC0FFEEu);
    EXPECT_EQ(f1->running_fw_attributes, 0u);

    EXPECT_TRUE(has(out, "get_vpd_serialnum failed; calculating serialnum.")) << out;
    EXPECT_TRUE(has(out, "got driver version=10.2.9b100")) << out;
    EXPECT_TRUE(has(out, "found 3 instances. exiting. ret = 0")) << out;
    // One 0xFE request per driver instance; the walk stops after the third because all three hosts
    // are found.
    EXPECT_EQ(drv->count(0xFE), 3u);
}

TEST_F(Walk, AnUnbindableInstanceIsSkippedAndEveryInstanceTried)
{
    // Driver instance 1 (host 7) cannot be bound, so only hosts 5 and 6 are registered and the
    // found count never reaches the driver's host count.
    drv->driver("dvfcdrv").unbindable = {1};
    uint32_t n = 0;
    EXPECT_EQ(walk_n(&n), 1u) << "the last attempt failed";
    EXPECT_EQ(n, 2u);
    auto p = ports();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->drvr_inst, 0u);
    EXPECT_EQ(p[1]->drvr_inst, 2u);
    EXPECT_EQ(p[1]->host_no, 6u);
    // Since the count is never reached, the walk goes on through every driver instance number,
    // 2048 of them, each with its own 0xFE request.
    EXPECT_EQ(drv->count(0xFE), 2048u);

    // The load goes on with the old forms; an old node that is missing takes
    // back only what that call added.
    EXPECT_EQ(dvapi_find_all_instances_o("dvfca", &n), 1u);
    // The failed old-form walk leaves n and the registered ports as they were.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ports().size(), 2u);
}

TEST_F(Walk, ADriverWithoutHostsEndsAtOnce)
{
    // With host_count 0, instance 0 is already beyond the count: one 0xFF request, and the walk
    // ends with 1.
    drv->driver("dvfcdrv").host_count = 0;
    uint32_t n = 0;
    std::string out = traced([&] { EXPECT_EQ(walk_n(&n), 1u); });
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(ports().empty());
    EXPECT_TRUE(has(out, "invalid instance. Total inst = 0")) << out;
    EXPECT_EQ(drv->count(0xFF), 1u);
}

TEST_F(Walk, AVirtualPortBeforeItsPhysicalPortIsDropped)
{
    // Instance 0 now answers with virtual host 7, whose physical port, host 5, has no record yet.
    drv->driver("dvfcdrv").hosts = {7, 5, 6};
    uint32_t n = 0;
    std::string out = traced([&] { EXPECT_EQ(walk_n(&n), 0u); });
    EXPECT_TRUE(has(out, "get phy info failed for vport")) << out;
    auto p = ports();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0]->host_no, 5u);
    // The dropped port still used instance 0, so host 5 sits at driver instance 1; instance
    // numbers are not compacted.
    EXPECT_EQ(p[0]->drvr_inst, 1u);
    EXPECT_EQ(p[1]->host_no, 6u);
    // The dropped port counts off the driver's hosts for good: the walk ends
    // with the last host instead of trying every driver instance.
    EXPECT_EQ(drv->count(0xFE), 3u);
}

TEST_F(Walk, AnUnsupportedAdapterUsesNoInstance)
{
    // An unsupported adapter with a single function on host 2 is put first, so its host is met at
    // driver instance 0.
    auto fleet = dvsim::Fleet::from_json(ioctltest::kFleetJson);
    dvsim::Adapter other = fleet.adapters[0];
    other.device_id = 0x7525; // not served by the API
    other.serial_num = "ABC1234Q00001";
    other.functions.resize(1);
    other.functions[0].pci = dvsim::PciLocation::parse("0000:02:00.0");
    other.functions[0].host = 2;
    other.functions[0].vports.clear();
    fleet.adapters.insert(fleet.adapters.begin(), other);
    start(std::move(fleet));
    uint32_t n = 0;
    EXPECT_EQ(walk_n(&n), 0u);
    auto p = ports();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0]->host_no, 5u);
    // Instance 0 went to the unsupported adapter and is not reused, so host 5 keeps driver
    // instance 1.
    EXPECT_EQ(p[0]->drvr_inst, 1u);
    // The unsupported adapter leaves no function record behind for its chip.
    EXPECT_EQ(dvapi_get_api_phy_info_inst(&drv->port(2).chip), nullptr) << "its function is freed";
}

TEST_F(Walk, FailedQueriesLeaveTheirFieldsEmpty)
{
    // Each case makes one query fail once with EIO on one adapter: the new-form adapter at
    // 0000:03:00.0 or the old-form one at 0000:04:00.0. The query is named by its ioctl code and,
    // for the 0x0 queries, a second number.
    struct Case {
        const char *what;
        bool new_form;
        const char *fault;
        std::string trace;
    } cases[] = {
        {"specifics, new form", true, "ioctl:0xfc", "specifics ioctl failed. stat=0"},
        {"specifics, old form", false, "ioctl:0xfc", "specifics ioctl failed. stat=0"},
        {"node", true, "ioctl:0x0:1", "query ioctl failed. stat=0 errno=5"},
        {"node, old form", false, "ioctl:0x0:1", "ioctl failed. stat=0 errno=5"},
        {"port", true, "ioctl:0x0:2", "hbaport ioctl failed. stat=0 errno=5"},
        {"chip", true, "ioctl:0x0:8", "chip ioctl failed. stat=0 errno=5"},
        {"capabilities", true, "ioctl:0x26", "get caps ioctl failed. stat=0 errno=5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(dvsim::Fleet::from_json(ioctltest::kFleetJson));
        // Nonzero capabilities on hosts 5 and 9 make a failed capabilities query show up as a
        // zero.
        drv->port(5).capabilities = 0x77;
        drv->port(9).capabilities = 0x77;
        sim->faults().add(std::string(c.fault) + "@" + (c.new_form ? "0000:03:00.0" : "0000:04:00.0"),
                          dvsim::Fault::error(EIO, 1));
        uint32_t n = 0;
        std::string out = traced([&] {
            if (c.new_form)
                dvapi_find_all_instances_n("dvfcdrv", &n);
            else
                dvapi_find_all_instances_o("dvfcx", &n);
        });
        EXPECT_TRUE(has(out, c.trace)) << out;
        auto p = ports();
        ASSERT_FALSE(p.empty());
        dvapi_priv_database *first = p[0];
        std::string f = c.fault;
        // A failed specifics query clears its feature bit. The new form still has its path and
        // host from the walk; the old form leaves both empty.
        if (f == "ioctl:0xfc") {
            EXPECT_FALSE(first->features & DV_FEAT_SPECIFICS);
            EXPECT_STREQ(first->phys_path, c.new_form ? "/dev/dvfcdrv" : "");
            EXPECT_EQ(first->host_no, c.new_form ? 5u : 0u);
        } else if (f == "ioctl:0x0:1") {
            // A failed node query leaves the attributes and the node name at zero.
            EXPECT_EQ(first->drvr_attr, 0u);
            EXPECT_EQ(first->wwnn[0], 0);
        } else if (f == "ioctl:0x0:2") {
            EXPECT_EQ(first->wwpn[0], 0);
        } else if (f == "ioctl:0x0:8") {
            // Kept, but without its PCI function.
            EXPECT_FALSE(first->features & DV_FEAT_CHIP);
            EXPECT_EQ(first->phy_info, nullptr);
        } else {
            ASSERT_NE(first->phy_info, nullptr);
            EXPECT_EQ(first->phy_info->running_fw_attributes, 0u);
        }
        // The records are freed here because every case walks again after a fresh start.
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
    }
}

TEST(DriverVersion, NewFeaturesThresholds)
{
    // Thresholds by major version: 7 needs at least 7.7.6 and 8 needs at least 8.1.7. 9 and above
    // always pass, 6 and below never do, and 8.0.x fails whatever its patch.
    struct Case {
        uint8_t major, minor, patch;
        bool keeps;
    } cases[] = {
        {6, 99, 99, false}, {7, 6, 99, false}, {7, 7, 5, false}, {7, 7, 6, true}, {7, 8, 0, true},
        {8, 0, 99, false},  {8, 1, 6, false},  {8, 1, 7, true},  {8, 2, 0, true}, {9, 0, 0, true},
        {0, 0, 0, false},
    };
    for (const Case &c : cases) {
        EXT_LN_DRV_VERSION v{c.major, c.minor, c.patch, 0, {}};
        EXPECT_EQ(dvapi_driver_has_new_features(v), c.keeps)
            << int(c.major) << "." << int(c.minor) << "." << int(c.patch);
    }
}

TEST_F(Walk, DriverFlagsNeedANewEnoughDriver)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> first_version; // of the first port; the others 10.2.9
        bool zioctlmod;
        uint32_t want_first, want_later;
    } cases[] = {
        {"new driver", {10, 2, 9}, false, DV_FEAT_DRV_FLAG4 | DV_FEAT_DRV_FLAG8, DV_FEAT_DRV_FLAG4 | DV_FEAT_DRV_FLAG8},
        {"8.01.06 clears for good", {8, 1, 6}, false, 0, 0},
        {"8.01.07 keeps", {8, 1, 7}, false, DV_FEAT_DRV_FLAG4 | DV_FEAT_DRV_FLAG8,
         DV_FEAT_DRV_FLAG4 | DV_FEAT_DRV_FLAG8},
        {"helper module loaded", {10, 2, 9}, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(dvsim::Fleet::from_json(ioctltest::kFleetJson));
        // All three ports report Flags 0xC. The walk turns this into DV_FEAT_DRV_FLAG4 and
        // DV_FEAT_DRV_FLAG8 only when the driver is new enough.
        for (int host : {5, 7, 6})
            drv->port(host).specifics.Flags = 0xC;
        // Only host 5, the first port walked, gets the tested version; hosts 7 and 6 keep 10.2.9.
        auto &v = drv->port(5).specifics.DrvVer;
        v.Major = c.first_version[0];
        v.Minor = c.first_version[1];
        v.Patch = c.first_version[2];
        // With the helper module marked as loaded, the bits are cleared even for a new driver.
        is_zioctlmod_loaded = c.zioctlmod ? 1 : 0;
        uint32_t n = 0;
        walk_n(&n);
        auto p = ports();
        ASSERT_EQ(p.size(), 3u);
        const uint32_t bits = DV_FEAT_DRV_FLAG4 | DV_FEAT_DRV_FLAG8;
        EXPECT_EQ(p[0]->features & bits, c.want_first);
        // In the 8.01.06 case the third port, itself on 10.2.9, also loses the bits: the first
        // port's version clears them for every later port.
        EXPECT_EQ(p[2]->features & bits, c.want_later);
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
    }
}

TEST(SerialNumber, CalculatedFromTheFoldedBytes)
{
    // Each case gives three folded bytes and a mask for the first byte. In the third case 0xE4
    // under 0x1F gives 0x04, as 0x04 does under 0x3F in the second, so both produce the same text.
    // The fourth gives a first letter past 'Z'.
    struct Case {
        uint8_t bytes[3];
        uint8_t mask;
        const char *want;
    } cases[] = {
        {{0x01, 0x02, 0x03}, 0x1F, "A66306"},
        {{0x04, 0x0A, 0x94}, 0x3F, "D00042"},
        {{0xE4, 0x0A, 0x94}, 0x1F, "D00042"}, // bits above the mask do not count
        {{0x3F, 0xFF, 0xFF}, 0x3F, "j94303"}, // past 'Z'
        {{0x00, 0x00, 0x00}, 0x1F, "A00000"},
    };
    for (const Case &c : cases) {
        char out[16];
        dvapi_calc_serialnum(c.bytes, c.mask, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
}

TEST_F(Walk, SerialNumbersOfOemBoardsAndOlderChips)
{
    // The adapter's serial text is "XYZ0000A00007". An OEM board (subsystem vendor
    // DV_VENDOR_SERVER) walked in the new form takes the node's text. The old form and other
    // boards get a calculated number.
    struct Case {
        const char *what;
        uint16_t device_id, ssvid, ssdid;
        bool new_form;
        const char *want;
    } cases[] = {
        {"OEM board, new form: the node's text", 0x7120, DV_VENDOR_SERVER, 0x0A01, true, "XYZ0000A"},
        {"OEM board, old form: calculated", 0x7120, DV_VENDOR_SERVER, 0x0A01, false, "A00007"},
        {"other board: calculated with 0x1F", 0x7120, 0xC3D5, 0x0201, true, "A00007"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto fleet = dvsim::Fleet::from_json(ioctltest::kFleetJson);
        // The new-form adapter is first in the fleet and the old-form one second.
        dvsim::Adapter &a = fleet.adapters[c.new_form ? 0 : 1];
        a.serial_num = "XYZ0000A00007";
        a.device_id = c.device_id;
        a.subsystem_vendor_id = c.ssvid;
        a.subsystem_device_id = c.ssdid;
        start(std::move(fleet));
        uint32_t n = 0;
        if (c.new_form)
            walk_n(&n);
        else
            dvapi_find_all_instances_o("dvfcx", &n);
        auto p = ports();
        ASSERT_FALSE(p.empty());
        ASSERT_NE(p[0]->phy_info, nullptr);
        EXPECT_STREQ(p[0]->phy_info->serial_num, c.want);
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
    }
}

TEST_F(Walk, OldFormFindsItsPortWithoutNewFormFields)
{
    uint32_t n = 0;
    EXPECT_EQ(dvapi_find_all_instances_o("dvfcx", &n), 0u);
    EXPECT_EQ(n, 1u);
    auto p = ports();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_STREQ(p[0]->phys_path, "/proc/scsi/dvfcx/HbaApiNode");
    EXPECT_EQ(p[0]->host_no, 9u);
    // No DV_FEAT_NEW_IOCTL here. Topology, port number and the capabilities query (0x26) belong to
    // the new form only.
    EXPECT_EQ(p[0]->features, DV_FEAT_SPECIFICS | DV_FEAT_CHIP);
    EXPECT_EQ(p[0]->topology, 0) << "new form only";
    ASSERT_NE(p[0]->phy_info, nullptr);
    EXPECT_EQ(p[0]->phy_info->port_number, 0) << "new form only";
    EXPECT_EQ(drv->count(0x26), 0u) << "no capabilities query in the old form";
}

TEST_F(Walk, NoNodeNoPorts)
{
    // A refused mknod leaves no node, so the new walk fails before it reaches the driver.
    sim->faults().add("mknod:/dev/dvfcdrv", dvsim::Fault::error(EPERM));
    uint32_t n = 0;
    std::string out = traced([&] { EXPECT_EQ(walk_n(&n), 1u); });
    EXPECT_TRUE(has(out, "not found: /dev/dvfcdrv")) << out;
    EXPECT_TRUE(ports().empty());

    // The old form without its node.
    out = traced([&] { EXPECT_EQ(dvapi_find_all_instances_o("dvfca", &n), 1u); });
    // The old-form walk over a missing node reports its open failure and finds nothing.
    EXPECT_TRUE(has(out, "device open failed, errno=")) << out;
    EXPECT_EQ(n, 0u);
}

// ---------------------------------------------------------------------------
// The library load over ioctl fleets

class Load : public IoctlSim {
protected:
    // Opens instance `inst`, checks its node and host, closes it again.
    void open_close(uint32_t inst, const char *path, uint32_t host)
    {
        int handle = 0;
        // SDOpenDevice loads the library and check_handle maps the public handle back to its port
        // record. Closing the only open handle unloads the library again, which the null
        // api_priv_database confirms.
        ASSERT_EQ(SDOpenDevice(inst, &handle), 0u);
        dvapi_priv_database *p = check_handle(static_cast<uint32_t>(handle));
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->phys_path, path);
        EXPECT_EQ(p->host_no, host);
        EXPECT_GE(p->oshandle, 0);
        EXPECT_EQ(SDCloseDevice(handle), 0u);
        EXPECT_EQ(api_priv_database, nullptr) << "unloaded with the last close";
    }
};

TEST_F(Load, NewIoctlFleet)
{
    // Public instance 2 is host 6, the third instance of the new-form walk.
    open_close(2, "/dev/dvfcdrv", 6);
}

TEST_F(Load, OldIoctlFleet)
{
    auto fleet = dvsim::Fleet::from_json(ioctltest::kFleetJson);
    // Removing the first adapter leaves only the old-form one, so instance 0 is host 9 on the proc
    // node.
    fleet.adapters.erase(fleet.adapters.begin());
    start(std::move(fleet));
    open_close(0, "/proc/scsi/dvfcx/HbaApiNode", 9);
}

TEST_F(Load, EsxFleets)
{
    for (bool old_form : {false, true}) {
        SCOPED_TRACE(old_form ? "old interface" : "new interface");
        auto fleet = dvsim::Fleet::from_json(ioctltest::kFleetJson);
        // The old-form pass removes adapter 0 and keeps the old-form adapter; the new-form pass
        // removes adapter 1.
        fleet.adapters.erase(fleet.adapters.begin() + (old_form ? 0 : 1));
        start(std::move(fleet));
        // An ESX uname, with the class attribute and /proc/devices unreadable, sends both forms to
        // their vmkdriver nodes.
        sim->set_uname_mode(dvsim::UnameMode::esx);
        sim->faults().add("open:/sys/class/dvfcdrv/dvfcdrv/dev", dvsim::Fault::error(ENOENT));
        sim->faults().add("open:/proc/devices", dvsim::Fault::error(ENOENT));
        // In the new form, instance 1 is host 7.
        if (old_form)
            open_close(0, "/dev/char/vmkdriver/HbaApiDev", 9);
        else
            open_close(1, "/dev/char/vmkdriver/dvfcdrv", 7);
    }
}

} // namespace
