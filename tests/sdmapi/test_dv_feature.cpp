// The device-feature commands over every kind of port: which transport got the
// request (the simulated driver's request logs), the result and the extended
// status, with a sentinel preset so that a status never written shows.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_flash_region.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/i2c.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"
#include "sim/sim_netlink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Host 5 behind the new node, host 9 behind the old one, host 11 on a bsg
// adapter (its virtual port is host 14), host 12 on a netlink adapter and
// host 13 on a sysfs adapter with neither.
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
                     "nvme": [ { "index": 3, "cntlid": 7, "model": "DV NVMe target", "serial": "SN0042",
                                 "target_wwnn": "20:00:00:0e:1e:00:02:00",
                                 "target_wwpn": "21:00:00:0e:1e:00:02:00" } ],
                     "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:0b", "wwpn": "21:01:00:0e:1e:00:00:0b",
                                   "host": 14, "port_id": "0x010201", "port_state": "Offline" } ] } ] },
  { "serial_num": "DVNL000001", "transport": "netlink", "device_id": "0x7520",
    "functions": [ { "pci": "0000:06:00.0", "host": 12,
                     "wwnn": "20:00:00:0e:1e:00:00:0c", "wwpn": "21:00:00:0e:1e:00:00:0c" } ] },
  { "serial_num": "DVSYS00001", "transport": "sysfs", "device_id": "0x7520",
    "functions": [ { "pci": "0000:07:00.0", "host": 13,
                     "wwnn": "20:00:00:0e:1e:00:00:0d", "wwpn": "21:00:00:0e:1e:00:00:0d" } ] }
] })";

// Every test presets the extended status to this value before a call. If it still holds it
// afterwards, the command never wrote a status, since no status the tests expect equals it.
constexpr uint32_t kSentinel = 0xA5A5A5A5;

// These are the six port shapes the tests drive. port_of turns each one into a record with its own
// feature bits, host number and handle, matching the hosts laid out in kFleet.
enum class Kind { new_header, old_header, sysfs_bsg, sysfs_netlink, sysfs_bare, vport };

// Used only to label SCOPED_TRACE output. The switch has no default, so the final return covers a
// value outside the enum.
const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::new_header: return "new header";
    case Kind::old_header: return "old header";
    case Kind::sysfs_bsg: return "sysfs+bsg";
    case Kind::sysfs_netlink: return "sysfs+netlink";
    case Kind::sysfs_bare: return "sysfs with neither";
    case Kind::vport: return "virtual port";
    }
    return "?";
}

// Each test gets a freshly built simulated fleet, with the ioctl driver model, the bsg vendor
// model and the netlink model installed on it. It also gets the handles the ioctl ports need and
// one shared physical-port record that every port_of result points at.
class Feature : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fleet comes first because every install call below takes the Sim by reference.
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kFleet));
        drv = dvsim::install_ioctl_driver(*sim);
        bsg = dvsim::install_bsg_vendor(*sim);
        nl = dvsim::netlink(*sim);
        // Tracing is switched off so a flag left on by an earlier test does not add output to a
        // captured stderr.
        dv_debug = 0;
        // The sysfs layer must start up before any port of the sysfs kinds is used; a non-zero
        // return stops the test here.
        ASSERT_EQ(dvsysfs_init(), 0);
        // The buffer is preset with the node path and handed over with its size. The check must
        // answer 1 before the node is opened below.
        char node[256] = "/dev/dvfcdrv";
        ASSERT_EQ(dvapi_charnode_exist(node, sizeof node, "dvfcdrv"), 1);
        // These two handles become oshandle for the new-header and old-header kinds. Every other
        // kind keeps -1.
        fd_new = dv_os->open("/dev/dvfcdrv", O_RDWR, 0);
        fd_old = dv_os->open("/proc/scsi/dvfcx/HbaApiNode", O_RDWR, 0);
        ASSERT_GE(fd_new, 0);
        ASSERT_GE(fd_old, 0);
        // The netlink socket stays open for the whole test. TearDown closes it and sets it back to
        // -1.
        gnl_fd = dvapi_nl_open();
        ASSERT_GE(gnl_fd, 0);
        // Every command number the driver model does not answer completes.
        for (uint8_t n : {0x13, 0x14, 0x15, 0x19, 0x1A, 0x1B, 0x1D, 0x1E, 0x1F, 0x22, 0x23, 0x24, 0x25, 0x30, 0x06,
                          0x07})
            drv->on(n, [](const dvsim::IoctlRequest &) { return dvsim::IoctlAnswer{}; });
        // Every port record shares these two values through phy_info. VirtualPortInformation
        // overwrites them per case, and the next test's SetUp sets them back.
        phy.device_id = 0x7520;
        phy.vp_inuse = 1;
    }
    // Teardown runs in reverse: handles first, then the library's netlink buffers, then the
    // transport models, and the Sim last.
    void TearDown() override
    {
        // Tracing is cleared again in case a test stopped between switching it on and off.
        dv_debug = 0;
        for (int fd : {fd_new, fd_old, gnl_fd})
            if (fd >= 0)
                dv_os->close(fd);
        gnl_fd = -1;
        // Each buffer is freed and nulled, so the next test starts from null rather than a
        // dangling pointer. std::free on a null pointer does nothing.
        for (void **b : {&nlm_aen_sendbuf, &nlm_aen_recvbuf, &nlm_scsi_aen_recvbuf}) {
            std::free(*b);
            *b = nullptr;
        }
        // The models are dropped before the Sim they were installed on.
        bsg.reset();
        nl.reset();
        drv.reset();
        sim.reset();
    }

    // Returns a record by value, so each case works on a fresh copy. oshandle defaults to -1, so
    // only the two ioctl kinds carry a real handle. phy_info points at the fixture's phy, so
    // changes to phy reach every record built afterwards.
    dvapi_priv_database port_of(Kind k)
    {
        dvapi_priv_database p{};
        p.oshandle = -1;
        p.interface_type = DV_PORT_PHYSICAL;
        p.phy_info = &phy;
        switch (k) {
        case Kind::new_header: p.features = DV_FEAT_NEW_IOCTL; p.host_no = 5; p.oshandle = fd_new; break;
        // The old header sets no feature bit. Only its handle and host number, 9, tell it apart
        // from the new header.
        case Kind::old_header: p.host_no = 9; p.oshandle = fd_old; break;
        // Hosts 11, 12 and 13 are the bsg, netlink and bare sysfs adapters of kFleet. The feature
        // bits here choose which transport the library may try.
        case Kind::sysfs_bsg: p.features = DV_FEAT_SYSFS | DV_FEAT_BSG; p.host_no = 11; break;
        case Kind::sysfs_netlink: p.features = DV_FEAT_SYSFS | DV_FEAT_NL_VENDOR; p.host_no = 12; break;
        case Kind::sysfs_bare: p.features = DV_FEAT_SYSFS; p.host_no = 13; break;
        case Kind::vport:
            // As virtual-port creation makes it: the sysfs bit alone.
            p.features = DV_FEAT_SYSFS;
            p.host_no = 14;
            // interface_type is set to a value other than DV_PORT_PHYSICAL. vp_idx 1 is the id
            // VirtualPortInformation expects back in info.id.
            p.interface_type = 3;
            p.vp_idx = 1;
            break;
        }
        return p;
    }
    // Empties all three request logs, so the counts read after a call belong to that call alone.
    void clear_logs()
    {
        drv->clear_requests();
        bsg->clear_requests();
        nl->clear_requests();
    }

    // Owned by the fixture and rebuilt for every test. The three models below depend on it.
    std::unique_ptr<dvsim::Sim> sim;
    // Each handle keeps its request log and answer handlers for the test's lifetime. TearDown
    // resets them before the Sim.
    std::shared_ptr<dvsim::IoctlDriver> drv;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::shared_ptr<dvsim::Netlink> nl;
    // Value-initialised. SetUp then sets device_id and vp_inuse for every port record to share.
    dvapi_phy_info phy{};
    // Both start at -1, so TearDown closes only handles that were actually opened.
    int fd_new = -1, fd_old = -1;
};

