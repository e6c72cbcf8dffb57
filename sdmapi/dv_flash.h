// Flash, NVRAM and VPD access over every transport: the flash region table
// and its process-wide copy, sector alignment of writes, the ioctl wrappers
// and their sysfs and bsg forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sysfs_query.h"
#include "sdmapi/dv_sysfs_vendor.h"

// Region codes with a meaning of their own.
constexpr uint32_t DV_REGION_RAW = 0xFFFF;   // the caller's offset and size, no lookup
constexpr uint32_t DV_REGION_WHOLE = 0xFF;   // the whole flash, an entry of the table
constexpr uint32_t DV_REGION_NVRAM_EXP = 24; // NVRAM expansion and EDC area
constexpr uint32_t DV_REGION_VPD0 = 20;      // VPD of the first PCI function

// Port feature bit: the driver reports a flash-update outcome in the bsg reply word.
constexpr uint32_t DV_FEAT_FLASH_OUTCOME = 0x4000;

constexpr int DV_LAYOUT_MAX_REGIONS = 512;
constexpr uint32_t DV_LAYOUT_BYTES = 8200;

#pragma pack(push, 1)
struct INT_OPT_ROM_REGION {
    uint32_t Region; // the code in the low 16 bits, attribute bits above
    uint32_t Size;
    uint32_t Beg;
    uint32_t End;
};
struct INT_OPT_ROM_LAYOUT {
    uint32_t Size;
    uint32_t NoOfRegions;
    INT_OPT_ROM_REGION Region[DV_LAYOUT_MAX_REGIONS];
};

// The firmware header at the start of the firmware image.
struct dvapi_firmware_header {
    uint32_t signature;
    uint8_t major;
    uint8_t minor;
    uint16_t subminor;
    uint32_t attributes;
    uint32_t length;
    uint32_t reserved[3];
    uint32_t checksum;
};

// The flash descriptor table: the flash part's commands and sizes, signed
// "DVID", its 64 little-endian 16-bit words summing to 0.
struct FDT_LAYOUT {
    char sig[4];
    uint16_t version;
    uint16_t len;
    uint16_t checksum;
    uint8_t unused1[2];
    char model[16];
    uint16_t man_id;
    uint16_t id;
    uint8_t flags;
    uint8_t erase_cmd;
    uint8_t alt_erase_cmd;
    uint8_t wrt_enable_cmd;
    uint8_t wrt_enable_bits;
    uint8_t wrt_sts_reg_cmd;
    uint8_t unprotect_sec_cmd;
    uint8_t read_man_id_cmd;
    uint32_t block_size; // the flash sector size in bytes
    uint32_t alt_block_size;
    uint32_t flash_size;
    uint32_t wrt_enable_data;
    uint8_t read_id_addr_len;
    uint8_t wrt_disable_bits;
    uint8_t read_dev_id_len;
    uint8_t chip_erase_cmd;
    uint16_t read_timeout;
    uint8_t protect_sec_cmd;
    uint8_t unused2[65];
};
#pragma pack(pop)
static_assert(sizeof(INT_OPT_ROM_REGION) == 16);
static_assert(offsetof(INT_OPT_ROM_REGION, Beg) == 8);
static_assert(sizeof(INT_OPT_ROM_LAYOUT) == DV_LAYOUT_BYTES);
static_assert(offsetof(INT_OPT_ROM_LAYOUT, Region) == 8);
static_assert(sizeof(dvapi_firmware_header) == 32);
static_assert(offsetof(dvapi_firmware_header, attributes) == 8);
static_assert(offsetof(dvapi_firmware_header, checksum) == 28);
static_assert(sizeof(FDT_LAYOUT) == 128);
static_assert(offsetof(FDT_LAYOUT, checksum) == 8 && offsetof(FDT_LAYOUT, erase_cmd) == 0x21);
static_assert(offsetof(FDT_LAYOUT, block_size) == 40 && offsetof(FDT_LAYOUT, unused2) == 63);

constexpr uint32_t DV_FW_HEADER_SIGNATURE = 0x40400003;

// The layout of the adapter loaded last, and the pointer to it (NULL until then).
extern INT_OPT_ROM_LAYOUT gOptRomLayout;
extern INT_OPT_ROM_LAYOUT *pGlobalOptRomLayout;

// Replaces the process-wide table with `layout` (cleared, then copied whole).
void dvapi_publish_layout(const INT_OPT_ROM_LAYOUT *layout);

// Little-endian fields at fixed places of outside bytes; 0 where they fall short.
uint8_t dv_at8(std::span<const uint8_t> b, size_t at);
uint16_t dv_at16(std::span<const uint8_t> b, size_t at);
uint32_t dv_at32(std::span<const uint8_t> b, size_t at);

// ---- device API wrappers ----

int32_t dvapi_read_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                          uint32_t region, uint32_t offset, uint32_t *pext_stat);
int32_t dvapi_update_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                            uint32_t region, uint32_t offset, uint32_t *pext_stat);
void dvapi_read_flash(int handle, dvapi_priv_database *port, uint32_t offset, uint32_t datasize, uint8_t *pbuffer,
                      uint32_t bufsize);
