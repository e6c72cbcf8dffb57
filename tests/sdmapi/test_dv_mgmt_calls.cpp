// The management calls of one port through their frame: the order of the
// checks, each refusal with nothing sent, the outcome mapping and the trace
// lines, over ioctl ports whose driver answers each command as a case says.
// Where each call goes on each kind of port: test_dv_mgmt_transports.cpp.
#include "mgmt_fixture.h"

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_mgmt_calls.h"
#include "sdmapi/dv_mgmt_frame.h"
#include "sdmapi/dv_modparam.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sysfs.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One port per device group, all behind the new node; host 5 carries a
// virtual port (host 7).
const char *kFleet = R"({ "adapters": [
  { "serial_num": "JH0000000005", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7520",
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
        "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
        "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:05", "wwpn": "21:01:00:0e:1e:00:00:05", "host": 7 } ] } ] },
  { "serial_num": "JG0000000006", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7461",
    "functions": [ { "pci": "0000:04:00.0", "host": 6,
        "wwnn": "20:00:00:0e:1e:00:00:06", "wwpn": "21:00:00:0e:1e:00:00:06" } ] },
  { "serial_num": "JF0000000008", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7380",
    "functions": [ { "pci": "0000:05:00.0", "host": 8,
        "wwnn": "20:00:00:0e:1e:00:00:08", "wwpn": "21:00:00:0e:1e:00:00:08" } ] },
  { "serial_num": "WH0000000009", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7260",
    "functions": [ { "pci": "0000:06:00.0", "host": 9,
        "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] },
  { "serial_num": "WG0000000010", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x8310",
    "functions": [ { "pci": "0000:07:00.2", "host": 10,
        "wwnn": "20:00:00:0e:1e:00:00:0a", "wwpn": "21:00:00:0e:1e:00:00:0a" } ] },
  { "serial_num": "WB0000000011", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x8411",
    "functions": [ { "pci": "0000:08:00.2", "host": 11,
        "wwnn": "20:00:00:0e:1e:00:00:0b", "wwpn": "21:00:00:0e:1e:00:00:0b" } ] },
  { "serial_num": "JK0000000012", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7800",
    "functions": [ { "pci": "0000:09:00.0", "host": 12,
        "wwnn": "20:00:00:0e:1e:00:00:0c", "wwpn": "21:00:00:0e:1e:00:00:0c" } ] },
  { "serial_num": "JD0000000013", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7250",
    "functions": [ { "pci": "0000:0a:00.0", "host": 13,
        "wwnn": "20:00:00:0e:1e:00:00:0d", "wwpn": "21:00:00:0e:1e:00:00:0d" } ] },
  { "serial_num": "OL0000000014", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7122",
    "functions": [ { "pci": "0000:0b:00.0", "host": 14,
        "wwnn": "20:00:00:0e:1e:00:00:0e", "wwpn": "21:00:00:0e:1e:00:00:0e" } ] }
] })";

using namespace mgmttest::status;

// Each enumerator is the SCSI host number of one port in kFleet, and a case turns it into a handle
// with h; JH_VPORT is the virtual port that host 5 carries, and OLD is host 14.
enum Host : int { JH = 5, JH_VPORT = 7, JG = 6, JF = 8, WH = 9, WG = 10, WB = 11, JK = 12, JD = 13, OLD = 14 };

// A driver answer: extended status, errno, response bytes.
struct Answer {
    // Extended status put into the driver's answer; 0 sets none.
    uint32_t ext = 0;
    // Errno the driver answer reports; 0 reports none.
    int error = 0;
    // Bytes handed back to the caller; when empty, the answer keeps IoctlAnswer's own default
    // response.
    std::vector<uint8_t> response{};
};

