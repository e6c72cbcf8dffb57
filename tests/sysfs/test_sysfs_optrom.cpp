// The sysfs and bsg flash forms over the simulated driver: optrom_ctl and
// optrom transfers with their commands, busy retries and failure outcomes,
// sector-aligned writes, bsg commands 7 and 8, the nvram and vpd attributes,
// the built-in layouts, activation through reset and the sector size.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/sem.h>
#include <sys/stat.h>
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/attrs.h"
#include "sim/imgbuild_fdt.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using dvsim::Fault;

// A: sysfs without bsg (jhxx, 4 KiB sectors) with a virtual port; B: the same
// chip with bsg; C: jkxx without bsg.
const char *kOptromFleet = R"({ "adapters": [
  { "serial_num": "DVA0000001", "transport": "sysfs", "device_id": "0x7520",
    "flash": { "size": "0x100000", "sector_size": "0x1000",
               "regions": [ { "code": "0x01", "start": "0x20000", "size": "0x10000" },
                            { "code": "0x02", "start": "0x40000", "size": "0x1000" } ] },
    "nvram": { "size": 512, "fill": "0x11" }, "vpd": { "size": 256, "fill": "0x22" },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
                     "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:01", "wwpn": "21:01:00:0e:1e:00:00:01",
                                   "host": 7 } ] } ] },
  { "serial_num": "DVB0000001", "transport": "sysfs-bsg", "device_id": "0x7520",
    "flash": { "size": "0x100000", "sector_size": "0x1000",
               "regions": [ { "code": "0x01", "start": "0x20000", "size": "0x10000" } ] },
    "functions": [ { "pci": "0000:05:00.0", "host": 6,
                     "wwnn": "20:00:00:0e:1e:00:00:06", "wwpn": "21:00:00:0e:1e:00:00:06" } ] },
  { "serial_num": "DVC0000001", "transport": "sysfs", "device_id": "0x7800",
    "flash": { "size": "0x100000", "sector_size": "0x1000" },
    "functions": [ { "pci": "0000:06:00.0", "host": 8,
                     "wwnn": "20:00:00:0e:1e:00:00:08", "wwpn": "21:00:00:0e:1e:00:00:08" } ] } ] })";

// These are the PCI addresses of adapters A, B and C. The simulator's flash, optrom, nvram and
// reset models are looked up by them.
constexpr const char *kPciA = "0000:03:00.0";
constexpr const char *kPciB = "0000:05:00.0";
constexpr const char *kPciC = "0000:06:00.0";

// Byte i is i·7 + seed + i/256, cut to eight bits. For i = 0x100 and seed 3 that is 0x700 + 3 + 1,
// giving 0x04. The i/256 term shifts each 256-byte block, so a read from a wrong offset does not
// match.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}

// The table the API works with for adapters A and B.
INT_OPT_ROM_LAYOUT layout_ab() {
    // Region 0, code 0xFF, spans the whole 1 MiB. Regions 1 and 2 match the fleet's. End is Beg +
    // Size − 1, for example 0x20000 + 0x10000 − 1 = 0x2FFFF.
    INT_OPT_ROM_LAYOUT l{};
    l.Size = 0x100000;
    l.Region[0] = {0xFF, 0x100000, 0, 0xFFFFF};
    l.Region[1] = {0x01, 0x10000, 0x20000, 0x2FFFF};
    l.Region[2] = {0x02, 0x1000, 0x40000, 0x40FFF};
    l.NoOfRegions = 3;
    return l;
}

using FleetTweak = std::function<void(dvsim::Fleet &)>;

