// Credit recovery, private statistics, the D-Port test, the ELS pass-through,
// per-LUN QoS and the mailbox pass-through through the management frame:
// over sysfs ports whose bsg driver answers as each case says, and over ioctl
// ports for the request layouts.
#include "mgmt_fixture.h"

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_mgmt_calls2.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs_vendor.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace mgmt_calls2_tests {

namespace {

using namespace mgmttest::status;

// Vendor command codes of the bsg driver.
constexpr uint32_t kBbcr = 0x17, kPrivStats = 0x18, kDport = 0x19, kPrivStatsEx = 0x1A, kLunQosSet = 0x1B,
                   kLunQosGet = 0x1C, kLunQosEnable = 0x1D, kMbx = 0x2B, kDportV2 = 0x2C;

// One adapter per group the gates tell apart; host 5 carries a virtual port
// (host 8) and a remote port.
std::string fleet_json(const std::string &transport_name)
{
    // Old-header adapters belong to the older driver.
    const std::string transport = transport_name + (transport_name == "ioctl-old" ? R"(", "driver": "dvfcx)" : "");
    // The transport string is spliced into every adapter; for ioctl-old it also closes that value
    // and adds a driver field. Host 5 has one remote port (target 0, LUN 0) and virtual port host
    // 8, and JG and JG2 differ only in device id, which the gates tell apart.
    return std::string(R"({ "adapters": [
  { "serial_num": "JK00000005", "transport": ")") +
           transport + R"(", "device_id": "0x7800",
    "functions": [ { "pci": "0000:04:00.0", "host": 5,
      "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
      "rports": [
        { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00", "port_id": "0x010300",
          "target": 0, "luns": [ { "lun": 0 } ] } ],
      "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:05", "wwpn": "21:01:00:0e:1e:00:00:05", "host": 8,
                    "port_id": "0x010201" } ] } ] },
  { "serial_num": "JH00000006", "transport": ")" +
           transport + R"(", "device_id": "0x7520",
    "functions": [ { "pci": "0000:05:00.0", "host": 6,
      "wwnn": "20:00:00:0e:1e:00:00:06", "wwpn": "21:00:00:0e:1e:00:00:06" } ] },
  { "serial_num": "JG00000007", "transport": ")" +
           transport + R"(", "device_id": "0x7460",
    "functions": [ { "pci": "0000:06:00.0", "host": 7,
      "wwnn": "20:00:00:0e:1e:00:00:07", "wwpn": "21:00:00:0e:1e:00:00:07" } ] },
  { "serial_num": "JG00000009", "transport": ")" +
           transport + R"(", "device_id": "0x7461",
    "functions": [ { "pci": "0000:07:00.0", "host": 9,
      "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] },
  { "serial_num": "JF00000010", "transport": ")" +
           transport + R"(", "device_id": "0x7380",
    "functions": [ { "pci": "0000:08:00.0", "host": 10,
      "wwnn": "20:00:00:0e:1e:00:00:0a", "wwpn": "21:00:00:0e:1e:00:00:0a" } ] }
] })";
}

// Host numbers from fleet_json; VPORT is the virtual port on host 5.
enum Host : uint32_t { JK = 5, JH = 6, JG = 7, JG2 = 9, JF = 10, VPORT = 8 };

// Same bytes as the WWPN of host 5's remote port in fleet_json; the ELS and LUN QoS cases address
// that target.
const uint8_t kRemoteWwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0x01, 0x00};

using mgmttest::open_ports;

// Starts the fleet over sysfs ports answered by the bsg driver, with helpers to script answers and
// count requests.
class Calls2 : public mgmttest::BsgPorts {
protected:
    void SetUp() override
    {
        // Sleeps and requests made while starting are cleared, so a case sees only its own calls.
        start(fleet_json("sysfs-bsg"));
        sim->clear_sleeps();
        bsg->clear_requests();
    }
    // Answers `code` from a list, one per request; the last one repeats.
    void answers(uint32_t code, std::vector<dvsim::BsgAnswer> list)
    {
        // The counter is held by shared_ptr so every copy of the handler advances the same index;
        // std::min clamps it to the last answer, so that one repeats. The list must not be empty.
        auto n = std::make_shared<size_t>(0);
        bsg->on(code, [list, n](const dvsim::BsgRequest &) { return list[std::min((*n)++, list.size() - 1)]; });
    }
    // Counts requests that carry the vendor code; used where a call may send more than one.
    size_t sent(uint32_t code) const { return bsg->count(code); }
};

// The calls with arguments that pass every check, run on one handle, and the
// bsg command each sends.
struct Call {
    const char *name;
    // The bsg vendor code the call sends. The ELS call has 0 here, which makes the failure-mapping
    // case skip it.
    uint32_t code;
    std::function<SD_UINT32(int)> run;
};

// Arguments shared by every entry in calls(); reset_args restores them between runs.
uint8_t g_buf[4096];
uint32_t g_size;
BBCRDATA g_bbcr;
DPORT_DATA g_dport;
DPORT_DATA_V2 g_dport2;
SD_LUN_QOS g_qos;
uint8_t g_enable;
uint16_t g_mbx_in[32], g_mbx_out[32];
DESTINATIONADDRESS g_target;

// Puts every argument back to a value that passes its call's checks.
void reset_args()
{
    std::memset(g_buf, 0, sizeof g_buf);
    // 64 is the D-Port capacity the argument-check case expects to be written back, so a size of
    // 63 is too small.
    g_size = 64;
    g_bbcr = {};
    g_qos = {};
    g_enable = 0;
    std::memset(g_mbx_in, 0, sizeof g_mbx_in);
    std::memset(g_mbx_out, 0, sizeof g_mbx_out);
    // Mailbox command 0x01 is absent from the refused list, so the mailbox call passes its code
    // check.
    g_mbx_in[0] = 0x01;
    g_target = {};
    g_target.AddressType = SD_ADDRESS_PORT_WWN;
    std::memcpy(g_target.AddressUsing.PortWWN, kRemoteWwpn, 8);
}

