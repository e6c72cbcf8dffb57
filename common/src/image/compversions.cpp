// Component versions from the adapter's flash and their comparison.
#include "common/src/image/compversions.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/core/core_imgstatus.h"
#include "common/core/core_trc.h"
#include "common/src/drivers/cnaoptionrom.h"
#include "common/src/image/flt.h"
#include "common/src/image/optionromimage.h"
#include "common/src/image/vpd.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/templates/fwtable.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sdapi.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;
// Version texts contribute at most this many numbers. VersionCompare and split() both rely on
// Numbers holding four zero-initialised slots.
constexpr size_t kParts = 4;

// The numbers of a version text: at most four, the rest ignored.
struct Numbers {
    int32_t v[kParts] = {};
    size_t n = 0;
};

// Parts are separated by '-', ':' or '.', and empty parts between two adjacent separators are
// skipped. A part that starts with a non-digit counts as 0; otherwise strtoll reads its leading
// digits and the value is clamped to INT32_MAX. For example, "2.10a.3" gives 2, 10, 3 and "v1.2"
// gives 0, 2.
Numbers split(const char *text) {
    Numbers out;
    const std::string t = text;
    size_t at = 0;
    // The bound allows at == size, so a last part that ends the text is read. Stepping past the
    // end with end + 1 stops the loop.
    while (at <= t.size() && out.n < kParts) {
        size_t end = t.find_first_of("-:.", at);
        if (end == std::string::npos) end = t.size();
        if (end > at) {
            const std::string part = t.substr(at, end - at);
            long long value = 0;
            if (std::isdigit(static_cast<unsigned char>(part[0]))) {
                value = std::strtoll(part.c_str(), nullptr, 10);
                if (value > INT32_MAX) value = INT32_MAX;
            }
            out.v[out.n++] = static_cast<int32_t>(value);
        }
        at = end + 1;
    }
    return out;
}

using Text = char[COMPVER_TEXT_SIZE];

// Minor parts are zero-padded, so 1 and 5 give "1.05". VersionCompare splits the text back into
// numbers, so the padding never changes a comparison.
void fmt2(Text &t, int a, int b) { std::snprintf(t, COMPVER_TEXT_SIZE, "%d.%02d", a, b); }
void fmt3(Text &t, int a, int b, int c) { std::snprintf(t, COMPVER_TEXT_SIZE, "%d.%02d.%02d", a, b, c); }
void fmt4(Text &t, int a, int b, int c, int d) {
    std::snprintf(t, COMPVER_TEXT_SIZE, "%d.%02d.%02d.%02d", a, b, c, d);
}

// Returns 1 when the adapter's version is higher than the image's, -1 when lower and 0 when equal,
// as VersionCompare defines these.
int32_t compare_texts(const char *fn, Text &adapter, Text &image) {
    ZELKLogMessage(kDebug, "%s: HBA version=%s", fn, adapter);
    ZELKLogMessage(kDebug, "%s: MBI version=%s", fn, image);
    const int32_t rc = VersionCompare(adapter, image);
    ZELKLogMessage(kDebug, "%s: VersionCompare=%d", fn, rc);
    return rc;
}

// ---- The region rows of the adapter read.

enum class Place { Boot, FwHeader, Config4, Pep4, Pep3 };

// One flash region that holds a component's version: where in the region the bytes lie (place),
// and which FlashComponentVersion members receive them (member).
struct Row {
    uint32_t code;
    bool active27;       // TRC 27 reads the copy in force
    bool active25;       // TRC 25 and 26 read the copy in force
    bool on25;           // TRC 25 and 26 read the row at all
    Place place;
    size_t member;       // offset of the major member; the others follow
};

#define MEMBER(m) offsetof(FlashComponentVersion, m)
// components_version's older-adapter path picks rows by position (0, 1, 3 and 8), so inserting or
// reordering rows changes which row that path uses.
const Row kRows[] = {
    {0x07, true, true, true, Place::Boot, 0},
    {0x01, true, true, true, Place::FwHeader, MEMBER(FCFwMajorVersion)},
    {0x13, true, false, true, Place::Config4, MEMBER(FwAreaMajorVersion)},
    {0xBA, true, false, true, Place::Config4, MEMBER(FCBoardCfgMajorVersion)},
    {0xD2, true, false, false, Place::Pep4, MEMBER(PEPSoftROMMajorVersion)},
    {0xD1, true, true, true, Place::Pep4, MEMBER(PEPFwMajorVersion)},
    {0xCF, true, false, true, Place::Config4, MEMBER(PEPBoardCfgMajorVersion)},
    {0x101, true, false, false, Place::Pep3, MEMBER(MPISoftROMMajorVersion)},
    {0xD3, true, false, true, Place::FwHeader, MEMBER(MPIFwMajorVersion)},
    {0x102, true, false, false, Place::Config4, MEMBER(PCIeSerdesMajorVersion)},
};
#undef MEMBER

