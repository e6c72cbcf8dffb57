/*
 * Simulates a vendor HBA driver's ioctl character nodes over the fleet model. The IoctlDriver
 * constructor builds one IoctlPort per host whose adapter uses an ioctl transport, holding node,
 * port, chip, statistics and target records, and lists those hosts per driver name. Each call is
 * checked: the code's shape, the header size, the signature, the version, and whether the number
 * is known or scripted. The call is then logged under the mutex and routed to an instance chosen
 * from the open's binding, HbaSelect or a failover request's byte 0. Faults are applied first,
 * then scripts, then the built-in answer. install_ioctl_driver registers one node per driver and
 * transport pair, then installs the flash commands.
 */
#include "sim/sim_ioctl.h"
#include "sim/sim_flash_cmds.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_ioctl.h"
#include "sdmapi/dv_sysfs_vendor.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_passthru.h"
#include "sim/attrs.h"
#include "sim/i2c.h"
#include "sim/sim.h"
#include "sim/sim_scsi.h"

namespace dvsim {

namespace {

constexpr uint8_t kHostCount = 0xFF;
constexpr uint8_t kSetInstance = 0xFE;
constexpr uint8_t kSpecifics = 0xFC;
constexpr uint8_t kWwpnToScsi = 0xFD;
constexpr uint8_t kQuery = 0x00;
constexpr uint8_t kQueryStats = 0x06;
constexpr uint8_t kFlashCaps = 0x26;
constexpr uint8_t kFru = 0x1C;
constexpr uint8_t kVorda = 0x17;
constexpr uint8_t kI2c = 0x20;
// The LUN QoS commands' bare request numbers (0xC00800nn through the old node).
constexpr uint8_t kLunQosEnable = 0x77, kLunQosGet = 0x76, kLunQosSet = 0x72;
constexpr uint8_t kFoGetParams = 0xC8, kFoSetParams = 0xC9, kFoGetPaths = 0xCA, kFoSetCurrentPath = 0xCB,
                  kFoGetStats = 0xCC, kFoResetStats = 0xCD, kFoGetLuns = 0xCE, kFoSetLuns = 0xCF,
                  kFoGetTargets = 0xD0, kFoSetTargets = 0xD1, kFoGetVersion = 0xD2,
                  kFoGetLb = 0xD3, kFoSetLb = 0xD4;

// Values written to the header's Status word; kTooSmall also comes with the needed length when
// put_response rejects a buffer.
constexpr uint32_t kOk = 0, kFailed = 1, kBusy = 2, kBadSubcode = 12, kTooSmall = 16, kNothing = 23;

// The flash-update capabilities record as it travels.
struct Caps {
    uint64_t capabilities;
    uint32_t outage_duration;
    uint8_t reserved[20];
} __attribute__((packed));
// The record must be 8 + 4 + 20 = 32 packed bytes, so that bytes_of and the memcpy in the
// kFlashCaps handler match the caller's layout exactly.
static_assert(sizeof(Caps) == 32);

// Zero-fills the field, then copies at most N-1 bytes so that the last byte always stays zero: N =
// 4 with "ABCDE" stores "ABC\0".
template <size_t N> void put_text(uint8_t (&dst)[N], const std::string &text)
{
    std::memset(dst, 0, N);
    std::memcpy(dst, text.data(), std::min(text.size(), N - 1));
}

// The raw in-memory bytes of the record, as they are copied to the caller; used on the packed
// driver records.
template <typename T> std::vector<uint8_t> bytes_of(const T &rec)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&rec);
    return std::vector<uint8_t>(p, p + sizeof rec);
}

// Numbers of a dotted version text: "10.02.09.100-k" gives 10, 2, 9, 100.
std::vector<unsigned> version_numbers(const std::string &text)
{
    std::vector<unsigned> out;
    unsigned v = 0;
    bool in = false;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            v = v * 10 + static_cast<unsigned>(c - '0');
            in = true;
        } else {
            if (in)
                out.push_back(v);
            v = 0;
            in = false;
            if (c != '.')
                break;
        }
    }
    if (in)
        out.push_back(v);
    return out;
}

// "Online" maps to 0 and "Linkdown" to 2; every other state text, the empty one included, maps to
// 1.
uint16_t port_state(const std::string &s)
{
    if (s == "Online")
        return 0;
    if (s == "Linkdown")
        return 2;
    return 1;
}

// Substring tests run in this order and the first match wins; a link text that names none of them
// gives 0.
uint16_t topology(const std::string &link)
{
    if (link.find("FL_Port") != std::string::npos)
        return 4;
    if (link.find("F_Port") != std::string::npos)
        return 8;
    if (link.find("Loop") != std::string::npos)
        return 1;
    if (link.find("N_Port to N_Port") != std::string::npos)
        return 2;
    return 0;
}

// The highest speed of a list such as "4 Gbit, 8 Gbit, 16 Gbit".
uint8_t highest_speed(const std::string &list)
{
    // Each comma-separated item is scanned for a leading number and the largest is kept. "4 Gbit,
    // 8 Gbit, 16 Gbit" keeps 16 and returns speed_code("16 Gbit") = 0x16. An empty or unparsable
    // list gives speed_code("0 Gbit") = 0.
    unsigned best = 0;
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        unsigned n = 0;
        if (std::sscanf(item.c_str(), " %u", &n) == 1)
            best = std::max(best, n);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return speed_code(std::to_string(best) + " Gbit");
}

// A fleet value of the SCSI host's attributes: the function's, else the
// adapter's, else its running versions; null when none names it.
const std::string *host_value(const Adapter &a, const Function &f, const std::string &key)
{
    // The function's own attributes take precedence over the adapter's, and the running firmware
    // versions come last. The pointer points into the map, so it stays valid only while that map
    // is unchanged.
    for (const Attrs *m : {&f.scsi_host, &a.scsi_host, &a.firmware}) {
        auto it = m->find(key);
        if (it != m->end())
            return &it->second;
    }
    return nullptr;
}

// A dotted version text into up to four bytes.
void put_version(uint8_t (&dst)[4], const std::string *text)
{
    // A null text leaves the bytes unchanged. Only the first four numbers are used, each cut to a
    // byte, so 300 would be stored as 44.
    if (!text)
        return;
    auto v = version_numbers(*text);
    for (size_t i = 0; i < 4 && i < v.size(); i++)
        dst[i] = static_cast<uint8_t>(v[i]);
}

// strtoul with base 0 reads both "0x1f" and "31". A missing key gives 0, and the result is
// truncated to 32 bits.
uint32_t stat_value(const Attrs &stats, const char *key)
{
    auto it = stats.find(key);
    return it == stats.end() ? 0 : static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 0));
}

