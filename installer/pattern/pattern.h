// The installer's pattern-matching engine: a pattern text compiles into a graph of nodes that a
// matcher runs over a subject by backtracking. Everything exists twice, over narrow and over wide
// texts, from one implementation: the templates below are instantiated for char (Pattern, Matcher,
// NFACharNode, ...) and wchar_t (UPattern, UMatcher, NFACharUNode, ...).
//
// Matching keeps the order in which every node tries its choices, but it does not use the call
// stack: choice points and the undo log of group and loop positions live in heap vectors of the
// matcher, so no subject length and no pattern shape can exhaust the stack.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer/pattern/charset.h"

// Bit flags of Pattern::Compile.
using PatternFlags = unsigned long;
enum : unsigned long {
    kPatternIgnoreCase = 1,
    kPatternLiteral = 2,
    kPatternDotAll = 4,
    kPatternMultiLine = 8,
    kPatternUnixLines = 0x10,
};

template <class C> class PatternT;
template <class C> class MatcherT;
template <class C> class NFANodeT;

enum class NodeKind : uint8_t {
    Char, CIChar, Class, CIClass, Quote, CIQuote, Start, End, Accept, SubStart, Or,
    GreedyQuantifier, LazyQuantifier, PossessiveQuantifier, LookAhead, LookBehind,
    StartOfLine, EndOfLine, StartOfInput, EndOfInput, Reference, WordBoundary, EndOfMatch,
    GroupHead, GroupTail, GroupLoopPrologue, GroupLoop,
};

// What a node can begin with: the characters that the first consumed character of any
// successful path from the node can be. `any` means the node may succeed without consuming
// (or that nothing is known), so nothing may be skipped. Computed by Pattern::Compile and used
// only to avoid trying choices that would fail at once.
struct FirstSet {
    bool any = true;
    bool high = false;          // wide codes from 256 up may start a match
    bool viaEnd = false;        // may reach the end node without consuming: anywhere in a search,
                                // only at the subject's end in a whole-subject match
    uint64_t low[4] = {0, 0, 0, 0};

    bool Has(uint32_t code) const
    {
        if (any)
            return true;
        if (code < 256)
            return (low[code >> 6] >> (code & 63)) & 1;
        return high;
    }
};

// How the latest match attempt of a matcher ended. The boolean calls say only whether a match
// was found; a caller that must tell a spent budget from a subject that does not match asks
// MatcherT::Outcome, and MatchOutcomeText names the outcome for a trace.
enum class MatchOutcome : uint8_t {
    Match,
    NoMatch,
    StepBound,      // the step limit set by SetStepLimit was reached
    StorageBound,   // the backtracking storage of one run was full
};
const char *MatchOutcomeText(MatchOutcome outcome);

// The narrow node classes carry the debug dump; the wide ones have no debug output at all.
template <class C> struct NodeDebug {};
template <> struct NodeDebug<char> {
    virtual ~NodeDebug() = default;
    virtual void Dump(int level) const;
};

template <class C> class NFANodeT : public NodeDebug<C> {
public:
    using String = std::basic_string<C>;

    explicit NFANodeT(NodeKind k) : kind(k) {}
    NFANodeT(const NFANodeT &) = delete;
    NFANodeT &operator=(const NFANodeT &) = delete;
    virtual ~NFANodeT() = default;

    // Enters this node and every node reachable from it into the pattern's node set.
    virtual void FindAllNodes(PatternT<C> *pattern);
    // The end position of the whole remaining match from p, or -1.
    virtual int Match(const String &subject, MatcherT<C> *matcher, int p) const;
    virtual int IsGroupHead() const { return kind == NodeKind::GroupHead; }
    virtual int IsStartOfInput() const { return kind == NodeKind::StartOfInput; }

    NFANodeT *next = nullptr;
    const NodeKind kind;
    int id = -1;      // index in the owning pattern, given by RegisterNode
    FirstSet first;   // lead-in analysis, filled in by Pattern::Compile
};

