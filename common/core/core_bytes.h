// A small bounds-checked reader and writer over byte spans: every read or
// write past the end is refused and reported, never performed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Reads forward from the start of a span. A failed call leaves both its output and the position
// unchanged.
class CoreByteReader {
public:
    explicit CoreByteReader(std::span<const uint8_t> data) : data_(data) {}

    size_t remaining() const { return data_.size() - pos_; }
    size_t position() const { return pos_; }

    // The end position itself is accepted; anything beyond it is refused.
    bool seek(size_t pos)
    {
        if (pos > data_.size())
            return false;
        pos_ = pos;
        return true;
    }

    // Big-endian: bytes 12 34 56 78 give 0x12345678.
    bool be32(uint32_t &v)
    {
        if (remaining() < 4)
            return false;
        v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 | uint32_t(data_[pos_ + 2]) << 8 |
            uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return true;
    }

    // All or nothing; an empty span always succeeds.
    bool bytes(std::span<uint8_t> out)
    {
        if (remaining() < out.size())
            return false;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = data_[pos_ + i];
        pos_ += out.size();
        return true;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

class CoreByteWriter {
public:
    explicit CoreByteWriter(std::span<uint8_t> data) : data_(data) {}

    bool seek(size_t pos)
    {
        if (pos > data_.size())
            return false;
        pos_ = pos;
        return true;
    }

    bool be32(uint32_t v)
    {
        // pos_ never exceeds the span size, because seek checks it and writes advance only after
        // this check, so the subtraction cannot wrap.
        if (data_.size() - pos_ < 4)
            return false;
        data_[pos_] = uint8_t(v >> 24);
        data_[pos_ + 1] = uint8_t(v >> 16);
        data_[pos_ + 2] = uint8_t(v >> 8);
        data_[pos_ + 3] = uint8_t(v);
        pos_ += 4;
        return true;
    }

private:
    std::span<uint8_t> data_;
    size_t pos_ = 0;
};
