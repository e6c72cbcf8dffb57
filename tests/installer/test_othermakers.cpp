// The other makers' components: the kit's query lines and records, the
// version rules, the update tools' commands and exit-status tables, the
// kernel check.
#include "installer/othermakers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "tests/installer/cmp_test.h"

namespace fs = std::filesystem;
using cmptest::ComponentLog;
using insttest::Host;
using insttest::ReadFile;
using insttest::RunScenario;
using insttest::WriteFile;

namespace {

// PadTo4 left-pads with zeros up to four characters and leaves longer texts alone.
TEST(OtherMakers, PadTo4)
{
    EXPECT_EQ(PadTo4(""), "0000");
    EXPECT_EQ(PadTo4("10"), "0010");
    EXPECT_EQ(PadTo4("abcd"), "abcd");
    EXPECT_EQ(PadTo4("12345"), "12345");
}

TEST(OtherMakers, KitLine)
{
    EmulexComp::KitLineReader reader;
    EmulexComp::KitLine l;
    ASSERT_TRUE(reader.Read("HBA=LPe16002, Port=0, PCI ID=e200, VID=10df, SSID=e20e, SVID=10df, "
                            "Firmware=2.10.1.0, Boot Code=11.2.156.27 extra",
                            l));
    EXPECT_EQ(l.model, "LPe16002, Port=0"); // greedy: up to the last comma that lets the rest match
    EXPECT_EQ(l.pci_id, "e200");
    EXPECT_EQ(l.vendor_id, "10df");
    EXPECT_EQ(l.ssid, "e20e");
    EXPECT_EQ(l.svid, "10df");
    EXPECT_EQ(l.firmware, "2.10.1.0");
    // The boot text stops at the first blank, so " extra" is dropped.
    EXPECT_EQ(l.boot, "11.2.156.27");
    // A five-digit PCI ID makes the whole line fail to match.
    EXPECT_FALSE(reader.Read("HBA=LPe16002, PCI ID=e2000, VID=10df, SSID=e20e, SVID=10df, Firmware=1, Boot Code=2", l));
    // Lines without the HBA= pattern, such as a count line or empty text, give false.
    EXPECT_FALSE(reader.Read("No adapters found", l));
    EXPECT_FALSE(reader.Read("", l));
}

TEST(OtherMakers, SplitComparison)
{
    struct Case {
        const wchar_t *a, *b;
        int want;
    };
    // Numbers compare by value, so "2.10" beats "2.9" and "10a" beats "9a". Letter pieces compare
    // as text, so "a" sorts below "x".
    const Case cases[] = {
        {L"2a3", L"2a3", 0},  {L"3a1", L"2a9", 1},   {L"2a1", L"2x2", -1}, {L"2.1.5", L"2.1.4", 1},
        {L"2.10", L"2.9", 1}, {L"123", L"456", 0},   {L"a1", L"a2", -1},   {L"10a", L"9a", 1},
        {L"", L"1a", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EmulexComp::SplitCompare(c.a, c.b), c.want) << ::testing::PrintToString(c.a) << " "
                                                              << ::testing::PrintToString(c.b);
}

// Exposes the kit component's protected reference set, log and force flag so the tests can set
// them directly.
class Emulex : public EmulexComp::CComponent {
public:
    ReferenceSet &Refs() { return references_; }
    CLog &Log() { return log_; }
    void Force(bool f) { force_ = f; }
};

// Exposes this component's references and log, and lets the test fill its adapter inventory before
// BuildInventory runs.
class Brocade : public BrocadeComp::CComponent {
public:
    ReferenceSet &Refs() { return references_; }
    CLog &Log() { return log_; }
    void Collect() { inventory_.Collect(); }
};

ReferenceDevice Ref(const wchar_t *id, const wchar_t *firmware, const wchar_t *bios)
{
    ReferenceDevice d;
    d.device_id = id;
    d.model = L"Model";
    d.firmware = firmware;
    d.bios = bios;
    d.duration = L"30";
    // bios_item_flag is 2 only when a BIOS target is given; with an empty bios, the record gets no
    // boot item.
    d.bios_item_flag = *bios ? 2 : 0;
    return d;
}

struct KitCase {
    const char *name;
    EmulexComp::KitLine line;
    ReferenceDevice ref;
    // firmware item: version, active, action; boot item (absent when empty
    // type): version, active, action
    std::vector<std::wstring> fw, boot;
};

const KitCase kKit[] = {
    {"FirstListTakesTheFixedVersion",
     {"LPe16002-M6", "e200", "10df", "e20e", "10df", "12.0.340.0", "0211.2.156.27"},
     Ref(L"10df.e200.10df.e20e", L"2.0", L"11.2.156.30"),
     {L"12.0.346.48", L"12.0.340.0", L"upgrade"},
     {L"11.2.156.30", L"11.2.156.27", L"upgrade"}},
    {"SecondListSplitComparison",
     {"LPe12002", "f100", "10df", "f100", "10df", "US2.01a12", "UB5.12a3"},
     Ref(L"10df.f100.10df.f100", L"2.01a11", L""),
     {L"2.01a11", L"2.01a12", L"downgrade"},
     {}},
    {"TargetWithoutDotsDropsTheInstalledDots",
     {"LP11002", "fd00", "10df", "fd00", "10df", "xx1.2.3", "xx1"},
     Ref(L"10df.fd00.10df.fd00", L"123", L"1"),
     {L"123", L"123", L"rewrite"},
     {L"1", L"1", L"rewrite"}},
    {"ConvergedKeepsBothTexts",
     {"OCe14102", "720", "10df", "e70e", "10df", "10.2.370.19", "10.2.370.19"},
     Ref(L"10DF.0720.10DF.E70E", L"10.2.370.19", L"10.2.370.20"),
     {L"10.2.370.19", L"10.2.370.19", L"rewrite"},
     {L"10.2.370.20", L"10.2.370.19", L"upgrade"}},
    // Texts too short to lose two characters give empty installed texts.
    {"ShortTexts",
     {"LP9002", "f900", "10df", "f900", "10df", "1", "x"},
     Ref(L"10df.f900.10df.f900", L"1.0", L"1a0"),
     {L"1.0", L"", L"upgrade"},
     {L"1a0", L"", L"upgrade"}},
};

TEST(OtherMakers, KitRecords)
{
    RunScenario([](const Host &) {
        for (const KitCase &c : kKit) {
            SCOPED_TRACE(c.name);
            Emulex cmp;
            // The first reference never matches, so the record must come from c.ref, found by
            // device ID.
            cmp.Refs().devices = {Ref(L"other", L"1", L"1"), c.ref};
            cmp.TakeKitLine(c.line);
            ASSERT_EQ(cmp.DiscoveryData().devices.size(), 1u);
            const DeviceRecord &d = cmp.DiscoveryData().devices[0];
            // The ID joins the padded vendor, PCI ID, subsystem vendor and subsystem ID with dots,
            // in the case the line gave them.
            EXPECT_EQ(d.device_id, ToWide((PadTo4(c.line.vendor_id) + "." + PadTo4(c.line.pci_id) + "." +
                                           PadTo4(c.line.svid) + "." + PadTo4(c.line.ssid))
                                              .c_str()));
            EXPECT_EQ(d.product_id, L"Model");
            // A boot item exists only for references with a BIOS target.
            ASSERT_EQ(d.fw_items.size(), c.boot.empty() ? 1u : 2u);
            const FwItem &fw = d.fw_items[0];
            EXPECT_EQ(fw.type, L"Firmware");
            EXPECT_EQ(fw.version, c.fw[0]);
            EXPECT_EQ(fw.active_version, c.fw[1]);
            EXPECT_EQ(fw.action, c.fw[2]);
            EXPECT_EQ(fw.duration, L"30");
            EXPECT_EQ(fw.shared, L"no");
            if (!c.boot.empty()) {
                const FwItem &b = d.fw_items[1];
                EXPECT_EQ(b.type, L"Boot BIOS ROM");
                EXPECT_EQ(b.version, c.boot[0]);
                EXPECT_EQ(b.active_version, c.boot[1]);
                EXPECT_EQ(b.action, c.boot[2]);
                EXPECT_EQ(b.shared, L"");
            }
        }
        Emulex none;
        // e20f differs from the line's e20e, so no record is made.
        none.Refs().devices = {Ref(L"10df.e200.10df.e20f", L"1", L"1")};
        none.TakeKitLine(kKit[0].line);
        EXPECT_TRUE(none.DiscoveryData().devices.empty());
        // The blank and the bracketed part after the version are dropped.
        EXPECT_EQ(none.NormalizeVersion(L"2.10 (a)"), L"2.10");
    });
}

// The tool appends its arguments to args.txt two folders above its own folder and answers /q with
// two adapter lines. Otherwise it exits with the code in action.txt, or kills itself with the
// signal named after "kill:".
const char kKitTool[] = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/../../args.txt"
if [ "$1" = "/q" ]; then
  echo "Found 2 adapters"
  echo "HBA=LPe16002, Port=0, PCI ID=e200, VID=10df, SSID=e20e, SVID=10df, Firmware=12.0.340.0, Boot Code=0211.2.156.27"
  echo "HBA=LPe16002, Port=1, PCI ID=e200, VID=10df, SSID=e20f, SVID=10df, Firmware=12.0.340.0, Boot Code=0211.2.156.27"
  exit 0
fi
echo "kit output"
read action < "$(dirname "$0")/../../action.txt"
case "$action" in
  kill:*) kill -s "${action#kill:}" $$; exit 42 ;;
  *) exit "$action" ;;
