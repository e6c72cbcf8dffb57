// The netlink transport: the driver's vendor protocol for sysfs ports whose
// host has no bsg node, and the SCSI transport's FC host events. This header
// holds the wire records (packed, host byte order, sizes and offsets asserted),
// the sockets and their buffers, and one routine per driver command (a form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/netlink.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sysfs_vendor.h"

// ---------------------------------------------------------------------------
// Protocol constants

constexpr int DV_NETLINK_VENDOR = 20;        // the driver's own protocol
constexpr int DV_NETLINK_SCSITRANSPORT = 18; // the SCSI transport's protocol
constexpr int DV_NL_FC_EVENT_GROUP = 4;      // the FC host event group
constexpr uint32_t DV_NL_FC_EVENT_BIND_MASK = 4;
constexpr int DV_SOL_NETLINK = 270;
constexpr int DV_NETLINK_ADD_MEMBERSHIP = 1;

constexpr uint16_t DV_NLMSG_ERROR = 2;
constexpr uint16_t DV_NL_REQ_TYPE = 0x11;
constexpr uint8_t DV_SCSI_NL_VERSION = 1;
constexpr uint16_t DV_SCSI_NL_MAGIC = 0xA1B2;
constexpr uint16_t DV_SCSI_NL_MSGTYPE = 0x8000;
constexpr uint64_t DV_FC_MSG_MAGIC = 0xC3D584DDFCAB1FC1ull;

// Command codes of the vendor protocol.
constexpr uint32_t DV_NLC_WHXX_RESET = 1;
constexpr uint32_t DV_NLC_WHXX_UPDATE_FW = 2;
constexpr uint32_t DV_NLC_WHXX_MGMT = 3;
constexpr uint32_t DV_NLC_GET_AEN = 4;
constexpr uint32_t DV_NLC_LOOPBACK_WRITE = 5;
constexpr uint32_t DV_NLC_LOOPBACK_READ = 6;
constexpr uint32_t DV_NLC_PORT_PARAM = 7;
constexpr uint32_t DV_NLC_QOS = 8;
constexpr uint32_t DV_NLC_DIAG_MODE = 9;
constexpr uint32_t DV_NLC_FRU_VERSIONS = 11;
constexpr uint32_t DV_NLC_FRU_STATUS_READ = 12;
constexpr uint32_t DV_NLC_FRU_STATUS_WRITE = 13;
constexpr uint32_t DV_NLC_SET_I2C = 16;
constexpr uint32_t DV_NLC_GET_I2C = 17;
constexpr uint32_t DV_NLC_SERDES = 19;
constexpr uint32_t DV_NLC_SERDES_EX = 20;

// Sizes of the request datagram and its buffers.
constexpr size_t DV_NL_HDR_LEN = 16;          // the netlink header
constexpr size_t DV_NL_REQ_MSG_OFFSET = 24;   // dva_fc_msg in a request (after the SCSI netlink header)
constexpr size_t DV_NL_REPLY_MSG_OFFSET = 16; // dva_fc_msg in a reply (no SCSI netlink header)
constexpr size_t DV_FC_MSG_SIZE = 2072;
constexpr size_t DV_FC_MSG_RECORD_OFFSET = 20; // the record union u
constexpr size_t DV_FC_MSG_RECORD_SIZE = 2052;
constexpr uint32_t DV_NL_REQ_LEN = 2096;       // a request without extra data
constexpr size_t DV_NL_AEN_BUF_SIZE = DV_NL_REQ_LEN + 128 * 1024;
constexpr size_t DV_NL_SCSI_AEN_BUF_SIZE = 64;
constexpr int DV_NL_RCV_MAX = 0x20000;
constexpr uint32_t DV_NL_CHUNK = 65536;   // bridge-chip firmware and loopback data
constexpr uint16_t DV_NL_I2C_CHUNK = 64;
constexpr int DV_NL_AEN_MAX = 64;         // records a fetch returns at most
constexpr uint32_t DV_AEN_LOG_ENTRIES = 256;

// NLMSG_SPACE and NLMSG_ALIGN as the forms use them.
constexpr size_t dv_nl_align(size_t x) { return (x + 3) & ~size_t(3); }
constexpr size_t dv_nl_space(size_t size) { return dv_nl_align(size + DV_NL_HDR_LEN); }

#pragma pack(push, 1)

struct dv_scsi_nl_hdr {
    uint8_t version;
    uint8_t transport;
    uint16_t magic;
    uint16_t msgtype;
    uint16_t msglen;
};

// The vendor message; at datagram offset 24 in a request and 16 in a reply.
struct dva_fc_msg {
    uint64_t magic;
    uint16_t host_no;
    uint16_t vmsg_datalen;
    uint32_t cmd;
    uint32_t error;
    uint8_t u[DV_FC_MSG_RECORD_SIZE];
};

struct msg_reset {
    uint32_t diag_fw;
};

struct msg_update_fw {
    uint32_t diag_fw;
    uint32_t offset;
    uint32_t len;
    uint32_t fw_len;
    // the chunk follows
};

