/*
 * Checks that a SeamCounter replaces dv_os for as long as it lives, counts each call per entry and
 * passes it on to the inner table with its arguments, and puts the old table back when it is
 * destroyed. Only one counter may stand at a time, and a refused second one leaves the first in
 * place. counts() lists only entries that were called, and report() adds a total line.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "sim/seamcount.h"

namespace {

// An inner table whose answers show that each counted entry reaches its own
// inner call with its arguments.
dv_os_calls inner_table()
{
    // Starts from the real table so that any entry not replaced still works.
    dv_os_calls t = dv_os_real();
    t.getpid = [] { return pid_t(4242); };
    t.access = [](const char *, int mode) { return mode + 100; };
    t.getenv = [](const char *) { return const_cast<char *>("inner"); };
    t.sleep = [](unsigned s) { return s * 2; };
    return t;
}

TEST(SeamCounter, CountsEachEntryAndForwardsToTheInnerTable)
{
    const dv_os_calls inner = inner_table();
    const dv_os_calls *before = dv_os;
    {
        dvsim::SeamCounter counter(inner);
        EXPECT_NE(dv_os, before);
        EXPECT_EQ(dv_os->getpid(), 4242);
        EXPECT_EQ(dv_os->access("/x", 4), 104);
        EXPECT_EQ(dv_os->access("/y", 2), 102);
        EXPECT_STREQ(dv_os->getenv("HOME"), "inner");
        EXPECT_EQ(dv_os->sleep(3), 6u);
        EXPECT_EQ(dv_os->sleep(1), 2u);
        EXPECT_EQ(dv_os->sleep(0), 0u);

        // The order is neither call order nor alphabetical; it is the counter's own order, and
        // entries with no calls are left out.
        const std::vector<std::pair<std::string, uint64_t>> want = {
            {"access", 2}, {"getpid", 1}, {"sleep", 3}, {"getenv", 1}};
        EXPECT_EQ(counter.counts(), want);
        EXPECT_EQ(counter.count("sleep"), 3u);
        EXPECT_EQ(counter.count("open"), 0u);
        EXPECT_EQ(counter.count("nonesuch"), 0u);
        EXPECT_EQ(counter.total(), 7u);
        EXPECT_EQ(counter.report(), "access 2\ngetpid 1\nsleep 3\ngetenv 1\ntotal 7\n");
        EXPECT_THROW(dvsim::SeamCounter second(inner), std::runtime_error);
        EXPECT_EQ(dv_os->getpid(), 4242); // the refused second one changed nothing
    }
    EXPECT_EQ(dv_os, before);
    // A new counter starts from zero.
    dvsim::SeamCounter again(inner);
    EXPECT_EQ(again.total(), 0u);
}

} // namespace
