// Statistics, remote-port link error counters, statistics reset, beacon,
// 10 Gbit MAC statistics and the supported-speed mask of sysfs ports.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/attrs.h"
#include "sim/fault.h"
#include "sim/sim.h"
#include "sim/sim_fabric.h"
#include "sim_ports.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The simulated fleet is two functions of one 0x7520 adapter, hosts 4 and 40. Host 4 has its
// beacon on, hex counter strings (one of them all ones), SCSI-host diagnostics, a MAC statistics
// attribute and one remote port with six link error words and three LUNs, two on channel 0 and one
// on channel 1. Host 40 has an unwritable beacon, no statistics and a LUN of its own, so any sum
// that strays across hosts shows in host 4's totals.
std::string fleet_json() {
    return R"({ "adapters": [
      { "device_id": "0x7520", "transport": "sysfs",
        "functions": [
          { "pci": "0000:03:00.0", "host": 4, "beacon": true,
            "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
            "statistics": { "tx_frames": "0x1F", "fcp_input_megabytes": "0x100000001",
                            "fcp_output_megabytes": "0x2", "dumped_frames": "0xffffffffffffffff",
                            "fcp_input_requests": "0x123456789" },
            "scsi_host": { "total_trc_aborts": "0x5", "diag_requests": "10", "diag_megabytes": "3" },
            "host_attrs": { "xgmac_stats": "ABCDEF" },
            "rports": [
              { "wwnn": "20:00:00:11:22:33:44:00", "wwpn": "21:00:00:11:22:33:44:00", "target": 0,
                "link_errors": [ "0x01000001", "0x01000002", "0x01000003", "0x01000004", "0x01000005",
                                 "0x01000006" ],
                "luns": [ { "lun": 0, "ioerr_cnt": "0x1", "iodone_cnt": "0x10" },
                          { "lun": 1, "ioerr_cnt": "0x2", "iodone_cnt": "0x20" },
                          { "lun": 0, "channel": 1, "ioerr_cnt": "0x100", "iodone_cnt": "0x100" } ] } ] },
          { "pci": "0000:03:00.1", "host": 40, "beacon_writable": false,
            "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02",
            "rports": [ { "wwnn": "20:00:00:11:22:33:44:40", "wwpn": "21:00:00:11:22:33:44:40",
                          "luns": [ { "lun": 0, "ioerr_cnt": "0x1000", "iodone_cnt": "0x1000" } ] } ] } ] }
    ] })";
}

class SysfsStats : public SimPorts {
protected:
    void SetUp() override {
        // Both functions must come up before a test runs. The fabric is installed after them so
        // the tests can inspect the requests sent through it.
        ASSERT_EQ(start(fleet_json()), 2u);
        fabric = dvsim::install_fabric(*sim);
    }
    // The ELS requests the driver's els attribute took.
    std::vector<dvsim::FabricRequest> els_requests() const {
        std::vector<dvsim::FabricRequest> out;
        // Filtering on the route keeps the RLS test's count at exactly one, even if other requests
        // reached the fabric.
        for (const auto &r : fabric->requests())
            if (r.legacy == "els")
                out.push_back(r);
        return out;
    }
    std::shared_ptr<dvsim::Fabric> fabric;
};

// ---- statistics ----

TEST_F(SysfsStats, CountersOfTheHostAndItsChannelZeroDevices) {
    // Removing one counter file shows that a missing counter reads as zero without failing the
    // call, since the status stays 0.
    remove("class/fc_host/host4/statistics/nos_count");
    EXT_HBA_PORT_STAT s{};
    uint32_t st = 0;
    EXPECT_EQ(dvsysfs_get_statistics(-1, port(4), &s, &st), 0);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(s.TxFrames, 31u);
    EXPECT_EQ(s.DumpedFrames, 0u); // the all-ones value counts as missing
    EXPECT_EQ(s.NosCount, 0u);
    // The 64-bit input megabyte count 0x100000001 arrives whole, not cut to its low word.
    EXPECT_EQ(s.InputMBytes, 0x100000001u);
    EXPECT_EQ(s.InputRequestCount, 0x123456789u);
    EXPECT_EQ(s.OutputMBytes, 2u);
    // ControllerErrorCount comes from total_trc_aborts (0x5) under the SCSI host.
    EXPECT_EQ(s.ControllerErrorCount, 5u);
    // 4:0:0:0 and 4:0:0:1; not 4:1:0:0 (channel 1) nor 40:0:0:0 (host 40).
    EXPECT_EQ(s.DeviceErrorCount, 3u);
    // This is the diagnostic requests (10) plus iodone_cnt of host 4's two channel-0 LUNs, 0x10 +
    // 0x20 = 0x30. The channel-1 LUN's 0x100 and host 40's 0x1000 are left out.
    EXPECT_EQ(s.TotalIoCount, 10u + 0x30u);
    EXPECT_EQ(s.TotalMBytes, 3u + 2u + 1u); // diag megabytes plus the low words of output and input
    EXPECT_EQ(s.Reserved2, 0u);
}

