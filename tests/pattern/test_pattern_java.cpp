// Differential test against java.util.regex: patterns of the subset both engines share must give
// the same matches and group spans; every place where this engine is meant to differ is a named
// case that checks our result and that the reference's result is another one.
#include "pattern_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pattern_test;

namespace {

// Selects which matcher call a case runs: kWhole calls Matches, kFirst calls FindFirst, kAll
// repeats FindNext. RunOurs branches on it, and RunJava writes it to the reference input as the
// letter M, F or A.
enum Op { kWhole, kFirst, kAll };

// One case given unchanged to both engines. Pattern and subject are kept wide so that RunOurs can
// copy them into either character type and Hex can write them for the reference.
struct JavaCase {
    Op op;
    // Passed as they are to PatternT::Compile and written in decimal to the reference input, so
    // both sides must read the same bit values.
    unsigned long flags;
    std::wstring pattern;
    std::wstring subject;
    // RunOurs copies each wide character into basic_string<C> with a plain conversion, so a
    // subject with characters above 255 only keeps its text when this is set.
    bool wide = false;   // run with the wide form (the subject has characters above 255)
};

// One expected divergence: the test requires our result to equal ours exactly, and the reference's
// result to be any other string.
struct NamedDifference {
    const char *name;
    JavaCase c;
    // Uses the same format as RunOurs: "E" for a refused pattern, "0" for no match, otherwise the
    // spans.
    const char *ours;   // as the text specifies it
};

// Joins start,end for groups 0 to groupCount-1, separated by ';'. Group 0 is the whole match and
// an unset group reads -1,-1. For example, "(a)|b\\1" over "b" gives "0,1;-1,-1".
template <class C> std::string Spans(MatcherT<C> &m)
{
    std::string r;
    for (int g = 0; g < m.groupCount; ++g)
        r += (g ? ";" : "") + std::to_string(m.GetGroupStart(g)) + "," + std::to_string(m.GetGroupEnd(g));
    return r;
}

template <class C> std::string RunOurs(const JavaCase &c)
{
    std::basic_string<C> pattern(c.pattern.begin(), c.pattern.end()), subject(c.subject.begin(), c.subject.end());
    // Compile prints syntax error reports on standard error, and capturing hides them from the
    // test log.
    testing::internal::CaptureStderr();
    std::unique_ptr<PatternT<C>> p(PatternT<C>::Compile(pattern, c.flags));
    // The captured text is thrown away, but this call is still needed to end the capture that was
    // started above.
    testing::internal::GetCapturedStderr();
    // "E" is the token that named differences such as quoted-text-needs-its-end expect for a
    // pattern that does not compile.
    if (!p)
        return "E";
    std::unique_ptr<MatcherT<C>> m(p->CreateMatcher(subject));
    // Whole and first report every group's span, or "0" when there is no match.
    if (c.op == kWhole)
        return m->Matches() ? Spans(*m) : "0";
    if (c.op == kFirst)
        return m->FindFirst() ? Spans(*m) : "0";
    // The all case reports only group 0 of each match, joined by '|'. For example, "\\d+" over
    // "a1b22c333x" gives "1,2|3,5|6,9", and no match at all gives "0".
    std::string r;
    // No FindFirst comes first: on a fresh matcher FindNext starts at position 0, as the expected
    // "0,0|1,3" for "a*" over "baa" shows.
    while (m->FindNext())
        r += (r.empty() ? "" : "|") + std::to_string(m->GetGroupStart(0)) + "," + std::to_string(m->GetGroupEnd(0));
    return r.empty() ? "0" : r;
}

std::string Ours(const JavaCase &c)
{
    // The char form is the default, and wide cases run through wchar_t.
    return c.wide ? RunOurs<wchar_t>(c) : RunOurs<char>(c);
}

// Writes every character as exactly four uppercase hex digits, so tabs, newlines and non-ASCII
// text cannot break the tab- and line-separated cases file. For example, L"A\n" becomes
// "0041000A". Bits above 0xFFFF are masked off.
std::string Hex(const std::wstring &s)
{
    std::string out;
    char buf[8];
    for (wchar_t ch : s) {
        std::snprintf(buf, sizeof buf, "%04X", unsigned(ch) & 0xFFFF);
        out += buf;
    }
    return out;
}

// Builds the failure message text. Pattern characters of 128 and above print as '?'. Unprintable
// subject characters print as "\x" followed by their decimal value, so a newline shows as \x10.
std::string Describe(const JavaCase &c)
{
    std::string s = "op " + std::to_string(int(c.op)) + " flags " + std::to_string(c.flags) + " pattern ";
    for (wchar_t ch : c.pattern)
        s += ch < 128 ? char(ch) : '?';
    s += " subject ";
    for (wchar_t ch : c.subject)
        s += (ch >= 32 && ch < 127) ? std::string(1, char(ch)) : "\\x" + std::to_string(unsigned(ch));
    return s;
}

// Compiles the reference program into the build folder and runs it over the cases; empty when
// there is no Java on the machine.
std::vector<std::string> RunJava(const std::vector<JavaCase> &cases, const std::string &tag)
{
    namespace fs = std::filesystem;
    // An empty or missing path for either tool makes RunJava return an empty vector, which the
    // tests turn into a skip.
    const std::string javac = PATTERN_JAVAC, java = PATTERN_JAVA;
    if (javac.empty() || java.empty() || !fs::exists(javac) || !fs::exists(java))
        return {};
    // Everything the JVM writes stays in the build folder: no performance data files, no
    // temporary directory of its own.
    const fs::path dir = fs::path(PATTERN_TEST_BINARY_DIR) / ("java-" + tag);
    // Each tag gets its own directory, so the two tests never share cases.txt or results.txt when
    // they run side by side.
    fs::create_directories(dir);
    // Every path is quoted: the build folder may lie under a path with spaces.
    const std::string opts = "-XX:-UsePerfData '-Djava.io.tmpdir=" + dir.string() + "'";
    // First compiles the reference source into dir. TMPDIR and the -J options give the JVM that
    // javac runs on the same settings that opts gives the java run.
    std::string cmd = "TMPDIR='" + dir.string() + "' '" + javac + "' -J-XX:-UsePerfData '-J-Djava.io.tmpdir=" +
                      dir.string() + "' -d '" + dir.string() + "' '" + PATTERN_JAVA_SOURCE + "'";
    // A failure returns a one-line, non-empty vector. The test then does not skip: its size check
    // fails and prints this line through java.front().
    if (std::system(cmd.c_str()) != 0)
        return {"javac failed"};
    {
        // The block scope closes the stream, so the file is complete before the reference program
        // reads it.
        std::ofstream in(dir / "cases.txt");
        // One line per case in order: op letter, flags, hex pattern and hex subject, separated by
        // tabs.
        for (const JavaCase &c : cases)
            in << (c.op == kWhole ? "M" : c.op == kFirst ? "F" : "A") << '\t' << c.flags << '\t' << Hex(c.pattern)
               << '\t' << Hex(c.subject) << '\n';
    }
    // Feeds cases.txt on standard input and sends standard output to results.txt. Line i of the
    // results is then read as the answer to case i.
    cmd = "TMPDIR='" + dir.string() + "' '" + java + "' " + opts + " -cp '" + dir.string() + "' PatternReference < '" +
          (dir / "cases.txt").string() + "' > '" + (dir / "results.txt").string() + "'";
    if (std::system(cmd.c_str()) != 0)
        return {"java failed"};
    // Each line is compared as a whole string with Ours, so the reference must print the same "E",
    // "0" and span formats.
    std::ifstream out(dir / "results.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // An empty results file also comes back empty, which the tests treat as having no Java.
    return lines;
}

// Cases where the two engines must give identical strings. The final four set wide because their
// text goes above 255.
std::vector<JavaCase> CommonCases()
{
    // The same flag values appear in Differences, and both are written to the reference as these
    // numbers.
    const unsigned long I = 1, S = 4, M = 8, D = 0x10;
    return {
        {kWhole, 0, L"abc", L"abc"},
        {kWhole, 0, L"abc", L"abd"},
        {kWhole, 0, L"a.c", L"a\nc"},
        {kWhole, 0, L"a.c", L"a\rc"},
        {kWhole, S, L"a.c", L"a\nc"},
        {kWhole, D, L"a.c", L"a\rc"},
        {kWhole, D, L"a.c", L"a\nc"},
        {kWhole, I, L"AbC", L"aBc"},
        {kWhole, I, L"\u00C4", L"\u00E4"},
        {kWhole, I, L"[A-C]+", L"abc"},
        {kWhole, I, L"[^a]", L"A"},
        {kFirst, 0, L"^ab", L"xab"},
        {kAll, 0, L"^ab", L"abab"},
        {kAll, M, L"^b", L"a\nb\nb"},
        {kFirst, M, L"a$", L"a\nb"},
        {kFirst, 0, L"a$", L"ba"},
        {kFirst, 0, L"\\Aa", L"ba"},
        {kFirst, 0, L"a\\z", L"a\n"},
        {kFirst, 0, L"a\\Z", L"a\n"},
        {kFirst, 0, L"a\\Z", L"a\r\n"},
        {kFirst, 0, L"\\bab\\b", L"x ab y"},
        {kFirst, 0, L"\\Bb", L"ab"},
        {kWhole, 0, L"(a)|(b)", L"b"},
        {kWhole, 0, L"(a|b|c)x", L"cx"},
        {kWhole, 0, L"a|ab", L"ab"},
        {kFirst, 0, L"a|ab", L"ab"},
        {kWhole, 0, L"x(a|ab)(c|bcd)", L"xabcd"},
        {kWhole, 0, L"(?:a(b))+", L"abab"},
        {kWhole, 0, L"((a)(b))", L"ab"},
        {kWhole, 0, L"(a(b)?)+", L"aba"},
        {kWhole, 0, L"(?i)ab", L"AB"},
        {kWhole, 0, L"a(?i)b", L"aB"},
        {kWhole, 0, L"a(?i)b", L"Ab"},
        {kWhole, 0, L"(?i:a)b", L"AB"},
        {kWhole, 0, L"(a(?i)b)c", L"aBC"},
        {kWhole, 0, L"(?i)a(?-i)b", L"AB"},
        {kWhole, 0, L"(?s)a.b", L"a\nb"},
        {kWhole, 0, L"(?d)a.b", L"a\rb"},
        {kWhole, 0, L"(?i)a|b", L"B"},
        {kWhole, 0, L"a{2,3}", L"aaa"},
        {kWhole, 0, L"a{2,3}", L"aaaa"},
        {kWhole, 0, L"a{2}", L"aa"},
        {kWhole, 0, L"a{2,}", L"aaaaa"},
        {kFirst, 0, L"a+?", L"aaa"},
        {kWhole, 0, L"(a+?)(a*)", L"aaa"},
        {kWhole, 0, L"(a*?)(a*?)b", L"aab"},
        {kFirst, 0, L"a{2,3}?", L"aaaa"},
        {kWhole, 0, L"a*+a", L"aaa"},
        {kWhole, 0, L"a++b", L"aab"},
        {kWhole, 0, L"a{1,2}+a", L"aaa"},
        {kWhole, 0, L"(.*)foo(.*)", L"xfooyfooz"},
        {kWhole, 0, L"(.*?)foo(.*)", L"xfooyfooz"},
        {kWhole, 0, L"(?>a+)a", L"aa"},
        {kWhole, 0, L"(?>a+)b", L"aaab"},
        {kWhole, 0, L"(?>a|ab)c", L"abc"},
        {kWhole, 0, L"(ab)+", L"abab"},
        {kWhole, 0, L"(a|b)*c", L"abac"},
        {kWhole, 0, L"(a)*", L""},
        {kWhole, 0, L"(a){2,3}", L"aaa"},
        {kWhole, 0, L"(a?){3}", L""},
        {kWhole, 0, L"(a*)+b", L"b"},
        {kFirst, 0, L"(a)*?a", L"aaa"},
        {kWhole, 0, L"(ab)*?c", L"ababc"},
        {kWhole, 0, L"(a)*+a", L"aa"},
        {kWhole, 0, L"(ab)++c", L"ababc"},
        {kWhole, 0, L"((a)|b)+", L"ab"},
        {kFirst, 0, L"a(?=b)", L"ab"},
        {kFirst, 0, L"a(?!b)", L"abac"},
        {kWhole, 0, L"(?=(a))a", L"a"},
        {kWhole, 0, L"(?:(?=(a))x|a)", L"a"},
        {kFirst, 0, L"(?<=a)b", L"ab"},
        {kFirst, 0, L"(?<!a)b", L"ab"},
        {kFirst, 0, L"(?<!a)b", L"cb"},
        {kFirst, 0, L"(?<=\\))a", L")a"},
        {kWhole, 0, L"(a)\\1", L"aa"},
        {kWhole, 0, L"(a+)-\\1", L"aa-aa"},
        {kWhole, 0, L"(a+)-\\1", L"aa-a"},
        {kWhole, 0, L"(a)*\\1", L"aaa"},
        {kWhole, 0, L"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)\\12", L"abcdefghijkll"},
        {kWhole, 0, L"\\d+\\D\\w+\\W", L"12x_a9-"},
        {kWhole, 0, L"\\s+", L" \t\r\n\f"},
        {kWhole, 0, L"\\t\\n\\r\\f\\a", L"\t\n\r\f\a"},
        {kWhole, 0, L"\\0101\\012\\0377", L"A\n\u00FF"},
        {kWhole, 0, L"\\x41\\xfF", L"A\u00FF"},
        {kWhole, 0, L"\\.\\\\\\-", L".\\-"},
        {kWhole, 0, L"\\p{Lower}+\\p{Upper}\\p{Digit}", L"abC5"},
        {kWhole, 0, L"\\P{Digit}", L"5"},
        {kWhole, 0, L"\\p{Punct}+", L"!/:@[`{~"},
        {kWhole, 0, L"\\p{XDigit}+\\p{Blank}\\p{Space}", L"0aF \u000B"},
        {kWhole, 0, L"\\p{Cntrl}\\p{ASCII}\\p{Print}\\p{Graph}", L"\u007F\u0000 !"},
        {kWhole, 0, L"\\p{Alpha}\\p{Alnum}", L"Z9"},
        {kWhole, 0, L"\\Qa.b\\E", L"a.b"},
        {kWhole, 0, L"\\Qa.b\\E", L"axb"},
        {kWhole, I, L"\\QAB\\E", L"ab"},
        {kWhole, 0, L"[abc]+[^abc]", L"cbad"},
        {kWhole, 0, L"[\\W]", L"\u00E9"},
        {kWhole, 0, L"[^\\w]", L"_"},
        {kWhole, 0, L"[\\x00-\\x1f]", L"\u001F"},
        {kWhole, 0, L"[\\x41-\\x43]+", L"ABC"},
        {kWhole, 0, L"[a-c&&[b-d]]", L"a"},
        {kWhole, 0, L"[a-c&&[b-d]]", L"b"},
        {kWhole, 0, L"[a-z&&[^aeiou]]+", L"bcd"},
        {kWhole, 0, L"[-a]+", L"-a"},
        {kWhole, 0, L"[a-z-9]+", L"a-9"},
        {kWhole, 0, L"[\\d-z]+", L"1-z"},
        {kWhole, 0, L"[a\\-z]", L"b"},
        {kWhole, 0, L"[[a][b]]", L"b"},
        {kWhole, 0, L"[a^]+", L"^a"},
        {kWhole, 0, L"[.]", L"x"},
        {kWhole, 0, L"[\\s\\d]+", L" 1\t2"},
        {kWhole, 0, L"[\\P{Alpha}]", L"5"},
        {kWhole, I, L"(?i)[^\\x41]", L"a"},
        {kAll, 0, L"\\d+", L"a1b22c333x"},
        {kAll, 0, L"a", L"banana"},
        {kAll, 0, L"\\w+@\\w+\\.com", L"me@x.com, you@y.com; no@z.org"},
        {kFirst, 0, L"(\\d+)-(\\d+)", L"tel 555-1234 x"},
        {kFirst, 0, L"HBA Instance.*: (.+).*", L"HBA Instance                   : 3"},
        {kWhole, S, L"HBA Instance.*: (.+).*", L"HBA Instance                   : 3"},
        {kWhole, S, L"Flash Image.*: (.+).*", L"Flash Image (MBI) Version      : 03.12.05"},
        {kWhole, S, L"Port Name.*: (.+).*", L"Port Name                      : 21:00:00:00:00:3c:4d:5e"},
        {kWhole, S | M, L"Red Hat Enterprise Linux.*release 6.*", L"Red Hat Enterprise Linux Server release 6.4\n"},
        {kWhole, 0, L"(\\d+\\.\\d+\\.\\d+).*", L"5.14.0-70.x86_64"},
        {kWhole, S, L".*(\\d+\\.\\d+\\.\\d+\\.\\d+).*", L"fw 13.2.0.1 build"},
        {kWhole, 0, L"[^,]+", L"\u4E2D\u6587", true},
        {kWhole, 0, L"\\W+", L"\u4E2D\u6587", true},
        {kWhole, 0, L"(?i)\u00C4", L"\u00E4", true},
        {kWhole, 0, L"[\u4E00-\u9FFF]+", L"\u4E2D\u6587", true},
    };
}

// Each entry fixes one result where this engine departs from the reference. The name is printed
// with any failure of either check.
std::vector<NamedDifference> Differences()
{
    const unsigned long I = 1, M = 8, D = 0x10;
    return {
        {"escape-e-is-carriage-return", {kWhole, 0, L"\\e", L"\r"}, "0,1"},
        {"dollar-only-at-the-very-end", {kFirst, 0, L"a$", L"a\n"}, "0"},
        {"word-boundary-between-letter-and-digit", {kWhole, 0, L"a\\b1", L"a1"}, "0,2"},
        {"word-boundary-after-underscore", {kWhole, 0, L"_\\ba", L"_a"}, "0,2"},
        {"non-boundary-passes-at-the-end", {kWhole, 0, L"a\\B", L"a"}, "0,1"},
        {"reference-to-unset-group-matches-empty", {kWhole, 0, L"(a)|b\\1", L"b"}, "0,1;-1,-1"},
        {"forward-reference-matches-empty", {kWhole, 0, L"\\1(a)", L"a"}, "0,1;0,1"},
        {"reference-takes-two-digits", {kWhole, 0, L"(a)\\10", L"a"}, "0,1;0,1"},
        {"octal-escape-needs-two-digits", {kWhole, 0, L"\\07", L"\u0007"}, "E"},
        {"escaped-character-exact-under-case-flag", {kWhole, I, L"\\x41", L"a"}, "0"},
        {"reference-exact-under-case-flag", {kWhole, I, L"(a)\\1", L"aA"}, "0"},
        {"look-behind-is-literal", {kFirst, 0, L"(?<=a.)b", L"axb"}, "0"},
        {"look-behind-exact-under-case-flag", {kFirst, I, L"(?<=a)b", L"AB"}, "0"},
        {"empty-class", {kFirst, 0, L"[]a", L"a"}, "0"},
        {"negated-empty-class", {kWhole, 0, L"[^]", L"x"}, "0,1"},
        {"reversed-range-wraps", {kWhole, 0, L"[z-a]", L"0"}, "0,1"},
        {"count-without-minimum", {kWhole, 0, L"a{,2}", L"aa"}, "0,2"},
        {"empty-count", {kWhole, 0, L"a{}", L""}, "0,0"},
        {"minimum-above-maximum", {kWhole, 0, L"a{3,1}", L"aaa"}, "0,3"},
        {"quantifier-on-quoted-text-takes-all-of-it", {kWhole, 0, L"\\Qab\\E+", L"abab"}, "0,4"},
        {"quoted-text-needs-its-end", {kWhole, 0, L"\\Qa", L"a"}, "E"},
        {"no-quantifier-after-look-ahead", {kWhole, 0, L"(?=a)*a", L"a"}, "E"},
        {"members-after-intersection-are-added", {kWhole, 0, L"[a-c&&[b-d]x]", L"x"}, "0,1"},
        {"possessive-group-follows-longest-run-of-each-path", {kWhole, 0, L"(a|ab)*+c", L"abc"}, "0,3;0,2"},
        {"no-empty-match-at-the-end", {kAll, 0, L"a*", L"baa"}, "0,0|1,3"},
        {"no-search-after-a-match-that-ends-the-subject", {kAll, 0, L"a*", L"aa"}, "0,2"},
        {"line-start-after-final-terminator", {kAll, M, L"^", L"a\n"}, "0,0|2,2"},
        {"line-start-between-cr-and-lf", {kAll, M, L"^", L"\r\nx"}, "0,0|1,1|2,2"},
        {"line-end-between-cr-and-lf", {kFirst, M, L"\r$", L"\r\n"}, "0,1"},
        {"space-escape-without-vertical-tab", {kWhole, 0, L"\\s", L"\u000B"}, "0"},
        {"input-end-ignores-unix-lines", {kFirst, D, L"a\\Z", L"a\r"}, "0,1"},
        {"dot-excludes-only-cr-and-lf", {kWhole, 0, L".", L"\u2028", true}, "0,1"},
        {"wide-hex-escape-takes-four-digits", {kWhole, 0, L"\\x4E2D", L"\u4E2D", true}, "0,1"},
    };
}

// Sends every common case to the reference in one run and compares the results line by line with
// ours.
TEST(PatternJava, CommonSubsetAgrees)
{
    const std::vector<JavaCase> cases = CommonCases();
    std::vector<std::string> java = RunJava(cases, "common");
    if (java.empty())
        GTEST_SKIP() << "no Java on this machine";
    // The size check comes before the loop so that java[i] is always in range. A single error line
    // from RunJava is shown here.
    ASSERT_EQ(java.size(), cases.size()) << java.front();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Ours(cases[i]), java[i]) << Describe(cases[i]);
}

TEST(PatternJava, NamedDifferences)
{
    const std::vector<NamedDifference> named = Differences();
    // Cases are collected in the order of named, so java[i] answers named[i].
    std::vector<JavaCase> cases;
    for (const auto &d : named)
        cases.push_back(d.c);
    // Our results are checked even without Java.
    for (const auto &d : named)
        EXPECT_EQ(Ours(d.c), d.ours) << d.name;
    // Runs only after our own checks, so skipping for lack of Java still leaves those expectations
    // in force.
    std::vector<std::string> java = RunJava(cases, "differences");
    if (java.empty())
        GTEST_SKIP() << "no Java on this machine";
    ASSERT_EQ(java.size(), cases.size()) << java.front();
    for (size_t i = 0; i < named.size(); ++i)
        EXPECT_NE(java[i], named[i].ours) << named[i].name << ": the reference agrees, so this is no difference";
}

}  // namespace
