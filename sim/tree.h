// Lays out the sysfs tree of a fleet (internal to the simulator).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sim/fleet.h"
#include "sim/sim.h"

namespace dvsim::tree {

// Gives every host its number (the fleet's, else the next free one) and
// writes the tree below `top`. `chr_drivers` maps driver names that have an
// ioctl node to its device number (class/<driver>/<driver>/dev).
std::vector<Host> lay_out(const Fleet &fleet, const std::string &top,
                          const std::map<std::string, dev_t> &chr_drivers);

// A virtual port of `parent` as the kernel makes it when one is created: its
// directory vport-<parent>:0-<index> below the parent's host directory, its
// host `number` there and in the classes. remove_vport takes it away again.
void add_vport(const std::string &top, const Adapter &a, const Function &f, const Host &parent, size_t index,
               const VPort &v, int number);
void remove_vport(const std::string &top, const Host &parent, size_t index, int number);

// A node or link under /dev for the fleet's LUNs and NVMe namespaces: a block
// or character node, or (link not empty) a link to that name in /dev.
struct DevNode {
    std::string path; // "/dev/sdb"
    bool block = true;
    dev_t dev = 0;
    std::string link;
    std::string scsi; // an sg node's SCSI device "H:C:T:L"
    // An sg node's remote port and logical unit in the fleet the nodes were made from.
    const RemotePort *rport = nullptr;
    const Lun *unit = nullptr;
};
std::vector<DevNode> dev_nodes(const Fleet &fleet, const std::vector<Host> &hosts);

// Every NVMe controller of the fleet with its index K (nvmeK), as laid out.
void for_each_nvme(const Fleet &fleet, const std::vector<Host> &hosts,
                   const std::function<void(const Function &, const NvmeController &, int)> &fn);
// The 4096 bytes of Identify Controller data that the controller answers
// (what "sg_inq -o -r /dev/nvmeK" writes): vendor IDs, serial, model,
// firmware revision, IEEE OUI, FRU GUID and subsystem NQN.
std::vector<uint8_t> identify_controller(const NvmeController &c, int k);

// Small file helpers shared with the simulator.
void make_dirs(const std::string &path);
void write_file(const std::string &path, const std::string &contents, mode_t mode = 0644);
std::string pci_dir(const PciLocation &pci); // relative to the sysfs root

} // namespace dvsim::tree
