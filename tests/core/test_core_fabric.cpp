// Fabric queries through a scripted fabric behind the CT pass-through entry
// (it decodes each request as a fabric would and answers from a small model),
// the ELS link diagnostics, the PCI location and the private statistics
// through scripted management calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_fabric.h"
#include "common/core/core_runtime.h"
#include "common/core/core_util.h"
#include "sdmapi/dv_core.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_fabric.h"
#include "tests/core/core_fakes.h"

namespace {

using Name = std::array<uint8_t, 8>;

Name name_of(uint8_t last, uint8_t first = 0x10) { return {first, 0, 0, 0x0e, 0x1e, 0, 0, last}; }

// What the fabric got: GS type, subtype, command and the payload after the header.
struct CtSeen {
    // The header fields are taken where the scripted fabric reads them: revision from byte 0, GS
    // type and subtype from bytes 4 and 5, the command big-endian from bytes 8 and 9, and the
    // payload from byte 16 to the end of the request.
    uint8_t revision, gs_type, gs_subtype;
    uint16_t command;
    std::vector<uint8_t> payload;
    // The room the caller gave for the answer, kept so a test can check the size the API asks for.
    uint32_t resp_size;
};

// One switch as the configuration server reports it: its name, and the domain ID the 0x0112 query
// answers with.
struct Element {
    Name name;
    uint8_t domain;
};

// A fabric: the configuration server's element list and domain IDs, the name
// server's fabric port name.
struct Fabric {
    std::vector<Element> elements;
    // A nonzero status is returned from the pass-through as it is, before anything is written into
    // the answer buffer.
    uint32_t list_status = 0;   // the pass-through's answer to 0x0101
    uint32_t old_status = 0;    // ... to 0x0100
    bool reject = false;        // every request gets a reject
    // Zero means the real element count; any other value is written into the answer's count field
    // while only the real elements are copied.
    uint32_t count_override = 0; // element count written instead of the real one
    Name fabric_port = name_of(0xFE, 0x20);
    uint32_t fabric_port_status = 0;
    std::vector<CtSeen> seen;
};
// The pass-through entry is a plain function with no context, so it reaches the current test's
// fabric through this pointer, which the fixture sets in SetUp and clears in TearDown.
Fabric *fab;

// Writes v big-endian: 0x8002 becomes the bytes 0x80, 0x02.
void put_be16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }

// Records the request, then answers it. The status checks come first, so a configured failure
// leaves the answer buffer untouched. Every other request gets a zeroed answer of revision 1 and
// either a reject or an accept.
uint32_t scripted_ct(int, void *req, uint32_t req_size, void *resp, uint32_t resp_size)
{
    auto *q = static_cast<uint8_t *>(req);
    auto *a = static_cast<uint8_t *>(resp);
    CtSeen s{q[0], q[4], q[5], uint16_t(q[8] << 8 | q[9]), std::vector<uint8_t>(q + 16, q + req_size), resp_size};
    fab->seen.push_back(s);
    if (s.gs_type == 0xFA && s.command == 0x0101 && fab->list_status)
        return fab->list_status;
    if (s.gs_type == 0xFA && s.command == 0x0100 && fab->old_status)
        return fab->old_status;
    if (s.gs_type == 0xFC && s.command == 0x011C && fab->fabric_port_status)
        return fab->fabric_port_status;
    // The whole room is zeroed, so a field the model does not fill (a domain for an unknown name,
    // for example) reads as 0.
    std::memset(a, 0, resp_size);
    a[0] = 1;
    // A reject writes 0x8001 at bytes 8 and 9 and sets byte 13 to 0x09, and returns 0: the
    // pass-through itself succeeded.
    if (fab->reject) {
        put_be16(a + 8, 0x8001);
        a[13] = 0x09;
        return 0;
    }
    put_be16(a + 8, 0x8002);
    // Both element-list commands get the same answer: the count as a big-endian word at bytes 16
    // to 19, then one 12-byte entry per element from byte 20, with the name in the entry's first 8
    // bytes.
    if (s.gs_type == 0xFA && (s.command == 0x0101 || s.command == 0x0100)) {
        uint32_t n = fab->count_override ? fab->count_override : uint32_t(fab->elements.size());
        a[16] = uint8_t(n >> 24), a[17] = uint8_t(n >> 16), a[18] = uint8_t(n >> 8), a[19] = uint8_t(n);
        // Only entries that fit whole are copied. With 3088 bytes of room that is 255 entries: 20
        // + 12 * 255 = 3080 fits, and 20 + 12 * 256 = 3092 does not.
        for (size_t i = 0; i < fab->elements.size() && 20 + 12 * (i + 1) <= resp_size; ++i)
            std::memcpy(a + 20 + 12 * i, fab->elements[i].name.data(), 8);
    } else if (s.gs_type == 0xFA && s.command == 0x0112) {
        // The domain query names its element in the 8 payload bytes at 16. A match puts its domain
        // at byte 17, and no match leaves that byte 0.
        for (const Element &e : fab->elements)
            if (std::memcmp(e.name.data(), q + 16, 8) == 0)
                a[17] = e.domain;
    } else if (s.gs_type == 0xFC && s.command == 0x011C) {
        // The name server's answer for 0xFC 0x011C is the fabric port name at bytes 16 to 23.
        std::memcpy(a + 16, fab->fabric_port.data(), 8);
    }
    return 0;
}

