// Chip-type classification, family, speed and feature tests, the chip-defaults
// carry-over into new BIOS images and the API version check.
#include "common/core/core_trc.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "common/core/core_imgstatus.h"
#include "common/core/core_optrom.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_netlink.h"
#include "sim/i2c.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

namespace {

// Builds a record whose every byte is zero except the chip ID and the subsystem vendor, so that
// every classifier below answers from those two fields alone; the driver attribute words, handle
// and node fields start at zero until a test sets them.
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
    // These members are static because the hooks installed below are captureless lambdas and plain
    // functions turned into function pointers, which cannot reach a fixture object; SetUp resets
    // each of them before every test, since statics outlive a single test.
    static inline std::string host_type;
    // When set, fill_host returns -1 and leaves the host record untouched.
    static inline bool host_fails;
    // The text the version hook writes. The hook's numeric return is fixed at 0x06050800 whatever
    // the text says, so the differing OnlineActivation rows show the decision follows this text.
    static inline std::string api_version;
    // Variable numbers in the order they were asked for, so a test can count the NVRAM reads and
    // check which came first.
    static inline std::vector<uint32_t> variables_read;
    // Answers for variables 127 and 128 respectively; see get_variable_value below.
    static inline uint32_t ssvid, ssdid;

    // The device API and core calls below answer from these, and each call is
    // noted in trail in the order made.
    static inline std::vector<std::string> trail;
    // Each fully formatted line handed to the log hook, one entry per call.
    static inline std::vector<std::string> logs;
    // Status the port property hook returns; nonzero makes it scribble 0xCD over the caller's
    // record.
    static inline uint32_t port_status;
    static inline DEVICEPORTPROPERTY port_answer;
    // Status the NVRAM hook returns. The hook copies nvram_image into the caller's buffer even
    // when this is nonzero.
    static inline uint32_t nvram_status;
    static inline std::vector<uint8_t> nvram_image;  // what the NVRAM read hands back
    // Answer for variable 187.
    static inline uint32_t virtual_lane;
    // The image pointer last passed to get_variable_value, compared with the record's own
    // DeviceCurrentNVRAM array to show which buffer the core read the variable from.
    static inline const uint8_t *image_of_variable;

    // The hook table in force before SetUp; TearDown puts it back so no test leaves these hooks
    // installed for the next one. calls is a member, so it stays alive for as long as it is
    // installed.
    const core_trc_calls *prev = nullptr;
    core_trc_calls calls{};

    // The leading int argument is ignored. vsnprintf truncates anything past 511 characters, so a
    // longer line would be stored cut short.
    static void note(int, const char *format, ...) {
        char text[512];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        logs.push_back(text);
    }

    // Serves both host information hooks, so either path the core takes sees the same answer.
    // snprintf bounds the copy by HostType's size and always terminates it, truncating a longer
    // host_type.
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
        trail.clear();
        logs.clear();
        port_status = 0;
        std::memset(&port_answer, 0, sizeof port_answer);
        nvram_status = 0;
        nvram_image.clear();
        virtual_lane = 0;
        image_of_variable = nullptr;
        // Writes at most size bytes of api_version, terminated, and always reports 0x06050800.
        calls.get_api_version = [](char *text, uint32_t size) -> uint32_t {
            std::snprintf(text, size, "%s", api_version.c_str());
            return 0x06050800;
        };
        calls.oss_get_host_information = fill_host;
        calls.get_host_information = fill_host;
        // Maps variable 127 to ssvid, 128 to ssdid and 187 to virtual_lane; every other number
        // reads as 0. Each read is noted both in variables_read and in trail.
        calls.get_variable_value = [](int32_t, const uint8_t *nvram, uint32_t var) -> uint32_t {
            variables_read.push_back(var);
            trail.push_back("variable " + std::to_string(var));
            image_of_variable = nvram;
            return var == 127 ? ssvid : var == 128 ? ssdid : var == 187 ? virtual_lane : 0;
        };
        // Filling the record with 0xCD on failure lets
        // FabricConnectionModeIsReadAfreshIntoTheRecord show that the core keeps nothing from a
        // failed read.
        calls.get_port_property = [](int32_t handle, uint32_t port, DEVICEPORTPROPERTY *property) -> uint32_t {
            trail.push_back("port property " + std::to_string(handle) + " " + std::to_string(port));
            // A failed read may leave anything in the record it was given.
            if (port_status != 0) std::memset(property, 0xCD, sizeof *property);
            else *property = port_answer;
            return port_status;
        };
        // The buffer is zeroed and then gets min(size, image size) bytes, so a short nvram_image
        // leaves trailing zeros. It is filled on failure too, so the check that a failed read
        // leaves DeviceCurrentNVRAM at 0x11 shows the core discards that data.
        calls.get_nvram = [](int32_t handle, uint32_t port, uint32_t mode, uint8_t *buffer, uint32_t size) -> uint32_t {
            trail.push_back("nvram " + std::to_string(handle) + " " + std::to_string(port) + " " +
                            std::to_string(mode) + " " + std::to_string(size));
            std::memset(buffer, 0, size);
            std::memcpy(buffer, nvram_image.data(), std::min<size_t>(size, nvram_image.size()));
            return nvram_status;
        };
        calls.sleep = [](uint32_t seconds) {
            trail.push_back("sleep " + std::to_string(seconds));
            return 0;
        };
        calls.log = note;
        // core_trc_install returns the table it replaces.
        prev = core_trc_install(&calls);
    }
    void TearDown() override { core_trc_install(prev); }
};

