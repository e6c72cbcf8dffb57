// The sysfs and bsg transport: attribute files, path builders, typed readers,
// discovery of the driver's ports through sysfs, the per-request bsg node and
// the bsg vendor command family.
#pragma once

#include <cstdint>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sysfs_bsg.h"
#include "sdmapi/dv_sysfs_query.h"
#include "sdmapi/dv_sysfs_topology.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sdmapi/dv_sysfs_vendor.h"

struct sysfs_device;
struct sysfs_driver;
struct dlist;

// Every path builder writes into a caller buffer of this size.
constexpr int DVSYSFS_PATH_SIZE = 256;

// The sysfs mount point without trailing slash; filled by dvsysfs_init.
extern char sysfs_mnt_path[DVSYSFS_PATH_SIZE];

// Host numbers of the PCI function being walked (uint32_t elements); NULL
// between functions. host_array is the element allocated last.
extern struct dlist *host_no_list;
extern uint32_t *host_array;

constexpr int DVSYSFS_DRIVER_NAMES = 6;
extern const char *const driver_names[DVSYSFS_DRIVER_NAMES];
// Device-link prefixes for the OS device-name lookup; NULL-terminated.
extern const char *const dev_prefix[10];

// ---- whole-file and single-transfer I/O ----

// Result: bytes not transferred (size when the open fails).
uint32_t dvsysfs_read_file(const char *path, uint8_t *buf, int32_t size);
uint32_t dvsysfs_write_file(const char *path, const uint8_t *buf, int32_t size);
// One transfer of at most a page; result what it returned, 0 when the open fails.
uint32_t dvsysfs_read_data(const char *path, uint8_t *buf, int32_t size);
uint32_t dvsysfs_write_data(const char *path, const uint8_t *buf, int32_t size);
// Opens /dev/<mapped_sg> read-only for reading SCSI op codes, else read-write.
int dvsysfs_open(const char *mapped_sg, uint8_t op_code);
uint32_t dvsysfs_get_file_size(const char *path);

// ---- byte utilities ----

uint8_t dvsysfs_memsum(const uint8_t *buf, uint32_t size);
uint8_t *dvsysfs_memstr(uint8_t *buf, const char *str, uint32_t size);
void dvsysfs_revcpy(uint8_t *dst, const uint8_t *src, uint32_t size);
uint64_t dvsysfs_lendian(const uint8_t *src, uint32_t size);
uint64_t dvsysfs_bendian(const uint8_t *src, uint32_t size);
void dvsysfs_lendian_buf(uint8_t *dst, uint64_t value, uint32_t size);
void dvsysfs_bendian_buf(uint8_t *dst, uint64_t value, uint32_t size);
void dvsysfs_remove_end_newline(char *str);
void dvsysfs_to_array_hex(uint8_t *val, const char *str, uint32_t size);
uint16_t dvsysfs_get_target_id(const char *name);
uint16_t dvsysfs_get_lun_no(const char *name);

// ---- path builders: 256-byte buffer first, result points at the end ----

char *dvsysfs_get_scsi_host_path(char *path, uint16_t host_no);
char *dvsysfs_get_fc_host(char *path);
char *dvsysfs_get_fc_host_path(char *path, uint16_t host_no);
char *dvsysfs_get_fc_rport_path(char *path, const char *name);
char *dvsysfs_get_fc_vports_path(char *path);
char *dvsysfs_get_scsi_dev_path(char *path, const char *name);
char *dvsysfs_get_device_path(char *path, const dvapi_priv_database *port);
char *dvsysfs_get_bsg_device_path(char *path, const dvapi_priv_database *port);
char *dvsysfs_get_nvme_path(char *path, const char *name);
char *dvsysfs_get_nvme_subsys_path(char *path, const char *name);
char *dvsysfs_get_bsg_rport_path(char *path, const dvapi_priv_database *port, const uint8_t *wwpn);
// Appends name at end (a builder's result) within the 256-byte buffer. A path
// that would not fit is emptied and NULL returned, so that no file of a cut
// name is ever opened.
char *dvsysfs_path_append(char *path, char *end, const char *name);

// ---- typed attribute readers ----

char *dvsysfs_get_str_attr(const char *path, char *val, uint32_t size);
uint8_t *dvsysfs_get_hex_attr(const char *path, uint8_t *val, uint32_t size);
unsigned long dvsysfs_get_int_attr(const char *path);
uint64_t dvsysfs_get_long_attr(const char *path);

// ---- remote-port, NVMe and bsg tests ----

