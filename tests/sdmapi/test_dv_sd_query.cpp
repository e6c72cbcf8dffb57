// The public adapter, port, chip and statistics queries over a loaded API: an
// ioctl fleet for the copies and the result rules, a sysfs fleet for the
// congestion fields, the supported speeds and the statistics reset.
#include "ioctl_fleet.h"

#include "common/core/core_trc.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_forklock.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sysfs_vendor.h"
#include "sim/sim_bsg.h"
#include "tests/child_wait.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Host 5 (and its virtual port, host 7) and host 6 on a jgxx adapter; host 9 on
// a converged adapter, both behind the new node.
const char *kFleet = R"({ "adapters": [
  { "serial_num": "ABC1234D00042", "model_name": "DV2742-ABCDEFGHIJKL", "driver": "dvfcdrv",
    "driver_version": "10.02.09.100-k", "transport": "ioctl-new", "device_id": "0x7460",
    "firmware": { "fw_version": "9.08.02", "optrom_bios_version": "3.65", "optrom_fw_version": "9.8.2",
                  "optrom_efi_version": "7.5", "optrom_fcode_version": "4.12.1" },
    "functions": [
      { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
        "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
        "statistics": { "lip_count": "0x2", "link_failure_count": "0x3", "loss_of_sync_count": "0x4",
                        "loss_of_signal_count": "0x5", "prim_seq_protocol_err_count": "0x6",
                        "invalid_tx_word_count": "0x7", "invalid_crc_count": "0x8",
                        "fcp_input_requests": "0x10", "fcp_output_requests": "0x20" },
        "vports": [ { "wwnn": "20:01:00:0e:1e:00:00:01", "wwpn": "21:01:00:0e:1e:00:00:01",
                      "host": 7, "port_id": "0x010201" } ] },
      { "pci": "0000:03:00.1", "host": 6,
        "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02" } ] },
  { "serial_num": "CNA0000A00009", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x8310",
    "functions": [
      { "pci": "0000:05:00.2", "host": 9,
        "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] }
] })";

// Opens the port of SCSI host `host` among the first `n` instances.
int open_host(uint32_t host, uint32_t n = 8)
{
    for (uint32_t i = 0; i < n; i++) {
        int h = 0;
        if (SDOpenDevice(i, &h) != 0)
            break;
        if (check_handle(static_cast<uint32_t>(h))->host_no == host)
            return h;
    }
    ADD_FAILURE() << "no port of host " << host;
    return 0;
}

class SdQuery : public ioctltest::IoctlSim {
protected:
    void SetUp() override { start(dvsim::Fleet::from_json(kFleet)); }
    void TearDown() override
    {
        if (api_priv_database)
            dvapi_unload_lib();
        IoctlSim::TearDown();
    }
    dvapi_priv_database *port_of(int h) { return check_handle(static_cast<uint32_t>(h)); }
};

TEST_F(SdQuery, NodePropertyIsCopiedFieldByField)
{
    int h = open_host(5);
    drv->port(5).node.PortCount = 5;
    drv->port(5).node.DriverAttr = 0x11;
    drv->port(5).node.FWAttr = 0x22;
    drv->port(5).node.BIValid = 0xFF; // the driver's own bits count for nothing
    DEVICENODEPROPERTY p;
    std::memset(&p, 0xAA, sizeof p);
    p.BIValid = 0x100;
    ASSERT_EQ(SDGetHbaDeviceNodeProperty(h, &p), 0u);
    EXPECT_EQ(p.WWN[7], 0x01);
    EXPECT_STREQ(p.Manufacturer, "Dravik Corporation");
    // A 19-character model is cut to 15 and terminated; bytes 16 to 31 stay.
    EXPECT_STREQ(p.Model, "DV2742-ABCDEFGH");
    EXPECT_EQ(static_cast<uint8_t>(p.Model[16]), 0xAA);
    EXPECT_EQ(static_cast<uint8_t>(p.Model[31]), 0xAA);
    EXPECT_STREQ(reinterpret_cast<char *>(p.SerialNumber), port_of(h)->phy_info->serial_num);
    EXPECT_STREQ(p.DriverVersion, "10.02.09.100-k");
    EXPECT_STREQ(p.FirmwareVersion, "9.08.02");
    EXPECT_STREQ(p.OptionRomVersion, "3.65");
    EXPECT_EQ(p.NumberOfPorts, 1) << "a physical port whatever the driver's count";
    EXPECT_EQ(p.InterfaceType, 1);
    EXPECT_EQ(p.DriverAttributes, 0x11u);
    EXPECT_EQ(p.FirmwareAttributes, 0x22u);
    EXPECT_EQ(p.BIFwVersion[0], 9);
    EXPECT_EQ(p.BIEfiVersion[1], 5);
    EXPECT_EQ(p.BIFCodeVersion[2], 1);
    EXPECT_EQ(p.BIValid, 0x100u | BIVALID_FW | BIVALID_EFI | BIVALID_FCODE | BIVALID_BIOS);
    // Not a jhxx/jkxx chip: the MPI and PEP fields stay as they were.
    EXPECT_EQ(p.MpiFwVersion[0], 0xAA);
    EXPECT_EQ(p.BIPepFwVersion[0], 0xAA);
    EXPECT_EQ(p.Reserved[0], 0xAAAAAAAAu);

    // A virtual port reports the driver's port count.
    int v = open_host(7);
    DEVICENODEPROPERTY vp{};
    ASSERT_EQ(SDGetHbaDeviceNodeProperty(v, &vp), 0u);
    EXPECT_EQ(vp.InterfaceType, 3);
    EXPECT_EQ(vp.NumberOfPorts, 1) << "the first virtual port's index";
}

