// Component versions of converged and two-image-set adapters: running MPI and
// EDC versions from the driver, flash MPI, EDC and NIC boot-code versions,
// the region-version list built from them, and the flash MPI and PEP versions
// of the active image set.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_flash_image.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sysfs.h"

namespace {

// Region codes are looked up in the process-wide flash table through dvsysfs_map_region. The
// primary and secondary MPI and PEP pairs are chosen between by the active image set.
constexpr uint32_t REGION_MPI = 0x40;
constexpr uint32_t REGION_EDC = 0x45;
constexpr uint32_t REGION_NIC_BOOT = 0x2E;
constexpr uint32_t REGION_MPI_PRIMARY = 0xD3, REGION_PEP_PRIMARY = 0xD1;
constexpr uint32_t REGION_MPI_SECONDARY = 0xF0, REGION_PEP_SECONDARY = 0xF1;
// The EDC region counts as holding a version only when its first little-endian 32-bit word equals
// this value. The MPI region has no such check.
constexpr uint32_t EDC_COOKIE = 0x5555BBBB;

// The running-version answer: room for the MPI and the EDC entry.
struct running_versions {
    // The answer gets the first entry in list.RegionVersion[0] and the second in `second`, which
    // lies right behind it. The static_assert below keeps the two entries contiguous, as a
    // two-entry array would be.
    EXT_ADAPTERREGIONVERSION list;
    EXT_REGIONVERSION second;
};
static_assert(offsetof(running_versions, second) ==
              offsetof(EXT_ADAPTERREGIONVERSION, RegionVersion) + sizeof(EXT_REGIONVERSION));

// Reads up to `want` bytes from the start of a region of the process-wide
// table into `buf`, never past the region's end. A code the table lacks is a
// failed read: its offset and size would say nothing.
bool read_region_start(int handle, dvapi_priv_database *port, uint32_t region, std::vector<uint8_t> &buf,
                       uint32_t want, const char *name) {
    // Callers index fixed offsets in `buf` without checking its size. That works because `buf` is
    // always resized to `want` bytes first, even when the region is shorter.
    uint32_t offset = 0, size = 0;
    dvsysfs_map_region(region, &offset, &size);
    // Size 0 is how dvsysfs_map_region reports a code missing from the table. The read is refused
    // rather than reading from an offset that means nothing.
    if (size == 0) {
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": region not in the flash layout=", region, 16);
        return false;
    }
    // The read is capped at the region's size, and the tail of `buf` stays zero. Example: a
    // 100-byte region read with want 256 fills bytes 0..99 and leaves bytes 100..255 as 0.
    uint32_t n = std::min(want, size);
    buf.assign(want, 0);
    uint32_t ext = DV_EXT_OK;
    // errno is cleared so that the traced value belongs to this read alone.
    errno = 0;
    // DV_REGION_RAW makes the read use this offset and size as given, with no second lookup in the
    // table.
    if (dvapi_read_optrom(handle, port, buf.data(), n, DV_REGION_RAW, offset, &ext) != 0 || ext != DV_EXT_OK) {
        if (dv_debug & (DV_DBG_ERR | DV_DBG_FLOW)) {
            dvdbg_print(name, 0, 0, 0);
            dvdbg_print(": flash read failed. ext_stat=", ext, 10, 0);
            dvdbg_print(" errno=", static_cast<uint32_t>(errno), 10, 1);
        }
        return false;
    }
    return true;
}

// A null port or a port without phy_info counts as outside every set.
bool in_set(const dvapi_priv_database *port, dv_id_set set) {
    return port && port->phy_info && dv_id_in_set(set, port->phy_info->device_id);
}

} // namespace

// The version is three bytes at offset 17 of the first 64 KiB of each region. A failed read, a
// cookie mismatch or an all-zero version skips only that region. It leaves its array and its
// fcoe_valid bit as they were, because bits are only ever added here.
void dvapi_get_flash_mpi_edc_versions(int handle, dvapi_priv_database *port) {
    const char *name = "dvapi_flash_mpi_edc_versions";
    dvtrace2(DV_DBG_FLOW, "dvapi_get_flash_mpi_edc_versions", ": entered.");
    if (!port || !port->phy_info)
        return;
    dvapi_phy_info *phy = port->phy_info;
    std::vector<uint8_t> buf;
    for (uint32_t region : {REGION_MPI, REGION_EDC}) {
        if (!read_region_start(handle, port, region, buf, 0x10000, name))
            continue;
        std::span<const uint8_t> b(buf);
        if (region == REGION_EDC && dv_at32(b, 0) != EDC_COOKIE) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_flash_mpi_edc_versions: PHY FW cookie mismatch.");
            continue;
        }
        if (!b[17] && !b[18] && !b[19])
            continue;
        uint8_t *ver = region == REGION_MPI ? phy->mpi_flash_ver : phy->edc_flash_ver;
        std::memcpy(ver, &b[17], 3);
        phy->fcoe_valid |= region == REGION_MPI ? DV_VER_MPI_FLASH : DV_VER_EDC_FLASH;
    }
}

