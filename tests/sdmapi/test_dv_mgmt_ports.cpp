// Remote- and secure-port lists, lockdown, NVMe identities and congestion
// calls over sysfs ports, the bsg driver answering as each case says; and the
// virtual-port calls, which only sysfs ports serve.
#include "mgmt_fixture.h"

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_mgmt_calls.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs_vendor.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace mgmt_ports_tests {

namespace {

// Host 5: jkxx with an NVMe controller, an FCP target and a virtual port
// (host 8); host 6: jhxx; host 7: jgxx.
const std::string kFleet = R"({ "adapters": [
  { "serial_num": "JK00000005", "transport": "sysfs-bsg", "device_id": "0x7800", )" +
                          mgmttest::kJkFunctions + R"( },
  { "serial_num": "JH00000006", "transport": "sysfs-bsg", "device_id": "0x7520",
    "functions": [ { "pci": "0000:05:00.0", "host": 6,
      "wwnn": "20:00:00:0e:1e:00:00:06", "wwpn": "21:00:00:0e:1e:00:00:06" } ] },
  { "serial_num": "JG00000007", "transport": "sysfs-bsg", "device_id": "0x7460",
    "functions": [ { "pci": "0000:06:00.0", "host": 7,
      "wwnn": "20:00:00:0e:1e:00:00:07", "wwpn": "21:00:00:0e:1e:00:00:07" } ] }
] })";

using namespace mgmttest::status;

// Request codes passed to answer() and into request matching, each picking which bsg request the
// simulated driver replies to with the bytes a case supplies.
constexpr uint32_t kSecure = 0x1F, kLockdown = 0x27, kScmMgmt = 0x28, kPortScmV2 = 0x29, kTargetScmV2 = 0x2A,
                   kRemote = 0x2D;

// A remote-port reply of n entries; entry i has driver id bytes i+1, i+2, i+3.
std::vector<uint8_t> remote_reply(uint16_t n, uint16_t total = 0)
{
    // Layout: a 32-byte header, then 61 bytes per entry; header bytes 0–1 hold n little-endian,
    // byte 2 only the low byte of total, byte 4 the value read back as Version. For n = 2 the
    // reply is 32 + 122 = 154 bytes.
    std::vector<uint8_t> r(32 + size_t(n) * 61, 0);
    r[0] = static_cast<uint8_t>(n);
    r[1] = static_cast<uint8_t>(n >> 8);
    r[2] = static_cast<uint8_t>(total);
    r[4] = 3;
    // Entry i's bytes 0–2 are i+1, i+2, i+3, so entry 0 carries 1, 2, 3, which the call stores
    // reversed as RemotePID 3, 2, 1; byte 5 is read back as RemoteWWPN[0], bytes 33 and 37 as
    // AuthFailCnt and AuthSuccessCnt.
    for (size_t i = 0; i < n; i++) {
        uint8_t *e = r.data() + 32 + i * 61;
        e[0] = static_cast<uint8_t>(i + 1);
        e[1] = static_cast<uint8_t>(i + 2);
        e[2] = static_cast<uint8_t>(i + 3);
        e[4] = 0x2A; // target, fcp, online
        e[5] = 0x21;
        e[20] = static_cast<uint8_t>(i); // last byte of wwnn
        e[29] = 4; // authenticated
        e[33] = 2;
        e[37] = 7;
    }
    return r;
}

// A secure-port reply of n entries: a 33-byte header whose byte 0 is the count (one byte, so at
// most 255), then 47 bytes per entry.
std::vector<uint8_t> secure_reply(uint8_t n)
{
    std::vector<uint8_t> r(33 + size_t(n) * 47, 0);
    r[0] = n;
    r[1] = 1;
    // Every entry has id bytes 0x0A, 0x0B, 0x0C, read back reversed; byte 11 is the index, which
    // lands in RemoteWWPN[7], so entry 1 ends its WWPN in 1; bytes 14 and 15 come back as
    // AuthState 4 and Version 2.
    for (size_t i = 0; i < n; i++) {
        uint8_t *e = r.data() + 33 + i * 47;
        e[0] = 0x0A;
        e[1] = 0x0B;
        e[2] = 0x0C;
        e[4] = 0x21;
        e[11] = static_cast<uint8_t>(i);
        e[12] = 1;
        e[13] = 1;
        e[14] = 4;
        e[15] = 2;
    }
    return r;
}