TEST_F(SdQuery, BootImageValidityIsJudgedFromTheVersions)
{
    struct Case {
        const char *bios;
        uint8_t fw[4], efi[4], fcode[4];
        uint32_t valid;
    } cases[] = {
        {"3.65", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, BIVALID_BIOS},
        {"0.00", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {"10.00", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0}, // contains "0.00"
        {"", {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}, BIVALID_BIOS | BIVALID_FW},
        {"0.00", {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, BIVALID_EFI | BIVALID_FCODE},
    };
    int h = open_host(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bios);
        EXT_HBA_NODE &n = drv->port(5).node;
        std::memset(n.OptRomVersion, 0, sizeof n.OptRomVersion);
        std::memcpy(n.OptRomVersion, c.bios, std::strlen(c.bios));
        std::memcpy(n.BIFwVersion, c.fw, 4);
        std::memcpy(n.BIEfiVersion, c.efi, 4);
        std::memcpy(n.BIFCodeVersion, c.fcode, 4);
        DEVICENODEPROPERTY p{};
        ASSERT_EQ(SDGetHbaDeviceNodeProperty(h, &p), 0u);
        EXPECT_EQ(p.BIValid, c.valid);
    }
}

// Rule A for the node, port and converged data; rule B for the others: what
// an extended status from the driver gives, and whether the record is filled.
TEST_F(SdQuery, ResultRulesByExtendedStatus)
{
    struct Case {
        dvsim::Fault fault;
        uint32_t node;      // node property result
        bool node_filled;
        uint32_t chip;      // chip property result
    } cases[] = {
        {dvsim::Fault::ext_status(DV_EXT_DATA_OVERRUN), SDERR_DATA_OVERRUN, true, SDERR_DATA_OVERRUN},
        {dvsim::Fault::ext_status(DV_EXT_DATA_UNDERRUN), SDERR_DATA_UNDERRUN, true, SDERR_DATA_UNDERRUN},
        {dvsim::Fault::ext_status(DV_EXT_REFUSED), SDERR_NOT_SUPPORTED, false, SDERR_NOT_SUPPORTED},
        {dvsim::Fault::ext_status(44), SDERR_NOT_SUPPORTED, false, SDERR_NOT_SUPPORTED},
        {dvsim::Fault::ext_status(DV_EXT_BUSY), SDERR_DEVICE_BUSY, false, SDERR_DEVICE_BUSY},
        // A SCSI-status answer without a detail status is still a failure.
        {dvsim::Fault::ext_status(DV_EXT_SCSI_STATUS), SDERR_UNKNOWN, false, SDERR_UNKNOWN},
        {dvsim::Fault::error(EIO), EIO, false, EIO},
    };
    int h = open_host(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        sim->faults().add("ioctl:0x0:1", c.fault);
        sim->faults().add("ioctl:0x0:8", c.fault);
        DEVICENODEPROPERTY n{};
        EXPECT_EQ(SDGetHbaDeviceNodeProperty(h, &n), c.node);
        EXPECT_EQ(n.WWN[7], c.node_filled ? 0x01 : 0x00);
        CHIPPROPERTY chip{};
        EXPECT_EQ(SDGetHbaDeviceChipProperty(h, &chip), c.chip);
        EXPECT_EQ(chip.DeviceID, 0) << "rule B copies nothing on any status";
        sim->faults().clear();
    }
}

TEST_F(SdQuery, PortPropertyMapsStateTypeAndModeAndTakesTheSpeedQuerysResult)
{
    struct Case {
        uint16_t type, state, mode;
        uint8_t port_type, port_state, mode_out;
    } cases[] = {
        {1, 0, 1, 1, 1, 1},
        {2, 1, 2, 2, 2, 2},
        {3, 2, 0, 0xAA, 3, 0xAA}, // type 3 and mode 0 keep the caller's values
        {0, 7, 3, 0xAA, 2, 0xAA},
    };
    int h = open_host(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        EXT_HBA_PORT &hp = drv->port(5).port;
        hp.Type = c.type;
        hp.State = c.state;
        hp.Mode = c.mode;
        hp.Id[0] = 0x55; // not part of the port ID
        hp.LinkState6 = 0x66;
        DEVICEPORTPROPERTY p;
        std::memset(&p, 0xAA, sizeof p);
        ASSERT_EQ(SDGetHbaDevicePortProperty(h, 0, &p), 0u);
        EXPECT_EQ(p.PortType, c.port_type);
        EXPECT_EQ(p.PortState, c.port_state);
        EXPECT_EQ(p.ConnectionMode, c.mode_out);
        EXPECT_EQ(p.PortID[0], 0x01);
        EXPECT_EQ(p.PortID[1], 0x02);
        EXPECT_EQ(p.PortID[2], 0x00);
        EXPECT_EQ(p.PortSpeed, 0x16u);
        EXPECT_EQ(p.LinkState6, 0x66);
        // The fc_host attribute, not the driver's own field.
        EXPECT_EQ(p.SupportedSpeed, 0x08 | 0x10 | 0x20);
        EXPECT_EQ(static_cast<uint8_t>(p.DeviceName[0]), 0xAA);
        EXPECT_EQ(p.ScmCurrentEvents, 0xAAAA) << "not a jhxx/jkxx chip";
    }

    // No physical path: the record is filled and the call says "Device not found".
    port_of(h)->phys_path[0] = 0;
    DEVICEPORTPROPERTY p{};
    EXPECT_EQ(SDGetHbaDevicePortProperty(h, 0, &p), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(p.WWN[7], 0x01);
    EXPECT_EQ(p.SupportedSpeed, 0);

    // Overrun from the port query is the speed query's result then: 0.
    std::strcpy(port_of(h)->phys_path, "/dev/dvfcdrv");
    sim->faults().add("ioctl:0x0:2", dvsim::Fault::ext_status(DV_EXT_DATA_OVERRUN, 1));
    EXPECT_EQ(SDGetHbaDevicePortProperty(h, 0, &p), 0u);
    sim->faults().add("ioctl:0x0:2", dvsim::Fault::ext_status(DV_EXT_REFUSED, 1));
    EXPECT_EQ(SDGetHbaDevicePortProperty(h, 0, &p), SDERR_NOT_SUPPORTED);
}

TEST_F(SdQuery, ChipDriverAndFirmwareProperties)
{
    drv->port(6).capabilities = 0x1122334455667788ull;
    int h = open_host(6);
    EXT_CHIP &c = drv->port(6).chip;
    c.PciSlotNumber = 0x77; // the driver's slot field is not used
    c.PcieLinkCap = 0xABCD1234;
    c.OutMbx[7] = 0x4007;
    CHIPPROPERTY chip;
    std::memset(&chip, 0xAA, sizeof chip);
    ASSERT_EQ(SDGetHbaDeviceChipProperty(h, &chip), 0u);
    EXPECT_EQ(chip.DeviceID, 0x7460);
    EXPECT_EQ(chip.PciBusNumber, 3);
    EXPECT_EQ(chip.PciSlotNumber, 1) << "device 0, function 1";
    EXPECT_EQ(chip.PcieLinkCap, 0x1234);
    EXPECT_EQ(chip.OutMbx[7], 0x4007);
    EXPECT_EQ(chip.PortNumber, 2);
    EXPECT_EQ(chip.Reserved1, 0xAA);

    EXT_DRIVER &d = drv->port(6).driver;
    d.Attrib = 1;
    d.InternalFlags[3] = 5;
    d.ExtAttributes = 6;
    DRIVERPROPERTY dp{};
    ASSERT_EQ(SDGetHbaDeviceDriverProperty(h, &dp), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dp.Version)), "10.02.09.100-k");
    EXPECT_EQ(dp.TargetsPerBus, 512);
    EXPECT_EQ(dp.MaximumTransferLen, 0x100000u);
    EXPECT_EQ(dp.Attributes, 1u);
    EXPECT_EQ(dp.InternalFlags[3], 5u);
    EXPECT_EQ(dp.ExtAttributes, 6u);

    drv->port(6).fw.Attrib = 0xDEAD; // not used
    drv->port(6).fw.Version[3] = 9;  // only three bytes are copied
    FIRMWAREPROPERTY fp;
    std::memset(&fp, 0xAA, sizeof fp);
    ASSERT_EQ(SDGetHbaDeviceFirmwareProperty(h, &fp), 0u);
    EXPECT_EQ(fp.Version[0], 9);
    EXPECT_EQ(fp.Version[2], 2);
    EXPECT_EQ(fp.Version[3], 0xAA);
    EXPECT_EQ(fp.Attributes, 0x55667788u);
    EXPECT_EQ(fp.AttributesExtended, 0x11223344u);
}

