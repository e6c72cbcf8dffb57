// Match tables per construct, each run in the narrow and the wide form.
#include "pattern_test_util.h"

using namespace pattern_test;
using namespace std::string_literals;

namespace {

// Rows marked W must match the whole subject through Matches.
constexpr bool W = true;    // whole subject (Matches)
// Rows marked F search with FindFirst, and their spans are those of the first match.
constexpr bool F = false;   // search (FindFirst)

// Flag bits used in these rows: 1 ignores case, 2 reads the pattern literally, 4 lets the dot
// match \n and \r, and 0x10 lets it match \r but not \n. The bits combine, so 0x14 takes both line
// breaks and 3 is literal with case ignored. Under flag 1 a range or property also takes the other
// case: [A-C] takes b and \p{Upper} takes q.
TEST(PatternLiterals, CharactersDotAndCaseFlag)
{
    // Each row holds the pattern, flags, subject, W or F and the expected result. It may also give
    // the [start, end) of groups 0, 1 and on, with -1 for a group that took no part. A last
    // kNarrow or kWide runs the row in that form only.
    RunCases({
        {"abc", 0, "abc", W, true, {{0, 3}}},
        {"abc", 0, "abd", W, false},
        {"a.c", 0, "abc", W, true},
        {"a.c", 0, "a\nc", W, false},
        {"a.c", 0, "a\rc", W, false},
        {"a.c", 4, "a\nc", W, true},
        {"a.c", 4, "a\rc", W, true},
        {"a.c", 0x10, "a\rc", W, true},
        {"a.c", 0x10, "a\nc", W, false},
        {"a.c", 0x14, "a\nc", W, true},
        {"a.c", 1, "a\nc", W, false},
        {"AbC", 1, "aBc", W, true},
        {"aBc", 1, "ABC", W, true},
        // Only A to Z fold: Latin-1 capital and small a-umlaut stay apart.
        {"\xC4", 1, "\xE4", W, false},
        {"[\xC4]", 1, "\xE4", W, false},
        // An escaped single character is matched exactly under the case flag.
        {"\\x41", 1, "a", W, false},
        {"\\x41", 1, "A", W, true},
        {"[A-C]", 1, "b", W, true},
        {"[a-c]", 1, "B", W, true},
        {"\\p{Upper}", 1, "q", W, true},
        {"\\W", 1, "A", W, false},
        // Literal mode: nothing is special.
        {"a.b", 2, "a.b", W, true},
        {"a.b", 2, "axb", W, false},
        {"AB", 3, "ab", W, true},
        {"(a\\", 2, "(a\\", W, true},
        {"", 0, "", W, true, {{0, 0}}},
        {"", 0, "abc", F, true, {{0, 0}}},
    });
}

// Flag 3 reads the texts literally and ignores case. The s suffix keeps the NUL inside each
// string, giving three-character texts.
TEST(PatternLiterals, CaseIgnoredTextsCompareEveryCharacter)
{
    // A NUL inside the text does not end the comparison.
    EXPECT_TRUE(Pattern::Matches("A\0B"s, "a\0b"s, 3));
    // The two texts differ only after the NUL, b against c, so false shows that the third
    // character was compared.
    EXPECT_FALSE(Pattern::Matches("a\0b"s, "a\0c"s, 3));
    // The same check in the wide form.
    EXPECT_FALSE(UPattern::Matches(L"a\0b"s, L"a\0c"s, 3));
}

TEST(PatternAnchors, LinesInputAndWordBoundaries)
{
    // Flag 8 lets ^ match after a \n or \r and $ before one. Without it $ matches only at the very
    // end, so a$ fails on a\n. \A and \z ignore flag 8. \Z also passes before one final \n, \r or
    // \r\n, but a\Z fails on a\n\n. For \b a letter is A to Z or a to z only: in a\b1 a is a
    // letter and 1 is not, so a boundary lies between them; in 1\B2 neither is, so \B passes.
    RunCases({
        {"^ab", 0, "xab", F, false},
        {"^ab", 0, "abab", F, true, {{0, 2}}},
        {"^b", 8, "a\nb", F, true, {{2, 3}}},
        {"^b", 8, "a\rb", F, true, {{2, 3}}},
        {"^b", 0, "a\nb", F, false},
        {"a$", 0, "a\n", F, false},
        {"a$", 0, "ba", F, true, {{1, 2}}},
        {"a$", 8, "a\nb", F, true, {{0, 1}}},
        {"a$", 8, "a\rb", F, true, {{0, 1}}},
        {"(?m)a$", 0, "a\rb", F, true, {{0, 1}}},
        {"\\Aa", 0, "ba", F, false},
        {"\\Ab", 8, "a\nb", F, false},
        {"a\\z", 0, "a\n", F, false},
        {"a\\Z", 0, "a\n", F, true, {{0, 1}}},
        {"a\\Z", 0, "a\r", F, true, {{0, 1}}},
        {"a\\Z", 0, "a\r\n", F, true, {{0, 1}}},
        {"a\\Z", 0, "a\n\n", F, false},
        // Before the second of two final line feeds, not before the first.
        {"\\Z", 0, "a\n\n", F, true, {{2, 2}}},
        {"\\z", 0, "a\n", F, true, {{2, 2}}},
        // Letters are A to Z and a to z only: digits, '_' and codes above 127 are non-letters.
        {"\\b", 0, "ab", F, true, {{0, 0}}},
        {"a\\bb", 0, "ab", W, false},
        {"a\\b1", 0, "a1", W, true},
        {"_\\ba", 0, "_a", W, true},
        {"1\\B2", 0, "12", W, true},
        {"a\\b\xE9", 0, "a\xE9", W, true},
        {"\xE9\\Ba", 0, "\xE9" "a", W, false},
        // At the subject's end both pass.
        {"a\\b", 0, "a", W, true},
        {"a\\B", 0, "a", W, true},
        {"\\B", 0, "", W, true},
        {"a\\Bb", 0, "ab", W, true},
    });
}

TEST(PatternGroups, CaptureAlternationAndHiddenGroups)
{
    // A search for a|ab takes a at [0, 1], but a whole match must reach the end, so it uses the
    // second alternative. In x(a|ab)(c|bcd) on xabcd, c fails against b and bcd takes [2, 5]. In
    // (a(b)?)+ on aba the second iteration takes only a. Group 2 still keeps [1, 2] from the
    // first, since an iteration that skips the group does not clear it.
    RunCases({
        {"(a)|(b)", 0, "b", W, true, {{0, 1}, {-1, -1}, {0, 1}}},
        {"(a|b)", 0, "b", W, true, {{0, 1}, {0, 1}}},
        {"(a|b|c)x", 0, "cx", W, true, {{0, 2}, {0, 1}}},
        {"(a|b|c)x", 0, "c", W, false},
        {"a|ab", 0, "ab", W, true},
        {"a|ab", 0, "ab", F, true, {{0, 1}}},
        {"x(a|ab)(c|bcd)", 0, "xabcd", W, true, {{0, 5}, {1, 2}, {2, 5}}},
        {"(?:ab)+", 0, "abab", W, true, {{0, 4}}},
        {"(?:a(b))+", 0, "abab", W, true, {{0, 4}, {3, 4}}},
        {"((a)(b))", 0, "ab", W, true, {{0, 2}, {0, 2}, {0, 1}, {1, 2}}},
        {"(a(b)?)+", 0, "aba", W, true, {{0, 3}, {2, 3}, {1, 2}}},
        {"(a)|b", 0, "b", W, true, {{0, 1}, {-1, -1}}},
        {"()", 0, "", W, true, {{0, 0}, {0, 0}}},
    });
}

TEST(PatternFlags, InlineFlagGroups)
{
    // An inline flag group lasts to the end of the group around it. In (a(?i)b)c the c outside
    // stays exact, so aBc matches but aBC does not. (?-i) and (?-s) clear a flag, even one given
    // as compile flag 4. (?d) lets the dot take \r, and empty forms such as (?) and (?i-) are
    // accepted.
    RunCases({
        {"(?i)ab", 0, "AB", W, true},
        {"a(?i)b", 0, "aB", W, true},
        {"a(?i)b", 0, "Ab", W, false},
        {"(?i:a)b", 0, "Ab", W, true},
        {"(?i:a)b", 0, "AB", W, false},
        {"(a(?i)b)c", 0, "aBc", W, true},
        {"(a(?i)b)c", 0, "aBC", W, false},
        {"(?i)a(?-i)b", 0, "Ab", W, true},
        {"(?i)a(?-i)b", 0, "AB", W, false},
        {"(?s)a.b", 0, "a\nb", W, true},
        {"(?m)^b", 0, "a\nb", F, true, {{2, 3}}},
        {"(?d)a.b", 0, "a\rb", W, true},
        {"(?is)A.B", 0, "a\nb", W, true},
        {"(?-s)a.b", 4, "a\nb", W, false},
        // Flags set in one alternative stay set in the later ones.
        {"(?i)a|b", 0, "B", W, true},
        {"(?)a", 0, "a", W, true},
        {"(?i-)a", 0, "A", W, true},
    });
}

TEST(PatternQuantifiers, GreedyLazyPossessiveAndCounts)
{
    // {,} allows any number, {} exactly zero and {,n} zero to n, and {3,1} matches only three in
    // these rows. A lazy quantifier grows only when the rest fails: in (a*?)(a*?)b on aab the
    // first group stays empty and the second takes aa. Greedy .* takes the last foo, lazy .*? the
    // first. A possessive quantifier keeps all it took, so a*+a fails on aaa and a{1,2}+a needs
    // three a's. A quantifier after \Q…\E repeats the whole quoted text.
    RunCases({
        {"a{2,3}", 0, "aa", W, true},
        {"a{2,3}", 0, "aaa", W, true},
        {"a{2,3}", 0, "a", W, false},
        {"a{2,3}", 0, "aaaa", W, false},
        {"a{,}", 0, "", W, true},
        {"a{,}", 0, "aaa", W, true},
        {"a{}", 0, "", W, true},
        {"a{}", 0, "a", W, false},
        {"a{,2}", 0, "aa", W, true},
        {"a{,2}", 0, "aaa", W, false},
        {"a{2}", 0, "aa", W, true},
        {"a{2,}", 0, "aaaaa", W, true},
        {"a{2,}", 0, "a", W, false},
        {"a{3,1}", 0, "aaa", W, true},
        {"a{3,1}", 0, "aaaa", W, false},
        {"a*", 0, "", W, true},
        {"a+", 0, "", W, false},
        {"ab?c", 0, "ac", W, true},
        {"a+", 0, "aaa", F, true, {{0, 3}}},
        {"a+?", 0, "aaa", F, true, {{0, 1}}},
        {"a*?b", 0, "aab", W, true},
        {"(a+?)(a*)", 0, "aaa", W, true, {{0, 3}, {0, 1}, {1, 3}}},
        {"(a*?)(a*?)b", 0, "aab", W, true, {{0, 3}, {0, 0}, {0, 2}}},
        {"a{2,3}?", 0, "aaaa", F, true, {{0, 2}}},
        {"a*+a", 0, "aaa", W, false},
        {"a*a", 0, "aaa", W, true},
        {"a++b", 0, "aab", W, true},
        {"a?+a", 0, "a", W, false},
        {"a{1,2}+a", 0, "aa", W, false},
        {"a{1,2}+a", 0, "aaa", W, true},
        {".*foo", 0, "xfooyfoo", W, true},
        {"(.*)foo(.*)", 0, "xfooyfooz", W, true, {{0, 9}, {0, 5}, {8, 9}}},
        {"(.*?)foo(.*)", 0, "xfooyfooz", W, true, {{0, 9}, {0, 1}, {4, 9}}},
        {"\\QAb\\E*", 0, "AbAb", W, true},
        {"\\QAb\\E*", 0, "Abb", W, false},
        {"^*a", 0, "a", W, true},
        {"\\b+a", 0, "a", W, true},
    });
}

TEST(PatternQuantifiers, AtomicGroupsTakeNoBacktracking)
{
    // An atomic group keeps the first way through it that succeeds. In (?>a|ab)c on abc it keeps
    // a, c then meets b, and ab is not tried. With ab listed first the match succeeds. A capture
    // in a branch not taken stays unset, and an empty atomic group matches the empty text.
    RunCases({
        {"(?>a+)a", 0, "aa", W, false},
        {"(?>a+)b", 0, "aaab", W, true},
        {"(?>a|ab)c", 0, "abc", W, false},
        {"(?>ab|a)c", 0, "abc", W, true},
        {"x(?>(a)|b)c", 0, "xbc", W, true, {{0, 3}, {-1, -1}}},
        {"(?>)a", 0, "a", W, true},
    });
}

TEST(PatternQuantifiers, QuantifiedGroupsReportTheirLastIteration)
{
    // Each span of group 1 comes from the last iteration: (a|b)*c on abac reports the a at [2, 3].
    // (a?){3} on a takes a, then an empty iteration at 1 ends the loop, leaving [1, 1]. In
    // (a|ab)*+c on aabc the iterations a and ab reach 3, where c follows, so group 1 is [1, 3]. In
    // ((a)|b)+ on ab, group 2 keeps [0, 1] from the first iteration while group 1 holds b.
    RunCases({
        {"(ab)+", 0, "abab", W, true, {{0, 4}, {2, 4}}},
        {"(a|b)*c", 0, "abac", W, true, {{0, 4}, {2, 3}}},
        {"(a)*", 0, "", W, true, {{0, 0}, {-1, -1}}},
        {"(a){2,3}", 0, "aaa", W, true, {{0, 3}, {2, 3}}},
        {"(a){2}", 0, "a", W, false},
        {"(a){2}", 0, "aa", W, true, {{0, 2}, {1, 2}}},
        // An iteration that consumes nothing ends the loop, even below the minimum.
        {"(a?){3}", 0, "", W, true, {{0, 0}, {0, 0}}},
        {"(a?){3}", 0, "a", W, true, {{0, 1}, {1, 1}}},
        {"(a|)*b", 0, "aab", W, true, {{0, 3}, {2, 2}}},
        {"(a*)*b", 0, "aab", W, true},
        {"(a*)+b", 0, "b", W, true, {{0, 1}, {0, 0}}},
        // Lazy: the continuation first.
        {"(a)*?a", 0, "aaa", F, true, {{0, 1}, {-1, -1}}},
        {"(ab)*?c", 0, "ababc", W, true, {{0, 5}, {2, 4}}},
        {"(a){2,}?", 0, "aaaa", F, true, {{0, 2}, {1, 2}}},
        // Possessive: only the longest run of iterations is followed by the rest.
        {"(a)*+a", 0, "aa", W, false},
        {"(ab)++c", 0, "ababc", W, true, {{0, 5}, {2, 4}}},
        {"(a|ab)*+c", 0, "abc", W, true, {{0, 3}, {0, 2}}},
        {"(a|ab)*+c", 0, "aabc", W, true, {{0, 4}, {1, 3}}},
        {"(?:a)*+a", 0, "aa", W, false},
        // An iteration whose rest cannot begin still moves the loop's mark up when it ends in
        // the loop, so the shallower iterations fail too.
        {"(a+?)*+.", 0, "aaa", W, false},
        {"(a+?)*+.", 0, "aaa", F, false},
        {"((a)|b)+", 0, "ab", W, true, {{0, 2}, {1, 2}, {0, 1}}},
        {"(?:(a)|b)+", 0, "ab", W, true, {{0, 2}, {0, 1}}},
    });
}

TEST(PatternLookaround, LookAheadAndLiteralLookBehind)
{
    // Look-arounds consume nothing, so a(?=b) on ab ends at 1. A group captured in a passing
    // look-ahead keeps its span, while one in a negative look-ahead stays unset. The look-behind
    // text is compared character by character: a dot means a dot, (?i) does not apply, an escaped
    // ) stands for itself, and [a] is three characters. (?<!ab) at the subject's start has nothing
    // before it, so it passes.
    RunCases({
        {"a(?=b)", 0, "ab", F, true, {{0, 1}}},
        {"a(?=b)", 0, "ac", F, false},
        {"a(?!b)", 0, "abac", F, true, {{2, 3}}},
        {"(?=(a))a", 0, "a", W, true, {{0, 1}, {0, 1}}},
        // Positions captured inside a look-ahead that passed stay, even when the rest fails
        // and a later alternative matches.
        {"(?:(?=(a))x|a)", 0, "a", W, true, {{0, 1}, {0, 1}}},
        {"(?:(?=(a))x|a)", 0, "ya", F, true, {{1, 2}, {1, 2}}},
        {"(?!(a))b", 0, "b", W, true, {{0, 1}, {-1, -1}}},
        {"(?=a|b)\\w", 0, "b", W, true},
        {"(?<=a)b", 0, "ab", F, true, {{1, 2}}},
        {"(?<=a)b", 0, "cb", F, false},
        {"(?<!a)b", 0, "ab", F, false},
        {"(?<!a)b", 0, "cb", F, true, {{1, 2}}},
        {"(?<!ab)c", 0, "c", W, true},
        // The look-behind text is literal and exact.
        {"(?<=a.)b", 0, "axb", F, false},
        {"(?<=a.)b", 0, "a.b", F, true, {{2, 3}}},
        {"(?i)(?<=a)b", 0, "AB", F, false},
        {"(?i)(?<=a)b", 0, "aB", F, true, {{1, 2}}},
        {"(?<=\\))a", 0, ")a", F, true, {{1, 2}}},
        {"(?<=[a])b", 0, "[a]b", F, true, {{3, 4}}},
    });
}

TEST(PatternBackReferences, DigitRuleAndEmptyGroups)
{
    // (a)\10 names the absent group 10, which matches the empty text, so a alone matches. For a
    // third digit the count includes group 0. With twelve groups the count is 13, and 12 is below
    // it, so \123 names the absent group 123. With eleven groups the count is 12, so \12 stops and
    // 3 is a literal. (a)*\1 on aaa gives back one iteration so that \1 can take the last a,
    // leaving group 1 at [1, 2].
    RunCases({
        {"(a)\\1", 0, "aa", W, true},
        {"(a)\\1", 0, "ab", W, false},
        {"(a+)-\\1", 0, "aa-aa", W, true, {{0, 5}, {0, 2}}},
        {"(a+)-\\1", 0, "aa-a", W, false},
        // A group that took no part, captured nothing, or opens later matches the empty text.
        {"(a)|b\\1", 0, "b", W, true},
        {"\\1(a)", 0, "a", W, true},
        {"()a\\1", 0, "a", W, true},
        // Case never ignored.
        {"(?i)(a)\\1", 0, "aA", W, false},
        {"(?i)(a)\\1", 0, "Aa", W, false},
        {"(?i)(a)\\1", 0, "AA", W, true},
        // The first two digits always form the number: \10 is group 10, not group 1 and '0'.
        {"(a)\\10", 0, "a", W, true},
        {"(a)\\10", 0, "aa0", W, false},
        // A third digit only while the number so far is below the groups opened so far.
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)\\123", 0, "abcdefghijkl", W, true},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\\123", 0, "abcdefghijk3", W, true},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)\\12", 0, "abcdefghijkll", W, true},
        {"(a*)b\\1", 0, "aabaa", W, true},
        {"(a)*\\1", 0, "aaa", W, true, {{0, 3}, {1, 2}}},
    });
}

