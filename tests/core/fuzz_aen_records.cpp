// Fuzz target: event records as SDGetAen hands them out. Input: the count the
// API reports (4 bytes), the port's status before (4 bytes), then 16-byte
// records. Only known status bits come out, and a rebuild is asked for
// exactly when a link-down, SCR or device-update event is among those read.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/core/core_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    uint32_t count;
    int32_t before;
    std::memcpy(&count, data, 4);
    std::memcpy(&before, data + 4, 4);
    std::vector<ASYNCEVENT> events((size - 8) / sizeof(ASYNCEVENT));
    if (!events.empty())
        std::memcpy(events.data(), data + 8, events.size() * sizeof(ASYNCEVENT));
    SDMDevice dev{};
    dev.DeviceStatus = before;
    bool rebuild = core_apply_events(&dev, events, count);
    size_t read = std::min<size_t>({size_t(count), size_t(64), events.size()});
    bool want = false;
    for (size_t i = 0; i < read; ++i)
        want = want || events[i].EventCode == 3 || events[i].EventCode == 5 || events[i].EventCode == 6;
    if (rebuild != want)
        std::abort();
    constexpr int32_t known = 0x1 | 0x4 | 0x8 | 0x10 | 0x200 | 0x1000 | 0x8000 | 0x10000;
    if (dev.DeviceStatus != before && (dev.DeviceStatus & ~known))
        std::abort();
    return 0;
}
