// Component versions, the serial number from VPD and the FRU version list
// over the simulated driver: what each reader takes from flash through the
// region table, what it skips, and what the adapter is sent.
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_flash_image.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/fault.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"
#include "tests/sysfs/sim_ports.h"
#include "flash_sim.h"
#include "rom_fixtures.h"

namespace {

using dvsim::Bytes;

// Instances of dvfcdrv in host order: 5 (wdxx), 9 (jdxx with its VPD), 10
// (an older chip). Hosts 12 (jkxx) and 13 (wdxx) are on sysfs with bsg.
std::string fleet() {
    // Region table shared by hosts 5 and 13. The tests use 0x40 as the MPI region, 0x45 as the EDC
    // region, 0x2E as the NIC boot chain and the decimal code 20 as the VPD region. Every start
    // lies above the boot code at offset 0, so a reader that wrongly fell back to offset 0 would
    // not find these bytes.
    const std::string regions_w = R"("regions": [ { "code": "0x40", "start": "0x100000", "size": "0x10000" },
                            { "code": "0x45", "start": "0x110000", "size": "0x10000" },
                            { "code": "0x2E", "start": "0x120000", "size": "0x80000" },
                            { "code": "20", "start": "0x1A0000", "size": "0x200" } ])";
    // Host 5's firmware versions are what the ioctl running-version query returns (3.1.4 and
    // 2.7.1). Host 9 is the only adapter given a VPD blob, and host 10 has neither flash nor VPD.
    // Host 12's four regions serve as primary MPI (0xD3), primary PEP (0xD1), secondary MPI (0xF0)
    // and secondary PEP (0xF1).
    return R"({ "adapters": [
  { "serial_num": "DVA0000001", "transport": "ioctl-new", "device_id": "0x8110",
    "firmware": { "mpi_version": "3.1.4", "phy_version": "2.7.1" },
    "flash": { "size": "0x200000", "sector_size": "0x1000", )" +
           regions_w + R"( },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05" } ] },
  { "serial_num": "DVB0000001", "transport": "ioctl-new", "device_id": "0x7250",
    "vpd": ")" + hex_blob(dvsim::build_vpd({})) +
           R"(",
    "functions": [ { "pci": "0000:04:00.0", "host": 9,
                     "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] },
  { "serial_num": "DVC0000001", "transport": "ioctl-new", "device_id": "0x7120",
    "functions": [ { "pci": "0000:05:00.0", "host": 10,
                     "wwnn": "20:00:00:0e:1e:00:00:0a", "wwpn": "21:00:00:0e:1e:00:00:0a" } ] },
  { "serial_num": "DVD0000001", "transport": "sysfs-bsg", "device_id": "0x7800",
    "flash": { "size": "0x100000", "sector_size": "0x1000",
               "regions": [ { "code": "0xD3", "start": "0x10000", "size": "0x1000" },
                            { "code": "0xD1", "start": "0x11000", "size": "0x1000" },
                            { "code": "0xF0", "start": "0x12000", "size": "0x1000" },
                            { "code": "0xF1", "start": "0x13000", "size": "0x1000" } ] },
    "functions": [ { "pci": "0000:07:00.0", "host": 12,
                     "wwnn": "20:00:00:0e:1e:00:00:0c", "wwpn": "21:00:00:0e:1e:00:00:0c" } ] },
  { "serial_num": "DVE0000001", "transport": "sysfs-bsg", "device_id": "0x8110",
    "flash": { "size": "0x200000", "sector_size": "0x1000", )" +
           regions_w + R"( },
    "functions": [ { "pci": "0000:08:00.0", "host": 13,
                     "wwnn": "20:00:00:0e:1e:00:00:0d", "wwpn": "21:00:00:0e:1e:00:00:0d" } ] } ] })";
}

// These PCI addresses must match the function entries of hosts 5, 12 and 13 in fleet(), because
// sim->flash() finds each adapter's flash by them.
constexpr const char *kPciW = "0000:03:00.0";
constexpr const char *kPciK = "0000:07:00.0";
constexpr const char *kPciWs = "0000:08:00.0";

