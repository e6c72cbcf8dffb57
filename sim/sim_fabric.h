// The simulated fabric behind the FC transport: CT and ELS requests on the
// bsg node of every host of a bsg adapter and on the bsg node of each of its
// remote ports, and the driver's legacy "ct" and "els" attributes on hosts
// without bsg.
//
//   auto bsg = dvsim::install_bsg_vendor(sim);
//   auto fabric = dvsim::install_fabric(sim, bsg);  // vendor requests still reach bsg
//   fabric->on([](const dvsim::FabricRequest &r) -> std::optional<dvsim::FabricAnswer> {
//       dvsim::FabricAnswer a; a.transport_status = 1; return a;   // this request fails
//   });
//   fabric->requests();                             // every request the fabric saw
//
// Built-in answers: CT to the directory service (GS type 0xFC) is accepted
// (command 0x8002), GID_FT (0x0171) with the port IDs of the host's online
// remote ports; GPN_ID (0x0112) with the port name of a port ID (the host's
// own or a remote port's), GFPN_ID (0x011C) with the fabric port name
// fabric_port_name(port ID). CT to the configuration server (GS type 0xFA,
// subtype 0x01) is answered from the switches (set_switches; by default one
// of domain 1 named kFabricName): the element list (0x0101, and the older
// 0x0100) with a big-endian count at byte 16 and 12-byte entries from byte 20,
// the domain identifier of an element (0x0112) at byte 17, the management
// service's trace route (0x0400: the token at byte 16 as the request's at
// byte 32, a big-endian path count at byte 20, one 36-byte path per switch
// from byte 84, at most the request's maximum at byte 44) and ping (0x0401).
// An element the fabric does not know, or another command, is rejected
// (0x8001, reason 9). CT to another service gets an F_RJT (reply status 3). ELS
// to a remote port's node or, on the host's node, to a port ID that is a
// remote port's, the fabric controller FFFFFD or the F_Port FFFFFE, is
// accepted (LS_ACC 02); RLS (0x0F) with the remote port's link_errors. An
// ELS to an unknown port ID is rejected (LS_RJT 01, reply status 1). The
// legacy attributes take the same requests (the ELS one with its 32-byte
// header, addressed by the WWPN in it; the fabric's name is fabric_name).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdmapi/dv_forklock.h"
#include "sim/node.h"

namespace dvsim {

class Sim;

constexpr uint64_t kFabricName = 0x100000c0dd000001ULL; // the fc_host fabric_name of every host

// The name of the fabric port a port ID is logged in to.
constexpr uint64_t fabric_port_name(uint32_t port_id) { return 0x200000c0dd000000ULL | (port_id & 0xFFFFFF); }

struct FabricSwitch {
    uint64_t name = kFabricName;
    uint8_t domain = 1;
};

struct FabricRequest {
    int host = -1;
    int rport = -1;                // index of the remote port whose node took it, else -1
    std::string legacy;            // "ct" or "els" for an attribute write, else empty
    uint32_t msgcode = 0;          // the FC transport message (0 for the attributes)
    uint32_t port_id = 0;          // the destination of a host request (0xFFFFFC, ...)
    uint8_t els_code = 0;          // the ELS command code (ELS only)
    std::vector<uint8_t> request;  // the fc_bsg_request (bsg) or nothing
    std::vector<uint8_t> dout;     // the payload sent (the whole write on an attribute)
    uint32_t din_len = 0;
    uint32_t reply_len = 0;
};

struct FabricAnswer {
    std::vector<uint8_t> din;      // the response payload
    uint32_t result = 0;           // fc_bsg_reply result
    uint32_t status = 0;           // the CT/ELS reply status: 0 accepted, 1 LS_RJT, 3 F_RJT
    uint32_t transport_status = 0; // sg_io_v4 transport_status
    uint32_t driver_status = 0;    // sg_io_v4 driver_status
    int error = 0;                 // fail the call (or the attribute write) with this errno
    int accept = -1;               // attributes: bytes a write takes (-1: all)
};

using FabricScript = std::function<std::optional<FabricAnswer>(const FabricRequest &)>;

class Fabric : public NodeHandler {
public:
    Fabric(Sim &sim, std::shared_ptr<NodeHandler> vendor);

    void on(FabricScript script); // consulted first; nullopt gives the built-in answer
    void set_switches(std::vector<FabricSwitch> switches);
    std::vector<FabricRequest> requests() const;
    void clear_requests();

    int ioctl(OpenFile &f, unsigned long req, void *arg) override;

    // The answer to one request (script, then the built-in), logging it.
    FabricAnswer answer(const FabricRequest &r);
    void add_node(dev_t dev, int host, int rport);

private:
    FabricAnswer builtin(const FabricRequest &r) const;
    FabricAnswer config_server(const FabricRequest &r) const;

    Sim &sim_;
    std::shared_ptr<NodeHandler> vendor_;
    mutable std::mutex mu_;
    dv_fork_guard fork_guard_{mu_};
    std::map<dev_t, std::pair<int, int>> nodes_; // host, remote port (-1 for the host's node)
    FabricScript script_;
    std::vector<FabricRequest> requests_;
    std::vector<FabricSwitch> switches_{FabricSwitch{}};
};

// Puts a Fabric behind every host and remote-port bsg node, and the legacy
// attributes on every physical host without bsg. Vendor requests on a host
// node go on to `vendor` (EINVAL without one).
std::shared_ptr<Fabric> install_fabric(Sim &sim, std::shared_ptr<NodeHandler> vendor = nullptr);

} // namespace dvsim
