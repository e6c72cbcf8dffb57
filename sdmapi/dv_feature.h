// Device-feature commands: transceiver and I2C data, dumps, port parameters,
// the bridge chip, virtual ports, QoS and NPIV QoS, diagnostics, serdes, FRU
// records and register, statistics, D-port, LUN QoS, congestion management,
// NVMe identity, the beacon, and the transport frames they all share.
// Wrappers take the port's OS handle and record first and the extended-status
// pointer last. The frames (dvapi_feature_cmd) and the I2C exchange loop
// serve any further command of this kind.
#pragma once

#include <cstdint>
#include <functional>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sdmapi/dv_sysfs_vendor.h"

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

// ---------------------------------------------------------------------------
// Command numbers (0xC07479nn) and sub-codes of the device-feature commands

constexpr uint8_t DV_CC_GET_FW_DUMP = 0x14;
constexpr uint8_t DV_CC_PORT_PARAM = 0x15;
constexpr uint8_t DV_CC_VORDA = 0x17;
constexpr uint8_t DV_CC_QOS = 0x19;
constexpr uint8_t DV_CC_DIAG_MODE = 0x1A;
constexpr uint8_t DV_CC_BOARD_TEMP = 0x1B;
constexpr uint8_t DV_CC_SERDES_PARAMS = 0x1D;
constexpr uint8_t DV_CC_NPIV_QOS = 0x1E;
constexpr uint8_t DV_CC_NPIV_QOS_LIST = 0x1F;
constexpr uint8_t DV_CC_I2C = 0x20;
constexpr uint8_t DV_CC_FCE = 0x22;
constexpr uint8_t DV_CC_SERDES_REG = 0x23;
constexpr uint8_t DV_CC_SERDES_REG_EX = 0x24;
constexpr uint8_t DV_CC_GET_QOS = 0x25;
constexpr uint8_t DV_CC_ELS_PASSTHRU = 0x30;
constexpr uint8_t DV_CC_BEACON_GET = 0x06;
constexpr uint8_t DV_CC_BEACON_SET = 0x07;

constexpr uint16_t DV_SC_I2C_WRITE = 1;
constexpr uint16_t DV_SC_I2C_READ = 2;
constexpr uint16_t DV_SC_QOS_GET_CONFIG = 2;
constexpr uint16_t DV_SC_QOS_SET_CONFIG = 3;
constexpr uint16_t DV_SC_NPIV_QOS_SET_CONFIG = 2;
constexpr uint16_t DV_SC_NPIV_QOS_GET_CONFIG = 3;
constexpr uint16_t DV_SC_NPIV_QOS_ENABLE = 4;
constexpr uint16_t DV_SC_NPIV_QOS_DISABLE = 5;
constexpr uint16_t DV_SC_NPIV_QOS_PERF = 6;
constexpr uint16_t DV_SC_BBCR_DATA = 12;
constexpr uint16_t DV_SC_PRIV_STATS = 13;
constexpr uint16_t DV_SC_BEACON = 8;

// The LUN QoS commands travel under bare request numbers, outside the
// 0xC07479nn form; the old header turns them into 0xC00800nn.
constexpr uint32_t DV_RQ_LUN_QOS_ENABLE = 0x77;
constexpr uint32_t DV_RQ_LUN_QOS_GET = 0x76;
constexpr uint32_t DV_RQ_LUN_QOS_SET = 0x72;

// The Vorda operations of dvapi_vorda_mgmt.
constexpr uint16_t DV_VORDA_RESET = 1;
constexpr uint16_t DV_VORDA_GET_FW_VERSION = 2;
constexpr uint16_t DV_VORDA_UPDATE_FW = 3;
constexpr uint16_t DV_VORDA_MANAGE = 4;

// Bytes of one I2C exchange.
constexpr uint16_t DV_I2C_CHUNK = 64;

// ---------------------------------------------------------------------------
// Records

#pragma pack(push, 1)

