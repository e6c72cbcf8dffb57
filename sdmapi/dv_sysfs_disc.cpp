// Adapter discovery through sysfs: the maker's PCI drivers, their bound PCI
// functions, the SCSI hosts below each (the physical port first, then its
// virtual ports), the port and PCI-function records, the virtual-port index
// pool, the VPD field of a sysfs port and the sysfs driver-specifics query.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <sysfs/libsysfs.h>

#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash_image.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sysfs_int.h"

// The host numbers of the PCI function being discovered. dvsysfs_add_hostno_in_host_no_list fills
// it, host_numbers copies it out, and drop_host_no_list destroys it once for each device. Each
// element is a uint32_t from dvsysfs_zalloc, and the list frees it through dvsysfs_free.
struct dlist *host_no_list = nullptr;
// Points at the element added last. Once that element is inserted, the list owns it, so dropping
// the list only sets this pointer to null.
uint32_t *host_array = nullptr;

// The PCI drivers are searched in this order, and record instance numbers are handed out in the
// same order.
const char *const driver_names[DVSYSFS_DRIVER_NAMES] = {"dvfca", "dvfcb", "dvfcc", "dvfcd", "dvfce", "dvfcdrv"};

// Nine names, followed by a nullptr in the tenth slot that ends the list.
const char *const dev_prefix[10] = {"block",        "tape",        "onstream_tape", "scsi_tape",      "scsi_changer",
                                    "device/block", "device/tape", "generic",       "device/generic", nullptr};

namespace {

// Feature bits that the driver-attribute words of vendor command 0x22 switch on.
struct attr_feature {
    uint32_t attribute;
    uint32_t feature;
};
// Each row sets its feature bit when its attribute bit is set. For example, attr 0x2800000 holds
// 0x2000000 and 0x800000, so it adds 0x4000 | 0x2000 = 0x6000 to the features.
constexpr attr_feature attr_features[] = {
    {0x800000, 0x2000},   {0x2000000, 0x4000},   {0x4000000, 0x8000},
    {0x8000000, 0x10000}, {0x10000000, 0x20000}, {0x20000000, 0x40000},
};

// Prints a, then b, ending the debug line, but only when dv_debug has one of the given bits. A
// null b prints as empty text.
void trc2(const char *a, const char *b, uint32_t bits = DV_DBG_SYSFS) {
    if (dv_debug & bits) {
        dvdbg_print(a, 0, 0, 0);
        dvdbg_print(b ? b : "", 0, 0, 1);
    }
}

// Destroying the list frees every element, host_array's element included, so host_array is set to
// null here. This also works when there is no list.
void drop_host_no_list() {
    if (host_no_list)
        dlist_destroy(host_no_list);
    host_no_list = nullptr;
    host_array = nullptr;
}

// Copies the numbers out so the caller can drop the global list while still walking the hosts.
// Gives an empty vector when there is no list.
std::vector<uint32_t> host_numbers() {
    std::vector<uint32_t> out;
    if (!host_no_list)
        return out;
    uint32_t *n;
    dlist_for_each_data(host_no_list, n, uint32_t) out.push_back(*n);
    return out;
}

// Releases every record of the library after an allocation failure.
void free_all_records() {
    dvapi_free_api_priv_data_mem();
    dvapi_free_api_phy_info_mem();
}


// Only a link that is up gives the record a topology (and state 0).
void set_link_state(dvapi_priv_database *port) {
    // Any other state leaves the record's topology and state as they were allocated.
    uint16_t state = 0, mode = 0, topology = 0;
    if (dvsysfs_link_state(dvsysfs_host_link_text(port->host_no), &state, &mode, &topology) && state == 0) {
        port->topology = topology;
        port->state = 0;
    }
}

// Queries with handle -1. A non-zero return leaves the features unchanged; ext_attr is only
// traced.
void set_driver_attribute_features(dvapi_priv_database *port) {
    uint32_t attr = 0, ext_attr = 0, ext_stat = DV_EXT_NOT_FOUND;
    if (dvsysfs_get_drv_attr(-1, port, &attr, &ext_attr, &ext_stat) != 0)
        return;
    dvsysfs_trc_num(">> drv_attr=", attr, 16);
    dvsysfs_trc_num(">> drv_ext_attr=", ext_attr, 16);
    for (const attr_feature &af : attr_features)
        if (attr & af.attribute)
            port->features |= af.feature;
    dvsysfs_trc_num(">> features=", port->features, 16);
}

// The PCI-function fields of the first host of a function. Returns false when
// the function is not one the API serves.
bool fill_physical(dvapi_priv_database *port, dvapi_phy_info *phy, struct sysfs_driver *driver,
                   struct sysfs_device *device, uint16_t domain, uint16_t bus, uint16_t dev_func) {
    // The port must reach its function record before the VPD read below, because
    // dvsysfs_get_field_from_vpd picks its image size from port->phy_info->device_id.
    port->phy_info = phy;
    std::memset(phy->model, 0, sizeof phy->model);
    // A driver name as long as the field fills it with no NUL after it.
    std::memcpy(phy->model, driver->name, strnlen(driver->name, sizeof phy->model));
    // Reads the device, vendor and subsystem ids; the supported-set check below needs device_id.
    dvsysfs_get_device_phy_info_attributes(device, phy);
    // These are zero when the caller could not parse the PCI address.
    phy->pci_domain = domain;
    phy->pci_bus = bus;
    phy->pci_dev_func = dev_func;
    // On false, the caller frees both this record and the function record and stops handling the
    // function's hosts.
    if (!dv_id_in_set(DV_SET_SUPPORTED, phy->device_id)) {
        dvsysfs_trc_num(">> unsupported device id=", phy->device_id, 16);
        return false;
    }

