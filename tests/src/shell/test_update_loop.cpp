// The update-all loop and the per-adapter dispatch, over hand-built port lists
// and a scripted family-driver table.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/drivers/familydrv.h"
#include "common/src/shell/flashctl.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "tests/src/log_capture.h"
#include "shell_fixtures.h"
#include "sim/sim.h"
#include "tests/tmp_workdir.h"

namespace {

using shelltest::Fleet;
using shelltest::port;
using shelltest::PortShape;

// What the scripted drivers were asked and what they answer.
struct Script {
    // The answer a name gives for every instance, used when by_port has no entry for that name and
    // instance.
    std::map<std::string, int32_t> by_name;                      // answer of every call of a name
    // Checked first, keyed by driver name and DeviceNumber.
    std::map<std::pair<std::string, uint32_t>, int32_t> by_port;  // ... of one instance
    // Every driver call in order, as "name instance file reset"; drivers without a reset argument
    // are recorded with -1.
    std::vector<std::string> calls;
    // What the capability query reports; the default FLASH_NO_ONLINE_UPDATE keeps Tolva ports on
    // the offline update unless a test changes it.
    int32_t caps_status = FLASH_NO_ONLINE_UPDATE;
    uint32_t caps = 0;
    // Read through the API-version hook; TolvaOnlineOrOffline shows 6.04.01 choosing the online
    // update and 6.03.99 the offline one.
    std::string api_version = "6.04.01";
    std::string host = "Linux x86_64";
    // Returned by the NVRAM hook: nv_ssdid for NVRAM_VAR_SUBSYSTEM_DEVICE_ID1, and nv_ssvid for
    // any other variable.
    uint16_t nv_ssvid = 0xC3D5, nv_ssdid = 0x0001;
    // Sets the firmware-update disable flag in the lockdown answer.
    bool locked = false;
    uint32_t interrupt_at = 0;  // the instance whose update a SIGINT arrives in (0: none)

