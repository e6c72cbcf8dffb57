// The matcher operations, the one-call helpers, the registry, the cache and the debug dump.
#include "pattern_test_util.h"

using namespace pattern_test;

namespace {

// Owns one compiled pattern for the length of a test and deletes it on exit. p is null when
// compilation fails, and delete on null does nothing, so tests that need the pattern assert on p
// first.
template <class C> struct Compiled {
    explicit Compiled(const char *text, unsigned long flags = 0) : p(PatternT<C>::Compile(T<C>(text), flags)) {}
    ~Compiled() { delete p; }
    PatternT<C> *p;
};

// Runs FindNext until it fails and records each match of group 0 as a [start, end) pair. The
// 100-entry bound keeps a search that never runs out from looping forever.
template <class C> std::vector<std::pair<int, int>> Searches(const char *pattern, const std::string &subject)
{
    Compiled<C> c(pattern);
    std::unique_ptr<MatcherT<C>> m(c.p->CreateMatcher(T<C>(subject)));
    std::vector<std::pair<int, int>> found;
    while (m->FindNext() && found.size() < 100)
        found.emplace_back(m->GetGroupStart(0), m->GetGroupEnd(0));
    // Once out, it stays out.
    EXPECT_FALSE(m->FindNext());
    return found;
}

// Typed fixture: every TYPED_TEST below runs once with char and once with wchar_t, and T<C> gives
// the test text in that form.
template <class C> class PatternForms : public testing::Test {};
using Forms = testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(PatternForms, Forms);

TYPED_TEST(PatternForms, SuccessiveSearches)
{
    using C = TypeParam;
    using V = std::vector<std::pair<int, int>>;
    // The a's in banana sit at 1, 3 and 5. Each search resumes where the last match ended, which
    // gives three spans one character wide.
    EXPECT_EQ(Searches<C>("a", "banana"), (V{{1, 2}, {3, 4}, {5, 6}}));
    // An empty match moves the next search on by one; nothing is looked for at the end.
    EXPECT_EQ(Searches<C>("x*", "abc"), (V{{0, 0}, {1, 1}, {2, 2}}));
    // The empty pattern on the empty subject still yields one empty match at 0 before the sequence
    // ends.
    EXPECT_EQ(Searches<C>("", ""), (V{{0, 0}}));
    // At 0 the b gives an empty match. The next search starts at 1 and takes aa up to 3; that
    // match ends the subject, so no empty match is reported at 3.
    EXPECT_EQ(Searches<C>("a*", "baa"), (V{{0, 0}, {1, 3}}));
    // After a match that ends the subject there is no further search.
    EXPECT_EQ(Searches<C>("a*", "aab"), (V{{0, 2}, {2, 2}}));
    // The same shape with the letters swapped: empty at 0 before a, then b at [1, 2], and nothing
    // at the end.
    EXPECT_EQ(Searches<C>("b*", "ab"), (V{{0, 0}, {1, 2}}));
    // \G passes only where the previous match ended.
    EXPECT_EQ(Searches<C>("\\Ga", "aab"), (V{{0, 1}, {1, 2}}));
    // After a at [0, 1] the next search must start at 1, where b fails, so \G keeps the a at 2
    // from being found.
    EXPECT_EQ(Searches<C>("\\Ga", "aba"), (V{{0, 1}}));
    // Each match stretches over the whole run of digits: one, then two, then three.
    EXPECT_EQ(Searches<C>("\\d+", "a1b22c333"), (V{{1, 2}, {3, 5}, {6, 9}}));
}

TYPED_TEST(PatternForms, MatcherStates)
{
    using C = TypeParam;
    // Group 2 is optional so that both captures can be read. The subject starts with x, so a
    // whole-subject match fails but a search succeeds at 1.
    Compiled<C> c("(a)(b)?");
    std::unique_ptr<MatcherT<C>> m(c.p->CreateMatcher(T<C>("xab")));
    // A fresh matcher reports no match and no flag bits set.
    EXPECT_EQ(m->hasMatch, 0);
    EXPECT_EQ(m->GetFlags(), 0u);
    EXPECT_FALSE(m->Matches());
    // Matches sets the flags to 1 even though it fails here.
    EXPECT_EQ(m->GetFlags(), 1u);
    // After Matches, FindNext starts with FindFirst.
    EXPECT_TRUE(m->FindNext());
    // A successful FindNext sets hasMatch; the match ab starts at 1.
    EXPECT_EQ(m->hasMatch, 1);
    EXPECT_EQ(m->GetGroupStart(0), 1);
    // GetGroups(false) leaves out group 0, while GetGroups(true) puts the whole match first.
    EXPECT_EQ(m->GetGroups(false), (std::vector<std::basic_string<C>>{T<C>("a"), T<C>("b")}));
    EXPECT_EQ(m->GetGroups(true), (std::vector<std::basic_string<C>>{T<C>("ab"), T<C>("a"), T<C>("b")}));
    // Indices outside the pattern's groups give the empty text and -1 positions rather than
    // failing. This pattern has groups 0 to 2, so 3 and -1 are both outside.
    EXPECT_EQ(m->GetGroup(3), T<C>(""));
    EXPECT_EQ(m->GetGroup(-1), T<C>(""));
    EXPECT_EQ(m->GetGroupStart(3), -1);
    EXPECT_EQ(m->GetGroupEnd(-1), -1);
    // xab holds only one match, so the sequence is exhausted.
    EXPECT_FALSE(m->FindNext());
    // SetString swaps the subject and drops the previous match, clearing hasMatch and the group
    // positions.
    m->SetString(T<C>("ab"));
    EXPECT_EQ(m->hasMatch, 0);
    EXPECT_EQ(m->GetString(), T<C>("ab"));
    EXPECT_EQ(m->GetGroupStart(0), -1);
    // Matches succeeds on ab but leaves hasMatch at 0; only the find calls set it.
    EXPECT_TRUE(m->Matches());
    EXPECT_EQ(m->hasMatch, 0);
    // Reset clears the positions left by the successful Matches. FindAll then collects the
    // whole-match text of each search.
    m->Reset();
    EXPECT_EQ(m->GetGroupStart(1), -1);
    EXPECT_EQ(m->FindAll(), (std::vector<std::basic_string<C>>{T<C>("ab")}));
}

TYPED_TEST(PatternForms, ExpandReplacement)
{
    using C = TypeParam;
    Compiled<C> c("(a)(b)");
    std::unique_ptr<MatcherT<C>> m(c.p->CreateMatcher(T<C>("ab")));
    ASSERT_TRUE(m->Matches());
    // Each row is a replacement and its expansion after matching ab. \12 takes both digits and
    // names the absent group 12, so it expands to nothing. \0 is the whole match and \01 reads as
    // group 1. A backslash before a non-digit gives that character, and a lone trailing backslash
    // stays. A number far beyond int range yields the empty text.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"[\\1]", "[a]"},    {"\\2\\1", "ba"},  {"\\12", ""},       {"\\0", "ab"},  {"\\\\", "\\"},
        {"x\\", "x\\"},      {"\\x", "x"},      {"\\01", "a"},      {"\\99999999999999999999", ""},
        {"\\1\\", "a\\"},
    };
    for (const auto &[replacement, expected] : cases)
        EXPECT_EQ(m->ExpandReplacement(T<C>(replacement)), T<C>(expected)) << replacement;
}

