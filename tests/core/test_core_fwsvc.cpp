// PLDM package recognition, lockdown state, congestion-management profile,
// transceiver identity and the transceiver firmware file check.
#include "common/core/core_fwsvc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/i2c.h"
#include "sim/sim.h"
#include "sim/sim_ioctl.h"
#include "tests/core/core_fakes.h"
#include "tests/core/core_test_support.h"
#include "tests/core/fw_fixtures.h"

namespace {

using fwfix::kPldmId10;
using fwfix::kPldmId11;
using fwfix::pldm;

// Pldm adds nothing to CoreFakes; it only groups these tests under their own name.
class Pldm : public CoreFakes {};

TEST_F(Pldm, IdentifiersAndHeaderSize) {
    const std::vector<uint8_t> image(64, 0x77);
    for (const auto *id : {&kPldmId10, &kPldmId11}) {
        // Both identifiers are accepted, and both the pointer form and the span form report the
        // header size stored in the package, 0x80 here.
        std::vector<uint8_t> pkg = pldm(*id, 0x80, "1.2", image);
        EXPECT_EQ(CoreIsPLDMFwImage(pkg.data()), 1);
        EXPECT_EQ(CoreIsPLDMFwImage(pkg), 1);
        EXPECT_EQ(CoreGetPLDMFwImageHeaderSize(pkg.data()), 0x80u);
        EXPECT_EQ(CoreGetPLDMFwImageHeaderSize(pkg), 0x80u);
        // Any one byte of the identifier changed: no package, header size 0.
        for (size_t i = 0; i < 16; ++i) {
            std::vector<uint8_t> other = pkg;
            // Flips a single bit of byte i, one identifier byte at a time.
            other[i] ^= 0x20;
            EXPECT_EQ(CoreIsPLDMFwImage(other.data()), 0) << i;
            EXPECT_EQ(CoreGetPLDMFwImageHeaderSize(other.data()), 0u) << i;
            EXPECT_EQ(CoreGetPLDMFwImageHeaderSize(other), 0u) << i;
        }
    }
    // A null pointer and an empty span both answer 0.
    EXPECT_EQ(CoreIsPLDMFwImage(static_cast<const uint8_t *>(nullptr)), 0);
    EXPECT_EQ(CoreGetPLDMFwImageHeaderSize(static_cast<const uint8_t *>(nullptr)), 0u);
    EXPECT_EQ(CoreIsPLDMFwImage(std::span<const uint8_t>()), 0);
}

// The header size comes from the file: the size-aware form accepts it only
// when the wrapped image starts past the header's fields and inside the file.
TEST_F(Pldm, HeaderSizeCheckedAgainstTheFile) {
    struct Case {
        const char *name;
        uint16_t header_size;
        size_t file_size;
        uint32_t want;
    };
    // The size-aware form needs at least one image byte after the header: with a 0x100 header, a
    // 0x101-byte file passes and a 0x100-byte file fails. The header must also end past the fixed
    // fields and the version string. With the 3-character "1.2", 38 still lies inside and 39 is
    // the first size accepted.
    const Case cases[] = {
        {"image follows", 0x100, 0x110, 0x100},
        {"one image byte", 0x100, 0x101, 0x100},
        {"no image byte", 0x100, 0x100, 0},
        {"size past the file", 0xFFFF, 0x110, 0},
        {"size inside the fixed fields", 20, 64, 0},
        {"size inside the version string", 38, 64, 0},
        {"size right after the version string", 39, 64, 39},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> pkg = pldm(kPldmId10, c.header_size, "1.2", {});
        // Pads with 0x55 or cuts the package to file_size, so only the file length changes while
        // the header field stays as written.
        pkg.resize(c.file_size, 0x55);
        EXPECT_EQ(CoreGetPLDMFwImageHeaderSize(pkg), c.want) << c.name;
        // The specified form answers the field as it stands.
        EXPECT_EQ(CoreGetPLDMFwImageHeaderSize(pkg.data()), c.header_size) << c.name;
    }
    // Too short for the fixed fields: not read as a package at all.
    std::vector<uint8_t> pkg = pldm(kPldmId10, 0x100, "", {});
    EXPECT_EQ(CoreIsPLDMFwImage(std::span<const uint8_t>(pkg.data(), 35)), 0);
}

TEST_F(Pldm, VersionStringTracedUpToFifteenCharacters) {
    // The version string has 21 characters, but only the first 15 may appear in the trace.
    std::vector<uint8_t> pkg = pldm(kPldmId11, 0x100, "ABCDEFGHIJKLMNOPQRSTU", std::vector<uint8_t>(8, 0));
    ASSERT_EQ(CoreIsPLDMFwImage(pkg), 1);
    // The trace is accepted with or without a trailing newline.
    EXPECT_TRUE(logged("PackageVersionString=ABCDEFGHIJKLMNO\n") || logged("PackageVersionString=ABCDEFGHIJKLMNO"));
    EXPECT_FALSE(logged("ABCDEFGHIJKLMNOP"));
    EXPECT_TRUE(logged("PackageHeaderSize=256"));
    // A buffer that ends inside the version string: only what it holds.
    logs.clear();
    // The fixed fields take 36 bytes, so a 40-byte span holds just 4 characters of the version
    // string, "ABCD".
    ASSERT_EQ(CoreIsPLDMFwImage(std::span<const uint8_t>(pkg.data(), 40)), 1);
    EXPECT_TRUE(logged("PackageVersionString=ABCD"));
    EXPECT_FALSE(logged("ABCDE"));
}

// ---------------------------------------------------------------------------

class Lockdown : public CoreFakes {};

// The cases treat a driver whose attributes lack this bit as having no lockdown support.
constexpr uint32_t kDriverLockdown = 1u << 25;

TEST_F(Lockdown, AnswersByDriverApiAndFirmware) {
    struct Case {
        const char *name;
        uint32_t attributes;
        uint32_t status;
        uint32_t trc_fw;
        int32_t want;
        bool asked;
    };
    // Without the driver bit the call answers -56 and sends no query. A non-zero query status or a
    // firmware answer of 0 gives -55. The second non-zero status, 0x20000113, still yields 0 with
    // the answer copied.
    const Case cases[] = {
        {"driver without lockdown", 0, 0, 1, -56, false},
        {"query refused", kDriverLockdown, 0x20000066, 1, -55, true},
        {"firmware without lockdown", kDriverLockdown, 0, 0, -55, true},
        {"answered", kDriverLockdown, 0, 7, 0, true},
        {"adapter in lockdown mode", kDriverLockdown, 0x20000113, 7, 0, true},
    };
    for (const Case &c : cases) {
        trail.clear();
        logs.clear();
        auto dev = device(27);
        dev->DeviceDriverProperty.Attributes = c.attributes;
        lockdown_status = c.status;
        std::memset(&lockdown_answer, 0, sizeof lockdown_answer);
        lockdown_answer.TRCFwLockdown = c.trc_fw;
        lockdown_answer.MPIFwLockdown.LockdownSupport = 0x5;
        lockdown_answer.Signature[0] = 'L';
        SYSTEM_LOCKDOWN_INFO info{};
        EXPECT_EQ(CoreGetAdapterLockDownState(dev.get(), &info), c.want) << c.name;
        // The trail records each request sent to the fake driver; "lockdown 0" means exactly one
        // query was made.
        EXPECT_EQ(trail, c.asked ? std::vector<std::string>{"lockdown 0"} : std::vector<std::string>{}) << c.name;
        if (c.want == 0) {
            EXPECT_EQ(std::memcmp(&info, &lockdown_answer, sizeof info), 0) << c.name;
        }
        if (c.asked && c.trc_fw == 0) {
            EXPECT_TRUE(logged("CoreGetAdapterLockDownState: Risc/Mpi Fw not support lockdown feature!"));
        }
    }
    auto dev = device(27);
    SYSTEM_LOCKDOWN_INFO info{};
    // A null record is logged as an invalid parameter and fails. A null device fails too.
    EXPECT_EQ(CoreGetAdapterLockDownState(dev.get(), nullptr), -1);
    EXPECT_TRUE(logged("CoreGetAdapterLockDownState: Invalid parameter"));
    EXPECT_EQ(CoreGetAdapterLockDownState(nullptr, &info), -1);
}

// With the management table's defaults start-up sees no lockdown support,
// and the core's table entry is this service.
TEST_F(Lockdown, DefaultTableGivesNoSupport) {
    // Passing nullptr puts back the management table's defaults, so core_trc's entry gives the
    // same -56 and -55 as the direct call.
    core_mgmt_install(nullptr);
    auto dev = device(27);
    SYSTEM_LOCKDOWN_INFO info{};
    EXPECT_EQ(core_trc->get_lockdown_state(dev.get(), &info), -56);
    dev->DeviceDriverProperty.Attributes = kDriverLockdown;
    EXPECT_EQ(core_trc->get_lockdown_state(dev.get(), &info), -55);
}

// ---------------------------------------------------------------------------

class Congestion : public CoreFakes {};

// Driver attribute bits used by the congestion cases.
constexpr uint32_t kScm = 1u << 23, kScmV2 = 1u << 26, kScmProfile = 1u << 28;

TEST_F(Congestion, FeatureEnabledFromNvram) {
    struct Case {
        const char *name;
        int trc;
        uint32_t nvram;
        uint8_t disable;
        int32_t want;
    };
    // Chips with trc below 25 answer 0 without reading NVRAM. An NVRAM status of 0x20000075 also
    // gives 0. Otherwise the answer is 1 unless byte 137 of the image is set.
    const Case cases[] = {
        {"older chip", 24, 0, 0, 0},
        {"NVRAM unreadable", 27, 0x20000075, 0, 0},
        {"enabled", 25, 0, 0, 1},
        {"disabled", 27, 0, 1, 0},
    };
    for (const Case &c : cases) {
        trail.clear();
        auto dev = device(c.trc);
        // The 0x42 marker shows whether a successful read replaced the device's NVRAM image with
        // the fake's answer.
        dev->DeviceCurrentNVRAM[0] = 0x42;
        nvram_status = c.nvram;
        nvram_answer[137] = c.disable;
        EXPECT_EQ(CoreIsUSCMFeatureEnabled(dev.get()), c.want) << c.name;
        if (c.trc >= 25) {
            // The first request made must be this exact NVRAM read.
            EXPECT_EQ(trail.front(), "nvram 0 1 512") << c.name;
        }
        // A failed read leaves the record's image as it was.
        EXPECT_EQ(dev->DeviceCurrentNVRAM[0], c.nvram || c.trc < 25 ? 0x42 : 0) << c.name;
    }
}

TEST_F(Congestion, GetProfile) {
    struct Case {
        const char *name;
        int trc;
        uint32_t attributes;
        uint32_t nvram, scm;
        bool record;
        int32_t want;
        uint8_t control, profile;  // expected when a profile is returned
    };
    // The checks run in this order: old chip -58, unreadable NVRAM -1, congestion without profiles
    // -59, no congestion bits -1, null record -1. When the driver answers, control and profile
    // come from scm_answer (1, 3). When it refuses, they come from NVRAM bytes 138 and 141 (0, 2),
    // while DisableScm always comes from byte 137.
    const Case cases[] = {
        {"older chip", 24, kScmProfile, 0, 0, true, -58, 0, 0},
        {"NVRAM unreadable", 27, kScmProfile, 0x20000075, 0, true, -1, 0, 0},
        {"congestion without profiles", 27, kScm, 0, 0, true, -59, 0, 0},
        {"congestion v2 without profiles", 27, kScmV2, 0, 0, true, -59, 0, 0},
        {"no congestion management", 27, 0, 0, 0, true, -1, 0, 0},
        {"the driver answers", 27, kScmProfile, 0, 0, true, 0, 1, 3},
        {"the driver refuses: NVRAM values", 25, kScmProfile, 0, 0x20000066, true, 0, 0, 2},
        {"no record", 27, kScmProfile, 0, 0, false, -1, 0, 0},
    };
    for (const Case &c : cases) {
        trail.clear();
        auto dev = device(c.trc);
        dev->DeviceDriverProperty.Attributes = c.attributes;
        nvram_status = c.nvram;
        nvram_answer[137] = 1;
        nvram_answer[138] = 0;
        nvram_answer[141] = 2;
        scm_status = c.scm;
        scm_answer.Profile.SCMRControlFlags = 1;
        scm_answer.Profile.SCMRProfile = 3;
        SCMRProfile out{};
        // Filling with 0xEE exposes any field the call leaves unset.
        std::memset(&out, 0xEE, sizeof out);
        EXPECT_EQ(CoreGetSCMRProfile(dev.get(), c.record ? &out : nullptr), c.want) << c.name;
        if (c.want == 0) {
            EXPECT_EQ(out.DisableScm, 1) << c.name;
            EXPECT_EQ(out.ControlFlag, c.control) << c.name;
            EXPECT_EQ(out.Profile, c.profile) << c.name;
            // The profile query must be the last request made, "scm 0 8".
            EXPECT_EQ(trail.back(), "scm 0 8") << c.name;
        }
    }
    EXPECT_EQ(CoreGetSCMRProfile(nullptr, nullptr), -1);
}

TEST_F(Congestion, SetProfile) {
    struct Case {
        const char *name;
        int trc;
        uint32_t attributes, nvram, scm;
        int32_t want;
        std::vector<std::string> trail;
    };
    // Set differs from get in two answers: unreadable NVRAM gives -59 rather than -1, and a chip
    // without profile support fails with -1 after only the NVRAM read.
    const Case cases[] = {
        {"older chip", 24, kScmProfile, 0, 0, -58, {}},
        {"NVRAM unreadable", 27, kScmProfile, 0x20000075, 0, -59, {"nvram 0 1 512"}},
        {"no profile support", 27, kScm, 0, 0, -1, {"nvram 0 1 512"}},
        {"refused", 27, kScmProfile, 0, 0x20000066, -1, {"nvram 0 1 512", "scm 0 4"}},
        // Accepted: the two variables go into the image, which is then handed
        // to the NVRAM write; the image read here has no NVRAM signature, so
        // the write refuses it (-1).
        {"accepted", 27, kScmProfile, 0, 0, -1, {"nvram 0 1 512", "scm 0 4", "set 138", "set 141"}},
    };
    for (const Case &c : cases) {
        trail.clear();
        auto dev = device(c.trc);
        dev->DeviceDriverProperty.Attributes = c.attributes;
        nvram_status = c.nvram;
        scm_status = c.scm;
        SCMRProfile in{};
        in.ControlFlag = 1;
        in.Profile = 2;
        EXPECT_EQ(CoreSetSCMRProfile(dev.get(), &in), c.want) << c.name;
        EXPECT_EQ(trail, c.trail) << c.name;
        // Whenever the query was sent, it carried the caller's control flag (1) and profile (2).
        if (c.trail.size() >= 2) {
            EXPECT_EQ(scm_sent.Profile.SCMRControlFlags, 1) << c.name;
            EXPECT_EQ(scm_sent.Profile.SCMRProfile, 2) << c.name;
        }
    }
    auto dev = device(27);
    // A null profile or a null device fails with -1.
    EXPECT_EQ(CoreSetSCMRProfile(dev.get(), nullptr), -1);
    EXPECT_EQ(CoreSetSCMRProfile(nullptr, nullptr), -1);
}

// ---------------------------------------------------------------------------

// The transceiver's identity page through the device API over a simulated
// ioctl port, whose driver answers from the optic's I2C devices.
class Transceiver : public ::testing::Test {
protected:
    // Matches the "host": 5 of the adapter described in SetUp.
    static constexpr int kHost = 5;
    // Static because note is a plain function installed in the call table and cannot reach a
    // fixture instance.
    static inline std::vector<std::string> logs;
    static void note(int, const char *format, ...) {
        char text[512];
        va_list ap;
        va_start(ap, format);
        // vsnprintf stops at 511 characters, so longer messages are logged truncated.
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        logs.push_back(text);
    }
    void SetUp() override {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(R"({ "adapters": [ {
            "serial_num": "SFP0000A00001", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7800",
            "functions": [ { "pci": "0000:03:00.0", "host": 5,
              "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05" } ] } ] })"));
        // The driver must be installed before SDOpenDevice, which opens device 0 through it.
        drv = dvsim::install_ioctl_driver(*sim);
        ASSERT_EQ(SDOpenDevice(0, &handle), 0u);
        logs.clear();
        // Copies the table in force and replaces only log, so every other call behaves as before.
        // prev_trc keeps the old table for TearDown.
        trc = *core_trc;
        trc.log = note;
        prev_trc = core_trc_install(&trc);
    }
    void TearDown() override {
        // Tears down in reverse of SetUp: the call table first, then the device handle, the
        // library, the driver and finally the simulator.
        core_trc_install(prev_trc);
        SDCloseDevice(handle);
        dvapi_unload_lib();
        drv.reset();
        sim.reset();
    }
    bool logged(const std::string &text) const {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string &l) { return l.find(text) != l.npos; });
    }
    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
    int handle = -1;
    core_trc_calls trc{};
    const core_trc_calls *prev_trc = nullptr;
};