// Runs before every case, so each case starts the simulator afresh with the three-adapter fleet;
// the virtual port on host 8 is what h(8) names in the lockdown and virtual-port cases.
class MgmtPorts : public mgmttest::BsgPorts {
protected:
    void SetUp() override { start(kFleet, 8); }
};

// A caller's list as bytes, its header's count set.
struct RList {
    std::vector<uint8_t> bytes;
    explicit RList(uint16_t count, size_t entries)
        : bytes(offsetof(RPORTINFO, Ports) + entries * sizeof(RPORTENTRY), 0xEE)
    {
        // The count goes into the first two header bytes; count() reads those bytes back
        // little-endian.
        std::memcpy(bytes.data(), &count, 2);
    }
    RPORTINFO *info() { return reinterpret_cast<RPORTINFO *>(bytes.data()); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    // Copies an entry out with memcpy at Ports plus i entries rather than casting into the byte
    // vector.
    RPORTENTRY entry(size_t i) const
    {
        RPORTENTRY e;
        std::memcpy(&e, bytes.data() + offsetof(RPORTINFO, Ports) + i * sizeof e, sizeof e);
        return e;
    }
    uint16_t count() const { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
};

TEST_F(MgmtPorts, RemotePortListIsBoundByTheCallersCountAndBytes)
{
    // Each row: ports the driver reports, the caller's header count, the entries its bytes hold,
    // the expected status and the header count afterwards. With 5 ports and a count of 3 the call
    // fails and sets the count to 5, the number needed; with a count of 512 but room for 4 it
    // fails the same way.
    struct Row {
        uint16_t driver_ports;
        uint16_t caller_count;
        size_t caller_entries; // the entries its bytes hold
        SD_UINT32 status;
        uint16_t count_after;
    } rows[] = {
        {5, 3, 5, kTooSmall, 5},
        {5, 5, 5, 0, 5},
        {5, 512, 4, kTooSmall, 5}, // the count claims more than the bytes hold
        {0, 2, 2, 0, 0},
        {512, 512, 512, 0, 512},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.driver_ports) + " into " + std::to_string(r.caller_count));
        // Every reply claims a total of 9, which a successful call copies into PortTotal.
        answer(kRemote, remote_reply(r.driver_ports, 9));
        RList list(r.caller_count, r.caller_entries);
        EXPECT_EQ(SDGetRemotePortInfo(h(5), nullptr, list.info(), list.size()), r.status);
        EXPECT_EQ(list.count(), r.count_after);
        // A failed call writes only the count: the first entry byte keeps its 0xEE fill.
        if (r.status != 0) {
            EXPECT_EQ(list.bytes[offsetof(RPORTINFO, Ports)], 0xEE) << "no entry written";
            continue;
        }
        if (r.driver_ports == 0)
            continue;
        EXPECT_EQ(list.info()->PortTotal, 9);
        EXPECT_EQ(list.info()->Version, 3);
        // Entry 0 traced: reply id bytes 1, 2, 3 become RemotePID 3, 2, 1, and RemotePID[3] keeps
        // the caller's 0xEE.
        const RPORTENTRY e = list.entry(0);
        // Id bytes reversed, the fourth kept.
        EXPECT_EQ(e.RemotePID[0], 3);
        EXPECT_EQ(e.RemotePID[1], 2);
        EXPECT_EQ(e.RemotePID[2], 1);
        EXPECT_EQ(e.RemotePID[3], 0xEE);
        EXPECT_EQ(e.TargetMode, 1u);
        EXPECT_EQ(e.TypeFcp, 1u);
        EXPECT_EQ(e.Online, 1u);
        EXPECT_EQ(e.InitiatorMode, 0u);
        // 0xEEEEEEEE >> 6 is 0x03BBBBBB, the fill left in the upper 26 bits once the six flag bits
        // are written.
        EXPECT_EQ(e.Reserved0, 0xEEEEEEEEu >> 6) << "bits above the six flags kept";
        EXPECT_EQ(e.RemoteWWPN[0], 0x21);
        EXPECT_EQ(e.AuthState, SDMGT_AUTH_SUCCESS);
        EXPECT_EQ(e.AuthFailCnt, 2u);
        EXPECT_EQ(e.AuthSuccessCnt, 7u);
        // The last entry's WWNN ends in its index cut to one byte; with 512 ports, entry 511 ends
        // in 0xFF.
        EXPECT_EQ(list.entry(r.driver_ports - 1).RemoteWWNN[7], static_cast<uint8_t>(r.driver_ports - 1));
    }
}