TYPED_TEST(PatternForms, FindNthSplitReplace)
{
    using C = TypeParam;
    using P = PatternT<C>;
    using S = std::basic_string<C>;
    using L = std::vector<S>;
    // FindNth counts matches from 0 and returns the text with its start: match 1 of \d+ in
    // a1b22c333 is 22 at 3.
    EXPECT_EQ(P::FindNth(T<C>("\\d+"), T<C>("a1b22c333"), 0), std::make_pair(T<C>("1"), 1));
    EXPECT_EQ(P::FindNth(T<C>("\\d+"), T<C>("a1b22c333"), 1), std::make_pair(T<C>("22"), 3));
    EXPECT_EQ(P::FindNth(T<C>("\\d+"), T<C>("a1b22c333"), 2), std::make_pair(T<C>("333"), 6));
    // An index past the last match, or a negative one, gives an empty text and -1.
    EXPECT_EQ(P::FindNth(T<C>("\\d+"), T<C>("a1b22c333"), 3), std::make_pair(S(), -1));
    EXPECT_EQ(P::FindNth(T<C>("\\d+"), T<C>("a1"), -1), std::make_pair(S(), -1));

    // Without keepEmpty the empty piece between the two commas is dropped.
    EXPECT_EQ(P::Split(T<C>(","), T<C>("a,,b")), (L{T<C>("a"), T<C>("b")}));
    // With keepEmpty, empty pieces before and between separators are kept, but an empty piece
    // after a final separator is not: a, gives just a.
    EXPECT_EQ(P::Split(T<C>(","), T<C>("a,,b"), true), (L{T<C>("a"), S(), T<C>("b")}));
    EXPECT_EQ(P::Split(T<C>(","), T<C>(",a"), true), (L{S(), T<C>("a")}));
    EXPECT_EQ(P::Split(T<C>(","), T<C>("a,"), true), (L{T<C>("a")}));
    // The fourth argument bounds the number of splits. With 1 the text is split once and b,c stays
    // whole; 0 sets no bound.
    EXPECT_EQ(P::Split(T<C>(","), T<C>("a,b,c"), false, 1), (L{T<C>("a"), T<C>("b,c")}));
    EXPECT_EQ(P::Split(T<C>(","), T<C>("a,b,c"), false, 0), (L{T<C>("a"), T<C>("b"), T<C>("c")}));
    // Leading and trailing whitespace would give empty pieces, which are dropped.
    EXPECT_EQ(P::Split(T<C>("\\s+"), T<C>("  a b  "), false), (L{T<C>("a"), T<C>("b")}));
    // A text with no separator comes back as one piece, and an empty text gives no pieces at all.
    EXPECT_EQ(P::Split(T<C>(","), T<C>("abc")), (L{T<C>("abc")}));
    EXPECT_EQ(P::Split(T<C>(","), S()), L{});
    // Empty matches are passed over without keepEmpty.
    EXPECT_EQ(P::Split(T<C>("x*"), T<C>("ab")), (L{T<C>("ab")}));

    // Replace expands group references in each match and copies the text between matches. With no
    // match the text comes back unchanged.
    EXPECT_EQ(P::Replace(T<C>("a(b)"), T<C>("xaby"), T<C>("[\\1]")), T<C>("x[b]y"));
    EXPECT_EQ(P::Replace(T<C>("a(b)"), T<C>("xy"), T<C>("[\\1]")), T<C>("xy"));
    EXPECT_EQ(P::Replace(T<C>("a"), T<C>("aaa"), T<C>("b")), T<C>("bbb"));
    // x* matches empty at 0, 1 and 2 but not at the end, so a dash goes before each letter and
    // none after c.
    EXPECT_EQ(P::Replace(T<C>("x*"), T<C>("abc"), T<C>("-")), T<C>("-a-b-c"));
    // Two matches, each with its groups swapped in the replacement.
    EXPECT_EQ(P::Replace(T<C>("(\\w+)@(\\w+)"), T<C>("me@host, you@there"), T<C>("\\2 at \\1")),
              T<C>("host at me, there at you"));

    EXPECT_EQ(P::FindAll(T<C>("\\d+"), T<C>("a1b22")), (L{T<C>("1"), T<C>("22")}));
    // Matches needs the whole text, so aab fails on the b.
    EXPECT_TRUE(P::Matches(T<C>("a+"), T<C>("aaa")));
    EXPECT_FALSE(P::Matches(T<C>("a+"), T<C>("aab")));
}

