// Fuzz target: the judgement of a vendor netlink form's answer over arbitrary
// received bytes and sizes. The first four bytes give the sizes the form asked
// for and reads; the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sdmapi/dv_netlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    size_t asked = static_cast<size_t>(data[0]) << 8 | data[1];
    size_t need = static_cast<size_t>(data[2]) << 8 | data[3];
    dv_nl_verdict v = dvapi_nl_judge_answer(data + 4, size - 4, asked, need);
    // Only a whole answer with a zero driver word may be read.
    if ((v.ext == 0) != (v.what == dv_nl_verdict::kind::ok))
        std::abort();
    if (v.what == dv_nl_verdict::kind::ok && size - 4 < DV_NL_REPLY_MSG_OFFSET + 20)
        std::abort();
    return 0;
}
