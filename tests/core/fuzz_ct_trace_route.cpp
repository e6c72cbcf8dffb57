// Fuzz target: a fabric trace-route answer. A record is built only from an
// accept with 1 to 50 paths that the answer holds, and one path a path entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/core/core_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CORE_CT_RESP_FTR *record = nullptr;
    int r = core_parse_trace_route({data, size}, &record);
    if ((r == 0) != (record != nullptr))
        std::abort();
    if (!record)
        return 0;
    uint32_t paths = uint32_t(data[20]) << 24 | data[21] << 16 | data[22] << 8 | data[23];
    if (data[8] != 0x80 || data[9] != 0x02 || paths == 0 || paths > CORE_FTR_MAX_PATHS ||
        size < CORE_FTR_ANSWER_HEADER + CORE_FTR_PATH_SIZE * paths || record->PathCount != paths)
        std::abort();
    uint32_t n = 0;
    for (CORE_FC_TRACE_ROUTE_PATH *p = record->Paths; p; p = p->next, ++n)
        if (p->DomainID != data[CORE_FTR_ANSWER_HEADER + CORE_FTR_PATH_SIZE * n + 8])
            std::abort();
    if (n != paths)
        std::abort();
    core_free_trace_route(record);
    return 0;
}
