// Fuzz target: the udev rule parser over arbitrary lines and the rules-file
// edits over arbitrary files. Input: identifier, NUL, names, NUL, the file.
// A parsed rule renders to a line that parses to the same rule; adding the
// same names twice gives the first result again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sdmapi/dv_mgmt.h"

namespace {

std::string_view next_field(std::string_view &rest)
{
    size_t nul = rest.find('\0');
    std::string_view field = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    return field;
}

bool same(const UDEV_RULE &a, const UDEV_RULE &b)
{
    return a.KERNEL == b.KERNEL && a.SUBSYSTEM == b.SUBSYSTEM && a.SYSFS == b.SYSFS && a.GUID == b.GUID &&
           a.symlink == b.symlink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    const std::string_view guid = next_field(rest);
    const std::string_view names = next_field(rest);
    const std::string_view file = rest;

    std::string_view lines = file;
    while (!lines.empty()) {
        size_t nl = lines.find('\n');
        std::string_view line = lines.substr(0, nl);
        lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
        UDEV_RULE r, back;
        std::string rendered;
        if (!dvapi_convert_udevrule_to_obj(line, r) || dvapi_convert_udevobj_to_rule(r, rendered) != 0)
            continue;
        if (rendered.size() > DV_UDEV_RULE_MAX || rendered.back() != '\n')
            std::abort();
        if (!dvapi_convert_udevrule_to_obj(rendered, back) || !same(r, back))
            std::abort();
    }

    std::string out, again, removed, found;
    if (dvapi_udev_rules_add(file, guid, names, out)) {
        if (!dvapi_udev_rules_add(out, guid, names, again) || again != out)
            std::abort();
    }
    dvapi_udev_rules_remove(file, guid, names, removed);
    if (dvapi_udev_rules_find(file, guid, found) && found.size() >= DV_UDEV_NAME_SIZE)
        std::abort();
    return 0;
}
