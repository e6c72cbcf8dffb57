// Reading reference.xml and writing the self-discovery XML.
#include "installer/xml.h"

#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder made the working folder, as reference.xml is read from it.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        // Remembered before changing folders, so TearDown can return here and the scratch folder
        // is no longer the working folder when it is removed.
        char tmpl[] = "inst_xml.XXXXXX";
        // mkdtemp fills in the XXXXXX in place and makes the folder under the starting working
        // folder. The ASSERT ends the test at once if that fails.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // Made absolute before the folder change, so remove_all in TearDown still finds it once
        // the working folder has been put back.
        dir_ = fs::absolute(tmpl);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // The working folder is restored first, so the process no longer sits inside the folder
        // that remove_all is deleting.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static void Write(const std::string &name, const std::string &text)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the code under test opens it. Binary mode writes the bytes unchanged, and an
        // empty text still makes an empty file.
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string Read(const std::string &name)
    {
        // Reads the whole file byte for byte. A missing file gives an empty string.
        std::ifstream in(name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path old_, dir_;
};

// flag defaults to 2, the bios_item_flag the reader leaves on a device with no empty bios. Rows
// expect 0 wherever a device had an empty bios.
struct Dev {
    std::wstring type, device_id, model, firmware, bios, boot, duration;
    int flag = 2;
};

void ExpectDevice(const ReferenceDevice &got, const Dev &want)
{
    // EXPECT rather than ASSERT, so every field that differs is reported, not only the first.
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.device_id, want.device_id);
    EXPECT_EQ(got.model, want.model);
    EXPECT_EQ(got.firmware, want.firmware);
    EXPECT_EQ(got.bios, want.bios);
    EXPECT_EQ(got.boot, want.boot);
    EXPECT_EQ(got.duration, want.duration);
    EXPECT_EQ(got.bios_item_flag, want.flag);
}

struct RefCase {
    const char *what;
    std::optional<std::string> file; // none: no reference.xml
    // loaded is the value Load must return. devices are listed in file order, and both paths
    // default to empty, which is expected whenever the file gives no CDATA as the element's first
    // child.
    bool loaded;
    std::vector<Dev> devices;
    std::wstring discovery_path = L"";
    std::wstring installer_path = L"";
};

// The second device gives only two leaves. Its other fields must come back empty and its flag
// stays 2.
const char kFull[] = R"(<?xml version="1.0"?>
<norsa_fchba_reference>
  <discovery_app_path><![CDATA[/opt/disc]]></discovery_app_path>
  <installer_app_path><![CDATA[cmpsetup]]></installer_app_path>
  <devices>
    <device>
      <type value="FC"/>
      <device_id value="c3d5.7101.c3d5.0201"/>
      <model value="DV2742"/>
      <firmware value="9.08"/>
      <bios value="3.60"/>
      <boot value="4.01.02"/>
      <duration value="300"/>
    </device>
    <device>
      <device_id value="c3d5.7120.c3d5.0210"/>
      <boot value="4.02.00"/>
    </device>
  </devices>
</norsa_fchba_reference>
)";

