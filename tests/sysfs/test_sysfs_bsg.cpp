// The bsg request transport and the vendor command family over the simulated
// driver: the temporary node, the request bytes, the refusal mappings, the
// busy retries, and every vendor command of the table with its completion,
// result and memory-failure rules.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Two adapters, one per transport: host 5 (transport "sysfs-bsg") is the port every request test
// drives, and host 12 (transport "sysfs") is the port the table test expects to end with extended
// status 9 and no request, because no bsg node is reached for it.
const char *kFleet = R"({ "adapters": [
  { "serial_num": "DVA0000001", "driver": "dvfcdrv", "transport": "sysfs-bsg", "device_id": "0x7520",
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" } ] },
  { "serial_num": "DVC0000001", "driver": "dvfca", "transport": "sysfs", "device_id": "0x7520",
    "functions": [ { "pci": "0000:81:00.0", "host": 12,
                     "wwnn": "20:00:00:0e:1e:00:00:0c", "wwpn": "21:00:00:0e:1e:00:00:0c" } ] } ] })";

// Formats v as lowercase hex with no prefix or padding, the form the node names carry for the
// clock value; for example 6699 gives "1a2b", so host 5 at that clock value expects names starting
// "t51a2b".
std::string hexnum(unsigned long v) {
    char b[32];
    snprintf(b, sizeof b, "%lx", v);
    return b;
}

// Fixture that gives each test a fresh simulated fleet with the vendor answerer installed, plus
// two port records for hosts 5 and 12, and checks on teardown that every injected fault was
// consumed.
class Bsg : public ::testing::Test {
protected:
    void SetUp() override { start(true); }
    void TearDown() override {
        // The allocation-failure injection is disarmed first, so a test that stopped between
        // arming and disarming does not carry a failing allocation into the next test.
        dvsysfs_fail_alloc_at(0);
        // A fault still queued here means the request it was aimed at never reached the bsg path,
        // so an expectation may have passed for the wrong reason.
        EXPECT_EQ(sim->faults().unused(), std::vector<std::string>{}) << "faults added and not used up";
        sim.reset();
    }
    // Rebuilds everything from scratch; tests that loop over cases call it once per case, so
    // recorded requests, mknod calls, sleeps and faults start empty. The answer flag chooses
    // whether the vendor answerer is installed.
    void start(bool answer) {
        sim.reset();
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kFleet));
        if (answer)
            bsg = dvsim::install_bsg_vendor(*sim);
        // Tracing is off by default; the trace tests turn it on only around the one call whose
        // stderr they capture.
        dv_debug = 0;
        // The library is initialised again against the new simulator on every restart.
        ASSERT_EQ(dvsysfs_init(), 0);
        // Port records are rebuilt from zero so no field written by an earlier case survives; only
        // host_no and features are set, and the two ports differ only in bit 0x1000 of features.
        port5 = {};
        port5.host_no = 5;
        port5.features = 0x20 | 0x1000;
        port12 = {};
        port12.host_no = 12;
        port12.features = 0x20;
    }

    // Nodes left behind in the two places a node may be made.
    size_t nodes_left() const {
        size_t n = 0;
        // Counts names starting with "t" in both folders, the prefix the nodes in these tests
        // carry; a folder that does not exist counts as zero, since is_directory with an
        // error_code reports false instead of throwing.
        for (const char *dir : {"/tmp", "/dev/bsg/sdmapi"}) {
            // map_path gives the real folder behind the simulated path, so std::filesystem can
            // list it.
            std::string d = sim->map_path(dir);
            std::error_code ec;
            if (!fs::is_directory(d, ec))
                continue;
            for (const auto &e : fs::directory_iterator(d))
                if (e.path().filename().string().rfind("t", 0) == 0)
                    n++;
        }
        return n;
    }
    // Zero when no answerer is installed, so a count can still be taken on a simulator without
    // one.
    size_t requests() const { return bsg ? bsg->requests().size() : 0; }
    // Needs an answerer and at least one recorded request; back() on an empty list is undefined.
    dvsim::BsgRequest last() const { return bsg->requests().back(); }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    dvapi_priv_database port5{};
    dvapi_priv_database port12{};
};

// ---- the temporary node ----

int32_t drv_attr(dvapi_priv_database *port, uint32_t *ext) {
    // Uses the driver-attribute command (0x22 in the table) as a probe of the transport: the two
    // attribute outputs are thrown away and callers look only at the return value and the extended
    // status.
    uint32_t a = 0, e = 0;
    return dvsysfs_get_drv_attr(-1, port, &a, &e, ext);
}

