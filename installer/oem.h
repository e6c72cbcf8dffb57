// OEM attributes of one adapter: the PCI subsystem IDs and location that the
// SNIA attributes lack, read through the VTZFC_* entries of the makers'
// management libraries and matched by node WWN.
#pragma once

#include "installer/hba.h"
#include "installer/records.h"

#include <cstdint>
#include <string>

// The OEM library word for an adapter name: "libdvsdm", "libemsdm" or
// "bfahbaapi" (case-sensitive).
const char *OemLibraryWord(const char *adapter_name);

// 1 when `path` holds the adapter's OEM library word (then `error` is 0 once
// VTZFC_GetAdapterAttributes2 was found in `library`, else 1), else 0.
int OemCheckLibrary(const char *adapter_name, const char *path, void *library, std::string &text, int &error);

// Reads the OEM record through the entry OemCheckLibrary found; stores the
// IDs and PCI bytes only when the record's node WWN equals `wwn`. 0, or -3.
int OemReadAttributes(const Wwn8 &wwn, uint32_t &subsystem_ids, uint8_t &bus, uint8_t &function, uint8_t &domain,
                      std::string &text, HBA_HANDLE handle);

// Loads the adapter's OEM library from its fixed paths and looks for the
// adapter with node WWN `wwn`. `name` (256 bytes) is scratch for the names
// the library reports. 0, or -1 to -7.
int OemFindAdapter(const Wwn8 &wwn, char name[256], uint32_t &subsystem_ids, uint8_t &bus, uint8_t &function,
                   uint8_t &domain, std::string &text);
