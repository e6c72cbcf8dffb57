// The diagnostic I/O test of sysfs ports against the simulated bsg face:
// workers on one descriptor, their statuses, the data handed back, failed
// thread starts, and a load of 128 workers that must end in bounded time.
#include <atomic>
#include <cstring>
#include <memory>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim_ports.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Starting value for every ext out-parameter, so an expected status shows the call wrote ext
// rather than left it as it was.
constexpr uint32_t kSentinel = 0xA5A5A5A5;
// Request code that the scripts are installed on and that per_worker counts; the fault key
// "bsg:0xa" names the same code.
constexpr uint32_t kDiagIo = 0x0A;

// One bsg adapter with two functions, hosts 11 and 12: SetUp expects two ports and uses host 11,
// and the concurrent test runs on host 12 so each run has a node of its own.
const char *kFleet = R"({ "adapters": [
  { "serial_num": "DVBSG00001", "transport": "sysfs-bsg", "device_id": "0x7520",
    "functions": [ { "pci": "0000:05:00.0", "host": 11,
                     "wwnn": "20:00:00:0e:1e:00:00:0b", "wwpn": "21:00:00:0e:1e:00:00:0b" },
                   { "pci": "0000:05:00.1", "host": 12,
                     "wwnn": "20:00:00:0e:1e:00:00:0c", "wwpn": "21:00:00:0e:1e:00:00:0c" } ] }
] })";

// Byte i is seed plus i, wrapping modulo 256: pattern(0x30) begins 0x30, 0x31, 0x32, and with n of
// 512 the values repeat every 256 bytes.
Bytes pattern(uint8_t seed, size_t n = 64)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

// The driver's answers: the data sent come back unless the script says
// otherwise for the n-th request (1-based) or a worker.
dvsim::BsgAnswer echo(const dvsim::BsgRequest &r)
{
    dvsim::BsgAnswer a;
    a.din = r.dout;
    return a;
}
// Every byte of the answer is inverted, so it differs from the pattern at each position: a sent
// 0x30 comes back as 0xCF.
dvsim::BsgAnswer differ(const dvsim::BsgRequest &r)
{
    dvsim::BsgAnswer a;
    Bytes d = r.dout;
    for (uint8_t &b : d)
        b ^= 0xFF;
    a.din = d;
    return a;
}
// The first request word carries the worker number; a request with no words counts as worker 0.
uint32_t worker_of(const dvsim::BsgRequest &r) { return r.words.empty() ? 0 : r.words[0]; }

