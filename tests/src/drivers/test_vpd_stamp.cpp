// VPD stamping over the adapter database and the simulated ioctl driver: one
// copy of the newer families, the validity check, and the first converged
// family's pairs with their restore; the version texts.
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/drivers/vpdstamp.h"
#include "common/src/image/vpd.h"
#include "common/src/shell/regionio.h"
#include "engine_fixture.h"
#include "tests/src/engine_test.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;
using KW = std::vector<dvsim::VpdKeyword>;

constexpr const char *kTrc12 = "0000:03:00.0";  // jfxx: V1..V5 stamped too
constexpr const char *kTrc24Pci = "0000:04:00.0";  // jgxx
constexpr const char *kCna = "0000:05:00.0";    // first converged: FC copies 0x14/0x16, NIC copies 0x2C/0x2D
constexpr uint32_t kCopy0 = 0x100000, kCopy1 = 0x110000, kNic0 = 0x120000, kNic1 = 0x130000;
constexpr uint32_t kVpdSize = 0x200, kNicSize = 0x400;


dvsim::Adapter stamp_board(const char *pci, int host, uint16_t device, std::vector<dvsim::FlashRegion> regions) {
    return sweep::engine_board("VST", pci, host, device, std::move(regions));
}

dvsim::Fleet stamp_fleet() {
    const std::vector<dvsim::FlashRegion> fc = {{0x14, kCopy0, kVpdSize, 0}, {0x16, kCopy1, kVpdSize, 0}};
    std::vector<dvsim::FlashRegion> cna = fc;
    cna.push_back({0x2C, kNic0, kNicSize, 0});
    cna.push_back({0x2D, kNic1, kNicSize, 0});
    dvsim::Fleet fl;
    fl.adapters = {stamp_board(kTrc12, 3, 0x7380, fc), stamp_board(kTrc24Pci, 4, 0x7460, fc),
                   stamp_board(kCna, 5, 0x8110, cna)};
    return fl;
}

// A VPD copy with the keywords the stamping looks for.
Bytes copy(KW rw = {{"V1", "00.00", {}}, {"V3", "00.00.00", {}}, {"V4", "00.00", {}}, {"V5", "00.00", {}},
                    {"RM", "000000", {}}, {"VV", "FFV00.00.00", {}}},
           size_t size = kVpdSize) {
    dvsim::Vpd v;
    v.rw = std::move(rw);
    v.size = size;
    return dvsim::build_vpd(v);
}

std::string keyword(const Bytes &vpd, const char *k) {
    char t[64] = {};
    FindVpdKeyword(vpd, k, t, sizeof t);
    return t;
}

MultibootVersions versions() {
    MultibootVersions v{};
    v.NewEFIVersionMajor = 4, v.NewEFIVersionMinor = 21;
    v.NewRiscFwVersionMajor = 9, v.NewRiscFwVersionMinor = 8, v.NewRiscFwVersionSubMinor = 7;
    v.NewBiosVersionMajor = 3, v.NewBiosVersionMinor = 10;
    v.NewFCodeVersionMajor = 5, v.NewFCodeVersionMinor = 6;
    v.NewMultibootVersionMajor = 1, v.NewMultibootVersionMinor = 3, v.NewMultibootVersionSubMinor = 0;
    return v;
}

// The real region calls, but the first write is answered as done and not made.
int g_lies = 0;
SD_UINT32 lying_write(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 Region) {
    if (g_lies > 0) {
        --g_lies;
        return 0;
    }
    return SDUpdateOptionRomEx2(Device, DisableReset, pBuffer, BufferSize, Region);
}
const region_api_calls kLying = {SDUpdateOptionRomEx, lying_write, SDGetOptionRomLayout,
                                 SDOnlineActivateFlashUpdate};

class Stamp : public EngineTest<stamp_fleet> {
protected:
    void TearDown() override {
        EngineTest::TearDown();
        region_api_install(nullptr);
    }
};

