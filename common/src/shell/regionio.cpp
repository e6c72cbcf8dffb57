// The retrying region wrappers.
#include "common/src/shell/regionio.h"

#include <cstddef>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_imgstatus.h"
#include "common/core/core_runtime.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_sderr.h"

namespace {

// The real device entry points, listed by position, so their order must follow the member order of
// region_api_calls. region_api starts here, and region_api_install falls back to it when given
// null.
const region_api_calls kRealCalls = {SDUpdateOptionRomEx, SDUpdateOptionRomEx2, SDGetOptionRomLayout,
                                     SDOnlineActivateFlashUpdate,
                                     SDSendFlashUpdateFWAttributes, SDGetFlashUpdateCapabilities};

// A busy or unknown answer means try again. Any other value, success or error, ends retry_busy at
// once.
bool is_busy(uint32_t status) { return status == REGION_API_BUSY || status == REGION_API_UNKNOWN; }

// Set before each write reaches the device (through retry_write and WriteRegionVerified), so it
// records that a write was attempted, not that one succeeded. RegionWriteSent reads it and
// ForgetRegionWrites clears it. AppActivateOnlineFlashUpdate and the readers leave it alone.
bool s_writeSent = false;

// Calls `call` until it answers anything but busy, at most 30 times, waiting
// `wait` seconds after each busy answer (the last one included, so a chip that
// never comes back has had the whole time). `note(attempt, status)` reports a
// busy answer, attempts counted from 0. The last answer is the result.
template <typename Call, typename Note>
uint32_t retry_busy(uint32_t wait, Call &&call, Note &&note) {
    // Starting at 0 means a zero attempt count returns 0, a success, without ever calling the
    // device.
    uint32_t status = 0;
    for (int attempt = 0; attempt < REGION_RETRY_ATTEMPTS; ++attempt) {
        status = call();
        if (!is_busy(status)) return status;
        // The note runs before the sleep, so each log line comes just before its wait. If wait
        // were 2, a chip busy on every call would hold the caller about 60 seconds.
        note(attempt, status);
        OSSSleep(wait);
    }
    return status;
}

// Shared by the three AppUpdateOptionRomEx writers. It marks s_writeSent, then retries the write
// while busy, logging the device number and region on each busy answer.
uint32_t retry_write(const char *name, uint32_t wait, SDMDevice *pDevice, uint32_t region,
                     const std::function<uint32_t()> &call) {
    s_writeSent = true;
    return retry_busy(wait, call, [&](int attempt, uint32_t status) {
        CoreLogMessage(CORE_LOG_DEBUG, "%s: Cnt=%d Waiting for reset of HBA instance %d region 0x%x (0x%x - %s)",
                       name, attempt, pDevice->DeviceNumber, region, status, api_error_text(status));
    });
}

// One region read into `buffer` (`size` bytes), retried while busy.
uint32_t read_region(const char *name, SDMDevice *pDevice, uint8_t *buffer, uint32_t size, uint32_t region) {
    // Reads call SDGetOptionRomEx directly rather than through region_api, so a table installed
    // with region_api_install does not change them. They also never touch s_writeSent.
    return retry_busy(
        REGION_WAIT_READ,
        [&] { return SDGetOptionRomEx(pDevice->DeviceHandle, 0, buffer, size, region); },
        [&](int attempt, uint32_t status) {
            CoreLogMessage(CORE_LOG_DEBUG, "%s: Cnt=%d Waiting for reset (0x%x - %s)", name, attempt, status,
                           api_error_text(status));
        });
}

// The layout table comes from CoreZMalloc, so CoreFree releases it. A table released to a caller
// by GetOptionRomRegionLayout carries the same pairing.
struct LayoutDeleter {
    void operator()(SDM_OPT_ROM_LAYOUT *t) const {
        if (t) CoreFree(t);
    }
};
using LayoutPtr = std::unique_ptr<SDM_OPT_ROM_LAYOUT, LayoutDeleter>;

// The two-step layout query. The first call, with room for one entry, learns
// the region count; the second fills a table of that size. `table` stays null
// when it cannot be allocated, or (with `none_after_failure`) when the first
// call failed otherwise. `status` is the second call's answer.
struct LayoutQuery {
    LayoutPtr table;
    // The number of entries actually allocated. NoOfRegions after the second call may exceed it,
    // which is why readers go through entries_of.
    uint32_t room = 0;
    uint32_t status = 0;
    bool first_failed = false;
};

LayoutQuery query_layout(SDMDevice *pDevice, bool none_after_failure) {
    LayoutQuery q;
    SDM_OPT_ROM_LAYOUT one{};
    one.NoOfRegions = 1;
    // The first call uses a one-entry table on the stack. Its NoOfRegions tells the device how
    // much room there is.
    uint32_t st = region_api->get_layout(pDevice->DeviceHandle, 0, &one);
    uint32_t count = 1;
    // Both success and "too small" carry the real count. For example, a device with 5 regions
    // answers too small with NoOfRegions 5, and the second table is sized for 5.
    if (st == 0 || st == REGION_API_TOO_SMALL)
        count = one.NoOfRegions;
    else
        q.first_failed = true;
    if (q.first_failed && none_after_failure) return q;
    // After any other failure the count is not known: the table claims only
    // the one entry it has room for, so the second call cannot write past it.
    q.room = count ? count : 1;
    // The header up to the Region array, plus room entries. For room 3, that is offsetof(Region)
    // plus 3 × sizeof(SDM_OPT_ROM_REGION).
    size_t bytes = offsetof(SDM_OPT_ROM_LAYOUT, Region) + sizeof(SDM_OPT_ROM_REGION) * static_cast<size_t>(q.room);
    q.table.reset(static_cast<SDM_OPT_ROM_LAYOUT *>(CoreZMalloc(bytes)));
    if (!q.table) return q;
    q.table->NoOfRegions = count;
    // q.status is the only failure readers check after allocation. A failed first call with
    // none_after_failure false still reaches this call with a one-entry table.
    q.status = region_api->get_layout(pDevice->DeviceHandle, 0, q.table.get());
    return q;
}

// Entries of a filled table that lie inside its room.
uint32_t entries_of(const LayoutQuery &q) { return q.table->NoOfRegions < q.room ? q.table->NoOfRegions : q.room; }

// A linear search that returns the first match. The pointer points into q.table, so it is valid
// only while q lives.
const SDM_OPT_ROM_REGION *find_region(const LayoutQuery &q, uint32_t region) {
    uint32_t n = entries_of(q);
    for (uint32_t i = 0; i < n; ++i)
        if (q.table->Region[i].Region == region) return &q.table->Region[i];
    return nullptr;
}

// Holds the process mutex for a scope.
struct ProcessLock {
    // The critical section is entered on construction and left on destruction, so every return
    // path releases it. Copying is deleted so no second destructor leaves it twice.
    ProcessLock() { OSSEnterCriticalSection(); }
    ~ProcessLock() { OSSLeaveCriticalSection(); }
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;
};

}  // namespace

