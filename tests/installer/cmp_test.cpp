/*
 * Builds fixtures for the cmpsetup tests: a reference.xml listing FC devices, each with a
 * 60-second duration, written through insttest::WriteFile, and a DeviceRecord whose one firmware
 * item carries the action the test chooses.
 */
#include "tests/installer/cmp_test.h"

namespace cmptest {

void WriteReference(const std::vector<RefDevice> &devices)
{
    std::string x = "<?xml version=\"1.0\"?>\n<norsa_fchba_reference>\n  <devices>\n";
    for (const RefDevice &d : devices) {
        x += "    <device>\n      <type value=\"FC\"/>\n      <device_id value=\"" + d.device_id + "\"/>\n";
        x += "      <model value=\"" + d.model + "\"/>\n      <boot value=\"" + d.boot + "\"/>\n";
        x += "      <firmware value=\"" + d.firmware + "\"/>\n      <bios value=\"" + d.bios + "\"/>\n";
        x += "      <duration value=\"60\"/>\n    </device>\n";
    }
    x += "  </devices>\n</norsa_fchba_reference>\n";
    insttest::WriteFile("reference.xml", x);
}

DeviceRecord Record(const std::wstring &action)
{
    DeviceRecord d;
    // The device ID is fixed, so every record built here names the same device and differs only in
    // its action.
    d.device_id = L"c3d5.7101.c3d5.0201";
    FwItem it;
    it.type = L"Multiboot Image";
    it.action = action;
    d.fw_items.push_back(it);
    return d;
}

} // namespace cmptest
