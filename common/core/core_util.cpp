/*
 * Small shared helpers: integer narrowing, whole-file read, write, copy and create with a size
 * cap, path and permission checks, text replacement, hex and line formatting, LUN size arithmetic,
 * and management calls for firmware dumps, ELS echo and CT trace-route and ping. File work goes
 * through dv_open and the dv_os table, and device work through the core_mgmt and core_ct tables,
 * so each can be answered by other code. Both dump size queries share dump_size. When the driver
 * answers with a file name instead of dump bytes, that file is copied to a new name and the buffer
 * is rewritten to hold it. For trace route, CoreGetCTFTRList sends the request and returns the raw
 * answer. core_parse_trace_route turns that answer into a linked list, which the caller releases
 * with core_free_trace_route.
 */
#include "common/core/core_util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/core/core_device.h"
#include "common/core/core_fabric.h"
#include "common/core/core_mgmt.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_types.h"
#include "sdmapi/dv_os.h"

namespace {

// The checked narrowings: the operand when the destination can hold it, else
// -1 and the destination untouched.
template <typename To, typename From>
int store_checked(From operand, To *result)
{
    // Only unsigned sources are allowed, so the comparison never meets a negative operand; for
    // example a size_t of 3000000000 exceeds int32_t's 2147483647 and gives -1.
    static_assert(std::is_unsigned_v<From>);
    // The destination's maximum is converted to the source type; both uses narrow, so that maximum
    // always fits the source type.
    if (!result || operand > From(std::numeric_limits<To>::max()))
        return -1;
    *result = To(operand);
    return 0;
}

// The unchecked narrowings: the low bits of the operand, always 0.
template <typename To, typename From>
int store_low_bits(From operand, To *result)
{
    if (!result)
        return -1;
    using UTo = std::make_unsigned_t<To>;
    *result = To(UTo(std::make_unsigned_t<From>(operand)));
    return 0;
}

} // namespace

// The two checked forms: size_t to int32_t and uint64_t to uint32_t, each -1 when the value does
// not fit.
int CoreUnIntPtrToLong(size_t uOperand, int32_t *plResult) { return store_checked(uOperand, plResult); }

int CoreUnInt64PtrToULong(uint64_t uOperand, uint32_t *plResult) { return store_checked(uOperand, plResult); }

// The low-bit forms return -1 only for a null result pointer; any operand value is accepted.
int CoreUnIntPtrToUnsignedShort(int32_t uOperand, uint16_t *psResult) { return store_low_bits(uOperand, psResult); }

int CoreIntPtrToShort(int32_t uOperand, int16_t *psResult) { return store_low_bits(uOperand, psResult); }

int CoreUnIntPtrToUnsignedChar(int32_t uOperand, uint8_t *pcResult) { return store_low_bits(uOperand, pcResult); }

int CoreUnShortPtrToUnsignedChar(uint16_t uOperand, uint8_t *pcResult) { return store_low_bits(uOperand, pcResult); }

namespace {

// The size of the stack piece used by the read-back compare and by the copy loop.
constexpr size_t COPY_PIECE_SIZE = 1024;
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC;             // "rb"
constexpr int WRITE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;  // "wb"
// The permission for created or truncated files, before the process umask is applied.
constexpr mode_t CREATE_MODE = 0644;
// Dumps go only to a file that did not exist, never through a link.
constexpr int NEW_FILE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// New dump files are readable and writable by the owner alone.
constexpr mode_t NEW_FILE_MODE = 0600;

// The size of the open file `fd` when it can be had and is at most
// CORE_MAX_FILE_SIZE; a longer file is logged as `what` (the caller and its
// wording) with its name.
bool size_within_limit(int fd, const char *what, const char *name, size_t *size)
{
    // fstat on the descriptor that is already open, so the size belongs to the file actually
    // opened, even if the name is later pointed elsewhere.
    struct stat st {};
    // A failed fstat or a negative size is refused without a log line.
    if (dv_os->fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    // The limit is compared in uint64_t only after negative sizes are ruled out.
    if (uint64_t(st.st_size) > CORE_MAX_FILE_SIZE) {
        CoreLogMessage(CORE_LOG_ERROR, "%s %s length %lld too long!", what, name, (long long)st.st_size);
        return false;
    }
    *size = size_t(st.st_size);
    return true;
}

} // namespace

// On success *pBuffer holds a calloc'd buffer, which the caller releases with free, and *fSize its
// byte count. *pBuffer is cleared first, so every failure leaves it null.
int CoreReadFileToBuffer(uint8_t **pBuffer, const char *fileName, int32_t *fSize)
{
    if (!pBuffer || !fileName || !fSize)
        return -1;
    *pBuffer = nullptr;
    dv_fd in = dv_open(fileName, READ_FLAGS);
    if (!in.valid()) {
        CoreLogMessage(CORE_LOG_DEBUG, "CoreGetDumpFile: Could not open file %s!", fileName);
        return -1;
    }
    size_t size = 0;
    if (!size_within_limit(in.get(), "CoreReadFileToBuffer: Read file", fileName, &size))
        return -1;
    // One byte at least, so that an empty file still gets a buffer to free.
    auto *buffer = static_cast<uint8_t *>(std::calloc(size ? size : 1, 1));
    if (!buffer) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreReadFileToBuffer: Out of Memory.");
        // -17 marks a memory failure, apart from the -1 of every other failure.
        return -17;
    }
    dv_io_result got = dv_read_all(in.get(), {buffer, size});
    in.close();
    CoreLogMessage(CORE_LOG_DEBUG, "CoreReadFileToBuffer: totalBytes %zu bytes", got.done);
    // A file that came up short (it shrank, or the read broke off) is a
    // failure: the caller would otherwise work on a zero-filled tail.
    if (!got) {
        CoreLogMessage(CORE_LOG_ERROR, "Failed to read the %s file!", fileName);
        std::free(buffer);
        return -1;
    }
    int32_t n = 0;
    // Should the count not fit an int32_t, n stays 0 and the caller sees a zero size.
    CoreUnIntPtrToLong(got.done, &n);
    *fSize = n;
    *pBuffer = buffer;
    return 0;
}

