// The query of one target seen through an NPIV port, and of its LUNs, over a
// simulated bsg port whose remote target answers from sg nodes; the NVMe
// identity comes through the management table, scripted here.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_device.h"
#include "common/core/core_disc.h"
#include "common/core/core_mgmt.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_scsi.h"
#include "tests/core/core_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char *kNpivFleet = R"({ "adapters": [ { "serial_num": "NPV0000A00001", "transport": "sysfs-bsg",
  "device_id": "0x7520",
  "functions": [ { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
    "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
    "rports": [ { "wwnn": "20:00:00:11:22:33:44:00", "wwpn": "21:00:00:11:22:33:44:00",
                  "port_id": "0x010300", "target": 0,
                  "luns": [ { "lun": 0, "generic": "sg0" }, { "lun": 1, "generic": "sg1" },
                            { "lun": 2, "generic": "sg2" } ] } ] } ] } ] })";

const uint8_t kTargetWwnn[8] = {0x20, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00};
const uint8_t kTargetWwpn[8] = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00};

// What the scripted NVMe identity query answers.
struct NvmeScript {
    uint32_t status = 0x20000066;
    int calls = 0;
    NVMETGTINFO answer{};
};
NvmeScript g_nvme;

dvsim::SgAnswer npiv_check(uint8_t key, uint8_t asc, uint8_t ascq = 0)
{
    return dvsim::SgAnswer::check_condition(dvsim::fixed_sense(key, asc, ascq));
}

std::string text(const uint8_t *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }

class NpivQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nvme = NvmeScript{};
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kNpivFleet));
        bsg = dvsim::install_bsg_vendor(*sim);
        scsi = dvsim::install_scsi_targets(*sim);
        // Scripted answers by operation code (and page) and LUN, in order; the
        // last one of a list repeats when it is marked sticky.
        scsi->on([this](const dvsim::SgRequest &r) -> std::optional<dvsim::SgAnswer> {
            if (r.cdb.empty())
                return std::nullopt;
            auto it = answers.find({key_of(r.cdb), r.lun});
            if (it == answers.end() || it->second.empty())
                return std::nullopt;
            dvsim::SgAnswer a = it->second.front();
            if (it->second.size() > 1 || !sticky.count(it->first))
                it->second.pop_front();
            return a;
        });
        OSSInitCriticalSection();
        OSSSetConfigPath((scratch.str() + "/").c_str());
        ASSERT_EQ(CoreInitialize(), 0); // the settings file's name
        mgmt = *core_mgmt;
        mgmt.get_nvme_target_info = [](int, DESTINATIONADDRESS *a, NVMETGTINFO *info) -> uint32_t {
            ++g_nvme.calls;
            EXPECT_EQ(a->AddressType, SD_ADDRESS_PORT_WWN);
            EXPECT_EQ(std::memcmp(a->AddressUsing.PortWWN, kTargetWwpn, 8), 0);
            EXPECT_EQ(a->LunNumber, 0);
            if (g_nvme.status == 0)
                *info = g_nvme.answer;
            return g_nvme.status;
        };
        prev_mgmt = core_mgmt_install(&mgmt);

        int h = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        dev = std::make_unique<SDMDevice>();
        std::memset(dev.get(), 0, sizeof(SDMDevice));
        dev->DeviceHandle = h;
        dev->DeviceDriverProperty.LunsPerTarget = 16;
    }
    void TearDown() override
    {
        RemoveAllTargetsFromTargetList(dev.get());
        core_mgmt_install(prev_mgmt);
        OSSDeleteCriticalSection();
        if (api_priv_database)
            dvapi_unload_lib();
        scsi.reset();
        bsg.reset();
        sim.reset();
    }

    // The answers' key: the operation code, with the page of an EVPD INQUIRY.
    static int key_of(const Bytes &cdb)
    {
        if (cdb[0] == 0x12 && cdb.size() > 2 && (cdb[1] & 1))
            return 0x1200 | cdb[2];
        return cdb[0];
    }
    void answer(int key, unsigned lun, std::vector<dvsim::SgAnswer> list, bool repeat_last = false)
    {
        answers[{key, lun}] = std::deque<dvsim::SgAnswer>(list.begin(), list.end());
        if (repeat_last)
            sticky.insert({key, lun});
        else
            sticky.erase({key, lun});
    }
    static dvsim::SgAnswer data(Bytes din)
    {
        dvsim::SgAnswer a;
        a.din = std::move(din);
        return a;
    }
    // A page 0x83 answer with an 8-byte identifier ending in `mark`.
    static dvsim::SgAnswer id_page(uint8_t mark)
    {
        Bytes page(64, 0);
        page[1] = 0x83;
        page[3] = 12;
        page[7] = 8;
        page[8] = 0x60;
        page[15] = mark;
        return data(page);
    }
    // A target as the NPIV port sees it, with LUNs in this list order.
    SDMTarget *target(std::vector<uint16_t> luns = {}, uint8_t last_name_byte = 0x00)
    {
        SDMTarget *t = CreateNewTarget();
        std::memcpy(t->DiscTargetProperty.NodeWWN, kTargetWwnn, 8);
        std::memcpy(t->DiscTargetProperty.PortWWN, kTargetWwpn, 8);
        t->DiscTargetProperty.NodeWWN[7] = t->DiscTargetProperty.PortWWN[7] = last_name_byte;
        t->DiscTargetProperty.LoopID = 0x7E;
        EXPECT_EQ(AddTargetToTargetList(dev.get(), t), 0);
        for (uint16_t id : luns) {
            SDMLun *l = CreateNewLun();
            l->LunID = id;
            AddLunToLunList(t, l);
        }
        return t;
    }
    // The commands the target saw, as "opcode:lun" (pages as 12/83).
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        char s[24];
        for (const dvsim::SgRequest &r : scsi->requests()) {
            int k = key_of(r.cdb);
            if (k > 0xFF)
                std::snprintf(s, sizeof s, "12/%02x:%u", k & 0xFF, r.lun);
            else
                std::snprintf(s, sizeof s, "%02x:%u", k, r.lun);
            out.emplace_back(s);
        }
        return out;
    }
    void persist_beacon(int state)
    {
        char key[CORE_PREF_KEY_SIZE] = {};
        ASSERT_EQ(CoreBuildTargetBeaconKey(key, dev->DeviceNumber, kTargetWwpn), 0);
        coretest::write_file(scratch.file("agent.properties"), std::string(key) + "=" + std::to_string(state) + "\n");
    }

    coretest::ScratchDir scratch;
    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::shared_ptr<dvsim::ScsiTargets> scsi;
    std::map<std::pair<int, unsigned>, std::deque<dvsim::SgAnswer>> answers;
    std::set<std::pair<int, unsigned>> sticky;
    core_mgmt_calls mgmt{};
    const core_mgmt_calls *prev_mgmt = nullptr;
    std::unique_ptr<SDMDevice> dev;
};

