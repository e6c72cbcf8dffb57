// Device attributes of sysfs ports over a simulated fleet: the raw serdes
// attribute, DCBX, temperature and D-port texts, I2C over bsg vendor
// commands, the Vorda chip's attribute exchange and NPIV virtual ports.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sdmapi/dv_sysfs_vendor.h"
#include "sim/devattrs.h"
#include "sim/i2c.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim_ports.h"

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace devattr_tests {

namespace {

using Bytes = std::vector<uint8_t>;
// Placed in every status output before a call, so each status check compares against the value the
// call itself wrote and fails if the call left the output untouched.
constexpr uint32_t kSentinel = 0xA5A5A5A5;

// Host 11 on a bsg adapter with a virtual port (host 14); host 13 on an
// adapter with neither bsg nor netlink.
const char *kFleet = R"({ "adapters": [
  { "serial_num": "DVBSG00001", "transport": "sysfs-bsg", "device_id": "0x7520",
    "functions": [ { "pci": "0000:05:00.0", "host": 11,
                     "wwnn": "20:00:00:0e:1e:00:00:0b", "wwpn": "21:00:00:0e:1e:00:00:0b",
                     "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:0b", "wwpn": "21:01:00:0e:1e:00:00:0b",
                                   "host": 14, "port_id": "0x010201" } ] } ] },
  { "serial_num": "DVSYS00001", "transport": "sysfs", "device_id": "0x7520",
    "functions": [ { "pci": "0000:07:00.0", "host": 13,
                     "wwnn": "20:00:00:0e:1e:00:00:0d", "wwpn": "21:00:00:0e:1e:00:00:0d" } ] }
] })";

// Fixture over the two-adapter fleet: it starts the simulation, installs the bsg vendor handler
// whose recorded requests the I2C cases inspect, and offers helpers for writing raw attribute
// bytes and checking for left-over device nodes.
class DevAttr : public SimPorts {
protected:
    void SetUp() override
    {
        // Two physical functions plus host 11's one virtual port give the three ports.
        ASSERT_EQ(start(kFleet), 3u);
        // Held for the whole test so each case can clear and read the vendor requests the library
        // sent.
        bsg = dvsim::install_bsg_vendor(*sim);
    }
    void TearDown() override
    {
        // Dropped first, while the simulation it was installed into still exists.
        bsg.reset();
        SimPorts::TearDown();
    }
    // An attribute of the host's device directory, relative to the sysfs root.
    std::string dev_attr(int host, const std::string &name) { return sim->host(host)->dir + "/" + name; }
    // Truncating makes a shorter attribute replace a longer one left by an earlier case entirely;
    // binary mode keeps the bytes untranslated.
    void write_bytes(const std::string &rel, const Bytes &b)
    {
        std::ofstream(sim->sys_path(rel), std::ios::trunc | std::ios::binary)
                .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // The bsg nodes made and whether any is left.
    bool nodes_left()
    {
        // symlink_status is used so that a dangling link left at a node's path still counts as a
        // node left behind.
        for (const auto &m : sim->mknods())
            if (std::filesystem::exists(std::filesystem::symlink_status(sim->map_path(m.path))))
                return true;
        return false;
    }

    std::shared_ptr<dvsim::BsgVendor> bsg;
};

// Neighbouring bytes differ by 7 and wrap at 256, e.g. seed 1 gives 1, 8, 15, 22; a copy that is
// shifted or cut short therefore never matches the expected bytes by chance. n of 0 gives an empty
// vector.
Bytes ramp(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// ---- raw serdes attribute ----

TEST_F(DevAttr, SerdesIsCopiedWholeOnlyWhenItFitsTheCallersBuffer)
{
    struct Case {
        const char *name;
        int host;
        // Written into the port record for the call and then restored.
        uint32_t kind;     // interface type given to the record
        size_t attr_size;  // 0: no attribute
        uint32_t buf_size;
        uint32_t ext;
        size_t copied;
    } cases[] = {
        {"longer than the buffer", 11, DV_PORT_PHYSICAL, 80, 64, DV_EXT_FAILED, 0},
        {"shorter: the rest stays zero", 11, DV_PORT_PHYSICAL, 40, 64, DV_EXT_OK, 40},
        {"same size", 11, DV_PORT_PHYSICAL, 64, 64, DV_EXT_OK, 64},
        {"virtual port reads its parent's", 14, DV_PORT_VIRTUAL, 40, 64, DV_EXT_OK, 40},
        {"another kind of port", 11, 2, 40, 64, DV_EXT_NOT_FOUND, 0},
        {"no attribute", 11, DV_PORT_PHYSICAL, 0, 64, DV_EXT_NOT_FOUND, 0},
    };
    // The attribute is always on host 11: the virtual port on host 14 has no attribute of its own
    // and must read its parent's.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so the "no attribute" case does not see the file a previous case wrote.
        remove(dev_attr(11, "read_serdes"));
        Bytes attr = ramp(c.attr_size);
        if (c.attr_size)
            write_bytes(dev_attr(11, "read_serdes"), attr);
        dvapi_priv_database *p = port(static_cast<uint32_t>(c.host));
        ASSERT_NE(p, nullptr);
        // Saved and restored around the call so later cases and tests see the port's real kind.
        const uint32_t kind = p->interface_type;
        p->interface_type = c.kind;
        // Filled with 0xEE so the comparison with zeros below shows the buffer is cleared before
        // copying: a 40-byte attribute in a 64-byte buffer leaves 40 ramp bytes and 24 zeros,
        // while an 80-byte one leaves all 64 bytes zero with a failed status.
        Bytes buf(c.buf_size, 0xEE);
        uint32_t ext = kSentinel;
        // The return is 0 in every case; the outcome is reported only through the status word.
        EXPECT_EQ(dvsysfs_get_serdes_params(0, p, buf.data(), c.buf_size, &ext), 0);
        p->interface_type = kind;
        EXPECT_EQ(ext, c.ext);
        Bytes want(c.buf_size, 0);
        std::copy_n(attr.begin(), c.copied, want.begin());
        EXPECT_EQ(buf, want);
    }
}

// ---- DCBX, temperature, D-port ----

TEST_F(DevAttr, DcbxKeepsWhatWasReadOfAShortAttribute)
{
    struct Case {
        const char *name;
        size_t attr_size; // 0: none
        uint32_t ext;
    } cases[] = {
        {"whole", 128, DV_EXT_OK},
        {"short read keeps its bytes", 50, DV_EXT_FAILED},
        {"no attribute", 0, DV_EXT_NOT_FOUND},
    };
    // Reading is capped at the caller's 96 bytes: a 128-byte attribute fills the buffer with its
    // first 96 bytes and succeeds, a 50-byte one keeps its 50 bytes followed by 46 zeros and
    // reports a failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remove(dev_attr(11, "dcbx_tlv"));
        Bytes attr = ramp(c.attr_size, 9);
        if (c.attr_size)
            write_bytes(dev_attr(11, "dcbx_tlv"), attr);
        Bytes buf(96, 0xEE);
        uint32_t size = 96, ext = kSentinel;
        EXPECT_EQ(dvsysfs_get_dcbx_param(0, port(11), buf.data(), &size, &ext), 0);
        EXPECT_EQ(ext, c.ext);
        // The size argument is only an input here; it is checked unchanged after every case.
        EXPECT_EQ(size, 96u) << "the size is read, not written";
        Bytes want(96, 0);
        std::copy_n(attr.begin(), std::min<size_t>(96, attr.size()), want.begin());
        EXPECT_EQ(buf, want);
    }
}