    // Records the call, then returns the by_port answer, else the by_name one, else 0. With
    // interrupt_at set, it also prints the name and instance on stderr, which the interrupt test's
    // exit pattern matches, and raises SIGINT through CtrlHandler in the middle of the matching
    // instance's driver call.
    int32_t answer(const char *name, const SDMDevice *d, const char *file, int32_t reset) {
        calls.push_back(std::string(name) + " " + std::to_string(d->DeviceNumber) + " " + file + " " +
                        std::to_string(reset));
        if (interrupt_at) {
            std::fprintf(stderr, "%s %u\n", name, d->DeviceNumber);
            if (d->DeviceNumber == interrupt_at) CtrlHandler(SIGINT);
        }
        auto p = by_port.find({name, d->DeviceNumber});
        if (p != by_port.end()) return p->second;
        auto n = by_name.find(name);
        return n != by_name.end() ? n->second : 0;
    }
};

// The lambdas in kScripted capture nothing, so they reach the script through this function-local
// static; every test resets it with Script{}.
Script &script() {
    static Script s;
    return s;
}

// The table is filled by position, so the order must follow the members of family_drv_calls; each
// update lambda records under the driver name it answers for. The capability query hands back caps
// and caps_status without recording, the active-region query always reports mask 1, generation 1
// and status 0, and the multiboot-version query always returns 121.
const family_drv_calls kScripted = {
    [](SDMDevice *d, const char *f, int32_t r) { return script().answer("CNAOptionROMRegionUpdate", d, f, r); },
    [](SDMDevice *d, const char *f, int32_t r) { return script().answer("CNAR7ORevA0ptionROMRegionUpdate", d, f, r); },
    [](SDMDevice *d, const char *f, int32_t r) { return script().answer("CNAVarnoOptionROMRegionUpdate", d, f, r); },
    [](SDMDevice *d, const char *f, int32_t r) { return script().answer("TolvaFlashUpdate", d, f, r); },
    [](SDMDevice *d, const char *f, int32_t r) { return script().answer("TolvaOnlineFlashUpdate", d, f, r); },
    [](SDMDevice *d, const char *f, int32_t r, int32_t) { return script().answer("GreskOnlineFlashUpdate", d, f, r); },
    [](SDMDevice *, uint32_t *caps) {
        *caps = script().caps;
        return script().caps_status;
    },
    [](SDMDevice *, uint32_t, uint32_t *mask, uint32_t *gen) {
        *mask = 1;
        *gen = 1;
        return 0;
    },
    [](SDMDevice *, MultibootVersions *) { return 121; },
    [](SDMDevice *d, const char *f, uint32_t r) {
        return script().answer("ZMFGFlashRegionUpdate", d, f, static_cast<int32_t>(r));
    },
    [](SDMDevice *d, const char *f) { return script().answer("OptionROMRegionUpdate", d, f, -1); },
    [](SDMDevice *d, const char *f) { return script().answer("DoStdBiosUpdate", d, f, -1); },
};

// snprintf truncates to HostType and always terminates the text.
void host_text(HostInformation *h) {
    std::snprintf(reinterpret_cast<char *>(h->HostType), sizeof h->HostType, "%s", script().host.c_str());
}

// The captured stdout, the captured stderr and the returned status of one run.
struct Output {
    std::string out, err;
    int32_t status;
};

class UpdateLoop : public testing::Test {
protected:
    // The control line names image.bin, so the file is made in the temporary working directory
    // before any run.
    void SetUp() override {
        // The image file the control line names lies in the working directory.
        std::FILE *img = std::fopen(dir.file("image.bin").c_str(), "wb");
        ASSERT_NE(img, nullptr);
        std::fputs("multiboot image", img);
        std::fclose(img);
        // script() is static, so it is reset before the driver table is swapped in, leaving
        // nothing over from an earlier test.
        script() = Script{};
        // Each install returns the table it replaces; TearDown puts both tables back.
        prev_drv = family_drv_install(&kScripted);
        // A copy of the live core table, so only the hooks set below differ from it.
        calls = *core_trc;
        calls.get_variable_value = [](int32_t, const uint8_t *, uint32_t v) -> uint32_t {
            return v == NVRAM_VAR_SUBSYSTEM_DEVICE_ID1 ? script().nv_ssdid : script().nv_ssvid;
        };
        calls.get_host_information = [](HostInformation *h) {
            host_text(h);
            return 0;
        };
        // Both host-information routes give the same text, so a method choice cannot depend on
        // which route the code asks.
        calls.oss_get_host_information = calls.get_host_information;
        calls.get_api_version = [](char *text, uint32_t size) -> uint32_t {
            std::snprintf(text, size, "%s", script().api_version.c_str());
            return 0;
        };
        // Lockdown is reported as supported, with the disable flag set only when script().locked
        // is true.
        calls.get_lockdown_state = [](SDMDevice *, SYSTEM_LOCKDOWN_INFO *info) -> int32_t {
            info->MPIFwLockdown.LockdownSupport = 0x2;
            info->MPIFwLockdown.FwUpdateDisableFlags = script().locked ? 1 : 0;
            return 0;
        };
        // The core keeps pointing at calls, a fixture member, until TearDown installs prev_trc
        // again.
        prev_trc = core_trc_install(&calls);
        // g_iFlashMode is global; its saved value is restored in TearDown.
        saved_mode = g_iFlashMode;
        g_iFlashMode = FLASH_MODE_WRITE;
        // The version list is global too; clearing it leaves only the one control line added
        // below.
        DeleteFlashCtrVersionList();
        // ssdid 0x0001 and ssvid 0xC3D5 equal the NVRAM defaults, so ports match this line. The
        // HBA entry logged in the first-port test prints the vendor as 0xc3d5, and the match still
        // holds.
        line(0x0001, 0xC3D5, "image.bin");
    }
    // Also disarms the allocation failure and frees the user request, so a test stopped mid-run
    // leaves later tests unaffected.
    void TearDown() override {
        family_drv_install(prev_drv);
        core_trc_install(prev_trc);
        g_iFlashMode = saved_mode;
        DeleteFlashCtrVersionList();
        freeUserOptionROMReq();
        FlashCtrFailAllocAt(0);
    }
    static void line(uint16_t ssdid, uint16_t ssvid, const char *file) {
        FlashCtrVersion *r = CreateNewEntry(nullptr);
        std::snprintf(r->SubSysDeviceID, sizeof r->SubSysDeviceID, "0x%04x", ssdid);
        std::snprintf(r->SubSysVendorID, sizeof r->SubSysVendorID, "0x%04X", ssvid);
        std::snprintf(r->FileName, sizeof r->FileName, "%s", file);
        InsertNewEntry(r);
    }
    // Runs the whole loop with a null first argument and both streams captured; stdout is
    // collected before stderr.
    static Output run_all(int32_t all_ports = 0) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t st = updateOptionROMAllHBAs(nullptr, all_ports, 1);
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr(), st};
    }
    // Runs one adapter against image.bin; count receives the number of ports written.
    static Output run_one(SDMDevice *d, int32_t all_ports, uint16_t *count) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t st = updateOptionROMSingleHBA(d, "image.bin", count, all_ports, 1);
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr(), st};
    }
    testsupport::TmpWorkDir dir;
    core_trc_calls calls{};
    const core_trc_calls *prev_trc = nullptr;
    const family_drv_calls *prev_drv = nullptr;
    int32_t saved_mode = 0;
};


// Returns a copy, so comparing it leaves the script untouched.
std::vector<std::string> calls_made() { return script().calls; }

