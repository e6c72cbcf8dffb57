// The persistent store's writer, and the list and delete calls over the
// stores of every driver module.
#include "sdmapi/dv_persist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_lbpolicy.h"
#include "sdmapi/dv_oldstore.h"
#include "sdmapi/dv_store.h"
#include "sdmapi/dv_types.h"

constexpr uint32_t kPersistNames = 32;

namespace {

bool named(const uint8_t *n) { return !dvapi_is_wwn_zero(n); }

// The two passes of a merge over 256 entries keyed by port name; `copy`
// moves the caller's fields into a store entry.
template <typename Entry, typename Copy>
void merge_by_port_name(Entry *store, const Entry *user, Copy copy)
{
    for (uint32_t i = 0; i < FO_MAX_TARGETS; i++) {
        Entry &s = store[i];
        if (!named(s.PortName))
            continue;
        const Entry *u = nullptr;
        for (uint32_t k = 0; k < FO_MAX_TARGETS && !u; k++)
            if (named(user[k].PortName) && std::memcmp(user[k].PortName, s.PortName, 8) == 0)
                u = &user[k];
        if (u)
            copy(s, *u);
        else
            std::memset(s.PortName, 0, sizeof s.PortName);
    }
    for (uint32_t k = 0; k < FO_MAX_TARGETS; k++) {
        const Entry &u = user[k];
        if (!named(u.PortName))
            continue;
        Entry *empty = nullptr;
        bool stored = false;
        for (uint32_t i = 0; i < FO_MAX_TARGETS && !stored; i++) {
            if (std::memcmp(store[i].PortName, u.PortName, 8) == 0)
                stored = true;
            else if (!empty && !named(store[i].PortName))
                empty = &store[i];
        }
        if (!stored && empty)
            copy(*empty, u);
    }
}

// The store text a write starts from: the conf module's, else the file's
// unless an old file's inline list is in force; a store that was never
// written starts empty. 0x20000078 when a store is there but cannot be read.
uint32_t text_for_write(const char *driver, std::string &text)
{
    if (dvapi_get_opt_vals(driver, text) == 0)
        return 0;
    text.clear();
    uint8_t inline_list = 0;
    if (dvapi_read_old_conf_file(driver, &inline_list) == 0 && inline_list)
        return 0;
    if (dvapi_get_opt_from_file(driver, text) == 0)
        return 0;
    return errno == ENOENT ? 0 : SDERR_CONFIG_FAILED;
}

// Parses a store a write starts from. A store that holds adapters but does
// not parse whole is refused, since writing it back would drop what was not
// read.
uint32_t parse_for_write(const std::string &text, HbaList *table)
{
    uint32_t rc = dvapi_get_data_from_line(text, table);
    if (rc == SDERR_INVALID_REGISTRY)
        return rc;
    if (rc != 0 && text.find("scsi-dva") != std::string::npos)
        return SDERR_CONFIG_FAILED;
    return 0;
}

// The store text's load-balancing types, to be put back after the line is
// written again (the line writer writes none).
struct lb_types {
    std::unique_ptr<FOLBPOLICYLIST_ALL> list;
    // 0; 0x20000078 for a malformed token (the types could not be kept);
    // 0x20000074 when memory runs out.
    uint32_t collect(const std::string &text)
    {
        list.reset(new (std::nothrow) FOLBPOLICYLIST_ALL());
        if (!list)
            return SDERR_OUT_OF_MEMORY;
        uint32_t rc = dvfoapi_get_all_lbtype(list.get(), text);
        return rc == SDERR_CONFIG_FAILED ? rc : 0;
    }
    uint32_t apply(std::string &text) const
    {
        if (!list)
            return 0;
        return dvfoapi_apply_lbtypes(std::span<const FOLBPOLICYENTRY>(list->Entry, list->EntryCount), text);
    }
};

// Writes the table's line (with the kept types) as the driver's store: the
// file first, then the conf module; a module that cannot take it puts the
// file back.
uint32_t write_store(const char *driver, const HbaList *table, uint8_t mode, const lb_types &lb)
{
    std::string text;
    if (dvapi_set_data_to_line(table, text, mode) != 0)
        return SDERR_CONFIG_FAILED;
    uint32_t rc = lb.apply(text);
    if (rc != 0)
        return rc;
    if (dvapi_save_line_to_file(driver, text) != 0)
        return SDERR_CONFIG_FAILED;
    if (dvapi_set_opt_vals(driver, text) != 0) {
        dvapi_restore_config_file(driver);
        return SDERR_CONFIG_FAILED;
    }
    return 0;
}

} // namespace