// The region's first 512 KiB are walked as an expansion-ROM chain. Each code type's first image
// gives a two-byte version when its data-structure revision is nonzero.
void dvapi_get_nic_bootcode_version(int handle, dvapi_priv_database *port) {
    const char *name = "dvapi_get_nic_bootcode_version";
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    if (!port || !port->phy_info)
        return;
    dvapi_phy_info *phy = port->phy_info;
    std::vector<uint8_t> buf;
    if (!read_region_start(handle, port, REGION_NIC_BOOT, buf, 0x80000, name))
        return;
    // PXE is only searched for and traced. Its zero bit means no field receives it.
    static constexpr struct {
        uint8_t ctype;
        uint32_t bit; // 0: looked for, not kept
    } kinds[] = {{DV_CODE_BIOS, DV_VER_NIC_BIOS}, {DV_CODE_FCODE, DV_VER_NIC_FCODE}, {DV_CODE_PXE, 0},
                 {DV_CODE_EFI, DV_VER_NIC_EFI}};
    for (const auto &k : kinds) {
        uint32_t at = 0, count = 0;
        if (dvapi_find_image(buf.data(), static_cast<uint32_t>(buf.size()), k.ctype, &at, 0, nullptr, &count) != 1) {
            dvtrace(DV_DBG_FLOW, "dvapi_get_nic_bootcode_version: no image of code type=", k.ctype, 10);
            continue;
        }
        if (k.bit == 0)
            continue;
        // The data structure's code revision: high byte major, low byte minor.
        uint16_t pcir = dv_at16(buf, at + 0x18ull);
        uint16_t r = dv_at16(buf, uint64_t(at) + pcir + 0x12);
        if (r == 0)
            continue;
        uint8_t *ver = k.bit == DV_VER_NIC_BIOS ? phy->nic_bios_ver
                       : k.bit == DV_VER_NIC_FCODE ? phy->nic_fcode_ver
                                                   : phy->nic_efi_ver;
        ver[0] = static_cast<uint8_t>(r >> 8);
        ver[1] = static_cast<uint8_t>(r);
        phy->fcoe_valid |= k.bit;
    }
}

// Two transport paths fill the same two-entry answer. The sysfs path passes a count of 2. The
// ioctl path passes the byte size of both entries as its response room.
void dvapi_query_adapter_versions(int handle, dvapi_priv_database *port) {
    const char *name = "dvapi_query_adapter_versions";
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    if (!port || !port->phy_info)
        return;
    constexpr uint32_t entries = 2;
    running_versions answer{};
    uint32_t ext = DV_EXT_OK;
    int32_t rc;
    if (port->features & DV_FEAT_SYSFS) {
        uint32_t count = entries;
        rc = dvsysfs_query_adapter_versions(handle, port, &answer.list, &count, &ext);
    } else {
        dvapi_ioctl_cmd c{};
        c.name = name;
        c.number = DV_CC_QUERY;
        c.subcode = DV_SC_QUERY_ADAPTER_VERSIONS;
        c.resp = &answer;
        c.resp_len = sizeof answer;
        rc = dvapi_ioctl_frame(handle, port, c, &ext);
    }
    // On failure the running versions and their bits are left as they were.
    if (rc != 0 || ext != DV_EXT_OK) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_query_adapter_versions: query failed. ext_stat=", ext, 10);
        return;
    }
    dvapi_phy_info *phy = port->phy_info;
    // Entry i is taken only when it reports the expected region (MPI first, EDC second) at
    // location 1, the running copy.
    const EXT_REGIONVERSION *got[entries] = {&answer.list.RegionVersion[0], &answer.second};
    const struct {
        uint32_t region;
        uint8_t *ver;
        uint32_t bit;
    } wanted[entries] = {{REGION_MPI, phy->mpi_running_ver, DV_VER_MPI_RUNNING},
                         {REGION_EDC, phy->edc_running_ver, DV_VER_EDC_RUNNING}};
    for (uint32_t i = 0; i < entries; i++) {
        const EXT_REGIONVERSION &e = *got[i];
        if (e.Region != wanted[i].region || e.Location != 1)
            continue;
        // The copy is capped at the Version field, whatever VersionLength claims.
        size_t n = std::min<size_t>(e.VersionLength, sizeof e.Version);
        std::memcpy(wanted[i].ver, e.Version, n);
        // The valid bit is set only when at least one copied byte is nonzero.
        for (size_t j = 0; j < n; j++)
            if (e.Version[j])
                phy->fcoe_valid |= wanted[i].bit;
    }
}

