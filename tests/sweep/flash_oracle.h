// An independent reader of simulated adapter flash, for the fault sweep.
//
// Written from the published record formats, not from the device API or the
// core library it judges: the image-status records and the rules that pick
// the active image set (the engine's rule over masks and generations, and
// the device API's two readers), the flash memo block, VPD tags and the RV
// checksum, and the adapter's own values an update keeps (board
// configuration, boot-code chip defaults). Every read is bounds-checked: a
// short span reads as invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace oracle {

constexpr uint32_t kSigJhxx = 0xFACEFADE;
constexpr uint32_t kSigJkxx = 0xFACEFADF;
constexpr uint32_t kSigAux = 0xFACEFAED;

// One 16-byte image-status record as stored.
struct StatusRecord {
    bool sig_ok = false; // signature as expected
    bool sum_ok = false; // the four little-endian words sum to 0
    uint8_t mask = 0;    // bit 0 of the mask byte
    uint16_t gen = 0;
    uint8_t components = 0;

    // The engine's validity: signature and sum.
    bool valid() const { return sig_ok && sum_ok; }
    // The device API's validity: that, and mask bit 0 set.
    bool api_valid() const { return valid() && mask == 1; }
};

StatusRecord read_status(std::span<const uint8_t> region, uint32_t signature);
// A record with a good sum, as a test fixture writes it.
std::vector<uint8_t> make_status(uint8_t mask, uint16_t gen, uint8_t components, uint32_t signature);

// The set (1 or 2) each rule names; 0 where a rule names none.
struct ActiveSets {
    int engine = 0;      // from the records: masks first, then the higher generation, set 1 on a tie
    int api_image = 0;   // the API's image-set reader (jhxx); 0 when neither record is valid
    int api_regions = 0; // the API's jkxx region reader: only one valid wins, else by generation, set 1 on a tie
};
// `jkxx`: the API's image-set reader names set 2 when neither record is valid.
ActiveSets active_sets(const StatusRecord &primary, const StatusRecord &secondary, bool jkxx);

// The component groups of the auxiliary records in copy 2, one bit per group
// as in the records' bitmap (bit 0 board configuration .. bit 4 NVMe). The
// auxiliary record whose mask alone is set is in force (bits 0-3 from it;
// NVMe from the primary bitmap when the secondary one is in force); with
// equal masks the newer auxiliary record is, as its writer intends, which
// on a failed flip is the record it built first.
uint8_t aux_groups(const StatusRecord &aux_primary, const StatusRecord &aux_secondary);

// The flash memo block at the start of `region`: "FMBS", a length in words
// that fits, and those words summing to 0.
bool memo_block_ok(std::span<const uint8_t> region);
// Two memo block regions equal but for the update time stamp and the checksum.
bool memo_same_but_stamp(std::span<const uint8_t> a, std::span<const uint8_t> b);

// VPD: not blank, an identifier-string tag and an end tag, and the RV
// checksum byte making the sum of every byte up to it zero.
bool vpd_ok(std::span<const uint8_t> vpd);
bool vpd_blank(std::span<const uint8_t> vpd);
bool vpd_checksum_ok(std::span<const uint8_t> vpd);
// The items of a VPD that identify the adapter and that no update may
// change: the identifier string (keyword "ID") and every keyword but the
// versions a stamp writes (V1, V3, V4, V5, RM, V9, VV) and the checksum RV,
// each with its data as stored, in the order met. A walk that leaves the
// buffer ends the list with an item "??".
std::vector<std::pair<std::string, std::vector<uint8_t>>> vpd_identity(std::span<const uint8_t> vpd);
// A small valid VPD image of `size` bytes with the serial number `sn`.
std::vector<uint8_t> make_vpd(const std::string &sn, size_t size);

// The adapter's own values in its board configuration, which a template
// or image update carries over: the converged record's MAC table (16 pairs
// of 32-bit words at byte 1024), and in an FC record the SFP poll time and
// enable bit, and per port (4, 960 bytes apart) the BB credit byte and the
// FEC bit. Empty when the region is too short to hold them.
std::vector<uint8_t> cna_mac_table(std::span<const uint8_t> board_config);
std::vector<uint8_t> fc_board_values(std::span<const uint8_t> board_config);

// The chip defaults of a boot-code region: the 508 bytes behind each marker
// "METRC " in it, each distinct block once in the order met. An update
// writes the adapter's block into every x86 image of the new boot code, so a
// boot code that kept them reads as the old one did. A marker too near the
// region's end to hold its block gives "??".
std::vector<uint8_t> bios_defaults(std::span<const uint8_t> boot_code);

// The subsystem vendor bytes of a boot-code region: the two bytes behind each
// "SVID" tag in it (an x86 image carries one at 28), in the order met. An
// update carries the adapter's into every x86 image of the new boot code, as
// it does the chip defaults. A tag at the region's very end gives "??".
std::vector<uint8_t> bios_vendor_bytes(std::span<const uint8_t> boot_code);

} // namespace oracle