// Temperature is read from the host's text attribute as whole and fractional parts; both output
// fields start at 0xBEEF so a field the call does not set can be told apart from one set to 0.
TEST_F(DevAttr, BoardTemperatureTexts)
{
    struct Case {
        const char *text; // nullptr: no attribute
        int32_t rc;
        uint32_t ext;
        uint16_t whole, fraction;
    } cases[] = {
        {"45.5", 0, DV_EXT_OK, 45, 5},
        {"38.25", 0, DV_EXT_OK, 38, 25},
        {"52", 0, DV_EXT_OK, 52, 0xBEEF},            // no fraction: it keeps its value
        {"n/a", 0, DV_EXT_FAILED, 0xBEEF, 0xBEEF},   // not read as 0.00 degrees
        {"", 0, DV_EXT_FAILED, 0xBEEF, 0xBEEF},
        {nullptr, 1, DV_EXT_NOT_FOUND, 0xBEEF, 0xBEEF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        // Removed each time so the last case sees no attribute, the only case where the call
        // returns 1.
        remove("class/scsi_host/host11/thermal_temp");
        if (c.text)
            write("class/scsi_host/host11/thermal_temp", std::string(c.text) + "\n");
        EXT_BOARD_TEMP t{};
        t.IntTemp = t.FracTemp = 0xBEEF;
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvsysfs_get_board_temp(port(11), &t, sizeof t, &ext), c.rc);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(t.IntTemp, c.whole);
        EXPECT_EQ(t.FracTemp, c.fraction);
    }
}

// The dport attribute is rewritten each case; the second and third hexadecimal words become the
// two mailbox values, e.g. "8001 abcd ef01 0000" gives 0xABCD and 0xEF01, while text too short or
// not hexadecimal leaves the preset 0x1111 and 0x2222.
TEST_F(DevAttr, DportEventWords)
{
    struct Case {
        const char *text;
        uint16_t mbx1, mbx2;
    } cases[] = {
        {"0001 0002 0003 0004", 0x0002, 0x0003},
        {"0001 0002 000", 0x1111, 0x2222},         // 13 characters: nothing taken
        {"8001 abcd ef01 0000", 0xABCD, 0xEF01},
        {"", 0x1111, 0x2222},
        {"zzzzzzzzzzzzzzzzzz", 0x1111, 0x2222},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write("class/scsi_host/host11/dport_diagnostics", std::string(c.text) + "\n");
        uint16_t m1 = 0x1111, m2 = 0x2222;
        EXPECT_EQ(dvsysfs_get_dport_aens(0, port(11), &m1, &m2), 0);
        EXPECT_EQ(m1, c.mbx1);
        EXPECT_EQ(m2, c.mbx2);
    }
}

