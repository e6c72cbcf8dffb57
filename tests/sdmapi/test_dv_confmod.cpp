// The conf module's option table over sparse module files in the simulator's
// /lib/modules: the marker search across chunks, the table checks and their
// messages, the OPTIONS value read and written, and the module kept whole
// whenever a write is refused.
#include "ioctl_fleet.h"

#include "conf_module_fixture.h"
#include "sdmapi/dv_confmod.h"
#include "sdmapi/dv_store.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/utsname.h>

namespace {

namespace fs = std::filesystem;
using conftest::Entry;

using ioctltest::read_file;
using ioctltest::write_file;

constexpr const char *kRelease = "6.1.0-77-amd64";
const std::string kKernel = std::string("/lib/modules/") + kRelease + "/kernel/drivers/";
const std::string kKo = kKernel + "scsi/dvfcdrv/dvfcdrv_conf.ko";

class ConfModule : public ioctltest::IoctlSim {
protected:
    void SetUp() override
    {
        IoctlSim::SetUp();
        struct utsname u {};
        std::snprintf(u.sysname, sizeof u.sysname, "Linux");
        std::snprintf(u.release, sizeof u.release, "%s", kRelease);
        sim->set_uname(u);
    }
    std::string host(const std::string &path) const { return sim->root() + path; }
    // The module at `path` with `bytes` at `offset` in a file of `size`.
    void module(const std::string &path, const std::vector<uint8_t> &bytes, size_t offset = 4096,
                size_t size = 8192)
    {
        conftest::write_module(host(path), std::max(size, offset + bytes.size()), offset, bytes);
    }
    // get with its standard output and error.
    int get(const char *driver, std::string &text, std::string &out, std::string &err)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = dvapi_get_opt_vals(driver, text);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    int set(const char *driver, std::string &err)
    {
        testing::internal::CaptureStderr();
        int rc = dvapi_set_opt_vals(driver, "");
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
};

TEST_F(ConfModule, MarkerIsFoundAcrossChunksAndOnlyWithItsIntegers)
{
    // A 3.1 MB module whose table marker straddles the first chunk's end,
    // after a decoy marker whose next is not 64.
    std::vector<uint8_t> decoy = conftest::table("dvfcdrv_conf", {conftest::options("decoy", 40)});
    int32_t bad = 65;
    std::memcpy(decoy.data() + 16, &bad, 4);
    std::vector<uint8_t> real = conftest::table("dvfcdrv_conf", {{"OTHER", "x"}, conftest::options("ql2xopts=1", 64)});
    for (size_t offset : {size_t(DV_CONF_CHUNK - 10), size_t(DV_CONF_CHUNK - 23), size_t(DV_CONF_CHUNK - 24),
                          size_t(DV_CONF_CHUNK), size_t(100)}) {
        conftest::write_module(host(kKo), 3100000, offset, real);
        std::fstream f(host(kKo), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(offset > 1000 ? 50 : 2000000);
        f.write(reinterpret_cast<const char *>(decoy.data()), static_cast<std::streamsize>(decoy.size()));
        f.close();
        std::string text, out, err;
        EXPECT_EQ(get("dvfcdrv", text, out, err), 0) << offset << err;
        EXPECT_EQ(text, "ql2xopts=1") << offset;
    }
    EXPECT_EQ(search("", nullptr, 0), -1);
}

TEST_F(ConfModule, TableChecksPrintTheirMessages)
{
    auto with = [](size_t at, int32_t v) {
        auto t = conftest::table("dvfcdrv_conf", {conftest::options("a=1", 16)});
        std::memcpy(t.data() + at, &v, 4);
        return t;
    };
    auto bad_value = conftest::table("dvfcdrv_conf", {conftest::options("a=1", 16)});
    bad_value[24 + 3] = 'X';
    auto no_end = conftest::table("dvfcdrv_conf", {conftest::options("a=1", 16)});
    no_end[no_end.size() - 25] = 'Z';
    auto runs_off = with(64 + 16, 0x7FFFFF00); // the id entry's next points far past the file
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *message; // on standard error after "<path>: "
    };
    const Row rows[] = {
        {"bad value marker", bad_value, "Bad table magic value"},
        {"end entry missing", no_end, "Bad end of table"},
        {"next past the file", runs_off, "Bad end of table"},
    };
    for (const Row &r : rows) {
        fs::remove(host(kKo));
        module(kKo, r.bytes);
        std::string text, out, err;
        EXPECT_EQ(get("dvfcdrv", text, out, err), 1) << r.name;
        EXPECT_EQ(err, kKo + ": " + r.message + "\n") << r.name;
    }

    // No table at all: on standard output.
    fs::remove(host(kKo));
    module(kKo, std::vector<uint8_t>(64, 'x'));
    std::string text, out, err;
    EXPECT_EQ(get("dvfcdrv", text, out, err), 1);
    EXPECT_EQ(out, "No configuration tables are present\n");
    EXPECT_EQ(err, "");

    // A table without OPTIONS: the read fails, the write says so.
    fs::remove(host(kKo));
    module(kKo, conftest::table("dvfcdrv_conf", {{"OTHER", "y"}}));
    EXPECT_EQ(get("dvfcdrv", text, out, err), 1);
    write_file(host("/etc/dvfcdrv.conf"), "s\n");
    EXPECT_EQ(set("dvfcdrv", err), 1);
    EXPECT_EQ(err, kKo + ": configuration name \"OPTIONS\" undefined\n");

    // No module file: 1 without a message.
    fs::remove(host(kKo));
    EXPECT_EQ(get("dvfcdrv", text, out, err), 1);
    EXPECT_EQ(out + err, "");
}

// Entries are found by their whole 16-byte name field: a name that fills it
// without a NUL, and no match for a longer name or a prefix.
TEST_F(ConfModule, EntriesAreFoundByTheirWholeName)
{
    ConfTable t;
    t.data = conftest::table("dvfcdrv_conf", {{"SIXTEEN_CHARS_AB", "a"}, {"SHORT", "b"}, conftest::options("c", 8)});
    t.length = static_cast<int64_t>(t.data.size() - 25); // up to the end entry
    auto at_of = [&](const char *name) {
        for (size_t i = 0; i + 16 <= t.data.size(); i++)
            if (std::memcmp(t.data.data() + i, name, std::strlen(name)) == 0)
                return static_cast<int64_t>(i);
        return int64_t{-1};
    };
    struct Row {
        const char *name;
        int64_t at;
    } rows[] = {
        {"SIXTEEN_CHARS_AB", at_of("SIXTEEN_CHARS_AB")},
        {"SIXTEEN_CHARS_ABC", -1},
        {"SIXTEEN_CHARS_A", -1},
        {"SHORT", at_of("SHORT")},
        {"SHORTER", -1},
        {"SHOR", -1},
        {"OPTIONS", at_of("OPTIONS")},
        {"", -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(findEntry(t, r.name), r.at) << r.name;
}

TEST_F(ConfModule, OptionsAreWrittenOnlyWhenTheyFit)
{
    const std::vector<uint8_t> t = conftest::table("dvfcdrv_conf", {conftest::options("old", 100), {"AFTER", "z"}});
    const std::string store = host("/etc/dvfcdrv.conf");
    module(kKo, t);
    const std::string before = read_file(host(kKo));
    std::string err;

    // One byte too long (length + 24 equal to next): refused, module as it was.
    write_file(store, std::string(101, 's'));
    EXPECT_EQ(set("dvfcdrv", err), 1);
    EXPECT_EQ(err, kKo + ": Insufficient room in table for specified config values\n");
    EXPECT_EQ(read_file(host(kKo)), before);

    // A store larger than the whole table.
    write_file(store, std::string(4000, 's'));
    EXPECT_EQ(set("dvfcdrv", err), 1);
    EXPECT_EQ(err, "dva_opts: reduce conf file size --  (max=" + std::to_string(64 + 40 + 125 + 32) + ")!!!\n");
    fs::remove(store);
    EXPECT_EQ(set("dvfcdrv", err), 1);
    EXPECT_EQ(err, "dva_opts: unable to load conf file (/etc/dvfcdrv.conf)!!!\n");
    EXPECT_EQ(read_file(host(kKo)), before);

    // One that fits: only the value's bytes change, and it reads back.
    write_file(store, std::string(100, 's'));
    ASSERT_EQ(set("dvfcdrv", err), 0) << err;
    std::string after = read_file(host(kKo));
    ASSERT_EQ(after.size(), before.size());
    size_t value = 4096 + 64 + 40 + 24;
    EXPECT_EQ(after.substr(0, value), before.substr(0, value));
    EXPECT_EQ(after.substr(value, 101), std::string(100, 's') + '\0');
    EXPECT_EQ(after.substr(value + 101), before.substr(value + 101));
    std::string text, out;
    ASSERT_EQ(get("dvfcdrv", text, out, err), 0);
    EXPECT_EQ(text, std::string(100, 's'));
    // The bytes after the new value's end keep their content.
    write_file(store, "ab");
    ASSERT_EQ(set("dvfcdrv", err), 0);
    EXPECT_EQ(read_file(host(kKo)).substr(value, 5), std::string("ab\0ss", 5));
    for (const auto &e : fs::directory_iterator(fs::path(host(kKo)).parent_path()))
        EXPECT_EQ(e.path().filename(), "dvfcdrv_conf.ko") << "a private file was left";

    // A table that is not the driver's: "does not exist", 0, module as it was.
    fs::remove(host(kKo));
    module(kKo, conftest::table("", {conftest::options("kept", 100)}));
    const std::string unknown = read_file(host(kKo));
    ASSERT_EQ(get("dvfcdrv", text, out, err), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(set("dvfcdrv", err), 0);
    EXPECT_EQ(err, kKo + ": Configuration table \"dvfcdrv_conf\" does not exist\n");
    EXPECT_EQ(read_file(host(kKo)), unknown);
}

TEST_F(ConfModule, ValueIsCutAndPathsFollowTheDriver)
{
    module(kKo, conftest::table("dvfcdrv_conf", {conftest::options(std::string(310000, 'v'), 310000)}));
    std::string text, out, err;
    ASSERT_EQ(get("dvfcdrv", text, out, err), 0);
    EXPECT_EQ(text.size(), 299999u);

    struct Row {
        const char *driver;
        std::string path;
        bool found;
    };
    const Row rows[] = {
        {"dvfcdrv", kKernel + "scsi/dvfcdrv_conf.o", false},
        {"dvfca", kKernel + "scsi/dvfca_conf.o", true},
        {"dvfca", kKernel + "addon/dvfca/dvfca_conf.o", true},
        {"dvfcb", kKernel + "addon/dvfca/dvfcb_conf.o", true},
        {"dvfca", kKernel + "scsi/dvfca/dvfca_conf.ko", false},
        {"../x", kKernel + "scsi/../x_conf.o", false},
    };
    for (const Row &r : rows) {
        fs::remove_all(host("/lib/modules"));
        module(r.path, conftest::table(std::string(r.driver) + "_conf", {conftest::options(r.path, 200)}));
        EXPECT_EQ(get(r.driver, text, out, err), r.found ? 0 : 1) << r.path;
        if (r.found) {
            EXPECT_EQ(text, r.path);
        }
    }
    // The "scsi" module is taken before the "addon" one; a broken one falls through.
    fs::remove_all(host("/lib/modules"));
    module(kKernel + "scsi/dvfca_conf.o", conftest::table("dvfca_conf", {conftest::options("scsi", 20)}));
    module(kKernel + "addon/dvfca/dvfca_conf.o", conftest::table("dvfca_conf", {conftest::options("addon", 20)}));
    ASSERT_EQ(get("dvfca", text, out, err), 0);
    EXPECT_EQ(text, "scsi");
    auto broken = conftest::table("dvfca_conf", {conftest::options("scsi", 20)});
    broken[30] = 'Q';
    fs::remove(host(kKernel + "scsi/dvfca_conf.o"));
    module(kKernel + "scsi/dvfca_conf.o", broken);
    ASSERT_EQ(get("dvfca", text, out, err), 0);
    EXPECT_EQ(text, "addon");
}

} // namespace
