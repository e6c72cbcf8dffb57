// Planted: the real table's own file may make the real calls.
#include <fcntl.h>
#include <unistd.h>

int real_open(const char *p, int f, mode_t m) { return ::open(p, f, m); }
int (*const real_close)(int) = ::close;
