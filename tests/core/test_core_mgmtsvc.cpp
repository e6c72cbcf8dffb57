// The core's management services: dump statuses and the copies of compressed
// dumps, ELS echo, the fabric trace route and FC ping, through scripted
// management and pass-through calls.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_fabric.h"
#include "common/core/core_runtime.h"
#include "common/core/core_util.h"
#include "tests/core/core_fakes.h"
#include "tests/core/core_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Scripts the management table's fw and MPI dump calls through answer(), so each test sets the
// statuses, sizes and bytes it wants and then reads back the room the core offered. The working
// folder is the scratch folder while a test runs, so copies the core makes by a bare name land
// there.
class Dumps : public CoreFakes {
protected:
    // What each dump call answers: a status, the size it reports and the bytes.
    struct Answer {
        uint32_t status = 0;
        uint32_t size = 0;
        std::string text;  // written into the buffer when it fits
    };
    static inline std::vector<Answer> answers;  // consumed in order
    static inline std::vector<uint32_t> rooms;  // the buffer sizes handed in

    // Takes the next scripted answer. With none left it answers 0x20000075 with size 0. The
    // reported size is stored even when the text is too long to be copied.
    static uint32_t answer(uint8_t *buf, uint32_t *size)
    {
        // Records the room before *size is overwritten with the reported size.
        rooms.push_back(*size);
        Answer a = answers.empty() ? Answer{0x20000075, 0, ""} : answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        // No terminator is copied. The tests zero their buffers, so the text reads as a C string.
        if (a.text.size() <= *size)
            std::memcpy(buf, a.text.data(), a.text.size());
        *size = a.size;
        return a.status;
    }

    // The base SetUp comes first, so the table these lambdas patch is the one the fakes install.
    // The answer and room lists are static, so they are cleared here for each test.
    void SetUp() override
    {
        CoreFakes::SetUp();
        answers.clear();
        rooms.clear();
        mgmt.get_fw_dump = [](int, uint16_t, uint8_t *b, uint32_t *s) { return answer(b, s); };
        mgmt.get_mpi_fw_dump = [](int, uint16_t, uint8_t *b, uint32_t *s) { return answer(b, s); };
        old_cwd = std::filesystem::current_path();
        // A compressed fw dump is copied under a name with no folder, so it is made in this
        // folder, where the tests look for it.
        std::filesystem::current_path(scratch.str());
        // MPI copies go to /tmp/, which the fake OS maps under the scratch root, so that folder
        // must exist first.
        std::filesystem::create_directories(os.map("/tmp/"));
        dev = device(27);
    }
    void TearDown() override
    {
        // Leaves the scratch folder before the base teardown runs.
        std::filesystem::current_path(old_cwd);
        CoreFakes::TearDown();
    }
    // A driver's compressed dump file.
    std::string driver_file(const std::string &name, const std::string &content)
    {
        std::string path = scratch.file("drv/" + name);
        coretest::write_file(path, content);
        return path;
    }

    // Declared before os because os is built from a path inside scratch, and members are built in
    // declaration order.
    coretest::ScratchDir scratch;
    coretest::FakeOs os{scratch.file("root")};
    std::filesystem::path old_cwd;
    std::unique_ptr<SDMDevice> dev;
};