// Writes the buffer, truncating any existing file, then reopens the file and compares it with the
// buffer. 0 only when the write, the close and the compare all succeed.
int CoreSaveBufferToFile(const uint8_t *pBuffer, size_t bufSize, const char *pImageFile)
{
    if (!pBuffer || !pImageFile)
        return -1;
    std::span<const uint8_t> data(pBuffer, bufSize);
    dv_fd out = dv_open(pImageFile, WRITE_FLAGS, CREATE_MODE);
    if (!out.valid())
        return -1;
    bool written = bool(dv_write_all(out.get(), data));
    // The close result counts too, since a write error can first surface at close.
    written = out.close() == 0 && written;
    if (!written)
        CoreLogMessage(CORE_LOG_ERROR, "CoreSaveBufferToFile: Failed to write the %s file!", pImageFile);

    // Read back and compared piece by piece, so the caller's buffer keeps its
    // bytes whatever the file holds.
    dv_fd in = dv_open(pImageFile, O_RDWR | O_CLOEXEC); // "rb+"
    if (!in.valid())
        return -1;
    uint8_t piece[COPY_PIECE_SIZE];
    size_t total = 0;
    bool same = true;
    while (total < data.size()) {
        size_t want = std::min(sizeof piece, data.size() - total);
        // dv_read_upto may return fewer bytes than asked for at the end of the file; got.done is
        // what arrived.
        dv_io_result got = dv_read_upto(in.get(), std::span<uint8_t>(piece, want));
        // Only the bytes actually read are compared. got.done never exceeds want, so the subspan
        // stays inside the remaining data.
        if (std::memcmp(piece, data.subspan(total, got.done).data(), got.done) != 0)
            same = false;
        total += got.done;
        // A short piece means the file ended (or the read stopped), so no further pieces are read.
        if (got.done < want)
            break;
    }
    // For a 3000-byte buffer the pieces are 1024, 1024 and 952 bytes; a file holding 2500 bytes
    // gives 452 on the third read, so total is 2500 and the call returns -1.
    if (total != data.size() || !same) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreSaveBufferToFile: %s does not hold the %zu bytes written", pImageFile,
                       data.size());
        return -1;
    }
    // A matching read-back still fails when the write or the close failed.
    return written ? 0 : -1;
}

namespace {

// Copies `src` to `des` (opened with `out_flags`), up to CORE_MAX_FILE_SIZE
// bytes: 0 or -1, each failure logged in CoreCopyFile's words. With
// `plain_source` the source must be a regular file reached without a link.
int copy_file(const char *src, const char *des, int out_flags, mode_t mode, bool plain_source)
{
    if (!src || !des)
        return -1;
    // With O_NOFOLLOW the open fails when the last part of the source path is a symbolic link.
    dv_fd in = dv_open(src, READ_FLAGS | (plain_source ? O_NOFOLLOW : 0));
    if (!in.valid()) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Could not open file %s  !", src);
        return -1;
    }
    struct stat st {};
    // Directories, devices and FIFOs are refused; only a regular file passes.
    if (plain_source && (dv_os->fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: %s is not a plain file!", src);
        return -1;
    }
    size_t size = 0;
    if (!size_within_limit(in.get(), "CoreCopyFile: read file", src, &size))
        return -1;
    // Refused because opening the destination with O_TRUNC would empty the source before it is
    // read.
    if (dv_same_file(in.get(), des)) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: %s is the source file itself!", des);
        return -1;
    }
    dv_fd out = dv_open(des, out_flags, mode);
    if (!out.valid()) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Could not open file %s!", des);
        return -1;
    }
    uint8_t piece[COPY_PIECE_SIZE];
    // The size was checked at the start; a file that keeps growing (or never
    // ends) is cut off at the same limit.
    dv_copy_result copied = dv_copy(in.get(), out.get(), piece, CORE_MAX_FILE_SIZE);
    // Both stop reasons are logged here; any other stop is judged by bool(copied) below.
    if (copied.stop == dv_copy_result::read_failed)
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: Failed to read the %s file!", src);
    if (copied.stop == dv_copy_result::too_long)
        CoreLogMessage(CORE_LOG_ERROR, "CoreCopyFile: read file %s length %llu too long!", src,
                       (unsigned long long)copied.read);
    bool ok = bool(copied);
    if (out.close() != 0)
        ok = false;
    // A source that shrank after its size was taken fails: 5000 bytes at fstat but 4000 copied
    // gives -1.
    if (ok && copied.read < size)
        ok = false;
    // A new file that did not come out whole is not left behind.
    if (!ok && (out_flags & O_EXCL))
        dv_os->unlink(des);
    return ok ? 0 : -1;
}

} // namespace