// Each port pairs a dvapi_priv_database with its dvapi_phy_info. Ports w, j and old go over ioctl;
// k and ws go over sysfs with bsg.
class Components : public FlashSim {
protected:
    // start() must run first, since the layouts are built from the simulated flash. The device ids
    // are set after sysfs_port. Only w gets a per-port layout, which the wdxx VPD path relies on.
    // layout_w becomes the global table; tests that need another table publish their own.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(fleet()));
        layout_w = layout_of(sim->flash(kPciW));
        layout_k = layout_of(sim->flash(kPciK));
        ioctl_port(w, phy_w, 0x8110, 0);
        ioctl_port(j, phy_j, 0x7250, 1);
        ioctl_port(old, phy_old, 0x7120, 2);
        sysfs_port(k, phy_k, 12, DV_FEAT_BSG);
        sysfs_port(ws, phy_ws, 13, DV_FEAT_BSG);
        phy_k.device_id = 0x7800;
        phy_ws.device_id = 0x8110;
        phy_w.pflt_layout = &layout_w;
        dvapi_publish_layout(&layout_w);
    }
    // Places bytes at a region's start (whole sectors, as the driver writes).
    void put(const char *pci, uint32_t region, const Bytes &b) {
        dvsim::FlashModel &fl = sim->flash(pci);
        uint32_t at = fl.region(region).start;
        uint32_t len = (static_cast<uint32_t>(b.size()) + 0xFFF) & ~0xFFFu;
        Bytes s = fl.read(at, len);
        std::copy(b.begin(), b.end(), s.begin());
        ASSERT_TRUE(fl.write(at, s));
    }
    // Filters the recorded driver requests down to number 0x0F, the flash reads. Their offset and
    // response_len show where and how much each reader fetched.
    std::vector<dvsim::IoctlRequest> reads() const {
        std::vector<dvsim::IoctlRequest> out;
        for (const auto &r : drv->requests())
            if (r.number == 0x0F)
                out.push_back(r);
        return out;
    }

    // Layouts are kept as members because phy_w.pflt_layout and the published global table point
    // at them for the whole test.
    INT_OPT_ROM_LAYOUT layout_w{}, layout_k{};
    dvapi_phy_info phy_w{}, phy_j{}, phy_old{}, phy_k{}, phy_ws{};
    dvapi_priv_database w{}, j{}, old{}, k{}, ws{};
};

using romfix::component;

// bits is the expected fcoe_valid. The cases show the MPI flag is 0x4 and the EDC flag is 0x8, so
// "both" is 0x4|0x8 = 0xC. mpi0 and edc0 are the expected first version bytes. 0xEE marks a buffer
// that the reader left untouched.
TEST_F(Components, FlashMpiAndEdcVersionsOverBothTransports) {
    struct Case {
        const char *what;
        Bytes mpi, edc;
        uint32_t bits;
        uint8_t mpi0, edc0;
    };
    // An all-zero MPI version sets no flag even though its bytes are stored as read. The EDC
    // component must carry the cookie 0x5555BBBB: one bit off (0x5555BBBA) leaves both the flag
    // and the bytes alone.
    const Case cases[] = {
        {"both", component(0, 1, 2, 3), component(0x5555BBBB, 4, 5, 6), 0xC, 1, 4},
        {"MPI version all zero: no bit", component(0, 0, 0, 0), component(0x5555BBBB, 4, 5, 6), 0x8, 0xEE, 4},
        {"EDC cookie mismatch: untouched", component(0, 1, 2, 3), component(0x5555BBBA, 4, 5, 6), 0x4, 1, 0xEE},
    };
    // The same cases run over both transports. The sysfs port gets fd -1, so only the bsg path can
    // reach the flash.
    for (dvapi_priv_database *port : {&w, &ws}) {
        const char *pci = port == &w ? kPciW : kPciWs;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (port == &w ? " (ioctl)" : " (sysfs)"));
            put(pci, 0x40, c.mpi);
            put(pci, 0x45, c.edc);
            // The reader looks regions up in the published global table, not the port's layout.
            // The table of the adapter under test is therefore rebuilt and published for each
            // case.
            INT_OPT_ROM_LAYOUT l = layout_of(sim->flash(pci));
            dvapi_publish_layout(&l);
            // The flags and both buffers are reset before each call, so each expectation reflects
            // this call alone.
            port->phy_info->fcoe_valid = 0;
            std::memset(port->phy_info->mpi_flash_ver, 0xEE, 8);
            std::memset(port->phy_info->edc_flash_ver, 0xEE, 8);
            dvapi_get_flash_mpi_edc_versions(port == &w ? fd : -1, port);
            EXPECT_EQ(port->phy_info->fcoe_valid, c.bits);
            EXPECT_EQ(port->phy_info->mpi_flash_ver[0], c.mpi0);
            EXPECT_EQ(port->phy_info->edc_flash_ver[0], c.edc0);
        }
    }
}