// The ports are a (host 5, span mode), b (host 6, bsg), c (host 8, jkxx) and va (virtual host 7
// under a). All are rebuilt on every start().
class Optrom : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    // A fresh simulator over the fleet, changed by `tweak` first.
    void start(const FleetTweak &tweak) {
        dvsim::Fleet fleet = dvsim::Fleet::from_json(kOptromFleet);
        if (tweak)
            tweak(fleet);
        sim = std::make_unique<dvsim::Sim>(std::move(fleet));
        // A fresh bsg model comes with every start, so restart() also empties its request log.
        bsg = dvsim::install_bsg_vendor(*sim);
        dv_debug = 0;
        ASSERT_EQ(dvsysfs_init(), 0);
        // expect_clean later requires this semaphore's value to be 1 after every call.
        api_flash_sem_id = dvapi_sem_get(DVAPI_FLASH_SEM_KEY);
        ASSERT_GE(api_flash_sem_id, 0);
        phy_a.device_id = 0x7520;
        phy_b.device_id = 0x7520;
        phy_c.device_id = 0x7800;
        // Only a starts in span mode, and set_span toggles that feature. c and va get only the
        // sysfs feature.
        make_port(a, 5, phy_a, DV_FEAT_SYSFS | DV_FEAT_OPTROM_BY_SPAN);
        make_port(b, 6, phy_b, DV_FEAT_SYSFS | DV_FEAT_BSG);
        make_port(c, 8, phy_c, DV_FEAT_SYSFS);
        make_port(va, 7, phy_a, DV_FEAT_SYSFS);
        // va is virtual with parent a. The nvram and vpd tests read through it.
        va.interface_type = DV_PORT_VIRTUAL;
        va.parent = &a;
        // Every flash gets the same pattern, and then the logs are cleared, so command and write
        // logs hold only what a test does.
        for (const char *pci : {kPciA, kPciB, kPciC})
            sim->flash(pci).write(0, pattern(0x100000, 3));
        for (const char *pci : {kPciA, kPciB, kPciC})
            sim->flash(pci).clear_logs();
        INT_OPT_ROM_LAYOUT l = layout_ab();
        // Each start publishes layout_ab, so region lookups work until a test clears it.
        dvapi_publish_layout(&l);
    }
    void restart(const FleetTweak &tweak) {
        TearDown();
        start(tweak);
    }
    // This undoes what start() set, including the global layout pointer and the allocation fault
    // hook. The bsg model goes before the simulator.
    void TearDown() override {
        dvapi_sem_del(api_flash_sem_id);
        api_flash_sem_id = -1;
        pGlobalOptRomLayout = nullptr;
        dvsysfs_fail_alloc_at(0);
        bsg.reset();
        sim.reset();
    }
    // phys_path becomes the sysfs mount followed by the PCI device's directory. A virtual host
    // takes the directory of the host on its PCI function.
    void make_port(dvapi_priv_database &p, int host, dvapi_phy_info &phy, uint32_t features) {
        p = {};
        const dvsim::Host *h = sim->host(host);
        ASSERT_NE(h, nullptr);
        // The PCI device's directory: the SCSI host directory less "/hostN".
        std::string dir = h->dir.substr(0, h->dir.rfind("/host"));
        if (!h->physical)
            dir = sim->host_of(h->pci)->dir.substr(0, sim->host_of(h->pci)->dir.rfind("/host"));
        const std::string path = std::string(sysfs_mnt_path) + "/" + dir;
        // The path must fit together with the NUL that the memcpy below copies.
        ASSERT_LT(path.size(), sizeof p.phys_path);
        std::memcpy(p.phys_path, path.c_str(), path.size() + 1);
        p.host_no = static_cast<uint32_t>(host);
        p.interface_type = DV_PORT_PHYSICAL;
        p.features = features;
        p.phy_info = &phy;
        p.oshandle = -1;
    }
    int sem_value() const { return semctl(api_flash_sem_id, 0, GETVAL); }
    std::vector<std::string> commands(const char *pci) const { return sim->optrom(pci).commands(); }
    // The commands written since `from` commands had been.
    std::vector<std::string> since(const char *pci, size_t from) const {
        auto all = commands(pci);
        return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
    }
    void set_span(bool on) {
        a.features = on ? (a.features | DV_FEAT_OPTROM_BY_SPAN) : (a.features & ~DV_FEAT_OPTROM_BY_SPAN);
    }
    // Turning the layout off clears the global pointer instead of publishing an empty table.
    void layout(bool on) {
        INT_OPT_ROM_LAYOUT l = layout_ab();
        if (on)
            dvapi_publish_layout(&l);
        else
            pGlobalOptRomLayout = nullptr;
    }
    // Nothing left behind: the semaphore free and no transfer open.
    void expect_clean(const char *pci) const {
        EXPECT_EQ(sem_value(), 1);
        EXPECT_FALSE(sim->optrom(pci).transfer_open());
    }
    // The flash is read straight from the simulator's model, not through the library under test.
    Bytes flash(const char *pci, uint32_t off, uint32_t n) const { return sim->flash(pci).read(off, n); }
    std::string host_file(int host, const char *name) const {
        return sim->sys_path(sim->host(host)->dir + "/" + name);
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    dvapi_phy_info phy_a{}, phy_b{}, phy_c{};
    dvapi_priv_database a{}, b{}, c{}, va{};
};

using Strings = std::vector<std::string>;

// This shows the library zeroed the caller's buffer when it refused or moved fewer bytes.
bool all_zero(const uint8_t *p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t v) { return v == 0; });
}

// ---- attribute reads ----

