// The operations beside the region wrappers that no run reaches: the driver
// version test, the option-ROM command's update code, the flash dump file (and
// what it does with a name that others could have planted), the option-ROM
// file walk and the 8 Gb chips' defaults carry-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/src/shell/flashaux.h"
#include "common/src/shell/hbaident.h"
#include "tests/src/log_capture.h"
#include "sdmapi/dv_os.h"
#include "shell_fixtures.h"
#include "sim/imgbuild.h"
#include "tests/core/core_test_support.h"
#include "tests/tmp_workdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using shelltest::Fleet;
using shelltest::port;

TEST(FcoeDriverVersion, ResetDisableSupportByVersion) {
    struct Case {
        const char *version;
        int32_t type;
        int32_t want;
    };
    const Case cases[] = {
        // The two named texts hold for either driver type.
        {"9.1.9.39", 0, 1}, {"9.1.9.39", 1, 1}, {"9.1.9.46", 0, 1}, {"9.1.9.46", 1, 1},
        // Above 9.1.9.38 (type non-zero) or 9.1.9.45 (type 0).
        {"9.1.9.38", 1, 0}, {"9.1.9.40", 1, 1}, {"9.1.9.40", 0, 0}, {"9.1.9.45", 0, 0}, {"9.1.9.47", 0, 1},
        // Parts compare as numbers, not text: 10 is above 9, 039 is 39.
        {"9.1.10.0", 0, 1}, {"10.0.0.0", 1, 1}, {"9.1.9.039", 1, 1}, {"9.1.9.100", 0, 1},
        {"8.9.99.99", 1, 0}, {"9.0.99.99", 0, 0},
        // Commas and blanks split as points do.
        {"9,1,9,40", 1, 1}, {"9 1 9 46", 0, 1}, {"9, 1, 9, 45", 0, 0}, {" 9.1.9.47", 0, 1},
        // Fewer parts decide only where a part differs; equal so far is not above.
        {"9.2", 0, 1}, {"10", 1, 1}, {"9.1.9", 1, 0}, {"9.1", 0, 0}, {"9", 1, 0},
        // Only four parts count.
        {"9.1.9.38.7", 1, 0}, {"9.1.9.39.0", 1, 1},
        {"", 1, 0}, {nullptr, 1, 0}, {"driver", 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isWindowsFCoEDriverWithResetDisableSupport(c.version, c.type), c.want)
            << (c.version ? c.version : "(null)") << " type " << c.type;
}

TEST(OptionRomCommand, UpdateCodeForTheWholeAdapterOrNineteen) {
    // A four-port adapter answers the all-ports codes; refused ports give 19,
    // not the update code's own refusal.
    {
        Fleet four({port(0x7530, 1, "SN4", 1), port(0x7530, 2, "SN4", 2), port(0x7530, 3, "SN4", 3),
                    port(0x7530, 4, "SN4", 4)});
        std::vector<int32_t> got;
        for (size_t i = 0; i < 4; ++i) got.push_back(disableOptionROMCmdOnHBA(four.port(i)));
        EXPECT_EQ(got, (std::vector<int32_t>{1, 8, 3, 9}));
        EXPECT_EQ(disableOptionROMCmdOnHBA(nullptr), 19);
        for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next) e->EnableStatus = 0;
        EXPECT_EQ(disableOptionROMCmdOnHBA(four.port(0)), 19);
    }
    Fleet unlisted({port(0x7530, 1, "ONE", 1)}, false);
    EXPECT_EQ(disableOptionROMCmdOnHBA(unlisted.port(0)), 19);
}

// ---------------------------------------------------------------------------
// Flash dump files

using coretest::read_file;

// OS tables that fail the read-back: the second open of the dump, or its reads.
int g_opens = 0;
int open_fails_second(const char *path, int flags, mode_t mode) {
    if (++g_opens == 2) {
        errno = EACCES;
        return -1;
    }
    return dv_os_real().open(path, flags, mode);
}
ssize_t read_ends_early(int, void *, size_t) { return 0; }

class FlashDump : public ::testing::Test {
protected:
    testsupport::TmpWorkDir dir;
    Bytes buf = Bytes{0x10, 0x20, 0x30, 0x40, 0x50};
    const std::string bytes = std::string("\x10\x20\x30\x40\x50", 5);
    int32_t dump(const std::string &name) {
        return dumpFlashBufferToFile(nullptr, buf.data(), static_cast<uint32_t>(buf.size()), name.c_str());
    }
};

