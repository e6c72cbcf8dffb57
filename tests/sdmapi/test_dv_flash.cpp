// The flash, NVRAM and VPD wrappers over the simulated ioctl driver: each
// command's number, sub-code, offset and buffers, region lookup and sector
// alignment, busy retries, the VPD region choice, activation codes, and the
// one flash behind the ioctl, attribute and bsg transports.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/attrs.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_fdt.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"
#include "flash_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;

// Instances of dvfcdrv in host order: 5 and 6 (jhxx, functions 0 and 2, whose
// driver offers bsg nodes beside the ioctl node and the attributes), 9 (jdxx),
// 10 (jfxx), 11 (jkxx).
const char *kFleet = R"({ "adapters": [
  { "serial_num": "DVA0000001", "transport": "ioctl-new", "bsg": true, "device_id": "0x7520",
    "flash": { "size": "0x200000", "sector_size": "0x1000",
               "regions": [ { "code": "0x01", "start": "0x20000", "size": "0x10000" },
                            { "code": "212", "start": "0x70000", "size": "0x200" },
                            { "code": "20", "start": "0x71000", "size": "0x200" } ] },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05" },
                   { "pci": "0000:03:00.2", "host": 6,
                     "wwnn": "20:00:00:0e:1e:00:00:06", "wwpn": "21:00:00:0e:1e:00:00:06" } ] },
  { "serial_num": "DVB0000001", "transport": "ioctl-new", "device_id": "0x7250",
    "flash": { "size": "0x100000", "sector_size": "0x10000" },
    "functions": [ { "pci": "0000:04:00.0", "host": 9,
                     "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] },
  { "serial_num": "DVC0000001", "transport": "ioctl-new", "device_id": "0x7380",
    "nvram": { "size": 256, "fill": "0x33" }, "vpd": { "size": 128, "fill": "0x44" },
    "functions": [ { "pci": "0000:05:00.0", "host": 10,
                     "wwnn": "20:00:00:0e:1e:00:00:0a", "wwpn": "21:00:00:0e:1e:00:00:0a" } ] },
  { "serial_num": "DVD0000001", "transport": "ioctl-new", "device_id": "0x7800",
    "flash": { "size": "0x100000", "sector_size": "0x1000",
               "regions": [ { "code": "149", "start": "0x80000", "size": "0x100" },
                            { "code": "150", "start": "0x81000", "size": "0x100" },
                            { "code": "293", "start": "0x82000", "size": "0x100" },
                            { "code": "294", "start": "0x83000", "size": "0x100" },
                            { "code": "20", "start": "0x84000", "size": "0x200" },
                            { "code": "268", "start": "0x85000", "size": "0x200" } ] },
    "functions": [ { "pci": "0000:06:00.0", "host": 11,
                     "wwnn": "20:00:00:0e:1e:00:00:0b", "wwpn": "21:00:00:0e:1e:00:00:0b" } ] } ] })";

constexpr const char *kPciA = "0000:03:00.0";
constexpr const char *kPciB = "0000:04:00.0";
constexpr const char *kPciD = "0000:06:00.0";

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return b;
}

// One way to the flash: a port record and the handle it is used with.
struct Way {
    const char *name;
    dvapi_priv_database *port;
    int handle;
};

class Flash : public FlashSim {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(kFleet));
        for (const char *pci : {kPciA, kPciB, kPciD}) {
            sim->flash(pci).write(0, pattern(0x100000, pci[6]));
            sim->flash(pci).clear_logs();
        }
        layout_a = layout_of(sim->flash(kPciA));
        layout_d = layout_of(sim->flash(kPciD));
        ioctl_port(a, phy_a, 0x7520, 0, 0);
        ioctl_port(a2, phy_a2, 0x7520, 1, 2);
        ioctl_port(bj, phy_b, 0x7250, 2, 0);
        ioctl_port(cf, phy_c, 0x7380, 3, 0);
        ioctl_port(dk, phy_d, 0x7800, 4, 0);
        phy_a.pflt_layout = &layout_a;
        phy_a2.pflt_layout = &layout_a;
        phy_d.pflt_layout = &layout_d;
        dvapi_publish_layout(&layout_a);
    }
    // Places bytes inside the flash through whole 4 KiB sectors, as the flash takes them.
    void put(const char *pci, uint32_t at, const Bytes &b) {
        if (b.empty())
            return;
        uint32_t from = at & ~0xFFFu;
        uint32_t to = (at + static_cast<uint32_t>(b.size()) + 0xFFFu) & ~0xFFFu;
        Bytes s = sim->flash(pci).read(from, to - from);
        std::copy(b.begin(), b.end(), s.begin() + (at - from));
        sim->flash(pci).write(from, s);
    }
    // The three faces of host 5: the ioctl node, the optrom attributes, bsg.
    std::array<Way, 3> faces() {
        phy_s = {};
        phy_s.device_id = 0x7520;
        sysfs_port(attrs5, phy_s, 5, 0);
        sysfs_port(bsg5, phy_s, 5, DV_FEAT_BSG);
        return {Way{"ioctl", &a, fd}, Way{"attributes", &attrs5, -1}, Way{"bsg", &bsg5, -1}};
    }
    std::vector<dvsim::IoctlRequest> flash_requests() const {
        std::vector<dvsim::IoctlRequest> out;
        for (const auto &r : drv->requests())
            if (r.number != 0xFE && r.number != 0xFF)
                out.push_back(r);
        return out;
    }

    INT_OPT_ROM_LAYOUT layout_a{}, layout_d{};
    dvapi_phy_info phy_a{}, phy_a2{}, phy_b{}, phy_c{}, phy_d{};
    dvapi_priv_database a{}, a2{}, bj{}, cf{}, dk{};
    dvapi_phy_info phy_s{};
    dvapi_priv_database attrs5{}, bsg5{};
};

