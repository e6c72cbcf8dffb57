// The flash of one simulated adapter board.
//
// The bytes live in a file under the simulator's root, mapped shared, so a
// write is seen by every later read, by a forked child and by a test that
// looks at the file after the run (DVSIM_KEEP). The region table, the write
// log, the read log and the activation log are per process.
//
// The part is a NOR flash: every write is carried out sector by sector, each
// sector erased to 0xFF and then programmed with its new contents (the old
// bytes of a sector that the write covers only in part are programmed back).
// A write that fails on the part (see FlashFault) therefore leaves what a
// real part leaves: a torn write at byte n of the request has the sectors
// before the one holding n new, that sector new up to n and 0xFF after it,
// the later sectors old; a failed erase leaves the first sector 0xFF and the
// rest old.
//
// Every request that reaches the part is kept in a journal file beside the
// flash file (`<file>.journal`), appended before the part is touched, so it
// survives a kill of the process that made the request: its sequence number,
// the fault key it was asked under, region, span, outcome and the pre-image
// of the sectors it may change. From the journal and the final bytes,
// `flash_after` rebuilds the flash after the first k requests.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdmapi/dv_forklock.h"

namespace dvsim {

// Region codes with a fixed meaning in the logs: a raw span, the whole flash.
constexpr uint32_t kRegionRaw = 0xFFFF;
constexpr uint32_t kRegionWhole = 0xFF;

struct FlashRegion {
    uint32_t code = 0;
    uint32_t start = 0;
    uint32_t size = 0;
    uint8_t attribute = 0; // the flash layout table's attribute byte
    bool operator==(const FlashRegion &) const = default;
};

// The regions of a flash layout table as the driver takes them (version 1,
// length within the 4096 bytes read, 16-bit sum 0, whole 16-byte entries);
// nothing when the table is refused.
std::optional<std::vector<FlashRegion>> parse_flash_layout_table(std::span<const uint8_t> table);

// One entry of the write or activation log.
struct FlashOp {
    uint32_t region = kRegionRaw;
    uint32_t offset = 0;
    uint32_t size = 0;          // bytes actually written (a torn write logs what landed)
    bool disable_reset = false;
    bool torn = false;          // the write stopped before its end
    std::string port{};         // PCI function that asked for it ("" when not known)
    bool operator==(const FlashOp &) const = default;
};

// How the part carries out one write.
struct FlashFault {
    enum class Kind {
        none,    // the whole write lands
        torn,    // the write stops at byte `at` of the request
        erase,   // the erase of the first sector fails: it stays 0xFF, nothing is programmed
        corrupt, // the write lands with the byte at `at` of the request XORed with `mask`
    };
    Kind kind = Kind::none;
    size_t at = 0;
    uint8_t mask = 0xFF;
    bool hidden = false; // corrupt: the next read meeting the write answers the bytes asked for
};

// What the journal says of a request.
enum class JournalOutcome : uint8_t { done = 0, torn = 1, erase_failed = 2, corrupted = 3 };

struct JournalEntry {
    uint32_t seq = 0;
    std::string key;           // the fault key the request was asked under
    uint32_t region = kRegionRaw;
    uint32_t offset = 0;       // the request's span
    uint32_t size = 0;
    JournalOutcome outcome = JournalOutcome::done;
    uint32_t span_start = 0;   // the sectors it may change, and their bytes before it
    std::vector<uint8_t> pre_image;
};

// The entries of a journal file, in order; throws std::runtime_error for a
// file that is not one or is cut short inside an entry.
std::vector<JournalEntry> read_journal(const std::string &path);
// The flash after the first `k` requests of `journal`, from the bytes after
// all of them: the later requests' pre-images put back, last first.
std::vector<uint8_t> flash_after(std::span<const uint8_t> final_bytes, const std::vector<JournalEntry> &journal,
                                 size_t k);
// Puts back the bytes one request changed (its pre-image), in place.
void undo(std::vector<uint8_t> &bytes, const JournalEntry &entry);

class FlashModel {
public:
    // Creates (or truncates) `file` with `size` bytes of `fill`, then places
    // `initial` at offset 0. The journal beside it starts empty.
    FlashModel(const std::string &file, uint32_t size, uint32_t sector_size, uint8_t fill,
               std::span<const uint8_t> initial, std::vector<FlashRegion> regions);
    ~FlashModel();
    FlashModel(const FlashModel &) = delete;
    FlashModel &operator=(const FlashModel &) = delete;

    uint32_t size() const { return size_; }
    uint32_t sector_size() const { return sector_; }
    const std::string &file() const { return file_; }
    std::string journal_file() const { return file_ + ".journal"; }

