// The active image set of the two-image-set adapters: reading it from the
// driver or the status regions, mapping region codes to the copy in force or
// to the copy to write, and rewriting the status records after an update.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_imgstatus.h"
#include "common/core/core_rec.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/core/sdm_device.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

constexpr int kTrace = CORE_LOG_DEBUG;
constexpr int kError = CORE_LOG_ERROR;
constexpr int kWriteAttempts = 30, kWriteWait = 10;
constexpr int kReadAttempts = 30, kReadWait = 1;
constexpr int kAskAttempts = 8, kAskWait = 8;

const char *err_text(uint32_t st) {
    const char *s = reinterpret_cast<const char *>(SDGetErrorString(st));
    return s ? s : "";
}

struct Freer {
    void operator()(uint8_t *p) const { CoreFree(p); }
};
using Buffer = std::unique_ptr<uint8_t, Freer>;

Buffer zalloc(uint32_t size) { return Buffer(static_cast<uint8_t *>(CoreZMalloc(size))); }

std::span<uint8_t> whole(const Buffer &b) { return {b.get(), CORE_IMGSTAT_REGION_SIZE}; }

// The global records' signature; 0 for TRC type 26, whose records never validate.
uint32_t global_signature(int32_t trc) {
    return trc == 25 ? CORE_IMGSTAT_SIG_TOLVA : trc == 27 ? CORE_IMGSTAT_SIG_GRESK : 0;
}

// Reads a status region whole; the device API status.
uint32_t read_status(SDMDevice *d, uint32_t region, const Buffer &b) {
    return SDGetOptionRomEx(d->DeviceHandle, 0, b.get(), CORE_IMGSTAT_REGION_SIZE, region);
}

// Traces a buffer as hexadecimal lines: a miscompare of a 64 KiB region would
// flood the console.
void trace_dump(const uint8_t *p, uint32_t n) {
    for (uint32_t at = 0; at < n; at += 16) {
        char line[16 * 3 + 16];
        int len = std::snprintf(line, sizeof line, "%08x:", at);
        for (uint32_t i = at; i < std::min(n, at + 16) && len > 0 && len < static_cast<int>(sizeof line); ++i)
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " %02x", p[i]);
        core_trc->log(kTrace, "%s", line);
    }
}

// Rebuilds a record: mask bit 0 set or cleared, the generation when given,
// the checksum; false when the rebuilt record does not sum to zero.
bool rebuild(std::span<uint8_t> b, bool active, const uint16_t *gen) {
    _IMAGESTATUSREGION r{};
    if (!core_rec_read(std::span<const uint8_t>(b), 0, r)) return false;
    r.ImageStatusMask = static_cast<uint8_t>(active ? (r.ImageStatusMask | 1) : (r.ImageStatusMask & ~1u));
    if (gen) r.GenerationNumber = *gen;
    core_rec_write(b, 0, r);
    CoreCalculateChecksum32(b, 16, offsetof(_IMAGESTATUSREGION, ChecksumRegion));
    return CoreValidateChecksum32(b, 16) == 0;
}

// A record that is to become active but did not validate (an erased one)
// gets the signature, or the reader would go on ignoring it.
void stamp_signature(std::span<uint8_t> b, uint32_t signature) {
    if (signature == 0 || CoreGetImageStatusSignature(b) == signature) return;
    _IMAGESTATUSREGION r{};
    core_rec_read(std::span<const uint8_t>(b), 0, r);
    r.Signature = signature;
    core_rec_write(b, 0, r);
}

uint16_t next_generation(uint16_t highest) {
    uint16_t g = static_cast<uint16_t>(highest + 1);
    return g == 0xFFFF ? 1 : g;
}

// Writes and reads back one status region; the first failure.
int32_t write_checked(SDMDevice *d, const Buffer &b, uint32_t region, uint16_t *disable_reset) {
    if (int32_t rc = CoreUpdateOptionRomEx(d, b.get(), region, CORE_IMGSTAT_REGION_SIZE, disable_reset)) return rc;
    return CoreCheckOptionRomData(d, region, CORE_IMGSTAT_REGION_SIZE, b.get(), CORE_IMGSTAT_REGION_SIZE);
}

