// SCSI, CT and ELS pass-through over every transport: the ioctl wrappers (the
// simulated driver's request log and scripts), the sg form against the
// simulated SCSI targets, the bsg and attribute forms against the simulated
// fabric, and the target/LUN list from the simulated sysfs tree.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_fabric.h"
#include "sim/sim_ioctl.h"
#include "sim/sim_netlink.h"
#include "sim/sim_scsi.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace passthru_tests {

namespace {

using Bytes = std::vector<uint8_t>;

// Host 5 behind the new node, host 9 behind the old one, host 11 on a bsg
// adapter (remote ports with LUNs; its virtual port is host 14), host 12 on a
// netlink adapter and host 13 on a sysfs adapter with neither (its virtual
// port is host 15).
const char *kFleet = R"({ "adapters": [
  { "serial_num": "DVNEW00001", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7520",
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05" } ] },
  { "serial_num": "DVOLD00001", "driver": "dvfcx", "transport": "ioctl-old", "device_id": "0x7120",
    "functions": [ { "pci": "0000:04:00.0", "host": 9,
                     "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] },
  { "serial_num": "DVBSG00001", "transport": "sysfs-bsg", "device_id": "0x7520",
    "functions": [ { "pci": "0000:05:00.0", "host": 11,
                     "wwnn": "20:00:00:0e:1e:00:00:0b", "wwpn": "21:00:00:0e:1e:00:00:0b",
                     "rports": [
                       { "wwnn": "20:00:00:11:22:33:44:00", "wwpn": "21:00:00:11:22:33:44:00",
                         "port_id": "0x010300", "target": 0,
                         "link_errors": [1, 2, 3, 4, 5, 6],
                         "luns": [ { "lun": 0, "generic": "sg0" }, { "lun": 1, "generic": "sg1" } ] },
                       { "wwnn": "20:00:00:11:22:33:44:03", "wwpn": "21:00:00:11:22:33:44:03",
                         "port_id": "0x010400", "target": 3,
                         "luns": [ { "lun": 5, "generic": "sg2" } ] },
                       { "wwnn": "20:00:00:11:22:33:44:07", "wwpn": "21:00:00:11:22:33:44:07",
                         "port_id": "0x010500", "target": 7, "port_state": "Blocked" },
                       { "wwnn": "20:00:00:11:22:33:44:08", "wwpn": "21:00:00:11:22:33:44:08",
                         "port_id": "0x010600", "target": 8, "roles": "FCP Initiator" } ],
                     "nvme": [ { "index": 0, "cntlid": 1, "model": "ABC DEF", "serial": "S123",
                                 "target_wwnn": "20:00:00:0e:1e:00:03:00",
                                 "target_wwpn": "21:00:00:0e:1e:00:03:00", "namespaces": [3, 1, 2] },
                               { "index": 1, "cntlid": 2, "model": "ABCDEFGHIJ XY", "serial": "S456",
                                 "target_wwnn": "20:00:00:0e:1e:00:04:00",
                                 "target_wwpn": "21:00:00:0e:1e:00:04:00", "namespaces": [257],
                                 "subsys": 0, "multipath": true } ],
                     "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:0b", "wwpn": "21:01:00:0e:1e:00:00:0b",
                                   "host": 14, "port_id": "0x010201" } ] } ] },
  { "serial_num": "DVNL000001", "transport": "netlink", "device_id": "0x7520",
    "functions": [ { "pci": "0000:06:00.0", "host": 12,
                     "wwnn": "20:00:00:0e:1e:00:00:0c", "wwpn": "21:00:00:0e:1e:00:00:0c" } ] },
  { "serial_num": "DVSYS00001", "transport": "sysfs", "device_id": "0x7520",
    "functions": [ { "pci": "0000:07:00.0", "host": 13,
                     "wwnn": "20:00:00:0e:1e:00:00:0d", "wwpn": "21:00:00:0e:1e:00:00:0d",
                     "rports": [ { "wwnn": "20:00:00:11:22:33:55:00", "wwpn": "21:00:00:11:22:33:55:00",
                                   "port_id": "0x020300", "target": 2, "link_errors": [9, 9, 9, 9, 9, 9],
                                   "luns": [ { "lun": 16385 }, { "lun": 1 }, { "lun": 32771 },
                                             { "lun": 300 }, { "lun": 18432 } ] } ],
                     "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:0d", "wwpn": "21:01:00:0e:1e:00:00:0d",
                                   "host": 15, "port_id": "0x020201" } ] } ] }
] })";

// Preset into out-values so a test can tell an untouched value from one the call wrote.
constexpr uint32_t kSentinel = 0xA5A5A5A5;
// WWPN of host 11's remote port at target 0, which has LUNs 0 and 1 on sg0 and sg1.
const Bytes kRport0 = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00};
// WWPN of host 11's remote port at target 7, whose state is Blocked.
const Bytes kRportBlocked = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x07};
// A WWPN that matches no remote port in the fleet. For it, the first ELS form sends to port ID
// 0xFFFFFD.
const Bytes kFabric = {0x10, 0x00, 0x00, 0xc0, 0xdd, 0x00, 0x00, 0x01};

// The port shapes port_of builds: the two ioctl header forms; sysfs hosts with bsg, with netlink
// or with neither; and virtual ports on a bsg host or a bare host.
enum class Kind { new_header, old_header, sysfs_bsg, sysfs_netlink, sysfs_bare, vport_bsg, vport_bare };