// Buffers the commands read and write.
struct Bufs {
    // A general in and out area. Several rows use two regions of it, the first bytes as the
    // request and a later offset such as big + 64 as the response. Every length used stays within
    // 4096.
    uint8_t big[4096] = {};
    // An in and out length for dump-style commands. It starts at 512, which the rows pass as room
    // in big.
    uint32_t size = 512;
    // Holds 64 bytes, enough for the 16-byte transfers the rows request.
    uint8_t i2c[64] = {};
    dva_serdes_reg serdes{};
    dva_serdes_reg_ex serdes_ex{};
    dva_image_version_list fru{};
    dva_flash_update_caps caps{};
    dva_bbcr_data bbcr{};
    dva_lun_qos lun{};
    dva_scm_port scm{};
    dva_scm_port_v2 scm2{};
    dva_scm_target scmt{};
    dva_scm_target_v2 scmt2{};
    dva_scm_host_config scm_cfg{};
    dva_mbx_passthru mbx{};
    dva_dport_diag_v2 dport2{};
    EXT_VPORT_PARAMS vp{};
    EXT_VPORT_INFO vpinfo{};
    EXT_BOARD_TEMP temp{};
    EXT_NVME_TGT_INFO tgt{};
    EXT_NVME_HOST_INFO host{};
    EXT_BEACON_CONTROL beacon{};
    dvapi_nvme_cnt_info nvme{};
    SD_VORDA_MGT vorda{};
    INT_PORT_PARAM param{};
    Bufs() { param.FCScsiAddr.DestType = 2; } // by port name, as the transports take it
    // These are written by get_dport_aens, the one row that takes no extended status.
    uint16_t mbx1 = 0, mbx2 = 0;
};

// A row: the frame of the command on sysfs ports, its ioctl number and sub-code
// (bare: a bare request number), and whether its sysfs form is a bsg vendor
// command.
enum class Frame { S, B12, B1, G, O, I };
// One command described for the table-driven test. The fields say what each transport is expected
// to see when the command is called.
struct Row {
    const char *name;
    Frame frame;
    // The ioctl number the driver model must receive. It is 0 for Frame::O rows, which never reach
    // the ioctl driver.
    uint8_t number;
    // The sub-code the driver model must log with the request.
    uint16_t sub;
    // Whether the sysfs port with a bsg node must see bsg traffic for this row. diag_io is set,
    // but the sysfs check exempts it.
    bool bsg_form;
    // A uniform wrapper: h is the port's oshandle, p the record, b the buffers and e the status
    // slot preset to kSentinel.
    std::function<int32_t(int h, dvapi_priv_database *p, Bufs &b, uint32_t *e)> call;
    // Chooses the other ioctl code shape checked in the test. On the new header the code is the
    // number alone; on the old one it is OR'd into a different base.
    bool bare = false;
    // When set, the sentinel check after a sysfs call is skipped for this row.
    bool no_status = false; // the command writes no extended status
};

