/*
 * Builds the flat adapter inventory from the HBA wrapper. FcHbaMRA loads the wrapper's libraries
 * and counts the adapters. Each adapter is built by index: Refresh reads its name, attributes and
 * ports, then ReadOemAttributes adds the PCI location and subsystem IDs, which depend on the name
 * and node WWN that Refresh stored. AdapterList::Collect walks the adapters, keeps them alive for
 * the rest of the process and turns each one into an AdapterRecord. The PCI vendor and device IDs
 * come from shell pipelines over /sys.
 */
#include "installer/inventory.h"

#include "installer/oem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {

// A vendor's port count bounds the port loop only up to this.
constexpr uint32_t kMaxPorts = 256;

// The adapters of a run live until the process ends (their destructor would
// free the wrapper's libraries); kept reachable here.
std::vector<FcHbaAdapter *> &KeptAdapters()
{
    // The vector is created with new and never deleted, so no exit-time destructor runs on it or
    // on the adapters it holds.
    static auto *kept = new std::vector<FcHbaAdapter *>;
    return *kept;
}

// Text longer than 255 characters is cut, and the field always ends with a NUL.
void SetField(char (&field)[256], const std::string &text) { std::snprintf(field, sizeof field, "%s", text.c_str()); }

// A path as one shell word.
std::string ShellQuote(const std::string &s)
{
    // Each single quote becomes '\'' (close the quote, add an escaped quote, reopen), so a'b
    // becomes 'a'\''b'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct Pipe {
    FILE *fp;
    explicit Pipe(const std::string &command) : fp(::popen(command.c_str(), "r")) {}
    ~Pipe()
    {
        if (fp)
            ::pclose(fp);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    // The next line without its newline; false at the end.
    bool Line(std::string &line)
    {
        char *buf = nullptr;
        size_t cap = 0;
        // getline allocates buf on each call and it is freed before returning; an empty or failed
        // read ends the loop.
        ssize_t n = ::getline(&buf, &cap, fp);
        if (n > 0)
            line.assign(buf, static_cast<size_t>(n));
        std::free(buf);
        if (n <= 0)
            return false;
        line = line.substr(0, line.find('\n'));
        return true;
    }
};

bool Exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::string WwnText(const Wwn8 &w)
{
    // 24 bytes fit exactly: 8 pairs of hex digits, 7 colons and the NUL.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", w[0], w[1], w[2], w[3], w[4], w[5],
                  w[6], w[7]);
    return buf;
}

void TrimText(std::string &text)
{
    size_t n = text.size();
    size_t k = 0;
    // Scans from the end down to index 1 for the last character in 0x21..0x7D, so '~' also counts
    // as trailing junk; if nothing matches, k stays 0 and only the first character is kept. For
    // "AB  \n", k=1 and the text becomes "AB".
    for (size_t i = n; i-- > 1;) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x21 && c <= 0x7D) {
            k = i;
            break;
        }
    }
    // The n > 0 test keeps n - 1 from wrapping on an empty string.
    if (n > 0 && k < n - 1)
        text.resize(k + 1);
    std::string out;
    out.reserve(text.size());
    // Only spaces are collapsed, not tabs: "A   B" becomes "A B".
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' '))
            out.push_back(c);
    text = std::move(out);
}

// ---- ports

void FcHbaPort::SetAttributes(const HBA_PORTATTRIBUTES &attributes, int index)
{
    SniaPort p;
    // If the record cannot be read, the port keeps all its defaults, including index 0.
    if (!ReadSniaPort(RecordBytes(attributes), p))
        return;
    port_wwn_ = p.port_wwn;
    fc_id_ = p.fc_id;
    type_ = p.type;
    state_ = p.state;
    symbolic_name_ = p.symbolic_name;
    os_device_name_ = p.os_device_name;
    supported_speeds_ = p.supported_speed;
    speed_ = p.speed;
    max_frame_size_ = p.max_frame_size;
    fabric_name_ = p.fabric_name;
    index_ = index;
    active_fc4_ = p.active_fc4;
    supported_fc4_ = p.supported_fc4;
}

