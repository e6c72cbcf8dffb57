/*
 * Builds a simulated sysfs tree for a fleet of Fibre Channel adapters below a top folder, and
 * lists the /dev nodes that go with it. lay_out gives each host its number, then writes each PCI
 * function, its physical SCSI/FC host, remote ports, LUNs and virtual ports, and finally the NVMe
 * controllers. Writer turns paths relative to the top into files, folders and sysfs-style relative
 * links, and makes parent folders on demand. dev_nodes and for_each_nvme take nvmeK numbers from
 * the same each_controller walk, so the tree and /dev agree. add_vport and remove_vport later
 * change one virtual port, using the Host that lay_out returned.
 */
#include "sim/tree.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "sdmapi/dv_ids.h"

namespace dvsim::tree {

namespace {

// Four hex digits with a 0x prefix, zero-padded: 4 gives "0x0004". Values above 0xFFFF print more
// digits.
std::string hex4(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%04x", v);
    return b;
}

// Keeps only the low 24 bits, so 0x12345678 prints as "0x345678".
std::string port_id_text(uint32_t id)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%06x", id & 0xFFFFFF);
    return b;
}

// The "major:minor" text of a dev attribute, for example "8:16".
std::string dev_text(dev_t d)
{
    return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

// Everything before the last slash: "a/b/c" gives "a/b". Both "x" and "/x" give "".
std::string parent_of(const std::string &p)
{
    auto s = p.find_last_of('/');
    return s == std::string::npos ? "" : p.substr(0, s);
}

// Every path given to Writer is relative to top_. Parent folders are made as needed, so callers
// may write in any order.
class Writer {
public:
    explicit Writer(std::string top) : top_(std::move(top)) {}

    void dir(const std::string &rel) { make_dirs(top_ + "/" + rel); }

    // A text attribute as the kernel shows it: the value and a newline.
    void attr(const std::string &rel, const std::string &value, mode_t mode = 0444)
    {
        // Adds a newline only when one is missing: "Active" becomes "Active\n" and "" becomes
        // "\n".
        std::string v = value;
        if (v.empty() || v.back() != '\n')
            v += '\n';
        raw(rel, v, mode);
    }

    // Writes the bytes unchanged, with no newline added. Used for binary config space and for
    // empty write-only attributes.
    void raw(const std::string &rel, const std::string &contents, mode_t mode)
    {
        make_dirs(parent_of(top_ + "/" + rel));
        write_file(top_ + "/" + rel, contents, mode);
    }

    // Writes fleet-given attributes with mode 0644. write_file truncates, so a name given here
    // replaces a default that was written earlier.
    void attrs(const std::string &dir_rel, const Attrs &a)
    {
        for (const auto &[name, value] : a)
            attr(dir_rel + "/" + name, value, 0644);
    }

    // A link at `link_rel` to `target_rel`, relative as sysfs makes them.
    void link(const std::string &link_rel, const std::string &target_rel)
    {
        // One "../" climbs from the link's folder plus one more per slash in it, which reaches the
        // top. For "class/fc_host/host3" the folder "class/fc_host" gives "../../", so the target
        // is read relative to the top.
        std::string from = parent_of(link_rel);
        std::string up;
        if (!from.empty()) {
            up = "../";
            for (char c : from)
                if (c == '/')
                    up += "../";
        }
        make_dirs(parent_of(top_ + "/" + link_rel));
        std::string at = top_ + "/" + link_rel;
        ::unlink(at.c_str());
        // The old link is removed first, so writing the same link again (a vport re-added) does
        // not fail on an existing name.
        if (::symlink((up + target_rel).c_str(), at.c_str()) != 0)
            throw std::runtime_error("dvsim: cannot link " + at);
    }

private:
    std::string top_;
};

// Type 0 configuration space: IDs, revision, class code Fibre Channel. The
// 4096-byte forms carry a capability list: power management at 0x40, then
// PCI Express at 0x60 (or, cyclic, MSI at 0x60 leading back to 0x40).
std::string config_space(const Adapter &a, const Function &f)
{
    // Legacy functions get 256 bytes, all others 4096. put16 stores values little-endian, low byte
    // first.
    std::string c(f.config == "legacy" ? 256 : 4096, '\0');
    auto put16 = [&](size_t at, uint16_t v) {
        c[at] = static_cast<char>(v & 0xFF);
        c[at + 1] = static_cast<char>(v >> 8);
    };
    put16(0x00, a.vendor_id);
    put16(0x02, a.device_id);
    c[0x08] = static_cast<char>(f.revision);
    c[0x0B] = 0x0C; // serial bus controller
    c[0x0A] = 0x04; // Fibre Channel
    put16(0x2C, a.subsystem_vendor_id);
    put16(0x2E, a.subsystem_device_id);
    // Legacy space has no capability list and its status bit stays clear.
    if (f.config == "legacy")
        return c;
    // Status bit 4 says a capability list exists. The pointer at 0x34 names its first entry at
    // 0x40.
    put16(0x06, 0x0010); // status: capability list
    c[0x34] = 0x40;
    c[0x40] = 0x01; // power management
    // Power management's next pointer leads to the entry at 0x60.
    c[0x41] = 0x60;
    // With "cyclic" the list runs 0x40, 0x60, 0x40 and so on, and has no end.
    if (f.config == "cyclic") {
        c[0x60] = 0x05; // MSI, pointing back at the first capability
        c[0x61] = 0x40;
        return c;
    }
    // A next pointer of 0 ends the list. link_cap and link_status go at offsets 0x0C and 0x12 of
    // the PCI Express capability; only the low 16 bits of link_cap are written.
    c[0x60] = 0x10; // PCI Express
    c[0x61] = 0x00;
    put16(0x60 + 0x0C, f.link_cap);
    put16(0x60 + 0x12, f.link_status);
    return c;
}

// What a start-up of the engine reads of every SCSI host, so that a fleet
// needs to give only what a test is about.
void scsi_host_defaults(Writer &w, const std::string &dir, const Adapter &a)
{
    // The caller writes the fleet's own attributes afterwards (a.firmware, then scsi_host), and
    // these replace any default of the same name. A device ID in both sets ends with the second
    // block's mpi_version.
    w.attr(dir + "/fw_state", "0x3 0x0 0x0 0x0 0x0 0x0");
    w.attr(dir + "/optrom_bios_version", "3.65");
    w.attr(dir + "/optrom_efi_version", "7.05");
    w.attr(dir + "/optrom_fcode_version", "4.12");
    w.attr(dir + "/optrom_fw_version", "9.08.02");
    w.attr(dir + "/total_trc_aborts", "0x0");
    w.attr(dir + "/diag_requests", "0");
    w.attr(dir + "/diag_megabytes", "0");
    if (dv_id_in_set(DV_SET_MPI_PEP, a.device_id)) {
        w.attr(dir + "/mpi_version", "1.2.3");
        w.attr(dir + "/pep_version", "2.3.4");
    }
    if (dv_id_in_set(DV_SET_CONVERGED_LIST, a.device_id)) {
        w.attr(dir + "/mpi_version", "5.6.7");
        w.attr(dir + "/phy_version", "1.4.8");
        w.attr(dir + "/vlan_id", "1002");
        w.attr(dir + "/vn_port_mac_address", "0e:fc:00:01:02:03");
        w.attr(dir + "/fabric_param", "12");
    }
}

// Each counter starts as "0x0". Names in the fleet's statistics are written after these and
// replace them.
const char *const kStatistics[] = {
    "dumped_frames",       "invalid_crc_count",    "invalid_tx_word_count", "link_failure_count",
    "lip_count",           "loss_of_signal_count", "loss_of_sync_count",    "nos_count",
    "prim_seq_protocol_err_count", "rx_frames",    "tx_frames",             "fcp_control_requests",
    "fcp_input_megabytes", "fcp_input_requests",   "fcp_output_megabytes",  "fcp_output_requests",
};

// The FC transport's statistics of a host; reset_statistics is answered by a
// handler (sim/attrs.h).
void statistics(Writer &w, const std::string &fh, const Attrs &given)
{
    // The reset_statistics file is written last, empty and write-only (0200).
    for (const char *name : kStatistics)
        w.attr(fh + "/statistics/" + name, "0x0");
    w.attrs(fh + "/statistics", given);
    w.raw(fh + "/statistics/reset_statistics", "", 0200);
}

// flash_block_size is written only when the adapter's field is nonzero. Its value comes from
// driver_block_size(a), printed in hex with a 0x prefix.
void scsi_host_attrs(Writer &w, const std::string &dir, const Adapter &a, const std::string &link_state)
{
    w.attr(dir + "/model_name", a.model_name);
    w.attr(dir + "/model_desc", a.model_desc);
    w.attr(dir + "/serial_num", a.serial_num);
    w.attr(dir + "/driver_version", a.driver_version);
    w.attr(dir + "/proc_name", a.driver);
    w.attr(dir + "/link_state", link_state);
    w.attr(dir + "/sg_tablesize", "128");
    if (a.flash_block_size)
        w.attr(dir + "/flash_block_size", "0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%x", driver_block_size(a));
            return std::string(b);
        }());
    scsi_host_defaults(w, dir, a);
    w.attrs(dir, a.firmware);
}


