// Which paths a stand-in for the OS-call table moves under its own root
// folder. The simulator (sim/sim.cpp) and the tests' small fake tables
// (tests/core/core_test_support.h) both map through this one rule.
//
// Moved: absolute paths in the host folders that hold the system's fixed
// paths, so that a test neither reads the host's copies nor writes its own:
//   /dev, /proc   the driver's nodes (/dev/dvfcdrv, /dev/bsg/...),
//                 /proc/devices, /proc/mounts, /proc/scsi/<driver>/HbaApiNode
//   /sys          the sysfs root (/sys/class/bsg/...)
//   /tmp          the shared data file, the flash-update token files and the
//                 "/tmp/" configuration fallback with its per-board folders
//   /etc          the "/etc/" configuration fallback, the settings backups,
//                 the release and account files
//   /usr/lib, /var, /opt   the trace log, the component log and dump files
//   /lib          the udev helpers the dump code looks for, the udev rules
//                 and modprobe configuration written under /lib/udev and
//                 /lib/modules
//   /sbin, /usr/sbin       the commands the system looks for
// Whole folders move, not a list of names, so that a fixed path added later
// cannot reach the host's copy unnoticed.
//
// Never moved, wherever they lie (a checkout under /tmp, a package directory
// under /opt): relative paths, paths in the root itself, and our own folders:
// the working directory (as it is at each call: a test or the engine may be
// started anywhere), the build tree and the source tree this was built from,
// and any folder named with keep(). An own folder that is itself one of the
// moved folders or lies above one ("/", "/tmp", "/usr") protects nothing: it
// could not be told apart from the fixed paths.
#pragma once

#include <string>
#include <vector>

namespace dvsim {

class PathMap {
public:
    // `root` is made absolute and resolved when it exists.
    explicit PathMap(std::string root = "");

    // A folder of ours (a scratch or package folder outside the working
    // directory) whose paths are never moved.
    void keep(const std::string &folder);

    // True when `path` is one of the fixed paths that move under the root.
    bool moves(const std::string &path) const;
    // `path` as the host sees it: under the root when it moves, else itself.
    std::string map(const std::string &path) const;

    const std::string &root() const { return root_; }

    // The moved host folders, for those that lay out an empty copy of them.
    static const std::vector<std::string> &fixed_folders();

private:
    bool own(const std::string &path) const;

    std::string root_;
    std::vector<std::string> kept_;
};

// True when `path` is `folder` or lies below it (whole path components only).
bool path_under(const std::string &path, const std::string &folder);

} // namespace dvsim
