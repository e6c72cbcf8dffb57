// Board-configuration and NVRAM carry-over into new images.
#include "common/core/core_preserve.h"

#include <algorithm>
#include <cstring>

#include "common/core/core_imgstatus.h"
#include "common/core/core_rec.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "sdmapi/dv_sdapi.h"

namespace {

// Takes the bits set in mask from `from` and keeps the rest of `into`; for example, into 0x5A,
// from 0xA5 and mask 0x01 give 0x5B.
uint8_t copy_bits(uint8_t into, uint8_t from, uint8_t mask) {
    return static_cast<uint8_t>((into & ~mask) | (from & mask));
}

}  // namespace

// ---------------------------------------------------------------------------
// FC board configuration

int32_t CorePreserveFCBrdCfgData(const SDMDevice *pDevice, std::span<const uint8_t> pHBaBuffer,
                                 std::span<uint8_t> pFileBuffer) {
    if (!pDevice) return -1;
    // Types below 25 are refused before either buffer is looked at.
    if (CoreGetTRCType(pDevice) < 25) {
        core_trc->log(CORE_LOG_DEBUG, "CorePreserveFCBrdCfgData: Unsupported operation");
        return -1;
    }
    const uint16_t subVendor = pDevice->DeviceChipProperty.SubVendorID;
    const uint16_t subSystem = pDevice->DeviceChipProperty.SubSystemID;
    if (!pHBaBuffer.data() || !pFileBuffer.data()) return -1;

    FCBoardCfgHeader hba{}, img{};
    // Each header is read from offset 0 of its buffer, and both must carry the signature before
    // anything else is trusted.
    if (!core_rec_read(pHBaBuffer, 0, hba) || !core_rec_read(std::span<const uint8_t>(pFileBuffer), 0, img) ||
        hba.Signature != FC_BRDCFG_SIGNATURE || img.Signature != FC_BRDCFG_SIGNATURE) {
        core_trc->log(CORE_LOG_DEBUG, "CorePreserveFCBrdCfgData: Signature not match!");
        return -1;
    }
    core_trc->log(CORE_LOG_DEBUG, "CorePreserveFCBrdCfgData: adapter version %u.%u.%u.%u, new version %u.%u.%u.%u",
                  hba.MajorVersion, hba.MinorVersion, hba.SubMinorVersion, hba.TestVersion, img.MajorVersion,
                  img.MinorVersion, img.SubMinorVersion, img.TestVersion);
    // Both buffers must hold every byte carried over, and the checksum span
    // taken from the new image must lie inside it; checked before anything is
    // written, so a refused image stays as it was.
    const uint64_t span = uint64_t{img.Length} * 4;
    // FC_BRDCFG_MIN_SIZE is 822 + 3 × 960 + 1 = 3703, which reaches the last port's FEC byte at
    // 3702. The span is computed in 64 bits, so a Length of 0x40000000 gives 2^32 and is refused
    // instead of wrapping to 0.
    if (pHBaBuffer.size() < FC_BRDCFG_MIN_SIZE || pFileBuffer.size() < FC_BRDCFG_MIN_SIZE ||
        span > pFileBuffer.size()) {
        core_trc->log(CORE_LOG_ERROR,
                      "CorePreserveFCBrdCfgData: region too short (adapter %zu, new %zu bytes, checksum span %llu)",
                      pHBaBuffer.size(), pFileBuffer.size(), static_cast<unsigned long long>(span));
        return -1;
    }

    // The poll time is taken whole, but from the enable byte only bit 0 is taken; the image's
    // other bits stay.
    pFileBuffer[FC_BRDCFG_SFP_POLL_TIME] = pHBaBuffer[FC_BRDCFG_SFP_POLL_TIME];
    pFileBuffer[FC_BRDCFG_SFP_POLL_ENABLE] =
        copy_bits(pFileBuffer[FC_BRDCFG_SFP_POLL_ENABLE], pHBaBuffer[FC_BRDCFG_SFP_POLL_ENABLE], 0x01);
    // Port p sits p × 960 bytes on. For p = 3 that puts the BB credit byte at 3698 and the FEC
    // byte at 3702.
    for (size_t p = 0; p < FC_BRDCFG_PORTS; ++p) {
        const size_t bbcr = FC_BRDCFG_BBCR + p * FC_BRDCFG_PORT_STRIDE;
        const size_t fec = FC_BRDCFG_FEC + p * FC_BRDCFG_PORT_STRIDE;
        // The whole BB credit byte is copied first, so its bit 7 can then be set from the FEC bit.
        // Done in the other order, this copy would undo that bit.
        pFileBuffer[bbcr] = pHBaBuffer[bbcr];
        // The BB credit byte's bit 7 follows the port's FEC bit.
        const bool fecOn = pHBaBuffer[fec] & 0x02;
        pFileBuffer[fec] = copy_bits(pFileBuffer[fec], fecOn ? 0x02 : 0x00, 0x02);
        pFileBuffer[bbcr] = copy_bits(pFileBuffer[bbcr], fecOn ? 0x80 : 0x00, 0x80);
    }
    // The header goes back with CheckSum zeroed and the adapter's IDs in place, so the sum
    // computed next covers the stamped IDs.
    img.CheckSum = 0;
    img.SubSystemVendorID = subVendor;
    img.SubSystemDeviceID = subSystem;
    core_rec_write(pFileBuffer, 0, img);

    // The span fits in 32 bits here, because it was already checked against the buffer size.
    CoreCalculateChecksum32(pFileBuffer, static_cast<uint32_t>(span), offsetof(FCBoardCfgHeader, CheckSum));
    int32_t rc = CoreValidateChecksum32(pFileBuffer, static_cast<uint32_t>(span));
    if (rc != 0) core_trc->log(CORE_LOG_ERROR, "CorePreserveFCBrdCfgData: Checksum error (%d)!", rc);
    return rc;
}

