// Chip-type classification, family, speed and feature tests, the chip-defaults
// carry-over into new BIOS images and the API version check.
#include "common/core/core_trc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "sdmapi/dv_ids.h"

namespace {

std::unique_ptr<SDMDevice> device(uint16_t id, uint16_t subvendor = DV_VENDOR_MAKER) {
    auto d = std::make_unique<SDMDevice>();
    std::memset(d.get(), 0, sizeof(SDMDevice));
    d->DeviceChipProperty.DeviceID = id;
    d->DeviceChipProperty.SubVendorID = subvendor;
    return d;
}

// A fixture answering the calls that classification makes outside the core.
class Calls : public ::testing::Test {
protected:
    static inline std::string host_type;
    static inline bool host_fails;
    static inline std::string api_version;
    static inline std::vector<uint32_t> variables_read;
    static inline uint32_t ssvid, ssdid;

    const core_trc_calls *prev = nullptr;
    core_trc_calls calls{};

    static void quiet(int, const char *, ...) {}

    static int fill_host(HostInformation *host) {
        if (host_fails) return -1;
        std::snprintf(reinterpret_cast<char *>(host->HostType), sizeof host->HostType, "%s", host_type.c_str());
        return 0;
    }

    void SetUp() override {
        host_type = "Linux x86_64";
        host_fails = false;
        api_version = "v6.05 build8";
        variables_read.clear();
        ssvid = ssdid = 0;
        calls.get_api_version = [](char *text, uint32_t size) -> uint32_t {
            std::snprintf(text, size, "%s", api_version.c_str());
            return 0x06050800;
        };
        calls.oss_get_host_information = fill_host;
        calls.get_host_information = fill_host;
        calls.get_variable_value = [](int32_t, const uint8_t *, uint32_t var) -> uint32_t {
            variables_read.push_back(var);
            return var == 127 ? ssvid : var == 128 ? ssdid : 0;
        };
        calls.log = quiet;
        prev = core_trc_install(&calls);
    }
    void TearDown() override { core_trc_install(prev); }
};

TEST(TrcType, EveryRowGivesItsTypeAndUnlistedIdsGiveTwelve) {
    for (const auto &r : dv_device_ids)
        EXPECT_EQ(CoreGetTRCType(device(r.id).get()), r.trc == DV_TRC_NONE ? 12 : r.trc) << std::hex << r.id;
    for (uint16_t id : {0x0000, 0xFFFF, 0x7522, 0x1077})
        EXPECT_EQ(CoreGetTRCType(device(id).get()), 12) << std::hex << id;
    EXPECT_EQ(CoreGetTRCType(nullptr), 0);
    // The oldest chip yields 0, the same as no record.
    EXPECT_EQ(CoreGetTRCType(device(0x7001).get()), 0);
}

TEST(TrcType, SpeedClassesPickTheirChips) {
    struct Row {
        const char *name;
        int32_t (*test)(const SDMDevice *);
        int32_t value;
        std::vector<int> types;  // chip types of the IDs that answer value
        size_t count;
    };
    const Row rows[] = {
        {"4 Gb jdxx", CoreGetTRC4GbType, 1, {10, 11}, 2},
        {"4 Gb second line", CoreGetTRC4GbType, 2, {8, 9}, 2},
        {"8 Gb", CoreGetTRC8GbType, 1, {12}, 2},
        {"16 Gb", CoreGetTRC16GbType, 1, {24}, 2},
        {"32 Gb", CoreGetTRC32GbType, 1, {25}, 2},
        {"64 Gb", CoreGetTRC64GbType, 1, {27}, 9},
    };
    for (const Row &row : rows) {
        size_t n = 0;
        for (const auto &r : dv_device_ids) {
            if (row.test(device(r.id).get()) != row.value) continue;
            ++n;
            EXPECT_NE(std::find(row.types.begin(), row.types.end(), r.trc), row.types.end()) << row.name << r.id;
        }
        EXPECT_EQ(n, row.count) << row.name;
        EXPECT_EQ(row.test(nullptr), 0) << row.name;
    }
    // An unlisted ID is type 12 but no 8 Gb chip.
    EXPECT_EQ(CoreGetTRCType(device(0x1234).get()), 12);
    EXPECT_EQ(CoreGetTRC8GbType(device(0x1234).get()), 0);
    // The two highest type 27 IDs have no 64 Gb.
    EXPECT_EQ(CoreGetTRC64GbType(device(0x780A).get()), 0);
    EXPECT_EQ(CoreGetTRC64GbType(device(0x7809).get()), 0);
    EXPECT_EQ(CoreGetTRC64GbType(device(0x7808).get()), 1);
}

TEST(TrcType, ConvergedChipNumberIsTypeLessThirteen) {
    for (const auto &r : dv_device_ids) {
        int32_t want = r.trc >= 14 && r.trc <= 23 ? r.trc - 13 : 0;
        EXPECT_EQ(CoreGetTRCwbxxType(device(r.id).get()), want) << std::hex << r.id;
    }
    EXPECT_EQ(CoreGetTRCwbxxType(nullptr), 0);
}

TEST(TrcType, ConvergedAdapters) {
    struct Row {
        uint16_t id;
        uint16_t subvendor;
        int32_t cna;
    };
    const Row rows[] = {
        {0x7260, DV_VENDOR_MAKER, 1},     // 13
        {0x8110, DV_VENDOR_MAKER, 1},     // 15
        {0x8210, DV_VENDOR_MAKER, 1},     // 17
        {0x8310, DV_VENDOR_MAKER, 1},     // 21
        {0x8311, DV_VENDOR_MAKER, 1},     // 21
        {0x8411, DV_VENDOR_MAKER, 1},     // the higher type 26
        {0x8410, DV_VENDOR_MAKER, 0},     // the lower type 26
        {0x7251, DV_VENDOR_CNA_OEM, 1},   // type 11 on the OEM's boards only
        {0x7251, DV_VENDOR_MAKER, 0},
        {0x7251, DV_VENDOR_SERVER, 0},
        {0x7250, DV_VENDOR_CNA_OEM, 0},
        {0x8100, DV_VENDOR_MAKER, 0},     // a NIC function
        {0x8211, DV_VENDOR_MAKER, 0},     // no chip type of its own
        {0x1234, DV_VENDOR_CNA_OEM, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(CoreGetCNAType(device(row.id, row.subvendor).get()), row.cna) << std::hex << row.id;
    EXPECT_EQ(CoreGetCNAType(nullptr), 0);
}

TEST(TrcType, CodeNamedLines) {
    size_t varno = 0, tessark = 0, tolva = 0, gresk = 0, r7k = 0, pruna = 0;
    for (const auto &r : dv_device_ids) {
        auto d = device(r.id);
        EXPECT_EQ(CoreIsPruna(d.get()), CoreIsTesko(d.get())) << std::hex << r.id;
        EXPECT_EQ(CoreIsTolva(d.get()), r.trc == 25 ? 1 : 0) << std::hex << r.id;
        EXPECT_EQ(CoreIsGresk(d.get()), r.trc == 27 ? 1 : 0) << std::hex << r.id;
        if (CoreIsTessark(d.get())) {
            EXPECT_EQ(r.trc, 25);
        }
        varno += CoreIsVarno(d.get());
        tessark += CoreIsTessark(d.get());
        tolva += CoreIsTolva(d.get());
        gresk += CoreIsGresk(d.get());
        r7k += CoreIsR7K(d.get());
        pruna += CoreIsPruna(d.get());
    }
    EXPECT_EQ(varno, 4u);
    EXPECT_EQ(tessark, 4u);
    EXPECT_EQ(tolva, 10u);
    EXPECT_EQ(gresk, 11u);
    EXPECT_EQ(r7k, 1u);
    EXPECT_EQ(pruna, 2u);
    EXPECT_EQ(CoreIsR7K(device(0x8210).get()), 1);
    EXPECT_EQ(CoreIsR7K(device(0x8211).get()), 0);
    // A missing record is refused rather than read.
    for (auto fn : {CoreIsR7K, CoreIsVarno, CoreIsPruna, CoreIsTesko, CoreIsTessark, CoreIsTolva, CoreIsGresk})
        EXPECT_EQ(fn(nullptr), 0);
}

TEST_F(Calls, PelkorBoardIsTheLowerSixteenGigChipWithItsNvramIds) {
    struct Row {
        uint16_t chip;
        uint32_t ssdid, ssvid;
        int32_t want;
        size_t reads;
    };
    const Row rows[] = {
        {0x7460, DV_PELKOR_SSDID, DV_VENDOR_MAKER, 1, 2},
        // The upper 16 bits of a variable are not part of the ID.
        {0x7460, 0x10000u | DV_PELKOR_SSDID, 0xABCD0000u | DV_VENDOR_MAKER, 1, 2},
        // Another board: the vendor is not read.
        {0x7460, 0x0B61, DV_VENDOR_MAKER, 0, 1},
        {0x7460, DV_PELKOR_SSDID, DV_VENDOR_SERVER, 0, 2},
        // The other 16 Gb chip is never a Pelkor board; its NVRAM is not read.
        {0x7461, DV_PELKOR_SSDID, DV_VENDOR_MAKER, 0, 0},
    };
    for (const Row &row : rows) {
        variables_read.clear();
        ssdid = row.ssdid;
        ssvid = row.ssvid;
        EXPECT_EQ(CoreGetTRC16GbPelkorType(device(row.chip).get()), row.want) << std::hex << row.chip;
        ASSERT_EQ(variables_read.size(), row.reads);
        if (row.reads) {
            EXPECT_EQ(variables_read[0], 128u);  // the device ID first
        }
    }
    EXPECT_EQ(CoreGetTRC16GbPelkorType(nullptr), 0);
}

TEST(DriverFeatures, EachTestReadsItsOwnBit) {
    struct Row {
        const char *name;
        int32_t (*test)(const SDMDevice *);
        bool ext;  // ExtAttributes rather than Attributes
        unsigned bit;
    };
    const Row rows[] = {
        {"SAN congestion", CoreIsDriverWithSanCongMgmtSupport, false, 23},
        {"lockdown", CoreIsDriverWithLockdownSupport, false, 25},
        {"SAN congestion v2", CoreIsDriverWithSanCongMgmtV2Support, false, 26},
        {"SAN congestion profile", CoreIsDriverWithSanCongMgmtProfileSupport, false, 28},
        {"D-port v2", CoreIsDriverWithDPortV2Support, false, 29},
        {"virtual lane", CoreIsDriverWithVirtualLaneSupport, false, 30},
        {"IO throttling", CoreIsDriverWithIOThrottlingSupport, false, 31},
        {"remote port info", CoreIsDriverWithRemotePortInfoSupport, true, 0},
        {"SFP firmware", CoreIsDriverWithSFPFirmwareUpdateSupport, true, 1},
    };
    for (const Row &row : rows) {
        auto d = device(0x7800);
        uint32_t &word = row.ext ? d->DeviceDriverProperty.ExtAttributes : d->DeviceDriverProperty.Attributes;
        word = 1u << row.bit;
        EXPECT_EQ(row.test(d.get()), 1) << row.name;
        word = ~(1u << row.bit);
        EXPECT_EQ(row.test(d.get()), 0) << row.name;
        // The bit of the other word does not count.
        (row.ext ? d->DeviceDriverProperty.Attributes : d->DeviceDriverProperty.ExtAttributes) = 0xFFFFFFFF;
        word = 0;
        EXPECT_EQ(row.test(d.get()), 0) << row.name;
        EXPECT_EQ(row.test(nullptr), 0) << row.name;
    }
}

TEST(DriverFeatures, BootImagesReportedByTheAdapter) {
    auto d = device(0x7520);
    d->DeviceNodeProperty.BIValid = 0x8;
    EXPECT_EQ(CoreIsBiosAvailableWithAdapter(d.get()), 1);
    EXPECT_EQ(CoreIsEfiAvailableWithAdapter(d.get()), 0);
    d->DeviceNodeProperty.BIValid = 0x2 | 0x1 | 0x4;
    EXPECT_EQ(CoreIsBiosAvailableWithAdapter(d.get()), 0);
    EXPECT_EQ(CoreIsEfiAvailableWithAdapter(d.get()), 1);
    EXPECT_EQ(CoreIsBiosAvailableWithAdapter(nullptr), 0);
    EXPECT_EQ(CoreIsEfiAvailableWithAdapter(nullptr), 0);
}

TEST_F(Calls, HostTypeTests) {
    struct Row {
        const char *host;
        bool fails;
        int32_t efi;
    };
    const Row rows[] = {
        {"Linux x86_64", false, 0}, {"Linux ia64", false, 1},          {"HP-UX IA64", false, 1},
        {"Mac OS X i386", false, 1}, {"Mac OS X x86_64", false, 0},    {"Linux ia64", true, 0},
    };
    for (const Row &row : rows) {
        host_type = row.host;
        host_fails = row.fails;
        EXPECT_EQ(CoreIsHostSystemEFISupportedType(), row.efi) << row.host;
    }
    host_type = "VMkernel x86_64";
    host_fails = false;
    EXPECT_EQ(CoreIsHostSystemType("VMkernel"), 1);
    EXPECT_EQ(CoreIsHostSystemType("vmkernel"), 0);
    EXPECT_EQ(CoreIsHostSystemType(nullptr), 0);
}

TEST_F(Calls, OnlineActivationNeedsARecentEnoughApi) {
    struct Row {
        const char *host;
        const char *version;
        int32_t want;
    };
    const Row rows[] = {
        {"Linux x86_64", "v6.05 build8", 1},
        {"Linux x86_64", "v6.04", 1},
        {"Linux x86_64", "v6.03 build9", 0},
        {"Linux x86_64", "v7.00", 1},
        {"Linux x86_64", "v5.99", 0},
        {"Linux x86_64", "6.4", 1},
        // Non-digits of the major part are dropped; the minor part counts to its first non-digit.
        {"Linux x86_64", "v6a.10", 1},
        {"Linux x86_64", "v6.05build", 1},
        {"Linux x86_64", "v6.x4", 0},
        // At most four characters before the dot: "ver6.5" reads as 6.5, "vers6.5" as nothing.
        {"Linux x86_64", "ver6.5", 1},
        {"Linux x86_64", "vers6.5", 0},
        {"Linux x86_64", "", 0},
        {"VMkernel x86_64", "v1.2", 0},
        {"VMkernel x86_64", "v1.3", 1},
        {"VMkernel x86_64", "v2.0", 1},
        {"VMkernel x86_64", "v0.9", 0},
        {"VMkernel x86_64", "v6.05 build8", 1},
    };
    for (const Row &row : rows) {
        host_type = row.host;
        api_version = row.version;
        EXPECT_EQ(CoreIsOnlineFlashUpdateSupportedSDMAPI(), row.want) << row.host << " " << row.version;
    }
    host_fails = true;
    api_version = "v6.05 build8";
    EXPECT_EQ(CoreIsOnlineFlashUpdateSupportedSDMAPI(), 0);
}

TEST(OnlineActivation, TheDeviceApiOfThisSystemIsRecentEnough) {
    // The real calls: this device API reports version 6.05, and the test host is no ESX host.
    const core_trc_calls *prev = core_trc_install(nullptr);
    EXPECT_EQ(CoreIsOnlineFlashUpdateSupportedSDMAPI(), 1);
    core_trc_install(prev);
}

// ---------------------------------------------------------------------------
// Chip defaults in new BIOS images

constexpr size_t kBlock = 512;

// Writes one option-ROM image at pos: 0x55AA, size byte, data structure at 0x1C
// with the code type, length and last flag.
void put_image(std::vector<uint8_t> &b, size_t pos, uint8_t code_type, uint8_t blocks, bool last,
               uint16_t pcir_len = 0xFFFF) {
    if (pcir_len == 0xFFFF) pcir_len = blocks;
    b[pos] = 0x55;
    b[pos + 1] = 0xAA;
    b[pos + 2] = blocks;
    b[pos + 0x18] = 0x1C;
    b[pos + 0x19] = 0;
    size_t ds = pos + 0x1C;
    std::memcpy(&b[ds], "PCIR", 4);
    b[ds + 0x10] = static_cast<uint8_t>(pcir_len);
    b[ds + 0x11] = static_cast<uint8_t>(pcir_len >> 8);
    b[ds + 0x14] = code_type;
    b[ds + 0x15] = last ? 0x80 : 0;
}

void put_text(std::vector<uint8_t> &b, size_t pos, const char *t) { std::memcpy(&b[pos], t, std::strlen(t)); }

bool checksum_ok(const std::vector<uint8_t> &b, size_t pos, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 2 < size; ++i) sum = static_cast<uint8_t>(sum + b[pos + i]);
    return static_cast<uint8_t>(sum + b[pos + size - 1]) == 0;
}

class PreserveDefaults : public ::testing::Test {
protected:
    // Current boot code: one BIOS image with the marker at 0x100, its defaults
    // block filled with 0xA5, and a subsystem vendor field.
    std::vector<uint8_t> ori = std::vector<uint8_t>(8 * kBlock, 0);
    std::unique_ptr<SDMDevice> tolva = device(0x7520);

    void SetUp() override {
        put_image(ori, 0, 0, 4, true);
        put_text(ori, 28, "SVID");
        ori[32] = 0x34;
        ori[33] = 0x12;
        put_text(ori, 0x100, "METRC ");
        std::memset(&ori[0x106], 0xA5, kBlock - 4);
    }

    int32_t run(std::vector<uint8_t> &buf) {
        ori.resize(buf.size());
        return CorePreserveTRCDefaults(tolva.get(), ori.data(), buf.data(), static_cast<int32_t>(buf.size()));
    }
};

TEST_F(PreserveDefaults, BiosImagesTakeTheAdaptersBlockAndVendorAndKeepAValidChecksum) {
    // BIOS, EFI, BIOS: both BIOS images are patched, the EFI image is not.
    std::vector<uint8_t> buf(8 * kBlock, 0x11);
    put_image(buf, 0, 0, 2, false);
    put_text(buf, 28, "SVID");
    put_text(buf, 0x40, "METRC ");
    put_image(buf, 2 * kBlock, 3, 2, false);
    put_text(buf, 2 * kBlock + 0x40, "METRC ");
    put_image(buf, 4 * kBlock, 0, 4, true);
    put_text(buf, 4 * kBlock + 0x200, "METRC ");
    const std::vector<uint8_t> efi_before(buf.begin() + 2 * kBlock, buf.begin() + 4 * kBlock);

    ASSERT_EQ(run(buf), 0);

    EXPECT_EQ(buf[32], 0x34);
    EXPECT_EQ(buf[33], 0x12);
    EXPECT_EQ(std::memcmp(&buf[0x40], "METRC ", 6), 0);
    EXPECT_EQ(std::memcmp(&buf[0x42], &ori[0x102], kBlock), 0);
    EXPECT_TRUE(checksum_ok(buf, 0, 2 * kBlock));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 2 * kBlock, buf.begin() + 4 * kBlock), efi_before);
    EXPECT_EQ(std::memcmp(&buf[4 * kBlock + 0x202], &ori[0x102], kBlock), 0);
    EXPECT_TRUE(checksum_ok(buf, 4 * kBlock, 4 * kBlock));
}

