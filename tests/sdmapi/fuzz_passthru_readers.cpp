// Fuzz target: the readers of what SCSI targets and the fabric send back. The
// first byte picks the reader, the rest is its input, held in a buffer of its
// own exact size so that a read past it is caught:
//   0  sense data: the REPORT LUNS refusal and the LUN-absent checks
//   1  a SCSI device name, its LUN and the LUN-map index it reduces to
//   2  an eight-byte LUN address (shorter inputs are zero-padded)
//   3  the namespace report of sg_inq (the two labelled numbers)
//   4  an SG_IO v4 header's statuses and the transport reply that came back
//   5  an SG_IO v3 header's statuses, in both forms' order
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sysfs.h"
#include "tests/fuzz_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzBuffer buf;
    if (size == 0)
        return 0;
    const uint8_t pick = data[0] % 6;
    std::span<const uint8_t> in = buf.hold({data + 1, size - 1}, 0);
    switch (pick) {
    case 0: {
        bool refused = dvapi_sense_refuses_rlc(in);
        bool absent = dvapi_sense_lun_absent(in);
        if (refused && (in.size() < 3 || in[0] != 0x70))
            __builtin_trap();
        (void)absent;
        break;
    }
    case 1: {
        std::string name(in.begin(), std::find(in.begin(), in.end(), uint8_t{0}));
        uint16_t index = dvsysfs_lun_map_index(dvsysfs_get_lun_no(name.c_str()));
        if (index > 0x0FFF)
            __builtin_trap();
        break;
    }
    case 2: {
        lun_8byte_t lun{};
        std::copy_n(in.begin(), std::min(in.size(), sizeof lun), reinterpret_cast<uint8_t *>(&lun));
        uint32_t v = dvapi_get_lun_addr(&lun);
        if (v != 0xFFFFFFFF && v > 0x3FFF)
            __builtin_trap();
        break;
    }
    case 3: {
        uint64_t blocks = 0;
        uint32_t len = 0;
        dvsysfs_scan_sg_inq(in, &blocks, &len);
        break;
    }
    case 4: {
        sg_io_v4 hdr{};
        std::copy_n(in.begin(), std::min(in.size(), sizeof hdr), reinterpret_cast<uint8_t *>(&hdr));
        std::span<const uint8_t> reply = in.size() > sizeof hdr ? in.subspan(sizeof hdr) : std::span<const uint8_t>{};
        dvsysfs_bsg_answered(hdr, reply.first(std::min<size_t>(reply.size(), sizeof(fc_bsg_reply))));
        break;
    }
    case 5: {
        sg_io_hdr hdr{};
        // Only the fields the kernel writes back come from the input.
        const size_t at = offsetof(sg_io_hdr, status);
        std::copy_n(in.begin(), std::min(in.size(), sizeof hdr - at), reinterpret_cast<uint8_t *>(&hdr) + at);
        for (bool fc : {false, true}) {
            dvsysfs_sg_outcome o = dvsysfs_sg_io_outcome(hdr, fc);
            if ((o.ext_stat == 0 || o.ext_stat == 15) != (o.result == 0))
                __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
