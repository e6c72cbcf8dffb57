// Payload records of the driver's bsg vendor commands (dva_*) and the caller
// records that the vendor operations read or fill. Wire records are packed with
// host byte order; every size and field offset is asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdmapi/dv_sysfs_query.h"

#pragma pack(push, 1)

// ---- records shared with the netlink forms ----

struct dva_ext_dest_addr {
    // The union is 8 bytes, sized by the two 8-byte name arrays; id and scsi_addr each cover only
    // its first 4 bytes, so dest_type lands at offset 8.
    union {
        uint8_t wwnn[8];
        uint8_t wwpn[8];
        uint8_t id[4];
        struct {
            uint16_t bus;
            uint16_t target;
        } scsi_addr;
    } dest_addr;
    uint16_t dest_type;
    uint16_t lun;
    // Two 16-bit pads take the record from 12 to 16 bytes, matching the size check below.
    uint16_t padding[2];
};

struct dva_port_param {
    // The 16-byte address puts mode at 16 and speed at 18, for 20 bytes in all.
    dva_ext_dest_addr fc_scsi_addr;
    uint16_t mode;
    uint16_t speed;
};

// Every branch fits in 12 bytes. config, with three 32-bit words, sets the union size, while mem
// uses only the first 4 bytes and info the first 8.
union dvawh_mgmt_param {
    struct {
        uint32_t start_addr;
    } mem;
    struct {
        uint32_t id;
        uint32_t param0;
        uint32_t param1;
    } config;
    struct {
        uint32_t type;
        uint32_t context;
    } info;
};

// The Vorda management record; on netlink its payload follows at offset 20.
struct dvawh_msg_mgmt {
    uint16_t cmd;
    uint16_t rsrvd;
    // cmd and rsrvd take 4 bytes, so the union starts at 4 and len at 4 + 12 = 16, which ends the
    // record at 20.
    dvawh_mgmt_param mgmtp;
    uint32_t len;
};
// The bsg form carries the record without payload at request bytes 20-39.
using dva_bsg_awh_mgmt = dvawh_msg_mgmt;

struct dva_field_address {
    uint16_t offset;
    uint16_t device_address;
    uint16_t options;
};

struct dva_image_version {
    // A 6-byte address plus 36 version bytes gives the 42-byte stride between list entries.
    dva_field_address field_address;
    uint8_t version[36];
};

// `count` entries follow the count word (4 + 42 * count bytes in all).
struct dva_image_version_list {
    uint32_t count;
    // Declared with one element, so sizeof counts a single entry; entry i sits at 4 + 42 * i, for
    // example the third at 88.
    dva_image_version version[1];
};

struct dva_status_reg {
    dva_field_address field_address;
    // Sits right after the 6-byte address at offset 6; the 7 reserved bytes pad the record to 14.
    uint8_t status_reg;
    uint8_t reserved[7];
};

struct dva_serdes_reg {
    uint16_t cmd;
    uint16_t addr;
    uint16_t val;
};

struct dva_serdes_reg_ex {
    uint16_t cmd;
    // Under packing, addr sits at offset 2 and val at 6, both unaligned, for 10 bytes in all;
    // address and value are 32 bits here against 16 in dva_serdes_reg.
    uint32_t addr;
    uint32_t val;
};

// ---- records of the vendor command family ----

struct dva_flash_update_caps {
    uint64_t capabilities;
    uint32_t outage_duration;
    uint8_t reserved[20];
};

struct dva_bbcr_data {
    uint8_t status;
    uint8_t state;
    uint8_t configured_bbscn;
    uint8_t negotiated_bbscn;
    uint8_t offline_reason_code;
    // The five single-byte fields put mbx1 at offset 5, unaligned because of the packing; 9
    // reserved bytes close the record at 16.
    uint16_t mbx1;
    uint8_t reserved[9];
};

struct dva_dport_diag {
    uint16_t options;
    // Sixteen 32-bit words start at offset 2, right after options, and 62 reserved bytes bring the
    // record to 128.
    uint32_t buf[16];
    uint8_t reserved[62];
};

struct dva_lun_qos {
    uint8_t wwpn[8];
    uint8_t reserved[8];
    // Begins at 16, after the 8-byte name and 8 reserved bytes, so the record is 272 bytes.
    uint8_t lun_qos_data[256];
};

