// The sweep's independent reader: image-status records and the three rules
// that name the active set, the memo block, VPD tags and checksum, and the
// adapter's values an update keeps.
#include <cstring>
#include <gtest/gtest.h>

#include "flash_oracle.h"
#include "sim/imgbuild.h"
#include "sweep.h"

namespace {

using Bytes = std::vector<uint8_t>;
using oracle::kSigJhxx;
using oracle::kSigJkxx;

TEST(OracleStatus, ValidityNeedsSignatureAndSumAndTheApiAlsoTheMask)
{
    Bytes good = oracle::make_status(1, 0x1234, 0x12, kSigJhxx);
    auto r = oracle::read_status(good, kSigJhxx);
    EXPECT_TRUE(r.valid());
    EXPECT_TRUE(r.api_valid());
    EXPECT_EQ(r.gen, 0x1234);
    EXPECT_EQ(r.components, 0x12);
    EXPECT_FALSE(oracle::read_status(good, kSigJkxx).valid()); // another family's signature
    Bytes bad_sum = good;
    bad_sum[6] ^= 1;
    EXPECT_FALSE(oracle::read_status(bad_sum, kSigJhxx).valid());
    auto off = oracle::read_status(oracle::make_status(0, 3, 0, kSigJhxx), kSigJhxx);
    EXPECT_TRUE(off.valid());
    EXPECT_FALSE(off.api_valid());
    EXPECT_FALSE(oracle::read_status(Bytes(16, 0xFF), kSigJhxx).valid()); // erased
    EXPECT_FALSE(oracle::read_status(Bytes(15, 0), kSigJhxx).valid());    // short
}

TEST(OracleStatus, TheRulesThatNameTheActiveSet)
{
    auto rec = [](int mask, uint16_t gen) {
        return mask < 0 ? oracle::read_status(Bytes(16, 0xFF), kSigJhxx)
                        : oracle::read_status(oracle::make_status(static_cast<uint8_t>(mask), gen, 0, kSigJhxx), kSigJhxx);
    };
    struct Case {
        const char *what;
        int pm;
        uint16_t pg;
        int sm; // -1: erased record
        uint16_t sg;
        bool jkxx;
        oracle::ActiveSets want; // engine, API image set, API regions
    } cases[] = {
        {"primary on, secondary off", 1, 5, 0, 4, false, {1, 1, 1}},
        {"after a switch to set 2", 0, 5, 1, 6, false, {2, 2, 2}},
        {"switch half done: both on, newer secondary", 1, 5, 1, 6, false, {2, 2, 2}},
        {"both on, newer primary", 1, 7, 1, 6, false, {1, 1, 1}},
        // Ties: the engine and the jkxx reader keep set 1, the image-set reader set 2.
        {"both on, equal generations", 1, 5, 1, 5, false, {1, 2, 1}},
        {"secondary erased", 1, 5, -1, 0, false, {1, 1, 1}},
        {"both erased, jhxx", -1, 0, -1, 0, false, {1, 0, 1}},
        {"both erased, jkxx", -1, 0, -1, 0, true, {1, 2, 1}},
        // Masks decide the engine's choice before generations do.
        {"primary off but newer", 0, 9, 1, 2, false, {2, 2, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto a = oracle::active_sets(rec(c.pm, c.pg), rec(c.sm, c.sg), c.jkxx);
        EXPECT_EQ(a.engine, c.want.engine);
        EXPECT_EQ(a.api_image, c.want.api_image);
        EXPECT_EQ(a.api_regions, c.want.api_regions);
    }
}

TEST(OracleStatus, TheAuxiliaryRecordInForceGivesTheGroups)
{
    using oracle::kSigAux;
    auto rec = [](int mask, uint16_t gen, uint8_t bits) {
        return mask < 0 ? oracle::read_status(Bytes(16, 0xFF), kSigAux)
                        : oracle::read_status(oracle::make_status(static_cast<uint8_t>(mask), gen, bits, kSigAux), kSigAux);
    };
    struct Case {
        const char *what;
        int pm; // -1: erased record
        uint16_t pg;
        uint8_t pb;
        int sm;
        uint16_t sg;
        uint8_t sb;
        uint8_t want; // groups in copy 2
    } cases[] = {
        {"primary in force", 1, 3, 0x02, 0, 2, 0x1F, 0x02},
        {"secondary in force; NVMe from the primary", 0, 3, 0x10, 1, 4, 0x0F, 0x1F},
        {"secondary in force, primary NVMe in copy 1", 0, 3, 0x00, 1, 4, 0x13, 0x03},
        {"secondary erased", 1, 3, 0x05, -1, 0, 0, 0x05},
        {"primary erased", -1, 0, 0, 1, 4, 0x03, 0x03},
        // A flip that wrote its new record and not the other: the newer one.
        {"both on, newer secondary", 1, 3, 0x02, 1, 4, 0x03, 0x03},
        {"both on, newer primary", 1, 5, 0x01, 1, 4, 0x03, 0x01},
        {"both erased", -1, 0, 0, -1, 0, 0, 0x00},
        {"bits above the five groups ignored", 1, 3, 0xE2, 0, 2, 0, 0x02},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(oracle::aux_groups(rec(c.pm, c.pg, c.pb), rec(c.sm, c.sg, c.sb)), c.want);
    }
}

// On two image sets, a set made active must be the one the operation wrote,
// wholly new: a switch to a set still wholly old reads as bootable but runs
// the old firmware under the new records.
TEST(OracleJudge, ASetMadeActiveIsWhollyNew)
{
    const uint32_t sig = oracle::kSigJhxx;
    sweep::Scenario sc;
    sc.two_set = true;
    sc.regions = {{"P", 0, 32, sweep::Region::Role::status_primary},
                  {"S", 32, 32, sweep::Region::Role::status_secondary},
                  {"A1", 64, 32, sweep::Region::Role::plain, 1},
                  {"A2", 96, 32, sweep::Region::Role::plain, 2}};
    sc.written = {"P", "S", "A2"};
    auto flash = [&](uint8_t pm, uint16_t pg, uint8_t sm, uint16_t sg, uint8_t a2) {
        Bytes f(128, 0xFF);
        const Bytes p = oracle::make_status(pm, pg, 0, sig), s = oracle::make_status(sm, sg, 0, sig);
        std::copy(p.begin(), p.end(), f.begin());
        std::copy(s.begin(), s.end(), f.begin() + 32);
        std::fill(f.begin() + 64, f.begin() + 96, 0x11);
        std::fill(f.begin() + 96, f.end(), a2);
        return f;
    };
    const Bytes I = flash(1, 2, 0, 1, 0x22), G = flash(0, 2, 1, 3, 0x33);
    struct Case {
        const char *what;
        Bytes F;
        bool finding;
    };
    const Case cases[] = {
        {"switched to the written set", G, false},
        {"nothing done", I, false},
        {"written, not switched", flash(1, 2, 0, 1, 0x33), false},
        {"switched to a set still wholly old", flash(0, 2, 1, 3, 0x22), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string all;
        for (const std::string &f : sweep::judge(sc, I, c.F, G, nullptr, false, false))
            all += f + "\n";
        EXPECT_EQ(all.find("set 2 was made active but is not wholly new") != std::string::npos, c.finding) << all;
    }
}

// What the adapter had is judged against the flash before the run, not the
// fault-free run: a VPD's identity items (not the versions a stamp writes)
// and a scenario's kept data, unless every region it lives in is old.
TEST(OracleJudge, WhatTheAdapterHadIsKept)
{
    // ID, a read-only section with SN, V3 and RV, the end tag.
    auto vpd = [](const std::string &sn, const std::string &v3) {
        Bytes b = {0x82, 2, 0, 'I', 'D', 0x90, static_cast<uint8_t>(3 + sn.size() + 3 + v3.size() + 4), 0, 'S', 'N',
                   static_cast<uint8_t>(sn.size())};
        b.insert(b.end(), sn.begin(), sn.end());
        b.insert(b.end(), {'V', '3', static_cast<uint8_t>(v3.size())});
        b.insert(b.end(), v3.begin(), v3.end());
        b.insert(b.end(), {'R', 'V', 1});
        uint8_t sum = 0;
        for (uint8_t c : b)
            sum += c;
        b.push_back(static_cast<uint8_t>(0u - sum));
        b.push_back(0x78);
        b.resize(64, 0xFF);
        return b;
    };
    sweep::Scenario sc;
    sc.regions = {{"V", 0, 64, sweep::Region::Role::vpd}, {"B", 64, 64}};
    sc.written = {"V", "B"};
    sc.kept = {{"the MAC", {"B"}, [](std::span<const uint8_t> f) { return Bytes(f.begin() + 64, f.begin() + 70); }}};
    auto flash = [&](const std::string &sn, const std::string &v3, uint8_t mac, uint8_t rest) {
        Bytes f = vpd(sn, v3);
        f.resize(128, rest);
        std::fill(f.begin() + 64, f.begin() + 70, mac);
        return f;
    };
    const Bytes I = flash("SN01", "01.02.03", 0x0A, 0x11);
    struct Case {
        const char *what;
        Bytes F;
        std::string finding;
    };
    const Case cases[] = {
        {"versions stamped, the rest new", flash("SN01", "02.00.00", 0x0A, 0x22), ""},
        {"the serial number zeroed", flash(std::string(4, '\0'), "02.00.00", 0x0A, 0x22),
         "VPD V changed an identity item: SN\n"},
        {"the MAC table the template's", flash("SN01", "02.00.00", 0x0B, 0x22), "the MAC not kept\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool golden : {true, false}) {
            const sweep::Outcome ok(true, 0);
            std::string all;
            for (const std::string &f : sweep::judge(sc, I, c.F, c.F, golden ? &ok : nullptr, false, false))
                all += f + "\n";
            EXPECT_EQ(all, c.finding);
        }
    }
    // Mid-run, a region being written may hold anything.
    EXPECT_TRUE(sweep::judge(sc, I, flash("SN01", "02.00.00", 0x0B, 0x22), I, nullptr, false, true).empty());
    EXPECT_EQ(oracle::vpd_identity(Bytes{0x82, 9, 0, 'I'}).back().first, "??");
}

// The BIOS defaults are read from the boot code of the set in force: a
// switch to a boot code without the adapter's block, or with it in only one
// of its BIOS images, drops them.
TEST(OracleJudge, BiosDefaultsOfTheBootCodeInForce)
{
    using Role = sweep::Region::Role;
    sweep::Scenario sc;
    sc.regions = {{"P", 0, 16, Role::status_primary}, {"S", 16, 16, Role::status_secondary},
                  {"7", 1024, 2048, Role::plain, 1}, {"9", 3072, 2048, Role::plain, 2}};
    sc.written = {"P", "S", "9"};
    sc.two_set = true;
    sc.kept = {sweep::bios_defaults(sc, {"7", "9"})};
    constexpr uint8_t adapter = 0xA7, image = 0x11;
    // Set `active` in force; each boot code holds a 1 KiB image per value
    // given, with a block of those values at 0x80 (0: none).
    auto flash = [](int active, std::vector<uint8_t> one, std::vector<uint8_t> two) {
        Bytes f(5120, 0xFF);
        const Bytes p = oracle::make_status(active == 1, 2, 0, kSigJhxx), s = oracle::make_status(active == 2, 2, 0, kSigJhxx);
        std::copy(p.begin(), p.end(), f.begin());
        std::copy(s.begin(), s.end(), f.begin() + 16);
        for (auto [at, seeds] : {std::pair{1024, one}, std::pair{3072, two}})
            for (size_t i = 0; i < seeds.size(); ++i)
                if (seeds[i])
                    dvsim::put_rom_defaults(f, at + 1024 * i + 0x80, seeds[i]);
        return f;
    };
    const Bytes I = flash(1, {adapter}, {adapter});
    struct Case {
        const char *what;
        Bytes F;
        bool kept;
    };
    const Case cases[] = {
        {"switched to a boot code that carries them", flash(2, {adapter}, {adapter, 0}), true},
        {"switched to the image's", flash(2, {adapter}, {image}), false},
        {"switched to one without a block", flash(2, {adapter}, {0}), false},
        {"only the first BIOS image carries them", flash(2, {adapter}, {adapter, image}), false},
        {"the set not in force written with the image's", flash(1, {adapter}, {image}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string all;
        for (const std::string &f : sweep::judge(sc, I, c.F, c.F, nullptr, false, false))
            all += f + "\n";
        EXPECT_EQ(all.find("the BIOS defaults of the boot code not kept") == std::string::npos, c.kept) << all;
    }
    // A marker with no room for its block behind it.
    EXPECT_EQ(oracle::bios_defaults(Bytes{'M', 'E', 'T', 'R', 'C', ' ', 1, 2}), (Bytes{'?', '?'}));
}

// The subsystem vendor bytes: the two behind each x86 image's "SVID" tag, in
// the order met; none in an image without one.
TEST(OracleJudge, BiosVendorBytes)
{
    dvsim::RomImage bios;
    bios.kind = dvsim::RomKind::CommonBios;
    dvsim::RomImage efi = bios;
    efi.kind = dvsim::RomKind::Efi;
    dvsim::Chain c;
    c.images = {bios, efi, bios};
    Bytes b = dvsim::build_chain(c);
    // The third image (each is 1 KiB) names another vendor.
    b[2048 + 0x20] = 0xD5;
    b[2048 + 0x21] = 0xC3;
    EXPECT_EQ(oracle::bios_vendor_bytes(b), (Bytes{0, 0, 0xD5, 0xC3}));
    EXPECT_EQ(oracle::bios_vendor_bytes(Bytes(64, 0xFF)), Bytes{});
    EXPECT_EQ(oracle::bios_vendor_bytes(Bytes{'S', 'V', 'I', 'D', 1}), (Bytes{'?', '?'}));
}

// An online driver's result against the activations logged: 0 needs the
// firmware's activation after the last write, 201 none; a failure claims
// nothing, also when the switch had been made.
TEST(OracleJudge, ActivationByResult)
{
    constexpr uint32_t kFirmware = 0x2025C;
    sweep::Scenario online;
    online.online_activation = kFirmware;
    const std::string fw = dvsim::reset_key(kFirmware), other = dvsim::reset_key(0x20261);
    const std::vector<std::string> write_then_reset = {"optrom.write", "optrom.region_write:2", "optrom.write", fw};
    const std::vector<std::string> reset_then_write = {"optrom.write", fw, "optrom.write", "optrom.region_write:150"};
    const std::vector<std::string> writes_only = {"optrom.write", "optrom.write"};
    struct Case {
        const char *what;
        bool online;
        sweep::Outcome o;
        std::vector<uint32_t> activated;
        std::vector<std::string> trace;
        std::string finding; // "" none
    };
    const std::string no_activation = "0 reported without the activation after the last write";
    const std::string activated = "201 reported, yet the new firmware was activated";
    const Case cases[] = {
        {"0, activated after the last write", true, {true, 0}, {kFirmware}, write_then_reset, ""},
        {"0 without an activation", true, {true, 0}, {}, writes_only, no_activation},
        {"0, activated before a later write", true, {true, 0}, {kFirmware}, reset_then_write, no_activation},
        {"0, only another code reset", true, {true, 0}, {0x20261}, {"optrom.write", other}, no_activation},
        {"201 without an activation", true, {true, 201}, {}, writes_only, ""},
        {"201 over a real activation", true, {true, 201}, {kFirmware}, write_then_reset, activated},
        {"a failure after a real switch", true, {false, 524}, {}, writes_only, ""},
        {"a failure after an activation", true, {false, 467}, {kFirmware}, write_then_reset, ""},
        {"not an online driver", false, {true, 0}, {}, writes_only, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sweep::Scenario sc = online;
        if (!c.online)
            sc.online_activation = 0;
        std::vector<dvsim::FlashOp> ops;
        for (uint32_t code : c.activated)
            ops.push_back({code, 0, 0});
        const std::vector<std::string> got = sweep::activation_by_result(sc, c.o, ops, c.trace);
        if (c.finding.empty())
            EXPECT_TRUE(got.empty()) << got.front();
        else
            EXPECT_EQ(got, std::vector<std::string>{c.finding});
    }
}

TEST(OracleMemo, SignatureLengthAndSum)
{
    Bytes m(64, 0xFF);
    uint32_t w[12] = {0x53424D46, 12, 3, 0, 0x01020304};
    uint32_t sum = 0;
    for (uint32_t x : w)
        sum += x;
    w[3] = 0u - sum;
    std::memcpy(m.data(), w, sizeof w);
    EXPECT_TRUE(oracle::memo_block_ok(m));
    Bytes stamped = m;
    stamped[37] ^= 0x10; // the update time
    stamped[12] ^= 0x01; // and the checksum
    EXPECT_TRUE(oracle::memo_same_but_stamp(m, stamped));
    EXPECT_FALSE(oracle::memo_block_ok(stamped));
    Bytes version = m;
    version[20] ^= 1;
    EXPECT_FALSE(oracle::memo_same_but_stamp(m, version));
    Bytes long_len = m;
    long_len[4] = 17; // 68 bytes: past the region
    EXPECT_FALSE(oracle::memo_block_ok(long_len));
    EXPECT_FALSE(oracle::memo_block_ok(Bytes(64, 0xFF)));
}

TEST(OracleVpd, TagsAndChecksum)
{
    Bytes v = oracle::make_vpd("SN0001", 256);
    EXPECT_TRUE(oracle::vpd_ok(v));
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        bool ok;
    } cases[] = {
        {"a serial-number byte", 30, 'X', false},
        {"the checksum byte", 38, 0, false},
        // Bytes after RV are not covered, the end tag aside.
        {"a byte after the end tag", 100, 0x00, true},
        {"the end tag", 39, 0x00, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = v;
        ASSERT_LT(c.at, b.size());
        b[c.at] = c.value;
        EXPECT_EQ(oracle::vpd_ok(b), c.ok);
    }
    EXPECT_FALSE(oracle::vpd_ok(Bytes(256, 0xFF)));
    EXPECT_FALSE(oracle::vpd_ok(Bytes(256, 0x00)));
    EXPECT_FALSE(oracle::vpd_ok(Bytes(v.begin(), v.begin() + 20))); // cut inside the identifier
}

} // namespace
