#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "fleet_fixture.h"
#include "sim/attrs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;

TEST(Faults, QueuedFaultsApplyInOrderThenTheCallSucceeds)
{
    dvsim::Faults q;
    q.add("bsg:0x22", Fault::busy(2));
    q.add("bsg:0x22", Fault::ext_status(16, 1));
    q.add("uname", Fault::busy(0)); // zero uses: nothing to queue
    EXPECT_EQ(q.unused(), (std::vector<std::string>{"bsg:0x22", "bsg:0x22"}));
    std::vector<Fault::Kind> seen;
    for (int i = 0; i < 5; ++i)
        seen.push_back(q.take("bsg:0x22").kind);
    EXPECT_EQ(seen, (std::vector<Fault::Kind>{Fault::Kind::busy, Fault::Kind::busy,
                                              Fault::Kind::ext_status, Fault::Kind::none,
                                              Fault::Kind::none}));
    EXPECT_EQ(q.asked("bsg:0x22"), 5u);
    EXPECT_FALSE(q.take("uname"));
    EXPECT_TRUE(q.unused().empty());
    // Without a count a fault stays until cleared; it counts as used once asked.
    q.add("optrom_ctl:1", Fault::refuse());
    EXPECT_EQ(q.unused(), std::vector<std::string>{"optrom_ctl:1"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q.take("optrom_ctl:1").kind, Fault::Kind::refuse);
    EXPECT_TRUE(q.unused().empty());
    q.clear("optrom_ctl:1");
    EXPECT_FALSE(q.take("optrom_ctl:1"));
    // A fault with uses left is not used up.
    q.add("nvram.read", Fault::busy(2));
    q.take("nvram.read");
    EXPECT_EQ(q.unused(), std::vector<std::string>{"nvram.read"});
    q.clear();
    EXPECT_FALSE(q.take("nvram.read"));
    EXPECT_TRUE(q.unused().empty());
}

// "Let k calls pass, then fault" names the k-th request; busy from request k
// on covers every flash key, whatever the transport, and nothing else.
TEST(Faults, PassCountsAndBusyFromARequestOn)
{
    dvsim::Faults q;
    q.add("optrom.write", Fault::torn_write(4, 1).after(2));
    std::vector<Fault::Kind> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(q.take_request("optrom.write", "0000:03:00.0").kind);
    EXPECT_EQ(seen, (std::vector<Fault::Kind>{Fault::Kind::none, Fault::Kind::none, Fault::Kind::torn_write,
                                              Fault::Kind::none}));
    q.busy_from(3);
    const char *asked[] = {"optrom.read", "bsg:0x22", "optrom_ctl:2", "reset:0x2025c",
                           "vpd.write",   "uname",    "flash_caps.set"};
    std::vector<Fault::Kind> kinds;
    for (const char *k : asked)
        kinds.push_back(q.take_request(k, "").kind);
    EXPECT_EQ(kinds, (std::vector<Fault::Kind>{Fault::Kind::none, Fault::Kind::none, Fault::Kind::none,
                                               Fault::Kind::none, Fault::Kind::busy, Fault::Kind::none,
                                               Fault::Kind::busy}));
    EXPECT_EQ(q.flash_requests(), 5u);
    q.clear();
    EXPECT_FALSE(q.take_request("vpd.write", ""));
}

// Only the keys the simulator asks are taken: a misspelt one would leave a
// test running without its fault.
TEST(Faults, KeysOutsideTheListAreRefused)
{
    struct Case {
        const char *key;
        bool known;
    } cases[] = {
        {"uname", true},
        {"optrom.write", true},
        {"optrom.write@0000:03:00.1", true},
        {"optrom_ctl:1", true},
        {"optrom_ctl:1@0000:03:00.1", true},
        {"open:/tmp/dv_shared.dat", true},
        {"open:/dev/bsg/fc_host5", true},
        {"open:/tmp/odd@name", true},              // '@' without a PCI location is the path's
        {"mknod:/dev/dvfcdrv", true},
        {"write:/etc/udev/rules.d", true},          // by the file's folder
        {"fsync:/etc/modprobe.d", true},
        {"rename:/etc/modprobe.d/dvfcdrv.conf", true}, // by the new name
        {"write:", false},
        {"bsg:0x22", true},
        {"bsg:0x0", true},
        {"bsg:0x22@0000:03:00.0", true},
        {"optrom.wirte", false},                   // misspelt
        {"optrom_ctl", false},                     // argument missing
        {"optrom_ctl:12", false},                  // one character only
        {"uname:x", false},                        // takes no argument
        {"open:", false},
        {"bsg:0x05", false},                       // never asked with a leading zero
        {"bsg:0x2D", false},                       // nor in capitals
        {"bsg:22", false},
        {"scsi:0xfc", false},                      // no simulated call asks it
        {"ioctl:0x0", true},
        {"ioctl:0x6:6a", true},                    // command and sub-code
        {"ioctl:0x00:2", false},                   // never asked with a leading zero
        {"ioctl:0x6:0x6a", false},                 // the sub-code is bare hexadecimal
        {"ioctl:0x6:", false},
        {"nl:19", true},
        {"nl.bind:20", true},
        {"nl:019", false},
        {"nl:0x13", false},
        {"reset:0x2025c", true},                   // one activation code
        {"reset:0x2025C", false},
        {"flash_caps.get", true},
        {"flash_caps.set@0000:03:00.0", true},
        {"optrom.write@0000:3:0.1", false},        // not a PCI location as the fleet writes it
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dvsim::fault_key_known(c.key), c.known) << c.key;
        dvsim::Faults q;
        if (c.known) {
            EXPECT_NO_THROW(q.add(c.key, Fault::busy(1))) << c.key;
        } else {
            EXPECT_THROW(q.add(c.key, Fault::busy(1)), std::invalid_argument) << c.key;
            EXPECT_TRUE(q.unused().empty()) << c.key;
        }
    }
}

