// The old persistent store: older drivers keep their target bindings and LUN
// settings as the value of `dv2xopts=` in the driver's options line of
// /etc/conf.modules or /etc/modules.conf. Read into and generated from the
// failover lists, written back, listed and deleted; and the check that keeps
// the path numbers of a device's paths consistent across adapters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdmapi/dv_store_line.h"

// The old store's files; the first that opens is the only one used.
constexpr const char *DV_OLD_CONF_FILES[2] = {"/etc/conf.modules", "/etc/modules.conf"};

// The port's options line (its line feed included). 0; 0x20000078 when no
// file opens, none holds a line, or the port has no plain module name.
uint32_t dvapi_get_optline_from_old_file(const dvapi_priv_database *port, std::string &line);
// Parses the line's inline list into the slots of its adapters (their LUN
// bytes enabled and preferred first). 0; 0x20000076 for a line whose `dv2xopts=` value starts
// with a digit (the newer store's switch), nothing touched; 0x20000078 at the
// first malformed token.
uint32_t dvapi_get_data_from_old_line(std::string_view line, HbaList *table);
// Rewrites the line's inline list from the table (mode 1 target names, 2 LUN
// names): what precedes the list and the line's other options stay. 0, or
// 0x20000078 when the line would be longer than an options line may be (the
// line is then as it was).
uint32_t dvapi_set_data_to_old_line(std::string &line, const HbaList *table, uint8_t mode);
// Replaces every options line of the port's driver in the first file by
// `line` (appended when there is none). 0; 0x20000078 when no file opens,
// a line belongs to the newer store, or the file cannot be replaced (the file
// is then as it was).
uint32_t dvapi_set_optline_to_old_file(const dvapi_priv_database *port, const std::string &line);

// The first options line of `driver` parsed into `table`: the parse result;
// 0x20000075 when there is no line; 0x20000078 when no file opens.
uint32_t dvapi_get_old_persist_dev_entry_list(const char *driver, HbaList *table);
uint32_t dvapi_get_old_persist_tgt_entry_list(const char *driver, HbaList *table);
// Drop the adapter with port name `name` / every path to the target with
// node name `name` from each options line of `driver`. 0 with `deleted` 1;
// 0x20000064 with `deleted` 0 when nothing matched (the file as it was);
// 0x20000076 for a line of the newer store; 0x20000078 when no file opens or
// the file cannot be rewritten.
uint32_t dvapi_del_old_persist_dev_entry(const char *driver, HbaList *table, int *deleted, const uint8_t (&name)[8]);
uint32_t dvapi_del_old_persist_tgt_entry(const char *driver, HbaList *table, int *deleted, const uint8_t (&name)[8]);

// Gives the paths of each device (its target entries across all slots,
// grouped by port name or node name) consistent path numbers.
void dvapi_validate_portsummary_data(HbaList *table);
