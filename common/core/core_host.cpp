#include "common/core/core_host.h"

#include <cstring>

#include "Linux/src/oss.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_sdapi.h"

HostInformation *CreateNewHostInformation()
{
    return static_cast<HostInformation *>(CoreZMalloc(sizeof(HostInformation)));
}

int DeleteHostInformation(HostInformation *hostInformation)
{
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

    // Seam: with a first port in the adapter database, its failover
    // capability, the failover API version and the failover driver's
    // VersionStr (ISDFoGetFoCapability, ISDFoGetApiVersion,
    // ISDFoGetFoDriverVersion); without one, only the failover API version.
    // These arrive with the failover API; until then the fields stay empty.

    hostInformation->bViewVyPortName = 1;
    return 0;
}