// The links of a SCSI host below its directory and in the classes; its
// scsi_host and fc_host directories.
std::pair<std::string, std::string> host_links(Writer &w, const std::string &dir, int number)
{
    // `dir` is the host folder. The scsi_host and fc_host class folders sit inside it, with device
    // links back to it and class links to them. Their paths are returned so the caller can fill in
    // their attributes.
    std::string n = std::to_string(number);
    std::string sh = dir + "/scsi_host/host" + n;
    std::string fh = dir + "/fc_host/host" + n;
    w.link(sh + "/device", dir);
    w.link(sh + "/subsystem", "class/scsi_host");
    w.link(fh + "/device", dir);
    w.link(fh + "/subsystem", "class/fc_host");
    w.link("class/scsi_host/host" + n, sh);
    w.link("class/fc_host/host" + n, fh);
    return {sh, fh};
}

// Parent host 3 and index 0 give "vport-3:0-0".
std::string vport_name(int parent_host, size_t index)
{
    return "vport-" + std::to_string(parent_host) + ":0-" + std::to_string(index);
}

std::string vport_dir(const std::string &parent_dir, int parent_host, size_t index)
{
    return parent_dir + "/" + vport_name(parent_host, index);
}

// A virtual port's files: its fc_vports entry, its host's links and the
// attributes of its scsi_host and fc_host.
void vport_files(Writer &w, const Adapter &a, const Function &f, const std::string &parent_dir, int parent_host,
                 size_t index, const VPort &v, int number)
{
    // The vport's host folder is <parent dir>/vport-P:0-I/hostN, which is the same layout that
    // lay_out gives add_host. The fc_host statistics get no given values, and speed and link state
    // come from the parent function.
    std::string vname = vport_name(parent_host, index);
    std::string vd = vport_dir(parent_dir, parent_host, index);
    std::string fv = vd + "/fc_vports/" + vname;
    w.attr(fv + "/node_name", wwn_hex(v.wwnn));
    w.attr(fv + "/port_name", wwn_hex(v.wwpn));
    w.attr(fv + "/vport_state", "Active");
    w.attr(fv + "/vport_type", "NPIV");
    w.attr(fv + "/roles", "FCP Initiator");
    w.link(fv + "/subsystem", "class/fc_vports");
    w.link("class/fc_vports/" + vname, fv);
    auto [vsh, vfh] = host_links(w, vd + "/host" + std::to_string(number), number);
    scsi_host_attrs(w, vsh, a, f.link_state);
    if (v.vport_id)
        w.attr(vsh + "/vport_id", *v.vport_id);
    w.attrs(vsh, v.scsi_host);
    w.attr(vfh + "/node_name", wwn_hex(v.wwnn));
    w.attr(vfh + "/port_name", wwn_hex(v.wwpn));
    w.attr(vfh + "/port_id", port_id_text(v.port_id));
    w.attr(vfh + "/port_state", v.port_state);
    w.attr(vfh + "/port_type", "NPIV VPORT");
    w.attr(vfh + "/speed", f.speed);
    w.attr(vfh + "/supported_speeds", f.supported_speeds);
    statistics(w, vfh, {});
    w.attrs(vfh, v.fc_host);
}

