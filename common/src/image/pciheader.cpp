// The PCI expansion ROM image chain of a boot-code component.
#include "common/src/image/pciheader.h"

#include <cstring>

#include "common/src/image/bios.h"
#include "common/src/image/efi.h"
#include "common/src/image/fcode.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_ids.h"

namespace {

// How a chain walk ended. complete means the image flagged last was reached. broken means the
// chain left the component or ended without a last image. stopped means the handler declined to go
// on, and that takes precedence only when no bounds failure was seen.
enum class chain_end { complete, broken, stopped };

// The one walk of every whole-chain operation: from the component's first byte,
// each PCI image is handed to `handle` (which answers whether to go on) until the
// image flagged last. An image must lie wholly inside the component.
template <typename Handle> chain_end pci_walk(std::span<const uint8_t> buf, Handle &&handle) {
    // Set by the bounds check below. Once set, the result is broken whatever core_rom_walk
    // reports, so a bad length is never taken for a handler's refusal.
    bool outside = false;
    core_rom_walk_end end = core_rom_walk(
        buf, [&](size_t pos) { return IsThisPciImage(buf.subspan(pos)); },
        [&](const core_rom_image &img) {
            // An image must lie wholly inside the component, and a non-last
            // image of length 0 would be visited again and again.
            if (img.length() > buf.size() - img.offset || (img.length() == 0 && !img.last()))
                return !(outside = true);
            return handle(img);
        });
    // Checked before the switch because the handler returned false to halt the walk, and that
    // alone would otherwise be reported as stopped.
    if (outside) return chain_end::broken;
    switch (end) {
    case core_rom_walk_end::last:
        return chain_end::complete;
    case core_rom_walk_end::stopped:
        return chain_end::stopped;
    default:
        return chain_end::broken;
    }
}

// The image at a position, when it starts with 0x55 0xAA and "PCIR".
bool image_start(std::span<const uint8_t> buf, core_rom_image &img) {
    // Both signatures must match: 0x55 0xAA at the image start and "PCIR" in the PCI data
    // structure read by core_rom_read. Only then is img usable.
    return core_rom_read(buf, 0, img) && CompareSignature(img.header.signature, "\x55\xAA") &&
           CompareSignature(img.data.signature, "PCIR");
}

// True only when a PCI image starts at the buffer's first byte and the given predicate accepts its
// PCI data. A missing signature gives false, never an error.
bool code_type_at(std::span<const uint8_t> buf, uint8_t (*is)(const Pci_Data_t *)) {
    core_rom_image img;
    return image_start(buf, img) && is(&img.data);
}

// Fixed-size text forms of a device id, used as the hardware-type argument of the validators and
// as the device string of the updaters.
struct names {
    char device_string[16];
    char hardware_type[16];
};

// Formats the id as upper-case hex. For example, 0x0714 gives "TRC0714" and "0714". Both fit
// easily in the 16-byte fields.
names names_of(uint16_t deviceID) {
    names n{};
    std::snprintf(n.device_string, sizeof n.device_string, "TRC%04X", deviceID);
    std::snprintf(n.hardware_type, sizeof n.hardware_type, "%04X", deviceID);
    return n;
}

// When dv_id_trc_type reports 20, ValidateBIOS and the NIC FCode check skip the device-id match
// altogether.
bool any_device(uint16_t deviceID) { return dv_id_trc_type(deviceID) == 20; }

}  // namespace