// ---------------------------------------------------------------------------
// NVRAM and option ROM

namespace {

// Copies [first, last] of the byte ranges from the old image.
struct byte_range {
    // Both bounds are inclusive.
    size_t first, last;
};

// For example, {128, 255} copies 128 bytes, to the same offsets in the new image.
void copy_ranges(core_nvram_image to, core_nvram_const from, std::initializer_list<byte_range> ranges) {
    for (const byte_range &r : ranges)
        std::copy(from.begin() + r.first, from.begin() + r.last + 1, to.begin() + r.first);
}

// The variable is read from the `from` image through the TRC interface, and only its low 8 bits
// are written into `to`.
void carry(const SDMDevice *dev, core_nvram_image to, const uint8_t *from, uint32_t variable) {
    uint32_t value = core_trc->get_variable_value(dev->DeviceHandle, from, variable);
    core_trc->set_variable_value(dev->DeviceHandle, to.data(), variable, value & 0xFF);
}

void carry_run(const SDMDevice *dev, core_nvram_image to, const uint8_t *from, uint32_t first, uint32_t last) {
    // Carries each variable id from first to last inclusive, so the run is set by how the ids are
    // numbered.
    for (uint32_t v = first; v <= last; ++v) carry(dev, to, from, v);
}

}  // namespace

int32_t PreserveFirmwareNVRAMData(int32_t iType, core_nvram_image newnvramdata, core_nvram_const existingnvramdata) {
    // The two lists differ only in bytes 476–479, which are carried for type 2 alone; 488–499 and
    // 500–502 together form the same 488–502 span.
    if (iType == 2)
        copy_ranges(newnvramdata, existingnvramdata, {{128, 255}, {476, 479}, {488, 502}});
    else
        copy_ranges(newnvramdata, existingnvramdata, {{128, 255}, {488, 499}, {500, 502}});
    return 0;
}

int32_t PreserveAltWWNNVRAMData(core_nvram_image newnvramdata, core_nvram_const existingnvramdata) {
    // Bytes 384–399 are 16 bytes. Only the top three bits of byte 257 come from the old image.
    copy_ranges(newnvramdata, existingnvramdata, {{384, 399}});
    newnvramdata[257] = copy_bits(newnvramdata[257], existingnvramdata[257], 0xE0);
    // Bit 1 of byte 259 comes from the old image, and bit 0 is always cleared.
    newnvramdata[259] = static_cast<uint8_t>(copy_bits(newnvramdata[259], existingnvramdata[259], 0x02) & ~0x01);
    return 0;
}

int32_t PreserveMACAddressNVRAMData(core_nvram_image newnvramdata, core_nvram_const existingnvramdata) {
    // Two 6-byte ranges: 64–69 and 352–357.
    copy_ranges(newnvramdata, existingnvramdata, {{64, 69}, {352, 357}});
    return 0;
}

