// Port update codes, port counting and numbering, and the board predicates over
// hand-built ordered and entry lists.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_trc.h"
#include "common/src/shell/hbaident.h"
#include "sdmapi/dv_ids.h"
#include "shell_fixtures.h"
#include "tests/core/core_test_support.h"

namespace {

using shelltest::Fleet;
using shelltest::make_port;
using shelltest::PortShape;

using shelltest::port;

// Undoes OSSInitialize so the OS layer can be initialized again. The mutex behind
// g_ossCriticalSection is unlocked before OSSDeleteCriticalSection runs. Nothing happens when no
// critical section was ever created.
void release_oss() {
    if (g_ossCriticalSection) {
        pthread_mutex_unlock(g_ossCriticalSection);
        OSSDeleteCriticalSection();
    }
}

// Collects CheckAdapterFlashUpdateStatus for the first n ports in the order the Fleet was built,
// all with the same request flag. Each element lines up with the shape at the same index, so the
// expected vectors read port by port.
std::vector<int> codes(const Fleet &f, size_t n, int all) {
    std::vector<int> out;
    for (size_t i = 0; i < n; ++i) out.push_back(CheckAdapterFlashUpdateStatus(f.port(i), all));
    return out;
}

TEST(PortUpdateCode, MultiPortAdaptersByPortIndex) {
    Fleet four({port(0x7530, 1, "SN4", 1), port(0x7530, 2, "SN4", 2), port(0x7530, 3, "sn4", 3),
                port(0x7530, 4, "SN4", 4)});
    // With request 0, ports 1, 2 and 4 report their own port number and port 3 reports 10.
    EXPECT_EQ(codes(four, 4, 0), (std::vector<int>{1, 2, 10, 4}));
    // With request 1 the same ports give 1, 8, 3, 9, so only port 1 keeps its request-0 code.
    EXPECT_EQ(codes(four, 4, 1), (std::vector<int>{1, 8, 3, 9}));
    // The lower-case "sn4" port is counted with the three "SN4" ports, which shows serials match
    // regardless of case.
    EXPECT_EQ(GetNumberOfPortsOnThisHBA(four.port(2)), 4);
    // A null port gives 6 from both calls, the same code a disabled or missing list entry gives
    // further down.
    EXPECT_EQ(CheckAdapterFlashUpdateStatus(nullptr, 0), 6);
    EXPECT_EQ(CheckPortUpdateOption(nullptr, 0), 6);
}

// Five single-port adapters covering a converged chip (0x8310 with a fifth shape argument of 4),
// the excluded chip and a two-port 0x7380 board whose ports are listed out of order.
TEST(PortUpdateCode, SinglePortFcoeDisabledAndExcludedChips) {
    Fleet f({port(0x7530, 3, "ONE", 1), port(0x8310, 1, "CNA", 2, 4), port(DV_EXCLUDED_JDXX_ID, 1, "JD", 3),
             port(0x7380, 2, "TWO", 4), port(0x7380, 1, "TWO", 5)});
    // One port: code 1 whatever its number and the request.
    EXPECT_EQ(CheckAdapterFlashUpdateStatus(f.port(0), 0), 1);
    EXPECT_EQ(CheckAdapterFlashUpdateStatus(f.port(0), 1), 1);
    // The 0x8310 port gets 7 rather than 1, although it is alone on its board.
    EXPECT_EQ(CheckAdapterFlashUpdateStatus(f.port(1), 0), 7);
    // The excluded chip is refused with 6 even though it has only one port.
    EXPECT_EQ(CheckAdapterFlashUpdateStatus(f.port(2), 0), 6);
    // Port 2 of the 0x7380 board gives 2 although its port 1 comes later in the fleet, so matching
    // goes by serial, not by list position.
    EXPECT_EQ(CheckAdapterFlashUpdateStatus(f.port(3), 0), 2);
    // The entry list decides first: a disabled entry, or none at all, gives 6.
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next) e->EnableStatus = 0;
    // Every port now gives 6, including the lone port that gave 1 before, because the entry list
    // is checked before the port number.
    EXPECT_EQ(codes(f, 5, 0), (std::vector<int>{6, 6, 6, 6, 6}));
    // isAdapterSupported still answers 0 and writes chip 0x50 for a port whose entry is disabled,
    // so it does not consult EnableStatus.
    uint16_t chip = 0;
    EXPECT_EQ(isAdapterSupported(f.port(0), &chip), 0);
    EXPECT_EQ(chip, 0x50);
    // After the entry list is emptied, each port finds no entry and again gets 6.
    RemoveAllAdaptersFromAdapterList();
    EXPECT_EQ(codes(f, 5, 0), (std::vector<int>{6, 6, 6, 6, 6}));
}

