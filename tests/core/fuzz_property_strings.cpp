// Fuzz target: the per-adapter property rewrite. The input's first line is
// the "key=value" text to set, the rest the settings file. After a rewrite
// every key=value line that was not the target is still there; after a
// refusal the file is unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_pref.h"
#include "common/core/core_propstr.h"
#include "common/core/core_runtime.h"
#include "tests/core/core_test_support.h"

namespace {

const std::string &folder()
{
    static const std::string dir = [] {
        std::string d = std::filesystem::current_path().string() + "/fuzz_property_strings.d/";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t nl = input.find('\n');
    std::string setting(input.substr(0, nl));
    std::string before(nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1));
    const std::string path = folder() + "agent.properties";
    coretest::write_file(path, before);
    OSSSetConfigPath(folder().c_str());
    CoreSetQuietMode(1);
    CoreInitialize();

    // The text as a C string ends at its first NUL.
    std::string_view given(setting.c_str());
    size_t eq = given.find('=');
    std::string_view key = eq == std::string_view::npos ? given : given.substr(0, eq);

    int rc = CoreSetStringIntoPropertiesFile(setting.c_str(), 0);
    std::string after = coretest::read_file(path);
    if (rc != 0) {
        if (rc != -1 || after != before)
            std::abort();
        return 0;
    }
    std::vector<std::string_view> kept = lines_of(after);
    size_t from = 0;
    for (std::string_view line : lines_of(before)) {
        size_t leq = line.find('=');
        if (line.empty() || line.front() == '#' || leq == std::string_view::npos)
            continue;
        if (line.substr(0, leq) == key)
            continue;
        // The other settings keep their order, so each is looked for after the last.
        bool found = false;
        while (from < kept.size() && !found)
            found = kept[from++] == line;
        if (!found)
            std::abort();
    }
    char value[CORE_PROPERTY_VALUE_SIZE];
    CoreGetStringValueFromPropertiesFile(std::string(key).c_str(), value);
    return 0;
}