// In the fw call, 0x20000075 becomes -1 and the caller's size of 100 stays. Every MPI case returns
// the status as it is. 0x2000007B stores -1 as the size in both calls.
TEST_F(Dumps, SizeStatuses)
{
    struct Case {
        uint32_t status;
        int32_t stored;
        int fw_result;
    };
    const std::vector<Case> cases = {
        {0, 4096, 0},
        {0x20000072, 4096, 0x20000072},
        {0x2000007B, -1, 0x2000007B},
        {0x20000075, 100, -1},  // the caller's size stays
    };
    for (const Case &c : cases) {
        for (bool mpi : {false, true}) {
            answers = {{c.status, 4096, ""}};
            uint8_t buf[100] = {};
            int32_t size = 100;
            if (mpi)
                EXPECT_EQ(CoreGetMpiFwDumpSize(dev.get(), buf, &size), c.status);
            else
                EXPECT_EQ(CoreGetDumpDataSize(dev.get(), buf, &size), c.fw_result) << std::hex << c.status;
            EXPECT_EQ(size, c.stored) << std::hex << c.status << " mpi " << mpi;
            // The caller's size is handed to the API as the room.
            EXPECT_EQ(rooms.back(), 100u);
        }
    }
    int32_t size = 10;
    uint8_t buf[10];
    EXPECT_EQ(CoreGetDumpDataSize(nullptr, buf, &size), -1);
    // The expected value equals what the fake answers once its script is used up.
    EXPECT_EQ(CoreGetMpiFwDumpSize(dev.get(), nullptr, &size), 0x20000075u);
}

// A compressed dump is copied to the extension's name (the MPI dump's after
// /tmp/MpiFwDumpRaw), whose name then stands in the buffer.
TEST_F(Dumps, CompressedDumpIsCopiedToANewFile)
{
    std::string src = driver_file("fwdump_1.gz", "ZIPPED");
    // Status 0x20000110 means the text is a driver file's path rather than dump bytes. The
    // reported size of 6 is stored as it stands.
    answers = {{0x20000110, 6, src}};
    uint8_t buf[256] = {};
    int32_t size = sizeof buf;
    EXPECT_EQ(CoreGetDumpDataSize(dev.get(), buf, &size), 0x20000110);
    EXPECT_EQ(size, 6);
    // The copy for "fwdump_1.gz" is named only by its extension, so it is ".gz" in the working
    // folder, and that name replaces the path in the buffer.
    EXPECT_STREQ(reinterpret_cast<char *>(buf), ".gz");
    EXPECT_EQ(coretest::read_file(scratch.file(".gz")), "ZIPPED");

    std::memset(buf, 0, sizeof buf);
    answers = {{0x20000110, 6, driver_file("mpi.tgz", "MPI")}};
    size = sizeof buf;
    EXPECT_EQ(CoreGetMpiFwDumpSize(dev.get(), buf, &size), 0x20000110u);
    // For the MPI dump, the extension of "mpi.tgz" is added to the fixed base.
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "/tmp/MpiFwDumpRaw.tgz");
    EXPECT_EQ(coretest::read_file(os.map("/tmp/MpiFwDumpRaw.tgz")), "MPI");
}

TEST_F(Dumps, CompressedDumpCopyRefusesUnsafeNames)
{
    // An existing file is not overwritten, a link not followed, a name that
    // is no plain file name not used.
    coretest::write_file(scratch.file(".gz"), "MINE");
    // The link below points here. If the link were followed, a ".xz" copy holding SECRET would
    // appear.
    coretest::write_file(scratch.file("drv/secret"), "SECRET");
    std::filesystem::create_symlink(scratch.file("drv/secret"), scratch.file("drv/link.xz"));
    struct Case {
        std::string driver_name;
    };
    // The cases are: the target ".gz" already exists, the source is a symlink, the name has no
    // extension, the name ends in dots, and the source is a folder.
    const std::vector<Case> cases = {
        {driver_file("again.gz", "NEW")},
        {scratch.file("drv/link.xz")},
        {driver_file("noext", "X")},
        {driver_file("dots..", "X")},
        {scratch.file("drv")},  // a folder
    };
    for (const Case &c : cases) {
        answers = {{0x20000110, 6, c.driver_name}};
        uint8_t buf[256] = {};
        int32_t size = sizeof buf;
        EXPECT_EQ(CoreGetDumpDataSize(dev.get(), buf, &size), 0x20000110) << c.driver_name;
        // When the copy is refused, the driver's path that answer() wrote stays in the buffer, and
        // the call still returns 0x20000110.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), c.driver_name);
    }
    EXPECT_EQ(coretest::read_file(scratch.file(".gz")), "MINE");
    EXPECT_FALSE(std::filesystem::exists(scratch.file(".xz")));
    EXPECT_FALSE(std::filesystem::exists(scratch.file(".")) && !std::filesystem::is_directory(scratch.file(".")));

    struct Name {
        const char *driver, *base;
        bool ok;
        const char *want;
    };
    // "/var/d.x/fw" fails because the dot is in the folder, not the file name. With an MPI base, a
    // file with no extension gives the bare base, and that succeeds. The want of rows that fail is
    // not checked.
    const std::vector<Name> names = {
        {"/var/d/fw.gz", "", true, ".gz"},       {"/var/d/fw", "", false, ""},
        {"/var/d/fw.", "", false, "."},          {"/var/d.x/fw", "", false, ""},
        {"/var/d/m.zip", "/tmp/MpiFwDumpRaw", true, "/tmp/MpiFwDumpRaw.zip"},
        {"/var/d/m", "/tmp/MpiFwDumpRaw", true, "/tmp/MpiFwDumpRaw"},
    };
    for (const Name &n : names) {
        std::string out;
        EXPECT_EQ(core_dump_copy_name(n.driver, n.base, out), n.ok) << n.driver;
        if (n.ok) {
            EXPECT_EQ(out, n.want);
        }
    }
}

