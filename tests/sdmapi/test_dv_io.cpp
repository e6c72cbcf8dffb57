/*
 * Tests the dv_io helpers through the replaceable table of OS calls. Io installs a table whose
 * read and write play one shared script of Steps, record each size offered and count closes, and
 * restores the previous table afterwards. With it the tests cover whole transfers, read-up-to,
 * single calls, copy and the scoped descriptor. IoFiles uses the real calls on a folder named
 * after the process id in the working directory. It covers same-file checks, the own-plain-file
 * check, replacement and small-file reads, sometimes with one call swapped.
 */
#include "sdmapi/dv_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What one read or write call of the fake does: move up to `n` bytes, or fail
// with `err`.
struct Step {
    // A negative n fails with err; otherwise up to n bytes move, capped by the size offered.
    ssize_t n;
    int err = 0;
};

// Read and write share this script, so a copy's steps alternate read, write, read, write.
std::deque<Step> steps;
std::vector<size_t> asked; // the size each call was offered
int closes = 0;

// Records the size and then plays the next step. An empty script returns 0; a failing step sets
// errno and returns -1; otherwise it returns min(n, offered), so a step of 10 offered 6 moves 6.
ssize_t scripted(size_t offered)
{
    asked.push_back(offered);
    if (steps.empty())
        return 0;
    Step s = steps.front();
    steps.pop_front();
    if (s.n < 0) {
        errno = s.err;
        return -1;
    }
    return std::min<ssize_t>(s.n, static_cast<ssize_t>(offered));
}

class Io : public testing::Test {
protected:
    void SetUp() override
    {
        // Starts from the real calls, so only read, write and close are faked.
        table = dv_os_real();
        table.read = [](int, void *, size_t n) { return scripted(n); };
        table.write = [](int, const void *, size_t n) { return scripted(n); };
        table.close = [](int) {
            closes++;
            return 0;
        };
        // dv_os_install returns the previous table for TearDown to reinstall; the table is a
        // member so it outlives its installation.
        prev = dv_os_install(&table);
        steps.clear();
        asked.clear();
        closes = 0;
    }
    void TearDown() override { dv_os_install(prev); }
    dv_os_calls table{};
    const dv_os_calls *prev = nullptr;
};

