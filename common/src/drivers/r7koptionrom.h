// Image combining of the multiboot update drivers: the combine loop of each
// family, its dispatcher over the family's table of region codes, the
// per-component placers and the buffer patchers that stamp the adapter's
// subsystem IDs into the Gresk firmware preload area and board configurations.
//
// The update buffer is as large as the validated image and zero-filled by the
// driver. A placer copies a component from image offset O to update-buffer
// offset O; nothing else of the buffer is written but the stamped layout table
// at offset 0, which comes last.
#pragma once

#include <cstdint>
#include <span>

#include "common/src/image/ilt.h"
#include "common/src/image/optionromfile.h"

// Patcher results.
constexpr uint8_t COMBINE_NO_IDENTITY = 9;
constexpr uint8_t COMBINE_INVALID_COMPONENT = 22;

// The combine loops: the number of components placed (codes the family does not
// know counted, not placed), or the first failing family status. totalImages is
// not used.
int16_t CombineImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t totalImages,
                                       short cardType, const sHbaIdentifiers *ids);
int16_t CombineR7KImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t totalImages,
                                          short cardType, const sHbaIdentifiers *ids);
int16_t CombineVarnoImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t totalImages,
                                            short cardType, const sHbaIdentifiers *ids, uint16_t adapterChipRev);
int16_t CombinePrunaImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t totalImages,
                                            short cardType, const sHbaIdentifiers *ids, uint16_t adapterChipRev);
int16_t CombineTolvaImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t totalImages,
                                            short cardType, const sHbaIdentifiers *ids, uint16_t adapterChipRev);
int16_t CombineGreskImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t totalImages,
                                            short cardType, const sHbaIdentifiers *ids, uint16_t adapterChipRev);

// The dispatchers: 0 placed or skipped, else the family's status for the code.
uint8_t CombineImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image, const sHbaIdentifiers *ids);
uint8_t CombineR7KImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                        const sHbaIdentifiers *ids);
uint8_t CombineVarnoImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                          const sHbaIdentifiers *ids);
uint8_t CombinePrunaImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                          const sHbaIdentifiers *ids);
uint8_t CombineTolvaImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                          const sHbaIdentifiers *ids);
uint8_t CombineGreskImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                          const sHbaIdentifiers *ids);

// Placers: 1 done, 0 failed. A component that does not lie wholly inside both
// buffers is not copied (0). `deviceId` is the PCI device ID handed to boot-image
// personalisation; the other placers ignore it and `ids`.
using combine_placer = int32_t (*)(std::span<uint8_t> update, ilt_bytes image, const ILT_Region_t *entry,
                                   const sHbaIdentifiers *ids, uint16_t deviceId);
int32_t UpdateFirmware(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateMPIConfigParams(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateCNAFirmware(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateCNACRBInitRegion(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateCNAPegTuneRegion(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateCNABootLoaderRegion(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *,
                                  uint16_t);
int32_t UpdateR7KBoardConfigRegion(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *,
                                   uint16_t);
int32_t UpdateR7KNICPartition(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateCNANICBootCode(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateResetSequence(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateMiniDumpTemplates(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *,
                                uint16_t);
int32_t UpdateGenericImageRegion(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *,
                                 uint16_t);
// Copy, then the flash layout table locator right after a walkable chain.
int32_t UpdateNICBootCode(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateR7KNICBootCode(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
// Copy and personalise, and (all but the CNA ones) the locator check.
int32_t UpdateFCoEBootCode(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateR7KFCoEBootCode(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateCNAFCoEBootCode(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateR7KiSCSIBootCode(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
int32_t UpdateCNAiSCSIBootCode(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *, uint16_t);
// Gresk: copy, then the matching patcher over the component; 1 when it gives 0.
int32_t UpdateFWAPreloadImageRegion(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *,
                                    uint16_t);
int32_t UpdateFCBoardCfgImageRegion(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *,
                                    uint16_t);
int32_t UpdatePEPBoardCfgImageRegion(std::span<uint8_t>, ilt_bytes, const ILT_Region_t *, const sHbaIdentifiers *,
                                     uint16_t);

// Buffer patchers over one component of `size` bytes (the span's first bytes):
// 0 done (and for no buffer), 9 no identity (PEP: left unchanged, 0), 22 a wrong
// signature, a checksum span or serdes part that does not fit the component, or
// a length other than 0 that does not reach past the checksum at 8.
// The FC board configuration's header stays patched when its serdes part is
// refused.
uint8_t UpdateFWAPreloadBuffer(std::span<uint8_t> buffer, uint32_t size, const sHbaIdentifiers *ids);
uint8_t UpdateFBCBuffer(std::span<uint8_t> buffer, uint32_t size, const sHbaIdentifiers *ids);
uint8_t UpdatePEPBrdCfgBuffer(std::span<uint8_t> buffer, uint32_t size, const sHbaIdentifiers *ids);