// Only the CT send is scripted. The SCSI inquiry entry keeps its default.
const core_ct_calls kScripted = {scripted_ct, core_ct_defaults.send_scsi_inquiry};

// Runs the fabric queries against the scripted pass-through with a bare device record. Its handle
// is 7 and its port ID is 02 0A 01, whose first byte (domain 2) is what the attached-switch search
// matches.
class FabricQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        fab = &f;
        prev = core_ct_install(&kScripted);
        std::memset(&dev, 0, sizeof dev);
        dev.DeviceHandle = 7;
        dev.DevicePortProperty.PortID[0] = 0x02;
        dev.DevicePortProperty.PortID[1] = 0x0A;
        dev.DevicePortProperty.PortID[2] = 0x01;
    }
    void TearDown() override
    {
        core_ct_install(prev);
        RemoveAllDevicesFromDeviceList();
        fab = nullptr;
    }
    std::vector<uint16_t> commands() const
    {
        std::vector<uint16_t> c;
        for (const CtSeen &s : f.seen)
            c.push_back(s.command);
        return c;
    }
    Fabric f;
    SDMDevice dev;
    const core_ct_calls *prev = nullptr;
};

TEST_F(FabricQueries, RequestsAsTheFabricReceivesThem)
{
    f.elements = {{name_of(1), 1}};
    Name out{};
    ASSERT_EQ(CoreGetPrincipalFabricWWN(&dev, out.data(), 8), 0);
    ASSERT_EQ(CoreGetAdjacentFabricWWN(&dev, out.data(), 8), 0);
    ASSERT_EQ(CoreGetAdjacentAdapterPortName(&dev, out.data(), 8), 0);
    struct Want {
        uint8_t gs_type, gs_subtype;
        uint16_t command;
        std::vector<uint8_t> payload;
    };
    // The principal query sends the element list and then one domain query per element (one here).
    // The adjacent fabric query and the adjacent adapter port name query each send one name-server
    // request, both with a payload of 0 followed by the port ID.
    const std::vector<Want> want = {
        {0xFA, 0x01, 0x0101, {}},
        {0xFA, 0x01, 0x0112, {0x10, 0, 0, 0x0e, 0x1e, 0, 0, 1}},
        {0xFC, 0x02, 0x011C, {0, 0x02, 0x0A, 0x01}},
        {0xFC, 0x02, 0x0112, {0, 0x02, 0x0A, 0x01}},
    };
    ASSERT_EQ(f.seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(f.seen[i].revision, 1) << i;
        EXPECT_EQ(f.seen[i].gs_type, want[i].gs_type) << i;
        EXPECT_EQ(f.seen[i].gs_subtype, want[i].gs_subtype) << i;
        EXPECT_EQ(f.seen[i].command, want[i].command) << i;
        EXPECT_EQ(f.seen[i].payload, want[i].payload) << i;
    }
    // The element list is asked with a 3088-byte answer.
    EXPECT_EQ(f.seen[0].resp_size, 3088u);
}

