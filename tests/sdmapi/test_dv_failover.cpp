// The failover calls over the simulated ioctl driver: the status table of the
// pass-through, the header forms, the sysfs and bad-handle refusals, the reply
// sizes and conversions, the new-store test and the version calls.
#include "ioctl_fleet.h"

#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_sdapi.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using ioctltest::IoctlSim;

// One port behind the old node.
const char *kOldFleet = R"({ "adapters": [
  { "serial_num": "XYZ0000A00007", "driver": "dvfcx", "driver_version": "8.01.07",
    "transport": "ioctl-old", "device_id": "0x7120",
    "functions": [
      { "pci": "0000:04:00.0", "host": 9,
        "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] }
] })";

// The ioctl fleet: hosts 5 (virtual port 7) and 6 behind the new node, host 9
// behind the old one. Instance 0 is host 5.
class Failover : public IoctlSim {
protected:
    void SetUp() override { IoctlSim::SetUp(); }
    void TearDown() override
    {
        if (api_priv_database)
            dvapi_unload_lib();
        IoctlSim::TearDown();
    }
    // Opens API instance `i`.
    int open(uint32_t i)
    {
        int h = 0;
        // The helper returns a value, so it cannot use ASSERT; a failed open is reported and the
        // handle comes back as 0, letting the test go on.
        EXPECT_EQ(SDOpenDevice(i, &h), 0u);
        return h;
    }
    dvapi_priv_database *rec(int h) { return check_handle(static_cast<uint32_t>(h)); }
    // Counts the recorded requests whose number lies between DV_FO_GET_PARAMS and
    // DV_FO_GET_DRIVER_VERSION; each comparison adds 0 or 1. Tests clear the request log first, so
    // the count covers only the calls under test.
    size_t fo_sent() const
    {
        size_t n = 0;
        for (const auto &r : drv->requests())
            n += r.number >= DV_FO_GET_PARAMS && r.number <= DV_FO_GET_DRIVER_VERSION;
        return n;
    }
    // The instance of the port of SCSI host `host`.
    uint32_t instance_of(uint32_t host)
    {
        // Looks through API instances 0 to 7 only; a host not found among them fails the test and
        // falls back to instance 0.
        for (uint32_t i = 0; i < 8; i++) {
            auto *p = dvapi_get_api_priv_inst_from_user_instance(i);
            if (p && p->host_no == host)
                return i;
        }
        ADD_FAILURE() << "no host " << host;
        return 0;
    }
    // The latest request the simulated driver recorded; callers use it right after a call that
    // sent one.
    const dvsim::IoctlRequest last() const { return drv->requests().back(); }
};

TEST_F(Failover, DriverStatusMapsThroughTheFailoverTable)
{
    // Each row installs a fresh handler for the driver-version request that answers with the row's
    // status and detail and a 100-byte reply of 0x5A bytes.
    int h = open(0);
    struct Row {
        uint32_t status, detail, want;
    };
    const Row rows[] = {
        {0, 0, 0},           {1, 0, 0x20000066}, {2, 0, 0x20000067},  {3, 0, 0x20000068},
        {4, 0, 0x20000069},  {5, 0, 0x2000006A}, {6, 0, 0x20000064},  {7, 0, 0x2000006B},
        {8, 0, 0x2000006C},  {9, 0, 0x2000006D}, {10, 0, 0x2000006E}, {11, 0, 0x2000006F},
        {12, 0, 0x20000070}, {13, 0, 0x20000071}, {14, 0, 0x20000037}, {15, 0x1234, 0x1234},
        // A detail-less 15 must not read as success.
        {15, 0, 0x20000075}, {16, 0, 0x20000072}, {17, 0, 0}, {18, 0, 0}, {19, 0, 0},
        // Nor may one the interface does not define.
        {20, 0, 0x20000073}, {21, 0, 0x20000075}, {0x80, 0, 0x20000075}, {0xFFFFFFFF, 0, 0x20000075},
    };
    for (const Row &r : rows) {
        // The lambda captures `r` by reference and is replaced on every pass, so each call sees
        // the current row.
        drv->on(DV_FO_GET_DRIVER_VERSION, [&](const dvsim::IoctlRequest &) {
            dvsim::IoctlAnswer a;
            a.status = r.status;
            a.detail = r.detail;
            a.response = std::vector<uint8_t>(100, 0x5A);
            return a;
        });
        FODRIVERVERSION v;
        // Filling the output with 0xEE shows whether the call converted anything: on failure
        // Version must still read 0xEE.
        std::memset(&v, 0xEE, sizeof v);
        EXPECT_EQ(ISDFoGetFoDriverVersion(h, &v), r.want) << "status " << r.status;
        // Converted only on success.
        EXPECT_EQ(v.Version, r.want == 0 ? 0x5A : 0xEE) << "status " << r.status;
    }
}

