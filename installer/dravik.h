// The component that drives the package's own flash engine, "./ostrel": it
// reads the installed multiboot versions from "./ostrel /q", adds one
// discovery record per inventory adapter that a reference device names, and
// runs the engine for the update, mapping its exit status to the installer's.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "installer/component.h"
#include "installer/pattern/pattern.h"

namespace DravikComp {

// What "./ostrel /q" reported, per instance number of the engine's tables.
struct QueryReport {
    static constexpr int kInstances = 64;
    std::array<bool, kInstances> named{};           // an "HBA Instance" line named it
    std::array<std::wstring, kInstances> versions;  // "Flash Image (MBI) Version" text
    std::array<std::string, kInstances> ports;      // port name, upper case, ':' between bytes

    // The version of the last named instance whose port name is `wwn`, or
    // empty when none is.
    std::wstring VersionOf(const char *wwn) const;
};

// The three line patterns, compiled once and released with the reader.
class QueryReader {
public:
    QueryReader();
    bool Ready() const { return instance_ && version_ && port_; }
    // Lines outside an instance of 0 to 63 are dropped.
    QueryReport Read(const std::string &output) const;

private:
    bool Group(Pattern &pattern, const std::string &line, std::string &group) const;
    std::unique_ptr<Pattern> instance_, version_, port_;
};

// The installer's exit status for an engine exit code.
int MapEngineCode(int code);

class CComponent : public CBaseCmp {
public:
    std::wstring NormalizeVersion(const std::wstring &text) override;
    void BuildInventory() override;
    int Flash() override;
    int FindReferenceDevice(const std::wstring &id) override;

    // The update command as logged, without the redirections.
    std::string FlashCommand() const;
    // The installer's exit status for what `system` returned; logs it.
    int MapEngineStatus(int wait_status);
    // Fills the discovery data from a "/q" output (BuildInventory's second half).
    void TakeQueryOutput(const std::string &output);
};

} // namespace DravikComp