// Fixture that builds the simulated fleet with an ioctl driver, a bsg vendor interface, a fabric
// behind bsg, sg SCSI targets and netlink. It also opens the nodes each transport needs.
class Passthru : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kFleet));
        drv = dvsim::install_ioctl_driver(*sim);
        bsg = dvsim::install_bsg_vendor(*sim);
        // The fabric answers through the bsg interface, so it is given bsg.
        fabric = dvsim::install_fabric(*sim, bsg);
        scsi = dvsim::install_scsi_targets(*sim);
        nl = dvsim::netlink(*sim);
        dv_debug = 0;
        // Must succeed before any sysfs port is used.
        ASSERT_EQ(dvsysfs_init(), 0);
        char node[256] = "/dev/dvfcdrv";
        // Checks that the new driver's node exists before it is opened.
        ASSERT_EQ(dvapi_charnode_exist(node, sizeof node, "dvfcdrv"), 1);
        fd_new = dv_os->open("/dev/dvfcdrv", O_RDWR, 0);
        // fd_old is the old driver's proc node; Kind::old_header sends through it.
        fd_old = dv_os->open("/proc/scsi/dvfcx/HbaApiNode", O_RDWR, 0);
        ASSERT_GE(fd_new, 0);
        ASSERT_GE(fd_old, 0);
        // A generic netlink socket for the netlink transport; TearDown closes it.
        gnl_fd = dvapi_nl_open();
        ASSERT_GE(gnl_fd, 0);
        phy.device_id = 0x7520;
        // parents[0] is the bsg host 11 and parents[1] the bare host 13. These are the parents of
        // virtual ports 14 and 15.
        for (Kind k : {Kind::sysfs_bsg, Kind::sysfs_bare})
            parents[k == Kind::sysfs_bare] = port_of(k);
    }
    void TearDown() override
    {
        // Reset so that a debug level set in one test does not carry into the next.
        dv_debug = 0;
        for (int fd : {fd_new, fd_old, gnl_fd})
            if (fd >= 0)
                dv_os->close(fd);
        gnl_fd = -1;
        // The library may have allocated these netlink buffers. They are freed and nulled so the
        // next test starts without them.
        for (void **b : {&nlm_aen_sendbuf, &nlm_aen_recvbuf, &nlm_scsi_aen_recvbuf}) {
            std::free(*b);
            *b = nullptr;
        }
        scsi.reset();
        fabric.reset();
        bsg.reset();
        nl.reset();
        drv.reset();
        // The simulator goes last, since every other object was installed into it.
        sim.reset();
    }

    // Returns by value a private record that was never opened. oshandle is -1 except for the ioctl
    // kinds, which share fd_new or fd_old, and state stays 0 from the zero initialisation.
    dvapi_priv_database port_of(Kind k)
    {
        dvapi_priv_database p{};
        p.oshandle = -1;
        p.interface_type = DV_PORT_PHYSICAL;
        p.phy_info = &phy;
        p.topology = 8; // F_Port, logged in
        p.drvr_inst = 0;
        // Sets DV_FEAT_SYSFS plus the transport bit, the host number, and phys_path under the
        // sysfs mount for the PCI function. Copying at most size - 1 bytes keeps the zeroed last
        // byte as the terminator.
        auto sysfs_port = [&](uint32_t host, uint32_t feat, const char *pci) {
            p.features = DV_FEAT_SYSFS | feat;
            p.host_no = host;
            std::string path = std::string(sysfs_mnt_path) + "/devices/pci0000:00/" + pci;
            std::strncpy(p.phys_path, path.c_str(), sizeof p.phys_path - 1);
        };
        switch (k) {
        case Kind::new_header: p.features = DV_FEAT_NEW_IOCTL; p.host_no = 5; p.oshandle = fd_new; break;
        case Kind::old_header: p.host_no = 9; p.oshandle = fd_old; break;
        case Kind::sysfs_bsg:
            sysfs_port(11, DV_FEAT_BSG, "0000:05:00.0");
            // Only the bsg host gets names: the ones host 11 has in kFleet.
            std::memcpy(p.wwnn, "\x20\x00\x00\x0e\x1e\x00\x00\x0b", 8);
            std::memcpy(p.wwpn, "\x21\x00\x00\x0e\x1e\x00\x00\x0b", 8);
            break;
        case Kind::sysfs_netlink: sysfs_port(12, DV_FEAT_NL_VENDOR, "0000:06:00.0"); break;
        case Kind::sysfs_bare: sysfs_port(13, 0, "0000:07:00.0"); break;
        case Kind::vport_bsg:
            sysfs_port(14, DV_FEAT_BSG, "0000:05:00.0");
            p.interface_type = DV_PORT_VIRTUAL;
            p.parent = &parents[0];
            break;
        case Kind::vport_bare:
            sysfs_port(15, 0, "0000:07:00.0");
            p.interface_type = DV_PORT_VIRTUAL;
            p.parent = &parents[1];
            break;
        }
        return p;
    }
    // The driver's request log narrowed to one ioctl number.
    std::vector<dvsim::IoctlRequest> ioctl_requests(uint8_t number) const
    {
        std::vector<dvsim::IoctlRequest> out;
        for (const auto &r : drv->requests())
            if (r.number == number)
                out.push_back(r);
        return out;
    }
    // Temporary bsg nodes left behind.
    size_t nodes_left() const
    {
        size_t n = 0;
        std::error_code ec;
        // A missing folder sets ec instead of throwing, so it counts as 0 nodes.
        for (auto it = std::filesystem::directory_iterator(sim->map_path("/dev/bsg/sdmapi"), ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            n++;
        return n;
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::shared_ptr<dvsim::Fabric> fabric;
    std::shared_ptr<dvsim::ScsiTargets> scsi;
    std::shared_ptr<dvsim::Netlink> nl;
    dvapi_phy_info phy{};
    dvapi_priv_database parents[2]{};
    int fd_new = -1, fd_old = -1;
};

// ---------------------------------------------------------------------------
// The ioctl wrappers

struct Bufs {
    uint8_t req[512] = {};
    uint8_t resp[512] = {};
    // Starts at 200 so that wrappers which do not write the size back leave it there.
    uint32_t resp_size = 200;
    EXT_FC_SCSI_PASSTHRU fc{};
    // Starts at the sentinel; only the SCSI wrappers write it.
    uint32_t dstat = kSentinel;
};

// One ioctl wrapper: its ioctl number and subcode, the request and response lengths it must hand
// the driver, and how to call it.
struct WrapperRow {
    const char *name;
    uint8_t number;
    uint16_t sub;
    uint32_t req_len;  // 0: no request area
    uint32_t resp_len; // 0: no response area
    bool size_back;    // *size becomes the header's ResponseLen
    std::function<int32_t(int h, dvapi_priv_database *p, Bufs &b, uint32_t *e)> call;
};

// Runs every wrapper over both header forms against a driver script answering status 7, detail 3
// and response length 77. It checks what was sent and what came back.
TEST_F(Passthru, EveryIoctlWrapperSendsItsCodeAndAreasAndWritesBackWhatItShould)
{
    const WrapperRow rows[] = {
        {"fc scsi", 0x05, 1, 352, 200, true,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) {
             return dvapi_send_fc_scsipt(h, p, b.resp, &b.resp_size, &b.fc, e, &b.dstat);
         }},
        {"scsi3", 0x05, 2, 352, 200, true,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) {
             return dvapi_send_scsi3pt(h, p, b.resp, &b.resp_size, &b.fc, e, &b.dstat);
         }},
        {"ct", 0x01, 0, 64, 200, true,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) {
             return dvapi_send_ct_passthru(h, p, b.req, 64, b.resp, &b.resp_size, e);
         }},
        {"els", 0x30, 0, 48, 300, false,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) {
             return dvapi_send_els_passthru(h, p, b.req, 48, b.resp, 300, e);
         }},
        {"target/LUN list", 0x06, 10, 0, 400, false,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) {
             return dvapi_get_tgt_lun_data_list(h, p, reinterpret_cast<TGT_LUN_DATA_LIST *>(b.resp), 400, e);
         }},
        {"LUN data list", 0xCE, 0, 32, 400, false,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) {
             return dvapi_get_lun_data_list(h, p, reinterpret_cast<FO_LUN_DATA_LIST *>(b.resp), 400, e);
         }},
        {"RNID read", 0x06, 0x6D, 0, 100, false,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) { return dvapi_get_rnid_info(h, p, b.resp, 100, e); }},
        {"RNID write", 0x07, 0x6D, 100, 0, false,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) { return dvapi_set_rnid_info(h, p, b.req, 100, e); }},
        {"RNID send", 0x04, 0, 24, 200, true,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) {
             return dvapi_send_rnid(h, p, b.req, 24, b.resp, &b.resp_size, e);
         }},
        {"loopback", 0x09, 0, 48, 40, false,
         [](int h, dvapi_priv_database *p, Bufs &b, uint32_t *e) {
             return dvapi_loopback_test(h, p, b.req, 48, b.resp, 40, e);
         }},
    };
    for (Kind k : {Kind::new_header, Kind::old_header}) {
        for (const WrapperRow &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (k == Kind::new_header ? " / new header" : " / old header"));
            drv->clear_requests();
            // Each row installs the same script for its own number.
            drv->on(row.number, [](const dvsim::IoctlRequest &) {
                dvsim::IoctlAnswer a;
                a.status = 7;
                a.detail = 3;
                a.response_len = 77;
                return a;
            });
            dvapi_priv_database p = port_of(k);
            // Instance 0 is expected in every request.
            p.drvr_inst = 0;
            Bufs b;
            uint32_t ext = kSentinel;
            EXPECT_EQ(row.call(p.oshandle, &p, b, &ext), 0);
            auto sent = ioctl_requests(row.number);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].subcode, row.sub);
            EXPECT_EQ(sent[0].instance, 0);
            EXPECT_EQ(sent[0].request_len, row.req_len);
            EXPECT_EQ(sent[0].response_len, row.resp_len);
            // The answer's status comes back as the extended status.
            EXPECT_EQ(ext, 7u);
            // Only rows flagged size_back copy the header's ResponseLen (77) into the size; the
            // others keep 200.
            EXPECT_EQ(b.resp_size, row.size_back ? 77u : 200u);
            if (row.number == 0x05) {
                // For pass-through number 0x05, the answer's detail comes back as the device
                // status.
                EXPECT_EQ(b.dstat, 3u);
            }
            if (row.number == 0xCE) {
                ASSERT_EQ(sent[0].request.size(), 32u);
                // Byte 0 of the LUN data request carries the driver instance (0 here; see the next
                // test). The other 31 bytes are zero.
                EXPECT_EQ(Bytes(sent[0].request.begin() + 1, sent[0].request.end()), Bytes(31, 0));
            }
        }
    }
}

// With drvr_inst 3, the LUN data request names instance 3 both in byte 0 and in the header's
// hba_select.
TEST_F(Passthru, LunDataListNamesThePortsDriverInstance)
{
    dvapi_priv_database p = port_of(Kind::new_header);
    p.drvr_inst = 3;
    drv->on(0xCE, [](const dvsim::IoctlRequest &) { return dvsim::IoctlAnswer{}; });
    FO_LUN_DATA_LIST list{};
    uint32_t ext = kSentinel;
    // The return value does not matter here; only the request is checked.
    dvapi_get_lun_data_list(p.oshandle, &p, &list, sizeof list, &ext);
    auto sent = ioctl_requests(0xCE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.at(0), 3);
    EXPECT_EQ(sent[0].hba_select, 3);
}

// What a driver-side SCSI pass-through script sees of the record.
EXT_SCSI_PASSTHRU record_of(const dvsim::IoctlRequest &r)
{
    EXT_SCSI_PASSTHRU pass{};
    // A request shorter than the record leaves the rest of the record zero.
    std::memcpy(&pass, r.request.data(), std::min(r.request.size(), sizeof pass));
    return pass;
}

// Answers as the driver would: status and detail go into the header, and the record goes back with
// the given sense bytes and SenseLength, from which the wrapper reads the sense.
dvsim::IoctlAnswer scsi_answer(const dvsim::IoctlRequest &r, uint32_t status, uint32_t detail, const Bytes &sense)
{
    dvsim::IoctlAnswer a;
    a.status = status;
    a.detail = detail;
    EXT_SCSI_PASSTHRU pass = record_of(r);
    pass.SenseLength = static_cast<uint16_t>(sense.size());
    std::copy(sense.begin(), sense.end(), pass.SenseData);
    a.request_back = Bytes(reinterpret_cast<uint8_t *>(&pass), reinterpret_cast<uint8_t *>(&pass) + sizeof pass);
    return a;
}

