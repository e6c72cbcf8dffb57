#include "sim/fault.h"

#include "sdmapi/dv_ext_status.h"

namespace dvsim {

Fault Fault::busy(int n)
{
    Fault f;
    f.kind = Kind::busy;
    f.err = EBUSY;
    f.status = DV_EXT_BUSY;
    f.times = n;
    return f;
}

Fault Fault::error(int err, int times)
{
    Fault f;
    f.kind = Kind::error;
    f.err = err;
    f.status = DV_EXT_FAILED;
    f.times = times;
    return f;
}

Fault Fault::ext_status(uint32_t status, int times)
{
    Fault f;
    f.kind = Kind::ext_status;
    f.status = status;
    f.times = times;
    return f;
}

Fault Fault::torn_write(size_t bytes_written, int times)
{
    Fault f;
    f.kind = Kind::torn_write;
    f.err = EIO;
    f.status = DV_EXT_FAILED;
    f.bytes = bytes_written;
    f.times = times;
    return f;
}

Fault Fault::corrupt_read(size_t offset, uint8_t xor_mask, int times)
{
    Fault f;
    f.kind = Kind::corrupt_read;
    f.offset = offset;
    f.mask = xor_mask;
    f.times = times;
    return f;
}

Fault Fault::refuse(int times)
{
    Fault f;
    f.kind = Kind::refuse;
    f.err = EPERM;
    f.status = DV_EXT_REFUSED;
    f.times = times;
    return f;
}

int Fault::as_errno(int busy_errno) const
{
    switch (kind) {
    case Kind::none:
    case Kind::corrupt_read: return 0;
    case Kind::busy: return busy_errno;
    case Kind::error:
    case Kind::refuse: return err ? err : EPERM;
    case Kind::ext_status:
    case Kind::torn_write: return EIO;
    }
    return 0;
}

void Fault::corrupt(std::span<uint8_t> data, size_t data_offset) const
{
    if (kind != Kind::corrupt_read || offset < data_offset)
        return;
    size_t at = offset - data_offset;
    if (at < data.size())
        data[at] ^= mask;
}

void Faults::add(const std::string &call, Fault f)
{
    if (f.kind == Fault::Kind::none || f.times == 0)
        return;
    std::lock_guard lk(mu_);
    queued_[call].push_back(f);
}

Fault Faults::take(const std::string &call)
{
    std::lock_guard lk(mu_);
    ++asked_[call];
    auto it = queued_.find(call);
    if (it == queued_.end())
        return {};
    auto &q = it->second;
    Fault f = q.front();
    if (q.front().times > 0 && --q.front().times == 0)
        q.pop_front();
    if (q.empty())
        queued_.erase(it);
    return f;
}

unsigned Faults::asked(const std::string &call) const
{
    std::lock_guard lk(mu_);
    auto it = asked_.find(call);
    return it == asked_.end() ? 0 : it->second;
}

void Faults::clear()
{
    std::lock_guard lk(mu_);
    queued_.clear();
}

void Faults::clear(const std::string &call)
{
    std::lock_guard lk(mu_);
    queued_.erase(call);
}

} // namespace dvsim