TEST_F(SdQuery, StatisticsOfThePortAndOfARemotePort)
{
    int h = open_host(5);
    STATISTICS s;
    std::memset(&s, 0xAA, sizeof s);
    ASSERT_EQ(SDGetStatistics(h, 0, &s), 0u);
    EXPECT_EQ(s.LipResetCount, 2u);
    EXPECT_EQ(s.LinkFailureCount, 3u);
    EXPECT_EQ(s.LossOfSyncCount, 4u);
    EXPECT_EQ(s.LossOfSignalCount, 5u);
    EXPECT_EQ(s.PrimitiveSeqProtocolErrorCount, 6u);
    EXPECT_EQ(s.InvalidTransmissionWordCount, 7u);
    EXPECT_EQ(s.InvalidCRCCount, 8u);
    EXPECT_EQ(s.IOCount, 0x30u);
    EXPECT_EQ(s.InterruptCount, 0xAAAAAAAAu) << "not written";
    EXPECT_EQ(s.CongestionAlarm, 0xAAAAAAAAAAAAAAAAull) << "not a jhxx/jkxx chip";

    // The SCSI status of a failed statistics query reaches the caller; a
    // failed query whose SCSI status reads GOOD still fails.
    const struct {
        uint32_t detail;
        SD_UINT32 want;
    } scsi_answers[] = {{8, SDERR_SCSI_BUSY}, {0, SDERR_UNKNOWN}};
    for (const auto &c : scsi_answers) {
        SCOPED_TRACE(c.detail);
        drv->on(0x06, [&c](const dvsim::IoctlRequest &) {
            dvsim::IoctlAnswer a;
            a.status = DV_EXT_SCSI_STATUS;
            a.detail = c.detail;
            return a;
        });
        std::memset(&s, 0xAA, sizeof s);
        EXPECT_EQ(SDGetStatistics(h, 0, &s), c.want);
        EXPECT_EQ(s.IOCount, 0xAAAAAAAAu) << "nothing copied";
        drv->clear_scripts();
    }

    DESTINATIONADDRESS addr{};
    addr.AddressType = SD_ADDRESS_PORT_ID;
    EXPECT_EQ(SDGetStatisticsFC(h, 0, &addr, &s), SDERR_INVALID_PARAMETER);
    addr.AddressType = SD_ADDRESS_PORT_WWN;
    const uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x70};
    std::memcpy(addr.AddressUsing.PortWWN, wwpn, 8);
    drv->clear_requests();
    STATISTICS r{};
    ASSERT_EQ(SDGetPortStatisticsFC(h, 0, &addr, &r), 0u);
    EXPECT_EQ(r.InvalidCRCCount, 8u);
    auto reqs = drv->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].subcode, 0x70);
    EXT_DEST_ADDR sent{};
    ASSERT_EQ(reqs[0].request.size(), sizeof sent);
    std::memcpy(&sent, reqs[0].request.data(), sizeof sent);
    EXPECT_EQ(std::memcmp(sent.DestAddr.WWPN, wwpn, 8), 0);
    EXPECT_EQ(sent.DestType, 2);
    EXPECT_EQ(sent.Lun, 0);
}

