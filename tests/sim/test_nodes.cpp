/*
 * Tests character devices and sockets behind the seam. NodeHandler subclasses receive the open,
 * close, ioctl, read and socket calls for the device number or protocol they are bound to.
 * register_chrdev hands out a device number and lists it in /proc/devices; mknod makes a node; and
 * open finds the handler by the node's number, so any path carrying that number reaches it.
 * add_node makes a node and binds its handler in one step, set_device_handler binds a handler to a
 * number, and set_socket_handler binds one to an address family and protocol.
 */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "fleet_fixture.h"

namespace {

// A driver node that counts its requests and answers a fixed ioctl.
struct CountingNode : dvsim::NodeHandler {
    int opens = 0, closes = 0, ioctls = 0;
    // The comma expression counts the open and then returns 0, meaning success.
    int open(dvsim::OpenFile &) override { return ++opens, 0; }
    void close(dvsim::OpenFile &) override { ++closes; }
    int ioctl(dvsim::OpenFile &, unsigned long req, void *arg) override
    {
        ++ioctls;
        // Only this one request number is answered (it writes 3). Any other gets -EINVAL, which
        // the seam turns into -1 with errno EINVAL.
        if (req != 0xC07479FF)
            return -EINVAL;
        *static_cast<uint32_t *>(arg) = 3;
        return 0;
    }
};

TEST(SimNodes, MknodMakesANodeThatReachesItsDriver)
{
    dvsim::Sim sim(simtest::fleet());
    auto drv = std::make_shared<CountingNode>();
    dev_t dev = sim.register_chrdev("dvfcdrv", drv);
    // /proc/devices gains a line with the major number and the driver name.
    EXPECT_NE(simtest::seam_read("/proc/devices").find(std::to_string(major(dev)) + " dvfcdrv\n"),
              std::string::npos);

    struct stat sb {};
    // A registered driver has no node until mknod makes one.
    EXPECT_EQ(dv_os->open("/dev/dvfcdrv", O_RDWR, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(dv_os->mknod("/dev/dvfcdrv", S_IFCHR | 0600, dev), 0);
    // The second mknod fails with EEXIST and is still logged (calls[1]).
    EXPECT_EQ(dv_os->mknod("/dev/dvfcdrv", S_IFCHR | 0600, dev), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(dv_os->stat("/dev/dvfcdrv", &sb), 0);
    EXPECT_TRUE(S_ISCHR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_rdev, dev);
    ASSERT_EQ(dv_os->lstat("/dev/dvfcdrv", &sb), 0);
    EXPECT_TRUE(S_ISCHR(sb.st_mode));

    int fd = dv_os->open("/dev/dvfcdrv", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dv_os->fstat(fd, &sb), 0);
    EXPECT_EQ(sb.st_rdev, dev);
    uint32_t count = 0;
    EXPECT_EQ(dv_os->ioctl(fd, 0xC07479FF, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(dv_os->ioctl(fd, 0xC07479FE, &count), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dv_os->close(fd), 0);
    EXPECT_EQ(drv->opens, 1);
    EXPECT_EQ(drv->closes, 1);

    // A node with a number nobody registered has no driver behind it.
    ASSERT_EQ(dv_os->unlink("/dev/dvfcdrv"), 0);
    // Major 199 was never registered, so the node exists but opening it fails with ENXIO.
    ASSERT_EQ(dv_os->mknod("/dev/dvfcdrv", S_IFCHR | 0600, makedev(199, 0)), 0);
    EXPECT_EQ(dv_os->open("/dev/dvfcdrv", O_RDWR, 0), -1);
    EXPECT_EQ(errno, ENXIO);
    // A temporary bsg node made from a host's class attribute reaches that host's node.
    dev_t bsg = sim.host(5)->bsg_dev;
    ASSERT_EQ(dv_os->mknod("/dev/bsg/fc_host5.tmp", S_IFCHR | 0600, bsg), 0);
    auto bsg_node = std::make_shared<CountingNode>();
    sim.set_device_handler(bsg, bsg_node);
    fd = dv_os->open("/dev/bsg/fc_host5.tmp", O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dv_os->ioctl(fd, 0xC07479FF, &count), 0);
    dv_os->close(fd);
    EXPECT_EQ(bsg_node->ioctls, 1);
    // A link in the node's place is not followed when the caller says so.
    ASSERT_EQ(::symlink((sim.root() + "/dev/bsg/fc_host5.tmp").c_str(),
                        (sim.root() + "/tmp/bsg.link").c_str()), 0);
    // With O_NOFOLLOW a symlink fails with ELOOP; without it, the link is followed to the node.
    EXPECT_EQ(dv_os->open("/tmp/bsg.link", O_WRONLY | O_NOFOLLOW, 0), -1);
    EXPECT_EQ(errno, ELOOP);
    fd = dv_os->open("/tmp/bsg.link", O_WRONLY, 0);
    EXPECT_GE(fd, 0);
    dv_os->close(fd);

    // Four calls were logged: the first node, the EEXIST retry, the node with major 199, and the
    // bsg node.
    auto calls = sim.mknods();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].path, "/dev/dvfcdrv");
    EXPECT_EQ(calls[0].dev, dev);
    EXPECT_EQ(calls[1].result, EEXIST);
    EXPECT_EQ(calls[3].path, "/dev/bsg/fc_host5.tmp");
}

TEST(SimNodes, AddNodeAndDefaultHandlers)
{
    dvsim::Sim sim;
    // With a null handler the node gets default behavior: ioctl fails with ENOTTY and read with
    // EINVAL.
    dev_t dev = sim.add_node("/dev/dv2xapidev", nullptr);
    EXPECT_EQ(sim.node_dev("/dev/dv2xapidev"), dev);
    // node_dev gives 0 for a path that is not a simulated node.
    EXPECT_EQ(sim.node_dev("/etc"), 0u);
    int fd = dv_os->open("/dev/dv2xapidev", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dv_os->ioctl(fd, 1, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    char c;
    EXPECT_EQ(dv_os->read(fd, &c, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    dv_os->close(fd);
}

// fclose closes the descriptor without the seam, and the number is reused by a plain file. The
// seam must then treat that number as the plain file, not as the old node.
TEST(SimNodes, DescriptorsClosedBehindTheSeamDoNotKeepTheirHandler)
{
    dvsim::Sim sim(simtest::fleet());
    auto drv = std::make_shared<CountingNode>();
    sim.add_node("/dev/dvfcdrv", drv);
    // fclose closes the node's descriptor without the seam seeing it.
    int fd = dv_os->open("/dev/dvfcdrv", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    FILE *fp = fdopen(fd, "r+");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    // The same number now names a plain file opened outside the seam.
    int plain = ::open((sim.root() + "/etc/plain").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(plain, fd);
    ASSERT_EQ(::write(plain, "abc", 3), 3);
    ::lseek(plain, 0, SEEK_SET);
    char buf[4] = {};
    EXPECT_EQ(dv_os->read(plain, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    // The ioctl on the plain file fails, and the counter shows the old driver was never called.
    EXPECT_EQ(dv_os->ioctl(plain, 0xC07479FF, buf), -1);
    EXPECT_EQ(drv->ioctls, 0);
    dv_os->close(plain);
}

TEST(SimNodes, SocketsAreRefusedUntilAHandlerAnswers)
{
    dvsim::Sim sim;
    // With no handler for the family and protocol, socket fails with EPROTONOSUPPORT.
    EXPECT_EQ(dv_os->socket(AF_NETLINK, SOCK_RAW, 20), -1);
    EXPECT_EQ(errno, EPROTONOSUPPORT);

    // Echo keeps the first buffer of the last message sent and returns it on receive, cut to the
    // receiving buffer's size.
    struct Echo : dvsim::NodeHandler {
        std::string last;
        int bind(dvsim::OpenFile &, const sockaddr *a, socklen_t) override
        {
            return a->sa_family == AF_NETLINK ? 0 : -EINVAL;
        }
        ssize_t sendmsg(dvsim::OpenFile &, const msghdr *m, int) override
        {
            last.assign(static_cast<char *>(m->msg_iov[0].iov_base), m->msg_iov[0].iov_len);
            return static_cast<ssize_t>(last.size());
        }
        ssize_t recvmsg(dvsim::OpenFile &, msghdr *m, int) override
        {
            size_t n = std::min(last.size(), m->msg_iov[0].iov_len);
            std::memcpy(m->msg_iov[0].iov_base, last.data(), n);
            return static_cast<ssize_t>(n);
        }
    };
    auto echo = std::make_shared<Echo>();
    // The handler is keyed by family and protocol together, so protocol 18 below is still refused.
    sim.set_socket_handler(AF_NETLINK, 20, echo);
    int s = dv_os->socket(AF_NETLINK, SOCK_RAW, 20);
    ASSERT_GE(s, 0);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    EXPECT_EQ(dv_os->bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    int one = 1;
    // setsockopt is not overridden by Echo, so the default answer is ENOPROTOOPT.
    EXPECT_EQ(dv_os->setsockopt(s, SOL_SOCKET, SO_RCVBUF, &one, sizeof one), -1);
    EXPECT_EQ(errno, ENOPROTOOPT);
    char out[] = "ping";
    iovec iov{out, 4};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    EXPECT_EQ(dv_os->sendmsg(s, &msg, 0), 4);
    char in[8] = {};
    iovec iov_in{in, sizeof in};
    msg.msg_iov = &iov_in;
    EXPECT_EQ(dv_os->recvmsg(s, &msg, 0), 4);
    EXPECT_STREQ(in, "ping");
    dv_os->close(s);
    // Other protocols are still refused.
    EXPECT_EQ(dv_os->socket(AF_NETLINK, SOCK_RAW, 18), -1);
}

} // namespace