uint8_t *member(FlashComponentVersion *v, size_t offset) { return reinterpret_cast<uint8_t *>(v) + offset; }

// The version bytes of a row into its members; false when the region is too
// short to hold them.
bool store(const Row &row, std::span<const uint8_t> b, FlashComponentVersion *v) {
    uint8_t *m = member(v, row.member);
    switch (row.place) {
    case Place::Config4:
    case Place::Pep4:
    case Place::Pep3: {
        const size_t base = row.place == Place::Config4 ? 4 : 76;
        const size_t n = row.place == Place::Pep3 ? 3 : 4;
        if (b.size() < base + 4) return false;
        for (size_t i = 0; i < n; ++i) m[i] = b[base + 3 - i];
        ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: Version=%d.%d.%d.%d", m[0], m[1], m[2],
                       n == 4 ? m[3] : 0);
        return true;
    }
    case Place::FwHeader: {
        dv_byte_reader r(b);
        uint32_t w[3] = {};
        if (!r.seek(16) || !r.be32(w[0]) || !r.be32(w[1]) || !r.be32(w[2])) return false;
        for (size_t i = 0; i < 3; ++i) m[i] = static_cast<uint8_t>(w[i]);
        ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: Version=%d.%d.%d", m[0], m[1], m[2]);
        return true;
    }
    // Boot regions are decoded by GetImageBootCodesVersion in the caller, so nothing is stored
    // here and the function reports success.
    case Place::Boot: break;
    }
    return true;
}

// The version bytes of the TRC 21 regions 0x70 and 0x73 behind their signatures.
void store_marked(std::span<const uint8_t> b, uint32_t sigAt, uint32_t signature, uint8_t *major, uint8_t *minor,
                  uint8_t *sub, const char *failure) {
    dv_byte_reader r(b);
    uint32_t sig = 0;
    // A wrong or unreadable signature is only logged. The next line stores the three version bytes
    // after it whenever the region is long enough, whatever the signature was.
    if (!r.seek(sigAt) || !r.u32le(sig) || sig != signature) ZELKLogMessage(kDebug, "%s", failure);
    if (b.size() >= sigAt + 7) *major = b[sigAt + 4], *minor = b[sigAt + 5], *sub = b[sigAt + 6];
}

// One row's region: the first failure kept in `result`.
struct RowReader {
    SDMDevice *d;
    int32_t result = 0;
    bool read(uint32_t code, std::vector<uint8_t> &buf) {
        ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: Region=0x%X", code);
        const int32_t rc = ReadAdapterRegionWhole(d, code, buf);
        if (rc != 0 && result == 0) result = rc;
        return rc == 0 && !buf.empty();
    }
};

// The version text of the memo block or other source, digits only.
bool usable(const char *p, uint32_t len) { return p && len > 0; }

}  // namespace

// The loop runs over pVersion2's parts only. Parts that pVersion1 lacks count as 0, and extra
// parts in pVersion1 are ignored. For example, "2.10.3" against "2.9" gives 1 (10 > 9), and "2.10"
// against "2.10.1" gives -1. A null text, or a pVersion2 with no parts, gives -2.
int32_t VersionCompare(char *pVersion1, char *pVersion2) {
    ZELKLogMessage(kDebug, "VersionCompare: Enter...");
    if (!pVersion1 || !pVersion2) return -2;
    ZELKLogMessage(kDebug, "VersionCompare: pVersion1=%s", pVersion1);
    ZELKLogMessage(kDebug, "VersionCompare: pVersion2=%s", pVersion2);
    const Numbers a = split(pVersion1), b = split(pVersion2);
    int32_t rc = 0;
    if (b.n == 0) rc = -2;
    for (size_t i = 0; i < b.n && rc == 0; ++i) {
        ZELKLogMessage(kDebug, "VersionCompare: uVer1[%zu]=%d", i, a.v[i]);
        ZELKLogMessage(kDebug, "VersionCompare: uVer2[%zu]=%d", i, b.v[i]);
        if (a.v[i] > b.v[i]) rc = 1;
        else if (a.v[i] < b.v[i]) rc = -1;
    }
    ZELKLogMessage(kDebug, "VersionCompare: Return %d", rc);
    return rc;
}