int dvsysfs_is_rport_a_target(const char *rpath);
int dvsysfs_is_rport_nvme_target(const char *rpath);
int dvsysfs_is_rport_online(const char *rpath);
int dvsysfs_is_fc_trapsort_nvme_port(const char *rpath);
int dvsysfs_is_nvme_port_online(const char *rpath);
// 0 when the host has a bsg node (inverted against the name).
int dvsysfs_is_bsg_supported(uint32_t host_no);
// 0 for yes, as the bsg test.
int dvsysfs_is_nvme_on_fchost(const char *rpath, const dvapi_priv_database *port);
int dvsysfs_is_nvme_target_matched(const char *rpath, const dvapi_nvme_cnt_info *nvme);
int dvsysfs_is_nvme_target_valid(const char *path, const char *name);
int dvsysfs_get_nvme_port_attributes(const char *rpath, const dvapi_priv_database *port, uint8_t *wwnn,
                                     uint8_t *wwpn, char *model, char *serialno, uint8_t *state,
                                     uint16_t *cntlid);

int32_t dvsysfs_query_nvme_disctgt(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id,
                                   EXT_DISC_TARGET *pdisc_tgt, uint32_t *pext_stat);
int32_t dvsysfs_query_nvme_discport(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id,
                                    EXT_DISC_PORT *pdisc_port, uint32_t *pext_stat);

// 1 and rpath = mnt/class/fc_remote_ports/<name>/ for the first match, else 0.
int dvsysfs_find_rport_by_wwpn(char *rpath, uint16_t host_no, const uint8_t *wwpn);
int dvsysfs_find_rport_by_tid(char *rpath, uint16_t host_no, uint16_t tid);

void dvsysfs_print_priv_data(const dvapi_priv_database *port);
void dvsysfs_print_disc_data(const EXT_DISC_PORT *rport);

// ---- discovery ----

// The mount path from libsysfs (SYSFS_PATH or /sys); nonzero when sysfs is not
// mounted there. The path text is filled either way.
int dvsysfs_init();
// Discovery entry: *start_inst is the next API instance number on entry and
// the count after this walk on return. Result always 0.
int dvsysfs_supported_driver_exist(uint32_t *start_inst);
void dvsysfs_get_driver_devices(struct sysfs_driver *driver, uint32_t *api_inst, uint32_t *drv_inst);
void dvsysfs_collect_hostno_list_from_devices_path(struct sysfs_device *device);
uint32_t dvsysfs_add_hostno_in_host_no_list(const char *name);
int dvsysfs_is_new_node_smaller(void *new_node, void *current_node);
void dvsysfs_is_chunking_supported(struct sysfs_device *device, dvapi_priv_database *port);
void dvsysfs_get_device_attributes(struct sysfs_device *device, dvapi_priv_database *port);
void dvsysfs_get_device_phy_info_attributes(struct sysfs_device *device, dvapi_phy_info *phy);
int dvsysfs_get_field_from_vpd(dvapi_priv_database *port, uint8_t *vpd_field, uint32_t vpd_field_size,
                               const uint8_t *tag, uint16_t tag_size);

uint32_t dvsysfs_get_set_vport_id(dvapi_phy_info *phy);
void dvsysfs_clear_vport_id(dvapi_phy_info *phy, uint32_t vport_id);
uint32_t dvsysfs_get_vport_id(dvapi_phy_info *phy, uint32_t vhost_no);
uint32_t dvsysfs_is_vhost_no_wwpn_match(uint32_t vhost_no, const uint8_t *wwpn);
uint32_t dvsysfs_get_vport_host_no(const uint8_t *wwpn);

int32_t dvsysfs_get_driver_specifics(int handle, dvapi_priv_database *port, EXT_LN_DRIVER_DATA *pdata,
                                     uint32_t *pext_stat);

// ---- identity and topology queries ----

int32_t dvsysfs_query_hbanode(int handle, dvapi_priv_database *port, EXT_HBA_NODE *phba_node, uint32_t *pext_stat);
int32_t dvsysfs_query_hbaport(int handle, dvapi_priv_database *port, EXT_HBA_PORT *phba_port, uint32_t *pext_stat);
int32_t dvsysfs_query_cnaport(int handle, dvapi_priv_database *port, EXT_CNA_PORT *pcna_port, uint32_t *pext_stat);
int32_t dvsysfs_query_discport(int handle, dvapi_priv_database *port, uint16_t disc_port_idx,
                               EXT_DISC_PORT *pdisc_port, uint32_t *pext_stat);
int32_t dvsysfs_query_disctgt(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id,
                              EXT_DISC_TARGET *pdisc_tgt, uint32_t *pext_stat);
