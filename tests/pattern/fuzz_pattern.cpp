// Fuzz target of the pattern engine: any pattern text, compiled and matched in both forms.
// Input: a flags byte, a mode byte, then the pattern and the subject separated by the first NUL
// byte (no NUL: the pattern is matched against itself).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "installer/pattern/pattern.h"

namespace {

constexpr size_t kMaxPattern = 512;
constexpr size_t kMaxSubject = 256;
constexpr uint64_t kSteps = 20000;    // per matcher: exponential patterns end here

template <class C> void Exercise(const std::basic_string<C> &pattern, const std::basic_string<C> &subject,
                                 unsigned long flags, uint8_t mode)
{
    std::unique_ptr<PatternT<C>> p(PatternT<C>::Compile(pattern, flags));
    if (!p)
        return;
    p->matcher->SetStepLimit(kSteps);
    std::unique_ptr<MatcherT<C>> m(p->CreateMatcher(subject));
    m->SetStepLimit(kSteps);
    const bool whole = m->Matches();
    if (whole != (m->Outcome() == MatchOutcome::Match))
        __builtin_trap();   // the outcome must agree with the boolean result
    if (whole)
        (void)m->GetGroups(true);
    int found = 0;
    while (m->FindNext() && ++found < 64) {
        (void)m->GetGroup(found % (m->groupCount + 1));
        (void)m->ExpandReplacement(subject.substr(0, 8));
    }
    if (mode & 1)
        (void)p->SplitText(subject, (mode & 2) != 0, mode >> 4);
    if (mode & 4)
        (void)p->ReplaceText(subject, pattern.substr(0, 8));
}

struct Registry {
    Registry()
    {
        Pattern::RegisterPattern("num", "\\d+");
        Pattern::RegisterPattern("pair", "(\\w)=(\\w)", 1);
        Pattern::RegisterPattern("xx", "a");
        Pattern::RegisterPattern("yy", "b{xx}");
        Pattern::RegisterPattern("xx", "c{yy}");   // a cycle through two names
        UPattern::RegisterPattern(L"num", L"\\d+");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Registry registry;
    if (size < 2)
        return 0;
    const unsigned long flags = data[0] & 0x1F;
    const uint8_t mode = data[1];
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    size_t nul = rest.find('\0');
    std::string pattern = rest.substr(0, nul), subject = nul == std::string::npos ? pattern : rest.substr(nul + 1);
    if (pattern.size() > kMaxPattern || subject.size() > kMaxSubject)
        return 0;
    Exercise<char>(pattern, subject, flags, mode);

    // The wide form: each byte a character, or with mode bit 3 each byte pair one character.
    auto widen = [&](const std::string &s) {
        std::wstring w;
        if (mode & 8) {
            for (size_t i = 0; i + 1 < s.size(); i += 2)
                w += wchar_t((uint8_t(s[i]) << 8) | uint8_t(s[i + 1]));
        } else {
            for (unsigned char b : s)
                w += wchar_t(b);
        }
        return w;
    };
    Exercise<wchar_t>(widen(pattern), widen(subject), flags, mode);
    return 0;
}