TEST_F(Passthru, ScsiByAddressOverIoctl)
{
    const Bytes sense18 = dvsim::fixed_sense(5, 0x24);
    struct Case {
        const char *what;
        uint32_t cdb_len;
        bool req, resp;
        dvsim::IoctlAnswer (*answer)(const dvsim::IoctlRequest &, const Bytes &);
        int32_t rc;
        uint32_t ext;
        uint8_t scsi;
        uint32_t sense_size; // after the call, for a 96-byte buffer
        int requests;
        uint8_t direction;
    };
    // Two cases are refused before sending (rc 1, no request): a 17-byte CDB, and a call with both
    // data buffers, which also sets ext to 0. Direction is 1 for data in, 2 for data out and 0 for
    // none. Sense of 18 bytes reports 18, while sense longer than the 96-byte buffer leaves 96. A
    // driver status or a failed call gives rc 1.
    const Case cases[] = {
        {"17-byte CDB", 17, false, true, nullptr, 1, kSentinel, 0xEE, 96, 0, 0},
        {"both buffers", 10, true, true, nullptr, 1, 0, 0xEE, 96, 0, 0},
        {"good, data in", 10, false, true,
         [](const dvsim::IoctlRequest &r, const Bytes &) { return scsi_answer(r, 0, 0, {}); }, 0, 0, 0, 96, 1, 1},
        {"good, data out", 10, true, false,
         [](const dvsim::IoctlRequest &r, const Bytes &) { return scsi_answer(r, 0, 0, {}); }, 0, 0, 0, 96, 1, 2},
        {"no data", 6, false, false,
         [](const dvsim::IoctlRequest &r, const Bytes &) { return scsi_answer(r, 0, 0, {}); }, 0, 0, 0, 96, 1, 0},
        {"underrun", 10, false, true,
         [](const dvsim::IoctlRequest &r, const Bytes &) { return scsi_answer(r, 8, 0, {}); }, 0, 8, 0, 96, 1, 1},
        {"check condition", 10, false, true,
         [](const dvsim::IoctlRequest &r, const Bytes &s) { return scsi_answer(r, 15, 2, s); }, 0, 15, 2, 18, 1, 1},
        {"sense longer than asked", 10, false, true,
         [](const dvsim::IoctlRequest &r, const Bytes &) { return scsi_answer(r, 15, 2, Bytes(200, 0x71)); }, 0, 15, 2,
         96, 1, 1},
        {"driver status", 10, false, true,
         [](const dvsim::IoctlRequest &r, const Bytes &) { return scsi_answer(r, 1, 0, {}); }, 1, 1, 0xEE, 96, 1, 1},
        {"call failed", 10, false, true,
         [](const dvsim::IoctlRequest &, const Bytes &) {
             dvsim::IoctlAnswer a;
             a.error = EIO;
             return a;
         },
         1, 0, 0xEE, 96, 1, 1},
    };
    for (Kind k : {Kind::new_header, Kind::old_header}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (k == Kind::new_header ? " / new" : " / old"));
            drv->clear_requests();
            // The script captures c by reference and is installed again for each case.
            drv->on(0x05, [&](const dvsim::IoctlRequest &r) { return c.answer(r, sense18); });
            dvapi_priv_database p = port_of(k);
            EXT_SCSI_ADDR addr{};
            addr.Target = 3;
            addr.Lun = 9;
            // Only the first c.cdb_len bytes of the CDB are sent.
            uint8_t cdb[17] = {0x28};
            uint8_t data[64] = {};
            uint32_t data_size = sizeof data;
            uint8_t sense[96];
            std::memset(sense, 0xEE, sizeof sense);
            uint32_t sense_size = sizeof sense;
            uint32_t ext = kSentinel;
            uint8_t scsi_stat = 0xEE;
            auto fn = k == Kind::new_header ? dvapi_send_scsipt_n : dvapi_send_scsipt_o;
            int32_t rc = fn(p.oshandle, &p, &addr, cdb, c.cdb_len, c.req ? data : nullptr, sizeof data,
                            c.resp ? data : nullptr, &data_size, sense, &sense_size, &ext, &scsi_stat);
            EXPECT_EQ(rc, c.rc);
            EXPECT_EQ(ext, c.ext);
            EXPECT_EQ(scsi_stat, c.scsi);
            EXPECT_EQ(sense_size, c.sense_size);
            EXPECT_EQ(data_size, sizeof data); // the bytes moved are not returned on this path
            auto sent = ioctl_requests(0x05);
            ASSERT_EQ(sent.size(), static_cast<size_t>(c.requests));
            if (sent.empty())
                continue;
            EXT_SCSI_PASSTHRU pass = record_of(sent[0]);
            EXPECT_EQ(sent[0].subcode, 0);
            EXPECT_EQ(pass.Direction, c.direction);
            EXPECT_EQ(pass.TargetAddr.Target, 3);
            EXPECT_EQ(pass.TargetAddr.Lun, 9);
            EXPECT_EQ(pass.CdbLength, c.cdb_len);
            // The sense length sent is the caller's 96-byte buffer size in every case.
            EXPECT_EQ(pass.SenseLength, 96);
            EXPECT_EQ(pass.Timeout, 0u);
            // The response length is the data buffer's size when either buffer is given, and 0
            // otherwise.
            EXPECT_EQ(sent[0].response_len, c.req || c.resp ? sizeof data : 0u);
            if (c.scsi == 2 && c.sense_size == 18) {
                EXPECT_EQ(Bytes(sense, sense + 18), sense18);
            }
        }
    }
}

// READ CAPACITY for LUN 9 goes out as a 10-byte CDB with data in.
TEST_F(Passthru, ReadCapacityPutsTheLunIntoCdbByteOne)
{
    dvapi_priv_database p = port_of(Kind::new_header);
    drv->on(0x05, [](const dvsim::IoctlRequest &r) { return scsi_answer(r, 0, 0, {}); });
    EXT_SCSI_ADDR addr{};
    addr.Lun = 9;
    READ_CAP_t cap{};
    uint32_t size = sizeof cap;
    uint8_t sense[32];
    uint32_t sense_len = sizeof sense;
    uint8_t scsi_stat = 0xEE;
    EXPECT_EQ(dvapi_send_scsi_readcap(p.oshandle, &p, &addr, &cap, &size, sense, &sense_len, &scsi_stat), 0);
    auto sent = ioctl_requests(0x05);
    ASSERT_EQ(sent.size(), 1u);
    EXT_SCSI_PASSTHRU pass = record_of(sent[0]);
    EXPECT_EQ(pass.CdbLength, 10);
    // Byte 1 is 0x20. LUN 9 shifted left five bits is 0x120, of which the byte keeps 0x20.
    EXPECT_EQ(Bytes(pass.Cdb, pass.Cdb + 10), (Bytes{0x25, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pass.Direction, 1);
}

// A target that refuses REPORT LUNS with `refusal` and answers READ CAPACITY
// for LUNs 0, 1 and 260; other LUNs answer as `absent` says.
void refusing_target(dvsim::IoctlDriver &drv, Bytes refusal, bool absent_by_sense)
{
    drv.on(0x05, [=](const dvsim::IoctlRequest &r) {
        EXT_SCSI_PASSTHRU pass = record_of(r);
        // REPORT LUNS gets a check condition with the given sense. Every other command is answered
        // as a probe of pass.TargetAddr.Lun.
        if (pass.Cdb[0] == DV_SCSI_REPORT_LUNS)
            return scsi_answer(r, 15, 2, refusal);
        uint16_t lun = pass.TargetAddr.Lun;
        if (lun == 0 || lun == 1 || lun == 260)
            return scsi_answer(r, 0, 0, {});
        if (absent_by_sense)
            return scsi_answer(r, 15, 2, dvsim::fixed_sense(5, DV_ASC_LUN_NOT_SUPPORTED));
        // Without absent_by_sense, a missing LUN fails the call itself with ENXIO.
        dvsim::IoctlAnswer a;
        a.error = ENXIO;
        return a;
    });
}

// When REPORT LUNS is refused with fixed-format sense, dvapi_send_scsi_rlc probes LUNs and builds
// the list itself. Both ways a LUN can be absent give the same list.
TEST_F(Passthru, ReportLunsRefusedIsAnsweredByProbing)
{
    struct Case {
        const char *what;
        bool absent_by_sense;
        uint32_t buf_size;
        Bytes expect; // the response buffer after the call
    };
    // Length 0x18 means three 8-byte entries, for LUNs 0, 1 and 260. Bytes 4 to 7 are left as they
    // were (0xCC). LUN 260 is written as 0x41 0x04, the flat form read back below.
    const Bytes whole = {0, 0, 0, 0x18, 0xCC, 0xCC, 0xCC, 0xCC, 0, 0,    0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                         0, 0,    0,    0,    0x41, 0x04, 0, 0, 0, 0, 0, 0};
    // With 20 bytes the header still reports 24 bytes of entries, though only LUN 0's entry fits.
    Bytes cut(whole.begin(), whole.begin() + 16);
    cut.resize(20, 0xCC); // no room for the second entry: left as it was
    const Case cases[] = {
        {"absent LUNs fail the call", false, 32, whole},
        {"absent LUNs answer LUN NOT SUPPORTED", true, 32, whole},
        {"list longer than the buffer", false, 20, cut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        refusing_target(*drv, dvsim::fixed_sense(5, 0x20), c.absent_by_sense);
        drv->clear_requests();
        dvapi_priv_database p = port_of(Kind::new_header);
        EXT_SCSI_ADDR addr{};
        addr.Target = 2;
        // Eight 0xCC bytes past the buffer catch any write beyond its size.
        Bytes buf(c.buf_size + 8, 0xCC);
        uint32_t size = c.buf_size;
        uint8_t sense[96] = {};
        uint32_t sense_len = sizeof sense;
        uint8_t scsi_stat = 0xEE;
        EXPECT_EQ(dvapi_send_scsi_rlc(p.oshandle, &p, &addr, buf.data(), &size, sense, &sense_len, &scsi_stat), 0);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.buf_size), c.expect);
        EXPECT_EQ(Bytes(buf.begin() + c.buf_size, buf.end()), Bytes(8, 0xCC)); // nothing past the buffer
        auto sent = ioctl_requests(0x05);
        // One REPORT LUNS plus DV_RLC_PROBE_LUNS probes, the last of them to LUN 4094 on the same
        // target.
        ASSERT_EQ(sent.size(), 1u + DV_RLC_PROBE_LUNS);
        EXT_SCSI_PASSTHRU rlc = record_of(sent[0]);
        // The allocation length in CDB byte 9 is the caller's buffer size, 32 or 20 here.
        EXPECT_EQ(Bytes(rlc.Cdb, rlc.Cdb + 12), (Bytes{0xA0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c.buf_size), 0, 0}));
        EXPECT_EQ(record_of(sent.back()).TargetAddr.Lun, 4094);
        EXPECT_EQ(record_of(sent.back()).TargetAddr.Target, 2);
        // The fallback's entries read back as the LUNs that answered.
        if (c.buf_size >= 32) {
            lun_8byte_t l{};
            std::memcpy(&l, c.expect.data() + 24, 8);
            EXPECT_EQ(dvapi_get_lun_addr(&l), 260u);
        }
    }
}