void dvapi_read_flash_versions(int handle, dvapi_priv_database *port, EXT_HBA_NODE *phba_node);
int32_t dvapi_read_nvram_exp_edc(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                                 uint32_t region, uint32_t offset, uint32_t *pext_stat);
uint32_t dvapi_get_flash_sector_size(int handle, dvapi_priv_database *port, uint32_t *pflash_sector_size);
int32_t dvapi_get_optrom_layout(int handle, dvapi_priv_database *port, uint8_t *playout_buf, uint32_t layout_size,
                                uint32_t *pext_stat);
int32_t dvapi_get_nvram(int handle, dvapi_priv_database *port, uint8_t *pnvr_buf, uint32_t nvr_buf_size,
                        uint32_t *pext_stat);
int32_t dvapi_set_nvram(int handle, dvapi_priv_database *port, uint8_t *pnvr_buf, uint32_t nvr_buf_size,
                        uint32_t *pext_stat);
int32_t dvapi_get_vpd(int handle, dvapi_priv_database *port, uint8_t *pbuf, uint32_t *pbuf_sz, uint32_t *pext_stat);
int32_t dvapi_set_vpd(int handle, dvapi_priv_database *port, uint8_t *pbuf, uint32_t *pbuf_sz, uint32_t *pext_stat);
int32_t dvapi_activate_region(int handle, dvapi_priv_database *port, uint32_t region, uint32_t *pext_stat);

// Online-update mode of the process: set by the capability query, cleared when
// a session ends.
extern uint8_t ofu_enabled;

// Reset codes of the region-activation command.
constexpr uint32_t DV_RESET_ACTIVATE = 0x2025C; // general activation
constexpr uint32_t DV_RESET_MPI = 0x2025D;
constexpr uint32_t DV_RESET_NVRAM = 0x2025E;
constexpr uint32_t DV_RESET_VERSIONS = 0x20261; // the driver refreshes the versions it holds
constexpr uint32_t DV_RESET_OTHER = 0x20262;

// Activates `Region` on the port (and, for board-wide codes, on its sibling
// physical ports): 0, or 0x20000100 when an activation failed after the data
// were written. A region or family without a reset code gives 0, sending nothing.
uint32_t dvapi_reset_region(int Device, dvapi_priv_database *port, uint32_t Region);
// The reset code for a region on a device ID and whether it goes to the siblings too.
bool dvapi_reset_code_for(uint16_t device_id, uint32_t region, uint32_t *code, bool *both);
// The first other physical port on the same PCI device, or NULL.
dvapi_priv_database *dvapi_is_other_phy_port_exist(dvapi_priv_database *port);
// The physical port of the same PCI device whose function has `port_num` (3 or 4), or NULL.
dvapi_priv_database *dvapi_is_quad_phy_port_exist(dvapi_priv_database *port, uint32_t port_num);

// ---- the flash layout table ----

// Fixed flash addresses of the flash layout table and the flash descriptor
// table per family; 0 for a family without them.
uint32_t dvapi_flt_address(dv_family f);
uint32_t dvapi_fdt_address(dv_family f);
// Checks a flash layout table as read (header and entries) and fills `out`
// with its whole entries; false, `out` untouched, when it is refused.
bool dvapi_parse_flt(std::span<const uint8_t> raw, INT_OPT_ROM_LAYOUT *out);
// Walks the boot-code chain at the start of the window to the locator behind
// its last image; true with the table's address only when `accept` and a
// signed locator follows a chain that ends inside the window.
bool dvapi_walk_flt_locator(std::span<const uint8_t> window, bool accept, uint32_t *flt_address);
// Reads and checks the table at `flt_address` into the function's table: 0, else 1.
uint32_t dvapi_get_flt_data(int handle, dvapi_priv_database *port, uint32_t flt_address);
// The locator search over the first 512 KiB of flash: 0 with the address, else 1.
uint32_t dvapi_get_flt_address(int handle, dvapi_priv_database *port, uint32_t *flt_address);
// 1 when the process-wide table has an entry whose whole Region word is `region`.
uint32_t dvapi_check_region(uint32_t region);
// Replaces the process-wide table with the built-in one for the adapter.
uint32_t dvapi_override_flt(int handle, dvapi_priv_database *port);
// The status of a failed transfer: the extended status translated, else the
// system error of a negative result, else "Unknown error"; 0 for success.
uint32_t dvapi_transport_outcome(int32_t rc, uint32_t ext);

// The adapter's flash sector size: the driver's, else its flash descriptor
// table's, else 64 KiB (jdxx: always 64 KiB).
uint32_t dvapi_flash_sector_size(int handle, dvapi_priv_database *port);
// Widens a write to whole flash sectors (see the definition).
uint32_t dvapi_sector_align(int handle, dvapi_priv_database *port, uint8_t **db, uint8_t *poptrom, uint32_t *offset,
                            uint32_t *size);