// A pair row: set-1 codes, set-2 codes (paired by position), the deciding group.
enum Group : uint8_t { kGlobal, kBoard, kVpd, kNpiv01, kNpiv23, kNvme };
struct Pair {
    uint32_t one, two;
    Group group;
};
// clang-format off
constexpr Pair kPairs[] = {
    {1, 2, kGlobal}, {7, 9, kGlobal}, {17, 10, kGlobal}, {19, 263, kGlobal}, {149, 150, kGlobal},
    {158, 159, kGlobal}, {207, 262, kGlobal}, {209, 241, kGlobal}, {210, 261, kGlobal}, {211, 240, kGlobal},
    {223, 292, kGlobal}, {257, 264, kGlobal}, {258, 265, kGlobal}, {259, 266, kGlobal}, {293, 294, kGlobal},
    {186, 267, kBoard},
    {20, 268, kVpd}, {21, 269, kVpd}, {22, 270, kVpd}, {23, 271, kVpd},
    {212, 272, kVpd}, {213, 273, kVpd}, {214, 274, kVpd}, {215, 275, kVpd},
    {41, 286, kNpiv01}, {42, 287, kNpiv01},
    {80, 277, kNpiv01}, {81, 278, kNpiv01}, {82, 279, kNpiv01}, {83, 280, kNpiv01},
    {216, 281, kNpiv01}, {217, 282, kNpiv01}, {218, 283, kNpiv01}, {219, 284, kNpiv01},
    {94, 288, kNpiv23}, {95, 289, kNpiv23},
    {334, 377, kNvme},
};
// clang-format on

uint8_t field(const SD_ACTIVE_REGIONS &r, Group g) {
    const uint8_t v[] = {r.ActiveGlobalRegions, r.ActiveBoardConfig,  r.ActiveVpdNvram,
                         r.ActiveNpivConfig01,  r.ActiveNpivConfig23, r.ActiveNVMeParameters};
    return v[g];
}

const Pair *pair_of(uint32_t code) {
    for (const Pair &p : kPairs)
        if (p.one == code || p.two == code) return &p;
    return nullptr;
}

} // namespace

// ---- Region input and output

int32_t CoreUpdateOptionRomEx(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t uRegion, uint32_t uRegionSize,
                              uint16_t *uDisableReset) {
    if (!pDevice || !uDisableReset) return -1;
    uint64_t caps = 0;
    if (uint32_t st = SDGetFlashUpdateCapabilities(pDevice->DeviceHandle, 0, &caps)) {
        core_trc->log(kTrace, "CoreUpdateOptionRomEx: SDGetFlashUpdateCapabilities failed 0x%x (%s)", st,
                      err_text(st));
        return -1;
    }
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        uint32_t st = SDUpdateOptionRomEx2(pDevice->DeviceHandle, *uDisableReset, pBuffer, uRegionSize, uRegion);
        if (st == SDERR_SUCCESS) return 0;
        if (st == SDERR_FLASHED_NOT_ACTIVATED) {
            core_trc->log(kTrace, "CoreUpdateOptionRomEx: Region 0x%x flashed, not activated", uRegion);
            *uDisableReset = 1;
            return 0;
        }
        if (st != SDERR_DEVICE_BUSY && st != SDERR_UNKNOWN) {
            core_trc->log(kTrace, "CoreUpdateOptionRomEx: Region 0x%x Error 0x%x (%s)", uRegion, st, err_text(st));
            return -1;
        }
        core_trc->log(kTrace, "CoreUpdateOptionRomEx: Region 0x%x %s, attempt %d", uRegion,
                      st == SDERR_DEVICE_BUSY ? "waiting for mpi reset" : "waiting for TRC reset", attempt);
        core_trc->sleep(kWriteWait);
    }
    return -1;
}

