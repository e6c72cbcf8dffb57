// The retrying region wrappers over a loaded device API and a simulated
// adapter behind the ioctl driver, on the virtual clock; a scripted API table
// only for answers the real API cannot give. Also the user request's region
// choice by file size.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/core_test_support.h"
#include "tests/sdmapi/ioctl_fleet.h"
#include "common/core/core_runtime.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/userrequest.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/attrs.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "sim/sim_ioctl.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;

constexpr const char *kPci = "0000:03:00.0";

// One jhxx port behind the new ioctl node; its flash layout table is placed by
// the fixture (the fleet cannot give attribute bits).
const char *kFleet = R"({ "adapters": [
  { "serial_num": "RGN0000A00001", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7520",
    "flash": { "size": "0x400000", "sector_size": "0x10000" },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" } ] } ] })";

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

class RegionIo : public ioctltest::IoctlSim {
protected:
    void SetUp() override {
        start(dvsim::Fleet::from_json(kFleet));
        // Firmware asks for activation after a write; boot code does not.
        dvsim::FlashLayoutTable t;
        t.entries = {{1, 0x2, 0x20000, 0x10000}, {7, 0, 0x40000, 0x10000}, {21, 0, 0x60000, 0x1000}};
        sim->flash(kPci).place(0x3F1000, dvsim::build_flash_layout_table(t));
        sim->flash(kPci).place(0x40000, pattern(0x10000, 7));
        int h = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        std::memset(&dev, 0, sizeof dev);
        dev.DeviceHandle = h;
        sim->clear_sleeps();
        sim->flash(kPci).clear_logs();
    }
    void TearDown() override {
        region_api_install(nullptr);
        EXPECT_TRUE(sim->faults().unused().empty());
        if (api_priv_database) dvapi_unload_lib();
        IoctlSim::TearDown();
    }
    std::vector<double> waits(std::initializer_list<std::pair<double, int>> runs) const {
        std::vector<double> w;
        for (auto [s, n] : runs) w.insert(w.end(), static_cast<size_t>(n), s);
        return w;
    }

    SDMDevice dev;
};

enum class Writer { ex, ex2, ex3 };

uint32_t write_with(Writer w, SDMDevice *d, Bytes &data, uint32_t region, int32_t *disable) {
    auto size = static_cast<uint32_t>(data.size());
    switch (w) {
    case Writer::ex: return AppUpdateOptionRomEx(d, data.data(), region, size, *disable);
    case Writer::ex2: return AppUpdateOptionRomEx2(d, data.data(), region, size, *disable);
    case Writer::ex3: return AppUpdateOptionRomEx3(d, data.data(), region, size, disable);
    }
    return 0;
}

// Extended statuses from the driver, N times, then success: the wrappers'
// answers and the waits on the virtual clock. Status 2 is first retried by the
// API itself (two 20 s waits per call) before a wrapper sees "Device is busy".
TEST_F(RegionIo, WritesRideOutTheResetAndEndOnHardFailures) {
    struct Case {
        const char *what;
        Writer w;
        uint32_t ext;
        int times;
        uint32_t want;
        std::vector<double> sleeps;
        bool written;
    };
    const Case cases[] = {
        {"unknown error twice", Writer::ex2, 1, 2, 0, waits({{10, 2}}), true},
        {"busy twice at the API", Writer::ex2, 2, 6, 0, {20, 20, 10, 20, 20, 10}, true},
        {"unknown error thirty times", Writer::ex2, 1, 30, 0x20000075, waits({{10, 30}}), false},
        {"unknown error thirty times, Ex", Writer::ex, 1, 30, 0x20000075, waits({{10, 30}}), false},
        {"unknown error thirty times, Ex3", Writer::ex3, 1, 30, 0x20000075, waits({{10, 30}}), false},
        {"lockdown, Ex", Writer::ex, 39, 1, 0x20000113, {}, false},
        {"lockdown, Ex2", Writer::ex2, 39, 1, 0x20000113, {}, false},
        {"lockdown, Ex3", Writer::ex3, 39, 1, 0x20000113, {}, false},
        {"invalid firmware, Ex3", Writer::ex3, 34, 1, 0x20000088, {}, false},
        {"invalid firmware, Ex2", Writer::ex2, 34, 1, 0x20000088, {}, false},
    };
    uint8_t seed = 0x40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim->clear_sleeps();
        sim->faults().add("optrom.write", Fault::ext_status(c.ext, c.times));
        Bytes data = pattern(0x10000, ++seed);
        int32_t disable = 1;
        EXPECT_EQ(write_with(c.w, &dev, data, 1, &disable), c.want);
        EXPECT_EQ(sim->sleeps(), c.sleeps);
        EXPECT_EQ(disable, 1);
        EXPECT_EQ(sim->flash(kPci).read(0x20000, 0x10000) == data, c.written);
        sim->faults().clear();
    }
    // The thirtieth answer ends it: the thirty-first fault is left unused.
    sim->faults().add("optrom.write", Fault::ext_status(1, 31));
    Bytes data = pattern(0x10000, 1);
    unsigned before = sim->faults().asked("optrom.write");
    EXPECT_EQ(AppUpdateOptionRomEx2(&dev, data.data(), 1, 0x10000, 1), 0x20000075u);
    EXPECT_EQ(sim->faults().asked("optrom.write") - before, 30u);
    sim->faults().clear();
}