struct dva_qos_entry {
    uint8_t type;
    uint8_t val;
    uint8_t status;
    uint8_t reserved;
    uint8_t wwpn[8];
    uint8_t reserved1[20];
};

struct dva_qos_config {
    uint16_t num_entries;
    uint16_t qos_vendor;
    dva_qos_entry entries[1]; // num_entries of them
};

// The Vorda request as it travels over ioctl, both ways.
union SD_AWH_MGT {
    struct {
        uint16_t Flags;
        uint16_t Reserved;
    } Reset;
    struct {
        uint32_t FwVersion;
    } GetFwVer;
    struct {
        uint16_t Flags;
        uint16_t Reserved;
        uint32_t TotalByteCount;
        uint64_t FwDataAddr;
    } UpdateFw;
    struct {
        uint16_t Operation;
        uint16_t Reserved;
        uint8_t Parameters[12];
        uint32_t TotalByteCount;
        uint64_t DataAddr;
    } ManageInfo;
};

#pragma pack(pop)

static_assert(sizeof(dva_qos_entry) == 32);
static_assert(offsetof(dva_qos_config, entries) == 4);
static_assert(sizeof(SD_AWH_MGT) == 28);
static_assert(offsetof(SD_AWH_MGT, UpdateFw.FwDataAddr) == 8);
static_assert(offsetof(SD_AWH_MGT, ManageInfo.TotalByteCount) == 16);
static_assert(offsetof(SD_AWH_MGT, ManageInfo.DataAddr) == 20);

// The caller's Vorda request: the member of its operation.
struct SD_VORDA_MGT {
    union {
        VORDA_RESET VordaReset;
        VORDA_GET_FW_VERSION VordaGetFwVer;
        VORDA_UPDATE_FW VordaUpdateFw;
        VORDA_MANAGE_INFO VordaManageInfo;
    } sp;
};

// Packs the caller's member for the ioctl record; false for an operation
// outside 1 to 4.
bool dvapi_vorda_pack(uint16_t operation, const SD_VORDA_MGT &in, SD_AWH_MGT *out);

// ---------------------------------------------------------------------------
// The transport frames

// What a port found through sysfs gets; every other port takes the ioctl leg
// (the frames without one send it nothing).
enum class dvapi_frame {
    S,   // the sysfs form
    B12, // bsg, else netlink, else extended status 12 and result 2
    B1,  // bsg, else netlink, else result 1 with the status untouched
    G,   // bsg, else result 1 with the status untouched
    O,   // the sysfs form; no ioctl leg: other ports get 1, status untouched
    I,   // no form: extended status 12 and result 2
};

// The forms a command has beside its ioctl leg.
struct dvapi_feature_forms {
    std::function<int32_t()> sysfs;
    std::function<int32_t()> bsg;
    std::function<int32_t()> netlink;
    std::function<int32_t()> ioctl; // replaces the one-request leg (multi-request commands)
};

// One device-feature command: traces its entry, picks the transport by the
// port's feature bits as `frame` says and returns that transport's result.
// `cmd.name` names the wrapper in the traces.
int32_t dvapi_feature_cmd(dvapi_frame frame, int handle, dvapi_priv_database *port, const dvapi_ioctl_cmd &cmd,
                          uint32_t *pext_stat, const dvapi_feature_forms &forms);
// Shorthand for the ioctl leg's request.
dvapi_ioctl_cmd dvapi_feature_ioctl(const char *name, uint8_t number, uint16_t subcode, void *req, uint32_t req_len,
                                    void *resp, uint32_t resp_len);

// The I2C transfer cut into exchanges of at most 64 bytes at `adr` plus the
// count done; `exchange(offset, length, done)` makes one and answers true to
// go on. A transfer that would run past offset 0xFFFF is refused before any
// exchange (false). Used by every transport's I2C forms.
bool dvapi_i2c_exchanges(uint16_t adr, uint16_t len,
                         const std::function<bool(uint16_t offset, uint16_t length, uint32_t done)> &exchange);

