// Attribute files, byte utilities, path builders, typed readers and the
// remote-port and NVMe tests, over a small tree in the working directory.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sysfs_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Points the library's global sysfs_mnt_path at a fresh TempTree for each test and puts the
// previous value back afterwards, so every path builder and lookup in these tests resolves below
// the temporary root.
class SysfsTree : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = sysfs_mnt_path;
        // snprintf with sizeof bounds the copy into the global buffer, so a long root is cut short
        // rather than overrunning it.
        snprintf(sysfs_mnt_path, sizeof sysfs_mnt_path, "%s", t.root().c_str());
    }
    // Restoring here keeps later tests and other fixtures on the mount path they started with; the
    // tree itself is removed afterwards, when the fixture is destroyed.
    void TearDown() override { snprintf(sysfs_mnt_path, sizeof sysfs_mnt_path, "%s", saved_.c_str()); }

    std::string p(const std::string &rel) const { return t.path(rel); }

    TempTree t;
    std::string saved_;
};

// The buffer is pre-filled with 0xEE so a byte the converter never wrote shows up; every
// expectation below has no 0xEE, so each case requires all size bytes to be written, zero-filled
// past the parsed pairs.
Bytes hex(const char *text, uint32_t size) {
    Bytes out(size, 0xEE);
    dvsysfs_to_array_hex(out.data(), text, size);
    return out;
}

// ---- hexadecimal text to bytes ----

struct HexCase {
    const char *text;
    uint32_t size;
    Bytes want;
};

TEST(SysfsHex, ConvertsPairsDashesAndPrefixes) {
    // Pairs are read in order and dashes and a leading 0x or 0X are skipped. For example,
    // "0a-0b-0c" at size 8 gives three bytes then five zeros, "abc" at size 4 gives 0xAB and drops
    // the lone 'c', and "0x1234567890" at size 2 stops after 0x12 0x34.
    const HexCase cases[] = {
        {"0x0a0b", 2, {0x0A, 0x0B}},
        {"0a-0b", 2, {0x0A, 0x0B}},
        {"0a-0b-0c", 8, {0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0}},
        {"0a0b0c", 8, {0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0}},
        {"0X0a0B", 8, {0x0A, 0x0B, 0, 0, 0, 0, 0, 0}},
        {"0x2000000e1e000001", 8, {0x20, 0x00, 0x00, 0x0E, 0x1E, 0x00, 0x00, 0x01}},
        {"0x010203", 3, {0x01, 0x02, 0x03}},
        {"0x1234567890", 2, {0x12, 0x34}},  // cut by the size
        {"abc", 4, {0xAB, 0, 0, 0}},        // an odd character left over
        {"", 3, {0, 0, 0}},
        {"------ab", 3, {0xAB, 0, 0}},      // dashes never lead past the text
        {"a-b-c-d-e", 2, {0x0A, 0x0B}},     // a digit and a dash read as one byte
    };
    for (const HexCase &c : cases)
        EXPECT_EQ(hex(c.text, c.size), c.want) << c.text << " size " << c.size;
    // A null text still zero-fills the whole output instead of leaving it untouched.
    EXPECT_EQ(hex(nullptr, 4), Bytes(4, 0));
}

// ---- byte utilities ----

TEST(SysfsBytes, SumsSearchesReversesAndOrders) {
    // The pattern "DVID" starts at offset 3 and the last byte is 0x10, which the searches below
    // rely on.
    const uint8_t b[] = {0x01, 0x02, 0xFF, 'D', 'V', 'I', 'D', 0x10};
    // 0x01 + 0x02 + 0xFF is 0x102, and the expected 0x02 shows the sum is kept to its low 8 bits.
    EXPECT_EQ(dvsysfs_memsum(b, 3), 0x02);
    EXPECT_EQ(dvsysfs_memsum(b, 0), 0);

    uint8_t buf[8];
    std::memcpy(buf, b, 8);
    // memstr takes a writable pointer, hence the copy into buf; the match is reported as a pointer
    // into buf, not an offset.
    EXPECT_EQ(dvsysfs_memstr(buf, "DVID", 8), buf + 3);
    EXPECT_EQ(dvsysfs_memstr(buf, "DVID", 6), nullptr); // would run past the size
    // A one-byte pattern at the final position, offset 7 of 8, is found, so the search covers the
    // very last byte.
    EXPECT_EQ(dvsysfs_memstr(buf, "\x10", 8), buf + 7);
    EXPECT_EQ(dvsysfs_memstr(buf, "too long for it", 8), nullptr);
    EXPECT_EQ(dvsysfs_memstr(buf, "XY", 8), nullptr);

    uint8_t r[4];
    const uint8_t src[] = {1, 2, 3, 4};
    dvsysfs_revcpy(r, src, 4);
    EXPECT_EQ(Bytes(r, r + 4), (Bytes{4, 3, 2, 1}));

    // lendian treats the first byte as least significant and bendian as most significant; with 3
    // bytes bendian yields a 24-bit value.
    EXPECT_EQ(dvsysfs_lendian(src, 4), 0x04030201u);
    EXPECT_EQ(dvsysfs_bendian(src, 4), 0x01020304u);
    EXPECT_EQ(dvsysfs_bendian(src, 3), 0x010203u);
    uint8_t out[4];
    // The _buf writers are the inverses: they lay out the low size bytes of the value in the same
    // two orders.
    dvsysfs_lendian_buf(out, 0x11223344, 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
    dvsysfs_bendian_buf(out, 0x11223344, 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
    dvsysfs_bendian_buf(out, 0x112233, 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x11, 0x22, 0x33}));
}