// Rows marked DV_TRC_NONE and IDs absent from dv_device_ids both classify as 12, while a null
// record gives 0.
TEST(TrcType, EveryRowGivesItsTypeAndUnlistedIdsGiveTwelve) {
    for (const auto &r : dv_device_ids)
        EXPECT_EQ(CoreGetTRCType(device(r.id).get()), r.trc == DV_TRC_NONE ? 12 : r.trc) << std::hex << r.id;
    for (uint16_t id : {0x0000, 0xFFFF, 0x7522, 0x1077})
        EXPECT_EQ(CoreGetTRCType(device(id).get()), 12) << std::hex << id;
    EXPECT_EQ(CoreGetTRCType(nullptr), 0);
    // The oldest chip yields 0, the same as no record.
    EXPECT_EQ(CoreGetTRCType(device(0x7001).get()), 0);
}

// Each row names a speed test, the value it must return, the chip types of the IDs allowed to
// return it, and how many listed IDs do. For example, CoreGetTRC4GbType returns 1 for exactly two
// IDs, each of type 10 or 11, and 2 for two others of type 8 or 9.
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
    // Counts the listed IDs that answer row.value and checks each one's chip type against
    // row.types; a null record must answer 0 for every speed test.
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
    // Being type 12 is not enough: only IDs listed with type 12 answer as 8 Gb chips.
    EXPECT_EQ(CoreGetTRC8GbType(device(0x1234).get()), 0);
    // The two highest type 27 IDs have no 64 Gb.
    EXPECT_EQ(CoreGetTRC64GbType(device(0x780A).get()), 0);
    EXPECT_EQ(CoreGetTRC64GbType(device(0x7809).get()), 0);
    EXPECT_EQ(CoreGetTRC64GbType(device(0x7808).get()), 1);
}

TEST(TrcType, ConvergedChipNumberIsTypeLessThirteen) {
    for (const auto &r : dv_device_ids) {
        // Types 14 through 23 map to 1 through 10 (type 17 gives 4), and every other type gives 0.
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
    // A type alone does not decide: 0x8411 counts while 0x8410 of the same type does not, and
    // 0x7251 counts only with the DV_VENDOR_CNA_OEM subvendor.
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
    // CoreIsPruna and CoreIsTesko agree on every listed ID, CoreIsTolva answers exactly for type
    // 25, CoreIsGresk exactly for type 27, and every CoreIsTessark ID is also type 25. The totals
    // below pin how many IDs each line covers, so adding a table row changes them.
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
    // 0x8210 is the single R7K ID; its neighbour 0x8211 is not one.
    EXPECT_EQ(CoreIsR7K(device(0x8210).get()), 1);
    EXPECT_EQ(CoreIsR7K(device(0x8211).get()), 0);
    // A missing record is refused rather than read.
    for (auto fn : {CoreIsR7K, CoreIsVarno, CoreIsPruna, CoreIsTesko, CoreIsTessark, CoreIsTolva, CoreIsGresk})
        EXPECT_EQ(fn(nullptr), 0);
}

// Only chip 0x7460 consults the NVRAM. Variable 128 is read first and compared by its low 16 bits;
// only on a match is variable 127 read. Both must match, so {DV_PELKOR_SSDID, DV_VENDOR_SERVER}
// takes two reads and still gives 0.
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
        // Cleared per row so row.reads counts only this call's reads.
        variables_read.clear();
        ssdid = row.ssdid;
        ssvid = row.ssvid;
        EXPECT_EQ(CoreGetTRC16GbPelkorType(device(row.chip).get()), row.want) << std::hex << row.chip;
        // ASSERT rather than EXPECT, so that variables_read[0] below is read only when the count
        // is as expected.
        ASSERT_EQ(variables_read.size(), row.reads);
        if (row.reads) {
            EXPECT_EQ(variables_read[0], 128u);  // the device ID first
        }
    }
    EXPECT_EQ(CoreGetTRC16GbPelkorType(nullptr), 0);
}

