// Per-adapter property strings in a hand-made agent.properties: the rewrite
// keeps every other setting, refuses what it would have to cut, and leaves
// the file whole when it fails; the reader never writes past its buffer; the
// WWN inside a key finds its port in a database built over the simulator.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_device.h"
#include "common/core/core_propstr.h"
#include "common/core/core_runtime.h"
#include "sim/sim.h"
#include "sim/sim_ioctl.h"
#include "tests/core/core_test_support.h"

namespace {

using coretest::FakeOs;
using coretest::list_dir;
using coretest::read_file;
using coretest::ScratchDir;
using coretest::write_file;

// SetUp points the configuration path at a fresh scratch directory before CoreInitialize, so each
// test works on its own agent.properties.
class PropertyStrings : public testing::Test {
protected:
    void SetUp() override
    {
        // The assert below needs the configuration file name to equal path(), so the directory is
        // passed with its trailing slash.
        OSSSetConfigPath((dir.str() + "/").c_str());
        CoreInitialize();
        ASSERT_EQ(std::string(CoreGetConfigFileName()), path());
    }

    std::string path() const { return dir.file("agent.properties"); }
    void write(const std::string &text) { write_file(path(), text); }
    std::string read() const { return read_file(path()); }

    // Declaration order matters here: dir is built before os, so os can take dir's path.
    ScratchDir dir;
    FakeOs os{dir.str()};
};

TEST_F(PropertyStrings, SetRewritesTheFile)
{
    struct Case {
        const char *name;
        std::string before;
        const char *set;
        std::string after;
    };
    // Rules traced by the cases: only the first line with the exact key is replaced, and later
    // duplicates stay. Comment lines and lines without '=' are dropped. An empty value deletes the
    // line. A missing key is appended, after a newline is added if the file lacks a final one. The
    // set text is cut at its first newline.
    const Case cases[] = {
        {"the first line with the key is replaced, comments dropped",
         "# settings\na=1\nkey=old\n#key=x\nkey=second\n", "key=new", "a=1\nkey=new\nkey=second\n"},
        {"an empty value removes the line", "a=1\nkey=old\nb=2\n", "key=", "a=1\nb=2\n"},
        {"a new key is appended", "a=1\nb=2", "key=v", "a=1\nb=2\nkey=v\n"},
        {"an empty file gets the single line", "", "key=v", "key=v\n"},
        {"an empty file stays empty for an empty value", "", "key=", ""},
        {"lines without '=' go", "a=1\n\nplain words\nb=\n", "k=v", "a=1\nb=\nk=v\n"},
        {"the key is the whole text before '='", "key.x=1\nkey=2\n", "key=3", "key.x=1\nkey=3\n"},
        {"the value ends at the line end", "a=1\n", "k=v w=x\nignored", "a=1\nk=v w=x\n"},
        {"other values are kept byte for byte", std::string("a=b=c\r\nn=\x01\xff\n"), "k=1",
         std::string("a=b=c\r\nn=\x01\xff\nk=1\n")},
        {"only comments left", "# one\n# two\n", "k=v", "k=v\n"},
        {"long lines that go anyway", "# " + std::string(300, 'c') + "=x\nkey=" + std::string(300, 'o') + "\n",
         "key=short", "key=short\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(c.before);
        EXPECT_EQ(CoreSetStringIntoPropertiesFile(c.set, 1), 0);
        EXPECT_EQ(read(), c.after);
        // Listing the directory after each rewrite checks that no temporary file is left beside
        // agent.properties.
        EXPECT_EQ(list_dir(dir.str()), std::vector<std::string>{"agent.properties"});
    }
}

TEST_F(PropertyStrings, SetRefusesAndKeepsTheFile)
{
    const std::string before = "# keep me\nnode.agent.quiet.mode.enable=1\nnode.agent.security.password=pw\n";
    // longValue is CORE_PROPERTY_LINE_MAX characters, one more with its newline. The final check
    // below shows that one character fewer is accepted.
    const std::string longValue = "k=" + std::string(CORE_PROPERTY_LINE_MAX - 2, 'v');  // one too many with "\n"
    struct Case {
        const char *name;
        std::string fileText;  // "" keeps `before`
        std::string set;
        // Installs a single FakeOs failure for one case. It is cleared after the call, so the next
        // case and the closing checks run without it.
        std::function<void(FakeOs &)> arm;
    };
    const Case cases[] = {
        {"no '='", "", "key", nullptr},
        {"no key", "", "=v", nullptr},
        {"a line the rewrite would cut", before + "long=" + std::string(CORE_PROPERTY_LINE_MAX, 'x') + "\n", "k=v",
         nullptr},
        {"a new line too long to read back", "", longValue, nullptr},
        {"the new file cannot be written",
         "",
         "k=v",
         [](FakeOs &o) { o.write_hook = [](int, const void *, size_t) -> ssize_t { errno = ENOSPC; return -1; }; }},
        {"the new file cannot take the old one's place",
         "",
         "k=v",
         [](FakeOs &o) { o.rename_error = [](const std::string &, const std::string &) { return EXDEV; }; }},
        {"the file cannot be opened",
         "",
         "k=v",
         [this](FakeOs &o) { o.open_error = [this](const std::string &p, int) { return p == path() ? EACCES : 0; }; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.fileText.empty() ? before : c.fileText;
        write(text);
        if (c.arm)
            c.arm(os);
        EXPECT_EQ(CoreSetStringIntoPropertiesFile(c.set.c_str(), 0), -1);
        // Hooks are cleared before the checks, so reading back and listing the directory cannot
        // trip an armed failure.
        os.write_hook = nullptr;
        os.rename_error = nullptr;
        os.open_error = nullptr;
        EXPECT_EQ(read(), text);
        // Both checks together require a failed rewrite to leave the old text in place and no
        // temporary file behind.
        EXPECT_EQ(list_dir(dir.str()), std::vector<std::string>{"agent.properties"});
    }
    // The longest line that reads back whole is taken.
    write(before);
    const std::string longest = longValue.substr(0, longValue.size() - 1);
    EXPECT_EQ(CoreSetStringIntoPropertiesFile(longest.c_str(), 0), 0);
    // The "# keep me" comment line is gone, consistent with comments being dropped on every
    // successful rewrite.
    EXPECT_EQ(read(), "node.agent.quiet.mode.enable=1\nnode.agent.security.password=pw\n" + longest + "\n");

    std::remove(path().c_str());
    // With the file removed, the set is refused and no new file is created.
    EXPECT_EQ(CoreSetStringIntoPropertiesFile("k=v", 0), -1);
    EXPECT_EQ(list_dir(dir.str()), std::vector<std::string>{});
    EXPECT_EQ(CoreSetStringIntoPropertiesFile(nullptr, 0), -1);
}

TEST_F(PropertyStrings, Get)
{
    // Rules traced by the cases: the first match wins, a trailing "\r" is stripped, and keys match
    // exactly and case-sensitively ("ke" and "KEY" miss). The "# c" line is still read. An absent
    // key or an empty value returns 0 and leaves the buffer as it was.
    write("a=1\nkey=first value\nkey=second\nempty=\nCR=x\r\n# c=3\n");
    struct Case {
        const char *key;
        const char *want;  // what the buffer holds afterwards
    } cases[] = {
        {"key", "first value"}, {"a", "1"}, {"CR", "x"}, {"# c", "3"},
        {"absent", "untouched"}, {"empty", "untouched"}, {"ke", "untouched"}, {"KEY", "untouched"},
    };
    for (const auto &c : cases) {
        char buf[CORE_PROPERTY_VALUE_SIZE] = "untouched";
        EXPECT_EQ(CoreGetStringValueFromPropertiesFile(c.key, buf), 0) << c.key;
        EXPECT_STREQ(buf, c.want) << c.key;
    }

    // A value that does not fit the caller's buffer with its terminator is
    // refused, not cut: exactly as long as the buffer is one byte too long.
    struct Fit {
        const char *key;
        size_t room;
        int rc;
        const char *want;
    } fits[] = {
        {"key", 6, -1, "none"}, {"key", 11, -1, "none"}, {"key", 12, 0, "first value"},
        {"a", 1, -1, "none"},   {"a", 2, 0, "1"},
    };
    for (const Fit &f : fits) {
        char out[16] = "none";
        EXPECT_EQ(CoreGetStringValueFromPropertiesFileEx(f.key, out, f.room), f.rc) << f.key << " into " << f.room;
        EXPECT_STREQ(out, f.want) << f.key << " into " << f.room;
    }

    std::remove(path().c_str());
    char buf[CORE_PROPERTY_VALUE_SIZE] = "untouched";
    // A missing file returns -1 and leaves the buffer untouched.
    EXPECT_EQ(CoreGetStringValueFromPropertiesFile("a", buf), -1);
    EXPECT_STREQ(buf, "untouched");
}

TEST(KeyWwn, TakenOnlyFromInsideTheText)
{
    const std::string wwn = "21:00:00:0e:1e:00:00:02";
    // Rules traced by the cases: the WWN is the 23 characters starting 24 before "name", and it is
    // refused if "name" starts before position 24. With no "name" in the first 128 characters, 23
    // characters are taken from position 104, which is refused if the key is too short. Example:
    // 80 x's and a dot put "name" at 105, so the WWN runs from 81.
    struct Case {
        std::string key;
        const char *want;  // nullptr: none
    } cases[] = {
        {"node.agent.alias.wwpn." + wwn + ".name=Port A", "21:00:00:0e:1e:00:00:02"},
        {wwn + ".name", "21:00:00:0e:1e:00:00:02"},
        {wwn + "name", nullptr},     // "name" too close to the start
        {"name" + wwn, nullptr},
        {"", nullptr},
        {std::string(104, 'x') + wwn, "21:00:00:0e:1e:00:00:02"},  // no "name": from position 104
        {std::string(104, 'x') + wwn.substr(0, 22), nullptr},
        // "name" past the first 128 characters: position 104 again
        {std::string(130, 'x') + "." + wwn + ".name", "xxxxxxxxxxxxxxxxxxxxxxx"},
        {std::string(80, 'x') + "." + wwn + ".name" + std::string(40, 'y'), "21:00:00:0e:1e:00:00:02"},
    };
    for (const auto &c : cases) {
        std::string got = "unset";
        bool ok = core_key_wwn(c.key, got);
        EXPECT_EQ(ok, c.want != nullptr) << c.key;
        if (c.want) {
            EXPECT_EQ(got, c.want) << c.key;
        }
    }
}

// One adapter with two functions. They become devices 0 and 1 in the list, which the lookups below
// expect as adapter numbers.
const char kFleet[] = R"({ "adapters": [ { "serial_num": "DBT0000A00001", "model_name": "DV2742",
    "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7800",
    "functions": [
      { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
        "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" },
      { "pci": "0000:03:00.1", "host": 6, "port_id": "0x010300",
        "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02" } ] } ] })";

