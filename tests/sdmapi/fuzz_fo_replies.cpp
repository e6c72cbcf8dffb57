// Fuzz target: the failover layer's path, LUN and target replies. The first
// byte picks the reply and the LUN range; the rest is the reply's start (a
// reply always has its full size, the rest is zero), so counts and entries
// take every value. A reply of another size must be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sdmapi/dv_failover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool ext = data[0] & 1;
    const int which = (data[0] >> 1) % 3;
    static const auto paths = std::make_unique<FOPATHSINFO>();
    static const auto luns = std::make_unique<FOLUNDATALIST>();
    static const auto targets = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
    uint32_t want = which == 0 ? dvfo_paths_reply_size(ext)
                    : which == 1 ? dvfo_lun_list_size(ext)
                                 : dvfo_target_list_size(ext);
    std::vector<uint8_t> reply(want, 0);
    std::memcpy(reply.data(), data + 1, std::min<size_t>(size - 1, want));
    std::span<const uint8_t> short_reply(reply.data(), want - 1);
    switch (which) {
    case 0:
        if (!dvfo_convert_paths_reply(reply, ext, paths.get()) || dvfo_convert_paths_reply(short_reply, ext, paths.get()))
            std::abort();
        break;
    case 1:
        if (!dvfo_convert_lun_reply(reply, ext, luns.get()) || luns->EntryCount > FO_MAX_TARGETS ||
            dvfo_convert_lun_reply(short_reply, ext, luns.get()))
            std::abort();
        break;
    default:
        if (!dvfo_convert_target_reply(reply, ext, targets.get()) || targets->EntryCount > FO_MAX_TARGETS ||
            dvfo_convert_target_reply(short_reply, ext, targets.get()))
            std::abort();
        break;
    }
    return 0;
}
