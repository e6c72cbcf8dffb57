// The PCI expansion ROM image chain of a boot-code component: predicates on an
// image's records and on a position, the one chain walk, the chain validators and
// personalisers, the file-based header reader and the debug printout.
//
// A component is handed over as a span: the walk never leaves it. A position
// that holds no PCI image, an image that does not lie wholly inside the
// component, and a non-last image of length 0 all end the walk as broken, as a
// data image in the chain does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "common/core/core_optrom.h"

// Predicates and fields of a data structure.
uint8_t IsBiosImage(const Pci_Data_t *data);
uint8_t IsFcodeImage(const Pci_Data_t *data);
uint8_t IsPXEImage(const Pci_Data_t *data);
uint8_t IsEfiImage(const Pci_Data_t *data);
uint8_t IsLastImage(const Pci_Data_t *data);
// Device ID not 1, 2 or 3 (those mark data images).
uint8_t IsDriverImage(const Pci_Data_t *data);
uint8_t IsVendorImage(const Pci_Data_t *data);
uint32_t GetImageLength(const Pci_Data_t *data);
uint32_t GetDataLength(const Pci_Data_t *data);
uint32_t GetDataOffset(const Pci_Header_t *header);
// 1 when the bytes begin with the text (its zero not compared), else 0.
uint8_t CompareSignature(std::span<const uint8_t> signature, const char *value);

// Predicates on a position; `buf` runs from the position on.
bool IsThisPciImage(std::span<const uint8_t> buf);
bool IsThisBiosImage(std::span<const uint8_t> buf);
bool IsThisEFIImage(std::span<const uint8_t> buf);
bool IsThisFcodeImage(std::span<const uint8_t> buf);
bool IsThisPXEImage(std::span<const uint8_t> buf);
bool IsThisLastImage(std::span<const uint8_t> buf);
uint32_t ImageSectorLength(std::span<const uint8_t> buf);

// Whole-chain operations; the span is the component.

// The offset just after the image flagged last; none when the chain is broken.
std::optional<size_t> GetBootCodeEnd(std::span<const uint8_t> buffer);
// Copies the header (when its bytes are there) and, after 0x55 0xAA, the data
// structure; true for "PCIR", a driver image and a code type of 0 to 3.
bool GetHeaderAndData(std::span<const uint8_t> buf, Pci_Header_t *header, Pci_Data_t *data);
bool ValidateFCoEPciHeaders(std::span<const uint8_t> buf, uint16_t deviceID);
bool ValidateiSCSIPciHeaders(std::span<const uint8_t> buf, uint16_t deviceID);
bool ValidateNICPciHeaders(std::span<const uint8_t> buf, uint16_t deviceID);
bool ValidateNICPartitionPciHeaders(std::span<const uint8_t> buf, uint16_t deviceID);
// 0, 9, 10, 12 or 22 (a broken chain).
uint8_t UpdateAllPciHeaders(std::span<uint8_t> buf, uint32_t ssvid, uint32_t ssdid, uint16_t deviceID,
                            const char *model);
uint8_t UpdateiSCSIPciHeaders(std::span<uint8_t> buf, uint32_t ssvid, uint32_t ssdid, uint16_t deviceID,
                              const char *model);
// Reads the 32-byte header at `start` and the data structure it points to.
bool GetFileImageHeader(FILE *fp, Pci_Header_t *header, Pci_Data_t *data, long start);
void PrintDataStructure(const Pci_Header_t *h, const Pci_Data_t *p, int image);
// 31 for no image start, else 0 for the device (or any device of chip type 20), 10 otherwise.
uint8_t ValidateBIOS(std::span<const uint8_t> buf, uint16_t deviceID);

// The results of the personalisers beyond those of the image functions.
constexpr uint8_t PCI_CHAIN_BROKEN = 22;
constexpr uint8_t BIOS_NO_IMAGE = 31;
