/*
 * Implements the discovery and flash steps of two maker components on CBaseCmp, both reading
 * references_ and adding to discovery_.devices. The Emulex component unpacks its kit and runs the
 * kit tool's query. KitLineReader parses each output line, and TakeKitLine turns a line whose IDs
 * match a reference device into a record with a firmware item and, optionally, a boot item. Its
 * Flash runs the same tool, and MapToolStatus turns the exit code into the installer's status. The
 * Brocade component builds records from inventory_ option ROM versions, runs bcu_bootupdate and
 * accepts kernels from 2.6.32 on.
 */
#include "installer/othermakers.h"

#include <cstdlib>
#include <cwchar>
#include <sys/utsname.h>

namespace {

bool ContainsAny(const std::string &text, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (text.find(w) != std::string::npos)
            return true;
    return false;
}

// The text without its first two characters; empty when it is shorter.
std::string DropTwo(const std::string &text) { return text.size() < 2 ? std::string() : text.substr(2); }

} // namespace

// Left-pads with zeros to four characters: "1a" becomes "001a"; text of four or more characters is
// kept as it is.
std::string PadTo4(const std::string &text)
{
    return text.size() >= 4 ? text : std::string(4 - text.size(), '0') + text;
}

namespace EmulexComp {

namespace {

const char kKitTool[] = "./elxflashStandalone*/lx/elxflash.sh";

// Digits up to the first other character, and what follows that character;
// both empty when every character is a digit.
void Cut(const std::wstring &v, std::wstring &head, std::wstring &tail)
{
    // Example: "2.01a" gives head "2" and tail "01a"; "123" gives two empty parts, so two
    // all-digit versions reach CompareVersions as empty texts.
    size_t p = 0;
    while (p < v.size() && v[p] >= L'0' && v[p] <= L'9')
        ++p;
    if (p == v.size()) {
        head.clear();
        tail.clear();
        return;
    }
    head = v.substr(0, p);
    tail = v.substr(p + 1);
}

} // namespace

// The four ID fields take one to four word characters each; Read copies the first seven groups
// GetGroups returns into KitLine's fields in declaration order.
KitLineReader::KitLineReader()
    : pattern_(Pattern::Compile("HBA=(.+),.*PCI ID=(\\w{1,4}),.*VID=(\\w{1,4}),.*SSID=(\\w{1,4}),.*SVID=(\\w{1,4}),"
                                ".*Firmware=(.+),.*Boot Code=([\\w\\.]+).*",
                                kPatternDotAll))
{
}

bool KitLineReader::Read(const std::string &line, KitLine &out) const
{
    // A pattern that failed to compile makes every line a non-match rather than an error.
    if (!pattern_)
        return false;
    std::unique_ptr<Matcher> m(pattern_->CreateMatcher(line));
    if (!m)
        return false;
    // Backtracking over a long line of many commas could run for hours; a
    // kit line is short, so a line that needs more steps is not one.
    m->SetStepLimit(kLineSteps);
    if (!m->Matches())
        return false;
    std::vector<std::string> g = m->GetGroups(false);
    if (g.size() < 7)
        return false;
    out = {g[0], g[1], g[2], g[3], g[4], g[5], g[6]};
    return true;
}

int SplitCompare(const std::wstring &a, const std::wstring &b)
{
    std::wstring ha, ta, hb, tb;
    Cut(a, ha, ta);
    Cut(b, hb, tb);
    int c = CBaseCmp::CompareVersions(ha, hb);
    return c != 0 ? c : CBaseCmp::CompareVersions(ta, tb);
}

int CComponent::PrepareKit()
{
    // The exit statuses of unzip and chmod are ignored, so PrepareKit always returns 0 and
    // Discover always goes on to run the tool.
    log_.Write("Preparing the Emulex Kit...");
    (void)RunCommand("unzip -o elxflashStandalone*.zip");
    log_.Write("done\n");
    (void)std::system("chmod 777 ./elxflashStandalone*/lx/elxflash.sh");
    return 0;
}

bool CComponent::Discover()
{
    if (PrepareKit() != 0)
        return false;
    std::string output = RunCommand(std::string(kKitTool) + " /q /sysfs");
    KitLineReader reader;
    KitLine line;
    // Splits the output on newlines; a last line without one is still read, and lines that do not
    // match are skipped.
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        if (reader.Read(output.substr(start, end - start), line))
            TakeKitLine(line);
        start = end + 1;
    }
    return true;
}