void FcHbaPort::UpdateStatistics(const HBA_PORTSTATISTICS &statistics)
{
    SniaCounters c;
    if (!ReadSniaCounters(RecordBytes(statistics), c))
        return;
    // -1 marks a counter the library does not supply, so the earlier value (0 on a new port)
    // stays.
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i] != -1)
            counters_[i] = c[i];
}

std::string FcHbaPort::SpeedText(uint32_t speed)
{
    // The first set bit in table order wins, not the numerically highest bit. 0x14 gives "10 GB"
    // because 0x4 is checked before 0x10, and 0x18 gives "8 GB".
    static const std::pair<uint32_t, const char *> bits[] = {
        {0x8000, "Not Negotiated"}, {0x20, "16 GB"}, {0x4, "10 GB"}, {0x10, "8 GB"},
        {0x8, "4 GB"},              {0x2, "2 GB"},   {0x1, "1 GB"},
    };
    for (auto [bit, text] : bits)
        if (speed & bit)
            return text;
    return "Unknown";
}

std::string FcHbaPort::GetPortStateText() const
{
    static const char *const texts[] = {"Online", "Offline", "Bypassed", "Diagnostics Mode",
                                        "Link Down", "Error", "Loopback"};
    // States 2..8 index the table from 0: state 6 gives "Link Down", and 0, 1 or 9 give "Unknown".
    return state_ >= 2 && state_ <= 8 ? texts[state_ - 2] : "Unknown";
}

std::string FcHbaPort::GetPortTypeText() const
{
    static const std::pair<uint32_t, const char *> types[] = {
        {2, "Other"},         {3, "Not Present"},  {5, "Fabric"},
        {6, "Public Loop"},   {7, "FL Port"},      {8, "Fabric Port"},
        {9, "Fabric expansion port"}, {10, "Generic Fabric Port"}, {20, "Private Loop"},
        {21, "Point to Point"},
    };
    for (auto [type, text] : types)
        if (type_ == type)
            return text;
    return "Unknown";
}

void FcHbaPort::FillSample(int index)
{
    // The FC4 arrays are left as they are.
    port_wwn_.fill(0xFA);
    fabric_name_.fill(0xFB);
    fc_id_ = 99;
    type_ = 5;
    state_ = 2;
    symbolic_name_ = "ACME FC Port";
    os_device_name_ = "ACME OS Device";
    supported_speeds_ = 4;
    speed_ = 4;
    max_frame_size_ = 1024;
    index_ = index;
    for (size_t i = 0; i < counters_.size(); ++i)
        counters_[i] = static_cast<int64_t>(i + 1);
}

// ---- adapters

FcHbaAdapter::~FcHbaAdapter() { HBA_FreeLibrary(); }

int FcHbaAdapter::Refresh()
{
    // Serializes concurrent refreshes of the same adapter.
    std::lock_guard lock(mutex_);
    char name[256] = {};
    if (HBA_GetAdapterName(static_cast<HBA_UINT32>(index_), name) != HBA_STATUS_OK)
        return 1;
    // strnlen stops at the buffer's end if the library wrote no NUL.
    name_.assign(name, ::strnlen(name, sizeof name));
    HBA_HANDLE h = HBA_OpenAdapter(name);
    if (h == 0)
        return 1;
    HBA_ADAPTERATTRIBUTES raw{};
    SniaAdapter a;
    if (HBA_GetAdapterAttributes(h, &raw) != HBA_STATUS_OK || !ReadSniaAdapter(RecordBytes(raw), a)) {
        HBA_CloseAdapter(h);
        return 1;
    }
    // Ports are cleared only once the new attributes are in hand; an earlier failure keeps the
    // previous ports and fields.
    ports_.clear();
    // Only these six strings are trimmed; the model, node symbolic name, driver version and driver
    // name are stored as read.
    for (std::string *t : {&a.serial_number, &a.model_description, &a.manufacturer, &a.hardware_version,
                           &a.option_rom_version, &a.firmware_version})
        TrimText(*t);
    manufacturer_ = a.manufacturer;
    serial_number_ = a.serial_number;
    model_ = a.model;
    model_description_ = a.model_description;
    node_wwn_ = a.node_wwn;
    node_symbolic_name_ = a.node_symbolic_name;
    hardware_version_ = a.hardware_version;
    driver_version_ = a.driver_version;
    option_rom_version_ = a.option_rom_version;
    firmware_version_ = a.firmware_version;
    number_of_ports_ = a.number_of_ports;
    driver_name_ = a.driver_name;
    subsystem_ids_ = a.vendor_specific_id;

    int result = 0;
    // The vendor's port count is capped at kMaxPorts. A port whose attributes fail is left out but
    // marks the result 1. A port whose statistics fail is still added, with its counters
    // unchanged.
    for (uint32_t i = 0; i < number_of_ports_ && i < kMaxPorts; ++i) {
        HBA_PORTATTRIBUTES pa{};
        if (HBA_GetAdapterPortAttributes(h, i, &pa) != HBA_STATUS_OK) {
            result = 1;
            continue;
        }
        FcHbaPort port;
        port.SetAttributes(pa, static_cast<int>(i));
        HBA_PORTSTATISTICS st{};
        if (HBA_GetPortStatistics(h, i, &st) != HBA_STATUS_OK)
            result = 1;
        else
            port.UpdateStatistics(st);
        ports_.push_back(port);
    }
    // Every path that opened the handle closes it.
    HBA_CloseAdapter(h);
    return result;
}