TEST_F(SysfsStats, StopsWithNothingReachedAndKeepsWhatItRead) {
    // Without the scsi_device class the device walk fails with status 9, yet the fields read
    // before it stay in the record.
    remove("class/scsi_device");
    EXT_HBA_PORT_STAT s{};
    uint32_t st = 0;
    dvsysfs_get_statistics(-1, port(4), &s, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(s.TxFrames, 31u);
    // Only the diagnostic requests (10) are counted, because no iodone count was added.
    EXPECT_EQ(s.TotalIoCount, 10u);
    EXPECT_EQ(s.TotalMBytes, 3u); // the megabyte sum comes after the devices

    // With the fc_host statistics folder gone as well, the call fails before writing anything, and
    // the 0xEE fill set below survives in TxFrames.
    remove("class/fc_host/host4/statistics");
    EXT_HBA_PORT_STAT none;
    std::memset(&none, 0xEE, sizeof none);
    dvsysfs_get_statistics(-1, port(4), &none, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(none.TxFrames, 0xEEEEEEEEu);
}

TEST_F(SysfsStats, ResetWritesOneAndAZeroByte) {
    // The status starts at 9 so a success is seen to overwrite it with 0.
    uint32_t st = 9;
    EXPECT_EQ(dvsysfs_reset_stats(port(4), &st), 0);
    EXPECT_EQ(st, 0u);
    // The simulator counts one reset, and a counter read afterwards gives 0x0.
    EXPECT_EQ(sim->stats_reset(4).resets(), 1u);
    EXPECT_EQ(read("class/fc_host/host4/statistics/tx_frames"), "0x0\n");

    // A write cut after its first byte fails with status 1, so a partial reset write is not taken
    // as success.
    sim->faults().add("reset_statistics.write", dvsim::Fault::torn_write(1));
    dvsysfs_reset_stats(port(4), &st);
    EXPECT_EQ(st, 1u);

    // Without a statistics folder, host 40's reset reports status 9.
    remove("class/fc_host/host40/statistics");
    dvsysfs_reset_stats(port(40), &st);
    EXPECT_EQ(st, 9u);
}

// ---- remote-port counters ----

TEST_F(SysfsStats, RemotePortCountersThroughRls) {
    EXT_DEST_ADDR dest{};
    // The remote port of host 4 is chosen by its WWPN alone, and the destination's other fields
    // stay zero.
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00};
    std::memcpy(dest.DestAddr.WWPN, wwpn, 8);
    EXT_HBA_PORT_STAT s;
    // The 0xEE fill shows which fields the call writes.
    std::memset(&s, 0xEE, sizeof s);
    uint32_t st = 9;
    EXPECT_EQ(dvsysfs_get_port_statistics(-1, port(4), &dest, &s, &st), 0);
    EXPECT_EQ(st, 0u);
    auto sent = els_requests();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes &req = sent[0].dout;
    // The request is 48 bytes: zeros at 0-7, the WWPN at 8-15, the addressing bytes at 20-21, the
    // command at 32 and zeros from 33 to the end.
    ASSERT_EQ(req.size(), 48u);
    EXPECT_EQ(Bytes(req.begin() + 8, req.begin() + 16), Bytes(wwpn, wwpn + 8));
    EXPECT_EQ(req[20], 0x01); // addressed by port name
    EXPECT_EQ(req[21], 0x00);
    EXPECT_EQ(req[32], 0x0F); // RLS
    EXPECT_EQ(Bytes(req.begin() + 33, req.end()), Bytes(15, 0));
    EXPECT_EQ(Bytes(req.begin(), req.begin() + 8), Bytes(8, 0));

    // The fleet's six link_errors words land in order in the six link counters.
    EXPECT_EQ(s.TotalLinkFailures, 0x01000001u);
    EXPECT_EQ(s.TotalLossOfSync, 0x01000002u);
    EXPECT_EQ(s.TotalLossOfSignals, 0x01000003u);
    EXPECT_EQ(s.PrimitiveSeqProtocolErrorCount, 0x01000004u);
    EXPECT_EQ(s.InvalidTransmissionWordCount, 0x01000005u);
    EXPECT_EQ(s.InvalidCRCCount, 0x01000006u);
    EXPECT_EQ(s.TxFrames, 0xEEEEEEEEu); // the other fields are not written
}

TEST_F(SysfsStats, RemotePortCountersFailuresLeaveRecordAndStatus) {
    struct Case {
        const char *what;
        std::optional<dvsim::FabricAnswer> answer; // none: the fabric's own
        const uint8_t *wwpn;
    };
    static const uint8_t known[8] = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00};
    static const uint8_t unknown[8] = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x99};
    dvsim::FabricAnswer reject;
    // A reject is a non-zero status that comes with a reply payload.
    reject.status = 1;
    reject.din = {0x01, 0, 0, 0, 0, 0x09, 0, 0};
    dvsim::FabricAnswer write_failed;
    // Here the pass-through itself fails with EIO.
    write_failed.error = EIO;
    dvsim::FabricAnswer part_taken; // the driver took only the header
    // Only 32 of the 48 request bytes are accepted, so the call must fail even though a reply
    // payload is present.
    part_taken.accept = 32;
    part_taken.din = {0x02, 0, 0, 0, 0, 0, 0, 1};
    // Each case must return 1, leave the caller's status at 77 and write no counter.
    const Case cases[] = {
        {"reject", reject, known},
        {"pass-through failed", write_failed, known},
        {"request taken in part", part_taken, known},
        {"no such remote port", std::nullopt, unknown},
    };
    for (const Case &c : cases) {
        // The handler's answer replaces the fabric's. std::nullopt lets the fabric answer itself,
        // which fails for the unknown WWPN.
        fabric->on([&](const dvsim::FabricRequest &) { return c.answer; });
        EXT_DEST_ADDR dest{};
        std::memcpy(dest.DestAddr.WWPN, c.wwpn, 8);
        EXT_HBA_PORT_STAT s;
        std::memset(&s, 0xEE, sizeof s);
        uint32_t st = 77;
        EXPECT_EQ(dvsysfs_get_port_statistics(-1, port(4), &dest, &s, &st), 1) << c.what;
        EXPECT_EQ(st, 77u) << c.what;
        EXPECT_EQ(s.TotalLinkFailures, 0xEEEEEEEEu) << c.what;
    }
    // A failed first or second allocation must end the call before any request reaches the fabric.
    for (int fail_at : {1, 2}) {
        fabric->clear_requests();
        dvsysfs_fail_alloc_at(fail_at);
        EXT_DEST_ADDR dest{};
        EXT_HBA_PORT_STAT s{};
        uint32_t st = 77;
        EXPECT_EQ(dvsysfs_get_port_statistics(-1, port(4), &dest, &s, &st), 1) << fail_at;
        // Setting 0 turns the injected allocation failure off before the next pass and the next
        // test.
        dvsysfs_fail_alloc_at(0);
        EXPECT_TRUE(fabric->requests().empty()) << fail_at;
    }
}

