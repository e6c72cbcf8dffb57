// Firmware dumps and the FCE trace buffer of sysfs ports: the dump folder
// that the udev script fills, the driver's fw_dump and fw_dump_size
// attributes (a dump model in the simulator) and the debugfs file.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sim/devattrs.h"
#include "sim/sim.h"
#include "sim_ports.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
// Every call below gets ext preset to this value, so a call that never writes ext cannot pass for
// one that wrote an expected status.
constexpr uint32_t kSentinel = 0xA5A5A5A5;
// The tests build and fill this folder through host(), which places it inside the simulator's root
// and not on the real system.
constexpr const char *kDumpDir = "/opt/Dravik_Corporation/FW_Dumps";

// The fleet has one sysfs adapter with one function at SCSI host 5. SetUp expects start() to
// report exactly one port and then looks that port up by host number 5.
const char *kFleet = R"({ "adapters": [
  { "serial_num": "DVSYS00001", "transport": "sysfs", "device_id": "0x7520",
    "functions": [ { "pci": "0000:07:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05" } ] }
] })";

// Byte i is seed + 13·i cut to eight bits, so seed 1 gives 1, 14, 27, 40. The pattern never
// matches the 0xEE fill, so a copied dump can be told apart from an untouched buffer.
Bytes ramp(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// Each test starts the one-port fleet and adds the simulated dump attributes to host 5. It keeps
// the handle so the test can set the dump contents and then read back the commands the library
// wrote.
class Dump : public SimPorts {
protected:
    void SetUp() override
    {
        ASSERT_EQ(start(kFleet), 1u);
        p = port(5);
        ASSERT_NE(p, nullptr);
        // The handle belongs to the fixture. TearDown drops it before the base class takes down
        // the simulator it was installed into.
        dump = dvsim::install_fw_dump(*sim, 5);
    }
    void TearDown() override
    {
        // This is released first so the dump model never outlives the simulator that holds it.
        dump.reset();
        SimPorts::TearDown();
    }
    // The host's files outside sysfs, as the system names them.
    std::string host(const std::string &path) { return sim->map_path(path); }
    // Creates the parent folders, then writes the file. Only the file names matter to the library,
    // so the default "x" content is enough.
    void plant(const std::string &path, const std::string &text = "x")
    {
        fs::create_directories(fs::path(host(path)).parent_path());
        std::ofstream(host(path), std::ios::trunc) << text;
    }
    // Both files are removed before any is planted again, so each case sees exactly the rule and
    // script it asks for, whatever the case before it left.
    void install_udev(bool rule, bool script)
    {
        fs::remove(host("/etc/udev/rules.d/99-dvfcdrv.rules"));
        fs::remove(host("/lib/udev/dvfcdrv_udev.sh"));
        if (rule)
            plant("/etc/udev/rules.d/99-dvfcdrv.rules");
        if (script)
            plant("/lib/udev/dvfcdrv_udev.sh");
    }
    // The folder is emptied and made again, so a case sees only the names it lists and none from
    // earlier cases.
    void dump_files(const std::vector<std::string> &names)
    {
        fs::remove_all(host(kDumpDir));
        fs::create_directories(host(kDumpDir));
        for (const auto &n : names)
            plant(std::string(kDumpDir) + "/" + n);
    }
    // The buffer is read up to its first NUL byte. It is used where the library has written a dump
    // file path into the buffer.
    std::string text(const Bytes &b) { return std::string(reinterpret_cast<const char *>(b.data())); }

    dvapi_priv_database *p = nullptr;
    std::shared_ptr<dvsim::FwDumpAttr> dump;
};

// ---- the dump folder ----

TEST_F(Dump, TheUdevRuleAndScriptTogetherChooseTheDumpFolder)
{
    // A dump is present in the driver from the start, so a fallback read in any case has data to
    // return.
    dump->set_fw_dump(ramp(64));
    // This one name matches host 5, so only the udev files decide whether it is reported.
    dump_files({"dvfcdrv_fw_dump_5_20240115_101500"});
    // Only rule and script together make the call report the dump file's path as DV_EXT_DUMP_FILE.
    // If either is missing, the call reads the driver's dump instead and reports DV_EXT_OK.
    struct Case {
        bool rule, script;
        uint32_t ext;
    } cases[] = {
        {true, true, DV_EXT_DUMP_FILE},
        {true, false, DV_EXT_OK},
        {false, true, DV_EXT_OK},
        {false, false, DV_EXT_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rule) + std::to_string(c.script));
        install_udev(c.rule, c.script);
        // A complete driver read leaves the dump empty, as FirmwareDumpFromTheDriver checks. The
        // dump is therefore set again before every case.
        dump->set_fw_dump(ramp(64));
        Bytes buf(256, 0xEE);
        uint32_t size = 256, ext = kSentinel;
        EXPECT_EQ(dvsysfs_get_fw_dump(0, p, buf.data(), &size, &ext), 0);
        EXPECT_EQ(ext, c.ext);
        // Both outcomes leave the caller's size at 256: the path result does not change it, and a
        // 64-byte dump read into 256 bytes does not lower it.
        EXPECT_EQ(size, 256u);
        if (c.ext == DV_EXT_DUMP_FILE) {
            EXPECT_EQ(text(buf), std::string(kDumpDir) + "/dvfcdrv_fw_dump_5_20240115_101500");
        } else {
            // Only the first 64 bytes are compared, the size of the dump that was set.
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 64), ramp(64)) << "read from the driver";
        }
    }
}

