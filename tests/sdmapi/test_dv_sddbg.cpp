/*
 * Drives the trace writer (dvdbg_print, dvdbg_dump, dvapi_set_debug_level) through a replaced OS
 * call table. Fakes answer the environment, clock, file opens, standard error writes and trace
 * semaphore calls, and record what they see. The Trace fixture installs the table, and its reset
 * clears both the fake host and the writer's globals. That way each test, and each row of a table
 * test, starts with no mask, no semaphore and no open log file. Log writes land in a real file
 * under a per-process folder and are read back by log_file, while standard error writes are only
 * collected in memory.
 */
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"
#include "sim/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/sem.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the fake OS table answers and what it saw. Plain functions cannot capture,
// so the state is one static record, reset by the fixture.
struct FakeHost {
    std::string root;                  // stands in for "/" under the build folder
    std::optional<std::string> env;    // DV_FCAPI_DEBUG
    bool clock_fails = false;
    bool log_open_fails = false;
    std::mutex mu;                     // the stderr record is written from several threads
    std::vector<std::string> stderr_writes;
    // Paths as the code under test asked for them, before any mapping, which is why tests compare
    // against the system path.
    std::vector<std::string> opened;
    // Filled only from set_env on the test thread, so fake_semget takes no lock.
    std::vector<key_t> semget_keys;
    // The sem_op of each operation in call order; a guarded call adds a -1 then a 1.
    std::vector<short> semops;
};
// The one shared instance the plain fake functions reach; only the fixture's reset returns it to
// its defaults.
FakeHost host;

// Records each requested path first, then sends paths that PathMap moves (the fixed system paths)
// to their copy under host.root. With log_open_fails set, those moved opens fail with EACCES
// instead, while other paths go to the real open unchanged.
int fake_open(const char *path, int flags, mode_t mode)
{
    std::string p = path;
    {
        std::lock_guard<std::mutex> g(host.mu);
        host.opened.push_back(p);
    }
    // Built on each call so a root changed by reset is picked up.
    dvsim::PathMap paths(host.root); // the system's fixed paths, the log's among them
    if (paths.moves(p)) {
        if (host.log_open_fails) {
            errno = EACCES;
            return -1;
        }
        p = paths.map(p);
    }
    return dv_os_real().open(p.c_str(), flags, mode);
}

// Captures each standard error write as its own record, which lets the long-line test count piece
// sizes; other descriptors, such as the log file, go to the real write.
ssize_t fake_write(int fd, const void *buf, size_t n)
{
    if (fd != STDERR_FILENO)
        return dv_os_real().write(fd, buf, n);
    std::lock_guard<std::mutex> g(host.mu);
    host.stderr_writes.emplace_back(static_cast<const char *>(buf), n);
    // Reporting the full count means the writer never sees a partial write.
    return static_cast<ssize_t>(n);
}

// Answers only DV_FCAPI_DEBUG; the pointer aims into host.env and stays valid only until set_env
// or reset changes it.
char *sddbg_getenv(const char *name)
{
    if (std::strcmp(name, "DV_FCAPI_DEBUG") == 0 && host.env)
        return host.env->data();
    return nullptr;
}

// Its value does not matter, because fake_localtime_r ignores the time it is given.
time_t fake_time(time_t *t)
{
    time_t now = 1000;
    if (t)
        *t = now;
    return now;
}

// Fills fixed fields so every stamp matches kStamp; with clock_fails it returns null, which the
// writer turns into an empty stamp before the ": ".
struct tm *fake_localtime_r(const time_t *, struct tm *out)
{
    if (host.clock_fails)
        return nullptr;
    std::memset(out, 0, sizeof *out);
    out->tm_year = 124;
    out->tm_mon = 2;
    out->tm_mday = 5;
    out->tm_hour = 14;
    out->tm_min = 7;
    out->tm_sec = 9;
    return out;
}

// Returns 77 for any key so tests can check that api_dbg_sem_id took its id from semget.
int fake_semget(key_t key, int, int)
{
    host.semget_keys.push_back(key);
    return 77;
}

// Locks because prints may run on several threads; each operation must carry SEM_UNDO.
int fake_semop(int, struct sembuf *ops, size_t n)
{
    std::lock_guard<std::mutex> g(host.mu);
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(ops[i].sem_flg & SEM_UNDO, SEM_UNDO);
        host.semops.push_back(ops[i].sem_op);
    }
    return 0;
}

int fake_semctl(int, int, int, int) { return 0; }

// The text the log file expects ahead of each printed line, built from fake_localtime_r's fields;
// dumps carry none.
const char *kStamp = "Mar 05 14:07:09: ";