struct dva_active_regions {
    uint8_t ActiveGlobalRegions;
    uint8_t ActiveBoardConfig;
    uint8_t ActiveVpdNvram;
    uint8_t ActiveNpivConfig01;
    uint8_t ActiveNpivConfig23;
    uint8_t ActiveNVMeParameters;
    // Six one-byte region fields plus 31 reserved bytes give an odd size of 37, which packing
    // keeps with no tail padding.
    uint8_t Reserved[31];
};

struct app_id_t {
    int32_t app_vid;
    uint8_t version;
    uint8_t pad[3];
    uint8_t reserved[28];
};

struct app_pinfo_req_t {
    // The 36-byte app_id_t puts num_ports at 36, remote_pid at 37 and version at 41; the pad and
    // reserved bytes bring the record to 73.
    app_id_t app_info;
    uint8_t num_ports;
    uint8_t remote_pid[4];
    uint8_t version;
    uint8_t pad[3];
    uint8_t reserved[28];
};

struct app_pinfo_t {
    uint8_t remote_pid[4];
    uint8_t remote_wwpn[8];
    // Follows the 4-byte id and 8-byte name at offset 12; each entry is 47 bytes.
    uint8_t remote_type;
    uint8_t remote_state;
    uint8_t auth_state;
    uint8_t version;
    uint8_t pad[3];
    uint8_t reserved[28];
};

// `port_count` entries start at offset 33.
struct app_pinfo_reply_t {
    uint8_t port_count;
    uint8_t version;
    uint8_t pad[3];
    uint8_t reserved[28];
    // Entry i begins at 33 + 47 * i, so with port_count 3 the reply spans 33 + 141 = 174 bytes,
    // while sizeof counts one entry (80 bytes).
    app_pinfo_t ports[1];
};

struct dva_scm_link_event {
    uint64_t timestamp;
    uint16_t event_type;
    uint16_t event_modifier;
    uint32_t event_threshold;
    uint32_t event_count;
    uint8_t reserved[12];
};

struct dva_scm_delivery_event {
    uint64_t timestamp;
    uint32_t delivery_reason;
    uint8_t deliver_frame_hdr[24];
    uint8_t reserved[28];
};

struct dva_scm_congestion_event {
    uint64_t timestamp;
    uint16_t event_type;
    uint16_t event_modifier;
    uint32_t event_period;
    uint8_t severity;
    uint8_t reserved[15];
};

struct dva_scm_peer_congestion_event {
    uint64_t timestamp;
    uint16_t event_type;
    uint16_t event_modifier;
    uint32_t event_period;
    uint8_t reserved[16];
};

struct dva_scm_port {
    uint32_t current_events;
    // Follows the 4-byte event word, so delivery starts at 36, congestion at 100 and
    // scm_congestion_alarm at 132.
    dva_scm_link_event link_integrity;
    dva_scm_delivery_event delivery;
    dva_scm_congestion_event congestion;
    uint64_t scm_congestion_alarm;
    uint64_t scm_congestion_warning;
    uint8_t scm_fabric_connection_flags;
    // scm_fabric_connection_flags sits at 148, and the 43 reserved bytes fill the record to 192.
    uint8_t reserved[43];
};

struct dva_scm_target {
    uint8_t wwpn[8];
    uint32_t current_events;
    // Against dva_scm_port, the 8-byte wwpn and 4-byte event word shift link_integrity to 12,
    // delivery to 44 and peer_congestion to 108.
    dva_scm_link_event link_integrity;
    dva_scm_delivery_event delivery;
    dva_scm_peer_congestion_event peer_congestion;
    // Seventeen 32-bit counters run from 140 to 208, where the 48 reserved bytes begin, for 256
    // bytes in all.
    uint32_t link_failure_count;
    uint32_t loss_of_sync_count;
    uint32_t loss_of_signals_count;
    uint32_t primitive_seq_protocol_err_count;
    uint32_t invalid_transmission_word_count;
    uint32_t invalid_crc_count;
    uint32_t delivery_failure_unknown;
    uint32_t delivery_timeout;
    uint32_t delivery_unable_to_route;
    uint32_t delivery_failure_device_specific;
    uint32_t peer_congestion_clear;
    uint32_t peer_congestion_lost_credit;
    uint32_t peer_congestion_credit_stall;
    uint32_t peer_congestion_oversubscription;
    uint32_t peer_congestion_device_specific;
    uint32_t link_unknown_event;
    uint32_t link_device_specific_event;
    uint8_t reserved[48];
};