void update_new_targets_from_user(FOPORTSUMMARYLISTBUFFER *store, const FOPORTSUMMARYLISTBUFFER *user)
{
    if (!store || !user)
        return;
    merge_by_port_name(store->Entry, user->Entry, [](FOPORTSUMMARYENTRY &s, const FOPORTSUMMARYENTRY &u) {
        s.PathId = u.PathId;
        s.TargetId = u.TargetId;
        s.MultipathControl = u.MultipathControl;
        std::memcpy(s.PortId, u.PortId, 3);
        std::memcpy(s.NodeName, u.NodeName, 8);
        std::memcpy(s.PortName, u.PortName, 8);
    });
}

void update_new_luns_from_user(FOLUNDATALIST *store, const FOLUNDATALIST *user)
{
    if (!store || !user)
        return;
    merge_by_port_name(store->DataEntry, user->DataEntry,
                       [](FOEXTERNALLUNDATAENTRY &s, const FOEXTERNALLUNDATAENTRY &u) {
                           s.TargetId = u.TargetId;
                           std::memcpy(s.NodeName, u.NodeName, 8);
                           std::memcpy(s.PortName, u.PortName, 8);
                           std::memcpy(s.Data, u.Data, sizeof s.Data);
                       });
}

uint32_t dvapi_get_free_conf_inst(const HbaList *table, uint32_t *slot)
{
    for (uint32_t n = 0; table && n < DV_HBALIST_SLOTS; n++)
        if (!named(table->Entry[n].PortName)) {
            if (slot)
                *slot = n;
            return 0;
        }
    return 1;
}

uint32_t AddUniqueTargetToPersistentList(const uint8_t (&name)[8], uint8_t (*list)[8], uint32_t *count)
{
    if (!list || !count)
        return SDERR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < *count && i < kPersistNames; i++)
        if (std::memcmp(list[i], name, 8) == 0)
            return 0;
    if (*count < kPersistNames)
        std::memcpy(list[(*count)++], name, 8);
    return 0;
}

