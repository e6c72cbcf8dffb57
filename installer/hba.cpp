/*
 * Acts as a wrapper HBA library that loads the vendor libraries listed in /etc/hba.conf and
 * forwards the common calls to them. HBA_LoadLibrary fills a fixed table of library rows, each
 * with its dlopen handle, its registered entries and a status, where 1 means loaded.
 * HBA_GetNumberOfAdapters rebuilds a shared adapter table that names each adapter's library row.
 * HBA_OpenAdapter packs that row into the upper 16 bits of the handle and the vendor handle into
 * the lower 16. Later calls are split back by HbaSplitHandle and sent to that library's entry.
 */
#include "installer/hba.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

constexpr char kConfFile[] = "/etc/hba.conf";
// Lines are taken in pieces of this many characters; only a line's first
// piece is used.
constexpr size_t kConfPiece = 511;

// The tables are zero-initialized, so an unused library row has status 0 and no handle.
std::array<HbaLibraryEntry, kHbaMaxLibraries> g_libraries{};
std::array<HbaAdapterEntry, kHbaMaxAdapters> g_adapters{};
// Counts how many leading rows of g_adapters are valid. Only HBA_GetNumberOfAdapters sets it.
unsigned g_adapter_count = 0;

bool PathChar(char c)
{
    // Only these characters are kept in a path, which ends at the first other character, such as a
    // space before a trailing comment.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_';
}

void CopyText(char *dst, size_t size, const std::string &src)
{
    // The destination is zeroed and at most size - 1 bytes are copied, so it always ends in NUL.
    // size must be at least 1.
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), std::min(src.size(), size - 1));
}

// The library row a loaded library's entry sits in, or null.
const HbaLibraryEntry *LoadedLibrary(unsigned index)
{
    // Status 1 is the only loaded state. Rows out of range, or with status 0 or 2, give null.
    if (index >= kHbaMaxLibraries || g_libraries[index].status != 1)
        return nullptr;
    return &g_libraries[index];
}

// Calls a library's entry for a wrapper handle: the split's failure as is,
// 0 when the library registered no such entry.
template <auto Entry, typename... Args> HBA_STATUS Forward(HBA_HANDLE handle, Args... args)
{
    unsigned lib;
    HBA_HANDLE vendor;
    // Only a handle whose library row is in range and loaded gets past here. Its row and vendor
    // handle come back through lib and vendor.
    if (HBA_STATUS s = HbaSplitHandle(handle, &lib, &vendor))
        return s;
    // Entry is a pointer to a member of HBA_ENTRYPOINTS, so one template serves every entry point.
    auto fn = g_libraries[lib].entries.*Entry;
    if (!fn)
        return HBA_STATUS_OK;
    return fn(vendor, args...);
}

template <auto Entry, typename... Args> void ForwardVoid(HBA_HANDLE handle, Args... args)
{
    unsigned lib;
    HBA_HANDLE vendor;
    // A void call on a bad handle, or for a missing entry, does nothing.
    if (HbaSplitHandle(handle, &lib, &vendor))
        return;
    if (auto fn = g_libraries[lib].entries.*Entry)
        fn(vendor, args...);
}

// The record reads: a library without the entry answers 0, so the caller's
// record is zero-filled rather than left as it was.
template <auto Entry, typename Record, typename... Args>
HBA_STATUS ForwardRecord(HBA_HANDLE handle, Record *record, Args... args)
{
    unsigned lib;
    HBA_HANDLE vendor;
    if (HBA_STATUS s = HbaSplitHandle(handle, &lib, &vendor))
        return s;
    auto fn = g_libraries[lib].entries.*Entry;
    if (!fn) {
        std::memset(record, 0, sizeof *record);
        return HBA_STATUS_OK;
    }
    // The record is passed last, after the other arguments, which matches the entry's order: the
    // port attributes call passes the port index, then the record.
    return fn(vendor, args..., record);
}

} // namespace

bool HbaParseConfLine(std::string_view line, std::string &name, std::string &path)
{
    // A line is a C text: it ends at a NUL byte.
    line = line.substr(0, line.find('\0'));
    // Empty lines, lines starting with a newline and lines starting with '#' are skipped, so a
    // comment must start in the first column.
    if (line.empty() || line[0] == '\n' || line[0] == '#')
        return false;
    line = line.substr(0, line.find('\n'));
    // A tab is preferred as the separator even when a space comes earlier, so "a b\tc" gives the
    // name "a b". A space is used only in a line with no tab.
    size_t sep = line.find('\t');
    if (sep == std::string_view::npos)
        sep = line.find(' ');
    if (sep == std::string_view::npos)
        return false;
    std::string_view n = line.substr(0, sep);
    std::string_view p = line.substr(sep + 1);
    // Tabs and spaces after the separator are skipped before the path begins.
    p.remove_prefix(std::min(p.find_first_not_of("\t "), p.size()));
    if (n.empty() || p.empty())
        return false;
    size_t end = 0;
    while (end < p.size() && PathChar(p[end]))
        ++end;
    // Example: "vlib\t/usr/lib/libv.so # x" gives the name "vlib" and the path "/usr/lib/libv.so".
    p = p.substr(0, end);
    // Columns that do not fit their row are not cut into another name.
    if (n.size() >= kHbaNameSize || p.size() >= kHbaPathSize)
        return false;
    // name and path are written only on success, so a rejected line leaves them as they were.
    name.assign(n);
    path.assign(p);
    return true;
}

