// NVRAM and VPD calls of a loaded API over simulated sysfs adapters: the
// region of each PCI function and image set, requests cut to the family's
// size, the driver's NVRAM and VPD commands, the VPD size in and out, the VPD
// save to the port's own region and its sibling's, activation, and the
// variable calls through a handle.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/core_trc.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_nvram.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/attrs.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim_bsg.h"
#include "sim/sim.h"

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace nvram_tests {

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;

// The VPD and NVRAM regions of both image sets for four functions, and the
// jkxx status blocks.
const char *kRegions = R"("regions": [
      { "code": "20", "start": "0x10000", "size": "0x200" }, { "code": "22", "start": "0x11000", "size": "0x200" },
      { "code": "212", "start": "0x12000", "size": "0x200" }, { "code": "214", "start": "0x13000", "size": "0x200" },
      { "code": "21", "start": "0x14000", "size": "0x200" }, { "code": "23", "start": "0x15000", "size": "0x200" },
      { "code": "213", "start": "0x16000", "size": "0x200" }, { "code": "215", "start": "0x17000", "size": "0x200" },
      { "code": "268", "start": "0x18000", "size": "0x200" }, { "code": "270", "start": "0x19000", "size": "0x200" },
      { "code": "272", "start": "0x1A000", "size": "0x200" }, { "code": "274", "start": "0x1B000", "size": "0x200" },
      { "code": "269", "start": "0x1C000", "size": "0x200" }, { "code": "271", "start": "0x1D000", "size": "0x200" },
      { "code": "273", "start": "0x1E000", "size": "0x200" }, { "code": "275", "start": "0x1F000", "size": "0x200" },
      { "code": "129", "start": "0x20000", "size": "0x400" },
      { "code": "170", "start": "0x21000", "size": "0x200" }, { "code": "172", "start": "0x22000", "size": "0x200" },
      { "code": "149", "start": "0x30000", "size": "0x100" }, { "code": "150", "start": "0x31000", "size": "0x100" },
      { "code": "293", "start": "0x32000", "size": "0x100" }, { "code": "294", "start": "0x33000", "size": "0x100" } ])";

// Builds one PCI function's JSON object; the host number, printed as two lowercase hex digits,
// becomes the last byte of both the WWNN and the WWPN, so host 10 ends both names in 0a.
std::string function(const char *pci, int host) {
    char wwn[8];
    snprintf(wwn, sizeof wwn, "%02x", host);
    return std::string(R"({ "pci": ")") + pci + R"(", "host": )" + std::to_string(host) +
           R"(, "wwnn": "20:00:00:0e:1e:00:00:)" + wwn + R"(", "wwpn": "21:00:00:0e:1e:00:00:)" + wwn + R"(" })";
}

// Every adapter gets the same 0x40000-byte flash with 0x1000-byte sectors and the region table
// kRegions, a 512-byte NVRAM filled with 0x5a and a 512-byte VPD filled with 0x6b; only the
// serial, device ID, transport and function list differ.
std::string adapter(const char *serial, const char *id, const std::vector<std::string> &functions,
                    const char *transport = "sysfs") {
    std::string s = std::string(R"({ "serial_num": ")") + serial + R"(", "transport": ")" + transport +
                    R"(", "device_id": ")" + id +
                    R"(", "flash": { "size": "0x40000", "sector_size": "0x1000", )" + kRegions +
                    R"( }, "nvram": { "size": 512, "fill": "0x5a" }, "vpd": { "size": 512, "fill": "0x6b" },)" +
                    R"( "functions": [ )";
    // A comma goes before every entry but the first, so the JSON array never ends in a trailing
    // comma.
    for (size_t i = 0; i < functions.size(); ++i)
        s += (i ? ", " : "") + functions[i];
    return s + " ] }";
}

// Four-function jhxx; two-function jkxx, jgxx and jhxx; one function of the
// older chips, jdxx, jfxx, wgxx, wbxx, wfxx and wdxx; a jkxx with bsg.
std::string fleet() {
    // Twelve adapters with 17 functions in all, hosts 5 to 8 and 10 to 22; SetUp checks that
    // exactly 17 handles open.
    std::vector<std::string> a = {
        adapter("DVJH000001", "0x7531",
                {function("0000:03:00.0", 5), function("0000:03:00.1", 6), function("0000:03:00.2", 7),
                 function("0000:03:00.3", 8)}),
        adapter("DVJK000001", "0x7800", {function("0000:04:00.0", 10), function("0000:04:00.1", 11)}),
        adapter("DVJG000001", "0x7460", {function("0000:05:00.0", 12), function("0000:05:00.1", 13)}),
        adapter("DVJC000001", "0x7120", {function("0000:06:00.0", 14)}),
        adapter("DVJD000001", "0x7250", {function("0000:06:01.0", 15)}),
        adapter("DVJF000001", "0x7380", {function("0000:06:02.0", 16)}),
        adapter("DVWG000001", "0x8310", {function("0000:06:03.0", 17)}),
        adapter("DVWB000001", "0x8411", {function("0000:06:04.0", 18)}),
        adapter("DVJB000001", "0x7001", {function("0000:06:05.0", 19)}),
        adapter("DVWF000001", "0x8210", {function("0000:06:06.0", 20)}),
        adapter("DVWD000001", "0x8110", {function("0000:06:07.0", 21)}),
        adapter("DVJK000002", "0x7801", {function("0000:07:00.0", 22)}, "sysfs-bsg"),
    };
    // Joined the same way as the functions inside adapter().
    std::string s = R"({ "adapters": [ )";
    for (size_t i = 0; i < a.size(); ++i)
        s += (i ? ", " : "") + a[i];
    return s + " ] }";
}

// Byte i is i*13 + seed + (i >> 9), truncated to 8 bits; without the i >> 9 term the sequence
// would repeat every 256 bytes, so equal-sized regions at different offsets could hold the same
// bytes. For example, with seed 5, byte 0 is 5 and byte 512 is 6.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return b;
}

