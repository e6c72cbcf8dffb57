// Chip-type classification: the TRC type (0..27) that most update decisions
// branch on, the narrower family and speed tests, the driver feature tests and
// the device API version check for online activation. The device IDs behind
// every test are the rows of sdmapi/dv_ids.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/core_host.h"
#include "common/core/core_mgmt.h"
#include "common/core/sdm_device.h"
#include "sdmapi/dv_sdapi.h"

// Chip type by the record's PCI device ID; 0 for a null record, 12 for an ID the
// table does not list.
int32_t CoreGetTRCType(const SDMDevice *pDevice);

// Speed classes: 1 (or 2) for the chips named, else 0; 0 for a null record.
int32_t CoreGetTRC4GbType(const SDMDevice *pDevice);   // 1 types 10 and 11, 2 types 8 and 9
int32_t CoreGetTRC8GbType(const SDMDevice *pDevice);   // the two listed type 12 IDs
int32_t CoreGetTRC16GbType(const SDMDevice *pDevice);  // the two type 24 IDs
int32_t CoreGetTRC32GbType(const SDMDevice *pDevice);  // the two 32 Gb type 25 IDs
int32_t CoreGetTRC64GbType(const SDMDevice *pDevice);  // type 27 but its two highest IDs
// The converged chip number: the TRC type minus 13 for types 14 to 23, else 0.
int32_t CoreGetTRCwbxxType(const SDMDevice *pDevice);
// 1 for a converged adapter (the 4 Gb PCI Express chip only on the OEM's boards).
int32_t CoreGetCNAType(const SDMDevice *pDevice);
// 1 for the Pelkor board, judged by the record's current NVRAM image.
int32_t CoreGetTRC16GbPelkorType(const SDMDevice *pDevice);

// Code-named lines. The text requires a record; a null one answers 0.
int32_t CoreIsR7K(const SDMDevice *pDevice);
int32_t CoreIsVarno(const SDMDevice *pDevice);
int32_t CoreIsPruna(const SDMDevice *pDevice);
int32_t CoreIsTesko(const SDMDevice *pDevice);
int32_t CoreIsTessark(const SDMDevice *pDevice);
int32_t CoreIsTolva(const SDMDevice *pDevice);
int32_t CoreIsGresk(const SDMDevice *pDevice);

// Driver and adapter feature bits; 0 for a null record.
int32_t CoreIsDriverWithSanCongMgmtSupport(const SDMDevice *pDevice);
int32_t CoreIsDriverWithLockdownSupport(const SDMDevice *pDevice);
int32_t CoreIsDriverWithSanCongMgmtV2Support(const SDMDevice *pDevice);
int32_t CoreIsDriverWithSanCongMgmtProfileSupport(const SDMDevice *pDevice);
int32_t CoreIsDriverWithDPortV2Support(const SDMDevice *pDevice);
int32_t CoreIsDriverWithVirtualLaneSupport(const SDMDevice *pDevice);
int32_t CoreIsDriverWithIOThrottlingSupport(const SDMDevice *pDevice);
int32_t CoreIsDriverWithRemotePortInfoSupport(const SDMDevice *pDevice);
int32_t CoreIsDriverWithSFPFirmwareUpdateSupport(const SDMDevice *pDevice);
int32_t CoreIsBiosAvailableWithAdapter(const SDMDevice *pDevice);
int32_t CoreIsEfiAvailableWithAdapter(const SDMDevice *pDevice);

// Host type tests on the host record's HostType text.
int32_t CoreIsHostSystemType(const char *text);
int32_t CoreIsHostSystemEFISupportedType();

// 1 when the device API is new enough for online flash activation, else 0.
int32_t CoreIsOnlineFlashUpdateSupportedSDMAPI();

// The port's SAN congestion fabric connection flags, read afresh from the driver;
// the fresh port property replaces the record's. 0 for a null record or a failed read.
uint8_t CoreGetSanCongMgmtFabricConnectionMode(SDMDevice *pDevice);

