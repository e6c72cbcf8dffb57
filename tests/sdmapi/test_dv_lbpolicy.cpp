// Load-balancing types: the token walk over the store text (keys, removal,
// malformed tokens), the persistent get and set over the simulator's store
// file, and the live calls through the failover driver.
#include "ioctl_fleet.h"

#include "conf_module_fixture.h"

#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_lbpolicy.h"
#include "sdmapi/dv_store.h"
#include "sdmapi/dv_sdapi.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/utsname.h>

namespace {

namespace fs = std::filesystem;

using ioctltest::read_file;
using ioctltest::write_file;

// Target names 0x50..0x5n with `n` in the last byte.
std::string hexname(uint8_t n)
{
    // Sixteen hex digits plus the terminator, so hexname(3) gives "500a098000000003", the text
    // form of the name that name_of(3, ...) builds.
    char b[17];
    std::snprintf(b, sizeof b, "500a0980000000%02x", n);
    return b;
}
// Builds the same eight bytes in binary, so a name passed to a call and the tokens a row writes
// for the same `n` describe one target.
void name_of(uint8_t n, uint8_t (&name)[8])
{
    const uint8_t base[8] = {0x50, 0x0a, 0x09, 0x80, 0, 0, 0, n};
    std::memcpy(name, base, 8);
}
// tok(2, 1, 2) gives "scsi-lbtype-2-key1-tgtname=500a098000000002\;", where the
// backslash-semicolon closes each token as it does in kStore.
std::string tok(uint32_t type, uint32_t key, uint8_t n)
{
    return "scsi-lbtype-" + std::to_string(type) + "-key" + std::to_string(key) + "-tgtname=" + hexname(n) + "\\;";
}

// Two tokens that are not load-balancing entries; rows put lb tokens before or after them to check
// that the other tokens keep their place.
const std::string kStore = "scsi-dva0-adapter-port=2100000e1e000001\\;scsi-dva0-tgt-0-di-0-control=00\\;";

TEST(LbTokens, SetWalksTheTokensAndPicksKeys)
{
    // One case: the text before the call, the last byte of the target's name, the type to set, the
    // expected return and the text expected afterwards.
    struct Row {
        const char *name;
        std::string before;
        uint8_t target;
        uint32_t type;
        uint32_t rc;
        std::string after;
    };
    // Keys 0 and 1 of type 2 are in use, so target 3 gets key 2; a row with nothing to edit keeps
    // the text whole, trailing newline included, while a rebuilt text drops the tab, the newline,
    // the empty token between ";;" and turns the bare ';' into "\;". A key of 300 occupies no
    // slot, so key 0 stays free; every failing row expects 0x20000078 and its text as it was,
    // including the text that a new token would push past DV_STORE_TEXT_SIZE.
    const Row rows[] = {
        {"new target: the next key of its type", kStore + tok(2, 0, 1) + tok(2, 1, 2) + "\n", 3, 2, 0,
         kStore + tok(2, 0, 1) + tok(2, 1, 2) + tok(2, 2, 3)},
        {"same type keeps its key", tok(2, 5, 1) + kStore + "\n", 1, 2, 0, tok(2, 5, 1) + kStore + "\n"},
        {"another type takes that type's key", tok(1, 0, 7) + tok(2, 5, 1) + kStore, 1, 1, 0,
         tok(1, 0, 7) + tok(1, 1, 1) + kStore},
        {"type 0 removes the token", kStore + tok(2, 5, 1) + tok(3, 0, 2), 1, 0, 0, kStore + tok(3, 0, 2)},
        {"type 0 without a token rebuilds the text", "a\\;\tb;;c\\;\n", 1, 0, 0, "a\\;b\\;c\\;"},
        // Keys of types 10-19 count for type 1 as well (the tag is a prefix).
        {"types sharing a prefix share keys", tok(1, 0, 1) + tok(12, 1, 2), 3, 1, 0,
         tok(1, 0, 1) + tok(12, 1, 2) + tok(1, 2, 3)},
        {"a key above 255 marks nothing", tok(4, 300, 1), 2, 4, 0, tok(4, 300, 1) + tok(4, 0, 2)},
        {"no '=' in a token", "scsi-lbtype-2-key0-tgtname\\;", 1, 2, 0x20000078, "scsi-lbtype-2-key0-tgtname\\;"},
        {"no key", "scsi-lbtype-2-tgtname=" + hexname(1) + "\\;", 1, 2, 0x20000078,
         "scsi-lbtype-2-tgtname=" + hexname(1) + "\\;"},
        {"short name", "scsi-lbtype-2-key0-tgtname=500a\\;", 1, 2, 0x20000078,
         "scsi-lbtype-2-key0-tgtname=500a\\;"},
        {"a text that would not fit the store", std::string(DV_STORE_TEXT_SIZE - 20, 'x'), 1, 2, 0x20000078,
         std::string(DV_STORE_TEXT_SIZE - 20, 'x')},
    };
    // Each row works on its own copy, so a failing call is checked to have left the copy exactly
    // as it was given.
    for (const Row &r : rows) {
        std::string text = r.before;
        uint8_t name[8];
        name_of(r.target, name);
        EXPECT_EQ(dvfoapi_set_lbtype(name, r.type, text), r.rc) << r.name;
        EXPECT_EQ(text, r.after) << r.name;
    }

    // With all 256 keys of a type in use the next token gets 256.
    std::string full;
    // Keys 0 through 255 of type 2, all on target 0, so no key in that range is free.
    for (uint32_t k = 0; k < 256; k++)
        full += "scsi-lbtype-2-key" + std::to_string(k) + "-tgtname=" + hexname(0) + "\\;";
    uint8_t name[8];
    name_of(9, name);
    // The key search reports the overflow on stdout; the set still succeeds and appends the token
    // with key 256.
    testing::internal::CaptureStdout();
    ASSERT_EQ(dvfoapi_set_lbtype(name, 2, full), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dvfoapi_get_lbtype_key: Exceeded max lb entries\n");
    EXPECT_EQ(full.substr(full.size() - tok(2, 256, 9).size()), tok(2, 256, 9));
}

TEST(LbTokens, GetFillsTheListUpToItsRoom)
{
    FOLBPOLICYLIST list{};
    // 77 works as a marker: a text holding no lb token returns 0x20000075 and the count must come
    // back unchanged.
    list.EntryCount = 77;
    EXPECT_EQ(dvfoapi_get_lbtype(list.EntryCount, list.Entry, kStore + "\n", FO_LB_ENTRIES), 0x20000075u);
    EXPECT_EQ(list.EntryCount, 77u);

    // A tab between tokens is accepted, entries come out in text order, and "12" is read as type
    // 12, not as type 1.
    ASSERT_EQ(dvfoapi_get_lbtype(list.EntryCount, list.Entry, kStore + tok(3, 0, 1) + "\t" + tok(12, 4, 2),
                                 FO_LB_ENTRIES),
              0u);
    EXPECT_EQ(list.EntryCount, 2u);
    EXPECT_EQ(list.Entry[0].LbType, 3u);
    EXPECT_EQ(list.Entry[1].LbType, 12u);
    EXPECT_EQ(list.Entry[1].TargetName[0], 0x50);
    EXPECT_EQ(list.Entry[1].TargetName[7], 2);

    // 257 tokens: 256 entries and a failure, nothing past the list.
    auto big = std::make_unique<FOLBPOLICYLIST_ALL>();
    // Filling the list with 0xEE makes any write past the counted entries visible.
    std::memset(big.get(), 0xEE, sizeof *big);
    std::string text;
    for (uint32_t i = 0; i < 257; i++)
        text += tok(1, i % 200, static_cast<uint8_t>(i));
    uint16_t count = 0;
    // The span offers 300 slots but the room passed is FO_LB_ENTRIES, so the 257th token fails
    // with 0x20000078 after 256 entries, and Entry[256] keeps its 0xEE filler.
    EXPECT_EQ(dvfoapi_get_lbtype(count, std::span<FOLBPOLICYENTRY>(big->Entry, 300), text, FO_LB_ENTRIES),
              0x20000078u);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(big->Entry[255].TargetName[7], 255);
    EXPECT_EQ(big->Entry[256].LbType, 0xEEEEEEEEu);

    // The whole-store form clears its list and takes 8192.
    ASSERT_EQ(dvfoapi_get_all_lbtype(big.get(), text), 0u);
    EXPECT_EQ(big->EntryCount, 257u);
    EXPECT_EQ(big->Entry[300].LbType, 0u);

    // "zz" is not hex, so the name cannot be read and the call fails even though the list has room
    // for 10.
    EXPECT_EQ(dvfoapi_get_lbtype(count, big->Entry, "scsi-lbtype-1-key0-tgtname=zz0a0980000000\\;", 10),
              0x20000078u);
}

class LbPolicy : public ioctltest::IoctlLibSim {
protected:
    // The simulator comes up first; device 0 is then opened and its handle is kept for every call
    // in the test.
    void SetUp() override
    {
        IoctlSim::SetUp();
        int h = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        handle = static_cast<uint32_t>(h);
    }
    // The persistent calls read and write this file under the simulator's root.
    std::string store() const { return sim->root() + "/etc/dvfcdrv.conf"; }
    uint32_t handle = 0;
};

TEST_F(LbPolicy, LiveCallsSendTheListWithTheDriverInstance)
{
    auto list = std::make_unique<FOLBPOLICYLIST>();
    std::memset(list.get(), 0, sizeof *list);
    // The caller's Instance is set to a value the driver does not use, so the test can show the
    // request carries the handle's driver instance instead while the caller's list stays as it
    // was.
    list->Instance = 0x7777;
    list->EntryCount = 1;
    name_of(4, list->Entry[0].TargetName);
    list->Entry[0].LbType = 3;
    // A last argument of 0 selects the live driver call; the persistent test below passes 1 for
    // the store file.
    ASSERT_EQ(ISDFoSetLBPolicy(handle, 0, list.get(), 0), 0u);
    dvsim::IoctlRequest set = drv->requests().back();
    EXPECT_EQ(set.number, DV_FO_SET_LB_POLICY);
    // The set sends the full 6176-byte list and asks for no reply; the get below is the mirror
    // image.
    EXPECT_EQ(set.request_len, 6176u);
    EXPECT_EQ(set.response_len, 0u);
    ASSERT_GE(set.request.size(), 2u);
    uint16_t inst = 0;
    // Copying out the first two bytes avoids an unaligned read of the request buffer.
    std::memcpy(&inst, set.request.data(), 2);
    EXPECT_EQ(inst, check_handle(handle)->drvr_inst);
    EXPECT_EQ(list->Instance, 0x7777) << "the caller's list is not changed by a set";

    auto back = std::make_unique<FOLBPOLICYLIST>();
    std::memset(back.get(), 0, sizeof *back);
    ASSERT_EQ(ISDFoGetLBPolicy(handle, 0, back.get(), 0), 0u);
    dvsim::IoctlRequest get = drv->requests().back();
    EXPECT_EQ(get.number, DV_FO_GET_LB_POLICY);
    EXPECT_EQ(get.request_len, 0u);
    EXPECT_EQ(get.response_len, 6176u);
    // The simulated driver returns the list that was set, so one entry of type 3 comes back.
    EXPECT_EQ(back->EntryCount, 1u);
    EXPECT_EQ(back->Entry[0].LbType, 3u);

    // handle + 40 is not an open handle, giving 0x2000006D, and a null list gives 0x20000064.
    EXPECT_EQ(ISDFoGetLBPolicy(handle + 40, 0, back.get(), 0), 0x2000006Du);
    EXPECT_EQ(ISDFoSetLBPolicy(handle, 0, nullptr, 0), 0x20000064u);
}

TEST_F(LbPolicy, PersistentCallsReadTheStoreAndNeverWriteFromNothing)
{
    auto list = std::make_unique<FOLBPOLICYLIST>();
    std::memset(list.get(), 0, sizeof *list);

    // No store file: get and set fail, nothing is written.
    EXPECT_EQ(ISDFoGetLBPolicy(handle, 0, list.get(), 1), 0x20000078u);
    list->EntryCount = 1;
    name_of(1, list->Entry[0].TargetName);
    list->Entry[0].LbType = 2;
    EXPECT_EQ(ISDFoSetLBPolicy(handle, 0, list.get(), 1), 0x20000078u);
    EXPECT_FALSE(fs::exists(store()));

    // Two tokens in the file come back as two entries in file order: type 5 for target 2 second.
    write_file(store(), kStore + tok(2, 0, 1) + tok(5, 3, 2) + "\n");
    std::memset(list.get(), 0, sizeof *list);
    ASSERT_EQ(ISDFoGetLBPolicy(handle, 0, list.get(), 1), 0u);
    EXPECT_EQ(list->EntryCount, 2u);
    EXPECT_EQ(list->Entry[1].LbType, 5u);
    EXPECT_EQ(list->Entry[1].TargetName[7], 2);

    // More entries than the list holds is refused before the store is touched.
    list->EntryCount = 257;
    EXPECT_EQ(ISDFoSetLBPolicy(handle, 0, list.get(), 1), 0x20000064u);
    // A malformed entry of the store: the failure, the file as it was.
    write_file(store(), kStore + "scsi-lbtype-2-tgtname=" + hexname(1) + "\\;\n");
    list->EntryCount = 1;
    EXPECT_EQ(ISDFoSetLBPolicy(handle, 0, list.get(), 1), 0x20000078u);
    EXPECT_EQ(read_file(store()), kStore + "scsi-lbtype-2-tgtname=" + hexname(1) + "\\;\n");

    // With the conf module the set goes through: the file and the module hold
    // the same text, the previous file stays as ".bak".
    struct utsname u {};
    // Release 6.1.0 picks the module path under lib/modules/6.1.0 built just below.
    std::snprintf(u.release, sizeof u.release, "%s", "6.1.0");
    sim->set_uname(u);
    const std::string ko = sim->root() + "/lib/modules/6.1.0/kernel/drivers/scsi/dvfcdrv/dvfcdrv_conf.ko";
    // The options area gets room for 1000 characters, enough for the whole store text.
    conftest::write_module(ko, 4096, 512, conftest::table("dvfcdrv_conf", {conftest::options("", 1000)}));
    const std::string before = kStore + tok(2, 0, 1) + tok(5, 3, 2) + "\n";
    write_file(store(), before);
    // Target 2 with type 0 removes its type 5 token; target 3 with type 2 takes key 1 because
    // target 1 already holds key 0.
    list->EntryCount = 2;
    name_of(2, list->Entry[0].TargetName);
    list->Entry[0].LbType = 0;
    name_of(3, list->Entry[1].TargetName);
    list->Entry[1].LbType = 2;
    ASSERT_EQ(ISDFoSetLBPolicy(handle, 0, list.get(), 1), 0u);
    // The rebuilt text has no trailing newline, unlike the file it replaced.
    const std::string after = kStore + tok(2, 0, 1) + tok(2, 1, 3);
    EXPECT_EQ(read_file(store()), after);
    EXPECT_EQ(read_file(store() + ".bak"), before);
    std::string in_module;
    ASSERT_EQ(dvapi_get_opt_vals("dvfcdrv", in_module), 0);
    EXPECT_EQ(in_module, after);

    // A module without room: the file is put back, 0x20000078.
    conftest::write_module(ko, 4096, 512, conftest::table("dvfcdrv_conf", {conftest::options("", 10)}));
    list->EntryCount = 1;
    list->Entry[0].LbType = 7;
    // The failure writes to stderr; capturing it keeps the test output quiet.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ISDFoSetLBPolicy(handle, 0, list.get(), 1), 0x20000078u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(store()), after);

    // A driver before the new store.
    drv->port(5).specifics.DrvVer = {6, 6, 0, 8, {}};
    check_handle(handle)->features &= ~DV_FEAT_NEW_CFG_STORE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ISDFoGetLBPolicy(handle, 0, list.get(), 1), 0x20000066u);
    EXPECT_EQ(ISDFoSetLBPolicy(handle, 0, list.get(), 1), 0x20000066u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Get LB not supported\nSet LB not supported\n");
}

} // namespace