const std::vector<Call> &calls()
{
    static const std::vector<Call> list = {
        {"SDGetBBCRData", kBbcr, [](int d) { return SDGetBBCRData(d, 0, &g_bbcr); }},
        {"SDGetPrivStats", kPrivStats, [](int d) { return SDGetPrivStats(d, 0, g_buf, 512); }},
        {"SDGetPrivStatsEx", kPrivStatsEx, [](int d) { return SDGetPrivStatsEx(d, 0, g_buf, 512, 3); }},
        {"SDRunDportDiag", kDport, [](int d) { return SDRunDportDiag(d, 0, g_buf, &g_size); }},
        {"SDRunDportDiagEx", kDport, [](int d) { return SDRunDportDiagEx(d, 0, &g_dport); }},
        {"SDRunDportDiagEx2", kDportV2, [](int d) { return SDRunDportDiagEx2(d, 0, &g_dport2); }},
        {"SDSendElsPassThru", 0,
         [](int d) {
             // The size is set again on every run because the ELS call rewrites it with the
             // answer's length.
             g_size = 64;
             // An 8-byte payload from the start of g_buf, with the answer going to g_buf + 64 so
             // the two do not overlap; 0x52 is passed as the last argument.
             return SDSendElsPassThru(d, 0, &g_target, g_buf, 8, g_buf + 64, &g_size, 0x52);
         }},
        {"SDGetLunQosEnable", kLunQosEnable, [](int d) { return SDGetLunQosEnable(d, 0, &g_enable); }},
        {"SDGetLunQos", kLunQosGet, [](int d) { return SDGetLunQos(d, 0, &g_qos); }},
        {"SDSetLunQos", kLunQosSet, [](int d) { return SDSetLunQos(d, 0, &g_qos); }},
        {"SDMailboxPassthru", kMbx, [](int d) { return SDMailboxPassthru(d, 0, g_mbx_in, 4, g_mbx_out, 4); }},
    };
    return list;
}

const Call &call(const std::string &name) { return mgmttest::find_call(calls(), name); }

TEST_F(Calls2, HandleZeroIsRefusedByEveryCallWithNothingSent)
{
    for (const Call &c : calls()) {
        reset_args();
        bsg->clear_requests();
        EXPECT_EQ(c.run(0), kBadHandle) << c.name;
        EXPECT_TRUE(bsg->requests().empty()) << c.name;
    }
    // No D-Port wait is recorded: a refused handle stops the D-Port calls before their
    // start-and-fetch sequence.
    EXPECT_TRUE(sim->sleeps().empty());
}

// Which arguments are looked at before the handle, and what a refusal leaves.
TEST_F(Calls2, ArgumentChecksComeInTheirOrder)
{
    struct Row {
        const char *what;
        std::function<SD_UINT32()> run;
        SD_UINT32 status;
    };
    // The "dport capacity 63" row writes the needed capacity, 64, back here, and that is checked
    // after the loop.
    uint32_t size = 0;
    // Sentinel 0xAA: SDGetLunQosEnable must clear it to 0 even though the handle is then refused.
    uint8_t enable = 0xAA;
    DPORT_DATA d1;
    DPORT_DATA_V2 d2;
    // Address type 1 is refused by the ELS call, but here the bad handle must win.
    DESTINATIONADDRESS bad{};
    bad.AddressType = 1;
    const std::vector<Row> rows = {
        {"bbcr null record", [] { return SDGetBBCRData(0, 0, nullptr); }, kInvalidParameter},
        {"stats 511 bytes", [] { return SDGetPrivStats(0, 0, g_buf, 511); }, kInvalidParameter},
        {"stats null buffer", [] { return SDGetPrivStats(0, 0, nullptr, 512); }, kInvalidParameter},
        {"stats ex 511 bytes", [] { return SDGetPrivStatsEx(0, 0, g_buf, 511, 0); }, kInvalidParameter},
        {"dport capacity 63", [&] { size = 63; return SDRunDportDiag(0, 0, g_buf, &size); }, kInvalidParameter},
        {"dport null result", [&] { size = 100; return SDRunDportDiag(0, 0, nullptr, &size); }, kInvalidParameter},
        {"dport null size", [] { return SDRunDportDiag(0, 0, g_buf, nullptr); }, kInvalidParameter},
        {"dport ex null", [] { return SDRunDportDiagEx(0, 0, nullptr); }, kInvalidParameter},
        {"dport ex2 null", [] { return SDRunDportDiagEx2(0, 0, nullptr); }, kInvalidParameter},
        {"dport ex record cleared", [&] { std::memset(&d1, 0xEE, sizeof d1); return SDRunDportDiagEx(0, 0, &d1); },
         kBadHandle},
        {"dport ex2 record cleared",
         [&] { std::memset(&d2, 0xEE, sizeof d2); return SDRunDportDiagEx2(0, 0, &d2); }, kBadHandle},
        // The ELS call resolves the handle before it looks at anything else.
        {"els bad handle, bad arguments",
         [&] { return SDSendElsPassThru(0, 0, &bad, nullptr, 0, nullptr, nullptr, 0); }, kBadHandle},
        {"qos enable null", [] { return SDGetLunQosEnable(0, 0, nullptr); }, kInvalidParameter},
        {"qos enable cleared first", [&] { return SDGetLunQosEnable(0, 0, &enable); }, kBadHandle},
        {"qos get null", [] { return SDGetLunQos(0, 0, nullptr); }, kInvalidParameter},
        {"qos set null", [] { return SDSetLunQos(0, 0, nullptr); }, kInvalidParameter},
        {"mailbox null in", [] { return SDMailboxPassthru(0, 0, nullptr, 1, g_mbx_out, 1); }, kInvalidParameter},
        {"mailbox null out", [] { return SDMailboxPassthru(0, 0, g_mbx_in, 1, nullptr, 1); }, kInvalidParameter},
        {"mailbox refused code", [] { g_mbx_in[0] = 0x64; return SDMailboxPassthru(0, 0, g_mbx_in, 1, g_mbx_out, 1); },
         kInvalidRequest},
        {"mailbox 33 inputs", [] { return SDMailboxPassthru(0, 0, g_mbx_in, 33, g_mbx_out, 1); }, kInvalidParameter},
        {"mailbox 33 outputs", [] { return SDMailboxPassthru(0, 0, g_mbx_in, 32, g_mbx_out, 33); },
         kInvalidParameter},
        {"mailbox refused code before the counts",
         [] { g_mbx_in[0] = 0x02; return SDMailboxPassthru(0, 0, g_mbx_in, 40, g_mbx_out, 1); }, kInvalidRequest},
        {"mailbox 32 each way", [] { return SDMailboxPassthru(0, 0, g_mbx_in, 32, g_mbx_out, 32); }, kBadHandle},
    };
    // Arguments are reset before every row, because some rows change g_mbx_in[0].
    for (const Row &r : rows) {
        reset_args();
        EXPECT_EQ(r.run(), r.status) << r.what;
    }
    EXPECT_EQ(size, 64u) << "the needed capacity written back";
    EXPECT_EQ(enable, 0);
    // Both D-Port records are cleared before the handle check, so the 0xEE fill is gone even
    // though the calls fail.
    EXPECT_EQ(d1.Mbx1, 0);
    EXPECT_EQ(d1.Data[63], 0);
    EXPECT_EQ(d2.Options, 0);
    EXPECT_EQ(d2.Data[1023], 0);
    // None of these refusals reaches the bsg driver.
    EXPECT_TRUE(bsg->requests().empty());
}