// The adapter's virtual-lane setting from its current NVRAM (chip types above 26
// only); the fresh image replaces the record's. 0 when off, unreadable or invalid.
uint8_t CoreIsAdapterVirtualLaneEnabled(SDMDevice *pDevice);

// Stamps the flash version and date into the I2C VPD of the port's optic and
// pulses its status bit so the optic takes them. Only for region 20 with a
// version text; otherwise 0 and nothing is written. Returns the device API status.
uint32_t CoreUpdateVersionInI2cVpdOverAll(int32_t Device, uint16_t HbaDevPortNum, const char *flashVerStr,
                                          const char *dateStr, uint32_t Region);
// The same for port 0.
uint32_t CoreHandleVersionInI2cVpdOverAll(int32_t Device, uint32_t Region, const char *FlashVerStr,
                                          const char *DateStr);

// NVRAM variable numbers of the board's subsystem IDs.
constexpr uint32_t NVRAM_VAR_SUBSYSTEM_VENDOR_ID1 = NVRAMVarSubSystemVendorID1;
constexpr uint32_t NVRAM_VAR_SUBSYSTEM_DEVICE_ID1 = NVRAMVarSubSystemDeviceID1;

// ---------------------------------------------------------------------------
// Calls the core and the shell make through one table, so that tests can
// answer them; by default they are the real calls. The optic's I2C access and
// the chip property are direct calls (the simulator answers them), and so is
// the NVRAM image check (tests hand it valid and broken images).
struct core_trc_calls {
    // SDGetVersion: the device API's version text. Kept: the API's own version,
    // which no simulated driver changes (the older-API cases).
    uint32_t (*get_api_version)(char *text, uint32_t size);
    // OSSGetHostInformation and GetHostInformation: fill a host record; 0 on
    // success. Scripted by the host-type and failover-process tests over
    // hand-built ports; the simulator's uname could play the host type.
    int (*oss_get_host_information)(HostInformation *hostInformation);
    int (*get_host_information)(HostInformation *hostInformation);
    // SDGetVariableValue and SDSetVariableValue: one NVRAM variable of an NVRAM
    // image the caller holds, by the layout of the handle's chip. Scripted by
    // the shell's tests over hand-built ports, whose handles the API does not
    // know; over the simulator the NVRAM would carry the values.
    uint32_t (*get_variable_value)(int32_t handle, const uint8_t *nvram, uint32_t variable);
    // SDGetHbaDevicePortProperty: one port's port property from the driver.
    // Scripted over hand-built ports; the simulated drivers' port records
    // could play it.
    uint32_t (*get_port_property)(int32_t handle, uint32_t port, DEVICEPORTPROPERTY *property);
    // SDGetNVRam: reads the port's NVRAM image. Scripted over hand-built ports.
    uint32_t (*get_nvram)(int32_t handle, uint32_t port, uint32_t mode, uint8_t *buffer, uint32_t size);
    // OSSSleep: waits whole seconds (virtual under the simulator). Scripted by
    // tests that note each wait among the calls over hand-built ports.
    int (*sleep)(uint32_t seconds);
    // CoreLogMessage: the tests over hand-built ports read the lines here.
    void (*log)(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));
    // CoreGetAdapterLockDownState: the port's lockdown record; 0, -55 firmware or
    // -56 driver without lockdown support, -1 bad arguments. Scripted by the
    // update loop's and port status tests over hand-built ports.
    int32_t (*get_lockdown_state)(SDMDevice *pDevice, SYSTEM_LOCKDOWN_INFO *info);
    uint32_t (*set_variable_value)(int32_t handle, uint8_t *nvram, uint32_t variable, uint32_t value);
};

// The table in force; never null.
extern const core_trc_calls *core_trc;
// Installs a table (null restores the real calls); returns the previous one.
const core_trc_calls *core_trc_install(const core_trc_calls *calls);