// ---------------------------------------------------------------------------
// Wrappers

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

int32_t dvapi_get_i2c_buffer(uint32_t handle, dvapi_priv_database *port, uint16_t dev, uint16_t adr, uint16_t opt,
                             uint16_t len, uint8_t *i2c, uint32_t *pext_stat);
int32_t dvapi_set_i2c_buffer(uint32_t handle, dvapi_priv_database *port, uint16_t dev, uint16_t adr, uint16_t opt,
                             uint16_t len, uint8_t *i2c, uint32_t *pext_stat);
int32_t dvapi_get_fw_dump(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t *buf_size,
                          uint32_t *pext_stat);
int32_t dvapi_port_param(int handle, dvapi_priv_database *port, void *pbuf, uint32_t buf_size, uint32_t *pext_stat);
int32_t dvapi_vorda_mgmt(uint32_t handle, dvapi_priv_database *port, uint16_t Operation, SD_VORDA_MGT *pParameters,
                         uint32_t *pext_stat);
int32_t dvapi_create_vport(int handle, dvapi_priv_database *port, EXT_VPORT_PARAMS *pvport_param,
                           uint32_t *pext_stat);
int32_t dvapi_delete_vport(int handle, dvapi_priv_database *port, EXT_VPORT_PARAMS *pvport_param,
                           uint32_t *pext_stat);
int32_t dvapi_get_vport_info(int handle, dvapi_priv_database *vport, EXT_VPORT_INFO *pvpinfo, uint32_t *pext_stat);
int32_t dvapi_enable_disable_qos(int handle, dvapi_priv_database *port, uint8_t flag, uint32_t *pext_stat);
int32_t dvapi_get_qos_config(int handle, dvapi_priv_database *port, void *qos_config, uint32_t qos_config_size,
                             uint32_t *pext_stat);
int32_t dvapi_set_qos_config(int handle, dvapi_priv_database *port, void *qos_config, uint32_t qos_config_size,
                             uint32_t *pext_stat);
int32_t dvapi_set_reset_diag_mode(int handle, dvapi_priv_database *port, uint8_t mode, uint32_t *pext_stat);
int32_t dvapi_get_board_temp(int handle, dvapi_priv_database *port, EXT_BOARD_TEMP *pboard_temp, uint32_t size,
                             uint32_t *pext_stat);
int32_t dvapi_diag_io(int handle, dvapi_priv_database *port, uint8_t *pdata, uint32_t size, uint8_t *presp,
                      uint32_t threads, uint32_t iterations, uint8_t flag, uint32_t *pext_stat);
int32_t dvapi_read_serdes_params(uint32_t handle, dvapi_priv_database *port, uint8_t *pbuf, uint32_t buf_size,
                                 uint32_t *pext_stat);
int32_t dvapi_get_npiv_qos_config(int handle, dvapi_priv_database *pport, void *npiv_qos, uint32_t npiv_qos_size,
                                  uint32_t *pext_stat);
int32_t dvapi_set_npiv_qos_config(int handle, dvapi_priv_database *pport, void *npiv_qos, uint32_t npiv_qos_size,
                                  uint32_t *pext_stat);
int32_t dvapi_enable_disable_npiv_qos(int handle, dvapi_priv_database *pport, uint8_t flag, uint32_t *pext_stat);
int32_t dvapi_get_npiv_qos_perf(int handle, dvapi_priv_database *pport, void *npiv_qos, uint32_t npiv_qos_size,
                                uint32_t *pext_stat);
int32_t dvapi_get_npiv_qos_list(int handle, dvapi_priv_database *pport, void *npiv_qos, uint32_t npiv_qos_size,
                                uint32_t *pext_stat);
int32_t dvapi_get_fce_buffer(int handle, dvapi_priv_database *port, uint8_t *pbuf, uint32_t *pbuf_size,
                             uint32_t *pext_stat);
