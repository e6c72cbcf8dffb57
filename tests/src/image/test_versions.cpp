// The version records: members in their declared order, so producers that
// write by name and displays that read in order agree.
#include <gtest/gtest.h>

#include <cstddef>

#include "common/src/image/optionromfile.h"

namespace {

TEST(VersionRecords, InstalledMpiTriplesComeMinorFirst) {
    // The installed firmware triple is laid out minor, then major, then sub-minor, while the new
    // triple that follows puts major first; the two must not be read by the same positional order.
    EXPECT_LT(offsetof(MultibootVersions, ExistingMpiFwVersionMinor), offsetof(MultibootVersions, ExistingMpiFwVersionMajor));
    EXPECT_LT(offsetof(MultibootVersions, ExistingMpiFwVersionMajor),
              offsetof(MultibootVersions, ExistingMpiFwVersionSubMinor));
    EXPECT_LT(offsetof(MultibootVersions, NewMpiFwVersionMajor), offsetof(MultibootVersions, NewMpiFwVersionMinor));
    EXPECT_LT(offsetof(MultibootVersions, ExistingMpiCfgVersionMinor),
              offsetof(MultibootVersions, ExistingMpiCfgVersionMajor));
    EXPECT_LT(offsetof(MultibootVersions, NewMpiCfgVersionMajor), offsetof(MultibootVersions, NewMpiCfgVersionMinor));
}

// Each group is represented by one member, and the offsets must strictly increase through the
// list.
TEST(VersionRecords, GroupsInDeclaredOrder) {
    // One member per group, in the order of the record.
    const size_t order[] = {
        offsetof(MultibootVersions, ExistingPxeBootVersionMajor),
        offsetof(MultibootVersions, NewNicFCodeVersionMinor),
        offsetof(MultibootVersions, ExistingiSCSIfiVersionMinor),
        offsetof(MultibootVersions, NewiSCSIBiosVersionMinor),
        offsetof(MultibootVersions, NewEFIVersionMinor),
        offsetof(MultibootVersions, NewFCoEEFIVersionMinor),
        offsetof(MultibootVersions, NewRiscFwVersionSubMinor),
        offsetof(MultibootVersions, NewR7KFirmwareVersionSubMinor),
        offsetof(MultibootVersions, ImageBuildYear),
        offsetof(MultibootVersions, NewFFVersionMajor),
        offsetof(MultibootVersions, NewFFVrsionBuild),
        offsetof(MultibootVersions, NewFFVrsionSubBuild),
        offsetof(MultibootVersions, NewMultibootVersionBuild),
        offsetof(MultibootVersions, IltTableVersion),
    };
    // Comparing each neighbour pair proves the whole list ascending; the streamed index names the
    // later member of a failing pair, e.g. 3 means the iSCSI BIOS field is not after the iSCSI
    // entry before it.
    for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
    EXPECT_LT(offsetof(FlashComponentVersion, PegtuneSubMinorVersion), offsetof(FlashComponentVersion, ImageBuildVersion));
    // The reserved tail is 127 bytes.
    EXPECT_EQ(sizeof(FlashComponentVersion::Reserved), 127u);
    EXPECT_LT(offsetof(sHbaIdentifiers, chipRev), offsetof(sHbaIdentifiers, acHBAModel));
    EXPECT_EQ(sizeof(sHbaIdentifiers::acHBAModel), 32u);
    // Dividing by the element size counts 253 int32 slots, 1012 bytes in all.
    EXPECT_EQ(sizeof(sHbaIdentifiers::iReserved) / sizeof(int32_t), 253u);
}

TEST(VersionRecords, ClearedRecordReadsZeroAndComponentsNumberFromOne) {
    // Braces value-initialise the record, so every member starts at zero.
    MultibootVersions v{};
    EXPECT_EQ(v.NewFFVrsionSubBuild, 0);
    EXPECT_EQ(v.IltTableVersion, 0);
    // Component codes start at 1, not 0, and these three values are pinned.
    EXPECT_EQ(FC_BOOTCODE, 1);
    EXPECT_EQ(FCOE_RISC_FW, 13);
    EXPECT_EQ(PEP_TUNE, 15);
}

}  // namespace
