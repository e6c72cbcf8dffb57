/*
 * Finds the OEM attribute record of one adapter by node WWN through a maker's management library
 * loaded at run time. OemFindAdapter loads the library itself, resolves every entry it needs,
 * walks the adapters and releases everything again. OemCheckLibrary and OemReadAttributes work on
 * a library the caller loaded: the first stores the attributes entry in g_oem_entry, and the
 * second needs it, so it must run first. Both paths share ReadMatching, which writes the outputs
 * only on a WWN match.
 */
#include "installer/oem.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

using OemGetAttributesFn = HBA_STATUS (*)(HBA_HANDLE, OemAdapterAttributes *);

// Set by OemCheckLibrary, called by OemReadAttributes.
OemGetAttributesFn g_oem_entry = nullptr;

// Formats into a 160-byte buffer, so text longer than 159 characters is cut short.
template <typename... Args> std::string Format(const char *fmt, Args... args)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

bool Holds(const char *text, const char *word) { return std::strstr(text, word) != nullptr; }

struct OemLibrary {
    const char *word;
    const char *paths[3];
    const char *load_error;
};

// Matching is case-sensitive and runs in this order: a name holding both "dravik" and "Emulex"
// gets libdvsdm, and a name holding neither, or an empty one, gets bfahbaapi.
const OemLibrary &OemLibraryFor(const char *adapter_name)
{
    static const OemLibrary libs[] = {
        {"libdvsdm",
         {"/usr/lib/libdvsdm.so", "/usr/lib64/libdvsdm-x86_64.so", "/lib/cim/libdvsdm.so"},
         "unable to load dvsdm"},
        {"libemsdm",
         {"/usr/lib/libemsdm.so", "/usr/lib64/libemsdm.so", "/lib/cim/libemsdm.so"},
         "unable to load emsdm"},
        {"bfahbaapi",
         {"/usr/lib/bfahbaapi.so", "/usr/lib64/bfahbaapi.so", "/lib/cim/bfahbaapi.so"},
         "unable to load bfahbaapi"},
    };
    if (Holds(adapter_name, "dravik"))
        return libs[0];
    if (Holds(adapter_name, "Emulex"))
        return libs[1];
    return libs[2];
}

// Reads the record and, on a node WWN match, stores its IDs and PCI bytes.
HBA_STATUS ReadMatching(OemGetAttributesFn fn, HBA_HANDLE h, const Wwn8 &wwn, bool &matched,
                        uint32_t &subsystem_ids, uint8_t &bus, uint8_t &function, uint8_t &domain)
{
    OemAdapterAttributes rec{};
    matched = false;
    HBA_STATUS r = fn(h, &rec);
    OemRecord o;
    // An unreadable record still returns the call's status, which may be OK, with matched false:
    // the caller sees no error and no match.
    if (r != HBA_STATUS_OK || !ReadOemRecord(RecordBytes(rec), o))
        return r;
    if (o.node_wwn != wwn)
        return r;
    matched = true;
    subsystem_ids = o.subsystem_ids;
    bus = o.bus;
    function = o.function;
    domain = o.domain;
    return r;
}

} // namespace

const char *OemLibraryWord(const char *adapter_name) { return OemLibraryFor(adapter_name).word; }

int OemCheckLibrary(const char *adapter_name, const char *path, void *library, std::string &text, int &error)
{
    // A path without the word leaves text, error and g_oem_entry untouched.
    if (!Holds(path, OemLibraryWord(adapter_name)))
        return 0;
    if (!library) {
        error = 1;
        text = "libHandle is NULL; cannot dlsym";
        return 1;
    }
    // A failed lookup also clears any entry stored by an earlier call.
    g_oem_entry = reinterpret_cast<OemGetAttributesFn>(::dlsym(library, "VTZFC_GetAdapterAttributes2"));
    if (!g_oem_entry) {
        error = 1;
        text = "unable to dlsym for VTZFC_GetAdapterAttributes2";
    } else {
        error = 0;
        text = "dlsym for VTZFC_GetAdapterAttributes2 success!";
    }
    return 1;
}

