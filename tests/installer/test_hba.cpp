// The HBA API wrapper over the vendor libraries named in /etc/hba.conf.
#include "installer/hba.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/installer/inst_host.h"

using insttest::Host;
using insttest::RunScenario;

namespace {

// Both paths are real library locations that a scenario installs test libraries at and lists in
// /etc/hba.conf.
const char kLibA[] = "/usr/lib/libvtza.so";
const char kLibB[] = "/usr/lib/libvtzb.so";

// Fetches the adapter name at a global index into a 256-byte buffer and expects status 0.
std::string Name(unsigned index)
{
    char buf[256] = {};
    EXPECT_EQ(HBA_GetAdapterName(index, buf), 0u) << index;
    return buf;
}

// Opens by name; the tests expect the library's row in the upper 16 bits of the handle and the
// vendor handle in the low 16 bits.
HBA_HANDLE Open(unsigned index)
{
    std::string n = Name(index);
    return HBA_OpenAdapter(n.data());
}

// ---- configuration lines

struct LineCase {
    const char *what;
    std::string line;
    bool taken;
    // Name and path are compared only when a line is taken.
    const char *name = "";
    const char *path = "";
};

// The name runs to the first tab if there is one, else to the first blank. The path follows the
// separators and is cut at its first unaccepted character ('!', '$', '\r' or the blank before a
// comment), even if that leaves it empty. A '#' in the first column makes a comment. The name is
// not filtered but must be non-empty and at most 63 characters. The path must be at most 255
// characters, and a NUL ends the line.
const std::vector<LineCase> kLines = {
    {"name, two tabs, two blanks, path, comment", "dv\t\t  /usr/lib/libx.so #vendor\n", true, "dv", "/usr/lib/libx.so"},
    {"no tab: split at the first blank", "dv /usr/lib/libx.so\n", true, "dv", "/usr/lib/libx.so"},
    {"blank in the first column before a tab", "dv lib\t/usr/lib/libx.so", true, "dv lib", "/usr/lib/libx.so"},
    {"comment", "# dv\t/usr/lib/libx.so\n", false},
    {"empty line", "\n", false},
    {"nothing at all", "", false},
    {"leading blank is not a comment", " #x\t/usr/lib/libx.so\n", true, " #x", "/usr/lib/libx.so"},
    {"leading blank, then a path", " /usr/lib/libx.so\n", false},
    {"leading tab gives an empty name", "\t/usr/lib/libx.so\n", false},
    {"name without path", "dv\n", false},
    {"name and separators only", "dv\t \t\n", false},
    {"path emptied by the filter still takes its row", "dv\t!lib\n", true, "dv", ""},
    {"filter cuts at the first other character", "dv\t/usr/lib/lib$x.so\n", true, "dv", "/usr/lib/lib"},
    {"name is not filtered", "d$v!\t/usr/lib/libx.so\n", true, "d$v!", "/usr/lib/libx.so"},
    {"carriage return ends the path", "dv\t/usr/lib/libx.so\r\n", true, "dv", "/usr/lib/libx.so"},
    {"NUL ends the line", std::string("dv\0\t/usr/lib/libx.so\n", 21), false},
    {"name of 63 characters fits", std::string(63, 'n') + "\t/l.so", true, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "/l.so"},
    {"name of 64 characters does not", std::string(64, 'n') + "\t/l.so", false},
    {"path of 256 characters does not", "dv\t/" + std::string(255, 'p'), false},
};

TEST(HbaConfLine, Cases)
{
    for (const LineCase &c : kLines) {
        // Both outputs start as "?" so a taken line must really overwrite them.
        std::string name = "?", path = "?";
        bool taken = HbaParseConfLine(c.line, name, path);
        EXPECT_EQ(taken, c.taken) << c.what;
        if (taken && c.taken) {
            EXPECT_EQ(name, c.name) << c.what;
            EXPECT_EQ(path, c.path) << c.what;
        }
    }
    std::string name, path;
    // A slash plus 254 characters is 255, the longest path that fits; one more is rejected above.
    ASSERT_TRUE(HbaParseConfLine("dv\t/" + std::string(254, 'p'), name, path));
    EXPECT_EQ(path.size(), 255u);
}

// ---- loading and numbering

TEST(HbaLoad, NoConfigurationFile)
{
    RunScenario([](const Host &) {
        std::filesystem::remove("/etc/hba.conf");
        // A missing configuration file gives 1 and no adapters.
        EXPECT_EQ(HBA_LoadLibrary(), 1u);
        EXPECT_EQ(HBA_GetNumberOfAdapters(), 0u);
    });
}

TEST(HbaLoad, AdaptersNumberedLibraryByLibrary)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA, "adapters=1,0\n");
        h.InstallLibrary(kLibB, "adapters=0,1\nname_prefix=dravik-b-\n");
        // A library that cannot be loaded and a path the filter empties
        // still take their rows.
        h.HbaConf("# vendors\n"
                  "gone\t/usr/lib/libgone.so\n"
                  "empty\t!x\n"
                  "a\t/usr/lib/libvtza.so\n"
                  "\n"
                  "b /usr/lib/libvtzb.so # second\n");
        // Every parsed line takes a row in file order (gone 0, empty 1, a 2, b 3), even when its
        // library cannot be used. Adapters are then numbered library by library in the order each
        // library reports them.
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        ASSERT_EQ(HBA_GetNumberOfAdapters(), 4u);
        EXPECT_EQ(Name(0), "dravik-DV10000002");
        EXPECT_EQ(Name(1), "dravik-DV10000001");
        EXPECT_EQ(Name(2), "dravik-b-DV10000001");
        EXPECT_EQ(Name(3), "dravik-b-DV10000002");
        char buf[256];
        // An index past the last adapter gives status 6.
        EXPECT_EQ(HBA_GetAdapterName(4, buf), 6u);
        EXPECT_EQ(Open(0) >> 16, 2u);
        EXPECT_EQ(Open(3) >> 16, 3u);
        // The fourth adapter is library b's second, so row 3 with vendor handle 2.
        EXPECT_EQ(Open(3) & 0xFFFF, 2u);

        char path[kHbaPathSize];
        // Filling the buffer first shows that the copied path is NUL-terminated and that the last
        // byte is written.
        std::memset(path, 'x', sizeof path);
        void *lib = HbaGetAdapterLibrary(2, path);
        EXPECT_NE(lib, nullptr);
        EXPECT_STREQ(path, kLibB);
        EXPECT_EQ(path[kHbaPathSize - 1], '\0');
        // An index out of range gives a null library and an empty path.
        EXPECT_EQ(HbaGetAdapterLibrary(4, path), nullptr);
        EXPECT_STREQ(path, "");
    });
}

