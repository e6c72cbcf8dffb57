// Every writer of a host file against a lock that another writer keeps: each
// takes the lock of its file's folder before it reads the file, waits for it
// once (10 s in 50 ms steps), and without it writes nothing and reports its
// failure. One host holds every file the writers change, in a state each
// writer would change; a row runs its writer with the lock kept, then again
// with the lock free, so that the lock alone made the difference. The store's
// writers that call the store's own writer once they changed the text also
// race a second process: the lock must cover their read, not only the write.
#include "ioctl_fleet.h"

#include "conf_module_fixture.h"

#include "common/core/core_edif.h"
#include "common/core/core_propstr.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "Linux/src/oss.h"
#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_lbpolicy.h"
#include "sdmapi/dv_mgmt.h"
#include "sdmapi/dv_modparam.h"
#include "sdmapi/dv_oldstore.h"
#include "sdmapi/dv_persist.h"
#include "sdmapi/dv_store.h"
#include "sdmapi/dv_store_line.h"
#include "tests/sdmapi/host_race.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/utsname.h>
#include <vector>

namespace hostlocks {
namespace {

namespace fs = std::filesystem;
using ioctltest::read_file;
using ioctltest::write_file;

// Two ports, the first with one LUN, on a driver that keeps the newer store.
const char *kLockFleet = R"({ "adapters": [
  { "serial_num": "DVLCK00001", "transport": "sysfs-bsg", "device_id": "0x7460",
    "functions": [ { "pci": "0000:04:00.0", "host": 5,
      "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
      "rports": [ { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00",
                    "port_id": "0x010300", "target": 0, "luns": [ { "lun": 0, "block": "sdb" } ] } ] },
      { "pci": "0000:04:00.1", "host": 6,
        "wwnn": "20:00:00:0e:1e:00:00:06", "wwpn": "21:00:00:0e:1e:00:00:06" } ] }
  ],
  "host": { "files": { "/sbin/udevadm": "" } }
})";

// Runs every host-file writer while another process holds the lock on its folder, and races store
// writers against each other to check that no change is lost. SetUp gives the simulated uname the
// release kRelease, so the conf module sits at kConfKo. It opens both ports, requires each to keep
// the newer store, copies their port names into hba and hba1, and points the core library at a
// folder under the simulated root. lay_out writes a fresh set of files that each writer would
// change. snapshot collects every file under /etc, /lib/modules, the core folder and the rules
// backup, and changed compares two snapshots. The first test runs each row's writer with the lock
// held and then free; the second runs pairs of writers through hostrace::race on the store file.
constexpr const char *kRelease = "6.1.0";
// The module the conf-table row rewrites; its path carries kRelease, which SetUp sets as the
// simulated uname.
constexpr const char *kConfKo = "/lib/modules/6.1.0/kernel/drivers/scsi/dvfcdrv/dvfcdrv_conf.ko";
constexpr const char *kMe = "2100000e1e000005";
// kMe as eight bytes; it is the first port's WWPN in the fleet, and the store's slot 0 adapter
// entry names it.
const uint8_t kMeName[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x05};
// A store entry of no port here.
constexpr const char *kOther = "2100000e1e0000bb";
// A delete by this name must remove only the entry built with kOther.
const uint8_t kOtherName[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0xbb};

// Ends each entry with a literal backslash and semicolon: adapter_entry(0, kMe) gives
// scsi-dva0-adapter-port=2100000e1e000005\;.
std::string adapter_entry(uint32_t slot, const char *name)
{
    return "scsi-dva" + std::to_string(slot) + "-adapter-port=" + name + "\\;";
}
// Port kMe in slot 0 and one target with id 4, ending in a single line feed that lay_out drops for
// the module's copy.
const std::string kStore = adapter_entry(0, kMe) +
                           "scsi-dva0-tgt-4-di-0-node=5000000e1e000001\\;"
                           "scsi-dva0-tgt-4-di-0-port=5100000e1e000001\\;"
                           "scsi-dva0-tgt-4-di-0-control=11\\;\n";

