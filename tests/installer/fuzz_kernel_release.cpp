// Fuzz target: the kernel release check over arbitrary release texts (up to
// the 65 bytes uname gives, NUL included). It runs in the installer's
// simulated host, where the component log is a file of its own that is
// emptied after every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "installer/othermakers.h"
#include "sim/insthost.h"

namespace {

class Component : public BrocadeComp::CComponent {
public:
    Component() { log_.SetQuiet(true); }
    const std::string &LogPath() const { return log_.Path(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static dvsim::Sim sim;
    static dvsim::InstallerHost host(sim, "{}");
    static Component cmp;
    if (size > 64)
        return 0;
    const std::string release(reinterpret_cast<const char *>(data), size);
    const bool fit = cmp.CheckKernelRelease(release.c_str());
    // A release that passes starts with three dotted numbers.
    if (fit && !(release[0] >= '0' && release[0] <= '9'))
        std::abort();
    (void)::truncate(cmp.LogPath().c_str(), 0);
    return 0;
}