TEST_F(FlashDump, WritesAndReadsBackTheBuffer) {
    LogCapture log;
    EXPECT_EQ(dump("flash.bin"), 0);
    EXPECT_EQ(read_file("flash.bin"), bytes);
    EXPECT_EQ(buf, (Bytes{0x10, 0x20, 0x30, 0x40, 0x50}));
    // A longer file of our own is cut to the buffer.
    {
        std::FILE *f = std::fopen("old.bin", "w");
        std::fputs("a much longer earlier dump", f);
        std::fclose(f);
    }
    EXPECT_EQ(dump("old.bin"), 0);
    EXPECT_EQ(read_file("old.bin"), bytes);
    EXPECT_EQ(log.text().find("Failed"), std::string::npos) << log.text();
}

TEST_F(FlashDump, NamesThatAreNotPlainFilesOfOurOwnAreRefused) {
    std::FILE *f = std::fopen("victim", "w");
    std::fputs("keep", f);
    std::fclose(f);
    std::filesystem::create_symlink("victim", "link");
    std::filesystem::create_hard_link("victim", "second-name");
    std::FILE *g = std::fopen("theirs", "w");
    std::fputs("theirs", g);
    std::fclose(g);
    ASSERT_EQ(::chown("theirs", 65534, 65534), 0);
    std::filesystem::create_directory("folder");

    for (const char *name : {"link", "second-name", "theirs", "folder", "no/such/dir/flash.bin"}) {
        LogCapture log;
        EXPECT_EQ(dump(name), 70) << name;
        EXPECT_TRUE(log.has(std::string("Failed to open file ") + name + " for saving!")) << log.text();
    }
    EXPECT_EQ(read_file("victim"), "keep");
    EXPECT_EQ(read_file("theirs"), "theirs");
    EXPECT_EQ(dumpFlashBufferToFile(nullptr, nullptr, 4, "null.bin"), 70);
    EXPECT_EQ(dumpFlashBufferToFile(nullptr, buf.data(), 4, nullptr), 70);
}

