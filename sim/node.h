// What answers the seam's calls on a simulated node, attribute or socket.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

namespace dvsim {

// One open of a simulated node, attribute or socket. The descriptor is a real
// one (the node's marker file, the attribute file, or a memfd for a socket),
// so stdio can wrap and close it; only the seam's calls reach the handler.
struct OpenFile {
    int fd = -1;
    std::string path;   // the mapped path opened; empty for a socket
    int flags = 0;      // open flags
    off_t offset = 0;   // advanced by the seam after each read and write
    dev_t dev = 0;      // device number of a node, 0 otherwise
    int domain = 0, type = 0, protocol = 0; // sockets
    std::shared_ptr<void> state; // the handler's per-open state
};

// Results: byte counts or 0 for success, a negative errno for failure.
class NodeHandler {
public:
    virtual ~NodeHandler() = default;
    virtual int open(OpenFile &) { return 0; }
    virtual ssize_t read(OpenFile &, std::span<uint8_t>) { return -EINVAL; }
    virtual ssize_t write(OpenFile &, std::span<const uint8_t>) { return -EINVAL; }
    virtual int ioctl(OpenFile &, unsigned long /*req*/, void * /*arg*/) { return -ENOTTY; }
    // The end that SEEK_END measures from.
    virtual off_t size(OpenFile &) { return 0; }
    virtual void close(OpenFile &) {}
    virtual int bind(OpenFile &, const sockaddr *, socklen_t) { return -EOPNOTSUPP; }
    virtual int setsockopt(OpenFile &, int /*level*/, int /*name*/, const void *, socklen_t)
    {
        return -ENOPROTOOPT;
    }
    virtual ssize_t sendmsg(OpenFile &, const msghdr *, int) { return -EOPNOTSUPP; }
    virtual ssize_t recvmsg(OpenFile &, msghdr *, int) { return -EOPNOTSUPP; }
};

} // namespace dvsim