TEST_F(PreserveDefaults, ImageWithoutMarkerOrVendorFieldKeepsItsOwn) {
    std::vector<uint8_t> buf(8 * kBlock, 0x22);
    put_image(buf, 0, 0, 2, true);
    const std::vector<uint8_t> before = buf;
    ASSERT_EQ(run(buf), 0);
    EXPECT_EQ(buf[32], 0x22);  // no "SVID" in the new image
    EXPECT_TRUE(std::equal(buf.begin() + 0x40, buf.begin() + 2 * kBlock - 1, before.begin() + 0x40));
    EXPECT_TRUE(checksum_ok(buf, 0, 2 * kBlock));
}

TEST_F(PreserveDefaults, OlderChipsAndMissingBuffersAreRefused) {
    std::vector<uint8_t> buf(8 * kBlock, 0x33);
    put_image(buf, 0, 0, 2, true);
    put_text(buf, 0x40, "METRC ");
    const std::vector<uint8_t> before = buf;
    ori.resize(buf.size());
    for (uint16_t id : {0x7001, 0x7131, 0x7251})  // chip types 0, 7 and 11
        EXPECT_EQ(CorePreserveTRCDefaults(device(id).get(), ori.data(), buf.data(), int32_t(buf.size())), -1);
    EXPECT_EQ(CorePreserveTRCDefaults(nullptr, ori.data(), buf.data(), int32_t(buf.size())), -1);
    EXPECT_EQ(CorePreserveTRCDefaults(tolva.get(), nullptr, buf.data(), int32_t(buf.size())), -1);
    EXPECT_EQ(CorePreserveTRCDefaults(tolva.get(), ori.data(), nullptr, int32_t(buf.size())), -1);
    EXPECT_EQ(CorePreserveTRCDefaults(tolva.get(), ori.data(), buf.data(), 0), -1);
    EXPECT_EQ(buf, before);
}

