// Fuzz target: what the device-feature commands make of the driver's answers
// and of the host's text. The first byte picks the case:
//   0  the bridge chip's version record (28 bytes back over ioctl) and status
//   1  the FRU status register record of the three-step pulse
//   2  Identify Controller data of any length (the NVMe target identity)
//   3  the host id text (hexadecimal, dashes and a "0x" prefix allowed)
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

std::span<const uint8_t> g_answer;

// The driver: copies the input into the response buffer (cut to its length)
// and takes the status from the input's first four bytes.
int fake_ioctl(int, unsigned long, void *arg)
{
    auto *h = static_cast<EXT_IOCTL *>(arg);
    uint32_t status = 0;
    std::copy_n(g_answer.begin(), std::min<size_t>(4, g_answer.size()), reinterpret_cast<uint8_t *>(&status));
    h->Status = status & 3; // mostly 0, so the later steps run
    auto *resp = static_cast<uint8_t *>(dvapi_64bit_to_ptr(h->ResponseAdr));
    if (resp && h->ResponseLen)
        std::copy_n(g_answer.begin(), std::min<size_t>(g_answer.size(), h->ResponseLen), resp);
    return 0;
}

const dv_os_calls &table()
{
    static dv_os_calls t = [] {
        dv_os_calls c = dv_os_real();
        c.ioctl = fake_ioctl;
        return c;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::span<const uint8_t> in(data + 1, size - 1);
    switch (data[0] & 3) {
    case 0:
    case 1: {
        g_answer = in;
        const dv_os_calls *before = dv_os_install(&table());
        dvapi_priv_database port{};
        port.features = DV_FEAT_NEW_IOCTL;
        uint32_t ext = 0;
        if (data[0] & 1) {
            dvapi_pulse_fru_status(0, &port, &ext);
        } else {
            SD_VORDA_MGT m{};
            int32_t rc = dvapi_vorda_mgmt(0, &port, DV_VORDA_GET_FW_VERSION, &m, &ext);
            if (rc == 0 && ext == 0 && in.size() >= 4 && std::memcmp(&m.sp.VordaGetFwVer.FwVersion, in.data(), 4) != 0)
                __builtin_trap();
        }
        dv_os_install(before);
        break;
    }
    case 2: {
        EXT_NVME_TGT_INFO info{};
        dvsysfs_nvme_tgt_info_from_identify(in, 7, &info);
        if (info.ControllerNumber != 7)
            __builtin_trap();
        break;
    }
    case 3: {
        std::string text(reinterpret_cast<const char *>(in.data()), in.size());
        uint8_t id[16];
        dvsysfs_to_array_hex(id, text.c_str(), sizeof id);
        break;
    }
    }
    return 0;
}