namespace {

// `out` sized to the region: the size query's status; 0 with `out` empty for a
// region of size 0 or one that cannot be held in memory.
int32_t size_region_buffer(SDMDevice *pDevice, uint32_t region, std::vector<uint8_t> &out) {
    out.clear();
    uint32_t size = 0;
    if (int32_t rc = GetOptionROMRegionSize(pDevice, region, &size)) return rc;
    try {
        out.assign(size, 0);
    } catch (const std::bad_alloc &) {
        out.clear();
    }
    return 0;
}

}  // namespace

int32_t ReadAdapterRegionWhole(SDMDevice *pDevice, uint32_t region, std::vector<uint8_t> &out) {
    if (int32_t rc = size_region_buffer(pDevice, region, out); rc != 0 || out.empty()) return rc;
    const int32_t rc = getHBAOptionROMInfos(pDevice, out.data(), region, static_cast<uint32_t>(out.size()));
    // The buffer is cleared on failure, so a caller never sees a partly read region.
    if (rc != 0) out.clear();
    return rc;
}

int32_t ReadAdapterRegionWholeStable(SDMDevice *pDevice, uint32_t region, std::vector<uint8_t> &out,
                                     int32_t unsettled) {
    // `unsettled` is passed unchanged to ReadRegionUntilStable.
    if (int32_t rc = size_region_buffer(pDevice, region, out); rc != 0 || out.empty()) return rc;
    uint32_t got = 0;
    const auto size = static_cast<uint32_t>(out.size());
    int32_t rc = ReadRegionUntilStable(pDevice, out.data(), region, &got, size, unsettled);
    // A region that cannot be read, or reads short, answers as the single
    // read does.
    if (rc == 36 || (rc == 0 && got != size)) rc = 37;
    if (rc != 0) out.clear();
    return rc;
}

