// The device API core: the port and PCI-function records with their lists and
// handles, library load and unload, the shared data file, the request-header
// frame of every driver command, and the flash-update tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <sysfs/dlist.h>

#include "sdmapi/dv_busy.h"
#include "sdmapi/dv_ioctl.h"

// ---------------------------------------------------------------------------
// Port feature bits (dvapi_priv_database::features)

constexpr uint32_t DV_FEAT_SPECIFICS = 0x1;      // ioctl port whose driver answered the specifics query
constexpr uint32_t DV_FEAT_NEW_IOCTL = 0x2;      // new request header and codes
constexpr uint32_t DV_FEAT_CHIP = 0x4;           // chip query answered, linked to its PCI function
constexpr uint32_t DV_FEAT_AEN = 0x10;           // asynchronous events registered
constexpr uint32_t DV_FEAT_SYSFS = 0x20;         // found through sysfs
constexpr uint32_t DV_FEAT_DRV_FLAG4 = 0x40;     // driver specifics flag 0x4
constexpr uint32_t DV_FEAT_OPTROM_BY_SPAN = 0x80; // option ROM by start and size
constexpr uint32_t DV_FEAT_DRV_FLAG8 = 0x100;    // driver specifics flag 0x8
constexpr uint32_t DV_FEAT_NL_VENDOR = 0x200;    // vendor netlink socket open
constexpr uint32_t DV_FEAT_NL_SCSI = 0x400;      // SCSI-transport netlink socket open
constexpr uint32_t DV_FEAT_NO_AEN_LOG = 0x800;   // driver refuses the event-log query
constexpr uint32_t DV_FEAT_BSG = 0x1000;         // host has a bsg node
// Congestion-management statistics the driver reports: the first record, and
// either bit for the second.
constexpr uint32_t DV_FEAT_SCM = 0x2000;
constexpr uint32_t DV_FEAT_SCM_V2 = 0x8000;
constexpr uint32_t DV_FEAT_SCM_V2_ALT = 0x10000;

constexpr uint32_t DV_PORT_PHYSICAL = 1;  // interface_type
constexpr uint32_t DV_PORT_VIRTUAL = 3;

// ---------------------------------------------------------------------------
// Records

struct INT_OPT_ROM_LAYOUT; // the flash region table; built and used by the flash calls

struct HBA_WWN {
    uint8_t wwn[8];
};

struct dvapi_hbapt_reg_cb_t {
    void (*cb_hba_port_event)(void *userdata, HBA_WWN port_wwn, uint32_t event_type,
                              uint32_t fabric_port_id);
    void *hba_port_userdata;
    uint32_t hba_port_buf_len;
    void *prmcb_handle; // owned; freed when the callback is dropped
};

struct dvapi_aen_callback_table {
    dvapi_hbapt_reg_cb_t hbapt_event_cb;
};

struct dvapi_nvme_cnt_info {
    uint16_t tgt_idx;
    uint16_t controller_id;
    uint16_t nvme_idx;
    uint16_t lun_count;
    uint8_t wwnn[8];
    uint8_t wwpn[8];
    uint8_t lun_prefix[8];
    uint32_t subsys_id;
    uint8_t data[4096];
    uint8_t port_id[4];
    uint8_t reserved[24];
};

// One PCI function behind one or more ports; keyed by its PCI location.
struct dvapi_phy_info {
    char model[16];
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t ssvendor_id;
    uint16_t ssdevice_id;
    char serial_num[128];
    uint16_t pci_domain;
    uint16_t pci_bus;
    uint16_t pci_dev_func;
    uint16_t max_vports;
    INT_OPT_ROM_LAYOUT *pflt_layout; // owned
    uint32_t fcoe_valid;
    uint8_t mpi_running_ver[8];
    uint8_t edc_running_ver[8];
    uint8_t mpi_flash_ver[8];
    uint8_t edc_flash_ver[8];
    uint8_t nic_bios_ver[8];
    uint8_t nic_fcode_ver[8];
    uint8_t nic_efi_ver[8];
    uint8_t vp_map[64];
    uint32_t vp_inuse;
    uint8_t port_number;
    uint8_t active_image;
    uint64_t new_fw_attributes;
    uint64_t running_fw_attributes;
    uint32_t outage;
    uint8_t reserved[2];
    // Set when the driver gave no active regions in all of SDGetActiveRegions'
    // attempts, with the extended status of the last one: a driver without the
    // query does not gain it while the API stays loaded, so later questions get
    // the same outcome at once instead of another round of waits.
    uint8_t active_regions_unanswered;
    uint32_t active_regions_ext;
};

