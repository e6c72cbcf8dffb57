/*
 * Checks the table of OS calls that the library goes through, dv_os. A copy of dv_os_real() with
 * one slot replaced is installed by dv_os_install, which returns the table it replaced. Installing
 * that previous table, or nullptr, brings back the real one. dv_os_fopen is shown to call the
 * table's open slot and to keep append mode across opens. A table with any null slot fails
 * dv_os_complete and is refused by dv_os_install with nullptr and EINVAL, leaving the current
 * table in place. Each test restores the previous table before it ends.
 */
#include "sdmapi/dv_os.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

const char *fake_getenv(const char *name)
{
    // Answers only DV_PROBE; every other name reads as unset.
    return std::strcmp(name, "DV_PROBE") == 0 ? "seam" : nullptr;
}

TEST(OsSeam, InstalledTableReplacesTheRealCallsAndCanBeRestored)
{
    dv_os_calls fake = dv_os_real();
    // The slot is typed like getenv and returns a non-const char *, hence the cast.
    fake.getenv = [](const char *n) { return const_cast<char *>(fake_getenv(n)); };
    const dv_os_calls *prev = dv_os_install(&fake);
    EXPECT_STREQ(dv_os->getenv("DV_PROBE"), "seam");
    dv_os_install(prev);
    EXPECT_EQ(dv_os, &dv_os_real());
    dv_os_install(nullptr);
    EXPECT_EQ(dv_os, &dv_os_real());
}

TEST(OsSeam, FopenGoesThroughTheTableAndHonoursAppend)
{
    // Static because the lambda must have no captures to fit the open slot, yet it has to record
    // the path.
    static std::string opened;
    dv_os_calls spy = dv_os_real();
    spy.open = [](const char *p, int f, mode_t m) {
        opened = p;
        return dv_os_real().open(p, f, m);
    };
    const dv_os_calls *prev = dv_os_install(&spy);
    // The build folder, not the machine's /tmp.
    std::string name = "dvos_probe." + std::to_string(getpid());
    const char *tmpl = name.c_str();
    // Removes a file left by an earlier run, so the two appends give exactly "one\ntwo\n".
    unlink(tmpl);
    for (const char *line : {"one\n", "two\n"}) {
        FILE *fp = dv_os_fopen(tmpl, "a");
        ASSERT_NE(fp, nullptr);
        fputs(line, fp);
        fclose(fp);
    }
    EXPECT_EQ(opened, tmpl);
    FILE *fp = dv_os_fopen(tmpl, "r");
    ASSERT_NE(fp, nullptr);
    char buf[32] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, fp);
    fclose(fp);
    EXPECT_EQ(std::string(buf, n), "one\ntwo\n");
    // An unrecognised mode string gives nullptr.
    EXPECT_EQ(dv_os_fopen(tmpl, "x"), nullptr);
    unlink(tmpl);
    dv_os_install(prev);
}

// An empty entry would send its call nowhere: every slot is checked.
TEST(OsSeam, ATableWithAnEmptyEntryIsRefused)
{
    using Slot = int (*)();
    // The slot count assumes the table holds only function pointers of one size.
    constexpr size_t slots = sizeof(dv_os_calls) / sizeof(Slot);
    for (size_t i = 0; i < slots; ++i) {
        dv_os_calls t = dv_os_real();
        std::memset(reinterpret_cast<unsigned char *>(&t) + i * sizeof(Slot), 0, sizeof(Slot));
        EXPECT_FALSE(dv_os_complete(t)) << i;
        errno = 0;
        EXPECT_EQ(dv_os_install(&t), nullptr) << i;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(dv_os, &dv_os_real());
    }
    dv_os_calls empty{};
    EXPECT_EQ(dv_os_install(&empty), nullptr);
    dv_os_calls whole = dv_os_real();
    EXPECT_TRUE(dv_os_complete(whole));
    EXPECT_EQ(dv_os_install(&whole), &dv_os_real());
    // Installing nullptr returns the table just installed and puts the real one back.
    EXPECT_EQ(dv_os_install(nullptr), &whole);
}

} // namespace