template <class C> class NFACharNodeT : public NFANodeT<C> {
public:
    explicit NFACharNodeT(C c) : NFANodeT<C>(NodeKind::Char), ch(c) {}
    C ch;
};

template <class C> class NFACICharNodeT : public NFANodeT<C> {
public:
    explicit NFACICharNodeT(C c);
    C ch;   // folded to lower case
};

template <class C> class NFAClassNodeT : public NFANodeT<C> {
public:
    explicit NFAClassNodeT(bool inverted) : NFANodeT<C>(NodeKind::Class), inv(inverted) {}
    NFAClassNodeT(const std::basic_string<C> &text, bool inverted);
    NFAClassNodeT(const CharSet &members, bool inverted)
        : NFANodeT<C>(NodeKind::Class), inv(inverted), vals(members) {}
    bool inv;
    CharSet vals;
};

template <class C> class NFACIClassNodeT : public NFANodeT<C> {
public:
    explicit NFACIClassNodeT(bool inverted) : NFANodeT<C>(NodeKind::CIClass), inv(inverted) {}
    NFACIClassNodeT(const std::basic_string<C> &text, bool inverted);
    NFACIClassNodeT(const CharSet &members, bool inverted);   // folds every member
    bool inv;
    CharSet vals;
};

template <class C> class NFAQuoteNodeT : public NFANodeT<C> {
public:
    explicit NFAQuoteNodeT(const std::basic_string<C> &s) : NFANodeT<C>(NodeKind::Quote), str(s) {}
    std::basic_string<C> str;
};

template <class C> class NFACIQuoteNodeT : public NFANodeT<C> {
public:
    explicit NFACIQuoteNodeT(const std::basic_string<C> &s) : NFANodeT<C>(NodeKind::CIQuote), str(s) {}
    std::basic_string<C> str;
};

template <class C> class NFAStartNodeT : public NFANodeT<C> {
public:
    NFAStartNodeT() : NFANodeT<C>(NodeKind::Start) {}
};

template <class C> class NFAEndNodeT : public NFANodeT<C> {
public:
    NFAEndNodeT() : NFANodeT<C>(NodeKind::End) {}
};

template <class C> class NFAAcceptNodeT : public NFANodeT<C> {
public:
    NFAAcceptNodeT() : NFANodeT<C>(NodeKind::Accept) {}
};

template <class C> class NFASubStartNodeT : public NFANodeT<C> {
public:
    NFASubStartNodeT() : NFANodeT<C>(NodeKind::SubStart) {}
};

template <class C> class NFAOrNodeT : public NFANodeT<C> {
public:
    NFAOrNodeT(NFANodeT<C> *first, NFANodeT<C> *second) : NFANodeT<C>(NodeKind::Or), one(first), two(second) {}
    NFANodeT<C> *one;
    NFANodeT<C> *two;
};

template <class C> class NFAQuantifierNodeT : public NFANodeT<C> {
public:
    int min;
    int max;
    NFANodeT<C> *inner;

protected:
    NFAQuantifierNodeT(NodeKind k, PatternT<C> *pattern, NFANodeT<C> *in, int minimum, int maximum);
};

template <class C> class NFAGreedyQuantifierNodeT : public NFAQuantifierNodeT<C> {
public:
    NFAGreedyQuantifierNodeT(PatternT<C> *pattern, NFANodeT<C> *in, int minimum, int maximum)
        : NFAQuantifierNodeT<C>(NodeKind::GreedyQuantifier, pattern, in, minimum, maximum) {}
    // Takes one more occurrence from p when allowed, else goes on with the continuation.
    virtual int MatchRepeat(const std::basic_string<C> &subject, MatcherT<C> *matcher, int p, int count) const;
};

template <class C> class NFALazyQuantifierNodeT : public NFAQuantifierNodeT<C> {
public:
    NFALazyQuantifierNodeT(PatternT<C> *pattern, NFANodeT<C> *in, int minimum, int maximum)
        : NFAQuantifierNodeT<C>(NodeKind::LazyQuantifier, pattern, in, minimum, maximum) {}
};