TEST(StampText, VersionFormats) {
    char f[32];
    VpdVersionPair(4, 2, f);
    EXPECT_STREQ(f, "04.02");
    VpdFirmwareVersion(9, 8, 7, f);
    EXPECT_STREQ(f, "09.08.07");
    VpdFirmwareVersion(100, 2, 3, f);
    EXPECT_STREQ(f, "100.002.003");
    VpdMultibootVersion(1, 3, 0, f);
    EXPECT_STREQ(f, "010300");
    VpdDellVersion(1, 3, 0, f);
    EXPECT_STREQ(f, "FFV01.03.00");
    EXPECT_EQ(std::count(f, f + 32, 0), 32 - 11) << "zero-filled";
}

// One copy of the newer families: what is stamped by TRC type and keyword,
// what is refused before anything is written.
TEST_F(Stamp, R7KCopy) {
    dvsim::Vpd vv_walk_off;  // RM stamps; the search for VV runs off an image without its end tag
    vv_walk_off.id = "Flex adapter";
    vv_walk_off.rw = {{"RM", "000000", {}}};
    vv_walk_off.end_tag = false;
    vv_walk_off.size = kVpdSize;
    dvsim::Vpd bad_sum;
    bad_sum.rw = {{"RM", "000000", {}}};
    bad_sum.bad_checksum = true;
    bad_sum.size = kVpdSize;
    struct Case {
        const char *what;
        const char *pci;
        Bytes vpd;
        int32_t rc;
        bool written;
        std::string v1, v3, rm, v9, vv;
    };
    const Case cases[] = {
        {"type 12: every keyword", kTrc12, copy(), 0, true, "04.21", "09.08.07", "010300", "", "FFV01.03.00"},
        {"type 24: not V1 to V5", kTrc24Pci, copy(), 0, true, "00.00", "00.00.00", "010300", "", "FFV01.03.00"},
        {"V9 without RM", kTrc24Pci, copy({{"V9", "000000", {}}}), 0, true, "", "", "", "010300", ""},
        {"neither RM nor V9: written with VV", kTrc24Pci, copy({{"VV", "FFV00.00.00", {}}}), 0, true, "", "", "", "",
         "FFV01.03.00"},
        {"blank", kTrc24Pci, Bytes(kVpdSize, 0xFF), 166, false, "", "", "", "", ""},
        {"VV refused, not absent", kTrc24Pci, dvsim::build_vpd(vv_walk_off), 168, false, "", "", "000000", "", ""},
        {"RV sum wrong: left alone", kTrc24Pci, dvsim::build_vpd(bad_sum), 161, false, "", "", "000000", "", ""},
    };
    const MultibootVersions v = versions();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        flash(c.pci).place(kCopy0, c.vpd);
        flash(c.pci).clear_logs();
        Bytes back(kVpdSize, 0xEE);
        EXPECT_EQ(UpdateR7KVpdRegion(engine->device(c.pci), &v, 0x14, kVpdSize, back.data(), 0), c.rc);
        const Bytes now = flash(c.pci).read(kCopy0, kVpdSize);
        EXPECT_EQ(now != c.vpd, c.written);
        if (!c.written) {
            EXPECT_TRUE(flash(c.pci).writes().empty());
            continue;
        }
        EXPECT_EQ(back, now) << "the stamped copy is handed back";
        EXPECT_EQ(verifyVpdChecksum(now), 0);
        EXPECT_EQ(keyword(now, "V1"), c.v1);
        EXPECT_EQ(keyword(now, "V3"), c.v3);
        EXPECT_EQ(keyword(now, "RM"), c.rm);
        EXPECT_EQ(keyword(now, "V9"), c.v9);
        EXPECT_EQ(keyword(now, "VV"), c.vv);
    }
}

