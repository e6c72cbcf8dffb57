// Planted for the source check's own test: fixed paths given to libsysfs.
#include <cstdio>
#include <string>

#include <sysfs/libsysfs.h>

extern char sysfs_mnt_path[256];
struct dlist *dvsysfs_open_dir_or_link_list(const char *path);

const char kHostNqn[] = "/etc/nvme/hostnqn";
static const char *kHostId = "/etc/nvme/hostid";

struct sysfs_attribute *leak_literal() { return sysfs_open_attribute("/etc/nvme/hostnqn"); } // EXPECT error
struct sysfs_attribute *leak_named() { return sysfs_open_attribute(kHostNqn); } // EXPECT error
int leak_named_pointer() { return sysfs_path_is_file(kHostId); } // EXPECT error
struct dlist *leak_helper() { return dvsysfs_open_dir_or_link_list("/lib/udev"); } // EXPECT error
int leak_string() { return sysfs_path_is_dir(std::string("/etc/nvme").c_str()); } // EXPECT error
int leak_wrapped() { return sysfs_path_is_dir(("/sys/class/fc_host")); } // EXPECT error

// What stays quiet: paths built from the mount, texts taken apart, comments.
int under_mount(const char *rel)
{
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", sysfs_mnt_path, rel);
    // sysfs_open_attribute("/etc/nvme/hostnqn") in a comment
    struct sysfs_attribute *a = sysfs_open_attribute(path);
    if (a)
        sysfs_close_attribute(a);
    return sysfs_path_is_dir(path);
}
int name_of(char *out) { return sysfs_get_name_from_path("/sys/devices/pci0000:00", out, 64); }
