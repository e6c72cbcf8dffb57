// OEM attributes through the makers' management libraries.
#include "installer/oem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/installer/inst_host.h"

using insttest::Host;
using insttest::RunScenario;

namespace {

// These bytes equal kBoard1's node WWN text, and kWwnB likewise equals kBoard2's.
const Wwn8 kWwnA = {0x20, 0x00, 0x00, 0x0e, 0x1e, 0x00, 0x00, 0x01}; // first board
const Wwn8 kWwnB = {0x20, 0x00, 0x00, 0x0e, 0x1e, 0x00, 0x00, 0x0a}; // second board

TEST(OemWord, ChosenByAdapterNameCaseSensitive)
{
    // The word is picked by case-sensitive substring. Any name holding "dravik" gives libdvsdm,
    // even when the other maker's word also appears. The other word gives libemsdm only in its
    // exact case. "Dravik-DV1", other case forms and the empty name all fall back to bfahbaapi.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"dravik-DV1", "libdvsdm"}, {"x-dravik", "libdvsdm"},   {"Dravik-DV1", "bfahbaapi"},
        {"Emulex-LP", "libemsdm"},  {"emulex-LP", "bfahbaapi"}, {"EMULEX", "bfahbaapi"},
        {"dravik Emulex", "libdvsdm"}, {"", "bfahbaapi"},
    };
    for (auto [name, word] : cases)
        EXPECT_STREQ(OemLibraryWord(name), word) << name;
}