TEST_F(Calls2, MailboxRefusesExactlyItsListedCodes)
{
    const std::vector<uint16_t> refused = {0x02, 0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x12, 0x1F, 0x27, 0x30,
                                           0x31, 0x44, 0x45, 0x48, 0x49, 0x4A, 0x50, 0x51, 0x53, 0x54, 0x57, 0x59,
                                           0x5A, 0x60, 0x61, 0x63, 0x64, 0x6B, 0x6D, 0x6E, 0x75, 0x7A, 0x7C, 0x7D};
    // Every code from 0 to 0xFF must be refused exactly when it is on the list.
    for (uint16_t code = 0; code < 0x100; code++) {
        const bool listed = std::find(refused.begin(), refused.end(), code) != refused.end();
        EXPECT_EQ(dvm_mbx_refused(code), listed) << std::hex << code;
    }
    // 0x164 shares its low byte with the refused 0x64 but is accepted, so the refusal compares all
    // 16 bits.
    EXPECT_FALSE(dvm_mbx_refused(0x164)) << "the whole word is the command";
}

// Which port each call accepts, and the code of each refusal, with nothing
// sent for a refusal.
TEST_F(Calls2, GatesRefuseByGroupAndPortKind)
{
    struct Row {
        const char *call;
        uint32_t host;
        SD_UINT32 refused; // 0: the driver is asked
    } rows[] = {
        {"SDGetBBCRData", JK, 0},
        {"SDGetBBCRData", JH, 0},
        {"SDGetBBCRData", JG, kNotSupported},
        {"SDGetBBCRData", VPORT, kNotSupported},
        {"SDGetPrivStats", JF, 0},
        {"SDGetPrivStats", VPORT, 0},
        {"SDGetPrivStatsEx", JF, 0},
        {"SDRunDportDiag", JF, kNotSupported},
        {"SDRunDportDiag", JG2, 0},
        {"SDRunDportDiagEx", JF, kNotSupported},
        {"SDRunDportDiagEx2", JG, 0},
        {"SDRunDportDiagEx2", JF, kNotSupported},
        {"SDGetLunQosEnable", JG, 0},
        {"SDGetLunQosEnable", JG2, kNotSupported},
        {"SDGetLunQos", JG, 0},
        {"SDGetLunQos", JG2, kNotSupported},
        {"SDGetLunQos", JH, 0},
        {"SDGetLunQos", JF, kNotSupported},
        {"SDSetLunQos", JK, 0},
        {"SDSetLunQos", JG2, kNotSupported},
        {"SDMailboxPassthru", JF, 0},
    };
    // Each row starts with fresh arguments and an empty log.
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.call) + " on host " + std::to_string(r.host));
        reset_args();
        bsg->clear_requests();
        const Call &c = call(r.call);
        SD_UINT32 st = c.run(h(r.host));
        if (r.refused) {
            EXPECT_EQ(st, r.refused);
            EXPECT_TRUE(bsg->requests().empty());
        } else {
            EXPECT_EQ(st, 0u);
            // At least one request rather than exactly one, since some calls send several (the
            // first D-Port form sends a start and a fetch).
            EXPECT_GE(sent(c.code), 1u);
        }
    }
}

// A failed request: the translated extended status; the mailbox words and
// the LUN QoS table are not written. The LUN QoS commands carry no status
// word of the driver's; a failed exchange fails them.
TEST_F(Calls2, FailedRequestsMapToOneStatusAndWriteNothing)
{
    struct Outcome {
        uint32_t ext;
        int error;
        SD_UINT32 status;
        // The row applies only to the LUN QoS calls when true, and only to the other calls when
        // false.
        bool lun_qos;
    } outcomes[] = {
        {DV_EXT_BUFFER_TOO_SMALL, 0, kTooSmall, false},
        {DV_EXT_NOT_READY, 0, 0x2000007B, false},
        {DV_EXT_FAILED, 0, kUnknown, false},
        {DV_EXT_SCSI_STATUS, 0, kUnknown, false}, // no SCSI status comes with it: no success
        {0, EIO, kUnknown, true},
    };
    for (const Outcome &o : outcomes) {
        for (const Call &c : calls()) {
            // The ELS call (code 0) is skipped. The LUN QoS calls meet only the errno row; every
            // other call meets only the extended-status rows.
            const bool qos = std::string(c.name).find("LunQos") != std::string::npos;
            if (!c.code || qos != o.lun_qos)
                continue;
            SCOPED_TRACE(std::string(c.name) + " ext " + std::to_string(o.ext));
            reset_args();
            // Sentinels in the QoS table and the first mailbox output word must survive the
            // failure.
            g_qos.LunQosData[0] = 0xEE;
            g_mbx_out[0] = 0xEEEE;
            // All scripts are dropped and only the call's own command is answered.
            bsg->clear_scripts();
            dvsim::BsgAnswer a;
            a.vendor_status = o.ext;
            a.error = o.error;
            // The answer carries 0x5A data, so any copy into the QoS table or the mailbox words
            // would show.
            a.din = std::vector<uint8_t>(1088, 0x5A);
            answers(c.code, {a});
            EXPECT_EQ(c.run(h(JK)), o.status);
            EXPECT_EQ(g_qos.LunQosData[0], 0xEE);
            EXPECT_EQ(g_mbx_out[0], 0xEEEE);
        }
    }
}

