// Planted for the source check's own test: every line marked EXPECT must be
// reported, and no other.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "sdmapi/dv_os.h"

int leak_global(const char *p) { return ::open(p, 0); } // EXPECT error
int leak_bare(int fd)
{
    char b[4];
    return read(fd, b, sizeof b); // EXPECT error
}
char *leak_std() { return std::getenv("DV_FCAPI_DEBUG"); } // EXPECT error
FILE *leak_stdio() { return fopen("/etc/agent.properties", "r"); } // EXPECT error
auto leak_pointer = ::unlink; // EXPECT error
pid_t leak_pid() { return getpid(); } // EXPECT error
int leak_after_return(int fd) { if (fd < 0) return 0; else return close(fd); } // EXPECT error

// What stays quiet: the table, members, declarations, comments and texts.
int through_table(int fd) { return dv_os->close(fd); }
struct Port {
    int close();
    int read(char *b, int n);
    ~Port() { close(); }
};
int Port::read(char *b, int n) { return n > 0 && b ? 0 : -1; }
ssize_t write(int fd, const void *b, size_t n);
char *getenv(const char *name);
// ::open(p, 0) in a comment; read(fd, b, 4) too
const char *text = "system(\"reboot\") and ::open(p)";
struct stat st_buffer;
int through_table_stat(const char *p) { return dv_os->stat(p, &st_buffer); }
int leak_remove(const char *p) { return remove(p); } // EXPECT error
#include <algorithm>
#include <functional>
#include <vector>
void algorithms(std::vector<int> &v)
{
    v.erase(std::remove(v.begin(), v.end(), 0), v.end());
    auto f = std::bind([](int x) { return x; }, 1);
    (void)f;
}
#include <cstdint>
#include <functional>
using reader = std::function<void(uint32_t offset, uint8_t *buf, uint32_t size)>;
void scan(const reader &read, uint8_t *buf)
{
    read(0, buf, 4); // the caller's reader, not the host's read
}
void lists(DIR *d)
{
    while (readdir(d)) { // EXPECT error
    }
    closedir(d); // EXPECT error
}
