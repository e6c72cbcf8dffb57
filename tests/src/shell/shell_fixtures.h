// Hand-built ports and entries for the shell's list, policy and status tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/core_runtime.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicelist.h"

namespace shelltest {

inline void set_wwn(uint8_t *w, uint8_t first, uint8_t last) {
    const uint8_t b[8] = {first, 0x00, 0x00, 0x24, 0xff, 0x00, 0x00, last};
    std::memcpy(w, b, 8);
}

struct PortShape {
    uint16_t device_id = 0x7530;
    uint8_t port_number = 1;   // the driver's physical port number
    const char *serial = "SN1";
    uint8_t wwpn_last = 1;
    uint16_t interface_type = 1;
    uint16_t ssvid = 0xC3D5, ssdid = 0x0001;
    uint16_t slot = 0;         // PCI device x 8 + function
    uint32_t instance = 0;
};

// A port shape by chip, physical port number, serial and instance (which also
// ends its WWNs).
inline PortShape port(uint16_t id, uint8_t number, const char *serial, uint8_t last, uint16_t interface_type = 1) {
    PortShape s;
    s.device_id = id;
    s.port_number = number;
    s.serial = serial;
    s.wwpn_last = last;
    s.interface_type = interface_type;
    s.instance = last;
    return s;
}

// A port record as the adapter database holds it (node WWN 20:..., port WWN 21:...).
inline SDMDevice make_port(const PortShape &s) {
    SDMDevice d{};
    d.DeviceNumber = s.instance;
    d.DeviceHandle = static_cast<int32_t>(100 + s.instance);
    d.DeviceChipProperty.DeviceID = s.device_id;
    d.DeviceChipProperty.PortNumber = s.port_number;
    d.DeviceChipProperty.SubVendorID = s.ssvid;
    d.DeviceChipProperty.SubSystemID = s.ssdid;
    d.DeviceChipProperty.PciSlotNumber = s.slot;
    d.DeviceNodeProperty.InterfaceType = s.interface_type;
    std::snprintf(reinterpret_cast<char *>(d.DeviceNodeProperty.SerialNumber), sizeof d.DeviceNodeProperty.SerialNumber,
                  "%s", s.serial);
    std::snprintf(d.DeviceNodeProperty.Model, sizeof d.DeviceNodeProperty.Model, "TRC%04X", s.device_id);
    set_wwn(d.DeviceNodeProperty.WWN, 0x20, s.wwpn_last);
    set_wwn(d.DevicePortProperty.WWN, 0x21, s.wwpn_last);
    return d;
}

// An entry as the ordered-list build fills it for a port record.
inline AdapterEntry *make_entry(const SDMDevice &d, uint32_t enabled = 1) {
    AdapterEntry *e = CreateNewAdapter();
    e->Number = d.DeviceNumber;
    e->DeviceID = d.DeviceChipProperty.DeviceID;
    e->InterfaceType = d.DeviceNodeProperty.InterfaceType;
    e->EnableStatus = enabled;
    e->ChipType = 0x50;
    std::memcpy(e->WWNN, d.DeviceNodeProperty.WWN, 8);
    std::memcpy(e->WWPN, d.DevicePortProperty.WWN, 8);
    std::memcpy(e->SerialNumber, d.DeviceNodeProperty.SerialNumber, sizeof e->SerialNumber);
    std::snprintf(e->Description, sizeof e->Description, "%s board", d.DeviceNodeProperty.Model);
    return e;
}

// Fills the ordered list (in the order given) and the entry list from port
// shapes, and empties both afterwards.
class Fleet {
public:
    explicit Fleet(const std::vector<PortShape> &specs, bool with_entries = true, uint32_t enabled = 1) {
        InitMyDeviceList();
        InitAdapterList();
        for (const PortShape &s : specs) {
            auto *d = static_cast<SDMDevice *>(CoreZMalloc(sizeof(SDMDevice)));
            *d = make_port(s);
            SDMDeviceList &l = *GetMyDeviceList();
            d->prev = l.lastDevice;
            (l.lastDevice ? l.lastDevice->next : l.firstDevice) = d;
            l.lastDevice = d;
            ++l.count;
            if (with_entries) {
                AdapterEntry *e = make_entry(*d, enabled);
                if (AddAdapterToAdapterList(e) != 0) DeleteAdapter(e);
            }
        }
    }
    ~Fleet() {
        RemoveAllAdaptersFromAdapterList();
        RemoveAllDevicesFromMyDeviceList();
    }
    Fleet(const Fleet &) = delete;
    Fleet &operator=(const Fleet &) = delete;

    SDMDevice *port(size_t i) const {
        SDMDevice *d = GetMyDeviceList()->firstDevice;
        while (i-- && d) d = d->next;
        return d;
    }
};

}  // namespace shelltest