    // A layout failure is only traced; discovery goes on.
    if (dv_id_in_set(DV_SET_FLASH_LAYOUT, phy->device_id) && dvapi_set_option_rom_layout(-1, port) != 0)
        dvsysfs_trc(">> set option rom layout failed.");

    // Taken from fc_host first; a zero here falls back to scsi_host further down. The cast keeps
    // only the low 16 bits.
    phy->max_vports = static_cast<uint16_t>(dvsysfs_class_int_attr("fc_host", port->host_no, "max_npiv_vports"));

    // The copy takes at most size - 1 bytes, so the last byte stays NUL from the memset.
    std::string serial = dvsysfs_class_str_attr("scsi_host", port->host_no, "serial_num", sizeof phy->serial_num);
    std::memset(phy->serial_num, 0, sizeof phy->serial_num);
    std::memcpy(phy->serial_num, serial.data(), std::min(serial.size(), sizeof phy->serial_num - 1));
    // Only an empty sysfs serial falls back to the "SN" field of the VPD image.
    if (!phy->serial_num[0]) {
        // One byte short of the field, so that the text always stays terminated.
        dvsysfs_get_field_from_vpd(port, reinterpret_cast<uint8_t *>(phy->serial_num),
                                   sizeof phy->serial_num - 1, reinterpret_cast<const uint8_t *>("SN"), 2);
    }
    dvapi_fill_phy_port_number(port);

    if (phy->max_vports == 0)
        phy->max_vports = static_cast<uint16_t>(dvsysfs_class_int_attr("scsi_host", port->host_no, "max_npiv_vports"));

    // None of these stops discovery: what they cannot read stays zero.
    if (dv_id_in_set(DV_SET_CONVERGED, phy->device_id))
        dvapi_query_adapter_versions(-1, port);
    if (dv_id_in_set(DV_SET_FLASH_VERSION, phy->device_id)) {
        dvapi_get_flash_mpi_edc_versions(-1, port);
        dvapi_get_nic_bootcode_version(-1, port);
    }
    if (dv_id_in_set(DV_SET_ACTIVE_IMAGE, phy->device_id))
        dvapi_get_active_image_set(-1, port);

