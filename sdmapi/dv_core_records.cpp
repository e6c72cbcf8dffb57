// Port records, PCI-function records, their lists and the API handles.
//
// Both lists are libsysfs Dlists. A Dlist has one position (its marker) and new
// records are inserted directly after it, so where each walk leaves the marker
// decides the order of the port list, and with it every instance number:
// a walk from the head stops on the record it returns or on the head; a walk
// from the tail starts at the head and moves backwards.
#include "sdmapi/dv_core.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_forklock.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

Dlist *api_priv_database = nullptr;
Dlist *api_phy_info = nullptr;
dvapi_priv_db_t api_priv_data[DV_LEGACY_ENTRIES];

namespace {

// Leaves the marker on rec, walking from the tail; false when rec is not in the list.
bool seek_from_tail(Dlist *list, const void *rec)
{
    void *d;
    dlist_for_each_data_rev(list, d, void) {
        if (d == rec)
            return true;
    }
    return false;
}

// Deletes every element of `list` from the last to the first, after `release`
// has freed what the element owns; then destroys the list and clears the pointer.
template <typename T, typename Release>
void destroy_from_tail(Dlist *&list, Release release)
{
    while (list->count > 0) {
        dlist_end(list);
        auto *rec = static_cast<T *>(dlist_prev(list));
        if (!rec)
            break;
        release(rec);
        dlist_delete(list, 1);
    }
    dlist_destroy(list);
    list = nullptr;
}

void release_nothing(void *) {}

// Releases what a port record owns, before the record itself is deleted.
void release_port_contents(dvapi_priv_database *rec)
{
    if (rec->api_event_cbs) {
        std::free(rec->api_event_cbs->hbapt_event_cb.prmcb_handle);
        std::memset(rec->api_event_cbs, 0, sizeof *rec->api_event_cbs);
        std::free(rec->api_event_cbs);
        rec->api_event_cbs = nullptr;
    }
    // The record's own controller list: the lookup by WWPN that virtual-port
    // deletion uses would hit an earlier record of the same WWPN instead.
    if (rec->nvme_controller_list) {
        destroy_from_tail<dvapi_nvme_cnt_info>(rec->nvme_controller_list, release_nothing);
        rec->nvme_controller_count = 0;
    }
    rec->phy_info = nullptr;
    rec->parent = nullptr;
}

void release_phy_contents(dvapi_phy_info *rec)
{
    std::free(rec->pflt_layout);
    rec->pflt_layout = nullptr;
}

bool same_chip_location(const dvapi_phy_info *p, const EXT_CHIP *chip)
{
    return p->pci_domain == chip->DomainNr && p->pci_bus == chip->PciBusNumber &&
           p->pci_dev_func == chip->PciDevFunc;
}

// An index of the port list for the lookups that every call makes: records by
// API handle, the virtual ports of each physical port and the physical ports
// of each adapter serial number. It is rebuilt when the list has changed
// since (a record removed, added anywhere but at the end, or a record's
// parent, kind or index set: dvapi_port_list_changed), so a record it names is
// still in the list; every answer is checked against the record's own fields.
// A record added at the end of a current index joins it in place, so that
// discovery, which adds every port at the end, never rebuilds it.
struct port_index {
    std::mutex mu;
    dv_fork_guard fork_guard{mu};
    uint64_t changes = 1; // bumped by every change to the list
    uint64_t built = 0;   // the count the index was built at
    std::unordered_map<uint32_t, dvapi_priv_database *> by_handle;
    std::unordered_map<const dvapi_priv_database *, std::vector<dvapi_priv_database *>> vports;
    std::vector<DL_node *> order; // the records' nodes in list order: by instance
    std::unordered_map<const void *, uint32_t> instance_of;
    // Physical ports with a PCI function, by the serial number they were
    // filed under. A function's serial number is set before its first port's
    // number is filled; the one later change (a VPD write) tells the index.
    std::unordered_map<std::string, std::vector<dvapi_priv_database *>> by_serial;
    std::unordered_map<const dvapi_priv_database *, std::string> filed_serial;
    // Records whose API handle is not 0 (dvapi_set_apihandle keeps it).
    uint32_t open_handles = 0;

