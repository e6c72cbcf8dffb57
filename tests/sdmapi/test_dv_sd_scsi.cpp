// The public SCSI and CT pass-through calls and the loopback test over a loaded
// API, on a port behind the new and the old ioctl node and on a sysfs port with
// bsg. One small target model answers SCSI on every transport: through the
// ioctl driver's script on the ioctl ports and through the sg nodes on sysfs.
#include "ioctl_fleet.h"

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sysfs_vendor.h"
#include "sim/sim_bsg.h"
#include "sim/sim_fabric.h"
#include "sim/sim_scsi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace sd_scsi_tests {

namespace {

using Bytes = std::vector<uint8_t>;

// The three transports every parameterised test runs on. name_of gives each its label, which is
// reused in trace messages and, with dashes turned to underscores, in the test names.
enum class T { ioctl_new, ioctl_old, sysfs_bsg };
const char *name_of(T t)
{
    switch (t) {
    case T::ioctl_new: return "ioctl-new";
    case T::ioctl_old: return "ioctl-old";
    case T::sysfs_bsg: return "sysfs-bsg";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

// One adapter of the kind, with one remote target (LUNs 0 to 5 have sg nodes)
// and, on sysfs, an NVMe controller with namespaces 1 and 2.
std::string fleet_for(T t)
{
    // The sysfs fleet names no driver. The two ioctl fleets differ in driver name and in which
    // ioctl node they use.
    std::string head = t == T::ioctl_new   ? R"("driver": "dvfcdrv", "transport": "ioctl-new")"
                       : t == T::ioctl_old ? R"("driver": "dvfcx", "transport": "ioctl-old")"
                                           : R"("transport": "sysfs-bsg")";
    // Only the sysfs fleet gets an NVMe controller, and its target_wwpn is the one kNvmeWwpn
    // spells out.
    std::string nvme = t == T::sysfs_bsg ? R"(, "nvme": [ { "index": 0, "cntlid": 1,
        "target_wwnn": "20:00:00:0e:1e:00:03:00", "target_wwpn": "21:00:00:0e:1e:00:03:00", "subsys": 0, "namespaces": [1, 2] } ])"
                                         : "";
    // The NVMe array, if any, is spliced into the single function object after its rports, so all
    // transports share one adapter, one host and one remote port.
    return R"({ "adapters": [ { "serial_num": "DVSCSI0001", )" + head + R"(, "device_id": "0x7520",
      "functions": [ { "pci": "0000:03:00.0", "host": 5,
        "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
        "rports": [ { "wwnn": "20:00:00:11:22:33:44:00", "wwpn": "21:00:00:11:22:33:44:00",
                      "port_id": "0x010300", "target": 0,
                      "luns": [ { "lun": 0, "generic": "sg0" }, { "lun": 1, "generic": "sg1" },
                                { "lun": 2, "generic": "sg2" }, { "lun": 3, "generic": "sg3" },
                                { "lun": 4, "generic": "sg4" }, { "lun": 5, "generic": "sg5" } ] } ])" +
           nvme + R"( } ] } ] })";
}

// The same WWPN as the fleet's only rport, so addressing by it reaches the model's LUNs.
const uint8_t kTargetWwpn[8] = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00};
// The NVMe controller's target WWPN from the sysfs fleet. No rport in any fleet has it.
const uint8_t kNvmeWwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0x03, 0x00};

// What the target does with one command.
struct Reply {
    // The ioctl handler answers ENXIO for this and the sg handler sets the same error.
    bool fail = false; // the transport fails (no such LUN)
    // SCSI status byte. Zero is good status, and any other value is reported with the sense below.
    uint8_t status = 0;
    Bytes sense;
    // Data-in payload. When absent, nothing is returned as response data.
    std::optional<Bytes> din;
};

// Both the ioctl handler and the sg handler call answer, so one model serves every transport and
// logs every command it sees.
struct TargetModel {
    // By default only LUNs 0 and 5 exist. Any other LUN makes the transport fail before the opcode
    // is looked at.
    std::set<unsigned> luns{0, 5};
    // A LUN missing from this map answers INQUIRY with byte 0 set to 0.
    std::map<unsigned, uint8_t> peripheral; // INQUIRY byte 0 by LUN (0 otherwise)
    // When set, REPORT LUNS gets status 2 with sense, so the API's LUN probing path is exercised.
    bool refuse_rlc = true;
    // When set, it is returned for every command, whatever the LUN or opcode; it is still logged.
    std::optional<Reply> forced;
    // cdbs and lun_of are parallel logs with one entry per command, in arrival order.
    std::vector<Bytes> cdbs;
    std::vector<unsigned> lun_of;