    // Sysfs ports answer the capabilities query through the bsg form of the
    // wrapper; with no bsg node it reports nothing reached and the attributes
    // stay zero.
    dva_flash_update_caps caps{};
    uint32_t ext_stat = DV_EXT_NOT_FOUND;
    // Cleared so that the errno traced on failure comes from this query only.
    errno = 0;
    int32_t rc = dvsysfs_flash_update_capabilities(-1, port, &caps, &ext_stat, 0);
    // Both a zero return and an OK status are needed; otherwise running_fw_attributes keeps its
    // allocated value.
    if (rc == 0 && ext_stat == DV_EXT_OK) {
        phy->running_fw_attributes = caps.capabilities;
    } else if (dv_debug & DV_DBG_SYSFS) {
        dvdbg_print(">> get caps failed. stat=", ext_stat, 10, 0);
        dvdbg_print(" errno=", static_cast<uint32_t>(errno), 10, 1);
    }
    // Still true when the optional queries above failed.
    return true;
}

} // namespace

// Builds "<mount>/class/<cls>/host<N>/<name>", for example ".../class/fc_host/host3/port_name" for
// fc_host, host 3 and port_name. Returns false when the name cannot be appended.
bool dvsysfs_class_attr_path(char *path, const char *cls, uint32_t host_no, const char *name) {
    char *end = dvsysfs_fmt_path(path, "%s/%s/%s/host%d/", sysfs_mnt_path, "class", cls, static_cast<int>(host_no));
    return dvsysfs_path_append(path, end, name) != nullptr;
}

// The text ends at its first NUL. A size of 0 still gives a one-byte buffer, so the result is
// empty; a path that cannot be built also gives an empty string.
std::string dvsysfs_class_str_attr(const char *cls, uint32_t host_no, const char *name, uint32_t size) {
    char path[DVSYSFS_PATH_SIZE];
    std::vector<char> val(size ? size : 1);
    if (!dvsysfs_class_attr_path(path, cls, host_no, name))
        return {};
    dvsysfs_get_str_attr(path, val.data(), static_cast<uint32_t>(val.size()));
    return val.data();
}

// Gives 0 when the path cannot be built, which a caller cannot tell apart from an attribute that
// reads 0.
unsigned long dvsysfs_class_int_attr(const char *cls, uint32_t host_no, const char *name) {
    char path[DVSYSFS_PATH_SIZE];
    if (!dvsysfs_class_attr_path(path, cls, host_no, name))
        return 0;
    return dvsysfs_get_int_attr(path);
}

// Must run before any class-attribute path is built, because those paths begin with
// sysfs_mnt_path. A non-zero libsysfs result is traced and returned.
int dvsysfs_init() {
    std::memset(sysfs_mnt_path, 0, sizeof sysfs_mnt_path);
    int rc = sysfs_get_mnt_path(sysfs_mnt_path, sizeof sysfs_mnt_path);
    if (rc != 0)
        dvsysfs_trc("> sysfs not mounted", DV_DBG_ERR);
    return rc;
}

// *start_inst is read and written: numbering goes on from the caller's value. Returns 0 in every
// case, including a null pointer and a missing PCI bus.
int dvsysfs_supported_driver_exist(uint32_t *start_inst) {
    dvsysfs_trc("dvsysfs_supported_driver_exist: entered");
    if (!start_inst)
        return 0;
    struct sysfs_bus *bus = sysfs_open_bus("pci");
    if (!bus) {
        dvsysfs_trc("> no pci bus", DV_DBG_ERR);
        return 0;
    }
    uint32_t api_inst = *start_inst;
    // Shared across all driver names, so a port's driver instance counts every port found before
    // it. If dvfca has two ports, the first dvfcdrv port gets 2.
    uint32_t drv_inst = 0;
    for (const char *name : driver_names) {
        struct sysfs_driver *driver = sysfs_get_bus_driver(bus, name);
        if (!driver)
            continue;
        if (dv_debug & DV_DBG_SYSFS) {
            dvdbg_print("> found ", 0, 0, 0);
            dvdbg_print(name, 0, 0, 0);
            dvdbg_print(" driver", 0, 0, 1);
            dvdbg_print(driver->path, 0, 0, 1);
        }
        dvsysfs_get_driver_devices(driver, &api_inst, &drv_inst);
    }
    *start_inst = api_inst;
    dvsysfs_trc_num("api_inst==", api_inst);
    // The drivers came from this bus, so it is closed only after all of them are walked.
    sysfs_close_bus(bus);
    return 0;
}

