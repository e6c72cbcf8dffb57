// Look-ups over the device-ID table and the keys of the supported-adapter list.
#include "sdmapi/dv_ids.h"

namespace {

// Kept as text for readability; the readers take exactly these bytes, without
// the terminator.
constexpr char adapters_key_text[] = "q7Vt#2mRz8!LpK4wX9sE@cN6yH3fJ5uBdG";
// The assertion ties the text to the 34-byte array below, so a change to the text's length stops
// the build rather than copying past its end.
static_assert(sizeof(adapters_key_text) - 1 == 34, "the supported-adapter list key is 34 characters");

constexpr char hexcipher_key_text[] = "Wd4k9Pz";
static_assert(sizeof(hexcipher_key_text) - 1 == 7, "the hexadecimal string cipher key is 7 bytes");

}  // namespace

// Each byte is copied out of the text by position, so the array holds exactly the 34 characters
// and no terminator.
const uint8_t dv_adapters_key[34] = {
#define K(i) static_cast<uint8_t>(adapters_key_text[i])
    K(0),  K(1),  K(2),  K(3),  K(4),  K(5),  K(6),  K(7),  K(8),  K(9),  K(10), K(11),
    K(12), K(13), K(14), K(15), K(16), K(17), K(18), K(19), K(20), K(21), K(22), K(23),
    K(24), K(25), K(26), K(27), K(28), K(29), K(30), K(31), K(32), K(33),
#undef K
};

const uint8_t dv_hexcipher_key[7] = {
    static_cast<uint8_t>(hexcipher_key_text[0]), static_cast<uint8_t>(hexcipher_key_text[1]),
    static_cast<uint8_t>(hexcipher_key_text[2]), static_cast<uint8_t>(hexcipher_key_text[3]),
    static_cast<uint8_t>(hexcipher_key_text[4]), static_cast<uint8_t>(hexcipher_key_text[5]),
    static_cast<uint8_t>(hexcipher_key_text[6]),
};

// A linear scan that returns the first matching row, so a repeated ID later in the table would
// never be found. The pointer refers to the static table and stays valid.
const dv_device_id *dv_id_find(uint16_t id) {
    for (const dv_device_id &row : dv_device_ids)
        if (row.id == id) return &row;
    return nullptr;
}

dv_family dv_id_family(uint16_t id) {
    const dv_device_id *row = dv_id_find(id);
    return row ? row->family : DV_FAM_NONE;
}

dv_group dv_id_group(uint16_t id) {
    const dv_device_id *row = dv_id_find(id);
    return row ? dv_group_of(*row) : DV_GRP_NONE;
}

// An index at or past DV_SET_COUNT answers false instead of reading past dv_set_families. An ID of
// family DV_FAM_NONE is in no set, so 0x7525 is outside even DV_SET_SUPPORTED.
bool dv_id_in_set(dv_id_set set, uint16_t id) {
    if (set >= DV_SET_COUNT) return false;
    dv_family f = dv_id_family(id);
    return f != DV_FAM_NONE && (dv_set_families[set] & dv_fam_bit(f)) != 0;
}

// A row whose type is DV_TRC_NONE counts as unlisted, so 0x8211 answers 12, the same as the jfxx
// rows.
int dv_id_trc_type(uint16_t id) {
    const dv_device_id *row = dv_id_find(id);
    return row && row->trc != DV_TRC_NONE ? row->trc : DV_TRC_UNLISTED;
}

uint8_t dv_id_default_speeds(uint16_t id) {
    const dv_device_id *row = dv_id_find(id);
    return row ? row->speeds : 0x01;
}

// The board defaults to DV_BOOT_ANY_BOARD, and each Tolva FC row names a specific board, so a
// Tolva FC query without a board answers 0.
uint16_t dv_boot_kind(dv_line line, dv_function function, dv_boot_board board) {
    for (const dv_boot_kind_row &k : dv_boot_kinds)
        if (k.line == line && k.function == function && k.board == board) return k.id;
    return 0;
}

// A null list answers false whatever n is.
bool dv_id_on_list(const dv_id_pattern *list, size_t n, uint16_t id) {
    if (!list) return false;
    for (size_t i = 0; i < n; ++i)
        if (dv_pattern_matches(list[i], id)) return true;
    return false;
}

namespace {

template <size_t N> bool board_listed(const dv_board (&boards)[N], uint16_t ssvid, uint16_t ssdid) {
    for (const dv_board &b : boards)
        if (b.ssvid == ssvid && b.ssdid == ssdid) return true;
    return false;
}

}  // namespace

bool dv_is_oem_serial_board(uint16_t ssvid, uint16_t ssdid) { return board_listed(dv_oem_serial_boards, ssvid, ssdid); }

bool dv_is_vpd_short_id_board(uint16_t ssvid, uint16_t ssdid) {
    return board_listed(dv_vpd_short_id_boards, ssvid, ssdid);
}

// A row with vendor 0 matches any subsystem vendor: DV_BC_IBM8G_MEZZ with device 0x3801 answers 1
// for every vendor. The first row in table order decides.
uint8_t dv_board_code(dv_board_class cls, uint16_t ssvid, uint16_t ssdid) {
    for (const dv_board_row &b : dv_board_rows)
        if (b.cls == cls && b.ssdid == ssdid && (b.ssvid == 0 || b.ssvid == ssvid)) return b.code;
    return 0;
}

bool dv_is_four_port_id(uint16_t id) { return dv_id_in(dv_four_port_ids, id); }
