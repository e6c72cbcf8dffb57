// The fault sweep: every fault at every flash request of an operation, each
// run judged by the oracle of flash_oracle.h.
//
// A scenario names the adapter's flash, the regions it holds and the ones
// the operation writes, and the operation itself. The sweep runs it once
// without faults from the initial flash I (the golden run: final flash G,
// its result, its journal and the requests it asked), then once per fault
// point, each from I: every flash-modifying request of the golden run under
// each fault kind (busy, error, refusal, torn at several bytes, failed erase,
// corrupted store, kill), every write once more stored corrupted behind a
// read-back that does not show it (Fault::hidden_store: the device API's own
// read-back passes it, only the operation's verify can find it), busy on
// every flash request from each request on,
// every read corrupted once, every activation and session call refused; on
// a scenario with neighbours, a write's fault followed by one on its repair
// (Scenario::neighbours). Each run's final flash F is judged, and so is the
// flash after every prefix of its journal; then a fault-free rerun from F
// must succeed and give G.
//
// Time stamps: the clock moves between runs (each run starts a second after
// the last), so what an operation stamps with the time is masked wherever
// flash is compared with G byte for byte (the success rule and the rerun):
// a memo block's update time and checksum, and the byte spans a scenario
// lists in `stamps`. Every other byte compares exactly.
//
// Console lines: where the operation's outcome carries them (engine jobs), a
// success that leaves a written memo block or VPD region old must say that
// step "Failed" or "Unsuccessful", and a failure never ends on a line that
// says "complete" (other than "Unable to complete" and a "complete ... with
// errors" line).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.h"

namespace sweep {

struct Region {
    std::string name;
    uint32_t start = 0;
    uint32_t size = 0;
    enum class Role { plain, memo, vpd, status_primary, status_secondary, aux_primary, aux_secondary } role = Role::plain;
    int set = 0; // the image set it belongs to on a two-set adapter (1 or 2), 0 for none
};

struct Outcome {
    bool success = false;
    uint32_t status = 0;
    std::string console; // the job's user-facing lines, where the caller captured them

