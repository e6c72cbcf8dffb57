#include "sim/tree.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace dvsim::tree {

namespace {

std::string hex4(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%04x", v);
    return b;
}

std::string port_id_text(uint32_t id)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%06x", id & 0xFFFFFF);
    return b;
}

std::string dev_text(dev_t d)
{
    return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

std::string parent_of(const std::string &p)
{
    auto s = p.find_last_of('/');
    return s == std::string::npos ? "" : p.substr(0, s);
}

class Writer {
public:
    explicit Writer(std::string top) : top_(std::move(top)) {}

    void dir(const std::string &rel) { make_dirs(top_ + "/" + rel); }

    // A text attribute as the kernel shows it: the value and a newline.
    void attr(const std::string &rel, const std::string &value, mode_t mode = 0444)
    {
        std::string v = value;
        if (v.empty() || v.back() != '\n')
            v += '\n';
        raw(rel, v, mode);
    }

    void raw(const std::string &rel, const std::string &contents, mode_t mode)
    {
        make_dirs(parent_of(top_ + "/" + rel));
        write_file(top_ + "/" + rel, contents, mode);
    }

    void attrs(const std::string &dir_rel, const Attrs &a)
    {
        for (const auto &[name, value] : a)
            attr(dir_rel + "/" + name, value, 0644);
    }

    // A link at `link_rel` to `target_rel`, relative as sysfs makes them.
    void link(const std::string &link_rel, const std::string &target_rel)
    {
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
        if (::symlink((up + target_rel).c_str(), at.c_str()) != 0)
            throw std::runtime_error("dvsim: cannot link " + at);
    }

private:
    std::string top_;
};

// 256 bytes of type 0 configuration space: IDs, class code Fibre Channel.
std::string config_space(const Adapter &a)
{
    std::string c(256, '\0');
    auto put16 = [&](size_t at, uint16_t v) {
        c[at] = static_cast<char>(v & 0xFF);
        c[at + 1] = static_cast<char>(v >> 8);
    };
    put16(0x00, a.vendor_id);
    put16(0x02, a.device_id);
    c[0x0B] = 0x0C; // serial bus controller
    c[0x0A] = 0x04; // Fibre Channel
    put16(0x2C, a.subsystem_vendor_id);
    put16(0x2E, a.subsystem_device_id);
    return c;
}

void scsi_host_attrs(Writer &w, const std::string &dir, const Adapter &a, const std::string &link_state)
{
    w.attr(dir + "/model_name", a.model_name);
    w.attr(dir + "/model_desc", a.model_desc);
    w.attr(dir + "/serial_num", a.serial_num);
    w.attr(dir + "/driver_version", a.driver_version);
    w.attr(dir + "/proc_name", a.driver);
    w.attr(dir + "/link_state", link_state);
    w.attr(dir + "/sg_tablesize", "128");
    w.attr(dir + "/flash_block_size", "0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%x", a.flash.sector_size);
        return std::string(b);
    }());
    w.attrs(dir, a.firmware);
}

} // namespace

void make_dirs(const std::string &path)
{
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        cur = path.substr(0, j);
        if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("dvsim: cannot make folder " + cur);
        i = j + 1;
    }
}

void write_file(const std::string &path, const std::string &contents, mode_t mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("dvsim: cannot write " + path);
    size_t done = 0;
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
    for (const char *d : {"bus/pci/devices", "bus/pci/drivers", "bus/scsi/devices", "class/scsi_host",
                          "class/fc_host", "class/fc_vports", "class/fc_remote_ports", "class/bsg",
                          "class/scsi_device", "module"})
        w.dir(d);

    std::vector<Host> hosts;
    unsigned bsg_minor = 0;
    std::set<std::string> drivers_done;
    for (size_t ai = 0; ai < fleet.adapters.size(); ++ai) {
        const Adapter &a = fleet.adapters[ai];
        bool bsg = a.transport == Transport::sysfs_bsg;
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
            w.attr(pd + "/irq", std::to_string(32 + hosts.size()));
            w.raw(pd + "/config", config_space(a), 0644);
            w.link(pd + "/driver", "bus/pci/drivers/" + a.driver);
            w.link(pd + "/subsystem", "bus/pci");
            w.attrs(pd, a.pci_attrs);
            w.attrs(pd, f.pci_attrs);
            w.link("bus/pci/devices/" + bdf, pd);
            w.link("bus/pci/drivers/" + a.driver + "/" + bdf, pd);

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
                std::string sh = dir + "/scsi_host/host" + n;
                std::string fh = dir + "/fc_host/host" + n;
                w.link(sh + "/device", dir);
                w.link(sh + "/subsystem", "class/scsi_host");
                w.link(fh + "/device", dir);
                w.link(fh + "/subsystem", "class/fc_host");
                w.link("class/scsi_host/host" + n, sh);
                w.link("class/fc_host/host" + n, fh);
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
            w.attr(sh + "/beacon", "Disabled", 0644);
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
            w.attrs(fh, a.fc_host);
            w.attrs(fh, f.fc_host);
            // The driver's binary attributes; their contents come from handlers.
            w.raw(hd + "/optrom_ctl", "", 0200);
            w.raw(hd + "/optrom", "", 0600);
            w.raw(hd + "/reset", "", 0200);
            if (f.nvram || a.nvram)
                w.raw(hd + "/nvram", "", 0600);
            if (f.vpd || a.vpd)
                w.raw(hd + "/vpd", "", 0600);
            w.attrs(hd, a.host_attrs);
            w.attrs(hd, f.host_attrs);

            for (size_t vi = 0; vi < f.vports.size(); ++vi) {
                const VPort &v = f.vports[vi];
                std::string vname = "vport-" + std::to_string(hn) + ":0-" + std::to_string(vi);
                std::string vd = hd + "/" + vname;
                std::string fv = vd + "/fc_vports/" + vname;
                w.attr(fv + "/node_name", wwn_hex(v.wwnn));
                w.attr(fv + "/port_name", wwn_hex(v.wwpn));
                w.attr(fv + "/vport_state", "Active");
                w.attr(fv + "/vport_type", "NPIV");
                w.attr(fv + "/roles", "FCP Initiator");
                w.link(fv + "/subsystem", "class/fc_vports");
                w.link("class/fc_vports/" + vname, fv);
                int vn = take(v.host);
                std::string vhd = vd + "/host" + std::to_string(vn);
                auto [vsh, vfh] = add_host(vn, false, static_cast<int>(vi), vhd);
                scsi_host_attrs(w, vsh, a, f.link_state);
                if (v.vport_id)
                    w.attr(vsh + "/vport_id", *v.vport_id);
                w.attrs(vsh, v.scsi_host);
                w.attr(vfh + "/node_name", wwn_hex(v.wwnn));
                w.attr(vfh + "/port_name", wwn_hex(v.wwpn));
                w.attr(vfh + "/port_id", port_id_text(v.port_id));
                w.attr(vfh + "/port_state", "Online");
                w.attr(vfh + "/port_type", "NPIV VPORT");
                w.attr(vfh + "/speed", f.speed);
                w.attr(vfh + "/supported_speeds", f.supported_speeds);
                w.attrs(vfh, v.fc_host);
            }
        }
    }
    return hosts;
}

} // namespace dvsim::tree
