// The one small bounds-checked reader (and its writer) over bytes that come
// from outside: sysfs attributes, VPD images, driver replies, files. Every
// access reports a short buffer as failure and leaves the position where it was;
// the reader keeps where its first failure stopped, so that a trace can say
// where the outside data fell short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Where a read fell short: at `offset`, `wanted` bytes were asked for and
// `had` were there. A seek past the end reads as wanting `at` bytes from 0.
struct dv_byte_shortfall {
    size_t offset = 0;
    size_t wanted = 0;
    size_t had = 0;
};

class dv_byte_reader {
public:
    explicit dv_byte_reader(std::span<const uint8_t> data) : data_(data) {}

    size_t pos() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ >= data_.size(); }
    // Whether an access has failed, and where the first one stopped.
    bool fell_short() const { return fell_short_; }
    const dv_byte_shortfall &shortfall() const { return short_; }

    bool u8(uint8_t &v) {
        if (remaining() < 1)
            return fail(1);
        v = data_[pos_++];
        return true;
    }
    bool u16le(uint16_t &v) {
        if (remaining() < 2)
            return fail(2);
        v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool u32le(uint32_t &v) {
        if (remaining() < 4)
            return fail(4);
        v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
            uint32_t(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    bool be32(uint32_t &v) {
        if (remaining() < 4)
            return fail(4);
        v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 | uint32_t(data_[pos_ + 2]) << 8 |
            uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return true;
    }
    // A field in host byte order, as the driver's wire records carry them.
    template <typename T> bool host(T &v) {
        if (remaining() < sizeof(T))
            return fail(sizeof(T));
        std::memcpy(&v, data_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    bool skip(size_t n) {
        if (remaining() < n)
            return fail(n);
        pos_ += n;
        return true;
    }
    bool seek(size_t at) {
        if (at > data_.size())
            return fail_at(0, at);
        pos_ = at;
        return true;
    }
    // A view of the next n bytes, advancing past them.
    bool view(size_t n, std::span<const uint8_t> &out) {
        if (remaining() < n)
            return fail(n);
        out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    bool copy(void *dst, size_t n) {
        if (remaining() < n)
            return fail(n);
        if (n)
            std::memcpy(dst, data_.data() + pos_, n);
        pos_ += n;
        return true;
    }

private:
    bool fail(size_t wanted) { return fail_at(pos_, wanted); }
    bool fail_at(size_t offset, size_t wanted) {
        if (!fell_short_) {
            fell_short_ = true;
            short_ = {offset, wanted, offset <= data_.size() ? data_.size() - offset : 0};
        }
        return false;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool fell_short_ = false;
    dv_byte_shortfall short_;
};

class dv_byte_writer {
public:
    explicit dv_byte_writer(std::span<uint8_t> data) : data_(data) {}

    size_t pos() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }

    bool be32(uint32_t v) {
        if (remaining() < 4)
            return false;
        data_[pos_] = uint8_t(v >> 24);
        data_[pos_ + 1] = uint8_t(v >> 16);
        data_[pos_ + 2] = uint8_t(v >> 8);
        data_[pos_ + 3] = uint8_t(v);
        pos_ += 4;
        return true;
    }
    bool seek(size_t at) {
        if (at > data_.size())
            return false;
        pos_ = at;
        return true;
    }
    bool u8(uint8_t v) {
        if (remaining() < 1)
            return false;
        data_[pos_++] = v;
        return true;
    }
    bool u16le(uint16_t v) {
        if (remaining() < 2)
            return false;
        data_[pos_] = uint8_t(v);
        data_[pos_ + 1] = uint8_t(v >> 8);
        pos_ += 2;
        return true;
    }
    bool u32le(uint32_t v) {
        if (remaining() < 4)
            return false;
        for (int i = 0; i < 4; i++)
            data_[pos_ + size_t(i)] = uint8_t(v >> (8 * i));
        pos_ += 4;
        return true;
    }
    // n bytes as they are (a record in the format's byte order, a text).
    bool bytes(const void *src, size_t n) {
        if (remaining() < n)
            return false;
        if (n)
            std::memcpy(data_.data() + pos_, src, n);
        pos_ += n;
        return true;
    }

private:
    std::span<uint8_t> data_;
    size_t pos_ = 0;
};