TEST_F(Calls2, CreditRecoveryWritesOnlyWhatTheAnswerSpeaksFor)
{
    struct Row {
        const char *what;
        // The record shows which caller fields are written from it. Status 1 copies State and
        // ConfiguredBBSCN; it also copies NegotiatedBBSCN when online, or the reason when offline
        // (3 is copied, 9 is not). Status 2 maps mailbox word 0x1B to reason 8, 1 to 5, 5 to 6, 7
        // to 7, and 0x11B to 0. Status 3 gives Status 0.
        std::vector<uint8_t> rec; // status, state, configured, negotiated, reason, mbx1 lo, mbx1 hi
        BBCRDATA want;            // from a caller's record of 0xEE
    } rows[] = {
        {"online", {1, 1, 3, 4, 2, 0, 0}, {1, 1, 3, 4, 0xEE, {}}},
        {"offline, reason 3", {1, 0, 3, 4, 3, 0, 0}, {1, 0, 3, 0xEE, 3, {}}},
        {"offline, reason 9 kept", {1, 0, 3, 4, 9, 0, 0}, {1, 0, 3, 0xEE, 0xEE, {}}},
        {"firmware status 0x1B", {2, 1, 3, 4, 1, 0x1B, 0}, {2, 0, 0xEE, 0xEE, 8, {}}},
        {"firmware status 1", {2, 0, 0, 0, 0, 0x01, 0}, {2, 0, 0xEE, 0xEE, 5, {}}},
        {"firmware status 5", {2, 0, 0, 0, 0, 0x05, 0}, {2, 0, 0xEE, 0xEE, 6, {}}},
        {"firmware status 7", {2, 0, 0, 0, 0, 0x07, 0}, {2, 0, 0xEE, 0xEE, 7, {}}},
        {"firmware status 0x11B", {2, 0, 0, 0, 0, 0x1B, 1}, {2, 0, 0xEE, 0xEE, 0, {}}},
        {"no data", {3, 1, 3, 4, 2, 0, 0}, {0, 0xEE, 0xEE, 0xEE, 0xEE, {}}},
    };
    for (const Row &r : rows) {
        std::vector<uint8_t> din = r.rec;
        din.resize(16, 0);
        // The record is padded to 16 bytes with zeros.
        answer(kBbcr, din);
        BBCRDATA b;
        std::memset(&b, 0xEE, sizeof b);
        ASSERT_EQ(SDGetBBCRData(h(JK), 0, &b), 0u) << r.what;
        EXPECT_EQ(b.Status, r.want.Status) << r.what;
        EXPECT_EQ(b.State, r.want.State) << r.what;
        EXPECT_EQ(b.ConfiguredBBSCN, r.want.ConfiguredBBSCN) << r.what;
        EXPECT_EQ(b.NegotiatedBBSCN, r.want.NegotiatedBBSCN) << r.what;
        EXPECT_EQ(b.OfflineReasonCode, r.want.OfflineReasonCode) << r.what;
        // No row writes the Reserved bytes.
        EXPECT_EQ(b.Reserved[0], 0xEE) << r.what;
    }
    // The request record goes out cleared.
    bsg->clear_requests();
    BBCRDATA b;
    std::memset(&b, 0xEE, sizeof b);
    ASSERT_EQ(SDGetBBCRData(h(JK), 0, &b), 0u);
    ASSERT_EQ(bsg->requests().size(), 1u);
    // The request goes out as 16 zero bytes, whatever the caller's record holds.
    EXPECT_EQ(bsg->requests()[0].dout, std::vector<uint8_t>(16, 0));
    // A failure leaves the record.
    answer(kBbcr, {1, 1, 3, 4}, DV_EXT_FAILED);
    std::memset(&b, 0xEE, sizeof b);
    EXPECT_EQ(SDGetBBCRData(h(JK), 0, &b), kUnknown);
    // A failed request leaves even Status at the caller's 0xEE.
    EXPECT_EQ(b.Status, 0xEE);
}

TEST_F(Calls2, PrivateStatisticsClearTheCallersWholeBuffer)
{
    // A 512-byte block with a pattern, so a shift or a short copy would show.
    std::vector<uint8_t> block(512);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    answer(kPrivStats, block);
    answer(kPrivStatsEx, block);
    std::vector<uint8_t> buf(4096, 0xEE);
    // The caller offers 4096 bytes: the first 512 get the block and the remaining 3584 are set to
    // zero.
    ASSERT_EQ(SDGetPrivStats(h(JK), 0, buf.data(), 4096), 0u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buf.begin()));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 512, buf.end()), std::vector<uint8_t>(4096 - 512, 0));

    // The option word travels unchanged in the Ex request.
    bsg->clear_requests();
    std::fill(buf.begin(), buf.end(), 0xEE);
    // With 600 bytes and option 0x1234, the option is the request's first word.
    ASSERT_EQ(SDGetPrivStatsEx(h(JK), 0, buf.data(), 600, 0x1234), 0u);
    ASSERT_EQ(bsg->requests().size(), 1u);
    ASSERT_FALSE(bsg->requests()[0].words.empty());
    EXPECT_EQ(bsg->requests()[0].words[0], 0x1234u);
    // The driver is still asked for 512 bytes, not the caller's 600.
    EXPECT_EQ(bsg->requests()[0].din_len, 512u) << "the driver gets the 512-byte block, not the caller's buffer";
    // Zeroing covers exactly the caller's 600 bytes: byte 599 is 0 and byte 600 keeps 0xEE.
    EXPECT_EQ(buf[599], 0);
    EXPECT_EQ(buf[600], 0xEE);

    // A failure leaves the buffer cleared.
    answer(kPrivStats, block, DV_EXT_FAILED);
    // On failure, the 1024 bytes given are zeroed and byte 1024 is not touched.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(SDGetPrivStats(h(JK), 0, buf.data(), 1024), kUnknown);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1024), std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(buf[1024], 0xEE);
}

// An answer that carries only a vendor status and no data.
dvsim::BsgAnswer status_answer(uint32_t ext)
{
    dvsim::BsgAnswer a;
    a.vendor_status = ext;
    return a;
}

// Reads the first two request bytes, low byte first. A request shorter than that gives 0xFFFF,
// which no row expects.
uint16_t option_of(const dvsim::BsgRequest &r) { return r.dout.size() >= 2 ? r.dout[0] | r.dout[1] << 8 : 0xFFFF; }

TEST_F(Calls2, DportFirstFormWaitsNinetySecondsBetweenStartAndFetch)
{
    // Result bytes 2 to 65 hold 0x40 + i; these are the 64 bytes the caller must receive.
    std::vector<uint8_t> result(sizeof(dva_dport_diag), 0);
    for (size_t i = 0; i < 64; i++)
        result[2 + i] = static_cast<uint8_t>(0x40 + i);
    answer(kDport, result);
    // 80 bytes of room: bytes 64 to 79 must keep 0xEE.
    uint8_t buf[80];
    std::memset(buf, 0xEE, sizeof buf);
    uint32_t size = sizeof buf;
    ASSERT_EQ(SDRunDportDiag(h(JG), 0, buf, &size), 0u);
    // Exactly one wait, of 90 seconds, between the two requests.
    EXPECT_EQ(sim->sleeps(), std::vector<double>{90});
    auto reqs = bsg->requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The start request carries option 2 and the fetch carries option 0.
    EXPECT_EQ(option_of(reqs[0]), 2);
    EXPECT_EQ(option_of(reqs[1]), 0);
    EXPECT_EQ(buf[0], 0x40);
    EXPECT_EQ(buf[63], 0x40 + 63);
    EXPECT_EQ(buf[64], 0xEE) << "64 bytes of result";
    EXPECT_EQ(size, sizeof buf) << "the size word is not written";

    // A failed start is reported, though the result is still fetched.
    answers(kDport, {status_answer(DV_EXT_BUFFER_TOO_SMALL), dvsim::BsgAnswer{}});
    // The first answer fails the start and the second lets the fetch succeed; the call still sends
    // two requests and reports the start's kTooSmall.
    bsg->clear_requests();
    EXPECT_EQ(SDRunDportDiag(h(JG), 0, buf, &size), kTooSmall);
    EXPECT_EQ(bsg->requests().size(), 2u);

    // The extended form: the record cleared, the result in Data.
    answer(kDport, result);
    DPORT_DATA d;
    std::memset(&d, 0xEE, sizeof d);
    // Reserved[0] reads 0, not 0xEE, which shows the whole record was cleared before the result
    // went into Data.
    ASSERT_EQ(SDRunDportDiagEx(h(JK), 0, &d), 0u);
    EXPECT_EQ(d.Data[0], 0x40);
    EXPECT_EQ(d.Reserved[0], 0);
}

