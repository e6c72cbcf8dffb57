// Boot-code and firmware versions scanned from flash: the PCI expansion-ROM
// chain at 0x80000 and the firmware header at 0x100000, over sysfs or ioctl,
// and the dotted-version text parser of the node query.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

// Flash offset of the first boot-code image.
constexpr uint32_t CHAIN_START = 0x80000;
constexpr uint32_t FW_HEADER_AT = 0x100000;
// Bytes read per image; the image's PCIR structure up to its indicator byte must lie within them.
constexpr uint32_t CHAIN_READ = 256;
// Offset of the PCIR indicator byte, whose bit 7 marks the last image.
constexpr uint32_t PCIR_INDICATOR = 21;

} // namespace

// The chain, then the firmware header. The chain lies below the header, so a
// chain that would reach it ends there (no endless walk over bad lengths).
void dvapi_scan_flash_versions(const dv_flash_reader &read, EXT_HBA_NODE *node, bool header_after_empty,
                               const char *fail_text) {
    uint8_t buf[CHAIN_READ];
    uint32_t offset = CHAIN_START;
    bool read_header = true;
    for (;;) {
        // The read's result is not checked, and clearing first makes a failed read look like empty
        // flash.
        std::memset(buf, 0, sizeof buf);
        read(offset, buf, sizeof buf);
        // A zero first byte means no image here; header_after_empty then decides whether the
        // firmware header is still read.
        if (buf[0] == 0) {
            read_header = header_after_empty;
            break;
        }
        uint32_t next = dvsysfs_find_optrom_bootcode_versions(buf, sizeof buf, node);
        // A result of 0 means the last image or an invalid one. Example: at 0xF0000 a next of
        // 0x10000 equals 0x100000 - 0xF0000 and ends the walk.
        if (next == 0 || next >= FW_HEADER_AT - offset)
            break;
        offset += next;
    }
    if (!read_header)
        return;
    std::memset(buf, 0, sizeof buf);
    read(FW_HEADER_AT, buf, sizeof(dvapi_firmware_header));
    if (buf[0] == 0)
        return;
    std::span<const uint8_t> h(buf, sizeof(dvapi_firmware_header));
    // A header without the expected signature yields no firmware version, only a trace.
    if (dv_at32(h, offsetof(dvapi_firmware_header, signature)) != DV_FW_HEADER_SIGNATURE) {
        dvtrace(DV_DBG_SYSFS | DV_DBG_ERR, fail_text);
        return;
    }
    node->BIFwVersion[0] = dv_at8(h, offsetof(dvapi_firmware_header, major));
    node->BIFwVersion[1] = dv_at8(h, offsetof(dvapi_firmware_header, minor));
    node->BIFwVersion[2] = dv_at8(h, offsetof(dvapi_firmware_header, subminor));
    // Bit 0x1 marks the firmware version valid; the EFI and FCode cases of
    // dvsysfs_find_optrom_bootcode_versions set 0x2 and 0x4.
    node->BIValid |= 0x1;
}

// Reads one image's version into `node` by its code type. It returns the distance to the next
// image, or 0 on the last image or any failed check.
uint32_t dvsysfs_find_optrom_bootcode_versions(const uint8_t *buf, uint32_t size, EXT_HBA_NODE *node) {
    if (!buf || !node)
        return 0;
    std::span<const uint8_t> b(buf, size);
    if (size < 2 || buf[0] != 0x55 || buf[1] != 0xAA) {
        dvsysfs_trc("> Header failed");
        return 0;
    }
    uint32_t pcir = dv_at16(b, 24);
    // The PCIR pointer at 24 must leave the structure through the indicator byte (pcir + 21)
    // inside `size`. The 64-bit sum keeps a large pointer from wrapping.
    if (size < 26 || static_cast<uint64_t>(pcir) + PCIR_INDICATOR + 1 > size) {
        dvsysfs_trc("> Offset failed");
        return 0;
    }
    if (std::memcmp(buf + pcir, "PCIR", 4) != 0) {
        dvsysfs_trc("> Data failed");
        return 0;
    }
    uint8_t rev_lo = dv_at8(b, pcir + 18), rev_hi = dv_at8(b, pcir + 19);
    // Code type 0 writes text: revision bytes hi 3 and lo 5 become "3.05". Types 1 and 3 store the
    // raw bytes. Other types set nothing, but the chain still moves on.
    switch (dv_at8(b, pcir + 20)) {
    case 0:
        snprintf(reinterpret_cast<char *>(node->OptRomVersion), sizeof node->OptRomVersion, "%d.%02d", rev_hi,
                 rev_lo);
        break;
    case 1:
        node->BIFCodeVersion[0] = rev_hi;
        node->BIFCodeVersion[1] = rev_lo;
        node->BIValid |= 0x4;
        break;
    case 3:
        node->BIEfiVersion[0] = rev_hi;
        node->BIEfiVersion[1] = rev_lo;
        node->BIValid |= 0x2;
        break;
    default: break;
    }
    if (dv_at8(b, pcir + PCIR_INDICATOR) & 0x80)
        return 0;
    // Image length in 512-byte units: a word of 0x40 gives 0x8000.
    return static_cast<uint32_t>(dv_at16(b, pcir + 16)) * 512;
}

void dvsysfs_read_flash_versions(int handle, dvapi_priv_database *port, EXT_HBA_NODE *phba_node) {
    // Only devices of the flash-scan set are scanned, and here an empty chain also skips the
    // firmware header.
    if (!port || !port->phy_info || !phba_node || !dv_id_in_set(DV_SET_FLASH_SCAN, port->phy_info->device_id))
        return;
    dvapi_scan_flash_versions([&](uint32_t off, uint8_t *buf, uint32_t n) { dvsysfs_read_flash(handle, port, off, n, buf, n); },
                  phba_node, false, "dvsysfs_read_flash_versions: Flash FW version read failed");
}

void dvapi_read_flash_versions(int handle, dvapi_priv_database *port, EXT_HBA_NODE *phba_node) {
    dvtrace2(DV_DBG_FLOW, "dvapi_read_flash_versions", ": entered.");
    if (!phba_node)
        return;
    // No device check here, and the firmware header is read even when the chain is empty.
    dvapi_scan_flash_versions([&](uint32_t off, uint8_t *buf, uint32_t n) { dvapi_read_flash(handle, port, off, n, buf, n); },
                  phba_node, true, "dvapi_read_flash_versions: Flash FW version read failed");
}