esac
)";

TEST(OtherMakers, EmulexKitDiscoveryAndUpdate)
{
    RunScenario([](const Host &h) {
        std::string pkg = h.scratch + "/pkg";
        WriteFile(pkg + "/elxflashStandalone-12.0/lx/elxflash.sh", kKitTool);
        // The kit is shipped zipped, and its folder appears in the working folder after Discover.
        // This is why the test changes into pkg, and why removing that folder later leaves the
        // tool missing.
        ASSERT_EQ(std::system(("cd '" + pkg + "' && zip -qr elxflashStandalone-12.0.zip elxflashStandalone-12.0 && "
                               "rm -r elxflashStandalone-12.0")
                                  .c_str()),
                  0);
        ASSERT_EQ(::chdir(pkg.c_str()), 0);
        Emulex cmp;
        cmp.Log().SetQuiet(true);
        cmp.Refs().devices = {Ref(L"10DF.E200.10DF.E20E", L"2.0", L"11.2.156.30")};
        // Discovery runs the tool once with "/q /sysfs". Only the Port=0 line, with SSID e20e,
        // matches the reference.
        ASSERT_TRUE(cmp.Discover());
        EXPECT_EQ(ComponentLog(), "Preparing the Emulex Kit...done\n");
        EXPECT_EQ(ReadFile("args.txt"), "/q /sysfs\n");
        ASSERT_EQ(cmp.DiscoveryData().devices.size(), 1u);
        EXPECT_EQ(cmp.DiscoveryData().devices[0].device_id, L"10df.e200.10df.e20e");
        EXPECT_EQ(cmp.DiscoveryData().type, L""); // the inventory is not taken

        // Every update command ends by appending descriptors 1, 2 and 3 to the component log.
        const char redirect[] = "1>> /var/vtz/Component.log 2>> /var/vtz/Component.log 3>> /var/vtz/Component.log";
        struct Case {
            const char *action;
            bool force;
            int want;
            const char *tail; // after the exit-code line
        };
        // Tool exit 0 maps to 1, and exit 1 maps to 3. Exits 2, 6, 7 and 14 map to 7, each with
        // its own tail text (none for 7). Exits 10, 17 and 255 pass through unchanged.
        const Case cases[] = {
            {"0", false, 1, "All updates were successful.  Reboot needed.\n"},
            {"1", true, 3, "No operation performed.  No updates needed or discovery command executed.\n"},
            {"2", false, 7, "All updates failed.\n"},
            {"6", false, 7, "All updates failed.\n"},
            {"14", false, 7, "Some updates failed.  Adapters of the server vendor's two converged-adapter models "
                             "were skipped.\nUpdate those adapters with the server vendor's offline firmware image, "
                             "available from the server vendor's support site.\n"},
            {"7", false, 7, ""},
            {"10", false, 10, ""},
            {"17", false, 17, ""},
            {"255", false, 255, ""},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.action);
            WriteFile("action.txt", std::string(c.action) + "\n");
            fs::remove("/var/vtz/Component.log");
            fs::remove("args.txt");
            cmp.Force(c.force);
            EXPECT_EQ(cmp.Flash(), c.want);
            // The forced run passes /f and the normal one passes /update; both follow "/sysfs"
            // after two spaces.
            std::string command = std::string("./elxflashStandalone*/lx/elxflash.sh /sysfs ") +
                                  (c.force ? " /f " : " /update ") + redirect;
            EXPECT_EQ(ComponentLog(), "Executing flash engine: " + command + "\nkit output\nFlash Engine exit code: " +
                                          c.action + "\n" + c.tail);
            EXPECT_EQ(ReadFile("args.txt"), c.force ? "/sysfs /f\n" : "/sysfs /update\n");
        }
        // Killed: failed, never "done".
        WriteFile("action.txt", "kill:KILL\n");
        // A tool killed by a signal counts as failed and returns 7.
        EXPECT_EQ(cmp.Flash(), 7);
        // The tool missing: the shell's 127 passes on.
        fs::remove_all("elxflashStandalone-12.0");
        EXPECT_EQ(cmp.Flash(), 127);
    });
}

