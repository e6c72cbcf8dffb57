// Image combining: each family's loop over an image holding components for
// several card types and chip revisions, the placers' failures, the three
// patchers byte for byte, and the stamped table copy on the virtual clock.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/drivers/r7koptionrom.h"
#include "common/src/shell/strutil.h"
#include "sim/sim.h"
#include "tests/src/image/family_images.h"

namespace {

using famimg::gresk_part;
// Each test builds an image from the famimg fixtures with dvsim::build_image and hands it to a
// family's combine entry point along with a zeroed update buffer of the same size. It then
// compares that buffer with the image, span by span, using the offsets that build_image recorded
// in the Layout. The Combine fixture creates a fresh dvsim::Sim before each test, so the stamped
// table reads that simulator's clock. The Patchers test needs no simulator: it calls the three
// patch functions directly on byte vectors made by gresk_part, and these three signatures pick
// which patcher a part is meant for.
constexpr uint32_t kPreload = famimg::kGreskPreloadSig, kFbc = famimg::kGreskFbcSig, kPep = famimg::kGreskPepSig;

using dvsim::Bytes;
using famimg::Family;

// Reads four bytes at `at` through memcpy in host byte order, so the read need not be aligned;
// nothing checks bounds, so callers keep `at + 4` within the buffer.
uint32_t le32(const Bytes &b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// The two-byte counterpart of le32, under the same rule that `at + 2` must lie within the buffer.
uint16_t le16(const Bytes &b, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// The family's sound image; the Gresk patched components carry the signatures
// and lengths the patchers ask for.
dvsim::Image sound(Family f) {
    dvsim::Image im = famimg::updatable_image_of(f);
    // Only Gresk images get the patchable parts; the other families keep the updatable image as it
    // is.
    if (f == Family::Gresk) famimg::patchable_gresk_parts(im);
    return im;
}

// Sends the call to the family's combiner with image offset 0; the FirstConverged and R7K
// combiners take no revision, so `rev` is dropped for them.
int16_t combine(Family f, std::span<uint8_t> update, std::span<const uint8_t> image, short card,
                const sHbaIdentifiers *ids, uint16_t rev) {
    switch (f) {
    case Family::FirstConverged: return CombineImageComponentsInBuffer(update, image, 0, card, ids);
    case Family::R7K: return CombineR7KImageComponentsInBuffer(update, image, 0, card, ids);
    case Family::Varno: return CombineVarnoImageComponentsInBuffer(update, image, 0, card, ids, rev);
    case Family::Pruna: return CombinePrunaImageComponentsInBuffer(update, image, 0, card, ids, rev);
    case Family::Tolva: return CombineTolvaImageComponentsInBuffer(update, image, 0, card, ids, rev);
    case Family::Gresk: return CombineGreskImageComponentsInBuffer(update, image, 0, card, ids, rev);
    }
    // Reached only for a Family value outside the switch; 0 then matches no expected count.
    return 0;
}

// True for the families whose combiner takes a chip revision, which decides both the expected
// outcome of the other-revision extra and which counting function the result is checked against.
bool chip_filter(Family f) { return f != Family::FirstConverged && f != Family::R7K; }

// A code each family copies unchanged, and one it does not know.
uint16_t plain_code(Family f) {
    // Picks a per-family region code for the extras; R7K, Varno and Pruna fall to the default.
    switch (f) {
    case Family::FirstConverged: return 0x40;
    case Family::Tolva: return 0x66;
    case Family::Gresk: return 0x103;
    default: return 0x97;
    }
}

// Every TEST_F gets its own Sim, and TearDown releases it, so no clock state carries from one test
// to the next.
class Combine : public testing::Test {
protected:
    // The virtual clock: the stamped table's time is the simulator's.
    void SetUp() override { sim = std::make_unique<dvsim::Sim>(); }
    void TearDown() override { sim.reset(); }
    std::unique_ptr<dvsim::Sim> sim;
};

// Components of another card type, of card type 0 or the swap bit alone, of a
// code the family does not know, and of another chip revision: only those
// meant for the adapter are placed, the unknown code is counted, and the
// update buffer's table copy carries the clock's time and a matching sum.
TEST_F(Combine, EachFamilyPlacesWhatIsMeantForTheAdapter) {
    for (Family f : famimg::kAllFamilies) {
        SCOPED_TRACE(famimg::name_of(f));
        const famimg::Adapter a = famimg::adapter_of(f);
        dvsim::Image im = sound(f);
        // Taken before the extras are appended, so extra k sits at layout index sound_parts + k.
        const size_t sound_parts = im.components.size();
        struct Extra {
            const char *what;
            uint16_t region, card, rev;
            bool placed, counted;
        };
        const uint16_t code = plain_code(f);
        // `placed` says the extra's bytes must be copied into the update buffer and `counted` says
        // it adds one to the returned total; the unknown code is counted without being placed,
        // while card type 0 and 0x8000 on their own are treated as matching the adapter.
        const Extra extras[] = {
            {"another card type", code, 2, 0, false, false},
            {"mask 0", code, 0, 0, true, true},
            {"swap bit alone", code, 0x8000, 0, true, true},
            {"unknown code", 0x3F, 1, 0, false, true},
            {"another chip revision", code, 1, 0x77, !chip_filter(f), !chip_filter(f)},
        };
        for (const Extra &e : extras) {
            dvsim::Component c = famimg::component(e.region, 96, e.card, e.rev);
            // Each extra is filled with its own byte (0xA0 for the first up to 0xA4 for the fifth,
            // the index coming from the pointer difference), so a copy at the wrong place would
            // show.
            c.bytes.assign(96, static_cast<uint8_t>(0xA0 + (&e - extras)));
            im.components.push_back(c);
        }
        dvsim::Layout lay;
        const Bytes image = dvsim::build_image(im, &lay);
        const sHbaIdentifiers ids = famimg::identifiers_of(f);
        // Zero-filled, so a component that is not placed reads as 96 zero bytes at its offset.
        Bytes update(image.size(), 0);
        int16_t got = combine(f, update, image, a.card_type, &ids, a.chip_rev);
        // For example, with N sound parts a chip-filtering family expects N + 3 (mask 0, swap bit,
        // unknown code) and FirstConverged or R7K expect N + 4, since the other-revision extra is
        // counted too.
        uint16_t expected = static_cast<uint16_t>(sound_parts);
        for (const Extra &e : extras) expected = static_cast<uint16_t>(expected + e.counted);
        EXPECT_EQ(got, expected);
        // The combiner's count must also agree with the family's own counting function over the
        // same image.
        EXPECT_EQ(got, chip_filter(f) ? HowManyImagesForCardTypeGeneric(image, a.card_type, a.chip_rev)
                                      : HowManyImagesForCardType(image, a.card_type));
        for (size_t k = 0; k < std::size(extras); ++k) {
            const size_t at = lay.component_offsets[sound_parts + k];
            // Compares at the same offset in both buffers, since the combiner writes each
            // component where it lies in the image.
            Bytes want = extras[k].placed ? Bytes(image.begin() + at, image.begin() + at + 96) : Bytes(96, 0);
            EXPECT_EQ(Bytes(update.begin() + at, update.begin() + at + 96), want) << extras[k].what;
        }
        // Between the components nothing is written.
        std::vector<bool> covered(update.size(), false);
        // Marks every component's span as written-to-allow; the table occupies the span from
        // offset 0.
        for (size_t k = 0; k < im.components.size(); ++k)
            std::fill_n(covered.begin() + lay.component_offsets[k], im.components[k].bytes.size(), true);
        std::fill_n(covered.begin(), lay.table_length, true);
        size_t stray = 0;
        // Counts nonzero bytes outside every component and the table; any such byte means a write
        // landed between components.
        for (size_t i = 0; i < update.size(); ++i) stray += !covered[i] && update[i] != 0;
        EXPECT_EQ(stray, 0u);
        // The table copy: the clock's time (10:00 on 15 January 2024), originator 4, its sum.
        const size_t ts = lay.timestamp_offset;
        // Stamp layout within the table copy: year at +6 (two bytes), month at +8, day at +9, hour
        // at +10, minute at +11 and originator at +13.
        EXPECT_EQ(le16(update, ts + 6), 2024);
        EXPECT_EQ(update[ts + 8], 1);
        EXPECT_EQ(update[ts + 9], 15);
        EXPECT_EQ(update[ts + 10], 10);
        EXPECT_EQ(update[ts + 11], 0);
        EXPECT_EQ(update[ts + 13], 4);
        // Takes table_length plus two bytes and zeroes bytes 8 and 9, where the stored sum lives,
        // so the recomputed sum does not include itself; the third argument is the word at offset
        // 6.
        Bytes table(update.begin(), update.begin() + lay.table_length + 2);
        table[8] = table[9] = 0;
        EXPECT_EQ(le16(update, 8), dvsim::table_checksum(table.data(), table.size(), le16(update, 6)));
    }
}

// The R7K family places both NIC firmware copies whatever the revision.
TEST_F(Combine, R7KPlacesBothNicFirmwareCopies) {
    dvsim::Image im = sound(Family::R7K);
    // Both copies carry revision 0x99; the R7K combiner takes no revision, so each must still be
    // counted and placed.
    for (uint16_t code : {uint16_t(0x74), uint16_t(0x97)}) {
        dvsim::Component c = famimg::component(code, 64, 1, 0x99);
        im.components.push_back(c);
    }
    dvsim::Layout lay;
    const Bytes image = dvsim::build_image(im, &lay);
    const sHbaIdentifiers ids = famimg::identifiers_of(Family::R7K);
    Bytes update(image.size(), 0);
    EXPECT_EQ(CombineR7KImageComponentsInBuffer(update, image, 0, 1, &ids), int16_t(im.components.size()));
    // Only the last two components are the added copies, and only their first byte is checked.
    for (size_t k = im.components.size() - 2; k < im.components.size(); ++k)
        EXPECT_EQ(update[lay.component_offsets[k]], im.components[k].bytes[0]);
}

// A placer that fails ends the loop with the family's status; the table at
// offset 0 stays zero. The locator is checked only after a chain that can be
// walked.
TEST_F(Combine, PlacerFailuresGiveTheFamilyStatus) {
    // `spoil` rewrites each component of `region` before the image is built.
    struct Case {
        const char *what;
        Family f;
        uint16_t region;
        std::function<void(dvsim::Component &)> spoil;
        int16_t status;  // 0: the loop completes
    };
    // Returns a spoiler that swaps the component's bytes for a two-image chain: PXE (for NIC) or
    // common BIOS first, then EFI, after `edit` changes it. It captures by value because the
    // spoiler outlives this call.
    auto chain = [](uint16_t kind, bool nic, std::function<void(dvsim::Chain &)> edit) {
        return [=](dvsim::Component &c) {
            dvsim::Chain ch;
            ch.images = {famimg::rom(nic ? dvsim::RomKind::Pxe : dvsim::RomKind::CommonBios, kind, 3, 10),
                         famimg::rom(dvsim::RomKind::Efi, kind, 4, 20)};
            edit(ch);
            c.bytes = dvsim::build_chain(ch);
        };
    };
    const uint16_t fc_nic = dv_boot_kind(DV_LINE_FIRST_CONVERGED, DV_FN_NIC);
    const uint16_t r7k_nic = dv_boot_kind(DV_LINE_R7K, DV_FN_NIC);
    const Case cases[] = {
        {"NIC boot code, wrong locator", Family::FirstConverged, 0x2E,
         chain(fc_nic, true, [](dvsim::Chain &c) { c.bad_locator = true; }), 239},
        {"NIC boot code, no locator", Family::R7K, 0x2E, chain(r7k_nic, true, [](dvsim::Chain &c) { c.locator = false; }),
         239},
        {"NIC boot code, chain broken: not checked", Family::R7K, 0x2E,
         chain(r7k_nic, true,
               [](dvsim::Chain &c) {
                   // With the second image's PCIR broken the chain cannot be walked, so the bad
                   // locator is never looked at and the loop completes with status 0.
                   c.images[1].bad_pcir = true;
                   c.bad_locator = true;
               }),
         0},
        {"FCoE boot code not personalisable", Family::FirstConverged, 0x07,
         chain(dv_boot_kind(DV_LINE_FIRST_CONVERGED, DV_FN_FCOE), false,
               [](dvsim::Chain &c) { c.images[0].bad_rom_signature = true; }),
         236},
        {"preload without its signature", Family::Gresk, 0x13,
         [](dvsim::Component &c) { c.bytes = gresk_part(0x12345678, 512, 16); }, 218},
        {"FC board configuration, serdes refused", Family::Gresk, 0xBA,
         [](dvsim::Component &c) { c.bytes = gresk_part(kFbc, 0x1400, 64, false); }, 210},
        {"PEP board configuration, length beyond it", Family::Gresk, 0xCF,
         [](dvsim::Component &c) { c.bytes = gresk_part(kPep, 512, 1000); }, 216},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dvsim::Image im = sound(c.f);
        // Every component with the case's region is spoiled, not only the first.
        for (auto &comp : im.components)
            if (comp.region == c.region) c.spoil(comp);
        const Bytes image = dvsim::build_image(im);
        const famimg::Adapter a = famimg::adapter_of(c.f);
        const sHbaIdentifiers ids = famimg::identifiers_of(c.f);
        Bytes update(image.size(), 0);
        int16_t got = combine(c.f, update, image, a.card_type, &ids, a.chip_rev);
        // On failure the first 32 bytes must stay zero, showing the table copy was never written.
        if (c.status) {
            EXPECT_EQ(got, c.status);
            EXPECT_EQ(Bytes(update.begin(), update.begin() + 32), Bytes(32, 0)) << "the table is not stamped";
        } else {
            EXPECT_EQ(got, int16_t(im.components.size()));
        }
    }
}

// An entry that cannot be read stops the loop with the family status, the
// table unstamped.
TEST_F(Combine, AnUnreadableEntryStopsTheLoop) {
    dvsim::Image im = sound(Family::Tolva);
    // Declares more entries than the built image holds, so the loop reaches an entry it cannot
    // read and returns 224.
    im.declared_entries = 0x7FF;
    const Bytes image = dvsim::build_image(im);
    const sHbaIdentifiers ids = famimg::identifiers_of(Family::Tolva);
    Bytes update(image.size(), 0);
    EXPECT_EQ(CombineTolvaImageComponentsInBuffer(update, image, 0, 1, &ids, 2), 224);
    EXPECT_EQ(Bytes(update.begin(), update.begin() + 32), Bytes(32, 0));
}

// The patchers byte for byte: identity at 16/18 (PEP also 264/266, FC board
// configuration's serdes part at 0x1210/0x1212), checksums at 8 (and 0x1208)
// over four times the stored length; refusals leave what the Part says.
TEST(Patchers, StampIdentityAndChecksums) {
    // Zero-initialised so that fields other than the two set below are 0.
    sHbaIdentifiers ids{};
    ids.vendorId = 0x1234ABCD;  // the low 16 bits are stored
    ids.deviceId = 0x00005678;
    using Patch = uint8_t (*)(std::span<uint8_t>, uint32_t, const sHbaIdentifiers *);
    struct Case {
        const char *what;
        Patch patch;
        Bytes in;
        bool with_ids;
        uint8_t rc;
        bool header_stamped;
        bool serdes_stamped;
        bool pep_pair;
    };
    // `rc` is the expected return value. `header_stamped` means identity and checksum are written
    // at the main header. `serdes_stamped` means the same is done for the part at 0x1200.
    // `pep_pair` means a second identity pair is written at 264. A serdes refusal still stamps the
    // main header, and PEP without identity returns 0 with nothing written.
    const Case cases[] = {
        {"preload", UpdateFWAPreloadBuffer, gresk_part(kPreload, 256, 32), true, 0, true, false, false},
        {"preload, length 0", UpdateFWAPreloadBuffer, gresk_part(kPreload, 256, 0), true, 0, true, false, false},
        {"preload, no identity", UpdateFWAPreloadBuffer, gresk_part(kPreload, 256, 32), false, 9, false, false, false},
        {"preload, wrong signature", UpdateFWAPreloadBuffer, gresk_part(kFbc, 256, 32), true, 22, false, false, false},
        {"preload, length past the component", UpdateFWAPreloadBuffer, gresk_part(kPreload, 256, 65), true, 22, false,
         false, false},
        // A length short of the checksum word leaves a sum that cannot hold.
        {"preload, length 1", UpdateFWAPreloadBuffer, gresk_part(kPreload, 256, 1), true, 22, false, false, false},
        {"preload, length 2", UpdateFWAPreloadBuffer, gresk_part(kPreload, 256, 2), true, 22, false, false, false},
        {"preload, length 3 ends at the checksum", UpdateFWAPreloadBuffer, gresk_part(kPreload, 256, 3), true, 0, true,
         false, false},
        {"FC board configuration", UpdateFBCBuffer, gresk_part(kFbc, 0x1300, 64, true, 16), true, 0, true, true, false},
        {"FC board configuration, serdes length 2", UpdateFBCBuffer, gresk_part(kFbc, 0x1300, 64, true, 2), true, 22,
         true, false, false},
        {"FC board configuration, serdes unsigned", UpdateFBCBuffer, gresk_part(kFbc, 0x1300, 64), true, 22, true,
         false, false},
        {"FC board configuration, serdes past the component", UpdateFBCBuffer, gresk_part(kFbc, 0x1300, 64, true, 0x50),
         true, 22, true, false, false},
        {"FC board configuration too short for its serdes part", UpdateFBCBuffer, gresk_part(kFbc, 0x1000, 64), true, 22,
         true, false, false},
        {"PEP board configuration", UpdatePEPBrdCfgBuffer, gresk_part(kPep, 512, 128), true, 0, true, false, true},
        {"PEP board configuration, no identity", UpdatePEPBrdCfgBuffer, gresk_part(kPep, 512, 128), false, 0, false,
         false, false},
        {"PEP board configuration, length 1", UpdatePEPBrdCfgBuffer, gresk_part(kPep, 512, 1), true, 22, false, false,
         false},
        {"PEP board configuration, wrong signature", UpdatePEPBrdCfgBuffer, gresk_part(kPreload, 512, 128), true, 22,
         false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = c.in;
        // The length passed is always the whole buffer; when `with_ids` is false the patcher
        // receives nullptr.
        EXPECT_EQ(c.patch(b, static_cast<uint32_t>(b.size()), c.with_ids ? &ids : nullptr), c.rc);
        if (!c.header_stamped) {
            EXPECT_EQ(b, c.in) << "unchanged";
            continue;
        }
        // Only the low 16 bits of vendorId (0xABCD) are kept, next to 0x5678 for the device.
        EXPECT_EQ(le16(b, 16), 0xABCD);
        EXPECT_EQ(le16(b, 18), 0x5678);
        // Returns 0 when the word at offset 8 balances the sum over four times the stored length,
        // e.g. 32 words stored gives 128 bytes.
        EXPECT_EQ(VerifyChecksum32(b, le32(b, 12) * 4, 8), 0u);
        // With a stored length of 0 nothing is summed, so the checksum word must stay 0.
        if (le32(b, 12) == 0) {
            EXPECT_EQ(le32(b, 8), 0u);
        }
        if (c.pep_pair) {
            // The PEP pair is stored device first, vendor second, the reverse of the header order.
            EXPECT_EQ(le16(b, 264), 0x5678);
            EXPECT_EQ(le16(b, 266), 0xABCD);
        }
        if (c.serdes_stamped) {
            EXPECT_EQ(le16(b, 0x1210), 0xABCD);
            EXPECT_EQ(le16(b, 0x1212), 0x5678);
            // The serdes part repeats the header layout from 0x1200: its length is at 0x120C and
            // its checksum at 0x1208.
            EXPECT_EQ(VerifyChecksum32(std::span<const uint8_t>(b).subspan(0x1200), le32(b, 0x120C) * 4, 8), 0u);
        } else if (b.size() > 0x1214) {
            EXPECT_TRUE(std::equal(b.begin() + 0x1200, b.end(), c.in.begin() + 0x1200)) << "serdes part unchanged";
        }
        // Nothing past the header fields but the checksum changes.
        for (size_t i = 20; i < std::min<size_t>(b.size(), 0x1200); ++i)
            if (!(c.pep_pair && i >= 264 && i < 268)) {
                ASSERT_EQ(b[i], c.in[i]) << i;
            }
    }
    // An empty buffer of length 0 returns 0 from all three patchers, even with null identifiers
    // for PEP.
    Bytes none;
    EXPECT_EQ(UpdateFWAPreloadBuffer(none, 0, &ids), 0);
    EXPECT_EQ(UpdateFBCBuffer(none, 0, &ids), 0);
    EXPECT_EQ(UpdatePEPBrdCfgBuffer(none, 0, nullptr), 0);
}

}  // namespace