TEST_F(FabricQueries, PrincipalIsTheLowestDomainFirstInNameOrderOnATie)
{
    struct Case {
        const char *name;
        std::vector<Element> elements;
        Name want;
    };
    // The tie case shows that names are compared from their first byte: name_of(8) is 10:..:08 and
    // sorts before name_of(9) 10:..:09 and before name_of(7, 0x20) 20:..:07. An empty list writes
    // eight zeros and still returns 0.
    const std::vector<Case> cases = {
        {"lowest domain", {{name_of(1), 5}, {name_of(2), 3}, {name_of(3), 9}}, name_of(2)},
        // Listed in another order; the one that sorts first wins the tie.
        {"tie", {{name_of(9), 4}, {name_of(7, 0x20), 4}, {name_of(8), 4}}, name_of(8)},
        {"empty list", {}, Name{}},
    };
    for (const Case &c : cases) {
        f.elements = c.elements;
        Name out;
        out.fill(0xA5);
        EXPECT_EQ(CoreGetPrincipalFabricWWN(&dev, out.data(), 8), 0) << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
    // A caller's buffer too small for a name gets nothing.
    Name out;
    out.fill(0xA5);
    // A length under 8 returns -1 before writing, and so does a null device.
    EXPECT_EQ(CoreGetPrincipalFabricWWN(&dev, out.data(), 4), -1);
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(CoreGetPrincipalFabricWWN(nullptr, out.data(), 8), -1);
}

TEST_F(FabricQueries, AttachedSwitchIsTheLastElementOfThePortsDomain)
{
    struct Case {
        const char *name;
        std::vector<Element> elements;
        Name want;
    };
    Name untouched;
    untouched.fill(0xA5);
    // The device's domain is 2. "last match" picks name_of(3), the later of the two elements in
    // domain 2. No match writes zeros, while an empty list leaves the caller's bytes as they were.
    const std::vector<Case> cases = {
        {"last match", {{name_of(1), 2}, {name_of(2), 3}, {name_of(3), 2}}, name_of(3)},
        {"no match", {{name_of(1), 1}, {name_of(2), 3}}, Name{}},
        {"empty list", {}, untouched},
    };
    for (const Case &c : cases) {
        f.elements = c.elements;
        Name out = untouched;
        EXPECT_EQ(CoreGetAttachedSwitchFabricWWN(&dev, out.data(), 8), 0) << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
}

TEST_F(FabricQueries, OlderElementListCommandWhenTheNewerIsNotServed)
{
    struct Case {
        uint32_t first, repeat;
        int principal;
        int type;
    };
    f.elements = {{name_of(1), 1}};
    Name el = name_of(1);
    // Both the management server's code and the API's own "not supported".
    for (uint32_t refusal : {0x2000001Cu, 0x20000066u}) {
        // When the newer list command is refused, the older 0x0100 is sent. If that succeeds, the
        // principal query returns 0 and the element is found (type 3). If it fails too, the
        // principal query returns -1 and the destination type cannot be decided (0).
        const std::vector<Case> cases = {{refusal, 0, 0, 3}, {refusal, 0x20000075, -1, 0}};
        for (const Case &c : cases) {
            f.seen.clear();
            f.list_status = c.first;
            f.old_status = c.repeat;
            Name out{};
            EXPECT_EQ(CoreGetPrincipalFabricWWN(&dev, out.data(), 8), c.principal) << std::hex << refusal;
            EXPECT_EQ(commands()[0], 0x0101);
            EXPECT_EQ(commands()[1], 0x0100);
            EXPECT_EQ(CoreGetDestinationAddressType(&dev, el.data()), c.type);
        }
    }
    // Any other failure is not repeated and comes back as it is.
    f.seen.clear();
    // 0x20000075 is not one of the two refusals, so only the one command goes out and its status
    // is the result.
    f.list_status = 0x20000075;
    Name out{};
    EXPECT_EQ(CoreGetPrincipalFabricWWN(&dev, out.data(), 8), 0x20000075);
    EXPECT_EQ(commands(), std::vector<uint16_t>{0x0101});
}

TEST_F(FabricQueries, DestinationType)
{
    // A name in the element list gets type 3 and any other name type 2. A reject counts as not
    // found (2), and a null device gives 0.
    f.elements = {{name_of(1), 1}, {name_of(2), 2}};
    Name el = name_of(2), other = name_of(0x33);
    EXPECT_EQ(CoreGetDestinationAddressType(&dev, el.data()), 3);
    EXPECT_EQ(CoreGetDestinationAddressType(&dev, other.data()), 2);
    f.reject = true;
    EXPECT_EQ(CoreGetDestinationAddressType(&dev, el.data()), 2);
    EXPECT_EQ(CoreGetDestinationAddressType(nullptr, el.data()), 0);
}

TEST_F(FabricQueries, DomainId)
{
    f.elements = {{name_of(1), 0x21}};
    Name el = name_of(1);
    uint8_t id = 0xA5;
    EXPECT_EQ(CoreGetSwitchDomainID(&dev, el.data(), &id), 0);
    EXPECT_EQ(id, 0x21);
    // A reject still returns 0 but leaves the caller's domain ID unchanged.
    f.reject = true;
    id = 0xA5;
    EXPECT_EQ(CoreGetSwitchDomainID(&dev, el.data(), &id), 0);
    EXPECT_EQ(id, 0xA5);
}

// An answer's count may claim more entries than its 3088 bytes hold: 256
// would run past the end. Only whole entries inside the answer are read.
TEST_F(FabricQueries, ElementCountBeyondTheAnswer)
{
    // Element i is named with its low byte last and its high byte first, so name_of(254, 0) is
    // element 254 and name_of(255, 0) is element 255. Element 254 is the last of the 255 that fit
    // in the answer.
    for (int i = 0; i < 300; ++i)
        f.elements.push_back({name_of(uint8_t(i), uint8_t(i >> 8)), 7});
    f.count_override = 256;
    Name el = name_of(254, 0), beyond = name_of(255, 0);
    EXPECT_EQ(CoreGetDestinationAddressType(&dev, el.data()), 3);
    EXPECT_EQ(CoreGetDestinationAddressType(&dev, beyond.data()), 2);
    // Only byte 19 is set, so the count is 3. A 55-byte span holds two whole entries (20 + 24),
    // and the third would need 56, so two names come back and the call succeeds.
    std::vector<uint8_t> answer(3088, 0);
    answer[19] = 3;
    std::vector<Name> names;
    ASSERT_TRUE(core_ct_ie_names(std::span<const uint8_t>(answer).first(20 + 12 * 2 + 11), names));
    EXPECT_EQ(names.size(), 2u);
    // Nineteen bytes cannot hold the count word, so the parse fails.
    EXPECT_FALSE(core_ct_ie_names(std::span<const uint8_t>(answer).first(19), names));
}

TEST_F(FabricQueries, AdjacentNameOnlyFromAnAccept)
{
    Name out;
    out.fill(0xA5);
    // An accept copies the fabric port name from bytes 16 to 23 of the answer.
    EXPECT_EQ(CoreGetAdjacentFabricWWN(&dev, out.data(), 8), 0);
    EXPECT_EQ(out, f.fabric_port);
    // A reject went through (0) but carries no name.
    f.reject = true;
    out.fill(0xA5);
    EXPECT_EQ(CoreGetAdjacentFabricWWN(&dev, out.data(), 8), 0);
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(CoreGetAdjacentAdapterPortName(&dev, out.data(), 8), 0);
    f.reject = false;
    // A failed pass-through, unlike a reject, makes the query return -1.
    f.fabric_port_status = 0x20000075;
    EXPECT_EQ(CoreGetAdjacentFabricWWN(&dev, out.data(), 8), -1);
}

// The database update keeps a record's names when the fabric rejects.
TEST_F(FabricQueries, UpdateStoresOnlyAcceptedNames)
{
    // One device in the list with domain 2. The update fills its principal name with the
    // lowest-domain element (name_of(2), domain 2) and its adjacent name with the fabric port.
    InitDeviceList();
    SDMDevice *d = CreateNewDevice();
    ASSERT_NE(d, nullptr);
    d->DevicePortProperty.PortID[0] = 2;
    AddDeviceToDeviceList(d);
    f.elements = {{name_of(1), 4}, {name_of(2), 2}};
    EXPECT_EQ(CoreUpdateFabricWWN(), 0);
    EXPECT_EQ(0, std::memcmp(d->DevicePortProperty.PrincipalFabricWWN, name_of(2).data(), 8));
    EXPECT_EQ(0, std::memcmp(d->DevicePortProperty.AdjacentFabricWWN, f.fabric_port.data(), 8));
    // Under rejects the update still returns 0, and both stored names stay as the accepted answers
    // left them.
    f.reject = true;
    EXPECT_EQ(CoreUpdateFabricWWN(), 0);
    EXPECT_EQ(0, std::memcmp(d->DevicePortProperty.PrincipalFabricWWN, name_of(2).data(), 8));
    EXPECT_EQ(0, std::memcmp(d->DevicePortProperty.AdjacentFabricWWN, f.fabric_port.data(), 8));
}

// ---------------------------------------------------------------------------
// The same queries over the simulator's fabric, reached through the device
// API's CT pass-through of the port.

uint64_t value(const uint8_t *p)
{
    // Reads 8 bytes big-endian, so a name compares as one number.
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i)
        x = x << 8 | p[i];
    return x;
}
// The CT command word, big-endian at bytes 8 and 9 of the request's data-out.
uint16_t command_of(const dvsim::FabricRequest &r) { return uint16_t(r.dout[8] << 8 | r.dout[9]); }

class SimFabric : public ::testing::Test {
protected:
    // The simulator and its fabric are built once for the suite: one adapter over sysfs-bsg with a
    // single function whose port ID is 0x020A01. Each test opens device 0 and gets a fresh request
    // log and switch list.
    static void SetUpTestSuite()
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(R"({ "adapters": [ {
            "serial_num": "DBT0000A00001", "model_name": "DV2742", "driver": "dvfcdrv",
            "transport": "sysfs-bsg", "device_id": "0x7800",
            "functions": [ { "pci": "0000:03:00.0", "host": 5, "port_id": "0x020A01",
              "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" } ] } ] })"));
        bsg = dvsim::install_bsg_vendor(*sim);
        fabric = dvsim::install_fabric(*sim, bsg);
    }
    static void TearDownTestSuite()
    {
        fabric.reset();
        bsg.reset();
        sim.reset();
    }
    void SetUp() override
    {
        ASSERT_EQ(SDOpenDevice(0, &handle), 0u);
        std::memset(&dev, 0, sizeof dev);
        dev.DeviceHandle = handle;
        dev.DevicePortProperty.PortID[0] = 0x02;
        dev.DevicePortProperty.PortID[1] = 0x0A;
        dev.DevicePortProperty.PortID[2] = 0x01;
        dev.DevicePortProperty.WWN[0] = 0x21;
        // Without this the request log would carry the previous test's requests.
        fabric->clear_requests();
        // Listed out of name order; two share the lowest domain.
        fabric->set_switches({{0x1000000000000003ULL, 2}, {0x1000000000000002ULL, 1}, {0x1000000000000001ULL, 1},
                              {0x1000000000000004ULL, 2}});
    }
    void TearDown() override
    {
        SDCloseDevice(handle);
    }
    static inline std::unique_ptr<dvsim::Sim> sim;
    static inline std::shared_ptr<dvsim::BsgVendor> bsg;
    static inline std::shared_ptr<dvsim::Fabric> fabric;
    int handle = -1;
    SDMDevice dev;
};

