// A throw-away directory tree in the test's working directory, standing in
// for the sysfs mount point where a test needs files but not a simulator.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class TempTree {
public:
    TempTree() {
        char tmpl[] = "sysfs_tree.XXXXXX";
        const char *d = mkdtemp(tmpl);
        root_ = std::filesystem::absolute(d ? d : "sysfs_tree.failed").string();
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    const std::string &root() const { return root_; }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }

    void dir(const std::string &rel) const { std::filesystem::create_directories(path(rel)); }

    void file(const std::string &rel, const std::string &contents) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel), std::ios::binary) << contents;
    }

    // A symbolic link at `rel` pointing to `target_rel` (both inside the tree).
    void link(const std::string &rel, const std::string &target_rel) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::filesystem::create_directory_symlink(path(target_rel), path(rel));
    }

private:
    std::string root_;
};