namespace {

// The rows read from the set `known` names in force, or from the set the
// adapter is asked for once when none is given.
int32_t components_version(SDMDevice *pDevice, FlashComponentVersion *pVersions, const SD_ACTIVE_REGIONS *known) {
    ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: Enter...");
    // Returns 8 for a null device or output before anything is read.
    if (!pDevice || !pVersions) return 8;
    const int32_t trc = CoreGetTRCType(pDevice);
    const uint16_t deviceId = pDevice->DeviceChipProperty.DeviceID;
    ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: HBA TRC=0x%X Type %d", deviceId, trc);
    RowReader rr{pDevice};
    std::vector<uint8_t> buf;
    if (trc < 25) {
        // The older adapters keep one copy of each region.
        for (uint32_t code : {0x07u, 0x01u, 0xBAu}) {
            if (!rr.read(code, buf)) continue;
            const Row &row = code == 0x07 ? kRows[0] : code == 0x01 ? kRows[1] : kRows[3];
            if (row.place == Place::Boot) {
                ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: uStatus=%d",
                               GetImageBootCodesVersion(buf, pVersions, deviceId));
            } else {
                // store()'s result is ignored on this path, so a region too short for its version
                // leaves those members unchanged.
                store(row, buf, pVersions);
            }
        }
        // The preload table's reader knows where each older type keeps its version.
        if (GetFwPreloadVersionFromAdapter(pDevice) == 0) {
            if (const FwPreloadVersion *p = GetFwPreloadVersion()) {
                pVersions->FwAreaMajorVersion = p->ExistingVersionMajor;
                pVersions->FwAreaMinorVersion = p->ExistingVersionMinor;
                pVersions->FwAreaSubminorVersion = p->ExistingVersionSubMinor;
            }
        }
        // TRC 24 also reads the MPI firmware region, using row 8's header layout.
        if (trc == 24 && rr.read(0xD3, buf)) store(kRows[8], buf, pVersions);
        if (trc == 21) {
            if (rr.read(0x70, buf))
                store_marked(buf, 0x3FE0, 0x40400000, &pVersions->CrbinitMajorVersion,
                             &pVersions->CrbinitMinorVersion, &pVersions->CrbinitSubMinorVersion,
                             "GetAdapterFlashComponentsVersion: CRB Init signature check failed!");
            if (rr.read(0x73, buf))
                store_marked(buf, 0x1FFE0, 0x40400001, &pVersions->PegtuneMajorVersion,
                             &pVersions->PegtuneMinorVersion, &pVersions->PegtuneSubMinorVersion,
                             "GetAdapterFlashComponentsVersion: Pegtune signature check failed!");
        }
        ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: Return %d", rr.result);
        // Returns the first read failure, but members filled by the reads that did succeed are
        // kept in pVersions.
        return rr.result;
    }
    // The set in force is asked once: on a port without the driver's answer
    // each question costs several waits.
    SD_ACTIVE_REGIONS ar{};
    // ar starts zeroed, and a caller's set is copied, so one set in force is used for every row.
    if (known) ar = *known;
    else CoreGetActiveRegions(pDevice, &ar);
    for (const Row &row : kRows) {
        // Every TRC of 25 or above other than 27 uses the on25 and active25 flags.
        if (trc != 27 && !row.on25) continue;
        uint32_t code = row.code;
        // Rows flagged for this TRC read the copy CoreActiveRegionOf picks from the set in force;
        // all other rows read their base code.
        if (trc == 27 ? row.active27 : row.active25) code = CoreActiveRegionOf(trc, row.code, ar);
        // A Tolva adapter without a second PEP firmware copy shares 0xD1.
        uint32_t size = 0;
        // For TRCs other than 27, a size query answering 37 for the mapped copy sends the read
        // back to the base code.
        if (trc != 27 && code != row.code && GetOptionROMRegionSize(pDevice, code, &size) == 37) code = row.code;
        // A failed or empty read skips the row; the failure is already kept in rr.result.
        if (!rr.read(code, buf)) continue;
        if (row.place == Place::Boot) {
            ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: uStatus=%d",
                           GetImageBootCodesVersion(buf, pVersions, deviceId));
            ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: BIOS=%d.%d FCode=%d.%d UEFI=%d.%d",
                           pVersions->BiosMajorVersion, pVersions->BiosMinorVersion, pVersions->FCodeMajorVersion,
                           pVersions->FCodeMinorVersion, pVersions->EFIMajorVersion, pVersions->EFIMinorVersion);
        } else if (!store(row, buf, pVersions)) {
            ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: Region 0x%X too short", code);
        }
    }
    ZELKLogMessage(kDebug, "GetAdapterFlashComponentsVersion: Return %d", rr.result);
    return rr.result;
}

}  // namespace

int32_t GetAdapterFlashComponentsVersion(SDMDevice *pDevice, FlashComponentVersion *pVersions) {
    return components_version(pDevice, pVersions, nullptr);
}

int32_t GetAdapterFlashComponentsVersionIn(SDMDevice *pDevice, const SD_ACTIVE_REGIONS &inForce,
                                           FlashComponentVersion *pVersions) {
    return components_version(pDevice, pVersions, &inForce);
}

