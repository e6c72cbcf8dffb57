// The one table of operating-system calls that the device API and the engine's
// OS layer go through. The program fills it with the real calls; the adapter
// simulator replaces it as a whole so that tests never reach the host's /dev,
// /tmp, /etc, /usr/lib or its clock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/utsname.h>

struct sembuf;

// Function pointers only: installing checks that every one is set.
struct dv_os_calls {
    // files
    int (*open)(const char *path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buf, size_t n);
    ssize_t (*write)(int fd, const void *buf, size_t n);
    off_t (*lseek)(int fd, off_t off, int whence);
    int (*stat)(const char *path, struct stat *st);
    int (*lstat)(const char *path, struct stat *st);
    int (*fstat)(int fd, struct stat *st);
    ssize_t (*readlink)(const char *path, char *buf, size_t n);
    int (*mkdir)(const char *path, mode_t mode);
    int (*mknod)(const char *path, mode_t mode, dev_t dev);
    int (*unlink)(const char *path);
    int (*rename)(const char *from, const char *to);
    int (*ftruncate)(int fd, off_t len);
    int (*fsync)(int fd);
    // Advisory whole-file lock, as flock(2): the host-file writers' lock.
    int (*flock)(int fd, int op);
    char *(*getcwd)(char *buf, size_t n);
    int (*access)(const char *path, int mode);
    DIR *(*opendir)(const char *path);
    struct dirent *(*readdir)(DIR *dir);
    int (*closedir)(DIR *dir);
    // devices and sockets
    int (*ioctl)(int fd, unsigned long req, void *arg);
    int (*socket)(int domain, int type, int protocol);
    int (*bind)(int fd, const struct sockaddr *addr, socklen_t len);
    int (*setsockopt)(int fd, int level, int name, const void *val, socklen_t len);
    ssize_t (*sendmsg)(int fd, const struct msghdr *msg, int flags);
    ssize_t (*recvmsg)(int fd, struct msghdr *msg, int flags);
    // SysV semaphores
    int (*semget)(key_t key, int nsems, int flags);
    int (*semop)(int id, struct sembuf *ops, size_t n);
    int (*semctl)(int id, int num, int cmd, int arg);
    // shared memory
    void *(*mmap)(void *addr, size_t len, int prot, int flags, int fd, off_t off);
    int (*munmap)(void *addr, size_t len);
    int (*msync)(void *addr, size_t len, int flags);
    // commands
    FILE *(*popen)(const char *cmd, const char *mode);
    int (*pclose)(FILE *fp);
    int (*system)(const char *cmd);
    // host and process
    int (*uname)(struct utsname *u);
    uid_t (*getuid)();
    uid_t (*geteuid)();
    pid_t (*getpid)();
    int (*kill)(pid_t pid, int sig);
    // Starts a thread with default attributes, as pthread_create: 0 or the
    // error number.
    int (*thread_create)(pthread_t *thread, void *(*start)(void *), void *arg);
    // time
    time_t (*time)(time_t *t);
    int (*gettimeofday)(struct timeval *tv);
    struct tm *(*localtime_r)(const time_t *t, struct tm *out);
    unsigned (*sleep)(unsigned seconds);
    // A sleep that also ends soon after *stop turns non-zero: the event
    // thread's tick, so that unloading need not wait the tick out.
    unsigned (*sleep_or_stop)(unsigned seconds, const uint8_t *stop);
    int (*usleep)(unsigned usec);
    // environment
    char *(*getenv)(const char *name);
};

// The table in force. Never NULL: it starts as the real calls.
extern const dv_os_calls *dv_os;

// The real calls, and nothing else.
const dv_os_calls &dv_os_real();

// True when every entry of `table` is set.
bool dv_os_complete(const dv_os_calls &table);

// Installs a whole table (NULL restores the real one); returns the previous
// table. A table with an empty entry is refused (NULL, errno EINVAL, the
// table in force stays), so that no call falls through to nothing.
const dv_os_calls *dv_os_install(const dv_os_calls *table);

// Opens a file through the table as a stdio stream (the log files are written
// with stdio). Mode as fopen's "r", "w", "a", with optional "+".
FILE *dv_os_fopen(const char *path, const char *mode, mode_t create_mode = 0644);
