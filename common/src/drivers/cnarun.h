// The steps that the whole-flash drivers of the single-image-set converged
// families share: reading the image and the adapter's region layout, the
// validation messages, the plan of region writes cut out of the update buffer,
// each write with the region read before it and compared after it, and the
// closing lines.
//
// These families write the regions the adapter boots from. So that a run
// never stops halfway over an image that could not be written, every planned
// component is measured against its region before the first write; each
// region's bytes are read before its first write and go back when a write
// fails or does not read back as written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/core/sdm_device.h"
#include "common/src/image/ilt.h"
#include "common/src/image/optionromfile.h"
#include "common/src/shell/regionio.h"

constexpr uint32_t CNA_REQUEST_WHOLE = 0xFF;
constexpr int32_t CNA_NOT_ALL_WRITTEN = 34;
// Write results beside the API's statuses.
constexpr uint32_t CNA_PRESERVE_REFUSED = 0xFFFFFF01;  // the BIOS defaults could not be carried over
constexpr uint32_t CNA_READ_FAILED = 0xFFFFFF02;       // the region could not be read before its write

struct CnaRun {
    explicit CnaRun(const char *driverName) : name(driverName) {}
    CnaRun(const CnaRun &) = delete;
    CnaRun &operator=(const CnaRun &) = delete;
    ~CnaRun();

    const char *name;  // the debug lines' prefix
    SDMDevice *dev = nullptr;
    const char *file = "";
    char model[40] = {};
    uint16_t ssdid = 0, ssvid = 0, chipRev = 0;
    uint32_t request = CNA_REQUEST_WHOLE;
    std::vector<uint8_t> image, update;
    SDM_OPT_ROM_LAYOUT *layout = nullptr;
    sHbaIdentifiers ids{};
    MultibootVersions versions{};
    short cardType = -1;
    bool several = false;
    std::string message;  // the run's last line
    // Each written region's bytes as read before its first write.
    std::map<uint32_t, std::vector<uint8_t>> asRead;
};

// Entry, port, image file and layout, in the drivers' order: 0, or the status
// after its line was printed (8, 286, 1, 33, 115, 38, 37).
int32_t CnaOpen(CnaRun &r, SDMDevice *pDevice, const char *file);

// The update buffer for the combine: as large as the image, zero-filled, in
// the storage CnaOpen reserved.
std::span<uint8_t> CnaUpdateBuffer(CnaRun &r);

// The size of the first layout entry of `code` (with `nonzero`, the first one
// whose size is not 0); 0 when there is none.
uint32_t CnaRegionSize(const CnaRun &r, uint32_t code, bool nonzero = false);
bool CnaHasRegion(const CnaRun &r, uint32_t code);

// Reads region `code` whole (until two reads agree) and keeps it as the
// region's bytes as read. 0 or the read's status.
int32_t CnaSnapshot(CnaRun &r, uint32_t code);
// The bytes of region `code` as read before its first write; empty when it
// has not been read.
std::span<const uint8_t> CnaAsRead(const CnaRun &r, uint32_t code);

// A refused image: "Failed" on the validation line, the run's message by the
// status (`chipTexts`: 505 and 507 have their own). Returns the status.
int32_t CnaValidationFailed(CnaRun &r, int32_t status, bool chipTexts);

// "Success" on the validation line, the "Updating Flash" line, the several-ports flag.
void CnaStartWrites(CnaRun &r);

// One planned write: a layout-table entry of the update buffer, the region
// and its size, and what the write buffer holds.
struct CnaStep {
    uint32_t code = 0;
    ILT_Region_t entry{};
    uint32_t size = 0;    // the region's size: the bytes written
    uint32_t buffer = 0;  // the write buffer's size for a carry-over of the BIOS defaults
                          // (the region's unless a family fixes it)
    bool table = false;   // the layout table follows the component
};

// Walks `sequence`: for each code the region's size from the layout (none:
// the code is passed over), then the update buffer's layout-table entries of
// that code for the adapter's card type, while the request is the whole
// image. `take` decides each entry (and may set its buffer and table); it
// logs its own skips.
std::vector<CnaStep> CnaPlan(const CnaRun &r, std::span<const uint32_t> sequence, bool nonzeroSize,
                             const std::function<bool(CnaStep &)> &take);

// The CRBinit (0x70) entry rule of the R7K and Varno plans: an entry that
// names another chip revision is skipped, one that fails the chip check is
// not matched, each with its debug line. True for an entry that may be
// written and for any other code.
bool CnaCrbInitTaken(const CnaRun &r, const CnaStep &s);

// Every step's component (and table) inside the update buffer and inside its
// region and buffer: true; else "Incompatible flash image (Region size
// mismatched)!" becomes the message and false. Nothing has been written then.
bool CnaPlanFits(CnaRun &r, const std::vector<CnaStep> &plan);

// The component of an entry of the update buffer.
std::span<const uint8_t> CnaComponent(const CnaRun &r, const ILT_Region_t &entry);

// One write: shows `label`, builds the buffer (0xFF, the component, the table),
// carries the BIOS defaults of `defaults` over (when not empty, within
// `defaultsMax` bytes), reads the region before its first write and writes it
// with `write`, compared and put back on failure. Prints "Success" or "Failed";
// returns the write's status, CNA_PRESERVE_REFUSED or CNA_READ_FAILED.
uint32_t CnaWriteStep(CnaRun &r, const CnaStep &step, const char *label, std::span<const uint8_t> defaults,
                      uint32_t defaultsMax, const RegionWriter &write);

// True for 0 and "New settings are flashed but not activated".
bool CnaWritten(uint32_t status);

// The plan written in order, a pause of `wait` seconds after each write:
// `write` does one step and returns its status. Each written step is counted,
// with its debug line against `required`; the first failure stops the loop,
// `failed` prints its line and gives the run's flash status. After the loop, a
// pause of `waitAfter` seconds and the count and status debug lines.
struct CnaWriteTally {
    int count = 0;
    int32_t flash = 0;
};
CnaWriteTally CnaWritePlan(CnaRun &r, const std::vector<CnaStep> &plan, int required, uint32_t wait, uint32_t waitAfter,
                           const std::function<uint32_t(const CnaStep &)> &write,
                           const std::function<int32_t(const CnaStep &, uint32_t)> &failed);

// The failing write's own line, before the run's closing line: the BIOS
// defaults that could not be carried over, else CnaWriteFailedLine.
void CnaPrintWriteFailure(const CnaRun &r, uint32_t status);

// The request's region (0xFF without a pending request).
uint32_t CnaRequestRegion();

// Closing lines.
std::string CnaCompletionMessage(const CnaRun &r, bool reboot);
std::string CnaVpdErrorMessage(const CnaRun &r);
// "Unable to complete updating all flash regions (%d of %d) of HBA instance %d (%s)!"
std::string CnaNotAllWritten(const CnaRun &r, int count, int required);
// "Flash update failed with HBA instance %d. Error (0x%x) (%s)!"
std::string CnaWriteFailedLine(const CnaRun &r, uint32_t status);

// Prints the message and the exit log line; returns `flash`.
int32_t CnaEnd(CnaRun &r, int32_t flash, int32_t vpd);

// The driver's debug line, prefixed with its name.
void CnaLog(const CnaRun &r, const char *format, ...) __attribute__((format(printf, 2, 3)));
