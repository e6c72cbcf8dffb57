// The two request-header forms, request codes and the small shared helpers.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_os.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Reads an unaligned T through memcpy, with no bounds check.
template <typename T>
T at(const uint8_t *bytes, size_t off)
{
    T v;
    std::memcpy(&v, bytes + off, sizeof v);
    return v;
}

// Byte offsets of the fields that move between the two forms. The old 88-byte form has four
// alignment bytes at 36, so its pointers sit 4 bytes later than in the new 116-byte form.
struct HeaderForm {
    const char *name;
    size_t size;
    uint16_t version;
    size_t req_adr, resp_adr, hba_select, vendor_data;
    bool new_form;
};

const HeaderForm forms[] = {
    {"new", 116, 7, 36, 44, 52, 76, true},
    {"old", 88, 5, 40, 48, 56, 80, false},
};

// 0x12 and 3 are stored at offsets 12 and 14, and the lengths 40 and 96 at 28 and 32. A return of
// 0 means the header was filled.
uint32_t fill(const HeaderForm &f, uint8_t *bytes, dvapi_priv_database *rec, void *req, void *resp)
{
    if (f.new_form)
        return dvapi_init_ext_ioctl_n(0x12, 3, req, 40, resp, 96, rec, reinterpret_cast<EXT_IOCTL *>(bytes));
    return dvapi_init_ext_ioctl_o(0x12, 3, req, 40, resp, 96, rec, reinterpret_cast<EXT_IOCTL_O *>(bytes));
}