TEST_F(Failover, HeaderFormFollowsThePortAndErrnoIsTheStatus)
{
    // Instance 0 is host 5 behind the new node, so the request must go out in the new header form.
    int h_new = open(0);
    FODRIVERVERSION v{};
    ASSERT_EQ(ISDFoGetFoDriverVersion(h_new, &v), 0u);
    EXPECT_TRUE(last().new_form);
    EXPECT_EQ(last().code, 0xC07479D2u);
    EXPECT_EQ(last().response_len, 100u);
    EXPECT_EQ(v.Version, 3);
    EXPECT_EQ(v.Subrevision, 1);
    EXPECT_STREQ(reinterpret_cast<char *>(v.VersionStr), "10.02.09.100-k");

    // Unloading and starting again with kOldFleet leaves host 9 as the only port, so instance 0 is
    // now behind the old node.
    dvapi_unload_lib();
    start(dvsim::Fleet::from_json(kOldFleet));
    int h_old = open(0);
    ASSERT_EQ(ISDFoGetFoDriverVersion(h_old, &v), 0u);
    EXPECT_FALSE(last().new_form);
    EXPECT_STREQ(reinterpret_cast<char *>(v.VersionStr), "8.01.07");


    // The handler fails the ioctl itself with EIO instead of setting a status; the call returns
    // that errno unchanged as its result.
    drv->on(DV_FO_GET_DRIVER_VERSION, [](const dvsim::IoctlRequest &) {
        dvsim::IoctlAnswer a;
        a.error = EIO;
        return a;
    });
    EXPECT_EQ(ISDFoGetFoDriverVersion(h_new, &v), static_cast<uint32_t>(EIO));
}

TEST_F(Failover, BadHandleAndPortlessInstanceSendNothing)
{
    int h = open(0);
    FODRIVERVERSION v{};
    FOPARAMS p{};
    auto luns = std::make_unique<FOLUNDATALIST>();
    drv->clear_requests();
    // A handle 40 past the open one names no port; each call is refused with the same code before
    // any request is built.
    EXPECT_EQ(ISDFoGetFoDriverVersion(h + 40, &v), 0x2000006Du);
    EXPECT_EQ(ISDFoGetSysParams(h + 40, &p, 0), 0x2000006Du);
    EXPECT_EQ(ISDFoGetLunData(h + 40, 0, nullptr, luns.get(), 0), 0x2000006Du);
    // An instance without a port record has no driver instance to send.
    EXPECT_EQ(ISDFoGetLunData(h, 25, nullptr, luns.get(), 0), 0x2000006Du);
    EXPECT_EQ(ISDFoResetStatistics(h, 25), 0x2000006Du);
    FOGETPATHS q{};
    q.HbaInstance = 25;
    auto paths = std::make_unique<FOPATHSINFO>();
    EXPECT_EQ(ISDFoGetPaths(h, &q, paths.get(), 0), 0x2000006Du);
    // None of the refused calls may reach the driver.
    EXPECT_EQ(fo_sent(), 0u);

    uint32_t caps = 0;
    // The capability query refuses a bad handle with a different code, yet still sets the output
    // to FO_CAPABILITY_NONE.
    EXPECT_EQ(ISDFoGetFoCapability(h + 40, &caps), 0x20000065u);
    EXPECT_EQ(caps, FO_CAPABILITY_NONE);
    EXPECT_EQ(ISDFoGetFoCapability(h, &caps), 0u);
    EXPECT_EQ(caps, FO_CAPABILITY_NONE);
    // Setting bit 0 of drvr_attr on the port record is what turns the answer into
    // FO_CAPABILITY_LUN.
    rec(h)->drvr_attr |= 1;
    EXPECT_EQ(ISDFoGetFoCapability(h, &caps), 0u);
    EXPECT_EQ(caps, FO_CAPABILITY_LUN);
}