template <class C> class NFAPossessiveQuantifierNodeT : public NFAQuantifierNodeT<C> {
public:
    NFAPossessiveQuantifierNodeT(PatternT<C> *pattern, NFANodeT<C> *in, int minimum, int maximum)
        : NFAQuantifierNodeT<C>(NodeKind::PossessiveQuantifier, pattern, in, minimum, maximum) {}
};

template <class C> class NFALookAheadNodeT : public NFANodeT<C> {
public:
    NFALookAheadNodeT(NFANodeT<C> *subGraph, bool positive)
        : NFANodeT<C>(NodeKind::LookAhead), pos(positive), sub(subGraph) {}
    bool pos;
    NFANodeT<C> *sub;
};

template <class C> class NFALookBehindNodeT : public NFANodeT<C> {
public:
    NFALookBehindNodeT(const std::basic_string<C> &s, bool positive)
        : NFANodeT<C>(NodeKind::LookBehind), pos(positive), str(s) {}
    bool pos;
    std::basic_string<C> str;
};

template <class C> class NFAStartOfLineNodeT : public NFANodeT<C> {
public:
    NFAStartOfLineNodeT() : NFANodeT<C>(NodeKind::StartOfLine) {}
};

template <class C> class NFAEndOfLineNodeT : public NFANodeT<C> {
public:
    NFAEndOfLineNodeT() : NFANodeT<C>(NodeKind::EndOfLine) {}
};

template <class C> class NFAStartOfInputNodeT : public NFANodeT<C> {
public:
    NFAStartOfInputNodeT() : NFANodeT<C>(NodeKind::StartOfInput) {}
};

template <class C> class NFAEndOfInputNodeT : public NFANodeT<C> {
public:
    explicit NFAEndOfInputNodeT(bool terminator) : NFANodeT<C>(NodeKind::EndOfInput), term(terminator) {}
    bool term;
};

template <class C> class NFAReferenceNodeT : public NFANodeT<C> {
public:
    explicit NFAReferenceNodeT(int group) : NFANodeT<C>(NodeKind::Reference), gi(group) {}
    int gi;
};

template <class C> class NFAWordBoundaryNodeT : public NFANodeT<C> {
public:
    explicit NFAWordBoundaryNodeT(bool positive) : NFANodeT<C>(NodeKind::WordBoundary), pos(positive) {}
    bool pos;
};

template <class C> class NFAEndOfMatchNodeT : public NFANodeT<C> {
public:
    NFAEndOfMatchNodeT() : NFANodeT<C>(NodeKind::EndOfMatch) {}
};

template <class C> class NFAGroupHeadNodeT : public NFANodeT<C> {
public:
    explicit NFAGroupHeadNodeT(int group) : NFANodeT<C>(NodeKind::GroupHead), gi(group) {}
    int gi;
};

template <class C> class NFAGroupTailNodeT : public NFANodeT<C> {
public:
    explicit NFAGroupTailNodeT(int group) : NFANodeT<C>(NodeKind::GroupTail), gi(group) {}
    int gi;
};

template <class C> class NFAGroupLoopPrologueNodeT : public NFANodeT<C> {
public:
    explicit NFAGroupLoopPrologueNodeT(int group) : NFANodeT<C>(NodeKind::GroupLoopPrologue), gi(group) {}
    int gi;
};

template <class C> class NFAGroupLoopNodeT : public NFANodeT<C> {
public:
    NFAGroupLoopNodeT(NFANodeT<C> *body, int minimum, int maximum, int group, int loopType)
        : NFANodeT<C>(NodeKind::GroupLoop), gi(group), min(minimum), max(maximum), type(loopType), inner(body) {}
    int MatchGreedy(const std::basic_string<C> &subject, MatcherT<C> *matcher, int p) const;
    int MatchLazy(const std::basic_string<C> &subject, MatcherT<C> *matcher, int p) const;
    int MatchPossessive(const std::basic_string<C> &subject, MatcherT<C> *matcher, int p) const;
    int gi;
    int min;
    int max;
    int type;   // 0 greedy, 1 lazy, 2 possessive
    NFANodeT<C> *inner;
};