// ---- beacon ----

TEST_F(SysfsStats, BeaconReadsExactlyEnabled) {
    EXT_BEACON_CONTROL b{};
    uint32_t st = 9;
    // A successful read changes the status from 9 to 0.
    dvsysfs_get_beacon(-1, port(4), &b, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(b.State, 0x1ED0017u); // the fleet starts it on
    dvsysfs_get_beacon(-1, port(40), &b, &st);
    // Host 40's beacon is off in the fleet and reads as the other value.
    EXPECT_EQ(b.State, 0x1ED00FFu);

    // Text with a trailing newline is not the exact word, so it reads as off.
    write("class/scsi_host/host4/beacon", "enabled\n");
    dvsysfs_get_beacon(-1, port(4), &b, &st);
    EXPECT_EQ(b.State, 0x1ED00FFu);

    // With the attribute gone the call gives status 9 and leaves State as the caller set it.
    remove("class/scsi_host/host4/beacon");
    b.State = 5;
    dvsysfs_get_beacon(-1, port(4), &b, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(b.State, 5u);
}

TEST_F(SysfsStats, BeaconWriteSwitchesAndFailsHonestly) {
    struct Case {
        uint32_t state;
        bool on;
    };
    // The off value and an unknown value both switch the beacon off with status 0, and only
    // 0x1ED0017 switches it on.
    for (const Case &c : {Case{0x1ED00FF, false}, Case{0x1ED0017, true}, Case{0x1234, false}}) {
        EXT_BEACON_CONTROL b{};
        b.State = c.state;
        uint32_t st = 9;
        dvsysfs_set_beacon(-1, port(4), &b, &st);
        EXPECT_EQ(st, 0u) << c.state;
        EXPECT_EQ(sim->beacon(4).on(), c.on) << c.state;
    }

    EXT_BEACON_CONTROL on{};
    on.State = 0x1ED0017;
    uint32_t st = 9;
    // With the beacon write torn by the fault, the call fails with status 1 and the beacon stays
    // off.
    sim->faults().add("beacon.write", dvsim::Fault::torn_write(0, 1));
    dvsysfs_set_beacon(-1, port(4), &on, &st);
    EXPECT_EQ(st, 1u);
    EXPECT_FALSE(sim->beacon(4).on());

    // A beacon that cannot be written is not tried.
    dvsysfs_set_beacon(-1, port(40), &on, &st);
    EXPECT_EQ(st, 1u);
    EXPECT_FALSE(sim->beacon(40).on());

    // A missing beacon attribute gives status 9.
    remove("class/scsi_host/host4/beacon");
    dvsysfs_set_beacon(-1, port(4), &on, &st);
    EXPECT_EQ(st, 9u);
}

// ---- MAC statistics ----

TEST_F(SysfsStats, MacStatisticsFillTheStartOfTheBuffer) {
    // The 0xEE fill shows that bytes after the attribute's text are zeroed, not left as they were.
    Bytes buf(16, 0xEE);
    uint32_t st = 9;
    EXPECT_EQ(dvsysfs_get_xgmac_stats(-1, port(4), buf.data(), 16, &st), 0);
    EXPECT_EQ(st, 0u);
    Bytes want = {'A', 'B', 'C', 'D', 'E', 'F', '\n'};
    want.resize(16, 0);
    EXPECT_EQ(buf, want);

    // A buffer shorter than the text gets only its first bytes, with no terminator.
    Bytes small(4, 0xEE);
    dvsysfs_get_xgmac_stats(-1, port(4), small.data(), 4, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(small, (Bytes{'A', 'B', 'C', 'D'}));

    // Host 40 has no MAC statistics, so the call returns 1 and leaves status 9, but the buffer has
    // already been cleared.
    EXPECT_EQ(dvsysfs_get_xgmac_stats(-1, port(40), buf.data(), 16, &st), 1);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(buf, Bytes(16, 0));
}

// ---- supported speeds ----

TEST_F(SysfsStats, SupportedSpeedsFromTheAttributeOrTheDeviceDefault) {
    struct Case {
        const char *text;
        uint32_t mask;
    };
    // The mask is the OR of one bit per listed speed. 4 Gbit is the bit shared by the first and
    // third cases (0x38 & 0x0B = 0x08), and 10 Gbit is 0x04. Text naming no speed falls back to
    // the default of the device ID's group.
    const Case cases[] = {
        {"4 Gbit, 8 Gbit, 16 Gbit", 0x38}, {"10 Gbit", 0x04}, {"1 Gbit, 2 Gbit, 4 Gbit", 0x0B},
        {"unknown", 0x70}, // the jhxx group's default
        {"", 0x70},
    };
    for (const Case &c : cases) {
        write("class/fc_host/host4/supported_speeds", c.text);
        uint32_t mask = 0, st = 9;
        dvsysfs_get_hbaport_supported_speeds(port(4), &mask, &st);
        EXPECT_EQ(st, 0u) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }

    // A device ID of no group, and a port without a PCI device path.
    dvapi_priv_database *p = port(4);
    // The device ID is changed on the port's record and put back afterwards, so the port reads as
    // 0x7520 again.
    const uint16_t saved_id = p->phy_info->device_id;
    p->phy_info->device_id = 0x7525;
    uint32_t mask = 0, st = 9;
    dvsysfs_get_hbaport_supported_speeds(p, &mask, &st);
    // The attribute still holds the empty text from the last case, so the default for an ID in no
    // group applies.
    EXPECT_EQ(mask, 0x01u);
    p->phy_info->device_id = saved_id;

    std::string saved = p->phys_path;
    // With an empty PCI device path the call fails with status 9 and leaves the mask as it was.
    p->phys_path[0] = 0;
    mask = 0xAB;
    st = 0;
    dvsysfs_get_hbaport_supported_speeds(p, &mask, &st);
    EXPECT_EQ(st, 9u);
    EXPECT_EQ(mask, 0xABu);
    // Restoring the path keeps the port's record as it was for the rest of the fixture.
    snprintf(p->phys_path, sizeof p->phys_path, "%s", saved.c_str());
}

} // namespace
