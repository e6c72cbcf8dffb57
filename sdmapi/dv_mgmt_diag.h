// The pieces of the QoS configuration calls that work on bytes alone: the
// port's QoS region, the flash image written there and the driver's reply.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sdmapi/dv_sdapi.h"

// Bytes of the image's header and of one entry, in flash and in the driver's records.
constexpr uint32_t DV_QOS_IMAGE_HEADER = 16;
constexpr uint32_t DV_QOS_ENTRY_SIZE = 32;
constexpr uint32_t DV_QOS_REPLY_HEADER = 4;
// The largest image: the header and as many entries as its 16-bit count holds.
constexpr uint32_t DV_QOS_IMAGE_MAX = DV_QOS_IMAGE_HEADER + DV_QOS_ENTRY_SIZE * 0xFFFF;

// The flash region that holds a port's QoS configuration, by the device ID and
// the pci_dev_func of its PCI function; 0 for a device outside the QoS groups.
uint32_t dvm_qos_region(uint16_t device_id, uint16_t pci_dev_func);

// The flash image of `size` bytes (at least the header and the entries) for
// the caller's configuration: header, entries, checksum.
std::vector<uint8_t> dvm_qos_image(const SDM_QOS_CONFIG &cfg, uint32_t size);

// The driver's QoS reply into the caller's configuration, whose NumEntries is
// the room it has: 0, or 0x20000072 with the driver's count in NumEntries and
// no entry written when the caller's room (or the reply) holds fewer.
SD_UINT32 dvm_qos_from_reply(std::span<const uint8_t> reply, SDM_QOS_CONFIG *pQoS);
