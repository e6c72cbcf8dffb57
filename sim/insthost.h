// The host an installer run sees over a simulator: in the simulator's private
// mount namespace the fixed paths stay exact. /etc, /usr/lib, /usr/lib64 and
// /var are overlays on a tmpfs (so hba.conf and the vendor libraries can be
// written there and nothing reaches the host's files), the fleet's sysfs tree
// is bound over /sys, and /var/vtz is a tmpfs of its own. The test vendor
// library (sim/vendor/) reports the adapters of the fleet file that
// $DVSIM_FLEET names, as the simulator does, so both agree on every WWN.
#pragma once

#include <string>
#include <vector>

#include "sim/sim.h"

namespace dvsim {

class InstallerHost {
public:
    // Sets up the mounts over `sim` and points $DVSIM_FLEET at a copy of the
    // fleet text. Throws std::runtime_error when a mount fails.
    InstallerHost(const Sim &sim, const std::string &fleet_json);
    ~InstallerHost();
    InstallerHost(const InstallerHost &) = delete;
    InstallerHost &operator=(const InstallerHost &) = delete;

    const std::string &scratch() const { return scratch_; } // a tmpfs folder of the host
    const std::string &fleet_file() const { return fleet_file_; }

    // Writes /etc/hba.conf.
    void HbaConf(const std::string &text) const;
    // Copies the vendor test library (or its variant without
    // HBA_RegisterLibrary and VTZFC_CloseAdapter) to `path`, with its keys.
    void InstallLibrary(const std::string &path, const std::string &keys = "", bool partial = false) const;
    // The calls that the library at `path` logged.
    std::string LibraryLog(const std::string &path) const;
    // The vendor library at /usr/lib/libdvsdm.so, named by /etc/hba.conf:
    // the inventory sees every fleet adapter.
    void InstallVendor() const;

private:
    std::string scratch_;
    std::string fleet_file_;
    std::vector<std::string> mounted_;
};

std::string ReadTextFile(const std::string &path);
// Creates the folders above `path`; throws std::runtime_error on failure.
void WriteTextFile(const std::string &path, const std::string &text);

} // namespace dvsim