TEST_F(Failover, SysfsFirstPortRefusesEveryCommandEvenPersistent)
{
    int h = open(0);
    // Marking the first port as sysfs makes every failover command refuse with the same code,
    // before the persistent check of the next test could answer it.
    dvapi_get_api_priv_inst_from_user_instance(0)->features |= DV_FEAT_SYSFS;
    drv->clear_requests();
    FOPARAMS p{};
    auto luns = std::make_unique<FOLUNDATALIST>();
    auto tgts = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
    FODRIVERVERSION v{};
    EXPECT_EQ(ISDFoGetSysParams(h, &p, 0), 0x20000066u);
    EXPECT_EQ(ISDFoGetFoDriverVersion(h, &v), 0x20000066u);
    // Both the live (0) and persistent (1) forms are refused alike.
    for (uint16_t persistent : {0, 1}) {
        EXPECT_EQ(ISDFoGetLunData(h, 0, nullptr, luns.get(), persistent), 0x20000066u);
        EXPECT_EQ(ISDFoGetTargetData(h, 0, nullptr, tgts.get(), persistent), 0x20000066u);
    }
    EXPECT_EQ(ISDFoSetLunData(h, 0, nullptr, luns.get(), 0), 0x20000066u);
    EXPECT_EQ(fo_sent(), 0u);
}

TEST_F(Failover, PersistentFormsAnswerNoConfigurationAndSendNothing)
{
    int h = open(0);
    auto luns = std::make_unique<FOLUNDATALIST>();
    auto tgts = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
    FOHBADATA hba{};
    drv->clear_requests();
    // With persistent set to 1 each get and set answers with one code and sends nothing, even with
    // HBA data given.
    EXPECT_EQ(ISDFoGetLunData(h, 0, &hba, luns.get(), 1), 0x20000078u);
    EXPECT_EQ(ISDFoSetLunData(h, 0, &hba, luns.get(), 1), 0x20000078u);
    EXPECT_EQ(ISDFoGetTargetData(h, 0, &hba, tgts.get(), 1), 0x20000078u);
    EXPECT_EQ(ISDFoSetTargetData(h, 0, &hba, tgts.get(), 1), 0x20000078u);
    EXPECT_EQ(fo_sent(), 0u);
}

TEST_F(Failover, ReplySizesFollowTheFirstPortsLunRange)
{
    int h = open(0);
    for (bool ext : {false, true}) {
        auto *first = dvapi_get_api_priv_inst_from_user_instance(0);
        // Flips DV_FEAT_EXT_LUNS on the first port only; the sizes of every reply follow that
        // flag, not the port addressed.
        first->features = ext ? first->features | DV_FEAT_EXT_LUNS : first->features & ~DV_FEAT_EXT_LUNS;
        FOGETPATHS q{};
        auto paths = std::make_unique<FOPATHSINFO>();
        ASSERT_EQ(ISDFoGetPaths(h, &q, paths.get(), 0), 0u);
        EXPECT_EQ(last().response_len, ext ? 11324u : 7484u);
        EXPECT_EQ(last().request_len, 40u);
        auto luns = std::make_unique<FOLUNDATALIST>();
        ASSERT_EQ(ISDFoGetLunData(h, 0, nullptr, luns.get(), 0), 0u);
        // The plain size is a 32-byte header and 256 entries of 2080 bytes: 32 + 256 × 2080 =
        // 532512.
        EXPECT_EQ(last().response_len, ext ? 1056800u : 532512u);
        EXPECT_EQ(last().request_len, 32u);
        ASSERT_EQ(ISDFoSetLunData(h, 0, nullptr, luns.get(), 0), 0u);
        // A set sends the whole list behind its 32-byte request header, so 532512 + 32 = 532544
        // bytes in the plain case.
        EXPECT_EQ(last().request_len, (ext ? 1056800u : 532512u) + 32);
        auto tgts = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
        ASSERT_EQ(ISDFoGetTargetData(h, 0, nullptr, tgts.get(), 0), 0u);
        // Target lists hold 256 entries of 68 bytes, or of 548 bytes with extended LUNs.
        EXPECT_EQ(last().response_len, 256u * (ext ? 548 : 68));
        ASSERT_EQ(ISDFoSetTargetData(h, 0, nullptr, tgts.get(), 0), 0u);
        EXPECT_EQ(last().request_len, 256u * (ext ? 548 : 68) + 32);
    }
}