TEST(Faults, EachKindHasItsErrnoAndStatus)
{
    struct Case {
        Fault f;
        int err;
        uint32_t status;
    } cases[] = {
        {Fault::busy(1), EBUSY, 2},          {Fault::error(ENODEV), ENODEV, 1},
        {Fault::ext_status(16), EIO, 16},    {Fault::torn_write(8), EIO, 1},
        {Fault::corrupt_read(0), 0, 0},      {Fault::refuse(), EPERM, 27},
        {Fault::erase_fail(), EIO, 1},       {Fault::corrupt_store(3), 0, 0},
        {Fault{}, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.f.as_errno(), c.err) << static_cast<int>(c.f.kind);
        EXPECT_EQ(c.f.status, c.status) << static_cast<int>(c.f.kind);
    }
    EXPECT_EQ(Fault::busy(1).as_errno(EAGAIN), EAGAIN);
    Bytes b{0, 0, 0, 0};
    Fault::corrupt_read(5, 0x0F).corrupt(b, 3); // byte 5 of the answer is b[2]
    EXPECT_EQ(b, (Bytes{0, 0, 0x0F, 0}));
    Fault::corrupt_read(2).corrupt(b, 3); // before this piece
    Fault::corrupt_read(7).corrupt(b, 3); // after it
    EXPECT_EQ(b, (Bytes{0, 0, 0x0F, 0}));
}

// The fault kinds as the option-ROM attributes answer them.
class SimFaults : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(sim.faults().unused(), std::vector<std::string>{}) << "faults added and not used up";
    }

    dvsim::Sim sim{simtest::fleet()};
    std::string ctl = sim.sys_path("class/scsi_host/host5/device/optrom_ctl");
    std::string data = sim.sys_path("class/scsi_host/host5/device/optrom");
    dvsim::FlashModel &flash = sim.flash("0000:03:00.0");

    // Writes 16 bytes of 0x11 at 0x100 and applies them; the apply's errno.
    int update()
    {
        EXPECT_EQ(simtest::seam_write(ctl, "2:100:10"), 0);
        int fd = dv_os->open(data.c_str(), O_WRONLY, 0);
        Bytes b(16, 0x11);
        EXPECT_EQ(dv_os->write(fd, b.data(), b.size()), 16);
        dv_os->close(fd);
        int e = simtest::seam_write(ctl, "3");
        EXPECT_EQ(simtest::seam_write(ctl, "0"), 0);
        return e;
    }

    Bytes read_back(int *err)
    {
        *err = simtest::seam_write(ctl, "1:100:10");
        Bytes out(16);
        int fd = dv_os->open(data.c_str(), O_RDONLY, 0);
        ssize_t n = dv_os->read(fd, out.data(), out.size());
        dv_os->close(fd);
        simtest::seam_write(ctl, "0");
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }
};