struct msg_loopback {
    uint16_t options;
    uint32_t tx_cnt;
    uint32_t iter_cnt;
    uint64_t tx_buf_address;
    uint32_t tx_buf_len;
    uint16_t reserved1[9];
    uint64_t rx_buf_address;
    uint32_t rx_buf_len;
    uint16_t comp_stat;
    uint16_t crc_err_cnt;
    uint16_t disparity_err_cnt;
    uint16_t frame_len_err_cnt;
    uint32_t iter_cnt_last_err;
    uint8_t cmd_sent;
    uint8_t reserved;
    uint16_t reserved2[7];
    uint32_t offset;
    uint32_t len;
    uint32_t total_len;
    // the chunk follows
};

struct dvfc_aen_entry {
    uint16_t event_code;
    uint16_t payload[3];
};

struct dvfc_aen_log {
    uint32_t num_events;
    dvfc_aen_entry aen[DV_AEN_LOG_ENTRIES];
};

struct dva_fcp_prio_param {
    uint8_t version;
    uint8_t oper;
    uint8_t reserved[2];
    uint32_t fcp_prio_cfg_size;
    // the configuration follows
};

struct dva_i2c_access {
    uint16_t device;
    uint16_t offset;
    uint16_t option;
    uint16_t length;
    uint8_t buffer[64];
};

// The SCSI transport's FC host event, after the netlink header.
struct dv_fc_nl_event {
    dv_scsi_nl_hdr snlh;
    uint64_t seconds;
    uint64_t vendor_id;
    uint16_t host_no;
    uint16_t event_datalen;
    uint32_t event_num;
    uint32_t event_code;
    uint32_t event_data;
};

#pragma pack(pop)

static_assert(sizeof(nlmsghdr) == DV_NL_HDR_LEN);
static_assert(sizeof(dv_scsi_nl_hdr) == 8);
static_assert(sizeof(dva_fc_msg) == DV_FC_MSG_SIZE);
static_assert(offsetof(dva_fc_msg, host_no) == 8);
static_assert(offsetof(dva_fc_msg, vmsg_datalen) == 10);
static_assert(offsetof(dva_fc_msg, cmd) == 12);
static_assert(offsetof(dva_fc_msg, error) == 16);
static_assert(offsetof(dva_fc_msg, u) == DV_FC_MSG_RECORD_OFFSET);
static_assert(DV_NL_REQ_MSG_OFFSET + DV_FC_MSG_SIZE == DV_NL_REQ_LEN);
static_assert(sizeof(msg_update_fw) == 16);
static_assert(sizeof(msg_loopback) == 92);
static_assert(offsetof(msg_loopback, tx_cnt) == 2);
static_assert(offsetof(msg_loopback, iter_cnt) == 6);
static_assert(offsetof(msg_loopback, tx_buf_address) == 10);
static_assert(offsetof(msg_loopback, tx_buf_len) == 18);
static_assert(offsetof(msg_loopback, reserved1) == 22);
static_assert(offsetof(msg_loopback, rx_buf_address) == 40);
static_assert(offsetof(msg_loopback, rx_buf_len) == 48);
static_assert(offsetof(msg_loopback, comp_stat) == 52);
static_assert(offsetof(msg_loopback, crc_err_cnt) == 54);
static_assert(offsetof(msg_loopback, disparity_err_cnt) == 56);
static_assert(offsetof(msg_loopback, frame_len_err_cnt) == 58);
static_assert(offsetof(msg_loopback, iter_cnt_last_err) == 60);
static_assert(offsetof(msg_loopback, cmd_sent) == 64);
static_assert(offsetof(msg_loopback, reserved2) == 66);
static_assert(offsetof(msg_loopback, offset) == 80);
static_assert(offsetof(msg_loopback, len) == 84);
static_assert(offsetof(msg_loopback, total_len) == 88);
static_assert(sizeof(dvfc_aen_entry) == 8);
static_assert(sizeof(dvfc_aen_log) == DV_FC_MSG_RECORD_SIZE);
static_assert(sizeof(dva_fcp_prio_param) == 8);
static_assert(sizeof(dva_i2c_access) == 72);
static_assert(offsetof(dva_i2c_access, buffer) == 8);
static_assert(sizeof(dv_fc_nl_event) == 40);
static_assert(offsetof(dv_fc_nl_event, host_no) == 24);
static_assert(offsetof(dv_fc_nl_event, event_code) == 32);
static_assert(offsetof(dv_fc_nl_event, event_data) == 36);

// ---------------------------------------------------------------------------
// Process-wide sockets and buffers (gnl_fd and gnl_scsi_fc_fd are the core's)

extern void *nlm_aen_sendbuf;
extern void *nlm_aen_recvbuf;
extern void *nlm_scsi_aen_recvbuf;
extern sockaddr_nl dv_src_addr;
extern sockaddr_nl dv_scsi_src_addr;
extern sockaddr_nl dv_dest_addr;

