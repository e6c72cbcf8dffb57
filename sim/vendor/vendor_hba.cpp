// Plays the outside libraries of the installer: a SNIA HBA API vendor library
// (HBA_RegisterLibrary and its entry table) and, copied to one of the fixed
// OEM paths, a maker's management library (the VTZFC_* entries).
//
// It reports the adapters of the fleet file named by $DVSIM_FLEET (the file
// the simulator takes): one SNIA adapter per fleet adapter, one port per PCI
// function, the node WWN of the first function.
//
// Keys: the file "<this library's path>.keys", one "key=value" a line:
//   adapters=0,2            fleet adapters reported (default: all)
//   name_prefix=dravik-     adapter name = prefix + serial number
//   name.<a>=text           adapter a's name
//   count=<n>               what GetNumberOfAdapters answers
//   ports=<n>               NumberOfPorts of every adapter
//   handle.<a>=<n>          OpenAdapter's handle for adapter a (default a+1);
//                           the adapter is found again by the low 16 bits
//   text.<Field>=text       an SNIA adapter text, exactly (blanks, "~" kept)
//   full.<Field>=c          the whole field filled with c, no NUL
//   stat.<k>=<n>            statistics counter k of every port
//   unregistered=A,B        entries left out of the table (SNIA names)
//   fail.<Entry>[@a[.p]]=s  the entry answers status s (for OpenAdapter and
//                           VTZFC_OpenAdapter: handle 0; GetVersion: 0)
//   oem.wwn_flip@<a>=1      the OEM record's node WWN differs in its last byte
// Every call is appended to "<this library's path>.log", one line each.
#include <ctime>

#include <hbaapi.h>
#include <vendorhbaapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "installer/records.h"
#include "sim/fleet.h"

namespace {

struct Config {
    std::string self;
    std::map<std::string, std::string> keys;
    dvsim::Fleet fleet;
    std::vector<size_t> adapters; // fleet indexes reported
};

const Config &C()
{
    static Config *c = [] {
        auto *c = new Config;
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void *>(&C), &info) && info.dli_fname)
            c->self = info.dli_fname;
        std::ifstream in(c->self + ".keys");
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                c->keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
        if (const char *f = std::getenv("DVSIM_FLEET")) {
            try {
                c->fleet = dvsim::Fleet::from_file(f);
            } catch (const std::exception &) {
            }
        }
        auto it = c->keys.find("adapters");
        if (it == c->keys.end()) {
            for (size_t i = 0; i < c->fleet.adapters.size(); ++i)
                c->adapters.push_back(i);
        } else {
            std::stringstream s(it->second);
            std::string n;
            while (std::getline(s, n, ','))
                c->adapters.push_back(std::stoul(n));
        }
        return c;
    }();
    return *c;
}

bool Has(const std::string &k) { return C().keys.count(k) != 0; }
std::string Get(const std::string &k, const std::string &def = "")
{
    auto it = C().keys.find(k);
    return it == C().keys.end() ? def : it->second;
}
unsigned long Num(const std::string &k, unsigned long def) { return Has(k) ? std::stoul(Get(k), nullptr, 0) : def; }

void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (FILE *f = std::fopen((C().self + ".log").c_str(), "a")) {
        std::fprintf(f, "%s\n", buf);
        std::fclose(f);
    }
}

// The status a failing entry answers, else 0: "fail.E@a.p", "fail.E@a", "fail.E".
HBA_STATUS Fail(const std::string &entry, long a = -1, long p = -1)
{
    std::string k = "fail." + entry;
    if (a >= 0 && p >= 0 && Has(k + "@" + std::to_string(a) + "." + std::to_string(p)))
        return Num(k + "@" + std::to_string(a) + "." + std::to_string(p), 1);
    if (a >= 0 && Has(k + "@" + std::to_string(a)))
        return Num(k + "@" + std::to_string(a), 1);
    return Has(k) ? Num(k, 1) : 0;
}

size_t Count() { return C().adapters.size(); }
const dvsim::Adapter &Adapter(size_t a) { return C().fleet.adapters.at(C().adapters.at(a)); }

std::string Name(size_t a)
{
    if (Has("name." + std::to_string(a)))
        return Get("name." + std::to_string(a));
    return Get("name_prefix", "dravik-") + Adapter(a).serial_num;
}

HBA_HANDLE HandleOf(size_t a) { return static_cast<HBA_HANDLE>(Num("handle." + std::to_string(a), a + 1)); }

long ByHandle(HBA_HANDLE h)
{
    for (size_t a = 0; a < Count(); ++a)
        if ((HandleOf(a) & 0xFFFF) == (h & 0xFFFF))
            return static_cast<long>(a);
    return -1;
}

long ByName(const char *name)
{
    for (size_t a = 0; a < Count(); ++a)
        if (Name(a) == name)
            return static_cast<long>(a);
    return -1;
}