// A refusal in descriptor-format sense is passed back with SCSI status 2 and no probing; just one
// request goes out.
TEST_F(Passthru, ReportLunsWithDescriptorSenseIsNotProbed)
{
    refusing_target(*drv, dvsim::descriptor_sense(5, 0x20), false);
    dvapi_priv_database p = port_of(Kind::new_header);
    EXT_SCSI_ADDR addr{};
    Bytes buf(32, 0xCC);
    uint32_t size = 32;
    uint8_t sense[96] = {};
    uint32_t sense_len = sizeof sense;
    uint8_t scsi_stat = 0;
    EXPECT_EQ(dvapi_send_scsi_rlc(p.oshandle, &p, &addr, buf.data(), &size, sense, &sense_len, &scsi_stat), 0);
    EXPECT_EQ(scsi_stat, 2);
    EXPECT_EQ(ioctl_requests(0x05).size(), 1u);
}

// Per the expected values, the top two bits of byte 0 pick the method. 00 gives byte 1 (7). 01
// uses the low six bits of byte 0 as the high part: 0x41 0x05 gives 0x105, 0x41 0x04 gives 260 and
// 0x7F 0xFF gives 0x3FFF. 0x81 0x25 gives 5, and 0xC0 gives 0xFFFFFFFF.
TEST_F(Passthru, LunAddressByMethod)
{
    struct Case {
        uint8_t b0, b1;
        uint32_t lun;
    };
    const Case cases[] = {{0x00, 0x07, 7}, {0x41, 0x05, 0x105}, {0x81, 0x25, 5}, {0xC0, 0x00, 0xFFFFFFFF},
                          {0x41, 0x04, 260}, {0x7F, 0xFF, 0x3FFF}};
    for (const Case &c : cases) {
        lun_8byte_t l{};
        l.first.field[0] = c.b0;
        l.first.field[1] = c.b1;
        EXPECT_EQ(dvapi_get_lun_addr(&l), c.lun) << std::hex << int(c.b0) << " " << int(c.b1);
    }
}

// CT is refused (rc 1, ext 1) for every listed topology/state pair, on ioctl and on sysfs ports.
// Neither the driver nor the fabric sees a request. The successful CT cases use port_of's default
// of topology 8 and state 0.
TEST_F(Passthru, CtOnlyFromAPortLoggedInToAFabric)
{
    struct Case {
        Kind kind;
        uint16_t topology, state;
    };
    const Case cases[] = {{Kind::new_header, 1, 0}, {Kind::new_header, 8, 2}, {Kind::sysfs_bsg, 1, 0},
                          {Kind::sysfs_bare, 4, 1}};
    drv->on(0x01, [](const dvsim::IoctlRequest &) { return dvsim::IoctlAnswer{}; });
    for (const Case &c : cases) {
        dvapi_priv_database p = port_of(c.kind);
        p.topology = c.topology;
        p.state = c.state;
        uint8_t req[32] = {1, 0, 0, 0, 0xFC, 2};
        uint8_t resp[64];
        uint32_t size = sizeof resp;
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvapi_send_ct_passthru(p.oshandle, &p, req, sizeof req, resp, &size, &ext), 1);
        EXPECT_EQ(ext, 1u);
    }
    EXPECT_TRUE(ioctl_requests(0x01).empty());
    EXPECT_TRUE(fabric->requests().empty());
}

// On sysfs ports, with or without bsg, RNID read and write return 2 with ext 12 and need no
// handle.
TEST_F(Passthru, RnidHasNoFormOnSysfsPorts)
{
    for (Kind k : {Kind::sysfs_bsg, Kind::sysfs_bare}) {
        dvapi_priv_database p = port_of(k);
        uint8_t buf[64] = {};
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvapi_get_rnid_info(-1, &p, buf, sizeof buf, &ext), 2);
        EXPECT_EQ(ext, 12u);
        ext = kSentinel;
        EXPECT_EQ(dvapi_set_rnid_info(-1, &p, buf, sizeof buf, &ext), 2);
        EXPECT_EQ(ext, 12u);
    }
}

// Loopback picks its route by feature bits: bsg when DV_FEAT_BSG is set, else netlink with
// DV_FEAT_NL_VENDOR, else the ioctl on fd_new. Only where the request went is checked, not the
// return.
TEST_F(Passthru, LoopbackGoesThroughBsgThenNetlinkElseIoctl)
{
    drv->on(0x09, [](const dvsim::IoctlRequest &) { return dvsim::IoctlAnswer{}; });
    struct Case {
        const char *what;
        uint32_t features;
        uint32_t host;
        size_t bsg, netlink, ioctl;
    };
    const Case cases[] = {
        {"bsg and netlink", DV_FEAT_SYSFS | DV_FEAT_BSG | DV_FEAT_NL_VENDOR, 11, 1, 0, 0},
        {"netlink", DV_FEAT_SYSFS | DV_FEAT_NL_VENDOR, 12, 0, 1, 0},
        {"sysfs alone", DV_FEAT_SYSFS | DV_FEAT_NEW_IOCTL, 5, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drv->clear_requests();
        bsg->clear_requests();
        nl->clear_requests();
        dvapi_priv_database p = port_of(Kind::new_header);
        p.features = c.features;
        p.host_no = c.host;
        uint8_t data[64] = {1, 2, 3};
        INT_LOOPBACK_REQ req{};
        req.TransferCount = sizeof data;
        req.IterationCount = 1;
        // The request and the response carry their buffers as 64-bit addresses.
        req.BufferAddress = dvapi_ptr_to_64bit(data);
        req.BufferLength = sizeof data;
        uint8_t back[64] = {};
        INT_LOOPBACK_RSP rsp{};
        rsp.BufferAddress = dvapi_ptr_to_64bit(back);
        rsp.BufferLength = sizeof back;
        uint32_t ext = kSentinel;
        dvapi_loopback_test(fd_new, &p, &req, sizeof req, &rsp, sizeof rsp, &ext);
        EXPECT_EQ(bsg->count(0x01), c.bsg);
        EXPECT_EQ(nl->requests().size() > 0, c.netlink > 0);
        EXPECT_EQ(ioctl_requests(0x09).size(), c.ioctl);
    }
}

// ---------------------------------------------------------------------------
// SCSI through sg

struct SgCall {
    // Defaults are a 6-byte CDB, 64 bytes of data in, a 96-byte sense buffer of 0xEE and sentinel
    // out-values. Cases change only what they test.
    EXT_SCSI_ADDR addr{};
    uint8_t cdb[16] = {};
    uint32_t cdb_len = 6;
    Bytes data = Bytes(64, 0);
    uint32_t size = 64;
    bool out = false;
    Bytes sense = Bytes(96, 0xEE);
    uint32_t sense_size = 96;
    uint32_t ext = kSentinel;
    uint8_t scsi = 0xEE;

    int32_t run(dvapi_priv_database *p)
    {
        // A case asking for more than 96 bytes of sense gets a real buffer that large.
        sense.resize(std::max<size_t>(sense.size(), sense_size));
        // With out set, data is passed as the request buffer; otherwise it is the response buffer.
        // size is both the request length and the returned count.
        return dvsysfs_send_scsipt(-1, p, &addr, cdb, cdb_len, out ? data.data() : nullptr, size,
                                   out ? nullptr : data.data(), &size, sense.data(), &sense_size, &ext, &scsi);
    }
};

// dvsysfs_send_scsipt picks the sg node of the addressed LUN from the sysfs tree and fills the sg
// header. Cases check the node, direction, sense limit, timeout and open mode.
TEST_F(Passthru, SgHeaderAndTheNodeOfTheLun)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    struct Case {
        const char *what;
        uint16_t target, lun;
        uint8_t op;
        bool out;
        uint32_t sense_size;
        const char *node; // nullptr: no command goes out
        int32_t direction;
        uint8_t mx_sb_len;
    };
    // The sg header uses -3 for data in and -2 for data out, and caps mx_sb_len at 255. Target 3
    // has no LUN 0: INQUIRY, TEST UNIT READY and REPORT LUNS to it go to its LUN 5 node sg2, while
    // READ CAPACITY is refused. An absent LUN gives rc 1 and ext 6 with nothing sent.
    const Case cases[] = {
        {"inquiry, LUN 1", 0, 1, 0x12, false, 96, "sg1", -3, 96},
        {"256-byte sense buffer", 0, 0, 0x12, false, 256, "sg0", -3, 255},
        {"data out", 0, 0, 0x2A, true, 96, "sg0", -2, 96},
        {"LUN 0 of a target without one: inquiry", 3, 0, 0x12, false, 96, "sg2", -3, 96},
        {"... test unit ready", 3, 0, 0x00, false, 96, "sg2", -3, 96},
        {"... report luns", 3, 0, 0xA0, false, 96, "sg2", -3, 96},
        {"... read capacity", 3, 0, 0x25, false, 96, nullptr, 0, 0},
        {"a LUN that is not there", 0, 4, 0x12, false, 96, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scsi->clear_requests();
        SgCall call;
        call.addr.Target = c.target;
        call.addr.Lun = c.lun;
        call.cdb[0] = c.op;
        call.out = c.out;
        call.sense_size = c.sense_size;
        int32_t rc = call.run(&p);
        auto seen = scsi->requests();
        if (!c.node) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(call.ext, 6u);
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].node, c.node);
        EXPECT_EQ(seen[0].interface_id, 'S');
        EXPECT_EQ(seen[0].direction, c.direction);
        EXPECT_EQ(seen[0].cmd_len, 6);
        EXPECT_EQ(seen[0].mx_sb_len, c.mx_sb_len);
        EXPECT_EQ(seen[0].dxfer_len, 64u);
        // The timeout is 30000, and the node opens read-write only for data out.
        EXPECT_EQ(seen[0].timeout, 30000u);
        EXPECT_EQ(seen[0].open_flags & O_ACCMODE, c.out ? O_RDWR : O_RDONLY);
    }
}

