// The simulated kernel's netlink: the driver's vendor protocol (20) for the
// hosts of "netlink" adapters, and the SCSI transport's FC host events (18).
//
//   auto nl = dvsim::netlink(sim);              // installed by the Sim itself
//   nl->push_event(5, 0x8011);                  // into host 5's event log
//   nl->inject_fc_event(5, 2, 0);               // a link-up to group-4 members
//   nl->on(7, [](const dvsim::NlRequest &r, std::vector<uint8_t> &msg) { ... });
//   sim.faults().add("nl:4", dvsim::Fault::error(EINVAL));
//   nl->requests();                             // every request the driver saw
//
// Sockets. A Sim whose fleet has sysfs ports offers protocol 18, as a stock
// kernel does; protocol 20 only when the fleet has a "netlink" adapter (the
// driver registers it). A second bind of one protocol with the same port id
// fails with EADDRINUSE, as in the kernel. Protocol-18 datagrams reach only
// sockets in group 4 (joined with NETLINK_ADD_MEMBERSHIP, or bound with mask
// bit 3). Receives never wait: an empty queue answers EAGAIN; a longer
// datagram is cut to the buffer and flagged MSG_TRUNC.
//
// Protocol 20. Every request is checked (netlink length and type 0x11, SCSI
// netlink version 1, magic 0xA1B2, type 0x8000, the message magic): a bad
// one is answered NLMSG_ERROR -EINVAL; one for a host that is not a netlink
// adapter's NLMSG_ERROR -ENODEV. NLMSG_ERROR carries the whole request after
// the error, as the kernel's does. The answer is queued before sendmsg
// returns: the netlink header, then the message (the request's message with
// `error` 0 and the command's record filled in).
//
// The driver model per host: a 256-entry event log (cleared when read), the
// bridge chip's firmware image, memory (64 KiB) and configuration, the link
// rate per remote port (code 19, 16 Gbit, until set), the QoS switch and
// configuration, the diagnostic mode, the FRU versions and status register,
// I2C memory per device, serdes registers, and loopback (the data read back
// are the data written; comp_stat 0x4000, cmd_sent 1). Unknown commands
// answer `error` 1. A script set with on() edits the answer's message.
//
// Fault keys: "nl:<cmd>" (decimal; also "nl:<cmd>@<pci>" first): refuse gives
// no answer; error gives NLMSG_ERROR with -err; ext_status puts the value in
// `error`; torn_write cuts the answer to `bytes` bytes; busy holds the answer
// back and queues it after the receive that found nothing (a stale datagram
// for the next request). "nl.socket:<protocol>", "nl.bind:<protocol>" and
// "nl.setsockopt:<protocol>" refuse those calls with the fault's errno.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/fleet.h"
#include "sim/node.h"

namespace dvsim {

class Sim;

// One vendor request as the driver saw it.
struct NlRequest {
    uint32_t pid = 0;             // nlmsg_pid
    uint32_t cmd = 0;
    int host = -1;
    std::vector<uint8_t> datagram; // the whole request
    bool answered = false;        // false when refused before the model (bad request, wrong host)
};

using NlScript = std::function<void(const NlRequest &, std::vector<uint8_t> &msg)>;

class Netlink : public NodeHandler {
public:
    Netlink(Sim &sim, bool vendor);

    // Protocol 20: the driver model.
    void on(uint32_t cmd, NlScript script);
    void clear_scripts();
    std::vector<NlRequest> requests() const;
    size_t count(uint32_t cmd) const;
    void clear_requests();
    void push_event(int host, uint16_t code, uint16_t p0 = 0, uint16_t p1 = 0, uint16_t p2 = 0);
    size_t event_log_size(int host) const;
    std::vector<uint8_t> firmware(int host) const;
    int reset_diag_fw(int host) const; // -1 until reset
    std::vector<uint8_t> memory(int host, uint32_t addr, uint32_t len) const;
    void set_speed_code(int host, const Wwn &wwpn, uint16_t code);
    uint16_t speed_code(int host, const Wwn &wwpn) const;
    bool qos_enabled(int host) const;
    std::vector<uint8_t> qos_config(int host) const;
    void set_qos_config(int host, const std::vector<uint8_t> &cfg);
    uint32_t diag_mode(int host) const;
    std::vector<uint8_t> fru_versions(int host) const;
    void set_fru_status(int host, uint8_t status);
    uint8_t fru_status(int host) const;
    void set_i2c(int host, uint16_t device, uint16_t offset, const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> i2c(int host, uint16_t device, uint16_t offset, uint16_t len) const;
    void set_serdes(int host, uint32_t addr, uint32_t val);
    uint32_t serdes(int host, uint32_t addr) const;

    // Protocol 18: an FC host event (fc_nl_event) to every group-4 member, or
    // any datagram as given.
    void inject_fc_event(int host, uint32_t event_code, uint32_t event_data);
    void inject_datagram(const std::vector<uint8_t> &datagram);
    // Open sockets of a protocol.
    size_t sockets(int protocol) const;

    int open(OpenFile &f) override;
    void close(OpenFile &f) override;
    int bind(OpenFile &f, const sockaddr *addr, socklen_t len) override;
    int setsockopt(OpenFile &f, int level, int name, const void *val, socklen_t len) override;
    ssize_t sendmsg(OpenFile &f, const msghdr *msg, int flags) override;
    ssize_t recvmsg(OpenFile &f, msghdr *msg, int flags) override;

    struct State;

private:
    std::shared_ptr<State> st_;
};

// Called by the Sim: offers the protocols the fleet calls for.
void install_netlink(Sim &sim);
// The model behind the sockets, or nullptr when the fleet has no sysfs port.
std::shared_ptr<Netlink> netlink(Sim &sim);

} // namespace dvsim