// Built anew on each call, so no state carries between uses of the table.
std::vector<Row> rows()
{
    using F = Frame;
    // Converts the handle for commands that take an unsigned handle. The -1 of a sysfs port
    // becomes 0xFFFFFFFF.
    auto u = [](int h) { return static_cast<uint32_t>(h); };
    return {
        {"getSFPbuffer", F::S, 0x13, 0, false,
         [=](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_getSFPbuffer(u(h), p, b.big, 512, e); }},
        {"get_sfp_vendor", F::S, 0x13, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_sfp_vendor(h, p, b.big, e); }},
        {"get_i2c_buffer", F::B12, 0x20, 2, false,
         [=](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_i2c_buffer(u(h), p, 0xA0, 0, 0, 16, b.i2c, e); }},
        {"set_i2c_buffer", F::B12, 0x20, 1, false,
         [=](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_set_i2c_buffer(u(h), p, 0xA2, 0, 0, 16, b.i2c, e); }},
        {"get_fw_dump", F::S, 0x14, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_fw_dump(h, p, b.big, &b.size, e); }},
        {"port_param", F::B12, 0x15, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_port_param(h, p, &b.param, sizeof b.param, e); }},
        {"vorda_mgmt reset", F::B1, 0x17, 1, false,
         [=](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_vorda_mgmt(u(h), p, 1, &b.vorda, e); }},
        {"create_vport", F::O, 0, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_create_vport(h, p, &b.vp, e); }},
        {"delete_vport", F::O, 0, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_delete_vport(h, p, &b.vp, e); }},
        {"get_vport_info", F::O, 0, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_vport_info(h, p, &b.vpinfo, e); }},
        {"enable_disable_qos", F::B1, 0x19, 7, false,
         [](int h, auto *p, Bufs &, uint32_t *e) { return dvapi_enable_disable_qos(h, p, 7, e); }},
        {"get_qos_config", F::B1, 0x19, 2, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_qos_config(h, p, b.big, 64, e); }},
        {"set_qos_config", F::B1, 0x19, 3, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_set_qos_config(h, p, b.big, 64, e); }},
        {"set_reset_diag_mode", F::B1, 0x1A, 1, false,
         [](int h, auto *p, Bufs &, uint32_t *e) { return dvapi_set_reset_diag_mode(h, p, 1, e); }},
        {"get_board_temp", F::S, 0x1B, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_board_temp(h, p, &b.temp, sizeof b.temp, e); }},
        {"diag_io", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_diag_io(h, p, b.big, 64, b.big + 64, 1, 1, 0, e); }},
        {"read_serdes_params", F::S, 0x1D, 0, false,
         [=](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_read_serdes_params(u(h), p, b.big, 64, e); }},
        {"update_fru_versions", F::B1, 0x1C, 1, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_update_fru_versions(h, p, &b.fru, 4, e); }},
        {"pulse_fru_status", F::B1, 0x1C, 2, false,
         [](int h, auto *p, Bufs &, uint32_t *e) { return dvapi_pulse_fru_status(h, p, e); }},
        {"get_npiv_qos_config", F::G, 0x1E, 3, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_npiv_qos_config(h, p, b.big, 64, e); }},
        {"set_npiv_qos_config", F::G, 0x1E, 2, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_set_npiv_qos_config(h, p, b.big, 64, e); }},
        {"enable npiv qos", F::G, 0x1E, 4, false,
         [](int h, auto *p, Bufs &, uint32_t *e) { return dvapi_enable_disable_npiv_qos(h, p, 7, e); }},
        {"disable npiv qos", F::G, 0x1E, 5, false,
         [](int h, auto *p, Bufs &, uint32_t *e) { return dvapi_enable_disable_npiv_qos(h, p, 0, e); }},
        {"get_npiv_qos_perf", F::G, 0x1E, 6, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_npiv_qos_perf(h, p, b.big, 64, e); }},
        {"get_npiv_qos_list", F::G, 0x1F, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_npiv_qos_list(h, p, b.big, 64, e); }},
        {"get_fce_buffer", F::S, 0x22, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_fce_buffer(h, p, b.big, &b.size, e); }},
        {"serdes_reg_ops", F::B12, 0x23, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_serdes_reg_ops(h, p, &b.serdes, e); }},
        {"serdes_reg_ops_ex", F::B12, 0x24, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_serdes_reg_ops_ex(h, p, &b.serdes_ex, e); }},
        {"get_qos", F::I, 0x25, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) {
             // The 4096-byte buffer is viewed as the configuration record. The 68-byte length
             // passed fits well inside it.
             return dvapi_get_qos(h, p, reinterpret_cast<dva_qos_config *>(b.big), 68, e);
         }},
        {"flash_update_capabilities get", F::S, 0x26, 1, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_flash_update_capabilities(h, p, &b.caps, e, 0); }},
        {"flash_update_capabilities set", F::S, 0x26, 2, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_flash_update_capabilities(h, p, &b.caps, e, 5); }},
        {"get_bbcr_data", F::S, 0x06, 12, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_bbcr_data(h, p, &b.bbcr, e); }},
        {"get_priv_stats", F::S, 0x06, 13, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_priv_stats(h, p, b.big, 64, e); }},
        {"reset_stats", F::O, 0, 0, false,
         [](int, auto *p, Bufs &, uint32_t *e) { return dvapi_reset_stats(p, e); }},
        {"dport_ops", F::O, 0, 0, true,
         [](int, auto *p, Bufs &b, uint32_t *e) { return dvapi_dport_ops(p, 0, b.big, &b.size, e); }},
        {"get_priv_stats_ex", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_priv_stats_ex(h, p, b.big, 64, e, 1); }},
        {"send_els_passthru2", F::S, 0x30, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) {
             // The 64-byte request sits at the start of big and the response area starts at offset
             // 64, with b.size (512) as its room. 64 + 512 stays under 4096.
             return dvapi_send_els_passthru2(h, p, b.big, 64, b.big + 64, &b.size, e);
         }},
        {"get_dport_aens", F::O, 0, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *) { return dvapi_get_dport_aens(h, p, &b.mbx1, &b.mbx2); }, false,
         true},
        {"get_lun_qos_enable", F::S, 0x77, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_lun_qos_enable(h, p, b.big, 1, e); }, true},
        {"get_lun_qos", F::S, 0x76, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_lun_qos(h, p, &b.lun, sizeof b.lun, e); },
         true},
        {"set_lun_qos", F::S, 0x72, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_set_lun_qos(h, p, &b.lun, sizeof b.lun, e); },
         true},
        {"get_port_scm_stats", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_port_scm_stats(h, p, &b.scm, e); }},
        {"get_target_scm_stats", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_target_scm_stats(h, p, &b.scmt, e); }},
        {"get_port_scm_stats_v2", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_port_scm_stats_v2(h, p, &b.scm2, e); }},
        {"get_target_scm_stats_v2", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_target_scm_stats_v2(h, p, &b.scmt2, e); }},
        {"scm_mgmt", F::O, 0, 0, true,
         [](int, auto *p, Bufs &b, uint32_t *e) { return dvapi_scm_mgmt(p, &b.scm_cfg, e); }},
        {"get_secure_port_info", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) {
             // The first 16 bytes and the 64 bytes from offset 16 are separate areas of big, so
             // the two regions do not overlap.
             return dvapi_get_secure_port_info(h, p, b.big, 16, b.big + 16, 64, e);
         }},
        {"get_mpi_fw_dump", F::O, 0, 0, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_mpi_fw_dump(h, p, b.big, &b.size, e); }},
        {"get_lockdown_info", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_lockdown_info(h, p, b.big, 64, e); }},
        {"get_nvme_tgt_info", F::O, 0, 0, false,
         [](int, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_nvme_tgt_info(p, &b.nvme, &b.tgt, e); }},
        {"get_nvme_host_info", F::O, 0, 0, false,
         [](int, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_nvme_host_info(p, &b.host, e); }},
        {"mbx_passthru", F::O, 0, 0, true,
         [](int, auto *p, Bufs &b, uint32_t *e) { return dvapi_mbx_passthru(p, &b.mbx, e); }},
        {"dport_ops_v2", F::O, 0, 0, true,
         [](int, auto *p, Bufs &b, uint32_t *e) { return dvapi_dport_ops_v2(p, &b.dport2, e); }},
        {"get_remote_port_info", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_remote_port_info(h, p, b.big, 512, 1, e); }},
        {"sfp_fw_load_ops", F::O, 0, 0, true,
         [](int h, auto *p, Bufs &b, uint32_t *e) {
             // The 64-byte input sits at the start of big and the 32-byte area at offset 64, so
             // they do not overlap.
             return dvapi_sfp_fw_load_ops(h, p, b.big, 64, 0, 1, b.big + 64, 32, e);
         }},
        {"get_beacon", F::S, 0x06, 8, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_get_beacon(h, p, &b.beacon, e); }},
        {"set_beacon", F::S, 0x07, 8, false,
         [](int h, auto *p, Bufs &b, uint32_t *e) { return dvapi_set_beacon(h, p, b.beacon, e); }},
    };
}