TEST_F(Dump, TheNewestDumpFileByItsStampWins)
{
    // Rule and script are both present, so the dump folder is searched in every case.
    install_udev(true, true);
    // want is the name expected back. mpi selects dvsysfs_get_mpi_fw_dump, which looks for its own
    // prefix.
    struct Case {
        const char *name;
        std::vector<std::string> files;
        const char *want; // nullptr: no file, the driver's dump is read
        bool mpi = false;
    } cases[] = {
        {"later day", {"dvfcdrv_fw_dump_5_20240116_000001", "dvfcdrv_fw_dump_5_20240115_235959"},
         "dvfcdrv_fw_dump_5_20240116_000001"},
        {"later time of one day", {"dvfcdrv_fw_dump_5_20240115_101500", "dvfcdrv_fw_dump_5_20240115_101501"},
         "dvfcdrv_fw_dump_5_20240115_101501"},
        {"equal stamps: the last listed", {"dvfcdrv_fw_dump_5_20240115_101500.a", "dvfcdrv_fw_dump_5_20240115-101500.b"},
         "dvfcdrv_fw_dump_5_20240115_101500.a"},
        {"the prefix after other characters", {"host-dvfcdrv_fw_dump_5_20240201_080000.bin"},
         "host-dvfcdrv_fw_dump_5_20240201_080000.bin"},
        {"another host's and the MPI dump are not this one",
         {"dvfcdrv_fw_dump_15_20250101_000000", "dvfcdrv_mpi_fw_dump_5_20250101_000000",
          "dvfcdrv_fw_dump_5_20240101_000000"},
         "dvfcdrv_fw_dump_5_20240101_000000"},
        {"a name too short for its stamp is skipped",
         {"dvfcdrv_fw_dump_5_2024", "dvfcdrv_fw_dump_5_20240101_1200", "dvfcdrv_fw_dump_5_20240101_000000"},
         "dvfcdrv_fw_dump_5_20240101_000000"},
        {"none matches", {"dvfcdrv_fw_dump_5_", "other_file"}, nullptr},
        {"the MPI dump's own prefix", {"dvfcdrv_mpi_fw_dump_5_20240301_000000", "dvfcdrv_fw_dump_5_20250101_000000"},
         "dvfcdrv_mpi_fw_dump_5_20240301_000000", true},
    };
    // In these cases a name matches only if the host's full prefix appears somewhere in it and
    // fourteen stamp digits follow. A name with host 15 or with the MPI prefix does not contain
    // the firmware prefix for host 5. Among matching regular files, the largest stamp is expected.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dump_files(c.files);
        dump->set_fw_dump(ramp(32));
        // The command count is taken before the call. A path result can then be shown to have sent
        // nothing to the driver.
        const size_t asked = dump->commands().size();
        Bytes buf(256, 0xEE);
        uint32_t size = 256, ext = kSentinel;
        EXPECT_EQ(c.mpi ? dvsysfs_get_mpi_fw_dump(0, p, buf.data(), &size, &ext)
                        : dvsysfs_get_fw_dump(0, p, buf.data(), &size, &ext),
                  0);
        if (c.want) {
            EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_DUMP_FILE));
            EXPECT_EQ(text(buf), std::string(kDumpDir) + "/" + c.want);
            EXPECT_EQ(size, 256u) << "the size is not changed";
            EXPECT_EQ(dump->commands().size(), asked) << "the driver is not asked";
        } else {
            // With no matching name, the driver's 32-byte dump is read. Only a zero ext is checked
            // here.
            EXPECT_EQ(ext, 0u);
        }
    }
}

