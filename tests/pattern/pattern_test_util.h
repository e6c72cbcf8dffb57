// Shared helpers of the pattern engine tests: widening of test texts, stderr capture and the
// case table runner used in both the narrow and the wide form.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "installer/pattern/pattern.h"

namespace pattern_test {

// Every byte becomes the character of the same code (the wide form sees Latin-1).
template <class C> std::basic_string<C> T(const std::string &s)
{
    std::basic_string<C> out;
    for (unsigned char b : s)
        out += C(b);
    return out;
}

struct Span {
    int start;
    int end;
};

enum Form { kNarrow = 1, kWide = 2, kBoth = 3 };

// One match of a pattern against a subject: whole-subject (`Matches`) or a search (`FindFirst`),
// with the expected outcome and the expected spans of groups 0, 1, ... ({-1, -1}: unset).
struct Case {
    const char *pattern;
    unsigned long flags;
    std::string subject;
    bool whole;
    bool match;
    std::vector<Span> groups = {};
    int forms = kBoth;
};

inline std::string Describe(const Case &c)
{
    return "pattern '" + std::string(c.pattern) + "' flags " + std::to_string(c.flags) + " subject '" + c.subject +
           "' " + (c.whole ? "Matches" : "FindFirst");
}

template <class C> void RunCase(const Case &c)
{
    using P = PatternT<C>;
    SCOPED_TRACE(Describe(c) + (sizeof(C) == 1 ? " [narrow]" : " [wide]"));
    std::unique_ptr<P> p(P::Compile(T<C>(c.pattern), c.flags));
    ASSERT_NE(p, nullptr);
    std::unique_ptr<MatcherT<C>> m(p->CreateMatcher(T<C>(c.subject)));
    bool got = c.whole ? m->Matches() : m->FindFirst();
    ASSERT_EQ(got, c.match);
    if (!got)
        return;
    for (size_t i = 0; i < c.groups.size(); ++i) {
        SCOPED_TRACE("group " + std::to_string(i));
        EXPECT_EQ(m->GetGroupStart(int(i)), c.groups[i].start);
        EXPECT_EQ(m->GetGroupEnd(int(i)), c.groups[i].end);
        std::basic_string<C> text;
        if (c.groups[i].start >= 0 && c.groups[i].end >= c.groups[i].start)
            text = T<C>(c.subject.substr(size_t(c.groups[i].start), size_t(c.groups[i].end - c.groups[i].start)));
        EXPECT_TRUE(m->GetGroup(int(i)) == text);
    }
}

inline void RunCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        if (c.forms & kNarrow)
            RunCase<char>(c);
        if (c.forms & kWide)
            RunCase<wchar_t>(c);
    }
}

// Compiles with standard error captured; returns the report text.
template <class C> std::string CompileReport(const std::string &pattern, unsigned long flags, bool *compiled)
{
    testing::internal::CaptureStderr();
    PatternT<C> *p = PatternT<C>::Compile(T<C>(pattern), flags);
    std::string err = testing::internal::GetCapturedStderr();
    if (compiled)
        *compiled = p != nullptr;
    delete p;
    return err;
}

inline std::string Report(const std::string &text, const std::string &caretLine, bool meta)
{
    return text + "\n" + caretLine + "^\n" +
           (meta ? "Syntax Error near here. Possible unescaped meta character.\n" : "Syntax Error near here. \n");
}

}  // namespace pattern_test
