// The boot-image device tables against their sizes and against each other: a
// row that the patcher writes must pass the validator, and every key must name
// a chip of the device-ID table.
#include "sdmapi/dv_ids.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

std::string hw_type(const char *device_string) { return std::string(device_string).substr(3); }

// The chip a device string names: "TRC" and four hexadecimal digits, or the one
// OEM board's form with "s".
bool parse_device_string(const char *s, uint16_t &id) {
    std::string t(s);
    bool oem = t == DV_OEM_S_DEVICE_STRING;
    if (t.size() != (oem ? 8u : 7u) || t.compare(0, 3, "TRC") != 0) return false;
    char canon[16];
    unsigned v = std::stoul(t.substr(3, 4), nullptr, 16);
    std::snprintf(canon, sizeof canon, "TRC%04X%s", v, oem ? "s" : "");
    id = static_cast<uint16_t>(v);
    return t == canon;
}

// The first rule group whose key matches decides; none matching refuses.
bool bios_rules_accept(const std::string &hw, uint8_t code) {
    for (const dv_bios_rule &g : dv_bios_rules) {
        bool hit = g.match == DV_MATCH_EXACT ? hw == g.key : hw.find(g.key) != std::string::npos;
        if (!hit) continue;
        bool listed = false;
        for (int i = 0; i < g.ncodes; ++i) listed |= g.codes[i] == code;
        switch (g.kind) {
        case DV_RULE_NONE:
            return true;
        case DV_RULE_ALLOW:
            return listed;
        case DV_RULE_FORBID:
            return !listed;
        }
    }
    return false;
}

template <typename Row, size_t N>
void expect_keys_name_chips(const Row (&rows)[N], const char *table) {
    std::set<std::string> keys;
    for (const Row &r : rows) {
        uint16_t id = 0;
        EXPECT_TRUE(parse_device_string(r.device_string, id)) << table << " " << r.device_string;
        EXPECT_NE(dv_id_find(id), nullptr) << table << " " << r.device_string;
        EXPECT_TRUE(keys.insert(r.device_string).second) << table << " duplicate " << r.device_string;
    }
}

TEST(ImageTables, HaveTheirSizes) {
    EXPECT_EQ(std::size(dv_bios_rows), 35u);
    EXPECT_EQ(std::size(dv_iscsi_type_rows), 4u);
    EXPECT_EQ(std::size(dv_iscsi_id_rows), 5u);
    EXPECT_EQ(std::size(dv_efi_rows), 37u);
    EXPECT_EQ(std::size(dv_fcode_rows), 31u);
    EXPECT_EQ(std::size(dv_fcode_rules), 15u);
    EXPECT_EQ(std::size(dv_common_efi), 23u);
    EXPECT_EQ(std::size(dv_common_fcode), 24u);
    size_t alternates = 0;
    for (const auto &r : dv_fcode_rows) alternates += r.alternate != 0;
    EXPECT_EQ(alternates, 3u);
    std::set<std::string> efi(std::begin(dv_common_efi), std::end(dv_common_efi)), shared;
    for (const char *h : dv_common_fcode)
        if (efi.count(h)) shared.insert(h);
    EXPECT_EQ(shared.size(), 20u);
}

TEST(ImageTables, KeysNameChipsOfTheTable) {
    expect_keys_name_chips(dv_bios_rows, "BIOS");
    expect_keys_name_chips(dv_iscsi_type_rows, "iSCSI type");
    expect_keys_name_chips(dv_iscsi_id_rows, "iSCSI ID");
    expect_keys_name_chips(dv_efi_rows, "EFI");
    expect_keys_name_chips(dv_fcode_rows, "FCode");
}

TEST(ImageTables, WrittenDeviceIdIsTheValueOfTheStringsDigits) {
    uint16_t id = 0;
    for (const auto &r : dv_bios_rows) {
        ASSERT_TRUE(parse_device_string(r.device_string, id));
        EXPECT_EQ(r.device_id, id) << r.device_string;
    }
    for (const auto &r : dv_efi_rows) {
        ASSERT_TRUE(parse_device_string(r.device_string, id));
        EXPECT_EQ(r.device_id, id) << r.device_string;
    }
    for (const auto &r : dv_fcode_rows) {
        ASSERT_TRUE(parse_device_string(r.device_string, id));
        EXPECT_EQ(r.device_id, id) << r.device_string;
    }
}

TEST(ImageTables, EveryPersonalisedBiosPassesTheTypeCodeRules) {
    for (const auto &r : dv_bios_rows)
        EXPECT_TRUE(bios_rules_accept(hw_type(r.device_string), r.type_code)) << r.device_string;
    // The iSCSI personaliser's codes pass the check that follows it.
    for (const auto &r : dv_iscsi_type_rows)
        EXPECT_TRUE(bios_rules_accept(hw_type(r.device_string), r.type_code)) << "iSCSI " << r.device_string;
    // The rules do refuse: a 16 Gb chip with the 32 Gb code, the OEM board with
    // the plain jfxx code and the plain board with the OEM code.
    EXPECT_FALSE(bios_rules_accept("7520", 0x51));
    EXPECT_FALSE(bios_rules_accept("7381s", 0x20));
    EXPECT_FALSE(bios_rules_accept("7381", 0x21));
    EXPECT_FALSE(bios_rules_accept("7121", 0x10));  // no group: unknown
}

TEST(ImageTables, IscsiRowsPointAtTheirLinesIscsiFunction) {
    for (const auto &r : dv_iscsi_id_rows) {
        uint16_t id = 0;
        ASSERT_TRUE(parse_device_string(r.device_string, id));
        dv_line line = dv_id_find(id)->line;
        EXPECT_EQ(0x8000 | r.id_low, dv_boot_kind(line, DV_FN_ISCSI)) << r.device_string;
    }
    for (const auto &t : dv_iscsi_type_rows) {
        bool has_id_row = false;
        for (const auto &r : dv_iscsi_id_rows) has_id_row |= std::strcmp(r.device_string, t.device_string) == 0;
        EXPECT_TRUE(has_id_row) << t.device_string;
    }
}

TEST(ImageTables, FcodeAlternatesRaiseTheSecondDigitByFour) {
    for (const auto &r : dv_fcode_rows) {
        if (!r.alternate) continue;
        EXPECT_EQ(r.alternate, r.device_id + 0x0400) << r.device_string;
        EXPECT_LE((r.device_id >> 8) & 0xF, 0xB) << r.device_string;
        EXPECT_EQ(dv_id_find(r.alternate), nullptr) << "alternate of " << r.device_string << " is a real chip";
        // The rule for that hardware type lets the image keep the alternate.
        bool alternate_rule = false;
        for (const auto &rule : dv_fcode_rules)
            if (hw_type(r.device_string).rfind(rule.prefix, 0) == 0) {
                alternate_rule = rule.alternate;
                break;
            }
        EXPECT_TRUE(alternate_rule) << r.device_string;
    }
    for (const auto &rule : dv_fcode_rules) {
        size_t n = std::strlen(rule.prefix);
        EXPECT_TRUE(n == 2 || n == 4) << rule.prefix;
    }
}

TEST(ImageTables, CommonImageDevicesHaveRowsToBeWritten) {
    auto has_row = [](auto &rows, const std::string &hw) {
        for (const auto &r : rows)
            if (hw_type(r.device_string) == hw) return true;
        return false;
    };
    for (const char *hw : dv_common_efi) EXPECT_TRUE(has_row(dv_efi_rows, hw)) << hw;
    for (const char *hw : dv_common_fcode) EXPECT_TRUE(has_row(dv_fcode_rows, hw)) << hw;
}

}  // namespace