// One match state over one subject.
template <class C> class MatcherT {
public:
    using String = std::basic_string<C>;
    using Node = NFANodeT<C>;

    MatcherT(PatternT<C> *pat, const String &text);
    MatcherT(const MatcherT &) = delete;
    MatcherT &operator=(const MatcherT &) = delete;
    ~MatcherT();

    bool Matches();
    bool FindFirst();
    bool FindNext();
    std::vector<String> FindAll();
    String GetGroup(int i) const;
    std::vector<String> GetGroups(bool includeGroupZero) const;
    int GetGroupStart(int i) const;
    int GetGroupEnd(int i) const;
    String ExpandReplacement(const String &replacement) const;
    void ClearGroups();
    void Reset();
    void SetString(const String &text);
    unsigned long GetFlags() const { return matchFlags; }
    String GetString() const { return subject; }

    // From now on, every match attempt of this matcher fails once the attempts together have
    // run this many node steps; 0 (the default) means no limit. For the fuzz target, which must
    // finish fast on patterns that backtrack exponentially.
    void SetStepLimit(uint64_t steps)
    {
        stepLimit_ = steps;
        stepsUsed_ = 0;
    }
    // How the latest operation ended: after a false from Matches, FindFirst or FindNext, or the
    // last FindNext of FindAll, split or replace, whether a bound cut the search short. A
    // FindNext that no longer searches keeps the outcome that ended the search.
    MatchOutcome Outcome() const { return outcome_; }

    PatternT<C> *pattern;
    String subject;
    int *groupStarts = nullptr;
    int *groupEnds = nullptr;
    int *loopCounts = nullptr;
    int *loopStarts = nullptr;
    int *loopMarks = nullptr;
    int groupCount;
    int hiddenGroupCount;
    unsigned long matchFlags = 0;
    int hasMatch = 0;
    int previousMatchEnd = 0;

    // Entry points of the node operations; they run the graph from a node or a node state.
    enum class Entry { Node, Repeat, LoopGreedy, LoopLazy, LoopPossessive };
    int Run(Entry entry, const Node *node, const String &text, int p, int count);

private:
    struct Choice;
    struct TrailEntry {
        int slot;
        int old;
    };

    void Allocate();
    int Slot(int array, int gi) const { return array * blockSize_ + hiddenGroupCount + gi; }
    bool ValidIndex(int gi) const { return gi >= -hiddenGroupCount && gi < groupCount; }
    void Set(int slot, int value);
    void UndoTo(size_t height);

    std::vector<int> store_;          // the five arrays, one block each
    std::vector<uint64_t> stamps_;    // per slot: epoch of its latest undo-log entry
    std::vector<Choice> choices_;
    std::vector<TrailEntry> trail_;
    uint64_t epoch_ = 0;
    int blockSize_ = 0;
    bool exhausted_ = false;
    MatchOutcome outcome_ = MatchOutcome::NoMatch;
    uint64_t stepLimit_ = 0;
    uint64_t stepsUsed_ = 0;
};