int32_t PreserveOptionROMUnusedData(std::span<uint8_t> newoptdata, std::span<const uint8_t> existingoptdata) {
    // The second area ends at 0xC0000 + 0x40000 = 0x100000, exactly the minimum size, so both
    // copies stay in bounds.
    if (newoptdata.size() < CORE_OPTROM_IMAGE_MIN || existingoptdata.size() < CORE_OPTROM_IMAGE_MIN) {
        core_trc->log(CORE_LOG_ERROR, "PreserveOptionROMUnusedData: image too short (new %zu, existing %zu bytes)",
                      newoptdata.size(), existingoptdata.size());
        return -1;
    }
    for (size_t at : {size_t{0x40000}, size_t{0xC0000}})
        std::copy(existingoptdata.begin() + at, existingoptdata.begin() + at + 0x40000, newoptdata.begin() + at);
    return 0;
}

int32_t PreserveNvramData(const SDMDevice *queryDevice, core_nvram_image nvram, int32_t iDefaults) {
    // A null device changes nothing and still returns 0.
    if (!queryDevice) return 0;
    const uint8_t *initial = queryDevice->DeviceInitialNVRAM;
    const uint8_t *current = queryDevice->DeviceCurrentNVRAM;

    // Names come from the initial image. The node-name option itself is carried, and the node
    // names follow only when that option is non-zero.
    carry_run(queryDevice, nvram, initial, NVRAMVarPortName0, NVRAMVarPortName7);
    carry(queryDevice, nvram, initial, NVRAMVarNodeNameOption);
    if (core_trc->get_variable_value(queryDevice->DeviceHandle, initial, NVRAMVarNodeNameOption) != 0)
        carry_run(queryDevice, nvram, initial, NVRAMVarNodeName0, NVRAMVarNodeName7);

    // With iDefaults at 0, boot and firmware settings are also carried, from the current image.
    if (iDefaults == 0) {
        carry_run(queryDevice, nvram, current, NVRAMVarDisableBIOS, NVRAMVarEnableSelectableBoot);
        for (uint32_t v : {NVRAMVarSelectiveLogin, NVRAMVarEnableSelectiveLUN, NVRAMVarEnableAltBootDevice,
                           NVRAMVarEnableBootOrderList, NVRAMVarForceWorldLogin})
            carry(queryDevice, nvram, current, v);
        if (CoreIsHostSystemEFISupportedType()) carry_run(queryDevice, nvram, current, NVRAMVarFcodeBootPortName0, NVRAMVarFcodeBootPortName7);
        carry_run(queryDevice, nvram, current, NVRAMVarBootNodeName0, NVRAMVarBootLUNNumber);
        carry_run(queryDevice, nvram, current, NVRAMVarAlt1BootPortName0, NVRAMVarAlt3BootLUNNumber);
        if (CoreGetTRC16GbType(queryDevice) || CoreGetTRC32GbType(queryDevice) || CoreGetTRC64GbType(queryDevice))
            carry_run(queryDevice, nvram, current, NVRAMVarEnableFabricAssigWWPN, NVRAMVarEnableFabricAssgBootLun);
        carry_run(queryDevice, nvram, current, NVRAMVarPCIParityDisable, NVRAMVarEnableExtendedLogging);
    }

    // The firmware, alternate-WWN and MAC carry-overs below read the current image whatever
    // iDefaults is.
    const core_nvram_const currentImage(queryDevice->DeviceCurrentNVRAM, SDM_NVRAM_SIZE);
    const int32_t kind4Gb = CoreGetTRC4GbType(queryDevice);
    // The 4 Gb type value doubles as iType, so 2 picks the range list with 476–479. Any non-zero
    // value, negative ones included, still enables the alternate-WWN carry-over.
    if (kind4Gb > 0) PreserveFirmwareNVRAMData(kind4Gb, nvram, currentImage);
    if (kind4Gb || CoreGetTRC8GbType(queryDevice) || CoreGetTRC16GbType(queryDevice) ||
        CoreGetTRC32GbType(queryDevice) || CoreGetTRC64GbType(queryDevice) || CoreGetTRCwbxxType(queryDevice))
        PreserveAltWWNNVRAMData(nvram, currentImage);
    if (CoreGetTRCwbxxType(queryDevice)) PreserveMACAddressNVRAMData(nvram, currentImage);
    return 0;
}