TEST_F(Bsg, NodeMadeInTheApiFolderUnderDevBsgAndRemovedAfterTheRequest) {
    // The API folder is removed first so the call must create it; the checks then cover the single
    // mknod, the name "t" + host + hex clock, a character node with mode 0644 built from the
    // host's bsg device number, one request, and no node left.
    fs::remove_all(sim->map_path("/dev/bsg/sdmapi"));
    uint32_t ext = 0;
    EXPECT_EQ(drv_attr(&port5, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_TRUE(fs::is_directory(sim->map_path("/dev/bsg/sdmapi"))); // made when missing
    std::vector<dvsim::MknodCall> m = sim->mknods();
    ASSERT_EQ(m.size(), 1u);
    // rfind at position 0 is a prefix test: anything after the clock part of the name is not
    // checked.
    EXPECT_EQ(m[0].path.rfind("/dev/bsg/sdmapi/t5" + hexnum(static_cast<unsigned long>(sim->now())), 0), 0u)
        << m[0].path;
    EXPECT_EQ(m[0].mode, static_cast<mode_t>(S_IFCHR | 0644));
    EXPECT_EQ(m[0].dev, sim->host(5)->bsg_dev);
    EXPECT_EQ(m[0].result, 0);
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(nodes_left(), 0u);
}

TEST_F(Bsg, NodeGoesToTmpWithoutAUsableApiFolder) {
    struct Case {
        const char *what;
        std::function<void()> prepare;
    };
    // Two ways the API folder can be unusable: /dev/bsg is missing entirely, or a regular file
    // sits at /dev/bsg/sdmapi; in both the node must be made under /tmp as "t5..." and removed
    // after the request.
    const Case cases[] = {
        {"no /dev/bsg", [&] { fs::remove_all(sim->map_path("/dev/bsg")); }},
        {"a file in place of the API folder",
         [&] {
             fs::remove_all(sim->map_path("/dev/bsg/sdmapi"));
             fs::create_directories(sim->map_path("/dev/bsg"));
             // Creates a regular file holding "x" where the folder should be.
             std::ofstream(sim->map_path("/dev/bsg/sdmapi")) << "x";
         }},
    };
    for (const Case &c : cases) {
        // A fresh simulator per case, so mknods() holds only this case's call.
        start(true);
        c.prepare();
        // Preset to 9 so the expected 0 proves the call wrote the status.
        uint32_t ext = 9;
        EXPECT_EQ(drv_attr(&port5, &ext), 0) << c.what;
        EXPECT_EQ(ext, 0u) << c.what;
        ASSERT_EQ(sim->mknods().size(), 1u) << c.what;
        EXPECT_EQ(sim->mknods()[0].path.rfind("/tmp/t5", 0), 0u) << c.what;
        EXPECT_EQ(nodes_left(), 0u) << c.what;
    }
}

TEST_F(Bsg, PathWithOrWithoutTrailingSlashGivesTheSameNode) {
    // Both spellings of the fc_host5 bsg class folder, with and without a trailing slash, must
    // yield a node under the API folder with the same host-and-clock prefix.
    const std::string base = std::string(sysfs_mnt_path) + "/class/bsg/fc_host5";
    const std::string prefix = "/dev/bsg/sdmapi/t5" + hexnum(static_cast<unsigned long>(sim->now()));
    for (std::string path : {base + "/", base}) {
        char p[DVSYSFS_PATH_SIZE];
        // open_bsg_dev takes a writable char buffer, so each spelling is copied into a fresh one
        // first.
        snprintf(p, sizeof p, "%s", path.c_str());
        char node[DVSYSFS_PATH_SIZE] = {};
        dvsysfs_open_bsg_dev(p, node, sizeof node);
        EXPECT_EQ(std::string(node).rfind(prefix, 0), 0u) << path << " -> " << node;
        // The caller owns the node: unlink succeeding proves it was made, and removing it leaves
        // nothing for the next pass.
        EXPECT_EQ(dv_os->unlink(node), 0);
    }
}

// The virtual clock stands still: both requests fall in one microsecond.
TEST_F(Bsg, TwoRequestsInOneMicrosecondGetNodesOfTheirOwn) {
    const std::string base = std::string(sysfs_mnt_path) + "/class/bsg/fc_host5";
    char first[DVSYSFS_PATH_SIZE] = {}, second[DVSYSFS_PATH_SIZE] = {};
    // Both calls see the same clock value, so the two names can only differ through what follows
    // the time part.
    for (char *node : {first, second}) {
        char p[DVSYSFS_PATH_SIZE];
        snprintf(p, sizeof p, "%s", base.c_str());
        dvsysfs_open_bsg_dev(p, node, DVSYSFS_PATH_SIZE);
        EXPECT_NE(node[0], 0);
    }
    EXPECT_STRNE(first, second);
    EXPECT_EQ(dv_os->unlink(first), 0);
    EXPECT_EQ(dv_os->unlink(second), 0);
}

TEST_F(Bsg, NoDeviceNumberNoNodeNoCall) {
    // Four dev-attribute texts that must count as no device number: zero major and minor,
    // non-numeric text, an empty file, and negative values.
    for (const char *text : {"0:0\n", "garbage\n", "", "-1:-1\n"}) {
        start(true);
        {
            // Overwrites the host's dev attribute in the simulated sysfs; the inner block closes
            // the stream before the call reads the file.
            std::ofstream(sim->sys_path("class/bsg/fc_host5/dev"), std::ios::trunc) << text;
        }
        uint32_t ext = 0;
        // Without a device number no node is made and nothing is issued: result 1, extended status
        // 9, no mknod and no request.
        EXPECT_EQ(drv_attr(&port5, &ext), 1) << text;
        EXPECT_EQ(ext, 9u) << text;
        EXPECT_TRUE(sim->mknods().empty()) << text;
        EXPECT_EQ(requests(), 0u) << text;
    }
}

TEST_F(Bsg, ANodeThatCannotBeReportedIsNotLeftBehind) {
    char p[DVSYSFS_PATH_SIZE];
    const std::string dir = std::string(sysfs_mnt_path) + "/class/bsg/fc_host5/";
    // Guards the memcpy below: the path plus its terminator must fit in p.
    ASSERT_LT(dir.size(), sizeof p);
    std::memcpy(p, dir.c_str(), dir.size() + 1);
    // An eight-byte output cannot hold the node path, so the call must leave it empty; the node
    // was still made once and must be gone afterwards.
    char node[8] = {};
    dvsysfs_open_bsg_dev(p, node, sizeof node);
    EXPECT_STREQ(node, "");
    EXPECT_EQ(sim->mknods().size(), 1u);
    EXPECT_EQ(nodes_left(), 0u);
}

TEST(BsgOpen, NodeThatCannotBeOpenedIsRemovedAndNothingIsSent) {
    // Node handler that fails every open with EACCES, to reach the step between making the node
    // and sending the request.
    struct Refusing : dvsim::NodeHandler {
        int open(dvsim::OpenFile &) override { return -EACCES; }
    };
    // A plain test with its own simulator: the fixture is not used, so no vendor answerer is
    // installed and the teardown fault check does not run.
    dvsim::Sim sim(dvsim::Fleet::from_json(kFleet));
    sim.set_device_handler(sim.host(5)->bsg_dev, std::make_shared<Refusing>());
    dv_debug = 0;
    ASSERT_EQ(dvsysfs_init(), 0);
    dvapi_priv_database port{};
    port.host_no = 5;
    uint32_t ext = 0;
    // A node that cannot be opened yields result 1 and extended status 1.
    EXPECT_EQ(drv_attr(&port, &ext), 1);
    EXPECT_EQ(ext, 1u);
    EXPECT_EQ(sim.mknods().size(), 1u);
    // The single node that was made no longer exists on disk after the call.
    EXPECT_FALSE(fs::exists(sim.map_path(sim.mknods()[0].path)));
}

// ---- request bytes ----

TEST_F(Bsg, RequestBytes) {
    uint8_t image[100] = {};
    dva_sfp_fw_load_info info{};
    uint32_t ext = 0;
    // A 100-byte zero image with sub-operation 1 and argument 0x55: the 24-byte request is
    // compared byte for byte; its first 12 bytes are the header whose message code and vendor id
    // the table test checks on every request, then the words 0x2E (the command), 1 and 0x55.
    ASSERT_EQ(dvsysfs_sfp_fw_load_ops(-1, &port5, image, sizeof image, 0x55, 1, &info, sizeof info, &ext), 0);
    const Bytes sfp = {0xFF, 0x00, 0x00, 0x80, 0xD5, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                       0x2E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x55, 0x00, 0x00, 0x00};
    EXPECT_EQ(last().request, sfp);

    uint8_t data[48];
    VORDA_MANAGE_INFO mgmt{};
    mgmt.Operation = 2;
    mgmt.Parameters.VordaConfig = {0x11, 0x22, 0x33};
    mgmt.TotalByteCount = sizeof data;
    mgmt.pDataBytes = data;
    // Vorda management with operation 2: bytes 12-19 carry the command 0x04 and a zero word, bytes
    // 20-39 the management record with the operation, the three configuration values and the data
    // length 48.
    ASSERT_EQ(dvsysfs_bsg_vorda_mgmt(-1, &port5, &mgmt, &ext), 0);
    Bytes req = last().request;
    ASSERT_EQ(req.size(), 40u);
    const Bytes words = {0x04, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(req.begin() + 12, req.begin() + 20), words);
    const Bytes rec = {0x02, 0x00, 0x00, 0x00, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 48, 0, 0, 0};
    EXPECT_EQ(Bytes(req.begin() + 20, req.end()), rec);

    INT_PORT_PARAM pp{};
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x40};
    std::memcpy(pp.FCScsiAddr.DestAddr.WWPN, wwpn, 8);
    pp.FCScsiAddr.DestType = 2;
    pp.FCScsiAddr.Lun = 7; // not sent
    pp.Mode = 1;
    // Speed 0x16 goes out as driver code 5, the mapping PortSpeedCodes checks.
    pp.Speed = 0x16;
    ASSERT_EQ(dvsysfs_bsg_port_param(-1, &port5, &pp, sizeof pp, &ext), 0);
    req = last().request;
    ASSERT_EQ(req.size(), 40u);
    // Traced from request byte 20: the WWPN fills bytes 20-27, DestType 2 sits at byte 28, Mode 1
    // at byte 36 and the speed code 5 at byte 38; the LUN 7 appears nowhere.
    const Bytes prec = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x40, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 0};
    EXPECT_EQ(Bytes(req.begin() + 20, req.end()), prec);
    // The reply length matches the port-parameter row of the table.
    EXPECT_EQ(last().reply_len, 36u);
}

// ---- refusals and busy retries ----

TEST_F(Bsg, RefusalsMapToExtendedStatuses) {
    struct Case {
        int err;
        uint32_t ext;
    };
    // EBUSY, EIO and EINVAL map to status 1, ENOSYS and EPERM to 27, the same for a command under
    // the issued rule (0x22, result -1) and one under the fixed rule (0x17, result 0).
    const Case cases[] = {{EBUSY, 1}, {EIO, 1}, {EINVAL, 1}, {ENOSYS, 27}, {EPERM, 27}};
    for (const Case &c : cases) {
        // The second argument is how many requests the fault covers, here a single one; busy(6)
        // below covers six.
        sim->faults().add("bsg:0x22", dvsim::Fault::error(c.err, 1));
        uint32_t ext = 0;
        EXPECT_EQ(drv_attr(&port5, &ext), -1) << c.err; // issued: the call's own result
        EXPECT_EQ(ext, c.ext) << c.err;
        sim->faults().add("bsg:0x17", dvsim::Fault::error(c.err, 1));
        dva_bbcr_data bbcr{};
        EXPECT_EQ(dvsysfs_get_bbcr_data(-1, &port5, &bbcr, &ext), 0) << c.err; // fixed
        EXPECT_EQ(ext, c.ext) << c.err;
    }
    EXPECT_TRUE(sim->sleeps().empty()); // only 0x2C and 0x2E wait for a busy driver
    EXPECT_EQ(nodes_left(), 0u);
}

