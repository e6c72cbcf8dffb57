// Fuzz target: the encrypted supported-adapter list. An odd first byte makes
// the rest the clear text, encrypted here before it is written, so that the
// fuzzer reaches the line parser; an even one writes the rest as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/core/core_adapters.h"
#include "common/core/core_blowfish.h"
#include "tests/core/core_test_support.h"

namespace {

const uint8_t kKey[34] = {'f', 'u', 'z', 'z', '-', 'k', 'e', 'y', '-', 'o', 'f', '-', 't', 'h', 'i', 'r', 't',
                          'y', '-', 'f', 'o', 'u', 'r', '-', 'b', 'y', 't', 'e', 's', '-', 'l', 'o', 'n', 'g'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "fuzz_adapters_encrypted.properties";
    if (size == 0)
        return 0;
    std::vector<uint8_t> body(data + 1, data + size);
    if (data[0] & 1) {
        std::vector<uint8_t> clear = body;
        clear.resize((clear.size() + 7) / 8 * 8, 0);
        body.assign(clear.size(), 0);
        BLOWFISH_CTX ctx{};
        BlowfishInit(&ctx, kKey, 34);
        BlowfishEncryptBuffer(&ctx, body.data(), clear.data(), uint32_t(clear.size()));
        // Cut a zero tail off now and then: the reader pads it back.
        if (!body.empty() && body.back() == 0)
            body.pop_back();
    }
    coretest::write_file(path, std::string(body.begin(), body.end()));

    SubSystemIDList *list = BuildSubSystemListFromEncryptedFile(path.c_str(), kKey, 34);
    FindSubSystemInSubSystemList(list, 0x0171, 0xC3D5);
    DeleteSubSystemIDList(&list);
    return 0;
}
