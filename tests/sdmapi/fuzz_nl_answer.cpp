// Fuzz target: the decoders of the driver's event-log answer and of the SCSI
// transport's FC host event datagram. The first byte picks the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sdmapi/dv_netlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    EXT_ASYNC_EVENT out[DV_NL_AEN_MAX] = {};
    if (data[0] & 1) {
        uint32_t err = 0;
        int made = dvapi_nl_decode_aen_log(data + 1, size - 1, 5, out, &err);
        if (made > DV_NL_AEN_MAX || (made > 0 && err != 0))
            std::abort();
    } else {
        uint32_t host = 0;
        if (dvapi_nl_decode_fc_event(data + 1, size - 1, &host, out) && out[0].Payload.RSCN.host_no != host)
            std::abort();
    }
    return 0;
}