void CComponent::TakeKitLine(const KitLine &line)
{
    // Each ID part is padded before joining: VID "1a", PCI ID "f100", SVID "1a" and SSID "e" give
    // "001a.f100.001a.000e".
    std::wstring id = ToWide((PadTo4(line.vendor_id) + "." + PadTo4(line.pci_id) + "." + PadTo4(line.svid) + "." +
                              PadTo4(line.ssid))
                                 .c_str());
    bool first_list = ContainsAny(line.model, {"LPe160", "LPe320", "LPe310", "LPe350", "LPe360"});
    bool converged = ContainsAny(line.model, {"OCe"});
    // Outside the two lists the first two characters are dropped: "xx2.10" becomes "2.10". Boot
    // text keeps them only for converged models.
    std::string firmware = first_list || converged ? line.firmware : DropTwo(line.firmware);
    std::string boot = converged ? line.boot : DropTwo(line.boot);

    int k = FindReferenceDevice(id);
    // A line whose ID is not among the reference devices adds nothing.
    if (k < 0)
        return;
    const ReferenceDevice &ref = references_.devices[static_cast<size_t>(k)];
    DeviceRecord d;
    d.device_id = id;
    d.product_id = ref.model;

    FwItem fw;
    fw.type = L"Firmware";
    // Models of the first list are compared against this fixed version instead of the reference's.
    fw.version = first_list ? L"12.0.346.48" : ref.firmware;
    fw.active_version = ToWide(firmware.c_str());
    // When the expected version has no dots, the active one loses its dots too: expected "1102"
    // and active "11.0.2" compare as "1102" and "1102".
    if (fw.version.find(L'.') == std::wstring::npos)
        std::erase(fw.active_version, L'.');
    bool split = ContainsAny(line.model, {"LPe120", "LPe110"});
    fw.action = ActionText(split ? SplitCompare(fw.version, fw.active_version)
                                 : CompareVersions(fw.version, fw.active_version));
    fw.duration = ref.duration;
    fw.shared = L"no";
    d.fw_items.push_back(std::move(fw));

    // A boot item is added only when the reference asks for one, and it is always compared head
    // and tail, whatever the model.
    if (ref.bios_item_flag != 0) {
        FwItem bios;
        bios.type = L"Boot BIOS ROM";
        bios.version = ref.bios;
        bios.active_version = ToWide(boot.c_str());
        bios.action = ActionText(SplitCompare(bios.version, bios.active_version));
        bios.duration = ref.duration;
        d.fw_items.push_back(std::move(bios));
    }
    discovery_.devices.push_back(std::move(d));
}

std::wstring CComponent::NormalizeVersion(const std::wstring &text) { return text.substr(0, text.find(L' ')); }

int CComponent::MapToolStatus(int wait_status)
{
    int code = ToolExitCode(wait_status, log_);
    // A negative ToolExitCode result is reported as failure without logging a code.
    if (code < 0)
        return kCmpFailed;
    log_.Write("Flash Engine exit code: ").WriteInt(code).Write("\n");
    static const char *const outcomes[] = {
        "All updates were successful.", "No updates were needed.",   "All updates failed.",
        "Some updates failed.",         "No supported hardware was found.", "No updates were available.",
    };
    switch (code) {
    case 0:
        log_.Write("All updates were successful.  Reboot needed.\n");
        return kCmpDone;
    case 1:
        log_.Write("No operation performed.  No updates needed or discovery command executed.\n");
        return kCmpNothingDone;
    case 2: case 3: case 4: case 5: case 6:
        log_.Write("All updates failed.\n");
        return kCmpFailed;
    // Codes 11 to 16 pick outcomes[code - 11]: 13 logs "All updates failed." before the
    // skipped-adapter note, and each of them fails the run.
    case 11: case 12: case 13: case 14: case 15: case 16:
        log_.Write(outcomes[code - 11])
            .Write("  Adapters of the server vendor's two converged-adapter models were skipped.\n")
            .Write("Update those adapters with the server vendor's offline firmware image, available from "
                   "the server vendor's support site.\n");
        return kCmpFailed;
    // Other codes, such as 7 to 10 or above 16, are returned to the caller unchanged.
    default:
        return code;
    }
}