// ---- I2C over bsg ----

dva_i2c_access i2c_record(const dvsim::BsgRequest &r)
{
    // Zero-initialised and copied at most sizeof bytes, so a short request payload leaves the
    // remaining fields zero rather than reading past the data.
    dva_i2c_access a{};
    std::memcpy(&a, r.dout.data(), std::min(r.dout.size(), sizeof a));
    return a;
}

TEST_F(DevAttr, I2cReadAndWriteGoAsVendorExchangesOfAtMost64Bytes)
{
    // Device 0xA2 holds 256 known bytes from offset 0, so a read's result can be compared with the
    // slice at its address.
    Bytes page = ramp(256, 3);
    sim->i2c(11).set(0xA2, 0, page);
    // Each transfer is split into vendor requests of at most 64 bytes at advancing offsets: 100
    // bytes from 0x10 go as 64 at 0x10 and 36 at 0x50 (0x10 + 64), and a 70-byte write at 0x20 as
    // 64 at 0x20 and 6 at 0x60.
    struct Case {
        bool read;
        uint16_t adr, len;
        std::vector<std::pair<uint16_t, uint16_t>> exchanges;
    } cases[] = {
        {true, 0x10, 100, {{0x10, 64}, {0x50, 36}}},
        {true, 0x00, 64, {{0x00, 64}}},
        {false, 0x20, 70, {{0x20, 64}, {0x60, 6}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.read ? "read " : "write ") + std::to_string(c.len));
        bsg->clear_requests();
        Bytes data = c.read ? Bytes(c.len, 0xEE) : ramp(c.len, 0x40);
        uint32_t ext = kSentinel;
        int32_t rc = c.read ? dvsysfs_get_i2c(0, port(11), 0xA2, c.adr, 7, c.len, data.data(), &ext)
                            : dvsysfs_set_i2c(0, port(11), 0xA2, c.adr, 7, c.len, data.data(), &ext);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ext, 0u);
        auto reqs = bsg->requests();
        ASSERT_EQ(reqs.size(), c.exchanges.size());
        for (size_t i = 0; i < reqs.size(); i++) {
            // Reads use vendor code 0x11 with the record also serving as reply buffer; writes use
            // 0x10.
            EXPECT_EQ(reqs[i].code, c.read ? 0x11u : 0x10u);
            EXPECT_EQ(reqs[i].dout_is_din, c.read);
            dva_i2c_access a = i2c_record(reqs[i]);
            EXPECT_EQ(a.device, 0xA2);
            EXPECT_EQ(a.option, 7);
            EXPECT_EQ(a.offset, c.exchanges[i].first);
            EXPECT_EQ(a.length, c.exchanges[i].second);
        }
        if (c.read) {
            EXPECT_EQ(data, Bytes(page.begin() + c.adr, page.begin() + c.adr + c.len));
        } else {
            EXPECT_EQ(sim->i2c(11).get(0xA2, c.adr, c.len), data);
        }
        // Each request's device node must be gone once the transfer returns.
        EXPECT_FALSE(nodes_left());
    }
}