TEST_F(Stamp, R7KCopyReadsAndReadBack) {
    const MultibootVersions v = versions();
    SDMDevice *d = engine->device(kTrc24Pci);
    // Eighteen failed reads, 5 s apart, then 37.
    flash(kTrc24Pci).place(kCopy0, copy());
    engine->sim().faults().add("optrom.read", Fault::refuse(18));
    engine->sim().clear_sleeps();
    EXPECT_EQ(UpdateR7KVpdRegion(d, &v, 0x14, kVpdSize, nullptr, 0), 37);
    EXPECT_EQ(engine->sim().sleeps(), std::vector<double>(18, 5.0));
    engine->sim().faults().clear();
    // A write answered as done that did not land: 161, the copy as it was.
    region_api_install(&kLying);
    g_lies = 1;
    EXPECT_EQ(UpdateR7KVpdRegion(d, &v, 0x14, kVpdSize, nullptr, 0), 161);
    EXPECT_EQ(flash(kTrc24Pci).read(kCopy0, kVpdSize), copy());
    region_api_install(nullptr);
    // Codes outside the list, and the wrappers.
    EXPECT_EQ(UpdateR7KVpdRegion(d, &v, 0x15, kVpdSize, nullptr, 0), 37);
    EXPECT_EQ(UpdateR7KVpdRegion(nullptr, &v, 0x14, kVpdSize, nullptr, 0), 8);
    EXPECT_EQ(UpdateAndRestoreVarnoFcVPD(d, &v, kVpdSize, 0x16, 0), 166) << "copy 1 is erased";
    EXPECT_EQ(UpdateAndRestoreR7KVPD(d, &v, kVpdSize, 0), 37) << "no region 0x81";
}

