// Fuzz target: the PCI expansion ROM chain walks and validators, and the
// personalisers on a copy. The first two bytes are the adapter's device ID, the
// rest the boot-code component.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/image/ilt.h"
#include "common/src/image/pciheader.h"
#include "sdmapi/dv_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    dv_byte_reader r(std::span<const uint8_t>(data, size));
    uint16_t device = 0;
    std::span<const uint8_t> chain;
    if (!r.u16le(device) || !r.view(r.remaining(), chain)) return 0;

    if (auto end = GetBootCodeEnd(chain)) ValidateFLTLocator(chain.subspan(*end));
    ValidateFCoEPciHeaders(chain, device);
    ValidateiSCSIPciHeaders(chain, device);
    ValidateNICPciHeaders(chain, device);
    ValidateNICPartitionPciHeaders(chain, device);
    ValidateBIOS(chain, device);
    ImageSectorLength(chain);
    Pci_Header_t h;
    Pci_Data_t d;
    GetHeaderAndData(chain, &h, &d);

    // The personalisers change their copy only, and never beyond it.
    std::vector<uint8_t> copy(chain.begin(), chain.end());
    UpdateAllPciHeaders(copy, 0x1077, 0x0100, device, "A-model-text-longer-than-seventeen");
    copy.assign(chain.begin(), chain.end());
    UpdateiSCSIPciHeaders(copy, 0x1077, 0x0100, device, nullptr);
    return 0;
}
