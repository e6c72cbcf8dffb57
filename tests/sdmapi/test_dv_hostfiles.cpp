// The files that the API changes on the host (the modprobe configuration, the
// udev rules of LUN names and the Tanvor switch) against one table of
// hazards: a link at the target, at the backup or at the old fixed /tmp
// names, a folder that cannot be written, and a failure of open, write,
// fsync or rename. A failure leaves the file byte-identical and no private
// file behind; only fixed commands and checked scsi_id lines reach the shell.
#include "sdmapi/dv_mgmt.h"
#include "sdmapi/dv_modparam.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sddbg.h"
#include "sim/sim.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dvsim::Fault;

// Drives three host-file writers through a table of hazards on a simulated host. For each case it
// checks four things: the status, that the target holds its old or new bytes, that the victim file
// was never written through a link, and that no private copy is left beside the target. The
// fixture builds the simulator from a one-adapter fleet whose host already holds the files the
// writers touch. It answers the scsi_id command with a fixed GUID and opens adapter 0. Helpers map
// each host path into the simulator's root, so the test can read, write and link the files there.
// Each case resets every file, plants one hazard, runs the writer, undoes the hazard and only then
// checks the results.
const char *kHostFleet = R"({ "adapters": [
  { "serial_num": "DVBSG00001", "transport": "sysfs-bsg", "device_id": "0x7460",
    "functions": [ { "pci": "0000:04:00.0", "host": 5,
      "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
      "rports": [ { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00",
                    "port_id": "0x010300", "target": 0, "luns": [ { "lun": 0, "block": "sdb" } ] } ] } ] }
  ],
  "host": { "files": { "/sbin/udevadm": "", "/sys/module/dvfcdrv/parameters/dv2xtanvor": "0\n",
                       "/etc/udev/rules.d/99-DV-SAN.rules": "", "/etc/modprobe.d/dvfcdrv.conf": "" } }
})";

// The answer SetUp registers for kScsiId, plus a line feed; the expected rules text after a
// successful udev change matches on this value.
constexpr const char *kGuid = "3600a0b80000000000001";
// SetUp registers an answer for exactly this command line, and the command check accepts it and
// /sbin/udevadm trigger and nothing else.
constexpr const char *kScsiId = "/sbin/scsi_id -g -u -s /block/sdb 2> /dev/null";
constexpr const char *kConf = "/etc/modprobe.d/dvfcdrv.conf";
constexpr const char *kParam = "/sys/module/dvfcdrv/parameters/dv2xtanvor";
// The plain file every link hazard points at; it must still read victim after every run, and
// strays skips its name.
constexpr const char *kVictim = "/etc/victim";
// Each name is removed before a case and linked to kVictim only by the /tmp hazard, so afterwards
// each must be a link exactly when that hazard ran.
const char *const kOldTmpNames[] = {"/tmp/DV-SAN.tmprules", "/tmp/dvtmp.txt", "/tmp/dvtmpopts.txt"};

// One writer of a host file: what it replaces, the file before and after, and
// the status it gives on success and on failure.
struct Writer {
    const char *name;
    const char *target;
    std::string before, after;
    // The status expected from run when the hazard still lets the write succeed, and when it must
    // fail.
    uint32_t ok, failed;
    // Calls the API with the open handle and returns its status; the modprobe writer ignores the
    // handle.
    std::function<uint32_t(int handle)> run;
};

// Two of the three writers replace kConf, so each case rewrites the target with that writer's
// before text.
std::vector<Writer> writers()
{
    // The rules after a successful change: the existing line kept, then two lines for the name a,
    // one for block names ending in a digit and one for the rest, both keyed on kGuid.
    const std::string rules_after =
        std::string("# mine\n") +
        "KERNEL==\"sd*[0-9]\", SUBSYSTEM==\"block\", ATTRS{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"" + kGuid +
        "\", SYMLINK+=\"a_part%n \"\n" +
        "KERNEL==\"sd*[!0-9]\", SUBSYSTEM==\"block\", ATTRS{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"" + kGuid +
        "\", SYMLINK+=\"a \"\n";
    return {
        {"modprobe configuration", kConf, "options dvfcdrv dv2xtanvor=0\nblacklist x\n",
         "options dvfcdrv dv2xtanvor=1\nblacklist x\n", 0, 1,
         [](int) {
             // Preset to 99, which matches neither 0 nor 1, so a call that never sets the status
             // fails the check.
             uint32_t ext = 99;
             dvapi_set_driver_module_param_conf(DV_TANVOR_PARAM, 1, &ext);
             return ext;
         }},
        {"udev rules", DV_UDEV_RULES_FILE, "# mine\n", rules_after, 0, SDERR_CONFIG_FAILED,
         [](int h) {
             // A writable buffer holding a and its terminator, since the call takes a non-const
             // pointer.
             char name[] = "a";
             return SDSetLunUdevName(h, 0, 0, 0, reinterpret_cast<SD_UINT8 *>(name));
         }},
        {"Tanvor switch", kConf, "options dvfcdrv dv2xtanvor=0\n", "options dvfcdrv dv2xtanvor=1\n", 0,
         SDERR_CONFIG_FAILED, [](int h) { return SDEnableTanvorFC(h, 0); }},
    };
}