class DiagIo : public SimPorts {
protected:
    void SetUp() override
    {
        // start must report exactly two ports before any port is looked up.
        ASSERT_EQ(start(kFleet), 2u);
        bsg = dvsim::install_bsg_vendor(*sim);
        p = port(11);
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override
    {
        bsg.reset();
        SimPorts::TearDown();
    }
    // Requests of the diagnostic command per worker number.
    std::map<uint32_t, size_t> per_worker()
    {
        std::map<uint32_t, size_t> n;
        // Only requests of the diagnostic code are counted. A worker that sent none has no entry,
        // which is why "threads 0" expects an empty map.
        for (const auto &r : bsg->requests())
            if (r.code == kDiagIo)
                n[worker_of(r)]++;
        return n;
    }
    // symlink_status looks at each entry itself without following it, so a node that is a dangling
    // link still counts as left behind.
    bool nodes_left()
    {
        for (const auto &m : sim->mknods())
            if (std::filesystem::exists(std::filesystem::symlink_status(sim->map_path(m.path))))
                return true;
        return false;
    }

    std::shared_ptr<dvsim::BsgVendor> bsg;
    dvapi_priv_database *p = nullptr;
};

TEST_F(DiagIo, WorkersStatusesAndTheDataHandedBack)
{
    const Bytes pat = pattern(0x30);
    Bytes third = pat;
    for (uint8_t &b : third)
        b ^= 0xFF;
    // In the miscompare case the counter sits in a shared_ptr, so every copy of the script shares
    // it. The third request gets inverted data, the single worker stops at 3 requests, and resp
    // holds the inverted pattern.
    struct Case {
        const char *name;
        uint32_t threads, iterations;
        uint8_t flag;
        dvsim::BsgScript script;
        const char *fault; // "bsg:0xa" error kinds
        int fault_errno;
        unsigned fault_after;
        uint32_t ext;
        std::map<uint32_t, size_t> requests; // per worker
        Bytes resp;                          // empty: unchanged
        uint32_t some = 0;                   // this worker's count is only at least 1
    } cases[] = {
        {"three workers echoing", 3, 5, 1, echo, nullptr, 0, 0, DV_EXT_OK, {{1, 5}, {2, 5}, {3, 5}}, pat},
        {"a miscompare at the third request", 1, 5, 1,
         [n = std::make_shared<int>(0)](const dvsim::BsgRequest &r) { return ++*n == 3 ? differ(r) : echo(r); },
         nullptr, 0, 0, DV_EXT_DATA_COMPARE, {{1, 3}}, third},
        {"compare off", 2, 4, 0, differ, nullptr, 0, 0, DV_EXT_OK, {{1, 4}, {2, 4}}, pat},
        {"busy throughout", 2, 6, 1,
         [](const dvsim::BsgRequest &) {
             dvsim::BsgAnswer a;
             a.vendor_status = DV_EXT_BUSY;
             return a;
         },
         nullptr, 0, 0, DV_EXT_BUSY, {{1, 6}, {2, 6}}, {}},
        {"the driver's reply word", 1, 4, 1,
         [](const dvsim::BsgRequest &) {
             // A vendor status outside the named codes reaches ext as it stands, and the worker
             // stops after its first request.
             dvsim::BsgAnswer a;
             a.vendor_status = 0x1C;
             return a;
         },
         nullptr, 0, 0, 0x1C, {{1, 1}}, {}},
        {"refused with EPERM", 3, 5, 1, echo, "bsg:0xa", EPERM, 0, DV_EXT_REFUSED, {{1, 1}, {2, 1}, {3, 1}}, {}},
        {"EIO at the third request", 1, 5, 1, echo, "bsg:0xa", EIO, 2, DV_EXT_FAILED, {{1, 3}}, {}},
        {"threads 0", 0, 5, 1, echo, nullptr, 0, 0, DV_EXT_OK, {}, pat},
        // Worker 2 answers busy until worker 1 has failed, so that the
        // failure comes first whatever order the threads run in; how many
        // busy answers that takes is the scheduler's, and not compared.
        {"a worker that failed ahead of the one that found a difference", 2, 1000000, 1,
         [failed = std::make_shared<bool>(false)](const dvsim::BsgRequest &r) {
             // Worker 1 fails with EIO on its first request and sets the flag. Worker 2 is
             // answered busy until then, and with inverted data afterwards. So ext ends as
             // DATA_COMPARE, resp is inverted, and worker 2's count is left to the some check.
             dvsim::BsgAnswer a = echo(r);
             if (worker_of(r) == 1) {
                 a.error = EIO;
                 *failed = true;
             } else if (*failed) {
                 a = differ(r);
             } else {
                 a.vendor_status = DV_EXT_BUSY;
             }
             return a;
         },
         nullptr, 0, 0, DV_EXT_DATA_COMPARE, {{1, 1}, {2, 0}}, third, 2},
    };
    // Requests and scripts are cleared for each case, so counts and answers from earlier cases do
    // not leak in.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bsg->clear_requests();
        bsg->clear_scripts();
        bsg->on(kDiagIo, c.script);
        // In the EIO case after(2) lets two requests through and fails the third, giving {1, 3}.
        // The EPERM case fails the first request of each of the three workers.
        if (c.fault)
            sim->faults().add(c.fault, dvsim::Fault::error(c.fault_errno).after(c.fault_after));
        Bytes data = pat;
        // resp is filled with 0xEE so the cases that expect nothing handed back can check it is
        // untouched.
        Bytes resp(pat.size(), 0xEE);
        uint32_t ext = kSentinel;
        // The call returns 0 even when the test fails; the outcome is reported only through ext.
        EXPECT_EQ(dvsysfs_diag_io(0, p, data.data(), static_cast<uint32_t>(data.size()), resp.data(), c.threads,
                                  c.iterations, c.flag, &ext),
                  0);
        // The fault is cleared straight after the call, so one that was never hit cannot reach the
        // next case.
        sim->faults().clear();
        EXPECT_EQ(ext, c.ext);
        std::map<uint32_t, size_t> got = per_worker();
        // With some set, that worker needs only one request or more; its count is then replaced by
        // the expected value so the map comparison skips it.
        if (c.some) {
            EXPECT_GE(got[c.some], 1u);
            got[c.some] = c.requests.at(c.some);
        }
        EXPECT_EQ(got, c.requests);
        EXPECT_EQ(resp, c.resp.empty() ? Bytes(pat.size(), 0xEE) : c.resp);
        EXPECT_EQ(data, pat) << "the caller's pattern is only read";
        EXPECT_FALSE(nodes_left());
    }
}