// An image-status block with a good checksum.
Bytes status_block(uint8_t mask, uint16_t gen, uint8_t components, uint32_t signature) {
    // The four values pass to the simulator's builder unchanged; only the checksum is computed.
    return dvsim::build_image_status({.mask = mask, .generation = gen, .bitmap = components, .signature = signature});
}

// Each test gets a fresh simulated fleet and a bsg vendor hook, has every device opened, and finds
// every function's flash filled with its own known pattern.
class Nvram : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(fleet()));
        // The shared pointer is kept so that tests can set the driver's answers and count the
        // requests it received.
        bsg = dvsim::install_bsg_vendor(*sim);
        dv_debug = 0;
        // Indices are opened from 0 upward, and the first failure ends the loop, so the open
        // indices are taken to be contiguous.
        for (uint32_t i = 0;; ++i) {
            int h = 0;
            if (SDOpenDevice(i, &h) != SDERR_SUCCESS)
                break;
            // Handles are keyed by the port's host number rather than by the open index, so that
            // tests can name ports by host.
            dvapi_priv_database *p = check_handle(static_cast<uint32_t>(h));
            ASSERT_NE(p, nullptr);
            handles[p->host_no] = h;
        }
        ASSERT_EQ(handles.size(), 17u);
        for (auto &[host, h] : handles) {
            dvapi_priv_database *p = port(host);
            std::string pci = pci_of(host);
            // The whole flash is overwritten with a pattern seeded by the host, so every region of
            // every function starts each test with distinct, known bytes.
            sim->flash(pci).write(0, pattern(0x40000, static_cast<uint8_t>(host)));
            // Only families in DV_SET_FLASH_LAYOUT get a region table here; the others are left
            // without one from this fixture.
            if (dv_id_in_set(DV_SET_FLASH_LAYOUT, p->phy_info->device_id))
                attach_layout(p->phy_info, sim->flash(pci));
        }
        // Logs are cleared only after every function has been seeded, so tests see just the flash
        // writes made by the call under test.
        for (auto &[host, h] : handles)
            sim->flash(pci_of(host)).clear_logs();
    }
    // The library is unloaded only if it was loaded, and the published layout pointer is cleared
    // so the next test does not start with one.
    void TearDown() override {
        if (api_priv_database)
            dvapi_unload_lib();
        pGlobalOptRomLayout = nullptr;
        bsg.reset();
        sim.reset();
    }
    // The region table that the flash-layout table on flash would give.
    static void attach_layout(dvapi_phy_info *phy, const dvsim::FlashModel &fl) {
        // The table is allocated with calloc, so unused entries are zero, and it is released with
        // std::free below when it is replaced.
        auto *l = static_cast<INT_OPT_ROM_LAYOUT *>(std::calloc(1, sizeof(INT_OPT_ROM_LAYOUT)));
        uint32_t n = 0;
        for (const auto &r : fl.regions()) {
            // NVRAM regions ask for activation (attribute bit 0x2).
            uint32_t attr = (r.code == 21 || r.code == 23 || r.code == 213 || r.code == 269) ? 0x20000 : 0;
            // Each entry holds the code with its attribute, the size, the start and an inclusive
            // end; code 20, for instance, covers 0x10000 to 0x101FF.
            l->Region[n++] = {r.code | attr, r.size, r.start, r.start + r.size - 1};
        }
        l->NoOfRegions = n;
        // Any earlier table is freed first, so attaching twice does not leak.
        std::free(phy->pflt_layout);
        phy->pflt_layout = l;
    }
    // handles.at throws for a host that was never opened, so a wrong host number fails the test
    // instead of reading garbage.
    dvapi_priv_database *port(uint32_t host) { return check_handle(static_cast<uint32_t>(handles.at(host))); }
    int h(uint32_t host) const { return handles.at(host); }
    // Returns an empty string for a host the simulator does not know.
    std::string pci_of(uint32_t host) const {
        const dvsim::Host *hs = sim->host(static_cast<int>(host));
        return hs ? hs->pci : "";
    }
    // Reads the region straight from the simulated flash, without going through the API, so the
    // API's own view plays no part in the checks.
    Bytes region_bytes(uint32_t host, uint32_t code) {
        const auto &fl = sim->flash(pci_of(host));
        dvsim::FlashRegion r = fl.region(code);
        return fl.read(r.start, r.size);
    }
    // Read-modify-write of the 4 KiB sector that holds the region: the new bytes go in at the
    // region's offset within the sector, and the rest of the sector is kept. Every region here
    // starts on a sector boundary, so that offset is 0. The logs are cleared so the seeding write
    // does not count as the API's.
    void put_region(uint32_t host, uint32_t code, const Bytes &b) {
        auto &fl = sim->flash(pci_of(host));
        dvsim::FlashRegion r = fl.region(code);
        Bytes sector = fl.read(r.start & ~0xFFFu, 0x1000);
        std::copy(b.begin(), b.end(), sector.begin() + (r.start & 0xFFF));
        fl.write(r.start & ~0xFFFu, sector);
        fl.clear_logs();
    }
    // jkxx status blocks that make `set` (1 or 2) hold the VPD and NVRAM.
    void jkxx_vpd_nvram_set(uint8_t set, uint32_t host = 10) {
        put_region(host, 149, status_block(1, 4, 0, DV_SIG_JKXX_STATUS));
        put_region(host, 150, status_block(1, 4, 0, DV_SIG_JKXX_STATUS));
        put_region(host, 293, status_block(1, 1, set == 2 ? 0x2 : 0, DV_SIG_JKXX_AUX));
        put_region(host, 294, status_block(0, 1, 0, DV_SIG_JKXX_AUX));
    }
    // Which of `codes` changed since `before` (the region contents by code).
    std::vector<uint32_t> changed(uint32_t host, const std::map<uint32_t, Bytes> &before) {
        std::vector<uint32_t> out;
        for (const auto &[code, bytes] : before)
            if (region_bytes(host, code) != bytes)
                out.push_back(code);
        return out;
    }
    // Records each code's current bytes so that changed() can compare them after a call.
    std::map<uint32_t, Bytes> snapshot(uint32_t host, std::initializer_list<uint32_t> codes) {
        std::map<uint32_t, Bytes> out;
        for (uint32_t c : codes)
            out[c] = region_bytes(host, c);
        return out;
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::map<uint32_t, int> handles; // by host number
};