TEST_F(Dump, LinksAndFoldersInTheDumpFolderArePassedOver)
{
    install_udev(true, true);
    dump_files({"dvfcdrv_fw_dump_5_20240101_000000"});
    plant("/tmp/elsewhere");
    // The link points at a real file, so only the fact that it is a link can keep its newer stamp
    // from winning.
    fs::create_symlink(host("/tmp/elsewhere"), host(std::string(kDumpDir) + "/dvfcdrv_fw_dump_5_20250101_000000"));
    // A folder with a newer stamp still is passed over the same way.
    fs::create_directory(host(std::string(kDumpDir) + "/dvfcdrv_fw_dump_5_20260101_000000"));
    Bytes buf(256, 0);
    uint32_t size = 256, ext = kSentinel;
    EXPECT_EQ(dvsysfs_get_fw_dump(0, p, buf.data(), &size, &ext), 0);
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_DUMP_FILE));
    EXPECT_EQ(text(buf), std::string(kDumpDir) + "/dvfcdrv_fw_dump_5_20240101_000000");
}

// A path needs its length plus one byte for the NUL. When it does not fit, size is raised to
// path.size() + 1 and ext is DV_EXT_BUFFER_TOO_SMALL.
TEST_F(Dump, APathThatDoesNotFitAsksForTheSizeItNeeds)
{
    install_udev(true, true);
    dump_files({"dvfcdrv_fw_dump_5_20240101_000000"});
    const std::string path = std::string(kDumpDir) + "/dvfcdrv_fw_dump_5_20240101_000000";
    struct Case {
        uint32_t size;
        uint32_t ext;
        uint32_t size_after;
    } cases[] = {
        {static_cast<uint32_t>(path.size()), DV_EXT_BUFFER_TOO_SMALL, static_cast<uint32_t>(path.size() + 1)},
        {static_cast<uint32_t>(path.size() + 1), DV_EXT_DUMP_FILE, static_cast<uint32_t>(path.size() + 1)},
        {0, DV_EXT_BUFFER_TOO_SMALL, static_cast<uint32_t>(path.size() + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Eight extra 0xEE bytes past the caller's size catch any write beyond it. With size 0,
        // byte 0 must stay untouched.
        Bytes buf(c.size + 8, 0xEE);
        uint32_t size = c.size, ext = kSentinel;
        EXPECT_EQ(dvsysfs_get_fw_dump(0, p, buf.data(), &size, &ext), 0);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(size, c.size_after);
        EXPECT_EQ(buf[c.size], 0xEE) << "nothing past the caller's size";
    }
}

// The prefix may appear anywhere in the name. After it come eight digits, one separator of any
// character, and six digits, read as a single fourteen-digit number. A short group, a non-digit or
// a missing prefix rejects the name.
TEST(DumpStamp, FourteenDigitsAfterThePrefix)
{
    struct Case {
        const char *name;
        bool ok;
        uint64_t stamp;
    } cases[] = {
        {"p_20240115_101500", true, 20240115101500ull},
        {"xxp_20240115-101500.gz", true, 20240115101500ull},
        {"p_20240115_10150", false, 0},
        {"p_20240115", false, 0},
        {"p_2024011a_101500", false, 0},
        {"p_", false, 0},
        {"q_20240115_101500", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The stamp is preset to 7 so a rejected name can be shown to leave the output as it was.
        uint64_t stamp = 7;
        EXPECT_EQ(dvsysfs_dump_stamp(c.name, "p_", &stamp), c.ok);
        EXPECT_EQ(stamp, c.ok ? c.stamp : 7u);
    }
}

// ---- the driver's dumps ----

TEST_F(Dump, FirmwareDumpFromTheDriver)
{
    // commands holds what the library wrote to fw_dump during this case. cleared is whether the
    // model's dump should be empty afterwards.
    struct Case {
        const char *name;
        size_t dump_size;
        uint32_t buf_size;
        const char *fault; // a fault key, or nullptr
        int32_t rc;
        uint32_t ext;
        uint32_t size_after;
        std::vector<std::string> commands;
        bool cleared;
    } cases[] = {
        {"whole dump", 300, 512, nullptr, 0, DV_EXT_OK, 512, {"1", "0"}, true},
        {"buffer too small", 300, 100, nullptr, 0, DV_EXT_BUFFER_TOO_SMALL, 300, {}, false},
        {"size query with no buffer", 300, 0, nullptr, 0, DV_EXT_BUFFER_TOO_SMALL, 300, {}, false},
        {"no dump", 0, 512, nullptr, 0, DV_EXT_NOT_READY, 0, {}, false},
        {"enable refused", 300, 512, "fw_dump.write", 0, DV_EXT_FAILED, 512, {}, false},
        {"read fails: the dump stays", 300, 512, "fw_dump.read", 0, DV_EXT_FAILED, 512, {"1"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes want = ramp(c.dump_size, 5);
        dump->set_fw_dump(want);
        const size_t before = dump->commands().size();
        if (c.fault)
            sim->faults().add(c.fault, dvsim::Fault::error(EIO, 1));
        // One byte past the caller's size stays 0xEE as a guard, checked at the end of each case.
        Bytes buf(c.buf_size + 1, 0xEE);
        uint32_t size = c.buf_size, ext = kSentinel;
        // The size-0 case passes a null buffer, so it tests the size query.
        EXPECT_EQ(dvsysfs_get_fw_dump(0, p, c.buf_size ? buf.data() : nullptr, &size, &ext), c.rc);
        // Faults are cleared right after the call so they reach neither the checks nor the next
        // case.
        sim->faults().clear();
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(size, c.size_after);
        auto cmds = dump->commands();
        EXPECT_EQ(std::vector<std::string>(cmds.begin() + static_cast<long>(before), cmds.end()), c.commands);
        // Each command is one digit and its terminating NUL, two bytes in all.
        for (size_t n : dump->command_sizes()) {
            EXPECT_EQ(n, 2u) << "each command goes with its NUL";
        }
        // The dump may be gone only after a complete read, or if it was empty to begin with.
        EXPECT_EQ(dump->fw_dump().empty(), c.cleared || c.dump_size == 0);
        if (c.ext == DV_EXT_OK) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 300), want);
            // The 512-byte buffer holds 300 dump bytes. Byte 300, the first past the dump, is
            // checked for zero.
            EXPECT_EQ(buf[300], 0) << "the rest of the buffer is zeroed";
        }
        EXPECT_EQ(buf[c.buf_size], 0xEE);
    }
    // Without fw_dump_size: result 1 and "not there".
    fs::remove(sim->sys_path("class/scsi_host/host5/fw_dump_size"));
    Bytes buf(16);
    uint32_t size = 16, ext = kSentinel;
    EXPECT_EQ(dvsysfs_get_fw_dump(0, p, buf.data(), &size, &ext), 1);
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_NOT_FOUND));
}

