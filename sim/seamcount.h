// Counts the calls made through the OS-call table, per entry, for measuring
// how much of the kernel a run asks for (ostrel-sim writes the counts out
// when $DVSIM_CALLS names a file).
//
//   dvsim::SeamCounter counter(sim.calls());   // installed over the table
//   ... run ...
//   counter.total(); counter.counts();          // ~SeamCounter: table back
//
// Calls from every thread are counted. One counter at a time per process.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdmapi/dv_os.h"

namespace dvsim {

class SeamCounter {
public:
    // Installs a table that counts and then calls `inner`, which must outlive
    // the counter. Throws when another counter is installed.
    explicit SeamCounter(const dv_os_calls &inner);
    ~SeamCounter();
    SeamCounter(const SeamCounter &) = delete;
    SeamCounter &operator=(const SeamCounter &) = delete;

    // Every entry that was called at least once, in the table's order.
    std::vector<std::pair<std::string, uint64_t>> counts() const;
    uint64_t count(const std::string &entry) const;
    uint64_t total() const;
    // "<entry> <count>" a line for the entries called, then "total <n>".
    std::string report() const;

private:
    dv_os_calls table_{};
    const dv_os_calls *prev_ = nullptr;
};

} // namespace dvsim
