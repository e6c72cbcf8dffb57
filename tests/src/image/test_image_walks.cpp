// Per-family image validation over images written by the fixture builder: the
// Varno card-type lookup, the counts and the walks (which agree exactly when
// every component meant for the adapter is sound), the boot-code readers by
// kind and code type, the validators' locator step, and the stamped table copy
// on the simulator's clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/src/image/iltvalidate.h"
#include "family_images.h"
#include "tests/src/log_capture.h"
#include "sdmapi/dv_os.h"
#include "sim/sim.h"

namespace {

using dvsim::Bytes;
using dvsim::CardEntry;
using dvsim::CardList;
using dvsim::Component;
using dvsim::Image;
using dvsim::RomKind;
using famimg::Family;

// Forwards to famimg::component, whose argument order puts the size second, before card type and
// revision. With the defaults the result is a 32-byte component of revision 0.
Component card_comp(uint16_t region, uint16_t card, uint16_t rev = 0, size_t size = 32) {
    return famimg::component(region, size, card, rev);
}

// ---------------------------------------------------------------------------
// Per family: count, walk and the error of each broken component

TEST(FamilyWalks, WalkEqualsCountExactlyWhenEveryComponentIsSound) {
    // Indexed by int(f) below, so the order has to follow the numbering of Family. Each name is
    // the prefix that the walk of that family logs in front of "Validated failed!".
    const char *kWalks[] = {"ValidateImageComponents",      "ValidateR7KImageComponents",
                            "ValidateVarnoImageComponents", "ValidatePrunaImageComponents",
                            "ValidateTolvaImageComponents", "ValidateGreskImageComponents"};
    // For each family, the sound image is checked first. Then, for every part that carries an
    // expected error, an image with only that part broken is rebuilt and checked.
    for (Family f : famimg::kAllFamilies) {
        Bytes b = dvsim::build_image(famimg::image_of(f));
        uint16_t count = 0;
        MultibootVersions mv{};
        FlashComponentVersion fcv{};
        // validate fills count and returns the walk's result. On the sound image both equal the
        // number of parts, so every component meant for the adapter was counted and passed.
        int walk = famimg::validate(f, b, count, mv, fcv);
        const auto parts = famimg::parts_of(f);
        EXPECT_EQ(count, parts.size()) << famimg::name_of(f);
        EXPECT_EQ(walk, int(count)) << famimg::name_of(f);
        for (size_t i = 0; i < parts.size(); ++i) {
            // A part whose expected error is 0 is never built broken, so it has no failure case to
            // check.
            if (parts[i].error == 0) continue;
            // image_of with an index gives the family's image with that one part broken. The table
            // around it stays the same.
            Bytes broken = dvsim::build_image(famimg::image_of(f, int(i)));
            MultibootVersions bmv{};
            FlashComponentVersion bfcv{};
            uint16_t bcount = 0;
            // The capture has to exist before validate runs, or the failure line it logs is lost.
            LogCapture log;
            EXPECT_EQ(famimg::validate(f, broken, bcount, bmv, bfcv), parts[i].error)
                << famimg::name_of(f) << " region 0x" << std::hex << parts[i].region;
            EXPECT_TRUE(log.has(std::string(kWalks[int(f)]) + ": Validated failed!\n")) << famimg::name_of(f);
            // The count comes out the same for the broken image. It follows the table entries and
            // not whether a component validates.
            EXPECT_EQ(bcount, count) << famimg::name_of(f);
        }
    }
}

// Tolva records into the multiboot structure and Gresk into the flash component structure. The
// expected numbers are the versions the fixture writes into each family's image.
TEST(FamilyWalks, HeaderVersionsRecorded) {
    Bytes b = dvsim::build_image(famimg::image_of(Family::Tolva));
    uint16_t count = 0;
    MultibootVersions mv{};
    FlashComponentVersion fcv{};
    famimg::validate(Family::Tolva, b, count, mv, fcv);
    EXPECT_EQ(mv.NewMultibootVersionMajor, 11);
    EXPECT_EQ(mv.NewMultibootVersionSubMinor, 3);
    EXPECT_EQ(mv.NewFFVersionMajor, 1);
    EXPECT_EQ(mv.NewFFVrsionSubBuild, 3);
    EXPECT_EQ(mv.NewFFVrsionBuild, 4);
    EXPECT_EQ(mv.IltTableVersion, 5);
    EXPECT_EQ(mv.ActivationCompatibilityLevel, 2);
    EXPECT_EQ(mv.ImageBuildYear, 2025);
    EXPECT_EQ(mv.NewRiscFwVersionMinor, 2);
    EXPECT_EQ(mv.NewBiosVersionMajor, 3);
    EXPECT_EQ(mv.NewEFIVersionMinor, 20);

    // Gresk rebuilt with table version 4. The other fields are still read, and the activation
    // compatibility level comes out as 0xFF.
    Image old = famimg::image_of(Family::Gresk);
    old.table_version = 4;
    Bytes g = dvsim::build_image(old);
    // count and mv carry over from the Tolva call and are not checked again. Only fcv, which this
    // call overwrites, is checked.
    famimg::validate(Family::Gresk, g, count, mv, fcv);
    EXPECT_EQ(fcv.ActivationCompatibiltyLevel, 0xFF);
    EXPECT_EQ(fcv.IltTableVersion, 4);
    EXPECT_EQ(fcv.ImageMajorVersion, 11);
    EXPECT_EQ(fcv.FFVBuildVersion, 4);
    EXPECT_EQ(fcv.SktMajorVersion, 1);
    EXPECT_EQ(fcv.BiosMinorVersion, 10);
    EXPECT_EQ(fcv.PEPFwMajorVersion, 3);
}

TEST(FamilyWalks, StopsAtTheFirstFailureKeepingEarlierVersions) {
    // Varno: the NIC boot code broken, the regions after it sound.
    const auto parts = famimg::parts_of(Family::Varno);
    // Stays -1 if no part is in region 0x2E. When several are, the loop keeps the last one.
    int nic = -1;
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].region == 0x2E) nic = int(i);
    Bytes b = dvsim::build_image(famimg::image_of(Family::Varno, nic));
    MultibootVersions mv{};
    // The walk returns the NIC part's error, -5, instead of a count.
    EXPECT_EQ(ValidateVarnoImageComponents(b, 0, 1, &mv, 0x58), -5);
    EXPECT_EQ(mv.NewRiscFwVersionMajor, 1);  // region 0x01 came before
    EXPECT_EQ(mv.NewBiosVersionMajor, 3);    // the FC boot code, 0x07
    // Still 0 from the zero-initialised mv. The walk stopped at the NIC part, before the sound
    // region that fills this field.
    EXPECT_EQ(mv.NewiSCSIBiosVersionMajor, 0);
}

