// The flash layout table and the locator behind the boot-code chain as bytes,
// then a loaded API over simulated sysfs adapters: the tables read at
// discovery, SDGetOptionRomLayout, the active image set, SDGetActiveRegions
// and the online flash-update session calls.
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ioctl_fleet.h"
#include "tests/child_wait.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/attrs.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

namespace {

using dvsim::Bytes;

// Entry i has region code i + 1, attribute byte 0, start 0x1000 * i and size 0x1000. The second
// entry is therefore region 2 over 0x1000 to 0x1FFF, which every accepted case checks.
std::vector<dvsim::FltEntry> entries(size_t n) {
    std::vector<dvsim::FltEntry> e;
    for (size_t i = 0; i < n; ++i)
        e.push_back({static_cast<uint16_t>(i + 1), 0, static_cast<uint32_t>(0x1000 * i), 0x1000});
    return e;
}

// ---- the table and the locator as bytes

TEST(FlashLayoutTable, AcceptedAndRefused) {
    // regions is the count expected on success. cut trims bytes from the end of the built table,
    // so a table can end before its length field says it does.
    struct Case {
        const char *what;
        dvsim::FlashLayoutTable t;
        bool ok;
        uint32_t regions;
        size_t cut; // bytes taken off the end of the table as built
    };
    dvsim::FlashLayoutTable full{entries(255)};
    dvsim::FlashLayoutTable longest = full;
    // At 16 bytes an entry, 255 entries fill 4080 bytes. Length 4088 is still accepted with 255
    // regions, and one byte more is refused.
    longest.length = 4088;
    dvsim::FlashLayoutTable too_long = full;
    too_long.length = 4089;
    dvsim::FlashLayoutTable zero{entries(2)};
    zero.length = 0;
    dvsim::FlashLayoutTable v2{entries(2)};
    v2.version = 2;
    dvsim::FlashLayoutTable flipped{entries(2)};
    flipped.bad_checksum = true;
    // Length 40 covers two whole 16-byte entries and half of a third. Only two regions are
    // counted, and the last part is checked after the loop.
    dvsim::FlashLayoutTable odd{entries(3)};
    odd.length = 40;
    // Two entries and nothing after them: the table ends where its length says.
    dvsim::FlashLayoutTable two{entries(2)};
    two.size = 0;
    const Case cases[] = {
        {"255 whole entries", full, true, 255, 0},
        {"length 4088", longest, true, 255, 0},
        {"length 4089", too_long, false, 0, 0},
        {"length 0", zero, false, 0, 0},
        {"version 2", v2, false, 0, 0},
        {"one checksum bit flipped", flipped, false, 0, 0},
        {"length not a multiple of 16", odd, true, 2, 0},
        {"two entries, whole", two, true, 2, 0},
        // The byte missing is a zero byte of the last entry's end: the sum is the same.
        {"one byte short of header plus length", two, false, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = dvsim::build_flash_layout_table(c.t);
        // Trims the built bytes by cut. Only the final case removes anything.
        b.resize(b.size() - c.cut);
        INT_OPT_ROM_LAYOUT out{};
        // A marker value: a refused table must leave NoOfRegions exactly as the caller set it.
        out.NoOfRegions = 77;
        EXPECT_EQ(dvapi_parse_flt(b, &out), c.ok);
        EXPECT_EQ(out.NoOfRegions, c.ok ? c.regions : 77u);
        if (c.ok) {
            EXPECT_EQ(out.Size, 0u) << "a table from flash leaves Size 0";
            // Region[1] comes from entries() index 1: code 2, start 0x1000, size 0x1000, so End =
            // 0x1000 + 0x1000 - 1 = 0x1FFF.
            EXPECT_EQ(out.Region[1].Region, 2u);
            EXPECT_EQ(out.Region[1].Beg, 0x1000u);
            EXPECT_EQ(out.Region[1].End, 0x1FFFu);
        }
    }
    // A cut last entry is not taken: it would read as a region at offset 0.
    Bytes b = dvsim::build_flash_layout_table(odd);
    INT_OPT_ROM_LAYOUT out{};
    ASSERT_TRUE(dvapi_parse_flt(b, &out));
    // The partial third entry of odd leaves Region[2] zeroed rather than filled from its
    // half-present bytes.
    EXPECT_EQ(out.Region[2].Region, 0u);
    EXPECT_EQ(out.Region[2].Size, 0u);
}

// Builds the image chain with its own locator turned off, appends the given locator right after
// the last image, and pads with 0xFF to a 0x80000-byte window, the size the walk reads.
Bytes chain_with_locator(std::vector<dvsim::RomImage> images, dvsim::FltLocator loc) {
    dvsim::Chain c;
    c.images = std::move(images);
    c.locator = false;
    Bytes b = dvsim::build_chain(c);
    Bytes l = dvsim::build_flt_locator(loc);
    b.insert(b.end(), l.begin(), l.end());
    b.resize(0x80000, 0xFF);
    return b;
}

TEST(FlashLayoutLocator, WalkAcceptsOnlyASignedLocatorBehindTheLastImage) {
    // bios keeps the RomImage defaults. efi changes the kind and the block count, so the chain has
    // two images of different length.
    dvsim::RomImage bios, efi;
    efi.kind = dvsim::RomKind::Efi;
    efi.blocks = 4;
    // The variants below each break one thing in a one-image chain: a zero length field, no
    // last-image flag, and a length that jumps past the window.
    dvsim::RomImage zero_len = bios;
    zero_len.length_field = 0;
    dvsim::RomImage not_last = bios;
    not_last.last = false;
    dvsim::RomImage huge = bios;
    huge.length_field = 0x400; // 512 KiB: the next image would start past the window
    huge.last = false;
    struct Case {
        const char *what;
        Bytes window;
        bool accept;
        bool ok;
    };
    // Every accepted case must report the address this locator carries.
    dvsim::FltLocator good{0x362000};
    dvsim::FltLocator bad_sig = good;
    bad_sig.bad_signature = true;
    dvsim::FltLocator bad_sum = good;
    bad_sum.bad_checksum = true;
    Bytes zfim = chain_with_locator({bios, efi}, good);
    // An image layout table's header in front: skipped by its length.
    Bytes prefixed(0x20, 0);
    // The header's byte 6 holds 0x20, its own length. Dropping the chain's last 0x20 bytes keeps
    // the prefixed window at exactly 0x80000 bytes.
    std::memcpy(prefixed.data(), "ZFIM", 4);
    prefixed[6] = 0x20;
    prefixed.insert(prefixed.end(), zfim.begin(), zfim.end() - 0x20);
    // The second argument is the accept flag. With it false, the same good chain must be refused.
    const Case cases[] = {
        {"good chain", chain_with_locator({bios, efi}, good), true, true},
        {"good chain, not a wdxx adapter", chain_with_locator({bios, efi}, good), false, false},
        {"behind an image layout table", prefixed, true, true},
        {"locator signature", chain_with_locator({bios, efi}, bad_sig), true, false},
        {"locator checksum", chain_with_locator({bios, efi}, bad_sum), true, false},
        {"image length 0 ends the walk", chain_with_locator({zero_len}, good), true, false},
        {"no last image before a missing signature", chain_with_locator({not_last}, good), true, false},
        {"chain running past the window", chain_with_locator({huge}, good), true, false},
        {"erased flash", Bytes(0x80000, 0xFF), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // at is read only when the walk succeeds.
        uint32_t at = 0;
        EXPECT_EQ(dvapi_walk_flt_locator(c.window, c.accept, &at), c.ok);
        if (c.ok) {
            EXPECT_EQ(at, 0x362000u);
        }
    }
}

// ---- a loaded API over simulated sysfs adapters

std::string fn(const char *pci, int host, const char *extra = "") {
    char w[8];
    snprintf(w, sizeof w, "%02x", host);
    return std::string(R"({ "pci": ")") + pci + R"(", "host": )" + std::to_string(host) +
           R"(, "wwnn": "20:00:00:0e:1e:00:00:)" + w + R"(", "wwpn": "21:00:00:0e:1e:00:00:)" + w + "\"" + extra +
           " }";
}

// jhxx two ports (12 regions, firmware with activation bits, a virtual port
// on the first), wdxx with only the locator's table, jkxx with its status blocks.
std::string table_fleet() {
    // Three adapters over the sysfs-bsg transport: jhxx with hosts 5 and 6 plus virtual port host
    // 7 on the first function, wdxx host 10 with no region list, and jkxx host 11, which alone
    // names running_fw_attributes.
    return std::string(R"({ "adapters": [
  { "serial_num": "DVA0000001", "transport": "sysfs-bsg", "device_id": "0x7520", "optrom_start_size": true,
    "flash": { "size": "0x400000", "sector_size": "0x1000", "regions": [
      { "code": "1", "start": "0x100000", "size": "0x40000" }, { "code": "2", "start": "0x140000", "size": "0x40000" },
      { "code": "7", "start": "0x180000", "size": "0x20000" }, { "code": "9", "start": "0x1A0000", "size": "0x20000" },
      { "code": "20", "start": "0x1C0000", "size": "0x200" }, { "code": "21", "start": "0x1C1000", "size": "0x1000" },
      { "code": "22", "start": "0x1C2000", "size": "0x200" }, { "code": "23", "start": "0x1C3000", "size": "0x1000" },
      { "code": "149", "start": "0x1D0000", "size": "0x1000" }, { "code": "150", "start": "0x1D1000", "size": "0x1000" },
      { "code": "84", "start": "0x1D2000", "size": "0x1000" }, { "code": "85", "start": "0x1D3000", "size": "0x1000" } ] },
    "functions": [ )") +
           fn("0000:03:00.0", 5,
              R"(, "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:05", "wwpn": "21:01:00:0e:1e:00:00:05", "host": 7 } ])") +
           ", " + fn("0000:03:00.1", 6) + R"( ] },
  { "serial_num": "DVW0000001", "transport": "sysfs-bsg", "device_id": "0x8110", "optrom_start_size": true,
    "flash": { "size": "0x400000", "sector_size": "0x1000" }, "functions": [ )" +
           fn("0000:05:00.0", 10) + R"( ] },
  { "serial_num": "DVK0000001", "transport": "sysfs-bsg", "device_id": "0x7800", "optrom_start_size": true,
    "running_fw_attributes": "0x5678",
    "flash": { "size": "0x100000", "sector_size": "0x1000", "regions": [
      { "code": "1", "start": "0x20000", "size": "0x10000" },
      { "code": "149", "start": "0x80000", "size": "0x1000" }, { "code": "150", "start": "0x81000", "size": "0x1000" },
      { "code": "293", "start": "0x82000", "size": "0x1000" }, { "code": "294", "start": "0x83000", "size": "0x1000" } ] },
    "functions": [ )" +
           fn("0000:06:00.0", 11) + R"( ] } ] })";
}

constexpr const char *kA = "0000:03:00.0";
constexpr const char *kW = "0000:05:00.0";
constexpr const char *kK = "0000:06:00.0";

// Packs one image status block. mask, generation, bitmap and signature go in as given, and bad
// asks the builder to corrupt its checksum.
Bytes status(uint8_t mask, uint16_t gen, uint8_t bitmap, uint32_t sig, bool bad = false) {
    dvsim::ImageStatus s;
    s.mask = mask;
    s.generation = gen;
    s.bitmap = bitmap;
    s.signature = sig;
    s.bad_checksum = bad;
    return dvsim::build_image_status(s);
}

class Loaded : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(table_fleet()));
        bsg = dvsim::install_bsg_vendor(*sim);
        // 0x1234 is what port 5, whose fleet entry names no attributes, later reports as
        // running_fw_attributes.
        bsg->set_caps(0x1234, 0);
        dv_debug = 0;
        ofu_enabled = 0;
        // jhxx: the firmware region asks for activation.
        auto &fa = sim->flash(kA);
        dvsim::FlashLayoutTable t;
        for (const auto &r : fa.regions())
            t.entries.push_back({static_cast<uint16_t>(r.code), static_cast<uint8_t>(r.code == 1 ? 0x06 : 0), r.start,
                                 r.size});
        fa.place(0x3F1000, dvsim::build_flash_layout_table(t));
        // Regions 149 and 150 hold the two status blocks. Equal generation 3 in both makes the
        // secondary, set 1, active.
        fa.place(0x1D0000, status(1, 3, 0, 0xFACEFADE));
        fa.place(0x1D1000, status(1, 3, 0, 0xFACEFADE));
        // wdxx: nothing at the fixed place, the locator behind the chain.
        auto &fw = sim->flash(kW);
        dvsim::RomImage bios;
        bios.device = 0x8110;
        fw.place(0, chain_with_locator({bios}, dvsim::FltLocator{0x200000}));
        fw.place(0x200000, dvsim::build_flash_layout_table({{{46, 0, 0x300000, 0x80000},
                                                              {64, 0, 0x380000, 0x10000},
                                                              {69, 0, 0x390000, 0x10000}}}));
        auto &fk = sim->flash(kK);
        // The jkxx status blocks sit at regions 149 and 150 with equal generation 2 and their own
        // signature value.
        fk.place(0x80000, status(1, 2, 0, 0xFACEFADF));
        fk.place(0x81000, status(1, 2, 0, 0xFACEFADF));
        int h = 0;
        // The first open loads the API. Every instance is then opened, so handles maps each host,
        // the virtual one included, to a handle.
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        for (uint32_t i = 0;; ++i) {
            dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(i);
            if (!p)
                break;
            int ph = 0;
            ASSERT_EQ(SDOpenDevice(i, &ph), 0u);
            handles[p->host_no] = ph;
        }
    }
    void TearDown() override {
        ofu_enabled = 0;
        dv_debug = 0;
        // Unloads only when the API was loaded and uses its database, so a test that tore down
        // early is not unloaded twice.
        if (api_priv_database && api_use_database)
            dvapi_unload_lib();
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        bsg.reset();
        sim.reset();
    }
    // Goes through check_handle, as the SD calls do. A host not in handles reads handle 0 through
    // operator[].
    dvapi_priv_database *port(uint32_t host) { return check_handle(static_cast<uint32_t>(handles[host])); }
    // Reads of the layout table's 4096 bytes in the function's read log.
    size_t flt_reads(const char *pci, uint32_t at) {
        size_t n = 0;
        for (const auto &r : sim->flash(pci).reads())
            n += r.offset == at && r.size == 4096;
        return n;
    }

    std::unique_ptr<dvsim::Sim> sim;
    // Shared with the simulator that install_bsg_vendor hooks it into. It is reset before sim in
    // TearDown.
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::map<uint32_t, int> handles;
};

TEST_F(Loaded, DiscoveryReadsEachTableOnceAndRegionCallsCopyIt) {
    // Each port's table comes from discovery, already parsed, with no call made.
    ASSERT_NE(port(5)->phy_info->pflt_layout, nullptr);
    EXPECT_EQ(port(5)->phy_info->pflt_layout->NoOfRegions, 12u);
    EXPECT_EQ(port(6)->phy_info->pflt_layout->NoOfRegions, 12u);
    EXPECT_EQ(port(10)->phy_info->pflt_layout->NoOfRegions, 3u) << "the wdxx table through its locator";
    EXPECT_EQ(port(10)->phy_info->pflt_layout->Region[0].Region, 46u);
    EXPECT_EQ(port(11)->phy_info->pflt_layout->NoOfRegions, 5u);
    // The process-wide table is the last FLT function's.
    dvapi_priv_database *last = nullptr;
    // Keeps the last physical port in instance order. Virtual ports are skipped, since they have
    // no table of their own.
    for (uint32_t i = 0; dvapi_get_api_priv_inst_from_user_instance(i); ++i)
        if (auto *p = dvapi_get_api_priv_inst_from_user_instance(i); p->interface_type == DV_PORT_PHYSICAL)
            last = p;
    ASSERT_EQ(pGlobalOptRomLayout, &gOptRomLayout);
    EXPECT_EQ(std::memcmp(&gOptRomLayout, last->phy_info->pflt_layout, sizeof gOptRomLayout), 0);

    // One table read per PCI function at load (the wdxx one at its locator's address).
    EXPECT_EQ(flt_reads(kA, 0x3F1000), 2u) << "two functions on one flash";
    // The wdxx flash is read once at 0x361000, where the jhxx-style table would be found, and once
    // at the locator's 0x200000.
    EXPECT_EQ(flt_reads(kW, 0x361000), 1u);
    EXPECT_EQ(flt_reads(kW, 0x200000), 1u);
    EXPECT_EQ(flt_reads(kK, 0x11000), 1u);

    // Room for 5 of 12: the count, and the table already published for this adapter.
    sim->flash(kA).clear_logs();
    // An 8-byte header then twelve 8-byte region records, all 0xEE, so any byte the call writes
    // shows.
    std::vector<uint8_t> rec(8 + 8 * 12, 0xEE);
    auto *l = reinterpret_cast<SDM_OPT_ROM_LAYOUT *>(rec.data());
    l->NoOfRegions = 5;
    // Too small a buffer gets the true count back. gOptRomLayout is still switched to this
    // adapter's table, and nothing past the count is touched.
    EXPECT_EQ(SDGetOptionRomLayout(handles[5], 0, l), SDERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(l->NoOfRegions, 12u);
    EXPECT_EQ(std::memcmp(&gOptRomLayout, port(5)->phy_info->pflt_layout, sizeof gOptRomLayout), 0);
    EXPECT_EQ(l->Size, 0xEEEEEEEEu) << "nothing else written";
    l->NoOfRegions = 12;
    EXPECT_EQ(SDGetOptionRomLayout(handles[5], 0, l), SDERR_SUCCESS);
    EXPECT_EQ(l->Size, 0u);
    // The caller sees code 1 while the port's stored table keeps 0x60001 with the attribute byte.
    EXPECT_EQ(l->Region[0].Region, 1u) << "attribute bits stripped";
    EXPECT_EQ(port(5)->phy_info->pflt_layout->Region[0].Region, 0x60001u);
    // Record 8 is the ninth region in the fleet's order, 149, with its size copied as well.
    EXPECT_EQ(reinterpret_cast<SDM_OPT_ROM_REGION *>(rec.data() + 8)[8].Region, 149u);
    EXPECT_EQ(reinterpret_cast<SDM_OPT_ROM_REGION *>(rec.data() + 8)[8].Size, 0x1000u);
    // A virtual port's handle with a null layout pointer still succeeds.
    EXPECT_EQ(SDGetOptionRomLayout(handles[7], 0, nullptr), SDERR_SUCCESS) << "a virtual port's function";
    EXPECT_TRUE(sim->flash(kA).reads().empty()) << "region calls read no table";
    EXPECT_EQ(SDGetOptionRomLayout(9999, 0, l), SDERR_INVALID_HANDLE);
}

// The layout and NVRAM calls' verdict on a transfer: the extended status
// first, then the system error of a negative result.
TEST(TransportOutcome, FailuresNeverReadAsSuccess) {
    // Cases pair a transfer result and an extended status with the verdict. A negative result
    // comes back as the positive errno, and a positive one as unknown.
    const struct {
        int32_t rc;
        uint32_t ext;
        SD_UINT32 want;
    } cases[] = {
        {0, DV_EXT_OK, SDERR_SUCCESS},
        {0, DV_EXT_REFUSED, SDERR_NOT_SUPPORTED},
        {-EIO, DV_EXT_OK, static_cast<SD_UINT32>(EIO)},
        {1, DV_EXT_OK, SDERR_UNKNOWN},
        {0, DV_EXT_SCSI_STATUS, SDERR_UNKNOWN}, // no SCSI status comes with it: no success
    };
    for (const auto &c : cases)
        EXPECT_EQ(dvapi_transport_outcome(c.rc, c.ext), c.want) << c.rc << " " << c.ext;
}

TEST_F(Loaded, ABrokenTableLeavesAnEmptyOneAttachedAndDiscoveryGoesOn) {
    // Drops the fixture's loaded API, then rebuilds the fleet without the table SetUp placed, so
    // discovery runs on a flash that has only the broken byte.
    TearDown();
    sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(table_fleet()));
    bsg = dvsim::install_bsg_vendor(*sim);
    sim->flash(kA).place(0x3F1004, Bytes{0x55}); // jhxx: checksum broken, no locator search
    dv_debug = DV_DBG_SYSFS;
    testing::internal::CaptureStderr();
    // Discovery runs directly, with no SDOpenDevice, so its trace is captured on its own.
    ASSERT_EQ(dvsysfs_init(), 0);
    uint32_t n = 0;
    dvsysfs_supported_driver_exist(&n);
    std::string out = testing::internal::GetCapturedStderr();
    dv_debug = 0;
    EXPECT_NE(out.find(">> set option rom layout failed."), std::string::npos) << out;
    // Five instances: the three physical functions, host 7's virtual port, and host 10. The broken
    // table does not drop any port.
    EXPECT_EQ(n, 5u);
    dvapi_priv_database *a = dvapi_get_api_priv_inst_from_user_instance(0);
    for (uint32_t i = 0; a && a->host_no != 5; ++i)
        a = dvapi_get_api_priv_inst_from_user_instance(i);
    ASSERT_NE(a, nullptr);
    // The table is still attached, with zero regions, so later calls find a table rather than
    // null.
    ASSERT_NE(a->phy_info->pflt_layout, nullptr);
    EXPECT_EQ(a->phy_info->pflt_layout->NoOfRegions, 0u);
    // The jhxx flash is not searched for a locator.
    for (const auto &r : sim->flash(kA).reads())
        EXPECT_NE(r.size, 0x80000u);
}

TEST_F(Loaded, ActiveImageSetFromTheStatusBlocks) {
    EXPECT_EQ(port(5)->phy_info->active_image, 1) << "equal generations: the secondary";
    EXPECT_EQ(port(11)->phy_info->active_image, 1) << "jkxx blocks never carry the jhxx signature";
    struct Case {
        const char *what;
        Bytes p, s;
        uint8_t expect;
    };
    // The jhxx status signature. 0xFACEFADF in the last case is the jkxx one, which the jhxx check
    // does not accept.
    const uint32_t S = 0xFACEFADE;
    const Case cases[] = {
        {"primary newer", status(1, 5, 0, S), status(1, 4, 0, S), 0},
        {"secondary newer", status(1, 4, 0, S), status(1, 5, 0, S), 1},
        {"only the primary", status(1, 4, 0, S), status(0, 5, 0, S), 0},
        {"only the secondary, primary's sum broken", status(1, 9, 0, S, true), status(1, 5, 0, S), 1},
        {"neither: unchanged", status(0, 4, 0, S), status(1, 5, 0, 0xFACEFADF), 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim->flash(kA).place(0x1D0000, c.p);
        sim->flash(kA).place(0x1D1000, c.s);
        port(5)->phy_info->active_image = 7;
        // Handle -1 with the port pointer given; the blocks are reread from flash each time.
        dvapi_get_active_image_set(-1, port(5));
        EXPECT_EQ(port(5)->phy_info->active_image, c.expect);
    }
}

TEST_F(Loaded, JkxxGroupsFromTheStatusAndAuxiliaryBlocks) {
    dva_active_regions ar{};
    dvapi_get_jkxx_active_regions(-1, port(11), &ar);
    EXPECT_EQ(ar.ActiveGlobalRegions, 1) << "equal generations: the primary";
    // Auxiliary blocks at regions 293 and 294: the primary's mask is 0 and the secondary carries
    // bitmap 0x12. Bits 1 and 4 are set, and fields 2 and 5 read 2.
    sim->flash(kK).place(0x82000, status(0, 1, 0, 0xFACEFAED));
    sim->flash(kK).place(0x83000, status(1, 1, 0x12, 0xFACEFAED));
    dvapi_get_jkxx_active_regions(-1, port(11), &ar);
    const uint8_t want[] = {1, 1, 2, 1, 1, 2};
    // Compares the first six bytes in field order, global regions first.
    EXPECT_EQ(std::memcmp(&ar, want, 6), 0);
}

// The driver answers the sets its adapter read from the status records when
// it started: records switched since change nothing until a reset (or the
// adapter starting over from its flash); a set the test names wins.
TEST_F(Loaded, DriverAnswersTheSetsTheAdapterStartedWith) {
    // Returns the six fields in declaration order, so the expectations read like the record.
    auto ask = [&] {
        SD_ACTIVE_REGIONS r{};
        EXPECT_EQ(SDGetActiveRegions(handles[11], 0, &r), SDERR_SUCCESS);
        return std::vector<uint8_t>{r.ActiveGlobalRegions, r.ActiveBoardConfig,  r.ActiveVpdNvram,
                                    r.ActiveNpivConfig01,  r.ActiveNpivConfig23, r.ActiveNVMeParameters};
    };
    using G = std::vector<uint8_t>;
    EXPECT_EQ(ask(), (G{1, 1, 1, 1, 1, 1})) << "equal generations: set 1, no aux record: copy 1";
    auto &fk = sim->flash(kK);
    // The secondary records now win (mask 0 on the primary). Bitmap 0x11 sets bits 0 and 4, so
    // once read, fields 1 and 5 read 2.
    fk.place(0x80000, status(0, 3, 0, 0xFACEFADF));
    fk.place(0x81000, status(1, 3, 0, 0xFACEFADF));
    fk.place(0x82000, status(0, 1, 0, 0xFACEFAED));
    fk.place(0x83000, status(1, 1, 0x11, 0xFACEFAED));
    EXPECT_EQ(ask(), (G{1, 1, 1, 1, 1, 1})) << "not restarted yet";
    // Logging an activation reset on the jkxx flash is what lets the driver reread the records.
    fk.log_activation({0x2025C, 0, 0, false, false, kK});
    EXPECT_EQ(ask(), (G{2, 2, 1, 1, 1, 2})) << "after the reset: the secondary records";
    struct Case {
        const char *what;
        Bytes p, s;
        uint8_t global;
    };
    const uint32_t S = 0xFACEFADF;
    // Each case rewrites both global records and restarts the adapter from its flash, so only the
    // global field is checked.
    const Case cases[] = {
        {"both active, the newer wins", status(1, 7, 0, S), status(1, 6, 0, S), 1},
        {"the secondary alone valid", status(1, 9, 0, 0xFACEFADE), status(0, 1, 0, S), 2},
        {"neither valid: set 1", status(1, 9, 0, S, true), status(1, 5, 0, 0xFACEFADE), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fk.place(0x80000, c.p);
        fk.place(0x81000, c.s);
        fk.restore(fk.snapshot());
        EXPECT_EQ(ask()[0], c.global);
    }
    // A set named for host 11 overrides what the records give.
    bsg->set_active_regions({2, 1, 1, 1, 1, 1}, 11);
    EXPECT_EQ(ask(), (G{2, 1, 1, 1, 1, 1}));
    // The running firmware's attributes come from the fleet where it names them.
    EXPECT_EQ(port(11)->phy_info->running_fw_attributes, 0x5678u);
    EXPECT_EQ(port(5)->phy_info->running_fw_attributes, 0x1234u);
}

TEST_F(Loaded, ActiveRegionsRetriedTenSecondsApartAndRefusalEndsAtOnce) {
    SD_ACTIVE_REGIONS r{};
    // Set with no host, so every port's query gets this answer.
    bsg->set_active_regions({2, 1, 2, 1, 1, 2});
    sim->clear_sleeps();
    // Host 7 is the virtual port on host 5's function; no retries are needed for this query.
    EXPECT_EQ(SDGetActiveRegions(handles[7], 0, &r), SDERR_SUCCESS) << "a virtual port asks through its parent";
    const uint8_t want[] = {2, 1, 2, 1, 1, 2};
    EXPECT_EQ(std::memcmp(&r, want, 6), 0);
    EXPECT_TRUE(sim->sleeps().empty());

    // A refusal ends the query at once. The record is zeroed, not left at 0xEE.
    sim->faults().add("bsg:0x1e", dvsim::Fault::refuse());
    std::memset(&r, 0xEE, sizeof r);
    EXPECT_EQ(SDGetActiveRegions(handles[5], 0, &r), SDERR_NOT_SUPPORTED);
    EXPECT_TRUE(sim->sleeps().empty());
    EXPECT_EQ(r.ActiveGlobalRegions, 0);
    sim->faults().clear("bsg:0x1e");

    // With this fault the query succeeds after two 10-second waits.
    sim->faults().add("bsg:0x1e", dvsim::Fault::ext_status(1, 2));
    EXPECT_EQ(SDGetActiveRegions(handles[5], 0, &r), SDERR_SUCCESS);
    EXPECT_EQ(sim->sleeps(), (std::vector<double>{10, 10}));

    EXPECT_EQ(SDGetActiveRegions(handles[10], 0, &r), SDERR_NOT_SUPPORTED) << "wdxx";
    // A null record is rejected before any transfer.
    EXPECT_EQ(SDGetActiveRegions(handles[5], 0, nullptr), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDGetActiveRegions(9999, 0, &r), SDERR_INVALID_HANDLE);
}

// A driver that fails every attempt costs the port its five waits once; later
// questions get the same status at once and send the driver nothing.
TEST_F(Loaded, DriverThatNeverAnswersIsAskedOncePerPort) {
    // Each extended status fails every attempt; want is the status the port then keeps.
    const struct {
        uint32_t ext;
        int port;
        SD_UINT32 want;
    } cases[] = {
        {DV_EXT_BUSY, 6, SDERR_DEVICE_BUSY},
        {DV_EXT_SCSI_STATUS, 11, SDERR_UNKNOWN}, // no SCSI status comes with it: no success
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ext);
        sim->faults().add("bsg:0x1e", dvsim::Fault::ext_status(c.ext));
        SD_ACTIVE_REGIONS r{};
        sim->clear_sleeps();
        EXPECT_EQ(SDGetActiveRegions(handles[c.port], 0, &r), c.want);
        EXPECT_EQ(sim->sleeps(), (std::vector<double>{10, 10, 10, 10, 10}));
        // The count of query commands after the five attempts. The cached answer must not add to
        // it.
        const size_t asked = bsg->count(0x1E);
        sim->clear_sleeps();
        std::memset(&r, 0xEE, sizeof r);
        EXPECT_EQ(SDGetActiveRegions(handles[c.port], 0, &r), c.want);
        EXPECT_EQ(r.ActiveGlobalRegions, 0);
        EXPECT_TRUE(sim->sleeps().empty());
        EXPECT_EQ(bsg->count(0x1E), asked);
        sim->faults().clear("bsg:0x1e");
    }
    SD_ACTIVE_REGIONS r{};
    // Host 5 is another port; its query still reaches the driver and succeeds once the fault is
    // cleared.
    EXPECT_EQ(SDGetActiveRegions(handles[5], 0, &r), SDERR_SUCCESS) << "the other port still asks";
}

TEST_F(Loaded, CapabilityQuerySetsOnlineModeOnlyWithRunningAttributes) {
    // The input 0x1 is overwritten; port 5 returns 0x5 and turns online update mode on.
    uint64_t caps = 0x1;
    EXPECT_EQ(SDGetFlashUpdateCapabilities(handles[5], 0, &caps), SDERR_SUCCESS);
    EXPECT_EQ(caps, 0x5u);
    EXPECT_EQ(ofu_enabled, 1);
    ofu_enabled = 0;
    EXPECT_EQ(SDGetFlashUpdateCapabilities(handles[7], 0, &caps), SDERR_NOT_SUPPORTED) << "virtual port";
    EXPECT_EQ(SDGetFlashUpdateCapabilities(handles[10], 0, &caps), SDERR_NOT_SUPPORTED) << "wdxx";
    // With no running attributes the query is refused with a "Driver not supported." trace, and
    // online mode stays off.
    port(6)->phy_info->running_fw_attributes = 0;
    dv_debug = DV_DBG_ERR;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SDGetFlashUpdateCapabilities(handles[6], 0, &caps), SDERR_NOT_SUPPORTED);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Driver not supported."), std::string::npos) << out;
    EXPECT_EQ(ofu_enabled, 0);
}

TEST_F(Loaded, SessionTokenAcrossCallsAndProcessesAndItsExpiry) {
    uint32_t token = 0;
    // The session is per adapter: a token from host 5 blocks host 6, the other port of the same
    // board.
    ASSERT_EQ(SDStartFlashUpdate(handles[5], 0, &token), SDERR_SUCCESS);
    EXPECT_NE(token, 0u);
    uint32_t again = 0;
    EXPECT_EQ(SDStartFlashUpdate(handles[6], 0, &again), SDERR_SESSION_IN_PROGRESS) << "same adapter, other port";

    // The child tries to start a second session and reports only through its exit code. _exit
    // skips the atexit handlers and stdio flushing copied from the parent.
    pid_t pid = fork();
    if (pid == 0) {
        // Another process: the token lives in the file every process maps.
        uint32_t t = 0;
        _exit(SDStartFlashUpdate(handles[5], 0, &t) == SDERR_SESSION_IN_PROGRESS ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    // wait_for reports a hang separately, so a child stuck in the API fails the test instead of
    // blocking it.
    const childwait::Ended e = childwait::wait_for(pid);
    ASSERT_FALSE(e.hung) << "the child starting a second session " << e.text();
    EXPECT_TRUE(e.exited(0)) << "child " << e.text();

    // Set by hand so the end call's clearing of online mode can be seen.
    ofu_enabled = 1;
    EXPECT_EQ(SDEndFlashUpdate(handles[5], 0, token), SDERR_SUCCESS);
    EXPECT_EQ(ofu_enabled, 0);
    EXPECT_EQ(SDEndFlashUpdate(handles[5], 0, token), SDERR_UNKNOWN) << "no token left to clear";

    // An expired token: the end refuses and clears nothing.
    ASSERT_EQ(SDStartFlashUpdate(handles[5], 0, &token), SDERR_SUCCESS);
    // Moves the simulator's clock 901 seconds past the start, enough for the token to expire.
    sim->advance(901);
    ofu_enabled = 1;
    EXPECT_EQ(SDEndFlashUpdate(handles[5], 0, token), SDERR_SESSION_EXPIRED);
    EXPECT_EQ(ofu_enabled, 1);
    EXPECT_EQ(SDStartFlashUpdate(handles[5], 0, &again), SDERR_SUCCESS) << "an expired token does not block a new one";
    EXPECT_EQ(SDStartFlashUpdate(handles[5], 0, nullptr), SDERR_INVALID_PARAMETER);
}

TEST_F(Loaded, OnlineActivationOnlyWithMatchingAttributes) {
    std::vector<int32_t> none;
    // Without attributes sent first, activation fails with no command sent and no reset logged.
    EXPECT_EQ(SDOnlineActivateFlashUpdate(handles[5], 0), SDERR_FLASHED_NOT_ACTIVATED);
    EXPECT_EQ(bsg->count(0x16), 0u) << "nothing sent";
    EXPECT_EQ(sim->reset(kA).codes(), none);

    // The new attributes match the running 0x1234 that set_caps gave port 5.
    ASSERT_EQ(SDSendFlashUpdateFWAttributes(handles[5], 0, 0x1234, 30), SDERR_SUCCESS);
    EXPECT_EQ(SDOnlineActivateFlashUpdate(handles[5], 0), SDERR_SUCCESS);
    EXPECT_EQ(bsg->count(0x16), 1u);
    EXPECT_EQ(sim->reset(kA).codes(), (std::vector<int32_t>{0x2025C}));
    EXPECT_EQ(sim->reset("0000:03:00.1").codes(), (std::vector<int32_t>{0x2025C})) << "and its sibling";

    // The driver refusing the attributes: nothing activated.
    sim->faults().add("bsg:0x16", dvsim::Fault::refuse());
    EXPECT_EQ(SDOnlineActivateFlashUpdate(handles[5], 0), SDERR_FLASHED_NOT_ACTIVATED);
    EXPECT_EQ(sim->reset(kA).codes().size(), 1u);
    sim->faults().clear("bsg:0x16");

    // Firmware without activation bits: nothing to do.
    port(11)->phy_info->new_fw_attributes = port(11)->phy_info->running_fw_attributes;
    EXPECT_EQ(SDOnlineActivateFlashUpdate(handles[11], 0), SDERR_SUCCESS);
    EXPECT_EQ(sim->reset(kK).codes(), none);
    EXPECT_EQ(SDOnlineActivateFlashUpdate(handles[7], 0), SDERR_NOT_SUPPORTED) << "virtual port";
}

} // namespace

namespace {

// An ioctl port has no form of the active-regions query: five attempts 10 s
// apart, then success with a record of zeros ("not known"). The port costs
// them once while the API stays loaded: asked again, directly or through one
// of its virtual ports, it answers the same at once; the other port of the
// adapter makes its own five attempts.
class IoctlActiveRegions : public ioctltest::IoctlSim {};

TEST_F(IoctlActiveRegions, FiveAttemptsOncePerPortThenAZeroRecord) {
    // The opened ports by PCI function: the first port, its virtual port, the second port.
    std::vector<int> first, second;
    // Instances 0 to 2 are sorted by PCI function number: function 0 holds the first port and its
    // virtual port, function 1 the second port.
    for (uint32_t inst = 0; inst < 3; ++inst) {
        int h = 0;
        ASSERT_EQ(SDOpenDevice(inst, &h), 0u);
        const dvapi_priv_database *port = check_handle(static_cast<uint32_t>(h));
        ASSERT_NE(port, nullptr);
        (port->phy_info->pci_dev_func == 0 ? first : second).push_back(h);
    }
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    const SD_ACTIVE_REGIONS zero{};
    const std::vector<double> five{10, 10, 10, 10, 10};
    // Fills the record with 0xEE first, so the all-zero comparison proves the call wrote every
    // byte.
    auto ask = [&](int h) {
        sim->clear_sleeps();
        SD_ACTIVE_REGIONS r;
        std::memset(&r, 0xEE, sizeof r);
        EXPECT_EQ(SDGetActiveRegions(h, 0, &r), SDERR_SUCCESS);
        EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
        return sim->sleeps();
    };
    EXPECT_EQ(ask(first[0]), five);
    EXPECT_EQ(ask(first[0]), std::vector<double>{}) << "asked again";
    EXPECT_EQ(ask(first[1]), std::vector<double>{}) << "through the virtual port";
    EXPECT_EQ(ask(second[0]), five) << "the other port";
    EXPECT_EQ(ask(second[0]), std::vector<double>{});
    for (int h : first)
        EXPECT_EQ(SDCloseDevice(h), 0u);
    EXPECT_EQ(SDCloseDevice(second[0]), 0u);
}

} // namespace

namespace {

// The ioctl walk reads each function's table once too; a flash without one
// leaves an empty table and the trace of the ioctl form.
TEST_F(IoctlActiveRegions, IoctlWalkReadsTheTableOncePerFunction) {
    // A jhxx board with three regions and a jkxx board with a 64 KiB flash holding no table, both
    // over the newer ioctl transport.
    start(dvsim::Fleet::from_json(R"({ "adapters": [
      { "serial_num": "DVI0000001", "transport": "ioctl-new", "device_id": "0x7520",
        "flash": { "size": "0x400000", "sector_size": "0x1000",
                   "regions": [ { "code": "1", "start": "0x100000", "size": "0x40000" },
                                { "code": "149", "start": "0x1D0000", "size": "0x1000" },
                                { "code": "150", "start": "0x1D1000", "size": "0x1000" } ] },
        "functions": [ { "pci": "0000:03:00.0", "host": 5,
                         "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05" },
                       { "pci": "0000:03:00.1", "host": 6,
                         "wwnn": "20:00:00:0e:1e:00:00:06", "wwpn": "21:00:00:0e:1e:00:00:06" } ] },
      { "serial_num": "DVI0000002", "transport": "ioctl-new", "device_id": "0x7800",
        "flash": { "size": "0x10000", "sector_size": "0x1000" },
        "functions": [ { "pci": "0000:04:00.0", "host": 9,
                         "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] } ] })"));
    // traced captures the stderr of the walk it runs.
    std::string out = traced([&] {
        uint32_t n = 0;
        dvapi_find_all_instances_n("dvfcdrv", &n);
        EXPECT_EQ(n, 3u);
    });
    EXPECT_NE(out.find("set option rom layout failed."), std::string::npos) << out;
    size_t reads = 0;
    for (const auto &r : sim->flash("0000:03:00.0").reads())
        reads += r.offset == 0x3F1000 && r.size == 4096;
    // Two functions share the jhxx flash, so one table read each gives two reads at 0x3F1000.
    EXPECT_EQ(reads, 2u);
    for (uint32_t i = 0; i < 3; ++i) {
        dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(i);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->phy_info->pflt_layout, nullptr);
        // Host 9's flash has no table, so it gets an empty one; the jhxx functions get their three
        // regions.
        EXPECT_EQ(p->phy_info->pflt_layout->NoOfRegions, p->host_no == 9 ? 0u : 3u) << "host " << p->host_no;
    }
}

} // namespace