// Every path returns 0; problems show only as a shorter or untouched list. Rows are emitted in
// table order for each set fcoe_valid bit. Location 1 marks running versions and 0 marks flash
// versions. NIC boot codes are told apart by sub-region 0, 1 or 3.
uint32_t dvapi_copy_fcoe_versions(const dvapi_phy_info *phy, EXT_ADAPTERREGIONVERSION *list, uint32_t list_size,
                                  uint32_t *pext_stat) {
    if (pext_stat)
        *pext_stat = DV_EXT_OK;
    // A buffer too small even for the header leaves `list` untouched, Length included.
    if (!phy || !list || list_size < offsetof(EXT_ADAPTERREGIONVERSION, RegionVersion))
        return 0;
    list->Length = 0;
    const struct {
        uint32_t bit;
        uint16_t region, sub_region, location, length;
        const uint8_t *ver;
    } rows[] = {
        {DV_VER_MPI_RUNNING, REGION_MPI, 0, 1, 3, phy->mpi_running_ver},
        {DV_VER_EDC_RUNNING, REGION_EDC, 0, 1, 3, phy->edc_running_ver},
        {DV_VER_MPI_FLASH, REGION_MPI, 0, 0, 3, phy->mpi_flash_ver},
        {DV_VER_EDC_FLASH, REGION_EDC, 0, 0, 3, phy->edc_flash_ver},
        {DV_VER_NIC_BIOS, REGION_NIC_BOOT, 0, 0, 2, phy->nic_bios_ver},
        {DV_VER_NIC_FCODE, REGION_NIC_BOOT, 1, 0, 2, phy->nic_fcode_ver},
        {DV_VER_NIC_EFI, REGION_NIC_BOOT, 3, 0, 2, phy->nic_efi_ver},
    };
    // Entries that the caller made no room for are left out.
    const uint32_t room = static_cast<uint32_t>((list_size - offsetof(EXT_ADAPTERREGIONVERSION, RegionVersion)) /
                                                sizeof(EXT_REGIONVERSION));
    for (const auto &row : rows) {
        if (!(phy->fcoe_valid & row.bit) || list->Length >= room)
            continue;
        EXT_REGIONVERSION &e = list->RegionVersion[list->Length++];
        e = {};
        e.Region = row.region;
        e.SubRegion = row.sub_region;
        e.Location = row.location;
        e.VersionLength = row.length;
        // The whole Version field is copied. VersionLength (3 or 2) tells the reader how many of
        // its bytes count.
        std::memcpy(e.Version, row.ver, sizeof e.Version);
    }
    return 0;
}

// Only two-set adapters consult the active regions. A failed query, or any answer but global set
// 2, keeps the primary regions.
void dvapi_get_flash_mpi_pep_versions(int handle, dvapi_priv_database *port, uint8_t mpi[4], uint8_t pep[4]) {
    const char *name = "dvapi_get_flash_mpi_pep_versions";
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    if (!port || !port->phy_info || !mpi || !pep)
        return;
    uint32_t mpi_region = REGION_MPI_PRIMARY, pep_region = REGION_PEP_PRIMARY;
    if (in_set(port, DV_SET_JKXX)) {
        dva_active_regions ar{};
        uint32_t ext = DV_EXT_OK;
        int32_t rc = dvapi_get_active_regions(handle, port, &ar, &ext);
        if (rc != 0 || ext != DV_EXT_OK) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW,
                    "dvapi_get_flash_mpi_pep_versions: continuing with primary image versions.");
        } else if (ar.ActiveGlobalRegions == 2) {
            dvtrace(DV_DBG_FLOW, "dvapi_get_flash_mpi_pep_versions: using secondary image set versions.");
            mpi_region = REGION_MPI_SECONDARY;
            pep_region = REGION_PEP_SECONDARY;
        }
    }
    std::vector<uint8_t> buf;
    // If this read fails, neither output is touched. If the PEP read below fails, `mpi` has
    // already been written and `pep` is left as it was.
    if (!read_region_start(handle, port, mpi_region, buf, 256, name))
        return;
    // Big-endian words 4 to 7 carry one version byte each in their low byte.
    mpi[0] = buf[19];
    mpi[1] = buf[23];
    mpi[2] = buf[27];
    mpi[3] = buf[31];
    // `buf` is reassigned to 256 zeroed bytes before this read.
    if (!read_region_start(handle, port, pep_region, buf, 256, name))
        return;
    // The four bytes at 76..79 are stored last-first. Example: bytes 04 03 02 01 give pep {1, 2,
    // 3, 4}.
    pep[0] = buf[79];
    pep[1] = buf[78];
    pep[2] = buf[77];
    pep[3] = buf[76];
}