// One sg answer per case checks which of SCSI, host and driver status decides the outcome, and
// what size comes back.
TEST_F(Passthru, SgOutcomeInItsOrder)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    const Bytes sense18 = dvsim::fixed_sense(5, 0x24);
    struct Case {
        const char *what;
        dvsim::SgAnswer answer;
        int32_t rc;
        uint32_t ext;
        uint8_t scsi;
        uint32_t size, sense_size;
    };
    auto with = [](uint8_t status, uint16_t host, uint16_t driver, int32_t resid) {
        dvsim::SgAnswer a;
        a.status = status;
        a.host_status = host;
        a.driver_status = driver;
        a.resid = resid;
        return a;
    };
    // size is 64 minus resid, so resid 28 gives 36. A non-zero SCSI status wins over host status
    // (ext 15, rc 0). Host status gives ext 25 and puts its low byte (0x107 gives 7) in the status
    // out-value; it wins over driver status, which gives ext 26 and its own low byte. A check
    // condition moves no data and reports 18 sense bytes.
    const Case cases[] = {
        {"good: 36 of 64 bytes moved", with(0, 0, 0, 28), 0, 0, 0, 36, 0},
        {"check condition, no data", dvsim::SgAnswer::check_condition(sense18), 0, 15, 2, 0, 18},
        {"status before host status", with(0x18, 7, 0, 0), 0, 15, 0x18, 64, 0},
        {"host status", with(0, 0x107, 0, 0), 1, 25, 7, 64, 0},
        {"host status before driver status", with(0, 7, 8, 0), 1, 25, 7, 64, 0},
        {"driver status", with(0, 0, 0x108, 0), 1, 26, 8, 64, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The handler captures c by reference.
        scsi->on([&](const dvsim::SgRequest &) { return std::optional<dvsim::SgAnswer>(c.answer); });
        SgCall call;
        call.cdb[0] = 0x12;
        EXPECT_EQ(call.run(&p), c.rc);
        EXPECT_EQ(call.ext, c.ext);
        EXPECT_EQ(call.scsi, c.scsi);
        EXPECT_EQ(call.size, c.size);
        EXPECT_EQ(call.sense_size, c.sense_size);
    }
    // A failed SG_IO call.
    scsi->on(nullptr);
    // With no handler installed, the fault makes SG_IO fail for opcode 0x12.
    sim->faults().add("sg:0x12", dvsim::Fault::error(EIO));
    SgCall call;
    call.cdb[0] = 0x12;
    EXPECT_EQ(call.run(&p), 1);
    EXPECT_EQ(call.ext, 6u);
}

// FC-addressed pass-through over sg. The destination WWPN picks the remote port, and LUN 1 of
// target 0 is sg1.
TEST_F(Passthru, FcAddressedSgCommands)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    struct Case {
        const char *what;
        uint8_t cdb_len;
        uint16_t dest_type;
        uint16_t sense_len;
        uint32_t timeout;
        std::optional<dvsim::SgAnswer> answer;
        bool scsi3;
        int32_t rc;
        uint32_t ext, dstat;
        uint8_t mx_sb_len;
        uint32_t sg_timeout;
    };
    // Host status 7 with a residual is reported as ext 8; without one, as ext 25.
    dvsim::SgAnswer underrun;
    underrun.host_status = 7;
    underrun.resid = 512;
    dvsim::SgAnswer host;
    host.host_status = 7;
    host.resid = 0;
    // The CDB always goes out as 16 bytes. Length 8, destination type 1 and a scsi-3 call with
    // fewer than 16 bytes are refused with rc 1 and ext 6, and nothing is sent. Sense length 256
    // becomes 255. A timeout of 7 becomes 7000, and 0 becomes the default 30000. A check condition
    // gives ext 15, device status 2 and SenseLength 18 in the record.
    const Case cases[] = {
        {"6-byte CDB goes out as 16", 6, 2, 96, 0, std::nullopt, false, 0, 0, 0, 96, 30000},
        {"sense length 256 asks 255, time-out in seconds", 10, 2, 256, 7, std::nullopt, false, 0, 0, 0, 255, 7000},
        {"CDB length 8", 8, 2, 96, 0, std::nullopt, false, 1, 6, kSentinel, 0, 0},
        {"destination type 1", 10, 1, 96, 0, std::nullopt, false, 1, 6, kSentinel, 0, 0},
        {"scsi-3 with 10 bytes", 10, 2, 96, 0, std::nullopt, true, 1, 6, kSentinel, 0, 0},
        {"scsi-3 with 16 bytes", 16, 2, 96, 0, std::nullopt, true, 0, 0, 0, 96, 30000},
        {"host status with residual", 10, 2, 96, 0, underrun, false, 1, 8, 0, 96, 30000},
        {"host status without", 10, 2, 96, 0, host, false, 1, 25, 0, 96, 30000},
        {"check condition", 10, 2, 96, 0, dvsim::SgAnswer::check_condition(dvsim::fixed_sense(6, 0x29)), false, 0,
         15, 2, 96, 30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scsi->clear_requests();
        scsi->on([&](const dvsim::SgRequest &) { return c.answer; });
        EXT_FC_SCSI_PASSTHRU pass{};
        std::copy(kRport0.begin(), kRport0.end(), pass.FCScsiAddr.DestAddr.WWPN);
        pass.FCScsiAddr.DestType = c.dest_type;
        pass.FCScsiAddr.Lun = 1;
        pass.Direction = 1;
        pass.CdbLength = c.cdb_len;
        pass.Cdb[0] = 0x12;
        pass.SenseLength = c.sense_len;
        pass.Timeout = c.timeout;
        Bytes data(4096, 0);
        uint32_t size = 4096;
        uint32_t ext = kSentinel, dstat = kSentinel;
        auto fn = c.scsi3 ? dvsysfs_send_scsi3pt : dvsysfs_send_fc_scsipt;
        EXPECT_EQ(fn(-1, &p, data.data(), &size, &pass, &ext, &dstat), c.rc);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(dstat, c.dstat);
        auto seen = scsi->requests();
        // mx_sb_len 0 marks the cases where nothing is sent.
        ASSERT_EQ(seen.size(), c.mx_sb_len ? 1u : 0u);
        if (seen.empty())
            continue;
        EXPECT_EQ(seen[0].node, "sg1");
        EXPECT_EQ(seen[0].cmd_len, 16);
        EXPECT_EQ(seen[0].mx_sb_len, c.mx_sb_len);
        EXPECT_EQ(seen[0].timeout, c.sg_timeout);
        EXPECT_EQ(seen[0].direction, -3);
        if (!c.answer) {
            // With no answer scripted, the simulated target replies to INQUIRY with 36 bytes.
            EXPECT_EQ(size, 36u);
        } // the standard inquiry data
        if (c.ext == 15) {
            EXPECT_EQ(pass.SenseLength, 18);
        }
    }
}

// REPORT LUNS over sg: first the target's own list, then a refusal that makes the call probe the
// LUNs that have an sg node.
TEST_F(Passthru, ReportLunsThroughSgProbesWhenRefused)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    EXT_SCSI_ADDR addr{};
    Bytes buf(64, 0xCC);
    uint32_t size = 64;
    uint8_t sense[96] = {};
    uint32_t sense_len = sizeof sense;
    uint8_t scsi_stat = 0;
    // The target's own list first.
    EXPECT_EQ(dvapi_send_scsi_rlc(-1, &p, &addr, buf.data(), &size, sense, &sense_len, &scsi_stat), 0);
    // 16 bytes of entries, for LUNs 0 and 1, so the returned size is 24 with the header.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), (Bytes{0, 0, 0, 16, 0, 0, 0, 0}));
    EXPECT_EQ(size, 24u);
    // Refused: the LUNs with an sg node answer READ CAPACITY.
    scsi->on([](const dvsim::SgRequest &r) -> std::optional<dvsim::SgAnswer> {
        if (r.cdb[0] == DV_SCSI_REPORT_LUNS)
            return dvsim::SgAnswer::check_condition(dvsim::fixed_sense(5, 0x20));
        return std::nullopt;
    });
    std::fill(buf.begin(), buf.end(), 0xCC);
    size = 64;
    sense_len = sizeof sense;
    EXPECT_EQ(dvapi_send_scsi_rlc(-1, &p, &addr, buf.data(), &size, sense, &sense_len, &scsi_stat), 0);
    // The same entries, but bytes 4 to 7 of the header stay as they were.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 24),
              (Bytes{0, 0, 0, 16, 0xCC, 0xCC, 0xCC, 0xCC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(size, 24u); // what holds the list now
}

// ---------------------------------------------------------------------------
// CT and ELS

Bytes ct_request(uint8_t gs_type, uint16_t command)
{
    // A 20-byte CT request: byte 0 is 1, byte 4 is the GS type and byte 5 is 2. Bytes 8 and 9 hold
    // the command, high byte first, and bytes 10 and 11 hold 0x0100.
    Bytes r(20, 0);
    r[0] = 1;
    r[4] = gs_type;
    r[5] = 2;
    r[8] = static_cast<uint8_t>(command >> 8);
    r[9] = static_cast<uint8_t>(command);
    r[10] = 0x01;
    r[11] = 0x00;
    return r;
}

// CT over bsg goes to port ID 0xFFFFFC as DV_FC_BSG_HST_CT, with the preamble copied into the bsg
// request.
TEST_F(Passthru, CtThroughBsgToTheDirectoryService)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    Bytes req = ct_request(0xFC, 0x0171);
    Bytes resp(64, 0xCC);
    uint32_t size = 64;
    uint32_t ext = kSentinel;
    EXPECT_EQ(dvapi_send_ct_passthru(-1, &p, req.data(), static_cast<uint32_t>(req.size()), resp.data(), &size, &ext),
              0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(size, 64u); // not written back on the bsg path
    auto seen = fabric->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].msgcode, DV_FC_BSG_HST_CT);
    EXPECT_EQ(seen[0].port_id, 0xFFFFFCu);
    EXPECT_EQ(seen[0].dout, req);
    fc_bsg_request cdb{};
    std::memcpy(&cdb, seen[0].request.data(), sizeof cdb);
    // Word 0 reads bytes 0 to 3 high byte first, so 1 becomes 0x01000000. Word 1 likewise gives
    // 0xFC020000.
    EXPECT_EQ(cdb.h_ct.preamble_word0, 0x01000000u);
    EXPECT_EQ(cdb.h_ct.preamble_word1, 0xFC020000u);
    // Word 2 is built from bytes 8 to 11, read as two host-order 16-bit halves with the command
    // half high.
    uint16_t cmd_host = 0, max_host = 0;
    std::memcpy(&cmd_host, req.data() + 8, 2);
    std::memcpy(&max_host, req.data() + 10, 2);
    EXPECT_EQ(cdb.h_ct.preamble_word2, (static_cast<uint32_t>(cmd_host) << 16) | max_host);
    // Accepted, with the port IDs of the online remote ports.
    EXPECT_EQ(resp[8], 0x80);
    EXPECT_EQ(resp[9], 0x02);
    // Port IDs 010300, 010400 and 010600 are listed, while the Blocked port 010500 is left out.
    // The last entry carries 0x80 in its first byte.
    EXPECT_EQ(Bytes(resp.begin() + 16, resp.begin() + 28),
              (Bytes{0, 1, 3, 0, 0, 1, 4, 0, 0x80, 1, 6, 0}));
    // The temporary bsg node made for the request is removed.
    EXPECT_EQ(nodes_left(), 0u);
}