TEST(HbaLoad, TwoLibrariesTwoAdaptersEach)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA);
        h.InstallLibrary(kLibB, "name_prefix=dravik-b-\n");
        h.HbaConf(std::string("a\t") + kLibA + "\nb\t" + kLibB + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        ASSERT_EQ(HBA_GetNumberOfAdapters(), 4u);
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(Open(i) >> 16, i / 2) << i;
    });
}

// What each refusal of a library does to its row: the library is not used,
// but it keeps its row, so the next library is number 1.
struct RowCase {
    const char *what;
    std::string keys;
    bool partial = false;
};

// Every way a library is refused leaves its row taken. Library b's single adapter therefore sits
// in row 1, and handle 0x00001 (row 0) is reported as not loaded with status 1.
TEST(HbaLoad, RefusedLibrariesAreNotUsed)
{
    const std::vector<RowCase> cases = {
        {"no HBA_RegisterLibrary", "", true},
        {"registration refused", "fail.RegisterLibrary=1\n"},
        {"GetVersion answers 0", "fail.GetVersion=1\n"},
        {"GetVersion not registered", "unregistered=GetVersion\n"},
        {"LoadLibrary refused", "fail.LoadLibrary=2\n"},
        {"LoadLibrary not registered", "unregistered=LoadLibrary\n"},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.what);
        RunScenario([&](const Host &h) {
            h.InstallLibrary(kLibA, c.keys, c.partial);
            h.InstallLibrary(kLibB, "adapters=1\n");
            h.HbaConf(std::string("a\t") + kLibA + "\nb\t" + kLibB + "\n");
            ASSERT_EQ(HBA_LoadLibrary(), 0u);
            ASSERT_EQ(HBA_GetNumberOfAdapters(), 1u);
            EXPECT_EQ(Name(0), "dravik-DV10000002");
            EXPECT_EQ(Open(0) >> 16, 1u);
            unsigned lib;
            HBA_HANDLE v;
            EXPECT_EQ(HbaSplitHandle(0x00001, &lib, &v), 1u);
        });
    }
}

