#include "sweep_fixture.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

#include "flash_oracle.h"
#include "sdmapi/dv_ext_status.h"
#include "common/core/core_imgstatus.h"
#include "sdmapi/dv_flash_region.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_sysfs.h"

namespace sweep {

namespace {

using Bytes = std::vector<uint8_t>;
using Role = Region::Role;

constexpr uint32_t kSector = 0x10000; // the driver's and the default alignment alike
// Large enough for the flash layout table at the family's fixed place; the
// regions and everything the sweep writes lie in the first MiB (the image).
constexpr uint32_t kFlashSize = 0x400000;
constexpr uint32_t kImageSize = 0x100000;
constexpr uint32_t kReset = 0x2025C;  // the firmware's activation code
// Where the regions start: above a jkxx's layout table.
constexpr uint32_t kFirstRegion = 0x20000;

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}


const char *transport(Way w)
{
    return w == Way::ioctl ? "ioctl-new" : w == Way::attributes ? "sysfs" : "sysfs-bsg";
}

// A board's regions, each on sectors of its own.
void lay_out(Board &b)
{
    uint32_t at = kFirstRegion;
    auto add = [&](const char *name, uint32_t code, Role role, int set) {
        b.regions.push_back({name, at, kSector, role, set});
        b.codes.push_back(code);
        at += kSector;
    };
    add("firmware 1", 1, Role::plain, 1);
    add("boot 1", 7, Role::plain, 1);
    add("memo 1", 223, Role::memo, 1);
    add("vpd 0", 20, Role::vpd, 0);
    if (b.two_set) {
        add("firmware 2", 2, Role::plain, 2);
        add("boot 2", 9, Role::plain, 2);
        add("memo 2", 292, Role::memo, 2);
        add("vpd 0 copy 2", 268, Role::vpd, 0);
        add("status 1", 149, Role::status_primary, 1);
        add("status 2", 150, Role::status_secondary, 2);
    }
    if (b.jkxx) {
        add("aux 1", 293, Role::aux_primary, 1);
        add("aux 2", 294, Role::aux_secondary, 2);
    }
}

// A board on PCI bus `bus` with SCSI host `host`, its regions laid out.
Board board(int bus, int host, Way w, uint16_t device_id, bool two_set, bool jkxx)
{
    Board b;
    char pci[24]; // room for any int the format may meet
    std::snprintf(pci, sizeof pci, "0000:%02x:00.0", bus);
    b.pci = pci;
    b.host = host;
    b.way = w;
    b.two_set = two_set;
    b.jkxx = jkxx;
    b.device_id = device_id;
    lay_out(b);
    return b;
}

// The boards, ioctl ones first (their driver instances follow host order).
std::vector<Board> make_boards()
{
    std::vector<Board> out;
    int host = 5, bus = 3;
    for (Way w : {Way::ioctl, Way::attributes, Way::bsg})
        for (bool two : {false, true})
            out.push_back(board(bus++, host++, w, two ? 0x7520 : 0x7460, two, false));
    // Two regions in one sector: the limit the README states.
    Board s;
    s.pci = "0000:10:00.0";
    s.host = host++;
    s.way = Way::ioctl;
    s.shared_sector = true;
    s.device_id = 0x7460;
    s.regions = {{"firmware 1", 0x20000, kSector / 2, Role::plain, 1},
                 {"boot 1", 0x20000 + kSector / 2, kSector / 2, Role::plain, 1}};
    s.codes = {1, 7};
    out.insert(out.begin() + 2, std::move(s)); // among the ioctl boards
    return out;
}

// A jhxx and a jkxx, both two-set, on one transport.
std::vector<Board> switch_boards(Way w)
{
    return {board(3, 5, w, 0x7520, true, false), board(4, 6, w, 0x7800, true, true)};
}

Bytes initial_flash(const Board &b)
{
    Bytes f(kImageSize, 0xFF);
    const uint32_t sig = b.jkxx ? oracle::kSigJkxx : oracle::kSigJhxx;
    for (size_t i = 0; i < b.regions.size(); ++i) {
        const Region &r = b.regions[i];
        Bytes c;
        switch (r.role) {
        case Role::plain: c = pattern(r.size, static_cast<uint8_t>(b.codes[i])); break;
        case Role::memo: c = memo_region(static_cast<uint8_t>(b.codes[i])); break;
        case Role::vpd: c = oracle::make_vpd("DVSWEEP" + std::to_string(b.host), r.size); break;
        case Role::status_primary: c = oracle::make_status(1, 5, 0, sig); break;
        case Role::status_secondary: c = oracle::make_status(0, 4, 0, sig); break;
        // The VPD and NVRAM group already in copy 2, so that a flip of the
        // board configuration group that disturbs the others shows.
        case Role::aux_primary: c = oracle::make_status(1, 3, 0x02, oracle::kSigAux); break;
        case Role::aux_secondary: c = oracle::make_status(0, 2, 0x02, oracle::kSigAux); break;
        }
        c.resize(r.size, 0xFF);
        std::copy(c.begin(), c.end(), f.begin() + r.start);
    }
    return f;
}

// The simulator's fleet of `boards`, each flash as initial_flash lays it out,
// with a layout table that lists the whole image and then the board's regions
// (the firmware regions with the attribute bits `act`).
dvsim::Fleet sim_fleet(const std::vector<Board> &boards, uint32_t act)
{
    std::string json = R"({ "adapters": [)";
    for (size_t i = 0; i < boards.size(); ++i) {
        const Board &b = boards[i];
        char head[512];
        std::snprintf(head, sizeof head,
                      R"(%s{ "serial_num": "DVS%07zu", "driver": "dvfcdrv", "transport": "%s", "device_id": "0x%04x",
                         "subsystem_vendor_id": "0xC3D5", "subsystem_device_id": "0x0001",
                         "flash": { "size": "0x%x", "sector_size": "0x%x", "regions": [
                         { "code": "0xff", "start": "0", "size": "0x%x" })",
                      i ? "," : "", i, transport(b.way), b.device_id, kFlashSize, kSector, kImageSize);
        json += head;
        for (size_t k = 0; k < b.regions.size(); ++k) {
            char r[160];
            uint32_t code = b.codes[k] | (b.codes[k] == 1 || b.codes[k] == 2 ? act : 0);
            std::snprintf(r, sizeof r, R"(, { "code": "%u", "attribute": "%u", "start": "0x%x", "size": "0x%x" })",
                          code & 0xFFFF, code >> 16, b.regions[k].start, b.regions[k].size);
            json += r;
        }
        char fn[256];
        std::snprintf(fn, sizeof fn,
                      R"(] }, "functions": [ { "pci": "%s", "host": %d,
                         "wwnn": "20:00:00:0e:1e:00:01:%02x", "wwpn": "21:00:00:0e:1e:00:01:%02x" } ] })",
                      b.pci.c_str(), b.host, b.host, b.host);
        json += fn;
    }
    json += "] }";
    dvsim::Fleet fleet = dvsim::Fleet::from_json(json);
    for (size_t i = 0; i < boards.size(); ++i) {
        Bytes f = initial_flash(boards[i]);
        // The simulator writes the layout table only where the given contents
        // end before its place, which on a jkxx lies below the regions: those
        // go in once the simulator runs (lay_in).
        if (boards[i].jkxx)
            f.resize(0x10000); // erased up to the first region anyway
        fleet.adapters[i].flash.contents = std::move(f);
    }
    return fleet;
}

