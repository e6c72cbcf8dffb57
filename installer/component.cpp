/*
 * Holds the frame every installer component runs in. CBaseCmp::Run loads the references, detects
 * the OS, lets Discover collect the adapter inventory and call the component's BuildInventory, and
 * then either writes the discovery XML or calls Flash and returns its status. Flash runs only when
 * an upgrade is pending or the run is forced. Each step reports through CLog, which echoes to
 * standard output and appends to the component log. Version texts are split at dots and compared
 * part by part, and the result picks the upgrade, rewrite or downgrade action. The shell services
 * run commands and turn a tool's wait status into an exit code.
 */
#include "installer/component.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wchar.h>

#include "installer/pattern/pattern.h"

namespace {

// The same path is spelled out in CLog's mkdir and touch commands and in kLogRedirections, so a
// change here must be made in all three places.
const char kLogFile[] = "/var/vtz/Component.log";

// The comparison ignores case, so "n/a" also counts as not available.
bool IsNa(const char *text) { return ::strcasecmp(text, "N/A") == 0; }

bool AllDigits(const std::wstring &text) { return UPattern::Matches(L"\\d+", text, 0); }

// Decimal digit strings compared by value, whatever their length.
int CompareDigits(const std::wstring &a, const std::wstring &b)
{
    // Leading zeros are stripped first, and an all-zero or empty text becomes empty, so "000", "0"
    // and "" are all equal.
    size_t i = a.find_first_not_of(L'0'), j = b.find_first_not_of(L'0');
    std::wstring x = i == std::wstring::npos ? L"" : a.substr(i);
    std::wstring y = j == std::wstring::npos ? L"" : b.substr(j);
    // Without leading zeros, the longer text is the larger value. Texts of equal length compare
    // character by character, which for digits is numeric order. Example: "007" against "10"
    // becomes "7" against "10", length 1 < 2, so the result is -1.
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// One accepted command-line spelling and what it turns on.
struct Switch {
    const char *text;
    enum { Silent, Force, Help, Discovery } kind;
};

// Switches are matched exactly and case-sensitively, and both the "/" and "-" forms are listed. /e
// and /g are further spellings of force.
const Switch kSwitches[] = {
    {"/s", Switch::Silent}, {"-s", Switch::Silent}, {"/f", Switch::Force},    {"-f", Switch::Force},
    {"/e", Switch::Force},  {"-e", Switch::Force},  {"/g", Switch::Force},    {"-g", Switch::Force},
    {"/h", Switch::Help},   {"-h", Switch::Help},   {"/d", Switch::Discovery}, {"-d", Switch::Discovery},
};

} // namespace

// Appends descriptors 1, 2 and 3 of the tool's shell to the file CLog writes, so the tool's output
// lands in the component log after the lines already there.
const char kLogRedirections[] =
    " 1>> /var/vtz/Component.log 2>> /var/vtz/Component.log 3>> /var/vtz/Component.log";

// ---- the component log ----

CLog::CLog() : path_(kLogFile)
{
    // Fixed texts only; their results do not matter (a write reports its own
    // failure).
    (void)std::system("mkdir -p /var/vtz");
    (void)std::system("touch /var/vtz/Component.log");
}

CLog &CLog::Append(const std::string &text)
{
    // One orientation for the console: narrow, whatever was written, so that
    // a wide write after a narrow one is not lost.
    if (!quiet_) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    // The file is opened and closed for each text, so nothing is buffered between writes. Each
    // text reaches the file before the call returns, or the error line is printed.
    FILE *f = std::fopen(path_.c_str(), "a");
    if (!f) {
        // The error goes to standard output even in quiet mode. The call still returns *this, so
        // chained writes go on.
        std::fputs("ERROR : Unable to write to log file\n", stdout);
        std::fflush(stdout);
        return *this;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose flushes the stream, so a write that fails only there is still reported. fclose runs
    // even when fwrite fell short, so the file is always closed.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fputs("ERROR : Unable to write to log file\n", stdout);
        std::fflush(stdout);
    }
    return *this;
}

CLog &CLog::Write(const std::string &text) { return Append(text); }

// Wide text is converted by NarrowText, then takes the same path as a narrow write.
CLog &CLog::WriteWide(const std::wstring &text) { return Append(NarrowText(text)); }

CLog &CLog::WriteInt(int value) { return Append(std::to_string(value)); }

// ---- command line and usage ----

int CBaseCmp::ParseCommandLine(int argc, const char *const *argv)
{
    // The program name is examined too, and the word after "/d" is examined
    // as a switch in its turn.
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        // A null entry is skipped rather than compared.
        if (!arg)
            continue;
        // An argument that matches no switch is ignored and is not an error.
        for (const Switch &s : kSwitches) {
            if (std::strcmp(arg, s.text) != 0)
                continue;
            switch (s.kind) {
            case Switch::Silent:
                silent_ = true;
                log_.SetQuiet(true);
                break;
            case Switch::Force:
                force_ = true;
                break;
            case Switch::Help:
                PrintUsage();
                // Help stops parsing at once, so switches after it are not applied.
                return 2;
            case Switch::Discovery:
                discovery_flag_ = true;
                // A trailing "/d" with no path prints the usage and returns 0, the
                // unusable-command-line status.
                if (i + 1 >= argc || !argv[i + 1]) {
                    PrintUsage();
                    return 0;
                }
                // A later "/d" replaces the path, so the last one wins.
                discovery_path_ = argv[i + 1];
                break;
            }
            break;
        }
    }
    // Reached whenever neither help nor a bare /d ended parsing, including when no switch was
    // given.
    return 1;
}