    // Reads `out.size()` bytes at `offset`; false (nothing read) when the span
    // runs past the end.
    bool read(uint32_t offset, std::span<uint8_t> out) const;
    std::vector<uint8_t> read(uint32_t offset, uint32_t size) const;
    // A read the driver makes for a caller: as read(), but the first one
    // that meets a write stored corrupted with `hidden` set answers the bytes
    // that write asked for where it meets it (and ends that veil).
    bool read_for_caller(uint32_t offset, std::span<uint8_t> out);

    // Writes `data` at `offset` and logs it; false (nothing written, nothing
    // logged) when the span runs past the end or, with a write alignment set,
    // does not cover whole sectors. `torn` marks the log entry and programs
    // nothing after the data in its last sector, as a write torn right after
    // `data` does (a torn write need not end on a sector boundary).
    bool write(uint32_t offset, std::span<const uint8_t> data, uint32_t region = kRegionRaw,
               bool disable_reset = false, bool torn = false, const std::string &port = {});
    // Writes `data` at `offset` as the part carries it out under `fault`,
    // journalled under `key`, logged for `port`. False when the span is
    // refused as by write(); else true, also when the fault made the write
    // fail (the caller answers with the fault's failure).
    bool program(uint32_t offset, std::span<const uint8_t> data, uint32_t region, const FlashFault &fault,
                 const std::string &key, const std::string &port = {});

    void log_activation(const FlashOp &op);
    // How often the adapter has started over from this flash: each activation
    // (a reset) and each restore counts. A driver that keeps what the adapter
    // read when it started asks again when this moves.
    uint64_t starts() const;
    // Logs a read the driver made for a caller (not the simulator's own looks).
    void log_read(uint32_t offset, uint32_t size);
    // Puts fixture bytes in place without a log entry or an alignment check.
    bool place(uint32_t offset, std::span<const uint8_t> data);

    // The sector size writes must be aligned to, as the driver of the newer
    // chips demands; 0 accepts any span.
    void set_write_align(uint32_t sector) { align_ = sector; }
    uint32_t write_align() const { return align_; }
    bool aligned(uint32_t offset, size_t size) const
    {
        return align_ == 0 || (offset % align_ == 0 && size % align_ == 0);
    }

    void set_regions(std::vector<FlashRegion> regions);
    std::vector<FlashRegion> regions() const;
    // The region with `code`, or one of zero size when the table has none.
    FlashRegion region(uint32_t code) const;
    // The code that names the span in the logs: the region that covers it
    // exactly, 0xFF for the whole flash, else 0xFFFF.
    uint32_t region_code_for(uint32_t offset, uint32_t size) const;

    std::vector<FlashOp> writes() const;
    std::vector<FlashOp> activations() const;
    std::vector<FlashOp> reads() const;
    void clear_logs();

    // The whole flash, for a new simulator to start from (FlashDesc::contents).
    std::vector<uint8_t> snapshot() const;
    // The same into `into`, reusing its storage: a sweep takes one per run.
    void snapshot(std::vector<uint8_t> &into) const;
    // True when the flash holds exactly `bytes`, without a copy.
    bool holds(std::span<const uint8_t> bytes) const;
    // Puts `bytes` (the whole flash) back without a request, and empties the
    // journal and the logs: a run that starts again from a known flash. Only
    // the sectors that differ are written.
    void restore(std::span<const uint8_t> bytes);
    std::vector<JournalEntry> journal() const { return read_journal(journal_file()); }

    // Processor time (of the threads that asked) the model has spent since
    // it was made or last reset, in seconds: erasing and programming, reading
    // (the driver's reads and the simulator's own looks), and journaling
    // (each request's pre-image kept in the journal file).
    struct Cpu {
        double program = 0, read = 0, journal = 0;
    };
    Cpu cpu() const;
    void reset_cpu();

private:
    void erase_program(uint32_t offset, std::span<const uint8_t> data, const FlashFault &fault);
    void append_journal(const std::string &key, uint32_t region, uint32_t offset, uint32_t size,
                        JournalOutcome outcome, uint32_t span_start, uint32_t span_end);
    void reset_journal();

    std::string file_;
    uint32_t size_;
    uint32_t sector_;
    uint32_t align_ = 0;
    uint8_t *map_ = nullptr;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    std::vector<FlashRegion> regions_;
    std::vector<FlashOp> writes_;
    std::vector<FlashOp> activations_;
    std::vector<FlashOp> reads_;
    uint64_t starts_ = 0;
    // The last write stored corrupted with `hidden`: where, and what it asked for.
    uint32_t veil_at_ = 0;
    std::vector<uint8_t> veil_;
    mutable Cpu cpu_; // guarded by mu_
};

} // namespace dvsim
