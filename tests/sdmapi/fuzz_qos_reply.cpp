// Fuzz target: the driver's QoS reply into a caller's configuration. The first
// byte is the room the caller gave (its NumEntries); the rest is the reply as
// the driver wrote it, any count included. Nothing may be written past the
// caller's entries (the sanitizer sees the heap block end there), and a success
// never reports more entries than that room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "sdmapi/dv_mgmt_diag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint16_t room = data[0];
    std::vector<uint8_t> cfg(offsetof(SDM_QOS_CONFIG, Entry) + size_t(room) * sizeof(SDM_QOS_ENTRY), 0);
    std::memcpy(cfg.data(), &room, 2);
    auto *qos = reinterpret_cast<SDM_QOS_CONFIG *>(cfg.data());
    if (dvm_qos_from_reply(std::span<const uint8_t>(data + 1, size - 1), qos) == 0 && qos->NumEntries > room)
        std::abort();
    return 0;
}
