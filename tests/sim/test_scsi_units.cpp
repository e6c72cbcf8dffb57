// What the fleet's logical units answer, key by key: the same answers reach
// the sg nodes and the ioctl driver's pass-through.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

#include "sdmapi/dv_os.h"
#include "sdmapi/dv_passthru.h"
#include "sim/fleet.h"
#include "sim/sim.h"
#include "sim/sim_scsi.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fleet;
using dvsim::LunAddress;
using dvsim::SgAnswer;

// Remote port 0: LUN 0 with every key, LUN 5 with none, LUN 300 a tape;
// remote port 1 refuses REPORT LUNS and scripts its TEST UNIT READY answers.
const char *kUnits = R"({ "adapters": [ { "functions": [ { "pci": "0000:03:00.0",
  "wwnn": "2000000e1e000001", "wwpn": "2100000e1e000001",
  "rports": [
    { "wwnn": "2000001122334400", "wwpn": "2100001122334400", "target": 2,
      "luns": [ { "lun": 0, "vendor": "ACME", "product": "BIG ARRAY", "revision": "R2", "serial": "SN-0042",
                  "identifier": "600a0b80 00112233 44556677 8899aabb 600a0b80 00112233 44556677 8899aabb 01020304 05060708",
                  "last_lba": "0x100000000", "block_size": 4096 },
                { "lun": 5 }, { "lun": 300, "peripheral": 1 } ] },
    { "wwnn": "2000001122334401", "wwpn": "2100001122334401", "report_luns": false,
      "luns": [ { "lun": 0, "last_lba": "0xffffffff",
                  "tur": [ { "sense": [2, "0x04", 1], "times": 2 }, { "busy": true },
                           { "reservation_conflict": true }, { "sense": [6, "0x29"] } ] },
                { "lun": 1, "tur": [ { "sense": [2, "0x20"], "times": 0 } ] } ] } ] } ] } ] })";

// Holds the parsed fleet and a reference into it; fleet is declared before f so it is built first,
// since f points into fleet.adapters and would dangle otherwise.
struct Units {
    Fleet fleet = Fleet::from_json(kUnits);
    const dvsim::Function &f = fleet.adapters[0].functions[0];

    // Builds the address of a LUN number on the remote port at index rport of the first function;
    // rport must be below f.rports.size(), as operator[] does no range check.
    LunAddress at(size_t rport, unsigned lun) const { return dvsim::lun_address(5, f.rports[rport], rport, lun); }
};

