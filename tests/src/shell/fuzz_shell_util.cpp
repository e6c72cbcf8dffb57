// The shell's parsers of command-line and template texts over any bytes: WWN and
// port ID, adapter number, hexadecimal value, version sum, data pattern and the
// cleaning routines. None may read or write outside its buffers.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/src/shell/shellutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char *t = text.data();
    const size_t len = std::strlen(t);

    uint8_t wwn[8];
    if (WWNatoi(t, wwn) == 0 && len != 16 && len != 23) std::abort();
    uint8_t pid[3];
    if (PortIDatoi(t, pid) == 0 && len != 6 && len != 8) std::abort();
    if (CheckNumber(t) < -1) std::abort();
    (void)CheckLunID(t);
    (void)CheckHexNumber(t);
    (void)hexToDec(t);

    std::vector<char> version(text.begin(), text.end());
    version.resize(std::max<size_t>(version.size(), 4), '\0');
    (void)getVersion(version.data());

    std::vector<uint8_t> pattern(len / 2 + 1);
    (void)FillDataPattern(t, pattern.data());

    std::vector<char> out(len + 1);
    for (auto fn : {CleanStr, CleanStr2, CleanStr3, CleanDeviceStr, StripEndWhiteSpace}) {
        fn(t, out.data());
        if (std::strlen(out.data()) > len) std::abort();
    }
    std::vector<char> trimmed(text.begin(), text.end());
    Trim(trimmed.data());
    return 0;
}
