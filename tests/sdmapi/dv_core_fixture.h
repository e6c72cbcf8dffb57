// Test support for the library-load tests: a stand-in for port discovery that
// adds the ports a test asks for, a spy on the OS-call table that logs the
// calls the load makes in order, and a fixture around the simulator.
#pragma once

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_os.h"
#include "sim/sim.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

struct FakePort {
    uint32_t features = DV_FEAT_SPECIFICS | DV_FEAT_NEW_IOCTL;
    std::string path = "/dev/dvfcdrv"; // ioctl ports are opened through it
    std::string serial = "RFD0001";
    uint16_t bus = 3, devfn = 0;
    uint32_t host_no = 0;
    uint32_t interface_type = DV_PORT_PHYSICAL;
};

// What discovery finds, and what it was asked.
struct FakeDiscovery {
    std::vector<FakePort> ioctl_ports; // found by the new ioctl form
    std::vector<FakePort> sysfs_ports; // found by the sysfs walk
    // Results of the ioctl forms by driver name; unset: 0 when the new form
    // found ports, else 1.
    std::vector<std::pair<std::string, uint32_t>> results;
    std::vector<std::string> calls;    // "n:dvfcdrv", "o:dvfcx", "sysfs_init", "sysfs"
};
extern FakeDiscovery fake_discovery;

// Names of the OS calls made while a spy is installed, with their argument
// (path, key or command), and the discovery calls among them.
extern std::vector<std::string> call_log;

class SpyTable {
public:
    explicit SpyTable(const dv_os_calls &inner);
    ~SpyTable();

private:
    dv_os_calls table_;
    const dv_os_calls *prev_;
};

// The simulator's table with chosen calls replaced, for one scope. The
// replacements reach the simulator's own calls through `inner`.
struct TableOverride {
    explicit TableOverride(const dv_os_calls &base) : table(base) { inner = &base; }
    ~TableOverride()
    {
        if (prev)
            dv_os_install(prev);
    }
    TableOverride(const TableOverride &) = delete;
    TableOverride &operator=(const TableOverride &) = delete;
    // Call after replacing entries of `table`.
    void install() { prev = dv_os_install(&table); }

    dv_os_calls table;
    const dv_os_calls *prev = nullptr;
    static inline const dv_os_calls *inner = nullptr;
};

// One simulator per test; whatever the test leaves loaded is unloaded and the
// process state of the core set back.
class CoreSim : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Adds a node at `path` answered by a handler that counts opens and closes.
    void add_port_node(const std::string &path = "/dev/dvfcdrv");
    int node_opens() const;
    int node_closes() const;
    bool sem_exists(key_t key) const;
    std::string mapped(const std::string &path) const { return sim->map_path(path); }
    bool file_exists(const std::string &path) const;
    std::string read_file(const std::string &path) const;

    std::unique_ptr<dvsim::Sim> sim;
    struct Counter;
    std::shared_ptr<Counter> counter;
};

void reset_core_state();