TEST(OtherMakers, BrocadeVersionAndKernel)
{
    RunScenario([](const Host &) {
        Brocade cmp;
        struct Norm {
            const wchar_t *in, *out;
        };
        const Norm norms[] = {
            {L"13.2.0.1", L"13.2.0.1"},       {L"2.0.0.1", L"2.0.0.1"},
            {L"BIOS v3.2.0.1", L"3.2.0.1"},   {L"1.1.1.1 then 13.2.0.1x", L"13.2.0.1"},
            {L"3.2.0", L"3.2.0"},             {L"", L""},
            {L"1.2.3.4.5", L"2.3.4.5"},
        };
        for (const Norm &n : norms)
            EXPECT_EQ(cmp.NormalizeVersion(n.in), n.out) << ::testing::PrintToString(n.in);

        cmp.Log().SetQuiet(true);
        struct Kernel {
            const char *release;
            bool want;
            const char *log;
        };
        const Kernel kernels[] = {
            {"2.6.32-71.el6.x86_64", true, "Kernel : 2  major : 6  minor : 32\n"},
            {"2.6.18", false, "Kernel : 2  major : 6  minor : 18\n"},
            {"3.0.1", true, "Kernel : 3  major : 0  minor : 1\n"},
            {"2.7.0", true, "Kernel : 2  major : 7  minor : 0\n"},
            {"2.6.31.99", false, "Kernel : 2  major : 6  minor : 31\n"},
            {"6.1", false, "uname -r: 6.1 is not in a proper format.\n"},
            {"x2.6.32", false, "uname -r: x2.6.32 is not in a proper format.\n"},
        };
        for (const Kernel &k : kernels) {
            std::string before = ComponentLog();
            EXPECT_EQ(cmp.CheckKernelRelease(k.release), k.want) << k.release;
            // Only the log text added by this call is compared.
            EXPECT_EQ(ComponentLog().substr(before.size()), k.log);
        }
    });
}