TEST_F(SimFabric, SwitchNamesAndTheRequestsTheFabricReceived)
{
    Name out{};
    // Switches ...02 and ...01 share the lowest domain, 1, and ...01 wins because it sorts first.
    ASSERT_EQ(CoreGetPrincipalFabricWWN(&dev, out.data(), 8), 0);
    EXPECT_EQ(value(out.data()), 0x1000000000000001ULL);
    std::vector<dvsim::FabricRequest> seen = fabric->requests();
    // Five requests: the element list and one domain query for each of the four switches.
    ASSERT_EQ(seen.size(), 5u);
    for (const dvsim::FabricRequest &r : seen) {
        ASSERT_GE(r.dout.size(), 16u);
        EXPECT_EQ(r.dout[0], 1);
        EXPECT_EQ(r.dout[4], 0xFA);
        EXPECT_EQ(r.dout[5], 0x01);
    }
    EXPECT_EQ(command_of(seen[0]), 0x0101);
    // The element-list request is a bare 16-byte header, and each domain query adds its 8-byte
    // name (24 bytes).
    EXPECT_EQ(seen[0].dout.size(), 16u);
    // Asked in name order, each with its element name.
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(command_of(seen[i]), 0x0112);
        ASSERT_EQ(seen[i].dout.size(), 24u);
        EXPECT_EQ(value(&seen[i].dout[16]), 0x1000000000000000ULL + i);
    }

    // The attached switch: the last element of the port's domain (2).
    ASSERT_EQ(CoreGetAttachedSwitchFabricWWN(&dev, out.data(), 8), 0);
    // Domain 2 holds ...03 and ...04, and the answer is ...04.
    EXPECT_EQ(value(out.data()), 0x1000000000000004ULL);

    fabric->clear_requests();
    ASSERT_EQ(CoreGetAdjacentFabricWWN(&dev, out.data(), 8), 0);
    // The simulated name server answers with the fabric port name it derives from the port ID.
    EXPECT_EQ(value(out.data()), dvsim::fabric_port_name(0x020A01));
    ASSERT_EQ(CoreGetAdjacentAdapterPortName(&dev, out.data(), 8), 0);
    seen = fabric->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].dout[4], 0xFC);
    EXPECT_EQ(seen[0].dout[5], 0x02);
    EXPECT_EQ(command_of(seen[0]), 0x011C);
    EXPECT_EQ(command_of(seen[1]), 0x0112);
    // The payload is a zero byte followed by the port's three-byte ID.
    EXPECT_EQ(std::vector<uint8_t>(seen[0].dout.begin() + 16, seen[0].dout.end()), (std::vector<uint8_t>{0, 2, 0x0A, 1}));

    // sw is a listed switch (type 3). other, with a different first byte, is not (type 2).
    Name sw = {0x10, 0, 0, 0, 0, 0, 0, 3}, other = {0x50, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(CoreGetDestinationAddressType(&dev, sw.data()), 3);
    EXPECT_EQ(CoreGetDestinationAddressType(&dev, other.data()), 2);

    // A port outside every switch's domain: zeros.
    dev.DevicePortProperty.PortID[0] = 7;
    // A domain of 7 matches no switch, so zeros are written even though the list is not empty.
    out.fill(0xA5);
    ASSERT_EQ(CoreGetAttachedSwitchFabricWWN(&dev, out.data(), 8), 0);
    EXPECT_EQ(out, Name{});
}