// One FC port, physical or virtual.
struct dvapi_priv_database {
    char phys_path[256];
    int32_t oshandle;     // open descriptor of an ioctl port while open, else -1
    uint32_t apihandle;   // position + 1 while open, else 0
    uint32_t open_cnt;
    uint32_t drvr_inst;
    uint32_t host_no;
    uint32_t drvr_attr;
    uint8_t wwnn[8];
    uint8_t wwpn[8];
    uint8_t port_id[4];
    uint32_t interface_type;
    uint32_t vp_idx;
    uint32_t features;
    uint32_t port_flags;
    uint16_t topology;
    uint16_t state;
    uint32_t scsi_target_count;
    uint32_t nvme_controller_count;
    dvapi_phy_info *phy_info;          // not owned
    dvapi_priv_database *parent;       // not owned
    dvapi_aen_callback_table *api_event_cbs; // owned
    Dlist *nvme_controller_list;       // owned, of dvapi_nvme_cnt_info
    // The PCI address that phys_path links to, as the node query's sibling
    // search last read it: a port's link does not change while the API is
    // loaded, and reading every port's link for each port made start-up grow
    // with the square of the ports. pci_link_key is a hash of the phys_path it
    // was read for (0: not read); pci_id holds domain, bus, slot and function.
    uint32_t pci_link_key;
    uint16_t pci_id[4];
    uint8_t reserved[140];
};

// The older port-record layout, kept for the failover and persistent
// configuration calls.
struct dvapi_priv_db_t {
    char phys_path[80];
    char model[16];
    int32_t oshandle;
    uint32_t apihandle;
    uint32_t open_cnt;
    uint16_t drvr_inst;
    uint16_t host_no;
    uint32_t drvr_attr;
    uint8_t wwnn[8];
    uint8_t wwpn[8];
    uint8_t port_id[4];
    uint32_t port_cnt;
    uint32_t features;
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t ssvendor_id;
    uint16_t ssdevice_id;
    char serial_num[32];
};
constexpr int DV_LEGACY_ENTRIES = 32;

// ---------------------------------------------------------------------------
// The shared data file: one layout in native byte order, shared by every
// process on the host that uses the API.

constexpr const char *dv_db_fname = "/tmp/dv_shared.dat";
constexpr size_t DV_SHARED_SIZE = 0x40000;
constexpr int DV_LIB_SLOTS = 8;
constexpr int DV_EVQ_ENTRIES = 1024;
constexpr int DV_FUT_SLOTS = 32;

// Slot word bits.
constexpr uint32_t DV_SLOT_AEN = 0x1;     // wants events copied into its queue
constexpr uint32_t DV_SLOT_TAKEN = 0x4;
constexpr uint32_t DV_SLOT_OTHER = 0x8;   // counted as in use, set by no one here
constexpr uint32_t DV_SLOT_IN_USE = DV_SLOT_AEN | DV_SLOT_TAKEN | DV_SLOT_OTHER;

#pragma pack(push, 1)

struct dvapi_hbaptevq_t {
    EXT_ASYNC_EVENT eventbuf[DV_EVQ_ENTRIES];
    uint16_t q_head;
    uint16_t q_tail;
    // Reserved by the layout; the first four bytes name the process that holds
    // the slot (see dvapi_open_database), the rest stay zero.
    uint8_t rsvd[16];
};

struct dvapi_flash_update_token {
    uint32_t token;          // process id of the holder; 0 marks a free slot
    char serial_num[128];
    uint64_t valid_time;     // seconds since the epoch
    uint8_t reserved[116];
};