// For each bound PCI function, one record is made per host, in the order collected. The first host
// becomes the physical port and each later host a virtual port that hangs off it.
void dvsysfs_get_driver_devices(struct sysfs_driver *driver, uint32_t *api_inst, uint32_t *drv_inst) {
    if (!driver || !api_inst || !drv_inst)
        return;
    struct dlist *devices = sysfs_get_driver_devices(driver);
    if (!devices || devices->count == 0) {
        trc2(driver->name, " is not used");
        return;
    }
    struct sysfs_device *device;
    dlist_for_each_data(devices, device, struct sysfs_device) {
        uint32_t port_count = 0;
        // The host list is rebuilt for each device and dropped at the end of its loop.
        dvsysfs_collect_hostno_list_from_devices_path(device);
        if (!host_no_list) {
            dvsysfs_trc(">> host number list failed, ignoring this device");
            continue;
        }
        // A copy, because the failure paths inside the loop destroy the global list.
        const std::vector<uint32_t> hosts = host_numbers();

        // The PCI address identifies the function for every host below it.
        uint16_t domain = 0, bus = 0, devno = 0, fn = 0, dev_func = 0;
        // For "0000:3b:00.1", this gives domain 0, bus 0x3b, device 0 and function 1, so dev_func
        // = (0 << 3) | 1 = 1. If not all four fields parse, dev_func stays 0, while domain and bus
        // may keep what was parsed.
        if (sscanf(device->bus_id, "%4hx : %2hx : %2hx . %hu", &domain, &bus, &devno, &fn) == 4)
            dev_func = static_cast<uint16_t>(((devno << 3) & 0xFF) | (fn & 7));
        // This address is the key under which the physical port allocates the function record and
        // its virtual ports find it again.
        EXT_CHIP chip{};
        chip.DomainNr = domain;
        chip.PciBusNumber = bus;
        chip.PciDevFunc = dev_func;

        for (uint32_t host_no : hosts) {
            // Records stand in the order found: a lookup or a removal on the
            // way must not make the next record land elsewhere in the list.
            if (api_priv_database) {
                dlist_end(api_priv_database); // the head; one step back is the last record
                dlist_prev(api_priv_database);
            }
            dvapi_priv_database *port = nullptr;
            // An allocation failure frees every record, sets the instance count to 0 and leaves
            // the whole walk, so later devices and drivers are not looked at.
            if (dvapi_alloc_api_priv_data_mem(&port) != 0 || !port) {
                dvsysfs_trc(">> mem alloc failed, exiting", DV_DBG_SYSFS | DV_DBG_ERR);
                *api_inst = 0;
                free_all_records();
                drop_host_no_list();
                return;
            }
            api_priv_data[0].features = DV_FEAT_SYSFS;
            port->features = DV_FEAT_SYSFS;
            // A running count across all drivers; see drv_inst in dvsysfs_supported_driver_exist.
            port->drvr_inst = *drv_inst;
            port->host_no = host_no;
            // dvsysfs_is_bsg_supported returns 0 when bsg can be used.
            if (dvsysfs_is_bsg_supported(host_no) == 0)
                port->features |= DV_FEAT_BSG;
            // Collection puts the physical host first, so only the first host of a device is
            // physical.
            port->interface_type = port_count == 0 ? DV_PORT_PHYSICAL : DV_PORT_VIRTUAL;
            // A return at or above the buffer size means the text was cut. The break leaves every
            // remaining host of this device without a record, and the counters do not move.
            if (snprintf(port->phys_path, sizeof port->phys_path, "%s/%s", driver->path, device->bus_id) >=
                static_cast<int>(sizeof port->phys_path)) {
                // A cut device path would name another device's files.
                dvsysfs_trc(">> device path too long, ignoring this device");
                dvapi_free_api_priv_data_element(port);
                break;
            }

            dvsysfs_is_chunking_supported(device, port);
            dvsysfs_get_device_attributes(device, port);
            set_link_state(port);
            set_driver_attribute_features(port);

            if (port->interface_type == DV_PORT_PHYSICAL) {
                dvapi_phy_info *phy = nullptr;
                // Allocated under the chip's PCI address, which the virtual ports use to look it
                // up.
                if (dvapi_alloc_api_phy_info_mem(&phy, &chip) != 0 || !phy) {
                    dvsysfs_trc(">> mem alloc failed, exiting", DV_DBG_SYSFS | DV_DBG_ERR);
                    *api_inst = 0;
                    free_all_records();
                    drop_host_no_list();
                    return;
                }
                // The break skips all later hosts of the function, so an unsupported function's
                // virtual ports get no record either.
                if (!fill_physical(port, phy, driver, device, domain, bus, dev_func)) {
                    // Neither the function nor its virtual ports use an instance number.
                    dvapi_free_api_phy_info_element(phy);
                    dvapi_free_api_priv_data_element(port);
                    break;
                }
            } else {
                // Finds the record that the function's physical port made. If it is missing, only
                // this host is skipped.
                dvapi_phy_info *phy = dvapi_get_api_phy_info_inst(&chip);
                if (!phy) {
                    dvsysfs_trc(">> get phy info failed for vport.");
                    dvapi_free_api_priv_data_element(port);
                    continue;
                }
                port->phy_info = phy;
                // The lookup goes through port->phy_info, so that link is set first.
                dvapi_priv_database *phys = dvapi_get_phy_port_from_vport(port);
                if (!phys) {
                    dvsysfs_trc(">> get phy port failed for vport.");
                    dvapi_free_api_priv_data_element(port);
                    continue;
                }
                port->parent = phys;
                // Uses the sysfs vport_id when there is one; otherwise it claims the first free
                // slot of the function's vp_map.
                port->vp_idx = dvsysfs_get_vport_id(phy, host_no);
                dvapi_port_list_changed();
            }

            dvsysfs_print_priv_data(port);
            // The counters move only for records that were kept.
            ++*api_inst;
            ++*drv_inst;
            ++port_count;
        }
        drop_host_no_list();
    }
}