// Host 2, channel 0, target 1 and LUN 5 give "2:0:1:5".
std::string scsi_name(int host, const Lun &l, int target)
{
    return std::to_string(host) + ":" + std::to_string(l.channel) + ":" + std::to_string(target) + ":" +
           std::to_string(l.lun);
}

// Remote ports below the host, their SCSI targets and LUNs (scsi_device
// class, bus/scsi/devices, block and generic children).
void remote_ports(Writer &w, const std::string &hd, int hn, const std::vector<RemotePort> &rports,
                  unsigned *bsg_minor, std::vector<dev_t> &bsg_devs)
{
    // Remote ports are named by their index in the list, while target_of decides the SCSI target
    // ID. *bsg_minor is a counter shared by the caller across all hosts, so the minors follow the
    // order of calls.
    for (size_t ri = 0; ri < rports.size(); ++ri) {
        const RemotePort &r = rports[ri];
        std::string name = "rport-" + std::to_string(hn) + ":0-" + std::to_string(ri);
        std::string rd = hd + "/" + name;
        std::string cd = rd + "/fc_remote_ports/" + name;
        int tid = target_of(r, ri);
        w.attr(cd + "/node_name", wwn_hex(r.wwnn));
        w.attr(cd + "/port_name", wwn_hex(r.wwpn));
        w.attr(cd + "/port_id", port_id_text(r.port_id));
        w.attr(cd + "/roles", r.roles);
        w.attr(cd + "/port_state", r.port_state);
        w.attr(cd + "/scsi_target_id", std::to_string(tid));
        w.link(cd + "/subsystem", "class/fc_remote_ports");
        w.link("class/fc_remote_ports/" + name, cd);
        // bsg_minor is null when the adapter has no bsg nodes; then no remote port gets one.
        if (bsg_minor) { // the remote port's own bsg node, for ELS to it
            dev_t dev = makedev(kBsgMajor, (*bsg_minor)++);
            std::string bd = rd + "/bsg/" + name;
            w.attr(bd + "/dev", dev_text(dev));
            w.link(bd + "/subsystem", "class/bsg");
            w.link("class/bsg/" + name, bd);
            bsg_devs.push_back(dev);
        }
        for (const Lun &l : r.luns) {
            std::string sn = scsi_name(hn, l, tid);
            std::string dd = rd + "/target" + std::to_string(hn) + ":" + std::to_string(l.channel) + ":" +
                             std::to_string(tid) + "/" + sn;
            w.attr(dd + "/ioerr_cnt", l.ioerr_cnt);
            w.attr(dd + "/iodone_cnt", l.iodone_cnt);
            w.attr(dd + "/state", "running");
            w.link(dd + "/subsystem", "bus/scsi");
            std::string sd = dd + "/scsi_device/" + sn;
            w.link(sd + "/device", dd);
            w.link("class/scsi_device/" + sn, sd);
            w.link("bus/scsi/devices/" + sn, dd);
            // The size is the same 2097152 as ScsiTargets::kBlocks in sim_scsi.h.
            if (!l.block.empty())
                w.attr(dd + "/block/" + l.block + "/size", "2097152");
            if (!l.generic.empty()) {
                w.attr(dd + "/scsi_generic/" + l.generic + "/dev", "21:0");
                // The "generic" link in the LUN folder leads to its scsi_generic child.
                w.link(dd + "/generic", dd + "/scsi_generic/" + l.generic);
            }
        }
    }
}