TEST_F(Dumps, MpiDumpToAFile)
{
    std::string out = scratch.file("mpi.bin");
    // Too small first: read again with the size the API asks for.
    std::string big(1000, 'M');
    // The first reply says the room is too small and asks for 1000. The second reply, read with
    // room 1000, holds the dump.
    answers = {{0x20000072, 1000, ""}, {0, 1000, big}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(CoreGetMpiFwDump(dev.get(), out.c_str()), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("0003F0"), std::string::npos);
    // 260 is the first room the core offers. The second room is the size the API asked for.
    EXPECT_EQ(rooms, (std::vector<uint32_t>{260, 1000}));
    EXPECT_EQ(coretest::read_file(out), big);
    // The file is there now: it is not written again.
    answers = {{0, 3, "abc"}};
    testing::internal::CaptureStdout();
    // A file that already exists makes the call return -1, and its content is left unchanged.
    EXPECT_EQ(CoreGetMpiFwDump(dev.get(), out.c_str()), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(coretest::read_file(out), big);

    struct Case {
        uint32_t status;
        int result;
    };
    // 0x200000A8 and 0x2000007B both become 26, 0x20000075 becomes -1, and none of them creates
    // the output file.
    for (const Case &c : std::vector<Case>{{0x200000A8, 26}, {0x2000007B, 26}, {0x20000075, -1}}) {
        answers = {{c.status, 0, ""}};
        EXPECT_EQ(CoreGetMpiFwDump(dev.get(), scratch.file("none").c_str()), c.result) << std::hex << c.status;
        EXPECT_FALSE(std::filesystem::exists(scratch.file("none")));
    }
    // A compressed dump is copied to the caller's file.
    answers = {{0x20000110, 4, driver_file("c.gz", "GZIP")}};
    // For 0x20000110, the driver's file is copied to the path the caller named, not to a name
    // built from the extension.
    EXPECT_EQ(CoreGetMpiFwDump(dev.get(), scratch.file("c.out").c_str()), 0);
    EXPECT_EQ(coretest::read_file(scratch.file("c.out")), "GZIP");
}

TEST_F(Dumps, FirmwareDumpDataByType)
{
    uint8_t buf[16];
    // A null device gives 0x2000006D, and a null buffer gives 0x20000073.
    EXPECT_EQ(CoreGetFirmwareDumpData(nullptr, buf, 16, 0, 0), 0x2000006Du);
    EXPECT_EQ(CoreGetFirmwareDumpData(dev.get(), nullptr, 16, 0, 0), 0x20000073u);
    for (int type : {0, 1, 2, 3}) {
        std::memset(buf, 0xA5, sizeof buf);
        answers = {{0, 2, "ab"}};
        EXPECT_EQ(CoreGetFirmwareDumpData(dev.get(), buf, 16, type, 0), 0u) << type;
        EXPECT_EQ(buf[0], 'a');
        // answer() copies only "ab", so a 0 at byte 2 shows that the 0xA5 fill was cleared before
        // the call.
        EXPECT_EQ(buf[2], 0);  // cleared first
    }
    rooms.clear();
    EXPECT_EQ(CoreGetFirmwareDumpData(dev.get(), buf, 16, 4, 0), 0x2000006Du);
    // Type 4 is rejected without reaching the dump calls, so no room is recorded.
    EXPECT_TRUE(rooms.empty());
}

// ---------------------------------------------------------------------------

TEST(ElsEcho, LinesOfEightBytes)
{
    // Bytes run from 0xF0 upward. The 17th is 0xF0+16, which wraps to 00 and starts a third line
    // alone.
    Bytes b(17);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i + 0xF0);
    EXPECT_EQ(core_echo_lines(b), (std::vector<std::string>{"f0 f1 f2 f3 f4 f5 f6 f7 ", "f8 f9 fa fb fc fd fe ff ",
                                                            "00 "}));
    EXPECT_TRUE(core_echo_lines({}).empty());
}

// The pass-through fake records each opcode. It returns status when that is non-zero. Otherwise it
// echoes the request into the response, cut to the room, and reports the request's length. The
// echo entry answers 0x20000064, so a call that reaches it can be told apart.
class EchoCalls : public CoreFakes {
protected:
    static inline std::vector<uint32_t> opcodes;
    static inline uint32_t status;
    void SetUp() override
    {
        CoreFakes::SetUp();
        opcodes.clear();
        status = 0;
        mgmt.send_els_passthru = [](int, uint16_t, DESTINATIONADDRESS *, uint8_t *req, uint32_t n, uint8_t *resp,
                                    uint32_t *size, uint8_t op) -> uint32_t {
            opcodes.push_back(op);
            if (status)
                return status;
            std::memcpy(resp, req, std::min(n, *size));
            *size = n;
            return 0;
        };
        mgmt.send_els_echo = [](int, uint16_t, DESTINATIONADDRESS *, uint8_t *, uint32_t, uint8_t *,
                                uint32_t *) -> uint32_t { return 0x20000064; };
    }
};

TEST_F(EchoCalls, EchoGoesOutAsElsSixteen)
{
    DESTINATIONADDRESS dest{};
    uint8_t req[12] = {1, 2, 3}, resp[12] = {};
    uint32_t size = sizeof resp;
    EXPECT_EQ(CoreSendElsEcho(5, 0, &dest, req, sizeof req, resp, &size), 0u);
    // The echo goes out through the pass-through with opcode 16, and resp[2] == 3 shows the
    // request bytes came back.
    EXPECT_EQ(opcodes, std::vector<uint32_t>{16});
    EXPECT_EQ(resp[2], 3);
    // An empty request returns 0 without reaching the pass-through, as the opcode count shows.
    EXPECT_EQ(CoreSendElsEcho(5, 0, &dest, nullptr, 0, resp, &size), 0u);
    EXPECT_EQ(opcodes.size(), 1u);
    status = 0x200000B0;
    EXPECT_EQ(CoreSendElsEcho(5, 0, &dest, req, sizeof req, resp, &size), 0x200000B0u);
    // The echo path goes through the table's echo entry, not the pass-through.
    EXPECT_EQ(CoreGetElsEchoPath(5, 0, &dest, req, sizeof req, resp, &size), 0x20000064u);
}

// ---------------------------------------------------------------------------
// Trace route and ping through a scripted management service.

struct Mgmt {
    std::vector<Bytes> requests;
    Bytes preset;            // the answer buffer as the core handed it
    uint32_t status = 0;
    uint16_t code = 0x8002;
    uint32_t paths = 1;
    uint32_t path_room = 0;  // paths whose entries are filled (default: paths)
};
// mgmt_service is a plain function pointer with no context, so the fixture points this at its own
// Mgmt before each test.
Mgmt *svc;

// Records each request and the response buffer as the core prepared it. A non-zero status is
// returned before anything is written. The code is written big-endian at bytes 8-9. Only buffers
// of at least 84 bytes get the path count at 20-23 and entries of 36 bytes from 84. At most 50
// entries are written, and only while each fits: room 84+36*50 = 1884 holds all 50.
uint32_t mgmt_service(int, void *req, uint32_t n, void *resp, uint32_t size)
{
    auto *q = static_cast<uint8_t *>(req);
    auto *a = static_cast<uint8_t *>(resp);
    svc->requests.emplace_back(q, q + n);
    svc->preset.assign(a, a + size);
    if (svc->status)
        return svc->status;
    a[8] = uint8_t(svc->code >> 8);
    a[9] = uint8_t(svc->code);
    if (size >= 84) {
        a[20] = uint8_t(svc->paths >> 24), a[21] = uint8_t(svc->paths >> 16);
        a[22] = uint8_t(svc->paths >> 8), a[23] = uint8_t(svc->paths);
        // With paths = 51, the count says 51 but only 50 entries are written.
        for (uint32_t i = 0; i < std::min(svc->paths, 50u) && 84 + 36 * (i + 1) <= size; ++i) {
            uint8_t *p = a + 84 + 36 * i;
            p[0] = 0x10, p[7] = uint8_t(i);
            p[8] = uint8_t(i + 1);
            p[12] = 0x20, p[19] = uint8_t(i);
            p[23] = uint8_t(i + 2);  // ingress port number, big-endian
            p[24] = 0x30;
            p[32] = 1;               // egress port number 0x01000000
        }
    }
    return 0;
}
// Only the pass-through is replaced. SCSI inquiry keeps the default.
const core_ct_calls kService = {mgmt_service, core_ct_defaults.send_scsi_inquiry};

// -1 never fails. 0 fails the next allocation. n > 0 lets n allocations succeed and then fails the
// next.
int failing_after = -1;
void *counted_alloc(size_t size)
{
    if (failing_after == 0)
        return nullptr;
    if (failing_after > 0)
        --failing_after;
    return CoreZMalloc(size);
}

class TraceRoute : public ::testing::Test {
protected:
    // The service and a copy of the db table with the counting allocator are installed. TearDown
    // restores both.
    void SetUp() override
    {
        svc = &m;
        prev = core_ct_install(&kService);
        db = *core_db;
        db.alloc = counted_alloc;
        prev_db = core_db_install(&db);
        failing_after = -1;
        std::memset(&dev, 0, sizeof dev);
        // This port name byte shows up at request byte 16.
        dev.DevicePortProperty.WWN[0] = 0x21;
    }
    void TearDown() override
    {
        core_ct_install(prev);
        core_db_install(prev_db);
        svc = nullptr;
    }
    Mgmt m;
    SDMDevice dev;
    core_db_calls db{};
    const core_ct_calls *prev = nullptr;
    const core_db_calls *prev_db = nullptr;
    const uint8_t dest[8] = {0x50, 1, 2, 3, 4, 5, 6, 7};
};

TEST_F(TraceRoute, RequestAndToken)
{
    // The 50 passed here is the path count asked for: it becomes request byte 47 and sizes the
    // response buffer as 84 + 36*50.
    uint8_t *answer = CoreGetCTFTRList(&dev, dest, 50);
    ASSERT_NE(answer, nullptr);
    CoreFree(answer);
    ASSERT_EQ(m.requests.size(), 1u);
    const Bytes &q = m.requests[0];
    ASSERT_EQ(q.size(), 68u);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[4], 0xFA);
    EXPECT_EQ(q[5], 0x01);
    EXPECT_EQ(q[8], 0x04);
    EXPECT_EQ(q[9], 0x00);
    EXPECT_EQ(q[16], 0x21);
    EXPECT_EQ(Bytes(q.begin() + 24, q.begin() + 32), Bytes(dest, dest + 8));
    EXPECT_EQ(std::string(q.begin() + 36, q.begin() + 44), "Dravik  ");
    EXPECT_EQ(q[47], 50);
    ASSERT_EQ(m.preset.size(), 36u * 50 + 84);
    // The answer buffer carries the request's token before it goes out.
    EXPECT_EQ(m.preset[16], q[32]);
    EXPECT_EQ(m.preset[17], q[33]);
    EXPECT_EQ(CoreGetCTFTRList(nullptr, dest, 50), nullptr);
}