    // Logs first, so forced replies and commands to absent LUNs still show up in cdbs and lun_of.
    Reply answer(const uint8_t *cdb, size_t len, unsigned lun)
    {
        cdbs.emplace_back(cdb, cdb + len);
        lun_of.push_back(lun);
        if (forced)
            return *forced;
        Reply r;
        if (!luns.count(lun)) {
            r.fail = true;
            return r;
        }
        // Opcodes other than these three complete with good status and no data.
        switch (cdb[0]) {
        case DV_SCSI_REPORT_LUNS:
            if (refuse_rlc) {
                r.status = 2;
                r.sense = dvsim::fixed_sense(5, 0x20);
            }
            break;
        case DV_SCSI_INQUIRY: {
            // A 36-byte INQUIRY answer in which only byte 0 is set, from peripheral.
            Bytes d(36, 0);
            auto it = peripheral.find(lun);
            d[0] = it == peripheral.end() ? 0 : it->second;
            r.din = d;
            break;
        }
        // A fixed 8-byte answer returned for every READ CAPACITY, whatever the LUN.
        case DV_SCSI_READ_CAPACITY: r.din = Bytes{0, 0, 0x10, 0, 0, 0, 2, 0}; break;
        default: break;
        }
        return r;
    }
};

// Reads the ioctl's request bytes as an EXT_SCSI_PASSTHRU. A shorter request copies only what it
// has and leaves the rest zero, because of the value-initialised record.
EXT_SCSI_PASSTHRU record_of(const dvsim::IoctlRequest &r)
{
    EXT_SCSI_PASSTHRU pass{};
    std::memcpy(&pass, r.request.data(), std::min(r.request.size(), sizeof pass));
    return pass;
}

// The raw object bytes, padding included, used to build answers the API reads back as records.
template <typename Rec> Bytes bytes_of(const Rec &r)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&r);
    return Bytes(p, p + sizeof r);
}

// A fixture that opens nothing in SetUp. Each test or table row calls open with its transport, so
// one test can reopen on several transports in turn.
class SdScsi : public ioctltest::IoctlSim {
protected:
    void SetUp() override {}
    // Unloads the API and drops the installed simulator parts before IoctlSim's own teardown runs.
    void TearDown() override
    {
        close();
        IoctlSim::TearDown();
    }
    // Unloads only when api_priv_database is set, so it is harmless before the first open or when
    // called twice.
    void close()
    {
        if (api_priv_database)
            dvapi_unload_lib();
        scsi.reset();
        fabric.reset();
        bsg.reset();
    }
    // Order matters: the fleet is started first, the bsg vendor is installed before the fabric
    // that takes it, and the handlers are registered before SDOpenDevice so nothing reaches the
    // target unanswered.
    void open(T t)
    {
        close();
        kind = t;
        start(dvsim::Fleet::from_json(fleet_for(t)));
        bsg = dvsim::install_bsg_vendor(*sim);
        fabric = dvsim::install_fabric(*sim, bsg);
        scsi = dvsim::install_scsi_targets(*sim);
        // A fresh model per open, so LUNs, forced replies and logs do not leak from one row into
        // the next.
        model = TargetModel{};
        drv->on(0x05, [this](const dvsim::IoctlRequest &r) {
            EXT_SCSI_PASSTHRU pass = record_of(r);
            // Subcode 0 carries the target-ID form and takes the LUN from TargetAddr. Any other
            // subcode takes it from FCScsiAddr, and the FC record test expects subcode 1.
            unsigned lun = r.subcode == 0 ? pass.TargetAddr.Lun : pass.FCScsiAddr.Lun;
            Reply rep = model.answer(pass.Cdb, pass.CdbLength, lun);
            dvsim::IoctlAnswer a;
            if (rep.fail) {
                a.error = ENXIO;
                return a;
            }
            // A nonzero SCSI status goes back as DV_EXT_SCSI_STATUS with the status in detail. The
            // sense is written into the echoed record, which is how the ioctl path returns it.
            if (rep.status) {
                a.status = DV_EXT_SCSI_STATUS;
                a.detail = rep.status;
                pass.SenseLength = static_cast<uint16_t>(rep.sense.size());
                std::copy(rep.sense.begin(), rep.sense.end(), pass.SenseData);
                a.request_back = bytes_of(pass);
            }
            // Data-in is returned even alongside a check condition.
            if (rep.din)
                a.response = *rep.din;
            return a;
        });
        // The sysfs path: the same model answers commands on the sg nodes.
        scsi->on([this](const dvsim::SgRequest &r) -> std::optional<dvsim::SgAnswer> {
            Reply rep = model.answer(r.cdb.data(), r.cdb.size(), r.lun);
            dvsim::SgAnswer a;
            if (rep.fail)
                a.error = ENXIO;
            else if (rep.status)
                a = dvsim::SgAnswer::check_condition(rep.sense);
            // Applied after check_condition, so a forced reply with data keeps both.
            if (rep.din)
                a.din = rep.din;
            return a;
        });
        // Opens adapter 0, and check_handle turns the handle into the port structure that rows
        // read or change directly.
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        port = check_handle(static_cast<uint32_t>(h));
        ASSERT_NE(port, nullptr);
    }
    // A destination by port WWN. LunNumber is in-out: the REPORT LUNS probing rows read it back
    // afterwards.
    DESTINATIONADDRESS dest(const uint8_t *wwpn, uint16_t lun = 0) const
    {
        DESTINATIONADDRESS d{};
        d.AddressType = SD_ADDRESS_PORT_WWN;
        std::memcpy(d.AddressUsing.PortWWN, wwpn, 8);
        d.LunNumber = lun;
        return d;
    }
    // The driver's request log filtered by ioctl number, in send order.
    std::vector<dvsim::IoctlRequest> ioctl_requests(uint8_t number) const
    {
        std::vector<dvsim::IoctlRequest> out;
        for (const auto &r : drv->requests())
            if (r.number == number)
                out.push_back(r);
        return out;
    }