TEST_F(MgmtPorts, DriverCountsPastTheReplyAreRefused)
{
    // The driver claims more entries than its reply buffer can hold.
    std::vector<uint8_t> reply = remote_reply(2);
    // Bytes 0x01, 0x02 read little-endian give 0x0201 = 513, while the reply holds only two
    // entries; the caller has room for 1024, so only the reply's length can cause the refusal.
    reply[0] = 0x01;
    reply[1] = 0x02; // 513
    answer(kRemote, reply);
    RList list(1024, 1024);
    EXPECT_EQ(SDGetRemotePortInfo(h(5), nullptr, list.info(), list.size()), kUnknown);
    // Refused before any write, so the caller's count of 1024 stands.
    EXPECT_EQ(list.count(), 1024) << "nothing written";

    // Direct: a reply cut short.
    RList small(4, 4);
    std::vector<uint8_t> cut = remote_reply(3);
    // The header still says 3 entries, but only two remain after the cut.
    cut.resize(32 + 61 * 2);
    EXPECT_EQ(dvm_remote_ports_from_reply(cut, small.info(), small.size()), kUnknown);
    std::vector<uint8_t> scut = secure_reply(3);
    // 40 bytes is the 33-byte header plus 7, not even one 47-byte entry, while the caller's buffer
    // below has room for 4.
    scut.resize(40);
    std::vector<uint8_t> sbytes(offsetof(SECUREPORTINFO, Ports) + 4 * sizeof(SECUREPORTENTRY), 0);
    sbytes[0] = 4;
    EXPECT_EQ(dvm_secure_ports_from_reply(scut, reinterpret_cast<SECUREPORTINFO *>(sbytes.data()),
                                          static_cast<uint32_t>(sbytes.size())),
              kUnknown);
}

TEST_F(MgmtPorts, SecurePortList)
{
    answer(kSecure, secure_reply(2));
    std::vector<uint8_t> bytes(offsetof(SECUREPORTINFO, Ports) + 3 * sizeof(SECUREPORTENTRY), 0xEE);
    bytes[0] = 3;
    auto *info = reinterpret_cast<SECUREPORTINFO *>(bytes.data());
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // The same arguments succeed on host 5 below, so this refusal follows from the jhxx adapter
    // alone.
    EXPECT_EQ(SDGetSecurePortInfo(h(6), nullptr, info, size), kNotSupported) << "jhxx";
    EXPECT_EQ(SDGetSecurePortInfo(h(5), nullptr, info, 0), kInvalidParameter);
    EXPECT_EQ(SDGetSecurePortInfo(0, nullptr, info, 0), kInvalidParameter) << "arguments before the handle";
    // Cleared so the request list holds only the next call's request.
    bsg->clear_requests();
    ASSERT_EQ(SDGetSecurePortInfo(h(5), nullptr, info, size), 0u);
    // The request: application id, versions, 255 ports wanted.
    auto reqs = bsg->requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The request is 73 bytes; its first four bytes read little-endian give the value checked
    // next, byte 36 the port count wanted.
    ASSERT_EQ(reqs[0].dout.size(), 73u);
    EXPECT_EQ(reqs[0].dout[0] | reqs[0].dout[1] << 8 | reqs[0].dout[2] << 16 | reqs[0].dout[3] << 24, 0x73730001);
    EXPECT_EQ(reqs[0].dout[36], 255);
    EXPECT_EQ(reqs[0].dout[41], 1);
    // The driver's two entries fill two of the caller's three slots, and the count drops from 3 to
    // 2.
    EXPECT_EQ(info->PortCount, 2);
    SECUREPORTENTRY e;
    // Entry index 1 is read, so its WWPN ends in 1 from the reply's per-entry index byte.
    std::memcpy(&e, bytes.data() + offsetof(SECUREPORTINFO, Ports) + sizeof e, sizeof e);
    EXPECT_EQ(e.RemotePID[0], 0x0C);
    EXPECT_EQ(e.RemotePID[2], 0x0A);
    EXPECT_EQ(e.RemoteWWPN[7], 1);
    EXPECT_EQ(e.RemoteType, 1);
    EXPECT_EQ(e.AuthState, 4);
    EXPECT_EQ(e.Version, 2);
    EXPECT_EQ(e.SrcPID[0], 0xEE) << "the secure list has no source id";
    EXPECT_EQ(bytes[offsetof(SECUREPORTINFO, Ports) + 2 * sizeof e], 0xEE) << "third entry untouched";
}