// A write whose activation the driver refuses: in flash, not in use.
TEST_F(RegionIo, RefusedActivationAfterAWrite) {
    struct Case {
        Writer w;
        uint32_t want;
        int32_t disable_after;
    } cases[] = {{Writer::ex2, 0x20000100, 0}, {Writer::ex3, 0x20000100, 1}};
    for (const Case &c : cases) {
        sim->clear_sleeps();
        sim->faults().add("reset.write", Fault::refuse(1));
        Bytes data = pattern(0x10000, static_cast<uint8_t>(c.w));
        int32_t disable = 0;
        EXPECT_EQ(write_with(c.w, &dev, data, 1, &disable), c.want);
        EXPECT_EQ(disable, c.disable_after);
        EXPECT_EQ(sim->flash(kPci).read(0x20000, 0x10000), data);
        EXPECT_TRUE(sim->sleeps().empty()) << "not retried";
    }
}

// Scripted answers of the API for what the simulated adapter cannot say.
struct Script {
    static inline std::vector<uint32_t> answers;
    static inline size_t next = 0;
    static inline std::vector<uint32_t> layout_rooms;  // NoOfRegions handed to each layout call
    static uint32_t take() { return next < answers.size() ? answers[next++] : 0; }
    static SD_UINT32 write(int, SD_UINT16, SD_PUINT8, SD_UINT32, SD_UINT32) { return take(); }
    static SD_UINT32 activate(int, SD_UINT32) { return take(); }
    // The first call fails outright, or (growing) claims three regions; later
    // calls claim twelve.
    static inline bool grows = false;
    static SD_UINT32 layout(int, SD_UINT32, PSDM_OPT_ROM_LAYOUT p) {
        layout_rooms.push_back(p->NoOfRegions);
        bool first = layout_rooms.size() == 1;
        if (first && !grows) return 0x20000075;
        uint32_t need = first ? 3 : 12;
        if (p->NoOfRegions < need) {
            p->NoOfRegions = need;
            return 0x20000072;
        }
        return 0;
    }
    static void reset(std::vector<uint32_t> a, bool growing = false) {
        answers = std::move(a);
        next = 0;
        layout_rooms.clear();
        grows = growing;
    }
};
const region_api_calls kScripted = {Script::write, Script::write, Script::layout, Script::activate};

TEST_F(RegionIo, FlashedButNotActivatedPerWriter) {
    region_api_install(&kScripted);
    struct Case {
        Writer w;
        uint32_t want;
        int32_t disable_after;
    } cases[] = {{Writer::ex, 0, 0}, {Writer::ex2, 0x20000100, 0}, {Writer::ex3, 0x20000100, 1}};
    for (const Case &c : cases) {
        Script::reset({0x20000100});
        Bytes data(16);
        int32_t disable = 0;
        EXPECT_EQ(write_with(c.w, &dev, data, 1, &disable), c.want);
        EXPECT_EQ(disable, c.disable_after);
        EXPECT_EQ(Script::next, 1u);
    }
}

