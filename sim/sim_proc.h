// What the device API's load reads of the host besides the driver: the helper
// ioctl module of 2.6.9 kernels as lsmod, modinfo and the driver's /proc/scsi
// text show it, and the API's character driver in /proc/devices.
#pragma once

#include <sys/types.h>

namespace dvsim {

class Sim;

// The helper module's state, as the load's shell commands see it.
enum class HelperModule {
    absent,        // not installed, not loaded
    loaded,        // lsmod lists it
    loadable,      // installed for the running kernel, driver is the distribution's build
    other_kernel,  // installed, but built for another kernel release
    vendor_driver, // installed, but the loaded FC driver is the maker's own build
    debug_driver,  // installed, but the loaded FC driver is a debug build
};

// Scripts the load's lsmod, modinfo and /proc/scsi commands for `state`, and
// modprobe (which succeeds). The kernel release the module is built for is
// taken from the Sim's uname.
void script_helper_module(Sim &sim, HelperModule state);

// The exact command lines of the helper-module checks.
extern const char *const kLsmodHelper;
extern const char *const kModinfoName;
extern const char *const kModinfoVermagic;
extern const char *const kLsmodDriver;
extern const char *const kDriverSuffix;
extern const char *const kModprobeHelper;

// Registers the API's character driver "dv2xapidev" (listed in /proc/devices)
// and returns its device number.
dev_t register_api_node(Sim &sim);

} // namespace dvsim