// Each case temporarily overwrites the port's PCI function number so that any function and set can
// be asked for on a real port. A result of 0 means no flash region, and the call uses the driver
// instead.
TEST_F(Nvram, RegionByFamilyFunctionAndSet) {
    struct Case {
        uint32_t host;
        uint16_t devfunc;
        uint8_t set;
        uint32_t region;
    };
    const Case cases[] = {
        {5, 0, 1, 21},   {6, 1, 1, 23},   {7, 2, 1, 213},  {8, 3, 1, 215},  {5, 9, 1, 21}, // jhxx
        {5, 0, 2, 21},                                                                     // jhxx has one set
        {10, 0, 1, 21},  {10, 1, 1, 23},  {10, 2, 1, 213}, {10, 3, 1, 215},                // jkxx, set 1
        {10, 0, 2, 269}, {10, 1, 2, 271}, {10, 2, 2, 273}, {10, 3, 0, 275},                // jkxx, other
        {12, 0, 1, 21},  {12, 1, 1, 23},  {12, 4, 1, 21},  {12, 7, 1, 23},                 // jgxx by parity
        {21, 0, 1, 21},  {21, 3, 1, 23},  {20, 1, 1, 23},                                  // wdxx, wfxx
        {17, 0, 1, 170}, {17, 1, 1, 172}, {18, 2, 1, 170},                                 // wgxx, wbxx
        {14, 0, 1, 0},   {15, 0, 1, 0},   {16, 0, 1, 0},                                   // driver command
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.host) + "/" + std::to_string(c.devfunc) + "/" + std::to_string(c.set));
        dvapi_priv_database *p = port(c.host);
        // The real function number is restored after each case, so later cases and TearDown see
        // the port as it was opened.
        uint16_t keep = p->phy_info->pci_dev_func;
        p->phy_info->pci_dev_func = c.devfunc;
        EXPECT_EQ(dvapi_nvram_region(p, c.set), c.region);
        p->phy_info->pci_dev_func = keep;
    }
}

