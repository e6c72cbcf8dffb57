// The active image set of the two-image-set adapters over simulated boards:
// the choice from the four status records, the driver's answer and its
// fallback, the region-code maps, and the switches as the flash log shows
// them (order, read-backs, generations, bytes kept, retries).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/core_fwsvc.h"
#include "common/core/core_imgstatus.h"
#include "common/core/core_mgmt.h"
#include "common/core/core_trc.h"
#include "common/core/sdm_device.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/attrs.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

namespace {

using dvsim::Bytes;
using dvsim::Fault;

constexpr const char *kH = "0000:03:00.0"; // jhxx, TRC type 25
constexpr const char *kK = "0000:06:00.0"; // jkxx, TRC type 27
constexpr uint32_t kSize = 0x10000;
constexpr int kApiBusyTries = 8; // the transport's own attempts on a busy answer
constexpr uint32_t kAt[] = {0x100000, 0x110000, 0x120000, 0x130000}; // 149, 150, 293, 294

// The NVRAM regions (21, 269) are the size of the image: on jkxx a write
// there replaces the partner region whole.
std::string board(const char *serial, const char *id, const char *pci, int host) {
    char w[8];
    std::snprintf(w, sizeof w, "%02x", host);
    return std::string(R"({ "serial_num": ")") + serial + R"(", "transport": "sysfs-bsg", "device_id": ")" + id +
           R"(", "optrom_start_size": true, "flash": { "size": "0x400000", "sector_size": "0x1000", "regions": [
      { "code": "1", "start": "0x20000", "size": "0x10000" }, { "code": "2", "start": "0x30000", "size": "0x10000" },
      { "code": "21", "start": "0x40000", "size": "0x200" }, { "code": "23", "start": "0x50000", "size": "0x10000" },
      { "code": "149", "start": "0x100000", "size": "0x10000" }, { "code": "150", "start": "0x110000", "size": "0x10000" },
      { "code": "293", "start": "0x120000", "size": "0x10000" }, { "code": "294", "start": "0x130000", "size": "0x10000" },
      { "code": "269", "start": "0x140000", "size": "0x200" }, { "code": "151", "start": "0x150000", "size": "0x10000" } ] },
    "functions": [ { "pci": ")" +
           pci + R"(", "host": )" + std::to_string(host) + R"(, "wwnn": "20:00:00:0e:1e:00:00:)" + w +
           R"(", "wwpn": "21:00:00:0e:1e:00:00:)" + w + R"(" } ] })";
}

struct Rec {
    uint8_t mask = 1;
    uint16_t gen = 1;
    uint8_t bitmap = 0;
    uint32_t sig = 0;
    bool bad = false;
    uint8_t tool = 4;
};

// A whole status region: the record, then bytes that must survive a rewrite.
Bytes region(const Rec &r) {
    dvsim::ImageStatus s;
    s.mask = r.mask;
    s.generation = r.gen;
    s.bitmap = r.bitmap;
    s.signature = r.sig;
    s.bad_checksum = r.bad;
    s.tool = r.tool;
    Bytes b = dvsim::build_image_status(s);
    b.resize(kSize);
    for (size_t i = 16; i < kSize; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + 5);
    return b;
}

Bytes erased() { return Bytes(kSize, 0xFF); }

// What SDUpdateOptionRomEx2 answers the core after a write that landed, in
// place of success. The test is linked with the call wrapped (--wrap), as no
// simulated driver can make a write in online-update mode end "flashed, not
// activated": the device API activates nothing there.
std::optional<SD_UINT32> g_write_answer;

std::vector<std::string> g_trace;
void trace(int, const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    g_trace.emplace_back(line);
}

class ImageSets : public ::testing::Test {
protected:
    void SetUp() override { start(0x1234); }
    void start(uint64_t caps) {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(
            std::string(R"({ "adapters": [ )") + board("DVH0000001", "0x7520", kH, 5) + ", " +
            board("DVK0000001", "0x7800", kK, 11) + " ] }"));
        bsg = dvsim::install_bsg_vendor(*sim);
        bsg->set_caps(caps, 0);
        // The driver does not answer by default: the status regions decide.
        sim->faults().add("bsg:0x1e", Fault::refuse());
        calls = *core_trc;
        calls.log = trace;
        prev = core_trc_install(&calls);
        g_trace.clear();
        int h = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        for (uint32_t i = 0;; ++i) {
            dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(i);
            if (!p)
                break;
            int ph = 0;
            ASSERT_EQ(SDOpenDevice(i, &ph), 0u);
            SDMDevice &d = dev[p->host_no];
            std::memset(&d, 0, sizeof d);
            d.DeviceHandle = ph;
            ASSERT_EQ(SDGetHbaDeviceChipProperty(ph, &d.DeviceChipProperty), 0u);
        }
        ASSERT_EQ(CoreGetTRCType(&dev[5]), 25);
        ASSERT_EQ(CoreGetTRCType(&dev[11]), 27);
    }
    void TearDown() override { stop(); }
    void stop() {
        core_trc_install(prev);
        if (api_priv_database && api_use_database)
            dvapi_unload_lib();
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        bsg.reset();
        sim.reset();
    }
    void put(const char *pci, int i, const Bytes &b) { sim->flash(pci).place(kAt[i], b); }
    Bytes at(const char *pci, int i) { return sim->flash(pci).read(kAt[i], kSize); }
    void records(const char *pci, const Rec &p, const Rec &s) {
        put(pci, 0, region(p));
        put(pci, 1, region(s));
    }
    // The regions written, in order.
    std::vector<uint32_t> writes(const char *pci) {
        std::vector<uint32_t> out;
        for (const auto &w : sim->flash(pci).writes())
            out.push_back(w.region);
        return out;
    }
    // Reads of whole status regions.
    size_t reads(const char *pci, int i) {
        size_t n = 0;
        for (const auto &r : sim->flash(pci).reads())
            n += r.offset == kAt[i] && r.size == kSize;
        return n;
    }
    // Virtual waits of `seconds`.
    long waits(double seconds) {
        const std::vector<double> all = sim->sleeps();
        return std::count(all.begin(), all.end(), seconds);
    }
    void clear() {
        sim->flash(kH).clear_logs();
        sim->flash(kK).clear_logs();
        sim->clear_sleeps();
        g_trace.clear();
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::map<uint32_t, SDMDevice> dev;
    core_trc_calls calls{};
    const core_trc_calls *prev = nullptr;
};