const region_api_calls *region_api = &kRealCalls;

// Returns the previous table so the caller can put it back. Passing null restores the real calls.
const region_api_calls *region_api_install(const region_api_calls *calls) {
    const region_api_calls *prev = region_api;
    region_api = calls ? calls : &kRealCalls;
    return prev;
}

SD_UINT32 RegionApiUpdateCaps(int Device, SD_PUINT64 pCapabilities) {
    // Only this member is checked for null. An installed table may leave it out and the real
    // capability query is used, while the other members are called unchecked.
    auto call = region_api->get_update_caps ? region_api->get_update_caps : SDGetFlashUpdateCapabilities;
    return call(Device, 0, pCapabilities);
}

uint32_t AppUpdateOptionRomEx(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                              int32_t DisableReset) {
    if (!pDevice) return SDERR_INVALID_HANDLE;
    // DisableReset is narrowed to 16 bits for the device call.
    uint32_t st = retry_write("AppUpdateOptionRomEx", REGION_WAIT_WRITE, pDevice, Region, [&] {
        return region_api->update_ex(pDevice->DeviceHandle, static_cast<SD_UINT16>(DisableReset), pBuffer,
                                     RegionSize, Region);
    });
    // Here "not activated" counts as success and becomes 0. Ex2 returns it unchanged, and Ex3
    // reports it through *DisableReset.
    if (st == REGION_API_NOT_ACTIVATED) {
        CoreLogMessage(CORE_LOG_DEBUG, "AppUpdateOptionRomEx: Reset disabled by the API for HBA instance %d (0x%x - %s)",
                       pDevice->DeviceNumber, st, api_error_text(st));
        return 0;
    }
    return st;
}

uint32_t AppUpdateOptionRomEx2(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                               int32_t DisableReset) {
    if (!pDevice) return SDERR_INVALID_HANDLE;
    return retry_write("AppUpdateOptionRomEx2", REGION_WAIT_WRITE, pDevice, Region, [&] {
        return region_api->update_ex2(pDevice->DeviceHandle, static_cast<SD_UINT16>(DisableReset), pBuffer,
                                      RegionSize, Region);
    });
}

