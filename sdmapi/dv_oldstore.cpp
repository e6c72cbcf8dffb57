// The old persistent store in the driver's options line.
#include "sdmapi/dv_oldstore.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_store.h"
#include "sdmapi/dv_types.h"

namespace {

constexpr const char *kOpts = "dv2xopts=";
constexpr const char *kStoreKey = "scsi-dva";

bool old_sep(char c) { return c == ' ' || c == '\\' || c == ';' || c == '\t'; }

// A `dv2xopts=` value that starts with a digit switches the driver to the
// newer store: such a line holds no inline list and is never rewritten here.
bool newer_store_line(std::string_view line)
{
    size_t at = line.find(kOpts);
    if (at == std::string_view::npos)
        return false;
    size_t v = at + std::strlen(kOpts);
    return v < line.size() && line[v] >= '0' && line[v] <= '9';
}

// Where the inline list starts: the first "scsi-dva" of the first token that
// holds one, or npos.
size_t list_start(std::string_view line)
{
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && old_sep(line[i]))
            i++;
        size_t start = i;
        while (i < line.size() && !old_sep(line[i]))
            i++;
        size_t at = line.substr(start, i - start).find(kStoreKey);
        if (at != std::string_view::npos)
            return start + at;
    }
    return std::string_view::npos;
}

std::string_view without_line_feed(std::string_view s)
{
    if (!s.empty() && s.back() == '\n')
        s.remove_suffix(1);
    return s;
}

// The words after the inline list (split at blanks and tabs) that are other
// options of the line, each with a blank before it.
std::string other_options(std::string_view rest)
{
    std::string out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < rest.size()) {
        while (i < rest.size() && blank(rest[i]))
            i++;
        size_t start = i;
        while (i < rest.size() && !blank(rest[i]))
            i++;
        std::string_view w = rest.substr(start, i - start);
        if (!w.empty() && w.find(kStoreKey) == std::string_view::npos) {
            out += ' ';
            out += w;
        }
    }
    return out;
}

// The old store's file and the driver's line in it.
struct old_file {
    optline state = optline::none;
    std::string path, text, line;
};

old_file load_old(const char *driver)
{
    old_file f;
    f.state = dv_optline_load(DV_OLD_CONF_FILES, driver, f.path, f.text, f.line);
    return f;
}

// Clears what a parse leaves of an earlier line: port names and counts.
void clear_adapters(HbaList *table)
{
    for (HbaListEntry &e : table->Entry) {
        std::memset(e.PortName, 0, sizeof e.PortName);
        if (e.targets)
            e.targets->EntryCount = 0;
        if (e.luns)
            e.luns->EntryCount = 0;
    }
}

bool search_line(std::string_view line, const char *driver)
{
    return !dv_is_comment_line(line) && line.find(std::string("options ") + driver) != std::string_view::npos;
}

// The delete shared by the device and the target form: each options line of
// the driver is parsed, `drop` clears what goes (true when it matched), and a
// line that changed is generated again.
template <typename Drop> uint32_t delete_old(const char *driver, HbaList *table, int *deleted, Drop drop)
{
    if (deleted)
        *deleted = 0;
    if (!dvapi_plain_module_name(driver) || !dvapi_hbalist_ready(table))
        return SDERR_CONFIG_FAILED;
    dv_host_lock lock(DV_MODULE_CONF_LOCK);
    if (!lock)
        return SDERR_CONFIG_FAILED;
    old_file f = load_old(driver);
    if (f.path.empty() || f.state == optline::bad)
        return SDERR_CONFIG_FAILED;
    std::string out;
    bool any = false;
    uint32_t rc = 0;
    dv_each_line(f.text, [&](std::string_view l) {
        if (rc != 0 || !search_line(l, driver)) {
            out += l;
            return;
        }
        clear_adapters(table);
        uint32_t prc = dvapi_get_data_from_old_line(l, table);
        if (prc == SDERR_INVALID_REGISTRY) {
            rc = prc;
            return;
        }
        std::string line(l);
        // A line that does not parse is kept as it stands.
        if (prc == 0 && drop(table)) {
            any = true;
            if (dvapi_set_data_to_old_line(line, table, 1) != 0)
                rc = SDERR_CONFIG_FAILED;
        }
        out += line;
    });
    if (rc != 0)
        return rc;
    if (!any)
        return SDERR_INVALID_PARAMETER;
    if (deleted)
        *deleted = 1;
    if (dv_replace_file(f.path.c_str(), out, 0644) != dv_replace_result::ok)
        return SDERR_CONFIG_FAILED;
    return 0;
}

} // namespace

uint32_t dvapi_get_optline_from_old_file(const dvapi_priv_database *port, std::string &line)
{
    char driver[16];
    if (!dvapi_port_module_name(port, driver))
        return SDERR_CONFIG_FAILED;
    old_file f = load_old(driver);
    if (f.state != optline::found)
        return SDERR_CONFIG_FAILED;
    line = std::move(f.line);
    return 0;
}