TEST_F(Bsg, BusyDriverRetries) {
    struct Case {
        const char *what;
        std::vector<dvsim::Fault> faults;
        int32_t result;
        uint32_t ext;
        size_t calls;
        size_t waits;
    };
    // "busy six times" gives up after the sixth request with five waits, result -1 and status 2;
    // an I/O error is retried like busy; a lockdown reply after one retry completes with result 0
    // and status 39; EINVAL after a busy retry maps to 2, EINVAL on the first request to 1 with no
    // wait.
    const std::vector<Case> cases = {
        {"busy six times", {dvsim::Fault::busy(6)}, -1, 2, 6, 5},
        {"I/O error once, then done", {dvsim::Fault::error(EIO, 1)}, 0, 0, 2, 1},
        {"busy once, then lockdown", {dvsim::Fault::busy(1), dvsim::Fault::ext_status(39, 1)}, 0, 39, 2, 1},
        {"busy, then refused", {dvsim::Fault::busy(1), dvsim::Fault::refuse(1)}, -1, 27, 2, 1},
        {"busy, then invalid", {dvsim::Fault::busy(1), dvsim::Fault::error(EINVAL, 1)}, -1, 2, 2, 1},
        {"invalid at once", {dvsim::Fault::error(EINVAL, 1)}, -1, 1, 1, 0},
    };
    // Only these two commands retry; the refusal test shows the others never sleep.
    for (const char *code : {"0x2c", "0x2e"}) {
        for (const Case &c : cases) {
            // A fresh simulator per case, so request, sleep and node counts belong to this case
            // alone.
            start(true);
            for (const dvsim::Fault &f : c.faults)
                sim->faults().add(std::string("bsg:") + code, f);
            uint32_t ext = 0;
            int32_t r;
            if (std::string(code) == "0x2c") {
                dva_dport_diag_v2 d{};
                r = dvsysfs_dport_ops_v2(&port5, &d, &ext);
            } else {
                // The SFP load runs with sub-operation 2 and a 64-byte image.
                uint8_t image[64] = {};
                dva_sfp_fw_load_info info{};
                r = dvsysfs_sfp_fw_load_ops(-1, &port5, image, sizeof image, 0, 2, &info, sizeof info, &ext);
            }
            EXPECT_EQ(r, c.result) << code << ": " << c.what;
            EXPECT_EQ(ext, c.ext) << code << ": " << c.what;
            EXPECT_EQ(requests(), c.calls) << code << ": " << c.what;
            // One wait of 20.0 is recorded per retry, none after the last request.
            EXPECT_EQ(sim->sleeps(), std::vector<double>(c.waits, 20.0)) << code << ": " << c.what;
            EXPECT_EQ(nodes_left(), 0u) << code << ": " << c.what;
        }
    }
}

// ---- the command table ----

enum class Comp { plain, vendor };
// Result rule for failure or no call: fixed returns 0 in both cases, issued returns -1 after a
// failed call and 1 when no call was made, loopback returns 1 in both.
enum class Rule { fixed, issued, loopback };

// Expected status and result when the first allocation (the request record) fails, and when any
// later allocation fails.
struct Mem {
    uint32_t req_stat;
    int32_t req_result;
    uint32_t other_stat;
    int32_t other_result;
};

// Caller buffers, fresh for every call.
struct Bufs {
    // Two distinct fill patterns, each 16384 bytes, larger than any size in the table; the largest
    // is the 12065-byte secure-port reply.
    Bytes a = Bytes(16384, 0x5A);
    Bytes b = Bytes(16384, 0xA5);
    INT_LOOPBACK_REQ lreq{};
    INT_LOOPBACK_RSP lrsp{};
    VORDA_RESET reset{};
    VORDA_UPDATE_FW fw{};
    VORDA_MANAGE_INFO mgmt{};
    INT_PORT_PARAM pp{};
    dva_status_reg reg{};
    dva_serdes_reg serdes{};
    dva_serdes_reg_ex serdes_ex{};
    dva_flash_update_caps caps{};
    dva_bbcr_data bbcr{};
    dva_lun_qos qos{};
    dva_active_regions regions{};
    dva_scm_port scm{};
    dva_scm_target scm_t{};
    dva_scm_port_v2 scm2{};
    dva_scm_target_v2 scm_t2{};
    dva_scm_host_config cfg{};
    dva_mbx_passthru mbx{};
    dva_dport_diag_v2 dd2{};
    dva_sfp_fw_load_info sfp{};
    // psize is the D-port result size handed to the D-port call, 64 bytes.
    uint32_t attr = 0, ext_attr = 0, psize = 64;
};

using Invoke = std::function<int32_t(dvapi_priv_database *, uint32_t *, Bufs &, bool omit)>;

// One vendor command as the table test expects to see it: on the wire, in its completion and
// result rules, and under allocation failure.
struct Row {
    const char *name;
    // Several rows share a code and differ only in the first word.
    uint32_t code;
    uint32_t req_size, reply_size;
    std::vector<uint32_t> words; // vendor_cmd[1] and on
    // dout is the number of bytes sent, din the receive length; both means the data-out buffer
    // also serves as data-in.
    uint32_t dout, din;
    bool both;
    Comp comp;
    Rule rule;
    Mem mem;
    int stages; // staging records allocated after request and reply
    bool needs; // the caller's buffer is checked
    Invoke call;
};

// Names list status and result pairs: m17_1_9_1 means a failed request allocation yields status 17
// and result 1 and any later failed allocation status 9 and result 1; names with one pair, such as
// m9_0, use it for both.
constexpr Mem m1_1{1, 1, 1, 1}, m9_1{9, 1, 9, 1}, m17_1_9_1{17, 1, 9, 1}, m17_1_17_0{17, 1, 17, 0},
    m17_0{17, 0, 17, 0}, m9_0{9, 0, 9, 0};