int32_t CoreCheckOptionRomData(SDMDevice *pDevice, uint32_t uRegionNo, uint32_t uRegionSize, const uint8_t *pBuffer,
                               uint32_t uBufSize) {
    if (!pDevice) return -1;
    uint8_t *copy = CoreReadScratch(CoreReadSlot::check, uRegionSize);
    if (!copy) return -17;
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        // A read that came back short leaves the last byte as it was: it
        // differs, so that an earlier read's bytes never pass for this one's.
        if (pBuffer && uBufSize == uRegionSize) copy[uRegionSize - 1] = static_cast<uint8_t>(~pBuffer[uRegionSize - 1]);
        uint32_t st = SDGetOptionRomEx(pDevice->DeviceHandle, 0, copy, uRegionSize, uRegionNo);
        if (st == SDERR_SUCCESS) {
            if (uRegionSize != uBufSize || !pBuffer) return -18;
            if (std::memcmp(copy, pBuffer, uRegionSize) == 0) return 0;
            core_trc->log(kTrace, "CoreCheckOptionRomData: Data miscompared!");
            trace_dump(pBuffer, uBufSize);
            trace_dump(copy, uRegionSize);
            return -21;
        }
        if (st != SDERR_DEVICE_BUSY && st != SDERR_UNKNOWN) {
            core_trc->log(kTrace, "CoreCheckOptionRomData: Region 0x%x Error 0x%x (%s)", uRegionNo, st, err_text(st));
            return -18;
        }
        core_trc->sleep(kReadWait);
    }
    return -18;
}

// ---- Active set

core_imgstat_view core_imgstat_view_of(std::span<const uint8_t> record, uint32_t signature) {
    core_imgstat_view v;
    if (signature == 0 || !CoreIsImageStatusRegionValid(record, signature)) return v;
    v.mask = CoreGetImageStatusMask(record);
    v.gen = CoreGetImageStatusGenerationNumber(record);
    v.bitmap = CoreGetImageStatusComponentsBitMap(record);
    v.tool = CoreGetImageStatusToolId(record);
    return v;
}

void core_choose_active(const core_imgstat_view &p, const core_imgstat_view &s, const core_imgstat_view *pa,
                        const core_imgstat_view *sa, ACTIVE_REGIONS *out) {
    bool second = p.mask == s.mask ? s.gen > p.gen : s.mask == 1;
    out->ActiveGlobalRegions = second ? 2 : 1;
    out->ActiveGenerationNumber = second ? s.gen : p.gen;
    if (!pa || !sa) return;
    // With equal auxiliary masks the newer auxiliary record is in force, as
    // its writer intends (a flip writes its new record first); that record's
    // bitmap gives every group, NVMe included, as it does once the flip has
    // cleared the other record's mask.
    uint8_t *groups[] = {&out->ActiveBoardConfig, &out->ActiveVpdNvram, &out->ActiveNpivConfig01,
                         &out->ActiveNpivConfig23, &out->ActiveNVMeParameters};
    if (pa->mask == sa->mask) {
        const core_imgstat_view &newer = sa->gen > pa->gen ? *sa : *pa;
        for (size_t i = 0; i < 5; ++i)
            *groups[i] = (newer.bitmap >> i) & 1 ? 2 : 1;
        out->ToolID = newer.tool;
        return;
    }
    const core_imgstat_view &in_force = sa->mask == 1 ? *sa : *pa;
    for (size_t i = 0; i < 5; ++i)
        *groups[i] = (in_force.bitmap >> i) & 1 ? 2 : 1;
    out->ToolID = in_force.tool;
}