TEST(OemCheck, LibraryPathAndEntry)
{
    std::string text = "untouched";
    int error = 7;
    // A return of 0 means the path does not hold the word chosen for the adapter's name; text and
    // error are then left untouched.
    EXPECT_EQ(OemCheckLibrary("dravik-1", "/usr/lib/libvtza.so", nullptr, text, error), 0);
    EXPECT_EQ(error, 7);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(OemCheckLibrary("Emulex-1", "/usr/lib/libdvsdm.so", nullptr, text, error), 0);

    // Once the path matches, the return is 1, and error says whether the entry was found: 1 for a
    // null handle, 0 on success.
    EXPECT_EQ(OemCheckLibrary("dravik-1", "/usr/lib/libdvsdm.so", nullptr, text, error), 1);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(text, "libHandle is NULL; cannot dlsym");

    // The program's own handle lacks the entry, so dlsym fails. The path only needs to contain the
    // word, so /opt/libdvsdm-x.so counts.
    void *self = ::dlopen(nullptr, RTLD_LAZY);
    EXPECT_EQ(OemCheckLibrary("dravik-1", "/opt/libdvsdm-x.so", self, text, error), 1);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(text, "unable to dlsym for VTZFC_GetAdapterAttributes2");

    void *module = ::dlopen(VTZ_MODULE, RTLD_LAZY);
    ASSERT_NE(module, nullptr);
    // The name "x" maps to bfahbaapi, which this path contains, so the module is searched and its
    // entry found.
    EXPECT_EQ(OemCheckLibrary("x", "/usr/lib/bfahbaapi.so", module, text, error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(text, "dlsym for VTZFC_GetAdapterAttributes2 success!");
    ::dlclose(module);
}

struct Found {
    // These starting values let the test see whether OemFindAdapter wrote an output; every failure
    // must leave them as they are.
    int code = 99;
    std::string text;
    uint32_t subsys = 0x11111111;
    uint8_t bus = 0x22, function = 0x33, domain = 0x44;
    std::string name;
};

// OemFindAdapter takes the name as a writable buffer, so a 256-byte copy is passed and its final
// contents are kept in name.
Found Find(const char *adapter, const Wwn8 &wwn)
{
    Found f;
    char name[256] = {};
    std::snprintf(name, sizeof name, "%s", adapter);
    f.code = OemFindAdapter(wwn, name, f.subsys, f.bus, f.function, f.domain, f.text);
    f.name = name;
    return f;
}

struct FindCase {
    const char *what;
    const char *lib; // where the module is put, or "" for nowhere
    std::string keys;
    // When partial is true, the module is installed without all of its entries.
    bool partial;
    const char *adapter;
    Wwn8 wwn;
    int code;
    const char *text;
    const char *log; // the library's calls after the entries were found
};

TEST(OemFind, ResultCodes)
{
    // The codes follow the steps. -1 means no library for the name's word; -2 an entry is missing;
    // -7 LoadLibrary was refused; -4 the open was refused; -3 the record read failed; -5 the next
    // adapter's name could not be read; -6 no WWN matched; 0 is a match. Each logged failing case
    // frees the library before returning.
    const std::vector<FindCase> cases = {
        {"dravik without its library", "/usr/lib/libemsdm.so", "", false, "dravik-DV10000001", kWwnA, -1,
         "unable to load dvsdm", ""},
        {"Emulex without its library", "", "", false, "Emulex-1", kWwnA, -1, "unable to load emsdm", ""},
        {"other without its library", "/usr/lib/libdvsdm.so", "", false, "emulex-1", kWwnA, -1,
         "unable to load bfahbaapi", ""},
        {"an entry missing", "/usr/lib/libdvsdm.so", "", true, "dravik-DV10000001", kWwnA, -2,
         "unable to dlsym for VTZFC_CloseAdapter", ""},
        {"library refuses to load", "/usr/lib/libdvsdm.so", "fail.VTZFC_LoadLibrary=1\n", false,
         "dravik-DV10000001", kWwnA, -7, "fail to load library", "VTZFC_LoadLibrary\n"},
        {"no adapter name", "/usr/lib/libdvsdm.so", "fail.VTZFC_GetAdapterName@1=1\n", false,
         "dravik-DV10000001", kWwnB, -5, "fail to get adapter number",
         "VTZFC_LoadLibrary\nVTZFC_OpenAdapter dravik-DV10000001 0x70001\n"
         "VTZFC_GetAdapterAttributes2 0x70001\nVTZFC_CloseAdapter 0x70001\nVTZFC_FreeLibrary\n"},
        {"open refused", "/usr/lib/libdvsdm.so", "fail.VTZFC_OpenAdapter@0=1\n", false, "dravik-DV10000001",
         kWwnA, -4, "fail to open adapter",
         "VTZFC_LoadLibrary\nVTZFC_OpenAdapter dravik-DV10000001 0x0\nVTZFC_FreeLibrary\n"},
        {"record read fails", "/usr/lib/libdvsdm.so", "fail.VTZFC_GetAdapterAttributes2@0=5\n", false,
         "dravik-DV10000001", kWwnA, -3, "fail to read adapter attribs, adapterHandle 0x70001, retStatus 0x5",
         "VTZFC_LoadLibrary\nVTZFC_OpenAdapter dravik-DV10000001 0x70001\n"
         "VTZFC_GetAdapterAttributes2 0x70001\nVTZFC_CloseAdapter 0x70001\nVTZFC_FreeLibrary\n"},
        {"no WWN matches", "/usr/lib/libdvsdm.so", "", false, "dravik-X", {1, 2, 3, 4, 5, 6, 7, 8}, -6,
         "could not find WWNN match", nullptr},
        {"last byte differs", "/usr/lib/libdvsdm.so", "oem.wwn_flip@0=1\nadapters=0\n", false, "dravik-X", kWwnA,
         -6, "could not find WWNN match", nullptr},
        {"second adapter matches", "/usr/lib/libdvsdm.so", "", false, "dravik-X", kWwnB, 0, "pass", nullptr},
        {"second path", "/usr/lib64/libdvsdm-x86_64.so", "", false, "dravik-X", kWwnA, 0, "pass", nullptr},
        {"third path", "/lib/cim/libdvsdm.so", "", false, "dravik-X", kWwnA, 0, "pass", nullptr},
        {"Emulex library", "/lib/cim/libemsdm.so", "name_prefix=Emulex-\n", false, "Emulex-X", kWwnA, 0, "pass",
         nullptr},
        {"other makers' library", "/usr/lib64/bfahbaapi.so", "", false, "DV", kWwnB, 0, "pass", nullptr},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.what);
        RunScenario([&](const Host &h) {
            // An empty lib installs nothing, leaving every searched path empty.
            if (*c.lib)
                h.InstallLibrary(c.lib, c.keys, c.partial);
            Found f = Find(c.adapter, c.wwn);
            EXPECT_EQ(f.code, c.code);
            EXPECT_EQ(f.text, c.text);
            // On a match, the subsystem IDs pack the device above the vendor. For example, the
            // second board's "c3d50210" becomes 0x0210c3d5, and its bus 0x81 is the one FindPciIds
            // uses for that board.
            if (c.code == 0) {
                bool b = c.wwn == kWwnB;
                EXPECT_EQ(f.subsys, b ? 0x0210c3d5u : 0x0201c3d5u);
                EXPECT_EQ(f.bus, b ? 0x81 : 0x03);
                EXPECT_EQ(f.function, 0);
                EXPECT_EQ(f.domain, 0);
            } else {
                // Every failure leaves the starting values untouched.
                EXPECT_EQ(f.subsys, 0x11111111u);
                EXPECT_EQ(f.bus, 0x22);
            }
            if (c.log) {
                EXPECT_EQ(h.LibraryLog(c.lib), c.log);
            }
        });
    }
}

TEST(OemFind, PathsTriedInOrder)
{
    // A library found at the first path that refuses VTZFC_LoadLibrary ends the search with -7;
    // the later paths are never opened.
    RunScenario([](const Host &h) {
        h.InstallLibrary("/lib/cim/libdvsdm.so");
        h.InstallLibrary("/usr/lib64/libdvsdm-x86_64.so");
        h.InstallLibrary("/usr/lib/libdvsdm.so", "fail.VTZFC_LoadLibrary=1\n");
        EXPECT_EQ(Find("dravik-X", kWwnA).code, -7);
        EXPECT_EQ(h.LibraryLog("/usr/lib64/libdvsdm-x86_64.so"), "");
    });
    // Without the first path, the second is used and the third is never touched.
    RunScenario([](const Host &h) {
        h.InstallLibrary("/lib/cim/libdvsdm.so");
        h.InstallLibrary("/usr/lib64/libdvsdm-x86_64.so");
        EXPECT_EQ(Find("dravik-X", kWwnA).code, 0);
        EXPECT_NE(h.LibraryLog("/usr/lib64/libdvsdm-x86_64.so"), "");
        EXPECT_EQ(h.LibraryLog("/lib/cim/libdvsdm.so"), "");
    });
}

// Loads the OEM-capable library as the wrapper's only one and finds its
// OEM entry through the second adapter's row.
void CheckSecondAdapter(const Host &h, const std::string &keys)
{
    h.InstallLibrary("/usr/lib/libdvsdm.so", keys);
    h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
    ASSERT_EQ(HBA_LoadLibrary(), 0u);
    ASSERT_EQ(HBA_GetNumberOfAdapters(), 2u);
    char path[kHbaPathSize];
    // HbaGetAdapterLibrary returns the handle of the library serving adapter index 1 and writes
    // its path.
    void *lib = HbaGetAdapterLibrary(1, path);
    std::string text;
    int error = 1;
    // OemReadAttributes takes no library argument, so this check must find the entry first; error
    // 0 confirms it did.
    ASSERT_EQ(OemCheckLibrary("dravik-DV10000002", path, lib, text, error), 1);
    ASSERT_EQ(error, 0);
}

TEST(OemRead, StoresOnlyOnAWwnMatch)
{
    RunScenario([](const Host &h) {
        CheckSecondAdapter(h, "oem.wwn_flip@1=1\nfail.VTZFC_GetAdapterAttributes2@0=9\n");
        std::string text = "before";
        uint32_t subsys = 7;
        uint8_t bus = 7, fn = 7, dom = 7;
        // The wrapper handle 0x00002 reaches the entry as its low 16 bits.
        EXPECT_EQ(OemReadAttributes(kWwnB, subsys, bus, fn, dom, text, 0x2), 0);
        // A WWN mismatch returns 0 and stores nothing, not even the text.
        EXPECT_EQ(subsys, 7u);
        EXPECT_EQ(text, "before");
        // The handle 0x30001 also reaches the entry through its low 16 bits, 0x1, as the failure
        // text shows. The -3 failure stores no IDs.
        EXPECT_EQ(OemReadAttributes(kWwnA, subsys, bus, fn, dom, text, 0x30001), -3);
        EXPECT_EQ(text, "fail to read adapter attribs: handle used is 0x1: retStatus is 0x9");
        EXPECT_EQ(subsys, 7u);
    });
    RunScenario([](const Host &h) {
        CheckSecondAdapter(h, "");
        std::string text;
        uint32_t subsys = 7;
        uint8_t bus = 7, fn = 7, dom = 7;
        // On a match, all four outputs and the success text are written.
        EXPECT_EQ(OemReadAttributes(kWwnB, subsys, bus, fn, dom, text, 0x2), 0);
        EXPECT_EQ(subsys, 0x0210c3d5u);
        EXPECT_EQ(bus, 0x81);
        EXPECT_EQ(fn, 0);
        EXPECT_EQ(dom, 0);
        EXPECT_EQ(text, "read adapter attribs Success! handle used is 0x2");
    });
}

} // namespace
