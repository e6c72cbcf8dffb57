// The driver query commands, one wrapper each, and port discovery over the
// driver's ioctl nodes. Wrappers take the port's OS handle and record first and
// the extended-status pointer last (then the detail status where there is one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sysfs_query.h"

struct dva_flash_update_caps;

// Command numbers of the query commands (0xC07479nn).
constexpr uint8_t DV_CC_QUERY_STATS = 0x06;   // driver, firmware, statistics, summary, DCBX
constexpr uint8_t DV_CC_FLASH_CAPS = 0x26;
constexpr uint8_t DV_CC_FRU = 0x1C;            // FRU version records and status register
constexpr uint8_t DV_CC_WWPN_TO_SCSIADDR = 0xFD;

// Sub-codes of DV_CC_QUERY and DV_CC_QUERY_STATS.
constexpr uint16_t DV_SC_QUERY_HBA_NODE = 1;
constexpr uint16_t DV_SC_QUERY_HBA_PORT = 2;
constexpr uint16_t DV_SC_QUERY_DISC_PORT = 3;
constexpr uint16_t DV_SC_QUERY_DISC_TGT = 4;
constexpr uint16_t DV_SC_QUERY_CHIP = 8;
constexpr uint16_t DV_SC_QUERY_CNA_PORT = 9;
constexpr uint16_t DV_SC_GET_STATISTICS = 3;
constexpr uint16_t DV_SC_QUERY_DRIVER = 6;
constexpr uint16_t DV_SC_QUERY_FW = 7;
constexpr uint16_t DV_SC_GET_FC4_STATISTICS = 9;
constexpr uint16_t DV_SC_GET_DCBX_PARAM = 0xB;
constexpr uint16_t DV_SC_GET_PORT_SUMMARY = 0x6A;
constexpr uint16_t DV_SC_GET_PORT_STATISTICS = 0x70;
constexpr uint16_t DV_SC_FLASH_CAPS_GET = 1;
constexpr uint16_t DV_SC_FLASH_CAPS_SET = 2;
constexpr uint16_t DV_SC_FRU_VERSIONS = 1;
constexpr uint16_t DV_SC_QUERY_ADAPTER_VERSIONS = 10;

// ---------------------------------------------------------------------------
// Driver query commands

int32_t dvapi_set_instance(uint32_t handle, uint16_t drvr_inst, dvapi_priv_database *port, uint32_t *pext_stat,
                           uint16_t *phost_no);
int32_t dvapi_get_driver_specifics(uint32_t handle, dvapi_priv_database *port, EXT_LN_DRIVER_DATA *pdata,
                                   uint32_t *pext_stat);
int32_t dvapi_query_hbanode(int handle, dvapi_priv_database *port, EXT_HBA_NODE *phba_node, uint32_t *pext_stat);
int32_t dvapi_query_hbaport(int handle, dvapi_priv_database *port, EXT_HBA_PORT *phba_port, uint32_t *pext_stat);
int32_t dvapi_query_cnaport(int handle, dvapi_priv_database *port, EXT_CNA_PORT *pcna_port, uint32_t *pext_stat);
int32_t dvapi_query_discport(int handle, dvapi_priv_database *port, uint16_t disc_port_idx,
                             EXT_DISC_PORT *pdisc_port, uint32_t *pext_stat);
int32_t dvapi_query_disctgt(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id, EXT_DISC_TARGET *pdisc_tgt,
                            uint32_t *pext_stat);
int32_t dvapi_query_nvme_disctgt(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id,
                                 EXT_DISC_TARGET *pdisc_tgt, uint32_t *pext_stat);
int32_t dvapi_query_nvme_discport(int handle, dvapi_priv_database *port, uint16_t disc_port_idx,
                                  EXT_DISC_PORT *pdisc_port, uint32_t *pext_stat);
int32_t dvapi_query_driver(int handle, dvapi_priv_database *port, EXT_DRIVER *pdrvr, uint32_t *pext_stat);
int32_t dvapi_query_fw(int handle, dvapi_priv_database *port, EXT_FW *pfw, uint32_t *pext_stat);
int32_t dvapi_query_chip(int handle, dvapi_priv_database *port, EXT_CHIP *pchip, uint32_t *pext_stat);
int32_t dvapi_get_port_statistics(int handle, dvapi_priv_database *port, EXT_DEST_ADDR *pextdestaddr,
                                  EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat, uint32_t *pext_dstat);
int32_t dvapi_get_statistics(int handle, dvapi_priv_database *port, EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat,
                             uint32_t *pext_dstat);
int32_t dvapi_get_fc4_statistics(int handle, dvapi_priv_database *port, EXT_DEST_ADDR *pdestaddr,
                                 EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat, uint32_t *pext_dstat);
int32_t dvapi_get_port_summary(int handle, dvapi_priv_database *port, uint32_t *pdb_type, EXT_DEVICEDATA *pdev_data,
                               uint32_t devdata_size, uint32_t *pext_stat, uint32_t *pext_dstat);