uint32_t AppUpdateOptionRomEx3(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                               int32_t *DisableReset) {
    CoreLogMessage(CORE_LOG_DEBUG, "AppUpdateOptionRomEx3: Enter...");
    // Unlike the other two writers, a null device here gives SDERR_INVALID_PARAMETER, and the
    // enter message is logged even when the arguments are rejected.
    if (!pDevice || !DisableReset) return SDERR_INVALID_PARAMETER;
    uint32_t st = retry_write("AppUpdateOptionRomEx3", REGION_WAIT_WRITE, pDevice, Region, [&] {
        return region_api->update_ex2(pDevice->DeviceHandle, static_cast<SD_UINT16>(*DisableReset), pBuffer,
                                      RegionSize, Region);
    });
    // The status is still returned unchanged. The flag only tells the caller that no reset took
    // place.
    if (st == REGION_API_NOT_ACTIVATED) *DisableReset = 1;
    return st;
}

uint32_t AppActivateOnlineFlashUpdate(SDMDevice *pDevice) {
    if (!pDevice) return SDERR_INVALID_HANDLE;
    // Activation uses its own wait and leaves s_writeSent untouched.
    uint32_t st = retry_busy(
        REGION_WAIT_ACTIVATE,
        [&] {
            ZELKLogMessage(ZELK_MSG_DEBUG, "AppActivateOnlineFlashUpdate: Calling SDOnlineActivateFlashUpdate\n");
            return region_api->activate(pDevice->DeviceHandle, 0);
        },
        [&](int attempt, uint32_t status) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "AppActivateOnlineFlashUpdate: Cnt=%d Waiting for reset (0x%x - %s)\n",
                           attempt, status, api_error_text(status));
        });
    if (st != 0)
        ZELKLogMessage(ZELK_MSG_DEBUG, "AppActivateOnlineFlashUpdate: Error (0x%x - %s).\n", st, api_error_text(st));
    return st;
}

int32_t GetOptionROMRegionSize(SDMDevice *pDevice, uint32_t regionNo, uint32_t *regionSize) {
    // The lock covers the layout query and the scratch read, so concurrent callers in this process
    // cannot interleave device access.
    ProcessLock lock;
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionSize: Enter with region=0x%x...", regionNo);
    // Zeroed first, so every failure path before the region is found leaves 0.
    if (regionSize) *regionSize = 0;
    if (!pDevice) {
        ZELKLogMessage(ZELK_MSG_ERROR, "GetOptionROMRegionSize: HBA not found!");
        return 8;
    }
    int32_t rc = 0;
    LayoutQuery q = query_layout(pDevice, false);
    if (!q.table) {
        ZELKLogMessage(ZELK_MSG_DEBUG, " GetOptionROMRegionSize: Unable to allocate memory!");
        rc = 115;
    } else if (q.status != 0) {
        ZELKLogMessage(ZELK_MSG_ERROR, "GetOptionROMRegionSize: Unable to get Option ROM region layout 0x%x (%s)!",
                       q.status, api_error_text(q.status));
        rc = 38;
    } else if (entries_of(q) == 0) {
        // An adapter without a flash layout is no failure of the device API:
        // the version readers ask every adapter, and the console stays quiet.
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionSize: the layout lists no regions");
        rc = 38;
    } else if (const SDM_OPT_ROM_REGION *r = find_region(q, regionNo); !r) {
        CoreLogMessage(CORE_LOG_DEBUG, "GetOptionROMRegionSize: region 0x%x not in the layout", regionNo);
        rc = 37;
    } else {
        // The size is confirmed by actually reading the region into a probe scratch buffer of that
        // size. A region that is listed but unreadable therefore gives rc 36.
        uint8_t *scratch = CoreReadScratch(CoreReadSlot::probe, r->Size);
        if (!scratch) {
            ZELKLogMessage(ZELK_MSG_ERROR, "GetOptionROMRegionSize: Unable to find matching region!");
            rc = 36;
        } else {
            // The size is stored before the read, so a failed read still reports it alongside rc
            // 36.
            if (regionSize) *regionSize = r->Size;
            uint32_t st = read_region("GetOptionROMRegionSize", pDevice, scratch, r->Size, regionNo);
            if (st != 0) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionSize: SDGetOptionRomEx return 0x%x (%s)!", st,
                               api_error_text(st));
                rc = 36;
            }
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionSize: exit %d", rc);
    return rc;
}

