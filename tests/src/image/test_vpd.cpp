// Reading one VPD keyword, and the serial number that ports are grouped by.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/src/shell/devicelist.h"
#include "common/src/image/vpd.h"
#include "sim/imgbuild_parts.h"
#include "tests/src/log_capture.h"
#include "tests/src/shell/shell_fixtures.h"

namespace {

// A VPD image: identifier string, read-only section with the given items, end tag.
struct Item {
    std::string key;
    std::string data;
};
std::vector<uint8_t> vpd_image(const std::vector<Item> &items, size_t size = 512) {
    std::vector<uint8_t> v = {0x82, 5, 0, 'B', 'o', 'a', 'r', 'd', 0x90, 0, 0};
    for (const Item &i : items) {
        v.push_back(static_cast<uint8_t>(i.key[0]));
        v.push_back(static_cast<uint8_t>(i.key[1]));
        v.push_back(static_cast<uint8_t>(i.data.size()));
        v.insert(v.end(), i.data.begin(), i.data.end());
    }
    v.push_back(0x78);
    v.resize(std::max(size, v.size()), 0);
    return v;
}

std::string find(const std::vector<uint8_t> &vpd, const char *tag, int32_t size, int32_t *rc) {
    std::vector<char> out(static_cast<size_t>(std::max(size, 1)), '#');
    out.back() = '\0';
    *rc = FindVpdKeyword(vpd, tag, out.data(), size);
    return out.data();
}

TEST(VpdKeyword, CopyRulesAndMisses) {
    const auto vpd = vpd_image({{"PN", "P-1 "},
                                {"SN", "AB12 \0x"},
                                {"V3", " 9.08.07 \t"},
                                {"RV", "\x11\x22\x33"},
                                {"CC", "custom"},
                                {"V2", " 0520 "},
                                {"SN", "second"}});
    struct Case {
        const char *tag;
        int32_t size;
        int32_t rc;
        std::string text;
    } cases[] = {
        {"SN", 32, 0, "AB12 "},         // as stored: up to the NUL, trailing blank kept
        {"SNX", 32, 0, "AB12 "},        // the first two characters choose
        {"V3", 32, 0, "9.08.07"},       // trimmed
        {"V2", 32, 0, "0520"},          // trimmed only for exactly "V2"
        {"V2X", 32, 0, "###"},          // no rule: found, nothing copied
        {"CC", 32, 0, "###"},           // no rule
        {"RV", 32, 0, "\x11\x22"},      // first two bytes
        {"PN", 3, 0, "P-"},             // cut to the caller's size
        {"sn", 32, 164, "###"},         // case-sensitive
        {"MN", 32, 164, "###"},         // absent
        {"SN", 0, 164, ""},             // no room
        {"S", 32, 164, "###"},          // not a keyword
    };
    for (const Case &c : cases) {
        int32_t rc = -1;
        std::string text = find(vpd, c.tag, c.size, &rc);
        EXPECT_EQ(rc, c.rc) << c.tag;
        if (c.size >= 4) {
            EXPECT_EQ(text.substr(0, c.text == "###" ? 3 : std::string::npos), c.text) << c.tag;
        }
    }
}

TEST(VpdKeyword, WalkStaysInsideTheImage) {
    // A keyword whose length runs past the image is cut at its end.
    std::vector<uint8_t> cut = {0x82, 0, 0, 'S', 'N', 200, 'A', 'B'};
    int32_t rc = -1;
    EXPECT_EQ(find(cut, "SN", 32, &rc), "AB");
    EXPECT_EQ(rc, 0);
    // An identifier string longer than the image, or an image without an end
    // tag, ends the walk as "absent".
    std::vector<uint8_t> long_id = {0x82, 0xff, 0xff, 'S', 'N', 1, 'A', 0x78};
    find(long_id, "SN", 32, &rc);
    EXPECT_EQ(rc, 164);
    std::vector<uint8_t> no_end = {0x82, 0, 0, 'P', 'N', 1, 'A'};
    find(no_end, "SN", 32, &rc);
    EXPECT_EQ(rc, 164);
    // The end tag stops the walk even with the keyword behind it.
    std::vector<uint8_t> behind = {0x82, 0, 0, 0x78, 'S', 'N', 1, 'A'};
    find(behind, "SN", 32, &rc);
    EXPECT_EQ(rc, 164);
}

TEST(VpdKeyword, TagChecksSearchTheWholeImage) {
    const std::vector<uint8_t> inside = {'S', 'N', 2, 0x82, 0x78};
    EXPECT_EQ(verifyVpdStartTag(inside), 0);
    EXPECT_EQ(verifyVpdEndTag(inside), 0);
    const std::vector<uint8_t> none = {'S', 'N', 0};
    EXPECT_EQ(verifyVpdStartTag(none), 1);
    EXPECT_EQ(verifyVpdEndTag(none), 2);
    EXPECT_EQ(verifyVpdStartTag({}), 1);
}

TEST(VpdKeyword, RetrieveRefusesOldChipsAndBadArguments) {
    SDMDevice old = shelltest::make_port(shelltest::port(0x7131, 1, "OLD7", 1));
    char text[32] = "keep";
    EXPECT_EQ(retrieveSpecificVpdField(&old, "SN", text, sizeof text), 165);
    EXPECT_EQ(retrieveSpecificVpdField(nullptr, "SN", text, sizeof text), 164);
    EXPECT_EQ(retrieveSpecificVpdField(&old, nullptr, text, sizeof text), 164);
    EXPECT_EQ(retrieveSpecificVpdField(&old, "SN", text, 0), 164);
    EXPECT_STREQ(text, "keep");
}

// Without a readable VPD (here no device API is open, so the read fails) every
// port takes its node record's serial text; a chip of type 7 or below never
// asks the VPD.
TEST(SerialNumber, FallsBackToTheNodeSerial) {
    for (uint16_t id : {uint16_t(0x7131), uint16_t(0x7380), uint16_t(0x7800)}) {
        SDMDevice d = shelltest::make_port(shelltest::port(id, 1, "NODE-SN", 1));
        char sn[32] = "x";
        EXPECT_EQ(retrieveSpecificVpdField(&d, "SN", sn, sizeof sn), id == 0x7131 ? 165 : 164);
        GetSerialNo(&d, sn);
        EXPECT_STREQ(sn, "NODE-SN") << std::hex << id;
    }
    char sn[32] = "x";
    GetAdapterSerialNo(nullptr, sn);
    EXPECT_STREQ(sn, "N/A");
}


// ---------------------------------------------------------------------------
// Editing

using Bytes = std::vector<uint8_t>;

Bytes field(const std::string &text) {
    Bytes f(32, 0);
    std::copy(text.begin(), text.end(), f.begin());
    return f;
}

// The data of the n-th occurrence of keyword `k` (a naive scan of the builder's layout).
std::string data_of(const Bytes &v, const char *k, int nth = 0) {
    for (size_t i = 0; i + 3 <= v.size(); ++i)
        if (v[i] == uint8_t(k[0]) && v[i + 1] == uint8_t(k[1]) && nth-- == 0)
            return std::string(v.begin() + long(i) + 3, v.begin() + long(i) + 3 + v[i + 2]);
    return "<none>";
}

TEST(VpdEdit, UpdateVpdField) {
    dvsim::Vpd both;  // V1 in both sections, V9 of length 0, a 40-byte V0
    both.ro = {{"SN", "DVS1234567", {}}, {"V1", "\"000.00\"", {}}, {"V9", "", {}}, {"V0", std::string(40, 'x'), {}}};
    dvsim::Vpd no_rv;
    no_rv.rv = false;
    dvsim::Vpd no_end;
    no_end.end_tag = false;
    Bytes id_only = {0x82, 2, 0, 'a', 'b'};
    id_only.resize(64, 0x11);
    Bytes ran_off = dvsim::build_vpd({});
    ran_off.resize(40);  // the end tag cut off; an end-tag byte stays inside the identifier
    ran_off[4] = 0x78;
    struct Case {
        const char *what;
        Bytes vpd;
        const char *key;
        std::string value;
        int32_t rc;
        bool changed;
    };
    const Case cases[] = {
        {"every occurrence", dvsim::build_vpd(both), "V1", "12.34", 0, true},
        {"stored length 0", dvsim::build_vpd(both), "V9", "010203", 0, false},
        {"longer than the field", dvsim::build_vpd(both), "V0", "010203", 0, true},
        {"absent", dvsim::build_vpd({}), "RM", "010203", 164, false},
        {"lower case does not match", dvsim::build_vpd({}), "sn", "X", 164, false},
        {"blank 0xFF", Bytes(512, 0xFF), "V1", "1", 166, false},
        {"blank zeros", Bytes(512, 0x00), "V1", "1", 166, false},
        {"no identifier string", Bytes{0x90, 0, 0, 0x78}, "V1", "1", 160, false},
        {"no end tag", dvsim::build_vpd(no_end), "V1", "1", 160, false},
        {"walk runs off the image", ran_off, "RM", "1", 160, false},
        {"no RV: new data, bad checksum", dvsim::build_vpd(no_rv), "V1", "12.34", 162, true},
        {"empty", Bytes{}, "V1", "1", 160, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes v = c.vpd;
        EXPECT_EQ(UpdateVpdField(v, c.key, field(c.value)), c.rc);
        if (!c.changed) {
            if (c.rc != 0) {
                EXPECT_EQ(v, c.vpd);
            }
            continue;
        }
        if (c.rc == 0) {
            EXPECT_EQ(verifyVpdChecksum(v), 0);
        }
    }
    Bytes v = dvsim::build_vpd(both);
    ASSERT_EQ(UpdateVpdField(v, "V1", field("12.34")), 0);
    EXPECT_EQ(data_of(v, "V1", 0), std::string("12.34\0\0\0", 8));
    EXPECT_EQ(data_of(v, "V1", 1), std::string("12.34\0\0\0", 8)) << "the writable section's copy too";
    ASSERT_EQ(UpdateVpdField(v, "V0", field("010203")), 0);
    EXPECT_EQ(data_of(v, "V0"), std::string("010203") + std::string(34, '\0')) << "never past the 32-byte field";
}

TEST(VpdEdit, ChecksumWalkAndBlank) {
    Bytes v = dvsim::build_vpd({});
    EXPECT_EQ(verifyVpdChecksum(v), 0);
    // Bytes after RV are not covered; the read-only header is.
    const size_t rv = dvsim::vpd_checksum_at({});
    Bytes after = v;
    after[rv + 4] ^= 0x5A;
    EXPECT_EQ(verifyVpdChecksum(after), 0);
    Bytes header = v;
    const size_t ro = 3 + dvsim::Vpd{}.id.size();
    header[ro + 2] ^= 1;
    EXPECT_EQ(verifyVpdChecksum(header), 162);
    dvsim::Vpd bad;
    bad.bad_checksum = true;
    EXPECT_EQ(verifyVpdChecksum(dvsim::build_vpd(bad)), 162);
    dvsim::Vpd none;
    none.rv = false;
    EXPECT_EQ(verifyVpdChecksum(dvsim::build_vpd(none)), 162);

    EXPECT_EQ(IsBlankVpd(Bytes(16, 0xFF)), 1);
    EXPECT_EQ(IsBlankVpd(Bytes(16, 0)), 1);
    Bytes mixed(16, 0xFF);
    mixed[15] = 0;
    EXPECT_EQ(IsBlankVpd(mixed), 0);
    EXPECT_EQ(IsBlankVpd(v), 0);

    char sn[16] = "unchanged";
    EXPECT_EQ(getSerialNoFromVPD(v, sn, sizeof sn), 0);
    EXPECT_STREQ(sn, "DVS1234567");
    EXPECT_EQ(getSerialNoFromVPD(v, nullptr, 16), 163);
    EXPECT_EQ(getSerialNoFromVPD({}, sn, sizeof sn), 160);
    EXPECT_EQ(getSerialNoFromVPD(Bytes(8, 0x11), sn, sizeof sn), 161);
}

// The displays no operation reaches: a labelled listing, the raw dump, the
// version rewrite.
TEST(VpdEdit, Displays) {
    LogCapture screen(false);
    Bytes v = dvsim::build_vpd({});
    printVdp(v);
    EXPECT_TRUE(screen.has("Product Identifier: Dual port 16 Gbit FC adapter\n"));
    EXPECT_TRUE(screen.has("Serial Number: DVS1234567\n"));
    EXPECT_TRUE(screen.has("Firmware Version: \"000.000.000\"\n"));
    DumpVpd(std::span<const uint8_t>(v).first(18));
    EXPECT_TRUE(screen.has("82 1c 00 44 75 61 6c 20 70 6f 72 74 20 31 36 20 \n"));
    parseVPD(v);
    EXPECT_EQ(data_of(v, "V1"), "00.00   ");
    EXPECT_EQ(data_of(v, "V3"), "00.00.00     ");
    EXPECT_EQ(GetHBAVPDData(nullptr), 8);
    EXPECT_TRUE(screen.has("Unable to find the selected adapter!\n"));
}
}  // namespace