struct dva_scm_stats {
    // Nineteen 64-bit counters make 152 bytes with no padding.
    uint64_t dn_unknown;
    uint64_t dn_timeout;
    uint64_t dn_unable_to_route;
    uint64_t dn_device_specific;
    uint64_t li_failure_unknown;
    uint64_t li_link_failure_count;
    uint64_t li_loss_of_sync_count;
    uint64_t li_loss_of_signals_count;
    uint64_t li_prim_seq_err_count;
    uint64_t li_invalid_tx_word_count;
    uint64_t li_invalid_crc_count;
    uint64_t li_device_specific;
    uint64_t cn_clear;
    uint64_t cn_lost_credit;
    uint64_t cn_credit_stall;
    uint64_t cn_oversubscription;
    uint64_t cn_device_specific;
    uint64_t pun_count;
    uint64_t pun_clear_count;
};

struct dva_fpin_severity {
    uint64_t cn_alarm;
    uint64_t cn_warning;
};

struct dva_scmr_stats {
    uint64_t throttle_cleared;
    uint64_t throttle_down_count;
    uint64_t throttle_up_count;
    uint64_t busy_status_count;
    uint64_t throttle_hit_low_wm;
};

struct dva_scm_port_v2 {
    dva_scm_stats stats;
    dva_fpin_severity sev;
    dva_scmr_stats rstats;
    // stats (152), sev (16) and rstats (40) put this byte at 208; current_state follows at 209 and
    // secs_since_last_event at 210, unaligned.
    uint8_t scm_fabric_connection_flags;
    uint8_t current_state;
    uint32_t secs_since_last_event;
    uint8_t scm_events;
    uint8_t vl_mode;
    uint8_t io_throttling;
    // The three single bytes before it push this counter to offset 217; 55 reserved bytes end the
    // record at 280.
    uint64_t li_uncorrectable_fec_count;
    uint8_t reserved[55];
};

struct dva_scm_target_v2 {
    uint8_t wwpn[8];
    dva_scm_stats stats;
    dva_scmr_stats rstats;
    // wwpn (8), stats (152) and rstats (40) put current_state at 200; with no severity block, the
    // tail offsets differ from dva_scm_port_v2.
    uint8_t current_state;
    uint32_t secs_since_last_event;
    uint8_t scm_events;
    uint8_t vl_state;
    uint8_t io_throttling;
    // After the 4-byte seconds word and three single bytes this lands at 208, and 56 reserved
    // bytes end the record at 272.
    uint64_t li_uncorrectable_fec_count;
    uint8_t reserved[56];
};

struct dva_drv_attr {
    uint32_t attributes;
    uint32_t ext_attributes;
    uint8_t reserved[24];
};

struct dva_mpi_lockdown_info {
    uint32_t config_disable_flags;
    uint32_t fw_update_disable_flags;
    uint32_t mpi_disable_flags;
    uint32_t lockdown_support;
};

struct dva_lockdown_info {
    uint8_t signature[4];
    dva_mpi_lockdown_info mpi_fw_lockdown;
    // The 4-byte signature and the 16-byte lockdown block put this word at 20; 40 reserved bytes
    // make 64.
    uint32_t trc_fw_lockdown;
    uint8_t reserved[40];
};

struct dva_scmr_port_profile {
    uint8_t scmr_control_flags;
    uint8_t scmr_profile;
    uint8_t rsvd[6];
};

struct dva_scm_host_config {
    uint8_t controls;
    // The 8-byte profile starts at offset 1, right after controls; 15 reserved bytes bring the
    // record to 24.
    dva_scmr_port_profile profile;
    uint8_t reserved[15];
};

struct dva_mbx_passthru {
    uint16_t mbx_in_count;
    uint16_t mbx_out_count;
    // Two count words, then 32 input words, put mbx_out at 68 and reserved at 132; sixteen
    // reserved 32-bit words end the record at 196.
    uint16_t mbx_in[32];
    uint16_t mbx_out[32];
    uint32_t reserved[16];
};