std::vector<Row> rows() {
    // Passes p through unchanged unless omit is set.
    auto P = [](void *p, bool omit) { return omit ? nullptr : p; };
    return {
        {"loopback", 0x01, 24, 81, {3, 9}, 64, 64, false, Comp::plain, Rule::loopback, m1_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             // Options 3 and IterationCount 9 become the row's words {3, 9}; the two 64-byte
             // buffers become the 64-byte dout and din.
             b.lreq.Options = 3;
             b.lreq.IterationCount = 9;
             b.lreq.BufferAddress = reinterpret_cast<uint64_t>(b.a.data());
             b.lreq.BufferLength = 64;
             b.lrsp.BufferAddress = reinterpret_cast<uint64_t>(b.b.data());
             b.lrsp.BufferLength = 64;
             return dvsysfs_bsg_loopback_test(-1, port, P(&b.lreq, omit), 40, &b.lrsp, 40, ext);
         }},
        {"Vorda reset", 0x02, 20, 16, {4}, 0, 0, false, Comp::plain, Rule::fixed, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             // Flags 1 selects sub-code 4, as SubCodesChosenFromFlags checks.
             b.reset.Flags = 1;
             return dvsysfs_bsg_vorda_reset(-1, port, static_cast<VORDA_RESET *>(P(&b.reset, omit)), ext);
         }},
        {"Vorda firmware update", 0x03, 20, 16, {6}, 100, 0, false, Comp::plain, Rule::fixed, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             // Flags 8 selects sub-code 6; the 100-byte count becomes the 100-byte dout.
             b.fw.Flags = 8;
             b.fw.TotalByteCount = 100;
             b.fw.pFwDataBytes = b.a.data();
             return dvsysfs_bsg_vorda_updatefw(-1, port, static_cast<VORDA_UPDATE_FW *>(P(&b.fw, omit)), ext);
         }},
        {"Vorda management", 0x04, 40, 16, {0}, 48, 48, true, Comp::plain, Rule::fixed, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             // Operation 0 still sends the 40-byte request, and the 48-byte data buffer is both
             // dout and din.
             b.mgmt.Operation = 0;
             b.mgmt.TotalByteCount = 48;
             b.mgmt.pDataBytes = b.a.data();
             return dvsysfs_bsg_vorda_mgmt(-1, port, static_cast<VORDA_MANAGE_INFO *>(P(&b.mgmt, omit)), ext);
         }},
        {"port parameter", 0x05, 40, 36, {0}, 0, 0, false, Comp::plain, Rule::fixed, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_bsg_port_param(-1, port, P(&b.pp, omit), sizeof b.pp, ext);
         }},
        {"QoS enable", 0x06, 24, 16, {7, 1}, 0, 0, false, Comp::plain, Rule::fixed, m17_1_9_1, 0, false,
         [](auto *port, auto *ext, Bufs &, bool) { return dvsysfs_bsg_qos_enable_disable(port, 7, ext); }},
        {"QoS get", 0x06, 24, 16, {2, 1}, 128, 128, true, Comp::plain, Rule::fixed, m17_1_9_1, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) { return dvsysfs_bsg_qos_get_config(port, b.a.data(), 128, ext); }},
        {"QoS set", 0x06, 24, 16, {3, 1}, 128, 0, false, Comp::plain, Rule::fixed, m17_1_9_1, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) { return dvsysfs_bsg_qos_set_config(port, b.a.data(), 128, ext); }},
        {"diagnostic mode", 0x09, 20, 16, {1}, 0, 0, false, Comp::plain, Rule::fixed, m17_1_9_1, 0, false,
         [](auto *port, auto *ext, Bufs &, bool) { return dvsysfs_bsg_set_reset_diag_mode(-1, port, 1, ext); }},
        {"FRU versions", 0x0B, 20, 16, {}, 46, 0, false, Comp::plain, Rule::fixed, m9_1, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             // The 46-byte version list goes out as dout only, with no data-in.
             return dvsysfs_update_fru_versions(-1, port, reinterpret_cast<dva_image_version_list *>(b.a.data()), 46,
                                                ext);
         }},
        {"FRU status read", 0x0C, 20, 16, {}, 14, 14, true, Comp::plain, Rule::fixed, m9_1, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             // One function serves read and write: the code argument chooses 0x0C or 0x0D, and
             // 0x0E is refused without a call.
             return dvsysfs_bsg_fru_status(-1, port, &b.reg, sizeof b.reg, 0x0C, ext);
         }},
        {"FRU status write", 0x0D, 20, 16, {}, 14, 0, false, Comp::plain, Rule::fixed, m9_1, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             return dvsysfs_bsg_fru_status(-1, port, &b.reg, sizeof b.reg, 0x0D, ext);
         }},
        {"NPIV QoS enable", 0x0E, 20, 20, {1}, 0, 0, false, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &, bool) { return dvsysfs_bsg_npiv_qos_enable_disable(-1, port, 7, ext); }},
        {"NPIV QoS get", 0x0E, 20, 20, {2}, 256, 256, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             return dvsysfs_bsg_get_npiv_qos_config(-1, port, b.a.data(), 256, ext);
         }},
        {"NPIV QoS set", 0x0E, 20, 20, {3}, 256, 0, false, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             return dvsysfs_bsg_set_npiv_qos_config(-1, port, b.a.data(), 256, ext);
         }},
        {"NPIV QoS performance", 0x0E, 20, 20, {4}, 256, 256, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             return dvsysfs_bsg_get_npiv_qos_perf(-1, port, b.a.data(), 256, ext);
         }},
        {"NPIV QoS list", 0x0F, 20, 20, {0}, 256, 256, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             return dvsysfs_bsg_npiv_get_qos_list(-1, port, b.a.data(), 256, ext);
         }},
        {"serdes register", 0x13, 20, 20, {}, 6, 6, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) { return dvsysfs_bsg_serdes_reg_ops(-1, port, &b.serdes, ext); }},
        {"serdes register, wide", 0x14, 20, 20, {}, 10, 10, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             return dvsysfs_bsg_serdes_reg_ops_ex(-1, port, &b.serdes_ex, ext);
         }},
        {"flash-update capabilities, get", 0x15, 20, 20, {}, 32, 32, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0,
         false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             // The last argument 0 reads the capabilities and 1 writes them; both send and receive
             // 32 bytes.
             return dvsysfs_flash_update_capabilities(-1, port, &b.caps, ext, 0);
         }},
        {"flash-update capabilities, set", 0x16, 20, 20, {}, 32, 32, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0,
         false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             return dvsysfs_flash_update_capabilities(-1, port, &b.caps, ext, 1);
         }},
        {"BB credit recovery", 0x17, 20, 20, {}, 16, 16, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) { return dvsysfs_get_bbcr_data(-1, port, &b.bbcr, ext); }},
        {"private statistics", 0x18, 20, 20, {}, 512, 512, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0, false,
         [](auto *port, auto *ext, Bufs &b, bool) { return dvsysfs_get_priv_stats(-1, port, b.a.data(), 512, ext); }},
        {"D-port", 0x19, 20, 20, {}, 128, 128, true, Comp::vendor, Rule::fixed, m17_0, 1, false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             // Options 0 and psize 64; this command allocates one staging record after the request
             // and reply.
             return dvsysfs_bsg_dport_ops(port, 0, b.a.data(), &b.psize, ext);
         }},
        {"private statistics, option", 0x1A, 20, 20, {5}, 512, 512, true, Comp::vendor, Rule::fixed, m17_1_17_0, 0,
         false,
         [](auto *port, auto *ext, Bufs &b, bool) {
             // The trailing option 5 becomes the first word.
             return dvsysfs_get_priv_stats_ex(-1, port, b.a.data(), 512, ext, 5);
         }},
        {"LUN QoS set", 0x1B, 20, 16, {}, 272, 0, false, Comp::plain, Rule::fixed, m9_0, 1, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) { return dvsysfs_set_lun_qos(port, P(&b.qos, omit), 272, ext); }},
        {"LUN QoS get", 0x1C, 20, 16, {}, 272, 256, false, Comp::plain, Rule::fixed, m9_0, 2, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) { return dvsysfs_get_lun_qos(port, P(&b.qos, omit), 272, ext); }},
        {"LUN QoS enabled", 0x1D, 20, 16, {}, 1, 1, true, Comp::plain, Rule::fixed, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_get_lun_qos_enable(port, P(b.a.data(), omit), 1, ext);
         }},
        // The reply word is honoured here: a refusal must not read as a valid record.
        {"active regions", 0x1E, 20, 16, {}, 37, 37, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_get_active_regions(port, P(&b.regions, omit), 37, ext);
         }},
        {"secure port", 0x1F, 20, 20, {7}, 73, 12065, false, Comp::plain, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             // The 73-byte request goes out as dout and the 12065-byte port data is the din; only
             // the port-data buffer is omitted.
             return dvsysfs_get_secure_port_info(-1, port, b.a.data(), 73, P(b.b.data(), omit), 12065, ext);
         }},
        {"port SCM statistics", 0x20, 20, 20, {}, 192, 192, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_get_port_scm_stats(-1, port, static_cast<dva_scm_port *>(P(&b.scm, omit)), ext);
         }},
        {"target SCM statistics", 0x21, 20, 20, {}, 256, 256, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_get_target_scm_stats(-1, port, static_cast<dva_scm_target *>(P(&b.scm_t, omit)), ext);
         }},
        {"driver attributes", 0x22, 20, 20, {}, 32, 32, true, Comp::vendor, Rule::issued, m9_1, 1, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             // Only attr is the checked buffer; ext_attr is always passed.
             return dvsysfs_get_drv_attr(-1, port, static_cast<uint32_t *>(P(&b.attr, omit)), &b.ext_attr, ext);
         }},
        {"lockdown", 0x27, 20, 20, {}, 64, 64, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_get_lockdown_info(-1, port, static_cast<uint8_t *>(P(b.a.data(), omit)), 64, ext);
         }},
        {"SCM management", 0x28, 20, 20, {}, 24, 24, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_scm_mgmt(port, static_cast<dva_scm_host_config *>(P(&b.cfg, omit)), ext);
         }},
        {"port SCM statistics v2", 0x29, 20, 20, {}, 280, 280, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_get_port_scm_stats_v2(-1, port, static_cast<dva_scm_port_v2 *>(P(&b.scm2, omit)), ext);
         }},
        {"target SCM statistics v2", 0x2A, 20, 20, {}, 272, 272, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_get_target_scm_stats_v2(-1, port, static_cast<dva_scm_target_v2 *>(P(&b.scm_t2, omit)),
                                                    ext);
         }},
        {"mailbox pass-through", 0x2B, 20, 20, {}, 196, 196, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_mbx_passthru(port, static_cast<dva_mbx_passthru *>(P(&b.mbx, omit)), ext);
         }},
        {"D-port v2", 0x2C, 20, 20, {}, 1088, 1088, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             return dvsysfs_dport_ops_v2(port, static_cast<dva_dport_diag_v2 *>(P(&b.dd2, omit)), ext);
         }},
        {"remote ports", 0x2D, 20, 20, {3}, 512, 512, true, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             // The selector 3 becomes the first word.
             return dvsysfs_get_remote_port_info(-1, port, P(b.a.data(), omit), 512, 3, ext);
         }},
        {"SFP firmware load", 0x2E, 24, 20, {1, 0x55}, 1000, 32, false, Comp::vendor, Rule::issued, m9_1, 0, true,
         [P](auto *port, auto *ext, Bufs &b, bool omit) {
             // The 1000-byte image is the checked buffer; the 32-byte info record becomes the din.
             return dvsysfs_sfp_fw_load_ops(-1, port, P(b.a.data(), omit), 1000, 0x55, 1, &b.sfp, 32, ext);
         }},
    };
}

