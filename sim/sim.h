// The adapter simulator: plays the FC kernel driver and the adapters behind it
// for tests and the demo, by filling the OS-call table (sdmapi/dv_os.h).
//
//   dvsim::Fleet fleet = dvsim::Fleet::from_json(text);   // or built in C++
//   dvsim::Sim sim(fleet);   // root folder, namespaces, sysfs tree, seam installed
//   ... code under test calls dv_os->open("/dev/dvfcdrv", ...) and libsysfs ...
//   sim.now(); sim.sleeps(); sim.flash("0000:03:00.0").writes();
//   sim.faults().add("optrom.write", dvsim::Fault::busy(2));
//   // ~Sim: real table back, mounts gone, root removed
//
// What the seam sees:
// - Paths. The system's fixed paths (in /dev, /proc, /sys, /tmp, /etc, ...)
//   are moved under the root folder by the rule of sim/paths.h; relative
//   paths, paths inside the root and our own folders (the working directory,
//   the build and source trees) are left alone wherever they lie, /tmp
//   included. The root is a fresh folder
//   "dvsim.XXXXXX" in the working directory (or in $DVSIM_BASE), removed at
//   the end unless $DVSIM_KEEP is set.
// - sysfs. The tree of the fleet is laid out in <root>/.systree and bound over
//   a sysfs mount at <root>/sys in a private mount namespace, and SYSFS_PATH
//   points there, so libsysfs (which accepts SYSFS_PATH only where
//   /proc/mounts lists a sysfs) walks the simulated tree and nothing of the
//   host's. The first Sim of a process unshares its mount and IPC namespaces
//   (root is needed; the process must still be single-threaded then).
// - Attributes whose reads depend on earlier writes (optrom_ctl and optrom,
//   nvram, vpd, reset, beacon, and any added with add_attr_handler) are real
//   files in the tree, so stat, fopen and libsysfs find them, but when opened
//   through the seam their reads and writes go to a handler. Handlers write
//   the contents they hold back to the file, so a direct libsysfs read sees
//   the same bytes.
// - Nodes. mknod makes a marker file that stat reports as a character device
//   with the device number given; opening a marker reaches the handler
//   registered for its device number (ENXIO when none is). /proc/devices
//   lists the registered character drivers.
// - Descriptors handed out for nodes, attributes and sockets are real kernel
//   descriptors (the file, or a memfd for a socket), so fdopen and fclose work;
//   only the seam's read, write, lseek, ioctl and socket calls reach the
//   handler. A handler entry is dropped on the seam's close, or found stale
//   (the number reused for another file) on its next use.
// - Time is virtual, starting at kStartTime (simulated local time is UTC).
//   sleep and usleep on the thread that made the Sim advance the clock at
//   once and are logged; on any other thread (the device API's event thread)
//   they wait, for at most a few real milliseconds, until the clock passes
//   their end, and are not logged, so a polling thread neither spins nor
//   runs the clock away. sleep_or_stop on another thread waits for the clock
//   (or its stop flag) without a limit: see parked_sleeps.
// - popen and system never start a shell: they answer from on_command by the
//   longest matching command prefix (unknown commands: no output, status 127)
//   and log every command line.
// - getenv reads set_env/unset_env first, then the real environment. A
//   pointer it returns stays valid until that variable is set again.
// - SysV semaphores, mmap, msync and ftruncate are the real calls on the
//   private IPC namespace and the files under the root; the semaphores are
//   removed when a Sim ends.
// - Faults: the seam asks "open:<path>", "mknod:<path>", "rename:<to>" and
//   "uname" (paths as given by the caller), and for plain files it opened
//   "write:<folder>" and "fsync:<folder>" with the folder of the path the
//   file was opened by (a torn write lands its first bytes, then fails);
//   the built-in attribute handlers ask the keys listed in sim/attrs.h.
//   Every key is listed in kFaultKeys (sim/fault.h); a fault under another
//   key is refused. A driver handler added later lists its keys
//   there and asks them through fault().
// - The seam table names every entry (the simulator's call or the real one);
//   dv_os_install refuses a table with an empty entry.
//
// fork: a child keeps the seam table, the namespaces, the root folder, the
// flash bytes (a shared file mapping), the semaphores and the clock (a shared
// page). Everything else (logs, handler state, faults, fd table) is the
// child's own copy. Only the process that made the Sim removes the root; a
// child should leave with _exit. A fork may come at any moment: every lock of
// the simulator and of the device API is in the fork lock set
// (sdmapi/dv_forklock.h), and the threads started through the seam are let
// come to rest on the virtual clock before it, so the child can use both.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <vector>

#include "sdmapi/dv_os.h"
#include "sim/fault.h"
#include "sim/flash.h"
#include "sim/fleet.h"
#include "sim/node.h"

namespace dvsim {

class I2cDevices; // sim/i2c.h

class BytesAttr;
class BeaconAttr;
class StatsResetAttr;
class ResetAttr;
class Optrom;

enum class UnameMode {
    linux_host,   // "Linux", a current release
    esx,          // "VMkernel"
    kernel_2_6_9, // "Linux", release "2.6.9-89.ELsmp"
};

struct CommandResult {
    std::string output;
    int status = 0; // exit status; pclose and system return it as a wait status
};
using CommandFn = std::function<CommandResult(const std::string &command)>;

struct MknodCall {
    std::string path; // as the caller gave it
    mode_t mode = 0;
    dev_t dev = 0;
    int result = 0;   // 0 or the errno
};

// One SCSI host of the fleet.
struct Host {
    int number = 0;
    bool physical = true;
    std::string pci;         // PCI location of its function
    size_t adapter = 0;      // index into fleet().adapters
    size_t function = 0;     // index into that adapter's functions
    int vport = -1;          // index into the function's vports, -1 for the physical port
    std::string dir;         // its SCSI host directory, relative to the sysfs root
    dev_t bsg_dev = 0;       // 0 when the host has no bsg node
    std::vector<dev_t> rport_bsg_devs; // bsg nodes of its remote ports, in fleet order (with bsg_dev)
};

// Device numbers the simulator gives out.
constexpr unsigned kBsgMajor = 250;

// Processor seconds (user and system) of a resource-usage record.
double cpu_seconds(const struct rusage &ru);

// Writes `seconds` (as milliseconds, one line) to the file $DVSIM_CPU named
// when `path` was taken; nothing when it named none. For the benchmarks: the
// processor time of the run's own work, without the simulator's set-up.
void write_cpu_ms(const std::string &path, double seconds);

class Sim {
public:
    static constexpr time_t kStartTime = 1705312800; // 2024-01-15 10:00:00 UTC

