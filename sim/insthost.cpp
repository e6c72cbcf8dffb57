/*
 * Sets up and tears down a scratch installer host: a tmpfs scratch folder, overlays over host
 * system folders, a tmpfs on /var/vtz, the simulator's .systree bound over /sys and a fleet copy
 * named by $DVSIM_FLEET. The destructor undoes the mounts in reverse order, with the scratch
 * folder last.
 */
#include "sim/insthost.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace dvsim {

namespace {

void Mount(const char *src, const std::string &dst, const char *type, unsigned long flags, const std::string &data)
{
    // Empty options go to the kernel as a null pointer, and the errno text goes into the
    // exception.
    if (::mount(src, dst.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0)
        throw std::runtime_error("cannot mount " + dst + ": " + std::strerror(errno));
}

} // namespace

std::string ReadTextFile(const std::string &path)
{
    // The open is not checked, so a missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteTextFile(const std::string &path, const std::string &text)
{
    if (fs::path(path).has_parent_path())
        fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

InstallerHost::InstallerHost(const Sim &sim, const std::string &fleet_json) : scratch_(sim.root() + "/inst")
{
    fs::create_directories(scratch_);
    Mount("tmpfs", scratch_, "tmpfs", 0, "");
    int n = 0;
    // n counts only the folders mounted, so each overlay gets its own upper and work folders;
    // folders that are symlinks are skipped.
    for (const char *dir : {"/etc", "/usr/lib", "/usr/lib64", "/var"}) {
        if (!fs::is_directory(dir) || fs::is_symlink(dir))
            continue;
        std::string upper = scratch_ + "/upper" + std::to_string(n), work = scratch_ + "/work" + std::to_string(n);
        ++n;
        fs::create_directories(upper);
        fs::create_directories(work);
        // Upper and work folders both lie on the scratch tmpfs, as overlayfs needs them on one
        // filesystem.
        Mount("overlay", dir, "overlay", 0, "lowerdir=" + std::string(dir) + ",upperdir=" + upper + ",workdir=" + work);
        mounted_.push_back(dir);
    }
    // The component log's folder: made in the overlay, so the host's /var
    // stays as it is.
    fs::create_directories("/var/vtz");
    Mount("tmpfs", "/var/vtz", "tmpfs", 0, "");
    mounted_.push_back("/var/vtz");
    Mount((sim.root() + "/.systree").c_str(), "/sys", nullptr, MS_BIND | MS_REC, "");
    mounted_.push_back("/sys");
    fleet_file_ = scratch_ + "/fleet.json";
    WriteTextFile(fleet_file_, fleet_json);
    ::setenv("DVSIM_FLEET", fleet_file_.c_str(), 1);
}

InstallerHost::~InstallerHost()
{
    // Reverse order takes /var/vtz off before the /var overlay below it; the scratch tmpfs goes
    // last because it holds every upper and work folder.
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
    ::umount2(scratch_.c_str(), MNT_DETACH);
}

void InstallerHost::HbaConf(const std::string &text) const { WriteTextFile("/etc/hba.conf", text); }

void InstallerHost::InstallLibrary(const std::string &path, const std::string &keys, bool partial) const
{
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(partial ? DVSIM_VENDOR_PARTIAL : DVSIM_VENDOR, path, fs::copy_options::overwrite_existing);
    WriteTextFile(path + ".keys", keys);
}

std::string InstallerHost::LibraryLog(const std::string &path) const { return ReadTextFile(path + ".log"); }

void InstallerHost::InstallVendor() const
{
    InstallLibrary("/usr/lib/libdvsdm.so");
    HbaConf("dv\t/usr/lib/libdvsdm.so\n");
}

} // namespace dvsim