TEST(PatternEscapes, CharacterAndSetEscapes)
{
    // \s covers space, \t, \r, \n and \f but not \v, which \p{Space} takes. \W takes NUL and codes
    // above 127. \0 starts an octal code: \0101 is A, \0477 reads as \047 and a literal 7, and
    // \0377 is the single code 0xFF. \x reads two hex digits in the narrow form, so \x0041 is NUL
    // then 41, but up to four in the wide form, where it is A. A non-hex letter such as G ends the
    // code. \QAB\E follows the case flag, and an unknown escape such as \y is the letter itself.
    RunCases({
        {"\\d+", 0, "0123456789", W, true},
        {"\\D", 0, "a", W, true},
        {"\\D", 0, "1", W, false},
        {"\\s+", 0, " \t\r\n\f", W, true},
        {"\\s", 0, "\v", W, false},
        {"\\S", 0, "\v", W, true},
        {"\\w+", 0, "azAZ09_", W, true},
        {"\\W", 0, "-", W, true},
        {"\\W", 0, "\xE9", W, true},
        {"\\W", 0, "\0"s, W, true},
        {"\\W", 0, "_", W, false},
        {"\\t\\n\\r\\f\\a", 0, "\t\n\r\f\a", W, true},
        // \e is a carriage return, not the escape character.
        {"\\e", 0, "\r", W, true},
        {"\\e", 0, "\x1B", W, false},
        {"\\0101", 0, "A", W, true},
        {"\\012", 0, "\n", W, true},
        {"\\0477", 0, "'7", W, true},
        {"\\0377", 0, "\xFF", W, true},
        {"\\000", 0, "\0"s, W, true},
        {"\\x41", 0, "A", W, true},
        {"\\xfF", 0, "\xFF", W, true},
        {"\\x0041", 0, "\0" "41"s, W, true, {}, kNarrow},
        {"\\x0041", 0, "A", W, true, {}, kWide},
        {"\\x41G", 0, "AG", W, true},
        {"\\.", 0, ".", W, true},
        {"\\.", 0, "x", W, false},
        {"\\\\", 0, "\\", W, true},
        {"\\-\\]\\}", 0, "-]}", W, true},
        {"\\p{Lower}+", 0, "abc", W, true},
        {"\\p{Lower}", 0, "A", W, false},
        {"\\P{Digit}", 0, "x", W, true},
        {"\\P{Digit}", 0, "5", W, false},
        {"\\p{Print}", 0, " ", W, true},
        {"\\p{Graph}", 0, " ", W, false},
        {"\\p{Punct}+", 0, "!/:@[`{~", W, true},
        {"\\p{Punct}", 0, "a", W, false},
        {"\\p{XDigit}+", 0, "09afAF", W, true},
        {"\\p{XDigit}", 0, "g", W, false},
        {"\\p{Space}", 0, "\v", W, true},
        {"\\p{Cntrl}", 0, "\x7F", W, true},
        {"\\p{Cntrl}", 0, " ", W, false},
        {"\\p{ASCII}", 0, "\x7F", W, true},
        {"\\p{ASCII}", 0, "\x80", W, false},
        {"\\p{Blank}", 0, "\t", W, true},
        {"\\p{Blank}", 0, "\n", W, false},
        {"\\p{Alnum}", 0, "_", W, false},
        {"\\p{Alpha}", 0, "Z", W, true},
        {"\\p{Upper}", 0, "a", W, false},
        {"\\Qa.b\\E", 0, "a.b", W, true},
        {"\\Qa.b\\E", 0, "axb", W, false},
        {"\\Q\\\\E\\E", 0, "\\E", W, true},
        {"\\Q(*)\\E+", 0, "(*)(*)", W, true},
        {"\\QAB\\E", 1, "ab", W, true},
        {"\\Q\\E", 0, "", W, true},
        {"\\y", 0, "y", W, true},
    });
}

