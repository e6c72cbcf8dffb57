// The store file and its backup, written through the host-file writer.
#include "sdmapi/dv_store.h"

#include <cerrno>
#include <fcntl.h>

#include "sdmapi/dv_io.h"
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
    std::string old;
    if (dv_read_small_file((path + ".bak").c_str(), old, DV_STORE_TEXT_SIZE * 4, O_NOFOLLOW))
        dv_replace_file(path.c_str(), old, 0644);
    else if (errno == ENOENT)
        dv_os->unlink(path.c_str());
}