    static std::string serial_of(const dvapi_priv_database *d)
    {
        return std::string(d->phy_info->serial_num, strnlen(d->phy_info->serial_num, sizeof d->phy_info->serial_num));
    }

    // Under mu.
    void file(dvapi_priv_database *d)
    {
        if (d->interface_type != DV_PORT_PHYSICAL || !d->phy_info)
            return;
        std::string s = serial_of(d);
        auto it = filed_serial.find(d);
        if (it != filed_serial.end()) {
            if (it->second == s)
                return;
            auto &old = by_serial[it->second];
            old.erase(std::find(old.begin(), old.end(), d));
            it->second = s;
        } else {
            filed_serial.emplace(d, s);
        }
        by_serial[s].push_back(d);
    }

    // Under mu.
    void refresh()
    {
        if (built == changes)
            return;
        by_handle.clear();
        vports.clear();
        order.clear();
        instance_of.clear();
        by_serial.clear();
        filed_serial.clear();
        if (api_priv_database) {
            dvapi_priv_database *d;
            dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
                instance_of.emplace(d, static_cast<uint32_t>(order.size()));
                order.push_back(api_priv_database->marker);
                if (d->apihandle)
                    by_handle.emplace(d->apihandle, d);
                if (d->interface_type == DV_PORT_VIRTUAL && d->parent)
                    vports[d->parent].push_back(d);
                file(d);
            }
        }
        built = changes;
    }

    // Under mu: a record was just inserted at node.
    void inserted(DL_node *node)
    {
        auto *d = static_cast<dvapi_priv_database *>(node->data);
        if (built != changes || node->next != api_priv_database->head) {
            changes++;
            return;
        }
        instance_of.emplace(d, static_cast<uint32_t>(order.size()));
        order.push_back(node);
        if (d->apihandle)
            by_handle.emplace(d->apihandle, d);
        if (d->interface_type == DV_PORT_VIRTUAL && d->parent)
            vports[d->parent].push_back(d);
        file(d);
    }
};

port_index &index()
{
    static port_index idx;
    return idx;
}

} // namespace

void dvapi_port_list_changed()
{
    port_index &idx = index();
    std::lock_guard<std::mutex> lock(idx.mu);
    idx.changes++;
}

uint32_t dvapi_alloc_api_priv_data_mem(dvapi_priv_database **api_priv_data_inst)
{
    if (!api_priv_data_inst)
        return 1;
    dvapi_priv_database *rec = nullptr;
    if (!api_priv_database)
        api_priv_database = dlist_new(sizeof(dvapi_priv_database));
    if (api_priv_database)
        rec = static_cast<dvapi_priv_database *>(std::calloc(1, sizeof *rec));
    if (rec) {
        rec->oshandle = -1;
        rec->api_event_cbs =
            static_cast<dvapi_aen_callback_table *>(std::calloc(1, sizeof(dvapi_aen_callback_table)));
        if (rec->api_event_cbs && dlist_insert(api_priv_database, rec, 1)) {
            port_index &idx = index();
            std::lock_guard<std::mutex> lock(idx.mu);
            idx.inserted(api_priv_database->marker);
            *api_priv_data_inst = rec;
            return 0;
        }
        std::free(rec->api_event_cbs);
        std::free(rec);
    }
    dvtrace(DV_DBG_ERR, "dvapi_alloc_api_priv_data_mem: allocation failed.");
    dvapi_free_api_priv_data_mem();
    return 1;
}

