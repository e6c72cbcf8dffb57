// Device attributes of sysfs ports outside the bsg vendor family: virtual-port
// records and information, the board temperature, the NVMe identity of the
// host and of a target controller, and the shell-command runner that reads a
// controller's Identify data.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sdmapi/dv_core.h"

#pragma pack(push, 1)

struct EXT_VPORT_PARAMS {
    uint32_t vp_id;     // written by creation, read by deletion
    uint32_t options;   // vport_options_t, not read here
    uint8_t wwpn[8];
    uint8_t wwnn[8];
};

struct EXT_VPORT_INFO {
    uint32_t free;
    uint32_t used;
    uint32_t id;
    uint32_t state;     // 1 online, 0 offline
    uint32_t bound;
    uint8_t wwnn[8];
    uint8_t wwpn[8];
    uint8_t reserved[220];
};

struct EXT_BOARD_TEMP {
    uint16_t IntTemp;
    uint16_t FracTemp;
    uint32_t Reserved[15];
};

struct EXT_NVME_TGT_INFO {
    uint16_t VendorId;
    uint16_t SubvendorId;
    uint8_t Serial[20];
    uint8_t Model[40];
    uint8_t FWRevision[8];
    uint8_t IEEE_OUI[3];
    uint8_t Reserved0;
    uint16_t Reserved1;
    uint16_t ControllerNumber;
    uint8_t FruGUID[16];
    uint8_t NQN[256];
    uint8_t Reserved[672];
};

struct EXT_NVME_HOST_INFO {
    uint8_t HostId[16];
    uint8_t HostNQN[256];
    uint8_t Reserved[240];
};

#pragma pack(pop)

static_assert(sizeof(EXT_VPORT_PARAMS) == 24);
static_assert(offsetof(EXT_VPORT_PARAMS, wwnn) == 16);
static_assert(sizeof(EXT_VPORT_INFO) == 256);
static_assert(offsetof(EXT_VPORT_INFO, wwnn) == 20);
static_assert(offsetof(EXT_VPORT_INFO, reserved) == 36);
static_assert(sizeof(EXT_BOARD_TEMP) == 64);
static_assert(sizeof(EXT_NVME_TGT_INFO) == 1024);
static_assert(offsetof(EXT_NVME_TGT_INFO, IEEE_OUI) == 72);
static_assert(offsetof(EXT_NVME_TGT_INFO, ControllerNumber) == 78);
static_assert(offsetof(EXT_NVME_TGT_INFO, FruGUID) == 80);
static_assert(offsetof(EXT_NVME_TGT_INFO, NQN) == 96);
static_assert(sizeof(EXT_NVME_HOST_INFO) == 512);

// Size of the Identify Controller data that "sg_inq -o -r" writes.
constexpr uint32_t DV_NVME_IDENTIFY_SIZE = 4096;

// The virtual-port limit of a PCI function whose driver gives no max_vports.
constexpr uint32_t DV_VPORT_LIMIT_DEFAULT = 254;

// Runs `pshell_cmd` through the OS-call table's popen and reads at most `size`
// bytes of its standard output into `poutput` (not zero-terminated). 0 when
// the command started, gave at least one byte and ended with status 0; else 1.
// Callers pass fixed command texts with numbers formatted in, never text read
// from a file or a device.
int32_t dvsysfs_exec_shell_cmd(char *pshell_cmd, char *poutput, uint32_t size);
// Whether a word taken from outside (a node or device name) may be formatted
// into a command: letters, digits and "_./-:" only.
bool dvsysfs_shell_word_ok(const char *word);
// As above, also giving the count of bytes read; a command holding a shell
// metacharacter or a control character is refused unrun.
int32_t dvsysfs_exec_shell_cmd_n(const char *pshell_cmd, char *poutput, uint32_t size, uint32_t *pread);

// Fills the target record's fields from Identify Controller data that may be
// short (missing bytes read as zero); ControllerNumber is the entry's.
void dvsysfs_nvme_tgt_info_from_identify(std::span<const uint8_t> identify, uint16_t controller_id,
                                         EXT_NVME_TGT_INFO *pnvme);

int32_t dvsysfs_get_vport_info(int handle, dvapi_priv_database *vport, EXT_VPORT_INFO *pvpinfo,
                               uint32_t *pext_stat);
int32_t dvsysfs_get_nvme_tgt_info(dvapi_priv_database *api_priv_data_inst, dvapi_nvme_cnt_info *nvme,
                                  EXT_NVME_TGT_INFO *pNvme, uint32_t *pext_stat);
int32_t dvsysfs_get_nvme_host_info(dvapi_priv_database *api_priv_data_inst, EXT_NVME_HOST_INFO *pNvme,
                                   uint32_t *pext_stat);