// When no call is made: fixed gives 0, issued and loopback give 1.
int32_t no_call_result(Rule r) { return r == Rule::fixed ? 0 : 1; }
// After a failed call: fixed gives 0, issued -1, loopback 1.
int32_t failed_call_result(Rule r) { return r == Rule::fixed ? 0 : r == Rule::issued ? -1 : 1; }

TEST_F(Bsg, EveryVendorCommandOfTheTable) {
    // Each row goes through its checks in order on one simulator started once per row: a clean
    // call, a status-39 reply, three errnos, the port without a node, a missing buffer, then each
    // allocation failure; counts are compared with values taken just before each step.
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        char key[16];
        // The fault key uses the lowercase hex code, as in "bsg:0x2e".
        snprintf(key, sizeof key, "bsg:0x%x", row.code);

        // Completed, reply word 0: the request as the table gives it.
        start(true);
        {
            Bufs b;
            // Preset to 5 so the expected 0 proves the call wrote the status.
            uint32_t ext = 5;
            EXPECT_EQ(row.call(&port5, &ext, b, false), 0);
            EXPECT_EQ(ext, 0u);
            ASSERT_EQ(requests(), 1u);
            dvsim::BsgRequest r = last();
            EXPECT_EQ(r.host, 5);
            EXPECT_EQ(r.code, row.code);
            // The message code and vendor id are the same for every command.
            EXPECT_EQ(r.msgcode, 0x800000FFu);
            EXPECT_EQ(r.vendor_id, 0x010000000000C3D5ull);
            EXPECT_EQ(r.request.size(), row.req_size);
            EXPECT_EQ(r.reply_len, row.reply_size);
            ASSERT_GE(r.words.size(), row.words.size());
            // Words are compared only as far as the row lists them; rows with none skip this
            // check.
            EXPECT_EQ(std::vector<uint32_t>(r.words.begin(), r.words.begin() + static_cast<long>(row.words.size())),
                      row.words);
            EXPECT_EQ(r.dout.size(), row.dout);
            EXPECT_EQ(r.din_len, row.din);
            EXPECT_EQ(r.dout_is_din, row.both);
            EXPECT_EQ(nodes_left(), 0u);
        }

        // Completed with a non-zero reply word: read only under the vendor rule.
        {
            // The call completes but the reply word carries 39.
            sim->faults().add(key, dvsim::Fault::ext_status(39, 1));
            Bufs b;
            uint32_t ext = 5;
            EXPECT_EQ(row.call(&port5, &ext, b, false), 0);
            // Vendor commands report the 39, plain ones keep 0.
            EXPECT_EQ(ext, row.comp == Comp::vendor ? 39u : 0u);
        }

        // Failed calls.
        for (auto [err, want] : {std::pair{EPERM, 27u}, {ENOSYS, 27u}, {EINVAL, 1u}}) {
            // Every row maps EPERM and ENOSYS to 27 and EINVAL to 1, while the result follows the
            // row's rule, so fixed rows still return 0.
            sim->faults().add(key, dvsim::Fault::error(err, 1));
            Bufs b;
            uint32_t ext = 5;
            EXPECT_EQ(row.call(&port5, &ext, b, false), failed_call_result(row.rule)) << "errno " << err;
            EXPECT_EQ(ext, want) << "errno " << err;
        }
        EXPECT_EQ(nodes_left(), 0u);

        // No bsg node: nothing reached, no call.
        {
            // Port 12 has no bsg node, so the call must stop with status 9 before any request.
            size_t before = requests();
            Bufs b;
            uint32_t ext = 5;
            EXPECT_EQ(row.call(&port12, &ext, b, false), no_call_result(row.rule));
            EXPECT_EQ(ext, 9u);
            EXPECT_EQ(requests(), before);
        }

        // A missing caller buffer.
        if (row.needs) {
            // Only rows that check a caller buffer run this; a null buffer also stops with status
            // 9 and no request.
            size_t before = requests();
            Bufs b;
            uint32_t ext = 5;
            EXPECT_EQ(row.call(&port5, &ext, b, true), no_call_result(row.rule));
            EXPECT_EQ(ext, 9u);
            EXPECT_EQ(requests(), before);
        }

        // Allocation failures: the request, the reply, each staging record.
        for (int n = 1; n <= 2 + row.stages; n++) {
            // n numbers the allocations in the call: 1 the request, 2 the reply, 3 onward the
            // staging records. For "QoS enable" (m17_1_9_1, no stages) n=1 expects status 17 and
            // result 1, n=2 status 9 and result 1.
            size_t before = requests();
            size_t mknods = sim->mknods().size();
            Bufs b;
            uint32_t ext = 5;
            // Armed only for this call and disarmed before the checks, so the checks themselves
            // are unaffected.
            dvsysfs_fail_alloc_at(n);
            int32_t r = row.call(&port5, &ext, b, false);
            dvsysfs_fail_alloc_at(0);
            EXPECT_EQ(r, n == 1 ? row.mem.req_result : row.mem.other_result) << "allocation " << n;
            EXPECT_EQ(ext, n == 1 ? row.mem.req_stat : row.mem.other_stat) << "allocation " << n;
            EXPECT_EQ(requests(), before) << "allocation " << n;
            EXPECT_EQ(sim->mknods().size(), mknods) << "no node before the buffers exist";
        }
    }
}

// ---- what single commands do beyond the template ----

TEST_F(Bsg, PortSpeedCodes) {
    struct Set {
        uint16_t api;
        int code; // -1: refused before any call
    };
    // API speed values and the driver codes they go out as; 0x20 has no code.
    const Set sets[] = {{0x1, 0}, {0x2, 1}, {0x4, 3}, {0x8, 4}, {0x10, 0x13}, {0x16, 5}, {0x32, 6}, {0x64, 7}, {0x20, -1}};
    for (const Set &s : sets) {
        INT_PORT_PARAM pp{};
        pp.Mode = 1;
        // Mode 1 writes the speed.
        pp.Speed = s.api;
        uint32_t ext = 0;
        size_t before = requests();
        EXPECT_EQ(dvsysfs_bsg_port_param(-1, &port5, &pp, sizeof pp, &ext), 0);
        if (s.code < 0) {
            // A speed with no code is refused with status 6 and no request, yet the result is
            // still 0.
            EXPECT_EQ(ext, 6u);
            EXPECT_EQ(requests(), before);
        } else {
            EXPECT_EQ(ext, 0u);
            // speed_code(5) reads what the simulated driver for host 5 stored.
            EXPECT_EQ(bsg->speed_code(5), s.code) << std::hex << s.api;
            EXPECT_EQ(pp.Speed, s.api); // the caller's record is not changed by a set
        }
    }
    struct Get {
        uint16_t code;
        uint16_t api;
    };
    // Driver codes read back as API speeds: 0x13 gives 0x10, 5 gives 0x16, 0 gives 0x1, and the
    // unknown code 9 gives 0xFFFF.
    for (const Get &g : {Get{0x13, 0x10}, Get{5, 0x16}, Get{0, 0x1}, Get{9, 0xFFFF}}) {
        bsg->set_speed_code(g.code, 5);
        // A zeroed record leaves Mode at 0, which reads the speed back into the record.
        INT_PORT_PARAM pp{};
        uint32_t ext = 0;
        EXPECT_EQ(dvsysfs_bsg_port_param(-1, &port5, &pp, sizeof pp, &ext), 0);
        EXPECT_EQ(pp.Speed, g.api) << "code " << g.code;
    }
    // A refused read gives status 27 and leaves the caller's Speed untouched.
    sim->faults().add("bsg:0x5", dvsim::Fault::refuse(1));
    INT_PORT_PARAM pp{};
    pp.Speed = 0x1234;
    uint32_t ext = 0;
    EXPECT_EQ(dvsysfs_bsg_port_param(-1, &port5, &pp, sizeof pp, &ext), 0);
    EXPECT_EQ(ext, 27u);
    EXPECT_EQ(pp.Speed, 0x1234); // nothing copied from a failed call
}