// The fc_host statistics the fleet gives, in the driver's record.
void fill_stats(EXT_HBA_PORT_STAT &st, const Attrs &stats)
{
    st.TotalLipResets = stat_value(stats, "lip_count");
    st.TotalLinkFailures = stat_value(stats, "link_failure_count");
    st.TotalLossOfSync = stat_value(stats, "loss_of_sync_count");
    st.TotalLossOfSignals = stat_value(stats, "loss_of_signal_count");
    st.PrimitiveSeqProtocolErrorCount = stat_value(stats, "prim_seq_protocol_err_count");
    st.InvalidTransmissionWordCount = stat_value(stats, "invalid_tx_word_count");
    st.InvalidCRCCount = stat_value(stats, "invalid_crc_count");
    st.InputRequestCount = stat_value(stats, "fcp_input_requests");
    st.OutputRequestCount = stat_value(stats, "fcp_output_requests");
    st.ControlRequestCount = stat_value(stats, "fcp_control_requests");
    st.InputMBytes = stat_value(stats, "fcp_input_megabytes");
    st.OutputMBytes = stat_value(stats, "fcp_output_megabytes");
    st.TxFrames = stat_value(stats, "tx_frames");
    st.RxFrames = stat_value(stats, "rx_frames");
    st.NosCount = stat_value(stats, "nos_count");
    st.DumpedFrames = stat_value(stats, "dumped_frames");
    // The totals are sums of fields already set above, so they must stay after those assignments.
    st.TotalIoCount = static_cast<uint32_t>(st.InputRequestCount + st.OutputRequestCount + st.ControlRequestCount);
    st.TotalMBytes = static_cast<uint32_t>(st.InputMBytes + st.OutputMBytes);
}

// The fleet's remote ports as the driver's discovered ports, and those whose
// roles name a target as its targets: a fabric device has no loop ID; a port
// that is not online is reported gone.
void fill_targets(IoctlPort &p, const Function &f)
{
    // Every remote port becomes a discovered port. Only those whose roles contain "Target" also
    // become targets, and the rest go to fabric_only, which port_summary reports for fabric
    // queries. Id[0] stays zero and the port ID's low 24 bits fill Id[1..3], so 0x010203 gives 00
    // 01 02 03.
    for (size_t i = 0; i < f.rports.size(); i++) {
        const RemotePort &r = f.rports[i];
        EXT_DISC_PORT d{};
        std::memcpy(d.WWNN, r.wwnn.data(), 8);
        std::memcpy(d.WWPN, r.wwpn.data(), 8);
        d.Id[1] = static_cast<uint8_t>(r.port_id >> 16);
        d.Id[2] = static_cast<uint8_t>(r.port_id >> 8);
        d.Id[3] = static_cast<uint8_t>(r.port_id);
        d.Type = 0x8;
        d.Status = r.port_state == "Online" ? 0 : 1;
        // The same target_of mapping that scsi_passthru matches a by-address request against, so
        // the IDs handed out here are the ones that route pass-through commands.
        d.TargetId = static_cast<uint16_t>(target_of(r, i));
        d.TargetType = 1;
        d.LoopID = 0xFFFF;
        p.disc_ports.push_back(d);
        if (r.roles.find("Target") == std::string::npos) {
            p.fabric_only.push_back(d);
            continue;
        }
        EXT_DISC_TARGET t{};
        std::memcpy(t.WWNN, d.WWNN, 8);
        std::memcpy(t.WWPN, d.WWPN, 8);
        std::memcpy(t.Id, d.Id, 4);
        t.Type = d.Type;
        t.Status = d.Status;
        t.TargetId = d.TargetId;
        t.LunCount = static_cast<uint16_t>(r.luns.size());
        t.TargetType = d.TargetType;
        t.LoopID = d.LoopID;
        p.targets.push_back(t);
    }
    // The counts are set from the vectors after the loop, so the port record always agrees with
    // what queries 3 and 4 of kQuery can index.
    p.port.DiscPortCount = static_cast<uint16_t>(p.disc_ports.size());
    p.port.DiscTargetCount = static_cast<uint16_t>(p.targets.size());
}

// Builds the complete ioctl view of one host once, at construction. A host with vport >= 0 takes
// the virtual port's names and ID but shares the function's chip, speed and statistics.
IoctlPort build_port(const Sim &sim, const Host &h)
{
    const Adapter &a = sim.fleet().adapters[h.adapter];
    const Function &f = a.functions[h.function];
    const VPort *v = h.vport >= 0 ? &f.vports[static_cast<size_t>(h.vport)] : nullptr;
    IoctlPort p;
    p.host = h.number;
    p.pci = h.pci;

    // Padding to four numbers keeps the indexing below in range: "8.07" gives 8, 7, 0, 0.
    auto ver = version_numbers(a.driver_version);
    ver.resize(4, 0);
    p.specifics.DrvVer = {static_cast<uint8_t>(ver[0]), static_cast<uint8_t>(ver[1]), static_cast<uint8_t>(ver[2]),
                          static_cast<uint8_t>(ver[3]), {}};

    EXT_HBA_NODE &n = p.node;
    std::memcpy(n.WWNN, (v ? v->wwnn : f.wwnn).data(), 8);
    put_text(n.Manufacturer, "Dravik Corporation");
    put_text(n.Model, a.model_name);
    fold_serial(a.serial_num, n.SerialNum);
    put_text(n.DriverVersion, a.driver_version);
    auto fwv = a.firmware.find("fw_version");
    put_text(n.FWVersion, fwv != a.firmware.end() ? fwv->second : "");
    // The boot-image versions the fleet names (as the sysfs attributes carry them).
    if (const std::string *bios = host_value(a, f, "optrom_bios_version"))
        put_text(n.OptRomVersion, *bios);
    put_version(n.BIFwVersion, host_value(a, f, "optrom_fw_version"));
    put_version(n.BIEfiVersion, host_value(a, f, "optrom_efi_version"));
    put_version(n.BIFCodeVersion, host_value(a, f, "optrom_fcode_version"));
    put_version(n.BIMpiFwVersion, host_value(a, f, "mpi_version"));
    put_version(n.BIPepFwVersion, host_value(a, f, "pep_version"));
    // A virtual port reports its index plus one as the port count; a physical one reports how many
    // virtual ports its function has.
    n.PortCount = v ? static_cast<uint16_t>(h.vport + 1) : static_cast<uint16_t>(f.vports.size());
    n.InterfaceType = v ? 3 : 1;
    // OEM boards carry their serial number as text here.
    std::memcpy(n.Reserved, a.serial_num.data(), std::min(a.serial_num.size(), sizeof n.Reserved));

    EXT_HBA_PORT &pt = p.port;
    std::memcpy(pt.WWPN, (v ? v->wwpn : f.wwpn).data(), 8);
    uint32_t id = v ? v->port_id : f.port_id;
    pt.Id[1] = static_cast<uint8_t>(id >> 16);
    pt.Id[2] = static_cast<uint8_t>(id >> 8);
    pt.Id[3] = static_cast<uint8_t>(id);
    pt.State = port_state(f.port_state);
    pt.Mode = 1;
    pt.Topology = topology(f.link_state);
    pt.PortSpeed = speed_code(f.speed);
    pt.PortSupportedSpeed = highest_speed(f.supported_speeds);

    EXT_CHIP &c = p.chip;
    c.VendorId = a.vendor_id;
    c.DeviceId = a.device_id;
    c.SubVendorId = a.subsystem_vendor_id;
    c.SubSystemId = a.subsystem_device_id;
    c.PciBusNumber = f.pci.bus;
    c.PciSlotNumber = f.pci.device;
    // The standard PCI devfn packing: device 3, function 1 gives 3 * 8 + 1 = 25.
    c.PciDevFunc = static_cast<uint16_t>(f.pci.device * 8 + f.pci.function);
    c.DomainNr = f.pci.domain;
    c.FlashBlockSize = driver_block_size(a);
    c.ChipType = f.revision;  // the chip revision, as the PCI configuration space has it

    put_text(p.driver.Version, a.driver_version);
    p.fo.version[0] = 3;
    p.fo.version[2] = 1;
    // The driver version text starts at byte 4 of the failover version record and is cut to 31
    // bytes; bytes 0 and 2 are set just above.
    std::memcpy(p.fo.version.data() + 4, a.driver_version.data(), std::min<size_t>(a.driver_version.size(), 31));
    p.driver.NumOfBus = 1;
    p.driver.TargetsPerBus = 512;
    p.driver.LunsPerTarget = 256;
    p.driver.MaxTransferLen = 0x100000;

    fill_stats(p.stats, f.statistics);
    // Only a physical port gets discovered targets and a function pointer. scsi_passthru searches
    // that function's remote ports, so on a virtual port it finds none and fails.
    if (!v) {
        fill_targets(p, f);
        p.function = &f;
    }

    // The first three numbers of the running firmware version; a missing fw_version leaves the
    // record zero.
    if (fwv != a.firmware.end()) {
        auto fw = version_numbers(fwv->second);
        for (size_t i = 0; i < 3 && i < fw.size(); i++)
            p.fw.Version[i] = static_cast<uint8_t>(fw[i]);
    }
    // Converged chips alone get a region table, so query sub-code 10 answers only for them. The
    // table is an 8-byte head whose first byte is 2, followed by two 24-byte entries, 56 bytes in
    // all. Each entry holds the region in byte 0, flags in bytes 4 and 6, and three version
    // numbers in bytes 8 to 10. A fleet without mpi_version or phy_version gets the fallback
    // texts.
    if (dv_id_in_set(DV_SET_CONVERGED, a.device_id)) {
        // The same running versions the sysfs attributes show, unless the fleet names them.
        auto entry = [&](uint16_t region, const char *key, const char *fallback) {
            auto it = a.firmware.find(key);
            auto v = version_numbers(it != a.firmware.end() ? it->second : fallback);
            v.resize(3, 0);
            std::vector<uint8_t> e(24, 0);
            e[0] = static_cast<uint8_t>(region);
            e[4] = 1; // running
            e[6] = 3;
            for (size_t i = 0; i < 3; i++)
                e[8 + i] = static_cast<uint8_t>(v[i]);
            return e;
        };
        p.region_versions = {2, 0, 0, 0, 0, 0, 0, 0};
        for (const auto &e : {entry(0x40, "mpi_version", "5.6.7"), entry(0x45, "phy_version", "1.4.8")})
            p.region_versions.insert(p.region_versions.end(), e.begin(), e.end());
    }
    return p;
}