TEST(OtherMakers, BrocadeRecordsAndUpdate)
{
    RunScenario([](const Host &h) {
        h.InstallVendor();
        std::string pkg = h.scratch + "/pkg";
        fs::create_directories(pkg);
        ASSERT_EQ(::chdir(pkg.c_str()), 0);
        Brocade cmp;
        cmp.Log().SetQuiet(true);
        // References written in either case match the collected adapters, and each record keeps
        // the adapter's own lower-case ID.
        cmp.Refs().devices = {Ref(L"C3D5.7101.C3D5.0201", L"", L"3.60.0.1"), Ref(L"c3d5.7120.c3d5.0210", L"", L"1")};
        cmp.Collect();
        // Collect runs first so BuildInventory has adapters to match against the references.
        cmp.BuildInventory();
        const auto &devices = cmp.DiscoveryData().devices;
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0].device_id, L"c3d5.7101.c3d5.0201"); // the adapter's own
        EXPECT_EQ(devices[0].fw_items[0].type, L"Boot BIOS ROM");
        EXPECT_EQ(devices[0].fw_items[0].active_version, L"3.60"); // no four-number group: unchanged
        EXPECT_EQ(devices[0].fw_items[0].action, L"upgrade");
        // The second board's empty option ROM version gives an empty installed text.
        EXPECT_EQ(devices[1].fw_items[0].active_version, L"");
        EXPECT_EQ(devices[1].fw_items[0].shared, L"no");

        // The tool writes its arguments to args.txt, then exits with the code from action.txt or
        // kills itself with the named signal.
        WriteFile("bcu_bootupdate", "#!/bin/sh\necho \"$*\" > args.txt\nread a < action.txt\n"
                                    "case \"$a\" in kill:*) kill -s \"${a#kill:}\" $$ ;; esac\nexit \"$a\"\n");
        struct Case {
            const char *action;
            int want;
        };
        // Only exit 0 counts as success and returns 1; any other exit or a signal returns 7.
        for (Case c : {Case{"0", 1}, Case{"3", 7}, Case{"201", 7}, Case{"kill:SEGV", 7}}) {
            WriteFile("action.txt", std::string(c.action) + "\n");
            fs::remove("/var/vtz/Component.log");
            EXPECT_EQ(cmp.Flash(), c.want) << c.action;
            EXPECT_EQ(ReadFile("args.txt"), "boot --update bfa_boot_fw -a\n");
            EXPECT_EQ(ComponentLog().rfind("Executing flash engine: ./bcu_bootupdate boot --update bfa_boot_fw -a\n", 0),
                      0u);
        }
        fs::remove("bcu_bootupdate");
        fs::remove("/var/vtz/Component.log");
        // With the tool gone, the shell's 127 is logged but the result is still 7, unlike the kit
        // component, which passes 127 on.
        EXPECT_EQ(cmp.Flash(), 7);
        EXPECT_NE(ComponentLog().find("Flash Engine exit code: 127\n"), std::string::npos);
    });
}

} // namespace