TYPED_TEST(PatternForms, InstanceOperationsShareTheOwnMatcher)
{
    using C = TypeParam;
    Compiled<C> c("\\d");
    EXPECT_TRUE(c.p->MatchesText(T<C>("5")));
    // MatchesText requires the whole text; 55 has two digits where \d takes one.
    EXPECT_FALSE(c.p->MatchesText(T<C>("55")));
    EXPECT_EQ(c.p->FindAllText(T<C>("1a2")).size(), 2u);
    // Splitting a1b on the digit gives a and b.
    EXPECT_EQ(c.p->SplitText(T<C>("a1b"), false, 0).size(), 2u);
    EXPECT_EQ(c.p->ReplaceText(T<C>("a1b"), T<C>("#")), T<C>("a#b"));
    EXPECT_EQ(c.p->GetText(), T<C>("\\d"));
    // The shared matcher keeps the text of the last call, here the one given to ReplaceText.
    EXPECT_EQ(c.p->matcher->GetString(), T<C>("a1b"));
}

TYPED_TEST(PatternForms, GroupCounts)
{
    using C = TypeParam;
    // groups counts group 0 as well, so the empty pattern has 1. In these rows hidden goes down by
    // one for each (?:…) or (?flags:…) group. Look-arounds, atomic groups and bare flag groups
    // leave it at 0, while captures inside a look-ahead are still counted.
    const struct {
        const char *text;
        int groups;
        int hidden;
    } cases[] = {
        {"", 1, 0},         {"(a)(?:b)(c)", 3, -1}, {"(?:ab)+", 1, -1},  {"(a)|(b)", 3, 0},
        {"(?=(a))(?!b)", 2, 0}, {"(?>a)(?<=a)(?i)", 1, 0}, {"(?i:a)(?s:(b))", 2, -2}, {"a.b", 1, 0},
    };
    for (const auto &c : cases) {
        Compiled<C> p(c.text);
        ASSERT_NE(p.p, nullptr) << c.text;
        EXPECT_EQ(p.p->groupCount, c.groups) << c.text;
        EXPECT_EQ(p.p->hiddenGroupCount, c.hidden) << c.text;
        // Inline flag groups do not change the pattern's own flags.
        EXPECT_EQ(p.p->flags, 0u);
    }
    // Flag 2 reads the text literally, so the parentheses form no group and only group 0 is
    // counted.
    Compiled<C> literal("a(b)", 2);
    EXPECT_EQ(literal.p->groupCount, 1);
}

