// Fuzz target: the transceiver firmware file header and the file checks over
// arbitrary bytes, with and without a part number to match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/core/core_fwsvc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::span<const uint8_t> in(data, size);
    SFPFwHeader h{};
    if (core_read_sfp_fw_header(in, h) != (size >= SFP_FW_HEADER_SIZE)) std::abort();
    for (const char *pn : {static_cast<const char *>(nullptr), "ABCDEFGHIJKLM", ""}) {
        int32_t rc = core_check_sfp_firmware(in, pn);
        if (rc != 0 && rc != -1 && rc != -22) std::abort();
        if (size <= SFP_FW_HEADER_SIZE && rc != -1) std::abort();
    }
    return 0;
}