// Covers four cases: a region the table lacks, a failed read, a region too small for a version,
// and no table at all.
TEST_F(Components, ARegionTheTableLacksOrAFailedReadIsSkipped) {
    put(kPciW, 0x40, component(0, 1, 2, 3));
    put(kPciW, 0x45, component(0x5555BBBB, 4, 5, 6));
    // The boot-code bytes at flash offset 0 must not pass for versions.
    Bytes start = sim->flash(kPciW).read(0, 0x1000);
    std::memcpy(start.data(), component(0x5555BBBB, 9, 9, 9).data(), 32);
    ASSERT_TRUE(sim->flash(kPciW).write(0, start));

    // Region entries here are {code, size, start, end}. Only the MPI region is listed, so exactly
    // one read, at 0x100000, is expected.
    INT_OPT_ROM_LAYOUT no_edc{};
    no_edc.Region[0] = {0x40, 0x10000, 0x100000, 0x10FFFF};
    no_edc.NoOfRegions = 1;
    dvapi_publish_layout(&no_edc);
    drv->clear_requests();
    dvapi_get_flash_mpi_edc_versions(fd, &w);
    EXPECT_EQ(phy_w.fcoe_valid, DV_VER_MPI_FLASH);
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_EQ(reads()[0].offset, 0x100000u);

    // A failed MPI read skips MPI only; what was stored stays valid.
    dvapi_publish_layout(&layout_w);
    // Preset state shows a failed MPI read keeps both the old flag and the old bytes.
    phy_w.fcoe_valid = DV_VER_MPI_FLASH;
    std::memset(phy_w.mpi_flash_ver, 0x77, 3);
    // The result shows that only the first flash read fails and that it is the MPI read, while the
    // EDC read that follows succeeds.
    sim->faults().add("ioctl:0xf:ffff", dvsim::Fault::error(EIO, 1));
    dvapi_get_flash_mpi_edc_versions(fd, &w);
    EXPECT_EQ(phy_w.fcoe_valid, DV_VER_MPI_FLASH | DV_VER_EDC_FLASH);
    EXPECT_EQ(phy_w.mpi_flash_ver[0], 0x77);
    EXPECT_EQ(phy_w.edc_flash_ver[0], 4);

    // A read never reaches past its region: a 16-byte MPI region has no version bytes.
    INT_OPT_ROM_LAYOUT tiny{};
    // With a 0x10-byte region, the read is clipped to 0x10 bytes. That is too short to hold the
    // version, so no flag is set.
    tiny.Region[0] = {0x40, 0x10, 0x100000, 0x10000F};
    dvapi_publish_layout(&tiny);
    drv->clear_requests();
    phy_w.fcoe_valid = 0;
    dvapi_get_flash_mpi_edc_versions(fd, &w);
    EXPECT_EQ(phy_w.fcoe_valid, 0u);
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_EQ(reads()[0].response_len, 0x10u);

    // Without a table there is nothing to read.
    pGlobalOptRomLayout = nullptr;
    drv->clear_requests();
    phy_w.fcoe_valid = 0;
    dvapi_get_nic_bootcode_version(fd, &w);
    dvapi_get_flash_mpi_edc_versions(fd, &w);
    EXPECT_TRUE(reads().empty());
    EXPECT_EQ(phy_w.fcoe_valid, 0u);
}