TEST_F(Dump, MpiDumpCountsItsSizeByReadingThrough)
{
    struct Case {
        const char *name;
        size_t dump_size;
        uint32_t buf_size;
        uint32_t ext;
        uint32_t size_after;
        std::vector<std::string> commands;
    } cases[] = {
        {"whole dump sets the size", 1500, 4096, DV_EXT_OK, 1500, {"9", "8"}},
        {"buffer too small", 1500, 1000, DV_EXT_BUFFER_TOO_SMALL, 1500, {"9"}},
        {"no dump", 0, 4096, DV_EXT_NOT_READY, 0, {"9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes want = ramp(c.dump_size, 9);
        // The MPI dump is set on its own, apart from the firmware dump.
        dump->set_mpi_dump(want);
        const size_t before = dump->commands().size();
        Bytes buf(c.buf_size, 0xEE);
        uint32_t size = c.buf_size, ext = kSentinel;
        EXPECT_EQ(dvsysfs_get_mpi_fw_dump(0, p, buf.data(), &size, &ext), 0);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(size, c.size_after);
        auto cmds = dump->commands();
        EXPECT_EQ(std::vector<std::string>(cmds.begin() + static_cast<long>(before), cmds.end()), c.commands);
        if (c.ext == DV_EXT_OK) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(c.dump_size)), want);
        }
    }
}

