// Component checks over components and raw files written by the fixture
// builder: raw RISC firmware files, RISC, EDC and MPI firmware headers, MPI
// configuration parameters, marked components with the R7K gates, the version
// block, the Gresk signature region and the two-image-set version bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/src/image/firmware.h"
#include "common/src/shell/strutil.h"
#include "sdmapi/dv_ids.h"
#include "tests/src/log_capture.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"

namespace {

using dvsim::Bytes;

// A one-component image and its entry.
struct OneComponent {
    // The built image, holding a layout table and one component.
    Bytes image;
    // Entry 0 read back from the image, so the checks get the entry as the table parser returns
    // it.
    ILT_Region_t region{};
};

// Builds a single-component image with the given region code, entry version and chip revision. The
// optional declared size lets the entry claim more or fewer bytes than the component really holds.
OneComponent one(uint16_t code, Bytes bytes, std::array<uint8_t, 3> version = {1, 2, 3}, uint16_t rev = 0,
                 std::optional<uint32_t> declared_size = {}) {
    dvsim::Image im;
    dvsim::Component c;
    c.region = code;
    std::copy(version.begin(), version.end(), c.version);
    c.chip_rev = rev;
    c.bytes = std::move(bytes);
    c.declared_size = declared_size;
    im.components = {c};
    OneComponent o;
    o.image = dvsim::build_image(im);
    o.region = *ILT_Region_GetRegionByIndex(o.image, 0);
    return o;
}

// ---------------------------------------------------------------------------
// Raw RISC firmware files

TEST(RawFirmwareFile, WholeFileChecks) {
    // validateFirmware returns 28 for a sound file, 27 for a wrong hardware type, region, name or
    // missing firmware text, 25 for a bad segment sum or a zero length word, and 29 when a length
    // runs past the file.
    struct Case {
        const char *what;
        std::function<void(dvsim::RiscFirmware &)> edit;
        const char *hw;
        uint32_t region;
        int expected;
    };
    const std::vector<Case> cases = {
        {"sound file", [](auto &) {}, "TRC7250", 1, 28},
        {"model text in another case", [](auto &) {}, "trc7250", 1, 28},
        {"region other than 1", [](auto &) {}, "TRC7250", 2, 27},
        {"hardware type not listed", [](auto &) {}, "TRC7520", 1, 27},
        {"name of other hardware", [](auto &f) { f.digits = "83"; }, "TRC7250", 1, 27},
        {"no firmware text", [](auto &f) { f.no_firmware_text = true; }, "TRC7250", 1, 27},
        {"segment 2 does not sum to 0", [](auto &f) { f.bad_seg2_sum = true; }, "TRC7250", 1, 25},
        {"segment 1 does not sum to 0", [](auto &f) { f.bad_seg1_sum = true; f.digits = "73"; }, "TRC7380", 1, 25},
        {"segment 2 of length 0", [](auto &f) { f.seg2_length_field = 0; }, "TRC7250", 1, 25},
        {"word 3 is 0", [](auto &f) { f.length_field = 0; }, "TRC7250", 1, 25},
        {"too short for segment 2's length word", [](auto &f) { f.truncate = 64 * 4 + 12; }, "TRC7250", 1, 29},
        {"segment 2 runs past the file", [](auto &f) { f.seg2_length_field = 1000; }, "TRC7250", 1, 29},
        {"first segment longer than the file", [](auto &f) { f.length_field = 0x40000000; }, "TRC7250", 1, 29},
    };
    for (const Case &c : cases) {
        dvsim::RiscFirmware fw;
        // The digits "72" match TRC7250. The segment-1 case changes them to "73" together with
        // TRC7380.
        fw.digits = "72";
        c.edit(fw);
        Bytes b = dvsim::build_risc_firmware(fw);
        EXPECT_EQ(validateFirmware(b, c.hw, static_cast<uint32_t>(b.size()), c.region), c.expected) << c.what;
    }
    // An empty file gets 27, the mismatch result, rather than a length error.
    EXPECT_EQ(validateFirmware({}, "TRC7250", 0, 1), 27);
}

// A matching supported code 0x20 gives 28 and copies the revision words into the versions. Another
// code, missing firmware text, an empty file or a 119-byte file give 30. Passing a null version
// pointer is allowed.
TEST(RawFirmwareFile, SingleRegionCheckWantsCodeAndName) {
    dvsim::RiscFirmware fw;
    fw.revision = {9, 8, 7};
    fw.supported = 0x20;
    Bytes b = dvsim::build_risc_firmware(fw);
    MultibootVersions v{};
    EXPECT_EQ(ValidateRiscFirmwareGeneric(b, 0, &v, 0x20), 28);
    EXPECT_EQ(v.NewRiscFwVersionMajor, 9);
    EXPECT_EQ(v.NewRiscFwVersionSubMinor, 7);
    EXPECT_EQ(ValidateRiscFirmwareGeneric(b, 0, nullptr, 0x10), 30);
    fw.no_firmware_text = true;
    EXPECT_EQ(ValidateRiscFirmwareGeneric(dvsim::build_risc_firmware(fw), 0, nullptr, 0x20), 30);
    EXPECT_EQ(ValidateRiscFirmwareGeneric({}, 0, nullptr, 0x20), 30);
    EXPECT_EQ(ValidateRiscFirmwareGeneric(Bytes(119, 0), 0, nullptr, 0x20), 30);
}

TEST(RawFirmwareFile, VordaBridgeFirmware) {
    dvsim::RiscFirmware fw;
    fw.name = "      Vorda Firmware";  // "Vorda" at bytes 82 to 86
    Bytes b = dvsim::build_risc_firmware(fw);
    // With "Vorda Firmware" in place the image is recognised (28). validateVordaFirmware then
    // returns 0 for "trc7260", comparing without regard to case, and 27 for other hardware or
    // region 2.
    EXPECT_EQ(isVordaFirmwareImage(b, DV_VORDA_MODEL, int32_t(b.size())), 28);
    EXPECT_EQ(validateVordaFirmware(b, "trc7260", int32_t(b.size()), 1), 0);
    EXPECT_EQ(validateVordaFirmware(b, "TRC7250", int32_t(b.size()), 1), 27);
    EXPECT_EQ(validateVordaFirmware(b, DV_VORDA_MODEL, int32_t(b.size()), 2), 27);
    fw.bad_seg2_sum = true;
    Bytes bad = dvsim::build_risc_firmware(fw);
    EXPECT_EQ(validateVordaFirmware(bad, DV_VORDA_MODEL, int32_t(bad.size()), 1), 25);
    // "Vorda" alone, or a size of 0, is not recognised and gives 27.
    fw.name = "      Vorda";
    Bytes unnamed = dvsim::build_risc_firmware(fw);
    EXPECT_EQ(isVordaFirmwareImage(unnamed, DV_VORDA_MODEL, int32_t(unnamed.size())), 27);
    EXPECT_EQ(isVordaFirmwareImage(b, DV_VORDA_MODEL, 0), 27);
    char text[32] = "";
    // Bytes 10, 9 and 8 become major, minor and sub-minor, printed in hex: 0x11, 0x02, 0x03 give
    // "11.2.3".
    Bytes v(12, 0);
    v[8] = 0x03;
    v[9] = 0x02;
    v[10] = 0x11;
    EXPECT_EQ(GetVordaFirmwareVersionFromImage(v, 12, text), 0);
    EXPECT_STREQ(text, "11.2.3");
}

// ---------------------------------------------------------------------------
// Firmware headers in an image

TEST(RiscFirmwareComponent, VersionBeforeVerdictAndWholeWords) {
    // The check returns 1 only when the firmware's revision equals the entry's 1.2.3 and its
    // supported code equals the one asked for. The versions are stored first, so failing cases
    // fill them too.
    struct Case {
        const char *what;
        std::array<uint32_t, 3> revision;
        uint32_t supported;
        int expected;
    };
    const Case cases[] = {
        {"matching", {1, 2, 3}, 8, 1},
        {"other supported code", {1, 2, 3}, 0x10, 0},
        {"a word above 255 never matches", {0x101, 2, 3}, 8, 0},
        {"other version", {1, 2, 4}, 8, 0},
    };
    for (const Case &c : cases) {
        dvsim::RiscFirmware fw;
        fw.revision = c.revision;
        fw.supported = c.supported;
        fw.seg2_words = 0;
        OneComponent o = one(0x01, dvsim::build_risc_firmware(fw));
        MultibootVersions v{};
        EXPECT_EQ(ValidateRiscFirmwareImage(o.image, &o.region, &v), c.expected) << c.what;
        // A word of 0x101 is stored as major 1, yet the check compares the whole word and fails.
        EXPECT_EQ(v.NewRiscFwVersionMajor, uint8_t(c.revision[0])) << c.what;
        EXPECT_EQ(v.NewRiscFwVersionSubMinor, c.revision[2]) << c.what;
        FlashComponentVersion f{};
        EXPECT_EQ(ValidateRiscFirmware(o.image, &o.region, &f, 8), c.expected) << c.what;
        EXPECT_EQ(f.FCFwMinorVersion, 2) << c.what;
        EXPECT_EQ(ValidateRiscFirmwareImageGeneric(o.image, &o.region, nullptr, 8), c.expected) << c.what;
    }
    // A 100-byte component, or an empty image, returns 0 even with null version pointers.
    OneComponent shortc = one(0x01, Bytes(100, 0));
    EXPECT_EQ(ValidateRiscFirmwareImage(shortc.image, &shortc.region, nullptr), 0);
    EXPECT_EQ(ValidateRiscFirmware({}, &shortc.region, nullptr, 8), 0);
}

// The EDC check wants its cookie and the EDC supported code. The MPI check wants the MPI code but
// ignores the cookie. Both need the entry version to equal the firmware's 2.1.0, and both store
// the major and minor versions in every case.
TEST(EdcMpiComponent, VersionBytesSupportedCodeAndCookie) {
    struct Case {
        const char *what;
        bool mpi;
        std::optional<uint32_t> supported, cookie;
        std::array<uint8_t, 3> entry_version;
        int expected;
    };
    const Case cases[] = {
        {"EDC", false, {}, {}, {2, 1, 0}, 1},
        {"EDC without its cookie", false, {}, 0x5555BBBA, {2, 1, 0}, 0},
        {"EDC with the MPI code", false, 0x10000008, {}, {2, 1, 0}, 0},
        {"EDC of another version", false, {}, {}, {2, 1, 1}, 0},
        {"MPI", true, {}, {}, {2, 1, 0}, 1},
        {"MPI cookie not checked", true, {}, 0x12345678, {2, 1, 0}, 1},
        {"MPI with the EDC code", true, 0x20000008, {}, {2, 1, 0}, 0},
    };
    for (const Case &c : cases) {
        dvsim::EdcMpiFirmware e;
        e.mpi = c.mpi;
        e.supported = c.supported;
        e.cookie = c.cookie;
        // Region code 0x40 is used for MPI firmware and 0x45 for EDC firmware.
        OneComponent o = one(c.mpi ? 0x40 : 0x45, dvsim::build_edc_mpi_firmware(e), c.entry_version);
        MultibootVersions v{};
        int r = c.mpi ? ValidateMpiFirmwareImage(o.image, &o.region, &v) : ValidateEdcFirmwareImage(o.image, &o.region, &v);
        EXPECT_EQ(r, c.expected) << c.what;
        EXPECT_EQ(c.mpi ? v.NewMpiFwVersionMajor : v.NewEdcFwVersionMajor, 2) << c.what;
        EXPECT_EQ(c.mpi ? v.NewMpiFwVersionMinor : v.NewEdcFwVersionMinor, 1) << c.what;
    }
}

// The sum covers the first 0x500 bytes, with bytes missing from a shorter component counted as
// zero. Components larger than 0x10000 fail. Version 3.x.1 is read even when the check fails.
TEST(MpiConfigComponent, ChecksumOverTheFirst0x500Bytes) {
    struct Case {
        const char *what;
        size_t size;
        std::function<void(Bytes &)> edit;
        int expected;
    };
    const std::vector<Case> cases = {
        {"sound", 0x600, [](Bytes &) {}, 1},
        {"a byte inside the summed range changed", 0x600, [](Bytes &b) { b[0x4FF] ^= 1; }, 0},
        {"a byte beyond 0x500 changed", 0x600, [](Bytes &b) { b[0x500] ^= 1; }, 1},
        {"shorter than 0x500: the rest counts as 0", 0x123, [](Bytes &) {}, 1},
        {"cookie wrong", 0x600, [](Bytes &b) { b[0] ^= 1; }, 0},
        {"larger than the 64 KB work buffer", 0x10001, [](Bytes &) {}, 0},
        {"exactly 64 KB", 0x10000, [](Bytes &) {}, 1},
    };
    for (const Case &c : cases) {
        dvsim::MpiConfig cfg;
        cfg.size = c.size;
        Bytes b = dvsim::build_mpi_config(cfg);
        c.edit(b);
        OneComponent o = one(0x41, b);
        MultibootVersions v{};
        EXPECT_EQ(ValidateMpiConfigParamImage(o.image, &o.region, &v), c.expected) << c.what;
        EXPECT_EQ(v.NewMpiCfgVersionMajor, 3) << c.what;
        EXPECT_EQ(v.NewMpiCfgVersionSubMinor, 1) << c.what;
    }
    dvsim::MpiConfig cfg;
    cfg.bad_checksum = true;
    OneComponent bad = one(0x41, dvsim::build_mpi_config(cfg));
    // Collects the log output so the exact message can be checked.
    LogCapture log;
    EXPECT_EQ(ValidateMpiConfigParamImage(bad.image, &bad.region, nullptr), 0);
    EXPECT_TRUE(log.has("ValidateMpiConfigParamImage: Unable to validate Mpi config param image (Invalid checksum)"));
    // A component that reaches beyond the image is not summed.
    OneComponent beyond = one(0x41, dvsim::build_mpi_config({}), {1, 2, 3}, 0, 0x8000);
    EXPECT_EQ(ValidateMpiConfigParamImage(beyond.image, &beyond.region, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Marked components

TEST(MarkedComponent, R7KGatesTestTheRegionsRevisionButNicFirmwareTheAdapters) {
    // Boot loader, CRBinit and PEGtune entries with a nonzero revision are read only when it
    // matches the adapter's, and revision 0x53 is skipped. Revision 0 is always read. NIC firmware
    // code 0x74 at revision 0 is read, and 0x97 entries are read only at the adapter's own
    // revision. Skipped entries return 1.
    struct Case {
        const char *what;
        uint16_t code;
        uint16_t region_rev, adapter_rev;
        bool bad_marker;
        int expected;
    };
    const Case cases[] = {
        {"boot loader for this adapter, sound", 0x72, 0x54, 0x54, false, 1},
        {"boot loader for this adapter, broken", 0x72, 0x54, 0x54, true, 0},
        {"boot loader for another revision: unread", 0x72, 0x54, 0x55, true, 1},
        {"boot loader of revision 0x53: unread", 0x72, 0x53, 0x53, true, 1},
        {"boot loader for any revision: checked", 0x72, 0, 0x30, true, 0},
        {"CRBinit for this adapter, broken", 0x70, 0x58, 0x58, true, 0},
        {"PEGtune for any revision, sound", 0x73, 0, 0x54, false, 1},
        {"NIC firmware for any revision: checked", 0x74, 0, 0x30, true, 0},
        {"NIC firmware on an adapter of 0x53: unread", 0x97, 0x54, 0x53, true, 1},
        {"NIC firmware of the adapter's revision", 0x97, 0x58, 0x58, true, 0},
        {"NIC firmware of another revision: unread", 0x97, 0x58, 0x59, true, 1},
    };
    for (const Case &c : cases) {
        const bool crb = c.code == 0x70, nic = c.code == 0x74 || c.code == 0x97;
        dvsim::MarkedComponent m;
        // The marker follows the region code: CRBinit is 0x4000 bytes, NIC firmware 0x800 bytes
        // with a header, and the others 0x20000.
        m.marker = crb ? FW_MARK_CRBINIT : c.code == 0x72 ? FW_MARK_BOOTLOADER : c.code == 0x73 ? FW_MARK_PEGTUNE
                                                                                                 : FW_MARK_NIC;
        m.size = crb ? 0x4000 : nic ? 0x800 : 0x20000;
        m.header = nic;
        m.bad_marker = c.bad_marker;
        OneComponent o = one(c.code, dvsim::build_marked_component(m), {1, 2, 3}, c.region_rev);
        MultibootVersions v{};
        int r = crb          ? ValidateCRBinitImage(o.image, &o.region, &v, c.adapter_rev)
                : c.code == 0x72 ? ValidateBootloaderImage(o.image, &o.region, &v, c.adapter_rev)
                : c.code == 0x73 ? ValidatePegtuneImage(o.image, &o.region, &v, c.adapter_rev)
                                 : ValidateR7KFirmwareImage(o.image, &o.region, &v, c.adapter_rev);
        EXPECT_EQ(r, c.expected) << c.what;
    }
    // With no image and no entry the boot-loader check returns 1, but the R7K firmware check
    // returns 0.
    EXPECT_EQ(ValidateBootloaderImage({}, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ValidateR7KFirmwareImage({}, nullptr, nullptr, 0), 0);
}

// The generic checks find the trailer at the end of the entry's declared size and read its
// version, here 4.5.6.
TEST(MarkedComponent, GenericChecksFindTheTrailerByTheEntrysSize) {
    dvsim::MarkedComponent m;
    m.size = 0x300;
    m.version = {4, 5, 6};
    OneComponent o = one(0x72, dvsim::build_marked_component(m));
    MultibootVersions v{};
    EXPECT_EQ(ValidateBootloaderImageGeneric(o.image, &o.region, &v), 1);
    EXPECT_EQ(v.NewBootlaoderVersionMajor, 4);
    EXPECT_EQ(v.NewBootlaoderVersionSubMinor, 6);
    // The PEGtune check rejects a trailer that carries the boot-loader marker.
    EXPECT_EQ(ValidatePegtuneImageGeneric(o.image, &o.region, &v), 0);  // another marker
    // An entry shorter than its trailer has none; a longer one is cut by the image.
    OneComponent tiny = one(0x72, dvsim::build_marked_component(m), {1, 2, 3}, 0, 16);
    EXPECT_EQ(ValidateBootloaderImageGeneric(tiny.image, &tiny.region, nullptr), 0);
    m.marker = FW_MARK_NIC;
    m.header = true;
    OneComponent nic = one(0x97, dvsim::build_marked_component(m));
    MultibootVersions n{};
    EXPECT_EQ(ValidateNicFirmwareImage(nic.image, &nic.region, &n), 1);
    EXPECT_EQ(n.NewR7KFirmwareVersionMinor, 5);
    // A null entry gives 0.
    EXPECT_EQ(ValidateNicFirmwareImage(nic.image, nullptr, &n), 0);
    // The adapter's CRBinit at its fixed place.
    m.marker = FW_MARK_CRBINIT;
    m.header = false;
    m.size = 0x4000;
    Bytes crb = dvsim::build_marked_component(m);
    MultibootVersions a{};
    // A 0x4000-byte CRBinit yields its version and returns 0. A 0x100-byte buffer returns 22.
    EXPECT_EQ(GetAdapterCRBinitVersion(crb, &a), 0);
    EXPECT_EQ(a.ExistingCRBinitVersionMajor, 4);
    EXPECT_EQ(GetAdapterCRBinitVersion(Bytes(0x100, 0), &a), 22);
    // "zflt" followed by more bytes passes, while the upper-case "ZFLTX" fails.
    EXPECT_EQ(ValidateR7KFLTLocator(Bytes{'z', 'f', 'l', 't', 0, 9}), 1);
    EXPECT_EQ(ValidateR7KFLTLocator(Bytes{'Z', 'F', 'L', 'T', 'X'}), 0);
}

// ---------------------------------------------------------------------------
// Version block, signature region and two-image-set regions

TEST(VersionBlock, SignatureDecides) {
    // With a good signature the block is recognised (1) and its version 7.x.2 is read.
    dvsim::VersionBlock vb;
    Bytes good = dvsim::build_version_block(vb);
    EXPECT_EQ(isCorrectFirmwareMBImage(good, 0), 1);
    MultibootVersions v{};
    EXPECT_EQ(getMBImageVersionInFirmware(good, &v), 0);
    EXPECT_EQ(v.ExistingMultibootVersionMajor, 7);
    EXPECT_EQ(v.ExistingMultibootVersionSubMinor, 2);
    vb.bad_signature = true;
    Bytes bad = dvsim::build_version_block(vb);
    EXPECT_EQ(isCorrectFirmwareMBImage(bad, 0), 0);
    // With a bad signature the reader still returns 0 but leaves the major version at 0. An empty
    // buffer gives 27.
    EXPECT_EQ(getMBImageVersionInFirmware(bad, &v), 0);
    EXPECT_EQ(v.ExistingMultibootVersionMajor, 0);
    EXPECT_EQ(isCorrectFirmwareMBImage({}, 0), 27);
}

TEST(GreskSignatureRegion, SignaturesThenChecksum) {
    struct Case {
        const char *what;
        std::function<void(dvsim::SignatureRegion &)> edit;
        int expected;
        bool version;
    };
    // The version 1.x.3 is stored only when both signatures are present and the checksum holds. A
    // Length larger than the region fails.
    const std::vector<Case> cases = {
        {"sound", [](auto &) {}, 1, true},
        {"longer region, checksum over Length", [](auto &s) { s.size = 1024; s.length = 512; }, 1, true},
        {"checksum wrong", [](auto &s) { s.bad_checksum = true; }, 0, false},
        // Without both signatures the region is taken unread, as the adapter keeps it.
        {"no signature", [](auto &s) { s.no_signature = true; s.bad_checksum = true; }, 1, false},
        {"no tail signature", [](auto &s) { s.no_tail_signature = true; }, 1, false},
        {"Length beyond the region", [](auto &s) { s.length = 4096; }, 0, false},
    };
    for (const Case &c : cases) {
        dvsim::SignatureRegion s;
        c.edit(s);
        OneComponent o = one(0x9E, dvsim::build_signature_region(s));
        FlashComponentVersion v{};
        EXPECT_EQ(ValidateGreskSignatureRegion(o.image, &o.region, &v), c.expected) << c.what;
        EXPECT_EQ(v.SktMajorVersion, c.version ? 1 : 0) << c.what;
        EXPECT_EQ(v.SktSubminorVersion, c.version ? 3 : 0) << c.what;
    }
}

// The same component bytes serve several checks, each copying major, minor, sub-minor or test
// bytes into its own members.
TEST(TwoImageSetRegions, VersionBytesIntoTheirMembers) {
    dvsim::VersionedComponent pep;
    pep.major = 2;
    pep.minor = 5;
    pep.sub_minor = 9;
    pep.test = 1;
    OneComponent p = one(0xD2, dvsim::build_versioned_component(pep));
    MultibootVersions mv{};
    EXPECT_EQ(ValidateTolvaPepSoftROM(p.image, &p.region, &mv), 1);
    EXPECT_EQ(mv.NewBootlaoderVersionMajor, 2);
    EXPECT_EQ(mv.NewBootlaoderVersionMinor, 5);
    EXPECT_EQ(mv.NewBootlaoderVersionSubMinor, 9);
    EXPECT_EQ(ValidateTolvaPepFw(p.image, &p.region, &mv), 1);
    EXPECT_EQ(mv.NewEdcFwVersionMinor, 5);
    FlashComponentVersion f{};
    EXPECT_EQ(ValidatePepFw(p.image, &p.region, &f), 1);
    EXPECT_EQ(f.PEPFwTestVersion, 1);
    EXPECT_EQ(ValidatePEPSoftROM(p.image, &p.region, &f), 1);
    EXPECT_EQ(f.PEPSoftROMMajorVersion, 2);

    dvsim::VersionedComponent cfg;
    cfg.place = dvsim::VersionPlace::Config;
    OneComponent c = one(0xBA, dvsim::build_versioned_component(cfg));
    // Each of the four checks accepts a configuration-place component, and each fills a different
    // one of the version bytes 3, 4, 5 and 6.
    for (auto check : {ValidateFcBoardConfig, ValidatePEPBoardConfig, ValidateFwPreloadArea, ValidatePCIeSerdes})
        EXPECT_EQ(check(c.image, &c.region, &f), 1);
    EXPECT_EQ(f.FCBoardCfgMajorVersion, 3);
    EXPECT_EQ(f.PEPBoardCfgMinorVersion, 4);
    EXPECT_EQ(f.FwAreaSubminorVersion, 5);
    EXPECT_EQ(f.PCIeSerdesTestVersion, 6);

    dvsim::RiscFirmware fw;
    fw.revision = {5, 6, 7};
    // The MPI checks read the revision words of a RISC firmware file, 5.6.7.
    OneComponent m = one(0xD3, dvsim::build_risc_firmware(fw));
    EXPECT_EQ(ValidateTolvaMpiFw(m.image, &m.region, &mv), 1);
    EXPECT_EQ(mv.NewMpiFwVersionMajor, 5);
    EXPECT_EQ(ValidateMpiFw(m.image, &m.region, &f), 1);
    EXPECT_EQ(f.MPIFwSubminorVersion, 7);
    EXPECT_EQ(ValidateMPISoftROM(m.image, &m.region, &f), 1);
    EXPECT_EQ(f.MPISoftROMMinorVersion, 6);

    // Without the image, or with too little of the component to read, they fail.
    EXPECT_EQ(ValidatePepFw({}, &p.region, &f), 0);
    // A declared size of 79 is too short for ValidatePepFw, yet GetPepFwVersion still returns 1.
    OneComponent shortp = one(0xD1, dvsim::build_versioned_component(pep), {1, 2, 3}, 0, 79);
    EXPECT_EQ(ValidatePepFw(shortp.image, &shortp.region, &f), 0);
    EXPECT_EQ(GetPepFwVersion(shortp.image, &shortp.region, &f), 1);
    // Checks that read nothing accept any component of a present image.
    EXPECT_EQ(ValidateTolvaSignatureRegion(p.image, nullptr, nullptr), 1);
    EXPECT_EQ(ValidateTolvaTrunkingPepFw(p.image, nullptr, nullptr), 1);
    EXPECT_EQ(ValidateFcSoftROM(p.image, nullptr, nullptr), 1);
    EXPECT_EQ(ValidateFcSoftROM({}, nullptr, nullptr), 0);
}

// For each value, the index of its set bit gives 1, while the index one above it and a negative
// index give -1.
TEST(ShellChecksumHelpers, FindbitAndVerifyChecksum32) {
    EXPECT_EQ(findbit(0x80, 7, 0), 1);
    EXPECT_EQ(findbit(0x80, 8, 0), -1);
    EXPECT_EQ(findbit(0x8000, 15, 1), 1);
    EXPECT_EQ(findbit(0x8000, 16, 1), -1);
    EXPECT_EQ(findbit(1, -1, 1), -1);
    // The words are 1 and 0xFFFFFFFF, which sum to 0 modulo 2^32. With a size of 4 only the word 1
    // is summed. A size of 0 or an empty buffer gives 0.
    Bytes b = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(VerifyChecksum32(b, 8, 4), 0u);
    EXPECT_EQ(VerifyChecksum32(b, 4, 0), 1u);
    EXPECT_EQ(VerifyChecksum32(b, 0, 0), 0u);
    EXPECT_EQ(VerifyChecksum32({}, 8, 0), 0u);
    // A word that begins below the size but runs past the buffer is not there.
    EXPECT_EQ(VerifyChecksum32(Bytes{2, 0, 0, 0, 5, 0}, 6, 0), 2u);
}

}  // namespace