// The chain is built without a locator, so the reader must walk the images from the region start.
// PXE carries no version here, and FCode with revision 0.0 is skipped. That leaves only the BIOS
// and EFI flags.
TEST_F(Components, NicBootCodeVersionsFromTheChainInItsRegion) {
    dvsim::Chain chain;
    chain.locator = false;
    dvsim::RomImage bios, pxe, fcode, efi;
    bios.kind = dvsim::RomKind::Bios;
    bios.major = 3;
    bios.minor = 20;
    pxe.kind = dvsim::RomKind::Pxe;
    fcode.kind = dvsim::RomKind::FCode;
    fcode.major = 0;
    fcode.minor = 0; // revision 0: not stored
    efi.kind = dvsim::RomKind::Efi;
    efi.major = 1;
    efi.minor = 5;
    chain.images = {bios, pxe, fcode, efi};
    put(kPciW, 0x2E, dvsim::build_chain(chain));
    drv->clear_requests();
    dvapi_get_nic_bootcode_version(fd, &w);
    EXPECT_EQ(phy_w.fcoe_valid, DV_VER_NIC_BIOS | DV_VER_NIC_EFI);
    EXPECT_EQ(phy_w.nic_bios_ver[0], 3);
    EXPECT_EQ(phy_w.nic_bios_ver[1], 20);
    EXPECT_EQ(phy_w.nic_efi_ver[0], 1);
    EXPECT_EQ(phy_w.nic_efi_ver[1], 5);
    // The whole 0x80000-byte region is fetched in one read, and the chain is walked in memory.
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_EQ(reads()[0].offset, 0x120000u);
    EXPECT_EQ(reads()[0].response_len, 0x80000u);

    // A chain whose image length is 0 ends there instead of looping.
    chain.images[0].length_field = 0;
    chain.images[0].last = false;
    put(kPciW, 0x2E, dvsim::build_chain(chain));
    phy_w.fcoe_valid = 0;
    dvapi_get_nic_bootcode_version(fd, &w);
    EXPECT_EQ(phy_w.fcoe_valid, DV_VER_NIC_BIOS);
}

// The ioctl path takes MPI from the fleet's mpi_version and EDC from its phy_version. The sysfs
// path reads host attributes instead.
TEST_F(Components, RunningVersionsFromTheDriver) {
    // ioctl: query sub-code 10, the fleet's versions.
    dvapi_query_adapter_versions(fd, &w);
    EXPECT_EQ(phy_w.fcoe_valid, DV_VER_MPI_RUNNING | DV_VER_EDC_RUNNING);
    EXPECT_EQ(Bytes(phy_w.mpi_running_ver, phy_w.mpi_running_ver + 3), Bytes({3, 1, 4}));
    EXPECT_EQ(Bytes(phy_w.edc_running_ver, phy_w.edc_running_ver + 3), Bytes({2, 7, 1}));
    // sysfs: the host attributes.
    dvapi_query_adapter_versions(-1, &ws);
    EXPECT_EQ(phy_ws.fcoe_valid, DV_VER_MPI_RUNNING | DV_VER_EDC_RUNNING);
    EXPECT_EQ(phy_ws.mpi_running_ver[0], 5);

    // An answer whose first entry is the EDC's sets no bit from it; a failure changes nothing.
    auto answer = [](uint16_t first_region, uint32_t status) {
        return [=](const dvsim::IoctlRequest &) {
            dvsim::IoctlAnswer a;
            a.status = status;
            Bytes r(8 + 48, 0);
            r[0] = 2;
            r[8] = static_cast<uint8_t>(first_region);
            r[12] = 1;
            r[14] = 3;
            r[16] = 7;
            r[32] = 0x45;
            r[36] = 1;
            r[38] = 3;
            r[40] = 8;
            a.response = r;
            return a;
        };
    };
    // The reset clears device_id as well, so it is restored to 0x8110 before querying.
    phy_w = {};
    phy_w.device_id = 0x8110;
    // Both entries are tagged 0x45. The EDC version comes from the second entry (8, not 7), and
    // MPI stays unset.
    drv->on(0x00, answer(0x45, 0));
    dvapi_query_adapter_versions(fd, &w);
    EXPECT_EQ(phy_w.fcoe_valid, DV_VER_EDC_RUNNING);
    EXPECT_EQ(phy_w.edc_running_ver[0], 8);
    EXPECT_EQ(phy_w.mpi_running_ver[0], 0);
    phy_w.fcoe_valid = 0;
    // A DV_EXT_FAILED status sets no flag, even though the first entry is a valid MPI one.
    drv->on(0x00, answer(0x40, DV_EXT_FAILED));
    dvapi_query_adapter_versions(fd, &w);
    EXPECT_EQ(phy_w.fcoe_valid, 0u);
}

