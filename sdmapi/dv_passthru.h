// SCSI, CT and ELS pass-through: the driver's records, the wrappers over the
// ioctl driver, the sysfs forms over sg and bsg, the NVMe namespaces answered
// as SCSI, and the readers of what targets and the fabric send back. The
// transports (dvsysfs_send_*) serve any caller that holds a port record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sysfs_bsg.h"
#include "sdmapi/dv_sysfs_query.h"

// ---------------------------------------------------------------------------
// Command numbers (0xC07479nn) and sub-codes

constexpr uint8_t DV_CC_CT_PASSTHRU = 0x01;
constexpr uint8_t DV_CC_SEND_RNID = 0x04;
constexpr uint8_t DV_CC_SCSI_PASSTHRU = 0x05;
constexpr uint8_t DV_CC_QUERY_SET = 0x07;
constexpr uint8_t DV_CC_LOOPBACK = 0x09;
constexpr uint8_t DV_CC_FO_LUN_DATA = 0xCE;
// The ELS pass-through shares DV_CC_ELS_PASSTHRU (dv_feature.h).

constexpr uint16_t DV_SC_SCSI_BY_ADDR = 0;
constexpr uint16_t DV_SC_SCSI_BY_FC = 1;
constexpr uint16_t DV_SC_SCSI3 = 2;
constexpr uint16_t DV_SC_TGT_LUN_DATA = 10;
constexpr uint16_t DV_SC_RNID = 0x6D;

// SCSI values used here.
constexpr uint8_t DV_SCSI_TEST_UNIT_READY = 0x00;
constexpr uint8_t DV_SCSI_INQUIRY = 0x12;
constexpr uint8_t DV_SCSI_READ_CAPACITY = 0x25;
constexpr uint8_t DV_SCSI_READ_CAPACITY16 = 0x9E;
constexpr uint8_t DV_SCSI_REPORT_LUNS = 0xA0;
constexpr uint8_t DV_SCSI_CHECK_CONDITION = 0x02;
constexpr uint8_t DV_SENSE_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t DV_ASC_LUN_NOT_SUPPORTED = 0x25;

// The REPORT LUNS probe tries LUN numbers 0 to 4094.
constexpr uint32_t DV_RLC_PROBE_LUNS = 4095;

// ELS request header: valid-mask bits.
constexpr uint16_t DV_ELS_BY_WWPN = 0x1;
constexpr uint16_t DV_ELS_BY_ID = 0x4;

// sg_io_hdr data directions and its time-out.
constexpr int32_t DV_SG_DXFER_NONE = -1;
constexpr int32_t DV_SG_DXFER_TO_DEV = -2;
constexpr int32_t DV_SG_DXFER_FROM_DEV = -3;
constexpr uint32_t DV_SG_TIMEOUT_MS = 30000;

// ---------------------------------------------------------------------------
// Records

// Natural alignment: Timeout lies at 36, after two bytes of padding.
struct EXT_SCSI_PASSTHRU {
    union {
        EXT_SCSI_ADDR TargetAddr;
        EXT_DEST_ADDR FCScsiAddr;
    };
    uint8_t Direction; // 0 none, 1 data in, 2 data out
    uint8_t CdbLength;
    uint8_t Cdb[16];
    uint32_t Timeout; // seconds; 0 the transport's default
    uint32_t Reserved[13];
    uint16_t Reserved2;
    uint16_t SenseLength;
    uint8_t SenseData[256];
};
using EXT_FC_SCSI_PASSTHRU = EXT_SCSI_PASSTHRU;

#pragma pack(push, 1)

struct EXT_ELS_PT_REQ {
    uint8_t WWNN[8];
    uint8_t WWPN[8];
    uint8_t Id[4]; // Id[0] the AL_PA, Id[2] the domain
    uint16_t ValidMask;
    uint16_t Lid;
    uint16_t Rxid;
    uint16_t AccRjt;
    uint32_t Reserved;
};

struct TGT_LUN_DATA_ENTRY {
    uint8_t NodeName[8];
    uint8_t PortName[8];
    uint16_t LunCount;
    uint8_t BusNumber;
    uint8_t TargetId;
    uint8_t DevType;
    uint8_t LoopId;
    uint16_t Reserved3;
    uint8_t PortId[4];
    uint32_t Reserved5;
    uint8_t Data[1]; // the LUN map, as long as its producer makes it
};

struct TGT_LUN_DATA_LIST {
    uint16_t Version;
    uint16_t EntryCount;
    uint32_t Reserved1, Reserved2, Reserved3, Reserved4, Reserved5, Reserved6, Reserved7;
    // EntryCount TGT_LUN_DATA_ENTRY follow
};