    T kind = T::ioctl_new;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::shared_ptr<dvsim::Fabric> fabric;
    std::shared_ptr<dvsim::ScsiTargets> scsi;
    TargetModel model;
    int h = 0;
    // The port behind h, reset by each open.
    dvapi_priv_database *port = nullptr;
};

// The 8-byte REPORT LUNS entries of `luns`, after the list length.
Bytes lun_list(std::initializer_list<uint8_t> luns)
{
    // Example: {0, 5} gives {0, 0, 0, 16} followed by two 8-byte entries whose byte 1 is 0 and 5.
    // Bytes 4-7 are left out, matching list_of.
    Bytes out = {0, 0, 0, static_cast<uint8_t>(8 * luns.size())};
    for (uint8_t l : luns) {
        Bytes e(8, 0);
        e[1] = l;
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Bytes 0-3 and the entries of an answer (bytes 4-7 are not the API's).
Bytes list_of(const Bytes &buf, size_t entries)
{
    // Needs buf to hold at least 8 + 8 * entries bytes.
    Bytes out(buf.begin(), buf.begin() + 4);
    out.insert(out.end(), buf.begin() + 8, buf.begin() + 8 + 8 * entries);
    return out;
}

struct Row {
    const char *what;
    // A set naming specific transports limits the row to them.
    std::set<T> on; // empty: every transport
    std::function<void()> run;
};

// The one table of edge cases, run on each transport as its own test.
class SdScsiEdge : public SdScsi, public ::testing::WithParamInterface<T> {};

// Each row gets its own open and a fresh model, and a failed row is marked by its SCOPED_TRACE
// text.
TEST_P(SdScsiEdge, EveryEdgeCase)
{
    const Row rows[] = {
        {"a 16-byte CDB passes, a 17-byte one is refused",
         {},
         [this] {
             // The array holds 17 bytes, so the refused 17-byte calls never read past it.
             uint8_t cdb[17] = {DV_SCSI_READ_CAPACITY16, 0x10};
             uint8_t resp[32] = {};
             DESTINATIONADDRESS d = this->dest(kTargetWwpn);
             EXPECT_EQ(SDSendScsiPassThruFC(this->h, &d, cdb, 16, nullptr, 0, resp, sizeof resp, nullptr, 0), 0u);
             EXPECT_EQ(SDSendScsiPassThruFC(this->h, &d, cdb, 17, nullptr, 0, resp, sizeof resp, nullptr, 0),
                       SDERR_INVALID_PARAMETER);
             TARGETINFORMATION t{};
             EXPECT_EQ(SDSendScsiPassThru(this->h, &t, cdb, 17, nullptr, 0, resp, sizeof resp, nullptr, 0),
                       SDERR_INVALID_PARAMETER);
             // Both 17-byte calls were refused before anything reached the target, in the FC form
             // and the target-ID form alike.
             ASSERT_EQ(this->model.cdbs.size(), 1u) << "only the 16-byte CDB went out";
             EXPECT_EQ(this->model.cdbs[0].size(), 16u);
         }},
        {"INQUIRY with a 300-byte buffer asks for 255",
         {},
         [this] {
             // The model answers 36 bytes into a 300-byte buffer. Only the CDB's allocation byte
             // is checked, and both forms must send 255.
             Bytes resp(300, 0xCC);
             TARGETINFORMATION t{};
             DESTINATIONADDRESS d = this->dest(kTargetWwpn);
             EXPECT_EQ(SDSendScsiInquiryCmd(this->h, &t, resp.data(), 300, nullptr, 0), 0u);
             EXPECT_EQ(SDSendScsiInquiryCmdFC(this->h, &d, resp.data(), 300, nullptr, 0), 0u);
             ASSERT_EQ(this->model.cdbs.size(), 2u);
             for (const Bytes &c : this->model.cdbs)
                 EXPECT_EQ(Bytes(c.begin(), c.begin() + 6), (Bytes{0x12, 0, 0, 0, 255, 0}));
         }},
        {"REPORT LUNS refused: LUNs 0 and 5 by probing, by target ID and by WWN",
         {},
         [this] {
             // The default model refuses REPORT LUNS and has only LUNs 0 and 5, so the list must
             // come from the API's own INQUIRY probing.
             for (bool wwn : {false, true}) {
                 SCOPED_TRACE(wwn ? "by WWN" : "by target ID");
                 Bytes resp(64, 0xCC);
                 uint8_t sense[32];
                 TARGETINFORMATION t{};
                 DESTINATIONADDRESS d = this->dest(kTargetWwpn);
                 SD_UINT32 st = wwn ? SDSendScsiReportLunsCmdFC(this->h, &d, resp.data(), 64, sense, sizeof sense)
                                    : SDSendScsiReportLunsCmd(this->h, &t, resp.data(), 64, sense, sizeof sense);
                 // The call still reports SDERR_NOT_FROM_DEVICE even though a list was built.
                 EXPECT_EQ(st, SDERR_NOT_FROM_DEVICE);
                 EXPECT_EQ(list_of(resp, 2), lun_list({0, 5}));
                 // Two entries end at byte 24: 8 header bytes plus 16. The rest of the 0xCC fill
                 // must survive.
                 EXPECT_EQ(Bytes(resp.begin() + 24, resp.end()), Bytes(40, 0xCC)) << "nothing past the entries";
                 EXPECT_EQ(Bytes(sense, sense + 18), dvsim::fixed_sense(5, 0x20)) << "the refusal's sense";
                 // The probe ran up to LUN 255 and left the caller's LUN field there.
                 EXPECT_EQ(wwn ? d.LunNumber : t.LUN, 255) << "left at the last LUN probed";
             }
         }},
        {"a probe list longer than the buffer: the whole length, the entries that fit",
         {},
         [this] {
             // A 16-byte limit inside a 20-byte array: the last 4 bytes guard against writes past
             // the limit.
             Bytes resp(20, 0xCC);
             TARGETINFORMATION t{};
             EXPECT_EQ(SDSendScsiReportLunsCmd(this->h, &t, resp.data(), 16, nullptr, 0), SDERR_NOT_FROM_DEVICE);
             // The length field still counts both probed LUNs (16 bytes), although only the header
             // and one entry fit.
             EXPECT_EQ(Bytes(resp.begin(), resp.begin() + 4), (Bytes{0, 0, 0, 16}));
             // Bytes 8-15 are LUN 0's all-zero entry, and bytes 16-19 are untouched.
             EXPECT_EQ(Bytes(resp.begin() + 8, resp.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC}));
             // Under 8 bytes not even the length fits: nothing is sent.
             this->model.cdbs.clear();
             EXPECT_EQ(SDSendScsiReportLunsCmd(this->h, &t, resp.data(), 7, nullptr, 0), SDERR_BUFFER_TOO_SMALL);
             EXPECT_TRUE(this->model.cdbs.empty());
         }},
        {"WWN probe: 0x20 skips a LUN, 0x7F at LUN 3 ends the probe",
         {},
         [this] {
             // All six LUNs exist here, so only the INQUIRY byte 0 values decide which ones are
             // listed.
             this->model.luns = {0, 1, 2, 3, 4, 5};
             this->model.peripheral = {{1, 0x20}, {3, 0x7F}};
             Bytes resp(64, 0xCC);
             DESTINATIONADDRESS d = this->dest(kTargetWwpn);
             EXPECT_EQ(SDSendScsiReportLunsCmdFC(this->h, &d, resp.data(), 64, nullptr, 0), SDERR_NOT_FROM_DEVICE);
             // LUN 1 is skipped, LUN 2 is listed, and the probe stops at LUN 3 with only 0 and 2
             // in the list.
             EXPECT_EQ(list_of(resp, 2), lun_list({0, 2}));
             EXPECT_EQ(d.LunNumber, 3);
             // LUN 3's INQUIRY was the last command, so LUNs 4 and 5 were never probed.
             EXPECT_EQ(this->model.lun_of.back(), 3u) << "nothing after LUN 3's INQUIRY";
             EXPECT_EQ(this->model.cdbs.back()[0], DV_SCSI_INQUIRY);
         }},
        {"NVMe: REPORT LUNS without a command on the wire; other operations refused; unknown controller",
         {T::sysfs_bsg},
         [this] {
             // The port knows its NVMe controllers once it has been asked for them.
             std::vector<uint8_t> db(sizeof(DEVICEINFO) + 4 * sizeof(DEVICEINFOENTRY), 0);
             // Until this query the port has no NVMe controllers, and dvapi_is_nvme_target would
             // not recognise kNvmeWwpn.
             ASSERT_EQ(SDGetPortDatabase(this->h, 7, reinterpret_cast<DEVICEINFO *>(db.data()),
                                         static_cast<uint32_t>(db.size())),
                       0u);
             ASSERT_EQ(this->port->nvme_controller_count, 1u);
             ASSERT_EQ(dvapi_is_nvme_target(this->port, kNvmeWwpn), 1);
             // The logs are cleared so the checks below see only what the NVMe calls send.
             this->scsi->clear_requests();
             this->fabric->clear_requests();
             Bytes resp(64, 0xCC);
             DESTINATIONADDRESS d = this->dest(kNvmeWwpn);
             // REPORT LUNS to the NVMe target succeeds and returns a list header, yet the three
             // checks below show nothing reached the sg nodes, the fabric or the model.
             EXPECT_EQ(SDSendScsiReportLunsCmdFC(this->h, &d, resp.data(), 64, nullptr, 0), 0u);
             EXPECT_EQ(Bytes(resp.begin(), resp.begin() + 4), (Bytes{0, 0, 0, 16}));
             uint8_t read10[10] = {0x28};
             // Opcode 0x28 to the NVMe target is refused with SDERR_INVALID_REQUEST.
             EXPECT_EQ(SDSendScsiPassThruFC(this->h, &d, read10, 10, nullptr, 0, resp.data(), 64, nullptr, 0),
                       SDERR_INVALID_REQUEST);
             EXPECT_TRUE(this->scsi->requests().empty());
             EXPECT_TRUE(this->fabric->requests().empty());
             EXPECT_TRUE(this->model.cdbs.empty());
             // A WWPN no fleet entry has, so the NVMe pass-through cannot find the controller.
             const uint8_t other[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0x09, 0x09};
             DESTINATIONADDRESS u = this->dest(other);
             uint8_t rlc[12] = {DV_SCSI_REPORT_LUNS};
             EXPECT_EQ(dvapi_send_nvme_scsi_passthru_fc(this->h, &u, rlc, 12, nullptr, 0, resp.data(), 64, nullptr, 0),
                       SDERR_DEVICE_NOT_FOUND);
         }},
        {"CT on a loop port",
         {},
         [this] {
             // Forces the port's topology field to 1 after open, which makes the CT pass-through
             // fail without sending the 0x01 ioctl or a fabric request.
             this->port->topology = 1; // private loop
             uint8_t req[16] = {1, 0, 0, 0, 0xFC, 0x02};
             uint8_t resp[64] = {};
             this->drv->clear_requests();
             this->fabric->clear_requests();
             EXPECT_EQ(SDSendCTPassThru(this->h, req, sizeof req, resp, sizeof resp), SDERR_UNKNOWN);
             EXPECT_TRUE(this->ioctl_requests(0x01).empty());
             EXPECT_TRUE(this->fabric->requests().empty());
         }},
        {"loopback 0x400C splits the last error",
         {T::ioctl_new, T::ioctl_old},
         [this] {
             // IterationCountLastError 0x00030002 is split: the low 16 bits give LastError1 = 2
             // and the high 16 bits give LastError2 = 3. The counters pass through unchanged.
             INT_LOOPBACK_RSP rsp{};
             rsp.CompletionStatus = 0x400C;
             rsp.CrcErrorCount = 4;
             rsp.DisparityErrorCount = 5;
             rsp.FrameLengthErrorCount = 6;
             rsp.IterationCountLastError = 0x00030002;
             rsp.CommandSent = 1;
             this->drv->on(0x09, [rsp](const dvsim::IoctlRequest &) {
                 dvsim::IoctlAnswer a;
                 a.response = bytes_of(rsp);
                 return a;
             });
             uint8_t tx[64] = {}, rx[64] = {};
             LOOPBACKSTATUS st{};
             EXPECT_EQ(SDRunDiagLoopback(this->h, 0, 0, tx, sizeof tx, rx, sizeof rx, 1, &st), 0u);
             // With completion status 0x400C, the expected TestResult is 4.
             EXPECT_EQ(st.TestResult, 4);
             EXPECT_EQ(st.LastError1, 2);
             EXPECT_EQ(st.LastError2, 3);
             EXPECT_EQ(st.CRCErrorCount, 4);
             EXPECT_EQ(st.DisparityErrorCount, 5);
             EXPECT_EQ(st.FrameLengthErrorCount, 6);
             EXPECT_EQ(st.CommandSent, 1);
         }},
        {"loopback answered with a SCSI status but no detail fails",
         {T::ioctl_new, T::ioctl_old},
         [this] {
             // A DV_EXT_SCSI_STATUS answer whose detail is left unset must not be taken as
             // success.
             this->drv->on(0x09, [](const dvsim::IoctlRequest &) {
                 dvsim::IoctlAnswer a;
                 a.status = DV_EXT_SCSI_STATUS;
                 return a;
             });
             uint8_t tx[64] = {}, rx[64] = {};
             LOOPBACKSTATUS st{};
             EXPECT_EQ(SDRunDiagLoopback(this->h, 0, 0, tx, sizeof tx, rx, sizeof rx, 1, &st), SDERR_UNKNOWN);
         }},
        {"the six idle entry points",
         {},
         [this] {
             // All six calls return SDERR_NOT_SUPPORTED on every transport, whatever arguments
             // they get.
             DEVICEINFOENTRY a{}, b{};
             TARGETINFORMATION t{};
             uint8_t buf[64] = {};
             char map[64] = {};
             MANAGEMENTADDRESS m{};
             EXPECT_EQ(SDSwapTargetDevice(this->h, &a, &b), SDERR_NOT_SUPPORTED);
             EXPECT_EQ(SDGetHbaDevicePortLunMask(this->h, 0, &t, sizeof buf, buf, 0), SDERR_NOT_SUPPORTED);
             EXPECT_EQ(SDUpdateHbaDevicePortLunMask(this->h, 0, &t, sizeof buf, buf, 1), SDERR_NOT_SUPPORTED);
             EXPECT_EQ(SDGetPositionalMap(this->h, 0, map, sizeof map), SDERR_NOT_SUPPORTED);
             EXPECT_EQ(SDSetMgmtAddress(this->h, &m), SDERR_NOT_SUPPORTED);
             EXPECT_EQ(SDGetMgmtAddress(this->h, buf, sizeof buf), SDERR_NOT_SUPPORTED);
         }},
    };
    // Rows not meant for this transport are skipped before open, so they cost no setup.
    const T t = GetParam();
    for (const Row &row : rows) {
        if (!row.on.empty() && !row.on.count(t))
            continue;
        SCOPED_TRACE(row.what);
        open(t);
        // open's ASSERTs can only abort open itself. Stopping here keeps the later rows from
        // running without a handle.
        if (HasFatalFailure())
            return;
        row.run();
    }
}

// gtest parameter names must be made of letters, digits and underscores, hence the dashes are
// replaced.
INSTANTIATE_TEST_SUITE_P(Transports, SdScsiEdge, ::testing::Values(T::ioctl_new, T::ioctl_old, T::sysfs_bsg),
                         [](const ::testing::TestParamInfo<T> &i) {
                             std::string n = name_of(i.param);
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Checks the raw bytes of the FC record that SDSendScsiPassThruFC hands to ioctl 0x05 on the new
// node.
TEST_F(SdScsi, TheDriverReceivesTheFcRecordOfTheTable)
{
    open(T::ioctl_new);
    uint8_t cdb[10] = {DV_SCSI_READ_CAPACITY, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t resp[8] = {};
    uint8_t sense[400];
    DESTINATIONADDRESS d = dest(kTargetWwpn, 5);
    EXPECT_EQ(SDSendScsiPassThruFC(h, &d, cdb, sizeof cdb, nullptr, 0, resp, sizeof resp, sense, sizeof sense), 0u);
    auto sent = ioctl_requests(0x05);
    ASSERT_EQ(sent.size(), 1u);
    // Subcode 1 is the FC form, whose LUN the handler reads from FCScsiAddr.
    EXPECT_EQ(sent[0].subcode, 1);
    // The driver is told the caller's data-in length, 8 here.
    EXPECT_EQ(sent[0].response_len, 8u);
    const Bytes &b = sent[0].request;
    // The record is 352 bytes: the WWPN at 0-7, the address type and LUN at 8-15, the direction at
    // 16, the CDB length at 17, the CDB at 18-33, then the sense length at 94-95.
    ASSERT_EQ(b.size(), 352u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), Bytes(kTargetWwpn, kTargetWwpn + 8));
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 16), (Bytes{2, 0, 5, 0, 0, 0, 0, 0})) << "type, LUN, padding";
    EXPECT_EQ(b[16], 1) << "data in";
    EXPECT_EQ(b[17], 10);
    Bytes cdb16(cdb, cdb + 10);
    cdb16.resize(16, 0);
    // The 10-byte CDB is zero-padded to the record's 16-byte field.
    EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 34), cdb16);
    EXPECT_EQ(Bytes(b.begin() + 34, b.begin() + 94), Bytes(60, 0)) << "timeout and reserved";
    // A little-endian read: the caller offered 400 sense bytes, but the record asks for 256.
    EXPECT_EQ(b[94] | (b[95] << 8), 256) << "the sense length is at most 256";

    // Data out goes in the request buffer's place; neither buffer is no data;
    // both are refused.
    uint8_t out[12] = {};
    drv->clear_requests();
    // Data-out only: direction 2, and the response length is the output buffer's 12 bytes.
    EXPECT_EQ(SDSendScsiPassThruFC(h, &d, cdb, 6, out, sizeof out, nullptr, 0, nullptr, 0), 0u);
    // No buffers: direction 0 and response length 0.
    EXPECT_EQ(SDSendScsiPassThruFC(h, &d, cdb, 6, nullptr, 0, nullptr, 0, nullptr, 0), 0u);
    // Data-in and data-out together are refused before sending, so only two requests are logged.
    EXPECT_EQ(SDSendScsiPassThruFC(h, &d, cdb, 6, out, sizeof out, resp, sizeof resp, nullptr, 0),
              SDERR_INVALID_PARAMETER);
    sent = ioctl_requests(0x05);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request[16], 2);
    EXPECT_EQ(sent[0].response_len, 12u);
    EXPECT_EQ(sent[1].request[16], 0);
    EXPECT_EQ(sent[1].response_len, 0u);
    // Only port-WWN addressing is accepted here; a node WWN is refused.
    d.AddressType = SD_ADDRESS_NODE_WWN;
    EXPECT_EQ(SDSendScsiPassThruFC(h, &d, cdb, 6, nullptr, 0, nullptr, 0, nullptr, 0), SDERR_INVALID_PARAMETER);
}