constexpr uint32_t T25 = CORE_IMGSTAT_SIG_TOLVA, T27 = CORE_IMGSTAT_SIG_GRESK, AUX = CORE_IMGSTAT_SIG_AUX;

} // namespace

extern "C" SD_UINT32 __real__Z20SDUpdateOptionRomEx2itPhjj(int, SD_UINT16, SD_PUINT8, SD_UINT32, SD_UINT32);
extern "C" SD_UINT32 __wrap__Z20SDUpdateOptionRomEx2itPhjj(int device, SD_UINT16 disable_reset, SD_PUINT8 buffer,
                                                         SD_UINT32 size, SD_UINT32 region) {
    SD_UINT32 st = __real__Z20SDUpdateOptionRomEx2itPhjj(device, disable_reset, buffer, size, region);
    return st == SDERR_SUCCESS && g_write_answer ? *g_write_answer : st;
}

namespace {

struct Groups {
    uint8_t global = 0, board = 0, vpd = 0, npiv01 = 0, npiv23 = 0, nvme = 0;
    bool operator==(const Groups &) const = default;
};
Groups groups_of(const ACTIVE_REGIONS &a) {
    return {a.ActiveGlobalRegions, a.ActiveBoardConfig, a.ActiveVpdNvram,
            a.ActiveNpivConfig01,  a.ActiveNpivConfig23, a.ActiveNVMeParameters};
}
Groups groups_of(const SD_ACTIVE_REGIONS &a) {
    return {a.ActiveGlobalRegions, a.ActiveBoardConfig, a.ActiveVpdNvram,
            a.ActiveNpivConfig01,  a.ActiveNpivConfig23, a.ActiveNVMeParameters};
}
std::ostream &operator<<(std::ostream &o, const Groups &g) {
    return o << int(g.global) << "/" << int(g.board) << int(g.vpd) << int(g.npiv01) << int(g.npiv23) << int(g.nvme);
}

TEST_F(ImageSets, ActiveSetFromTheFourRecords) {
    const Rec none{0xFF, 0xFFFF, 0xFF, 0xFFFFFFFF};
    struct Case {
        const char *what;
        uint16_t id;
        Rec p, s, pa, sa;
        Groups want;
        uint16_t gen;
        uint8_t tool;
    };
    // clang-format off
    const Case cases[] = {
        {"25: primary mask only", 0x7520, {1, 3, 0, T25}, {0, 5, 0, T25}, none, none, {1, 0, 0, 0, 0, 0}, 3, 0},
        {"25: secondary mask only", 0x7520, {0, 3, 0, T25}, {1, 2, 0, T25}, none, none, {2, 0, 0, 0, 0, 0}, 2, 0},
        {"25: equal masks and generations", 0x7520, {1, 3, 0, T25}, {1, 3, 0, T25}, none, none, {1, 0, 0, 0, 0, 0}, 3, 0},
        {"25: equal masks, newer secondary", 0x7520, {1, 3, 0, T25}, {1, 4, 0, T25}, none, none, {2, 0, 0, 0, 0, 0}, 4, 0},
        {"25: both erased", 0x7520, none, none, none, none, {1, 0, 0, 0, 0, 0}, 0, 0},
        {"25: secondary checksum broken", 0x7520, {0, 1, 0, T25}, {1, 9, 0, T25, true}, none, none, {1, 0, 0, 0, 0, 0}, 1, 0},
        {"25: records signed for 27", 0x7520, {0, 1, 0, T27}, {1, 9, 0, T27}, none, none, {1, 0, 0, 0, 0, 0}, 0, 0},
        {"26: never valid", 0x8411, {0, 1, 0, T25}, {1, 5, 0, T25}, none, none, {1, 0, 0, 0, 0, 0}, 0, 0},
        {"27: primary aux in force", 0x7800, {1, 2, 0, T27}, {0, 1, 0, T27},
         {1, 1, 0x05, AUX, false, 7}, {0, 2, 0x1F, AUX, false, 8}, {1, 2, 1, 2, 1, 1}, 2, 7},
        {"27: secondary aux in force, NVMe from its own bitmap", 0x7800, {1, 2, 0, T27}, {0, 1, 0, T27},
         {0, 1, 0x00, AUX, false, 7}, {1, 2, 0x12, AUX, false, 8}, {1, 1, 2, 1, 1, 2}, 2, 8},
        {"27: secondary aux invalid", 0x7800, {0, 2, 0, T27}, {1, 3, 0, T27},
         {1, 1, 0x08, AUX, false, 7}, {0, 2, 0x1F, AUX, true, 8}, {2, 1, 1, 1, 2, 1}, 3, 7},
        // A flip half done (its new record written, the old one's mask not
        // yet cleared): the newer aux record's bitmap, as once it is done.
        {"27: aux tie goes to the newer aux record's bitmap", 0x7800, {1, 5, 0, T27}, {1, 1, 0, T27},
         {1, 3, 0x1F, AUX, false, 7}, {1, 4, 0x02, AUX, false, 8}, {1, 1, 2, 1, 1, 1}, 5, 8},
        {"27: aux tie, newer primary", 0x7800, {1, 5, 0, T27}, {1, 1, 0, T27},
         {1, 4, 0x01, AUX, false, 7}, {1, 3, 0x1E, AUX, false, 8}, {1, 2, 1, 1, 1, 1}, 5, 7},
        {"27: aux tie, equal generations", 0x7800, {1, 1, 0, T27}, {1, 5, 0, T27},
         {1, 3, 0x1F, AUX, false, 7}, {1, 3, 0x00, AUX, false, 8}, {2, 2, 2, 2, 2, 2}, 5, 7},
        {"27: aux erased", 0x7800, {1, 1, 0, T27}, {0, 1, 0, T27}, none, none, {1, 1, 1, 1, 1, 1}, 1, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *pci = c.id == 0x7800 ? kK : kH;
        SDMDevice d = dev[c.id == 0x7800 ? 11 : 5];
        d.DeviceChipProperty.DeviceID = c.id;
        auto put_rec = [&](int i, const Rec &r) { put(pci, i, r.sig == 0xFFFFFFFF ? erased() : region(r)); };
        put_rec(0, c.p);
        put_rec(1, c.s);
        put_rec(2, c.pa);
        put_rec(3, c.sa);
        clear();
        ACTIVE_REGIONS a{};
        ASSERT_EQ(CoreGetAdapterFlashActiveRegions(&d, &a), 0);
        EXPECT_EQ(groups_of(a), c.want);
        EXPECT_EQ(a.ActiveGenerationNumber, c.gen);
        EXPECT_EQ(a.ToolID, c.tool);
        EXPECT_EQ(reads(pci, 2), c.id == 0x7800 ? 1u : 0u) << "auxiliary records only for 27";
    }
}

TEST_F(ImageSets, ActiveSetFromFlashRefusals) {
    ACTIVE_REGIONS a{};
    a.ActiveBoardConfig = 9;
    EXPECT_EQ(CoreGetAdapterFlashActiveRegions(nullptr, &a), -53);
    EXPECT_EQ(CoreGetAdapterFlashActiveRegions(&dev[5], nullptr), -1);
    SDMDevice old = dev[5];
    old.DeviceChipProperty.DeviceID = 0x7460;
    EXPECT_EQ(CoreGetAdapterFlashActiveRegions(&old, &a), -1);
    sim->faults().add("optrom.region_read:294", Fault::error(EIO));
    EXPECT_EQ(CoreGetAdapterFlashActiveRegions(&dev[11], &a), -20);
    EXPECT_EQ(CoreGetAdapterFlashActiveRegions(&dev[5], &a), 0) << "25 never reads 294";
    EXPECT_EQ(a.ActiveBoardConfig, 9) << "groups left as the caller had them for 25";
}

TEST_F(ImageSets, ActiveSetForCallersInEachDriverMode) {
    records(kH, {0, 1, 0, T25}, {1, 7, 0, T25});
    SD_ACTIVE_REGIONS r{};
    // The driver refuses: the records decide, at once.
    clear();
    ASSERT_EQ(CoreGetActiveRegions(&dev[5], &r), 0);
    EXPECT_EQ(r.ActiveGlobalRegions, 2);
    EXPECT_TRUE(sim->sleeps().empty());
    EXPECT_EQ(reads(kH, 0), 1u);

    // The driver answers: its six values, no flash read.
    sim->faults().clear("bsg:0x1e");
    bsg->set_active_regions({1, 2, 1, 2, 1, 2});
    clear();
    ASSERT_EQ(CoreGetActiveRegions(&dev[5], &r), 0);
    EXPECT_EQ(groups_of(r), (Groups{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(reads(kH, 0), 0u);

    // The driver answers set 0: not trusted.
    bsg->set_active_regions({0, 2, 2, 2, 2, 2});
    clear();
    ASSERT_EQ(CoreGetActiveRegions(&dev[5], &r), 0);
    EXPECT_EQ(r.ActiveGlobalRegions, 2);
    EXPECT_EQ(reads(kH, 0), 1u);

    // Always busy: the API tries five times 10 s apart and remembers for the
    // port that its driver gave no answer; the engine does not ask again (nor
    // wait its 8 s), in this read or a later one, and the records decide.
    sim->faults().add("bsg:0x1e", Fault::ext_status(1));
    bsg->clear_requests();
    for (int read = 1; read <= 2; ++read) {
        SCOPED_TRACE(read);
        clear();
        std::memset(&r, 0, sizeof r);
        ASSERT_EQ(CoreGetActiveRegions(&dev[5], &r), 0);
        EXPECT_EQ(r.ActiveGlobalRegions, 2);
        EXPECT_EQ(bsg->count(0x1e), 5u);
        EXPECT_EQ(sim->sleeps(), read == 1 ? std::vector<double>(5, 10) : std::vector<double>{});
        EXPECT_EQ(reads(kH, 0), 1u);
    }

    // A failure the API keeps no outcome for (here a handle it does not
    // know) is asked eight times, 8 s apart, before the fallback.
    clear();
    SDMDevice unknown = dev[5];
    unknown.DeviceHandle = 9999;
    EXPECT_EQ(CoreGetActiveRegions(&unknown, &r), -1);
    EXPECT_EQ(sim->sleeps(), std::vector<double>(8, 8));

    // Neither source answers: a failure, and the caller's record is not made to read as set 2.
    sim->faults().clear("bsg:0x1e");
    sim->faults().add("bsg:0x1e", Fault::refuse());
    sim->faults().add("optrom.region_read:149", Fault::error(EIO));
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(CoreGetActiveRegions(&dev[5], &r), -1);
    EXPECT_EQ(r.ActiveGlobalRegions, 0);
    EXPECT_EQ(CoreGetActiveRegions(&dev[5], nullptr), -20) << "no record: the fallback's result";
    sim->faults().clear("optrom.region_read:149");
    EXPECT_EQ(CoreGetActiveRegions(&dev[5], nullptr), 0);

    EXPECT_EQ(CoreGetActiveRegions(nullptr, &r), -1);
    SDMDevice old = dev[5];
    old.DeviceChipProperty.DeviceID = 0x7460;
    EXPECT_EQ(CoreGetActiveRegions(&old, &r), -1);
}

TEST_F(ImageSets, CopyInForce) {
    struct Case {
        uint16_t id;
        std::vector<uint8_t> active;
        uint32_t region, want;
    };
    // clang-format off
    const Case cases[] = {
        {0x7800, {1, 1, 1, 1, 1, 1}, 1, 1},   {0x7800, {2, 1, 1, 1, 1, 1}, 1, 2},
        {0x7800, {2, 1, 1, 1, 1, 1}, 2, 2},   {0x7800, {1, 1, 1, 1, 1, 1}, 2, 1},
        {0x7800, {1, 1, 1, 1, 1, 1}, 10, 7},  {0x7800, {2, 1, 1, 1, 1, 1}, 17, 9},
        {0x7800, {1, 2, 1, 1, 1, 1}, 186, 267}, {0x7800, {2, 1, 1, 1, 1, 1}, 267, 186},
        {0x7800, {1, 1, 2, 1, 1, 1}, 21, 269}, {0x7800, {1, 1, 1, 2, 1, 1}, 218, 283},
        {0x7800, {1, 1, 1, 1, 2, 1}, 95, 289}, {0x7800, {1, 1, 1, 1, 1, 2}, 334, 377},
        {0x7800, {2, 2, 2, 2, 2, 2}, 158, 158}, {0x7800, {2, 2, 2, 2, 2, 2}, 159, 159},
        {0x7800, {2, 2, 2, 2, 2, 2}, 500, 500},
        {0x7520, {2, 2, 2, 2, 2, 2}, 19, 19},  {0x7520, {2, 2, 2, 2, 2, 2}, 186, 186},
        {0x7520, {1, 1, 1, 1, 1, 1}, 261, 210}, {0x7520, {1, 1, 1, 1, 1, 1}, 263, 19},
        {0x7520, {1, 1, 1, 1, 1, 1}, 292, 223}, {0x7520, {2, 1, 1, 1, 1, 1}, 240, 240},
        {0x7520, {1, 2, 1, 1, 1, 1}, 267, 267}, {0x7520, {1, 1, 2, 1, 1, 1}, 268, 268},
        {0x7460, {2, 2, 2, 2, 2, 2}, 1, 1},
    };
    // clang-format on
    sim->faults().clear("bsg:0x1e");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " region " + std::to_string(c.region));
        bsg->set_active_regions(c.active);
        SDMDevice d = dev[c.id == 0x7800 ? 11 : 5];
        d.DeviceChipProperty.DeviceID = c.id;
        EXPECT_EQ(CoreGetActiveRegion(&d, c.region), c.want);
    }
    EXPECT_EQ(CoreGetActiveRegion(nullptr, 1), 0u);
}

TEST(ImageSetMaps, PartnerToWrite) {
    struct Case {
        uint32_t region;
        Groups active;
        uint32_t want;
    };
    // clang-format off
    const Case cases[] = {
        {1, {1, 1, 1, 1, 1, 1}, 2},     {1, {2, 1, 1, 1, 1, 1}, 1},    {1, {0, 1, 1, 1, 1, 1}, 1},
        {7, {1}, 9},   {17, {1}, 10},  {19, {1}, 263},  {149, {1}, 150}, {150, {1}, 149}, {158, {1}, 159},
        {207, {1}, 262}, {209, {1}, 241}, {210, {1}, 261}, {211, {1}, 240}, {223, {1}, 292}, {292, {1}, 223},
        {257, {1}, 264}, {258, {1}, 265}, {259, {1}, 266}, {293, {1}, 294}, {294, {1}, 293},
        {186, {2, 1}, 267}, {186, {1, 2}, 186},
        {334, {2, 1, 1, 1, 1, 1}, 377}, {334, {1, 1, 1, 1, 1, 2}, 334},
        {377, {1, 1, 1, 1, 1, 1}, 377}, {377, {1, 1, 1, 1, 1, 2}, 334},
        {2, {1}, 2}, {21, {1, 1, 1}, 21}, {9, {1}, 9}, {500, {1}, 500},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.region);
        SD_ACTIVE_REGIONS r{};
        r.ActiveGlobalRegions = c.active.global;
        r.ActiveBoardConfig = c.active.board;
        r.ActiveVpdNvram = c.active.vpd;
        r.ActiveNpivConfig01 = c.active.npiv01;
        r.ActiveNpivConfig23 = c.active.npiv23;
        r.ActiveNVMeParameters = c.active.nvme;
        EXPECT_EQ(CoreGetAlternateRegion(c.region, &r), c.want);
    }
}

_IMAGESTATUSREGION rec_of(const Bytes &b) {
    _IMAGESTATUSREGION r{};
    std::memcpy(&r, b.data(), sizeof r);
    return r;
}

bool tail_kept(const Bytes &now, const Bytes &before) {
    return now.size() == before.size() && std::equal(now.begin() + 16, now.end(), before.begin() + 16);
}

bool traced(const std::string &text) {
    for (const std::string &l : g_trace)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(ImageSets, GlobalSwitchWritesTheNewSetFirstAndReadsEachBack) {
    struct Case {
        const char *what;
        uint8_t from;
        Rec p, s;
        std::vector<uint32_t> order;
        uint16_t gen;
        uint8_t now_active;
    };
    const Case cases[] = {
        {"set 1 to set 2", 1, {1, 3, 0, T25}, {0, 2, 0, T25}, {150, 149}, 4, 2},
        {"set 2 to set 1", 2, {0, 3, 0, T25}, {1, 5, 0, T25}, {149, 150}, 6, 1},
        {"0xFFFE is followed by 1", 1, {1, 0xFFFE, 0, T25}, {0, 2, 0, T25}, {150, 149}, 1, 2},
        {"a stored 0xFFFF wraps to 0", 1, {1, 0xFFFF, 0, T25}, {0, 2, 0, T25}, {150, 149}, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        records(kH, c.p, c.s);
        const Bytes before149 = at(kH, 0), before150 = at(kH, 1);
        clear();
        SD_ACTIVE_REGIONS r{};
        r.ActiveGlobalRegions = c.from;
        ASSERT_EQ(CoreUpdateImageStatus(&dev[5], &r, 0), 0);
        EXPECT_EQ(writes(kH), c.order);
        EXPECT_TRUE(sim->reset(kH).codes().empty()) << "a switch resets nothing";
        // read twice (until two reads agree); written and read back by the
        // device API; read back again
        EXPECT_EQ(reads(kH, 0), 4u);
        EXPECT_EQ(reads(kH, 1), 4u);
        const Bytes p = at(kH, 0), s = at(kH, 1);
        EXPECT_TRUE(tail_kept(p, before149));
        EXPECT_TRUE(tail_kept(s, before150));
        EXPECT_EQ(CoreIsImageStatusRegionValid(p, T25), 1);
        EXPECT_EQ(CoreIsImageStatusRegionValid(s, T25), 1);
        const Bytes &on = c.from == 1 ? s : p, &off = c.from == 1 ? p : s;
        EXPECT_EQ(uint16_t(rec_of(on).GenerationNumber), c.gen);
        EXPECT_EQ(rec_of(on).ImageStatusMask & 1, 1);
        EXPECT_EQ(rec_of(off).ImageStatusMask & 1, 0);
        EXPECT_EQ(uint16_t(rec_of(off).GenerationNumber), (c.from == 1 ? c.p : c.s).gen) << "the old record keeps its generation";
        EXPECT_EQ(rec_of(on).ToolID, 4) << "tool byte, version and signature as read";
        ACTIVE_REGIONS a{};
        ASSERT_EQ(CoreGetAdapterFlashActiveRegions(&dev[5], &a), 0);
        EXPECT_EQ(a.ActiveGlobalRegions, c.now_active);
    }
}

TEST_F(ImageSets, GlobalSwitchOverErasedRecordsTakesEffect) {
    put(kH, 0, erased());
    put(kH, 1, erased());
    SD_ACTIVE_REGIONS r{};
    ASSERT_EQ(CoreUpdateImageStatus(&dev[5], &r, 1), 0);
    EXPECT_EQ(r.ActiveGlobalRegions, 1) << "read from flash into the caller's record";
    EXPECT_EQ(CoreIsImageStatusRegionValid(at(kH, 1), T25), 1) << "the new record carries the signature";
    EXPECT_EQ(uint16_t(rec_of(at(kH, 1)).GenerationNumber), 1);
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(CoreGetActiveRegions(&dev[5], &r), 0);
    EXPECT_EQ(r.ActiveGlobalRegions, 2);
}

TEST_F(ImageSets, GlobalSwitchFailures) {
    records(kH, {1, 3, 0, T25}, {0, 2, 0, T25});
    SD_ACTIVE_REGIONS r{};
    r.ActiveGlobalRegions = 1;

    // A read that comes back changed once is not written back: the region is
    // read until two reads agree. One that never settles is unreadable.
    {
        const Bytes before149 = at(kH, 0);
        sim->faults().add("optrom.region_read:149", Fault::corrupt_read(0x40, 0x01, 1));
        clear();
        EXPECT_EQ(CoreUpdateImageStatus(&dev[5], &r, 0), 0);
        Bytes p = at(kH, 0);
        EXPECT_EQ(p[0x40], before149[0x40]);
        records(kH, {1, 3, 0, T25}, {0, 2, 0, T25});
        for (int i = 0; i < 4; ++i)
            sim->faults().add("optrom.region_read:150", Fault::corrupt_read(0x40, uint8_t(1 << i), 1));
        clear();
        EXPECT_EQ(CoreUpdateImageStatus(&dev[5], &r, 0), -1);
        EXPECT_TRUE(writes(kH).empty());
        sim->faults().clear("optrom.region_read:150");
    }

    // A corrupted read-back of the first record stops before the second write,
    // with both buffers dumped into the trace. The two reads before the write
    // and the device API's own read-back see the flash as it is; only the
    // core's read-back is corrupted.
    sim->faults().add("optrom.region_read:150", Fault::corrupt_read(20, 0xFF, 1).after(3));
    clear();
    EXPECT_EQ(CoreUpdateImageStatus(&dev[5], &r, 0), -21);
    EXPECT_EQ(writes(kH), (std::vector<uint32_t>{150}));
    EXPECT_TRUE(traced("CoreCheckOptionRomData: Data miscompared!"));
    EXPECT_GE(g_trace.size(), 2u * kSize / 16);
    // The rules still select the new set: both masks set, the newer generation.
    ACTIVE_REGIONS a{};
    ASSERT_EQ(CoreGetAdapterFlashActiveRegions(&dev[5], &a), 0);
    EXPECT_EQ(a.ActiveGlobalRegions, 2);

    // A write the API gives up on as busy is retried after 10 s.
    records(kH, {1, 3, 0, T25}, {0, 2, 0, T25});
    sim->faults().add("optrom.region_write:149", Fault::busy(kApiBusyTries));
    clear();
    EXPECT_EQ(CoreUpdateImageStatus(&dev[5], &r, 0), 0);
    EXPECT_EQ(writes(kH), (std::vector<uint32_t>{150, 149}));
    size_t tens = 0;
    for (double s : sim->sleeps())
        tens += s == 10;
    EXPECT_EQ(tens, 1u);

    // A status region that cannot be read: nothing written.
    sim->faults().add("optrom.region_read:150", Fault::error(EIO));
    clear();
    EXPECT_EQ(CoreUpdateImageStatus(&dev[5], &r, 0), -1);
    EXPECT_TRUE(writes(kH).empty());
    sim->faults().clear("optrom.region_read:150");

    EXPECT_EQ(CoreUpdateImageStatus(nullptr, &r, 0), -53);
    SDMDevice old = dev[5];
    old.DeviceChipProperty.DeviceID = 0x7460;
    EXPECT_EQ(CoreUpdateImageStatus(&old, &r, 0), -52);
    sim->faults().add("optrom.region_read:149", Fault::error(EIO));
    EXPECT_EQ(CoreUpdateImageStatus(&dev[5], &r, 1), -1) << "neither source answered: no switch";
}

TEST_F(ImageSets, WritesNeedRunningFirmwareAttributes) {
    stop();
    start(0);
    records(kH, {1, 3, 0, T25}, {0, 2, 0, T25});
    clear();
    SD_ACTIVE_REGIONS r{};
    r.ActiveGlobalRegions = 1;
    EXPECT_EQ(CoreUpdateImageStatus(&dev[5], &r, 0), -1);
    EXPECT_TRUE(writes(kH).empty());
}

TEST_F(ImageSets, RegionWriteRetries) {
    Bytes data(kSize, 0x5A);
    uint16_t flag = 0;
    // Busy every time: the API's own retries, then 30 attempts here, each
    // followed by 10 s.
    sim->faults().add("optrom.region_write:23", Fault::busy(1000000));
    clear();
    EXPECT_EQ(CoreUpdateOptionRomEx(&dev[5], data.data(), 23, kSize, &flag), -1);
    EXPECT_EQ(waits(10.0), 30);
    EXPECT_TRUE(writes(kH).empty());
    sim->faults().clear("optrom.region_write:23");

    // Any other answer (here a region the adapter lacks) ends at once.
    clear();
    EXPECT_EQ(CoreUpdateOptionRomEx(&dev[5], data.data(), 500, kSize, &flag), -1);
    EXPECT_EQ(waits(10.0), 0);
    EXPECT_EQ(CoreUpdateOptionRomEx(nullptr, data.data(), 23, kSize, &flag), -1);
}

// The disable-reset flag goes with each write and no write clears it, so
// writes that share one flag (the two status writes of a switch) go out alike
// once it is set. These writes run in online-update mode, where the device
// API activates nothing; what the flag changes is that a firmware region
// written with the reset held back has the driver refresh the versions it
// holds (reset code 0x20261), here after region 151. A write that lands but is
// not activated sets the flag: the reset is still owed.
TEST_F(ImageSets, WritesShareOneDisableResetFlag) {
    Bytes data(kSize, 0x3C);
    struct Step {
        const char *what;
        uint16_t flag_before;
        uint32_t region;
        bool not_activated;  // the write answers "flashed, not activated"
        uint16_t flag_after;
        std::vector<int32_t> codes;
    };
    const Step steps[] = {
        {"flag clear: nothing sent", 0, 151, false, 0, {}},
        {"flag set: the versions refresh", 1, 151, false, 1, {0x20261}},
        {"flag set, a status region: nothing to refresh", 1, 149, false, 1, {}},
        {"flashed, not activated: the flag is set", 0, 151, true, 1, {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        uint16_t flag = s.flag_before;
        const size_t before = sim->reset(kH).codes().size();
        clear();
        if (s.not_activated)
            g_write_answer = SDERR_FLASHED_NOT_ACTIVATED;
        EXPECT_EQ(CoreUpdateOptionRomEx(&dev[5], data.data(), s.region, kSize, &flag), 0);
        g_write_answer.reset();
        EXPECT_EQ(flag, s.flag_after);
        const std::vector<int32_t> all = sim->reset(kH).codes();
        EXPECT_EQ(std::vector<int32_t>(all.begin() + static_cast<long>(before), all.end()), s.codes);
        EXPECT_EQ(writes(kH), (std::vector<uint32_t>{s.region}));
    }
}

TEST_F(ImageSets, ReadBack) {
    Bytes want = sim->flash(kH).read(0x20000, kSize);
    EXPECT_EQ(CoreCheckOptionRomData(&dev[5], 1, kSize, want.data(), kSize), 0);
    clear();
    EXPECT_EQ(CoreCheckOptionRomData(&dev[5], 1, kSize, want.data(), kSize - 4), -18);
    EXPECT_FALSE(traced("miscompared")) << "a size mismatch compares nothing";
    sim->faults().add("optrom.region_read:1", Fault::busy(1000));
    clear();
    EXPECT_EQ(CoreCheckOptionRomData(&dev[5], 1, kSize, want.data(), kSize), -18);
    EXPECT_EQ(waits(1.0), 30);
    EXPECT_EQ(CoreCheckOptionRomData(nullptr, 1, kSize, want.data(), kSize), -1);
}

TEST_F(ImageSets, AuxiliaryFlipsOneGroup) {
    struct Case {
        const char *what;
        Rec pa, sa;
        uint8_t request;
        std::vector<uint32_t> order;
        uint16_t gen;
        uint8_t bitmap;
        Groups after;
    };
    const Rec none{0xFF, 0xFFFF, 0xFF, 0xFFFFFFFF};
    const Case cases[] = {
        {"primary in force, lowest bit of 0x06", {1, 3, 0x04, AUX}, {0, 2, 0x00, AUX}, 0x06, {294, 293}, 4, 0x06,
         {1, 1, 2, 2, 1, 1}},
        {"no bit asked: board configuration", {1, 3, 0x00, AUX}, {0, 2, 0x00, AUX}, 0x00, {294, 293}, 4, 0x01,
         {1, 2, 1, 1, 1, 1}},
        {"secondary in force: built in the primary", {0, 2, 0x00, AUX}, {1, 5, 0x11, AUX}, 0x01, {293, 294}, 6, 0x10,
         {1, 1, 1, 1, 1, 2}},
        {"erased secondary", {1, 7, 0x00, AUX}, none, 0x10, {294, 293}, 8, 0x10, {1, 1, 1, 1, 1, 2}},
        {"equal masks and generations: the primary is in force", {1, 4, 0x02, AUX}, {1, 4, 0x08, AUX}, 0x01,
         {294, 293}, 5, 0x03, {1, 2, 2, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        records(kK, {1, 1, 0, T27}, {0, 1, 0, T27});
        put(kK, 2, c.pa.sig == 0xFFFFFFFF ? erased() : region(c.pa));
        put(kK, 3, c.sa.sig == 0xFFFFFFFF ? erased() : region(c.sa));
        clear();
        SD_ACTIVE_REGIONS r{};
        r.ActiveGlobalRegions = 1;
        ASSERT_EQ(CoreUpdateAuxImageStatus(&dev[11], &r, 0, c.request), 0);
        EXPECT_EQ(writes(kK), c.order);
        // read twice (until two reads agree); written and read back by the
        // device API; read back again
        EXPECT_EQ(reads(kK, 2), 4u);
        EXPECT_EQ(reads(kK, 3), 4u);
        const Bytes built = at(kK, c.order[0] == 294 ? 3 : 2);
        EXPECT_EQ(CoreIsImageStatusRegionValid(built, AUX), 1);
        EXPECT_EQ(uint16_t(rec_of(built).GenerationNumber), c.gen);
        EXPECT_EQ(rec_of(built).ComponentsBitMap, c.bitmap);
        EXPECT_EQ(rec_of(built).ToolID, 0);
        ACTIVE_REGIONS a{};
        ASSERT_EQ(CoreGetAdapterFlashActiveRegions(&dev[11], &a), 0);
        EXPECT_EQ(groups_of(a), c.after);
    }
    SD_ACTIVE_REGIONS r{};
    EXPECT_EQ(CoreUpdateAuxImageStatus(nullptr, &r, 0, 1), -53);
    EXPECT_EQ(CoreUpdateAuxImageStatus(&dev[5], &r, 0, 1), -52);
    // The record rebuilt in the primary is read back too: a corrupted
    // read-back stops before the second write.
    records(kK, {1, 1, 0, T27}, {0, 1, 0, T27});
    put(kK, 2, region({0, 2, 0x00, AUX}));
    put(kK, 3, region({1, 5, 0x11, AUX}));
    sim->faults().add("optrom.region_read:293", Fault::corrupt_read(20, 0x01, 1).after(3)); // the core's own read-back
    clear();
    EXPECT_EQ(CoreUpdateAuxImageStatus(&dev[11], &r, 0, 1), -21);
    EXPECT_EQ(writes(kK), (std::vector<uint32_t>{293}));
}

TEST(NvramImage, SignatureAndChecksum) {
    SDMDevice d{};
    std::vector<uint8_t> img(64, 0);
    std::memcpy(img.data(), "TRC ", 4);
    img[40] = 7;
    std::span<uint8_t> s(img);
    CoreCalculateChecksum32(s, 64, 60);
    EXPECT_EQ(CoreIsValidNvramSignature(&d, img.data(), 64), 1);
    EXPECT_EQ(CoreIsValidNvram(&d, img.data(), 64), 1);
    img[41] = 1;
    EXPECT_EQ(CoreIsValidNvram(&d, img.data(), 64), 0);
    img[0] = 'X';
    EXPECT_EQ(CoreIsValidNvramSignature(&d, img.data(), 64), 0);
    EXPECT_EQ(CoreIsValidNvramSignature(nullptr, img.data(), 64), 0);
    EXPECT_EQ(CoreIsValidNvramSignature(&d, nullptr, 64), 0);
    EXPECT_EQ(CoreIsValidNvramSignature(&d, img.data(), 3), 0);
}

// An NVRAM image with the signature and a stale checksum word, as a caller
// that set variables hands it over.
Bytes nvram_image(uint8_t mark) {
    Bytes img(512, 0);
    std::memcpy(img.data(), "TRC ", 4);
    img[4] = 2;
    for (size_t i = 32; i < 480; ++i)
        img[i] = static_cast<uint8_t>(i ^ mark);
    img[508] = 0x5A;
    return img;
}

// The NVRAM the device API reads for the port now.
Bytes nvram_now(int handle) {
    Bytes got(512, 0);
    EXPECT_EQ(SDGetNVRam(handle, 0, 1, got.data(), 512), 0u);
    return got;
}

bool same_but_checksum(const Bytes &a, const Bytes &b) {
    return a.size() == b.size() && a.size() >= 4 && std::equal(a.begin(), a.end() - 4, b.begin());
}

TEST_F(ImageSets, NvramWrite) {
    constexpr uint32_t kNvram1 = 0x40000, kNvram2 = 0x140000; // regions 21 and 269
    struct Case {
        const char *what;
        bool jk;
        uint32_t activate;
        bool reload_refused;
        int32_t want;
    };
    const Case cases[] = {
        {"25: written, not reloaded", false, 0, false, 50},
        {"25: written and reloaded", false, 1, false, 51},
        {"25: reload refused", false, 1, true, 50},
        {"27: written to the other set, group flipped", true, 0, false, 50},
        {"27: written and reloaded", true, 1, false, 51},
    };
    uint8_t mark = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *pci = c.jk ? kK : kH;
        SDMDevice &d = dev[c.jk ? 11 : 5];
        records(pci, {1, 1, 0, c.jk ? T27 : T25}, {0, 1, 0, c.jk ? T27 : T25});
        put(pci, 2, region({1, 3, 0x00, AUX}));
        put(pci, 3, region({0, 2, 0x00, AUX}));
        const Bytes running = sim->flash(pci).read(kNvram1, 512);
        const size_t resets = sim->reset(pci).codes().size();
        if (c.reload_refused)
            sim->faults().add("reset.write", Fault::refuse(1));
        Bytes img = nvram_image(++mark);
        clear();
        EXPECT_EQ(CoreUpdateNVRam(&d, img.data(), 512, c.activate), c.want);
        sim->faults().clear("reset.write");

        // The image lands whole, with a checksum that makes it valid.
        const Bytes held = sim->flash(pci).read(c.jk ? kNvram2 : kNvram1, 512);
        EXPECT_TRUE(same_but_checksum(held, img));
        EXPECT_EQ(CoreIsValidNvram(&d, held.data(), 512), 1);
        // No reset rides on the write itself; only the reload resets, once.
        EXPECT_EQ(sim->reset(pci).codes().size() - resets, c.activate && !c.reload_refused ? 1u : 0u);
        const std::vector<dvsim::FlashOp> w = sim->flash(pci).writes();
        if (c.jk) {
            // The copy in force is untouched; then the group is flipped to the new one.
            ASSERT_EQ(w.size(), 3u);
            EXPECT_EQ(w[0].offset, kNvram2);
            EXPECT_EQ(w[1].region, 294u);
            EXPECT_EQ(w[2].region, 293u);
            EXPECT_EQ(sim->flash(kK).read(kNvram1, 512), running);
            ACTIVE_REGIONS a{};
            ASSERT_EQ(CoreGetAdapterFlashActiveRegions(&d, &a), 0);
            EXPECT_EQ(a.ActiveVpdNvram, 2);
            EXPECT_EQ(a.ActiveBoardConfig, 1) << "only the VPD and NVRAM group moves";
        } else {
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0].offset, kNvram1);
        }
        EXPECT_TRUE(same_but_checksum(nvram_now(d.DeviceHandle), img)) << "the port now reads the new image";
    }
}

TEST_F(ImageSets, NvramWriteFailures) {
    Bytes img = nvram_image(0x55);
    EXPECT_EQ(CoreUpdateNVRam(nullptr, img.data(), 512, 1), -53);

    // Refused before anything is written: no signature, a null or short image,
    // and on 27 an active set nobody can tell.
    Bytes unsigned_img = img;
    unsigned_img[0] = 'X';
    clear();
    EXPECT_EQ(CoreUpdateNVRam(&dev[5], unsigned_img.data(), 512, 1), -1);
    EXPECT_EQ(CoreUpdateNVRam(&dev[5], nullptr, 512, 1), -1);
    EXPECT_EQ(CoreUpdateNVRam(&dev[5], img.data(), 3, 1), -1);
    records(kK, {1, 1, 0, T27}, {0, 1, 0, T27});
    sim->faults().add("optrom.region_read:149", Fault::error(EIO));
    EXPECT_EQ(CoreUpdateNVRam(&dev[11], img.data(), 512, 1), -1);
    sim->faults().clear("optrom.region_read:149");
    EXPECT_TRUE(writes(kH).empty());
    EXPECT_TRUE(writes(kK).empty());

    // The write fails: -1, and on 27 the group stays where it was.
    for (const char *pci : {kH, kK}) {
        SCOPED_TRACE(pci);
        const bool jk = pci == kK;
        put(pci, 2, region({1, 3, 0x00, AUX}));
        put(pci, 3, region({0, 2, 0x00, AUX}));
        sim->faults().add("optrom.write", Fault::error(EIO));
        clear();
        EXPECT_EQ(CoreUpdateNVRam(&dev[jk ? 11 : 5], img.data(), 512, 1), -1);
        sim->faults().clear("optrom.write");
        EXPECT_EQ(sim->reset(pci).codes().size(), 0u) << "nothing reloaded";
        if (jk) {
            EXPECT_TRUE(writes(kK).empty());
        }
    }

    // Written, but the flip of the group fails: -1 and no reload.
    put(kK, 2, region({1, 3, 0x00, AUX}));
    put(kK, 3, region({0, 2, 0x00, AUX}));
    sim->faults().add("optrom.region_write:294", Fault::error(EIO));
    clear();
    EXPECT_EQ(CoreUpdateNVRam(&dev[11], img.data(), 512, 1), -1);
    EXPECT_EQ(sim->reset(kK).codes().size(), 0u);
    ACTIVE_REGIONS a{};
    sim->faults().clear("optrom.region_write:294");
    ASSERT_EQ(CoreGetAdapterFlashActiveRegions(&dev[11], &a), 0);
    EXPECT_EQ(a.ActiveVpdNvram, 1) << "the running image stays in force";
}

// The congestion profile is stored through the NVRAM write: the driver
// accepts the profile, the two variables land in the port's NVRAM, which is
// reloaded.
TEST_F(ImageSets, CongestionProfileStoredInNvram) {
    core_mgmt_calls mgmt = *core_mgmt;
    mgmt.send_scm_mgmt = [](int, uint16_t, SCMHOSTCONFIG *) -> uint32_t { return 0; };
    const core_mgmt_calls *prev_mgmt = core_mgmt_install(&mgmt);
    Bytes img = nvram_image(0x66);
    CoreCalculateChecksum32(img, 512, 508);
    sim->flash(kH).place(0x40000, img);
    SDMDevice &d = dev[5];
    d.DeviceDriverProperty.Attributes = 1u << 28;
    const size_t resets = sim->reset(kH).codes().size();
    SCMRProfile p{};
    p.ControlFlag = 1;
    p.Profile = 3;
    EXPECT_EQ(CoreSetSCMRProfile(&d, &p), 0);
    core_mgmt_install(prev_mgmt);
    const Bytes now = nvram_now(d.DeviceHandle);
    EXPECT_EQ(SDGetVariableValue(d.DeviceHandle, now.data(), NVRAMVarScmrDriverDefault), 1u);
    EXPECT_EQ(SDGetVariableValue(d.DeviceHandle, now.data(), NVRAMVarScmrProfile), 3u);
    EXPECT_EQ(CoreIsValidNvram(&d, now.data(), 512), 1);
    EXPECT_EQ(sim->reset(kH).codes().size() - resets, 1u) << "reloaded once";
}

// A chip whose NVRAM the driver keeps takes the image as it stands, so the
// caller's own checksum decides; an invalid image never reaches the adapter.
TEST(NvramImage, DriverKeptNvramWrite) {
    dvsim::Sim sim{dvsim::Fleet::from_json(R"({ "adapters": [ { "serial_num": "DVF0000001", "transport": "sysfs",
      "device_id": "0x7380", "nvram": { "size": 512, "fill": 0 },
      "functions": [ { "pci": "0000:04:00.0", "host": 7, "wwnn": "20:00:00:0e:1e:00:00:07",
                       "wwpn": "21:00:00:0e:1e:00:00:07" } ] } ] })")};
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), 0u);
    SDMDevice d{};
    d.DeviceHandle = h;
    ASSERT_EQ(SDGetHbaDeviceChipProperty(h, &d.DeviceChipProperty), 0u);
    ASSERT_LT(CoreGetTRCType(&d), 27);
    struct Case {
        const char *what;
        bool checksum_set;
        uint32_t activate;
        int32_t want;
    };
    const Case cases[] = {
        {"valid image", true, 0, 50},
        {"valid image, reloaded", true, 1, 51},
        {"stale checksum: refused, nothing written", false, 1, -1},
    };
    uint8_t mark = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes img = nvram_image(++mark);
        if (c.checksum_set)
            CoreCalculateChecksum32(img, 512, 508);
        const unsigned writes = sim.nvram("0000:04:00.0").writes();
        const Bytes before = sim.nvram("0000:04:00.0").contents();
        EXPECT_EQ(CoreUpdateNVRam(&d, img.data(), 512, c.activate), c.want);
        EXPECT_EQ(sim.nvram("0000:04:00.0").writes() - writes, c.want < 0 ? 0u : 1u);
        EXPECT_EQ(sim.nvram("0000:04:00.0").contents(), c.want < 0 ? before : img) << "taken as it stands";
    }
    SDCloseDevice(h);
}

} // namespace