TEST_F(Failover, LunListIsCutAt256AndSetSendsEveryEntry)
{
    int h = open(0);
    // Host 6 is not instance 0, so the test also checks that the request names the right port.
    uint32_t inst = instance_of(6);
    std::vector<uint8_t> reply(532512, 0);
    reply[0] = 7;
    // Bytes 2 and 3 carry the entry count little-endian: 300 gives 44 and 1. The API must cut it
    // to the 256 entries the list holds.
    reply[2] = 300 & 0xFF;
    reply[3] = 300 >> 8;
    for (uint32_t i = 0; i < 256; i++) {
        // Entries follow the 32-byte header at 2080 bytes each; entry 3 starts at 32 + 3 × 2080 =
        // 6272.
        size_t at = 32 + size_t(i) * 2080;
        reply[at + 8] = static_cast<uint8_t>(i); // PortName[0]
        reply[at + 18] = 0x11;                   // TargetId
        reply[at + 19] = 0x22;                   // Dev_No
        reply[at + 32 + 2047] = 0xC0;            // the last LUN byte
    }
    drv->port(6).fo.luns = reply;
    auto list = std::make_unique<FOLUNDATALIST>();
    // Prefilling with 0xEE marks which bytes the conversion leaves alone.
    std::memset(list.get(), 0xEE, sizeof *list);
    ASSERT_EQ(ISDFoGetLunData(h, inst, nullptr, list.get(), 0), 0u);
    // The first request byte is the low byte of the driver instance of the chosen port.
    EXPECT_EQ(last().request[0], dvapi_get_api_priv_inst_from_user_instance(inst)->drvr_inst & 0xFF);
    EXPECT_EQ(list->Version, 7);
    EXPECT_EQ(list->EntryCount, 256);
    EXPECT_EQ(list->DataEntry[255].PortName[0], 255);
    EXPECT_EQ(list->DataEntry[3].TargetId, 0x11);
    EXPECT_EQ(list->DataEntry[3].Dev_No, 0x22);
    EXPECT_EQ(list->DataEntry[3].Data[2047], 0xC0);
    // Only the first 2048 data bytes of an entry are converted; index 2048 keeps the prefill.
    EXPECT_EQ(list->DataEntry[3].Data[2048], 0xEE); // beyond D: not written
    EXPECT_EQ(list->DataEntry[3].Reserved3, 0xEEEEEEEEu);

    // A set sends all 256 entries whatever EntryCount says; TargetId, Dev_No
    // and LunCount go out as zero.
    list->EntryCount = 3;
    ASSERT_EQ(ISDFoSetLunData(h, inst, nullptr, list.get(), 0), 0u);
    const auto &sent = drv->port(6).fo.luns;
    ASSERT_EQ(sent.size(), 532512u);
    EXPECT_EQ(sent[2], 3);
    // Entry 200 starts at 32 + 200 × 2080 = 416032; its PortName still reaches the driver while
    // TargetId, Dev_No and byte 16 go out as zero.
    size_t e200 = 32 + 200 * 2080;
    EXPECT_EQ(sent[e200 + 8], 200);
    EXPECT_EQ(sent[e200 + 16], 0);
    EXPECT_EQ(sent[e200 + 18], 0);
    EXPECT_EQ(sent[e200 + 19], 0);
    EXPECT_EQ(sent[e200 + 32 + 2047], 0xC0);
}