TEST_F(Components, MpiAndPepVersionsOfTheActiveSet) {
    // The version bytes sit at 19, 23, 27 and 31. The reader must take every fourth byte from
    // offset 19.
    auto mpi = [](uint8_t base) {
        Bytes r(256, 0);
        for (int i = 0; i < 4; i++)
            r[19 + 4 * i] = static_cast<uint8_t>(base + i);
        return r;
    };
    // The PEP bytes are stored in reverse at 79 down to 76. The expected ascending output shows
    // the reader reverses them back.
    auto pep = [](uint8_t base) {
        Bytes r(256, 0);
        for (int i = 0; i < 4; i++)
            r[79 - i] = static_cast<uint8_t>(base + i);
        return r;
    };
    put(kPciK, 0xD3, mpi(0x10));
    put(kPciK, 0xD1, pep(0x20));
    put(kPciK, 0xF0, mpi(0x30));
    put(kPciK, 0xF1, pep(0x40));
    dvapi_publish_layout(&layout_k);
    struct Case {
        const char *what;
        // The first byte passed to set_active_regions picks the set: 1 is primary and 2 is
        // secondary.
        uint8_t global; // active global set from the driver; 0: the question fails
        uint8_t mpi0, pep0;
    };
    for (Case c : {Case{"primary", 1, 0x10, 0x20}, Case{"secondary", 2, 0x30, 0x40},
                   Case{"the question fails: primary", 0, 0x10, 0x20}}) {
        SCOPED_TRACE(c.what);
        sim->faults().clear();
        if (c.global)
            bsg->set_active_regions({c.global, 1, 1, 1, 1, 1});
        else
            sim->faults().add("bsg:0x1e", dvsim::Fault::refuse());
        uint8_t m[4] = {}, p[4] = {};
        dvapi_get_flash_mpi_pep_versions(-1, &k, m, p);
        EXPECT_EQ(Bytes(m, m + 4), Bytes({c.mpi0, uint8_t(c.mpi0 + 1), uint8_t(c.mpi0 + 2), uint8_t(c.mpi0 + 3)}));
        EXPECT_EQ(Bytes(p, p + 4), Bytes({c.pep0, uint8_t(c.pep0 + 1), uint8_t(c.pep0 + 2), uint8_t(c.pep0 + 3)}));
    }
    // A failed MPI read writes neither output.
    sim->faults().clear();
    bsg->set_active_regions({1, 1, 1, 1, 1, 1});
    // The table lists the PEP region but not the MPI one. The 9s show that neither output is
    // written, so a missing MPI read also stops the PEP read.
    INT_OPT_ROM_LAYOUT no_mpi{};
    no_mpi.Region[0] = {0xD1, 0x1000, 0x11000, 0x11FFF};
    dvapi_publish_layout(&no_mpi);
    uint8_t m[4] = {9, 9, 9, 9}, p[4] = {9, 9, 9, 9};
    dvapi_get_flash_mpi_pep_versions(-1, &k, m, p);
    EXPECT_EQ(m[0], 9);
    EXPECT_EQ(p[0], 9);
}