int32_t CoreGetAdapterFlashActiveRegions(SDMDevice *pDevice, ACTIVE_REGIONS *pActiveRegions) {
    if (!pDevice) return -53;
    const int32_t trc = CoreGetTRCType(pDevice);
    if (trc <= 24 || !pActiveRegions) return -1;
    Buffer b = zalloc(CORE_IMGSTAT_REGION_SIZE);
    if (!b) return -17;
    core_imgstat_view views[4];
    const uint32_t regions[] = {CORE_REGION_STATUS_PRIMARY, CORE_REGION_STATUS_SECONDARY, CORE_REGION_AUX_PRIMARY,
                                CORE_REGION_AUX_SECONDARY};
    const size_t n = trc == 27 ? 4 : 2;
    for (size_t i = 0; i < n; ++i) {
        if (uint32_t st = read_status(pDevice, regions[i], b)) {
            core_trc->log(kTrace, "CoreGetAdapterFlashActiveRegions: Flash Region 0x%x Error 0x%x (%s)", regions[i],
                          st, err_text(st));
            return -20;
        }
        views[i] = core_imgstat_view_of(whole(b), i < 2 ? global_signature(trc) : CORE_IMGSTAT_SIG_AUX);
        core_trc->log(kTrace, "CoreGetAdapterFlashActiveRegions: Region 0x%x mask %u generation %u", regions[i],
                      views[i].mask, views[i].gen);
    }
    core_choose_active(views[0], views[1], n == 4 ? &views[2] : nullptr, n == 4 ? &views[3] : nullptr,
                       pActiveRegions);
    return 0;
}

int32_t CoreGetActiveRegions(SDMDevice *pDevice, SD_ACTIVE_REGIONS *pActiveRegions) {
    if (!pDevice) return -1;
    const int32_t trc = CoreGetTRCType(pDevice);
    if (trc <= 24) {
        core_trc->log(kTrace, "CoreGetActiveRegions: Command not supported with HBA  %d(%s)", trc,
                      pDevice->DeviceChipProperty.DeviceID ? "FC" : "unknown");
        return -1;
    }
    SD_ACTIVE_REGIONS local{};
    ACTIVE_REGIONS flash{};
    bool driver = false;
    for (int attempt = 1; attempt <= kAskAttempts; ++attempt) {
        uint32_t st = SDGetActiveRegions(pDevice->DeviceHandle, 0, &local);
        if (st == SDERR_SUCCESS) {
            if (local.ActiveGlobalRegions != 0) driver = true;
            else core_trc->log(kTrace, "CoreGetActiveRegions: Detected invalid active image status");
            break;
        }
        if (st == SDERR_NOT_SUPPORTED || st == 0xFFFFFFFFu) break;
        core_trc->log(kTrace, "CoreGetActiveRegions: SDGetActiveRegions 0x%x (%s), attempt %d", st, err_text(st),
                      attempt);
        // The API has already spent its own attempts on this port and keeps
        // the outcome while it stays loaded: asking again, now or in a later
        // read of the same run, would only repeat it after another wait.
        if (SDActiveRegionsUnanswered(pDevice->DeviceHandle)) break;
        core_trc->sleep(kAskWait);
    }
    int32_t rc = 0;
    if (!driver) {
        std::memset(&local, 0, sizeof local);
        rc = CoreGetAdapterFlashActiveRegions(pDevice, &flash);
        if (rc == 0) {
            local.ActiveGlobalRegions = flash.ActiveGlobalRegions;
            local.ActiveBoardConfig = flash.ActiveBoardConfig;
            local.ActiveVpdNvram = flash.ActiveVpdNvram;
            local.ActiveNpivConfig01 = flash.ActiveNpivConfig01;
            local.ActiveNpivConfig23 = flash.ActiveNpivConfig23;
            local.ActiveNVMeParameters = flash.ActiveNVMeParameters;
        }
    }
    if (!pActiveRegions) {
        core_trc->log(kTrace, "CoreGetActiveRegions: Invalid parameter!");
        return driver ? -1 : rc;
    }
    // Neither source answered: an all-zero record would read as set 2 and
    // send a driver over the running set 1.
    if (!driver && rc != 0) {
        core_trc->log(kTrace, "CoreGetActiveRegions: Active image set unknown (%d)", rc);
        return -1;
    }
    pActiveRegions->ActiveGlobalRegions = local.ActiveGlobalRegions;
    pActiveRegions->ActiveBoardConfig = local.ActiveBoardConfig;
    pActiveRegions->ActiveVpdNvram = local.ActiveVpdNvram;
    pActiveRegions->ActiveNpivConfig01 = local.ActiveNpivConfig01;
    pActiveRegions->ActiveNpivConfig23 = local.ActiveNpivConfig23;
    pActiveRegions->ActiveNVMeParameters = local.ActiveNVMeParameters;
    return 0;
}