// Only newlines at the very end are stripped, however many; an inner newline stays, a text of
// newlines only becomes empty, and a null pointer must not crash.
TEST(SysfsBytes, RemovesEveryTrailingNewline) {
    char a[] = "serial\n\n";
    dvsysfs_remove_end_newline(a);
    EXPECT_STREQ(a, "serial");
    char b[] = "\n\n\n";
    dvsysfs_remove_end_newline(b);
    EXPECT_STREQ(b, "");
    char c[] = "a\nb";
    dvsysfs_remove_end_newline(c);
    EXPECT_STREQ(c, "a\nb");
    dvsysfs_remove_end_newline(nullptr);
}

// Names are host:channel:target:lun fields; the target is the third and the LUN the fourth, blanks
// around colons are accepted, and 0xFFFF means the field could not be read (leading text, too few
// fields, null).
TEST(SysfsBytes, ScsiDeviceNames) {
    EXPECT_EQ(dvsysfs_get_target_id("2:0:7:1"), 7);
    EXPECT_EQ(dvsysfs_get_lun_no("2:0:7:1"), 1);
    EXPECT_EQ(dvsysfs_get_target_id("2 : 0 : 7 : 1"), 7);
    EXPECT_EQ(dvsysfs_get_target_id("target2:0:7"), 0xFFFF);
    EXPECT_EQ(dvsysfs_get_lun_no("2:0:7"), 0xFFFF);
    EXPECT_EQ(dvsysfs_get_target_id(nullptr), 0xFFFF);
}

// ---- whole-file and single-transfer I/O ----

TEST_F(SysfsTree, FileTransfersReportWhatWasNotTransferred) {
    t.file("ten", std::string(10, 'x'));
    uint8_t buf[16];
    // read_file and write_file return the residual, the count not transferred: a missing file
    // leaves all 16, and a 10-byte file read for 16 leaves 6.
    EXPECT_EQ(dvsysfs_read_file(p("missing").c_str(), buf, 16), 16u);
    EXPECT_EQ(dvsysfs_read_file(p("ten").c_str(), buf, 16), 6u);
    EXPECT_EQ(dvsysfs_read_file(p("ten").c_str(), buf, 10), 0u);
    // The parent folder does not exist, so the open fails and the full 16 bytes remain.
    EXPECT_EQ(dvsysfs_write_file(p("nodir/file").c_str(), buf, 16), 16u);
    EXPECT_EQ(dvsysfs_write_file(p("ten").c_str(), buf, 4), 0u);

    // read_data and write_data instead return the count transferred, so a failed open gives 0
    // rather than the requested size.
    EXPECT_EQ(dvsysfs_read_data(p("missing").c_str(), buf, 16), 0u);
    t.file("ten", std::string(10, 'y'));
    EXPECT_EQ(dvsysfs_read_data(p("ten").c_str(), buf, 16), 10u);
    EXPECT_EQ(dvsysfs_write_data(p("nodir/file").c_str(), buf, 16), 0u);

    // get_file_size gives the byte count of an existing file and 0 for a missing one.
    t.file("big", std::string(1300, 'z'));
    EXPECT_EQ(dvsysfs_get_file_size(p("big").c_str()), 1300u);
    EXPECT_EQ(dvsysfs_get_file_size(p("missing").c_str()), 0u);
}

