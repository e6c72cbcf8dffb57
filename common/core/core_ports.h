// Sizes of the device API's remote-port and secure-port lists (the records
// themselves are in core_mgmt.h). A list is a header followed by entries; a
// caller sizes the buffer for the entries it has room for and says how many
// in PortCount.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/core_mgmt.h"

// What a target keeps of its secure-port entry.
using EDIFPORTENTRY = SECUREPORTENTRY;

// Header sizes: the buffer for n entries is the header plus n entries.
constexpr size_t SECUREPORTINFO_HEADER_SIZE = offsetof(SECUREPORTINFO, Ports);
constexpr size_t RPORTINFO_HEADER_SIZE = offsetof(RPORTINFO, Ports);
// The remote-port buffer the engine passes: the header and 512 entries.
constexpr uint16_t RPORTINFO_QUERY_PORTS = 512;
// The secure-port count is 8 bits wide.
constexpr uint32_t SECUREPORTINFO_MAX_PORTS = 255;