// The second form's start and polls against scripted answers: the options
// sent, the waits, the result and what Data and the mailbox words hold.
TEST_F(Calls2, DportSecondFormPollsRestartsAndGivesUp)
{
    // Builds a second-form answer: mailbox word 1 at bytes 2–3, low byte first, and the byte that
    // ends up in Data[0] at offset 64.
    auto ans = [](uint32_t ext, uint16_t mbx1 = 0, uint8_t data = 0) {
        dvsim::BsgAnswer a;
        a.vendor_status = ext;
        std::vector<uint8_t> rec(sizeof(dva_dport_diag_v2), 0);
        rec[2] = static_cast<uint8_t>(mbx1);
        rec[3] = static_cast<uint8_t>(mbx1 >> 8);
        rec[4] = 0x22;
        rec[64] = data;
        a.din = rec;
        return a;
    };
    // An answer that carries only an errno.
    auto refused = [](int error) {
        dvsim::BsgAnswer a;
        a.error = error;
        return a;
    };
    constexpr uint32_t RUN = DV_EXT_DPORT_RUNNING, NOT = DV_EXT_DPORT_DIAG_2;
    // Options lists each request's option in order: 2 starts, 0 polls, 1 restarts. Sleeps counts
    // 20-second waits.
    struct Row {
        const char *what;
        std::vector<dvsim::BsgAnswer> answers;
        SD_UINT32 status;
        std::vector<uint16_t> options;
        size_t sleeps;
        uint8_t data0;
        uint16_t mbx1;
    };
    // For example, "running, then a result" sends a start and three polls with a wait before each
    // poll, and the last answer's Mbx1 of 3 and byte 0x97 are kept. "Never started" makes three
    // starts and three polls, then gives 0x20000115.
    const std::vector<Row> rows = {
        {"result on the first poll", {ans(0), ans(0, 7, 0x99)}, 0, {2, 0}, 1, 0x99, 7},
        {"already started", {ans(RUN), ans(0, 0, 0x98)}, 0, {2, 0}, 1, 0x98, 0},
        {"running, then a result", {ans(0), ans(RUN), ans(RUN), ans(0, 3, 0x97)}, 0, {2, 0, 0, 0}, 3, 0x97, 3},
        // Still running after six polls: no result is no success.
        {"running throughout", {ans(0), ans(RUN, 0x55, 0x11)}, kPending, {2, 0, 0, 0, 0, 0, 0}, 6, 0, 0x55},
        {"not started: one restart", {ans(0), ans(NOT), ans(0), ans(0, 0, 0x96)}, 0, {2, 0, 1, 0}, 2, 0x96, 0},
        // Never kept: three starts, then the driver's status.
        {"never started", {ans(0), ans(NOT, 9), ans(0), ans(NOT, 9), ans(0), ans(NOT, 9)}, 0x20000115,
         {2, 0, 1, 0, 1, 0}, 3, 0, 9},
        // A restart the driver refuses ends the call.
        {"restart refused", {ans(0), ans(NOT), ans(NOT, 2)}, 0x20000115, {2, 0, 1}, 1, 0, 2},
        {"start refused", {ans(DV_EXT_FAILED, 4)}, kUnknown, {2}, 0, 0, 4},
        {"poll failed", {ans(0), ans(DV_EXT_BUFFER_TOO_SMALL, 6, 0x12)}, kTooSmall, {2, 0}, 1, 0, 6},
        {"poll refused by the driver", {ans(0), refused(EPERM)}, kNotSupported, {2, 0}, 1, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The row's answers are played in order, with the last repeating, and the logs are
        // cleared, so only this run counts.
        answers(kDportV2, r.answers);
        bsg->clear_requests();
        sim->clear_sleeps();
        DPORT_DATA_V2 d;
        std::memset(&d, 0xEE, sizeof d);
        EXPECT_EQ(SDRunDportDiagEx2(h(JH), 0, &d), r.status);
        std::vector<uint16_t> options;
        for (const dvsim::BsgRequest &q : bsg->requests())
            options.push_back(option_of(q));
        EXPECT_EQ(options, r.options);
        EXPECT_EQ(sim->sleeps(), std::vector<double>(r.sleeps, 20));
        EXPECT_EQ(d.Data[0], r.data0);
        EXPECT_EQ(d.Mbx1, r.mbx1);
        // Options reads 0 in every row, which shows the record is cleared before the run.
        EXPECT_EQ(d.Options, 0);
        // On failure only Mbx1 may come from the answer; Data beyond byte 0 stays zero.
        if (r.status != 0) {
            EXPECT_EQ(d.Data[1], 0) << "Data stays cleared";
        }
    }
}

TEST_F(Calls2, LunQosCarriesTheTargetAndTheTable)
{
    // Table values run from 255 down to 0, so the order of the copy can be checked.
    std::vector<uint8_t> table(256);
    for (size_t i = 0; i < table.size(); i++)
        table[i] = static_cast<uint8_t>(255 - i);
    answer(kLunQosGet, table);
    answer(kLunQosEnable, {1});
    SD_LUN_QOS q;
    std::memset(&q, 0xEE, sizeof q);
    // The caller's WWPN names the remote target and must come back unchanged.
    std::memcpy(q.WWPN, kRemoteWwpn, 8);
    ASSERT_EQ(SDGetLunQos(h(JK), 0, &q), 0u);
    EXPECT_EQ(q.LunQosData[0], 255);
    EXPECT_EQ(q.LunQosData[255], 0);
    EXPECT_EQ(q.Reserved[0], 0xEE) << "Reserved is the caller's";
    EXPECT_EQ(std::memcmp(q.WWPN, kRemoteWwpn, 8), 0);
    auto reqs = bsg->requests();
    ASSERT_EQ(reqs.size(), 1u);
    // A get sends 272 bytes: the WWPN in bytes 0–7, then 264 zero bytes.
    ASSERT_EQ(reqs[0].dout.size(), 272u);
    EXPECT_EQ(std::vector<uint8_t>(reqs[0].dout.begin(), reqs[0].dout.begin() + 8),
              std::vector<uint8_t>(kRemoteWwpn, kRemoteWwpn + 8));
    EXPECT_EQ(std::vector<uint8_t>(reqs[0].dout.begin() + 8, reqs[0].dout.end()), std::vector<uint8_t>(264, 0))
        << "only the WWPN goes out";

    bsg->clear_requests();
    // A set sends the same 272 bytes: byte 8 is reserved and zero, and the table starts at byte 16
    // (255 there is LunQosData[0]).
    ASSERT_EQ(SDSetLunQos(h(JK), 0, &q), 0u);
    reqs = bsg->requests();
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_EQ(reqs[0].dout.size(), 272u);
    EXPECT_EQ(reqs[0].dout[8], 0) << "reserved zero";
    EXPECT_EQ(reqs[0].dout[16], 255);

    uint8_t enable = 0xAA;
    ASSERT_EQ(SDGetLunQosEnable(h(JK), 0, &enable), 0u);
    EXPECT_EQ(enable, 1);
    // The exchange fails with EIO, which gives kUnknown; the enable byte was already cleared to 0
    // when the call started.
    dvsim::BsgAnswer refused;
    refused.error = EIO;
    answers(kLunQosEnable, {refused});
    enable = 0xAA;
    EXPECT_EQ(SDGetLunQosEnable(h(JK), 0, &enable), kUnknown);
    EXPECT_EQ(enable, 0) << "cleared at the start";
}

TEST_F(Calls2, MailboxCopiesTheCountedWords)
{
    struct Row {
        // Counts are signed. The rows show that 4/3 and 32/32 are sent as given, and that negative
        // counts go out as 0 with nothing copied back.
        int16_t inputs, outputs;
        uint16_t in_count, out_count; // as sent
        int copied_out;
    } rows[] = {{4, 3, 4, 3, 3}, {32, 32, 32, 32, 32}, {0, 0, 0, 0, 0}, {-1, -5, 0, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.inputs) + "/" + std::to_string(r.outputs));
        // Output word i sits at byte 68 + 2i of the reply, low byte 0x80 + i.
        std::vector<uint8_t> reply(sizeof(dva_mbx_passthru), 0);
        for (int i = 0; i < 32; i++)
            reply[68 + 2 * i] = static_cast<uint8_t>(0x80 + i);
        answer(kMbx, reply);
        bsg->clear_requests();
        uint16_t in[32], out[32];
        // Inputs are 0x100 + i so each one can be told apart; word 0 is set to the permitted code
        // 0x01.
        for (int i = 0; i < 32; i++) {
            in[i] = static_cast<uint16_t>(0x100 + i);
            out[i] = 0xEEEE;
        }
        in[0] = 0x01;
        ASSERT_EQ(SDMailboxPassthru(h(JF), 0, in, r.inputs, out, r.outputs), 0u);
        auto reqs = bsg->requests();
        ASSERT_EQ(reqs.size(), 1u);
        const std::vector<uint8_t> &q = reqs[0].dout;
        // Request layout: input count at bytes 0–1, output count at 2–3, then 32 input words from
        // byte 4.
        ASSERT_EQ(q.size(), sizeof(dva_mbx_passthru));
        EXPECT_EQ(q[0] | q[1] << 8, r.in_count);
        EXPECT_EQ(q[2] | q[3] << 8, r.out_count);
        for (int i = 0; i < 32; i++) {
            // Input words past the count go out as zero instead of the caller's values.
            EXPECT_EQ(q[4 + 2 * i] | q[5 + 2 * i] << 8, i < r.in_count ? in[i] : 0) << "in " << i;
            // Only the first copied_out output words are written; the rest keep 0xEEEE.
            EXPECT_EQ(out[i], i < r.copied_out ? 0x80 + i : 0xEEEE) << "out " << i;
        }
    }
}