class Trace : public ::testing::Test {
protected:
    // Starts from the real table so calls not replaced here keep working, and keeps the previous
    // table for TearDown to put back.
    void SetUp() override
    {
        table_ = dv_os_real();
        table_.open = fake_open;
        table_.write = fake_write;
        table_.getenv = sddbg_getenv;
        table_.time = fake_time;
        table_.localtime_r = fake_localtime_r;
        table_.semget = fake_semget;
        table_.semop = fake_semop;
        table_.semctl = fake_semctl;
        prev_ = dv_os_install(&table_);
        reset();
    }

    // A fresh host and trace state, also between the rows of one test.
    void reset()
    {
        // A folder named after the process id keeps runs in separate processes apart; it is wiped
        // and rebuilt with usr/lib so the log file can be created there.
        host.root = (fs::current_path() / ("sddbg_root." + std::to_string(getpid()))).string();
        fs::remove_all(host.root);
        fs::create_directories(host.root + "/usr/lib");
        host.env.reset();
        host.clock_fails = false;
        host.log_open_fails = false;
        host.stderr_writes.clear();
        host.opened.clear();
        host.semget_keys.clear();
        host.semops.clear();

        // Clearing the writer's globals stops one row's mask, semaphore id, log path or counter
        // from leaking into the next.
        dv_debug = 0;
        api_dbg_sem_id = -1;
        dvdbglog_path[0] = '\0';
        dvdbg_line_idx = 0;
        // A handle left open by an earlier row is closed here rather than lost.
        if (dvdbg_fp) {
            std::fclose(dvdbg_fp);
            dvdbg_fp = nullptr;
        }
    }

    void TearDown() override
    {
        // The host record is left as it is; the next SetUp resets it.
        dv_os_install(prev_);
        dv_debug = 0;
        api_dbg_sem_id = -1;
        fs::remove_all(host.root);
    }

    void set_env(const char *value)
    {
        if (value)
            host.env = value;
        else
            host.env.reset();
        // Makes the library read the variable again, so each test goes through the same parsing.
        dvapi_set_debug_level();
    }