struct dva_dport_diag_v2 {
    uint16_t options;
    uint16_t mbx1;
    uint16_t mbx2;
    uint8_t reserved[58];
    // Three 16-bit words and 58 reserved bytes put the buffer at 64, so the record is 1088 bytes.
    uint8_t buf[1024];
};

// The underlying type is fixed at uint32_t, the same width as auth_state in dva_rport_info.
enum dva_authentication_state : uint32_t {
    DVA_AUTH_NA = 0,
    DVA_AUTH_NEEDED = 1,
    DVA_AUTH_PENDING = 2,
    DVA_AUTH_FAIL = 3,
    DVA_AUTH_SUCCESS = 4,
    DVA_AUTH_TERMINATE = 5,
    DVA_AUTH_UNKNOWN = 6,
};

struct dva_rport_info {
    uint8_t port_id[4];
    // Six one-bit flags and the 2 reserved bits share one byte at offset 4, so wwpn starts at 5;
    // the language leaves to the compiler which bit each flag takes.
    uint8_t initiator_mode : 1;
    uint8_t target_mode : 1;
    uint8_t type_nvme : 1;
    uint8_t type_fcp : 1;
    uint8_t secure_device : 1;
    uint8_t online : 1;
    uint8_t flags_reserved : 2;
    uint8_t wwpn[8];
    uint8_t wwnn[8];
    uint8_t reserved0[8];
    // port_id (4), the flag byte, wwpn, wwnn and reserved0 (8 each) put this word at 29; the
    // counters follow at 33 and 37 and reserved1 at 41, for 61 bytes per entry.
    uint32_t auth_state;
    uint32_t auth_fail_cnt;
    uint32_t auth_success_cnt;
    uint8_t reserved1[20];
};

// `port_count` entries start at offset 32.
struct dva_rport_info_reply {
    uint16_t port_count;
    uint16_t port_total;
    uint8_t version;
    uint8_t pad[3];
    uint8_t reserved[24];
    // The header is 2 + 2 + 1 + 3 + 24 = 32 bytes, and entry i starts at 32 + 61 * i.
    dva_rport_info ports[1];
};

struct dva_sfp_fw_load_info {
    uint16_t mbx1;
    uint16_t mbx2;
    uint16_t mbx3;
    uint16_t mbx4;
    // Four 16-bit mailbox words (8 bytes) plus 24 reserved bytes make 32.
    uint8_t reserved[24];
};

// ---- caller records, carried unchanged ----

struct INT_PORT_PARAM {
    // EXT_DEST_ADDR comes from dv_sysfs_query.h; the checks put Speed at 18, which holds only
    // while that address is 16 bytes, like dva_ext_dest_addr.
    EXT_DEST_ADDR FCScsiAddr;
    uint16_t Mode;
    uint16_t Speed;
};

struct INT_LOOPBACK_REQ {
    uint16_t Options;
    // With packing, this sits at 2, IterationCount at 6, BufferAddress at 10 and BufferLength at
    // 18; nine reserved words fill bytes 22 to 40.
    uint32_t TransferCount;
    uint32_t IterationCount;
    uint64_t BufferAddress;
    uint32_t BufferLength;
    uint16_t Reserved[9];
};

struct INT_LOOPBACK_RSP {
    uint64_t BufferAddress;
    uint32_t BufferLength;
    // Follows the 8-byte address and 4-byte length at 12; four 16-bit counts run to 20, where
    // IterationCountLastError sits, and CommandSent follows at 24.
    uint16_t CompletionStatus;
    uint16_t CrcErrorCount;
    uint16_t DisparityErrorCount;
    uint16_t FrameLengthErrorCount;
    uint32_t IterationCountLastError;
    uint8_t CommandSent;
    uint8_t Reserved1;
    uint16_t Reserved2[7];
};

struct VORDA_RESET {
    uint16_t Flags;
    uint16_t Reserved;
};

struct VORDA_GET_FW_VERSION {
    uint32_t FwVersion;
};