TEST_F(TraceRoute, RecordsByPathCount)
{
    struct Case {
        uint32_t paths;
        int result;
    };
    // 0 paths and 51 paths, one more than the 50 that fit, both fail. rec starts as a non-null
    // marker so a failure is seen to reset it to null.
    for (const Case &c : std::vector<Case>{{0, -1}, {1, 0}, {50, 0}, {51, -1}}) {
        m.paths = c.paths;
        CORE_CT_RESP_FTR *rec = reinterpret_cast<CORE_CT_RESP_FTR *>(0x1);
        EXPECT_EQ(CoreGetCTFabricTraceRoutePath(&dev, dest, &rec), c.result) << c.paths;
        if (c.result != 0) {
            EXPECT_EQ(rec, nullptr);
            continue;
        }
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->PathCount, c.paths);
        uint32_t i = 0;
        // The paths form a null-ended list, and each field matches the bytes mgmt_service wrote
        // for entry i.
        for (CORE_FC_TRACE_ROUTE_PATH *p = rec->Paths; p; p = p->next, ++i) {
            EXPECT_EQ(p->SwitchFabricWWN[7], i);
            EXPECT_EQ(p->DomainID, i + 1);
            EXPECT_EQ(p->IngressPortName[7], i);
            EXPECT_EQ(p->IngressPortNumber, i + 2);
            EXPECT_EQ(p->EgressPortNumber, 0x01000000u);
        }
        EXPECT_EQ(i, c.paths);
        core_free_trace_route(rec);
    }
}

