// Hand-built ports for the template compilers: chip type by device ID, chip
// revision, and subsystem IDs in the NVRAM image read through a scripted
// variable reader; the configuration folder in a fresh working folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Linux/src/oss.h"
#include "common/core/core_trc.h"
#include "common/core/sdm_device.h"
#include "sdmapi/dv_nvram.h"
#include "tests/tmp_workdir.h"

namespace tmpltest {

constexpr uint16_t kSsvid = 0xC3D5;
constexpr uint16_t kSsdid = 0x0171;

inline uint16_t device_id_of(int trc) {
    switch (trc) {
    case 12: return 0x7380;
    case 15: return 0x8110;
    case 17: return 0x8210;
    case 21: return 0x8310;
    case 24: return 0x7460;
    case 27: return 0x7800;
    default: return 0x7520;
    }
}

inline SDMDevice make_device(int trc, uint16_t chip = 1, uint16_t ssvid = kSsvid, uint16_t ssdid = kSsdid) {
    SDMDevice d{};
    d.DeviceNumber = 1;
    d.DeviceChipProperty.DeviceID = device_id_of(trc);
    d.DeviceChipProperty.ChipType = chip;
    d.DeviceNodeProperty.InterfaceType = 1;
    d.DeviceCurrentNVRAM[504] = static_cast<uint8_t>(ssvid);
    d.DeviceCurrentNVRAM[505] = static_cast<uint8_t>(ssvid >> 8);
    d.DeviceCurrentNVRAM[506] = static_cast<uint8_t>(ssdid);
    d.DeviceCurrentNVRAM[507] = static_cast<uint8_t>(ssdid >> 8);
    return d;
}

// The NVRAM variable reader takes the IDs from the record's image; the
// configuration folder is the working folder.
class TemplatePorts : public testing::Test {
protected:
    void SetUp() override {
        calls = *core_trc;
        calls.get_variable_value = [](int32_t, const uint8_t *nvram, uint32_t variable) -> uint32_t {
            const uint32_t at = variable == NVRAM_VAR_SUBSYSTEM_VENDOR_ID1 ? 504 : 506;
            return nvram[at] | nvram[at + 1] << 8;
        };
        prev = core_trc_install(&calls);
        prev_config = OSSGetConfigPath();
        OSSSetConfigPath((dir.path() + "/").c_str());
    }
    void TearDown() override {
        core_trc_install(prev);
        OSSSetConfigPath(prev_config.c_str());
    }
    std::string write(const std::string &name, const std::string &text) {
        const std::string path = dir.file(name);
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f) return path;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return path;
    }

    testsupport::TmpWorkDir dir;
    core_trc_calls calls{};
    const core_trc_calls *prev = nullptr;
    std::string prev_config;
};

} // namespace tmpltest
