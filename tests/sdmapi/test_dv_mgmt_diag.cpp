// ELS echo, diagnostic I/O and the QoS configuration calls through their
// frame: the order of the checks, each refusal with nothing sent, the outcome
// mapping, the trace lines, and the QoS image as the flash receives it, over
// ioctl ports whose driver answers as a case says and over sysfs ports with
// flash.
#include "sdmapi/dv_query.h"

#include "flash_sim.h"
#include "mgmt_fixture.h"

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_mgmt_diag.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/attrs.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace mgmt_diag_tests {

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;

using namespace mgmttest::status;
// Status words the calls under test return; each case compares a call's result to one of these or
// to a shared status from mgmttest::status.
constexpr SD_UINT32 kInvalidSubcode = 0x20000070;
constexpr SD_UINT32 kTooBig = 0x20000084;
constexpr SD_UINT32 kNotActivated = 0x20000100;
constexpr SD_UINT32 kDataCompare = 0x20000101;
constexpr SD_UINT32 kNoRegion = 0x200000AD;
// Vendor command number that the bsg scripts for diagnostic I/O are registered on; the fault key
// "bsg:0xa" names the same command.
constexpr uint32_t kDiagIo = 0x0A;
// Marks a row whose exact status is not checked: the loop then asserts only that the call did not
// return 0.
constexpr SD_UINT32 kAnyFailure = 1; // a row's status: any but 0

// The QoS regions of every PCI function, 512 bytes each.
const char *kQosRegions = R"("regions": [
      { "code": "60", "start": "0x10000", "size": "0x200" }, { "code": "61", "start": "0x11000", "size": "0x200" },
      { "code": "135", "start": "0x12000", "size": "0x200" }, { "code": "136", "start": "0x13000", "size": "0x200" } ])";

// Builds the JSON for one adapter with a single PCI function; extra is appended inside that
// function's object, so it must begin with a comma, as the vports text does.
std::string adapter(const char *serial, const char *id, const char *transport, const char *pci, int host,
                    const char *regions, const std::string &extra = "")
{
    // The host number becomes two hex digits that end both WWNs: host 5 gives "05" and host 11
    // gives "0b".
    char wwn[8];
    std::snprintf(wwn, sizeof wwn, "%02x", host);
    return std::string(R"({ "serial_num": ")") + serial + R"(", "transport": ")" + transport +
           R"(", "device_id": ")" + id + R"(", "flash": { "size": "0x40000", "sector_size": "0x1000", )" + regions +
           R"( }, "functions": [ { "pci": ")" + pci + R"(", "host": )" + std::to_string(host) +
           R"(, "wwnn": "20:00:00:0e:1e:00:00:)" + wwn + R"(", "wwpn": "21:00:00:0e:1e:00:00:)" + wwn + "\"" +
           extra + " } ] }";
}

// Wraps the adapter objects in one "adapters" array, the form dvsim::Fleet::from_json reads in
// start().
std::string fleet(const std::vector<std::string> &adapters)
{
    std::string s = R"({ "adapters": [ )";
    for (size_t i = 0; i < adapters.size(); i++)
        s += (i ? ", " : "") + adapters[i];
    return s + " ] }";
}

// Sysfs ports: jhxx on function 3 with bsg and a virtual port (host 15), wgxx
// on function 1, jdxx with bsg, and a jhxx whose flash has no QoS region.
std::string sysfs_fleet()
{
    // Hosts 5 to 8 are the physical ports, and host 15 is the virtual port on host 5's adapter;
    // the cases use these host numbers as keys into handles.
    return fleet({
        adapter("DVJH000005", "0x7520", "sysfs-bsg", "0000:03:00.3", 5, kQosRegions,
                R"(, "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:05", "wwpn": "21:01:00:0e:1e:00:00:05",
                                   "host": 15 } ])"),
        adapter("DVWG000006", "0x8310", "sysfs", "0000:06:00.1", 6, kQosRegions),
        adapter("DVJD000007", "0x7250", "sysfs-bsg", "0000:07:00.0", 7, kQosRegions),
        adapter("DVJH000008", "0x7520", "sysfs", "0000:08:00.0", 8, R"("regions": [])"),
    });
}

// Ioctl ports: jgxx on function 0, jfxx, jkxx on function 2.
std::string ioctl_fleet()
{
    // Hosts 9, 10 and 11; all three use the ioctl transport, so their feature commands go to the
    // ioctl driver that each case scripts.
    return fleet({
        adapter("DVJG000009", "0x7460", "ioctl-new", "0000:09:00.0", 9, kQosRegions),
        adapter("DVJF000010", "0x7380", "ioctl-new", "0000:0a:00.0", 10, kQosRegions),
        adapter("DVJK000011", "0x7800", "ioctl-new", "0000:0b:00.2", 11, kQosRegions),
    });
}