TEST_F(SysfsTree, FileTransfersTraceUnderTheSysfsBit) {
    t.file("ten", std::string(10, 'x'));
    uint8_t buf[16] = {};
    // Each case runs one call and lists texts that must all appear somewhere in what it printed to
    // stderr.
    struct Case {
        std::function<void()> call;
        std::vector<std::string> texts;
    };
    // The paths live in named strings because the lambdas below capture by reference and must see
    // them for the whole loop.
    const std::string ten = p("ten"), missing = p("missing");
    // The expected traces show the shape: the function name, then "> name==value" lines such as
    // size and path, then a failure note or result.
    const Case cases[] = {
        {[&] { dvsysfs_read_file(missing.c_str(), buf, 16); },
         {"dvsysfs_read_file\n> size==16\n> path==" + missing + "\n> Failed open\n"}},
        {[&] { dvsysfs_read_file(ten.c_str(), buf, 16); }, {"> Failed read\n> n==0\n> residual==6\n"}},
        {[&] { dvsysfs_write_file(missing.c_str(), buf, 4); }, {"dvsysfs_write_file\n> size==4\n"}},
        {[&] { dvsysfs_read_data(ten.c_str(), buf, 16); }, {"dvsysfs_read_data\n> size==16\n> path==" + ten}},
        {[&] { dvsysfs_write_data(missing.c_str(), buf, 16); }, {"dvsysfs_write_data\n", "> Failed open"}},
        {[&] { dvsysfs_get_file_size(ten.c_str()); }, {"> Got file size==10\n"}},
    };
    for (const Case &c : cases) {
        // Tracing is enabled for this call only and turned off before the capture is read, so
        // other calls and later tests print nothing.
        dv_debug = DV_DBG_SYSFS;
        testing::internal::CaptureStderr();
        c.call();
        dv_debug = 0;
        const std::string out = testing::internal::GetCapturedStderr();
        for (const std::string &text : c.texts)
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n---\n" << out;
    }
}

TEST_F(SysfsTree, ReadsLargerThanAPageComeInPieces) {
    // The bytes vary with position (i*7, kept to 8 bits) so a piece copied to the wrong offset
    // would generally break the equality.
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7);
    t.file("blob", data);
    std::vector<uint8_t> buf(10000);
    // The residual is 0 only if all 10000 bytes arrived, and the compare checks they arrived in
    // order.
    EXPECT_EQ(dvsysfs_read_file(p("blob").c_str(), buf.data(), 10000), 0u);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), data);
}

// ---- the SCSI generic node of a LUN ----

struct OpenCall {
    std::string path;
    int flags;
};
// Every call made through recording_open is appended here; the test clears it before each open.
std::vector<OpenCall> g_opens;

// Records the path and flags it was called with and returns 42, which dvsysfs_open is expected to
// hand back unchanged; nothing on disk is opened.
int recording_open(const char *path, int flags, mode_t) {
    g_opens.push_back({path, flags});
    return 42;
}

TEST(SysfsGenericNode, OpenedReadOnlyOnlyForTheCommandsThatRead) {
    // Starting from the real table and replacing only open keeps every other OS call as it was;
    // the previous table is reinstalled at the end.
    dv_os_calls table = dv_os_real();
    table.open = recording_open;
    const dv_os_calls *prev = dv_os_install(&table);
    // The command codes for which the node must be opened read-only; every other code of the 256
    // is expected to open read-write.
    const std::set<int> reading = {0x00, 0x03, 0x05, 0x08, 0x0F, 0x12, 0x17, 0x1A, 0x1C, 0x25, 0x28,
                                   0x34, 0x37, 0x3C, 0x3E, 0x43, 0x4D, 0x57, 0x5A, 0xA0, 0xA8, 0xB8};
    for (int code = 0; code < 256; code++) {
        g_opens.clear();
        // The bare node name is expected to be opened as /dev/ followed by the name, exactly once
        // per call.
        EXPECT_EQ(dvsysfs_open("sg3", static_cast<uint8_t>(code)), 42);
        ASSERT_EQ(g_opens.size(), 1u);
        EXPECT_EQ(g_opens[0].path, "/dev/sg3");
        // O_NONBLOCK is expected with either access mode.
        EXPECT_EQ(g_opens[0].flags, (reading.count(code) ? O_RDONLY : O_RDWR) | O_NONBLOCK) << std::hex << code;
    }
    g_opens.clear();
    // A 300-character name would be cut once prefixed, so the call must fail with a negative value
    // before open is ever reached.
    EXPECT_LT(dvsysfs_open(std::string(300, 's').c_str(), 0x28), 0); // a name that would be cut
    EXPECT_TRUE(g_opens.empty());
    dv_os_install(prev);
}

// ---- typed readers ----

