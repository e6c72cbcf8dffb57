// Looking inside flash contents: the PCI expansion-ROM chain of an option ROM,
// the boot images and RISC firmware in it and their version texts, the VPD
// (version keywords rewritten from a new image, checksum, single fields, the
// serial number), the FRU version records of a new image, and the component
// versions of converged and two-image-set adapters kept in the PCI-function
// record. Every parser takes the size of the buffer it walks and stays in it.
#pragma once

#include <cstdint>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sysfs_topology.h"

// The maker's pseudo-images of the older option ROMs (PCI vendor ID of the maker).
constexpr uint16_t DV_ROM_DID_VPD = 1;
constexpr uint16_t DV_ROM_DID_FIRMWARE = 3;
// Code types of the data structure.
constexpr uint8_t DV_CODE_BIOS = 0;
constexpr uint8_t DV_CODE_FCODE = 1;
constexpr uint8_t DV_CODE_PXE = 2;
constexpr uint8_t DV_CODE_EFI = 3;

// Where an older ROM of a single BIOS image keeps its VPD.
constexpr uint32_t DV_SINGLE_BIOS_VPD_AT = 0x1FE00;
// Where the RISC firmware starts in a whole-flash image.
constexpr uint32_t DV_JDXX_FW_IN_IMAGE = 0x80000;

// Component-version bits of dvapi_phy_info::fcoe_valid.
constexpr uint32_t DV_VER_MPI_RUNNING = 0x1;
constexpr uint32_t DV_VER_EDC_RUNNING = 0x2;
constexpr uint32_t DV_VER_MPI_FLASH = 0x4;
constexpr uint32_t DV_VER_EDC_FLASH = 0x8;
constexpr uint32_t DV_VER_NIC_BIOS = 0x10;
constexpr uint32_t DV_VER_NIC_FCODE = 0x20;
constexpr uint32_t DV_VER_NIC_EFI = 0x40;

// ---- image chain ----

// Walks the chain from byte 0. With pimage_by_type it looks for code type
// `ctype`, else with pimage_by_id for the maker's pseudo-image `did`; the
// first match's offset goes out. The image count is always written. 1 found.
uint32_t dvapi_find_image(const uint8_t *buffer, uint32_t size, uint8_t ctype, uint32_t *pimage_by_type, uint16_t did,
                          uint32_t *pimage_by_id, uint32_t *pimage_count);
// The VPD of an older option ROM: 1 with its offset, else 0.
uint32_t dvapi_find_vpd_image(const uint8_t *buffer, uint32_t size, uint32_t *pvpd);
// RISC firmware of jdxx and later: 1 with its start, else 0.
uint32_t dvapi_find_jdxx_fw(const uint8_t *buffer, uint32_t size, uint32_t *pfw_start, uint32_t region);

// ---- version texts ----

// " 9.06.02" style; 1 found (text and, when asked, its length written).
uint32_t dvapi_get_jdxx_fw_version(const uint8_t *buffer, uint32_t size, char *text, uint32_t text_size,
                                   uint32_t *plength, uint32_t region);
// The compressed firmware's version in double quotes; 0 written, 1 not.
uint32_t dvapi_get_fw_version(const uint8_t *buffer, uint32_t size, char *text, uint32_t text_size);
// The FCode version word in double quotes over the text's start, no
// terminator; 0 written, 1 not.
uint32_t dvapi_get_fcode_version(const uint8_t *buffer, uint32_t size, char *text, uint32_t text_size);
// The same word without quotes, terminated, with its length; 1 found.
uint32_t dvapi_get_jdxx_fcode_version(const uint8_t *buffer, uint32_t size, char *text, uint32_t text_size,
                                      uint32_t *plength);
// The first image of code type `ctype` as " 3.16" or "100.01"; 0 written, 1 not.
uint32_t dvapi_get_bootcode_version(const uint8_t *buffer, uint32_t bufsize, uint8_t ctype, char *text,
                                    uint32_t size);

// ---- VPD ----

// V1, V3, V4, V5 rewritten from the new image, then RV; 1 when the walk
// leaves the VPD.
uint32_t dvapi_update_nv_vpd_version(const uint8_t *image, uint32_t image_size, uint8_t *vpd, uint32_t vpd_size,
                                     uint32_t region);
// Copies the adapter's VPD into a new older-chip image with its version
// keywords taken from the image; 1 when the image has no place for it.
uint32_t dvapi_add_vpd_image(uint8_t *image, uint32_t image_size, const uint8_t *vpd, uint32_t vpd_size);
// 0 found (the field copied into `out`), 1 not (out cleared).
uint32_t dvapi_get_field_from_vpd(const uint8_t *vpd, uint32_t vpd_size, const uint8_t *tag, uint16_t tag_size,
                                  uint8_t *out, uint16_t out_size);
// 0 when the sum through RV's checksum byte is zero; 1 otherwise.
uint32_t dvapi_verify_vpd_checksum(const uint8_t *vpd, uint32_t size);
uint32_t dvapi_verify_kz_vpd_checksum(const uint8_t *vpd, uint32_t size);
// The 8-bit sum from the VPD's start through RV's checksum byte into *psum.
// With fix, the checksum byte is first set so that the sum becomes zero.
enum dv_vpd_walk { DV_VPD_SUMMED, DV_VPD_NO_RV, DV_VPD_OUTSIDE };
dv_vpd_walk dvapi_vpd_checksum_walk(uint8_t *vpd, uint32_t size, bool fix, uint8_t *psum);

// ---- adapter ----

uint32_t dvapi_fill_and_update_fru_versions(int handle, dvapi_priv_database *port, const uint8_t *image,
                                            uint32_t size, uint32_t region, uint32_t *pext_stat);

// The region-version list of the valid component versions; it holds room for
// `list_size` bytes. Result 0, extended status 0.
uint32_t dvapi_copy_fcoe_versions(const dvapi_phy_info *phy, EXT_ADAPTERREGIONVERSION *list, uint32_t list_size,
                                  uint32_t *pext_stat);
// The flash MPI and PEP versions of the active image set.
void dvapi_get_flash_mpi_pep_versions(int handle, dvapi_priv_database *port, uint8_t mpi[4], uint8_t pep[4]);