// Target `n`: node and port name 0x50... and 0x51... with `n` last.
void target_names(uint8_t n, uint8_t (&node)[8], uint8_t (&port)[8])
{
    const uint8_t base[8] = {0x50, 0, 0, 0x0e, 0x1e, 0, 0, n};
    std::memcpy(node, base, 8);
    std::memcpy(port, base, 8);
    port[0] = 0x51;
}
// A list of target `n` alone, as target id `tid`.
std::unique_ptr<FOPORTSUMMARYLISTBUFFER> target_list(uint8_t n, uint8_t tid)
{
    auto l = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
    target_names(n, l->Entry[0].NodeName, l->Entry[0].PortName);
    l->Entry[0].TargetId = tid;
    l->EntryCount = 1;
    return l;
}
// Load-balancing type `type` for target `n`.
std::unique_ptr<FOLBPOLICYLIST> lb_list(uint8_t n, uint32_t type)
{
    auto l = std::make_unique<FOLBPOLICYLIST>();
    uint8_t node[8];
    target_names(n, node, l->Entry[0].TargetName);
    l->Entry[0].LbType = type;
    l->EntryCount = 1;
    return l;
}

std::string parent_of(const std::string &path) { return fs::path(path).parent_path().string(); }

using Files = std::map<std::string, std::string>;

// The paths whose bytes differ between two snapshots, or that only one holds.
std::vector<std::string> changed(const Files &before, const Files &after)
{
    std::vector<std::string> out;
    for (const auto &[path, bytes] : before)
        if (auto it = after.find(path); it == after.end() || it->second != bytes)
            out.push_back(path);
    // A path present only after the run counts as changed, so a new backup or private copy fails
    // the lock check.
    for (const auto &[path, bytes] : after)
        if (!before.count(path))
            out.push_back(path);
    return out;
}

// Every file below `folder` (a link as its target), by path.
void snapshot_into(const std::string &folder, Files &out)
{
    // A missing folder adds nothing, so files a writer creates under it show as new paths.
    if (!fs::exists(folder))
        return;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        // A link is recorded by its target text and not followed, so a swapped link shows as a
        // change.
        if (e.is_symlink())
            out[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            out[e.path().string()] = read_file(e.path().string());
    }
}