int32_t dvsysfs_query_driver(int handle, dvapi_priv_database *port, EXT_DRIVER *pdrvr, uint32_t *pext_stat);
int32_t dvsysfs_query_fw(int handle, dvapi_priv_database *port, EXT_FW *pfw, uint32_t *pext_stat);
int32_t dvsysfs_query_chip(int handle, dvapi_priv_database *port, EXT_CHIP *pchip, uint32_t *pext_stat);
// devdata_size below the 8-byte header: nothing written, extended status 16.
int32_t dvsysfs_get_port_summary(int handle, dvapi_priv_database *port, uint32_t *pdb_type, EXT_DEVICEDATA *pdev_data,
                                 uint32_t devdata_size, uint32_t *pext_stat, uint32_t *pext_dstat);
int32_t dvsysfs_wwpn_to_scsiaddr(int handle, dvapi_priv_database *port, uint8_t *wwpn, uint32_t len,
                                 EXT_SCSI_ADDR *pscsi_addr, uint32_t *pext_stat);
int32_t dvsysfs_query_adapter_versions(int handle, dvapi_priv_database *port,
                                       EXT_ADAPTERREGIONVERSION *padapter_version, uint32_t *puser_count,
                                       uint32_t *pext_stat);
// devname: 256 bytes. 0 when a device name was written.
int dvsysfs_get_devname(dvapi_priv_database *port, uint16_t tgtid, uint16_t lunid, uint8_t *devname);
int dvsysfs_get_nvme_devname(dvapi_priv_database *port, uint16_t tgtid, uint16_t lunid, uint8_t *devname);
int dvsysfs_get_nvme_devpath(dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint16_t nsid, uint8_t *devpath,
                             uint16_t devpath_size);
int dvsysfs_find_name_links(const char *dir, const char *name, uint8_t *devname);
void dvsysfs_get_rport_attributes(char *rpath, uint8_t *wwnn, uint8_t *wwpn, uint8_t *id, uint16_t *tid);
int dvsysfs_get_first_lun(uint16_t host_no, uint16_t tgt_id);
uint16_t dvsysfs_count_port(dvapi_priv_database *port);
uint16_t dvsysfs_count_target(dvapi_priv_database *port);
void dvsysfs_get_nvme_port_id(dvapi_priv_database *port, uint8_t *ptgt_wwpn, uint8_t *pid, uint32_t pid_size);
// capid is the offset of the word read within the PCI Express capability.
int dvsysfs_get_pci_capability(uint8_t *pconfig, uint32_t *pci_cap_value, uint16_t capid);
// 1 when one of the port's NVMe controllers has that target index.
int32_t dvapi_is_nvme_target_by_tgtid(dvapi_priv_database *api_priv_data_inst, uint16_t tgt_id);

// Up to length numbers of a dotted text, one byte each.
void dvsysfs_save_version(char *string, uint8_t *version, int length, int base);
// The path when it holds neither "./" nor "../", else NULL.
char *dvsysfs_is_absolute_path(char *path);
// Boot-image versions scanned from flash (flash-scan set).
void dvsysfs_read_flash_versions(int handle, dvapi_priv_database *api_priv_data_inst, EXT_HBA_NODE *phba_node);

// ---- statistics, beacon and speeds ----

int32_t dvsysfs_get_statistics(int handle, dvapi_priv_database *port, EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat);
// Result 0 or 1; the extended status is written on success only.
int32_t dvsysfs_get_port_statistics(int handle, dvapi_priv_database *port, EXT_DEST_ADDR *pextdestaddr,
                                    EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat);
int32_t dvsysfs_reset_stats(dvapi_priv_database *port, uint32_t *pext_stat);
int32_t dvsysfs_get_beacon(int handle, dvapi_priv_database *port, EXT_BEACON_CONTROL *pbeacon_st, uint32_t *pext_stat);
int32_t dvsysfs_set_beacon(int handle, dvapi_priv_database *port, const EXT_BEACON_CONTROL *pbeacon_st,
                           uint32_t *pext_stat);
int32_t dvsysfs_get_xgmac_stats(int handle, dvapi_priv_database *port, uint8_t *pxgmac_stats,
                                uint32_t xgmac_stats_size, uint32_t *pext_stat);
int32_t dvsysfs_get_hbaport_supported_speeds(dvapi_priv_database *port, uint32_t *ppublished_supported_speeds,
                                             uint32_t *pext_stat);
int32_t dvsysfs_get_dcbx_param(int handle, dvapi_priv_database *port, uint8_t *pdcbx_params,
                               uint32_t *pdcbx_param_size, uint32_t *pext_stat);
