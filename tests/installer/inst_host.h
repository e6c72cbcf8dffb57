// One installer scenario per process: a child process in a private mount
// namespace (made by the simulator) on the installer's host of
// sim/insthost.h. $DVSIM_FLEET names the fleet file for the vendor test
// library.
#pragma once

#include <functional>
#include <string>

#include "sim/insthost.h"

namespace insttest {

// Two boards of two ports each, as the vendor test library reports them.
extern const char *kTwoBoards;

struct Host : dvsim::InstallerHost {
    Host(const dvsim::Sim &sim, const std::string &fleet_json)
        : dvsim::InstallerHost(sim, fleet_json), fleet(sim.fleet()), scratch(InstallerHost::scratch())
    {
    }
    const dvsim::Fleet &fleet;
    std::string scratch; // a tmpfs folder of the scenario
};

// Runs `body` in a child process as above; the test fails when the child
// reports a failure or does not end normally.
void RunScenario(const std::string &fleet_json, const std::function<void(const Host &)> &body);
inline void RunScenario(const std::function<void(const Host &)> &body) { RunScenario(kTwoBoards, body); }

inline std::string ReadFile(const std::string &path) { return dvsim::ReadTextFile(path); }
inline void WriteFile(const std::string &path, const std::string &text) { dvsim::WriteTextFile(path, text); }

} // namespace insttest