// Each case arms one fault on the 0x11 read request or on an allocation, then checks the status,
// how many requests went out and that no byte past the successfully read part of the caller's
// buffer changed.
TEST_F(DevAttr, I2cFailuresEndTheTransferAndRemoveTheNode)
{
    sim->i2c(11).set(0xA2, 0, ramp(256, 3));
    struct Case {
        const char *name;
        std::function<void()> arm;
        int32_t rc;
        uint32_t ext;
        size_t requests;
        size_t copied; // bytes of the caller's buffer written
    } cases[] = {
        {"EPERM on the first call", [&] { sim->faults().add("bsg:0x11", dvsim::Fault::refuse(1)); }, 0,
         DV_EXT_REFUSED, 1, 0},
        {"ENOSYS", [&] { sim->faults().add("bsg:0x11", dvsim::Fault::error(ENOSYS, 1)); }, 0, DV_EXT_REFUSED, 1,
         0},
        {"EIO on the second call keeps the first", [&] {
             // The fault fires on the second request only, so the first 64 bytes arrive and stay
             // in the buffer.
             sim->faults().add("bsg:0x11", dvsim::Fault::error(EIO, 1).after(1));
         }, 0, DV_EXT_FAILED, 2, 64},
        {"the reply word becomes the status", [&] {
             // The device's reply word itself, 0x2B here, is handed back unchanged as the status.
             sim->faults().add("bsg:0x11", dvsim::Fault::ext_status(0x2B, 1).after(1));
         }, 0, 0x2B, 2, 64},
        {"no request record", [&] { dvsysfs_fail_alloc_at(1); }, 1, DV_EXT_NOT_FOUND, 0, 0},
        {"no reply record", [&] { dvsysfs_fail_alloc_at(2); }, 1, DV_EXT_NOT_FOUND, 0, 0},
        {"past offset 0xFFFF", [] {}, 1, DV_EXT_INVALID_PARAMETER, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bsg->clear_requests();
        // Armed before the node count is taken, so an arming action that itself makes nodes would
        // not be counted as the call's.
        c.arm();
        const size_t mknods = sim->mknods().size();
        Bytes buf(100, 0xEE);
        uint32_t ext = kSentinel;
        // Only the offset case uses a nonzero start address; every other case reads from 0.
        uint16_t adr = std::string(c.name) == "past offset 0xFFFF" ? 0xFFC0 : 0;
        EXPECT_EQ(dvsysfs_get_i2c(0, port(11), 0xA2, adr, 0, 100, buf.data(), &ext), c.rc);
        // Cleared straight after the call so no later allocation in the test fails.
        dvsysfs_fail_alloc_at(0);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(bsg->requests().size(), c.requests);
        for (size_t i = c.copied; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0xEE) << "byte " << i << " written after the failure";
        if (c.requests == 0) {
            // A failure before the request must not have created a node either.
            EXPECT_EQ(sim->mknods().size(), mknods) << "no node without a request";
        }
        EXPECT_FALSE(nodes_left());
    }
}

// Checks that when the next bsg node's path is already taken by a planted file or symlink, the
// request is abandoned with EEXIST instead of opening or writing through whatever is there.
TEST_F(DevAttr, AFileOrLinkAtTheNodesNameIsNeitherOpenedNorWritten)
{
    // The node's name follows from the host, the clock, the process and a
    // count: t11<sec><usec>.<pid>.<n> in hexadecimal, below /dev/bsg/sdmapi,
    // or /tmp when /dev/bsg is no folder. The clock stands still, so the name
    // after one request's is that one's with the count one higher.
    const auto next_name = [&](const char *dir) {
        // A successful write is issued only to learn the path of the node it used.
        Bytes data = ramp(16);
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvsysfs_set_i2c(0, port(11), 0xA2, 0, 0, 16, data.data(), &ext), 0);
        EXPECT_EQ(ext, 0u);
        const std::string last = sim->mknods().empty() ? std::string() : sim->mknods().back().path;
        const size_t dot = last.rfind('.');
        // rfind with position 0 is a prefix test: the node must lie in the expected directory and
        // begin with the host's t11 prefix.
        EXPECT_EQ(last.rfind(std::string(dir) + "/t11", 0), 0u) << last;
        if (dot == std::string::npos)
            return std::string();
        char count[16];
        // The count after the last dot is read as hexadecimal and printed one higher, e.g. ".1f"
        // becomes ".20", giving the name the next request will use.
        std::snprintf(count, sizeof count, "%lx", std::strtoul(last.c_str() + dot + 1, nullptr, 16) + 1);
        return last.substr(0, dot + 1) + count;
    };
    const std::string victim = sim->map_path("/tmp/victim");
    for (const char *dir : {"/dev/bsg/sdmapi", "/tmp"}) {
        if (std::string(dir) == "/tmp") {
            // Replacing /dev/bsg with a plain file makes the library fall back to /tmp for its
            // nodes.
            std::filesystem::remove_all(sim->map_path("/dev/bsg"));
            std::ofstream(sim->map_path("/dev/bsg")) << "not a folder";
        }
        for (bool link : {false, true}) {
            SCOPED_TRACE(std::string(dir) + (link ? ": link" : ": file"));
            const std::string name = next_name(dir);
            ASSERT_FALSE(name.empty());
            const std::string at = sim->map_path(name);
            // Reset to "keep" each time so a write through the link would show as changed text.
            std::ofstream(victim, std::ios::trunc) << "keep";
            if (link)
                std::filesystem::create_symlink(victim, at);
            else
                std::ofstream(at, std::ios::trunc) << "keep";
            bsg->clear_requests();
            Bytes data = ramp(16);
            uint32_t ext = kSentinel;
            EXPECT_EQ(dvsysfs_set_i2c(0, port(11), 0xA2, 0, 0, 16, data.data(), &ext), 0);
            // The taken name ends the transfer with a not-found status and no vendor request.
            EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_NOT_FOUND));
            EXPECT_TRUE(bsg->requests().empty());
            ASSERT_FALSE(sim->mknods().empty());
            EXPECT_EQ(sim->mknods().back().path, name);
            EXPECT_EQ(sim->mknods().back().result, EEXIST);
            std::ifstream in(victim);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, "keep");
            // Neither the planted file nor the link is replaced or deleted by the library.
            EXPECT_EQ(std::filesystem::is_symlink(at), link) << "what was planted stays as it was";
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(at))) << "and is not removed";
            // Removed so the next round can plant at its own name.
            std::filesystem::remove(at);
        }
    }
}