TEST(RequestHeader, BothFormsAreFilledFieldByField)
{
    uint8_t req[40], resp[96];
    dvapi_priv_database rec = {};
    // 0x10007 is cut to its low 16 bits, so HbaSelect must read 7.
    rec.drvr_inst = 0x10007; // only the low 16 bits travel
    for (const HeaderForm &f : forms) {
        SCOPED_TRACE(f.name);
        // Filling with 0xEE shows which bytes the init call clears, and that it stops at f.size.
        std::vector<uint8_t> bytes(f.size + 8, 0xEE); // stale bytes and a guard after the end
        ASSERT_EQ(fill(f, bytes.data(), &rec, req, resp), 0u);
        const uint8_t *b = bytes.data();
        EXPECT_EQ(std::memcmp(b, "DRAVIK\0\0", 8), 0);
        EXPECT_EQ(at<uint16_t>(b, 8), 2);
        EXPECT_EQ(at<uint16_t>(b, 10), f.version);
        EXPECT_EQ(at<uint16_t>(b, 12), 0x12);
        EXPECT_EQ(at<uint16_t>(b, 14), 3);
        EXPECT_EQ(at<uint32_t>(b, 16), 0u); // Status
        EXPECT_EQ(at<uint32_t>(b, 20), 0u); // DetailStatus
        EXPECT_EQ(at<uint32_t>(b, 24), 0u); // Reserved1
        EXPECT_EQ(at<uint32_t>(b, 28), 40u);
        EXPECT_EQ(at<uint32_t>(b, 32), 96u);
        EXPECT_EQ(at<uint64_t>(b, f.req_adr), reinterpret_cast<uintptr_t>(req));
        EXPECT_EQ(at<uint64_t>(b, f.resp_adr), reinterpret_cast<uintptr_t>(resp));
        EXPECT_EQ(at<uint16_t>(b, f.hba_select), 7);
        EXPECT_EQ(at<uint64_t>(b, f.vendor_data), 2u);
        // Every byte between HbaSelect and the vendor data field must have been cleared.
        for (size_t i = f.hba_select + 2; i < f.vendor_data; i++)
            EXPECT_EQ(b[i], 0) << "vendor status byte " << i;
        if (!f.new_form)
            EXPECT_EQ(at<uint32_t>(b, 36), 0u) << "alignment bytes";
        else
            for (size_t i = 84; i < 116; i++)
                EXPECT_EQ(b[i], 0) << "reserved byte " << i;
        for (size_t i = f.size; i < f.size + 8; i++)
            EXPECT_EQ(b[i], 0xEE) << "wrote past the header";

        // Without a record HbaSelect stays 0.
        ASSERT_EQ(fill(f, bytes.data(), nullptr, req, resp), 0u);
        EXPECT_EQ(at<uint16_t>(b, f.hba_select), 0);
    }
    // A null header pointer makes either init call return 1.
    EXPECT_EQ(dvapi_init_ext_ioctl_n(0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 1u);
    EXPECT_EQ(dvapi_init_ext_ioctl_o(0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 1u);
}

TEST(RequestCodes, OldCodesKeepTheNumberUnderTheOldSizeField)
{
    struct {
        uint32_t code, old;
    } cases[] = {
        {0xC0747900, 0xC0087900},
        {0xC07479FF, 0xC00879FF},
        {0xC07479FE, 0xC00879FE},
        {0xC0747903, 0xC0087903},
    };
    // convert_ioctl replaces only the size field, from 0x74 to 0x08, and keeps the direction bits,
    // the type 0x79 and the number. For example, 0xC07479FF becomes 0xC00879FF.
    for (auto c : cases)
        EXPECT_EQ(static_cast<uint32_t>(convert_ioctl(static_cast<int>(c.code))), c.old) << std::hex << c.code;
    EXPECT_EQ(dv_ioctl_code(DV_CC_GET_HBA_CNT), 0xC07479FFu);
}

unsigned long seen_req;
int fake_ioctl(int, unsigned long req, void *)
{
    seen_req = req;
    return 0;
}

TEST(RequestCodes, SdmIoctlPicksTheFormFromTheFeatureBit)
{
    dv_os_calls fake = dv_os_real();
    fake.ioctl = fake_ioctl;
    // dv_os_install returns the table it replaced. The test restores it at the end, and only
    // EXPECT checks come before that, so the restore is always reached.
    const dv_os_calls *prev = dv_os_install(&fake);
    struct {
        uint32_t features;
        unsigned long sent;
    } cases[] = {
        {DV_FEAT_NEW_IOCTL, 0xC0747902ul},
        {DV_FEAT_NEW_IOCTL | DV_FEAT_SPECIFICS, 0xC0747902ul},
        {DV_FEAT_SPECIFICS, 0xC0087902ul},
        {0, 0xC0087902ul},
    };
    EXT_IOCTL hdr = {};
    // Only DV_FEAT_NEW_IOCTL decides the code sent; with or without DV_FEAT_SPECIFICS, a port
    // without it gets the old code.
    for (auto c : cases) {
        dvapi_priv_database rec = {};
        rec.features = c.features;
        seen_req = 0;
        EXPECT_EQ(sdm_ioctl(5, static_cast<int>(0xC0747902u), &hdr, &rec), 0);
        EXPECT_EQ(seen_req, c.sent) << std::hex << c.features;
    }
    dv_os_install(prev);
}

TEST(CoreHelpers, ChangeEndian)
{
    struct {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{1, 2, 3, 4}, {4, 3, 2, 1}},
        {{1, 2, 3}, {3, 2, 1}},
        {{9}, {9}},
        {{}, {}},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> b = c.in;
        // Reverses the bytes in place: with an odd length the middle byte stays put, and a length
        // of 0 leaves the buffer untouched.
        dvapi_chg_endian(b.data(), static_cast<uint32_t>(b.size()));
        EXPECT_EQ(b, c.out);
    }
}

TEST(CoreHelpers, AllSpacesAndZeroWwn)
{
    struct {
        const char *s;
        uint32_t len;
        uint32_t all;
    } cases[] = {
        {"  \t", 3, 1}, {" x ", 3, 0}, {"\n\v\f\r", 4, 1}, {"", 0, 1}, {"  a", 2, 1},
    };
    // Only the first `len` bytes are checked, so "  a" with length 2 counts as all spaces. \t, \n,
    // \v, \f and \r count as spaces, and a length of 0 gives 1.
    for (auto c : cases)
        EXPECT_EQ(dvapi_is_all_spaces(reinterpret_cast<const uint8_t *>(c.s), c.len), c.all) << c.s;

    uint8_t wwn[8] = {};
    EXPECT_EQ(dvapi_is_wwn_zero(wwn), 1u);
    wwn[7] = 1;
    EXPECT_EQ(dvapi_is_wwn_zero(wwn), 0u);

    int x;
    EXPECT_EQ(dvapi_64bit_to_ptr(dvapi_ptr_to_64bit(&x)), &x);
}

TEST(TransportChoice, FeatureBitsDecideTheTransport)
{
    struct {
        const char *what;
        uint32_t features;
        dvapi_forms forms;
        dvapi_transport expect;
    } cases[] = {
        {"ioctl port", DV_FEAT_SPECIFICS, DVAPI_FORMS_SYSFS, DVAPI_TRANSPORT_IOCTL},
        {"sysfs port", DV_FEAT_SYSFS, DVAPI_FORMS_SYSFS, DVAPI_TRANSPORT_SYSFS},
        {"sysfs port with bsg", DV_FEAT_SYSFS | DV_FEAT_BSG, DVAPI_FORMS_SYSFS, DVAPI_TRANSPORT_SYSFS},
        {"bsg before netlink", DV_FEAT_SYSFS | DV_FEAT_BSG | DV_FEAT_NL_VENDOR, DVAPI_FORMS_BSG_NETLINK,
         DVAPI_TRANSPORT_BSG},
        {"netlink without bsg", DV_FEAT_SYSFS | DV_FEAT_NL_VENDOR, DVAPI_FORMS_BSG_NETLINK,
         DVAPI_TRANSPORT_NETLINK},
        {"netlink form on ioctl port", DV_FEAT_SPECIFICS, DVAPI_FORMS_BSG_NETLINK, DVAPI_TRANSPORT_IOCTL},
        {"ioctl-only on sysfs port", DV_FEAT_SYSFS, DVAPI_FORMS_IOCTL_ONLY, DVAPI_TRANSPORT_NONE},
        {"ioctl-only on ioctl port", DV_FEAT_NEW_IOCTL, DVAPI_FORMS_IOCTL_ONLY, DVAPI_TRANSPORT_IOCTL},
    };
    // With both DV_FEAT_BSG and DV_FEAT_NL_VENDOR set, bsg is preferred. A DV_FEAT_SPECIFICS port
    // stays on ioctl even when bsg or netlink forms are allowed, and an ioctl-only command on a
    // sysfs port gets no transport.
    for (auto c : cases) {
        dvapi_priv_database rec = {};
        rec.features = c.features;
        EXPECT_EQ(dvapi_choose_transport(&rec, c.forms), c.expect) << c.what;
    }
}

} // namespace