// Every NVMe controller of the physical hosts in host order, with K of its
// nvmeK: the fleet's own, then the lowest free ones.
template <typename Fn> void each_controller(const Fleet &fleet, const std::vector<Host> &hosts, Fn fn)
{
    // The indices the fleet fixes are reserved first, so automatic ones skip them. With fixed {0,
    // 2} and two unset controllers, the unset ones get 1 and then 3. Only physical hosts are
    // walked, in host order.
    std::set<int> used;
    for (const auto &a : fleet.adapters)
        for (const auto &f : a.functions)
            for (const auto &c : f.nvme)
                if (c.index >= 0)
                    used.insert(c.index);
    int next = 0;
    for (const Host &h : hosts) {
        if (!h.physical)
            continue;
        const Function &f = fleet.adapters[h.adapter].functions[h.function];
        for (const NvmeController &c : f.nvme) {
            int k = c.index;
            if (k < 0) {
                while (used.count(next))
                    ++next;
                k = next;
                used.insert(k);
            }
            fn(f, c, k);
        }
    }
}

// NVMe-over-FC controllers of every port, their namespaces and subsystems.
} // namespace

// A wrapper over each_controller, so callers outside get the same K values as the tree.
void for_each_nvme(const Fleet &fleet, const std::vector<Host> &hosts,
                   const std::function<void(const Function &, const NvmeController &, int)> &fn)
{
    each_controller(fleet, hosts, fn);
}