    std::string log_file() const
    {
        // A missing file reads as an empty string, which the tests use for "nothing logged".
        std::ifstream in(host.root + "/usr/lib/libdvsdm.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool log_exists() const { return fs::exists(host.root + "/usr/lib/libdvsdm.log"); }

    static std::string stderr_text()
    {
        std::string all;
        for (const auto &w : host.stderr_writes)
            all += w;
        return all;
    }

    // What a print of one piece writes, without the stamp.
    static std::string printed(uint64_t number, uint8_t radix)
    {
        // Mask 0x6 has no log bit, so the result is just prefix, number and line feed with no
        // stamp; 26 in radix 16 gives "n=1Ah\n".
        dv_debug = 0x6; // standard error only
        host.stderr_writes.clear();
        dvdbg_print("n=", number, radix, 1);
        return stderr_text();
    }

    dv_os_calls table_{};
    const dv_os_calls *prev_ = nullptr;
};

TEST_F(Trace, MaskFromTheEnvironment)
{
    struct Row {
        const char *env;
        uint32_t mask;
        bool semaphore;
    };
    // The rows read the value as hex. Any nonzero result is OR'd into the default 0x401 and
    // fetches the semaphore, so "  20junk" skips the spaces, stops at the junk, and gives 0x20 |
    // 0x401 = 0x421. Unset, empty, "0" and "xyz" keep 0x401 with no semaphore.
    const Row rows[] = {
        {nullptr, 0x401, false},   {"6", 0x407, true},      {"0", 0x401, false},
        {"xyz", 0x401, false},     {"", 0x401, false},      {"0x10", 0x411, true},
        {"  20junk", 0x421, true}, {"C00", 0xc01, true},    {"-1", 0xffffffff, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.env ? row.env : "(unset)");
        // Each row clears the id so a new fetch can be seen.
        api_dbg_sem_id = -1;
        host.semget_keys.clear();
        set_env(row.env);
        EXPECT_EQ(dv_debug, row.mask);
        if (row.semaphore) {
            ASSERT_EQ(host.semget_keys.size(), 1u);
            EXPECT_EQ(host.semget_keys[0], 819);
            EXPECT_EQ(api_dbg_sem_id, 77);
        } else {
            EXPECT_TRUE(host.semget_keys.empty());
            EXPECT_EQ(api_dbg_sem_id, -1);
        }
    }
}

TEST_F(Trace, EveryOpenStartsAgainFromTheDefaultAndKeepsTheSemaphore)
{
    set_env("6");
    // The mask is rebuilt from 0x401 on each read: "6" then "20" ends at 0x401 | 0x20 = 0x421, not
    // 0x427.
    set_env("20");
    EXPECT_EQ(dv_debug, 0x421u) << "bits of an earlier setting must not stay";
    EXPECT_EQ(host.semget_keys.size(), 1u) << "an existing trace semaphore is not fetched again";
    set_env(nullptr);
    EXPECT_EQ(dv_debug, 0x401u);
}

TEST_F(Trace, OutputsFollowTheMask)
{
    struct Row {
        const char *env;
        bool to_stderr;
        bool to_file;
    };
    // With the default 0x401 only the log file gets the line; "0x402" OR'd into the default gives
    // 0x403, which reaches both.
    const Row rows[] = {
        {nullptr, false, true}, // default: log file only
        {"6", true, true},      // 0x407: both
        {"0x402", true, true},  // bit 0x1 kept from the default
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.env ? row.env : "(unset)");
        reset();
        set_env(row.env);
        // Radix 16 prints 26 as 1Ah; the last argument 1 ends the line with a line feed.
        dvdbg_print("libdvsdm: severe ", 26, 16, 1);
        EXPECT_EQ(stderr_text(), row.to_stderr ? "libdvsdm: severe 1Ah\n" : "");
        EXPECT_EQ(log_file(), row.to_file ? std::string(kStamp) + "libdvsdm: severe 1Ah\n" : "");
        EXPECT_EQ(dvdbg_fp, nullptr) << "the log file is closed after each print";
        ASSERT_FALSE(host.opened.empty());
        // The open is recorded under the system path, before the fake maps it into the folder.
        EXPECT_EQ(host.opened[0], "/usr/lib/libdvsdm.log");
        EXPECT_STREQ(dvdbglog_path, "/usr/lib/libdvsdm.log");
    }
}

TEST_F(Trace, WithoutTheLogBitNothingTouchesTheFile)
{
    // Mask 0x6 lacks bit 0x1, so the log path is never opened.
    dv_debug = 0x6;
    dvdbg_print("flow", 0, 0, 1);
    EXPECT_EQ(stderr_text(), "flow\n");
    EXPECT_TRUE(host.opened.empty());
    EXPECT_FALSE(log_exists());
}

TEST_F(Trace, ZeroMaskTracesNothing)
{
    dv_debug = 0;
    dvdbg_print("nothing", 5, 10, 1);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    dvdbg_dump("title", bytes, 8, 4);
    EXPECT_TRUE(host.stderr_writes.empty());
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(dvdbg_line_idx, 0);
}

TEST_F(Trace, StampHeadsTheWholeLineBuiltFromSeveralPieces)
{
    set_env("7");
    // Pieces passed with 0 continue the line; the stamp goes to the file once before the first
    // piece, and the line feed follows the piece passed 1.
    dvdbg_print("SDOpenDevice", 0, 0, 0);
    dvdbg_print(": instance=", 3, 10, 0);
    dvdbg_print(" status=", 0x20000075, 16, 1);
    const std::string line = "SDOpenDevice: instance=3 status=20000075h\n";
    EXPECT_EQ(log_file(), kStamp + line);
    EXPECT_EQ(stderr_text(), line);
}

TEST_F(Trace, StampIsEmptyWhenTheClockCannotBeConverted)
{
    host.clock_fails = true;
    set_env(nullptr);
    dvdbg_print("no clock", 0, 0, 1);
    // With no stamp text, the ": " separator still heads the line.
    EXPECT_EQ(log_file(), ": no clock\n");
}

TEST_F(Trace, UnopenableLogFileStillReachesStandardError)
{
    host.log_open_fails = true;
    set_env("6");
    // The failed open loses only the file copy; standard error still gets the line and no handle
    // is left behind.
    dvdbg_print("still here", 0, 0, 1);
    EXPECT_EQ(stderr_text(), "still here\n");
    EXPECT_EQ(dvdbg_fp, nullptr);
}

TEST_F(Trace, TextIsWrittenLiterally)
{
    set_env("6");
    // Printf conversion signs come out unchanged, so the text is never used as a format.
    dvdbg_print("100%s done %d%n", 0, 0, 1);
    EXPECT_EQ(stderr_text(), "100%s done %d%n\n");
    EXPECT_EQ(log_file(), std::string(kStamp) + "100%s done %d%n\n");
}

TEST_F(Trace, LongLinesAreWrittenInPiecesOf251)
{
    struct Row {
        size_t length; // characters before the line feed
        std::vector<size_t> pieces;
    };
    // The line, including its line feed, goes out in writes of at most 251 bytes: 300 characters
    // plus the feed is 301, written as 251 and 50. An empty line is one write of just the feed.
    const Row rows[] = {
        {0, {1}},
        {250, {251}},
        {251, {251, 1}},
        {300, {251, 50}},
        {502, {251, 251, 1}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.length);
        reset();
        set_env("6");
        std::string text;
        // Letters cycle a to z, so a lost or repeated piece changes the text.
        for (size_t i = 0; i < row.length; i++)
            text += static_cast<char>('a' + i % 26);
        dvdbg_print(text.c_str(), 0, 0, 1);
        std::vector<size_t> got;
        for (const auto &w : host.stderr_writes)
            got.push_back(w.size());
        EXPECT_EQ(got, row.pieces);
        EXPECT_EQ(stderr_text(), text + "\n");
        EXPECT_EQ(log_file(), kStamp + text + "\n");
    }
}

TEST_F(Trace, NumberForms)
{
    struct Row {
        uint64_t number;
        uint8_t radix;
        const char *out;
    };
    // Radix 16 prints upper-case digits with no leading zeros, adding h only from 10 up. Radix 1
    // prints the low 32 bits as a signed value, so 0xffffffff gives -1 and 0x100000005 gives 5. An
    // all-ones value prints nothing in radix 16, 10 or 1.
    const Row rows[] = {
        {26, 16, "n=1Ah\n"},
        {26, 10, "n=26\n"},
        {UINT64_MAX, 16, "n=\n"},
        {UINT64_MAX, 10, "n=\n"},
        {UINT64_MAX, 1, "n=\n"},
        {0, 16, "n=0\n"},
        {9, 16, "n=9\n"},
        {10, 16, "n=Ah\n"},
        {255, 16, "n=FFh\n"},
        {UINT64_MAX - 1, 16, "n=FFFFFFFFFFFFFFFEh\n"},
        {0, 10, "n=0\n"},
        {18446744073709551614ull, 10, "n=18446744073709551614\n"},
        {0xffffffff, 1, "n=-1\n"},
        {0x100000005ull, 1, "n=5\n"},
        {0x7fffffff, 1, "n=2147483647\n"},
        {26, 8, "n=\n"},  // other radixes print nothing
        {26, 2, "n=\n"},
        {26, 0, "n=\n"},  // radix 0: no number at all
    };
    for (const auto &row : rows)
        EXPECT_EQ(printed(row.number, row.radix), row.out) << row.number << " radix " << int(row.radix);
}

TEST_F(Trace, TraceSemaphoreSurroundsEachCallOnlyWhenItExists)
{
    const uint8_t bytes[2] = {0xab, 0xcd};
    // Mask 0x401 brings no semaphore and so no operations; after "2" the semaphore exists and each
    // print or dump is taken with -1 and released with 1.
    set_env(nullptr);
    dvdbg_print("default", 0, 0, 1);
    dvdbg_dump("", bytes, 8, 2);
    EXPECT_TRUE(host.semops.empty());

    set_env("2");
    dvdbg_print("debug", 0, 0, 1);
    dvdbg_dump("", bytes, 8, 2);
    EXPECT_EQ(host.semops, (std::vector<short>{-1, 1, -1, 1}));
}

// Threads share one log-file handle that every print opens and closes; a line that
// one call writes must arrive whole while another thread traces too.
TEST_F(Trace, ConcurrentPrintsKeepTheirLinesWhole)
{
    // The default mask writes to the log file only, so every line goes through the shared handle.
    set_env(nullptr);
    constexpr int kLines = 200;
    auto worker = [](const char *text) {
        for (int i = 0; i < kLines; i++)
            dvdbg_print(text, static_cast<uint64_t>(i), 10, 1);
    };
    std::thread a(worker, "event thread line #");
    std::thread b(worker, "caller thread line #");
    a.join();
    b.join();
    std::istringstream in(log_file());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        count++;
        // Each line must start with the stamp and then one whole message, so interleaved bytes
        // fail here.
        ASSERT_EQ(line.rfind(kStamp, 0), 0u) << line;
        std::string body = line.substr(std::strlen(kStamp));
        ASSERT_TRUE(body.rfind("event thread line #", 0) == 0 || body.rfind("caller thread line #", 0) == 0)
            << line;
    }
    EXPECT_EQ(count, 2 * kLines);
}