// Creates or overwrites with mode 0644, follows links and accepts any source type.
int CoreCopyFile(const char *src, const char *des) { return copy_file(src, des, WRITE_FLAGS, CREATE_MODE, false); }

int core_copy_to_new_file(const char *src, const char *des)
{
    // The destination must not exist yet and is made with mode 0600. The source must be a regular
    // file not reached through a final link.
    return copy_file(src, des, NEW_FILE_FLAGS, NEW_FILE_MODE, true);
}

// Creates path only when it does not exist. A failed write or close removes the new file again.
int core_write_new_file(const char *path, std::span<const uint8_t> data)
{
    if (!path)
        return -1;
    dv_fd out = dv_open(path, NEW_FILE_FLAGS, NEW_FILE_MODE);
    if (!out.valid())
        return -1;
    bool ok = bool(dv_write_all(out.get(), data));
    ok = out.close() == 0 && ok;
    if (!ok)
        dv_os->unlink(path);
    return ok ? 0 : -1;
}

// Returns the caller's pointer unchanged, not an absolute path; null when stat fails or pPath is
// null.
char *CoreGetFullPathName(char *pPath)
{
    // A name resolves exactly when every part of it leads somewhere.
    struct stat st {};
    if (!pPath || dv_os->stat(pPath, &st) != 0)
        return nullptr;
    return pPath;
}

// Gives -1 when the file is missing, 0 for mode 0, and the mode itself when access grants it, so
// R_OK | W_OK returns 6. Other combinations such as X_OK | R_OK count as unknown and give -1.
int CoreGetFilePermission(const char *pFileName, int mode)
{
    int result;
    if (!pFileName || dv_os->access(pFileName, F_OK) != 0) {
        if (pFileName)
            CoreLogMessage(CORE_LOG_ERROR, "CoreGetFilePermission: File %s not found!", pFileName);
        result = -1;
    } else {
        switch (mode) {
        case 0:
            result = 0;
            break;
        case X_OK:
        case W_OK:
        case R_OK:
        case R_OK | W_OK:
            result = dv_os->access(pFileName, mode) == 0 ? mode : -1;
            break;
        default:
            CoreLogMessage(CORE_LOG_ERROR, "CoreGetFilePermission: Unknown access mode!");
            result = -1;
            break;
        }
    }
    CoreLogMessage(CORE_LOG_DEBUG, "CoreGetFilePermission: return %d", result);
    return result;
}

int CoreRestartStrongSwanService()
{
    int result = -1;
    // swanctl runs only when it is executable; otherwise the result stays -1.
    if (CoreGetFilePermission("/usr/sbin/swanctl", X_OK) == X_OK)
        result = dv_os->system("/usr/sbin/swanctl --reload-settings > /dev/null 2>&1");
    CoreLogMessage(CORE_LOG_DEBUG, "CoreRestartStrongSwanService: return %d", result);
    return result;
}

