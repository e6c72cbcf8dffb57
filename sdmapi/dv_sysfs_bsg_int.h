// The request cycle shared by every bsg operation of the sysfs transport.
#pragma once

#include <cstdint>
#include <functional>

#include "sdmapi/dv_core.h"

enum class dvsysfs_bsg_stage {
    no_node,     // no node could be made: nothing reached, no call
    open_failed, // the node was made but not opened: no call
    called,      // the call ran on the node
};

// Makes the port host's temporary bsg node, sets the extended status to 1,
// opens the node write-only and runs `call` on the descriptor; closes and
// removes the node on every path.
dvsysfs_bsg_stage dvsysfs_bsg_on_node(const dvapi_priv_database *port, uint32_t *pext_stat,
                                      const std::function<void(int fd)> &call);

// The same on the bsg node of a class/bsg directory of its own (a remote
// port's, for ELS to it).
dvsysfs_bsg_stage dvsysfs_bsg_on_path(const char *bsg_dir, uint32_t *pext_stat,
                                      const std::function<void(int fd)> &call);

// The port whose SCSI host directory holds the driver's attributes for
// `port`: itself when physical, its parent when virtual, none otherwise.
dvapi_priv_database *dvsysfs_host_dir_port(dvapi_priv_database *port);
