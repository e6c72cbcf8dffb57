// Fuzz target: the VPD listing over an image from outside, for an ordinary
// board and for one whose ID string has a one-byte length, into a result
// buffer of the size the input asks for.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_nvram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    dvapi_phy_info phy{};
    dvapi_priv_database port{};
    port.phy_info = &phy;
    if (data[0] & 1) {
        phy.ssvendor_id = dv_vpd_short_id_boards[0].ssvid;
        phy.ssdevice_id = dv_vpd_short_id_boards[0].ssdid;
    }
    const size_t room = static_cast<size_t>(data[1]) << 4 | (data[2] & 0xF);
    // The image exactly as long as the input, so any overread is caught.
    std::vector<uint8_t> image(data + 3, data + size);
    std::vector<char> out(room ? room : 1, 0);
    PrintVpd(image, out.data(), room, &port);
    return 0;
}