uint32_t dvapi_get_data_from_old_line(std::string_view line, HbaList *table)
{
    if (newer_store_line(line))
        return SDERR_INVALID_REGISTRY;
    if (!dvapi_hbalist_ready(table))
        return SDERR_INVALID_PARAMETER;
    // Only the adapters in the line are read or written back, so only their
    // LUNs start enabled and preferred.
    return dv_parse_slots(line, table, true, 0xC0);
}

uint32_t dvapi_set_data_to_old_line(std::string &line, const HbaList *table, uint8_t mode)
{
    std::string_view old = without_line_feed(line);
    size_t at = list_start(old);
    if (at == std::string_view::npos) {
        // An empty list: the tokens go right after the key.
        size_t key = old.find(kOpts);
        if (key != std::string_view::npos)
            at = key + std::strlen(kOpts);
    }
    std::string out;
    std::string rest;
    if (at != std::string_view::npos) {
        out.assign(old.substr(0, at));
        size_t end = at;
        while (end < old.size() && old[end] != ' ' && old[end] != '\t')
            end++;
        rest = other_options(old.substr(end));
    } else {
        // A line without a list gets the key the driver reads it from.
        out.assign(old);
        out += " ";
        out += kOpts;
    }
    if (!dv_slot_tokens(table, mode, DV_OPTLINE_BUF, out))
        return SDERR_CONFIG_FAILED;
    out += rest;
    // A fresh line's leading line feed is no part of it.
    size_t body = out.size() - (!out.empty() && out[0] == '\n');
    if (body > DV_OPTLINE_MAX)
        return SDERR_CONFIG_FAILED;
    out += '\n';
    line = std::move(out);
    return 0;
}

uint32_t dvapi_set_optline_to_old_file(const dvapi_priv_database *port, const std::string &line)
{
    char driver[16];
    if (!dvapi_port_module_name(port, driver))
        return SDERR_CONFIG_FAILED;
    dv_host_lock lock(DV_MODULE_CONF_LOCK);
    if (!lock)
        return SDERR_CONFIG_FAILED;
    old_file f = load_old(driver);
    if (f.path.empty() || f.state == optline::bad)
        return SDERR_CONFIG_FAILED;
    bool newer = false;
    dv_each_line(f.text, [&](std::string_view l) { newer = newer || (search_line(l, driver) && newer_store_line(l)); });
    if (newer)
        return SDERR_CONFIG_FAILED;
    if (dv_replace_file(f.path.c_str(), dv_optline_replace(f.text, driver, line), 0644) != dv_replace_result::ok)
        return SDERR_CONFIG_FAILED;
    return 0;
}

uint32_t dvapi_get_data_from_old_persist_store(dvapi_priv_database *port, FOLUNDATALIST *luns,
                                               FOPORTSUMMARYLISTBUFFER *targets, FOHBADATA *hba)
{
    if (!hba)
        return SDERR_INVALID_PARAMETER;
    if (luns)
        std::memset(luns, 0, sizeof *luns);
    if (targets)
        std::memset(targets, 0, sizeof *targets);
    dv_hbalist table;
    if (!table.ok())
        return SDERR_OUT_OF_MEMORY;
    std::string line;
    if (dvapi_get_optline_from_old_file(port, line) != 0 || dvapi_get_data_from_old_line(line, table.get()) != 0)
        return SDERR_CONFIG_FAILED;
    for (const HbaListEntry &e : table.get()->Entry) {
        if (std::memcmp(e.PortName, hba->PortName, 8) != 0)
            continue;
        if (targets)
            *targets = *e.targets;
        if (luns)
            *luns = *e.luns;
        break;
    }
    return 0;
}

uint32_t dvapi_set_data_to_old_persist_store(dvapi_priv_database *port, FOHBADATA *hba, FOLUNDATALIST *luns,
                                             FOPORTSUMMARYLISTBUFFER *targets)
{
    char driver[16];
    if (!hba)
        return SDERR_INVALID_PARAMETER;
    if (!dvapi_port_module_name(port, driver) || port->drvr_inst >= DV_HBALIST_SLOTS)
        return SDERR_CONFIG_FAILED;
    dv_hbalist table;
    auto old_targets = std::unique_ptr<FOPORTSUMMARYLISTBUFFER>(new (std::nothrow) FOPORTSUMMARYLISTBUFFER());
    auto old_luns = std::unique_ptr<FOLUNDATALIST>(new (std::nothrow) FOLUNDATALIST());
    if (!table.ok() || !old_targets || !old_luns)
        return SDERR_OUT_OF_MEMORY;
    dv_host_lock lock(DV_MODULE_CONF_LOCK);
    if (!lock)
        return SDERR_CONFIG_FAILED;
    old_file f = load_old(driver);
    // No file to keep the line in, or one that cannot be read whole: nothing
    // is written.
    if (f.path.empty() || f.state == optline::bad)
        return SDERR_CONFIG_FAILED;
    std::string line;
    if (f.state == optline::found) {
        // A line that does not parse is refused rather than replaced: the
        // other adapters' bindings and the line's other options stay.
        if (dvapi_get_data_from_old_line(f.line, table.get()) != 0)
            return SDERR_CONFIG_FAILED;
        line = f.line;
    } else {
        line = std::string("\noptions ") + driver + " ConfigRequired=1 " + kOpts + kStoreKey;
    }
    HbaListEntry &slot = table.get()->Entry[port->drvr_inst];
    *old_targets = *slot.targets;
    *old_luns = *slot.luns;
    std::memcpy(slot.PortName, hba->PortName, 8);
    uint8_t mode = 1;
    if (targets) {
        *slot.targets = *targets;
    } else if (luns) {
        *slot.luns = *luns;
        mode = 2;
    }
    dvapi_follow_by_port_name(slot, mode, *old_targets, *old_luns);
    if (mode == 1)
        dvapi_validate_portsummary_data(table.get());
    if (dvapi_set_data_to_old_line(line, table.get(), mode) != 0)
        return SDERR_CONFIG_FAILED;
    uint32_t rc = dvapi_set_optline_to_old_file(port, line);
    if (rc == 0)
        dv_system("depmod -a");
    return rc;
}

