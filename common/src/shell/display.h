// The display commands: "/q" (the lines the installer reads), "/l", "/i",
// "/pbc" and "/fdt", each over the ordered adapter list.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/sdm_device.h"

int32_t DisplayAllHBAsMBIVersion();
// One port's five "/q" lines: 0, 8 for a null port, 10 out of memory.
int32_t DisplayHBAMBIVersion(const SDMDevice *pDevice);
int32_t DisplayAllHBAs();
// 8 without a type 25 port, else 0 when every one printed, else the last failure.
int32_t DisplayAllHBAsPEPBCVersion();
// 8 without a type 24 adapter, else the last failure when one failed, else the
// last result.
int32_t ModifyAllHBAsFLashDescriptorTable();
// The "/l" speed text of a port speed code ("Unknown" for an unlisted one).
const char *PortSpeedText(uint32_t speed);
// "/i": a block per port; 8 for an empty list.
int32_t DisplayAllHBAInformation();
// One port's "/i" block (nothing for a null port): 0.
int32_t PrintHBAGenInfos(SDMDevice *pDeviceIter);
// The "/i" supported-speed text of a port, by its chip type, board and driver.
std::string SupportedSpeedText(const SDMDevice *pDevice);

// Shared by the displays: the model text of "/l" and "/i" (trailing blanks
// dropped, "-S" on the boards that carry it), and the ordered list or null,
// with the info line, when it holds no port.
std::string CleanModelText(const SDMDevice *pDevice);
SDMDeviceList *ListedPortsOrNotFound();
