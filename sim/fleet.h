// The adapters a simulator plays, read from a fleet file or built in C++.
//
// Fleet file (JSON). Numbers may be JSON numbers or texts ("0x1000", "4096").
// Byte blobs (flash contents, "nvram", "vpd") are either a hex text
// ("0a0b0c", blanks and colons ignored) or an object
//   { "size": n, "fill": byte, "hex": "...", "file": "path", "offset": n }
// meaning n bytes of `fill` (default 0xff) with the hex bytes or the file's
// bytes placed at `offset` (default 0), then each of
//   "parts": [ { "offset": n, "hex": "..." }, ... ]
// at its own offset; without "size" the blob is as long as what is placed. A relative "file" is taken from the fleet file's folder.
//
// {
//   "adapters": [ {
//     "serial_num": "DV10000001",       // scsi_host serial_num of every function
//     "model_name": "DV2742",            // scsi_host model_name
//     "model_desc": "Dual port 16 Gbit FC adapter",
//     "driver": "dvfcdrv",               // PCI driver the functions are bound to
//     "driver_version": "10.02.09.100-k",
//     "transport": "sysfs-bsg",          // ioctl-new | ioctl-old | sysfs-bsg | sysfs | netlink
//     "vendor_id": "0xc3d5", "device_id": "0x7101",
//     "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x0201",
//     "optrom_start_size": true,         // the driver takes "1:start:size" commands and so
//                                        // refuses the probe "4" on optrom_ctl
//     "bsg": false,                      // ioctl transports only: bsg nodes as well, so one
//                                        // adapter answers through ioctl, attributes and bsg
//     "optrom_writable": true,           // false: a read-only optrom attribute (mode 0400)
//     "flash_block_size": true,          // the sector size the driver reports on every face
//                                        // (attribute, ioctl chip answer): true the flash's,
//                                        // false none (no attribute, 0 in the chip answer),
//                                        // a number that number ("0x0" too)
//     "flash": { "size": "0x200000", "sector_size": "0x1000", "fill": "0xff",
//                "hex": "...", "file": "...", "offset": 0,
//                "regions": [ { "code": "0x01", "start": "0x0", "size": "0x20000" } ],
//                "keep": false },                   // true (with "file"): written back at the end
//     "nvram": <blob>, "vpd": <blob>,    // defaults for functions that give none
//     "firmware": { "fw_version": "9.08.02", "mpi_version": "1.2.3", ... },
//                                        // running versions: scsi_host text attributes
//     "running_fw_attributes": "0x1234", // the running firmware's flash-update attributes,
//                                        // answered as its capabilities (ioctl and bsg); without
//                                        // them the driver offers no online update
//     "scsi_host": { "name": "text" }, "fc_host": { ... },   // extra attributes of every
//     "host_attrs": { ... }, "pci_attrs": { ... },            // host / PCI function
//     "functions": [ {
//       "pci": "0000:03:00.0",           // domain:bus:device.function
//       "host": 5,                       // SCSI host number (default: next free)
//       "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
//       "port_id": "0x010200", "port_state": "Online", "link_state": "Link Up - F_Port",
//       "speed": "16 Gbit", "supported_speeds": "4 Gbit, 8 Gbit, 16 Gbit",
//       "max_npiv_vports": 254,
//       "nvram": <blob>, "vpd": <blob>,
//       "scsi_host": {...}, "fc_host": {...}, "host_attrs": {...}, "pci_attrs": {...},
//       "revision": "0x02", "irq": 35,   // config byte 8; the PCI "irq" text (decimal, as the kernel
//                                        // prints it; default 32 + the host's position)
//       "config": "pcie",                // pcie (4096 bytes with a PCI Express capability),
//                                        // legacy (256 bytes, no capability list), cyclic
//                                        // (4096 bytes whose capability chain loops)
//       "link_cap": "0x4d", "link_status": "0x1043",  // PCI Express link words
//       "beacon": false, "beacon_writable": true,     // initial beacon state; read-only beacon
//       "statistics": { "tx_frames": "0x10" },        // fc_host statistics (hexadecimal texts)
//       "rports": [ { "wwnn": "...", "wwpn": "...", "port_id": "0x010300",
//                     "roles": "FCP Target", "port_state": "Online", "target": 0,
//                     "link_errors": [1, 2, 3, 4, 5, 6],   // the counters RLS reports
//                     "secure": false, "auth_state": 4,    // bsg remote- and secure-port lists
//                     "report_luns": true,                 // false: REPORT LUNS refused, 70h/ILLEGAL REQUEST
//                     "luns": [ { "lun": 0, "channel": 0, "block": "sdb", "generic": "sg2",
//                                 "dev_links": ["tape0"], "ioerr_cnt": "0x1", "iodone_cnt": "0x20",
//                                 // the logical unit (sim/sim_scsi.h), all optional:
//                                 "peripheral": "0x00",       // INQUIRY byte 0 (0x7F: no LUN here)
//                                 "vendor": "DVSIM", "product": "SIMULATED LUN", "revision": "0001",
//                                 "serial": "SN1",             // page 0x80
//                                 "identifier": "6000...",     // page 0x83 designator, 1 to 255 bytes
//                                 "last_lba": "0xffffffff", "block_size": 512,   // READ CAPACITY
//                                 "tur": [ { "sense": [2, "0x04", 1], "times": 2 },  // TEST UNIT READY,
//                                          { "busy": true, "times": 3 },          // in order, then good;
//                                          { "reservation_conflict": true } ] } ] } ],  // "times": 0 for ever
//       "nvme": [ { "index": 0, "target_wwnn": "...", "target_wwpn": "...", "cntlid": 1,
//                   "transport": "fc", "state": "live", "model": "...", "serial": "...", "firmware": "DV1.0",
//                   "subsys": 0, "namespaces": [1], "multipath": false } ],
//       "drv_attributes": ["0x2000000", "0x1"],     // bsg driver attribute words
//       "lockdown": { "support": "0x2", "fw_update_disable": "0x8", "trc_fw_lockdown": 1,
//                     "config_disable": 0, "mpi_disable": 0 },   // bsg lockdown record
//       "vports": [ { "wwnn": "...", "wwpn": "...", "host": 7, "port_id": "0x010201",
//                     "vport_id": "0x10",     // optional scsi_host vport_id text
//                     "port_state": "Offline", // fc_host port_state (default "Online")
//                     "scsi_host": {...}, "fc_host": {...},
//                     "rports": [ ... ] } ]  // its own remote ports, as above without "luns"
//     } ]
//   } ],
//   "host": {                            // the host the engine runs on (all optional)
//     "root": false,                     // run as a user other than root (default root)
//     "uname": { "sysname": "Linux", "nodename": "srv1", "release": "6.1.0",
//                "version": "#1 SMP", "machine": "ia64" },  // fields given replace the defaults
//     "files": { "/etc/adapters.properties": "text",       // a text as it stands, or a <blob>;
//                "/tmp/agent.properties": { "hex": "41" } } // only below /etc/, /tmp/,
//                                                  // /sys/module/, /sbin/ and /lib/
//   },
//   "faults": [                          // queued when the simulator starts (sim/fault.h)
//     { "call": "open:/pkg/ostrel.properties", "kind": "kill", "signal": 15,
//       "pass": 0, "times": 1 } ]        // kinds busy, error ("err"), refuse, kill
// }
//
// Extra attributes: "scsi_host" and "fc_host" land in the class directories of
// the host, "host_attrs" in the SCSI host's directory below the PCI device
// (where the driver's binary attributes live), "pci_attrs" in the PCI
// device's directory. Function-level ones win over adapter-level ones.
// A name may hold "/" ("statistics/tx_frames"); each value is written as text
// with a newline added. They may override the generated attributes.
//
// The functions of one adapter share its flash and its serial number, as the
// ports of one board do.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/fault.h"
#include "sim/flash.h"