TEST_F(PreserveDefaults, MarkerIsSoughtOnlyInsideItsImage) {
    // The BIOS image has no marker; the EFI image after it has the text. The
    // block must not be written into the EFI image.
    std::vector<uint8_t> buf(8 * kBlock, 0x44);
    put_image(buf, 0, 0, 2, false);
    put_image(buf, 2 * kBlock, 3, 2, true);
    put_text(buf, 2 * kBlock + 0x40, "METRC ");
    const std::vector<uint8_t> efi_before(buf.begin() + 2 * kBlock, buf.end());
    ASSERT_EQ(run(buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 2 * kBlock, buf.end()), efi_before);
}

TEST_F(PreserveDefaults, BlockThatWouldRunPastTheImageIsNotCopied) {
    // Marker 0x100 bytes before the image's end: 512 bytes would spill into the next image.
    std::vector<uint8_t> buf(8 * kBlock, 0x55);
    put_image(buf, 0, 0, 2, false);
    put_text(buf, 2 * kBlock - 0x100, "METRC ");
    put_image(buf, 2 * kBlock, 0, 2, true);
    put_text(buf, 2 * kBlock + 0x40, "METRC ");
    ASSERT_EQ(run(buf), 0);
    EXPECT_EQ(buf[2 * kBlock - 0xF0], 0x55);
    EXPECT_TRUE(checksum_ok(buf, 0, 2 * kBlock));
    // The second image got its block, and its header is intact.
    EXPECT_EQ(buf[2 * kBlock], 0x55);
    EXPECT_EQ(buf[2 * kBlock + 1], 0xAA);
    EXPECT_EQ(std::memcmp(&buf[2 * kBlock + 0x42], &ori[0x102], kBlock), 0);
}

