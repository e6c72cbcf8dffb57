// Where each management call goes on each kind of port: the new or the old
// ioctl node, the bsg node, the netlink socket, the fabric (an ELS), or none
// of them (a sysfs attribute, or a refusal with nothing sent), with the
// status the call returns. One fleet per port kind, the same adapters in each.
#include "sdmapi/dv_query.h"

#include "flash_sim.h"
#include "mgmt_fixture.h"

#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_mgmt_calls.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/devattrs.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_fabric.h"
#include "sim/sim_ioctl.h"
#include "sim/sim_netlink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace mgmt_transports_tests {

namespace {

// Host 5: jkxx with a target, an NVMe controller, a virtual port (host 8,
// logged in to the same target) and the QoS region of its function; host 9 the adapter with the bridge
// chip (whxx), host 10 jfxx, host 11 wbxx, host 7 jgxx's base ID.
std::string fleet_json(const std::string &transport)
{
    // The transport key and value, spliced into every adapter. For "netlink" it is `"transport":
    // "netlink"`; only "ioctl-old" also carries the driver name "dvfcx".
    const std::string t = R"("transport": ")" + transport + "\"" +
                          (transport == "ioctl-old" ? R"(, "driver": "dvfcx")" : "");
    // One adapter with a single function, given a leading comma so it follows the jkxx entry. Its
    // WWNN and WWPN differ only in the first byte (20 and 21) and both end in the host number,
    // e.g. host 9 ends in ":09".
    auto plain = [&](const char *serial, const char *id, const char *pci, int host) {
        // Two hex digits and the terminator: host 10 prints as "0a", so its WWNN ends in ":0a". A
        // host above 0xff would be cut to its first two digits by snprintf.
        char wwn[3];
        std::snprintf(wwn, sizeof wwn, "%02x", host);
        return std::string(R"(, { "serial_num": ")") + serial + "\", " + t + R"(, "device_id": ")" + id +
               R"(", "functions": [ { "pci": ")" + pci + R"(", "host": )" + std::to_string(host) +
               R"(, "wwnn": "20:00:00:0e:1e:00:00:)" + wwn + R"(", "wwpn": "21:00:00:0e:1e:00:00:)" + wwn +
               R"(" } ] })";
    };
    // The jkxx adapter is written out in full, with a flash of 0x40000 bytes and one region (code
    // 135, 0x200 bytes at 0x10000), and takes its functions from mgmttest::kJkFunctions. The four
    // one-function adapters follow in order before the array is closed.
    return R"({ "adapters": [
  { "serial_num": "JK00000005", )" +
           t + R"(, "device_id": "0x7800",
    "flash": { "size": "0x40000", "sector_size": "0x1000",
               "regions": [ { "code": "135", "start": "0x10000", "size": "0x200" } ] },
    )" + mgmttest::kJkFunctions + " }" +
           plain("WH00000009", "0x7260", "0000:06:00.0", 9) + plain("JF00000010", "0x7380", "0000:07:00.0", 10) +
           plain("WB00000011", "0x8411", "0000:08:00.2", 11) + plain("JG00000007", "0x7460", "0000:09:00.0", 7) +
           "\n] }";
}

// The host numbers the fleet gives each port. VPORT has no adapter entry of its own in the fleet
// JSON, and JG's host 7 is below the rest although its adapter is listed last.
enum Host : uint32_t { JK = 5, VPORT = 8, WH = 9, JF = 10, WB = 11, JG = 7 };