// Text fields are padded with spaces and cut to length: serial in bytes 4 to 23, model in 24 to
// 63, firmware in 64 to 71. Bytes 0 to 3 hold the two vendor IDs, low byte first.
std::vector<uint8_t> identify_controller(const NvmeController &c, int k)
{
    std::vector<uint8_t> d(4096, 0);
    auto put = [&](size_t at, const std::string &text, size_t n, char pad) {
        for (size_t i = 0; i < n; i++)
            d[at + i] = static_cast<uint8_t>(i < text.size() ? text[i] : pad);
    };
    d[0] = 0x1D;
    d[1] = 0xD1; // vendor 0xD11D
    d[2] = 0x1D;
    d[3] = 0xD1;
    put(4, c.serial, 20, ' ');
    put(24, c.model, 40, ' ');
    put(64, c.firmware, 8, ' ');
    d[73] = 0x00;
    d[74] = 0x0E;
    d[75] = 0x1E;
    // Bytes 100 to 115 get the fixed pattern 0xA0, 0xA1 and so on.
    for (size_t i = 0; i < 16; i++)
        d[100 + i] = static_cast<uint8_t>(0xA0 + i);
    // The NQN names the subsystem when the controller has one, else the controller's own nvmeK. It
    // is written from byte 768 with no padding, and the rest stays zero.
    std::string nqn = c.subsys >= 0 ? "nqn.2024-01.dv:nvme-subsys" + std::to_string(c.subsys)
                                    : "nqn.2024-01.dv:nvme" + std::to_string(k);
    put(768, nqn, nqn.size(), 0);
    return d;
}

namespace {

void nvme_controllers(Writer &w, const Fleet &fleet, const std::vector<Host> &hosts)
{
    // The nvme class folder is made only if some controller exists, and nvme-subsystem only if
    // some controller has a subsystem.
    bool any = false, subsystems = false;
    for (const auto &a : fleet.adapters)
        for (const auto &f : a.functions)
            for (const auto &c : f.nvme) {
                any = true;
                subsystems = subsystems || c.subsys >= 0;
            }
    if (!any)
        return;
    w.dir("class/nvme");
    if (subsystems)
        w.dir("class/nvme-subsystem");
    each_controller(fleet, hosts, [&](const Function &f, const NvmeController &c, int k) {
        std::string name = "nvme" + std::to_string(k);
        std::string cd = "devices/virtual/nvme-fabrics/ctl/" + name;
        w.attr(cd + "/transport", c.transport);
        w.attr(cd + "/state", c.state);
        w.attr(cd + "/model", c.model);
        w.attr(cd + "/serial", c.serial);
        w.attr(cd + "/cntlid", std::to_string(c.cntlid));
        w.attr(cd + "/address", "traddr=nn-" + wwn_hex(c.target_wwnn) + ":pn-" + wwn_hex(c.target_wwpn) +
                                    ",host_traddr=nn-" + wwn_hex(f.wwnn) + ":pn-" + wwn_hex(f.wwpn));
        for (unsigned ns : c.namespaces) {
            // With multipath the namespace is named by subsystem, controller and namespace: subsys
            // 1, K 3 and ns 2 give "nvme1c3n2". Without it the name is "nvme3n2".
            std::string nn = c.multipath ? "nvme" + std::to_string(c.subsys) + "c" + std::to_string(k) + "n" +
                                               std::to_string(ns)
                                         : name + "n" + std::to_string(ns);
            w.attr(cd + "/" + nn + "/nsid", std::to_string(ns));
        }
        w.link("class/nvme/" + name, cd);
        // Controllers that share a subsystem each rewrite subsysnqn and the class link, and each
        // adds its own link in the subsystem folder.
        if (c.subsys >= 0) {
            std::string sub = "nvme-subsys" + std::to_string(c.subsys);
            std::string sd = "devices/virtual/nvme-subsystem/" + sub;
            w.attr(sd + "/subsysnqn", "nqn.2024-01.dv:" + sub);
            w.link(sd + "/" + name, cd);
            w.link("class/nvme-subsystem/" + sub, sd);
        }
    });
}

} // namespace

