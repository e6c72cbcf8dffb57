// Readers of the records that the vendor libraries fill: the SNIA adapter,
// port and statistics records and the OEM adapter record. Texts are taken
// within their field (a full field has no NUL) and cut to 255 characters.
#pragma once

#include "installer/hba.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

using Wwn8 = std::array<uint8_t, 8>;

constexpr size_t kHbaTextMax = 255;

struct SniaAdapter {
    std::string manufacturer;
    std::string serial_number;
    std::string model;
    std::string model_description;
    Wwn8 node_wwn{};
    std::string node_symbolic_name;
    std::string hardware_version;
    std::string driver_version;
    std::string option_rom_version;
    std::string firmware_version;
    uint32_t vendor_specific_id = 0;
    uint32_t number_of_ports = 0;
    std::string driver_name;
};

struct SniaPort {
    Wwn8 node_wwn{};
    Wwn8 port_wwn{};
    uint32_t fc_id = 0;
    uint32_t type = 0;
    uint32_t state = 0;
    uint32_t supported_cos = 0;
    std::array<uint8_t, 32> supported_fc4{};
    std::array<uint8_t, 32> active_fc4{};
    std::string symbolic_name;
    std::string os_device_name;
    uint32_t supported_speed = 0;
    uint32_t speed = 0;
    uint32_t max_frame_size = 0;
    Wwn8 fabric_name{};
};

constexpr size_t kSniaCounters = 15;
using SniaCounters = std::array<int64_t, kSniaCounters>;

// The record that VTZFC_GetAdapterAttributes2 fills (little-endian).
#pragma pack(push, 1)
struct OemAdapterAttributes {
    uint8_t snia[sizeof(HBA_ADAPTERATTRIBUTES)];
    uint32_t subsystem_ids; // bits 0-15 subsystem vendor, 16-31 subsystem device
    uint8_t bus;
    uint8_t function;
    uint8_t domain;
};
#pragma pack(pop)
static_assert(sizeof(OemAdapterAttributes) == 2199);
static_assert(offsetof(OemAdapterAttributes, subsystem_ids) == 2192);
static_assert(offsetof(OemAdapterAttributes, bus) == 2196);
static_assert(offsetof(OemAdapterAttributes, function) == 2197);
static_assert(offsetof(OemAdapterAttributes, domain) == 2198);

struct OemRecord {
    Wwn8 node_wwn{}; // the SNIA part's node WWN
    uint32_t subsystem_ids = 0;
    uint8_t bus = 0;
    uint8_t function = 0;
    uint8_t domain = 0;
};

// Each is false when the bytes are shorter than the record.
bool ReadSniaAdapter(std::span<const uint8_t> raw, SniaAdapter &out);
bool ReadSniaPort(std::span<const uint8_t> raw, SniaPort &out);
bool ReadSniaCounters(std::span<const uint8_t> raw, SniaCounters &out);
bool ReadOemRecord(std::span<const uint8_t> raw, OemRecord &out);

template <typename T> std::span<const uint8_t> RecordBytes(const T &record)
{
    return {reinterpret_cast<const uint8_t *>(&record), sizeof record};
}
