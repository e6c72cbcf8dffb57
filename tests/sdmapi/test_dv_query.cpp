// The driver query wrappers over the simulated ioctl driver: request code,
// sub-code, instance and lengths of each, the outcome in both header forms,
// the sysfs forms, and what the wrappers add to the driver's answer.
#include "ioctl_fleet.h"

#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <vector>

namespace {

using ioctltest::IoctlSim;

// Holds every buffer any wrapper row needs, so one fresh instance per call keeps rows from seeing
// each other's results; fields a row only reads, such as db_type, wwpn and dest, start at fixed
// values.
struct Buffers {
    EXT_LN_DRIVER_DATA specifics{};
    EXT_HBA_NODE node{};
    EXT_HBA_PORT port{};
    EXT_CNA_PORT cna{};
    EXT_DISC_PORT dport{};
    EXT_DISC_TARGET dtgt{};
    EXT_DRIVER driver{};
    EXT_FW fw{};
    EXT_CHIP chip{};
    EXT_DEST_ADDR dest{};
    EXT_HBA_PORT_STAT stats{};
    uint32_t db_type = 1;
    // The space for an 8-byte head and four device entries; the get_port_summary row expects a
    // response length of 8 + 4 * 172 for a request made with this size.
    uint8_t summary[8 + 4 * sizeof(EXT_DEVICEDATAENTRY)] = {};
    // Ends in 0x71, the WWPN of the second of the three targets SetUp gives each port (0x70 + 1).
    uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x71};
    EXT_SCSI_ADDR scsi{};
    uint8_t dcbx[64] = {};
    uint32_t dcbx_size = sizeof dcbx;
    dva_flash_update_caps caps{};
    uint16_t host_no = 0;
};

using Call = std::function<int32_t(int fd, dvapi_priv_database *, Buffers &, uint32_t *ext, uint32_t *dstat)>;

// One row per wrapper: how to call it, and the single request it must produce. number is ORed into
// a form's base to make the request code; subcode, instance and the two lengths must match the
// recorded request exactly.
struct Wrapper {
    const char *name;
    Call call;
    uint8_t number;
    uint16_t subcode;
    uint16_t instance;
    uint32_t req_len;
    uint32_t resp_len;
    bool detail;        // hands back DetailStatus
    bool ioctl_on_sysfs; // no sysfs form: the ioctl goes out on sysfs ports too
};

