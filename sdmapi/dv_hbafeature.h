// The driver's options line in the module configuration ("options <module>
// ..."), and the HBA feature calls that present its `Bind=` and
// `ConfigRequired=` keys as switchable features; the table of driver modules
// that keep a persistent configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_types.h"

// The module configuration files, in the order they are looked for; only the
// first one that opens is used, whether or not it holds the line.
constexpr const char *DV_MODULE_CONF_FILES[4] = {"/etc/conf.modules", "/etc/modprobe.conf.local",
                                                  "/etc/modprobe.conf", "/etc/modules.conf"};
// The module configuration files share one writers' lock (dv_host_lock),
// taken by this name: a writer learns which file it edits only by reading.
constexpr const char *DV_MODULE_CONF_LOCK = DV_MODULE_CONF_FILES[0];
// Longest options line, without its line feed; buffers for a line hold 64 KiB.
constexpr size_t DV_OPTLINE_MAX = 65535;
constexpr size_t DV_OPTLINE_BUF = 65536;
// A module configuration is a few lines; a file far larger is not one.
constexpr size_t DV_MODULE_CONF_LIMIT = 1 << 20;

struct FEATURE_GET_ENTRY {
    uint32_t Version;
    uint32_t Size;
    uint32_t Feature;
    uint32_t Group;
    uint32_t Minimum;
    uint32_t Maximum;
    uint32_t Default;
    uint32_t Current;
    uint32_t Attribute;
    uint32_t Operation;
    char BriefDesc[16];
    uint32_t Reserved[8];
};
static_assert(sizeof(FEATURE_GET_ENTRY) == 88 && offsetof(FEATURE_GET_ENTRY, BriefDesc) == 40);

// `NoOfEntries`: in, the room in `Entry`; out, the entries written or needed.
struct FEATURE_GET_LIST {
    uint32_t NoOfEntries;
    FEATURE_GET_ENTRY Entry[1];
};
static_assert(offsetof(FEATURE_GET_LIST, Entry) == 4);

struct FEATURE_SET_ENTRY {
    uint32_t Feature;
    uint32_t Value;
    uint32_t Operation;
    uint32_t Reserved;
};
static_assert(sizeof(FEATURE_SET_ENTRY) == 16);

struct FEATURE_SET_LIST {
    uint32_t NoOfEntries;
    FEATURE_SET_ENTRY Entry[1];
};
static_assert(offsetof(FEATURE_SET_LIST, Entry) == 4);

// Feature numbers: the store modes (group 2) and the bind modes (group 1).
constexpr uint32_t DV_FEATURE_PERSISTENT_ONLY = 1;
constexpr uint32_t DV_FEATURE_PERSISTENT_NEW = 2;
constexpr uint32_t DV_FEATURE_BIND_WWPN = 4;
constexpr uint32_t DV_FEATURE_BIND_PID = 8;
constexpr uint32_t DV_FEATURE_NEW_ONLY = 16;

// One key of the options line that the feature calls keep: row 0 "Bind=",
// row 1 "ConfigRequired=".
struct dv_int_feature {
    uint16_t present; // found in the line with a number, or to be written
    uint16_t remove;  // the writer drops the key's token
    int32_t value;
    char key[32];
};
constexpr size_t DV_INT_FEATURES = 2;
extern const dv_int_feature int_features[DV_INT_FEATURES];

extern const FEATURE_GET_ENTRY sup_features[32];

// Driver modules with a persistent configuration; an empty name ends the table.
struct dv_supported_module {
    const char *name;
    uint32_t id;
    const char *conf;
};
extern const dv_supported_module supported_modules[4];

// The port's driver module name (its PCI function's `model`) when it is a
// plain module name ([a-z0-9_], 1 to 15 characters) fit for a file name and
// a search text; false otherwise.
bool dvapi_port_module_name(const dvapi_priv_database *port, char (&name)[16]);

// The options line of `module` in a configuration text: the first line whose
// first character after blanks and tabs is not '#' and that holds "options
// <module>", as read (leading blanks and line feed included). 0, or
// 0x20000078 when there is none or it is longer than DV_OPTLINE_MAX.
uint32_t dv_optline_find(std::string_view text, const char *module, std::string &line);
// The text with every such line replaced by `newline` (which carries its own
// line feed), or `newline` appended when there is none.
std::string dv_optline_replace(std::string_view text, const char *module, std::string_view newline);

// Calls `fn(line)` for each line of `text`, its line feed included.
template <typename Fn> void dv_each_line(std::string_view text, Fn fn)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        fn(text.substr(at, end - at));
        at = end;
    }
}
// A line whose first character after blanks and tabs is '#'.
bool dv_is_comment_line(std::string_view line);

// What the search for a module's options line found.
enum class optline { found, none, bad };
// The first of `files` that opens, read whole, and the module's options line
// in it. `none`: no file opens, or the file holds no line. `bad`: the file
// that opens cannot be read whole (the next one is not taken in its place)
// or its line is too long to take; a rewrite would lose what could not be
// read.
optline dv_optline_load(std::span<const char *const> files, const char *module, std::string &path,
                        std::string &text, std::string &line);

// Reads the port's options line into `line` (DV_OPTLINE_BUF bytes).
// 0; 0x20000064 for a NULL line; 0x20000078 when no file opens, none holds
// the line, or the port's module name is not a plain name.
uint32_t dvapi_get_drv_param_optline(const dvapi_priv_database *port, char *line);
// Replaces (or appends) the port's options line in the first existing file,
// written whole through the host-file writer. 0x20000078 when no file opens
// or the file cannot be replaced; the file is then as it was.
uint32_t dvapi_set_drv_param_optline(const dvapi_priv_database *port, const char *text);

// The two keys read from an options line's tokens (rows copied from the
// template first).
void fea_parse_optline(std::string_view line, dv_int_feature (&entries)[DV_INT_FEATURES]);
// The options line that carries `entries`: the old line's tokens after its
// "options <module>" with the keys rewritten or dropped, the remaining
// present keys appended; with no old line a new one starting with a line
// feed. False when it would be longer than DV_OPTLINE_MAX.
bool fea_build_optline(const std::string *old, const char *module, dv_int_feature (&entries)[DV_INT_FEATURES],
                       std::string &out);

uint32_t fea_load_int_features(SD_UINT32 handle, dv_int_feature (&entries)[DV_INT_FEATURES]);
uint32_t fea_write_int_features(SD_UINT32 handle, dv_int_feature (&entries)[DV_INT_FEATURES]);
int fea_validate_entry_range(const FEATURE_SET_ENTRY *entry);

SD_UINT32 SDGetHbaFeature(SD_UINT32 handle, SD_UINT32 Feature, FEATURE_GET_ENTRY *out);
SD_UINT32 SDGetHbaSupportedFeatureList(SD_UINT32 handle, FEATURE_GET_LIST *list);
SD_UINT32 SDSetHbaFeature(SD_UINT32 handle, SD_UINT32 Feature, SD_UINT32 Value, SD_UINT32 Operation);
SD_UINT32 SDSetHbaFeatureList(SD_UINT32 handle, FEATURE_SET_LIST *list);