TEST_F(SimFaults, BusyTwiceThenTheWriteLands)
{
    sim.faults().add("optrom.write", Fault::busy(2));
    EXPECT_EQ(update(), EBUSY);
    EXPECT_EQ(update(), EBUSY);
    EXPECT_TRUE(flash.writes().empty());
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(flash.read(0x100, 16), Bytes(16, 0x11));
    EXPECT_EQ(sim.faults().asked("optrom.write"), 3u);
}

TEST_F(SimFaults, ErrorsAndRefusalsWriteNothing)
{
    struct Case {
        Fault f;
        int err;
    } cases[] = {{Fault::error(EIO, 1), EIO}, {Fault::ext_status(39, 1), EIO}, {Fault::refuse(1), EPERM}};
    for (const auto &c : cases) {
        sim.faults().add("optrom.write", c.f);
        EXPECT_EQ(update(), c.err);
    }
    EXPECT_TRUE(flash.writes().empty());
    EXPECT_EQ(flash.read(0x100, 1), Bytes{0xFF});
}

TEST_F(SimFaults, TornWriteLandsOnlyItsFirstBytes)
{
    sim.faults().add("optrom.write", Fault::torn_write(5, 1));
    EXPECT_EQ(update(), EIO);
    EXPECT_EQ(flash.read(0x100, 6), (Bytes{0x11, 0x11, 0x11, 0x11, 0x11, 0xFF}));
    EXPECT_EQ(flash.writes(), (std::vector<dvsim::FlashOp>{{dvsim::kRegionRaw, 0x100, 5, false, true, "0000:03:00.0"}}));
}

TEST_F(SimFaults, CorruptReadFlipsTheReadBackOnly)
{
    flash.write(0x100, Bytes(16, 0x22));
    sim.faults().add("optrom.read", Fault::corrupt_read(3, 0x01, 1));
    int err = -1;
    Bytes first = read_back(&err);
    EXPECT_EQ(err, 0);
    Bytes want(16, 0x22);
    want[3] = 0x23;
    EXPECT_EQ(first, want);
    EXPECT_EQ(read_back(&err), Bytes(16, 0x22)); // the flash itself is whole
}

// A store corrupted behind its read-back: the read right after the write
// answers the bytes asked for, every later read the stored ones; a read
// elsewhere leaves the veil in place, a later write ends it.
TEST_F(SimFaults, HiddenStoreShowsOnlyFromTheSecondRead)
{
    Bytes stored(16, 0x11);
    stored[4] = 0x10;
    sim.faults().add("optrom.write", Fault::hidden_store(4, 0x01, 1));
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(flash.read(0x100, 16), stored);
    Bytes elsewhere(16);
    EXPECT_TRUE(flash.read_for_caller(0x200, elsewhere));
    int err = -1;
    EXPECT_EQ(read_back(&err), Bytes(16, 0x11));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read_back(&err), stored);

    sim.faults().add("optrom.write", Fault::hidden_store(4, 0x01, 1));
    EXPECT_EQ(update(), 0);
    flash.write(0x100, Bytes(16, 0x33));
    EXPECT_EQ(read_back(&err), Bytes(16, 0x33));
}

