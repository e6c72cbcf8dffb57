// PCI expansion ROM chains: the one walk under every whole-chain operation, the
// four validators, the personalisers and the file-based header reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/src/image/bios.h"
#include "common/src/image/ilt.h"
#include "common/src/image/pciheader.h"
#include "image_fixtures.h"
#include "tests/src/log_capture.h"

namespace {

using namespace imgtest;

// complete means the walk finds its end, every validator passes and the personaliser returns 0.
struct WalkCase {
    const char *name;
    std::function<void(Chain &)> set;
    bool complete;  // the walk reaches the image flagged last
};

// Every whole-chain operation sees a broken chain the same way.
TEST(PciChain, EveryWalkEndsAtTheLastImageOrBreaks) {
    const WalkCase cases[] = {
        {"BIOS, EFI, FCode", [](Chain &) {}, true},
        {"first image flagged last", [](Chain &c) { c.images[0].last = true; }, true},
        {"data image between two BIOS images",
         [](Chain &c) { c.images = {rom(RomKind::CommonBios), rom(RomKind::Data, 1), rom(RomKind::CommonBios)}; },
         false},
        {"code type above 3", [](Chain &c) { c.images[1].code_type = 4; }, false},
        {"non-last image of length 0", [](Chain &c) { c.images[0].length_field = 0; }, false},
        {"no image flagged last", [](Chain &c) { c.images[2].last = false; }, false},
        {"second image without 0x55 0xAA", [](Chain &c) { c.images[1].bad_rom_signature = true; }, false},
        {"second image without PCIR", [](Chain &c) { c.images[1].bad_pcir = true; }, false},
        {"data structure outside the component", [](Chain &c) { c.images[2].data_offset = 0xFFF0; }, false},
        {"last image longer than the component", [](Chain &c) { c.images[2].length_field = 40; }, false},
        {"chain cut inside the last image", [](Chain &c) { c.truncate = 5 * 512 + 100; }, false},
        {"length leading back into the chain", [](Chain &c) { c.images[0].length_field = 0xFFFF; }, false},
    };
    for (const WalkCase &c : cases) {
        Chain chain = maker_chain();
        c.set(chain);
        Bytes b = dvsim::build_chain(chain);
        auto end = GetBootCodeEnd(b);
        EXPECT_EQ(end.has_value(), c.complete) << c.name;
        // All four validators must agree with the walk on every case.
        EXPECT_EQ(ValidateFCoEPciHeaders(b, 0x7520), c.complete) << c.name;
        EXPECT_EQ(ValidateiSCSIPciHeaders(b, 0x7520), c.complete) << c.name;
        EXPECT_EQ(ValidateNICPciHeaders(b, 0x7520), c.complete) << c.name;
        EXPECT_EQ(ValidateNICPartitionPciHeaders(b, 0x7520), c.complete) << c.name;
        Bytes copy = b;
        // Done on a copy, so the iSCSI personaliser below sees the unpatched chain.
        EXPECT_EQ(UpdateAllPciHeaders(copy, 0x1077, 0x0100, 0x7520, "LPX-100") == 0, c.complete) << c.name;
        if (!c.complete) {
            Bytes again = b;
            // A broken chain makes the iSCSI personaliser return PCI_CHAIN_BROKEN.
            EXPECT_EQ(UpdateiSCSIPciHeaders(again, 0x1077, 0x0100, 0x8210, "M"), PCI_CHAIN_BROKEN) << c.name;
        }
    }
}

TEST(PciChain, BootCodeEndIsWhereTheLocatorStands) {
    Chain chain = maker_chain();
    Bytes b = dvsim::build_chain(chain);
    auto end = GetBootCodeEnd(b);
    ASSERT_TRUE(end);
    // The full chain ends after six 512-byte blocks, 3072 bytes, and the locator starts there.
    EXPECT_EQ(*end, 6u * 512);
    EXPECT_TRUE(ValidateFLTLocator(std::span<const uint8_t>(b).subspan(*end)));

    // With the first image flagged last, the walk ends after it, at 1024.
    chain.images[0].last = true;
    EXPECT_EQ(GetBootCodeEnd(dvsim::build_chain(chain)), std::optional<size_t>(2 * 512));
}

TEST(PciChain, ValidatorsJudgeImagesDifferently) {
    struct Case {
        const char *name;
        std::vector<RomImage> images;
        uint16_t device;
        bool fcoe, iscsi, nic;
    };
    RomImage efi_other = rom(RomKind::Efi, 0x1234);
    RomImage fcode_other = rom(RomKind::FCode, 0x7820);
    RomImage bios_other = rom(RomKind::CommonBios, 0x1234);
    RomImage pxe_other = rom(RomKind::Pxe, 0x1234);
    const Case cases[] = {
        {"EFI of another device passes everywhere", {rom(RomKind::CommonBios), efi_other}, 0x7520, true, true, true},
        {"FCode of another device", {fcode_other}, 0x7520, false, false, false},
        {"BIOS of another device: only NIC judges it", {bios_other}, 0x7520, true, true, false},
        {"PXE of another device: only NIC judges it", {pxe_other}, 0x7520, true, true, false},
        {"chip type 20 NIC takes any BIOS, PXE and FCode", {bios_other, pxe_other, rom(RomKind::FCode, 0x1234)},
         0x8300, false, false, true},
        {"NIC FCode compared in lower-case digits", {rom(RomKind::FCode, 0x780A)}, 0x780A, true, true, true},
    };
    for (const Case &c : cases) {
        Chain chain;
        chain.images = c.images;
        Bytes b = dvsim::build_chain(chain);
        EXPECT_EQ(ValidateFCoEPciHeaders(b, c.device), c.fcoe) << c.name;
        EXPECT_EQ(ValidateiSCSIPciHeaders(b, c.device), c.iscsi) << c.name;
        EXPECT_EQ(ValidateNICPciHeaders(b, c.device), c.nic) << c.name;
        // The NIC partition validator passes every case.
        EXPECT_TRUE(ValidateNICPartitionPciHeaders(b, c.device)) << c.name;
    }
    // A BIOS image of another device: the NIC validator refuses it by its
    // device, not as a broken chain.
    LogCapture log;
    Chain chain;
    chain.images = {bios_other};
    EXPECT_FALSE(ValidateNICPciHeaders(dvsim::build_chain(chain), 0x7520));
    EXPECT_TRUE(log.has("ValidateNICPciHeaders: Invalid SSID"));
    // The refusal is logged as an ID mismatch, and no missing last image is logged.
    EXPECT_FALSE(log.has("Last Image not found"));
}

TEST(PciChain, ValidateBiosJudgesTheDevice) {
    Chain chain;
    chain.images = {rom(RomKind::Pxe, 0x8200)};
    Bytes b = dvsim::build_chain(chain);
    EXPECT_EQ(ValidateBIOS(b, 0x8200), 0);
    // A device other than the one in the image gives 10.
    EXPECT_EQ(ValidateBIOS(b, 0x8201), 10);
    EXPECT_EQ(ValidateBIOS(b, 0x8300), 0);  // chip type 20
    // Clearing the first byte removes the 0x55 of the ROM signature, so nothing is found and the
    // sector length is 0.
    b[0] = 0;
    EXPECT_EQ(ValidateBIOS(b, 0x8200), BIOS_NO_IMAGE);
    EXPECT_EQ(ImageSectorLength(b), 0u);
}

// ---------------------------------------------------------------------------
// Personalisers

TEST(PciPersonalise, EveryImageTakesTheAdaptersIdentity) {
    Bytes b = dvsim::build_chain(maker_chain(0x7520));
    const Bytes before = b;
    // The chain was built for device 0x7520 and is personalised as 0x7530.
    ASSERT_EQ(UpdateAllPciHeaders(b, 0x1077, 0x0100, 0x7530, "LPe-32002-M2-Long-Model"), 0);
    // BIOS: digits, type code, vendor, device, model cut at 17 with its space.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[9]), 4), "7530");
    EXPECT_EQ(b[0x14], 0x51);
    EXPECT_EQ(le16(b, 0x20), 0x1077);
    EXPECT_EQ(le16(b, 0x2A), 0x7530);
    // 17 characters of the model plus a space fill 18 bytes from 0x44, and the terminator sits at
    // 0x44 + 0x12 = 0x56.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[0x44]), 18), "LPe-32002-M2-Long ");
    EXPECT_EQ(b[0x56], 0);
    // The patched first image still sums to zero, so its checksum byte was adjusted with the
    // patch.
    EXPECT_TRUE(dvsim::rom_sums_to_zero(b.data(), 1024));
    // EFI and FCode: the device ID in the data structure, nothing else.
    EXPECT_EQ(le16(b, 1024 + 0x1C + 6), 0x7530);
    EXPECT_EQ(le16(b, 2048 + 0x1C + 6), 0x7530);
    Bytes efi(b.begin() + 1024, b.begin() + 2048), efi_before(before.begin() + 1024, before.begin() + 2048);
    // Putting the old device ID back makes the EFI image byte for byte what it was, so nothing
    // else was written.
    efi[0x1C + 6] = efi_before[0x1C + 6];
    efi[0x1C + 7] = efi_before[0x1C + 7];
    EXPECT_EQ(efi, efi_before);
}

TEST(PciPersonalise, ResultsAndWhatStaysPatched) {
    struct Case {
        const char *name;
        std::vector<RomImage> images;
        uint16_t device;
        uint8_t all, iscsi;
    };
    RomImage no_size = rom(RomKind::CommonBios, 0x7260);
    no_size.size_byte = 0;
    RomImage too_big = rom(RomKind::CommonBios, 0x7260);
    too_big.size_byte = 3;  // one block past the image
    const Case cases[] = {
        {"PXE only: nothing to do", {rom(RomKind::Pxe), rom(RomKind::Pxe)}, 0x7520, 0, 0},
        {"FCode unknown to the table fails the second image",
         {rom(RomKind::CommonBios, 0x7260), rom(RomKind::FCode)}, 0x7260, 9, 9},
        {"BIOS of an unknown device", {rom(RomKind::CommonBios)}, 0x7001, 9, 9},
        {"BIOS size byte 0", {no_size}, 0x7260, 12, 9},
        {"BIOS size byte beyond its image", {too_big}, 0x7260, 12, 9},
        {"iSCSI BIOS", {rom(RomKind::CommonBios, 0x8210)}, 0x8210, 0, 0},
    };
    for (const Case &c : cases) {
        Chain chain;
        chain.images = c.images;
        Bytes all = dvsim::build_chain(chain), iscsi = all;
        const Bytes before = all;
        EXPECT_EQ(UpdateAllPciHeaders(all, 0x1077, 0, c.device, "M"), c.all) << c.name;
        EXPECT_EQ(UpdateiSCSIPciHeaders(iscsi, 0x1077, 0, c.device, "M"), c.iscsi) << c.name;
        if (c.images[0].kind == RomKind::Pxe) {
            // A chain of PXE images only comes back unchanged.
            EXPECT_EQ(all, before) << c.name;
        }
    }
    // A failure on the second image leaves the first patched.
    Chain chain;
    chain.images = {rom(RomKind::CommonBios, 0x7520), rom(RomKind::FCode)};
    Bytes b = dvsim::build_chain(chain);
    // The second image, an FCode image, fails with 9.
    ASSERT_EQ(UpdateAllPciHeaders(b, 0x1077, 0, 0x7260, "M"), 9);
    // The first image keeps the new device ID it took before the failure.
    EXPECT_EQ(le16(b, 0x2A), 0x7260);
    // The iSCSI BIOS carries the function's low byte and 0x80.
    chain.images = {rom(RomKind::CommonBios, 0x8210)};
    Bytes i = dvsim::build_chain(chain);
    ASSERT_EQ(UpdateiSCSIPciHeaders(i, 0x1077, 0, 0x8210, "M"), 0);
    // The iSCSI BIOS gets 0x8020 as its device ID, not the 0x8210 it was given, and its own type
    // code.
    EXPECT_EQ(le16(i, 0x2A), 0x8020);
    EXPECT_EQ(i[0x14], 0x92);
}

// The converged boards' iSCSI boot code: the common BIOS personalised for the
// board's iSCSI function passes the check that the personaliser runs on it.
TEST(PciPersonalise, IscsiBiosOfEachConvergedBoard) {
    struct Case {
        const char *board;
        uint16_t device;
        const char *digits;
        uint8_t type_code;
        uint16_t iscsi_id;
    };
    // For each converged board: its device, the digits written at offset 9, the iSCSI type code
    // and the iSCSI device ID.
    for (const Case &c : {Case{"Varno", 0x8310, "8310", 0x93, 0x8030}, Case{"Pruna", 0x8411, "8411", 0x94, 0x8040}}) {
        SCOPED_TRACE(c.board);
        Chain chain;
        chain.images = {rom(RomKind::CommonBios, c.device), rom(RomKind::Efi)};
        Bytes b = dvsim::build_chain(chain);
        ASSERT_EQ(UpdateiSCSIPciHeaders(b, 0x1077, 0x0100, c.device, "DV-BOARD"), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[9]), 4), c.digits);
        EXPECT_EQ(b[0x14], c.type_code);
        EXPECT_EQ(le16(b, 0x20), 0x1077);
        EXPECT_EQ(le16(b, 0x2A), c.iscsi_id);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[0x44])), "DV-BOARD ");
        // The personalised image passes Validate with the board's digits.
        EXPECT_EQ(Validate(b, c.digits, 0), 0);
        // The FC BIOS of the same board keeps its own code and passes too.
        Bytes fc = dvsim::build_chain(chain);
        ASSERT_EQ(UpdateAllPciHeaders(fc, 0x1077, 0x0100, c.device, "DV-BOARD"), 0);
        // The FC type code lies 0x10 below the iSCSI one, for example 0x93 − 0x10 = 0x83 on Varno.
        EXPECT_EQ(fc[0x14], c.type_code - 0x10);
    }
}