// The regions of the boards whose contents sim_fleet cut short.
void lay_in(dvsim::Sim &sim, const std::vector<Board> &boards)
{
    for (const Board &b : boards) {
        if (!b.jkxx)
            continue;
        Bytes f = initial_flash(b);
        sim.flash(b.pci).place(kFirstRegion, std::span<const uint8_t>(f).subspan(kFirstRegion));
    }
}

// The region table the layout table in `fl` gives, as the layout read keeps
// it (the attribute byte above the code).
INT_OPT_ROM_LAYOUT table_of(const dvsim::FlashModel &fl)
{
    INT_OPT_ROM_LAYOUT l{};
    uint32_t n = 0;
    for (const auto &r : fl.regions())
        if (n < DV_LAYOUT_MAX_REGIONS)
            l.Region[n++] = {r.code | uint32_t(r.attribute) << 16, r.size, r.start, r.start + r.size - 1};
    l.NoOfRegions = n;
    return l;
}

bool same_regions(const INT_OPT_ROM_LAYOUT &a, const INT_OPT_ROM_LAYOUT &b)
{
    if (a.NoOfRegions != b.NoOfRegions || a.NoOfRegions > DV_LAYOUT_MAX_REGIONS)
        return false;
    for (uint32_t i = 0; i < a.NoOfRegions; ++i) {
        const INT_OPT_ROM_REGION &x = a.Region[i], &y = b.Region[i];
        if (x.Region != y.Region || x.Size != y.Size || x.Beg != y.Beg || x.End != y.End)
            return false;
    }
    return true;
}

} // namespace

