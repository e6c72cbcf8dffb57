// Builds VPD images in the PCI VPD format for the tests and the simulator
// fleets: identifier string, read-only and read-write sections, end tag.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class VpdImage {
public:
    VpdImage &id(const std::string &text) {
        large(0x82, std::vector<uint8_t>(text.begin(), text.end()));
        return *this;
    }
    // A read-only (0x90) or read-write (0x91) section of keywords.
    VpdImage &section(uint8_t tag, const std::vector<std::pair<std::string, std::string>> &keywords) {
        std::vector<uint8_t> body;
        for (const auto &[kw, value] : keywords) {
            body.push_back(static_cast<uint8_t>(kw[0]));
            body.push_back(static_cast<uint8_t>(kw[1]));
            body.push_back(static_cast<uint8_t>(value.size()));
            body.insert(body.end(), value.begin(), value.end());
        }
        large(tag, body);
        return *this;
    }
    VpdImage &end() {
        bytes_.push_back(0x78);
        return *this;
    }
    VpdImage &raw(const std::vector<uint8_t> &b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // The image padded with zero bytes to `size`.
    std::vector<uint8_t> bytes(size_t size = 512) const {
        std::vector<uint8_t> out = bytes_;
        if (out.size() < size)
            out.resize(size, 0);
        return out;
    }

private:
    void large(uint8_t tag, const std::vector<uint8_t> &body) {
        bytes_.push_back(tag);
        bytes_.push_back(static_cast<uint8_t>(body.size() & 0xFF));
        bytes_.push_back(static_cast<uint8_t>(body.size() >> 8));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
    }
    std::vector<uint8_t> bytes_;
};