// Calls every row on each of the six port kinds. Each pairing gets a fresh record, fresh buffers,
// a sentinel status and cleared logs, so nothing leaks from one call to the next.
TEST_F(Feature, EveryRowOnEveryKindOfPort)
{
    for (const Row &row : rows()) {
        for (Kind k : {Kind::new_header, Kind::old_header, Kind::sysfs_bsg, Kind::sysfs_netlink, Kind::sysfs_bare,
                       Kind::vport}) {
            // Labels every failure with the row and the port kind, since one loop covers all
            // pairings.
            SCOPED_TRACE(std::string(row.name) + " on " + kind_name(k));
            dvapi_priv_database port = port_of(k);
            Bufs b;
            uint32_t ext = kSentinel;
            clear_logs();
            // Tracing is on only around the call and stderr is captured. The trace therefore holds
            // just this call's messages, which the unsupported-command checks search.
            dv_debug = DV_DBG_ERR | DV_DBG_FLOW;
            testing::internal::CaptureStderr();
            int32_t rc = row.call(port.oshandle, &port, b, &ext);
            // Tracing is switched off before the captured text is collected, so gtest's own output
            // is not traced.
            dv_debug = 0;
            std::string trace = testing::internal::GetCapturedStderr();
            // The logs are read after the call. Earlier calls in the loop were cleared by
            // clear_logs.
            auto ioctls = drv->requests();
            size_t bsgs = bsg->requests().size(), nls = nl->requests().size();
            // Only the two kinds with an open driver handle take the ioctl path. Every sysfs kind,
            // the virtual port included, falls below.
            bool ioctl_port = k == Kind::new_header || k == Kind::old_header;

            // An ioctl port never touches bsg or netlink. Frame::O rows are not sent at all and
            // return 1 with the status untouched.
            if (ioctl_port) {
                EXPECT_EQ(bsgs + nls, 0u);
                if (row.frame == Frame::O) {
                    EXPECT_TRUE(ioctls.empty());
                    EXPECT_EQ(rc, 1);
                    EXPECT_EQ(ext, kSentinel);
                    // diag_io is expected to refuse without printing, while every other Frame::O
                    // row prints the not-supported line.
                    bool silent = std::string(row.name) == "diag_io";
                    EXPECT_EQ(trace.find(std::string("dvapi_") + row.name + ": ioctl driver not supported") !=
                                  std::string::npos,
                              !silent)
                        << trace;
                    continue;
                }
                // ASSERT, because the front request is read next and an empty log would leave
                // nothing to read.
                ASSERT_FALSE(ioctls.empty());
                const dvsim::IoctlRequest &r = ioctls.front();
                // Worked example with number 0x13, not bare: the new header expects 0xC0747913 and
                // the old one 0xC0087913. For the bare row 0x77, the new header expects 0x77 and
                // the old one 0xC0080077.
                uint32_t want = row.bare ? (k == Kind::new_header ? row.number : 0xC0080000u | row.number)
                                         : (k == Kind::new_header ? 0xC0747900u : 0xC0087900u) | row.number;
                // Printed in hex on failure, so a wrong base shows clearly.
                EXPECT_EQ(static_cast<uint32_t>(r.code), want) << std::hex << r.code;
                EXPECT_EQ(r.subcode, row.sub);
                EXPECT_EQ(r.instance, 0);
                // The driver model answers these numbers, or with the default IoctlAnswer
                // registered in SetUp. The test expects that to come back as result 0 and status
                // 0.
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(ext, 0u);
                continue;
            }

            // Ports found through sysfs never reach the ioctl driver.
            EXPECT_TRUE(ioctls.empty());
            // The virtual port counts as neither, so it follows the bare rules unless a case says
            // otherwise.
            bool has_bsg = k == Kind::sysfs_bsg, has_nl = k == Kind::sysfs_netlink;
            // Frames B12, B1 and G go to bsg when the port has a node. Otherwise they go to
            // netlink, but G never does. With neither, B12 gives 2 with an invalid sub-code, while
            // B1 and G give 1 and leave the sentinel.
            switch (row.frame) {
            case Frame::B12:
            case Frame::B1:
            case Frame::G:
                if (has_bsg) {
                    EXPECT_GT(bsgs, 0u);
                    EXPECT_NE(ext, kSentinel);
                } else if (has_nl && row.frame != Frame::G) {
                    EXPECT_GT(nls, 0u);
                    EXPECT_NE(ext, kSentinel);
                } else if (row.frame == Frame::B12) {
                    EXPECT_EQ(bsgs + nls, 0u);
                    EXPECT_EQ(rc, 2);
                    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_INVALID_SUBCODE));
                } else {
                    EXPECT_EQ(bsgs + nls, 0u);
                    EXPECT_EQ(rc, 1);
                    EXPECT_EQ(ext, kSentinel);
                }
                break;
            case Frame::I:
                EXPECT_EQ(bsgs + nls, 0u);
                EXPECT_EQ(rc, 2);
                EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_INVALID_SUBCODE));
                break;
            // Sysfs-form and other commands may use bsg but never netlink. dport_ops without a bsg
            // node is the one row that refuses and prints.
            case Frame::S:
            case Frame::O:
                EXPECT_EQ(nls, 0u) << "no sysfs form goes over netlink";
                if (std::string(row.name) == "dport_ops" && !has_bsg) {
                    EXPECT_EQ(rc, 1);
                    EXPECT_EQ(ext, kSentinel);
                    EXPECT_NE(trace.find("dvapi_dport_ops: not supported for non-bsg sysfs drivers"),
                              std::string::npos);
                    break;
                }
                // Only a lower bound on bsg traffic for bsg_form rows on the bsg port. diag_io is
                // exempted from the check.
                if (row.bsg_form && has_bsg && std::string(row.name) != "diag_io") {
                    EXPECT_GT(bsgs, 0u);
                }
                // A virtual port's host shares its adapter's bsg node.
                if ((!row.bsg_form || !has_bsg) && k != Kind::vport) {
                    EXPECT_EQ(bsgs, 0u);
                }
                // Rows marked no_status keep whatever value they leave, so the sentinel is not
                // checked for them.
                if (!row.no_status) {
                    EXPECT_NE(ext, kSentinel) << "the sysfs form writes the status";
                }
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// I2C exchanges

TEST_F(Feature, I2cTransfersAreCutIntoExchangesOfAtMost64Bytes)
{
    // Filled with i ^ 0x5A, which gives each of the 256 offsets a distinct byte. A chunk copied to
    // the wrong place therefore fails the comparison.
    std::vector<uint8_t> page(256);
    for (size_t i = 0; i < page.size(); i++)
        page[i] = static_cast<uint8_t>(i ^ 0x5A);
    // Device 0xA2 on host 5, the new-header adapter, holds the page the reads below must return.
    sim->i2c(5).set(0xA2, 0, page);
    struct Case {
        uint16_t adr, len;
        std::vector<std::pair<uint16_t, uint16_t>> exchanges; // offset, length
    } cases[] = {
        {0x10, 150, {{0x10, 64}, {0x50, 64}, {0x90, 22}}},
        {0x00, 0, {{0x00, 0}}},
        {0x20, 64, {{0x20, 64}}},
        {0x00, 65, {{0x00, 64}, {0x40, 1}}},
    };
    dvapi_priv_database port = port_of(Kind::new_header);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        clear_logs();
        // One byte longer than the transfer and preset to 0xEE, so a write past the requested
        // length shows in the last byte.
        std::vector<uint8_t> got(c.len + 1, 0xEE);
        uint32_t ext = kSentinel;
        // The option value 3 is passed through and must appear unchanged in every exchange's
        // record.
        ASSERT_EQ(dvapi_get_i2c_buffer(static_cast<uint32_t>(fd_new), &port, 0xA2, c.adr, 3, c.len, got.data(), &ext),
                  0);
        EXPECT_EQ(ext, 0u);
        auto reqs = drv->requests();
        // ASSERT, because the loop below indexes the expected exchanges by the request index.
        ASSERT_EQ(reqs.size(), c.exchanges.size());
        for (size_t i = 0; i < reqs.size(); i++) {
            dva_i2c_access a{};
            // Each exchange's request is exactly one access record. It is copied out to check its
            // fields.
            ASSERT_EQ(reqs[i].request.size(), sizeof a);
            std::memcpy(&a, reqs[i].request.data(), sizeof a);
            EXPECT_EQ(a.device, 0xA2);
            EXPECT_EQ(a.option, 3);
            EXPECT_EQ(a.offset, c.exchanges[i].first);
            EXPECT_EQ(a.length, c.exchanges[i].second);
            // Each exchange expects back a record of the same size it sent.
            EXPECT_EQ(reqs[i].response_len, sizeof a);
        }
        // The bytes read must equal the page from the start offset on. Example: for adr 0x10,
        // got[0] must equal page[0x10].
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.len, page.begin() + c.adr));
        EXPECT_EQ(got[c.len], 0xEE) << "wrote past the transfer";
    }

    // A write lands on the device; the netlink face reads the same bytes.
    std::vector<uint8_t> data(100, 0x33);
    uint32_t ext = kSentinel;
    // 100 bytes at offset 0x80 on device 0xA0. Fewer than 64 would fit one exchange, so this write
    // takes two.
    ASSERT_EQ(dvapi_set_i2c_buffer(static_cast<uint32_t>(fd_new), &port, 0xA0, 0x80, 0, 100, data.data(), &ext), 0);
    // Read straight from the simulated device of host 5, so what landed is checked without going
    // through the library.
    EXPECT_EQ(sim->i2c(5).get(0xA0, 0x80, 100), data);
}