TEST(HbaLoad, OnlyWhatFitsIsTaken)
{
    RunScenario([](const Host &h) {
        // The 64-character name does not fit a row, and naming adapter 0 fails, so library a
        // contributes no adapters.
        h.InstallLibrary(kLibA, "name.1=" + std::string(64, 'n') + "\nfail.GetAdapterName@0=1\n");
        h.InstallLibrary(kLibB);
        std::string conf;
        // 32 rows are taken by libraries that do not load; the 33rd line
        // finds no row.
        for (int i = 0; i < 32; ++i)
            conf += "gone" + std::to_string(i) + "\t/usr/lib/libgone.so\n";
        conf += std::string("b\t") + kLibB + "\n";
        h.HbaConf(conf);
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        EXPECT_EQ(HBA_GetNumberOfAdapters(), 0u);

        // An adapter that the library cannot name, or names too long for a
        // row, is left out.
        h.HbaConf(std::string("a\t") + kLibA + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        EXPECT_EQ(HBA_GetNumberOfAdapters(), 0u);
    });
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA, "count=300\n");
        h.HbaConf(std::string("a\t") + kLibA + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        // A library reporting 300 adapters is capped at the table size.
        EXPECT_EQ(HBA_GetNumberOfAdapters(), kHbaMaxAdapters);
    });
}

TEST(HbaLoad, OverlongLineTailIsNotALine)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA);
        std::string comment = "#" + std::string(510, '-');
        // The 512th character starts what a 511-character reader would take
        // as the next line.
        h.HbaConf(comment + std::string("a\t") + kLibA + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        EXPECT_EQ(HBA_GetNumberOfAdapters(), 0u);
        // An empty library log shows the library was never called, so the tail was not taken as a
        // line.
        EXPECT_EQ(h.LibraryLog(kLibA), "");

        // A long line's first piece is still a line.
        h.HbaConf(std::string("a\t") + kLibA + " " + std::string(600, '#') + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        // The path ends at the blank, so the long tail of '#' does not stop the line from being
        // taken.
        EXPECT_EQ(HBA_GetNumberOfAdapters(), 2u);
    });
}

// ---- handles and forwarding

TEST(HbaHandle, SplitRules)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA);
        h.HbaConf(std::string("a\t") + kLibA + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        unsigned lib = 99;
        HBA_HANDLE v = 99;
        // Row 31 is within the table but not loaded, giving 1. Row 32 is outside it, giving 3. A
        // valid handle splits into row and low 16 bits with 0.
        EXPECT_EQ(HbaSplitHandle(0x1FFFFF, &lib, &v), 1u); // library 31 passes the index check, not loaded
        EXPECT_EQ(lib, 31u);
        EXPECT_EQ(HbaSplitHandle(0x200000, &lib, &v), 3u);
        EXPECT_EQ(lib, 32u);
        EXPECT_EQ(HbaSplitHandle(0x0000ABCD, &lib, &v), 0u);
        EXPECT_EQ(lib, 0u);
        EXPECT_EQ(v, 0xABCDu);
        HBA_ADAPTERATTRIBUTES a;
        // Forwarders return the split status unchanged.
        EXPECT_EQ(HBA_GetAdapterAttributes(0x200001, &a), 3u);
        EXPECT_EQ(HBA_GetAdapterAttributes(0x10001, &a), 1u);
        char unknown[] = "nobody";
        // An unknown name gives handle 0, which is also the failure value of every open.
        EXPECT_EQ(HBA_OpenAdapter(unknown), 0u);
    });
}

TEST(HbaHandle, WideVendorHandlesKeepTheirLow16Bits)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA, "handle.0=0x50003\nhandle.1=0x10000\n");
        h.HbaConf(std::string("a\t") + kLibA + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        ASSERT_EQ(HBA_GetNumberOfAdapters(), 2u);
        HBA_HANDLE w = Open(0);
        // The vendor handle 0x50003 keeps only its low 16 bits, 3, and row 0 adds nothing above
        // them.
        EXPECT_EQ(w, 3u);
        HBA_ADAPTERATTRIBUTES a{};
        EXPECT_EQ(HBA_GetAdapterAttributes(w, &a), 0u);
        EXPECT_STREQ(a.SerialNumber, "DV10000001");
        HBA_CloseAdapter(w);
        // 0x10000 from library 0 would be the wrapper handle 0: the vendor
        // adapter is closed again and the open fails.
        EXPECT_EQ(Open(1), 0u);
        // Later calls pass the vendor only the 16-bit value (0x3), not the handle it returned; the
        // refused handle 0x10000 is closed with its full value.
        EXPECT_EQ(h.LibraryLog(kLibA).substr(h.LibraryLog(kLibA).find("OpenAdapter")),
                  "OpenAdapter dravik-DV10000001 0x50003\n"
                  "GetAdapterAttributes 0x3\n"
                  "CloseAdapter 0x3\n"
                  "OpenAdapter dravik-DV10000002 0x10000\n"
                  "CloseAdapter 0x10000\n");
    });
}