// Each branch is three 32-bit words, 12 bytes, the same size as dvawh_mgmt_param; declared under
// packing, the union has alignment 1.
union VORDA_ACCESS_PARAMETERS {
    struct {
        uint32_t StartingAddr;
        uint32_t Reserved2;
        uint32_t Reserved3;
    } VordaMemory;
    struct {
        uint32_t ConfigParamID;
        uint32_t ConfigParamData0;
        uint32_t ConfigParamData1;
    } VordaConfig;
    struct {
        uint32_t InfoDataType;
        uint32_t InfoContext;
        uint32_t Reserved;
    } VordaInfo;
};

#pragma pack(pop)

// Caller records holding pointers: natural alignment, never sent as they are.
struct VORDA_UPDATE_FW {
    uint16_t Flags;
    uint16_t Reserved;
    uint32_t TotalByteCount;
    // Outside the packing, this pointer is aligned to 8 after the 8 header bytes, giving the
    // asserted 16 bytes only where pointers are 8 bytes.
    uint8_t *pFwDataBytes;
};

struct VORDA_MANAGE_INFO {
    uint16_t Operation;
    uint16_t Reserved;
    // The 12-byte packed union starts at 4, so TotalByteCount is at 16; 4 padding bytes then align
    // pDataBytes to 24, making the record 32.
    VORDA_ACCESS_PARAMETERS Parameters;
    uint32_t TotalByteCount;
    uint8_t *pDataBytes;
};

// ---- layout checks ----

static_assert(sizeof(dva_ext_dest_addr) == 16);
// Each check fails the build if an edit moves a field or changes a size, so a layout change must
// update its checks with it.
static_assert(offsetof(dva_ext_dest_addr, dest_type) == 8);
static_assert(offsetof(dva_ext_dest_addr, lun) == 10);
static_assert(sizeof(dva_port_param) == 20);
static_assert(offsetof(dva_port_param, mode) == 16);
static_assert(offsetof(dva_port_param, speed) == 18);
static_assert(sizeof(dvawh_mgmt_param) == 12);
static_assert(sizeof(dvawh_msg_mgmt) == 20);
static_assert(offsetof(dvawh_msg_mgmt, mgmtp) == 4);
static_assert(offsetof(dvawh_msg_mgmt, len) == 16);
static_assert(sizeof(dva_field_address) == 6);
static_assert(sizeof(dva_image_version) == 42);
static_assert(offsetof(dva_image_version_list, version) == 4);
static_assert(sizeof(dva_status_reg) == 14);
static_assert(offsetof(dva_status_reg, status_reg) == 6);
static_assert(sizeof(dva_serdes_reg) == 6);
static_assert(sizeof(dva_serdes_reg_ex) == 10);
static_assert(offsetof(dva_serdes_reg_ex, addr) == 2);
static_assert(offsetof(dva_serdes_reg_ex, val) == 6);