// Both header forms behind one face.
struct Header {
    EXT_IOCTL *n = nullptr;
    EXT_IOCTL_O *o = nullptr;

    uint16_t subcode() const { return n ? n->SubCode : o->SubCode; }
    uint16_t instance() const { return n ? n->Instance : o->Instance; }
    void set_instance(uint16_t v) { (n ? n->Instance : o->Instance) = v; }
    uint16_t hba_select() const { return n ? n->HbaSelect : o->HbaSelect; }
    void set_hba_select(uint16_t v) { (n ? n->HbaSelect : o->HbaSelect) = v; }
    uint32_t &status() { return n ? n->Status : o->Status; }
    uint32_t &detail() { return n ? n->DetailStatus : o->DetailStatus; }
    uint32_t &response_len() { return n ? n->ResponseLen : o->ResponseLen; }
    uint32_t request_len() const { return n ? n->RequestLen : o->RequestLen; }
    uint32_t reserved1() const { return n ? n->Reserved1 : o->Reserved1; }
    uint8_t *request() const
    {
        return n ? reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(n->RequestAdr))
                 : static_cast<uint8_t *>(o->RequestAdr);
    }
    uint8_t *response() const
    {
        return n ? reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(n->ResponseAdr))
                 : static_cast<uint8_t *>(o->ResponseAdr);
    }
};

// Writes `data` to the response buffer; a buffer too short gets nothing and
// the length it would need.
void put_response(Header &h, const std::vector<uint8_t> &data, bool variable)
{
    // A buffer that is too short gets status 16 and ResponseLen set to the size it needs, with
    // nothing copied. Otherwise the data is copied; with variable set, ResponseLen shrinks to the
    // data size (a 100-byte buffer given 56 bytes reports 56), and without it the caller's length
    // is left unchanged.
    if (h.response_len() < data.size()) {
        h.status() = kTooSmall;
        h.response_len() = static_cast<uint32_t>(data.size());
        return;
    }
    if (h.response() && !data.empty())
        std::memcpy(h.response(), data.data(), data.size());
    if (variable)
        h.response_len() = static_cast<uint32_t>(data.size());
}

// Copied with memcpy: a sanitized memmove (what the range constructor comes
// to) goes a byte at a time, and a whole-flash request is megabytes.
std::vector<uint8_t> copy_bytes(const uint8_t *p, size_t n)
{
    std::vector<uint8_t> out(n);
    if (n)
        std::memcpy(out.data(), p, n);
    return out;
}

// A null address or a zero length gives an empty vector. Otherwise RequestLen bytes are read from
// the caller's address, so the caller's buffer must really be that long.
std::vector<uint8_t> request_bytes(const Header &h)
{
    if (!h.request() || h.request_len() == 0)
        return {};
    return copy_bytes(h.request(), h.request_len());
}

