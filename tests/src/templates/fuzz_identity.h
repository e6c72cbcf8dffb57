// The fixed port the template fuzz targets compile for: its chip type from a
// byte of the input, its subsystem IDs C3D5/0171 read from the NVRAM image.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/core/core_trc.h"
#include "common/core/sdm_device.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_nvram.h"

namespace tmplfuzz {

inline constexpr int kTrcTypes[] = {12, 15, 17, 21, 24, 25, 27};

inline SDMDevice port(uint8_t selector) {
    static const uint16_t ids[] = {0x7380, 0x8110, 0x8210, 0x8310, 0x7460, 0x7520, 0x7800};
    SDMDevice d{};
    d.DeviceChipProperty.DeviceID = ids[selector % 7];
    d.DeviceChipProperty.ChipType = static_cast<uint16_t>(1 + (selector >> 7));
    d.DeviceNodeProperty.InterfaceType = 1;
    d.DeviceCurrentNVRAM[504] = 0xD5;
    d.DeviceCurrentNVRAM[505] = 0xC3;
    d.DeviceCurrentNVRAM[506] = 0x71;
    d.DeviceCurrentNVRAM[507] = 0x01;
    return d;
}

// The NVRAM reader over the record's image; quiet console.
inline void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    static core_trc_calls calls = *core_trc;
    calls.get_variable_value = [](int32_t, const uint8_t *nvram, uint32_t variable) -> uint32_t {
        const uint32_t at = variable == NVRAM_VAR_SUBSYSTEM_VENDOR_ID1 ? 504 : 506;
        return nvram[at] | nvram[at + 1] << 8;
    };
    core_trc_install(&calls);
    static FILE *sink = std::fopen("/dev/null", "w");
    g_fp = sink;
}

// The bytes as a file that lives only in memory: its path, or "" when none.
class MemFile {
public:
    MemFile(const uint8_t *data, size_t size) : fd_(memfd_create("template", 0)) {
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    const char *path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

} // namespace tmplfuzz