// Load is expected to return false only for a missing, empty or ill-formed file. A well-formed
// file with an unknown root still returns true with no devices. Only device elements directly
// under devices are taken, and a later leaf of the same name overwrites the earlier one.
const std::vector<RefCase> kRefCases = {
    {"indented file with two devices", kFull, true,
     {{L"FC", L"c3d5.7101.c3d5.0201", L"DV2742", L"9.08", L"3.60", L"4.01.02", L"300", 2},
      {L"", L"c3d5.7120.c3d5.0210", L"", L"", L"", L"4.02.00", L"", 2}},
     L"/opt/disc", L"cmpsetup"},
    {"missing file", std::nullopt, false, {}},
    {"not well-formed", "<norsa_fchba_reference><devices></norsa_fchba_reference>", false, {}},
    {"empty file", "", false, {}},
    {"one line: the root's first child is read too",
     "<norsa_fchba_reference><devices><device><boot value=\"1\"/></device></devices></norsa_fchba_reference>",
     true, {{L"", L"", L"", L"", L"", L"1", L"", 2}}},
    {"empty bios clears the flag, a missing one does not",
     "<norsa_fchba_reference>\n<devices>\n<device><bios value=\"\"/></device>\n"
     "<device><bios/></device>\n<device><model value=\"m\"/></device>\n</devices></norsa_fchba_reference>",
     true, {{L"", L"", L"", L"", L"", L"", L"", 0}, {L"", L"", L"", L"", L"", L"", L"", 0},
            {L"", L"", L"m", L"", L"", L"", L"", 2}}},
    {"bios set after being empty keeps the flag cleared, repeats overwrite",
     "<norsa_fchba_reference>\n<devices><device><bios value=\"\"/><bios value=\"2.0\"/>"
     "<boot value=\"a\"/><boot value=\"b\"/></device></devices></norsa_fchba_reference>",
     true, {{L"", L"", L"", L"", L"2.0", L"b", L"", 0}}},
    {"last of two equal attributes is not possible in XML: ill-formed",
     "<norsa_fchba_reference><devices><device><boot value=\"a\" value=\"b\"/></device></devices>"
     "</norsa_fchba_reference>", false, {}},
    {"leaf without value, other attributes ignored",
     "<norsa_fchba_reference>\n<devices><device><model name=\"x\"/><type Value=\"y\"/></device></devices>"
     "</norsa_fchba_reference>", true, {{}}},
    {"deeper elements and device outside devices are ignored",
     "<norsa_fchba_reference>\n<device><boot value=\"out\"/></device>\n"
     "<devices><device><extra><boot value=\"deep\"/></extra><boot value=\"ok\"/></device>"
     "<group><device><boot value=\"nested\"/></device></group></devices></norsa_fchba_reference>",
     true, {{L"", L"", L"", L"", L"", L"ok", L"", 2}}},
    {"another root gives nothing and true",
     "<other_reference>\n<devices><device><boot value=\"x\"/></device></devices></other_reference>", true, {}},
    {"a root named devices is read",
     "<devices><device><boot value=\"x\"/></device></devices>", true, {{L"", L"", L"", L"", L"", L"x", L"", 2}}},
    {"app path from plain text or after whitespace stays empty",
     "<norsa_fchba_reference>\n<discovery_app_path>plain</discovery_app_path>\n"
     "<installer_app_path> <![CDATA[x]]></installer_app_path></norsa_fchba_reference>", true, {}},
    {"app path without any child stays empty",
     "<norsa_fchba_reference>\n<discovery_app_path/><installer_app_path></installer_app_path>"
     "</norsa_fchba_reference>", true, {}},
    {"bytes widened one to one, entities resolved",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<norsa_fchba_reference>\n<devices><device>"
     "<model value=\"A&amp;B \xE9\"/></device></devices></norsa_fchba_reference>",
     true, {{L"", L"", L"A&B \xC3\xA9", L"", L"", L"", L"", 2}}},
    {"comments and processing instructions are passed over",
     "<!-- c --><?pi x?><norsa_fchba_reference><!-- devices --><devices><!-- d --><device>"
     "<boot value=\"1\"/></device></devices></norsa_fchba_reference>",
     true, {{L"", L"", L"", L"", L"", L"1", L"", 2}}},
};

// Each row runs in its own scratch folder through InFolder, so one row's reference.xml never
// reaches another.
class ReferenceLoad : public InFolder, public ::testing::WithParamInterface<RefCase> {};