TEST(PortUpdateCode, AnEmptySerialStillFindsThePortItself) {
    Fleet f({port(0x7530, 1, "", 1), port(0x7530, 2, "", 2)});
    // Such ports count no ports (no empty text compares equal), but each is still
    // its own list entry, so port 1 is updated rather than refused.
    EXPECT_EQ(GetNumberOfPortsOnThisHBA(f.port(0)), 0);
    // Each empty-serial port still gets the code of its own port number, 1 and 2.
    EXPECT_EQ(codes(f, 2, 0), (std::vector<int>{1, 2}));
}

// A two-port board whose subsystem IDs match the single DV_BC_ALL_PORTS row checked in the Boards
// test.
TEST(PortUpdateCode, AllPortsBoardForcesTheRequest) {
    PortShape a = port(0x7530, 1, "OEM", 1), b = port(0x7530, 2, "OEM", 2);
    a.ssvid = b.ssvid = DV_VENDOR_OEM_C;
    a.ssdid = b.ssdid = 0x0E01;
    Fleet f({a, b});
    // With request 0, port 2 still gets 8, the code it gets under request 1 in the first test. The
    // board therefore turns the request into an all-ports update.
    EXPECT_EQ(codes(f, 2, 0), (std::vector<int>{1, 8}));
}

// Older adapters (chip type 7 or below): the single-BIOS-chip code and the host.
class OlderAdapters : public testing::Test {
protected:
    // Copies the installed core call table, replaces only the host-information hook and installs
    // the copy, keeping the previous table for TearDown. Setting host() after installation works
    // because the hook reads the text on every call.
    void SetUp() override {
        calls = *core_trc;
        calls.get_host_information = [](HostInformation *h) {
            // The write is bounded by sizeof HostType, so a longer host text is cut and still
            // terminated.
            std::snprintf(reinterpret_cast<char *>(h->HostType), sizeof h->HostType, "%s", host().c_str());
            return 0;
        };
        prev = core_trc_install(&calls);
        host() = "Linux x86_64";
    }
    // Reinstalls the saved table so later tests see the original core calls.
    void TearDown() override { core_trc_install(prev); }
    // The hook lambda has no captures, so the host text it reports lives in a function-local
    // static. Tests change it between calls.
    static std::string &host() {
        static std::string h;
        return h;
    }
    // Builds a fresh two-port 0x7123 adapter with the given subsystem IDs and returns both ports'
    // codes for request 0.
    static std::vector<int> two_ports(uint16_t ssvid, uint16_t ssdid) {
        PortShape a = port(0x7123, 1, "OLD", 1), b = port(0x7123, 2, "OLD", 2);
        a.ssvid = b.ssvid = ssvid;
        a.ssdid = b.ssdid = ssdid;
        Fleet f({a, b});
        return codes(f, 2, 0);
    }
    // The table is a member so it stays alive for the whole time it is installed.
    core_trc_calls calls{};
    const core_trc_calls *prev = nullptr;
};

TEST_F(OlderAdapters, SingleBiosChipCodesAndTheIa64Host) {
    struct Case {
        uint16_t ssvid, ssdid;
        int chip_code;
        std::vector<int> want;
    };
    // Each row pairs hasSingleBIOSChip's code with the two-port result on the x86_64 host. Code 0
    // gives 1 to both ports, code 1 gives 1 and 2, code 2 swaps them to 2 and 1, and code 3
    // refuses both with 6.
    const Case cases[] = {
        {DV_VENDOR_MAKER, 0x0001, 0, {1, 1}},
        {DV_VENDOR_IBM, 0x0D01, 1, {1, 2}},
        {DV_VENDOR_DELL, 0x0D02, 2, {2, 1}},
        {DV_VENDOR_INSTALLER_FORMER, 0x0D06, 3, {6, 6}},
    };
    for (const Case &c : cases) {
        PortShape s = port(0x7123, 1, "X", 1);
        s.ssvid = c.ssvid;
        s.ssdid = c.ssdid;
        SDMDevice d = make_port(s);
        EXPECT_EQ(hasSingleBIOSChip(&d), c.chip_code);
        // The ssdid is streamed on failure to show which row broke.
        EXPECT_EQ(two_ports(c.ssvid, c.ssdid), c.want) << c.ssdid;
    }
    // Only the host text changes, yet the code-3 board now gives 5 to both ports.
    host() = "Linux IA64";
    EXPECT_EQ(two_ports(DV_VENDOR_INSTALLER_FORMER, 0x0D06), (std::vector<int>{5, 5}));
    // A null device gives 8 from hasSingleBIOSChip, not one of the 0 to 3 board codes.
    EXPECT_EQ(hasSingleBIOSChip(nullptr), 8);
}