// Replaces every non-overlapping occurrence from left to right. strReplaced must hold
// CORE_REPLACE_SIZE bytes and already contain a NUL within them.
int CoreReplaceString(const char *strOriginal, const char *strUnwanted, const char *strWanted, char *strReplaced)
{
    if (!strOriginal || !strUnwanted || !strWanted || !strReplaced)
        return -1;
    // Asking strnlen for one byte past the limit tells an overlong input apart without reading
    // further.
    size_t length = strnlen(strOriginal, CORE_REPLACE_SIZE + 1);
    if (length == 0 || length > CORE_REPLACE_SIZE)
        return -1;
    // An output buffer with no NUL inside CORE_REPLACE_SIZE bytes is refused before anything is
    // written.
    if (strnlen(strReplaced, CORE_REPLACE_SIZE) >= CORE_REPLACE_SIZE)
        return -1;
    // An empty text occurs everywhere: there would be no end to replacing it.
    if (!*strUnwanted)
        return -1;
    std::string_view original(strOriginal, length), unwanted(strUnwanted), wanted(strWanted);
    std::string result;
    size_t pos = 0;
    for (;;) {
        // The search resumes after the match, so inserted text is never searched again: replacing
        // "a" with "aa" in "aa" gives "aaaa".
        size_t hit = original.find(unwanted, pos);
        result.append(original.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
        if (hit == std::string_view::npos)
            break;
        // Each insertion is capped at CORE_REPLACE_SIZE characters.
        result.append(wanted.substr(0, CORE_REPLACE_SIZE));
        pos = hit + unwanted.size();
        // Building stops as soon as the result is too long, which bounds the work; the length
        // check below then refuses it.
        if (result.size() >= CORE_REPLACE_SIZE)
            break;
    }
    // The result and its NUL must fit the work buffer.
    if (result.size() >= CORE_REPLACE_SIZE)
        return -1;
    // The NUL is copied too; strReplaced is left untouched on every failure.
    std::memcpy(strReplaced, result.c_str(), result.size() + 1);
    CoreLogMessage(CORE_LOG_DEBUG, "ReplaceString: newStr = %s\n", strReplaced);
    return 0;
}

// Prints a header of column numbers 00 to 0f, then one line per 16 bytes: a hex offset, the hex
// bytes and their characters.
void CoreHexDump(const uint8_t *ptr, int length)
{
    // A null pointer or a negative length prints only the header and the closing total.
    if (!ptr || length < 0)
        length = 0;
    CorePrint(CORE_LOG_SCREEN, "        \n");
    std::string header(10, ' ');
    char cell[8];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(cell, sizeof cell, "%02x ", i);
        header += cell;
    }
    header += '\n';
    CorePrint(CORE_LOG_SCREEN, "%s", header.c_str());
    std::span<const uint8_t> data(ptr, ptr ? size_t(length) : 0);
    for (size_t off = 0; off < data.size(); off += 16) {
        std::span<const uint8_t> row = data.subspan(off, std::min<size_t>(16, data.size() - off));
        char lead[32];
        std::snprintf(lead, sizeof lead, "%08zx  ", off);
        std::string line(lead);
        for (uint8_t b : row) {
            std::snprintf(cell, sizeof cell, "%02x ", b);
            line += cell;
        }
        // A full row of 16 gets one space before its characters; a row of 5 gets 12.
        line.append(17 - row.size(), ' ');
        for (uint8_t b : row)
            line += (b < 0x20 || b >= 0x80) ? '.' : char(b);
        line += '\n';
        CorePrint(CORE_LOG_SCREEN, "%s", line.c_str());
    }
    // The closing figure is the length rounded up to whole rows: 20 bytes print as 000020.
    size_t rounded = (data.size() + 15) / 16 * 16;
    CorePrint(CORE_LOG_SCREEN, "%06zX  \n", rounded);
}

// Returns the name unchanged.
char *CoreNeutralize(char *pName) { return pName; }

// Cuts text into pieces of at most size - 1 characters, ending a piece early just after a newline,
// which stays in that piece. "abcdef\ng" with size 4 gives "abc", "def", "\n" and "g". The views
// point into text and last only as long as it does.
std::vector<std::string_view> core_split_lines(std::string_view text, size_t size)
{
    std::vector<std::string_view> lines;
    // Below 2 there is no room for one character and a terminator, so no lines are returned.
    if (size < 2)
        return lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t limit = std::min(text.size() - i, size - 1);
        size_t nl = text.substr(i, limit).find('\n');
        size_t len = nl == std::string_view::npos ? limit : nl + 1;
        lines.push_back(text.substr(i, len));
        i += len;
    }
    return lines;
}

// Returns the size in MiB from the maximum block address and the block size. With 512-byte blocks
// the divisor is 2048, so address 4194303 gives 2047.
uint32_t CoreCalcLunSize(uint64_t lunMaxLogicalBlockAddress, uint32_t lunBytesPerBlock)
{
    if (lunBytesPerBlock == 0)
        return 0;
    unsigned __int128 size;
    // Below 64 KiB the address is divided by the blocks per MiB, so no product can overflow.
    if (lunBytesPerBlock < 65536)
        size = lunMaxLogicalBlockAddress / (1048576u / lunBytesPerBlock);
    else
        size = (unsigned __int128)lunMaxLogicalBlockAddress * (lunBytesPerBlock >> 20);
    // A result above 32 bits gives 0, the same as a zero block size.
    return size > 0xFFFFFFFFu ? 0 : uint32_t(size);
}

// Rewinds and reads the whole stream into out. true unless the seek or a read fails; out is
// cleared even when the seek fails.
bool core_read_stream(FILE *fp, std::string &out)
{
    out.clear();
    if (std::fseek(fp, 0, SEEK_SET) != 0)
        return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    return !std::ferror(fp);
}

// ---------------------------------------------------------------------------
// Management services.

