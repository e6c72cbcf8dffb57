// Inputs that would exhaust a recursive engine: long subjects, deep nesting, long alternations,
// self-referring registered patterns and counts beyond an int.
#include "pattern_test_util.h"

using namespace pattern_test;

namespace {

constexpr size_t kTenMegabytes = size_t(10) << 20;

TEST(PatternLimits, LongSubjectsDoNotExhaustTheStack)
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
    EXPECT_FALSE(Pattern::Matches("(a|c)*c", cs));
    // Below the bound the same pattern matches.
    EXPECT_TRUE(Pattern::Matches("(a|c)*c", cs.substr(0, 100000)));
}

TEST(PatternLimits, DeepNestingCompilesAndMatches)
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

TEST(PatternLimits, LongAlternation)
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

TEST(PatternLimits, CountsAndGroupNumbers)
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
    m->SetStepLimit(100000);
    EXPECT_TRUE(m->Matches());
    delete m;
    delete p;
}

}  // namespace