// For each failure the transport can report, CT returns 0 with ext 1 while ELS returns 1 with ext
// 1.
TEST_F(Passthru, CtAndElsFailuresTheTransportReports)
{
    struct Case {
        const char *what;
        dvsim::FabricAnswer answer;
    };
    auto with = [](uint32_t result, uint32_t status, uint32_t transport, uint32_t driver) {
        dvsim::FabricAnswer a;
        a.result = result;
        a.status = status;
        a.transport_status = transport;
        a.driver_status = driver;
        return a;
    };
    const Case cases[] = {
        {"reply result", with(static_cast<uint32_t>(-EIO), 0, 0, 0)},
        {"rejected", with(0, 1, 0, 0)},
        {"transport status", with(0, 0, 1, 0)},
        {"driver status", with(0, 0, 0, 6)},
    };
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fabric->on([&](const dvsim::FabricRequest &) { return std::optional<dvsim::FabricAnswer>(c.answer); });
        Bytes ct = ct_request(0xFC, 0x0171);
        Bytes resp(64);
        uint32_t size = 64;
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvsysfs_send_ct_passthru(-1, &p, ct.data(), 20, resp.data(), &size, &ext), 0);
        EXPECT_EQ(ext, 1u);
        Bytes els(48, 0);
        // The ELS destination WWPN is at byte 8 and the RLS command at byte 32.
        std::copy(kRport0.begin(), kRport0.end(), els.begin() + 8);
        els[32] = 0x0F;
        ext = kSentinel;
        EXPECT_EQ(dvsysfs_send_els_passthru(-1, &p, els.data(), 48, resp.data(), &size, &ext), 1);
        EXPECT_EQ(ext, 1u);
    }
    // A CT request too short to hold its preamble goes nowhere.
    fabric->on(nullptr);
    fabric->clear_requests();
    uint8_t shortreq[8] = {1};
    Bytes resp(64);
    uint32_t size = 64;
    uint32_t ext = kSentinel;
    // An 8-byte request gives ext 6 and reaches no fabric.
    EXPECT_EQ(dvsysfs_send_ct_passthru(-1, &p, shortreq, sizeof shortreq, resp.data(), &size, &ext), 0);
    EXPECT_EQ(ext, 6u);
    EXPECT_TRUE(fabric->requests().empty());
}

struct ElsCase {
    const char *what;
    Bytes wwpn;
    // The bit mask written into byte 20 of the request.
    uint16_t valid_mask;
    // true calls the second form, dvsysfs_send_els_passthru2.
    bool second;
    uint32_t req_size;
    int32_t rc;
    uint32_t ext;
    uint32_t msgcode; // 0: nothing reached the fabric
    uint32_t port_id;
};

// A request is a 32-byte header (WWPN at byte 8, port ID at 16, valid mask at 20) followed by the
// ELS payload.
TEST_F(Passthru, ElsThroughBsgByDestination)
{
    // First form: an online remote port gets DV_FC_BSG_RPT_ELS, and the fabric name gets
    // DV_FC_BSG_HST_ELS_NOLOGIN to 0xFFFFFD. No match gives ext 9, the Blocked port ext 1 and 32
    // bytes or fewer ext 6, all with rc 1. Second form: mask 0x5 goes by WWPN, and 0x4 goes by
    // port ID 0x010400 even though the WWPN is the fabric name. Its failures still return 0.
    const ElsCase cases[] = {
        {"remote port", kRport0, 1, false, 48, 0, 0, DV_FC_BSG_RPT_ELS, 0},
        {"fabric name", kFabric, 1, false, 48, 0, 0, DV_FC_BSG_HST_ELS_NOLOGIN, 0xFFFFFD},
        {"neither", Bytes(8, 0x55), 1, false, 48, 1, 9, 0, 0},
        {"remote port not online", kRportBlocked, 1, false, 48, 1, 1, 0, 0},
        {"header only", kRport0, 1, false, 32, 1, 6, 0, 0},
        {"shorter than the header", kRport0, 1, false, 20, 1, 6, 0, 0},
        {"second form, 0x5: by WWPN", kRport0, 5, true, 48, 0, 0, DV_FC_BSG_RPT_ELS, 0},
        {"second form, 0x4: by port ID", kFabric, 4, true, 48, 0, 0, DV_FC_BSG_HST_ELS_NOLOGIN, 0x010400},
        {"second form, no bit", kRport0, 0, true, 48, 0, 9, 0, 0},
        {"second form, unknown WWPN", Bytes(8, 0x55), 1, true, 48, 0, 9, 0, 0},
        {"second form, short", kRport0, 1, true, 31, 0, 6, 0, 0},
    };
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    for (const ElsCase &c : cases) {
        SCOPED_TRACE(c.what);
        fabric->clear_requests();
        // The mknod count before the call shows that refused cases make no node.
        size_t mknods = sim->mknods().size();
        Bytes els(48, 0);
        std::copy(c.wwpn.begin(), c.wwpn.end(), els.begin() + 8);
        els[16] = 0x00; // port ID 010400, lowest byte first
        els[17] = 0x04;
        els[18] = 0x01;
        els[20] = static_cast<uint8_t>(c.valid_mask);
        els[32] = 0x0F; // RLS
        Bytes resp(28, 0xCC);
        uint32_t size = 28;
        uint32_t ext = kSentinel;
        auto fn = c.second ? dvsysfs_send_els_passthru2 : dvsysfs_send_els_passthru;
        EXPECT_EQ(fn(-1, &p, els.data(), c.req_size, resp.data(), &size, &ext), c.rc);
        EXPECT_EQ(ext, c.ext);
        auto seen = fabric->requests();
        // Every case removes any node it made.
        EXPECT_EQ(nodes_left(), 0u);
        if (!c.msgcode) {
            EXPECT_TRUE(seen.empty());
            if (c.ext == 9 || c.ext == 6) {
                EXPECT_EQ(sim->mknods().size(), mknods);
            } // no node made
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].msgcode, c.msgcode);
        EXPECT_EQ(seen[0].els_code, 0x0F);
        // The fabric gets the payload from byte 32 on.
        EXPECT_EQ(seen[0].dout, Bytes(els.begin() + 32, els.end())); // without the header
        if (c.msgcode == DV_FC_BSG_HST_ELS_NOLOGIN) {
            EXPECT_EQ(seen[0].port_id, c.port_id);
        } else {
            // Remote-port ELS is sent to rport 0, the port of target 0.
            EXPECT_EQ(seen[0].rport, 0);
        }
        // The simulated fabric's reply starts with 0x02, and the size stays the caller's 28.
        EXPECT_EQ(resp[0], 0x02);
        EXPECT_EQ(size, 28u);
    }
}