TEST_F(SdQuery, StatisticsResetIsForSysfsPortsOnly)
{
    int h = open_host(5);
    EXPECT_EQ(SDResetStatistics(h, 0), SDERR_NOT_SUPPORTED);
}

TEST_F(SdQuery, ConvergedPortData)
{
    int fc = open_host(5);
    int h = open_host(9);
    uint8_t buf[8192] = {};
    uint32_t size = 128;
    EXPECT_EQ(SDGetCnaPortData(h, 0, 1, nullptr, &size), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDGetCnaPortData(0x7777, 0, 1, buf, &size), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetCnaPortData(fc, 0, 1, buf, &size), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(SDGetCnaPortData(h, 0, 9, buf, &size), SDERR_INVALID_PARAMETER);

    // Operation 1: exactly 128 bytes; the fabric parameter only when the driver lacks bit 0x200.
    EXT_CNA_PORT &cna = drv->port(9).cna;
    cna.VLanId = 1002;
    cna.VNPortMACAddress[5] = 0x03;
    for (uint16_t fabric : {uint16_t{0x12}, uint16_t{0x212}}) {
        SCOPED_TRACE(fabric);
        cna.FabricParam = fabric;
        CNAPORTPROPERTY p;
        std::memset(&p, 0xAA, sizeof p);
        size = 127;
        EXPECT_EQ(SDGetCnaPortData(h, 0, 1, reinterpret_cast<uint8_t *>(&p), &size), SDERR_INVALID_PARAMETER);
        size = 128;
        ASSERT_EQ(SDGetCnaPortData(h, 0, 1, reinterpret_cast<uint8_t *>(&p), &size), 0u);
        EXPECT_EQ(p.VLanId, 1002);
        EXPECT_EQ(p.VNPortMACAddress[5], 0x03);
        EXPECT_EQ(p.FabricParam, fabric & 0x200 ? 0xAAAA : 0x8000);
        EXPECT_EQ(p.Reserved0, 0xAAAA);
    }
    // Rule A with one exception: data over- or underrun counts as success.
    sim->faults().add("ioctl:0x0:9", dvsim::Fault::ext_status(DV_EXT_DATA_UNDERRUN, 1));
    EXPECT_EQ(SDGetCnaPortData(h, 0, 1, buf, &size), 0u);

    // Operation 2: at least 64 bytes; the length the driver returned.
    drv->port(9).dcbx.assign(100, 0x5A);
    size = 50;
    EXPECT_EQ(SDGetCnaPortData(h, 0, 2, buf, &size), SDERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 64u);
    size = 512;
    ASSERT_EQ(SDGetCnaPortData(h, 0, 2, buf, &size), 0u);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(buf[99], 0x5A);
    // A caller's buffer larger than the 4096-byte scratch: the driver is never
    // told more room than the scratch has.
    drv->port(9).dcbx.assign(5000, 0x6B);
    drv->clear_requests();
    size = sizeof buf;
    EXPECT_EQ(SDGetCnaPortData(h, 0, 2, buf, &size), SDERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(drv->requests().size(), 1u);
    EXPECT_EQ(drv->requests()[0].response_len, 4096u);
    drv->port(9).dcbx.assign(4096, 0x6C);
    size = sizeof buf;
    ASSERT_EQ(SDGetCnaPortData(h, 0, 2, buf, &size), 0u);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(buf[4095], 0x6C);

    // Operation 3: 8 + 24 bytes per valid version.
    dvapi_phy_info *phy = port_of(h)->phy_info;
    phy->fcoe_valid = 0x4 | 0x10;
    size = 50;
    EXPECT_EQ(SDGetCnaPortData(h, 0, 3, buf, &size), SDERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 56u);
    // With room: the flash MPI version, then the NIC BIOS version, in bit
    // order; a larger buffer comes back zeroed past the entries.
    const uint8_t mpi[3] = {1, 2, 3}, bios[2] = {3, 20};
    std::memcpy(phy->mpi_flash_ver, mpi, sizeof mpi);
    std::memcpy(phy->nic_bios_ver, bios, sizeof bios);
    for (uint32_t room : {56u, 200u}) {
        SCOPED_TRACE(room);
        std::memset(buf, 0xAA, sizeof buf);
        size = room;
        ASSERT_EQ(SDGetCnaPortData(h, 0, 3, buf, &size), 0u);
        EXPECT_EQ(size, room);
        ADAPTERREGIONVERSION head{};
        REGIONVERSION e[2]{};
        std::memcpy(&head, buf, 8);
        std::memcpy(e, buf + 8, sizeof e);
        EXPECT_EQ(head.Length, 2u);
        EXPECT_EQ(e[0].Region, 0x40);
        EXPECT_EQ(e[0].Location, 0) << "in flash";
        EXPECT_EQ(e[0].VersionLength, 3);
        EXPECT_EQ(std::vector<uint8_t>(e[0].Version, e[0].Version + 3), std::vector<uint8_t>(mpi, mpi + 3));
        EXPECT_EQ(e[1].Region, 0x2E);
        EXPECT_EQ(e[1].VersionLength, 2);
        EXPECT_EQ(std::vector<uint8_t>(e[1].Version, e[1].Version + 2), std::vector<uint8_t>(bios, bios + 2));
        EXPECT_EQ(std::vector<uint8_t>(buf + 56, buf + room), std::vector<uint8_t>(room - 56, 0));
        EXPECT_EQ(buf[room], 0xAA) << "nothing past the caller's size";
    }
}

// jhxx and jkxx: the node record carries the running MPI and PEP versions from
// the driver and the flash ones from the adapter's MPI and PEP regions, read
// through the adapter's own region table.
// A jkxx (host 12) and a jhxx adapter (host 14) on ioctl, each with its MPI
// and PEP regions in flash and running versions from the driver.
std::string mpi_pep_fleet()
{
    auto adapter = [](const char *id, const char *flash_size, const char *pci, int host) {
        const std::string h = std::to_string(host);
        return std::string(R"({ "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": ")") + id +
               R"(", "serial_num": "DVQ00000)" + h + R"(",
    "firmware": { "fw_version": "9.08.02", "mpi_version": "3.1.4", "pep_version": "2.7.1" },
    "flash": { "size": ")" + flash_size + R"(", "sector_size": "0x1000",
               "regions": [ { "code": "0xD3", "start": "0x20000", "size": "0x1000" },
                            { "code": "0xD1", "start": "0x21000", "size": "0x1000" } ] },
    "functions": [ { "pci": ")" + pci + R"(", "host": )" + h + R"(,
                     "wwnn": "20:00:00:0e:1e:00:00:)" + h + R"(", "wwpn": "21:00:00:0e:1e:00:00:)" + h + R"(" } ] })";
    };
    return R"({ "adapters": [ )" + adapter("0x7800", "0x100000", "0000:07:00.0", 12) + ", " +
           adapter("0x7520", "0x400000", "0000:08:00.0", 14) + " ] }";
}

