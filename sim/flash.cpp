/*
 * Models an adapter's flash part as a file mapped shared into memory, so forked processes see the
 * same bytes, plus an on-disk journal of pre-images. Each write or program takes mu_, appends a
 * journal entry holding the affected sectors as they were before, and then erases and reprograms
 * those sectors through erase_program. erase_program can tear the write, leave a sector erased, or
 * flip a byte, as a FlashFault asks. Logs of writes, reads and activations, and CPU-time counters,
 * sit beside the mapping under the same mutex. read_journal and flash_after replay the journal
 * backwards to rebuild the contents after any number of writes. The file also parses a flash
 * layout table into regions.
 */
#include "sim/flash.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <type_traits>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace dvsim {

namespace {

bool span_fits(uint32_t total, uint32_t offset, size_t len)
{
    // offset is checked first so total - offset cannot wrap. With total 4096 and offset 4000, a
    // length of 96 fits and 97 does not.
    return offset <= total && len <= total - offset;
}

// The journal file: a head, then the entries, each a fixed record, the key
// and the pre-image.
constexpr char kJournalMagic[4] = {'D', 'V', 'J', '1'};

#pragma pack(push, 1)
// 16 bytes at the start of the file. count is the number of complete entries, and end is the byte
// offset where the next entry goes.
struct JournalHead {
    char magic[4];
    uint32_t count;
    uint64_t end; // where the next entry goes
};
// Each record is followed by key_len key bytes and then span_size pre-image bytes, which were the
// flash contents from span_start before the write.
struct JournalRecord {
    uint32_t seq;
    uint32_t region;
    uint32_t offset;
    uint32_t size;
    uint32_t span_start;
    uint32_t span_size;
    uint8_t outcome;
    uint8_t key_len;
    uint16_t reserved;
};
#pragma pack(pop)
// read_journal reads these structs raw, possibly in another process, so the layout is pinned.
static_assert(sizeof(JournalHead) == 16);
static_assert(sizeof(JournalRecord) == 28);
static_assert(offsetof(JournalRecord, outcome) == 24);

// All of `n` bytes at `at` through pread or pwrite; false on an error or end of file.
template <class Buf, class Io> bool whole_at(Io io, int fd, Buf *buf, size_t n, uint64_t at)
{
    // A const buffer stays const, for pwrite.
    auto *p = reinterpret_cast<std::conditional_t<std::is_const_v<Buf>, const uint8_t, uint8_t> *>(buf);
    while (n > 0) {
        ssize_t r = io(fd, p, n, static_cast<off_t>(at));
        // A return of 0 means end of file for pread, which fails the whole transfer instead of
        // looping forever.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

bool pread_all(int fd, void *buf, size_t n, uint64_t at)
{
    return whole_at(::pread, fd, buf, n, at);
}

bool pwrite_all(int fd, const void *buf, size_t n, uint64_t at)
{
    return whole_at(::pwrite, fd, buf, n, at);
}

// A descriptor of the journal with an exclusive lock on it: the processes
// that share a flash (a forked child) append one at a time.
class LockedFile {
public:
    // Each instance opens its own descriptor, so processes sharing the path, a forked child
    // included, exclude one another. flock blocks until the lock is free.
    LockedFile(const std::string &path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~LockedFile()
    {
        if (fd_ >= 0)
            ::close(fd_); // drops the lock
    }
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::vector<JournalEntry> read_journal(const std::string &path)
{
    // Holding the lock means an append in progress is never read half written.
    LockedFile f(path, O_RDONLY);
    if (f.fd() < 0)
        throw std::runtime_error("cannot open flash journal " + path);
    JournalHead head{};
    if (!pread_all(f.fd(), &head, sizeof head, 0) || std::memcmp(head.magic, kJournalMagic, 4) != 0)
        throw std::runtime_error("not a flash journal: " + path);
    std::vector<JournalEntry> out;
    uint64_t at = sizeof head;
    // Entries are read strictly in sequence, since each one's length depends on its key_len and
    // span_size.
    for (uint32_t i = 0; i < head.count; ++i) {
        JournalRecord r{};
        if (!pread_all(f.fd(), &r, sizeof r, at))
            throw std::runtime_error("flash journal cut short: " + path);
        at += sizeof r;
        JournalEntry e;
        e.seq = r.seq;
        e.region = r.region;
        e.offset = r.offset;
        e.size = r.size;
        e.outcome = static_cast<JournalOutcome>(r.outcome);
        e.span_start = r.span_start;
        e.key.resize(r.key_len);
        e.pre_image.resize(r.span_size);
        if (!pread_all(f.fd(), e.key.data(), e.key.size(), at) ||
            !pread_all(f.fd(), e.pre_image.data(), e.pre_image.size(), at + e.key.size()))
            throw std::runtime_error("flash journal cut short: " + path);
        at += e.key.size() + e.pre_image.size();
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<uint8_t> flash_after(std::span<const uint8_t> final_bytes, const std::vector<JournalEntry> &journal,
                                 size_t k)
{
    std::vector<uint8_t> out(final_bytes.begin(), final_bytes.end());
    // Entries are undone from the last down to index k, so the result is the contents after the
    // first k writes. With five entries and k=3, entries 4 then 3 are undone. k=0 gives the
    // contents before any write, and a k of the size or more gives final_bytes unchanged.
    for (size_t i = journal.size(); i > k; --i)
        undo(out, journal[i - 1]);
    return out;
}

void undo(std::vector<uint8_t> &bytes, const JournalEntry &e)
{
    // Spans overlap from one write to the next, so undo only works applied newest first. A
    // pre-image that does not fit the buffer is skipped.
    if (span_fits(static_cast<uint32_t>(bytes.size()), e.span_start, e.pre_image.size()) && !e.pre_image.empty())
        std::memcpy(bytes.data() + e.span_start, e.pre_image.data(), e.pre_image.size());
}

FlashModel::FlashModel(const std::string &file, uint32_t size, uint32_t sector_size,
                       uint8_t fill, std::span<const uint8_t> initial,
                       std::vector<FlashRegion> regions)
    : file_(file), size_(size), sector_(sector_size), regions_(std::move(regions))
{
    // A zero-length mapping cannot be made.
    if (size == 0)
        throw std::runtime_error("flash size 0");
    if (initial.size() > size)
        throw std::runtime_error("flash contents larger than the flash");
    // O_TRUNC makes every model start from a fresh file, whatever a previous run left there.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create flash file " + file);
    if (::ftruncate(fd, size) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot size flash file " + file);
    }
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        throw std::runtime_error("cannot map flash file " + file);
    map_ = static_cast<uint8_t *>(p);
    if (!initial.empty())
        std::memcpy(map_, initial.data(), initial.size());
    // The part of the flash past the initial contents gets the fill byte.
    std::memset(map_ + initial.size(), fill, size - initial.size());
    reset_journal();
}

FlashModel::~FlashModel()
{
    if (map_)
        ::munmap(map_, size_);
}

namespace {

double thread_cpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // CPU time of the calling thread only, in seconds.
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Adds the processor time of its scope to `into`.
struct CpuSpan {
    explicit CpuSpan(double &into) : to(into), start(thread_cpu()) {}
    ~CpuSpan() { to += thread_cpu() - start; }
    CpuSpan(const CpuSpan &) = delete;
    CpuSpan &operator=(const CpuSpan &) = delete;
    double &to;
    double start;
};

} // namespace

FlashModel::Cpu FlashModel::cpu() const
{
    std::lock_guard lk(mu_);
    return cpu_;
}

void FlashModel::reset_cpu()
{
    std::lock_guard lk(mu_);
    cpu_ = {};
}

bool FlashModel::read(uint32_t offset, std::span<uint8_t> out) const
{
    // size_ is fixed after construction, so the bounds check needs no lock.
    if (!span_fits(size_, offset, out.size()))
        return false;
    std::lock_guard lk(mu_);
    CpuSpan c(cpu_.read);
    if (!out.empty())
        std::memcpy(out.data(), map_ + offset, out.size());
    return true;
}

std::vector<uint8_t> FlashModel::read(uint32_t offset, uint32_t size) const
{
    std::vector<uint8_t> out(size);
    // Out of range gives an empty vector, which cannot be told apart from a read of size 0.
    if (!read(offset, std::span<uint8_t>(out)))
        out.clear();
    return out;
}

bool FlashModel::read_for_caller(uint32_t offset, std::span<uint8_t> out)
{
    if (!read(offset, out))
        return false;
    std::lock_guard lk(mu_);
    // Only the overlap of the read with the veiled write is replaced. With a veil of 0x100 bytes
    // at 0x1000, a read at 0x1080 of 0x100 bytes takes 0x80 bytes from veil_[0x80]. An empty veil
    // gives no overlap.
    const uint64_t from = std::max<uint64_t>(offset, veil_at_),
                   to = std::min<uint64_t>(uint64_t(offset) + out.size(), uint64_t(veil_at_) + veil_.size());
    if (from < to) {
        std::memcpy(out.data() + (from - offset), veil_.data() + (from - veil_at_), to - from);
        // The veil is dropped after its first overlapping read, so later reads show the stored
        // bytes.
        veil_.clear();
    }
    return true;
}

void FlashModel::reset_journal()
{
    LockedFile f(journal_file(), O_RDWR | O_CREAT | O_TRUNC);
    if (f.fd() < 0)
        throw std::runtime_error("cannot create flash journal " + journal_file());
    JournalHead head{};
    std::memcpy(head.magic, kJournalMagic, 4);
    // An empty journal: count 0, next entry right after the head.
    head.end = sizeof head;
    if (!pwrite_all(f.fd(), &head, sizeof head, 0))
        throw std::runtime_error("cannot write flash journal " + journal_file());
}

void FlashModel::append_journal(const std::string &key, uint32_t region, uint32_t offset, uint32_t size,
                                JournalOutcome outcome, uint32_t span_start, uint32_t span_end)
{
    // Runs under mu_ held by write or program, and must come before erase_program, since the
    // pre-image is copied from map_ as it is now.
    CpuSpan c(cpu_.journal);
    LockedFile f(journal_file(), O_RDWR);
    JournalHead head{};
    // The head is reread on each append because another process may have added entries since.
    if (f.fd() < 0 || !pread_all(f.fd(), &head, sizeof head, 0))
        throw std::runtime_error("flash journal lost: " + journal_file());
    // key_len is one byte, so longer keys are cut to 255 bytes.
    std::string k = key.substr(0, 255);
    // seq is the entry's index in the journal.
    JournalRecord r{head.count, region, offset, size, span_start, span_end - span_start,
                    static_cast<uint8_t>(outcome), static_cast<uint8_t>(k.size()), 0};
    uint64_t at = head.end;
    // The entry first, the head that counts it last: a kill in between loses
    // the entry, never leaves half of one counted.
    if (!pwrite_all(f.fd(), &r, sizeof r, at) || !pwrite_all(f.fd(), k.data(), k.size(), at + sizeof r) ||
        !pwrite_all(f.fd(), map_ + span_start, span_end - span_start, at + sizeof r + k.size()))
        throw std::runtime_error("cannot append to flash journal " + journal_file());
    head.count++;
    head.end = at + sizeof r + k.size() + (span_end - span_start);
    if (!pwrite_all(f.fd(), &head, sizeof head, 0))
        throw std::runtime_error("cannot append to flash journal " + journal_file());
}

// Sector by sector: erase, then program the sector's new contents in order.
// Called with the lock held and a span that fits.
void FlashModel::erase_program(uint32_t offset, std::span<const uint8_t> data, const FlashFault &fault)
{
    CpuSpan c(cpu_.program);
    // A sector size of 0 is treated as one-byte sectors.
    uint32_t sector = sector_ ? sector_ : 1;
    uint64_t end = uint64_t(offset) + data.size();
    // Where programming stops: a tear inside the request, else nowhere (the
    // old bytes after the request in its last sector are programmed back).
    uint64_t stop = UINT64_MAX;
    // A tear point at or past the data's end means no tear.
    if (fault.kind == FlashFault::Kind::torn && fault.at < data.size())
        stop = offset + fault.at;
    // Starts at the sector holding offset. With 4096-byte sectors and 6000 bytes at 5000, sectors
    // 4096 and 8192 are visited. A tear at 3000 stops programming at 8000, which leaves 8000–8191
    // erased and sector 8192 untouched.
    for (uint64_t s = offset - offset % sector; s < end; s += sector) {
        // The last sector is clipped to the part's end.
        uint64_t s_end = std::min<uint64_t>(s + sector, size_);
        if (s > stop)
            break; // the tear came before this sector was erased
        // memcpy rather than the range copies: a sanitized memmove goes a byte at a time.
        std::vector<uint8_t> now(s_end - s);
        std::memcpy(now.data(), map_ + s, now.size());
        const uint64_t from = std::max<uint64_t>(s, offset), to = std::min(s_end, end);
        std::memcpy(now.data() + (from - s), data.data() + (from - offset), to - from);
        // The flipped byte lands only in the sector that holds it.
        if (fault.kind == FlashFault::Kind::corrupt && fault.at < data.size() && offset + fault.at >= s &&
            offset + fault.at < s_end)
            now[offset + fault.at - s] ^= fault.mask;
        std::memset(map_ + s, 0xFF, s_end - s);
        // An erase fault leaves the first sector blank and writes nothing further.
        if (fault.kind == FlashFault::Kind::erase)
            return;
        uint64_t prog_end = std::min(s_end, stop);
        std::memcpy(map_ + s, now.data(), prog_end - s);
        if (prog_end < s_end)
            return;
    }
}

bool FlashModel::write(uint32_t offset, std::span<const uint8_t> data, uint32_t region,
                       bool disable_reset, bool torn, const std::string &port)
{
    // Unaligned spans are refused unless the write is declared torn.
    if (!span_fits(size_, offset, data.size()) || (!torn && !aligned(offset, data.size())))
        return false;
    std::lock_guard lk(mu_);
    if (!data.empty()) {
        uint32_t sector = sector_ ? sector_ : 1;
        // Request end rounded up to a sector boundary and capped at size_. With 4096-byte sectors,
        // 100 bytes at 4096 journal the span 4096–8192.
        uint64_t span_end = std::min<uint64_t>(size_, (uint64_t(offset) + data.size() + sector - 1) / sector * sector);
        append_journal("write", region, offset, static_cast<uint32_t>(data.size()),
                       torn ? JournalOutcome::torn : JournalOutcome::done, offset - offset % sector,
                       static_cast<uint32_t>(span_end));
        if (torn) {
            // Torn right after the data: the rest of its last sector stays erased.
            std::vector<uint8_t> whole(data.begin(), data.end());
            // Padding with 0xFF to the span's end leaves the rest of the last sector erased,
            // instead of having its old bytes programmed back.
            whole.resize(span_end - offset, 0xFF);
            erase_program(offset, whole, {});
        } else {
            erase_program(offset, data, {});
        }
    }
    // A write replaces what the part's buffer holds, so any veil ends.
    veil_.clear();
    writes_.push_back({region, offset, static_cast<uint32_t>(data.size()), disable_reset, torn, port});
    return true;
}

bool FlashModel::program(uint32_t offset, std::span<const uint8_t> data, uint32_t region, const FlashFault &fault,
                         const std::string &key, const std::string &port)
{
    if (!span_fits(size_, offset, data.size()) || !aligned(offset, data.size()))
        return false;
    std::lock_guard lk(mu_);
    bool torn = fault.kind == FlashFault::Kind::torn || fault.kind == FlashFault::Kind::erase;
    // The log records the bytes that actually landed: the tear point for torn, 0 for an erase
    // failure, otherwise all of them.
    size_t landed = fault.kind == FlashFault::Kind::torn ? std::min(fault.at, data.size())
                    : fault.kind == FlashFault::Kind::erase ? 0
                                                           : data.size();
    if (!data.empty()) {
        uint32_t sector = sector_ ? sector_ : 1;
        uint64_t span_end = std::min<uint64_t>(size_, (uint64_t(offset) + data.size() + sector - 1) / sector * sector);
        JournalOutcome o = fault.kind == FlashFault::Kind::torn      ? JournalOutcome::torn
                           : fault.kind == FlashFault::Kind::erase   ? JournalOutcome::erase_failed
                           : fault.kind == FlashFault::Kind::corrupt ? JournalOutcome::corrupted
                                                                     : JournalOutcome::done;
        append_journal(key, region, offset, static_cast<uint32_t>(data.size()), o, offset - offset % sector,
                       static_cast<uint32_t>(span_end));
        erase_program(offset, data, fault);
    }
    // A later write ends the veil of an earlier one: the part's buffer holds the last.
    veil_at_ = offset;
    if (fault.kind == FlashFault::Kind::corrupt && fault.hidden)
        veil_.assign(data.begin(), data.end());
    else
        veil_.clear();
    // An empty program still logs and updates the veil, but writes no journal entry.
    writes_.push_back({region, offset, static_cast<uint32_t>(landed), false, torn, port});
    return true;
}

void FlashModel::log_activation(const FlashOp &op)
{
    std::lock_guard lk(mu_);
    activations_.push_back(op);
    // starts_ counts activations and restores alike.
    ++starts_;
}

uint64_t FlashModel::starts() const
{
    std::lock_guard lk(mu_);
    return starts_;
}

void FlashModel::log_read(uint32_t offset, uint32_t size)
{
    // Looked up before locking, because region_code_for takes mu_ itself and std::mutex is not
    // recursive.
    uint32_t region = region_code_for(offset, size);
    std::lock_guard lk(mu_);
    reads_.push_back({region, offset, size, false, false, std::string()});
}

bool FlashModel::place(uint32_t offset, std::span<const uint8_t> data)
{
    if (!span_fits(size_, offset, data.size()))
        return false;
    std::lock_guard lk(mu_);
    // Bytes go straight into the mapping, with no journal entry, log, erase or veil change.
    if (!data.empty())
        std::memcpy(map_ + offset, data.data(), data.size());
    return true;
}

std::vector<FlashOp> FlashModel::reads() const
{
    std::lock_guard lk(mu_);
    return reads_;
}

std::optional<std::vector<FlashRegion>> parse_flash_layout_table(std::span<const uint8_t> t)
{
    // Fields are little-endian.
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(t[at] | t[at + 1] << 8); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
    if (t.size() < 8)
        return std::nullopt;
    uint16_t version = u16(0), length = u16(2);
    // An 8-byte header (version at 0, length at 2) is followed by length bytes of entries. Since
    // length is at most 4088, the table is at most 4096 bytes.
    if (version != 1 || length == 0 || length > 4088 || t.size() < 8u + length)
        return std::nullopt;
    uint16_t sum = 0;
    // The 16-bit little-endian words of the header and entries must sum to 0 modulo 65536. When 8
    // + length is odd, the last byte is left out.
    for (size_t i = 0; i + 1 < 8u + length; i += 2)
        sum = static_cast<uint16_t>(sum + u16(i));
    if (sum != 0)
        return std::nullopt;
    std::vector<FlashRegion> out;
    // Each 16-byte entry has code at 0, attribute at 2, size at 4 and start at 8. A length of 32
    // gives two entries, at 8 and 24. Trailing bytes shorter than an entry are ignored.
    for (size_t at = 8; at + 16 <= 8u + length; at += 16) {
        FlashRegion r;
        r.code = u16(at);
        r.attribute = t[at + 2];
        r.size = u32(at + 4);
        r.start = u32(at + 8);
        out.push_back(r);
    }
    return out;
}

void FlashModel::set_regions(std::vector<FlashRegion> regions)
{
    std::lock_guard lk(mu_);
    regions_ = std::move(regions);
}

std::vector<FlashRegion> FlashModel::regions() const
{
    std::lock_guard lk(mu_);
    return regions_;
}

FlashRegion FlashModel::region(uint32_t code) const
{
    std::lock_guard lk(mu_);
    for (const auto &r : regions_)
        if (r.code == code)
            return r;
    // Listed regions come first. The whole-flash code falls back to the entire part, and any other
    // unknown code gives a region of size 0.
    if (code == kRegionWhole)
        return {kRegionWhole, 0, size_};
    return {code, 0, 0};
}

uint32_t FlashModel::region_code_for(uint32_t offset, uint32_t size) const
{
    std::lock_guard lk(mu_);
    for (const auto &r : regions_)
        if (r.start == offset && r.size == size)
            return r.code;
    if (offset == 0 && size == size_)
        return kRegionWhole;
    return kRegionRaw;
}

std::vector<FlashOp> FlashModel::writes() const
{
    std::lock_guard lk(mu_);
    return writes_;
}

std::vector<FlashOp> FlashModel::activations() const
{
    std::lock_guard lk(mu_);
    return activations_;
}

void FlashModel::clear_logs()
{
    std::lock_guard lk(mu_);
    writes_.clear();
    activations_.clear();
    reads_.clear();
}

std::vector<uint8_t> FlashModel::snapshot() const
{
    // Copied straight from the mapping: the sweeps take one per run.
    std::vector<uint8_t> out;
    snapshot(out);
    return out;
}

void FlashModel::snapshot(std::vector<uint8_t> &into) const
{
    std::lock_guard lk(mu_);
    // A copy of exactly size_ bytes.
    into.resize(size_);
    std::memcpy(into.data(), map_, size_);
}

bool FlashModel::holds(std::span<const uint8_t> bytes) const
{
    std::lock_guard lk(mu_);
    // The size must match exactly, so a shorter image that is a prefix still differs.
    return bytes.size() == size_ && std::memcmp(map_, bytes.data(), size_) == 0;
}

void FlashModel::restore(std::span<const uint8_t> bytes)
{
    std::lock_guard lk(mu_);
    // Longer input is cut to the part's size, and shorter input leaves the tail filled with 0xFF
    // below.
    const size_t n = std::min<size_t>(bytes.size(), size_);
    // A run changes a few sectors of the shared mapping; comparing first
    // leaves the rest of its pages clean.
    const size_t step = sector_ ? sector_ : 4096;
    for (size_t at = 0; at < n; at += step) {
        size_t len = std::min(step, n - at);
        // Writes only sectors that differ, since the comparison leaves the other pages of the
        // shared mapping clean.
        if (std::memcmp(map_ + at, bytes.data() + at, len) != 0)
            std::memcpy(map_ + at, bytes.data() + at, len);
    }
    std::memset(map_ + n, 0xFF, size_ - n);
    writes_.clear();
    activations_.clear();
    reads_.clear();
    veil_.clear();
    ++starts_;
    // The journal restarts, so flash_after replays relative to the restored contents. The CPU
    // counters are not reset.
    reset_journal();
}

} // namespace dvsim