namespace dvsim {

enum class Transport { ioctl_new, ioctl_old, sysfs_bsg, sysfs, netlink };

using Wwn = std::array<uint8_t, 8>;
using Attrs = std::map<std::string, std::string>;

struct PciLocation {
    uint16_t domain = 0;
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    std::string text() const; // "0000:03:00.0"
    static PciLocation parse(const std::string &text); // throws std::runtime_error
    bool operator==(const PciLocation &) const = default;
};

// One scripted TEST UNIT READY answer of a LUN, given `times` times in a row
// (0: every time from then on).
struct TurAnswer {
    enum class Kind { sense, busy, reservation_conflict };
    Kind kind = Kind::sense;
    uint8_t key = 0, asc = 0, ascq = 0; // CHECK CONDITION with this fixed-format sense
    unsigned times = 1;
};

// One LUN of a remote port: its SCSI device H:channel:T:L and OS nodes, and
// what the logical unit answers (sim/sim_scsi.h).
struct Lun {
    unsigned lun = 0;
    unsigned channel = 0;
    std::string block;                  // block device name ("sdb"), none when empty
    std::string generic;                // SCSI generic name ("sg2"), none when empty
    std::vector<std::string> dev_links; // further /dev links to the first node
    std::string ioerr_cnt = "0x0", iodone_cnt = "0x0";
    uint8_t peripheral = 0;             // INQUIRY byte 0: qualifier and device type
    std::string vendor = "DVSIM", product = "SIMULATED LUN", revision = "0001";
    std::optional<std::string> serial{}; // page 0x80; unset: "SIM<host>-<target>-<lun>"
    // The page 0x83 identifier (one designation descriptor); unset: the page
    // is refused like any other it does not have.
    std::optional<std::vector<uint8_t>> identifier{};
    static constexpr uint64_t kDefaultLastLba = 2097151;
    uint64_t last_lba = kDefaultLastLba; // READ CAPACITY(10) says 0xFFFFFFFF above that
    uint32_t block_size = 512;
    std::vector<TurAnswer> tur;         // in order; then good
};

// A remote port of the FC transport.
struct RemotePort {
    Wwn wwnn{};
    Wwn wwpn{};
    uint32_t port_id = 0;
    std::string roles = "FCP Target";
    std::string port_state = "Online";
    int target = -1; // scsi_target_id; -1: the port's position
    std::vector<Lun> luns;
    // false: the target refuses REPORT LUNS (CHECK CONDITION, ILLEGAL REQUEST).
    bool report_luns = true;
    // In the driver's secure-port list too, with this authentication state
    // (both lists; 4 authenticated).
    bool secure = false;
    uint32_t auth_state = 0;
    // Link error counters its RLS answer reports: link failures, losses of
    // sync and of signal, primitive-sequence errors, invalid words and CRCs.
    std::array<uint32_t, 6> link_errors{};
};

struct VPort {
    Wwn wwnn{};
    Wwn wwpn{};
    int host = -1;
    uint32_t port_id = 0;
    std::optional<std::string> vport_id{};
    std::string port_state = "Online"; // fc_host port_state of its host
    Attrs scsi_host;
    Attrs fc_host;
    // Remote ports its host logged in to: their fc_remote_ports entries and
    // bsg nodes (ELS to them); the SCSI units behind them are the parent's.
    std::vector<RemotePort> rports;
};

// The SCSI target ID of the remote port at `index` of its function: its
// "target", else that position.
inline int target_of(const RemotePort &r, size_t index)
{
    return r.target >= 0 ? r.target : static_cast<int>(index);
}

// An NVMe-over-FC controller reached through a port.
struct NvmeController {
    int index = -1; // K of nvmeK; -1: the next free one
    Wwn target_wwnn{};
    Wwn target_wwpn{};
    unsigned cntlid = 1;
    std::string transport = "fc";
    std::string state = "live";
    std::string model = "DV NVMe target";
    std::string serial = "NVME0001";
    std::string firmware = "DV1.0"; // firmware revision of its Identify Controller data
    int subsys = -1; // L of nvme-subsysL; -1: no subsystem
    std::vector<unsigned> namespaces{1};
    bool multipath = false; // namespace entries named nvme<L>c<K>n<N>
};

struct Function {
    PciLocation pci;
    int host = -1;
    Wwn wwnn{};
    Wwn wwpn{};
    uint32_t port_id = 0x010200;
    std::string port_state = "Online";
    std::string link_state = "Link Up - F_Port";
    std::string speed = "16 Gbit";
    std::string supported_speeds = "4 Gbit, 8 Gbit, 16 Gbit";
    unsigned max_npiv_vports = 254;
    std::optional<std::vector<uint8_t>> nvram{};
    std::optional<std::vector<uint8_t>> vpd{};
    Attrs scsi_host, fc_host, host_attrs, pci_attrs;
    std::vector<VPort> vports;
    uint8_t revision = 0x02;
    std::optional<unsigned> irq{};
    std::string config = "pcie"; // pcie | legacy | cyclic
    uint16_t link_cap = 0x4D;     // 8 GT/s, x4
    uint16_t link_status = 0x1043;
    bool beacon = false;
    bool beacon_writable = true;
    Attrs statistics;
    std::vector<RemotePort> rports;
    std::vector<NvmeController> nvme;
    // The driver's attribute words over bsg (Attributes bit 25: lockdown
    // support, ExtAttributes bit 0: the remote-port list), for every host of
    // the function; unset, the bsg model's default.
    std::optional<std::array<uint32_t, 2>> drv_attributes{};
    // The firmware lockdown record the driver reports.
    struct Lockdown {
        uint32_t config_disable = 0;
        uint32_t fw_update_disable = 0;
        uint32_t mpi_disable = 0;
        uint32_t support = 0;          // 0x1 configuration, 0x2 firmware update, 0x4 MPI
        uint32_t trc_fw_lockdown = 0;  // nonzero: the running firmware has lockdown
    };
    std::optional<Lockdown> lockdown{};
};

struct FlashDesc {
    uint32_t size = 0x100000;
    uint32_t sector_size = 0x1000;
    uint8_t fill = 0xFF;
    std::vector<uint8_t> contents; // placed at offset 0
    std::vector<FlashRegion> regions;
    // "keep": true with a "file": ostrel-sim writes the flash back to that
    // file when it ends, so that the next run starts from what this one left.
    std::string keep_file;
};

struct Adapter {
    std::string serial_num = "DV00000000";
    std::string model_name = "DV2700";
    std::string model_desc = "Simulated FC adapter";
    std::string driver = "dvfcdrv";
    std::string driver_version = "10.02.09.100-k";
    Transport transport = Transport::sysfs_bsg;
    uint16_t vendor_id = 0xC3D5;
    uint16_t device_id = 0x7101;
    uint16_t subsystem_vendor_id = 0xC3D5;
    uint16_t subsystem_device_id = 0x0201;
    bool optrom_start_size = true;
    bool bsg = false; // with an ioctl transport: bsg nodes too
    bool optrom_writable = true;
    bool flash_block_size = true;                // false: the driver reports no sector size
    std::optional<uint32_t> reported_block_size{}; // reported instead of flash.sector_size
    FlashDesc flash;
    std::optional<std::vector<uint8_t>> nvram{};
    std::optional<std::vector<uint8_t>> vpd{};
    Attrs firmware{{"fw_version", "9.08.02"}};
    uint64_t running_fw_attributes = 0;
    Attrs scsi_host, fc_host, host_attrs, pci_attrs;
    std::vector<Function> functions;
};

// The kernel's names; a field given replaces the simulator's default.
struct HostUname {
    std::optional<std::string> sysname, nodename, release, version, machine;
};

struct HostDesc {
    bool root = true;
    HostUname uname;
    std::map<std::string, std::vector<uint8_t>> files; // fixed path -> contents
};

struct Fleet {
    std::vector<Adapter> adapters;
    HostDesc host;
    // Faults the simulator queues at its start, in file order.
    std::vector<std::pair<std::string, Fault>> faults;

    // Both throw std::runtime_error naming what is wrong.
    static Fleet from_json(const std::string &text, const std::string &base_dir = ".");
    static Fleet from_file(const std::string &path);
};

const char *transport_name(Transport t);
// Whether the adapter's hosts have bsg nodes: sysfs-bsg, or an ioctl transport with "bsg".
bool has_bsg(const Adapter &a);
// The sector size the driver reports, on the attribute and in the chip answer; 0 for none.
uint32_t driver_block_size(const Adapter &a);
std::optional<Transport> transport_from_name(const std::string &name);
// "20:00:00:0e:1e:00:00:01", "2000000e1e000001" or "0x2000000e1e000001".
Wwn parse_wwn(const std::string &text);
std::string wwn_hex(const Wwn &w); // "0x2000000e1e000001", as the FC transport prints it

} // namespace dvsim