// Built once as a function-local static and shared by every test that walks the rows; each row's
// trailing values follow Wrapper's field order: number, subcode, instance, request length,
// response length, detail, ioctl_on_sysfs.
const std::vector<Wrapper> &wrappers()
{
    static const std::vector<Wrapper> w = {
        {"set_instance",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) {
             // The descriptor goes in as uint32_t, instance 0 is asked for, and the host number
             // lands in b.host_no.
             return dvapi_set_instance(static_cast<uint32_t>(fd), 0, p, e, &b.host_no);
         },
         0xFE, 0, 0, 0, 0, false, true},
        {"get_driver_specifics",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) {
             return dvapi_get_driver_specifics(static_cast<uint32_t>(fd), p, &b.specifics, e);
         },
         0xFC, 0, 0, 0, 64, false, false},
        {"query_hbanode", [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) { return dvapi_query_hbanode(fd, p, &b.node, e); },
         0x00, 1, 0, 0, 696, false, false},
        {"query_hbaport", [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) { return dvapi_query_hbaport(fd, p, &b.port, e); },
         0x00, 2, 0, 0, 56, false, false},
        {"query_cnaport", [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) { return dvapi_query_cnaport(fd, p, &b.cna, e); },
         0x00, 9, 0, 0, 128, false, false},
        {"query_discport",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) { return dvapi_query_discport(fd, p, 2, &b.dport, e); },
         0x00, 3, 2, 0, 60, false, false},
        {"query_disctgt",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) { return dvapi_query_disctgt(fd, p, 1, &b.dtgt, e); },
         0x00, 4, 1, 0, 60, false, false},
        {"query_driver", [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) { return dvapi_query_driver(fd, p, &b.driver, e); },
         0x06, 6, 0, 0, 200, false, false},
        {"query_fw", [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) { return dvapi_query_fw(fd, p, &b.fw, e); },
         0x06, 7, 0, 0, 200, false, false},
        {"query_chip", [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) { return dvapi_query_chip(fd, p, &b.chip, e); },
         0x00, 8, 0, 0, 84, false, false},
        {"get_port_statistics",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *d) {
             // The zeroed destination address is the 16-byte request this row expects; detail
             // statistics rows also take the dstat pointer.
             return dvapi_get_port_statistics(fd, p, &b.dest, &b.stats, e, d);
         },
         0x06, 0x70, 0, 16, 112, true, false},
        {"get_statistics",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *d) { return dvapi_get_statistics(fd, p, &b.stats, e, d); },
         0x06, 3, 0, 0, 112, true, false},
        {"get_fc4_statistics",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *d) {
             // Same request shape as the port statistics row, but marked ioctl_on_sysfs, so it
             // still goes out as an ioctl on a sysfs port record.
             return dvapi_get_fc4_statistics(fd, p, &b.dest, &b.stats, e, d);
         },
         0x06, 9, 0, 16, 112, true, true},
        {"get_port_summary",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *d) {
             // The 4-byte request is db_type, and the buffer size passed here bounds what the
             // driver may write back.
             return dvapi_get_port_summary(fd, p, &b.db_type, reinterpret_cast<EXT_DEVICEDATA *>(b.summary),
                                           sizeof b.summary, e, d);
         },
         0x06, 0x6A, 0, 4, 8 + 4 * 172, true, false},
        {"wwpn_to_scsiaddr",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) {
             // The 8 WWPN bytes are the request; the 16-byte reply fills b.scsi.
             return dvapi_wwpn_to_scsiaddr(fd, p, b.wwpn, sizeof b.wwpn, &b.scsi, e);
         },
         0xFD, 0, 0, 8, 16, false, false},
        {"get_dcbx_param",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) {
             // The call overwrites dcbx_size with the length the driver returned, so it is reset
             // to the full room before each call.
             b.dcbx_size = sizeof b.dcbx;
             return dvapi_get_dcbx_param(fd, p, b.dcbx, &b.dcbx_size, e);
         },
         0x06, 0xB, 0, 0, 64, false, false},
        {"flash_update_capabilities",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) {
             // A last argument of 0 reads the capabilities (subcode 1); the next row's nonzero 7
             // writes them (subcode 2).
             return dvapi_flash_update_capabilities(fd, p, &b.caps, e, 0);
         },
         0x26, 1, 0, 32, 32, false, false},
        {"flash_update_capabilities (set)",
         [](int fd, auto *p, Buffers &b, uint32_t *e, uint32_t *) {
             return dvapi_flash_update_capabilities(fd, p, &b.caps, e, 7);
         },
         0x26, 2, 0, 32, 32, false, false},
    };
    return w;
}

// Builds a discovered target whose WWPN and TargetId both end in last; port_id is split big-endian
// into Id[1..3], e.g. 0x010201 gives Id[1]=0x01, Id[2]=0x02, Id[3]=0x01, leaving Id[3] as the byte
// the AL_PA tests look at.
EXT_DISC_TARGET target(uint8_t last, uint16_t loop_id, uint32_t port_id = 0, uint16_t type = 0)
{
    EXT_DISC_TARGET t{};
    uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, last};
    std::memcpy(t.WWPN, wwpn, 8);
    t.WWNN[0] = 0x20;
    t.Id[1] = static_cast<uint8_t>(port_id >> 16);
    t.Id[2] = static_cast<uint8_t>(port_id >> 8);
    t.Id[3] = static_cast<uint8_t>(port_id);
    t.Type = type;
    t.LoopID = loop_id;
    t.TargetId = last;
    return t;
}

// Copies the shared fields so each port-list entry mirrors its target-list entry, letting disctgt
// and discport queries answer alike.
EXT_DISC_PORT disc_port(const EXT_DISC_TARGET &t)
{
    EXT_DISC_PORT p{};
    std::memcpy(p.WWNN, t.WWNN, 8);
    std::memcpy(p.WWPN, t.WWPN, 8);
    std::memcpy(p.Id, t.Id, 4);
    p.Type = t.Type;
    p.LoopID = t.LoopID;
    return p;
}

