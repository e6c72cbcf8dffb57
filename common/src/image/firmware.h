// Component checks of a multiboot image and of raw firmware files: RISC firmware
// (header and the two-segment raw file), EDC and MPI firmware, the MPI
// configuration parameters, the components recognised by a marker word, the
// Vorda bridge firmware, the multiboot version block and the region checks of
// the two-image-set families. Each check reads the component that a layout-table
// entry locates (never beyond it or the image), writes its version into a record
// and gives a verdict: 1 valid or 0 for a component, 25 to 30 for a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/src/image/ilt.h"
#include "common/src/image/optionromfile.h"

#pragma pack(push, 1)
// RISC firmware header; every 32-bit field big-endian.
struct Fw_Header_t {
    uint32_t preamble[2];
    uint32_t start;
    uint32_t length;       // first segment, in 32-bit words
    uint32_t revision[3];  // major, minor, sub-minor
    uint32_t attribute;
    uint32_t supported;    // supported-device code
    uint32_t attributeEx;
    char notice[36];
    char name[38];         // "Firmware" at name bytes 9 to 16
    uint8_t pad[2];
    uint32_t postamble;
};

// EDC and MPI firmware headers share one layout.
struct EDC_Header_t {
    uint32_t cookie;    // EDC: 0x5555BBBB little-endian
    uint32_t checksum;
    uint32_t start;
    uint32_t length;
    uint8_t revision[4];  // [1] major, [2] minor, [3] sub-minor
    uint32_t reserved;
    uint32_t reserved_2;
    uint32_t attribute;
    uint32_t supported;  // big-endian
};
using Mpi_Header_t = EDC_Header_t;

struct MpiCfg_Header_t {
    uint32_t cookie;  // 0x5555AAAA
    uint32_t checksum;
    uint32_t start;
    uint32_t length;
    uint32_t port0_offset;
    uint32_t port1_offset;
    uint16_t vendor_id;
    uint16_t device_id;
    uint32_t revision;  // bits 16-23 major, 8-15 minor, 0-7 sub-minor
};

// The 32-byte trailer (or NIC firmware header) of the marked components.
struct Bootloader_header {
    uint32_t signature;
    uint8_t version[4];  // major, minor, sub-minor
    uint32_t attributes;
    uint32_t length;
    uint32_t resvd1;
    uint32_t resvd2;
    uint32_t resvd3;
    uint32_t checksum;
};
using CRBinit_header = Bootloader_header;
using Pegtune_header = Bootloader_header;

struct MBIVersion_t {
    char signature[4];  // "ZMBV"
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint8_t versionSubMinor;
    uint8_t build_month;
    uint8_t build_date;
    uint8_t padding;
    uint16_t build_year;
    uint8_t reserved_0[4];
    uint8_t version_string_len;
    char version_string[36];
    uint8_t reserved_1[10];
    uint8_t padding_2;
    uint16_t checksum;
};

// The signature region of the Gresk family.
struct SKTLayout {
    uint32_t Signature;  // 0x534B3830
    uint8_t TestVer;
    uint8_t SubMinorVer;
    uint8_t MinorVer;
    uint8_t MajorVer;
    uint32_t CheckSum;
    uint32_t Length;  // bytes the checksum covers, from byte 0
    uint16_t SubSystemVendorID;
    uint16_t SubSystemDeviceID;
    uint32_t HReserved[11];
    uint16_t EntryCount;
    uint16_t KeySizeCode;
    uint32_t Reserved[15];
    uint32_t Key_1_Exponent;
    uint32_t Key_1_Modulus[64];
    uint32_t TailSignature;
};
#pragma pack(pop)

static_assert(sizeof(Fw_Header_t) == 120);
static_assert(offsetof(Fw_Header_t, length) == 12 && offsetof(Fw_Header_t, revision) == 16 &&
              offsetof(Fw_Header_t, attribute) == 28 && offsetof(Fw_Header_t, supported) == 32 &&
              offsetof(Fw_Header_t, notice) == 40 && offsetof(Fw_Header_t, name) == 76 &&
              offsetof(Fw_Header_t, postamble) == 116);
static_assert(sizeof(EDC_Header_t) == 36 && offsetof(EDC_Header_t, revision) == 16 &&
              offsetof(EDC_Header_t, attribute) == 28 && offsetof(EDC_Header_t, supported) == 32);
static_assert(sizeof(MpiCfg_Header_t) == 32 && offsetof(MpiCfg_Header_t, vendor_id) == 24 &&
              offsetof(MpiCfg_Header_t, revision) == 28);
static_assert(sizeof(Bootloader_header) == 32 && offsetof(Bootloader_header, version) == 4 &&
              offsetof(Bootloader_header, checksum) == 28);
static_assert(sizeof(MBIVersion_t) == 66 && offsetof(MBIVersion_t, build_year) == 10 &&
              offsetof(MBIVersion_t, version_string_len) == 16 && offsetof(MBIVersion_t, version_string) == 17 &&
              offsetof(MBIVersion_t, reserved_1) == 53 && offsetof(MBIVersion_t, checksum) == 64);