TEST(HbaHandle, VendorOpenRefusedGivesNoHandle)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA, "fail.OpenAdapter@1=1\nunregistered=CloseAdapter\n");
        h.HbaConf(std::string("a\t") + kLibA + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        ASSERT_EQ(HBA_GetNumberOfAdapters(), 2u);
        // The vendor's refusal gives 0 rather than a wrapper handle.
        EXPECT_EQ(Open(1), 0u);
        HBA_HANDLE w = Open(0);
        EXPECT_EQ(w, 1u);
        HBA_CloseAdapter(w); // nothing registered: nothing called
        EXPECT_EQ(h.LibraryLog(kLibA).find("CloseAdapter"), std::string::npos);
    });
}

TEST(HbaForward, UnregisteredRecordReadsGiveZeroedRecords)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA, "unregistered=GetAdapterAttributes,GetAdapterPortAttributes,GetPortStatistics\n");
        h.HbaConf(std::string("a\t") + kLibA + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        ASSERT_EQ(HBA_GetNumberOfAdapters(), 2u);
        HBA_HANDLE w = Open(0);
        HBA_ADAPTERATTRIBUTES a;
        HBA_PORTATTRIBUTES p;
        HBA_PORTSTATISTICS s;
        // Filling with 0xAA shows that the wrapper zeroes each record itself when the call is not
        // registered.
        std::memset(&a, 0xAA, sizeof a);
        std::memset(&p, 0xAA, sizeof p);
        std::memset(&s, 0xAA, sizeof s);
        EXPECT_EQ(HBA_GetAdapterAttributes(w, &a), 0u);
        EXPECT_EQ(HBA_GetAdapterPortAttributes(w, 0, &p), 0u);
        EXPECT_EQ(HBA_GetPortStatistics(w, 0, &s), 0u);
        const auto zero = [](const void *b, size_t n) {
            const auto *c = static_cast<const unsigned char *>(b);
            return std::all_of(c, c + n, [](unsigned char x) { return x == 0; });
        };
        EXPECT_TRUE(zero(&a, sizeof a));
        EXPECT_TRUE(zero(&p, sizeof p));
        EXPECT_TRUE(zero(&s, sizeof s));
        // The other forwarders answer 0 and call nothing.
        EXPECT_EQ(HBA_GetDiscoveredPortAttributes(w, 0, 0, &p), 0u);
        HBA_RefreshInformation(w);
        HBA_ResetStatistics(w, 0);
        EXPECT_EQ(h.LibraryLog(kLibA).find("GetAdapterAttributes"), std::string::npos);
    });
}

TEST(HbaLoad, FreeAndReloadKeepTheAdapterTable)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary(kLibA);
        h.HbaConf(std::string("a\t") + kLibA + "\n");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        ASSERT_EQ(HBA_GetNumberOfAdapters(), 2u);
        // Freeing unloads the libraries but keeps the adapter table. Names and paths still answer,
        // but handles split as not loaded (1) and opens give 0 until the next load.
        EXPECT_EQ(HBA_FreeLibrary(), 0u);
        unsigned lib;
        HBA_HANDLE v;
        EXPECT_EQ(HbaSplitHandle(1, &lib, &v), 1u);
        EXPECT_EQ(Open(0), 0u); // a freed library is not called
        char path[kHbaPathSize];
        EXPECT_EQ(HbaGetAdapterLibrary(0, path), nullptr);
        EXPECT_STREQ(path, kLibA);
        EXPECT_EQ(Name(1), "dravik-DV10000002");
        ASSERT_EQ(HBA_LoadLibrary(), 0u);
        EXPECT_EQ(Open(1), 2u);
        std::string log = h.LibraryLog(kLibA);
        // A reload calls the library in this order: free, register, version, load.
        EXPECT_NE(log.find("FreeLibrary\nRegisterLibrary\nGetVersion\nLoadLibrary\n"), std::string::npos) << log;
    });
}

} // namespace