// For each row, the bit set alone must give 1, every other bit of the same word must give 0, and
// all bits of the other word must give 0. A null record gives 0.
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
        // A reference into the record, so the writes through word reach the device the test
        // function reads.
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

// With BIValid 0x8 only the BIOS test answers 1; with 0x7 only the EFI test does. Each tests its
// own bits of the same field.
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
    // EFI support is reported for the ia64 and i386 host strings but not for x86_64, and never
    // when the host query fails, even for "Linux ia64".
    const Row rows[] = {
        {"Linux x86_64", false, 0}, {"Linux ia64", false, 1},          {"HP-UX IA64", false, 1},
        {"Mac OS X i386", false, 1}, {"Mac OS X x86_64", false, 0},    {"Linux ia64", true, 0},
    };
    for (const Row &row : rows) {
        host_type = row.host;
        host_fails = row.fails;
        EXPECT_EQ(CoreIsHostSystemEFISupportedType(), row.efi) << row.host;
    }
    // The host type test matches "VMkernel" against "VMkernel x86_64" but not "vmkernel", so the
    // comparison is case-sensitive; a null name gives 0.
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
    // Non-VMkernel hosts need at least 6.04 and VMkernel hosts at least 1.3, with major and minor
    // compared as numbers. For example, "v6.05 build8" reads as 6.5, which is at least 6.4, so it
    // passes; "v6.03 build9" reads as 6.3 and fails; "v6.x4" reads as 6.0 and fails; "6.4" passes
    // without a leading v.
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
    // A failed host query gives 0 even with a version that would pass.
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

// The core must ask for the port property once, with the record's handle 7 and port 0, then return
// the flags on success or 0 on failure. It logs one line with the result in hex. A null record
// makes no call but still logs 0x0.
TEST_F(Calls, FabricConnectionModeIsReadAfreshIntoTheRecord) {
    struct Row {
        const char *name;
        uint32_t status;
        uint8_t flags;
        uint8_t want;
    };
    const Row rows[] = {
        {"flags reported", 0, 0x5, 0x5},
        {"no flags", 0, 0, 0},
        {"read refused", 0x20000066, 0x5, 0},
        {"unknown handle", 0x20000065, 0x5, 0},
    };
    for (const Row &row : rows) {
        trail.clear();
        logs.clear();
        auto d = device(0x7800);
        d->DeviceHandle = 7;
        // Filling with 0xEE makes a kept stale record distinguishable from a fresh one, and stale
        // keeps a copy for comparison.
        std::memset(&d->DevicePortProperty, 0xEE, sizeof d->DevicePortProperty);
        const DEVICEPORTPROPERTY stale = d->DevicePortProperty;
        port_status = row.status;
        std::memset(&port_answer, 0, sizeof port_answer);
        port_answer.ScmFabricConnectionFlags = row.flags;
        // WWN and VirtualLaneMode are set besides the flags, so the whole-record memcmp below
        // fails if the core copies only the flags byte.
        port_answer.WWN[0] = 0x21;
        port_answer.VirtualLaneMode = 1;

        EXPECT_EQ(CoreGetSanCongMgmtFabricConnectionMode(d.get()), row.want) << row.name;
        EXPECT_EQ(trail, std::vector<std::string>{"port property 7 0"}) << row.name;
        // On success the whole fresh record replaces the old one; on failure nothing of the read is kept.
        const DEVICEPORTPROPERTY &expect = row.status == 0 ? port_answer : stale;
        EXPECT_EQ(std::memcmp(&d->DevicePortProperty, &expect, sizeof expect), 0) << row.name;
        char line[100];
        std::snprintf(line, sizeof line, "CoreGetSanCongMgmtFabricConnectionMode: SCM Fabric Connection Mode=0x%x",
                      row.want);
        EXPECT_EQ(logs, std::vector<std::string>{line}) << row.name;
    }

    trail.clear();
    logs.clear();
    EXPECT_EQ(CoreGetSanCongMgmtFabricConnectionMode(nullptr), 0);
    EXPECT_TRUE(trail.empty());
    EXPECT_EQ(logs, std::vector<std::string>{"CoreGetSanCongMgmtFabricConnectionMode: SCM Fabric Connection Mode=0x0"});
}

