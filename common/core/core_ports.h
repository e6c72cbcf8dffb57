// The device API's public records of the remote ports a port sees: the
// secure-port list, the remote-port list and an NVMe controller's identity.
// The lists are a header followed by entries; a caller sizes the buffer for
// the entries it has room for and says how many in PortCount.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// One remote port that uses encryption of data in flight.
struct SECUREPORTENTRY {
    uint8_t RemotePID[4];  // 24-bit port ID in the first three bytes
    uint8_t RemoteWWPN[8];
    uint8_t RemoteType;    // 1 target, 2 initiator
    uint8_t RemoteState;   // 0 bad, 1 good
    uint8_t AuthState;     // 0 undefined, 1 rekey, 2 needed, 3 ELS received
    uint8_t Version;
    uint8_t SrcPID[4];
    uint8_t Reserved0[4];
    uint64_t Reserved1[2];
    uint8_t Reserved[32];
};
using EDIFPORTENTRY = SECUREPORTENTRY;

struct SECUREPORTINFO {
    uint8_t PortCount;  // in: entries the buffer holds; out: secure ports
    uint8_t Version;
    uint8_t Pad[3];
    uint8_t Reserved[28];
    SECUREPORTENTRY Ports[1];
};

enum SDMGT_AUTHENTICATION_STATES : uint32_t {
    SDMGT_AUTH_NA = 0,
    SDMGT_AUTH_NEEDED = 1,
    SDMGT_AUTH_PENDING = 2,
    SDMGT_AUTH_FAIL = 3,
    SDMGT_AUTH_SUCCESS = 4,
    SDMGT_AUTH_TERMINATE = 5,
    SDMGT_AUTH_UNKNOWN = 6,
};

// Bits of RPORTENTRY.Flags.
constexpr uint32_t RPORT_INITIATOR_MODE = 0x1;
constexpr uint32_t RPORT_TARGET_MODE = 0x2;
constexpr uint32_t RPORT_TYPE_NVME = 0x4;
constexpr uint32_t RPORT_TYPE_FCP = 0x8;
constexpr uint32_t RPORT_SECURE_DEVICE = 0x10;
constexpr uint32_t RPORT_ONLINE = 0x20;

// One remote port the adapter knows.
struct RPORTENTRY {
    uint8_t RemotePID[4];  // 24-bit port ID in the first three bytes
    uint32_t Flags;        // RPORT_* bits from bit 0 up
    uint8_t RemoteWWPN[8];
    uint8_t RemoteWWNN[8];
    uint8_t Reserved1[8];
    uint32_t AuthState;    // SDMGT_AUTHENTICATION_STATES
    uint32_t AuthFailCnt;
    uint32_t AuthSuccessCnt;
    uint8_t Reserved2[20];
};

struct RPORTINFO {
    uint16_t PortCount;  // in: entries the buffer holds; out: entries returned
    uint16_t PortTotal;  // remote ports known to the adapter
    uint8_t Version;
    uint8_t Pad[3];
    uint8_t Reserved[24];
    RPORTENTRY Ports[1];
};

// The identity of an NVMe controller.
struct NVMETGTINFO {
    uint16_t VendorId;
    uint16_t SubsysVendorId;
    uint8_t SerialNumber[20];
    uint8_t ModelNumber[40];
    uint8_t FirmwareRevision[8];
    uint8_t IeeeOui[3];
    uint8_t Reserved0;
    uint16_t ControllerId;
    uint8_t FruGuid[16];
    uint8_t Nqn[256];
    uint8_t Reserved[66];
};

#pragma pack(pop)

static_assert(sizeof(SECUREPORTENTRY) == 72);
static_assert(offsetof(SECUREPORTENTRY, RemoteWWPN) == 4);
static_assert(offsetof(SECUREPORTENTRY, SrcPID) == 16);
static_assert(offsetof(SECUREPORTINFO, Ports) == 33);
static_assert(sizeof(RPORTENTRY) == 64);
static_assert(offsetof(RPORTENTRY, RemoteWWPN) == 8);
static_assert(offsetof(RPORTENTRY, AuthState) == 32);
static_assert(offsetof(RPORTINFO, Ports) == 32);
static_assert(sizeof(NVMETGTINFO) == 416);

// Header sizes: the buffer for n entries is the header plus n entries.
constexpr size_t SECUREPORTINFO_HEADER_SIZE = offsetof(SECUREPORTINFO, Ports);
constexpr size_t RPORTINFO_HEADER_SIZE = offsetof(RPORTINFO, Ports);
// The remote-port buffer the engine passes: the header and 512 entries.
constexpr uint16_t RPORTINFO_QUERY_PORTS = 512;
// The secure-port count is 8 bits wide.
constexpr uint32_t SECUREPORTINFO_MAX_PORTS = 255;
