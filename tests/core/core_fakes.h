// A fixture that answers the core's outside calls (NVRAM, NVRAM variables,
// the management calls) from plain fields and keeps the core log's lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "common/core/core_mgmt.h"
#include "common/core/core_trc.h"
#include "tests/core/fw_fixtures.h"

class CoreFakes : public ::testing::Test {
protected:
    // NVRAM variables live at the byte of their number in this model.
    static inline uint32_t nvram_status;
    static inline uint8_t nvram_answer[SDM_NVRAM_SIZE];
    // Each fake appends one line here, so a test can check both which outside calls were made and
    // their order.
    static inline std::vector<std::string> trail;  // the outside calls in order
    static inline std::vector<std::string> logs;
    static inline uint32_t lockdown_status;
    static inline SYSTEM_LOCKDOWN_INFO lockdown_answer;
    static inline uint32_t scm_status;
    static inline SCMHOSTCONFIG scm_sent, scm_answer;
    static inline std::string host_type;

    // These are the fixture's own tables that get installed; the prev_ pointers keep the tables
    // that were active before, so TearDown can put them back.
    core_trc_calls trc{};
    core_mgmt_calls mgmt{};
    const core_trc_calls *prev_trc = nullptr;
    const core_mgmt_calls *prev_mgmt = nullptr;

    // Formats into 512 bytes, cutting longer text, and stores the line prefixed with the log type.
    static void note(int type, const char *format, ...) {
        char text[512];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        logs.push_back(std::to_string(type) + " " + text);
    }

    // Matches any part of any line, so a test can check a fragment without knowing the rest of the
    // line.
    bool logged(const std::string &text) const {
        for (const std::string &l : logs)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    void SetUp() override {
        nvram_status = 0;
        std::memset(nvram_answer, 0, sizeof nvram_answer);
        trail.clear();
        logs.clear();
        lockdown_status = 0;
        std::memset(&lockdown_answer, 0, sizeof lockdown_answer);
        scm_status = 0;
        std::memset(&scm_sent, 0, sizeof scm_sent);
        std::memset(&scm_answer, 0, sizeof scm_answer);
        host_type = "Linux x86_64";

        // The fixture starts from a copy of the current table, so entries it does not replace keep
        // their previous behaviour.
        trc = *core_trc;
        trc.log = note;
        trc.get_host_information = [](HostInformation *host) {
            std::snprintf(reinterpret_cast<char *>(host->HostType), sizeof host->HostType, "%s", host_type.c_str());
            return 0;
        };
        trc.get_nvram = [](int32_t, uint32_t port, uint32_t mode, uint8_t *buf, uint32_t size) -> uint32_t {
            trail.push_back("nvram " + std::to_string(port) + " " + std::to_string(mode) + " " + std::to_string(size));
            // After a failed read the buffer is filled with 0xEE, so code that goes on using it
            // shows up in a test; a successful read copies at most SDM_NVRAM_SIZE bytes.
            if (nvram_status) std::memset(buf, 0xEE, size);  // a failed read may leave anything
            else std::memcpy(buf, nvram_answer, std::min<size_t>(size, sizeof nvram_answer));
            return nvram_status;
        };
        trc.get_variable_value = [](int32_t, const uint8_t *img, uint32_t var) -> uint32_t {
            trail.push_back("get " + std::to_string(var));
            // The variable number is used directly as a byte index into the image, so it has to
            // lie inside the buffer.
            return img[var];
        };
        trc.set_variable_value = [](int32_t, uint8_t *img, uint32_t var, uint32_t value) -> uint32_t {
            trail.push_back("set " + std::to_string(var));
            // Only the low byte of the value is kept: 0x1FF is stored as 0xFF.
            img[var] = uint8_t(value);
            return 0;
        };
        mgmt = *core_mgmt;
        mgmt.get_lockdown_state = [](int, uint16_t port, SYSTEM_LOCKDOWN_INFO *info) -> uint32_t {
            trail.push_back("lockdown " + std::to_string(port));
            *info = lockdown_answer;
            return lockdown_status;
        };
        mgmt.send_scm_mgmt = [](int, uint16_t port, SCMHOSTCONFIG *config) -> uint32_t {
            trail.push_back("scm " + std::to_string(port) + " " + std::to_string(config->Controls));
            // The request is saved as sent, before any answer is written back; only a successful
            // call with Controls 8 returns scm_answer's Profile.
            scm_sent = *config;
            if (scm_status == 0 && config->Controls == 8) config->Profile = scm_answer.Profile;
            return scm_status;
        };
        // Each install returns the table it replaces; TearDown reinstalls that table, so one
        // test's fakes never reach the next test.
        prev_trc = core_trc_install(&trc);
        prev_mgmt = core_mgmt_install(&mgmt);
    }
    void TearDown() override {
        core_trc_install(prev_trc);
        core_mgmt_install(prev_mgmt);
    }

    // A zeroed record of a port of the first chip with that TRC type.
    static std::unique_ptr<SDMDevice> device(int trc, uint8_t flags = 0) {
        auto d = std::make_unique<SDMDevice>();
        // The whole record is zeroed first, so every field not set below reads as 0; only the
        // handle, the chip's device ID and the two subsystem IDs are filled in.
        std::memset(d.get(), 0, sizeof(SDMDevice));
        d->DeviceHandle = 5;
        d->DeviceChipProperty.DeviceID = fwfix::id_of(trc, flags);
        d->DeviceChipProperty.SubVendorID = 0xABCD;
        d->DeviceChipProperty.SubSystemID = 0x1234;
        return d;
    }
};
