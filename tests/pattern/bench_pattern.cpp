// Benchmark of the pattern engine against std::regex and PCRE2 (interpreter, no JIT) on the same
// patterns and subjects, the installer's three `/q` line patterns among them.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "installer/pattern/pattern.h"

namespace {

// kWhole counts subjects matched in full (Matches, regex_match, PCRE2 anchored at both ends);
// kSearchAll counts every match found scanning each subject left to right.
enum Op { kWhole, kSearchAll };

struct BenchCase {
    std::string name;
    std::string pattern;        // the same text for all three engines
    unsigned long flags;        // 1 ignore case, 4 dot matches line terminators
    // Each subject is run in turn and the per-subject counts are summed into one number per
    // engine.
    std::vector<std::string> subjects;
    Op op;
};

// For port 3 the lines read "HBA Instance ... : 3", "Port Name ... : 21:00:00:00:00:03:09:5e" and
// "Flash Image (MBI) Version ... : 03.12.03", after a 70-dash separator and the fixed model line.
std::string QueryOutput(int ports)
{
    // What `ostrel /q` prints: five lines per port.
    std::string out;
    char line[128];
    for (int i = 0; i < ports; ++i) {
        out += std::string(70, '-') + "\n";
        std::snprintf(line, sizeof line, "HBA Instance                   : %d\n", i);
        out += line;
        out += "HBA Model                      : DV-2P-32G\n";
        std::snprintf(line, sizeof line, "Port Name                      : 21:00:00:00:00:%02x:%02x:5e\n", i, i * 3);
        out += line;
        std::snprintf(line, sizeof line, "Flash Image (MBI) Version      : %02d.%02d.%02d\n", 3, 12, i % 10);
        out += line;
    }
    return out;
}

// Splits at each '\n' and drops the newlines, so the q_ patterns never see a line terminator; text
// after the last newline is not kept, which loses nothing here because QueryOutput ends every line
// with one.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    return lines;
}

// A fixed-seed linear congruential generator makes the text identical on every run and for every
// engine; the loop stops only after passing size, so the result can overrun it by one word and
// separator.
std::string Prose(size_t size)
{
    static const char *const words[] = {"the",   "adapter", "firmware", "apple", "banana", "cherry", "date",
                                        "ERROR", "error",   "port",     "42",    "1999",   "flash",  "image",
                                        "me@host.com", "you@there.org", "<b>bold</b>", "<i>x</i>", "the the"};
    std::string s;
    unsigned seed = 12345;
    while (s.size() < size) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 and up pick one of the 19 words, which include emails, tags, digits, case
        // variants and a doubled word for the back-reference case.
        s += words[(seed >> 16) % (sizeof words / sizeof *words)];
        // About one separator in 13 is a newline, giving the prose many short lines.
        s += (seed >> 8) % 13 == 0 ? "\n" : " ";
    }
    return s;
}

std::vector<BenchCase> Cases()
{
    const std::string out = QueryOutput(16);
    const std::vector<std::string> lines = Lines(out);
    const std::string prose = Prose(64 * 1024);
    std::string ab;
    for (int i = 0; i < 1000; ++i)   // std::regex recurses per character: keep it off its stack limit
        ab += "ab";
    // The trailing 'c' lets "(a|b)*c" match the whole 2001-character subject, so the group loop
    // runs a thousand times.
    ab += "c";
    // The q_ cases pass flag 4; the *_all_lines cases run over all 80 lines of 16 ports, and only
    // the few lines the prefix fits add to the count.
    return {
        {"q_instance", "HBA Instance.*: (.+).*", 4, {"HBA Instance                   : 3"}, kWhole},
        {"q_flash", "Flash Image.*: (.+).*", 4, {"Flash Image (MBI) Version      : 03.12.05"}, kWhole},
        {"q_port", "Port Name.*: (.+).*", 4, {"Port Name                      : 21:00:00:00:00:3c:4d:5e"}, kWhole},
        {"q_instance_all_lines", "HBA Instance.*: (.+).*", 4, lines, kWhole},
        {"q_flash_all_lines", "Flash Image.*: (.+).*", 4, lines, kWhole},
        {"q_port_all_lines", "Port Name.*: (.+).*", 4, lines, kWhole},
        {"literal_search", "firmware", 0, {prose}, kSearchAll},
        {"digits", "\\d+", 0, {prose}, kSearchAll},
        {"alternation", "(apple|banana|cherry|date)", 0, {prose}, kSearchAll},
        {"email", "[a-z0-9._]+@[a-z0-9]+\\.(com|org|net)", 0, {prose}, kSearchAll},
        {"lazy_tags", "<.*?>", 0, {prose}, kSearchAll},
        {"ignore_case", "error", 1, {prose}, kSearchAll},
        {"back_reference", "(\\w+) \\1", 0, {prose}, kSearchAll},
        {"word_boundary", "\\bthe\\b", 0, {prose}, kSearchAll},
        {"group_loop", "(a|b)*c", 0, {ab}, kWhole},
        {"version", "(\\d+\\.\\d+\\.\\d+).*", 0, {"5.14.0-70.13.1.x86_64"}, kWhole},
    };
}