class HostLocks : public ioctltest::IoctlLibSim {
protected:
    // Requires both ports to keep the newer store. It points the core library at core_dir, with a
    // trailing slash, before CoreInitialize.
    void SetUp() override
    {
        start(dvsim::Fleet::from_json(kLockFleet));
        struct utsname u {};
        std::snprintf(u.release, sizeof u.release, "%s", kRelease);
        sim->set_uname(u);
        is_udevadm = 1;
        sim->on_command("/sbin/scsi_id -g -u -s /block/sdb 2> /dev/null", "3600a0b80000000000001\n");
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        // check_handle gives the port's database entry; its wwpn fills hba.PortName, which the
        // persistent-save rows of port 0 pass.
        port = check_handle(static_cast<uint32_t>(h));
        ASSERT_TRUE(port);
        ASSERT_EQ(dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(h), 0), 1) << "the newer store";
        std::memcpy(hba.PortName, port->wwpn, 8);
        ASSERT_EQ(SDOpenDevice(1, &h1), 0u);
        ASSERT_EQ(dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(h1), 1), 1);
        std::memcpy(hba1.PortName, check_handle(static_cast<uint32_t>(h1))->wwpn, 8);
        OSSSetConfigPath((core_dir() + "/").c_str());
        CoreInitialize();
    }
    void TearDown() override
    {
        // Frees the EDIF list built by configAdd before the base class tears down the simulator.
        CoreEDifConfigDestroyList(&edif);
        IoctlLibSim::TearDown();
    }
    std::string host(const std::string &path) const { return sim->map_path(path); }
    std::string core_dir() const { return sim->root() + "/agent"; }

    // The files of every writer, each in a state its writer would change;
    // `store` the newer store's text.
    void lay_out(const std::string &store = kStore)
    {
        // Removes everything a previous row may have changed, including the rules backup and the
        // core folder, so every row starts from the same bytes.
        for (const char *top : {"/etc", "/lib/modules", DV_UDEV_RULES_BACKUP})
            fs::remove_all(host(top));
        fs::remove_all(core_dir());
        // The old store's options line uses this port's driver instance as its slot, so the entry
        // belongs to port 0.
        const std::string slot = std::to_string(port->drvr_inst);
        write_file(host(DV_UDEV_RULES_FILE), "# kept\n");
        write_file(host(DV_MODPROBE_CONF), "options dvfcdrv dv2xtanvor=0\n");
        write_file(host("/etc/modules.conf"), "alias scsi_hostadapter dvfcdrv\noptions dvfcdrv ConfigRequired=1 "
                                              "dv2xopts=scsi-dva" + slot + "-adapter-port=" + kMe + "\\;\n");
        write_file(host("/etc/dvfcdrv.conf"), store);
        // The module's copy of the store lacks the file's line feed: copying
        // the file into it changes it.
        const std::string copy = store.substr(0, store.size() - 1);
        // Builds the conf module with a dvfcdrv_conf table holding the copy without its line feed,
        // so the conf-table row always has a difference to write.
        conftest::write_module(host(kConfKo), 8192, 512,
                               conftest::table("dvfcdrv_conf", {conftest::options(copy, 60000)}));
        write_file(core_dir() + "/agent.properties", "a=1\n");
        write_file(core_dir() + "/edif.conf", "old\n");
        // The /etc properties differ from the core copy and from the .orig file, so the merge has
        // something to change.
        write_file(host("/etc/agent.properties"), "a=1\nb=2\n");
        write_file(host("/etc/agent.properties.orig"), "a=0\n");
    }
    Files snapshot() const
    {
        Files out;
        for (const char *top : {"/etc", "/lib/modules"})
            snapshot_into(host(top), out);
        snapshot_into(core_dir(), out);
        // The backup is keyed by its host name and not by its mapped path like the other entries;
        // it exists only once a writer has made it.
        if (fs::exists(host(DV_UDEV_RULES_BACKUP)))
            out[DV_UDEV_RULES_BACKUP] = read_file(host(DV_UDEV_RULES_BACKUP));
        return out;
    }

    int h = 0, h1 = 0;
    dvapi_priv_database *port = nullptr;
    // The port names of the two ports, copied in SetUp; hba goes with saves through port 0 and
    // hba1 with saves through port 1.
    FOHBADATA hba{}, hba1{};
    // Built by configAdd in the test and freed in TearDown.
    PEDIFCONF edif = nullptr;
};