// Every row of the run's status table, with its exact line and kind.
TEST_F(UpdateLoop, StatusTable) {
    const uint16_t TOLVA = 0x7530, JDXX = 0x7250;
    struct Case {
        const char *what;
        std::vector<PortShape> ports;
        std::map<std::pair<std::string, uint32_t>, int32_t> answers;
        int32_t mode;
        int32_t status;
        std::string out, err;
    };
    // Its device id 0x0099 differs from the control line's 0x0001, so no line matches this port.
    PortShape unmatched = port(TOLVA, 1, "NOLINE", 2);
    unmatched.ssdid = 0x0099;
    // The status for each outcome: 8 with no port, 6 with virtual ports only, 1 when nothing needs
    // an update in default mode, 2 when all fail, 0 when all are written, 201 for a pending reboot
    // (the driver's 0x20000100 included), and 3 for a partial run. In the four-adapter case,
    // adapter C's ports share a serial and need nothing, so the count is 1 written out of 3
    // adapters less 1, that is 1 out of 2.
    const Case cases[] = {
        {"no port", {}, {}, FLASH_MODE_WRITE, 8, "Info: Dravik HBA not found!\n", ""},
        {"virtual ports only", {port(TOLVA, 1, "V", 1, 3)}, {}, FLASH_MODE_WRITE, 6,
         "Warning: This package is not compatible with current adapters in the system.\n", ""},
        {"nothing needed", {port(TOLVA, 1, "A", 1), port(JDXX, 1, "B", 2)}, {}, FLASH_MODE_DEFAULT, 1,
         "Info: Update not needed for HBA 1 - TRC7530\nInfo: Update not needed for HBA 2 - TRC7250\n"
         "Info: Adapters already have latest firmware version.\n",
         ""},
        {"all failed", {port(TOLVA, 1, "A", 1), port(JDXX, 1, "B", 2)},
         {{{"TolvaOnlineFlashUpdate", 1}, 455}, {{"OptionROMRegionUpdate", 2}, 121}}, FLASH_MODE_WRITE, 2,
         "\n\nWarning: Unable to update all HBAs (0 out of 2)!\n",
         "Error: Failed to update HBA 1 - TRC7530\nError: Failed to update HBA 2 - TRC7250\n"},
        {"all written", {port(TOLVA, 1, "A", 1), port(JDXX, 1, "B", 2)}, {}, FLASH_MODE_WRITE, 0,
         "Info: Updates completed successfully (2 out of 2).\n", ""},
        {"one written with a reboot", {port(TOLVA, 1, "A", 1)}, {{{"TolvaOnlineFlashUpdate", 1}, 201}},
         FLASH_MODE_WRITE, 201, "\nInfo: Updates completed successfully (1 out of 1).\n", ""},
        {"the driver's not-activated status", {port(TOLVA, 1, "A", 1)},
         {{{"TolvaOnlineFlashUpdate", 1}, 0x20000100}}, FLASH_MODE_WRITE, 201,
         "\nInfo: Updates completed successfully (1 out of 1).\n", ""},
        {"one failed, one written", {port(TOLVA, 1, "A", 1), port(JDXX, 1, "B", 2)},
         {{{"TolvaOnlineFlashUpdate", 1}, 455}}, FLASH_MODE_WRITE, 3,
         "\nWarning: Unable to update some HBAs (1 out of 2)!\n", "Error: Failed to update HBA 1 - TRC7530\n"},
        {"one failed, one written, one current: U out of A - N",
         {port(TOLVA, 1, "A", 1), port(JDXX, 1, "B", 2), port(0x7800, 2, "C", 3), port(0x7800, 4, "C", 4)},
         {{{"TolvaOnlineFlashUpdate", 1}, 455}}, FLASH_MODE_WRITE, 3,
         "\nInfo: HBA instance 3 - TRC7800 does not need to be upgraded.\nInfo: Update not needed for HBA 3 - TRC7800\n"
         "Warning: Unable to update some HBAs (1 out of 2)!\n",
         "Error: Failed to update HBA 1 - TRC7530\n"},
        {"no line for any adapter", {unmatched}, {}, FLASH_MODE_WRITE, 3, "",
         ""},
        {"one written, one without a line", {port(TOLVA, 1, "A", 1), unmatched}, {}, FLASH_MODE_WRITE, 3, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        script() = Script{};
        script().by_port = c.answers;
        // caps_status 0 and caps 2 send Tolva ports to the online update, whose answers each case
        // scripts.
        script().caps_status = 0;
        script().caps = 2;
        g_iFlashMode = c.mode;
        Fleet f(c.ports);
        const Output o = run_all();
        EXPECT_EQ(o.status, c.status);
        // The branch is picked by the word "line" in the case name, so renaming a case can move it
        // between the two kinds of check.
        const bool noLine = std::string(c.what).find("line") != std::string::npos;
        if (noLine) {
            // The adapter without a line is named; no summary line follows.
            EXPECT_NE(o.out.find("Warning: Unable to find a matched entry for current adapter (HBA instance 2 - TRC7530)!\n"),
                      std::string::npos)
                << o.out;
            // Neither summary appears when an adapter lacks a line, yet the status is still 3.
            EXPECT_EQ(o.out.find("Updates"), std::string::npos) << o.out;
            EXPECT_EQ(o.out.find("Unable to update"), std::string::npos) << o.out;
        } else {
            EXPECT_EQ(o.out, c.out);
        }
        EXPECT_EQ(o.err, c.err);
    }
}

// FlashCtrFailAllocAt(at) makes the at-th allocation of a version record fail. For each of the
// first three, the run stops with 10 and one memory error line; the failure is disarmed right
// after the run so the next round starts clean.
TEST_F(UpdateLoop, OutOfMemoryForAVersionRecordEndsTheRun) {
    for (int at : {1, 2, 3}) {
        Fleet f({port(0x7530, 1, "A", 1), port(0x7250, 1, "B", 2)});
        FlashCtrFailAllocAt(at);
        const Output o = run_all();
        FlashCtrFailAllocAt(0);
        EXPECT_EQ(o.status, 10) << at;
        EXPECT_EQ(o.err, "Error: Memory allocation error!\n") << at;
    }
}

// Serials group without regard to case, so "sn-a" and "SN-A" are one adapter and "SN-B" and "sn-b"
// another, each written once through its first instance. The two empty serials never group and are
// written separately, making 4 out of 4.
TEST_F(UpdateLoop, PortsGroupBySerialWithoutCaseAndEmptySerialsNeverMatch) {
    Fleet f({port(0x7250, 1, "sn-a", 1), port(0x7250, 2, "SN-A", 2, 1), port(0x7250, 1, "", 3),
             port(0x7250, 1, "", 4), port(0x7250, 1, "SN-B", 5), port(0x7250, 1, "SN-B", 6, 3),
             port(0x7250, 2, "sn-b", 7)});
    const Output o = run_all();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(calls_made(), (std::vector<std::string>{"OptionROMRegionUpdate 1 image.bin -1",
                                                      "OptionROMRegionUpdate 3 image.bin -1",
                                                      "OptionROMRegionUpdate 4 image.bin -1",
                                                      "OptionROMRegionUpdate 5 image.bin -1"}));
    EXPECT_EQ(o.out, "Info: Updates completed successfully (4 out of 4).\n");
}

// The loop acts through the port that the policy lets through (code 1), not
// through the lowest port WWN, which may be the adapter's second port.
TEST_F(UpdateLoop, TheAdapterIsWrittenThroughItsFirstPhysicalPort) {
    // Instance 1 is port 2 and instance 2 is port 1; the write goes through instance 2, with reset
    // 1.
    Fleet f({port(0x7530, 2, "TWO", 1), port(0x7530, 1, "TWO", 2)});
    script().caps_status = 0;
    script().caps = 2;
    LogCapture log;
    EXPECT_EQ(updateOptionROMAllHBAs(nullptr, 0, 1), 0);
    EXPECT_EQ(calls_made(), (std::vector<std::string>{"TolvaOnlineFlashUpdate 2 image.bin 1"}));
    // Each listed debug line must appear somewhere in the captured log; their order is not
    // checked.
    for (const char *line : {"Checking HBA 1 (TRC7530)...", "Found same HBA 2 (TRC7530)...",
                             "File entry: HBA 2 (TRC7530) ssdid=0x0001 ssvid=0xC3D5 0.00 0.00 0.00 0.00.00 image.bin 0.00.00",
                             "HBA entry : HBA 2 (TRC7530) ssdid=0x0001 ssvid=0xc3d5 0.00 0.00 0.00 0.00.00  00.00.00",
                             "updateOptionROMAllHBAs: Updating HBA 2 Port 0 WWPN=21-00-00-24-ff-00-00-02",
                             "updateOptionROMAllHBAs: retStatus=0"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
}

// The method by chip type and the port's update code, with each refusal's text.
TEST_F(UpdateLoop, MethodByUpdateCode) {
    PortShape disabledBoard = port(0x7120, 1, "OEMB", 1);
    struct Case {
        const char *what;
        std::vector<PortShape> ports;
        size_t which;
        int32_t all;
        std::string host;
        uint16_t nv_ssdid;
        const char *driver;
        bool locked;
        int32_t status;
        std::string out, err;
        std::vector<std::string> calls;
        uint16_t written;
    };
    (void)disabledBoard;
    // Two ports sharing one BIOS chip: only the first is written.
    auto shared = [](uint8_t number, uint8_t instance) {
        PortShape s = port(0x7120, number, "S", instance);
        s.ssvid = 0xC3A1;
        s.ssdid = 0x0D01;
        return s;
    };
    const std::string four = "FOUR";
    // Four ports of one adapter sharing the serial "FOUR", numbered 1 to 4 as instances 1 to 4.
    auto fourPorts = [&](uint16_t id) {
        return std::vector<PortShape>{port(id, 1, "FOUR", 1), port(id, 2, "FOUR", 2), port(id, 3, "FOUR", 3),
                                      port(id, 4, "FOUR", 4)};
    };
    // which picks the port given to the single update, and all is its all-ports argument; a
    // non-empty driver text is written into that port's driver version. For written: a legacy
    // four-port adapter writes port 1 and its sibling port 3 (2). Port 2 needs nothing unless all
    // is 1, in which case ports 2 and 3 are written. A four-port Tolva writes only port 1.
    const Case cases[] = {
        {"FCoE function: code 7", {port(0x7530, 1, "F", 1, 4)}, 0, 0, "Linux x86_64", 1, "", false, 3, "",
         "Error: Flash update/save option is unsupported with HBA 1 (TRC7530)!\n", {}, 0},
        {"not enabled: code 6", {}, 0, 0, "Linux x86_64", 1, "", false, 3, "",
         "Error: Flash update/save option is unsupported with HBA 9 (TRC7530)!\n", {}, 0},
        {"ia64 host on an older chip: code 5", {port(0x7130, 1, "O", 1)}, 0, 0, "Linux ia64", 1, "", false, 3, "",
         "Error: Flash update/save option is unsupported with HBA 1 (TRC7130)!\n", {}, 0},
        {"chip type 0: not supported", {port(0x7001, 1, "O", 1)}, 0, 0, "Linux x86_64", 1, "", false, 19, "",
         "Error: Flash update is not supported on HBA instance 1 - TRC7001!\n", {}, 0},
        {"BIOS update disabled board: method 5", {port(0x7120, 1, "O", 1)}, 0, 0, "Linux x86_64", 0x0D51, "", false,
         20, "", "Error: Option is currently disabled with this OS/driver!\n", {}, 0},
        {"chip type 16: unknown adapter", {port(0x8200, 1, "U", 1)}, 0, 0, "Linux x86_64", 0x0D99, "", false, 9, "",
         "Error: Unknown adapter type (HBA 1 ssvid=0xc3d5 ssdid=0x0d99)!\n", {}, 0},
        {"VMware inbox driver", {port(0x7380, 1, "V", 1)}, 0, 0, "Linux x86_64", 1, "7.08.1033.1-1vmw", false, 120, "",
         "Error: Option is currently disabled with this OS/driver!\n", {}, 0},
        {"firmware lockdown", {port(0x7530, 1, "L", 1)}, 0, 0, "Linux x86_64", 1, "", true, 24, "",
         "Error: Fw lockdown is enabled. Flash update is restricted to HBA instance 1 (TRC7530)!\n", {}, 0},
        {"virtual port", {port(0x7530, 1, "V", 1, 3)}, 0, 0, "Linux x86_64", 1, "", false, 286, "",
         "Error: Option is not available with virtual port HBA (21:00:00:24:ff:00:00:01)!\n", {}, 0},
        {"legacy, port 2 without all ports: not needed", fourPorts(0x7250), 1, 0, "Linux x86_64", 1, "", false, 2,
         "Info: HBA instance 2 - TRC7250 does not need to be upgraded.\n", "", {}, 0},
        {"legacy, port 2 with all ports", fourPorts(0x7250), 1, 1, "Linux x86_64", 1, "", false, 0, "", "",
         {"OptionROMRegionUpdate 2 image.bin -1", "OptionROMRegionUpdate 3 image.bin -1"}, 2},
        {"standard BIOS, second port: not supported", {shared(1, 1), shared(2, 2)}, 1, 0,
         "Linux x86_64", 1, "", false, 19, "", "Error: Flash update is not supported on HBA instance 2 - TRC7120!\n",
         {}, 0},
        {"standard BIOS, first port", {shared(1, 1), shared(2, 2)}, 0, 0, "Linux x86_64", 1,
         "", false, 0, "", "", {"DoStdBiosUpdate 1 image.bin -1"}, 1},
        {"single-chip BIOS (chip type 6)", {port(0x7130, 1, "S", 1)}, 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"DoStdBiosUpdate 1 image.bin -1"}, 1},
        {"chip type 1: standard BIOS", {port(0x7011, 1, "S", 1)}, 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"DoStdBiosUpdate 1 image.bin -1"}, 1},
        {"chip type 5 re-asks: legacy", {port(0x7123, 1, "S", 1)}, 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"OptionROMRegionUpdate 1 image.bin -1"}, 1},
        {"chip type 15", {port(0x8110, 1, "C", 1)}, 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"CNAOptionROMRegionUpdate 1 image.bin 1"}, 1},
        {"chip type 17", {port(0x8210, 1, "C", 1)}, 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"CNAR7ORevA0ptionROMRegionUpdate 1 image.bin 1"}, 1},
        {"chip type 24", {port(0x7460, 1, "C", 1)}, 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"CNAVarnoOptionROMRegionUpdate 1 image.bin 1"}, 1},
        {"chip type 26: not supported", {port(0x8410, 1, "C", 1)}, 0, 0, "Linux x86_64", 1, "", false, 19, "",
         "Error: Flash update is not supported on HBA instance 1 - TRC8410!\n", {}, 0},
        {"chip type 27", {port(0x7800, 1, "G", 1)}, 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"GreskOnlineFlashUpdate 1 image.bin 1"}, 1},
        {"Gresk port 2: not needed", {port(0x7800, 1, "G", 1), port(0x7800, 2, "G", 2)}, 1, 0, "Linux x86_64", 1, "",
         false, 2, "Info: HBA instance 2 - TRC7800 does not need to be upgraded.\n", "", {}, 0},
        {"four-port Tolva: no sibling", fourPorts(0x7530), 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"TolvaFlashUpdate 1 image.bin 1"}, 1},
        {"four-port jdxx: the sibling on port 3", fourPorts(0x7250), 0, 0, "Linux x86_64", 1, "", false, 0, "", "",
         {"OptionROMRegionUpdate 1 image.bin -1", "OptionROMRegionUpdate 3 image.bin -1"}, 2},
    };
    // Each case resets the script and builds its own fleet, so nothing carries over between cases.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        script() = Script{};
        script().host = c.host;
        script().nv_ssdid = c.nv_ssdid;
        script().locked = c.locked;
        std::vector<PortShape> ports = c.ports;
        // Declared outside the if, so d still points at it during run_one.
        SDMDevice stray{};
        Fleet f(ports);
        SDMDevice *d = f.port(c.which);
        if (ports.empty()) {
            // A port the supported-adapter list does not hold.
            stray = shelltest::make_port(port(0x7530, 1, "X", 9));
            d = &stray;
        }
        if (*c.driver) std::snprintf(reinterpret_cast<char *>(d->DeviceDriverProperty.Version), 32, "%s", c.driver);
        // The value 99 checks that every refusal sets the count to 0 rather than leaving it as it
        // was.
        uint16_t written = 99;
        const Output o = run_one(d, c.all, &written);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(calls_made(), c.calls);
        EXPECT_EQ(written, c.written);
    }
    // A null port prints the not-found error; with a null count as well, the call returns 8
    // without writing through it.
    EXPECT_EQ(run_one(nullptr, 0, nullptr).err, "Error: Unable to find the selected adapter!\n");
    EXPECT_EQ(updateOptionROMSingleHBA(nullptr, "x", nullptr, 0, 1), 8);
}

