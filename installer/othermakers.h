// The components for two other adapter makers' update tools. They are built
// into cmpsetup on the same frame, but the program never creates them.
#pragma once

#include <memory>
#include <string>

#include "installer/component.h"
#include "installer/pattern/pattern.h"

std::string PadTo4(const std::string &text);

namespace EmulexComp {

// The kit's query line: model, PCI device, vendor, subsystem device,
// subsystem vendor, firmware text, boot code text; false when it does not
// match.
struct KitLine {
    std::string model, pci_id, vendor_id, ssid, svid, firmware, boot;
};
class KitLineReader {
public:
    KitLineReader();
    bool Read(const std::string &line, KitLine &out) const;

private:
    std::unique_ptr<Pattern> pattern_;
};

// The version heads (digits up to the first other character) compared,
// then what follows that character.
int SplitCompare(const std::wstring &a, const std::wstring &b);

class CComponent : public CBaseCmp {
public:
    bool Discover() override;
    std::wstring NormalizeVersion(const std::wstring &text) override;
    int PrepareKit() override;
    int Flash() override;

    // Adds the record of one query line (Discover's second half).
    void TakeKitLine(const KitLine &line);
    // The installer's exit status for what `system` returned; logs it.
    int MapToolStatus(int wait_status);
};

} // namespace EmulexComp

namespace BrocadeComp {

class CComponent : public CBaseCmp {
public:
    std::wstring NormalizeVersion(const std::wstring &text) override;
    void BuildInventory() override;
    int Flash() override;
    bool CheckKernel();
    // CheckKernel over a given release text.
    bool CheckKernelRelease(const std::string &release);
    int MapToolStatus(int wait_status);
};

} // namespace BrocadeComp