TEST_F(PreserveDefaults, AdaptersMarkerTooNearItsEndIsNotReadPast) {
    // The current boot code's marker sits 0x20 bytes before its end: no full block follows.
    std::vector<uint8_t> buf(4 * kBlock, 0x66);
    put_image(buf, 0, 0, 4, true);
    put_text(buf, 0x40, "METRC ");
    ori.assign(buf.size(), 0);
    put_text(ori, buf.size() - 0x20, "METRC ");
    EXPECT_EQ(CorePreserveTRCDefaults(tolva.get(), ori.data(), buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(buf[0x46], 0x66);
}

TEST_F(PreserveDefaults, BrokenChainsEndWithAFailure) {
    struct Case {
        const char *name;
        void (*build)(std::vector<uint8_t> &);
    };
    const Case cases[] = {
        {"BIOS size byte 0", [](std::vector<uint8_t> &b) { put_image(b, 0, 0, 0, true, 1); }},
        {"BIOS image longer than the buffer", [](std::vector<uint8_t> &b) { put_image(b, 0, 0, 9, true); }},
        {"second BIOS image runs past the end",
         [](std::vector<uint8_t> &b) {
             put_image(b, 0, 3, 2, false);
             put_image(b, 2 * kBlock, 0, 7, true);
         }},
        {"chain leads past the buffer", [](std::vector<uint8_t> &b) { put_image(b, 0, 3, 2, false, 200); }},
        {"zero length, not last", [](std::vector<uint8_t> &b) { put_image(b, 0, 3, 2, false, 0); }},
        {"data structure outside the buffer",
         [](std::vector<uint8_t> &b) {
             put_image(b, 0, 3, 2, true);
             b[0x18] = 0xF0;
             b[0x19] = 0xFF;
         }},
        {"last image header cut by the buffer end",
         [](std::vector<uint8_t> &b) {
             put_image(b, 0, 3, 8, false, 8);
             // The next image would start exactly at the buffer's end.
         }},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> buf(8 * kBlock, 0);
        c.build(buf);
        EXPECT_EQ(run(buf), -1) << c.name;
    }
}

}  // namespace