// Each case calls start() with a fleet, then drives the library through the handles it opened and
// inspects the simulated driver, bsg and flash logs.
class MgmtDiag : public ::testing::Test {
protected:
    // Can run more than once in a case: it unloads whatever an earlier start() loaded, rebuilds
    // the sim and its drivers, reopens every port, and installs layouts that match the new flash.
    void start(const std::string &json)
    {
        // A second start() in the same case must not reuse ports opened on the previous fleet, so
        // the loaded database is dropped first.
        if (api_priv_database)
            dvapi_unload_lib();
        handles.clear();
        seen_codes.clear();
        // The driver and bsg hooks are built on *sim, so they are reset before the sim they were
        // installed on.
        bsg.reset();
        drv.reset();
        sim.reset();
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(json));
        drv = dvsim::install_ioctl_driver(*sim);
        bsg = dvsim::install_bsg_vendor(*sim);
        // Tracing is off during setup so opening ports prints nothing into a case's captured
        // trace.
        dv_debug = 0;
        handles = mgmttest::open_ports_by_host();
        // Only physical ports get a layout from their own flash; virtual ports keep whatever the
        // open gave them.
        for (auto &[host, h] : handles) {
            dvapi_priv_database *p = check_handle(static_cast<uint32_t>(h));
            // The region table that the flash layout table would give.
            if (p->interface_type == DV_PORT_PHYSICAL) {
                // The table being replaced is released with std::free, so its replacement comes
                // from the C allocator too, zeroed before layout_of fills it.
                auto *l = static_cast<INT_OPT_ROM_LAYOUT *>(std::calloc(1, sizeof(INT_OPT_ROM_LAYOUT)));
                *l = layout_of(sim->flash(pci_of(host)));
                std::free(p->phy_info->pflt_layout);
                p->phy_info->pflt_layout = l;
            }
        }
        // Opening ports can read and write flash; these logs are cleared so that writes() and the
        // traffic count start empty.
        for (auto &[host, h] : handles)
            if (!pci_of(host).empty())
                sim->flash(pci_of(host)).clear_logs();
    }
    // Unloads the library and drops the global layout pointer together with the sim, so no later
    // case reaches state from this one.
    void TearDown() override
    {
        dv_debug = 0;
        if (api_priv_database)
            dvapi_unload_lib();
        pGlobalOptRomLayout = nullptr;
        bsg.reset();
        drv.reset();
        sim.reset();
    }
    // at() throws for a host with no open port, so a row naming a wrong host fails instead of
    // quietly passing handle 0.
    int h(uint32_t host) const { return handles.at(host); }
    // Empty for a host the sim does not know; the loops that touch flash or reset logs use the
    // empty string to skip such hosts.
    std::string pci_of(uint32_t host) const
    {
        const dvsim::Host *hs = sim->host(static_cast<int>(host));
        return hs ? hs->pci : "";
    }
    // Requests that reached a driver: ioctl feature commands, bsg commands,
    // flash writes and activations.
    size_t traffic()
    {
        size_t n = bsg->requests().size();
        for (const dvsim::IoctlRequest &r : drv->requests())
            if (r.number >= 0x06 && r.number != 0x0F)
                n++;
        for (auto &[host, hd] : handles)
            if (!pci_of(host).empty())
                n += sim->flash(pci_of(host)).writes().size() + new_codes(host).size();
        return n;
    }
    // Reset codes the port was sent since the last clear_traffic().
    std::vector<int32_t> new_codes(uint32_t host)
    {
        std::vector<int32_t> all = sim->reset(pci_of(host)).codes();
        // std::min keeps begin() from passing end() when the log is shorter than the mark, which
        // gives an empty list.
        return std::vector<int32_t>(all.begin() + static_cast<long>(std::min(all.size(), seen_codes[host])), all.end());
    }
    // Call before each checked action, so that traffic() and new_codes() count only what that
    // action sends.
    void clear_traffic()
    {
        drv->clear_requests();
        bsg->clear_requests();
        for (auto &[host, hd] : handles)
            if (!pci_of(host).empty()) {
                sim->flash(pci_of(host)).clear_logs();
                // Reset logs are not cleared; instead the current length is kept as the point
                // new_codes() counts from.
                seen_codes[host] = sim->reset(pci_of(host)).codes().size();
            }
    }
    // Reads a region's current content straight from the simulated flash, found by its region
    // code, without going through the library.
    Bytes region_bytes(uint32_t host, uint32_t code)
    {
        const auto &fl = sim->flash(pci_of(host));
        dvsim::FlashRegion r = fl.region(code);
        return fl.read(r.start, r.size);
    }

    // Owns the simulated fleet; drv and bsg are hooks installed on it and must not outlive it.
    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    // Host number to library handle, filled by start() for every port it opened, virtual ones
    // included.
    std::map<uint32_t, int> handles;
    // Per-host length of the reset-code log at the last clear_traffic(); a host with no entry
    // counts from 0.
    std::map<uint32_t, size_t> seen_codes;
};

// A configuration with room for n entries; entry i has type i+1, value
// 0x40+i, status 0x70+i and WWPN 21:00:..:i.
struct Qos {
    Bytes bytes;
    // Every byte starts as fill (0xEE by default), so any byte the library should leave alone can
    // be checked afterwards; n = 2 gives 68 bytes.
    explicit Qos(uint16_t n, uint8_t fill = 0xEE) : bytes(4 + 32 * size_t(n), fill)
    {
        set_count(n);
        for (size_t i = 0; i < n; i++) {
            uint8_t *e = bytes.data() + 4 + 32 * i;
            e[0] = static_cast<uint8_t>(i + 1);
            e[1] = static_cast<uint8_t>(0x40 + i);
            e[2] = static_cast<uint8_t>(0x70 + i);
            const uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, static_cast<uint8_t>(i)};
            std::memcpy(e + 4, wwpn, 8);
        }
    }
    // The pointer handed to SDGetQoS and SDSetQoS; it aliases bytes, so whatever the library
    // writes appears in bytes.
    SDM_QOS_CONFIG *cfg() { return reinterpret_cast<SDM_QOS_CONFIG *>(bytes.data()); }
    void set_count(uint16_t n) { std::memcpy(bytes.data(), &n, 2); }
    // Reads the count as little-endian from bytes 0 and 1, the order the tests use for every
    // 16-bit field.
    uint16_t count() const { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
    const uint8_t *entry(size_t i) const { return bytes.data() + 4 + 32 * i; }
};