// ---- the Vorda chip ----

// Records what the Vorda attributes receive and answers data reads.
class VordaLog : public dvsim::NodeHandler {
public:
    // Shared by the three handlers so one ordered event list records cmd, ctl and data traffic
    // together; the mutex guards it because handler calls and the test's checks both touch it.
    struct Shared {
        std::mutex mu;
        std::vector<std::string> events; // "cmd:<text>", "ctl:<text>", "data:<n>", "read:<n>"
        Bytes data;                      // what a data read gives
        // When set, data writes fail with EIO so the test can check the library still sends its
        // closing control write.
        bool fail_data_write = false;
    };
    VordaLog(std::shared_ptr<Shared> s, std::string name) : s_(std::move(s)), name_(std::move(name)) {}
    ssize_t write(dvsim::OpenFile &, std::span<const uint8_t> d) override
    {
        std::lock_guard lk(s_->mu);
        // Data writes are logged by size only, since payloads can be large; command and control
        // writes are logged as text.
        if (name_ == "data") {
            if (s_->fail_data_write)
                return -EIO;
            s_->events.push_back("data:" + std::to_string(d.size()));
        } else {
            std::string text(d.begin(), d.end());
            for (char &ch : text)
                if (ch == 0)
                    ch = '@'; // the terminator, made visible
            s_->events.push_back(name_ + ":" + text);
        }
        return static_cast<ssize_t>(d.size());
    }
    ssize_t read(dvsim::OpenFile &f, std::span<uint8_t> buf) override
    {
        std::lock_guard lk(s_->mu);
        size_t off = static_cast<size_t>(f.offset);
        // Reads are served from the shared data at the file offset, clipped to what remains; an
        // offset at or past the end gives 0 bytes, so repeated reads end.
        size_t n = off >= s_->data.size() ? 0 : std::min(buf.size(), s_->data.size() - off);
        std::memcpy(buf.data(), s_->data.data() + off, n);
        s_->events.push_back("read:" + std::to_string(n));
        return static_cast<ssize_t>(n);
    }

private:
    std::shared_ptr<Shared> s_;
    std::string name_;
};