// The port database for a query type: the targets for the known, visible
// and hidden devices (0x7) and for a query naming none of the kinds; every
// fabric device for the fabric (0x8); nothing on a loop (0x10), as the
// fleet's ports are all on a fabric.
std::vector<uint8_t> port_summary(const IoctlPort &p, uint32_t type, uint32_t room, bool &complete)
{
    constexpr uint32_t kKnown = 0x7, kFabric = 0x8, kLoop = 0x10;
    struct Device {
        const uint8_t *wwnn, *wwpn, *id;
        uint16_t bus, target, loop_id;
        uint32_t flags;
    };
    std::vector<Device> devices;
    // The targets are included for any of the known bits, and also when neither the fabric bit nor
    // the loop bit is set. A fabric query adds the online fabric-only ports after the targets.
    // Type 0 gives the targets, 0x8 gives the targets plus the online fabric ports, and 0x10 alone
    // gives nothing.
    const bool targets = (type & kKnown) || !(type & (kFabric | kLoop));
    if (targets || (type & kFabric))
        for (size_t i = 0; i < p.targets.size(); i++) {
            const EXT_DISC_TARGET &t = p.targets[i];
            devices.push_back({t.WWNN, t.WWPN, t.Id, t.Bus, t.TargetId, t.LoopID,
                               i < p.target_flags.size() ? p.target_flags[i] : 0});
        }
    if (type & kFabric)
        for (const EXT_DISC_PORT &d : p.fabric_only)
            if (d.Status == 0)
                devices.push_back({d.WWNN, d.WWPN, d.Id, 0, d.TargetId, d.LoopID, 0});
    EXT_DEVICEDATA head{};
    head.TotalDevices = static_cast<uint32_t>(devices.size());
    // The entries are cut to what fits after the head: room below the head's size fits none.
    // TotalDevices still counts them all, so a caller can size its next request from it.
    size_t fit = room >= sizeof head ? (room - sizeof head) / sizeof(EXT_DEVICEDATAENTRY) : 0;
    size_t n = std::min(fit, devices.size());
    head.ReturnListEntryCount = static_cast<uint32_t>(n);
    complete = n == devices.size();
    std::vector<uint8_t> out = bytes_of(head);
    for (size_t i = 0; i < n; i++) {
        const Device &d = devices[i];
        EXT_DEVICEDATAENTRY e{};
        std::memcpy(e.NodeWWN, d.wwnn, 8);
        std::memcpy(e.PortWWN, d.wwpn, 8);
        // The 3-byte port ID comes from Id[1..3]; byte 0 of the 4-byte form is not used.
        std::memcpy(e.PortID, d.id + 1, 3);
        e.TargetAddress.Bus = d.bus;
        e.TargetAddress.Target = d.target;
        e.DeviceFlags = d.flags;
        e.LoopID = d.loop_id;
        auto b = bytes_of(e);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Failover requests that begin with the driver instance they are about.
bool failover_by_instance(uint8_t n)
{
    // Covers kFoGetPaths through kFoSetTargets, plus kFoSetLb; these are the requests whose byte 0
    // overrides the bound instance in IoctlDriver::ioctl.
    return (n >= kFoGetPaths && n <= kFoSetTargets) || n == kFoSetLb;
}

// Copies what the response buffer holds of `data`.
void put_fit(Header &h, const std::vector<uint8_t> &data)
{
    // Unlike put_response, a short buffer silently gets a prefix, with no status change and no
    // update of ResponseLen.
    size_t n = std::min<size_t>(data.size(), h.response_len());
    if (h.response() && n)
        std::memcpy(h.response(), data.data(), n);
}

// The request after its 32-byte instance request.
std::vector<uint8_t> after_instance(const Header &h)
{
    auto req = request_bytes(h);
    // A request of 32 bytes or fewer yields an empty list, so a set call carrying only the
    // instance request clears the stored luns or targets.
    if (req.size() <= 32)
        return {};
    return std::vector<uint8_t>(req.begin() + 32, req.end());
}

// The port's failover layer; false for another command.
bool failover(IoctlPort &p, uint8_t number, Header &h)
{
    // The getters of params, stats and version need a buffer large enough for the whole record;
    // paths, luns, targets and lb are truncated to fit. A params set needs at least 64 bytes and
    // keeps exactly the first 64; a shorter request gets status 16 and leaves the old params in
    // place.
    IoctlPort::Failover &fo = p.fo;
    switch (number) {
    case kFoGetParams: put_response(h, fo.params, false); return true;
    case kFoSetParams: {
        auto req = request_bytes(h);
        if (req.size() < 64) {
            h.status() = kTooSmall;
            return true;
        }
        fo.params.assign(req.begin(), req.begin() + 64);
        return true;
    }
    case kFoGetPaths: put_fit(h, fo.paths); return true;
    case kFoSetCurrentPath: fo.current_path = request_bytes(h); return true;
    case kFoGetStats: put_response(h, fo.stats, false); return true;
    case kFoResetStats: std::fill(fo.stats.begin(), fo.stats.end(), 0); return true;
    case kFoGetLuns: put_fit(h, fo.luns); return true;
    case kFoSetLuns: fo.luns = after_instance(h); return true;
    case kFoGetTargets: put_fit(h, fo.targets); return true;
    case kFoSetTargets: fo.targets = after_instance(h); return true;
    case kFoGetVersion: put_response(h, fo.version, false); return true;
    case kFoGetLb: put_fit(h, fo.lb); return true;
    case kFoSetLb: fo.lb = request_bytes(h); return true;
    default: return false;
    }
}

// The built-in answer of the driver model for one request on instance `p`.
// The SCSI pass-through, by target ID (sub-code 0) or by the target's port
// name (1, and 2 for 16-byte commands): the fleet's logical units answer
// (sim/sim_scsi.h). A target's CHECK CONDITION comes back as extended status
// 15 with the SCSI status in the detail and the sense in the request record,
// its BUSY as the driver's busy status; an address that names no remote port
// of the port fails.
void scsi_passthru(IoctlPort &p, Header &h)
{
    constexpr uint32_t kScsiStatus = 15;
    constexpr uint8_t kScsiBusy = 0x08;
    auto req = request_bytes(h);
    EXT_SCSI_PASSTHRU pass{};
    // The request must hold a whole EXT_SCSI_PASSTHRU record. A sub-code above DV_SC_SCSI3 gets
    // status 12, and an empty or oversized CDB fails.
    if (req.size() < sizeof pass || !h.request()) {
        h.status() = kFailed;
        return;
    }
    std::memcpy(&pass, req.data(), sizeof pass);
    const uint16_t sub = h.subcode();
    if (sub > DV_SC_SCSI3 || pass.CdbLength == 0 || pass.CdbLength > sizeof pass.Cdb) {
        h.status() = sub > DV_SC_SCSI3 ? kBadSubcode : kFailed;
        return;
    }
    const RemotePort *rport = nullptr;
    size_t index = 0;
    // The first remote port that matches wins. By-address requests compare target IDs; the other
    // sub-codes compare the record's destination WWPN with the port's.
    for (size_t i = 0; p.function && i < p.function->rports.size() && !rport; i++) {
        const RemotePort &r = p.function->rports[i];
        if (sub == DV_SC_SCSI_BY_ADDR ? pass.TargetAddr.Target == target_of(r, i)
                                      : std::memcmp(pass.FCScsiAddr.DestAddr.WWPN, r.wwpn.data(), 8) == 0) {
            rport = &r;
            index = i;
        }
    }
    if (!rport || rport->roles.find("Target") == std::string::npos) {
        h.status() = kFailed;
        return;
    }
    const LunAddress at =
        lun_address(p.host, *rport, index, sub == DV_SC_SCSI_BY_ADDR ? pass.TargetAddr.Lun : pass.FCScsiAddr.Lun);
    const SgAnswer a =
        lun_answer(at, {pass.Cdb, pass.Cdb + pass.CdbLength}, p.tur_seen[{index, at.lun}]);
    if (a.status == kScsiBusy) {
        h.status() = kBusy;
        return;
    }
    if (a.status != 0) {
        h.status() = kScsiStatus;
        h.detail() = a.status;
        // The sense is cut to the smallest of three limits: what the unit returned, the caller's
        // SenseLength and the size of the record's buffer. The updated record is then written back
        // over the caller's request buffer.
        const size_t n = std::min<size_t>({a.sense.size(), pass.SenseLength, sizeof pass.SenseData});
        std::memset(pass.SenseData, 0, sizeof pass.SenseData);
        if (n)
            std::memcpy(pass.SenseData, a.sense.data(), n);
        pass.SenseLength = static_cast<uint16_t>(n);
        std::memcpy(h.request(), &pass, sizeof pass);
        h.response_len() = 0;
        return;
    }
    size_t moved = 0;
    // Data moves only for direction 1 with data from the unit, cut to the response buffer;
    // ResponseLen always reports the bytes moved, which is 0 for any other direction.
    if (pass.Direction == 1 && a.din && h.response()) {
        moved = std::min<size_t>(a.din->size(), h.response_len());
        if (moved)
            std::memcpy(h.response(), a.din->data(), moved);
    }
    h.response_len() = static_cast<uint32_t>(moved);
}

// The failover numbers are tried first. Every case that handles its request returns; an unhandled
// sub-code breaks out of its switch, and such a sub-code or an unlisted number ends at status 12
// below.
void builtin(IoctlPort &p, uint8_t number, Header &h)
{
    uint16_t sub = h.subcode();
    if (failover(p, number, h))
        return;
    switch (number) {
    case kSpecifics:
        put_response(h, bytes_of(p.specifics), false);
        return;
    case DV_CC_SCSI_PASSTHRU:
        scsi_passthru(p, h);
        return;
    case kQuery:
        switch (sub) {
        case 1: put_response(h, bytes_of(p.node), false); return;
        case 2: put_response(h, bytes_of(p.port), false); return;
        case 3:
            // Queries 3 and 4 index the discovered ports and the targets by the header's Instance
            // field, not by the bound port; an index past the end fails.
            if (h.instance() >= p.disc_ports.size())
                h.status() = kFailed;
            else
                put_response(h, bytes_of(p.disc_ports[h.instance()]), false);
            return;
        case 4:
            if (h.instance() >= p.targets.size())
                h.status() = kFailed;
            else
                put_response(h, bytes_of(p.targets[h.instance()]), false);
            return;
        case 8: put_response(h, bytes_of(p.chip), false); return;
        case 9: put_response(h, bytes_of(p.cna), false); return;
        case 10:
            if (p.region_versions.empty())
                break;
            put_response(h, p.region_versions, false);
            return;
        }
        break;
    case kQueryStats:
        switch (sub) {
        case 6: put_response(h, bytes_of(p.driver), false); return;
        case 7: put_response(h, bytes_of(p.fw), false); return;
        case 3:
        case 9:
        case 0x70: put_response(h, bytes_of(p.stats), false); return;
        case 0x6A: {
            // As many entries as the buffer holds; too small for all: status 16.
            bool complete = true;
            // The query type is the request's first four bytes; a shorter request leaves it 0,
            // which port_summary treats as asking for the targets.
            auto req = request_bytes(h);
            uint32_t type = 0;
            if (req.size() >= sizeof type)
                std::memcpy(&type, req.data(), sizeof type);
            auto data = port_summary(p, type, h.response_len(), complete);
            put_response(h, data, true);
            if (!complete)
                h.status() = kTooSmall;
            return;
        }
        case 0xB: put_response(h, p.dcbx, true); return;
        case DV_SC_BBCR_DATA: put_response(h, bytes_of(p.bbcr), false); return;
        case DV_SC_PRIV_STATS: {
            // The block fills the caller's buffer, zeros past what the port holds.
            std::vector<uint8_t> block(h.response_len(), 0);
            std::copy_n(p.priv_stats.begin(), std::min(block.size(), p.priv_stats.size()), block.begin());
            put_response(h, block, false);
            return;
        }
        }
        break;
    case kWwpnToScsi: {
        // The first target whose WWPN equals the request's first 8 bytes answers with its bus and
        // target ID; no match, or a request under 8 bytes, fails.
        auto req = request_bytes(h);
        if (req.size() >= 8)
            for (const EXT_DISC_TARGET &t : p.targets)
                if (std::memcmp(t.WWPN, req.data(), 8) == 0) {
                    EXT_SCSI_ADDR a{};
                    a.Bus = t.Bus;
                    a.Target = t.TargetId;
                    put_response(h, bytes_of(a), false);
                    return;
                }
        h.status() = kFailed;
        return;
    }
    case kFru:
        if (sub == 1) {
            // Sub-code 1 only records the request's bytes for later inspection; nothing is written
            // back.
            p.fru_lists.push_back(request_bytes(h));
            return;
        }
        if (sub == 2 || sub == 3) {
            // The register 0xE0: a read answers the record with its value, a
            // write takes the record's value.
            auto req = request_bytes(h);
            dva_status_reg reg{};
            if (req.size() < sizeof reg) {
                h.status() = kFailed;
                return;
            }
            std::memcpy(&reg, req.data(), sizeof reg);
            if (reg.field_address.device_address != 0xE0) {
                h.status() = kFailed;
                return;
            }
            if (sub == 3) {
                p.fru_status = reg.status_reg;
                p.fru_status_writes.push_back(reg.status_reg);
                return;
            }
            reg.status_reg = p.fru_status;
            put_response(h, bytes_of(reg), false);
            return;
        }
        break;
    case kVorda: {
        // A request under 28 bytes fails and is not recorded; every other request is recorded
        // whatever its sub-code. Sub-code 2 echoes the request with its first four bytes replaced
        // by vorda_fw_version; 1, 3 and 4 succeed silently, and any other value falls through to
        // status 12.
        auto req = request_bytes(h);
        if (req.size() < 28) {
            h.status() = kFailed;
            return;
        }
        p.vorda_requests.push_back(req);
        if (sub == 2) {
            std::vector<uint8_t> rec(req);
            std::memcpy(rec.data(), &p.vorda_fw_version, 4);
            put_response(h, rec, false);
            return;
        }
        if (sub >= 1 && sub <= 4)
            return;
        break;
    }
    case DV_CC_GET_FW_DUMP:
    case DV_CC_FCE: {
        const std::vector<uint8_t> &taken = number == DV_CC_FCE ? p.fce : p.fw_dump;
        // An empty capture answers status 23, with nothing written; otherwise the captured bytes
        // are returned at their own length.
        if (taken.empty()) {
            h.status() = kNothing;
            return;
        }
        put_response(h, taken, true);
        return;
    }
    case DV_CC_PORT_PARAM: {
        // The record goes both ways: mode 0 asks the target's rate, any
        // other sets it.
        auto req = request_bytes(h);
        dva_port_param param{};
        if (req.size() < sizeof param) {
            h.status() = kFailed;
            return;
        }
        std::memcpy(&param, req.data(), sizeof param);
        // Speeds are remembered per destination WWPN, taken from the first 8 bytes of the address.
        // A get for a WWPN that was never set answers 0.
        std::array<uint8_t, 8> wwpn{};
        std::memcpy(wwpn.data(), &param.fc_scsi_addr.dest_addr, wwpn.size());
        if (param.mode != 0) {
            p.link_speeds[wwpn] = param.speed;
        } else {
            auto it = p.link_speeds.find(wwpn);
            param.speed = it == p.link_speeds.end() ? 0 : it->second;
        }
        put_response(h, bytes_of(param), false);
        return;
    }
    case DV_CC_BOARD_TEMP: put_response(h, bytes_of(p.temp), false); return;
    case DV_CC_GET_QOS: put_response(h, p.qos_config, true); return;
    case DV_CC_SERDES_PARAMS: put_response(h, p.serdes_params, true); return;
    case DV_CC_SERDES_REG:
    case DV_CC_SERDES_REG_EX: {
        // Command 1 reads, 2 writes; the record comes back with the value.
        auto req = request_bytes(h);
        const bool ex = number == DV_CC_SERDES_REG_EX;
        // Each form needs its whole record. Command 2 stores the value before the read-back, so a
        // write returns what it stored; every other command only reads. The short form cuts the
        // stored value to 16 bits.
        if (req.size() < (ex ? sizeof(dva_serdes_reg_ex) : sizeof(dva_serdes_reg))) {
            h.status() = kFailed;
            return;
        }
        if (ex) {
            dva_serdes_reg_ex r{};
            std::memcpy(&r, req.data(), sizeof r);
            const uint32_t addr = r.addr; // packed fields: copies, no references
            if (r.cmd == 2)
                p.serdes[addr] = r.val;
            r.val = p.serdes[addr];
            put_response(h, bytes_of(r), false);
        } else {
            dva_serdes_reg r{};
            std::memcpy(&r, req.data(), sizeof r);
            if (r.cmd == 2)
                p.serdes[r.addr] = r.val;
            r.val = static_cast<uint16_t>(p.serdes[r.addr]);
            put_response(h, bytes_of(r), false);
        }
        return;
    }
    case kLunQosEnable: put_response(h, {p.lun_qos_enable}, true); return;
    case kLunQosGet: put_response(h, p.lun_qos, true); return;
    case kLunQosSet: p.lun_qos = request_bytes(h); return;
    case kFlashCaps:
        // Sub-code 1 packs the port's capabilities and outage into the 32-byte record. Sub-code 2
        // needs the whole record, and gets status 16 if it is shorter; the reserved bytes are
        // ignored.
        if (sub == 1) {
            Caps c{};
            c.capabilities = p.capabilities;
            c.outage_duration = p.outage;
            put_response(h, bytes_of(c), false);
            return;
        }
        if (sub == 2) {
            auto req = request_bytes(h);
            if (req.size() < sizeof(Caps)) {
                h.status() = kTooSmall;
                return;
            }
            Caps c;
            std::memcpy(&c, req.data(), sizeof c);
            p.capabilities = c.capabilities;
            p.outage = c.outage_duration;
            return;
        }
        break;
    }
    h.status() = kBadSubcode;
}

// The commands that reach the host's state shared with its sysfs face: the
// beacon and the transceiver pages. False for any other command.
bool host_feature(Sim &sim, IoctlPort &p, uint8_t number, Header &h)
{
    // The beacon is shared with the host's other faces through sim.beacon, so an ioctl set is
    // visible there. A set accepts only the on and off states, and fails if the beacon refuses the
    // change.
    const bool beacon = (number == DV_CC_BEACON_GET || number == DV_CC_BEACON_SET) && h.subcode() == DV_SC_BEACON;
    if (beacon && number == DV_CC_BEACON_GET) {
        EXT_BEACON_CONTROL b{};
        b.State = sim.beacon(p.host).on() ? DV_BEACON_ON : DV_BEACON_OFF;
        put_response(h, bytes_of(b), false);
        return true;
    }
    if (beacon) {
        auto req = request_bytes(h);
        EXT_BEACON_CONTROL b{};
        if (req.size() < sizeof b) {
            h.status() = kFailed;
            return true;
        }
        std::memcpy(&b, req.data(), sizeof b);
        if ((b.State != DV_BEACON_ON && b.State != DV_BEACON_OFF) || !sim.beacon(p.host).set(b.State == DV_BEACON_ON))
            h.status() = kFailed;
        return true;
    }
    if (number == DV_CC_GET_SFP) {
        // The transceiver answer is the 256 bytes read at 0xA0 followed by those read at 0xA2,
        // returned only if the buffer holds both.
        std::vector<uint8_t> pages = sim.i2c(p.host).get(0xA0, 0, 256);
        std::vector<uint8_t> a2 = sim.i2c(p.host).get(0xA2, 0, 256);
        pages.insert(pages.end(), a2.begin(), a2.end());
        put_response(h, pages, false);
        return true;
    }
    return false;
}

// Numbers accepted without a script; the failover numbers are accepted by the range from
// kFoGetParams to kFoSetLb.
bool known_number(uint8_t n)
{
    switch (n) {
    case kHostCount:
    case kSetInstance:
    case kSpecifics:
    case kWwpnToScsi:
    case kQuery:
    case kQueryStats:
    case DV_CC_SCSI_PASSTHRU:
    case kFlashCaps:
    case kFru:
    case kVorda:
    case kI2c:
    case kLunQosEnable:
    case kLunQosGet:
    case kLunQosSet:
    case DV_CC_BEACON_SET:
    case DV_CC_GET_SFP:
    case DV_CC_GET_FW_DUMP:
    case DV_CC_PORT_PARAM:
    case DV_CC_BOARD_TEMP:
    case DV_CC_SERDES_PARAMS:
    case DV_CC_FCE:
    case DV_CC_SERDES_REG:
    case DV_CC_SERDES_REG_EX:
    case DV_CC_GET_QOS: return true;
    default: return n >= kFoGetParams && n <= kFoSetLb;
    }
}

// One node: a driver and the header form it takes. The open's state is the
// instance it is bound to.
class IoctlNode : public NodeHandler {
public:
    // Each open starts unbound with state -1; a successful kSetInstance writes the instance into
    // that state, and later calls on the same open are routed there.
    IoctlNode(std::shared_ptr<IoctlDriver> d, std::string driver, bool new_form)
        : d_(std::move(d)), driver_(std::move(driver)), new_form_(new_form)
    {
    }
    int open(OpenFile &f) override
    {
        f.state = std::make_shared<int>(-1);
        return 0;
    }
    int ioctl(OpenFile &f, unsigned long req, void *arg) override
    {
        return d_->ioctl(driver_, new_form_, f, req, arg);
    }

private:
    std::shared_ptr<IoctlDriver> d_;
    std::string driver_;
    bool new_form_;
};

char hex_digit(unsigned v)
{
    return "0123456789abcdef"[v & 0xF];
}

// Lowercase hex with no leading zeros; 0 gives "0" and 0x1C gives "1c". These texts build the
// fault keys, such as "ioctl:0x1c:2".
std::string hex(unsigned v)
{
    std::string s;
    do {
        s.insert(s.begin(), hex_digit(v));
        v >>= 4;
    } while (v);
    return s;
}

} // namespace

// Takes the character at index 7 minus 'A', times 100000, plus the run of digits that starts at
// index 8. For "XXXXXXXC01235" this is 2 * 100000 + 1235 = 201235 = 0x031213. The result is stored
// as bits 16-23, then bits 0-7, then bits 8-15, which gives 03 13 12 00. An index past the end
// reads as a zero byte.
void fold_serial(const std::string &serial, uint8_t out[4])
{
    std::memset(out, 0, 4);
    if (serial.empty())
        return;
    auto at = [&](size_t i) { return i < serial.size() ? serial[i] : '\0'; };
    uint32_t n = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(at(7)) - 'A') * 100000);
    uint32_t tail = 0;
    for (size_t i = 8; i < serial.size() && std::isdigit(static_cast<unsigned char>(serial[i])); i++)
        tail = tail * 10 + static_cast<uint32_t>(serial[i] - '0');
    n += tail;
    out[0] = static_cast<uint8_t>(n >> 16);
    out[1] = static_cast<uint8_t>(n);
    out[2] = static_cast<uint8_t>(n >> 8);
}

