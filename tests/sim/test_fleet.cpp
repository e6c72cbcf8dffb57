/*
 * Checks how dvsim::Fleet reads a fleet description from JSON text or from a file, and what it
 * refuses. One test checks every field of the shared fixture from simtest::fleet(). One covers the
 * driver-facing options and their defaults. A table of malformed fleets must each throw a
 * runtime_error whose message names the reason. Further tests cover flash data taken from a file
 * beside the fleet file, NVRAM parts laid over a fill, and the WWN and PCI text parsers. Each test
 * builds its own Fleet; only the blob test touches the disk, in a folder it makes and removes.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

#include "fleet_fixture.h"
#include "sim/fleet.h"

namespace {

using dvsim::Fleet;

TEST(Fleet, JsonGivesEveryField)
{
    // The fixture holds two adapters: the first uses the sysfs_bsg transport, the second plain
    // sysfs with no optrom_start_size.
    Fleet f = simtest::fleet();
    ASSERT_EQ(f.adapters.size(), 2u);
    const auto &a = f.adapters[0];
    EXPECT_EQ(a.serial_num, "DV12345678");
    EXPECT_EQ(a.transport, dvsim::Transport::sysfs_bsg);
    EXPECT_EQ(a.vendor_id, 0xC3D5);
    EXPECT_EQ(a.device_id, 0x7120);
    EXPECT_EQ(a.subsystem_device_id, 0x0210);
    EXPECT_EQ(a.flash.size, 0x10000u);
    EXPECT_EQ(a.flash.sector_size, 0x1000u);
    EXPECT_EQ(a.flash.contents, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    // FlashRegion compares field by field in its brace order, so this checks one region with
    // exactly these three numbers.
    EXPECT_EQ(a.flash.regions, (std::vector<dvsim::FlashRegion>{{0x14, 0x1000, 0x1000}}));
    // nvram is optional and must be present before it is dereferenced; the fixture's image is 512
    // bytes, with byte 0 set and byte 4 zero.
    ASSERT_TRUE(a.nvram);
    EXPECT_EQ(a.nvram->size(), 512u);
    EXPECT_EQ((*a.nvram)[0], 0x44);
    EXPECT_EQ((*a.nvram)[4], 0x00);
    EXPECT_EQ(a.firmware.at("mpi_version"), "1.2.3");
    ASSERT_EQ(a.functions.size(), 2u);
    const auto &fn = a.functions[0];
    EXPECT_EQ(fn.pci.text(), "0000:03:00.0");
    EXPECT_EQ(fn.host, 5);
    // A Wwn compares as eight bytes in order, so the parsed port name must match byte for byte.
    EXPECT_EQ(fn.wwpn, (dvsim::Wwn{0x21, 0, 0, 0x0E, 0x1E, 0, 0, 1}));
    ASSERT_EQ(fn.vports.size(), 2u);
    EXPECT_EQ(fn.vports[1].host, 8);
    EXPECT_EQ(fn.vports[1].vport_id, "10");
    // The second function carries host -1 in the parsed data, next to a Link Down state.
    EXPECT_EQ(a.functions[1].host, -1);
    EXPECT_EQ(a.functions[1].link_state, "Link Down");
    EXPECT_FALSE(f.adapters[1].optrom_start_size);
    EXPECT_EQ(f.adapters[1].transport, dvsim::Transport::sysfs);
}

TEST(Fleet, DriverFacesAndAttributeOptions)
{
    // Every adapter needs a non-empty "functions" list, as the refusal table shows, so each fleet
    // built here carries this one function.
    const std::string fn = R"("functions":[{"pci":"0000:03:00.0","wwnn":"2000000e1e000001","wwpn":"2100000e1e000001"}])";
    // bsg set to true beside an ioctl transport is accepted; the same flag beside "sysfs" is
    // refused in the refusal table.
    Fleet f = Fleet::from_json(R"({"adapters":[{"transport":"ioctl-new","bsg":true,"optrom_writable":false,
                                  "flash_block_size":false,)" + fn + "}]}");
    const auto &a = f.adapters[0];
    EXPECT_TRUE(a.bsg);
    // With ioctl-new, has_bsg follows the explicit flag alone.
    EXPECT_TRUE(dvsim::has_bsg(a));
    EXPECT_FALSE(a.optrom_writable);
    EXPECT_FALSE(a.flash_block_size);
    // The defaults: bsg only with its transport, a writable optrom, the sector-size attribute.
    Fleet d = Fleet::from_json("{\"adapters\":[{\"transport\":\"ioctl-new\"," + fn + "}]}");
    // Without the flag, ioctl-new gives no bsg, while the fixture's sysfs_bsg transport gives it
    // through the transport (next lines).
    EXPECT_FALSE(dvsim::has_bsg(d.adapters[0]));
    EXPECT_TRUE(d.adapters[0].optrom_writable);
    EXPECT_TRUE(d.adapters[0].flash_block_size);
    EXPECT_TRUE(dvsim::has_bsg(simtest::fleet().adapters[0]));

    // flash_block_size names what the driver reports on the attribute and in the chip answer.
    struct Case {
        const char *value;
        uint32_t reported;
    } cases[] = {{"true", 0x10000}, {"false", 0}, {"0", 0}, {"\"0x0\"", 0}, {"\"0x1800\"", 0x1800}};
    for (const Case &c : cases) {
        Fleet g = Fleet::from_json(std::string(R"({"adapters":[{"flash":{"size":"0x100000","sector_size":"0x10000"},
                                  "flash_block_size":)") + c.value + "," + fn + "}]}");
        // Streaming c.value names the failing table row in the test output.
        EXPECT_EQ(dvsim::driver_block_size(g.adapters[0]), c.reported) << c.value;
    }
}

// Matching is by substring, so each reason is only a fragment of the full message, and several
// rows share fragments such as "too large" or "run past".
TEST(Fleet, BadFilesAreRefusedWithTheReason)
{
    const std::string fn = R"("functions":[{"pci":"0000:03:00.0","wwnn":"2000000e1e000001","wwpn":"2100000e1e000001"}])";
    // The function object is left open so a row can append one more key and close it itself.
    const std::string fn_with = R"({"pci":"0000:03:00.0","wwnn":"2000000e1e000001","wwpn":"2100000e1e000001",)";
    // A remote port whose one LUN's keys follow (closed by "}]}]}" after them).
    const std::string rport_lun = R"("rports": [{"wwnn": "2000000e1e000009", "wwpn": "2100000e1e000009", "luns": [{)";
    struct Case {
        std::string json;
        std::string reason;
    } cases[] = {
        {"[]", "expected an object"},
        {"{\"adapters\": 3}", "\"adapters\" array"},
        {"{\"adapters\": [{}]}", "non-empty \"functions\""},
        {"{\"adapters\": [{\"transport\": \"smoke\", " + fn + "}]}", "unknown transport"},
        {"{\"adapters\": [{\"colour\": 1, " + fn + "}]}", "unknown field \"colour\""},
        {"{\"adapters\": [{\"vendor_id\": \"0x10000\", " + fn + "}]}", "too large"},
        {"{\"adapters\": [{\"device_id\": -1, " + fn + "}]}", "negative"},
        {"{\"adapters\": [{\"flash_block_size\": \"yes\", " + fn + "}]}", "not a number"},
        {"{\"adapters\": [{\"device_id\": \"12z\", " + fn + "}]}", "not a number"},
        {"{\"adapters\": [{\"driver\": \"../x\", " + fn + "}]}", "bad driver name"},
        {"{\"adapters\": [{\"flash\": {\"size\": 4096, \"hex\": \"0102\", \"offset\": 4095}, " + fn + "}]}",
         "run past"},
        {"{\"adapters\": [{\"flash\": {\"size\": 4096, \"sector_size\": 3000}, " + fn + "}]}",
         "divide"},
        {"{\"adapters\": [{\"flash\": {\"size\": 4096, \"regions\": [{\"code\": 1, \"start\": 4000, \"size\": 200}]}, " +
             fn + "}]}",
         "region runs past"},
        {"{\"adapters\": [{\"nvram\": \"abc\", " + fn + "}]}", "odd number"},
        {"{\"adapters\": [{\"nvram\": {\"size\": 8, \"parts\": [{\"offset\": 7, \"hex\": \"0102\"}]}, " + fn + "}]}",
         "run past"},
        {"{\"adapters\": [{\"nvram\": {\"parts\": [{\"hex\": \"01\"}]}, " + fn + "}]}", "needs \"offset\""},
        {"{\"adapters\": [{\"vpd\": \"0g\", " + fn + "}]}", "bad hex digit"},
        {"{\"adapters\": [{\"functions\": [{\"pci\": \"03:00.0\", \"wwnn\": \"2000000e1e000001\", \"wwpn\": \"2100000e1e000001\"}]}]}",
         "bad PCI location"},
        {"{\"adapters\": [{\"functions\": [{\"pci\": \"0000:03:20.0\", \"wwnn\": \"2000000e1e000001\", \"wwpn\": \"2100000e1e000001\"}]}]}",
         "bad PCI location"},
        {"{\"adapters\": [{\"functions\": [{\"pci\": \"0000:03:00.0\", \"wwnn\": \"20:00:00\", \"wwpn\": \"2100000e1e000001\"}]}]}",
         "bad WWN"},
        {"{\"adapters\": [{" + fn + "}, {" + fn + "}]}", "given twice"},
        {"{\"adapters\": [{\"functions\": [{\"pci\": \"0000:03:00.0\", \"host\": 4, \"wwnn\": \"2000000e1e000001\", \"wwpn\": \"2100000e1e000001\", "
         "\"vports\": [{\"wwnn\": \"2000000e1e000009\", \"wwpn\": \"2100000e1e000009\", \"host\": 4}]}]}]}",
         "host 4 given twice"},
        {"{\"adapters\": [{\"scsi_host\": {\"../etc/passwd\": \"x\"}, " + fn + "}]}", "bad attribute name"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + "\"config\": \"pcix\"}]}]}", "pcie, legacy or cyclic"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + "\"rports\": [{\"wwnn\": \"2000000e1e000009\"}]}]}]}",
         "needs \"wwpn\""},
        {"{\"adapters\": [{\"functions\": [" + fn_with +
             "\"rports\": [{\"wwnn\": \"2000000e1e000009\", \"wwpn\": \"2100000e1e000009\", "
             "\"luns\": [{\"block\": \"../sda\"}]}]}]}]}",
         "bad device name"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"tur\": [{\"busy\": true, \"sense\": [2, 4]}]}]}]}]}]}",
         "expected one of"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"tur\": [{\"times\": 2}]}]}]}]}]}",
         "expected one of"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"tur\": [{\"sense\": [2]}]}]}]}]}]}",
         "expected [key, asc]"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"tur\": [{\"sense\": [16, 4]}]}]}]}]}]}",
         "too large"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"tur\": [{\"busy\": false}]}]}]}]}]}",
         "only true"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"identifier\": \"\"}]}]}]}]}",
         "1 to 255 bytes"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"identifier\": \"" + std::string(512, 'a') +
             "\"}]}]}]}]}",
         "1 to 255 bytes"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"serial\": \"" + std::string(252, 's') +
             "\"}]}]}]}]}",
         "longer than page 0x80"},
        {"{\"adapters\": [{\"functions\": [" + fn_with + rport_lun + "\"peripheral\": 256}]}]}]}]}",
         "too large"},
        {"{\"adapters\": [{\"functions\": [" + fn_with +
             "\"nvme\": [{\"target_wwnn\": \"2000000e1e000009\", \"target_wwpn\": \"2100000e1e000009\", "
             "\"multipath\": true}]}]}]}",
         "needs \"subsys\""},
        // A virtual port's remote ports reach no SCSI units of their own.
        {"{\"adapters\": [{\"functions\": [" + fn_with +
             "\"vports\": [{\"wwnn\": \"2000000e1e000008\", \"wwpn\": \"2100000e1e000008\", " + rport_lun +
             "\"lun\": 1}]}]}]}]}]}",
         "unknown field \"luns\""},
        {"{\"adapters\": [{\"functions\": [" + fn_with +
             "\"vports\": [{\"wwnn\": \"2000000e1e000008\", \"wwpn\": \"2100000e1e000008\", "
             "\"rports\": [{\"wwnn\": \"2000000e1e000009\"}]}]}]}]}",
         "needs \"wwpn\""},
        {"{\"adapters\": [{\"transport\": \"sysfs\", \"bsg\": true, " + fn + "}]}", "beside an ioctl transport only"},
        {"{\"adapters\": [{\"optrom_writable\": 0, " + fn + "}]}", "optrom_writable"},
        {"{\"adapters\": [", "parse"},
    };
    // A parse that succeeds counts as a failure. An exception of any type other than runtime_error
    // escapes the catch, and gtest reports the test as failed.
    for (const auto &c : cases) {
        // SCOPED_TRACE attaches the offending JSON to every failure raised inside this iteration.
        SCOPED_TRACE(c.json);
        try {
            Fleet::from_json(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// The flash "file" key is resolved against the fleet file's own folder rather than the working
// directory.
TEST(Fleet, BlobFileIsTakenFromTheFleetFolder)
{
    // The process id in the folder name keeps concurrent test runs from sharing it.
    std::string dir = "fleet_blob." + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    {
        // The inner block destroys both streams, so both files are flushed and closed before
        // from_file reads them.
        std::ofstream(dir + "/image.bin", std::ios::binary) << std::string("\x01\x02\x03", 3);
        // The wwnn here carries a 0x prefix, which parse_wwn accepts.
        std::ofstream(dir + "/fleet.json")
            << R"({"adapters":[{"flash":{"size":16,"sector_size":16,"fill":"0x00","file":"image.bin","offset":4},
                 "functions":[{"pci":"0000:03:00.0","wwnn":"0x2000000e1e000001","wwpn":"2100000e1e000001"}]}]})";
    }
    Fleet f = Fleet::from_file(dir + "/fleet.json");
    // The fill is zero, and the three-byte image lands at offset 4. The expected contents stop
    // after the last written byte, seven bytes in all, not at the declared size of 16.
    EXPECT_EQ(f.adapters[0].flash.contents,
              (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3}));
    // Parts land at their own offsets over the fill and the main contents.
    f = Fleet::from_json(R"({"adapters":[{"nvram":{"fill":"0x00","hex":"aabb","parts":[{"offset":1,"hex":"11"},
                                                   {"offset":5,"hex":"2233"}]},
             "functions":[{"pci":"0000:03:00.0","wwnn":"2000000e1e000001","wwpn":"2100000e1e000001"}]}]})");
    // "aabb" puts aa and bb at 0 and 1. The part at offset 1 overwrites bb with 11, offsets 2 to 4
    // keep the zero fill, and the part at 5 writes 22 and 33, giving seven bytes.
    EXPECT_EQ(*f.adapters[0].nvram, (std::vector<uint8_t>{0xaa, 0x11, 0, 0, 0, 0x22, 0x33}));
    std::filesystem::remove_all(dir);
    // The folder is already removed, so this checks that a missing fleet file throws
    // runtime_error.
    EXPECT_THROW(Fleet::from_file(dir + "/missing.json"), std::runtime_error);
}

TEST(Fleet, WwnAndPciTexts)
{
    // The colon form parses to the same bytes, and wwn_hex prints them as lower-case hex with a 0x
    // prefix.
    EXPECT_EQ(dvsim::wwn_hex(dvsim::parse_wwn("20:00:00:0E:1E:00:00:01")), "0x2000000e1e000001");
    EXPECT_EQ(dvsim::parse_wwn("0x2000000e1e000001"), dvsim::parse_wwn("2000000e1e000001"));
    // Refused in turn: empty, 15 digits, 17 digits, a non-hex digit, colons in the wrong grouping,
    // and a bare prefix. Each throws invalid_argument, unlike the fleet loader's runtime_error.
    for (const char *bad : {"", "2000000e1e00000", "2000000e1e0000011", "20:00:00:0e:1e:00:00:0g",
                            "2000:000e:1e00:0001", "0x"})
        EXPECT_THROW(dvsim::parse_wwn(bad), std::invalid_argument) << bad;
    // The fields are hex (af is 0xAF, 1f is 0x1F), and text() rebuilds the same zero-padded form.
    auto p = dvsim::PciLocation::parse("0001:af:1f.7");
    EXPECT_EQ(p.domain, 1);
    EXPECT_EQ(p.bus, 0xAF);
    EXPECT_EQ(p.device, 0x1F);
    EXPECT_EQ(p.function, 7);
    EXPECT_EQ(p.text(), "0001:af:1f.7");
    // Refused: function 8, a wrong separator, trailing space, and wrong field widths.
    for (const char *bad : {"0000:03:00.8", "0000-03:00.0", "0000:03:00.0 ", "000:003:00.0"})
        EXPECT_THROW(dvsim::PciLocation::parse(bad), std::invalid_argument) << bad;
}

} // namespace