TEST_F(Optrom, ReadCommandsAndBytesByModeAndRegion) {
    struct Case {
        const char *what;
        bool span;
        uint32_t region, offset, size;
        Strings cmds;
        uint32_t flash_at, moved;
        bool no_layout = false;
    };
    // Span mode sends "1:<start>:<size>" in hex. Whole-image mode sends a bare "1" and picks the
    // region out of the image. Region 0xFF is always a span, and 0xFFFF means the offset is used
    // as given. A 0x3000 buffer for the 0x1000-byte region 2 gets 0x1000 bytes and zeros after
    // them.
    const Case cases[] = {
        {"span mode, region", true, 1, 0, 0x10000, {"1:20000:10000", "0"}, 0x20000, 0x10000},
        {"whole-image mode, region", false, 1, 0, 0x10000, {"1", "0"}, 0x20000, 0x10000},
        {"raw span without a layout", true, 0xFFFF, 0x1234, 0x100, {"1:1234:100", "0"}, 0x1234, 0x100, true},
        {"raw span with a layout", true, 0xFFFF, 0x1234, 0x100, {"1:1234:100", "0"}, 0x1234, 0x100},
        {"whole flash is always a span", false, 0xFF, 0, 0x100000, {"1:0:100000", "0"}, 0, 0x100000},
        {"a larger buffer gets the region's size", true, 2, 0, 0x3000, {"1:40000:1000", "0"}, 0x40000, 0x1000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        set_span(k.span);
        layout(!k.no_layout);
        size_t n0 = commands(kPciA).size();
        Bytes buf(k.size, 0xEE);
        uint32_t ext = 77;
        EXPECT_EQ(dvsysfs_read_optrom(-1, &a, buf.data(), k.size, k.region, k.offset, &ext), 0);
        EXPECT_EQ(ext, DV_EXT_OK);
        EXPECT_EQ(since(kPciA, n0), k.cmds);
        Bytes want = flash(kPciA, k.flash_at, k.moved);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
        // Bytes past the amount moved must be zero, not left at the 0xEE fill.
        EXPECT_TRUE(all_zero(buf.data() + k.moved, buf.size() - k.moved));
        expect_clean(kPciA);
    }
}

TEST_F(Optrom, ReadRefusedBeforeAnyCommand) {
    struct Case {
        const char *what;
        uint32_t region, size;
        bool no_layout;
        uint32_t ext;
    };
    // Each refusal comes before any command and zeroes the buffer. A 0x8000 buffer is too small
    // for region 1's 0x10000 bytes.
    const Case cases[] = {
        {"unknown region", 0x33, 0x1000, false, DV_EXT_FAILED},
        {"no layout", 1, 0x10000, true, DV_EXT_FAILED},
        {"region larger than the buffer", 1, 0x8000, false, DV_EXT_BUFFER_TOO_SMALL},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        layout(!k.no_layout);
        size_t n0 = commands(kPciA).size();
        Bytes buf(k.size, 0xEE);
        uint32_t ext = 77;
        EXPECT_EQ(dvsysfs_read_optrom(-1, &a, buf.data(), k.size, k.region, 0, &ext), 0);
        EXPECT_EQ(ext, k.ext);
        EXPECT_TRUE(since(kPciA, n0).empty());
        EXPECT_TRUE(all_zero(buf.data(), buf.size()));
        expect_clean(kPciA);
    }
}

TEST_F(Optrom, ReadBusyRetriesTwiceTwentySecondsApart) {
    struct Case {
        const char *what;
        const char *key;
        int busy;
        uint32_t ext;
        bool data;
        std::vector<double> sleeps;
    };
    // Fault::busy makes the named command report busy that many times. An open gets two retries,
    // each after a 20-second sleep, so a third busy gives DV_EXT_BUSY with no data. A busy close
    // still gives DV_EXT_BUSY after the data was copied.
    const Case cases[] = {
        {"open busy twice", "optrom_ctl:1", 2, DV_EXT_OK, true, {20, 20}},
        {"open busy three times", "optrom_ctl:1", 3, DV_EXT_BUSY, false, {20, 20}},
        {"close busy once after a good read", "optrom_ctl:0", 1, DV_EXT_BUSY, true, {20}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        sim->faults().clear();
        sim->clear_sleeps();
        sim->faults().add(k.key, Fault::busy(k.busy));
        size_t n0 = commands(kPciA).size();
        Bytes buf(0x10000);
        uint32_t ext = 77;
        dvsysfs_read_optrom(-1, &a, buf.data(), 0x10000, 1, 0, &ext);
        EXPECT_EQ(ext, k.ext);
        EXPECT_EQ(sim->sleeps(), k.sleeps);
        EXPECT_EQ(buf == flash(kPciA, 0x20000, 0x10000), k.data);
        // Even after a failure, the last command written is "0".
        EXPECT_EQ(since(kPciA, n0).back(), "0");
        expect_clean(kPciA);
    }
}

TEST_F(Optrom, JkxxWholeImageFallbackHoldsASpanAtALaterOffset) {
    // c has no span feature, so a raw read at 0x30000 sends a bare "1" and takes 0x200 bytes at
    // that offset out of the whole image.
    size_t n0 = commands(kPciC).size();
    Bytes buf(0x200);
    uint32_t ext = 77;
    dvsysfs_read_optrom(-1, &c, buf.data(), 0x200, 0xFFFF, 0x30000, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(since(kPciC, n0), (Strings{"1", "0"}));
    EXPECT_EQ(buf, flash(kPciC, 0x30000, 0x200));

    // The write patches the span inside the image and leaves the rest as it was.
    Bytes before = flash(kPciC, 0, 0x100000);
    Bytes data(0x1000, 0x5A);
    ext = 77;
    dvsysfs_update_optrom(-1, &c, data.data(), 0x1000, 0xFFFF, 0x30000, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    Bytes after = flash(kPciC, 0, 0x100000);
    std::copy(data.begin(), data.end(), before.begin() + 0x30000);
    EXPECT_EQ(after, before);
    expect_clean(kPciC);
}

// ---- attribute updates ----

TEST_F(Optrom, UpdateWritesTheRegionAndNothingElse) {
    struct Case {
        const char *what;
        bool span;
        uint32_t region, offset, size, flash_at;
        Strings cmds;
    };
    // Span mode writes "2:<start>:<size>", then "3", then "0". Whole-image mode first reads the
    // full 1 MiB ("1:0:100000", "0") and then sends "2", "3", "0" to write it back with the region
    // patched.
    const Case cases[] = {
        {"span mode", true, 1, 0, 0x10000, 0x20000, {"2:20000:10000", "3", "0"}},
        {"whole-image mode", false, 1, 0, 0x10000, 0x20000, {"1:0:100000", "0", "2", "3", "0"}},
        {"raw, sector aligned", true, 0xFFFF, 0x41000, 0x2000, 0x41000, {"2:41000:2000", "3", "0"}},
    };
    // The seed rises each case, so a case's data can't match what the case before wrote.
    uint8_t seed = 0x40;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        set_span(k.span);
        Bytes before = flash(kPciA, 0, 0x100000);
        Bytes data = pattern(k.size, seed++);
        size_t n0 = commands(kPciA).size();
        uint32_t ext = 77;
        EXPECT_EQ(dvsysfs_update_optrom(-1, &a, data.data(), k.size, k.region, k.offset, &ext), 0);
        EXPECT_EQ(ext, DV_EXT_OK);
        EXPECT_EQ(since(kPciA, n0), k.cmds);
        std::copy(data.begin(), data.end(), before.begin() + k.flash_at);
        EXPECT_EQ(flash(kPciA, 0, 0x100000), before);
        expect_clean(kPciA);
    }
}

TEST_F(Optrom, UnalignedWriteIsWidenedToWholeSectorsWithTheFlashAround) {
    // 0x100 bytes starting 0x80 into a 4 KiB sector.
    Bytes before = flash(kPciA, 0, 0x100000);
    Bytes data(0x100, 0xA5);
    uint32_t ext = 77;
    size_t n0 = commands(kPciA).size();
    dvsysfs_update_optrom(-1, &a, data.data(), 0x100, 0xFFFF, 0x50080, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    // The write is widened to the whole 4 KiB sector at 0x50000. That sector is read, 0x100 bytes
    // are patched at offset 0x80, and the sector is written back in one flash write.
    EXPECT_EQ(since(kPciA, n0), (Strings{"1:50000:1000", "0", "2:50000:1000", "3", "0"}));
    std::copy(data.begin(), data.end(), before.begin() + 0x50080);
    EXPECT_EQ(flash(kPciA, 0, 0x100000), before);
    auto w = sim->flash(kPciA).writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].offset, 0x50000u);
    EXPECT_EQ(w[0].size, 0x1000u);

    // The simulator refuses what the alignment would have fixed.
    sim->flash(kPciA).clear_logs();
    // The model itself refuses a write that does not start on a sector, so the widening above is
    // needed.
    EXPECT_FALSE(sim->flash(kPciA).write(0x50080, data));
    EXPECT_TRUE(sim->flash(kPciA).writes().empty());
}

TEST_F(Optrom, SectorSizeFromTheAttributeAsHexAndUntouchedWhenMissing) {
    uint32_t s = 7;
    EXPECT_EQ(dvsysfs_get_flash_sector_size(-1, &a, &s), 0);
    EXPECT_EQ(s, 0x1000u);
    // Without the flash_block_size attribute, the output keeps its preset 7.
    restart([](dvsim::Fleet &f) { f.adapters[0].flash_block_size = false; });
    s = 7;
    EXPECT_EQ(dvsysfs_get_flash_sector_size(-1, &a, &s), 0);
    EXPECT_EQ(s, 7u);
}

TEST_F(Optrom, SectorSizeNotAPowerOfTwoFallsBackToSixtyFourKiB) {
    // 0x1800 is no sector size; without an FDT the alignment takes 64 KiB.
    restart([](dvsim::Fleet &f) { f.adapters[0].scsi_host["flash_block_size"] = "0x1800"; });
    Bytes data(0x100, 0x3C);
    uint32_t ext = 77;
    size_t n0 = commands(kPciA).size();
    dvsysfs_update_optrom(-1, &a, data.data(), 0x100, 0xFFFF, 0x50080, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    Strings cmds = since(kPciA, n0);
    ASSERT_FALSE(cmds.empty());
    // The widened write spans 0x10000 bytes, so 0x1800 was not used as the sector size.
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "2:50000:10000"), cmds.end());
}

// Where the alignment takes its sector size: the driver's attribute when it is
// a power of two no larger than the flash, else the flash descriptor table
// (jkxx: at 0x10000), else 64 KiB. A 0x100-byte write inside one sector shows
// the size it was widened to.
TEST_F(Optrom, SectorSizeFromTheAttributeThenTheDescriptorTableThenSixtyFourKiB) {
    struct Case {
        const char *what;
        std::optional<std::string> attribute; // none: no flash_block_size
        std::optional<dvsim::FlashDescriptor> fdt;
        const char *write;
        bool fdt_read;
    };
    // Each copy of good differs in one field: its checksum, a size that is not a power of two, or
    // a size larger than the 1 MiB flash.
    dvsim::FlashDescriptor good;
    good.block_size = 0x2000;
    dvsim::FlashDescriptor unsummed = good, odd_size = good, beyond = good;
    unsummed.bad_checksum = true;
    odd_size.block_size = 0x3000;
    beyond.block_size = 0x200000;
    const Case cases[] = {
        {"the attribute's size", "0x4000", good, "2:50000:4000", false},
        {"no attribute: the table's", std::nullopt, good, "2:50000:2000", true},
        {"attribute 0: the table's", "0x0", good, "2:50000:2000", true},
        {"attribute not a power of two: the table's", "0x1800", good, "2:50000:2000", true},
        {"attribute beyond the flash: the table's", "0x200000", good, "2:50000:2000", true},
        {"table without its sum: 64 KiB", std::nullopt, unsummed, "2:50000:10000", true},
        {"table size not a power of two: 64 KiB", std::nullopt, odd_size, "2:50000:10000", true},
        {"table size beyond the flash: 64 KiB", std::nullopt, beyond, "2:50000:10000", true},
        {"no table: 64 KiB", std::nullopt, std::nullopt, "2:50000:10000", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        restart([&](dvsim::Fleet &f) {
            if (k.attribute)
                f.adapters[2].scsi_host["flash_block_size"] = *k.attribute;
            else
                f.adapters[2].flash_block_size = false;
        });
        // The descriptor is copied over the start of the sector at 0x10000, and the rest of the
        // sector is kept.
        if (k.fdt) {
            Bytes sector = flash(kPciC, 0x10000, 0x1000);
            Bytes t = dvsim::build_flash_descriptor(*k.fdt);
            std::copy(t.begin(), t.end(), sector.begin());
            ASSERT_TRUE(sim->flash(kPciC).write(0x10000, sector));
        }
        // With span mode on, the commands carry offset and size, so the width of the widened write
        // can be seen.
        c.features |= DV_FEAT_OPTROM_BY_SPAN;
        Bytes before = flash(kPciC, 0, 0x100000);
        Bytes data(0x100, 0x4D);
        uint32_t ext = 77;
        EXPECT_EQ(dvsysfs_update_optrom(-1, &c, data.data(), 0x100, 0xFFFF, 0x50080, &ext), 0);
        EXPECT_EQ(ext, DV_EXT_OK);
        Strings cmds = commands(kPciC);
        EXPECT_NE(std::find(cmds.begin(), cmds.end(), k.write), cmds.end());
        // The 0x80-byte read at 0x10000 happens only when the attribute is not used.
        EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "1:10000:80") != cmds.end(), k.fdt_read);
        std::copy(data.begin(), data.end(), before.begin() + 0x50080);
        EXPECT_EQ(flash(kPciC, 0, 0x100000), before);
        expect_clean(kPciC);
    }
}