TEST_F(Transceiver, IdentityPage) {
    std::vector<uint8_t> a0(256, 0);
    std::memcpy(a0.data() + 20, "OPTIC MAKER     ", 16);
    std::memcpy(a0.data() + 40, "PN-1234", 7);
    // Byte 0, the vendor name at byte 20 and the part number at byte 40 give the A0h page
    // recognisable contents.
    a0[0] = 3;
    sim->i2c(kHost).set(0xA0, 0, a0);
    // A distinct A2h byte would show if that page leaked into the record.
    sim->i2c(kHost).set(0xA2, 0, {0x99});  // A2h page: never handed back
    struct Case {
        const char *name;
        bool fails;
        uint32_t addr;
        bool record;
        int32_t want;
        bool page;
    };
    // Address bit 0 or bit 1 asks for the A0h page. Address 4 succeeds but leaves the record
    // zeroed. A failed read or a null record gives -1.
    const Case cases[] = {
        {"A0h asked by bit 0", false, 1, true, 0, true},
        {"A0h asked by bit 1", false, 2, true, 0, true},
        {"no page asked", false, 4, true, 0, false},
        {"read failed", true, 1, true, -1, false},
        {"no record", false, 1, false, -1, false},
    };
    SDMDevice dev{};
    dev.DeviceHandle = handle;
    for (const Case &c : cases) {
        logs.clear();
        drv->clear_requests();
        // Arms an EIO failure for the 0x13 request so this case's read fails.
        if (c.fails) sim->faults().add("ioctl:0x13", dvsim::Fault::error(EIO, 1));
        SFPInfo info;
        // With 0xEE everywhere, the all-zero record expected for "no page asked" proves the call
        // clears it.
        std::memset(&info, 0xEE, sizeof info);
        EXPECT_EQ(CoreGetSFPModuleInfo(&dev, c.record ? &info : nullptr, c.addr), c.want) << c.name;
        // One read of both pages.
        const auto asked = drv->requests();
        // Exactly one 0x13 request per call, even when it fails or there is no record to fill.
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const dvsim::IoctlRequest &r) { return r.number == 0x13; }),
                  1)
            << c.name;
        if (c.want == 0) {
            SFPInfo want{};
            if (c.page) std::memcpy(&want, a0.data(), sizeof want);
            EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0) << c.name;
        }
        if (!c.record) {
            // Even without a record, the page is read and its vendor name is traced.
            EXPECT_TRUE(logged("VendorName=OPTIC MAKER")) << c.name;
        }
        // Every armed fault must have been used, so the failing case really went through the
        // driver.
        EXPECT_TRUE(sim->faults().unused().empty()) << c.name;
        sim->faults().clear();
    }
    EXPECT_EQ(CoreGetSFPModuleInfo(nullptr, nullptr, 1), -1);
}