TEST_F(TraceRoute, FailuresBuildNothing)
{
    CORE_CT_RESP_FTR *rec = nullptr;
    // The response code first: a reject or a failed call carries no paths.
    m.code = 0x8001;
    EXPECT_EQ(CoreGetCTFabricTraceRoutePath(&dev, dest, &rec), -1);
    m.code = 0x8002;
    m.status = 0x20000075;
    EXPECT_EQ(CoreGetCTFabricTraceRoutePath(&dev, dest, &rec), -1);
    m.status = 0;
    m.paths = 3;
    // When the first allocation fails, the result is -17, not the -1 that the failures below give.
    failing_after = 0;
    EXPECT_EQ(CoreGetCTFabricTraceRoutePath(&dev, dest, &rec), -17);
    EXPECT_EQ(rec, nullptr);
    // The third path record fails: what was built is freed (the leak check sees it).
    failing_after = 3;
    EXPECT_EQ(CoreGetCTFabricTraceRoutePath(&dev, dest, &rec), -1);
    EXPECT_EQ(rec, nullptr);
}

TEST_F(TraceRoute, Ping)
{
    // The ping offers only 20 bytes of response room, below 84, so the service writes just the
    // code.
    EXPECT_EQ(CoreSendCTPassThruFCPing(&dev, dest), 0);
    const Bytes &q = m.requests.back();
    ASSERT_EQ(q.size(), 36u);
    EXPECT_EQ(q[4], 0xFA);
    EXPECT_EQ(q[8], 0x04);
    EXPECT_EQ(q[9], 0x01);
    EXPECT_EQ(Bytes(q.begin() + 20, q.begin() + 28), Bytes(dest, dest + 8));
    EXPECT_EQ(m.preset.size(), 20u);
    m.code = 0x8001;
    // A 0x8001 code still gives 0. Only a failed call or a null device gives -1.
    EXPECT_EQ(CoreSendCTPassThruFCPing(&dev, dest), 0);
    m.status = 0x20000075;
    EXPECT_EQ(CoreSendCTPassThruFCPing(&dev, dest), -1);
    EXPECT_EQ(CoreSendCTPassThruFCPing(nullptr, dest), -1);
}

} // namespace
