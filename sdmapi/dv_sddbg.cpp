/*
 * Builds trace output one character at a time in a shared line buffer and writes each finished
 * line, or each 251-character piece, to standard error, the appended log file, or both.
 * dvdbg_print and dvdbg_dump are the entry points. Each returns at once while dv_debug is 0.
 * Otherwise each takes dvdbg_lock and the trace semaphore when one exists, emits text through
 * dvdbg_puts and dvdbg_putc, then closes the log file and releases the semaphore. Because the file
 * is closed after every call, dvdbg_get_fptr opens it again at the next flush.
 */
#include "sdmapi/dv_sddbg.h"

#include "sdmapi/dv_forklock.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

uint32_t dv_debug = 0;
char dvdbglog_path[DVDBG_PATH_SIZE];
FILE *dvdbg_fp = nullptr;
char dvdbg_line[DVDBG_LINE_SIZE];
// The next free slot of dvdbg_line; each flush resets it to 0, so it stays below DVDBG_LINE_PIECE
// and the terminator written at that index still fits the buffer.
uint8_t dvdbg_line_idx = 0;

namespace {

// The semaphore serialises processes, and threads only while it exists. The log
// file handle is opened and closed by every trace call, so threads of one process
// must never share it unguarded: one would write to a stream the other closed.
std::mutex dvdbg_lock;
dv_fork_guard dvdbg_fork(dvdbg_lock);

void write_stderr(const char *text, size_t n)
{
    // Nothing to report a failure to: the console is where failures go.
    dv_write_all(STDERR_FILENO, {reinterpret_cast<const uint8_t *>(text), n});
}

// Called at the end of every print and dump, so a handle lives for one call only, and the next
// flush reopens whatever file dvdbglog_path names then.
void close_log()
{
    if (dvdbg_fp) {
        std::fclose(dvdbg_fp);
        dvdbg_fp = nullptr;
    }
}

// The trace semaphore, when DV_FCAPI_DEBUG asked for one.
void trace_sem_wait()
{
    if (api_dbg_sem_id != -1)
        dvapi_sem_wait(api_dbg_sem_id);
}

void trace_sem_signal()
{
    if (api_dbg_sem_id != -1)
        dvapi_sem_signal(api_dbg_sem_id);
}

// Counts hex digits, with 1 for zero: 0x1A0 shifts to 0x1A, then 0x1, then 0, which gives 3.
int hex_digits(uint64_t v)
{
    int n = 1;
    while (v >>= 4)
        n++;
    return n;
}

void put_blanks(int n)
{
    for (int i = 0; i < n; i++)
        dvdbg_putc(' ');
}

void put_dashes(int n)
{
    for (int i = 0; i < n; i++)
        dvdbg_putc('-');
}

// The fixed text for one dump width: two header pieces, the dashes for the rules above and below
// the values, and how many values fill a line.
struct dump_layout {
    const char *head1;
    const char *head2;
    int rule1;        // dashes of the rule line's first piece
    int rule2;        // of its second piece (0: none); a line feed follows
    uint64_t per_line;
};

// Only 8, 16, 32 and 64 have a layout; any other width gives nullptr, and dvdbg_dump then prints
// only its title.
const dump_layout *layout_for(uint8_t wd_size)
{
    static const dump_layout l8 = {" 0    1    2    3    4    5    6    7",
                                   "    8    9    Ah   Bh   Ch   Dh   Eh   Fh\n", 39, 39, 16};
    static const dump_layout l16 = {"   0      2      4      6      8",
                                    "      Ah     Ch     Eh\n", 28, 26, 8};
    static const dump_layout l32 = {"       0          4", "          8          Ch\n", 22, 20, 4};
    static const dump_layout l64 = {"               0", "                  4\n", 35, 0, 2};
    switch (wd_size) {
    case 8: return &l8;
    case 16: return &l16;
    case 32: return &l32;
    case 64: return &l64;
    default: return nullptr;
    }
}

void put_rule(const dump_layout &l)
{
    put_dashes(l.rule1);
    put_dashes(l.rule2);
    dvdbg_putc('\n');
}

// Reads unit number index in host byte order; memcpy lets unaligned buffers be read. For example,
// wd_size 32 and index 3 read bytes 12 to 15.
uint64_t read_unit(const uint8_t *buffer, uint64_t index, uint8_t wd_size)
{
    const uint8_t *p = buffer + index * (wd_size / 8);
    switch (wd_size) {
    case 8: return *p;
    case 16: { uint16_t v; std::memcpy(&v, p, sizeof v); return v; }
    case 32: { uint32_t v; std::memcpy(&v, p, sizeof v); return v; }
    default: { uint64_t v; std::memcpy(&v, p, sizeof v); return v; }
    }
}

} // namespace

// The default bits are always set. The text "24" is read as hex and adds 0x20 and 0x4. Text that
// strtol cannot parse gives 0, which keeps the default and asks for no semaphore. The semaphore is
// fetched only while api_dbg_sem_id is still -1, so later calls keep the first one.
void dvapi_set_debug_level()
{
    dv_debug = DV_DBG_DEFAULT;
    const char *env = dv_os->getenv("DV_FCAPI_DEBUG");
    if (!env)
        return;
    long value = std::strtol(env, nullptr, 16);
    dv_debug |= static_cast<uint32_t>(value);
    if (value != 0 && api_dbg_sem_id == -1)
        api_dbg_sem_id = dvapi_sem_get(DVAPI_DBG_SEM_KEY);
}