TEST_F(SimFaults, ControlCommandsAndOtherAttributesFailOnRequest)
{
    sim.faults().add("optrom_ctl:0", Fault::busy(1));
    EXPECT_EQ(simtest::seam_write(ctl, "0"), EBUSY);
    EXPECT_EQ(simtest::seam_write(ctl, "0"), 0);
    sim.faults().add("optrom.read", Fault::error(EIO, 1));
    int err = 0;
    EXPECT_TRUE(read_back(&err).empty());
    EXPECT_EQ(err, EIO);
    // nvram reads report busy as EAGAIN, as the driver does.
    sim.faults().add("nvram.read", Fault::busy(1));
    std::string nvram = sim.sys_path("class/scsi_host/host5/device/nvram");
    int fd = dv_os->open(nvram.c_str(), O_RDONLY, 0);
    char b[4];
    EXPECT_EQ(dv_os->read(fd, b, sizeof b), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(dv_os->read(fd, b, sizeof b), 4);
    dv_os->close(fd);
    // A torn nvram write keeps its first bytes.
    sim.faults().add("nvram.write", Fault::torn_write(2, 1));
    EXPECT_EQ(simtest::seam_write(nvram, "abcd", false), EIO);
    Bytes now = sim.nvram("0000:03:00.0").contents();
    EXPECT_EQ(std::string(now.begin(), now.begin() + 4), std::string("abNV"));
}

TEST_F(SimFaults, QualifiedFaultsHitOneFunctionOnly)
{
    sim.faults().add("optrom_ctl:1@0000:03:00.1", Fault::refuse());
    std::string other = sim.sys_path("class/scsi_host/host1/device/optrom_ctl");
    EXPECT_EQ(simtest::seam_write(other, "1"), EPERM);
    EXPECT_EQ(simtest::seam_write(ctl, "1"), 0);
    EXPECT_EQ(sim.fault("optrom_ctl:1", "0000:03:00.1").kind, Fault::Kind::refuse);
    EXPECT_FALSE(sim.fault("optrom_ctl:1", "0000:03:00.0"));
}

TEST_F(SimFaults, TheSeamAsksForOpenMknodAndUname)
{
    sim.faults().add("open:/tmp/dv_shared.dat", Fault::error(ENOSPC, 1));
    EXPECT_EQ(dv_os->open("/tmp/dv_shared.dat", O_RDWR | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, ENOSPC);
    int fd = dv_os->open("/tmp/dv_shared.dat", O_RDWR | O_CREAT, 0644);
    EXPECT_GE(fd, 0);
    dv_os->close(fd);
    sim.faults().add("mknod:/dev/dvfcdrv", Fault::refuse(1));
    EXPECT_EQ(dv_os->mknod("/dev/dvfcdrv", S_IFCHR | 0600, makedev(245, 0)), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(sim.mknods().back().result, EPERM);
    sim.faults().add("uname", Fault::error(EFAULT, 1));
    struct utsname u;
    EXPECT_EQ(dv_os->uname(&u), -1);
    EXPECT_EQ(dv_os->uname(&u), 0);
}

// The host-file faults: writes and syncs by the folder of the file as it
// was opened, renames by the new name. Other folders and names go through.
TEST_F(SimFaults, TheSeamAsksForWriteFsyncAndRenameOfPlainFiles)
{
    ASSERT_EQ(dv_os->mkdir("/etc/modprobe.d", 0755), 0);
    auto open_new = [](const char *path) { return dv_os->open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644); };
    sim.faults().add("write:/etc/modprobe.d", Fault::error(ENOSPC, 1));
    int fd = open_new("/etc/modprobe.d/a.conf");
    int other = open_new("/etc/b.conf");
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(dv_os->write(other, "x", 1), 1) << "another folder";
    EXPECT_EQ(dv_os->write(fd, "abc", 3), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(dv_os->write(fd, "abc", 3), 3) << "one use only";

    // A torn write lands its first bytes and still fails.
    sim.faults().add("write:/etc/modprobe.d", Fault::torn_write(2, 1));
    EXPECT_EQ(dv_os->write(fd, "defg", 4), -1);
    EXPECT_EQ(errno, EIO);

    sim.faults().add("fsync:/etc/modprobe.d", Fault::error(EIO, 1));
    EXPECT_EQ(dv_os->fsync(other), 0);
    EXPECT_EQ(dv_os->fsync(fd), -1);
    EXPECT_EQ(dv_os->fsync(fd), 0);
    dv_os->close(fd);
    dv_os->close(other);
    EXPECT_EQ(simtest::seam_read("/etc/modprobe.d/a.conf"), "abcde");

    sim.faults().add("rename:/etc/modprobe.d/c.conf", Fault::error(EXDEV, 1));
    EXPECT_EQ(dv_os->rename("/etc/modprobe.d/a.conf", "/etc/modprobe.d/c.conf"), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(simtest::seam_read("/etc/modprobe.d/a.conf"), "abcde") << "nothing moved";
    EXPECT_EQ(dv_os->rename("/etc/modprobe.d/a.conf", "/etc/modprobe.d/c.conf"), 0);
    EXPECT_TRUE(sim.faults().unused().empty());
}

} // namespace