TEST_F(Flash, ReadSendsTheRegionAsTheAdapterNeedsIt) {
    struct Case {
        const char *what;
        dvapi_priv_database *port;
        uint32_t region, offset, size;
        uint16_t subcode;
        uint32_t sent_offset, sent_size;
        const char *pci;
    };
    const Case cases[] = {
        {"flash-layout set: region looked up", &a, 1, 0, 0x10000, 0xFFFF, 0x20000, 0x10000, kPciA},
        {"flash-layout set: raw passes unchanged", &a, 0xFFFF, 0x1234, 0x100, 0xFFFF, 0x1234, 0x100, kPciA},
        {"flash-layout set: a larger buffer gets the region's size", &a, 212, 0, 0x1000, 0xFFFF, 0x70000, 0x200,
         kPciA},
        {"jdxx: the region code itself", &bj, 0xFFFF, 0x40000, 0x8000, 0xFFFF, 0x40000, 0x8000, kPciB},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv->clear_requests();
        Bytes buf(k.size, 0xEE);
        uint32_t ext = 77;
        EXPECT_EQ(dvapi_read_optrom(fd, k.port, buf.data(), k.size, k.region, k.offset, &ext), 0);
        EXPECT_EQ(ext, DV_EXT_OK);
        auto reqs = flash_requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].number, 0x0F);
        EXPECT_EQ(reqs[0].subcode, k.subcode);
        EXPECT_EQ(reqs[0].offset, k.sent_offset);
        EXPECT_EQ(reqs[0].response_len, k.sent_size);
        EXPECT_EQ(reqs[0].request_len, k.sent_size);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + k.sent_size), sim->flash(k.pci).read(k.sent_offset, k.sent_size));
    }

    // jdxx reads send the region code as the sub-code.
    drv->clear_requests();
    Bytes buf(0x8000);
    uint32_t ext = 77;
    dvapi_read_optrom(fd, &bj, buf.data(), 0x8000, 0x87, 0, &ext);
    ASSERT_EQ(flash_requests().size(), 1u);
    EXPECT_EQ(flash_requests()[0].subcode, 0x87);

    // Refused before any call: the extended status as the caller left it or named.
    struct Refusal {
        const char *what;
        uint32_t region, size, ext;
    };
    for (Refusal r : {Refusal{"unknown region", 0x33, 0x100, 77}, Refusal{"buffer smaller than the region", 1, 0x100,
                                                                         DV_EXT_BUFFER_TOO_SMALL}}) {
        SCOPED_TRACE(r.what);
        drv->clear_requests();
        ext = 77;
        Bytes small(r.size);
        EXPECT_EQ(dvapi_read_optrom(fd, &a, small.data(), r.size, r.region, 0, &ext), 1);
        EXPECT_EQ(ext, r.ext);
        EXPECT_TRUE(flash_requests().empty());
    }
}

