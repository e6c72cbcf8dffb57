// Fuzz target: the single boot-image checks and patches on a copy of one image.
// The first byte picks the device string, the second the offset of the image.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/image/bios.h"
#include "common/src/image/efi.h"
#include "common/src/image/bootimg.h"
#include "common/src/image/fcode.h"
#include "sdmapi/dv_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const kDevices[] = {"TRC7520", "TRC7381s", "TRC8210", "TRC8410", "TRC7240", "TRC780A",
                                           "TRC7001", "7381s",    "TR",      ""};
    dv_byte_reader r(std::span<const uint8_t>(data, size));
    uint8_t pick = 0, offset = 0;
    std::span<const uint8_t> rest;
    if (!r.u8(pick) || !r.u8(offset) || !r.view(r.remaining(), rest)) return 0;
    const char *device = kDevices[pick % std::size(kDevices)];
    const char *hw = bootimg_hardware_type(device);
    std::vector<uint8_t> m(rest.begin(), rest.end());

    Validate(m, hw, offset);
    ValidateEFI(m, hw, offset);
    validateFCode(m, hw, pick & 1, offset);
    isCommonBIOSImage(m, offset);
    isBIOSImage(m, 0x20000, offset);
    UpdateImage(0, 0x1077, m, "model", device, offset);
    UpdateiSCSIImage(0, 0x1077, m, "a-model-text-longer-than-the-area", device, offset);
    ComputeChecksum(true, m, offset);
    UpdateImageEFI(0, 0, m, device, offset);
    updateImageFCode(0, 0, m, device, offset);
    return 0;
}