// The three Vorda attributes exist only on host 13; each case runs one management, update or reset
// call and compares the exact order of writes and reads the chip attributes receive.
TEST_F(DevAttr, VordaWriteSequences)
{
    auto log = std::make_shared<VordaLog::Shared>();
    for (const char *n : {"cmd", "ctl", "data"})
        sim->add_attr_handler(dev_attr(13, std::string("vorda_cfg_") + n), std::make_shared<VordaLog>(log, n));
    // The check returns 0 when the command attribute exists and 1 when it does not, as on host 11.
    ASSERT_EQ(dvsysfs_is_vorda_cmd_path_exist(port(13)), 0);
    EXPECT_EQ(dvsysfs_is_vorda_cmd_path_exist(port(11)), 1);

    Bytes mem = ramp(256, 0x33), cfg = ramp(8, 0x44), image = ramp(1000, 0x55);
    Bytes readback(256);
    // Builds a management request with operation, byte count and three parameters and returns the
    // status it produced.
    auto mgmt = [&](uint16_t op, uint32_t count, uint32_t a, uint32_t b, uint32_t c, uint8_t *bytes) {
        VORDA_MANAGE_INFO m{};
        m.Operation = op;
        m.TotalByteCount = count;
        m.Parameters.VordaConfig = {a, b, c};
        m.pDataBytes = bytes;
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvsysfs_vorda_mgmt(0, port(13), &m, &ext), 0);
        return ext;
    };
    auto update = [&](uint16_t flags) {
        VORDA_UPDATE_FW u{};
        u.Flags = flags;
        u.TotalByteCount = static_cast<uint32_t>(image.size());
        u.pFwDataBytes = image.data();
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvsysfs_vorda_updatefw(0, port(13), &u, &ext), 0);
        return ext;
    };
    auto reset = [&](uint16_t flags) {
        VORDA_RESET r{};
        r.Flags = flags;
        uint32_t ext = kSentinel;
        EXPECT_EQ(dvsysfs_vorda_reset(0, port(13), &r, &ext), 0);
        return ext;
    };
    // Command lines carry a two-digit operation, a count padded to four digits and three
    // parameters padded to four digits, ending in NUL. Reads (operations 0 and 3) then write
    // control 1, read the data and close with control 2; writes (operations 1 and 2) send the
    // data, write control 0 and close with 2. Updates use control 5, or 6 with flag 8; resets
    // write control 4 for flag 1 and 3 otherwise.
    struct Case {
        const char *name;
        std::function<uint32_t()> run;
        uint32_t ext;
        std::vector<std::string> events;
        bool fail_data_write = false;
    } cases[] = {
        {"memory read of 256 at 4096", [&] { return mgmt(0, 256, 4096, 0, 0, readback.data()); }, DV_EXT_OK,
         {"cmd:00 0256 4096 0000 0000@", "ctl:1", "read:256", "ctl:2"}},
        {"configuration change", [&] { return mgmt(2, 8, 5, 1, 2, cfg.data()); }, DV_EXT_OK,
         {"cmd:02 0008 0005 0001 0002@", "data:8", "ctl:0", "ctl:2"}},
        {"information query", [&] { return mgmt(3, 16, 7, 9, 0, readback.data()); }, DV_EXT_OK,
         {"cmd:03 0016 0007 0009 0000@", "ctl:1", "read:16", "ctl:2"}},
        {"firmware update", [&] { return update(0); }, DV_EXT_OK,
         {"cmd:00 1000 0000 0000 0000@", "data:1000", "ctl:5", "ctl:2"}},
        {"firmware update, flags 8", [&] { return update(8); }, DV_EXT_OK,
         {"cmd:00 1000 0000 0000 0000@", "data:1000", "ctl:6", "ctl:2"}},
        {"reset into the diagnostic firmware", [&] { return reset(1); }, DV_EXT_OK, {"ctl:4@"}},
        {"reset", [&] { return reset(0); }, DV_EXT_OK, {"ctl:3@"}},
        {"a failed data write still closes", [&] { return mgmt(1, 8, 16, 0, 0, cfg.data()); }, DV_EXT_FAILED,
         {"cmd:01 0008 0016 0000 0000@", "ctl:2"}, true},
        {"an unknown operation writes nothing", [&] { return mgmt(7, 8, 0, 0, 0, cfg.data()); }, DV_EXT_FAILED,
         {}},
        {"wide numbers fit while the line does", [&] { return mgmt(1, 8, 4000000000u, 0, 0, cfg.data()); },
         DV_EXT_OK, {"cmd:01 0008 4000000000 0000 0000@", "data:8", "ctl:0", "ctl:2"}},
        {"numbers that would be cut are refused",
         [&] { return mgmt(2, 8, 4000000000u, 4000000000u, 1, cfg.data()); }, DV_EXT_FAILED, {}},
        {"a count that would be cut is refused", [&] { return mgmt(2, 123456789, 1234567, 1, 2, cfg.data()); },
         DV_EXT_FAILED, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Events, data and the write fault are reset under the lock before each case.
            std::lock_guard lk(log->mu);
            log->events.clear();
            log->data = mem;
            log->fail_data_write = c.fail_data_write;
        }
        EXPECT_EQ(c.run(), c.ext);
        std::lock_guard lk(log->mu);
        EXPECT_EQ(log->events, c.events);
    }
    // The 256-byte memory read filled the buffer; the later 16-byte query rewrote its first 16
    // bytes from the same offset 0 of the same data, so the whole buffer still equals mem.
    EXPECT_EQ(readback, Bytes(mem.begin(), mem.begin() + 256)) << "the memory read's data";
}

TEST_F(DevAttr, VordaPathsThatAreMissingLinkedOrTooLong)
{
    // Without the attributes: "not there", nothing written.
    VORDA_MANAGE_INFO m{};
    m.TotalByteCount = 4;
    Bytes four(4);
    m.pDataBytes = four.data();
    uint32_t ext = kSentinel;
    // With no attributes the call returns 0 and reports not-found rather than failing.
    EXPECT_EQ(dvsysfs_vorda_mgmt(0, port(13), &m, &ext), 0);
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_NOT_FOUND));

    // A link at the command attribute's name is not followed.
    auto log = std::make_shared<VordaLog::Shared>();
    sim->add_attr_handler(dev_attr(13, "vorda_cfg_ctl"), std::make_shared<VordaLog>(log, "ctl"));
    const std::string target = sim->sys_path(dev_attr(13, "elsewhere"));
    std::ofstream(target) << "keep";
    // The command attribute's name is a symlink to a plain file holding "keep"; the call must
    // report not-found, write nothing to the control handler and leave the target's text
    // unchanged.
    std::filesystem::create_symlink(target, sim->sys_path(dev_attr(13, "vorda_cfg_cmd")));
    ext = kSentinel;
    EXPECT_EQ(dvsysfs_vorda_mgmt(0, port(13), &m, &ext), 0);
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_NOT_FOUND));
    EXPECT_TRUE(log->events.empty());
    std::ifstream in(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep");

    // A device directory of 242 characters or more: nothing done, a failure.
    std::filesystem::remove(sim->sys_path(dev_attr(13, "vorda_cfg_cmd")));
    // A real command handler is put back so only the path length can stop the call.
    sim->add_attr_handler(dev_attr(13, "vorda_cfg_cmd"), std::make_shared<VordaLog>(log, "cmd"));
    dvapi_priv_database *p = port(13);
    const std::string saved = p->phys_path;
    // The directory is phys_path + "/host13/": 242 characters with slashes added,
    // which name the same folder.
    const std::string deep = saved + std::string(242 - 8 - saved.size(), '/');
    ASSERT_LT(deep.size(), sizeof p->phys_path);
    std::snprintf(p->phys_path, sizeof p->phys_path, "%s", deep.c_str());
    ext = kSentinel;
    EXPECT_EQ(dvsysfs_vorda_mgmt(0, p, &m, &ext), 0);
    // Restored before the checks so a failed expectation does not leave the padded path for later
    // tests.
    std::snprintf(p->phys_path, sizeof p->phys_path, "%s", saved.c_str());
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_FAILED));
    EXPECT_TRUE(log->events.empty());
}