// The fault skips the first matching exchange and hits the second. Only the first 64 bytes may
// arrive, and no third exchange may follow.
TEST_F(Feature, I2cFailureInTheSecondExchangeKeepsTheFirst)
{
    std::vector<uint8_t> page(256, 0x77);
    sim->i2c(5).set(0xA0, 0, page);
    dvapi_priv_database port = port_of(Kind::new_header);
    struct Case {
        const char *name;
        dvsim::Fault fault;
        int32_t rc;
        uint32_t ext;
    } cases[] = {
        {"refused status", dvsim::Fault::ext_status(DV_EXT_FAILED).after(1), 0, DV_EXT_FAILED},
        {"failed call", dvsim::Fault::error(EIO).after(1), -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared per case, so the first case's fault is not still armed during the
        // second.
        sim->faults().clear();
        // Keyed to ioctl number 0x20 with sub-code 2, the sub-code the get_i2c_buffer row expects.
        sim->faults().add("ioctl:0x20:2", c.fault);
        clear_logs();
        std::vector<uint8_t> got(150, 0);
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvapi_get_i2c_buffer(static_cast<uint32_t>(fd_new), &port, 0xA0, 0, 0, 150, got.data(), &ext), c.rc);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(drv->requests().size(), 2u) << "no third exchange";
        // The first exchange's 64 bytes arrive. Every byte after them keeps the 0 the buffer
        // started with.
        EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 64, [](uint8_t v) { return v == 0x77; }));
        EXPECT_TRUE(std::all_of(got.begin() + 64, got.end(), [](uint8_t v) { return v == 0; }));
    }
}

// Offsets are 16 bits: a transfer that would run past 0xFFFF is refused before
// anything is sent, on every transport that cuts exchanges.
TEST_F(Feature, I2cTransferPastTheLastOffsetIsRefusedUnsent)
{
    struct Case {
        Kind kind;
        uint16_t adr, len;
        bool refused;
    } cases[] = {
        {Kind::new_header, 0xFFF0, 32, true},
        {Kind::new_header, 0xFFC0, 64, false},
        {Kind::old_header, 0xFFFF, 2, true},
        {Kind::sysfs_netlink, 0xFFF0, 17, true},
        {Kind::sysfs_netlink, 0xFFF0, 16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + std::to_string(c.adr) + "+" + std::to_string(c.len));
        dvapi_priv_database port = port_of(c.kind);
        clear_logs();
        std::vector<uint8_t> buf(c.len);
        uint32_t ext = kSentinel;
        // The set form is used for every case. On the netlink kind the handle is -1, so u-style
        // conversion gives 0xFFFFFFFF.
        int32_t rc = dvapi_set_i2c_buffer(static_cast<uint32_t>(port.oshandle), &port, 0xA0, c.adr, 0, c.len,
                                          buf.data(), &ext);
        // bsg is not counted because none of these kinds has a bsg node.
        size_t sent = drv->requests().size() + nl->requests().size();
        if (c.refused) {
            EXPECT_EQ(rc, 1);
            // A refused transfer returns 1 with an invalid-parameter status and sends nothing on
            // either transport.
            EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_INVALID_PARAMETER));
            EXPECT_EQ(sent, 0u);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(ext, 0u);
            EXPECT_GT(sent, 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// The ioctl leg

TEST_F(Feature, DumpReadsReturnTheDriversResponseLengthWhateverTheOutcome)
{
    // fw dump and fce return the driver's response length through size. els passthru2 leaves it
    // alone.
    struct Case {
        const char *name;
        uint8_t number;
        std::function<int32_t(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *)> call;
        bool size_back;
    } cases[] = {
        {"fw dump", 0x14, dvapi_get_fw_dump, true},
        {"fce", 0x22, dvapi_get_fce_buffer, true},
        {"els passthru2", 0x30,
         [](int h, dvapi_priv_database *p, uint8_t *b, uint32_t *sz, uint32_t *e) {
             return dvapi_send_els_passthru2(h, p, b, 16, b, sz, e);
         },
         false},
    };
    // Both ioctl kinds, each command, with the call succeeding and then failing with EIO.
    for (Kind k : {Kind::new_header, Kind::old_header}) {
        dvapi_priv_database port = port_of(k);
        for (const Case &c : cases) {
            for (bool fail_call : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " on " + kind_name(k) + (fail_call ? ", call failed" : ""));
                // Re-registered on every pass so the answer reflects the current fail_call. The
                // answer always claims 8192 bytes, more than the 64-byte buffer.
                drv->on(c.number, [&](const dvsim::IoctlRequest &) {
                    dvsim::IoctlAnswer a;
                    a.status = DV_EXT_BUFFER_TOO_SMALL;
                    a.response_len = 8192;
                    a.error = fail_call ? EIO : 0;
                    return a;
                });
                uint8_t buf[64] = {};
                // size starts at the buffer's 64 bytes, so any other value afterwards came from
                // the driver's answer.
                uint32_t size = sizeof buf, ext = kSentinel;
                int32_t rc = c.call(port.oshandle, &port, buf, &size, &ext);
                EXPECT_EQ(rc, fail_call ? -1 : 0);
                EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_BUFFER_TOO_SMALL)) << "the status after a failed call too";
                // Example: a dump read expects size 8192 afterwards even when the call failed. els
                // passthru2 must still show 64.
                EXPECT_EQ(size, c.size_back ? 8192u : sizeof buf);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The bridge chip

TEST_F(Feature, VordaRequestsTravelPackedByteForByte)
{
    // The addresses of these buffers are put into the expected records, so they must stay alive
    // through the loop.
    uint8_t image[8] = {}, data[8] = {};
    struct Case {
        uint16_t op;
        std::function<void(SD_VORDA_MGT &)> fill;
        // Only the leading bytes are listed. The rest of the 28-byte record must be zero.
        std::vector<uint8_t> bytes; // the 28-byte record, addresses patched in below
        size_t addr_at;             // where the 64-bit address sits (0: none)
        uint8_t *addr;
    } cases[] = {
        {1, [](SD_VORDA_MGT &m) { m.sp.VordaReset = {0x0102, 0x0304}; },
         {0x02, 0x01, 0x04, 0x03}, 0, nullptr},
        {2, [](SD_VORDA_MGT &m) { m.sp.VordaGetFwVer.FwVersion = 0xFFFFFFFF; }, {}, 0, nullptr},
        {3,
         [&](SD_VORDA_MGT &m) {
             m.sp.VordaUpdateFw.Flags = 8;
             m.sp.VordaUpdateFw.Reserved = 0x1111;
             m.sp.VordaUpdateFw.TotalByteCount = 0x01020304;
             m.sp.VordaUpdateFw.pFwDataBytes = image;
         },
         {0x08, 0x00, 0x11, 0x11, 0x04, 0x03, 0x02, 0x01}, 8, image},
        {4,
         [&](SD_VORDA_MGT &m) {
             m.sp.VordaManageInfo.Operation = 2;
             m.sp.VordaManageInfo.Reserved = 0;
             m.sp.VordaManageInfo.Parameters.VordaConfig = {5, 1, 2};
             m.sp.VordaManageInfo.TotalByteCount = 8;
             m.sp.VordaManageInfo.pDataBytes = data;
         },
         {0x02, 0x00, 0x00, 0x00, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0}, 20, data},
    };
    dvapi_priv_database port = port_of(Kind::new_header);
    // No fault is armed for the four operations, so each must return 0 with status 0.
    sim->faults().clear();
    for (Case &c : cases) {
        SCOPED_TRACE(c.op);
        SD_VORDA_MGT m{};
        c.fill(m);
        clear_logs();
        uint32_t ext = kSentinel;
        ASSERT_EQ(dvapi_vorda_mgmt(static_cast<uint32_t>(fd_new), &port, c.op, &m, &ext), 0);
        EXPECT_EQ(ext, 0u);
        auto reqs = drv->requests();
        ASSERT_EQ(reqs.size(), 1u);
        // The operation number travels as the ioctl sub-code.
        EXPECT_EQ(reqs[0].subcode, c.op);
        EXPECT_EQ(reqs[0].response_len, 28u);
        std::vector<uint8_t> want(28, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), want.begin());
        if (c.addr) {
            // The address is widened to 64 bits and placed in host byte order at addr_at, the same
            // way the record is expected to carry it.
            uint64_t a = reinterpret_cast<uintptr_t>(c.addr);
            std::memcpy(want.data() + c.addr_at, &a, 8);
        }
        EXPECT_EQ(reqs[0].request, want);
        if (c.op == 2) {
            // The driver model's answer to operation 2 replaces the preset 0xFFFFFFFF with
            // 0x00030201.
            EXPECT_EQ(m.sp.VordaGetFwVer.FwVersion, 0x00030201u);
        }
    }

    // The version is copied only when both result and status are 0.
    sim->faults().add("ioctl:0x17:2", dvsim::Fault::ext_status(DV_EXT_FAILED, 1));
    SD_VORDA_MGT m{};
    m.sp.VordaGetFwVer.FwVersion = 0xDEAD;
    uint32_t ext = kSentinel;
    // Result 0 with a failed status. FwVersion keeps 0xDEAD, as the comment above states.
    EXPECT_EQ(dvapi_vorda_mgmt(static_cast<uint32_t>(fd_new), &port, 2, &m, &ext), 0);
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_FAILED));
    EXPECT_EQ(m.sp.VordaGetFwVer.FwVersion, 0xDEADu);

    // Operations outside 1 to 4 send nothing and leave the status.
    for (uint16_t op : {0, 5}) {
        clear_logs();
        ext = kSentinel;
        // m still holds 0xDEAD from the case above. The call must return 1 without sending or
        // touching ext.
        EXPECT_EQ(dvapi_vorda_mgmt(static_cast<uint32_t>(fd_new), &port, op, &m, &ext), 1);
        EXPECT_EQ(ext, kSentinel);
        EXPECT_TRUE(drv->requests().empty());
    }
}

