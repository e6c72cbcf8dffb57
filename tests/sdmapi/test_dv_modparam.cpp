// Driver module parameters and the Tanvor switch over the simulator's /sys
// and /etc: the run-time parameter file, the modprobe options line edited
// with every other line kept, and the two stores' failures apart.
#include "ioctl_fleet.h"

#include "sdmapi/dv_modparam.h"
#include "sdmapi/dv_sdapi.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using ioctltest::read_file;
using ioctltest::write_file;

class ModParam : public ioctltest::IoctlLibSim {
protected:
    std::string param() const { return sim->sys_path("module/dvfcdrv/parameters/dv2xtanvor"); }
    std::string conf() const { return sim->root() + "/etc/modprobe.d/dvfcdrv.conf"; }
    int open0()
    {
        int h = 0;
        EXPECT_EQ(SDOpenDevice(0, &h), 0u);
        return h;
    }
};

// Writing "1" must leave a 16-byte block, the digit followed by 15 NULs. A read then takes the
// leading decimal digits, and an empty file reads back as ext status 1. A parameter name the
// driver lacks gives ext 27 on both set and get.
TEST_F(ModParam, RunTimeValueIsOneBlockAndReadsAsANumber)
{
    write_file(param(), "0\n");
    // Both outputs are preset to values the calls never produce, so each check proves the call
    // wrote them.
    uint32_t ext = 9, value = 7;
    dvapi_set_driver_module_param("dv2xtanvor", 1, &ext);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(read_file(param()), std::string("1") + std::string(15, '\0'));
    write_file(param(), "1\n");
    dvapi_get_driver_module_param("dv2xtanvor", &value, &ext);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(value, 1u);
    // An empty parameter file has no number to read, so the get must report failure rather than
    // keep the old value.
    write_file(param(), "");
    dvapi_get_driver_module_param("dv2xtanvor", &value, &ext);
    EXPECT_EQ(ext, 1u);

    dvapi_set_driver_module_param("nosuch", 1, &ext);
    EXPECT_EQ(ext, 27u);
    dvapi_get_driver_module_param("nosuch", &value, &ext);
    EXPECT_EQ(ext, 27u);
}

// Each row gives the file before the edit, the value to write, whether the edit may succeed and
// the expected text after it. The output is compared only when the edit succeeds.
TEST_F(ModParam, OptionsLineEditKeepsEveryOtherLine)
{
    struct Row {
        const char *name;
        std::string before;
        uint32_t value;
        bool ok;
        const char *after;
    };
    // The name matches only as a whole word on a line that starts "options dvfcdrv". If no such
    // word exists, "dv2xtanvor=" is appended to that module's options line, or a new options line
    // is added at the end. The NUL row's input is 30 bytes: 29 bytes of text plus one trailing
    // NUL, which must vanish. The overlong row holds a 259-byte line, 16 + 240 + 3, and is
    // refused.
    const Row rows[] = {
        {"edits the value", "options dvfcdrv dv2xtanvor=0\noptions dvother x=1\n", 1, true,
         "options dvfcdrv dv2xtanvor=1\noptions dvother x=1\n"},
        {"any value in decimal", "options dvfcdrv a=1 dv2xtanvor=17 b=2\n", 0, true, "options dvfcdrv a=1 dv2xtanvor=0 b=2\n"},
        {"a longer name is another word", "options dvfcdrv mydv2xtanvor=0\n", 1, true,
         "options dvfcdrv mydv2xtanvor=0 dv2xtanvor=1\n"},
        {"another module's line is left", "# keep\noptions dvother dv2xtanvor=0\n", 1, true,
         "# keep\noptions dvother dv2xtanvor=0\noptions dvfcdrv dv2xtanvor=1\n"},
        {"appended to the options line", "options dvfcdrv ql=3\nblacklist x\n", 1, true,
         "options dvfcdrv ql=3 dv2xtanvor=1\nblacklist x\n"},
        {"an old writer's NUL goes", std::string("options dvfcdrv dv2xtanvor=1\n\0", 30), 0, true,
         "options dvfcdrv dv2xtanvor=0\n"},
        {"last line without newline", "install x /bin/true", 1, true,
         "install x /bin/true\noptions dvfcdrv dv2xtanvor=1\n"},
        {"empty file", "", 1, false, ""},
        {"line too long", "options dvfcdrv " + std::string(240, 'a') + "=1\n", 1, false, ""},
    };
    for (const Row &r : rows) {
        std::string out;
        EXPECT_EQ(dvapi_edit_module_conf(r.before, "dv2xtanvor", r.value, out), r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(out, r.after) << r.name;
        }
    }
}