// The arguments of every call, valid for each (the F_Port as the ELS target,
// which every port's fabric answers).
struct Args {
    // One buffer shared by the calls. Requests use its start and responses start at offset 64 so
    // they do not overlap, and SDGetTraceBuffer is offered all 0x30000 bytes.
    uint8_t buf[0x30000];
    uint32_t word;
    SD_UINT16 half;
    SD_SFP_DATA sfp;
    DESTINATIONADDRESS target, fport, nvme;
    SD_VORDA_MGT vorda;
    VPORT_INFO vport;
    BOARD_TEMP temp;
    BBCRDATA bbcr;
    DPORT_DATA dport;
    DPORT_DATA_V2 dport2;
    SD_LUN_QOS lun_qos;
    uint8_t enable;
    uint16_t mbx_in[32], mbx_out[32];
    SDM_QOS_CONFIG qos;
    SECUREPORTINFO secure;
    SYSTEM_LOCKDOWN_INFO lockdown;
    NVMETGTINFO nvme_target;
    NVMEHOSTINFO nvme_host;
    SCMSTATISTICS scm;
    STATISTICS stats;
    SCMHOSTCONFIG scm_config;
    std::vector<uint8_t> rports;

    // Zeroes every field, then sets only those a call needs non-zero. Running it before each row
    // means no call sees what an earlier call wrote.
    void reset()
    {
        *this = Args{};
        target.AddressType = SD_ADDRESS_PORT_WWN;
        // The remote target's WWPN is 21:00:00:0e:1e:00:01:00. The NVMe address is the same WWPN
        // with byte 6 changed from 0x01 to 0x02.
        const uint8_t remote[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0x01, 0x00};
        std::memcpy(target.AddressUsing.PortWWN, remote, 8);
        nvme = target;
        nvme.AddressUsing.PortWWN[6] = 0x02; // the NVMe controller's port
        // Port ID FF:FF:FE is the well-known Fibre Channel fabric login address, which
        // SDSendElsPassThru uses as its destination.
        fport.AddressType = SD_ADDRESS_PORT_ID;
        fport.AddressUsing.PortID[0] = 0xFF;
        fport.AddressUsing.PortID[1] = 0xFF;
        fport.AddressUsing.PortID[2] = 0xFE;
        // The VORDA request describes 4096 bytes starting at buf.
        vorda.sp.VordaManageInfo.TotalByteCount = 4096;
        vorda.sp.VordaManageInfo.pDataBytes = buf;
        // Only the first mailbox word is set; the other 31 input words stay zero from the reset.
        mbx_in[0] = 0x01;
        // One QoS entry, so SDGetQoS and SDSetQoS see a non-empty configuration.
        qos.NumEntries = 1;
        // Room for the RPORTINFO header plus four RPORTENTRY records. The first byte is set to 4,
        // matching the four entries the buffer can hold.
        rports.assign(offsetof(RPORTINFO, Ports) + 4 * sizeof(RPORTENTRY), 0);
        rports[0] = 4;
    }
};

// The lambdas in calls() capture this object by reference through g_args. It therefore has to
// outlive the static list, which a global does.
Args g_args_storage;
// Written by the SDCreateVport row and read by the SDDeleteVport row. The delete is only
// meaningful because it comes right after the create in the list.
uint32_t g_created; // the index SDCreateVport gave
Args *const g_args = &g_args_storage;

// A row: the call, a port that each of its gates admits, and per port kind
// where the call went and the status it returned, in hex ("old 0": answered
// on the old node, "none 20000075": nothing sent anywhere). The columns:
// sysfs with bsg, sysfs with netlink, sysfs with neither, the new ioctl node,
// the old one, and the virtual port of the sysfs-bsg adapter (host 8, which
// answers for the call's gates as the jkxx it belongs to). A sysfs attribute
// that the simulator does not lay out answers extended status 9 (2000006d).
struct Call {
    const char *name;
    uint32_t host;
    std::vector<std::string> want;
    // Called with the port's handle and a virtual-port index; only SDVportGetinfo uses the index.
    std::function<SD_UINT32(int, uint32_t vp_idx)> run;
};