uint32_t FoSetDataToPersistentStorage(uint32_t instance, FOHBADATA *hba, FOLUNDATALIST *luns,
                                      FOPORTSUMMARYLISTBUFFER *targets)
{
    if (!hba)
        return SDERR_INVALID_PARAMETER;
    const dvapi_priv_database *port = dvapi_get_api_priv_inst_from_user_instance(instance);
    char driver[16];
    if (!dvapi_port_module_name(port, driver))
        return SDERR_CONFIG_FAILED;
    dv_hbalist table;
    auto old_targets = std::unique_ptr<FOPORTSUMMARYLISTBUFFER>(new (std::nothrow) FOPORTSUMMARYLISTBUFFER());
    auto old_luns = std::unique_ptr<FOLUNDATALIST>(new (std::nothrow) FOLUNDATALIST());
    if (!table.ok() || !old_targets || !old_luns)
        return SDERR_OUT_OF_MEMORY;
    // From the read of the store to its last write, load-balancing tokens
    // and the old line included.
    dv_host_lock lock(dvapi_store_path(driver).c_str());
    if (!lock)
        return SDERR_CONFIG_FAILED;
    std::string text;
    uint32_t rc = text_for_write(driver, text);
    if (rc != 0)
        return rc;
    if (!text.empty() && (rc = parse_for_write(text, table.get())) != 0)
        return rc;
    lb_types lb;
    rc = lb.collect(text);
    if (rc == SDERR_OUT_OF_MEMORY)
        std::printf("FoSetDataToPersistentStorage: Out of Memory: LBType will fail\n");
    if (rc != 0)
        return rc;

    uint32_t s = DV_HBALIST_SLOTS;
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS && s == DV_HBALIST_SLOTS; n++)
        if (named(table.get()->Entry[n].PortName) && std::memcmp(table.get()->Entry[n].PortName, port->wwpn, 8) == 0)
            s = n;
    if (s == DV_HBALIST_SLOTS && dvapi_get_free_conf_inst(table.get(), &s) != 0)
        return SDERR_OUT_OF_MEMORY;
    HbaListEntry &slot = table.get()->Entry[s];
    std::memcpy(slot.PortName, hba->PortName, 8);
    *old_targets = *slot.targets;
    *old_luns = *slot.luns;
    uint8_t mode = 0;
    if (targets) {
        update_new_targets_from_user(slot.targets, targets);
        mode = 1;
    } else if (luns) {
        update_new_luns_from_user(slot.luns, luns);
        mode = 2;
    }
    dvapi_follow_by_port_name(slot, mode, *old_targets, *old_luns);
    if (mode == 1)
        dvapi_validate_portsummary_data(table.get());
    rc = write_store(driver, table.get(), mode, lb);
    if (rc != 0)
        return rc;
    dvapi_update_old_conf_file(driver, instance);
    dv_system("depmod -a");
    return 0;
}

namespace {

// Calls `fn(name, new_store)` for each driver module with a persistent
// configuration that has a port here (or a new store); `fn` returns false to
// end the walk.
template <typename Fn> void each_module(Fn fn)
{
    for (const dv_supported_module &m : supported_modules) {
        if (!m.name || !*m.name)
            break;
        uint8_t present = 0;
        bool newer = dvapi_drvr_support_new_cfg_store(m.name, &present) == 1;
        if (!newer && !present)
            continue;
        if (!fn(m.name, newer))
            return;
    }
}

// Reads each module's store into a table of its own and calls `after` with
// it. 0x20000078 for a line of the newer store in an old options line.
template <typename After> uint32_t gather(bool targets, After after)
{
    uint32_t rc = 0;
    each_module([&](const char *driver, bool newer) {
        dv_hbalist table;
        if (!table.ok()) {
            rc = SDERR_OUT_OF_MEMORY;
            return false;
        }
        if (newer) {
            std::string text;
            if (dvapi_read_store_text(driver, text) != 0)
                return true;
            dvapi_get_data_from_line(text, table.get());
        } else {
            uint32_t r = targets ? dvapi_get_old_persist_tgt_entry_list(driver, table.get())
                                 : dvapi_get_old_persist_dev_entry_list(driver, table.get());
            if (r == SDERR_INVALID_REGISTRY) {
                rc = SDERR_CONFIG_FAILED;
                return false;
            }
            if (r != 0)
                return true;
        }
        after(table.get());
        return true;
    });
    return rc;
}

// The delete over every module: in a new store `drop` clears what goes from
// the parsed table (true when it matched) and the module's own store is
// written again with its load-balancing types; an old store runs `old_drop`.
template <typename Drop, typename OldDrop> uint32_t delete_everywhere(Drop drop, OldDrop old_drop, const char *oom)
{
    bool deleted = false;
    uint32_t rc = 0;
    each_module([&](const char *driver, bool newer) {
        dv_hbalist table;
        if (!table.ok()) {
            rc = SDERR_OUT_OF_MEMORY;
            return false;
        }
        if (!newer) {
            int flag = 0;
            uint32_t r = old_drop(driver, table.get(), &flag);
            deleted = deleted || flag;
            // A line of the newer store, or a match that could not be
            // written, ends the walk; nothing matched or no file goes on.
            if (r == SDERR_INVALID_REGISTRY || (r != 0 && flag)) {
                rc = SDERR_CONFIG_FAILED;
                return false;
            }
            return true;
        }
        dv_host_lock lock(dvapi_store_path(driver).c_str());
        if (!lock) {
            rc = SDERR_CONFIG_FAILED;
            return false;
        }
        std::string text;
        // A store that cannot be read or does not parse whole is not written.
        if (dvapi_read_store_text(driver, text) != 0 || parse_for_write(text, table.get()) != 0)
            return true;
        if (!drop(table.get()))
            return true;
        lb_types lb;
        uint32_t r = lb.collect(text);
        if (r == SDERR_OUT_OF_MEMORY) {
            std::printf("%s\n", oom);
            lb.list.reset();
        } else if (r != 0) {
            rc = r;
            return false;
        }
        rc = write_store(driver, table.get(), 1, lb);
        deleted = deleted || rc == 0;
        return rc == 0;
    });
    if (rc != 0)
        return rc;
    if (!deleted)
        return SDERR_INVALID_PARAMETER;
    dv_system("depmod -a");
    return 0;
}

} // namespace