namespace {

// The base name for copies of a compressed MPI dump; the driver file's extension is appended.
constexpr char MPI_DUMP_BASE[] = "/tmp/MpiFwDumpRaw";
// The first buffer size; a BUFFER_TOO_SMALL answer makes CoreGetMpiFwDump read again with the
// reported size.
constexpr uint32_t MPI_DUMP_FIRST_READ = 260;

using dump_call = uint32_t (*)(int, uint16_t, uint8_t *, uint32_t *);

// A compressed dump: the driver's file copied to its new name, which then
// replaces the driver's name in the buffer.
void copy_compressed_dump(uint8_t *buffer, uint32_t room, const char *base)
{
    // The driver's name is read only within room bytes. A name filling room with no NUL is refused
    // by the size test below.
    std::string from(reinterpret_cast<const char *>(buffer), strnlen(reinterpret_cast<const char *>(buffer), room));
    std::string to;
    if (from.size() >= room || !core_dump_copy_name(from.c_str(), base, to)) {
        CoreLogMessage(CORE_LOG_ERROR, "Dump file name refused");
        return;
    }
    // The buffer is rewritten only when the copy succeeded and the new name with its NUL fits
    // room; otherwise it keeps the driver's name.
    if (core_copy_to_new_file(CoreNeutralize(from.data()), to.c_str()) != 0 || to.size() >= room)
        return;
    std::memcpy(buffer, to.c_str(), to.size() + 1);
}

// The size query of either dump: the API's status and what it stores.
uint32_t dump_size(SDMDevice *dev, dump_call call, uint8_t *buffer, int32_t *size, const char *base)
{
    // On entry *size is the buffer's room; on the way out it becomes what the API reported.
    uint32_t room = uint32_t(*size);
    uint32_t got = room;
    uint32_t status = call(dev->DeviceHandle, 0, buffer, &got);
    // Statuses that carry a size store it, not-ready stores -1, and other failures leave *size as
    // it was.
    if (status == 0 || status == SDERR_BUFFER_TOO_SMALL || status == SDERR_FW_DUMP_FILE)
        *size = int32_t(got);
    else if (status == SDERR_ADAPTER_NOT_READY)
        *size = -1;
    // Here the buffer holds the driver's file name, not dump bytes.
    if (status == SDERR_FW_DUMP_FILE)
        copy_compressed_dump(buffer, room, base);
    return status;
}

} // namespace

// Builds base plus the driver file's extension: "/var/dump/fw.gz" with base "/tmp/MpiFwDumpRaw"
// gives "/tmp/MpiFwDumpRaw.gz". The extension comes from the last path part only, so a dot in a
// folder name is ignored; a name without a dot gives the base alone.
bool core_dump_copy_name(const char *driverName, const char *base, std::string &out)
{
    if (!driverName || !base)
        return false;
    std::string_view name(driverName);
    size_t slash = name.rfind('/');
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = last.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
    out = std::string(base) + std::string(ext);
    // Without a base the name is the extension alone, in the working folder:
    // it must be a plain name there.
    std::string_view plain = out;
    if (*base) {
        size_t s = out.rfind('/');
        plain = std::string_view(out).substr(s == std::string::npos ? 0 : s + 1);
    }
    // Refuses an empty, "." or ".." last part and any slash in the plain name: an empty base with
    // no extension, or base "/tmp/" with no extension, is refused.
    return !plain.empty() && plain != "." && plain != ".." && plain.find('/') == std::string_view::npos;
}

// The last argument is ignored. nDumpSize bytes of pBuffer must be writable, since they are zeroed
// first. Types 0 to 2 read the firmware dump and 3 the MPI dump; any other type gives
// SDERR_DEVICE_NOT_FOUND. The size the API reports is not passed back.
uint32_t CoreGetFirmwareDumpData(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t nDumpSize, int nDumpType, uint32_t)
{
    if (!pDevice)
        return SDERR_DEVICE_NOT_FOUND;
    if (!pBuffer)
        return SDERR_INVALID_REQUEST;
    std::memset(pBuffer, 0, nDumpSize);
    uint32_t size = nDumpSize;
    if (nDumpType >= 0 && nDumpType <= 2)
        return core_mgmt->get_fw_dump(pDevice->DeviceHandle, 0, pBuffer, &size);
    if (nDumpType == 3)
        return core_mgmt->get_mpi_fw_dump(pDevice->DeviceHandle, 0, pBuffer, &size);
    return SDERR_DEVICE_NOT_FOUND;
}

int CoreGetDumpDataSize(SDMDevice *pDevice, uint8_t *pBuffer, int32_t *nDumpSize)
{
    if (!pDevice || !pBuffer || !nDumpSize || *nDumpSize < 0)
        return -1;
    // The empty base means a compressed dump's copy is named by its extension alone, in the
    // working folder.
    uint32_t status = dump_size(pDevice, core_mgmt->get_fw_dump, pBuffer, nDumpSize, "");
    // The four statuses come back as their own values; any other status becomes -1.
    if (status == 0 || status == SDERR_BUFFER_TOO_SMALL || status == SDERR_ADAPTER_NOT_READY ||
        status == SDERR_FW_DUMP_FILE)
        return int(status);
    return -1;
}

