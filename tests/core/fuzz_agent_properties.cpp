// Fuzz target: the settings file reader and rewriter. The input becomes
// agent.properties in a folder of the working directory; start-up loads it,
// then lookups and a rewrite run over it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Linux/src/oss.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "tests/core/core_test_support.h"

namespace {

const std::string &folder()
{
    static const std::string dir = [] {
        std::string d = std::filesystem::current_path().string() + "/fuzz_agent_properties.d/";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = folder() + "agent.properties";
    coretest::write_file(path, std::string(reinterpret_cast<const char *>(data), size));

    OSSSetConfigPath(folder().c_str());
    CoreSetQuietMode(1);
    CoreInitialize();
    CoreValidateConfigurationPassword("secret");
    int state = 0;
    CoreGetTargetBeaconState("node.agent.target.beacon.0.0011223344556677", &state);

    // A key taken from the input itself, so that rewrites hit real lines.
    std::string key = size ? std::string(reinterpret_cast<const char *>(data), size < 24 ? size : 24) : std::string();
    key = key.substr(0, key.find_first_of(std::string("=\r\n\0", 4)));
    if (key.empty())
        key = "node.agent.polling.interval";
    FILE *fp = PrefOpenPreferenceFile(path.c_str());
    if (fp) {
        PrefGetProperty(fp, key.c_str());
        PrefSetProperty(fp, key.c_str(), "1");
        PrefSetProperty(fp, "node.agent.fuzz", "2");
        PrefGetProperty(fp, "node.agent.fuzz");
        PrefClosePreferenceFile(fp);
    }
    CoreLoadQuietMode();
    return 0;
}
