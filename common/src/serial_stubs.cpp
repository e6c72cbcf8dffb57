// Stand-in for the adapter serial number until the VPD step lands.
#include <cstring>

#include "common/src/devicelist.h"

void GetSerialNo(const SDMDevice *pDevice, char *serialNo) {
    if (!pDevice || !serialNo) return;
    // LATER: newer chips read the VPD "SN" keyword first (retrieveSpecificVpdField);
    // until the VPD step lands every port gives the node record's serial text,
    // which is what a port without a readable VPD gets.
    const auto &sn = pDevice->DeviceNodeProperty.SerialNumber;
    size_t n = strnlen(reinterpret_cast<const char *>(sn), 31);
    std::memcpy(serialNo, sn, n);
    serialNo[n] = '\0';
}