// A ready FCP target with three LUNs in the list order 2, 1, 0: LUN 2 never
// becomes ready, LUN 1 is on a passive path, LUN 0 is a disk of more than
// 2 TiB. The serial number comes from the first ready LUN, the identifiers
// from the ready ones only, the capacity from every LUN.
TEST_F(NpivQuery, ReadyTargetWithItsLuns)
{
    persist_beacon(1);
    answer(0x00, 2, {npiv_check(4, 0x44)}, true);
    answer(0x00, 1, {npiv_check(2, 0x04)});
    answer(0x1283, 0, {id_page(0xA0)});
    answer(0x1283, 1, {id_page(0xA1)});
    answer(0x25, 0, {data({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0})});
    Bytes cap16(32, 0);
    cap16[3] = 0x01; // last LBA 0x1_0000_0000
    cap16[10] = 0x10;
    answer(0x9E, 0, {data(cap16)});
    SDMTarget *t = target({2, 1, 0});
    t->TargetFlags = 0x1;

    EXPECT_EQ(QueryNPIVTargetInformation(dev.get(), t), 0);

    EXPECT_EQ(t->TargetAgentFlags & 0x2, 0x2u);
    EXPECT_EQ(t->TargetFlags & 0x801, 0x1u);
    EXPECT_EQ(t->TargetAbilityFlags & 0xC0000000, 0xC0000000u);
    EXPECT_EQ(t->TargetLoopID, 0x7E);
    EXPECT_EQ(t->DiscTargetProperty.TargetType, 1u);
    EXPECT_EQ(g_nvme.calls, 0);
    EXPECT_EQ(text(t->TargetVendorID, 8), "DVSIM   ");
    EXPECT_EQ(text(t->TargetProductID, 13), "SIMULATED LUN");
    EXPECT_EQ(text(t->TargetRevision, 4), "0001");
    EXPECT_EQ(t->TargetType, 0u);
    EXPECT_EQ(t->BeaconControlFlags, 1u);
    EXPECT_EQ(text(t->SerialNumber, t->SerialSize), "SIM5-0-1");
    EXPECT_EQ(t->lunNumberForInquiry, 0);

    const SDMLun *l2 = t->LunList.firstLun, *l1 = l2->next, *l0 = l1->next;
    for (const SDMLun *l : {l0, l1, l2}) {
        SCOPED_TRACE(l->LunID);
        EXPECT_EQ(text(l->LunVendorID, 5), "DVSIM");
        EXPECT_EQ(l->LunFlags & 0x1, 0u);
    }
    EXPECT_EQ(l0->LunMaxLogicalBlockAddress, 0x100000000ull);
    EXPECT_EQ(l0->LunBytesPerBlock, 0x1000u);
    EXPECT_EQ(l1->LunMaxLogicalBlockAddress, dvsim::ScsiTargets::kBlocks - 1);
    EXPECT_EQ(l2->LunMaxLogicalBlockAddress, dvsim::ScsiTargets::kBlocks - 1);
    EXPECT_EQ(l2->LunBytesPerBlock, 512u);
    EXPECT_EQ(l1->LunOnPassivePath, 1);
    EXPECT_EQ(l0->LunOnPassivePath, 0);
    EXPECT_EQ(l0->LunWWULNSize, 8);
    EXPECT_EQ(l0->WWULN[7], 0xA0);
    EXPECT_EQ(l1->WWULN[7], 0xA1);
    EXPECT_EQ(l2->LunWWULNSize, 0);

    // The order of the commands: the target's readiness and INQUIRY, then per
    // LUN REPORT LUNS (to LUN 0), INQUIRY, readiness, for a ready LUN its
    // identifier (and the first one the serial), and the capacity.
    const std::vector<std::string> want = {
        "00:0", "12:0",                                              // the target
        "a0:0", "12:2", "00:2", "25:2",                              // LUN 2
        "a0:0", "12:1", "00:1", "12/83:1", "12/80:1", "25:1",        // LUN 1
        "a0:0", "12:0", "00:0", "12/83:0", "25:0",    "9e:0"};       // LUN 0
    EXPECT_EQ(commands(), want);
    // REPORT LUNS asks for the driver's LUNs per target, 8 bytes each, and 8.
    for (const dvsim::SgRequest &r : scsi->requests()) {
        if (r.cdb[0] == 0xA0) {
            EXPECT_EQ(r.cdb[6] << 24 | r.cdb[7] << 16 | r.cdb[8] << 8 | r.cdb[9], 16 * 8 + 8);
        }
    }
    EXPECT_TRUE(sim->sleeps().empty());
}

// A target that is not ready: the marks are set, the ready bit cleared, and
// nothing but TEST UNIT READY reaches it.
TEST_F(NpivQuery, NotReadyTargetStopsAfterTheReadinessTest)
{
    persist_beacon(1);
    answer(0x00, 0, {npiv_check(4, 0x44)}, true);
    SDMTarget *t = target({0});
    t->TargetFlags = 0x1;
    EXPECT_EQ(QueryNPIVTargetInformation(dev.get(), t), -1);
    EXPECT_EQ(t->TargetAgentFlags, 0x2u);
    EXPECT_EQ(t->TargetFlags, 0u);
    EXPECT_EQ(t->TargetAbilityFlags, 0xC0000000u);
    EXPECT_EQ(t->TargetLoopID, 0);
    EXPECT_EQ(t->BeaconControlFlags, 0u);
    EXPECT_EQ(commands(), std::vector<std::string>{"00:0"});
    EXPECT_EQ(t->LunList.firstLun->LunVendorID[0], 0);
    EXPECT_EQ(g_nvme.calls, 0);

    EXPECT_EQ(QueryNPIVTargetInformation(nullptr, t), -1);
    EXPECT_EQ(QueryNPIVTargetInformation(dev.get(), nullptr), -1);
}