// ---- NPIV virtual ports ----

EXT_VPORT_PARAMS new_vport()
{
    // WWPN 10:00:00:00:00:00:00:01 and WWNN 20:00:00:00:00:00:00:01, which kLine spells as
    // WWPN:WWNN in hexadecimal.
    EXT_VPORT_PARAMS vp{};
    const uint8_t wwpn[8] = {0x10, 0, 0, 0, 0, 0, 0, 0x01}, wwnn[8] = {0x20, 0, 0, 0, 0, 0, 0, 0x01};
    std::memcpy(vp.wwpn, wwpn, 8);
    std::memcpy(vp.wwnn, wwnn, 8);
    return vp;
}

// Walks the user instances in order until one has this WWPN or the list ends, returning null when
// none matches.
dvapi_priv_database *record_named(const uint8_t *wwpn)
{
    for (uint32_t i = 0;; i++) {
        dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(i);
        if (!p || std::memcmp(p->wwpn, wwpn, 8) == 0)
            return p;
    }
}

// The line written to the vport attribute to create or delete the port: 16 hex digits, a colon, 16
// hex digits and a newline, 34 characters.
constexpr const char *kLine = "1000000000000001:2000000000000001\n";

TEST_F(DevAttr, CreatingAVirtualPortWritesTheLineAndRecordsTheNewHost)
{
    // The simulated vport attribute on host 11 records each line written and makes a host for a
    // create; the next one made will be host 30.
    auto vp_attrs = dvsim::install_vports(*sim, 11);
    vp_attrs->set_next_host(30);
    dvapi_priv_database *phys = port(11);
    ASSERT_NE(phys, nullptr);
    const uint32_t inuse = phys->phy_info->vp_inuse;
    EXT_VPORT_PARAMS vp = new_vport();
    uint32_t ext = kSentinel;
    ASSERT_EQ(dvsysfs_create_vport(0, phys, &vp, &ext), 0);
    EXPECT_EQ(ext, 0u);
    // A single write of the WWPN:WWNN line creates the port.
    ASSERT_EQ(vp_attrs->lines(), std::vector<std::string>{kLine});
    EXPECT_EQ(std::string(kLine).size(), 34u);
    EXPECT_EQ(vp_attrs->hosts(), std::vector<int>{30});
    // The physical port's in-use count rises by one for the new port.
    EXPECT_EQ(phys->phy_info->vp_inuse, inuse + 1);

    // The new record is the virtual port: host 30, sysfs features, the parent's phy info and path,
    // a nonzero index, and event callbacks of its own.
    dvapi_priv_database *rec = record_named(vp.wwpn);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->host_no, 30u);
    EXPECT_EQ(rec->interface_type, DV_PORT_VIRTUAL);
    EXPECT_EQ(rec->features, DV_FEAT_SYSFS);
    EXPECT_EQ(rec->parent, phys);
    EXPECT_EQ(rec->phy_info, phys->phy_info);
    EXPECT_STREQ(rec->phys_path, phys->phys_path);
    EXPECT_EQ(rec->apihandle, 0u);
    EXPECT_EQ(rec->open_cnt, 0u);
    EXPECT_EQ(rec->nvme_controller_list, nullptr);
    EXPECT_NE(rec->api_event_cbs, phys->api_event_cbs) << "the parent's callbacks are not shared";
    EXPECT_EQ(std::memcmp(rec->wwnn, vp.wwnn, 8), 0);
    EXPECT_EQ(rec->vp_idx, vp.vp_id);
    EXPECT_NE(vp.vp_id, 0u);
    // Bytes 1 to 3 of the port id from the new host's fc_host.
    EXPECT_EQ(rec->port_id[0], phys->port_id[0]);
    EXPECT_EQ(rec->port_id[1], 0x01);
    EXPECT_EQ(rec->port_id[2], 0x03);

    // The kernel's host is there for discovery: the name finds it.
    EXPECT_EQ(dvsysfs_get_vport_host_no(vp.wwpn), 30u);
    uint32_t before = 0;
    while (dvapi_get_api_priv_inst_from_user_instance(before))
        before++;
    // Freeing every record and rediscovering from sysfs must still find host 30 by its WWPN.
    dvapi_free_api_priv_data_mem();
    dvapi_free_api_phy_info_mem();
    uint32_t found = 0;
    dvsysfs_supported_driver_exist(&found);
    EXPECT_EQ(found, 4u) << "discovery sees the new virtual port beside the three ports";
    ASSERT_NE(record_named(vp.wwpn), nullptr);
    EXPECT_EQ(record_named(vp.wwpn)->host_no, 30u);
    (void)before;
}

