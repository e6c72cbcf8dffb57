// The version records that the image walks and the installed-version readers
// fill and the comparisons read: multiboot versions (Existing: the adapter's,
// New: the image's), per-component flash versions, the component selector, and
// the identity of the adapter being updated. Plain members in their declared
// order, no behaviour; the owner clears a record before any producer fills it,
// and producers write members by name: the installed MPI firmware and MPI
// configuration triples are declared minor first.
#pragma once

#include <cstddef>
#include <cstdint>

// Filled member by member from several places: the table header gives the New multiboot triple,
// the FF version and the build date, and each boot-code chain's PCI data structures give New major
// and minor pairs. When the caller passes no record, the per-family walks write into a zeroed
// local copy instead, so their results are then dropped.
struct MultibootVersions {
    uint8_t ExistingPxeBootVersionMajor;
    uint8_t ExistingPxeBootVersionMinor;
    uint8_t NewPxeBootVersionMajor;
    uint8_t NewPxeBootVersionMinor;
    uint8_t ExistingNicFCodeVersionMajor;
    uint8_t ExistingNicFCodeVersionMinor;
    uint8_t NewNicFCodeVersionMajor;
    uint8_t NewNicFCodeVersionMinor;
    uint8_t ExistingNicEfiVersionMajor;
    uint8_t ExistingNicEfiVersionMinor;
    uint8_t NewNicEfiVersionMajor;
    uint8_t NewNicEfiVersionMinor;
    uint8_t ExistingiSCSIEfiVersionMajor;
    uint8_t ExistingiSCSIfiVersionMinor;
    uint8_t NewiSCSIEfiVersionMajor;
    uint8_t NewiSCSIEfiVersionMinor;
    uint8_t ExistingiSCSIFCodeVersionMajor;
    uint8_t ExistingiSCSIFcodeVersionMinor;
    uint8_t NewiSCSIFCodeVersionMajor;
    uint8_t NewiSCSIFCodeVersionMinor;
    uint8_t ExistingiSCSIBiosVersionVersionMajor;
    uint8_t ExistingiSCSIBiosVersionMinor;
    uint8_t NewiSCSIBiosVersionMajor;
    uint8_t NewiSCSIBiosVersionMinor;
    uint8_t ExistingBiosVersionMajor;
    uint8_t ExistingBiosVersionMinor;
    // The R7K FCoE, Varno FC and Tolva rows write this pair for both x86 BIOS and PXE images. The
    // first converged FCoE row writes it for x86 BIOS only and refuses PXE.
    uint8_t NewBiosVersionMajor;
    uint8_t NewBiosVersionMinor;
    uint8_t ExistingFCodeVersionMajor;
    uint8_t ExistingFCodeVersionMinor;
    uint8_t NewFCodeVersionMajor;
    uint8_t NewFCodeVersionMinor;
    uint8_t ExistingEFIVersionMajor;
    uint8_t ExistingEFIVersionMinor;
    uint8_t NewEFIVersionMajor;
    uint8_t NewEFIVersionMinor;
    uint8_t ExistingFCoEBiosVersionMajor;
    uint8_t ExistingFCoEBiosVersionMinor;
    uint8_t NewFCoEBiosVersionMajor;
    uint8_t NewFCoEBiosVersionMinor;
    uint8_t ExistingFCoEFCodeVersionMajor;
    uint8_t ExistingFCoEFCodeVersionMinor;
    uint8_t NewFCoEFCodeVersionMajor;
    uint8_t NewFCoEFCodeVersionMinor;
    uint8_t ExistingFCoEEFIVersionMajor;
    uint8_t ExistingFCoEEFIVersionMinor;
    uint8_t NewFCoEEFIVersionMajor;
    uint8_t NewFCoEEFIVersionMinor;
    uint8_t ExistingRiscFwVersionMajor;
    uint8_t ExistingRiscFwVersionMinor;
    uint8_t ExistingRiscFwVersionSubMinor;
    uint8_t NewRiscFwVersionMajor;
    uint8_t NewRiscFwVersionMinor;
    uint8_t NewRiscFwVersionSubMinor;
    uint8_t ExistingFCoERiscFwVersionMajor;
    uint8_t ExistingFCoERiscFwVersionMinor;
    uint8_t ExistingFCoERiscFwVersionSubMinor;
    uint8_t NewFCoERiscFwVersionMajor;
    uint8_t NewFCoERiscFwVersionMinor;
    uint8_t NewFCoERiscFwVersionSubMinor;
    uint8_t ExistingMpiFwVersionMinor;
    uint8_t ExistingMpiFwVersionMajor;
    uint8_t ExistingMpiFwVersionSubMinor;
    uint8_t NewMpiFwVersionMajor;
    uint8_t NewMpiFwVersionMinor;
    uint8_t NewMpiFwVersionSubMinor;
    uint8_t ExistingEdcFwVersionMajor;
    uint8_t ExistingEdcFwVersionMinor;
    uint8_t ExistingEdcFwVersionSubMinor;
    uint8_t NewEdcFwVersionMajor;
    uint8_t NewEdcFwVersionMinor;
    uint8_t NewEdcFwVersionSubMinor;
    uint8_t ExistingMultibootVersionMajor;
    uint8_t ExistingMultibootVersionMinor;
    uint8_t ExistingMultibootVersionSubMinor;
    // Every walk fills this triple from the header's imageVersion bytes 0, 1 and 2 before it
    // checks any region.
    uint8_t NewMultibootVersionMajor;
    uint8_t NewMultibootVersionMinor;
    uint8_t NewMultibootVersionSubMinor;
    uint8_t ExistingMpiCfgVersionMinor;
    uint8_t ExistingMpiCfgVersionMajor;
    uint8_t ExistingMpiCfgVersionSubMinor;
    uint8_t NewMpiCfgVersionMajor;
    uint8_t NewMpiCfgVersionMinor;
    uint8_t NewMpiCfgVersionSubMinor;
    uint8_t ExistingBootlaoderVersionMajor;
    uint8_t ExistingBootlaoderVersionMinor;
    uint8_t ExistingBootlaoderVersionSubMinor;
    uint8_t NewBootlaoderVersionMajor;
    uint8_t NewBootlaoderVersionMinor;
    uint8_t NewBootlaoderVersionSubMinor;
    uint8_t ExistingCRBinitVersionMajor;
    uint8_t ExistingCRBinitVersionMinor;
    uint8_t ExistingCRBinitVersionSubMinor;
    uint8_t NewCRBinitVersionMajor;
    uint8_t NewCRBinitVersionMinor;
    uint8_t NewCRBinitVersionSubMinor;
    uint8_t ExistingPegtuneVersionMajor;
    uint8_t ExistingPegtuneVersionMinor;
    uint8_t ExistingPegtuneVersionSubMinor;
    uint8_t NewPegtuneVersionMajor;
    uint8_t NewPegtuneVersionMinor;
    uint8_t NewPegtuneVersionSubMinor;
    uint8_t ExistingR7KFirmwareVersionMajor;
    uint8_t ExistingR7KFirmwareVersionMinor;
    uint8_t ExistingR7KFirmwareVersionSubMinor;
    uint8_t NewR7KFirmwareVersionMajor;
    uint8_t NewR7KFirmwareVersionMinor;
    uint8_t NewR7KFirmwareVersionSubMinor;
    // The Varno, Pruna and Tolva walks copy these from the header's imageBuildMonth, imageBuildDay
    // and imageBuildYear. The year is 16 bits wide and is stored as the header gives it.
    uint8_t ImageBuildMonth; uint8_t ImageBuildDay;
    uint16_t ImageBuildYear;
    uint8_t ExistingFFVersionMajor;
    uint8_t ExistingFFVersionMinor;
    uint8_t ExistingFFVersionBuild;
    uint8_t ExistingFFVersionSubBuild;
    uint8_t NewFFVersionMajor;
    uint8_t NewFFVersionMinor;
    // The Varno and Tolva walks write the New FF version from the header: NewFFVrsionBuild gets
    // ffvBuild and NewFFVrsionSubBuild gets ffvSubminor.
    uint8_t NewFFVrsionBuild;
    uint8_t NewFFVrsionSubBuild;
    uint8_t ExistingMultibootVersionBuild; uint8_t NewMultibootVersionBuild;
    // Only the Tolva walk sets this. It takes the header's actcomplevel when the table version is
    // above 4, else 0xFF. A version-4 table gives 0xFF; a version-5 table gives its own level.
    uint8_t ActivationCompatibilityLevel;
    // The header's table version. The Tolva walk writes it before any region is checked, so it is
    // set even when a region then fails.
    uint16_t IltTableVersion;
};