static_assert(sizeof(SKTLayout) == 392 && offsetof(SKTLayout, CheckSum) == 8 && offsetof(SKTLayout, Length) == 12 &&
              offsetof(SKTLayout, HReserved) == 20 && offsetof(SKTLayout, EntryCount) == 64 &&
              offsetof(SKTLayout, Reserved) == 68 && offsetof(SKTLayout, Key_1_Exponent) == 128 &&
              offsetof(SKTLayout, Key_1_Modulus) == 132 && offsetof(SKTLayout, TailSignature) == 388);

// Verdicts of the whole-file checks.
constexpr int FW_BAD_CHECKSUM = 25;
constexpr int FW_NOT_FOR_HARDWARE = 27;
constexpr int FW_VALID = 28;
constexpr int FW_TOO_SHORT = 29;
constexpr int FW_RISC_INVALID = 30;

// Supported-device codes of RISC firmware headers.
constexpr uint32_t FW_SUPPORTED_FIRST_CONVERGED = 0x08;
constexpr uint32_t FW_SUPPORTED_FCOE = 0x10;
constexpr uint32_t FW_SUPPORTED_VARNO_FC = 0x20;
constexpr uint32_t FW_SUPPORTED_TOLVA = 0x40;
constexpr uint32_t FW_SUPPORTED_GRESK_EXTRA = 0x80;
constexpr uint32_t FW_EDC_SUPPORTED = 0x20000008;
constexpr uint32_t FW_MPI_SUPPORTED = 0x10000008;
constexpr uint32_t FW_EDC_COOKIE = 0x5555BBBB;
constexpr uint32_t FW_MPICFG_COOKIE = 0x5555AAAA;
constexpr size_t FW_MPICFG_SUM_BYTES = 0x500;
// The work buffer a configuration component must fit.
constexpr size_t FW_MPICFG_MAX = 64 * 1024;
constexpr uint32_t FW_MARK_CRBINIT = 0x40400000;
constexpr uint32_t FW_MARK_PEGTUNE = 0x40400001;
constexpr uint32_t FW_MARK_BOOTLOADER = 0x40400002;
constexpr uint32_t FW_MARK_NIC = 0x40400003;
// Trailer places of the R7K family's fixed-size components.
constexpr size_t FW_R7K_128K_TRAILER = 0x1FFE0;
constexpr size_t FW_R7K_CRBINIT_TRAILER = 0x3FE0;
constexpr uint32_t FW_SKT_SIGNATURE = 0x534B3830;

// ---------------------------------------------------------------------------
// Raw firmware files (the span is the file; `size` is what the caller read).
int validateFirmware(std::span<const uint8_t> data, const char *hardwareType, uint32_t size, uint32_t region);
int isCorrectFirmwareImage(std::span<const uint8_t> data, const char *hardwareType, uint32_t size);
int computeFirmwareChecksum(std::span<const uint8_t> data, uint32_t size);
int ValidateRiscFirmwareGeneric(std::span<const uint8_t> buffer, uint32_t size, MultibootVersions *versions,
                                uint32_t code);
int isVordaFirmwareImage(std::span<const uint8_t> data, const char *hardwareType, int32_t size);
int validateVordaFirmware(std::span<const uint8_t> data, const char *hardwareType, int32_t size, uint32_t region);
int GetVordaFirmwareVersionFromImage(std::span<const uint8_t> data, int32_t size, char *text);

// Multiboot version block: 1 "ZMBV", 0 another block, 27 none.
int isCorrectFirmwareMBImage(std::span<const uint8_t> block, uint32_t size);
int getMBImageVersionInFirmware(std::span<const uint8_t> block, MultibootVersions *versions);

// The RISC firmware header at a component's start; false when it is not wholly inside.
bool GetFirmwareHeader(ilt_bytes image, const ILT_Region_t &region, Fw_Header_t *header);

// ---------------------------------------------------------------------------
// Components located by a region entry: 1 valid, 0 invalid.
int ValidateRiscFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateRiscFirmwareImageGeneric(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v,
                                     uint32_t code);
int ValidateRiscFirmware(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v, uint32_t code);
int ValidateEdcFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateMpiFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateMpiConfigParamImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateBootloaderImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v, uint16_t chipRev);
int ValidateCRBinitImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v, uint16_t chipRev);
int ValidatePegtuneImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v, uint16_t chipRev);
int ValidateR7KFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v, uint16_t chipRev);
int ValidateBootloaderImageGeneric(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateCRBinitImageGeneric(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidatePegtuneImageGeneric(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateNicFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateTolvaSignatureRegion(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateTolvaTrunkingPepFw(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateTolvaPepFw(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateTolvaPepSoftROM(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateTolvaMpiFw(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v);
int ValidateGreskSignatureRegion(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidateMpiFw(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidateMPISoftROM(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidatePepFw(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidatePEPSoftROM(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidatePEPBoardConfig(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidateFwPreloadArea(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidateFcBoardConfig(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidatePCIeSerdes(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int ValidateFcSoftROM(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
// Readers for the per-region display: as their checks, but always 1.
int GetPepFwVersion(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int GetPEPSoftROMVersion(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);
int GetRiscFirmwareVersionFromFlashImage(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v);

// The CRBinit marker of a 16 KB component at its fixed place: 0 valid (the
// installed CRBinit version written), 22 invalid.
int GetAdapterCRBinitVersion(std::span<const uint8_t> component, MultibootVersions *v);
// 1 when the bytes are exactly the text "ZFLT" in any case, else 0.
int ValidateR7KFLTLocator(std::span<const uint8_t> buffer);