uint32_t CoreGetActiveRegion(SDMDevice *pDevice, uint32_t uCurRegion) {
    if (!pDevice) {
        core_trc->log(kError, "CoreGetActiveRegion: Adapter not found!");
        return 0;
    }
    const int32_t trc = CoreGetTRCType(pDevice);
    if (trc <= 24) return uCurRegion;
    SD_ACTIVE_REGIONS ar{};
    CoreGetActiveRegions(pDevice, &ar);
    return CoreActiveRegionOf(trc, uCurRegion, ar);
}

uint32_t CoreActiveRegionOf(int32_t trc, uint32_t uCurRegion, const SD_ACTIVE_REGIONS &ar) {
    if (trc <= 24) return uCurRegion;
    if (uCurRegion == 10 || uCurRegion == 17) return ar.ActiveGlobalRegions == 1 ? 7 : 9;
    if (trc == 25) {
        switch (uCurRegion) {
        case 19: case 20: case 22: case 186: case 210: case 211: case 212: case 214: case 223: return uCurRegion;
        case 261: return 210;
        case 263: return 19;
        case 292: return 223;
        default: break;
        }
    }
    if (uCurRegion == 158 || uCurRegion == 159) return uCurRegion;
    const Pair *p = pair_of(uCurRegion);
    if (!p) return uCurRegion;
    return field(ar, p->group) == 1 ? p->one : p->two;
}

uint32_t CoreGetAlternateRegion(uint32_t uRegion, const SD_ACTIVE_REGIONS *pInActiveRegions) {
    if (!pInActiveRegions) return uRegion;
    if (uRegion == 377) return pInActiveRegions->ActiveNVMeParameters == 2 ? 334 : 377;
    switch (uRegion) {
    case 1: case 7: case 17: case 19: case 149: case 150: case 158: case 186: case 207: case 209: case 210:
    case 211: case 223: case 257: case 258: case 259: case 292: case 293: case 294: case 334: break;
    default: return uRegion;
    }
    const Pair *p = pair_of(uRegion);
    if (!p || field(*pInActiveRegions, p->group) != 1) return uRegion;
    return uRegion == p->one ? p->two : p->one;
}

// ---- Switching sets