    Outcome() = default;
    Outcome(bool ok, uint32_t st, std::string lines = {}) : success(ok), status(st), console(std::move(lines)) {}
};

struct Scenario {
    std::string name;
    std::string pci;              // the adapter whose flash is judged
    std::vector<Region> regions;  // every region the oracle knows
    std::vector<std::string> written; // the regions the operation writes
    bool two_set = false;
    bool jkxx = false;            // the status records carry the jkxx signature
    bool needs_activation = false;
    // An online update driver: its result says whether it activated. 0 needs
    // the activation `online_activation` (a reset code) logged after the last
    // write; 201 (a reboot brings the new set in) needs none. 0: not such a driver.
    uint32_t online_activation = 0;
    std::function<Outcome()> run; // the operation, on the Sim in force
    // Empties the simulated drivers' request logs before each run: nothing
    // reads them, and a sweep's retries would fill them with every write's data.
    std::function<void()> forget;
    // When set, a fault-free rerun is judged by it instead of by equality
    // with the golden flash: a set switch counts its generation on from what
    // it finds, and a group flip flips what is in force. "" when the flash
    // shows the operation done.
    std::function<std::string(std::span<const uint8_t>)> settled;
    // Faults that no request key names, each armed before one run and
    // disarmed before its rerun (another process holding the adapter's
    // flash-update token, a session outliving its token).
    struct Trouble {
        std::string name;
        std::function<void()> arm, disarm;
    };
    std::vector<Trouble> troubles;
    // Other bytes the operation stamps with the time (a layout table's
    // time-stamp entry and checksum written behind boot code): flash offset
    // and length of each. Masked as a memo block's stamp is, and where a
    // written region is judged new.
    std::vector<std::pair<uint32_t, uint32_t>> stamps;
    // The VPD copies are stamped step by step (the device API stamps a
    // region's versions after each whole-image write): after a failed or
    // killed run a copy that is valid counts as whole, old, new or between.
    bool vpd_steps = false;
    // Fewer byte positions per write: torn at its start and middle, a stored
    // byte corrupted in its middle (for scenarios with many writes).
    bool thin = false;
    // Busy spells and corrupted reads only where their verdict can differ
    // (for scenarios that write many regions the same way): a busy spell
    // from the first and from the last request of each kind, a region's
    // write kind told by the role of the region, a region's own key that
    // follows its write's call key skipped (the same request); a corrupted
    // read at the first read of each kind, a read's kind being the role of
    // the region it lies in and how often that span was read before (a
    // snapshot, its second read, the read after a write, ...).
    bool sparse = false;
    // Every write also stored corrupted behind the device API's read-back.
    // Off for a bare device-API write, which has no verify of its own beyond
    // that read-back, and where a scenario says what its driver misses.
    bool hidden_stores = true;
    // Seconds a killed run's flash-update token keeps the adapter's session
    // taken: the rerun after a kill comes that much later.
    unsigned lease = 0;
    // The requests faulted, for an operation of many requests: a request
    // (its key and how many of that key the fault-free run asked before it)
    // gets its fault points when this says so. Unset: every request does.
    // Troubles and the hidden corrupted stores are always run.
    std::function<bool(const std::string &key, unsigned nth)> pick;
    // When set, only the fault points whose name it accepts are run: a
    // scenario whose writes repeat one kind of step faults one of each.
    std::function<bool(const std::string &point)> pick_point;
    // Data the operation must keep as the adapter had it (its board
    // configuration's own values): read from the flash before the run and
    // after it, each must read the same, or every region it lives in must be
    // wholly old. The identity items of every VPD region are kept this way
    // without being listed (oracle::vpd_identity).
    struct Kept {
        std::string name;
        std::vector<std::string> regions;
        std::function<std::vector<uint8_t>(std::span<const uint8_t> flash)> read;
    };
    std::vector<Kept> kept;
    // Regions that share flash sectors with the written ones, which the
    // writer puts back when its write took bytes of them. When set, every
    // fault point that tears a write, fails its erase or stores it corrupted
    // is run again with a second fault on the next write of its key (the
    // repair): refused, failed, torn, erase failed, stored corrupted, and
    // stored corrupted behind a read-back that looks right. Two faults in a row can cost a neighbour,
    // so such a run counts the neighbours as written regions: a failure may
    // leave them neither old nor new (and says so), a success must still
    // leave the fault-free flash, and the rerun must give it but for what the
    // failed run left of the neighbours (nothing in the flash tells it what
    // they held).
    std::vector<std::string> neighbours;
    // How long a run forked for a kill point may take in real time before the
    // sweep kills it and reports "<point>: the run hung". 0: DV_SWEEP_RUN_LIMIT
    // (seconds) when set, else kDefaultRunLimit.
    std::chrono::milliseconds run_limit{0};
};

// Far more than the longest run of any scenario takes under the sanitizers on
// a loaded two-core machine, and inside CTest's limit for a sweep case.
constexpr std::chrono::milliseconds kDefaultRunLimit{120000};

// The bytes of region `r` in flash `f`: empty for a region that does not fit.
std::span<const uint8_t> part(std::span<const uint8_t> f, const Region &r);

// The adapter's BIOS defaults in its boot code (oracle::bios_defaults), as
// an update of the boot code keeps them: `boot` names the boot-code region
// of each image set. On a two-set adapter the boot code of the set in force
// by the records (the engine's rule) is read; set `two_set` and `jkxx`
// first.
Scenario::Kept bios_defaults(const Scenario &sc, const std::vector<std::string> &boot);

// The full sweep (`make sweep-full`, DV_SWEEP_FULL set and not "0"): every
// request of every scenario gets every fault point, whatever the scenario's
// sample (pick, pick_point, sparse) would leave out; a thin scenario keeps
// its byte positions (a write torn at its start and middle). With
// DV_SWEEP_FIGURES naming a file, each scenario's run appends a line of its
// figures there.
bool full_sweep();

// The oracle's findings on one flash: empty when it holds. `outcome` is the
// caller's result (nullptr for a run that was killed or a journal prefix),
// `activated` whether an activation was logged, `prefix` whether the flash
// is one after a prefix of a run's journal (mid-operation: only the rules
// of a bootable adapter apply, not those of a finished write). A written
// region left torn by a write that reported failure is named "after a
// reported failure": the caller knows, and a rerun mends it.
std::vector<std::string> judge(const Scenario &sc, std::span<const uint8_t> initial, std::span<const uint8_t> final_bytes,
                               std::span<const uint8_t> golden, const Outcome *outcome, bool activated, bool prefix);

// What an online driver's result says about its activation
// (Scenario::online_activation), against the activations the flash logged
// and the flash requests in the order they were asked: empty when they agree.
// Only a claimed success is judged; a failure claims nothing of it.
std::vector<std::string> activation_by_result(const Scenario &sc, const Outcome &o,
                                              const std::vector<dvsim::FlashOp> &activations,
                                              const std::vector<std::string> &trace);

// Two flashes equal but for the memo blocks' time stamps (see above).
bool same_but_time(const Scenario &sc, std::span<const uint8_t> a, std::span<const uint8_t> b);

struct Report {
    unsigned runs = 0;          // operation runs, the golden and rerun ones included
    unsigned requests = 0;      // requests of the fault-free run that were faulted
    unsigned points = 0;        // fault points
    double longest_forked_run = 0; // seconds of real time, of the runs forked for kill points
    std::vector<std::string> findings; // "<point>: <finding>"
};

// Runs the whole sweep of `sc` on `sim`, whose adapter flash holds I.
Report run(dvsim::Sim &sim, const Scenario &sc);

} // namespace sweep