TEST_F(Dump, ALinkAtFwDumpIsNotFollowed)
{
    dump->set_fw_dump(ramp(64));
    // fw_dump is replaced by a link to a file holding "keep". Both dump calls must report
    // DV_EXT_NOT_FOUND, leave that file as it was, and send no command.
    const std::string at = sim->sys_path(sim->host(5)->dir + "/fw_dump");
    const std::string target = sim->sys_path(sim->host(5)->dir + "/elsewhere");
    std::ofstream(target) << "keep";
    fs::remove(at);
    fs::create_symlink(target, at);
    for (bool mpi : {false, true}) {
        SCOPED_TRACE(mpi ? "mpi" : "firmware");
        Bytes buf(512);
        uint32_t size = 512, ext = kSentinel;
        EXPECT_EQ(mpi ? dvsysfs_get_mpi_fw_dump(0, p, buf.data(), &size, &ext)
                      : dvsysfs_get_fw_dump(0, p, buf.data(), &size, &ext),
                  0);
        EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_NOT_FOUND));
        std::ifstream in(target);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep");
    }
    EXPECT_TRUE(dump->commands().empty());
}

// ---- the FCE trace buffer ----

TEST_F(Dump, FceBufferMountsDebugfsOnlyWhenItIsNotMountedAndUnmountsOnlyItsOwn)
{
    // The debugfs path is built from the model as kernel/debug/<model>/<model>_5/fce, so an empty
    // model would give a wrong path.
    const std::string model = p->phy_info->model;
    ASSERT_FALSE(model.empty());
    const std::string fce = "kernel/debug/" + model + "/" + model + "_5/fce";
    // The simulated /proc/mounts is what the library checks to decide whether debugfs is already
    // mounted.
    const std::string mounts = host("/proc/mounts");
    const std::string mount = "mount -t debugfs nodev /sys/kernel/debug/ > /dev/null 2>&1";
    const std::string umount = "umount /sys/kernel/debug/ > /dev/null 2>&1";
    int mount_status = 0;
    // mount_status is captured by reference, so each case sets the mount's exit status before the
    // call.
    sim->on_command("mount -t debugfs", [&](const std::string &) { return dvsim::CommandResult{"", mount_status}; });
    // umount always succeeds here. Whether it is run at all is what the cases check.
    sim->on_command("umount", "", 0);
    struct Case {
        const char *name;
        bool mounted;
        const char *content; // nullptr: no file
        uint32_t buf_size;
        uint32_t ext;
        uint32_t size_after;
        int mount_status = 0;
    } cases[] = {
        {"not mounted before", false, "trace bytes", 64, DV_EXT_OK, 11},
        {"mounted before: left mounted", true, "trace bytes", 64, DV_EXT_OK, 11},
        {"larger than the buffer", false, "0123456789abcdef", 8, DV_EXT_OK, 8},
        {"empty file", false, "", 64, DV_EXT_FAILED, 64},
        {"no file", true, nullptr, 64, DV_EXT_NOT_FOUND, 64},
        {"the mount failed: nothing to unmount", false, nullptr, 64, DV_EXT_NOT_FOUND, 64, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mount_status = c.mount_status;
        // The file is rewritten each case. A debugfs line in it means no mount command may run.
        std::ofstream(mounts, std::ios::trunc)
                << "sysfs /sys sysfs rw 0 0\n"
                << (c.mounted ? "debugfs /sys/kernel/debug debugfs rw 0 0\n" : "");
        // The trace file is removed, then made again only when the case gives content.
        fs::remove(sim->sys_path(fce));
        if (c.content) {
            fs::create_directories(fs::path(sim->sys_path(fce)).parent_path());
            std::ofstream(sim->sys_path(fce)) << c.content;
        }
        const size_t before = sim->commands().size();
        Bytes buf(c.buf_size + 1, 0xEE);
        uint32_t size = c.buf_size, ext = kSentinel;
        EXPECT_EQ(dvsysfs_get_fce_buffer(0, p, buf.data(), &size, &ext), 0);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(size, c.size_after);
        auto cmds = sim->commands();
        std::vector<std::string> mine(cmds.begin() + static_cast<long>(before), cmds.end());
        // When debugfs is already mounted, no command runs. When the library's own mount fails,
        // the mount is the only command. Otherwise it mounts, then unmounts what it mounted.
        const std::vector<std::string> want = c.mounted        ? std::vector<std::string>{}
                                              : c.mount_status ? std::vector<std::string>{mount}
                                                               : std::vector<std::string>{mount, umount};
        EXPECT_EQ(mine, want);
        if (c.ext == DV_EXT_OK) {
            // Only the copied bytes are compared, against the same-length start of the file's
            // content.
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + c.size_after),
                      std::string(c.content).substr(0, c.size_after));
        }
        EXPECT_EQ(buf[c.buf_size], 0xEE);
    }
}

} // namespace