void PutText(char *field, size_t size, const char *key, const std::string &value)
{
    std::memset(field, 0, size);
    std::string full = Get(std::string("full.") + key);
    if (!full.empty()) {
        std::memset(field, full[0], size);
        return;
    }
    std::string v = Has(std::string("text.") + key) ? Get(std::string("text.") + key) : value;
    std::memcpy(field, v.data(), std::min(v.size(), size - 1));
}
#define PUT(rec, field, value) PutText((rec).field, sizeof(rec).field, #field, value)

void FillAdapter(size_t a, HBA_ADAPTERATTRIBUTES &r)
{
    const dvsim::Adapter &ad = Adapter(a);
    std::memset(&r, 0, sizeof r);
    auto fw = [&](const char *k) { return ad.firmware.count(k) ? ad.firmware.at(k) : std::string(); };
    PUT(r, Manufacturer, "Dravik");
    PUT(r, SerialNumber, ad.serial_num);
    PUT(r, Model, ad.model_name);
    PUT(r, ModelDescription, ad.model_desc);
    PUT(r, NodeSymbolicName, ad.model_name + " FW:" + fw("fw_version"));
    PUT(r, HardwareVersion, "2");
    PUT(r, DriverVersion, ad.driver_version);
    PUT(r, OptionROMVersion, fw("optrom_bios_version"));
    PUT(r, FirmwareVersion, fw("fw_version"));
    PUT(r, DriverName, ad.driver);
    std::memcpy(r.NodeWWN.wwn, ad.functions.front().wwnn.data(), 8);
    r.VendorSpecificID = uint32_t(ad.device_id) << 16 | ad.vendor_id;
    r.NumberOfPorts = static_cast<HBA_UINT32>(Num("ports", ad.functions.size()));
}

// ---- the SNIA entries

HBA_UINT32 GetVersion()
{
    Log("GetVersion");
    return Fail("GetVersion") ? 0 : 2;
}
HBA_STATUS LoadLibrary()
{
    Log("LoadLibrary");
    return Fail("LoadLibrary");
}
HBA_STATUS FreeLibrary()
{
    Log("FreeLibrary");
    return 0;
}
HBA_UINT32 GetNumberOfAdapters() { return static_cast<HBA_UINT32>(Num("count", Count())); }

HBA_STATUS GetAdapterName(HBA_UINT32 i, char *name)
{
    std::string n = i < Count() ? Name(i) : "unknown-" + std::to_string(i);
    std::snprintf(name, 256, "%s", n.c_str());
    return Fail("GetAdapterName", i);
}

HBA_HANDLE OpenAdapter(char *name)
{
    long a = ByName(name);
    HBA_HANDLE h = a < 0 || Fail("OpenAdapter", a) ? 0 : HandleOf(a);
    Log("OpenAdapter %s 0x%x", name, h);
    return h;
}

void CloseAdapter(HBA_HANDLE h) { Log("CloseAdapter 0x%x", h); }

// The adapter of a handle for an entry's call, or the status it answers.
HBA_STATUS Target(const char *entry, HBA_HANDLE h, long p, long &a)
{
    a = ByHandle(h);
    if (a < 0)
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    return Fail(entry, a, p);
}

HBA_STATUS GetAdapterAttributes(HBA_HANDLE h, HBA_ADAPTERATTRIBUTES *r)
{
    Log("GetAdapterAttributes 0x%x", h);
    long a;
    if (HBA_STATUS s = Target("GetAdapterAttributes", h, -1, a))
        return s;
    FillAdapter(a, *r);
    return 0;
}

HBA_STATUS GetAdapterPortAttributes(HBA_HANDLE h, HBA_UINT32 p, HBA_PORTATTRIBUTES *r)
{
    long a;
    if (HBA_STATUS s = Target("GetAdapterPortAttributes", h, p, a))
        return s;
    const dvsim::Adapter &ad = Adapter(a);
    if (p >= ad.functions.size())
        return HBA_STATUS_ERROR_ILLEGAL_INDEX;
    const dvsim::Function &f = ad.functions[p];
    std::memset(r, 0, sizeof *r);
    std::memcpy(r->NodeWWN.wwn, f.wwnn.data(), 8);
    std::memcpy(r->PortWWN.wwn, f.wwpn.data(), 8);
    r->PortFcId = f.port_id;
    r->PortType = HBA_PORTTYPE_NPORT;
    r->PortState = HBA_PORTSTATE_ONLINE;
    std::snprintf(r->PortSymbolicName, sizeof r->PortSymbolicName, "%s port %u", ad.model_name.c_str(), p);
    std::snprintf(r->OSDeviceName, sizeof r->OSDeviceName, "/sys/class/scsi_host/host%d", f.host);
    r->PortSupportedSpeed = 0x8 | 0x10;
    r->PortSpeed = 0x10;
    r->PortMaxFrameSize = 2048;
    std::memset(r->FabricName.wwn, 0x10 + p, 8);
    return 0;
}

