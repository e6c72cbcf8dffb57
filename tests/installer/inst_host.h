// One installer scenario per process: a child process in a private mount
// namespace (made by the simulator), where the fixed paths stay exact:
// /etc, /usr/lib and /usr/lib64 are overlays on a tmpfs (so hba.conf and the
// OEM libraries can be written there), and the fleet's sysfs tree is bound
// over /sys. $DVSIM_FLEET names the fleet file for the vendor test library.
#pragma once

#include <functional>
#include <string>

#include "sim/fleet.h"

namespace insttest {

// Two boards of two ports each, as the vendor test library reports them.
extern const char *kTwoBoards;

struct Host {
    const dvsim::Fleet &fleet;
    std::string scratch; // a tmpfs folder of the scenario

    // Writes /etc/hba.conf.
    void HbaConf(const std::string &text) const;
    // Copies the vendor test library (or its variant without
    // HBA_RegisterLibrary and VTZFC_CloseAdapter) to `path`, with its keys.
    void InstallLibrary(const std::string &path, const std::string &keys = "", bool partial = false) const;
    // The calls that the library at `path` logged.
    std::string LibraryLog(const std::string &path) const;
};

// Runs `body` in a child process as above; the test fails when the child
// reports a failure or does not end normally.
void RunScenario(const std::string &fleet_json, const std::function<void(const Host &)> &body);
inline void RunScenario(const std::function<void(const Host &)> &body) { RunScenario(kTwoBoards, body); }

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);

} // namespace insttest