// Sums the image as little-endian 16-bit words modulo 65536; an odd last byte is left out. The QoS
// image must sum to 0, e.g. the words 0x0001 and 0xFFFF give 0.
uint16_t word_sum(const Bytes &b)
{
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        sum = static_cast<uint16_t>(sum + (b[i] | b[i + 1] << 8));
    return sum;
}

// The echo target: WWPN 21:00:00:0e:1e:00:01:00 under the given address type. The rows expect type
// 3 to be refused and types 2 and SD_ADDRESS_PORT_WWN to pass the checks.
DESTINATIONADDRESS target(uint16_t type = SD_ADDRESS_PORT_WWN)
{
    DESTINATIONADDRESS a{};
    a.AddressType = type;
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0x01, 0x00};
    std::memcpy(a.AddressUsing.PortWWN, wwpn, 8);
    return a;
}

// ---------------------------------------------------------------------------
// Checks and gates

// The argument checks made before the handle, then the handle, then the
// gates; every refusal leaves the driver and the flash untouched.
TEST_F(MgmtDiag, ChecksAndGatesInOrderWithNothingSent)
{
    // Every refusal row below uses handle 0 or a sysfs port, so the driver must answer none of
    // them.
    start(sysfs_fleet());
    Bytes data(64, 0x11), resp(64, 0);
    uint8_t echo[16] = {};
    struct Row {
        const char *what;
        std::function<SD_UINT32()> call;
        SD_UINT32 status;
    };
    // Sizes come in by value and the reply size goes by address, so each row gets its own size
    // word.
    auto els = [&](int d, DESTINATIONADDRESS a, uint8_t *req, uint32_t req_size, uint8_t *rsp, uint32_t rsp_size) {
        return SDSendElsEcho(d, 0, &a, req, req_size, rsp, &rsp_size);
    };
    // Sends the fixture's data and resp buffers; each row varies only the sizes, threads,
    // iterations and handle.
    auto diag = [&](int d, uint32_t size, uint32_t resp_size, uint32_t threads, uint32_t iterations) {
        return SDDiagIO(d, data.data(), size, resp.data(), resp_size, threads, iterations, 1);
    };
    // none has room for no entries: SDGetQoS refuses it, while SDSetQoS accepts it on the argument
    // check and only then fails on handle 0.
    Qos one(1), none(0);
    // Invalid arguments under handle 0 give kInvalidParameter rather than kBadHandle, showing the
    // argument checks come first; the gate rows use real handles of ports that lack the feature.
    const std::vector<Row> rows = {
        {"echo: address type 3 before the handle", [&] { return els(0, target(3), echo, 16, echo, 16); },
         kInvalidParameter},
        {"echo: sizes differ", [&] { return els(0, target(), echo, 16, echo, 8); }, kInvalidParameter},
        {"echo: no target", [&] { uint32_t n = 0; return SDSendElsEcho(0, 0, nullptr, nullptr, 0, nullptr, &n); },
         kInvalidParameter},
        {"echo: no size word", [&] { DESTINATIONADDRESS a = target(); return SDSendElsEcho(0, 0, &a, echo, 0, echo, nullptr); },
         kInvalidParameter},
        {"echo: data missing", [&] { return els(0, target(), nullptr, 16, echo, 16); }, kInvalidParameter},
        {"echo: reply buffer missing", [&] { return els(0, target(), echo, 16, nullptr, 16); }, kInvalidParameter},
        {"echo: a size that wraps the request", [&] { return els(h(5), target(), echo, 0xFFFFFFF0, echo, 0xFFFFFFF0); },
         kInvalidParameter},
        {"echo: bad handle", [&] { return els(0, target(), echo, 16, echo, 16); }, kBadHandle},
        {"diag: 129 threads", [&] { return diag(0, 64, 64, 129, 1); }, kInvalidParameter},
        {"diag: sizes differ", [&] { return diag(0, 64, 32, 1, 1); }, kInvalidParameter},
        {"diag: no iterations", [&] { return diag(0, 64, 64, 1, 0); }, kInvalidParameter},
        {"diag: no threads", [&] { return diag(0, 64, 64, 0, 1); }, kInvalidParameter},
        {"diag: 128 threads, bad handle", [&] { return diag(0, 64, 64, 128, 1); }, kBadHandle},
        {"diag: jdxx", [&] { return diag(h(7), 64, 64, 1, 1); }, kNotSupported},
        {"get qos: no room", [&] { return SDGetQoS(h(5), none.cfg()); }, kInvalidParameter},
        {"get qos: null", [&] { return SDGetQoS(h(5), nullptr); }, kInvalidParameter},
        {"get qos: bad handle", [&] { return SDGetQoS(0, one.cfg()); }, kBadHandle},
        {"get qos: jdxx", [&] { return SDGetQoS(h(7), one.cfg()); }, kNotSupported},
        {"get qos: virtual port", [&] { return SDGetQoS(h(15), one.cfg()); }, kNotSupported},
        {"get qos: no region", [&] { return SDGetQoS(h(8), one.cfg()); }, kNoRegion},
        {"set qos: null", [&] { return SDSetQoS(h(5), nullptr); }, kInvalidParameter},
        {"set qos: bad handle", [&] { return SDSetQoS(0, none.cfg()); }, kBadHandle},
        {"set qos: jdxx", [&] { return SDSetQoS(h(7), one.cfg()); }, kNotSupported},
        {"set qos: virtual port", [&] { return SDSetQoS(h(15), one.cfg()); }, kNotSupported},
        {"set qos: no region", [&] { return SDSetQoS(h(8), one.cfg()); }, kNoRegion},
    };
    // Traffic is cleared before each row, so a row's zero count depends on that row's call alone.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_traffic();
        EXPECT_EQ(r.call(), r.status);
        EXPECT_EQ(traffic(), 0u);
    }
    // one was passed to several refused calls; its count still being 1 shows none of them wrote
    // back.
    EXPECT_EQ(one.count(), 1) << "the caller's room is not touched by a refusal";

    // The ioctl driver's ports: diagnostic I/O is a sysfs command.
    start(ioctl_fleet());
    // start() swapped in the ioctl fleet, so the traffic marks are set again for the new hosts.
    clear_traffic();
    EXPECT_EQ(diag(h(9), 64, 64, 1, 1), kNotSupported);
    // jfxx (0x7380) has no QoS region number in QosRegionOfEachPort, so it is gated even though
    // the ioctl driver would carry the command.
    EXPECT_EQ(SDGetQoS(h(10), one.cfg()), kNotSupported) << "jfxx";
    EXPECT_EQ(traffic(), 0u);
}