TEST_F(Flash, UpdateLooksUpAlignsAndFreesItsOwnBuffer) {
    // A region write that is already whole sectors goes out as it is.
    Bytes data = pattern(0x10000, 0x61);
    uint32_t ext = 77;
    EXPECT_EQ(dvapi_update_optrom(fd, &a, data.data(), 0x10000, 1, 0, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    auto reqs = flash_requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().number, 0x0A);
    EXPECT_EQ(reqs.back().subcode, 0xFFFF);
    EXPECT_EQ(reqs.back().offset, 0x20000u);
    EXPECT_EQ(reqs.back().request, data);
    EXPECT_EQ(sim->flash(kPciA).read(0x20000, 0x10000), data);

    // An unaligned raw write: the chip's sector size, a read of the span, one whole-sector write.
    drv->clear_requests();
    Bytes before = sim->flash(kPciA).read(0, 0x100000);
    Bytes small(0x100, 0xA5);
    ext = 77;
    EXPECT_EQ(dvapi_update_optrom(fd, &a, small.data(), 0x100, 0xFFFF, 0x50080, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    reqs = flash_requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].number, 0x00);
    EXPECT_EQ(reqs[1].number, 0x0F);
    EXPECT_EQ(reqs[1].offset, 0x50000u);
    EXPECT_EQ(reqs[2].number, 0x0A);
    EXPECT_EQ(reqs[2].offset, 0x50000u);
    EXPECT_EQ(reqs[2].request.size(), 0x1000u);
    std::copy(small.begin(), small.end(), before.begin() + 0x50080);
    EXPECT_EQ(sim->flash(kPciA).read(0, 0x100000), before);

    // jdxx: the built-in layout resolves the region, 64 KiB sectors, sub-code 0xFFFF.
    INT_OPT_ROM_LAYOUT l{};
    EXPECT_EQ(dvapi_get_optrom_layout(fd, &bj, reinterpret_cast<uint8_t *>(&l), sizeof l, &ext), 0);
    EXPECT_EQ(l.NoOfRegions, 7u);
    drv->clear_requests();
    Bytes boot = pattern(0x8000, 0x71);
    EXPECT_EQ(dvapi_update_optrom(fd, &bj, boot.data(), 0x8000, 0x87, 0, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    reqs = flash_requests();
    // Region 0x88 shares the sector: it is read twice before the write and
    // twice after; the alignment reads it too; one write; no sector-size
    // query for jdxx.
    ASSERT_EQ(reqs.size(), 6u);
    for (size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].number, i == 3 ? 0x0A : 0x0F) << i;
        EXPECT_EQ(reqs[i].subcode, 0xFFFF) << i;
        EXPECT_EQ(reqs[i].offset, 0x40000u) << i;
    }
    EXPECT_EQ(reqs[3].request.size(), 0x10000u);
    EXPECT_EQ(sim->flash(kPciB).read(0x40000, 0x8000), boot);

    // A write larger than its region, an unknown region: nothing sent.
    dvapi_publish_layout(&layout_a);
    drv->clear_requests();
    Bytes big(0x400);
    ext = 77;
    EXPECT_EQ(dvapi_update_optrom(fd, &a, big.data(), 0x400, 212, 0, &ext), 1);
    EXPECT_EQ(ext, DV_EXT_INVALID_PARAMETER);
    ext = 77;
    EXPECT_EQ(dvapi_update_optrom(fd, &a, big.data(), 0x400, 0x33, 0, &ext), 1);
    EXPECT_EQ(ext, 77u);
    EXPECT_TRUE(flash_requests().empty());

    // A failed alignment read stops the write with its status.
    sim->faults().add("optrom.read", Fault::ext_status(DV_EXT_FAILED));
    ext = 77;
    EXPECT_EQ(dvapi_update_optrom(fd, &a, small.data(), 0x100, 0xFFFF, 0x60080, &ext), 1);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    for (const auto &r : flash_requests())
        EXPECT_NE(r.number, 0x0A);
}

// jdxx regions 0x87 and 0x88 share a 64 KiB sector: a write of 0x87 that
// takes bytes of 0x88 with it is followed by a repair from the copy read
// before it. When the repair meets a fault of its own the neighbour is lost,
// and the status is all that tells: never 0, whatever the write did. A store
// that the first read after it hides is seen by the second: the neighbours
// are read back until two reads agree.
TEST_F(Flash, ANeighbourTheRepairCannotPutBackFailsTheWrite) {
    INT_OPT_ROM_LAYOUT l{};
    uint32_t ext = 77;
    ASSERT_EQ(dvapi_get_optrom_layout(fd, &bj, reinterpret_cast<uint8_t *>(&l), sizeof l, &ext), 0);
    dvapi_publish_layout(&l);
    constexpr uint32_t kSector = 0x40000, kNeighbour = 0x48000;
    constexpr size_t kNeighbourByte = 0x8010; // region 0x88's byte 0x10 in the sector write
    const Fault torn_in_neighbour = Fault::torn_write(0x8100, 1), torn_at_start = Fault::torn_write(0, 1);
    const Fault neighbour_stored_wrong = Fault::corrupt_store(kNeighbourByte, 0x01, 1);
    struct Case {
        const char *what;
        Fault write, repair;
        bool kept;        // the neighbour as it was
        bool fails = true; // the write's status
    };
    const Case cases[] = {
        {"torn, repaired: only the write failed", torn_in_neighbour, Fault{}, true},
        {"torn, the repair fails", torn_in_neighbour, Fault::error(EIO, 1), false},
        {"torn at its start, the repair refused", torn_at_start, Fault::refuse(1), false},
        {"torn at its start, the repair torn", torn_at_start, Fault::torn_write(0x100, 1), false},
        {"torn, the repair stored wrong behind a read-back that looks right", torn_in_neighbour,
         Fault::hidden_store(kNeighbourByte, 0x01, 1), false},
        // The write itself reported success: the repair's failure is the only one.
        {"landed with a neighbour byte wrong, the repair fails", neighbour_stored_wrong, Fault::error(EIO, 1), false},
        {"landed with a neighbour byte wrong, the repair torn", neighbour_stored_wrong, Fault::torn_write(0x100, 1),
         false},
        {"landed with a neighbour byte wrong, the repair stored wrong", neighbour_stored_wrong,
         Fault::corrupt_store(kNeighbourByte + 0x10, 0x01, 1), false},
        {"landed with a neighbour byte wrong behind a read-back that looks right, repaired",
         Fault::hidden_store(kNeighbourByte, 0x01, 1), Fault{}, true, false},
        {"landed with a neighbour byte wrong, the repair stored wrong behind a read-back that looks right",
         neighbour_stored_wrong, Fault::hidden_store(kNeighbourByte + 0x10, 0x01, 1), false},
    };
    const Bytes data = pattern(0x8000, 0x29);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim->faults().clear();
        ASSERT_TRUE(sim->flash(kPciB).write(kSector, pattern(0x10000, 0x5C)));
        const Bytes neighbour = sim->flash(kPciB).read(kNeighbour, 0x8000);
        sim->faults().add("optrom.write", c.write);
        if (c.repair)
            sim->faults().add("optrom.write", c.repair);
        Bytes buf = data;
        ext = DV_EXT_OK;
        const int32_t rc = dvapi_update_optrom(fd, &bj, buf.data(), 0x8000, 0x87, 0, &ext);
        EXPECT_EQ(dvapi_transport_outcome(rc, ext) != 0, c.fails) << rc << " " << ext;
        EXPECT_EQ(sim->faults().unused(), std::vector<std::string>{}) << "the repair was not reached";
        EXPECT_EQ(sim->flash(kPciB).read(kNeighbour, 0x8000) == neighbour, c.kept);
    }
    sim->faults().clear();
}