// The Gresk and generic counterpart of MultibootVersions. It holds one image-wide block copied
// from the header (version triple, FF version, build date). Then come per-region-kind groups,
// mostly a region type, version parts and a swap-mode card type, filled by the region validators
// and by the per-region display. When none is passed, the walks fill a zeroed local record.
struct FlashComponentVersion {
    uint8_t ImageMajorVersion; uint8_t ImageMinorVersion; uint8_t ImageSubMinorVersion;
    uint8_t FFVMajorVersion; uint8_t FFVMinorVersion; uint8_t FFVSubMinorVersion; uint8_t FFVBuildVersion;
    uint8_t ImageBuildMonth; uint8_t ImageBuildDay; uint16_t ImageBuildYear;
    uint8_t ImageStatusMajorVersion; uint8_t ImageStatusMinorVersion; uint8_t ImageStatusSubminorVersion;
    uint8_t AuxImageStatusMajorVersion;
    uint8_t AuxImageStatusMinorVersion;
    uint8_t AuxImageStatusSubminorVersion;
    uint8_t PEPRegionType;
    uint8_t PEPFwMajorVersion;
    uint8_t PEPFwMinorVersion;
    uint8_t PEPFwSubminorVersion;
    uint8_t PEPFwTestVersion;
    uint8_t SwapModeCardTypePEPFw;
    uint8_t PEPSoftROMRegionType;
    uint8_t PEPSoftROMMajorVersion;
    uint8_t PEPSoftROMMinorVersion;
    uint8_t PEPSoftROMSubminorVersion;
    uint8_t PEPSoftROMTestVersion;
    uint8_t SwapModeCardTypePEPSoftROM;
    uint8_t PEPBoardCfgRegionType;
    uint8_t PEPBoardCfgMajorVersion;
    uint8_t PEPBoardCfgMinorVersion;
    uint8_t PEPBoardCfgSubminorVersion;
    uint8_t PEPBoardCfgTestVersion;
    uint8_t SwapModeCardTypePEPBrdCfg;
    uint8_t FwAreaRegionType;
    uint8_t FwAreaMajorVersion;
    uint8_t FwAreaMinorVersion;
    uint8_t FwAreaSubminorVersion;
    uint8_t FwAreaTestVersion;
    uint8_t SwapModeCardTypeFwArea;
    uint8_t FCBoardCfgRegionType;
    uint8_t FCBoardCfgMajorVersion;
    uint8_t FCBoardCfgMinorVersion;
    uint8_t FCBoardCfgSubminorVersion;
    uint8_t FCBoardCfgTestVersion;
    uint8_t SwapModeCardTypeFCBrdCfg;
    uint8_t MPIFwRegionType;
    uint8_t MPIFwMajorVersion;
    uint8_t MPIFwMinorVersion;
    uint8_t MPIFwSubminorVersion;
    uint8_t MPIFwTestVersion;
    uint8_t SwapModeCardTypeMPIFw;
    uint8_t MPISoftROMRegionType;
    uint8_t MPISoftROMMajorVersion;
    uint8_t MPISoftROMMinorVersion;
    uint8_t MPISoftROMSubminorVersion;
    uint8_t MPISoftROMTestVersion;
    uint8_t SwapModeCardTypeMPISoftROM;
    uint8_t PCIeSerdesRegionType;
    uint8_t PCIeSerdesMajorVersion;
    uint8_t PCIeSerdesMinorVersion;
    uint8_t PCIeSerdesSubminorVersion;
    uint8_t PCIeSerdesTestVersion;
    uint8_t SwapModeCardTypePCIeSerdes;
    uint8_t FCSoftROMRegionType;
    uint8_t FCSoftROMMajorVersion;
    uint8_t FCSoftROMMinorVersion;
    uint8_t FCSoftROMSubminorVersion;
    uint8_t FCSoftROMTestVersion;
    uint8_t SwapModeCardTypeFCSoftROM;
    uint8_t FCFwRegionType;
    uint8_t FCFwMajorVersion;
    uint8_t FCFwMinorVersion;
    uint8_t FCFwSubminorVersion;
    uint8_t SwapModeCardTypeFCFw;
    // The boot-code reader for this record writes only the Bios, FCode and EFI major and minor
    // members, and x86 BIOS and PXE images both land in the Bios pair. That reader does not touch
    // the sub-minor members of these groups.
    uint8_t BiosRegionType;
    uint8_t BiosMajorVersion;
    uint8_t BiosMinorVersion;
    uint8_t BiosSubminorVersion;
    uint8_t SwapModeCardTypeBios;
    uint8_t FCodeRegionType;
    uint8_t FCodeMajorVersion;
    uint8_t FCodeMinorVersion;
    uint8_t FCodeSubminorVersion;
    uint8_t SwapModeCardTypeFCode;
    uint8_t EFIRegionType;
    uint8_t EFIMajorVersion;
    uint8_t EFIMinorVersion;
    uint8_t EFISubminorVersion;
    uint8_t SwapModeCardTypeEFI;
    uint8_t BiosExpRegionType;
    uint8_t BiosExpMajorVersion;
    uint8_t BiosExpMinorVersion;
    uint8_t BiosExpSubminorVersion;
    uint8_t SwapModeCardTypeBiosExp;
    uint8_t FCodeExpRegionType;
    uint8_t FCodeExpMajorVersion;
    uint8_t FCodeExpMinorVersion;
    uint8_t FCodeExpSubminorVersion;
    uint8_t SwapModeCardTypeFCodeExp;
    uint8_t EFIExpRegionType;
    uint8_t EFIExpMajorVersion;
    uint8_t EFIExpMinorVersion;
    uint8_t EFIExpSubminorVersion;
    uint8_t SwapModeCardTypeEFIExp;
    uint8_t SktRegionType;
    uint8_t SktMajorVersion;
    uint8_t SktMinorVersion;
    uint8_t SktSubminorVersion;
    uint8_t SwapModeCardTypeSkt;
    uint8_t CrbInitRegionType;
    uint8_t CrbinitMajorVersion;
    uint8_t CrbinitMinorVersion;
    uint8_t CrbinitSubMinorVersion;
    uint8_t PegtuneRegionType;
    uint8_t PegtuneMajorVersion;
    uint8_t PegtuneMinorVersion;
    uint8_t PegtuneSubMinorVersion;
    uint8_t ImageBuildVersion;
    // Only the Gresk walk sets this, by the same rule as in MultibootVersions: actcomplevel when
    // the table version is above 4, else 0xFF.
    uint8_t ActivationCompatibiltyLevel;
    uint16_t IltTableVersion;
    uint8_t Reserved[127];
};

