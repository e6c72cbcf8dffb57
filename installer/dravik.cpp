/*
 * Drives the package's flash engine for this component. BuildInventory runs the engine's query,
 * and QueryReader turns the query output into a per-instance table of versions and port names.
 * TakeQueryOutput matches each inventory adapter to a reference device. It then compares the
 * reference boot version with the version found under the adapter's first port WWN, which chooses
 * the action. Flash runs the engine with the run's switches, appends its output to the component
 * log, and maps its exit code to the installer's status.
 */
#include "installer/dravik.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace DravikComp {

namespace {

const char kEngine[] = "./ostrel";

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A final newline adds no empty line. A carriage return stays inside its line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The engine shows "N/A" for a port whose versions are all 0: nothing is
// known of it, as of a port it did not list.
std::wstring Comparable(const std::wstring &installed) { return installed == L"N/A" ? L"" : installed; }

} // namespace

std::wstring QueryReport::VersionOf(const char *wwn) const
{
    std::wstring found;
    for (int i = 0; i < kInstances; ++i)
        if (named[i] && ports[i] == wwn)
            found = versions[i];
    return found;
}

// If any pointer is left null, Ready() is false and Read returns an empty report.
QueryReader::QueryReader()
    : instance_(Pattern::Compile("HBA Instance.*: (.+).*", kPatternDotAll)),
      version_(Pattern::Compile("Flash Image.*: (.+).*", kPatternDotAll)),
      port_(Pattern::Compile("Port Name.*: (.+).*", kPatternDotAll))
{
}

bool QueryReader::Group(Pattern &pattern, const std::string &line, std::string &group) const
{
    std::unique_ptr<Matcher> m(pattern.CreateMatcher(line));
    if (!m)
        return false;
    // An engine line is short; one that takes this long is not one of them.
    m->SetStepLimit(kLineSteps);
    if (!m->Matches())
        return false;
    std::vector<std::string> groups = m->GetGroups(false);
    // The first group is the captured value. A match without groups gives an empty text.
    group = groups.empty() ? std::string() : groups.front();
    return true;
}

QueryReport QueryReader::Read(const std::string &output) const
{
    QueryReport r;
    if (!Ready())
        return r;
    // No instance before the first "HBA Instance" line, and none for a
    // number outside the tables: their lines are dropped.
    int current = -1;
    std::string g;
    for (const std::string &line : SplitLines(output)) {
        // The tests run in this order and stop at the first match, so a line that matches the
        // instance pattern is never read as a version or port.
        if (Group(*instance_, line, g)) {
            // strtol takes the leading decimal number, so a text with no leading digits gives 0.
            long n = std::strtol(g.c_str(), nullptr, 10);
            // An out-of-range number sets current to -1, so the version and port lines after it
            // are dropped until the next valid instance line.
            current = n >= 0 && n < QueryReport::kInstances ? static_cast<int>(n) : -1;
            if (current >= 0)
                r.named[current] = true;
        } else if (Group(*version_, line, g)) {
            if (current >= 0)
                r.versions[current] = ToWide(g.c_str());
        } else if (Group(*port_, line, g)) {
            if (current < 0)
                continue;
            // Port names are normalized for VersionOf's comparison with the adapter's WWN text:
            // "aa-bb" becomes "AA:BB".
            for (char &c : g) {
                if (std::isalpha(static_cast<unsigned char>(c)))
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (c == '-')
                    c = ':';
            }
            r.ports[current] = g;
        }
    }
    return r;
}

int MapEngineCode(int code)
{
    // Only the listed engine codes are mapped. Any other code passes through unchanged as the
    // installer's exit status.
    if (code == 0 || code == 201)
        return kCmpDone;
    if (code == 1)
        return kCmpNothingDone;
    // 255 comes only from a dispatch that failed: nothing was updated.
    if ((code >= 2 && code <= 10) || code == 14 || code == 16 || code == 17 || code == 255)
        return kCmpFailed;
    return code;
}

std::wstring CComponent::NormalizeVersion(const std::wstring &text)
{
    // The text is cut at the first space, or kept whole when there is none, and its first "v." is
    // removed: "v.2.10 build" becomes "2.10".
    std::wstring v = text.substr(0, text.find(L' '));
    size_t p = v.find(L"v.");
    if (p != std::wstring::npos)
        v.erase(p, 2);
    return v;
}

int CComponent::FindReferenceDevice(const std::wstring &id)
{
    // Exact case-insensitive matches win. Only then is the first reference whose upper-cased ID
    // contains the upper-cased id taken, so "1234.5678" finds "1234.5678.9ABC.DEF0".
    int k = CBaseCmp::FindReferenceDevice(id);
    if (k >= 0)
        return k;
    std::wstring want = ToUpper(id);
    for (size_t i = 0; i < references_.devices.size(); ++i)
        if (ToUpper(references_.devices[i].device_id).find(want) != std::wstring::npos)
            return static_cast<int>(i);
    return -1;
}

void CComponent::BuildInventory()
{
    (void)std::system("chmod 755 ./ostrel");
    // A query that cannot start yields "ERROR". That matches no pattern, so every installed
    // version stays empty.
    TakeQueryOutput(RunCommand("./ostrel /q"));
}

void CComponent::TakeQueryOutput(const std::string &output)
{
    QueryReader reader;
    QueryReport report = reader.Read(output);
    for (size_t j = 0; j < inventory_.size(); ++j) {
        // Adapters that no reference device names get no discovery record.
        int k = FindReferenceDevice(BuildDeviceId(j));
        if (k < 0)
            continue;
        const ReferenceDevice &ref = references_.devices[static_cast<size_t>(k)];
        DeviceRecord d;
        d.device_id = ref.device_id;
        d.product_id = ref.model;
        FwItem it;
        it.type = L"Multiboot Image";
        it.version = ref.boot;
        it.active_version = report.VersionOf(inventory_[j].firstPortWwn);
        // An empty or "N/A" installed version compares as empty, so any non-empty reference
        // version becomes an upgrade and an empty one a rewrite.
        it.action = ActionText(CompareVersions(it.version, Comparable(it.active_version)));
        it.duration = ref.duration;
        it.shared = L"no";
        d.fw_items.push_back(std::move(it));
        discovery_.devices.push_back(std::move(d));
    }
}

std::string CComponent::FlashCommand() const
{
    std::string command = kEngine;
    // Silent and force are passed on to the engine, in this order.
    if (silent_)
        command += " /s";
    if (force_)
        command += " /f";
    return command;
}

int CComponent::MapEngineStatus(int wait_status)
{
    int code = ToolExitCode(wait_status, log_);
    // A negative code means the tool did not exit normally, and ToolExitCode has already logged
    // why.
    if (code < 0)
        return kCmpFailed;
    log_.Write("Flash Engine exit code: ").WriteInt(code).Write("\n");
    return MapEngineCode(code);
}

int CComponent::Flash()
{
    std::string command = FlashCommand();
    log_.Write("Executing flash engine: ").Write(command).Write("\n");
    // The redirections are added after logging, so the logged command shows only the engine and
    // its switches.
    command += kLogRedirections;
    (void)std::system("chmod 755 ./ostrel");
    return MapEngineStatus(RunTool(command));
}

} // namespace DravikComp
