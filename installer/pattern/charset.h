// A set of character codes, the member set of a class node and of the lead-in analysis.
// Codes below 256 live in a bitmap (the narrow form never needs more); larger codes of the
// wide form are kept as sorted, disjoint, non-adjacent closed intervals so that a complement
// or a wide range costs a few entries rather than millions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

class CharSet {
public:
    using Code = uint32_t;

    void Add(Code c) { AddRange(c, c); }

    void AddRange(Code lo, Code hi)
    {
        if (lo > hi)
            return;
        for (Code c = lo; c <= hi && c < 256; ++c)
            low_[c >> 6] |= uint64_t(1) << (c & 63);
        if (hi < 256)
            return;
        AddHigh(std::max<Code>(lo, 256), hi);
    }

    bool Contains(Code c) const
    {
        if (c < 256)
            return (low_[c >> 6] >> (c & 63)) & 1;
        if (high_.empty())
            return false;
        auto it = std::upper_bound(high_.begin(), high_.end(), c,
                                   [](Code v, const std::pair<Code, Code> &r) { return v < r.first; });
        return it != high_.begin() && c <= std::prev(it)->second;
    }

    // Number of members (a complement over the whole wide range does not fit in 32 bits).
    uint64_t Count() const
    {
        uint64_t n = 0;
        for (uint64_t w : low_)
            n += uint64_t(__builtin_popcountll(w));
        for (const auto &r : high_)
            n += uint64_t(r.second) - r.first + 1;
        return n;
    }

    bool Empty() const { return Count() == 0; }

    // The one member of a single-member set, or -1.
    int64_t Single() const
    {
        if (Count() != 1)
            return -1;
        if (!high_.empty())
            return high_.front().first;
        for (Code c = 0; c < 256; ++c)
            if (Contains(c))
                return c;
        return -1;
    }

    bool HasHigh() const { return !high_.empty(); }
    const std::vector<std::pair<Code, Code>> &High() const { return high_; }
    const uint64_t *Low() const { return low_; }

    void UnionWith(const CharSet &o)
    {
        for (int i = 0; i < 4; ++i)
            low_[i] |= o.low_[i];
        for (const auto &r : o.high_)
            AddHigh(r.first, r.second);
    }

    void IntersectWith(const CharSet &o)
    {
        for (int i = 0; i < 4; ++i)
            low_[i] &= o.low_[i];
        std::vector<std::pair<Code, Code>> out;
        size_t i = 0, j = 0;
        while (i < high_.size() && j < o.high_.size()) {
            Code lo = std::max(high_[i].first, o.high_[j].first);
            Code hi = std::min(high_[i].second, o.high_[j].second);
            if (lo <= hi)
                out.emplace_back(lo, hi);
            if (high_[i].second < o.high_[j].second)
                ++i;
            else
                ++j;
        }
        high_.swap(out);
    }

    // Every code from 0 to maxCode that is not a member.
    CharSet Complement(Code maxCode) const
    {
        CharSet r;
        for (int i = 0; i < 4; ++i)
            r.low_[i] = ~low_[i];
        if (maxCode < 255) {
            CharSet keep;
            keep.AddRange(0, maxCode);
            r.IntersectWith(keep);
            return r;
        }
        if (maxCode == 255)
            return r;
        Code next = 256;
        for (const auto &iv : high_) {
            if (iv.first > next)
                r.high_.emplace_back(next, iv.first - 1);
            if (iv.second >= maxCode)
                return r;
            next = iv.second + 1;
        }
        if (next <= maxCode)
            r.high_.emplace_back(next, maxCode);
        return r;
    }

    bool operator==(const CharSet &o) const
    {
        return std::equal(low_, low_ + 4, o.low_) && high_ == o.high_;
    }

private:
    void AddHigh(Code lo, Code hi)
    {
        // Merge [lo, hi] into the interval list, joining overlapping and adjacent entries.
        std::vector<std::pair<Code, Code>> out;
        out.reserve(high_.size() + 1);
        bool placed = false;
        for (const auto &r : high_) {
            if (uint64_t(r.second) + 1 < lo) {
                out.push_back(r);
            } else if (uint64_t(hi) + 1 < r.first) {
                if (!placed) {
                    out.emplace_back(lo, hi);
                    placed = true;
                }
                out.push_back(r);
            } else {
                lo = std::min(lo, r.first);
                hi = std::max(hi, r.second);
            }
        }
        if (!placed)
            out.emplace_back(lo, hi);
        high_.swap(out);
    }

    uint64_t low_[4] = {0, 0, 0, 0};
    std::vector<std::pair<Code, Code>> high_;
};