// Each engine returns a count that the benchmark checks across engines: whole matches, or
// matches found.

size_t OursRun(Pattern *p, Matcher *m, const BenchCase &c)
{
    size_t n = 0;
    for (const std::string &s : c.subjects) {
        m->SetString(s);
        if (c.op == kWhole) {
            n += m->Matches();
        } else {
            while (m->FindNext())
                ++n;
        }
    }
    (void)p;
    return n;
}

size_t StdRun(const std::regex &re, const BenchCase &c)
{
    size_t n = 0;
    for (const std::string &s : c.subjects) {
        if (c.op == kWhole) {
            std::smatch m;
            n += std::regex_match(s, m, re);
        } else {
            for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
                ++n;
        }
    }
    return n;
}

size_t PcreRun(pcre2_code *code, pcre2_match_data *md, const BenchCase &c)
{
    size_t n = 0;
    for (const std::string &s : c.subjects) {
        auto subject = reinterpret_cast<PCRE2_SPTR>(s.data());
        if (c.op == kWhole) {
            n += pcre2_match(code, subject, s.size(), 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md, nullptr) >= 0;
            continue;
        }
        PCRE2_SIZE at = 0;
        while (at <= s.size() && pcre2_match(code, subject, s.size(), at, 0, md, nullptr) >= 0) {
            ++n;
            PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
            // After an empty match the next search starts one past it, so the loop always
            // advances; "at <= s.size()" still allows an empty match at the very end.
            at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
    }
    return n;
}

// Only bit 1 is carried over; the q_ subjects hold no line terminators, so bit 4 changes nothing
// for them.
std::regex::flag_type StdFlags(unsigned long flags)
{
    return std::regex::ECMAScript | ((flags & 1) ? std::regex::icase : std::regex::flag_type(0));
}

// Returns null when compilation fails; the error code and offset are not reported.
pcre2_code *PcreCompile(const BenchCase &c)
{
    int err;
    PCRE2_SIZE off;
    uint32_t opts = ((c.flags & 1) ? PCRE2_CASELESS : 0) | ((c.flags & 4) ? PCRE2_DOTALL : 0);
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.pattern.c_str()), PCRE2_ZERO_TERMINATED, opts, &err, &off,
                         nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    // Static so that the lambdas, which capture each case by reference, still find it when the
    // benchmarks run after this loop.
    static std::vector<BenchCase> cases = Cases();
    for (const BenchCase &c : cases) {
        // The engines must agree on the work before their times mean anything.
        std::unique_ptr<Pattern> p(Pattern::Compile(c.pattern, c.flags));
        std::unique_ptr<Matcher> m(p->CreateMatcher(""));
        std::regex re(c.pattern, StdFlags(c.flags));
        pcre2_code *code = PcreCompile(c);
        pcre2_match_data *md = pcre2_match_data_create_from_pattern(code, nullptr);
        // Each engine runs the case once untimed, and the three counts are compared.
        size_t ours = OursRun(p.get(), m.get(), c), std = StdRun(re, c), pcre = PcreRun(code, md, c);
        // A disagreement is only printed; the case's benchmarks are still registered and run.
        if (ours != std || ours != pcre)
            std::fprintf(stderr, "%s: results differ: ours %zu, std::regex %zu, PCRE2 %zu\n", c.name.c_str(), ours,
                         std, pcre);
        pcre2_match_data_free(md);
        pcre2_code_free(code);

        // Compilation and matcher creation happen once per benchmark, outside the timed loop, so
        // only matching is measured.
        benchmark::RegisterBenchmark(("ours/" + c.name).c_str(), [&c](benchmark::State &state) {
            std::unique_ptr<Pattern> pat(Pattern::Compile(c.pattern, c.flags));
            std::unique_ptr<Matcher> mat(pat->CreateMatcher(""));
            // DoNotOptimize keeps the count from being discarded, so the run cannot be optimised
            // away.
            for (auto _ : state)
                benchmark::DoNotOptimize(OursRun(pat.get(), mat.get(), c));
        });
        benchmark::RegisterBenchmark(("std_regex/" + c.name).c_str(), [&c](benchmark::State &state) {
            std::regex r(c.pattern, StdFlags(c.flags));
            for (auto _ : state)
                benchmark::DoNotOptimize(StdRun(r, c));
        });
        benchmark::RegisterBenchmark(("pcre2/" + c.name).c_str(), [&c](benchmark::State &state) {
            pcre2_code *cc = PcreCompile(c);
            pcre2_match_data *d = pcre2_match_data_create_from_pattern(cc, nullptr);
            for (auto _ : state)
                benchmark::DoNotOptimize(PcreRun(cc, d, c));
            pcre2_match_data_free(d);
            pcre2_code_free(cc);
        });
    }
    // Initialize comes after registration and reads the benchmark options from argv, such as a
    // filter on these names.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