template <class C> class PatternT {
public:
    using String = std::basic_string<C>;
    using Node = NFANodeT<C>;
    using Matcher = MatcherT<C>;

    explicit PatternT(const String &patternText);
    PatternT(const PatternT &) = delete;
    PatternT &operator=(const PatternT &) = delete;
    ~PatternT();

    static PatternT *Compile(const String &patternText, PatternFlags mode = 0);

    // Instance operations; they use the pattern's own matcher.
    Matcher *CreateMatcher(const String &subjectText);
    bool MatchesText(const String &subjectText);
    std::vector<String> FindAllText(const String &subjectText);
    std::vector<String> SplitText(const String &subjectText, bool keepEmpty = false, int limit = 0);
    String ReplaceText(const String &subjectText, const String &replacement);
    String GetText() const { return text; }

    // One-call helpers: compile, use once, delete.
    static bool Matches(const String &patternText, const String &subjectText, PatternFlags mode = 0);
    static std::pair<String, int> FindNth(const String &patternText, const String &subjectText, int n,
                                          PatternFlags mode = 0);
    static std::vector<String> FindAll(const String &patternText, const String &subjectText, PatternFlags mode = 0);
    static std::vector<String> Split(const String &patternText, const String &subjectText, bool keepEmpty = false,
                                     int limit = 0, PatternFlags mode = 0);
    static String Replace(const String &patternText, const String &subjectText, const String &replacement,
                          PatternFlags mode = 0);

    // Named patterns for `{name}` references, and the cache of compiled patterns.
    static bool RegisterPattern(const String &name, const String &patternText, PatternFlags mode = 0);
    static void ClearRegistry();
    static PatternT *CompileCached(const String &patternText, PatternFlags mode = 0);
    static void ClearCache();

    // Debug output; the narrow form only.
    void Dump() const requires(sizeof(C) == 1);

    template <class N> N *RegisterNode(N *node)
    {
        node->id = int(order_.size());
        order_.push_back(node);
        nodes.insert(node);
        return node;
    }

    // Parser routines; they read `text` from `position`.
    Node *Parse(bool inGroup, bool continuation, Node **tail, int groupIndex, bool plainHead);
    void RaiseError();
    Node *ParseQuantifier(Node *atom);
    bool ParseRepetition(int &minimum, int &maximum);
    int ParseNumber(int from, int to);
    Node *ParseGroupQuantifier(Node *groupHead, Node *groupTail, int groupIndex);
    Node *ParseBackReference();
    Node *ParseLookBehind(bool positive, Node **tail);
    Node *ParseRegisteredPattern(Node **tail);
    CharSet ParseEscape(bool &inverted, bool &quote);
    CharSet ParseHexEscape();
    CharSet ParseOctalEscape();
    CharSet ParsePosixClass();
    Node *ParseQuote();
    CharSet ParseClass();
    CharSet ClassRange(uint32_t from, uint32_t to) const;
    CharSet ClassComplement(const CharSet &members) const;
    static CharSet ClassIntersection(const CharSet &a, const CharSet &b);
    static CharSet ClassUnion(const CharSet &a, const CharSet &b);

    static std::map<String, std::pair<String, PatternFlags>> registeredPatterns;
    static std::map<String, PatternT *> compiledPatterns;

    std::set<Node *> nodes;
    Matcher *matcher = nullptr;
    Node *head = nullptr;
    String text;
    bool error = false;
    int position = 0;
    int groupCount = 0;
    int hiddenGroupCount = 0;
    PatternFlags flags = 0;

private:
    struct Frame;
    bool ReadQuantifier(int &minimum, int &maximum, int &type);
    bool EnterRegistered(String &savedText, PatternFlags &savedFlags, int &resume);
    void LeaveRegistered(String &&savedText, PatternFlags savedFlags, int resume);
    Node *Escape();
    Node *AtomFromMembers(const CharSet &members, bool inverted);
    bool OpenGroup(std::vector<Frame> &frames, Node *&immediate, Node *&immediateTail);
    void Analyze();

    std::vector<Node *> order_;                // nodes in creation order, indexed by id
    std::vector<String> expanding_;            // registered names being expanded, innermost last
    size_t expandedLength_ = 0;                // registered text read by this compilation
};

// Debug rendering of a narrow character set and character.
const char *ClassToText(const CharSet &vals, bool inv, bool tryComplement);
std::string CharToText(char ch);

