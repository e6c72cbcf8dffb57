/*
 * Tests the core's file helpers against a scratch directory: saving a buffer, copying a file,
 * resolving full path names, answering file permissions, running a fixed reload command, and
 * bounded string replacement. A FakeOs built with the directory's path stands in for the OS call
 * table. Each case arms one of its hooks (write_hook, open_error, access_answer, shell_status) and
 * clears it afterwards, so the next case starts from plain real calls. Layer stacks a second table
 * over whichever is in force, for faults aimed at one open file descriptor. Failure cases check
 * both the -1 result and that the caller's buffer, source file or output string is left as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/core/core_util.h"
#include "tests/core/core_test_support.h"

namespace {

using coretest::FakeOs;
using coretest::read_file;
using coretest::ScratchDir;
using coretest::write_file;

// Byte i is (i*31+7) cut to a char, so bytes 0, 1 and 2 are 7, 38 and 69. Because 31 is odd the
// sequence only repeats every 256 bytes, so a dropped, doubled or shifted block shows up as a
// mismatch.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 31 + 7);
    return s;
}

// Lets a test replace a few calls of the table in force (the fake's) for as
// long as it lives.
class Layer {
public:
    // Copies the table in force at construction, so every call a test does not override still goes
    // to that table, normally the fake's.
    Layer() : table_(*dv_os) {}
    // Restores prev_ even if install() was never called, which then simply reinstalls the table
    // that was in force at construction.
    ~Layer() { dv_os_install(prev_); }
    dv_os_calls &table() { return table_; }
    // The installed table lives inside this object, so the Layer must outlive every call made
    // while it is installed.
    void install() { prev_ = dv_os_install(&table_); }

private:
    dv_os_calls table_;
    const dv_os_calls *prev_ = dv_os;
};

// Writes fail with "no space" once `limit` bytes went to files the code created.
void disk_fills_after(FakeOs &os, size_t limit)
{
    // The counter sits behind a shared_ptr so that every copy of the hook adds to one running
    // total.
    auto written = std::make_shared<size_t>(0);
    os.write_hook = [written, limit](int fd, const void *b, size_t n) -> ssize_t {
        if (*written >= limit) {
            errno = ENOSPC;
            return -1;
        }
        // A write that crosses the limit is cut short rather than refused: with a limit of 1000, a
        // 1024-byte write stores 1000 bytes and returns 1000, and the next write fails with
        // ENOSPC. With a limit of 0, the first write fails.
        size_t k = std::min(n, limit - *written);
        *written += k;
        // Only the allowed k bytes reach the real file, so the disk really holds the partial data
        // the caller was told about.
        return dv_os_real().write(fd, b, k);
    };
}

// dir is declared before os, so the directory exists before FakeOs receives its path, and the fake
// is destroyed first.
class Files : public testing::Test {
protected:
    ScratchDir dir;
    FakeOs os{dir.str()};
};

// ---- Saving a buffer

TEST_F(Files, SaveBufferWritesTheFileAndKeepsTheBuffer)
{
    // The sizes cover empty, a single byte, either side of 1024 and many multiples of it.
    for (size_t n : {size_t(0), size_t(1), size_t(1024), size_t(1025), size_t(70000)}) {
        SCOPED_TRACE(n);
        std::string data = pattern(n);
        std::vector<uint8_t> buf(data.begin(), data.end());
        // The guard byte lies outside the n bytes passed in, so a file of exactly data proves that
        // nothing past n was written.
        buf.push_back(0xAA); // one byte past the end, never written
        const std::string path = dir.file("image.bin");
        EXPECT_EQ(CoreSaveBufferToFile(buf.data(), n, path.c_str()), 0);
        EXPECT_TRUE(read_file(path) == data) << "file differs";
        // Saving must not alter the buffer it reads from.
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(n)), data);
    }
}

TEST_F(Files, SaveBufferFailuresLeaveTheBufferAsItWas)
{
    const std::string data = pattern(3000);
    struct Case {
        const char *name;
        std::string file;
        std::function<void(FakeOs &)> arm;
    };
    // "bytes changed on the way" flips one bit only on disk, so the save can report failure only
    // if it reads the file back and compares. "read-back cannot be opened" lets the creating open
    // succeed but refuses every open without O_CREAT with EACCES.
    const Case cases[] = {
        {"folder missing", dir.file("none/image.bin"), nullptr},
        {"disk full midway", dir.file("image.bin"), [](FakeOs &o) { disk_fills_after(o, 1000); }},
        {"disk full at once", dir.file("image.bin"), [](FakeOs &o) { disk_fills_after(o, 0); }},
        {"bytes changed on the way",
         dir.file("image.bin"),
         [](FakeOs &o) {
             o.write_hook = [](int fd, const void *b, size_t n) -> ssize_t {
                 // The hook works on a copy because the caller's buffer is const and is checked
                 // afterwards for changes. On a single 3000-byte write, byte 1500 is the one
                 // altered.
                 std::vector<uint8_t> copy(static_cast<const uint8_t *>(b), static_cast<const uint8_t *>(b) + n);
                 copy[n / 2] ^= 0x01;
                 return dv_os_real().write(fd, copy.data(), n);
             };
         }},
        {"read-back cannot be opened",
         dir.file("image.bin"),
         [](FakeOs &o) { o.open_error = [](const std::string &, int f) { return (f & O_CREAT) ? 0 : EACCES; }; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arm)
            c.arm(os);
        std::vector<uint8_t> buf(data.begin(), data.end());
        EXPECT_EQ(CoreSaveBufferToFile(buf.data(), buf.size(), c.file.c_str()), -1);
        EXPECT_TRUE(std::string(buf.begin(), buf.end()) == data) << "buffer changed";
        // Hooks persist on the fixture's fake, so they are cleared before the next case arms its
        // own.
        os.write_hook = nullptr;
        os.open_error = nullptr;
    }
    uint8_t one = 1;
    // A null buffer or a null path fails with -1 before anything is written.
    EXPECT_EQ(CoreSaveBufferToFile(nullptr, 1, dir.file("x").c_str()), -1);
    EXPECT_EQ(CoreSaveBufferToFile(&one, 1, nullptr), -1);
}

// ---- Copying a file

TEST_F(Files, CopyFileCopiesEveryByte)
{
    // The sizes straddle 1024 and include 100000, which spans many multiples of it.
    for (size_t n : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1025), size_t(100000)}) {
        SCOPED_TRACE(n);
        const std::string data = pattern(n);
        write_file(dir.file("src.bin"), data);
        // The destination starts larger than any source, so a copy that overwrote without
        // truncating would leave trailing 'z's and fail the comparison.
        write_file(dir.file("dst.bin"), std::string(200000, 'z')); // replaced, not overlaid
        EXPECT_EQ(CoreCopyFile(dir.file("src.bin").c_str(), dir.file("dst.bin").c_str()), 0);
        EXPECT_TRUE(read_file(dir.file("dst.bin")) == data) << "copy differs";
    }
}

TEST_F(Files, CopyFileFailures)
{
    const std::string data = pattern(5000);
    const std::string src = dir.file("src.bin"), dst = dir.file("dst.bin");
    struct Case {
        const char *name;
        std::string from, to;
        std::function<void(FakeOs &)> arm;
    };
    // The last case names the source through a "." component, so a plain string comparison of the
    // two paths would not see that they are the same file. Either way the source must survive
    // intact.
    const Case cases[] = {
        {"source missing", dir.file("none.bin"), dst, nullptr},
        {"target folder missing", src, dir.file("none/dst.bin"), nullptr},
        {"disk full midway", src, dst, [](FakeOs &o) { disk_fills_after(o, 2500); }},
        {"disk full at once", src, dst, [](FakeOs &o) { disk_fills_after(o, 0); }},
        {"source is the target", src, src, nullptr},
        {"source is the target by another name", src, dir.str() + "/./src.bin", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the source and removes the destination, so nothing left by an earlier
        // case affects the next.
        write_file(src, data);
        std::filesystem::remove(dst);
        if (c.arm)
            c.arm(os);
        EXPECT_EQ(CoreCopyFile(c.from.c_str(), c.to.c_str()), -1);
        EXPECT_TRUE(read_file(src) == data) << "source changed";
        // These cases arm only write_hook, so it is the only hook cleared.
        os.write_hook = nullptr;
    }
    // A null source or a null destination fails with -1.
    EXPECT_EQ(CoreCopyFile(nullptr, dst.c_str()), -1);
    EXPECT_EQ(CoreCopyFile(src.c_str(), nullptr), -1);
}

// What the open source file reports about itself and yields.
struct SourceFault {
    const char *name;
    off_t size_delta;     // added to the size the source's status reports
    off_t size_override;  // when not 0, the size reported
    // Every read of the source fails with EIO.
    bool read_fails;
};

TEST_F(Files, CopyFileChecksTheSourceItReads)
{
    // The table entries below are captureless lambdas, so they can reach per-case data only
    // through statics like these.
    static const SourceFault *fault = nullptr;
    static int source_fd = -1;
    // With the 3000-byte source, the first case reports 3100 bytes, so reading stops 100 bytes
    // short of the stated size. The second reports one byte over CORE_MAX_FILE_SIZE, and the third
    // fails every read.
    const SourceFault faults[] = {
        {"shorter than its size", 100, 0, false},
        {"too long", 0, off_t(CORE_MAX_FILE_SIZE) + 1, false},
        {"read error", 0, 0, true},
    };
    const std::string src = dir.file("src.bin"), dst = dir.file("dst.bin");
    write_file(src, pattern(3000));
    for (const auto &f : faults) {
        SCOPED_TRACE(f.name);
        fault = &f;
        // Reset per case because each copy opens the source afresh and gets a new descriptor.
        source_fd = -1;
        Layer layer;
        layer.table().open = [](const char *p, int fl, mode_t m) {
            int fd = dv_os_real().open(p, fl, m);
            // Any open without O_CREAT is taken to be the source; the destination's open is left
            // alone.
            if (!(fl & O_CREAT))
                source_fd = fd;
            return fd;
        };
        layer.table().fstat = [](int fd, struct stat *st) {
            int rc = dv_os_real().fstat(fd, st);
            if (fd == source_fd) {
                st->st_size += fault->size_delta;
                // The override is applied after the delta and wins over it. The table never sets
                // both at once.
                if (fault->size_override)
                    st->st_size = fault->size_override;
            }
            return rc;
        };
        layer.table().read = [](int fd, void *b, size_t n) -> ssize_t {
            if (fd == source_fd && fault->read_fails) {
                errno = EIO;
                return -1;
            }
            return dv_os_real().read(fd, b, n);
        };
        // Installed only after all three entries are set. The Layer, destroyed at the end of each
        // iteration, puts the fake's table back.
        layer.install();
        EXPECT_EQ(CoreCopyFile(src.c_str(), dst.c_str()), -1);
    }
}

// ---- Names and permissions

TEST_F(Files, FullPathNameOnlyForNamesThatResolve)
{
    write_file(dir.file("a.txt"), "x");
    std::string good = dir.str() + "/./a.txt";
    EXPECT_EQ(CoreGetFullPathName(good.data()), good.data());
    EXPECT_EQ(good, dir.str() + "/./a.txt"); // handed back as it was
    std::string folder = dir.str();
    EXPECT_EQ(CoreGetFullPathName(folder.data()), folder.data());
    // "none/../a.txt" fails even though it textually reduces to a.txt, because the folder it
    // passes through does not exist. A trailing slash after a regular file fails, and so does an
    // empty name.
    for (std::string bad : {dir.file("none.txt"), dir.file("none/../a.txt"), dir.file("a.txt/"), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CoreGetFullPathName(bad.data()), nullptr);
    }
    EXPECT_EQ(CoreGetFullPathName(nullptr), nullptr);
}

TEST_F(Files, FilePermissionAnswersTheGrantedMode)
{
    // The file "/etc/x" exists and grants read and execute, nothing else.
    os.access_answer = [](const std::string &p, int mode) {
        if (p != "/etc/x")
            return ENOENT;
        // Mode 5 asks only for read and execute, so the fake grants it, yet the table expects -1;
        // not every granted combination is accepted. 2, 3, 6 and 7 include write and are refused.
        // 8 and -1 fall outside the access bits.
        return (mode & ~(R_OK | X_OK)) == 0 ? 0 : EACCES;
    };
    struct Case {
        const char *file;
        int mode, expected;
    } cases[] = {
        {"/etc/x", 0, 0}, {"/etc/x", 1, 1}, {"/etc/x", 4, 4}, {"/etc/x", 2, -1}, {"/etc/x", 6, -1},
        {"/etc/x", 3, -1}, {"/etc/x", 5, -1}, {"/etc/x", 7, -1}, {"/etc/x", 8, -1}, {"/etc/x", -1, -1},
        {"/etc/none", 0, -1}, {"/etc/none", 4, -1}, {nullptr, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "(null)") + " mode " + std::to_string(c.mode));
        EXPECT_EQ(CoreGetFilePermission(c.file, c.mode), c.expected);
    }
    // With everything granted, modes 6 and 2 succeed and come back as the mode asked.
    os.access_answer = [](const std::string &p, int) { return p == "/etc/x" ? 0 : ENOENT; };
    EXPECT_EQ(CoreGetFilePermission("/etc/x", 6), 6);
    EXPECT_EQ(CoreGetFilePermission("/etc/x", 2), 2);
}

TEST_F(Files, FilePermissionOfARealFile)
{
    // Not executable by anyone, root included.
    write_file(dir.file("data.txt"), "x");
    ::chmod(dir.file("data.txt").c_str(), 0644);
    // A granted mode is answered with the mode itself, here 4, rather than 0.
    EXPECT_EQ(CoreGetFilePermission(dir.file("data.txt").c_str(), 4), 4);
    EXPECT_EQ(CoreGetFilePermission(dir.file("data.txt").c_str(), 1), -1);
    EXPECT_EQ(CoreGetFilePermission(dir.file("none.txt").c_str(), 0), -1);
}

TEST_F(Files, RestartServiceRunsTheFixedCommandOnlyWhenThere)
{
    // Static so the captureless lambda below can compare against it.
    static const std::string program = "/usr/sbin/swanctl";
    struct Case {
        const char *name;
        bool exists, executable;
        int status;
        // A non-zero shell status such as 256 comes back unchanged instead of being turned into
        // -1.
        int expected;
    } cases[] = {
        {"reload succeeds", true, true, 0, 0},
        {"reload fails", true, true, 256, 256},
        {"not executable", true, false, 0, -1},
        {"missing", false, false, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Static for the same reason as program; it is repointed each iteration before the lambda
        // is used.
        static const Case *cur;
        cur = &c;
        os.access_answer = [](const std::string &p, int mode) {
            if (p != program || !cur->exists)
                return ENOENT;
            // A program that exists but is not executable is refused only when the probe asks for
            // execute.
            return (mode & X_OK) && !cur->executable ? EACCES : 0;
        };
        os.shell_status = c.status;
        os.shell_commands.clear();
        EXPECT_EQ(CoreRestartStrongSwanService(), c.expected);
        // The command runs exactly once, with its output discarded, and only when the program
        // exists and is executable; otherwise nothing is run.
        if (c.exists && c.executable)
            EXPECT_EQ(os.shell_commands,
                      std::vector<std::string>{"/usr/sbin/swanctl --reload-settings > /dev/null 2>&1"});
        else
            EXPECT_TRUE(os.shell_commands.empty());
    }
}

// ---- Replacing text

TEST(CoreReplaceString, Replacements)
{
    // Together the cases show that results of up to 511 characters fit and 512 do not. Originals
    // of 512 are accepted when the result fits, while 513 are refused whatever the result.
    const std::string a511(511, 'a'), a512(512, 'a');
    struct Case {
        const char *name;
        std::string original, unwanted, wanted;
        int rc;
        std::string out;  // when rc is 0
    } cases[] = {
        {"every occurrence", "abcabc", "b", "XY", 0, "aXYcaXYc"},
        {"none", "abc", "z", "XY", 0, "abc"},
        {"removed", "a-b-c", "-", "", 0, "abc"},
        {"whole text", "abc", "abc", "d", 0, "d"},
        {"left to right, no overlap", "aaa", "aa", "b", 0, "ba"},
        {"replacement holds the text", "aaa", "a", "aa", 0, "aaaaaa"},
        {"result of 511 fits", std::string(510, 'a') + "b", "b", "c", 0, std::string(510, 'a') + "c"},
        {"result of 512 does not", a511 + "b", "b", "cc", -1, ""},
        {"original of 512 kept long", a512, "z", "y", -1, ""},
        {"original of 512 made short", a512, "aa", "a", 0, std::string(256, 'a')},
        {"original of 513", a512 + "a", "aa", "a", -1, ""},
        {"growth far past the buffer", "xxxx", "x", std::string(400, 'y'), -1, ""},
        {"empty original", "", "a", "b", -1, ""},
        {"empty unwanted", "abc", "", "b", -1, ""},
        {"empty unwanted and wanted", "abc", "", "", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[CORE_REPLACE_SIZE];
        // The "previous" marker shows that a failing call leaves the output untouched.
        std::strcpy(out, "previous");
        EXPECT_EQ(CoreReplaceString(c.original.c_str(), c.unwanted.c_str(), c.wanted.c_str(), out), c.rc);
        EXPECT_EQ(std::string(out), c.rc == 0 ? c.out : "previous");
    }
}

TEST(CoreReplaceString, TargetChecks)
{
    std::vector<char> out(600, '\0');
    // The target's current string length is checked too. Here it holds 511 characters, which
    // passes, and the result overwrites them.
    std::memset(out.data(), 'q', 511);
    EXPECT_EQ(CoreReplaceString("abc", "b", "x", out.data()), 0);
    EXPECT_STREQ(out.data(), "axc");

    // A target already holding 512 characters is refused and keeps its text.
    std::memset(out.data(), 'q', 512);
    out[512] = '\0';
    EXPECT_EQ(CoreReplaceString("abc", "b", "x", out.data()), -1);
    EXPECT_EQ(std::string(out.data()), std::string(512, 'q'));

    // The result is built apart, so the target may be the original.
    char same[CORE_REPLACE_SIZE] = "one two one";
    // The 11-character original grows to 15 characters while being rewritten in place.
    EXPECT_EQ(CoreReplaceString(same, "one", "three", same), 0);
    EXPECT_STREQ(same, "three two three");

    // Any null argument fails with -1.
    EXPECT_EQ(CoreReplaceString(nullptr, "a", "b", same), -1);
    EXPECT_EQ(CoreReplaceString("a", nullptr, "b", same), -1);
    EXPECT_EQ(CoreReplaceString("a", "a", nullptr, same), -1);
    EXPECT_EQ(CoreReplaceString("a", "a", "b", nullptr), -1);
}

} // namespace