int32_t dvapi_wwpn_to_scsiaddr(int handle, dvapi_priv_database *port, uint8_t *pwwpn_buf, uint32_t buf_len,
                               EXT_SCSI_ADDR *pscsi_addr, uint32_t *pext_stat);
int32_t dvapi_get_dcbx_param(int handle, dvapi_priv_database *port, uint8_t *pdcbx_params,
                             uint32_t *pdcbx_param_size, uint32_t *pext_stat);
int32_t dvapi_flash_update_capabilities(int handle, dvapi_priv_database *port, dva_flash_update_caps *pcap,
                                        uint32_t *pext_stat, uint8_t flag);
struct dva_image_version_list;
// Sends the FRU version records of a new image: ioctl, else (sysfs ports) bsg or
// netlink; a sysfs port with neither returns 1 with the extended status untouched.
int32_t dvapi_update_fru_versions(int handle, dvapi_priv_database *port, dva_image_version_list *fru_img,
                                  uint32_t fru_buf_size, uint32_t *pext_stat);

// The OS device names of LUN `lun` of target `tgt_id` as "/dev/name;" entries
// (devname holds 256 bytes); 0 when one was found.
uint32_t dvapi_get_tgt_osdevname(dvapi_priv_database *port, uint8_t *devname, uint16_t tgt_id, uint16_t lun);

// Post-processing of the query answers.
// The supported-speed mask for the highest speed code the driver reports.
uint8_t dvapi_speed_mask_of(uint8_t code);
// A loop port reported with only its loop ID gets its AL_PA as port id.
void dvapi_alpa_fill_in(uint8_t id[4], uint16_t type, uint16_t loop_id);
// The VMware build of the driver counts one port per physical port.
void dvapi_port_count_rule(EXT_HBA_NODE *node);

// ---------------------------------------------------------------------------
// Port discovery over the ioctl driver

constexpr uint16_t DV_MAX_DRIVER_INSTANCES = 2048;
constexpr const char *DV_ESX_NODE_DIR = "/dev/char/vmkdriver/";
constexpr const char *DV_ESX_OLD_NODE = "/dev/char/vmkdriver/HbaApiDev";
constexpr const char *DV_ESX_NEW_NODE = "/dev/char/vmkdriver/dvfcdrv";

// Makes sure the driver's character node exists with the driver's device
// number; 1 when it is usable. On ESX it may put the ESX node's path into
// charnode_name, which holds charnode_size bytes.
uint8_t dvapi_charnode_exist(char *charnode_name, size_t charnode_size, const char *driver_name);
// Opens the node, reads the driver's host count and binds the node to driver
// instance drvr_inst. 0 with the descriptor in *handle; 1 otherwise (the old
// form 2 when the node cannot be opened). *num_hosts is written whenever the
// host count was read.
uint32_t dvapi_open_device_n(dvapi_priv_database *port, uint16_t drvr_inst, uint16_t api_inst, int *handle,
                             const char *hba_path, uint16_t *host_no, uint16_t *num_hosts);
uint32_t dvapi_open_device_o(dvapi_priv_database *port, uint16_t drvr_inst, uint16_t api_inst, int *handle,
                             const char *hba_path, uint16_t *host_no, uint16_t *num_hosts);

// "major:minor" as the class attribute "dev" gives it; false when the text
// does not start with two numbers so joined.
bool dvapi_parse_devnum(std::span<const uint8_t> text, uint32_t *major, uint32_t *minor);
// Opens the character node at `path` when it has device number `dev`;
// otherwise replaces it by a new node (permissions `perm`) and opens that.
// The open descriptor, or -1; *outcome tells which way it went.
enum class dv_node_outcome { matched, created, stat_failed, no_number, mknod_failed, open_failed };
int dvapi_make_char_node(const char *path, dev_t dev, mode_t perm, int flags, dv_node_outcome *outcome);
// The major number that /proc/devices lists on the last line naming `name`:
// 1 found, 0 not listed, -1 when /proc/devices cannot be opened.
int dvapi_proc_devices_major(const char *name, uint32_t *major);
// The serial number made up from the node record's folded serial bytes.
void dvapi_calc_serialnum(const uint8_t serial[3], uint8_t mask, char *out, size_t out_size);
// Whether a driver version keeps the features of bits 0x40 and 0x100.
bool dvapi_driver_has_new_features(const EXT_LN_DRV_VERSION &ver);

// ---------------------------------------------------------------------------
// Flash-layout, serial-number and version services that discovery calls
// (handle: the open ioctl descriptor, or -1 on sysfs ports).

uint32_t dvapi_set_option_rom_layout(int handle, dvapi_priv_database *api_priv_data_inst);
uint32_t dvapi_get_vpd_serialnum(int handle, dvapi_priv_database *api_priv_data_inst);
void dvapi_query_adapter_versions(int handle, dvapi_priv_database *api_priv_data_inst);
void dvapi_get_flash_mpi_edc_versions(int handle, dvapi_priv_database *api_priv_data_inst);
void dvapi_get_nic_bootcode_version(int handle, dvapi_priv_database *api_priv_data_inst);
void dvapi_get_active_image_set(int handle, dvapi_priv_database *api_priv_data_inst);