// ---------------------------------------------------------------------------
// Predicates, file reader and printout

TEST(PciPredicates, PositionsAndRecords) {
    Chain chain;
    chain.images = {rom(RomKind::CommonBios), rom(RomKind::Data, 2)};
    Bytes b = dvsim::build_chain(chain);
    std::span<const uint8_t> s(b);
    EXPECT_TRUE(IsThisPciImage(s));
    EXPECT_TRUE(IsThisBiosImage(s));
    EXPECT_FALSE(IsThisEFIImage(s));
    EXPECT_FALSE(IsThisLastImage(s));
    // The BIOS image is 1024 bytes long, so the data image starts at 1024.
    EXPECT_EQ(ImageSectorLength(s), 1024u);
    // A data image is an image start but no PCI image.
    EXPECT_FALSE(IsThisPciImage(s.subspan(1024)));
    EXPECT_TRUE(IsThisLastImage(s.subspan(1024)));
    Pci_Header_t h{};
    Pci_Data_t d{};
    // The data image is refused, yet d is filled: did holds the 2 it was built with.
    EXPECT_FALSE(GetHeaderAndData(s.subspan(1024), &h, &d));
    EXPECT_EQ(d.did, 2);
    EXPECT_TRUE(GetHeaderAndData(s, &h, &d));
    // The BIOS image's data structure is at 0x60.
    EXPECT_EQ(GetDataOffset(&h), 0x60u);
    EXPECT_EQ(GetImageLength(&d), 1024u);
    EXPECT_EQ(CompareSignature(s.first(1), "\x55\xAA"), 0);
    // Twenty bytes are too few to hold a PCI image.
    EXPECT_FALSE(IsThisPciImage(s.first(20)));
}