void FcHbaAdapter::ReadOemAttributes()
{
    char name[256] = {};
    std::snprintf(name, sizeof name, "%s", name_.c_str());
    char path[kHbaPathSize];
    void *library = HbaGetAdapterLibrary(static_cast<unsigned>(index_), path);
    // The path row may fill the whole buffer, so the last byte is forced to NUL.
    path[kHbaPathSize - 1] = '\0';
    std::string text;
    int error = 0;
    if (OemCheckLibrary(name, path, library, text, error)) {
        if (error)
            return;
        HBA_HANDLE h = HBA_OpenAdapter(name);
        if (h == 0)
            return;
        OemReadAttributes(node_wwn_, subsystem_ids_, pci_bus_, pci_function_, pci_domain_, text, h);
        HBA_CloseAdapter(h);
        return;
    }
    // The adapter's own library is not the OEM one: the OEM library is
    // loaded on its own, so the wrapper's libraries are let go meanwhile.
    HBA_FreeLibrary();
    OemFindAdapter(node_wwn_, name, subsystem_ids_, pci_bus_, pci_function_, pci_domain_, text);
    HBA_LoadLibrary();
}

// ---- enumeration

FcHbaMRA::FcHbaMRA()
{
    // If loading fails, count_ stays 0 and GetFirstAdapter returns null.
    if (HBA_LoadLibrary() == HBA_STATUS_OK)
        count_ = HBA_GetNumberOfAdapters();
}

FcHbaAdapter *FcHbaMRA::Make(int index, int &status)
{
    // On allocation failure, status 2 and null end the walk in Collect.
    FcHbaAdapter *a = new (std::nothrow) FcHbaAdapter(index);
    if (!a) {
        status = 2;
        return nullptr;
    }
    // ReadOemAttributes runs even when Refresh reported 1.
    status = a->Refresh();
    a->ReadOemAttributes();
    return a;
}

FcHbaAdapter *FcHbaMRA::GetFirstAdapter(int &status)
{
    status = 0;
    if (count_ == 0)
        return nullptr;
    return Make(0, status);
}

FcHbaAdapter *FcHbaMRA::GetNextAdapter(const FcHbaAdapter *previous, int &status)
{
    // Indexes follow the previous adapter's index, so the walk covers 0..count_-1 in order.
    int next = previous->GetIndex() + 1;
    if (next < 0 || static_cast<uint32_t>(next) >= count_)
        return nullptr;
    return Make(next, status);
}

// ---- the list