TEST_F(Calls, VirtualLaneSettingComesFromTheCurrentNvram) {
    enum Image { kValid, kNoSignature, kBadChecksum };
    struct Row {
        const char *name;
        uint32_t nvram;
        Image image;
        uint32_t value;
        uint8_t want;
        std::vector<std::string> trail;
    };
    // A full check reads the NVRAM with handle 9, port 0, mode 1 and size 512, then variable 187;
    // any failure stops after the first call.
    const std::vector<std::string> all = {"nvram 9 0 1 512", "variable 187"};
    const Row rows[] = {
        {"enabled", 0, kValid, 1, 1, all},
        {"disabled", 0, kValid, 0, 0, all},
        {"value kept as read", 0, kValid, 2, 2, all},
        // Only the low byte counts.
        {"low byte zero", 0, kValid, 0x100, 0, all},
        {"low byte of a wide value", 0, kValid, 0x1234, 0x34, all},
        {"image without its signature", 0, kNoSignature, 1, 0, {"nvram 9 0 1 512"}},
        {"image with a bad checksum", 0, kBadChecksum, 1, 0, {"nvram 9 0 1 512"}},
        {"read refused", 0x20000066, kValid, 1, 0, {"nvram 9 0 1 512"}},
    };
    for (const Row &row : rows) {
        trail.clear();
        logs.clear();
        auto d = device(0x7808);
        d->DeviceHandle = 9;
        // 0x11 marks the record's old image, so a read that does not replace it stays visible.
        std::memset(d->DeviceCurrentNVRAM, 0x11, sizeof d->DeviceCurrentNVRAM);
        nvram_status = row.nvram;
        // The signature, 0x5A bytes and the checksum in the last word.
        nvram_image.assign(SDM_NVRAM_SIZE, 0x5A);
        std::memcpy(nvram_image.data(), "TRC ", 4);
        CoreCalculateChecksum32(nvram_image, SDM_NVRAM_SIZE, SDM_NVRAM_SIZE - 4);
        // The checksum is recomputed after the signature byte changes, so only the signature is
        // wrong.
        if (row.image == kNoSignature) {
            nvram_image[0] = 'X';
            CoreCalculateChecksum32(nvram_image, SDM_NVRAM_SIZE, SDM_NVRAM_SIZE - 4);
        }
        // Flipping one bit after the checksum is stored leaves the signature intact but the sum
        // wrong.
        if (row.image == kBadChecksum) nvram_image[100] ^= 1;
        virtual_lane = row.value;

        EXPECT_EQ(CoreIsAdapterVirtualLaneEnabled(d.get()), row.want) << row.name;
        EXPECT_EQ(trail, row.trail) << row.name;
        // A good read replaces the record's image and is what gets checked and read;
        // a failed one leaves the record's image as it was.
        const std::vector<uint8_t> held(std::begin(d->DeviceCurrentNVRAM), std::end(d->DeviceCurrentNVRAM));
        // Even images failing the signature or checksum check replace DeviceCurrentNVRAM when the
        // read itself succeeded; only a failed read leaves the 0x11 fill.
        if (row.nvram == 0) {
            EXPECT_EQ(held, nvram_image) << row.name;
        } else {
            EXPECT_EQ(held, std::vector<uint8_t>(SDM_NVRAM_SIZE, 0x11)) << row.name;
        }
        // Only rows that reach variable 187 say which buffer it was read from.
        if (row.trail.size() == 2) {
            EXPECT_EQ(image_of_variable, d->DeviceCurrentNVRAM) << row.name;
        }
        if (row.nvram != 0) {
            EXPECT_EQ(logs, std::vector<std::string>{
                                "CoreIsAdapterVirtualLaneEnabled: SDGetNVRam() returned 0x20000066 (Command not supported)"})
                << row.name;
        }
    }

    // Chip types up to 26 have no virtual lanes: the adapter is not asked.
    for (uint16_t id : {0x8411, 0x7520, 0x7460, 0x1234}) {
        trail.clear();
        virtual_lane = 1;
        EXPECT_EQ(CoreIsAdapterVirtualLaneEnabled(device(id).get()), 0) << std::hex << id;
        EXPECT_TRUE(trail.empty()) << std::hex << id;
    }
    EXPECT_EQ(CoreIsAdapterVirtualLaneEnabled(nullptr), 0);
    EXPECT_TRUE(trail.empty());
}