TEST_F(MgmtPorts, LockdownState)
{
    // A 64-byte record: the signature in bytes 0–3, then the fields the asserts below read back.
    std::vector<uint8_t> rec(64, 0);
    std::memcpy(rec.data(), "LKDN", 4);
    rec[8] = 0x8;  // firmware-update disable flags
    rec[16] = 0x2; // lockdown support
    rec[20] = 1;   // the running firmware's lockdown
    answer(kLockdown, rec);
    SYSTEM_LOCKDOWN_INFO info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(SDGetAdapterLockdownState(h(8), 0, &info), kNotSupported) << "virtual port";
    EXPECT_EQ(SDGetAdapterLockdownState(h(5), 0, nullptr), kInvalidParameter);
    // The lockdown call serves jgxx, unlike the NVMe and congestion calls, which refuse it.
    ASSERT_EQ(SDGetAdapterLockdownState(h(7), 0, &info), 0u) << "jgxx is served";
    EXPECT_EQ(std::memcmp(info.Signature, "LKDN", 4), 0);
    EXPECT_EQ(info.MPIFwLockdown.FwUpdateDisableFlags, 0x8u);
    EXPECT_EQ(info.MPIFwLockdown.LockdownSupport, 0x2u);
    EXPECT_EQ(info.TRCFwLockdown, 1u);
    EXPECT_EQ(info.Reserved[0], 0xEE);
    // With the driver's request failing, the call returns that status and leaves the caller's
    // record unwritten.
    answer(kLockdown, rec, DV_EXT_FAILED);
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(SDGetAdapterLockdownState(h(5), 0, &info), 0x20000075u);
    EXPECT_EQ(info.TRCFwLockdown, 0xEEEEEEEEu);
}