// The codetype and indicator tests below all return 0 for a null pointer, so callers may pass an
// unchecked record.
uint8_t IsBiosImage(const Pci_Data_t *data) { return data && data->codetype == 0; }
uint8_t IsFcodeImage(const Pci_Data_t *data) { return data && data->codetype == 1; }
uint8_t IsPXEImage(const Pci_Data_t *data) { return data && data->codetype == 2; }
uint8_t IsEfiImage(const Pci_Data_t *data) { return data && data->codetype == 3; }
uint8_t IsLastImage(const Pci_Data_t *data) { return data && (data->indicator & CORE_ROM_LAST) != 0; }
// Accepts a PCI data device id of 0 or anything above 3. Values 1 to 3 are rejected, and these are
// the values PrintDataStructure labels as VPD or firmware.
uint8_t IsDriverImage(const Pci_Data_t *data) { return data && (data->did < 1 || data->did > 3); }
uint8_t IsVendorImage(const Pci_Data_t *data) { return data && data->vid == DV_VENDOR_MAKER; }
// The PCI length field counts 512-byte units. For example, imagelength 0x40 gives 0x40 * 512 =
// 32768 bytes. Widening to uint32_t before the multiply keeps large counts from truncating.
uint32_t GetImageLength(const Pci_Data_t *data) { return data ? uint32_t(data->imagelength) * 512u : 0; }
uint32_t GetDataLength(const Pci_Data_t *data) { return data ? data->pcidatalen : 0; }
uint32_t GetDataOffset(const Pci_Header_t *header) { return header ? header->dataoffset : 0; }

// Compares only strlen(value) bytes of the signature. A signature span shorter than that, such as
// 2 bytes checked against "PCIR", gives 0 instead of reading past the span.
uint8_t CompareSignature(std::span<const uint8_t> signature, const char *value) {
    if (!value) return 0;
    size_t n = std::strlen(value);
    return signature.size() >= n && std::memcmp(signature.data(), value, n) == 0 ? 1 : 0;
}

// Stricter than image_start. The image must also pass IsDriverImage and have code type 0 to 3.
// This is the test pci_walk applies at each position it tries.
bool IsThisPciImage(std::span<const uint8_t> buf) {
    // h is zero-initialised, so the first debug line prints zeros when the header cannot be read.
    Pci_Header_t h{};
    bool ok = core_rec_read(buf, 0, h);
    ZELKLogMessage(ZELK_MSG_DEBUG, "IsThisPciImage: 0x%x%x", h.signature[0], h.signature[1]);
    core_rom_image img;
    if (ok && CompareSignature(h.signature, "\x55\xAA")) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "IsThisPciImage: PCI header OK");
        ok = image_start(buf, img);
        if (ok) ZELKLogMessage(ZELK_MSG_DEBUG, "IsThisPciImage: PCI signature OK");
        ok = ok && IsDriverImage(&img.data) && img.data.codetype <= 3;
    } else {
        ok = false;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "IsThisPciImage: return %d", ok);
    return ok;
}

bool IsThisBiosImage(std::span<const uint8_t> buf) { return code_type_at(buf, IsBiosImage); }
bool IsThisEFIImage(std::span<const uint8_t> buf) { return code_type_at(buf, IsEfiImage); }
bool IsThisFcodeImage(std::span<const uint8_t> buf) { return code_type_at(buf, IsFcodeImage); }
bool IsThisPXEImage(std::span<const uint8_t> buf) { return code_type_at(buf, IsPXEImage); }
bool IsThisLastImage(std::span<const uint8_t> buf) { return code_type_at(buf, IsLastImage); }

// Returns the image's byte length from its PCI data, or 0 when the buffer does not begin with a
// signed PCI image.
uint32_t ImageSectorLength(std::span<const uint8_t> buf) {
    core_rom_image img;
    return image_start(buf, img) ? GetImageLength(&img.data) : 0;
}

// On a complete chain, end holds offset plus length of the last image visited, the one flagged
// last. For example, a last image at offset 0x8000 with 0x4000 bytes gives 0xC000. A broken or
// stopped chain yields no value.
std::optional<size_t> GetBootCodeEnd(std::span<const uint8_t> buffer) {
    size_t end = 0;
    if (pci_walk(buffer, [&](const core_rom_image &img) { return end = img.offset + img.length(), true; }) !=
        chain_end::complete)
        return std::nullopt;
    return end;
}