// Parses "host<N>" and appends N. "host" with no digits gives 0. Any failure returns 0xFFFFFFFF
// and destroys the whole list, which the caller sees as host_no_list being null.
uint32_t dvsysfs_add_hostno_in_host_no_list(const char *name) {
    if (!name || strncmp(name, "host", 4) != 0) {
        drop_host_no_list();
        return 0xFFFFFFFF;
    }
    uint32_t number = static_cast<uint32_t>(strtoul(name + 4, nullptr, 10));
    if (!host_no_list) {
        host_no_list = dlist_new_with_delete(sizeof(uint32_t), dvsysfs_free);
        if (!host_no_list) {
            dvsysfs_trc("> Unable to allocate memory -- host_no_list");
            drop_host_no_list();
            return 0xFFFFFFFF;
        }
    }
    // Each number gets its own allocation, which the list frees through dvsysfs_free.
    host_array = static_cast<uint32_t *>(dvsysfs_zalloc(sizeof(uint32_t)));
    if (!host_array) {
        dvsysfs_trc("> Unable to allocate memory -- host_array");
        drop_host_no_list();
        return 0xFFFFFFFF;
    }
    *host_array = number;
    dlist_end(host_no_list); // before the head is after the last element
    // If the insert fails, the list does not own the node, so it is freed here before the list is
    // dropped.
    if (!dlist_insert(host_no_list, host_array, 0)) {
        dvsysfs_trc("> Unable to insert node in host_no_list");
        dvsysfs_free(host_array);
        drop_host_no_list();
        return 0xFFFFFFFF;
    }
    return number;
}

