// Management calls of the device API: the udevadm check and a word splitter
// shared by the host-file editors. The persistent LUN names are in
// dv_lunname.cpp.
#include "sdmapi/dv_mgmt.h"

#include <sys/stat.h>

#include "sdmapi/dv_os.h"

// 1 while udevadm is there; the udev-rule writer picks its match keys by it.
uint8_t is_udevadm = 1;

void dvapi_is_udevadm_supported()
{
    struct stat st;
    if (dv_os->stat("/sbin/udevadm", &st) != 0)
        is_udevadm = 0;
}

std::vector<std::string_view> dvapi_split_blanks(std::string_view line)
{
    std::vector<std::string_view> out;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i]))
            i++;
        size_t start = i;
        while (i < line.size() && !blank(line[i]))
            i++;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}