// Which targets are asked for their NVMe identity, and how they are marked.
TEST_F(NpivQuery, NvmeIdentityAndTargetType)
{
    struct Row {
        const char *name;
        uint32_t flags; // TargetFlags before
        uint32_t target_type;
        uint8_t port_type;
        uint32_t nvme_status;
        int asked;
        uint32_t type_after;
        uint32_t nvme_flag_after;
    };
    const Row rows[] = {
        {"fcp", 0, 0, 0, 0, 0, 1, 0},
        {"fcp typed 1", 0, 1, 0, 0, 0, 1, 0},
        {"marked nvme, identity read", 0x800, 0, 0, 0, 1, 2, 0x800},
        {"marked nvme, no identity", 0x800, 1, 0, 0x20000066, 1, 1, 0x800},
        {"target type 2, identity read", 0, 2, 0, 0, 1, 2, 0x800},
        {"target type 2, no identity", 0, 2, 0, 0x2000006D, 1, 2, 0},
        {"port type 1, identity read", 0, 0, 1, 0, 1, 2, 0x800},
        {"port type 1, no identity", 0, 0, 1, 0x2000006D, 1, 0, 0},
    };
    std::memcpy(g_nvme.answer.FWRevision, "NV12", 4);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RemoveAllTargetsFromTargetList(dev.get());
        SDMTarget *t = target();
        t->TargetFlags = r.flags;
        t->DiscTargetProperty.TargetType = r.target_type;
        t->DiscTargetProperty.PortType = r.port_type;
        g_nvme.status = r.nvme_status;
        g_nvme.calls = 0;
        EXPECT_EQ(QueryNPIVTargetInformation(dev.get(), t), 0);
        EXPECT_EQ(g_nvme.calls, r.asked);
        EXPECT_EQ(t->DiscTargetProperty.TargetType, r.type_after);
        EXPECT_EQ(t->TargetFlags & 0x800, r.nvme_flag_after);
        EXPECT_EQ(t->NvmeTargetInfo.FWRevision[0], r.nvme_status == 0 && r.asked ? 'N' : 0);
    }
}

// The LUNs of an NVMe target carry the controller's firmware revision, and
// the target its serial number.
TEST_F(NpivQuery, NvmeTargetLuns)
{
    std::memcpy(g_nvme.answer.FWRevision, "NV12", 4);
    std::memcpy(g_nvme.answer.Serial, "NVMESERIAL0000000001", 20);
    g_nvme.status = 0;
    SDMTarget *t = target({0, 1});
    t->TargetFlags = 0x800;
    EXPECT_EQ(QueryNPIVTargetInformation(dev.get(), t), 0);
    for (const SDMLun *l = t->LunList.firstLun; l; l = l->next) {
        SCOPED_TRACE(l->LunID);
        EXPECT_EQ(l->LunFlags & 0x1, 0x1u);
        EXPECT_EQ(text(l->NvmeLunRevision, 4), "NV12");
    }
    EXPECT_EQ(text(t->SerialNumber, t->SerialSize), "NVMESERIAL0000000001");
    EXPECT_EQ(t->DiscTargetProperty.TargetType, 2u);
}