// Opens kFleet over ioctl ports before each case, then lets a case script the driver and inspect
// what the calls asked of it.
class Mgmt : public mgmttest::IoctlPorts {
protected:
    // Every case starts with the whole fleet open, so h can hand out a handle for any host in the
    // Host enum.
    void SetUp() override { open(kFleet); }
    // Takes the signed Host value and casts it to the unsigned host number the base class expects;
    // the result is the handle a call is run with.
    int h(int host) const { return IoctlPorts::h(static_cast<uint32_t>(host)); }
    // Every command number answers `a`.
    void answer(const Answer &a)
    {
        // Registers one handler for each command number from 0x01 to 0x3F, so a case need not know
        // which command a call sends; the lambda copies `a`, so the script outlives the argument.
        for (int n = 0x01; n < 0x40; n++)
            drv->on(static_cast<uint8_t>(n), [a](const dvsim::IoctlRequest &) {
                dvsim::IoctlAnswer r;
                r.status = a.ext;
                r.error = a.error;
                if (!a.response.empty())
                    r.response = a.response;
                return r;
            });
    }
    // Requests of the feature commands (the open and discovery traffic aside).
    std::vector<dvsim::IoctlRequest> sent() const
    {
        // Keeps only numbers from 0x06 to 0x3F other than 0x0F; a refused call must leave this
        // empty, and the gate test expects exactly one entry for an accepted call.
        std::vector<dvsim::IoctlRequest> out;
        for (const dvsim::IoctlRequest &r : drv->requests())
            if (r.number >= 0x06 && r.number < 0x40 && r.number != 0x0F)
                out.push_back(r);
        return out;
    }
};

// The calls as the frame tables see them: each run with the handle given.
struct Call {
    // Key that find_call looks up, and the label printed when an expectation fails.
    const char *name;
    // Runs the call on the given handle with the shared g_ arguments and returns its status word.
    std::function<SD_UINT32(int)> run;
};

// Argument storage shared by every call in calls(). Its size, 0x30000, is what SDGetTraceBuffer is
// handed and the capacity the trace-buffer case sees written back.
uint8_t g_buf[0x30000];
uint32_t g_word;
SD_UINT16 g_short;
SD_SFP_DATA g_sfp;
DESTINATIONADDRESS g_target;
SD_VORDA_MGT g_vorda;
VPORT_INFO g_vport;
BOARD_TEMP g_temp;

// Puts the shared arguments back to values that pass each call's own checks; run it before each
// call, because calls write their outputs into these globals.
void reset_args()
{
    std::memset(g_buf, 0, sizeof g_buf);
    g_word = 0;
    g_short = 0;
    g_target = {};
    // Type 2, the port WWN, is the only address type the link-speed case accepts; types 1 and 3
    // are refused.
    g_target.AddressType = SD_ADDRESS_PORT_WWN;
    g_vorda = {};
    // 4096 bytes is what the VORDA case needs for op 4, where 4095 is too small; the data pointer
    // aims at g_buf.
    g_vorda.sp.VordaManageInfo.TotalByteCount = 4096;
    g_vorda.sp.VordaManageInfo.pDataBytes = g_buf;
}

const std::vector<Call> &calls()
{
    // Built once on first use; the handle-zero case visits the calls in this order, and every
    // other case reaches them by name.
    static const std::vector<Call> list = {
        {"SDGetBeaconControl", [](int d) { return SDGetBeaconControl(d, &g_word); }},
        {"SDUpdateBeaconControl", [](int d) { return SDUpdateBeaconControl(d, DV_BEACON_ON); }},
        {"SDGetFwDump", [](int d) { g_word = 4096; return SDGetFwDump(d, 0, g_buf, &g_word); }},
        {"SDGetMPIFwDump", [](int d) { g_word = 4096; return SDGetMPIFwDump(d, 0, g_buf, &g_word); }},
        {"SDGetSFPData", [](int d) { return SDGetSFPData(d, 0, &g_sfp, sizeof g_sfp); }},
        {"SDReadSFPData", [](int d) { return SDReadSFPData(d, 0, 0xA0, g_buf, 16, 0, 0, &g_short); }},
        {"SDWriteSFPData", [](int d) { return SDWriteSFPData(d, 0, 0xA0, g_buf, 16, 0, 0, &g_short); }},
        {"SDGetTargetTolmexLinkSpeed", [](int d) { return SDGetTargetTolmexLinkSpeed(d, 0, &g_target, &g_word); }},
        {"SDSetTargetTolmexLinkSpeed", [](int d) { return SDSetTargetTolmexLinkSpeed(d, 0, 1, &g_target, 0x16); }},
        {"SDVordaMgt", [](int d) { return SDVordaMgt(d, DV_VORDA_GET_FW_VERSION, &g_vorda); }},
        {"SDCreateVport", [](int d) { return SDCreateVport(d, g_buf, g_buf + 8, 0, &g_word); }},
        {"SDDeleteVport", [](int d) { return SDDeleteVport(d, 1); }},
        {"SDVportGetinfo", [](int d) { return SDVportGetinfo(d, 1, &g_vport); }},
        {"SDGetBoardTemp", [](int d) { return SDGetBoardTemp(d, 0, &g_temp, sizeof g_temp); }},
        {"SDReadSerdesParams", [](int d) { return SDReadSerdesParams(d, g_buf, 256); }},
        {"SDGetTraceBuffer", [](int d) { g_word = sizeof g_buf; return SDGetTraceBuffer(d, g_buf, &g_word); }},
        {"SDGetFCSerDesRegister", [](int d) { return SDGetFCSerDesRegister(d, 0, 0x10, &g_short); }},
        {"SDSetFCSerDesRegister", [](int d) { return SDSetFCSerDesRegister(d, 0, 0x10, 7); }},
        {"SDGetFCSerDesRegisterEx", [](int d) { return SDGetFCSerDesRegisterEx(d, 0, 0x10, &g_word); }},
        {"SDSetFCSerDesRegisterEx", [](int d) { return SDSetFCSerDesRegisterEx(d, 0, 0x10, 7); }},
    };
    return list;
}

