// Single boot images: checks and personalisation of one x86 BIOS image. Every
// operation takes the bytes that hold the image and the image's offset in them;
// nothing outside those bytes is read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#pragma pack(push, 1)
// The start of an x86 BIOS image, as far as the engine reads and writes it.
struct bios_image_t {
    uint8_t signature[2];
    uint8_t blocks;        // image size in 512-byte blocks
    uint8_t pad0[6];
    char hwType[4];        // the four digits of the device the image is for
    uint8_t pad1[7];
    uint8_t typeCode;      // adapter type code
    uint8_t pad2[11];
    uint16_t ssvid;        // PCI subsystem vendor ID
    uint8_t pad3[8];
    uint16_t deviceId;     // PCI device ID
    uint8_t pad4[20];
    char modl[4];          // "MODL" in a common image
    char model[19];        // model text, one space, zeros
};
#pragma pack(pop)
static_assert(sizeof(bios_image_t) == 0x57);
static_assert(offsetof(bios_image_t, blocks) == 2 && offsetof(bios_image_t, hwType) == 9 &&
              offsetof(bios_image_t, typeCode) == 0x14 && offsetof(bios_image_t, ssvid) == 0x20 &&
              offsetof(bios_image_t, deviceId) == 0x2A && offsetof(bios_image_t, modl) == 0x40 &&
              offsetof(bios_image_t, model) == 0x44);

// Result numbers of the single-image operations.
enum {
    BOOTIMG_OK = 0,
    BOOTIMG_UNKNOWN_DEVICE = 9,   // the device string is not in the patcher's table
    BOOTIMG_NOT_FOR_ADAPTER = 10, // the BIOS image is not for this adapter
    BOOTIMG_FCODE_MISMATCH = 11,  // the FCode image's device does not match
    BOOTIMG_BAD_CHECKSUM = 12,    // the BIOS checksum does not hold
    BOOTIMG_NO_HEADER = 23,       // the image does not begin with 0x55 0xAA
};

// The model text area holds at most this many characters, then one space.
constexpr size_t BIOS_MODEL_MAX = 17;

// The BIOS checksum over the image of (byte 2) x 512 bytes: with bUpdate the
// checksum byte is stored first. False when the image is empty or does not lie
// wholly in the bytes (nothing is then stored).
bool ComputeChecksum(bool bUpdate, std::span<uint8_t> m_Data, size_t iOffset);
// The check alone, for bytes that are only read.
bool bios_checksum_holds(std::span<const uint8_t> m_Data, size_t iOffset);
bool isCommonBIOSImage(std::span<const uint8_t> m_Data, size_t iOffset);
bool isBIOSImage(std::span<const uint8_t> m_Data, uint32_t fSize, size_t iOffset);
// 0 or 9; also 9, with nothing written, when the bytes end before the model area.
int UpdateImage(uint32_t subsysDeviceId, uint32_t subsysVendorId, std::span<uint8_t> m_Data, const char *HBAModel,
                const char *TRCString, size_t iOffset);
int UpdateiSCSIImage(uint32_t subsysDeviceId, uint32_t subsysVendorId, std::span<uint8_t> m_Data,
                     const char *HBAModel, const char *TRCString, size_t iOffset);
// 0, 10 or 12.
int Validate(std::span<const uint8_t> m_Data, const char *adapterhwtype, size_t iOffset);