// Both nodes open, with a record of each header form; instance 0 of each
// driver is addressed through HbaSelect.
class Queries : public IoctlSim {
protected:
    // Both driver nodes must open, and each of hosts 5 and 9 gets three targets (WWPN ends
    // 0x70..0x72, loop IDs 0..2, port IDs 0x010200..0x010202) plus ten DCBX bytes; later tests
    // read these values back.
    void SetUp() override
    {
        IoctlSim::SetUp();
        char path[256] = "/dev/dvfcdrv";
        // The node must be reported present (1) before the test goes on to open it.
        ASSERT_EQ(dvapi_charnode_exist(path, sizeof path, "dvfcdrv"), 1);
        fd_new = dv_os->open("/dev/dvfcdrv", O_RDWR, 0);
        fd_old = dv_os->open("/proc/scsi/dvfcx/HbaApiNode", O_RDWR, 0);
        ASSERT_GE(fd_new, 0);
        ASSERT_GE(fd_old, 0);
        // Only the new record carries DV_FEAT_NEW_IOCTL, which is what makes its calls use the new
        // header form that the new node accepts.
        rec_new.features = DV_FEAT_SPECIFICS | DV_FEAT_NEW_IOCTL;
        rec_old.features = DV_FEAT_SPECIFICS;
        // With instance 0, the new form reaches host 5 and the old form host 9, as
        // HostNumberComesBackFromHbaSelectWhateverTheOutcome checks.
        for (int host : {5, 9}) {
            auto &p = drv->port(host);
            for (uint8_t i = 0; i < 3; i++) {
                p.targets.push_back(target(0x70 + i, i, 0x010200 + i));
                p.disc_ports.push_back(disc_port(p.targets.back()));
            }
            // Ten bytes, so a DCBX query answers with length 10 and a last byte of 10.
            p.dcbx = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        }
    }
    // Closes both descriptors before the base class tears the simulation down.
    void TearDown() override
    {
        dv_os->close(fd_new);
        dv_os->close(fd_old);
        IoctlSim::TearDown();
    }
    // One header form: its name, its descriptor, its record and its base request code; e.g. new
    // base 0xC0747900 | number 0x06 gives 0xC0747906.
    struct Form {
        const char *name;
        int fd;
        dvapi_priv_database *rec;
        uint32_t base;
    };
    std::vector<Form> forms() { return {{"new", fd_new, &rec_new, 0xC0747900u}, {"old", fd_old, &rec_old, 0xC0087900u}}; }

    // -1 until SetUp opens the nodes.
    int fd_new = -1, fd_old = -1;
    dvapi_priv_database rec_new{}, rec_old{};
};

// For each form and each row, the request log is cleared and exactly one request must result; ext
// and dstat start at 99, so a row without detail must leave dstat untouched.
TEST_F(Queries, EachWrapperSendsItsRequestInBothForms)
{
    for (const Form &f : forms()) {
        for (const Wrapper &w : wrappers()) {
            SCOPED_TRACE(std::string(f.name) + " " + w.name);
            drv->clear_requests();
            Buffers b;
            uint32_t ext = 99, dstat = 99;
            EXPECT_EQ(w.call(f.fd, f.rec, b, &ext, &dstat), 0);
            EXPECT_EQ(ext, 0u);
            if (w.detail)
                EXPECT_EQ(dstat, 0u);
            else
                EXPECT_EQ(dstat, 99u);
            auto reqs = drv->requests();
            // Exactly one: no retries and no follow-up queries inside the wrapper.
            ASSERT_EQ(reqs.size(), 1u);
            EXPECT_EQ(reqs[0].code, f.base | w.number);
            EXPECT_EQ(reqs[0].subcode, w.subcode);
            EXPECT_EQ(reqs[0].instance, w.instance);
            EXPECT_EQ(reqs[0].request_len, w.req_len);
            EXPECT_EQ(reqs[0].response_len, w.resp_len);
        }
    }
}

// Every request with the row's number is scripted to fail with EIO while still carrying status 15
// and detail 0x28; ext must get 15 despite the failure, and dstat must get 0x28 only for detail
// rows.
TEST_F(Queries, TheDriverStatusTravelsAlsoWhenTheCallFails)
{
    for (const Form &f : forms()) {
        for (const Wrapper &w : wrappers()) {
            SCOPED_TRACE(std::string(f.name) + " " + w.name);
            drv->on(w.number, [](const dvsim::IoctlRequest &) {
                dvsim::IoctlAnswer a;
                a.status = 15;
                a.detail = 0x28;
                a.error = EIO;
                return a;
            });
            Buffers b;
            uint32_t ext = 99, dstat = 99;
            // Cleared so the EIO check sees only what this call set.
            errno = 0;
            EXPECT_LT(w.call(f.fd, f.rec, b, &ext, &dstat), 0);
            EXPECT_EQ(errno, EIO);
            EXPECT_EQ(ext, 15u);
            EXPECT_EQ(dstat, w.detail ? 0x28u : 99u);
            // Several rows share a number, so the script is dropped before the next row installs
            // its own.
            drv->clear_scripts();
        }
    }
}