// The 36 bytes written for a version text: the text, then zeros.
std::vector<uint8_t> vpd_bytes(const std::string &text) {
    std::vector<uint8_t> b(36, 0);
    std::memcpy(b.data(), text.data(), std::min<size_t>(text.size(), 35));
    return b;
}

// The optic's version stamp through the device API over a simulated bsg port:
// what lands in its I2C devices and each exchange the driver saw.
class Optic : public ::testing::Test {
protected:
    // The host number of the single function in the fleet below, used to reach that host's
    // simulated I2C bus.
    static constexpr int kHost = 5;
    // One adapter of chip 0x7800 with one function on host 5, reached through sysfs-bsg;
    // install_bsg_vendor lets the simulation answer that transport's vendor requests, and
    // SDOpenDevice(0) opens it as device 0.
    void SetUp() override {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(R"({ "adapters": [ {
            "serial_num": "DBT0000A00001", "model_name": "DV2742", "driver": "dvfcdrv",
            "transport": "sysfs-bsg", "device_id": "0x7800",
            "functions": [ { "pci": "0000:03:00.0", "host": 5, "port_id": "0x020A01",
              "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" } ] } ] })"));
        bsg = dvsim::install_bsg_vendor(*sim);
        ASSERT_EQ(SDOpenDevice(0, &handle), 0u);
    }
    // The handle is closed and the library unloaded before the vendor hook and the simulation are
    // released, so the device API is finished with the simulated port before it goes away.
    void TearDown() override {
        SDCloseDevice(handle);
        dvapi_unload_lib();
        bsg.reset();
        sim.reset();
    }
    // The exchanges since the last call, as "write A0@406" and "read E0@0".
    std::vector<std::string> exchanges() {
        std::vector<std::string> out;
        const auto all = sim->i2c(kHost).exchanges();
        for (size_t i = seen; i < all.size(); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%s %X@%X", all[i].write ? "write" : "read", all[i].device,
                          all[i].offset);
            out.push_back(text);
        }
        seen = all.size();
        return out;
    }
    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    int handle = -1;
    // Count of exchanges already returned by exchanges().
    size_t seen = 0;
};

TEST_F(Optic, VersionIsWrittenToTheOpticsVpdAndCommitted) {
    struct Row {
        uint8_t optic;             // status byte as read
        uint8_t cleared, set;      // as written back
    };
    // Each row is the status byte with bit 0x10 cleared and then set. For example, 0x5A & ~0x10
    // gives 0x4A and 0x5A | 0x10 gives 0x5A back; 0x21 is written unchanged and then as 0x31.
    for (const Row &row : {Row{0x5A, 0x4A, 0x5A}, Row{0x21, 0x21, 0x31}, Row{0xFF, 0xEF, 0xFF}}) {
        sim->i2c(kHost).set(0xE0, 0, {row.optic});
        // Cleared so the check below sees only this call's wait.
        sim->clear_sleeps();
        const size_t first = sim->i2c(kHost).exchanges().size();
        // Region 20 is the one region that writes (see
        // VersionIsWrittenOnlyForTheVpdRegionWithAVersion). The written text is "V:", the version,
        // ",D:", the date and ",A:Y,T:M".
        EXPECT_EQ(CoreUpdateVersionInI2cVpdOverAll(handle, 0, "9.10.1", "2024-03-05", 20), 0u);
        // The version text at 0x406 of device 0xA0; the status byte read at
        // address 0 and written back at address 1 of device 0xE0, the bit
        // cleared, a second's wait, then set again.
        EXPECT_EQ(exchanges(), (std::vector<std::string>{"write A0@406", "read E0@0", "write E0@1", "write E0@1"}));
        EXPECT_EQ(sim->sleeps(), std::vector<double>{1.0});
        const auto x = sim->i2c(kHost).exchanges();
        ASSERT_EQ(x.size(), first + 4);
        EXPECT_EQ(x[first].bytes, vpd_bytes("V:9.10.1,D:2024-03-05,A:Y,T:M"));
        // The VPD write carries option 0x1000, and each of the three status byte exchanges carries
        // option 0x1001 and one byte.
        EXPECT_EQ(x[first].option, 0x1000);
        for (size_t i = first + 1; i < first + 4; ++i) {
            EXPECT_EQ(x[i].option, 0x1001);
            EXPECT_EQ(x[i].length, 1);
        }
        EXPECT_EQ(x[first + 2].bytes, std::vector<uint8_t>{row.cleared});
        EXPECT_EQ(x[first + 3].bytes, std::vector<uint8_t>{row.set});
        // Reading the simulated device back shows the field really holds the text, not only that a
        // write was sent.
        EXPECT_EQ(sim->i2c(kHost).get(0xA0, 0x406, 36), vpd_bytes("V:9.10.1,D:2024-03-05,A:Y,T:M"));
    }
}

