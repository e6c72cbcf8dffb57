// The netlink transport against the simulated kernel: the sockets, the
// request datagram of every form, the outcome table, chunked transfers, the
// event fetches and the vendor socket shared between threads.
#include "nl_fleet.h"

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_os.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <thread>
#include <unistd.h>

using namespace nltest;

namespace {

void close_sockets()
{
    // Both socket descriptors go back to -1 and the three receive and send buffers to null. The
    // open tests check these globals for null after a failure, and each test starts from a fresh
    // open.
    for (int *fd : {&gnl_fd, &gnl_scsi_fc_fd})
        if (*fd >= 0) {
            dv_os->close(*fd);
            *fd = -1;
        }
    for (void **b : {&nlm_aen_sendbuf, &nlm_aen_recvbuf, &nlm_scsi_aen_recvbuf}) {
        std::free(*b);
        *b = nullptr;
    }
}

class Nl : public ::testing::Test {
protected:
    // The simulator is built first so that the netlink model and the vendor socket opened next run
    // against it.
    void SetUp() override
    {
        sim = std::make_unique<dvsim::Sim>(fleet());
        nl = dvsim::netlink(*sim);
        ASSERT_NE(nl, nullptr);
        gnl_fd = dvapi_nl_open();
        ASSERT_GE(gnl_fd, 0);
    }
    // Sockets and port records are released while the simulator still exists, and only then is it
    // destroyed.
    void TearDown() override
    {
        close_sockets();
        dvapi_free_api_priv_data_mem();
        sim.reset();
    }
    // Returns the datagram of the most recent request the simulated kernel received, or an empty
    // vector if none arrived.
    std::vector<uint8_t> last() const
    {
        auto r = nl->requests();
        return r.empty() ? std::vector<uint8_t>{} : r.back().datagram;
    }
    // Adds a port record of `host` to the port list.
    void add_port(uint32_t host)
    {
        // The record is taken from the same list the library allocates from, so lookups by host
        // number find it.
        dvapi_priv_database *rec = nullptr;
        ASSERT_EQ(dvapi_alloc_api_priv_data_mem(&rec), 0u);
        rec->host_no = host;
        rec->features = DV_FEAT_SYSFS;
        std::snprintf(rec->phys_path, sizeof rec->phys_path, "host%u", host);
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::Netlink> nl;
};

// ---- sockets

struct SocketCalls {
    // These fields record the last socket, bind and setsockopt arguments seen by the wrapped
    // calls.
    int domain = -1, type = -1, protocol = -1;
    sockaddr_nl bound = {};
    int level = -1, name = -1, value = -1;
};
// The call-table entries below are captureless lambdas. They reach this recorder, and through
// `inner` the simulator's real calls, only via globals.
SocketCalls seen;
const dv_os_calls *inner;

TEST(NlOpen, BothSocketsAsTheKernelWantsThem)
{
    dvsim::Sim sim(fleet());
    dv_os_calls t = sim.calls();
    inner = &sim.calls();
    t.socket = [](int d, int ty, int p) {
        seen.domain = d, seen.type = ty, seen.protocol = p;
        return inner->socket(d, ty, p);
    };
    t.bind = [](int fd, const sockaddr *a, socklen_t l) {
        std::memcpy(&seen.bound, a, sizeof seen.bound);
        // 12 is sizeof(sockaddr_nl).
        EXPECT_EQ(l, 12u);
        return inner->bind(fd, a, l);
    };
    t.setsockopt = [](int fd, int lv, int nm, const void *v, socklen_t l) {
        seen.level = lv, seen.name = nm;
        std::memcpy(&seen.value, v, sizeof seen.value);
        EXPECT_EQ(l, sizeof(int));
        return inner->setsockopt(fd, lv, nm, v, l);
    };
    const dv_os_calls *prev = dv_os_install(&t);

    seen = {};
    int fd = dvapi_nl_open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(seen.domain, AF_NETLINK);
    EXPECT_EQ(seen.type, SOCK_RAW);
    EXPECT_EQ(seen.protocol, 20);
    EXPECT_EQ(seen.bound.nl_family, AF_NETLINK);
    // The vendor socket binds to the process id with no multicast groups. Its destination address
    // has pid 0, the kernel.
    EXPECT_EQ(seen.bound.nl_pid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(seen.bound.nl_groups, 0u);
    EXPECT_EQ(dv_dest_addr.nl_pid, 0u);
    EXPECT_EQ(dv_dest_addr.nl_family, AF_NETLINK);
    ASSERT_NE(nlm_aen_sendbuf, nullptr);
    ASSERT_NE(nlm_aen_recvbuf, nullptr);

    seen = {};
    int sfd = dvapi_nl_scsi_fc_open();
    ASSERT_GE(sfd, 0);
    // The SCSI transport socket is a datagram socket bound to group mask 4. It also makes one
    // setsockopt call, with level 270, name 1 and value 4.
    EXPECT_EQ(seen.type, SOCK_DGRAM);
    EXPECT_EQ(seen.protocol, 18);
    EXPECT_EQ(seen.bound.nl_groups, 4u);
    EXPECT_EQ(seen.level, 270);
    EXPECT_EQ(seen.name, 1);
    EXPECT_EQ(seen.value, 4);
    ASSERT_NE(nlm_scsi_aen_recvbuf, nullptr);

    // The original call table is put back before the sockets are closed, so closing is not
    // recorded.
    dv_os_install(prev);
    gnl_fd = fd;
    gnl_scsi_fc_fd = sfd;
    close_sockets();
}

// A refusal at any step leaves no socket and no buffer.
TEST(NlOpen, AFailedStepLeavesNothing)
{
    // Each key makes one named step fail once with EPERM. Whether that step belongs to the vendor
    // open or the SCSI open decides which open is called.
    struct Case {
        const char *key;
        bool vendor;
    } cases[] = {
        {"nl.socket:20", true}, {"nl.bind:20", true},      {"nl.socket:18", false},
        {"nl.bind:18", false},  {"nl.setsockopt:18", false},
    };
    dvsim::Sim sim(fleet());
    auto nl = dvsim::netlink(sim);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        sim.faults().add(c.key, dvsim::Fault::error(EPERM, 1));
        int fd = c.vendor ? dvapi_nl_open() : dvapi_nl_scsi_fc_open();
        EXPECT_EQ(fd, -1);
        // The simulator must hold no open socket of that protocol, so a failed bind or setsockopt
        // has closed the socket it made.
        EXPECT_EQ(nl->sockets(c.vendor ? 20 : 18), 0u);
        EXPECT_EQ(nlm_aen_sendbuf, nullptr);
        EXPECT_EQ(nlm_aen_recvbuf, nullptr);
        EXPECT_EQ(nlm_scsi_aen_recvbuf, nullptr);
    }
}

TEST(NlOpen, ASecondSocketOfTheSamePortIdCannotBind)
{
    dvsim::Sim sim(fleet());
    sockaddr_nl a = {};
    a.nl_family = AF_NETLINK;
    a.nl_pid = 77;
    int s1 = dv_os->socket(AF_NETLINK, SOCK_RAW, 20);
    int s2 = dv_os->socket(AF_NETLINK, SOCK_RAW, 20);
    // Binding a second socket to port id 77 fails with EADDRINUSE, just as the kernel does.
    ASSERT_EQ(dv_os->bind(s1, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(dv_os->bind(s2, reinterpret_cast<sockaddr *>(&a), sizeof a), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    dv_os->close(s1);
    dv_os->close(s2);
}

TEST(NlOpen, NoVendorProtocolWithoutANetlinkAdapter)
{
    dvsim::Fleet f = fleet();
    // Removing the first adapter leaves a fleet whose protocol-20 open fails, while the
    // protocol-18 socket still opens.
    f.adapters.erase(f.adapters.begin());
    dvsim::Sim sim(f);
    EXPECT_EQ(dvapi_nl_open(), -1);
    int sfd = dvapi_nl_scsi_fc_open();
    EXPECT_GE(sfd, 0) << "the SCSI transport's protocol is there on every sysfs fleet";
    gnl_scsi_fc_fd = sfd;
    close_sockets();
}

// ---- the request datagram of every form

struct FormCase {
    const char *name;
    std::function<int(uint32_t *)> call;
    uint32_t cmd;
    uint32_t len;                   // nlmsg_len
    std::vector<uint8_t> record;    // the record bytes expected at offset 44
};

TEST_F(Nl, EveryFormBuildsItsDatagram)
{
    // Static, so the lambdas below can point at the bytes after the case vector is built.
    static uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto bytes = [](std::initializer_list<int> l) {
        std::vector<uint8_t> v;
        for (int x : l)
            v.push_back(static_cast<uint8_t>(x));
        return v;
    };
    INT_PORT_PARAM pp = {};
    pp.FCScsiAddr.DestType = 2;
    std::memcpy(pp.FCScsiAddr.DestAddr.WWPN, data, 8);
    pp.Mode = 1;
    pp.Speed = 16;
    // The multi-byte values show up little-endian in the record: 0x1234 as 34 12 and 0xBEEF as EF
    // BE.
    dva_serdes_reg sr = {2, 0x1234, 0xBEEF};
    dva_serdes_reg_ex srx = {1, 0x11223344, 0x55};
    dva_status_reg st = {{1, 2, 3}, 9, {}};
    VORDA_MANAGE_INFO mi = {};
    mi.Operation = 2;
    mi.Parameters.VordaConfig = {7, 8, 9};
    mi.TotalByteCount = 0;
    uint8_t qos[4] = {0xA, 0xB, 0xC, 0xD};
    uint8_t qos_in[4] = {};
    int fd = gnl_fd;
    // Each case gives the command word and the total datagram length. Most forms fill a fixed 2096
    // bytes. A payload adds its size rounded up to 4: five FRU version bytes give 2104. The
    // port-param record carries the WWPN, destination type 2, mode 1 and speed code 19 for 16
    // Gbit.
    std::vector<FormCase> cases = {
        {"reset", [&](uint32_t *e) { return dvapi_nl_whxx_reset(fd, 5, 1, e); }, 1, 2096, bytes({1, 0, 0, 0})},
        {"mgmt config", [&](uint32_t *e) { return dvapi_nl_whxx_mgmt(fd, 5, &mi, e); }, 3, 18480,
         bytes({2, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0})},
        {"port param", [&](uint32_t *e) { return dvapi_nl_port_param(fd, 5, &pp, sizeof pp, e); }, 7, 2096,
         bytes({1, 2, 3, 4, 5, 6, 7, 8, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 19, 0})},
        {"qos on", [&](uint32_t *e) { return dvapi_nl_enable_disable_qos(fd, 5, 1, e); }, 8, 2096,
         bytes({1, 1, 0, 0, 0, 0, 0, 0})},
        {"qos get", [&](uint32_t *e) { return dvapi_nl_get_qos_config(fd, 5, qos_in, 4, e); }, 8, 2096,
         bytes({1, 2, 0, 0, 4, 0, 0, 0})},
        {"qos set", [&](uint32_t *e) { return dvapi_nl_set_qos_config(fd, 5, qos, 4, e); }, 8, 2096,
         bytes({1, 3, 0, 0, 4, 0, 0, 0, 0xA, 0xB, 0xC, 0xD})},
        {"diag mode", [&](uint32_t *e) { return dvapi_nl_set_reset_diag_mode(fd, 5, 1, e); }, 9, 2096,
         bytes({1, 0, 0, 0})},
        {"fru versions", [&](uint32_t *e) { return dvapi_nl_update_fru_versions(fd, 5, data, 5, e); }, 11, 2104,
         bytes({1, 2, 3, 4, 5, 0, 0, 0})},
        {"fru status write", [&](uint32_t *e) { return dvapi_nl_fru_status(fd, 5, &st, sizeof st, 13, e); }, 13, 2112,
         bytes({1, 0, 2, 0, 3, 0, 9, 0})},
        {"i2c set", [&](uint32_t *e) { return dvapi_nl_set_i2c(fd, 5, 0xA0, 0x10, 3, 2, data, e); }, 16, 2168,
         bytes({0xA0, 0, 0x10, 0, 3, 0, 2, 0, 1, 2, 0})},
        {"serdes write", [&](uint32_t *e) { return dvapi_nl_serdes_reg_ops(fd, 5, &sr, e); }, 19, 2096,
         bytes({2, 0, 0x34, 0x12, 0xEF, 0xBE})},
        {"serdes ex read", [&](uint32_t *e) { return dvapi_nl_serdes_reg_ops_ex(fd, 5, &srx, e); }, 20, 2096,
         bytes({1, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0})},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.name);
        nl->clear_requests();
        // ext is preset to 9 so that DV_EXT_OK must actually be written.
        uint32_t ext = 9;
        EXPECT_EQ(c.call(&ext), 0);
        EXPECT_EQ(ext, DV_EXT_OK);
        std::vector<uint8_t> d = last();
        ASSERT_EQ(d.size(), c.len);
        EXPECT_EQ(at<uint32_t>(d, 0), c.len);
        EXPECT_EQ(at<uint16_t>(d, 4), 0x11);
        EXPECT_EQ(at<uint16_t>(d, 6), 0);
        EXPECT_EQ(at<uint32_t>(d, 8), 0u);
        EXPECT_EQ(at<uint32_t>(d, 12), static_cast<uint32_t>(::getpid()));
        // Bytes 0 to 23 are the netlink header and the fields after it. From kMsg on come a fixed
        // 64-bit word, the host number 5 and the command word. The record bytes begin at kRec.
        EXPECT_EQ(d[16], 1);
        EXPECT_EQ(d[17], 0);
        EXPECT_EQ(at<uint16_t>(d, 18), 0xA1B2);
        EXPECT_EQ(at<uint16_t>(d, 20), 0x8000);
        EXPECT_EQ(at<uint16_t>(d, 22), 0);
        EXPECT_EQ(at<uint64_t>(d, kMsg), 0xC3D584DDFCAB1FC1ull);
        EXPECT_EQ(at<uint16_t>(d, kMsg + 8), 5);
        EXPECT_EQ(at<uint16_t>(d, kMsg + 10), 0);
        EXPECT_EQ(at<uint32_t>(d, kMsg + 12), c.cmd);
        EXPECT_EQ(at<uint32_t>(d, kMsg + 16), 0u);
        std::vector<uint8_t> rec(d.begin() + kRec, d.begin() + kRec + static_cast<long>(c.record.size()));
        EXPECT_EQ(rec, c.record);
        // Every byte no field sets is zero.
        EXPECT_TRUE(std::all_of(d.begin() + kRec + static_cast<long>(c.record.size()), d.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(Nl, AnswersAreReadAtTheirOwnOffsets)
{
    // The reply's message starts at 16, not 24: values come from there.
    nl->set_serdes(5, 0x40, 0xCAFE);
    dva_serdes_reg r = {1, 0x40, 0};
    uint32_t ext = 9;
    ASSERT_EQ(dvapi_nl_serdes_reg_ops(gnl_fd, 5, &r, &ext), 0);
    EXPECT_EQ(uint32_t{r.val}, 0xCAFE);
    dva_serdes_reg_ex rx = {1, 0x40, 0};
    ASSERT_EQ(dvapi_nl_serdes_reg_ops_ex(gnl_fd, 5, &rx, &ext), 0);
    EXPECT_EQ(uint32_t{rx.val}, 0xCAFEu);

    nl->set_fru_status(5, 0x5A);
    dva_status_reg st = {};
    ASSERT_EQ(dvapi_nl_fru_status(gnl_fd, 5, &st, sizeof st, 12, &ext), 0);
    EXPECT_EQ(st.status_reg, 0x5A);

    nl->set_qos_config(5, {1, 2, 3, 4, 5});
    uint8_t q[5] = {};
    ASSERT_EQ(dvapi_nl_get_qos_config(gnl_fd, 5, q, 5, &ext), 0);
    EXPECT_EQ(std::vector<uint8_t>(q, q + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // A QoS read of 5 bytes still sends the fixed 2096-byte request.
    EXPECT_EQ(last().size(), 2096u);
}

// ---- outcomes

TEST_F(Nl, OutcomesOfEveryKindOfAnswer)
{
    // Each case runs twice: once through the reset form, whose fault key is "nl:1", and once
    // through the serdes form, key "nl:19". Both forms must map the same reply to the same return
    // code and ext status.
    struct Case {
        const char *name;
        dvsim::Fault fault;
        uint32_t host;
        int rc;
        uint32_t ext;
    } cases[] = {
        {"success", {}, 5, 0, DV_EXT_OK},
        {"no answer", dvsim::Fault::refuse(1), 5, 1, DV_EXT_FAILED},
        {"NLMSG_ERROR ENODEV", dvsim::Fault::error(ENODEV, 1), 5, 1, DV_EXT_NETLINK_NO_DEVICE},
        {"NLMSG_ERROR EINVAL", dvsim::Fault::error(EINVAL, 1), 5, 1, DV_EXT_FAILED},
        {"NLMSG_ERROR 0 fails too", dvsim::Fault::error(0, 1), 5, 1, DV_EXT_FAILED},
        {"driver error word", dvsim::Fault::ext_status(3, 1), 5, 1, DV_EXT_FAILED},
        {"short answer", dvsim::Fault::torn_write(24, 1), 5, 1, DV_EXT_FAILED},
        {"not a netlink host", {}, 7, 1, DV_EXT_NETLINK_NO_DEVICE},
    };
    for (const Case &c : cases) {
        for (bool presets : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (presets ? " (presetting form)" : " (other form)"));
            if (c.fault)
                sim->faults().add(presets ? "nl:1" : "nl:19", c.fault);
            // A caller's 0 must never survive a failure.
            uint32_t ext = 0;
            dva_serdes_reg r = {1, 0, 0};
            int rc = presets ? dvapi_nl_whxx_reset(gnl_fd, c.host, 0, &ext)
                             : dvapi_nl_serdes_reg_ops(gnl_fd, c.host, &r, &ext);
            EXPECT_EQ(rc, c.rc);
            EXPECT_EQ(ext, c.ext);
            sim->faults().clear();
        }
    }
}

// An answer that came after its receive gave up is dropped, not taken for the
// next request's answer.
TEST_F(Nl, AStaleAnswerDoesNotShiftTheNextOne)
{
    // The busy fault makes the first receive give up. Its reply for register 1 arrives late and
    // must be discarded, so the second read still gets 0x2222.
    nl->set_serdes(5, 1, 0x1111);
    nl->set_serdes(5, 2, 0x2222);
    sim->faults().add("nl:19", dvsim::Fault::busy(1));
    uint32_t ext = 0;
    dva_serdes_reg r1 = {1, 1, 0};
    EXPECT_EQ(dvapi_nl_serdes_reg_ops(gnl_fd, 5, &r1, &ext), 1);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    dva_serdes_reg r2 = {1, 2, 0};
    EXPECT_EQ(dvapi_nl_serdes_reg_ops(gnl_fd, 5, &r2, &ext), 0);
    EXPECT_EQ(uint32_t{r2.val}, 0x2222);
}

TEST_F(Nl, RequestFieldChecksGiveStatus6AndSendNothing)
{
    // The checks must reject each request, with DV_EXT_INVALID_PARAMETER and return 1, before
    // anything goes to the socket. The last check in the loop proves no datagram was sent.
    static uint8_t tx[16], rx[16];
    INT_LOOPBACK_REQ lreq = {};
    INT_LOOPBACK_RSP lrsp = {};
    // Sets the transfer count and both buffer lengths. A count of 0, an rx buffer shorter than tx,
    // or a count past either buffer must each be refused.
    auto loop = [&](uint32_t count, uint32_t txlen, uint32_t rxlen) {
        lreq = {};
        lrsp = {};
        lreq.TransferCount = count;
        lreq.BufferAddress = dvapi_ptr_to_64bit(tx);
        lreq.BufferLength = txlen;
        lrsp.BufferAddress = dvapi_ptr_to_64bit(rx);
        lrsp.BufferLength = rxlen;
    };
    INT_PORT_PARAM pp = {};
    static uint8_t big[20000];
    VORDA_MANAGE_INFO mi = {};
    mi.pDataBytes = big;
    struct Case {
        const char *name;
        std::function<int(uint32_t *)> call;
    } cases[] = {
        {"zero transfer count", [&](uint32_t *e) { loop(0, 16, 16); return dvapi_nl_loopback_test(gnl_fd, 5, &lreq, 40, &lrsp, 40, e); }},
        {"rx smaller than tx", [&](uint32_t *e) { loop(8, 16, 15); return dvapi_nl_loopback_test(gnl_fd, 5, &lreq, 40, &lrsp, 40, e); }},
        {"transfer beyond the buffers", [&](uint32_t *e) { loop(17, 16, 16); return dvapi_nl_loopback_test(gnl_fd, 5, &lreq, 40, &lrsp, 40, e); }},
        {"destination type 1", [&](uint32_t *e) { pp = {}; pp.FCScsiAddr.DestType = 1; return dvapi_nl_port_param(gnl_fd, 5, &pp, 20, e); }},
        {"speed 3", [&](uint32_t *e) { pp = {}; pp.FCScsiAddr.DestType = 2; pp.Mode = 1; pp.Speed = 3; return dvapi_nl_port_param(gnl_fd, 5, &pp, 20, e); }},
        {"QoS configuration beyond the request", [&](uint32_t *e) { return dvapi_nl_set_qos_config(gnl_fd, 5, big, 2045, e); }},
        {"management write beyond the request", [&](uint32_t *e) { mi.Operation = 1; mi.TotalByteCount = 18417; return dvapi_nl_whxx_mgmt(gnl_fd, 5, &mi, e); }},
        {"management read beyond the answer", [&](uint32_t *e) { mi.Operation = 0; mi.TotalByteCount = 67577; return dvapi_nl_whxx_mgmt(gnl_fd, 5, &mi, e); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nl->clear_requests();
        uint32_t ext = 0;
        EXPECT_EQ(c.call(&ext), 1);
        EXPECT_EQ(ext, DV_EXT_INVALID_PARAMETER);
        EXPECT_TRUE(nl->requests().empty());
    }
    // The largest that fit are sent whole.
    uint32_t ext = 9;
    // QoS data fit in 2044 bytes: 2096 less the 44-byte record offset and the 8-byte QoS header.
    // Management data fit in 18416 bytes: 18480 less 44 and the 20-byte record header. One byte
    // more in either case was refused above.
    std::iota(big, big + sizeof big, 0);
    EXPECT_EQ(dvapi_nl_set_qos_config(gnl_fd, 5, big, 2044, &ext), 0);
    EXPECT_EQ(nl->qos_config(5), std::vector<uint8_t>(big, big + 2044));
    mi.Operation = 1;
    mi.TotalByteCount = 18416;
    mi.Parameters.VordaMemory.StartingAddr = 0x100;
    EXPECT_EQ(dvapi_nl_whxx_mgmt(gnl_fd, 5, &mi, &ext), 0);
    EXPECT_EQ(nl->memory(5, 0x100, 18416), std::vector<uint8_t>(big, big + 18416));
    // And read back: the data come from message offset 40 of the answer.
    static uint8_t back[18416];
    mi.Operation = 0;
    mi.pDataBytes = back;
    EXPECT_EQ(dvapi_nl_whxx_mgmt(gnl_fd, 5, &mi, &ext), 0);
    EXPECT_EQ(std::vector<uint8_t>(back, back + sizeof back), std::vector<uint8_t>(big, big + 18416));
    // TotalByteCount is carried in the record's fifth word, at kRec + 16.
    EXPECT_EQ(at<uint32_t>(last(), kRec + 16), 18416u) << "len";
}

TEST_F(Nl, DiagModeOtherThan0Or1SendsNothing)
{
    uint32_t ext = 0;
    // An out-of-range diag mode fails with DV_EXT_FAILED, not the invalid-parameter status of the
    // field checks, and nothing is sent.
    EXPECT_EQ(dvapi_nl_set_reset_diag_mode(gnl_fd, 5, 2, &ext), 1);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    EXPECT_TRUE(nl->requests().empty());
    EXPECT_EQ(dvapi_nl_set_reset_diag_mode(gnl_fd, 5, 1, &ext), 0);
    EXPECT_EQ(nl->diag_mode(5), 1u);
}

// ---- port parameters

TEST_F(Nl, PortSpeedsTravelAsTheDriversCodes)
{
    // Each speed in Gbit is written with mode 1 and must be stored as the listed driver code.
    // Reading it back with mode 0 must turn the code into the same Gbit value again.
    const dvsim::Wwn wwpn = dvsim::parse_wwn("21:00:00:0e:1e:00:00:99");
    struct Case {
        uint16_t gbit, code;
    } cases[] = {{1, 0}, {2, 1}, {4, 3}, {8, 4}, {16, 19}, {22, 5}, {50, 6}, {100, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gbit);
        INT_PORT_PARAM pp = {};
        pp.FCScsiAddr.DestType = 2;
        std::memcpy(pp.FCScsiAddr.DestAddr.WWPN, wwpn.data(), 8);
        pp.Mode = 1;
        pp.Speed = c.gbit;
        uint32_t ext = 9;
        ASSERT_EQ(dvapi_nl_port_param(gnl_fd, 5, &pp, 20, &ext), 0);
        EXPECT_EQ(nl->speed_code(5, wwpn), c.code);
        pp.Mode = 0;
        pp.Speed = 0;
        ASSERT_EQ(dvapi_nl_port_param(gnl_fd, 5, &pp, 20, &ext), 0);
        EXPECT_EQ(uint32_t{pp.Speed}, uint32_t{c.gbit});
    }
    // Code 2 has no row in the table, so the read-back reports 0xFFFF.
    nl->set_speed_code(5, wwpn, 2);
    INT_PORT_PARAM pp = {};
    pp.FCScsiAddr.DestType = 2;
    std::memcpy(pp.FCScsiAddr.DestAddr.WWPN, wwpn.data(), 8);
    uint32_t ext = 9;
    ASSERT_EQ(dvapi_nl_port_param(gnl_fd, 5, &pp, 20, &ext), 0);
    EXPECT_EQ(uint32_t{pp.Speed}, 0xFFFF);
}

// ---- chunked transfers

TEST_F(Nl, BridgeFirmwareGoesIn64KiBChunks)
{
    // 65537 bytes need two chunks, 65536 bytes and 1 byte. Each datagram is 2096 bytes plus its
    // chunk rounded up to 4: 67632 and 2100. Every chunk also carries its offset and the whole
    // image size.
    std::vector<uint8_t> image(65537);
    std::iota(image.begin(), image.end(), 3);
    VORDA_UPDATE_FW fw = {8, 0, static_cast<uint32_t>(image.size()), image.data()};
    uint32_t ext = 9;
    ASSERT_EQ(dvapi_nl_whxx_updatefw(gnl_fd, 5, &fw, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    auto reqs = nl->requests();
    ASSERT_EQ(reqs.size(), 2u);
    struct Want {
        uint32_t len, offset, chunk;
    } want[] = {{67632, 0, 65536}, {2100, 65536, 1}};
    for (size_t i = 0; i < 2; i++) {
        const auto &d = reqs[i].datagram;
        EXPECT_EQ(at<uint32_t>(d, 0), want[i].len);
        EXPECT_EQ(at<uint32_t>(d, kRec), 1u) << "Flags 8: the diagnostic firmware";
        EXPECT_EQ(at<uint32_t>(d, kRec + 4), want[i].offset);
        EXPECT_EQ(at<uint32_t>(d, kRec + 8), want[i].chunk);
        EXPECT_EQ(at<uint32_t>(d, kRec + 12), 65537u);
    }
    EXPECT_EQ(nl->firmware(5), image);

    nl->clear_requests();
    // A zero-length image succeeds without sending any request.
    VORDA_UPDATE_FW none = {0, 0, 0, nullptr};
    EXPECT_EQ(dvapi_nl_whxx_updatefw(gnl_fd, 5, &none, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_TRUE(nl->requests().empty());
}

TEST_F(Nl, AChunkedFormStopsAtTheFirstFailedChunk)
{
    std::vector<uint8_t> image(3 * 65536);
    int seen = 0;
    // The handler marks the second of three chunk replies as failed. The transfer stops there, so
    // only two requests with command 2 are sent.
    nl->on(2, [&](const dvsim::NlRequest &, std::vector<uint8_t> &msg) {
        if (++seen == 2)
            msg[16] = 1; // the driver's error word
    });
    VORDA_UPDATE_FW fw = {0, 0, static_cast<uint32_t>(image.size()), image.data()};
    uint32_t ext = 0;
    EXPECT_EQ(dvapi_nl_whxx_updatefw(gnl_fd, 5, &fw, &ext), 1);
    EXPECT_EQ(ext, DV_EXT_FAILED);
    EXPECT_EQ(nl->count(2), 2u);
}

TEST_F(Nl, I2cGoesIn64ByteChunks)
{
    std::vector<uint8_t> want(130);
    std::iota(want.begin(), want.end(), 0x40);
    // Reading 130 bytes from offset 0x10 takes three requests: 64 bytes at 0x10, 64 at 0x50 and 2
    // at 0x90.
    nl->set_i2c(5, 0xA2, 0x10, want);
    std::vector<uint8_t> got(130);
    uint32_t ext = 9;
    ASSERT_EQ(dvapi_nl_get_i2c(gnl_fd, 5, 0xA2, 0x10, 0, 130, got.data(), &ext), 0);
    EXPECT_EQ(got, want);
    auto reqs = nl->requests();
    ASSERT_EQ(reqs.size(), 3u);
    uint16_t offsets[] = {0x10, 0x50, 0x90}, lengths[] = {64, 64, 2};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(at<uint16_t>(reqs[i].datagram, kRec + 2), offsets[i]);
        EXPECT_EQ(at<uint16_t>(reqs[i].datagram, kRec + 6), lengths[i]);
    }

    nl->clear_requests();
    // A zero-length write still sends one request, with length 0.
    ASSERT_EQ(dvapi_nl_set_i2c(gnl_fd, 5, 0xA0, 0, 0, 0, nullptr, &ext), 0);
    ASSERT_EQ(nl->requests().size(), 1u);
    EXPECT_EQ(at<uint16_t>(nl->requests()[0].datagram, kRec + 6), 0);
}

TEST_F(Nl, LoopbackWritesThenReadsInChunks)
{
    // All 70000 bytes are written first, with command 5, in chunks of 65536 and 4464. They are
    // then read back with command 6 in the same chunks. Each request carries the chunk offset and
    // length and the total size.
    std::vector<uint8_t> tx(70000), rx(70000);
    std::iota(tx.begin(), tx.end(), 1);
    INT_LOOPBACK_REQ req = {};
    req.TransferCount = 70000;
    req.IterationCount = 3;
    req.BufferAddress = dvapi_ptr_to_64bit(tx.data());
    req.BufferLength = 70000;
    INT_LOOPBACK_RSP rsp = {};
    rsp.BufferAddress = dvapi_ptr_to_64bit(rx.data());
    rsp.BufferLength = 70000;
    uint32_t ext = 9;
    ASSERT_EQ(dvapi_nl_loopback_test(gnl_fd, 5, &req, 40, &rsp, 40, &ext), 0);
    EXPECT_EQ(ext, DV_EXT_OK);
    EXPECT_EQ(rx, tx);
    // Completion status and CommandSent are expected as 0x4000 and 1.
    EXPECT_EQ(uint32_t{rsp.CompletionStatus}, 0x4000);
    EXPECT_EQ(rsp.CommandSent, 1);
    auto reqs = nl->requests();
    ASSERT_EQ(reqs.size(), 4u);
    struct Want {
        uint32_t cmd, offset, len;
    } want[] = {{5, 0, 65536}, {5, 65536, 4464}, {6, 0, 65536}, {6, 65536, 4464}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(reqs[i].cmd, want[i].cmd);
        EXPECT_EQ(at<uint32_t>(reqs[i].datagram, kRec + 80), want[i].offset);
        EXPECT_EQ(at<uint32_t>(reqs[i].datagram, kRec + 84), want[i].len);
        EXPECT_EQ(at<uint32_t>(reqs[i].datagram, kRec + 88), 70000u);
    }
    EXPECT_EQ(at<uint32_t>(reqs[0].datagram, kRec + 2), 70000u) << "tx_cnt";
    EXPECT_EQ(at<uint32_t>(reqs[0].datagram, kRec + 6), 3u) << "iter_cnt";
}

// ---- event fetches

TEST_F(Nl, TheEventLogQueryTakesTheLast64OfAtMost256)
{
    // The reply's event count is capped at 256 and only the newest 64 are returned, each as 16
    // bytes of output. For 70 events that means entries 6 to 69; for 300 the cap gives 256, so
    // entries 192 to 255.
    struct Case {
        uint32_t num_events;
        uint32_t first, count;
    } cases[] = {{0, 0, 0}, {3, 0, 3}, {70, 6, 64}, {300, 192, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_events);
        // Fills every one of the 256 reply slots with code 0x100 + i, so the first code returned
        // shows where the copy began.
        nl->on(4, [&](const dvsim::NlRequest &, std::vector<uint8_t> &msg) {
            std::memcpy(msg.data() + 20, &c.num_events, 4);
            for (uint16_t i = 0; i < 256; i++) {
                uint16_t e[4] = {static_cast<uint16_t>(0x100 + i), 0, 0, 0};
                std::memcpy(msg.data() + 24 + 8 * i, e, 8);
            }
        });
        EXT_ASYNC_EVENT buf[64] = {};
        uint32_t size = 1024;
        ASSERT_EQ(dvapi_nl_get_aen(5, buf, &size), 0);
        ASSERT_EQ(size, 16 * c.count);
        std::vector<uint8_t> d = last();
        EXPECT_EQ(d.size(), 2096u);
        EXPECT_EQ(at<uint32_t>(d, kMsg + 12), 4u);
        EXPECT_EQ(at<uint16_t>(d, kMsg + 8), 5);
        for (uint32_t i = 0; i < c.count; i++) {
            EXPECT_EQ(buf[i].AsyncEventCode, 0x100 + c.first + i);
            EXPECT_EQ(buf[i].Payload.RSCN.host_no, 5u);
        }
    }
}

struct RecvSeen {
    int flags = -1;
    size_t iov_len = 0;
    socklen_t namelen = 0;
} recv_seen;

TEST_F(Nl, ReceivingNeverWaitsAndTakesAtMostNlmsgSpace)
{
    gnl_scsi_fc_fd = dvapi_nl_scsi_fc_open();
    ASSERT_GE(gnl_scsi_fc_fd, 0);
    dv_os_calls t = sim->calls();
    inner = &sim->calls();
    t.recvmsg = [](int fd, msghdr *m, int flags) {
        recv_seen = {flags, m->msg_iov[0].iov_len, m->msg_namelen};
        return inner->recvmsg(fd, m, flags);
    };
    const dv_os_calls *prev = dv_os_install(&t);
    std::vector<uint8_t> first(100, 0x11), second(30, 0x22);
    nl->inject_datagram(first);
    nl->inject_datagram(second);
    uint8_t buf[0x20100];
    std::memset(buf, 0xEE, sizeof buf);
    // A receive size of 0x20001 is refused before recvmsg is called.
    EXPECT_EQ(dvapi_rcv_msg(gnl_scsi_fc_fd, 0x20001, dv_scsi_src_addr, buf), -1);
    EXPECT_EQ(recv_seen.flags, -1) << "refused without receiving";
    // NLMSG_SPACE(40) is 16 + 40 = 56. The receive is non-blocking, its iovec is 56 bytes and the
    // sender address takes 12 bytes. Only 56 bytes of the 100-byte datagram land, so byte 56 keeps
    // the 0xEE fill.
    EXPECT_EQ(dvapi_rcv_msg(gnl_scsi_fc_fd, 40, dv_scsi_src_addr, buf), 56) << "cut to NLMSG_SPACE(40)";
    EXPECT_EQ(recv_seen.flags, MSG_DONTWAIT);
    EXPECT_EQ(recv_seen.iov_len, 56u);
    EXPECT_EQ(recv_seen.namelen, 12u);
    EXPECT_EQ(buf[55], 0x11);
    EXPECT_EQ(buf[56], 0xEE);
    // For 41, NLMSG_SPACE gives 16 + 44 = 60. Bytes 0 to 59 are zeroed before the 30-byte datagram
    // lands: byte 40 is 0 and byte 60 keeps its fill.
    EXPECT_EQ(dvapi_rcv_msg(gnl_scsi_fc_fd, 41, dv_scsi_src_addr, buf), 30);
    EXPECT_EQ(buf[40], 0) << "the receive size, aligned, is cleared first";
    EXPECT_EQ(buf[60], 0xEE);
    errno = 0;
    // With the queue empty, the non-blocking receive fails with EAGAIN instead of waiting.
    EXPECT_EQ(dvapi_rcv_msg(gnl_scsi_fc_fd, 40, dv_scsi_src_addr, buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    dv_os_install(prev);
}

TEST_F(Nl, RscnBytesOfTheEventLog)
{
    // The first event, code 0x8015, gets its four payload bytes AB 12 34 56 copied into AddrFormat
    // and RSCNInfo. The second event, 0x8011, leaves those bytes as 0xEE.
    nl->push_event(5, 0x8015, 0xAB12, 0x3456);
    nl->push_event(5, 0x8011, 0xAB12, 0x3456);
    EXT_ASYNC_EVENT buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    uint32_t size = 1024;
    ASSERT_EQ(dvapi_nl_get_aen(5, buf, &size), 0);
    ASSERT_EQ(size, 32u);
    EXPECT_EQ(buf[0].Payload.RSCN.AddrFormat, 0xAB);
    EXPECT_EQ(buf[0].Payload.RSCN.RSCNInfo[0], 0x12);
    EXPECT_EQ(buf[0].Payload.RSCN.RSCNInfo[1], 0x34);
    EXPECT_EQ(buf[0].Payload.RSCN.RSCNInfo[2], 0x56);
    EXPECT_EQ(buf[0].Payload.RSCN.Rsvd_1, 0xEEEEEEEEu) << "other bytes as the caller had them";
    EXPECT_EQ(buf[1].Payload.RSCN.AddrFormat, 0xEE) << "only an RSCN fills bytes 4 to 7";
}

TEST_F(Nl, TheEventLogQueryFails)
{
    struct Case {
        const char *name;
        dvsim::Fault fault;
        uint32_t host;
        // A driver refusal, an NLMSG_ERROR reply and a non-netlink host all return 2, while a
        // missing reply returns 1.
        int rc;
    } cases[] = {
        {"driver refuses", dvsim::Fault::ext_status(1, 1), 5, 2},
        // NLMSG_ERROR carries the request's header; its word at 32 is the pid.
        {"NLMSG_ERROR reads as a refusal", dvsim::Fault::error(EINVAL, 1), 5, 2},
        {"not a netlink host", {}, 7, 2},
        {"no answer", dvsim::Fault::refuse(1), 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault)
            sim->faults().add("nl:4", c.fault);
        EXT_ASYNC_EVENT buf[64] = {};
        uint32_t size = 1024;
        EXPECT_EQ(dvapi_nl_get_aen(c.host, buf, &size), c.rc);
    }
}

TEST_F(Nl, TheScsiTransportCollection)
{
    gnl_scsi_fc_fd = dvapi_nl_scsi_fc_open();
    ASSERT_GE(gnl_scsi_fc_fd, 0);
    // Registers host 5, so only its transport events are kept.
    add_port(5);
    EXT_ASYNC_EVENT buf[64] = {};
    uint32_t size = 99;
    EXPECT_EQ(dvapi_nl_scsi_fc_get_aen(0, buf, &size), 0) << "nothing queued";
    EXPECT_EQ(size, 0u);

    // Codes 1 to 6 become 0x8010, 0x8011, 0x8012, 0x8013, 0x8015 and 0. Only code 5, the RSCN,
    // spreads 0xAA112233 into AddrFormat and three RSCNInfo bytes.
    for (uint32_t code = 1; code <= 6; code++)
        nl->inject_fc_event(5, code, 0xAA112233);
    nl->inject_fc_event(9, 2, 0); // a host that is not ours: dropped
    nl->inject_datagram(std::vector<uint8_t>(30)); // cut short: dropped
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(dvapi_nl_scsi_fc_get_aen(0, buf, &size), 0);
    ASSERT_EQ(size, 6u * 16);
    uint32_t want[] = {0x8010, 0x8011, 0x8012, 0x8013, 0x8015, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(buf[i].AsyncEventCode, want[i]);
        EXPECT_EQ(buf[i].Payload.RSCN.host_no, 5u);
    }
    EXPECT_EQ(buf[4].Payload.RSCN.AddrFormat, 0xAA);
    EXPECT_EQ(buf[4].Payload.RSCN.RSCNInfo[0], 0x11);
    EXPECT_EQ(buf[4].Payload.RSCN.RSCNInfo[1], 0x22);
    EXPECT_EQ(buf[4].Payload.RSCN.RSCNInfo[2], 0x33);

    // 64 datagrams of other hosts: a call's worth, and nothing made.
    for (int i = 0; i < 65; i++)
        nl->inject_fc_event(9, 2, 0);
    // One call reads at most 64 datagrams. With 64 foreign ones it returns 1 and size 0. The 65th
    // is taken by the next call, which then finds the queue empty and returns 0.
    EXPECT_EQ(dvapi_nl_scsi_fc_get_aen(0, buf, &size), 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(dvapi_nl_scsi_fc_get_aen(0, buf, &size), 0) << "the 65th, then nothing";
}

TEST_F(Nl, OnlyGroup4MembersGetFcEvents)
{
    // This socket binds with no groups, so the event multicast to group 4 never reaches it.
    int other = dv_os->socket(AF_NETLINK, SOCK_DGRAM, 18);
    sockaddr_nl a = {};
    a.nl_family = AF_NETLINK;
    a.nl_pid = 4242;
    ASSERT_EQ(dv_os->bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    nl->inject_fc_event(5, 2, 0);
    uint8_t b[64];
    iovec iov = {b, sizeof b};
    msghdr m = {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    EXPECT_EQ(dv_os->recvmsg(other, &m, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    dv_os->close(other);
}

// ---- the vendor socket between threads

TEST_F(Nl, EachThreadTakesItsOwnAnswer)
{
    nl->set_serdes(5, 3, 0x3333);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, queries{0};
    // The event thread repeatedly queries host 5 while the main thread reads serdes register 3.
    // Any failed call, or a value other than 0x3333, means one thread got the other's reply.
    std::thread events([&] {
        while (!stop) {
            EXT_ASYNC_EVENT buf[64] = {};
            uint32_t size = 1024;
            if (dvapi_nl_get_aen(5, buf, &size) != 0)
                wrong++;
            queries++;
        }
    });
    // The forms start once the event thread is under way, so the two overlap
    // even when the machine is slow to schedule it.
    while (queries == 0)
        std::this_thread::yield();
    for (int i = 0; i < 300; i++) {
        dva_serdes_reg r = {1, 3, 0};
        uint32_t ext = 9;
        if (dvapi_nl_serdes_reg_ops(gnl_fd, 5, &r, &ext) != 0 || r.val != 0x3333)
            wrong++;
    }
    stop = true;
    events.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(queries, 0);
}

} // namespace