struct FO_LUN_DATA_INPUT {
    uint8_t HbaInstance;
    uint8_t Reserved1[3];
    uint32_t Reserved2[7];
};

struct FO_LUN_DATA_LIST {
    uint16_t Version;
    uint16_t EntryCount;
    uint32_t Reserved1, Reserved2, Reserved3, Reserved4, Reserved5, Reserved6, Reserved7;
};

struct lun_addr_level_t {
    uint8_t field[2];
};

struct lun_8byte_t {
    lun_addr_level_t first, second, third, fourth;
};

struct READ_CAP_t {
    uint32_t block_adrs;   // big-endian on the wire
    uint32_t block_length; // big-endian on the wire
};

struct ct_iu_t {
    uint8_t Revision;
    uint8_t InId[3];
    uint8_t GsType;
    uint8_t GsSubtype;
    uint8_t Options;
    uint8_t Reserved0;
    uint16_t Command;
    uint16_t Max_rsp_size;
    uint8_t Fragment_id;
    uint8_t Reserved1[3];
};

#pragma pack(pop)

// The loopback records of the older driver interface: natural alignment and
// native pointers.
struct INT_LOOPBACK_REQ_O {
    uint16_t Options;
    uint32_t TransferCount;
    uint32_t IterationCount;
    void *BufferAddress;
    uint32_t BufferLength;
    uint16_t Reserved[9];
};
struct INT_LOOPBACK_RSP_O {
    void *BufferAddress;
    uint32_t BufferLength;
    uint16_t CompletionStatus;
    uint16_t CrcErrorCount;
    uint16_t DisparityErrorCount;
    uint16_t FrameLengthErrorCount;
    uint32_t IterationCountLastError;
    uint8_t CommandSent;
    uint8_t Reserved1;
    uint16_t Reserved2[7];
};
static_assert(sizeof(INT_LOOPBACK_REQ_O) == 48 && offsetof(INT_LOOPBACK_REQ_O, TransferCount) == 4 &&
              offsetof(INT_LOOPBACK_REQ_O, BufferAddress) == 16 && offsetof(INT_LOOPBACK_REQ_O, Reserved) == 28);
static_assert(sizeof(INT_LOOPBACK_RSP_O) == 40 && offsetof(INT_LOOPBACK_RSP_O, CompletionStatus) == 12 &&
              offsetof(INT_LOOPBACK_RSP_O, IterationCountLastError) == 20 &&
              offsetof(INT_LOOPBACK_RSP_O, CommandSent) == 24);

// SG_IO version 3 (the kernel's layout, natural alignment).
struct sg_io_hdr {
    int32_t interface_id;
    int32_t dxfer_direction;
    uint8_t cmd_len;
    uint8_t mx_sb_len;
    uint16_t iovec_count;
    uint32_t dxfer_len;
    void *dxferp;
    uint8_t *cmdp;
    void *sbp;
    uint32_t timeout;
    uint32_t flags;
    int32_t pack_id;
    void *usr_ptr;
    uint8_t status;
    uint8_t masked_status;
    uint8_t msg_status;
    uint8_t sb_len_wr;
    uint16_t host_status;
    uint16_t driver_status;
    int32_t resid;
    uint32_t duration;
    uint32_t info;
};