// The exact lines of the three styles these calls use.
TEST_F(Calls2, TraceLines)
{
    // Handles as text, since the trace lines print them in decimal.
    const std::string jk = std::to_string(h(JK)), jg = std::to_string(h(JG)), vp = std::to_string(h(VPORT));
    dvsim::BsgAnswer refused;
    refused.error = EIO;
    // The LUN QoS get fails with EIO, which produces its "ioctl failed" line.
    answers(kLunQosGet, {refused});
    // The second D-Port form on JK sees one running poll before its result, which produces the
    // retry line.
    answers(kDportV2, {dvsim::BsgAnswer{}, status_answer(DV_EXT_DPORT_RUNNING),
                       dvsim::BsgAnswer{}});
    const std::vector<mgmttest::TraceRow> rows = {
        {DV_DBG_FLOW, [&] { SDGetBBCRData(h(JK), 0, &g_bbcr); },
         {"SDGetBBCRData(" + jk + "): entered.\n", "SDGetBBCRData(" + jk + "): exiting. ret=0\n"}, {}},
        {DV_DBG_ERR, [&] { SDGetBBCRData(77, 0, &g_bbcr); }, {"SDGetBBCRData: check_handle failed. handle=77\n"},
         {"entered"}},
        {DV_DBG_ERR, [&] { SDGetBBCRData(h(JG), 0, &g_bbcr); }, {"SDGetBBCRData(" + jg + "): Card not supported.\n"},
         {}},
        {DV_DBG_ERR, [&] { SDGetBBCRData(h(VPORT), 0, &g_bbcr); },
         {"SDGetBBCRData: Not supported for vport. handle=" + vp + "\n"}, {}},
        {DV_DBG_ERR, [&] { SDGetPrivStats(77, 0, g_buf, 512); }, {"SDGetPrivStats: check_handle failed. handle=77\n"},
         {}},
        {DV_DBG_API, [&] { SDGetPrivStats(h(JK), 0, g_buf, 512); },
         {"SDGetPrivStats: Stats dump before endianness Conversion:",
          "SDGetPrivStats: Stats dump after endianness Conversion:"},
         {}},
        {DV_DBG_FLOW, [&] { SDGetPrivStats(h(JK), 0, g_buf, 512); }, {}, {"Stats dump"}},
        {DV_DBG_FLOW, [&] { SDRunDportDiagEx2(h(JF), 0, &g_dport2); }, {"SDRunDportDiagEx2: entered.\n"},
         {"TRC not supported"}},
        {DV_DBG_ERR, [&] { SDRunDportDiagEx2(h(JF), 0, &g_dport2); }, {"SDRunDportDiagEx2: TRC not supported.\n"},
         {"entered"}},
        {DV_DBG_ERR | DV_DBG_FLOW, [&] { SDRunDportDiagEx2(h(JK), 0, &g_dport2); },
         {"SDRunDportDiagEx2: DPort test in progress, retrying with retry_count=5\n",
          "SDRunDportDiagEx2: exiting. ret=0\n"},
         {}},
        {DV_DBG_ERR, [&] { SDRunDportDiag(77, 0, g_buf, &g_size); }, {"SDRunDportDiag: check_handle failed. handle=77\n"},
         {}},
        {DV_DBG_ERR, [&] { SDGetLunQos(h(JK), 0, &g_qos); }, {"SDGetLunQos: ioctl failed. ext status="},
         {}},
        {DV_DBG_ERR, [&] { SDGetLunQos(h(JG2), 0, &g_qos); }, {"SDGetLunQos: TRC not supported.\n"}, {}},
        {DV_DBG_ERR, [&] { SDSendElsPassThru(77, 0, &g_target, g_buf, 8, g_buf, &g_size, 1); },
         {"SDSendElsPassThru(77): check_handle failed.\n"}, {}},
        {DV_DBG_ERR,
         [&] {
             g_target.AddressType = 1;
             SDSendElsPassThru(h(JK), 0, &g_target, g_buf, 8, g_buf, &g_size, 1);
         },
         {"SDSendElsPassThru(" + jk + "): Unsupported WW Address Type=1\n"}, {}},
        {DV_DBG_ERR,
         [&] {
             g_target.AddressType = 3;
             // Port id 0.0.0 with type 3 is refused with its own line.
             std::memset(g_target.AddressUsing.PortID, 0, 3);
             SDSendElsPassThru(h(JK), 0, &g_target, g_buf, 8, g_buf, &g_size, 1);
         },
         {"SDSendElsPassThru(" + jk + "): Not supported for Tgt PID=0 0 0\n"}, {}},
        {DV_DBG_ERR, [&] { SDSendElsPassThru(h(JK), 0, &g_target, g_buf, 253, g_buf, &g_size, 1); },
         {"SDSendElsPassThru(" + jk + "): invalid parameter.\n"}, {}},
        {DV_DBG_ERR, [&] { SDSendElsPassThru(h(JK), 0, &g_target, nullptr, 8, g_buf, &g_size, 1); },
         {"SDSendElsPassThru(" + jk + "): invalid request parameter.\n"}, {}},
        {DV_DBG_ERR, [&] { SDSendElsPassThru(h(JK), 0, &g_target, g_buf, 8, nullptr, &g_size, 1); },
         {"SDSendElsPassThru(" + jk + "): invalid response parameter.\n"}, {}},
        {DV_DBG_ERR,
         [&] {
             // A refused mailbox code on bad handle 77 shows that the code check runs before the
             // handle check: no check_handle line appears.
             g_mbx_in[0] = 0x64;
             SDMailboxPassthru(77, 0, g_mbx_in, 1, g_mbx_out, 1);
         },
         {"SDMailboxPassthru(77): Mailbox command not allowed. MbxCmd=64h\n"}, {"check_handle"}},
        {DV_DBG_ERR, [&] { SDMailboxPassthru(77, 0, g_mbx_in, 1, g_mbx_out, 1); },
         {"SDMailboxPassthru: check_handle failed. handle=77\n"}, {}},
    };
    mgmttest::expect_traces(rows, reset_args);
}

