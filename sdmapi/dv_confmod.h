// The option table inside a driver's conf module: found by its marker in the
// module file, its OPTIONS value read, and a new value written by replacing
// the whole module file with a patched copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

// The module file is searched and a table read in chunks of this size.
constexpr size_t DV_CONF_CHUNK = 3002176;
// An entry's fixed part: the 16-byte name and two int32.
constexpr size_t DV_CONF_ENTRY_HEAD = 24;
// A module file beyond this is not a conf module.
constexpr size_t DV_CONF_MODULE_LIMIT = 64u << 20;

struct ConfTable {
    std::string name;          // the id entry's value, or "unknown"
    int64_t offset = 0;        // file offset of the name entry
    int64_t length = 0;        // bytes from the name entry up to the end entry
    std::vector<uint8_t> data; // the table's bytes as read
};
using ConfTableList = std::list<ConfTable>;

// The module file paths tried for `driver` under kernel release `release`.
std::vector<std::string> dvapi_conf_module_paths(const char *release, const char *driver);

// Offset of the first marker (name, int32 64, int32 0) in `buf`, or -1.
int64_t search(const char *path, const uint8_t *buf, size_t length);
// Records the file's first table (no data yet). 0; 1 after a message.
int findTables(int fd, const char *path, ConfTableList &tables);
// Reads and checks a found table. 0; 1 after a message.
int readTable(int fd, const char *path, ConfTable &table);
int openProgram(const char *path, bool write, int &fd, ConfTableList &tables);
void closeProgram(int &fd, ConfTableList &tables);
ConfTable *dvapi_get_table(const char *path, ConfTableList &tables, const std::string &name);

// The entry named `name` after the name entry and before the end entry:
// its offset in the table's data, or -1.
int64_t findEntry(const ConfTable &table, const char *name);
int64_t dvapi_get_total_space(const ConfTable &table);
// The OPTIONS value: 0 found (at most 299,999 characters), 1 not.
int dvapi_get_opt_table_val(const ConfTable &table, std::string &out);
// Puts the store file's text into the table's OPTIONS entry and replaces the
// module file with the patched copy. 0; 1 after a message, the module as it was.
int dvapi_set_opt_table_vals(int fd, const char *path, ConfTable &table, const char *store_path);

void fatalError(const char *path, const char *message);
void systemError(const char *path, const char *operation);