TEST_F(SysfsTree, TypedReadersAndTheirEmptyValues) {
    // Trailing newlines in the file are stripped from the text the string reader returns.
    t.file("roles", "FCP Target\n\n");
    t.file("wwn", "0x2000000e1e000001\n");
    t.file("dec", "254\n");
    t.file("hexnum", "0x1f\n");
    t.file("bare", "1f");

    char s[128];
    EXPECT_STREQ(dvsysfs_get_str_attr(p("roles").c_str(), s, sizeof s), "FCP Target");
    char small[4];
    // A 4-byte buffer holds three characters plus the terminator, so the text is cut to "FCP".
    EXPECT_STREQ(dvsysfs_get_str_attr(p("roles").c_str(), small, sizeof small), "FCP");
    // The buffer is made non-empty first to show that a missing file clears it rather than leaving
    // the old text.
    std::strcpy(s, "stale");
    EXPECT_STREQ(dvsysfs_get_str_attr(p("missing").c_str(), s, sizeof s), "");

    uint8_t w[8];
    std::memset(w, 0xEE, sizeof w);
    dvsysfs_get_hex_attr(p("wwn").c_str(), w, 8);
    EXPECT_EQ(Bytes(w, w + 8), (Bytes{0x20, 0x00, 0x00, 0x0E, 0x1E, 0x00, 0x00, 0x01}));
    std::memset(w, 0xEE, sizeof w);
    // A missing file zero-fills all 8 bytes; the 0xEE fill shows none are skipped.
    dvsysfs_get_hex_attr(p("missing").c_str(), w, 8);
    EXPECT_EQ(Bytes(w, w + 8), Bytes(8, 0));

    // The int reader parses decimal and gives 0 for a missing file.
    EXPECT_EQ(dvsysfs_get_int_attr(p("dec").c_str()), 254ul);
    EXPECT_EQ(dvsysfs_get_int_attr(p("missing").c_str()), 0ul);
    // The long reader parses hexadecimal with or without 0x, so "1f" is 0x1f, not a decimal
    // failure, and a missing file yields all ones, unlike the int reader's 0.
    EXPECT_EQ(dvsysfs_get_long_attr(p("hexnum").c_str()), 0x1fu);
    EXPECT_EQ(dvsysfs_get_long_attr(p("bare").c_str()), 0x1fu);
    EXPECT_EQ(dvsysfs_get_long_attr(p("missing").c_str()), ~0ull);
}

// ---- path builders ----

TEST_F(SysfsTree, PathBuildersFormAndPointAtTheEnd) {
    dvapi_priv_database port{};
    snprintf(port.phys_path, sizeof port.phys_path, "%s/bus/pci/drivers/dvfcdrv/0000:03:00.0", t.root().c_str());
    port.host_no = 5;
    const std::string m = t.root();
    char path[DVSYSFS_PATH_SIZE];
    // Each builder writes its path into the buffer and returns a pointer to the terminating zero,
    // so callers can append an attribute name there.
    std::vector<std::pair<std::function<char *(char *)>, std::string>> cases = {
        {[](char *b) { return dvsysfs_get_scsi_host_path(b, 5); }, m + "/class/scsi_host/host5/"},
        {[](char *b) { return dvsysfs_get_fc_host(b); }, m + "/class/fc_host/"},
        {[](char *b) { return dvsysfs_get_fc_host_path(b, 12); }, m + "/class/fc_host/host12/"},
        {[](char *b) { return dvsysfs_get_fc_rport_path(b, nullptr); }, m + "/class/fc_remote_ports/"},
        {[](char *b) { return dvsysfs_get_fc_rport_path(b, "rport-5:0-2"); },
         m + "/class/fc_remote_ports/rport-5:0-2/"},
        {[](char *b) { return dvsysfs_get_fc_vports_path(b); }, m + "/class/fc_vports/"},
        {[](char *b) { return dvsysfs_get_scsi_dev_path(b, "5:0:1:0"); }, m + "/class/scsi_device/5:0:1:0"},
        {[](char *b) { return dvsysfs_get_scsi_dev_path(b, nullptr); }, m + "/class/scsi_device/"},
        {[&](char *b) { return dvsysfs_get_device_path(b, &port); },
         m + "/bus/pci/drivers/dvfcdrv/0000:03:00.0/host5/"},
        {[&](char *b) { return dvsysfs_get_bsg_device_path(b, &port); }, m + "/class/bsg/fc_host5/"},
        {[](char *b) { return dvsysfs_get_nvme_path(b, "nvme0"); }, m + "/class/nvme/nvme0/"},
        {[](char *b) { return dvsysfs_get_nvme_subsys_path(b, "nvme-subsys0"); },
         m + "/class/nvme-subsystem/nvme-subsys0/"},
    };
    // Both the text and the returned end pointer are checked, so an end pointer that misses the
    // terminator fails.
    for (auto &[build, want] : cases) {
        char *end = build(path);
        EXPECT_EQ(std::string(path), want);
        EXPECT_EQ(end, path + want.size()) << want;
    }
}

