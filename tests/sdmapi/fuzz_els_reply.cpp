// Fuzz target: an ELS pass-through answer of any bytes and any claimed size
// into a caller's buffer of any size. Bytes 0-1 give the caller's size, 2-5
// the size the driver reports, byte 6 bit 0 a caller without a buffer; the
// rest is the response buffer as the driver left it (padded with zeros to 8
// bytes, as the call allocates it). Nothing may be written past the caller's
// buffer (the sanitizer sees the heap block end there), and the size that
// comes back never exceeds the caller's or, for an accept, the answer's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sdmapi/dv_mgmt_calls2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    const uint32_t capacity = static_cast<uint32_t>(data[0] | data[1] << 8);
    uint32_t returned = 0;
    std::memcpy(&returned, data + 2, 4);
    const bool no_buffer = data[6] & 1;
    std::vector<uint8_t> resp(data + 7, data + size);
    if (resp.size() < 8)
        resp.resize(8, 0);
    const uint32_t room = no_buffer ? 0 : capacity;
    std::unique_ptr<uint8_t[]> caller(room ? new uint8_t[room] : nullptr);
    uint32_t out = room;
    const dvm_frame f{"SDSendElsPassThru", 1, dvm_style::handle};
    const SD_UINT32 status = dvm_els_reply(f, resp, returned, caller.get(), &out);
    if (out > room)
        std::abort();
    if (status == 0 && returned >= 4 && out > returned - 4)
        std::abort();
    if (status == 0 && returned < 4 && out != 0)
        std::abort();
    return 0;
}