extern "C" {

HBA_UINT32 HBA_GetVersion() { return 1; }

HBA_STATUS HBA_LoadLibrary()
{
    // The "e" mode opens the file close-on-exec, so it is not inherited across exec.
    FILE *fp = std::fopen(kConfFile, "re");
    if (!fp)
        return HBA_STATUS_ERROR;
    // getline grows line as needed and reuses it for every line. It is freed once, after the loop.
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    unsigned row = 0;
    std::string name, path;
    while ((len = ::getline(&line, &cap, fp)) > 0) {
        std::string_view piece(line, std::min(static_cast<size_t>(len), kConfPiece));
        // The rest of an overlong line is dropped, not read as further lines.
        if (!HbaParseConfLine(piece, name, path) || row >= kHbaMaxLibraries)
            continue;
        // A row is taken for each accepted line before its library is tried, so a library that
        // fails to open still uses up a row number.
        HbaLibraryEntry &r = g_libraries[row++];
        CopyText(r.name, sizeof r.name, name);
        CopyText(r.path, sizeof r.path, path);
        // The entry table is cleared before registration, so entries that a library does not
        // register stay null and the forwarders skip them.
        std::memset(&r.entries, 0, sizeof r.entries);
        // An empty path would name the program itself.
        r.handle = r.path[0] ? ::dlopen(r.path, RTLD_LAZY) : nullptr;
        if (!r.handle)
            continue;
        // A library without HBA_RegisterLibrary, or whose registration leaves GetVersionHandler or
        // LoadLibraryHandler unset, is never marked loaded.
        auto reg = reinterpret_cast<HBARegisterLibraryFunc>(::dlsym(r.handle, "HBA_RegisterLibrary"));
        if (!reg)
            continue;
        if (reg(&r.entries) != HBA_STATUS_OK) {
            r.status = 2;
            continue;
        }
        if (!r.entries.GetVersionHandler)
            continue;
        // A version of 0 counts as a refusal, like a failed registration, and the row gets status
        // 2.
        if (r.entries.GetVersionHandler() == 0) {
            r.status = 2;
            continue;
        }
        if (!r.entries.LoadLibraryHandler)
            continue;
        // Only a successful load gives the row status 1, the one status the other calls accept.
        r.status = r.entries.LoadLibraryHandler() != HBA_STATUS_OK ? 2 : 1;
    }
    std::free(line);
    std::fclose(fp);
    // A missing or unreadable configuration file is the only error. Rows that failed to load do
    // not fail the call.
    return HBA_STATUS_OK;
}

HBA_STATUS HBA_FreeLibrary()
{
    for (HbaLibraryEntry &r : g_libraries) {
        // Only loaded rows are freed. Their status 2 afterwards makes HbaSplitHandle refuse the
        // row's old handles with HBA_STATUS_ERROR.
        if (r.status != 1)
            continue;
        if (r.entries.FreeLibraryHandler)
            r.entries.FreeLibraryHandler();
        if (r.handle)
            ::dlclose(r.handle);
        // Nobody may reach the closed library through its old handle.
        r.handle = nullptr;
        r.status = 2;
    }
    return HBA_STATUS_OK;
}

HBA_UINT32 HBA_GetNumberOfAdapters()
{
    // The table is rebuilt from scratch on each call, in library row order, so adapter indexes can
    // change between calls.
    g_adapter_count = 0;
    for (unsigned lib = 0; lib < kHbaMaxLibraries; ++lib) {
        const HbaLibraryEntry &r = g_libraries[lib];
        if (r.status != 1 || !r.entries.GetNumberOfAdaptersHandler)
            continue;
        // A library's adapters are listed only when it also has a name entry.
        HBA_UINT32 n = r.entries.GetNumberOfAdaptersHandler();
        if (!r.entries.GetAdapterNameHandler)
            continue;
        // No library can bring more adapters than the table holds.
        for (HBA_UINT32 j = 0; j < n && j < kHbaMaxAdapters && g_adapter_count < kHbaMaxAdapters; ++j) {
            char buf[256] = {};
            // An adapter that the library cannot name, or names beyond a
            // row's size, is left out.
            if (r.entries.GetAdapterNameHandler(j, buf) != HBA_STATUS_OK)
                continue;
            size_t len = ::strnlen(buf, sizeof buf);
            if (len >= kHbaNameSize)
                continue;
            // a.library records the row, so HBA_OpenAdapter reaches the library without searching
            // again.
            HbaAdapterEntry &a = g_adapters[g_adapter_count++];
            std::memset(a.name, 0, sizeof a.name);
            std::memcpy(a.name, buf, len);
            a.library = static_cast<int>(lib);
        }
    }
    // This is the number of adapters stored. It can be lower than the libraries' total when names
    // are skipped or the table is full.
    return g_adapter_count;
}

HBA_STATUS HBA_GetAdapterName(HBA_UINT32 adapterindex, char *adaptername)
{
    // Valid indexes run below the count from the last HBA_GetNumberOfAdapters. Before that call
    // there are none.
    if (adapterindex >= g_adapter_count)
        return HBA_STATUS_ERROR_ILLEGAL_INDEX;
    // The name and its NUL are copied, so the caller's buffer must hold up to kHbaNameSize bytes.
    std::memcpy(adaptername, g_adapters[adapterindex].name, ::strnlen(g_adapters[adapterindex].name, kHbaNameSize) + 1);
    return HBA_STATUS_OK;
}

HBA_HANDLE HBA_OpenAdapter(char *adaptername)
{
    // Only the first adapter with this name is tried. If its library is not loaded, the call
    // returns 0 without checking later entries.
    for (unsigned i = 0; i < g_adapter_count; ++i) {
        if (std::strcmp(g_adapters[i].name, adaptername) != 0)
            continue;
        unsigned lib = static_cast<unsigned>(g_adapters[i].library);
        // A freed library's entries point into unmapped code.
        const HbaLibraryEntry *r = LoadedLibrary(lib);
        if (!r || !r->entries.OpenAdapterHandler)
            return 0;
        HBA_HANDLE v = r->entries.OpenAdapterHandler(adaptername);
        if (v == 0)
            return 0;
        // Only the low 16 bits of the vendor handle are kept. Example: row 2 with vendor handle
        // 0x5 gives 0x20005, while row 0 with vendor handle 0x10000 gives 0, which the next check
        // refuses.
        HBA_HANDLE h = (lib << 16) | (v & 0xFFFF);
        if (h == 0) {
            // The combined handle would read as "no adapter": nobody could
            // close what the library opened.
            if (r->entries.CloseAdapterHandler)
                r->entries.CloseAdapterHandler(v);
            return 0;
        }
        return h;
    }
    return 0;
}

void HBA_CloseAdapter(HBA_HANDLE handle) { ForwardVoid<&HBA_ENTRYPOINTS::CloseAdapterHandler>(handle); }

HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES *hbaattributes)
{
    return ForwardRecord<&HBA_ENTRYPOINTS::GetAdapterAttributesHandler>(handle, hbaattributes);
}

HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 portindex, HBA_PORTATTRIBUTES *portattributes)
{
    return ForwardRecord<&HBA_ENTRYPOINTS::GetAdapterPortAttributesHandler>(handle, portattributes, portindex);
}

HBA_STATUS HBA_GetPortStatistics(HBA_HANDLE handle, HBA_UINT32 portindex, HBA_PORTSTATISTICS *portstatistics)
{
    return ForwardRecord<&HBA_ENTRYPOINTS::GetPortStatisticsHandler>(handle, portstatistics, portindex);
}

HBA_STATUS HBA_GetDiscoveredPortAttributes(HBA_HANDLE handle, HBA_UINT32 portindex, HBA_UINT32 discoveredportindex,
                                           HBA_PORTATTRIBUTES *portattributes)
{
    // These calls pass their arguments unchanged. A library without the entry answers
    // HBA_STATUS_OK and leaves the outputs untouched.
    return Forward<&HBA_ENTRYPOINTS::GetDiscoveredPortAttributesHandler>(handle, portindex, discoveredportindex,
                                                                          portattributes);
}

HBA_STATUS HBA_GetPortAttributesByWWN(HBA_HANDLE handle, HBA_WWN PortWWN, HBA_PORTATTRIBUTES *portattributes)
{
    return Forward<&HBA_ENTRYPOINTS::GetPortAttributesByWWNHandler>(handle, PortWWN, portattributes);
}

HBA_STATUS HBA_SendCTPassThru(HBA_HANDLE handle, void *pReqBuffer, HBA_UINT32 ReqBufferSize, void *pRspBuffer,
                              HBA_UINT32 RspBufferSize)
{
    return Forward<&HBA_ENTRYPOINTS::SendCTPassThruHandler>(handle, pReqBuffer, ReqBufferSize, pRspBuffer,
                                                            RspBufferSize);
}

