// Helpers shared by the sysfs transport's source files; not part of the API.
#pragma once

#include <cstdint>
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

// The text of an attribute read through libsysfs (at most one page). False when
// the attribute cannot be opened or read.
bool dvsysfs_read_attr_text(const char *path, std::string &out);

// Lists a directory's subdirectories, else (none listed) its links, as
// libsysfs name lists; NULL when neither lists. The caller closes the list.
struct dlist *dvsysfs_open_dir_or_link_list(const char *path);

// Formats into a 256-byte path buffer; the text is cut at 255 characters.
// Returns the end of the text.
char *dvsysfs_fmt_path(char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Zeroed allocation through the transport's allocation seam; NULL on failure.
void *dvsysfs_zalloc(size_t size);
void dvsysfs_free(void *p);

// Parsers of an NVMe controller's "address" text (traddr=nn-..:pn-..,
// host_traddr=nn-..:pn-..). Each returns 1 when what it needs is missing.
int dvsysfs_address_host_wwpn(std::string_view addr, uint8_t *wwpn);   // the local port's name
int dvsysfs_address_target_wwpn(std::string_view addr, uint8_t *wwpn); // the target's port name
int dvsysfs_address_names(std::string_view addr, uint8_t *wwnn, uint8_t *wwpn); // target node and port names