void CBaseCmp::PrintUsage()
{
    std::fputs("RQXXXXXX.tarox [options]\n"
               "    options\n"
               "    --------------------------\n"
               "    /f = Force the installation\n"
               "    /s = Execute silently\n"
               "    /d [path] = Perform self-discovery and output to [path]\n",
               stdout);
    std::fflush(stdout);
}

// ---- the run ----

int CBaseCmp::Run()
{
    log_.Write("---------------------------------------------------\n");
    log_.Write("Loading references...");
    // References are loaded first because Discover takes the component type from the first
    // reference device and BuildInventory matches adapters against them.
    if (!references_.Load()) {
        log_.Write("FAILED!\n");
        return kCmpFailed;
    }
    log_.Write("done.\n").Write("Performing discovery...\n");
    // DetectOs always returns 0. When no release file matches, os_id keeps the value it already
    // had.
    DetectOs();
    if (!Discover())
        return kCmpFailed;
    if (discovery_flag_) {
        log_.Write("Generating self-discovery XML...");
        // A discovery XML that was not written is a failed run: the caller
        // must not read a missing or stale file as the answer.
        if (!WriteDiscoveryXml()) {
            log_.Write("FAILED!\n");
            return kCmpFailed;
        }
        log_.Write("done.\n");
        // A discovery run never flashes: success returns kCmpNothingDone (3) even though the XML
        // was written.
        return kCmpNothingDone;
    }
    // Only a pending upgrade (GetPendingAction returning 1) flashes without /f. A downgrade or
    // rewrite alone needs force.
    if (GetPendingAction() != 1 && !force_) {
        log_.Write("NOTICE : No operation was done.\n");
        return kCmpNothingDone;
    }
    // This is checked after the pending test, so with /f and no discovery records, this notice is
    // what stops the run.
    if (!HasDevices()) {
        log_.Write("ERROR! : No supported hardware was found.\n");
        return kCmpNothingDone;
    }
    log_.Write("Performing flash -- DO NOT INTERRUPT!\n");
    int status = Flash();
    // The component's status is logged and then returned unchanged as the installer's exit status.
    log_.Write("Flash complete [").WriteInt(status).Write("]\n");
    return status;
}