TEST_F(Flash, BusyDriverRetriedTwiceTwentySecondsApart) {
    struct Case {
        int busy;
        uint32_t ext;
        size_t calls;
    };
    for (Case k : {Case{2, DV_EXT_OK, 3}, Case{3, DV_EXT_BUSY, 3}}) {
        SCOPED_TRACE(k.busy);
        sim->faults().clear();
        sim->clear_sleeps();
        drv->clear_requests();
        sim->faults().add("optrom.read", Fault::busy(k.busy));
        Bytes buf(0x10000);
        uint32_t ext = 77;
        EXPECT_EQ(dvapi_read_optrom(fd, &a, buf.data(), 0x10000, 1, 0, &ext), 0);
        EXPECT_EQ(ext, k.ext);
        EXPECT_EQ(flash_requests().size(), k.calls);
        EXPECT_EQ(sim->sleeps(), (std::vector<double>{20, 20}));
    }
}

TEST_F(Flash, NvramAndVpdOverIoctl) {
    Bytes nv(256);
    uint32_t ext = 77;
    EXPECT_EQ(dvapi_get_nvram(fd, &cf, nv.data(), 256, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(nv, Bytes(256, 0x33));
    Bytes w(16, 0x5E);
    EXPECT_EQ(dvapi_set_nvram(fd, &cf, w.data(), 16, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    Bytes nvc = sim->nvram("0000:05:00.0").contents();
    EXPECT_EQ(Bytes(nvc.begin(), nvc.begin() + 16), w);

    // jfxx reads its VPD from the driver; the size comes back only from a read that completed.
    Bytes vpd(200, 0xEE);
    uint32_t sz = 200;
    EXPECT_EQ(dvapi_get_vpd(fd, &cf, vpd.data(), &sz, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(sz, 128u);
    EXPECT_EQ(Bytes(vpd.begin(), vpd.begin() + 128), Bytes(128, 0x44));
    sz = 64;
    EXPECT_EQ(dvapi_get_vpd(fd, &cf, vpd.data(), &sz, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_BUFFER_TOO_SMALL);
    EXPECT_EQ(sz, 64u);
}

TEST_F(Flash, VpdRegionChosenPerGroupAndReadFromFlash) {
    // Group B, function value 2: region 212; the global layout becomes the function's.
    INT_OPT_ROM_LAYOUT other{};
    dvapi_publish_layout(&other);
    Bytes vpd(0x400, 0xEE);
    uint32_t sz = 0x400, ext = 77;
    EXPECT_EQ(dvapi_get_vpd(fd, &a2, vpd.data(), &sz, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(sz, 0x200u);
    EXPECT_EQ(Bytes(vpd.begin(), vpd.begin() + 0x200), sim->flash(kPciA).read(0x70000, 0x200));
    EXPECT_EQ(std::memcmp(&gOptRomLayout, &layout_a, sizeof layout_a), 0);

    // A buffer smaller than the region: 16, size unchanged.
    sz = 0x100;
    ext = 77;
    EXPECT_EQ(dvapi_get_vpd(fd, &a2, vpd.data(), &sz, &ext), 1);
    EXPECT_EQ(ext, DV_EXT_BUFFER_TOO_SMALL);
    EXPECT_EQ(sz, 0x100u);

    // No cached layout: nothing read.
    phy_a2.pflt_layout = nullptr;
    EXPECT_EQ(dvapi_get_vpd(fd, &a2, vpd.data(), &sz, &ext), 1);
}

TEST_F(Flash, JkxxVpdWithoutBsgTakesTheSetFromTheStatusBlocks) {
    using dvsim::build_image_status;
    constexpr uint32_t kStatus = DV_SIG_JKXX_STATUS, kAux = DV_SIG_JKXX_AUX;
    put(kPciD, 0x80000, build_image_status({.mask = 1, .generation = 5, .signature = kStatus}));
    put(kPciD, 0x81000, build_image_status({.mask = 1, .generation = 4, .signature = kStatus}));
    // The primary auxiliary block not valid; the secondary names VPD/NVRAM and NVMe secondary.
    put(kPciD, 0x82000, build_image_status({.mask = 0, .generation = 1, .signature = kAux}));
    put(kPciD, 0x83000, build_image_status({.mask = 1, .generation = 1, .bitmap = 0x12, .signature = kAux}));

    dva_active_regions ar{};
    dvapi_get_jkxx_active_regions(fd, &dk, &ar);
    EXPECT_EQ(ar.ActiveGlobalRegions, 1);
    EXPECT_EQ(ar.ActiveBoardConfig, 1);
    EXPECT_EQ(ar.ActiveVpdNvram, 2);
    EXPECT_EQ(ar.ActiveNpivConfig01, 1);
    EXPECT_EQ(ar.ActiveNpivConfig23, 1);
    EXPECT_EQ(ar.ActiveNVMeParameters, 2);

    Bytes vpd(0x200);
    uint32_t sz = 0x200, ext = 77;
    EXPECT_EQ(dvapi_get_vpd(fd, &dk, vpd.data(), &sz, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(vpd, sim->flash(kPciD).read(0x85000, 0x200)); // region 268, the secondary VPD

    // The driver question is not asked of an ioctl port.
    ext = 77;
    EXPECT_EQ(dvapi_get_active_regions(fd, &dk, &ar, &ext), 1);
    EXPECT_EQ(ext, 77u);
}

TEST_F(Flash, ActivationCodesToSubcodes) {
    struct Case {
        uint32_t code;
        int32_t result;
        int subcode; // -1: no call
    };
    const Case cases[] = {{0x2025C, 0, 1}, {0x2025D, 0, 2}, {0x2025E, 0, 3},
                          {0x20261, 0, 4}, {0x20262, 0, 5}, {0x2025F, 1, -1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        drv->clear_requests();
        uint32_t ext = 77;
        EXPECT_EQ(dvapi_activate_region(fd, &a, k.code, &ext), k.result);
        auto reqs = flash_requests();
        if (k.subcode < 0) {
            EXPECT_TRUE(reqs.empty());
            EXPECT_EQ(ext, 77u);
            continue;
        }
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].number, 0x18);
        EXPECT_EQ(reqs[0].subcode, k.subcode);
        EXPECT_EQ(ext, DV_EXT_OK);
        EXPECT_EQ(sim->flash(kPciA).activations().back().region, k.code);
        EXPECT_EQ(sim->flash(kPciA).activations().back().port, kPciA);
        // The port's own log of reset codes, as the sysfs attribute keeps it.
        EXPECT_EQ(sim->reset(kPciA).codes().back(), static_cast<int32_t>(k.code));
    }
    EXPECT_TRUE(sim->reset("0000:03:00.2").codes().empty()) << "the other function was sent nothing";
}

// One flash per adapter: a region or span written through any transport reads
// back through each of the three, its neighbours unchanged.
TEST_F(Flash, WrittenThroughOneTransportReadBackThroughEach) {
    const std::array<Way, 3> ways = faces();
    struct Span {
        const char *what;
        uint32_t region, offset, size, flash_at;
    };
    uint32_t raw_at = 0x90080;
    uint8_t seed = 1;
    const uint32_t flash_size = sim->flash(kPciA).size();
    for (const Way &w : ways) {
        for (const Way &r : ways) {
            // A region by its code, and a span that the writer widens to whole sectors.
            const Span spans[] = {{"region 1", 1, 0, 0x10000, 0x20000}, {"raw span", 0xFFFF, raw_at, 0x100, raw_at}};
            raw_at += 0x1000;
            for (const Span &sp : spans) {
                SCOPED_TRACE(std::string(w.name) + " then " + r.name + ", " + sp.what);
                bsg->clear_requests();
                drv->clear_requests();
                size_t ctl0 = sim->optrom(kPciA).commands().size();
                Bytes before = sim->flash(kPciA).read(0, flash_size);
                Bytes data = pattern(sp.size, seed++);
                uint32_t ext = 77;
                EXPECT_EQ(dvapi_update_optrom(w.handle, w.port, data.data(), sp.size, sp.region, sp.offset, &ext), 0);
                EXPECT_EQ(ext, DV_EXT_OK);
                Bytes back(sp.size, 0xEE);
                ext = 77;
                EXPECT_EQ(dvapi_read_optrom(r.handle, r.port, back.data(), sp.size, sp.region, sp.offset, &ext), 0);
                EXPECT_EQ(ext, DV_EXT_OK);
                EXPECT_EQ(back, data);
                std::copy(data.begin(), data.end(), before.begin() + sp.flash_at);
                EXPECT_EQ(sim->flash(kPciA).read(0, flash_size), before);
                // Each way went over its own face only.
                bool by_ioctl = !flash_requests().empty(), by_bsg = !bsg->requests().empty();
                bool by_attrs = sim->optrom(kPciA).commands().size() > ctl0;
                auto used = [&](const char *name) { return !std::strcmp(w.name, name) || !std::strcmp(r.name, name); };
                EXPECT_EQ(by_ioctl, used("ioctl"));
                EXPECT_EQ(by_bsg, used("bsg"));
                EXPECT_EQ(by_attrs, used("attributes"));
            }
        }
    }
}

// One fault key per operation, whatever the transport: each fault gives the
// same outcome on the flash through the three faces.
TEST_F(Flash, OneFaultKeySweepsTheTransports) {
    const std::array<Way, 3> ways = faces();
    enum class Lands { all, none, torn };
    struct Case {
        const char *what;
        bool write;
        const char *key;
        Fault fault;
        bool ok;
        Lands lands;              // writes: what reaches the flash
        bool corrupted = false;   // reads: byte 0x10 of what comes back is flipped
        std::vector<double> sleeps = {};
        // bsg takes EIO as busy: a torn write is tried again, five times, 20 s apart.
        size_t bsg_tries = 1;
    };
    const Case cases[] = {
        {"write busy once", true, "optrom.write", Fault::busy(1), true, Lands::all, false, {20}},
        {"write refused", true, "optrom.write", Fault::refuse(), false, Lands::none},
        {"torn write", true, "optrom.write", Fault::torn_write(0x80), false, Lands::torn, false, {}, 6},
        {"read busy once", false, "optrom.read", Fault::busy(1), true, Lands::none, false, {20}},
        {"corrupted read-back", false, "optrom.read", Fault::corrupt_read(0x10), true, Lands::none, true},
    };
    uint32_t at = 0xA0000;
    for (const Case &k : cases) {
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(k.what) + " through " + w.name);
            sim->faults().clear();
            sim->clear_sleeps();
            sim->flash(kPciA).clear_logs();
            sim->faults().add(k.key, k.fault);
            Bytes before = sim->flash(kPciA).read(at, 0x1000);
            Bytes data(0x1000, 0xC3);
            uint32_t ext = 77;
            if (k.write)
                dvapi_update_optrom(w.handle, w.port, data.data(), 0x1000, 0xFFFF, at, &ext);
            else
                dvapi_read_optrom(w.handle, w.port, data.data(), 0x1000, 0xFFFF, at, &ext);
            EXPECT_EQ(ext == DV_EXT_OK, k.ok) << ext;
            bool by_bsg = w.port == &bsg5;
            size_t tries = by_bsg ? k.bsg_tries : 1;
            std::vector<double> sleeps = k.sleeps;
            sleeps.insert(sleeps.end(), tries - 1, 20.0);
            EXPECT_EQ(sim->sleeps(), sleeps);
            Bytes after = sim->flash(kPciA).read(at, 0x1000);
            auto writes = sim->flash(kPciA).writes();
            if (!k.write) {
                Bytes want = before;
                if (k.corrupted)
                    want[0x10] ^= 0xFF;
                EXPECT_EQ(data, want);
                EXPECT_TRUE(writes.empty());
            } else if (k.lands == Lands::all) {
                EXPECT_EQ(after, data);
            } else if (k.lands == Lands::none) {
                EXPECT_EQ(after, before);
                EXPECT_TRUE(writes.empty());
            } else {
                ASSERT_EQ(writes.size(), tries);
                for (const auto &wr : writes) {
                    EXPECT_TRUE(wr.torn);
                    EXPECT_EQ(wr.size, 0x80u);
                }
                // The part erased the sector before it programmed the first bytes.
                Bytes want(0x1000, 0xFF);
                std::copy(data.begin(), data.begin() + 0x80, want.begin());
                EXPECT_EQ(after, want);
            }
            at += 0x1000;
        }
    }
    sim->faults().clear();
}

// A driver that reports a sector size of 0 gives none: the alignment takes the
// flash descriptor table's size, else 64 KiB, on every face of the adapter.
class ZeroSector : public FlashSim {
protected:
    // One jkxx adapter (its descriptor table at 0x10000) with bsg beside the
    // ioctl node; `reported` is the fleet's flash_block_size.
    void start_with(const std::string &reported) {
        ASSERT_NO_FATAL_FAILURE(start(R"({ "adapters": [
  { "transport": "ioctl-new", "bsg": true, "device_id": "0x7800", "flash_block_size": )" + reported + R"(,
    "flash": { "size": "0x100000", "sector_size": "0x1000" },
    "functions": [ { "pci": "0000:06:00.0", "host": 11,
                     "wwnn": "20:00:00:0e:1e:00:00:0b", "wwpn": "21:00:00:0e:1e:00:00:0b" } ] } ] })"));
        ioctl_port(by_ioctl, phy, 0x7800, 0);
        sysfs_port(by_attrs, phy, 11, 0);
        sysfs_port(by_bsg, phy, 11, DV_FEAT_BSG);
        phy.device_id = 0x7800;
    }
    dvapi_phy_info phy{};
    dvapi_priv_database by_ioctl{}, by_attrs{}, by_bsg{};
};

TEST_F(ZeroSector, FallsBackToTheDescriptorTableThenSixtyFourKiBOnEveryFace) {
    constexpr const char *kPci = "0000:06:00.0";
    enum Face { IOCTL, ATTRS, BSG };
    struct Case {
        const char *what;
        const char *reported; // the fleet's flash_block_size
        Face face;
        bool table;           // a signed descriptor table giving 0x2000
        uint32_t span;        // what a 0x100-byte write inside a sector is widened to
    };
    const Case cases[] = {
        {"ioctl, 0 reported, table", "0", IOCTL, true, 0x2000},
        {"ioctl, 0 reported, no table", "0", IOCTL, false, 0x10000},
        {"ioctl, none reported, table", "false", IOCTL, true, 0x2000},
        {"ioctl, the driver's size", "true", IOCTL, true, 0x1000},
        {"attributes, 0 reported, table", "0", ATTRS, true, 0x2000},
        {"attributes, 0 reported, no table", "0", ATTRS, false, 0x10000},
        {"attributes, none reported, no table", "false", ATTRS, false, 0x10000},
        {"bsg, 0 reported, table", "0", BSG, true, 0x2000},
        {"bsg, 0 reported, no table", "0", BSG, false, 0x10000},
        {"bsg, the driver's size", "\"0x4000\"", BSG, true, 0x4000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TearDown(); // each case starts a simulator of its own
        ASSERT_NO_FATAL_FAILURE(start_with(k.reported));
        dvsim::FlashModel &fl = sim->flash(kPci);
        fl.write(0, pattern(0x100000, 0x29));
        if (k.table) {
            Bytes sector = fl.read(0x10000, 0x1000);
            Bytes t = dvsim::build_flash_descriptor({.block_size = 0x2000});
            std::copy(t.begin(), t.end(), sector.begin());
            ASSERT_TRUE(fl.write(0x10000, sector));
        }
        fl.clear_logs();
        dvapi_priv_database *p = k.face == IOCTL ? &by_ioctl : k.face == ATTRS ? &by_attrs : &by_bsg;
        Bytes before = fl.read(0, 0x100000);
        Bytes data(0x100, 0x4D);
        uint32_t ext = 77;
        EXPECT_EQ(dvapi_update_optrom(p->oshandle, p, data.data(), 0x100, 0xFFFF, 0x50080, &ext), 0);
        EXPECT_EQ(ext, DV_EXT_OK);
        auto w = fl.writes();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].offset, 0x50000u & ~(k.span - 1));
        EXPECT_EQ(w[0].size, k.span);
        std::copy(data.begin(), data.end(), before.begin() + 0x50080);
        EXPECT_EQ(fl.read(0, 0x100000), before) << "the span around the data kept the flash's own bytes";
    }
}

// The firmware header at 0x100000: version 9.8, sub-minor low byte 2.
Bytes fw_header(uint32_t signature) {
    return dvsim::build_marked_component({.marker = signature, .version = {9, 8, 2}, .size = 32, .header = true});
}

TEST_F(Flash, VersionScanOverTheRomChainAndFirmwareHeader) {
    struct Case {
        const char *what;
        std::vector<dvsim::RomImage> chain; // from 0x80000 on
        uint32_t signature;
        const char *bios;
        uint32_t valid;
        uint8_t efi_major, fw_major;
    };
    using dvsim::RomImage;
    using dvsim::RomKind;
    auto rom = [](RomKind kind, uint8_t major, uint8_t minor) {
        RomImage r;
        r.kind = kind;
        r.major = major;
        r.minor = minor;
        return r;
    };
    const RomImage bios = rom(RomKind::Bios, 3, 2), efi = rom(RomKind::Efi, 7, 1), fcode = rom(RomKind::FCode, 4, 5);
    RomImage far_data = bios;
    far_data.blocks = 1;
    far_data.data_offset = 300;
    const Case cases[] = {
        {"BIOS, EFI and FCode, then the firmware", {bios, efi, fcode}, DV_FW_HEADER_SIGNATURE, "3.02", 0x7, 7, 9},
        {"a data structure past the read ends the chain; the header is still read", {far_data},
         DV_FW_HEADER_SIGNATURE, "", 0x1, 0, 9},
        {"another header signature", {efi}, 0x12345678, "", 0x2, 7, 0},
        {"no image: the ioctl scan still reads the header", {}, DV_FW_HEADER_SIGNATURE, "", 0x1, 0, 9},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Bytes zero(0x1000, 0);
        for (uint32_t at = 0x80000; at < 0x84000; at += 0x1000)
            sim->flash(kPciA).write(at, zero);
        dvsim::Chain chain;
        chain.images = k.chain;
        chain.locator = false;
        put(kPciA, 0x80000, dvsim::build_chain(chain));
        put(kPciA, 0x100000, fw_header(k.signature));
        EXT_HBA_NODE node{};
        dvapi_read_flash_versions(fd, &a, &node);
        EXPECT_STREQ(reinterpret_cast<const char *>(node.OptRomVersion), k.bios);
        EXPECT_EQ(node.BIValid, k.valid);
        EXPECT_EQ(node.BIEfiVersion[0], k.efi_major);
        EXPECT_EQ(node.BIFwVersion[0], k.fw_major);
        if (k.fw_major) {
            EXPECT_EQ(node.BIFwVersion[2], 0x02); // the low byte of the sub-minor
        }
    }
}

} // namespace

// The descriptor table gives a sector size only when whole, signed and summing
// to zero in 16-bit words; anything else leaves the alignment to its fallback.
TEST(FlashDescriptorTable, SizeOnlyFromAWholeSignedTable) {
    using dvsim::build_flash_descriptor;
    struct Case {
        const char *what;
        Bytes bytes;
        uint32_t want;
    } cases[] = {
        {"whole and signed", build_flash_descriptor({.block_size = 0x10000}), 0x10000},
        {"another size", build_flash_descriptor({.block_size = 0x2000}), 0x2000},
        {"sum not zero", build_flash_descriptor({.bad_checksum = true}), 0},
        {"other signature", build_flash_descriptor({.bad_signature = true}), 0},
        {"one byte short", build_flash_descriptor({.truncate = 127}), 0},
        {"empty", {}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dvapi_fdt_block_size(c.bytes), c.want) << c.what;
}