void HBA_RefreshInformation(HBA_HANDLE handle) { ForwardVoid<&HBA_ENTRYPOINTS::RefreshInformationHandler>(handle); }

void HBA_ResetStatistics(HBA_HANDLE handle, HBA_UINT32 portindex)
{
    ForwardVoid<&HBA_ENTRYPOINTS::ResetStatisticsHandler>(handle, portindex);
}

HBA_STATUS HBA_GetFcpTargetMapping(HBA_HANDLE handle, HBA_FCPTARGETMAPPING *pmapping)
{
    return Forward<&HBA_ENTRYPOINTS::GetFcpTargetMappingHandler>(handle, pmapping);
}

HBA_STATUS HBA_GetFcpPersistentBinding(HBA_HANDLE handle, HBA_FCPBINDING *binding)
{
    return Forward<&HBA_ENTRYPOINTS::GetFcpPersistentBindingHandler>(handle, binding);
}

HBA_STATUS HBA_GetEventBuffer(HBA_HANDLE handle, HBA_EVENTINFO *EventBuffer, HBA_UINT32 *EventBufferCount)
{
    return Forward<&HBA_ENTRYPOINTS::GetEventBufferHandler>(handle, EventBuffer, EventBufferCount);
}

HBA_STATUS HBA_SetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO *pInfo)
{
    return Forward<&HBA_ENTRYPOINTS::SetRNIDMgmtInfoHandler>(handle, pInfo);
}

HBA_STATUS HBA_GetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO *pInfo)
{
    return Forward<&HBA_ENTRYPOINTS::GetRNIDMgmtInfoHandler>(handle, pInfo);
}

HBA_STATUS HBA_SendRNID(HBA_HANDLE handle, HBA_WWN wwn, HBA_WWNTYPE wwntype, void *pRspBuffer,
                        HBA_UINT32 *pRspBufferSize)
{
    return Forward<&HBA_ENTRYPOINTS::SendRNIDHandler>(handle, wwn, wwntype, pRspBuffer, pRspBufferSize);
}

HBA_STATUS HBA_SendScsiInquiry(HBA_HANDLE handle, HBA_WWN PortWWN, HBA_UINT64 fcLUN, HBA_UINT8 EVPD,
                               HBA_UINT32 PageCode, void *pRspBuffer, HBA_UINT32 RspBufferSize, void *pSenseBuffer,
                               HBA_UINT32 SenseBufferSize)
{
    return Forward<&HBA_ENTRYPOINTS::ScsiInquiryHandler>(handle, PortWWN, fcLUN, EVPD, PageCode, pRspBuffer,
                                                         RspBufferSize, pSenseBuffer, SenseBufferSize);
}

HBA_STATUS HBA_SendReportLUNs(HBA_HANDLE handle, HBA_WWN portWWN, void *pRspBuffer, HBA_UINT32 RspBufferSize,
                              void *pSenseBuffer, HBA_UINT32 SenseBufferSize)
{
    return Forward<&HBA_ENTRYPOINTS::ReportLUNsHandler>(handle, portWWN, pRspBuffer, RspBufferSize, pSenseBuffer,
                                                        SenseBufferSize);
}

HBA_STATUS HBA_SendReadCapacity(HBA_HANDLE handle, HBA_WWN portWWN, HBA_UINT64 fcLUN, void *pRspBuffer,
                                HBA_UINT32 RspBufferSize, void *pSenseBuffer, HBA_UINT32 SenseBufferSize)
{
    return Forward<&HBA_ENTRYPOINTS::ReadCapacityHandler>(handle, portWWN, fcLUN, pRspBuffer, RspBufferSize,
                                                          pSenseBuffer, SenseBufferSize);
}

} // extern "C"

// index is an adapter index from the last HBA_GetNumberOfAdapters. The returned dlopen handle is
// null for a library that failed to open or was freed.
void *HbaGetAdapterLibrary(unsigned index, char path[kHbaPathSize])
{
    if (index >= g_adapter_count) {
        std::memset(path, 0, kHbaPathSize);
        return nullptr;
    }
    const HbaLibraryEntry &r = g_libraries[static_cast<unsigned>(g_adapters[index].library)];
    // The whole path row is copied, zero padding included, so the result ends in NUL.
    std::memcpy(path, r.path, kHbaPathSize);
    return r.handle;
}

HBA_STATUS HbaSplitHandle(HBA_HANDLE handle, unsigned *library, HBA_HANDLE *vendor)
{
    *library = handle >> 16;
    // A row beyond the table gives an invalid-handle error, and a row in range that is not loaded
    // gives a plain error. In both cases vendor is not written.
    if (*library >= kHbaMaxLibraries)
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    if (g_libraries[*library].status != 1)
        return HBA_STATUS_ERROR;
    *vendor = handle & 0xFFFF;
    return HBA_STATUS_OK;
}