int AdapterList::Collect()
{
    FcHbaMRA mra;
    std::vector<FcHbaAdapter *> adapters;
    int status = 0;
    for (FcHbaAdapter *a = mra.GetFirstAdapter(status); a; a = mra.GetNextAdapter(a, status)) {
        // A failed status only prints a message; the adapter is still collected.
        if (status != 0) {
            std::fputs("MRA get returned failed status!\n", stdout);
            std::fflush(stdout);
        }
        adapters.push_back(a);
        KeptAdapters().push_back(a);
    }
    for (const FcHbaAdapter *a : adapters) {
        auto r = std::make_unique<AdapterRecord>();
        // Zeroing leaves firstPortWwn empty when there are no ports.
        std::memset(r.get(), 0, sizeof *r);
        SetField(r->nodeWwn, a->GetNodeWwnText());
        // Without any port entry there is no first port WWN to give.
        if (!a->GetPorts().empty())
            SetField(r->firstPortWwn, a->GetPorts().front().GetPortWwnText());
        SetField(r->driverVersion, a->GetDriverVersion());
        SetField(r->optionRomVersion, a->GetOptionRomVersion());
        SetField(r->firmwareVersion, a->GetFirmwareVersion());
        SetField(r->model, a->GetModel());
        uint32_t s = a->GetSubsystemIds();
        // The low 16 bits hold the subsystem vendor and the high 16 bits the device. For
        // 0x01231077, sv=0x1077, sd=0x0123 and subsystemIds becomes "10770123".
        auto sv = static_cast<uint16_t>(s & 0xFFFF);
        auto sd = static_cast<uint16_t>(s >> 16);
        SetField(r->pciIds, FindPciIds(a->GetPciDomain(), a->GetPciBus(), a->GetPciFunction(), sv, sd));
        std::snprintf(r->subsystemIds, sizeof r->subsystemIds, "%.4x%.4x", sv, sd);
        records_.push_back(std::move(r));
    }
    return 1;
}

std::string AdapterList::FindPciIds(uint8_t domain, uint8_t bus, uint8_t function, uint16_t subsystem_vendor,
                                    uint16_t subsystem_device)
{
    char cmd[160];
    // For domain 0, bus 3 and function 1, the pattern is 0000:03:\(\w\)*\.1, matched
    // case-insensitively against paths of subsystem_vendor files.
    std::snprintf(cmd, sizeof cmd, "find /sys -name subsystem_vendor | grep -i -e '%.4x:%.2x:\\(\\w\\)*\\.%x'",
                  domain, bus, function);
    std::string chosen;
    {
        Pipe find(cmd);
        if (!find.fp)
            return "N/A";
        std::string line;
        // Stops at the first folder that qualifies.
        while (chosen.empty() && find.Line(line)) {
            size_t slash = line.rfind('/');
            if (slash == std::string::npos)
                continue;
            std::string dir = line.substr(0, slash);
            // The folder must also hold the subsystem_device, vendor and device files that are
            // read below.
            if (!Exists(dir + "/subsystem_device") || !Exists(dir + "/vendor") || !Exists(dir + "/device"))
                continue;
            // The folder comes from the file system: quoted, never pasted.
            std::string q = ShellQuote(dir);
            char ids[40];
            // grep -E takes either ID, and wc -l counts the matching lines of both files. A count
            // of 2 is taken as both files matching.
            std::snprintf(ids, sizeof ids, "'%.4x|%.4x'", subsystem_vendor, subsystem_device);
            Pipe count("cat " + q + "/subsystem_vendor " + q + "/subsystem_device | grep -i -E " + ids +
                       " | wc -l");
            std::string n;
            if (count.fp && count.Line(n) && std::atoi(n.c_str()) == 2)
                chosen = dir;
        }
    }
    if (chosen.empty())
        return "N/A";
    std::string q = ShellQuote(chosen);
    // The first line read is the vendor file and the second the device file. Both are parsed as
    // hex (a 0x prefix is accepted), so "0x1077" and "0x2532" give "10772532".
    Pipe cat("cat " + q + "/vendor " + q + "/device");
    std::string vendor, device;
    if (!cat.fp || !cat.Line(vendor) || !cat.Line(device))
        return "N/A";
    char out[24];
    std::snprintf(out, sizeof out, "%.4lx%.4lx", std::strtoul(vendor.c_str(), nullptr, 16),
                  std::strtoul(device.c_str(), nullptr, 16));
    return out;
}
