// Carrying an adapter's own settings over into a new image before it is
// written: the FC board configuration of the newest families, and the older
// NVRAM and option-ROM carry-overs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"

// FC board configuration region, as far as the carry-over reads or writes it.
#pragma pack(push, 1)
struct FCBoardCfgHeader {
    uint32_t Signature;  // "CBF(" in byte order
    uint8_t TestVersion;
    uint8_t SubMinorVersion;
    uint8_t MinorVersion;
    uint8_t MajorVersion;
    uint32_t CheckSum;  // the region's 32-bit words sum to zero
    uint32_t Length;    // data length in 32-bit words
    uint16_t SubSystemVendorID;
    uint16_t SubSystemDeviceID;
};
#pragma pack(pop)
static_assert(sizeof(FCBoardCfgHeader) == 20 && offsetof(FCBoardCfgHeader, CheckSum) == 8 &&
              offsetof(FCBoardCfgHeader, Length) == 12 && offsetof(FCBoardCfgHeader, SubSystemVendorID) == 16);

constexpr uint32_t FC_BRDCFG_SIGNATURE = 0x28464243;
constexpr size_t FC_BRDCFG_SFP_POLL_TIME = 448;
constexpr size_t FC_BRDCFG_SFP_POLL_ENABLE = 449;
constexpr size_t FC_BRDCFG_BBCR = 818;  // port 1; each further port 960 bytes on
constexpr size_t FC_BRDCFG_FEC = 822;
constexpr size_t FC_BRDCFG_PORT_STRIDE = 960;
constexpr size_t FC_BRDCFG_PORTS = 4;
// The fewest bytes a buffer must hold: up to the last port's FEC byte.
constexpr size_t FC_BRDCFG_MIN_SIZE = FC_BRDCFG_FEC + 3 * FC_BRDCFG_PORT_STRIDE + 1;

// Carries the SFP temperature polling settings and each port's BB credit and
// FEC settings from the adapter's region (pHBaBuffer) into the new one
// (pFileBuffer), stamps the adapter's subsystem IDs and recomputes the checksum
// over Length x 4 bytes. 0, or -1 (new buffer untouched) for a missing device,
// a TRC type below 25, a missing or short buffer, a signature that is not
// "CBF(" or a checksum span that the new buffer does not hold; -1 also when the
// recomputed checksum does not verify. The adapter's buffer is never written.
int32_t CorePreserveFCBrdCfgData(const SDMDevice *pDevice, std::span<const uint8_t> pHBaBuffer,
                                 std::span<uint8_t> pFileBuffer);

// The older carry-overs (no caller in a run). NVRAM images are SDM_NVRAM_SIZE
// bytes; option-ROM images at least 1 MiB.
using core_nvram_image = std::span<uint8_t, SDM_NVRAM_SIZE>;
using core_nvram_const = std::span<const uint8_t, SDM_NVRAM_SIZE>;
// Port and node names, boot settings and firmware options from the record's
// NVRAM images into nvram (iDefaults non-zero: names only). Returns 0.
int32_t PreserveNvramData(const SDMDevice *queryDevice, core_nvram_image nvram, int32_t iDefaults);
int32_t PreserveFirmwareNVRAMData(int32_t iType, core_nvram_image newnvramdata, core_nvram_const existingnvramdata);
int32_t PreserveAltWWNNVRAMData(core_nvram_image newnvramdata, core_nvram_const existingnvramdata);
int32_t PreserveMACAddressNVRAMData(core_nvram_image newnvramdata, core_nvram_const existingnvramdata);
constexpr size_t CORE_OPTROM_IMAGE_MIN = 0x100000;
// Copies the two unused areas (0x40000-0x7FFFF, 0xC0000-0xFFFFF). 0, or -1 with
// nothing copied when either image is shorter than 1 MiB.
int32_t PreserveOptionROMUnusedData(std::span<uint8_t> newoptdata, std::span<const uint8_t> existingoptdata);