    explicit Sim(Fleet fleet = {});
    ~Sim();
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;

    // The Sim in force, or nullptr.
    static Sim *current();

    const std::string &root() const;
    std::string map_path(const std::string &path) const;
    // The simulated sysfs as libsysfs and a test's own file calls see it:
    // /sys in the simulator's mount namespace, what SYSFS_PATH names. Through
    // the OS-call table /sys is moved to <root>/sys, which shows the same tree.
    const std::string &sys_root() const;
    std::string sys_path(const std::string &rel) const; // sys_root()/<rel>

    const Fleet &fleet() const;
    const std::vector<Host> &hosts() const;
    const Host *host(int number) const;
    const Host *host_of(const std::string &pci) const; // the function's physical host

    // Virtual clock.
    time_t now() const;
    int64_t now_us() const;
    void advance(double seconds);          // moves the clock without a logged sleep
    std::vector<double> sleeps() const;    // seconds of each sleep/usleep, in order
    void clear_sleeps();
    // Sleeps of other threads that end only on the virtual clock (the device
    // API's event tick, sleep_or_stop): how many have begun, and a wait in
    // real time, at most limit_ms, until `count` have begun and the last is
    // parked; false on time-out. A test moves the clock one tick and waits
    // for the next park, so it knows exactly how often the thread ran.
    uint64_t parked_sleeps() const;
    bool wait_parked(uint64_t count, int limit_ms = 20000) const;

    // Host identity.
    void set_env(const std::string &name, const std::string &value);
    void unset_env(const std::string &name); // hidden even where the real environment has it
    void set_uname_mode(UnameMode mode);
    void set_uname(const struct utsname &u);
    void set_root_user(bool root);           // root (default) or uid/euid 1000
    void set_ids(uid_t uid, uid_t euid);

    // Canned commands for popen and system.
    void on_command(const std::string &prefix, const std::string &output, int status = 0);
    void on_command(const std::string &prefix, CommandFn fn);
    std::vector<std::string> commands() const;

    // Nodes and drivers.
    // Registers a character driver under `name` (listed in /proc/devices) and
    // returns its device number (minor 0); again with the same name it only
    // replaces the handler. A null handler answers ENOTTY to every ioctl.
    dev_t register_chrdev(const std::string &name, std::shared_ptr<NodeHandler> handler = nullptr);
    dev_t chrdev(const std::string &name) const; // 0 when not registered
    // Makes a node at `path` (a fixed path such as "/dev/dvfcdrv") answered by
    // `handler`; dev 0 gives it a device number of its own.
    dev_t add_node(const std::string &path, std::shared_ptr<NodeHandler> handler, dev_t dev = 0);
    void set_device_handler(dev_t dev, std::shared_ptr<NodeHandler> handler);
    // The device number of the node at `path` (made by add_node, mknod or the
    // fleet, such as /proc/scsi/<driver>/HbaApiNode); 0 when it is none.
    dev_t node_dev(const std::string &path) const;
    std::vector<MknodCall> mknods() const;

    // Attribute handlers. `path` is relative to the sysfs root, or absolute
    // (a fixed /sys path or a path inside the root); the file is made when it
    // is missing.
    void add_attr_handler(const std::string &path, std::shared_ptr<NodeHandler> handler);
    BytesAttr &nvram(const std::string &pci);
    BytesAttr &vpd(const std::string &pci);
    ResetAttr &reset(const std::string &pci);
    Optrom &optrom(const std::string &pci);
    BeaconAttr &beacon(int host);                // every host has one
    StatsResetAttr &stats_reset(int host);       // fc_host statistics/reset_statistics
    I2cDevices &i2c(int host);                   // the host's I2C devices (sim/i2c.h), made when first asked

    // Sockets: a handler per (domain, protocol); others are refused with
    // EPROTONOSUPPORT.
    void set_socket_handler(int domain, int protocol, std::shared_ptr<NodeHandler> handler);
    std::shared_ptr<NodeHandler> socket_handler(int domain, int protocol) const; // or nullptr

    FlashModel &flash(const std::string &pci);
    Faults &faults();
    // Calls kept waiting by `hold` faults (in any process of the Sim): how
    // many have begun, a wait in real time (at most limit_ms) until `count`
    // have, and the release of every one held so far.
    uint32_t held() const;
    bool wait_held(uint32_t count, int limit_ms = 20000) const;
    void release_holds();
    // Host-file lock attempts (any process) that found the lock taken.
    uint32_t lock_refusals() const;
    // `kill` faults acted on so far (any process): a forked run that ended by
    // SIGKILL while this stood still was killed by something else.
    uint32_t kills() const;
    // The fault for one call: "call@pci" first when a PCI location is given,
    // then "call".
    Fault fault(const std::string &call, const std::string &pci = "");

    const dv_os_calls &calls() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace dvsim