// The sibling's result does not hide a reboot that the first port still needs;
// a failing sibling fails the adapter with one port written.
TEST_F(UpdateLoop, SiblingResult) {
    struct Case {
        int32_t first, second;
        int32_t status;
        uint16_t written;
        size_t calls;
    };
    // Port 1 answers first and port 3 second. A reboot from either side survives a successful
    // other side: (201, 0) and (0, 201) both give 201, and 0x20000100 is passed on unchanged. A
    // failing sibling after 201 gives 121 with one port written; a failing first port gives 121
    // with 0 written, and the sibling is never called.
    const Case cases[] = {
        {0, 0, 0, 2, 2},       {201, 0, 201, 2, 2}, {0x20000100, 0, 0x20000100, 2, 2}, {0, 201, 201, 2, 2},
        {201, 121, 121, 1, 2}, {121, 0, 121, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
        script() = Script{};
        script().by_port = {{{"OptionROMRegionUpdate", 1}, c.first}, {{"OptionROMRegionUpdate", 3}, c.second}};
        Fleet f({port(0x7250, 1, "FOUR", 1), port(0x7250, 2, "FOUR", 2), port(0x7250, 3, "FOUR", 3),
                 port(0x7250, 4, "FOUR", 4)});
        uint16_t written = 99;
        EXPECT_EQ(run_one(f.port(0), 0, &written).status, c.status);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(calls_made().size(), c.calls);
    }
    // Through the loop: 201 then 0 on a four-port adapter asks for a reboot.
    script() = Script{};
    script().by_port = {{{"OptionROMRegionUpdate", 1}, 201}};
    Fleet f({port(0x7250, 1, "FOUR", 1), port(0x7250, 2, "FOUR", 2), port(0x7250, 3, "FOUR", 3),
             port(0x7250, 4, "FOUR", 4)});
    // Through the loop, 201 on port 1 and 0 on port 3 still ends with 201.
    EXPECT_EQ(run_all().status, 201);
}

// An interrupt is acted on between adapters only: caught while the first port
// of a four-port adapter is written, it still lets the adapter's second port
// be written, then ends the run with 1 before the next adapter is begun.
void InterruptedRun() {
    dvsim::Sim sim;  // answers "stty echo" instead of the host
    // answer() raises SIGINT during instance 1's call and echoes each call on stderr.
    script().interrupt_at = 1;
    Fleet f({port(0x7250, 1, "FOUR", 1), port(0x7250, 2, "FOUR", 2), port(0x7250, 3, "FOUR", 3),
             port(0x7250, 4, "FOUR", 4), port(0x7250, 1, "NEXT", 5), port(0x7250, 2, "NEXT", 6)});
    // If the loop returned, "run went on" and exit 0 would follow; the expected code 3 and the
    // exit pattern require the process to end inside the loop first.
    updateOptionROMAllHBAs(nullptr, 0, 1);
    std::fputs("run went on\n", stderr);
    std::exit(0);
}

TEST_F(UpdateLoop, InterruptWaitsForTheAdapterUnderWay) {
    // The fast style runs the statement in a child forked at this point, so the child keeps the
    // fixture's installed tables and the static script.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The adapter under way was updated, so the run ends as a partial one (3).
    EXPECT_EXIT(InterruptedRun(), testing::ExitedWithCode(3),
                "^OptionROMRegionUpdate 1\nOptionROMRegionUpdate 3\n$");
}

TEST_F(UpdateLoop, TolvaOnlineOrOffline) {
    struct Case {
        const char *api;
        int32_t caps_status;
        uint32_t caps;
        const char *want;
    };
    // caps 2 or 8, with status 0 and version 6.04.01, choose the online update; 6.03.99,
    // FLASH_NO_ONLINE_UPDATE or caps 0 each fall back to the offline one.
    const Case cases[] = {
        {"6.04.01", 0, 2, "TolvaOnlineFlashUpdate"}, {"6.04.01", 0, 8, "TolvaOnlineFlashUpdate"},
        {"6.03.99", 0, 2, "TolvaFlashUpdate"},       {"6.04.01", FLASH_NO_ONLINE_UPDATE, 2, "TolvaFlashUpdate"},
        {"6.04.01", 0, 0, "TolvaFlashUpdate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.api << " " << c.caps_status << " " << c.caps);
        script() = Script{};
        script().api_version = c.api;
        script().caps_status = c.caps_status;
        script().caps = c.caps;
        Fleet f({port(0x7530, 1, "T", 1)});
        EXPECT_EQ(run_all().status, 0);
        EXPECT_EQ(calls_made(), (std::vector<std::string>{std::string(c.want) + " 1 image.bin 1"}));
    }
}

// The first single update leaves a user request behind, asserted non-null; setting its activateFw
// makes the next update pass reset 0 instead of 1.
TEST_F(UpdateLoop, ActivationRequestClearsDisableReset) {
    Fleet f({port(0x8110, 1, "C", 1)});
    uint16_t written = 0;
    run_one(f.port(0), 0, &written);
    ASSERT_NE(getUserOptionROMReq(), nullptr);
    getUserOptionROMReq()->activateFw = 1;
    run_one(f.port(0), 0, &written);
    EXPECT_EQ(calls_made(), (std::vector<std::string>{"CNAOptionROMRegionUpdate 1 image.bin 1",
                                                      "CNAOptionROMRegionUpdate 1 image.bin 0"}));
}

// doTRCCheckForOptionROM gives the port's update code from its chip id, the host text and the
// NVRAM ssdid.
TEST_F(UpdateLoop, MethodCodes) {
    struct Case {
        uint16_t id;
        std::string host;
        uint16_t nv_ssdid;
        int32_t want;
    };
    // "Linux IA64" and "Linux ia64" both give 5, for 0x7121 and 0x7131. An NVRAM ssdid of 0x0D51
    // gives 5 for 0x7122, where 1 gives 2.
    const Case cases[] = {
        {0x7001, "Linux x86_64", 1, 7},  {0x8100, "Linux x86_64", 1, 7},   {0x7011, "Linux x86_64", 1, 4},
        {0x7121, "Linux IA64", 1, 5},    {0x7122, "Linux x86_64", 0x0D51, 5}, {0x7122, "Linux x86_64", 1, 2},
        {0x7123, "Linux ia64", 1, 8},    {0x7131, "Linux ia64", 1, 5},     {0x7131, "Linux x86_64", 1, 3},
        {0x7240, "Linux x86_64", 1, 1},  {0x7260, "Linux x86_64", 1, 1},   {0x7380, "Linux x86_64", 1, 1},
        {0x8110, "Linux x86_64", 1, 9},  {0x8210, "Linux x86_64", 1, 10},  {0x8310, "Linux x86_64", 1, 11},
        {0x7460, "Linux x86_64", 1, 11}, {0x7520, "Linux x86_64", 1, 13},  {0x8411, "Linux x86_64", 1, 12},
        {0x7801, "Linux x86_64", 1, 14}, {0x8200, "Linux x86_64", 1, 6},   {0x8030, "Linux x86_64", 1, 6},
    };
    for (const Case &c : cases) {
        // The script is not reset per case, so host and ssdid are both set on every pass.
        script().host = c.host;
        script().nv_ssdid = c.nv_ssdid;
        Fleet f({port(c.id, 1, "M", 1)});
        EXPECT_EQ(doTRCCheckForOptionROM(f.port(0)), c.want) << std::hex << c.id << " " << c.host;
    }
    {
        Fleet f({port(0x7380, 1, "M", 1)});
        std::snprintf(reinterpret_cast<char *>(f.port(0)->DeviceDriverProperty.Version), 32, "7.08.1033.1-1vmw");
        EXPECT_EQ(doTRCCheckForOptionROM(f.port(0)), 120);
        // Only the driver text changes, its leading 7 becoming 8, and the code goes back to 1.
        f.port(0)->DeviceDriverProperty.Version[0] = '8';
        EXPECT_EQ(doTRCCheckForOptionROM(f.port(0)), 1);
    }
    // A fleet built with false gives 7, as a null port does.
    Fleet none({port(0x7380, 1, "M", 1)}, false);
    EXPECT_EQ(doTRCCheckForOptionROM(none.port(0)), 7);
    EXPECT_EQ(doTRCCheckForOptionROM(nullptr), 7);
}

// Against ports the device API does not know, every driver of the default
// table fails honestly.
TEST(UpdateLoopDefaults, EveryAdapterFailsWithoutTheDrivers) {
    // The default table must be in place; if an earlier test left the scripted one installed, this
    // test stops here.
    ASSERT_EQ(family_drv, &family_drv_defaults);
    // The core asks these ports for their active image sets, 8 s apart: no real wait.
    core_trc_calls trc = *core_trc;
    // Restored at the end, while trc is still alive.
    trc.sleep = [](uint32_t) { return 0; };
    const core_trc_calls *prev_trc = core_trc_install(&trc);
    const int32_t saved = g_iFlashMode;
    g_iFlashMode = FLASH_MODE_WRITE;
    DeleteFlashCtrVersionList();
    // No fixture is used here, so the control line is built by hand; its vendor id is in lowercase
    // this time, and the adapters still match it.
    FlashCtrVersion *r = CreateNewEntry(nullptr);
    std::snprintf(r->SubSysDeviceID, sizeof r->SubSysDeviceID, "0x0001");
    std::snprintf(r->SubSysVendorID, sizeof r->SubSysVendorID, "0xc3d5");
    std::snprintf(r->FileName, sizeof r->FileName, "image.bin");
    InsertNewEntry(r);
    {
        Fleet f({port(0x7530, 1, "A", 1), port(0x7250, 1, "B", 2), port(0x7800, 1, "C", 3), port(0x8110, 1, "D", 4),
                 port(0x7120, 1, "E", 5)});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // With every default driver failing, all five adapters fail and the run returns 2.
        EXPECT_EQ(updateOptionROMAllHBAs(nullptr, 0, 1), 2);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("Warning: Unable to update all HBAs (0 out of 5)!\n"), std::string::npos) << out;
        EXPECT_NE(err.find("Error: Failed to update HBA 1 - TRC7530\n"), std::string::npos) << err;
        // The standard BIOS update is in: the control file's image is not there.
        EXPECT_NE(err.find("Error: Unable to open file image.bin!\n"), std::string::npos) << err;
    }
    // No default answers a status that counts as written, not needed or a pending reboot.
    SDMDevice d = shelltest::make_port(port(0x7530, 1, "A", 1));
    const family_drv_calls &t = family_drv_defaults;
    uint32_t caps = 7, mask = 7, gen = 7;
    MultibootVersions mb{};
    // The defaults print on stderr; the output is captured and thrown away so that only their
    // answers are checked.
    testing::internal::CaptureStderr();
    const std::vector<int32_t> answers = {
        t.CNAOptionROMRegionUpdate(&d, "f", 1), t.CNAR7ORevA0ptionROMRegionUpdate(&d, "f", 1),
        t.CNAVarnoOptionROMRegionUpdate(&d, "f", 1), t.TolvaFlashUpdate(&d, "f", 1),
        t.TolvaOnlineFlashUpdate(&d, "f", 1), t.GreskOnlineFlashUpdate(&d, "f", 1, 0),
        t.GetAdapterFlashActiveRegionInfo(&d, 0x95, &mask, &gen), t.GetExistingCNAFlashImageVersions(&d, &mb),
        t.ZMFGFlashRegionUpdate(&d, "f", 1), t.OptionROMRegionUpdate(&d, "f"), t.DoStdBiosUpdate(&d, "f")};
    testing::internal::GetCapturedStderr();
    // 0, 2, 201 and 0x20000100 are the statuses the loop counts as written, not needed or a
    // pending reboot; none of them may come back.
    for (int32_t a : answers) EXPECT_TRUE(a != 0 && a != 2 && a != 201 && a != 0x20000100) << a;
    // The capability default answers 1203 and zeroes caps, which started at 7.
    EXPECT_EQ(t.CheckFlashUpdateCapabilities(&d, &caps), 1203);
    EXPECT_EQ(caps, 0u);
    // Cleanup is done by hand, with the core table reinstalled last, before trc goes out of scope.
    DeleteFlashCtrVersionList();
    freeUserOptionROMReq();
    g_iFlashMode = saved;
    core_trc_install(prev_trc);
}

}  // namespace
