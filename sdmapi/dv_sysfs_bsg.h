// The FC transport bsg records that carry every vendor, CT and ELS request of
// the sysfs ports: the SG_IO v4 header, the transport request and its reply.
// Our own packed definitions of the kernel ABI; offsets are asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

// SG_IO on a bsg node.
constexpr unsigned long DV_SG_IO = 0x2285;

// sg_io_v4 guard, protocol and subprotocol values we use.
constexpr int32_t DV_BSG_GUARD = 'Q';
constexpr uint32_t DV_BSG_PROTOCOL_SCSI = 0;
constexpr uint32_t DV_BSG_SUB_PROTOCOL_SCSI_TRANSPORT = 2;

// The FC transport's host-vendor message code and our vendor identifier:
// 0x01 in the top byte says a PCI vendor ID follows in the low 16 bits.
constexpr uint32_t DV_FC_BSG_HST_VENDOR = 0x800000FF;
constexpr uint64_t DV_BSG_VENDOR_ID = 0x010000000000C3D5ULL;

#pragma pack(push, 1)

struct sg_io_v4 {
    int32_t guard;
    uint32_t protocol;
    uint32_t subprotocol;
    uint32_t request_len;
    uint64_t request;
    uint64_t request_tag;
    uint32_t request_attr;
    uint32_t request_priority;
    uint32_t request_extra;
    uint32_t max_response_len;
    uint64_t response;
    uint32_t dout_iovec_count;
    uint32_t dout_xfer_len;
    uint32_t din_iovec_count;
    uint32_t din_xfer_len;
    uint64_t dout_xferp;
    uint64_t din_xferp;
    uint32_t timeout;
    uint32_t flags;
    uint64_t usr_ptr;
    uint32_t spare_in;
    uint32_t driver_status;
    uint32_t transport_status;
    uint32_t device_status;
    uint32_t retry_delay;
    uint32_t info;
    uint32_t duration;
    uint32_t response_len;
    int32_t din_resid;
    int32_t dout_resid;
    uint64_t generated_tag;
    uint32_t spare_out;
    uint32_t padding;
};

// The standard CT and ELS message codes of the FC transport.
constexpr uint32_t DV_FC_BSG_HST_ELS_NOLOGIN = 0x80000003;
constexpr uint32_t DV_FC_BSG_HST_CT = 0x80000004;
constexpr uint32_t DV_FC_BSG_RPT_ELS = 0x40000001;

// The request data of the CT and ELS messages; port identifiers are stored
// lowest address byte first.
struct fc_bsg_host_ct {
    uint8_t reserved;
    uint8_t port_id[3];
    uint32_t preamble_word0;
    uint32_t preamble_word1;
    uint32_t preamble_word2;
};

struct fc_bsg_host_els {
    uint8_t command_code;
    uint8_t port_id[3];
};

struct fc_bsg_rport_els {
    uint8_t els_code;
};

// The transport request: message code, then the vendor identifier and the
// first two vendor command words of a host-vendor request, or the request
// data of a CT or ELS message. Longer vendor requests (24 and 40 bytes)
// continue directly after it; see dvsysfs_bsg_request_buf.
struct fc_bsg_request {
    uint32_t msgcode;
    union {
        struct {
            uint64_t vendor_id;
            uint32_t vendor_cmd[2];
        };
        fc_bsg_host_ct h_ct;
        fc_bsg_host_els h_els;
        fc_bsg_rport_els r_els;
    };
};

// The transport reply; vendor_rsp[0] is the driver's outcome of a vendor
// command, and of a CT or ELS request the transport's status of the answer
// (0 accepted, else a reject or a busy of the port or fabric).
struct fc_bsg_reply {
    uint32_t result;
    uint32_t reply_payload_rcv_len;
    uint32_t vendor_rsp[2];
};

#pragma pack(pop)

static_assert(sizeof(sg_io_v4) == 160);
static_assert(offsetof(sg_io_v4, guard) == 0);
static_assert(offsetof(sg_io_v4, protocol) == 4);
static_assert(offsetof(sg_io_v4, subprotocol) == 8);
static_assert(offsetof(sg_io_v4, request_len) == 12);
static_assert(offsetof(sg_io_v4, request) == 16);
static_assert(offsetof(sg_io_v4, max_response_len) == 44);
static_assert(offsetof(sg_io_v4, response) == 48);
static_assert(offsetof(sg_io_v4, dout_xfer_len) == 60);
static_assert(offsetof(sg_io_v4, din_xfer_len) == 68);
static_assert(offsetof(sg_io_v4, dout_xferp) == 72);
static_assert(offsetof(sg_io_v4, din_xferp) == 80);
static_assert(offsetof(sg_io_v4, timeout) == 88);
static_assert(offsetof(sg_io_v4, driver_status) == 108);
static_assert(offsetof(sg_io_v4, transport_status) == 112);
static_assert(offsetof(sg_io_v4, device_status) == 116);
static_assert(offsetof(sg_io_v4, response_len) == 132);
static_assert(offsetof(sg_io_v4, din_resid) == 136);
static_assert(offsetof(sg_io_v4, generated_tag) == 144);

static_assert(sizeof(fc_bsg_request) == 20);
static_assert(offsetof(fc_bsg_request, msgcode) == 0);
static_assert(offsetof(fc_bsg_request, vendor_id) == 4);
static_assert(offsetof(fc_bsg_request, vendor_cmd) == 12);
static_assert(offsetof(fc_bsg_request, h_ct.port_id) == 5);
static_assert(offsetof(fc_bsg_request, h_ct.preamble_word0) == 8);
static_assert(offsetof(fc_bsg_request, h_ct.preamble_word2) == 16);
static_assert(offsetof(fc_bsg_request, h_els.port_id) == 5);

static_assert(sizeof(fc_bsg_reply) == 16);
static_assert(offsetof(fc_bsg_reply, vendor_rsp) == 8);