uint32_t CoreGetMpiFwDumpSize(SDMDevice *pDevice, uint8_t *pBuffer, int32_t *nDumpSize)
{
    // Bad arguments give SDERR_UNKNOWN; otherwise the API's own status is returned.
    if (!pDevice || !pBuffer || !nDumpSize || *nDumpSize < 0)
        return SDERR_UNKNOWN;
    return dump_size(pDevice, core_mgmt->get_mpi_fw_dump, pBuffer, nDumpSize, MPI_DUMP_BASE);
}

// Reads the MPI dump into a growing buffer and writes it to pFileName, which must not exist yet.
// Returns 0, -1, or 26 when no dump can be had.
int CoreGetMpiFwDump(SDMDevice *pDevice, const char *pFileName)
{
    if (!pDevice || !pFileName)
        return -1;
    std::vector<uint8_t> dump(MPI_DUMP_FIRST_READ, 0);
    uint32_t size = uint32_t(dump.size());
    uint32_t status = core_mgmt->get_mpi_fw_dump(pDevice->DeviceHandle, 0, dump.data(), &size);
    if (status == SDERR_BUFFER_TOO_SMALL) {
        // A reported size no larger than the first buffer, or above the file limit, is refused.
        if (size <= dump.size() || size > CORE_MAX_FILE_SIZE)
            return -1;
        try {
            // An allocation failure throws bad_alloc, which becomes -1.
            dump.assign(size, 0);
        } catch (const std::bad_alloc &) {
            return -1;
        }
        status = core_mgmt->get_mpi_fw_dump(pDevice->DeviceHandle, 0, dump.data(), &size);
    }
    if (status == SDERR_NO_FW_DUMP || status == SDERR_ADAPTER_NOT_READY) {
        if (status == SDERR_NO_FW_DUMP)
            CoreLogMessage(CORE_LOG_ERROR, "CoreGetMpiFwDump: No MPI Fw dump available");
        // No dump and a not-ready adapter both give 26; only the first is logged.
        return 26;
    }
    if (status == SDERR_FW_DUMP_FILE) {
        std::string from(reinterpret_cast<const char *>(dump.data()),
                         strnlen(reinterpret_cast<const char *>(dump.data()), dump.size()));
        // The driver's name must end with a NUL inside the buffer.
        if (from.empty() || from.size() >= dump.size())
            return -1;
        return core_copy_to_new_file(CoreNeutralize(from.data()), pFileName) == 0 ? 0 : -1;
    }
    if (status != 0)
        return -1;
    // The smaller of the reported size and the buffer, so a larger reported size cannot reach past
    // the buffer.
    std::span<const uint8_t> bytes(dump.data(), std::min<size_t>(size, dump.size()));
    CoreHexDump(bytes.data(), int(bytes.size()));
    // core_write_new_file refuses an existing file and removes a partial one.
    if (core_write_new_file(pFileName, bytes) != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreGetMpiFwDump: Cannot open file %s for writing\n", pFileName);
        return -1;
    }
    return 0;
}

// Eight bytes per line, each written as two hex digits and a space: 10 bytes give two lines, the
// second holding two bytes.
std::vector<std::string> core_echo_lines(std::span<const uint8_t> bytes)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size(); at += 8) {
        std::string line;
        char cell[4];
        for (uint8_t b : bytes.subspan(at, std::min<size_t>(8, bytes.size() - at))) {
            std::snprintf(cell, sizeof cell, "%02x ", b);
            line += cell;
        }
        lines.push_back(line);
    }
    return lines;
}

uint32_t CoreGetElsEchoPath(int handle, uint16_t port, DESTINATIONADDRESS *target, uint8_t *request,
                            uint32_t requestSize, uint8_t *response, uint32_t *responseSize)
{
    // Forwards the call unchanged and logs the status.
    uint32_t status = core_mgmt->send_els_echo(handle, port, target, request, requestSize, response, responseSize);
    CoreLogMessage(CORE_LOG_DEBUG, "CoreGetElsEchoPath: SDSendElsEcho (0x%x)", status);
    return status;
}

uint32_t CoreSendElsEcho(int handle, uint16_t port, DESTINATIONADDRESS *target, uint8_t *request,
                         uint32_t requestSize, uint8_t *response, uint32_t *responseSize)
{
    // Without a request nothing is sent and 0 is returned.
    if (!request)
        return 0;
    for (const std::string &line : core_echo_lines({request, requestSize}))
        CoreLogMessage(CORE_LOG_DEBUG, "CoreSendElsEcho: request %s", line.c_str());
    // The room is saved before the call, since the API may change *responseSize. The log then
    // covers no more than the room the caller gave.
    uint32_t room = responseSize ? *responseSize : 0;
    uint32_t status =
        core_mgmt->send_els_passthru(handle, port, target, request, requestSize, response, responseSize, 16);
    if (status != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreSendElsEcho: failed (0x%x) (%s)", status,
                       reinterpret_cast<const char *>(SDGetErrorString(status)));
        return status;
    }
    if (response && responseSize)
        for (const std::string &line : core_echo_lines({response, std::min(room, *responseSize)}))
            CoreLogMessage(CORE_LOG_DEBUG, "CoreSendElsEcho: response %s", line.c_str());
    return 0;
}

