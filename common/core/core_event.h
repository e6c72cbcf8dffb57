// The polls that keep the adapter database current while the core polling
// loop runs: queued driver events, port states and failover path changes.
// Each returns 0, or -2 when the database must be rebuilt; in single-user
// mode the rebuild is deferred instead and the result is 0.
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"

// DeviceStatus bits of the polls.
constexpr int32_t SDM_STATUS_LIP = 0x4;
constexpr int32_t SDM_STATUS_LINK_UP = 0x8;
constexpr int32_t SDM_STATUS_FABRIC_CHANGE = 0x10;
constexpr int32_t SDM_STATUS_DPORT = 0x200;
constexpr int32_t SDM_STATUS_LINK_LOSS_REPORTED = 0x1000;
constexpr int32_t SDM_STATUS_NOTIFYING = 0x8000;
constexpr int32_t SDM_STATUS_FEC_ACTIVE = 0x10000;
constexpr uint32_t CORE_AEN_MAX = 64;

// What the event poll does with one public event code.
struct core_event_row {
    uint32_t code;
    const char *text;
    int32_t set;    // status bits set
    int32_t clear;  // status bits cleared (before setting)
    bool rebuild;
};
// The row of a code; codes without one get the "**Unknown**" row.
const core_event_row &core_event_of(uint32_t code);

// The status bit of a second link state (LinkState2) of 1, 4, 5 or 6; 0 for others.
int32_t core_link_state2_bit(uint16_t linkState2);

// Applies one port's events as SDGetAen handed them out (`count` as it
// reported, at most 64 and at most the records there are) to its status,
// raising the alarm when it changes; whether an event asks for a rebuild.
bool core_apply_events(SDMDevice *dev, std::span<const ASYNCEVENT> events, uint32_t count);

int CoreHandleAEN();
int CoreHandlePortStateChange();
int CoreHandleLunPathChange();
