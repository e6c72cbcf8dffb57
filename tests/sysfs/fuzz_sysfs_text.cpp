// Fuzz target: the readers of sysfs attribute text (hexadecimal names, SCSI
// device names, NVMe controller addresses, typed attribute reads).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t out_size = data[0] % 24;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *cstr = text.c_str(); // cut at the first zero byte, as a C text is

    uint8_t out[24];
    dvsysfs_to_array_hex(out, cstr, out_size);
    dvsysfs_get_target_id(cstr);
    dvsysfs_get_lun_no(cstr);

    uint8_t wwnn[8], wwpn[8];
    dvsysfs_address_host_wwpn(text, wwpn);
    dvsysfs_address_target_wwpn(text, wwpn);
    dvsysfs_address_names(text, wwnn, wwpn);

    std::string copy = text;
    dvsysfs_remove_end_newline(copy.data());
    dvsysfs_memstr(reinterpret_cast<uint8_t *>(copy.data()), "DVID", static_cast<uint32_t>(copy.size()));

    // The typed readers, over the text as an attribute file.
    char path[64];
    snprintf(path, sizeof path, "fuzz_sysfs_text.%d.attr", static_cast<int>(getpid()));
    if (FILE *f = fopen(path, "wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        char val[16];
        dvsysfs_get_str_attr(path, val, 1 + out_size % 16);
        uint8_t hex[16];
        dvsysfs_get_hex_attr(path, hex, out_size % 16);
        dvsysfs_get_int_attr(path);
        dvsysfs_get_long_attr(path);
        unlink(path);
    }
    return 0;
}
