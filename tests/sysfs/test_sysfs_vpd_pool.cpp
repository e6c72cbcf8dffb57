// The VPD keyword walk, the virtual-port index pool and the bsg header builders.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_flash_image.h"
#include "sdmapi/dv_sysfs.h"
#include "vpd_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- VPD keyword walk ----

struct VpdCase {
    const char *what;
    Bytes image;
    std::string tag;
    uint16_t out_size;
    int want_result;
    std::string want_value;
};

std::string field(const Bytes &image, const std::string &tag, uint16_t out_size, int &result) {
    // One byte past out_size holds 0xEE as a guard. The rest also starts as 0xEE, so any zeros
    // after the value must have been written by the call.
    std::vector<uint8_t> out(out_size + 1, 0xEE);
    result = static_cast<int>(dvapi_get_field_from_vpd(image.data(), static_cast<uint32_t>(image.size()),
                                                       reinterpret_cast<const uint8_t *>(tag.data()),
                                                       static_cast<uint16_t>(tag.size()), out.data(), out_size));
    EXPECT_EQ(out[out_size], 0xEE) << "wrote past the output";
    size_t n = 0;
    // The value ends at the first zero byte, or at out_size when it fills the buffer, in which
    // case no terminator is written.
    while (n < out_size && out[n])
        n++;
    for (size_t i = n; i < out_size; i++)
        EXPECT_EQ(out[i], 0) << "output not zero-filled";
    return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

TEST(SysfsVpd, KeywordWalk) {
    // The image is an identifier string, a read-only section 0x90, a read-write section 0x91 and
    // the end tag, padded with zeros to 512 bytes.
    const Bytes good = VpdImage()
                           .id("DV2742 16Gb FC")
                           .section(0x90, {{"PN", "DV2742-01"}, {"SN", "DV10000001"}, {"RV", "\x12"}})
                           .section(0x91, {{"V1", "6.01"}, {"V3", "9.08.02"}})
                           .end()
                           .bytes();
    // The identifier takes 3 + 200 = 203 bytes and the section 3 + 3 + 250 = 256, so the image's
    // own data ends at byte 459 and the rest of the 1024 bytes are zero.
    Bytes past_512 = VpdImage().id(std::string(200, 'i')).section(0x90, {{"PN", std::string(250, 'p')}}).bytes(1024);
    // A keyword placed after byte 512 of a 1024-byte image is not reached.
    {
        Bytes kw = {'S', 'N', 4, 'L', 'A', 'T', 'E'};
        std::copy(kw.begin(), kw.end(), past_512.begin() + 600);
    }
    // This value is five bytes long with a zero in the middle.
    Bytes nul_inside = VpdImage().section(0x90, {{"SN", std::string("AB\0CD", 5)}}).end().bytes();
    // The section claims 16 bytes, and its SN value claims 200 while the unpadded image holds only
    // one more byte.
    Bytes overlong = VpdImage().raw({0x90, 0x10, 0x00, 'S', 'N', 200, 'X'}).bytes(0);
    Bytes blank = VpdImage().section(0x90, {{"SN", "    "}}).end().bytes();

    // Each case gives result 0 with the value, or 1 with an empty, zero-filled output. Keywords
    // are two-byte tags, while the identifier is found by its one-byte tag 0x82.
    const VpdCase cases[] = {
        {"serial from the read-only section", good, "SN", 32, 0, "DV10000001"},
        {"keyword of the read-write section", good, "V3", 32, 0, "9.08.02"},
        {"identifier string by its tag", good, "\x82", 64, 0, "DV2742 16Gb FC"},
        {"value cut to the output size", good, "SN", 4, 0, "DV10"},
        {"missing keyword", good, "V9", 32, 1, ""},
        {"all blanks count as missing", blank, "SN", 32, 1, ""},
        {"copy stops at a zero byte", nul_inside, "SN", 32, 0, "AB"},
        {"value running past the image", overlong, "SN", 32, 1, ""},
        {"only the first 512 bytes are walked", past_512, "SN", 32, 1, ""},
        {"empty tag", good, "", 32, 1, ""},
        {"image without end tag", Bytes{0x90, 0x05, 0x00, 'P', 'N'}, "SN", 32, 1, ""},
        {"empty image", Bytes{}, "SN", 32, 1, ""},
    };
    for (const VpdCase &c : cases) {
        int result = -1;
        EXPECT_EQ(field(c.image, c.tag, c.out_size, result), c.want_value) << c.what;
        EXPECT_EQ(result, c.want_result) << c.what;
    }
}

// ---- virtual-port index pool ----

TEST(SysfsVportPool, LowestFreeIndexFirst) {
    dvapi_phy_info phy{};
    // Indexes start at 1, leaving 0 to mean that the pool is full.
    EXPECT_EQ(dvsysfs_get_set_vport_id(&phy), 1u);
    EXPECT_EQ(dvsysfs_get_set_vport_id(&phy), 2u);
    EXPECT_EQ(dvsysfs_get_set_vport_id(&phy), 3u);
    // Freeing 2 makes it the lowest free index again.
    dvsysfs_clear_vport_id(&phy, 2);
    EXPECT_EQ(dvsysfs_get_set_vport_id(&phy), 2u);
    dvsysfs_clear_vport_id(&phy, 2);
    dvsysfs_clear_vport_id(&phy, 2); // clearing a free index changes nothing
    // Indexes 0 and 513 lie outside 1 to 512 and are ignored.
    dvsysfs_clear_vport_id(&phy, 0);
    dvsysfs_clear_vport_id(&phy, 513);
    // Only bits 0 and 2 of byte 0, for indexes 1 and 3, stay set.
    EXPECT_EQ(phy.vp_map[0], 0x05);
    EXPECT_EQ(dvsysfs_get_set_vport_id(&phy), 2u);
    // Index v is bit (v - 1) mod 8 of byte (v - 1) / 8.
    std::memset(phy.vp_map, 0xFF, sizeof phy.vp_map);
    // Only bit 4 of byte 3 is clear, which is index 3 * 8 + 4 + 1 = 29.
    phy.vp_map[3] = 0xEF;
    EXPECT_EQ(dvsysfs_get_set_vport_id(&phy), 3u * 8 + 4 + 1);
}

TEST(SysfsVportPool, FullPoolGivesZero) {
    dvapi_phy_info phy{};
    for (uint32_t i = 1; i <= 512; i++)
        ASSERT_EQ(dvsysfs_get_set_vport_id(&phy), i);
    // Once all 512 indexes are taken, the call returns 0.
    EXPECT_EQ(dvsysfs_get_set_vport_id(&phy), 0u);
    dvsysfs_clear_vport_id(&phy, 512);
    EXPECT_EQ(dvsysfs_get_set_vport_id(&phy), 512u);
}

// ---- bsg header builders ----

TEST(SysfsBsgHeader, VendorRequestBytesAndHeaderFields) {
    uint8_t req_bytes[24] = {};
    auto *req = reinterpret_cast<fc_bsg_request *>(req_bytes);
    uint8_t reply[16];
    uint8_t out[32], in[48];
    sg_io_v4 hdr;
    // The 0xAB fill shows that every header field checked below was written.
    std::memset(&hdr, 0xAB, sizeof hdr);
    dvsysfs_create_bsg_header(&hdr, req, 24, reinterpret_cast<fc_bsg_reply *>(reply), 16, out, 32, in, 48);
    // msgcode, then the vendor identifier: 0x01 on top, the maker's PCI vendor ID below.
    const Bytes head = {0xFF, 0x00, 0x00, 0x80, 0xD5, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    // The msgcode 0x800000FF and the vendor word are stored in little-endian byte order.
    EXPECT_EQ(Bytes(req_bytes, req_bytes + 12), head);
    EXPECT_EQ(Bytes(req_bytes + 12, req_bytes + 24), Bytes(12, 0)); // command words are the caller's
    // 'Q' is the guard of the Linux bsg v4 header, and protocol 0 with subprotocol 2 selects SCSI
    // transport.
    EXPECT_EQ(hdr.guard, 'Q');
    EXPECT_EQ(hdr.protocol, 0u);
    EXPECT_EQ(hdr.subprotocol, 2u);
    EXPECT_EQ(hdr.request_len, 24u);
    // Buffers are passed as their addresses in 64-bit fields.
    EXPECT_EQ(hdr.request, reinterpret_cast<uint64_t>(req_bytes));
    EXPECT_EQ(hdr.max_response_len, 16u);
    EXPECT_EQ(hdr.response, reinterpret_cast<uint64_t>(reply));
    EXPECT_EQ(hdr.dout_xfer_len, 32u);
    EXPECT_EQ(hdr.dout_xferp, reinterpret_cast<uint64_t>(out));
    EXPECT_EQ(hdr.din_xfer_len, 48u);
    EXPECT_EQ(hdr.din_xferp, reinterpret_cast<uint64_t>(in));
    EXPECT_EQ(hdr.timeout, 0u);
    EXPECT_EQ(hdr.flags, 0u);
    EXPECT_EQ(hdr.usr_ptr, 0u);

    // Null buffers with zero lengths give zero lengths and a zero response address.
    dvsysfs_create_bsg_header(&hdr, req, 20, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(hdr.max_response_len, 0u);
    EXPECT_EQ(hdr.response, 0u);
    EXPECT_EQ(hdr.dout_xfer_len, 0u);
    EXPECT_EQ(hdr.din_xfer_len, 0u);
}

TEST(SysfsBsgHeader, OptionRomBuilders) {
    uint8_t buf[64];
    fc_bsg_request req;
    sg_io_v4 hdr;

    struct Refusal {
        const char *what;
        sg_io_v4 *h;
        uint8_t *b;
        uint32_t size;
        fc_bsg_request *r;
        uint32_t req_size;
    };
    // A request needs 20 bytes, because msgcode and vendor ID fill 12 and the two command words
    // need 8 more.
    const Refusal refusals[] = {
        {"no header", nullptr, buf, 64, &req, 20},   {"no buffer", &hdr, nullptr, 64, &req, 20},
        {"zero size", &hdr, buf, 0, &req, 20},        {"no request", &hdr, buf, 64, nullptr, 20},
        {"zero request size", &hdr, buf, 64, &req, 0}, {"request too short", &hdr, buf, 64, &req, 12},
    };
    for (const Refusal &c : refusals) {
        // Both are refilled with 0xAA so a refusal can be checked to write nothing.
        std::memset(&hdr, 0xAA, sizeof hdr);
        std::memset(&req, 0xAA, sizeof req);
        EXPECT_EQ(dvsysfs_create_bsg_read_optrom_header(c.h, c.b, c.size, 0x1000, c.r, c.req_size), 1) << c.what;
        EXPECT_EQ(dvsysfs_create_bsg_update_optrom_header(c.h, c.b, c.size, 0x1000, c.r, c.req_size), 1) << c.what;
        sg_io_v4 untouched;
        std::memset(&untouched, 0xAA, sizeof untouched);
        EXPECT_EQ(std::memcmp(&hdr, &untouched, sizeof hdr), 0) << c.what;
        EXPECT_EQ(req.vendor_cmd[0], 0xAAAAAAAAu) << c.what;
    }

    // A read uses command word 7 with the offset, one buffer as both data out and data in, and no
    // response buffer.
    ASSERT_EQ(dvsysfs_create_bsg_read_optrom_header(&hdr, buf, 64, 0x1000, &req, 20), 0);
    EXPECT_EQ(req.msgcode, 0x800000FFu);
    const uint64_t vendor_id = req.vendor_id; // a packed field: copied, not bound
    EXPECT_EQ(vendor_id, 0x010000000000C3D5ull);
    EXPECT_EQ(req.vendor_cmd[0], 7u);
    EXPECT_EQ(req.vendor_cmd[1], 0x1000u);
    EXPECT_EQ(hdr.dout_xferp, reinterpret_cast<uint64_t>(buf));
    EXPECT_EQ(hdr.din_xferp, reinterpret_cast<uint64_t>(buf));
    EXPECT_EQ(hdr.dout_xfer_len, 64u);
    EXPECT_EQ(hdr.din_xfer_len, 64u);
    EXPECT_EQ(hdr.max_response_len, 0u);
    EXPECT_EQ(hdr.response, 0u);

    // An update uses command word 8 and the buffer only as data out, and the data-in fields are
    // cleared.
    ASSERT_EQ(dvsysfs_create_bsg_update_optrom_header(&hdr, buf, 64, 0x2000, &req, 20), 0);
    EXPECT_EQ(req.vendor_cmd[0], 8u);
    EXPECT_EQ(req.vendor_cmd[1], 0x2000u);
    EXPECT_EQ(hdr.dout_xfer_len, 64u);
    EXPECT_EQ(hdr.din_xfer_len, 0u);
    EXPECT_EQ(hdr.din_xferp, 0u);
    EXPECT_EQ(hdr.response, 0u);
}

} // namespace
