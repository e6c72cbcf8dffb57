// The flash of one simulated adapter board.
//
// The bytes live in a file under the simulator's root, mapped shared, so a
// write is seen by every later read, by a forked child and by a test that
// looks at the file after the run (DVSIM_KEEP). The region table, the write
// log, the read log and the activation log are per process.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
    std::string port;           // PCI function that asked for it ("" when not known)
    bool operator==(const FlashOp &) const = default;
};

class FlashModel {
public:
    // Creates (or truncates) `file` with `size` bytes of `fill`, then places
    // `initial` at offset 0.
    FlashModel(const std::string &file, uint32_t size, uint32_t sector_size, uint8_t fill,
               std::span<const uint8_t> initial, std::vector<FlashRegion> regions);
    ~FlashModel();
    FlashModel(const FlashModel &) = delete;
    FlashModel &operator=(const FlashModel &) = delete;

    uint32_t size() const { return size_; }
    uint32_t sector_size() const { return sector_; }
    const std::string &file() const { return file_; }

    // Reads `out.size()` bytes at `offset`; false (nothing read) when the span
    // runs past the end.
    bool read(uint32_t offset, std::span<uint8_t> out) const;
    std::vector<uint8_t> read(uint32_t offset, uint32_t size) const;

    // Writes `data` at `offset` and logs it; false (nothing written, nothing
    // logged) when the span runs past the end or, with a write alignment set,
    // does not cover whole sectors. `torn` only marks the log entry (a torn
    // write need not end on a sector boundary).
    bool write(uint32_t offset, std::span<const uint8_t> data, uint32_t region = kRegionRaw,
               bool disable_reset = false, bool torn = false, const std::string &port = {});

    void log_activation(const FlashOp &op);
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

    std::mutex &mutex() const { return mu_; }

private:
    std::string file_;
    uint32_t size_;
    uint32_t sector_;
    uint32_t align_ = 0;
    uint8_t *map_ = nullptr;
    mutable std::mutex mu_;
    std::vector<FlashRegion> regions_;
    std::vector<FlashOp> writes_;
    std::vector<FlashOp> activations_;
    std::vector<FlashOp> reads_;
};

} // namespace dvsim
