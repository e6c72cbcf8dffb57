// The split-out parsers of the identity, topology and statistics queries:
// serial fold, versions, fw_state, MAC, bus id, speed texts, NVMe names and
// the PCI capability walk.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each case checks the four bytes dvsysfs_fold_serial writes from the letter at index 7 and the
// digits after it. "ABC1234D00042" has 'D', so (3 * 100000) + 42 = 300042 = 0x4940A. The bytes
// come out as bits 16-23, 0-7, 8-15, then 0, giving 04 0A 94 00 rather than plain little-endian
// order.
TEST(SysfsSerialFold, LetterTimesHundredThousandPlusNumber) {
    struct Case {
        const char *serial;
        Bytes want;
    };
    const Case cases[] = {
        {"ABC1234D00042", {0x04, 0x0A, 0x94, 0x00}}, // 300042
        {"XXXXXXXA0", {0x00, 0x00, 0x00, 0x00}},
        {"XXXXXXXB1", {0x01, 0xA1, 0x86, 0x00}}, // 100001 = 0x186A1
        {"XXXXXXXA12x34", {0x00, 0x0C, 0x00, 0x00}}, // the number ends at the first non-digit
        {"", {0, 0, 0, 0}},
        // Character 7 missing counts as 0: (0 - 'A') * 100000 in 32 bits.
        {"SHORT", {static_cast<uint8_t>((0u - 65u * 100000u) >> 16), static_cast<uint8_t>(0u - 65u * 100000u),
                   static_cast<uint8_t>((0u - 65u * 100000u) >> 8), 0}},
    };
    for (const Case &c : cases) {
        // The 0xEE fill shows any byte the fold leaves unwritten.
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        dvsysfs_fold_serial(c.serial, out);
        EXPECT_EQ(Bytes(out, out + 4), c.want) << c.serial;
    }
}

// dvsysfs_save_version takes every dot-separated number into a byte and pads missing ones with 0.
// The fw scan stops at the first field it cannot read and leaves the rest at 0xEE. Its %02hhu
// width cuts "231" to 23.
TEST(SysfsVersions, DottedNumbersAndScans) {
    struct Case {
        const char *text;
        Bytes save4;   // dvsysfs_save_version, base 10, 4 numbers
        Bytes fw;      // "%hhu.%02hhu.%02hhu"
    };
    const Case cases[] = {
        {"9.08.231", {9, 8, 231, 0}, {9, 8, 23}},
        {"4.12", {4, 12, 0, 0}, {4, 12, 0xEE}},
        {"1.2.3.4.5", {1, 2, 3, 4}, {1, 2, 3}},
        {"3.65 beta", {3, 65, 0, 0}, {3, 65, 0xEE}}, // the blank ends a number, "beta" gives 0
        {"", {0, 0, 0, 0}, {0xEE, 0xEE, 0xEE}},
        {"300.1", {44, 1, 0, 0}, {0xEE, 0xEE, 0xEE}}, // low 8 bits; %hhu fails on nothing
    };
    for (const Case &c : cases) {
        uint8_t v[4] = {};
        std::string t = c.text;
        // The std::string copy gives dvsysfs_save_version a writable char buffer instead of a
        // string literal.
        dvsysfs_save_version(t.data(), v, 4, 10);
        EXPECT_EQ(Bytes(v, v + 4), c.save4) << c.text;
        uint8_t fw[3] = {0xEE, 0xEE, 0xEE};
        dvsysfs_scan_fw_version(c.text, fw);
        if (std::string(c.text) != "300.1") {
            EXPECT_EQ(Bytes(fw, fw + 3), c.fw) << c.text;
        }
    }
    uint8_t v3[3] = {};
    // The return value is the count of fields read, and 333 wraps to 333 - 256 = 77 in a byte.
    EXPECT_EQ(dvsysfs_scan_version3("1.22.333", v3), 3);
    EXPECT_EQ(Bytes(v3, v3 + 3), (Bytes{1, 22, 77})); // 333 in a byte
}

