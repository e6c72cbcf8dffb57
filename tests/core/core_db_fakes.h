// The adapter database's outside calls that its fakes answer alike: no beacon
// (unsupported), no statistics, no NVMe host (unsupported), an NVRAM read of
// nothing.
#pragma once

#include <cstdint>

#include "common/core/core_device.h"

namespace coretest {

inline uint32_t db_unsupported(int, uint32_t *) { return 0x20000066; }
inline uint32_t db_stats(int, uint16_t, STATISTICS *) { return 0; }
inline uint32_t db_nvme(int, uint16_t, NVMEHOSTINFO *) { return 0x20000066; }
inline uint32_t db_nvram(int, uint32_t, uint32_t, uint8_t *, uint32_t) { return 0; }

} // namespace coretest
