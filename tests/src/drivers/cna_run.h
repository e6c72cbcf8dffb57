// One run of a converged family's whole-flash driver over a simulated board:
// what it printed, what it wrote in which order, the waits, and the flash.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "common/src/drivers/cnaupdate.h"
#include "common/src/drivers/r7kupdate.h"
#include "common/src/drivers/varnoupdate.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/userrequest.h"
#include "engine_fixture.h"
#include "tests/src/drivers/cna_fleet.h"
#include "tests/src/log_capture.h"
#include "tests/tmp_workdir.h"

namespace cnafleet {

inline int32_t run_driver(Family f, SDMDevice *d, const char *file, int32_t disableReset) {
    switch (f) {
    case Family::FirstConverged: return CNAOptionROMRegionUpdate(d, file, disableReset);
    case Family::R7K: return CNAR7ORevA0ptionROMRegionUpdate(d, file, disableReset);
    case Family::Pruna: return CNAPrunaOptionROMRegionUpdate(d, file, disableReset);
    default: return CNAVarnoOptionROMRegionUpdate(d, file, disableReset);
    }
}

inline void write_file(const std::string &name, std::span<const uint8_t> b) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

struct Result {
    int32_t status = -1;
    std::vector<std::string> console;  // the user's lines (progress texts completed)
    std::string log;                   // everything, debug lines included
    std::vector<dvsim::FlashOp> writes;
    std::vector<double> sleeps;
    Bytes before, after;

    // The regions written by code (the API's own raw writes of the VPD left out).
    std::vector<uint32_t> regions() const {
        std::vector<uint32_t> r;
        for (const auto &w : writes)
            if (w.region != dvsim::kRegionRaw) r.push_back(w.region);
        return r;
    }
    // The lines after the last progress line, joined: the run's closing message.
    std::string closing() const {
        size_t from = 0;
        for (size_t i = 0; i < console.size(); ++i)
            if (console[i].find("... ") != std::string::npos || console[i].rfind("Updating Flash on ", 0) == 0)
                from = i + 1;
        std::string t;
        for (size_t i = from; i < console.size(); ++i) t += (t.empty() ? "" : "\n") + console[i];
        return t;
    }
    bool said(const std::string &line) const {
        for (const auto &l : console)
            if (l == line) return true;
        return false;
    }
    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }
};

struct Options {
    int32_t disableReset = 1;
    uint32_t request = 0xFF;
    std::function<void(sweep::EngineFleet &)> arm;  // faults, scripted calls, flash changes
    const Bytes *image = nullptr;                   // instead of the board's
    dvsim::FlashDesc *flash = nullptr;              // instead of the board's
};

// The console lines of a trace: debug lines (with their time stamp) left out,
// a progress text joined with the word that completes it.
inline std::vector<std::string> console_of(const std::string &trace) {
    // "Dec 13 05:55:00 AM : text", or ": text" without a time.
    auto debug = [](const std::string &l) {
        return l.rfind(": ", 0) == 0 ||
               (l.size() > 21 && l[3] == ' ' && l[9] == ':' && l[12] == ':' && l.compare(18, 3, " : ") == 0);
    };
    std::vector<std::string> lines;
    std::istringstream in(trace);
    std::string l;
    bool open = false;
    while (std::getline(in, l)) {
        // Debug lines, and the empty lines of those whose text ends in a line end.
        if (debug(l) || l.empty()) continue;
        if (open) {
            lines.back() += l;
            open = false;
            continue;
        }
        lines.push_back(l);
        open = l.size() >= 4 && l.compare(l.size() - 4, 4, "... ") == 0;
    }
    return lines;
}

inline Result run(const Board &b, const Options &o = {}) {
    testsupport::TmpWorkDir dir;
    write_file("image.mbi", o.image ? *o.image : image_bytes(b));
    dvsim::Fleet fl;
    fl.adapters = {adapter_of(b)};
    if (o.flash) fl.adapters[0].flash = *o.flash;
    sweep::EngineFleet fleet(fl);
    // The shell's port list, which counts the ports of a board.
    BuildHBADevices();
    SDMDevice *d = FindDeviceInDeviceListByDeviceWWPN(fl.adapters[0].functions[0].wwpn.data());
    if (!d) d = fleet.device(b.pci);
    dvsim::FlashModel &flash = fleet.sim().flash(b.pci);
    if (o.arm) o.arm(fleet);
    Result r;
    r.before = flash.read(0, flash.size());
    const size_t writes = flash.writes().size();
    fleet.sim().clear_sleeps();
    addUserOptionROMRequest("all", "image.mbi");
    getUserOptionROMReq()->Region = o.request;
    {
        LogCapture log;
        r.status = run_driver(b.family, d, "image.mbi", o.disableReset);
        r.log = log.text();
    }
    freeUserOptionROMReq();
    r.console = console_of(r.log);
    r.sleeps = fleet.sim().sleeps();
    const auto all = flash.writes();
    r.writes.assign(all.begin() + static_cast<std::ptrdiff_t>(writes), all.end());
    r.after = flash.read(0, flash.size());
    fleet.sim().faults().clear();
    region_api_install(nullptr);
    CloneFreeZELKDeviceList(g_ZELKDeviceList);
    g_ZELKDeviceList = nullptr;
    RemoveAllAdaptersFromAdapterList();
    RemoveAllDevicesFromMyDeviceList();
    return r;
}

}  // namespace cnafleet
