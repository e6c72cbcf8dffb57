// The device-ID table against every size and relation that fixes the sets,
// families and chip types.
#include "sdmapi/dv_ids.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Ids = std::set<uint16_t>;

// Collects every table ID into an ordered set; a set drops repeats, so its size equals the table's
// row count only when no ID appears twice.
Ids all_ids() {
    Ids s;
    for (const auto &r : dv_device_ids) s.insert(r.id);
    return s;
}

// Each selector below goes through this one scan: the predicate sees the whole row, and the result
// is the sorted set of IDs from the rows it accepts.
Ids where(const std::function<bool(const dv_device_id &)> &pred) {
    Ids s;
    for (const auto &r : dv_device_ids)
        if (pred(r)) s.insert(r.id);
    return s;
}

// Membership is asked per table row, so this can only return IDs that are rows of dv_device_ids;
// IDs outside the table are checked on their own further down.
Ids set_of(dv_id_set set) {
    return where([set](const dv_device_id &r) { return dv_id_in_set(set, r.id); });
}
Ids fam(dv_family f) {
    return where([f](const dv_device_id &r) { return r.family == f; });
}
// Passing DV_TRC_NONE selects the rows that have no chip type of their own.
Ids trc(int t) {
    return where([t](const dv_device_id &r) { return r.trc == t; });
}
// Both ends are inclusive, so trc_range(14, 15) selects types 14 and 15.
Ids trc_range(int lo, int hi) {
    return where([lo, hi](const dv_device_id &r) { return r.trc >= lo && r.trc <= hi; });
}

// Union, so the expected sets below read as set algebra, as in fam(A) | fam(B).
Ids operator|(const Ids &a, const Ids &b) {
    Ids s = a;
    s.insert(b.begin(), b.end());
    return s;
}
// std::set_difference needs sorted input, which std::set keeps; for example {1,2,3} - {2} gives
// {1,3}.
Ids operator-(const Ids &a, const Ids &b) {
    Ids s;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(s, s.end()));
    return s;
}
// Intersection, also relying on std::set's order; for example {1,2,3} & {2,4} gives {2}.
Ids operator&(const Ids &a, const Ids &b) {
    Ids s;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(s, s.end()));
    return s;
}
// a - b is empty only when each element of a is also in b, so an empty a is a subset of any set.
bool subset(const Ids &a, const Ids &b) { return (a - b).empty(); }

TEST(DeviceIdTable, IdsAreUniqueAndIscsiFunctionsSitWhereTheirImagesPutThem) {
    // A repeated ID would collapse in the set and leave it smaller than the row count.
    EXPECT_EQ(all_ids().size(), std::size(dv_device_ids));
    // An iSCSI boot image carries only the low byte; the high byte is always 0x80.
    for (const auto &r : dv_device_ids)
        EXPECT_EQ(r.function == DV_FN_ISCSI, (r.id & 0xFF00) == 0x8000) << std::hex << r.id;
}

TEST(DeviceIdTable, ChipTypeTableHasItsRowCounts) {
    // Rows per chip type as the classification fixes them; 51 in all.
    std::map<int, size_t> expect;
    // Types 0 to 27 start at one row each and the six overrides raise some of them: 22 × 1 + 2 + 2
    // + 2 + 10 + 2 + 11 = 51.
    for (int t = 0; t <= 27; ++t) expect[t] = 1;
    expect[12] = 2;
    expect[21] = 2;
    expect[24] = 2;
    expect[25] = 10;
    expect[26] = 2;
    expect[27] = 11;
    size_t rows = 0;
    for (int t = 0; t <= 27; ++t) {
        EXPECT_EQ(trc(t).size(), expect[t]) << "chip type " << t;
        rows += trc(t).size();
    }
    EXPECT_EQ(rows, 51u);
    // The rows without a chip type must make up the rest of the table, so a row carrying any other
    // type value would break this count.
    EXPECT_EQ(rows + trc(DV_TRC_NONE).size(), std::size(dv_device_ids));
}

