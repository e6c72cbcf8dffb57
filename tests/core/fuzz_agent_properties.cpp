// Fuzz target: the settings file reader and rewriter. The input becomes
// agent.properties in a folder of the working directory; the loaders, the
// password check and a lookup read it, and the rewrite of a key taken from the
// input and of a new key runs over its text in memory (the file's replacement
// by rename, the same for any input, is left out: it costs a disk flush per
// input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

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
        OSSSetConfigPath(d.c_str());
        CoreSetQuietMode(1);
        CoreInitialize(); // once: it names the settings file
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = folder() + "agent.properties";
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // A new file each time: truncating the old one would have the file system
    // flush it.
    std::filesystem::remove(path);
    coretest::write_file(path, std::string(text));

    CoreLoadPollingInterval();
    CoreLoadFabricScanning();
    CoreLoadQuietMode();
    CoreGetFlashUpdateConfig();
    CoreValidateConfigurationPassword("secret");
    int state = 0;
    CoreGetTargetBeaconState("node.agent.target.beacon.0.0011223344556677", &state);

    // A key taken from the input itself, so that rewrites hit real lines.
    std::string key(text.substr(0, 24));
    key = key.substr(0, key.find_first_of(std::string("=\r\n\0", 4)));
    if (key.empty())
        key = "node.agent.polling.interval";
    FILE *fp = PrefOpenPreferenceFile(path.c_str());
    if (fp) {
        PrefGetProperty(fp, key.c_str());
        PrefClosePreferenceFile(fp);
    }
    PrefSetPropertyText(PrefSetPropertyText(text, key.c_str(), "1"), "node.agent.fuzz", "2");
    CoreSetQuietMode(1);
    return 0;
}
