// Device-feature commands that the query calls use: the statistics reset, the
// congestion-management statistics, the FRU status pulse, the transceiver data
// and its vendor, and the NVMe controller lookup. Wrappers take the port's OS
// handle and record first and the extended-status pointer last.
#pragma once

#include <cstdint>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_query.h"

struct dva_scm_port;
struct dva_scm_port_v2;
struct dva_scm_target;
struct dva_scm_target_v2;

// Command number of the transceiver data (0xC07479nn); the FRU commands' is
// DV_CC_FRU (dv_query.h).
constexpr uint8_t DV_CC_GET_SFP = 0x13;
constexpr uint16_t DV_SC_FRU_STATUS_READ = 2;
constexpr uint16_t DV_SC_FRU_STATUS_WRITE = 3;
// The bsg and netlink command codes of the FRU status register.
constexpr uint32_t DV_FRU_STATUS_GET_BSG = 0x0C;
constexpr uint32_t DV_FRU_STATUS_SET_BSG = 0x0D;
constexpr uint32_t DV_FRU_STATUS_GET_NL = 12;
constexpr uint32_t DV_FRU_STATUS_SET_NL = 13;

// Bytes of transceiver data the driver returns.
constexpr uint32_t DV_SFP_DATA_SIZE = 512;

// Transceiver vendors as dvapi_get_sfp_vendor classifies them.
constexpr uint8_t DV_SFP_VENDOR_OTHER = 0;
constexpr uint8_t DV_SFP_VENDOR_AVAGO = 1;
constexpr uint8_t DV_SFP_VENDOR_WTD = 2;
constexpr uint8_t DV_SFP_VENDOR_FINISAR = 4;

// Sysfs ports only; any other port gets 1 with the extended status untouched.
int32_t dvapi_reset_stats(dvapi_priv_database *port, uint32_t *pext_stat);
int32_t dvapi_get_port_scm_stats(int handle, dvapi_priv_database *port, dva_scm_port *pstats, uint32_t *pext_stat);
int32_t dvapi_get_port_scm_stats_v2(int handle, dvapi_priv_database *port, dva_scm_port_v2 *pstats,
                                    uint32_t *pext_stat);
int32_t dvapi_get_target_scm_stats(int handle, dvapi_priv_database *port, dva_scm_target *pstats,
                                   uint32_t *pext_stat);
int32_t dvapi_get_target_scm_stats_v2(int handle, dvapi_priv_database *port, dva_scm_target_v2 *pstats,
                                      uint32_t *pext_stat);

// Clears bit 0x10 of the board's FRU status register and sets it again; the
// result of the last step made.
int32_t dvapi_pulse_fru_status(int handle, dvapi_priv_database *port, uint32_t *pext_stat);

// The transceiver's data into pSFPbuf (ioctl or the sysfs attribute).
int32_t dvapi_getSFPbuffer(uint32_t handle, dvapi_priv_database *port, uint8_t *pSFPbuf, uint32_t SFPbuf_size,
                           uint32_t *pext_stat);
int32_t dvsysfs_get_sfp(int handle, dvapi_priv_database *port, uint8_t *sfp_buf, uint32_t sfp_buf_size,
                        uint32_t *pext_stat);
// The transceiver's vendor (DV_SFP_VENDOR_*) by its name bytes 20 to 26;
// *pvendor keeps its value when the data cannot be read.
int32_t dvapi_get_sfp_vendor(int handle, dvapi_priv_database *port, uint8_t *pvendor, uint32_t *pext_stat);
// The classification alone, over the transceiver data.
uint8_t dvapi_sfp_vendor_of(const uint8_t *data, uint32_t size);

// 1 when an NVMe controller of the port has this 8-byte WWPN, else 0.
uint8_t dvapi_is_nvme_target(const dvapi_priv_database *port, const uint8_t *wwpn);