TEST_F(Failover, TargetCountIsOfUsedEntriesWhereverTheyStand)
{
    int h = open(0);
    std::vector<uint8_t> reply(256 * 68, 0);
    // Only entries 0 and 5 are filled, leaving a gap, so the count must come from used entries
    // rather than the first empty one.
    for (size_t i : {0u, 5u}) {
        uint8_t *e = reply.data() + i * 68;
        e[8] = 0x20;                 // NodeName
        e[16] = 1, e[17] = 2, e[18] = 3;
        e[19] = 0x44;                // MultipathControl
        e[24] = 0x21;                // PortName
        e[31] = static_cast<uint8_t>(i);
        e[34] = static_cast<uint8_t>(10 + i); // TargetId
        e[35] = 9;                   // PathId
    }
    drv->port(5).fo.targets = reply;
    auto list = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
    ASSERT_EQ(ISDFoGetTargetData(h, 0, nullptr, list.get(), 0), 0u);
    // Two used entries give a count of 2 although entry 5 lies beyond unused ones.
    EXPECT_EQ(list->EntryCount, 2);
    EXPECT_EQ(list->Entry[5].TargetId, 15);
    EXPECT_EQ(list->Entry[5].PathId, 9);
    EXPECT_EQ(list->Entry[5].MultipathControl, 0x44);
    EXPECT_EQ(list->Entry[5].PortName[7], 5);
    EXPECT_EQ(list->Entry[0].PortId[2], 3);
    // Unused entry 3 converts to zeros.
    EXPECT_EQ(list->Entry[3].PortName[0], 0);

    ASSERT_EQ(ISDFoSetTargetData(h, 0, nullptr, list.get(), 0), 0u);
    const auto &sent = drv->port(5).fo.targets;
    ASSERT_EQ(sent.size(), 256u * 68);
    EXPECT_EQ(sent[5 * 68 + 19], 0x44);
    EXPECT_EQ(sent[5 * 68 + 31], 5);
    // On a set the TargetId byte at offset 34 of entry 5 goes out as zero while MultipathControl
    // and PortName are sent.
    EXPECT_EQ(sent[5 * 68 + 34], 0); // TargetId does not go out
}

