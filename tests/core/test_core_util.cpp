/*
 * Checks the core utility helpers against fixed inputs. These are narrowing conversions that
 * either refuse an out-of-range value or keep its low bits, CoreReadFileToBuffer over real files
 * in a scratch directory, CoreHexDump's printed layout, and CoreCalcLunSize's MiB results. The
 * file-reading tests run with a FakeOs rooted in the scratch directory. Two of them install a copy
 * of the current dv_os call table with only fstat replaced, so it reports a size the file does not
 * have, and restore the previous table at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "common/core/core_pref.h"
#include "common/core/core_util.h"
#include "tests/core/core_test_support.h"

namespace {

using coretest::FakeOs;
using coretest::ScratchDir;
using coretest::write_file;

TEST(CoreConversions, CheckedNarrowingKeepsTheDestinationOnFailure)
{
    int32_t l = 7;
    // 0x7FFFFFFF is the largest value an int32_t holds; one more fails and leaves the destination
    // at 7.
    EXPECT_EQ(CoreUnIntPtrToLong(0x7FFFFFFF, &l), 0);
    EXPECT_EQ(l, 0x7FFFFFFF);
    l = 7;
    EXPECT_EQ(CoreUnIntPtrToLong(0x80000000u, &l), -1);
    EXPECT_EQ(l, 7);
    EXPECT_EQ(CoreUnIntPtrToLong(SIZE_MAX, &l), -1);
    EXPECT_EQ(l, 7);

    uint32_t u = 7;
    // 0xFFFFFFFF is the largest value a uint32_t holds; 0x100000000 fails and leaves u unchanged.
    EXPECT_EQ(CoreUnInt64PtrToULong(0xFFFFFFFFull, &u), 0);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    u = 7;
    EXPECT_EQ(CoreUnInt64PtrToULong(0x100000000ull, &u), -1);
    EXPECT_EQ(u, 7u);
}

TEST(CoreConversions, UncheckedNarrowingTakesTheLowBits)
{
    uint16_t us;
    int16_t ss;
    uint8_t uc;
    EXPECT_EQ(CoreUnIntPtrToUnsignedShort(0x12345, &us), 0);
    EXPECT_EQ(us, 0x2345);
    // -1 converts to all ones, so its low 16 bits give 0xFFFF.
    EXPECT_EQ(CoreUnIntPtrToUnsignedShort(-1, &us), 0);
    EXPECT_EQ(us, 0xFFFF);
    // The low 16 bits of 0x18000 are 0x8000, which read as an int16_t is -32768.
    EXPECT_EQ(CoreIntPtrToShort(0x18000, &ss), 0);
    EXPECT_EQ(ss, int16_t(-32768));
    EXPECT_EQ(CoreUnIntPtrToUnsignedChar(0x1FF, &uc), 0);
    EXPECT_EQ(uc, 0xFF);
    EXPECT_EQ(CoreUnShortPtrToUnsignedChar(0xABCD, &uc), 0);
    EXPECT_EQ(uc, 0xCD);
}

// Each test gets its own scratch directory and a FakeOs rooted there.
class ReadFile : public testing::Test {
protected:
    ScratchDir dir;
    FakeOs os{dir.str()};
};

TEST_F(ReadFile, WholeFile)
{
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 13);
    write_file(dir.file("image.bin"), data);
    uint8_t *buf = nullptr;
    int32_t size = -1;
    ASSERT_EQ(CoreReadFileToBuffer(&buf, dir.file("image.bin").c_str(), &size), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 5000);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5000), data);
    // The returned buffer is released with std::free.
    std::free(buf);

    write_file(dir.file("empty.bin"), "");
    size = -1;
    // An empty file succeeds with size 0.
    ASSERT_EQ(CoreReadFileToBuffer(&buf, dir.file("empty.bin").c_str(), &size), 0);
    EXPECT_EQ(size, 0);
    std::free(buf);
}

TEST_F(ReadFile, MissingFile)
{
    // buf starts non-null so the test can see that a failure resets it to nullptr, while size
    // stays at -1.
    uint8_t *buf = reinterpret_cast<uint8_t *>(0x1);
    int32_t size = -1;
    EXPECT_EQ(CoreReadFileToBuffer(&buf, dir.file("none.bin").c_str(), &size), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, -1);
}

TEST_F(ReadFile, ShortReadIsAFailure)
{
    // The file reports more bytes than it yields (it shrank under us).
    write_file(dir.file("short.bin"), std::string(3000, 'x'));
    // The table is static because the captureless fstat lambda must be installed for the whole
    // read; it copies the current table so only fstat differs.
    static dv_os_calls table;
    table = *dv_os;
    table.fstat = [](int fd, struct stat *st) {
        int rc = dv_os_real().fstat(fd, st);
        // The real size is inflated by 100, so the read yields fewer bytes than expected.
        st->st_size += 100;
        return rc;
    };
    const dv_os_calls *prev = dv_os_install(&table);
    uint8_t *buf = nullptr;
    int32_t size = -1;
    EXPECT_EQ(CoreReadFileToBuffer(&buf, dir.file("short.bin").c_str(), &size), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, -1);
    dv_os_install(prev);
}

TEST_F(ReadFile, TooLongFile)
{
    static dv_os_calls table;
    table = *dv_os;
    table.fstat = [](int fd, struct stat *st) {
        int rc = dv_os_real().fstat(fd, st);
        // The reported size is one past CORE_MAX_FILE_SIZE, so the one-byte file is refused by
        // size alone.
        st->st_size = off_t(CORE_MAX_FILE_SIZE) + 1;
        return rc;
    };
    write_file(dir.file("big.bin"), "x");
    const dv_os_calls *prev = dv_os_install(&table);
    uint8_t *buf = nullptr;
    int32_t size = -1;
    EXPECT_EQ(CoreReadFileToBuffer(&buf, dir.file("big.bin").c_str(), &size), -1);
    EXPECT_EQ(buf, nullptr);
    dv_os_install(prev);
}

TEST(CoreHexDump, RowsAndFinalLength)
{
    CoreSetQuietMode(0);
    uint8_t data[17];
    for (int i = 0; i < 16; ++i)
        data[i] = uint8_t(0x41 + i);
    data[3] = 0x1F;
    // 0x1F and 0x80 print as dots in the text column, while the hex column shows them as they are.
    data[4] = 0x80;
    data[16] = 'z';
    const std::string header = "        \n          00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n";
    testing::internal::CaptureStdout();
    CoreHexDump(data, 17);
    // 17 bytes fill one row of 16 and a second row of one byte, padded before its text; the
    // closing line then shows 0x20 in six hex digits, not the eight the rows use.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              header +
                  "00000000  41 42 43 1f 80 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABC..FGHIJKLMNOP\n"
                  "00000010  7a " + std::string(16, ' ') + "z\n"
                  "000020  \n");

    // Zero and negative lengths print only the header and a closing offset of 000000.
    for (int length : {0, -5}) {
        testing::internal::CaptureStdout();
        CoreHexDump(data, length);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), header + "000000  \n") << length;
    }

    CoreSetQuietMode(1);
    // In quiet mode the dump prints nothing.
    testing::internal::CaptureStdout();
    CoreHexDump(data, 17);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    CoreSetQuietMode(0);
}

TEST(CoreCalcLunSize, Table)
{
    struct Case {
        uint64_t lba;
        uint32_t block;
        uint32_t mib;
    };
    // 2097152 blocks of 512 bytes are exactly 1024 MiB, and one block fewer rounds down to 1023; a
    // block size of 0, or a result that does not fit 32 bits, gives 0.
    const Case cases[] = {
        {2097151, 512, 1023},
        {2097152, 512, 1024},
        {1000, 0, 0},
        {1000, 128 * 1024, 0},          // block size >> 20 is 0
        {1000, 2 * 1024 * 1024, 2000},
        {0xFFFFFFFFull * 256, 4096, 0xFFFFFFFFu},
        {0xFFFFFFFFull * 256 + 256, 4096, 0},  // does not fit 32 bits
        {UINT64_MAX, 4u << 20, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CoreCalcLunSize(c.lba, c.block), c.mib) << c.lba << " " << c.block;
}

} // namespace