// Reads the link error counters of target 0's remote port through RLS. The fleet gives link_errors
// 1 to 6, read back as link failures 1, loss of sync 2 and invalid CRC 6.
TEST_F(Passthru, RemotePortCountersThroughBsg)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    EXT_DEST_ADDR dest{};
    std::copy(kRport0.begin(), kRport0.end(), dest.DestAddr.WWPN);
    EXT_HBA_PORT_STAT s{};
    uint32_t ext = kSentinel;
    EXPECT_EQ(dvsysfs_get_port_statistics(-1, &p, &dest, &s, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(s.TotalLinkFailures, 1u);
    EXPECT_EQ(s.TotalLossOfSync, 2u);
    EXPECT_EQ(s.InvalidCRCCount, 6u);
    // A rejected RLS leaves the record alone.
    fabric->on([](const dvsim::FabricRequest &) {
        dvsim::FabricAnswer a;
        a.status = 1;
        // A rejected reply still carries data, and none of it may reach the record.
        a.din = {0x01, 0, 0, 0, 0, 0x09, 0, 0};
        return std::optional<dvsim::FabricAnswer>(a);
    });
    EXT_HBA_PORT_STAT t{};
    ext = kSentinel;
    EXPECT_EQ(dvsysfs_get_port_statistics(-1, &p, &dest, &t, &ext), 1);
    // rc 1, but ext is left untouched.
    EXPECT_EQ(ext, kSentinel);
    EXPECT_EQ(t.TotalLinkFailures, 0u);
}

// Hosts without bsg use attribute files. CT from a virtual port goes to its parent's ct attribute,
// and ELS goes to the host's own attribute.
TEST_F(Passthru, LegacyAttributes)
{
    // CT on the virtual port of a host without bsg goes to its parent's attribute.
    dvapi_priv_database vp = port_of(Kind::vport_bare);
    Bytes ct = ct_request(0xFC, 0x0171);
    Bytes resp(64, 0xCC);
    uint32_t size = 64;
    uint32_t ext = kSentinel;
    EXPECT_EQ(dvsysfs_send_ct_passthru(-1, &vp, ct.data(), 20, resp.data(), &size, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(size, 20u); // the bytes read: preamble and one port ID
    auto seen = fabric->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].legacy, "ct");
    // Host 13 is the parent of host 15.
    EXPECT_EQ(seen[0].host, 13);
    EXPECT_EQ(seen[0].dout, ct);

    dvapi_priv_database p = port_of(Kind::sysfs_bare);
    const Bytes wwpn = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x55, 0x00};
    struct Case {
        const char *what;
        std::optional<dvsim::FabricAnswer> answer;
        int32_t rc;
        uint32_t ext;
        uint32_t size; // the response length after the call
    };
    dvsim::FabricAnswer failed;
    failed.error = EIO;
    dvsim::FabricAnswer part;
    // accept 40 takes only 40 of the 48 request bytes.
    part.accept = 40;
    // A failed write and a partial one both give rc 1 and ext 1, and rsize stays 28.
    const Case cases[] = {
        {"answered", std::nullopt, 0, 0, 28},
        {"write failed", failed, 1, 1, 28},
        {"request taken in part", part, 1, 1, 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fabric->on([&](const dvsim::FabricRequest &) { return c.answer; });
        Bytes els(48, 0);
        std::copy(wwpn.begin(), wwpn.end(), els.begin() + 8);
        els[20] = 1;
        els[32] = 0x0F;
        Bytes r(28, 0xCC);
        uint32_t rsize = 28;
        ext = kSentinel;
        EXPECT_EQ(dvsysfs_send_els_passthru(-1, &p, els.data(), 48, r.data(), &rsize, &ext), c.rc);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(rsize, c.size);
        if (c.rc == 0) {
            // The reply starts with 2 and carries 9 in bytes 4 to 7, the value from host 13's
            // link_errors.
            EXPECT_EQ(Bytes(r.begin(), r.begin() + 8), (Bytes{2, 0, 0, 0, 0, 0, 0, 9}));
        } else {
            EXPECT_EQ(r, Bytes(28, 0));
        } // cleared before the write
    }
}

// ---------------------------------------------------------------------------
// Target/LUN list

TEST_F(Passthru, TargetLunListSizesAndEntries)
{
    struct Case {
        const char *what;
        uint32_t features;
        uint32_t len;
        int32_t rc;
        uint32_t ext;
        uint16_t entries;
    };
    // A list needs a 32-byte header, and each entry needs 32 bytes plus the LUN map. The map is
    // 2048 bytes normally (2080 per entry) and 4096 with DV_FEAT_DRV_FLAG4 (4128). One byte short
    // of header plus one entry gives rc 1 and ext 6.
    const Case cases[] = {
        {"2111 bytes", 0, 2111, 1, 6, 0},
        {"2112 bytes: one entry", 0, 2112, 0, 0, 1},
        {"room for two", 0, 32 + 2 * 2080, 0, 0, 2},
        {"4128 bytes short with the long map", DV_FEAT_DRV_FLAG4, 4159, 1, 6, 0},
        {"the long map", DV_FEAT_DRV_FLAG4, 4160, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dvapi_priv_database p = port_of(Kind::sysfs_bsg);
        p.features |= c.features;
        // 16 spare bytes of 0xCC show that nothing is written past len.
        Bytes buf(c.len + 16, 0xCC);
        TGT_LUN_DATA_LIST head{};
        // Version 7 in the caller's header must survive every call, failed ones too.
        head.Version = 7;
        std::memcpy(buf.data(), &head, sizeof head);
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvsysfs_get_tgt_lun_data_list(-1, &p, reinterpret_cast<TGT_LUN_DATA_LIST *>(buf.data()), c.len, &ext),
                  c.rc);
        EXPECT_EQ(ext, c.ext);
        TGT_LUN_DATA_LIST got{};
        std::memcpy(&got, buf.data(), sizeof got);
        EXPECT_EQ(got.Version, 7);
        if (c.rc != 0)
            continue;
        EXPECT_EQ(got.EntryCount, c.entries);
        EXPECT_EQ(Bytes(buf.end() - 16, buf.end()), Bytes(16, 0xCC));
        const uint32_t map = c.features ? 4096 : 2048;
        // The first entry: target 0 with LUNs 0 and 1; the second target 3 with LUN 5.
        const uint8_t *e = buf.data() + 32;
        // Entry layout: WWPN at byte 8, LUN count at 16, target id at 19, device type at 20, port
        // ID at 24, and from 32 the LUN map with 0x80 per present LUN.
        EXPECT_EQ(Bytes(e + 8, e + 16), kRport0);
        uint16_t count = 0;
        std::memcpy(&count, e + 16, 2);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(e[19], 0);  // target id
        EXPECT_EQ(e[20], 2);  // device type
        EXPECT_EQ(Bytes(e + 24, e + 28), (Bytes{0, 1, 3, 0}));
        EXPECT_EQ(e[32], 0x80);
        EXPECT_EQ(e[33], 0x80);
        EXPECT_EQ(e[34], 0);
        if (c.entries == 2) {
            const uint8_t *e2 = e + 32 + map;
            EXPECT_EQ(e2[19], 3);
            EXPECT_EQ(e2[32 + 5], 0x80);
        }
    }
}

TEST_F(Passthru, LunMapReduction)
{
    // Host 13's remote port has LUNs 16385, 1, 32771, 300 and 18432, which dvsysfs_lun_map_index
    // reduces to map indices.
    dvapi_priv_database p = port_of(Kind::sysfs_bare);
    Bytes buf(32 + 2080, 0);
    uint32_t ext = kSentinel;
    ASSERT_EQ(dvsysfs_get_tgt_lun_data_list(-1, &p, reinterpret_cast<TGT_LUN_DATA_LIST *>(buf.data()),
                                            static_cast<uint32_t>(buf.size()), &ext),
              0);
    const uint8_t *e = buf.data() + 32;
    uint16_t count = 0;
    std::memcpy(&count, e + 16, 2);
    EXPECT_EQ(count, 4); // 16385 and 1 both count; 18432 (index 2048) does not
    std::vector<size_t> marked;
    for (size_t i = 0; i < 2048; i++)
        if (e[32 + i] & 0x80)
            marked.push_back(i);
    // Four LUNs are counted yet three bits are marked, because 16385 and 1 both land on index 1.
    EXPECT_EQ(marked, (std::vector<size_t>{1, 3, 44}));
    struct Case {
        uint16_t lun, index;
    };
    // Worked pairs: 16385 (0x4001) gives 1, 32771 (0x8003) gives 3 and 300 gives 44. 18432
    // (0x4800) gives 2048, one past the 2048-entry map, and 0xC123 gives 0x23.
    for (Case c : {Case{16385, 1}, Case{1, 1}, Case{32771, 3}, Case{300, 44}, Case{18432, 2048}, Case{0xC123, 0x23}})
        EXPECT_EQ(dvsysfs_lun_map_index(c.lun), c.index) << c.lun;
}

// ---------------------------------------------------------------------------
// NVMe namespaces answered as SCSI

// The controller entry of fleet controller `k` (nvme<k>).
dvapi_nvme_cnt_info controller(int k)
{
    dvapi_nvme_cnt_info c{};
    c.nvme_idx = static_cast<uint16_t>(k);
    // Byte 6 is 3 + k, matching the target names of nvme0 and nvme1 in kFleet.
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, static_cast<uint8_t>(3 + k), 0};
    const uint8_t wwnn[8] = {0x20, 0, 0, 0x0e, 0x1e, 0, static_cast<uint8_t>(3 + k), 0};
    std::memcpy(c.wwpn, wwpn, 8);
    std::memcpy(c.wwnn, wwnn, 8);
    return c;
}

using NvmeOp = int32_t (*)(dvapi_priv_database *, dvapi_nvme_cnt_info *, uint32_t, void *, uint32_t, uint32_t *);

Bytes text_bytes(const std::string &t, size_t width, char pad)
{
    // Padded to width with pad, or cut to width when longer.
    Bytes b(t.begin(), t.end());
    b.resize(width, static_cast<uint8_t>(pad));
    return b;
}