// Without bsg the driver cannot say which set is active: the status blocks do.
TEST_F(Nvram, JkxxSetFromTheStatusBlocksWhenTheDriverDoesNotKnow) {
    // The blocks are rewritten for each set, so the second pass does not inherit the first pass's
    // blocks.
    for (uint8_t set : {1, 2}) {
        SCOPED_TRACE(set);
        jkxx_vpd_nvram_set(set);
        dvapi_priv_database *p = port(10);
        // Answers of 0, 3 and 0xFF are all ignored in favor of the blocks, while an explicit 1 or
        // 2 is taken as given whatever the blocks say.
        for (uint8_t answered : {0, 3, 0xFF})
            EXPECT_EQ(dvapi_jkxx_vpd_nvram_set(p->oshandle, p, answered), set);
        EXPECT_EQ(dvapi_jkxx_vpd_nvram_set(p->oshandle, p, 1), 1);
        EXPECT_EQ(dvapi_jkxx_vpd_nvram_set(p->oshandle, p, 2), 2);
        // The VPD read takes the same set.
        Bytes vpd(512);
        uint32_t size = 512;
        // On host 10 the VPD of set 1 is region 20 and that of set 2 is region 268; each is seeded
        // with its own pattern, so the bytes read back show which one was used.
        put_region(10, set == 1 ? 20 : 268, pattern(512, 0x40 + set));
        EXPECT_EQ(SDGetVpd(h(10), 0, vpd.data(), &size), SDERR_SUCCESS);
        EXPECT_EQ(vpd, pattern(512, 0x40 + set));
    }
}

// A driver that answers names the set, unless its answer is "not known" (0):
// then the status blocks do, as they do for a driver that cannot be asked.
TEST_F(Nvram, JkxxVpdSetFromTheDriverUnlessItDoesNotKnow) {
    struct Case {
        uint8_t driver, blocks;
        uint32_t region;
    };
    // {2, 1, 268}: the driver's 2 wins over blocks that say 1; {0, 2, 268}: the driver answers 0,
    // so the blocks decide.
    const Case cases[] = {{2, 1, 268}, {1, 2, 20}, {0, 2, 268}, {0, 1, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.driver) + "/" + std::to_string(c.blocks));
        // Host 22 is the jkxx on the sysfs-bsg transport, the only port whose driver can be asked.
        jkxx_vpd_nvram_set(c.blocks, 22);
        // Only the third value changes between cases; it carries the set the driver answers.
        bsg->set_active_regions({1, 1, c.driver, 1, 1, 1});
        put_region(22, 20, pattern(512, 1));
        put_region(22, 268, pattern(512, 2));
        Bytes vpd(512);
        uint32_t size = 512;
        // Requests are cleared here, so the count below covers this single VPD read.
        bsg->clear_requests();
        EXPECT_EQ(SDGetVpd(h(22), 0, vpd.data(), &size), SDERR_SUCCESS);
        EXPECT_EQ(vpd, region_bytes(22, c.region));
        // The driver is asked exactly once per read, including when it answers 0 and the blocks
        // then decide.
        EXPECT_EQ(bsg->count(0x1E), 1u) << "the driver was asked";
    }
}

TEST_F(Nvram, DriverCommandReadsAreCutToTheFamilysSize) {
    struct Case {
        uint32_t host;
        uint32_t asked, read;
    };
    // Older chips stop at 256 bytes and jdxx and jfxx at 512, while a request smaller than the
    // limit (100) is served exactly.
    const Case cases[] = {
        {14, 4096, 256}, {14, 100, 100}, {19, 300, 256}, // older chips
        {15, 4096, 512}, {15, 512, 512},                 // jdxx
        {16, 600, 512},                                  // jfxx: a flash-layout family read through the driver
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.host) + "/" + std::to_string(c.asked));
        Bytes nv = pattern(512, static_cast<uint8_t>(c.host));
        sim->nvram(pci_of(c.host)).set_contents(nv);
        // The buffer is prefilled with 0xEE, so any byte written past the cut shows up at
        // buf[c.read].
        Bytes buf(4096, 0xEE);
        EXPECT_EQ(SDGetNVRam(h(c.host), 0, 0, buf.data(), c.asked), SDERR_SUCCESS);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.read), Bytes(nv.begin(), nv.begin() + c.read));
        EXPECT_EQ(buf[c.read], 0xEE) << "read past the family's size";
    }
}