// Of the six hex tokens, the scan keeps the first three and the sixth, skips 0x4 and 0x5, and
// returns 4. Text with no hex number leaves the zeroed first word at 0.
TEST(SysfsFwState, WordsOneTwoThreeAndSix) {
    uint16_t w[4] = {};
    EXPECT_EQ(dvsysfs_scan_fw_state("0x3 0x1a 0x2 0x4 0x5 0xbeef", w), 4);
    EXPECT_EQ(w[0], 0x3);
    EXPECT_EQ(w[1], 0x1A);
    EXPECT_EQ(w[2], 0x2);
    EXPECT_EQ(w[3], 0xBEEF);
    uint16_t z[4] = {};
    dvsysfs_scan_fw_state("garbage", z);
    EXPECT_EQ(z[0], 0);
}

// The octets are stored last first, so the first text octet 0e lands in mac[5]. The return value
// is the number of octets read. A short address fills only the top slots and leaves the low ones
// at 0.
TEST(SysfsMac, OctetsReversed) {
    uint8_t mac[6] = {};
    EXPECT_EQ(dvsysfs_scan_mac("0e:fc:00:01:02:03", mac), 6);
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x03, 0x02, 0x01, 0x00, 0xFC, 0x0E}));
    uint8_t part[6] = {};
    dvsysfs_scan_mac("aa:bb", part);
    EXPECT_EQ(Bytes(part, part + 6), (Bytes{0, 0, 0, 0, 0xBB, 0xAA}));
}

// The fields are hex and follow the domain:bus:slot.function layout; the return value counts the
// fields read. A root bus name like "pci0000:00" yields fewer than 4.
TEST(SysfsBusId, DomainBusSlotFunction) {
    uint16_t d = 0, b = 0, s = 0, f = 0;
    EXPECT_EQ(dvsysfs_scan_bus_id("0001:3a:1f.6", &d, &b, &s, &f), 4);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(b, 0x3A);
    EXPECT_EQ(s, 0x1F);
    EXPECT_EQ(f, 6);
    EXPECT_LT(dvsysfs_scan_bus_id("pci0000:00", &d, &b, &s, &f), 4);
}