TEST_F(ModParam, TanvorSwitchSetsBothStoresAndTellsTheirFailuresApart)
{
    // Handle of device 0, which the switch and status calls below address as port 0.
    int h = open0();
    write_file(param(), "0\n");
    // Only the directory is made, so the first enable must create the configuration file itself.
    fs::create_directories(fs::path(conf()).parent_path());
    // No configuration file: it is created with the one line.
    ASSERT_EQ(SDEnableTanvorFC(h, 0), 0u);
    EXPECT_EQ(read_file(conf()), "options dvfcdrv dv2xtanvor=1\n");
    SD_UINT8 state = 9;
    // Status comes from the run-time parameter, set here to "1" independently of the file.
    write_file(param(), "1\n");
    ASSERT_EQ(SDGetTanvorStatusFC(h, 0, &state), 0u);
    EXPECT_EQ(state, 1);

    write_file(conf(), "options dvfcdrv dv2xtanvor=1\noptions dvother x=1\n");
    ASSERT_EQ(SDDisableTanvorFC(h, 0), 0u);
    EXPECT_EQ(read_file(conf()), "options dvfcdrv dv2xtanvor=0\noptions dvother x=1\n");
    // Only the first two bytes are compared, because the run-time write is a NUL-padded block.
    EXPECT_EQ(read_file(param()).substr(0, 2), std::string("0\0", 2));

    // An empty file cannot be edited: 0x20000078, the run-time value changed.
    write_file(conf(), "");
    // The run-time value is written before the configuration edit is tried. A failed edit
    // therefore still leaves "1" in /sys while the empty file stays empty.
    EXPECT_EQ(SDEnableTanvorFC(h, 0), 0x20000078u);
    EXPECT_EQ(read_file(param())[0], '1');
    EXPECT_EQ(read_file(conf()), "");

    // A link at the configuration: refused, the link and its target unchanged.
    const std::string other = sim->root() + "/etc/other.conf";
    write_file(other, "keep\n");
    fs::remove(conf());
    fs::create_symlink(other, conf());
    // The call refuses to write through a symbolic link, so the link stays a link and its target
    // keeps "keep\n".
    EXPECT_EQ(SDDisableTanvorFC(h, 0), 0x20000078u);
    EXPECT_TRUE(fs::is_symlink(conf()));
    EXPECT_EQ(read_file(other), "keep\n");
    fs::remove(conf());

    // A driver without the parameter: the configuration is left alone.
    fs::remove(param());
    write_file(conf(), "options dvfcdrv dv2xtanvor=0\n");
    // With the parameter file gone, the call fails with 0x20000066 before touching the
    // configuration. The status query fails with the same code.
    EXPECT_EQ(SDEnableTanvorFC(h, 0), 0x20000066u);
    EXPECT_EQ(read_file(conf()), "options dvfcdrv dv2xtanvor=0\n");
    EXPECT_EQ(SDGetTanvorStatusFC(h, 0, &state), 0x20000066u);

    // An unopened handle is rejected with 0x20000065 before either store is touched.
    EXPECT_EQ(SDEnableTanvorFC(h + 40, 0), 0x20000065u);
    // Only dvfcdrv.conf may remain, so no scratch file from an edit may be left next to it.
    for (const auto &e : fs::directory_iterator(sim->root() + "/etc/modprobe.d"))
        EXPECT_EQ(e.path().filename(), "dvfcdrv.conf") << "a private file was left";
}

} // namespace