std::vector<DevNode> dev_nodes(const Fleet &fleet, const std::vector<Host> &hosts)
{
    // Nodes come per physical host, per remote port and per LUN: block, then sg, then links. sd
    // minors step by 16, so the first disk is 8:0 and the second 8:16. sg uses major 21 and NVMe
    // namespaces 259.
    std::vector<DevNode> out;
    unsigned sd_minor = 0, sg_minor = 0, nvme_minor = 0;
    for (const Host &h : hosts) {
        if (!h.physical)
            continue;
        const Function &f = fleet.adapters[h.adapter].functions[h.function];
        for (const RemotePort &r : f.rports)
            for (const Lun &l : r.luns) {
                std::string first;
                if (!l.block.empty()) {
                    out.push_back({"/dev/" + l.block, true, makedev(8, 16 * sd_minor++), "", ""});
                    first = l.block;
                }
                if (!l.generic.empty()) {
                    // The remote port's index comes from pointer arithmetic, because the range
                    // loop has none. It gives the same target ID that remote_ports wrote.
                    out.push_back({"/dev/" + l.generic, false, makedev(21, sg_minor++), "",
                                   scsi_name(h.number, l, target_of(r, static_cast<size_t>(&r - f.rports.data()))),
                                   &r, &l});
                    // Extra /dev links point to the block node's name if there is one, else to the
                    // sg node's name.
                    if (first.empty())
                        first = l.generic;
                }
                for (const std::string &link : l.dev_links)
                    out.push_back({"/dev/" + link, false, 0, first, ""});
            }
    }
    each_controller(fleet, hosts, [&](const Function &, const NvmeController &c, int k) {
        for (unsigned ns : c.namespaces) {
            // Multipath namespaces are named by subsystem number, the same prefix the tree uses.
            int prefix = c.multipath ? c.subsys : k;
            out.push_back({"/dev/nvme" + std::to_string(prefix) + "n" + std::to_string(ns), true,
                           makedev(259, nvme_minor++), "", ""});
        }
    });
    return out;
}

void make_dirs(const std::string &path)
{
    // Deepest first: most folders of a tree have their parent already, and a
    // fleet's tree asks for thousands of them.
    std::string dir = path;
    // Trailing slashes are stripped, but a lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.empty() || ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST)
        return;
    // Only ENOENT is handled, by making the parent folder first and then trying again. Any other
    // error, or a path whose only slash is at the start (parent "/"), or a path with no slash at
    // all, throws.
    const size_t slash = dir.rfind('/');
    if (errno != ENOENT || slash == std::string::npos || slash == 0)
        throw std::runtime_error("dvsim: cannot make folder " + dir);
    make_dirs(dir.substr(0, slash));
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("dvsim: cannot make folder " + dir);
}

void write_file(const std::string &path, const std::string &contents, mode_t mode)
{
    // A file that already exists keeps its old mode, and open's mode is masked by the umask.
    // fchmod afterwards sets exactly `mode`.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("dvsim: cannot write " + path);
    size_t done = 0;
    // write may write only part of the data, so this loops until all of it is written. Zero or an
    // error throws after closing the file.
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("dvsim: cannot write " + path);
        }
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

