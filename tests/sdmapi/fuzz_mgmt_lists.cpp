// Fuzz target: the remote-port and secure-port replies into a caller's list.
// The first byte picks the list, the second and third the caller's count and
// the entries its bytes hold; the rest is the reply as the driver wrote it,
// any counts included. Nothing may be written past the caller's bytes (the
// sanitizer sees the heap block end there), and a success never reports more
// entries than the caller's bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "sdmapi/dv_mgmt_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool remote = data[0] & 1;
    const uint16_t count = static_cast<uint16_t>(data[1] | (data[0] & 0xFE) << 7);
    const size_t room = data[2];
    std::span<const uint8_t> reply(data + 3, size - 3);
    if (remote) {
        const size_t bytes = offsetof(RPORTINFO, Ports) + room * sizeof(RPORTENTRY);
        std::vector<uint8_t> list(bytes, 0);
        std::memcpy(list.data(), &count, 2);
        auto *info = reinterpret_cast<RPORTINFO *>(list.data());
        if (dvm_remote_ports_from_reply(reply, info, static_cast<uint32_t>(bytes)) == 0 &&
            (info->PortCount > room || info->PortCount > count))
            std::abort();
    } else {
        const size_t bytes = offsetof(SECUREPORTINFO, Ports) + room * sizeof(SECUREPORTENTRY);
        std::vector<uint8_t> list(bytes, 0);
        list[0] = static_cast<uint8_t>(count);
        auto *info = reinterpret_cast<SECUREPORTINFO *>(list.data());
        if (dvm_secure_ports_from_reply(reply, info, static_cast<uint32_t>(bytes)) == 0 &&
            (info->PortCount > room || info->PortCount > static_cast<uint8_t>(count)))
            std::abort();
    }
    return 0;
}
