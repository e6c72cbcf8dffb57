// What the Gresk and Tolva update tests share: image files built from a
// family image, and region calls whose answers a test scripts (0: the real
// call's answer).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/imgbuild.h"

namespace drvtest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRunning = sweep::kEngineRunningAttributes;

inline void write_file(const std::string &name, const Bytes &b) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Where each component of a built image lies.
struct Built {
    Bytes file;
    dvsim::Layout layout;
    dvsim::Image image;
    Bytes component(uint32_t region) const {
        for (size_t i = 0; i < image.components.size(); ++i)
            if (image.components[i].region == region) return image.components[i].bytes;
        return {};
    }
};

inline Built build(const dvsim::Image &im) {
    Built b;
    b.image = im;
    b.file = dvsim::build_image(im, &b.layout);
    return b;
}

// Answers the tests script; the rest are the real calls. Each file scripts
// the region write in its own way.
inline uint32_t g_activate = 0, g_write = 0, g_attributes = 0;
inline SD_UINT32 scripted_activate(int d, SD_UINT32 p) {
    return g_activate ? g_activate : SDOnlineActivateFlashUpdate(d, p);
}
inline SD_UINT32 scripted_attributes(int d, SD_UINT32 p, SD_UINT64 a, SD_UINT32 o) {
    return g_attributes ? g_attributes : SDSendFlashUpdateFWAttributes(d, p, a, o);
}

} // namespace drvtest