TEST_F(MgmtPorts, NvmeIdentities)
{
    // The controller list is what discovery found.
    std::vector<uint8_t> db(4096, 0);
    // Run before the lookups below; its return value is not checked.
    SDGetPortDatabase(h(5), 7, reinterpret_cast<DEVICEINFO *>(db.data()), static_cast<uint32_t>(db.size()));
    // Each row: address type, last WWPN byte, host and expected status; address type 3 fails as a
    // bad parameter, hosts 6 and 7 are refused, and only type 2 on host 5 succeeds.
    struct Row {
        uint16_t type;
        uint8_t last;
        int host;
        SD_UINT32 status;
    } rows[] = {
        {3, 0x00, 5, kInvalidParameter},
        {2, 0x00, 6, kNotSupported},
        {2, 0x00, 7, kNotSupported}, // jgxx
        {2, 0x00, 5, 0},
    };
    NVMETGTINFO t;
    for (const Row &r : rows) {
        DESTINATIONADDRESS a{};
        a.AddressType = r.type;
        // Byte 6 is 0x02 here, against 0x01 in the FCP target's WWPN further down.
        const uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0x02, r.last};
        std::memcpy(a.AddressUsing.PortWWN, wwpn, 8);
        // Refilled before each call, so after the loop t holds what the last, successful row
        // wrote.
        std::memset(&t, 0xEE, sizeof t);
        EXPECT_EQ(SDGetNVMeTargetInfo(h(r.host), &a, &t), r.status) << r.type << " host " << r.host;
    }
    EXPECT_EQ(t.Reserved0, 0xEE) << "reserved fields kept";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t.Model), 8), "NVMe box");
    // An FCP target's WWPN is no NVMe controller.
    DESTINATIONADDRESS fcp{};
    fcp.AddressType = 2;
    const uint8_t fcp_wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0x01, 0x00};
    std::memcpy(fcp.AddressUsing.PortWWN, fcp_wwpn, 8);
    EXPECT_EQ(SDGetNVMeTargetInfo(h(5), &fcp, &t), kNotSupported);

    // The host identity from the host's files.
    const std::string nqn_file = sim->map_path("/etc/nvme/hostnqn");
    std::filesystem::create_directories(std::filesystem::path(nqn_file).parent_path());
    std::ofstream(nqn_file) << "nqn.2014-08.org.example:host-1\n";
    NVMEHOSTINFO host;
    std::memset(&host, 0xEE, sizeof host);
    ASSERT_EQ(SDGetNVMeHostInfo(h(5), 0, &host), 0u);
    EXPECT_STREQ(reinterpret_cast<char *>(host.HostNQN), "nqn.2014-08.org.example:host-1");
    EXPECT_EQ(host.Reserved[0], 0xEE);
    EXPECT_EQ(SDGetNVMeHostInfo(h(7), 0, &host), kNotSupported);
}

TEST_F(MgmtPorts, CongestionCalls)
{
    SCMSTATISTICS s;
    DESTINATIONADDRESS a{};
    a.AddressType = 2;
    // Without the driver's version-2 statistics the call refuses before the group gate.
    EXPECT_EQ(SDGetSCMStatistics(h(7), 0, &s), kNotSupported);
    EXPECT_EQ(SDGetSCMStatistics(h(5), 0, &s), kNotSupported);
    // Setting 0x8000 on every handle's features lets host 5 past the version check; jgxx is still
    // refused afterwards.
    for (auto [host, hd] : handles)
        check_handle(static_cast<uint32_t>(hd))->features |= 0x8000;

    // A 280-byte port reply with a distinct value at each field's offset, so a swapped field would
    // show.
    std::vector<uint8_t> port(280, 0);
    port[152] = 11; // cn_alarm
    port[160] = 12; // cn_warning
    port[168] = 13; // throttle_cleared
    port[40] = 14;  // li_link_failure_count
    port[217] = 15; // li_uncorrectable_fec_count
    answer(kPortScmV2, port);
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_EQ(SDGetSCMStatistics(h(5), 0, &s), 0u);
    EXPECT_EQ(s.CongestionAlarm, 11u);
    EXPECT_EQ(s.CongestionWarning, 12u);
    EXPECT_EQ(s.ClearedCongestion, 13u);
    EXPECT_EQ(s.LinkFailureCount, 14u);
    EXPECT_EQ(s.LinkUncorrectableFECCount, 15u);
    // The 64-bit reserved field keeps its fill.
    EXPECT_EQ(s.Reserved[0], 0xEEEEEEEEEEEEEEEEu);
    EXPECT_EQ(SDGetSCMStatistics(h(7), 0, &s), kNotSupported) << "jgxx";

    // The link-failure count sits 8 bytes later than in the port reply, at 8 + 40.
    std::vector<uint8_t> target(272, 0);
    target[8 + 40] = 21; // stats.li_link_failure_count
    target[208] = 22;    // li_uncorrectable_fec_count
    answer(kTargetScmV2, target);
    std::memset(&s, 0xEE, sizeof s);
    EXPECT_EQ(SDGetPortSCMStatisticsFC(h(5), 0, &a, &s), 0u);
    EXPECT_EQ(s.LinkFailureCount, 21u);
    EXPECT_EQ(s.LinkUncorrectableFECCount, 22u);
    EXPECT_EQ(s.CongestionAlarm, 0xEEEEEEEEEEEEEEEEu) << "the target call leaves the alarm count";
    // The target call, like the NVMe lookup, refuses address type 3.
    a.AddressType = 3;
    EXPECT_EQ(SDGetPortSCMStatisticsFC(h(5), 0, &a, &s), kInvalidParameter);

    // The profile: Controls 8 reads it back, 4 sends the caller's bytes only.
    std::vector<uint8_t> profile(24, 0);
    profile[1] = 0x5;
    profile[2] = 0x7;
    answer(kScmMgmt, profile);
    // Controls 8 asks for the profile; the reply's bytes 1 and 2 come back as the control flags
    // and the profile.
    SCMHOSTCONFIG c{};
    c.Controls = 8;
    ASSERT_EQ(SDSendSCMMgmt(h(5), 0, &c), 0u);
    EXPECT_EQ(c.Profile.SCMRControlFlags, 0x5);
    EXPECT_EQ(c.Profile.SCMRProfile, 0x7);
    bsg->clear_requests();
    // Reset so the read-back profile cannot leak into the send.
    c = {};
    c.Controls = 4;
    c.Profile.SCMRControlFlags = 1;
    c.Profile.SCMRProfile = 2;
    c.Profile.Reserved[0] = 9;
    ASSERT_EQ(SDSendSCMMgmt(h(5), 0, &c), 0u);
    EXPECT_EQ(c.Profile.SCMRProfile, 2) << "nothing copied back";
    auto reqs = bsg->requests();
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_GE(reqs[0].dout.size(), 4u);
    // The request starts with Controls, then the flags and profile; Reserved[0] = 9 is not sent,
    // so byte 3 stays zero.
    EXPECT_EQ(reqs[0].dout[0], 4);
    EXPECT_EQ(reqs[0].dout[1], 1);
    EXPECT_EQ(reqs[0].dout[2], 2);
    EXPECT_EQ(reqs[0].dout[3], 0) << "reserved profile bytes are not sent";
}