// The number in decimal-digit nibbles: "16 Gbit" gives 1 * 16 + 6 = 0x16. An unparsable text, or
// one above 99, gives 0.
uint8_t speed_code(const std::string &text)
{
    unsigned n = 0;
    if (std::sscanf(text.c_str(), " %u", &n) != 1 || n > 99)
        return 0;
    return static_cast<uint8_t>((n / 10) * 16 + n % 10);
}

// Only ioctl-transport hosts get a port. Each host is appended to its driver's list in sim.hosts()
// order, and its index in that list is the instance number that HbaSelect and kSetInstance use.
IoctlDriver::IoctlDriver(Sim &sim) : sim_(sim)
{
    for (const Host &h : sim.hosts()) {
        const Adapter &a = sim.fleet().adapters[h.adapter];
        if (a.transport != Transport::ioctl_new && a.transport != Transport::ioctl_old)
            continue;
        ports_[h.number] = build_port(sim, h);
        drivers_[a.driver].hosts.push_back(h.number);
    }
}

// Throws for a host with no ioctl port. The reference is returned after the lock is released.
IoctlPort &IoctlDriver::port(int host)
{
    std::lock_guard lk(mu_);
    auto it = ports_.find(host);
    if (it == ports_.end())
        throw std::out_of_range("dvsim: no ioctl port for host " + std::to_string(host));
    return it->second;
}

