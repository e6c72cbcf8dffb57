// Fuzz target: the EDIF configuration file reader and writer. Any bytes are
// read as the file; a list that was read is written out, and reading that
// text again must give the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/core/core_edif.h"
#include "tests/core/core_test_support.h"

namespace {

const std::string &folder()
{
    static const std::string dir = [] {
        std::string d = std::filesystem::current_path().string() + "/fuzz_edif_config.d/";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

bool same_text(const char *a, const char *b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

bool same_node(const EDIFCONF &a, const EDIFCONF &b)
{
    if (!same_text(a.name, b.name) || a.group != b.group || a.type != b.type || a.idx != b.idx ||
        a.value.disabled != b.value.disabled)
        return false;
    if (a.type == EDIF_TYPE_INTEGER)
        return a.value.ival == b.value.ival;
    if (a.type == EDIF_TYPE_STRING || a.type == EDIF_TYPE_COMMENT)
        return same_text(a.value.sval, b.value.sval);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string in = folder() + "in.conf";
    const std::string out = folder() + "out.conf";
    coretest::write_file(in, std::string(reinterpret_cast<const char *>(data), size));
    std::filesystem::remove(out);

    PEDIFCONF first = nullptr;
    int rc = CoreEDifConfigCreateListFromFile(&first, in.c_str());
    if (rc == -1) {
        if (first)
            std::abort();
        return 0;
    }
    if (rc != 1)
        std::abort();
    int written = CoreEDifConfigWriteToFile(first, out.c_str());
    // A list whose lines would not read back is not written at all.
    if (written == -1 && (!first || std::filesystem::exists(out)))
        std::abort();
    if (written != -1 && written != (first ? 1 : 0))
        std::abort();
    if (written == 1) {
        PEDIFCONF second = nullptr;
        if (CoreEDifConfigCreateListFromFile(&second, out.c_str()) != 1)
            std::abort();
        PEDIFCONF a = first, b = second;
        for (; a && b; a = a->next, b = b->next)
            if (!same_node(*a, *b))
                std::abort();
        if (a || b)
            std::abort();
        CoreEDifConfigDestroyList(&second);
    }

    // The searches over whatever was read.
    int idx = 0;
    configGetDisabledRemotesGroupIndex(first, "remote_", nullptr, EDIF_GROUP_REMOTE, &idx);
    configSearchGroupEntry(first, "remote_1", "wwpn", EDIF_GROUP_REMOTE, &idx);
    configGetRekeyGroupIndex(first, "rekey_config", "rekey_", EDIF_GROUP_REKEY_CONFIG, &idx);
    configFindDuplicateStringValue(first, "x", EDIF_GROUP_SHARED_SECRET);
    CoreEDifConfigDisplay(first);
    CoreEDifConfigDestroyList(&first);
    return 0;
}
