// Inputs that would exhaust a recursive engine: long subjects, deep nesting, long alternations,
// self-referring registered patterns and counts beyond an int. One suite a theme (long
// subjects, large patterns, the bounds of a search) so that CTest runs them side by side.
#include "pattern_test_util.h"

using namespace pattern_test;

namespace {

constexpr size_t kTenMegabytes = size_t(10) << 20;

TEST(PatternLongSubjects, LongSubjectsDoNotExhaustTheStack)
{
    std::string as(kTenMegabytes, 'a');
    EXPECT_TRUE(Pattern::Matches("a*", as));
    EXPECT_TRUE(Pattern::Matches("(a)*", as));
    EXPECT_TRUE(Pattern::Matches("a*?", as));
    EXPECT_TRUE(Pattern::Matches(".*a", as));

    std::string ab;
    ab.reserve(kTenMegabytes + 1);
    while (ab.size() < kTenMegabytes)
        ab += "ab";
    ab += 'c';
    Pattern *p = Pattern::Compile("(a|b)*c");
    ASSERT_NE(p, nullptr);
    Matcher *m = p->CreateMatcher(ab);
    EXPECT_TRUE(m->Matches());
    EXPECT_EQ(m->GetGroupStart(1), int(kTenMegabytes) - 1);
    EXPECT_TRUE(m->FindFirst());
    EXPECT_EQ(m->GetGroupEnd(0), int(ab.size()));
    delete m;
    delete p;

    // Nested groups inside a quantified group, over the same subject.
    EXPECT_TRUE(Pattern::Matches("((((((a)|(b))))))*c", ab));
    // The other loop kinds over a megabyte.
    std::string mb = ab.substr(ab.size() - (1 << 20));
    EXPECT_TRUE(Pattern::Matches("(?:(a)(b))+c", mb.substr(1)));
    EXPECT_TRUE(Pattern::Matches("(ab)*+c", mb.substr(1)));
    EXPECT_TRUE(Pattern::Matches("(ab)*?c", mb.substr(1)));
    EXPECT_FALSE(Pattern::Matches("(a|b)*d", mb));

    std::wstring wide(kTenMegabytes / 4, L'\u4E2D');
    EXPECT_TRUE(UPattern::Matches(L"(\u4E2D|b)*", wide));
}

TEST(PatternLimits, BacktrackingStorageIsBoundedAndFailsCleanly)
{
    // Every iteration of this loop keeps a way back; past the matcher's storage bound the
    // match ends as a failure rather than exhausting memory.
    std::string cs(kTenMegabytes, 'c');
    Pattern *p = Pattern::Compile("(a|c)*c");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->MatchesText(cs));
    EXPECT_EQ(p->matcher->Outcome(), MatchOutcome::StorageBound);
    delete p;
    // Below the bound the same pattern matches.
    EXPECT_TRUE(Pattern::Matches("(a|c)*c", cs.substr(0, 100000)));
}

TEST(PatternLargePatterns, DeepNestingCompilesAndMatches)
{
    const int depth = 100000;
    std::string nested = std::string(depth, '(') + "a" + std::string(depth, ')');
    Pattern *p = Pattern::Compile(nested);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->groupCount, depth + 1);
    Matcher *m = p->CreateMatcher("a");
    EXPECT_TRUE(m->Matches());
    EXPECT_EQ(m->GetGroup(depth), "a");
    delete m;
    delete p;

    std::string hidden;
    for (int i = 0; i < depth; ++i)
        hidden += "(?:";
    hidden += "a" + std::string(depth, ')') + "*";
    EXPECT_TRUE(Pattern::Matches(hidden, std::string(100, 'a')));

    std::string ahead;
    for (int i = 0; i < 2000; ++i)
        ahead += "(?=";
    ahead += "a" + std::string(2000, ')') + "a";
    EXPECT_TRUE(Pattern::Matches(ahead, "a"));

    std::string classes = std::string(depth, '[') + "a" + std::string(depth, ']');
    EXPECT_TRUE(Pattern::Matches(classes, "a"));

    // An unclosed deep nest is a syntax error, reported for every open level.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Pattern::Compile(std::string(50, '(')), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.size(), 100 * Report(std::string(50, '('), std::string(49, ' '), false).size());
}

TEST(PatternLargePatterns, LongAlternation)
{
    std::string alternatives;
    for (int i = 0; i < 20000; ++i)
        alternatives += (i ? "|w" : "w") + std::to_string(i);
    Pattern *p = Pattern::Compile("(" + alternatives + ")!");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->MatchesText("w19999!"));
    EXPECT_EQ(p->matcher->GetGroup(1), "w19999");
    EXPECT_FALSE(p->MatchesText("w20000!"));
    delete p;
}

