// The command-line parser over any words: no read or write outside a buffer,
// no leak of the kept words, and a status from its fixed set.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/core_pref.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/output.h"

namespace {

// "-trace" opens its log in the working directory: keep that out of the tree.
void EnterScratch()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/ostrel-fuzz.XXXXXX";
    if (!::mkdtemp(tmpl))
        std::abort();
    static std::string dir = tmpl;
    std::filesystem::current_path(dir);
    std::atexit([] {
        ZELKUnInitializeLogFile();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EnterScratch();
    // Words are separated by zero bytes, as the kernel hands them over.
    std::vector<std::string> words{"ostrel"};
    std::string w;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(w);
            w.clear();
        } else {
            w.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(w);
    std::vector<char *> argv;
    for (auto &s : words)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    CoreSetQuietMode(1);
    int32_t rc = ParseArg(static_cast<int>(words.size()), argv.data());
    ZELKUnInitializeLogFile();
    SetCoreEnableDebugMessage(0);
    if (argumentCount != 0)
        std::abort();
    switch (rc) {
    case PARSE_RUN:
        if (g_CmdOperation < OSTREL_OP_HOST_INFO || g_CmdOperation > OSTREL_OP_FDT)
            std::abort();
        if (std::string(FileName).size() >= FILE_NAME_SIZE)
            std::abort();
        break;
    case PARSE_USAGE:
    case PARSE_VERSION:
    case PARSE_INVALID:
    case PARSE_NO_MEMORY:
    case PARSE_BAD_ADAPTER:
        break;
    default:
        std::abort();
    }
    return 0;
}