class Dump : public Trace {};

// Width-8 rule and header: sixteen columns labelled by byte offset, in hex from 10 up.
const std::string kRule8 = std::string(78, '-') + "\n";
const std::string kHead8 = " 0    1    2    3    4    5    6    7    8    9    Ah   Bh   Ch   Dh   Eh   Fh\n";

TEST_F(Dump, SixteenBytesMakeHeaderRuleOneLineAndRule)
{
    set_env("6");
    const uint8_t bytes[16] = {0x00, 0x05, 0x09, 0x0a, 0x0f, 0x10, 0x7f, 0xff,
                               0x01, 0x02, 0x03, 0x04, 0xa0, 0xb1, 0xc2, 0xde};
    dvdbg_dump("flash header", bytes, 8, 16);
    // Bytes print like radix-16 numbers, right-aligned, sixteen to a line between two rules.
    const std::string values = " 0    5    9    Ah   Fh  10h  7Fh  FFh   1    2    3    4   A0h  B1h  C2h  DEh\n";
    EXPECT_EQ(stderr_text(), "flash header\n" + kHead8 + kRule8 + values + kRule8);
    EXPECT_EQ(log_file(), "flash header\n" + kHead8 + kRule8 + values + kRule8)
        << "a dump carries no time stamp";
    EXPECT_EQ(dvdbg_fp, nullptr) << "the dump leaves no log file open behind it";
}