Bytes memo_region(uint8_t version)
{
    Bytes b(kSector, 0xFF);
    const char sig[] = "FMBS";
    std::copy(sig, sig + 4, b.begin());
    uint32_t words[12] = {0, 12, 3, 0};
    std::memcpy(&words[0], sig, 4);
    words[4] = version;
    uint32_t sum = 0;
    for (uint32_t w : words)
        sum += w;
    words[3] = 0u - sum;
    std::memcpy(b.data(), words, sizeof words);
    return b;
}

Fleet::Fleet() : boards_(make_boards())
{
    dvsim::Fleet fleet = sim_fleet(boards_, 0);
    sim_ = std::make_unique<dvsim::Sim>(fleet);
    drv_ = dvsim::install_ioctl_driver(*sim_);
    bsg_ = dvsim::install_bsg_vendor(*sim_);
    dv_debug = 0;
    if (dvsysfs_init() != 0)
        throw std::runtime_error("sysfs init failed");
    api_flash_sem_id = dvapi_sem_get(DVAPI_FLASH_SEM_KEY);
    char node[256] = "/dev/dvfcdrv";
    if (dvapi_charnode_exist(node, sizeof node, "dvfcdrv") != 1)
        throw std::runtime_error("no driver node");
    fd_ = dv_os->open("/dev/dvfcdrv", O_RDWR, 0);
    uint32_t inst = 0;
    for (const Board &b : boards_) {
        auto p = std::make_unique<Port>();
        p->phy.device_id = b.device_id;
        p->db.interface_type = DV_PORT_PHYSICAL;
        p->db.phy_info = &p->phy;
        if (b.way == Way::ioctl) {
            p->db.features = DV_FEAT_NEW_IOCTL;
            p->db.drvr_inst = inst++;
            p->db.oshandle = fd_;
        } else {
            const dvsim::Host *h = sim_->host(b.host);
            std::string path = std::string(sysfs_mnt_path) + "/" + h->dir.substr(0, h->dir.rfind("/host"));
            if (path.size() >= sizeof p->db.phys_path)
                throw std::runtime_error("sysfs path too long: " + path);
            std::memcpy(p->db.phys_path, path.c_str(), path.size() + 1);
            p->db.host_no = static_cast<uint32_t>(b.host);
            p->db.features = DV_FEAT_SYSFS | DV_FEAT_OPTROM_BY_SPAN | (b.way == Way::bsg ? DV_FEAT_BSG : 0);
            p->db.oshandle = -1;
        }
        p->layout = table_of(sim_->flash(b.pci));
        p->phy.pflt_layout = &p->layout;
        ports_.push_back(std::move(p));
    }
}