bool CBaseCmp::Discover()
{
    // Collect fills the adapter list that BuildDeviceId indexes later. An empty list fails the run
    // before any reference matching.
    inventory_.Collect();
    if (inventory_.size() == 0) {
        log_.Write("WARNING! : No supported adapters found.\n");
        return false;
    }
    // The type comes from the first reference entry, or stays empty when there is none. The other
    // header texts are cleared before the component adds its records.
    discovery_.type = references_.devices.empty() ? L"" : references_.devices.front().type;
    discovery_.alt_name.clear();
    discovery_.version.clear();
    discovery_.takes_effect.clear();
    BuildInventory();
    return true;
}

bool CBaseCmp::WriteDiscoveryXml() { return ::WriteDiscoveryXml(discovery_, discovery_path_); }

int CBaseCmp::DetectOs()
{
    struct Release {
        const char *file;
        const char *command;
        std::vector<std::pair<const char *, const wchar_t *>> patterns;
    };
    static const Release releases[] = {
        {"/etc/redhat-release",
         "cat /etc/redhat-release",
         {{"Red Hat Enterprise Linux.*release 4.*", L"rhel4"},
          {"Red Hat Enterprise Linux.*release 5.*", L"rhel5"},
          {"Red Hat Enterprise Linux.*release 6.*", L"rhel6"}}},
        {"/etc/SuSE-release",
         "cat /etc/SuSE-release",
         {{"SUSE Linux Enterprise Server 10.*", L"sles10"}, {"SUSE Linux Enterprise Server 11.*", L"sles11"}}},
    };
    for (const Release &r : releases) {
        struct stat st;
        if (::stat(r.file, &st) != 0)
            continue;
        // The file is read through cat in a shell. If the command cannot start, the text is
        // "ERROR" and no pattern matches.
        std::string text = RunCommand(r.command);
        // Patterns are tried in table order with multi-line and dot-all matching, and the first
        // match sets os_id.
        for (const auto &[pattern, id] : r.patterns)
            if (Pattern::Matches(pattern, text, kPatternMultiLine | kPatternDotAll)) {
                discovery_.os_id = id;
                break;
            }
        // The loop stops after the first release file that exists, whether or not a pattern
        // matched, so a later file is never read.
        break;
    }
    return 0;
}

int CBaseCmp::GetPendingAction() const
{
    // Every item of every device record adds its bit, and the result picks one action by priority:
    // upgrade, then downgrade, then rewrite. Example: a rewrite and a downgrade give bits 6, and
    // the result is 4. Unknown action texts add nothing.
    int bits = 0;
    for (const DeviceRecord &d : discovery_.devices)
        for (const FwItem &it : d.fw_items) {
            if (it.action == L"upgrade")
                bits |= 1;
            if (it.action == L"downgrade")
                bits |= 4;
            if (it.action == L"rewrite")
                bits |= 2;
        }
    return bits & 1 ? 1 : bits & 4 ? 4 : bits & 2 ? 2 : 0;
}

std::wstring CBaseCmp::BuildDeviceId(size_t index) const
{
    // index must be below the inventory's size. The record's two ID texts are joined by
    // DeviceIdText.
    const AdapterRecord &r = inventory_[index];
    return DeviceIdText(r.pciIds, r.subsystemIds);
}

