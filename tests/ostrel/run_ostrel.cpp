#include "tests/ostrel/run_ostrel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace ostreltest {

namespace {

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
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    Outcome r;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    ::close(out);
    ::close(err);
    return r;
}

} // namespace ostreltest