Fleet::~Fleet()
{
    dv_os->close(fd_);
    dvapi_sem_del(api_flash_sem_id);
    api_flash_sem_id = -1;
    pGlobalOptRomLayout = nullptr;
    bsg_.reset();
    drv_.reset();
    sim_.reset();
}

// The write as a caller that cannot trust the part makes it: write, read
// back and compare, then activate.
Outcome Fleet::write_region(size_t i, uint32_t code, const Bytes &data)
{
    Port &p = *ports_[i];
    int handle = boards_[i].way == Way::ioctl ? fd_ : -1;
    dvapi_publish_layout(&p.layout);
    Bytes buf = data;
    uint32_t ext = 0;
    int32_t rc = dvapi_update_optrom(handle, &p.db, buf.data(), static_cast<uint32_t>(buf.size()), code, 0, &ext);
    if (rc != 0 || ext != DV_EXT_OK)
        return {false, ext ? ext : 0x20000075};
    Bytes back(data.size(), 0);
    ext = 0;
    rc = dvapi_read_optrom(handle, &p.db, back.data(), static_cast<uint32_t>(back.size()), code, 0, &ext);
    if (rc != 0 || ext != DV_EXT_OK)
        return {false, ext ? ext : 0x20000075};
    if (back != data)
        return {false, 0x20000075};
    ext = 0;
    rc = dvapi_activate_region(handle, &p.db, kReset, &ext);
    if (rc != 0 || ext != DV_EXT_OK)
        return {false, 0x20000100}; // written, not activated
    return {true, 0};
}

namespace {

// What every scenario of a board shares: its regions, and the firmware
// region of the set that is not active (set 1 is) as the one written.
Scenario firmware_scenario(const Board &b, uint32_t &code, uint32_t &size)
{
    Scenario sc;
    static const char *ways[] = {"ioctl", "attributes", "bsg"};
    sc.name = std::string(ways[static_cast<int>(b.way)]) +
              (b.shared_sector ? ", shared sector" : b.two_set ? ", two sets" : ", one set");
    sc.pci = b.pci;
    sc.regions = b.regions;
    sc.two_set = b.two_set;
    sc.needs_activation = true;
    sc.hidden_stores = false;
    std::string name = b.two_set ? "firmware 2" : "firmware 1";
    sc.written = {name};
    code = b.two_set ? 2 : 1;
    Region w{};
    for (const Region &r : b.regions)
        if (r.name == name)
            w = r;
    size = w.size;
    // The regions with bytes in the written region's sectors.
    for (const Region &r : b.regions)
        if (r.name != name && r.start / kSector <= (w.start + w.size - 1) / kSector &&
            (r.start + r.size - 1) / kSector >= w.start / kSector)
            sc.neighbours.push_back(r.name);
    return sc;
}

} // namespace

Scenario Fleet::region_write(size_t i)
{
    uint32_t code = 0, size = 0;
    Scenario sc = firmware_scenario(boards_[i], code, size);
    Bytes data = pattern(size, 0xA0);
    sc.run = [this, i, code, data] { return write_region(i, code, data); };
    sc.forget = [drv = drv_, bsg = bsg_] {
        if (drv)
            drv->clear_requests();
        if (bsg)
            bsg->clear_requests();
    };

    return sc;
}

// The attribute bit of a region table entry that asks for activation.
constexpr uint32_t kActivate = 0x20000;
constexpr uint64_t kRunningAttributes = 0x1234;
// A flash-update token's life, and a moment past it.
constexpr unsigned kPastLease = 901;