TEST(FamilyWalks, GreskFirmwareTriesFourCodes) {
    // Each case is a one-component image that holds only firmware region 0x01, built by
    // famimg::risc with the given code. Codes 0x80 and 0x20 are accepted and give the count 1, and
    // 0x100 gives -9.
    for (auto [code, expected] : {std::pair{0x80u, 1}, std::pair{0x20u, 1}, std::pair{0x100u, -9}}) {
        Image im;
        Component c;
        c.region = 0x01;
        c.version[0] = 1, c.version[1] = 2, c.version[2] = 3;
        c.bytes = famimg::risc(code, false);
        im.components = {c};
        Bytes b = dvsim::build_image(im);
        sHbaIdentifiers ids = famimg::identifiers_of(Family::Gresk);
        FlashComponentVersion v{};
        EXPECT_EQ(ValidateGreskImageComponents(b, 1, 1, &v, &ids), expected) << code;
    }
    // An empty image with null outputs returns the count 0 instead of an error, for both families.
    EXPECT_EQ(ValidateGreskImageComponents({}, 0, 1, nullptr, nullptr), 0);
    EXPECT_EQ(ValidateTolvaImageComponents({}, 0, 1, nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Filters and counts

TEST(ImageCounts, FilterOfCountAndWalk) {
    Image im;
    // Six components in region 0x99, as card type/revision: 0/0, 2/0, 1/0, 0x8000/0, 1/0x58 and
    // 0/0x54.
    im.components = {card_comp(0x99, 0), card_comp(0x99, 0x0002), card_comp(0x99, 0x0001), card_comp(0x99, 0x8000),
                     card_comp(0x99, 0x0001, 0x58), card_comp(0x99, 0, 0x54)};
    Bytes b = dvsim::build_image(im);
    struct Case {
        const char *what;
        short card;
        uint16_t rev;
        uint16_t plain, generic;
    };
    // Worked case, card type 1 with revision 0x54. The plain count takes the three mask-0 entries
    // (0, 0x8000, 0/0x54) and the two of mask 1, 5 in all. The generic count drops the entry of
    // revision 0x58, which leaves 4.
    const Case cases[] = {
        // A region mask of only the swap bit counts as mask 0.
        {"card type 1", 1, 0x54, 5, 4},
        {"card type 2", 2, 0x58, 4, 3},
        // Bit 15 of the card type is the swap bit: the low bits decide, as in the walk.
        {"card type 0x8001", short(0x8001), 0x58, 5, 4},
        {"card type 4", 4, 0, 3, 2},
    };
    // Each case is checked four ways: both counts, then the plain and the Varno walk. The walks
    // must give the same numbers as the counts.
    for (const Case &c : cases) {
        EXPECT_EQ(HowManyImagesForCardType(b, c.card), c.plain) << c.what;
        EXPECT_EQ(HowManyImagesForCardTypeGeneric(b, c.card, c.rev), c.generic) << c.what;
        // Unlisted codes count as validated: each walk gives its count.
        EXPECT_EQ(ValidateImageComponents(b, 0, c.card, nullptr), c.plain) << c.what;
        EXPECT_EQ(ValidateVarnoImageComponents(b, 0, c.card, nullptr, c.rev), c.generic) << c.what;
    }
    // An image without components. The counts and the R7K walk all give 0.
    Image none;
    Bytes only_ts = dvsim::build_image(none);
    EXPECT_EQ(HowManyImagesForCardType(only_ts, 1), 0);
    EXPECT_EQ(ValidateR7KImageComponents(only_ts, 0, 1, nullptr, 0), 0);
    // The generic count also gives 0 when the header declares no entries at all.
    none.declared_entries = 0;
    EXPECT_EQ(HowManyImagesForCardTypeGeneric(dvsim::build_image(none), 1, 0), 0);
}

TEST(ImageCounts, MoreThan255EntriesAreWalkedOnceAndAgree) {
    Image im;
    // Each entry is a 4-byte component of card type 1. 300 is past what an 8-bit counter holds, so
    // a count that wrapped would show 44 instead of 300.
    for (int i = 0; i < 300; ++i) im.components.push_back(card_comp(0x99, 1, 0, 4));
    Bytes b = dvsim::build_image(im);
    EXPECT_EQ(HowManyImagesForCardTypeGeneric(b, 1, 0), 300);
    EXPECT_EQ(ValidatePrunaImageComponents(b, 0, 1, nullptr, 0), 300);
    EXPECT_EQ(ValidateImageComponents(b, 0, 1, nullptr), 300);
}

TEST(VarnoCardType, ExactEntriesAndTheLoneDefaultList) {
    Image im;
    // Lists of card types 0, 4 and 0x8002. The lookup matches the last field of an entry together
    // with 0xC3D5.
    im.lists = {CardList{0, {CardEntry{0xC3D5, 0x8310, 0xC3D5, 0x0005}}},
                CardList{4, {CardEntry{0xC3D5, 0x8310, 0xC3D5, 0x0001}, CardEntry{0xC3D5, 0x8310, 0xC3D5, 0x0002}}},
                CardList{0x8002, {CardEntry{0xC3D5, 0x8310, 0xC3D5, 0x0003}}}};
    Bytes b = dvsim::build_image(im);
    // 0x0002 is the second entry of the card-type-4 list, so the answer is 4.
    EXPECT_EQ(ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(b, 0x0002, 0xC3D5), 4);
    // The list's card type comes back unchanged, swap bit included, as a short.
    EXPECT_EQ(ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(b, 0x0003, 0xC3D5), short(0x8002));
    EXPECT_EQ(ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(b, 0x0005, 0xC3D5), -1);  // default beside others
    // The right last field but a different vendor value finds nothing.
    EXPECT_EQ(ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(b, 0x0001, 0xC3D6), -1);
    Image lone;
    lone.lists = {CardList{0, {CardEntry{0xC3D5, 0x8310, 0xC3D5, 0x0005}}}};
    // When the default list is the only list, its card type 0 is the answer.
    EXPECT_EQ(ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(dvsim::build_image(lone), 0x0005, 0xC3D5), 0);
    // An image without lists and an empty buffer both give -1.
    EXPECT_EQ(ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(dvsim::build_image(Image{}), 1, 0xC3D5), -1);
    EXPECT_EQ(ILT_VarnoCardTypeList_GetMyCardTypeFromCardList({}, 1, 0xC3D5), -1);
}

// ---------------------------------------------------------------------------
// Boot-code readers

Bytes chain_of(std::vector<RomKind> kinds, uint16_t device) {
    dvsim::Chain c;
    uint8_t major = 1;
    for (RomKind k : kinds) {
        // Majors run 1, 2, 3… in chain order, and each minor is 10 × (major + 1). For the third
        // image that is major 3 and minor 40.
        c.images.push_back(famimg::rom(k, device, major, uint8_t(10 * (major + 1))));
        ++major;
    }
    return dvsim::build_chain(c);
}

TEST(BootCodeReaders, KindTimesCodeType) {
    using mv = MultibootVersions;
    using member = uint8_t mv::*;
    using reader = int (*)(std::span<const uint8_t>, mv *, uint16_t);
    struct Case {
        const char *what;
        reader read;
        uint16_t kind;
        RomKind image;
        int expected;
        // Null for the cases the reader refuses. Those fill no member.
        member major;
    };
    const Case cases[] = {
        {"first converged NIC, BIOS", GetImageVersions, 0x8100, RomKind::Bios, 0, &mv::NewPxeBootVersionMajor},
        {"first converged NIC, FCode", GetImageVersions, 0x8100, RomKind::FCode, 0, &mv::NewNicFCodeVersionMajor},
        {"first converged FCoE, EFI", GetImageVersions, 0x8110, RomKind::Efi, 0, &mv::NewEFIVersionMajor},
        {"first converged FCoE, PXE: not served", GetImageVersions, 0x8110, RomKind::Pxe, 4, nullptr},
        {"R7K FCoE, PXE", GetR7KImageVersions, 0x8210, RomKind::Pxe, 0, &mv::NewBiosVersionMajor},
        {"R7K iSCSI, FCode", GetR7KImageVersions, 0x8020, RomKind::FCode, 0, &mv::NewiSCSIFCodeVersionMajor},
        {"R7K NIC partition, BIOS", GetR7KImageVersions, 0x8201, RomKind::Bios, 0, &mv::NewNicEfiVersionMajor},
        {"R7K with a Varno kind", GetR7KImageVersions, 0x8300, RomKind::Bios, 4, nullptr},
        {"Varno FCoE, BIOS", GetVarnoImageVersions, 0x8310, RomKind::Bios, 0, &mv::NewFCoEBiosVersionMajor},
        {"Varno FCoE of the other ID: not a kind", GetVarnoImageVersions, 0x8311, RomKind::Bios, 4, nullptr},
        {"Varno FC, EFI", GetVarnoImageVersions, 0x7460, RomKind::Efi, 0, &mv::NewEFIVersionMajor},
        {"Varno iSCSI, EFI", GetVarnoImageVersions, 0x8030, RomKind::Efi, 0, &mv::NewiSCSIEfiVersionMajor},
        {"Pruna FCoE, EFI", GetPrunaImageVersions, 0x8411, RomKind::Efi, 0, &mv::NewFCoEEFIVersionMajor},
        {"Pruna NIC, PXE", GetPrunaImageVersions, 0x8400, RomKind::Pxe, 0, &mv::NewPxeBootVersionMajor},
        {"Tolva listed device, FCode", GetTolvaImageVersions, 0x7531, RomKind::FCode, 0, &mv::NewFCodeVersionMajor},
        {"Tolva device off the list", GetTolvaImageVersions, 0x7543, RomKind::Bios, 4, nullptr},
    };
    // Each case is a one-image chain whose device ID is the kind under test, and the reader gets
    // the same value. A served kind returns 0 and puts the image's major into the named member.
    for (const Case &c : cases) {
        Bytes b = chain_of({c.image}, c.kind);
        mv v{};
        EXPECT_EQ(c.read(b, &v, c.kind), c.expected) << c.what;
        if (c.major) {
            // 1 because a one-image chain_of gives its image major 1.
            EXPECT_EQ(v.*(c.major), 1) << c.what;
        }
    }
}

TEST(BootCodeReaders, ChainWalkAndItsEnds) {
    // NIC partition: every image into the NIC EFI members, so the last remains.
    MultibootVersions v{};
    EXPECT_EQ(GetR7KImageVersions(chain_of({RomKind::Bios, RomKind::FCode, RomKind::Efi}, 0x8201), &v, 0x8201), 0);
    // The third image has major 3 and minor 10 × (3 + 1) = 40.
    EXPECT_EQ(v.NewNicEfiVersionMajor, 3);
    EXPECT_EQ(v.NewNicEfiVersionMinor, 40);
    // A PXE image in a first-converged FCoE chain: the reader answers 4, the validator 0.
    Bytes fcoe = chain_of({RomKind::Bios, RomKind::Efi, RomKind::Pxe}, 0x8110);
    MultibootVersions w{};
    // The reader refuses the PXE image with 4. The EFI versions of the second image (major 2,
    // minor 30) are already recorded by then.
    EXPECT_EQ(GetImageVersions(fcoe, &w, 0x8110), 4);
    EXPECT_EQ(w.NewEFIVersionMajor, 2);
    EXPECT_EQ(w.NewEFIVersionMinor, 30);
    // The same chain becomes region 0x07 of an image, so the validator and the whole walk can be
    // compared.
    Image im;
    Component c;
    c.region = 0x07;
    c.bytes = fcoe;
    im.components = {c};
    Bytes img = dvsim::build_image(im);
    auto e = ILT_Region_GetRegionByIndex(img, 0);
    EXPECT_EQ(ValidateFCoEBootCode(img, e.get(), 0x8110, &w), 0);
    // The whole-image walk reports this component with -8, although the boot-code validator alone
    // gave 0.
    EXPECT_EQ(ValidateImageComponents(img, 1, 1, &w), -8);

    dvsim::Chain other;
    // A single BIOS image whose code type is 4.
    other.images = {famimg::rom(RomKind::Bios, 0x8110, 1, 0)};
    other.images[0].code_type = 4;
    // The header reader refuses code types above 3: unreadable.
    EXPECT_EQ(GetImageVersions(dvsim::build_chain(other), nullptr, 0x8110), 3);
    other.images[0].bad_pcir = true;
    EXPECT_EQ(GetImageVersions(dvsim::build_chain(other), nullptr, 0x8110), 3);
    EXPECT_EQ(GetImageVersions({}, nullptr, 0x8110), 3);
    // A non-last image of length 0 ends the walk instead of reading itself again.
    dvsim::Chain zero;
    zero.images = {famimg::rom(RomKind::Bios, 0x8110, 1, 0), famimg::rom(RomKind::Efi, 0x8110, 1, 0)};
    // The first image declares length 0 although another image follows it.
    zero.images[0].length_field = 0;
    EXPECT_EQ(GetImageVersions(dvsim::build_chain(zero), nullptr, 0x8110), 3);
    // The generic reader by the FC list.
    FlashComponentVersion f{};
    EXPECT_EQ(GetImageBootCodesVersion(chain_of({RomKind::Bios, RomKind::FCode}, 0x7801), &f, 0x7801), 0);
    EXPECT_EQ(f.BiosMajorVersion, 1);
    EXPECT_EQ(f.FCodeMajorVersion, 2);
    // Device 0x7809 is not served by the FC list, so the reader gives 4.
    EXPECT_EQ(GetImageBootCodesVersion(chain_of({RomKind::Bios}, 0x7809), &f, 0x7809), 4);
}

TEST(BootCodeValidators, LocatorStepOnlyWhereTheTableSaysSo) {
    // Runs once with a sound locator after the boot code and once with a broken one.
    for (bool bad : {false, true}) {
        dvsim::Chain c;
        c.images = {famimg::rom(RomKind::Pxe, 0x8100, 1, 0), famimg::rom(RomKind::Efi, 0x8100, 1, 0)};
        c.bad_locator = bad;
        Image im;
        Component comp;
        comp.region = 0x2E;
        comp.bytes = dvsim::build_chain(c);
        im.components = {comp};
        Bytes img = dvsim::build_image(im);
        auto e = ILT_Region_GetRegionByIndex(img, 0);
        MultibootVersions v{};
        // The first-converged NIC validator checks the locator: 1 when it is sound, 0 when it is
        // broken.
        EXPECT_EQ(ValidateNICBootCode(img, e.get(), 0x8100, &v), bad ? 0 : 1);
        EXPECT_EQ(ValidateR7KNICBootCode(img, e.get(), 0x8100, &v), 0);  // the R7K reader serves no 0x8100
        // c keeps bad_locator, so on the second pass the Varno validator also sees a broken
        // locator. It still returns 1.
        c.images = {famimg::rom(RomKind::Pxe, 0x8300, 1, 0), famimg::rom(RomKind::Efi, 0x8300, 1, 0)};
        comp.bytes = dvsim::build_chain(c);
        im.components = {comp};
        img = dvsim::build_image(im);
        e = ILT_Region_GetRegionByIndex(img, 0);
        EXPECT_EQ(ValidateVarnoNICBootCode(img, e.get(), 0x8300, &v), 1) << "no locator step for Varno";
    }
}

TEST(RegionChecks, RefusalNamesTheCheckInTheLog) {
    // The line of the check that refused, or of the unlisted code let through.
    struct Case {
        const char *what;
        std::function<int(const Bytes &)> run;
        std::vector<Component> comps;
        int expected;
        const char *line;
    };
    auto component = [](uint16_t region, Bytes bytes) {
        Component c;
        c.region = region;
        c.bytes = std::move(bytes);
        return c;
    };
    dvsim::Chain bad_locator;
    // Built once for the third case: a NIC chain followed by a broken locator.
    bad_locator.images = {famimg::rom(RomKind::Pxe, 0x8100, 1, 0), famimg::rom(RomKind::Efi, 0x8100, 1, 0)};
    bad_locator.bad_locator = true;
    const std::vector<Case> cases = {
        {"unlisted code counts as validated",
         [](const Bytes &b) {
             MultibootVersions v{};
             return ValidateVarnoImageComponents(b, 1, 1, &v, 0);
         },
         {card_comp(0x99, 0)}, 1, "ValidateVarnoImages: Unrecognized Image Type...\n"},
        {"PXE image in a first-converged FCoE chain",
         [](const Bytes &b) {
             MultibootVersions v{};
             return ValidateImageComponents(b, 1, 1, &v);
         },
         {component(0x07, chain_of({RomKind::Bios, RomKind::Pxe}, 0x8110))}, -8,
         "GetImageVersions: Invalid boot code type 8110\n"},
        {"NIC boot code without its locator",
         [](const Bytes &b) {
             MultibootVersions v{};
             return ValidateImageComponents(b, 1, 1, &v);
         },
         {component(0x2E, dvsim::build_chain(bad_locator))}, -5, "ValidateNICBootCode: Unable to validate FLTDS.\n"},
        {"Gresk firmware of no supported code",
         [](const Bytes &b) {
             sHbaIdentifiers ids = famimg::identifiers_of(Family::Gresk);
             FlashComponentVersion v{};
             return ValidateGreskImageComponents(b, 1, 1, &v, &ids);
         },
         {component(0x01, famimg::risc(0x100, false))}, -9,
         "ValidateGenericImages: Unknown firmware supported value!\n"},
    };
    // Each case builds an image from its components, runs its walk inside a fresh capture, and
    // checks both the result and the log line.
    for (const Case &c : cases) {
        Image im;
        im.components = c.comps;
        Bytes b = dvsim::build_image(im);
        LogCapture log;
        EXPECT_EQ(c.run(b), c.expected) << c.what;
        // On failure the whole capture is printed, to show which line came instead.
        EXPECT_TRUE(log.has(c.line)) << c.what << log.text();
    }
}

// ---------------------------------------------------------------------------
// The stamped table copy

class TimeStamp : public ::testing::Test {
protected:
    // The fixture owns the simulator, whose clock UdpateTimeStamp reads for the stamp.
    dvsim::Sim sim_;
};

TEST_F(TimeStamp, CopyStampedOnTheVirtualClockWithItsChecksum) {
    Image im;
    im.components = {card_comp(0x01, 0, 0, 40), card_comp(0x07, 0, 0, 40)};
    im.lists = {CardList{1, {CardEntry{}}}};
    dvsim::Layout l;
    // Layout reports where the builder put the table end and the timestamp entry.
    Bytes src = dvsim::build_image(im, &l);
    // The update buffer holds the components already; the word just behind the
    // table is part of the sum.
    Bytes dst(src.size(), 0);
    dst[l.table_length] = 0x34;
    dst[l.table_length + 1] = 0x12;
    // 2024-01-15 10:00 UTC, then 2024-12-31 23:59.
    for (double advance : {0.0, 351 * 86400.0 + 13 * 3600 + 59 * 60}) {
        sim_.advance(advance);
        // 1 means the copy was written and stamped.
        ASSERT_EQ(UdpateTimeStamp(dst, src), 1);
        // The expected table is rebuilt from the source: its first table_length bytes with the
        // timestamp fields set as the function sets them.
        Bytes expected(src.begin(), src.begin() + long(l.table_length));
        ILT_Timestamp_t ts{};
        std::memcpy(&ts, expected.data() + l.timestamp_offset, sizeof ts);
        const bool january = advance == 0;
        ts.dateMonth = january ? 1 : 12;
        ts.dateDay = january ? 15 : 31;
        ts.dateYear = 2024;
        ts.timeHour = january ? 10 : 23;
        ts.timeMin = january ? 0 : 59;
        ts.funSource = 0;
        ts.originatorID = 4;
        std::memcpy(expected.data() + l.timestamp_offset, &ts, sizeof ts);
        // Bytes 8 and 9 hold the table checksum. They are zeroed before summing.
        expected[8] = expected[9] = 0;
        // The word that stands behind the table in dst is appended, so the sum covers the same
        // bytes as in the update buffer.
        expected.push_back(0x34);
        expected.push_back(0x12);
        uint16_t sum = dvsim::table_checksum(expected.data(), expected.size(), uint16_t(l.table_length));
        // The extra word is dropped again and the sum is stored at offset 8.
        expected.resize(l.table_length);
        std::memcpy(expected.data() + 8, &sum, 2);
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + long(l.table_length)), expected) << advance;
        // The word behind the table is summed but not overwritten.
        EXPECT_EQ(dst[l.table_length], 0x34);
    }
}

TEST_F(TimeStamp, MissingBuffersAndUnreadableTime) {
    Image im;
    im.components = {card_comp(0x01, 0)};
    Bytes src = dvsim::build_image(im);
    Bytes dst(src.size(), 0);
    // A missing buffer on either side gives 0.
    EXPECT_EQ(UdpateTimeStamp({}, src), 0);
    EXPECT_EQ(UdpateTimeStamp(dst, {}), 0);
    Bytes small(16, 0);
    // A destination shorter than the table is refused and left all zero.
    EXPECT_EQ(UdpateTimeStamp(small, src), 0);
    EXPECT_EQ(small, Bytes(16, 0));
    // Without a local time the entry stays as copied; the checksum is still stored.
    dv_os_calls table = *dv_os;
    // A copy of the OS call table whose localtime_r always fails.
    table.localtime_r = [](const time_t *, struct tm *) -> struct tm * { return nullptr; };
    // dv_os_install returns the table in use. It is put back right after the call, so later tests
    // see the real calls.
    const dv_os_calls *prev = dv_os_install(&table);
    EXPECT_EQ(UdpateTimeStamp(dst, src), 1);
    dv_os_install(prev);
    const size_t len = ILT_Header_GetTableLength(src);
    // Everything from byte 10 to the table end equals the source. Only the first 10 bytes, which
    // hold the checksum at 8 and 9, may differ.
    EXPECT_EQ(std::memcmp(dst.data() + 10, src.data() + 10, len - 10), 0);
}

TEST(RegionDisplay, PrintsTheComponentsVersion) {
    Image im = famimg::image_of(Family::Gresk);
    Bytes b = dvsim::build_image(im);
    sHbaIdentifiers ids = famimg::identifiers_of(Family::Gresk);
    LogCapture log;
    // Each region is printed with a null versions argument and gives 0.
    for (int i = 0; i < int(im.components.size()); ++i)
        EXPECT_EQ(GetFlashImageComponentVersion(ILT_Region_GetRegionByIndex(b, uint16_t(i)).get(), b, nullptr, &ids), 0)
            << i;
    EXPECT_TRUE(log.has("Region Type=0xD1"));
    EXPECT_TRUE(log.has("Firmware version: 1.2.3"));
    EXPECT_TRUE(log.has("BIOS version: 3.10.0"));
    EXPECT_TRUE(log.has("PEP Firmware version: 03.04.05.06"));
    EXPECT_TRUE(log.has("FC Board Config version: 03.04.05"));
    // A null region gives 0 as well.
    EXPECT_EQ(GetFlashImageComponentVersion(nullptr, b, nullptr, &ids), 0);
    // Every component of the Gresk image validates, so the result is the number of components.
    EXPECT_EQ(ValidateGenericImageComponents(b, nullptr, &ids), int(im.components.size()));
}

}  // namespace
