// The legacy region update and the standard BIOS update over the real device
// API and simulated adapters: what reaches the flash, in which order, what
// stays, and the lines and statuses of each refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_runtime.h"
#include "common/src/drivers/familydrv.h"
#include "common/src/image/bios.h"
#include "common/src/shell/biosupdate.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/legacyupdate.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/userrequest.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "tests/src/log_capture.h"
#include "tests/src/shell/shell_fixtures.h"
#include "tests/tmp_workdir.h"

namespace {

using dvsim::Bytes;
using dvsim::RomImage;
using dvsim::RomKind;

constexpr uint8_t kOld = 0x5A;  // what the adapter's flash holds before an update

std::string hex(const Bytes &b) {
    std::string s;
    char h[3];
    for (uint8_t v : b) {
        std::snprintf(h, sizeof h, "%02x", v);
        s += h;
    }
    return s;
}

// One adapter of the given chip, flash and board, with `ports` functions. The
// jfxx flash carries its flash layout table (the regions the legacy update
// knows; its boot code is written as 512 KiB, two copies of 256 KiB); the newer chips keep the subsystem IDs at 504 of a 512-byte NVRAM,
// the older at 125 of 256 bytes.
std::string adapter(uint16_t device, uint32_t flash, const char *transport, uint16_t ssdid = 0x0141,
                    uint16_t ssvid = 0xC3D5, int ports = 2) {
    const bool older = device < 0x7200;
    char ids[9];
    std::snprintf(ids, sizeof ids, "%02x%02x%02x%02x", ssvid & 0xFF, ssvid >> 8, ssdid & 0xFF, ssdid >> 8);
    std::string regions;
    if (device == 0x7380 || device == 0x7381)
        regions = R"(, "regions": [ { "code": "0xFF", "start": "0", "size": "0x200000" },
            { "code": "0x07", "start": "0", "size": "0x80000" },
            { "code": "0x01", "start": "0x80000", "size": "0x40000" }, { "code": "0x12", "start": "0xC0000", "size": "0x20000" } ])";
    char flash_text[160];
    std::snprintf(flash_text, sizeof flash_text, R"("flash": { "size": "0x%x", "sector_size": "0x10000", "fill": "0x%02x" )",
                  flash, kOld);
    char dev[96];
    std::snprintf(dev, sizeof dev, R"("model_name": "DV%04X", "device_id": "0x%04x", )", device, device);
    const std::string head = std::string(R"({ "serial_num": "DVL0000001", )") + dev + R"("transport": ")" + transport +
                             R"(", )" + flash_text + regions + R"( }, "nvram": { "size": )" + (older ? "256" : "512") +
                             R"(, "fill": 0, "offset": )" + (older ? "250" : "504") + R"(, "hex": ")" +
                             (older ? "" : ids) + R"(" }, "vpd": ")" + hex(dvsim::build_vpd({})) + R"(", "functions": [)";
    std::string s = head;
    for (int p = 1; p <= ports; ++p) {
        char f[200];
        std::snprintf(f, sizeof f, R"(%s{ "pci": "0000:05:00.%d", "wwnn": "20:00:00:0e:1e:05:00:0%d",
            "wwpn": "21:00:00:0e:1e:05:00:0%d" })",
                      p > 1 ? "," : "", p - 1, p, p);
        s += f;
    }
    return s + "] }";
}

RomImage common_bios(uint16_t device, uint8_t type_code) {
    RomImage r;
    r.kind = RomKind::CommonBios;
    r.device = device;
    char hw[8];
    std::snprintf(hw, sizeof hw, "%04X", device);
    r.hw_type = hw;
    r.type_code = type_code;
    return r;
}

