// Port discovery over the driver's ioctl nodes: the new node /dev/<driver>
// with the new request header, the old /proc/scsi node with the old header.
// One walk binds the node to one driver instance after another and keeps a
// port record per host, with its PCI function for physical ports.
#include "sdmapi/dv_query.h"

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

// The two walks differ in header form, node path and a few details.
struct walk_form {
    // When set, the walk uses /dev/<driver> and the new header, and also reads topology and state,
    // fills the physical port number, reads flash capabilities and takes OEM serial numbers from
    // Reserved. When clear, it uses the old node and header and skips those steps.
    bool is_new;
    const char *name; // for traces
};
// The name is printed in the walk's entry trace, so a log shows which form ran.
constexpr walk_form form_new{true, "dvapi_find_all_instances_n"};
constexpr walk_form form_old{false, "dvapi_find_all_instances_o"};

void trc(uint32_t bits, const char *a, const char *b = "")
{
    dvtrace2(bits, a, b);
}

void trc_num(uint32_t bits, const char *text, uint64_t n, uint8_t radix = 10)
{
    dvtrace(bits, text, n, radix);
}

// "stat=" with the status, then "errno=" on the same line.
void trc_stat_errno(const char *text, uint32_t stat, int err)
{
    if (dv_debug & DV_DBG_ERR) {
        dvdbg_print(text, stat, 10, 0);
        dvdbg_print(" errno=", static_cast<uint32_t>(err), 10, 1);
    }
}

// A zero return counts as an answer when the status is OK, data overrun or data underrun. Then the
// record's fields are used. Any other status, or a nonzero return, leaves the port fields as they
// were.
bool answered(int32_t rc, uint32_t ext)
{
    return rc == 0 && (ext == DV_EXT_OK || ext == DV_EXT_DATA_OVERRUN || ext == DV_EXT_DATA_UNDERRUN);
}

// Returns 0 with the node open in *handle and the bound host in *host_no, and 1 for any failure
// after the open. It returns 2 only when the old form cannot open its node, which the walk treats
// as fatal. Only the success path calls release(); every failing path leaves the descriptor with
// node.
uint32_t open_device(const walk_form &form, dvapi_priv_database *port, uint16_t drvr_inst, uint16_t api_inst,
                     int *handle, const char *hba_path, uint16_t *host_no, uint16_t *num_hosts)
{
    *handle = -1;
    *host_no = 0;
    dv_fd node = dv_open(hba_path, O_RDWR | O_CLOEXEC);
    if (!node.valid()) {
        if (form.is_new) {
            trc(DV_DBG_ERR, "HbaApiNode open error.");
            return 1;
        }
        trc_num(DV_DBG_ERR, "HbaApiNode open error. errno=", static_cast<uint32_t>(errno));
        return 2;
    }

    // The host count comes back in the header's Instance field.
    dvapi_ioctl_cmd cmd{};
    cmd.name = "EXT_CC_GET_HBA_CNT";
    cmd.number = DV_CC_GET_HBA_CNT;
    uint16_t count = 0;
    cmd.pinstance = &count;
    uint32_t ext = DV_EXT_OK;
    // Cleared so that a trace after the ioctl shows this call's errno and not one left from
    // before.
    errno = 0;
    int32_t rc = dvapi_ioctl_frame(node.get(), port, cmd, &ext);
    // The driver status is checked before the return code, so a status error is reported as such
    // even when rc is also nonzero.
    if (ext != DV_EXT_OK) {
        trc(DV_DBG_ERR, "EXT_CC_GET_HBA_CNT ERROR.");
        return 1;
    }
    if (rc != 0) {
        trc_num(DV_DBG_ERR, "CC_GET_HBA_CNT ioctl failed. errno=", static_cast<uint32_t>(errno));
        return 1;
    }
    // Written before the range check, so the caller gets the driver's count even when api_inst is
    // out of range. The walk needs this: it takes the count on its first open.
    if (num_hosts)
        *num_hosts = count;
    // Example: with a count of 2, api_inst 0 and 1 pass and api_inst 2 fails here.
    if (api_inst >= count) {
        trc_num(DV_DBG_ERR, "invalid instance. Total inst = ", count);
        return 1;
    }

    uint16_t host = 0;
    ext = DV_EXT_NOT_FOUND;
    // Binds the open node to driver instance drvr_inst. ext starts as NOT_FOUND, so the bind must
    // set OK to succeed; host is the host number it reports.
    rc = dvapi_set_instance(static_cast<uint32_t>(node.get()), drvr_inst, port, &ext, &host);
    if (rc != 0 || ext != DV_EXT_OK)
        return 1;
    *host_no = host;
    *handle = node.release();
    return 0;
}

