// Fuzz target: the version comparison. The input is two versions split at
// the first NUL byte; the result must be -1, 0 or 1, antisymmetric, and 0 for
// a version against itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/component.h"

namespace {
std::wstring Widen(const std::string &s)
{
    std::wstring w;
    for (unsigned char c : s)
        w.push_back(static_cast<wchar_t>(c));
    return w;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t cut = in.find('\0');
    std::wstring a = Widen(in.substr(0, cut)), b = cut == std::string::npos ? L"" : Widen(in.substr(cut + 1));
    int ab = CBaseCmp::CompareVersions(a, b), ba = CBaseCmp::CompareVersions(b, a);
    if (ab < -1 || ab > 1 || ab != -ba || CBaseCmp::CompareVersions(a, a) != 0)
        std::abort();
    return 0;
}