// The list is built on the first call and reused for every port kind. Each lambda reads its
// arguments from *g_args, which the test resets before each run.
const std::vector<Call> &calls()
{
    Args &a = *g_args;
    static const std::vector<Call> list = {
        {"SDGetBeaconControl", JK,
         {"none 0", "none 0", "none 0", "new 0", "old 0", "none 0"}, [&](int d, uint32_t) { return SDGetBeaconControl(d, &a.word); }},
        {"SDUpdateBeaconControl", JK,
         {"none 0", "none 0", "none 0", "new 0", "old 0", "none 20000066"}, [&](int d, uint32_t) { return SDUpdateBeaconControl(d, DV_BEACON_ON); }},
        {"SDGetFwDump", JK,
         {"none 0", "none 0", "none 0", "new 0", "old 0", "none 20000073"},
         [&](int d, uint32_t) {
             // The in/out length has to be set inside the lambda, because reset() zeroes it before
             // the call.
             a.word = 4096;
             return SDGetFwDump(d, 0, a.buf, &a.word);
         }},
        {"SDGetMPIFwDump", JK,
         {"none 2000007b", "none 2000007b", "none 2000007b", "none 20000066", "none 20000066", "none 20000073"},
         [&](int d, uint32_t) {
             a.word = 4096;
             return SDGetMPIFwDump(d, 0, a.buf, &a.word);
         }},
        {"SDGetSFPData", JK,
         {"none 2000006d", "none 2000006d", "none 2000006d", "new 0", "old 0", "none 2000006d"}, [&](int d, uint32_t) { return SDGetSFPData(d, 0, &a.sfp, sizeof a.sfp); }},
        {"SDReadSFPData", JK,
         {"bsg 0", "nl 0", "none 20000070", "new 0", "old 0", "bsg 0"},
         [&](int d, uint32_t) { return SDReadSFPData(d, 0, 0xA0, a.buf, 16, 0, 0, &a.half); }},
        {"SDWriteSFPData", JK,
         {"bsg 0", "nl 0", "none 20000070", "new 0", "old 0", "bsg 0"},
         [&](int d, uint32_t) { return SDWriteSFPData(d, 0, 0xA0, a.buf, 16, 0, 0, &a.half); }},
        {"SDGetTargetTolmexLinkSpeed", JK,
         {"bsg 0", "nl 0", "none 20000070", "new 0", "old 0", "bsg 0"},
         [&](int d, uint32_t) { return SDGetTargetTolmexLinkSpeed(d, 0, &a.target, &a.word); }},
        {"SDSetTargetTolmexLinkSpeed", JK,
         {"bsg 0", "nl 0", "none 20000070", "new 0", "old 0", "bsg 0"},
         [&](int d, uint32_t) { return SDSetTargetTolmexLinkSpeed(d, 0, 1, &a.target, 0x16); }},
        {"SDVordaMgt", WH,
         {"none 2000006d", "none 2000006d", "none 2000006d", "new 0", "old 0", "none 20000066"}, [&](int d, uint32_t) { return SDVordaMgt(d, DV_VORDA_GET_FW_VERSION, &a.vorda); }},
        {"SDVordaMgt 4", WB,
         {"bsg 0", "nl 0", "none 2000006d", "new 0", "old 0", "none 20000066"}, [&](int d, uint32_t) { return SDVordaMgt(d, 4, &a.vorda); }},
        {"SDGetBoardTemp", JK,
         {"none 2000006d", "none 2000006d", "none 2000006d", "new 0", "old 0", "none 2000006d"}, [&](int d, uint32_t) { return SDGetBoardTemp(d, 0, &a.temp, sizeof a.temp); }},
        {"SDReadSerdesParams", JF,
         {"none 2000006d", "none 2000006d", "none 2000006d", "new 0", "old 0", "none 20000066"}, [&](int d, uint32_t) { return SDReadSerdesParams(d, a.buf, 64); }},
        {"SDGetTraceBuffer", JK,
         {"none 2000006d", "none 2000006d", "none 2000006d", "new 0", "old 0", "none 2000006d"},
         [&](int d, uint32_t) {
             // Offers the whole 0x30000-byte buffer as the trace length.
             a.word = sizeof a.buf;
             return SDGetTraceBuffer(d, a.buf, &a.word);
         }},
        {"SDGetFCSerDesRegister", JK,
         {"bsg 0", "nl 0", "none 20000070", "new 0", "old 0", "bsg 0"},
         [&](int d, uint32_t) { return SDGetFCSerDesRegister(d, 0, 0x10, &a.half); }},
        {"SDSetFCSerDesRegister", JK,
         {"bsg 0", "nl 0", "none 20000070", "new 0", "old 0", "bsg 0"}, [&](int d, uint32_t) { return SDSetFCSerDesRegister(d, 0, 0x10, 7); }},
        {"SDGetFCSerDesRegisterEx", WB,
         {"bsg 0", "nl 0", "none 20000070", "new 0", "old 0", "none 20000066"},
         [&](int d, uint32_t) { return SDGetFCSerDesRegisterEx(d, 0, 0x10, &a.word); }},
        {"SDSetFCSerDesRegisterEx", WB,
         {"bsg 0", "nl 0", "none 20000070", "new 0", "old 0", "none 20000066"}, [&](int d, uint32_t) { return SDSetFCSerDesRegisterEx(d, 0, 0x10, 7); }},
        {"SDVportGetinfo", JK,
         {"none 0", "none 0", "none 0", "none 20000066", "none 20000066", "none 20000073"}, [&](int d, uint32_t vp) { return SDVportGetinfo(d, vp, &a.vport); }},
        {"SDGetBBCRData", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "new 0", "old 0", "none 20000066"}, [&](int d, uint32_t) { return SDGetBBCRData(d, 0, &a.bbcr); }},
        {"SDGetPrivStats", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "new 0", "old 0", "bsg 0"}, [&](int d, uint32_t) { return SDGetPrivStats(d, 0, a.buf, 512); }},
        {"SDGetPrivStatsEx", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"}, [&](int d, uint32_t) { return SDGetPrivStatsEx(d, 0, a.buf, 512, 3); }},
        {"SDRunDportDiag", JK,
         {"bsg 0", "none 20000075", "none 20000075", "none 20000075", "none 20000075", "bsg 0"},
         [&](int d, uint32_t) {
             // A 64-byte result length, set here because reset() leaves it zero.
             a.word = 64;
             return SDRunDportDiag(d, 0, a.buf, &a.word);
         }},
        {"SDRunDportDiagEx", JK,
         {"bsg 0", "none 20000075", "none 20000075", "none 20000075", "none 20000075", "bsg 0"}, [&](int d, uint32_t) { return SDRunDportDiagEx(d, 0, &a.dport); }},
        {"SDRunDportDiagEx2", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"}, [&](int d, uint32_t) { return SDRunDportDiagEx2(d, 0, &a.dport2); }},
        {"SDSendElsPassThru", JK,
         {"fabric 0", "fabric 200000b0", "fabric 200000b0", "new 0", "old 0", "fabric 0"},
         [&](int d, uint32_t) {
             // An 8-byte request from buf, with up to 64 response bytes at buf + 64. On the
             // netlink and plain sysfs kinds the fabric still sees the ELS, but the call returns
             // 200000b0.
             a.word = 64;
             return SDSendElsPassThru(d, 0, &a.fport, a.buf, 8, a.buf + 64, &a.word, 0x52);
         }},
        {"SDGetLunQosEnable", JG,
         {"bsg 0", "none 2000006d", "none 2000006d", "new 0", "old 0", "bsg 0"}, [&](int d, uint32_t) { return SDGetLunQosEnable(d, 0, &a.enable); }},
        {"SDGetLunQos", JG,
         {"bsg 0", "none 2000006d", "none 2000006d", "new 0", "old 0", "bsg 0"}, [&](int d, uint32_t) { return SDGetLunQos(d, 0, &a.lun_qos); }},
        {"SDSetLunQos", JG,
         {"bsg 0", "none 2000006d", "none 2000006d", "new 0", "old 0", "bsg 0"}, [&](int d, uint32_t) { return SDSetLunQos(d, 0, &a.lun_qos); }},
        {"SDMailboxPassthru", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"},
         [&](int d, uint32_t) { return SDMailboxPassthru(d, 0, a.mbx_in, 4, a.mbx_out, 4); }},
        {"SDSendElsEcho", JK,
         {"fabric 0", "fabric 0", "fabric 0", "new 0", "old 0", "fabric 0"},
         [&](int d, uint32_t) {
             // The echo asks for 8 bytes back, the same length it sends.
             a.word = 8;
             return SDSendElsEcho(d, 0, &a.target, a.buf, 8, a.buf + 64, &a.word);
         }},
        {"SDDiagIO", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000066", "none 20000066", "bsg 0"}, [&](int d, uint32_t) { return SDDiagIO(d, a.buf, 64, a.buf + 64, 64, 1, 1, 1); }},
        {"SDGetQoS", JK,
         {"none 20000070", "none 20000070", "none 20000070", "new 0", "old 0", "none 20000066"}, [&](int d, uint32_t) { return SDGetQoS(d, &a.qos); }},
        {"SDSetQoS", JK,
         {"bsg 0", "none 0", "none 0", "new 0", "old 0", "none 20000066"}, [&](int d, uint32_t) { return SDSetQoS(d, &a.qos); }},
        {"SDGetRemotePortInfo", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"},
         [&](int d, uint32_t) {
             // The length passed is the vector's full size: the header plus four entries.
             return SDGetRemotePortInfo(d, nullptr, reinterpret_cast<RPORTINFO *>(a.rports.data()),
                                        static_cast<SD_UINT32>(a.rports.size()));
         }},
        {"SDGetSecurePortInfo", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"},
         [&](int d, uint32_t) { return SDGetSecurePortInfo(d, nullptr, &a.secure, sizeof a.secure); }},
        {"SDGetAdapterLockdownState", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "none 20000066"},
         [&](int d, uint32_t) { return SDGetAdapterLockdownState(d, 0, &a.lockdown); }},
        {"SDGetNVMeTargetInfo", JK,
         {"none 0", "none 0", "none 0", "none 20000066", "none 20000066", "none 20000066"},
         [&](int d, uint32_t) { return SDGetNVMeTargetInfo(d, &a.nvme, &a.nvme_target); }},
        {"SDGetNVMeHostInfo", JK,
         {"none 0", "none 0", "none 0", "none 20000075", "none 20000075", "none 0"}, [&](int d, uint32_t) { return SDGetNVMeHostInfo(d, 0, &a.nvme_host); }},
        {"SDGetSCMStatistics", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"}, [&](int d, uint32_t) { return SDGetSCMStatistics(d, 0, &a.scm); }},
        {"SDGetPortSCMStatisticsFC", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"},
         [&](int d, uint32_t) { return SDGetPortSCMStatisticsFC(d, 0, &a.target, &a.scm); }},
        {"SDGetPortSCMStatsFC", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"},
         [&](int d, uint32_t) { return SDGetPortSCMStatsFC(d, 0, &a.target, &a.stats); }},
        {"SDSendSCMMgmt", JK,
         {"bsg 0", "none 2000006d", "none 2000006d", "none 20000075", "none 20000075", "bsg 0"}, [&](int d, uint32_t) { return SDSendSCMMgmt(d, 0, &a.scm_config); }},
        // Last: a virtual port is created, then deleted.
        {"SDCreateVport", JK,
         {"none 0", "none 0", "none 0", "none 20000066", "none 20000066", "none 20000073"},
         [&](int d, uint32_t) {
             // These WWNs differ from jkxx's own 20/21:00:00:0e:1e:00:00:05 in their second byte,
             // so the new virtual port does not collide with the physical one.
             const uint8_t wwnn[8] = {0x20, 2, 0, 0x0e, 0x1e, 0, 0, 5}, wwpn[8] = {0x21, 2, 0, 0x0e, 0x1e, 0, 0, 5};
             // The API takes non-const pointers, so the local arrays are cast.
             const SD_UINT32 st = SDCreateVport(d, const_cast<uint8_t *>(wwnn), const_cast<uint8_t *>(wwpn), 0,
                                                &a.word);
             // The index is recorded whatever the status, so the delete row always runs with the
             // value the create left in word.
             g_created = a.word;
             return st;
         }},
        {"SDDeleteVport", JK,
         {"none 0", "none 0", "none 0", "none 20000066", "none 20000066", "none 20000073"}, [&](int d, uint32_t) { return SDDeleteVport(d, g_created); }},
    };
    return list;
}

// The simulator of one port kind with every face of the driver in place.
struct Kind {
    // Each kind gets its own simulator built from fleet_json of its transport.
    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::shared_ptr<dvsim::Fabric> fabric;
    // The netlink face may be empty, which is why clear() and reached() test it before use.
    std::shared_ptr<dvsim::Netlink> nl;
    // vports and fw_dump are installed only for the sysfs-based kinds; on the ioctl kinds they
    // stay empty.
    std::shared_ptr<dvsim::VportAttrs> vports;
    std::shared_ptr<dvsim::FwDumpAttr> fw_dump;
    // Maps each host number to the handle opened on it, filled by mgmttest::open_ports_by_host.
    std::map<uint32_t, int> handles;

    explicit Kind(const std::string &transport)
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(fleet_json(transport)));
        drv = dvsim::install_ioctl_driver(*sim);
        bsg = dvsim::install_bsg_vendor(*sim);
        // The fabric is installed on top of the bsg face and answers the ELS traffic that reaches
        // it.
        fabric = dvsim::install_fabric(*sim, bsg);
        nl = dvsim::netlink(*sim);
        // The ELS over the ioctl node, answered as a driver whose fabric accepts it.
        drv->on(DV_CC_ELS_PASSTHRU, [](const dvsim::IoctlRequest &) {
            dvsim::IoctlAnswer a;
            a.response = {0x02, 0, 0, 0, 0x11};
            return a;
        });
        // A dump to read, and the virtual ports' attributes, on each face.
        const std::vector<uint8_t> dump = {0xD1, 0xD2, 0xD3, 0xD4};
        // A prefix test: "ioctl-new" and "ioctl-old" put the dump into the driver's port fields
        // (as both fw_dump and fce). Every other kind gets a firmware-dump attribute and the
        // virtual-port attributes on host 5.
        if (transport.rfind("ioctl", 0) == 0) {
            drv->port(JK).fw_dump = dump;
            drv->port(JK).fce = dump;
        } else {
            fw_dump = dvsim::install_fw_dump(*sim, JK);
            fw_dump->set_fw_dump(dump);
            vports = dvsim::install_vports(*sim, JK);
        }
        // Debug output is turned off before any port is opened.
        dv_debug = 0;
        handles = mgmttest::open_ports_by_host();
        // The NVMe controllers are what discovery found.
        std::vector<uint8_t> db(4096, 0);
        // Its status is not checked. It runs once per kind, before any row, so every row sees the
        // same port database.
        SDGetPortDatabase(handles[JK], 7, reinterpret_cast<DEVICEINFO *>(db.data()), static_cast<uint32_t>(db.size()));
        // Cleared per kind so a delete never uses an index left by the previous kind's create.
        g_created = 0;
        // A driver that announces congestion management and its version-2
        // statistics.
        for (auto [host, h] : handles)
            check_handle(static_cast<uint32_t>(h))->features |= DV_FEAT_SCM | DV_FEAT_SCM_V2;
        // The QoS region as the flash layout table would give it.
        if (dvapi_priv_database *p = handles.count(JK) ? check_handle(static_cast<uint32_t>(handles[JK])) : nullptr) {
            // The old layout is released with std::free and the replacement is allocated with
            // calloc. Ownership of it passes to phy_info.
            auto *l = static_cast<INT_OPT_ROM_LAYOUT *>(std::calloc(1, sizeof(INT_OPT_ROM_LAYOUT)));
            *l = layout_of(sim->flash("0000:04:00.0"));
            std::free(p->phy_info->pflt_layout);
            p->phy_info->pflt_layout = l;
        }
    }
    // Unloads the library only if it is still loaded, and clears the global layout pointer. It
    // then drops the faces before the simulator they were installed into, and the fabric before
    // the bsg face it was built on.
    ~Kind()
    {
        dv_debug = 0;
        if (api_priv_database)
            dvapi_unload_lib();
        pGlobalOptRomLayout = nullptr;
        fabric.reset();
        vports.reset();
        fw_dump.reset();
        nl.reset();
        bsg.reset();
        drv.reset();
        sim.reset();
    }
    // Empties every face's request log and the flash logs, so reached() reports only the call that
    // follows. Without it, an earlier row's traffic would show up in later rows.
    void clear()
    {
        drv->clear_requests();
        bsg->clear_requests();
        fabric->clear_requests();
        if (nl)
            nl->clear_requests();
        sim->flash("0000:04:00.0").clear_logs();
    }
    // Every face that saw the call, "+" between two.
    std::string reached() const
    {
        // Each ioctl request is counted against the new or the old node according to its new_form
        // flag.
        bool new_node = false, old_node = false;
        for (const dvsim::IoctlRequest &r : drv->requests())
            (r.new_form ? new_node : old_node) = true;
        std::string out;
        auto add = [&](bool seen, const char *face) {
            if (seen)
                out += (out.empty() ? "" : "+") + std::string(face);
        };
        add(new_node, "new");
        add(old_node, "old");
        add(!bsg->requests().empty(), "bsg");
        add(nl && !nl->requests().empty(), "nl");
        add(!fabric->requests().empty(), "fabric");
        // Faces always appear in the order new, old, bsg, nl, fabric, e.g. "bsg+fabric". "none"
        // means no face logged a request.
        return out.empty() ? "none" : out;
    }
};

