// Region reads, writes and activation: the pieces of the public region calls
// that are worth calling on their own (the boot-code carry-over over two
// buffers, the partner-span check) and the services they use that live
// elsewhere in the API.
#pragma once

#include <cstdint>
#include <span>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_types.h"

// Bits 17 and 18 of a table entry's Region word: activate after a write.
constexpr uint32_t DV_REGION_ACTIVATE_BITS = 0x60000;

// The first entry of the process-wide table whose code is `code`; NULL when
// there is none.
const INT_OPT_ROM_REGION *dvapi_find_region(uint32_t code);

// The other image set's copy of a jkxx NVRAM or VPD region; 0 when it has none.
uint32_t dvapi_partner_region(uint32_t region);

// The whole sectors around a region.
struct dv_sector_span {
    uint32_t start = 0;
    uint32_t size = 0;
};
// False when the span leaves the 32-bit flash address range or `sector` is not a
// power of two.
bool dvapi_region_span(const INT_OPT_ROM_REGION &r, uint32_t sector, dv_sector_span &out);

// A partner write moves the partner's span, with the caller's data at the
// partner's place in it, onto the requested region's span: only sound when the
// two regions are the same size at the same place within spans of one size.
bool dvapi_partner_spans_match(const INT_OPT_ROM_REGION &want, const INT_OPT_ROM_REGION &partner, uint32_t sector);

// The boot-code carry-over: when the first image of `cur` (the adapter's
// current contents) is an x86 image, each x86 image of the chain in `img` gets
// the current "SVID" bytes and the defaults block (`block` bytes) behind the
// "METRC " marker, and a fresh checksum byte. Nothing is read or written
// outside the two buffers. Returns the number of images changed, or -1 when
// the current first image is not x86.
int dvapi_preserve_bootcode(std::span<const uint8_t> cur, std::span<uint8_t> img, uint32_t block);

// The last byte of an option-ROM image that makes all its bytes sum to zero.
uint8_t dvapi_rom_checksum_byte(std::span<const uint8_t> image);

// The jcxx chips whose option ROM carries the board's VPD.
bool dvapi_is_jcxx(const dvapi_priv_database *port);

// ---- services of other parts of the API used by the region calls ----

// Whether the process runs an online flash update (the process-wide flag).
bool dvapi_online_update_mode();

// The transceiver firmware load after its checks: start, then poll its outcome
// 30 s apart; the driver's four result words go to pRetData.
SD_UINT32 dvapi_sfp_fw_load(dvapi_priv_database *port, uint8_t *pBuffer, uint32_t BufferSize, uint32_t Options,
                            SFP_FW_LOAD_INFO *pRetData);
// Transceiver firmware load (sub-command 1 start, 2 query); sysfs ports only.
int32_t dvapi_sfp_fw_load_ops(int handle, dvapi_priv_database *port, void *pbuf, uint32_t buf_size, uint32_t opt,
                              uint32_t subcmd, void *pinfo, uint32_t info_size, uint32_t *pext_stat);
