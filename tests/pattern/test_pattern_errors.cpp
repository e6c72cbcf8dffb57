// Syntax error reports: the pattern text, the caret line and the message, on standard error.
#include "pattern_test_util.h"

using namespace pattern_test;

namespace {

struct ErrorCase {
    const char *pattern;
    unsigned long flags;
    std::string report;   // everything printed, reports repeated where the text repeats them
};

std::vector<ErrorCase> ErrorCases()
{
    auto R = Report;
    return {
        // Meta characters where an atom is expected, and a `)` outside a group.
        {"*", 0, R("*", " ", true)},
        {"a**", 0, R("a**", "  ", true)},
        {"+a", 0, R("+a", " ", true)},
        {"?", 0, R("?", " ", true)},
        {"a]", 0, R("a]", " ", true)},
        {"a}", 0, R("a}", " ", true)},
        {"ab)", 0, R("ab)", "  ", true)},
        {"a|*", 0, R("a|*", "  ", true)},
        {"a|b)", 0, R("a|b)", "   ", true)},
        // A group that meets the end of the text reports, and its `(` reports once more.
        {"(ab", 0, R("(ab", "  ", false) + R("(ab", "  ", false)},
        {"(a|b", 0, R("(a|b", "   ", false) + R("(a|b", "   ", false)},
        {"((a)", 0, R("((a)", "   ", true) + R("((a)", "   ", true)},
        // After `(?`: at the offending character, which is not read.
        {"(?x)", 0, R("(?x)", " ", true) + R("(?x)", " ", true)},
        {"(?i-m-s)", 0, R("(?i-m-s)", "    ", false) + R("(?i-m-s)", "    ", false)},
        {"(?", 0, R("(?", " ", true) + R("(?", " ", true)},
        {"(?<x)", 0, R("(?<x)", " ", true) + R("(?<x)", " ", true)},
        // Look-around, atomic and flag groups take no quantifier.
        {"(?=a)*", 0, R("(?=a)*", "     ", true)},
        {"(?>a)+", 0, R("(?>a)+", "     ", true)},
        {"(?i)?", 0, R("(?i)?", "    ", true)},
        // Repetitions: no `}`, or a comma and a non-digit: at the `{`.
        {"a{1,x}", 0, R("a{1,x}", " ", false)},
        {"a{2", 0, R("a{2", " ", false)},
        // Counts beyond an int are refused at the `{` too.
        {"a{99999999999}", 0, R("a{99999999999}", " ", false)},
        {"a{1,2147483648}", 0, R("a{1,2147483648}", " ", false)},
        // Braces that are no repetition are a reference: a one-character name is bad.
        {"a{x}", 0, R("a{x}", " ", false)},
        {"{2}", 0, R("{2}", " ", false)},
        {"x{nope}", 0, R("x{nope}", " ", false)},
        {"x{1ab}", 0, R("x{1ab}", " ", false)},
        {"x{ab", 0, R("x{ab", " ", false)},
        // Escapes.
        {"\\", 0, R("\\", " ", false)},
        {"a\\", 0, R("a\\", " ", false)},
        {"\\07x", 0, R("\\07x", " ", false)},
        {"\\0", 0, R("\\0", " ", false)},
        {"\\p{lower}", 0, R("\\p{lower}", " ", false)},
        {"\\P{Foo}", 0, R("\\P{Foo}", " ", false)},
        {"\\Qab", 0, R("\\Qab", "   ", false)},
        {"\\Qab\\", 0, R("\\Qab\\", "    ", false)},
        {"\\xZZ", 0, R("\\xZZ", " ", false)},
        {"\\x4", 0, R("\\x4", " ", false)},
        // Classes: each level that meets the end of the text reports the missing `]`.
        {"[", 0, R("[", " ", false)},
        {"[a", 0, R("[a", " ", false)},
        {"[a-", 0, R("[a-", "  ", false) + R("[a-", "  ", false)},
        {"[a-]", 0, R("[a-]", "   ", true) + R("[a-]", "   ", true)},
        {"[a-[b]]", 0, R("[a-[b]]", "   ", false) + R("[a-[b]]", "      ", true)},
        {"[a\\", 0, R("[a\\", "  ", false) + R("[a\\", "  ", false)},
        {"[a&&b]", 0, R("[a&&b]", "   ", false) + R("[a&&b]", "     ", true)},
        {"[\\Qa\\E]", 0, R("[\\Qa\\E]", "  ", false) + R("[\\Qa\\E]", "      ", true)},
        {"[a-\\d]", 0, R("[a-\\d]", "    ", false)},
        {"[[a]", 0, R("[[a]", "   ", true)},
        // Look-behind: no `)`, or a backslash with fewer than two characters after it.
        {"(?<=ab", 0, R("(?<=ab", "     ", false) + R("(?<=ab", "     ", false)},
        {"(?<=a\\)", 0, R("(?<=a\\)", "     ", false) + R("(?<=a\\)", "     ", false)},
        // A back reference that runs to the end leaves the position one past it.
        {"(\\1", 0, R("(\\1", "   ", false) + R("(\\1", "   ", false)},
    };
}

TEST(PatternErrors, ReportsCaretAndMessage)
{
    for (const ErrorCase &c : ErrorCases()) {
        SCOPED_TRACE(c.pattern);
        bool compiled = true;
        EXPECT_EQ(CompileReport<char>(c.pattern, c.flags, &compiled), c.report);
        EXPECT_FALSE(compiled);
        // The wide form prints the same report.
        EXPECT_EQ(CompileReport<wchar_t>(c.pattern, c.flags, &compiled), c.report);
        EXPECT_FALSE(compiled);
    }
}

TEST(PatternErrors, ValidPatternsPrintNothing)
{
    for (const char *p : {"", "\\1(a)", "(a)|(b)", "[]", "[^]", "a{3,1}", "a{2147483647}", "(?i)", "(?>)",
                          "\\x41", "\\0377", "(?<=a\\))", "a{,}"}) {
        SCOPED_TRACE(p);
        bool compiled = false;
        EXPECT_EQ(CompileReport<char>(p, 0, &compiled), "");
        EXPECT_TRUE(compiled);
    }
}

TEST(PatternErrors, WideReportCarriesTheWideTextAsUtf8)
{
    testing::internal::CaptureStderr();
    UPattern *p = UPattern::Compile(L"\u4E2D)");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(err, Report("\xE4\xB8\xAD)", " ", true));
}

TEST(PatternErrors, StaticHelpersGiveNeutralResults)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Pattern::Matches("(", "("));
    EXPECT_EQ(Pattern::FindNth("(", "(", 0), std::make_pair(std::string(), -1));
    EXPECT_TRUE(Pattern::FindAll("(", "(").empty());
    EXPECT_TRUE(Pattern::Split("(", "a(b").empty());
    EXPECT_EQ(Pattern::Replace("(", "a(b", "x"), "");
    EXPECT_FALSE(UPattern::Matches(L"(", L"("));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.size(), 6 * 2 * Report("(", " ", false).size());
}

}  // namespace