int32_t GetOptionROMRegionData(SDMDevice *pDevice, uint8_t *pOptionROMBuffer, uint32_t regionNo,
                               uint32_t *regionSize, uint32_t bufferSize) {
    ProcessLock lock;
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionData: Enter with region=0x%x...", regionNo);
    // The return codes here are 8 for no device, 115 for an allocation failure or a null buffer,
    // 38 for a failed layout query, 37 for an empty layout, and 36 for a missing, oversized or
    // unreadable region.
    if (regionSize) *regionSize = 0;
    if (!pDevice) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionData: Adapter not found!");
        return 8;
    }
    int32_t rc = 0;
    LayoutQuery q = query_layout(pDevice, false);
    if (!q.table) {
        rc = 115;
    } else if (q.status != 0) {
        rc = 38;
    } else if (entries_of(q) == 0) {
        rc = 37;
    } else if (const SDM_OPT_ROM_REGION *r = find_region(q, regionNo); !r) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionData: Unable to find matching region!");
        rc = 36;
    } else {
        // The size is reported before the buffer checks so a caller can learn what is needed. For
        // example, region 0x40 of 8192 bytes with bufferSize 4096 returns rc 36 with *regionSize
        // 8192.
        if (regionSize) *regionSize = r->Size;
        if (!pOptionROMBuffer) {
            rc = 115;
        } else if (r->Size > bufferSize) {
            // The layout sets the size; a region larger than the caller's
            // buffer would be read past its end.
            ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionData: region 0x%x of %u bytes exceeds the buffer of %u",
                           regionNo, r->Size, bufferSize);
            rc = 36;
        } else if (read_region("GetOptionROMRegionData", pDevice, pOptionROMBuffer, r->Size, regionNo) != 0) {
            rc = 36;
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionData: exit %d", rc);
    return rc;
}

// Unlike the two above, this takes no process lock and logs little.
int32_t getHBAOptionROMInfos(SDMDevice *pDevice, uint8_t *OptionROMBuffer, uint32_t RegionNo, uint32_t bufferSize) {
    if (!pDevice) return 8;
    LayoutQuery q = query_layout(pDevice, false);
    if (!q.table) return 115;
    if (q.status != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "getHBAOptionROMInfos: Unable to get Option ROM region layout 0x%x (%s)",
                       q.status, api_error_text(q.status));
        return 38;
    }
    if (entries_of(q) == 0) return 37;
    const SDM_OPT_ROM_REGION *r = find_region(q, RegionNo);
    // A region absent from the layout is not an error here. The result is 0 and the buffer is left
    // untouched.
    if (!r) return 0;
    if (!OptionROMBuffer || r->Size > bufferSize) {
        CoreLogMessage(CORE_LOG_ERROR, "getHBAOptionROMInfos: region 0x%x of %u bytes exceeds the buffer of %u",
                       RegionNo, r->Size, bufferSize);
        return 37;
    }
    return read_region("getHBAOptionROMInfos", pDevice, OptionROMBuffer, r->Size, RegionNo) == 0 ? 0 : 37;
}

int32_t GetOptionRomRegionLayout(SDMDevice *pDevice, SDM_OPT_ROM_LAYOUT **pSDMOptRomLayout, uint32_t uRegionNo,
                                 uint32_t *uRegionRetSize) {
    if (!pDevice || !pSDMOptRomLayout) return -1;
    *pSDMOptRomLayout = nullptr;
    // With none_after_failure, a failed first call leaves the table null, so this returns 115 even
    // though nothing failed to allocate.
    LayoutQuery q = query_layout(pDevice, true);
    if (!q.table) return 115;
    // On this failure the table is still handed over with rc 36. The caller owns and frees it
    // after both 0 and 36.
    if (q.status != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Unable to get option rom flash layout of HBA instance %d!",
                       pDevice->DeviceNumber);
        // A "Buffer too small" answer wrote the larger count: the caller's
        // table claims no more entries than it has room for.
        q.table->NoOfRegions = entries_of(q);
        *pSDMOptRomLayout = q.table.release();
        return 36;
    }
    uint32_t n = entries_of(q);
    for (uint32_t i = 0; i < n; ++i)
        CoreLogMessage(CORE_LOG_DEBUG, "GetOptionRomLayout: Region No=0x%02x Size=%d.", q.table->Region[i].Region,
                       static_cast<int>(q.table->Region[i].Size));
    // *uRegionRetSize is written only when the region exists. Otherwise it keeps whatever the
    // caller had.
    if (const SDM_OPT_ROM_REGION *r = find_region(q, uRegionNo); r && uRegionRetSize) *uRegionRetSize = r->Size;
    *pSDMOptRomLayout = q.table.release();
    return 0;
}