TEST_F(SysfsTree, APathThatWouldNotFitIsNeverOpenedCut) {
    // A mount path near the buffer's size: the builder cuts at 255, and the
    // attribute appended to it is refused instead of naming a cut file.
    std::string longmnt(240, 'm');
    // 240 characters plus "/class/scsi_host/host5/" (23) is 263, so the built path is cut to 255
    // characters.
    snprintf(sysfs_mnt_path, sizeof sysfs_mnt_path, "%s", longmnt.c_str());
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_scsi_host_path(path, 5);
    EXPECT_EQ(strlen(path), 255u);
    EXPECT_EQ(end, path + 255);
    // Appending to a path already at the limit fails with nullptr and empties the path, so no
    // shortened name is left for a caller to open.
    EXPECT_EQ(dvsysfs_path_append(path, end, "serial_num"), nullptr);
    EXPECT_STREQ(path, "");

    // The root is set again by hand because the second half needs the normal mount path before
    // TearDown restores it.
    snprintf(sysfs_mnt_path, sizeof sysfs_mnt_path, "%s", t.root().c_str());
    end = dvsysfs_get_scsi_host_path(path, 5);
    char *tail = dvsysfs_path_append(path, end, "serial_num");
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(std::string(path), t.root() + "/class/scsi_host/host5/serial_num");
    EXPECT_EQ(tail, path + strlen(path));
}

// ---- tests, inverted and not ----

TEST_F(SysfsTree, BsgNodeTestAnswersZeroForYes) {
    // A link to a folder and a plain folder both answer 0, meaning supported; a regular file or an
    // absent entry answers 1.
    t.dir("devices/host5/bsg/fc_host5");
    t.link("class/bsg/fc_host5", "devices/host5/bsg/fc_host5"); // the usual link
    t.dir("class/bsg/fc_host6");                                 // a plain folder
    t.file("class/bsg/fc_host7", "not a folder");
    EXPECT_EQ(dvsysfs_is_bsg_supported(5), 0);
    EXPECT_EQ(dvsysfs_is_bsg_supported(6), 0);
    EXPECT_EQ(dvsysfs_is_bsg_supported(7), 1);
    EXPECT_EQ(dvsysfs_is_bsg_supported(8), 1);
}