TEST_F(Feature, VordaOnSysfsPortsByTheirForms)
{
    // A reset over netlink asks for the diagnostic firmware only with Flags 1.
    for (uint16_t flags : {1, 2, 0}) {
        SCOPED_TRACE(flags);
        dvapi_priv_database port = port_of(Kind::sysfs_netlink);
        SD_VORDA_MGT m{};
        m.sp.VordaReset.Flags = flags;
        uint32_t ext = kSentinel;
        // The handle is 0; the sysfs forms use the record rather than a driver handle.
        EXPECT_EQ(dvapi_vorda_mgmt(0, &port, 1, &m, &ext), 0);
        EXPECT_EQ(ext, 0u);
        EXPECT_EQ(nl->reset_diag_fw(12), flags == 1 ? 1 : 0);
    }
    // The version is the attribute's on every sysfs port, a bsg node or not:
    // nothing goes to bsg or netlink. Without the attribute: "not there".
    for (bool attr : {false, true}) {
        for (Kind k : {Kind::sysfs_bsg, Kind::sysfs_netlink, Kind::sysfs_bare}) {
            SCOPED_TRACE(std::string(kind_name(k)) + (attr ? " with the attribute" : ""));
            dvapi_priv_database port = port_of(k);
            // Opening the stream creates or empties the attribute file. Without the attribute, the
            // file is removed before the call, so the read finds nothing.
            std::ofstream version(sim->sys_path("class/scsi_host/host" + std::to_string(port.host_no) +
                                                "/whxx_fw_version"),
                                  std::ios::trunc);
            if (attr)
                version << (1000 + port.host_no) << "\n";
            else
                std::filesystem::remove(sim->sys_path("class/scsi_host/host" + std::to_string(port.host_no) +
                                                      "/whxx_fw_version"));
            version.close();
            clear_logs();
            SD_VORDA_MGT m{};
            uint32_t ext = kSentinel;
            EXPECT_EQ(dvapi_vorda_mgmt(0, &port, 2, &m, &ext), 0);
            EXPECT_EQ(ext, attr ? 0u : static_cast<uint32_t>(DV_EXT_NOT_FOUND));
            // Example: host 12 writes 1012, which must come back as the version. Without the
            // attribute, FwVersion keeps the 0 from m{}.
            EXPECT_EQ(m.sp.VordaGetFwVer.FwVersion, attr ? 1000 + port.host_no : 0u);
            // The version comes from the sysfs attribute alone. Neither transport log may grow.
            EXPECT_EQ(bsg->requests().size() + nl->requests().size(), 0u);
        }
    }
    // Management and download: bsg first, then netlink; neither sends nothing.
    struct Case {
        Kind kind;
        uint16_t op;
        int32_t rc;
        bool bsg, nl;
    } cases[] = {
        {Kind::sysfs_bsg, 3, 0, true, false},  {Kind::sysfs_bsg, 4, 0, true, false},
        {Kind::sysfs_netlink, 3, 0, false, true}, {Kind::sysfs_netlink, 4, 0, false, true},
        {Kind::sysfs_bare, 3, 1, false, false},  {Kind::sysfs_bare, 4, 1, false, false},
    };
    // 16 bytes with a recognisable start, passed as the data for both operations.
    uint8_t bytes[16] = {1, 2, 3, 4};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kind_name(c.kind)) + " op " + std::to_string(c.op));
        dvapi_priv_database port = port_of(c.kind);
        clear_logs();
        SD_VORDA_MGT m{};
        if (c.op == 3)
            m.sp.VordaUpdateFw = {0, 0, sizeof bytes, bytes};
        else
            m.sp.VordaManageInfo = {1, 0, {}, sizeof bytes, bytes};
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvapi_vorda_mgmt(0, &port, c.op, &m, &ext), c.rc);
        // Exactly one transport, or none for the bare port, must have a logged request.
        EXPECT_EQ(bsg->requests().empty(), !c.bsg);
        EXPECT_EQ(nl->requests().empty(), !c.nl);
        // With neither transport, the call returns 1 and leaves the sentinel.
        if (!c.bsg && !c.nl) {
            EXPECT_EQ(ext, kSentinel);
        }
    }
}