const Call &call(const std::string &name) { return mgmttest::find_call(calls(), name); }

// Handle 0 belongs to no port: every call must give kBadHandle before it sends a feature request.
TEST_F(Mgmt, HandleZeroIsRefusedByEveryCallWithNothingSent)
{
    for (const Call &c : calls()) {
        // The arguments are reset and the request log is cleared before each call, so sent() shows
        // only that call's traffic.
        reset_args();
        drv->clear_requests();
        EXPECT_EQ(c.run(0), kBadHandle) << c.name;
        EXPECT_TRUE(sent().empty()) << c.name;
    }
    // The two LUN-mask calls refuse whatever they are given.
    EXPECT_EQ(SDGetHbaTargetLunMaskFC(0, 0, nullptr, 0, nullptr, 0), kNotSupported);
    // A valid handle and real arguments still get kNotSupported.
    EXPECT_EQ(SDUpdateHbaTargetLunMaskFC(h(JH), 0, &g_target, 0, g_buf, 4), kNotSupported);
}

// Which port each gated call accepts and which it refuses, with the code of
// the refusal; nothing reaches the driver for a refusal.
TEST_F(Mgmt, GatesRefuseByGroupAndPortKindBeforeAnyRequest)
{
    struct Row {
        const char *call;
        int host;
        // Rows with 0 expect one request. For a refusal they expect that code and an empty log,
        // which shows the gate comes before the driver.
        SD_UINT32 refused; // 0: accepted (the driver is asked)
    } rows[] = {
        {"SDUpdateBeaconControl", JH_VPORT, kNotSupported},
        {"SDUpdateBeaconControl", JH, 0},
        {"SDGetBeaconControl", JH_VPORT, 0},
        {"SDGetFwDump", JH_VPORT, kInvalidRequest},
        {"SDGetFwDump", OLD, 0},
        {"SDGetMPIFwDump", JG, kNotSupported},
        {"SDGetMPIFwDump", JH_VPORT, kInvalidRequest},
        // An ioctl port has no MPI dump to give.
        {"SDGetMPIFwDump", JH, kNotSupported},
        {"SDGetTargetTolmexLinkSpeed", OLD, kNotSupported},
        {"SDGetTargetTolmexLinkSpeed", WB, kNotSupported},
        {"SDGetTargetTolmexLinkSpeed", JD, 0},
        {"SDGetTargetTolmexLinkSpeed", WH, 0},
        {"SDSetTargetTolmexLinkSpeed", JK, 0},
        {"SDVordaMgt", WH, 0},
        {"SDVordaMgt", WG, kNotSupported},
        {"SDVordaMgt", JH, kNotSupported},
        {"SDCreateVport", JH, kNotSupported},
        {"SDDeleteVport", JH, kNotSupported},
        {"SDVportGetinfo", JH, kNotSupported},
        {"SDGetBoardTemp", JD, kNotSupported},
        {"SDGetBoardTemp", WH, kNotSupported},
        {"SDGetBoardTemp", WB, 0},
        {"SDGetBoardTemp", JF, 0},
        {"SDReadSerdesParams", JG, kNotSupported},
        {"SDReadSerdesParams", JF, 0},
        {"SDGetTraceBuffer", WB, kNotSupported},
        {"SDGetTraceBuffer", JD, kNotSupported},
        {"SDGetTraceBuffer", JK, 0},
        {"SDGetFCSerDesRegister", JF, kNotSupported},
        {"SDSetFCSerDesRegister", JF, kNotSupported},
        {"SDSetFCSerDesRegister", JG, 0},
        {"SDGetFCSerDesRegisterEx", JK, kNotSupported},
        {"SDSetFCSerDesRegisterEx", WB, 0},
    };
    // Every command succeeds with no extended status, so an accepted row's single request is all
    // that sent() counts.
    answer({});
    for (const Row &r : rows) {
        // Each failure message names the call and the host number, not the handle.
        SCOPED_TRACE(std::string(r.call) + " on host " + std::to_string(r.host));
        reset_args();
        drv->clear_requests();
        SD_UINT32 st = call(r.call).run(h(r.host));
        if (r.refused) {
            EXPECT_EQ(st, r.refused);
            EXPECT_TRUE(sent().empty());
        } else {
            // Only the request count is checked here; the status of an accepted call depends on
            // the answer and is tested elsewhere.
            EXPECT_EQ(sent().size(), 1u);
        }
    }
}