TEST(DeviceIdTable, FamiliesHaveTheirSizesAndChipTypes) {
    struct Row {
        dv_family family;
        size_t count;
        std::multiset<int> types;  // DV_TRC_NONE: an ID without a chip type of its own
    };
    // Each multiset keeps its repeats, so {24, 24, 25} requires exactly two type-24 rows and one
    // type-25 row in jgxx, not just that both types appear.
    const Row rows[] = {
        {DV_FAM_OLDER, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        {DV_FAM_JDXX, 5, {8, 9, 10, 11, 13}},
        {DV_FAM_JFXX, 2, {12, 12}},
        {DV_FAM_JGXX, 3, {24, 24, 25}},
        {DV_FAM_JHXX, 6, {25, 25, 25, 25, 25, 25}},
        {DV_FAM_JKXX, 11, {27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27}},
        {DV_FAM_WDXX, 1, {15}},
        {DV_FAM_WFXX, 2, {17, DV_TRC_NONE}},
        {DV_FAM_WGXX, 2, {21, 21}},
        {DV_FAM_WBXX, 1, {26}},
    };
    for (const Row &row : rows) {
        std::multiset<int> types;
        for (const auto &r : dv_device_ids)
            if (r.family == row.family) types.insert(r.trc);
        // The size is checked apart from the full multiset, so a wrong row count is reported as a
        // count before the contents are compared.
        EXPECT_EQ(types.size(), row.count) << "family " << int(row.family);
        EXPECT_EQ(types, row.types) << "family " << int(row.family);
    }
    // wbxx holds one of the two Pruna chips: the higher, converged one.
    EXPECT_EQ(fam(DV_FAM_WBXX), Ids{*trc(26).rbegin()});
}

TEST(DeviceIdTable, EachLineCoversItsChipTypes) {
    struct Row {
        dv_line line;
        Ids expected;
    };
    const Row rows[] = {
        {DV_LINE_VORDA, trc(13)},
        {DV_LINE_FIRST_CONVERGED, trc_range(14, 15)},
        {DV_LINE_R7K, trc_range(16, 19)},
        {DV_LINE_VARNO, trc_range(20, 24)},
        {DV_LINE_TOLVA, trc(25)},
        // The Pruna NIC and iSCSI functions have no chip type of their own.
        {DV_LINE_PRUNA, trc(26) | where([](const dv_device_id &r) {
                             // The family test leaves out the wfxx ID, which also lacks a chip
                             // type but belongs to a family; trc(26) adds the two Pruna chips.
                             return r.trc == DV_TRC_NONE && r.family == DV_FAM_NONE;
                         })},
        {DV_LINE_GRESK, trc(27)},
    };
    // Each line is compared with its expected set for equality, so a row on the wrong line shows
    // up as missing from one set and extra in another.
    for (const Row &row : rows)
        EXPECT_EQ(where([&](const dv_device_id &r) { return r.line == row.line; }), row.expected)
            << "line " << int(row.line);
}

TEST(DeviceIdSets, HaveTheirSizes) {
    struct Row {
        dv_id_set set;
        size_t size;
    };
    // Only sizes are fixed here; the next test pins down which IDs fill each set.
    const Row rows[] = {
        {DV_SET_SUPPORTED, 41},     {DV_SET_OLDER, 8},          {DV_SET_JDXX_AND_LATER, 33},
        {DV_SET_FLASH_LAYOUT, 28},  {DV_SET_BUILTIN_LAYOUT, 7}, {DV_SET_VPD_REGION, 26},
        {DV_SET_VPD_GROUP_A, 4},    {DV_SET_VPD_GROUP_B, 6},    {DV_SET_VPD_GROUP_C, 5},
        {DV_SET_JKXX, 11},          {DV_SET_CONVERGED, 4},      {DV_SET_FLASH_VERSION, 1},
        {DV_SET_ACTIVE_IMAGE, 17},  {DV_SET_MPI_PEP, 17},       {DV_SET_JHXX_JKXX, 17},
        {DV_SET_LARGE_VPD, 5},      {DV_SET_FLASH_SCAN, 2},     {DV_SET_VPD_FALLBACK, 8},
        {DV_SET_CONVERGED_LIST, 6}, {DV_SET_FLASH_VERSION_LIST, 3},
    };
    // The count covers only table rows that dv_id_in_set accepts, so an ID the function knows but
    // the table lacks is not counted.
    for (const Row &row : rows) EXPECT_EQ(set_of(row.set).size(), row.size) << "set " << int(row.set);
}

TEST(DeviceIdSets, KeepTheirStatedRelations) {
    // The four converged families, 1 + 2 + 2 + 1 = 6 IDs, reused by several relations below.
    const Ids converged_fams = fam(DV_FAM_WDXX) | fam(DV_FAM_WFXX) | fam(DV_FAM_WGXX) | fam(DV_FAM_WBXX);
    struct Row {
        const char *relation;
        Ids lhs;
        Ids rhs;
    };
    // The relations agree with the sizes above: the families give 8+5+2+3+6+11+1+2+2+1 = 41
    // supported; less the 8 older that is 33; less 5 jdxx that is 28 with the flash layout; less 2
    // jfxx that is 26 in the VPD region, which is 4+6+5+11.
    const Row rows[] = {
        {"supported = every served family", set_of(DV_SET_SUPPORTED), all_ids() - fam(DV_FAM_NONE)},
        {"older = chip types 0 to 7", set_of(DV_SET_OLDER), trc_range(0, 7)},
        {"jdxx-and-later = supported less the older eight", set_of(DV_SET_JDXX_AND_LATER),
         set_of(DV_SET_SUPPORTED) - set_of(DV_SET_OLDER)},
        {"jdxx-and-later = jdxx, jfxx, jkxx and 15 jgxx/jhxx/converged", set_of(DV_SET_JDXX_AND_LATER),
         fam(DV_FAM_JDXX) | fam(DV_FAM_JFXX) | fam(DV_FAM_JKXX) | fam(DV_FAM_JGXX) | fam(DV_FAM_JHXX) | converged_fams},
        {"flash-layout = jdxx-and-later less jdxx", set_of(DV_SET_FLASH_LAYOUT),
         set_of(DV_SET_JDXX_AND_LATER) - fam(DV_FAM_JDXX)},
        {"flash-layout = jfxx, jgxx, jhxx, jkxx, wdxx, wfxx, wgxx, wbxx", set_of(DV_SET_FLASH_LAYOUT),
         fam(DV_FAM_JFXX) | fam(DV_FAM_JGXX) | fam(DV_FAM_JHXX) | fam(DV_FAM_JKXX) | converged_fams},
        {"flash-layout = jfxx, type 24, type 25 of MPI/PEP and one more, jkxx, wdxx, flash-scan, wgxx, wbxx",
         set_of(DV_SET_FLASH_LAYOUT),
         fam(DV_FAM_JFXX) | trc(24) | (set_of(DV_SET_MPI_PEP) & trc(25)) | fam(DV_FAM_JGXX) | fam(DV_FAM_JKXX) |
             (set_of(DV_SET_VPD_FALLBACK) & fam(DV_FAM_WDXX)) | set_of(DV_SET_FLASH_SCAN) | fam(DV_FAM_WGXX) |
             fam(DV_FAM_WBXX)},
        {"built-in layout = jdxx and jfxx", set_of(DV_SET_BUILTIN_LAYOUT), fam(DV_FAM_JDXX) | fam(DV_FAM_JFXX)},
        {"VPD-region = flash-layout less jfxx", set_of(DV_SET_VPD_REGION),
         set_of(DV_SET_FLASH_LAYOUT) - fam(DV_FAM_JFXX)},
        {"VPD-region = groups A, B, C and jkxx", set_of(DV_SET_VPD_REGION),
         set_of(DV_SET_VPD_GROUP_A) | set_of(DV_SET_VPD_GROUP_B) | set_of(DV_SET_VPD_GROUP_C) | set_of(DV_SET_JKXX)},
        {"group A = two type 24, one type 25, one first converged", set_of(DV_SET_VPD_GROUP_A),
         trc(24) | (fam(DV_FAM_JGXX) & trc(25)) | (set_of(DV_SET_VPD_REGION) & trc_range(14, 15))},
        {"group B = the other six type 25 of the VPD-region set", set_of(DV_SET_VPD_GROUP_B),
         (set_of(DV_SET_VPD_REGION) & trc(25)) - set_of(DV_SET_VPD_GROUP_A)},
        {"group C = the converged IDs outside group A", set_of(DV_SET_VPD_GROUP_C),
         converged_fams - set_of(DV_SET_VPD_GROUP_A)},
        {"jkxx set = chip type 27 of the API", set_of(DV_SET_JKXX), fam(DV_FAM_JKXX)},
        {"jkxx set = every type 27 ID", set_of(DV_SET_JKXX), trc(27)},
        {"converged = wdxx, wgxx, wbxx", set_of(DV_SET_CONVERGED),
         fam(DV_FAM_WDXX) | fam(DV_FAM_WGXX) | fam(DV_FAM_WBXX)},
        {"flash-version = the one wdxx ID of the converged set", set_of(DV_SET_FLASH_VERSION),
         set_of(DV_SET_CONVERGED) & fam(DV_FAM_WDXX)},
        {"active image = jhxx and jkxx", set_of(DV_SET_ACTIVE_IMAGE), fam(DV_FAM_JHXX) | fam(DV_FAM_JKXX)},
        {"MPI/PEP = six type 25 and eleven type 27", set_of(DV_SET_MPI_PEP),
         (set_of(DV_SET_MPI_PEP) & trc(25)) | trc(27)},
        {"large VPD = five converged IDs", set_of(DV_SET_LARGE_VPD), set_of(DV_SET_LARGE_VPD) & converged_fams},
        {"flash-scan = the R7K chip and a converged ID without a chip type", set_of(DV_SET_FLASH_SCAN),
         trc(17) | (converged_fams & trc(DV_TRC_NONE))},
        {"VPD fallback = types 8-11, the whxx bridge, jfxx and the wdxx ID", set_of(DV_SET_VPD_FALLBACK),
         trc_range(8, 11) | trc(13) | fam(DV_FAM_JFXX) | fam(DV_FAM_WDXX)},
        {"converged list = converged set and flash-scan set", set_of(DV_SET_CONVERGED_LIST),
         set_of(DV_SET_CONVERGED) | set_of(DV_SET_FLASH_SCAN)},
        {"flash-version list = the wfxx and wbxx IDs", set_of(DV_SET_FLASH_VERSION_LIST),
         fam(DV_FAM_WFXX) | fam(DV_FAM_WBXX)},
    };
    // Some rows put the set on both sides, as MPI/PEP = (MPI/PEP & type 25) | type 27 does; such a
    // row only checks that the set stays inside the right-hand bound and holds everything else
    // that side adds.
    for (const Row &row : rows) EXPECT_EQ(row.lhs, row.rhs) << row.relation;

    // The four VPD groups split the VPD-region set without overlap.
    EXPECT_EQ(set_of(DV_SET_VPD_GROUP_A).size() + set_of(DV_SET_VPD_GROUP_B).size() +
                  set_of(DV_SET_VPD_GROUP_C).size() + set_of(DV_SET_JKXX).size(),
              set_of(DV_SET_VPD_REGION).size());
    // The group A relation only bounds the group by types 24, 25 and 14–15; these counts fix it at
    // 2 + 1, which leaves one first-converged ID to reach its size of 4.
    EXPECT_EQ((set_of(DV_SET_VPD_GROUP_A) & trc(24)).size(), 2u);
    EXPECT_EQ((set_of(DV_SET_VPD_GROUP_A) & trc(25)).size(), 1u);
    // Six of the ten type-25 rows are in MPI/PEP; the relations above give jhxx six type-25 rows.
    EXPECT_EQ((set_of(DV_SET_MPI_PEP) & trc(25)).size(), 6u);
    EXPECT_EQ((fam(DV_FAM_JDXX) & trc(13)).size(), 1u);  // the whxx ID of the VPD-fallback set
    // Each converged ID also carries the flash layout.
    EXPECT_TRUE(subset(set_of(DV_SET_CONVERGED), set_of(DV_SET_FLASH_LAYOUT)));
}

TEST(DeviceIdSets, KnowNothingOutsideTheTable) {
    for (uint16_t id : {0x0000, 0xFFFF, 0x7522, 0x7640, 0x2532})
        for (int s = 0; s < DV_SET_COUNT; ++s) EXPECT_FALSE(dv_id_in_set(static_cast<dv_id_set>(s), id)) << id;
    // The Pruna functions and the unserved type 25 chips are in no set either.
    for (uint16_t id : fam(DV_FAM_NONE))
        for (int s = 0; s < DV_SET_COUNT; ++s) EXPECT_FALSE(dv_id_in_set(static_cast<dv_id_set>(s), id)) << id;
    // DV_SET_COUNT is one past the last set, and the test expects a plain false for it and not a
    // membership answer.
    EXPECT_FALSE(dv_id_in_set(DV_SET_COUNT, 0x7800));
    // An ID missing from the table reports DV_TRC_UNLISTED.
    EXPECT_EQ(dv_id_trc_type(0x7522), DV_TRC_UNLISTED);
    EXPECT_EQ(dv_id_trc_type(0x8211), DV_TRC_UNLISTED);  // served by the API, yet no chip type
    // 0x7001 must give chip type 0, so a zero result is a real type and not a failed lookup.
    EXPECT_EQ(dv_id_trc_type(0x7001), 0);
}

TEST(DeviceIdSets, DefaultSpeedGroupsFollowTheirFamilies) {
    // Tested in this order; the first group that holds the ID gives its mask.
    struct Group {
        const char *name;
        Ids members;
        uint8_t mask;
        size_t size;
    };
    const Ids conv = set_of(DV_SET_CONVERGED) | set_of(DV_SET_FLASH_SCAN);
    // The flash-layout set holds seven type-25 IDs, and six of them are in MPI/PEP; the one left
    // joins the two type-24 IDs for a group size of 3.
    const Group groups[] = {
        {"jkxx of MPI/PEP", set_of(DV_SET_MPI_PEP) & fam(DV_FAM_JKXX), 0xE0, 11},
        {"jhxx of MPI/PEP", set_of(DV_SET_MPI_PEP) & fam(DV_FAM_JHXX), 0x70, 6},
        {"jgxx and the seventh type 25 of flash-layout",
         trc(24) | ((set_of(DV_SET_FLASH_LAYOUT) & trc(25)) - set_of(DV_SET_MPI_PEP)),
         0x38, 3},
        {"converged and flash-scan", conv, 0x04, 6},
        {"jfxx of VPD fallback", set_of(DV_SET_VPD_FALLBACK) & fam(DV_FAM_JFXX), 0x1B, 2},
        {"jdxx and whxx of VPD fallback", set_of(DV_SET_VPD_FALLBACK) & fam(DV_FAM_JDXX), 0x0B, 5},
        {"six 2 Gb chips", trc_range(2, 7), 0x03, 6},
    };
    Ids seen;
    // seen holds the IDs of earlier groups; subtracting it checks each ID only against the first
    // group that holds it, so an ID in two groups must return the earlier group's mask.
    for (const Group &g : groups) {
        EXPECT_EQ(g.members.size(), g.size) << g.name;
        for (uint16_t id : g.members - seen) EXPECT_EQ(dv_id_default_speeds(id), g.mask) << g.name << " " << id;
        seen = seen | g.members;
    }
    // Any table ID in no group falls back to mask 0x01, and so does 0x1234, which is not in the
    // table.
    for (uint16_t id : all_ids() - seen) EXPECT_EQ(dv_id_default_speeds(id), 0x01) << std::hex << id;
    EXPECT_EQ(dv_id_default_speeds(0x1234), 0x01);
}

TEST(DeviceIdLists, TolvaBootCodeListCoversAllTolvaButOneAndOneGresk) {
    EXPECT_EQ(std::size(dv_tolva_bootcode_list), 5u);
    // The list has 5 entries yet 10 distinct table IDs match it, so dv_id_on_list must accept more
    // than equal IDs; the test fixes only the totals.
    Ids on = where([](const dv_device_id &r) {
        return dv_id_on_list(dv_tolva_bootcode_list, std::size(dv_tolva_bootcode_list), r.id);
    });
    // Type 25 has ten rows, so exactly one of them is left off the list.
    EXPECT_EQ((on & trc(25)).size(), 9u);
    EXPECT_EQ((on & trc(27)).size(), 1u);
    EXPECT_EQ(on.size(), 10u);
}

TEST(DeviceIdLists, FourPortBoardsAreOneJhxxAndTwoJkxxChips) {
    Ids jh, jk;
    for (uint16_t id : dv_four_port_ids) {
        EXPECT_TRUE(dv_is_four_port_id(id));
        (dv_id_family(id) == DV_FAM_JHXX ? jh : jk).insert(id);
    }
    EXPECT_EQ(jh.size(), 1u);
    EXPECT_EQ(jk.size(), 2u);
    // The ternary sends every non-jhxx ID to jk, so this loop makes sure those are jkxx and not
    // some third family.
    for (uint16_t id : jk)
        EXPECT_EQ(dv_id_family(id), DV_FAM_JKXX);
    // A negative case, so the function cannot pass by returning true for every ID.
    EXPECT_FALSE(dv_is_four_port_id(0x7520));
}

TEST(DeviceIdLists, FcBootCodeListCoversFcAndFcoeFunctionsOfItsTypes) {
    EXPECT_EQ(std::size(dv_fc_bootcode_list), 9u);
    auto on = [](uint16_t id) { return dv_id_on_list(dv_fc_bootcode_list, std::size(dv_fc_bootcode_list), id); };
    // Chip types the FC boot-code list may reach; a listed row with any other type, or with a
    // function other than FC or FCoE, fails.
    const std::set<int> types = {11, 12, 15, 17, 21, 24, 25, 27};
    for (const auto &r : dv_device_ids) {
        if (!on(r.id)) continue;
        EXPECT_TRUE(types.count(r.trc)) << std::hex << r.id;
        EXPECT_TRUE(r.function == DV_FN_FC || r.function == DV_FN_FCOE) << std::hex << r.id;
    }
    for (int t : types) {
        Ids covered = where([&](const dv_device_id &r) { return r.trc == t && on(r.id); });
        // Types 25 and 27 are covered only in part, with at least one ID and fewer than all; every
        // other type must be covered in full.
        if (t == 25 || t == 27) {
            EXPECT_FALSE(covered.empty()) << t;
            EXPECT_LT(covered.size(), trc(t).size()) << t;
        } else {
            EXPECT_EQ(covered, trc(t)) << t;
        }
    }
}

TEST(DeviceIdLists, BootCodeKindsNameTheirLinesFunctions) {
    struct Row {
        dv_line line;
        dv_function fn;
        int trc;  // the chip type the kind's ID carries; DV_TRC_NONE for the Pruna functions
    };
    const Row rows[] = {
        {DV_LINE_FIRST_CONVERGED, DV_FN_NIC, 14}, {DV_LINE_FIRST_CONVERGED, DV_FN_FCOE, 15},
        {DV_LINE_R7K, DV_FN_NIC, 16},             {DV_LINE_R7K, DV_FN_FCOE, 17},
        {DV_LINE_R7K, DV_FN_ISCSI, 18},           {DV_LINE_R7K, DV_FN_NIC_PARTITION, 19},
        {DV_LINE_VARNO, DV_FN_NIC, 20},           {DV_LINE_VARNO, DV_FN_FCOE, 21},
        {DV_LINE_VARNO, DV_FN_ISCSI, 22},         {DV_LINE_VARNO, DV_FN_FC, 24},
        {DV_LINE_PRUNA, DV_FN_NIC, DV_TRC_NONE},  {DV_LINE_PRUNA, DV_FN_ISCSI, DV_TRC_NONE},
        {DV_LINE_PRUNA, DV_FN_FCOE, 26},
    };
    for (const Row &row : rows) {
        uint16_t id = dv_boot_kind(row.line, row.fn);
        const dv_device_id *r = dv_id_find(id);
        // ASSERT ends the whole test on a miss, because the checks that follow dereference r.
        ASSERT_NE(r, nullptr) << int(row.line) << "/" << int(row.fn);
        EXPECT_EQ(r->line, row.line);
        EXPECT_EQ(r->function, row.fn);
        EXPECT_EQ(r->trc, row.trc);
    }
    // A zero result means the Tolva line has no NIC boot kind.
    EXPECT_EQ(dv_boot_kind(DV_LINE_TOLVA, DV_FN_NIC), 0);
    // The Pruna FCoE kind is the converged one of the two Pruna chips.
    EXPECT_TRUE(dv_id_in_set(DV_SET_CONVERGED, dv_boot_kind(DV_LINE_PRUNA, DV_FN_FCOE)));
}

TEST(DeviceIdBoards, OemSerialBoardsAreFourServerBoardsAndOneMakerBoard) {
    std::set<std::pair<uint16_t, uint16_t>> boards;
    size_t server = 0, maker = 0;
    for (const auto &b : dv_oem_serial_boards) {
        boards.insert({b.ssvid, b.ssdid});
        // The bool adds as 0 or 1, counting the boards under each subsystem vendor.
        server += b.ssvid == 0xC3E7;
        maker += b.ssvid == 0xC3D5;
    }
    // Distinct (ssvid, ssdid) pairs are counted, so a board listed twice would bring this below
    // five.
    EXPECT_EQ(boards.size(), 5u);
    EXPECT_EQ(server, 4u);
    EXPECT_EQ(maker, 1u);
    EXPECT_TRUE(dv_is_oem_serial_board(0xC3D5, 0x0A10));
    // The same ssdid under the other vendor is refused, so the check matches both fields.
    EXPECT_FALSE(dv_is_oem_serial_board(0xC3E7, 0x0A10));
}

TEST(DeviceIdBoards, BuiltInLayoutsGoToTheirChips) {
    EXPECT_EQ(where([](const dv_device_id &r) { return r.layout == DV_LAYOUT_JDXX; }), fam(DV_FAM_JDXX));
    EXPECT_EQ(where([](const dv_device_id &r) { return r.layout == DV_LAYOUT_JFXX; }), fam(DV_FAM_JFXX));
    // Each of the three region layouts belongs to exactly one chip, and that chip is one of the
    // older eight.
    for (dv_builtin_layout l : {DV_LAYOUT_1M_REGION6, DV_LAYOUT_128K_REGION4, DV_LAYOUT_1M_REGION5}) {
        Ids chips = where([l](const dv_device_id &r) { return r.layout == l; });
        ASSERT_EQ(chips.size(), 1u) << int(l);
        EXPECT_TRUE(subset(chips, set_of(DV_SET_OLDER))) << int(l);
    }
    // The chip type whose legacy region update writes region 5.
    EXPECT_EQ(dv_id_find(*where([](const dv_device_id &r) { return r.layout == DV_LAYOUT_1M_REGION5; }).begin())->trc,
              5);
}

TEST(Keys, AreOfTheirLengthsWithoutTerminators) {
    // No zero byte falls inside the first 34 and 7 bytes, so code that reads the keys as strings
    // sees their full length.
    EXPECT_EQ(std::count(dv_adapters_key, dv_adapters_key + 34, 0), 0);
    EXPECT_EQ(std::count(dv_hexcipher_key, dv_hexcipher_key + 7, 0), 0);
}

}  // namespace

