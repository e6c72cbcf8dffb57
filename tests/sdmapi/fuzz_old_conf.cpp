// Fuzz target: the old module-configuration scan and its switch to the new
// store, over arbitrary file contents in the simulator's /etc. The first
// byte picks which of the module configuration files holds the rest. The
// switch must succeed, leave an options line of the driver that asks for the
// new store, and change nothing when run again over its own output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_store.h"
#include "sim/sim.h"

namespace {

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // On a tmpfs when none is named: the writer syncs every file it writes.
    static const int base = ::setenv("DVSIM_BASE", "/dev/shm", 0);
    static dvsim::Sim sim;
    (void)base;
    if (size == 0)
        return 0;
    const size_t which = data[0] % std::size(DV_MODULE_CONF_FILES);
    for (const char *p : DV_MODULE_CONF_FILES) {
        std::remove(sim.map_path(p).c_str());
        std::remove(sim.map_path(std::string(p) + ".zbak").c_str());
    }
    const std::string path = sim.map_path(DV_MODULE_CONF_FILES[which]);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data + 1), std::streamsize(size - 1));

    uint8_t inline_list = 9;
    const uint32_t read_rc = dvapi_read_old_conf_file("dvfcdrv", &inline_list);
    if (read_rc == 0 ? inline_list > 1 : inline_list != 0)
        std::abort();
    if (dvapi_update_old_conf_file("dvfcdrv", 0) != 0)
        std::abort();
    const std::string once = read_all(path);
    bool asks = false;
    std::istringstream lines(once);
    // The key is looked for in the whole line that names the driver: a line
    // that holds it before the name is left as it is.
    for (std::string l; std::getline(lines, l);) {
        if (l.find("options dvfcdrv") != std::string::npos && l.find("ConfigRequired=") != std::string::npos)
            asks = true;
    }
    if (!asks)
        std::abort();
    if (dvapi_update_old_conf_file("dvfcdrv", 0) != 0 || read_all(path) != once)
        std::abort();
    // The simulator counts every fault key asked, and each rewrite asks for a
    // temporary of a new name: kept over the campaign, the counts grow with
    // every input, which libFuzzer takes for a leak and scans for each time.
    sim.faults().reset_counts();
    return 0;
}