TEST_P(ReferenceLoad, Reads)
{
    const RefCase &c = GetParam();
    // With no file in the row, the folder stays empty. That is the case where Load must return
    // false.
    if (c.file)
        Write("reference.xml", *c.file);
    // A fresh set for each row, so devices left by an earlier Load cannot make a row pass.
    ReferenceSet set;
    EXPECT_EQ(set.Load(), c.loaded);
    // ASSERT on the count, so the loop below never indexes past the end of set.devices.
    ASSERT_EQ(set.devices.size(), c.devices.size());
    for (size_t i = 0; i < c.devices.size(); ++i)
        ExpectDevice(set.devices[i], c.devices[i]);
    EXPECT_EQ(set.discovery_app_path, c.discovery_path);
    EXPECT_EQ(set.installer_app_path, c.installer_path);
}

// Tests are named case0, case1 and so on, by row index, because gtest names may not hold the
// spaces and colons used in the descriptions.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceLoad, ::testing::ValuesIn(kRefCases),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

TEST_F(InFolder, ReferenceIsReadFromTheWorkingFolderOnly)
{
    fs::create_directory("sub");
    // kFull sits only in a subfolder, and the working folder has no reference.xml.
    Write("sub/reference.xml", kFull);
    ReferenceSet set;
    EXPECT_FALSE(set.Load());
}

TEST(XmlValueAttribute, LastOfTheNameWinsAndNamesAreExact)
{
    // Equal names in one element cannot be parsed, so the tree is built.
    xmlDoc *doc = xmlNewDoc(nullptr);
    // Built in memory, because the parser rejects repeated attribute names. xmlNewProp appends
    // each property, giving value, VALUE, value in that order.
    xmlNode *e = xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>("leaf"));
    xmlDocSetRootElement(doc, e);
    xmlNewProp(e, reinterpret_cast<const xmlChar *>("value"), reinterpret_cast<const xmlChar *>("first"));
    xmlNewProp(e, reinterpret_cast<const xmlChar *>("VALUE"), reinterpret_cast<const xmlChar *>("upper"));
    xmlNewProp(e, reinterpret_cast<const xmlChar *>("value"), reinterpret_cast<const xmlChar *>("second"));
    // "second" shows the lookup keeps the last exact match. "upper" shows that case counts. The
    // empty result for "valu" shows a prefix does not match.
    EXPECT_EQ(GetXmlValueAttribute(e, "value"), L"second");
    EXPECT_EQ(GetXmlValueAttribute(e, "VALUE"), L"upper");
    EXPECT_EQ(GetXmlValueAttribute(e, "valu"), L"");
    // Freeing the document also frees the root node and its properties.
    xmlFreeDoc(doc);
}

// ---- the discovery XML

TEST_F(InFolder, DiscoveryWithoutDevices)
{
    // os_id is set but never appears in the output. Unset strings are written as value="", and an
    // empty device list becomes a self-closing devices element.
    DiscoverySet d;
    d.os_id = L"rhel5";
    d.type = L"FC";
    ASSERT_TRUE(WriteDiscoveryXml(d, "out.xml"));
    EXPECT_EQ(Read("out.xml"), "<?xml version=\"1.0\"?>\n"
                               "<kz_rom_discovery version=\"2.0.0.0\">\n"
                               "  <type value=\"FC\"/>\n"
                               "  <alt_name value=\"\"/>\n"
                               "  <version value=\"\"/>\n"
                               "  <takes_effect value=\"\"/>\n"
                               "  <devices/>\n"
                               "</kz_rom_discovery>\n");
}