namespace {

// Reads the active set into the caller's record when asked to; the result.
int32_t refresh_active(SDMDevice *d, SD_ACTIVE_REGIONS *rec, uint8_t read) {
    if (!read) return 0;
    SD_ACTIVE_REGIONS local{};
    if (int32_t rc = CoreGetActiveRegions(d, &local)) return rc;
    std::memcpy(rec, &local, sizeof local);
    return 0;
}

constexpr int kStableReadAttempts = 3;

// Reads both records of a pair; 0, -17 or the given read-failure result.
// A switch writes each region back whole as read, so a read that came back
// changed would be stored for good (and its record re-summed as valid): each
// region is read until two reads agree, and one that never settles counts
// as unreadable.
int32_t read_pair(SDMDevice *d, const char *fn, uint32_t r1, uint32_t r2, Buffer &b1, Buffer &b2, int32_t unreadable) {
    const uint32_t regions[] = {r1, r2};
    Buffer *bufs[] = {&b1, &b2};
    Buffer again = zalloc(CORE_IMGSTAT_REGION_SIZE);
    if (!again) return -17;
    for (int i = 0; i < 2; ++i) {
        *bufs[i] = zalloc(CORE_IMGSTAT_REGION_SIZE);
        if (!*bufs[i]) return -17;
        Buffer *latest = bufs[i], *other = &again;
        if (uint32_t st = read_status(d, regions[i], *latest)) {
            core_trc->log(kTrace, "%s: Flash Region 0x%x Error 0x%x (%s)", fn, regions[i], st, err_text(st));
            return unreadable;
        }
        bool stable = false;
        for (int attempt = 0; attempt < kStableReadAttempts && !stable; ++attempt) {
            std::swap(latest, other);
            if (uint32_t st = read_status(d, regions[i], *latest)) {
                core_trc->log(kTrace, "%s: Flash Region 0x%x Error 0x%x (%s)", fn, regions[i], st, err_text(st));
                return unreadable;
            }
            stable = std::memcmp(latest->get(), other->get(), CORE_IMGSTAT_REGION_SIZE) == 0;
        }
        if (!stable) {
            core_trc->log(kTrace, "%s: Flash Region 0x%x reads differ", fn, regions[i]);
            return unreadable;
        }
    }
    return 0;
}

} // namespace

int32_t CoreUpdateImageStatus(SDMDevice *pDevice, SD_ACTIVE_REGIONS *pInActiveRegions, uint8_t uReadFromFlash) {
    if (!pDevice) return -53;
    const int32_t trc = CoreGetTRCType(pDevice);
    if (trc <= 24) {
        core_trc->log(kTrace, "CoreUpdateImageStatus: Command not supported with HBA %d (%s)", trc, "FC");
        return -52;
    }
    if (!pInActiveRegions) return -1;
    if (int32_t rc = refresh_active(pDevice, pInActiveRegions, uReadFromFlash)) return rc;
    const bool to_second = pInActiveRegions->ActiveGlobalRegions == 1;
    core_trc->log(kTrace, "CoreUpdateImageStatus: Activating image set %d", to_second ? 2 : 1);

    Buffer prim, sec;
    if (int32_t rc = read_pair(pDevice, "CoreUpdateImageStatus", CORE_REGION_STATUS_PRIMARY,
                               CORE_REGION_STATUS_SECONDARY, prim, sec, -1))
        return rc;
    const uint32_t sig = global_signature(trc);
    const core_imgstat_view pv = core_imgstat_view_of(whole(prim), sig), sv = core_imgstat_view_of(whole(sec), sig);
    const uint16_t gen = next_generation(std::max(pv.gen, sv.gen));

    Buffer &on = to_second ? sec : prim, &off = to_second ? prim : sec;
    stamp_signature(whole(on), sig);
    if (!rebuild(whole(on), true, &gen) || !rebuild(whole(off), false, nullptr)) {
        core_trc->log(kTrace, "CoreUpdateImageStatus: Checksum error!");
        return -1;
    }
    // The record being activated goes first: should the second write fail,
    // both masks are set and the newer generation still selects the new set.
    const uint32_t on_region = to_second ? CORE_REGION_STATUS_SECONDARY : CORE_REGION_STATUS_PRIMARY;
    const uint32_t off_region = to_second ? CORE_REGION_STATUS_PRIMARY : CORE_REGION_STATUS_SECONDARY;
    uint16_t disable_reset = 0;
    if (int32_t rc = write_checked(pDevice, on, on_region, &disable_reset)) return rc;
    return write_checked(pDevice, off, off_region, &disable_reset);
}