TEST_F(Optic, VersionTextIsBoundedToTheVpdField) {
    struct Row {
        const char *version;
        const char *date;
        std::string written;
    };
    const Row rows[] = {
        {"1", "", "V:1,D:,A:Y,T:M"},
        {"1", nullptr, "V:1,D:,A:Y,T:M"},
        // Cut to 35 characters; the 36th byte stays zero.
        {"0123456789012345678901234567890123456789", "2024-03-05", "V:0123456789012345678901234567890123"},
    };
    for (const Row &row : rows) {
        // 40 bytes of 0xEE at the field, so the byte after its 36 shows whether the write went
        // past the field.
        sim->i2c(kHost).set(0xA0, 0x406, std::vector<uint8_t>(40, 0xEE));
        EXPECT_EQ(CoreUpdateVersionInI2cVpdOverAll(handle, 0, row.version, row.date, 20), 0u) << row.version;
        const std::vector<uint8_t> field = sim->i2c(kHost).get(0xA0, 0x406, 37);
        EXPECT_EQ(std::vector<uint8_t>(field.begin(), field.begin() + 36), vpd_bytes(row.written)) << row.version;
        EXPECT_EQ(field[36], 0xEE) << "nothing past the field: " << row.version;
    }
}

TEST_F(Optic, VersionIsWrittenOnlyForTheVpdRegionWithAVersion) {
    struct Row {
        uint32_t region;
        const char *version;
    };
    // Regions 19, 21 and 0 with a version, and region 20 with an empty or null version, all return
    // 0 from both entry points without a single I2C exchange.
    for (const Row &row : {Row{19, "9.10.1"}, Row{21, "9.10.1"}, Row{0, "9.10.1"}, Row{20, ""}, Row{20, nullptr}}) {
        EXPECT_EQ(CoreUpdateVersionInI2cVpdOverAll(handle, 0, row.version, "2024-03-05", row.region), 0u) << row.region;
        EXPECT_EQ(CoreHandleVersionInI2cVpdOverAll(handle, row.region, row.version, "2024-03-05"), 0u) << row.region;
        EXPECT_TRUE(exchanges().empty()) << row.region;
    }
}

