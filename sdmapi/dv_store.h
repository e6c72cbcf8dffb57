// The new persistent configuration store's file routines: the store text in
// /etc/<driver>.conf with the previous one kept as ".bak", and the store's
// copy in the driver's conf module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The store text's buffer; a store takes at most one byte less (its end).
constexpr size_t DV_STORE_TEXT_SIZE = 300000;

// True for a driver module name fit for a file name: [a-z0-9_], 1 to 15
// characters.
bool dvapi_plain_module_name(const char *name);

// "/etc/<driver>.conf" and its backup.
std::string dvapi_store_path(const char *driver);

// Reads the driver's store file whole. 0; 0x20000078 when the name is no
// plain module name, or the file is missing, unreadable or holds
// DV_STORE_TEXT_SIZE bytes or more.
uint32_t dvapi_get_opt_from_file(const char *driver, std::string &text);
// Writes `text` as the driver's store file; the previous file stays as
// ".bak" (a stale ".bak" goes when there was none). 0, or 0x20000078 with
// both files as they were.
uint32_t dvapi_save_line_to_file(const char *driver, const std::string &text);
// Puts back what the last save replaced: the ".bak" copy, or no file when
// there was none before.
void dvapi_restore_config_file(const char *driver);

// The OPTIONS value of the driver's conf module: 0 with the text, 1 otherwise.
int dvapi_get_opt_vals(const char *driver, std::string &text);
// Writes the driver's store file into its conf module's OPTIONS entry: 0
// written (or the module has no table of the driver's), 1 on failure.
int dvapi_set_opt_vals(const char *driver, const std::string &text);
// The store text: the conf module's copy, else the file. 0, or 0x20000078.
uint32_t dvapi_read_store_text(const char *driver, std::string &text);

// Whether an old module configuration file (/etc/conf.modules, else
// /etc/modules.conf) gives the driver an inline `dv2xopts=` list: 0 with
// `inline_list`, or 0x20000078 when neither file can be read.
uint32_t dvapi_read_old_conf_file(const char *driver, uint8_t *inline_list);
// Switches the driver's options line in the first module configuration file
// over to the external store: "ConfigRequired=1" added where it is missing
// and, outside the modprobe files, the inline list replaced by
// "dv2xuseextopts=1" (the file before that kept as ".zbak"); a line is
// appended when there is none. 0, or 0x20000078 when no file can be read or
// it cannot be replaced (the file is then as it was). `instance` is not used.
uint32_t dvapi_update_old_conf_file(const char *driver, uint32_t instance);
