// The remote-port and secure-port list answers as the start-up scan reads
// them: any bytes, any PortCount, any buffer size. The print and the matching
// must stay inside the buffer and end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_npiv.h"

namespace {

void quiet(int, const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static core_db_calls calls = [] {
        core_db_calls c = *core_db;
        c.log = quiet;
        return c;
    }();
    const core_db_calls *prev = core_db_install(&calls);

    // An aligned copy of exactly the bytes given.
    std::vector<uint8_t> buf(data, data + size);
    const void *p = buf.empty() ? nullptr : buf.data();

    SDMDevice device{};
    SDMTarget target{};
    if (size >= 16) {
        std::memcpy(target.DiscTargetProperty.PortWWN, data + 4, 8);
        std::memcpy(target.DiscTargetProperty.PortID, data + 12, 3);
    }
    device.TargetList = {1, &target, &target};

    CorePrintRemotePortInfoSized(static_cast<const RPORTINFO *>(p), size);
    CorePrintSecurePortInfoSized(static_cast<const SECUREPORTINFO *>(p), size);
    CoreMatchRemotePorts(&device, static_cast<const RPORTINFO *>(p), size);
    CoreMatchSecurePorts(&device, static_cast<const SECUREPORTINFO *>(p), size);

    core_db_install(prev);
    return 0;
}