// Collects the physical host first, then the hosts under each "vport-N:" entry, then host folders
// directly below the physical host. A failed directory read or add ends the whole walk.
void dvsysfs_collect_hostno_list_from_devices_path(struct sysfs_device *device) {
    if (!device)
        return;
    struct dlist *entries = sysfs_open_directory_list(device->path);
    if (!entries)
        return;
    char *name;
    // Lets the inner loops end the outer loop as well.
    bool stop = false;
    dlist_for_each_data(entries, name, char) {
        if (stop)
            break;
        if (strncmp(name, "host", 4) != 0)
            continue;
        uint32_t n = dvsysfs_add_hostno_in_host_no_list(name);
        if (n == 0xFFFFFFFF)
            break;
        char host_path[DVSYSFS_PATH_SIZE];
        dvsysfs_fmt_path(host_path, "%s/%s%d/", device->path, "host", static_cast<int>(n));
        struct dlist *host_entries = sysfs_open_directory_list(host_path);
        if (!host_entries)
            break;

        // The virtual-port hosts below vport-N:*, vport folder by vport folder.
        char prefix[32];
        // For host 5, this matches entries that begin with "vport-5:".
        snprintf(prefix, sizeof prefix, "%s-%d:", "vport", static_cast<int>(n));
        char *entry;
        dlist_for_each_data(host_entries, entry, char) {
            if (strncmp(entry, prefix, strlen(prefix)) != 0)
                continue;
            char vport_path[DVSYSFS_PATH_SIZE];
            dvsysfs_fmt_path(vport_path, "%s/%s%d/%s/", device->path, "host", static_cast<int>(n), entry);
            trc2("> vport_path:", vport_path);
            struct dlist *vport_entries = sysfs_open_directory_list(vport_path);
            // An unreadable vport folder ends the collection for the whole device.
            if (!vport_entries) {
                stop = true;
                break;
            }
            char *vhost;
            dlist_for_each_data(vport_entries, vhost, char) {
                if (strncmp(vhost, "host", 4) == 0 && dvsysfs_add_hostno_in_host_no_list(vhost) == 0xFFFFFFFF) {
                    stop = true;
                    break;
                }
            }
            sysfs_close_list(vport_entries);
            if (stop)
                break;
        }
        // Host folders placed directly below the physical host.
        if (!stop) {
            // A second walk over the same listing, after every vport folder has been handled.
            dlist_for_each_data(host_entries, entry, char) {
                if (strncmp(entry, "host", 4) == 0 && dvsysfs_add_hostno_in_host_no_list(entry) == 0xFFFFFFFF) {
                    stop = true;
                    break;
                }
            }
        }
        sysfs_close_list(host_entries);
    }
    sysfs_close_list(entries);
}

// Gives 1 only when the new node's number is below the current node's, so equal numbers do not
// count as smaller. A null on either side gives 0.
int dvsysfs_is_new_node_smaller(void *new_node, void *current_node) {
    if (!new_node || !current_node)
        return 0;
    return *static_cast<uint32_t *>(new_node) < *static_cast<uint32_t *>(current_node) ? 1 : 0;
}

// If optrom_ctl is missing, the features are left as they are. Otherwise a failed open, or a write
// of fewer than the 2 bytes of "4" and its NUL, sets DV_FEAT_OPTROM_BY_SPAN.
void dvsysfs_is_chunking_supported(struct sysfs_device *device, dvapi_priv_database *port) {
    if (!device || !port)
        return;
    char path[DVSYSFS_PATH_SIZE];
    dvsysfs_fmt_path(path, "%s/host%d/%s", device->path, static_cast<int>(port->host_no), "optrom_ctl");
    struct stat st {};
    if (dv_os->stat(path, &st) != 0) {
        dvsysfs_trc("> Failed get control");
    } else {
        // A driver that takes start-and-size commands refuses the old probe "4";
        // an attribute that cannot be opened for writing refuses it as well.
        static const uint8_t probe[] = "4";
        dv_fd fd = dv_open(path, O_WRONLY);
        if (!fd.valid() || dv_write_some(fd.get(), probe) != static_cast<ssize_t>(sizeof probe))
            port->features |= DV_FEAT_OPTROM_BY_SPAN;
    }
    dvsysfs_trc_num("> Is chunking supported=", port->features & DV_FEAT_OPTROM_BY_SPAN, 16);
}