int CComponent::Flash()
{
    // /f replaces /update when force_ is set; the redirection text is appended without its first
    // character.
    std::string command = std::string(kKitTool) + " /sysfs " + (force_ ? " /f " : " /update ") + (kLogRedirections + 1);
    log_.Write("Executing flash engine: ").Write(command).Write("\n");
    return MapToolStatus(RunTool(command));
}

} // namespace EmulexComp

namespace BrocadeComp {

std::wstring CComponent::NormalizeVersion(const std::wstring &text)
{
    // The last group of four numbers, whole: it starts at the text's start
    // or after a character that is not a digit.
    std::unique_ptr<UPattern> p(UPattern::Compile(L"(?:.*\\D)?(\\d+\\.\\d+\\.\\d+\\.\\d+).*", kPatternDotAll));
    if (!p)
        return text;
    std::unique_ptr<UMatcher> m(p->CreateMatcher(text));
    return m && m->Matches() ? m->GetGroup(1) : text;
}

void CComponent::BuildInventory()
{
    // Each inventory entry whose device ID is among the references gives one record with a single
    // boot item, compared against its option ROM version.
    for (size_t j = 0; j < inventory_.size(); ++j) {
        std::wstring id = BuildDeviceId(j);
        int k = FindReferenceDevice(id);
        if (k < 0)
            continue;
        const ReferenceDevice &ref = references_.devices[static_cast<size_t>(k)];
        DeviceRecord d;
        d.device_id = id;
        d.product_id = ref.model;
        FwItem it;
        it.type = L"Boot BIOS ROM";
        it.version = ref.bios;
        it.active_version = NormalizeVersion(ToWide(inventory_[j].optionRomVersion));
        it.action = ActionText(CompareVersions(it.version, it.active_version));
        it.duration = ref.duration;
        it.shared = L"no";
        d.fw_items.push_back(std::move(it));
        discovery_.devices.push_back(std::move(d));
    }
}

int CComponent::MapToolStatus(int wait_status)
{
    int code = ToolExitCode(wait_status, log_);
    if (code < 0)
        return kCmpFailed;
    log_.Write("Flash Engine exit code: ").WriteInt(code).Write("\n");
    return code != 0 ? kCmpFailed : kCmpDone;
}

int CComponent::Flash()
{
    std::string command = "./bcu_bootupdate boot --update ";
    command += "bfa_boot_fw";
    command += " -a";
    // The command is logged before the redirections are appended, so the log shows it without
    // them.
    log_.Write("Executing flash engine: ").Write(command).Write("\n");
    command += kLogRedirections;
    (void)std::system("chmod 777 ./bcu_bootupdate");
    return MapToolStatus(RunTool(command));
}

bool CComponent::CheckKernel()
{
    struct utsname u;
    if (::uname(&u) != 0) {
        log_.Write("Failed to read kernel version.\n");
        return false;
    }
    return CheckKernelRelease(u.release);
}

bool CComponent::CheckKernelRelease(const std::string &release)
{
    std::unique_ptr<UPattern> p(UPattern::Compile(L"(\\d+\\.\\d+\\.\\d+).*", kPatternDotAll));
    std::unique_ptr<UMatcher> m(p ? p->CreateMatcher(ToWide(release.c_str())) : nullptr);
    if (!m || !m->Matches()) {
        log_.Write("uname -r: ").Write(release).Write(" is not in a proper format.\n");
        return false;
    }
    unsigned major = 0, minor = 0, patch = 0;
    std::wstring g = m->GetGroup(1);
    // %*lc skips one separator character between the numbers without storing it.
    if (std::swscanf(g.c_str(), L"%u%*lc%u%*lc%u", &major, &minor, &patch) != 3) {
        log_.Write("uname -r: ").Write(release).Write(" is not in a proper format.\n");
        return false;
    }
    log_.Write("Kernel : ").WriteInt(static_cast<int>(major)).Write("  ").Write("major : ");
    log_.WriteInt(static_cast<int>(minor)).Write("  ").Write("minor : ").WriteInt(static_cast<int>(patch)).Write("\n");
    // Accepts 2.6.32 and later: "2.6.32-754.el6" passes, "2.6.18-4" fails and "3.0.0" passes.
    return major > 2 || (major == 2 && minor > 6) || (major == 2 && minor == 6 && patch >= 32);
}

} // namespace BrocadeComp
