// What the credit-recovery, statistics, D-Port, ELS, per-LUN QoS and mailbox
// calls (declared in dv_sdapi.h) share with their tests.
#pragma once

#include <cstdint>
#include <span>

#include "sdmapi/dv_mgmt_frame.h"
#include "sdmapi/dv_sdapi.h"

// The ELS header, command word and payload the pass-through sends.
constexpr uint32_t DV_ELS_REQ_HEADER = 36;
constexpr uint32_t DV_ELS_MAX_PAYLOAD = 252;
// The largest answer payload: an ELS answer is one Fibre Channel frame of at
// most 2112 data bytes, its 4-byte command word included.
constexpr uint32_t DV_ELS_MAX_ANSWER = 2108;

// Lays out an ELS request in `req` (cleared, DV_ELS_REQ_HEADER + `size`
// bytes): the header naming the target by port name (address type 2) or port
// id (type 3), the command code, then the payload.
void dvm_els_request(std::span<uint8_t> req, const DESTINATIONADDRESS &target, uint8_t opcode, const uint8_t *payload,
                     uint32_t size);

// What an ELS answer began with: its command code (0 when it holds none) and,
// for a reject, the reason code.
struct dvm_els_answer {
    uint8_t code = 0;
    uint8_t reason = 0;
};

// Reads an ELS answer: `resp` is the whole response buffer (cleared before the
// request, at least 8 bytes), `returned` the size the driver reports. An
// accept gives 0 with its payload in pRespData, a reject 0x200000B0 with the
// reject bytes 0, 5, 6 and 7; nothing is written past the caller's
// *pRespDataSize bytes, which comes back as the bytes that hold the answer.
// No trace; `answer` says what came.
SD_UINT32 dvm_els_answer_copy(std::span<const uint8_t> resp, uint32_t returned, uint8_t *pRespData,
                              SD_UINT32 *pRespDataSize, dvm_els_answer *answer);
// The same with the pass-through's trace lines.
SD_UINT32 dvm_els_reply(const dvm_frame &f, std::span<const uint8_t> resp, uint32_t returned, uint8_t *pRespData,
                        SD_UINT32 *pRespDataSize);

// Starts of a D-Port test that SDRunDportDiagEx2 makes before it gives up on
// a driver that keeps answering "not started", and the polls after each.
constexpr int DV_DPORT_MAX_STARTS = 3;
constexpr int DV_DPORT_POLLS = 6;
constexpr unsigned DV_DPORT_WAIT_S = 90;
constexpr unsigned DV_DPORT_POLL_S = 20;

// The mailbox words each way.
constexpr int DV_MBX_WORDS = 32;
// Whether SDMailboxPassthru refuses this command code.
bool dvm_mbx_refused(uint16_t code);