// The records one call of a walk added, so that a failing call takes back
// only its own and leaves those of earlier calls in place.
struct added_records {
    std::vector<dvapi_priv_database *> ports;
    std::vector<dvapi_phy_info *> functions;

    // Used when a record is freed or kept elsewhere, so free_all never frees it a second time.
    void forget_port(dvapi_priv_database *p) { std::erase(ports, p); }
    void forget_function(dvapi_phy_info *f) { std::erase(functions, f); }
    void free_all()
    {
        // Frees in the reverse of the order the records were added.
        for (auto it = ports.rbegin(); it != ports.rend(); ++it)
            dvapi_free_api_priv_data_element(*it);
        for (auto it = functions.rbegin(); it != functions.rend(); ++it)
            dvapi_free_api_phy_info_element(*it);
        ports.clear();
        functions.clear();
    }
};

// Frees every port and function record in the library lists, including those from earlier walks.
// It runs only on allocation failures.
void free_library_records()
{
    dvapi_free_api_priv_data_mem();
    dvapi_free_api_phy_info_mem();
}

// The new form's OEM boards carry their serial number as text in the node
// record's Reserved field.
void serial_from_reserved(const EXT_HBA_NODE &node, char *out, size_t out_size)
{
    // Reserved need not end in a NUL. Copying it into a zeroed buffer one byte longer keeps
    // snprintf from reading past it.
    char text[sizeof node.Reserved + 1] = {};
    std::memcpy(text, node.Reserved, sizeof node.Reserved);
    std::snprintf(out, out_size, "%s", text);
}

// A failed read leaves running_fw_attributes unchanged and only traces the status and errno.
void read_capabilities(int fd, dvapi_priv_database *port, dvapi_phy_info *phy)
{
    dva_flash_update_caps caps{};
    uint32_t ext = DV_EXT_NOT_FOUND;
    errno = 0;
    int32_t rc = dvapi_flash_update_capabilities(fd, port, &caps, &ext, 0);
    if (rc == 0 && ext == DV_EXT_OK)
        phy->running_fw_attributes = caps.capabilities;
    else
        trc_stat_errno("get caps ioctl failed. stat=", ext, errno);
}

// kept keeps the port. dropped frees the port without using an API instance, and the walk moves to
// the next driver instance. abandon frees all library records and ends the walk with 1.
enum class chip_outcome { kept, dropped, abandon };

