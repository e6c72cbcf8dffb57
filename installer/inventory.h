// The adapter inventory: one flat record per Fibre Channel adapter, built
// from the SNIA HBA API wrapper, the OEM attributes and sysfs.
#pragma once

#include "installer/hba.h"
#include "installer/records.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AdapterRecord {
    char nodeWwn[256];
    char firstPortWwn[256];
    char pciIds[256];
    char subsystemIds[256];
    char driverVersion[256];
    char firmwareVersion[256];
    char optionRomVersion[256];
    char model[256];
};

class AdapterList {
public:
    // Appends one record per adapter that the wrapper reports; always 1.
    int Collect();
    size_t size() const { return records_.size(); }
    const AdapterRecord &operator[](size_t i) const { return *records_[i]; }

    // The "%.4x%.4x" vendor and device ID of the PCI function whose sysfs
    // folder matches the location and whose subsystem files hold both IDs,
    // else "N/A".
    static std::string FindPciIds(uint8_t domain, uint8_t bus, uint8_t function, uint16_t subsystem_vendor,
                                  uint16_t subsystem_device);

private:
    std::vector<std::unique_ptr<AdapterRecord>> records_;
};

// In place: drops the trailing characters outside '!'..'}' (position 0 is
// never examined) and collapses each run of blanks into one.
void TrimText(std::string &text);

std::string WwnText(const Wwn8 &wwn);

class FcHbaPort {
public:
    FcHbaPort() = default;
    virtual ~FcHbaPort() = default;

    void SetAttributes(const HBA_PORTATTRIBUTES &attributes, int index);
    // Copies each counter that the library supplies (not -1).
    void UpdateStatistics(const HBA_PORTSTATISTICS &statistics);
    std::string GetPortWwnText() const { return WwnText(port_wwn_); }
    std::string GetFabricNameText() const { return WwnText(fabric_name_); }
    std::string GetPortStateText() const;
    std::string GetPortTypeText() const;
    static std::string SpeedText(uint32_t speed);
    // Fixed sample values, for showing the record without an adapter.
    void FillSample(int index);

    const Wwn8 &GetPortWwn() const { return port_wwn_; }
    const Wwn8 &GetFabricName() const { return fabric_name_; }
    uint32_t GetFcId() const { return fc_id_; }
    uint32_t GetPortType() const { return type_; }
    uint32_t GetPortState() const { return state_; }
    int GetIndex() const { return index_; }
    uint32_t GetSupportedSpeeds() const { return supported_speeds_; }
    uint32_t GetSpeed() const { return speed_; }
    uint32_t GetMaxFrameSize() const { return max_frame_size_; }
    const std::string &GetSymbolicName() const { return symbolic_name_; }
    const std::string &GetOsDeviceName() const { return os_device_name_; }
    int64_t GetCounter(size_t i) const { return counters_.at(i); }

private:
    Wwn8 port_wwn_{};
    uint32_t fc_id_ = 0;
    uint32_t type_ = 1;  // SNIA: unknown
    uint32_t state_ = 1; // SNIA: unknown
    std::string symbolic_name_ = "Undefined";
    std::string os_device_name_ = "Undefined";
    uint32_t supported_speeds_ = 0;
    uint32_t speed_ = 0;
    uint32_t max_frame_size_ = 0;
    Wwn8 fabric_name_{};
    int index_ = 0;
    std::array<uint8_t, 32> active_fc4_{};
    std::array<uint8_t, 32> supported_fc4_{};
    SniaCounters counters_{};
};

class FcHbaAdapter {
public:
    explicit FcHbaAdapter(int index) : index_(index) {}
    virtual ~FcHbaAdapter();
    FcHbaAdapter(const FcHbaAdapter &) = delete;
    FcHbaAdapter &operator=(const FcHbaAdapter &) = delete;

    // 0, or 1 when any step failed; what was read stays.
    int Refresh();
    void ReadOemAttributes();

    int GetIndex() const { return index_; }
    const std::vector<FcHbaPort> &GetPorts() const { return ports_; }
    std::string GetNodeWwnText() const { return WwnText(node_wwn_); }
    std::string GetName() const { return name_; }
    std::string GetManufacturer() const { return manufacturer_; }
    std::string GetSerialNumber() const { return serial_number_; }
    std::string GetModel() const { return model_; }
    std::string GetModelDescription() const { return model_description_; }
    std::string GetNodeSymbolicName() const { return node_symbolic_name_; }
    std::string GetHardwareVersion() const { return hardware_version_; }
    std::string GetDriverVersion() const { return driver_version_; }
    std::string GetOptionRomVersion() const { return option_rom_version_; }
    std::string GetFirmwareVersion() const { return firmware_version_; }
    std::string GetDriverName() const { return driver_name_; }
    uint32_t GetNumberOfPorts() const { return number_of_ports_; }
    const Wwn8 &GetNodeWwn() const { return node_wwn_; }
    uint32_t GetSubsystemIds() const { return subsystem_ids_; }
    uint8_t GetPciBus() const { return pci_bus_; }
    uint8_t GetPciFunction() const { return pci_function_; }
    uint8_t GetPciDomain() const { return pci_domain_; }

private:
    int index_;
    std::vector<FcHbaPort> ports_;
    std::string name_ = "Undefined";
    std::string manufacturer_ = "Undefined";
    std::string serial_number_ = "Undefined";
    std::string model_ = "Undefined";
    std::string model_description_ = "Undefined";
    Wwn8 node_wwn_{};
    std::string node_symbolic_name_ = "Undefined";
    std::string hardware_version_ = "Undefined";
    std::string driver_version_ = "Undefined";
    std::string option_rom_version_ = "Undefined";
    std::string firmware_version_ = "Undefined";
    uint32_t number_of_ports_ = 0;
    std::string driver_name_ = "Undefined";
    uint32_t subsystem_ids_ = 0;
    uint8_t pci_bus_ = 0;
    uint8_t pci_function_ = 0;
    uint8_t pci_domain_ = 0;
    std::mutex mutex_;
};

class FcHbaMRA {
public:
    FcHbaMRA();
    virtual ~FcHbaMRA() = default;

    FcHbaAdapter *GetFirstAdapter(int &status);
    FcHbaAdapter *GetNextAdapter(const FcHbaAdapter *previous, int &status);
    uint32_t GetCount() const { return count_; }

private:
    FcHbaAdapter *Make(int index, int &status);
    uint32_t count_ = 0;
};