TEST(PatternLargePatterns, CountsAndGroupNumbers)
{
    // The largest count is accepted, one more is refused.
    EXPECT_TRUE(Pattern::Matches("a{0,2147483647}", "aaa"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Pattern::Compile("a{2147483648}"), nullptr);
    EXPECT_EQ(Pattern::Compile("(a){0,99999999999999999999}"), nullptr);
    testing::internal::GetCapturedStderr();
    // A reference to a group the pattern does not have matches the empty text.
    EXPECT_TRUE(Pattern::Matches("(a)\\99", "a"));
    EXPECT_TRUE(Pattern::Matches("a\\1", "a"));
    // A large minimum on a group fails cleanly.
    EXPECT_FALSE(Pattern::Matches("(a){2000000000}", std::string(1000, 'a')));
}

TEST(PatternLimits, StepLimitEndsExponentialSearches)
{
    Pattern *p = Pattern::Compile("(a*)*b");
    ASSERT_NE(p, nullptr);
    Matcher *m = p->CreateMatcher(std::string(40, 'a'));
    m->SetStepLimit(100000);
    EXPECT_FALSE(m->Matches());
    EXPECT_FALSE(m->FindFirst());
    // The budget is spent: every further attempt fails until it is set again.
    m->SetString("aab");
    EXPECT_FALSE(m->Matches());
    EXPECT_EQ(m->Outcome(), MatchOutcome::StepBound);
    m->SetStepLimit(100000);
    EXPECT_TRUE(m->Matches());
    EXPECT_EQ(m->Outcome(), MatchOutcome::Match);
    delete m;
    delete p;
}

// Running out of steps is not "no match": the boolean calls give false for both, the outcome
// tells them apart. The same pattern and subject fail for want of steps under a small budget and
// fail for good without one.
template <class C> void CheckOutcomes()
{
    enum Op { kWhole, kFirst, kAll };
    const std::string twelve(12, 'a');
    const struct {
        const char *pattern;
        std::string subject;
        uint64_t steps;   // 0: no limit
        Op op;
        size_t found;     // whole or first: 0 or 1; all: the number of matches (cut short: more
                          // than were found)
        MatchOutcome outcome;
    } cases[] = {
        {"(a*)*b", twelve, 0, kWhole, 0, MatchOutcome::NoMatch},
        {"(a*)*b", twelve, 50, kWhole, 0, MatchOutcome::StepBound},
        {"(a*)*b", twelve, 0, kFirst, 0, MatchOutcome::NoMatch},
        {"(a*)*b", twelve, 50, kFirst, 0, MatchOutcome::StepBound},
        {"(a*)*b", "aab", 50, kWhole, 1, MatchOutcome::Match},
        {"(a*)*b", "aab", 50, kFirst, 1, MatchOutcome::Match},
        // A search that runs out partway has found only some of the matches.
        {"a", twelve, 0, kAll, 12, MatchOutcome::NoMatch},
        {"a", twelve, 10, kAll, 12, MatchOutcome::StepBound},
        {"b", twelve, 0, kAll, 0, MatchOutcome::NoMatch},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " over '" + c.subject + "', " + std::to_string(c.steps) + " steps, op " +
                     std::to_string(int(c.op)) + (sizeof(C) == 1 ? " [narrow]" : " [wide]"));
        std::unique_ptr<PatternT<C>> p(PatternT<C>::Compile(T<C>(c.pattern)));
        ASSERT_NE(p, nullptr);
        std::unique_ptr<MatcherT<C>> m(p->CreateMatcher(T<C>(c.subject)));
        m->SetStepLimit(c.steps);
        size_t found = c.op == kWhole ? m->Matches() : c.op == kFirst ? m->FindFirst() : m->FindAll().size();
        if (c.op == kAll && c.outcome == MatchOutcome::StepBound)
            EXPECT_LT(found, c.found);
        else
            EXPECT_EQ(found, c.found);
        EXPECT_EQ(m->Outcome(), c.outcome);
    }
}

TEST(PatternLimits, StepBoundIsNotNoMatch)
{
    CheckOutcomes<char>();
    CheckOutcomes<wchar_t>();
    EXPECT_STREQ(MatchOutcomeText(MatchOutcome::StepBound), "step bound reached");
    EXPECT_STREQ(MatchOutcomeText(MatchOutcome::NoMatch), "no match");
}

}  // namespace