TEST_F(Nvram, NvramCallsRefuseWhatTheyCannotServe) {
    Bytes buf(512);
    // 999 is not a handle that SetUp opened.
    EXPECT_EQ(SDGetNVRam(999, 0, 0, buf.data(), 512), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetNVRam(h(14), 0, 0, nullptr, 512), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDGetNVRam(h(14), 0, 0, buf.data(), 0), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDUpdateNVRam(h(14), 0, 0, buf.data(), 0), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDUpdateNVRam(999, 0, 0, buf.data(), 512), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDReloadNvramAndInitFw(999), SDERR_INVALID_HANDLE);
    // A checksum word needs whole words.
    EXPECT_EQ(SDUpdateNVRam(h(5), 1, 0, buf.data(), 510), SDERR_INVALID_PARAMETER);
    // Virtual ports are not written.
    dvapi_priv_database *p = port(14);
    // The port is marked virtual only for the next three calls and is set back to physical so that
    // later calls and TearDown see it as opened.
    p->interface_type = DV_PORT_VIRTUAL;
    EXPECT_EQ(SDUpdateNVRam(h(14), 0, 0, buf.data(), 256), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(SDReloadNvramAndInitFw(h(14)), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(SDUpdateVpd(h(14), 0, buf.data(), nullptr), SDERR_NOT_SUPPORTED);
    p->interface_type = DV_PORT_PHYSICAL;
    // None of the refused calls above reached the simulated NVRAM.
    EXPECT_EQ(sim->nvram(pci_of(14)).writes(), 0u);
    // A failed read gives its translation.
    sim->faults().add("nvram.read", Fault::error(EIO));
    EXPECT_NE(SDGetNVRam(h(15), 0, 0, buf.data(), 512), SDERR_SUCCESS);
    EXPECT_EQ(SDVerifyHbaNVRam(h(15), 0), SDERR_NVRAM_CHECKSUM);
}

TEST_F(Nvram, DriverCommandWritesAreCutAndNotChecksummed) {
    Bytes img = pattern(600, 9);
    // 600 bytes sent to an older chip: only the first 256 are stored.
    EXPECT_EQ(SDUpdateNVRam(h(14), 0, 0, img.data(), 600), SDERR_SUCCESS);
    Bytes older = sim->nvram(pci_of(14)).contents();
    ASSERT_GE(older.size(), 256u);
    EXPECT_EQ(Bytes(older.begin(), older.begin() + 256), Bytes(img.begin(), img.begin() + 256));
    // If the simulated NVRAM is longer than 256 bytes, byte 256 must still hold the 0x5a fill; if
    // it is not, the comparison holds trivially.
    EXPECT_EQ(older.size() > 256 ? older[256] : 0x5a, 0x5a) << "nothing past the older NVRAM's 256 bytes";
    EXPECT_EQ(SDUpdateNVRam(h(16), 0, 0, img.data(), 600), SDERR_SUCCESS);
    // The stored 512 bytes equal the caller's first 512 exactly, so no checksum was written into
    // them.
    EXPECT_EQ(sim->nvram(pci_of(16)).contents(), Bytes(img.begin(), img.begin() + 512));
    EXPECT_TRUE(sim->flash(pci_of(16)).writes().empty());
    EXPECT_TRUE(sim->reset(pci_of(16)).codes().empty()) << "jfxx is not activated";
}

// For images of 4, 256 and 512 bytes, only the last 32-bit word is replaced, chosen so that all
// words sum to zero modulo 2^32. With 4 bytes that word is the whole image, so it must become 0.
TEST_F(Nvram, ChecksumMakesAllWordsSumToZero) {
    for (size_t n : {size_t(4), size_t(256), size_t(512)}) {
        Bytes img = pattern(n, 3);
        dvapi_nvram_set_checksum(img);
        uint32_t sum = 0;
        for (size_t i = 0; i < n; i += 4)
            sum += dv_at32(img, i);
        EXPECT_EQ(sum, 0u) << n;
        Bytes orig = pattern(n, 3);
        EXPECT_EQ(Bytes(img.begin(), img.end() - 4), Bytes(orig.begin(), orig.end() - 4));
    }
}

TEST_F(Nvram, VpdSizeInAndOut) {
    struct Case {
        uint32_t host;
        uint32_t given;
        SD_UINT32 status;
        uint32_t size; // on return
    };
    // A buffer that is too small gets the needed size back and nothing copied; a large one gets
    // the size cut down to the VPD's actual length.
    const Case cases[] = {
        {5, 256, SDERR_BUFFER_TOO_SMALL, 512},  {5, 4096, SDERR_SUCCESS, 512},
        {17, 256, SDERR_BUFFER_TOO_SMALL, 1024}, {17, 1024, SDERR_SUCCESS, 1024}, // wgxx: 1024 bytes
        {18, 1000, SDERR_BUFFER_TOO_SMALL, 1024},                                // wbxx
        {15, 512, SDERR_SUCCESS, 512},           {15, 10, SDERR_BUFFER_TOO_SMALL, 512}, // jdxx: the driver
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.host) + "/" + std::to_string(c.given));
        // Prefilled with 0xEE so that a refused call is seen to copy nothing.
        Bytes buf(4096, 0xEE);
        uint32_t size = c.given;
        EXPECT_EQ(SDGetVpd(h(c.host), 0, buf.data(), &size), c.status);
        EXPECT_EQ(size, c.size);
        if (c.status == SDERR_BUFFER_TOO_SMALL) {
            EXPECT_EQ(buf[0], 0xEE) << "nothing copied";
        }
    }
    // The VPD of function 2 of the four-function board is region 212.
    Bytes buf(512);
    uint32_t size = 512;
    // Host 7 is function 2 of the four-function jhxx.
    EXPECT_EQ(SDGetVpd(h(7), 0, buf.data(), &size), SDERR_SUCCESS);
    EXPECT_EQ(buf, region_bytes(7, 212));
    EXPECT_EQ(SDGetVpd(999, 0, buf.data(), &size), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetVpd(h(5), 0, buf.data(), nullptr), SDERR_INVALID_PARAMETER);
}