TEST_F(FlashDump, FailedReadBackKeepsTheCallersBytes) {
    struct Case {
        const char *what;
        dv_os_calls table;
    };
    dv_os_calls reopen = dv_os_real(), short_read = dv_os_real();
    reopen.open = open_fails_second;
    short_read.read = read_ends_early;
    for (const Case &c : {Case{"reopen", reopen}, Case{"short read", short_read}}) {
        g_opens = 0;
        LogCapture log;
        const dv_os_calls *prev = dv_os_install(&c.table);
        int32_t rc = dump("flash.bin");
        dv_os_install(prev);
        EXPECT_EQ(rc, 1) << c.what;
        EXPECT_TRUE(log.has("Failed to open file flash.bin for reading!")) << c.what;
        EXPECT_EQ(buf, (Bytes{0x10, 0x20, 0x30, 0x40, 0x50})) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Option-ROM files

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(OptionRomFile, EachImageIsLoggedAndBadChainsEnd) {
    testsupport::TmpWorkDir dir;
    using dvsim::RomImage;
    using dvsim::RomKind;
    RomImage bios{}, efi{};
    efi.kind = RomKind::Efi;
    RomImage no_length = bios;
    no_length.length_field = 0;
    no_length.last = false;
    RomImage bad = efi;
    bad.bad_pcir = true;
    RomImage open_end = efi;
    open_end.last = false;  // no image flagged last: the walk runs into the file's end

    struct Case {
        const char *what;
        std::vector<RomImage> images;
        size_t logged;
    };
    const Case cases[] = {
        {"bios, efi", {bios, efi}, 2},
        {"three", {bios, efi, efi}, 3},
        {"second image broken", {bios, bad}, 1},
        {"image of no length", {no_length, efi}, 1},
        {"no last image", {bios, open_end}, 2},
    };
    for (const Case &c : cases) {
        dvsim::Chain chain;
        chain.images = c.images;
        chain.locator = false;
        const Bytes b = dvsim::build_chain(chain);
        std::FILE *f = std::fopen("rom.bin", "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        LogCapture log;
        EXPECT_EQ(scanOptionROMFile(nullptr, "rom.bin"), 0) << c.what;
        EXPECT_EQ(count(log.text(), "Signature PCIR"), c.logged) << c.what << "\n" << log.text();
        EXPECT_TRUE(log.has("Image 0  ")) << c.what;
    }
    EXPECT_EQ(scanOptionROMFile(nullptr, "none.bin"), 1);
    EXPECT_EQ(scanOptionROMFile(nullptr, nullptr), 1);
}

// ---------------------------------------------------------------------------
// Chip defaults of the 8 Gb chips

constexpr size_t kBlock = 512;

void put_text(Bytes &b, size_t at, const char *text) { std::memcpy(&b[at], text, std::strlen(text)); }

SDMDevice chip(uint16_t id) {
    SDMDevice d{};
    d.DeviceChipProperty.DeviceID = id;
    return d;
}

class FlashDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        // The adapter's current BIOS: the marker at 0x100, its block of 0xA5,
        // and a subsystem vendor field.
        dvsim::Chain cur;
        cur.images = {dvsim::RomImage{}};
        cur.locator = false;
        ori = dvsim::build_chain(cur);
        put_text(ori, 28, "SVID");
        ori[32] = 0x34;
        ori[33] = 0x12;
        put_text(ori, 0x100, "METRC ");
        std::fill(ori.begin() + 0x106, ori.begin() + 0x302, 0xA5);

        // The new image: BIOS, EFI, BIOS, each with the marker.
        dvsim::RomImage bios{}, efi{};
        efi.kind = dvsim::RomKind::Efi;
        bios.blocks = efi.blocks = 2;
        dvsim::Chain next;
        next.images = {bios, efi, bios};
        next.locator = false;
        img = dvsim::build_chain(next);
        put_text(img, 28, "SVID");
        put_text(img, 0x40, "METRC ");
        put_text(img, 2 * kBlock + 0x40, "METRC ");
        put_text(img, 4 * kBlock + 0x40, "METRC ");
        ori.resize(img.size());
    }
    int32_t run(uint16_t id, Bytes &buf) {
        SDMDevice d = chip(id);
        return PreserveFlashDefaultArea(&d, ori.data(), buf.data(), static_cast<uint32_t>(buf.size()));
    }
    Bytes ori, img;
};

TEST_F(FlashDefaults, BiosImagesTakeTheBlockAndAValidChecksum) {
    Bytes buf = img;
    ASSERT_EQ(run(0x7380, buf), 0);
    for (size_t at : {size_t(0), 4 * kBlock}) {
        EXPECT_EQ(std::memcmp(&buf[at + 0x40], "METRC ", 6), 0) << at;
        EXPECT_EQ(std::memcmp(&buf[at + 0x42], &ori[0x102], kBlock), 0) << at;
        EXPECT_TRUE(dvsim::rom_sums_to_zero(&buf[at], 2 * kBlock)) << at;
    }
    // The EFI image is left alone, and so is the new image's vendor field.
    EXPECT_TRUE(std::equal(buf.begin() + 2 * kBlock, buf.begin() + 4 * kBlock, img.begin() + 2 * kBlock));
    EXPECT_EQ(buf[32], img[32]);
    EXPECT_EQ(buf[33], img[33]);
}

TEST_F(FlashDefaults, OtherChipsMissingBuffersAndBrokenChainsAreRefused) {
    struct Case {
        const char *what;
        uint16_t id;
        size_t cut;  // bytes of the new image handed over
    };
    const Case cases[] = {
        {"16 Gb chip", 0x7520, 0},
        {"unlisted chip, type 12 but no 8 Gb chip", 0x7999, 0},
        {"converged chip", 0x8310, 0},
        {"chain that runs past the buffer", 0x7380, 3 * kBlock},
    };
    for (const Case &c : cases) {
        Bytes buf = img;
        Bytes part(buf.begin(), buf.begin() + static_cast<long>(c.cut ? c.cut : buf.size()));
        EXPECT_EQ(run(c.id, part), -1) << c.what;
        if (!c.cut) {
            EXPECT_EQ(part, img) << c.what;
        }
    }
    Bytes buf = img;
    SDMDevice d = chip(0x7380);
    EXPECT_EQ(PreserveFlashDefaultArea(nullptr, ori.data(), buf.data(), uint32_t(buf.size())), -1);
    EXPECT_EQ(PreserveFlashDefaultArea(&d, nullptr, buf.data(), uint32_t(buf.size())), -1);
    EXPECT_EQ(PreserveFlashDefaultArea(&d, ori.data(), nullptr, uint32_t(buf.size())), -1);
    EXPECT_EQ(PreserveFlashDefaultArea(&d, ori.data(), buf.data(), 0), -1);
    EXPECT_EQ(buf, img);
}

}  // namespace