int OemReadAttributes(const Wwn8 &wwn, uint32_t &subsystem_ids, uint8_t &bus, uint8_t &function, uint8_t &domain,
                      std::string &text, HBA_HANDLE handle)
{
    // Only the low 16 bits of the handle are passed on: 0x12345 becomes 0x2345.
    HBA_HANDLE h = handle & 0xFFFF;
    bool matched;
    // Without a stored entry the status is HBA_STATUS_ERROR, so the result is -3.
    HBA_STATUS r = g_oem_entry ? ReadMatching(g_oem_entry, h, wwn, matched, subsystem_ids, bus, function, domain)
                               : HBA_STATUS_ERROR;
    if (r != HBA_STATUS_OK) {
        text = Format("fail to read adapter attribs: handle used is 0x%x: retStatus is 0x%x", h, r);
        return -3;
    }
    // No match still returns 0, and text then keeps whatever it held before.
    if (matched)
        text = Format("read adapter attribs Success! handle used is 0x%x", h);
    return 0;
}

int OemFindAdapter(const Wwn8 &wwn, char name[256], uint32_t &subsystem_ids, uint8_t &bus, uint8_t &function,
                   uint8_t &domain, std::string &text)
{
    text = "pass";
    // name is read here to pick the library, then reused as the buffer for adapter names, so
    // afterwards it holds the last name the library reported.
    const OemLibrary &lib = OemLibraryFor(name);
    void *h = nullptr;
    // The first path that dlopen accepts wins, and later paths are not tried.
    for (const char *p : lib.paths)
        if ((h = ::dlopen(p, RTLD_LAZY)))
            break;
    if (!h) {
        text = lib.load_error;
        return -1;
    }

    struct Entries {
        HBA_STATUS (*load)();
        HBA_UINT32 (*count)();
        HBA_STATUS (*name)(HBA_UINT32, char *);
        HBA_HANDLE (*open)(char *);
        OemGetAttributesFn attributes;
        void (*close)(HBA_HANDLE);
        HBA_STATUS (*free)();
    } e{};
    struct Want {
        const char *symbol;
        void **slot;
    };
    const Want wants[] = {
        {"VTZFC_LoadLibrary", reinterpret_cast<void **>(&e.load)},
        {"VTZFC_GetNumberOfAdapters", reinterpret_cast<void **>(&e.count)},
        {"VTZFC_GetAdapterName", reinterpret_cast<void **>(&e.name)},
        {"VTZFC_OpenAdapter", reinterpret_cast<void **>(&e.open)},
        {"VTZFC_GetAdapterAttributes2", reinterpret_cast<void **>(&e.attributes)},
        {"VTZFC_CloseAdapter", reinterpret_cast<void **>(&e.close)},
        {"VTZFC_FreeLibrary", reinterpret_cast<void **>(&e.free)},
    };
    // Each of the seven entries must resolve; the first missing one closes the library and gives
    // -2 with that symbol in text.
    for (const Want &w : wants)
        if (!(*w.slot = ::dlsym(h, w.symbol))) {
            ::dlclose(h);
            text = std::string("unable to dlsym for ") + w.symbol;
            return -2;
        }
    if (e.load() != HBA_STATUS_OK) {
        ::dlclose(h);
        text = "fail to load library";
        return -7;
    }

    // From here on every exit goes through the free and dlclose below. The loop stops at the first
    // failure or match, and -6 remains when every adapter was read without a match.
    int result = -6;
    text = "could not find WWNN match";
    HBA_UINT32 n = e.count();
    // No host carries more adapters than the wrapper's table holds.
    for (HBA_UINT32 i = 0; i < n && i < kHbaMaxAdapters; ++i) {
        if (e.name(i, name) != HBA_STATUS_OK) {
            text = "fail to get adapter number";
            result = -5;
            break;
        }
        // Terminates the name even if the library filled all 256 bytes.
        name[255] = '\0';
        HBA_HANDLE ah = e.open(name);
        if (ah == 0) {
            text = "fail to open adapter";
            result = -4;
            break;
        }
        bool matched;
        HBA_STATUS r = ReadMatching(e.attributes, ah, wwn, matched, subsystem_ids, bus, function, domain);
        // The adapter is closed before its status is checked, so no path leaves it open.
        e.close(ah);
        if (r != HBA_STATUS_OK) {
            text = Format("fail to read adapter attribs, adapterHandle 0x%x, retStatus 0x%x", ah, r);
            result = -3;
            break;
        }
        if (matched) {
            text = "pass";
            result = 0;
            break;
        }
    }
    e.free();
    ::dlclose(h);
    return result;
}