int32_t CoreUpdateAuxImageStatus(SDMDevice *pDevice, SD_ACTIVE_REGIONS *pInActiveRegions, uint8_t uReadFlash,
                                 uint8_t UComponentRequest) {
    if (!pDevice) return -53;
    if (CoreGetTRCType(pDevice) <= 26) return -52;
    if (!pInActiveRegions) return -1;
    if (int32_t rc = refresh_active(pDevice, pInActiveRegions, uReadFlash)) return rc;
    core_trc->log(kTrace, "CoreUpdateAuxImageStatus: Active image set %u, component request 0x%x",
                  pInActiveRegions->ActiveGlobalRegions, UComponentRequest);
    uint8_t bit = 0;
    while (bit < 8 && !(UComponentRequest >> bit & 1)) ++bit;
    if (bit == 8) bit = 0;

    Buffer prim, sec;
    if (int32_t rc = read_pair(pDevice, "CoreUpdateAuxImageStatus", CORE_REGION_AUX_PRIMARY, CORE_REGION_AUX_SECONDARY,
                               prim, sec, -1))
        return rc;
    const bool sec_valid = CoreIsImageStatusRegionValid(whole(sec), CORE_IMGSTAT_SIG_AUX);
    const core_imgstat_view pv = core_imgstat_view_of(whole(prim), CORE_IMGSTAT_SIG_AUX);
    const core_imgstat_view sv = core_imgstat_view_of(whole(sec), CORE_IMGSTAT_SIG_AUX);
    // Build in the secondary record unless the secondary one is in force.
    const bool in_secondary =
        !sec_valid || (pv.mask == 1 && sv.mask == 0) || (pv.mask == sv.mask && sv.gen <= pv.gen);
    const uint16_t gen = next_generation(sec_valid ? std::max(pv.gen, sv.gen) : pv.gen);
    Buffer &built = in_secondary ? sec : prim, &source = in_secondary ? prim : sec;
    const uint8_t source_bitmap = CoreGetImageStatusComponentsBitMap(whole(source));

    stamp_signature(whole(built), CORE_IMGSTAT_SIG_AUX);
    _IMAGESTATUSREGION r{};
    core_rec_read(std::span<const uint8_t>(whole(built)), 0, r);
    r.ToolID = CoreGetToolId();
    r.ComponentsBitMap = static_cast<uint8_t>(source_bitmap ^ (1u << bit));
    core_rec_write(whole(built), 0, r);
    if (!rebuild(whole(built), true, &gen)) {
        core_trc->log(kTrace, in_secondary ? "CoreUpdateAuxImageStatus: Secondary aux image status checksum error!"
                                           : "CoreUpdateAuxImageStatus: Primary aux image status checksum error!");
        return -1;
    }
    if (!rebuild(whole(source), false, nullptr)) {
        core_trc->log(kTrace, "CoreUpdateAuxImageStatus: Checksum error!");
        return -1;
    }
    // The rebuilt record goes first and every write is read back, whichever
    // record was rebuilt.
    const uint32_t built_region = in_secondary ? CORE_REGION_AUX_SECONDARY : CORE_REGION_AUX_PRIMARY;
    const uint32_t source_region = in_secondary ? CORE_REGION_AUX_PRIMARY : CORE_REGION_AUX_SECONDARY;
    uint16_t disable_reset = 0;
    if (int32_t rc = write_checked(pDevice, built, built_region, &disable_reset)) return rc;
    return write_checked(pDevice, source, source_region, &disable_reset);
}

// ---- NVRAM images

int32_t CoreIsValidNvramSignature(const SDMDevice *pDevice, const uint8_t *pBuffer, uint32_t bufSize) {
    if (!pDevice || !pBuffer || bufSize < 4) return 0;
    std::span<const uint8_t> b(pBuffer, bufSize);
    dv_byte_reader r(b);
    uint16_t version = 0;
    if (r.seek(4) && r.u16le(version)) core_trc->log(kTrace, "CoreIsValidNvramSignature: Version 0x%x", version);
    uint8_t node[8] = {}, portn[8] = {};
    dv_byte_reader rn(b), rp(b);
    if (rn.seek(28) && rn.copy(node, sizeof node) && rp.seek(20) && rp.copy(portn, sizeof portn))
        core_trc->log(kTrace, "CoreIsValidNvramSignature: Node %02x%02x%02x%02x%02x%02x%02x%02x Port "
                              "%02x%02x%02x%02x%02x%02x%02x%02x",
                      node[0], node[1], node[2], node[3], node[4], node[5], node[6], node[7], portn[0], portn[1],
                      portn[2], portn[3], portn[4], portn[5], portn[6], portn[7]);
    return std::memcmp(pBuffer, "TRC ", 4) == 0;
}

