// Identity and topology queries of a sysfs port: node, port, converged port,
// discovered ports and targets, driver, firmware, chip, the port summary with
// the port's NVMe controllers, OS device names and the running region
// versions of converged adapters.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <dirent.h>
#include <sysfs/libsysfs.h>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

// Summary entries after the 8-byte header.
constexpr uint32_t SUMMARY_HEADER = 8;
// Byte size of one summary entry, used only to work out how many entries fit. For example, a
// devdata_size of 352 gives (352 - 8) / 172 = 2 entries.
constexpr uint32_t SUMMARY_ENTRY = 172;

// A link chain in /dev longer than this is a loop (the kernel's own limit).
constexpr int DEV_LINK_HOPS = 40;

// Writes the status only when the caller passed a pointer. Each query first presets
// DV_EXT_NOT_FOUND, so every early return leaves that status, and DV_EXT_OK is written only on the
// success path.
void set_stat(uint32_t *pext_stat, uint32_t v) {
    if (pext_stat)
        *pext_stat = v;
}

// Truncates to dst_size - 1 bytes and always terminates, so dst_size must be at least 1. For
// example, "ABCDEF" into a 4-byte field becomes "ABC" plus a zero byte.
void copy_text(uint8_t *dst, size_t dst_size, const std::string &text) {
    size_t n = std::min(text.size(), dst_size - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

// Reads attribute name of host host_no in class cls, up to size bytes. The default class is
// scsi_host; query_hbaport passes "fc_host" to read the speed.
std::string host_text(uint32_t host_no, const char *name, uint32_t size, const char *cls = "scsi_host") {
    return dvsysfs_class_str_attr(cls, host_no, name, size);
}

// A text attribute of a directory path that ends in "/".
std::string dir_text(const char *dir, const char *name, uint32_t size) {
    // dir must already end in "/", because name is appended directly. A path that cannot take the
    // name yields an empty string. The value-initialised buffer means a failed read also yields an
    // empty string.
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_fmt_path(path, "%s", dir);
    std::vector<char> val(size);
    if (!dvsysfs_path_append(path, end, name))
        return {};
    dvsysfs_get_str_attr(path, val.data(), size);
    return val.data();
}

// libsysfs answers 0 for an existing directory. The driver and firmware queries use this check to
// refuse hosts that have gone away.
bool host_dir_exists(uint32_t host_no) {
    char path[DVSYSFS_PATH_SIZE];
    dvsysfs_get_scsi_host_path(path, static_cast<uint16_t>(host_no));
    return sysfs_path_is_dir(path) == 0;
}

// The PCI device that phys_path links to, by libsysfs, which resolves the
// kernel's relative link. Traces name the query and the cause.
struct pci_device {
    struct sysfs_device *dev = nullptr;
    // Closing in the destructor releases the opened device on every return path of query_hbanode
    // and query_chip.
    ~pci_device() {
        if (dev)
            sysfs_close_device(dev);
    }
};

// The enumerator order indexes hbanode_fail_texts and chip_fail_texts, so ok and not_open must
// stay first and last, where those tables hold no text.
enum class locate { ok, unreadable, empty, relative, not_open };

// Reads the link itself without following it further. It separates a failed read, an empty target
// and a relative target, so callers can trace each case differently.
locate link_target(const char *phys_path, char (&target)[DVSYSFS_PATH_SIZE]) {
    if (sysfs_get_link(phys_path, target, sizeof target) != 0)
        return locate::unreadable;
    if (!target[0])
        return locate::empty;
    if (!dvsysfs_is_absolute_path(target))
        return locate::relative;
    return locate::ok;
}

// Opens the device only when the link target is a non-empty absolute path. out.dev stays null on
// every answer other than ok.
locate open_pci_device(const char *phys_path, pci_device &out) {
    char target[DVSYSFS_PATH_SIZE] = {};
    if (locate l = link_target(phys_path, target); l != locate::ok)
        return l;
    out.dev = sysfs_open_device_path(target);
    return out.dev ? locate::ok : locate::not_open;
}

// fields holds the count of parts dvsysfs_scan_bus_id matched. query_chip packs slot and function
// only when all four parsed.
struct bus_id {
    uint16_t domain = 0, bus = 0, slot = 0, function = 0;
    int fields = 0;
};

// Unparsed parts keep their zero defaults, so a short name still compares as domain 0, bus 0, and
// so on.
bus_id scan_bus_id(const char *name) {
    bus_id b;
    b.fields = dvsysfs_scan_bus_id(name, &b.domain, &b.bus, &b.slot, &b.function);
    return b;
}

bus_id scan_bus_id(const struct sysfs_device *dev) { return scan_bus_id(dev->bus_id); }

// The bus id of the PCI device that phys_path links to, with the answers of
// open_pci_device, but without opening the device: opening makes libsysfs
// search every bus for it, and the search for a function's sibling asks this
// of every port, which made the start-up grow with the square of the ports.
locate peek_pci_bus_id(const char *phys_path, bus_id &out) {
    char target[DVSYSFS_PATH_SIZE] = {};
    if (locate l = link_target(phys_path, target); l != locate::ok)
        return l;
    char name[SYSFS_NAME_LEN] = {};
    // The link target must be an existing directory; its last path component is taken as the bus
    // id name. Either failure is reported as not_open, the same answer as a device that would not
    // open.
    if (sysfs_path_is_dir(target) != 0 || sysfs_get_name_from_path(target, name, sizeof name) != 0)
        return locate::not_open;
    out = scan_bus_id(name);
    return locate::ok;
}

// A non-zero hash of a port's path (FNV-1a), naming what a kept link was read for.
uint32_t path_key(const char *path) {
    // 32-bit FNV-1a offset basis and prime, applied byte by byte over the path up to its
    // terminating zero.
    uint32_t h = 2166136261u;
    for (const char *c = path; *c; ++c)
        h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
    // 0 is reserved to mean that nothing is kept in pci_link_key, so a hash that comes out as 0 is
    // mapped to 1.
    return h ? h : 1;
}

// peek_pci_bus_id of a port record. A link that was read is kept in the
// record with its path: the sibling search asks it of every port before the
// sibling, for each port of function 1 and up. A failed read is not kept (it
// ends the search).
locate peek_pci_bus_id(dvapi_priv_database *rec, bus_id &out) {
    const uint32_t key = path_key(rec->phys_path);
    // The cached id is used only while the record's phys_path still hashes to the stored key. A
    // changed path almost always gives another key and forces a fresh read.
    if (rec->pci_link_key == key) {
        out.domain = rec->pci_id[0];
        out.bus = rec->pci_id[1];
        out.slot = rec->pci_id[2];
        out.function = rec->pci_id[3];
        return locate::ok;
    }
    const locate l = peek_pci_bus_id(rec->phys_path, out);
    // The key is cleared before it is stored, so a failed read never leaves an id from an earlier
    // path marked valid.
    rec->pci_link_key = 0;
    if (l == locate::ok) {
        rec->pci_link_key = key;
        rec->pci_id[0] = out.domain;
        rec->pci_id[1] = out.bus;
        rec->pci_id[2] = out.slot;
        rec->pci_id[3] = out.function;
    }
    return l;
}

// A port without phy_info belongs to no set.
bool in_set(const dvapi_priv_database *port, dv_id_set set) {
    return port->phy_info && dv_id_in_set(set, port->phy_info->device_id);
}

// Walks the host's remote ports (mnt/class/fc_remote_ports/rport-N:*) in list
// order; fn gets the name and the directory path ending in "/" and returns
// false to stop. False when the class cannot be listed.
template <typename Fn> bool each_rport(uint32_t host_no, Fn fn) {
    // Lists the whole fc_remote_ports class and keeps names starting with "rport-<host>:". For
    // host 3 the prefix is "rport-3:", which matches "rport-3:0-1" but not "rport-31:0-0", because
    // the colon ends the host number. The result is true even when fn stops early.
    char path[DVSYSFS_PATH_SIZE];
    dvsysfs_get_fc_rport_path(path, nullptr);
    struct dlist *list = dvsysfs_open_dir_or_link_list(path);
    if (!list)
        return false;
    char prefix[32];
    snprintf(prefix, sizeof prefix, "%s-%d:", "rport", static_cast<int>(host_no));
    char *name;
    dlist_for_each_data(list, name, char) {
        if (strncmp(name, prefix, strlen(prefix)) != 0)
            continue;
        char rpath[DVSYSFS_PATH_SIZE];
        dvsysfs_get_fc_rport_path(rpath, name);
        if (!fn(name, rpath))
            break;
    }
    sysfs_close_list(list);
    return true;
}

// Boot-image version from an attribute text, or from a VPD keyword of the
// VPD-fallback set when the text is empty.
void boot_version(dvapi_priv_database *port, const char *dir, const char *attr, const char *keyword, int numbers,
                  uint8_t *version, uint32_t bit, uint32_t &valid) {
    // A non-empty attribute text wins and always sets the valid bit, whatever it parses to.
    std::string text = dir_text(dir, attr, 128);
    if (!text.empty()) {
        dvsysfs_save_version(text.data(), version, 4, 10);
        valid |= bit;
        return;
    }
    if (!in_set(port, DV_SET_VPD_FALLBACK))
        return;
    // 16 bytes are read into a 17-byte zeroed buffer, so the keyword value stays terminated for
    // sscanf.
    uint8_t field[17] = {};
    dvsysfs_get_field_from_vpd(port, field, 16, reinterpret_cast<const uint8_t *>(keyword), 2);
    uint8_t v[3] = {};
    const char *f = reinterpret_cast<const char *>(field);
    // numbers is 2 or 3 and picks the "a.b" or "a.b.c" form. With 2 parts, v[2] stays 0.
    if (numbers == 3)
        sscanf(f, "%hhu.%hhu.%hhu", &v[0], &v[1], &v[2]);
    else
        sscanf(f, "%hhu.%hhu", &v[0], &v[1]);
    std::memcpy(version, v, static_cast<size_t>(numbers));
    // The bit is set only when some part parsed to non-zero. For example, "0.0" or an unparsable
    // field leaves the version as zeros and the bit clear.
    if (v[0] || v[1] || v[2])
        valid |= bit;
}

// Indexed by locate. The ok and not_open slots are null, so those answers produce no trace text.
const char *const hbanode_fail_texts[] = {
    nullptr,
    "dvsysfs_query_hbanode: Fail: Unable to getabsolute path",
    "dvsysfs_query_hbanode: Fail: absolute path is empty",
    "dvsysfs_query_hbanode: Fail: absolute path is relative path",
    nullptr,
};

// Same layout as hbanode_fail_texts: one text per locate value, with null for ok and not_open.
const char *const chip_fail_texts[] = {
    nullptr,
    "dvsysfs_query_chip: Fail: Unable to get absolute path",
    "dvsysfs_query_chip: absolute path is empty",
    "dvsysfs_query_chip: Fail: absolute path is relative path",
    nullptr,
};

// texts must have an entry for every locate value, since the enum value is used directly as the
// index.
void trace_locate(const char *const *texts, locate l) {
    if (const char *t = texts[static_cast<int>(l)])
        dvsysfs_trc(t);
}

} // namespace

// Walks every SCSI device name of every host in list order; fn returns false to stop. The result
// is false only when the device directory cannot be listed.
bool dvsysfs_each_scsi_device(const std::function<bool(const char *name)> &fn) {
    char path[DVSYSFS_PATH_SIZE];
    dvsysfs_get_scsi_dev_path(path, nullptr);
    struct dlist *list = dvsysfs_open_dir_or_link_list(path);
    if (!list)
        return false;
    char *name;
    dlist_for_each_data(list, name, char) {
        if (!fn(name))
            break;
    }
    sysfs_close_list(list);
    return true;
}

// ---- node ----

int32_t dvsysfs_query_hbanode(int handle, dvapi_priv_database *port, EXT_HBA_NODE *phba_node,
                              uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_query_hbanode: entered");
    // Stays NOT_FOUND on every early return; DV_EXT_OK is written only after the node is complete.
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!phba_node || !port)
        return 0;
    EXT_HBA_NODE &n = *phba_node;
    // The node is zeroed before the phys_path check, so a port without a path returns an all-zero
    // node with NOT_FOUND.
    std::memset(&n, 0, sizeof n);
    if (!port->phys_path[0])
        return 0;

    std::memcpy(n.WWNN, port->wwnn, sizeof n.WWNN);
    const uint32_t host = port->host_no;
    copy_text(n.Model, sizeof n.Model, host_text(host, "model_name", 128));
    // The serial is read raw here and later folded by dvsysfs_fold_serial into SerialNum.
    std::string serial = host_text(host, "serial_num", 128);
    copy_text(n.DriverVersion, sizeof n.DriverVersion, host_text(host, "driver_version", 128));
    copy_text(n.FWVersion, sizeof n.FWVersion, host_text(host, "fw_version", 128));
    dvsysfs_fold_serial(serial, n.SerialNum);

    // Both bits are set for ports in this set, whether or not the version texts parsed.
    if (in_set(port, DV_SET_MPI_PEP)) {
        dvsysfs_scan_version3(host_text(host, "mpi_version", 16).c_str(), n.BIMpiFwVersion);
        n.BIValid |= 0x8;
        dvsysfs_scan_version3(host_text(host, "pep_version", 16).c_str(), n.BIPepFwVersion);
        n.BIValid |= 0x10;
    }

    // If the PCI device cannot be located, the strings already copied stay in the node, but the
    // status remains NOT_FOUND.
    pci_device self;
    locate l = open_pci_device(port->phys_path, self);
    if (l != locate::ok) {
        trace_locate(hbanode_fail_texts, l);
        return 0;
    }
    const bus_id mine = scan_bus_id(self.dev);

    // Function 1 and up take the option-ROM versions from the lowest sibling
    // function of the same device, where the driver keeps them.
    char vdir[DVSYSFS_PATH_SIZE];
    // By default the option-ROM attributes come from this port's own host directory.
    dvsysfs_get_scsi_host_path(vdir, static_cast<uint16_t>(host));
    // Walks every record in api_priv_database in order. A record whose link is unreadable, empty
    // or relative aborts the whole query; not_open only ends the search. The first record on the
    // same domain, bus and slot with another function ends the search too, and vdir moves to its
    // host only when that function is lower. For example, with mine.function 2, a first match of
    // function 0 switches vdir, while a first match of function 3 keeps our own directory.
    if (mine.function != 0 && api_priv_database) {
        dvapi_priv_database *rec;
        dlist_for_each_data(api_priv_database, rec, dvapi_priv_database) {
            bus_id b;
            locate ol = peek_pci_bus_id(rec, b);
            if (ol == locate::unreadable || ol == locate::relative || ol == locate::empty) {
                dvsysfs_trc("dvsysfs_query_hbanode: Fail: absolute path is relative path for other device");
                return 0;
            }
            if (ol == locate::not_open)
                break;
            if (b.domain == mine.domain && b.bus == mine.bus && b.slot == mine.slot && b.function != mine.function) {
                if (b.function < mine.function)
                    dvsysfs_get_scsi_host_path(vdir, static_cast<uint16_t>(rec->host_no));
                break;
            }
        }
    }

    // Ports in the flash-scan set take all boot versions from flash instead of the sysfs
    // option-ROM attributes.
    if (in_set(port, DV_SET_FLASH_SCAN)) {
        // A virtual port's versions are those of its parent's flash.
        if (port->interface_type == DV_PORT_VIRTUAL && port->parent)
            dvsysfs_read_flash_versions(port->parent->oshandle, port->parent, &n);
        else
            dvsysfs_read_flash_versions(handle, port, &n);
    } else {
        std::string bios = dir_text(vdir, "optrom_bios_version", 128);
        copy_text(n.OptRomVersion, sizeof n.OptRomVersion, bios);
        // The VPD "V4" keyword is tried only when the sysfs text was empty. One byte is left free,
        // so the field stays terminated.
        if (bios.empty() && in_set(port, DV_SET_VPD_FALLBACK)) {
            std::memset(n.OptRomVersion, 0, sizeof n.OptRomVersion);
            dvsysfs_get_field_from_vpd(port, n.OptRomVersion, sizeof n.OptRomVersion - 1,
                                       reinterpret_cast<const uint8_t *>("V4"), 2);
        }
        // Starts from BIValid so the 0x8 and 0x10 bits set earlier survive. Each boot_version call
        // ORs in only its own bit.
        uint32_t valid = n.BIValid;
        boot_version(port, vdir, "optrom_fcode_version", "V5", 2, n.BIFCodeVersion, 0x4, valid);
        boot_version(port, vdir, "optrom_efi_version", "V1", 2, n.BIEfiVersion, 0x2, valid);
        boot_version(port, vdir, "optrom_fw_version", "V3", 3, n.BIFwVersion, 0x1, valid);
        n.BIValid = valid;
    }

    copy_text(n.Manufacturer, sizeof n.Manufacturer, "Dravik Corporation");
    n.InterfaceType = static_cast<uint16_t>(port->interface_type);
    // PortCount is filled from vp_idx.
    n.PortCount = static_cast<uint16_t>(port->vp_idx);
    n.DriverAttr = 0;
    n.FWAttr = 0;
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

// ---- port ----

namespace {

// One accepted link text and the state, mode and topology values it maps to.
struct link_row {
    const char *text;
    uint16_t state, mode, topology;
};
constexpr link_row link_rows[] = {
    {"Link Down", 2, 0, 0},
    {"Unknown Link State", 1, 0, 0},
    {"Link Up - Loop", 0, 2, 1},
    {"Link Up - FL_Port", 0, 2, 4},
    {"Link Up - N_Port to N_Port", 0, 1, 2},
    {"Link Up - F_Port", 0, 1, 8},
};

} // namespace

// Only exact, case-sensitive matches count. Any other text, including an empty one, gets the
// values of the "Link Down" row and returns false; query_hbaport ignores that result.
bool dvsysfs_link_state(const std::string &text, uint16_t *state, uint16_t *mode, uint16_t *topology) {
    for (const link_row &r : link_rows) {
        if (text == r.text) {
            *state = r.state;
            *mode = r.mode;
            *topology = r.topology;
            return true;
        }
    }
    *state = 2;
    *mode = 0;
    *topology = 0;
    return false;
}

std::string dvsysfs_host_link_text(uint32_t host_no) {
    // Prefers link_state and falls back to the state attribute only when link_state reads empty.
    std::string link = host_text(host_no, "link_state", 128);
    return link.empty() ? host_text(host_no, "state", 128) : link;
}

// Counts every remote port of the host that is a target, online or not. The result is 0 when the
// class cannot be listed.
uint16_t dvsysfs_count_port(dvapi_priv_database *port) {
    uint16_t count = 0;
    if (!port)
        return 0;
    each_rport(port->host_no, [&](const char *, const char *rpath) {
        if (dvsysfs_is_rport_a_target(rpath))
            count++;
        return true;
    });
    return count;
}

uint16_t dvsysfs_count_target(dvapi_priv_database *port) {
    if (!port)
        return 0;
    char prefix[16];
    // Device names begin "<host>:". For host 2 the prefix is "2:", which matches "2:0:5:0" but not
    // "12:0:5:0", because the match is on the start of the name.
    snprintf(prefix, sizeof prefix, "%d:", static_cast<int>(port->host_no));
    bool seen[256] = {};
    uint16_t count = 0;
    dvsysfs_each_scsi_device([&](const char *name) {
        if (strncmp(name, prefix, strlen(prefix)) != 0)
            return true;
        uint16_t tid = dvsysfs_get_target_id(name);
        // seen covers target ids 0 to 255 only. A larger id stops the walk, and the count keeps
        // what was gathered so far.
        if (tid > 255)
            return false;
        if (!seen[tid]) {
            seen[tid] = true;
            count++;
        }
        return true;
    });
    // Also stored on the port, which get_port_summary overwrites with its own FCP count.
    port->scsi_target_count = count;
    return count;
}

int32_t dvsysfs_query_hbaport(int handle, dvapi_priv_database *port, EXT_HBA_PORT *phba_port, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_query_hbaport: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!phba_port || !port)
        return 0;
    EXT_HBA_PORT &p = *phba_port;
    std::memset(&p, 0, sizeof p);
    if (!port->phys_path[0])
        return 0;
    const uint32_t host = port->host_no;

    std::memcpy(p.WWPN, port->wwpn, sizeof p.WWPN);
    std::memcpy(p.Id, port->port_id, sizeof p.Id);
    p.Type = 1;
    p.DiscPortNameType = 2;
    p.PortSupportedFC4Types = 3;
    p.PortActiveFC4Types = 3;

    uint32_t speeds = 0;
    dvsysfs_get_hbaport_supported_speeds(port, &speeds, pext_stat);
    // Only the low 8 bits of the supported-speed mask fit the field.
    p.PortSupportedSpeed = static_cast<uint8_t>(speeds);

    uint16_t state = 0, mode = 0, topology = 0;
    dvsysfs_link_state(dvsysfs_host_link_text(host), &state, &mode, &topology);
    p.State = state;
    p.Mode = mode;
    p.Topology = topology;

    // Only ports in this set report the four fw_state words.
    if (in_set(port, DV_SET_FLASH_LAYOUT)) {
        uint16_t words[4] = {};
        dvsysfs_scan_fw_state(host_text(host, "fw_state", 128).c_str(), words);
        p.LinkState1 = words[0];
        p.LinkState2 = words[1];
        p.LinkState3 = words[2];
        p.LinkState6 = words[3];
    }

    p.PortSpeed = dvsysfs_speed_code(host_text(host, "speed", 128, "fc_host").c_str());

    char path[DVSYSFS_PATH_SIZE];
    if (dvsysfs_class_attr_path(path, "fc_host", host, "fabric_name")) {
        dvsysfs_get_hex_attr(path, p.FabricName, sizeof p.FabricName);
        static const uint8_t all_ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // A fabric name equal to the port's own WWNN, or all 0xFF bytes, is reported as zero.
        if (std::memcmp(p.FabricName, port->wwnn, 8) == 0 || std::memcmp(p.FabricName, all_ones, 8) == 0)
            std::memset(p.FabricName, 0, sizeof p.FabricName);
    }

    p.DiscPortCount = dvsysfs_count_port(port);
    // Besides returning the count, this updates port->scsi_target_count.
    p.DiscTargetCount = dvsysfs_count_target(port);
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

int32_t dvsysfs_query_cnaport(int handle, dvapi_priv_database *port, EXT_CNA_PORT *pcna_port, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_query_cnaport: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!pcna_port || !port)
        return 0;
    std::memset(pcna_port, 0, sizeof *pcna_port);
    if (!port->phys_path[0])
        return 0;
    // Both integers are narrowed to 16 bits. Whatever dvsysfs_class_int_attr returns on failure is
    // stored as is.
    pcna_port->VLanId = static_cast<uint16_t>(dvsysfs_class_int_attr("scsi_host", port->host_no, "vlan_id"));
    dvsysfs_scan_mac(host_text(port->host_no, "vn_port_mac_address", 32).c_str(), pcna_port->VNPortMACAddress);
    pcna_port->FabricParam =
        static_cast<uint16_t>(dvsysfs_class_int_attr("scsi_host", port->host_no, "fabric_param"));
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

// ---- remote ports and targets ----

void dvsysfs_get_rport_attributes(char *rpath, uint8_t *wwnn, uint8_t *wwpn, uint8_t *id, uint16_t *tid) {
    // rpath of 242 characters or more is refused, and nothing is written to any output.
    if (!rpath || strlen(rpath) >= 242)
        return;
    char path[DVSYSFS_PATH_SIZE];
    // end marks the spot after the directory, so each append replaces the previous attribute name
    // instead of adding to it.
    char *end = dvsysfs_fmt_path(path, "%s", rpath);
    if (wwnn && dvsysfs_path_append(path, end, "node_name"))
        dvsysfs_get_hex_attr(path, wwnn, 8);
    if (wwpn && dvsysfs_path_append(path, end, "port_name"))
        dvsysfs_get_hex_attr(path, wwpn, 8);
    if (id) {
        // id must hold 4 bytes: the 3 port-id bytes go to id[1..3], and id[0] is zeroed even when
        // the append fails.
        if (dvsysfs_path_append(path, end, "port_id"))
            dvsysfs_get_hex_attr(path, id + 1, 3);
        id[0] = 0;
    }
    if (tid && dvsysfs_path_append(path, end, "scsi_target_id"))
        *tid = static_cast<uint16_t>(dvsysfs_get_int_attr(path));
}

int32_t dvsysfs_query_discport(int handle, dvapi_priv_database *port, uint16_t disc_port_idx,
                               EXT_DISC_PORT *pdisc_port, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_query_discport: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!pdisc_port || !port)
        return 0;
    std::memset(pdisc_port, 0, sizeof *pdisc_port);
    if (!port->phys_path[0])
        return 0;
    uint16_t count = 0;
    bool taken = false;
    // Only online remote ports that are targets are counted, in list order. For example, with A
    // (offline target), B (online target) and C (online target), index 0 is B and index 1 is C.
    each_rport(port->host_no, [&](const char *, char *rpath) {
        if (!dvsysfs_is_rport_online(rpath) || !dvsysfs_is_rport_a_target(rpath))
            return true;
        if (count++ != disc_port_idx)
            return true;
        uint16_t tid = 0;
        dvsysfs_get_rport_attributes(rpath, pdisc_port->WWNN, pdisc_port->WWPN, pdisc_port->Id, &tid);
        pdisc_port->TargetId = tid;
        taken = true;
        return false;
    });
    // An index past the last such port leaves the zeroed struct and NOT_FOUND.
    if (!taken)
        return 0;
    pdisc_port->Type = 2;
    pdisc_port->LoopID = 0xFFFF;
    pdisc_port->Bus = 0;
    pdisc_port->TargetType = 1;
    dvsysfs_print_disc_data(pdisc_port);
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

int32_t dvsysfs_query_disctgt(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id,
                              EXT_DISC_TARGET *pdisc_tgt, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_query_disctgt: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!pdisc_tgt || !port)
        return 0;
    std::memset(pdisc_tgt, 0, sizeof *pdisc_tgt);
    if (!port->phys_path[0])
        return 0;
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%d:", static_cast<int>(port->host_no));
    bool listed = dvsysfs_each_scsi_device([&](const char *name) {
        // LunCount counts every device of this host whose target id equals disc_tgt_id, that is,
        // the LUNs of that target.
        if (strncmp(name, prefix, strlen(prefix)) == 0 && dvsysfs_get_target_id(name) == disc_tgt_id)
            pdisc_tgt->LunCount++;
        return true;
    });
    // A target with no LUN, or a device list that cannot be read, is not reported.
    if (!listed || pdisc_tgt->LunCount == 0)
        return 0;
    char rpath[DVSYSFS_PATH_SIZE];
    // When no remote port carries that scsi_target_id, LunCount stays filled in but the status is
    // NOT_FOUND.
    if (!dvsysfs_find_rport_by_tid(rpath, static_cast<uint16_t>(port->host_no), disc_tgt_id))
        return 0;
    uint16_t tid = 0;
    dvsysfs_get_rport_attributes(rpath, pdisc_tgt->WWNN, pdisc_tgt->WWPN, pdisc_tgt->Id, &tid);
    pdisc_tgt->TargetId = tid;
    pdisc_tgt->Type = 2;
    pdisc_tgt->TargetType = 1;
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

int32_t dvsysfs_wwpn_to_scsiaddr(int handle, dvapi_priv_database *port, uint8_t *wwpn, uint32_t len,
                                 EXT_SCSI_ADDR *pscsi_addr, uint32_t *pext_stat) {
    (void)handle;
    (void)len;
    dvsysfs_trc("dvsysfs_wwpn_to_scsiaddr: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!port || !wwpn || !pscsi_addr)
        return 0;
    char rpath[DVSYSFS_PATH_SIZE];
    if (!dvsysfs_find_rport_by_wwpn(rpath, static_cast<uint16_t>(port->host_no), wwpn))
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_fmt_path(path, "%s", rpath);
    // Target is 0 when the attribute path cannot be built.
    pscsi_addr->Target =
        dvsysfs_path_append(path, end, "scsi_target_id") ? static_cast<uint16_t>(dvsysfs_get_int_attr(path)) : 0;
    pscsi_addr->Bus = 0;
    pscsi_addr->Lun = 0;
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

int dvsysfs_get_first_lun(uint16_t host_no, uint16_t tgt_id) {
    char prefix[32];
    // Matches names "<host>:0:<target>:", so for host 4 and target 7, "4:0:7:3" matches. Only
    // channel 0 is searched.
    snprintf(prefix, sizeof prefix, "%d:0:%d:", static_cast<int16_t>(host_no), static_cast<int16_t>(tgt_id));
    int lun = 0;
    bool listed = dvsysfs_each_scsi_device([&](const char *name) {
        if (strncmp(name, prefix, strlen(prefix)) != 0)
            return true;
        lun = dvsysfs_get_lun_no(name);
        return false;
    });
    // Returns the LUN of the first matching device in list order. The result is 0 both for LUN 0
    // and when nothing matches, and -1 when the devices cannot be listed.
    return listed ? lun : -1;
}

// ---- driver, firmware, chip ----

int32_t dvsysfs_query_driver(int handle, dvapi_priv_database *port, EXT_DRIVER *pdrvr, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_query_driver: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!pdrvr || !port)
        return 0;
    // A host that is gone answers nothing: its empty texts and zero numbers
    // would read as a driver of version 0.
    if (!host_dir_exists(port->host_no)) {
        dvsysfs_trc("dvsysfs_query_driver: no scsi_host", DV_DBG_SYSFS | DV_DBG_ERR);
        return 0;
    }
    copy_text(pdrvr->Version, sizeof pdrvr->Version, host_text(port->host_no, "driver_version", 128));
    pdrvr->MaxDataSegments = static_cast<uint32_t>(dvsysfs_class_int_attr("scsi_host", port->host_no, "sg_tablesize"));
    // The feature flag decides between 4096 and 256 LUNs per target.
    pdrvr->LunsPerTarget = (port->features & DV_FEAT_DRV_FLAG4) ? 4096 : 256;
    pdrvr->NumOfBus = 1;
    pdrvr->TargetsPerBus = 512;
    pdrvr->MaxTransferLen = 0xFFFFFFFF;
    uint32_t attrib = 0, ext_attributes = 0;
    // This call gets pext_stat and may write it, but the status is set to OK afterwards in any
    // case.
    dvsysfs_get_drv_attr(handle, port, &attrib, &ext_attributes, pext_stat);
    pdrvr->Attrib = attrib;
    pdrvr->ExtAttributes = ext_attributes;
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

int32_t dvsysfs_query_fw(int handle, dvapi_priv_database *port, EXT_FW *pfw, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_query_fw: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!pfw || !port)
        return 0;
    if (!host_dir_exists(port->host_no)) {
        dvsysfs_trc("dvsysfs_query_fw: no scsi_host", DV_DBG_SYSFS | DV_DBG_ERR);
        return 0;
    }
    // At most 80 bytes of fw_version are read before dvsysfs_scan_fw_version parses them into
    // Version.
    dvsysfs_scan_fw_version(host_text(port->host_no, "fw_version", 80).c_str(), pfw->Version);
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

int32_t dvsysfs_query_chip(int handle, dvapi_priv_database *port, EXT_CHIP *pchip, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_query_chip: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!pchip || !port)
        return 0;
    pci_device pci;
    // pchip is left untouched when the device cannot be located, because it is zeroed only after
    // the open succeeds.
    locate l = open_pci_device(port->phys_path, pci);
    if (l != locate::ok) {
        trace_locate(chip_fail_texts, l);
        return 0;
    }
    EXT_CHIP &c = *pchip;
    std::memset(&c, 0, sizeof c);
    if (const dvapi_phy_info *phy = port->phy_info) {
        c.VendorId = phy->vendor_id;
        c.DeviceId = phy->device_id;
        c.SubVendorId = phy->ssvendor_id;
        c.SubSystemId = phy->ssdevice_id;
    }
    char path[DVSYSFS_PATH_SIZE];
    // The trailing "/" lets each attribute name be appended at end, replacing the previous one.
    char *end = dvsysfs_fmt_path(path, "%s/", pci.dev->path);
    // The kernel prints the interrupt in decimal.
    if (dvsysfs_path_append(path, end, "irq"))
        c.InterruptLevel = static_cast<uint16_t>(dvsysfs_get_int_attr(path));

    bus_id b = scan_bus_id(pci.dev);
    c.DomainNr = b.domain;
    c.PciBusNumber = b.bus;
    c.PciSlotNumber = b.slot;
    c.PciDevFunc = b.function;
    // With all four parts parsed, slot and function are packed into one byte. For example, slot 3
    // and function 1 give (1 & 7) | (24 & 0xFF) = 25.
    if (b.fields == 4)
        c.PciDevFunc = static_cast<uint16_t>((b.function & 7) | ((b.slot * 8) & 0xFF));

    // The buffer is zero-filled, so bytes the kernel did not supply read as zero. The copy is
    // capped at the buffer's 4096 bytes.
    auto *config = static_cast<uint8_t *>(dvsysfs_zalloc(4096));
    if (!config) {
        dvsysfs_trc("> Unable to allocate memory -- pconfig");
        // On allocation failure the chip fields already filled stay in place, but the status
        // remains NOT_FOUND.
        return 0;
    }
    if (dvsysfs_path_append(path, end, "config")) {
        struct sysfs_attribute *attr = sysfs_open_attribute(path);
        if (attr) {
            if (sysfs_read_attribute(attr) == 0 && attr->value)
                std::memcpy(config, attr->value, std::min<size_t>(attr->len, 4096));
            sysfs_close_attribute(attr);
        }
    }
    uint32_t word = 0;
    dvsysfs_get_pci_capability(config, &word, 0x0C);
    c.PcieLinkCap = word & 0xFFFF;
    word = 0;
    dvsysfs_get_pci_capability(config, &word, 0x12);
    c.PcieLinkStat = static_cast<uint16_t>(word);
    c.ChipType = config[8];
    dvsysfs_free(config);
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

// ---- port summary and NVMe controllers ----

void dvsysfs_get_nvme_port_id(dvapi_priv_database *port, uint8_t *ptgt_wwpn, uint8_t *pid, uint32_t pid_size) {
    if (!port || !ptgt_wwpn || !pid)
        return;
    // At most 4 bytes are written: id[0] is zero and id[1..3] hold the port id.
    pid_size = std::min<uint32_t>(pid_size, 4);
    bool listed = each_rport(port->host_no, [&](const char *, char *rpath) {
        if (!dvsysfs_is_rport_nvme_target(rpath))
            return true;
        // pid is cleared at each NVMe target visited before the compare. If none matches, pid ends
        // all zeros when at least one NVMe target was seen, and is left untouched when none was
        // seen.
        std::memset(pid, 0, pid_size);
        uint8_t wwpn[8] = {}, id[4] = {};
        dvsysfs_get_rport_attributes(rpath, nullptr, wwpn, id, nullptr);
        if (std::memcmp(wwpn, ptgt_wwpn, 8) != 0)
            return true;
        std::memcpy(pid, id, pid_size);
        return false;
    });
    if (!listed)
        dvsysfs_trc("> Failed to get remote ports");
}

namespace {

// The nvme-subsysL that holds the controller; empty when none does. False
// when the subsystem class cannot be listed.
bool controller_subsystem(const char *controller, std::string &subsys) {
    // Every nvme-subsys entry is scanned, and the last subsystem linking to the controller wins.
    // Its name is cut to 127 characters. Subsystems whose links cannot be listed are skipped;
    // subsys is left unchanged when none matches.
    char path[DVSYSFS_PATH_SIZE];
    dvsysfs_get_nvme_subsys_path(path, nullptr);
    struct dlist *list = sysfs_open_link_list(path);
    if (!list)
        return false;
    char *name;
    dlist_for_each_data(list, name, char) {
        if (strncmp(name, "nvme-subsys", 11) != 0)
            continue;
        char spath[DVSYSFS_PATH_SIZE];
        dvsysfs_get_nvme_subsys_path(spath, name);
        struct dlist *links = sysfs_open_link_list(spath);
        if (!links)
            continue;
        char *link;
        dlist_for_each_data(links, link, char) {
            if (strcmp(link, controller) == 0)
                subsys = std::string(name).substr(0, 127);
        }
        sysfs_close_list(links);
    }
    sysfs_close_list(list);
    return true;
}

// Returns the first record with the same 8-byte WWPN, or null.
dvapi_nvme_cnt_info *find_controller_by_wwpn(Dlist *list, const uint8_t *wwpn) {
    dvapi_nvme_cnt_info *e;
    dlist_for_each_data(list, e, dvapi_nvme_cnt_info) {
        if (std::memcmp(e->wwpn, wwpn, 8) == 0)
            return e;
    }
    return nullptr;
}

} // namespace

// Keeps only "nvme" entries that use the FC transport, are online, sit on this port's FC host and
// have a valid target; the last two helpers answer 0 for yes. fn returns false to stop. The result
// is false only when the class cannot be listed.
bool dvsysfs_each_fc_controller(const dvapi_priv_database *port,
                                const std::function<bool(const char *name, char *cpath)> &fn) {
    char path[DVSYSFS_PATH_SIZE];
    dvsysfs_get_nvme_path(path, nullptr);
    struct dlist *list = dvsysfs_open_dir_or_link_list(path);
    if (!list)
        return false;
    char *name;
    dlist_for_each_data(list, name, char) {
        if (strncmp(name, "nvme", 4) != 0)
            continue;
        char cpath[DVSYSFS_PATH_SIZE];
        dvsysfs_get_nvme_path(cpath, name);
        if (!dvsysfs_is_fc_trapsort_nvme_port(cpath) || !dvsysfs_is_nvme_port_online(cpath) ||
            dvsysfs_is_nvme_on_fchost(cpath, port) != 0 || dvsysfs_is_nvme_target_valid(cpath, "nvme") != 0)
            continue;
        if (!fn(name, cpath))
            break;
    }
    sysfs_close_list(list);
    return true;
}

namespace {

bool each_fc_controller(const dvapi_priv_database *port, const std::function<bool(const char *, char *)> &fn) {
    return dvsysfs_each_fc_controller(port, fn);
}

// LoopID gets the same 0xFFFF that query_discport uses; every other field starts at zero.
void zero_entry(EXT_DEVICEDATAENTRY &e) {
    std::memset(&e, 0, sizeof e);
    e.LoopID = 0xFFFF;
}

} // namespace

int32_t dvsysfs_get_port_summary(int handle, dvapi_priv_database *port, uint32_t *pdb_type, EXT_DEVICEDATA *pdev_data,
                                 uint32_t devdata_size, uint32_t *pext_stat, uint32_t *pext_dstat) {
    (void)handle;
    (void)pdb_type;
    dvsysfs_trc("dvsysfs_get_port_summary: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!port || !pdev_data)
        return 0;
    // Not even the header fits: nothing is written.
    if (devdata_size < SUMMARY_HEADER) {
        dvsysfs_trc("dvsysfs_get_port_summary: buffer too small", DV_DBG_SYSFS | DV_DBG_ERR);
        set_stat(pext_stat, DV_EXT_BUFFER_TOO_SMALL);
        return 0;
    }
    const uint32_t capacity = (devdata_size - SUMMARY_HEADER) / SUMMARY_ENTRY;
    // The caller's buffer holds capacity entries after the header.
    EXT_DEVICEDATAENTRY *entries = pdev_data->EntryList;
    // c counts entries written across both passes, so NVMe entries follow the FCP ones in the same
    // list.
    uint32_t c = 0;
    // OK and a zero detail status are written only once an entry is added. An empty result keeps
    // NOT_FOUND.
    auto added = [&] {
        c++;
        set_stat(pext_stat, DV_EXT_OK);
        if (pext_dstat)
            *pext_dstat = 0;
    };

    bool listed = each_rport(port->host_no, [&](const char *, char *rpath) {
        // The walk stops as soon as the buffer holds capacity entries.
        if (c >= capacity)
            return false;
        if (!dvsysfs_is_rport_online(rpath) || !dvsysfs_is_rport_a_target(rpath))
            return true;
        EXT_DEVICEDATAENTRY &e = entries[c];
        zero_entry(e);
        uint8_t id[4] = {};
        uint16_t tid = 0;
        dvsysfs_get_rport_attributes(rpath, e.NodeWWN, e.PortWWN, id, &tid);
        e.TargetAddress.Target = tid;
        // The entry takes only the 3 port-id bytes; id[0] is the zero byte written by
        // dvsysfs_get_rport_attributes.
        std::memcpy(e.PortID, id + 1, 3);
        if (dvsysfs_tracing()) {
            char text[32];
            snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x%02x%02x", e.PortWWN[0], e.PortWWN[1],
                     e.PortWWN[2], e.PortWWN[3], e.PortWWN[4], e.PortWWN[5], e.PortWWN[6], e.PortWWN[7]);
            dvsysfs_trc_str("> Added scsi device wwpn=", text);
        }
        added();
        return true;
    });
    // scsi_target_count is updated only when the remote ports could be listed. Otherwise the NVMe
    // pass compares against the older value.
    if (listed) {
        pdev_data->TotalDevices = c;
        pdev_data->ReturnListEntryCount = c;
        port->scsi_target_count = c;
    }

    each_fc_controller(port, [&](const char *name, char *cpath) {
        if (c >= capacity)
            return false;
        std::string subsys;
        // A controller is skipped when the subsystem class cannot be listed. It is still reported
        // when merely no subsystem holds it.
        if (!controller_subsystem(name, subsys))
            return true;
        uint8_t wwnn[8] = {}, wwpn[8] = {}, state = 0, port_id[4] = {};
        char model[256] = {}, serial[32] = {};
        uint16_t cntlid = 0;
        dvsysfs_get_nvme_port_attributes(cpath, port, wwnn, wwpn, model, serial, &state, &cntlid);
        dvsysfs_get_nvme_port_id(port, wwpn, port_id, sizeof port_id);

        // The controller list is created on first need and kept on the port across calls. On
        // failure this pass stops with NO_MEMORY, but entries already written stay counted.
        if (!port->nvme_controller_list) {
            port->nvme_controller_list =
                dvsysfs_alloc_allowed() ? dlist_new(sizeof(dvapi_nvme_cnt_info)) : nullptr;
            if (!port->nvme_controller_list) {
                dvsysfs_trc("dvsysfs_get_port_summary: not enough memory for nvme_controller_list", DV_DBG_ERR);
                set_stat(pext_stat, DV_EXT_NO_MEMORY);
                return false;
            }
        }
        // A controller seen before, matched by WWPN, keeps its stored record. A new one is
        // appended with tgt_idx set to c at first sight; for example, after 3 FCP targets the
        // first controller gets 3.
        dvapi_nvme_cnt_info *nvme = find_controller_by_wwpn(port->nvme_controller_list, wwpn);
        if (!nvme) {
            nvme = static_cast<dvapi_nvme_cnt_info *>(dvsysfs_zalloc(sizeof *nvme));
            if (!nvme) {
                dvsysfs_trc("dvsysfs_get_port_summary: not enough memory for nvme controller info", DV_DBG_ERR);
                set_stat(pext_stat, DV_EXT_NO_MEMORY);
                return false;
            }
            std::memcpy(nvme->wwnn, wwnn, 8);
            std::memcpy(nvme->wwpn, wwpn, 8);
            std::memcpy(nvme->port_id, port_id, 4);
            nvme->tgt_idx = static_cast<uint16_t>(c);
            nvme->controller_id = cntlid;
            nvme->lun_count = 0;
            // Unlike the other fields, subsys_id is set only when a subsystem was found, so it
            // otherwise stays at the zalloc value.
            nvme->nvme_idx = static_cast<uint16_t>(dvsysfs_name_number(name, "nvme"));
            if (!subsys.empty())
                nvme->subsys_id = dvsysfs_name_number(subsys.c_str(), "nvme-subsys");
            port->nvme_controller_count++;
            dlist_end(port->nvme_controller_list);
            dlist_insert(port->nvme_controller_list, nvme, 0);
        }
        // A controller keeps its index for life; once more FCP targets
        // appear the two ranges overlap, which callers should hear of.
        if (nvme->tgt_idx < port->scsi_target_count)
            dvsysfs_trc_num("> NVMe target index within the FCP targets: ", nvme->tgt_idx, 10,
                            DV_DBG_SYSFS | DV_DBG_ERR);
        EXT_DEVICEDATAENTRY &e = entries[c];
        zero_entry(e);
        std::memcpy(e.NodeWWN, wwnn, 8);
        std::memcpy(e.PortWWN, wwpn, 8);
        std::memcpy(e.PortID, port_id + 1, 3);
        e.DeviceFlags = 0x800;
        // The target is the stored tgt_idx, not the entry's position c.
        e.TargetAddress.Target = nvme->tgt_idx;
        added();
        // c has already been incremented by added(). For example, with 3 FCP targets the first
        // controller traces 4 - 3 = 1.
        dvsysfs_trc_num("> Got NVME target=", c - port->scsi_target_count);
        return true;
    });
    // Written unconditionally, so these counts cover both passes even when the FCP pass could not
    // list.
    pdev_data->TotalDevices = c;
    pdev_data->ReturnListEntryCount = c;
    return 0;
}

// ---- OS device names ----

namespace {

// Appends text and ";" when the result stays within 255 characters.
bool append_name(uint8_t *devname, const std::string &text) {
    // The result keeps at most 255 characters plus the terminator, so devname needs 256 bytes. For
    // example, 250 existing characters plus a 5-character text would need 256 and is refused.
    size_t have = strlen(reinterpret_cast<char *>(devname));
    if (have + text.size() + 1 > 255)
        return false;
    std::memcpy(devname + have, text.data(), text.size());
    devname[have + text.size()] = ';';
    devname[have + text.size() + 1] = 0;
    return true;
}

// The path that dir/link finally leads to, following links one by one
// (relative targets from dir); empty when a hop fails or the chain loops.
std::string resolve_dev_link(const std::string &dir, const std::string &start) {
    // Follows at most DEV_LINK_HOPS links and returns the first path that is not a link, or that
    // lstat cannot read. A relative target is joined to dir, so "sdb" under "/dev" becomes
    // "/dev/sdb". A failed readlink gives an empty result.
    std::string path = start;
    for (int hop = 0; hop < DEV_LINK_HOPS; hop++) {
        struct stat st {};
        if (dv_os->lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char target[DVSYSFS_PATH_SIZE];
        ssize_t n = dv_os->readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return {};
        target[n] = 0;
        path = target[0] == '/' ? std::string(target) : dir + "/" + target;
    }
    dvsysfs_trc("> device link loops", DV_DBG_SYSFS | DV_DBG_ERR);
    return {};
}

// Device name d: "/dev/d;" and its /dev links. False when the text is full.
bool append_device(uint8_t *devname, const char *d) {
    // The device itself is added first; its /dev links are added only while room remains.
    std::string dev = std::string("/dev/") + d;
    if (!append_name(devname, dev))
        return false;
    dvsysfs_find_name_links("/dev", dev.c_str(), devname);
    return true;
}

} // namespace

// Only direct entries of dir are searched, and names starting with "." are skipped. Returns 1 for
// null arguments or an unopenable directory, and 0 otherwise, even when no link matches.
int dvsysfs_find_name_links(const char *dir, const char *name, uint8_t *devname) {
    if (!dir || !name || !devname)
        return 1;
    DIR *d = dv_os->opendir(dir);
    if (!d)
        return 1;
    std::vector<std::string> links;
    while (struct dirent *e = dv_os->readdir(d)) {
        std::string path = std::string(dir) + "/" + e->d_name;
        struct stat st {};
        if (e->d_name[0] != '.' && dv_os->lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            links.push_back(e->d_name);
    }
    dv_os->closedir(d);
    // In name order, as libsysfs lists.
    std::sort(links.begin(), links.end());
    for (const std::string &link : links) {
        std::string start = std::string(dir) + "/" + link;
        // The fully resolved path must equal name exactly as a string.
        if (resolve_dev_link(dir, start) != name)
            continue;
        if (!append_name(devname, start))
            break;
    }
    return 0;
}

int dvsysfs_get_devname(dvapi_priv_database *port, uint16_t tgtid, uint16_t lunid, uint8_t *devname) {
    if (!devname)
        return 1;
    // devname is cleared before the port check, so every return leaves it at least terminated.
    devname[0] = 0;
    if (!port)
        return 1;
    if (dvapi_is_nvme_target_by_tgtid(port, tgtid))
        return dvsysfs_get_nvme_devname(port, tgtid, lunid, devname);
    int result = 1;
    char p[DVSYSFS_PATH_SIZE];
    // The SCSI device directory "<host>:0:<target>:<lun>" under the sysfs bus tree.
    dvsysfs_fmt_path(p, "%s/%s/%s/%s/%d:%d:%d:%d", sysfs_mnt_path, "bus", "scsi", "devices",
                     static_cast<int>(port->host_no), 0, tgtid, lunid);

    bool full = false;
    // Only the first subdirectory whose name starts with "block" is used; each entry in it is a
    // device name. result becomes 0 once that directory opens, even if it lists no devices.
    if (struct dlist *dirs = sysfs_open_directory_list(p)) {
        char *name;
        dlist_for_each_data(dirs, name, char) {
            if (strncmp(name, "block", 5) != 0)
                continue;
            char bpath[DVSYSFS_PATH_SIZE];
            dvsysfs_fmt_path(bpath, "%s/%s", p, name);
            struct dlist *devs = sysfs_open_directory_list(bpath);
            if (!devs)
                continue;
            char *d;
            dlist_for_each_data(devs, d, char) {
                if (!append_device(devname, d)) {
                    full = true;
                    break;
                }
            }
            sysfs_close_list(devs);
            result = 0;
            break;
        }
        sysfs_close_list(dirs);
    }
    if (full)
        return result;

    // This second pass also runs after the block pass succeeded, so names found both ways can be
    // added twice. Each link whose name starts with one of the dev_prefix entries points to a
    // device, and the last component of the link's target is the device name.
    if (struct dlist *links = sysfs_open_link_list(p)) {
        char *name;
        dlist_for_each_data(links, name, char) {
            for (int i = 0; dev_prefix[i] && !full; i++) {
                if (strncmp(name, dev_prefix[i], strlen(dev_prefix[i])) != 0)
                    continue;
                char lpath[DVSYSFS_PATH_SIZE], target[DVSYSFS_PATH_SIZE] = {}, d[DVSYSFS_PATH_SIZE] = {};
                dvsysfs_fmt_path(lpath, "%s/%s", p, name);
                if (sysfs_get_link(lpath, target, sizeof target) != 0)
                    continue;
                if (sysfs_get_name_from_path(target, d, sizeof d) != 0)
                    continue;
                if (!append_device(devname, d))
                    full = true;
                result = 0;
            }
            if (full)
                break;
        }
        sysfs_close_list(links);
    }
    return result;
}

// Returns 1 for null or zero-size arguments.
int dvsysfs_get_nvme_devpath(dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint16_t nsid, uint8_t *devpath,
                             uint16_t devpath_size) {
    if (!nvme || !devpath || devpath_size == 0)
        return 1;
    char *out = reinterpret_cast<char *>(devpath);
    bool stop = false;
    // For each controller that matches nvme (0 means matched), the first directory entry for which
    // dvsysfs_nvme_ns_devpath answers 0 writes the namespace path into out. A later matching
    // controller can overwrite it.
    bool listed = each_fc_controller(port, [&](const char *, char *cpath) {
        if (dvsysfs_is_nvme_target_matched(cpath, nvme) != 0)
            return true;
        struct dlist *entries = dvsysfs_open_dir_or_link_list(cpath);
        if (!entries) {
            stop = true;
            return false;
        }
        char *entry;
        dlist_for_each_data(entries, entry, char) {
            if (dvsysfs_nvme_ns_devpath(entry, nsid, out, devpath_size) == 0)
                break;
        }
        sysfs_close_list(entries);
        return true;
    });
    // Returns 0 without checking out when the controllers cannot be listed or a matched
    // controller's directory cannot be opened.
    if (!listed || stop)
        return 0;
    struct stat st {};
    // Otherwise the path must name an existing block device, or the result is 1.
    if (dv_os->stat(out, &st) != 0) {
        dvsysfs_trc("dvsysfs_get_nvme_devpath: nvme lun device name not found.");
        return 1;
    }
    if (!S_ISBLK(st.st_mode)) {
        dvsysfs_trc("dvsysfs_get_nvme_devpath: nvme lun device name is not block device.");
        return 1;
    }
    return 0;
}

int dvsysfs_get_nvme_devname(dvapi_priv_database *port, uint16_t tgtid, uint16_t lunid, uint8_t *devname) {
    if (!port || !port->nvme_controller_list) {
        dvsysfs_trc("dvsysfs_get_nvme_devname: no nvme controller list", DV_DBG_ERR);
        return 1;
    }
    dvapi_nvme_cnt_info *nvme = nullptr, *e;
    dlist_for_each_data(port->nvme_controller_list, e, dvapi_nvme_cnt_info) {
        // The first controller whose stored target index equals tgtid is used.
        if (e->tgt_idx == tgtid) {
            nvme = e;
            break;
        }
    }
    if (!nvme) {
        dvsysfs_trc("dvsysfs_get_nvme_devname: no nvme controller of that target", DV_DBG_ERR);
        return 1;
    }
    uint8_t path[128] = {};
    int rc = dvsysfs_get_nvme_devpath(port, nvme, lunid, path, sizeof path);
    if (rc != 0) {
        dvsysfs_trc_num("dvsysfs_get_nvme_devname: devpath result=", static_cast<uint32_t>(rc));
        return rc;
    }
    // An empty path still returns 0, with devname as the caller left it.
    if (!path[0]) {
        dvsysfs_trc("dvsysfs_get_nvme_devname: no device path");
        return 0;
    }
    if (devname) {
        devname[0] = 0;
        // The single path is written as "path;", in the same form dvsysfs_get_devname builds.
        append_name(devname, reinterpret_cast<char *>(path));
    }
    return 0;
}

// Returns 1 when any kept controller record has this target index, and 0 when there is no port or
// no list.
int32_t dvapi_is_nvme_target_by_tgtid(dvapi_priv_database *api_priv_data_inst, uint16_t tgt_id) {
    if (!api_priv_data_inst || !api_priv_data_inst->nvme_controller_list)
        return 0;
    dvapi_nvme_cnt_info *e;
    dlist_for_each_data(api_priv_data_inst->nvme_controller_list, e, dvapi_nvme_cnt_info) {
        if (!e)
            break;
        if (e->tgt_idx == tgt_id)
            return 1;
    }
    return 0;
}

// ---- running region versions ----

int32_t dvsysfs_query_adapter_versions(int handle, dvapi_priv_database *port,
                                       EXT_ADAPTERREGIONVERSION *padapter_version, uint32_t *puser_count,
                                       uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_query_adapter_versions: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!port || !padapter_version || !puser_count)
        return 0;
    if (!in_set(port, DV_SET_CONVERGED)) {
        dvsysfs_trc("Invalid CNA.");
        return 0;
    }
    struct region {
        uint16_t code;
        const char *attr;
    };
    // Region codes and the host attributes their versions are read from.
    const region regions[] = {{0x40, "mpi_version"}, {0x45, "phy_version"}};
    // The caller's list holds *puser_count entries.
    EXT_REGIONVERSION *entries = padapter_version->RegionVersion;
    // Entries are appended after the Length already in use. When the list is full, the function
    // returns with NOT_FOUND. For example, with *puser_count 1 and Length 0, one region is written
    // and the status stays NOT_FOUND.
    for (size_t i = 0; i < 2; i++) {
        if (padapter_version->Length >= *puser_count)
            return 0;
        EXT_REGIONVERSION &r = entries[padapter_version->Length];
        r.Region = regions[i].code;
        r.Location = 1;
        // Each version is three numbers, parsed from at most 32 bytes of the host attribute.
        r.VersionLength = 3;
        dvsysfs_scan_version3(host_text(port->host_no, regions[i].attr, 32).c_str(), r.Version);
        padapter_version->Length++;
    }
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}