// The ELS pass-through of a sysfs port (dv_passthru.h has its other forms).
int32_t dvsysfs_send_els_passthru(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                  void *presp_buf, uint32_t *presp_buf_size, uint32_t *pext_stat);

// ---- bsg request transport ----

void dvsysfs_open_bsg_dev(char *path, char *new_path, uint32_t new_path_len);
void dvsysfs_create_bsg_header(sg_io_v4 *hdr, fc_bsg_request *request, uint32_t request_size,
                               fc_bsg_reply *reply, uint32_t reply_size, void *dout, uint32_t dout_size,
                               void *din, uint32_t din_size);
int32_t dvsysfs_create_bsg_read_optrom_header(sg_io_v4 *hdr, uint8_t *poptrom, uint32_t optrom_size,
                                              uint32_t offset, fc_bsg_request *cdb, uint32_t request_size);
int32_t dvsysfs_create_bsg_update_optrom_header(sg_io_v4 *hdr, uint8_t *poptrom, uint32_t optrom_size,
                                                uint32_t offset, fc_bsg_request *cdb, uint32_t request_size);

// ---- bsg vendor commands ----

int32_t dvsysfs_bsg_loopback_test(int handle, dvapi_priv_database *api_priv_data_inst, void *ploopback_req,
                                  uint32_t loopback_req_sz, void *ploopback_rsp, uint32_t loopback_rsp_sz,
                                  uint32_t *pext_stat);
int32_t dvsysfs_bsg_vorda_reset(int handle, dvapi_priv_database *api_priv_data_inst, VORDA_RESET *pResetInfo,
                                uint32_t *pext_stat);
int32_t dvsysfs_bsg_vorda_updatefw(int handle, dvapi_priv_database *api_priv_data_inst,
                                   VORDA_UPDATE_FW *pFwInfo, uint32_t *pext_stat);
int32_t dvsysfs_bsg_vorda_mgmt(int handle, dvapi_priv_database *api_priv_data_inst,
                               VORDA_MANAGE_INFO *pMgmtInfo, uint32_t *pext_stat);
int32_t dvsysfs_bsg_port_param(int handle, dvapi_priv_database *api_priv_data_inst, void *pbuf,
                               uint32_t buf_size, uint32_t *pext_stat);
int32_t dvsysfs_bsg_qos_enable_disable(dvapi_priv_database *api_priv_data_inst, uint8_t flag,
                                       uint32_t *pext_stat);
int32_t dvsysfs_bsg_qos_get_config(dvapi_priv_database *api_priv_data_inst, void *qos_config,
                                   uint32_t qos_size, uint32_t *pext_stat);
int32_t dvsysfs_bsg_qos_set_config(dvapi_priv_database *api_priv_data_inst, void *qos_config,
                                   uint32_t qos_size, uint32_t *pext_stat);
int32_t dvsysfs_bsg_set_reset_diag_mode(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t mode,
                                        uint32_t *pext_stat);
int32_t dvsysfs_update_fru_versions(int handle, dvapi_priv_database *api_priv_data_inst,
                                    dva_image_version_list *fru_img, uint32_t fru_buf_size,
                                    uint32_t *pext_stat);
int32_t dvsysfs_bsg_fru_status(int handle, dvapi_priv_database *api_priv_data_inst, dva_status_reg *stat_reg,
                               uint32_t stat_reg_size, uint32_t cmd, uint32_t *pext_stat);
int32_t dvsysfs_bsg_get_npiv_qos_config(int handle, dvapi_priv_database *pport, void *npiv_qos,
                                        uint32_t npiv_qos_size, uint32_t *pext_stat);
int32_t dvsysfs_bsg_set_npiv_qos_config(int handle, dvapi_priv_database *pport, void *npiv_qos,
                                        uint32_t npiv_qos_size, uint32_t *pext_stat);
int32_t dvsysfs_bsg_get_npiv_qos_perf(int handle, dvapi_priv_database *pport, void *npiv_qos,
                                      uint32_t npiv_qos_size, uint32_t *pext_stat);
int32_t dvsysfs_bsg_npiv_get_qos_list(int handle, dvapi_priv_database *pport, void *npiv_qos,
                                      uint32_t npiv_qos_size, uint32_t *pext_stat);
int32_t dvsysfs_bsg_npiv_qos_enable_disable(int handle, dvapi_priv_database *pport, uint8_t flag,
                                            uint32_t *pext_stat);
int32_t dvsysfs_bsg_serdes_reg_ops(int handle, dvapi_priv_database *api_priv_data_inst, dva_serdes_reg *serdes,
                                   uint32_t *pext_stat);