TEST_F(SimFabric, TraceRouteAndPing)
{
    const uint8_t dest[8] = {0x50, 0, 0, 0, 0, 0, 0, 9};
    CORE_CT_RESP_FTR *rec = nullptr;
    // The route record is allocated by the call, and core_free_trace_route releases it.
    ASSERT_EQ(CoreGetCTFabricTraceRoutePath(&dev, dest, &rec), 0);
    ASSERT_NE(rec, nullptr);
    // The simulator reports four hops for this destination. The first is switch ...03 in domain 2,
    // and the second leaves through egress port 2.
    EXPECT_EQ(rec->PathCount, 4u);
    EXPECT_EQ(value(rec->Paths->SwitchFabricWWN), 0x1000000000000003ULL);
    EXPECT_EQ(rec->Paths->DomainID, 2);
    EXPECT_EQ(rec->Paths->next->EgressPortNumber, 2u);
    core_free_trace_route(rec);
    // With no switches the trace fails with -1 and hands back no record. The ping still goes out.
    fabric->set_switches({});
    EXPECT_EQ(CoreGetCTFabricTraceRoutePath(&dev, dest, &rec), -1);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(CoreSendCTPassThruFCPing(&dev, dest), 0);
    std::vector<dvsim::FabricRequest> seen = fabric->requests();
    EXPECT_EQ(command_of(seen.back()), 0x0401);
    // The ping carries the destination name at bytes 20 to 27 of its request.
    EXPECT_EQ(std::vector<uint8_t>(seen.back().dout.begin() + 20, seen.back().dout.begin() + 28),
              std::vector<uint8_t>(dest, dest + 8));
}