// Returns 0 on success and 1 on refusal. jdxx gets its serial from the driver's VPD command. wdxx
// parses the VPD region (code 20) of its flash.
TEST_F(Components, SerialNumberFromVpd) {
    // jdxx over ioctl: the VPD command.
    std::strcpy(phy_j.serial_num, "calculated");
    EXPECT_EQ(dvapi_get_vpd_serialnum(fd, &j), 0u);
    EXPECT_STREQ(phy_j.serial_num, "DVS1234567");
    // wdxx: the VPD region of its function.
    dvsim::Vpd v;
    v.ro = {{"SN", "DVW7654321", {}}};
    put(kPciW, 20, dvsim::build_vpd(v));
    EXPECT_EQ(dvapi_get_vpd_serialnum(fd, &w), 0u);
    EXPECT_STREQ(phy_w.serial_num, "DVW7654321");

    struct Refusal {
        const char *what;
        Bytes vpd;
    };
    dvsim::Vpd blank;
    // A serial of only spaces counts as absent, like a VPD that has no SN keyword at all. Either
    // way the stored serial is kept.
    blank.ro = {{"SN", "          ", {}}};
    dvsim::Vpd none;
    none.ro = {{"PN", "DV2742-01", {}}};
    for (const Refusal &r : {Refusal{"all spaces", dvsim::build_vpd(blank)}, Refusal{"no SN", dvsim::build_vpd(none)}}) {
        SCOPED_TRACE(r.what);
        put(kPciW, 20, r.vpd);
        std::strcpy(phy_w.serial_num, "kept");
        EXPECT_EQ(dvapi_get_vpd_serialnum(fd, &w), 1u);
        EXPECT_STREQ(phy_w.serial_num, "kept");
    }
    // A failed read and an older chip leave it alone too.
    phy_w.pflt_layout = nullptr;
    EXPECT_EQ(dvapi_get_vpd_serialnum(fd, &w), 1u);
    EXPECT_STREQ(phy_w.serial_num, "kept");
    drv->clear_requests();
    std::strcpy(phy_old.serial_num, "older");
    EXPECT_EQ(dvapi_get_vpd_serialnum(fd, &old), 1u);
    EXPECT_STREQ(phy_old.serial_num, "older");
    // For the older chip no VPD command (0x11) is sent at all.
    EXPECT_EQ(drv->count(0x11), 0u);
}

// The FRU list as sent: count, then 42-byte entries.
struct Entry {
    uint16_t offset, device, options;
    std::string text;
};
// Decodes the list: a 32-bit little-endian count, then the entries. For example, n=3 must give
// 4+126 = 130 bytes. Fewer than 4 bytes yields no entries. The loop guard stops at a truncated
// entry rather than reading past the end. The text ends at the first NUL or after 36 bytes.
std::vector<Entry> entries(const Bytes &list) {
    std::vector<Entry> out;
    if (list.size() < 4)
        return out;
    // list[3] is widened to uint32_t before the shift by 24, so a high byte cannot overflow a
    // signed int.
    uint32_t n = list[0] | list[1] << 8 | list[2] << 16 | uint32_t(list[3]) << 24;
    EXPECT_EQ(list.size(), 4 + 42u * n);
    for (uint32_t i = 0; i < n && 4 + 42 * (i + 1) <= list.size(); i++) {
        const uint8_t *e = list.data() + 4 + 42 * i;
        out.push_back({uint16_t(e[0] | e[1] << 8), uint16_t(e[2] | e[3] << 8), uint16_t(e[4] | e[5] << 8),
                       std::string(reinterpret_cast<const char *>(e + 6), strnlen(reinterpret_cast<const char *>(e + 6), 36))});
    }
    return out;
}