class SfpFirmware : public CoreFakes {};

TEST_F(SfpFirmware, FileChecks) {
    coretest::ScratchDir dir;
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint32_t crc = GetCRC32Sum(data.data(), uint32_t(data.size()));
    // Wrapping subtraction: 0 - crc is the 32-bit negation, which the file check also accepts.
    // wrong differs from crc only in its lowest bit.
    const uint32_t negated = 0u - crc, wrong = crc ^ 1;
    const std::string credo = "SFP-64GFC-SW-CREDO-A";
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        uint32_t vendor;
        const char *pn;
        int32_t want;
        const char *log;
    };
    // Vendors 1 and 4 are refused with -23 before the file matters. Only the checked product
    // string enforces a part number: the given one must match the file's first 13 characters
    // regardless of case ("abcdefghijklmXYZ" against "ABCDEFGHIJKLM-Q" passes). A 12-character or
    // differing part number fails, and giving none skips the check.
    const Case cases[] = {
        {"other product, its checksum", fwfix::sfp_file("OTHER", "XYZ", data), 2, "ABCDEFGHIJKLM", 0, nullptr},
        {"checksum stored negated", fwfix::sfp_file("OTHER", "", data, &negated), 2, nullptr, 0, nullptr},
        {"checksum mismatch", fwfix::sfp_file("OTHER", "", data, &wrong), 2, nullptr, -22,
         "CoreValidateSFPFirmwareFile: Checksum errors!"},
        {"listed vendor: no update", fwfix::sfp_file("OTHER", "", data), 1, nullptr, -23,
         "CoreValidateSFPFirmwareFile: Avago SFP vendor id"},
        {"other listed vendor", fwfix::sfp_file("OTHER", "", data), 4, nullptr, -23, nullptr},
        {"header only", fwfix::sfp_file("OTHER", "", {}), 2, nullptr, -1,
         "CoreValidateSFPFirmwareFile: Invalid buffer size!"},
        {"one data byte", fwfix::sfp_file("OTHER", "", {7}), 2, nullptr, 0, nullptr},
        {"checked product, part number matches", fwfix::sfp_file(credo, "abcdefghijklmXYZ", data), 2,
         "ABCDEFGHIJKLM-Q", 0, nullptr},
        {"checked product in lower case", fwfix::sfp_file("sfp-64gfc-sw-credo", "ABCDEFGHIJKLM", data), 2,
         "ABCDEFGHIJKLX", -1, "CoreValidateSFPFirmwareFile: Part Number mismatched!"},
        {"checked product, no part number given", fwfix::sfp_file(credo, "ABC", data), 2, nullptr, 0, nullptr},
        {"checked product, short part number", fwfix::sfp_file(credo, "ABCDEFGHIJKLM", data), 2, "ABCDEFGHIJKL", -1,
         nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        logs.clear();
        // Each case writes its own file, so no case reads another's data.
        const std::string path = dir.file("sfp" + std::to_string(n++) + ".bin");
        coretest::write_file(path, std::string(c.file.begin(), c.file.end()));
        EXPECT_EQ(CoreValidateSFPFirmwareFile(path.c_str(), c.vendor, c.pn), c.want) << c.name;
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.name;
        }
    }
    // A missing file gives -18 for vendor 2 but -23 for vendor 1, showing the vendor check runs
    // before the file is opened. A null path gives -1.
    EXPECT_EQ(CoreValidateSFPFirmwareFile(dir.file("missing.bin").c_str(), 2, nullptr), -18);
    EXPECT_EQ(CoreValidateSFPFirmwareFile(dir.file("missing.bin").c_str(), 1, nullptr), -23);
    EXPECT_EQ(CoreValidateSFPFirmwareFile(nullptr, 2, nullptr), -1);

    SFPFwHeader h{};
    std::vector<uint8_t> file = fwfix::sfp_file(credo, "PN", data);
    // The header fields read back as the fixture wrote them: DataLen 9, the data's CRC, start
    // address 0x1000 and file type 2.
    ASSERT_TRUE(core_read_sfp_fw_header(file, h));
    EXPECT_EQ(h.DataLen, data.size());
    EXPECT_EQ(h.CheckSum, crc);
    EXPECT_EQ(h.StartAddr, 0x1000u);
    EXPECT_EQ(h.FileType, 2);
    // Cut to 255 bytes, the same file no longer yields a header.
    EXPECT_FALSE(core_read_sfp_fw_header(std::span<const uint8_t>(file.data(), 255), h));
}

}  // namespace