// Returns -1 when a pointer is null, the TRC is 24 or below, or the component is not one listed
// below. That is the same value a lower adapter version gives.
int32_t CompareTolvaFlashComponentsVersion(SDMDevice *pDevice, const FlashComponentVersion *h,
                                           const MultibootVersions *m, uint8_t uComponent) {
    static const char *fn = "CompareTolvaFlashComponentsVersion";
    ZELKLogMessage(kDebug, "%s: Enter...", fn);
    int32_t rc = -1;
    if (pDevice && h && m && CoreGetTRCType(pDevice) > 24) {
        Text a{}, b{};
        switch (uComponent) {
        // Boot code compares BIOS, then FCode, then UEFI, and the first that differs decides. It
        // returns 0 only when all three match.
        case FC_BOOTCODE:
            fmt2(a, h->BiosMajorVersion, h->BiosMinorVersion);
            fmt2(b, m->NewBiosVersionMajor, m->NewBiosVersionMinor);
            if ((rc = compare_texts(fn, a, b)) != 0) break;
            fmt2(a, h->FCodeMajorVersion, h->FCodeMinorVersion);
            fmt2(b, m->NewFCodeVersionMajor, m->NewFCodeVersionMinor);
            if ((rc = compare_texts(fn, a, b)) != 0) break;
            fmt2(a, h->EFIMajorVersion, h->EFIMinorVersion);
            fmt2(b, m->NewEFIVersionMajor, m->NewEFIVersionMinor);
            rc = compare_texts(fn, a, b);
            break;
        case PEP_SOFTROM:
            fmt3(a, h->PEPSoftROMMajorVersion, h->PEPSoftROMMinorVersion, h->PEPSoftROMSubminorVersion);
            fmt3(b, m->NewBootlaoderVersionMajor, m->NewBootlaoderVersionMinor, m->NewBootlaoderVersionSubMinor);
            rc = compare_texts(fn, a, b);
            break;
        case PEP_FW:
            fmt3(a, h->PEPFwMajorVersion, h->PEPFwMinorVersion, h->PEPFwSubminorVersion);
            fmt3(b, m->NewEdcFwVersionMajor, m->NewEdcFwVersionMinor, m->NewEdcFwVersionSubMinor);
            rc = compare_texts(fn, a, b);
            break;
        case MPI_FW:
            fmt3(a, h->MPIFwMajorVersion, h->MPIFwMinorVersion, h->MPIFwSubminorVersion);
            fmt3(b, m->NewMpiFwVersionMajor, m->NewMpiFwVersionMinor, m->NewMpiFwVersionSubMinor);
            rc = compare_texts(fn, a, b);
            break;
        case FC_RISC_FW:
            fmt3(a, h->FCFwMajorVersion, h->FCFwMinorVersion, h->FCFwSubminorVersion);
            fmt3(b, m->NewRiscFwVersionMajor, m->NewRiscFwVersionMinor, m->NewRiscFwVersionSubMinor);
            rc = compare_texts(fn, a, b);
            break;
        default: break;
        }
    }
    ZELKLogMessage(kDebug, "%s: Return %d", fn, rc);
    return rc;
}

namespace {

// A member group of FlashComponentVersion: the offset of its major member and
// how many of major, minor, sub-minor, test the component's text shows.
struct Group {
    size_t major;
    int parts;
};

// Reads `parts` consecutive bytes from the same offset in both structures, starting at the group's
// major member. Any parts value other than 4 compares three bytes.
int32_t compare_group(const char *fn, const FlashComponentVersion *h, const FlashComponentVersion *m, Group g) {
    const uint8_t *x = reinterpret_cast<const uint8_t *>(h) + g.major;
    const uint8_t *y = reinterpret_cast<const uint8_t *>(m) + g.major;
    Text a{}, b{};
    if (g.parts == 4) {
        fmt4(a, x[0], x[1], x[2], x[3]);
        fmt4(b, y[0], y[1], y[2], y[3]);
    } else {
        fmt3(a, x[0], x[1], x[2]);
        fmt3(b, y[0], y[1], y[2]);
    }
    return compare_texts(fn, a, b);
}

}  // namespace

int32_t CompareFlashComponentsVersion(SDMDevice *pDevice, const FlashComponentVersion *h,
                                      const FlashComponentVersion *m, uint8_t uComponent) {
    static const char *fn = "CompareFlashComponentsVersion";
    ZELKLogMessage(kDebug, "%s: Enter...", fn);
#define G(member, parts) Group{offsetof(FlashComponentVersion, member), parts}
    int32_t rc = -1;
    if (pDevice && h && m && CoreGetTRCType(pDevice) > 24) {
        // Compares the groups in order and returns the first nonzero result, or 0 when all are
        // equal.
        auto first_differing = [&](std::initializer_list<Group> groups) {
            int32_t r = 0;
            for (const Group &g : groups)
                if ((r = compare_group(fn, h, m, g)) != 0) break;
            return r;
        };
        switch (uComponent) {
        case FC_BOOTCODE:
            rc = first_differing({G(BiosMajorVersion, 3), G(FCodeMajorVersion, 3), G(EFIMajorVersion, 3)});
            break;
        case FC_BOOTCODE_EXP:
            rc = first_differing({G(BiosExpMajorVersion, 3), G(FCodeExpMajorVersion, 3), G(EFIExpMajorVersion, 3)});
            break;
        case MPI_SOFTROM: rc = compare_group(fn, h, m, G(MPISoftROMMajorVersion, 3)); break;
        case PCIE_SERDES: rc = compare_group(fn, h, m, G(PCIeSerdesMajorVersion, 4)); break;
        case PEP_BRDCFG: rc = compare_group(fn, h, m, G(PEPBoardCfgMajorVersion, 4)); break;
        case FC_BRDCFG: rc = compare_group(fn, h, m, G(FCBoardCfgMajorVersion, 3)); break;
        case FC_PRELOAD: rc = compare_group(fn, h, m, G(FwAreaMajorVersion, 3)); break;
        case FC_SOFTROM: rc = compare_group(fn, h, m, G(FCSoftROMMajorVersion, 4)); break;
        case PEP_SOFTROM: rc = compare_group(fn, h, m, G(PEPSoftROMMajorVersion, 4)); break;
        case PEP_FW: rc = compare_group(fn, h, m, G(PEPFwMajorVersion, 4)); break;
        case MPI_FW: rc = compare_group(fn, h, m, G(MPIFwMajorVersion, 3)); break;
        case FC_RISC_FW: rc = compare_group(fn, h, m, G(FCFwMajorVersion, 3)); break;
        case CRB_INIT: rc = compare_group(fn, h, m, G(CrbinitMajorVersion, 3)); break;
        case PEP_TUNE: rc = compare_group(fn, h, m, G(PegtuneMajorVersion, 3)); break;
        default: break;
        }
    }
#undef G
    ZELKLogMessage(kDebug, "%s: Return %d", fn, rc);
    return rc;
}

