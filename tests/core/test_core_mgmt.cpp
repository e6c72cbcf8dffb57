// The management calls the core makes, through the management table or the
// core's other tables or directly: the device API's calls, which find no port
// before the API is loaded and write nothing; and an installed management
// table answers the core until null restores the defaults.
#include "common/core/core_mgmt.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_fabric.h"
#include "common/core/core_fwsvc.h"
#include "common/core/core_trc.h"
#include "sdmapi/dv_mgmt_calls.h"

namespace {

constexpr uint32_t kBadHandle = 0x20000065;
constexpr uint32_t kNotSupported = 0x20000066;

TEST(ManagementTable, DefaultsFindNoPortBeforeTheApiLoadsAndWriteNothing) {
    // Every output starts filled with 0xA5 and must stay so.
    alignas(8) uint8_t out[2048];
    uint32_t word = 0xA5A5A5A5;
    uint16_t exit_param = 0xA5A5;
    uint8_t enable = 0xA5;
    DESTINATIONADDRESS target{};
    target.AddressType = SD_ADDRESS_PORT_WWN;
    uint32_t echo_size = 16;
    struct Case {
        const char *name;
        std::function<uint32_t()> call;
        uint32_t want = kBadHandle;
    };
    const std::vector<Case> cases = {
        {"beacon", [&] { return core_db->beacon_control(1, &word); }},
        {"nvme host", [&] { return core_db->nvme_host_info(1, 0, reinterpret_cast<NVMEHOSTINFO *>(out)); }},
        {"nvme target", [&] { return core_mgmt->get_nvme_target_info(1, &target, reinterpret_cast<NVMETGTINFO *>(out)); }},
        {"remote ports", [&] { return core_db->remote_port_info(1, nullptr, reinterpret_cast<RPORTINFO *>(out), sizeof out); }},
        {"secure ports", [&] { return core_db->secure_port_info(1, nullptr, reinterpret_cast<SECUREPORTINFO *>(out), sizeof out); }},
        {"vport", [&] { return core_mgmt->vport_get_info(1, 0, reinterpret_cast<VPORT_INFO *>(out)); }},
        {"lockdown", [&] { return core_mgmt->get_lockdown_state(1, 0, reinterpret_cast<SYSTEM_LOCKDOWN_INFO *>(out)); }},
        {"scm", [&] { return core_mgmt->send_scm_mgmt(1, 0, reinterpret_cast<SCMHOSTCONFIG *>(out)); }},
        {"sfp pages", [&] { return SDGetSFPData(1, 0, reinterpret_cast<SD_SFP_DATA *>(out), 512); }},
        {"sfp read", [&] { return SDReadSFPData(1, 0, 0xA0, out, 16, 0, 0, &exit_param); }},
        {"sfp write", [&] { return SDWriteSFPData(1, 0, 0xA0, out, 16, 0, 0, &exit_param); }},
        {"target link rate", [&] { return SDSetTargetTolmexLinkSpeed(1, 0, 1, nullptr, 4); }},
        {"fw dump", [&] { return core_mgmt->get_fw_dump(1, 0, out, &word); }},
        {"mpi dump", [&] { return core_mgmt->get_mpi_fw_dump(1, 0, out, &word); }},
        {"ct", [&] { return core_ct->send_ct_passthru(1, out, 16, out + 16, 64); }},
        {"inquiry", [&] { return core_ct->send_scsi_inquiry(1, nullptr, out, 36, out + 64, 80); }},
        {"els echo", [&] { return core_mgmt->send_els_echo(1, 0, &target, out, 16, out + 16, &echo_size); }},
        {"private stats", [&] { return core_mgmt->get_priv_stats(1, 0, out, 512); }},
        // The enable flag is cleared before the handle is looked at.
        {"qos enable", [&] { return core_mgmt->get_lun_qos_enable(1, 0, &enable); }},
        {"qos get", [&] { return core_mgmt->get_lun_qos(1, 0, reinterpret_cast<SD_LUN_QOS *>(out)); }},
        {"qos set", [&] { return core_mgmt->set_lun_qos(1, 0, reinterpret_cast<SD_LUN_QOS *>(out)); }},
        {"els", [&] { return core_mgmt->send_els_passthru(1, 0, nullptr, out, 16, out + 16, &word, 0x18); }},
    };
    for (const Case &c : cases) {
        std::memset(out, 0xA5, sizeof out);
        EXPECT_EQ(c.call(), c.want) << c.name;
        EXPECT_EQ(word, 0xA5A5A5A5u) << c.name;
        EXPECT_EQ(exit_param, 0xA5A5) << c.name;
        for (uint8_t b : out) ASSERT_EQ(b, 0xA5) << c.name;
    }
    EXPECT_EQ(enable, 0);
}

// An installed table answers the core's calls; null restores the device
// API's, which know no port here.
TEST(ManagementTable, InstalledTableAnswersTheCoreUntilNullRestoresTheDefaults) {
    static std::vector<int> seen;
    seen.clear();
    core_mgmt_calls calls = *core_mgmt;
    calls.get_lockdown_state = [](int d, uint16_t, SYSTEM_LOCKDOWN_INFO *info) {
        seen.push_back(d);
        info->TRCFwLockdown = 1;
        return 0u;
    };
    const core_mgmt_calls *prev = core_mgmt_install(&calls);
    EXPECT_EQ(core_mgmt, &calls);

    SDMDevice dev{};
    dev.DeviceHandle = 7;
    dev.DeviceDriverProperty.Attributes = 1u << 25;  // the driver serves lockdown
    SYSTEM_LOCKDOWN_INFO info{};
    EXPECT_EQ(CoreGetAdapterLockDownState(&dev, &info), 0);
    EXPECT_EQ(info.TRCFwLockdown, 1u);
    EXPECT_EQ(seen, std::vector<int>{7});

    EXPECT_EQ(core_mgmt_install(nullptr), &calls);
    EXPECT_NE(core_mgmt, &calls);
    EXPECT_EQ(CoreGetAdapterLockDownState(&dev, &info), -55);
    EXPECT_EQ(seen, std::vector<int>{7});
    core_mgmt_install(prev);
}

}  // namespace