TEST_F(Queries, SysfsPortsGoToTheirFormsExceptInstanceAndFc4Statistics)
{
    // The old node takes the old form, which a port without bit 0x2 sends.
    dvapi_priv_database sysfs_port{};
    // No DV_FEAT_NEW_IOCTL bit, so any ioctl that does go out uses the old form, which fd_old
    // accepts.
    sysfs_port.features = DV_FEAT_SYSFS;
    for (const Wrapper &w : wrappers()) {
        SCOPED_TRACE(w.name);
        drv->clear_requests();
        Buffers b;
        uint32_t ext = 99, dstat = 99;
        // Rows marked ioctl_on_sysfs must send one request and succeed; every other row must send
        // none.
        int32_t rc = w.call(fd_old, &sysfs_port, b, &ext, &dstat);
        if (w.ioctl_on_sysfs) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(ext, 0u);
            EXPECT_EQ(drv->requests().size(), 1u);
        } else {
            EXPECT_EQ(drv->requests().size(), 0u);
            // A port record without any sysfs objects behind it: the sysfs
            // forms reach nothing; the driver-specifics and capabilities
            // forms answer in their own way.
            bool form = std::string(w.name).find("specifics") == std::string::npos &&
                        std::string(w.name).find("capabilities") == std::string::npos;
            // Only get_port_statistics contains this text; it returns 1 and leaves ext at its
            // preset 99.
            if (std::string(w.name).find("port_statistics") != std::string::npos) {
                // The remote-port counters report failure through the result only.
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(ext, 99u);
            } else if (form) {
                // The remaining sysfs forms find nothing behind this record: result at most 1 and
                // ext 9. The specifics and capabilities rows are only checked for sending no
                // request.
                EXPECT_LE(rc, 1);
                EXPECT_EQ(ext, 9u);
            }
        }
    }
}

// On an ioctl record both NVMe queries return 2 with ext 12 and send no request; ext starts at 0
// so the 12 must really be written, and Id[3] must stay zero.
TEST_F(Queries, NvmeQueriesHaveNoFormOnIoctlPorts)
{
    EXT_DISC_TARGET t{};
    EXT_DISC_PORT p{};
    uint32_t ext = 0; // a caller's success must not be taken for the driver's
    EXPECT_EQ(dvapi_query_nvme_disctgt(fd_new, &rec_new, 0, &t, &ext), 2);
    EXPECT_EQ(ext, 12u);
    ext = 0;
    EXPECT_EQ(dvapi_query_nvme_discport(fd_new, &rec_new, 0, &p, &ext), 2);
    EXPECT_EQ(ext, 12u);
    EXPECT_EQ(t.Id[3], 0) << "no made-up AL_PA";
    EXPECT_EQ(p.Id[3], 0);
    EXPECT_EQ(drv->requests().size(), 0u);

    // On a sysfs port without NVMe controllers the sysfs form answers "nothing found".
    dvapi_priv_database sysfs_port{};
    sysfs_port.features = DV_FEAT_SYSFS;
    // A descriptor of -1 still works here, as this form only goes through sysfs; it returns 0 with
    // ext 9.
    EXPECT_EQ(dvapi_query_nvme_disctgt(-1, &sysfs_port, 0, &t, &ext), 0);
    EXPECT_EQ(ext, 9u);
    EXPECT_EQ(t.Id[3], 0);
}

TEST(SpeedMask, EachReportedCode)
{
    // Pairs of reported code and expected mask; any code not in the first eight rows, such as
    // 0x05, 0x20 or 0xFF, must map to 0x00.
    const std::pair<uint8_t, uint8_t> cases[] = {
        {0x01, 0x01}, {0x02, 0x03}, {0x04, 0x0B}, {0x08, 0x1B}, {0x10, 0x04}, {0x16, 0x38},
        {0x32, 0x70}, {0x64, 0xE0}, {0x00, 0x00}, {0x05, 0x00}, {0x20, 0x00}, {0xFF, 0x00},
    };
    // The code is printed in hex on failure so the failing case can be identified.
    for (auto [code, mask] : cases)
        EXPECT_EQ(dvapi_speed_mask_of(code), mask) << std::hex << int(code);
}