// ---- Routines no operation reaches.

int32_t PrintAdapterFlashComponentsVersion(SDMDevice *pDevice, const FlashComponentVersion *v) {
    if (!pDevice || !v) return 8;
    const int32_t trc = CoreGetTRCType(pDevice);
    auto line = [](const char *label, const uint8_t *m, int parts, bool boot) {
        bool na = true;
        // A component is shown as N/A when every byte shown is 0x00 for a boot code, or 0xFF for
        // any other component.
        for (int i = 0; i < parts; ++i) na = na && m[i] == (boot ? 0x00 : 0xFF);
        if (na) {
            scfxPrint("%-32s: N/A", label);
        } else if (parts == 2) {
            scfxPrint("%-32s: %02d.%02d", label, m[0], m[1]);
        } else if (parts == 3) {
            scfxPrint("%-32s: %02d.%02d.%02d", label, m[0], m[1], m[2]);
        } else {
            scfxPrint("%-32s: %02d.%02d.%02d.%02d", label, m[0], m[1], m[2], m[3]);
        }
    };
    line("BIOS Version", &v->BiosMajorVersion, 2, true);
    line("FCode Version", &v->FCodeMajorVersion, 2, true);
    line("UEFI Version", &v->EFIMajorVersion, 2, true);
    line("FC Firmware Version", &v->FCFwMajorVersion, 3, false);
    if (trc >= 24) line("MPI Firmware Version", &v->MPIFwMajorVersion, 3, false);
    if (trc >= 25) {
        line("PEP Firmware Version", &v->PEPFwMajorVersion, 4, false);
        line("PEP Board Config Version", &v->PEPBoardCfgMajorVersion, 4, false);
    }
    if (trc >= 12) {
        // TRC 25 and above show the preload version with four parts, older types with three.
        line("Firmware Preload Version", &v->FwAreaMajorVersion, trc >= 25 ? 4 : 3, false);
        line("FC Board Config Version", &v->FCBoardCfgMajorVersion, 4, false);
    }
    if (trc == 21) {
        line("CRBinit Version", &v->CrbinitMajorVersion, 3, false);
        line("PEGtune Version", &v->PegtuneMajorVersion, 3, false);
    }
    if (trc == 27) {
        line("PEP SoftROM Version", &v->PEPSoftROMMajorVersion, 4, false);
        line("MPI SoftROM Version", &v->MPISoftROMMajorVersion, 3, false);
        line("PCIe Serdes Version", &v->PCIeSerdesMajorVersion, 4, false);
    }
    return 0;
}

// Fails with -1 for a null or zero-length buffer. Otherwise the parts are joined without
// separators: 2, 1, 5 gives "20105".
int32_t RetrieveFirmwareMBImageVersionFromAdapter(SDMDevice *pDevice, char *pVersionString, uint32_t versionLen) {
    if (!usable(pVersionString, versionLen)) return -1;
    MultibootVersions mv{};
    const int32_t rc = getMBImageVersionInFirmwareFromAdapter(pDevice, &mv);
    if (rc == 0)
        std::snprintf(pVersionString, versionLen, "%d%02d%02d", mv.ExistingMultibootVersionMajor,
                      mv.ExistingMultibootVersionMinor, mv.ExistingMultibootVersionSubMinor);
    return rc;
}

