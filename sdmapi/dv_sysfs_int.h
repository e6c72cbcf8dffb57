// Helpers shared by the sysfs transport's source files; not part of the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sddbg.h"

struct dlist;

// Traces under the sysfs bit of dv_debug.
inline bool dvsysfs_tracing(uint32_t bits = DV_DBG_SYSFS) { return (dv_debug & bits) != 0; }

inline void dvsysfs_trc(const char *text, uint32_t bits = DV_DBG_SYSFS) {
    if (dv_debug & bits)
        dvdbg_print(text, 0, 0, 1);
}
inline void dvsysfs_trc_num(const char *text, uint64_t number, uint8_t radix = 10,
                            uint32_t bits = DV_DBG_SYSFS) {
    if (dv_debug & bits)
        dvdbg_print(text, number, radix, 1);
}
inline void dvsysfs_trc_str(const char *text, const char *value, uint32_t bits = DV_DBG_SYSFS) {
    if (dv_debug & bits) {
        dvdbg_print(text, 0, 0, 0);
        dvdbg_print(value ? value : "", 0, 0, 1);
    }
}

// Where a reader over outside data fell short, as one line after `what`.
inline void dvsysfs_trc_short(const char *what, const dv_byte_reader &r, uint32_t bits = DV_DBG_SYSFS) {
    if (!(dv_debug & bits) || !r.fell_short())
        return;
    const dv_byte_shortfall &s = r.shortfall();
    dvdbg_print(what, 0, 0, 0);
    dvdbg_print(" short at offset=", s.offset, 10, 0);
    dvdbg_print(" wanted=", s.wanted, 10, 0);
    dvdbg_print(" had=", s.had, 10, 1);
}

// Whether `path` lies under the sysfs mount (sysfs_mnt_path): the only paths
// given to libsysfs. Host files elsewhere go through the OS-call table.
bool dvsysfs_under_mount(const char *path);

// The text of an attribute (at most one page), read through libsysfs under the
// sysfs mount and through the OS-call table elsewhere (/etc/nvme/hostnqn).
// False when the file cannot be opened or read.
bool dvsysfs_read_attr_text(const char *path, std::string &out);

// Lists a directory's subdirectories, else (none listed) its links, as
// libsysfs name lists; NULL when neither lists. The caller closes the list.
struct dlist *dvsysfs_open_dir_or_link_list(const char *path);

// Opens a driver attribute through the OS-call table without following a
// link at its name (O_NOFOLLOW and O_CLOEXEC are added to `flags`), and checks
// on the opened descriptor, not on the path, that it is a regular file.
// `missing`: not there, a link, or not a regular file; `failed`: there but
// the open was refused.
enum class dvsysfs_attr_open { ok, missing, failed };
dvsysfs_attr_open dvsysfs_open_attr(const char *path, int flags, int *fd);
// Writes every byte to an open attribute from its start; true when all went.
bool dvsysfs_attr_put(int fd, const void *data, size_t size);

// The bytes an open file yields from where it stands, read through in
// 512-byte pieces (at most UINT32_MAX).
uint32_t dvsysfs_fd_size(int fd);

// Formats into a 256-byte path buffer; the text is cut at 255 characters.
// Returns the end of the text.
char *dvsysfs_fmt_path(char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Zeroed allocation through the transport's allocation seam; NULL on failure.
void *dvsysfs_zalloc(size_t size);
// One step of the allocation seam for memory that a library allocates (a
// libsysfs list): false when this allocation is to fail.
bool dvsysfs_alloc_allowed();
void dvsysfs_free(void *p);

// Parsers of an NVMe controller's "address" text (traddr=nn-..:pn-..,
// host_traddr=nn-..:pn-..). Each returns 1 when what it needs is missing.
int dvsysfs_address_host_wwpn(std::string_view addr, uint8_t *wwpn);   // the local port's name
int dvsysfs_address_target_wwpn(std::string_view addr, uint8_t *wwpn); // the target's port name
int dvsysfs_address_names(std::string_view addr, uint8_t *wwnn, uint8_t *wwpn); // target node and port names

// Walks the names of mnt/class/scsi_device/ in list order until fn answers
// false; false when the class cannot be listed.
bool dvsysfs_each_scsi_device(const std::function<bool(const char *name)> &fn);

// Walks the NVMe controllers (mnt/class/nvme/nvme*) that run over FC, are
// live, are reached through this port and have a namespace, until fn answers
// false; false when the class cannot be listed.
struct dvapi_priv_database;
bool dvsysfs_each_fc_controller(const dvapi_priv_database *port,
                                const std::function<bool(const char *name, char *cpath)> &fn);
// Attributes of a class host directory mnt/class/<cls>/host<N>/<name>.
bool dvsysfs_class_attr_path(char *path, const char *cls, uint32_t host_no, const char *name);
std::string dvsysfs_class_str_attr(const char *cls, uint32_t host_no, const char *name, uint32_t size);
unsigned long dvsysfs_class_int_attr(const char *cls, uint32_t host_no, const char *name);

// The link texts of a SCSI host: true for one of the six known texts, with
// its state, mode and topology; otherwise link down (2, 0, 0).
bool dvsysfs_link_state(const std::string &text, uint16_t *state, uint16_t *mode, uint16_t *topology);
// "link_state" of the host, else "state".
std::string dvsysfs_host_link_text(uint32_t host_no);

// ---- parsers of the identity and topology queries ----

// The node record's serial number: character 7 as a letter from 'A' (times
// 100000) plus the decimal number from character 8, folded into three bytes.
void dvsysfs_fold_serial(std::string_view serial, uint8_t *out /* 4 bytes */);
// sscanf forms; each returns what sscanf returned.
int dvsysfs_scan_version3(const char *text, uint8_t *version);   // "%hhu.%hhu.%hhu"
int dvsysfs_scan_fw_version(const char *text, uint8_t *version); // "%hhu.%02hhu.%02hhu"
// Words 1, 2, 3 and 6 of "fw_state" into words[0..3].
int dvsysfs_scan_fw_state(const char *text, uint16_t *words);
// Six "%hhx" octets separated by ":", stored in reverse order.
int dvsysfs_scan_mac(const char *text, uint8_t *mac);
int dvsysfs_scan_bus_id(const char *bus_id, uint16_t *domain, uint16_t *bus, uint16_t *slot, uint16_t *function);
// "speed" compared exactly, as hexadecimal digits of the Gbit count; 0 unknown.
uint8_t dvsysfs_speed_code(const char *text);
// "supported_speeds" split at ",": the mask of the speeds named, 0 for none.
uint32_t dvsysfs_speed_mask(std::string_view text);
// A controller's namespace entry: 0 when it is namespace nsid, with its /dev
// path written (cut to devpath_size); 1 otherwise.
int dvsysfs_nvme_ns_devpath(const char *name, uint16_t nsid, char *devpath, size_t devpath_size);
// The decimal number after prefix ("nvme", "nvme-subsys"); 0 without the prefix.
uint32_t dvsysfs_name_number(const char *name, const char *prefix);
// The capability walk over a configuration image of any length: *out is the
// 32-bit word at offset into the PCI Express capability, untouched when there
// is none, the image ends first or the chain loops. Result 0.
int dvsysfs_pci_capability_in(std::span<const uint8_t> config, uint16_t offset, uint32_t *out);