// A failed request: a translated extended status, else errno where the call
// takes the full mapping, else 0x20000075.
TEST_F(Mgmt, FailedRequestsMapToOneStatus)
{
    // One accepted port for each call: JH where its gates allow it, else the host the gate table
    // accepts.
    struct Row {
        const char *call;
        int host;
    } rows[] = {
        {"SDGetBeaconControl", JH},          {"SDUpdateBeaconControl", JH},   {"SDGetFwDump", JH},
        {"SDGetSFPData", JH},                {"SDReadSFPData", JH},           {"SDWriteSFPData", JH},
        {"SDGetTargetTolmexLinkSpeed", JH},  {"SDSetTargetTolmexLinkSpeed", JH}, {"SDVordaMgt", WH},
        {"SDGetBoardTemp", JH},              {"SDReadSerdesParams", JF},      {"SDGetTraceBuffer", JH},
        {"SDGetFCSerDesRegister", JH},       {"SDSetFCSerDesRegister", JH},   {"SDGetFCSerDesRegisterEx", WB},
        {"SDSetFCSerDesRegisterEx", WB},
    };
    // An answer scripted for every command, and the one status that each row's call must give for
    // it.
    struct Outcome {
        Answer answer;
        SD_UINT32 status;
    } outcomes[] = {
        {{DV_EXT_BUFFER_TOO_SMALL, 0, {}}, kTooSmall},
        {{DV_EXT_NOT_READY, 0, {}}, 0x2000007B},
        {{DV_EXT_INVALID_SUBCODE, 0, {}}, 0x20000070},
        {{DV_EXT_SCSI_STATUS, 0, {}}, kUnknown}, // no SCSI status comes with it: no success
        {{0, EIO, {}}, static_cast<SD_UINT32>(EIO)},
        {{0, 0, {}}, 0},
    };
    // Each outcome scripts every command once, then each row's call runs against that answer.
    for (const Outcome &o : outcomes) {
        answer(o.answer);
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.call) + " ext " + std::to_string(o.answer.ext) + " errno " +
                         std::to_string(o.answer.error));
            // Arguments are reset before each run so no output left by a call changes the next
            // call's checks; the request log is not read here.
            reset_args();
            // The I2C calls cut a transfer into pieces; a ready answer has data.
            EXPECT_EQ(call(r.call).run(h(r.host)), o.status);
        }
    }
}

