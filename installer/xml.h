// The installer's reference data (read from the package's reference.xml) and
// discovery data (written as the self-discovery XML).
//
// Every value is a wide text. Bytes read from the XML are widened one to one
// (no UTF-8 decoding) and the writer keeps each character's low byte, so byte
// values pass through unchanged.
#pragma once

#include <string>
#include <vector>

#include <libxml/tree.h>

struct ReferenceDevice {
    std::wstring type;
    std::wstring device_id;
    std::wstring model;
    std::wstring firmware;
    std::wstring bios;
    std::wstring boot;
    std::wstring duration;
    int bios_item_flag = 2; // 0 once a present `bios` leaf is empty
};

struct ReferenceSet {
    std::wstring discovery_app_path;
    std::wstring installer_app_path;
    std::vector<ReferenceDevice> devices;

    // Reads "reference.xml" from the working folder; false when it is missing
    // or not well-formed.
    bool Load();
    // Takes what the walk finds in a parsed document (Load's second half).
    void TakeDocument(const xmlDoc *doc);
};

struct FwItem {
    std::wstring type;
    std::wstring firmware_id;
    std::wstring version;
    std::wstring active_version;
    std::wstring action;
    std::wstring duration;
    std::wstring message;
    std::wstring shared;
};

struct DeviceRecord {
    std::wstring device_id;
    std::wstring product_id;
    std::wstring busnumber;
    std::wstring funcnumber;
    std::vector<FwItem> fw_items;
};

struct DiscoverySet {
    std::wstring os_id; // never written to the XML
    std::wstring type;
    std::wstring alt_name;
    std::wstring version;
    std::wstring takes_effect;
    std::vector<DeviceRecord> devices;
};

// Each character's low byte, as the discovery XML and the log write them.
std::string NarrowText(const std::wstring &text);

// The value of the element's attribute `name` (the last one of that name),
// widened byte by byte; empty when it has none.
std::wstring GetXmlValueAttribute(const xmlNode *element, const char *name);

// Writes the self-discovery XML to `path`; false when the document could not
// be built or saved (the file at the path is then as it was).
bool WriteDiscoveryXml(const DiscoverySet &data, const std::string &path);

// Puts `bytes` at `path` whole or not at all (a new file beside it, renamed
// over it); false on any failure.
bool ReplaceFile(const std::string &path, const std::string &bytes);