// Copies bytes [at, at + n) as text; the caller keeps at + n within d.size(), so 8 and 28 on a
// 36-byte INQUIRY answer take bytes 8 to 35.
std::string text_of(const Bytes &d, size_t at, size_t n)
{
    return std::string(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
}

// The fixed-format sense the simulator builds for a CHECK CONDITION, with the qualifier ascq left
// at 0 unless given.
Bytes check(uint8_t key, uint8_t asc, uint8_t ascq = 0)
{
    return dvsim::fixed_sense(key, asc, ascq);
}

TEST(ScsiUnits, AnswersFollowTheFleetKeys)
{
    Units u;
    // Allocation lengths sit in byte 4 of each 6-byte INQUIRY; the VPD forms set the EVPD bit in
    // byte 1 and name the page in byte 2.
    const Bytes inquiry = {0x12, 0, 0, 0, 36, 0};
    const Bytes page80 = {0x12, 1, 0x80, 0, 64, 0};
    const Bytes page83 = {0x12, 1, 0x83, 0, 64, 0};
    const Bytes cap10 = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Service action 0x10 in byte 1, allocation length 32 in byte 13.
    const Bytes cap16 = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
    // Allocation length in bytes 6 to 9 is 0x00001000, 4096 bytes.
    const Bytes rlc = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0};
    struct Row {
        const char *what;
        size_t rport;
        unsigned lun;
        Bytes cdb;
        uint8_t status;
        Bytes sense;
        Bytes din; // compared where the row gives it
    };
    // Expected page 0x83: 4-byte page header with page length 44 (a 4-byte designator header plus
    // 40 identifier bytes), then one designator with code set 1 and designator type 3 whose length
    // byte says 40; 48 bytes in all.
    Bytes id83(8 + 40, 0);
    id83[1] = 0x83;
    id83[3] = 44;
    id83[4] = 0x01;
    id83[5] = 0x03;
    id83[7] = 40;
    // The "identifier" key of LUN 0 read as hex with its spaces dropped.
    const Bytes id = {0x60, 0x0a, 0x0b, 0x80, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                      0xaa, 0xbb, 0x60, 0x0a, 0x0b, 0x80, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                      0x88, 0x99, 0xaa, 0xbb, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    std::copy(id.begin(), id.end(), id83.begin() + 8);
    // Page length 7 is the length of the "SN-0042" serial key.
    Bytes serial80 = {0, 0x80, 0, 7};
    for (char c : std::string("SN-0042"))
        serial80.push_back(static_cast<uint8_t>(c));
    // LUN 5 has no serial key, so the page carries the simulator's 8-character default.
    Bytes default80 = {0, 0x80, 0, 8};
    for (char c : std::string("SIM5-2-5"))
        default80.push_back(static_cast<uint8_t>(c));
    // Worked cases: last_lba 0x100000000 does not fit 32 bits, so READ CAPACITY(10) gives
    // 0xFFFFFFFF with block size 4096 (0,0,0x10,0); LUN 5's default answers last LBA 0x1FFFFF with
    // 512-byte blocks; REPORT LUNS lists 3 LUNs, list length 24, and 300 becomes 0x41 0x2C (0x4000
    // | 0x12C).
    const Row rows[] = {
        {"page 0x80 from the key", 0, 0, page80, 0, {}, serial80},
        {"page 0x80 by default", 0, 5, page80, 0, {}, default80},
        {"page 0x83 with a 40-byte identifier", 0, 0, page83, 0, {}, id83},
        {"page 0x83 without an identifier", 0, 5, page83, 2, check(5, 0x24), {}},
        {"another page", 0, 0, {0x12, 1, 0xB0, 0, 64, 0}, 2, check(5, 0x24), {}},
        {"READ CAPACITY(10) past 32 bits", 0, 0, cap10, 0, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0}},
        {"READ CAPACITY(10) of exactly 0xFFFFFFFF", 1, 0, cap10, 0, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}},
        {"READ CAPACITY(10) by default", 0, 5, cap10, 0, {}, {0, 0x1F, 0xFF, 0xFF, 0, 0, 2, 0}},
        {"REPORT LUNS in order, flat space above 255", 0, 5, rlc, 0, {},
         {0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x41, 0x2C, 0, 0, 0, 0, 0, 0}},
        {"REPORT LUNS refused", 1, 0, rlc, 2, check(5, 0x20), {}},
        {"REPORT LUNS to a LUN the port lacks is still the target's", 0, 9, rlc, 0, {},
         {0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x41, 0x2C, 0, 0, 0, 0, 0, 0}},
        {"no LUN 9: TEST UNIT READY", 0, 9, {0, 0, 0, 0, 0, 0}, 2, check(5, 0x25), {}},
        {"no LUN 9: READ CAPACITY", 0, 9, cap10, 2, check(5, 0x25), {}},
        {"an unknown command", 0, 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, check(5, 0x20), {}},
    };
    // Each row gets its own zero counter, so no row sees another's TEST UNIT READY count.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        unsigned tur = 0;
        SgAnswer a = dvsim::lun_answer(u.at(r.rport, r.lun), r.cdb, tur);
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.sense, r.sense);
        // Every answer, failing ones included, carries a data buffer; the contents are compared
        // only where the row gives them.
        ASSERT_TRUE(a.din.has_value());
        if (!r.din.empty()) {
            EXPECT_EQ(*a.din, r.din);
        }
    }

    // The standard data: the keys, or the defaults; a tape; no LUN at all.
    unsigned tur = 0;
    // Byte 0 is peripheral qualifier and device type: 0 for a disk, 1 for the tape LUN 300, 0x7F
    // for the absent LUN 9.
    SgAnswer std0 = dvsim::lun_answer(u.at(0, 0), inquiry, tur);
    ASSERT_EQ(std0.din->size(), 36u);
    EXPECT_EQ((*std0.din)[0], 0);
    // Bytes 8 to 35 are vendor (8), product (16) and revision (4), each padded with spaces.
    EXPECT_EQ(text_of(*std0.din, 8, 28), "ACME    BIG ARRAY       R2  ");
    SgAnswer std5 = dvsim::lun_answer(u.at(0, 5), inquiry, tur);
    EXPECT_EQ(text_of(*std5.din, 8, 28), "DVSIM   SIMULATED LUN   0001");
    EXPECT_EQ((*dvsim::lun_answer(u.at(0, 300), inquiry, tur).din)[0], 1);
    EXPECT_EQ((*dvsim::lun_answer(u.at(0, 9), inquiry, tur).din)[0], 0x7F);

    // READ CAPACITY(16) in full.
    SgAnswer c16 = dvsim::lun_answer(u.at(0, 0), cap16, tur);
    // The first 8 bytes hold the full 64-bit last LBA 0x100000000 that READ CAPACITY(10) could not
    // carry, then 4 bytes of block size 4096.
    EXPECT_EQ(Bytes(c16.din->begin(), c16.din->begin() + 12), (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x10, 0}));
    EXPECT_EQ(tur, 0u) << "only TEST UNIT READY counts";
}