TEST_F(Mgmt, OutputsAreWrittenOnlyOnSuccess)
{
    // Board temperature: the two words copied, Reserved kept.
    std::vector<uint8_t> temp(64, 0);
    // IntTemp is read from byte 0 and FracTemp from byte 2. Byte 4 is nonzero so that a copy
    // reaching past the two words would show in Reserved.
    temp[0] = 41;
    temp[2] = 5;
    temp[4] = 0x77;
    answer({0, 0, temp});
    BOARD_TEMP t;
    // The 0xEE fill marks every byte the call does not write: Reserved[0] must still read
    // 0xEEEEEEEE, and IntTemp 0xEEEE after the failure.
    std::memset(&t, 0xEE, sizeof t);
    ASSERT_EQ(SDGetBoardTemp(h(JH), 0, &t, 64), 0u);
    EXPECT_EQ(t.IntTemp, 41);
    EXPECT_EQ(t.FracTemp, 5);
    EXPECT_EQ(t.Reserved[0], 0xEEEEEEEEu);
    std::memset(&t, 0xEE, sizeof t);
    // A 63-byte buffer is one byte below the 64 the call accepts, so it gets kTooSmall.
    EXPECT_EQ(SDGetBoardTemp(h(JH), 0, &t, 63), kTooSmall);
    // The same bytes come with an extended status this time, so the call fails and the 0xEE-filled
    // record is left as it was.
    answer({DV_EXT_FAILED, 0, temp});
    EXPECT_NE(SDGetBoardTemp(h(JH), 0, &t, 64), 0u);
    EXPECT_EQ(t.IntTemp, 0xEEEE);

    // The SerDes register read returns the driver's word.
    std::vector<uint8_t> reg = {1, 0, 0x10, 0, 0x34, 0x12};
    // The expected value 0x1234 comes from the last two response bytes, low byte first (0x34, then
    // 0x12).
    answer({0, 0, reg});
    SD_UINT16 v = 0;
    ASSERT_EQ(SDGetFCSerDesRegister(h(JG), 0, 0x10, &v), 0u);
    EXPECT_EQ(v, 0x1234);
    // A null output pointer is refused as a bad parameter, even on a port where the read works.
    EXPECT_EQ(SDGetFCSerDesRegister(h(JG), 0, 0x10, nullptr), kInvalidParameter);

    // Beacon: the caller's word goes out as the state and comes back.
    std::vector<uint8_t> beacon(16, 0);
    // The answer's first four bytes hold DV_BEACON_OFF, the state the call must report.
    std::memcpy(beacon.data(), &DV_BEACON_OFF, 4);
    answer({0, 0, beacon});
    // mode starts as ON, so reading OFF afterwards proves it was overwritten from the answer.
    uint32_t mode = DV_BEACON_ON;
    // A get on the virtual port is accepted, unlike the update, which the gate table refuses
    // there.
    ASSERT_EQ(SDGetBeaconControl(h(JH_VPORT), &mode), 0u);
    EXPECT_EQ(mode, DV_BEACON_OFF);
    answer({DV_EXT_FAILED, 0, beacon});
    // Sentinel 7 must survive the failed request untouched.
    mode = 7;
    EXPECT_NE(SDGetBeaconControl(h(JH), &mode), 0u);
    EXPECT_EQ(mode, 7u);
}

TEST_F(Mgmt, SfpDataNeedsBothPages)
{
    answer({});
    // A 0x5A fill shows whether the refused call touched the caller's record.
    std::memset(&g_sfp, 0x5A, sizeof g_sfp);
    drv->clear_requests();
    // 511 bytes is below the 512 the call needs, so it gets kTooSmall with nothing sent.
    EXPECT_EQ(SDGetSFPData(h(JH), 0, &g_sfp, 511), kTooSmall);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_sfp.SFPDataA0[0], 0x5A);
    EXPECT_EQ(SDGetSFPData(h(JH), 0, &g_sfp, 512), 0u);
    ASSERT_EQ(sent().size(), 1u);
    // The driver is asked for exactly the 512 bytes the caller offered.
    EXPECT_EQ(sent()[0].response_len, 512u);
}

