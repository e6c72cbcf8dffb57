// Hand-built inputs of the board-configuration carry-over, the PLDM package
// recognition and the transceiver firmware check: FC board configuration
// regions, PLDM package headers and transceiver firmware files, each valid
// unless a case breaks it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/core_crc.h"
#include "common/core/core_imgstatus.h"
#include "common/core/core_preserve.h"
#include "sdmapi/dv_ids.h"

namespace fwfix {

inline void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void put32be(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
inline uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint32_t word_sum(const std::vector<uint8_t> &b, size_t len) {
    uint32_t s = 0;
    for (size_t i = 0; i + 4 <= len && i + 4 <= b.size(); i += 4) s += get32(b, i);
    return s;
}

// A board configuration region of `size` bytes filled with `fill`, "CBF("
// signature, version 1.2.3.4, Length covering the whole region (or `words`),
// and a checksum that makes the span sum to zero.
inline std::vector<uint8_t> brdcfg(size_t size = 4096, uint8_t fill = 0, uint32_t words = 0) {
    std::vector<uint8_t> b(size, fill);
    put32(b, 0, FC_BRDCFG_SIGNATURE);
    b[4] = 4, b[5] = 3, b[6] = 2, b[7] = 1;
    const uint32_t len = words ? words : uint32_t(size / 4);
    put32(b, 12, len);
    put16(b, 16, 0x1111);
    put16(b, 18, 0x2222);
    CoreCalculateChecksum32(b, len * 4, 8);
    return b;
}

// The first device ID of a chip type (with the flags asked for).
inline uint16_t id_of(int trc, uint8_t flags = 0) {
    for (const dv_device_id &row : dv_device_ids)
        if (row.trc == trc && (row.flags & flags) == flags) return row.id;
    return 0;
}

// PLDM identifier of header format 1.0.
inline const uint8_t kPldmId10[16] = {0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
                                      0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02};
inline const uint8_t kPldmId11[16] = {0x12, 0x44, 0xD2, 0x64, 0x8D, 0x7D, 0x47, 0x18,
                                      0xA0, 0x30, 0xFC, 0x8A, 0x56, 0x58, 0x7D, 0x5A};

// A package: the header's fixed fields and version string, padded to
// header_size, then `image`.
inline std::vector<uint8_t> pldm(const uint8_t (&id)[16], uint16_t header_size, const std::string &version,
                                 const std::vector<uint8_t> &image) {
    std::vector<uint8_t> b(std::max<size_t>(header_size, 36 + version.size()), 0);
    std::memcpy(b.data(), id, 16);
    b[16] = 1;
    put16(b, 17, header_size);
    for (int i = 0; i < 13; ++i) b[19 + i] = uint8_t(0xE0 + i);
    put16(b, 32, 8);
    b[34] = 1;
    b[35] = uint8_t(version.size());
    std::memcpy(b.data() + 36, version.data(), version.size());
    b.insert(b.end(), image.begin(), image.end());
    return b;
}

// A transceiver firmware file: the 256-byte header and `data`, with the
// data's CRC-32 (big-endian) unless `crc` overrides it.
inline std::vector<uint8_t> sfp_file(const std::string &product, const std::string &pn, const std::vector<uint8_t> &data,
                                     const uint32_t *crc = nullptr) {
    std::vector<uint8_t> b(256, 0);
    std::memcpy(b.data(), product.data(), std::min<size_t>(product.size(), 20));
    std::memcpy(b.data() + 20, pn.data(), std::min<size_t>(pn.size(), 16));
    put32be(b, 36, uint32_t(data.size()));
    b[40] = 3;
    put32be(b, 41, crc ? *crc : GetCRC32Sum(data.data(), uint32_t(data.size())));
    put32be(b, 56, 0x1000);
    put32be(b, 60, uint32_t(data.size()));
    b[64] = 2;
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace fwfix
