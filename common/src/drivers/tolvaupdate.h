// The Tolva update drivers: offline (the running firmware is not asked to take
// the new image) and secured online (in a flash-update session, activated at
// the end). Both write the image set not in force, read every region back,
// and only then switch the image-status records to the written set.
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"

// Statuses of the two drivers besides those of the image checks.
constexpr int32_t TOLVA_REBOOT = 201;
constexpr int32_t TOLVA_NO_LAYOUT = 38;
constexpr int32_t TOLVA_SET_UNKNOWN = 36;
constexpr int32_t TOLVA_NO_STATUS_REGION = 115;
constexpr int32_t TOLVA_STATUS_PRIMARY = 514;
constexpr int32_t TOLVA_STATUS_SECONDARY = 515;
constexpr int32_t TOLVA_LOCKDOWN = 467;
constexpr int32_t TOLVA_ACTIVATION_ERROR = 523;
constexpr int32_t TOLVA_ACTIVATION_FAILED = 524;
constexpr int32_t TOLVA_SESSION_BUSY = 525;
constexpr int32_t TOLVA_NO_ONLINE_UPDATE = 1203;

// The write order's slot count and how many of its slots hold codes.
constexpr uint32_t TOLVA_SEQUENCE_SIZE = 14;
constexpr uint32_t TOLVA_SEQUENCE_CODES = 11;

// 0 after a complete run (also with a reboot pending or VPD errors), or a
// failure status; nothing on the set in force is written before the switch.
int32_t TolvaFlashUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset);
// 0 written and activated, 201 written with a reboot pending, or a failure.
int32_t TolvaOnlineFlashUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset);

// Zeroes the slots and fills the first 11 with the write order.
void InitTolvaFlashUpdateSequence(std::span<uint32_t> uFlashUpdateArraySequence, uint32_t chipRevision);
// The four VPD copies for set 1 and set 2 alike; any other set leaves the
// array as it was. At most the span's slots are written.
void InitTolvaVpdUpdateSequence(std::span<uint32_t> uFlashUpdateArraySequence, uint32_t chipRevision,
                                uint32_t initImageSet);
// Zeroes the slots, then the 13 codes of the set's region list (only logged
// by the online driver). Returns 0.
int32_t InitTolvaSecuredOnlineFlashUpdateSequence(std::span<uint32_t> uFlashUpdateArraySequence,
                                                  uint32_t chipRevision, uint32_t initImageSet);