// The peripheral type of the target's INQUIRY byte 0.
TEST_F(NpivQuery, PeripheralTypeOfTheTarget)
{
    const std::pair<uint8_t, uint32_t> rows[] = {{0x00, 0},  {0x01, 1},   {0x08, 8},
                                                 {0x3F, 31}, {0x40, 999}, {0x7F, 999}};
    for (const auto &[byte0, type] : rows) {
        RemoveAllTargetsFromTargetList(dev.get());
        Bytes inq(36, 0);
        inq[0] = byte0;
        std::memcpy(inq.data() + 8, "VENDOR  ", 8);
        answer(0x12, 0, {data(inq)});
        SDMTarget *t = target();
        EXPECT_EQ(QueryNPIVTargetInformation(dev.get(), t), 0);
        EXPECT_EQ(t->TargetType, type) << int(byte0);
        EXPECT_EQ(t->TargetInquiryHeader[0], byte0);
        EXPECT_EQ(text(t->TargetVendorID, 8), "VENDOR  ");
    }
}

// The LUN query's REPORT LUNS: unit attention is retried a second apart, at
// most three times; the API's own probe after a refusal counts as
// an answer; any other failure skips the LUN and makes the result -1.
TEST_F(NpivQuery, ReportLunsRetriesAndFailures)
{
    const dvsim::SgAnswer good{};
    struct Row {
        const char *name;
        std::vector<dvsim::SgAnswer> answers;
        bool repeat_last;
        int result;
        bool lun_read;
        size_t report_luns;
        size_t min_waits;
    };
    const Row rows[] = {
        {"good", {good}, false, 0, true, 1, 0},
        {"unit attention, then good", {npiv_check(6, 0x29), good}, false, 0, true, 2, 1},
        {"unit attention three times", {npiv_check(6, 0x29)}, true, -1, false, 3, 2},
        {"refused: the API's probe answers", {npiv_check(5, 0x20)}, true, 0, true, 1, 0},
        {"hardware error", {npiv_check(4, 0x44)}, true, -1, false, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RemoveAllTargetsFromTargetList(dev.get());
        scsi->clear_requests();
        sim->clear_sleeps();
        answer(0xA0, 0, r.answers, r.repeat_last);
        SDMTarget *t = target({1});
        EXPECT_EQ(QueryLunsForNPIVTarget(dev.get(), t), r.result);
        const SDMLun *l = t->LunList.firstLun;
        EXPECT_EQ(l->LunVendorID[0], r.lun_read ? 'D' : 0);
        EXPECT_EQ(l->LunMaxLogicalBlockAddress, r.lun_read ? dvsim::ScsiTargets::kBlocks - 1 : 0);
        size_t report_luns = 0;
        for (const dvsim::SgRequest &q : scsi->requests())
            report_luns += q.cdb[0] == 0xA0;
        EXPECT_EQ(report_luns, r.report_luns);
        const std::vector<double> waits = sim->sleeps();
        EXPECT_GE(waits.size(), r.min_waits);
        EXPECT_LE(waits.size(), r.report_luns);
        for (double s : waits)
            EXPECT_EQ(s, 1.0);
    }

    // A failed LUN does not stop the next one.
    RemoveAllTargetsFromTargetList(dev.get());
    answer(0xA0, 0, {npiv_check(4, 0x44), good});
    SDMTarget *t = target({1, 2});
    EXPECT_EQ(QueryLunsForNPIVTarget(dev.get(), t), -1);
    EXPECT_EQ(t->LunList.firstLun->LunVendorID[0], 0);
    EXPECT_EQ(t->LunList.lastLun->LunVendorID[0], 'D');
}

// Arguments and limits: nothing is sent.
TEST_F(NpivQuery, LunQueryArguments)
{
    SDMTarget *t = target({0});
    SDMTarget *empty = target({}, 0x55);
    EXPECT_EQ(QueryLunsForNPIVTarget(nullptr, t), -1);
    EXPECT_EQ(QueryLunsForNPIVTarget(dev.get(), nullptr), -1);
    EXPECT_EQ(QueryLunsForNPIVTarget(dev.get(), empty), 0);
    dev->DeviceDriverProperty.LunsPerTarget = 0;
    EXPECT_EQ(QueryLunsForNPIVTarget(dev.get(), t), -1);
    EXPECT_EQ(QueryLunsForNPIVTarget(dev.get(), empty), -1);
    EXPECT_TRUE(scsi->requests().empty());
}

} // namespace