class SdQueryMpiPep : public SdQuery {
protected:
    void SetUp() override { start(dvsim::Fleet::from_json(mpi_pep_fleet())); }
    // An MPI region: the four version bytes at 19, 23, 27 and 31.
    static std::vector<uint8_t> mpi_region(uint8_t base)
    {
        std::vector<uint8_t> r(0x1000, 0);
        for (int i = 0; i < 4; i++)
            r[19 + 4 * i] = static_cast<uint8_t>(base + i);
        return r;
    }
    // A PEP region: the four version bytes from 79 down.
    static std::vector<uint8_t> pep_region(uint8_t base)
    {
        std::vector<uint8_t> r(0x1000, 0);
        for (int i = 0; i < 4; i++)
            r[79 - i] = static_cast<uint8_t>(base + i);
        return r;
    }
};

TEST_F(SdQueryMpiPep, NodePropertyTakesRunningAndFlashVersions)
{
    using V4 = std::vector<uint8_t>;
    ASSERT_TRUE(sim->flash("0000:07:00.0").write(0x20000, mpi_region(0x10)));
    ASSERT_TRUE(sim->flash("0000:07:00.0").write(0x21000, pep_region(0x20)));
    ASSERT_TRUE(sim->flash("0000:08:00.0").write(0x20000, mpi_region(0x30)));
    ASSERT_TRUE(sim->flash("0000:08:00.0").write(0x21000, std::vector<uint8_t>(0x1000, 0)));
    struct Case {
        const char *what;
        uint32_t host;
        bool no_table;
        SD_UINT32 status;
        V4 flash_mpi, flash_pep;
        uint32_t valid; // of the MPI and PEP bits
    } cases[] = {
        {"jkxx: both flash versions", 12, false, SDERR_SUCCESS, {0x10, 0x11, 0x12, 0x13}, {0x20, 0x21, 0x22, 0x23},
         BIVALID_MPI | BIVALID_PEP},
        {"jhxx: an empty PEP region gives no PEP bit", 14, false, SDERR_SUCCESS, {0x30, 0x31, 0x32, 0x33}, {0, 0, 0, 0},
         BIVALID_MPI},
        {"jhxx without its table: the table's status, no flash versions", 14, true, SDERR_UNKNOWN,
         {0xAA, 0xAA, 0xAA, 0xAA}, {0xAA, 0xAA, 0xAA, 0xAA}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int h = open_host(c.host);
        dvapi_phy_info *phy = port_of(h)->phy_info;
        INT_OPT_ROM_LAYOUT *table = phy->pflt_layout;
        ASSERT_NE(table, nullptr) << "discovery read the adapter's table";
        if (c.no_table)
            phy->pflt_layout = nullptr;
        DEVICENODEPROPERTY p;
        std::memset(&p, 0xAA, sizeof p);
        p.BIValid = 0;
        EXPECT_EQ(SDGetHbaDeviceNodeProperty(h, &p), c.status);
        phy->pflt_layout = table;
        EXPECT_EQ(V4(p.MpiFwVersion, p.MpiFwVersion + 3), V4({3, 1, 4})) << "running, from the driver";
        EXPECT_EQ(V4(p.PepFwVersion, p.PepFwVersion + 3), V4({2, 7, 1}));
        EXPECT_EQ(V4(p.BIMpiFwVersion, p.BIMpiFwVersion + 4), c.flash_mpi);
        EXPECT_EQ(V4(p.BIPepFwVersion, p.BIPepFwVersion + 4), c.flash_pep);
        EXPECT_EQ(p.BIValid & (BIVALID_MPI | BIVALID_PEP), c.valid);
    }
}

TEST_F(SdQuery, EveryCallChecksTheHandleFirst)
{
    const int bad = 0x4242;
    int h = open_host(5);
    (void)h;
    DEVICENODEPROPERTY n{};
    DEVICEPORTPROPERTY p{};
    CHIPPROPERTY c{};
    DRIVERPROPERTY d{};
    FIRMWAREPROPERTY f{};
    STATISTICS s{};
    DESTINATIONADDRESS a{};
    a.AddressType = SD_ADDRESS_PORT_WWN;
    EXPECT_EQ(SDGetHbaDeviceNodeProperty(bad, &n), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetHbaDevicePortProperty(bad, 0, &p), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetHbaDeviceChipProperty(bad, &c), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetHbaDeviceDriverProperty(bad, &d), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetHbaDeviceFirmwareProperty(bad, &f), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetStatistics(bad, 0, &s), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetStatisticsFC(bad, 0, &a, &s), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDResetStatistics(bad, 0), SDERR_INVALID_HANDLE);
    EXPECT_EQ(n.WWN[7] | p.WWN[7] | c.DeviceID | d.NumberOfBus | f.Version[0] | s.IOCount, 0u);

    std::string out = traced([&] { SDGetHbaDeviceNodeProperty(bad, &n); });
    EXPECT_NE(out.find("SDGetHbaDeviceNodeProperty: check_handle failed. handle=16962"), std::string::npos) << out;
}

TEST_F(SdQuery, TheIdleEntryPointsLookAtNothing)
{
    // Nothing loaded, garbage everywhere: each answers "Command not supported".
    auto *junk = reinterpret_cast<uint8_t *>(uintptr_t{0x10});
    const std::vector<std::function<SD_UINT32()>> calls = {
        [&] { return SDGetDriverParameters(-1, 7, reinterpret_cast<DRIVERNVRAMPARAMS *>(junk)); },
        [&] { return SDGetFirmWare(-1, 7, 99, reinterpret_cast<SD_PINT8>(junk)); },
        [&] { return SDGetFirmWareParameter(-1, 7, 99, junk); },
        [&] { return SDGetFlash(-1, 7, 99, junk); },
        [&] { return SDGetFirmwareCode(-1, 7, junk, 99); },
        [&] { return SDGetFirmwareParameters(-1, 7, reinterpret_cast<FIRMWARENVRAMPARAMS *>(junk)); },
        [&] { return SDMapScsiTargetToVolumes(7, reinterpret_cast<TARGETINFORMATION *>(junk), nullptr, 99); },
        [&] { return SDMapVolumeToScsiTarget(nullptr, nullptr, reinterpret_cast<TARGETINFORMATION *>(junk)); },
        [&] { return SDEnableDebugTrace(reinterpret_cast<int *>(junk), nullptr, 99); },
        [&] { return SDSendElsRnid(-1, reinterpret_cast<FABRICADDRESS *>(junk), 1, junk, 99); },
    };
    for (const auto &call : calls)
        EXPECT_EQ(call(), SDERR_NOT_SUPPORTED);
}

TEST_F(SdQuery, TheChipTypeTestsReadTheRealPortProperty)
{
    int h = open_host(5);
    const core_trc_calls *prev = core_trc_install(nullptr);
    DEVICEPORTPROPERTY p{};
    EXPECT_EQ(core_trc->get_port_property(h, 0, &p), 0u);
    EXPECT_EQ(p.WWN[7], 0x01);
    EXPECT_EQ(core_trc->get_port_property(0x4242, 0, &p), SDERR_INVALID_HANDLE);
    core_trc_install(prev);
}

TEST_F(SdQuery, FruPulseOverIoctlStopsAtAFailedCallAndReportsTheLastStatus)
{
    int h = open_host(5);
    dvapi_priv_database *port = port_of(h);
    // The read (sub-code 2) answers the register; writes answer status 5.
    std::vector<uint8_t> written;
    drv->on(0x1C, [&](const dvsim::IoctlRequest &r) {
        dvsim::IoctlAnswer a;
        if (r.subcode == 2) {
            dva_status_reg reg{};
            reg.status_reg = 0x1F;
            const auto *b = reinterpret_cast<const uint8_t *>(&reg);
            a.response = std::vector<uint8_t>(b, b + sizeof reg);
        } else {
            written.push_back(r.request.size() > 6 ? r.request[6] : 0xFF);
            a.status = 5;
        }
        return a;
    });
    uint32_t ext = 99;
    drv->clear_requests();
    // The first write is refused: the pulse stops there, with its status.
    EXPECT_EQ(dvapi_pulse_fru_status(port->oshandle, port, &ext), 0);
    EXPECT_EQ(written, (std::vector<uint8_t>{0x0F}));
    EXPECT_EQ(ext, 5u) << "the last request's status";
    auto reqs = drv->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].response_len, 0u) << "writes send the record only";

    // A read the driver fails makes no write.
    drv->on(0x1C, [](const dvsim::IoctlRequest &) {
        dvsim::IoctlAnswer a;
        a.error = EIO;
        return a;
    });
    drv->clear_requests();
    EXPECT_LT(dvapi_pulse_fru_status(port->oshandle, port, &ext), 0);
    EXPECT_EQ(drv->requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Sysfs ports: congestion fields, the statistics reset, the supported speeds

const char *kSysfsFleet = R"({ "adapters": [
  { "serial_num": "DVBSG00001", "transport": "sysfs-bsg", "device_id": "0x7530",
    "functions": [ { "pci": "0000:04:00.0", "host": 5, "supported_speeds": "8 Gbit, 16 Gbit, 32 Gbit",
                     "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
                     "rports": [ { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00",
                                   "port_id": "0x010300", "target": 0,
                                   "luns": [ { "lun": 0, "block": "sdb", "generic": "sg2" } ] } ] } ] },
  { "serial_num": "DVOLD00001", "transport": "sysfs-bsg", "device_id": "0x7120",
    "functions": [ { "pci": "0000:06:00.0", "host": 8,
                     "wwnn": "20:00:00:0e:1e:00:00:08", "wwpn": "21:00:00:0e:1e:00:00:08" } ] }
] })";

class SdQuerySysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kSysfsFleet));
        bsg = dvsim::install_bsg_vendor(*sim);
        dv_debug = 0;
    }
    void TearDown() override
    {
        if (api_priv_database)
            dvapi_unload_lib();
        bsg.reset();
        sim.reset();
    }
    template <typename Rec> static dvsim::BsgScript answer(const Rec &rec)
    {
        return [rec](const dvsim::BsgRequest &) {
            dvsim::BsgAnswer a;
            const auto *b = reinterpret_cast<const uint8_t *>(&rec);
            a.din = std::vector<uint8_t>(b, b + sizeof rec);
            return a;
        };
    }
    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
};

TEST_F(SdQuerySysfs, CongestionFieldsOfBothRecordsTheSecondWinning)
{
    dva_scm_port v1{};
    v1.current_events = 0x12345;
    v1.link_integrity.event_type = 3;
    v1.link_integrity.event_threshold = 44;
    v1.delivery.delivery_reason = 0x10006;
    v1.congestion.event_type = 7;
    v1.congestion.event_period = 88;
    v1.congestion.severity = 9;
    v1.scm_fabric_connection_flags = 0x11;
    v1.scm_congestion_alarm = 0x100000001ull;
    v1.scm_congestion_warning = 5;
    dva_scm_port_v2 v2{};
    v2.scm_fabric_connection_flags = 0x22;
    v2.current_state = 4;
    v2.secs_since_last_event = 600;
    v2.scm_events = 0x6;
    v2.vl_mode = 1;
    v2.io_throttling = 1;
    bsg->on(0x20, answer(v1));
    bsg->on(0x29, answer(v2));

    struct Case {
        uint32_t drv_attr;
        uint8_t flags;
        uint8_t state;
    } cases[] = {
        {0, 0xAA, 0xAA},                     // no congestion support: untouched
        {0x800000, 0x11, 0xAA},              // the first record only
        {0x4000000, 0x22, 4},                // the second only
        {0x800000 | 0x8000000, 0x22, 4},     // both: the second's flags win
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drv_attr);
        bsg->set_drv_attr(c.drv_attr, 0);
        int h = open_host(5);
        DEVICEPORTPROPERTY p;
        std::memset(&p, 0xAA, sizeof p);
        ASSERT_EQ(SDGetHbaDevicePortProperty(h, 0, &p), 0u);
        EXPECT_EQ(p.SupportedSpeed, 0x10 | 0x20 | 0x40);
        EXPECT_EQ(p.ScmFabricConnectionFlags, c.flags);
        EXPECT_EQ(p.ScmCurrentState, c.state);
        if (c.drv_attr & 0x800000) {
            EXPECT_EQ(p.ScmCurrentEvents, 0x2345);
            EXPECT_EQ(p.ScmLinkEventThreshold, 44u);
            EXPECT_EQ(p.ScmDeliveryReason, 6);
            EXPECT_EQ(p.ScmCongestionEventPeriod, 88u);
            EXPECT_EQ(p.ScmCongestionSeverity, 9);
        }
        if (c.state == 4) {
            EXPECT_EQ(p.ScmSecsSinceLastEvent, 600u);
            EXPECT_EQ(p.ScmLinkIntegrityEvents, 1);
            EXPECT_EQ(p.ScmDeliveryNotificationEvents, 1);
            EXPECT_EQ(p.VirtualLaneMode, 1);
            EXPECT_EQ(p.IOThrottling, 1);
        }
        STATISTICS s{};
        ASSERT_EQ(SDGetStatistics(h, 0, &s), 0u);
        EXPECT_EQ(s.CongestionAlarm, c.drv_attr & 0x800000 ? 0x100000001ull : 0u);
        EXPECT_EQ(s.CongestionWarning, c.drv_attr & 0x800000 ? 5u : 0u);
        SDCloseDevice(h);
        ASSERT_EQ(api_priv_database, nullptr);
    }

    // A refused congestion read leaves zeroes, and the call still succeeds.
    bsg->set_drv_attr(0x800000, 0);
    sim->faults().add("bsg:0x20", dvsim::Fault::refuse());
    int h = open_host(5);
    DEVICEPORTPROPERTY p;
    std::memset(&p, 0xAA, sizeof p);
    EXPECT_EQ(SDGetHbaDevicePortProperty(h, 0, &p), 0u);
    EXPECT_EQ(p.ScmFabricConnectionFlags, 0);
    EXPECT_EQ(p.ScmCurrentEvents, 0);
    sim->faults().clear();
}