TYPED_TEST(PatternForms, RegisteredPatterns)
{
    using C = TypeParam;
    using P = PatternT<C>;
    // The registry is static and shared, so it is emptied at the start and again at the end of
    // this test.
    P::ClearRegistry();
    EXPECT_TRUE(P::RegisterPattern(T<C>("num"), T<C>("\\d+")));
    // {num} is replaced by the registered text, so the pattern acts as x\d+y.
    EXPECT_TRUE(P::Matches(T<C>("x{num}y"), T<C>("x12y")));
    EXPECT_FALSE(P::Matches(T<C>("x{num}y"), T<C>("xy")));
    testing::internal::CaptureStderr();
    // A name whose text does not compile is refused, reported on stderr and not stored.
    EXPECT_FALSE(P::RegisterPattern(T<C>("bad"), T<C>("(")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err, "");
    EXPECT_EQ(P::registeredPatterns.count(T<C>("bad")), 0u);

    // The reference's groups take their numbers from the including pattern, and its flags are its own.
    EXPECT_TRUE(P::RegisterPattern(T<C>("pair"), T<C>("(\\w)=(\\w)")));
    // The third argument 1 registers ab with the case-ignoring flag.
    EXPECT_TRUE(P::RegisterPattern(T<C>("ci"), T<C>("ab"), 1));
    {
        // (x) is group 1, pair's two groups become 2 and 3, and the group around {ci} is 4. With
        // group 0 that makes 5.
        Compiled<C> c("(x){pair}({ci})c");
        ASSERT_NE(c.p, nullptr);
        EXPECT_EQ(c.p->groupCount, 5);
        std::unique_ptr<MatcherT<C>> m(c.p->CreateMatcher(T<C>("xa=bABc")));
        ASSERT_TRUE(m->Matches());
        EXPECT_EQ(m->GetGroup(2), T<C>("a"));
        EXPECT_EQ(m->GetGroup(3), T<C>("b"));
        EXPECT_EQ(m->GetGroup(4), T<C>("AB"));
        // The trailing c lies outside ci, so its case still counts and C fails.
        EXPECT_FALSE(c.p->MatchesText(T<C>("xa=bABC")));
    }
    // The reference routine by itself, called with the position after the `{`: it leaves the
    // text as it was, goes on after the `}` and numbers the groups on from the count so far.
    {
        P q(T<C>("x{pair}y"));
        // Index 2 is just after the { in x{pair}y; groupCount 1 stands for group 0 already
        // counted.
        q.position = 2;
        q.groupCount = 1;
        typename P::Node *tail = nullptr;
        // Returns the head of the expanded sub-graph and stores its last node in tail, for the
        // caller to link on.
        typename P::Node *head = q.ParseRegisteredPattern(&tail);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->kind, NodeKind::SubStart);
        ASSERT_NE(tail, nullptr);
        EXPECT_EQ(tail->kind, NodeKind::GroupTail);
        // Position 7 is the y just after the closing }.
        EXPECT_EQ(q.position, 7);
        EXPECT_EQ(q.text, T<C>("x{pair}y"));
        // pair adds two groups, taking the count from 1 to 3.
        EXPECT_EQ(q.groupCount, 3);
        EXPECT_FALSE(q.error);

        // An unknown name yields no graph. It clears tail, sets error and prints the text that
        // Report builds for this pattern.
        P bad(T<C>("x{nope}"));
        bad.position = 2;
        testing::internal::CaptureStderr();
        EXPECT_EQ(bad.ParseRegisteredPattern(&tail), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), Report("x{nope}", " ", false));
        EXPECT_EQ(tail, nullptr);
        EXPECT_TRUE(bad.error);
    }
    // Replacing a name changes later compilations only.
    Compiled<C> before("{num}");
    // before was compiled with \d+ and keeps it after num is replaced with [a-z]+.
    EXPECT_TRUE(P::RegisterPattern(T<C>("num"), T<C>("[a-z]+")));
    EXPECT_TRUE(before.p->MatchesText(T<C>("12")));
    EXPECT_TRUE(P::Matches(T<C>("{num}"), T<C>("ab")));

    // A name that reaches itself through other names is refused, not expanded forever.
    EXPECT_TRUE(P::RegisterPattern(T<C>("xx"), T<C>("a")));
    EXPECT_TRUE(P::RegisterPattern(T<C>("yy"), T<C>("b{xx}")));
    // This registration is accepted. Only now does xx reach itself through yy, and the loop is
    // found when a pattern expands it, with the report naming {xx}.
    EXPECT_TRUE(P::RegisterPattern(T<C>("xx"), T<C>("c{yy}")));
    testing::internal::CaptureStderr();
    EXPECT_EQ(P::Compile(T<C>("{xx}")), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("{xx}"), std::string::npos);
    testing::internal::CaptureStderr();
    // A name that refers to itself directly is refused when it is registered.
    EXPECT_FALSE(P::RegisterPattern(T<C>("self"), T<C>("{self}")));
    testing::internal::GetCapturedStderr();

    // References that multiply stop at a bound instead of building an enormous graph.
    EXPECT_TRUE(P::RegisterPattern(T<C>("d0"), T<C>("0123456789")));
    // Each d_i is two copies of d_(i-1), so d11 stands for 2^11 × 10 = 20480 characters. That
    // compiles, but {d11}{d11}, twice as much, is refused.
    for (int i = 1; i <= 11; ++i)
        EXPECT_TRUE(P::RegisterPattern(T<C>("d" + std::to_string(i)),
                                       T<C>("{d" + std::to_string(i - 1) + "}{d" + std::to_string(i - 1) + "}")));
    Compiled<C> big("{d11}");
    EXPECT_NE(big.p, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(P::Compile(T<C>("{d11}{d11}")), nullptr);
    testing::internal::GetCapturedStderr();

    // After clearing, {num} no longer resolves, and the match fails with an error on stderr.
    P::ClearRegistry();
    EXPECT_TRUE(P::registeredPatterns.empty());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(P::Matches(T<C>("{num}"), T<C>("ab")));
    testing::internal::GetCapturedStderr();
}