// ---------------------------------------------------------------------------
// ELS, PCI location and private statistics.

struct ElsSeen {
    // What the ELS fake received: the destination, the request bytes, the opcode and the answer
    // room the API offered.
    DESTINATIONADDRESS dest;
    std::vector<uint8_t> req;
    uint32_t opcode, resp_room;
};

class LinkDiagnostics : public CoreFakes {
protected:
    // The fake entries are lambdas that capture nothing, so they reach this state through static
    // members, which SetUp resets for each test.
    static inline std::vector<ElsSeen> els;
    static inline std::vector<uint8_t> els_answer;
    static inline uint32_t els_status, els_claimed;
    static inline uint32_t priv_status;

    void SetUp() override
    {
        CoreFakes::SetUp();
        els.clear();
        els_answer.assign(40, 0x5A);
        els_status = 0;
        els_claimed = 0;
        priv_status = 0;
        mgmt.send_els_passthru = [](int, uint16_t, DESTINATIONADDRESS *d, uint8_t *req, uint32_t n, uint8_t *resp,
                                    uint32_t *room, uint8_t op) -> uint32_t {
            els.push_back({*d, std::vector<uint8_t>(req, req + n), op, *room});
            if (els_status)
                return els_status;
            // The fake copies no more than the room, then reports either the claimed length (when
            // set) or the number of bytes copied, so a test can make the API claim more than it
            // holds.
            size_t k = std::min<size_t>(els_answer.size(), *room);
            std::memcpy(resp, els_answer.data(), k);
            *room = els_claimed ? els_claimed : uint32_t(k);
            return 0;
        };
        // Fills the caller's buffer with each byte's own offset and logs the size it was asked
        // for.
        mgmt.get_priv_stats = [](int, uint16_t, uint8_t *buf, uint32_t size) -> uint32_t {
            trail.push_back("priv " + std::to_string(size));
            for (uint32_t i = 0; i < size; ++i)
                buf[i] = uint8_t(i);
            return priv_status;
        };
        // A copy of the installed database calls with the port and chip queries replaced. The port
        // ID 01 02 03 shows up in the RDP request, and the chip query always fails.
        db = *core_db;
        db.port_property = [](int, uint16_t, DEVICEPORTPROPERTY *p) -> uint32_t {
            p->PortID[0] = 0x01, p->PortID[1] = 0x02, p->PortID[2] = 0x03;
            return 0;
        };
        db.chip_property = [](int, CHIPPROPERTY *) -> uint32_t { return 0x20000075; };
        prev_db = core_db_install(&db);
    }
    void TearDown() override
    {
        core_db_install(prev_db);
        CoreFakes::TearDown();
    }
    core_db_calls db{};
    const core_db_calls *prev_db = nullptr;
};