TEST_F(SdQuerySysfs, StatisticsResetReachesTheFcHost)
{
    int h = open_host(5);
    EXPECT_EQ(SDResetStatistics(h, 0), 0u);
    EXPECT_EQ(sim->faults().asked("reset_statistics.write"), 1u);
    sim->faults().add("reset_statistics.write", dvsim::Fault::error(EIO, 1));
    EXPECT_EQ(SDResetStatistics(h, 0), SDERR_UNKNOWN) << "extended status 1";
    int old = open_host(8);
    EXPECT_EQ(SDResetStatistics(old, 0), SDERR_NOT_SUPPORTED) << "the oldest chips";
}

// The device-feature commands behind these calls, where they differ per transport.
TEST_F(SdQuerySysfs, FeatureCommandsOfOtherPortsSendNothing)
{
    dvapi_priv_database ioctl_port{};
    ioctl_port.features = DV_FEAT_SPECIFICS;
    uint32_t ext = 99;
    dva_scm_port scm{};
    EXPECT_EQ(dvapi_reset_stats(&ioctl_port, &ext), 1);
    EXPECT_EQ(dvapi_get_port_scm_stats(-1, &ioctl_port, &scm, &ext), 1);
    EXPECT_EQ(ext, 99u);

    // A sysfs port with neither bsg nor netlink: the pulse sends nothing.
    dvapi_priv_database bare{};
    bare.features = DV_FEAT_SYSFS;
    EXPECT_EQ(dvapi_pulse_fru_status(-1, &bare, &ext), 1);
    EXPECT_EQ(ext, 99u);
}