// How the sense buffer is left in each addressing form, for good status and for a check condition,
// on one ioctl transport and on sysfs.
TEST_F(SdScsi, SenseBuffersByForm)
{
    struct Case {
        const char *what;
        bool wwn;
        bool check;
        SD_UINT32 status;
        Bytes head; // the sense buffer's first 18 bytes after the call
    };
    // The sense every check-condition case forces, and the bytes its first 18 must equal
    // afterwards.
    const Bytes sense = dvsim::fixed_sense(3, 0x11, 0x01);
    const Case cases[] = {
        {"target ID, good: the sense buffer is cleared", false, false, 0, Bytes(18, 0)},
        {"WWN, good: the sense buffer is left alone", true, false, 0, Bytes(18, 0xEE)},
        {"target ID, check condition", false, true, SDERR_SCSI_CHECK_CONDITION, sense},
        {"WWN, check condition: the sense copied", true, true, SDERR_SCSI_CHECK_CONDITION, sense},
    };
    for (T t : {T::ioctl_new, T::sysfs_bsg}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / " + name_of(t));
            open(t);
            // Forced, so the INQUIRY gets check condition on any transport, and LUN 0 is not
            // consulted.
            if (c.check) {
                Reply r;
                r.status = 2;
                r.sense = sense;
                model.forced = r;
            }
            uint8_t buf[100];
            // A 0xEE fill shows which bytes the call wrote and which it left alone.
            std::memset(buf, 0xEE, sizeof buf);
            uint8_t resp[36] = {};
            uint8_t cdb[6] = {DV_SCSI_INQUIRY, 0, 0, 0, 36, 0};
            TARGETINFORMATION ti{};
            DESTINATIONADDRESS d = dest(kTargetWwpn);
            SD_UINT32 st = c.wwn ? SDSendScsiPassThruFC(h, &d, cdb, 6, nullptr, 0, resp, 36, buf, sizeof buf)
                                 : SDSendScsiPassThru(h, &ti, cdb, 6, nullptr, 0, resp, 36, buf, sizeof buf);
            EXPECT_EQ(st, c.status);
            EXPECT_EQ(Bytes(buf, buf + 18), c.head);
            // Where the call writes the buffer, bytes 18-99 must be zeroed. The good WWN case
            // leaves the whole buffer untouched, so only its head is checked.
            if (c.check || !c.wwn) {
                EXPECT_EQ(Bytes(buf + 18, buf + sizeof buf), Bytes(sizeof buf - 18, 0));
            }
        }
    }
}

