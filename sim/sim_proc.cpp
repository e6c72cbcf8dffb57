/*
 * Answers the shell pipelines that the device API's load runs against the helper module with fixed
 * text and exit codes chosen by one HelperModule state, and registers the API's character driver.
 * The modinfo vermagic line follows the Sim's uname, so only other_kernel reports a release that
 * differs from the running one.
 */
#include "sim/sim_proc.h"

#include "sim/sim.h"

#include <string>

namespace dvsim {

const char *const kLsmodHelper = "lsmod 2> /dev/null | grep zioctlmod";
const char *const kModinfoName = "modinfo zioctlmod 2> /dev/null | grep -o zioctlmod";
const char *const kModinfoVermagic = "modinfo zioctlmod 2> /dev/null | grep vermagic";
const char *const kLsmodDriver = "lsmod 2> /dev/null | grep -o ^dvfcdrv";
const char *const kDriverSuffix =
    "cat /proc/scsi/dvfcdrv/* 2> /dev/null | grep -m 1 Driver | cut -d , -f 2 | cut -d - -f 2";
const char *const kModprobeHelper = "modprobe zioctlmod";

void script_helper_module(Sim &sim, HelperModule state)
{
    struct utsname u;
    // A failed uname leaves the release as "unknown".
    std::string release = sim.calls().uname(&u) == 0 ? u.release : "unknown";
    // Loaded counts as not installed here, so modinfo prints nothing and exits 1 both for absent
    // and for loaded.
    bool installed = state != HelperModule::absent && state != HelperModule::loaded;

    // What each pipeline prints as a whole.
    sim.on_command(kLsmodHelper, state == HelperModule::loaded ? "zioctlmod              61440  0\n" : "", 0);
    sim.on_command(kModinfoName, installed ? "zioctlmod\nzioctlmod\n" : "", installed ? 0 : 1);
    std::string built_for = state == HelperModule::other_kernel ? "2.6.9-11.EL" : release;
    sim.on_command(kModinfoVermagic, installed ? "vermagic:       " + built_for + " SMP gcc-3.4\n" : "",
                   installed ? 0 : 1);
    // The FC driver is listed in every state.
    sim.on_command(kLsmodDriver, "dvfcdrv\n", 0);
    // The suffix of the driver version in the driver's /proc/scsi text:
    // "d5" for the distribution's build, "k" for the maker's, "debug" for a debug build.
    const char *suffix = state == HelperModule::vendor_driver  ? "k\n"
                         : state == HelperModule::debug_driver ? "debug\n"
                                                               : "d5\n";
    sim.on_command(kDriverSuffix, suffix, 0);
    sim.on_command(kModprobeHelper, "", 0);
}

dev_t register_api_node(Sim &sim)
{
    return sim.register_chrdev("dv2xapidev");
}

} // namespace dvsim