IoctlDriverModel &IoctlDriver::driver(const std::string &name)
{
    std::lock_guard lk(mu_);
    // operator[] creates an empty model for a driver name not seen before.
    return drivers_[name];
}

bool IoctlDriver::scripted(uint8_t number) const
{
    std::lock_guard lk(mu_);
    return scripts_.count(number) != 0;
}

void IoctlDriver::on(uint8_t number, IoctlScript script)
{
    std::lock_guard lk(mu_);
    // Replaces any script already set for the number; a scripted number is accepted even when
    // known_number rejects it.
    scripts_[number] = std::move(script);
}

void IoctlDriver::clear_scripts()
{
    std::lock_guard lk(mu_);
    scripts_.clear();
}

std::vector<IoctlRequest> IoctlDriver::requests() const
{
    std::lock_guard lk(mu_);
    return requests_;
}

size_t IoctlDriver::count(uint8_t number) const
{
    std::lock_guard lk(mu_);
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const IoctlRequest &r) { return r.number == number; }));
}

void IoctlDriver::clear_requests()
{
    std::lock_guard lk(mu_);
    requests_.clear();
    // Bumping clears_ stops a call still in flight from moving its request bytes into an entry of
    // the new log.
    ++clears_;
}

int IoctlDriver::ioctl(const std::string &driver, bool new_form, OpenFile &f, unsigned long req, void *arg)
{
    uint32_t code = static_cast<uint32_t>(req);
    // The LUN QoS commands come as bare numbers on the new node and as
    // 0xC00800nn on the old one.
    uint32_t bare = code & 0xFF;
    // The LUN QoS numbers are accepted only in their exact form for the node: the bare number on a
    // new-form node, 0xC00800nn on an old-form one. Any other code must have 0x79 in its second
    // byte, both direction bits set, and a size field equal to the node's header size.
    bool lun_qos = (bare == kLunQosEnable || bare == kLunQosGet || bare == kLunQosSet) &&
                   code == (new_form ? bare : (0xC0080000u | bare));
    if (lun_qos) {
        if (!arg)
            return -EINVAL;
    } else {
        if (((code >> 8) & 0xFF) != 0x79 || (code >> 30) != 3)
            return -ENOTTY;
        uint32_t size = (code >> 16) & 0x3FFF;
        if (size != (new_form ? sizeof(EXT_IOCTL) : 8u) || !arg)
            return -EINVAL;
    }
    Header h;
    if (new_form)
        h.n = static_cast<EXT_IOCTL *>(arg);
    else
        h.o = static_cast<EXT_IOCTL_O *>(arg);
    const uint8_t *sig = new_form ? h.n->Signature : h.o->Signature;
    uint16_t version = new_form ? h.n->Version : h.o->Version;
    // The header's signature and version must match its form, otherwise EINVAL is returned before
    // anything is logged.
    if (std::memcmp(sig, DV_IOCTL_SIGNATURE, sizeof DV_IOCTL_SIGNATURE) != 0 ||
        version != (new_form ? DV_IOCTL_VERSION_NEW : DV_IOCTL_VERSION_OLD))
        return -EINVAL;
    uint8_t number = static_cast<uint8_t>(code & 0xFF);
    if (!known_number(number) && !scripted(number))
        return -ENOTTY;

    // An open state that is not set gives a null pointer, and the request then counts as unbound
    // (-1).
    auto bound = std::static_pointer_cast<int>(f.state);
    std::unique_lock lk(mu_);
    IoctlRequest r;
    r.driver = driver;
    r.new_form = new_form;
    r.code = req;
    r.number = number;
    r.subcode = h.subcode();
    r.instance = h.instance();
    r.hba_select = h.hba_select();
    r.request_len = h.request_len();
    r.response_len = h.response_len();
    r.bound = bound ? *bound : -1;
    r.offset = h.reserved1();
    r.bare = lun_qos;
    // The request bytes are copied once: the answer reads them, then they
    // move into the call's log entry (made now, so that the log keeps the
    // order in which requests came) on every way out.
    requests_.push_back(r);
    r.request = request_bytes(h);
    struct ToLog {
        IoctlDriver &d;
        std::unique_lock<std::mutex> &lk;
        size_t at;
        uint64_t clears;
        std::vector<uint8_t> &bytes;
        // Runs on every return from the call, fault and script returns included. It retakes the
        // lock if it was released, and moves the bytes only if no clear happened and the entry
        // still exists. r is declared before to_log, so the bytes it refers to outlive this
        // destructor.
        ~ToLog()
        {
            if (!lk.owns_lock())
                lk.lock();
            if (d.clears_ == clears && at < d.requests_.size())
                d.requests_[at].request = std::move(bytes);
        }
    } to_log{*this, lk, requests_.size() - 1, clears_, r.request};

    // Creates an empty model for a driver with no ioctl hosts; a call on it then finds no
    // instance.
    IoctlDriverModel &model = drivers_[driver];
    h.status() = kOk;
    h.detail() = 0;

    // The instance a request goes to (none for the two node-wide requests).
    IoctlPort *p = nullptr;
    bool node_wide = number == kHostCount || number == kSetInstance;
    if (!node_wide) {
        // The bound instance wins over HbaSelect, and a failover request's byte 0 wins over both.
        // With hosts {5, 7}, an unbound open and HbaSelect 1, the call goes to host 7's port. An
        // index past the list leaves p null, and the answer is then status 1.
        int inst = r.bound >= 0 ? r.bound : r.hba_select;
        // The failover layer's per-port requests name their driver instance
        // in byte 0, whatever port the node is bound to.
        if (failover_by_instance(number) && !r.request.empty())
            inst = r.request[0];
        if (static_cast<size_t>(inst) < model.hosts.size())
            p = &ports_[model.hosts[static_cast<size_t>(inst)]];
    }
    // The driver model's own answer.
    auto answer = [&] {
        if (number == kHostCount) {
            // The model's host_count, when it is set, replaces the real number of instances in the
            // answer.
            h.set_instance(model.host_count ? *model.host_count : static_cast<uint16_t>(model.hosts.size()));
        } else if (number == kSetInstance) {
            uint16_t inst = h.instance();
            // An instance out of range, or one marked unbindable, fails without changing the
            // binding. Otherwise the open is bound to it and HbaSelect returns that instance's
            // host number.
            if (inst >= model.hosts.size() || model.unbindable.count(inst)) {
                h.status() = kFailed;
                return;
            }
            if (bound)
                *bound = inst;
            h.set_hba_select(static_cast<uint16_t>(model.hosts[inst]));
        } else if (!p) {
            h.status() = kFailed;
        } else if (host_feature(sim_, *p, number, h)) {
            // answered from the host's state that sysfs shows too
        } else if (number == kI2c) {
            // The host's I2C devices, shared with the netlink and bsg faces.
            auto req = request_bytes(h);
            dva_i2c_access a{};
            // Only sub-codes 1 and 2 are valid, and others get status 12; a request shorter than
            // the record fails. Only sub-code 2 writes the exchanged record back.
            if (req.size() < sizeof a || (r.subcode != 1 && r.subcode != 2)) {
                h.status() = r.subcode != 1 && r.subcode != 2 ? kBadSubcode : kFailed;
                return;
            }
            std::memcpy(&a, req.data(), sizeof a);
            if (!sim_.i2c(p->host).exchange(a, r.subcode == 1)) {
                h.status() = kFailed;
                return;
            }
            if (r.subcode == 2)
                put_response(h, bytes_of(a), false);
        } else {
            builtin(*p, number, h);
        }
    };

    // Faults, then scripts, then the model.
    std::string pci = p ? p->pci : "";
    r.pci = pci;
    // The lock is released while faults are looked up and taken again before shared state is
    // touched. The keys are tried from the most specific down: number 0x26 with sub-code 1 asks
    // for "ioctl:0x26:1", then "ioctl:0x26", then "flash_caps.get".
    lk.unlock();
    std::string key = "ioctl:0x" + hex(number);
    Fault fault = sim_.fault(key + ":" + hex(r.subcode), pci);
    if (!fault)
        fault = sim_.fault(key, pci);
    if (!fault && number == kFlashCaps && (r.subcode == 1 || r.subcode == 2)) // whatever the transport
        fault = sim_.fault(r.subcode == 1 ? "flash_caps.get" : "flash_caps.set", pci);
    lk.lock();
    // A busy fault answers status 2 with no data. Extended status 7 or 8 answers with the data
    // first. A refusal returns EPERM, and other faults return their errno. corrupt_read lets the
    // call go on and damages the answer afterwards.
    switch (fault.kind) {
    case Fault::Kind::none:
    case Fault::Kind::corrupt_read:
        break;
    case Fault::Kind::busy:
        h.status() = kBusy;
        return 0;
    case Fault::Kind::ext_status:
        // Overrun and underrun complete with the data.
        if (fault.status == 7 || fault.status == 8)
            answer();
        h.status() = fault.status;
        return 0;
    case Fault::Kind::refuse:
        return -EPERM;
    default:
        return -fault.as_errno();
    }

    auto script = scripts_.find(number);
    if (script != scripts_.end()) {
        // The script sees the logged request. builtin_data runs the model's answer first, and the
        // script's response is then laid over it, cut to the buffer. The script's status, detail
        // and optional length replace the header's, and a nonzero error becomes the negative
        // return. A corrupt_read fault is not applied on this path.
        IoctlAnswer a = script->second(r);
        if (a.builtin_data)
            answer();
        if (a.response) {
            size_t n = std::min<size_t>(a.response->size(), h.response_len());
            if (h.response() && n)
                std::memcpy(h.response(), a.response->data(), n);
        }
        if (a.response_into && h.response())
            a.response_into({h.response(), h.response_len()});
        if (a.request_back) {
            size_t n = std::min<size_t>(a.request_back->size(), h.request_len());
            if (h.request() && n)
                std::memcpy(h.request(), a.request_back->data(), n);
        }
        h.status() = a.status;
        h.detail() = a.detail;
        if (a.response_len)
            h.response_len() = *a.response_len;
        return a.error ? -a.error : 0;
    }
    answer();
    if (fault.kind == Fault::Kind::corrupt_read && h.response())
        fault.corrupt({h.response(), r.response_len});
    return 0;
}

