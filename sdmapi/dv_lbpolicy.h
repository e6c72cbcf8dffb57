// Per-target load-balancing types: live through the failover driver, or kept
// as tokens in the new persistent store's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sdmapi/dv_core.h"

constexpr uint8_t DV_FO_GET_LB_POLICY = 0xD3;
constexpr uint8_t DV_FO_SET_LB_POLICY = 0xD4;
// Entries of the list exchanged with the driver and the callers, and of the
// whole-store list the store writer carries the types over in.
constexpr uint32_t FO_LB_ENTRIES = 256;
constexpr uint32_t FO_LB_ALL_ENTRIES = 8192;
// Keys 0-255 keep the tokens of one type apart.
constexpr uint32_t FO_LB_KEYS = 256;

struct FOLBPOLICYENTRY {
    uint8_t TargetName[8];
    uint32_t LbType;
    uint32_t Reserved[3];
};
static_assert(sizeof(FOLBPOLICYENTRY) == 24 && offsetof(FOLBPOLICYENTRY, LbType) == 8);

struct FOLBPOLICYLIST {
    uint16_t Instance; // towards the driver the port's drvr_inst
    uint16_t EntryCount;
    uint8_t Reserved[28];
    FOLBPOLICYENTRY Entry[FO_LB_ENTRIES];
};
static_assert(sizeof(FOLBPOLICYLIST) == 6176 && offsetof(FOLBPOLICYLIST, Entry) == 32);

// The whole-store form: `Instance` is the port's position in the port list.
struct FOLBPOLICYLIST_ALL {
    uint16_t Instance;
    uint16_t EntryCount;
    uint8_t Reserved[28];
    FOLBPOLICYENTRY Entry[FO_LB_ALL_ENTRIES];
};
static_assert(sizeof(FOLBPOLICYLIST_ALL) == 196640 && offsetof(FOLBPOLICYLIST_ALL, Entry) == 32);

uint32_t ISDFoGetLBPolicy(uint32_t handle, uint16_t instance, FOLBPOLICYLIST *list, uint16_t persistent);
uint32_t ISDFoSetLBPolicy(uint32_t handle, uint16_t instance, FOLBPOLICYLIST *list, uint16_t persistent);

// The persistent half of both calls (`set` 0 get, 1 set).
uint32_t dvfoapi_get_set_lbtype(uint32_t handle, uint16_t instance, FOLBPOLICYLIST *list, uint8_t set);

// Fills `entries` (from index 0, `count` the number read) from the store
// text's tokens, at most `capacity` of them. 0 when at least one was read;
// 0x20000075 when none (nothing written); 0x20000078 for a malformed token or
// one more than `capacity`.
uint32_t dvfoapi_get_lbtype(uint16_t &count, std::span<FOLBPOLICYENTRY> entries, std::string_view text,
                            size_t capacity);
// Sets one target's type in the text (type 0 removes its token). 0 with the
// text rebuilt; 0x20000078 for a malformed token or a text that would not fit
// the store (the text is then as it was).
uint32_t dvfoapi_set_lbtype(const uint8_t (&name)[8], uint32_t type, std::string &text);
// The lowest key that no token of `type` uses (256 when all are).
uint32_t dvfoapi_get_lbtype_key(uint32_t type, uint32_t *key, std::string_view text);

// Sets the entries' types in the text in order; the first failure ends it.
uint32_t dvfoapi_apply_lbtypes(std::span<const FOLBPOLICYENTRY> entries, std::string &text);

// The whole-store forms the store writer uses.
uint32_t dvfoapi_set_all_lbtype(const FOLBPOLICYLIST_ALL *list, std::string text);
uint32_t dvfoapi_get_all_lbtype(FOLBPOLICYLIST_ALL *list, std::string_view text);

// The port's driver's store text, read and stored.
uint32_t dvfoapi_get_data(const dvapi_priv_database *port, std::string &text);
uint32_t dvfoapi_set_data(const dvapi_priv_database *port, const std::string &text, uint8_t flag);
