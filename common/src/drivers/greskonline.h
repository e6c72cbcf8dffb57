// The online update of Gresk adapters: the image set not in force is written
// region by region and read back, the BIOS defaults and board values of the set
// in force are kept, the set's memo block is rewritten, the image and aux status
// records are switched, and the new firmware is activated or left for a reboot.
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"
#include "common/src/image/optionromfile.h"

// Statuses of the update besides those of its validation.
constexpr int32_t GRESK_REBOOT = 201;
constexpr int32_t GRESK_STATUS_SWITCH = 203;
constexpr int32_t GRESK_AUX_SWITCH = 204;
constexpr int32_t GRESK_LOCKDOWN = 467;
constexpr int32_t GRESK_ACTIVATION_ERROR = 523;
constexpr int32_t GRESK_ACTIVATION_FAILED = 524;
constexpr int32_t GRESK_SESSION_BUSY = 525;
constexpr int32_t GRESK_MEMO_FAILED = 526;
constexpr int32_t GRESK_NO_ONLINE_UPDATE = 1203;

// The order table's length and how many of its positions hold codes.
constexpr uint32_t GRESK_SEQUENCE_SIZE = 20;
constexpr uint32_t GRESK_SEQUENCE_CODES = 16;

// 0 written and activated (or nothing to write); 201 written, a reboot
// activates it; 523 written, the activation answered the generic error; any
// other value failed. DisableReset is only traced; uPrimaryOnly is not used.
int32_t GreskOnlineFlashUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset,
                               int32_t uPrimaryOnly);
// Zeroes the array, then the set's 16 codes in write order (set 1 or 2; any
// other set leaves the zeros).
void InitOnlineFlashUpdateSequenceForGreskAdapter(std::span<uint32_t> uFlashUpdateArraySequence,
                                                  uint32_t chipRevision, uint32_t initImageSet);
// The memo block of the set the update has just written (the set not in force
// by the caller's active-sets record), the region read until two reads agree
// and read back after the write: 0, 8, 526 (also for reads that never agree),
// or the region's size or read status.
struct SD_ACTIVE_REGIONS;
int32_t UpdateGreskFlashMemoBlockRegion(SDMDevice *pDevice, const FlashComponentVersion *pFlashImageComponents,
                                        const SD_ACTIVE_REGIONS *pActiveRegions);
// No caller: makes set uSetActiveRegion (1 or 2) the one in force, or on TRC
// type 27 with a component request flips those components: 0, 8, 286, 121,
// 203, 204, or the active-sets read's failure.
int32_t SetAdapterActiveRegion(SDMDevice *pDevice, uint8_t uSetActiveRegion, uint8_t uComponentUpdate);