// Handle 99 opens no port, so any status other than kBadHandle shows a check that runs before the
// handle.
TEST_F(Mgmt, TraceBufferSizeIsCheckedBeforeTheHandle)
{
    struct Row {
        int handle;
        uint8_t *buffer;
        uint32_t size;
        SD_UINT32 status;
        // The size word after the call. Size 4 gets 0x30000 written back, the capacity the call
        // needs, while a size of 0 and a null buffer leave the word as it was.
        uint32_t size_after;
    } rows[] = {
        {99, g_buf, 4, kTooSmall, 0x30000},
        {99, g_buf, 0, kInvalidParameter, 0},
        {99, nullptr, 0x30000, kInvalidParameter, 0x30000},
        {99, g_buf, 0x30000, kBadHandle, 0x30000},
    };
    for (const Row &r : rows) {
        // Each row works on its own copy of the size, so the rows do not affect one another.
        uint32_t size = r.size;
        EXPECT_EQ(SDGetTraceBuffer(r.handle, r.buffer, &size), r.status) << r.size;
        EXPECT_EQ(size, r.size_after);
    }
    // The driver's length comes back.
    drv->on(DV_CC_FCE, [](const dvsim::IoctlRequest &) {
        dvsim::IoctlAnswer a;
        // The answer gives a length and no data; that length is what the caller must read back.
        a.response_len = 0x2000;
        return a;
    });
    // The full 0x30000 capacity passes the size check; afterwards the word holds the driver's
    // 0x2000.
    uint32_t size = 0x30000;
    ASSERT_EQ(SDGetTraceBuffer(h(JK), g_buf, &size), 0u);
    EXPECT_EQ(size, 0x2000u);
}

TEST_F(Mgmt, LinkRateCodesAndAddressTypes)
{
    // Every command succeeds, so only the call's own checks can refuse a row.
    answer({});
    struct Row {
        int host;
        uint16_t type;
        uint32_t speed;
        SD_UINT32 status;
    } rows[] = {
        {JH, 2, 0x10, 0},
        {JH, 2, 0x64, 0},
        {JH, 2, 12, kInvalidParameter},
        {JH, 2, 0x20, kInvalidParameter},
        {JH, 1, 0x10, kInvalidParameter},
        {JH, 3, 0x10, kInvalidParameter},
        // The family gate comes before the address type.
        {WB, 1, 0x10, kNotSupported},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.speed));
        reset_args();
        g_target.AddressType = r.type;
        // WWPN bytes 0x21 to 0x28, so the first and last bytes can be found in the request.
        for (int i = 0; i < 8; i++)
            g_target.AddressUsing.PortWWN[i] = static_cast<uint8_t>(0x21 + i);
        drv->clear_requests();
        // Mode 0x10001 is passed; only its low 16 bits, 1, may appear in the request.
        EXPECT_EQ(SDSetTargetTolmexLinkSpeed(h(r.host), 0, 0x10001, &g_target, r.speed), r.status);
        if (r.status != 0) {
            EXPECT_TRUE(sent().empty());
            continue;
        }
        ASSERT_EQ(sent().size(), 1u);
        // The 20-byte request layout: WWPN at bytes 0–7, DestType at 8, mode at 16–17 and speed at
        // 18–19, low byte first.
        const std::vector<uint8_t> q = sent()[0].request;
        ASSERT_EQ(q.size(), 20u);
        EXPECT_EQ(q[0], 0x21);
        EXPECT_EQ(q[7], 0x28);
        EXPECT_EQ(q[8], 2) << "DestType";
        EXPECT_EQ(q[16] | q[17] << 8, 1) << "Mode: the low 16 bits";
        EXPECT_EQ(q[18] | q[19] << 8, static_cast<int>(r.speed));
    }

    // Get: a known code is stored, any other rate leaves the word.
    for (uint16_t rate : {0x32, 0x20, 0x16}) {
        // The rate is read from byte 18 of a 20-byte answer.
        std::vector<uint8_t> resp(20, 0);
        resp[18] = static_cast<uint8_t>(rate);
        answer({0, 0, resp});
        reset_args();
        // Sentinel 0xAB: 0x32 and 0x16 overwrite it, while 0x20 is not a code the call knows and
        // leaves it.
        g_word = 0xAB;
        ASSERT_EQ(SDGetTargetTolmexLinkSpeed(h(JK), 0, &g_target, &g_word), 0u);
        EXPECT_EQ(g_word, rate == 0x20 ? 0xABu : rate);
    }
}