uint32_t dvapi_get_old_persist_dev_entry_list(const char *driver, HbaList *table)
{
    if (!dvapi_plain_module_name(driver))
        return SDERR_CONFIG_FAILED;
    old_file f = load_old(driver);
    if (f.path.empty() || f.state == optline::bad)
        return SDERR_CONFIG_FAILED;
    if (f.state == optline::none)
        return SDERR_UNKNOWN;
    return dvapi_get_data_from_old_line(f.line, table);
}

uint32_t dvapi_get_old_persist_tgt_entry_list(const char *driver, HbaList *table)
{
    return dvapi_get_old_persist_dev_entry_list(driver, table);
}

uint32_t dvapi_del_old_persist_dev_entry(const char *driver, HbaList *table, int *deleted, const uint8_t (&name)[8])
{
    return delete_old(driver, table, deleted, [&](HbaList *t) { return dvapi_drop_adapter(t, name); });
}

uint32_t dvapi_del_old_persist_tgt_entry(const char *driver, HbaList *table, int *deleted, const uint8_t (&name)[8])
{
    return delete_old(driver, table, deleted, [&](HbaList *t) { return dvapi_drop_target(t, name); });
}

namespace {

constexpr size_t kMaxDevices = 8192;

struct PathNode {
    FOPORTSUMMARYENTRY entry;
    uint32_t adapter;
};
using Device = std::vector<PathNode>;

// Groups a path with the device whose first path has the same port name
// (control bit 0x10) or node name; a path that finds neither starts a device
// while there is room for one.
void add_to_path_list(std::vector<Device> &devices, const PathNode &node)
{
    const bool by_port = node.entry.MultipathControl & 0x10;
    for (Device &d : devices) {
        const FOPORTSUMMARYENTRY &head = d.front().entry;
        if (by_port ? std::memcmp(head.PortName, node.entry.PortName, 8) == 0
                    : std::memcmp(head.NodeName, node.entry.NodeName, 8) == 0) {
            d.push_back(node);
            return;
        }
    }
    if (devices.size() < kMaxDevices)
        devices.push_back(Device{node});
}

// True when a path's number changed.
bool check_and_fix_path_lists(std::vector<Device> &devices)
{
    bool changed = false;
    auto set = [&changed](PathNode &p, uint8_t id) {
        changed = changed || p.entry.PathId != id;
        p.entry.PathId = id;
    };
    for (Device &d : devices) {
        size_t unmanaged = 0;
        for (const PathNode &p : d)
            unmanaged += p.entry.MultipathControl == 0;
        if (unmanaged >= 2) {
            for (PathNode &p : d)
                set(p, 0);
            continue;
        }
        bool zero = false, distinct = true, below = true;
        for (size_t i = 0; i < d.size(); i++) {
            zero = zero || d[i].entry.PathId == 0;
            below = below && d[i].entry.PathId < d.size();
            for (size_t k = i + 1; k < d.size(); k++)
                distinct = distinct && d[i].entry.PathId != d[k].entry.PathId;
        }
        if (zero && distinct && below)
            continue;
        for (size_t i = 0; i < d.size(); i++)
            set(d[i], static_cast<uint8_t>(i));
    }
    return changed;
}

} // namespace

void dvapi_validate_portsummary_data(HbaList *table)
{
    if (!table)
        return;
    std::vector<Device> devices;
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS; n++) {
        const FOPORTSUMMARYLISTBUFFER *t = table->Entry[n].targets;
        if (!t)
            continue;
        for (uint32_t j = 0; j < t->EntryCount && j < FO_MAX_TARGETS; j++)
            add_to_path_list(devices, PathNode{t->Entry[j], n});
    }
    if (!check_and_fix_path_lists(devices))
        return;
    for (const Device &d : devices)
        for (const PathNode &p : d) {
            FOPORTSUMMARYLISTBUFFER *t = table->Entry[p.adapter].targets;
            for (uint32_t j = 0; j < t->EntryCount && j < FO_MAX_TARGETS; j++)
                if (std::memcmp(t->Entry[j].PortName, p.entry.PortName, 8) == 0) {
                    t->Entry[j] = p.entry;
                    break;
                }
        }
}