// The failure table: every case ends with the semaphore free and no transfer open.
TEST_F(Optrom, UpdateFailureTable) {
    struct Case {
        const char *what;
        std::function<void()> prepare;
        uint32_t region, offset, size;
        uint32_t ext;
        bool written;
    };
    // The larger data is 0x2000 bytes against region 2's 0x1000. The unaligned raw write reaches
    // optrom_ctl:1 because widening reads first. Write enable busy three times outlasts its
    // retries, while an apply busy twice still succeeds.
    const Case cases[] = {
        {"optrom_ctl missing", [&] { fs::remove(host_file(5, "optrom_ctl")); }, 1, 0, 0x10000, DV_EXT_NOT_FOUND,
         false},
        {"unknown region", [] {}, 0x33, 0, 0x100, DV_EXT_FAILED, false},
        {"no layout", [&] { layout(false); }, 1, 0, 0x10000, DV_EXT_FAILED, false},
        {"data larger than the region", [] {}, 2, 0, 0x2000, DV_EXT_INVALID_PARAMETER, false},
        {"optrom not writable", [&] { restart([](dvsim::Fleet &f) { f.adapters[0].optrom_writable = false; }); },
         1, 0, 0x10000, DV_EXT_FAILED, false},
        {"alignment read fails", [&] { sim->faults().add("optrom_ctl:1", Fault::error(EIO)); }, 0xFFFF, 0x50080,
         0x100, DV_EXT_FAILED, false},
        {"write enable busy throughout", [&] { sim->faults().add("optrom_ctl:2", Fault::busy(3)); }, 1, 0, 0x10000,
         DV_EXT_BUSY, false},
        {"write enable refused", [&] { sim->faults().add("optrom_ctl:2", Fault::error(EINVAL)); }, 1, 0, 0x10000,
         DV_EXT_FAILED, false},
        {"apply fails", [&] { sim->faults().add("optrom.write", Fault::error(EIO)); }, 1, 0, 0x10000, DV_EXT_FAILED,
         false},
        {"apply busy twice then done", [&] { sim->faults().add("optrom_ctl:3", Fault::busy(2)); }, 1, 0, 0x10000,
         DV_EXT_OK, true},
        {"torn write", [&] { sim->faults().add("optrom.write", Fault::torn_write(0x100)); }, 1, 0, 0x10000,
         DV_EXT_FAILED, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh simulator for each case keeps faults, removed files and restarts from reaching
        // the next case.
        TearDown();
        SetUp();
        k.prepare();
        Bytes before = flash(kPciA, 0, 0x100000);
        Bytes data(k.size, 0x6B);
        uint32_t ext = 77;
        EXPECT_EQ(dvsysfs_update_optrom(-1, &a, data.data(), k.size, k.region, k.offset, &ext), 0);
        EXPECT_EQ(ext, k.ext);
        Bytes after = flash(kPciA, 0, 0x100000);
        if (k.written) {
            std::copy(data.begin(), data.end(), before.begin() + 0x20000);
            EXPECT_EQ(after, before);
        } else if (std::string(k.what) != "torn write") {
            EXPECT_EQ(after, before);
        } else {
            // After a torn write, only the last flash write is checked, and it must be marked
            // torn.
            EXPECT_TRUE(sim->flash(kPciA).writes().back().torn);
        }
        Strings cmds = commands(kPciA);
        if (!cmds.empty()) {
            // Whenever any command was sent, the transfer ended with "0".
            EXPECT_EQ(cmds.back(), "0");
        }
        expect_clean(kPciA);
    }
}

TEST_F(Optrom, NvramExpansionReadsFromTheWindowAtRegionTwenty) {
    INT_OPT_ROM_LAYOUT l = layout_ab();
    // Region 20 is added at 0x60000 with size 0x1000. The read with 24 below still asks for a 64
    // KiB window from that start.
    l.Region[3] = {20, 0x1000, 0x60000, 0x60FFF};
    l.NoOfRegions = 4;
    dvapi_publish_layout(&l);
    set_span(false);
    Bytes buf(0x400, 0xEE);
    uint32_t ext = 77;
    size_t n0 = commands(kPciA).size();
    dvsysfs_read_nvram_exp_edc(-1, &a, buf.data(), 0x400, 24, 0, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(since(kPciA, n0), (Strings{"1:60000:10000", "0"}));
    // The bytes returned come from 2048 bytes into the window.
    EXPECT_EQ(buf, flash(kPciA, 0x60000 + 2048, 0x400));

    ext = 77;
    dvsysfs_read_nvram_exp_edc(-1, &a, buf.data(), 0x400, 25, 0, &ext);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    // More than the window holds past its first 2048 bytes: refused, nothing read.
    Bytes big(63489, 0xEE);
    n0 = commands(kPciA).size();
    dvsysfs_read_nvram_exp_edc(-1, &a, big.data(), 63489, 24, 0, &ext);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    EXPECT_TRUE(since(kPciA, n0).empty());
    EXPECT_TRUE(all_zero(big.data(), big.size()));
}

// ---- bsg ----

TEST_F(Optrom, BsgReadAndUpdateCarryTheOffsetAndLeaveNoNode) {
    Bytes buf(0x10000);
    uint32_t ext = 77;
    // b uses bsg, so the read is one request with code 7 whose first word is region 1's start.
    EXPECT_EQ(dvsysfs_read_optrom(-1, &b, buf.data(), 0x10000, 1, 0, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(buf, flash(kPciB, 0x20000, 0x10000));
    auto reqs = bsg->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, 7u);
    EXPECT_EQ(reqs[0].words.at(0), 0x20000u);

    Bytes data(0x10000, 0x77);
    ext = 77;
    EXPECT_EQ(dvsysfs_update_optrom(-1, &b, data.data(), 0x10000, 1, 0, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(flash(kPciB, 0x20000, 0x10000), data);
    reqs = bsg->requests();
    EXPECT_EQ(reqs.back().code, 8u);
    EXPECT_EQ(reqs.back().words.at(0), 0x20000u);
    EXPECT_TRUE(commands(kPciB).empty());
    expect_clean(kPciB);
    // No entry whose name starts with t6 may be left in these folders after the calls.
    for (const char *dir : {"/tmp", "/dev/bsg/sdmapi"}) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(sim->map_path(dir), ec))
            EXPECT_NE(e.path().filename().string().rfind("t6", 0), 0u) << e.path();
    }
}

TEST_F(Optrom, BsgOutcomes) {
    struct Case {
        const char *what;
        bool update;
        std::function<void()> prepare;
        int32_t result;
        uint32_t ext;
        std::vector<double> sleeps;
        bool fell_back;
    };
    // Five 20-second sleeps are the most the bsg retries wait.
    std::vector<double> five(5, 20.0);
    // Five busy or EIO replies are retried to success, and a sixth busy gives rc 1 with
    // DV_EXT_BUSY. EINVAL on update gives DV_EXT_OPTROM_INVALID without waiting. The reply word
    // counts only with DV_EXT_FLASH_OUTCOME: 39 gives DV_EXT_LOCKDOWN and 5 gives DV_EXT_FAILED.
    // Only a failed read falls back to optrom_ctl commands.
    const Case cases[] = {
        {"read busy five times", false, [&] { sim->faults().add("bsg:0x7", Fault::busy(5)); }, 0, DV_EXT_OK, five,
         false},
        {"update EIO five times", true, [&] { sim->faults().add("bsg:0x8", Fault::error(EIO, 5)); }, 0, DV_EXT_OK,
         five, false},
        {"update busy six times", true, [&] { sim->faults().add("bsg:0x8", Fault::busy(6)); }, 1, DV_EXT_BUSY, five,
         false},
        {"update EINVAL", true, [&] { sim->faults().add("bsg:0x8", Fault::error(EINVAL)); }, 1,
         DV_EXT_OPTROM_INVALID, {}, false},
        {"update lockdown reply with the outcome bit", true,
         [&] {
             b.features |= DV_FEAT_FLASH_OUTCOME;
             sim->faults().add("bsg:0x8", Fault::ext_status(39));
         },
         1, DV_EXT_LOCKDOWN, {}, false},
        {"update other reply word with the outcome bit", true,
         [&] {
             b.features |= DV_FEAT_FLASH_OUTCOME;
             sim->faults().add("bsg:0x8", Fault::ext_status(5));
         },
         1, DV_EXT_FAILED, {}, false},
        {"update reply word without the outcome bit", true,
         [&] { sim->faults().add("bsg:0x8", Fault::ext_status(39)); }, 0, DV_EXT_OK, {}, false},
        {"failed read falls back to the attributes", false,
         [&] { sim->faults().add("bsg:0x7", Fault::error(EINVAL)); }, 0, DV_EXT_OK, {}, true},
        {"failed update does not", true, [&] { sim->faults().add("bsg:0x8", Fault::error(EPERM)); }, 1,
         DV_EXT_FAILED, {}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        sim->faults().clear();
        sim->clear_sleeps();
        // Features are reset each case because some prepare steps add DV_FEAT_FLASH_OUTCOME.
        b.features = DV_FEAT_SYSFS | DV_FEAT_BSG;
        k.prepare();
        size_t n0 = commands(kPciB).size();
        Bytes buf(0x10000, 0x19);
        uint32_t ext = 77;
        int32_t rc = k.update ? dvsysfs_update_optrom(-1, &b, buf.data(), 0x10000, 1, 0, &ext)
                              : dvsysfs_read_optrom(-1, &b, buf.data(), 0x10000, 1, 0, &ext);
        EXPECT_EQ(rc, k.result);
        EXPECT_EQ(ext, k.ext);
        EXPECT_EQ(sim->sleeps(), k.sleeps);
        EXPECT_EQ(!since(kPciB, n0).empty(), k.fell_back);
        expect_clean(kPciB);
    }
}

// ---- nvram and vpd ----

TEST_F(Optrom, NvramAndVpdThroughTheParentAndTheirOwnHost) {
    Bytes nv(512);
    uint32_t ext = 77;
    // va's reads go through a's files: the 512-byte nvram filled with 0x11, and a vpd of 256 bytes
    // that sets vsz from 300 down to 256.
    dvsysfs_get_nvram(-1, &va, nv.data(), 512, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(nv, Bytes(512, 0x11));
    uint32_t vsz = 300;
    Bytes vpd(300, 0xEE);
    dvsysfs_get_vpd(-1, &va, vpd.data(), &vsz, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(vsz, 256u);

    // Writes go to the port's own host directory: the virtual host has none.
    Bytes w(16, 0x99);
    dvsysfs_set_nvram(-1, &va, w.data(), 16, &ext);
    EXPECT_EQ(ext, DV_EXT_NOT_FOUND);
    dvsysfs_set_nvram(-1, &a, w.data(), 16, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    Bytes nvc = sim->nvram(kPciA).contents();
    EXPECT_EQ(Bytes(nvc.begin(), nvc.begin() + 16), w);
    Bytes too_long(513, 1);
    // 513 bytes is one more than the 512-byte nvram holds.
    dvsysfs_set_nvram(-1, &a, too_long.data(), 513, &ext);
    EXPECT_EQ(ext, DV_EXT_FAILED);
}

TEST_F(Optrom, NvramAndVpdSizeRules) {
    uint32_t ext = 77;
    Bytes small(100, 0xEE);
    // A smaller buffer gets the start of the nvram. A larger one is refused and zeroed.
    dvsysfs_get_nvram(-1, &a, small.data(), 100, &ext);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(small, Bytes(100, 0x11));
    Bytes large(600, 0xEE);
    dvsysfs_get_nvram(-1, &a, large.data(), 600, &ext);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    EXPECT_TRUE(all_zero(large.data(), large.size()));

    uint32_t vsz = 100;
    Bytes vpd(100);
    // A vpd buffer smaller than its 256 bytes is refused, and the size is left at 100.
    dvsysfs_get_vpd(-1, &a, vpd.data(), &vsz, &ext);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    EXPECT_EQ(vsz, 100u);
}

TEST_F(Optrom, NvramReadRetriesEagainFiveTimes) {
    struct Case {
        int busy;
        uint32_t ext;
        size_t waits;
    };
    // Each busy reply costs one 20-second wait, for up to five retries. A sixth busy gives
    // DV_EXT_BUSY after five waits.
    for (Case k : {Case{1, DV_EXT_OK, 1}, Case{5, DV_EXT_OK, 5}, Case{6, DV_EXT_BUSY, 5}}) {
        SCOPED_TRACE(k.busy);
        sim->faults().clear();
        sim->clear_sleeps();
        sim->faults().add("nvram.read", Fault::busy(k.busy));
        Bytes nv(512);
        uint32_t ext = 77;
        dvsysfs_get_nvram(-1, &a, nv.data(), 512, &ext);
        EXPECT_EQ(ext, k.ext);
        EXPECT_EQ(sim->sleeps(), std::vector<double>(k.waits, 20.0));
    }
}

// ---- built-in layouts, activation ----

TEST_F(Optrom, BuiltInLayoutsByDeviceAndBoard) {
    struct Case {
        const char *what;
        uint16_t id, ssvid, ssdid;
        uint32_t count, size, second, needed;
    };
    // needed is 16 × (count + 1): 18 regions need 304 bytes, 7 need 128, and 2 need 48.
    const Case cases[] = {
        {"jfxx", 0x7380, 0, 0, 18, 0x200000, 0x07, 304},
        {"jdxx", 0x7250, 0, 0, 7, 0x100000, 0x07, 128},
        {"older chip, region 6", 0x7011, 0, 0, 2, 0x100000, 0x06, 48},
        {"older chip, region 4", 0x7001, 0, 0, 2, 0x20000, 0x04, 48},
        {"jcxx chip, region 5", 0x7123, 0, 0, 2, 0x100000, 0x05, 48},
        {"KZ board", 0x7121, 0xC3E7, 0x0A02, 2, 0x20000, 0x03, 48},
        {"KZ board of the maker", 0x9999, 0xC3D5, 0x0A10, 2, 0x20000, 0x03, 48},
        {"any other device", 0x9999, 0xC3D5, 0x0201, 2, 0x20000, 0x02, 48},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dvapi_phy_info phy{};
        phy.device_id = k.id;
        phy.ssvendor_id = k.ssvid;
        phy.ssdevice_id = k.ssdid;
        dvapi_priv_database port{};
        port.phy_info = &phy;
        // With no published layout, the call picks a built-in table from the device and subsystem
        // ids.
        pGlobalOptRomLayout = nullptr;
        uint32_t ext = 77;
        Bytes small(k.needed - 1);
        // A buffer one byte short is refused, left zeroed, and publishes nothing.
        dvsysfs_get_optrom_layout(-1, &port, small.data(), k.needed - 1, &ext);
        EXPECT_EQ(ext, DV_EXT_BUFFER_TOO_SMALL);
        EXPECT_EQ(pGlobalOptRomLayout, nullptr);
        EXPECT_TRUE(all_zero(small.data(), small.size()));

        INT_OPT_ROM_LAYOUT l{};
        dvsysfs_get_optrom_layout(-1, &port, reinterpret_cast<uint8_t *>(&l), sizeof l, &ext);
        EXPECT_EQ(ext, DV_EXT_OK);
        EXPECT_EQ(l.NoOfRegions, k.count);
        EXPECT_EQ(l.Size, k.size);
        EXPECT_EQ(l.Region[0].Region, 0xFFu);
        EXPECT_EQ(l.Region[1].Region, k.second);
        // The entry after the last region has size 0.
        EXPECT_EQ(l.Region[k.count].Size, 0u);
        ASSERT_EQ(pGlobalOptRomLayout, &gOptRomLayout);
        EXPECT_EQ(std::memcmp(&gOptRomLayout, &l, sizeof l), 0);
    }
}

TEST_F(Optrom, BuiltInLayoutsByteForByte) {
    dvapi_phy_info phy{};
    dvapi_priv_database port{};
    port.phy_info = &phy;
    uint32_t ext = 0;
    INT_OPT_ROM_LAYOUT l{};
    phy.device_id = 0x7381;
    dvsysfs_get_optrom_layout(-1, &port, reinterpret_cast<uint8_t *>(&l), sizeof l, &ext);
    // Each row is code, size, begin and end, with end = begin + size − 1. For example 0x40000 +
    // 0x40000 − 1 = 0x7FFFF.
    const uint32_t jf[18][4] = {
        {0xFF, 0x200000, 0x0, 0x1FFFFF},     {0x07, 0x40000, 0x0, 0x3FFFF},     {0x11, 0x40000, 0x40000, 0x7FFFF},
        {0x01, 0x40000, 0x80000, 0xBFFFF},   {0x12, 0x20000, 0xC0000, 0xDFFFF}, {0xA0, 0x400, 0xE0000, 0xE03FF},
        {0x87, 0x8000, 0xF0000, 0xF7FFF},    {0x88, 0x8000, 0xF8000, 0xFFFFF},  {0x13, 0x10000, 0x100000, 0x10FFFF},
        {0x08, 0x10000, 0x120000, 0x12FFFF}, {0x14, 0x200, 0x120000, 0x1201FF}, {0x15, 0x200, 0x120200, 0x1203FF},
        {0x16, 0x200, 0x120400, 0x1205FF},   {0x17, 0x200, 0x120600, 0x1207FF}, {0x19, 0x10000, 0x130000, 0x13FFFF},
        {0x2B, 0x8000, 0x148000, 0x14FFFF},  {0x29, 0x4000, 0x170000, 0x173FFF}, {0x2A, 0x4000, 0x174000, 0x177FFF},
    };
    for (int i = 0; i < 18; ++i) {
        const INT_OPT_ROM_REGION &r = l.Region[i];
        EXPECT_EQ((std::array<uint32_t, 4>{r.Region, r.Size, r.Beg, r.End}),
                  (std::array<uint32_t, 4>{jf[i][0], jf[i][1], jf[i][2], jf[i][3]}))
            << i;
    }
    l = {};
    // A different device id selects the 7-entry table.
    phy.device_id = 0x7241;
    dvsysfs_get_optrom_layout(-1, &port, reinterpret_cast<uint8_t *>(&l), sizeof l, &ext);
    const uint32_t jd[7][4] = {
        {0xFF, 0x100000, 0x0, 0xFFFFF},   {0x07, 0x40000, 0x0, 0x3FFFF},    {0x87, 0x8000, 0x40000, 0x47FFF},
        {0x88, 0x8000, 0x48000, 0x4FFFF}, {0x29, 0x4000, 0x58000, 0x5BFFF}, {0x2A, 0x4000, 0x5C000, 0x5FFFF},
        {0x01, 0x80000, 0x80000, 0xFFFFF},
    };
    for (int i = 0; i < 7; ++i) {
        const INT_OPT_ROM_REGION &r = l.Region[i];
        EXPECT_EQ((std::array<uint32_t, 4>{r.Region, r.Size, r.Beg, r.End}),
                  (std::array<uint32_t, 4>{jd[i][0], jd[i][1], jd[i][2], jd[i][3]}))
            << i;
    }
}

TEST_F(Optrom, ActivationWritesTheResetCodeAsDecimal) {
    uint32_t ext = 77;
    EXPECT_EQ(dvsysfs_activate_region(-1, &a, 0x2025D, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    // 0x2025D is 131072 + 605 = 131677, written as decimal text to the reset attribute.
    EXPECT_EQ(sim->reset(kPciA).codes(), std::vector<int32_t>{131677});
    sim->faults().add("reset.write", Fault::error(EIO));
    dvsysfs_activate_region(-1, &a, 0x2025C, &ext);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    fs::remove(host_file(5, "reset"));
    dvsysfs_activate_region(-1, &a, 0x2025C, &ext);
    EXPECT_EQ(ext, DV_EXT_NOT_FOUND);
}

TEST_F(Optrom, RegionLookup) {
    uint32_t off = 5, size = 9;
    dvsysfs_map_region(0xFFFF, &off, &size);
    EXPECT_EQ(off, 5u);
    EXPECT_EQ(size, 9u);
    dvsysfs_map_region(1, &off, &size);
    EXPECT_EQ(off, 0x20000u);
    EXPECT_EQ(size, 0x10000u);
    dvsysfs_map_region(0x10001, &off, &size); // bits above 16 never match
    EXPECT_EQ(size, 0u);
    // A table whose every entry is in use ends at its 512th entry.
    INT_OPT_ROM_LAYOUT full{};
    // Every entry has code 0x7 and a nonzero size, so the table has no terminating entry.
    for (auto &r : full.Region)
        r = {0x7, 0x10, 0, 0xF};
    dvapi_publish_layout(&full);
    dvsysfs_map_region(0x99, &off, &size);
    EXPECT_EQ(size, 0u);
}

TEST_F(Optrom, PathCheckRefusesRelativeLinkTargets) {
    struct Case {
        const char *path;
        bool kept;
    };
    // A path is kept only if it starts with "/" and has no "." or ".." component. A dot inside a
    // name, as in "a.b", is allowed.
    for (Case k : {Case{"/sys/devices/pci0000:00/0000:03:00.0", true}, Case{"../../devices/x", false},
                   Case{"/sys/a/../b", false}, Case{"/sys/./b", false}, Case{"/sys/a.b/c", true}}) {
        SCOPED_TRACE(k.path);
        std::string p = k.path;
        EXPECT_EQ(dvsysfs_is_absolute_path(p.data()) != nullptr, k.kept);
    }
    EXPECT_EQ(dvsysfs_is_absolute_path(nullptr), nullptr);
}

TEST_F(Optrom, SysfsVersionScanStopsAtAnEmptyChainWithoutTheHeader) {
    // The scan set's own adapter is not in this fleet: jhxx is outside it, so nothing is read.
    EXT_HBA_NODE node{};
    size_t n0 = commands(kPciA).size();
    dvsysfs_read_flash_versions(-1, &a, &node);
    EXPECT_TRUE(since(kPciA, n0).empty());

    // As a wfxx function: an empty chain (first byte 0) reads no header and sets no bit.
    phy_a.device_id = 0x8210;
    Bytes zero(0x1000, 0);
    // A zeroed sector at 0x80000 makes the chain's first byte 0.
    sim->flash(kPciA).write(0x80000, zero);
    n0 = commands(kPciA).size();
    dvsysfs_read_flash_versions(-1, &a, &node);
    // Only 0x100 bytes at 0x80000 are read before the scan stops.
    EXPECT_EQ(since(kPciA, n0), (Strings{"1:80000:100", "0"}));
    EXPECT_EQ(node.BIValid, 0u);
}

} // namespace