// A multiboot image of the older adapters: a boot-code chain at 0, firmware
// bytes from 0x80000 on.
Bytes legacy_image(std::vector<RomImage> chain, size_t size) {
    dvsim::Chain c;
    c.images = std::move(chain);
    c.locator = false;
    Bytes b = dvsim::build_chain(c);
    b.resize(size, 0xFF);
    for (size_t i = LEGACY_FIRMWARE_OFFSET; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

void write_file(const std::string &name, const Bytes &b) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// The simulator, the adapter database and the ordered list over one fleet.
class Engine {
public:
    explicit Engine(const std::string &adapters)
        : sim_(std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(R"({"adapters":[)" + adapters + "]}"))) {
        CoreInitialize();
        CoreSetTargestLUNDiscoveryOption(0);
        CoreInitializeDevices();
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
    }
    ~Engine() {
        freeUserOptionROMReq();
        CloneFreeZELKDeviceList(g_ZELKDeviceList);
        g_ZELKDeviceList = nullptr;
        RemoveAllAdaptersFromAdapterList();
        RemoveAllDevicesFromMyDeviceList();
        CoreUninitialize();
        CoreSetTargestLUNDiscoveryOption(1);
    }
    SDMDevice *port(size_t i = 0) const {
        SDMDevice *d = GetMyDeviceList()->firstDevice;
        while (i-- && d) d = d->next;
        return d;
    }
    dvsim::Sim &sim() { return *sim_; }
    dvsim::FlashModel &flash() { return sim_->flash("0000:05:00.0"); }
    std::vector<std::pair<uint32_t, uint32_t>> writes() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const dvsim::FlashOp &w : flash().writes()) out.emplace_back(w.offset, w.size);
        return out;
    }

private:
    std::unique_ptr<dvsim::Sim> sim_;
};

// Runs the legacy update as the update loop does: the request recorded first.
int32_t legacy(SDMDevice *d, const char *file) {
    addUserOptionROMRequest("all", file);
    return OptionROMRegionUpdate(d, file);
}

bool all_old(const Bytes &b) {
    for (uint8_t v : b)
        if (v != kOld) return false;
    return true;
}