using Pattern = PatternT<char>;
using Matcher = MatcherT<char>;
using NFANode = NFANodeT<char>;
using NFACharNode = NFACharNodeT<char>;
using NFACICharNode = NFACICharNodeT<char>;
using NFAClassNode = NFAClassNodeT<char>;
using NFACIClassNode = NFACIClassNodeT<char>;
using NFAQuoteNode = NFAQuoteNodeT<char>;
using NFACIQuoteNode = NFACIQuoteNodeT<char>;
using NFAStartNode = NFAStartNodeT<char>;
using NFAEndNode = NFAEndNodeT<char>;
using NFAAcceptNode = NFAAcceptNodeT<char>;
using NFASubStartNode = NFASubStartNodeT<char>;
using NFAOrNode = NFAOrNodeT<char>;
using NFAQuantifierNode = NFAQuantifierNodeT<char>;
using NFAGreedyQuantifierNode = NFAGreedyQuantifierNodeT<char>;
using NFALazyQuantifierNode = NFALazyQuantifierNodeT<char>;
using NFAPossessiveQuantifierNode = NFAPossessiveQuantifierNodeT<char>;
using NFALookAheadNode = NFALookAheadNodeT<char>;
using NFALookBehindNode = NFALookBehindNodeT<char>;
using NFAStartOfLineNode = NFAStartOfLineNodeT<char>;
using NFAEndOfLineNode = NFAEndOfLineNodeT<char>;
using NFAStartOfInputNode = NFAStartOfInputNodeT<char>;
using NFAEndOfInputNode = NFAEndOfInputNodeT<char>;
using NFAReferenceNode = NFAReferenceNodeT<char>;
using NFAWordBoundaryNode = NFAWordBoundaryNodeT<char>;
using NFAEndOfMatchNode = NFAEndOfMatchNodeT<char>;
using NFAGroupHeadNode = NFAGroupHeadNodeT<char>;
using NFAGroupTailNode = NFAGroupTailNodeT<char>;
using NFAGroupLoopPrologueNode = NFAGroupLoopPrologueNodeT<char>;
using NFAGroupLoopNode = NFAGroupLoopNodeT<char>;

using UPattern = PatternT<wchar_t>;
using UMatcher = MatcherT<wchar_t>;
using NFAUNode = NFANodeT<wchar_t>;
using NFACharUNode = NFACharNodeT<wchar_t>;
using NFACICharUNode = NFACICharNodeT<wchar_t>;
using NFAClassUNode = NFAClassNodeT<wchar_t>;
using NFACIClassUNode = NFACIClassNodeT<wchar_t>;
using NFAQuoteUNode = NFAQuoteNodeT<wchar_t>;
using NFACIQuoteUNode = NFACIQuoteNodeT<wchar_t>;
using NFAStartUNode = NFAStartNodeT<wchar_t>;
using NFAEndUNode = NFAEndNodeT<wchar_t>;
using NFAAcceptUNode = NFAAcceptNodeT<wchar_t>;
using NFASubStartUNode = NFASubStartNodeT<wchar_t>;
using NFAOrUNode = NFAOrNodeT<wchar_t>;
using NFAQuantifierUNode = NFAQuantifierNodeT<wchar_t>;
using NFAGreedyQuantifierUNode = NFAGreedyQuantifierNodeT<wchar_t>;
using NFALazyQuantifierUNode = NFALazyQuantifierNodeT<wchar_t>;
using NFAPossessiveQuantifierUNode = NFAPossessiveQuantifierNodeT<wchar_t>;
using NFALookAheadUNode = NFALookAheadNodeT<wchar_t>;
using NFALookBehindUNode = NFALookBehindNodeT<wchar_t>;
using NFAStartOfLineUNode = NFAStartOfLineNodeT<wchar_t>;
using NFAEndOfLineUNode = NFAEndOfLineNodeT<wchar_t>;
using NFAStartOfInputUNode = NFAStartOfInputNodeT<wchar_t>;
using NFAEndOfInputUNode = NFAEndOfInputNodeT<wchar_t>;
using NFAReferenceUNode = NFAReferenceNodeT<wchar_t>;
using NFAWordBoundaryUNode = NFAWordBoundaryNodeT<wchar_t>;
using NFAEndOfMatchUNode = NFAEndOfMatchNodeT<wchar_t>;
using NFAGroupHeadUNode = NFAGroupHeadNodeT<wchar_t>;
using NFAGroupTailUNode = NFAGroupTailNodeT<wchar_t>;
using NFAGroupLoopPrologueUNode = NFAGroupLoopPrologueNodeT<wchar_t>;
using NFAGroupLoopUNode = NFAGroupLoopNodeT<wchar_t>;

extern template class PatternT<char>;
extern template class PatternT<wchar_t>;
extern template class MatcherT<char>;
extern template class MatcherT<wchar_t>;
