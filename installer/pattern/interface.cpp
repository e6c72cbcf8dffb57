// What callers use of a compiled pattern: matchers, one-call helpers, split and replace, the
// registry of named patterns and the cache of compiled ones; and the node constructors.
#include <climits>

#include "installer/pattern/internal.h"
#include "installer/pattern/pattern.h"

using namespace pattern_detail;

// Registered names, each mapped to its pattern text and flags; one map per character type, shared
// by every pattern of that type. RegisterPattern fills it and ClearRegistry empties it.
template <class C>
std::map<typename PatternT<C>::String, std::pair<typename PatternT<C>::String, PatternFlags>>
    PatternT<C>::registeredPatterns;
// The cache behind CompileCached: it owns each pattern it holds, which ClearCache deletes, and it
// can hold a null pointer for a text that failed to compile.
template <class C> std::map<typename PatternT<C>::String, PatternT<C> *> PatternT<C>::compiledPatterns;

// Only stores the text; the node graph and the matcher are not built here.
template <class C> PatternT<C>::PatternT(const String &patternText) : text(patternText) {}

// The pattern owns its matcher and every node in nodes; FindAllNodes inserts each node into nodes
// at most once, so none is deleted twice.
template <class C> PatternT<C>::~PatternT()
{
    delete matcher;
    for (Node *n : nodes)
        delete n;
}

// Returns a separate matcher that the pattern does not keep, so the caller deletes it; it keeps a
// pointer to this pattern.
template <class C> MatcherT<C> *PatternT<C>::CreateMatcher(const String &subjectText)
{
    return new MatcherT<C>(this, subjectText);
}

// These helpers share the pattern's own matcher, so each call replaces its subject and any search
// state left by the previous call; MatchesText succeeds only when the whole subject matches.
template <class C> bool PatternT<C>::MatchesText(const String &subjectText)
{
    matcher->SetString(subjectText);
    return matcher->Matches();
}

template <class C> std::vector<typename PatternT<C>::String> PatternT<C>::FindAllText(const String &subjectText)
{
    matcher->SetString(subjectText);
    return matcher->FindAll();
}

// limit 0 means no limit; a negative limit cuts nothing, leaving the subject as one piece. Empty
// matches and empty pieces are skipped unless keepEmpty is set, and an empty tail is never added.
// Example, pattern "," on "a,,b": without keepEmpty the second comma finds s equal to last, giving
// ["a","b"]; with it, ["a","","b"]. limit counts pieces cut before the tail, so limit 1 on "a,b,c"
// gives ["a","b,c"].
template <class C>
std::vector<typename PatternT<C>::String> PatternT<C>::SplitText(const String &subjectText, bool keepEmpty, int limit)
{
    if (limit == 0)
        limit = INT_MAX;
    std::vector<String> pieces;
    int last = 0;
    matcher->SetString(subjectText);
    while (matcher->FindNext() && pieces.size() < size_t(limit < 0 ? 0 : limit)) {
        int s = matcher->GetGroupStart(0), e = matcher->GetGroupEnd(0);
        if (e != s || keepEmpty) {
            if (s != last || keepEmpty)
                pieces.push_back(subjectText.substr(size_t(last), size_t(s - last)));
            last = e;
        }
    }
    if (size_t(last) < subjectText.size())
        pieces.push_back(subjectText.substr(size_t(last)));
    return pieces;
}

// Copies the text between matches and, for each match, the replacement with its group references
// expanded by ExpandReplacement. After an empty match the search restarts one character later, so
// pattern "x*" with "-" on "ab" gives "-a-b".
template <class C>
typename PatternT<C>::String PatternT<C>::ReplaceText(const String &subjectText, const String &replacement)
{
    String out;
    int last = 0;
    matcher->SetString(subjectText);
    while (matcher->FindNext()) {
        int s = matcher->GetGroupStart(0);
        out += subjectText.substr(size_t(last), size_t(s - last));
        out += matcher->ExpandReplacement(replacement);
        last = matcher->GetGroupEnd(0);
    }
    out += subjectText.substr(size_t(last));
    return out;
}

// Compiles, runs once and deletes; a pattern that fails to compile gives false, the same as no
// match.
template <class C> bool PatternT<C>::Matches(const String &patternText, const String &subjectText, PatternFlags mode)
{
    PatternT *p = Compile(patternText, mode);
    if (!p)
        return false;
    bool r = p->MatchesText(subjectText);
    delete p;
    return r;
}

