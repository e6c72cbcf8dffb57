// Records of the sysfs identity, topology and statistics forms that are not
// driver query records: the running region-version list of converged
// adapters and the RLS link service payloads.
#pragma once

#include <cstddef>
#include <cstdint>

// One running firmware version; Region 0x40 MPI, 0x45 PHY.
struct EXT_REGIONVERSION {
    uint16_t Region;
    uint16_t SubRegion;
    uint16_t Location;
    uint16_t VersionLength;
    uint8_t Version[8];
    uint8_t Reserved[8];
};

// The caller's list: Length entries filled of as many as the caller made room for.
struct EXT_ADAPTERREGIONVERSION {
    uint32_t Length;
    uint32_t Reserved;
    EXT_REGIONVERSION RegionVersion[1];
};

// Read Link Error Status Block request payload.
struct els_send_rls_req_t {
    uint8_t CommandCode;
    uint8_t h1;
    uint8_t h2;
    uint8_t h3;
    uint8_t Reserved;
    uint8_t NPortID[3];
};

// The link error status block, big-endian on the wire.
struct lesb_t {
    uint32_t LinkFailureCount;
    uint32_t LossOfSyncCount;
    uint32_t LossOfSignalCount;
    uint32_t PrimitiveSeqProtocolError;
    uint32_t InvalidTransmissionWord;
    uint32_t InvalidCRCCount;
};

struct els_send_rls_resp_t {
    uint8_t ReplyCode;
    uint8_t Reserved1[3];
    lesb_t LinkError;
};

static_assert(sizeof(EXT_REGIONVERSION) == 24);
static_assert(offsetof(EXT_REGIONVERSION, VersionLength) == 6);
static_assert(offsetof(EXT_REGIONVERSION, Version) == 8);
static_assert(offsetof(EXT_REGIONVERSION, Reserved) == 16);
static_assert(offsetof(EXT_ADAPTERREGIONVERSION, RegionVersion) == 8);
static_assert(sizeof(els_send_rls_req_t) == 8);
static_assert(offsetof(els_send_rls_req_t, NPortID) == 5);
static_assert(sizeof(lesb_t) == 24);
static_assert(sizeof(els_send_rls_resp_t) == 28);
static_assert(offsetof(els_send_rls_resp_t, LinkError) == 4);