TEST(PatternEscapes, WideCodes)
{
    // Rows that must match whole in the wide form. Codes above 255 count as non-word, as outside
    // ASCII and as outside [^a]. \x takes four hex digits, the dot takes U+2028, and [z-a] still
    // wraps past z.
    const std::vector<std::pair<std::wstring, std::wstring>> matching = {
        {L"\\x4E2D", L"\u4E2D"},
        {L"\\x4e2d+", L"\u4E2D\u4E2D"},
        {L"\\W", L"\u4E2D"},
        {L"[\\W]", L"\u4E2D"},
        {L"[^a]", L"\u4E2D"},
        {L"[^\\w]", L"\u4E2D"},
        {L"\\P{ASCII}", L"\u4E2D"},
        {L"[\\x0100-\\x2FFF]", L"\u1234"},
        {L"[z-a]", L"\u4E2D"},
        {L".", L"\u2028"},
        {L"\u4E2D.\u6587", L"\u4E2Dx\u6587"},
        {L"[\u4E00-\u9FFF]+", L"\u4E2D\u6587"},
        {L"(?i)\u00C4", L"\u00C4"},
    };
    // Failure labels narrow each wide character to char one by one; the conversion serves only the
    // message.
    for (const auto &[pattern, subject] : matching)
        EXPECT_TRUE(UPattern::Matches(pattern, subject)) << std::string(pattern.begin(), pattern.end());
    // Rows that must fail. (?i) does not fold U+00C4 to U+00E4, \w leaves out U+00E9, and the
    // range stops at 0x2FFF, so U+3000 is outside it.
    const std::vector<std::pair<std::wstring, std::wstring>> refusing = {
        {L"[^\u4E2D]", L"\u4E2D"},
        {L"(?i)\u00C4", L"\u00E4"},
        {L"[\\x0100-\\x2FFF]", L"\u3000"},
        {L"[a-z&&[^\u4E2D]]", L"\u4E2D"},
        {L"\\w", L"\u00E9"},
    };
    for (const auto &[pattern, subject] : refusing)
        EXPECT_FALSE(UPattern::Matches(pattern, subject)) << std::string(pattern.begin(), pattern.end());
}