// Each case after the first tears the fixture down and sets it up again, so every case starts from
// fresh records and counts.
TEST_F(DevAttr, CreationFallsBackToScsiHostAndUndoesWhatCannotBeRecorded)
{
    struct Case {
        const char *name;
        bool on_scsi_host;
        bool install;
        bool make_host;
        int fail_alloc;
        int32_t rc;
        uint32_t ext;
        // Lines the attribute received; a failure after creation writes the line a second time to
        // take the port back out.
        std::vector<std::string> lines;
    } cases[] = {
        {"scsi_host when fc_host has none", true, true, true, 0, 0, DV_EXT_OK, {kLine}},
        {"neither attribute", false, false, true, 0, 0, DV_EXT_NOT_FOUND, {}},
        {"record allocation fails", false, true, true, 1, 1, DV_EXT_FAILED, {kLine, kLine}},
        {"the kernel made no host", false, true, false, 0, 1, DV_EXT_FAILED, {kLine, kLine}},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        std::shared_ptr<dvsim::VportAttrs> attrs;
        if (c.install)
            attrs = dvsim::install_vports(*sim, 11, c.on_scsi_host);
        if (attrs)
            attrs->set_make_hosts(c.make_host);
        dvapi_priv_database *phys = port(11);
        dvapi_phy_info *phy = phys->phy_info;
        const uint32_t inuse = phy->vp_inuse;
        uint8_t map[sizeof phy->vp_map];
        std::memcpy(map, phy->vp_map, sizeof map);
        EXT_VPORT_PARAMS vp = new_vport();
        uint32_t ext = kSentinel;
        // Allocation number c.fail_alloc fails; 0 means none.
        dvsysfs_fail_alloc_at(c.fail_alloc);
        EXPECT_EQ(dvsysfs_create_vport(0, phys, &vp, &ext), c.rc);
        dvsysfs_fail_alloc_at(0);
        EXPECT_EQ(ext, c.ext);
        if (attrs) {
            EXPECT_EQ(attrs->lines(), c.lines);
            // A port that could not be recorded has its kernel host removed again, leaving none.
            EXPECT_EQ(attrs->hosts().size(), c.rc == 0 ? 1u : 0u) << "an undone port is removed again";
        }
        // The in-use count rises only when creation fully succeeds.
        EXPECT_EQ(phy->vp_inuse, inuse + (c.rc == 0 && c.ext == 0 ? 1 : 0));
        if (c.rc != 0) {
            // The vport map must match its copy from before the call, so a failed creation frees
            // the index it took.
            EXPECT_EQ(std::memcmp(map, phy->vp_map, sizeof map), 0) << "the index is given back";
        }
    }
}

// Deletion writes the same line to the attribute, removes the record and lowers the in-use count
// by one; the second part shows the count stops at 0.
TEST_F(DevAttr, DeletionReleasesTheRecordsAndNeverLowersTheCountBelowZero)
{
    auto vp_attrs = dvsim::install_vports(*sim, 11);
    dvapi_priv_database *phys = port(11);
    dvapi_phy_info *phy = phys->phy_info;
    EXT_VPORT_PARAMS vp = new_vport();
    uint32_t ext = kSentinel;
    ASSERT_EQ(dvsysfs_create_vport(0, phys, &vp, &ext), 0);
    ASSERT_EQ(ext, 0u);
    const uint32_t inuse = phy->vp_inuse;
    ASSERT_NE(record_named(vp.wwpn), nullptr);

    ext = kSentinel;
    EXPECT_EQ(dvsysfs_delete_vport(0, phys, &vp, &ext), 0);
    EXPECT_EQ(ext, 0u);
    // The create line and the delete line are identical.
    EXPECT_EQ(vp_attrs->lines(), (std::vector<std::string>{kLine, kLine}));
    EXPECT_EQ(record_named(vp.wwpn), nullptr);
    EXPECT_TRUE(vp_attrs->hosts().empty());
    EXPECT_EQ(phy->vp_inuse, inuse - 1);
    // Once deleted, the WWPN no longer resolves to any host.
    EXPECT_EQ(dvsysfs_get_vport_host_no(vp.wwpn), 0u);
    EXPECT_EQ(port(11), phys) << "the physical port stays";

    // Deleting with no matching record still lowers the count, but not below 0.
    phy->vp_inuse = 1;
    ASSERT_EQ(dvsysfs_create_vport(0, phys, &vp, &ext), 0);
    // Forced to 0 after the new port exists, so the deletion starts from a count that cannot drop
    // further; an unsigned count lowered below 0 would wrap.
    phy->vp_inuse = 0;
    EXPECT_EQ(dvsysfs_delete_vport(0, phys, &vp, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(phy->vp_inuse, 0u);
}

} // namespace

} // namespace devattr_tests