static_assert(sizeof(EXT_SCSI_PASSTHRU) == 352);
static_assert(offsetof(EXT_SCSI_PASSTHRU, Direction) == 16);
static_assert(offsetof(EXT_SCSI_PASSTHRU, Cdb) == 18);
static_assert(offsetof(EXT_SCSI_PASSTHRU, Timeout) == 36);
static_assert(offsetof(EXT_SCSI_PASSTHRU, Reserved2) == 92);
static_assert(offsetof(EXT_SCSI_PASSTHRU, SenseLength) == 94);
static_assert(offsetof(EXT_SCSI_PASSTHRU, SenseData) == 96);
static_assert(sizeof(EXT_ELS_PT_REQ) == 32);
static_assert(offsetof(EXT_ELS_PT_REQ, Id) == 16);
static_assert(offsetof(EXT_ELS_PT_REQ, ValidMask) == 20);
static_assert(offsetof(EXT_ELS_PT_REQ, Reserved) == 28);
static_assert(offsetof(TGT_LUN_DATA_ENTRY, LunCount) == 16);
static_assert(offsetof(TGT_LUN_DATA_ENTRY, PortId) == 24);
static_assert(offsetof(TGT_LUN_DATA_ENTRY, Data) == 32);
static_assert(sizeof(TGT_LUN_DATA_LIST) == 32);
static_assert(sizeof(FO_LUN_DATA_INPUT) == 32);
static_assert(sizeof(FO_LUN_DATA_LIST) == 32);
static_assert(sizeof(lun_8byte_t) == 8);
static_assert(sizeof(READ_CAP_t) == 8);
static_assert(sizeof(ct_iu_t) == 16);
static_assert(offsetof(ct_iu_t, GsType) == 4);
static_assert(offsetof(ct_iu_t, Command) == 8);
static_assert(offsetof(ct_iu_t, Max_rsp_size) == 10);
static_assert(sizeof(sg_io_hdr) == 88);
static_assert(offsetof(sg_io_hdr, dxfer_len) == 12);
static_assert(offsetof(sg_io_hdr, dxferp) == 16);
static_assert(offsetof(sg_io_hdr, timeout) == 40);
static_assert(offsetof(sg_io_hdr, usr_ptr) == 56);
static_assert(offsetof(sg_io_hdr, status) == 64);
static_assert(offsetof(sg_io_hdr, sb_len_wr) == 67);
static_assert(offsetof(sg_io_hdr, host_status) == 68);
static_assert(offsetof(sg_io_hdr, resid) == 72);

// Bytes of the fixed part of a target/LUN entry, before its LUN map.
constexpr uint32_t DV_TGT_LUN_ENTRY_HEAD = offsetof(TGT_LUN_DATA_ENTRY, Data);

// ---------------------------------------------------------------------------
// Wrappers over the driver (every transport)

int32_t dvapi_send_scsipt_ioctl(int handle, dvapi_priv_database *api_priv_data_inst, void *preq_buf,
                                uint32_t req_buf_size, void *presp_buf, uint32_t *presp_buf_size,
                                EXT_SCSI_PASSTHRU *pscsi_pass, uint32_t *pstatus, uint32_t *pdetail);
int32_t dvapi_send_scsipt_o(int handle, dvapi_priv_database *api_priv_data_inst, EXT_SCSI_ADDR *pscsi_addr,
                            uint8_t *pcdb, uint32_t cdb_len, void *preq_buf, uint32_t req_buf_size,
                            void *presp_buf, uint32_t *presp_buf_size, uint8_t *psense_buf,
                            uint32_t *psense_buf_size, uint32_t *pext_stat, uint8_t *pscsi_stat);
int32_t dvapi_send_scsipt_n(int handle, dvapi_priv_database *api_priv_data_inst, EXT_SCSI_ADDR *pscsi_addr,
                            uint8_t *pcdb, uint32_t cdb_len, void *preq_buf, uint32_t req_buf_size,
                            void *presp_buf, uint32_t *presp_buf_size, uint8_t *psense_buf,
                            uint32_t *psense_buf_size, uint32_t *pext_stat, uint8_t *pscsi_stat);
int32_t dvapi_send_fc_scsipt(int handle, dvapi_priv_database *api_priv_data_inst, void *presp_buf,
                             uint32_t *presp_buf_size, EXT_FC_SCSI_PASSTHRU *pfc_scsi_pass, uint32_t *pext_stat,
                             uint32_t *pext_dstat);
int32_t dvapi_send_scsi3pt(int handle, dvapi_priv_database *api_priv_data_inst, void *presp_buf,
                           uint32_t *presp_buf_size, EXT_FC_SCSI_PASSTHRU *pfc_scsi_pass, uint32_t *pext_stat,
                           uint32_t *pext_dstat);
int32_t dvapi_send_scsi_readcap(int handle, dvapi_priv_database *api_priv_data_inst, EXT_SCSI_ADDR *pscsi_addr,
                                void *presp_buf, uint32_t *presp_size, uint8_t *psense_buf, uint32_t *psense_len,
                                uint8_t *pscsi_stat);
int32_t dvapi_send_scsi_rlc(int handle, dvapi_priv_database *api_priv_data_inst, EXT_SCSI_ADDR *pscsi_addr,
                            void *presp_buf, uint32_t *presp_size, uint8_t *psense_buf, uint32_t *psense_len,
                            uint8_t *pscsi_stat);
int32_t dvapi_send_ct_passthru(int handle, dvapi_priv_database *api_priv_data_inst, void *preq_buf,
                               uint32_t req_buf_size, void *presp_buf, uint32_t *presp_buf_size,
                               uint32_t *pext_stat);