// Fills the outputs as it goes. header is written once read, and data once read, even when a later
// signature, device-id or code-type check makes the result false.
bool GetHeaderAndData(std::span<const uint8_t> buf, Pci_Header_t *header, Pci_Data_t *data) {
    core_rom_image img;
    if (!header || !data || !core_rec_read(buf, 0, img.header)) return false;
    *header = img.header;
    if (!CompareSignature(img.header.signature, "\x55\xAA")) return false;
    if (!core_rec_read(buf, img.header.dataoffset, img.data)) return false;
    *data = img.data;
    return CompareSignature(img.data.signature, "PCIR") && IsDriverImage(data) && data->codetype <= 3;
}

// ---------------------------------------------------------------------------
// Validators

namespace {

// FCoE and iSCSI boot code: EFI and FCode images are judged, BIOS and PXE not.
bool validate_fcoe_like(const char *name, bool iscsi, std::span<const uint8_t> buf, uint16_t deviceID) {
    // The 16-byte hardware_type text of the device id is what ValidateEFI and validateFCode
    // receive.
    names n = names_of(deviceID);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Entry for %s!", name, n.hardware_type);
    chain_end end = pci_walk(buf, [&](const core_rom_image &img) {
        std::span<const uint8_t> image = buf.subspan(img.offset, img.length());
        // BIOS images are accepted unread. PXE images fall through every branch and are accepted
        // too.
        if (IsBiosImage(&img.data)) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Validate BIOS Image Done", name);
        } else if (IsEfiImage(&img.data)) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Validate EFI Image", name);
            // Only BOOTIMG_NO_HEADER from ValidateEFI fails the walk. Any other result lets the
            // chain continue.
            if (ValidateEFI(image, n.hardware_type, 0) == BOOTIMG_NO_HEADER) {
                ZELKLogMessage(ZELK_MSG_DEBUG, iscsi ? "%s: Invalid data signature!" : "%s: Invalid PCI data signature!",
                               name);
                return false;
            }
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Validate EFI Image Done", name);
        } else if (IsFcodeImage(&img.data)) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Validate FCODE Image", name);
            // validateFCode rejects the chain on BOOTIMG_NO_HEADER or BOOTIMG_FCODE_MISMATCH.
            // Other results pass.
            int r = validateFCode(image, n.hardware_type, 0, 0);
            if (r == BOOTIMG_NO_HEADER) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Invalid PCI data signature!", name);
                return false;
            }
            if (r == BOOTIMG_FCODE_MISMATCH) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: SSIDs do not match!", name);
                return false;
            }
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Validate FCODE Image Done", name);
        }
        return true;
    });
    // A stopped walk means the handler already logged its own reason, so only the last-image
    // message follows. The iscsi flag changes logging only, never the result.
    if (end == chain_end::complete) return true;
    if (end == chain_end::broken && iscsi) ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Invalid PCI header!", name);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Last Image not found\n", name);
    return false;
}

}  // namespace

bool ValidateFCoEPciHeaders(std::span<const uint8_t> buf, uint16_t deviceID) {
    return validate_fcoe_like("ValidateFCoEPciHeaders", false, buf, deviceID);
}

bool ValidateiSCSIPciHeaders(std::span<const uint8_t> buf, uint16_t deviceID) {
    return validate_fcoe_like("ValidateiSCSIPciHeaders", true, buf, deviceID);
}

// Returns BIOS_NO_IMAGE when the signatures are absent, 0 for the wildcard device type, and
// otherwise 0 only when the PCI data device id equals deviceID.
uint8_t ValidateBIOS(std::span<const uint8_t> buf, uint16_t deviceID) {
    core_rom_image img;
    if (!image_start(buf, img)) return BIOS_NO_IMAGE;
    if (any_device(deviceID)) return 0;
    return img.data.did == deviceID ? 0 : BOOTIMG_NOT_FOR_ADAPTER;
}

