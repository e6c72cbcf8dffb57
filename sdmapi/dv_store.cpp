// The store file and its backup, written through the host-file writer.
#include "sdmapi/dv_store.h"

#include <cerrno>
#include <iterator>
#include <string_view>
#include <fcntl.h>

#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_oldstore.h"
#include "sdmapi/dv_types.h"

bool dvapi_plain_module_name(const char *name)
{
    if (!name)
        return false;
    size_t n = 0;
    for (; name[n]; n++) {
        char c = name[n];
        if (n >= 15 || !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return n > 0;
}

std::string dvapi_store_path(const char *driver) { return std::string("/etc/") + driver + ".conf"; }

uint32_t dvapi_get_opt_from_file(const char *driver, std::string &text)
{
    text.clear();
    if (!dvapi_plain_module_name(driver))
        return SDERR_CONFIG_FAILED;
    // The text must end within its buffer: a file that fills it is refused.
    if (!dv_read_small_file(dvapi_store_path(driver).c_str(), text, DV_STORE_TEXT_SIZE - 1)) {
        text.clear();
        return SDERR_CONFIG_FAILED;
    }
    // The store ends at its first NUL, as a text does.
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return 0;
}

uint32_t dvapi_save_line_to_file(const char *driver, const std::string &text)
{
    if (!dvapi_plain_module_name(driver))
        return SDERR_CONFIG_FAILED;
    const std::string path = dvapi_store_path(driver);
    const std::string bak = path + ".bak";
    dv_host_lock lock(path.c_str());
    if (!lock)
        return SDERR_CONFIG_FAILED;
    std::string old;
    bool had = dv_read_small_file(path.c_str(), old, DV_STORE_TEXT_SIZE * 4, O_NOFOLLOW);
    if (!had && errno != ENOENT)
        return SDERR_CONFIG_FAILED;
    if (had) {
        if (dv_replace_file(bak.c_str(), old, 0644) != dv_replace_result::ok)
            return SDERR_CONFIG_FAILED;
    } else if (dv_os->unlink(bak.c_str()) != 0 && errno != ENOENT) {
        return SDERR_CONFIG_FAILED;
    }
    if (dv_replace_file(path.c_str(), text, 0644) != dv_replace_result::ok)
        return SDERR_CONFIG_FAILED;
    return 0;
}

void dvapi_restore_config_file(const char *driver)
{
    if (!dvapi_plain_module_name(driver))
        return;
    const std::string path = dvapi_store_path(driver);
    dv_host_lock lock(path.c_str());
    if (!lock)
        return;
    std::string old;
    if (dv_read_small_file((path + ".bak").c_str(), old, DV_STORE_TEXT_SIZE * 4, O_NOFOLLOW))
        dv_replace_file(path.c_str(), old, 0644);
    else if (errno == ENOENT)
        dv_os->unlink(path.c_str());
}

uint32_t dvapi_read_store_text(const char *driver, std::string &text)
{
    if (dvapi_get_opt_vals(driver, text) == 0)
        return 0;
    return dvapi_get_opt_from_file(driver, text);
}

namespace {

// The options line of `driver` in a module configuration line: the position
// right after "options <driver>" when a character follows it on the line,
// else npos. Comment lines have none.
size_t options_end(std::string_view line, const char *driver)
{
    if (dv_is_comment_line(line))
        return std::string_view::npos;
    const std::string search = std::string("options ") + driver;
    size_t at = line.find(search);
    if (at == std::string_view::npos)
        return at;
    size_t end = at + search.size();
    return end < line.size() && line[end] != '\n' ? end : std::string_view::npos;
}

} // namespace

uint32_t dvapi_read_old_conf_file(const char *driver, uint8_t *inline_list)
{
    if (inline_list)
        *inline_list = 0;
    if (!dvapi_plain_module_name(driver))
        return SDERR_CONFIG_FAILED;
    std::string text;
    bool read = false;
    for (const char *p : DV_OLD_CONF_FILES) {
        if (dv_read_small_file(p, text, DV_MODULE_CONF_LIMIT)) {
            read = true;
            break;
        }
        if (errno != ENOENT)
            return SDERR_CONFIG_FAILED;
    }
    if (!read)
        return SDERR_CONFIG_FAILED;
    bool found = false;
    dv_each_line(text, [&](std::string_view l) {
        if (!found && options_end(l, driver) != std::string_view::npos && l.find("dv2xopts=") != std::string_view::npos)
            found = true;
    });
    if (inline_list)
        *inline_list = found ? 1 : 0;
    return 0;
}

uint32_t dvapi_update_old_conf_file(const char *driver, uint32_t)
{
    if (!dvapi_plain_module_name(driver))
        return SDERR_CONFIG_FAILED;
    dv_host_lock lock(DV_MODULE_CONF_LOCK);
    if (!lock)
        return SDERR_CONFIG_FAILED;
    std::string text, path;
    size_t which = 0;
    for (; which < std::size(DV_MODULE_CONF_FILES); which++) {
        if (dv_read_small_file(DV_MODULE_CONF_FILES[which], text, DV_MODULE_CONF_LIMIT)) {
            path = DV_MODULE_CONF_FILES[which];
            break;
        }
        if (errno != ENOENT)
            return SDERR_CONFIG_FAILED;
    }
    if (path.empty())
        return SDERR_CONFIG_FAILED;
    // The modprobe files take no "dv2xuseextopts=".
    const bool modprobe = which == 1 || which == 2;
    std::string out;
    bool named = false, cut = false;
    dv_each_line(text, [&](std::string_view l) {
        size_t end = options_end(l, driver);
        if (end == std::string_view::npos) {
            out += l;
            return;
        }
        named = true;
        const bool lf = !l.empty() && l.back() == '\n';
        std::string line(l.substr(0, l.size() - (lf ? 1 : 0)));
        bool changed = false;
        // The inline list, and whatever follows it, goes: the old file is
        // kept as ".zbak". Only a list after the driver's name is its own:
        // cutting at one before it would drop the options line.
        const bool switching = line.find("dv2xuseextopts=") == std::string::npos && !modprobe;
        size_t opts = switching ? line.find("dv2xopts=", end) : std::string::npos;
        // A ConfigRequired= inside the part that goes would go with it: the
        // part that stays decides whether the key is added.
        if (std::string_view(line).substr(0, opts).find("ConfigRequired=") == std::string_view::npos) {
            const std::string key = " ConfigRequired=1";
            line.insert(end, key);
            if (opts != std::string::npos)
                opts += key.size();
            changed = true;
        }
        if (switching) {
            if (opts != std::string::npos) {
                line.resize(opts > 0 ? opts - 1 : 0);
                cut = true;
            }
            line += " dv2xuseextopts=1";
            changed = true;
        }
        out += line;
        if (lf || changed)
            out += '\n';
    });
    if (!named)
        out += std::string("\noptions ") + driver + (modprobe ? " ConfigRequired=1\n" : " ConfigRequired=1 dv2xuseextopts=1\n");
    if (out == text)
        return 0;
    const std::string zbak = path + ".zbak";
    if (dv_replace_file(path.c_str(), out, 0644, cut ? zbak.c_str() : nullptr) != dv_replace_result::ok)
        return SDERR_CONFIG_FAILED;
    return 0;
}