int32_t dvapi_send_els_passthru(int handle, dvapi_priv_database *api_priv_data_inst, void *preq_buf,
                                uint32_t req_buf_size, void *presp_buf, uint32_t resp_buf_size,
                                uint32_t *pext_stat);
int32_t dvapi_get_tgt_lun_data_list(int handle, dvapi_priv_database *api_priv_data_inst,
                                    TGT_LUN_DATA_LIST *plun_data_list, uint32_t lun_data_list_len,
                                    uint32_t *pext_stat);
int32_t dvapi_get_lun_data_list(int handle, dvapi_priv_database *api_priv_data_inst,
                                FO_LUN_DATA_LIST *plun_data_list, uint32_t lun_data_list_len, uint32_t *pext_stat);
int32_t dvapi_get_rnid_info(int handle, dvapi_priv_database *api_priv_data_inst, void *pset_rnid_buf,
                            uint32_t set_rnid_size, uint32_t *pext_stat);
int32_t dvapi_set_rnid_info(int handle, dvapi_priv_database *api_priv_data_inst, void *pset_rnid_buf,
                            uint32_t set_rnid_size, uint32_t *pext_stat);
int32_t dvapi_send_rnid(int handle, dvapi_priv_database *api_priv_data_inst, void *prnid_req,
                        uint32_t rnid_req_size, void *prnid_rsp, uint32_t *prnid_rsp_size, uint32_t *pext_stat);
int32_t dvapi_loopback_test(int handle, dvapi_priv_database *api_priv_data_inst, void *ploopback_req,
                            uint32_t loopback_req_sz, void *ploopback_rsp, uint32_t loopback_rsp_sz,
                            uint32_t *pext_stat);
uint32_t dvapi_get_lun_addr(const lun_8byte_t *plun);
// A REPORT LUNS answer built from probed LUNs (ascending): the whole list's
// length in bytes 0-3, bytes 4-7 untouched, and the entries that fit in
// `size`. Returns the bytes that hold the answer (0 when not even the length fits).
uint32_t dvapi_write_probed_list(uint8_t *buf, uint32_t size, std::span<const uint16_t> luns);

// ---------------------------------------------------------------------------
// sysfs forms: sg for SCSI, bsg or the driver's ct/els attributes for CT and ELS

int32_t dvsysfs_send_scsipt(int handle, dvapi_priv_database *api_priv_data_inst, EXT_SCSI_ADDR *pscsi_addr,
                            uint8_t *pcdb, uint32_t cdb_len, void *preq_buf, uint32_t req_buf_size,
                            void *presp_buf, uint32_t *presp_buf_size, uint8_t *psense_buf,
                            uint32_t *psense_buf_size, uint32_t *pext_stat, uint8_t *pscsi_stat);
int32_t dvsysfs_send_fc_scsipt(int handle, dvapi_priv_database *api_priv_data_inst, void *data_buf,
                               uint32_t *pdata_size, EXT_FC_SCSI_PASSTHRU *pfc_scsi_pass, uint32_t *pext_stat,
                               uint32_t *pext_dstat);
int32_t dvsysfs_send_scsi3pt(int handle, dvapi_priv_database *api_priv_data_inst, void *data_buf,
                             uint32_t *pdata_size, EXT_FC_SCSI_PASSTHRU *pfc_scsi_pass, uint32_t *pext_stat,
                             uint32_t *pext_dstat);
int32_t dvsysfs_send_ct_passthru(int handle, dvapi_priv_database *api_priv_data_inst, void *preq_buf,
                                 uint32_t req_buf_size, void *presp_buf, uint32_t *presp_buf_size,
                                 uint32_t *pext_stat);
int32_t dvsysfs_send_bsg_ct_passthru(int handle, dvapi_priv_database *api_priv_data_inst, void *preq_buf,
                                     uint32_t req_buf_size, void *presp_buf, uint32_t *presp_buf_size,
                                     uint32_t *pext_stat);
int32_t dvsysfs_create_bsg_ct_header(sg_io_v4 *hdr, void *preq_buf, uint32_t req_buf_size, void *presp_buf,
                                     uint32_t resp_buf_size, fc_bsg_request *cdb);
int32_t dvsysfs_send_bsg_els_passthru(int handle, dvapi_priv_database *api_priv_data_inst, void *els,
                                      uint32_t req_buf_size, void *els_rsp, uint32_t *presp_buf_size,
                                      uint32_t *pext_stat);
int32_t dvsysfs_send_bsg_els_passthru2(int handle, dvapi_priv_database *api_priv_data_inst, void *els,
                                       uint32_t req_buf_size, void *els_rsp, uint32_t *presp_buf_size,
                                       uint32_t *pext_stat);