TEST_F(SdQuerySysfs, FruPulseClearsAndSetsBit0x10OverBsg)
{
    int h = open_host(5);
    bsg->set_fru_status(0x13, 5);
    bsg->clear_requests();
    uint32_t ext = 99;
    EXPECT_EQ(dvapi_pulse_fru_status(-1, check_handle(static_cast<uint32_t>(h)), &ext), 0);
    EXPECT_EQ(ext, 0u);
    auto reqs = bsg->requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].code, 0x0Cu);
    EXPECT_EQ(reqs[1].code, 0x0Du);
    EXPECT_EQ(reqs[2].code, 0x0Du);
    dva_status_reg r1{}, r2{};
    ASSERT_GE(reqs[1].dout.size(), sizeof r1);
    std::memcpy(&r1, reqs[1].dout.data(), sizeof r1);
    std::memcpy(&r2, reqs[2].dout.data(), sizeof r2);
    EXPECT_EQ(r1.status_reg, 0x03);
    EXPECT_EQ(r1.field_address.device_address, 0xE0);
    EXPECT_EQ(r1.field_address.offset, 1);
    EXPECT_EQ(r1.field_address.options & 0x2000, 0x2000);
    EXPECT_EQ(r2.status_reg, 0x13);
    EXPECT_EQ(bsg->fru_status(5), 0x13);

    // The bsg form does not read the FRU commands' vendor reply word: a
    // non-zero word completes as success and the pulse goes on.
    bsg->clear_requests();
    sim->faults().add("bsg:0xc", dvsim::Fault::ext_status(DV_EXT_FAILED, 1));
    EXPECT_EQ(dvapi_pulse_fru_status(-1, check_handle(static_cast<uint32_t>(h)), &ext), 0);
    EXPECT_EQ(bsg->count(0x0D), 2u);
    EXPECT_EQ(ext, 0u);
}

TEST_F(SdQuerySysfs, TransceiverVendorFromTheSfpAttribute)
{
    int h = open_host(5);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(h));
    struct Case {
        const char *name;
        uint8_t vendor;
    } cases[] = {
        {"AVAGO TECH", DV_SFP_VENDOR_AVAGO},
        {"WTDx", DV_SFP_VENDOR_WTD},
        {"FINISAR CORP", DV_SFP_VENDOR_FINISAR},
        {"FINISAX", DV_SFP_VENDOR_OTHER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(512, ' ');
        std::memcpy(data.data() + 20, c.name, std::strlen(c.name));
        EXPECT_EQ(dvapi_sfp_vendor_of(data.data(), 512), c.vendor);
    }
    // Without the attribute the caller's value stays.
    uint8_t vendor = 0x77;
    uint32_t ext = 0;
    EXPECT_EQ(dvapi_get_sfp_vendor(-1, port, &vendor, &ext), 0);
    EXPECT_EQ(ext, static_cast<uint32_t>(DV_EXT_NOT_FOUND));
    EXPECT_EQ(vendor, 0x77);
}

// A query forked while another thread is inside a simulated driver's model,
// holding its lock. The other thread lets go only once the fork has
// happened, or once the fork keeps waiting for a lock: so the child inherits
// the lock held unless the fork takes it, and then it must finish its own
// query through the same model.
class ForkWhileHeld {
public:
    // Called by a script, under the model's lock: in the parent it keeps the
    // lock until the fork is done or stuck on a lock; the child's own query
    // goes straight through.
    void hold()
    {
        if (::getpid() != parent_)
            return;
        inside_ = true;
        childwait::until([&] { return forked_ || fork_stuck(); }, std::chrono::seconds(20));
    }
    // `query` on a second thread until it is inside the model; then a fork,
    // whose child runs `query` again. The child's end, and whether the
    // thread's query succeeded.
    childwait::Ended run(const std::function<bool()> &query, bool &thread_ok)
    {
        std::thread t([&] { thread_ok = query(); });
        EXPECT_TRUE(childwait::until([&] { return inside_.load(); }, std::chrono::seconds(20)))
            << "the thread's query never reached the model";
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(query() ? 0 : 1);
        forked_ = true;
        childwait::Ended e = childwait::wait_for(pid, std::chrono::seconds(20));
        t.join(); // hold() lets go within its 20 s
        return e;
    }

private:
    // A fork finds a lock taken for an instant now and then (the event
    // thread looks at the clock every few milliseconds); it retries that
    // often only while a lock stays taken, and only this thread keeps one.
    bool fork_stuck() const { return dv_fork_lock_waits() - waits_ >= 50; }

    const pid_t parent_ = ::getpid();
    const uint64_t waits_ = dv_fork_lock_waits();
    std::atomic<bool> inside_{false}, forked_{false};
};

TEST_F(SdQuery, AForkWhileAThreadHoldsTheIoctlDriverGivesAChildThatCanQuery)
{
    int h = open_host(5);
    ForkWhileHeld f;
    drv->on(0x06, [&f](const dvsim::IoctlRequest &) {
        f.hold();
        dvsim::IoctlAnswer a;
        a.builtin_data = true;
        return a;
    });
    auto query = [h] {
        STATISTICS s{};
        return SDGetStatistics(h, 0, &s) == 0 && s.InvalidCRCCount == 8u;
    };
    bool thread_ok = false;
    const childwait::Ended e = f.run(query, thread_ok);
    EXPECT_TRUE(e.exited(0)) << "the child that queries the statistics after the fork " << e.text();
    EXPECT_TRUE(thread_ok);
    EXPECT_TRUE(query()) << "the parent after the fork";
    drv->clear_scripts();
}

TEST_F(SdQuerySysfs, AForkWhileAThreadHoldsTheBsgVendorGivesAChildThatCanQuery)
{
    dva_scm_port v1{};
    v1.scm_fabric_connection_flags = 0x11;
    ForkWhileHeld f;
    bsg->on(0x20, [&f, v1](const dvsim::BsgRequest &r) {
        f.hold();
        return answer(v1)(r);
    });
    bsg->set_drv_attr(0x800000, 0);
    int h = open_host(5);
    auto query = [h] {
        DEVICEPORTPROPERTY p{};
        return SDGetHbaDevicePortProperty(h, 0, &p) == 0 && p.ScmFabricConnectionFlags == 0x11;
    };
    bool thread_ok = false;
    const childwait::Ended e = f.run(query, thread_ok);
    EXPECT_TRUE(e.exited(0)) << "the child that queries the port after the fork " << e.text();
    EXPECT_TRUE(thread_ok);
    EXPECT_TRUE(query()) << "the parent after the fork";
}

} // namespace