TEST_F(DiagIo, AFailedThreadStartStopsTheStartingNotTheTest)
{
    // Four thread starts succeed and the next fails. The call still returns 0, the four started
    // workers finish their 3 iterations each, ext reports THREAD_FAILED, and resp is left
    // unchanged.
    sim->faults().add("thread_create", dvsim::Fault::error(EAGAIN, 1).after(4));
    const Bytes pat = pattern(0x50);
    Bytes data = pat, resp(pat.size(), 0xEE);
    uint32_t ext = kSentinel;
    EXPECT_EQ(dvsysfs_diag_io(0, p, data.data(), 64, resp.data(), 8, 3, 1, &ext), 0);
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_THREAD_FAILED));
    EXPECT_EQ(per_worker(), (std::map<uint32_t, size_t>{{1, 3}, {2, 3}, {3, 3}, {4, 3}}));
    EXPECT_EQ(resp, Bytes(pat.size(), 0xEE));
    EXPECT_FALSE(nodes_left());
}

TEST_F(DiagIo, ArgumentsRefusedBeforeAnyNode)
{
    Bytes data = pattern(1), resp(64, 0xEE);
    struct Case {
        const char *name;
        uint8_t *pdata, *presp;
        uint32_t size, threads;
        uint32_t ext;
    } cases[] = {
        {"no pattern", nullptr, resp.data(), 64, 1, DV_EXT_NOT_FOUND},
        {"no response buffer", data.data(), nullptr, 64, 1, DV_EXT_NOT_FOUND},
        {"size 0", data.data(), resp.data(), 0, 1, DV_EXT_NOT_FOUND},
        {"more than 128 workers", data.data(), resp.data(), 64, 129, DV_EXT_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The node count is taken before each call so the check after it shows the refusal created
        // no node.
        const size_t mknods = sim->mknods().size();
        uint32_t ext = kSentinel;
        // Every case returns 1. Missing buffers and size 0 give NOT_FOUND, while too many workers
        // gives INVALID_PARAMETER, and no request reaches the vendor.
        EXPECT_EQ(dvsysfs_diag_io(0, p, c.pdata, c.size, c.presp, c.threads, 1, 1, &ext), 1);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(sim->mknods().size(), mknods);
        EXPECT_TRUE(bsg->requests().empty());
    }
}

TEST_F(DiagIo, TwoTestsInOneProcessDoNotStopEachOther)
{
    // Test A (on the second port, so that each test has a node of its own)
    // finds a difference at once; test B echoes throughout and must make all
    // its requests.
    bsg->on(kDiagIo, [](const dvsim::BsgRequest &r) { return r.dout[0] == 0xA0 ? differ(r) : echo(r); });
    Bytes a = pattern(0xA0), b = pattern(0xB0);
    Bytes ra(64), rb(64);
    uint32_t ea = kSentinel, eb = kSentinel;
    // Test A runs 20 times on port 12 alongside test B, so its repeated early stops overlap B's
    // whole run.
    std::thread ta([&] {
        for (int i = 0; i < 20; i++)
            dvsysfs_diag_io(0, port(12), a.data(), 64, ra.data(), 4, 50, 1, &ea);
    });
    dvsysfs_diag_io(0, p, b.data(), 64, rb.data(), 4, 400, 1, &eb);
    ta.join();
    EXPECT_EQ(ea, static_cast<uint32_t>(DV_EXT_DATA_COMPARE));
    EXPECT_EQ(eb, 0u);
    EXPECT_EQ(rb, b);
    size_t b_requests = 0;
    for (const auto &r : bsg->requests())
        if (r.dout[0] == 0xB0)
            b_requests++;
    // Four workers of 400 iterations each make 1600 requests; a shortfall would mean A's stop cut
    // B short.
    EXPECT_EQ(b_requests, 4u * 400u);
}

TEST_F(DiagIo, OneHundredTwentyEightWorkersEndInBoundedTime)
{
    const Bytes pat = pattern(0x11, 512);
    Bytes data = pat, resp(pat.size());
    uint32_t ext = kSentinel;
    EXPECT_EQ(dvsysfs_diag_io(0, p, data.data(), static_cast<uint32_t>(data.size()), resp.data(),
                              DV_DIAG_MAX_THREADS, 100, 1, &ext),
              0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(resp, pat);
    auto n = per_worker();
    // Every worker number must appear, each with all 100 of its requests.
    ASSERT_EQ(n.size(), DV_DIAG_MAX_THREADS);
    for (const auto &[worker, count] : n)
        EXPECT_EQ(count, 100u) << "worker " << worker;
    // An empty sleep list shows no worker waited on the simulated clock to finish.
    EXPECT_TRUE(sim->sleeps().empty()) << "no worker waits on the virtual clock";
}

} // namespace