TEST_F(LinkDiagnostics, RdpGoesToTheFabricControllerWithThePortsId)
{
    auto d = device(25);
    uint8_t *answer = nullptr;
    uint32_t size = 0;
    // The ELS goes out with opcode 0x18 to the fabric controller's address FF FF FE, as address
    // type 3. The request's last three bytes are the port ID that the port query returned.
    ASSERT_EQ(CoreELSendRDP(d.get(), &answer, &size), 0u);
    ASSERT_EQ(els.size(), 1u);
    EXPECT_EQ(els[0].opcode, 0x18u);
    EXPECT_EQ(els[0].dest.AddressType, 3);
    EXPECT_EQ(els[0].dest.AddressUsing.PortID[0], 0xFF);
    EXPECT_EQ(els[0].dest.AddressUsing.PortID[1], 0xFF);
    EXPECT_EQ(els[0].dest.AddressUsing.PortID[2], 0xFE);
    EXPECT_EQ(els[0].req, (std::vector<uint8_t>{0, 0, 0, 12, 0, 0, 0, 3, 0, 0, 0, 4, 0, 1, 2, 3}));
    // No buffer given: one of the answer's length, the caller's to free.
    ASSERT_NE(answer, nullptr);
    // The size is the fake's 40-byte answer, copied whole into the buffer the call allocated.
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + size), els_answer);
    CoreFree(answer);
}

TEST_F(LinkDiagnostics, LcbSendsTheDurationBigEndian)
{
    auto d = device(25);
    LCB_REQUEST lcb{1, {0, 0}, 2, 3, 4, 0x0102};
    uint8_t buf[8];
    uint8_t *out = buf;
    uint32_t size = sizeof buf;
    els_answer = {2, 0, 0, 0, 9, 9, 9, 9};
    ASSERT_EQ(CoreELSendLCB(d.get(), &lcb, &out, &size), 0u);
    EXPECT_EQ(els[0].opcode, 0x81u);
    // The request starts with the fields in order and ends with the duration 0x0102 as the bytes
    // 0x01, 0x02.
    EXPECT_EQ(els[0].req, (std::vector<uint8_t>{1, 0, 0, 2, 3, 4, 0x01, 0x02}));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), els_answer);
}

// The caller's size is its buffer's capacity: a longer answer is not copied.
TEST_F(LinkDiagnostics, AnswerLongerThanTheCallersBuffer)
{
    auto d = device(25);
    struct Case {
        uint32_t answer_len, claimed, room;
        uint32_t status, size_after;
    };
    // In each case the size afterwards is the answer's length. When that exceeds the caller's
    // room, the call returns 0x20000072 and writes nothing.
    const std::vector<Case> cases = {
        {40, 0, 8, 0x20000072, 40},
        {40, 0, 40, 0, 40},
        // An API that claims more than its 508-byte buffer: only 508 count.
        {508, 4096, 508, 0, 508},
        {508, 4096, 100, 0x20000072, 508},
    };
    for (const Case &c : cases) {
        els_answer.assign(c.answer_len, 0x77);
        els_claimed = c.claimed;
        // Sixteen guard bytes past the room must stay 0xA5, proving nothing is written beyond the
        // caller's capacity.
        std::vector<uint8_t> buf(c.room + 16, 0xA5);
        uint8_t *out = buf.data();
        uint32_t size = c.room;
        EXPECT_EQ(CoreELSendRDP(d.get(), &out, &size), c.status) << c.room;
        EXPECT_EQ(size, c.size_after);
        size_t written = c.status ? 0 : c.size_after;
        for (size_t i = 0; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], i < written ? 0x77 : 0xA5) << c.room << " byte " << i;
    }
    // A failing ELS returns its status as it is, and no buffer is allocated.
    els_status = 0x200000B0;
    uint8_t *none = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(CoreELSendRDP(d.get(), &none, &size), 0x200000B0u);
    EXPECT_EQ(none, nullptr);
    // A null device gives 0x20000075.
    EXPECT_EQ(CoreELSendRDP(nullptr, &none, &size), 0x20000075u);
}