TEST_F(Bsg, RefusedSubCodesMakeNoCall) {
    // Sub-codes refused before any node is made: diag mode 2, FRU code 0x0E, SFP sub-operation 3,
    // a zero image size, and zero lockdown and remote-port sizes; fixed-rule calls return 0 and
    // issued-rule calls 1, with status 9 where checked.
    uint32_t ext = 0;
    EXPECT_EQ(dvsysfs_bsg_set_reset_diag_mode(-1, &port5, 2, &ext), 0);
    EXPECT_EQ(ext, 9u);
    dva_status_reg reg{};
    ext = 0;
    EXPECT_EQ(dvsysfs_bsg_fru_status(-1, &port5, &reg, sizeof reg, 0x0E, &ext), 0);
    EXPECT_EQ(ext, 9u);
    uint8_t image[16] = {};
    ext = 0;
    EXPECT_EQ(dvsysfs_sfp_fw_load_ops(-1, &port5, image, sizeof image, 0, 3, nullptr, 0, &ext), 1);
    EXPECT_EQ(ext, 9u);
    ext = 0;
    EXPECT_EQ(dvsysfs_sfp_fw_load_ops(-1, &port5, image, 0, 0, 1, nullptr, 0, &ext), 1);
    EXPECT_EQ(ext, 9u);
    uint8_t lock[64];
    EXPECT_EQ(dvsysfs_get_lockdown_info(-1, &port5, lock, 0, &ext), 1);
    EXPECT_EQ(dvsysfs_get_remote_port_info(-1, &port5, lock, 0, 1, &ext), 1);
    // Neither a request nor a node was made by any of the six calls.
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(sim->mknods().empty());
}

TEST_F(Bsg, SubCodesChosenFromFlags) {
    struct Case {
        std::function<int32_t(uint32_t *)> call;
        uint32_t code, word;
    };
    VORDA_RESET reset{};
    VORDA_UPDATE_FW fw{};
    // Reset flags 1 give 4 and other flags 3; firmware flags 8 give 6 and 1 give 5; QoS enable
    // passes its 7 through as is, while NPIV QoS enable turns any non-zero value into 1 and keeps
    // 0.
    const std::vector<Case> cases = {
        {[&](uint32_t *e) { reset.Flags = 1; return dvsysfs_bsg_vorda_reset(-1, &port5, &reset, e); }, 0x02, 4},
        {[&](uint32_t *e) { reset.Flags = 0; return dvsysfs_bsg_vorda_reset(-1, &port5, &reset, e); }, 0x02, 3},
        {[&](uint32_t *e) { reset.Flags = 2; return dvsysfs_bsg_vorda_reset(-1, &port5, &reset, e); }, 0x02, 3},
        {[&](uint32_t *e) { fw.Flags = 8; return dvsysfs_bsg_vorda_updatefw(-1, &port5, &fw, e); }, 0x03, 6},
        {[&](uint32_t *e) { fw.Flags = 1; return dvsysfs_bsg_vorda_updatefw(-1, &port5, &fw, e); }, 0x03, 5},
        {[&](uint32_t *e) { return dvsysfs_bsg_qos_enable_disable(&port5, 7, e); }, 0x06, 7},
        {[&](uint32_t *e) { return dvsysfs_bsg_npiv_qos_enable_disable(-1, &port5, 7, e); }, 0x0E, 1},
        {[&](uint32_t *e) { return dvsysfs_bsg_npiv_qos_enable_disable(-1, &port5, 0, e); }, 0x0E, 0},
        {[&](uint32_t *e) { return dvsysfs_bsg_set_reset_diag_mode(-1, &port5, 0, e); }, 0x09, 0},
    };
    for (const Case &c : cases) {
        uint32_t ext = 5;
        EXPECT_EQ(c.call(&ext), 0);
        EXPECT_EQ(last().code, c.code);
        // words.at(0) is vendor_cmd[1], the first word after the command code.
        EXPECT_EQ(last().words.at(0), c.word) << "code " << c.code;
    }
}

TEST_F(Bsg, VordaManagementRecordPerOperation) {
    // Request bytes 20-39: cmd, rsrvd, the three parameter words, len.
    struct Case {
        uint16_t operation;
        std::vector<uint32_t> words; // cmd | rsrvd << 16, the parameter words, len
    };
    const Case cases[] = {
        {0, {0, 0x11, 0, 0, 48}},    // memory read: the start address
        {1, {1, 0x11, 0, 0, 48}},    // memory write: the start address
        {2, {2, 0x11, 0x22, 0x33, 48}}, // configuration change: id and both values
        {3, {3, 0x11, 0x22, 0, 48}},    // information query: type and context
        {7, {0, 0, 0, 0, 48}},          // any other: cmd 0, no parameters, sent all the same
    };
    for (const Case &c : cases) {
        uint8_t data[48] = {};
        VORDA_MANAGE_INFO mgmt{};
        mgmt.Operation = c.operation;
        mgmt.Parameters.VordaConfig = {0x11, 0x22, 0x33};
        mgmt.TotalByteCount = sizeof data;
        mgmt.pDataBytes = data;
        // Preset to 5 so the expected 0 proves the call wrote the status.
        uint32_t ext = 5;
        size_t before = requests();
        EXPECT_EQ(dvsysfs_bsg_vorda_mgmt(-1, &port5, &mgmt, &ext), 0);
        EXPECT_EQ(ext, 0u);
        ASSERT_EQ(requests(), before + 1) << c.operation;
        const Bytes req = last().request;
        ASSERT_EQ(req.size(), 40u);
        std::vector<uint32_t> words(5);
        std::memcpy(words.data(), req.data() + 20, 20);
        EXPECT_EQ(words, c.words) << "operation " << c.operation;
        // Every operation, the unknown 7 included, uses the data buffer in both directions with
        // the full 48 bytes.
        EXPECT_TRUE(last().dout_is_din);
        EXPECT_EQ(last().din_len, 48u);
    }
}

// Commands whose caller record the table does not demand go out without one.
TEST_F(Bsg, CommandsWithoutACallerRecordStillGoOut) {
    struct Case {
        const char *what;
        std::function<int32_t(uint32_t *)> call;
    };
    // A null record for FRU read or write, or for capabilities get or set, still issues the
    // request with result 0 and status 0, but sends no data and expects none back.
    const Case cases[] = {
        {"FRU status read", [&](uint32_t *e) { return dvsysfs_bsg_fru_status(-1, &port5, nullptr, 14, 0x0C, e); }},
        {"FRU status write", [&](uint32_t *e) { return dvsysfs_bsg_fru_status(-1, &port5, nullptr, 14, 0x0D, e); }},
        {"capabilities set", [&](uint32_t *e) { return dvsysfs_flash_update_capabilities(-1, &port5, nullptr, e, 1); }},
        {"capabilities get", [&](uint32_t *e) { return dvsysfs_flash_update_capabilities(-1, &port5, nullptr, e, 0); }},
    };
    for (const Case &c : cases) {
        uint32_t ext = 5;
        size_t before = requests();
        EXPECT_EQ(c.call(&ext), 0) << c.what;
        EXPECT_EQ(ext, 0u) << c.what;
        ASSERT_EQ(requests(), before + 1) << c.what;
        EXPECT_TRUE(last().dout.empty()) << c.what;
        EXPECT_EQ(last().din_len, 0u) << c.what;
    }
}

