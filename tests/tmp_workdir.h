// A fresh working folder in the host's /tmp for the length of a test: where
// the tests' own files lie when the checkout, the build or the package
// directory is under /tmp. The previous working directory comes back after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

class TmpWorkDir {
public:
    TmpWorkDir()
    {
        char tmpl[] = "/tmp/dvwork.XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("cannot make a folder in /tmp");
        path_ = std::filesystem::canonical(tmpl).string();
        prev_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TmpWorkDir()
    {
        std::error_code ec;
        std::filesystem::current_path(prev_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TmpWorkDir(const TmpWorkDir &) = delete;
    TmpWorkDir &operator=(const TmpWorkDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::filesystem::path prev_;
};

} // namespace testsupport
