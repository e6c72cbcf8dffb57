// Image-status record accessors and the 32-bit zero-sum checksum.
#include "common/core/core_imgstatus.h"

#include <algorithm>

#include "common/core/core_rec.h"

uint32_t CoreCalculateChecksum32(std::span<uint8_t> pBuffer, uint32_t uBufferSize, uint32_t iChkSumInitOffset) {
    const size_t size = std::min<size_t>(uBufferSize, pBuffer.size());
    const bool field = size >= 4 && iChkSumInitOffset <= size - 4;
    if (field) core_rec_write(pBuffer, iChkSumInitOffset, uint32_t{0});
    dv_byte_reader r(std::span<const uint8_t>(pBuffer.data(), size));
    uint32_t sum = 0, w = 0;
    while (r.host(w)) sum += w;
    uint32_t chk = 0u - sum;
    if (field) core_rec_write(pBuffer, iChkSumInitOffset, chk);
    return chk;
}

int32_t CoreValidateChecksum32(std::span<const uint8_t> pBuffer, uint32_t uBufferSize) {
    dv_byte_reader r(pBuffer.first(std::min<size_t>(uBufferSize, pBuffer.size())));
    uint32_t sum = 0, w = 0;
    while (r.host(w)) sum += w;
    return sum == 0 ? 0 : -1;
}

uint32_t CoreGetImageStatusCheckSum(std::span<const uint8_t> pBuffer) {
    _IMAGESTATUSREGION rec{};
    return core_rec_read(pBuffer, 0, rec) ? rec.ChecksumRegion : 0;
}