TEST_F(Stamp, CheckForValidVpdRegion) {
    SDMDevice *d = engine->device(kTrc24Pci);
    struct Case {
        const char *what;
        Bytes vpd;
        uint32_t region, size;
        int32_t rc;
    };
    Bytes no_end = copy();
    std::replace(no_end.begin(), no_end.end(), uint8_t{0x78}, uint8_t{0x79});
    const Case cases[] = {
        {"valid", copy(), 0x14, kVpdSize, 0},
        {"size 0: not read", Bytes(kVpdSize, 0xFF), 0x14, 0, 0},
        {"blank", Bytes(kVpdSize, 0x00), 0x14, kVpdSize, 166},
        {"no end tag", no_end, 0x14, kVpdSize, 161},
        {"not in the layout", copy(), 0x50, kVpdSize, 37},
        {"not a VPD code", copy(), 0x15, kVpdSize, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        flash(kTrc24Pci).place(kCopy0, c.vpd);
        EXPECT_EQ(CheckForValidVpdRegion(d, c.region, c.size), c.rc);
    }
}

// The first converged family's pairs: copy 0 and copy 1 valid, blank or
// corrupt, as one table for the FC and the NIC routine. A write stored with a
// byte wrong that only a later read shows (the device API's own read-back
// passes it) is a failed stamp with the copy as it was, which a rerun stamps.
TEST_F(Stamp, FirstConvergedPairs) {
    const MultibootVersions v = versions();
    dvsim::Image im;
    im.version[0] = 1, im.version[1] = 3, im.version[2] = 0;
    const Bytes image = dvsim::build_image(im);
    SDMDevice *d = engine->device(kCna);
    enum class C { valid, blank, corrupt };
    struct Case {
        const char *what;
        C c0, c1;
        int32_t rc;
        bool c0_stamped, c1_stamped;
        bool c0_is_c1;  // copy 0 holds copy 1's stamped image
        bool c1_is_c0;
        int wrong = -1;  // the write of the run stored wrong behind the read-back
    };
    const Case cases[] = {
        {"both valid", C::valid, C::valid, 0, true, true, false, false},
        {"blank copy 0", C::blank, C::valid, 0, true, true, true, false},
        {"corrupt copy 0", C::corrupt, C::valid, 0, true, true, true, false},
        {"single port: blank copy 1", C::valid, C::blank, 0, true, false, false, false},
        {"corrupt copy 1", C::valid, C::corrupt, 0, true, true, false, true},
        {"both blank", C::blank, C::blank, 166, false, false, false, false},
        {"copy 0 reads back wrong later", C::valid, C::valid, 39, false, false, false, false, 0},
        {"copy 1 reads back wrong later", C::valid, C::valid, 39, true, false, false, false, 1},
        {"restore of blank copy 0 reads back wrong later", C::blank, C::valid, 166, false, true, false, false, 1},
    };
    for (bool nic : {false, true}) {
        const uint32_t size = nic ? kNicSize : kVpdSize;
        const uint32_t at0 = nic ? kNic0 : kCopy0, at1 = nic ? kNic1 : kCopy1;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(nic ? "NIC, " : "FC, ") + c.what);
            auto make = [&](C k, const char *sn) {
                if (k == C::blank) return Bytes(size, 0xFF);
                dvsim::Vpd vp;
                vp.ro = {{"SN", sn, {}}};
                vp.rw = {{"V1", "00.00", {}}, {"RM", "000000", {}}};
                vp.size = size;
                vp.bad_checksum = k == C::corrupt;
                Bytes b = dvsim::build_vpd(vp);
                // A NIC copy's tail past the 512-byte working part.
                if (nic) std::fill(b.begin() + 0x200, b.end(), uint8_t(sn[3]));
                return b;
            };
            const Bytes before0 = make(c.c0, "SN-0"), before1 = make(c.c1, "SN-1");
            flash(kCna).place(at0, before0);
            flash(kCna).place(at1, before1);
            auto run = [&] { return nic ? UpdateAndRestoreNicVpds(d, image, size, 0) : UpdateAndRestoreFCVpds(d, &v, size, 0); };
            if (c.wrong >= 0)
                engine->sim().faults().add("optrom.write", Fault::hidden_store(size / 2, 0x01, 1).after(c.wrong));
            EXPECT_EQ(run(), c.rc);
            engine->sim().faults().clear();
            const Bytes now0 = flash(kCna).read(at0, size), now1 = flash(kCna).read(at1, size);
            EXPECT_EQ(keyword(now0, "RM") == "010300", c.c0_stamped);
            EXPECT_EQ(keyword(now1, "RM") == "010300", c.c1_stamped);
            if (c.c0_stamped) {
                EXPECT_EQ(verifyVpdChecksum(now0), 0);
                EXPECT_EQ(keyword(now0, "SN"), c.c0_is_c1 ? "SN-1" : "SN-0");
            }
            if (c.c1_is_c0) {
                EXPECT_EQ(now1, now0);
            }
            if (!c.c0_stamped) {
                EXPECT_EQ(now0, before0);
            }
            if (!c.c1_stamped) {
                EXPECT_EQ(now1, before1);
            }
            if (c.wrong >= 0) {
                EXPECT_EQ(run(), 0) << "rerun";
                const Bytes again0 = flash(kCna).read(at0, size);
                EXPECT_EQ(keyword(again0, "RM"), "010300");
                EXPECT_EQ(keyword(again0, "SN"), c.c0 == C::valid ? "SN-0" : "SN-1");
                EXPECT_EQ(keyword(flash(kCna).read(at1, size), "RM"), "010300");
                EXPECT_EQ(verifyVpdChecksum(again0), 0);
            }
            if (nic && c.c0_stamped && !c.c0_is_c1) {
                EXPECT_TRUE(std::equal(now0.begin() + 0x200, now0.end(), before0.begin() + 0x200)) << "tail kept";
            }
            if (!nic && c.c0_stamped) {
                EXPECT_EQ(keyword(now0, "V1"), "04.21");
            }
        }
    }
    // The FC copies as read before the component writes: a byte that the
    // device API's own stamp stored wrong since is not carried on.
    {
        const Bytes before = copy();
        Bytes since = before;
        since[kVpdSize / 2] ^= 0x01;  // past the end tag
        flash(kCna).place(kCopy0, since);
        flash(kCna).place(kCopy1, before);
        const std::map<uint32_t, Bytes> was = {{0x14, before}, {0x16, before}};
        EXPECT_EQ(UpdateAndRestoreFCVpds(d, &v, kVpdSize, 0, &was), 0);
        EXPECT_EQ(keyword(flash(kCna).read(kCopy0, kVpdSize), "RM"), "010300");
        EXPECT_EQ(flash(kCna).read(kCopy0, kVpdSize), flash(kCna).read(kCopy1, kVpdSize));
    }
    EXPECT_EQ(UpdateNicVpdRegion(d, image, 0x14, kNicSize, nullptr, 0), 26);
    EXPECT_EQ(UpdateFCVpdRegion(d, &v, 0x2C, kVpdSize, nullptr, 0), 36);
    UpdateVpdRetCode(454);
    EXPECT_EQ(GetVpdUpdateRetCode(), 454);
}

}  // namespace