// The three legacy layouts: what is written, where, and what stays the adapter's.
TEST(LegacyRegionUpdate, WritesTheLayoutsRegionsAndKeepsTheRestOfTheRegion) {
    struct Case {
        const char *what;
        uint16_t device;
        uint32_t flash;
        const char *transport;
        uint8_t type_code;
        std::vector<std::pair<uint32_t, uint32_t>> writes;  // offset, size in flash
        uint32_t kept_from;                                  // the adapter's bytes from here to the write's end
        uint32_t kept_to;
    };
    const Case cases[] = {
        {"jfxx: regions 7 and 1", 0x7380, 0x200000, "ioctl-new", 0x20, {{0, 0x80000}, {0x80000, 0x40000}}, 0x90000,
         0xC0000},
        {"jdxx: regions 7 and 1", 0x7250, 0x100000, "ioctl-new", 0x12, {{0, 0x40000}, {0x80000, 0x80000}}, 0x90000,
         0x100000},
        {"chip type 5: region 5", 0x7123, 0x100000, "sysfs", 0x05, {{0, 0x100000}}, 0x90000, 0x100000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TmpWorkDir dir;
        Engine e(adapter(c.device, c.flash, c.transport));
        ASSERT_NE(e.port(), nullptr);
        const Bytes image = legacy_image({common_bios(c.device, c.type_code)}, 0x90000);
        const Bytes before = e.flash().snapshot();
        write_file("image.mbi", image);
        LogCapture log(false);
        EXPECT_EQ(legacy(e.port(), "image.mbi"), 0);
        EXPECT_EQ(e.writes(), c.writes);
        EXPECT_TRUE(log.has("Flash update complete. Changes have been saved to adapter.\n")) << log.text();
        // The common BIOS image carries the adapter's model and board now.
        const Bytes rom = e.flash().read(0, 0x200);
        bios_image_t img;
        std::memcpy(&img, rom.data(), sizeof img);
        char model[8];
        std::snprintf(model, sizeof model, "DV%04X", c.device);
        EXPECT_EQ(std::string(img.model, std::strlen(model)), model);
        EXPECT_EQ(img.ssvid, c.device < 0x7200 ? 0 : 0xC3D5);  // the older NVRAM carries no IDs here
        // The firmware lands from 0x80000; beyond the image the adapter's bytes stay.
        if (c.writes.back().first + c.writes.back().second > 0x80000) {
            EXPECT_EQ(e.flash().read(0x80000, 0x10000), Bytes(image.begin() + 0x80000, image.end()));
        }
        EXPECT_TRUE(all_old(e.flash().read(c.kept_from, c.kept_to - c.kept_from)));
        EXPECT_EQ(e.flash().read(c.kept_to, c.flash - c.kept_to), Bytes(before.begin() + c.kept_to, before.end()));
    }
}

// A two-port adapter of chip type 8 or above names its ports in the progress line.
TEST(LegacyRegionUpdate, ProgressLineOfAMultiPortAdapter) {
    struct Case {
        int ports;
        const char *line;
    };
    const Case cases[] = {
        {2, "Updating Flash on HBA port(s) -   DV7380. Please wait...\n"},
        {1, "Updating Flash on HBA instance 0 -   DV7380. Please wait...\n"},
    };
    for (const Case &c : cases) {
        testsupport::TmpWorkDir dir;
        Engine e(adapter(0x7380, 0x200000, "ioctl-new", 0x0141, 0xC3D5, c.ports));
        write_file("image.mbi", legacy_image({common_bios(0x7380, 0x20)}, 0x90000));
        LogCapture log(false);
        EXPECT_EQ(legacy(e.port(), "image.mbi"), 0);
        EXPECT_TRUE(log.has(c.line)) << log.text();
    }
}

// Each image the update refuses: its line, its status, and not one write.
TEST(LegacyRegionUpdate, RefusedImagesWriteNothing) {
    RomImage no_header = common_bios(0x7380, 0x20);
    no_header.bad_rom_signature = true;
    RomImage no_pcir = common_bios(0x7380, 0x20);
    no_pcir.bad_pcir = true;
    RomImage zero_length = common_bios(0x7380, 0x20);
    zero_length.last = false;
    zero_length.length_field = 0;
    RomImage plain = common_bios(0x7380, 0x20);
    plain.kind = RomKind::Bios;
    RomImage not_last = common_bios(0x7380, 0x20);
    not_last.last = false;
    struct Case {
        const char *what;
        Bytes image;
        int32_t status;
        const char *line;
    };
    const std::string wrong_size =
        "image.mbi is not an acceptable flash data file for this HBA (Instance 0 - DV7380), wrong size!";
    const std::string not_for = "Incorrect flash image for HBA instance 0 (DV7380)(ssdid=0x141 ssvid=0xc3d5)!";
    const Case cases[] = {
        {"no ROM header", legacy_image({no_header}, 0x90000), 22, "File image.mbi does not have valid signature header!"},
        {"no data structure", legacy_image({no_pcir}, 0x90000), 23, "File image.mbi does not have valid signature data!"},
        {"a non-last image of length 0", legacy_image({zero_length}, 0x90000), 22,
         "File image.mbi does not have valid signature header!"},
        {"a chain that runs into the firmware", legacy_image({not_last}, 0x90000), 22,
         "File image.mbi does not have valid signature header!"},
        {"a common image of another type code", legacy_image({common_bios(0x7380, 0x21)}, 0x90000), 10, not_for.c_str()},
        {"no common image for the device", legacy_image({plain}, 0x90000), 10, not_for.c_str()},
        {"exactly 1 MiB", legacy_image({common_bios(0x7380, 0x20)}, 0x100000), 32, wrong_size.c_str()},
        {"larger than the whole flash region", legacy_image({common_bios(0x7380, 0x20)}, 0x200001), 32,
         wrong_size.c_str()},
        // A 128 KiB file asks for region 0, which the layout does not list.
        {"a 128 KiB file", legacy_image({common_bios(0x7380, 0x20)}, 0x20000), 32, wrong_size.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TmpWorkDir dir;
        Engine e(adapter(0x7380, 0x200000, "ioctl-new"));
        write_file("image.mbi", c.image);
        LogCapture log(false);
        EXPECT_EQ(legacy(e.port(), "image.mbi"), c.status);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_TRUE(e.writes().empty());
    }
    testsupport::TmpWorkDir dir;
    Engine e(adapter(0x7380, 0x200000, "ioctl-new"));
    LogCapture log(false);
    EXPECT_EQ(OptionROMRegionUpdate(e.port(), "missing.mbi"), 1);
    EXPECT_TRUE(log.has("Unable to open boot/multi-boot image file (missing.mbi)!"));
}

// The "ZEDC" board takes its expansion firmware from the image too; an image
// that does not reach it is refused before anything is written.
TEST(LegacyRegionUpdate, ZedcBoardWritesTheExpansionFirmware) {
    testsupport::TmpWorkDir dir;
    Engine e(adapter(0x7380, 0x200000, "ioctl-new", 0x0B80));
    Bytes image = legacy_image({common_bios(0x7380, 0x20)}, 0xE0000);
    write_file("short.mbi", Bytes(image.begin(), image.begin() + 0xC8000));
    write_file("unmarked.mbi", image);
    std::memcpy(image.data() + LEGACY_ZEDC_OFFSET, "ZEDC", 4);
    write_file("image.mbi", image);
    {
        LogCapture log(false);
        EXPECT_EQ(legacy(e.port(), "short.mbi"), 32);
        EXPECT_EQ(legacy(e.port(), "unmarked.mbi"), 32);
        EXPECT_TRUE(e.writes().empty());
    }
    LogCapture log(false);
    EXPECT_EQ(legacy(e.port(), "image.mbi"), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> order = {{0, 0x80000}, {0x80000, 0x40000}, {0xC0000, 0x20000}};
    EXPECT_EQ(e.writes(), order);
    EXPECT_EQ(e.flash().read(0xC0000, 0x20000), Bytes(image.begin() + 0xC0000, image.begin() + 0xE0000));
}

// Scripted answers of the device API that the simulator does not give.
struct Script {
    static inline int writes = 0;
    static inline uint32_t answer_at = 0;  // the write (1-based) that answers `answer`
    static inline uint32_t answer = 0;
    static inline bool empty_layout = false;
    static inline uint32_t big_region_one = 0;
};

SD_UINT32 scripted_update_ex(int dev, SD_UINT16 reset, SD_PUINT8 b, SD_UINT32 n, SD_UINT32 region) {
    ++Script::writes;
    if (Script::answer_at == uint32_t(Script::writes) && Script::answer != 0x20000100) return Script::answer;
    SD_UINT32 st = SDUpdateOptionRomEx(dev, reset, b, n, region);
    return st == 0 && Script::answer_at == uint32_t(Script::writes) ? Script::answer : st;
}

SD_UINT32 scripted_layout(int dev, SD_UINT32 port, PSDM_OPT_ROM_LAYOUT l) {
    SD_UINT32 st = SDGetOptionRomLayout(dev, port, l);
    if (Script::empty_layout) {
        l->NoOfRegions = 0;
        return 0;
    }
    if (Script::big_region_one && st == 0)
        for (SD_UINT32 i = 0; i < l->NoOfRegions; ++i)
            if (l->Region[i].Region == 1) l->Region[i].Size = Script::big_region_one;
    return st;
}

const region_api_calls kScripted = {scripted_update_ex, SDUpdateOptionRomEx2, scripted_layout,
                                    SDOnlineActivateFlashUpdate};

class ScriptedApi : public testing::Test {
protected:
    void SetUp() override {
        Script::writes = 0;
        Script::answer_at = Script::answer = 0;
        Script::empty_layout = false;
        Script::big_region_one = 0;
        region_api_install(&kScripted);
    }
    void TearDown() override { region_api_install(nullptr); }
};

// What the device API answers decides the result; nothing counts as written
// that was not.
TEST_F(ScriptedApi, AnswersOfTheWritesAndTheLayout) {
    struct Case {
        const char *what;
        uint32_t answer_at, answer;
        bool empty_layout;
        uint32_t big_region_one;
        int32_t status;
        const char *line;
        size_t writes;
    };
    const Case cases[] = {
        {"the last write not activated", 2, 0x20000100, false, 0, 201,
         "Flash update complete. Changes have been saved to adapter and a reboot is required.", 2},
        {"the first write not activated", 1, 0x20000100, false, 0, 201,
         "Flash update complete. Changes have been saved to adapter and a reboot is required.", 2},
        {"the second write fails after a good first", 2, 0x20000066, false, 0, 34,
         "Flash update failed with HBA instance 0. Error (0x20000066)", 1},
        {"the first write fails", 1, 0x20000067, false, 0, 34, "Flash update failed with HBA instance 0. Error (0x20000067)",
         0},
        {"a layout without regions", 0, 0, true, 0, 37, "No valid flash update region found!", 0},
        {"a region beyond the whole flash", 0, 0, false, 0x200000, 32, "wrong size!", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script::writes = 0;
        Script::answer_at = c.answer_at;
        Script::answer = c.answer;
        Script::empty_layout = c.empty_layout;
        Script::big_region_one = c.big_region_one;
        testsupport::TmpWorkDir dir;
        Engine e(adapter(0x7380, 0x200000, "ioctl-new"));
        const Bytes before = e.flash().snapshot();
        write_file("image.mbi", legacy_image({common_bios(0x7380, 0x20)}, 0x90000));
        LogCapture log(false);
        EXPECT_EQ(legacy(e.port(), "image.mbi"), c.status);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        // A refused write puts back what the region held; only whole regions change.
        size_t landed = 0;
        for (const dvsim::FlashOp &w : e.flash().writes()) landed += w.offset == 0 || w.offset == 0x80000;
        EXPECT_GE(landed, c.writes);
        if (c.writes == 0) {
            EXPECT_EQ(e.flash().snapshot(), before);
        }
    }
}

// The adapter's region cannot be read: nothing is written rather than zeros
// beyond the image.
TEST(LegacyRegionUpdate, UnreadableRegionWritesNothing) {
    testsupport::TmpWorkDir dir;
    Engine e(adapter(0x7380, 0x200000, "ioctl-new"));
    write_file("image.mbi", legacy_image({common_bios(0x7380, 0x20)}, 0x90000));
    e.sim().faults().add("optrom.read", dvsim::Fault::error(5));
    LogCapture log(false);
    EXPECT_EQ(legacy(e.port(), "image.mbi"), 34);
    EXPECT_TRUE(log.has("Unable to read the flash of HBA instance 0")) << log.text();
    EXPECT_TRUE(e.writes().empty());
}

// The request's region rules of the image check, on a copy of the image.
TEST(LegacyImageCheck, RegionRules) {
    struct Case {
        const char *what;
        uint32_t region;
        size_t size;
        const char *chip_device;  // PCI device ID as hex
        int32_t result;
        uint32_t region_after;
    };
    const Case cases[] = {
        {"region 0 is the whole image", 0, 0x90000, "7380", 0, 0xFF},
        {"another region is the whole image", 3, 0x90000, "7380", 0, 0xFF},
        {"whole image of exactly 1 MiB", 0xFF, 0x100000, "7380", 32, 0xFF},
        {"boot code of 256 KiB", 7, 0x40000, "7380", 0, 7},
        {"boot code of another size", 7, 0x30000, "7380", 31, 7},
        {"firmware larger than 256 KiB", 1, 0x40001, "7380", 30, 1},
        {"firmware for a chip without firmware files", 1, 0x20000, "7240", 27, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t device = static_cast<uint16_t>(std::stoul(c.chip_device, nullptr, 16));
        Bytes image = legacy_image({common_bios(device, device == 0x7380 ? 0x20 : 0x10)}, c.size);
        ASSERT_EQ(addUserOptionROMRequest(nullptr, nullptr), 0);
        getUserOptionROMReq()->Region = c.region;
        EXPECT_EQ(validateUpdateMultibootOptionROM(0x0141, 0xC3D5, image.data(), uint32_t(image.size()), "DV",
                                                   device, 0),
                  c.result);
        EXPECT_EQ(getUserOptionROMReq()->Region, c.region_after);
        freeUserOptionROMReq();
    }
}

// ---------------------------------------------------------------------------
// The standard BIOS update.

Bytes bios_file(std::vector<RomImage> chain, size_t size) {
    dvsim::Chain c;
    c.images = std::move(chain);
    c.locator = false;
    Bytes b = dvsim::build_chain(c);
    b.resize(size, 0x11);
    return b;
}

RomImage plain_bios(uint16_t device) {
    RomImage r;
    r.kind = RomKind::Bios;
    r.device = device;
    char hw[8];
    std::snprintf(hw, sizeof hw, "%04X", device);
    r.hw_type = hw;
    return r;
}

// The older adapters take the file as a 128 KiB boot flash; what does not fit
// them or cannot be read is refused with its line and nothing written.
TEST(StandardBiosUpdate, FilesAndTheirOutcome) {
    RomImage fcode = plain_bios(0x7120);
    fcode.kind = RomKind::FCode;
    struct Case {
        const char *what;
        uint16_t device;
        Bytes file;
        int32_t status;
        const char *line;
        bool written;
    };
    const Case cases[] = {
        {"a 128 KiB file for chip type 2", 0x7120, bios_file({plain_bios(0x7120)}, 0x20000), 0,
         "Flash update complete. Changes have been saved to adapter and a reboot is required.", true},
        {"a 64 KiB file for chip type 7", 0x7131, bios_file({plain_bios(0x7131)}, 0x10000), 0,
         "Updating Flash on HBA instance 0 -   DV7131. Please wait...", true},
        {"an image for another chip", 0x7121, bios_file({plain_bios(0x7120)}, 0x20000), 10,
         "Incorrect flash image for HBA instance 0 (DV7121)(ssdid=0x0 ssvid=0x0)!", false},
        {"FCode first, no common image", 0x7120, bios_file({fcode}, 0x20000), 1,
         "Unable to access file bios.bin (Read error) !", false},
        {"one byte over 128 KiB", 0x7120, bios_file({plain_bios(0x7120)}, 0x20001), -1,
         "Unable to access file bios.bin (Read error) !", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TmpWorkDir dir;
        Engine e(adapter(c.device, 0x20000, "sysfs"));
        write_file("bios.bin", c.file);
        LogCapture log(false);
        EXPECT_EQ(DoStdBiosUpdate(e.port(), "bios.bin"), c.status);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        if (!c.written) {
            EXPECT_TRUE(e.writes().empty());
            continue;
        }
        // One write of the whole 128 KiB: the file, then zeros.
        ASSERT_EQ(e.writes().size(), 1u);
        EXPECT_EQ(e.writes()[0], (std::pair<uint32_t, uint32_t>{0, 0x20000}));
        Bytes expect = c.file;
        expect.resize(0x20000, 0);
        EXPECT_EQ(e.flash().read(0, 0x20000), expect);
    }
    testsupport::TmpWorkDir dir;
    Engine e(adapter(0x7120, 0x20000, "sysfs"));
    LogCapture log(false);
    EXPECT_EQ(DoStdBiosUpdate(e.port(), "missing.bin"), -1);
    EXPECT_TRUE(log.has("Unable to open file missing.bin!"));
}

// The image check personalises the common images it serves, on an in-memory file.
TEST(StandardBiosUpdate, CommonImagesArePersonalised) {
    RomImage fcode_first = plain_bios(0x7380);
    fcode_first.kind = RomKind::FCode;
    RomImage efi = plain_bios(0x7460);
    efi.kind = RomKind::Efi;
    efi.device = 0x7400;  // the common image's own ID; the check writes the adapter's
    RomImage fcode = plain_bios(0x7380);
    fcode.kind = RomKind::FCode;
    fcode.device = 0x7380;
    struct Case {
        const char *what;
        uint16_t device;
        std::vector<RomImage> chain;
        int32_t result;
    };
    const Case cases[] = {
        {"plain x86 image for the device", 0x7380, {plain_bios(0x7380)}, 0},
        {"plain x86 image for another device", 0x7380, {plain_bios(0x7381)}, 10},
        {"common BIOS", 0x7380, {common_bios(0x7380, 0x20)}, 0},
        {"common BIOS of a forbidden type code", 0x7380, {common_bios(0x7380, 0x21)}, 10},
        {"common BIOS and FCode", 0x7380, {common_bios(0x7380, 0x20), fcode}, 0},
        {"common BIOS and EFI", 0x7460, {common_bios(0x7460, 0x40), efi}, 0},
        {"FCode first, no common image", 0x7380, {fcode_first}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = bios_file(c.chain, 0x20000);
        Bytes buf = file;
        FILE *fp = fmemopen(file.data(), file.size(), "rb");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(validateUpdateOptionROM(fp, 0x0141, 0xC3D5, buf.data(), uint32_t(buf.size()), "DVTEST", c.device, 0),
                  c.result);
        std::fclose(fp);
        if (c.result != 0 || c.chain[0].kind != RomKind::CommonBios) continue;
        bios_image_t img;
        std::memcpy(&img, buf.data(), sizeof img);
        EXPECT_EQ(std::string(img.model, 6), "DVTEST");
        EXPECT_EQ(img.deviceId, c.device);
        EXPECT_TRUE(bios_checksum_holds(buf, 0));
        if (c.chain.size() > 1) {
            // The second image's data structure names the adapter's device now.
            const size_t at = c.chain[0].blocks * 512u;
            const uint16_t pcir = uint16_t(buf[at + 24] | buf[at + 25] << 8);
            EXPECT_EQ(uint16_t(buf[at + pcir + 6] | buf[at + pcir + 7] << 8), c.device);
        }
    }
}

// ---------------------------------------------------------------------------
// The update from a named image file.

TEST(NamedImageUpdate, FamilyFilterTable) {
    struct Case {
        uint32_t family;
        std::vector<int32_t> admitted;
    };
    const Case cases[] = {
        {1, {15}}, {2, {17}}, {3, {21, 24}}, {4, {11}}, {5, {12}}, {6, {}}, {7, {25}}, {8, {25}}, {9, {27}}, {10, {}},
    };
    for (int32_t trc = 0; trc <= 27; ++trc) EXPECT_TRUE(FamilyFilterAdmits(0, trc)) << trc;
    for (const Case &c : cases)
        for (int32_t trc = 0; trc <= 27; ++trc)
            EXPECT_EQ(FamilyFilterAdmits(c.family, trc),
                      std::find(c.admitted.begin(), c.admitted.end(), trc) != c.admitted.end())
                << c.family << " " << trc;
}

// A one-port run's exit status: the per-adapter status, but never one the
// installer reads as done or as nothing to do for an update that failed.
TEST(NamedImageUpdate, OnePortExitStatus) {
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 0}, {201, 201}, {0x20000100, 201}, {2, 2}, {19, 19}, {34, 34}, {10, 10},
        {-1, 34},   // 255 would read as done
        {1, 34},    // the image cannot be opened: not "nothing to do"
        {0x20000101, 34}, {0x200000C9, 34}, {256, 34}, {0x20000067, 0x20000067},
    };
    for (const auto &[status, exit] : cases) EXPECT_EQ(OnePortUpdateExitStatus(status), exit) << status;
}

// "/b ALL" over hand-filled ports whose legacy update answers by port: an
// adapter whose first port failed has its second port tried, and the failure
// still decides the whole; "not needed" is neither an update nor a failure.
TEST(NamedImageUpdate, AllAdaptersTallies) {
    static std::map<uint32_t, int32_t> answers;
    static std::vector<uint32_t> called;
    family_drv_calls calls = family_drv_defaults;
    calls.OptionROMRegionUpdate = [](SDMDevice *d, const char *) {
        called.push_back(d->DeviceNumber);
        return answers[d->DeviceNumber];
    };
    const family_drv_calls *prev = family_drv_install(&calls);
    testsupport::TmpWorkDir dir;
    write_file("image.mbi", Bytes(16, 0));
    struct Case {
        const char *what;
        std::map<uint32_t, int32_t> answers;
        int32_t all_ports;
        std::vector<uint32_t> called;
        int32_t status;
    };
    const Case cases[] = {
        {"both adapters written", {{1, 0}, {3, 0}}, 0, {1, 3}, 0},
        {"one written with a reboot pending", {{1, 0x20000100}, {3, 0}}, 0, {1, 3}, 201},
        // The second port is tried; without the all-ports switch the policy finds it needs nothing.
        {"first port fails, second tried", {{1, 34}, {3, 0}}, 0, {1, 3}, 34},
        {"first port fails, second written", {{1, 34}, {2, 0}, {3, 0}}, 1, {1, 2, 3, 4}, 34},
        {"all ports once written", {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, 1, {1, 2, 3, 4}, 0},
        {"not needed anywhere", {{1, 2}, {3, 2}}, 0, {1, 3}, 34},
        {"not needed and written", {{1, 2}, {3, 201}}, 0, {1, 3}, 201},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answers = c.answers;
        called.clear();
        shelltest::Fleet f({shelltest::port(0x7380, 1, "A", 1), shelltest::port(0x7380, 2, "A", 2),
                            shelltest::port(0x7380, 1, "B", 3), shelltest::port(0x7380, 2, "B", 4)});
        LogCapture log(false);
        EXPECT_EQ(DoFlashUpdateAllAdaptersFromFile("image.mbi", 1, 0, c.all_ports), c.status) << log.text();
        EXPECT_EQ(called, c.called);
        if (c.answers.count(1) && c.answers.at(1) == 34 && !c.all_ports) {
            EXPECT_TRUE(log.has("HBA instance 2 - TRC7380 does not need to be upgraded.")) << log.text();
        }
        freeUserOptionROMReq();
    }
    family_drv_install(prev);
}

TEST(NamedImageUpdate, NoPortOrAVirtualPortIsNotUpdated) {
    LogCapture log(false);
    EXPECT_EQ(DoFlashUpdateAdapterPortFromFile(nullptr, "x", 1, 0, 0, 1, 1), 19);
    EXPECT_TRUE(log.has("Unable to find the selected adapter!"));
    SDMDevice vport{};
    vport.DeviceNodeProperty.InterfaceType = 3;
    vport.DeviceChipProperty.DeviceID = 0x7380;
    EXPECT_EQ(DoFlashUpdateAdapterPortFromFile(&vport, "x", 1, 0, 0, 1, 1), 19);
}

}  // namespace