// A name that cannot be read leaves its field as allocated. The port id takes 3 bytes from offset
// 1, so port_id[0] is not touched.
void dvsysfs_get_device_attributes(struct sysfs_device *device, dvapi_priv_database *port) {
    (void)device;
    if (!port)
        return;
    char path[DVSYSFS_PATH_SIZE];
    if (dvsysfs_class_attr_path(path, "fc_host", port->host_no, "node_name"))
        dvsysfs_get_hex_attr(path, port->wwnn, sizeof port->wwnn);
    if (dvsysfs_class_attr_path(path, "fc_host", port->host_no, "port_name"))
        dvsysfs_get_hex_attr(path, port->wwpn, sizeof port->wwpn);
    if (dvsysfs_class_attr_path(path, "fc_host", port->host_no, "port_id"))
        dvsysfs_get_hex_attr(path, port->port_id + 1, 3);
}

void dvsysfs_get_device_phy_info_attributes(struct sysfs_device *device, dvapi_phy_info *phy) {
    if (!device || !phy)
        return;
    struct {
        const char *name;
        uint16_t *field;
    } ids[] = {{"device", &phy->device_id},
               {"vendor", &phy->vendor_id},
               {"subsystem_device", &phy->ssdevice_id},
               {"subsystem_vendor", &phy->ssvendor_id}};
    // The ids are parsed as hex; strtoul with base 16 also takes a leading "0x". A failed read
    // leaves the field unchanged.
    for (auto &id : ids) {
        char path[DVSYSFS_PATH_SIZE];
        // Rebuilt on every pass, because the append writes over whatever followed the folder part.
        char *end = dvsysfs_fmt_path(path, "%s/", device->path);
        std::string text;
        if (dvsysfs_path_append(path, end, id.name) && dvsysfs_read_attr_text(path, text))
            *id.field = static_cast<uint16_t>(strtoul(text.c_str(), nullptr, 16));
    }
}

// Returns 0 on every path; the only result is what dvapi_get_field_from_vpd writes into vpd_field.
// The image is 1024 bytes for large-VPD ids and 512 otherwise, and a file shorter than that gives
// nothing.
int dvsysfs_get_field_from_vpd(dvapi_priv_database *port, uint8_t *vpd_field, uint32_t vpd_field_size,
                               const uint8_t *tag, uint16_t tag_size) {
    if (!port || !vpd_field)
        return 0;
    const uint32_t image_size =
        port->phy_info && dv_id_in_set(DV_SET_LARGE_VPD, port->phy_info->device_id) ? 1024 : 512;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, port);
    if (!dvsysfs_path_append(path, end, "vpd"))
        return 0;
    struct stat st {};
    if (dv_os->stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    dv_fd fd = dv_open(path, O_RDONLY);
    if (!fd.valid())
        return 0;
    std::vector<uint8_t> image(image_size);
    dv_io_result got = dv_read_all(fd.get(), image);
    // Closed before parsing, since parsing only uses the bytes already read.
    fd.close();
    if (!got) {
        if (dv_debug & DV_DBG_SYSFS) {
            dvdbg_print(path, 0, 0, 0);
            dvdbg_print(" overread=+", image_size - got.done, 10, 1);
        }
        return 0;
    }
    dvapi_get_field_from_vpd(image.data(), image_size, tag, tag_size, vpd_field,
                           static_cast<uint16_t>(std::min<uint32_t>(vpd_field_size, 0xFFFF)));
    return 0;
}

// ---- virtual-port indexes ----

uint32_t dvsysfs_get_set_vport_id(dvapi_phy_info *phy) {
    // Claims the first clear bit, starting at byte 0, bit 0, and returns it as a 1-based index; 0
    // means a null record or a full map. With vp_map[0] = 0x07, bit 3 is set, making 0x0F, and 4
    // is returned.
    if (!phy)
        return 0;
    for (uint32_t byte = 0; byte < sizeof phy->vp_map; byte++) {
        for (uint32_t bit = 0; bit < 8; bit++) {
            if (!(phy->vp_map[byte] & (1u << bit))) {
                phy->vp_map[byte] = static_cast<uint8_t>(phy->vp_map[byte] | (1u << bit));
                return byte * 8 + bit + 1;
            }
        }
    }
    return 0;
}

