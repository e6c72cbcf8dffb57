// The installer's component frame: the component log, the base class whose
// virtual operations are the steps of one run, the run flow with its exit
// statuses, and the small services every component class uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/inventory.h"
#include "installer/xml.h"

// Installer exit statuses.
enum : int {
    kCmpDone = 1,
    kCmpNothingDone = 3,
    kCmpFailed = 7,
};

// The component log: every write is echoed to standard output (unless quiet)
// and appended to the log file, which is opened for that one write.
class CLog {
public:
    // Creates the log folder and file, so both exist after every start.
    CLog();
    CLog &Write(const std::string &text);
    CLog &WriteWide(const std::wstring &text);
    CLog &WriteInt(int value);
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    const std::string &Path() const { return path_; }

private:
    CLog &Append(const std::string &text);

    std::string path_;
    bool quiet_ = false;
};

class CBaseCmp {
public:
    CBaseCmp() = default;
    virtual ~CBaseCmp() = default;
    CBaseCmp(const CBaseCmp &) = delete;
    CBaseCmp &operator=(const CBaseCmp &) = delete;

    // The run's steps, replaced by the component classes.
    virtual bool Discover();
    virtual std::wstring NormalizeVersion(const std::wstring &text) { return text; }
    virtual void BuildInventory() {}
    virtual int PrepareKit() { return 0; }
    virtual int Flash() { return 0; }
    virtual bool WriteDiscoveryXml();
    virtual int FindReferenceDevice(const std::wstring &id);

    // 1 go on and run, 2 stop after the usage text, 0 the command line is
    // unusable.
    int ParseCommandLine(int argc, const char *const *argv);
    static void PrintUsage();
    int Run();
    int DetectOs();
    int GetPendingAction() const;
    bool HasDevices() const { return !discovery_.devices.empty(); }
    std::wstring BuildDeviceId(size_t index) const;
    static int CompareVersions(const std::wstring &a, const std::wstring &b);
    static std::wstring ToUpper(const std::wstring &text);

    // Read-only views for the callers that inspect a run.
    bool Silent() const { return silent_; }
    bool Discovery() const { return discovery_flag_; }
    bool Force() const { return force_; }
    const std::string &DiscoveryPath() const { return discovery_path_; }
    const DiscoverySet &DiscoveryData() const { return discovery_; }
    const ReferenceSet &References() const { return references_; }

protected:
    CLog log_;
    bool silent_ = false;
    bool discovery_flag_ = false;
    bool force_ = false;
    AdapterList inventory_;
    ReferenceSet references_;
    DiscoverySet discovery_;
    std::string discovery_path_;
};

// The device identifier of an inventory record's two ID texts: each taken
// unless "N/A", a "." after every four characters.
std::wstring DeviceIdText(const char *pci_ids, const char *subsystem_ids);
std::vector<std::wstring> SplitVersion(const std::wstring &text, wchar_t separator);
int CompareVersionParts(const std::vector<std::wstring> &a, const std::vector<std::wstring> &b);
// The command's standard output, or "ERROR" when it cannot be started.
std::string RunCommand(const std::string &command);
std::wstring ToWide(const char *text);
// "upgrade", "rewrite" or "downgrade" for CompareVersions' 1, 0 or -1.
const wchar_t *ActionText(int comparison);

// How a maker's tool ended, from the status that `system` returned: the exit
// code of a normal exit, or -1 after the log has named the signal that killed
// it or the error that kept it from starting (the caller then fails the run).
int ToolExitCode(int wait_status, CLog &log);
// Runs the command through the shell so that the shell gives way to it: a
// signal that kills the tool reaches `ToolExitCode` as a signal, not as the
// shell's 128 + N, which a tool may return by itself.
int RunTool(const std::string &command);
// The matching steps a tool's output line may take before it counts as not
// matching.
constexpr uint64_t kLineSteps = 1000000;
// The redirections that append a tool's output to the component log.
extern const char kLogRedirections[];