struct dvapi_shared_t {
    uint32_t libinst_flags[DV_LIB_SLOTS];
    dvapi_hbaptevq_t hbaptevq[DV_LIB_SLOTS];
    dvapi_flash_update_token fut[DV_FUT_SLOTS];
    uint8_t reserved[122688];
};

#pragma pack(pop)

static_assert(sizeof(dvapi_hbaptevq_t) == 16404);
static_assert(offsetof(dvapi_hbaptevq_t, q_head) == 16384);
static_assert(offsetof(dvapi_hbaptevq_t, q_tail) == 16386);
static_assert(offsetof(dvapi_hbaptevq_t, rsvd) == 16388);
static_assert(sizeof(dvapi_flash_update_token) == 256);
static_assert(offsetof(dvapi_flash_update_token, serial_num) == 4);
static_assert(offsetof(dvapi_flash_update_token, valid_time) == 132);
static_assert(offsetof(dvapi_flash_update_token, reserved) == 140);
static_assert(sizeof(dvapi_shared_t) == DV_SHARED_SIZE);
static_assert(offsetof(dvapi_shared_t, hbaptevq) == 32);
static_assert(offsetof(dvapi_shared_t, fut) == 131264);
static_assert(offsetof(dvapi_shared_t, reserved) == 139456);

// ---------------------------------------------------------------------------
// Process state

extern Dlist *api_priv_database; // the library is loaded exactly while this exists
extern Dlist *api_phy_info;
extern dvapi_priv_db_t api_priv_data[DV_LEGACY_ENTRIES];

extern uint8_t api_use_database;
extern int api_shm_fildes;
extern dvapi_shared_t *api_shared_data;
extern uint8_t api_library_instance;
// The instance whose SDOpenDevice last failed to load the library, -1 after
// a load that succeeded. An open scan goes on past an instance that fails; a
// later instance of the same scan (a higher number) gets the failure at once
// instead of running the whole discovery again, up to 4095 times.
extern int64_t api_load_failed_instance;

constexpr uint8_t DV_OS_ESX = 1;
constexpr uint8_t DV_OS_OTHER = 2;
extern uint8_t OS_Type;
extern uint8_t is_zioctlmod_loaded;
extern int apidevfd;
extern int gnl_fd;
extern int gnl_scsi_fc_fd;
extern uint8_t dvapi_ev_terminate;
extern pthread_t dvapi_ev_thread_id;

constexpr const char *DV_API_VERSION_TEXT = "v6.05 build8";
constexpr uint32_t DV_API_VERSION_NUMBER = 0x06050800;
constexpr const char *DV_APIDEV_NAME = "dv2xapidev";
constexpr const char *DV_APIDEV_PATH = "/dev/dv2xapidev";
constexpr const char *DV_PROC_DEVICES = "/proc/devices";

// ---------------------------------------------------------------------------
// Records, lists and handles

uint32_t dvapi_alloc_api_priv_data_mem(dvapi_priv_database **api_priv_data_inst);
uint32_t dvapi_alloc_api_phy_info_mem(dvapi_phy_info **phy_info_inst, EXT_CHIP *pchip);
void dvapi_free_api_priv_data_element(dvapi_priv_database *rec);
void dvapi_free_api_priv_data_mem();
void dvapi_free_api_phy_info_element(dvapi_phy_info *rec);
void dvapi_free_api_phy_info_mem();
void dvapi_delete_nvme_controllers(dvapi_priv_database *rec);

dvapi_priv_database *check_handle(uint32_t this_fd);
// Tells the port list's lookups that a record's parent, kind or virtual-port
// index, or a PCI function's serial number, was set after it joined the list
// (adding and removing records tell them).
void dvapi_port_list_changed();
uint32_t dvapi_create_apihandle(uint32_t hbainst);
uint32_t dvapi_get_api_inst_by_handle(uint32_t handle, uint32_t *api_idx);
uint32_t dvapi_get_host_no_by_handle(uint32_t handle, uint16_t *host_no);