// The ELS answer against the caller's buffer: never written past its size.
TEST(ElsReply, CutToTheCallersBufferAndTheAnswer)
{
    // Calls dvm_els_reply directly with its own frame, away from any port.
    const dvm_frame f{"SDSendElsPassThru", 1, dvm_style::handle};
    // The first byte picks the outcome: 0x01 is a reject (kElsRejected), 0x02 is an accept
    // (success), and 0x03 gives kUnknown with nothing written.
    std::vector<uint8_t> rjt = {0x01, 0x11, 0x12, 0x13, 0x14, 0x09, 0x0A, 0x0B};
    std::vector<uint8_t> acc(40, 0);
    acc[0] = 0x02;
    const std::vector<uint8_t> other(8, 0x03);
    // Indices 0 to n−1, the bytes an accept copies.
    auto first = [](int n) {
        std::vector<int> v;
        for (int i = 0; i < n; i++)
            v.push_back(i);
        return v;
    };
    // Accept bytes from 4 on hold their own index, so none equals the 0xEE fill.
    for (size_t i = 4; i < acc.size(); i++)
        acc[i] = static_cast<uint8_t>(i);
    struct Row {
        const char *what;
        const std::vector<uint8_t> &resp;
        uint32_t returned;
        uint32_t capacity;
        SD_UINT32 status;
        uint32_t size_after;
        // Worked cases: an accept writes min(capacity, answer − 4) bytes. So 12 into 16 gives 8,
        // 40 into 3 gives 3, and 4000 with a 40-byte answer gives 36; answers of 4 or fewer bytes
        // give 0. A reject writes bytes 0, 5, 6 and 7 and sets the size to min(8, capacity).
        std::vector<int> written; // bytes of the caller's buffer that changed
    } rows[] = {
        {"reject into 100", rjt, 8, 100, kElsRejected, 8, {0, 5, 6, 7}},
        {"reject into 6", rjt, 8, 6, kElsRejected, 6, {0, 5}},
        {"reject into 0", rjt, 8, 0, kElsRejected, 0, {}},
        {"accept of 4 bytes", acc, 4, 16, 0, 0, {}},
        {"accept of 2 bytes", acc, 2, 16, 0, 0, {}},
        {"accept of 12 into 16", acc, 12, 16, 0, 8, first(8)},
        {"accept of 40 into 3", acc, 40, 3, 0, 3, first(3)},
        {"accept claiming more than its buffer", acc, 4000, 100, 0, 36, first(36)},
        {"other reply", other, 8, 16, kUnknown, 16, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A 0xEE-filled buffer, so a changed byte is one the function wrote.
        std::vector<uint8_t> caller(128, 0xEE);
        uint32_t size = r.capacity;
        // A capacity of 0 passes a null buffer, which a reject must then leave alone.
        EXPECT_EQ(dvm_els_reply(f, r.resp, r.returned, r.capacity ? caller.data() : nullptr, &size), r.status);
        EXPECT_EQ(size, r.size_after);
        for (int i = 0; i < 128; i++) {
            const bool changed = caller[static_cast<size_t>(i)] != 0xEE;
            EXPECT_EQ(changed, std::find(r.written.begin(), r.written.end(), i) != r.written.end()) << i;
        }
    }
}

// The request as the ioctl driver sees it, and a reject through the call.
class ElsIoctl : public mgmttest::IoctlPorts {
protected:
    // The same fleet behind ioctl ports, where the request bytes can be read.
    void SetUp() override { open(fleet_json("ioctl-new")); }
    std::vector<dvsim::IoctlRequest> els() const
    {
        std::vector<dvsim::IoctlRequest> out;
        for (const dvsim::IoctlRequest &r : drv->requests())
            if (r.number == DV_CC_ELS_PASSTHRU)
                out.push_back(r);
        return out;
    }
};

TEST_F(ElsIoctl, RequestLayoutAndSizes)
{
    // A 300-byte accept, longer than the caller's 64-byte buffer.
    std::vector<uint8_t> acc(300, 0);
    acc[0] = 0x02;
    drv->on(DV_CC_ELS_PASSTHRU, [acc](const dvsim::IoctlRequest &) {
        dvsim::IoctlAnswer a;
        a.response = acc;
        return a;
    });
    struct Row {
        const char *what;
        uint16_t type;
        std::vector<uint8_t> id;
        uint32_t size;
        SD_UINT32 status;
    } rows[] = {
        {"by WWPN", 2, {}, 8, 0},
        {"by port id", 3, {0x01, 0x02, 0x03}, 8, 0},
        {"port id 0.0.0", 3, {0, 0, 0}, 8, kInvalidParameter},
        {"node WWN", 1, {}, 8, kInvalidParameter},
        {"no payload", 2, {}, 0, kInvalidParameter},
        {"253 bytes", 2, {}, 253, kInvalidParameter},
        {"252 bytes", 2, {}, 252, 0},
    };
    // The payload bytes are 0xA0 + i, and there are enough of them for the 253-byte row.
    std::vector<uint8_t> payload(260);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<uint8_t>(0xA0 + i);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        drv->clear_requests();
        DESTINATIONADDRESS t{};
        t.AddressType = r.type;
        if (r.type == 3)
            std::memcpy(t.AddressUsing.PortID, r.id.data(), 3);
        else
            std::memcpy(t.AddressUsing.PortWWN, kRemoteWwpn, 8);
        uint8_t resp[64];
        uint32_t resp_size = sizeof resp;
        // The trace is captured under FLOW and API to check the accept lines.
        const std::string trace = ioctltest::capture_trace(DV_DBG_FLOW | DV_DBG_API, [&] {
            EXPECT_EQ(SDSendElsPassThru(h(JK), 0, &t, payload.data(), r.size, resp, &resp_size, 0x52), r.status);
        });
        // The LS_ACC line and the buffer dump appear only for accepted rows.
        EXPECT_EQ(trace.find("): got LS_ACC.\n") != std::string::npos, r.status == 0) << trace;
        EXPECT_EQ(trace.find("SDSendElsPassThru: after ioctl. response buffer dump:") != std::string::npos,
                  r.status == 0)
            << trace;
        if (r.status) {
            EXPECT_TRUE(els().empty());
            continue;
        }
        ASSERT_EQ(els().size(), 1u);
        const std::vector<uint8_t> q = els()[0].request;
        // A 36-byte header, then the payload. The WWNN is zero in bytes 0–7, the WWPN is in 8–15,
        // the port id is in 16–19, the mask is at 20–21 (0x1 by WWPN, 0x4 by port id) and the last
        // argument is at byte 32.
        ASSERT_EQ(q.size(), 36 + r.size);
        const uint16_t mask = static_cast<uint16_t>(q[20] | q[21] << 8);
        if (r.type == 2) {
            EXPECT_EQ(std::vector<uint8_t>(q.begin() + 8, q.begin() + 16),
                      std::vector<uint8_t>(kRemoteWwpn, kRemoteWwpn + 8));
            EXPECT_EQ(mask, 0x1);
            EXPECT_EQ(std::vector<uint8_t>(q.begin() + 16, q.begin() + 20), std::vector<uint8_t>(4, 0));
        } else {
            // The id's last byte first, the fourth byte 0.
            EXPECT_EQ(std::vector<uint8_t>(q.begin() + 16, q.begin() + 20), (std::vector<uint8_t>{3, 2, 1, 0}));
            EXPECT_EQ(mask, 0x4);
            EXPECT_EQ(std::vector<uint8_t>(q.begin() + 8, q.begin() + 16), std::vector<uint8_t>(8, 0));
        }
        EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 8), std::vector<uint8_t>(8, 0)) << "WWNN zero";
        EXPECT_EQ(q[32], 0x52);
        EXPECT_EQ(q[33] | q[34] | q[35], 0);
        EXPECT_EQ(q[36], 0xA0);
        EXPECT_EQ(q.back(), static_cast<uint8_t>(0xA0 + r.size - 1));
        // The driver is asked for the caller's 64 bytes plus 4.
        EXPECT_EQ(els()[0].response_len, sizeof resp + 4);
    }

    // The caller's claimed room is bounded by the largest ELS answer; a larger
    // claim is bad input and nothing goes out.
    for (uint32_t claim : {DV_ELS_MAX_ANSWER, DV_ELS_MAX_ANSWER + 1, 0xFFFFFFFFu}) {
        // Up to DV_ELS_MAX_ANSWER, the response length asked is claim + 4. A larger claim,
        // 0xFFFFFFFF included, is refused before any request, so the + 4 is never applied to it.
        SCOPED_TRACE(claim);
        drv->clear_requests();
        DESTINATIONADDRESS t{};
        t.AddressType = 2;
        std::memcpy(t.AddressUsing.PortWWN, kRemoteWwpn, 8);
        std::vector<uint8_t> resp(DV_ELS_MAX_ANSWER + 1);
        uint32_t resp_size = claim;
        const bool fits = claim <= DV_ELS_MAX_ANSWER;
        EXPECT_EQ(SDSendElsPassThru(h(JK), 0, &t, payload.data(), 8, resp.data(), &resp_size, 0x52),
                  fits ? 0u : kInvalidParameter);
        ASSERT_EQ(els().size(), fits ? 1u : 0u);
        if (fits) {
            EXPECT_EQ(els()[0].response_len, claim + 4);
        }
    }

    // A reject through the call: bytes 0, 5, 6, 7 and the size cut to 8.
    drv->on(DV_CC_ELS_PASSTHRU, [](const dvsim::IoctlRequest &) {
        dvsim::IoctlAnswer a;
        // A 9-byte reject: bytes 0, 5, 6 and 7 are copied and the size is cut to 8, and byte 5 (9)
        // is the reason printed in the trace.
        a.response = {0x01, 0xF1, 0xF2, 0xF3, 0xF4, 0x09, 0x0A, 0x0B, 0xF8};
        return a;
    });
    std::vector<uint8_t> resp(100, 0xEE);
    uint32_t resp_size = 100;
    DESTINATIONADDRESS t{};
    t.AddressType = 2;
    std::memcpy(t.AddressUsing.PortWWN, kRemoteWwpn, 8);
    const std::string jk = std::to_string(h(JK));
    const std::string trace = ioctltest::capture_trace(DV_DBG_ERR, [&] {
        EXPECT_EQ(SDSendElsPassThru(h(JK), 0, &t, payload.data(), 8, resp.data(), &resp_size, 0x52), kElsRejected);
    });
    EXPECT_NE(trace.find("SDSendElsPassThru(" + jk + "): got LS_RJT.\nSDSendElsPassThru(" + jk +
                         "): Reject ResonCode=9\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(resp_size, 8u);
    EXPECT_EQ(resp[0], 0x01);
    EXPECT_EQ(resp[1], 0xEE);
    EXPECT_EQ(resp[4], 0xEE);
    EXPECT_EQ(resp[5], 0x09);
    EXPECT_EQ(resp[7], 0x0B);
    EXPECT_EQ(resp[8], 0xEE);
    // A failed request takes the full mapping.
    drv->on(DV_CC_ELS_PASSTHRU, [](const dvsim::IoctlRequest &) {
        dvsim::IoctlAnswer a;
        // A failed ELS request maps through the full table, so this extended status gives
        // kTooSmall.
        a.status = DV_EXT_BUFFER_TOO_SMALL;
        return a;
    });
    EXPECT_EQ(SDSendElsPassThru(h(JK), 0, &t, payload.data(), 8, resp.data(), &resp_size, 0x52), kTooSmall);
}

} // namespace

} // namespace mgmt_calls2_tests