bool ValidateNICPciHeaders(std::span<const uint8_t> buf, uint16_t deviceID) {
    constexpr const char *name = "ValidateNICPciHeaders";
    names n = names_of(deviceID);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Entry for %s!", name, n.hardware_type);
    chain_end end = pci_walk(buf, [&](const core_rom_image &img) {
        std::span<const uint8_t> image = buf.subspan(img.offset, img.length());
        // BIOS and PXE images share ValidateBIOS. Any nonzero result other than BIOS_NO_IMAGE is
        // logged as an SSID failure.
        if (IsBiosImage(&img.data) || IsPXEImage(&img.data)) {
            const char *kind = IsBiosImage(&img.data) ? "BIOS" : "PXE";
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Validating NIC/%s Image...", name, kind);
            uint8_t r = ValidateBIOS(image, deviceID);
            if (r == BIOS_NO_IMAGE) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Invalid BIOS Boot code", name);
                return false;
            }
            if (r != 0) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Invalid SSID", name);
                return false;
            }
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: NIC/%s Image OK", name, kind);
        } else if (IsEfiImage(&img.data)) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Validating NIC/EFI Image...", name);
            if (ValidateEFI(image, n.hardware_type, 0) == BOOTIMG_NO_HEADER) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Invalid PCI data signature!", name);
                return false;
            }
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: NIC/EFI Image OK", name);
        } else if (IsFcodeImage(&img.data)) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Validating NIC/FCODE Image...", name);
            // Both ids are printed as four lower-case hex digits, so the string compare is
            // equivalent to comparing the 16-bit values. Eight bytes hold the four digits and the
            // terminator.
            char mine[8], theirs[8];
            std::snprintf(theirs, sizeof theirs, "%04x", img.data.did);
            std::snprintf(mine, sizeof mine, "%04x", deviceID);
            if (!any_device(deviceID) && std::strcmp(mine, theirs) != 0) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Invalid SSID", name);
                return false;
            }
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: NIC/FCODE Image OK", name);
        }
        return true;
    });
    if (end == chain_end::complete) return true;
    if (end == chain_end::broken) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: [ERROR] Invalid PCI Image...", name);
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Last Image not found\n", name);
    }
    return false;
}

// Checks structure only. Every image is accepted, so the result depends solely on the chain
// reaching its last image within the buffer.
bool ValidateNICPartitionPciHeaders(std::span<const uint8_t> buf, uint16_t deviceID) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateNICPartitionHeaders: Entry for %s!", names_of(deviceID).hardware_type);
    if (pci_walk(buf, [](const core_rom_image &) { return true; }) == chain_end::complete) return true;
    ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateNICPartitionHeaders: Last Image not found\n");
    return false;
}

// ---------------------------------------------------------------------------
// Personalisers