TEST_F(SysfsTree, RemotePortAndControllerTests) {
    struct Case {
        const char *attr;
        const char *text; // nullptr: attribute missing
        int (*test)(const char *);
        int want;
    };
    // A roles text naming both target and initiator does not count as a target, and a missing
    // attribute answers 0 for every test.
    const Case cases[] = {
        {"roles", "FCP Target\n", dvsysfs_is_rport_a_target, 1},
        {"roles", "FCP Target, FCP Initiator\n", dvsysfs_is_rport_a_target, 0},
        {"roles", nullptr, dvsysfs_is_rport_a_target, 0},
        {"roles", "FCP Initiator, NVMe Target\n", dvsysfs_is_rport_nvme_target, 1},
        {"roles", "FCP Target\n", dvsysfs_is_rport_nvme_target, 0},
        {"port_state", "Online\n", dvsysfs_is_rport_online, 1},
        {"port_state", "Blocked\n", dvsysfs_is_rport_online, 0},
        {"port_state", nullptr, dvsysfs_is_rport_online, 0},
        {"transport", "fc\n", dvsysfs_is_fc_trapsort_nvme_port, 1},
        {"transport", "rdma\n", dvsysfs_is_fc_trapsort_nvme_port, 0},
        {"state", "live\n", dvsysfs_is_nvme_port_online, 1},
        {"state", "connecting\n", dvsysfs_is_nvme_port_online, 0},
        {"state", nullptr, dvsysfs_is_nvme_port_online, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own folder so attributes from earlier cases cannot leak in; the path
        // is passed with a trailing slash.
        std::string dir = "obj" + std::to_string(n++);
        t.dir(dir);
        if (c.text)
            t.file(dir + "/" + c.attr, c.text);
        std::string rpath = p(dir) + "/";
        EXPECT_EQ(c.test(rpath.c_str()), c.want) << c.attr << "=" << (c.text ? c.text : "(missing)");
    }
}

// The traddr pair names the remote node and port, host_traddr the local pair, separated by a
// comma; the tests below match against both.
const char *kAddress = "traddr=nn-0x200000109b579bc8:pn-0x100000109b579bc8,"
                       "host_traddr=nn-0x20000024ff7f4a8a:pn-0x21000024ff7f4a8a\n";

TEST_F(SysfsTree, NvmeControllerMatchesAnswerZeroForYes) {
    t.file("nvme0/address", kAddress);
    t.file("nvme1/address", "traddr=nn-0x200000109b579bc8:pn-0x100000109b579bc8\n");
    t.file("nvme2/address", "traddr=nn-0x200000109b579bc8\n");
    std::string c0 = p("nvme0") + "/", c1 = p("nvme1") + "/", c2 = p("nvme2") + "/";

    dvapi_priv_database local{};
    // This equals the pn of host_traddr in kAddress, so the match answers 0; flipping one bit
    // below makes it non-zero.
    const uint8_t local_wwpn[8] = {0x21, 0x00, 0x00, 0x24, 0xff, 0x7f, 0x4a, 0x8a};
    std::memcpy(local.wwpn, local_wwpn, 8);
    EXPECT_EQ(dvsysfs_is_nvme_on_fchost(c0.c_str(), &local), 0);
    local.wwpn[7] ^= 1;
    EXPECT_NE(dvsysfs_is_nvme_on_fchost(c0.c_str(), &local), 0);
    EXPECT_EQ(dvsysfs_is_nvme_on_fchost(c1.c_str(), &local), 1); // no host_traddr

    dvapi_nvme_cnt_info nvme{};
    // This equals the pn of traddr in kAddress, which is what the target match compares against.
    const uint8_t target_wwpn[8] = {0x10, 0x00, 0x00, 0x10, 0x9b, 0x57, 0x9b, 0xc8};
    std::memcpy(nvme.wwpn, target_wwpn, 8);
    EXPECT_EQ(dvsysfs_is_nvme_target_matched(c0.c_str(), &nvme), 0);
    EXPECT_EQ(dvsysfs_is_nvme_target_matched(c1.c_str(), &nvme), 1); // no comma after the name
    EXPECT_EQ(dvsysfs_is_nvme_target_matched(c2.c_str(), &nvme), 1); // no pn-
    nvme.wwpn[0] = 0x11;
    EXPECT_NE(dvsysfs_is_nvme_target_matched(c0.c_str(), &nvme), 0);
}

TEST_F(SysfsTree, NvmeNamespaceEntries) {
    // Only ctrl_a holds a namespace entry of the controller's name followed by n and a non-zero
    // number; a bare name, n0, another prefix, a missing folder and a null folder all answer 1.
    t.dir("ctrl_a/nvme0n1");
    t.dir("ctrl_b/nvme0");
    t.dir("ctrl_c/nvme0n0");
    t.dir("ctrl_d/ng0n1");
    EXPECT_EQ(dvsysfs_is_nvme_target_valid(p("ctrl_a").c_str(), "nvme0"), 0);
    EXPECT_EQ(dvsysfs_is_nvme_target_valid(p("ctrl_b").c_str(), "nvme0"), 1);
    EXPECT_EQ(dvsysfs_is_nvme_target_valid(p("ctrl_c").c_str(), "nvme0"), 1);
    EXPECT_EQ(dvsysfs_is_nvme_target_valid(p("ctrl_d").c_str(), "nvme0"), 1);
    EXPECT_EQ(dvsysfs_is_nvme_target_valid(p("none").c_str(), "nvme0"), 1);
    EXPECT_EQ(dvsysfs_is_nvme_target_valid(nullptr, "nvme0"), 1);
}

TEST_F(SysfsTree, NvmeControllerAttributes) {
    t.file("nvme0/address", kAddress);
    t.file("nvme0/model", "DV NVMe array\n");
    t.file("nvme0/serial", "SN-0042\n");
    t.file("nvme0/cntlid", "17\n");
    t.file("nvme0/state", "live\n");
    std::string rpath = p("nvme0") + "/";
    // state starts at 9 so the expected 1 proves "live" was read and mapped rather than left
    // alone.
    uint8_t wwnn[8] = {}, wwpn[8] = {}, state = 9;
    char model[256], serial[32];
    uint16_t cntlid = 0;
    ASSERT_EQ(dvsysfs_get_nvme_port_attributes(rpath.c_str(), nullptr, wwnn, wwpn, model, serial, &state, &cntlid),
              0);
    EXPECT_STREQ(model, "DV NVMe array");
    EXPECT_STREQ(serial, "SN-0042");
    EXPECT_EQ(cntlid, 17);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Bytes(wwnn, wwnn + 8), (Bytes{0x20, 0x00, 0x00, 0x10, 0x9b, 0x57, 0x9b, 0xc8}));
    EXPECT_EQ(Bytes(wwpn, wwpn + 8), (Bytes{0x10, 0x00, 0x00, 0x10, 0x9b, 0x57, 0x9b, 0xc8}));

    // Without the local names: the other values are filled, the names are not.
    t.file("nvme1/address", "traddr=nn-0x200000109b579bc8:pn-0x100000109b579bc8\n");
    t.file("nvme1/model", "second\n");
    std::memset(wwnn, 0, 8);
    std::string r1 = p("nvme1") + "/";
    // Without host_traddr the call answers 1 but still fills model, while the zeroed wwnn stays
    // zero.
    EXPECT_EQ(dvsysfs_get_nvme_port_attributes(r1.c_str(), nullptr, wwnn, wwpn, model, serial, &state, &cntlid), 1);
    EXPECT_STREQ(model, "second");
    EXPECT_EQ(Bytes(wwnn, wwnn + 8), Bytes(8, 0));

    // A driver text far longer than any fixed field is read safely.
    t.file("nvme2/address", "traddr=nn-0x" + std::string(1500, 'a') + ":pn-0x" + std::string(1500, 'b') +
                                ",host_traddr=nn-0x1:pn-0x2\n");
    std::string r2 = p("nvme2") + "/";
    // Even with 1500-digit names, the first name's first byte is 0xAA and the second name's last
    // is 0xBB: 8 bytes are taken from the start of each and the rest is ignored.
    EXPECT_EQ(dvsysfs_get_nvme_port_attributes(r2.c_str(), nullptr, wwnn, wwpn, model, serial, &state, &cntlid), 0);
    EXPECT_EQ(wwnn[0], 0xAA);
    EXPECT_EQ(wwpn[7], 0xBB);

    // The names are scanned from a text that begins with "traddr=", as a "%s"
    // word: leading blanks skipped, up to the next blank.
    struct NameCase {
        const char *address;
        Bytes wwnn, wwpn; // empty: left as they were
    };
    const Bytes nn = {0x20, 0x00, 0x00, 0x10, 0x9b, 0x57, 0x9b, 0xc8};
    const Bytes pn = {0x10, 0x00, 0x00, 0x10, 0x9b, 0x57, 0x9b, 0xc8};
    // A blank after "traddr=" is skipped and text after a blank ignored; text before "traddr="
    // leaves both names untouched, and a missing ":pn-" fills only wwnn. Each still answers 0
    // because host_traddr is present.
    const NameCase names[] = {
        {"traddr= nn-0x200000109b579bc8:pn-0x100000109b579bc8,host_traddr=nn-0x1:pn-0x2\n", nn, pn},
        {"traddr=nn-0x200000109b579bc8:pn-0x100000109b579bc8 x,host_traddr=nn-0x1:pn-0x2\n", nn, pn},
        {" traddr=nn-0x200000109b579bc8:pn-0x100000109b579bc8,host_traddr=nn-0x1:pn-0x2\n", {}, {}},
        {"xtraddr=nn-0x200000109b579bc8:pn-0x100000109b579bc8,host_traddr=nn-0x1:pn-0x2\n", {}, {}},
        {"traddr=nn-0x200000109b579bc8,host_traddr=nn-0x1:pn-0x2\n", nn, {}},
    };
    int k = 0;
    for (const NameCase &c : names) {
        std::string dir = "names" + std::to_string(k++);
        t.file(dir + "/address", c.address);
        std::string r = p(dir) + "/";
        // The 0xEE fill marks the names the call left alone, matching the empty expectations.
        std::memset(wwnn, 0xEE, 8);
        std::memset(wwpn, 0xEE, 8);
        EXPECT_EQ(dvsysfs_get_nvme_port_attributes(r.c_str(), nullptr, wwnn, wwpn, model, serial, &state, &cntlid), 0)
            << c.address;
        EXPECT_EQ(Bytes(wwnn, wwnn + 8), c.wwnn.empty() ? Bytes(8, 0xEE) : c.wwnn) << c.address;
        EXPECT_EQ(Bytes(wwpn, wwpn + 8), c.wwpn.empty() ? Bytes(8, 0xEE) : c.wwpn) << c.address;
    }

    // A 249-character folder path is refused with 1 before any file is read, as is a null path.
    std::string too_long(249, 'x');
    EXPECT_EQ(dvsysfs_get_nvme_port_attributes(too_long.c_str(), nullptr, wwnn, wwpn, model, serial, &state,
                                               &cntlid),
              1);
    EXPECT_EQ(dvsysfs_get_nvme_port_attributes(nullptr, nullptr, wwnn, wwpn, model, serial, &state, &cntlid), 1);
}