TEST_F(LinkDiagnostics, PciLocationFromTheSlotNumber)
{
    struct Case {
        uint16_t slot;
        uint16_t device, function, port;
    };
    // The device number is the slot shifted right by 3 and the function is its low 3 bits (0x1F
    // gives 3 and 7, 0xF8 gives 31 and 0). The port follows the function as listed, with 1, 4, 5
    // and 7 giving 2 and 0, 2 and 6 giving 1.
    const std::vector<Case> cases = {
        {0x00, 0, 0, 1}, {0x01, 0, 1, 2}, {0x04, 0, 4, 2}, {0x05, 0, 5, 2},
        {0x06, 0, 6, 1}, {0x02, 0, 2, 1}, {0x1F, 3, 7, 2}, {0xF8, 31, 0, 1},
    };
    auto d = device(25);
    d->DeviceChipProperty.PciBusNumber = 0x42;
    // The chip type comes back as ChipRev.
    d->DeviceChipProperty.ChipType = 0x3;
    for (const Case &c : cases) {
        d->DeviceChipProperty.PciSlotNumber = c.slot;
        PCIPROPERTY p;
        std::memset(&p, 0xA5, sizeof p);
        ASSERT_EQ(CoreGetAdapterPCIProperty(d.get(), &p), 0);
        EXPECT_EQ(p.PciDeviceNumber, c.device) << c.slot;
        EXPECT_EQ(p.PciFuncNumber, c.function) << c.slot;
        EXPECT_EQ(p.PortNumber, c.port) << c.slot;
        EXPECT_EQ(p.PciBusNumber, 0x42);
        EXPECT_EQ(p.ChipRev, 3);
        EXPECT_EQ(p.DeviceID, d->DeviceChipProperty.DeviceID);
    }
    // A null property record gives 0x20000075, and a null device gives -1.
    EXPECT_EQ(CoreGetAdapterPCIProperty(d.get(), nullptr), 0x20000075);
    EXPECT_EQ(CoreGetAdapterPCIProperty(nullptr, nullptr), -1);
}

TEST_F(LinkDiagnostics, PrivateStatisticsFromTrcType25Up)
{
    for (int trc : {24, 25, 27}) {
        auto d = device(trc);
        // A device the fakes give no device ID for is skipped.
        if (!d->DeviceChipProperty.DeviceID)
            continue;
        FWPRIVATESTATS s;
        std::memset(&s, 0xA5, sizeof s);
        trail.clear();
        // Below type 25 the call returns -1 without reaching the management call. From 25 up, it
        // asks for 512 bytes once.
        int want = trc >= 25 ? 0 : -1;
        EXPECT_EQ(CoreGetAdapterFwPrivateStatsData(d.get(), &s, sizeof s), want) << trc;
        if (want == 0) {
            EXPECT_EQ(trail, std::vector<std::string>{"priv 512"});
            // Each byte holds its offset, so the first counter reads 0x03020100. The 62nd, at
            // offset 244, reads 0xF7F6F5F4.
            EXPECT_EQ(s.LinkFailCnt, 0x03020100u);
            EXPECT_EQ(s.FpmXmtCrLost, 0xF7F6F5F4u);
            // Only the 248 bytes of the 62 counters are copied, and the reserved words keep their
            // fill.
            EXPECT_EQ(s.Reserved[0], 0xA5A5A5A5u);
        } else {
            EXPECT_TRUE(trail.empty());
        }
    }
    auto d = device(25);
    FWPRIVATESTATS s;
    std::memset(&s, 0xA5, sizeof s);
    // A record too small for the 62 counters gets nothing.
    EXPECT_EQ(CoreGetAdapterFwPrivateStatsData(d.get(), &s, 247), -1);
    // A 247-byte record, one byte short of the 62 counters, makes the call return -1 without
    // writing.
    EXPECT_EQ(s.LinkFailCnt, 0xA5A5A5A5u);
    // A failing management call also returns -1 and leaves the record unchanged.
    priv_status = 0x20000075;
    EXPECT_EQ(CoreGetAdapterFwPrivateStatsData(d.get(), &s, sizeof s), -1);
    EXPECT_EQ(s.LinkFailCnt, 0xA5A5A5A5u);
}

} // namespace