int32_t RetrieveMBIVersionFromAdapter(SDMDevice *pDevice, char *pBuffer, uint32_t Len) {
    if (!usable(pBuffer, Len)) return 40;
    if (!pDevice) return 8;
    const int32_t trc = CoreGetTRCType(pDevice);
    // Below TRC 13 the version comes from firmware. From TRC 25 it comes from the memo block as
    // six digits (for example 12, 4, 33 gives "120433"). Types in between read it from VPD.
    if (trc < 13) return RetrieveFirmwareMBImageVersionFromAdapter(pDevice, pBuffer, Len);
    if (trc >= 25) {
        SFlashMemoBlock b{};
        const int32_t rc = GetAdapterFlashMemoBlock(pDevice, &b);
        if (rc == 0) std::snprintf(pBuffer, Len, "%02d%02d%02d", b.mbi_ver.major, b.mbi_ver.minor, b.mbi_ver.sub);
        return rc;
    }
    int32_t rc = 0;
    char text[256] = {};
    // The keys are tried in order RM, VV, V9, and the first that reads decides. The buffer is
    // cleared before each try, so a failed read leaves no text behind.
    for (const char *key : {"RM", "VV", "V9"}) {
        std::memset(text, 0, sizeof text);
        if ((rc = retrieveSpecificVpdField(pDevice, key, text, sizeof text)) == 0) break;
    }
    // When every key fails, the status of the last try (V9) is returned.
    if (rc != 0) return rc;
    std::string digits;
    // Only digits are kept: a VPD text "12.4.33" gives "12433".
    for (const char *p = text; *p; ++p)
        if (std::isdigit(static_cast<unsigned char>(*p))) digits += *p;
    std::snprintf(pBuffer, Len, "%s", digits.c_str());
    return 0;
}

int32_t RetrieveFFVVersionFromAdapter(SDMDevice *pDevice, char *pVersion, uint32_t Len, uint8_t uOption) {
    if (!pDevice) return 8;
    if (!usable(pVersion, Len)) return 40;
    if (CoreGetTRCType(pDevice) < 24) return 35;
    SFlashMemoBlock b{};
    const int32_t rc = GetAdapterFlashMemoBlock(pDevice, &b);
    // Only statuses 0 and 35 count here; any other status from the memo-block read is reported as
    // 37.
    if (rc != 0 && rc != 35) return 37;
    char ffv[16] = {};
    if (rc == 0) std::snprintf(ffv, sizeof ffv, "%02d.%02d.%02d", b.ffv_ver.major, b.ffv_ver.minor, b.ffv_ver.sub);
    if (uOption) {
        char mbi[16] = {};
        // With uOption, an MBI text of at least six characters is regrouped in pairs, so "120433"
        // gives "12.04.33". The dotted MBI text is returned when the memo block had no FFV, or
        // when it differs from the FFV.
        if (RetrieveMBIVersionFromAdapter(pDevice, mbi, sizeof mbi) == 0 && std::strlen(mbi) >= 6) {
            char dotted[16] = {};
            std::snprintf(dotted, sizeof dotted, "%c%c.%c%c.%c%c", mbi[0], mbi[1], mbi[2], mbi[3], mbi[4], mbi[5]);
            if (rc != 0 || std::strcmp(dotted, ffv) != 0) {
                std::snprintf(pVersion, Len, "%s", dotted);
                return 0;
            }
        }
    }
    // Without an FFV from the memo block, and with no MBI text to use in its place, the result is
    // 35.
    if (rc != 0) return 35;
    std::snprintf(pVersion, Len, "%s", ffv);
    return 0;
}

int32_t DisplayFFVVersionFromAdapter(SDMDevice *pDevice, uint8_t uOption) {
    char text[32] = {};
    const int32_t rc = RetrieveFFVVersionFromAdapter(pDevice, text, sizeof text, uOption);
    if (rc == 0) {
        scfxPrint("%s", text);
    } else if (pDevice) {
        scfxPrint("Unable to read FFV version of HBA instance %d %s", pDevice->DeviceNumber,
                  pDevice->DeviceNodeProperty.Model);
    }
    return rc;
}