TEST_F(Dump, EachWidthHasItsLayout)
{
    struct Row {
        uint8_t width;
        std::vector<uint64_t> units;
        std::string expected;
    };
    const std::string rule16 = std::string(54, '-') + "\n";
    const std::string rule32 = std::string(42, '-') + "\n";
    const std::string rule64 = std::string(35, '-') + "\n";
    const std::string head16 = "   0      2      4      6      8      Ah     Ch     Eh\n";
    const std::string head32 = "       0          4          8          Ch\n";
    const std::string head64 = "               0                  4\n";
    // At every width a line holds 16 bytes: 16 bytes, 8 halves, 4 words or 2 double words, as the
    // wrapped 32-bit row shows.
    const Row rows[] = {
        // An incomplete last line still ends with a line feed.
        {8, {0x3, 0x1c}, kHead8 + kRule8 + " 3   1Ch  \n" + kRule8},
        {16, {0x5, 0xab, 0xabc, 0xabcd}, head16 + rule16 + "   5     ABh   ABCh  ABCDh  \n" + rule16},
        {16, {1, 2, 3, 4, 5, 6, 7, 0x10},
         head16 + rule16 + "   1      2      3      4      5      6      7     10h\n" + rule16},
        {32, {0x1, 0xfff, 0x10000000, 0xffffffff, 0x42},
         head32 + rule32 + "       1        FFFh  10000000h  FFFFFFFFh\n      42h  \n" + rule32},
        // An all-ones 64-bit unit prints no digits, only its separator.
        {64, {UINT64_MAX, 0x5, 0x1000000000000000ull},
         head64 + rule64 + "                 5\n1000000000000000h  \n" + rule64},
        {8, {}, kHead8 + kRule8 + kRule8},
        // Other widths write the title only.
        {12, {1, 2}, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.width));
        reset();
        dv_debug = 0x6;
        // Eight bytes per unit fit every width, so the dump never reads past the buffer.
        std::vector<uint8_t> buffer(row.units.size() * 8);
        for (size_t i = 0; i < row.units.size(); i++) {
            uint64_t v = row.units[i];
            switch (row.width) {
            case 8: buffer[i] = static_cast<uint8_t>(v); break;
            // Units are stored in host byte order through memcpy, with no misaligned store.
            case 16: { uint16_t u = static_cast<uint16_t>(v); std::memcpy(&buffer[i * 2], &u, 2); break; }
            case 32: { uint32_t u = static_cast<uint32_t>(v); std::memcpy(&buffer[i * 4], &u, 4); break; }
            default: std::memcpy(&buffer[i * 8], &v, 8); break;
            }
        }
        dvdbg_dump("t", buffer.data(), row.width, row.units.size());
        EXPECT_EQ(stderr_text(), "t\n" + row.expected);
    }
}

TEST_F(Dump, EmptyTitleWritesNoTitleLine)
{
    dv_debug = 0x6;
    const uint8_t bytes[1] = {0x7};
    // An empty title adds no line at all, unlike "t" in the width rows.
    dvdbg_dump("", bytes, 8, 1);
    EXPECT_EQ(stderr_text(), kHead8 + kRule8 + " 7   \n" + kRule8);
}

} // namespace
