#include "sweep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "flash_oracle.h"
#include "tests/child_wait.h"

namespace sweep {

std::span<const uint8_t> part(std::span<const uint8_t> b, const Region &r)
{
    if (r.start > b.size() || r.size > b.size() - r.start)
        return {};
    return b.subspan(r.start, r.size);
}

namespace {

using Bytes = std::vector<uint8_t>;

bool same(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// a[from, to) and b[from, to) equal but for the scenario's time stamps.
bool same_but_stamps(const Scenario &sc, std::span<const uint8_t> a, std::span<const uint8_t> b, size_t from, size_t to)
{
    for (auto [at, len] : sc.stamps) {
        const size_t s = std::clamp<size_t>(at, from, to), e = std::clamp<size_t>(size_t(at) + len, s, to);
        if (s == e)
            continue;
        if (!std::equal(a.begin() + from, a.begin() + s, b.begin() + from))
            return false;
        from = e;
    }
    return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

const Region *find(const Scenario &sc, Region::Role role)
{
    for (const Region &r : sc.regions)
        if (r.role == role)
            return &r;
    return nullptr;
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

bool is_status(Region::Role r)
{
    using R = Region::Role;
    return r == R::status_primary || r == R::status_secondary || r == R::aux_primary || r == R::aux_secondary;
}

// The flash keys of requests that change the flash or the adapter's state:
// writes, activations and resets, and the flash-update session's calls.
bool modifies(const std::string &key)
{
    static const char *const kinds[] = {"optrom.write", "optrom.region_write", "nvram.write", "vpd.write", "reset.write",
                                        "reset",        "optrom_ctl",          "flash_caps.get", "flash_caps.set"};
    std::string name = key.substr(0, key.find(':'));
    return std::find(std::begin(kinds), std::end(kinds), name) != std::end(kinds);
}

bool is_written(const Scenario &sc, const Region &r)
{
    return std::find(sc.written.begin(), sc.written.end(), r.name) != sc.written.end();
}

// The last non-empty line of a console text.
std::string last_line(const std::string &text)
{
    size_t end = text.find_last_not_of("\n");
    if (end == std::string::npos)
        return "";
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The first identity item of VPD `f` that differs from `i`'s, by its keyword.
std::string identity_change(std::span<const uint8_t> i, std::span<const uint8_t> f)
{
    const auto a = oracle::vpd_identity(i), b = oracle::vpd_identity(f);
    for (size_t k = 0; k < a.size(); ++k)
        if (k >= b.size() || a[k] != b[k])
            return a[k].first;
    return b.size() > a.size() ? b[a.size()].first : "?";
}

struct Point {
    std::string what;
    std::string key;     // empty: busy_from, or a trouble
    dvsim::Fault fault;
    unsigned busy_from = 0;
    const Scenario::Trouble *trouble = nullptr;
    dvsim::Fault then{}; // the fault of the next request of `key` (a repair), if any
};

// Each of points[from, end) whose fault leaves its write's sectors other than
// asked, once more with each fault of the next write of its key, the repair
// of a neighbour (Scenario::neighbours); `size`: the write's. The store
// hidden behind a read-back that looks right is among them: the device API
// reads the neighbours back until two reads agree, which finds it.
void add_repair_faults(std::vector<Point> &points, size_t from, uint32_t size)
{
    using dvsim::Fault;
    using K = Fault::Kind;
    const size_t end = points.size();
    for (size_t i = from; i < end; ++i) {
        const K k = points[i].fault.kind;
        if (k != K::torn_write && k != K::erase_fail && k != K::corrupt_store)
            continue;
        const std::string mid = hex(size / 2);
        std::vector<std::pair<std::string, Fault>> then = {
            {"refused", Fault::refuse(1)},
            {"error", Fault::error(EIO, 1)},
            {"torn at 0x0", Fault::torn_write(0, 1)},
            {"torn at " + mid, Fault::torn_write(size / 2, 1)},
            {"erase fails", Fault::erase_fail(1)},
            {"stored corrupted at " + mid, Fault::corrupt_store(size / 2, 0x01, 1)},
            {"stored corrupted at " + mid + " behind a read-back that hides it", Fault::hidden_store(size / 2, 0x01, 1)}};
        for (auto &[name, f] : then) {
            Point q = points[i];
            q.what += ", then the next write " + name;
            q.then = f;
            points.push_back(std::move(q));
        }
    }
}

// `sc` with its neighbours counted as written: how a run with a fault on the
// write and one on its repair is judged (Scenario::neighbours).
Scenario with_neighbours_written(const Scenario &sc)
{
    Scenario paired = sc;
    paired.written.insert(paired.written.end(), sc.neighbours.begin(), sc.neighbours.end());
    return paired;
}

} // namespace

std::vector<std::string> activation_by_result(const Scenario &sc, const Outcome &o,
                                              const std::vector<dvsim::FlashOp> &activations,
                                              const std::vector<std::string> &trace)
{
    std::vector<std::string> out;
    if (!sc.online_activation || !o.success)
        return out;
    bool logged = false;
    for (const dvsim::FlashOp &a : activations)
        logged = logged || a.region == sc.online_activation;
    const std::string reset = dvsim::reset_key(sc.online_activation);
    long last_write = -1, last_reset = -1;
    for (size_t k = 0; k < trace.size(); ++k) {
        const std::string name = trace[k].substr(0, trace[k].find(':'));
        if (name == "optrom.write" || name == "optrom.region_write")
            last_write = static_cast<long>(k);
        if (trace[k] == reset)
            last_reset = static_cast<long>(k);
    }
    if (o.status == 0 && (!logged || last_reset < last_write))
        out.push_back("0 reported without the activation after the last write");
    if (o.status == 201 && logged)
        out.push_back("201 reported, yet the new firmware was activated");
    return out;
}

namespace {

// The role of the region that holds `offset`, as a word ("-" outside every region).
std::string role_at(const Scenario &sc, uint32_t offset)
{
    for (const Region &r : sc.regions)
        if (offset >= r.start && offset - r.start < r.size)
            return std::to_string(static_cast<int>(r.role));
    return "-";
}

// The kind of flash request `key` for the sparse sweep: a region's own key
// ("optrom.region_write:7") by the role of that region, any other key whole.
std::string request_kind(const Scenario &sc, const dvsim::FlashModel &fl, const std::string &key)
{
    const size_t colon = key.find(':');
    const std::string name = key.substr(0, colon);
    if (colon == std::string::npos || name.size() < 13 || name.compare(name.size() - 13, 13, ".region_write") != 0)
        return key;
    const dvsim::FlashRegion r = fl.region(static_cast<uint32_t>(std::strtoul(key.c_str() + colon + 1, nullptr, 10)));
    return name + ":" + role_at(sc, r.start);
}

// The requests a sparse sweep starts a busy spell at (see Scenario::sparse).
std::vector<unsigned> sparse_spells(const Scenario &sc, const dvsim::FlashModel &fl, const std::vector<std::string> &trace,
                                    const std::function<bool(const std::string &)> &modifies)
{
    std::map<std::string, std::pair<unsigned, unsigned>> first_last;
    std::vector<std::string> kinds;
    for (unsigned k = 0; k < trace.size(); ++k) {
        const std::string name = trace[k].substr(0, trace[k].find(':'));
        const std::string call = name.substr(0, name.find('.'));
        const bool own_key = k > 0 && trace[k - 1] == call + ".write" && name == call + ".region_write";
        if (!modifies(trace[k]) || own_key)
            continue;
        // A call key followed by its region's own key is that region's write.
        const bool next_own = k + 1 < trace.size() && trace[k] == call + ".write" &&
                              trace[k + 1].rfind(call + ".region_write:", 0) == 0;
        const std::string kind = request_kind(sc, fl, next_own ? trace[k + 1] : trace[k]);
        auto [it, fresh] = first_last.try_emplace(kind, k, k);
        if (fresh)
            kinds.push_back(kind);
        it->second.second = k;
    }
    std::vector<unsigned> at;
    for (const std::string &kind : kinds) {
        at.push_back(first_last[kind].first);
        if (first_last[kind].second != first_last[kind].first)
            at.push_back(first_last[kind].second);
    }
    std::sort(at.begin(), at.end());
    return at;
}

// The reads a sparse sweep corrupts: the first of each kind (see
// Scenario::sparse); every read when the flash logged other reads than asked.
std::vector<unsigned> sparse_reads(const Scenario &sc, const std::vector<dvsim::FlashOp> &logged, unsigned asked)
{
    std::vector<unsigned> at;
    if (logged.size() != asked) {
        for (unsigned k = 0; k < asked; ++k)
            at.push_back(k);
        return at;
    }
    std::map<std::pair<uint32_t, uint32_t>, unsigned> seen;
    std::set<std::pair<std::string, unsigned>> kinds;
    for (unsigned k = 0; k < logged.size(); ++k) {
        const unsigned times = seen[{logged[k].offset, logged[k].size}]++;
        if (kinds.insert({role_at(sc, logged[k].offset), times}).second)
            at.push_back(k);
    }
    return at;
}

} // namespace

bool same_but_time(const Scenario &sc, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    if (a.size() != b.size())
        return false;
    std::vector<const Region *> memos;
    for (const Region &r : sc.regions)
        if (r.role == Region::Role::memo && r.start <= a.size() && r.size <= a.size() - r.start)
            memos.push_back(&r);
    std::sort(memos.begin(), memos.end(), [](const Region *x, const Region *y) { return x->start < y->start; });
    size_t at = 0;
    for (const Region *r : memos) {
        if (r->start < at)
            continue;
        if (!same_but_stamps(sc, a, b, at, r->start) || !oracle::memo_same_but_stamp(part(a, *r), part(b, *r)))
            return false;
        at = r->start + r->size;
    }
    return same_but_stamps(sc, a, b, at, a.size());
}

std::vector<std::string> judge(const Scenario &sc, std::span<const uint8_t> I, std::span<const uint8_t> F,
                               std::span<const uint8_t> G, const Outcome *outcome, bool activated, bool prefix)
{
    std::vector<std::string> out;
    // Outside the written regions, the flash is as it was.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const Region &r : sc.regions)
        if (std::find(sc.written.begin(), sc.written.end(), r.name) != sc.written.end())
            spans.push_back({r.start, r.start + r.size});
    std::sort(spans.begin(), spans.end());
    uint32_t at = 0;
    spans.push_back({static_cast<uint32_t>(F.size()), static_cast<uint32_t>(F.size())});
    for (auto [from, to] : spans) {
        if (from > at && from <= F.size() && F.size() == I.size() &&
            !std::equal(F.begin() + at, F.begin() + from, I.begin() + at)) {
            auto m = std::mismatch(F.begin() + at, F.begin() + from, I.begin() + at);
            out.push_back("byte " + hex(static_cast<uint32_t>(m.first - F.begin())) +
                          " outside the written regions changed");
            break;
        }
        at = std::max(at, to);
    }
    // Each written region is wholly old or wholly new.
    for (const Region &r : sc.regions) {
        if (std::find(sc.written.begin(), sc.written.end(), r.name) == sc.written.end())
            continue;
        if (!outcome && prefix)
            continue; // mid-operation a region being written may be torn; bootability is judged below
        auto f = part(F, r), i = part(I, r), g = part(G, r);
        // A memo region left exactly as it was is old, block or not (a fresh
        // block goes where none was).
        bool ok = r.role == Region::Role::memo
                      ? same(f, i) ||
                            (oracle::memo_block_ok(f) && (oracle::memo_same_but_stamp(f, i) || oracle::memo_same_but_stamp(f, g)))
                      : same(f, i) || (f.size() == g.size() && !f.empty() &&
                                       same_but_stamps(sc, F, G, r.start, size_t(r.start) + r.size));
        if (!ok && sc.vpd_steps && r.role == Region::Role::vpd && !(outcome && outcome->success) &&
            oracle::vpd_ok(f))
            ok = true;
        if (!ok)
            out.push_back("region " + r.name + " is neither old nor new" +
                          (outcome && !outcome->success ? " after a reported failure" : ""));
    }
    // Two sets: a valid status record, every rule on one set, that set whole.
    if (sc.two_set) {
        const Region *p = find(sc, Region::Role::status_primary), *s = find(sc, Region::Role::status_secondary);
        uint32_t sig = sc.jkxx ? oracle::kSigJkxx : oracle::kSigJhxx;
        auto rp = oracle::read_status(p ? part(F, *p) : std::span<const uint8_t>{}, sig);
        auto rs = oracle::read_status(s ? part(F, *s) : std::span<const uint8_t>{}, sig);
        if (!rp.valid() && !rs.valid())
            out.push_back("no valid image-status record");
        auto a = oracle::active_sets(rp, rs, sc.jkxx);
        if (a.engine != a.api_image || a.engine != a.api_regions)
            out.push_back("the active-set rules disagree: " + std::to_string(a.engine) + "/" +
                          std::to_string(a.api_image) + "/" + std::to_string(a.api_regions));
        bool all_old = true, all_new = true;
        for (const Region &r : sc.regions) {
            if (r.set != a.engine || is_status(r.role))
                continue;
            all_old = all_old && same(part(F, r), part(I, r));
            // New as the fault-free run left it, but for what a run stamps with the time.
            all_new = all_new && (r.role == Region::Role::memo
                                      ? oracle::memo_same_but_stamp(part(F, r), part(G, r))
                                      : !part(F, r).empty() && F.size() == G.size() &&
                                            same_but_stamps(sc, F, G, r.start, size_t(r.start) + r.size));
        }
        if (!all_old && !all_new)
            out.push_back("active set " + std::to_string(a.engine) + " is neither wholly old nor wholly new");
        // A set made active is the one the operation wrote: wholly new, not
        // a set still wholly old (or torn) that the switch points at.
        auto ip = oracle::read_status(p ? part(I, *p) : std::span<const uint8_t>{}, sig);
        auto is = oracle::read_status(s ? part(I, *s) : std::span<const uint8_t>{}, sig);
        const int before = oracle::active_sets(ip, is, sc.jkxx).engine;
        if (a.engine != 0 && before != 0 && a.engine != before && !all_new)
            out.push_back("set " + std::to_string(a.engine) + " was made active but is not wholly new");
    }
    // Auxiliary records: one stays valid, and the groups in force are the
    // old ones or the new ones.
    const Region *pa = find(sc, Region::Role::aux_primary), *sa = find(sc, Region::Role::aux_secondary);
    if (pa && sa) {
        auto groups = [&](std::span<const uint8_t> b) {
            return oracle::aux_groups(oracle::read_status(part(b, *pa), oracle::kSigAux),
                                      oracle::read_status(part(b, *sa), oracle::kSigAux));
        };
        if (!oracle::read_status(part(F, *pa), oracle::kSigAux).valid() &&
            !oracle::read_status(part(F, *sa), oracle::kSigAux).valid())
            out.push_back("no valid auxiliary status record");
        uint8_t f = groups(F);
        if (f != groups(I) && f != groups(G))
            out.push_back("component groups " + hex(f) + " are neither the old " + hex(groups(I)) + " nor the new " +
                          hex(groups(G)));
    }
    // Every VPD copy that was valid stays valid; mid-operation a copy being
    // written may be torn, as any region being written may.
    for (const Region &r : sc.regions)
        if (r.role == Region::Role::vpd && !(!outcome && prefix && is_written(sc, r)) && oracle::vpd_ok(part(I, r)) &&
            !oracle::vpd_ok(part(F, r)))
            out.push_back("VPD " + r.name + " no longer valid");
    // What the adapter had and the operation keeps, judged on a whole run's
    // flash: the same as before, or its regions wholly old.
    if (!prefix) {
        for (const Region &r : sc.regions)
            if (r.role == Region::Role::vpd && oracle::vpd_ok(part(I, r)) && !same(part(F, r), part(I, r)) &&
                oracle::vpd_identity(part(F, r)) != oracle::vpd_identity(part(I, r)))
                out.push_back("VPD " + r.name + " changed an identity item: " + identity_change(part(I, r), part(F, r)));
        for (const Scenario::Kept &k : sc.kept) {
            if (k.read(I) == k.read(F))
                continue;
            const bool old = std::all_of(k.regions.begin(), k.regions.end(), [&](const std::string &name) {
                return std::any_of(sc.regions.begin(), sc.regions.end(),
                                   [&](const Region &r) { return r.name == name && same(part(F, r), part(I, r)); });
            });
            if (!old)
                out.push_back(k.name + " not kept");
        }
    }
    // The console says what the flash shows.
    if (outcome && !outcome->console.empty()) {
        if (outcome->success) {
            for (const Region &r : sc.regions) {
                bool step = r.role == Region::Role::memo || r.role == Region::Role::vpd;
                if (!step || !is_written(sc, r) || same(part(I, r), part(G, r)) || !same(part(F, r), part(I, r)))
                    continue;
                if (outcome->console.find("Failed") == std::string::npos &&
                    outcome->console.find("Unsuccessful") == std::string::npos)
                    out.push_back("success reported with region " + r.name + " left old and no failed step shown");
            }
        } else if (const std::string last = last_line(outcome->console);
                   last.find("complete") != std::string::npos && last.find("Unable to complete") == std::string::npos &&
                   last.find("with errors") == std::string::npos) {
            out.push_back("a failure ends on \"" + last_line(outcome->console) + "\"");
        }
    }
    // Success only with the golden flash and a needed activation.
    if (outcome && outcome->success) {
        if (!same_but_time(sc, F, G))
            out.push_back("success reported, but the flash differs from the fault-free run");
        if (sc.needs_activation && !activated)
            out.push_back("success reported without an activation");
    }
    return out;
}

Scenario::Kept bios_defaults(const Scenario &sc, const std::vector<std::string> &boot)
{
    std::vector<Region> regions;
    for (const Region &r : sc.regions)
        if (std::find(boot.begin(), boot.end(), r.name) != boot.end())
            regions.push_back(r);
    // A name the scenario does not know would make the entry read nothing, and judge nothing.
    if (regions.size() != boot.size())
        throw std::invalid_argument("bios_defaults: a boot-code region the scenario does not list");
    const Region *p = find(sc, Region::Role::status_primary), *s = find(sc, Region::Role::status_secondary);
    std::optional<std::pair<Region, Region>> records;
    if (sc.two_set && p && s)
        records = {*p, *s};
    const bool jkxx = sc.jkxx;
    return {"the BIOS defaults of the boot code", boot, [regions, records, jkxx](std::span<const uint8_t> f) {
                if (regions.empty())
                    return Bytes{};
                const Region *in_force = &regions.front();
                if (records) {
                    const uint32_t sig = jkxx ? oracle::kSigJkxx : oracle::kSigJhxx;
                    const int set = oracle::active_sets(oracle::read_status(part(f, records->first), sig),
                                                        oracle::read_status(part(f, records->second), sig), jkxx)
                                        .engine;
                    for (const Region &r : regions)
                        if (r.set == set)
                            in_force = &r;
                }
                return oracle::bios_defaults(part(f, *in_force));
            }};
}

bool full_sweep()
{
    const char *v = std::getenv("DV_SWEEP_FULL");
    return v && *v && std::string(v) != "0";
}

namespace {

// The sample a scenario sweeps, or every fault point of it in the full sweep.
Scenario sample(const Scenario &given)
{
    Scenario sc = given;
    if (full_sweep()) {
        sc.pick = nullptr;
        sc.pick_point = nullptr;
        sc.sparse = false;
    }
    return sc;
}

// How long a forked run may take in real time (Scenario::run_limit).
std::chrono::milliseconds run_limit(const Scenario &sc)
{
    if (sc.run_limit.count() > 0)
        return sc.run_limit;
    if (const char *v = std::getenv("DV_SWEEP_RUN_LIMIT"); v && *v) {
        char *end = nullptr;
        const double seconds = std::strtod(v, &end);
        if (end != v && *end == '\0' && seconds > 0)
            return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    return kDefaultRunLimit;
}

// What is amiss with how a forked run ended ("" when it finished, or ended
// by its own kill fault: `killed_by_fault`).
std::string amiss(const childwait::Ended &e, bool killed_by_fault)
{
    if (e.hung)
        return "the run hung";
    if (e.signaled(SIGKILL))
        return killed_by_fault ? "" : "the run was killed (signal 9), not by its kill fault";
    return e.exited(0) ? "" : "the run " + e.text();
}

void note_figures(const Scenario &sc, const Report &rep, double seconds)
{
    const char *path = std::getenv("DV_SWEEP_FIGURES");
    if (!path || !*path)
        return;
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%u requests\t%u points\t%u runs\t%.1f s\t%.2f s longest forked run\n", sc.name.c_str(),
                     rep.requests, rep.points, rep.runs, seconds, rep.longest_forked_run);
        std::fclose(f);
    }
}

} // namespace

Report run(dvsim::Sim &sim, const Scenario &given)
{
    const auto started = std::chrono::steady_clock::now();
    const Scenario sc = sample(given);
    Report rep;
    dvsim::FlashModel &fl = sim.flash(sc.pci);
    const Bytes I = fl.snapshot();
    dvsim::Faults &faults = sim.faults();

    // One run from `from` under `arm` (which queues the faults); its outcome,
    // or none when the process was killed. A run that may be killed runs in a
    // child of its own, waited for at most the run limit: one that ends
    // otherwise than by its kill fault or by finishing is a finding in
    // `ended` ("the run hung" when it outlived the limit).
    const std::chrono::milliseconds limit = run_limit(sc);
    auto once = [&](const Bytes &from, const std::function<void()> &arm, bool in_child, Outcome &o,
                    std::string *ended = nullptr) {
        fl.restore(from);
        // A later run is later in time too: names the API takes from the
        // clock (its temporary bsg node) do not meet a killed run's leftovers.
        sim.advance(1);
        faults.clear();
        faults.reset_counts();
        if (sc.forget)
            sc.forget();
        arm();
        ++rep.runs;
        if (!in_child) {
            o = sc.run();
            return true;
        }
        const uint32_t kills = sim.kills();
        pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error("sweep: fork failed");
        if (pid == 0) {
            sc.run();
            _exit(0);
        }
        const childwait::Ended e = childwait::wait_for(pid, limit);
        rep.longest_forked_run = std::max(rep.longest_forked_run, std::chrono::duration<double>(e.took).count());
        if (ended)
            *ended = amiss(e, sim.kills() != kills);
        // A run that hung was killed by the wait: its flash is a killed run's.
        return !e.signaled(SIGKILL) && !e.hung;
    };

    // The golden run, and what it asked.
    Outcome golden;
    once(I, [] {}, false, golden);
    const Bytes G = fl.snapshot();
    const auto J0 = fl.journal();
    const std::vector<std::string> flash_trace = faults.flash_trace();
    const unsigned reads = faults.asked("optrom.read");
    const std::vector<dvsim::FlashOp> golden_reads = fl.reads();
    std::map<std::string, unsigned> other_keys;
    for (const auto &[key, n] : faults.asked_all())
        if (key.rfind("reset:", 0) == 0 || key.rfind("flash_caps.", 0) == 0 || key == "reset.write")
            other_keys[key] = n;
    if (!golden.success) {
        rep.findings.push_back("golden run: failed with status " + hex(golden.status));
        return rep;
    }
    for (auto &f : judge(sc, I, G, G, &golden, !fl.activations().empty(), false))
        rep.findings.push_back("golden run: " + f);
    for (auto &f : activation_by_result(sc, golden, fl.activations(), flash_trace))
        rep.findings.push_back("golden run: " + f);

    // The fault points.
    auto picked = [&](const std::string &key, unsigned k) { return !sc.pick || sc.pick(key, k); };
    std::vector<Point> points;
    std::map<std::string, unsigned> nth;
    for (const auto &e : J0) {
        unsigned k = nth[e.key]++;
        if (!picked(e.key, k))
            continue;
        ++rep.requests;
        const size_t first = points.size();
        std::string at = e.key + " #" + std::to_string(k) + " (" + hex(e.offset) + "+" + hex(e.size) + ")";
        using dvsim::Fault;
        points.push_back({at + " busy", e.key, Fault::busy(1).after(k)});
        points.push_back({at + " error", e.key, Fault::error(EIO, 1).after(k)});
        points.push_back({at + " refused", e.key, Fault::refuse(1).after(k)});
        const std::vector<size_t> torn = sc.thin ? std::vector<size_t>{0, e.size / 2}
                                                 : std::vector<size_t>{0, 1, e.size / 2, e.size - 1};
        for (size_t n : torn)
            points.push_back({at + " torn at " + hex(static_cast<uint32_t>(n)), e.key, Fault::torn_write(n, 1).after(k)});
        points.push_back({at + " erase fails", e.key, Fault::erase_fail(1).after(k)});
        for (size_t n : sc.thin ? std::vector<size_t>{e.size / 2} : std::vector<size_t>{1, e.size / 2})
            points.push_back({at + " stored corrupted at " + hex(static_cast<uint32_t>(n)), e.key,
                              Fault::corrupt_store(n, 0x01, 1).after(k)});
        points.push_back({at + " killed", e.key, Fault::kill().after(k)});
        if (!sc.neighbours.empty())
            add_repair_faults(points, first, e.size);
    }
    // Every write, picked or not, once stored corrupted behind a read-back
    // that still shows the bytes asked for: the device API's own read-back
    // passes it, so only the operation's verify keeps it from claiming
    // success over the write or switching to it.
    nth.clear();
    for (const auto &e : J0) {
        const unsigned k = nth[e.key]++;
        if (sc.hidden_stores)
            points.push_back({"read-back hides a store corrupted at " + hex(e.size / 2) + " by " + e.key + " #" +
                                  std::to_string(k) + " (" + hex(e.offset) + "+" + hex(e.size) + ")",
                              e.key, dvsim::Fault::hidden_store(e.size / 2, 0x01, 1).after(k)});
    }
    // Busy from each request that changes the flash or its state on. A spell
    // that starts at a read stops the operation with the flash as one that
    // starts at the next such request does (a read changes nothing), at the
    // price of every retry of the core and the API; the reads get their own
    // fault below.
    std::vector<unsigned> spells, corrupted;
    if (sc.sparse) {
        spells = sparse_spells(sc, fl, flash_trace, modifies);
        corrupted = sparse_reads(sc, golden_reads, reads);
    } else {
        std::map<std::string, unsigned> seen;
        for (unsigned k = 0; k < flash_trace.size(); ++k)
            if (const unsigned n = seen[flash_trace[k]]++; modifies(flash_trace[k]) && picked(flash_trace[k], n))
                spells.push_back(k);
        for (unsigned k = 0; k < reads; ++k)
            if (picked("optrom.read", k))
                corrupted.push_back(k);
    }
    for (unsigned k : spells)
        points.push_back({"busy from flash request " + std::to_string(k) + " (" + flash_trace[k] + ")", "", {}, k});
    for (unsigned k : corrupted)
        points.push_back({"read #" + std::to_string(k) + " corrupted", "optrom.read",
                          dvsim::Fault::corrupt_read(0x10, 0x01, 1).after(k)});
    for (const auto &[key, n] : other_keys)
        for (unsigned k = 0; k < n; ++k)
            if (picked(key, k))
                points.push_back({key + " #" + std::to_string(k) + " refused", key, dvsim::Fault::refuse(1).after(k)});

    for (const auto &t : sc.troubles)
        points.push_back({t.name, "", {}, 0, &t});

    const Scenario paired = with_neighbours_written(sc);
    // One buffer each for F, the rerun's flash and what a rerun after a
    // failed repair must give, reused by every point.
    Bytes F, after, want;
    for (const Point &p : points) {
        if (sc.pick_point && !sc.pick_point(p.what))
            continue;
        ++rep.points;
        bool kill = p.fault.kind == dvsim::Fault::Kind::kill;
        auto arm = [&] {
            if (p.trouble) {
                p.trouble->arm();
            } else if (p.key.empty()) {
                faults.busy_from(p.busy_from);
            } else {
                faults.add(p.key, p.fault);
                if (p.then)
                    faults.add(p.key, p.then);
            }
        };
        const Scenario &judged = p.then ? paired : sc;
        Outcome o;
        std::string ended;
        bool lived = once(I, arm, kill, o, &ended);
        if (!ended.empty())
            rep.findings.push_back(p.what + ": " + ended);
        fl.snapshot(F);
        const auto J = fl.journal();
        for (auto &f : judge(judged, I, F, G, lived ? &o : nullptr, !fl.activations().empty(), false))
            rep.findings.push_back(p.what + ": " + f);
        if (lived)
            for (auto &f : activation_by_result(sc, o, fl.activations(), faults.flash_trace()))
                rep.findings.push_back(p.what + ": " + f);
        // A fault-free rerun from F mends the adapter.
        if (p.trouble)
            p.trouble->disarm();
        if (!lived)
            sim.advance(sc.lease);
        Outcome again;
        once(F, [] {}, false, again);
        if (!again.success)
            rep.findings.push_back(p.what + ": the rerun failed with status " + hex(again.status));
        else if (sc.settled) {
            fl.snapshot(after);
            std::string why = sc.settled(after);
            if (!why.empty())
                rep.findings.push_back(p.what + ": after the rerun: " + why);
        } else {
            fl.snapshot(after);
            // After a write and its repair both failed, the neighbours stay as
            // that run left them: nothing in the flash says what they held.
            const Bytes *rerun_gives = &G;
            if (p.then) {
                want = G;
                for (const Region &r : sc.regions)
                    if (std::find(sc.neighbours.begin(), sc.neighbours.end(), r.name) != sc.neighbours.end() &&
                        !part(F, r).empty() && want.size() == F.size())
                        std::copy_n(F.begin() + r.start, r.size, want.begin() + r.start);
                rerun_gives = &want;
            }
            if (!same_but_time(sc, after, *rerun_gives))
                rep.findings.push_back(p.what + ": the rerun did not give the fault-free flash");
        }
        // The flash after each shorter prefix, last first: F undone one
        // request at a time (the rerun is done with it).
        for (size_t k = J.size(); k-- > 0;) {
            dvsim::undo(F, J[k]);
            for (auto &f : judge(judged, I, F, G, nullptr, false, true))
                rep.findings.push_back(p.what + ": after request " + std::to_string(k) + ": " + f);
        }
    }
    faults.clear();
    fl.restore(I);
    note_figures(sc, rep, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return rep;
}

} // namespace sweep