dvapi_priv_database *dvapi_get_api_priv_inst_from_user_instance(uint32_t instance);
dvapi_priv_database *dvapi_get_api_priv_inst_from_adaptername(const char *name);
dvapi_priv_database *dvapi_get_phy_port_from_vport(dvapi_priv_database *vport);
dvapi_priv_database *dvapi_get_vport_from_vport_id(dvapi_priv_database *phy_port, uint32_t vport_id);
dvapi_priv_database *dvapi_get_vport_from_wwn(dvapi_priv_database *phy_port, const uint8_t *wwnn,
                                              const uint8_t *wwpn);

uint32_t dvapi_get_instance_from_api_priv_inst(dvapi_priv_database *rec, uint32_t *instance);
uint32_t dvapi_get_open_adapter_count();
// Sets a port's API handle (0: closed), keeping the count of open ports.
void dvapi_set_apihandle(dvapi_priv_database *rec, uint32_t handle);
uint32_t dvapi_is_host_no_present(uint32_t host_no);
dvapi_phy_info *dvapi_get_api_phy_info_inst(const EXT_CHIP *pchip);
void dvapi_fill_phy_port_number(dvapi_priv_database *phy_port);
uint8_t dvapi_get_total_libinst_count();
uint8_t dvapi_get_number_of_bits_set(uint32_t value);

// ---------------------------------------------------------------------------
// Load, unload, the shared data file, opening ports

uint32_t dvapi_load_lib();
uint32_t dvapi_unload_lib();
uint32_t dvapi_open_database(int *ret_handle);
uint32_t dvapi_close_database(int fildes);
uint32_t dvapi_open_adapter(dvapi_priv_database *rec, uint32_t *papi_handle, uint32_t *pret_err);
uint32_t dvapi_close_adapter(dvapi_priv_database *rec, int *perr);
void dvapi_open_netlink_socket();
void dvapi_open_apidev();
void dvapi_close_apidev();
void dvapi_cleanup_hbas();
void dvapi_unreg_all_events(int handle, dvapi_priv_database *rec);
void dvapi_clear_evqs(uint8_t lib_inst);
void dvapi_check_esx();
void dvapi_load_zioctlmod();
uint32_t dvapi_check_linux_version();
uint32_t dvapi_check_zioctlmod();
uint32_t dvapi_check_correct_os();
void dvapi_setup_signal_handlers();
void dvapi_terminate(int signal_val);
// Ends the event thread and waits for it; nothing when none runs.
void dvapi_stop_event_thread();

// Helper-module and udevadm checks of the management calls.
extern uint8_t is_udevadm;
void dvapi_is_udevadm_supported();

// The last line of a fixed command's output, without its line end (empty when
// it printed nothing); false when the command cannot be started. The output
// is read to the end. Never give it text that came from a file or a caller.
bool dvapi_last_output_line(const char *cmd, std::string &line);

// ---------------------------------------------------------------------------
// Discovery, the event thread and the netlink sockets: called by the load.

uint32_t dvapi_find_all_instances_n(const char *driver_name, uint32_t *start_inst);
uint32_t dvapi_find_all_instances_o(const char *driver_name, uint32_t *start_inst);
int dvsysfs_init();
int dvsysfs_supported_driver_exist(uint32_t *start_inst);

uint32_t dvapi_start_event_thread();
int32_t dvapi_async_event_reg(int handle, dvapi_priv_database *port, uint32_t enable,
                              uint32_t *pbuf_len_needed, uint32_t *pext_stat);

int dvapi_nl_open();
int dvapi_nl_scsi_fc_open();
extern void *nlm_aen_sendbuf;
extern void *nlm_aen_recvbuf;
extern void *nlm_scsi_aen_recvbuf;

// ---------------------------------------------------------------------------
// Request header, transport choice and ioctl

uint32_t dvapi_init_ext_ioctl_n(uint16_t subcmd, uint16_t inst, void *req_ptr, uint32_t req_len,
                                void *resp_ptr, uint32_t resp_len, dvapi_priv_database *rec,
                                EXT_IOCTL *pext);
uint32_t dvapi_init_ext_ioctl_o(uint16_t subcmd, uint16_t inst, void *req_ptr, uint32_t req_len,
                                void *resp_ptr, uint32_t resp_len, dvapi_priv_database *rec,
                                EXT_IOCTL_O *pext);