// ---------------------------------------------------------------------------
// ELS echo

TEST_F(MgmtDiag, EchoRequestAndReplies)
{
    // The ioctl driver answers the ELS passthrough as each row scripts; every row reaches the
    // driver, unlike the refusals above.
    start(ioctl_fleet());
    struct Row {
        const char *what;
        uint32_t size;          // request and reply size
        bool buffers = true;    // false: NULL data pointers
        Bytes reply;            // the driver's reply bytes
        uint32_t ext = 0;
        int error = 0;
        SD_UINT32 status;
        uint32_t size_after;
        Bytes resp_after;       // the caller's buffer afterwards
    };
    // Reply code 0x02 followed by three bytes and the payload: the accepted row expects the
    // caller's buffer to get only the payload, so the 4-byte reply header is stripped.
    const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes acc = {0x02, 0, 0, 0};
    acc.insert(acc.end(), payload.begin(), payload.end());
    // A reject reply, longer than 8 bytes: the rejected row expects only bytes 0 and 5 to 7 copied
    // and the size set to 8, with bytes 1 to 4 and everything past 8 left at 0xEE.
    const Bytes rjt = {0x01, 0x91, 0x92, 0x93, 0x94, 0x09, 0x2A, 0x7E, 0x99, 0x99};
    // Every failing row expects the caller's 16 bytes to stay at 0xEE.
    const Bytes kept(16, 0xEE);
    // "rejected into 6 bytes" caps the copy at the caller's size: only bytes 0 and 5 arrive and
    // the size stays 6.
    const std::vector<Row> rows = {
        {"accepted", 16, true, acc, 0, 0, 0, 16, payload},
        {"a bare echo", 0, false, {0x02}, 0, 0, 0, 0, {}},
        {"rejected", 16, true, rjt, 0, 0, kElsRejected, 8,
         {0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0x09, 0x2A, 0x7E, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"rejected into 6 bytes", 6, true, rjt, 0, 0, kElsRejected, 6, {0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0x09}},
        {"rejected with no buffer", 0, false, rjt, 0, 0, kElsRejected, 0, {}},
        {"another reply code", 16, true, {0x03}, 0, 0, kUnknown, 16, kept},
        {"no reply code", 16, true, {}, 0, 0, kUnknown, 16, kept},
        {"driver status", 16, true, acc, DV_EXT_BUFFER_TOO_SMALL, 0, kTooSmall, 16, kept},
        {"errno", 16, true, acc, 0, EIO, static_cast<SD_UINT32>(EIO), 16, kept},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The row is captured by value, so the script holds its own copy of the reply for this
        // iteration's call.
        drv->on(DV_CC_ELS_PASSTHRU, [r](const dvsim::IoctlRequest &) {
            dvsim::IoctlAnswer a;
            a.status = r.ext;
            a.error = r.error;
            a.response = r.reply;
            return a;
        });
        drv->clear_requests();
        // The request is the first size bytes of the payload; the reply buffer is filled with 0xEE
        // so untouched bytes show.
        Bytes req(payload.begin(), payload.begin() + r.size);
        Bytes resp(r.size, 0xEE);
        uint32_t size = r.size;
        DESTINATIONADDRESS a = target();
        // Error and flow levels are both on, so the checks below see every line those levels would
        // print for the row.
        const std::string trace = ioctltest::capture_trace(DV_DBG_ERR | DV_DBG_FLOW, [&] {
            EXPECT_EQ(SDSendElsEcho(h(9), 7, &a, r.buffers ? req.data() : nullptr, r.size,
                                    r.buffers ? resp.data() : nullptr, &size),
                      r.status);
        });
        // A reject is traced by itself; an accept is not traced.
        EXPECT_EQ(trace.find("): got LS_RJT.\n") != std::string::npos, r.status == kElsRejected) << trace;
        EXPECT_EQ(trace.find("LS_ACC"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("ResonCode"), std::string::npos) << trace;
        EXPECT_EQ(size, r.size_after);
        // Only the first resp_after.size() bytes are compared; the 16-byte rows compare the whole
        // buffer.
        resp.resize(r.resp_after.size());
        EXPECT_EQ(resp, r.resp_after);
        std::vector<dvsim::IoctlRequest> sent;
        for (const auto &q : drv->requests())
            if (q.number == DV_CC_ELS_PASSTHRU)
                sent.push_back(q);
        // Exactly one passthrough per call, whatever the reply, so no row retries.
        ASSERT_EQ(sent.size(), 1u);
        const Bytes &q = sent[0].request;
        // A 36-byte request header with the echo data after it: size 16 gives 52 bytes.
        ASSERT_EQ(q.size(), 36u + r.size);
        EXPECT_EQ(Bytes(q.begin() + 8, q.begin() + 16), Bytes(a.AddressUsing.PortWWN, a.AddressUsing.PortWWN + 8));
        // Word 20..21 must be 1 when the target is given by WWPN, as target() does.
        EXPECT_EQ(q[20] | q[21] << 8, 1) << "WWPN valid";
        EXPECT_EQ(q[32], 0x10) << "ECHO";
        EXPECT_EQ(Bytes(q.begin() + 36, q.end()), req);
        // The reply room is the data size plus 4, never below 8: size 16 asks for 20, size 6 for
        // 10 and size 0 for 8.
        EXPECT_EQ(sent[0].response_len, std::max<uint32_t>(8, r.size + 4));
    }
}

// ---------------------------------------------------------------------------
// Diagnostic I/O

TEST_F(MgmtDiag, DiagnosticIoOutcomes)
{
    // Diagnostic I/O goes over bsg, so the sysfs fleet's bsg ports serve it; jdxx was refused
    // earlier, and host 15 is a virtual port.
    start(sysfs_fleet());
    const Bytes pattern = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
    // Each byte inverted, 0x30 becomes 0xCF, so a script returning this fails the data compare.
    Bytes flipped = pattern;
    for (uint8_t &b : flipped)
        b ^= 0xFF;
    struct Row {
        const char *what;
        int host;
        dvsim::BsgScript script;
        const char *fault;
        SD_UINT32 status;
        Bytes resp_after;
    } rows[] = {
        {"echoed", 5,
         [](const dvsim::BsgRequest &r) {
             dvsim::BsgAnswer a;
             a.din = r.dout;
             return a;
         },
         nullptr, 0, pattern},
        {"a virtual port is served", 15,
         [](const dvsim::BsgRequest &r) {
             dvsim::BsgAnswer a;
             a.din = r.dout;
             return a;
         },
         nullptr, 0, pattern},
        {"data differ", 5,
         [](const dvsim::BsgRequest &r) {
             Bytes d = r.dout;
             for (uint8_t &b : d)
                 b ^= 0xFF;
             dvsim::BsgAnswer a;
             a.din = d;
             return a;
         },
         nullptr, kDataCompare, flipped},
        {"the request fails", 5, nullptr, "bsg:0xa", kUnknown, Bytes(8, 0xEE)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Scripts are cleared first so an earlier row's answer cannot serve a row that registers
        // none.
        bsg->clear_scripts();
        if (r.script)
            bsg->on(kDiagIo, r.script);
        if (r.fault)
            sim->faults().add(r.fault, Fault::error(EIO));
        Bytes data = pattern, resp(8, 0xEE);
        // Eight bytes over two threads and three iterations; the data-differ row shows the
        // returned data is still copied out when the compare fails.
        EXPECT_EQ(SDDiagIO(h(r.host), data.data(), 8, resp.data(), 8, 2, 3, 1), r.status);
        sim->faults().clear();
        EXPECT_EQ(resp, r.resp_after);
    }
}

// ---------------------------------------------------------------------------
// QoS configuration

TEST_F(MgmtDiag, QosRegionOfEachPort)
{
    // No start(): the region number depends only on the device ID and PCI function. In decimal the
    // results are 60, 61, 135 and 136, the codes kQosRegions lays out, and 0 where the device has
    // no QoS region.
    struct Row {
        uint16_t device_id;
        uint16_t dev_func;
        uint32_t region;
    } rows[] = {
        {0x7520, 1, 0x88}, {0x7520, 2, 0x3C}, {0x7520, 3, 0x3D}, {0x7520, 0, 0x87}, {0x7520, 4, 0x87},
        {0x7800, 3, 0x3D}, {0x7800, 9, 0x87}, {0x7460, 3, 0x88}, {0x7460, 2, 0x87}, {0x8310, 1, 0x88},
        {0x8310, 0, 0x87}, {0x7380, 1, 0},    {0x7250, 1, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(dvm_qos_region(r.device_id, r.dev_func), r.region) << std::hex << r.device_id << " " << r.dev_func;
}

TEST_F(MgmtDiag, SetWritesTheImageIntoThePortsRegionAndActivates)
{
    // Sysfs ports write the QoS image into flash and then activate it with a reset code, both of
    // which the logs record.
    start(sysfs_fleet());
    struct Row {
        const char *what;
        uint32_t host;
        uint16_t entries;
        const char *fault;
        SD_UINT32 status;
        uint32_t region;   // 0: nothing written
        uint32_t size;     // of the image
        bool activated;
    } rows[] = {
        {"jhxx function 3", 5, 1, nullptr, 0, 61, 48, true},
        {"wgxx odd function", 6, 1, nullptr, 0, 136, 48, true},
        {"fifteen entries fill the region", 5, 15, nullptr, 0, 61, 496, true},
        {"sixteen entries do not fit", 5, 16, nullptr, kTooBig, 0, 0, false},
        {"no entries: a header over the whole region", 6, 0, nullptr, 0, 136, 512, true},
        {"activation refused", 5, 1, "reset:0x20262", kNotActivated, 61, 48, false},
        // The transport's own status, whatever it is: no success and no activation.
        {"write refused", 5, 1, "optrom.write", kAnyFailure, 0, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row's flash writes and reset codes are counted from here.
        clear_traffic();
        if (r.fault)
            sim->faults().add(r.fault, Fault::error(EIO));
        Qos q(r.entries);
        const Bytes before = q.bytes;
        // Rows that write nothing have region 0, so region 61 is captured to show it stays the
        // same.
        const Bytes region_before = region_bytes(r.host, r.region ? r.region : 61);
        const SD_UINT32 st = SDSetQoS(h(r.host), q.cfg());
        sim->faults().clear();
        // Only the write-refused row uses kAnyFailure, because its status is whatever the
        // transport returns.
        if (r.status == kAnyFailure)
            EXPECT_NE(st, 0u);
        else
            EXPECT_EQ(st, r.status);
        EXPECT_EQ(q.bytes, before) << "the caller's configuration is only read";
        const auto writes = sim->flash(pci_of(r.host)).writes();
        // Activation sends exactly one reset code, 0x20262; when that reset is faulted the write
        // still happened, yet the call reports kNotActivated.
        EXPECT_EQ(new_codes(r.host), r.activated ? std::vector<int32_t>{0x20262} : std::vector<int32_t>{});
        if (!r.region) {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(region_bytes(r.host, 61), region_before);
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        // Sysfs ports write by flash address.
        EXPECT_EQ(writes[0].offset, sim->flash(pci_of(r.host)).region(r.region).start);
        Bytes image = region_bytes(r.host, r.region);
        // Only the image's own bytes change; the rest of the 512-byte region keeps its earlier
        // content.
        EXPECT_EQ(Bytes(image.begin() + r.size, image.end()), Bytes(region_before.begin() + r.size, region_before.end()))
            << "the rest of the region kept";
        image.resize(r.size);
        // Header layout as checked: "ZQOS", version 1 at byte 4, total length at 6, entry count at
        // 10, entry size 32 at 12, and a checksum that makes word_sum() of the image 0.
        EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "ZQOS");
        EXPECT_EQ(image[4] | image[5] << 8, 1) << "version";
        EXPECT_EQ(static_cast<uint32_t>(image[6] | image[7] << 8), r.size) << "length";
        EXPECT_EQ(image[10] | image[11] << 8, r.entries);
        EXPECT_EQ(image[12] | image[13] << 8, 32) << "entry size";
        EXPECT_EQ(word_sum(image), 0) << "checksum";
        // Image entries start at byte 16: bytes 0 and 1 are zero, byte 2 holds the caller's value
        // and byte 3 its type, which swaps their order, and the WWPN sits at 16..23. The caller's
        // status byte is not carried.
        for (size_t i = 0; i < r.entries; i++) {
            const uint8_t *e = image.data() + 16 + 32 * i;
            EXPECT_EQ(e[0] | e[1], 0);
            EXPECT_EQ(e[2], q.entry(i)[1]) << "val before type";
            EXPECT_EQ(e[3], q.entry(i)[0]);
            EXPECT_EQ(Bytes(e + 16, e + 24), Bytes(q.entry(i) + 4, q.entry(i) + 12));
            EXPECT_EQ(Bytes(e + 4, e + 16), Bytes(12, 0));
            EXPECT_EQ(Bytes(e + 24, e + 32), Bytes(8, 0));
        }
        // With no entries the header covers the whole region, so all 496 bytes after it are zero.
        if (r.entries == 0) {
            EXPECT_EQ(Bytes(image.begin() + 16, image.end()), Bytes(r.size - 16, 0));
        }
    }
    // One entry makes the full 48-byte image, its value at 18 and type at 19.
    Qos q(1);
    // The last loop row left the fault cleared and the region written, so this write replaces it
    // with one entry.
    ASSERT_EQ(SDSetQoS(h(5), q.cfg()), 0u);
    const Bytes image = region_bytes(5, 61);
    EXPECT_EQ(image[18], 0x40);
    EXPECT_EQ(image[19], 1);
    EXPECT_EQ(Bytes(image.begin() + 32, image.begin() + 40), Bytes(q.entry(0) + 4, q.entry(0) + 12));
}

TEST_F(MgmtDiag, QosImageHoldsItsHeaderOrIsRefused)
{
    // A region smaller than the header: nothing to write a header into.
    start(fleet({adapter("DVJH000005", "0x7520", "sysfs", "0000:03:00.3", 5,
                         R"("regions": [ { "code": "61", "start": "0x10000", "size": "0xC" } ])")}));
    Qos none(0);
    clear_traffic();
    EXPECT_EQ(SDSetQoS(h(5), none.cfg()), kTooBig);
    EXPECT_EQ(traffic(), 0u);

    // A layout table whose QoS region is larger than any configuration: a
    // header-only image over it is neither built nor written.
    start(sysfs_fleet());
    // The table start() installed for host 5; changing it changes the region size the library
    // sees.
    INT_OPT_ROM_LAYOUT *table = check_handle(static_cast<uint32_t>(h(5)))->phy_info->pflt_layout;
    INT_OPT_ROM_REGION *qos = nullptr;
    for (INT_OPT_ROM_REGION &r : table->Region)
        if (r.Region == 61)
            qos = &r;
    ASSERT_NE(qos, nullptr);
    struct Row {
        uint32_t size;
        SD_UINT32 status;
    } rows[] = {
        {0xFFFFFFFF, kInvalidParameter},
        {0x80000000, kInvalidParameter},
        {DV_QOS_IMAGE_MAX + 1, kInvalidParameter},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.size);
        // End follows Size, so 0xFFFFFFFF wraps End to Beg - 2 modulo 2^32; each oversized region
        // must still be refused with nothing written.
        qos->Size = r.size;
        qos->End = qos->Beg + r.size - 1;
        clear_traffic();
        const Bytes before = region_bytes(5, 61);
        EXPECT_EQ(SDSetQoS(h(5), none.cfg()), r.status);
        EXPECT_EQ(traffic(), 0u);
        EXPECT_EQ(region_bytes(5, 61), before);
    }
    // Entries still go in while the region has room for them.
    Qos one(1);
    clear_traffic();
    EXPECT_EQ(SDSetQoS(h(5), one.cfg()), 0u);
    EXPECT_EQ(sim->flash(pci_of(5)).writes().size(), 1u);
}

TEST_F(MgmtDiag, GetQosReplies)
{
    start(sysfs_fleet());
    Qos q(2);
    // Sysfs ports have no QoS read command; the call fails with kInvalidSubcode and leaves the
    // caller's count at 2.
    EXPECT_EQ(SDGetQoS(h(5), q.cfg()), kInvalidSubcode) << "no QoS command on a sysfs port";
    EXPECT_EQ(q.count(), 2);

    start(ioctl_fleet());
    // The driver's reply: n entries, entry i with type 0x10+i, val 0x20+i, status 0x30+i, WWPN byte 7 = i.
    auto reply = [](uint16_t n) {
        Bytes r(4 + 32 * size_t(n), 0);
        r[0] = static_cast<uint8_t>(n);
        r[1] = static_cast<uint8_t>(n >> 8);
        r[2] = 0x77;
        for (size_t i = 0; i < n; i++) {
            uint8_t *e = r.data() + 4 + 32 * i;
            e[0] = static_cast<uint8_t>(0x10 + i);
            e[1] = static_cast<uint8_t>(0x20 + i);
            e[2] = static_cast<uint8_t>(0x30 + i);
            e[3] = 0x55;
            e[11] = static_cast<uint8_t>(i);
            e[12] = 0x55;
        }
        return r;
    };
    struct Row {
        const char *what;
        uint16_t room;
        Bytes answer;
        uint32_t ext;
        SD_UINT32 status;
        uint16_t count_after;
        bool entries; // the entries were copied
    };
    // When the driver's count exceeds the room, with or without status 16, the call returns
    // kTooSmall, reports the driver's count and copies no entries; room 1 with a reply of 9 gives
    // count 9.
    const std::vector<Row> rows = {
        {"two into three", 3, reply(2), 0, 0, 2, true},
        {"none", 2, reply(0), 0, 0, 0, false},
        {"the driver's status 16 gives its count", 1, reply(9), DV_EXT_BUFFER_TOO_SMALL, kTooSmall, 9, false},
        {"more than the room, no status", 2, reply(5), 0, kTooSmall, 5, false},
        {"another status", 2, reply(2), DV_EXT_FAILED, kUnknown, 2, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        drv->on(DV_CC_GET_QOS, [r](const dvsim::IoctlRequest &) {
            dvsim::IoctlAnswer a;
            a.status = r.ext;
            a.response = r.answer;
            return a;
        });
        drv->clear_requests();
        // The caller's room starts at 0xEE past the count, so the copied bytes and the skipped
        // ones can be told apart.
        Qos q(r.room);
        const Bytes before = q.bytes;
        EXPECT_EQ(SDGetQoS(h(11), q.cfg()), r.status);
        EXPECT_EQ(q.count(), r.count_after);
        // The request: the caller's room as the count, room for that many entries.
        ASSERT_FALSE(drv->requests().empty());
        const dvsim::IoctlRequest sent = drv->requests().back();
        EXPECT_EQ(sent.number, DV_CC_GET_QOS);
        // The request is sized by the caller's room, not by the reply: room 3 gives 100 bytes.
        EXPECT_EQ(sent.request_len, 4u + 32u * r.room);
        EXPECT_EQ(sent.request[0] | sent.request[1] << 8, r.room);
        // Failed or empty replies must not touch anything past the 4-byte header.
        if (!r.entries) {
            EXPECT_EQ(Bytes(q.bytes.begin() + 4, q.bytes.end()), Bytes(before.begin() + 4, before.end()));
            continue;
        }
        EXPECT_EQ(q.bytes[2] | q.bytes[3] << 8, 0x77) << "vendor";
        for (size_t i = 0; i < r.count_after; i++) {
            const uint8_t *e = q.entry(i);
            EXPECT_EQ(e[0], 0x10 + i);
            EXPECT_EQ(e[1], 0x20 + i);
            EXPECT_EQ(e[2], 0x30 + i);
            EXPECT_EQ(e[3], 0xEE) << "Reserved kept";
            EXPECT_EQ(e[11], i);
            EXPECT_EQ(e[12], 0xEE) << "Reserved1 kept";
        }
        // Room 3 with two entries returned: the third entry, bytes 68 to 99, stays at 0xEE.
        EXPECT_EQ(Bytes(q.bytes.begin() + 4 + 32 * r.count_after, q.bytes.end()),
                  Bytes(before.begin() + 4 + 32 * r.count_after, before.end()))
            << "entries past the driver's count untouched";
    }
}

// ---------------------------------------------------------------------------
// Trace lines

TEST_F(MgmtDiag, TraceLines)
{
    start(sysfs_fleet());
    Qos one(1), sixteen(16);
    Bytes data(8, 1), resp(8, 0);
    uint8_t echo[8] = {};
    // Handles as text, for the trace lines that print them.
    const std::string jh = std::to_string(h(5)), jd = std::to_string(h(7)), vp = std::to_string(h(15));
    // Results are ignored here; these rows check only what the call prints.
    auto els = [&](int d, uint16_t type, uint32_t req, uint32_t rsp) {
        DESTINATIONADDRESS a = target(type);
        SDSendElsEcho(d, 0, &a, echo, req, echo, &rsp);
    };
    // Each row pairs a trace level and a call with text that must appear and text that must not;
    // "Card not supported" is expected under DV_DBG_FLOW and listed as absent under DV_DBG_ERR.
    const std::vector<mgmttest::TraceRow> rows = {
        {DV_DBG_FLOW, [&] { els(77, 3, 8, 8); }, {"SDSendElsEcho(77): entered.\n"}, {"Unsupported"}},
        {DV_DBG_ERR, [&] { els(77, 3, 8, 8); }, {"SDSendElsEcho(77): Unsupported WW Address Type=3\n"}, {"entered"}},
        {DV_DBG_ERR, [&] { els(77, 2, 8, 4); }, {"SDSendElsEcho(77): Invalid parameter\n"}, {}},
        {DV_DBG_ERR, [&] { els(77, 2, 8, 8); }, {"SDSendElsEcho(77): check_handle failed.\n"}, {}},
        {DV_DBG_EXTRA, [&] { els(h(5), 2, 8, 8); }, {"SDSendElsEcho(" + jh + "): initialization done.\n"}, {"entered"}},
        {DV_DBG_FLOW, [&] { els(h(5), 2, 8, 8); }, {"SDSendElsEcho(" + jh + "): exiting. ret="}, {"initialization"}},
        {DV_DBG_API, [&] { els(h(5), 2, 8, 8); },
         {"SDSendElsEcho: before ioctl. ECHO data dump:", "SDSendElsEcho: after ioctl. ECHO data dump:"}, {}},
        {DV_DBG_FLOW, [&] { SDDiagIO(77, data.data(), 8, resp.data(), 8, 1, 1, 0); }, {"SDDiagIO: entered.\n"},
         {"invalid"}},
        {DV_DBG_ERR, [&] { SDDiagIO(77, data.data(), 8, resp.data(), 4, 1, 1, 0); }, {"SDDiagIO: invalid parameter.\n"},
         {}},
        {DV_DBG_ERR, [&] { SDDiagIO(77, data.data(), 8, resp.data(), 8, 1, 1, 0); },
         {"SDDiagIO: check_handle failed. handle=77\n"}, {}},
        {DV_DBG_FLOW, [&] { SDDiagIO(h(7), data.data(), 8, resp.data(), 8, 1, 1, 0); }, {"SDDiagIO: Card not supported.\n"},
         {"exiting"}},
        {DV_DBG_ERR, [&] { SDDiagIO(h(7), data.data(), 8, resp.data(), 8, 1, 1, 0); }, {}, {"Card not supported"}},
        {DV_DBG_ERR, [&] { SDGetQoS(77, nullptr); }, {"SDGetQoS(77): invalid parameter.\n"}, {}},
        {DV_DBG_ERR, [&] { SDGetQoS(77, one.cfg()); }, {"SDGetQoS(77): check_handle failed.\n"}, {}},
        {DV_DBG_ERR, [&] { SDGetQoS(h(7), one.cfg()); }, {"SDGetQoS(" + jd + "): Card not supported.\n"}, {}},
        {DV_DBG_ERR, [&] { SDGetQoS(h(15), one.cfg()); }, {"SDGetQoS: Not supported for vport. handle=" + vp + "\n"},
         {}},
        {DV_DBG_ERR, [&] { SDGetQoS(h(8), one.cfg()); }, {"SDGetQoS: region not present in FLT. handle="}, {}},
        {DV_DBG_ERR, [&] { SDGetQoS(h(5), one.cfg()); },
         {"SDGetQoS(" + jh + "): ioctl failed. ext status=12 errno="}, {}},
        {DV_DBG_FLOW, [&] { SDGetQoS(h(5), one.cfg()); },
         {"SDGetQoS(" + jh + "): entered.\n", "SDGetQoS(" + jh + "): exiting. ret=20000070h\n"}, {}},
        {DV_DBG_ERR, [&] { SDSetQoS(h(15), one.cfg()); }, {"SDSetQoS: Not supported for vport. handle=" + vp + "\n"},
         {}},
        {DV_DBG_ERR, [&] { SDSetQoS(h(8), one.cfg()); }, {"SDSetQoS: region not present in FLT. handle="}, {}},
        {DV_DBG_ERR, [&] { SDSetQoS(h(5), sixteen.cfg()); }, {}, {"SDSetQoS"}},
        {DV_DBG_ERR,
         [&] {
             // The write fault is added and cleared inside the action, so only this row's call
             // sees it.
             sim->faults().add("optrom.write", Fault::error(EIO));
             SDSetQoS(h(5), one.cfg());
             sim->faults().clear();
         },
         {"SDSetQoS(" + jh + "): flash write failed. stat="}, {}},
        {DV_DBG_API,
         [&] {
             sim->faults().add("optrom.write", Fault::error(EIO));
             SDSetQoS(h(5), one.cfg());
             sim->faults().clear();
         },
         {"SDSetQoS(" + jh + "): exiting. ret="}, {"flash write failed"}},
    };
    // Runs every row and checks its trace against the expected and absent texts.
    mgmttest::expect_traces(rows);
}

} // namespace

} // namespace mgmt_diag_tests
