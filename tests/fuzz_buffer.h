// One buffer for all of a fuzz target's inputs: `lead` bytes of `fill`, laid
// once (a target only reads them), then the input. Reusing it spares each input an allocation of its own
// size and the page faults of a fresh one; the bytes outside the view handed
// out are poisoned, so AddressSanitizer still catches a read past either end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <sanitizer/asan_interface.h>

class FuzzBuffer {
public:
    explicit FuzzBuffer(size_t lead = 0, uint8_t fill = 0) : lead_(lead), fill_(fill) {}

    // The input placed behind the lead; the view starts `from` bytes into the
    // buffer (0: the whole lead before the input, lead(): the input alone)
    // and ends with the input.
    std::span<uint8_t> hold(std::span<const uint8_t> in, size_t from) {
        const size_t end = lead_ + in.size();
        ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.size());
        if (bytes_.size() < end)
            bytes_.resize(end, fill_);
        if (!in.empty())
            std::memcpy(bytes_.data() + lead_, in.data(), in.size());
        ASAN_POISON_MEMORY_REGION(bytes_.data(), from);
        ASAN_POISON_MEMORY_REGION(bytes_.data() + end, bytes_.size() - end);
        return std::span<uint8_t>(bytes_).subspan(from, end - from);
    }
    size_t lead() const { return lead_; }

private:
    size_t lead_;
    uint8_t fill_;
    std::vector<uint8_t> bytes_;
};
