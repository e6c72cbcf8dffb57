// Fuzz target: RDP and LCB answers of any length, with any length claimed.
// Input: byte 0 picks RDP or LCB and whether the caller passes a buffer,
// bytes 1-2 the buffer's size, bytes 3-6 the length the API claims, the rest
// the answer. Nothing is written past the caller's buffer, and what is
// reported fits what was copied.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_fabric.h"
#include "common/core/core_runtime.h"

namespace {

const uint8_t *answer;
size_t answer_size;
uint32_t claimed;

uint32_t els(int, uint16_t, DESTINATIONADDRESS *, uint8_t *, uint32_t, uint8_t *resp, uint32_t *size, uint8_t)
{
    std::memcpy(resp, answer, std::min<size_t>(answer_size, *size));
    *size = claimed;
    return 0;
}
uint32_t port(int, uint16_t, DEVICEPORTPROPERTY *) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    static core_mgmt_calls mgmt = *core_mgmt;
    static core_db_calls db = *core_db;
    mgmt.send_els_passthru = els;
    db.port_property = port;
    const core_mgmt_calls *prev_mgmt = core_mgmt_install(&mgmt);
    const core_db_calls *prev_db = core_db_install(&db);
    answer = data + 7;
    answer_size = size - 7;
    claimed = uint32_t(data[3]) << 24 | data[4] << 16 | data[5] << 8 | data[6];
    uint32_t room = uint32_t(data[1] << 8 | data[2]) % 1024;
    bool own = data[0] & 2;
    std::vector<uint8_t> buf(room + 1);
    uint8_t *out = own ? buf.data() : nullptr;
    uint32_t out_size = room;
    SDMDevice dev{};
    LCB_REQUEST lcb{};
    uint32_t r = data[0] & 1 ? CoreELSendLCB(&dev, &lcb, &out, &out_size) : CoreELSendRDP(&dev, &out, &out_size);
    if (r == 0) {
        if (out_size > ELS_ANSWER_MAX || (own && out_size > room))
            std::abort();
        if (!own)
            CoreFree(out);
    }
    core_mgmt_install(prev_mgmt);
    core_db_install(prev_db);
    return 0;
}
