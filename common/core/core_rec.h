// Packed records read from and written to outside bytes (image files, option
// ROMs) through the bounds-checked reader and writer, and the located copy that
// the lookups over such bytes hand back instead of a pointer into them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sdmapi/dv_bytes.h"

// The image formats are little-endian; their records are moved whole, so the
// host must be too.
static_assert(std::endian::native == std::endian::little, "image records are read in host byte order");

// Reads a packed record at `at`; false (nothing read) when it does not lie wholly
// inside `bytes`.
template <typename T> bool core_rec_read(std::span<const uint8_t> bytes, size_t at, T &rec) {
    dv_byte_reader r(bytes);
    return r.seek(at) && r.host(rec);
}

// Writes a packed record at `at`; false (nothing written) when it does not fit.
template <typename T> bool core_rec_write(std::span<uint8_t> bytes, size_t at, const T &rec) {
    dv_byte_writer w(bytes);
    return w.seek(at) && w.bytes(&rec, sizeof rec);
}

// A record found in outside bytes: its offset and a copy of its fields. An empty
// one is the "not found" answer, where a pointer lookup would answer null.
template <typename T> class core_rec_ref {
public:
    core_rec_ref() = default;
    core_rec_ref(size_t offset, const T &rec) : found_(true), offset_(offset), rec_(rec) {}

    explicit operator bool() const { return found_; }
    bool operator==(std::nullptr_t) const { return !found_; }
    // Null when nothing was found.
    const T *get() const { return found_ ? &rec_ : nullptr; }
    const T *operator->() const { return get(); }
    const T &operator*() const { return rec_; }
    size_t offset() const { return offset_; }

private:
    bool found_ = false;
    size_t offset_ = 0;
    T rec_{};
};

// Reads the record at `at` into a located copy; empty when it is not wholly inside.
template <typename T> core_rec_ref<T> core_rec_at(std::span<const uint8_t> bytes, size_t at) {
    T rec{};
    if (!core_rec_read(bytes, at, rec)) return {};
    return core_rec_ref<T>(at, rec);
}