// A failed open leaves dvdbg_fp NULL, so the next call tries again.
FILE *dvdbg_get_fptr()
{
    if (dvdbg_fp)
        return dvdbg_fp;
    if (dvdbglog_path[0] == '\0')
        std::snprintf(dvdbglog_path, sizeof dvdbglog_path, "%s", DVDBG_LOG_FILE);
    dvdbg_fp = dv_os_fopen(dvdbglog_path, "a");
    return dvdbg_fp;
}

void dvdbg_putc(char c)
{
    // The character is stored first, then the buffer is flushed on a line feed or at 251
    // characters. A long line therefore goes out in pieces, and only the last piece carries the
    // line feed.
    dvdbg_line[dvdbg_line_idx++] = c;
    if (c != '\n' && dvdbg_line_idx < DVDBG_LINE_PIECE)
        return;
    size_t n = dvdbg_line_idx;
    dvdbg_line[n] = '\0';
    dvdbg_line_idx = 0;
    // Any mask other than exactly the default also echoes to standard error. DV_FCAPI_DEBUG=1 adds
    // a bit that is already set, so output stays in the file only.
    if (dv_debug != DV_DBG_DEFAULT)
        write_stderr(dvdbg_line, n);
    if (dv_debug & DV_DBG_LOGFILE) {
        if (FILE *fp = dvdbg_get_fptr())
            std::fwrite(dvdbg_line, 1, n, fp);
    }
}

void dvdbg_puts(const char *s)
{
    if (!s)
        return;
    while (*s)
        dvdbg_putc(*s++);
}

// UINT64_MAX prints nothing, and so do bases other than 1, 10 and 16. Base 1 prints the low 32
// bits as a signed number, so 0xFFFFFFFE gives "-2". Base 16 adds h only above 9: 9 prints "9" and
// 10 prints "Ah".
void dvdbg_output_number(uint64_t n, uint8_t base)
{
    if (n == UINT64_MAX)
        return;
    char text[32];
    switch (base) {
    case 1:
        std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(static_cast<uint32_t>(n)));
        break;
    case 10:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
        break;
    case 16:
        std::snprintf(text, sizeof text, n > 9 ? "%llXh" : "%llX", static_cast<unsigned long long>(n));
        break;
    default:
        return;
    }
    dvdbg_puts(text);
}

// Pieces sent with newline other than 1 stay in dvdbg_line for a later call, and only the call
// that ends the line writes the stamp. The semaphore is released before the mutex, which is freed
// when the function's scope ends.
void dvdbg_print(const char *string, uint64_t number, uint8_t radix, uint8_t newline)
{
    if (dv_debug == 0)
        return;
    std::lock_guard<std::mutex> guard(dvdbg_lock);
    trace_sem_wait();

    if ((dv_debug & DV_DBG_LOGFILE) && newline == 1) {
        // The stamp goes out before the buffered pieces, so it heads the whole line.
        char stamp[64] = "";
        time_t now = dv_os->time(nullptr);
        struct tm local;
        if (!dv_os->localtime_r(&now, &local) || std::strftime(stamp, sizeof stamp, "%b %d %T", &local) == 0)
            stamp[0] = '\0';
        if (FILE *fp = dvdbg_get_fptr()) {
            std::fputs(stamp, fp);
            std::fputs(": ", fp);
        }
    }

    dvdbg_puts(string);
    if (radix != 0)
        dvdbg_output_number(number, radix);
    if (newline == 1)
        dvdbg_putc('\n');

    close_log();
    trace_sem_signal();
}

void dvdbg_dump(const char *string, const uint8_t *buffer, uint8_t wd_size, uint64_t count)
{
    if (dv_debug == 0)
        return;
    std::lock_guard<std::mutex> guard(dvdbg_lock);
    trace_sem_wait();

    if (string && *string) {
        dvdbg_puts(string);
        dvdbg_putc('\n');
    }
    if (const dump_layout *l = layout_for(wd_size)) {
        // A null buffer still gets both headers and both rules, with no values between them.
        if (!buffer)
            count = 0;
        dvdbg_puts(l->head1);
        dvdbg_puts(l->head2);
        put_rule(*l);
        // Each value is right-aligned to wd_size/4 digits and followed by spaces, so each column
        // has the same width. With 16-bit units the width is 4: 0x1A gives two blanks, "1Ah" and
        // two spaces, and 0x5 gives three blanks, "5" and three spaces, 7 columns each.
        const int width = wd_size / 4;
        for (uint64_t i = 0; i < count; i++) {
            uint64_t v = read_unit(buffer, i, wd_size);
            int digits = hex_digits(v);
            put_blanks(digits < width ? width - digits : 0);
            dvdbg_output_number(v, 16);
            if ((i + 1) % l->per_line == 0)
                dvdbg_putc('\n');
            else
                dvdbg_puts(v > 9 ? "  " : "   ");
        }
        // Ends a partial last line, for example 5 bytes in 8-bit mode, so the closing rule starts
        // on its own line.
        if (count % l->per_line != 0)
            dvdbg_putc('\n');
        put_rule(*l);
    }

    close_log();
    trace_sem_signal();
}