// Each level indents by two spaces. Every device gets busnumber and funcnumber even when empty,
// and each fw_item lists its eight leaves in the order type, firmware_id, version, active_version,
// action, duration, message, shared.
TEST_F(InFolder, DiscoveryWithDevicesAndItems)
{
    DiscoverySet d;
    d.type = L"FC";
    d.alt_name = L"a";
    d.version = L"v";
    d.takes_effect = L"t";
    DeviceRecord r;
    r.device_id = L"c3d5.7101.c3d5.0201";
    // Quotes, the ampersand and the angle brackets must come out escaped as entities inside the
    // attribute value.
    r.product_id = L"DV2742 \"x\" & <y>";
    r.fw_items.push_back({L"Multiboot Image", L"", L"4.01.02", L"4.00.00", L"upgrade", L"300", L"", L"no"});
    r.fw_items.push_back({L"Boot BIOS ROM", L"", L"3.60", L"", L"upgrade", L"300", L"", L""});
    d.devices.push_back(r);
    // This device has no firmware items, so its element ends after funcnumber with no fw_item.
    d.devices.push_back(DeviceRecord{L"id2", L"p2", L"", L"", {}});
    ASSERT_TRUE(WriteDiscoveryXml(d, "out.xml"));
    EXPECT_EQ(Read("out.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<kz_rom_discovery version=\"2.0.0.0\">\n"
              "  <type value=\"FC\"/>\n"
              "  <alt_name value=\"a\"/>\n"
              "  <version value=\"v\"/>\n"
              "  <takes_effect value=\"t\"/>\n"
              "  <devices>\n"
              "    <device>\n"
              "      <device_id value=\"c3d5.7101.c3d5.0201\"/>\n"
              "      <product_id value=\"DV2742 &quot;x&quot; &amp; &lt;y&gt;\"/>\n"
              "      <busnumber value=\"\"/>\n"
              "      <funcnumber value=\"\"/>\n"
              "      <fw_item>\n"
              "        <type value=\"Multiboot Image\"/>\n"
              "        <firmware_id value=\"\"/>\n"
              "        <version value=\"4.01.02\"/>\n"
              "        <active_version value=\"4.00.00\"/>\n"
              "        <action value=\"upgrade\"/>\n"
              "        <duration value=\"300\"/>\n"
              "        <message value=\"\"/>\n"
              "        <shared value=\"no\"/>\n"
              "      </fw_item>\n"
              "      <fw_item>\n"
              "        <type value=\"Boot BIOS ROM\"/>\n"
              "        <firmware_id value=\"\"/>\n"
              "        <version value=\"3.60\"/>\n"
              "        <active_version value=\"\"/>\n"
              "        <action value=\"upgrade\"/>\n"
              "        <duration value=\"300\"/>\n"
              "        <message value=\"\"/>\n"
              "        <shared value=\"\"/>\n"
              "      </fw_item>\n"
              "    </device>\n"
              "    <device>\n"
              "      <device_id value=\"id2\"/>\n"
              "      <product_id value=\"p2\"/>\n"
              "      <busnumber value=\"\"/>\n"
              "      <funcnumber value=\"\"/>\n"
              "    </device>\n"
              "  </devices>\n"
              "</kz_rom_discovery>\n");
}

TEST_F(InFolder, DiscoverySaveFailureIsReported)
{
    DiscoverySet d;
    // Both a missing parent folder and a path that is a folder must make the writer return false.
    EXPECT_FALSE(WriteDiscoveryXml(d, "missing/out.xml"));
    fs::create_directory("dir.xml");
    EXPECT_FALSE(WriteDiscoveryXml(d, "dir.xml"));
}

TEST_F(InFolder, DiscoveryReplacesALinkAtThePathWithoutFollowingIt)
{
    Write("target", "kept");
    fs::create_symlink("target", "out.xml");
    // The path is a symbolic link. The writer must replace the link itself and leave the target's
    // text untouched.
    ASSERT_TRUE(WriteDiscoveryXml(DiscoverySet{}, "out.xml"));
    EXPECT_EQ(Read("target"), "kept");
    EXPECT_FALSE(fs::is_symlink("out.xml"));
    EXPECT_NE(Read("out.xml").find("<kz_rom_discovery"), std::string::npos);
    // Masked with perms::all to compare only the permission bits. The file must end up exactly
    // rw-r--r--.
    EXPECT_EQ(fs::status("out.xml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// libxml2's allocator for the writer's tests: counts the allocations and
// fails the one numbered `fail_at` (0: none).
struct CountingAlloc {
    // Static, because libxml2 takes plain function pointers with no user data. Fails counts before
    // comparing, so numbering starts at 1 and fail_at 0 never matches. For example, with fail_at
    // 3, calls 1 and 2 allocate, call 3 returns null, and later calls succeed again.
    static inline long count, fail_at;
    static bool Fails() { return ++count == fail_at; }
    static void *Malloc(size_t n) { return Fails() ? nullptr : std::malloc(n); }
    static void *Realloc(void *p, size_t n) { return Fails() ? nullptr : std::realloc(p, n); }
    static char *Strdup(const char *s) { return Fails() ? nullptr : ::strdup(s); }
    // Frees are not counted, so only allocations can fail.
    static void Free(void *p) { std::free(p); }
};

// The writer's allocations, the one numbered `fail_at` failing.
bool WriteFailingAt(const DiscoverySet &d, long fail_at, long *count)
{
    xmlFreeFunc f;
    xmlMallocFunc m;
    xmlReallocFunc r;
    xmlStrdupFunc s;
    // The current allocator is saved so it can be put back after the call. Without that, later
    // libxml2 use in the process would keep counting and failing.
    xmlMemGet(&f, &m, &r, &s);
    // Reset just before the call, so count holds only this write's allocations.
    CountingAlloc::count = 0;
    CountingAlloc::fail_at = fail_at;
    xmlMemSetup(CountingAlloc::Free, CountingAlloc::Malloc, CountingAlloc::Realloc, CountingAlloc::Strdup);
    bool ok = WriteDiscoveryXml(d, "out.xml");
    xmlMemSetup(f, m, r, s);
    *count = CountingAlloc::count;
    return ok;
}

// Each allocation of the document's build and save failing in turn: the
// writer says it failed and the file it would replace is left as it was.
TEST_F(InFolder, DiscoveryWriterFailureLeavesTheEarlierFile)
{
    DiscoverySet d;
    d.type = L"FC";
    DeviceRecord r;
    r.device_id = L"c3d5.7101.c3d5.0201";
    r.fw_items.push_back({L"Multiboot Image", L"", L"4.01.02", L"4.00.00", L"upgrade", L"300", L"", L"no"});
    // Two equal devices, so the per-element allocations repeat.
    d.devices = {r, r};
    // Twice: the first run may also make libxml2's one-time allocations.
    long total = 0;
    // fail_at 0 never fails. The second run's count overwrites the first, so total excludes
    // one-time setup.
    ASSERT_TRUE(WriteFailingAt(d, 0, &total));
    ASSERT_TRUE(WriteFailingAt(d, 0, &total));
    // If the writer ever used fewer allocations, for example by not going through libxml2's
    // allocator, the loop below would test almost nothing. This guard catches that.
    ASSERT_GT(total, 20) << "the build allocates per element";
    const std::string earlier = "<kz_rom_discovery version=\"earlier\"/>\n";
    // Fails each allocation of the run once, from the first to the last, in its own write.
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        // Rewritten on every pass, so each failure is checked against the same earlier file.
        Write("out.xml", earlier);
        long count = 0;
        EXPECT_FALSE(WriteFailingAt(d, n, &count));
        EXPECT_EQ(Read("out.xml"), earlier);
        // Exactly one entry in the folder: a failed write must leave no scratch file next to
        // out.xml.
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1) << "nothing left beside it";
    }
}

TEST_F(InFolder, DiscoveryReplacesAnEarlierFile)
{
    // 4096 bytes is longer than the new document. Any x left over would mean the file was
    // overwritten in place without being truncated or replaced.
    Write("out.xml", std::string(4096, 'x'));
    ASSERT_TRUE(WriteDiscoveryXml(DiscoverySet{}, "out.xml"));
    EXPECT_EQ(Read("out.xml").find("xxx"), std::string::npos);
}

} // namespace