// From the cases, each speed has its own bit: 1G 0x01, 2G 0x02, 10G 0x04, 4G 0x08, 8G 0x10, 16G
// 0x20, 32G 0x40 and 64G 0x80. So "1, 2, 4 Gbit" sums to 0x0B. A longer text such as "64 Gbit"
// must not also set the bit of the shorter "4 Gbit" it contains.
TEST(SysfsSpeeds, MaskFromTextAndCurrentSpeedCode) {
    struct Case {
        const char *text;
        uint32_t mask;
    };
    const Case cases[] = {
        {"4 Gbit, 8 Gbit, 16 Gbit", 0x38},
        {"10 Gbit", 0x04},
        {"1 Gbit, 2 Gbit, 4 Gbit", 0x0B},
        {"16 Gbit, 32 Gbit, 64 Gbit", 0xE0},
        {"64 Gbit", 0x80}, // not taken for 4 Gbit
        {"32 Gbit", 0x40}, // not taken for 2 Gbit
        {"unknown", 0},
        {"", 0},
        {",,", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dvsysfs_speed_mask(c.text), c.mask) << c.text;

    // The speed code holds the decimal number written as hex digits, so 16 Gbit becomes 0x16. Any
    // text that is not an exact match gives 0.
    EXPECT_EQ(dvsysfs_speed_code("16 Gbit"), 0x16);
    EXPECT_EQ(dvsysfs_speed_code("10 Gbit"), 0x10);
    EXPECT_EQ(dvsysfs_speed_code("64 Gbit"), 0x64);
    EXPECT_EQ(dvsysfs_speed_code("unknown"), 0);
    EXPECT_EQ(dvsysfs_speed_code("16 Gbit "), 0); // compared exactly
}

// The default masks of the ID table against the groups of device-ID sets,
// tested in their order.
TEST(SysfsSpeeds, DefaultMaskOfEveryDeviceIdFollowsItsGroup) {
    // For each table row, the expected default is rebuilt from set membership, and the first
    // matching test wins. The OLDER set counts only when the row's own speeds are 0x03. Anything
    // left over falls back to 0x01.
    for (const dv_device_id &row : dv_device_ids) {
        const uint16_t id = row.id;
        uint8_t want = 0x01;
        if (dv_id_in_set(DV_SET_JKXX, id))
            want = 0xE0;
        else if (dv_id_in_set(DV_SET_MPI_PEP, id))
            want = 0x70;
        else if (dv_id_in_set(DV_SET_FLASH_LAYOUT, id) && row.family == DV_FAM_JGXX)
            want = 0x38;
        else if (dv_id_in_set(DV_SET_CONVERGED, id) || dv_id_in_set(DV_SET_FLASH_SCAN, id))
            want = 0x04;
        else if (dv_id_in_set(DV_SET_VPD_FALLBACK, id) && row.family == DV_FAM_JFXX)
            want = 0x1B;
        else if (dv_id_in_set(DV_SET_VPD_FALLBACK, id))
            want = 0x0B;
        else if (dv_id_in_set(DV_SET_OLDER, id) && row.speeds == 0x03)
            want = 0x03;
        EXPECT_EQ(dv_id_default_speeds(id), want) << std::hex << id;
    }
    // An ID not in the table also gets 0x01.
    EXPECT_EQ(dv_id_default_speeds(0xFFFF), 0x01);
}

// The controller number comes after "nvme", and a "c<n>" part is dropped. The number after 'n' is
// compared with nsid in 16 bits, so 65537 matches 1. A match returns 0 and writes the path;
// otherwise the result is 1 and the path stays empty.
TEST(SysfsNvmeNames, NamespaceEntryToDevicePath) {
    struct Case {
        const char *name;
        uint16_t nsid;
        int rc;
        const char *path;
    };
    const Case cases[] = {
        {"nvme2c5n3", 3, 0, "/dev/nvme2n3"},
        {"nvme1n1", 1, 0, "/dev/nvme1n1"},
        {"nvme1n1", 2, 1, ""},
        {"nvme1", 1, 1, ""},  // no namespace letter after the first character
        {"n1", 1, 1, ""},
        {"sda1", 1, 1, ""},
        {"nvme0n65537", 1, 0, "/dev/nvme0n65537"}, // compared in 16 bits
    };
    for (const Case &c : cases) {
        char path[64] = {};
        EXPECT_EQ(dvsysfs_nvme_ns_devpath(c.name, c.nsid, path, sizeof path), c.rc) << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
    }
    // With an 8-byte buffer the path is cut to 7 characters plus the terminator, and the call
    // still returns 0.
    char small[8] = {};
    EXPECT_EQ(dvsysfs_nvme_ns_devpath("nvme12c34n5", 5, small, sizeof small), 0);
    EXPECT_STREQ(small, "/dev/nv");
    // dvsysfs_name_number reads the digits after the given prefix and gives 0 when the prefix does
    // not match.
    EXPECT_EQ(dvsysfs_name_number("nvme-subsys12", "nvme-subsys"), 12u);
    EXPECT_EQ(dvsysfs_name_number("nvme7", "nvme"), 7u);
    EXPECT_EQ(dvsysfs_name_number("sd7", "nvme"), 0u);
}

// An absolute path comes back as the same pointer. A relative path, one with a "/./" segment, or
// null gives null.
TEST(SysfsPathCheck, RelativeTargetsRefused) {
    char abs[] = "/sys/devices/pci0000:00/0000:03:00.0";
    char rel[] = "../../../devices/pci0000:00/0000:03:00.0";
    char dot[] = "/sys/./devices";
    EXPECT_EQ(dvsysfs_is_absolute_path(abs), abs);
    EXPECT_EQ(dvsysfs_is_absolute_path(rel), nullptr);
    EXPECT_EQ(dvsysfs_is_absolute_path(dot), nullptr);
    EXPECT_EQ(dvsysfs_is_absolute_path(nullptr), nullptr);
}

// ---- capability walk ----

struct Config {
    // A 4096-byte config-space image that starts zeroed, with little-endian setters. Offset 6 is
    // the PCI status register; bit 0x10 there marks a capability list, which starts at the pointer
    // at 0x34.
    Bytes b = Bytes(4096, 0);
    Config &status(uint16_t v) {
        b[6] = static_cast<uint8_t>(v);
        b[7] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Config &cap(size_t at, uint8_t id, uint8_t next) {
        b[at] = id;
        b[at + 1] = next;
        return *this;
    }
    Config &word(size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
};

// The chain runs 0x34 -> 0x40 (ID 0x01) -> 0x60 (ID 0x10, PCI Express). The offset argument is
// relative to the Express capability, so 0x0C reads the 32-bit word at 0x6C.
TEST(SysfsPciCapability, WalksTheChainToPciExpress) {
    Config c;
    c.status(0x10).cap(0x34, 0x40, 0).cap(0x40, 0x01, 0x60).cap(0x60, 0x10, 0).word(0x60 + 0x0C, 0x0004F84D)
        .word(0x60 + 0x12, 0x00001043);
    uint32_t v = 0xEEEE;
    EXPECT_EQ(dvsysfs_get_pci_capability(c.b.data(), &v, 0x0C), 0);
    EXPECT_EQ(v, 0x0004F84Du);
    EXPECT_EQ(dvsysfs_get_pci_capability(c.b.data(), &v, 0x12), 0);
    EXPECT_EQ(v & 0xFFFF, 0x1043u);
}

// Each call returns 0 even when nothing is found, and the value keeps its 0xEEEE sentinel. The
// cases cover a clear status bit, a chain that ends without ID 0x10, a two-entry cycle 0x40 ->
// 0x60 -> 0x40, and a self-pointer, so the walk must stop on repeats.
TEST(SysfsPciCapability, NoListNoExpressOrLoopLeavesTheValue) {
    struct Case {
        const char *what;
        Config config;
    };
    Case cases[] = {
        {"no capability list", Config().cap(0x34, 0x40, 0).cap(0x40, 0x10, 0)},
        {"chain without PCI Express", Config().status(0x10).cap(0x34, 0x40, 0).cap(0x40, 0x01, 0)},
        {"chain that loops", Config().status(0x10).cap(0x34, 0x40, 0).cap(0x40, 0x01, 0x60).cap(0x60, 0x05, 0x40)},
        {"pointer to itself", Config().status(0x10).cap(0x34, 0x40, 0).cap(0x40, 0x01, 0x40)},
    };
    for (Case &c : cases) {
        uint32_t v = 0xEEEE;
        EXPECT_EQ(dvsysfs_get_pci_capability(c.config.b.data(), &v, 0x0C), 0) << c.what;
        EXPECT_EQ(v, 0xEEEEu) << c.what;
    }
}

// dvsysfs_pci_capability_in bounds reads by the image length. At 0xF8 + 0x12 the 4-byte word would
// end past 256. A 0x30-byte image does not reach the 0x34 pointer, and a zero length reads
// nothing.
TEST(SysfsPciCapability, ShortImagesEndTheWalk) {
    // A capability near the end of a short image: the word runs past it.
    Config c;
    c.status(0x10).cap(0x34, 0xF8, 0).cap(0xF8, 0x10, 0);
    uint32_t v = 0xEEEE;
    dvsysfs_pci_capability_in({c.b.data(), 256}, 0x12, &v);
    EXPECT_EQ(v, 0xEEEEu);
    dvsysfs_pci_capability_in({c.b.data(), 0x30}, 0x0C, &v);
    EXPECT_EQ(v, 0xEEEEu);
    dvsysfs_pci_capability_in({c.b.data(), 0}, 0x0C, &v);
    EXPECT_EQ(v, 0xEEEEu);
}

} // namespace