// Links a physical port to its PCI function and fills the function.
chip_outcome physical_port(const walk_form &form, const char *driver_name, int fd, dvapi_priv_database *port,
                           EXT_CHIP &chip, const EXT_HBA_NODE &node, added_records &added)
{
    // Checked before the alloc. Only a function that was not already recorded is tracked in added,
    // so a drop or a failing walk frees only the functions this call created.
    bool existed = dvapi_get_api_phy_info_inst(&chip) != nullptr;
    dvapi_phy_info *phy = nullptr;
    if (dvapi_alloc_api_phy_info_mem(&phy, &chip) != 0 || !phy) {
        trc(DV_DBG_ERR, "phy port mem alloc failed, exiting");
        return chip_outcome::abandon;
    }
    if (!existed)
        added.functions.push_back(phy);
    // The function's model text is the driver name, cut to the field's size.
    std::snprintf(phy->model, sizeof phy->model, "%s", driver_name);
    phy->vendor_id = chip.VendorId;
    phy->device_id = chip.DeviceId;
    phy->ssvendor_id = chip.SubVendorId;
    phy->ssdevice_id = chip.SubSystemId;
    phy->pci_domain = chip.DomainNr;
    phy->pci_bus = chip.PciBusNumber;
    phy->pci_dev_func = chip.PciDevFunc;
    port->phy_info = phy;

    // An unsupported device drops the port. The walk then shrinks its host bound by one.
    if (!dv_id_in_set(DV_SET_SUPPORTED, phy->device_id)) {
        trc_num(DV_DBG_ERR, "unsupported device id=", phy->device_id, 16);
        port->phy_info = nullptr;
        // A function that other ports share stays theirs.
        if (!existed) {
            added.forget_function(phy);
            dvapi_free_api_phy_info_element(phy);
        }
        return chip_outcome::dropped;
    }

    if (dv_id_in_set(DV_SET_FLASH_LAYOUT, phy->device_id) && dvapi_set_option_rom_layout(fd, port) != 0)
        trc(DV_DBG_ERR, "set option rom layout failed.");

    // Where the serial number comes from: JDXX-and-later devices read it from VPD and compute it
    // with mask 0x3F if that fails. New-form OEM boards take the Reserved text. All others compute
    // it with mask 0x1F.
    if (dv_id_in_set(DV_SET_JDXX_AND_LATER, phy->device_id)) {
        if (dvapi_get_vpd_serialnum(fd, port) != 0) {
            trc(DV_DBG_ERR, "get_vpd_serialnum failed; calculating serialnum.");
            dvapi_calc_serialnum(node.SerialNum, 0x3F, phy->serial_num, sizeof phy->serial_num);
        }
    } else if (form.is_new && dv_is_oem_serial_board(phy->ssvendor_id, phy->ssdevice_id)) {
        serial_from_reserved(node, phy->serial_num, sizeof phy->serial_num);
    } else {
        dvapi_calc_serialnum(node.SerialNum, 0x1F, phy->serial_num, sizeof phy->serial_num);
    }

    // Only the new form fills the physical port number here. The old form only marks the port list
    // as changed.
    if (form.is_new)
        dvapi_fill_phy_port_number(port);
    else
        dvapi_port_list_changed(); // a physical port the lookups have not seen

    if (dv_id_in_set(DV_SET_CONVERGED, phy->device_id))
        dvapi_query_adapter_versions(fd, port);
    if (dv_id_in_set(DV_SET_FLASH_VERSION, phy->device_id)) {
        dvapi_get_flash_mpi_edc_versions(fd, port);
        dvapi_get_nic_bootcode_version(fd, port);
    }
    // Active image and capabilities are read only in the new form.
    if (form.is_new) {
        if (dv_id_in_set(DV_SET_ACTIVE_IMAGE, phy->device_id))
            dvapi_get_active_image_set(fd, port);
        read_capabilities(fd, port, phy);
    }
    return chip_outcome::kept;
}

chip_outcome virtual_port(dvapi_priv_database *port, const EXT_CHIP &chip)
{
    // Found only when a function for this chip is already recorded, normally by its physical port
    // earlier in the walk; otherwise the virtual port is dropped.
    dvapi_phy_info *phy = dvapi_get_api_phy_info_inst(&chip);
    if (!phy) {
        trc(DV_DBG_ERR, "get phy info failed for vport");
        return chip_outcome::dropped;
    }
    // phy_info is set before the parent lookup and cleared again if the lookup fails, so a dropped
    // virtual port keeps no link to the function.
    port->phy_info = phy;
    dvapi_priv_database *phys = dvapi_get_phy_port_from_vport(port);
    if (!phys) {
        trc(DV_DBG_ERR, "get phy port failed for vport");
        port->phy_info = nullptr;
        return chip_outcome::dropped;
    }
    port->parent = phys;
    dvapi_port_list_changed();
    return chip_outcome::kept;
}