TEST_F(Optic, OpticFailuresAreReported) {
    using dvsim::Fault;
    // The statuses the device API gives for a refused and a failed exchange.
    constexpr uint32_t kRefused = 0x20000066, kFailed = 0x20000075;
    struct Row {
        const char *name;
        std::vector<std::pair<const char *, Fault>> faults;
        uint32_t want;
        std::vector<std::string> asked;  // the requests, in order
    };
    const std::vector<std::string> all = {"write A0@406", "read E0@0", "write E0@1", "write E0@1"};
    // As the row names pair them, after(1) spares the first 0x10 request (the version write) and
    // strikes the clear, and after(2) strikes the set. A failed version write stops everything; a
    // failed read stops before any write-back; a failed clear still sends the set but is the
    // result; with both writes failing the first status is returned.
    const Row rows[] = {
        {"version write refused", {{"bsg:0x10", Fault::refuse(1)}}, kRefused, {"write A0@406"}},
        // A status byte that could not be read is never written back.
        {"status read fails", {{"bsg:0x11", Fault::error(EIO, 1)}}, kFailed, {"write A0@406", "read E0@0"}},
        // The bit is still set again, but the failed clear is the result.
        {"clear fails", {{"bsg:0x10", Fault::refuse(1).after(1)}}, kRefused, all},
        {"set fails", {{"bsg:0x10", Fault::error(EIO, 1).after(2)}}, kFailed, all},
        {"both status writes fail", {{"bsg:0x10", Fault::refuse(1).after(1)}, {"bsg:0x10", Fault::error(EIO, 1)}},
         kRefused, all},
    };
    for (const Row &row : rows) {
        // Cleared so the requests checked belong to this row alone.
        bsg->clear_requests();
        for (const auto &[key, f] : row.faults) sim->faults().add(key, f);
        EXPECT_EQ(CoreHandleVersionInI2cVpdOverAll(handle, 20, "9.10.1", "2024-03-05"), row.want) << row.name;
        std::vector<std::string> asked;
        for (const dvsim::BsgRequest &r : bsg->requests()) {
            if (r.code != 0x10 && r.code != 0x11) continue;
            dva_i2c_access a{};
            // a is zeroed first and the copy is bounded by both sizes, so a short payload neither
            // overruns the request nor leaves garbage in device and offset.
            std::memcpy(&a, r.dout.data(), std::min(r.dout.size(), sizeof a));
            char text[32];
            std::snprintf(text, sizeof text, "%s %X@%X", r.code == 0x10 ? "write" : "read", a.device, a.offset);
            asked.push_back(text);
        }
        EXPECT_EQ(asked, row.asked) << row.name;
        // An empty unused() list shows each injected failure was actually hit, so the row tested
        // what it names.
        EXPECT_TRUE(sim->faults().unused().empty()) << row.name;
        // Cleared so one row's failures cannot strike the next row's requests.
        sim->faults().clear();
    }
}

TEST(DeviceApiNotYetThere, CallsAnswerAsUnsupportedAndChangeNothing) {
    // Until the device API's calls land, nothing may pass for success.
    const core_trc_calls *prev = core_trc_install(nullptr);
    auto d = device(0x7808);
    d->DeviceHandle = 12345;
    std::memset(&d->DevicePortProperty, 0xEE, sizeof d->DevicePortProperty);
    d->DevicePortProperty.ScmFabricConnectionFlags = 0x3;
    std::memset(d->DeviceCurrentNVRAM, 0x11, sizeof d->DeviceCurrentNVRAM);
    // A byte snapshot of the whole record, so any write by the three calls, even into padding,
    // shows up.
    const auto *raw = reinterpret_cast<const uint8_t *>(d.get());
    const std::vector<uint8_t> before(raw, raw + sizeof(SDMDevice));

    EXPECT_EQ(CoreGetSanCongMgmtFabricConnectionMode(d.get()), 0);
    EXPECT_EQ(CoreIsAdapterVirtualLaneEnabled(d.get()), 0);
    EXPECT_NE(CoreUpdateVersionInI2cVpdOverAll(12345, 0, "9.10.1", "2024-03-05", 20), 0u);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof(SDMDevice)), before);
    core_trc_install(prev);
}

// ---------------------------------------------------------------------------
// Chip defaults in new BIOS images

constexpr size_t kBlock = 512;

// Writes one option-ROM image at pos: 0x55AA, size byte, data structure at 0x1C
// with the code type, length and last flag.
void put_image(std::vector<uint8_t> &b, size_t pos, uint8_t code_type, uint8_t blocks, bool last,
               uint16_t pcir_len = 0xFFFF) {
    // 0xFFFF means "match the size byte"; the chain tests pass other lengths to make the two
    // disagree.
    if (pcir_len == 0xFFFF) pcir_len = blocks;
    b[pos] = 0x55;
    b[pos + 1] = 0xAA;
    b[pos + 2] = blocks;
    // The PCI option-ROM layout: a little-endian pointer at 0x18 to the data structure, here 0x1C.
    // In that structure the image length in 512-byte units is little-endian at 0x10, the code type
    // is at 0x14 (0 for BIOS and 3 for EFI in these tests), and 0x80 at 0x15 marks the last image.
    b[pos + 0x18] = 0x1C;
    b[pos + 0x19] = 0;
    size_t ds = pos + 0x1C;
    std::memcpy(&b[ds], "PCIR", 4);
    b[ds + 0x10] = static_cast<uint8_t>(pcir_len);
    b[ds + 0x11] = static_cast<uint8_t>(pcir_len >> 8);
    b[ds + 0x14] = code_type;
    b[ds + 0x15] = last ? 0x80 : 0;
}