// The machine name comes from FakeOs's uts data, which OSSInitialize reads over the scratch
// directory. The test covers both an "ia64" machine and an "x86_64" one.
TEST(PortUpdateCode, Ia64HostFromTheKernelNames) {
    coretest::ScratchDir dir;
    coretest::FakeOs os{dir.str()};
    std::strcpy(os.uts.machine, "ia64");
    ASSERT_EQ(OSSInitialize(0, nullptr), 0);
    {
        // The inner scope ends the Fleet before the OS layer is released and initialized again.
        Fleet f({port(0x7131, 1, "IA", 1), port(0x7530, 1, "NEW", 2)});
        EXPECT_EQ(isHostSystemType("ia64"), 1);
        // Port 1 of an older adapter gets 5 on such a host; a newer one is not affected.
        EXPECT_EQ(codes(f, 2, 0), (std::vector<int>{5, 1}));
    }
    // release_oss runs before the second OSSInitialize, so each initialization starts without a
    // critical section.
    std::strcpy(os.uts.machine, "x86_64");
    release_oss();
    ASSERT_EQ(OSSInitialize(0, nullptr), 0);
    // With the machine name changed to "x86_64", the host test answers 0.
    EXPECT_EQ(isHostSystemType("ia64"), 0);
    release_oss();
}

// Three shapes share the serial in mixed case. The third has port number 0 and an extra argument
// of 3.
TEST(PortCounting, SerialsCompareWithoutCaseAndVirtualPortsCountOnlyForTheType) {
    Fleet f({port(0x7530, 1, "ab12", 1), port(0x7530, 2, "AB12", 2), port(0x7530, 0, "Ab12", 3, 3),
             port(0x7530, 1, "zz", 4)});
    // The count is 2, not 3, because the port-number-0 shape is left out of the count.
    EXPECT_EQ(GetNumberOfPortsOnThisHBA(f.port(0)), 2);
    EXPECT_EQ(QueryHBAType(f.port(0)), 1);
    EXPECT_EQ(GetNumberOfPortsOnThisHBA(f.port(3)), 1);
    EXPECT_EQ(QueryHBAType(f.port(3)), 0);
    EXPECT_EQ(GetNumberOfPortsOnThisHBA(nullptr), 0);
    // A null port gets index 1. A real port gets its own port number, as port 2 shows.
    EXPECT_EQ(GetPortIndex(nullptr), 1);
    EXPECT_EQ(GetPortIndex(f.port(1)), 2);
    char sn[64];
    // A null port writes "N/A" into the buffer instead of leaving it untouched.
    GetAdapterSerialNo(nullptr, sn);
    EXPECT_STREQ(sn, "N/A");
    // The serial comes back exactly as stored ("AB12"), not normalized to the case of another
    // port.
    GetAdapterSerialNo(f.port(1), sn);
    EXPECT_STREQ(sn, "AB12");
}

TEST(PortCounting, OemIndexesRunZeroOneAcrossBoards) {
    std::vector<PortShape> specs;
    for (uint8_t i = 1; i <= 6; ++i) {
        // For i from 1 to 6, the expression 2 - i % 2 gives port numbers 1, 2, 1, 2, 1, 2. The six
        // "B" ports therefore form three two-port boards on one serial.
        PortShape s = port(0x7123, static_cast<uint8_t>(2 - i % 2), "B", i);
        s.ssdid = 0x0D01;
        s.ssvid = DV_VENDOR_IBM;
        specs.push_back(s);
    }
    PortShape other = port(0x7123, 1, "C", 9);
    // Inserting at index 3 places the "C" port between the second board's ports, giving the order
    // B1, B2, B1, C1, B2, B1, B2.
    specs.insert(specs.begin() + 3, other);
    Fleet f(specs);
    std::vector<int> got;
    for (size_t i = 0; i < 7; ++i) got.push_back(GetPortIndexOEM(f.port(i)));
    // The board of another kind counts only among its own (index 0).
    EXPECT_EQ(got, (std::vector<int>{0, 1, 0, 0, 1, 0, 1}));
    // A null port gives OEM index 0.
    EXPECT_EQ(GetPortIndexOEM(nullptr), 0);
}

