#include "sim/flash.h"

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace dvsim {

namespace {

bool span_fits(uint32_t total, uint32_t offset, size_t len)
{
    return offset <= total && len <= total - offset;
}

} // namespace

FlashModel::FlashModel(const std::string &file, uint32_t size, uint32_t sector_size,
                       uint8_t fill, std::span<const uint8_t> initial,
                       std::vector<FlashRegion> regions)
    : file_(file), size_(size), sector_(sector_size), regions_(std::move(regions))
{
    if (size == 0)
        throw std::runtime_error("flash size 0");
    if (initial.size() > size)
        throw std::runtime_error("flash contents larger than the flash");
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
    std::memset(map_, fill, size);
    if (!initial.empty())
        std::memcpy(map_, initial.data(), initial.size());
}

FlashModel::~FlashModel()
{
    if (map_)
        ::munmap(map_, size_);
}

bool FlashModel::read(uint32_t offset, std::span<uint8_t> out) const
{
    if (!span_fits(size_, offset, out.size()))
        return false;
    std::lock_guard lk(mu_);
    if (!out.empty())
        std::memcpy(out.data(), map_ + offset, out.size());
    return true;
}

std::vector<uint8_t> FlashModel::read(uint32_t offset, uint32_t size) const
{
    std::vector<uint8_t> out(size);
    if (!read(offset, std::span<uint8_t>(out)))
        out.clear();
    return out;
}

bool FlashModel::write(uint32_t offset, std::span<const uint8_t> data, uint32_t region,
                       bool disable_reset, bool torn, const std::string &port)
{
    if (!span_fits(size_, offset, data.size()) || (!torn && !aligned(offset, data.size())))
        return false;
    std::lock_guard lk(mu_);
    if (!data.empty())
        std::memcpy(map_ + offset, data.data(), data.size());
    writes_.push_back({region, offset, static_cast<uint32_t>(data.size()), disable_reset, torn, port});
    return true;
}

void FlashModel::log_activation(const FlashOp &op)
{
    std::lock_guard lk(mu_);
    activations_.push_back(op);
}

void FlashModel::log_read(uint32_t offset, uint32_t size)
{
    uint32_t region = region_code_for(offset, size);
    std::lock_guard lk(mu_);
    reads_.push_back({region, offset, size, false, false});
}

bool FlashModel::place(uint32_t offset, std::span<const uint8_t> data)
{
    if (!span_fits(size_, offset, data.size()))
        return false;
    std::lock_guard lk(mu_);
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
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(t[at] | t[at + 1] << 8); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
    if (t.size() < 8)
        return std::nullopt;
    uint16_t version = u16(0), length = u16(2);
    if (version != 1 || length == 0 || length > 4088 || t.size() < 8u + length)
        return std::nullopt;
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < 8u + length; i += 2)
        sum = static_cast<uint16_t>(sum + u16(i));
    if (sum != 0)
        return std::nullopt;
    std::vector<FlashRegion> out;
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

} // namespace dvsim