// Copies the characters without a terminating zero, so only strlen bytes change.
void put_text(std::vector<uint8_t> &b, size_t pos, const char *t) { std::memcpy(&b[pos], t, std::strlen(t)); }

// A patched image sums to 0 over all its bytes, as the host firmware checks it.
bool checksum_ok(const std::vector<uint8_t> &b, size_t pos, size_t size) {
    // The sum wraps at 8 bits: bytes 0xFF and 0x01 sum to 0.
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + b[pos + i]);
    return sum == 0;
}

class PreserveDefaults : public ::testing::Test {
protected:
    // Current boot code: one BIOS image with the marker at 0x100, its defaults
    // block filled with 0xA5, and a subsystem vendor field.
    std::vector<uint8_t> ori = std::vector<uint8_t>(8 * kBlock, 0);
    // Chip 0x7520 is the record that CorePreserveTRCDefaults accepts in these tests.
    std::unique_ptr<SDMDevice> tolva = device(0x7520);

    // "SVID" at 28 is followed by the value 0x1234 stored little-endian at 32 and 33. The marker
    // "METRC " sits at 0x100 and 0xA5 fills from 0x106 for 508 bytes, so the 512 bytes starting
    // two bytes into the marker, at 0x102, are "TRC " plus that filler.
    void SetUp() override {
        put_image(ori, 0, 0, 4, true);
        put_text(ori, 28, "SVID");
        ori[32] = 0x34;
        ori[33] = 0x12;
        put_text(ori, 0x100, "METRC ");
        std::memset(&ori[0x106], 0xA5, kBlock - 4);
    }

    // The function takes one size for both buffers, so ori is resized to match buf first.
    int32_t run(std::vector<uint8_t> &buf) {
        ori.resize(buf.size());
        return CorePreserveTRCDefaults(tolva.get(), ori.data(), buf.data(), static_cast<int32_t>(buf.size()));
    }
};

// The block copied into buf starts two bytes into each marker: marker 0x40 gives 0x42 through
// 0x241, and marker 4*kBlock+0x200 gives 4*kBlock+0x202. Both BIOS images must then sum to zero
// over their full lengths of 1024 and 2048 bytes, although their filler is 0x11.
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

// The range stops before the image's last byte, so only that byte may differ, and the image must
// still sum to zero.
TEST_F(PreserveDefaults, ImageWithoutMarkerOrVendorFieldKeepsItsOwn) {
    std::vector<uint8_t> buf(8 * kBlock, 0x22);
    put_image(buf, 0, 0, 2, true);
    const std::vector<uint8_t> before = buf;
    ASSERT_EQ(run(buf), 0);
    EXPECT_EQ(buf[32], 0x22);  // no "SVID" in the new image
    EXPECT_TRUE(std::equal(buf.begin() + 0x40, buf.begin() + 2 * kBlock - 1, before.begin() + 0x40));
    EXPECT_TRUE(checksum_ok(buf, 0, 2 * kBlock));
}

// Chip types 0, 7 and 11, a null record, either null buffer and a zero size each give -1, and buf
// stays byte-for-byte as it was.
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

// The BIOS image spans 0 to 1024 and the marker sits in the EFI image at 1024+0x40, outside it.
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

// The marker is at 0x300 in a 0x400-byte image, so the block would run from 0x302 to 0x501, past
// 0x400. Byte 0x310 keeping 0x55 shows nothing was copied there, while the second image still gets
// its block at 0x442.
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

// The marker is at 0x7E0 of a 0x800-byte ori, so no 512-byte block follows it. The call still
// returns 0, and byte 0x46, just past the new image's marker, keeps its 0x66.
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
    // Each case breaks the image chain in one way, and each must give -1. Worked lengths: a
    // 9-block image in an 8-block buffer; a 7-block image from block 2 ending at block 9; a length
    // of 200 pointing the next image 200 blocks on; a zero length that is not last and so points
    // back to itself; a structure pointer of 0xFFF0; and an 8-block image that is not last, so the
    // next header would begin exactly at the buffer's end.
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
        // A fresh zeroed buffer per case, so no case inherits another's headers.
        std::vector<uint8_t> buf(8 * kBlock, 0);
        c.build(buf);
        EXPECT_EQ(run(buf), -1) << c.name;
    }
}

}  // namespace