// ---- remote-port lookup ----

class RemotePorts : public SysfsTree {
protected:
    void SetUp() override {
        // The base SetUp runs first so the mount path is saved and redirected before the remote
        // ports are laid out.
        SysfsTree::SetUp();
        // Remote ports as the FC transport shows them: links in the class folder.
        add("rport-5:0-0", "0x2100000e1e000010", "0");
        add("rport-5:0-2", "0x2100000e1e000012", "7");
        add("rport-6:0-0", "0x2100000e1e000012", "3"); // same name on another host
    }
    // The real folder holds port_name and scsi_target_id, and the class entry is only a directory
    // link to it, so lookups must follow links.
    void add(const std::string &name, const std::string &wwpn, const std::string &tid) {
        std::string real = "devices/rports/" + name;
        t.file(real + "/port_name", wwpn + "\n");
        t.file(real + "/scsi_target_id", tid + "\n");
        t.link("class/fc_remote_ports/" + name, real);
    }
};

TEST_F(RemotePorts, FoundByNameOrTargetIdOnTheirHostThroughLinks) {
    const uint8_t w12[8] = {0x21, 0x00, 0x00, 0x0e, 0x1e, 0x00, 0x00, 0x12};
    const uint8_t w99[8] = {0x21, 0x00, 0x00, 0x0e, 0x1e, 0x00, 0x00, 0x99};
    char rpath[DVSYSFS_PATH_SIZE];
    // The same port name exists on hosts 5 and 6; the host number picks between them, 1 means
    // found, and on 0 the path is emptied.
    ASSERT_EQ(dvsysfs_find_rport_by_wwpn(rpath, 5, w12), 1);
    EXPECT_EQ(std::string(rpath), t.root() + "/class/fc_remote_ports/rport-5:0-2/");
    ASSERT_EQ(dvsysfs_find_rport_by_wwpn(rpath, 6, w12), 1);
    EXPECT_EQ(std::string(rpath), t.root() + "/class/fc_remote_ports/rport-6:0-0/");
    EXPECT_EQ(dvsysfs_find_rport_by_wwpn(rpath, 5, w99), 0);
    EXPECT_STREQ(rpath, "");

    ASSERT_EQ(dvsysfs_find_rport_by_tid(rpath, 5, 7), 1);
    EXPECT_EQ(std::string(rpath), t.root() + "/class/fc_remote_ports/rport-5:0-2/");
    // Target id 3 belongs to host 6, so host 5 finds nothing.
    EXPECT_EQ(dvsysfs_find_rport_by_tid(rpath, 5, 3), 0);

    dvapi_priv_database port{};
    port.host_no = 5;
    char bsg[DVSYSFS_PATH_SIZE];
    ASSERT_NE(dvsysfs_get_bsg_rport_path(bsg, &port, w12), nullptr);
    // The bsg path reuses the found remote port's name below class/bsg, and is nullptr when no
    // port matches.
    EXPECT_EQ(std::string(bsg), t.root() + "/class/bsg/rport-5:0-2/");
    EXPECT_EQ(dvsysfs_get_bsg_rport_path(bsg, &port, w99), nullptr);
}

