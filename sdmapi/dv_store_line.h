// The persistent store's line: per adapter slot its port name, and per target
// the names, port id, multipath control and the LUN masks, as
// "scsi-dva<N>-..." tokens ending in a backslash and a semicolon. The LUN-mask
// codec is shared with the old store's inline list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sdmapi/dv_failover.h"

constexpr uint32_t DV_HBALIST_SLOTS = 32;

struct HbaListEntry {
    uint8_t Reserved[8];
    uint8_t PortName[8]; // all zero: no adapter
    FOPORTSUMMARYLISTBUFFER *targets;
    FOLUNDATALIST *luns;
};

struct HbaList {
    HbaListEntry Entry[DV_HBALIST_SLOTS];
    uint8_t Text[256];
};

// Gives the first `n` slots cleared lists: 0, or 1 when memory runs out (what
// was taken stays for the free).
int dvapi_alloc_hbalist_databufs(HbaList *table, uint32_t n);
void dvapi_free_hbalist_databufs(HbaList *table, uint32_t n);

// A cleared table with lists in all 32 slots, freed with it.
class dv_hbalist {
public:
    dv_hbalist();
    ~dv_hbalist();
    dv_hbalist(const dv_hbalist &) = delete;
    dv_hbalist &operator=(const dv_hbalist &) = delete;
    // False when memory ran out.
    bool ok() const { return ok_; }
    HbaList *get() { return &t_; }

private:
    HbaList t_;
    bool ok_;
};

// Masks of 256 LUNs, highest first, as 64 hex digits. The readers take the
// digits at the start of `mask` and return false (nothing changed) when there
// are not 64 of them.
bool dvapi_read_default_preferred(std::string_view mask, FOEXTERNALLUNDATAENTRY *lun, uint16_t highest);
bool dvapi_read_default_disabled(std::string_view mask, FOEXTERNALLUNDATAENTRY *lun, uint16_t highest);
// Append the mask; the preferred writer returns the preferred LUNs of the range.
uint16_t dvapi_write_default_preferred(std::string &out, const FOEXTERNALLUNDATAENTRY *lun, uint16_t highest);
void dvapi_write_default_disabled(std::string &out, const FOEXTERNALLUNDATAENTRY *lun, uint16_t highest);

// One target token of slot N at position *pos. 0; 0x20000078 for a token
// that is malformed, names a LUN group that is not one of 256..3840, or
// would pass the 256th target.
uint32_t dvapi_get_dev_data_from_token(uint32_t slot, std::string_view token, HbaList *table, uint16_t *pos);
// All 32 slots, LUN bytes preset. 0x20000078 no text / no "scsi-dva";
// 0x20000076 a text that starts with a digit; 0x20000064 a slot without lists.
uint32_t dvapi_get_data_from_line(std::string_view text, HbaList *table);
// Only the adapter with `wwpn`, into slot 0.
uint32_t dvapi_get_data_from_line_for_wwpn(std::string_view text, HbaList *table, const uint8_t (&wwpn)[8]);
// The line of every slot with a port name (mode 1 target names, 2 LUN names,
// 0 adapters only), ended by a line feed. 0; 0x20000078 when it would not fit
// the store's text (nothing is written to `out` then).
uint32_t dvapi_set_data_to_line(const HbaList *table, std::string &out, uint8_t mode);

// Both lists in every slot.
bool dvapi_hbalist_ready(const HbaList *table);
// The adapters of `text` and their targets into their slots, the LUN bytes of
// each adapter found ORed with `preset` first. A failed token ends its slot's
// parse and is the result; with `stop` it ends the whole parse.
uint32_t dv_parse_slots(std::string_view text, HbaList *table, bool stop, uint8_t preset);
// ORs `bits` into every LUN byte of the list.
void dv_or_lun_bytes(FOLUNDATALIST *luns, uint8_t bits);
// Appends the tokens of every slot with a port name; false as soon as the
// text reaches `limit` bytes.
bool dv_slot_tokens(const HbaList *table, uint8_t mode, size_t limit, std::string &out);

// The store writes a target's port id, control byte and masks from the
// entries at one index of the two lists. After a slot's target list (mode 1)
// or LUN list (mode 2) changed, the other list follows it by target port
// name: its entry at each index becomes the one that described the same
// target in `old_targets`/`old_luns`, or a new target's defaults (all LUNs
// enabled and preset as a parse presets them; no port id, control 0).
void dvapi_follow_by_port_name(HbaListEntry &slot, uint8_t mode, const FOPORTSUMMARYLISTBUFFER &old_targets,
                               const FOLUNDATALIST &old_luns);

// Clear the port name of the first slot that holds `name`; true when one did.
bool dvapi_drop_adapter(HbaList *table, const uint8_t (&name)[8]);
// Clear the node and port names of every target and LUN entry (below the
// lists' counts, in slots with a port name) of the target with node name
// `name`; true when any matched.
bool dvapi_drop_target(HbaList *table, const uint8_t (&name)[8]);

// LUN bytes before a parse: enabled, and preferred unless the first port
// record has features bit 0x100.
void dvapi_preset_lun_bytes(FOLUNDATALIST *luns);