// On WG, op 1 is refused and op 4 needs at least 4096 bytes; on WH, op 5 is a bad parameter, while
// op 1 is accepted even with 0 bytes; JH is refused outright.
TEST_F(Mgmt, VordaGatesOperationsAndMacStatisticsSize)
{
    answer({});
    struct Row {
        int host;
        uint16_t op;
        uint32_t bytes;
        SD_UINT32 status;
    } rows[] = {
        {WG, 1, 4096, kNotSupported},
        {WG, 4, 4095, kTooSmall},
        {WG, 4, 4096, 0}, // an ioctl port: the driver request follows
        {WH, 5, 4096, kInvalidParameter},
        {WH, 1, 0, 0},
        {JH, 4, 4096, kNotSupported},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.host) + " op " + std::to_string(r.op));
        reset_args();
        // Only the byte count varies; reset_args has already pointed the data at g_buf.
        g_vorda.sp.VordaManageInfo.TotalByteCount = r.bytes;
        drv->clear_requests();
        EXPECT_EQ(SDVordaMgt(h(r.host), r.op, &g_vorda), r.status);
        // Exactly one request for an accepted row, none for any refusal.
        EXPECT_EQ(sent().size(), r.status == 0 ? 1u : 0u);
    }
}

// The exact lines of each style under each trace bit.
TEST_F(Mgmt, TraceLinesFollowTheCallsStyle)
{
    // Every command fails with an extended status, so the error-path lines can appear.
    answer({DV_EXT_FAILED, 0, {}});
    // Handles are looked up once; 77 is used throughout as a handle that no port has.
    const int jh = h(JH), jf = h(JF), wg = h(WG), jb = h(WB);
    // Each row gives a trace bit, an action, the lines expected under that bit, and text that must
    // not appear under it.
    const std::vector<mgmttest::TraceRow> rows = {
        {DV_DBG_ERR, [&] { SDGetSFPData(jh, 0, &g_sfp, 100); }, {"SDGetSFPData: illegal buf size: 100\n"},
         {"entered"}},
        {DV_DBG_API, [&] { SDGetSFPData(jh, 0, &g_sfp, 100); }, {"SDGetSFPData entered.\n"}, {"illegal"}},
        {DV_DBG_FLOW, [&] { SDGetSFPData(jh, 0, &g_sfp, 512); },
         {"SDGetSFPData entered.\n", "SDGetSFPData exiting.\n"}, {"SDGetSFPData: ioctl failed"}},
        {DV_DBG_ERR, [&] { SDGetSFPData(jh, 0, &g_sfp, 512); },
         {"SDGetSFPData: ioctl failed. ext status=1 errno=0\n"}, {"entered"}},
        {DV_DBG_ERR, [&] { SDGetSFPData(77, 0, &g_sfp, 512); }, {"SDGetSFPData: check_handle failed. handle=77\n"},
         {}},
        {DV_DBG_FLOW, [&] { SDVordaMgt(wg, 1, &g_vorda); },
         {"SDVordaMgmt entered.\n", "SDVordaMgmt: Card not supported .\n"}, {"exiting"}},
        {DV_DBG_ERR, [&] { SDVordaMgt(wg, 1, &g_vorda); }, {}, {"Card not supported"}},
        {DV_DBG_ERR, [&] { SDVordaMgt(77, 1, &g_vorda); }, {"SDVordaMgmt : check_handle failed. handle=77\n"}, {}},
        {DV_DBG_ERR, [&] { SDVordaMgt(h(WH), 2, &g_vorda); }, {"SDVordaMgt: Command failed. ext status=1 errno=0\n"},
         {}},
        {DV_DBG_FLOW, [&] { SDVordaMgt(wg, 4, &g_vorda); }, {}, {"Buffer too small"}},
        {DV_DBG_ERR, [&] { SDGetFCSerDesRegister(jf, 0, 1, &g_short); },
         {"SDGetFCSerDesRegister(" + std::to_string(jf) + "): Card not supported.\n"}, {}},
        {DV_DBG_FLOW, [&] { SDGetFCSerDesRegister(jf, 0, 1, &g_short); },
         {"SDGetFCSerDesRegister(" + std::to_string(jf) + "): entered.\n"}, {"Card"}},
        {DV_DBG_ERR, [&] { SDGetFCSerDesRegister(77, 0, 1, nullptr); },
         {"SDGetFCSerDesRegister(77): invalid parameter.\n"}, {"check_handle"}},
        {DV_DBG_ERR, [&] { SDSetFCSerDesRegisterEx(77, 0, 1, 1); }, {"SDSetFCSerDesRegisterEx(77): check_handle failed.\n"},
         {}},
        {DV_DBG_API, [&] { SDSetFCSerDesRegisterEx(jb, 0, 1, 1); },
         {"SDSetFCSerDesRegisterEx(" + std::to_string(jb) + "): ioctl failed. ext status=1 errno=0\n",
          "SDSetFCSerDesRegisterEx(" + std::to_string(jb) + "): exiting. ret=20000075h\n"},
         {}},
        {DV_DBG_FLOW, [&] { uint32_t s = 4; SDGetTraceBuffer(77, g_buf, &s); }, {"SDGetTraceBuffer entered.\n"},
         {"smaller buf allocated"}},
        {DV_DBG_ERR, [&] { uint32_t s = 4; SDGetTraceBuffer(77, g_buf, &s); },
         {"SDGetTraceBuffer: smaller buf allocated\n"}, {"check_handle"}},
        {DV_DBG_ERR, [&] { SDReadSerdesParams(77, g_buf, 0); }, {"SDReadSerdesParams: invalid parameter.\n"}, {}},
        {DV_DBG_FLOW, [&] { SDReadSerdesParams(jf, g_buf, 8); }, {"SDReadSerdesParams exiting. ret=20000075h\n"}, {}},
        {DV_DBG_FLOW, [&] { SDGetBoardTemp(jh, 0, &g_temp, 64); }, {"SDGetBoardTemp entered.\n"}, {"SDGetBoardTemp exiting"}},
        {DV_DBG_FLOW, [&] { SDGetBoardTemp(jh, 0, &g_temp, 63); }, {"SDGetBoardTemp: Invalid BufferSize=63\n"}, {}},
        {DV_DBG_ERR, [&] { uint32_t m = 0; SDGetBeaconControl(jh, &m); },
         {"SDGetBeaconControl(" + std::to_string(jh) + "): bad stat 1\n"}, {"entered"}},
        {DV_DBG_FLOW, [&] { uint32_t m = 0; SDGetBeaconControl(jh, &m); },
         {"SDGetBeaconControl entered.\n", "SDGetBeaconControl(" + std::to_string(jh) + "): exiting.\n"}, {}},
        {DV_DBG_ERR, [&] { SDUpdateBeaconControl(h(JH_VPORT), 1); },
         {"SDUpdateBeaconControl: Not supported for vport. handle=" + std::to_string(h(JH_VPORT)) + "\n"}, {}},
        {DV_DBG_FLOW, [&] { uint32_t n = 64; SDGetFwDump(jh, 0, g_buf, &n); },
         {"SDGetFwDump entered. BufferSize=64\n", "SDGetFwDump exiting.\n"}, {}},
        {DV_DBG_FLOW, [&] { uint32_t n = 64; SDGetMPIFwDump(h(JG), 0, g_buf, &n); }, {},
         {"Card not supported"}},
        {DV_DBG_ERR, [&] { uint32_t n = 64; SDGetMPIFwDump(h(JG), 0, g_buf, &n); },
         {"SDGetMPIFwDump(" + std::to_string(h(JG)) + "): Card not supported.\n"}, {}},
        {DV_DBG_ERR, [&] { SDCreateVport(jh, g_buf, g_buf, 0, &g_word); },
         {"SDCreateVport: Not supported for IOCTL driver.\n"}, {}},
        {DV_DBG_ERR,
         [&] {
             // Arguments are restored before type 1 is set, so the address type is the only thing
             // that can fail.
             reset_args();
             g_target.AddressType = 1;
             SDSetTargetTolmexLinkSpeed(jh, 0, 1, &g_target, 0x10);
         },
         {"SDSetTargetTolmexLinkSpeed: Unsupported WWAddress Type1\n"}, {}},
        {DV_DBG_ERR, [&] { reset_args(); SDSetTargetTolmexLinkSpeed(jh, 0, 1, &g_target, 12); },
         {"SDSetTargetTolmexLinkSpeed: Unsupported Speed 12\n"}, {}},
        {DV_DBG_FLOW, [&] { reset_args(); SDGetTargetTolmexLinkSpeed(jb, 0, &g_target, &g_word); },
         {"SDGetTargetTolmexLinkSpeed: Card not supported .\n"}, {}},
    };
    // reset_args is passed to expect_traces along with the rows.
    mgmttest::expect_traces(rows, reset_args);
}

} // namespace