// ---------------------------------------------------------------------------
// The FRU status pulse

// A refused step ends the pulse: after a refused read the record holds no
// register value, and writing it back would clear the register's other bits.
TEST_F(Feature, FruPulseStopsAtARefusedStep)
{
    // Each case refuses one step of the pulse and counts the requests made before it stops.
    struct Case {
        Kind kind;
        const char *fault; // the step refused
        size_t steps;      // requests made
        uint8_t reg;       // the register afterwards (the simulated bsg and
                           // netlink drivers carry out a write they then fail)
    } cases[] = {
        {Kind::new_header, "ioctl:0x1c:2", 1, 0x13}, {Kind::old_header, "ioctl:0x1c:3", 2, 0x13},
        {Kind::sysfs_bsg, "bsg:0xc", 1, 0x13},       {Kind::sysfs_bsg, "bsg:0xd", 2, 0x03},
        {Kind::sysfs_netlink, "nl:12", 1, 0x13},     {Kind::sysfs_netlink, "nl:13", 2, 0x03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + c.fault);
        sim->faults().clear();
        // Every transport's register starts at 0x13 in each case, so the value afterwards shows
        // exactly what the pulse wrote.
        drv->port(5).fru_status = 0x13;
        drv->port(9).fru_status = 0x13;
        // The bsg setter takes the value first and the host second. The netlink setter takes the
        // host first.
        bsg->set_fru_status(0x13, 11);
        nl->set_fru_status(12, 0x13);
        // The bsg form reads no vendor word: its refusal is a refused call.
        sim->faults().add(c.fault, c.kind == Kind::sysfs_bsg ? dvsim::Fault::refuse(1)
                                                             : dvsim::Fault::ext_status(DV_EXT_FAILED, 1));
        dvapi_priv_database port = port_of(c.kind);
        clear_logs();
        uint32_t ext = kSentinel;
        int32_t rc = dvapi_pulse_fru_status(port.oshandle, &port, &ext);
        // The ioctl forms return 0 and carry the refusal in the status.
        if (c.kind == Kind::new_header || c.kind == Kind::old_header) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_FAILED));
        } else {
            // The sysfs forms may report a refusal either through the result or through a non-zero
            // status.
            EXPECT_TRUE(rc != 0 || (ext != 0 && ext != kSentinel)) << rc << " " << ext;
        }
        // All three logs are summed, because only the port's own transport should have any
        // request.
        EXPECT_EQ(drv->requests().size() + bsg->requests().size() + nl->requests().size(), c.steps);
        uint8_t reg = c.kind == Kind::new_header   ? drv->port(5).fru_status
                      : c.kind == Kind::old_header ? drv->port(9).fru_status
                      : c.kind == Kind::sysfs_bsg  ? bsg->fru_status(11)
                                                   : nl->fru_status(12);
        EXPECT_EQ(reg, c.reg) << "no step follows a refused one";
    }
    // Unrefused, the pulse leaves the register's other bits as they were.
    sim->faults().clear();
    // 0x0B has bit 0x10 clear. The writes expected are 0x0B and then 0x1B, which differ only in
    // that bit.
    drv->port(5).fru_status = 0x0B;
    dvapi_priv_database port = port_of(Kind::new_header);
    clear_logs();
    uint32_t ext = kSentinel;
    EXPECT_EQ(dvapi_pulse_fru_status(fd_new, &port, &ext), 0);
    EXPECT_EQ(ext, 0u);
    // The model records every write, in order. The other bits, 0x0B, survive both writes.
    EXPECT_EQ(drv->port(5).fru_status_writes, (std::vector<uint8_t>{0x0B, 0x1B}));
}

// ---------------------------------------------------------------------------
// Virtual-port information and NVMe identity through sysfs

TEST_F(Feature, VirtualPortInformation)
{
    // Each case sets the driver limit, chip, used count and state text, then checks the free count
    // and state the library reports.
    struct Case {
        const char *name;
        uint16_t max_vports, device_id;
        uint32_t used;
        const char *state; // port_state text; nullptr: as laid out ("Offline")
        uint32_t free, state_out;
    } cases[] = {
        {"driver's limit", 10, 0x7520, 3, nullptr, 7, 0},
        {"unlisted chip", 0, 0x7520, 4, "Online", 250, 1},
        {"listed chip", 0, 0x7380, 27, "Online", 100, 1},
        {"the one chip of 63", 0, 0x7251, 3, "Offline", 60, 0},
        {"another state leaves it", 0, 0x7520, 1, "Linkdown", 253, 0x55},
        // Deletions lower the count even without a record, so it can pass
        // the limit: nothing is free then, never a wrapped count.
        {"more used than the limit", 2, 0x7520, 3, "Online", 0, 1},
    };
    // The state file of host 14, the virtual port laid out in kFleet.
    std::string state_file = sim->sys_path("class/fc_host/host14/port_state");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first case keeps the laid-out text; every later case writes its own.
        if (c.state)
            std::ofstream(state_file, std::ios::trunc) << c.state << "\n";
        // phy is shared through phy_info, so these values reach the record built just below.
        phy.max_vports = c.max_vports;
        phy.device_id = c.device_id;
        phy.vp_inuse = c.used;
        dvapi_priv_database vp = port_of(Kind::vport);
        // The same name as the fleet's virtual port. It must come back unchanged in info.wwpn.
        std::memcpy(vp.wwpn, "\x21\x01\x00\x0e\x1e\x00\x00\x0b", 8);
        EXT_VPORT_INFO info;
        // Preset to 0x55 bytes, so any field left unwritten reads 0x55555555.
        std::memset(&info, 0x55, sizeof info);
        uint32_t ext = kSentinel;
        // The handle -1 is passed; the virtual port is reached through sysfs.
        EXPECT_EQ(dvapi_get_vport_info(-1, &vp, &info, &ext), 0);
        EXPECT_EQ(ext, 0u);
        EXPECT_EQ(info.used, c.used);
        EXPECT_EQ(info.free, c.free);
        EXPECT_EQ(info.id, 1u);
        EXPECT_EQ(info.state, c.state_out == 0x55 ? 0x55555555u : c.state_out);
        EXPECT_EQ(info.bound, 0x55555555u) << "not written";
        EXPECT_EQ(std::memcmp(info.wwpn, vp.wwpn, 8), 0);
    }
    // A record without its PCI function reaches nothing.
    dvapi_priv_database vp = port_of(Kind::vport);
    vp.phy_info = nullptr;
    EXT_VPORT_INFO info{};
    uint32_t ext = kSentinel;
    EXPECT_EQ(dvapi_get_vport_info(-1, &vp, &info, &ext), 0);
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_NOT_FOUND));
}

