/*
 * Serves the device API's entry calls for opening and closing a port, the version text and the
 * adapter count. SDOpenDevice and SDGetNumberOfAdapters load the library while no port record list
 * exists. SDCloseDevice unloads it once no adapter is left open. Opening and closing need database
 * mode and the shared file (semaphore, descriptor and mapping, as checked by shared_file_ready)
 * before a port record is looked up by instance or handle.
 */
#include "sdmapi/dv_sdapi.h"

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"

#include <cerrno>
#include <cstring>

namespace {

bool shared_file_ready()
{
    return api_dbupdate_sem_id != -1 && api_shm_fildes >= 0 && api_shared_data != nullptr;
}

} // namespace

SD_UINT32 SDOpenDevice(SD_UINT32 Instance, int *Device)
{
    dvapi_set_debug_level();
    dvtrace(DV_DBG_API, "SDOpenDevice: entered. Instance=", Instance, 10);
    if (!Device)
        return SDERR_INVALID_PARAMETER;

    if (!api_priv_database) {
        // A load that failed is tried again by a new scan (an instance no
        // higher than the one it failed for), not by every later instance.
        const bool again = api_load_failed_instance < 0 || Instance <= api_load_failed_instance;
        // With again false the load is skipped and rc 1 fails the call at once. For example, after
        // a failure at instance 3, instance 5 returns SDERR_UNKNOWN without a load, while instance
        // 2 tries the load again.
        uint32_t rc = again ? dvapi_load_lib() : 1;
        if (rc != 0) {
            api_load_failed_instance = Instance;
            dvtrace(DV_DBG_ERR | DV_DBG_API, "SDOpenDevice: library load failed.");
            return SDERR_UNKNOWN;
        }
        // A successful load clears the marker, so a later failure records its own instance.
        api_load_failed_instance = -1;
        // The load can succeed and still leave no port records, which is reported as no device
        // rather than a load failure.
        if (!api_priv_database) {
            if (dv_debug & (DV_DBG_ERR | DV_DBG_API)) {
                dvdbg_print("SDOpenDevice(", Instance, 10, 0);
                dvdbg_print("): no adapters found.", 0, 0, 1);
            }
            return SDERR_DEVICE_NOT_FOUND;
        }
    }
    if (!api_use_database)
        return SDERR_NOT_SUPPORTED;
    if (!shared_file_ready())
        return SDERR_OUT_OF_MEMORY;

    dvapi_priv_database *rec = dvapi_get_api_priv_inst_from_user_instance(Instance);
    if (!rec)
        return SDERR_DEVICE_NOT_FOUND;

    uint32_t handle = 0;
    uint32_t err = 0;
    if (dvapi_open_adapter(rec, &handle, &err) != 0) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDOpenDevice: open failed. errno=", err, 10);
        // An open that fails without setting an error code still returns a failure status.
        return err ? err : SDERR_UNKNOWN;
    }
    *Device = static_cast<int>(handle);
    dvtrace(DV_DBG_API, "SDOpenDevice: exiting. handle=", handle, 10);
    return SDERR_SUCCESS;
}

SD_UINT32 SDCloseDevice(int Device)
{
    dvtrace(DV_DBG_API, "SDCloseDevice: entered. handle=", static_cast<uint32_t>(Device), 10);
    if (!api_use_database)
        return SDERR_NOT_SUPPORTED;
    // With no port open any handle succeeds here without being checked.
    if (dvapi_get_open_adapter_count() == 0)
        return SDERR_SUCCESS;
    int fd = 0;
    if (dvapi_open_database(&fd) != 0)
        return SDERR_INVALID_HANDLE;
    if (!shared_file_ready())
        return SDERR_INVALID_HANDLE;
    dvapi_priv_database *rec = check_handle(static_cast<uint32_t>(Device));
    if (!rec)
        return SDERR_INVALID_HANDLE;

    SD_UINT32 result = SDERR_SUCCESS;
    int err = 0;
    if (dvapi_close_adapter(rec, &err) != 0)
        result = err ? static_cast<SD_UINT32>(err) : SDERR_UNKNOWN;
    // After the last close the library is unloaded, so the next open or count loads it again.
    if (dvapi_get_open_adapter_count() == 0)
        dvapi_unload_lib();
    dvtrace(DV_DBG_API, "SDCloseDevice: exiting. status=", result, 16);
    return result;
}

SD_UINT32 SDGetVersion(SD_PINT8 pVersion, SD_UINT32 VersionSize)
{
    if (pVersion && VersionSize > 0) {
        // Never more than the caller's buffer holds; always terminated.
        size_t n = std::strlen(DV_API_VERSION_TEXT);
        // VersionSize 1 gives n 0 and only the terminator. The guard above keeps VersionSize 0
        // from wrapping VersionSize - 1.
        if (n > VersionSize - 1)
            n = VersionSize - 1;
        std::memcpy(pVersion, DV_API_VERSION_TEXT, n);
        pVersion[n] = 0;
    }
    return DV_API_VERSION_NUMBER;
}

SD_UINT32 SDGetNumberOfAdapters()
{
    if (!api_priv_database && dvapi_load_lib() != 0)
        return 0;
    if (!api_priv_database)
        return 0;
    // Outside database mode the count is reported even when the shared file is not ready.
    if (api_use_database && !shared_file_ready())
        return 0;
    dvtrace(DV_DBG_EXTRA, "SDGetNumberOfAdapters: count=", api_priv_database->count, 10);
    return static_cast<SD_UINT32>(api_priv_database->count);
}