// Updates are refused for jhxx and wgxx but accepted for jfxx, whose VPD goes to the simulated VPD
// store; host 5's flash records no writes.
TEST_F(Nvram, VpdUpdateOnlyWithoutVpdRegions) {
    Bytes vpd = pattern(512, 1);
    uint32_t size = 512;
    EXPECT_EQ(SDUpdateVpd(h(5), 0, vpd.data(), &size), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(SDUpdateVpd(h(17), 0, vpd.data(), &size), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(SDUpdateVpd(h(16), 0, vpd.data(), &size), SDERR_SUCCESS); // jfxx keeps its VPD with the driver
    EXPECT_EQ(sim->vpd(pci_of(16)).contents(), vpd);
    EXPECT_TRUE(sim->flash(pci_of(5)).writes().empty());
}

// The stamped VPD goes back where it was read from: the port's own region by
// function and active set, and the sibling's own region.
TEST_F(Nvram, SavedVpdGoesToThePortsOwnRegionAndItsSiblings) {
    struct Case {
        const char *what;
        uint32_t host;
        uint8_t jkxx_set;
        std::vector<uint32_t> regions;
    };
    // Expected regions are listed in ascending code order, since changed() reports them that way.
    const Case cases[] = {
        {"jhxx function 0: its own 20, then function 1's 22", 5, 0, {20, 22}},
        {"jhxx function 1: 22, then the sibling function 0's 20", 6, 0, {20, 22}},
        {"jhxx function 2: 212, then function 0's 20", 7, 0, {20, 212}},
        {"jkxx with set 2 active: 268 and 270", 10, 2, {268, 270}},
        {"jkxx function 1 with set 1 active: 22 and 20", 11, 1, {20, 22}},
        {"jgxx by parity", 13, 0, {20, 22}},
        {"wdxx without a sibling", 21, 0, {20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The status blocks are set only for the jkxx cases; other hosts keep the fixture's
        // pattern in them.
        if (c.jkxx_set)
            jkxx_vpd_nvram_set(c.jkxx_set);
        // The port's own region table is published before each save; TearDown clears the global
        // afterward.
        dvapi_publish_layout(port(c.host)->phy_info->pflt_layout);
        // The snapshot covers every VPD region plus 129, so a write anywhere outside the expected
        // regions shows up in changed().
        auto before = snapshot(c.host, {20, 22, 212, 214, 268, 270, 272, 274, 129});
        // Seeded by host plus set, so each case saves different bytes.
        Bytes vpd = pattern(512, static_cast<uint8_t>(c.host + c.jkxx_set));
        EXPECT_EQ(SDjdxxSaveVpd(h(c.host), vpd.data(), 512), SDERR_SUCCESS);
        EXPECT_EQ(changed(c.host, before), c.regions);
        for (uint32_t r : c.regions)
            EXPECT_EQ(region_bytes(c.host, r), vpd) << r;
        // Each listed port still has an open count of 1, so any sibling opened during a save was
        // closed again.
        for (uint32_t host : {5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u})
            EXPECT_EQ(port(host)->open_cnt, 1u) << "the sibling is closed again";
    }
}

TEST_F(Nvram, SavedVpdThroughTheDriverAndItsFailures) {
    Bytes vpd = pattern(512, 4);
    EXPECT_EQ(SDjdxxSaveVpd(h(15), vpd.data(), 512), SDERR_SUCCESS); // jdxx: the VPD command
    EXPECT_EQ(sim->vpd(pci_of(15)).contents(), vpd);
    EXPECT_EQ(SDjdxxSaveVpd(999, vpd.data(), 512), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDjdxxSaveVpd(h(15), nullptr, 512), SDERR_INVALID_PARAMETER);
    // The port's own write fails: the sibling is left alone.
    dvapi_publish_layout(port(5)->phy_info->pflt_layout);
    // Host 5's own region write fails; the flash log stays empty, which shows the sibling's region
    // 22 was never written either.
    sim->faults().add("optrom.write", Fault::error(EIO));
    EXPECT_NE(SDjdxxSaveVpd(h(5), vpd.data(), 512), SDERR_SUCCESS);
    EXPECT_TRUE(sim->flash(pci_of(5)).writes().empty());
}

TEST_F(Nvram, ReloadActivatesTheNvramOfTheFamiliesThatHaveOne) {
    struct Case {
        uint32_t host;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {5, {0x2025C}}, {10, {0x2025C}}, {12, {0x2025C}}, {21, {0x2025C}}, // jhxx, jkxx, jgxx, wdxx
        {20, {0x2025E}}, {18, {0x2025E}},                                   // wfxx, wbxx
        {17, {}},        {16, {}},        {15, {}},        {14, {}},        // wgxx, jfxx, jdxx, older
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(SDReloadNvramAndInitFw(h(c.host)), SDERR_SUCCESS);
        // The codes are recorded per function, so each case sees only its own port's resets.
        EXPECT_EQ(sim->reset(pci_of(c.host)).codes(), c.codes);
    }
}

TEST_F(Nvram, VariablesThroughAHandleUseThePortsTable) {
    Bytes img(512, 0);
    // Bytes 252 and 253 are read little-endian for a legacy port (0x2211), and bytes 506 and 507
    // for newer ones (0x4433).
    img[252] = 0x11, img[253] = 0x22; // legacy subsystem device ID 1
    img[506] = 0x33, img[507] = 0x44; // the newer one
    EXPECT_EQ(SDGetVariableValue(h(14), img.data(), NVRAMVarSubSystemDeviceID1), 0x2211u);
    EXPECT_EQ(SDGetVariableValue(h(15), img.data(), NVRAMVarSubSystemDeviceID1), 0x4433u);
    EXPECT_EQ(SDGetVariableValue(h(10), img.data(), NVRAMVarSubSystemDeviceID1), 0x4433u);
    EXPECT_EQ(SDGetVariableValue(999, img.data(), NVRAMVarSubSystemDeviceID1), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDSetVariableValue(999, img.data(), NVRAMVarDisableBIOS, 1), SDERR_INVALID_HANDLE);
    // NVRAMVarEnd is one past the last variable, so it is refused.
    EXPECT_EQ(SDSetVariableValue(h(15), img.data(), NVRAMVarEnd, 1), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDSetVariableValue(h(15), img.data(), NVRAMVarDisableBIOS, 1), SDERR_SUCCESS);
    // On the newer table DisableBIOS is bit 1 of byte 256, so the zeroed byte becomes 0x02.
    EXPECT_EQ(img[256], 0x02);
    EXPECT_EQ(SDSetVariableValue(h(14), img.data(), NVRAMVarDisableBIOS, 1), SDERR_SUCCESS);
    // Legacy word 35 starts at byte 70, and bit 1 of its low byte gives 0x02.
    EXPECT_EQ(img[70], 0x02); // legacy word 35, bit 1
    // The core's defaults are these calls.
    EXPECT_EQ(core_trc->get_variable_value(h(15), img.data(), NVRAM_VAR_SUBSYSTEM_DEVICE_ID1), 0x4433u);
    Bytes nv = pattern(512, 77);
    sim->nvram(pci_of(15)).set_contents(nv);
    Bytes got(512);
    EXPECT_EQ(core_trc->get_nvram(h(15), 0, 1, got.data(), 512), SDERR_SUCCESS);
    EXPECT_EQ(got, nv);
}

TEST_F(Nvram, VerifyReadsTheFamilysSize) {
    EXPECT_EQ(SDVerifyHbaNVRam(h(14), 0), SDERR_SUCCESS);
    EXPECT_EQ(SDVerifyHbaNVRam(h(15), 0), SDERR_SUCCESS);
    EXPECT_EQ(SDVerifyHbaNVRam(999, 0), SDERR_INVALID_HANDLE);
    // The two oldest chips are not read: a failing read does not matter.
    sim->faults().add("nvram.read", Fault::error(EIO));
    // Host 19 still succeeds although every NVRAM read now fails.
    EXPECT_EQ(SDVerifyHbaNVRam(h(19), 0), SDERR_SUCCESS);
}

// A jkxx write asks the driver for the active set eight times, 10 s apart,
// before the status blocks decide; nothing is written before the table is had.
TEST_F(Nvram, JkxxWriteAsksTheDriverEightTimes) {
    jkxx_vpd_nvram_set(1);
    // Sleeps recorded during SetUp are cleared, so only this call's waits are counted.
    sim->clear_sleeps();
    auto before = snapshot(10, {21, 23, 269, 271});
    Bytes img = pattern(512, 5);
    // Only the waits and the regions touched matter here, so the call's status is not checked.
    SDUpdateNVRam(h(10), 1, 0, img.data(), 512);
    // Eight requests with a 10 s wait between each pair make seven waits.
    EXPECT_EQ(sim->sleeps(), std::vector<double>(7, 10.0));
    // Set 1 is active, so only set 2's NVRAM region 269 may have been written.
    EXPECT_TRUE(changed(10, before).empty() || changed(10, before) == std::vector<uint32_t>{269})
        << "only the other set's NVRAM may change";
}

// LATER: these run when the region-table call lands (it reloads the table that
// the NVRAM region reads and writes map through; its stand-in refuses).
TEST_F(Nvram, FlashNvramReadsTheRegionOfTheFunctionAndSet) {
    struct Case {
        const char *what;
        uint32_t host;
        uint8_t jkxx_set;
        uint32_t region;
    };
    const Case cases[] = {
        {"jhxx function 0", 5, 0, 21},
        {"jhxx function 1", 6, 0, 23},
        {"jhxx function 2", 7, 0, 213},
        {"jkxx, set 2 active", 10, 2, 269},
        {"jkxx, set 1 active", 10, 1, 21},
        {"jkxx function 1, set 2", 11, 2, 271},
        {"wgxx", 17, 0, 170},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.jkxx_set)
            jkxx_vpd_nvram_set(c.jkxx_set);
        Bytes buf(4096, 0xEE);
        // A 4096-byte request gets the 512-byte region and nothing beyond it.
        EXPECT_EQ(SDGetNVRam(h(c.host), 0, 0, buf.data(), 4096), SDERR_SUCCESS);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 512), region_bytes(c.host, c.region));
        EXPECT_EQ(buf[512], 0xEE);
    }
}

TEST_F(Nvram, FlashNvramWriteEndsWithItsChecksumAndIsActivated) {
    Bytes img = pattern(512, 21);
    EXPECT_EQ(SDUpdateNVRam(h(6), 0, 0, img.data(), 4096), SDERR_SUCCESS);
    Bytes flash = region_bytes(6, 23);
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; i += 4)
        sum += dv_at32(flash, i);
    EXPECT_EQ(sum, 0u);
    // The first 508 bytes are the image's; the last four are the checksum checked above.
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 508), Bytes(img.begin(), img.begin() + 508));
    // The checksum is computed on a copy, so the caller's buffer is left unchanged.
    EXPECT_EQ(img, pattern(512, 21)) << "the caller's image is left as it was";
    // Host 6 writes region 23, which carries the activation attribute, and one reset code is
    // recorded.
    EXPECT_EQ(sim->reset(pci_of(6)).codes(), (std::vector<int32_t>{0x2025C}));
    // Without the reset.
    auto before = snapshot(5, {21, 23, 213, 215, 269});
    // With 1 as the second argument, the write to host 5's region 21 lands, yet no reset code is
    // recorded.
    EXPECT_EQ(SDUpdateNVRam(h(5), 1, 0, img.data(), 512), SDERR_SUCCESS);
    EXPECT_EQ(changed(5, before), (std::vector<uint32_t>{21}));
    EXPECT_TRUE(sim->reset(pci_of(5)).codes().empty());
}

} // namespace

} // namespace nvram_tests
