// The installer's own wrapper of the SNIA Common HBA API (version 1): reads
// /etc/hba.conf, loads each vendor library named there, numbers the adapters
// of all loaded libraries in one table and forwards per-adapter calls to the
// owning library through a combined handle (library index in bits 16 and
// up, the vendor's handle in bits 0-15).
//
// The HBA_* functions are defined here with C linkage under the names that
// hbaapi.h declares; the SNIA library itself is never linked.
#pragma once

#include <ctime> // hbaapi.h uses struct tm and time_t without including them

#include <hbaapi.h>
#include <vendorhbaapi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// SNIA version 1 records as the vendor libraries fill them.
static_assert(sizeof(HBA_ADAPTERATTRIBUTES) == 2192);
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NodeWWN) == 640);
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, VendorSpecificID) == 1928);
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NumberOfPorts) == 1932);
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, DriverName) == 1936);
static_assert(sizeof(HBA_PORTATTRIBUTES) == 632);
static_assert(offsetof(HBA_PORTATTRIBUTES, PortSymbolicName) == 96);
static_assert(offsetof(HBA_PORTATTRIBUTES, FabricName) == 620);
static_assert(sizeof(HBA_PORTSTATISTICS) == 120);
static_assert(sizeof(HBA_ENTRYPOINTS) == 24 * sizeof(void *));

constexpr unsigned kHbaMaxLibraries = 32;
constexpr unsigned kHbaMaxAdapters = 256;
constexpr size_t kHbaNameSize = 64;  // library and adapter names, NUL included
constexpr size_t kHbaPathSize = 256; // library paths, NUL included

struct HbaLibraryEntry {
    char name[kHbaNameSize];
    char path[kHbaPathSize];
    void *handle;
    HBA_ENTRYPOINTS entries;
    int status; // 1 loaded, 2 not loaded (refused or freed), 0 never filled
};

struct HbaAdapterEntry {
    char name[kHbaNameSize];
    int library;
};

// One usable line of /etc/hba.conf: false when the line takes no row (a
// comment, no separator, an empty column, or a column too long for its row).
// `line` is one line as read, its newline included or not.
bool HbaParseConfLine(std::string_view line, std::string &name, std::string &path);

// The owning library's dlopen handle of an adapter, and its path row copied
// whole into `path`; null and an empty path for an index not in the table.
void *HbaGetAdapterLibrary(unsigned index, char path[kHbaPathSize]);

// Splits a wrapper handle: 0, 3 (library index above 31) or 1 (library not
// loaded). The library index is stored first, whatever the result.
HBA_STATUS HbaSplitHandle(HBA_HANDLE handle, unsigned *library, HBA_HANDLE *vendor);