TEST(PatternClasses, BracketClasses)
{
    // [a-c&&[b-d]] keeps b and c. The && takes only the nested class right after it, so in
    // [a-c&&[b-d]x] the x is added to that result: x and c match, a does not. [z-a] holds
    // everything but b to y. [] matches nothing and [^] anything, newline included. A - is literal
    // at the start, after a range or after a set escape such as \d, while [--a] is the range from
    // - to a and takes the dot. The ^ also negates nested classes, so [^a[b]] rejects b.
    RunCases({
        {"[abc]", 0, "b", W, true},
        {"[abc]", 0, "d", W, false},
        {"[^abc]", 0, "d", W, true},
        {"[^abc]", 0, "a", W, false},
        {"[a-c]+", 0, "abc", W, true},
        {"[\\W]", 0, "-", W, true},
        {"[\\W]", 0, "a", W, false},
        {"[\\W]", 0, "\xE9", W, true},
        {"[\\W]", 0, "\0"s, W, true},
        {"[^\\w]", 0, "\xE9", W, true},
        {"[^\\w]", 0, "\0"s, W, true},
        {"[^\\w]", 0, "_", W, false},
        {"[\\x00-\\x1f]", 0, "\x1F", W, true},
        {"[\\x00-\\x1f]", 0, "\0"s, W, true},
        {"[\\x00-\\x1f]", 0, " ", W, false},
        {"[\\x41-\\x43]+", 0, "ABC", W, true},
        {"[\\x41-\\x43]", 0, "D", W, false},
        {"[a-c&&[b-d]]", 0, "a", W, false},
        {"[a-c&&[b-d]]", 0, "b", W, true},
        {"[a-c&&[b-d]]", 0, "d", W, false},
        {"[a-c&&[b-d]x]", 0, "x", W, true},
        {"[a-c&&[b-d]x]", 0, "c", W, true},
        {"[a-c&&[b-d]x]", 0, "a", W, false},
        {"[a-z&&[^aeiou]]+", 0, "bcd", W, true},
        {"[a-z&&[^aeiou]]", 0, "e", W, false},
        // A reversed range wraps: everything except the codes strictly between its ends.
        {"[z-a]", 0, "z", W, true},
        {"[z-a]", 0, "a", W, true},
        {"[z-a]", 0, "b", W, false},
        {"[z-a]", 0, "y", W, false},
        {"[z-a]", 0, "{", W, true},
        {"[z-a]", 0, "0", W, true},
        {"[z-a]", 0, "\xFF", W, true},
        {"[]", 0, "a", F, false},
        {"[]", 0, "", W, false},
        {"[^]", 0, "x", W, true},
        {"[^]", 0, "\n", W, true},
        {"[-a]", 0, "-", W, true},
        {"[a-z-9]", 0, "-", W, true},
        {"[a-z-9]", 0, "9", W, true},
        {"[a-z-9]", 0, "5", W, false},
        {"[--a]", 0, ".", W, true},
        {"[\\d-z]", 0, "-", W, true},
        {"[\\d-z]", 0, "y", W, false},
        {"[a\\-z]", 0, "-", W, true},
        {"[a\\-z]", 0, "b", W, false},
        {"[\\x41-\\]]", 0, "\\", W, true},
        {"[[a][b]]", 0, "b", W, true},
        {"[[a][b]]", 0, "c", W, false},
        {"[^a[b]]", 0, "c", W, true},
        {"[^a[b]]", 0, "b", W, false},
        {"[a^]", 0, "^", W, true},
        {"[a&b]", 0, "&", W, true},
        {"[.]", 0, "x", W, false},
        {"[\\s\\d]+", 0, " 1\t2", W, true},
        {"[\\D]", 0, "5", W, false},
        {"[\\P{Alpha}]", 0, "5", W, true},
        {"[\\b]", 0, "b", W, true},
        {"[\\1]", 0, "1", W, true},
        // Under the case flag a negated class also leaves out the other case of its letters.
        {"[^a]", 1, "A", W, false},
        {"[^a]", 1, "b", W, true},
        {"[^A]", 1, "a", W, false},
        {"(?i)[^\\x41]", 0, "a", W, false},
    });
}

}  // namespace