int32_t dvsysfs_bsg_serdes_reg_ops_ex(int handle, dvapi_priv_database *api_priv_data_inst,
                                      dva_serdes_reg_ex *serdes, uint32_t *pext_stat);
int32_t dvsysfs_flash_update_capabilities(int handle, dvapi_priv_database *api_priv_data_inst,
                                          dva_flash_update_caps *pcap, uint32_t *pext_stat, uint8_t flag);
int32_t dvsysfs_get_bbcr_data(int handle, dvapi_priv_database *api_priv_data_inst, dva_bbcr_data *pbbcr,
                              uint32_t *pext_stat);
int32_t dvsysfs_get_priv_stats(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *pstats,
                               uint32_t size, uint32_t *pext_stat);
int32_t dvsysfs_get_priv_stats_ex(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *pstats,
                                  uint32_t size, uint32_t *pext_stat, uint16_t option);
int32_t dvsysfs_bsg_dport_ops(dvapi_priv_database *api_priv_data_inst, uint32_t options, uint8_t *pbuf,
                              uint32_t *psize, uint32_t *pext_stat);
int32_t dvsysfs_get_lun_qos_enable(dvapi_priv_database *api_priv_data_inst, void *penable,
                                   uint32_t resp_buf_size, uint32_t *pext_stat);
int32_t dvsysfs_get_lun_qos(dvapi_priv_database *api_priv_data_inst, void *lun_qos, uint32_t lun_qos_buf_size,
                            uint32_t *pext_stat);
int32_t dvsysfs_set_lun_qos(dvapi_priv_database *api_priv_data_inst, void *lun_qos, uint32_t lun_qos_buf_size,
                            uint32_t *pext_stat);
int32_t dvsysfs_get_active_regions(dvapi_priv_database *api_priv_data_inst, void *pactive_regions,
                                   uint32_t resp_buf_size, uint32_t *pext_stat);
int32_t dvsysfs_get_port_scm_stats(int handle, dvapi_priv_database *api_priv_data_inst, dva_scm_port *pstats,
                                   uint32_t *pext_stat);
int32_t dvsysfs_get_target_scm_stats(int handle, dvapi_priv_database *api_priv_data_inst,
                                     dva_scm_target *pstats, uint32_t *pext_stat);
int32_t dvsysfs_get_port_scm_stats_v2(int handle, dvapi_priv_database *api_priv_data_inst,
                                      dva_scm_port_v2 *pstats, uint32_t *pext_stat);
int32_t dvsysfs_get_target_scm_stats_v2(int handle, dvapi_priv_database *api_priv_data_inst,
                                        dva_scm_target_v2 *pstats, uint32_t *pext_stat);
int32_t dvsysfs_get_drv_attr(int handle, dvapi_priv_database *api_priv_data_inst, uint32_t *pattr,
                             uint32_t *pext_attr, uint32_t *pext_stat);
int32_t dvsysfs_get_secure_port_info(int handle, dvapi_priv_database *api_priv_data_inst, void *prequest,
                                     uint32_t request_len, void *pport_data, uint32_t port_data_len,
                                     uint32_t *pext_stat);
int32_t dvsysfs_get_lockdown_info(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *buf,
                                  uint32_t buf_size, uint32_t *pext_stat);
int32_t dvsysfs_scm_mgmt(dvapi_priv_database *api_priv_data_inst, dva_scm_host_config *pconfig,
                         uint32_t *pext_stat);
int32_t dvsysfs_mbx_passthru(dvapi_priv_database *api_priv_data_inst, dva_mbx_passthru *pmbx,
                             uint32_t *pext_stat);
int32_t dvsysfs_dport_ops_v2(dvapi_priv_database *api_priv_data_inst, dva_dport_diag_v2 *pddiag,
                             uint32_t *pext_stat);
int32_t dvsysfs_get_remote_port_info(int handle, dvapi_priv_database *api_priv_data_inst, void *pport_data,
                                     uint32_t port_data_len, uint32_t num_ports, uint32_t *pext_stat);
int32_t dvsysfs_sfp_fw_load_ops(int handle, dvapi_priv_database *api_priv_data_inst, void *pbuf,
                                uint32_t buf_size, uint32_t opt, uint32_t subcmd, void *pinfo,
                                uint32_t info_size, uint32_t *pext_stat);

// Allocation seam of the transport: tests make the n-th allocation from now
// fail (1 = the next one) to reach the out-of-memory paths; 0 switches it off.
void dvsysfs_fail_alloc_at(int n);