int32_t dvapi_serdes_reg_ops(int handle, dvapi_priv_database *port, dva_serdes_reg *serdes, uint32_t *pext_stat);
int32_t dvapi_serdes_reg_ops_ex(int handle, dvapi_priv_database *port, dva_serdes_reg_ex *serdes,
                                uint32_t *pext_stat);
int32_t dvapi_get_qos(int handle, dvapi_priv_database *port, void *pqos, uint32_t qos_size,
                      uint32_t *pext_stat);
int32_t dvapi_get_bbcr_data(int handle, dvapi_priv_database *port, dva_bbcr_data *pbbcr, uint32_t *pext_stat);
int32_t dvapi_get_priv_stats(int handle, dvapi_priv_database *port, uint8_t *pstats, uint32_t size,
                             uint32_t *pext_stat);
int32_t dvapi_dport_ops(dvapi_priv_database *port, uint32_t options, uint8_t *pbuf, uint32_t *psize,
                        uint32_t *pext_stat);
int32_t dvapi_get_priv_stats_ex(int handle, dvapi_priv_database *port, uint8_t *pstats, uint32_t size,
                                uint32_t *pext_stat, uint16_t option);
int32_t dvapi_send_els_passthru2(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                 void *presp_buf, uint32_t *presp_buf_size, uint32_t *pext_stat);
int32_t dvapi_get_dport_aens(int handle, dvapi_priv_database *port, uint16_t *pmbx1, uint16_t *pmbx2);
int32_t dvapi_get_lun_qos_enable(int handle, dvapi_priv_database *port, uint8_t *penable, uint32_t resp_buf_size,
                                 uint32_t *pext_stat);
int32_t dvapi_get_lun_qos(int handle, dvapi_priv_database *port, dva_lun_qos *plun_qos, uint32_t lun_qos_buf_size,
                          uint32_t *pext_stat);
int32_t dvapi_set_lun_qos(int handle, dvapi_priv_database *port, dva_lun_qos *plun_qos, uint32_t lun_qos_buf_size,
                          uint32_t *pext_stat);
int32_t dvapi_scm_mgmt(dvapi_priv_database *port, dva_scm_host_config *pconfig, uint32_t *pext_stat);
int32_t dvapi_get_secure_port_info(int handle, dvapi_priv_database *port, void *prequest, uint32_t request_len,
                                   void *pport_data, uint32_t port_data_len, uint32_t *pext_stat);
int32_t dvapi_get_mpi_fw_dump(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t *buf_size,
                              uint32_t *pext_stat);
int32_t dvapi_get_lockdown_info(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t buf_size,
                                uint32_t *pext_stat);
int32_t dvapi_get_nvme_tgt_info(dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, EXT_NVME_TGT_INFO *pnvme,
                                uint32_t *pext_stat);
int32_t dvapi_get_nvme_host_info(dvapi_priv_database *port, EXT_NVME_HOST_INFO *pnvme, uint32_t *pext_stat);
int32_t dvapi_mbx_passthru(dvapi_priv_database *port, dva_mbx_passthru *pmbx, uint32_t *pext_stat);
int32_t dvapi_dport_ops_v2(dvapi_priv_database *port, dva_dport_diag_v2 *pdiag, uint32_t *pext_stat);
int32_t dvapi_get_remote_port_info(int handle, dvapi_priv_database *port, void *pport_data, uint32_t port_data_len,
                                   uint32_t num_ports, uint32_t *pext_stat);

// The beacon (the port's identification LED): ioctl or the sysfs attribute.
int32_t dvapi_get_beacon(int handle, dvapi_priv_database *port, EXT_BEACON_CONTROL *pbeacon_st, uint32_t *pext_stat);
int32_t dvapi_set_beacon(int handle, dvapi_priv_database *port, EXT_BEACON_CONTROL beacon_st, uint32_t *pext_stat);