TEST_F(Io, WholeTransfersGoOnAfterInterruptsAndPartsAndReportAShortOne)
{
    struct Case {
        const char *what;
        std::deque<Step> steps;
        // The most each call is offered; 0 offers the whole remainder. With step 4 and 10 bytes,
        // the offers are 4, 4, 2.
        size_t step;
        size_t done;
        int error;
        // True only when a call moved nothing; that call is reported as EIO.
        bool ended;
        // Sizes offered in order: after 4 of 10 bytes the next call is offered the remaining 6,
        // and an interrupted call is retried with the same 10.
        std::vector<size_t> asked;
    } cases[] = {
        {"at once", {{10}}, 0, 10, 0, false, {10}},
        {"in parts", {{4}, {6}}, 0, 10, 0, false, {10, 6}},
        {"interrupted, then done", {{-1, EINTR}, {10}}, 0, 10, 0, false, {10, 10}},
        {"a call that moves nothing is short", {{4}, {0}}, 0, 4, EIO, true, {10, 6}},
        {"a failed call keeps its errno", {{4}, {-1, ENOSPC}}, 0, 4, ENOSPC, false, {10, 6}},
        {"calls limited to the step", {{4}, {4}, {2}}, 4, 10, 0, false, {4, 4, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Read and write run the same case and script, so both directions must behave alike.
        for (bool write : {false, true}) {
            steps = c.steps;
            asked.clear();
            std::vector<uint8_t> buf(10);
            dv_io_result r = write ? dv_write_all(3, std::span<const uint8_t>(buf), c.step)
                                   : dv_read_all(3, std::span<uint8_t>(buf), c.step);
            EXPECT_EQ(r.done, c.done);
            EXPECT_EQ(r.error, c.error);
            // The result is true exactly when there is no error, so a transfer that stopped short
            // on a zero call is false.
            EXPECT_EQ(bool(r), c.error == 0);
            EXPECT_EQ(r.ended, c.ended);
            EXPECT_EQ(asked, c.asked);
            // On failure errno also holds the error, for callers that check errno.
            if (c.error) {
                EXPECT_EQ(errno, c.error);
            }
        }
    }
}

// A zero read ends without error, the bytes read before a failure are kept, and a full buffer
// stops without ended: 6 then 4 fills 10.
TEST_F(Io, ReadUpToStopsAtTheEndWithoutAnError)
{
    std::vector<uint8_t> buf(10);
    steps = {{3}, {-1, EINTR}, {2}, {0}};
    dv_io_result r = dv_read_upto(3, buf);
    EXPECT_TRUE(r);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.done, 5u);

    steps = {{3}, {-1, EIO}};
    r = dv_read_upto(3, buf);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(r.done, 3u);

    steps = {{6}, {4}};
    r = dv_read_upto(3, buf);
    EXPECT_TRUE(r);
    EXPECT_FALSE(r.ended);
    EXPECT_EQ(r.done, 10u);
}

// Only EINTR causes a retry: two interrupts then 3 gives 3, while EAGAIN returns -1 at once with
// errno kept.
TEST_F(Io, OneCallIsRepeatedOnlyWhenInterrupted)
{
    std::vector<uint8_t> buf(8);
    steps = {{-1, EINTR}, {-1, EINTR}, {3}};
    EXPECT_EQ(dv_read_some(3, buf), 3);
    steps = {{-1, EAGAIN}};
    EXPECT_EQ(dv_write_some(3, std::span<const uint8_t>(buf)), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(Io, CopyGoesToTheEndAndSaysWhereItStopped)
{
    // Reads and writes share the script: read, write, read, write, ...
    struct Case {
        const char *what;
        std::deque<Step> steps;
        uint64_t limit;
        // Bytes read in total, counted even when the last piece was not written.
        uint64_t read;
        // At limit 6: read 4, write 4, then a read of 4 brings the total to 8, past 6, so the copy
        // stops as too_long with read 8 and that piece unwritten. To the end: 4 and 3 read and
        // written, then 0, giving 7.
        dv_copy_result::stop_kind stop;
    } cases[] = {
        {"to the end", {{4}, {4}, {3}, {3}, {0}}, UINT64_MAX, 7, dv_copy_result::end},
        {"a failed read", {{4}, {4}, {-1, EIO}}, UINT64_MAX, 4, dv_copy_result::read_failed},
        {"a write that makes no progress", {{4}, {0}}, UINT64_MAX, 4, dv_copy_result::write_failed},
        {"past the limit, the piece is not written", {{4}, {4}, {4}}, 6, 8, dv_copy_result::too_long},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        steps = c.steps;
        asked.clear();
        uint8_t piece[4];
        // Copies through the four-byte piece buffer, up to c.limit bytes.
        dv_copy_result r = dv_copy(3, 4, piece, c.limit);
        EXPECT_EQ(r.read, c.read);
        EXPECT_EQ(r.stop, c.stop);
        EXPECT_EQ(bool(r), c.stop == dv_copy_result::end);
    }
}

TEST_F(Io, TheScopedDescriptorClosesOnceThroughTheTable)
{
    {
        dv_fd a(5);
        dv_fd b(std::move(a));
        // The moved-from descriptor is no longer valid, so descriptor 5 is closed at most once.
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), 5);
        dv_fd c(6);
        c = std::move(b); // closes 6
        EXPECT_EQ(closes, 1);
        // close returns the call's result; the final count shows c closes nothing more at scope
        // end.
        EXPECT_EQ(c.close(), 0);
        EXPECT_EQ(closes, 2);
        dv_fd d(7);
        // release hands back 7 without closing it, so leaving the scope keeps the count at 2.
        EXPECT_EQ(d.release(), 7);
    }
    EXPECT_EQ(closes, 2);
}

// The file checks look at real files in the build folder.
class IoFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps separate test processes out of each other's folder; a and b are
        // then created empty.
        dir = "dv_io_probe." + std::to_string(getpid());
        ::mkdir(dir.c_str(), 0700);
        a = dir + "/a";
        b = dir + "/b";
        for (const std::string &p : {a, b}) {
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    void TearDown() override
    {
        // Removes every name a test may create, whether or not it exists, before removing the
        // folder.
        for (const char *n : {"/a", "/b", "/link", "/hard"})
            ::unlink((dir + n).c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir, a, b;
};

TEST_F(IoFiles, SameFileFollowsNamesToTheFileItself)
{
    dv_fd fd = dv_open(a.c_str(), O_RDONLY);
    ASSERT_TRUE(fd.valid());
    EXPECT_TRUE(dv_same_file(fd.get(), a.c_str()));
    EXPECT_FALSE(dv_same_file(fd.get(), b.c_str()));
    // A missing name is not the same file.
    EXPECT_FALSE(dv_same_file(fd.get(), (dir + "/missing").c_str()));
    ASSERT_EQ(::symlink("a", (dir + "/link").c_str()), 0);
    // The link is followed, so it names the same file as a.
    EXPECT_TRUE(dv_same_file(fd.get(), (dir + "/link").c_str()));
}

TEST_F(IoFiles, OnlyAPlainFileOfOursWithOneNameIsOurs)
{
    dv_fd fd = dv_open(a.c_str(), O_RDONLY);
    struct stat st {};
    // The optional stat output receives the file's status.
    EXPECT_TRUE(dv_is_own_plain_file(fd.get(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));

    ASSERT_EQ(::link(a.c_str(), (dir + "/hard").c_str()), 0);
    errno = 0;
    // A second hard link makes a no longer ours, with errno EPERM.
    EXPECT_FALSE(dv_is_own_plain_file(fd.get()));
    EXPECT_EQ(errno, EPERM);

    dv_fd folder = dv_open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_FALSE(dv_is_own_plain_file(folder.get()));

    dv_os_calls other = dv_os_real();
    // With a different effective user faked, b, which this process created, is no longer ours.
    other.geteuid = [] { return uid_t(4242); };
    const dv_os_calls *prev = dv_os_install(&other);
    dv_fd fb = dv_open(b.c_str(), O_RDONLY);
    EXPECT_FALSE(dv_is_own_plain_file(fb.get()));
    fb.close();
    dv_os_install(prev);
}

// What is in a file, read with the plain calls.
std::string contents(const std::string &path)
{
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY);
    char buf[256];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    if (fd >= 0)
        ::close(fd);
    return text;
}

TEST_F(IoFiles, ReplaceLeavesTheOldFileUnlessEveryByteIsSynced)
{
    // Creates a holding old\n through a normal replace.
    ASSERT_EQ(dv_replace_file(a.c_str(), "old\n", 0600), dv_replace_result::ok);
    EXPECT_EQ(contents(a), "old\n");

    // A sync that fails: the new copy goes, the old file stays.
    dv_os_calls failing = dv_os_real();
    // Every fsync fails, so the new copy is never made durable and the call reports temp_failed.
    failing.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    const dv_os_calls *prev = dv_os_install(&failing);
    EXPECT_EQ(dv_replace_file(a.c_str(), "new\n", 0600), dv_replace_result::temp_failed);
    dv_os_install(prev);
    EXPECT_EQ(contents(a), "old\n");

    // Neither a link nor a folder is replaced.
    ASSERT_EQ(::symlink("a", (dir + "/link").c_str()), 0);
    // The link at the name is refused and not followed, so a still reads old.
    EXPECT_EQ(dv_replace_file((dir + "/link").c_str(), "new\n", 0600), dv_replace_result::temp_failed);
    EXPECT_EQ(contents(a), "old\n");
    ASSERT_EQ(::mkdir((dir + "/hard").c_str(), 0700), 0);
    EXPECT_EQ(dv_replace_file((dir + "/hard").c_str(), "new\n", 0600), dv_replace_result::temp_failed);
    ::rmdir((dir + "/hard").c_str());

    // Nothing but the two files and the link is left in the folder (no new
    // copy, whose name starts with a dot).
    int entries = 0;
    DIR *d = ::opendir(dir.c_str());
    while (const dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            ++entries;
    }
    ::closedir(d);
    // Counts every name, including ones starting with a dot, so a leftover copy would raise the
    // count above a, b and link.
    EXPECT_EQ(entries, 3);
}

// A small host file is read whole up to its limit: a file one byte over is
// refused (a cut copy must never be written back), and nothing stale is left
// in the output when the read fails.
TEST_F(IoFiles, SmallFileReadsUpToTheLimitAndRefusesMore)
{
    const size_t MiB = size_t(1) << 20;
    auto text = [](size_t n) {
        std::string t(n, '\0');
        for (size_t i = 0; i < n; i++)
            t[i] = char('a' + i % 23);
        return t;
    };
    ASSERT_EQ(::symlink("a", (dir + "/link").c_str()), 0);
    struct Row {
        const char *what;
        std::string path; // "" is `a`, holding `content`
        std::string content;
        // The largest size accepted: at 1 MiB a file of exactly 1 MiB reads whole and one byte
        // more gives EFBIG; /dev/zero at 10000 gives EFBIG because it never ends.
        size_t limit;
        int flags;
        int error; // 0: read whole
    } rows[] = {
        {"empty", "", "", MiB, 0, 0},
        {"a few lines", "", "options dvfcdrv x=1\n", MiB, 0, 0},
        {"one page", "", text(4096), MiB, 0, 0},
        {"one page and a byte", "", text(4097), MiB, 0, 0},
        {"exactly at the limit", "", text(MiB), MiB, 0, 0},
        {"one byte over the limit", "", text(MiB + 1), MiB, 0, EFBIG},
        {"far over the limit", "", text(3 * MiB), MiB, 0, EFBIG},
        {"exactly at a small limit", "", text(10), 10, 0, 0},
        {"one byte over a small limit", "", text(11), 10, 0, EFBIG},
        {"empty at a limit of 0", "", "", 0, 0, 0},
        {"one byte at a limit of 0", "", "x", 0, 0, EFBIG},
        {"a source without an end", "/dev/zero", "", 10000, 0, EFBIG},
        {"missing", dir + "/missing", "", MiB, 0, ENOENT},
        {"a folder cannot be read", dir, "", MiB, 0, EISDIR},
        {"a link, when links are refused", dir + "/link", "x", MiB, O_NOFOLLOW, ELOOP},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Every row rewrites a with its content, even rows that read another path.
        ASSERT_EQ(dv_replace_file(a.c_str(), r.content, 0600), dv_replace_result::ok);
        // Starts as stale, so a failed read is seen to empty it.
        std::string out = "stale";
        errno = 0;
        const bool ok = dv_read_small_file(r.path.empty() ? a.c_str() : r.path.c_str(), out, r.limit, r.flags);
        EXPECT_EQ(ok, r.error == 0);
        if (r.error) {
            EXPECT_EQ(errno, r.error);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_TRUE(out == r.content) << out.size() << " bytes read of " << r.content.size();
        }
    }

    // A read that fails after the first page fails the whole read.
    ASSERT_EQ(dv_replace_file(a.c_str(), text(3 * 4096), 0600), dv_replace_result::ok);
    // Static, so the lambda can count calls without capturing.
    static int reads;
    reads = 0;
    dv_os_calls failing = dv_os_real();
    // The first read is real and every later one fails with EIO, so the three pages can never be
    // read whole.
    failing.read = [](int fd, void *b, size_t n) -> ssize_t {
        if (++reads > 1) {
            errno = EIO;
            return -1;
        }
        return dv_os_real().read(fd, b, n);
    };
    const dv_os_calls *prev = dv_os_install(&failing);
    std::string out = "stale";
    EXPECT_FALSE(dv_read_small_file(a.c_str(), out, MiB));
    EXPECT_EQ(errno, EIO);
    dv_os_install(prev);
    EXPECT_EQ(out, "");
    // Exactly two reads: the helper stops at the first failure without retrying.
    EXPECT_EQ(reads, 2);
}

} // namespace
