// Identity and topology queries of sysfs ports over a simulated fleet: node,
// port, converged port, discovered ports and targets, driver, firmware, chip,
// the port summary with its NVMe controllers and the OS device names.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include <sysfs/libsysfs.h>
#include "sim/sim.h"
#include "sim_ports.h"
#include "vpd_image.h"

namespace {

// Holds what the last call to dvsysfs_read_flash_versions received, so node tests can check which
// port record and OS handle the node query passed on to the flash scan.
struct FlashScanCall {
    int handle = 0;
    dvapi_priv_database *port = nullptr;
    // Counts every call, so a test can tell one scan from none or from several; SetUp resets it to
    // zero.
    int calls = 0;
};
// At namespace scope because the free function below has no test object to write to; it outlives
// each test, which is why SetUp clears it.
FlashScanCall flash_scan;

} // namespace

// Stands in for the flash scan to see whom the node query asks.
void dvsysfs_read_flash_versions(int handle, dvapi_priv_database *port, EXT_HBA_NODE *) {
    // Only records its arguments and leaves the node record as the query built it, so a flash-scan
    // node query ends with empty boot-version texts.
    flash_scan.handle = handle;
    flash_scan.port = port;
    flash_scan.calls++;
}

namespace {

using Bytes = std::vector<uint8_t>;

// A two-port jhxx adapter whose first port sees three FCP targets (one of
// them blocked) and an NVMe target with one controller; a jdxx adapter whose
// boot versions are only in its VPD; a converged adapter with a 256-byte
// config space; a converged adapter of the flash-scan set with a virtual
// port and a capability chain that loops.
std::string fleet_json() {
    // VPD for the jdxx adapter: one 0x90 section with four keyword fields, padded to 512 bytes.
    // Traced through the host 9 node test: V4 "BIOS 2.0" becomes OptRomVersion, V1 "6.10" the EFI
    // bytes {6, 10}, V3 "1.2.3" the firmware bytes {1, 2, 3}, and V5 "0.0" the FCode bytes {0, 0}.
    Bytes vpd = VpdImage()
                    .id("DV jdxx")
                    .section(0x90, {{"V1", "6.10"}, {"V3", "1.2.3"}, {"V4", "BIOS 2.0"}, {"V5", "0.0"}})
                    .end()
                    .bytes(512);
    // Raw JSON joined by concatenation so the VPD image can be inserted as hex into the second
    // adapter. It yields six ports, hosts 5, 6, 9, 12, 14 and virtual port 15, which is the count
    // SetUp asserts.
    return R"({ "adapters": [
      { "device_id": "0x7520", "transport": "sysfs", "model_name": "DV2742",
        "firmware": { "fw_version": "9.08.231" },
        "functions": [
          { "pci": "0000:03:00.0", "host": 5, "irq": 35, "revision": "0x05",
            "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
            "scsi_host": { "serial_num": "ABC1234D00042", "fw_state": "0x3 0x1a 0x2 0x4 0x5 0xbeef" },
            "rports": [
              { "wwnn": "20:00:00:11:22:33:44:00", "wwpn": "21:00:00:11:22:33:44:00", "port_id": "0x010300",
                "target": 0,
                "luns": [ { "lun": 0, "block": "sdb", "generic": "sg2", "dev_links": ["disk0"] },
                          { "lun": 1, "block": "sdc" } ] },
              { "wwnn": "20:00:00:11:22:33:44:01", "wwpn": "21:00:00:11:22:33:44:01", "port_id": "0x010301",
                "target": 1, "port_state": "Blocked", "luns": [ { "lun": 0 } ] },
              { "wwnn": "20:00:00:11:22:33:44:02", "wwpn": "21:00:00:11:22:33:44:02", "port_id": "0x010302",
                "target": 4, "luns": [ { "lun": 10 }, { "lun": 2 } ] },
              { "wwnn": "20:00:00:11:22:33:44:0e", "wwpn": "21:00:00:11:22:33:44:0e", "port_id": "0x010400",
                "roles": "NVMe Target" } ],
            "nvme": [ { "index": 0, "target_wwnn": "20:00:00:11:22:33:44:0e",
                        "target_wwpn": "21:00:00:11:22:33:44:0e", "cntlid": 7, "subsys": 2,
                        "multipath": true, "namespaces": [3] } ] },
          { "pci": "0000:03:00.1", "host": 6, "link_state": "",
            "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02",
            "scsi_host": { "state": "Link Up - F_Port", "optrom_bios_version": "9.99",
                           "optrom_fcode_version": "" } } ] },
      { "device_id": "0x7250", "transport": "sysfs", "vpd": ")" +
           hex_blob(vpd) + R"(",
        "functions": [
          { "pci": "0000:04:00.0", "host": 9, "supported_speeds": "unknown",
            "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09",
            "fc_host": { "fabric_name": "0x2000000e1e000009" },
            "scsi_host": { "optrom_bios_version": "", "optrom_fcode_version": "",
                           "optrom_efi_version": "", "optrom_fw_version": "" } } ] },
      { "device_id": "0x8110", "transport": "sysfs",
        "functions": [ { "pci": "0000:81:00.0", "host": 12, "config": "legacy",
                         "wwnn": "20:00:00:0e:1e:00:00:0c", "wwpn": "21:00:00:0e:1e:00:00:0c" } ] },
      { "device_id": "0x8210", "transport": "sysfs",
        "functions": [ { "pci": "0000:82:00.0", "host": 14, "config": "cyclic",
                         "wwnn": "20:00:00:0e:1e:00:00:0e", "wwpn": "21:00:00:0e:1e:00:00:0e",
                         "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:0e", "wwpn": "21:01:00:0e:1e:00:00:0e",
                                       "host": 15 } ] } ] }
    ] })";
}

// Fixture over SimPorts; the tests use its port(), write(), remove() and sim members against the
// fleet that SetUp starts.
class SysfsQuery : public SimPorts {
protected:
    void SetUp() override {
        // ASSERT_EQ inside SetUp stops the test when the fleet does not come up with exactly six
        // ports, so no test runs on a partial fleet.
        ASSERT_EQ(start(fleet_json()), 6u);
        // Cleared after start() so that calls from an earlier test, or from starting the fleet, do
        // not count in this one.
        flash_scan = {};
    }
};

// Treats a fixed-size text field as a C string; this relies on the field being NUL-terminated
// inside its array.
std::string text(const uint8_t *t) { return reinterpret_cast<const char *>(t); }

// Gives the first element of a port's NVMe controller list, or null when the list pointer is null
// or the loop yields nothing.
dvapi_nvme_cnt_info *first_controller(dvapi_priv_database *p) {
    if (!p->nvme_controller_list)
        return nullptr;
    dvapi_nvme_cnt_info *c;
    // The return inside the loop body leaves on the first element the loop yields, so only the
    // first controller is ever returned.
    dlist_for_each_data(p->nvme_controller_list, c, dvapi_nvme_cnt_info) return c;
    return nullptr;
}