// The trace texts of the template: entry, the refused buffers with each
// operation's own wording, the node, and the failed call.
TEST_F(Bsg, TraceTexts) {
    // Each case lists texts that must appear somewhere in the captured stderr; order and any other
    // output are not checked.
    struct Case {
        const char *what;
        std::function<void()> call;
        std::vector<std::string> texts;
    };
    // One status variable for all cases; it is never checked here.
    uint32_t ext = 0;
    // Also serves as a 64-byte bbcr record in the allocation cases.
    uint8_t buf[64] = {};
    const std::vector<Case> cases = {
        {"lockdown without a buffer",
         [&] { dvsysfs_get_lockdown_info(-1, &port5, nullptr, 64, &ext); },
         {"dvsysfs_get_lockdown_info: entered", "dvsysfs_get_lockdown_info: Invalid buf/buf_size"}},
        {"secure port without port data",
         [&] { dvsysfs_get_secure_port_info(-1, &port5, buf, 73, nullptr, 0, &ext); },
         {"dvsysfs_get_secure_port_info: Invalid request/port data"}},
        {"remote ports without a size",
         [&] { dvsysfs_get_remote_port_info(-1, &port5, buf, 0, 1, &ext); },
         {"dvsysfs_get_remote_port_info: Invalid port_data/port_data_len"}},
        {"SFP load without an image",
         [&] { dvsysfs_sfp_fw_load_ops(-1, &port5, nullptr, 0, 0, 1, nullptr, 0, &ext); },
         {"dvsysfs_sfp_fw_load_ops: Invalid buffer or buffer size"}},
        {"active regions without a buffer",
         [&] { dvsysfs_get_active_regions(&port5, nullptr, 37, &ext); },
         {"dvsysfs_get_active_regions: Invalid request data"}},
        {"driver attributes sent", [&] {
             // A sent request traces entry, the API folder, and the node path with the host-5
             // prefix.
             uint32_t a = 0, e = 0;
             dvsysfs_get_drv_attr(-1, &port5, &a, &e, &ext);
         },
         {"dvsysfs_get_drv_attr: entered", "> dvsysfs_open_bsg_dev wpath_buf==/dev/bsg/sdmapi",
          "> wpath==/dev/bsg/sdmapi/t5"}},
        {"a refused call", [&] {
             // The fault is consumed by this case's own call.
             sim->faults().add("bsg:0x17", dvsim::Fault::refuse(1));
             dva_bbcr_data b{};
             dvsysfs_get_bbcr_data(-1, &port5, &b, &ext);
         },
         {"> IOCTL Failed=-1"}},
        {"no request record", [&] {
             // Allocation 1 is the request record ("cdb") and 2 the reply; 3 is the D-port staging
             // record, the LUN QoS set request buffer is also the third, and the LUN QoS get
             // response buffer the fourth, matching the stage counts of the table.
             dvsysfs_fail_alloc_at(1);
             dvsysfs_get_bbcr_data(-1, &port5, reinterpret_cast<dva_bbcr_data *>(buf), &ext);
         },
         {"> Unable to allocate memory -- cdb"}},
        {"no reply record", [&] {
             dvsysfs_fail_alloc_at(2);
             dvsysfs_get_bbcr_data(-1, &port5, reinterpret_cast<dva_bbcr_data *>(buf), &ext);
         },
         {"> Unable to allocate memory -- reply"}},
        {"no D-port staging record", [&] {
             uint32_t size = 64;
             dvsysfs_fail_alloc_at(3);
             dvsysfs_bsg_dport_ops(&port5, 0, buf, &size, &ext);
         },
         {"> Unable to allocate memory -- ddiag"}},
        {"no LUN QoS request record", [&] {
             dva_lun_qos q{};
             dvsysfs_fail_alloc_at(3);
             dvsysfs_set_lun_qos(&port5, &q, sizeof q, &ext);
         },
         {"> Unable to allocate memory -- request buffer"}},
        {"no LUN QoS response record", [&] {
             dva_lun_qos q{};
             dvsysfs_fail_alloc_at(4);
             dvsysfs_get_lun_qos(&port5, &q, sizeof q, &ext);
         },
         {"> Unable to allocate memory -- response buffer"}},
        {"busy D-port v2", [&] {
             sim->faults().add("bsg:0x2c", dvsim::Fault::busy(1));
             dva_dport_diag_v2 d{};
             dvsysfs_dport_ops_v2(&port5, &d, &ext);
         },
         {"> dport v2 ops: driver busy, retrying"}},
        {"busy SFP load", [&] {
             sim->faults().add("bsg:0x2e", dvsim::Fault::busy(1));
             dvsysfs_sfp_fw_load_ops(-1, &port5, buf, sizeof buf, 0, 2, nullptr, 0, &ext);
         },
         {"> sfp fw update: driver busy, retrying"}},
    };
    for (const Case &c : cases) {
        // Tracing is on only around the call; allocation failure is disarmed before the capture is
        // read so a case cannot affect the next one.
        dv_debug = DV_DBG_SYSFS;
        testing::internal::CaptureStderr();
        c.call();
        dv_debug = 0;
        dvsysfs_fail_alloc_at(0);
        const std::string out = testing::internal::GetCapturedStderr();
        for (const std::string &text : c.texts)
            EXPECT_NE(out.find(text), std::string::npos) << c.what << ": " << text << "\n" << out;
    }
}

TEST_F(Bsg, DportResultCopy) {
    struct Case {
        uint32_t options;
        uint32_t psize;
        size_t copied;
    };
    // Options 0 with psize 100 copies 64 bytes and with psize 10 ten bytes; options 2 copies
    // nothing.
    for (const Case &c : {Case{0, 100, 64}, Case{0, 10, 10}, Case{2, 100, 0}}) {
        std::vector<uint8_t> out(128, 0xEE);
        uint32_t psize = c.psize, ext = 0;
        EXPECT_EQ(dvsysfs_bsg_dport_ops(&port5, c.options, out.data(), &psize, &ext), 0);
        // psize is left as the caller gave it.
        EXPECT_EQ(psize, c.psize);
        size_t n = 0;
        // Counts the leading bytes no longer 0xEE, that is, how far the copy reached.
        while (n < out.size() && out[n] != 0xEE)
            n++;
        EXPECT_EQ(n, c.copied) << "options " << c.options << " psize " << c.psize;
        if (c.copied >= 4) {
            EXPECT_EQ(out[3], 0xD0); // word 0xD0000000, little end first
        }
        // The sent record is a whole dva_dport_diag whose first two bytes carry the options.
        EXPECT_EQ(last().dout.size(), sizeof(dva_dport_diag));
        uint16_t options;
        std::memcpy(&options, last().dout.data(), 2);
        EXPECT_EQ(options, c.options);
    }
    // The result query copies whatever the reply word says.
    sim->faults().add("bsg:0x19", dvsim::Fault::ext_status(39, 1));
    std::vector<uint8_t> out(64, 0xEE);
    uint32_t psize = 64, ext = 0;
    // With reply word 39 the status is 39, yet the result bytes are still copied.
    EXPECT_EQ(dvsysfs_bsg_dport_ops(&port5, 0, out.data(), &psize, &ext), 0);
    EXPECT_EQ(ext, 39u);
    EXPECT_NE(out[0], 0xEE);
}

TEST_F(Bsg, LoopbackFillsTheResponseOnlyFromACompletedCall) {
    // The answer echoes dout as din and builds a 65-byte reply payload: twenty 16-bit words, then
    // byte 64.
    bsg->on(0x01, [](const dvsim::BsgRequest &r) {
        dvsim::BsgAnswer a;
        a.din = r.dout;
        a.reply_payload.assign(65, 0);
        // Word 0 becomes CompletionStatus, words 1-3 the CRC, disparity and frame-length error
        // counts, words 18 and 19 the low and high halves of IterationCountLastError; byte 64
        // becomes CommandSent.
        const uint16_t mb[20] = {0x4005, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
        std::memcpy(a.reply_payload.data(), mb, sizeof mb);
        a.reply_payload[64] = 7;
        return a;
    });
    std::vector<uint8_t> tx(64), rx(64, 0);
    for (size_t i = 0; i < tx.size(); i++)
        tx[i] = static_cast<uint8_t>(i);
    INT_LOOPBACK_REQ req{};
    req.BufferAddress = reinterpret_cast<uint64_t>(tx.data());
    req.BufferLength = 64;
    req.TransferCount = 999; // not sent
    INT_LOOPBACK_RSP rsp{};
    rsp.BufferAddress = reinterpret_cast<uint64_t>(rx.data());
    rsp.BufferLength = 64;
    uint32_t ext = 5;
    dv_debug = DV_DBG_SYSFS;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dvsysfs_bsg_loopback_test(-1, &port5, &req, 40, &rsp, 40, &ext), 0);
    dv_debug = 0;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Loopback Test Error=4005"), std::string::npos);
    EXPECT_EQ(ext, 0u); // the caller judges the completion status
    EXPECT_EQ(rsp.CompletionStatus, 0x4005);
    EXPECT_EQ(rsp.CrcErrorCount, 3);
    EXPECT_EQ(rsp.DisparityErrorCount, 4);
    EXPECT_EQ(rsp.FrameLengthErrorCount, 5);
    // 1 + (2 << 16) = 131073: word 18 in the low half, word 19 in the high half.
    EXPECT_EQ(rsp.IterationCountLastError, 1u + (2u << 16));
    EXPECT_EQ(rsp.CommandSent, 7);
    // rx holds the echoed tx bytes.
    EXPECT_EQ(rx, tx);

    // Kept to show byte for byte that a refused call changes nothing.
    INT_LOOPBACK_RSP before = rsp;
    sim->faults().add("bsg:0x1", dvsim::Fault::refuse(1));
    // Refused: result 1 and status 27.
    EXPECT_EQ(dvsysfs_bsg_loopback_test(-1, &port5, &req, 40, &rsp, 40, &ext), 1);
    EXPECT_EQ(ext, 27u);
    EXPECT_EQ(std::memcmp(&rsp, &before, sizeof rsp), 0);
}