// 77 is a sentinel. A successful call must set ext to 0, and each refusal must leave it untouched.
// The minor and sub numbers are printed as two digits, so 9.6.2 becomes "V:9.06.02".
TEST_F(Components, FruVersionsOfANewImage) {
    dvsim::RiscFirmware fw;
    fw.revision = {9, 6, 2};
    Bytes firmware = dvsim::build_risc_firmware(fw);
    uint32_t ext = 77;
    ASSERT_EQ(dvapi_fill_and_update_fru_versions(fd, &j, firmware.data(), static_cast<uint32_t>(firmware.size()), 1,
                                                 &ext),
              0u);
    EXPECT_EQ(ext, 0u);
    ASSERT_EQ(drv->port(9).fru_lists.size(), 1u);
    auto e = entries(drv->port(9).fru_lists[0]);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].offset, 0x406);
    EXPECT_EQ(e[0].device, 0xA0);
    EXPECT_EQ(e[0].options, 0x2000);
    EXPECT_EQ(e[0].text, "V:9.06.02,D:00000000,A:Y,T:G");

    // Boot code: BIOS, FCode, EFI in that order whatever the chain's order.
    dvsim::Chain chain;
    chain.locator = false;
    dvsim::RomImage efi, bios, fcode;
    efi.kind = dvsim::RomKind::Efi;
    efi.major = 6;
    efi.minor = 71;
    bios.kind = dvsim::RomKind::Bios;
    bios.major = 3;
    bios.minor = 65;
    fcode.kind = dvsim::RomKind::FCode;
    fcode.major = 4;
    fcode.minor = 12;
    chain.images = {efi, bios, fcode};
    Bytes boot = dvsim::build_chain(chain);
    // Region 7 sends the boot-code list over bsg request 0x0B instead of ioctl.
    ASSERT_EQ(dvapi_fill_and_update_fru_versions(-1, &k, boot.data(), static_cast<uint32_t>(boot.size()), 7, &ext), 0u);
    ASSERT_EQ(bsg->count(0x0B), 1u);
    Bytes sent;
    for (const auto &r : bsg->requests())
        if (r.code == 0x0B)
            sent = r.dout;
    e = entries(sent);
    ASSERT_EQ(e.size(), 3u);
    // The entries come out as BIOS, FCode, EFI even though the chain holds EFI first. Their
    // offsets step down by 0x24: 0x472, 0x44E, 0x42A.
    EXPECT_EQ(e[0].offset, 0x472);
    EXPECT_EQ(e[0].text, "V:3.65,D:00000000,A:Y,T:B");
    EXPECT_EQ(e[1].offset, 0x44E);
    EXPECT_EQ(e[1].text, "V:4.12,D:00000000,A:Y,T:F");
    EXPECT_EQ(e[2].offset, 0x42A);
    EXPECT_EQ(e[2].text, "V:6.71,D:00000000,A:Y,T:E");

    // Nothing to announce, another region, or no form on the port: 1, nothing sent.
    drv->clear_requests();
    // Erased flash (all 0xFF) contains no boot image. bare drops the bsg feature, leaving sysfs
    // with no way to send the list.
    Bytes empty(4096, 0xFF);
    dvapi_priv_database bare = k;
    bare.features = DV_FEAT_SYSFS;
    struct Refusal {
        const char *what;
        dvapi_priv_database *port;
        const Bytes *image;
        uint32_t region;
    };
    // Each refusal mismatches image and region or lacks a transport: a chain given as region 1,
    // region 3, or a port with sysfs only.
    for (Refusal r : {Refusal{"no boot image", &j, &empty, 7}, Refusal{"no firmware", &j, &boot, 1},
                      Refusal{"region 3", &j, &firmware, 3}, Refusal{"sysfs without bsg or netlink", &bare, &firmware, 1}}) {
        SCOPED_TRACE(r.what);
        ext = 77;
        EXPECT_EQ(dvapi_fill_and_update_fru_versions(fd, r.port, r.image->data(), static_cast<uint32_t>(r.image->size()),
                                                     r.region, &ext),
                  1u);
        EXPECT_EQ(ext, 77u);
    }
    // Cleared before the loop, the ioctl FRU request 0x1C count shows none was sent. The bsg count
    // is still the single 0x0B from before.
    EXPECT_EQ(drv->count(0x1C), 0u);
    EXPECT_EQ(bsg->count(0x0B), 1u);
}

} // namespace