// Members run from 1 to 15 with no 0, so a zero-initialised selector matches none of them.
enum _FlashComponent {
    FC_BOOTCODE = 1,      // BIOS, FCode and EFI boot code, compared in that order
    FC_BOOTCODE_EXP = 2,  // the boot code expansion versions
    MPI_SOFTROM = 3,
    PCIE_SERDES = 4,
    PEP_BRDCFG = 5,
    FC_BRDCFG = 6,
    FC_PRELOAD = 7,       // the firmware preload area
    FC_SOFTROM = 8,
    PEP_SOFTROM = 9,
    PEP_FW = 10,
    MPI_FW = 11,
    FC_RISC_FW = 12,
    FCOE_RISC_FW = 13,    // no member group in FlashComponentVersion
    CRB_INIT = 14,
    PEP_TUNE = 15,
};

// Passed by pointer to the Tolva, Gresk and generic checks and to the per-region display, which
// read only deviceTRC and chipRev; a null pointer makes both read as 0.
struct sHbaIdentifiers {
    uint32_t vendorId;      // subsystem vendor ID, from the adapter's NVRAM
    uint32_t deviceId;      // subsystem device ID, from the adapter's NVRAM
    uint32_t deviceNumber;  // instance number
    uint32_t region;        // region of the pending option-ROM request (0 or 0xFF: whole flash)
    uint32_t bufSize;
    // Used as the boot-code kind for Tolva boot code, and as the device ID looked up in the FC
    // boot-code list for Gresk boot code.
    uint16_t deviceTRC;     // PCI device ID
    // The Tolva and Gresk walks read this as the revision their chip filter compares each region
    // with.
    uint16_t chipRev;
    char acHBAModel[32];    // model text, NUL-terminated
    uint8_t reserved[224];
    uint16_t cardType;
    int32_t iReserved[253];
};