TEST(PropertyStringsSim, WwnLookupsOverTheDatabase)
{
    auto sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kFleet));
    auto drv = dvsim::install_ioctl_driver(*sim);
    ASSERT_EQ(CoreInitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(0);
    ASSERT_EQ(CoreInitializeDevices(), 0);
    ASSERT_EQ(g_DeviceList.count, 2u);

    struct Case {
        int (*lookup)(const char *);
        const char *key;
        int want;
    } cases[] = {
        {GetAdapterNumberFromWWPNString, "node.agent.wwpn.21:00:00:0E:1E:00:00:02.name=B", 1},
        {GetAdapterNumberFromWWPNString, "node.agent.wwpn.21:00:00:0e:1e:00:00:01.name=A", 0},
        {GetAdapterNumberFromWWNNString, "node.agent.wwnn.20:00:00:0E:1E:00:00:02.name=B", 1},
        {GetAdapterNumberFromWWNNString, "node.agent.wwnn.21:00:00:0e:1e:00:00:02.name=B", -1},  // a port WWN
        {GetAdapterNumberFromWWPNString, "node.agent.wwpn.21:00:00:0e:1e:00:00:09.name=C", -1},
        {GetAdapterNumberFromWWPNString, "short.name", -1},
        {GetAdapterNumberFromWWPNString, nullptr, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.lookup(c.key), c.want) << (c.key ? c.key : "<null>");

    // After the device list is emptied, the key that found adapter 0 above yields -1.
    RemoveAllDevicesFromDeviceList();
    CoreSetTargestLUNDiscoveryOption(1);
    EXPECT_EQ(GetAdapterNumberFromWWPNString("node.agent.wwpn.21:00:00:0e:1e:00:00:01.name=A"), -1);
}

} // namespace