// REPORT LUNS gives each fleet LUN (the number in its SCSI device name) in the
// addressing the device API reads back: from 0x4000 on the number's top bits
// are already its addressing method and its two bytes stand as they are.
TEST(ScsiUnits, ReportLunsCarryEveryLunTheFleetAccepts)
{
    struct Row {
        unsigned lun;
        uint8_t b0, b1;
        uint32_t read_back; // by the device API's LUN decoder
    } rows[] = {
        {0, 0x00, 0x00, 0},
        {255, 0x00, 0xFF, 255},
        {300, 0x41, 0x2C, 300},
        {0x3FFF, 0x7F, 0xFF, 0x3FFF},
        {0x4001, 0x40, 0x01, 1},                  // flat space LUN 1
        {0x4800, 0x48, 0x00, 0x800},              // flat space LUN 2048
        {0x8003, 0x80, 0x03, 3},                  // logical unit addressing LUN 3
        {0xC123, 0xC1, 0x23, 0xFFFFFFFF},         // extended: not read back as a number
        {65535, 0xFF, 0xFF, 0xFFFFFFFF},
    };
    // Builds one { "lun": N } object per row, separated by commas, to splice into the fleet below.
    std::string luns;
    for (const Row &r : rows)
        luns += (luns.empty() ? "" : ", ") + std::string(R"({ "lun": )") + std::to_string(r.lun) + " }";
    const Fleet fleet = Fleet::from_json(R"({ "adapters": [ { "functions": [ { "pci": "0000:03:00.0",
      "wwnn": "2000000e1e000001", "wwpn": "2100000e1e000001",
      "rports": [ { "wwnn": "2000001122334400", "wwpn": "2100001122334400", "luns": [ )" +
                                         luns + " ] } ] } ] } ] }");
    const dvsim::RemotePort &rp = fleet.adapters[0].functions[0].rports[0];
    unsigned tur = 0;
    // Asks LUN 0 of the port, and the answer lists every LUN of the port.
    const SgAnswer a = dvsim::lun_answer(dvsim::lun_address(5, rp, 0, 0), {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, tur);
    ASSERT_TRUE(a.din.has_value());
    const Bytes &d = *a.din;
    // An 8-byte header plus one 8-byte entry per row, and entry i is compared with row i, so the
    // order is the rows' order.
    ASSERT_EQ(d.size(), 8 + 8 * std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.lun);
        const Bytes entry(d.begin() + static_cast<long>(8 + 8 * i), d.begin() + static_cast<long>(16 + 8 * i));
        // Only the first two bytes carry the LUN; the other six stay zero.
        EXPECT_EQ(entry, (Bytes{r.b0, r.b1, 0, 0, 0, 0, 0, 0}));
        lun_8byte_t l{};
        // The entry is read back exactly as it came off the wire.
        std::memcpy(&l, entry.data(), sizeof l);
        EXPECT_EQ(dvapi_get_lun_addr(&l), r.read_back);
    }
}

// The TEST UNIT READY script in order, each answer its number of times, then
// good; "times" 0 repeats an answer for ever.
TEST(ScsiUnits, TestUnitReadyFollowsItsScript)
{
    Units u;
    const Bytes tur_cdb(6, 0);
    struct Step {
        uint8_t status;
        Bytes sense;
    };
    const Step script[] = {
        {2, check(2, 0x04, 1)}, {2, check(2, 0x04, 1)}, {0x08, {}}, {0x18, {}}, {2, check(6, 0x29)}, {0, {}}, {0, {}},
    };
    unsigned seen = 0;
    for (size_t i = 0; i < std::size(script); i++) {
        SCOPED_TRACE(i);
        SgAnswer a = dvsim::lun_answer(u.at(1, 0), tur_cdb, seen);
        EXPECT_EQ(a.status, script[i].status);
        EXPECT_EQ(a.sense, script[i].sense);
    }
    // The counter grows by one for each TEST UNIT READY, 7 here.
    EXPECT_EQ(seen, std::size(script));
    unsigned forever = 0;
    // LUN 1's only entry has "times" 0, so it answers the same on every one of 50 calls.
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(dvsim::lun_answer(u.at(1, 1), tur_cdb, forever).sense, check(2, 0x20));
}

// A TEST UNIT READY that the transport fails on its sg node never reaches the
// logical unit: the next one gets the script's first answer.
TEST(ScsiUnits, FailedCallsLeaveTheScriptAlone)
{
    dvsim::Sim sim(Fleet::from_json(R"({ "adapters": [ { "transport": "sysfs", "functions": [ {
      "pci": "0000:03:00.0", "host": 5, "wwnn": "2000000e1e000001", "wwpn": "2100000e1e000001",
      "rports": [ { "wwnn": "2000001122334400", "wwpn": "2100001122334400",
                    "luns": [ { "lun": 0, "generic": "sg0", "tur": [ { "sense": [2, "0x04", 1] } ] } ] } ] } ] } ] })"));
    // Kept for the whole test: its request log is read at the end.
    auto scsi = dvsim::install_scsi_targets(sim);
    const int fd = dv_os->open("/dev/sg0", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // The test expects only the first ioctl on the node to fail with EIO.
    sim.faults().add("sg:0x0", dvsim::Fault::error(EIO, 1));
    uint8_t cdb[6] = {};
    uint8_t sense[32] = {};
    // Sends a 6-byte all-zero CDB (TEST UNIT READY) with no data transfer, and returns the sense
    // bytes actually written only when the ioctl succeeds.
    auto tur = [&] {
        sg_io_hdr h{};
        h.interface_id = 'S';
        h.dxfer_direction = DV_SG_DXFER_NONE;
        h.cmd_len = sizeof cdb;
        h.cmdp = cdb;
        h.mx_sb_len = sizeof sense;
        h.sbp = sense;
        const int rc = dv_os->ioctl(fd, DV_SG_IO, &h);
        return std::pair{rc, rc == 0 ? Bytes(sense, sense + h.sb_len_wr) : Bytes{}};
    };
    EXPECT_EQ(tur().first, -1);
    EXPECT_EQ(tur(), std::pair(0, check(2, 0x04, 1)));
    EXPECT_EQ(tur(), std::pair(0, Bytes{}));
    // The log holds all three calls, the failed one too, while the script moved only twice.
    EXPECT_EQ(scsi->requests().size(), 3u);
    dv_os->close(fd);
}

} // namespace