int32_t dvsysfs_create_bsg_els_header(sg_io_v4 *hdr, void *els, uint32_t req_buf_size, void *els_rsp,
                                      uint32_t resp_buf_size, fc_bsg_request *cdb);
int32_t dvsysfs_create_bsg_els_header_controller(sg_io_v4 *hdr, void *els, uint32_t req_buf_size, void *els_rsp,
                                                 uint32_t resp_buf_size, fc_bsg_request *cdb,
                                                 uint8_t is_did_controller);
int32_t dvsysfs_create_bsg_els_header_switch(sg_io_v4 *hdr, void *els, uint32_t req_buf_size, void *els_rsp,
                                             uint32_t *presp_buf_size, fc_bsg_request *cdb, uint8_t *pport_id);
int32_t dvsysfs_get_tgt_lun_data_list(int handle, dvapi_priv_database *api_priv_data_inst,
                                      TGT_LUN_DATA_LIST *pdata_list, uint32_t data_list_len, uint32_t *pext_stat);
void dvsysfs_count_luns(uint16_t host_no, TGT_LUN_DATA_ENTRY *pentry, uint32_t max_lun);

// ---------------------------------------------------------------------------
// NVMe namespaces answered as SCSI

int32_t dvsysfs_send_nvme_fc_scsi_tur(dvapi_priv_database *api_priv_data_inst, dvapi_nvme_cnt_info *nvme,
                                      uint32_t lun, void *presp_buf, uint32_t resp_size, uint32_t *pext_stat);
int32_t dvsysfs_send_nvme_fc_scsi_inq(dvapi_priv_database *api_priv_data_inst, dvapi_nvme_cnt_info *nvme,
                                      uint32_t lun, void *presp_buf, uint32_t resp_size, uint32_t *pext_stat);
int32_t dvsysfs_send_nvme_fc_scsi_inq_pg_80(dvapi_priv_database *api_priv_data_inst, dvapi_nvme_cnt_info *nvme,
                                            uint32_t lun, void *presp_buf, uint32_t resp_size,
                                            uint32_t *pext_stat);
int32_t dvsysfs_send_nvme_fc_scsi_rlc(dvapi_priv_database *api_priv_data_inst, dvapi_nvme_cnt_info *nvme,
                                      uint32_t lun, void *presp_buf, uint32_t resp_size, uint32_t *pext_stat);
int32_t dvsysfs_send_nvme_fc_scsi_readcap(dvapi_priv_database *api_priv_data_inst, dvapi_nvme_cnt_info *nvme,
                                          uint32_t lun, void *presp_buf, uint32_t resp_size, uint32_t *pext_stat);
int32_t dvsysfs_send_nvme_fc_scsi_readcap_16(dvapi_priv_database *api_priv_data_inst, dvapi_nvme_cnt_info *nvme,
                                             uint32_t lun, void *presp_buf, uint32_t resp_size,
                                             uint32_t *pext_stat);

// ---------------------------------------------------------------------------
// Readers of outside bytes (fuzzed)

// Fixed-format current sense (70h) with ILLEGAL REQUEST: the target refused
// REPORT LUNS and the LUNs are probed instead.
bool dvapi_sense_refuses_rlc(std::span<const uint8_t> sense);
// Sense (fixed or descriptor form) that says the addressed LUN does not exist.
bool dvapi_sense_lun_absent(std::span<const uint8_t> sense);
// The LUN-map index of a SCSI device's LUN number, reduced by its address
// method: flat space keeps 12 bits, logical-unit addressing 5, the others 8.
uint16_t dvsysfs_lun_map_index(uint16_t lun);
// The two labelled numbers of the namespace report of `sg_inq <node>`; false
// when either line is missing.
bool dvsysfs_scan_sg_inq(std::span<const uint8_t> text, uint64_t *pblocks, uint32_t *pblock_len);
// Whether a CT or ELS request that SG_IO completed was answered: no driver or
// transport status, and a transport reply (when one came back) without error
// and not a reject.
bool dvsysfs_bsg_answered(const sg_io_v4 &hdr, std::span<const uint8_t> reply);

// The outcome of a completed SG_IO v3 call, in the order the forms read it.
struct dvsysfs_sg_outcome {
    uint32_t ext_stat;
    int32_t result;
    uint8_t scsi_stat;
};
// fc_form: the FC-addressed form, which reports a host status with a residual
// as data underrun.
dvsysfs_sg_outcome dvsysfs_sg_io_outcome(const sg_io_hdr &hdr, bool fc_form);