TEST_F(HostLocks, EveryWriterWithoutItsLockFailsAndLeavesItsFilesAsTheyWere)
{
    // Gives the EDIF list one section, so writing it has content to change edif.conf.
    configAdd(&edif, "load", 1, EDIF_TYPE_SECTION, 0);
    const auto targets = target_list(1, 6);
    struct Row {
        const char *writer;
        std::string folder; // whose lock is kept
        // What run returns with the lock free and with it held. The rows keep their APIs' own
        // conventions: 0 and an error code, the DV_MODPARAM codes, 0 and 1, or 1 or 0 and -1.
        int64_t ok, failed;
        std::function<int64_t()> run;
    };
    const std::string conf_dir = parent_of(kConfKo);
    const Row rows[] = {
        {"persistent LUN names (rules file)", parent_of(DV_UDEV_RULES_FILE), 0, SDERR_CONFIG_FAILED,
         [&] {
             char name[] = "a";
             return SDSetLunUdevName(h, 0, 0, 0, reinterpret_cast<SD_UINT8 *>(name));
         }},
        {"module parameters", parent_of(DV_MODPROBE_CONF), DV_MODPARAM_OK, DV_MODPARAM_FAILED,
         [] {
             uint32_t ext = 99;
             dvapi_set_driver_module_param_conf(DV_TANVOR_PARAM, 1, &ext);
             return ext;
         }},
        {"the options line", "/etc", 0, SDERR_CONFIG_FAILED,
         [&] { return dvapi_set_drv_param_optline(port, "options dvfcdrv Bind=1\n"); }},
        {"a feature switch", "/etc", 0, SDERR_CONFIG_FAILED,
         [&] { return SDSetHbaFeature(static_cast<SD_UINT32>(h), DV_FEATURE_BIND_PID, 1, 0); }},
        {"the feature list", "/etc", 0, SDERR_CONFIG_FAILED,
         [&] {
             FEATURE_SET_LIST list{1, {{DV_FEATURE_BIND_PID, 1, 0, 0}}};
             return SDSetHbaFeatureList(static_cast<SD_UINT32>(h), &list);
         }},
        {"the store and its backup", "/etc", 0, SDERR_CONFIG_FAILED,
         [] { return dvapi_save_line_to_file("dvfcdrv", "scsi-dva0-adapter-port=2100000e1e000009\\;\n"); }},
        {"a persistent save", "/etc", 0, SDERR_CONFIG_FAILED,
         [&] { return ISDFoSetTargetData(h, 0, &hba, targets.get(), 1); }},
        {"a persistent delete", "/etc", 0, SDERR_CONFIG_FAILED,
         [] { return ISDFoDeletePersistentDeviceEntry(kMeName); }},
        {"load balancing", "/etc", 0, SDERR_CONFIG_FAILED,
         [&] { return ISDFoSetLBPolicy(static_cast<uint32_t>(h), 0, lb_list(1, 2).get(), 1); }},
        {"the old store: a port's data", "/etc", 0, SDERR_CONFIG_FAILED,
         [&] { return dvapi_set_data_to_old_persist_store(port, &hba, nullptr, targets.get()); }},
        {"the old store: its options line", "/etc", 0, SDERR_CONFIG_FAILED,
         [&] { return dvapi_set_optline_to_old_file(port, "options dvfcdrv ConfigRequired=1 dv2xopts=\n"); }},
        {"the old store: a delete", "/etc", 0, SDERR_CONFIG_FAILED,
         [] {
             dv_hbalist table;
             int deleted = 0;
             return dvapi_del_old_persist_dev_entry("dvfcdrv", table.get(), &deleted, kMeName);
         }},
        {"the old store: the switch to the newer store", "/etc", 0, SDERR_CONFIG_FAILED,
         [] { return dvapi_update_old_conf_file("dvfcdrv", 0); }},
        {"the conf module's table", conf_dir, 0, 1, [] {
             // The conf-table writer's stderr is captured and discarded, keeping the test output
             // quiet.
             testing::internal::CaptureStderr();
             int rc = dvapi_set_opt_vals("dvfcdrv", "");
             testing::internal::GetCapturedStderr();
             return rc;
         }},
        {"agent properties", core_dir(), 0, -1, [] { return CoreSetStringIntoPropertiesFile("k=v", 0); }},
        {"a preference setter", core_dir(), 0, -1, [] { return CoreSetTolmexValue("node.agent.tolmex.k", 1); }},
        {"the settings merge under /etc", "/etc", 0, -1, [] { return MergePropertiesFiles(); }},
        {"the EDIF list", core_dir(), 1, -1,
         [&] { return CoreEDifConfigWriteToFile(edif, (core_dir() + "/edif.conf").c_str()); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.writer);
        lay_out();
        const auto before = snapshot();
        // Every flock on the row's folder answers EWOULDBLOCK. A writer that skips the lock, or
        // locks another folder, would change files and fail the snapshot check.
        sim->faults().add("flock:" + r.folder, dvsim::Fault::error(EWOULDBLOCK));
        sim->clear_sleeps();
        EXPECT_EQ(r.run(), r.failed);
        // One wait is DV_HOST_LOCK_WAIT_MS split into steps of DV_HOST_LOCK_STEP_MS, each sleep
        // 0.05 s. With 10 s and 50 ms that is 200 sleeps, and a second wait would double the list.
        EXPECT_EQ(sim->sleeps(), std::vector<double>(DV_HOST_LOCK_WAIT_MS / DV_HOST_LOCK_STEP_MS, 0.05))
            << "one wait for the lock";
        // Nothing may differ, not even a backup or a private copy.
        EXPECT_EQ(changed(before, snapshot()), std::vector<std::string>{});
        // Clearing the fault frees the lock, and the files are still as lay_out wrote them.
        sim->faults().clear();

        // The lock free: the same call changes the files.
        EXPECT_EQ(r.run(), r.ok);
        // A change with the lock free shows that the lock alone made the first run fail.
        EXPECT_FALSE(changed(before, snapshot()).empty());
    }
}

TEST_F(HostLocks, TwoStoreWritersAtOnceLoseNoChange)
{
    struct Row {
        const char *writers;
        std::string store;
        std::function<bool()> first, second;
        std::vector<std::string> kept, gone; // texts of the store afterwards, and texts it no longer holds
    };
    const auto t1 = target_list(1, 6), t2 = target_list(2, 7);
    // Saves through two ports into slots 0 and 1, deletes two store entries, and sets types for
    // two targets through one port.
    const Row rows[] = {
        {"persistent saves of two ports", kStore,
         [&] { return ISDFoSetTargetData(h, 0, &hba, t1.get(), 1) == 0; },
         [&] { return ISDFoSetTargetData(h1, 1, &hba1, t2.get(), 1) == 0; },
         {"-tgt-6-di-0-port=5100000e1e000001", "-tgt-7-di-0-port=5100000e1e000002"}, {}},
        {"persistent deletes of two entries", adapter_entry(0, kMe) + adapter_entry(1, kOther) + "\n",
         [] { return ISDFoDeletePersistentDeviceEntry(kMeName) == 0; },
         [] { return ISDFoDeletePersistentDeviceEntry(kOtherName) == 0; }, {}, {kMe, kOther}},
        {"load-balancing types of two targets", kStore,
         [&] { return ISDFoSetLBPolicy(static_cast<uint32_t>(h), 0, lb_list(1, 2).get(), 1) == 0; },
         [&] { return ISDFoSetLBPolicy(static_cast<uint32_t>(h), 0, lb_list(2, 3).get(), 1) == 0; },
         {"scsi-lbtype-2-key0-tgtname=5100000e1e000001", "scsi-lbtype-3-key0-tgtname=5100000e1e000002"}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.writers);
        lay_out(r.store);
        // Both outcomes must be 0. Afterwards the store must hold both changes, which fails if a
        // writer read the store before taking the lock and wrote back text without the other's
        // change.
        const hostrace::Outcome o = hostrace::race(*sim, "/etc/dvfcdrv.conf", r.first, r.second);
        EXPECT_EQ(o.first, 0);
        EXPECT_EQ(o.second, 0);
        const std::string now = read_file(host("/etc/dvfcdrv.conf"));
        // Each kept text is one writer's change, so both must survive; each gone text must be
        // absent, since both deletes must take effect.
        for (const std::string &t : r.kept)
            EXPECT_NE(now.find(t), std::string::npos) << t << " in " << now;
        for (const std::string &t : r.gone)
            EXPECT_EQ(now.find(t), std::string::npos) << t << " in " << now;
    }
}

} // namespace
} // namespace hostlocks