int32_t dvapi_get_active_regions(int handle, dvapi_priv_database *port, dva_active_regions *active_regions,
                                 uint32_t *pext_stat);
void dvapi_get_jkxx_active_regions(int handle, dvapi_priv_database *port, dva_active_regions *active_regions);

// The erase-block size in a 128-byte flash descriptor table; 0 when the table
// is short, unsigned or its 16-bit sum is not zero.
uint32_t dvapi_fdt_block_size(std::span<const uint8_t> fdt);
// Whether a reported sector size can widen writes: a power of two no larger
// than the flash (`flash_size` 0: not known).
bool dvapi_usable_sector(uint32_t sector, uint32_t flash_size);
// [offset, offset + size) widened to whole sectors of a usable `sector`; false
// when the widened end lies past the 32-bit address range.
bool dvapi_sector_span(uint32_t sector, uint32_t offset, uint32_t size, uint32_t *start, uint32_t *span_size);

// A two-set adapter's 16-byte image-status block, as far as it was read.
struct dv_status_block {
    bool read = false;
    bool valid = false;
    uint16_t gen = 0;
    uint8_t components = 0;
};
dv_status_block dvapi_parse_status_block(std::span<const uint8_t> raw, uint32_t signature);
// Reads the block at the start of `region` in the process-wide table; not
// read when the region is unknown or the read fails.
dv_status_block dvapi_read_status_block(int handle, dvapi_priv_database *port, uint32_t region, uint32_t signature);
// The active sets from the primary and secondary blocks of the global and the
// auxiliary images; `ar` holds set 1 everywhere on entry.
void dvapi_choose_jkxx_regions(const dv_status_block &p, const dv_status_block &s, const dv_status_block &pa,
                               const dv_status_block &sa, dva_active_regions *ar);
constexpr uint32_t DV_SIG_JHXX_STATUS = 0xFACEFADE;
constexpr uint32_t DV_SIG_JKXX_STATUS = 0xFACEFADF;
constexpr uint32_t DV_SIG_JKXX_AUX = 0xFACEFAED;

// The boot-code chain and firmware header scan over a flash reader; the sysfs
// and ioctl forms differ only in the reader and in whether an empty chain
// still reads the header.
using dv_flash_reader = std::function<void(uint32_t offset, uint8_t *buf, uint32_t size)>;
void dvapi_scan_flash_versions(const dv_flash_reader &read, EXT_HBA_NODE *node, bool header_after_empty,
                               const char *fail_text);

// ---- sysfs and bsg forms ----

void dvsysfs_map_region(uint32_t region, uint32_t *offset, uint32_t *size);
int32_t dvsysfs_read_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                            uint32_t region, uint32_t offset, uint32_t *pext_stat);
int32_t dvsysfs_update_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                              uint32_t region, uint32_t offset, uint32_t *pext_stat);
int32_t dvsysfs_bsg_read_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                                uint32_t region, uint32_t offset, uint32_t *pext_stat);
int32_t dvsysfs_bsg_update_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                                  uint32_t region, uint32_t offset, uint32_t *pext_stat);
int32_t dvsysfs_read_nvram_exp_edc(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                                   uint32_t region, uint32_t offset, uint32_t *pext_stat);
void dvsysfs_read_flash(int handle, dvapi_priv_database *port, uint32_t offset, uint32_t datasize,
                        uint8_t *pbuffer, uint32_t bufsize);

int32_t dvsysfs_get_nvram(int handle, dvapi_priv_database *port, uint8_t *nvr_buf, uint32_t nvr_buf_size,
                          uint32_t *pext_stat);
int32_t dvsysfs_set_nvram(int handle, dvapi_priv_database *port, const uint8_t *nvr_buf, uint32_t nvr_buf_size,
                          uint32_t *pext_stat);
int32_t dvsysfs_get_vpd(int handle, dvapi_priv_database *port, uint8_t *vpd_buf, uint32_t *vpd_buf_size,
                        uint32_t *pext_stat);
int32_t dvsysfs_set_vpd(int handle, dvapi_priv_database *port, const uint8_t *vpd_buf, uint32_t *vpd_buf_size,
                        uint32_t *pext_stat);

int32_t dvsysfs_get_optrom_layout(int handle, dvapi_priv_database *port, uint8_t *playout_buf, uint32_t layout_size,
                                  uint32_t *pext_stat);
uint32_t dvsysfs_find_optrom_bootcode_versions(const uint8_t *buf, uint32_t size, EXT_HBA_NODE *phba_node);
void dvsysfs_read_flash_versions(int handle, dvapi_priv_database *port, EXT_HBA_NODE *phba_node);
void dvsysfs_save_version(char *string, uint8_t *version, int length, int base);
// The link target when it holds neither "./" nor "../"; NULL otherwise.
char *dvsysfs_is_absolute_path(char *path);
int32_t dvsysfs_activate_region(int handle, dvapi_priv_database *port, uint32_t region, uint32_t *pext_stat);
uint32_t dvsysfs_get_flash_sector_size(int handle, dvapi_priv_database *port, uint32_t *pflash_sector_size);