namespace {

// A random 16-bit token, in network byte order where it is put.
uint16_t ct_token()
{
    // The generator is seeded from the clock on each call, so two tokens made in the same second
    // are equal. A time that does not fit 32 bits leaves the seed 0.
    uint32_t seed = 0;
    CoreUnInt64PtrToULong(uint64_t(dv_os->time(nullptr)), &seed);
    std::srand(seed);
    return uint16_t(std::rand() % 65536);
}

void put_be16(uint8_t *p, uint16_t v)
{
    // Most significant byte first: 0x1234 is stored as 12 34.
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put_be32(uint8_t *p, uint32_t v)
{
    put_be16(p, uint16_t(v >> 16));
    put_be16(p + 2, uint16_t(v));
}

void ct_header(uint8_t *req, uint8_t cmd_hi, uint8_t cmd_lo)
{
    // Only bytes 0, 4, 5, 8 and 9 are set; the callers zero the rest of the request first.
    req[0] = 1;
    req[4] = 0xFA;
    req[5] = 0x01;
    req[8] = cmd_hi;
    req[9] = cmd_lo;
}

uint16_t answer_code(std::span<const uint8_t> answer)
{
    // Bytes 8 and 9, most significant first. An answer shorter than 16 bytes gives 0, which
    // matches neither code tested by the callers.
    return answer.size() >= 16 ? uint16_t(answer[8] << 8 | answer[9]) : 0;
}

} // namespace

// Returns the raw answer buffer of CORE_FTR_PATH_SIZE * maxPaths + CORE_FTR_ANSWER_HEADER bytes,
// even when the request or its answer failed. The caller releases it with CoreFree. Null only for
// bad arguments or a failed allocation.
uint8_t *CoreGetCTFTRList(SDMDevice *pDevice, const uint8_t *pDestWWN, uint32_t maxPaths)
{
    if (!pDevice || !pDestWWN || maxPaths == 0 || maxPaths > 0xFFFF)
        return nullptr;
    uint16_t token = ct_token();
    uint8_t req[CORE_FTR_REQUEST_SIZE] = {};
    ct_header(req, 0x04, 0x00);
    uint32_t max_response = CORE_FTR_PATH_SIZE * maxPaths + 80;
    // The expected answer length in 4-byte units, kept to 16 bits.
    put_be16(req + 10, uint16_t(max_response / 4));
    std::memcpy(req + 16, pDevice->DevicePortProperty.WWN, 8);
    std::memcpy(req + 24, pDestWWN, 8);
    put_be16(req + CORE_FTR_TOKEN_OFFSET, token);
    std::memcpy(req + 36, "Dravik  ", 8);
    put_be32(req + 44, maxPaths);
    size_t size = CORE_FTR_PATH_SIZE * maxPaths + CORE_FTR_ANSWER_HEADER;
    auto *resp = static_cast<uint8_t *>(CoreZMalloc(size));
    if (!resp)
        return nullptr;
    // The answer buffer carries the request's token at CORE_FTR_ANSWER_TOKEN before the call.
    put_be16(resp + CORE_FTR_ANSWER_TOKEN, token);
    uint32_t status = core_ct->send_ct_passthru(pDevice->DeviceHandle, req, sizeof req, resp, uint32_t(size));
    std::span<const uint8_t> answer(resp, size);
    // The path count at bytes 20 to 23, most significant first, is read whatever the status.
    uint32_t paths = uint32_t(answer[20]) << 24 | answer[21] << 16 | answer[22] << 8 | answer[23];
    // Requiring paths <= maxPaths keeps the log loop inside the buffer.
    if (status == 0 && answer_code(answer) == 0x8002 && paths <= maxPaths) {
        for (uint32_t i = 0; i < paths; ++i) {
            const uint8_t *p = resp + CORE_FTR_ANSWER_HEADER + CORE_FTR_PATH_SIZE * i;
            CoreLogMessage(CORE_LOG_DEBUG, "CoreGetCTFTRList: path %u switch %02x%02x%02x%02x%02x%02x%02x%02x domain %u",
                           i, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
        }
    } else if (status == 0 && answer_code(answer) == 0x8001) {
        CoreLogMessage(CORE_LOG_DEBUG, "CoreGetCTFTRList: reject reason 0x%02x explanation 0x%02x", answer[13],
                       answer[14]);
    } else {
        // Any other outcome logs -1, but the buffer is still returned.
        CoreLogMessage(CORE_LOG_DEBUG, "CoreGetCTFTRList: retVal=%d", -1);
    }
    return resp;
}

void core_free_trace_route(CORE_CT_RESP_FTR *record)
{
    if (!record)
        return;
    // next is read before each node is freed; a null record does nothing.
    for (CORE_FC_TRACE_ROUTE_PATH *p = record->Paths; p;) {
        CORE_FC_TRACE_ROUTE_PATH *next = p->next;
        CoreFree(p);
        p = next;
    }
    CoreFree(record);
}

// Builds a linked list of the accepted answer's paths. Returns -1 for a non-accept, zero, too many
// or truncated paths, and -17 when the record cannot be allocated. The last node's next and the
// starting PathCount are never set here, so they come from what core_db->alloc returns.
int core_parse_trace_route(std::span<const uint8_t> answer, CORE_CT_RESP_FTR **ppTracePaths)
{
    if (!ppTracePaths)
        return -1;
    *ppTracePaths = nullptr;
    dv_byte_reader r(answer);
    uint32_t paths = 0;
    // The response code first: an answer that is no accept carries no paths.
    if (answer_code(answer) != 0x8002 || !r.seek(CORE_FTR_ANSWER_COUNT) || !r.be32(paths))
        return -1;
    if (paths == 0) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreGetCTFabricTraceRoutePath: Found no path!");
        return -1;
    }
    if (paths > CORE_FTR_MAX_PATHS) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreGetCTFabricTraceRoutePath: Maximum nomber of hops exceeded!");
        return -1;
    }
    // Every path is checked to lie inside the answer before anything is allocated, so the reader
    // calls in the loop are not checked.
    if (answer.size() < CORE_FTR_ANSWER_HEADER + CORE_FTR_PATH_SIZE * size_t(paths))
        return -1;
    auto *record = static_cast<CORE_CT_RESP_FTR *>(core_db->alloc(sizeof(CORE_CT_RESP_FTR)));
    if (!record)
        return -17;
    CORE_FC_TRACE_ROUTE_PATH **tail = &record->Paths;
    for (uint32_t i = 0; i < paths; ++i) {
        auto *p = static_cast<CORE_FC_TRACE_ROUTE_PATH *>(core_db->alloc(sizeof(CORE_FC_TRACE_ROUTE_PATH)));
        if (!p) {
            // Frees the record together with the nodes already linked.
            core_free_trace_route(record);
            return -1;
        }
        // Each path starts at a fixed stride after the header: 8-byte switch name, domain byte, 3
        // skipped bytes, then each port's 8-byte name and 4-byte number.
        r.seek(CORE_FTR_ANSWER_HEADER + CORE_FTR_PATH_SIZE * size_t(i));
        r.copy(p->SwitchFabricWWN, 8);
        r.u8(p->DomainID);
        r.skip(3);
        r.copy(p->IngressPortName, 8);
        r.be32(p->IngressPortNumber);
        r.copy(p->EgressPortName, 8);
        r.be32(p->EgressPortNumber);
        *tail = p;
        tail = &p->next;
        record->PathCount++;
    }
    *ppTracePaths = record;
    return 0;
}

