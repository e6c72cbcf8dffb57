// The engine's region reads, writes and activation. They ride out the chip
// reset that follows an earlier write: while the device API answers "Device is
// busy" or "Unknown error" they wait and try again, up to 30 calls. Every flash
// region access of the update code goes through them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/core/sdm_device.h"
#include "sdmapi/dv_sdapi.h"

// API answers with a fixed meaning here.
constexpr uint32_t REGION_API_BUSY = 0x20000067;
constexpr uint32_t REGION_API_UNKNOWN = 0x20000075;
constexpr uint32_t REGION_API_TOO_SMALL = 0x20000072;
constexpr uint32_t REGION_API_NOT_ACTIVATED = 0x20000100;  // written, activation pending
constexpr uint32_t REGION_API_LOCKDOWN = 0x20000113;
constexpr uint32_t REGION_API_INVALID_FW = 0x20000088;

// Calls and waits of the retry loop.
constexpr int REGION_RETRY_ATTEMPTS = 30;
constexpr uint32_t REGION_WAIT_READ = 1;
constexpr uint32_t REGION_WAIT_WRITE = 10;
constexpr uint32_t REGION_WAIT_ACTIVATE = 20;

// Writes. Ex answers 0 also for "flashed but not activated"; Ex2 answers every
// status as is; Ex3 does too, and on "flashed but not activated" sets
// *DisableReset to 1 so that the caller's later writes of the same update leave
// the chip alone. "Adapter in Lock Down Mode" ends every write at once, and
// "Option ROM invalid Firmware" ends Ex3 at once.
uint32_t AppUpdateOptionRomEx(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                              int32_t DisableReset);
uint32_t AppUpdateOptionRomEx2(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                               int32_t DisableReset);
uint32_t AppUpdateOptionRomEx3(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                               int32_t *DisableReset);
// Activation of an online update: the API status.
uint32_t AppActivateOnlineFlashUpdate(SDMDevice *pDevice);

// The size of one region (read whole once to show it is readable): 0, 8 no
// port, 36 not readable, 37 not in the layout, 38 no layout, 115 no memory.
int32_t GetOptionROMRegionSize(SDMDevice *pDevice, uint32_t regionNo, uint32_t *regionSize);
// One region into the caller's buffer of bufferSize bytes: 0, 8, 36 (not
// readable, not in the layout, or larger than the buffer), 37 empty layout, 38,
// 115. *regionSize receives the region's size whenever the layout lists it.
int32_t GetOptionROMRegionData(SDMDevice *pDevice, uint8_t *pOptionROMBuffer, uint32_t regionNo,
                               uint32_t *regionSize, uint32_t bufferSize);
// One region into the caller's buffer of bufferSize bytes: 0 (also for a region
// the layout does not list, the buffer untouched), 8, 37 (not readable, empty
// layout, or larger than the buffer), 38, 115.
int32_t getHBAOptionROMInfos(SDMDevice *pDevice, uint8_t *OptionROMBuffer, uint32_t RegionNo, uint32_t bufferSize);
// The layout alone: 0, -1 no port, 36 query failed (the table stays with the
// caller), 115 no memory (*pSDMOptRomLayout null). The caller frees the table
// with CoreFree; *uRegionRetSize receives the size of uRegionNo when listed.
int32_t GetOptionRomRegionLayout(SDMDevice *pDevice, SDM_OPT_ROM_LAYOUT **pSDMOptRomLayout, uint32_t uRegionNo,
                                 uint32_t *uRegionRetSize);

// One region read whole into the caller's buffer of bufferSize bytes, then read
// again until two reads agree: a caller that writes the region back as read
// would otherwise store a read that came back changed. The statuses of
// GetOptionROMRegionData; a region whose reads never agree within
// REGION_STABLE_READS further reads answers `unsettled` (by default as not
// readable, 36).
constexpr int REGION_STABLE_READS = 3;
int32_t ReadRegionUntilStable(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t regionNo, uint32_t *regionSize,
                              uint32_t bufferSize, int32_t unsettled = 36);

// A region write that is read back. `write` is the caller's wrapper (Ex, Ex2 or
// Ex3 with its reset flag) over the buffer and size given. A write answered 0
// or "flashed but not activated" is compared with CoreCheckOptionRomData (a
// differing compare is made once more, so a read that came back changed does
// not count as a bad write); on a failed write or a region that differs twice,
// `asRead` (the region's bytes as
// the caller read them, empty for none) is written back the same way and
// compared again, so the region is left old rather than torn; that second
// round is logged at debug level only. The result is the write's status, or
// REGION_WRITE_DIFFERS when the write was answered as done but did not read
// back equal (the caller maps it to its own failure).
constexpr uint32_t REGION_WRITE_DIFFERS = 0xFFFFFFEB;  // -21, as the core's compare
using RegionWriter = std::function<uint32_t(uint8_t *pBuffer, uint32_t size)>;
uint32_t WriteRegionVerified(SDMDevice *pDevice, uint32_t regionNo, uint8_t *pBuffer, uint32_t size,
                             std::span<const uint8_t> asRead, const RegionWriter &write);

// Whether a write has been sent to an adapter's flash through the write
// wrappers above or WriteRegionVerified, whatever its outcome, since the run
// began (ForgetRegionWrites, at the run's clean-up).
bool RegionWriteSent();
void ForgetRegionWrites();

// The device-API calls whose answers the tests script where no simulated
// driver can give them, through one replaceable table; by default they are
// the real calls. Every other call (the reads, the session's end) is direct.
struct region_api_calls {
    // The writes. Kept: a write answered as done that did not land (the API
    // reads its own writes back and writes again), and "flashed but not
    // activated" for a write whose reset the caller held back (the API answers
    // so only for a reset it sent itself).
    SD_UINT32 (*update_ex)(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                           SD_UINT32 Region);
    SD_UINT32 (*update_ex2)(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                            SD_UINT32 Region);
    // The layout query. Kept: the tests answer a first call that fails
    // outright before a second that is made all the same, and a table that
    // grows between a caller's two calls. The API reads an adapter's layout
    // once, when the port is opened, and answers every later query from that
    // copy: no simulated flash or fault can fail one call of a query and not
    // the next, or change the table between them.
    SD_UINT32 (*get_layout)(int Device, SD_UINT32 HbaDevPortNum, PSDM_OPT_ROM_LAYOUT pLayout);
    // The online activation. Kept: the online updates' tests answer the
    // generic error (0x20000063), which the API never gives, and "not
    // supported", which it gives only for a port the session already took.
    SD_UINT32 (*activate)(int Device, SD_UINT32 HbaDevPortNum);
    // The online session's firmware attributes (a table that leaves them null
    // gets the real call). Kept: the API takes any attributes of a port the
    // session took, so their refusal is no driver answer.
    SD_UINT32 (*send_fw_attributes)(int Device, SD_UINT32 HbaDevPortNum, SD_UINT64 Attributes,
                                    SD_UINT32 OutageDuration) = nullptr;
    // The online-update capability value. Kept: the real API only ever adds 4,
    // and the capability tests need the values 1, 2, 8 and 16.
    SD_UINT32 (*get_update_caps)(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT64 pCapabilities) = nullptr;
};

// The capability query through the table.
SD_UINT32 RegionApiUpdateCaps(int Device, SD_PUINT64 pCapabilities);

// The table in force; never null.
extern const region_api_calls *region_api;
// Installs a table (null restores the real calls); returns the previous one.
const region_api_calls *region_api_install(const region_api_calls *calls);