int32_t CoreIsValidNvram(const SDMDevice *pDevice, const uint8_t *pBuffer, uint32_t bufSize) {
    return CoreIsValidNvramSignature(pDevice, pBuffer, bufSize) &&
           CoreValidateChecksum32(std::span<const uint8_t>(pBuffer, bufSize), bufSize) == 0;
}

namespace {

constexpr uint32_t kNvramMode = 3;
constexpr uint32_t kFlashNvramSize = 512;

// The image as the adapter now holds it: the device API stores an NVRAM kept
// in flash cut to the flash image's size, its last word set to the checksum;
// the driver's NVRAM command takes the image as it is.
std::vector<uint8_t> image_as_held(const SDMDevice *d, const uint8_t *p, uint32_t size) {
    const uint16_t id = d->DeviceChipProperty.DeviceID;
    const bool in_flash = dv_id_in_set(DV_SET_FLASH_LAYOUT, id) && dv_id_family(id) != DV_FAM_JFXX;
    std::vector<uint8_t> held(p, p + (in_flash ? std::min(size, kFlashNvramSize) : size));
    if (in_flash && held.size() >= 4) {
        const uint32_t last = static_cast<uint32_t>(held.size() / 4 * 4 - 4);
        CoreCalculateChecksum32(held, static_cast<uint32_t>(held.size()), last);
    }
    return held;
}

} // namespace

int32_t CoreUpdateNVRam(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t bufSize, uint32_t uActivate) {
    if (!pDevice) return -53;
    if (!CoreIsValidNvramSignature(pDevice, pBuffer, bufSize)) {
        core_trc->log(kTrace, "CoreUpdateNVRam: Invalid NVRAM signature");
        return -1;
    }
    // The image must be valid as the adapter would hold it; checked before
    // the write, so an invalid one never replaces the adapter's settings.
    const std::vector<uint8_t> held = image_as_held(pDevice, pBuffer, bufSize);
    if (!CoreIsValidNvram(pDevice, held.data(), static_cast<uint32_t>(held.size()))) {
        core_trc->log(kTrace, "CoreUpdateNVRam: Invalid NVRAM image");
        return -1;
    }
    const int32_t trc = CoreGetTRCType(pDevice);
    SD_ACTIVE_REGIONS ar{};
    if (trc >= 27) {
        if (int32_t rc = CoreGetActiveRegions(pDevice, &ar)) return rc;
    }
    // The reset is held back: the image takes effect by the reload below or
    // the next adapter reset, not halfway through the update.
    if (uint32_t st = SDUpdateNVRam(pDevice->DeviceHandle, 1, kNvramMode, pBuffer, bufSize)) {
        core_trc->log(kTrace, "CoreUpdateNVRam: SDUpdateNVRam failed 0x%x (%s)", st, err_text(st));
        return -1;
    }
    // The image went to the set not in force; the VPD and NVRAM group follows it.
    if (trc >= 27) {
        if (int32_t rc = CoreUpdateAuxImageStatus(pDevice, &ar, 1, 2)) {
            core_trc->log(kTrace, "CoreUpdateNVRam: CoreUpdateAuxImageStatus failed %d", rc);
            return -1;
        }
    }
    if (!uActivate) return 50;
    const uint32_t st = SDReloadNvramAndInitFw(pDevice->DeviceHandle);
    core_trc->log(kTrace, "CoreUpdateNVRam: SDReloadNvramAndInitFw 0x%x (%s)", st, err_text(st));
    if (st == SDERR_SUCCESS) return 51;
    return st == SDERR_FLASHED_NOT_ACTIVATED ? 50 : -1;
}