uint32_t dvapi_alloc_api_phy_info_mem(dvapi_phy_info **phy_info_inst, EXT_CHIP *pchip)
{
    if (!phy_info_inst || !pchip)
        return 1;
    if (!api_phy_info)
        api_phy_info = dlist_new(sizeof(dvapi_phy_info));
    if (api_phy_info) {
        // A failed lookup leaves the marker on the head: new functions go to the front.
        if (dvapi_phy_info *found = dvapi_get_api_phy_info_inst(pchip)) {
            *phy_info_inst = found;
            return 0;
        }
        auto *rec = static_cast<dvapi_phy_info *>(std::calloc(1, sizeof(dvapi_phy_info)));
        if (rec && dlist_insert(api_phy_info, rec, 1)) {
            *phy_info_inst = rec;
            return 0;
        }
        std::free(rec);
    }
    dvtrace(DV_DBG_ERR, "dvapi_alloc_api_phy_info_mem: allocation failed.");
    dvapi_free_api_phy_info_mem();
    return 1;
}

void dvapi_free_api_priv_data_element(dvapi_priv_database *rec)
{
    if (!api_priv_database) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW,
                "dvapi_free_api_priv_data_element: no memory allocated for api_priv_data");
        return;
    }
    if (!rec || !seek_from_tail(api_priv_database, rec))
        return;
    if (rec->apihandle)
        dvapi_set_apihandle(rec, 0);
    release_port_contents(rec);
    // Releasing may not walk the list, but make sure the delete hits exactly rec.
    if (seek_from_tail(api_priv_database, rec))
        dlist_delete(api_priv_database, 1);
    dvapi_port_list_changed();
}

void dvapi_free_api_priv_data_mem()
{
    if (!api_priv_database)
        return;
    destroy_from_tail<dvapi_priv_database>(api_priv_database, release_port_contents);
    port_index &idx = index();
    std::lock_guard<std::mutex> lock(idx.mu);
    idx.changes++;
    idx.open_handles = 0;
}

void dvapi_free_api_phy_info_element(dvapi_phy_info *rec)
{
    if (!api_phy_info || !rec || !seek_from_tail(api_phy_info, rec))
        return;
    release_phy_contents(rec);
    dlist_delete(api_phy_info, 1);
}

void dvapi_free_api_phy_info_mem()
{
    if (!api_phy_info)
        return;
    destroy_from_tail<dvapi_phy_info>(api_phy_info, release_phy_contents);
}

void dvapi_delete_nvme_controllers(dvapi_priv_database *rec)
{
    if (!rec) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_delete_nvme_controllers: no port given");
        return;
    }
    if (!api_priv_database)
        return;
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (std::memcmp(d->wwpn, rec->wwpn, sizeof d->wwpn) != 0)
            continue;
        if (d->nvme_controller_list) {
            destroy_from_tail<dvapi_nvme_cnt_info>(d->nvme_controller_list, release_nothing);
            d->nvme_controller_count = 0;
        }
        return; // only the first match is considered
    }
}

dvapi_priv_database *check_handle(uint32_t this_fd)
{
    if (this_fd == 0 || !api_priv_database)
        return nullptr;
    auto usable = [](dvapi_priv_database *d) {
        return (d->features & (DV_FEAT_SPECIFICS | DV_FEAT_SYSFS)) ? d : nullptr;
    };
    port_index &idx = index();
    std::lock_guard<std::mutex> lock(idx.mu);
    idx.refresh();
    // Handles are given and taken back on open and close without a change to
    // the list: the index's answer is checked, and the walk finds the rest.
    auto it = idx.by_handle.find(this_fd);
    if (it != idx.by_handle.end() && it->second->apihandle == this_fd)
        return usable(it->second);
    // A handle opened since is most often its instance's own (instance + 1).
    if (this_fd <= idx.order.size()) {
        auto *d = static_cast<dvapi_priv_database *>(idx.order[this_fd - 1]->data);
        if (d->apihandle == this_fd) {
            idx.by_handle[this_fd] = d;
            return usable(d);
        }
    }
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (d->apihandle == this_fd) {
            idx.by_handle[this_fd] = d;
            return usable(d);
        }
    }
    return nullptr;
}