namespace {

// Selects the updater variant and log wording. With iscsi set, updater error codes are passed back
// unchanged instead of being mapped to BOOTIMG_UNKNOWN_DEVICE.
struct personaliser {
    const char *name;
    bool iscsi;
};

uint8_t personalise(const personaliser &p, std::span<uint8_t> buf, uint32_t ssvid, uint32_t ssdid, uint16_t deviceID,
                    const char *model) {
    names n = names_of(deviceID);
    // The model area holds 17 characters; a longer text is cut there.
    char text[BIOS_MODEL_MAX + 1] = {};
    if (model) std::strncpy(text, model, BIOS_MODEL_MAX);
    if (!p.iscsi) ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Entry for %s!", p.name, n.device_string);

    // Holds the error for the image that halted the walk. It is overwritten by 0 on a complete
    // chain and by PCI_CHAIN_BROKEN on a broken one.
    uint8_t result = 0;
    chain_end end = pci_walk(buf, [&](const core_rom_image &img) {
        // A writable view into buf itself, so each updater patches the component in place.
        std::span<uint8_t> image = buf.subspan(img.offset, img.length());
        if (IsBiosImage(&img.data)) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Updating BIOS Image", p.name);
            int r = p.iscsi ? UpdateiSCSIImage(ssdid, ssvid, image, text, n.device_string, 0)
                            : UpdateImage(ssdid, ssvid, image, text, n.device_string, 0);
            if (r != 0) {
                ZELKLogMessage(ZELK_MSG_DEBUG, p.iscsi ? "%s: [ERROR] ERROR_UNKNOWN_HBA"
                                                       : "%s: Unable to update BIOS boot code",
                               p.name);
                result = static_cast<uint8_t>(p.iscsi ? r : int(BOOTIMG_UNKNOWN_DEVICE));
                return false;
            }
            // Order matters here. The checksum is recomputed only after the update has changed the
            // image bytes, and Validate then checks the image, checksum included, before the walk
            // moves on.
            if (!ComputeChecksum(true, image, 0)) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Unable to Compute Checksum for BIOS", p.name);
                result = BOOTIMG_BAD_CHECKSUM;
                return false;
            }
            int v = Validate(image, n.hardware_type, 0);
            if (v != 0) {
                if (p.iscsi)
                    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Unable to Validate for BIOS", p.name);
                else
                    ZELKLogMessage(ZELK_MSG_DEBUG, v == BOOTIMG_BAD_CHECKSUM ? "%s: invalid BIOS checksum!"
                                                                             : "%s: Invalid BIOS SSIDs!",
                                   p.name);
                result = static_cast<uint8_t>(v);
                return false;
            }
            if (!p.iscsi)
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: BIOS image header/data updated successfully.", p.name);
        } else if (IsPXEImage(&img.data)) {
            // PXE images are left untouched but do not halt the walk.
            if (!p.iscsi) ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Not Updating PXE Image", p.name);
        } else if (IsEfiImage(&img.data) || IsFcodeImage(&img.data)) {
            // EFI and FCode images take the same path with different updaters. No checksum step or
            // Validate call follows for them.
            bool efi = IsEfiImage(&img.data);
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           efi ? "%s: Updating EFI Image" : (p.iscsi ? "%s: Updating FCODE Image" : "%s: Updating FCode"),
                           p.name);
            int r = efi ? UpdateImageEFI(ssdid, ssvid, image, n.device_string, 0)
                        : updateImageFCode(ssdid, ssvid, image, n.device_string, 0);
            if (r != 0) {
                if (p.iscsi)
                    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: [ERROR] ERROR_UNKNOWN_HBA", p.name);
                else
                    ZELKLogMessage(ZELK_MSG_DEBUG, efi ? "%s: Unable to update EFI boot code"
                                                       : "%s: Unable to update FCode boot code",
                                   p.name);
                result = static_cast<uint8_t>(p.iscsi ? r : int(BOOTIMG_UNKNOWN_DEVICE));
                return false;
            }
            if (p.iscsi)
                ZELKLogMessage(ZELK_MSG_DEBUG, efi ? "%s: Updating EFI Image Done" : "%s: Updating FCODE Image Done",
                               p.name);
            else
                ZELKLogMessage(ZELK_MSG_DEBUG, efi ? "%s: EFI image header updated successfully."
                                                   : "%s: FCode image header updated successfully.",
                               p.name);
        }
        return true;
    });
    // On a stopped walk neither branch runs, so the caller receives the code the handler stored.
    if (end == chain_end::complete) {
        ZELKLogMessage(ZELK_MSG_DEBUG, p.iscsi ? "%s: Last Image Udpated" : "%s: Last Image Updated", p.name);
        result = 0;
    } else if (end == chain_end::broken) {
        if (p.iscsi) ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Invalid PCI header!", p.name);
        result = PCI_CHAIN_BROKEN;
    }
    if (!p.iscsi) ZELKLogMessage(ZELK_MSG_DEBUG, "%s: return %d", p.name, result);
    return result;
}

}  // namespace