std::string pci_dir(const PciLocation &pci)
{
    char b[32];
    // Domain 0 gives "devices/pci0000:00/" followed by the function's own text.
    std::snprintf(b, sizeof b, "devices/pci%04x:00/", pci.domain);
    return b + pci.text();
}

std::vector<Host> lay_out(const Fleet &fleet, const std::string &top,
                          const std::map<std::string, dev_t> &chr_drivers)
{
    // Host numbers: the fleet's own, then the lowest free ones in fleet order.
    std::set<int> used;
    for (const auto &a : fleet.adapters)
        for (const auto &f : a.functions) {
            if (f.host >= 0)
                used.insert(f.host);
            for (const auto &v : f.vports)
                if (v.host >= 0)
                    used.insert(v.host);
        }
    // Automatic numbers start at 1, never 0. If the fleet fixes 1 and 3, the first two automatic
    // hosts get 2 and 4.
    int next = 1;
    auto take = [&](int given) {
        if (given >= 0)
            return given;
        while (used.count(next))
            ++next;
        used.insert(next);
        return next;
    };

    Writer w(top);
    // These folders are made even when empty, so listing a class finds an empty folder rather than
    // none.
    for (const char *d : {"bus/pci/devices", "bus/pci/drivers", "bus/scsi/devices", "class/scsi_host",
                          "class/fc_host", "class/fc_vports", "class/fc_remote_ports", "class/bsg",
                          "class/scsi_device", "module"})
        w.dir(d);

    std::vector<Host> hosts;
    unsigned bsg_minor = 0;
    std::set<std::string> drivers_done;
    for (size_t ai = 0; ai < fleet.adapters.size(); ++ai) {
        const Adapter &a = fleet.adapters[ai];
        bool bsg = has_bsg(a);
        // Module and driver links are written once per driver name, even when several adapters
        // share the driver.
        if (drivers_done.insert(a.driver).second) {
            w.attr("module/" + a.driver + "/version", a.driver_version);
            w.link("bus/pci/drivers/" + a.driver + "/module", "module/" + a.driver);
            auto cd = chr_drivers.find(a.driver);
            if (cd != chr_drivers.end())
                w.attr("class/" + a.driver + "/" + a.driver + "/dev", dev_text(cd->second));
        }
        for (size_t fi = 0; fi < a.functions.size(); ++fi) {
            const Function &f = a.functions[fi];
            std::string bdf = f.pci.text();
            std::string pd = pci_dir(f.pci);
            w.attr(pd + "/vendor", hex4(a.vendor_id));
            w.attr(pd + "/device", hex4(a.device_id));
            w.attr(pd + "/subsystem_vendor", hex4(a.subsystem_vendor_id));
            w.attr(pd + "/subsystem_device", hex4(a.subsystem_device_id));
            w.attr(pd + "/class", "0x0c0400");
            // The default IRQ is 32 plus the hosts already made, vports included. If the first
            // function has two vports, the next function gets 35.
            w.attr(pd + "/irq", std::to_string(f.irq ? *f.irq : 32 + hosts.size()));
            w.raw(pd + "/config", config_space(a, f), 0644);
            w.link(pd + "/driver", "bus/pci/drivers/" + a.driver);
            w.link(pd + "/subsystem", "bus/pci");
            w.attrs(pd, a.pci_attrs);
            w.attrs(pd, f.pci_attrs);
            w.link("bus/pci/devices/" + bdf, pd);
            w.link("bus/pci/drivers/" + a.driver + "/" + bdf, pd);

            // Pushes the Host right away. The remote_ports calls below depend on this, since they
            // fill hosts.back().rport_bsg_devs.
            auto add_host = [&](int number, bool physical, int vport, const std::string &dir) {
                Host h;
                h.number = number;
                h.physical = physical;
                h.pci = bdf;
                h.adapter = ai;
                h.function = fi;
                h.vport = vport;
                h.dir = dir;
                std::string n = std::to_string(number);
                auto [sh, fh] = host_links(w, dir, number);
                if (bsg) {
                    h.bsg_dev = makedev(kBsgMajor, bsg_minor++);
                    std::string bd = dir + "/bsg/fc_host" + n;
                    w.attr(bd + "/dev", dev_text(h.bsg_dev));
                    w.link(bd + "/subsystem", "class/bsg");
                    w.link("class/bsg/fc_host" + n, bd);
                }
                hosts.push_back(h);
                return std::pair{sh, fh};
            };

            int hn = take(f.host);
            std::string hd = pd + "/host" + std::to_string(hn);
            auto [sh, fh] = add_host(hn, true, -1, hd);
            scsi_host_attrs(w, sh, a, f.link_state);
            // Adapter-wide attributes are written first, then the function's, so the function's
            // win on a shared name.
            w.attrs(sh, a.scsi_host);
            w.attrs(sh, f.scsi_host);
            w.attr(fh + "/node_name", wwn_hex(f.wwnn));
            w.attr(fh + "/port_name", wwn_hex(f.wwpn));
            w.attr(fh + "/port_id", port_id_text(f.port_id));
            w.attr(fh + "/port_state", f.port_state);
            w.attr(fh + "/port_type", "NPort (fabric via point-to-point)");
            w.attr(fh + "/speed", f.speed);
            w.attr(fh + "/supported_speeds", f.supported_speeds);
            w.attr(fh + "/supported_classes", "Class 3");
            w.attr(fh + "/fabric_name", "0x100000c0dd000001");
            w.attr(fh + "/max_npiv_vports", std::to_string(f.max_npiv_vports));
            w.attr(fh + "/npiv_vports_inuse", std::to_string(f.vports.size()));
            w.attr(fh + "/symbolic_name", a.model_name + " DVR:v" + a.driver_version);
            statistics(w, fh, f.statistics);
            w.attrs(fh, a.fc_host);
            w.attrs(fh, f.fc_host);
            // Host and remote-port bsg nodes draw minors from one counter, in the order of layout.
            remote_ports(w, hd, hn, f.rports, bsg ? &bsg_minor : nullptr, hosts.back().rport_bsg_devs);
            // The driver's binary attributes; their contents come from handlers.
            w.raw(hd + "/optrom_ctl", "", 0200);
            w.raw(hd + "/optrom", "", a.optrom_writable ? 0600 : 0400);
            w.raw(hd + "/reset", "", 0200);
            if (f.nvram || a.nvram)
                w.raw(hd + "/nvram", "", 0600);
            if (f.vpd || a.vpd)
                w.raw(hd + "/vpd", "", 0600);
            w.attrs(hd, a.host_attrs);
            w.attrs(hd, f.host_attrs);

            // Vports take their host numbers after their function's physical host. Each vport's
            // host folder sits inside the vport folder.
            for (size_t vi = 0; vi < f.vports.size(); ++vi) {
                const VPort &v = f.vports[vi];
                int vn = take(v.host);
                std::string vhd = vport_dir(hd, hn, vi) + "/host" + std::to_string(vn);
                // add_host runs first, so hosts.back() on the next line is this vport.
                add_host(vn, false, static_cast<int>(vi), vhd);
                vport_files(w, a, f, hd, hn, vi, v, vn);
                remote_ports(w, vhd, vn, v.rports, bsg ? &bsg_minor : nullptr, hosts.back().rport_bsg_devs);
            }
        }
    }
    // NVMe comes last, because each_controller needs the complete host list.
    nvme_controllers(w, fleet, hosts);
    return hosts;
}

// Writes only the vport's own files. There is no bsg node, no remote port and no Host entry, and
// the caller picks `number`.
void add_vport(const std::string &top, const Adapter &a, const Function &f, const Host &parent, size_t index,
               const VPort &v, int number)
{
    Writer w(top);
    vport_files(w, a, f, parent.dir, parent.number, index, v, number);
}

void remove_vport(const std::string &top, const Host &parent, size_t index, int number)
{
    std::string n = std::to_string(number);
    // The class links are removed by name first, then the whole vport folder with everything
    // inside it.
    for (const std::string &link : {"class/scsi_host/host" + n, "class/fc_host/host" + n,
                                    "class/fc_vports/" + vport_name(parent.number, index)})
        ::unlink((top + "/" + link).c_str());
    std::filesystem::remove_all(top + "/" + vport_dir(parent.dir, parent.number, index));
}

} // namespace dvsim::tree