TEST_F(Bsg, ActiveRegions) {
    // Values held by the driver for host 5; ActiveGlobalRegions reads 1, ActiveBoardConfig and
    // ActiveNVMeParameters read 2.
    bsg->set_active_regions({1, 2, 1, 2, 1, 2}, 5);
    dva_active_regions ar{};
    uint32_t ext = 5;
    dv_debug = DV_DBG_API; // the record is dumped under the public-call bit
    testing::internal::CaptureStderr();
    EXPECT_EQ(dvsysfs_get_active_regions(&port5, &ar, sizeof ar, &ext), 0);
    dv_debug = 0;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dvsysfs_get_active_regions: after ioctl. active_regions="),
              std::string::npos);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(ar.ActiveGlobalRegions, 1);
    EXPECT_EQ(ar.ActiveBoardConfig, 2);
    EXPECT_EQ(ar.ActiveNVMeParameters, 2);

    // A null record and the port without a bsg node both give result 1 and status 9 without a
    // call; a refused call gives -1 and 27.
    EXPECT_EQ(dvsysfs_get_active_regions(&port5, nullptr, 37, &ext), 1);
    EXPECT_EQ(ext, 9u);
    EXPECT_EQ(dvsysfs_get_active_regions(&port12, &ar, sizeof ar, &ext), 1);
    EXPECT_EQ(ext, 9u);
    sim->faults().add("bsg:0x1e", dvsim::Fault::refuse(1));
    EXPECT_EQ(dvsysfs_get_active_regions(&port5, &ar, sizeof ar, &ext), -1);
    EXPECT_EQ(ext, 27u);

    // A driver that answers with a failure in its reply word: reported, so
    // that the zeroed record is never taken for the active image sets.
    sim->faults().add("bsg:0x1e", dvsim::Fault::ext_status(39, 1));
    // Replaces the answer for 0x1E with an empty one; the ext_status fault queued above still puts
    // 39 in the reply word.
    bsg->on(0x1E, [](const dvsim::BsgRequest &) { return dvsim::BsgAnswer{}; });
    dva_active_regions zeroed{};
    EXPECT_EQ(dvsysfs_get_active_regions(&port5, &zeroed, sizeof zeroed, &ext), 0);
    EXPECT_EQ(ext, 39u);
}

TEST_F(Bsg, TransportStatusFailsACompletedCall) {
    for (uint32_t code : {0x1Fu, 0x2Du}) {
        // For each command the answer is completed but carries transport_status 1; the call
        // returns 0 with status 1.
        bsg->on(code, [](const dvsim::BsgRequest &) {
            dvsim::BsgAnswer a;
            a.transport_status = 1;
            return a;
        });
        // A 73-byte secure-port request, and remote-port selector 2 for 0x2D.
        uint8_t req[73] = {}, data[512] = {};
        uint32_t ext = 0;
        int32_t r = code == 0x1F ? dvsysfs_get_secure_port_info(-1, &port5, req, 73, data, sizeof data, &ext)
                                 : dvsysfs_get_remote_port_info(-1, &port5, data, sizeof data, 2, &ext);
        EXPECT_EQ(r, 0) << code;
        EXPECT_EQ(ext, 1u) << code;
    }
}

TEST_F(Bsg, LunQos) {
    // The answer for 0x1C returns 256 bytes of 0x77 as din.
    bsg->on(0x1C, [](const dvsim::BsgRequest &) {
        dvsim::BsgAnswer a;
        a.din = Bytes(256, 0x77);
        return a;
    });
    dva_lun_qos q;
    // The 0x33 fill shows which bytes are sent and which are overwritten.
    std::memset(&q, 0x33, sizeof q);
    uint32_t ext = 5;
    EXPECT_EQ(dvsysfs_get_lun_qos(&port5, &q, sizeof q, &ext), 0);
    EXPECT_EQ(ext, 0u);
    Bytes sent = last().dout;
    ASSERT_EQ(sent.size(), 272u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), Bytes(8, 0x33)); // only the target's name
    // The 272-byte record is the WWPN (8 bytes), reserved bytes (8) and LUN QoS data (256); a read
    // sends only the WWPN and zeros after it.
    EXPECT_EQ(Bytes(sent.begin() + 8, sent.end()), Bytes(264, 0));
    EXPECT_EQ(Bytes(q.lun_qos_data, q.lun_qos_data + 256), Bytes(256, 0x77));
    EXPECT_EQ(Bytes(q.wwpn, q.wwpn + 8), Bytes(8, 0x33));
    EXPECT_EQ(Bytes(q.reserved, q.reserved + 8), Bytes(8, 0x33));

    // Marks the data with 0x44 to show that a failed read leaves it.
    std::memset(q.lun_qos_data, 0x44, sizeof q.lun_qos_data);
    sim->faults().add("bsg:0x1c", dvsim::Fault::error(EIO, 1));
    // EIO gives result 0 and status 1, and the data is not overwritten.
    EXPECT_EQ(dvsysfs_get_lun_qos(&port5, &q, sizeof q, &ext), 0);
    EXPECT_EQ(ext, 1u);
    EXPECT_EQ(Bytes(q.lun_qos_data, q.lun_qos_data + 256), Bytes(256, 0x44));

    // A write sends the WWPN, eight zero bytes in place of the reserved ones, then the 256 data
    // bytes.
    EXPECT_EQ(dvsysfs_set_lun_qos(&port5, &q, sizeof q, &ext), 0);
    sent = last().dout;
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), Bytes(8, 0x33));
    EXPECT_EQ(Bytes(sent.begin() + 8, sent.begin() + 16), Bytes(8, 0)); // the reserved bytes are not sent
    EXPECT_EQ(Bytes(sent.begin() + 16, sent.end()), Bytes(256, 0x44));
}

TEST_F(Bsg, DriverAttributesOnlyFromASuccessfulAnswer) {
    // Attribute, extended attribute and host number held by the simulated driver.
    bsg->set_drv_attr(0x800000, 0x1, 5);
    // Outputs preset to 7 to show when they are written.
    uint32_t attr = 7, ext_attr = 7, ext = 5;
    EXPECT_EQ(dvsysfs_get_drv_attr(-1, &port5, &attr, &ext_attr, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(attr, 0x800000u);
    EXPECT_EQ(ext_attr, 1u);
    EXPECT_EQ(last().dout, Bytes(32, 0)); // a zeroed record of its own goes out

    attr = ext_attr = 7;
    // Reply word 39: status 39, and both outputs stay at 7.
    sim->faults().add("bsg:0x22", dvsim::Fault::ext_status(39, 1));
    EXPECT_EQ(dvsysfs_get_drv_attr(-1, &port5, &attr, &ext_attr, &ext), 0);
    EXPECT_EQ(ext, 39u);
    EXPECT_EQ(attr, 7u);
    EXPECT_EQ(ext_attr, 7u);
}

TEST_F(Bsg, DriverStateRoundTrips) {
    dva_flash_update_caps caps{};
    caps.capabilities = 0xABCD;
    caps.outage_duration = 12;
    uint32_t ext = 5;
    // Capabilities written for host 5 are stored by the simulated driver and read back unchanged
    // by a get.
    EXPECT_EQ(dvsysfs_flash_update_capabilities(-1, &port5, &caps, &ext, 1), 0);
    EXPECT_EQ(bsg->caps(5), 0xABCDu);
    dva_flash_update_caps got{};
    EXPECT_EQ(dvsysfs_flash_update_capabilities(-1, &port5, &got, &ext, 0), 0);
    const uint64_t cap = got.capabilities;
    EXPECT_EQ(cap, 0xABCDu);

    dva_status_reg reg{};
    reg.status_reg = 0x80;
    // A FRU status of 0x80 written with 0x0D is read back with 0x0C.
    EXPECT_EQ(dvsysfs_bsg_fru_status(-1, &port5, &reg, sizeof reg, 0x0D, &ext), 0);
    EXPECT_EQ(bsg->fru_status(5), 0x80);
    dva_status_reg read{};
    EXPECT_EQ(dvsysfs_bsg_fru_status(-1, &port5, &read, sizeof read, 0x0C, &ext), 0);
    EXPECT_EQ(read.status_reg, 0x80);
}

} // namespace