// Everything before the last slash: /etc/modprobe.d/dvfcdrv.conf gives /etc/modprobe.d; a path
// with no slash comes back whole, as substr takes npos as all.
std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

class HostFiles : public ::testing::Test {
public: // the hazards of the table plant through these

    // Clears dv_debug and sets is_udevadm before opening adapter 0, whose handle h each writer's
    // run receives; the ASSERT ends the test if the open fails.
    void SetUp() override
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kHostFleet));
        dv_debug = 0;
        is_udevadm = 1;
        sim->on_command(kScsiId, std::string(kGuid) + "\n");
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
    }
    void TearDown() override
    {
        // Unloads the library only when a port database was loaded, then drops the simulator so no
        // file or fault carries over to the next test.
        if (api_priv_database)
            dvapi_unload_lib();
        sim.reset();
    }
    // Every path goes through the simulator's mapping, so /etc/victim names a file under the
    // simulated root.
    std::string host(const std::string &path) const { return sim->map_path(path); }
    // Reads the file whole in binary; a missing file gives an empty string, because the unopened
    // stream yields no characters.
    std::string read(const std::string &path) const
    {
        std::ifstream in(host(path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Removes the path first, so a link left by an earlier hazard is replaced by a plain file and
    // not written through.
    void write(const std::string &path, const std::string &text) const
    {
        fs::remove(host(path));
        std::ofstream(host(path), std::ios::binary) << text;
    }
    // The link stores the mapped path of `to`, so following it reaches the simulated file.
    void link(const std::string &path, const std::string &to) const
    {
        fs::remove(host(path));
        fs::create_symlink(host(to), host(path));
    }
    // The names in the target's folder other than the files we put there.
    std::vector<std::string> strays(const Writer &w) const
    {
        std::vector<std::string> out;
        // Only the target's own folder is listed, which is where a leftover private copy would
        // appear.
        for (const auto &e : fs::directory_iterator(host(folder_of(w.target)))) {
            std::string n = e.path().filename();
            if (n != fs::path(w.target).filename() && n != "victim")
                out.push_back(n);
        }
        return out;
    }

    std::unique_ptr<dvsim::Sim> sim;
    int h = 0;
};

// Runs 3 writers against 8 hazards, 24 cases, each traced by writer and hazard name.
TEST_F(HostFiles, EveryWriterKeepsTheOldFileOnEveryHazard)
{
    struct Hazard {
        const char *name;
        // True where the writer must work around the hazard and still succeed: a link at the
        // backup or at the old /tmp names.
        bool succeeds;
        // Plants the hazard for the writer; returns what undoes it (or nothing).
        std::function<std::function<void()>(HostFiles &, const Writer &)> plant;
    };
    const Hazard hazards[] = {
        {"a link at the target", false,
         [](HostFiles &t, const Writer &w) {
             t.link(w.target, kVictim);
             return std::function<void()>();
         }},
        {"a link at the backup", true,
         [](HostFiles &t, const Writer &) {
             t.link(DV_UDEV_RULES_BACKUP, kVictim);
             return std::function<void()>();
         }},
        {"links at the old fixed /tmp names", true,
         [](HostFiles &t, const Writer &) {
             for (const char *n : kOldTmpNames)
                 t.link(n, kVictim);
             return std::function<void()>();
         }},
        {"a folder that cannot be written", false,
         [](HostFiles &t, const Writer &w) {
             std::string dir = t.host(folder_of(w.target));
             // A bind mount of the folder onto itself followed by a read-only remount makes the
             // folder unwritable; the returned undo unmounts it before any check reads or lists
             // files.
             EXPECT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0);
             EXPECT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
             return std::function<void()>([dir] { EXPECT_EQ(::umount2(dir.c_str(), 0), 0); });
         }},
        {"the target cannot be opened", false,
         [](HostFiles &t, const Writer &w) {
             // The open and rename faults are keyed by the target's path and the write and fsync
             // faults by its folder; every planted fault must be hit, as checked after the run.
             t.sim->faults().add(std::string("open:") + w.target, Fault::error(EIO, 1));
             return std::function<void()>();
         }},
        {"a write that stops midway", false,
         [](HostFiles &t, const Writer &w) {
             t.sim->faults().add("write:" + folder_of(w.target), Fault::torn_write(3, 1));
             return std::function<void()>();
         }},
        {"a failed fsync", false,
         [](HostFiles &t, const Writer &w) {
             t.sim->faults().add("fsync:" + folder_of(w.target), Fault::error(EIO, 1));
             return std::function<void()>();
         }},
        {"a failed rename", false,
         [](HostFiles &t, const Writer &w) {
             t.sim->faults().add(std::string("rename:") + w.target, Fault::error(EIO, 1));
             return std::function<void()>();
         }},
    };
    for (const Writer &w : writers()) {
        for (const Hazard &hz : hazards) {
            SCOPED_TRACE(std::string(w.name) + ": " + hz.name);
            // Resets everything a hazard or earlier case may have changed: the target, the
            // run-time parameter, the victim, the old /tmp names and the rules backup.
            write(w.target, w.before);
            write(kParam, "0\n");
            write(kVictim, "victim\n");
            for (const char *n : kOldTmpNames)
                fs::remove(host(n));
            fs::remove(host(DV_UDEV_RULES_BACKUP));
            // Remembers the command count, so only this case's commands are checked.
            size_t commands_before = sim->commands().size();

            // The undo runs before any check, so the read-only mount is gone when files are read
            // and strays are listed.
            auto undo = hz.plant(*this, w);
            uint32_t status = w.run(h);
            if (undo)
                undo();

            EXPECT_EQ(status, hz.succeeds ? w.ok : w.failed);
            // A fault left unused means the writer never reached that step and the case proves
            // nothing; the faults are cleared so the next case starts clean.
            EXPECT_TRUE(sim->faults().unused().empty());
            sim->faults().clear();
            EXPECT_EQ(read(kVictim), "victim\n") << "a link was followed";
            // A target that is still a link means the writer refused it. That is allowed only for
            // a hazard expected to fail, and the victim check above already covers its contents.
            if (fs::is_symlink(host(w.target))) {
                EXPECT_FALSE(hz.succeeds);
            } else {
                EXPECT_EQ(read(w.target), hz.succeeds ? w.after : w.before);
            }
            // strays skips the target and the victim, so any other name in the folder is a
            // leftover private copy.
            EXPECT_EQ(strays(w), std::vector<std::string>{}) << "a private file was left";
            for (const char *n : kOldTmpNames)
                EXPECT_EQ(fs::is_symlink(host(n)), std::string(hz.name) == "links at the old fixed /tmp names") << n;
            // Only the udev writer keeps a backup; after a success it must be a plain file holding
            // the old rules, even when a link was planted at its name.
            if (w.target == std::string(DV_UDEV_RULES_FILE) && hz.succeeds) {
                EXPECT_FALSE(fs::is_symlink(host(DV_UDEV_RULES_BACKUP)));
                EXPECT_EQ(read(DV_UDEV_RULES_BACKUP), w.before) << "the backup holds the old file";
            }
            // Only the scsi_id query and udevadm trigger may appear among this case's commands.
            auto all = sim->commands();
            for (size_t i = commands_before; i < all.size(); i++)
                EXPECT_TRUE(all[i] == kScsiId || all[i] == "/sbin/udevadm trigger") << all[i];
        }
    }
}

// With a link at the run-time parameter, the call reports SDERR_NOT_SUPPORTED and leaves the
// victim and the configuration untouched.
TEST_F(HostFiles, TheRunTimeParameterIsNeverWrittenThroughALink)
{
    write(kVictim, "victim\n");
    write(kConf, "options dvfcdrv dv2xtanvor=0\n");
    link(kParam, kVictim);
    EXPECT_EQ(SDEnableTanvorFC(h, 0), SDERR_NOT_SUPPORTED) << "as a driver without the parameter";
    EXPECT_EQ(read(kVictim), "victim\n");
    EXPECT_EQ(read(kConf), "options dvfcdrv dv2xtanvor=0\n");

    // A write of the run-time value that fails leaves the configuration alone.
    write(kParam, "0\n");
    // A torn write in the parameter's folder must make the call fail before the configuration file
    // changes.
    sim->faults().add("write:" + folder_of(kParam), Fault::torn_write(1, 1));
    EXPECT_NE(SDEnableTanvorFC(h, 0), 0u);
    EXPECT_EQ(read(kConf), "options dvfcdrv dv2xtanvor=0\n");
}

} // namespace