TEST(PhysicalPortNumber, ByPciFunction) {
    // Functions 4 and 5 keep the driver's number; 0, 2, 6 give at least 1; 1, 3, 7 at least 2.
    const int want_p0[8] = {1, 2, 1, 2, 0, 0, 1, 2};
    const int want_p3[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    for (uint16_t f = 0; f < 8; ++f) {
        PortShape s = port(0x7530, 0, "P", 1);
        // The slot holds the device in the upper bits and the function in the low three. For
        // example, f = 3 gives 5 * 8 + 3 = 43.
        s.slot = static_cast<uint16_t>(5 * 8 + f);
        SDMDevice d = make_port(s);
        EXPECT_EQ(GetAdapterPciPhysicalPortNumber(&d), want_p0[f]) << f;
        // A driver number of 3 is above every function's floor of 1 or 2, so all eight functions
        // report 3.
        d.DeviceChipProperty.PortNumber = 3;
        EXPECT_EQ(GetAdapterPciPhysicalPortNumber(&d), want_p3[f]) << f;
    }
    // A null device gives -1, which no real function produces.
    EXPECT_EQ(GetAdapterPciPhysicalPortNumber(nullptr), -1);
}

TEST(ChipLines, EachPredicateCoversExactlyItsTypes) {
    struct Line {
        const char *name;
        std::function<int(const SDMDevice *)> test;
        std::function<bool(int trc, uint16_t id)> want;
    };
    // Each row pairs a predicate with the set it must hit, written from the chip type and the
    // device ID. The ID terms cover devices whose type alone would not decide.
    const Line lines[] = {
        {"isFCoECNA", isFCoECNA,
         [](int t, uint16_t id) { return t == 14 || t == 15 || t == 17 || t == 26 || id == 0x8310; }},
        {"isPCIExpressHBA", isPCIExpressHBA,
         [](int t, uint16_t id) {
             return t == 9 || t == 11 || id == 0x7380 || id == 0x7381 || t == 13 || t == 15 || t == 17 || t == 25 || t == 26 ||
                    (t == 27 && id != 0x780A) || id == 0x8310 || id == 0x7460 || id == DV_EXCLUDED_JDXX_ID;
         }},
        {"isTolvaneHBA", isTolvaneHBA, [](int t, uint16_t) { return t == 14 || t == 15; }},
        {"isR7KHBA", isR7KHBA, [](int t, uint16_t) { return t >= 16 && t <= 19; }},
        {"isVarnoHBA", isVarnoHBA, [](int t, uint16_t) { return t >= 20 && t <= 24; }},
        {"isVarnoCNA", isVarnoCNA, [](int t, uint16_t) { return t >= 20 && t <= 23; }},
        {"isPrunaHBA", isPrunaHBA, [](int t, uint16_t) { return t == 26; }},
        {"isGreskHBA", isGreskHBA, [](int t, uint16_t) { return t == 27; }},
        {"isExcludedJdxxChip", isExcludedJdxxChip, [](int, uint16_t id) { return id == DV_EXCLUDED_JDXX_ID; }},
        {"isOpenPowerPCTessark", isOpenPowerPCTessark, [](int, uint16_t id) { return id == 0x7543; }},
        {"isCNAWithLROptionEnable", isCNAWithLROptionEnable,
         [](int t, uint16_t) { return t == 12 || t == 15 || t == 21 || t >= 24; }},
        {"isAdapterLRType", isAdapterLRType, [](int t, uint16_t) { return t > 24; }},
        {"isTolva32GHBA (maker's board 0x0001)", isTolva32GHBA,
         [](int, uint16_t id) { return id >= 0x7520 && id <= 0x7531 && id != 0x7522 && id != 0x7523; }},
        {"isTessark32GHBA (maker's board 0x0001)", isTessark32GHBA,
         [](int, uint16_t id) { return id >= 0x7540 && id <= 0x7542; }},
    };
    std::vector<uint16_t> ids;
    // The IDs come from the device table, with DV_EXCLUDED_JDXX_ID appended after the table rows.
    for (const dv_device_id &r : dv_device_ids) ids.push_back(r.id);
    ids.push_back(DV_EXCLUDED_JDXX_ID);
    std::map<std::string, int> counts;
    for (const Line &l : lines) {
        for (uint16_t id : ids) {
            SDMDevice d = make_port(port(id, 1, "S", 1));
            // The type comes from the core's own CoreGetTRCType. The expectations therefore follow
            // the same type map the predicates use, and only the ID exceptions are fixed here.
            const int t = CoreGetTRCType(&d);
            const bool hit = l.test(&d) != 0;
            EXPECT_EQ(hit, l.want(t, id)) << l.name << " 0x" << std::hex << id;
            // Adding the bool counts each hit once per ID.
            counts[l.name] += hit;
        }
        // A null device must give 0 for every predicate in the table.
        EXPECT_EQ(l.test(nullptr), 0) << l.name;
    }
    // The counts are tied to the current device table. A row added to the table that any of these
    // four predicates accepts changes the expected total.
    EXPECT_EQ(counts["isFCoECNA"], 6);
    EXPECT_EQ(counts["isPCIExpressHBA"], 32);
    EXPECT_EQ(counts["isGreskHBA"], 11);
    EXPECT_EQ(counts["isPrunaHBA"], 2);

    // Glenmar: 1 for types 6 and 7, 2 for types 8 and 9.
    for (auto [id, want] : std::vector<std::pair<uint16_t, int>>{{0x7130, 1}, {0x7131, 1}, {0x7240, 2}, {0x7241, 2},
                                                                 {0x7250, 0}, {0x7123, 0}}) {
        SDMDevice d = make_port(port(id, 1, "S", 1));
        EXPECT_EQ(isGlenmarAdapter(&d), want) << std::hex << id;
    }
    // A null device gives 8 here, unlike the 0 the table predicates return.
    EXPECT_EQ(isGlenmarAdapter(nullptr), 8);
}

TEST(Boards, RowsHoldTheVendorsAndCountsOfEachTest) {
    struct Count {
        dv_board_class cls;
        uint16_t ssvid;
        int rows;
    };
    // Each row counts the board rows of one class for one vendor. A class can appear under several
    // vendors with separate counts.
    const Count counts[] = {
        {DV_BC_DELL_BLADE, DV_VENDOR_DELL, 2},      {DV_BC_DELL_BLADE, DV_VENDOR_MAKER, 5},
        {DV_BC_TARGET_MODE_EP, DV_VENDOR_MAKER, 7}, {DV_BC_EDC_UPDATE, DV_VENDOR_MAKER, 10},
        {DV_BC_LAMBERK, DV_VENDOR_INSTALLER_FORMER, 3}, {DV_BC_BROCADE_UNSUPPORTED, DV_VENDOR_MAKER, 4},
        {DV_BC_BROCADE_UNSUPPORTED, DV_VENDOR_INSTALLER, 1}, {DV_BC_16GN4FC, DV_VENDOR_MAKER, 1},
        {DV_BC_16GN4FC, DV_VENDOR_INSTALLER, 1},    {DV_BC_ALL_PORTS, DV_VENDOR_OEM_C, 1},
        {DV_BC_FELDIN, DV_VENDOR_INSTALLER, 1},     {DV_BC_BOSVANE, DV_VENDOR_INSTALLER, 1},
        {DV_BC_DELL_GUADALUPE, DV_VENDOR_DELL, 1},  {DV_BC_IBM32G, DV_VENDOR_MAKER, 1},
    };
    for (const Count &c : counts) {
        int n = 0;
        // A row counts only when both class and vendor match.
        for (const dv_board_row &r : dv_board_rows) n += r.cls == c.cls && r.ssvid == c.ssvid;
        EXPECT_EQ(n, c.rows) << int(c.cls) << " " << std::hex << c.ssvid;
    }
    // The Lamberk IDs are consecutive.
    std::vector<uint16_t> lamberk;
    for (const dv_board_row &r : dv_board_rows)
        if (r.cls == DV_BC_LAMBERK) lamberk.push_back(r.ssdid);
    // ASSERT stops the test before indexing when there are not exactly three rows.
    ASSERT_EQ(lamberk.size(), 3u);
    // Three consecutive IDs in table order end 2 above where they start, for example 0x0D06,
    // 0x0D07 and 0x0D08.
    EXPECT_EQ(lamberk[2] - lamberk[0], 2);

    struct Hit {
        const char *name;
        std::function<int(const SDMDevice *)> test;
        uint16_t id, ssvid, ssdid;
        int want;
    };
    // Several predicates return more than a yes/no. The same 0x3806 board gives 6 under one vendor
    // and 0 under DV_VENDOR_MAKER, and the Tolva lists give 2 for some chip and board pairs. Rows
    // pairing a matching board with another chip or vendor expect 0.
    const Hit hits[] = {
        {"olvando", isOlvandoHBA, 0x7260, DV_VENDOR_MAKER, 0x0F10, 1},
        {"olvando on another chip", isOlvandoHBA, 0x7251, DV_VENDOR_MAKER, 0x0F10, 0},
        {"sun 2/4G", isSUNHBA, 0x7380, DV_VENDOR_MAKER, 0x5201, 1},
        {"sun 8G", isSUNHBA, 0x7380, DV_VENDOR_MAKER, 0x5802, 2},
        {"sun, other vendor", isSUNHBA, 0x7380, DV_VENDOR_IBM, 0x5802, 0},
        {"ibm mezz 1, any vendor", isIBM8GMezzHBA, 0x7380, DV_VENDOR_DELL, 0x3801, 1},
        {"ibm mezz 6", isIBM8GMezzHBA, 0x7380, DV_VENDOR_IBM, 0x3806, 6},
        {"ibm mezz 6, maker", isIBM8GMezzHBA, 0x7380, DV_VENDOR_MAKER, 0x3806, 0},
        {"mezz class 4", isMezzHBA, 0x7380, DV_VENDOR_DELL, 0x6401, 1},
        {"edc update", isEDCUpdateSupported, 0x8110, DV_VENDOR_MAKER, 0x9E05, 1},
        {"edc update on a type 17", isEDCUpdateSupported, 0x8210, DV_VENDOR_MAKER, 0x9E05, 0},
        {"tolva 16G list A", isTolvaHBA, 0x7530, DV_VENDOR_MAKER, 0x1602, 1},
        {"tolva 16G list A, sixth chip", isTolvaHBA, 0x7525, DV_VENDOR_MAKER, 0x1602, 2},
        {"tolva 16G list B", isTolvaHBA, 0x7525, DV_VENDOR_MAKER, 0x1611, 1},
        {"tolva 16G list B, 0x7524", isTolvaHBA, 0x7524, DV_VENDOR_MAKER, 0x1612, 1},
        {"tolva 16G list B, 0x7520", isTolvaHBA, 0x7520, DV_VENDOR_MAKER, 0x1612, 2},
        {"tolva on a Tessark chip", isTolvaHBA, 0x7540, DV_VENDOR_MAKER, 0x1601, 0},
        {"tessark 16G oem", isTessarkHBA, 0x7540, DV_VENDOR_OEM_A, 0x1625, 1},
        {"tessark 16G b", isTessarkHBA, 0x7541, DV_VENDOR_MAKER, 0x1631, 1},
        {"tessark b with c's board", isTessarkHBA, 0x7541, DV_VENDOR_MAKER, 0x1641, 2},
        {"tessark openpower", isTessarkHBA, 0x7543, DV_VENDOR_MAKER, 0x1621, 0},
        {"vessiri", isVessiriMezzHBA, 0x7460, DV_VENDOR_INSTALLER, 0x6C02, 1},
        {"kurra", isKurraHBA, 0x7460, DV_VENDOR_MAKER, 0x7D03, 1},
        {"kurra, other vendor", isKurraHBA, 0x7460, DV_VENDOR_INSTALLER, 0x7D03, 0},
        {"vitesse", isVitesseEDCUpdateSupported, 0x8110, DV_VENDOR_MAKER, 0x9F01, 1},
        {"zem", isZEM4GAdapter, 0x7241, DV_VENDOR_MAKER, 0x4D01, 1},
        {"bladecenter", isEServerBladeCenterHBA, 0x7241, DV_VENDOR_MAKER, 0x3B02, 1},
        {"mezz16", isMezz16GHBA, 0x7460, DV_VENDOR_MAKER, 0x6A01, 1},
        {"mezz32", isMezz32GHBA, 0x7530, DV_VENDOR_MAKER, 0x6B01, 1},
        {"single-BIOS OEM", isSingleBIOSChipOEM, 0x7123, DV_VENDOR_OEM_B, 0x0D24, 12},
        {"single-BIOS OEM, other board", isSingleBIOSChipOEM, 0x7123, DV_VENDOR_OEM_B, 0x0D23, 0},
    };
    for (const Hit &h : hits) {
        PortShape s = port(h.id, 1, "S", 1);
        s.ssvid = h.ssvid;
        s.ssdid = h.ssdid;
        SDMDevice d = make_port(s);
        EXPECT_EQ(h.test(&d), h.want) << h.name;
    }
    // A null device gives 8, while non-matching boards give 0.
    EXPECT_EQ(isSingleBIOSChipOEM(nullptr), 8);
}

TEST(Boards, SingleBiosBoardsModelAndVersionCopy) {
    PortShape s = port(0x7123, 1, "S", 1);
    s.ssvid = DV_VENDOR_IBM;
    s.ssdid = DV_IBM_RENAMED_SSDID;
    SDMDevice ibm = make_port(s);
    // A renamed board under the first vendor gets its model replaced and the call returns 1.
    EXPECT_EQ(updateModelStrForSingleBIOSHBA(&ibm), 1);
    EXPECT_STREQ(ibm.DeviceNodeProperty.Model, DV_IBM_SINGLE_BIOS_MODEL);
    s.ssvid = DV_VENDOR_DELL;
    SDMDevice dell = make_port(s);
    // The same ssdid under the second vendor also returns 1, but the model reads "TRC7123", not
    // the replacement text.
    EXPECT_EQ(updateModelStrForSingleBIOSHBA(&dell), 1);
    EXPECT_STREQ(dell.DeviceNodeProperty.Model, "TRC7123");
    s.ssdid = 0x0001;
    SDMDevice plain = make_port(s);
    // Board 0x0001 is not a single-BIOS board, so the call returns 0.
    EXPECT_EQ(updateModelStrForSingleBIOSHBA(&plain), 0);

    // Function 0 of the Dell board takes the BIOS versions of function 1 on its bus and device.
    PortShape f0 = port(0x7123, 1, "D", 1), f1 = port(0x7123, 2, "D", 2), elsewhere = port(0x7123, 2, "E", 3);
    for (PortShape *p : {&f0, &f1, &elsewhere}) {
        p->ssvid = DV_DELL_SINGLE_BIOS_BOARD.ssvid;
        p->ssdid = DV_DELL_SINGLE_BIOS_BOARD.ssdid;
    }
    // f0 and f1 share device 4 as functions 0 and 1. "elsewhere" is function 1 of device 5.
    f0.slot = 4 * 8 + 0;
    f1.slot = 4 * 8 + 1;
    elsewhere.slot = 5 * 8 + 1;
    // "elsewhere" sits between f0 and f1, so the match has to go by bus and device, not by list
    // neighbour. As a result, p1 is index 2.
    Fleet fleet({f0, elsewhere, f1});
    SDMDevice *p0 = fleet.port(0), *p1 = fleet.port(2);
    std::snprintf(p1->DeviceNodeProperty.OptionRomVersion, 32, "\t1.90\x01");
    const uint8_t bios[4] = {1, 90, 7, 9};
    std::memcpy(p1->DeviceNodeProperty.BIFwVersion, bios, 4);
    // p0 must first be recognized as the single-BIOS OEM board (12) for the version copy to apply.
    EXPECT_EQ(isSingleBIOSChipOEM(p0), 12);
    EXPECT_EQ(UpdateHBAVersionForOEM(p0), 0);
    EXPECT_STREQ(p0->DeviceNodeProperty.OptionRomVersion, "1.90");
    EXPECT_EQ(p0->DeviceNodeProperty.BIFwVersion[1], 90);
    EXPECT_EQ(p0->DeviceNodeProperty.BIFwVersion[2], 7);
    // Bytes 1 and 2 arrive from function 1 while byte 3 reads 0, not 9, so the fourth byte is not
    // carried over.
    EXPECT_EQ(p0->DeviceNodeProperty.BIFwVersion[3], 0);
    // A null device gives 8.
    EXPECT_EQ(UpdateHBAVersionForOEM(nullptr), 8);
}

TEST(Identification, VersionsReachTheOtherPortsOfTheAdapter) {
    // Adapter A has ports 1 and 2 plus a second port-1 shape at index 3. Adapter B has only port
    // 2.
    Fleet f({port(0x7530, 1, "A", 1), port(0x7530, 2, "A", 2), port(0x7530, 2, "B", 3), port(0x7530, 1, "A", 4)});
    DEVICENODEPROPERTY fresh{};
    std::snprintf(fresh.FirmwareVersion, sizeof fresh.FirmwareVersion, "9.10.00");
    std::snprintf(fresh.OptionRomVersion, sizeof fresh.OptionRomVersion, "3.60");
    fresh.BIEfiVersion[0] = 7;
    // A successful copy returns 0.
    EXPECT_EQ(UpdateOtherPortDeviceNodeProperty(f.port(0), &fresh), 0);
    // The other port of adapter A; not the port itself, not adapter B, not a second port 1.
    EXPECT_STREQ(f.port(1)->DeviceNodeProperty.FirmwareVersion, "9.10.00");
    EXPECT_STREQ(f.port(1)->DeviceNodeProperty.OptionRomVersion, "3.60");
    EXPECT_EQ(f.port(1)->DeviceNodeProperty.BIEfiVersion[0], 7);
    // The source port, adapter B and the second port 1 keep an empty firmware text.
    for (size_t i : {0, 2, 3}) EXPECT_STREQ(f.port(i)->DeviceNodeProperty.FirmwareVersion, "") << i;
    // Adapter B has no other port, so the call reports 8, the same code as a null port.
    EXPECT_EQ(UpdateOtherPortDeviceNodeProperty(f.port(2), &fresh), 8);
    EXPECT_EQ(UpdateOtherPortDeviceNodeProperty(nullptr, &fresh), 8);
}

TEST(Identification, OperationsWithoutACaller) {
    Fleet f({port(0x7530, 1, "Q", 1)});
    SDMDevice *d = f.port(0);
    // The token lands in the first list entry, which is this fleet's only adapter.
    EXPECT_EQ(UpdateFlashAccessAdapterEntry(d, 0x1234), 0);
    EXPECT_EQ(g_AdapterList.firstDevice->FlashUpdateToken, 0x1234u);
    SDMDevice stranger = make_port(port(0x7530, 1, "Q", 9));
    // A shape that differs only in its last argument finds no entry, and the call returns 8.
    EXPECT_EQ(UpdateFlashAccessAdapterEntry(&stranger, 1), 8);
    d->DeviceChipProperty.ChipType = 0x54;
    // The chip revision is read straight from ChipType.
    EXPECT_EQ(GetAdapterChipRevision(d), 0x54);
    EXPECT_EQ(isFCOeHBA(d), 0);
    EXPECT_EQ(isVirtualPortHBA(d), 0);

    char text[64];
    // The hardware type is written as the device ID's hex digits. A null device returns 9.
    EXPECT_EQ(GetHardwareType(d, text, sizeof text), 0);
    EXPECT_STREQ(text, "7530");
    EXPECT_EQ(GetHardwareType(nullptr, text, sizeof text), 9);
    EXPECT_EQ(GetTRCModelName(0x7530, text, sizeof text), 0);
    EXPECT_STREQ(text, "32 Gb FC to PCI Express Adapter");
    // The fallback name built from an unknown ID fills the 12-byte buffer exactly, 11 characters
    // plus the terminator.
    EXPECT_EQ(GetTRCModelName(0x7999, text, 12), 0);
    EXPECT_STREQ(text, "TRC7999 PCI");
    // A single-port fleet counts one OEM port.
    EXPECT_EQ(GetNumberOfPortsOEMHBA(d), 1);

    // GetAdapterType takes no size, so the length of the text already in the buffer bounds the
    // write. Ten 'x' characters leave room for all of "7530", and the call returns 4, the
    // characters written.
    char type[] = "xxxxxxxxxx";
    EXPECT_EQ(GetAdapterType(d, type), 4);
    EXPECT_STREQ(type, "7530");
    char short_type[] = "xx";
    EXPECT_EQ(GetAdapterType(d, short_type), 2);  // kept within the text already there
    EXPECT_STREQ(short_type, "75");
    struct Model {
        const char *in, *want;
    };
    // The first two inputs gain "-B7K2". A name that already ends in it is not suffixed twice. The
    // other names, including a 29-character one, stay unchanged, and every case returns 0.
    const Model models[] = {
        {"IBM HS20 FC", "IBM HS20 FC-B7K2"}, {"FCEC", "FCEC-B7K2"}, {"FCEC-B7K2", "FCEC-B7K2"},
        {"TRC7530", "TRC7530"}, {"IBM 0123456789012345678901234", "IBM 0123456789012345678901234"},
    };
    for (const Model &m : models) {
        char model[32] = {};
        std::snprintf(model, sizeof model, "%s", m.in);
        EXPECT_EQ(UpdateModelStringForBladeServer(model), 0);
        EXPECT_STREQ(model, m.want);
    }

    struct Qos {
        std::function<char *(char *, uint32_t)> fn;
        const char *want;
    };
    // Type 0 reads values 1, 3 and 2 as Low, Medium and High, so 2 is not Medium. Type 1 with mode
    // 2 prints a rate, for example 50 with 8 gives 4.25 Gibit/s and 4 with 2 falls to Mibit/s.
    // Mode 1 prints a percentage, and type 2 prints Unspecified.
    const Qos qos[] = {
        {[](char *t, uint32_t n) { return GetAdapterQoSType(0, t, n); }, "[Priority]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSType(1, t, n); }, "[Bandwidth]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSType(5, t, n); }, "[Unspecified]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSValue(0, 0, 1, 8, t, n); }, "[Low]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSValue(0, 0, 3, 8, t, n); }, "[Medium]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSValue(0, 0, 2, 8, t, n); }, "[High]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSValue(1, 2, 50, 8, t, n); }, "[4.25 Gibit/s]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSValue(1, 2, 4, 2, t, n); }, "[85.00 Mibit/s]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSValue(1, 2, 0, 8, t, n); }, "[0.00 Gibit/s]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSValue(1, 1, 30, 8, t, n); }, "[30%]"},
        {[](char *t, uint32_t n) { return GetAdapterQoSValue(2, 1, 30, 8, t, n); }, "[Unspecified]"},
        {[](char *t, uint32_t n) { return GetAdapterLock(1, t, n); }, "[Locked]"},
        {[](char *t, uint32_t n) { return GetAdapterLock(0, t, n); }, "[Unlocked]"},
        {[](char *t, uint32_t n) { return GetAdapterEnable(1, t, n); }, "[Enabled]"},
        {[](char *t, uint32_t n) { return GetAdapterEnable(0, t, n); }, "[Disabled]"},
    };
    for (const Qos &q : qos) {
        EXPECT_STREQ(q.fn(text, sizeof text), q.want);
        // A null buffer returns nullptr. Otherwise the buffer itself comes back, which is why the
        // text can be compared straight from the return value.
        EXPECT_EQ(q.fn(nullptr, 8), nullptr);
    }
}

}  // namespace
