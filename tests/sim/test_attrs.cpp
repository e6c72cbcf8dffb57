/*
 * Exercises the simulated sysfs attributes of one fleet host: the option-ROM control and data
 * pair, nvram, vpd, beacon and reset. Tests touch the attributes only through the dv_os seam or
 * simtest helpers, then inspect the simulator's own models (flash, optrom command log, nvram,
 * beacon, reset) to see what landed. The option-ROM path depends on order: a command written to
 * optrom_ctl opens a transfer, the data file is then read or written, and a later command applies
 * or closes it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <sysfs/libsysfs.h>
}

#include "fleet_fixture.h"
#include "sim/attrs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets a fresh Sim built from the fleet fixture. host5, ctl and data point at the
// attributes of 0000:03:00.0 and rely on sim being declared before them.
class SimAttrs : public ::testing::Test {
protected:
    dvsim::Sim sim{simtest::fleet()};
    std::string host5 = sim.sys_path("bus/pci/drivers/dvfcdrv/0000:03:00.0/host5/");
    std::string ctl = host5 + "optrom_ctl";
    std::string data = host5 + "optrom";

    // Makes a single read call. On an open or read failure it returns an empty vector instead of
    // failing, so tests can assert emptiness.
    Bytes read_data(size_t n)
    {
        int fd = dv_os->open(data.c_str(), O_RDONLY, 0);
        Bytes out(n);
        ssize_t got = fd < 0 ? -1 : dv_os->read(fd, out.data(), n);
        if (fd >= 0)
            dv_os->close(fd);
        out.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return out;
    }

    // Makes a single write call and returns its result untouched, so callers can check errno after
    // a -1.
    ssize_t write_data(const Bytes &b)
    {
        int fd = dv_os->open(data.c_str(), O_WRONLY, 0);
        ssize_t n = dv_os->write(fd, b.data(), b.size());
        dv_os->close(fd);
        return n;
    }
};

TEST_F(SimAttrs, OptromReadsASpanOrTheWholeFlash)
{
    auto &flash = sim.flash("0000:03:00.0");
    flash.write(0x1000, Bytes{1, 2, 3, 4});
    // "1:1001:2" opens a read of 2 bytes at 0x1001, with start and size in hexadecimal. The
    // 16-byte read therefore gets only bytes 2 and 3 from the write above.
    ASSERT_EQ(simtest::seam_write(ctl, "1:1001:2"), 0);
    EXPECT_EQ(read_data(16), (Bytes{2, 3}));
    ASSERT_EQ(simtest::seam_write(ctl, "0"), 0);
    EXPECT_FALSE(sim.optrom("0000:03:00.0").transfer_open());
    // A bare "1" reads the whole flash. Asking for 0x20000 bytes yields just the 0x10000 the flash
    // holds.
    ASSERT_EQ(simtest::seam_write(ctl, "1"), 0);
    Bytes all = read_data(0x20000);
    ASSERT_EQ(all.size(), 0x10000u);
    EXPECT_EQ(all[0], 0xDE);
    EXPECT_EQ(all[0x1003], 4);
    EXPECT_EQ(simtest::seam_write(ctl, "0"), 0);
    // Every accepted command is logged in order, including the closes.
    EXPECT_EQ(sim.optrom("0000:03:00.0").commands(),
              (std::vector<std::string>{"1:1001:2", "0", "1", "0"}));
}

TEST_F(SimAttrs, OptromWritesLandOnlyWhenApplied)
{
    auto &flash = sim.flash("0000:03:00.0");
    // Opens a write of 0x1000 bytes at 0x1000. The data is held back until command "3" applies it.
    ASSERT_EQ(simtest::seam_write(ctl, "2:1000:1000"), 0);
    Bytes region(0x1000, 0xA5);
    // In page-sized pieces, continuing where the last stopped.
    int fd = dv_os->open(data.c_str(), O_WRONLY, 0);
    ASSERT_EQ(dv_os->write(fd, region.data(), 0x800), 0x800);
    ASSERT_EQ(dv_os->write(fd, region.data() + 0x800, 0x800), 0x800);
    // The span is full after two 0x800 pieces, so one more byte fails with EFBIG.
    EXPECT_EQ(dv_os->write(fd, region.data(), 1), -1);
    EXPECT_EQ(errno, EFBIG);
    dv_os->close(fd);
    // Nothing lands before the apply: the byte still reads as erased 0xFF and the write log is
    // empty.
    EXPECT_EQ(flash.read(0x1000, 1), Bytes{0xFF});
    EXPECT_TRUE(flash.writes().empty());
    ASSERT_EQ(simtest::seam_write(ctl, "3"), 0);
    ASSERT_EQ(simtest::seam_write(ctl, "0"), 0);
    // 0x1FFF is the span's last byte and 0x2000 lies past it, so only the first reads 0xA5. The
    // log names the span by region code 0x14.
    EXPECT_EQ(flash.read(0x1FFF, 2), (Bytes{0xA5, 0xFF}));
    EXPECT_EQ(flash.writes(), (std::vector<dvsim::FlashOp>{{0x14, 0x1000, 0x1000, false, false, "0000:03:00.0"}}));
    // A whole-flash write is logged as such.
    ASSERT_EQ(simtest::seam_write(ctl, "2"), 0);
    // One byte written into a whole-flash transfer changes only byte 0, and byte 1 keeps its
    // earlier contents. The log still records the full 0..0x10000 span.
    EXPECT_EQ(write_data(Bytes{0x00}), 1);
    ASSERT_EQ(simtest::seam_write(ctl, "3"), 0);
    EXPECT_EQ(flash.writes().back(), (dvsim::FlashOp{dvsim::kRegionWhole, 0, 0x10000, false, false, "0000:03:00.0"}));
    EXPECT_EQ(flash.read(0, 2), (Bytes{0x00, 0xAD}));
}

TEST_F(SimAttrs, OptromRefusesWhatTheDriverWouldRefuse)
{
    // Each command is paired with the errno its control write must return, where 0 means accepted.
    // "ffff:2" runs past the 0x10000 end and is refused, while "ffff:1" ends exactly on it and is
    // accepted.
    struct Case {
        std::string command;
        int err;
    } cases[] = {
        {"", EINVAL},           {"5", EINVAL},           {"3", EINVAL}, // no write transfer open
        {"1:", EINVAL},         {"1:10", EINVAL},        {"1:10:", EINVAL},
        {"1:x:10", EINVAL},     {"1:-1:10", EINVAL},     {"1:0:0", EINVAL},
        {"1:ffff:2", EINVAL},   {"1:0:10001", EINVAL},   {"1:fffffffe:4", EINVAL},
        {"1:0:123456789", EINVAL}, {"0:0:10", EINVAL},   {"3:0:10", EINVAL},
        {"4", EINVAL}, // this driver takes start and size, so it refuses the probe
        {"1:ffff:1", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(simtest::seam_write(ctl, c.command), c.err) << '"' << c.command << '"';
    // Data without a transfer of its kind.
    ASSERT_EQ(simtest::seam_write(ctl, "0"), 0);
    // With every transfer closed, a read yields no bytes and a write fails with EINVAL.
    EXPECT_TRUE(read_data(4).empty());
    EXPECT_EQ(write_data(Bytes{1}), -1);
    EXPECT_EQ(errno, EINVAL);
    // A driver without start-and-size commands takes the probe.
    EXPECT_EQ(simtest::seam_write(sim.sys_path("class/scsi_host/host12/device/optrom_ctl"), "4"), 0);
}

TEST_F(SimAttrs, NvramAndVpdKeepWhatWasWritten)
{
    std::string nvram = host5 + "nvram";
    EXPECT_EQ(simtest::seam_read(nvram).substr(0, 4), "DVNV");
    int fd = dv_os->open(nvram.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // The nvram attribute is 512 bytes long, so seeking to its end reports 512.
    EXPECT_EQ(dv_os->lseek(fd, 0, SEEK_END), 512);
    EXPECT_EQ(dv_os->lseek(fd, 510, SEEK_SET), 510);
    EXPECT_EQ(dv_os->write(fd, "xyz", 3), 2); // cut at the attribute's end
    // Once the offset reaches the end, further writes fail with EFBIG, and a negative seek is
    // refused.
    EXPECT_EQ(dv_os->write(fd, "z", 1), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(dv_os->lseek(fd, -1, SEEK_SET), -1);
    dv_os->close(fd);
    Bytes now = sim.nvram("0000:03:00.0").contents();
    EXPECT_EQ(now[510], 'x');
    EXPECT_EQ(now[511], 'y');
    // libsysfs, reading the file itself, sees the same bytes.
    struct sysfs_attribute *a = sysfs_open_attribute(nvram.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(sysfs_read_attribute(a), 0);
    ASSERT_EQ(a->len, 512u);
    EXPECT_EQ(a->value[510], 'x');
    sysfs_close_attribute(a);
    // The second function has its own copy of the adapter's default.
    EXPECT_EQ(sim.nvram("0000:03:00.1").contents()[510], 0);
    EXPECT_EQ(sim.vpd("0000:03:00.0").contents().size(), 512u);
    // The vpd lookup for 0000:81:00.0 throws std::out_of_range instead of returning an empty
    // model.
    EXPECT_THROW(sim.vpd("0000:81:00.0"), std::out_of_range);
}

TEST_F(SimAttrs, BeaconAndResetAnswerAsTheDriverDoes)
{
    std::string beacon = sim.sys_path("class/scsi_host/host5/beacon");
    EXPECT_EQ(simtest::seam_read(beacon), "Disabled\n");
    // Only "1" and "0" are accepted; "on" gets EINVAL. The reading comes back as "Enabled\n" or
    // "Disabled\n" with a newline.
    EXPECT_EQ(simtest::seam_write(beacon, "1", false), 0);
    EXPECT_EQ(simtest::seam_read(beacon), "Enabled\n");
    EXPECT_TRUE(sim.beacon(5).on());
    EXPECT_EQ(simtest::seam_write(beacon, "on", false), EINVAL);
    EXPECT_EQ(simtest::seam_write(beacon, "0", false), 0);
    EXPECT_FALSE(sim.beacon(5).on());

    std::string reset = host5 + "reset";
    // Reset codes are decimal signed 32-bit values. "2147483648" is one past INT32_MAX, so it is
    // refused along with "12a" and the empty string.
    EXPECT_EQ(simtest::seam_write(reset, "131676"), 0);
    EXPECT_EQ(simtest::seam_write(reset, "-2"), 0);
    for (const char *bad : {"", "12a", "99999999999", "2147483648"})
        EXPECT_EQ(simtest::seam_write(reset, bad), EINVAL) << bad;
    EXPECT_EQ(sim.reset("0000:03:00.0").codes(), (std::vector<int32_t>{131676, -2}));
    // Each accepted code is also logged as a flash activation with its bits read as unsigned, so
    // -2 shows up as 0xFFFFFFFE.
    EXPECT_EQ(sim.flash("0000:03:00.0").activations(),
              (std::vector<dvsim::FlashOp>{{131676, 0, 0, false, false, "0000:03:00.0"}, {0xFFFFFFFE, 0, 0, false, false, "0000:03:00.0"}}));
}

TEST_F(SimAttrs, HandlerDescriptorsAreRealFiles)
{
    // stdio can wrap and close them; fstat sees the attribute file.
    int fd = dv_os->open((host5 + "vpd").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat sb {};
    // The descriptor is a real file: fstat reports a regular file, and writing through a read-only
    // descriptor fails with EBADF.
    ASSERT_EQ(dv_os->fstat(fd, &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    char c = 0;
    EXPECT_EQ(dv_os->read(fd, &c, 1), 1);
    EXPECT_EQ(static_cast<uint8_t>(c), 0x82);
    EXPECT_EQ(dv_os->write(fd, &c, 1), -1); // opened for reading only
    EXPECT_EQ(errno, EBADF);
    // fdopen takes over the descriptor, so fclose closes fd and no dv_os->close follows.
    FILE *fp = fdopen(fd, "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fclose(fp), 0);
    // An attribute added by a later driver command, relative to the sysfs root.
    struct Echo : dvsim::NodeHandler {
        // Answers a single 'E' at offset 0 and end of file after that, so a whole-file read gets
        // exactly "E".
        ssize_t read(dvsim::OpenFile &f, std::span<uint8_t> b) override
        {
            if (f.offset > 0 || b.empty())
                return 0;
            b[0] = 'E';
            return 1;
        }
    };
    // The handler is registered by a path relative to the sysfs root, while seam_read reaches it
    // through the absolute /sys path.
    sim.add_attr_handler("class/scsi_host/host5/thermal_temp", std::make_shared<Echo>());
    EXPECT_EQ(simtest::seam_read("/sys/class/scsi_host/host5/thermal_temp"), "E");
}

} // namespace