// The target's port name in hex after the handle-style prefix, under either
// of its two bits; a failed congestion request with its status, extended
// status and errno.
TEST_F(MgmtPorts, TraceLines)
{
    // The same feature bit as in the congestion case, so the calls reach the driver and print
    // their traces.
    for (auto [host, hd] : handles)
        check_handle(static_cast<uint32_t>(hd))->features |= 0x8000;
    // The port request fails, producing the error trace for SDGetSCMStatistics; the target request
    // succeeds.
    answer(kPortScmV2, std::vector<uint8_t>(280, 0), DV_EXT_FAILED);
    answer(kTargetScmV2, std::vector<uint8_t>(272, 0));
    const std::string jk = std::to_string(h(5));
    SCMSTATISTICS s{};
    NVMETGTINFO t{};
    DESTINATIONADDRESS fcp{};
    fcp.AddressType = 2;
    const uint8_t fcp_wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0x01, 0x00};
    std::memcpy(fcp.AddressUsing.PortWWN, fcp_wwpn, 8);
    // In the expected text 0x21, 0x0E and 0x1E print as uppercase hex with an h suffix, while the
    // bytes 0 and 1 print bare.
    const std::string wwpn = "21h 0 0 Eh 1Eh 0 1 0\n";
    // Each row gives a debug level, the call to make, the lines expected and a further list:
    // "entered" for the error-level WWPN row and "WWPN" for the extra-level row, which expects no
    // line.
    const std::vector<mgmttest::TraceRow> rows = {
        {DV_DBG_FLOW, [&] { SDGetPortSCMStatisticsFC(h(5), 0, &fcp, &s); },
         {"SDGetPortSCMStatisticsFC(" + jk + "): Tgt WWPN=" + wwpn}, {}},
        {DV_DBG_ERR, [&] { SDGetPortSCMStatisticsFC(h(5), 0, &fcp, &s); },
         {"SDGetPortSCMStatisticsFC(" + jk + "): Tgt WWPN=" + wwpn}, {"entered"}},
        {DV_DBG_ERR, [&] { SDGetNVMeTargetInfo(h(5), &fcp, &t); },
         {"SDGetNVMeTargetInfo(" + jk + "): got non-NVME Target WWPN=" + wwpn}, {}},
        {DV_DBG_ERR, [&] { SDGetSCMStatistics(h(5), 0, &s); },
         {"SDGetSCMStatistics(" + jk + "): get port scm stats failed. status=20000075h ext status=1 errno=0\n"},
         {}},
        {DV_DBG_EXTRA, [&] { SDGetPortSCMStatisticsFC(h(5), 0, &fcp, &s); }, {}, {"WWPN"}},
    };
    mgmttest::expect_traces(rows);
}