// The text readers of the temperature and D-port attributes and the Vorda
// command line, over any text or number:
// "%hu.%02hu" into the whole degrees and the fraction, each kept when its
// field does not scan; the count of fields scanned.
int dvsysfs_scan_temp(const char *text, uint16_t *whole, uint16_t *fraction);
// Four "%4hx" words, the second and third into the mailbox words; a text of
// 13 characters or fewer changes nothing. True when a word scanned.
bool dvsysfs_scan_dport(const char *text, uint16_t *pmbx1, uint16_t *pmbx2);
// "%02hu %04u %04u %04u %04u" into `line`; -1 when it does not fit whole.
int dvsysfs_vorda_line(char *line, size_t size, uint16_t op, uint32_t count, uint32_t a, uint32_t b, uint32_t c);

// The stamp of a dump file name: the fourteen digits after `prefix` (found
// anywhere in the name), an eight-digit date, one separator and a six-digit
// time, as one decimal number. False when the name lacks the prefix or
// ends, or holds a non-digit, where the stamp should be.
bool dvsysfs_dump_stamp(const char *name, const char *prefix, uint64_t *stamp);
// 0 when the driver package's udev dump rule and script are both installed.
int32_t dvsysfs_check_udev_scripts(void);

// Forms of the other attribute, dump, pass-through and diagnostic calls.
int32_t dvsysfs_get_i2c(int handle, dvapi_priv_database *api_priv_data_inst, uint16_t dev, uint16_t adr,
                        uint16_t opt, uint16_t len, uint8_t *i2c, uint32_t *pext_stat);
int32_t dvsysfs_set_i2c(int handle, dvapi_priv_database *api_priv_data_inst, uint16_t dev, uint16_t adr,
                        uint16_t opt, uint16_t len, uint8_t *i2c, uint32_t *pext_stat);
int32_t dvsysfs_get_serdes_params(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *buf,
                                  uint32_t buf_size, uint32_t *pext_stat);
int32_t dvsysfs_create_vport(int handle, dvapi_priv_database *api_priv_data_inst, EXT_VPORT_PARAMS *pvport_param,
                             uint32_t *pext_stat);
int32_t dvsysfs_delete_vport(int handle, dvapi_priv_database *api_priv_data_inst, EXT_VPORT_PARAMS *pvport_param,
                             uint32_t *pext_stat);
int32_t dvsysfs_get_board_temp(dvapi_priv_database *api_priv_data_inst, EXT_BOARD_TEMP *pboard_temp, uint32_t size,
                               uint32_t *pext_stat);
int32_t dvsysfs_get_dport_aens(int handle, dvapi_priv_database *api_priv_data_inst, uint16_t *pmbx1,
                               uint16_t *pmbx2);
int32_t dvsysfs_is_vorda_cmd_path_exist(dvapi_priv_database *api_priv_data_inst);
struct VORDA_RESET;
struct VORDA_GET_FW_VERSION;
struct VORDA_UPDATE_FW;
struct VORDA_MANAGE_INFO;
int32_t dvsysfs_vorda_reset(int handle, dvapi_priv_database *api_priv_data_inst, VORDA_RESET *pResetInfo,
                            uint32_t *pext_stat);
int32_t dvsysfs_vorda_fwversion(int handle, dvapi_priv_database *api_priv_data_inst, VORDA_GET_FW_VERSION *pFwInfo,
                                uint32_t *pext_stat);
int32_t dvsysfs_vorda_updatefw(int handle, dvapi_priv_database *api_priv_data_inst, VORDA_UPDATE_FW *pFwInfo,
                               uint32_t *pext_stat);
int32_t dvsysfs_vorda_mgmt(int handle, dvapi_priv_database *api_priv_data_inst, VORDA_MANAGE_INFO *pMgmtInfo,
                           uint32_t *pext_stat);
int32_t dvsysfs_get_fw_dump(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *buf, uint32_t *buf_size,
                            uint32_t *pext_stat);
int32_t dvsysfs_get_mpi_fw_dump(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *buf,
                                uint32_t *buf_size, uint32_t *pext_stat);
int32_t dvsysfs_get_fce_buffer(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *buf,
                               uint32_t *buf_size, uint32_t *pext_stat);
int32_t dvsysfs_send_els_passthru2(int handle, dvapi_priv_database *api_priv_data_inst, void *preq_buf,
                                   uint32_t req_buf_size, void *presp_buf, uint32_t *presp_buf_size,
                                   uint32_t *pext_stat);
// The diagnostic I/O test: at most this many workers.
constexpr uint32_t DV_DIAG_MAX_THREADS = 128;
// One worker of the test, written before the worker starts and read by it only.
struct dva_thread_data {
    uint32_t thread_id; // 1 for the first worker
    uint32_t size;      // pattern length
    uint32_t iterations;
    int fd;             // the shared descriptor
    uint8_t flag;       // non-zero: compare the data
    uint32_t *pext_stat; // the worker's status word
    uint8_t *pdata;     // the caller's pattern
    uint8_t *presp;     // the caller's response buffer
    std::atomic<int> *pdata_returned; // the test's data-returned flag
};
// The workers' start routine; always NULL.
void *dvsysfs_max_io(void *arg);
int32_t dvsysfs_diag_io(int handle, dvapi_priv_database *api_priv_data_inst, uint8_t *pdata, uint32_t size,
                        uint8_t *presp, uint32_t threads, uint32_t iterations, uint8_t flag, uint32_t *pext_stat);