std::shared_ptr<IoctlDriver> install_ioctl_driver(Sim &sim)
{
    auto d = std::make_shared<IoctlDriver>(sim);
    std::set<std::string> done;
    bool esx_old = false;
    for (const Adapter &a : sim.fleet().adapters) {
        // One node per pair of driver and transport, even when several adapters share it. A
        // new-form driver gets a character device and its own /dev/char/vmkdriver node. An
        // old-form driver takes over its /proc node only if that node already exists, and only the
        // first old-form driver seen also gets HbaApiDev.
        if (!done.insert(a.driver + transport_name(a.transport)).second)
            continue;
        if (a.transport == Transport::ioctl_new) {
            auto node = std::make_shared<IoctlNode>(d, a.driver, true);
            sim.register_chrdev(a.driver, node);
            sim.add_node(std::string("/dev/char/vmkdriver/") + a.driver, node);
        } else if (a.transport == Transport::ioctl_old) {
            auto node = std::make_shared<IoctlNode>(d, a.driver, false);
            if (dev_t dev = sim.node_dev("/proc/scsi/" + a.driver + "/HbaApiNode"))
                sim.set_device_handler(dev, node);
            if (!esx_old) {
                sim.add_node("/dev/char/vmkdriver/HbaApiDev", node);
                esx_old = true;
            }
        }
    }
    install_ioctl_flash(sim, *d);
    // The running firmware attributes, when nonzero, become the capabilities of each physical
    // ioctl host; this runs after install_ioctl_flash. port() cannot throw here, because only
    // ioctl hosts are visited.
    for (const Host &h : sim.hosts()) {
        const Adapter &a = sim.fleet().adapters[h.adapter];
        const bool ioctl = a.transport == Transport::ioctl_new || a.transport == Transport::ioctl_old;
        if (ioctl && h.physical && a.running_fw_attributes)
            d->port(h.number).capabilities = a.running_fw_attributes;
    }
    return d;
}

} // namespace dvsim