int convert_ioctl(int code);
int sdm_ioctl(int fd, int req, void *pext, dvapi_priv_database *rec);
void dvapi_chg_endian(uint8_t *buf, uint32_t size);
uint32_t dvapi_is_wwn_zero(const uint8_t *wwn);
uint32_t dvapi_is_all_spaces(const uint8_t *s, uint32_t len);
uint64_t dvapi_ptr_to_64bit(const void *p);
void *dvapi_64bit_to_ptr(uint64_t v);

// Where a wrapper sends its command, from the port's feature bits.
enum dvapi_transport {
    DVAPI_TRANSPORT_IOCTL,
    DVAPI_TRANSPORT_SYSFS,   // the sysfs form (bsg or attribute files)
    DVAPI_TRANSPORT_BSG,     // the bsg form of a command that also has a netlink form
    DVAPI_TRANSPORT_NETLINK,
    DVAPI_TRANSPORT_NONE,    // no form on this kind of port
};
// Which forms a command has besides ioctl.
enum dvapi_forms {
    DVAPI_FORMS_SYSFS,       // most commands
    DVAPI_FORMS_BSG_NETLINK, // commands that also have a netlink form
    DVAPI_FORMS_IOCTL_ONLY,
};
dvapi_transport dvapi_choose_transport(const dvapi_priv_database *rec, dvapi_forms forms);

// One command on the ioctl transport: what a wrapper passes to the frame.
struct dvapi_ioctl_cmd {
    const char *name;        // the wrapper's name, for its traces
    uint8_t number;          // command number nn of 0xC07479nn
    uint16_t subcode;
    uint16_t instance;
    void *req;
    uint32_t req_len;
    void *resp;
    uint32_t resp_len;
    uint32_t *presp_len;     // when set, receives the header's ResponseLen
    uint32_t *pdetail_stat;  // when set, receives the header's DetailStatus
    uint16_t *phba_select;   // when set, receives the header's HbaSelect
    uint16_t *pinstance;     // when set, receives the header's Instance
    bool set_offset;         // flash commands: offset into Reserved1
    uint32_t offset;
    uint32_t busy_retries;   // repetitions while the driver answers busy, 20 s apart
    uint32_t raw_code;       // when not 0: the request number as it goes to sdm_ioctl,
                             // for the few commands outside the 0xC07479nn form
};

// Steps 3 to 6 of the wrapper frame: header fill, ioctl with the busy rule,
// extended status, ResponseLen copy-back, traces. The result is sdm_ioctl's,
// or 1 when no header could be filled.
int32_t dvapi_ioctl_frame(int handle, dvapi_priv_database *rec, const dvapi_ioctl_cmd &cmd,
                          uint32_t *pext_stat);

// ---------------------------------------------------------------------------
// Flash-update tokens

constexpr uint32_t DV_FUT_LIFETIME = 900;
constexpr const char *DV_FUT_FILE_FMT = "/tmp/dvfu_%s";

int32_t dvapi_is_fut_exist(dvapi_priv_database *api_priv_data_inst);
int32_t dvapi_get_fut(dvapi_priv_database *api_priv_data_inst, uint32_t *ptoken);
int32_t dvapi_is_fut_expired(dvapi_priv_database *api_priv_data_inst, uint32_t token);
int32_t dvapi_clear_fut(dvapi_priv_database *api_priv_data_inst, uint32_t token);
int32_t dvapi_is_fut_exist_esxi(dvapi_priv_database *api_priv_data_inst);
int32_t dvapi_get_fut_esxi(dvapi_priv_database *api_priv_data_inst, uint32_t *ptoken);
int32_t dvapi_is_fut_expired_esxi(dvapi_priv_database *api_priv_data_inst, uint32_t token);
int32_t dvapi_clear_fut_esxi(dvapi_priv_database *api_priv_data_inst, uint32_t token);
// The token file of an adapter, or false when its serial number is not safe to
// put into a file name.
bool dvapi_fut_file_name(const char *serial, char *out, size_t out_size);