TEST(PciFileHeader, ReadsHeaderAndDataOrSaysWhatFailed) {
    Bytes good = dvsim::build_chain(maker_chain());
    struct Case {
        const char *name;
        Bytes file;
        long start;
        const char *line;  // nullptr: read
    };
    // Copies of the good chain, each broken at its second image, which starts at 1024.
    Bytes bad_sig = good, bad_pcir = good, far = good;
    bad_sig[1024] = 0;
    bad_pcir[1024 + 0x1C] = 'X';
    // The data structure starts 10 bytes before the end of the file.
    const uint16_t near_end = static_cast<uint16_t>(good.size() - 1024 - 10);
    far[1024 + 0x18] = static_cast<uint8_t>(near_end);
    far[1024 + 0x19] = static_cast<uint8_t>(near_end >> 8);
    const Case cases[] = {
        {"second image", good, 1024, nullptr},
        {"short file", Bytes(good.begin(), good.begin() + 20), 0, "Failed to read header from file!"},
        {"no 0x55 0xAA", bad_sig, 1024, "Failed to recognize header signature!"},
        {"data structure past the end", far, 1024, "Failed to read data from file!"},
        {"no PCIR", bad_pcir, 1024, "Failed to recognize data signature!"},
        {"negative start", good, -1, "Failed to wind file to header!"},
    };
    for (const Case &c : cases) {
        Bytes file = c.file;
        // fmemopen needs a writable buffer, hence the copy of the case's const bytes.
        FILE *fp = fmemopen(file.data(), file.size(), "rb");
        ASSERT_NE(fp, nullptr);
        LogCapture log;
        Pci_Header_t h{};
        Pci_Data_t d{};
        // start is the file position of the image whose header is read.
        bool ok = GetFileImageHeader(fp, &h, &d, c.start);
        std::fclose(fp);
        EXPECT_EQ(ok, c.line == nullptr) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
        } else {
            // The image at 1024 of maker_chain is its EFI image.
            EXPECT_TRUE(IsEfiImage(&d)) << c.name;
        }
    }
}

TEST(PciPrint, DataStructureLines) {
    Chain chain;
    // A data image of device 1 with revision 3.7.
    chain.images = {rom(RomKind::Data, 1)};
    chain.images[0].major = 3;
    chain.images[0].minor = 7;
    Bytes b = dvsim::build_chain(chain);
    Pci_Header_t h{};
    Pci_Data_t d{};
    GetHeaderAndData(b, &h, &d);
    LogCapture log;
    // The index printed is the argument 2, not the image's place in the chain, and the last flag
    // is shown beside it.
    PrintDataStructure(&h, &d, 2);
    for (const char *line : {"Image 2  (Last)", "Signature PCIR", "Vendor Id C3D5", "Device Id 0001 (VPD data)",
                             "Revision  03.07", "Length    1024 bytes", "Code Type 00  (Intel X86 PC compatible)"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
}

}  // namespace
