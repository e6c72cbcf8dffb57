// Reading one VPD keyword, and the serial number that ports are grouped by.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/src/shell/devicelist.h"
#include "common/src/image/vpd.h"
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

}  // namespace