uint8_t UpdateAllPciHeaders(std::span<uint8_t> buf, uint32_t ssvid, uint32_t ssdid, uint16_t deviceID,
                            const char *model) {
    return personalise({"UpdateAllPciHeaders", false}, buf, ssvid, ssdid, deviceID, model);
}

uint8_t UpdateiSCSIPciHeaders(std::span<uint8_t> buf, uint32_t ssvid, uint32_t ssdid, uint16_t deviceID,
                              const char *model) {
    return personalise({"UpdateiSCSIPciHeaders", true}, buf, ssvid, ssdid, deviceID, model);
}

// ---------------------------------------------------------------------------
// File header reader and printout

namespace {

// Reads exactly sizeof(T) raw bytes and decodes them with core_rec_read. A short read, such as at
// end of file, returns false before any decode.
template <typename T> bool read_record(FILE *fp, T &rec) {
    uint8_t raw[sizeof(T)];
    return std::fread(raw, 1, sizeof raw, fp) == sizeof raw && core_rec_read(std::span<const uint8_t>(raw), 0, rec);
}

// Logs the reason as an error and returns false, so each failed step in GetFileImageHeader takes
// one line.
bool fail(const char *text) {
    ZELKLogMessage(ZELK_MSG_ERROR, "%s", text);
    return false;
}

}  // namespace

// Same two-signature check as GetHeaderAndData, read from a file. The data structure is found at
// start plus the header's data offset. A negative start is rejected before seeking. header is
// already written when its signature check fails.
bool GetFileImageHeader(FILE *fp, Pci_Header_t *header, Pci_Data_t *data, long start) {
    if (!fp || !header || !data) return false;
    if (start < 0 || std::fseek(fp, start, SEEK_SET) != 0) return fail("Failed to wind file to header!");
    if (!read_record(fp, *header)) return fail("Failed to read header from file!");
    if (!CompareSignature(header->signature, "\x55\xAA")) return fail("Failed to recognize header signature!");
    if (std::fseek(fp, start + long(header->dataoffset), SEEK_SET) != 0) return fail("Failed to wind file to data!");
    if (!read_record(fp, *data)) return fail("Failed to read data from file!");
    if (!CompareSignature(data->signature, "PCIR")) return fail("Failed to recognize data signature!");
    return true;
}

// The header argument is ignored. Only the PCI data record is printed.
void PrintDataStructure(const Pci_Header_t *, const Pci_Data_t *p, int image) {
    if (!p) return;
    // The two label tables are indexed only when the value is 0 to 3. Larger device ids or code
    // types print an empty label.
    static const char *const kDevice[] = {"", "(VPD data)", "(jbxx firmware)", "(jcxx firmware)"};
    static const char *const kCode[] = {"(Intel X86 PC compatible)", "(PCI Open firmware)", "(PA RISC)",
                                        "(EFI driver)"};
    ZELKLogMessage(ZELK_MSG_DEBUG, "Image %d  %s", image, IsLastImage(p) ? "(Last)" : "(More)");
    ZELKLogMessage(ZELK_MSG_DEBUG, "Signature %.4s", reinterpret_cast<const char *>(p->signature));
    ZELKLogMessage(ZELK_MSG_DEBUG, "Vendor Id %04X", p->vid);
    ZELKLogMessage(ZELK_MSG_DEBUG, "Device Id %04X %s", p->did, p->did <= 3 ? kDevice[p->did] : "");
    // Prints revisionlevel[1] first, then revisionlevel[0], as two two-digit numbers.
    ZELKLogMessage(ZELK_MSG_DEBUG, "Revision  %02d.%02d", p->revisionlevel[1], p->revisionlevel[0]);
    ZELKLogMessage(ZELK_MSG_DEBUG, "Length    %u bytes", GetImageLength(p));
    ZELKLogMessage(ZELK_MSG_DEBUG, "Code Type %02x  %s", p->codetype, p->codetype <= 3 ? kCode[p->codetype] : "");
}