TYPED_TEST(PatternForms, CompiledPatternCache)
{
    using C = TypeParam;
    using P = PatternT<C>;
    // The cache is static and keyed by pattern text, so a repeated text returns the same object.
    P *a = P::CompileCached(T<C>("a+"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(P::CompileCached(T<C>("a+")), a);
    // Keyed by the text alone: other flags get the first compilation.
    EXPECT_EQ(P::CompileCached(T<C>("a+"), 1), a);
    // The first compilation had no flags, so A is not matched even though flag 1 was asked for.
    EXPECT_FALSE(a->MatchesText(T<C>("A")));
    testing::internal::CaptureStderr();
    // A text that fails to compile gives null from the cache as well.
    EXPECT_EQ(P::CompileCached(T<C>("(")), nullptr);
    EXPECT_EQ(P::CompileCached(T<C>("(")), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, Report("(", " ", false) + Report("(", " ", false));   // one compilation only
    // Two texts were asked for, a+ and (, and both have an entry, the failed one included.
    EXPECT_EQ(P::compiledPatterns.size(), 2u);
    // ClearCache empties the shared map.
    P::ClearCache();
    EXPECT_TRUE(P::compiledPatterns.empty());
}

TEST(PatternDump, TreeOfNodes)
{
    // Each row holds the pattern text, the compile flags and the exact Dump output. Nodes print
    // one per line, indented by two spaces. A node holding a sub-graph prints it further in, under
    // a label such as inner, one or two. Characters print as hex codes, and an unbounded maximum
    // prints as 2147483647, the largest 32-bit int. Flag 1 turns the x in the look-ahead into a
    // case-ignoring char node.
    const struct {
        const char *text;
        unsigned long flags;
        const char *dump;
    } cases[] = {
        {"a", 0, "Pattern(a):\n  NFAStartNode\n  NFASubStartNode\n  NFACharNode(0x61)\n  NFAEndNode\n"},
        {"(a)*", 0,
         "Pattern((a)*):\n  NFAStartNode\n  NFASubStartNode\n  NFAGroupLoopPrologueNode(gi=1)\n"
         "  NFAGroupLoopNode(gi=1, min=0, max=2147483647, type=greedy)\n  NFAEndNode\n"},
        {"(a)*?", 0,
         "Pattern((a)*?):\n  NFAStartNode\n  NFASubStartNode\n  NFAGroupLoopPrologueNode(gi=1)\n"
         "  NFAGroupLoopNode(gi=1, min=0, max=2147483647, type=reluctant)\n  NFAEndNode\n"},
        {"(a){2,3}+", 0,
         "Pattern((a){2,3}+):\n  NFAStartNode\n  NFASubStartNode\n  NFAGroupLoopPrologueNode(gi=1)\n"
         "  NFAGroupLoopNode(gi=1, min=2, max=3, type=possessive)\n  NFAEndNode\n"},
        {"b+?", 0,
         "Pattern(b+?):\n  NFAStartNode\n  NFASubStartNode\n  NFALazyQuantifierNode(min=1, max=2147483647)\n"
         "    inner\n      NFACharNode(0x62)\n      NFAAcceptNode\n  NFAEndNode\n"},
        {"a|b", 0,
         "Pattern(a|b):\n  NFAStartNode\n  NFAOrNode\n    one\n      NFASubStartNode\n      NFACharNode(0x61)\n"
         "      NFAAcceptNode\n      NFAAcceptNode\n      NFAEndNode\n    two\n      NFASubStartNode\n"
         "      NFACharNode(0x62)\n      NFAAcceptNode\n      NFAAcceptNode\n      NFAEndNode\n"},
        {"(?=x)[ab]\\W\\Z", 1,
         "Pattern((?=x)[ab]\\W\\Z):\n  NFAStartNode\n  NFASubStartNode\n  NFALookAheadNode(pos=true)\n"
         "    NFASubStartNode\n    NFACICharNode(0x78)\n    NFAAcceptNode\n  NFAEndOfInputNode(term=true)\n"
         "  NFAEndNode\n"},
        {"(?<!q)\\Q.\\E\\1\\b[x]", 0,
         "Pattern((?<!q)\\Q.\\E\\1\\b[x]):\n  NFAStartNode\n  NFASubStartNode\n  NFALookBehindNode(str=q, pos=false)\n"
         "  NFAQuoteNode(.)\n  NFAReferenceNode(gi=1)\n  NFAWordBoundaryNode(pos=true)\n"
         "  NFAClassNode(1 vals, inv=false)\n  NFAEndNode\n"},
    };
    for (const auto &c : cases) {
        Pattern *p = Pattern::Compile(c.text, c.flags);
        ASSERT_NE(p, nullptr) << c.text;
        testing::internal::CaptureStdout();
        // Dump writes to stdout, which is captured so it can be compared as text.
        p->Dump();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.dump) << c.text;
        delete p;
    }
}

TEST(PatternDump, ClassAndCharacterText)
{
    // Code 0, the newline and - are escaped, consecutive codes collapse into ranges, and codes
    // from 0x80 print as \x escapes. The output comes in code order, not in the order the codes
    // were added.
    CharSet s;
    s.AddRange('a', 'z');
    s.Add('-');
    s.Add(0);
    s.Add('\n');
    s.AddRange(0x80, 0x82);
    s.Add('7');
    EXPECT_STREQ(ClassToText(s, false, false), "[\\0\\n\\-7a-z\\x80-\\x82]");
    CharSet notA;
    notA.Add('a');
    // The complement of {a} over 0..255 printed with the third argument set, and {a} printed with
    // the second set, both come out as [^a].
    EXPECT_STREQ(ClassToText(notA.Complement(255), false, true), "[^a]");
    EXPECT_STREQ(ClassToText(notA, true, false), "[^a]");
    EXPECT_EQ(CharToText('a'), "a");
    // Printable characters print as themselves, and a tab prints as its two-digit hex code.
    EXPECT_EQ(CharToText('\t'), "0x09");
}

TEST(PatternNodes, HandBuiltGraph)
{
    // start -> sub-start -> group 1 ( 'a' or class [0-9] ) -> back reference 1 -> end
    Pattern p("");
    // Two groups: group 0 for the whole match and group 1, set by the head and tail nodes.
    p.groupCount = 2;
    // RegisterNode returns the node it is given, so each node is built and recorded with p in one
    // step.
    NFANode *start = p.RegisterNode(new NFAStartNode());
    NFANode *sub = p.RegisterNode(new NFASubStartNode());
    NFANode *head1 = p.RegisterNode(new NFAGroupHeadNode(1));
    NFANode *ch = p.RegisterNode(new NFACharNode('a'));
    NFANode *digit = p.RegisterNode(new NFAClassNode(std::string("0123456789"), false));
    NFANode *join = p.RegisterNode(new NFAAcceptNode());
    // The Or node has ch and digit as its two branches, and both branches meet again at join.
    NFANode *alt = p.RegisterNode(new NFAOrNode(ch, digit));
    NFANode *tail1 = p.RegisterNode(new NFAGroupTailNode(1));
    NFANode *ref = p.RegisterNode(new NFAReferenceNode(1));
    NFANode *end = p.RegisterNode(new NFAEndNode());
    start->next = sub;
    sub->next = head1;
    head1->next = alt;
    ch->next = join;
    digit->next = join;
    join->next = tail1;
    tail1->next = ref;
    ref->next = end;
    // The nodes are linked by hand through next, and p.head is where matching starts.
    p.head = start;
    // Only the start-of-input node answers 1 to IsStartOfInput; the graph's own start node answers
    // 0.
    EXPECT_EQ(start->IsStartOfInput(), 0);
    EXPECT_EQ(head1->IsGroupHead(), 1);
    EXPECT_EQ(p.RegisterNode(new NFAStartOfInputNode())->IsStartOfInput(), 1);

    Matcher m(&p, "77");
    // On 77, digit takes 7 into group 1, and the reference then matches the second 7.
    EXPECT_TRUE(m.Matches());
    EXPECT_EQ(m.GetGroup(1), "7");
    m.SetString("x55y");
    // In x55y the search skips x and matches 55 at 1.
    EXPECT_TRUE(m.FindFirst());
    EXPECT_EQ(m.GetGroupStart(0), 1);
    // A node's Match runs the rest of the graph from it.
    m.SetString("aa");
    // Group 1 never opened: the reference matches the empty text and the search ends at 1.
    EXPECT_EQ(ch->Match("aa", &m, 0), 1);
    // From position 1, with group 1 still unset, the reference again consumes nothing and the end
    // is reached at 1.
    EXPECT_EQ(ref->Match("aa", &m, 1), 1);

    // Registering finds nodes reachable from a node.
    Pattern q("");
    // Following the links and the Or node's branches from start reaches the ten linked nodes. The
    // start-of-input node registered with p is not linked, so it is not counted.
    start->FindAllNodes(&q);
    EXPECT_EQ(q.nodes.size(), 10u);
    // Emptied before q is destroyed, since these nodes are still registered with p.
    q.nodes.clear();
}

TEST(PatternNodes, QuantifierAndLoopEntryPoints)
{
    Pattern *p = Pattern::Compile("(ab)*c");
    ASSERT_NE(p, nullptr);
    // Looks up the loop node for (ab)* among the compiled nodes so that its three strategies can
    // be called directly.
    const NFAGroupLoopNode *loop = nullptr;
    for (NFANode *n : p->nodes)
        if (n->kind == NodeKind::GroupLoop)
            loop = static_cast<const NFAGroupLoopNode *>(n);
    ASSERT_NE(loop, nullptr);
    Matcher *m = p->CreateMatcher("ababc");
    // Each call starts from the same state: groups cleared, zero iterations and no recorded start
    // for loop 1.
    m->ClearGroups();
    m->loopCounts[1] = 0;
    m->loopStarts[1] = -1;
    // On ababc every strategy ends at 5, after two iterations of ab and then c.
    EXPECT_EQ(loop->MatchGreedy(m->subject, m, 0), 5);
    m->loopCounts[1] = 0;
    m->loopStarts[1] = -1;
    EXPECT_EQ(loop->MatchLazy(m->subject, m, 0), 5);
    m->loopCounts[1] = 0;
    m->loopStarts[1] = -1;
    EXPECT_EQ(loop->MatchPossessive(m->subject, m, 0), 5);
    delete m;
    delete p;

    p = Pattern::Compile("a*b");
    const NFAGreedyQuantifierNode *q = nullptr;
    for (NFANode *n : p->nodes)
        if (n->kind == NodeKind::GreedyQuantifier)
            q = static_cast<const NFAGreedyQuantifierNode *>(n);
    ASSERT_NE(q, nullptr);
    m = p->CreateMatcher("aab");
    // From position 0 with count 0 the quantifier takes both a's and then b, reaching 3. From
    // position 2 it takes no a and only b, also reaching 3.
    EXPECT_EQ(q->MatchRepeat(m->subject, m, 0, 0), 3);
    EXPECT_EQ(q->MatchRepeat(m->subject, m, 2, 0), 3);
    delete m;
    delete p;
}

}  // namespace