static_assert(sizeof(dva_flash_update_caps) == 32);
static_assert(offsetof(dva_flash_update_caps, outage_duration) == 8);
static_assert(sizeof(dva_bbcr_data) == 16);
static_assert(offsetof(dva_bbcr_data, mbx1) == 5);
static_assert(sizeof(dva_dport_diag) == 128);
static_assert(offsetof(dva_dport_diag, buf) == 2);
static_assert(sizeof(dva_lun_qos) == 272);
static_assert(offsetof(dva_lun_qos, lun_qos_data) == 16);
static_assert(sizeof(dva_active_regions) == 37);
static_assert(sizeof(app_id_t) == 36);
static_assert(sizeof(app_pinfo_req_t) == 73);
static_assert(offsetof(app_pinfo_req_t, num_ports) == 36);
static_assert(offsetof(app_pinfo_req_t, remote_pid) == 37);
static_assert(offsetof(app_pinfo_req_t, version) == 41);
static_assert(sizeof(app_pinfo_t) == 47);
static_assert(offsetof(app_pinfo_t, remote_type) == 12);
static_assert(offsetof(app_pinfo_reply_t, ports) == 33);
static_assert(sizeof(dva_scm_link_event) == 32);
static_assert(sizeof(dva_scm_delivery_event) == 64);
static_assert(sizeof(dva_scm_congestion_event) == 32);
static_assert(offsetof(dva_scm_congestion_event, severity) == 16);
static_assert(sizeof(dva_scm_peer_congestion_event) == 32);
static_assert(sizeof(dva_scm_port) == 192);
static_assert(offsetof(dva_scm_port, delivery) == 36);
static_assert(offsetof(dva_scm_port, congestion) == 100);
static_assert(offsetof(dva_scm_port, scm_congestion_alarm) == 132);
static_assert(offsetof(dva_scm_port, scm_fabric_connection_flags) == 148);
static_assert(sizeof(dva_scm_target) == 256);
static_assert(offsetof(dva_scm_target, peer_congestion) == 108);
static_assert(offsetof(dva_scm_target, link_failure_count) == 140);
static_assert(offsetof(dva_scm_target, reserved) == 208);
static_assert(sizeof(dva_scm_stats) == 152);
static_assert(sizeof(dva_fpin_severity) == 16);
static_assert(sizeof(dva_scmr_stats) == 40);
static_assert(sizeof(dva_scm_port_v2) == 280);
static_assert(offsetof(dva_scm_port_v2, scm_fabric_connection_flags) == 208);
static_assert(offsetof(dva_scm_port_v2, secs_since_last_event) == 210);
// Confirms that packing keeps this 8-byte counter at the odd offset 217 rather than rounding it up
// to 224.
static_assert(offsetof(dva_scm_port_v2, li_uncorrectable_fec_count) == 217);
static_assert(sizeof(dva_scm_target_v2) == 272);
static_assert(offsetof(dva_scm_target_v2, current_state) == 200);
static_assert(offsetof(dva_scm_target_v2, li_uncorrectable_fec_count) == 208);
static_assert(sizeof(dva_drv_attr) == 32);
static_assert(offsetof(dva_drv_attr, ext_attributes) == 4);
static_assert(sizeof(dva_mpi_lockdown_info) == 16);
static_assert(sizeof(dva_lockdown_info) == 64);
static_assert(offsetof(dva_lockdown_info, trc_fw_lockdown) == 20);
static_assert(sizeof(dva_scmr_port_profile) == 8);
static_assert(sizeof(dva_scm_host_config) == 24);
static_assert(sizeof(dva_mbx_passthru) == 196);
static_assert(offsetof(dva_mbx_passthru, mbx_out) == 68);
static_assert(offsetof(dva_mbx_passthru, reserved) == 132);
static_assert(sizeof(dva_dport_diag_v2) == 1088);
static_assert(offsetof(dva_dport_diag_v2, buf) == 64);
static_assert(sizeof(dva_rport_info) == 61);
static_assert(offsetof(dva_rport_info, wwpn) == 5);
static_assert(offsetof(dva_rport_info, auth_state) == 29);
static_assert(offsetof(dva_rport_info, reserved1) == 41);
static_assert(offsetof(dva_rport_info_reply, ports) == 32);
static_assert(sizeof(dva_sfp_fw_load_info) == 32);

static_assert(sizeof(INT_PORT_PARAM) == 20);
static_assert(offsetof(INT_PORT_PARAM, Speed) == 18);
static_assert(sizeof(INT_LOOPBACK_REQ) == 40);
static_assert(offsetof(INT_LOOPBACK_REQ, IterationCount) == 6);
static_assert(offsetof(INT_LOOPBACK_REQ, BufferAddress) == 10);
static_assert(offsetof(INT_LOOPBACK_REQ, BufferLength) == 18);
static_assert(sizeof(INT_LOOPBACK_RSP) == 40);
static_assert(offsetof(INT_LOOPBACK_RSP, CompletionStatus) == 12);
static_assert(offsetof(INT_LOOPBACK_RSP, IterationCountLastError) == 20);
static_assert(offsetof(INT_LOOPBACK_RSP, CommandSent) == 24);
static_assert(sizeof(VORDA_RESET) == 4);
static_assert(sizeof(VORDA_ACCESS_PARAMETERS) == 12);
// These two sizes assume 8-byte pointers with 8-byte alignment, so the header compiles only for
// such targets.
static_assert(sizeof(VORDA_UPDATE_FW) == 16);
static_assert(sizeof(VORDA_MANAGE_INFO) == 32);
static_assert(offsetof(VORDA_MANAGE_INFO, TotalByteCount) == 16);
static_assert(offsetof(VORDA_MANAGE_INFO, pDataBytes) == 24);