ApiFleet::ApiFleet(bool over_ioctl, Kind kind)
{
    if (kind == Kind::switches) {
        boards_ = switch_boards(over_ioctl ? Way::ioctl : Way::bsg);
    } else {
        for (Board &b : make_boards())
            if (!b.shared_sector && (b.way == Way::ioctl) == over_ioctl)
                boards_.push_back(std::move(b));
    }
    sim_ = std::make_unique<dvsim::Sim>(sim_fleet(boards_, kActivate));
    lay_in(*sim_, boards_);
    // The running firmware's attributes: without them no region writer of the
    // engine starts.
    if (over_ioctl) {
        drv_ = dvsim::install_ioctl_driver(*sim_);
        for (const Board &b : boards_)
            drv_->port(b.host).capabilities = kRunningAttributes;
    } else {
        bsg_ = dvsim::install_bsg_vendor(*sim_);
        bsg_->set_caps(kRunningAttributes, 0);
    }
    dv_debug = 0;
    ofu_enabled = 0;
    // The first open loads the library: discovery reads each board's layout
    // table under the flash lock, and the shared file the session tokens
    // live in is mapped.
    if (SDOpenDevice(0, &loaded_) != 0)
        throw std::runtime_error("the library did not load");
    for (const Board &b : boards_) {
        dvapi_priv_database *p = nullptr;
        uint32_t inst = 0;
        int h = 0;
        for (;; ++inst) {
            p = dvapi_get_api_priv_inst_from_user_instance(inst);
            if (!p || p->host_no == static_cast<uint32_t>(b.host))
                break;
        }
        if (!p || !p->phy_info)
            throw std::runtime_error("no port found for " + b.pci);
        // The region calls reload the table discovery read from the flash.
        if (!p->phy_info->pflt_layout || sim_->flash(b.pci).regions().size() != b.regions.size() + 1 ||
            !same_regions(*p->phy_info->pflt_layout, table_of(sim_->flash(b.pci))))
            throw std::runtime_error("discovery did not read the layout table of " + b.pci);
        if (SDOpenDevice(inst, &h) != 0)
            throw std::runtime_error("cannot open " + b.pci);
        handles_.push_back(h);
        ports_.push_back(p);
        auto d = std::make_unique<SDMDevice>();
        std::memset(d.get(), 0, sizeof *d);
        d->DeviceHandle = h;
        if (SDGetHbaDeviceChipProperty(h, &d->DeviceChipProperty) != 0)
            throw std::runtime_error("no chip property for " + b.pci);
        devices_.push_back(std::move(d));
    }
}

ApiFleet::~ApiFleet()
{
    for (int h : handles_)
        SDCloseDevice(h);
    SDCloseDevice(loaded_); // the last close unloads the library
    ofu_enabled = 0;
    if (api_priv_database)
        dvapi_unload_lib();
    dvapi_free_api_priv_data_mem();
    dvapi_free_api_phy_info_mem();
    pGlobalOptRomLayout = nullptr;
    bsg_.reset();
    drv_.reset();
    sim_.reset();
}

Scenario ApiFleet::update_region(size_t i)
{
    uint32_t code = 0, size = 0;
    Scenario sc = firmware_scenario(boards_[i], code, size);
    Bytes data = pattern(size, 0xB0);
    sc.forget = [drv = drv_, bsg = bsg_] {
        if (drv)
            drv->clear_requests();
        if (bsg)
            bsg->clear_requests();
    };
    int handle = handles_[i];
    sc.run = [handle, code, data] {
        Bytes buf = data;
        uint32_t st = SDUpdateOptionRomEx2(handle, 0, buf.data(), static_cast<uint32_t>(buf.size()), code);
        return Outcome{st == 0, st};
    };
    return sc;
}

} // namespace sweep