// SDRunDiagLoopbackEx on the new ioctl node resets and reruns; on the old node it runs once.
TEST_F(SdScsi, LoopbackResetsAndRetriesOnTheLaterChips)
{
    struct Case {
        const char *what;
        T t;
        bool reset_fails;
        size_t runs, resets;
        std::vector<double> sleeps;
        SD_UINT32 status;
        uint32_t req_len;
    };
    const Case cases[] = {
        {"two resets, 20 s apart, then the last answer", T::ioctl_new, false, 3, 2, {20, 20}, 0, 40},
        {"a failed reset ends the loop", T::ioctl_new, true, 1, 1, {}, SDERR_FLASHED_NOT_ACTIVATED, 40},
        {"the older records go out once", T::ioctl_old, false, 1, 0, {}, 0, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(c.t);
        // Every loopback run answers completion status 0x4006 with a CRC count of 0x17.
        drv->on(0x09, [](const dvsim::IoctlRequest &) {
            INT_LOOPBACK_RSP rsp{};
            rsp.CompletionStatus = 0x4006;
            rsp.CrcErrorCount = 0x17;
            dvsim::IoctlAnswer a;
            a.response = bytes_of(rsp);
            return a;
        });
        if (c.reset_fails)
            drv->on(0x18, [](const dvsim::IoctlRequest &) {
                dvsim::IoctlAnswer a;
                a.status = DV_EXT_FAILED;
                return a;
            });
        drv->clear_requests();
        // Sleeps and requests are cleared so only this call's are compared.
        sim->clear_sleeps();
        uint8_t tx[32] = {}, rx[32] = {};
        LOOPBACKSTATUS st{};
        EXPECT_EQ(SDRunDiagLoopbackEx(h, 0, 0x10, tx, sizeof tx, rx, sizeof rx, 2, &st), c.status);
        auto runs = ioctl_requests(0x09);
        ASSERT_EQ(runs.size(), c.runs);
        EXPECT_EQ(runs[0].request_len, c.req_len);
        auto resets = ioctl_requests(0x18);
        ASSERT_EQ(resets.size(), c.resets);
        for (const auto &r : resets)
            EXPECT_EQ(r.subcode, 1) << "reset code 0x2025C";
        EXPECT_EQ(sim->sleeps(), c.sleeps);
        // TestResult is 2 in all three cases, including the one whose reset failed.
        EXPECT_EQ(st.TestResult, 2);
    }
}

} // namespace

} // namespace sd_scsi_tests