uint32_t dvapi_create_apihandle(uint32_t hbainst)
{
    return hbainst + 1;
}

uint32_t dvapi_get_api_inst_by_handle(uint32_t handle, uint32_t *api_idx)
{
    for (uint32_t i = 0; i < DV_LEGACY_ENTRIES; i++) {
        if (api_priv_data[i].apihandle == handle) {
            if (api_idx)
                *api_idx = i;
            return 0;
        }
    }
    if (api_idx)
        *api_idx = 0xffffffff;
    return 1;
}

uint32_t dvapi_get_host_no_by_handle(uint32_t handle, uint16_t *host_no)
{
    if (!host_no)
        return 1;
    *host_no = 0xffff;
    if (handle == 0 || !api_priv_database)
        return 1;
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (d->apihandle == handle) {
            *host_no = static_cast<uint16_t>(d->host_no);
            return 0;
        }
    }
    return 1;
}

dvapi_priv_database *dvapi_get_api_priv_inst_from_user_instance(uint32_t instance)
{
    if (!api_priv_database) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW,
                "dvapi_get_api_priv_inst_from_user_instance: no memory allocated for api_priv_data");
        return nullptr;
    }
    port_index &idx = index();
    std::lock_guard<std::mutex> lock(idx.mu);
    idx.refresh();
    // The list's position ends where a walk to the instance would: on the
    // record, or on the head when there is none (new records go after it).
    if (instance >= idx.order.size()) {
        api_priv_database->marker = api_priv_database->head;
        return nullptr;
    }
    api_priv_database->marker = idx.order[instance];
    return static_cast<dvapi_priv_database *>(idx.order[instance]->data);
}

dvapi_priv_database *dvapi_get_api_priv_inst_from_adaptername(const char *name)
{
    if (!api_priv_database || !name)
        return nullptr;
    uint32_t k = 0;
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        char formed[64];
        const char *model = d->phy_info ? d->phy_info->model : "";
        std::snprintf(formed, sizeof formed, "dravik-%.*s-%u",
                      static_cast<int>(sizeof d->phy_info->model), model, k++);
        if (d->phy_info && std::strcmp(formed, name) == 0)
            return d;
    }
    return nullptr;
}

dvapi_priv_database *dvapi_get_phy_port_from_vport(dvapi_priv_database *vport)
{
    if (!api_priv_database || !vport || !vport->phy_info)
        return nullptr;
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (d->interface_type == DV_PORT_PHYSICAL && d->phy_info == vport->phy_info)
            return d;
    }
    return nullptr;
}

dvapi_priv_database *dvapi_get_vport_from_vport_id(dvapi_priv_database *phy_port, uint32_t vport_id)
{
    if (!api_priv_database)
        return nullptr;
    // The list order decides between two matches: the index keeps it.
    port_index &idx = index();
    std::lock_guard<std::mutex> lock(idx.mu);
    idx.refresh();
    auto it = idx.vports.find(phy_port);
    if (it == idx.vports.end())
        return nullptr;
    for (dvapi_priv_database *d : it->second)
        if (d->interface_type == DV_PORT_VIRTUAL && d->vp_idx == vport_id && d->parent == phy_port)
            return d;
    return nullptr;
}

dvapi_priv_database *dvapi_get_vport_from_wwn(dvapi_priv_database *phy_port, const uint8_t *wwnn,
                                              const uint8_t *wwpn)
{
    if (!api_priv_database || !wwnn || !wwpn)
        return nullptr;
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (d->interface_type == DV_PORT_VIRTUAL && d->parent == phy_port &&
            std::memcmp(d->wwnn, wwnn, 8) == 0 && std::memcmp(d->wwpn, wwpn, 8) == 0)
            return d;
    }
    return nullptr;
}