namespace sweep {

namespace {

SD_ACTIVE_REGIONS set_one()
{
    SD_ACTIVE_REGIONS r{};
    r.ActiveGlobalRegions = r.ActiveBoardConfig = r.ActiveVpdNvram = 1;
    r.ActiveNpivConfig01 = r.ActiveNpivConfig23 = r.ActiveNVMeParameters = 1;
    return r;
}

std::span<const uint8_t> part_of(std::span<const uint8_t> f, const Scenario &sc, Role role)
{
    for (const Region &r : sc.regions)
        if (r.role == role && r.start <= f.size() && r.size <= f.size() - r.start)
            return f.subspan(r.start, r.size);
    return {};
}

// "" when every active-set rule names `want`.
std::string in_force(const Scenario &sc, std::span<const uint8_t> f, int want)
{
    uint32_t sig = sc.jkxx ? oracle::kSigJkxx : oracle::kSigJhxx;
    auto a = oracle::active_sets(oracle::read_status(part_of(f, sc, Role::status_primary), sig),
                                 oracle::read_status(part_of(f, sc, Role::status_secondary), sig), sc.jkxx);
    if (a.engine == want && a.api_image == want && a.api_regions == want)
        return "";
    return "set " + std::to_string(want) + " is not in force (" + std::to_string(a.engine) + "/" +
           std::to_string(a.api_image) + "/" + std::to_string(a.api_regions) + ")";
}

uint8_t groups_of(const Scenario &sc, std::span<const uint8_t> f)
{
    return oracle::aux_groups(oracle::read_status(part_of(f, sc, Role::aux_primary), oracle::kSigAux),
                              oracle::read_status(part_of(f, sc, Role::aux_secondary), oracle::kSigAux));
}

Outcome core_result(int32_t rc)
{
    return {rc == 0, static_cast<uint32_t>(rc)};
}

} // namespace

Scenario ApiFleet::switch_scenario(size_t i, std::vector<std::string> written)
{
    const Board &b = boards_[i];
    Scenario sc;
    sc.name = std::string(b.way == Way::ioctl ? "ioctl" : "bsg") + (b.jkxx ? ", jkxx" : ", jhxx");
    sc.pci = b.pci;
    sc.regions = b.regions;
    sc.two_set = true;
    sc.jkxx = b.jkxx;
    sc.written = std::move(written);
    sc.forget = [drv = drv_, bsg = bsg_] {
        if (drv)
            drv->clear_requests();
        if (bsg)
            bsg->clear_requests();
    };
    return sc;
}

// Set 1 is in force; the engine makes set 2 the active one, its record
// saying so as the driver learnt it before writing set 2.
Scenario ApiFleet::global_switch(size_t i)
{
    Scenario sc = switch_scenario(i, {"status 1", "status 2"});
    sc.name += ", global switch";
    SDMDevice *d = devices_[i].get();
    sc.run = [d] {
        SD_ACTIVE_REGIONS rec = set_one();
        return core_result(CoreUpdateImageStatus(d, &rec, 0));
    };
    sc.settled = [sc](std::span<const uint8_t> f) { return in_force(sc, f, 2); };
    return sc;
}

// The board configuration group flipped in the auxiliary records. A flip
// counts from the record in force, so a rerun after a flip that took effect
// flips back: either grouping is settled, as long as a record holds it.
Scenario ApiFleet::group_flip(size_t i)
{
    Scenario sc = switch_scenario(i, {"aux 1", "aux 2"});
    sc.name += ", group flip";
    SDMDevice *d = devices_[i].get();
    sc.run = [d] {
        SD_ACTIVE_REGIONS rec = set_one();
        return core_result(CoreUpdateAuxImageStatus(d, &rec, 0, 1));
    };
    const uint8_t before = groups_of(sc, sim_->flash(sc.pci).snapshot());
    sc.settled = [sc, before](std::span<const uint8_t> f) {
        bool held = oracle::read_status(part_of(f, sc, Role::aux_primary), oracle::kSigAux).valid() ||
                    oracle::read_status(part_of(f, sc, Role::aux_secondary), oracle::kSigAux).valid();
        uint8_t g = groups_of(sc, f);
        return held && (g == before || g == (before ^ 1)) ? std::string() : "component groups garbled";
    };
    return sc;
}

// An online update of the set that is not active, in the order the device
// API asks: capabilities, token, the new firmware's attributes, the firmware
// region of set 2 written and read back, the global switch (and on a jkxx the
// board configuration flip), activation, token back. A failure after the
// token was taken still gives it back.
Scenario ApiFleet::online_update(size_t i)
{
    const Board &b = boards_[i];
    std::vector<std::string> written = {"firmware 2", "status 1", "status 2"};
    if (b.jkxx) {
        written.push_back("aux 1");
        written.push_back("aux 2");
    }
    Scenario sc = switch_scenario(i, written);
    sc.name += ", online update";
    sc.needs_activation = true;
    sc.lease = kPastLease;
    uint32_t size = 0;
    for (const Region &r : b.regions)
        if (r.name == "firmware 2")
            size = r.size;
    const Bytes data = pattern(size, 0xC0);
    auto expire = std::make_shared<int>(0); // 1: the token runs out after it is taken; 2: before it is given back
    int h = handles_[i];
    SDMDevice *d = devices_[i].get();
    dvsim::Sim *sim = sim_.get();
    const bool jkxx = b.jkxx;
    sc.run = [=] {
        uint64_t caps = 0;
        if (uint32_t st = SDGetFlashUpdateCapabilities(h, 0, &caps))
            return Outcome{false, st};
        uint32_t token = 0;
        if (uint32_t st = SDStartFlashUpdate(h, 0, &token))
            return Outcome{false, st};
        if (*expire == 1)
            sim->advance(kPastLease);
        Outcome o = [&] {
            if (uint32_t st = SDSendFlashUpdateFWAttributes(h, 0, kRunningAttributes, 0))
                return Outcome{false, st};
            SD_ACTIVE_REGIONS rec = set_one();
            const uint32_t code = CoreGetAlternateRegion(1, &rec);
            Bytes buf = data;
            uint16_t no_reset = 0;
            if (int32_t rc = CoreUpdateOptionRomEx(d, buf.data(), code, size, &no_reset))
                return core_result(rc);
            if (int32_t rc = CoreCheckOptionRomData(d, code, size, data.data(), size))
                return core_result(rc);
            if (int32_t rc = CoreUpdateImageStatus(d, &rec, 0))
                return core_result(rc);
            if (jkxx)
                if (int32_t rc = CoreUpdateAuxImageStatus(d, &rec, 0, 1))
                    return core_result(rc);
            uint32_t st = SDOnlineActivateFlashUpdate(h, 0);
            return Outcome{st == 0, st};
        }();
        if (*expire == 2)
            sim->advance(kPastLease);
        uint32_t st = SDEndFlashUpdate(h, 0, token);
        if (o.success && st)
            return Outcome{false, st};
        return o;
    };
    // Only the global switch and the firmware are judged for the rerun: a
    // jkxx's flip flips back on a rerun after one that took effect.
    Region fw2{};
    for (const Region &r : b.regions)
        if (r.name == "firmware 2")
            fw2 = r;
    sc.settled = [sc, fw2, data](std::span<const uint8_t> f) {
        std::string why = in_force(sc, f, 2);
        if (why.empty() && (fw2.start > f.size() || fw2.size > f.size() - fw2.start ||
                            !std::equal(data.begin(), data.end(), f.begin() + fw2.start)))
            why = "the firmware of set 2 is not the new one";
        return why;
    };
    dvapi_priv_database *port = ports_[i];
    auto held = std::make_shared<uint32_t>(0);
    sc.troubles.push_back({"another process holds the flash-update token",
                           [port, held] { dvapi_get_fut(port, held.get()); },
                           [port, held] { dvapi_clear_fut(port, *held); }});
    sc.troubles.push_back({"the token runs out before the writes", [expire] { *expire = 1; }, [expire] { *expire = 0; }});
    sc.troubles.push_back({"the token runs out before it is given back", [expire] { *expire = 2; },
                           [expire] { *expire = 0; }});
    return sc;
}

} // namespace sweep
