/*
 * Tests CopyFile and CopyDirectory in a scratch folder, where a FakeOs can make writes run out of
 * space or opens fail, and a swapped call table (dv_os_install) can make read or readdir fail. The
 * file tests check that every byte arrives for sizes around 65536, and that each failure returns
 * -1 with the source unchanged. The folder tests check three things: only top-level files are
 * copied, with links followed; one failed file makes the whole call return -1 while the other
 * files are still copied; and under the simulator, fixed paths resolve below its root. Each case
 * clears its hooks before the next one runs.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_util.h"
#include "sim/sim.h"
#include "tests/core/core_test_support.h"

namespace {

namespace fs = std::filesystem;
using coretest::FakeOs;
using coretest::list_dir;
using coretest::read_file;
using coretest::ScratchDir;
using coretest::write_file;

// Byte i is i*29+3 cut to a char. Since 29 is odd, the bytes repeat only every 256 places, so a
// piece written at most wrong offsets shows up in the comparison.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 29 + 3);
    return s;
}

// Writes fail with "no space" once `limit` bytes went to files the code created.
void disk_fills_after(FakeOs &os, size_t limit)
{
    // The count sits behind a shared_ptr so that every copy of the lambda the std::function holds
    // adds to one total.
    auto written = std::make_shared<size_t>(0);
    os.write_hook = [written, limit](int fd, const void *b, size_t n) -> ssize_t {
        if (*written >= limit) {
            errno = ENOSPC;
            return -1;
        }
        // This caps the last write at what is left. With a limit of 100000, a write of 65536
        // passes whole, the next one of 65536 passes only 34464, and every write after that fails.
        size_t k = std::min(n, limit - *written);
        *written += k;
        // The capped bytes really land in the file, so the call returns fewer bytes than were
        // asked for instead of failing.
        return dv_os_real().write(fd, b, k);
    };
}

class Copy : public testing::Test {
protected:
    ScratchDir dir;
    // dir is declared first, so it is built before os takes its path.
    FakeOs os{dir.str()};
};

TEST_F(Copy, FileCopiesEveryByte)
{
    // Sizes around the copy's piece, and one of several pieces.
    for (size_t n : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(300000)}) {
        SCOPED_TRACE(n);
        const std::string data = pattern(n);
        write_file(dir.file("from.bin"), data);
        // At 400000 bytes the old target is longer than every source here, so a copy that does not
        // truncate leaves a tail and fails the comparison.
        write_file(dir.file("to.bin"), std::string(400000, 'z')); // replaced, not overlaid
        EXPECT_EQ(CopyFile(dir.file("from.bin").c_str(), dir.file("to.bin").c_str()), 0);
        EXPECT_TRUE(read_file(dir.file("to.bin")) == data) << "copy differs";
    }
}

TEST_F(Copy, FileFailuresAreReported)
{
    const std::string data = pattern(200000);
    const std::string from = dir.file("from.bin"), to = dir.file("to.bin");
    struct Case {
        const char *name;
        std::string from, to;
        std::function<void(FakeOs &)> arm;
    };
    const Case cases[] = {
        {"source missing", dir.file("none.bin"), to, nullptr},
        {"target folder missing", from, dir.file("none/to.bin"), nullptr},
        {"disk full at once", from, to, [](FakeOs &o) { disk_fills_after(o, 0); }},
        {"disk full midway", from, to, [](FakeOs &o) { disk_fills_after(o, 100000); }},
        {"disk full on the last piece", from, to, [](FakeOs &o) { disk_fills_after(o, 199999); }},
        {"source is the target", from, from, nullptr},
        {"source is the target by another name", from, dir.str() + "/./from.bin", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(from, data);
        // Each case starts without a target, so nothing is left over from the case before.
        fs::remove(to);
        if (c.arm)
            c.arm(os);
        EXPECT_EQ(CopyFile(c.from.c_str(), c.to.c_str()), -1);
        EXPECT_TRUE(read_file(from) == data) << "source changed";
        // Without this reset, the next case would still find the disk full.
        os.write_hook = nullptr;
    }
    EXPECT_EQ(CopyFile(nullptr, to.c_str()), -1);
    EXPECT_EQ(CopyFile(from.c_str(), nullptr), -1);
}

TEST_F(Copy, FileReadErrorIsReported)
{
    static dv_os_calls table;
    table = *dv_os;
    // The table copies the installed one and replaces only read, so every other call behaves as
    // before.
    table.read = [](int, void *, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    write_file(dir.file("from.bin"), "data");
    const dv_os_calls *prev = dv_os_install(&table);
    EXPECT_EQ(CopyFile(dir.file("from.bin").c_str(), dir.file("to.bin").c_str()), -1);
    // EXPECT does not return on failure, so the earlier table is always put back.
    dv_os_install(prev);
}

class CopyDir : public Copy {
protected:
    void SetUp() override
    {
        write_file(src + "/a.txt", "alpha");
        write_file(src + "/b.bin", pattern(100000));
        // This makes a subfolder for the copy to pass over.
        write_file(src + "/sub/c.txt", "below");
    }
    // These use dir, a base-class member, which is built before them.
    const std::string src = dir.file("src");
    const std::string dst = dir.file("dst");
};

TEST_F(CopyDir, CopiesTheFilesButNotTheSubfolders)
{
    // The destination is created when missing, and may exist already.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(CopyDirectory(src.c_str(), dst.c_str()), 0);
        EXPECT_EQ(list_dir(dst), (std::vector<std::string>{"a.txt", "b.bin"}));
        EXPECT_EQ(read_file(dst + "/a.txt"), "alpha");
        EXPECT_TRUE(read_file(dst + "/b.bin") == pattern(100000)) << "copy differs";
    }
}

TEST_F(CopyDir, LinksAreFollowedAndSpecialFilesPassedOver)
{
    fs::create_symlink(src + "/a.txt", src + "/link.txt");
    // The dangling link has nothing to copy and must not appear in dst.
    fs::create_symlink(src + "/none.txt", src + "/dangling.txt");
    // A pipe has no end: copying it would wait for ever.
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(CopyDirectory(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(list_dir(dst), (std::vector<std::string>{"a.txt", "b.bin", "link.txt"}));
    EXPECT_EQ(read_file(dst + "/link.txt"), "alpha");
    EXPECT_FALSE(fs::is_symlink(dst + "/link.txt"));
}

TEST_F(CopyDir, RefusedArguments)
{
    EXPECT_EQ(CopyDirectory(nullptr, dst.c_str()), -1);
    EXPECT_EQ(CopyDirectory(src.c_str(), nullptr), -1);
    EXPECT_EQ(CopyDirectory(dir.file("none").c_str(), dst.c_str()), -1);
    EXPECT_EQ(CopyDirectory((src + "/a.txt").c_str(), dst.c_str()), -1);
    // A destination that can be neither found nor made.
    EXPECT_EQ(CopyDirectory(src.c_str(), dir.file("none/dst").c_str()), -1);
    // None of the refused calls may leave dst behind.
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(CopyDir, AFailedFileFailsTheWholeButTheOthersAreCopied)
{
    struct Case {
        const char *name;
        std::function<void(FakeOs &, const std::string &)> arm;
        std::vector<std::string> copied;
    };
    const Case cases[] = {
        {"target cannot be created",
         [](FakeOs &o, const std::string &d) {
             // Only the target a.txt is refused with EACCES; every other open gets 0 and goes
             // ahead.
             o.open_error = [d](const std::string &p, int) { return p == d + "/a.txt" ? EACCES : 0; };
         },
         {"b.bin"}},
        {"disk full", [](FakeOs &o, const std::string &) { disk_fills_after(o, 0); }, {"a.txt", "b.bin"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        c.arm(os, dst);
        EXPECT_EQ(CopyDirectory(src.c_str(), dst.c_str()), -1);
        EXPECT_EQ(list_dir(dst), c.copied);
        // In the refused-open case b.bin copies whole (100000 bytes). With the disk full from the
        // start, both targets are created but stay empty.
        EXPECT_EQ(read_file(dst + "/b.bin").size(), c.copied.size() == 1 ? 100000u : 0u);
        os.open_error = nullptr;
        os.write_hook = nullptr;
    }
}

TEST_F(CopyDir, OntoItselfLeavesTheFilesWhole)
{
    EXPECT_EQ(CopyDirectory(src.c_str(), src.c_str()), -1);
    EXPECT_EQ(read_file(src + "/a.txt"), "alpha");
    EXPECT_TRUE(read_file(src + "/b.bin") == pattern(100000)) << "source changed";
}

TEST_F(CopyDir, NamesTooLongForTheDestinationAreNotCut)
{
    // The destination plus "/a.txt" fits the 260-byte name; plus the long
    // entry's name it does not.
    ASSERT_LT(dir.str().size(), 200u);
    // The destination is dir + "/" + (200 - size) letters, which is 201 bytes. Adding "/a.txt"
    // gives 207, which fits in 260; adding "/" and the 100-byte name gives 302, which does not.
    const std::string deep = dir.str() + "/" + std::string(200 - dir.str().size(), 'd');
    const std::string longName(100, 'n');
    write_file(src + "/" + longName, "long");
    EXPECT_EQ(CopyDirectory(src.c_str(), deep.c_str()), -1);
    EXPECT_EQ(list_dir(deep), (std::vector<std::string>{"a.txt", "b.bin"}));
}

TEST_F(CopyDir, ABrokenListingIsReported)
{
    static dv_os_calls table;
    table = *dv_os;
    // A null from readdir also means the end of the listing; errno set to EIO is what marks it as
    // a failure.
    table.readdir = [](DIR *) -> struct dirent * {
        errno = EIO;
        return nullptr;
    };
    const dv_os_calls *prev = dv_os_install(&table);
    EXPECT_EQ(CopyDirectory(src.c_str(), dst.c_str()), -1);
    dv_os_install(prev);
}

// Under the simulator the fixed folders lie below its root, listing and
// creating folders included.
TEST(CopyDirSim, FixedFoldersStayUnderTheRoot)
{
    dvsim::Sim sim;
    const std::string r = sim.root();
    write_file(r + "/etc/dvcopy/one.txt", "one");
    write_file(r + "/etc/dvcopy/two.txt", "two");
    // Checking that the real path is absent first lets the check after the copy show that nothing
    // was written outside the root.
    ASSERT_FALSE(fs::exists("/tmp/dvcopy-out"));
    EXPECT_EQ(CopyDirectory("/etc/dvcopy", "/tmp/dvcopy-out"), 0);
    EXPECT_EQ(list_dir(r + "/tmp/dvcopy-out"), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(read_file(r + "/tmp/dvcopy-out/two.txt"), "two");
    EXPECT_FALSE(fs::exists("/tmp/dvcopy-out"));
    // CoreGetFilePermission resolves the same fixed path below the root; a file that does not
    // exist gives -1.
    EXPECT_EQ(CoreGetFilePermission("/tmp/dvcopy-out/one.txt", 4), 4);
    EXPECT_EQ(CoreGetFilePermission("/tmp/dvcopy-out/none.txt", 0), -1);
}

} // namespace