// ---- node ----

TEST_F(SysfsQuery, NodeOfAFirstFunction) {
    EXT_HBA_NODE n;
    // Filling the record with 0xEE shows which bytes the query writes; Reserved can only read 0 if
    // the query zeroes the whole record itself.
    std::memset(&n, 0xEE, sizeof n);
    uint32_t st = 0;
    // Handle -1 on host 5, the first function of the jhxx adapter. The query returns 0 and writes
    // status 0 on success.
    EXPECT_EQ(dvsysfs_query_hbanode(-1, port(5), &n, &st), 0);
    EXPECT_EQ(st, 0u);
    // The fixture's wwnn "20:00:00:0e:1e:00:00:01" parsed pair by pair into eight bytes.
    const uint8_t wwnn[8] = {0x20, 0, 0, 0x0e, 0x1e, 0, 0, 0x01};
    EXPECT_EQ(std::memcmp(n.WWNN, wwnn, 8), 0);
    EXPECT_EQ(text(n.Manufacturer), "Dravik Corporation");
    EXPECT_EQ(text(n.Model), "DV2742");
    EXPECT_EQ(Bytes(n.SerialNum, n.SerialNum + 4), (Bytes{0x04, 0x0A, 0x94, 0x00}));
    EXPECT_EQ(text(n.DriverVersion), "10.02.09.100-k");
    // fw_version "9.08.231" is copied as text here, while the firmware query turns the same text
    // into bytes.
    EXPECT_EQ(text(n.FWVersion), "9.08.231");
    EXPECT_EQ(text(n.OptRomVersion), "3.65");
    EXPECT_EQ(Bytes(n.BIFCodeVersion, n.BIFCodeVersion + 4), (Bytes{4, 12, 0, 0}));
    EXPECT_EQ(Bytes(n.BIEfiVersion, n.BIEfiVersion + 4), (Bytes{7, 5, 0, 0}));
    EXPECT_EQ(Bytes(n.BIFwVersion, n.BIFwVersion + 4), (Bytes{9, 8, 2, 0}));
    EXPECT_EQ(Bytes(n.BIMpiFwVersion, n.BIMpiFwVersion + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(n.BIPepFwVersion, n.BIPepFwVersion + 3), (Bytes{2, 3, 4}));
    // 0x1F has the five low validity bits set; the tests below show 0x4 following the FCode
    // version and 0x18 being the MPI and PEP bits.
    EXPECT_EQ(n.BIValid, 0x1Fu);
    // PortCount stays 0 for a physical function; for a virtual port it takes vp_idx, as the
    // flash-scan test shows.
    EXPECT_EQ(n.PortCount, 0);
    EXPECT_EQ(n.InterfaceType, 1);
    EXPECT_EQ(n.DriverAttr, 0u);
    EXPECT_EQ(n.Reserved[0], 0u); // the record is zeroed first
}

TEST_F(SysfsQuery, NodeOfASecondFunctionTakesTheFirstFunctionsBootVersions) {
    EXT_HBA_NODE n{};
    // Status starts at 9 so that reading 0 proves the query writes success and does not merely
    // leave the value alone.
    uint32_t st = 9;
    dvsysfs_query_hbanode(-1, port(6), &n, &st);
    EXPECT_EQ(st, 0u);
    // Host 6's own optrom_bios_version is "9.99"; the result matches host 5, so boot versions come
    // from the adapter's first function.
    EXPECT_EQ(text(n.OptRomVersion), "3.65"); // not its own 9.99
    EXPECT_EQ(n.BIFCodeVersion[0], 4);        // not its own empty text
    // Host 6's own optrom_fcode_version is empty, yet the FCode bit is set because the first
    // function's version is used.
    EXPECT_EQ(n.BIValid & 0x4, 0x4u);
}

TEST_F(SysfsQuery, NodeSetsMpiAndPepBitsWithoutTheAttributes) {
    // With both attribute files gone the 0x18 bits are still set and the versions read as zero
    // bytes, so these bits do not depend on the files being there.
    remove("class/scsi_host/host5/mpi_version");
    remove("class/scsi_host/host5/pep_version");
    EXT_HBA_NODE n{};
    uint32_t st = 9;
    dvsysfs_query_hbanode(-1, port(5), &n, &st);
    EXPECT_EQ(n.BIValid & 0x18, 0x18u);
    EXPECT_EQ(Bytes(n.BIMpiFwVersion, n.BIMpiFwVersion + 4), (Bytes{0, 0, 0, 0}));
}

TEST_F(SysfsQuery, NodeFallsBackToVpdForEmptyBootVersions) {
    EXT_HBA_NODE n{};
    uint32_t st = 9;
    // Host 9 has all four optrom attributes empty in the fixture, so each boot version falls back
    // to the matching VPD field.
    dvsysfs_query_hbanode(-1, port(9), &n, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(text(n.OptRomVersion), "BIOS 2.0");
    EXPECT_EQ(Bytes(n.BIEfiVersion, n.BIEfiVersion + 2), (Bytes{6, 10}));
    EXPECT_EQ(Bytes(n.BIFwVersion, n.BIFwVersion + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(n.BIFCodeVersion, n.BIFCodeVersion + 2), (Bytes{0, 0}));
    EXPECT_EQ(n.BIValid, 0x2u | 0x1u); // "0.0" leaves the FCode bit clear; no MPI/PEP for jdxx
}

TEST_F(SysfsQuery, NodeOfTheFlashScanSetAsksTheFlashWithTheParentOfAVirtualPort) {
    // Host 14 is on the 0x8210 adapter, the flash-scan set; host 15 is the virtual port that the
    // fixture places under it.
    dvapi_priv_database *phys = port(14), *virt = port(15);
    ASSERT_NE(virt, nullptr);
    // The parent gets handle 77 while the query is called with 5, so the recorded handle shows
    // whose handle reaches the scan.
    phys->oshandle = 77;
    EXT_HBA_NODE n{};
    uint32_t st = 9;
    // Asking for the virtual port sends the scan its physical parent, with the parent's oshandle
    // rather than the caller's handle.
    dvsysfs_query_hbanode(5, virt, &n, &st);
    EXPECT_EQ(flash_scan.calls, 1);
    EXPECT_EQ(flash_scan.port, phys);
    EXPECT_EQ(flash_scan.handle, 77);
    EXPECT_EQ(text(n.OptRomVersion), ""); // the attributes are not read
    // InterfaceType is 3 for this adapter and 1 for the jhxx adapter.
    EXPECT_EQ(n.InterfaceType, 3);
    EXPECT_EQ(n.PortCount, virt->vp_idx);
    EXPECT_NE(n.PortCount, 0);

    // Asking for the physical port itself passes the caller's handle 5, even though the record's
    // oshandle is still 77.
    dvsysfs_query_hbanode(5, phys, &n, &st);
    EXPECT_EQ(flash_scan.port, phys);
    EXPECT_EQ(flash_scan.handle, 5);
    phys->oshandle = -1;
}

TEST_F(SysfsQuery, NodeEndsWithNothingReachedWhenThePciDeviceCannotBeFound) {
    dvapi_priv_database *p = port(5);
    EXT_HBA_NODE n{};
    uint32_t st = 0;

    std::string saved = p->phys_path;
    // With an empty phys_path the query ends at once with status 9, and Model stays empty because
    // the record is zeroed.
    p->phys_path[0] = 0;
    dvsysfs_query_hbanode(-1, p, &n, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(text(n.Model), "");

    // Not a link: the fields read so far stay.
    snprintf(p->phys_path, sizeof p->phys_path, "%s", sim->sys_path("class/scsi_host/host5/model_name").c_str());
    st = 0;
    dvsysfs_query_hbanode(-1, p, &n, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(text(n.Model), "DV2742");
    EXPECT_EQ(text(n.Manufacturer), "");

    // A link whose target climbs with "../" is refused.
    std::string link = sim->root() + "/relative_link";
    // The link points at the real 0000:03:00.0 device directory, but its target text holds "/../",
    // and the query refuses it on that text alone.
    ASSERT_EQ(symlink((sim->sys_path("devices") + "/../devices/pci0000:00/0000:03:00.0").c_str(), link.c_str()), 0);
    snprintf(p->phys_path, sizeof p->phys_path, "%s", link.c_str());
    st = 0;
    dvsysfs_query_hbanode(-1, p, &n, &st);
    EXPECT_EQ(st, 9u);
    // Puts the saved path back so that later queries in the same test see the real device.
    snprintf(p->phys_path, sizeof p->phys_path, "%s", saved.c_str());
}

// A second function finds its sibling however often it is asked, and again
// after its sibling's path changed (what was read is kept per path).
TEST_F(SysfsQuery, NodeOfASecondFunctionAgainAfterTheSiblingsPathChanged) {
    EXT_HBA_NODE n{};
    uint32_t st = 9;
    dvsysfs_query_hbanode(-1, port(6), &n, &st);
    // A second identical call must give the same answer, so whatever is kept between calls is not
    // a one-time lookup.
    dvsysfs_query_hbanode(-1, port(6), &n, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(text(n.OptRomVersion), "3.65");

    dvapi_priv_database *first = port(5);
    const std::string saved = first->phys_path;
    // A link that climbs with "../" now: the query ends for the other device.
    const std::string link = sim->root() + "/relative_link";
    ASSERT_EQ(symlink((sim->sys_path("devices") + "/../devices/pci0000:00/0000:03:00.0").c_str(), link.c_str()), 0);
    // Only host 5's path changes, yet host 6's query fails with status 9, because host 6 reads its
    // boot versions through that sibling's path.
    snprintf(first->phys_path, sizeof first->phys_path, "%s", link.c_str());
    st = 0;
    n = {};
    dvsysfs_query_hbanode(-1, port(6), &n, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(text(n.OptRomVersion), "");

    // Once the first function's path is back, host 6 reads "3.65" again, so the failure under the
    // refused path was not kept.
    snprintf(first->phys_path, sizeof first->phys_path, "%s", saved.c_str());
    dvsysfs_query_hbanode(-1, port(6), &n, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(text(n.OptRomVersion), "3.65");
}

// ---- port ----

TEST_F(SysfsQuery, PortIdentitySpeedsCountsAndFirmwareWords) {
    EXT_HBA_PORT p;
    // 0xEE fill so that any field the query leaves unwritten would show up.
    std::memset(&p, 0xEE, sizeof p);
    uint32_t st = 9;
    dvsysfs_query_hbaport(-1, port(5), &p, &st);
    EXPECT_EQ(st, 0u);
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x01};
    EXPECT_EQ(std::memcmp(p.WWPN, wwpn, 8), 0);
    EXPECT_EQ(Bytes(p.Id, p.Id + 4), (Bytes{0, 0x01, 0x02, 0x00}));
    EXPECT_EQ(p.Type, 1);
    EXPECT_EQ(p.DiscPortNameType, 2);
    EXPECT_EQ(p.PortSupportedFC4Types, 3);
    EXPECT_EQ(p.PortActiveFC4Types, 3);
    EXPECT_EQ(p.PortSupportedSpeed, 0x38);
    EXPECT_EQ(p.PortSpeed, 0x16);
    EXPECT_EQ(p.State, 0);
    EXPECT_EQ(p.Mode, 1);
    EXPECT_EQ(p.Topology, 8);
    // The fw_state words "0x3 0x1a 0x2 0x4 0x5 0xbeef" are taken in order: the first goes to
    // LinkState1, the second 0x1a to LinkState2, the third to LinkState3, and the sixth 0xbeef to
    // LinkState6.
    EXPECT_EQ(p.LinkState1, 0x3);
    EXPECT_EQ(p.LinkState2, 0x1A);
    EXPECT_EQ(p.LinkState3, 0x2);
    EXPECT_EQ(p.LinkState6, 0xBEEF);
    const uint8_t fabric[8] = {0x10, 0, 0, 0xc0, 0xdd, 0, 0, 0x01};
    EXPECT_EQ(std::memcmp(p.FabricName, fabric, 8), 0);
    EXPECT_EQ(p.DiscPortCount, 3);   // FCP targets, online or not
    EXPECT_EQ(p.DiscTargetCount, 3); // target ids 0, 1 and 4
    // The port query also stores the target count in the port record; the summary overwrites it
    // later with a count that leaves out targets that are not online.
    EXPECT_EQ(port(5)->scsi_target_count, 3u);
    EXPECT_EQ(p.OSDeviceName, 0u);
}

TEST_F(SysfsQuery, PortLinkStateTable) {
    struct Case {
        const char *link_state;
        const char *state;
        uint16_t want_state, mode, topology;
    };
    // link_state is used when it is not empty, otherwise state; only exact matches of the known
    // texts give a link-up state. "Unknown Link State" gives State 1, and anything else gives
    // State 2 with Mode and Topology 0.
    const Case cases[] = {
        {"Link Down", "", 2, 0, 0},
        {"Unknown Link State", "", 1, 0, 0},
        {"Link Up - Loop", "", 0, 2, 1},
        {"Link Up - FL_Port", "", 0, 2, 4},
        {"Link Up - N_Port to N_Port", "", 0, 1, 2},
        {"Link Up - F_Port", "", 0, 1, 8},
        {"Link Up - F_Port ", "", 2, 0, 0}, // compared exactly
        {"", "Link Up - F_Port", 0, 1, 8},  // "state" only when link_state is empty
        {"", "running", 2, 0, 0},           // what a current kernel's state reads
        {"Link Down", "Link Up - Loop", 2, 0, 0},
        {"", "", 2, 0, 0},
    };
    for (const Case &c : cases) {
        // Both attributes are written for every row, so no row inherits text from the one before
        // it.
        write("class/scsi_host/host5/link_state", c.link_state);
        write("class/scsi_host/host5/state", c.state);
        EXT_HBA_PORT p{};
        uint32_t st = 9;
        dvsysfs_query_hbaport(-1, port(5), &p, &st);
        EXPECT_EQ(p.State, c.want_state) << c.link_state << "|" << c.state;
        EXPECT_EQ(p.Mode, c.mode) << c.link_state << "|" << c.state;
        EXPECT_EQ(p.Topology, c.topology) << c.link_state << "|" << c.state;
    }
}

TEST_F(SysfsQuery, PortSpeedFabricNameAndVpdFallbackDefaults) {
    struct Case {
        const char *speed;
        uint8_t code;
    };
    // The code's hex digits repeat the Gbit number, so "16 Gbit" gives 0x16 and "64 Gbit" gives
    // 0x64; a text with no number gives 0.
    const Case cases[] = {{"16 Gbit", 0x16}, {"10 Gbit", 0x10}, {"64 Gbit", 0x64}, {"unknown", 0}};
    for (const Case &c : cases) {
        write("class/fc_host/host5/speed", c.speed);
        EXT_HBA_PORT p{};
        uint32_t st = 9;
        dvsysfs_query_hbaport(-1, port(5), &p, &st);
        EXPECT_EQ(p.PortSpeed, c.code) << c.speed;
    }
    // host9: its own node name as fabric name, "unknown" speeds, no fw_state words for jdxx.
    EXT_HBA_PORT p{};
    uint32_t st = 9;
    // Host 9's fabric_name 0x2000000e1e000009 equals its own wwnn, and the result is eight zero
    // bytes.
    dvsysfs_query_hbaport(-1, port(9), &p, &st);
    EXPECT_EQ(Bytes(p.FabricName, p.FabricName + 8), Bytes(8, 0));
    // supported_speeds reads "unknown" for host 9, yet the field comes back as 0x0B rather than 0.
    EXPECT_EQ(p.PortSupportedSpeed, 0x0B);
    EXPECT_EQ(p.LinkState1, 0);
    // An all-ones fabric name is also reported as eight zero bytes.
    write("class/fc_host/host5/fabric_name", "0xffffffffffffffff");
    dvsysfs_query_hbaport(-1, port(5), &p, &st);
    EXPECT_EQ(Bytes(p.FabricName, p.FabricName + 8), Bytes(8, 0));
    // Without the remote-port and SCSI device classes the counts are 0.
    remove("class/fc_remote_ports");
    remove("class/scsi_device");
    dvsysfs_query_hbaport(-1, port(5), &p, &st);
    EXPECT_EQ(p.DiscPortCount, 0);
    EXPECT_EQ(p.DiscTargetCount, 0);
    // The stored target count is reset to 0 here and not left at the 3 from the earlier call.
    EXPECT_EQ(port(5)->scsi_target_count, 0u);
}

TEST_F(SysfsQuery, EmptyPhysPathAnswersNothingReachedWithAZeroedRecord) {
    dvapi_priv_database *p = port(5);
    std::string saved = p->phys_path;
    p->phys_path[0] = 0;
    EXT_HBA_PORT hp;
    EXT_CNA_PORT cp;
    EXT_DISC_PORT dp;
    EXT_DISC_TARGET dt;
    std::memset(&hp, 0xEE, sizeof hp);
    std::memset(&cp, 0xEE, sizeof cp);
    std::memset(&dp, 0xEE, sizeof dp);
    std::memset(&dt, 0xEE, sizeof dt);
    // All four statuses start at 0 and each record at 0xEE, so status 9 and the zero fields show
    // that every query zeroes its record before it gives up.
    uint32_t st[4] = {0, 0, 0, 0};
    dvsysfs_query_hbaport(-1, p, &hp, &st[0]);
    dvsysfs_query_cnaport(-1, p, &cp, &st[1]);
    dvsysfs_query_discport(-1, p, 0, &dp, &st[2]);
    dvsysfs_query_disctgt(-1, p, 0, &dt, &st[3]);
    for (uint32_t s : st)
        EXPECT_EQ(s, 9u);
    EXPECT_EQ(hp.Type, 0);
    EXPECT_EQ(cp.VLanId, 0);
    EXPECT_EQ(dp.LoopID, 0);
    EXPECT_EQ(dt.LunCount, 0);
    snprintf(p->phys_path, sizeof p->phys_path, "%s", saved.c_str());
}

TEST_F(SysfsQuery, ConvergedPort) {
    EXT_CNA_PORT c;
    std::memset(&c, 0xEE, sizeof c);
    uint32_t st = 9;
    // Host 12 is on the 0x8110 adapter, which the fixture gives a 256-byte "legacy" config space.
    dvsysfs_query_cnaport(-1, port(12), &c, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(c.VLanId, 1002);
    EXPECT_EQ(Bytes(c.VNPortMACAddress, c.VNPortMACAddress + 6), (Bytes{0x03, 0x02, 0x01, 0x00, 0xFC, 0x0E}));
    EXPECT_EQ(c.FabricParam, 12);
    // Reserved reads 0 after the 0xEE fill, so the converged-port record is zeroed before it is
    // filled.
    EXPECT_EQ(c.Reserved[0], 0u);
}

// ---- discovered ports and targets ----

TEST_F(SysfsQuery, DiscoveredPortsCountOnlineFcpTargetsInListOrder) {
    struct Case {
        uint16_t idx;
        uint32_t st;
        uint8_t last_wwpn_byte;
        uint16_t target;
    };
    // The index counts online FCP targets in list order. Index 0 is target 0 (wwpn ending 00);
    // index 1 skips blocked target 1 and the NVMe remote port and lands on target 4 (ending 02);
    // index 2 is past the end and gives status 9.
    const Case cases[] = {{0, 0, 0x00, 0}, {1, 0, 0x02, 4}, {2, 9, 0, 0}};
    for (const Case &c : cases) {
        EXT_DISC_PORT d;
        std::memset(&d, 0xEE, sizeof d);
        uint32_t st = 0;
        dvsysfs_query_discport(-1, port(5), c.idx, &d, &st);
        EXPECT_EQ(st, c.st) << c.idx;
        if (c.st != 0) {
            EXPECT_EQ(d.LoopID, 0) << c.idx; // zeroed, nothing taken
            continue;
        }
        EXPECT_EQ(d.WWPN[7], c.last_wwpn_byte) << c.idx;
        EXPECT_EQ(d.TargetId, c.target) << c.idx;
        EXPECT_EQ(d.Type, 2);
        EXPECT_EQ(d.LoopID, 0xFFFF);
        EXPECT_EQ(d.TargetType, 1);
        // Id is a zero byte followed by the port_id bytes, for example 0x010302 becomes {0, 1, 3,
        // 2}; in this fixture the last byte happens to equal the wwpn's last byte.
        EXPECT_EQ(Bytes(d.Id, d.Id + 4), (Bytes{0, 0x01, 0x03, c.last_wwpn_byte}));
    }
}

TEST_F(SysfsQuery, DiscoveredTargetCountsItsLuns) {
    EXT_DISC_TARGET t{};
    uint32_t st = 9;
    // This call takes a target id, not a list index: target 4 has LUNs 10 and 2, which gives
    // LunCount 2.
    dvsysfs_query_disctgt(-1, port(5), 4, &t, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(t.LunCount, 2);
    EXPECT_EQ(t.WWPN[7], 0x02);
    EXPECT_EQ(t.TargetId, 4);
    EXPECT_EQ(t.Type, 2);
    EXPECT_EQ(t.TargetType, 1);
    // LoopID is 0 in the target record, while the discovered-port record of the same target
    // carries 0xFFFF.
    EXPECT_EQ(t.LoopID, 0);

    // There is no target 7, so the result is status 9 with LunCount zeroed over the values from
    // the previous call.
    dvsysfs_query_disctgt(-1, port(5), 7, &t, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(t.LunCount, 0);
}

TEST_F(SysfsQuery, WwpnToScsiAddressAndFirstLun) {
    uint8_t wwpn[8] = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x02};
    EXT_SCSI_ADDR a;
    std::memset(&a, 0xEE, sizeof a);
    uint32_t st = 9;
    // The wwpn ending 02 maps to target 4 on bus 0, and Lun is 0 here even though the first LUN of
    // that target by name is 10.
    dvsysfs_wwpn_to_scsiaddr(-1, port(5), wwpn, 8, &a, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(a.Target, 4);
    EXPECT_EQ(a.Bus, 0);
    EXPECT_EQ(a.Lun, 0);
    EXPECT_EQ(a.Padding[0], 0xEEEE); // the padding is not touched
    // A wwpn that matches no remote port gives status 9.
    wwpn[7] = 0x77;
    dvsysfs_wwpn_to_scsiaddr(-1, port(5), wwpn, 8, &a, &st);
    EXPECT_EQ(st, 9u);

    EXPECT_EQ(dvsysfs_get_first_lun(5, 4), 10); // name order: 5:0:4:10 before 5:0:4:2
    // Target 9 has no SCSI device and gives 0, while a missing scsi_device class gives -1, so
    // callers can tell the two cases apart.
    EXPECT_EQ(dvsysfs_get_first_lun(5, 9), 0);
    remove("class/scsi_device");
    EXPECT_EQ(dvsysfs_get_first_lun(5, 4), -1);
}

// ---- driver, firmware ----

TEST_F(SysfsQuery, DriverQueryAndDriverSpecifics) {
    EXT_DRIVER d{};
    uint32_t st = 9;
    dvsysfs_query_driver(-1, port(5), &d, &st);
    EXPECT_EQ(st, 0u); // the attribute command's failure is overwritten
    EXPECT_EQ(text(d.Version), "10.02.09.100-k");
    EXPECT_EQ(d.MaxDataSegments, 128u);
    EXPECT_EQ(d.LunsPerTarget, 256);
    EXPECT_EQ(d.NumOfBus, 1);
    EXPECT_EQ(d.TargetsPerBus, 512);
    EXPECT_EQ(d.MaxTransferLen, 0xFFFFFFFFu);
    // With this feature flag set on the port, LunsPerTarget rises from 256 to 4096.
    port(5)->features |= DV_FEAT_DRV_FLAG4;
    dvsysfs_query_driver(-1, port(5), &d, &st);
    EXPECT_EQ(d.LunsPerTarget, 4096);

    EXT_LN_DRIVER_DATA data;
    std::memset(&data, 0xEE, sizeof data);
    st = 9;
    dvsysfs_get_driver_specifics(-1, port(5), &data, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(data.DrvVer.Major, 10);
    EXPECT_EQ(data.DrvVer.Minor, 2);
    EXPECT_EQ(data.DrvVer.Patch, 9);
    EXPECT_EQ(data.DrvVer.Beta, 0);
    EXPECT_EQ(data.Flags, 0x4u);
}

TEST_F(SysfsQuery, FirmwareVersionBytes) {
    struct Case {
        const char *text;
        Bytes want;
    };
    // Only the first two digits of the third field are kept, so "9.08.231" gives {9, 8, 23}. An
    // empty text leaves the bytes at 0xEE and still reports status 0.
    const Case cases[] = {{"9.08.231", {9, 8, 23}}, {"8.07.00", {8, 7, 0}}, {"", {0xEE, 0xEE, 0xEE}}};
    for (const Case &c : cases) {
        write("class/scsi_host/host5/fw_version", c.text);
        EXT_FW fw;
        std::memset(&fw, 0xEE, sizeof fw);
        uint32_t st = 9;
        dvsysfs_query_fw(-1, port(5), &fw, &st);
        EXPECT_EQ(st, 0u) << c.text;
        EXPECT_EQ(Bytes(fw.Version, fw.Version + 3), c.want) << c.text;
    }
}

// A host that is gone does not report a driver and firmware of version 0.
TEST_F(SysfsQuery, VanishedHostReportsNothingReachedFromDriverAndFirmware) {
    // Host 6's scsi_host directory disappears while its port record stays.
    remove("class/scsi_host/host6");
    EXT_DRIVER d;
    std::memset(&d, 0xEE, sizeof d);
    EXT_FW fw;
    std::memset(&fw, 0xEE, sizeof fw);
    uint32_t st = 0;
    dvsysfs_query_driver(-1, port(6), &d, &st);
    EXPECT_EQ(st, 9u);
    // The driver record keeps its 0xEE fill, so a missing host is reported with status 9 and not
    // as a driver of version 0.
    EXPECT_EQ(d.NumOfBus, 0xEEEE);
    st = 0;
    dvsysfs_query_fw(-1, port(6), &fw, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(fw.Version[0], 0xEE);
    EXT_LN_DRIVER_DATA data{};
    dvsysfs_get_driver_specifics(-1, port(6), &data, &st);
    EXPECT_EQ(st, 9u);
}

// ---- chip ----

TEST_F(SysfsQuery, ChipFromTheFunctionRecordAndThePciDevice) {
    EXT_CHIP c;
    std::memset(&c, 0xEE, sizeof c);
    uint32_t st = 9;
    // Host 6 is function 1 of 0000:03:00.1, which gives bus 3, slot 0 and function 1; DeviceId
    // comes from its adapter's device_id 0x7520.
    dvsysfs_query_chip(-1, port(6), &c, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(c.VendorId, 0xC3D5);
    EXPECT_EQ(c.DeviceId, 0x7520);
    EXPECT_EQ(c.SubVendorId, 0xC3D5);
    EXPECT_EQ(c.SubSystemId, 0x0201);
    EXPECT_EQ(c.DomainNr, 0);
    EXPECT_EQ(c.PciBusNumber, 3);
    EXPECT_EQ(c.PciSlotNumber, 0);
    EXPECT_EQ(c.PciDevFunc, 1);
    EXPECT_EQ(c.PcieLinkCap, 0x4Du);
    EXPECT_EQ(c.PcieLinkStat, 0x1043);
    // Host 6 has no revision in the fixture and reads ChipType 0x02, while host 5, with revision
    // "0x05", reads 0x05.
    EXPECT_EQ(c.ChipType, 0x02);
    EXPECT_EQ(c.FlashBlockSize, 0u);
}

// The kernel prints the interrupt in decimal: 35 stays 35.
TEST_F(SysfsQuery, ChipInterruptIsReadAsTheDecimalTheKernelPrints) {
    EXT_CHIP c{};
    uint32_t st = 9;
    dvsysfs_query_chip(-1, port(5), &c, &st);
    // The fixture sets irq 35 for host 5.
    EXPECT_EQ(c.InterruptLevel, 35);
    EXPECT_EQ(c.ChipType, 0x05);
}

TEST_F(SysfsQuery, ChipWithoutCapabilitiesOrWithALoopingChain) {
    // Host 12 has a 256-byte config space and host 14 a capability chain that loops. Both return
    // status 0 with zero link fields, so the capability walk ends in either case.
    for (uint32_t host : {12u, 14u}) {
        EXT_CHIP c;
        std::memset(&c, 0xEE, sizeof c);
        uint32_t st = 9;
        dvsysfs_query_chip(-1, port(host), &c, &st);
        EXPECT_EQ(st, 0u) << host;
        EXPECT_EQ(c.PcieLinkCap, 0u) << host;
        EXPECT_EQ(c.PcieLinkStat, 0) << host;
        EXPECT_EQ(c.ChipType, 0x02) << host;
    }
}

TEST_F(SysfsQuery, ChipLeavesTheRecordWhenTheDeviceCannotBeFound) {
    dvapi_priv_database *p = port(5);
    std::string saved = p->phys_path;
    // phys_path names a regular file, so the PCI device cannot be resolved and the chip record
    // keeps its 0xEE fill.
    snprintf(p->phys_path, sizeof p->phys_path, "%s", sim->sys_path("class/scsi_host/host5/model_name").c_str());
    EXT_CHIP c;
    std::memset(&c, 0xEE, sizeof c);
    uint32_t st = 0;
    dvsysfs_query_chip(-1, p, &c, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(c.VendorId, 0xEEEE);

    snprintf(p->phys_path, sizeof p->phys_path, "%s", saved.c_str());
    // Making the first allocation fail gives status 9, yet the IDs read before that allocation are
    // already in the record.
    dvsysfs_fail_alloc_at(1);
    dvsysfs_query_chip(-1, p, &c, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(c.VendorId, 0xC3D5); // set before the configuration buffer
}

// ---- port summary ----

struct Summary {
    // An 8-byte header followed by entries of 172 bytes each, filled with 0xEE so unwritten bytes
    // can be seen; size() is the room that the summary call is told it has.
    explicit Summary(uint32_t entries) : bytes(8 + 172 * entries, 0xEE) {}
    EXT_DEVICEDATA *data() { return reinterpret_cast<EXT_DEVICEDATA *>(bytes.data()); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    // Indexes EntryList directly, with no check against the size of bytes.
    EXT_DEVICEDATAENTRY &entry(size_t i) { return data()->EntryList[i]; }
    std::vector<uint8_t> bytes;
};

TEST_F(SysfsQuery, SummaryListsOnlineFcpTargetsThenNvmeControllers) {
    Summary s(8);
    uint32_t st = 9, dst = 5;
    dvapi_priv_database *p = port(5);
    // Third argument null; the call returns 0, and both status outputs are overwritten with 0 from
    // their starting values of 9 and 5.
    EXPECT_EQ(dvsysfs_get_port_summary(-1, p, nullptr, s.data(), s.size(), &st, &dst), 0);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(dst, 0u);
    // Three entries: online FCP targets 0 and 4, with blocked target 1 left out, then the NVMe
    // controller.
    EXPECT_EQ(s.data()->TotalDevices, 3u);
    EXPECT_EQ(s.data()->ReturnListEntryCount, 3u);
    // Here the count is 2, the online FCP targets listed, whereas the port query stored 3.
    EXPECT_EQ(p->scsi_target_count, 2u);
    EXPECT_EQ(s.entry(0).PortWWN[7], 0x00);
    EXPECT_EQ(s.entry(0).TargetAddress.Target, 0);
    EXPECT_EQ(s.entry(1).PortWWN[7], 0x02);
    EXPECT_EQ(s.entry(1).TargetAddress.Target, 4);
    EXPECT_EQ(Bytes(s.entry(1).PortID, s.entry(1).PortID + 3), (Bytes{0x01, 0x03, 0x02}));
    EXPECT_EQ(s.entry(1).LoopID, 0xFFFF);
    EXPECT_EQ(s.entry(1).DeviceFlags, 0u);
    EXPECT_EQ(s.entry(1).Reserved[0], 0u);

    const EXT_DEVICEDATAENTRY &n = s.entry(2);
    // The NVMe entry carries flag 0x800, and its Target is the controller's tgt_idx 2, which
    // follows the two FCP entries.
    EXPECT_EQ(n.DeviceFlags, 0x800u);
    EXPECT_EQ(n.PortWWN[7], 0x0E);
    EXPECT_EQ(n.TargetAddress.Target, 2);
    EXPECT_EQ(Bytes(n.PortID, n.PortID + 3), (Bytes{0x01, 0x04, 0x00}));
    EXPECT_EQ(s.bytes[8 + 3 * 172], 0xEE); // nothing past the entries

    ASSERT_EQ(p->nvme_controller_count, 1u);
    dvapi_nvme_cnt_info *c = first_controller(p);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tgt_idx, 2);
    EXPECT_EQ(c->controller_id, 7);
    EXPECT_EQ(c->nvme_idx, 0);
    EXPECT_EQ(c->subsys_id, 2u);
    EXPECT_EQ(c->lun_count, 0);
    // port_id of the NVMe remote port, 0x010400, with a leading zero byte.
    EXPECT_EQ(Bytes(c->port_id, c->port_id + 4), (Bytes{0, 0x01, 0x04, 0x00}));
    // Lookup by target id finds the controller at 2, and returns 0 for target 0, which is an FCP
    // target.
    EXPECT_EQ(dvapi_is_nvme_target_by_tgtid(p, 2), 1);
    EXPECT_EQ(dvapi_is_nvme_target_by_tgtid(p, 0), 0);
}

TEST_F(SysfsQuery, SummaryKeepsAControllersIndexAcrossSummaries) {
    Summary s(8);
    uint32_t st = 9, dst = 0;
    dvapi_priv_database *p = port(5);
    dvsysfs_get_port_summary(-1, p, nullptr, s.data(), s.size(), &st, &dst);
    // The blocked target comes back: the FCP indexes move, the controller's does not.
    write("class/fc_remote_ports/rport-5:0-1/port_state", "Online");
    Summary again(8);
    dvsysfs_get_port_summary(-1, p, nullptr, again.data(), again.size(), &st, &dst);
    EXPECT_EQ(again.data()->TotalDevices, 4u);
    EXPECT_EQ(p->scsi_target_count, 3u);
    // The controller is now the fourth entry, behind three FCP targets, but its Target stays 2.
    EXPECT_EQ(again.entry(3).DeviceFlags, 0x800u);
    EXPECT_EQ(again.entry(3).TargetAddress.Target, 2);
    EXPECT_EQ(p->nvme_controller_count, 1u);
    // The list still holds one element, so the second summary reuses the controller instead of
    // adding a duplicate.
    EXPECT_EQ(p->nvme_controller_list->count, 1u);
}

TEST_F(SysfsQuery, SummaryHoldsWhatFitsAndNothingBelowTheHeader) {
    Summary one(1);
    uint32_t st = 9, dst = 0;
    dvapi_priv_database *p = port(5);
    // Room for one entry: only target 0 is listed and no controller is created, so both stored
    // counts reflect the single entry.
    dvsysfs_get_port_summary(-1, p, nullptr, one.data(), one.size(), &st, &dst);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(one.data()->TotalDevices, 1u);
    EXPECT_EQ(p->scsi_target_count, 1u);
    EXPECT_EQ(p->nvme_controller_count, 0u);

    // Sizes below the 8-byte header give status 16, leave every byte of the buffer untouched and
    // keep the stored target count at 1.
    for (uint32_t size : {0u, 4u, 7u}) {
        std::vector<uint8_t> tiny(16, 0xEE);
        st = 0;
        dvsysfs_get_port_summary(-1, p, nullptr, reinterpret_cast<EXT_DEVICEDATA *>(tiny.data()), size, &st, &dst);
        EXPECT_EQ(st, 16u) << size;
        EXPECT_EQ(tiny, std::vector<uint8_t>(16, 0xEE)) << size;
    }
    EXPECT_EQ(p->scsi_target_count, 1u);

    // Room for the header only: no entry, nothing found.
    Summary none(0);
    // Room for the header and no entry gives status 9 and writes TotalDevices 0.
    dvsysfs_get_port_summary(-1, p, nullptr, none.data(), none.size(), &st, &dst);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(none.data()->TotalDevices, 0u);
}

TEST_F(SysfsQuery, SummaryReportsOutOfMemoryAndKeepsWhatItMade) {
    struct Case {
        int fail_at;
        bool list;
    };
    // Failing the first allocation leaves no controller list; failing the second leaves the list
    // without a controller. In both cases the status is 17 and the two FCP entries already written
    // stay.
    for (const Case &c : {Case{1, false}, Case{2, true}}) {
        dvapi_priv_database *p = port(5);
        // Earlier summaries in the same fixture may have made controllers, so they are deleted
        // first to make the allocations happen in this call.
        dvapi_delete_nvme_controllers(p);
        Summary s(8);
        uint32_t st = 0, dst = 0;
        dvsysfs_fail_alloc_at(c.fail_at);
        dvsysfs_get_port_summary(-1, p, nullptr, s.data(), s.size(), &st, &dst);
        // Reset to 0 right after the call so that allocations in the next iteration do not fail.
        dvsysfs_fail_alloc_at(0);
        EXPECT_EQ(st, 17u) << c.fail_at;
        EXPECT_EQ(s.data()->TotalDevices, 2u) << c.fail_at;
        EXPECT_EQ(p->nvme_controller_list != nullptr, c.list) << c.fail_at;
        EXPECT_EQ(p->nvme_controller_count, 0u) << c.fail_at;
    }
}

TEST_F(SysfsQuery, SummaryWithoutTheNvmeSubsystemClassListsNoController) {
    // Without the nvme-subsystem class the NVMe remote port yields no entry, which leaves the two
    // online FCP targets.
    remove("class/nvme-subsystem");
    Summary s(8);
    uint32_t st = 9, dst = 0;
    dvsysfs_get_port_summary(-1, port(5), nullptr, s.data(), s.size(), &st, &dst);
    EXPECT_EQ(s.data()->TotalDevices, 2u);
    EXPECT_EQ(port(5)->nvme_controller_count, 0u);

    // No remote-port class either: the header stays and nothing is found.
    remove("class/fc_remote_ports");
    Summary t(8);
    t.data()->TotalDevices = 0xEEEE;
    // Presetting both values shows that with no remote-port class the stored target count keeps 9,
    // while TotalDevices is still written as 0.
    port(5)->scsi_target_count = 9;
    dvsysfs_get_port_summary(-1, port(5), nullptr, t.data(), t.size(), &st, &dst);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(port(5)->scsi_target_count, 9u);
    EXPECT_EQ(t.data()->TotalDevices, 0u); // written at the end, as c
}

// ---- OS device names ----

TEST_F(SysfsQuery, DeviceNamesOfALunWithTheirDevLinks) {
    uint8_t name[256];
    // Target 0, LUN 0: the block name, then its device link, then the generic name, each with
    // "/dev/" in front and ';' after.
    EXPECT_EQ(dvsysfs_get_devname(port(5), 0, 0, name), 0);
    EXPECT_EQ(text(name), "/dev/sdb;/dev/disk0;/dev/sg2;");
    EXPECT_EQ(dvsysfs_get_devname(port(5), 0, 1, name), 0);
    EXPECT_EQ(text(name), "/dev/sdc;");
    // Target 1 has a LUN with no device names, which gives 1 and empty text.
    EXPECT_EQ(dvsysfs_get_devname(port(5), 1, 0, name), 1);
    EXPECT_EQ(text(name), "");
}

TEST_F(SysfsQuery, DevLinksThatLoopAreSkippedAndTheTextStaysWithin255) {
    // loopa and loopb point at each other, so following either link never reaches a device.
    for (const char *l : {"loopa", "loopb"}) {
        std::string other = std::string(l) == "loopa" ? "loopb" : "loopa";
        ASSERT_EQ(symlink(other.c_str(), sim->map_path(std::string("/dev/") + l).c_str()), 0);
    }
    // Each name is "/dev/" plus 40 letters plus ';', 46 characters; eight of them after
    // "/dev/sdb;" would need 9 + 8 × 46 = 377 characters, more than 255.
    for (int i = 0; i < 8; i++) {
        std::string n = "/dev/" + std::string(40, static_cast<char>('a' + i));
        ASSERT_EQ(symlink("sdb", sim->map_path(n).c_str()), 0);
    }
    uint8_t name[256];
    EXPECT_EQ(dvsysfs_get_devname(port(5), 0, 0, name), 0);
    std::string t = text(name);
    EXPECT_LE(t.size(), 255u);
    // The text starts with the block name and still ends on ';', so it is cut at whole names
    // rather than in the middle of one.
    EXPECT_EQ(t.rfind("/dev/sdb;/dev/", 0), 0u);
    EXPECT_EQ(t.back(), ';');
    EXPECT_EQ(t.find("loop"), std::string::npos);
}

TEST_F(SysfsQuery, NvmeNamespaceDevicePath) {
    Summary s(8);
    uint32_t st = 9, dst = 0;
    dvapi_priv_database *p = port(5);
    uint8_t name[256];
    // Before any summary the port has no controller list, so the lookup gives 1.
    EXPECT_EQ(dvsysfs_get_nvme_devname(p, 2, 3, name), 1); // no controller list yet
    dvsysfs_get_port_summary(-1, p, nullptr, s.data(), s.size(), &st, &dst);

    // Target 2 is the controller's tgt_idx and 3 its namespace; the general device-name call
    // yields the NVMe node.
    EXPECT_EQ(dvsysfs_get_devname(p, 2, 3, name), 0);
    EXPECT_EQ(text(name), "/dev/nvme2n3;");
    EXPECT_EQ(dvsysfs_get_nvme_devname(p, 9, 3, name), 1); // no controller of that index

    dvapi_nvme_cnt_info *c = first_controller(p);
    uint8_t path[128] = {};
    EXPECT_EQ(dvsysfs_get_nvme_devpath(p, c, 3, path, sizeof path), 0);
    EXPECT_EQ(text(path), "/dev/nvme2n3");
    // A null controller or a zero-length buffer gives 1.
    EXPECT_EQ(dvsysfs_get_nvme_devpath(p, nullptr, 3, path, sizeof path), 1);
    EXPECT_EQ(dvsysfs_get_nvme_devpath(p, c, 3, path, 0), 1);

    std::filesystem::remove(sim->map_path("/dev/nvme2n3"));
    // With the node gone the path is refused; a regular file under the same name is refused as
    // well.
    EXPECT_EQ(dvsysfs_get_nvme_devpath(p, c, 3, path, sizeof path), 1);
    std::ofstream(sim->map_path("/dev/nvme2n3")) << "x";
    EXPECT_EQ(dvsysfs_get_nvme_devpath(p, c, 3, path, sizeof path), 1); // not a block device
}

// ---- running region versions ----

TEST_F(SysfsQuery, RunningRegionVersionsOfAConvergedPort) {
    // An 8-byte header followed by room for two 24-byte region entries.
    std::vector<uint8_t> buf(8 + 2 * 24, 0);
    auto *list = reinterpret_cast<EXT_ADAPTERREGIONVERSION *>(buf.data());
    uint32_t count = 2, st = 9;
    // count gives room for two entries; host 12 reports regions 0x40 and 0x45 with three version
    // bytes each.
    dvsysfs_query_adapter_versions(-1, port(12), list, &count, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(list->Length, 2u);
    const EXT_REGIONVERSION *e = list->RegionVersion;
    EXPECT_EQ(e[0].Region, 0x40);
    EXPECT_EQ(e[0].Location, 1);
    EXPECT_EQ(e[0].VersionLength, 3);
    EXPECT_EQ(e[0].SubRegion, 0);
    EXPECT_EQ(Bytes(e[0].Version, e[0].Version + 3), (Bytes{5, 6, 7}));
    EXPECT_EQ(e[1].Region, 0x45);
    EXPECT_EQ(Bytes(e[1].Version, e[1].Version + 3), (Bytes{1, 4, 8}));

    std::fill(buf.begin(), buf.end(), 0);
    count = 1;
    // Room for one entry when two exist gives status 9 and Length 1, and the second slot stays
    // zero.
    dvsysfs_query_adapter_versions(-1, port(12), list, &count, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(list->Length, 1u);
    EXPECT_EQ(buf[8 + 24], 0); // no second entry

    std::fill(buf.begin(), buf.end(), 0);
    count = 2;
    // Host 5 is not a converged port: status 9 and the buffer stays all zero.
    dvsysfs_query_adapter_versions(-1, port(5), list, &count, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));
}

// ---- host files ----

// Files outside sysfs are the host's and are read through the OS-call table:
// the simulator's /etc/nvme, never the machine's.
TEST_F(SysfsQuery, HostFilesOutsideSysfsAreReadThroughTheOsCallTable) {
    const std::string nqn = "nqn.2014-08.org.nvmexpress:uuid:planted-by-the-test";
    std::filesystem::create_directories(sim->root() + "/etc/nvme");
    // The trailing blank lines are not part of the value read back.
    std::ofstream(sim->root() + "/etc/nvme/hostnqn") << nqn << "\n\n";
    char buf[256];
    EXPECT_EQ(std::string(dvsysfs_get_str_attr("/etc/nvme/hostnqn", buf, sizeof buf)), nqn);

    // At most 255 characters, terminated.
    std::ofstream(sim->root() + "/etc/nvme/hostnqn", std::ios::trunc) << std::string(300, 'q') << "\n";
    // With a 256-byte buffer, 300 characters come back as the first 255 plus the terminator.
    EXPECT_EQ(std::string(dvsysfs_get_str_attr("/etc/nvme/hostnqn", buf, sizeof buf)), std::string(255, 'q'));

    // Missing in the simulator's /etc: empty, whatever the machine holds.
    std::filesystem::remove(sim->root() + "/etc/nvme/hostnqn");
    // Prefilled so that the empty result shows the buffer is cleared when the file is missing.
    std::strcpy(buf, "stale");
    EXPECT_EQ(std::string(dvsysfs_get_str_attr("/etc/nvme/hostnqn", buf, sizeof buf)), "");

    // The host id as bytes, read the same way.
    std::ofstream(sim->root() + "/etc/nvme/hostid") << "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n";
    uint8_t id[16] = {};
    // The hex pairs of the id text are read into bytes with the dashes skipped, so
    // "0f1e2d3c-…-a5b4c3d2e1f0" gives 0x0f first and 0xf0 as the sixteenth byte.
    dvsysfs_get_hex_attr("/etc/nvme/hostid", id, sizeof id);
    EXPECT_EQ(Bytes(id, id + 4), (Bytes{0x0f, 0x1e, 0x2d, 0x3c}));
    EXPECT_EQ(id[15], 0xf0);
}

} // namespace
