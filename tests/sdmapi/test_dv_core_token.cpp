// Flash-update tokens: in the shared file and, on ESX, as files in /tmp; their
// life on the simulated clock, and two processes competing for one.
#include "dv_core_fixture.h"

#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_types.h"

#include <cinttypes>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/child_wait.h"

namespace {

class Tokens : public CoreSim {
protected:
    // Loads with two ports of one adapter and one port of another.
    void load(bool esx = false)
    {
        if (esx)
            sim->set_uname_mode(dvsim::UnameMode::esx);
        add_port_node();
        FakePort a0, a1, b0;
        a1.devfn = 1;
        b0.bus = 4;
        b0.serial = "RFD0002";
        fake_discovery.ioctl_ports = {a0, a1, b0};
        ASSERT_EQ(SDGetNumberOfAdapters(), 3u);
        ASSERT_NE(api_shared_data, nullptr);
    }
    static dvapi_priv_database *port(uint32_t i) { return dvapi_get_api_priv_inst_from_user_instance(i); }
    static dvapi_flash_update_token &slot(int i) { return api_shared_data->fut[i]; }
    // A copy: the field is not 8-byte aligned in the packed layout.
    static uint64_t valid_time(int i) { return api_shared_data->fut[i].valid_time; }
    std::string token_file(const std::string &serial = "RFD0001") const
    {
        return read_file("/tmp/dvfu_" + serial);
    }
};

TEST_F(Tokens, ATokenLivesNineHundredSecondsToTheSecond)
{
    load();
    time_t t = sim->now();
    uint32_t token = 0;
    ASSERT_EQ(dvapi_is_fut_exist(port(0)), 1);
    ASSERT_EQ(dvapi_get_fut(port(0), &token), 0);
    EXPECT_EQ(token, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(slot(0).token, token);
    EXPECT_STREQ(slot(0).serial_num, "RFD0001");
    EXPECT_EQ(valid_time(0), static_cast<uint64_t>(t) + 900);

    struct {
        int at;          // seconds after the take
        int32_t exists;  // 0: a valid token exists
        int32_t expired; // 0: an expired token exists
    } steps[] = {{0, 0, 1}, {899, 0, 1}, {900, 1, 1}, {901, 1, 0}, {5000, 1, 0}};
    for (auto s : steps) {
        sim->advance(static_cast<double>(t + s.at - sim->now()));
        EXPECT_EQ(dvapi_is_fut_exist(port(0)), s.exists) << "at T+" << s.at;
        EXPECT_EQ(dvapi_is_fut_expired(port(0), token), s.expired) << "at T+" << s.at;
    }
    EXPECT_TRUE(sim->sleeps().empty()) << "no test waits";
}

TEST_F(Tokens, PortsOfOneAdapterShareTheToken)
{
    load();
    uint32_t token = 0;
    ASSERT_EQ(dvapi_get_fut(port(0), &token), 0);
    EXPECT_EQ(dvapi_is_fut_exist(port(1)), 0);
    EXPECT_EQ(dvapi_is_fut_exist(port(2)), 1) << "another adapter";
    EXPECT_EQ(dvapi_get_fut(port(1), &token), 1) << "a valid token is held";
    uint32_t other = 0;
    EXPECT_EQ(dvapi_get_fut(port(2), &other), 0);
    EXPECT_EQ(slot(1).token, other);
    EXPECT_STREQ(slot(1).serial_num, "RFD0002");
}

TEST_F(Tokens, ClearNeedsTheTokenThatWasTaken)
{
    load();
    uint32_t token = 0;
    ASSERT_EQ(dvapi_get_fut(port(0), &token), 0);
    EXPECT_EQ(dvapi_clear_fut(port(0), token + 1), 1);
    EXPECT_EQ(slot(0).token, token);
    EXPECT_EQ(dvapi_clear_fut(port(2), token), 1) << "another adapter's serial";
    EXPECT_EQ(dvapi_clear_fut(port(1), token), 0);
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(&slot(0));
    for (size_t i = 0; i < sizeof(dvapi_flash_update_token); i++)
        ASSERT_EQ(raw[i], 0) << "byte " << i;
    EXPECT_EQ(dvapi_clear_fut(port(0), token), 1) << "nothing left to clear";
    EXPECT_EQ(dvapi_is_fut_expired(port(0), token), 1);
}

TEST_F(Tokens, ATakeUsesTheFirstFreeSlotOrTheAdaptersOwn)
{
    load();
    uint64_t now = static_cast<uint64_t>(sim->now());
    // Slot 0 held by another adapter, slot 1 an expired token of ours, slot 2 free.
    slot(0).token = 77;
    std::strcpy(slot(0).serial_num, "RFD0002");
    slot(0).valid_time = now + 100;
    slot(1).token = 78;
    std::strcpy(slot(1).serial_num, "RFD0001");
    slot(1).valid_time = now - 1;
    uint32_t token = 0;
    ASSERT_EQ(dvapi_get_fut(port(0), &token), 0);
    EXPECT_EQ(slot(1).token, token);
    EXPECT_EQ(valid_time(1), now + 900);
    EXPECT_EQ(slot(2).token, 0u);
}

TEST_F(Tokens, WithEverySlotHeldByOtherAdaptersATakeFails)
{
    load();
    uint64_t now = static_cast<uint64_t>(sim->now());
    for (int i = 0; i < DV_FUT_SLOTS; i++) {
        slot(i).token = 1000 + static_cast<uint32_t>(i);
        std::snprintf(slot(i).serial_num, sizeof slot(i).serial_num, "OTHER%02d", i);
        slot(i).valid_time = now + 500;
    }
    uint32_t token = 0;
    EXPECT_EQ(dvapi_get_fut(port(0), &token), 1);
    slot(7).valid_time = now - 10; // expired, but still another adapter's slot
    EXPECT_EQ(dvapi_get_fut(port(0), &token), 1);
    EXPECT_EQ(slot(7).token, 1007u);
}

// A serial number that fills the whole slot text has no terminator in the file.
TEST_F(Tokens, SlotTextsAreComparedWithinTheSlot)
{
    load();
    std::memset(slot(3).serial_num, 'X', sizeof slot(3).serial_num);
    slot(3).token = 5;
    slot(3).valid_time = static_cast<uint64_t>(sim->now()) + 100;
    std::memset(port(2)->phy_info->serial_num, 'X', sizeof port(2)->phy_info->serial_num);
    EXPECT_EQ(dvapi_is_fut_exist(port(2)), 0);
    EXPECT_EQ(dvapi_is_fut_exist(port(0)), 1);
}

TEST_F(Tokens, OnEsxTokensAreFiles)
{
    load(true);
    ASSERT_EQ(OS_Type, DV_OS_ESX);
    uint32_t token = 0;
    EXPECT_EQ(dvapi_is_fut_exist(port(0)), 1);
    EXPECT_EQ(dvapi_is_fut_expired(port(0), 0), 0) << "no file counts as expired";
    EXPECT_EQ(dvapi_clear_fut(port(0), 0), 0) << "and as cleared";

    time_t t = sim->now();
    ASSERT_EQ(dvapi_get_fut(port(0), &token), 0);
    EXPECT_EQ(token, static_cast<uint32_t>(getpid()));
    char want[64];
    std::snprintf(want, sizeof want, "%" PRIu64 "\n%d\n", static_cast<uint64_t>(t) + 900, getpid());
    EXPECT_EQ(token_file(), want);
    EXPECT_EQ(api_shared_data->fut[0].token, 0u) << "the slots are not used on ESX";
    EXPECT_EQ(dvapi_is_fut_exist(port(1)), 0);
    EXPECT_EQ(dvapi_get_fut(port(1), &token), 1) << "a valid token is held";

    EXPECT_EQ(dvapi_clear_fut(port(0), token + 1), 1);
    EXPECT_TRUE(file_exists("/tmp/dvfu_RFD0001"));
    sim->advance(900);
    EXPECT_EQ(dvapi_is_fut_exist(port(0)), 1);
    EXPECT_EQ(dvapi_is_fut_expired(port(0), token), 1);
    sim->advance(1);
    EXPECT_EQ(dvapi_is_fut_expired(port(0), token), 0);
    EXPECT_EQ(dvapi_clear_fut(port(0), token), 0);
    EXPECT_FALSE(file_exists("/tmp/dvfu_RFD0001"));
}

TEST_F(Tokens, OnEsxAFileWithoutNumbersIsNoValidToken)
{
    load(true);
    {
        std::ofstream(mapped("/tmp/dvfu_RFD0001")) << "garbage\nmore garbage\n";
    }
    EXPECT_EQ(dvapi_is_fut_exist(port(0)), 1);
    EXPECT_EQ(dvapi_is_fut_expired(port(0), 0), 0);
    EXPECT_EQ(dvapi_clear_fut(port(0), 0), 1) << "no process id to match";
    uint32_t token = 0;
    EXPECT_EQ(dvapi_get_fut(port(0), &token), 0);
}

// Serial numbers come from the adapter: only plain names become file names.
TEST_F(Tokens, OnEsxUnsafeSerialNumbersMakeNoFile)
{
    load(true);
    const char *serials[] = {"../etc/passwd", "a/b", "", ".hidden", "A B", "X\nY"};
    for (const char *s : serials) {
        SCOPED_TRACE(s);
        std::snprintf(port(0)->phy_info->serial_num, sizeof port(0)->phy_info->serial_num, "%s", s);
        uint32_t token = 0;
        EXPECT_EQ(dvapi_get_fut(port(0), &token), 1);
        EXPECT_EQ(dvapi_is_fut_exist(port(0)), 1);
        EXPECT_EQ(dvapi_is_fut_expired(port(0), 0), 1);
        EXPECT_EQ(dvapi_clear_fut(port(0), 0), 1);
    }
    EXPECT_FALSE(file_exists("/etc/passwd"));
    char name[64];
    EXPECT_TRUE(dvapi_fut_file_name("RFD-0001_a.b", name, sizeof name));
    EXPECT_STREQ(name, "/tmp/dvfu_RFD-0001_a.b");
    EXPECT_FALSE(dvapi_fut_file_name("RFD0001", name, 12)) << "does not fit";
}

TEST_F(Tokens, OnEsxALinkInPlaceOfTheTokenFileIsNotFollowed)
{
    load(true);
    std::string target = sim->root() + "/victim";
    {
        std::ofstream(target) << "keep me";
    }
    ASSERT_EQ(::symlink(target.c_str(), mapped("/tmp/dvfu_RFD0001").c_str()), 0);
    uint32_t token = 0;
    EXPECT_EQ(dvapi_get_fut(port(0), &token), 1);
    auto target_text = [&] {
        std::ifstream in(target);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(target_text(), "keep me");

    // A second name of a file of ours is not written either.
    ASSERT_EQ(::unlink(mapped("/tmp/dvfu_RFD0001").c_str()), 0);
    ASSERT_EQ(::link(target.c_str(), mapped("/tmp/dvfu_RFD0001").c_str()), 0);
    EXPECT_EQ(dvapi_get_fut(port(0), &token), 1);
    EXPECT_EQ(target_text(), "keep me");
}

// A serial number that fills its whole field has no terminator in the record:
// the file name takes the field and nothing that follows it.
TEST_F(Tokens, OnEsxASerialNumberThatFillsItsFieldIsReadNoFurther)
{
    load(true);
    dvapi_phy_info *phy = port(2)->phy_info;
    std::memset(phy->serial_num, 'X', sizeof phy->serial_num);
    phy->pci_domain = 0x4141; // the bytes right after the field
    uint32_t token = 0;
    ASSERT_EQ(dvapi_get_fut(port(2), &token), 0);
    EXPECT_TRUE(file_exists("/tmp/dvfu_" + std::string(sizeof phy->serial_num, 'X')));
    EXPECT_EQ(dvapi_is_fut_exist(port(2)), 0);
    EXPECT_EQ(dvapi_clear_fut(port(2), token), 0);
}

// Both processes find no valid token, then both try to take one: exactly one
// gets it, in the shared file and in the file form alike.
class Competing : public Tokens, public ::testing::WithParamInterface<bool> {};

TEST_P(Competing, TwoProcessesTakeOneTokenOnce)
{
    bool esx = GetParam();
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork(); // before either loads: no event thread crosses the fork
    if (pid == 0) {
        close(to_child[1]); // a parent that sends no word gives end of file
        load(esx);
        if (HasFatalFailure())
            _exit(20);
        if (dvapi_is_fut_exist(port(0)) != 1)
            _exit(21);
        char c = 'c';
        if (write(to_parent[1], &c, 1) != 1 || read(to_child[0], &c, 1) != 1)
            _exit(22);
        uint32_t token = 0;
        int32_t r = dvapi_get_fut(port(1), &token);
        // No unload: on ESX each process counts itself the last one and would
        // take the semaphores away from the parent.
        _exit(r == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    close(to_parent[1]); // a child that ends unheard gives end of file
    load(esx);
    EXPECT_EQ(dvapi_is_fut_exist(port(0)), 1);
    if (const auto gone = childwait::read_byte(pid, to_parent[0])) // the child has looked too
        FAIL() << "the child competing for the token never looked: " << gone->text();
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    uint32_t token = 0;
    int32_t mine = dvapi_get_fut(port(0), &token);
    const childwait::Ended e = childwait::wait_for(pid);
    ASSERT_FALSE(e.hung) << "the child competing for the token " << e.text();
    ASSERT_TRUE(WIFEXITED(e.status)) << e.text();
    int child = WEXITSTATUS(e.status);
    ASSERT_LE(child, 1) << "child failed before the take: " << child;
    EXPECT_EQ((mine == 0) + (child == 0), 1) << "parent " << mine << ", child " << child;
}

INSTANTIATE_TEST_SUITE_P(Forms, Competing, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "esx_files" : "shared_file"; });

} // namespace