// n counts from 0 over successive matches; the result is the nth match's text and start, or an
// empty text with -1 when there are fewer than n+1 matches or the pattern does not compile.
template <class C>
std::pair<typename PatternT<C>::String, int> PatternT<C>::FindNth(const String &patternText, const String &subjectText,
                                                                   int n, PatternFlags mode)
{
    std::pair<String, int> result(String(), -1);
    PatternT *p = Compile(patternText, mode);
    if (!p)
        return result;
    p->matcher->SetString(subjectText);
    int i = -1;
    while (i < n && p->matcher->FindNext())
        ++i;
    if (i == n && p->matcher->GetGroupStart(0) >= 0)
        result = {p->matcher->GetGroup(0), p->matcher->GetGroupStart(0)};
    delete p;
    return result;
}

// As with Matches, a compile failure gives the same empty result as no match.
template <class C>
std::vector<typename PatternT<C>::String> PatternT<C>::FindAll(const String &patternText, const String &subjectText,
                                                               PatternFlags mode)
{
    PatternT *p = Compile(patternText, mode);
    if (!p)
        return {};
    std::vector<String> r = p->FindAllText(subjectText);
    delete p;
    return r;
}

template <class C>
std::vector<typename PatternT<C>::String> PatternT<C>::Split(const String &patternText, const String &subjectText,
                                                             bool keepEmpty, int limit, PatternFlags mode)
{
    PatternT *p = Compile(patternText, mode);
    if (!p)
        return {};
    std::vector<String> r = p->SplitText(subjectText, keepEmpty, limit);
    delete p;
    return r;
}

// A pattern that fails to compile gives an empty text, not the subject unchanged.
template <class C>
typename PatternT<C>::String PatternT<C>::Replace(const String &patternText, const String &subjectText,
                                                  const String &replacement, PatternFlags mode)
{
    PatternT *p = Compile(patternText, mode);
    if (!p)
        return String();
    String r = p->ReplaceText(subjectText, replacement);
    delete p;
    return r;
}

// Compiles only to check the text, then discards the result; the registry keeps text and flags, a
// name registered again takes the newer ones, and a failing text leaves any earlier entry for the
// name in place.
template <class C> bool PatternT<C>::RegisterPattern(const String &name, const String &patternText, PatternFlags mode)
{
    PatternT *test = Compile(patternText, mode);
    if (!test)
        return false;
    registeredPatterns[name] = {patternText, mode};
    delete test;
    return true;
}

// Leaves the compiled-pattern cache as it is.
template <class C> void PatternT<C>::ClearRegistry()
{
    registeredPatterns.clear();
}

template <class C> PatternT<C> *PatternT<C>::CompileCached(const String &patternText, PatternFlags mode)
{
    // Keyed by the text alone: the first flags win, and a text that failed stays failed.
    auto it = compiledPatterns.find(patternText);
    if (it != compiledPatterns.end())
        return it->second;
    PatternT *p = Compile(patternText, mode);
    // The cache keeps ownership: callers do not delete the pointer returned, and ClearCache
    // invalidates it.
    compiledPatterns[patternText] = p;
    return p;
}

// Deletes every cached pattern, null entries harmlessly; any pointer CompileCached handed out
// dangles afterwards.
template <class C> void PatternT<C>::ClearCache()
{
    for (auto &entry : compiledPatterns)
        delete entry.second;
    compiledPatterns.clear();
}

// Nodes.

template <class C> NFACICharNodeT<C>::NFACICharNodeT(C c) : NFANodeT<C>(NodeKind::CIChar), ch(Fold(c)) {}

// Each character of chars becomes a member; inv is kept apart and flips the membership test at
// match time instead of complementing the set.
template <class C>
NFAClassNodeT<C>::NFAClassNodeT(const std::basic_string<C> &chars, bool inverted)
    : NFANodeT<C>(NodeKind::Class), inv(inverted)
{
    for (C c : chars)
        vals.Add(Code(c));
}

// Members are stored folded, and the matcher folds each subject character before the lookup, so a
// class built from "A" matches both 'A' and 'a'.
template <class C>
NFACIClassNodeT<C>::NFACIClassNodeT(const std::basic_string<C> &chars, bool inverted)
    : NFANodeT<C>(NodeKind::CIClass), inv(inverted)
{
    for (C c : chars)
        vals.Add(Code(Fold(c)));
}

