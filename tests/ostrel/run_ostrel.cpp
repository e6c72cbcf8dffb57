#include "tests/ostrel/run_ostrel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/child_wait.h"

namespace ostreltest {

namespace {

// One run of a simulator program, sanitized, on a loaded two-core machine
// takes seconds, the longest tens of seconds; CTest gives the whole suite 300.
constexpr std::chrono::seconds kProgramLimit{90};

std::string ReadAll(int fd)
{
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char b[4096];
    ssize_t n;
    while ((n = ::read(fd, b, sizeof b)) > 0)
        s.append(b, static_cast<size_t>(n));
    return s;
}

// An unnamed file for one output stream of the child.
int Capture()
{
    char name[] = "/tmp/ostrel-out.XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0)
        throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    ::unlink(name);
    return fd;
}

} // namespace

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Outcome RunOstrel(const std::vector<std::string> &args, const std::string &fleet_json)
{
    WriteFile("fleet.json", fleet_json);
    return RunProgram(OSTREL_SIM, args);
}

Outcome RunProgram(const std::string &program, const std::vector<std::string> &args)
{
    int out = Capture(), err = Capture();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setenv("DVSIM_FLEET", "fleet.json", 1);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const childwait::Ended e = childwait::wait_for(pid, kProgramLimit);
    Outcome r;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    r.hung = e.hung;
    r.status = e.hung || !WIFEXITED(e.status) ? -1 : WEXITSTATUS(e.status);
    // Some callers only compare two runs' statuses, or rule one status out:
    // a hang must fail the test whatever the caller checks.
    if (e.hung) {
        std::string line;
        for (const std::string &w : words)
            line += (line.empty() ? "" : " ") + w;
        ADD_FAILURE() << line << " " << e.text() << "\n" << r.out << r.err;
    }
    ::close(out);
    ::close(err);
    return r;
}

} // namespace ostreltest