HBA_STATUS GetPortStatistics(HBA_HANDLE h, HBA_UINT32 p, HBA_PORTSTATISTICS *r)
{
    long a;
    if (HBA_STATUS s = Target("GetPortStatistics", h, p, a))
        return s;
    HBA_INT64 *c = &r->SecondsSinceLastReset;
    for (int k = 0; k < 15; ++k)
        c[k] = Has("stat." + std::to_string(k)) ? std::stoll(Get("stat." + std::to_string(k)))
                                                 : 1000 * (a + 1) + 100 * (p + 1) + k;
    return 0;
}

bool Unregistered(const char *entry)
{
    // Appended piece by piece: gcc's Release build warns on the operator+ chain.
    std::string list = ",";
    list += Get("unregistered");
    list += ',';
    std::string want = ",";
    want += entry;
    want += ',';
    return list.find(want) != std::string::npos;
}

} // namespace

extern "C" {

#ifndef VTZ_PARTIAL
__attribute__((visibility("default"))) HBA_STATUS HBA_RegisterLibrary(HBA_ENTRYPOINTS *e)
{
    Log("RegisterLibrary");
    std::memset(e, 0, sizeof *e);
#define REG(slot, fn)                                                                                              \
    if (!Unregistered(#fn))                                                                                        \
        e->slot = fn;
    REG(GetVersionHandler, GetVersion)
    REG(LoadLibraryHandler, LoadLibrary)
    REG(FreeLibraryHandler, FreeLibrary)
    REG(GetNumberOfAdaptersHandler, GetNumberOfAdapters)
    REG(GetAdapterNameHandler, GetAdapterName)
    REG(OpenAdapterHandler, OpenAdapter)
    REG(CloseAdapterHandler, CloseAdapter)
    REG(GetAdapterAttributesHandler, GetAdapterAttributes)
    REG(GetAdapterPortAttributesHandler, GetAdapterPortAttributes)
    REG(GetPortStatisticsHandler, GetPortStatistics)
#undef REG
    return Fail("RegisterLibrary");
}
#endif

// ---- the maker's management entries

__attribute__((visibility("default"))) HBA_STATUS VTZFC_LoadLibrary()
{
    Log("VTZFC_LoadLibrary");
    return Fail("VTZFC_LoadLibrary");
}

__attribute__((visibility("default"))) HBA_UINT32 VTZFC_GetNumberOfAdapters()
{
    return static_cast<HBA_UINT32>(Num("count", Count()));
}

__attribute__((visibility("default"))) HBA_STATUS VTZFC_GetAdapterName(HBA_UINT32 i, char *name)
{
    std::snprintf(name, 256, "%s", i < Count() ? Name(i).c_str() : "unknown");
    return Fail("VTZFC_GetAdapterName", i);
}

__attribute__((visibility("default"))) HBA_HANDLE VTZFC_OpenAdapter(char *name)
{
    long a = ByName(name);
    // A 32-bit handle: the maker's library is not cut to 16 bits.
    HBA_HANDLE h = a < 0 || Fail("VTZFC_OpenAdapter", a) ? 0 : (0x70000u | HandleOf(a));
    Log("VTZFC_OpenAdapter %s 0x%x", name, h);
    return h;
}

__attribute__((visibility("default"))) HBA_STATUS VTZFC_GetAdapterAttributes2(HBA_HANDLE h, OemAdapterAttributes *r)
{
    Log("VTZFC_GetAdapterAttributes2 0x%x", h);
    long a;
    if (HBA_STATUS s = Target("VTZFC_GetAdapterAttributes2", h, -1, a))
        return s;
    HBA_ADAPTERATTRIBUTES snia;
    FillAdapter(a, snia);
    if (Has("oem.wwn_flip@" + std::to_string(a)))
        snia.NodeWWN.wwn[7] ^= 1;
    std::memcpy(r->snia, &snia, sizeof snia);
    const dvsim::Adapter &ad = Adapter(a);
    r->subsystem_ids = uint32_t(ad.subsystem_device_id) << 16 | ad.subsystem_vendor_id;
    const dvsim::PciLocation &pci = ad.functions.front().pci;
    r->bus = pci.bus;
    r->function = pci.function;
    r->domain = static_cast<uint8_t>(pci.domain);
    return 0;
}

#ifndef VTZ_PARTIAL
__attribute__((visibility("default"))) void VTZFC_CloseAdapter(HBA_HANDLE h) { Log("VTZFC_CloseAdapter 0x%x", h); }
#endif

__attribute__((visibility("default"))) HBA_STATUS VTZFC_FreeLibrary()
{
    Log("VTZFC_FreeLibrary");
    return 0;
}

} // extern "C"