void dvsysfs_clear_vport_id(dvapi_phy_info *phy, uint32_t vport_id) {
    // Zero, an index past the map or a null record is ignored.
    if (!phy || vport_id == 0 || vport_id > sizeof phy->vp_map * 8)
        return;
    // The reverse of claiming: index 4 clears bit 3 of vp_map[0].
    uint32_t i = vport_id - 1;
    phy->vp_map[i / 8] = static_cast<uint8_t>(phy->vp_map[i / 8] & ~(1u << (i % 8)));
}

uint32_t dvsysfs_get_vport_id(dvapi_phy_info *phy, uint32_t vhost_no) {
    char path[DVSYSFS_PATH_SIZE];
    // When the vport_id attribute exists, its text is parsed as hex and the index pool is not
    // touched.
    if (dvsysfs_class_attr_path(path, "scsi_host", vhost_no, "vport_id") && sysfs_path_is_file(path) == 0) {
        char text[16];
        dvsysfs_get_str_attr(path, text, sizeof text);
        return static_cast<uint32_t>(strtoul(text, nullptr, 16));
    }
    return dvsysfs_get_set_vport_id(phy);
}

uint32_t dvsysfs_is_vhost_no_wwpn_match(uint32_t vhost_no, const uint8_t *wwpn) {
    char path[DVSYSFS_PATH_SIZE];
    // Returns 0 only on a match; 1 also covers a null wwpn and a path that cannot be built.
    if (!wwpn || !dvsysfs_class_attr_path(path, "fc_host", vhost_no, "port_name"))
        return 1;
    uint8_t name[8];
    dvsysfs_get_hex_attr(path, name, sizeof name);
    return std::memcmp(name, wwpn, sizeof name) == 0 ? 0 : 1;
}

// Returns the first fc_host "host<N>" whose port name equals wwpn, or 0 when there is none.
uint32_t dvsysfs_get_vport_host_no(const uint8_t *wwpn) {
    if (!wwpn)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    dvsysfs_get_fc_host(path);
    struct dlist *list = dvsysfs_open_dir_or_link_list(path);
    if (!list)
        return 0;
    uint32_t found = 0;
    char *name;
    dlist_for_each_data(list, name, char) {
        if (strncmp(name, "host", 4) != 0)
            continue;
        char *digits_end = nullptr;
        unsigned long m = strtoul(name + 4, &digits_end, 10);
        // Skips names with no digits after "host" or with anything after them, such as "host12a".
        if (digits_end == name + 4 || *digits_end)
            continue;
        if (dvsysfs_is_vhost_no_wwpn_match(static_cast<uint32_t>(m), wwpn) == 0) {
            found = static_cast<uint32_t>(m);
            break;
        }
    }
    sysfs_close_list(list);
    return found;
}

int32_t dvsysfs_get_driver_specifics(int handle, dvapi_priv_database *port, EXT_LN_DRIVER_DATA *pdata,
                                     uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_get_driver_specifics: entered");
    // Returns 0 even when pdata is null.
    if (!pdata)
        return 0;
    std::memset(pdata, 0, sizeof *pdata);
    EXT_DRIVER drv{};
    // The query's result is not checked; an empty Version leaves the version at zero.
    dvsysfs_query_driver(handle, port, &drv, pext_stat);
    // Forces a NUL at the end so the sscanf below cannot run past the field.
    drv.Version[sizeof drv.Version - 1] = 0;
    // Each part is decimal with up to two digits: "8.07.00b12" gives 8, 7, 0 and 12. Any part that
    // does not parse stays 0 from the memset.
    sscanf(reinterpret_cast<const char *>(drv.Version), "%2hhu . %2hhu . %2hhu b %2hhu", &pdata->DrvVer.Major,
           &pdata->DrvVer.Minor, &pdata->DrvVer.Patch, &pdata->DrvVer.Beta);
    pdata->Flags |= 0x4;
    return 0;
}