TEST_F(RegionIo, ActivationWaitsTwentySeconds) {
    region_api_install(&kScripted);
    Script::reset({0x20000067, 0x20000067, 0});
    EXPECT_EQ(AppActivateOnlineFlashUpdate(&dev), 0u);
    EXPECT_EQ(sim->sleeps(), waits({{20, 2}}));

    sim->clear_sleeps();
    Script::reset(std::vector<uint32_t>(31, 0x20000067));
    EXPECT_EQ(AppActivateOnlineFlashUpdate(&dev), 0x20000067u);
    EXPECT_EQ(sim->sleeps(), waits({{20, 30}}));
    EXPECT_EQ(Script::next, 30u);

    sim->clear_sleeps();
    Script::reset({0x20000100});
    EXPECT_EQ(AppActivateOnlineFlashUpdate(&dev), 0x20000100u);
    EXPECT_TRUE(sim->sleeps().empty());
}

// Over the real API the activation reaches the adapter: the firmware region
// asks for it.
TEST_F(RegionIo, ActivationOverTheAdapter) {
    EXPECT_EQ(AppActivateOnlineFlashUpdate(&dev), 0u);
    EXPECT_TRUE(sim->sleeps().empty());
    EXPECT_EQ(sim->reset(kPci).codes(), (std::vector<int32_t>{0x2025C}));
}

TEST_F(RegionIo, Reads) {
    Bytes want = pattern(0x10000, 7);
    Bytes got(0x10000, 0xEE);
    uint32_t size = 99;
    EXPECT_EQ(GetOptionROMRegionData(&dev, got.data(), 7, &size, 0x10000), 0);
    EXPECT_EQ(size, 0x10000u);
    EXPECT_EQ(got, want);

    size = 99;
    EXPECT_EQ(GetOptionROMRegionSize(&dev, 7, &size), 0);
    EXPECT_EQ(size, 0x10000u);

    Bytes info(0x10000, 0xEE);
    EXPECT_EQ(getHBAOptionROMInfos(&dev, info.data(), 7, 0x10000), 0);
    EXPECT_EQ(info, want);

    // A region the adapter lacks.
    Bytes untouched(0x100, 0xEE);
    size = 99;
    EXPECT_EQ(GetOptionROMRegionData(&dev, untouched.data(), 0x2E, &size, 0x100), 36);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(getHBAOptionROMInfos(&dev, untouched.data(), 0x2E, 0x100), 0);
    EXPECT_EQ(GetOptionROMRegionSize(&dev, 0x2E, &size), 37);
    EXPECT_EQ(untouched, Bytes(0x100, 0xEE));

    // A buffer smaller than the region is refused before any read.
    sim->flash(kPci).clear_logs();
    size = 0;
    EXPECT_EQ(GetOptionROMRegionData(&dev, untouched.data(), 7, &size, 0x100), 36);
    EXPECT_EQ(size, 0x10000u) << "the caller learns the size it needs";
    EXPECT_EQ(getHBAOptionROMInfos(&dev, untouched.data(), 7, 0x100), 37);
    EXPECT_EQ(untouched, Bytes(0x100, 0xEE));
    EXPECT_TRUE(sim->flash(kPci).reads().empty());

    // Still failing after thirty answers: 30 s, then the read's status.
    struct Case {
        const char *what;
        int32_t (*call)(SDMDevice *, uint8_t *);
        int32_t want;
    } cases[] = {
        {"region data", [](SDMDevice *d, uint8_t *b) { uint32_t s; return GetOptionROMRegionData(d, b, 7, &s, 0x10000); }, 36},
        {"region size", [](SDMDevice *d, uint8_t *) { uint32_t s; return GetOptionROMRegionSize(d, 7, &s); }, 36},
        {"option ROM infos", [](SDMDevice *d, uint8_t *b) { return getHBAOptionROMInfos(d, b, 7, 0x10000); }, 37},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim->clear_sleeps();
        sim->faults().add("optrom.read", Fault::ext_status(1, 30));
        EXPECT_EQ(c.call(&dev, got.data()), c.want);
        EXPECT_EQ(sim->sleeps(), waits({{1, 30}}));
        sim->faults().clear();
    }
    // Twice unknown, then read.
    sim->clear_sleeps();
    sim->faults().add("optrom.read", Fault::ext_status(1, 2));
    EXPECT_EQ(GetOptionROMRegionData(&dev, got.data(), 7, &size, 0x10000), 0);
    EXPECT_EQ(sim->sleeps(), waits({{1, 2}}));

    EXPECT_EQ(GetOptionROMRegionData(nullptr, got.data(), 7, &size, 0x10000), 8);
    EXPECT_EQ(GetOptionROMRegionData(&dev, nullptr, 7, &size, 0x10000), 115);
    EXPECT_EQ(getHBAOptionROMInfos(nullptr, got.data(), 7, 0x10000), 8);
    EXPECT_EQ(GetOptionROMRegionSize(nullptr, 7, &size), 8);
}