// query_hbaport replaces the driver's PortSupportedSpeed with its mask only when ext comes back 0;
// an unknown code becomes 0x00, while a fault that sets ext 8 leaves the raw 0x16 in place and the
// call still returns 0.
TEST_F(Queries, SpeedMaskOnlyAfterASuccessfulIoctlQuery)
{
    struct Case {
        const char *what;
        uint8_t reported;
        dvsim::Fault fault;
        uint8_t want;
        uint32_t ext;
    } cases[] = {
        {"16 Gbit", 0x16, {}, 0x38, 0},
        {"an unknown code", 0x05, {}, 0x00, 0},
        {"data underrun: the driver's value stays", 0x16, dvsim::Fault::ext_status(8, 1), 0x16, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drv->port(5).port.PortSupportedSpeed = c.reported;
        // A default Fault tests false, so only the third case injects one, keyed to number 0x0 and
        // subcode 2, the hbaport query.
        if (c.fault)
            sim->faults().add("ioctl:0x0:2", c.fault);
        EXT_HBA_PORT p{};
        uint32_t ext = 99;
        EXPECT_EQ(dvapi_query_hbaport(fd_new, &rec_new, &p, &ext), 0);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(p.PortSupportedSpeed, c.want);
    }
}

// 127 entries, each strictly below the one before, which also rules out duplicates; entry i is the
// AL_PA used for loop ID i.
TEST(AlpaTable, TheValidAlpasDescending)
{
    EXPECT_EQ(alpa_table[0], 0xEF);
    EXPECT_EQ(alpa_table[1], 0xE8);
    EXPECT_EQ(alpa_table[125], 0x01);
    EXPECT_EQ(alpa_table[126], 0x00);
    for (int i = 1; i < 127; i++)
        EXPECT_LT(alpa_table[i], alpa_table[i - 1]) << i;
}

// The AL_PA byte is filled from alpa_table[loop ID] only when the query succeeds, the port ID is
// zero, and type lacks bit 0x8. Loop ID 0 gives 0xEF, 1 gives 0xE8, 126 gives 0x00; 127 and 0xFFFF
// lie past the table and give 0. An AL_PA the driver sent, such as 0x42, is kept.
TEST_F(Queries, AlpaFillInForLoopPortsAfterASuccessfulQuery)
{
    struct Case {
        const char *what;
        uint16_t loop_id;
        uint32_t port_id;
        uint16_t type;
        bool fail;
        uint8_t want_alpa;
    } cases[] = {
        {"loop ID 0", 0, 0, 0, false, 0xEF},
        {"loop ID 1", 1, 0, 0, false, 0xE8},
        {"loop ID 126", 126, 0, 0, false, 0x00},
        {"loop ID 127", 127, 0, 0, false, 0x00},
        {"no loop ID", 0xFFFF, 0, 0, false, 0x00},
        {"domain set", 5, 0x010000, 0, false, 0x00},
        {"area set", 5, 0x000100, 0, false, 0x00},
        {"AL_PA already there", 5, 0x000042, 0, false, 0x42},
        {"type bit 0x8", 0, 0, 0x8, false, 0x00},
        {"failed query", 0, 0, 0, true, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto &p = drv->port(5);
        // Only entry 0 is replaced and queried; the port entry is rebuilt from it so both queries
        // see the same values.
        p.targets[0] = target(0x70, c.loop_id, c.port_id, c.type);
        p.disc_ports[0] = disc_port(p.targets[0]);
        if (c.fail) {
            // Faults on subcodes 4 and 3 make both the disctgt and discport queries report ext 1;
            // the wrappers still return 0 but add no AL_PA.
            sim->faults().add("ioctl:0x0:4", dvsim::Fault::ext_status(1, 1));
            sim->faults().add("ioctl:0x0:3", dvsim::Fault::ext_status(1, 1));
        }
        EXT_DISC_TARGET t{};
        EXT_DISC_PORT d{};
        uint32_t ext = 99;
        EXPECT_EQ(dvapi_query_disctgt(fd_new, &rec_new, 0, &t, &ext), 0);
        EXPECT_EQ(t.Id[3], c.want_alpa);
        EXPECT_EQ(dvapi_query_discport(fd_new, &rec_new, 0, &d, &ext), 0);
        EXPECT_EQ(d.Id[3], c.want_alpa);
        // ext is checked once, after the discport call that last wrote it.
        EXPECT_EQ(ext, c.fail ? 1u : 0u);
    }
}

// A driver version ending "-vm" with InterfaceType 1 cuts PortCount from 4 to 1; type 3 or another
// version keeps 4. In the scripted case with builtin_data and status 1 the count is still cut, so
// this rule does not wait for a zero status.
TEST_F(Queries, VmwareDriverCountsOnePortPerPhysicalPort)
{
    struct Case {
        const char *what;
        std::string version;
        uint16_t type;
        bool fail;
        uint16_t want;
    } cases[] = {
        {"vm build, physical port", "8.07.00-vm", 1, false, 1},
        {"vm build, virtual port", "8.07.00-vm", 3, false, 4},
        {"another build", "8.07.00-k", 1, false, 4},
        {"vm build, failed query", "8.07.00-vm", 1, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto &n = drv->port(5).node;
        // The whole field is cleared first, so the previous case's text leaves no tail behind a
        // shorter version.
        std::memset(n.DriverVersion, 0, sizeof n.DriverVersion);
        std::memcpy(n.DriverVersion, c.version.data(), c.version.size());
        n.InterfaceType = c.type;
        n.PortCount = 4;
        if (c.fail)
            drv->on(0x00, [](const dvsim::IoctlRequest &) {
                dvsim::IoctlAnswer a;
                a.builtin_data = true;
                a.status = 1;
                return a;
            });
        EXT_HBA_NODE got{};
        uint32_t ext = 99;
        // The result is not checked here, as the status-1 case also goes through this line.
        dvapi_query_hbanode(fd_new, &rec_new, &got, &ext);
        EXPECT_EQ(got.PortCount, c.want);
        drv->clear_scripts();
    }

    // A driver text that fills its 128 bytes without a terminator: the "v" at
    // its end and an "m" starting the next field are no "vm".
    auto &n = drv->port(5).node;
    // Fills all 128 bytes with no terminator, a 'v' last and an 'm' at the start of the next
    // field; the wrapper must not read across the boundary and take them as "vm".
    std::memset(n.DriverVersion, 'x', sizeof n.DriverVersion);
    n.DriverVersion[127] = 'v';
    std::memset(n.FWVersion, 0, sizeof n.FWVersion);
    n.FWVersion[0] = 'm';
    n.InterfaceType = 1;
    EXT_HBA_NODE got{};
    uint32_t ext = 99;
    EXPECT_EQ(dvapi_query_hbanode(fd_new, &rec_new, &got, &ext), 0);
    EXPECT_EQ(got.PortCount, 4);
}

// scsi_target_count in the record is set from the driver's count whenever the ioctl itself goes
// through, even with status 16 when only one entry fits; an EIO on the 0x6:6a request returns -1
// and leaves the preset 77.
TEST_F(Queries, PortSummarySetsTheTargetCountAfterAnyDriverStatus)
{
    struct Case {
        const char *what;
        size_t room;     // entries the buffer holds
        int error;       // the call fails
        uint32_t ext;
        uint32_t count;  // scsi_target_count afterwards (77 untouched)
    } cases[] = {
        {"all three fit", 4, 0, 0, 3},
        {"one fits: buffer too small", 1, 0, 16, 1},
        {"failed call", 4, EIO, 0, 77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rec_new.scsi_target_count = 77;
        if (c.error)
            sim->faults().add("ioctl:0x6:6a", dvsim::Fault::error(c.error, 1));
        // An 8-byte head plus room entries, so the driver's three targets fit only when room is at
        // least 3.
        std::vector<uint8_t> buf(8 + c.room * sizeof(EXT_DEVICEDATAENTRY));
        uint32_t type = 1, ext = 99, dstat = 99;
        int32_t rc = dvapi_get_port_summary(fd_new, &rec_new, &type, reinterpret_cast<EXT_DEVICEDATA *>(buf.data()),
                                            static_cast<uint32_t>(buf.size()), &ext, &dstat);
        EXPECT_EQ(rc, c.error ? -1 : 0);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(rec_new.scsi_target_count, c.count);
    }
    // A buffer too short for the counts themselves is not read past.
    uint8_t tiny[4] = {};
    uint32_t type = 1, ext = 99, dstat = 99;
    rec_new.scsi_target_count = 77;
    // Four bytes cannot hold the head: the call still returns 0 with ext 16 but leaves the count
    // at 77.
    EXPECT_EQ(dvapi_get_port_summary(fd_new, &rec_new, &type, reinterpret_cast<EXT_DEVICEDATA *>(tiny), sizeof tiny,
                                     &ext, &dstat),
              0);
    EXPECT_EQ(ext, 16u);
    EXPECT_EQ(rec_new.scsi_target_count, 77u);
}

// Instance 1 is made unbindable in both drivers. Instance 0 returns host 5 on the new node and 9
// on the old; the refused instance 1 gives ext 1 yet returns 0, and the host number is the
// record's drvr_inst of 3, as sent in HbaSelect.
TEST_F(Queries, HostNumberComesBackFromHbaSelectWhateverTheOutcome)
{
    drv->driver("dvfcdrv").unbindable = {1};
    drv->driver("dvfcx").unbindable = {1};
    struct Case {
        uint16_t inst;
        uint32_t ext;
        uint16_t host_new, host_old;
    } cases[] = {
        {0, 0, 5, 9},
        {1, 1, 3, 3}, // refused: the driver leaves HbaSelect as sent (the record's drvr_inst)
    };
    for (const Case &c : cases) {
        for (const Form &f : forms()) {
            SCOPED_TRACE(f.name);
            // Set before each call so the refused case has a known value to hand back.
            f.rec->drvr_inst = 3;
            uint16_t host = 0xFFFF;
            uint32_t ext = 99;
            EXPECT_EQ(dvapi_set_instance(static_cast<uint32_t>(f.fd), c.inst, f.rec, &ext, &host), 0);
            EXPECT_EQ(ext, c.ext);
            EXPECT_EQ(host, f.fd == fd_new ? c.host_new : c.host_old);
        }
    }
}

// size comes back as the driver's answer length, 10 from SetUp, and buf[9] holds the last of those
// bytes.
TEST_F(Queries, DcbxSizeIsTheLengthTheDriverReturned)
{
    uint8_t buf[64] = {};
    uint32_t size = sizeof buf, ext = 99;
    EXPECT_EQ(dvapi_get_dcbx_param(fd_new, &rec_new, buf, &size, &ext), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buf[9], 10);

    // Status 16 with length 300: the wrapper returns 0, ext 16 and size 300, more than the 64-byte
    // buffer, so a caller learns the room it needs.
    drv->on(0x06, [](const dvsim::IoctlRequest &) {
        dvsim::IoctlAnswer a;
        a.status = 16;
        a.response_len = 300;
        return a;
    });
    size = sizeof buf;
    EXPECT_EQ(dvapi_get_dcbx_param(fd_new, &rec_new, buf, &size, &ext), 0);
    EXPECT_EQ(ext, 16u);
    EXPECT_EQ(size, 300u);
}

// A busy answer on the chip query returns 0 with ext 2, and the empty sleep log shows it was not
// waited on or retried.
TEST_F(Queries, BusyIsNotRetriedByQueries)
{
    sim->faults().add("ioctl:0x0:8", dvsim::Fault::busy(1));
    EXT_CHIP chip{};
    uint32_t ext = 99;
    EXPECT_EQ(dvapi_query_chip(fd_new, &rec_new, &chip, &ext), 0);
    EXPECT_EQ(ext, 2u);
    EXPECT_TRUE(sim->sleeps().empty());
}

TEST_F(Queries, TheDriverChecksTheHeaderForm)
{
    // The new node refuses the old form and the old node the new one.
    rec_old.features = DV_FEAT_SPECIFICS;
    EXT_CHIP chip{};
    uint32_t ext = 99;
    errno = 0;
    // Each node refuses the other's header form with -1 and EINVAL, and neither request is
    // recorded.
    EXPECT_EQ(dvapi_query_chip(fd_new, &rec_old, &chip, &ext), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(dvapi_query_chip(fd_old, &rec_new, &chip, &ext), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(drv->requests().size(), 0u);

    // A header with another version is refused too.
    EXT_IOCTL h{};
    // Builds a valid new-form header for subcode 8 with the chip struct as response, then changes
    // only Version so that is the field refused.
    ASSERT_EQ(dvapi_init_ext_ioctl_n(8, 0, nullptr, 0, &chip, sizeof chip, &rec_new, &h), 0u);
    h.Version = 6;
    // The code is the new base with number 0, the one query_chip uses.
    EXPECT_EQ(sdm_ioctl(fd_new, static_cast<int>(0xC0747900u), &h, &rec_new), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Reads back the values the simulated fleet gives host 5 through the new form, including the
// supported speed already turned into its mask (0x16 reported, 0x38 returned).
TEST_F(Queries, RecordsComeFromTheFleet)
{
    EXT_CHIP chip{};
    EXT_HBA_NODE node{};
    EXT_HBA_PORT port{};
    EXT_FW fw{};
    uint32_t ext = 99;
    ASSERT_EQ(dvapi_query_chip(fd_new, &rec_new, &chip, &ext), 0);
    EXPECT_EQ(chip.DeviceId, 0x7520);
    EXPECT_EQ(chip.PciBusNumber, 3);
    EXPECT_EQ(chip.PciDevFunc, 0);
    EXPECT_EQ(chip.FlashBlockSize, 0x10000u) << "the flash's sector size";
    ASSERT_EQ(dvapi_query_hbanode(fd_new, &rec_new, &node, &ext), 0);
    EXPECT_EQ(node.WWNN[7], 0x01);
    EXPECT_EQ(node.InterfaceType, 1);
    // "ABC1234D00042" folds to n = 300042: bytes 0x04 0x0A 0x94.
    EXPECT_EQ(node.SerialNum[0], 0x04);
    EXPECT_EQ(node.SerialNum[1], 0x0A);
    EXPECT_EQ(node.SerialNum[2], 0x94);
    ASSERT_EQ(dvapi_query_hbaport(fd_new, &rec_new, &port, &ext), 0);
    EXPECT_EQ(port.Id[1], 0x01);
    EXPECT_EQ(port.Id[2], 0x02);
    EXPECT_EQ(port.PortSpeed, 0x16);
    EXPECT_EQ(port.PortSupportedSpeed, 0x38);
    EXPECT_EQ(port.Topology, 8);
    ASSERT_EQ(dvapi_query_fw(fd_new, &rec_new, &fw, &ext), 0);
    EXPECT_EQ(fw.Version[0], 9);
    EXPECT_EQ(fw.Version[1], 8);
    EXPECT_EQ(fw.Version[2], 2);

    // Capabilities set, then read back.
    dva_flash_update_caps caps{};
    caps.capabilities = 0x1234;
    caps.outage_duration = 30;
    // A nonzero last argument writes the capabilities and 0 reads them back, so both values must
    // make the round trip.
    ASSERT_EQ(dvapi_flash_update_capabilities(fd_new, &rec_new, &caps, &ext, 1), 0);
    dva_flash_update_caps got{};
    ASSERT_EQ(dvapi_flash_update_capabilities(fd_new, &rec_new, &got, &ext, 0), 0);
    EXPECT_EQ(got.capabilities, 0x1234u);
    EXPECT_EQ(got.outage_duration, 30u);

    // WWPN to SCSI address: a target the driver knows, and one it does not.
    uint8_t wwpn[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x72};
    EXT_SCSI_ADDR addr{};
    ASSERT_EQ(dvapi_wwpn_to_scsiaddr(fd_new, &rec_new, wwpn, 8, &addr, &ext), 0);
    EXPECT_EQ(ext, 0u);
    // Target equals the last WWPN byte, the TargetId that target() gave it.
    EXPECT_EQ(addr.Target, 0x72);
    wwpn[7] = 0x99;
    addr.Lun = 5;
    // An unknown WWPN still returns 0, but with ext 1.
    ASSERT_EQ(dvapi_wwpn_to_scsiaddr(fd_new, &rec_new, wwpn, 8, &addr, &ext), 0);
    EXPECT_EQ(ext, 1u);
    // Lun was preset to 5, so 0 shows the wrapper clears the address before the call.
    EXPECT_EQ(addr.Lun, 0) << "zeroed before the call";
}

} // namespace