std::wstring DeviceIdText(const char *pci_ids, const char *subsystem_ids)
{
    std::string id;
    // A "N/A" part is left out, so the ID then holds only the other part's characters.
    if (!IsNa(pci_ids))
        id += pci_ids;
    if (!IsNa(subsystem_ids))
        id += subsystem_ids;
    // A dot goes in before every fifth character as the text grows. Example: "123456789ABCDEF0"
    // gets dots at 4, 9 and 14 and becomes "1234.5678.9ABC.DEF0".
    for (size_t pos = 4; pos < id.size(); pos += 5)
        id.insert(pos, 1, '.');
    std::wstring wide;
    // Each byte is widened as it is, with no locale conversion, unlike ToWide.
    for (unsigned char c : id)
        wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

int CBaseCmp::FindReferenceDevice(const std::wstring &id)
{
    // The first reference whose device ID equals id, ignoring case, wins.
    for (size_t i = 0; i < references_.devices.size(); ++i)
        if (::wcscasecmp(references_.devices[i].device_id.c_str(), id.c_str()) == 0)
            return static_cast<int>(i);
    return -1;
}

std::wstring CBaseCmp::ToUpper(const std::wstring &text)
{
    std::wstring out(text);
    // Each character is upper-cased by towupper under the current locale.
    for (wchar_t &c : out)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return out;
}

// ---- versions ----

std::vector<std::wstring> SplitVersion(const std::wstring &text, wchar_t separator)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    // An empty text gives no parts. A trailing separator adds no empty part, but a leading or
    // doubled one does: ".1..2." gives "", "1", "", "2".
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

int CompareVersionParts(const std::vector<std::wstring> &a, const std::vector<std::wstring> &b)
{
    // Parts are compared pairwise and the first difference decides. Example: "1.10" against "1.9"
    // compares 10 with 9 numerically and gives 1, while "1.a" against "1.9" falls back to wcscmp.
    for (size_t i = 0; i < a.size(); ++i) {
        // a still has a part that b lacks, so a counts as newer: "1.2.0" beats "1.2", and any
        // non-empty version beats an empty one.
        if (i >= b.size())
            return 1;
        int c;
        if (AllDigits(a[i]) && AllDigits(b[i]))
            c = CompareDigits(a[i], b[i]);
        else {
            int w = std::wcscmp(a[i].c_str(), b[i].c_str());
            c = w < 0 ? -1 : w > 0 ? 1 : 0;
        }
        if (c != 0)
            return c;
    }
    // When all shared parts are equal, the shorter list is older and lists of equal length are
    // equal.
    return a.size() < b.size() ? -1 : 0;
}

int CBaseCmp::CompareVersions(const std::wstring &a, const std::wstring &b)
{
    return CompareVersionParts(SplitVersion(a, L'.'), SplitVersion(b, L'.'));
}

const wchar_t *ActionText(int comparison)
{
    return comparison > 0 ? L"upgrade" : comparison == 0 ? L"rewrite" : L"downgrade";
}

// ---- services ----

std::string RunCommand(const std::string &command)
{
    FILE *p = ::popen(command.c_str(), "r");
    if (!p)
        return "ERROR";
    std::string out;
    char chunk[128];
    // Output is read in pieces of up to 127 characters and joined, so long lines come back whole.
    // The exit status from pclose is dropped.
    while (std::fgets(chunk, sizeof chunk, p))
        out += chunk;
    ::pclose(p);
    return out;
}

std::wstring ToWide(const char *text)
{
    if (!text)
        return L"";
    // mbstowcs converts under the current locale and writes at most n wide characters, so the
    // zero-filled buffer of n + 1 keeps the result terminated.
    size_t n = std::strlen(text);
    std::vector<wchar_t> buf(n + 1, L'\0');
    (void)std::mbstowcs(buf.data(), text, n);
    return std::wstring(buf.data());
}

int RunTool(const std::string &command)
{
    // Flushes every output stream first, so text this process has buffered comes before the tool's
    // own output in the console and the log.
    std::fflush(nullptr);
    return std::system(("exec " + command).c_str());
}

int ToolExitCode(int wait_status, CLog &log)
{
    // system returns -1 when it could not create the child process, and errno then holds the
    // reason.
    if (wait_status == -1) {
        std::string why = std::strerror(errno);
        log.Write("ERROR! : The flash engine could not be started: ").Write(why).Write("\n");
        return -1;
    }
    if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        // sigdescr_np returns a description, or null for an unknown number. The number is logged
        // either way.
        const char *name = ::sigdescr_np(sig);
        log.Write("ERROR! : The flash engine was ended by signal ").WriteInt(sig);
        if (name)
            log.Write(" (").Write(name).Write(")");
        log.Write("\n");
        return -1;
    }
    // A status that is neither an exit nor a kill is logged raw as a failure.
    if (!WIFEXITED(wait_status)) {
        log.Write("ERROR! : The flash engine ended with status ").WriteInt(wait_status).Write("\n");
        return -1;
    }
    // A nonzero exit code of the tool is returned as it is, and the caller decides what it means.
    return WEXITSTATUS(wait_status);
}