// A whole region read until two reads agree: one changed read is outread,
// reads that never settle make the region unreadable, and the read's own
// failures come through as GetOptionROMRegionData gives them.
TEST_F(RegionIo, ReadUntilStable) {
    const Bytes want = pattern(0x10000, 7);
    struct Case {
        const char *what;
        std::vector<Fault> faults;  // on optrom.read, in order
        int32_t rc;
        unsigned reads;
    };
    const Case cases[] = {
        {"steady", {}, 0, 2},
        {"first read changed", {Fault::corrupt_read(0x10, 0x01, 1)}, 0, 3},
        {"second read changed", {Fault::corrupt_read(0x10, 0x01, 1).after(1)}, 0, 4},
        {"every other read changed",
         {Fault::corrupt_read(0x10, 0x01, 1).after(1), Fault::corrupt_read(0x20, 0x01, 1).after(1)}, 36, 4},
        {"unreadable", {Fault::refuse(1)}, 36, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const Fault &f : c.faults) sim->faults().add("optrom.read", f);
        unsigned before = sim->faults().asked("optrom.read");
        Bytes got(0x10000, 0xEE);
        uint32_t size = 0;
        EXPECT_EQ(ReadRegionUntilStable(&dev, got.data(), 7, &size, 0x10000), c.rc);
        EXPECT_EQ(sim->faults().asked("optrom.read") - before, c.reads);
        if (c.rc == 0) {
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(size, 0x10000u);
        sim->faults().clear();
    }
    Bytes small(0x100);
    uint32_t size = 0;
    EXPECT_EQ(ReadRegionUntilStable(&dev, small.data(), 7, &size, 0x100), 36) << "larger than the buffer";
    EXPECT_EQ(ReadRegionUntilStable(&dev, small.data(), 0x2E, &size, 0x100), 36) << "not in the layout";
    EXPECT_EQ(ReadRegionUntilStable(nullptr, small.data(), 7, &size, 0x100), 8);
}

// A verified write: a write that fails for good, or one answered as done
// that does not read back (the device API reads its own writes back, so the
// wrapper here answers done without writing), leaves the bytes as read in the
// region; the caller learns the write's own status or that the region did
// not read back.
TEST_F(RegionIo, WriteVerifiedPutsTheOldBytesBack) {
    const Bytes old = pattern(0x10000, 7);
    struct Case {
        const char *what;
        std::vector<Fault> faults;  // on optrom.write
        bool lies_once;             // the first write is answered 0 and not made
        bool with_old;
        uint32_t rc;
        bool now_new;
        unsigned writes;  // requests that reached the driver
    };
    const Case cases[] = {
        {"clean", {}, false, true, 0, true, 1},
        {"stored wrong once, written again by the API", {Fault::corrupt_store(0x100, 0x01, 1)}, false, true, 0, true, 2},
        {"stored wrong behind the API's read-back", {Fault::hidden_store(0x100, 0x01, 1)}, false, true,
         REGION_WRITE_DIFFERS, false, 2},
        {"answered done, not stored", {}, true, true, REGION_WRITE_DIFFERS, false, 1},
        {"torn on every retry", {Fault::torn_write(0x8000, 30)}, false, true, 0x20000075, false, 31},
        {"refused", {Fault::refuse(1)}, false, true, 0x20000066, false, 2},
        {"answered done, nothing to put back", {}, true, false, REGION_WRITE_DIFFERS, false, 0},
        {"read back changed once", {}, false, true, 0, true, 1},
        {"refused, nothing to put back", {Fault::refuse(1)}, false, false, 0x20000066, false, 1},
    };
    uint8_t seed = 0x60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim->flash(kPci).place(0x40000, old);
        for (const Fault &f : c.faults) sim->faults().add("optrom.write", f);
        // The first compare's read (after the API's own read-back) comes back changed.
        if (std::string(c.what) == "read back changed once")
            sim->faults().add("optrom.read", Fault::corrupt_read(0x10, 0x01, 1).after(1));
        unsigned before = sim->faults().asked("optrom.write");
        Bytes data = pattern(0x10000, ++seed);
        const Bytes sent = data;
        bool lie = c.lies_once;
        uint32_t rc = WriteRegionVerified(&dev, 7, data.data(), 0x10000,
                                          c.with_old ? std::span<const uint8_t>(old) : std::span<const uint8_t>(),
                                          [&](uint8_t *b, uint32_t n) {
                                              if (std::exchange(lie, false)) return 0u;
                                              return AppUpdateOptionRomEx2(&dev, b, 7, n, 0);
                                          });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(sim->faults().asked("optrom.write") - before, c.writes);
        Bytes now = sim->flash(kPci).read(0x40000, 0x10000);
        if (c.now_new) {
            EXPECT_EQ(now, sent);
        } else {
            EXPECT_EQ(now, old);
        }
        EXPECT_EQ(data, sent) << "the caller's buffer is not changed";
        sim->faults().clear();
    }
}