// Both lists gather the names of every module, each name once: slot N of
// one module is another adapter than slot N of the next.
uint32_t ISDFoGetPersistentDeviceEntryList(uint8_t (*names)[8])
{
    if (!names)
        return SDERR_INVALID_PARAMETER;
    std::memset(names, 0, kPersistNames * 8);
    uint32_t count = 0;
    return gather(false, [&](const HbaList *t) {
        for (const HbaListEntry &e : t->Entry)
            if (named(e.PortName))
                AddUniqueTargetToPersistentList(e.PortName, names, &count);
    });
}

uint32_t ISDFoGetPersistentTargetEntryList(uint8_t (*names)[8])
{
    if (!names)
        return SDERR_INVALID_PARAMETER;
    std::memset(names, 0, kPersistNames * 8);
    uint32_t count = 0;
    return gather(true, [&](const HbaList *t) {
        for (const HbaListEntry &e : t->Entry) {
            if (!named(e.PortName))
                continue;
            for (uint32_t j = 0; j < e.targets->EntryCount && j < FO_MAX_TARGETS; j++)
                if (named(e.targets->Entry[j].NodeName))
                    AddUniqueTargetToPersistentList(e.targets->Entry[j].NodeName, names, &count);
            for (uint32_t j = 0; j < e.luns->EntryCount && j < FO_MAX_TARGETS; j++)
                if (named(e.luns->DataEntry[j].NodeName))
                    AddUniqueTargetToPersistentList(e.luns->DataEntry[j].NodeName, names, &count);
        }
    });
}

uint32_t ISDFoDeletePersistentDeviceEntry(const uint8_t *port_name)
{
    if (!port_name)
        return SDERR_INVALID_PARAMETER;
    uint8_t name[8];
    std::memcpy(name, port_name, 8);
    return delete_everywhere([&](HbaList *t) { return dvapi_drop_adapter(t, name); },
                             [&](const char *driver, HbaList *t, int *flag) {
                                 return dvapi_del_old_persist_dev_entry(driver, t, flag, name);
                             },
                             " FoDeletePersistentDeviceEntry:Out of Memory: LBtype will fail");
}

uint32_t ISDFoDeletePersistentTargetEntry(const uint8_t *node_name)
{
    if (!node_name)
        return SDERR_INVALID_PARAMETER;
    uint8_t name[8];
    std::memcpy(name, node_name, 8);
    return delete_everywhere([&](HbaList *t) { return dvapi_drop_target(t, name); },
                             [&](const char *driver, HbaList *t, int *flag) {
                                 return dvapi_del_old_persist_tgt_entry(driver, t, flag, name);
                             },
                             "FoSetDataToPersistentStorage: Out of Memory: LBType will fail");
}