// Each NVMe operation is answered as SCSI, byte for byte, against the fleet's controllers. A
// buffer too small for the answer gets zeros and ext 9, but rc 0.
TEST_F(Passthru, NvmeAnswersByteForByte)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    struct Case {
        const char *what;
        NvmeOp op;
        int k;
        uint32_t lun, size;
        int32_t rc;
        uint32_t ext;
        Bytes expect; // the first bytes of the response
    };
    // Expected inquiry: 8 zero bytes, then the vendor (bytes 8 to 15, zero-padded), the product
    // (16 to 31, blank-padded) and the revision "DV1.".
    Bytes inq0 = Bytes(8, 0);
    for (Bytes part : {text_bytes("ABC", 8, 0), text_bytes("DEF", 16, ' '), text_bytes("DV1.", 4, ' ')})
        inq0.insert(inq0.end(), part.begin(), part.end());
    Bytes inq1 = Bytes(8, 0);
    for (Bytes part : {text_bytes("ABCDEFGH", 8, 0), text_bytes("XY", 16, ' '), text_bytes("DV1.", 4, ' ')})
        inq1.insert(inq1.end(), part.begin(), part.end());
    // Model "ABC DEF" splits at the blank; "ABCDEFGHIJ XY" keeps only its first 8 characters as
    // the vendor and "XY" as the product. Report LUNs returns namespaces [3, 1, 2] ascending, with
    // header length 0x18, and 24 bytes lack room for them. Read capacity gives last LBA 0x1FFFFF
    // and block size 512. An unknown namespace gives rc 1, and test unit ready never writes the
    // buffer.
    const Case cases[] = {
        {"inquiry: split at the blank", dvsysfs_send_nvme_fc_scsi_inq, 0, 0, 64, 0, 0, inq0},
        {"inquiry: vendor cut at 8", dvsysfs_send_nvme_fc_scsi_inq, 1, 0, 64, 0, 0, inq1},
        {"inquiry: buffer too small", dvsysfs_send_nvme_fc_scsi_inq, 0, 0, 35, 0, 9, Bytes(35, 0)},
        {"page 0x80", dvsysfs_send_nvme_fc_scsi_inq_pg_80, 0, 0, 64, 0, 0, {0, 0x80, 0, 4, 'S', '1', '2', '3', 0}},
        {"page 0x80: too small", dvsysfs_send_nvme_fc_scsi_inq_pg_80, 0, 0, 7, 0, 9, Bytes(7, 0)},
        {"report luns in namespace order", dvsysfs_send_nvme_fc_scsi_rlc, 0, 0, 40, 0, 0,
         {0, 0, 0, 0x18, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"report luns: 24 bytes are too few", dvsysfs_send_nvme_fc_scsi_rlc, 0, 0, 24, 0, 9, Bytes(24, 0)},
        {"report luns: namespace 257 of a multipath path", dvsysfs_send_nvme_fc_scsi_rlc, 1, 0, 16, 0, 0,
         {0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"read capacity", dvsysfs_send_nvme_fc_scsi_readcap, 0, 0, 16, 0, 0, {0, 0x1F, 0xFF, 0xFF, 0, 0, 2, 0, 0}},
        {"read capacity: LUN 2", dvsysfs_send_nvme_fc_scsi_readcap, 0, 2, 8, 0, 0, {0, 0x1F, 0xFF, 0xFF, 0, 0, 2, 0}},
        {"read capacity: too small", dvsysfs_send_nvme_fc_scsi_readcap, 0, 0, 7, 0, 9, Bytes(7, 0)},
        {"read capacity 16", dvsysfs_send_nvme_fc_scsi_readcap_16, 0, 0, 16, 0, 0,
         {0, 0, 0, 0, 0, 0x1F, 0xFF, 0xFF, 0, 0, 2, 0, 0, 0, 0, 0}},
        {"read capacity: no such namespace", dvsysfs_send_nvme_fc_scsi_readcap, 0, 9, 8, 1, 9, Bytes(8, 0)},
        {"test unit ready leaves the buffer", dvsysfs_send_nvme_fc_scsi_tur, 0, 0, 8, 0, 0, Bytes(8, 0xCC)},
        {"test unit ready: no such namespace", dvsysfs_send_nvme_fc_scsi_tur, 0, 9, 8, 1, 9, Bytes(8, 0xCC)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dvapi_nvme_cnt_info n = controller(c.k);
        // Eight spare bytes catch any write past c.size.
        Bytes buf(c.size + 8, 0xCC);
        uint32_t ext = kSentinel;
        EXPECT_EQ(c.op(&p, &n, c.lun, buf.data(), c.size, &ext), c.rc);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(c.expect.size())), c.expect);
        EXPECT_EQ(Bytes(buf.begin() + c.size, buf.end()), Bytes(8, 0xCC)); // nothing past the buffer
    }
}

// With data[0] set, inquiry answers from the controller's cached data: the model text from byte 24
// and the text that follows it from byte 64.
TEST_F(Passthru, NvmeInquirySplitsTheModelOfCachedData)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    struct Case {
        const char *what;
        std::string model; // from byte 24
        std::string after; // from byte 64
        std::string vendor, product;
    };
    // A blank splits the vendor from the product. Without a blank, the vendor takes the first 8
    // characters and the product the next 16. When the model has no blank but text follows at byte
    // 64, the product comes from the word after that text's blank.
    const Case cases[] = {
        {"blank", "ABC DEF" + std::string(33, ' '), "", std::string("ABC") + std::string(5, '\0'),
         "DEF" + std::string(13, ' ')},
        {"long first word", "ABCDEFGHIJ XY" + std::string(27, ' '), "", "ABCDEFGH", "XY" + std::string(14, ' ')},
        {"no blank before a zero byte", std::string(40, 'M'), "", "MMMMMMMM", std::string(16, 'M')},
        {"no blank in the model: the split comes from what follows", std::string(40, 'M'), "R1 X",
         "MMMMMMMM", "X" + std::string(15, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dvapi_nvme_cnt_info n = controller(0);
        n.data[0] = 1; // a filled cache
        std::memcpy(n.data + 24, c.model.data(), c.model.size());
        std::memcpy(n.data + 64, c.after.data(), c.after.size());
        uint8_t out[36];
        uint32_t ext = kSentinel;
        sim->on_command("sg_inq -o -r", "", 127); // the cache alone answers
        EXPECT_EQ(dvsysfs_send_nvme_fc_scsi_inq(&p, &n, 2, out, sizeof out, &ext), 0);
        EXPECT_EQ(ext, 0u);
        EXPECT_EQ(std::string(out + 8, out + 16), c.vendor);
        EXPECT_EQ(std::string(out + 16, out + 32), c.product);
    }
}

TEST_F(Passthru, NvmeInquiryCache)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    // Counts sg_inq runs against /dev/nvme0, which is how the cache is filled.
    auto sg_inq_runs = [&] {
        auto cmds = sim->commands();
        return std::count_if(cmds.begin(), cmds.end(),
                             [](const std::string &c) { return c.rfind("sg_inq -o -r /dev/nvme0 ", 0) == 0; });
    };
    // LUN 3 first: the empty cache is filled, not answered as zeros.
    dvapi_nvme_cnt_info n = controller(0);
    uint8_t out[36] = {};
    uint32_t ext = kSentinel;
    EXPECT_EQ(dvsysfs_send_nvme_fc_scsi_inq(&p, &n, 3, out, sizeof out, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(std::string(out + 8, out + 11), "ABC");
    EXPECT_EQ(sg_inq_runs(), 1);
    // Then the other LUNs answer from it; LUN 0 reads the controller again.
    for (uint32_t lun : {1u, 2u})
        EXPECT_EQ(dvsysfs_send_nvme_fc_scsi_inq(&p, &n, lun, out, sizeof out, &ext), 0);
    EXPECT_EQ(sg_inq_runs(), 1);
    EXPECT_EQ(dvsysfs_send_nvme_fc_scsi_inq(&p, &n, 0, out, sizeof out, &ext), 0);
    EXPECT_EQ(sg_inq_runs(), 2);
    // sg_inq failing leaves the cache as it was.
    sim->on_command("sg_inq -o -r /dev/nvme0 ", "", 1);
    // A snapshot of the cache, compared after the failed run.
    Bytes before(n.data, n.data + sizeof n.data);
    ext = kSentinel;
    EXPECT_EQ(dvsysfs_send_nvme_fc_scsi_inq(&p, &n, 0, out, sizeof out, &ext), 1);
    EXPECT_EQ(ext, 9u);
    EXPECT_EQ(Bytes(n.data, n.data + sizeof n.data), before);
}

// Read capacity parses sg_inq's namespace report: the last LBA is blocks minus 1, followed by the
// block size.
TEST_F(Passthru, NvmeReadCapacityFromTheReport)
{
    dvapi_priv_database p = port_of(Kind::sysfs_bsg);
    auto report = [](const std::string &blocks, const std::string &size) {
        std::string t = "NVMe namespace report\n";
        if (!blocks.empty())
            t += "  Namespace utilization: " + blocks + " blocks\n";
        if (!size.empty())
            t += "  Logical block size: " + size + " bytes\n";
        return t;
    };
    struct Case {
        const char *what;
        std::string text;
        int status;
        bool sixteen;
        int32_t rc;
        uint32_t ext;
        Bytes expect;
    };
    // 2097152 blocks give 0x1FFFFF, and 4294967295 blocks give 0xFFFFFFFE. 4294967296 blocks do
    // not fit the 4-byte field and give 0xFFFFFFFF, which the 16-byte form holds as
    // 0x00000000FFFFFFFF. 0 blocks give 0 rather than wrapping. A missing line zeroes the buffer
    // with ext 9 but rc 0, while a missing (127) or failing sg_inq gives rc 1.
    const Case cases[] = {
        {"2097152 blocks of 512", report("2097152", "512"), 0, false, 0, 0, {0, 0x1F, 0xFF, 0xFF, 0, 0, 2, 0}},
        {"4294967295 blocks", report("4294967295", "4096"), 0, false, 0, 0, {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0x10, 0}},
        {"4294967296 blocks", report("4294967296", "512"), 0, false, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}},
        {"4294967296 blocks, 16", report("4294967296", "512"), 0, true, 0, 0,
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}},
        {"no blocks", report("0", "512"), 0, false, 0, 0, {0, 0, 0, 0, 0, 0, 2, 0}},
        {"no utilization line", report("", "512"), 0, false, 0, 9, Bytes(8, 0)},
        {"no block size line", report("2097152", ""), 0, true, 0, 9, Bytes(12, 0)},
        {"sg_inq missing", "", 127, false, 1, 9, Bytes(8, 0)},
        {"sg_inq failed", report("2097152", "512"), 1, false, 1, 9, Bytes(8, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets sg_inq's output and exit status for this namespace node.
        sim->on_command("sg_inq /dev/nvme0n1 ", c.text, c.status);
        dvapi_nvme_cnt_info n = controller(0);
        Bytes buf(16, 0xCC);
        uint32_t ext = kSentinel;
        auto op = c.sixteen ? dvsysfs_send_nvme_fc_scsi_readcap_16 : dvsysfs_send_nvme_fc_scsi_readcap;
        EXPECT_EQ(op(&p, &n, 0, buf.data(), 16, &ext), c.rc);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(c.expect.size())), c.expect);
    }
}

} // namespace

} // namespace passthru_tests