int dvapi_nl_open();
int dvapi_nl_scsi_fc_open();
int dvapi_nlm_aen_sendbuf_alloc(int data_size);
int dvapi_nlm_aen_recvbuf_alloc(int data_size);
int dvapi_scsi_nlm_aen_recvbuf_alloc(int data_size);
// A zero-filled buffer for one call, released with std::free.
int dvapi_nlm_buf_alloc(int data_size, void **nlm_buf);
void dvapi_cmn_nl_hdr(char *buf);
int dvapi_rcv_msg(int dv_nl_fd, int size, sockaddr_nl src_addr, void *buf);

// ---------------------------------------------------------------------------
// Forms: 0 on success, 1 on failure; the outcome in *pext_stat.

int dvapi_nl_whxx_reset(int dv_nl_fd, uint32_t host_no, int diag_fw, uint32_t *pext_stat);
int dvapi_nl_whxx_updatefw(int dv_nl_fd, uint32_t host_no, VORDA_UPDATE_FW *pFwInfo, uint32_t *pext_stat);
int dvapi_nl_whxx_mgmt(int dv_nl_fd, uint32_t host_no, VORDA_MANAGE_INFO *pMgmtInfo, uint32_t *pext_stat);
int dvapi_nl_loopback_test(int dv_nl_fd, uint32_t host_no, void *ploopback_req, uint32_t loopback_req_size,
                           void *ploopback_rsp, uint32_t loopback_rsp_size, uint32_t *pext_stat);
int dvapi_nl_port_param(int dv_nl_fd, uint32_t host_no, void *pbuf, uint32_t buf_size, uint32_t *pext_stat);
int dvapi_nl_enable_disable_qos(int dv_nl_fd, uint32_t host_no, uint8_t flag, uint32_t *pext_stat);
int dvapi_nl_get_qos_config(int dv_nl_fd, uint32_t host_no, void *qos, uint32_t qos_size, uint32_t *pext_stat);
int dvapi_nl_set_qos_config(int dv_nl_fd, uint32_t host_no, void *qos, uint32_t qos_size, uint32_t *pext_stat);
int dvapi_nl_set_reset_diag_mode(int dv_nl_fd, uint32_t host_no, uint8_t mode, uint32_t *pext_stat);
int dvapi_nl_update_fru_versions(int dv_nl_fd, uint32_t host_no, void *fru_img, uint32_t fru_size,
                                 uint32_t *pext_stat);
int dvapi_nl_fru_status(int dv_nl_fd, uint32_t host_no, void *stat_reg, uint32_t stat_size, uint32_t cmd,
                        uint32_t *pext_stat);
int dvapi_nl_get_i2c(int dv_nl_fd, uint32_t host_no, uint16_t dev, uint16_t adr, uint16_t opt, uint16_t len,
                     uint8_t *i2c, uint32_t *pext_stat);
int dvapi_nl_set_i2c(int dv_nl_fd, uint32_t host_no, uint16_t dev, uint16_t adr, uint16_t opt, uint16_t len,
                     uint8_t *i2c, uint32_t *pext_stat);
int dvapi_nl_serdes_reg_ops(int dv_nl_fd, uint32_t host_no, dva_serdes_reg *serdes, uint32_t *pext_stat);
int dvapi_nl_serdes_reg_ops_ex(int dv_nl_fd, uint32_t host_no, dva_serdes_reg_ex *serdes, uint32_t *pext_stat);

// ---------------------------------------------------------------------------
// Event fetches of the event thread (no extended status)

// 0 with *buf_size = 16 per record, 1 when sending or receiving failed, 2 when
// the driver refused. pevent_buf must hold 64 records.
int dvapi_nl_get_aen(uint32_t host_no, EXT_ASYNC_EVENT *pevent_buf, uint32_t *buf_size);
int dvapi_nl_scsi_fc_get_aen(uint32_t host_no, EXT_ASYNC_EVENT *pevent_buf, uint32_t *buf_size);

// The judgement of a form's answer, apart from the sockets: `answer` is what
// was received (`got` bytes) for a form that asked for `asked` bytes of
// message and reads `need` of them.
struct dv_nl_verdict {
    enum class kind { ok, short_answer, short_error, nl_error, driver_error } what = kind::short_answer;
    int32_t nl_error = 0;     // with nl_error: the NLMSG_ERROR's error (0 fails too)
    uint32_t driver_error = 0; // with driver_error: the driver's word
    uint32_t ext = 1;          // the extended status: 0 to read the answer, 20 no device, else 1
};
dv_nl_verdict dvapi_nl_judge_answer(const uint8_t *answer, size_t got, size_t asked, size_t need);

// Decoders of the two event answers, apart from the sockets. `answer` is
// what was received; each fills at most 64 records and returns their number.
// The event log: -1 when the answer is too short to hold the driver's word.
int dvapi_nl_decode_aen_log(const uint8_t *answer, size_t len, uint32_t host_no, EXT_ASYNC_EVENT *out,
                            uint32_t *driver_error);
// One FC host event into *out (its code and host; other bytes as they were)
// with its host number; false when the datagram is too short.
bool dvapi_nl_decode_fc_event(const uint8_t *datagram, size_t len, uint32_t *host_no, EXT_ASYNC_EVENT *out);
