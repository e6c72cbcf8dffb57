// Helpers of the cmpsetup tests: a component whose steps a test sets, a
// reference.xml writer, and the component log as the run left it.
#pragma once

#include <string>
#include <vector>

#include "installer/component.h"
#include "tests/installer/inst_host.h"

namespace cmptest {

// The frame with scripted steps, and its members open to the test.
class TestCmp : public CBaseCmp {
public:
    std::vector<DeviceRecord> records; // what BuildInventory adds
    int flash_result = 0;
    int flashes = 0;

    void BuildInventory() override { discovery_.devices.insert(discovery_.devices.end(), records.begin(), records.end()); }
    int Flash() override
    {
        ++flashes;
        return flash_result;
    }
    DiscoverySet &Data() { return discovery_; }
    ReferenceSet &Refs() { return references_; }
    CLog &Log() { return log_; }
};

struct RefDevice {
    std::string device_id, model, boot, bios, firmware;
};

// reference.xml in the working folder, indented as a package ships it.
void WriteReference(const std::vector<RefDevice> &devices);

DeviceRecord Record(const std::wstring &action);

inline std::string ComponentLog() { return insttest::ReadFile("/var/vtz/Component.log"); }

} // namespace cmptest