TEST_F(RegionIo, LayoutQuery) {
    SDM_OPT_ROM_LAYOUT *t = nullptr;
    uint32_t size = 5;
    ASSERT_EQ(GetOptionRomRegionLayout(&dev, &t, 21, &size), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->NoOfRegions, 3u);
    EXPECT_EQ(t->Region[0].Region, 1u) << "attribute bits are not part of the code";
    EXPECT_EQ(size, 0x1000u);
    CoreFree(t);
    size = 5;
    ASSERT_EQ(GetOptionRomRegionLayout(&dev, &t, 0x2E, &size), 0);
    EXPECT_EQ(size, 5u);
    CoreFree(t);
    EXPECT_EQ(GetOptionRomRegionLayout(nullptr, &t, 21, &size), -1);
}

// After a first call that failed outright the count is unknown: the second
// call is told the one entry the table has room for, never a larger count.
TEST_F(RegionIo, LayoutAfterAFailedFirstCall) {
    region_api_install(&kScripted);
    Script::reset({});
    Bytes b(16);
    uint32_t size = 0;
    EXPECT_EQ(GetOptionROMRegionData(&dev, b.data(), 7, &size, 16), 38);
    EXPECT_EQ(Script::layout_rooms, (std::vector<uint32_t>{1, 1}));

    Script::reset({});
    EXPECT_EQ(getHBAOptionROMInfos(&dev, b.data(), 7, 16), 38);
    EXPECT_EQ(Script::layout_rooms, (std::vector<uint32_t>{1, 1}));

    // The layout call alone allocates nothing then.
    Script::reset({});
    SDM_OPT_ROM_LAYOUT *t = reinterpret_cast<SDM_OPT_ROM_LAYOUT *>(&size);
    EXPECT_EQ(GetOptionRomRegionLayout(&dev, &t, 7, &size), 115);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(Script::layout_rooms.size(), 1u);

    // A table that grew between the two calls: a failure, and the table the
    // caller keeps claims no more than its three entries.
    Script::reset({}, true);
    EXPECT_EQ(GetOptionROMRegionData(&dev, b.data(), 7, &size, 16), 38);
    Script::reset({}, true);
    ASSERT_EQ(GetOptionRomRegionLayout(&dev, &t, 7, &size), 36);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Script::layout_rooms, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(t->NoOfRegions, 3u);
    CoreFree(t);
}

TEST(UserRequest, AllChoosesTheWholeImageRegionBySize) {
    coretest::ScratchDir dir;
    struct Case {
        uint32_t bytes;
        uint32_t region;
    } cases[] = {{0x10000, 0}, {0x20000, 0}, {0xFFFF, 0xFF}, {0x10001, 0xFF}, {0x40000, 0xFF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string f = dir.file("img.bin");
        coretest::write_file(f, std::string(c.bytes, '\x5A'));
        ASSERT_EQ(addUserOptionROMRequest("ALL", f.c_str()), 0);
        ASSERT_NE(getUserOptionROMReq(), nullptr);
        EXPECT_EQ(getUserOptionROMReq()->Region, c.region);
        EXPECT_EQ(getUserOptionROMReq()->iFileSize, c.bytes);
    }
    freeUserOptionROMReq();
    EXPECT_EQ(getUserOptionROMReq(), nullptr);
}

}  // namespace