// Every call of this kind refuses handle 0 and a port the simulator cannot
// serve through sysfs gets no success.
TEST_F(MgmtPorts, HandleZero)
{
    // Every buffer is sized and valid, so only the zero handle can cause a refusal, unlike the
    // size-0 call in the secure case, which fails as a bad parameter first.
    RList list(4, 4);
    std::vector<uint8_t> sbytes(offsetof(SECUREPORTINFO, Ports) + sizeof(SECUREPORTENTRY), 0);
    SYSTEM_LOCKDOWN_INFO l{};
    NVMETGTINFO t{};
    NVMEHOSTINFO n{};
    SCMSTATISTICS s{};
    STATISTICS st{};
    SCMHOSTCONFIG c{};
    DESTINATIONADDRESS a{};
    a.AddressType = 2;
    const std::vector<std::function<SD_UINT32()>> calls = {
        [&] { return SDGetRemotePortInfo(0, nullptr, list.info(), list.size()); },
        [&] {
            return SDGetSecurePortInfo(0, nullptr, reinterpret_cast<SECUREPORTINFO *>(sbytes.data()),
                                       static_cast<uint32_t>(sbytes.size()));
        },
        [&] { return SDGetAdapterLockdownState(0, 0, &l); },
        [&] { return SDGetNVMeTargetInfo(0, &a, &t); },
        [&] { return SDGetNVMeHostInfo(0, 0, &n); },
        [&] { return SDGetSCMStatistics(0, 0, &s); },
        [&] { return SDGetPortSCMStatisticsFC(0, 0, &a, &s); },
        [&] { return SDGetPortSCMStatsFC(0, 0, &a, &st); },
        [&] { return SDSendSCMMgmt(0, 0, &c); },
    };
    bsg->clear_requests();
    for (size_t i = 0; i < calls.size(); i++)
        EXPECT_EQ(calls[i](), kBadHandle) << i;
    // No call sent any request to the driver.
    EXPECT_TRUE(bsg->requests().empty());
}

TEST_F(MgmtPorts, VirtualPortCalls)
{
    uint8_t wwnn[8] = {0x20, 1, 2, 3, 4, 5, 6, 7}, wwpn[8] = {0x21, 1, 2, 3, 4, 5, 6, 7};
    uint32_t vp = 0xAB;
    // With a null WWNN, the bad parameter is reported before the zero handle.
    EXPECT_EQ(SDCreateVport(0, nullptr, wwpn, 0, &vp), kInvalidParameter) << "names before the handle";
    // Creating a port through the virtual port's own handle is refused as an invalid request.
    EXPECT_EQ(SDCreateVport(h(8), wwnn, wwpn, 0, &vp), kInvalidRequest);
    EXPECT_EQ(SDDeleteVport(h(5), 42), kNotFound);
    VPORT_INFO info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(SDVportGetinfo(h(5), 42, &info), kNotFound);
    // The index of the virtual port behind h(8), read from its handle and then queried through the
    // physical port on host 5.
    const uint32_t index = check_handle(static_cast<uint32_t>(h(8)))->vp_idx;
    ASSERT_EQ(SDVportGetinfo(h(5), index, &info), 0u);
    EXPECT_EQ(info.wwpn[1], 0x01);
    EXPECT_EQ(info.wwpn[7], 0x05);
    EXPECT_EQ(info.bound, 0xEEEEEEEEu) << "bound is the caller's";
}

} // namespace

} // namespace mgmt_ports_tests