TEST_F(SysfsTree, NoRemotePortFolderFindsNothing) {
    const uint8_t w[8] = {};
    // rpath starts non-empty to show that a missing class folder still clears it.
    char rpath[DVSYSFS_PATH_SIZE] = "x";
    EXPECT_EQ(dvsysfs_find_rport_by_wwpn(rpath, 5, w), 0);
    EXPECT_STREQ(rpath, "");
}

// ---- NVMe controllers as discovered targets and ports ----

TEST(SysfsNvmeRecords, FilledFromTheControllerEntryOrLeftZero) {
    dvapi_priv_database port{};
    // phys_path only has to be non-empty here; no file below it is created or needed.
    std::strcpy(port.phys_path, "/sys/bus/pci/drivers/dvfcdrv/0000:03:00.0");
    port.nvme_controller_list = dlist_new(sizeof(dvapi_nvme_cnt_info));
    auto *c = static_cast<dvapi_nvme_cnt_info *>(calloc(1, sizeof(dvapi_nvme_cnt_info)));
    c->tgt_idx = 4;
    std::memset(c->wwnn, 0x20, 8);
    std::memset(c->wwpn, 0x21, 8);
    const uint8_t id[4] = {0, 1, 2, 3};
    std::memcpy(c->port_id, id, 4);
    dlist_push(port.nvme_controller_list, c);

    EXT_DISC_TARGET tgt;
    uint32_t ext = 0;
    // For index 4 the controller's names and port id are copied, ext stays 0, and Type, LoopID and
    // TargetType take fixed values.
    EXPECT_EQ(dvsysfs_query_nvme_disctgt(-1, &port, 4, &tgt, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(tgt.WWPN[0], 0x21);
    EXPECT_EQ(tgt.Id[3], 3);
    EXPECT_EQ(tgt.Type, 0x800);
    EXPECT_EQ(tgt.TargetId, 4);
    EXPECT_EQ(tgt.LoopID, 126);
    EXPECT_EQ(tgt.TargetType, 2);

    EXT_DISC_PORT dp;
    std::memset(&dp, 0xEE, sizeof dp);
    // No controller has index 5, so ext becomes 9 and the whole record is zeroed; the 0xEE fill
    // proves every byte was written.
    EXPECT_EQ(dvsysfs_query_nvme_discport(-1, &port, 5, &dp, &ext), 0);
    EXPECT_EQ(ext, 9u);
    EXT_DISC_PORT zero{};
    EXPECT_EQ(std::memcmp(&dp, &zero, sizeof dp), 0);
    EXPECT_EQ(dvsysfs_query_nvme_discport(-1, &port, 4, &dp, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(dp.WWNN[7], 0x20);

    // With an empty phys_path the same index 4 now gives 9 in ext, though the controller is still
    // in the list.
    port.phys_path[0] = 0; // no device path: nothing is looked up
    EXPECT_EQ(dvsysfs_query_nvme_disctgt(-1, &port, 4, &tgt, &ext), 0);
    EXPECT_EQ(ext, 9u);
    dlist_destroy(port.nvme_controller_list);
}

} // namespace
