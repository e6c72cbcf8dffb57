/*
 * Allocates, frees and fills the host identity record. The fill takes the host fields from the OS
 * layer and the device API version, then the failover identity. That identity is asked of the
 * first listed device when there is one, and is only the failover API version otherwise. The
 * record must come from CreateNewHostInformation before it is filled or deleted.
 */
#include "common/core/core_host.h"

#include <cstring>

#include "Linux/src/oss.h"
#include "common/core/core_device.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_sdapi.h"

HostInformation *CreateNewHostInformation()
{
    return static_cast<HostInformation *>(CoreZMalloc(sizeof(HostInformation)));
}

int DeleteHostInformation(HostInformation *hostInformation)
{
    // A null record gives -1 here and in GetHostInformation; otherwise both return 0.
    if (!hostInformation)
        return -1;
    CoreFree(hostInformation);
    return 0;
}

int GetHostInformation(HostInformation *hostInformation)
{
    if (!hostInformation)
        return -1;
    OSSGetHostInformation(hostInformation);

    SDGetVersion(reinterpret_cast<SD_PINT8>(hostInformation->SdmApiVersion), sizeof hostInformation->SdmApiVersion);

    // The failover identity of the first port; the calls' results are not
    // examined, a field they do not fill stays empty.
    const SDMDeviceList *devices = GetDeviceList();
    if (devices->count > 0 && devices->firstDevice) {
        int handle = devices->firstDevice->DeviceHandle;
        ISDFoGetFoCapability(handle, &hostInformation->FoApiCapabilities);
        ISDFoGetApiVersion(reinterpret_cast<char *>(hostInformation->FoApiVersion),
                           sizeof hostInformation->FoApiVersion);
        FODRIVERVERSION version{};
        // The driver version is copied only when the call reports 0, so a failed call leaves the
        // field as it was.
        if (ISDFoGetFoDriverVersion(handle, &version) == 0)
            std::memcpy(hostInformation->FoDriverVersion, version.VersionStr, sizeof version.VersionStr);
    } else {
        // With no device, the API version is read into a larger local buffer, and only the first
        // sizeof FoApiVersion bytes of it are copied.
        char text[254] = {};
        ISDFoGetApiVersion(text, sizeof text);
        std::memcpy(hostInformation->FoApiVersion, text, sizeof hostInformation->FoApiVersion);
    }

    hostInformation->bViewVyPortName = 1;
    return 0;
}