template <class C>
NFACIClassNodeT<C>::NFACIClassNodeT(const CharSet &members, bool inverted) : NFANodeT<C>(NodeKind::CIClass), inv(inverted)
{
    // Only A to Z fold; every other member (the wide ranges above 255 included) stays as it is.
    for (uint32_t c = 0; c < 256; ++c)
        if (members.Contains(c))
            vals.Add(FoldCode(c));
    // High() gives the members above 255 as ranges, which are copied without folding.
    for (const auto &r : members.High())
        vals.AddRange(r.first, r.second);
}

// A negative minimum counts as 0; the maximum is stored as given.
template <class C>
NFAQuantifierNodeT<C>::NFAQuantifierNodeT(NodeKind k, PatternT<C> *pattern, NFANodeT<C> *in, int minimum, int maximum)
    : NFANodeT<C>(k), min(minimum < 0 ? 0 : minimum), max(maximum), inner(in)
{
    // A single node gets its own closing accept node, so that an occurrence reports where it
    // ended; an atomic group's sub-graph already ends in one.
    if (inner && !inner->next) {
        auto *accept = new NFAAcceptNodeT<C>();
        // Without a pattern the new accept node is linked but not registered.
        if (pattern)
            pattern->RegisterNode(accept);
        inner->next = accept;
    }
}

template <class C> void NFANodeT<C>::FindAllNodes(PatternT<C> *pattern)
{
    // Walks the graph once, stopping at nodes already in the set (a group loop is a cycle).
    std::vector<NFANodeT<C> *> todo{this};
    // Uses an explicit stack rather than recursion, so a long graph does not deepen the call
    // stack; null children are pushed and skipped when popped.
    while (!todo.empty()) {
        NFANodeT<C> *n = todo.back();
        todo.pop_back();
        if (!n || !pattern->nodes.insert(n).second)
            continue;
        ForEachChild(n, [&](Edge, NFANodeT<C> *child) { todo.push_back(child); });
    }
}

// Explicit instantiation of the statics, members and node classes defined here, for the two
// character types below.
#define PATTERN_INSTANTIATE_INTERFACE(C)                                                                           \
    template std::map<PatternT<C>::String, std::pair<PatternT<C>::String, PatternFlags>> PatternT<C>::registeredPatterns; \
    template std::map<PatternT<C>::String, PatternT<C> *> PatternT<C>::compiledPatterns;                          \
    template PatternT<C>::PatternT(const String &);                                                              \
    template PatternT<C>::~PatternT();                                                                           \
    template MatcherT<C> *PatternT<C>::CreateMatcher(const String &);                                            \
    template bool PatternT<C>::MatchesText(const String &);                                                      \
    template std::vector<PatternT<C>::String> PatternT<C>::FindAllText(const String &);                          \
    template std::vector<PatternT<C>::String> PatternT<C>::SplitText(const String &, bool, int);                 \
    template PatternT<C>::String PatternT<C>::ReplaceText(const String &, const String &);                       \
    template bool PatternT<C>::Matches(const String &, const String &, PatternFlags);                            \
    template std::pair<PatternT<C>::String, int> PatternT<C>::FindNth(const String &, const String &, int,        \
                                                                       PatternFlags);                            \
    template std::vector<PatternT<C>::String> PatternT<C>::FindAll(const String &, const String &, PatternFlags); \
    template std::vector<PatternT<C>::String> PatternT<C>::Split(const String &, const String &, bool, int,      \
                                                                 PatternFlags);                                  \
    template PatternT<C>::String PatternT<C>::Replace(const String &, const String &, const String &,            \
                                                      PatternFlags);                                             \
    template bool PatternT<C>::RegisterPattern(const String &, const String &, PatternFlags);                    \
    template void PatternT<C>::ClearRegistry();                                                                  \
    template PatternT<C> *PatternT<C>::CompileCached(const String &, PatternFlags);                              \
    template void PatternT<C>::ClearCache();                                                                     \
    template class NFACICharNodeT<C>;                                                                            \
    template class NFAClassNodeT<C>;                                                                             \
    template class NFACIClassNodeT<C>;                                                                           \
    template class NFAQuantifierNodeT<C>;                                                                        \
    template void NFANodeT<C>::FindAllNodes(PatternT<C> *);

PATTERN_INSTANTIATE_INTERFACE(char)
PATTERN_INSTANTIATE_INTERFACE(wchar_t)