int CoreGetCTFabricTraceRoutePath(SDMDevice *pDevice, const uint8_t *pDestWWN, CORE_CT_RESP_FTR **ppTracePaths)
{
    if (!ppTracePaths)
        return -1;
    *ppTracePaths = nullptr;
    uint8_t *answer = CoreGetCTFTRList(pDevice, pDestWWN, CORE_FTR_MAX_PATHS);
    if (!answer)
        return -1;
    // The span's length is the one CoreGetCTFTRList allocated for CORE_FTR_MAX_PATHS.
    int result = core_parse_trace_route(
        {answer, CORE_FTR_PATH_SIZE * CORE_FTR_MAX_PATHS + CORE_FTR_ANSWER_HEADER}, ppTracePaths);
    // The raw answer is freed whatever the parse returned; only the list reaches the caller.
    CoreFree(answer);
    return result;
}

// Sends a 36-byte ping carrying a fresh token at offset 16 and the target name at offset 20. 0
// when the pass-through succeeds; the response code is only logged, not checked.
int CoreSendCTPassThruFCPing(SDMDevice *pDevice, const uint8_t *pDestWWN)
{
    if (!pDevice || !pDestWWN)
        return -1;
    uint8_t req[36] = {};
    ct_header(req, 0x04, 0x01);
    put_be16(req + 16, ct_token());
    std::memcpy(req + 20, pDestWWN, 8);
    auto *resp = static_cast<uint8_t *>(CoreZMalloc(20));
    // -17 marks the failed allocation, as elsewhere in this file.
    if (!resp)
        return -17;
    uint32_t status = core_ct->send_ct_passthru(pDevice->DeviceHandle, req, sizeof req, resp, 20);
    if (status == 0)
        CoreLogMessage(CORE_LOG_DEBUG, "CoreSendCTPassThruFCPing: response 0x%04x reason 0x%02x",
                       answer_code({resp, 20}), resp[13]);
    CoreFree(resp);
    return status == 0 ? 0 : -1;
}
