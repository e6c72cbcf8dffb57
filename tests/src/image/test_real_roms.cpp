// Option ROMs as other tools make them (x86 only, x86 plus EFI, none of the
// maker's fields, every x86 image summing to zero over all its bytes with code
// in the byte before the checksum): the walks and every check that is not about
// the maker's own fields accept them, and carrying chip defaults over leaves
// them valid for the host firmware.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/core/core_optrom.h"
#include "common/src/image/bios.h"
#include "common/src/image/efi.h"
#include "common/src/image/ilt.h"
#include "common/src/image/pciheader.h"
#include "image_fixtures.h"

namespace {

using namespace imgtest;

constexpr uint16_t kDevice = 0x7520;

RomImage foreign(RomKind kind, uint16_t blocks) {
    RomImage r = rom(kind, kDevice, blocks);
    r.foreign = true;
    r.vendor = 0x1D0F;
    return r;
}

struct RealRom {
    const char *name;
    std::vector<RomImage> images;
};

std::vector<RealRom> real_roms() {
    return {
        {"x86 only", {foreign(RomKind::Bios, 64)}},
        {"x86 and EFI", {foreign(RomKind::Bios, 48), foreign(RomKind::Efi, 80)}},
        {"x86, EFI and the locator", {foreign(RomKind::Bios, 3), foreign(RomKind::Efi, 5)}},
    };
}

TEST(RealOptionRoms, WalksAndChecksAcceptThem) {
    for (const RealRom &r : real_roms()) {
        Chain c;
        c.images = r.images;
        c.locator = std::string(r.name).find("locator") != std::string::npos;
        Bytes b = dvsim::build_chain(c);
        size_t x86_size = r.images[0].blocks * 512u;
        ASSERT_NE(b[x86_size - 2], 0) << r.name << ": code in the byte before the checksum";

        auto end = GetBootCodeEnd(b);
        ASSERT_TRUE(end) << r.name;
        EXPECT_EQ(ValidateFLTLocator(std::span<const uint8_t>(b).subspan(*end)), c.locator) << r.name;
        EXPECT_TRUE(ValidateFCoEPciHeaders(b, kDevice)) << r.name;
        EXPECT_TRUE(ValidateiSCSIPciHeaders(b, kDevice)) << r.name;
        EXPECT_TRUE(ValidateNICPciHeaders(b, kDevice)) << r.name;
        EXPECT_TRUE(ValidateNICPartitionPciHeaders(b, kDevice)) << r.name;

        EXPECT_TRUE(IsThisPciImage(b) && IsThisBiosImage(b)) << r.name;
        EXPECT_EQ(ImageSectorLength(b), x86_size) << r.name;
        EXPECT_EQ(ValidateBIOS(b, kDevice), 0) << r.name;
        EXPECT_TRUE(bios_checksum_holds(b, 0)) << r.name;
        EXPECT_FALSE(isCommonBIOSImage(b, 0)) << r.name;
        if (r.images.size() > 1) {
            std::span<const uint8_t> efi = std::span<const uint8_t>(b).subspan(x86_size);
            EXPECT_TRUE(IsThisEFIImage(efi)) << r.name;
            EXPECT_EQ(ValidateEFI(efi, "7520", 0), 0) << r.name;
        }

        // The shell's file scan reaches every image.
        FILE *fp = fmemopen(b.data(), b.size(), "rb");
        ASSERT_NE(fp, nullptr);
        Pci_Header_t h;
        Pci_Data_t d;
        long start = 0;
        size_t seen = 0;
        while (GetFileImageHeader(fp, &h, &d, start)) {
            ++seen;
            if (IsLastImage(&d)) break;
            start += static_cast<long>(GetImageLength(&d));
        }
        std::fclose(fp);
        EXPECT_EQ(seen, r.images.size()) << r.name;
        EXPECT_TRUE(IsLastImage(&d)) << r.name;
    }
}

TEST(RealOptionRoms, ChipDefaultsCarryOverKeepsThemValid) {
    // No defaults marker: only the checksum byte is made again, and the image
    // still sums to zero, as the host firmware requires.
    for (const RealRom &r : real_roms()) {
        Chain c;
        c.images = r.images;
        Bytes b = dvsim::build_chain(c);
        const Bytes before = b;
        Bytes current(b.size(), 0);
        auto d = std::make_unique<SDMDevice>();
        std::memset(d.get(), 0, sizeof(SDMDevice));
        d->DeviceChipProperty.DeviceID = kDevice;
        ASSERT_EQ(CorePreserveTRCDefaults(d.get(), current.data(), b.data(), static_cast<int32_t>(b.size())), 0)
            << r.name;
        EXPECT_EQ(b, before) << r.name;
        EXPECT_TRUE(dvsim::rom_sums_to_zero(b.data(), r.images[0].blocks * 512u)) << r.name;
    }
}

}  // namespace