TEST_F(Feature, NvmeHostIdentityFromTheHostFiles)
{
    // Writes through the Sim's path mapping, creating parent directories, so files land in the
    // simulated tree.
    auto put = [&](const char *path, const std::string &text) {
        std::string real = sim->map_path(path);
        std::filesystem::create_directories(std::filesystem::path(real).parent_path());
        std::ofstream(real, std::ios::trunc | std::ios::binary) << text;
    };
    // Removing a file that is not there leaves nothing behind, so each case starts without a file
    // it does not list.
    auto drop = [&](const char *path) { std::filesystem::remove(sim->map_path(path)); };
    std::string long_nqn(300, 'q');
    struct Case {
        const char *name;
        const char *hostid; // nullptr: no file
        const char *hostnqn;
        std::vector<uint8_t> id;
        std::string nqn;
    } cases[] = {
        {"uuid", "7f3a5c2e-1b4d-4e8f-9a6b-0c1d2e3f4a5b\n", "nqn.2014-08.org.nvmexpress:uuid:1\n\n",
         {0x7F, 0x3A, 0x5C, 0x2E, 0x1B, 0x4D, 0x4E, 0x8F, 0x9A, 0x6B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B},
         "nqn.2014-08.org.nvmexpress:uuid:1"},
        {"prefix and short id", "0x0102\n", long_nqn.c_str(),
         {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::string(255, 'q')},
        {"no files", nullptr, nullptr, std::vector<uint8_t>(16, 0), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hostid)
            put("/etc/nvme/hostid", c.hostid);
        else
            drop("/etc/nvme/hostid");
        if (c.hostnqn)
            put("/etc/nvme/hostnqn", c.hostnqn);
        else
            drop("/etc/nvme/hostnqn");
        dvapi_priv_database port = port_of(Kind::sysfs_bsg);
        EXT_NVME_HOST_INFO info;
        // Preset to 0x55, so a byte left unwritten shows in the checks below.
        std::memset(&info, 0x55, sizeof info);
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvapi_get_nvme_host_info(&port, &info, &ext), 0);
        EXPECT_EQ(ext, 0u);
        EXPECT_EQ(std::vector<uint8_t>(info.HostId, info.HostId + 16), c.id);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.HostNQN)), c.nqn);
        // Byte 255 must be the terminator even when the file ran past it.
        EXPECT_EQ(info.HostNQN[255], 0);
    }
}

TEST_F(Feature, NvmeTargetIdentityFromTheControllersIdentifyData)
{
    dvapi_priv_database port = port_of(Kind::sysfs_bsg);
    dvapi_nvme_cnt_info nvme{};
    // Index 3 is the NVMe entry under host 11 in kFleet, so the simulated sg_inq answers for it.
    nvme.nvme_idx = 3;
    // The controller number in the output must come from this field, 0x1234, whatever the identify
    // data holds.
    nvme.controller_id = 0x1234; // the entry's, not the data's
    EXT_NVME_TGT_INFO info;
    std::memset(&info, 0x55, sizeof info);
    uint32_t ext = kSentinel;
    ASSERT_EQ(dvapi_get_nvme_tgt_info(&port, &nvme, &info, &ext), 0);
    EXPECT_EQ(ext, 0u);
    // The library runs sg_inq on the controller's device node with stderr discarded. The Sim
    // records the exact text.
    EXPECT_EQ(sim->commands().back(), "sg_inq -o -r /dev/nvme3 2> /dev/null");
    EXPECT_EQ(info.VendorId, 0xD11D);
    EXPECT_EQ(info.SubvendorId, 0xD11D);
    // Serial and model are space-padded to 20 and 40 bytes, not NUL-terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.Serial), 20), "SN0042" + std::string(14, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.Model), 40), "DV NVMe target" + std::string(26, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.FWRevision), 8), "DV1.0   ");
    EXPECT_EQ(info.IEEE_OUI[1], 0x0E);
    EXPECT_EQ(info.IEEE_OUI[2], 0x1E);
    EXPECT_EQ(info.ControllerNumber, 0x1234);
    EXPECT_EQ(info.FruGUID[0], 0xA0);
    EXPECT_EQ(info.FruGUID[15], 0xAF);
    EXPECT_STREQ(reinterpret_cast<const char *>(info.NQN), "nqn.2024-01.dv:nvme3");
    // Fields the identify data does not fill keep the 0x55 preset.
    EXPECT_EQ(info.Reserved0, 0x55) << "the other bytes are not written";
    EXPECT_EQ(info.Reserved[0], 0x55);

    // A controller that sg_inq cannot read: the command's failure, status 9.
    struct Case {
        const char *name;
        std::string output;
        int status;
    } cases[] = {
        {"exit status", std::string(4096, 'x'), 1},
        {"no output", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // nvme9 matches no entry in kFleet. Each case sets its own output and exit status for that
        // command.
        sim->on_command("sg_inq -o -r /dev/nvme9 ", c.output, c.status);
        nvme.nvme_idx = 9;
        ext = kSentinel;
        // Both a non-zero exit with output and a zero exit with no output return 1 with not-found.
        EXPECT_EQ(dvapi_get_nvme_tgt_info(&port, &nvme, &info, &ext), 1);
        EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_NOT_FOUND));
    }
}

TEST(ShellCommand, OutputIsReadRawAndFailuresAreOne)
{
    // An empty fleet is enough because only the shell helpers are exercised.
    dvsim::Sim sim(dvsim::Fleet::from_json(R"({ "adapters": [] })"));
    // Six bytes with embedded NULs, built with an explicit length so they are not cut at the first
    // NUL.
    std::string raw("A\0B\0\0C", 6);
    sim.on_command("dvtool raw", raw, 0);
    sim.on_command("dvtool fail", "partial", 2);
    sim.on_command("dvtool long", std::string(100, 'z'), 0);
    struct Case {
        const char *cmd;
        uint32_t size;
        int32_t rc;
        std::string out; // the buffer's first bytes afterwards
        bool ran;
    } cases[] = {
        {"dvtool raw", 16, 0, raw, true},
        {"dvtool fail", 16, 1, "partial", true},
        {"dvtool none", 16, 1, "", true},  // unknown: no output, status 127
        {"dvtool long", 10, 0, std::string(10, 'z'), true},
        // Never a second command, a substitution or a redirection of our own.
        {"dvtool raw; rm -rf /", 16, 1, "", false},
        {"dvtool $(reboot)", 16, 1, "", false},
        {"dvtool raw\nreboot", 16, 1, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        size_t before = sim.commands().size();
        // One byte longer than the size given and zero-filled, so the byte after the allowed size
        // shows any overrun.
        std::vector<char> buf(c.size + 1, 0);
        char cmd[64];
        // A writable copy is passed, cut to 63 characters.
        std::snprintf(cmd, sizeof cmd, "%s", c.cmd);
        EXPECT_EQ(dvsysfs_exec_shell_cmd(cmd, buf.data(), c.size), c.rc);
        EXPECT_EQ(std::string(buf.data(), c.out.size()), c.out);
        EXPECT_EQ(sim.commands().size() > before, c.ran);
    }
    char out[4];
    // A null command returns 1.
    EXPECT_EQ(dvsysfs_exec_shell_cmd(nullptr, out, 4), 1);
    char cmd[] = "dvtool raw";
    // A null output buffer also returns 1.
    EXPECT_EQ(dvsysfs_exec_shell_cmd(cmd, nullptr, 4), 1);

    struct Word {
        const char *w;
        bool ok;
    } words[] = {{"nvme0n1", true}, {"/dev/nvme0n1", true}, {"", false}, {"a b", false}, {"x;y", false},
                 {"$(id)", false}};
    for (const Word &w : words)
        EXPECT_EQ(dvsysfs_shell_word_ok(w.w), w.ok) << w.w;
}

} // namespace
