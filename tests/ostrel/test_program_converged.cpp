// The default run of ostrel-sim over converged boards: one of each family and
// a four-port board (updated through its sibling port too), each written by
// its driver from the image that the flash control file names; "/q" then
// shows the image's version, and a second run finds nothing newer.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tests/ostrel/run_ostrel.h"
#include "tests/src/drivers/cna_fleet.h"
#include "tests/tmp_workdir.h"

namespace {

using cnafleet::Board;
using cnafleet::Family;
using ostreltest::Outcome;
using ostreltest::RunOstrel;
using ::testing::HasSubstr;

// Leaves every Board field not set here at its default; `ports` defaults to 1, so only the DV8314
// below passes 4.
Board board(Family f, const char *pci, int host, uint16_t ssdid, const char *serial, const char *model, int ports = 1) {
    Board b;
    b.family = f;
    b.pci = pci;
    b.host = host;
    b.ssdid = ssdid;
    b.serial = serial;
    b.model = model;
    b.ports = ports;
    return b;
}

// One default run over all four boards, then "/q", then a second default run that must find
// nothing to do.
TEST(ConvergedProgram, DefaultRunOverEveryFamily) {
    testsupport::TmpWorkDir pkg;
    const std::vector<Board> boards = {
        board(Family::FirstConverged, "0000:03:00.0", 3, 0x0311, "CNV0000001", "DV8112"),
        board(Family::R7K, "0000:04:00.0", 4, 0x0321, "CNV0000002", "DV8212"),
        board(Family::Varno, "0000:05:00.0", 5, 0x0331, "CNV0000003", "DV8312"),
        board(Family::Varno, "0000:06:00.0", 7, 0x0341, "CNV0000004", "DV8314", 4),
    };
    // `supported` and `control` gather one line per board for adapters.properties and
    // ostrel.properties, and `fleet` one adapter object per board.
    std::string fleet = R"({"adapters":[)", supported = "# supported adapters\n", control;
    for (size_t i = 0; i < boards.size(); ++i) {
        const Board &b = boards[i];
        // Only the first adapter goes without a leading comma; each adapter's flash file is named
        // from its serial, e.g. CNV0000001.flash.
        fleet += (i ? "," : "") + cnafleet::adapter_json(b, b.serial + ".flash");
        const std::string image = b.model + ".mbi";
        const cnafleet::Bytes bytes = cnafleet::image_bytes(b);
        ostreltest::WriteFile(image, std::string(bytes.begin(), bytes.end()));
        char line[160];
        // The third field is the type by family: T15 for FirstConverged, T17 for R7K, and T21 for
        // both Varno boards.
        std::snprintf(line, sizeof line, "0x%04X,0xC3D5,T%d,Converged adapter,TRUE\n", b.ssdid,
                      b.family == Family::FirstConverged ? 15 : b.family == Family::R7K ? 17 : 21);
        supported += line;
        // Each control line names the image written just above (DV8112.mbi for the first board)
        // and 1.04.00, the version "/q" must show afterwards.
        std::snprintf(line, sizeof line, "0x%04X,0xC3D5,%s,3.20,6.10,4.01,5.01.02,%s,1.04.00\n", b.ssdid,
                      b.model.c_str(), image.c_str());
        control += line;
    }
    fleet += "]}";
    ostreltest::WriteFile("adapters.properties", supported);
    ostreltest::WriteFile("ostrel.properties", control);

    ::setenv("DVSIM_SLEEPS", "sleeps.txt", 1);
    // DVSIM_SLEEPS is set only for this run; the query and the second run go without it.
    Outcome r = RunOstrel({}, fleet);
    ::unsetenv("DVSIM_SLEEPS");
    // Either status passes, but the lines below still require all four boards reported as updated.
    EXPECT_TRUE(r.status == 0 || r.status == 201) << r.status << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Updates completed successfully (4 out of 4)."));
    EXPECT_THAT(r.out, HasSubstr("Updating Adapter NIC MPI FW... Success"));
    EXPECT_THAT(r.out, HasSubstr("Updating Adapter PEGTune ... Success"));
    EXPECT_THAT(r.out, HasSubstr("Updating Adapter FCoE FW... Success"));
    EXPECT_EQ(r.err, "");
    // The four-port board is written through its sibling port as well.
    const std::string fourPorts = "Updating Flash on HBA port(s) -   DV8314. Please wait...";
    // Counts every occurrence, restarting one past the last match; two means the DV8314 was
    // written once more through its sibling port.
    size_t runs = 0;
    for (size_t at = r.out.find(fourPorts); at != std::string::npos; at = r.out.find(fourPorts, at + 1)) ++runs;
    EXPECT_EQ(runs, 2u) << r.out;

    Outcome q = RunOstrel({"/q"}, fleet);
    EXPECT_EQ(q.status, 0) << q.out << q.err;
    // The images carry 1.04.00; 1.03.00 must no longer appear once the update is done.
    EXPECT_THAT(q.out, HasSubstr("1.04.00")) << q.out;
    EXPECT_THAT(q.out, ::testing::Not(HasSubstr("1.03.00"))) << q.out;

    Outcome again = RunOstrel({}, fleet);
    // Status 1 with this message shows the versions written by the first run are read back as
    // current.
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_THAT(again.out, HasSubstr("Adapters already have latest firmware version."));
}

}  // namespace