TEST_F(Failover, PathRequestCarriesTheConvertedDestination)
{
    int h = open(0);
    struct Row {
        uint16_t type;
        uint16_t want_type;
        uint8_t want_addr[8];
        uint16_t want_lun;
    };
    // Types 1 and 2 keep all eight address bytes, type 3 keeps three, type 4 goes out as type 5
    // with four bytes, and type 7 sends address, type and LUN all as zero.
    const Row rows[] = {
        {1, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 9},
        {2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 9},
        {3, 3, {1, 2, 3, 0, 0, 0, 0, 0}, 9},
        {4, 5, {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}, 9},
        {7, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    std::vector<uint8_t> reply(7484, 0);
    // Reply bytes 40 and 42 give a path count of 2 and visible index 1; bytes 44 and 45 are the
    // current path indexes 0 and 255.
    reply[40] = 2;
    reply[42] = 1;
    reply[44] = 0;
    reply[45] = 255;
    reply[44 + 256 + 28 + 5] = 0x21; // entry 1 PortName[0]
    drv->port(5).fo.paths = reply;
    for (const Row &r : rows) {
        FOGETPATHS q{};
        q.HbaInstance = 0;
        q.HbaAddr.AddressType = r.type;
        const uint8_t addr[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(q.HbaAddr.AddressUsing.NodeWWN, addr, 8);
        q.HbaAddr.LunNumber = 9;
        auto paths = std::make_unique<FOPATHSINFO>();
        ASSERT_EQ(ISDFoGetPaths(h, &q, paths.get(), 0), 0u);
        const auto &req = last().request;
        // In the request, bytes 2 to 9 hold the address, 10 and 11 the type and 12 and 13 the LUN,
        // both little-endian.
        EXPECT_EQ(std::vector<uint8_t>(req.begin() + 2, req.begin() + 10),
                  std::vector<uint8_t>(r.want_addr, r.want_addr + 8))
            << "type " << r.type;
        EXPECT_EQ(req[10] | req[11] << 8, r.want_type);
        EXPECT_EQ(req[12] | req[13] << 8, r.want_lun);
        EXPECT_EQ(paths->PathCount, 2);
        EXPECT_EQ(paths->VisiblePathIndex, 1);
        EXPECT_EQ(paths->CurrentPathIndex[1], 255);
        EXPECT_EQ(paths->PathEntry[1].PortName[0], 0x21);
    }
}

TEST_F(Failover, SysParamsKeepTheCallersReservedFields)
{
    int h = open(0);
    FOPARAMS p{};
    p.InspectionInterval = 0x01020304;
    p.Flags = 2;
    p.LoadShareMaxPercentage = 80;
    p.FailoverNotifyCdb[15] = 0x99;
    // Reserved2 does not go to the driver: byte 20 of what is sent stays zero.
    p.Reserved2[1] = 0x77; // not sent
    ASSERT_EQ(ISDFoSetSysParams(h, &p, 0), 0u);
    const auto &sent = drv->port(5).fo.params;
    EXPECT_EQ(sent[8], 2);
    EXPECT_EQ(sent[38], 80);
    EXPECT_EQ(sent[59], 0x99);
    EXPECT_EQ(sent[20], 0);
    FOPARAMS back;
    // Filled with 0xEE so the get must leave Reserved2 and Reserved5 as the caller had them while
    // filling the sent fields.
    std::memset(&back, 0xEE, sizeof back);
    ASSERT_EQ(ISDFoGetSysParams(h, &back, 0), 0u);
    EXPECT_EQ(back.InspectionInterval, 0x01020304u);
    EXPECT_EQ(back.Flags, 2u);
    EXPECT_EQ(back.FailoverNotifyCdb[15], 0x99);
    EXPECT_EQ(back.Reserved2[1], 0xEEEEEEEEu);
    EXPECT_EQ(back.Reserved5, 0xEEEEEEEEu);
}

TEST_F(Failover, NewStoreFromTheDriverVersionAskedOncePerPort)
{
    struct Row {
        uint8_t major, minor, patch, beta;
        uint8_t want;
    };
    // The rows show 6.6.0 beta 8 failing while beta 9 and beta 0 pass, 6.5.99 and 5.9.0 failing,
    // and 6.6.1 and 7.0.0 passing.
    const Row rows[] = {
        {6, 6, 0, 8, 0}, {6, 6, 0, 9, 1}, {6, 6, 0, 0, 1}, {6, 5, 99, 0, 0},
        {6, 6, 1, 2, 1}, {5, 9, 0, 0, 0}, {7, 0, 0, 1, 1},
    };
    for (const Row &r : rows) {
        // Each row starts a fresh fleet so no earlier answer is kept.
        start(dvsim::Fleet::from_json(ioctltest::kFleetJson));
        drv->port(5).specifics.DrvVer = {r.major, r.minor, r.patch, r.beta, {}};
        int h = open(0);
        drv->clear_requests();
        EXPECT_EQ(dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(h), 0), r.want);
        EXPECT_EQ(dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(h), 0), r.want);
        // A qualifying answer is kept; an old one is asked again.
        EXPECT_EQ(drv->count(DV_CC_DRIVER_SPECIFIC), r.want ? 1u : 2u)
            << int(r.major) << "." << int(r.minor) << "." << int(r.patch) << " beta " << int(r.beta);
        EXPECT_EQ((rec(h)->features & DV_FEAT_NEW_CFG_STORE) != 0, r.want == 1);
        dvapi_unload_lib();
    }
    // A handle naming no port answers 0.
    EXPECT_EQ(dvapi_hba_support_new_cfg_store(12345, 0), 0);
}

TEST_F(Failover, ModuleNewStoreAsksTheFirstPortOfThatModule)
{
    drv->port(5).specifics.DrvVer = {7, 0, 0, 0, {}};
    int h0 = open(0);
    // A second open handle keeps the library loaded after the first is closed.
    int h1 = open(1); // keeps the API loaded
    ASSERT_EQ(SDCloseDevice(h0), 0u);
    ASSERT_NE(rec(h1), nullptr);
    uint8_t present = 9;
    // An unknown module name answers 0 and clears the present flag.
    EXPECT_EQ(dvapi_drvr_support_new_cfg_store("nosuch", &present), 0);
    EXPECT_EQ(present, 0);
    // The first port is not open: the call opens it, asks and closes it again.
    const char *model = dvapi_get_api_priv_inst_from_user_instance(0)->phy_info->model;
    EXPECT_EQ(dvapi_drvr_support_new_cfg_store(model, &present), 1) << model;
    EXPECT_EQ(present, 1);
    // An apihandle of 0 shows the call closed the port it opened for the question.
    EXPECT_EQ(dvapi_get_api_priv_inst_from_user_instance(0)->apihandle, 0u);
}

// A fleet of sysfs ports: `first` of module dvfca, then one of dvfcb, so the
// dvfcb port is API instance `first`.
std::string module_fleet(int first)
{
    std::string j = R"({ "adapters": [)";
    int port = 0, bus = 0x10;
    auto wwn = [](int kind, int n) {
        char b[32];
        // The port index goes into the last two WWN bytes, so every port gets distinct names.
        std::snprintf(b, sizeof b, "%02x:00:00:0e:1e:00:%02x:%02x", kind, n / 256, n % 256);
        return std::string(b);
    };
    auto adapter = [&](const char *driver, int functions) {
        char head[160];
        // A comma is put before every adapter but the first, since `port` is 0 only before any
        // function is written.
        std::snprintf(head, sizeof head,
                      R"(%s{ "serial_num": "DVMOD%05d", "driver": "%s", "transport": "sysfs", "device_id": "0x7460", "functions": [)",
                      port ? "," : "", port, driver);
        j += head;
        for (int f = 0; f < functions; f++, port++) {
            char fn[200];
            std::snprintf(fn, sizeof fn, R"(%s{ "pci": "0000:%02x:00.%d", "host": %d, "wwnn": "%s", "wwpn": "%s" })",
                          f ? "," : "", bus, f, port + 1, wwn(0x20, port).c_str(), wwn(0x21, port).c_str());
            j += fn;
        }
        j += "] }";
        // Each adapter gets the next PCI bus, starting at 0x10.
        bus++;
    };
    for (int left = first; left > 0; left -= 8)
        adapter("dvfca", left < 8 ? left : 8);
    adapter("dvfcb", 1);
    return j + "] }";
}

TEST_F(Failover, ModuleNewStoreLooksAtInstancesUpTo30Only)
{
    // A dvfcb port at instance 30 is found; at instance 31 it lies beyond the range the module
    // search looks at.
    for (auto [instance, present] : {std::pair{30, 1}, std::pair{31, 0}}) {
        SCOPED_TRACE(instance);
        start(dvsim::Fleet::from_json(module_fleet(instance)));
        int h = open(0);
        auto *last = dvapi_get_api_priv_inst_from_user_instance(static_cast<uint32_t>(instance));
        ASSERT_NE(last, nullptr);
        ASSERT_STREQ(last->phy_info->model, "dvfcb");
        ASSERT_STREQ(dvapi_get_api_priv_inst_from_user_instance(0)->phy_info->model, "dvfca");
        uint8_t seen = 9;
        dvapi_drvr_support_new_cfg_store("dvfcb", &seen);
        EXPECT_EQ(seen, present);
        SDCloseDevice(h);
        // Unloads the library each round so the next start begins without it.
        if (api_priv_database)
            dvapi_unload_lib();
    }
}

TEST_F(Failover, ApiVersionTextFitsTheBuffer)
{
    // The return value is the same whether or not a buffer is given; a null buffer just gets no
    // text.
    EXPECT_EQ(ISDFoGetApiVersion(nullptr, 64), 0x03000109u);
    char big[64];
    std::memset(big, 'x', sizeof big);
    EXPECT_EQ(ISDFoGetApiVersion(big, sizeof big), 0x03000109u);
    EXPECT_STREQ(big, "3.0.1 build9");
    EXPECT_EQ(big[63], 0);
    char small[6];
    std::memset(small, 'x', sizeof small);
    // A length of 5 writes four characters and a terminator; byte 5 is left untouched.
    ISDFoGetApiVersion(small, 5);
    EXPECT_STREQ(small, "3.0.");
    EXPECT_EQ(small[5], 'x');
    char none = 'x';
    // A length of 0 writes nothing, not even a terminator.
    ISDFoGetApiVersion(&none, 0);
    EXPECT_EQ(none, 'x');
}

} // namespace