TEST(DeviceIdLists, RegionCallRowsNameTheirFamilies) {
    for (uint16_t id : dv_jcxx_vpd_ids)
        EXPECT_EQ(dv_id_family(id), DV_FAM_OLDER) << std::hex << id;
    // Four jcxx VPD IDs, and the loop above puts each of them in the older family.
    EXPECT_EQ(std::size(dv_jcxx_vpd_ids), 4u);
    for (uint16_t id : dv_jdxx_parent_read_ids)
        EXPECT_EQ(dv_id_family(id), DV_FAM_JDXX) << std::hex << id;
    // The two boards with special handling are the maker's and differ.
    EXPECT_EQ(DV_REGION24_BOARD.ssvid, DV_VENDOR_MAKER);
    EXPECT_EQ(DV_FRU_VERSION_BOARD.ssvid, DV_VENDOR_MAKER);
    // The region-24 and FRU-version boards share the maker vendor and must differ in their
    // subsystem ID.
    EXPECT_NE(DV_REGION24_BOARD.ssdid, DV_FRU_VERSION_BOARD.ssdid);
    // The region-24 board is not on the OEM-serial list, although it carries the maker vendor like
    // the one maker board that is.
    EXPECT_FALSE(dv_is_oem_serial_board(DV_REGION24_BOARD.ssvid, DV_REGION24_BOARD.ssdid));
}
