// Region activation after a flash write: the reset code per region and family,
// sent to the port and, for the codes that concern the whole board, to its
// sibling physical ports.
#include <cstring>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_types.h"

namespace {

// Folds the listed families into one mask by OR-ing each family's bit. Because it is constexpr,
// the table below is built at compile time. An empty list gives 0, which makes a row that no
// family matches.
constexpr uint16_t fam(std::initializer_list<dv_family> fs) {
    uint16_t bits = 0;
    for (dv_family f : fs)
        bits = static_cast<uint16_t>(bits | dv_fam_bit(f));
    return bits;
}

// Rows keyed by this mask match every family of the flash-layout set, as read from
// dv_set_families.
constexpr uint16_t FLT_FAMILIES = dv_set_families[DV_SET_FLASH_LAYOUT];
// All sixteen bits are set, so such a row matches any family bit. dvapi_reset_code_for still turns
// away DV_FAM_NONE.
constexpr uint16_t ANY_FAMILY = 0xFFFF;

// One row of the reset table: the region the write touched, the families it applies to as a bit
// mask, and the code sent to the driver.
struct reset_row {
    uint32_t region;
    uint16_t families;
    uint32_t code;
    bool both; // also sent to the sibling physical ports
};

// Rows are searched in order; a region may have one row per family group.
// clang-format off
constexpr reset_row reset_rows[] = {
    {1,   fam({DV_FAM_JFXX, DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, true},
    {2,   fam({DV_FAM_JHXX, DV_FAM_JKXX}), DV_RESET_ACTIVATE, true},
    {21,  fam({DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, false},
    {23,  fam({DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, false},
    {213, fam({DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, false},
    {215, fam({DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, false},
    {269, fam({DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, false},
    {271, fam({DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, false},
    {273, fam({DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, false},
    {275, fam({DV_FAM_JGXX, DV_FAM_JHXX, DV_FAM_JKXX, DV_FAM_WDXX}), DV_RESET_ACTIVATE, false},
    {21,  fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {23,  fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {213, fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {215, fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {269, fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {271, fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {273, fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {275, fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {64,  fam({DV_FAM_WDXX}), DV_RESET_MPI, false},
    {65,  fam({DV_FAM_WDXX}), DV_RESET_MPI, false},
    {69,  fam({DV_FAM_WDXX}), DV_RESET_MPI, false},
    {81,  fam({DV_FAM_JHXX, DV_FAM_JKXX}), DV_RESET_ACTIVATE, false},
    {83,  fam({DV_FAM_JHXX, DV_FAM_JKXX}), DV_RESET_ACTIVATE, false},
    {217, fam({DV_FAM_JHXX, DV_FAM_JKXX}), DV_RESET_ACTIVATE, false},
    {219, fam({DV_FAM_JHXX, DV_FAM_JKXX}), DV_RESET_ACTIVATE, false},
    {116, fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_ACTIVATE, false},
    {151, fam({DV_FAM_WFXX, DV_FAM_WBXX}), DV_RESET_ACTIVATE, false},
    {151, fam({DV_FAM_WGXX}), DV_RESET_MPI, false},
    {164, fam({DV_FAM_WGXX}), DV_RESET_ACTIVATE, true},
    {170, fam({DV_FAM_WGXX}), DV_RESET_ACTIVATE, false},
    {172, fam({DV_FAM_WGXX}), DV_RESET_ACTIVATE, false},
    {170, fam({DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {172, fam({DV_FAM_WBXX}), DV_RESET_NVRAM, false},
    {DV_RESET_ACTIVATE, FLT_FAMILIES, DV_RESET_ACTIVATE, false},
    {DV_RESET_VERSIONS, ANY_FAMILY, DV_RESET_VERSIONS, true},
    {DV_RESET_OTHER, FLT_FAMILIES, DV_RESET_OTHER, false},
};
// clang-format on

void trace_fail(const char *text) {
    // Every failure message carries the public call's name, so traces from these helpers read as
    // coming from dvapi_reset_region.
    dvtrace2(DV_DBG_ERR | DV_DBG_API, "dvapi_reset_region: ", text);
}

// Sends the code through the port's own descriptor; false on any failure.
bool send_code(dvapi_priv_database *port, uint32_t code) {
    // Starts as DV_EXT_OK, so a call that leaves it unchanged counts as success. A nonzero return
    // and a non-OK extended status are both failures.
    uint32_t ext = DV_EXT_OK;
    if (dvapi_activate_region(port->oshandle, port, code, &ext) != 0 || ext != DV_EXT_OK) {
        trace_fail("activation ioctl failed.");
        return false;
    }
    return true;
}

// Opens another port of the board for the one command and closes it again.
bool send_code_to_sibling(dvapi_priv_database *sib, uint32_t code) {
    uint32_t api_handle = 0, err = 0;
    if (dvapi_open_adapter(sib, &api_handle, &err) != 0) {
        trace_fail("open of the sibling port failed.");
        return false;
    }
    // The close runs whatever the send returned, so a failed activation does not leave the sibling
    // open. A close error is ignored, and only the send decides the result.
    bool ok = send_code(sib, code);
    int cerr = 0;
    dvapi_close_adapter(sib, &cerr);
    return ok;
}

// The two functions must share domain, bus and device number (devfn bits 3 and up) and differ in
// function number (the low three bits), so a port is never its own sibling. Example: devfn 0x08
// and 0x09 are device 1, functions 0 and 1, and match. 0x08 with 0x08 does not match.
bool same_pci_device(const dvapi_phy_info *a, const dvapi_phy_info *b) {
    return a->pci_domain == b->pci_domain && a->pci_bus == b->pci_bus &&
           (a->pci_dev_func >> 3) == (b->pci_dev_func >> 3) && (a->pci_dev_func & 7) != (b->pci_dev_func & 7);
}

// The first physical port of another function of the same PCI device; with
// `port_num` nonzero its function must carry that port number.
dvapi_priv_database *find_sibling(dvapi_priv_database *port, uint32_t port_num) {
    // There is nothing to search without the process-wide port list or the caller's PCI record.
    if (!api_priv_database || !port || !port->phy_info)
        return nullptr;
    dvapi_priv_database *d;
    // Walks the process-wide list in order, so with several candidates the first one listed wins.
    // Virtual ports and ports without a PCI record are skipped.
    dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
        if (d->interface_type != DV_PORT_PHYSICAL || !d->phy_info)
            continue;
        if (!same_pci_device(d->phy_info, port->phy_info))
            continue;
        // A port_num of 0 accepts any port number.
        if (port_num && d->phy_info->port_number != port_num)
            continue;
        return d;
    }
    return nullptr;
}

} // namespace

// Any other physical function of the same PCI device, whatever its port number.
dvapi_priv_database *dvapi_is_other_phy_port_exist(dvapi_priv_database *port) {
    return find_sibling(port, 0);
}

// Unlike find_sibling, a port_num of 0 gives null here, so callers must name the port they want,
// such as 3 or 4.
dvapi_priv_database *dvapi_is_quad_phy_port_exist(dvapi_priv_database *port, uint32_t port_num) {
    return port_num ? find_sibling(port, port_num) : nullptr;
}

// The first row whose region matches and whose mask holds the device's family wins. For region
// 151, a WFXX device gets DV_RESET_ACTIVATE and a WGXX device gets DV_RESET_MPI. Devices outside
// the flash-layout set only get a code for DV_RESET_VERSIONS. False means there is nothing to
// send.
bool dvapi_reset_code_for(uint16_t device_id, uint32_t region, uint32_t *code, bool *both) {
    dv_family f = dv_id_family(device_id);
    bool flt = dv_id_in_set(DV_SET_FLASH_LAYOUT, device_id);
    if (!flt && region != DV_RESET_VERSIONS)
        return false;
    // Records whether the region appears at all. The trace then fires only for a known region that
    // has no row for this family; an unlisted region fails silently.
    bool listed = false;
    for (const reset_row &r : reset_rows) {
        if (r.region != region)
            continue;
        listed = true;
        // A device of unknown family never matches, not even on an ANY_FAMILY row.
        if (f != DV_FAM_NONE && (r.families & dv_fam_bit(f))) {
            *code = r.code;
            *both = r.both;
            return true;
        }
    }
    if (listed)
        trace_fail("Invalid Region for reset");
    return false;
}

// Activates a region after a write. A missing port record, or a region with no code for this
// device, is not an error: the write stands and SDERR_SUCCESS is returned. A failed send to this
// port or to any sibling returns SDERR_FLASHED_NOT_ACTIVATED, meaning the flash holds the data but
// it is not active. A missing sibling is only traced.
uint32_t dvapi_reset_region(int, dvapi_priv_database *port, uint32_t Region) {
    if (!port || !port->phy_info)
        return SDERR_SUCCESS;
    uint32_t code = 0;
    bool both = false;
    if (!dvapi_reset_code_for(port->phy_info->device_id, Region, &code, &both))
        return SDERR_SUCCESS;
    if (!send_code(port, code))
        return SDERR_FLASHED_NOT_ACTIVATED;
    if (!both)
        return SDERR_SUCCESS;

    // Without a sibling, the activation on this port stands and counts as success.
    dvapi_priv_database *sib = dvapi_is_other_phy_port_exist(port);
    if (!sib) {
        trace_fail("2nd port not found.");
        return SDERR_SUCCESS;
    }
    if (!send_code_to_sibling(sib, code))
        return SDERR_FLASHED_NOT_ACTIVATED;

    // Only four-port ids go on to look for ports 3 and 4.
    if (!dv_is_four_port_id(port->phy_info->device_id))
        return SDERR_SUCCESS;
    // Ports 3 and 4 in that order; a board without a port 3 has no port 4 either.
    dvapi_priv_database *third = dvapi_is_quad_phy_port_exist(port, 3);
    if (!third) {
        trace_fail("3rd port not found.");
        return SDERR_SUCCESS;
    }
    if (!send_code_to_sibling(third, code))
        return SDERR_FLASHED_NOT_ACTIVATED;
    dvapi_priv_database *fourth = dvapi_is_quad_phy_port_exist(port, 4);
    if (!fourth) {
        trace_fail("4th port not found.");
        return SDERR_SUCCESS;
    }
    // A failure here still leaves the earlier ports activated; nothing is undone.
    if (!send_code_to_sibling(fourth, code))
        return SDERR_FLASHED_NOT_ACTIVATED;
    return SDERR_SUCCESS;
}
