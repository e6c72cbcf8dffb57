// The persistent store's writer and its list and delete calls, over every
// driver module that keeps a persistent configuration.
#pragma once

#include <cstdint>

#include "sdmapi/dv_store_line.h"

// Merge the caller's list into the store's, keyed by target port name: a
// stored target the caller no longer lists is dropped, one it lists is
// updated, a new one takes the first empty entry (dropped when there is none).
void update_new_targets_from_user(FOPORTSUMMARYLISTBUFFER *store, const FOPORTSUMMARYLISTBUFFER *user);
void update_new_luns_from_user(FOLUNDATALIST *store, const FOLUNDATALIST *user);
// 0 with the first slot whose port name is zero, 1 when all 32 are used.
uint32_t dvapi_get_free_conf_inst(const HbaList *table, uint32_t *slot);
// Appends `name` to the first `*count` names of `list` (room for 32) unless
// it is there already; a 33rd distinct name is not kept.
uint32_t AddUniqueTargetToPersistentList(const uint8_t (&name)[8], uint8_t (*list)[8], uint32_t *count);

uint32_t ISDFoGetPersistentDeviceEntryList(uint8_t (*names)[8]);
uint32_t ISDFoDeletePersistentDeviceEntry(const uint8_t *port_name);
uint32_t ISDFoGetPersistentTargetEntryList(uint8_t (*names)[8]);
uint32_t ISDFoDeletePersistentTargetEntry(const uint8_t *node_name);