uint32_t dvapi_get_instance_from_api_priv_inst(dvapi_priv_database *rec, uint32_t *instance)
{
    if (!api_priv_database || !instance)
        return 1;
    // A record not in the list stands past its end, as a walk would find it.
    port_index &idx = index();
    std::lock_guard<std::mutex> lock(idx.mu);
    idx.refresh();
    auto it = idx.instance_of.find(rec);
    if (it == idx.instance_of.end()) {
        api_priv_database->marker = api_priv_database->head;
        *instance = static_cast<uint32_t>(idx.order.size());
    } else {
        api_priv_database->marker = idx.order[it->second];
        *instance = it->second;
    }
    return 0;
}

uint32_t dvapi_get_open_adapter_count()
{
    if (!api_priv_database)
        return 0;
    port_index &idx = index();
    std::lock_guard<std::mutex> lock(idx.mu);
    return idx.open_handles;
}

void dvapi_set_apihandle(dvapi_priv_database *rec, uint32_t handle)
{
    if (!rec)
        return;
    port_index &idx = index();
    std::lock_guard<std::mutex> lock(idx.mu);
    if (!rec->apihandle && handle)
        idx.open_handles++;
    else if (rec->apihandle && !handle && idx.open_handles > 0)
        idx.open_handles--;
    rec->apihandle = handle;
}

uint32_t dvapi_is_host_no_present(uint32_t host_no)
{
    if (!api_priv_database)
        return 1;
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (d->host_no == host_no)
            return 0;
    }
    return 1;
}

dvapi_phy_info *dvapi_get_api_phy_info_inst(const EXT_CHIP *pchip)
{
    if (!api_phy_info || !pchip)
        return nullptr;
    dvapi_phy_info *p;
    dlist_for_each_data(api_phy_info, p, dvapi_phy_info) {
        if (same_chip_location(p, pchip))
            return p;
    }
    return nullptr;
}

void dvapi_fill_phy_port_number(dvapi_priv_database *phy_port)
{
    if (!api_priv_database) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_fill_phy_port_number: no memory allocated for api_priv_data");
        return;
    }
    if (!phy_port || !phy_port->phy_info)
        return;
    dvapi_phy_info *own = phy_port->phy_info;
    own->port_number = 1;
    auto counts = [own](const dvapi_priv_database *d) {
        return d->interface_type == DV_PORT_PHYSICAL && d->phy_info &&
               std::strncmp(d->phy_info->serial_num, own->serial_num, sizeof own->serial_num) == 0;
    };
    {
        // The last record, as every port of a discovery is: every other
        // physical port of its serial number stands before it.
        port_index &idx = index();
        std::lock_guard<std::mutex> lock(idx.mu);
        idx.refresh();
        if (!idx.order.empty() && idx.order.back()->data == phy_port) {
            idx.file(phy_port);
            auto it = idx.by_serial.find(port_index::serial_of(phy_port));
            if (it != idx.by_serial.end())
                for (const dvapi_priv_database *d : it->second)
                    if (d != phy_port && counts(d))
                        own->port_number++;
            // Where the walk to the record leaves the list's position.
            api_priv_database->marker = idx.order.back();
            return;
        }
    }
    dvapi_priv_database *d;
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (d == phy_port)
            break;
        if (counts(d))
            own->port_number++;
    }
}

uint8_t dvapi_get_total_libinst_count()
{
    if (!api_shared_data)
        return 0;
    uint8_t n = 0;
    for (int i = 0; i < DV_LIB_SLOTS; i++) {
        if (api_shared_data->libinst_flags[i] & DV_SLOT_IN_USE)
            n++;
    }
    return n;
}

uint8_t dvapi_get_number_of_bits_set(uint32_t value)
{
    return static_cast<uint8_t>(std::popcount(value));
}