// *start_inst is in and out: it is the first API instance number to give, and afterwards the next
// free one. Returns 1 for bad arguments, a missing new node, an allocation failure or an old-form
// open failure. Otherwise it returns the result of the last open tried.
uint32_t find_all_instances(const walk_form &form, const char *driver_name, uint32_t *start_inst)
{
    trc(DV_DBG_FLOW, form.name, ": entered.");
    if (!driver_name || !start_inst)
        return 1;

    // Sized like phys_path, so the path fits whole when it is copied into each port.
    char path[sizeof(dvapi_priv_database::phys_path)] = {};
    if (form.is_new) {
        std::snprintf(path, sizeof path, "/dev/%s", driver_name);
        // dvapi_charnode_exist may rewrite path with the ESX node name.
        if (dvapi_charnode_exist(path, sizeof path, driver_name) == 0) {
            trc(DV_DBG_ERR, "not found: ", path);
            return 1;
        }
    } else if (OS_Type == DV_OS_ESX) {
        std::snprintf(path, sizeof path, "%s", DV_ESX_OLD_NODE);
    } else {
        std::snprintf(path, sizeof path, "/proc/scsi/%s/HbaApiNode", driver_name);
    }

    uint16_t api_inst = static_cast<uint16_t>(*start_inst);
    const uint16_t first_inst = api_inst;
    uint16_t drvr_inst = 0;
    // Stays at the maximum until an open at API instance 0 reports the driver's count.
    uint32_t num_hosts = DV_MAX_DRIVER_INSTANCES;
    uint16_t host_count = DV_MAX_DRIVER_INSTANCES; // the last count an open obtained
    uint32_t dropped = 0; // ports dropped after their node was bound
    bool new_features = true;
    uint32_t result = 0;
    added_records added;

    // api_inst counts the ports kept and drvr_inst the driver instances tried. A failed or dropped
    // instance advances only drvr_inst.
    while (api_inst < num_hosts && drvr_inst < DV_MAX_DRIVER_INSTANCES) {
        // Records stand in the order found: a lookup or a removal on the way
        // must not make the next record land elsewhere in the list (an
        // instance number out of turn, two ports with one port number).
        if (api_priv_database) {
            dlist_end(api_priv_database); // the head; one step back is the last record
            dlist_prev(api_priv_database);
        }
        dvapi_priv_database *port = nullptr;
        if (dvapi_alloc_api_priv_data_mem(&port) != 0 || !port) {
            trc(DV_DBG_ERR, "mem alloc failed, exiting");
            free_library_records();
            return 1;
        }
        // Tracked at once, so a failure anywhere later in this call frees it.
        added.ports.push_back(port);
        if (form.is_new)
            port->features |= DV_FEAT_NEW_IOCTL;

        int opened = -1;
        uint16_t host_no = 0;
        result = form.is_new ? dvapi_open_device_n(port, drvr_inst, api_inst, &opened, path, &host_no, &host_count)
                             : dvapi_open_device_o(port, drvr_inst, api_inst, &opened, path, &host_no, &host_count);
        // The node is open only while this port is filled.
        dv_fd held(opened);
        const int fd = opened;
        // Result 2 comes only from an old-form open failure. A new-form open failure falls through
        // to the skip below.
        if (!form.is_new && result == 2) {
            trc_num(DV_DBG_ERR, "device open failed, errno=", static_cast<uint32_t>(errno));
            // Only what this call added goes: ports kept by an earlier walk
            // stay, and so does their count.
            added.free_all();
            return 1;
        }
        // The driver's count stands for the walk until a port is kept; each
        // port dropped after binding counts off it.
        if (api_inst == 0)
            num_hosts = host_count >= dropped ? host_count - dropped : 0;
        // An open or bind failure frees the port and tries the next driver instance. api_inst is
        // unchanged, so no instance number is skipped.
        if (result != 0 || fd < 0) {
            added.forget_port(port);
            dvapi_free_api_priv_data_element(port);
            drvr_inst++;
            continue;
        }

        // Driver-specific data.
        EXT_LN_DRIVER_DATA specifics{};
        uint32_t ext = DV_EXT_NOT_FOUND;
        errno = 0;
        int32_t rc = dvapi_get_driver_specifics(static_cast<uint32_t>(fd), port, &specifics, &ext);
        bool have_specifics = rc == 0 && ext == DV_EXT_OK;
        // The new form always records the path, driver instance and host. The old form records
        // them only when the specifics call answered.
        if (form.is_new || have_specifics) {
            std::snprintf(port->phys_path, sizeof port->phys_path, "%s", path);
            port->drvr_inst = drvr_inst;
            port->host_no = host_no;
        }
        if (have_specifics) {
            port->features |= DV_FEAT_SPECIFICS;
            if (dv_debug & DV_DBG_FLOW) {
                const EXT_LN_DRV_VERSION &v = specifics.DrvVer;
                dvdbg_print("got driver version=", v.Major, 10, 0);
                dvdbg_print(".", v.Minor, 10, 0);
                dvdbg_print(".", v.Patch, 10, 0);
                dvdbg_print("b", v.Beta, 10, 1);
            }
        } else {
            port->features &= ~DV_FEAT_SPECIFICS;
            // Zeroed so the version check below sees 0.0.0, which dvapi_driver_has_new_features
            // rejects. The driver flags are then never applied.
            specifics = {};
            trc_num(DV_DBG_ERR, "specifics ioctl failed. stat=", ext);
            trc_num(DV_DBG_ERR, "ret_ioctl=", static_cast<uint32_t>(rc));
        }

        // Node record.
        EXT_HBA_NODE node{};
        ext = DV_EXT_NOT_FOUND;
        errno = 0;
        rc = dvapi_query_hbanode(fd, port, &node, &ext);
        if (answered(rc, ext)) {
            port->drvr_attr = node.DriverAttr;
            std::memcpy(port->wwnn, node.WWNN, sizeof port->wwnn);
            port->interface_type = node.InterfaceType;
            // vp_idx takes the node record's PortCount.
            port->vp_idx = node.PortCount;
            dvapi_port_list_changed();
        } else {
            port->drvr_attr = 0;
            trc_stat_errno(form.is_new ? "query ioctl failed. stat=" : "ioctl failed. stat=", ext, errno);
        }

        // Port record.
        EXT_HBA_PORT hba_port{};
        ext = DV_EXT_NOT_FOUND;
        errno = 0;
        rc = dvapi_query_hbaport(fd, port, &hba_port, &ext);
        if (answered(rc, ext)) {
            std::memcpy(port->wwpn, hba_port.WWPN, sizeof port->wwpn);
            std::memcpy(port->port_id, hba_port.Id, sizeof port->port_id);
            // Topology and state are taken only in the new form.
            if (form.is_new) {
                port->topology = hba_port.Topology;
                port->state = hba_port.State;
            }
        } else {
            trc_stat_errno("hbaport ioctl failed. stat=", ext, errno);
        }

        // Chip record and the PCI function.
        EXT_CHIP chip{};
        ext = DV_EXT_NOT_FOUND;
        errno = 0;
        rc = dvapi_query_chip(fd, port, &chip, &ext);
        if (!answered(rc, ext)) {
            trc_stat_errno("chip ioctl failed. stat=", ext, errno);
        } else {
            chip_outcome out = chip_outcome::kept;
            // An interface type that is neither physical nor virtual keeps the port with no PCI
            // function linked.
            if (port->interface_type == DV_PORT_PHYSICAL)
                out = physical_port(form, driver_name, fd, port, chip, node, added);
            else if (port->interface_type == DV_PORT_VIRTUAL)
                out = virtual_port(port, chip);
            if (out == chip_outcome::abandon) {
                free_library_records();
                return 1;
            }
            if (out == chip_outcome::dropped) {
                // No API instance used.
                added.forget_port(port);
                dvapi_free_api_priv_data_element(port);
                // Guards against going below zero when the bound is already 0.
                if (num_hosts > 0)
                    num_hosts--;
                dropped++;
                drvr_inst++;
                continue;
            }
            // Set only for a kept port whose chip record answered.
            port->features |= DV_FEAT_CHIP;
        }

        // Features of newer drivers.
        if (new_features && (!dvapi_driver_has_new_features(specifics.DrvVer) || is_zioctlmod_loaded))
            new_features = false;
        if (new_features) {
            // Driver flag 0x4 and flag 0x8 each set or clear their own feature bit. When new
            // features are off, both bits stay as they were.
            if (specifics.Flags & 0x4)
                port->features |= DV_FEAT_DRV_FLAG4;
            else
                port->features &= ~DV_FEAT_DRV_FLAG4;
            if (specifics.Flags & 0x8)
                port->features |= DV_FEAT_DRV_FLAG8;
            else
                port->features &= ~DV_FEAT_DRV_FLAG8;
        }

        // The node is closed before the next driver instance is bound.
        held.close();
        dvsysfs_print_priv_data(port);
        // Advanced only for a kept port, so the API instance numbers of the kept ports run without
        // gaps.
        api_inst++;
        drvr_inst++;
    }

    // Changed only when a port was kept. It then tells the next walk where to start numbering.
    if (api_inst != first_inst)
        *start_inst = api_inst;
    if (dv_debug & DV_DBG_FLOW) {
        dvdbg_print("found ", api_inst, 10, 0);
        // ret is the outcome of the last open tried. A walk that kept ports but whose last driver
        // instance failed to open reports 1.
        dvdbg_print(" instances. exiting. ret = ", result, 10, 1);
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------
// Helpers

bool dvapi_parse_devnum(std::span<const uint8_t> text, uint32_t *major, uint32_t *minor)
{
    // Parses "major:minor". Spaces, tabs and newlines before each number are skipped, and any text
    // after the minor is ignored. Example: "8:16\n" gives 8 and 16, while ":16", "8 16" or "8:"
    // fail.
    dv_byte_reader r(text);
    auto number = [&r](uint32_t &v) {
        uint8_t c = 0;
        while (r.u8(c) && (c == ' ' || c == '\t' || c == '\n'))
            ;
        if (c < '0' || c > '9')
            return false;
        v = 0;
        for (;;) {
            v = v * 10 + static_cast<uint32_t>(c - '0');
            if (v > 0xFFFFF) // beyond any device number part
                return false;
            size_t at = r.pos();
            if (!r.u8(c))
                return true;
            if (c < '0' || c > '9') {
                // Steps back so that the character after the digits, such as the colon, is read by
                // the caller.
                r.seek(at);
                return true;
            }
        }
    };
    uint32_t ma = 0, mi = 0;
    uint8_t colon = 0;
    if (!number(ma) || !r.u8(colon) || colon != ':' || !number(mi))
        return false;
    if (major)
        *major = ma;
    if (minor)
        *minor = mi;
    return true;
}

void dvapi_calc_serialnum(const uint8_t serial[3], uint8_t mask, char *out, size_t out_size)
{
    if (!serial || !out || out_size == 0)
        return;
    // The masked first byte is the high part, then the third byte and then the second byte.
    // Example: bytes 02 34 12 with mask 0x1F give n = 0x021234 = 135732. That prints as 'A' + 1 =
    // "B" followed by "35732", giving "B35732".
    uint32_t n = (static_cast<uint32_t>(serial[0] & mask) << 16) | (static_cast<uint32_t>(serial[2]) << 8) |
                 serial[1];
    std::snprintf(out, out_size, "%c%05u", static_cast<char>('A' + n / 100000), n % 100000);
}

bool dvapi_driver_has_new_features(const EXT_LN_DRV_VERSION &v)
{
    // Versions at or below 6.x, 7.0 to 7.6, 7.7.0 to 7.7.5, 8.0.x and 8.1.0 to 8.1.6 lack the
    // features. Example: 8.1.6 gives false and 8.1.7 gives true.
    if (v.Major <= 6)
        return false;
    if (v.Major == 7 && (v.Minor <= 6 || (v.Minor == 7 && v.Patch <= 5)))
        return false;
    if (v.Major == 8 && (v.Minor == 0 || (v.Minor == 1 && v.Patch <= 6)))
        return false;
    return true;
}

// Returns 1 when a usable node exists or was made at charnode_name, and 0 otherwise. The device
// number comes from the sysfs class dev file, else from the /proc/devices major for the fixed name
// dvfcdrv with minor left at 0. If neither gives one, only the ESX node is checked.
uint8_t dvapi_charnode_exist(char *charnode_name, size_t charnode_size, const char *driver_name)
{
    if (!charnode_name || !driver_name)
        return 0;
    const uint32_t bits = DV_DBG_ERR | DV_DBG_FLOW;
    uint32_t major = 0, minor = 0;

    char path[256];
    std::snprintf(path, sizeof path, "/sys/class/%s/%s/dev", driver_name, driver_name);
    if (dv_fd cls = dv_open(path, O_RDONLY | O_CLOEXEC); cls.valid()) {
        uint8_t buf[80];
        dv_io_result got = dv_read_upto(cls.get(), buf);
        if (got.error || got.done == 0 || !dvapi_parse_devnum({buf, got.done}, &major, &minor)) {
            trc(bits, "no device number for ", driver_name);
            return 0;
        }
    } else if (int listed = dvapi_proc_devices_major("dvfcdrv", &major); listed >= 0) {
        if (listed == 0) {
            trc(bits, "not registered: ", driver_name);
            return 0;
        }
    } else {
        // An ESX host has neither; its driver offers a node of its own.
        std::snprintf(path, sizeof path, "%s%s", DV_ESX_NODE_DIR, driver_name);
        // The ESX node is opened only to learn that it exists; the descriptor is not kept.
        bool esx_node = dv_open(path, O_RDWR | O_CLOEXEC).valid();
        // The caller's buffer takes the ESX name only when it fits whole.
        if (esx_node && OS_Type == DV_OS_ESX && std::strlen(DV_ESX_NEW_NODE) < charnode_size) {
            std::snprintf(charnode_name, charnode_size, "%s", DV_ESX_NEW_NODE);
            trc(bits, "esx char file found for ", driver_name);
            return 1;
        }
        trc(bits, "char file not found for ", driver_name);
        return 0;
    }

    dv_node_outcome out;
    // Makes the node or checks it against the number with mode 0600. The descriptor it returns is
    // closed at once, and only the outcome is used.
    dv_fd(dvapi_make_char_node(charnode_name, makedev(major, minor), 0600, O_RDWR, &out)).close();
    // Only matched and created report the node as usable.
    switch (out) {
    case dv_node_outcome::matched: trc(bits, "char file exists and matches for ", driver_name); return 1;
    case dv_node_outcome::created: trc(bits, "char file created for ", driver_name); return 1;
    case dv_node_outcome::mknod_failed: trc(bits, "mknod failed for ", driver_name); return 0;
    case dv_node_outcome::stat_failed: trc(bits, "stat failed for ", driver_name); return 0;
    case dv_node_outcome::no_number: trc(bits, "no device number for ", driver_name); return 0;
    case dv_node_outcome::open_failed: trc(bits, "char file open failed for ", driver_name); return 0;
    }
    return 0;
}

uint32_t dvapi_open_device_n(dvapi_priv_database *port, uint16_t drvr_inst, uint16_t api_inst, int *handle,
                             const char *hba_path, uint16_t *host_no, uint16_t *num_hosts)
{
    return open_device(form_new, port, drvr_inst, api_inst, handle, hba_path, host_no, num_hosts);
}

uint32_t dvapi_open_device_o(dvapi_priv_database *port, uint16_t drvr_inst, uint16_t api_inst, int *handle,
                             const char *hba_path, uint16_t *host_no, uint16_t *num_hosts)
{
    return open_device(form_old, port, drvr_inst, api_inst, handle, hba_path, host_no, num_hosts);
}

// Weak, so that tests of the load can stand in for discovery with ports of
// their own.
__attribute__((weak)) uint32_t dvapi_find_all_instances_n(const char *driver_name, uint32_t *start_inst)
{
    return find_all_instances(form_new, driver_name, start_inst);
}

// The old-form walk, over /proc/scsi/<driver>/HbaApiNode, or the fixed old node on ESX.
__attribute__((weak)) uint32_t dvapi_find_all_instances_o(const char *driver_name, uint32_t *start_inst)
{
    return find_all_instances(form_old, driver_name, start_inst);
}