class MgmtTransports : public ::testing::Test {
protected:
    // Frees the API's private data and physical-port info after the test, so a later suite starts
    // without them.
    void TearDown() override
    {
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
    }
};

// Runs every row on six kinds. The "vport" column reuses the sysfs-bsg fleet but sends every call
// to host 8 instead of the row's own host.
TEST_F(MgmtTransports, EachCallReachesTheFaceItsWrapperNames)
{
    const char *kinds[] = {"sysfs-bsg", "netlink", "sysfs", "ioctl-new", "ioctl-old", "vport"};
    std::vector<std::vector<std::string>> got(calls().size());
    for (const char *kind : kinds) {
        const bool vport = std::string(kind) == "vport";
        // A fresh simulator and fresh handles for each kind. They are torn down by ~Kind before
        // the next kind is built.
        Kind k(vport ? "sysfs-bsg" : kind);
        for (size_t i = 0; i < calls().size(); i++) {
            const Call &c = calls()[i];
            const uint32_t host = vport ? VPORT : c.host;
            // Stops the test if the host the row needs was not opened on this kind.
            ASSERT_TRUE(k.handles.count(host)) << kind << " host " << host;
            // The index defaults to 1 and is replaced by the virtual port's own index when a
            // handle on host 8 was opened.
            uint32_t vp_idx = 1;
            if (k.handles.count(VPORT))
                vp_idx = check_handle(static_cast<uint32_t>(k.handles[VPORT]))->vp_idx;
            g_args->reset();
            k.clear();
            char status[16];
            // Lowercase hex with no leading zeros, so status 0 prints "0" and 0x20000075 prints
            // "20000075", as the want strings are written.
            std::snprintf(status, sizeof status, "%x", c.run(k.handles[host], vp_idx));
            got[i].push_back(k.reached() + " " + status);
        }
    }
    // Results are compared only after all kinds have run. A row that differs shows all six columns
    // at once, under the call's name.
    for (size_t i = 0; i < calls().size(); i++)
        EXPECT_EQ(got[i], calls()[i].want) << calls()[i].name;
}

} // namespace

} // namespace mgmt_transports_tests