int32_t ReadRegionUntilStable(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t regionNo, uint32_t *regionSize,
                              uint32_t bufferSize, int32_t unsettled) {
    uint32_t size = 0;
    // The first read goes into pBuffer. Its size then bounds every later read, so a region that
    // grew fails through GetOptionROMRegionData with 36.
    int32_t rc = GetOptionROMRegionData(pDevice, pBuffer, regionNo, &size, bufferSize);
    if (regionSize) *regionSize = size;
    if (rc != 0) return rc;
    std::vector<uint8_t> again(size);
    for (int attempt = 0; attempt < REGION_STABLE_READS; ++attempt) {
        uint32_t size2 = 0;
        // Any failure of a later read is returned as is. pBuffer then holds the most recent good
        // read.
        if (int32_t rc2 = GetOptionROMRegionData(pDevice, again.data(), regionNo, &size2, size)) return rc2;
        // A layout that changed between the reads is a region not to trust.
        if (size2 != size) return 36;
        // Success needs two consecutive reads that are equal. For example, if read 2 differs from
        // read 1, pBuffer takes read 2, and if read 3 then equals it, the result is 0.
        if (std::memcmp(again.data(), pBuffer, size) == 0) return 0;
        CoreLogMessage(CORE_LOG_DEBUG, "ReadRegionUntilStable: region 0x%x reads differ (attempt %d)", regionNo,
                       attempt);
        // pBuffer always holds the latest read, so each comparison is with the one just before it.
        std::memcpy(pBuffer, again.data(), size);
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "ReadRegionUntilStable: region 0x%x never read the same twice", regionNo);
    // The caller chooses the code for a region that never settled, keeping it apart from the
    // device error codes.
    return unsettled;
}

namespace {

// "Not activated" still means the bytes reached the flash, so both the verify and the restore
// treat it as written.
bool written(uint32_t status) { return status == 0 || status == REGION_API_NOT_ACTIVATED; }

}  // namespace

uint32_t WriteRegionVerified(SDMDevice *pDevice, uint32_t regionNo, uint8_t *pBuffer, uint32_t size,
                             std::span<const uint8_t> asRead, const RegionWriter &write) {
    s_writeSent = true;
    // The caller's writer does the actual write, so the write's own retry policy belongs to the
    // caller. CoreCheckOptionRomData returns 0 on a match.
    uint32_t st = write(pBuffer, size);
    uint32_t result = st;
    if (written(st)) {
        int32_t cmp = CoreCheckOptionRomData(pDevice, regionNo, size, pBuffer, size);
        // A read that came back changed is not a write that went wrong: the
        // region is compared once more before the old bytes go back.
        if (cmp != 0) cmp = CoreCheckOptionRomData(pDevice, regionNo, size, pBuffer, size);
        // The write's own status is returned, so a "not activated" answer passes through
        // unchanged.
        if (cmp == 0) return st;
        CoreLogMessage(CORE_LOG_DEBUG, "WriteRegionVerified: region 0x%x did not read back as written (%d)", regionNo,
                       cmp);
        result = REGION_WRITE_DIFFERS;
    } else {
        CoreLogMessage(CORE_LOG_DEBUG, "WriteRegionVerified: region 0x%x write failed (0x%x)", regionNo, st);
    }
    // Without the earlier contents nothing can be put back, and the first outcome is returned.
    if (asRead.empty()) return result;
    // The bytes as read go back, so the region holds the old contents whole.
    std::vector<uint8_t> old(asRead.begin(), asRead.end());
    uint32_t back = write(old.data(), static_cast<uint32_t>(old.size()));
    // -1 marks a restore write that failed, with no comparison made.
    int32_t cmp = written(back) ? CoreCheckOptionRomData(pDevice, regionNo, static_cast<uint32_t>(asRead.size()),
                                                         asRead.data(), static_cast<uint32_t>(asRead.size()))
                                : -1;
    CoreLogMessage(CORE_LOG_DEBUG, "WriteRegionVerified: region 0x%x written back as read: 0x%x, compare %d", regionNo,
                   back, cmp);
    // The restore's outcome is only logged. The result always reflects the first write and its
    // verification.
    return result;
}

bool RegionWriteSent() { return s_writeSent; }

// Clears the flag for the whole process, including writes made through any of the wrappers above.
void ForgetRegionWrites() { s_writeSent = false; }
