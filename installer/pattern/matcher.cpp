// The matcher: runs a node graph over a subject by backtracking.
//
// Each node's documented behaviour is "test, then hand the rest to the successor by a nested call,
// undo your own writes when that call fails, and try your next choice". Here the nested calls are
// replaced by two heap stacks:
//   - choice points: a node with a further choice pushes one and goes on with its first choice;
//     a failure pops the newest one, undoes the writes made since, and takes its next choice;
//   - the undo log (trail): every group or loop position that a node would put back on failure
//     is logged with its old value before it is written.
// A sub-graph whose end position a node needs (a quantifier's occurrence, a look-ahead) runs above
// a boundary record; when it ends, its choice points are dropped and its log entries discarded
// (the writes stay, as they do when the nested call returns), and the waiting node resumes.
// The result, including which group positions survive, is that of the nested-call description,
// and the depth of the machine stack is never the limit.
#include <climits>
#include <cstring>
#include <cwchar>

#include "installer/pattern/internal.h"
#include "installer/pattern/pattern.h"

using namespace pattern_detail;

namespace {

enum ChoiceKind : uint8_t {
    kChoiceStart,        // search: next start position
    kChoiceRun,          // run a node at a position: an alternation's second branch, the
                         // continuation after a greedy quantifier or after a greedy group loop
    kChoiceGreedyRange,  // greedy quantifier on a one-step node: give back occurrences of fixed width
    kChoiceLazy,         // lazy quantifier: one more occurrence
    kChoiceLoopLazy,     // lazy group loop: one more iteration
    kChoiceLoopPossessive,
    kChoiceSub,          // boundary of a sub-graph run
};

enum ResumeKind : uint8_t { kResumeMinimum, kResumeGreedy, kResumeLazy, kResumePossessive, kResumeLookAhead };

// Backtracking storage of one run; beyond it the run ends as a failure instead of exhausting memory.
constexpr size_t kMaxChoices = size_t(8) << 20;
constexpr size_t kMaxTrail = size_t(16) << 20;

enum Array { kStarts = 0, kEnds = 1, kCounts = 2, kLoopStarts = 3, kMarks = 4 };

}  // namespace

template <class C> struct MatcherT<C>::Choice {
    const Node *node;
    int p;
    int a;
    int b;
    uint32_t trail;
    uint8_t kind;
    uint8_t resume;
    int prevBoundary;
};

namespace {

template <class C> bool IsOneStep(const NFANodeT<C> *n)
{
    switch (n->kind) {
    case NodeKind::Char:
    case NodeKind::CIChar:
    case NodeKind::Class:
    case NodeKind::CIClass:
    case NodeKind::Quote:
    case NodeKind::CIQuote:
    case NodeKind::Reference:
    case NodeKind::LookBehind:
    case NodeKind::StartOfLine:
    case NodeKind::EndOfLine:
    case NodeKind::StartOfInput:
    case NodeKind::EndOfInput:
    case NodeKind::WordBoundary:
    case NodeKind::EndOfMatch:
        return true;
    default:
        return false;
    }
}

// A quantifier whose occurrence is one deterministic node followed by its closing accept node:
// an occurrence can be tested directly, without running a sub-graph.
template <class C> bool FastInner(const NFAQuantifierNodeT<C> *q)
{
    const NFANodeT<C> *in = q->inner;
    return in && in->next && in->next->kind == NodeKind::Accept && !in->next->next && IsOneStep(in);
}

template <class C> bool SameText(const C *a, const C *b, size_t n)
{
    return std::char_traits<C>::compare(a, b, n) == 0;
}

// Every character counts, a NUL included: a C-string comparison would stop there and let
// texts that differ after a NUL compare equal.
template <class C> bool SameTextFolded(const C *a, const C *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

template <class C> bool IsTerminator(C c) { return c == C('\n') || c == C('\r'); }

}  // namespace

// One deterministic node at p: the position after it, or -1.
template <class C>
static inline int StepNode(const NFANodeT<C> *n, const C *s, int len, int p, const MatcherT<C> *m)
{
    switch (n->kind) {
    case NodeKind::Char:
        return (p < len && s[p] == static_cast<const NFACharNodeT<C> *>(n)->ch) ? p + 1 : -1;
    case NodeKind::CIChar:
        return (p < len && Fold(s[p]) == static_cast<const NFACICharNodeT<C> *>(n)->ch) ? p + 1 : -1;
    case NodeKind::Class: {
        auto *k = static_cast<const NFAClassNodeT<C> *>(n);
        return (p < len && k->vals.Contains(Code(s[p])) != k->inv) ? p + 1 : -1;
    }
    case NodeKind::CIClass: {
        auto *k = static_cast<const NFACIClassNodeT<C> *>(n);
        return (p < len && k->vals.Contains(Code(Fold(s[p]))) != k->inv) ? p + 1 : -1;
    }
    case NodeKind::Quote:
    case NodeKind::CIQuote: {
        const bool folded = n->kind == NodeKind::CIQuote;
        const auto &str = folded ? static_cast<const NFACIQuoteNodeT<C> *>(n)->str
                                 : static_cast<const NFAQuoteNodeT<C> *>(n)->str;
        if (size_t(len - p) < str.size())
            return -1;
        const bool same = folded ? SameTextFolded(s + p, str.data(), str.size()) : SameText(s + p, str.data(), str.size());
        return same ? p + int(str.size()) : -1;
    }
    case NodeKind::LookBehind: {
        auto *k = static_cast<const NFALookBehindNodeT<C> *>(n);
        size_t w = k->str.size();
        bool before = size_t(p) >= w && SameText(s + p - w, k->str.data(), w);
        if (k->pos)
            return before ? p : -1;
        return before ? -1 : p;
    }
    case NodeKind::StartOfLine:
        return (p == 0 || IsTerminator(s[p - 1])) ? p : -1;
    case NodeKind::EndOfLine:
        return (p >= len || IsTerminator(s[p])) ? p : -1;
    case NodeKind::StartOfInput:
        return p == 0 ? p : -1;
    case NodeKind::EndOfInput: {
        if (p == len)
            return p;
        if (!static_cast<const NFAEndOfInputNodeT<C> *>(n)->term)
            return -1;
        if (p == len - 1 && IsTerminator(s[len - 1]))
            return p;
        if (p == len - 2 && s[len - 2] == C('\r') && s[len - 1] == C('\n'))
            return p;
        return -1;
    }
    case NodeKind::Reference: {
        int g = static_cast<const NFAReferenceNodeT<C> *>(n)->gi;
        // A group outside the pattern's groups, one that took no part or captured nothing
        // matches the empty text.
        if (g > 0 && g < m->groupCount) {
            int st = m->groupStarts[g], en = m->groupEnds[g];
            if (st >= 0 && en > st && en <= len) {
                int w = en - st;
                if (w > len - p)
                    return -1;
                return SameText(s + st, s + p, size_t(w)) ? p + w : -1;
            }
        }
        return p;
    }
    case NodeKind::WordBoundary: {
        if (p >= len)
            return p;
        bool before = p > 0 && IsAsciiLetter(Code(s[p - 1]));
        bool at = IsAsciiLetter(Code(s[p]));
        bool boundary = before != at;
        return (static_cast<const NFAWordBoundaryNodeT<C> *>(n)->pos == boundary) ? p : -1;
    }
    case NodeKind::EndOfMatch:
        return p == m->previousMatchEnd ? p : -1;
    default:
        return -1;
    }
}

template <class C>
MatcherT<C>::MatcherT(PatternT<C> *pat, const String &text)
    : pattern(pat), subject(text), groupCount(pat && pat->groupCount > 0 ? pat->groupCount : 1),
      hiddenGroupCount(pat && pat->hiddenGroupCount < 0 ? -pat->hiddenGroupCount : 0)
{
    Allocate();
    for (int i = 0; i < groupCount; ++i) {
        groupStarts[i] = 0;
        groupEnds[i] = 0;
    }
}

template <class C> MatcherT<C>::~MatcherT() = default;

template <class C> void MatcherT<C>::Allocate()
{
    blockSize_ = groupCount + hiddenGroupCount;
    store_.assign(size_t(blockSize_) * 5, -1);
    stamps_.assign(store_.size(), 0);
    int *base = store_.data() + hiddenGroupCount;
    groupStarts = base;
    groupEnds = base + blockSize_;
    loopCounts = base + 2 * blockSize_;
    loopStarts = base + 3 * blockSize_;
    loopMarks = base + 4 * blockSize_;
}

template <class C> void MatcherT<C>::Set(int slot, int value)
{
    // One log entry per slot between two choice-point events is enough: undoing goes back to
    // the value before the first write anyway.
    if (stamps_[slot] != epoch_) {
        trail_.push_back({slot, store_[slot]});
        stamps_[slot] = epoch_;
    }
    store_[slot] = value;
}

template <class C> void MatcherT<C>::UndoTo(size_t height)
{
    while (trail_.size() > height) {
        store_[trail_.back().slot] = trail_.back().old;
        trail_.pop_back();
    }
}

template <class C> void MatcherT<C>::ClearGroups()
{
    previousMatchEnd = 0;
    for (int i = 0; i < groupCount; ++i) {
        groupStarts[i] = -1;
        groupEnds[i] = -1;
        loopCounts[i] = -1;
    }
    for (int i = 1; i <= hiddenGroupCount; ++i)
        loopCounts[-i] = -1;
}

template <class C>
int MatcherT<C>::Run(Entry entry, const Node *start, const String &text, int p0, int count0)
{
    outcome_ = MatchOutcome::NoMatch;
    if (!start || text.size() > size_t(INT_MAX) - 2)
        return -1;
    const C *s = text.data();
    const int len = int(text.size());
    if (p0 < 0 || p0 > len)
        return -1;

    choices_.clear();
    trail_.clear();
    ++epoch_;
    int boundary = -1;

    const Node *node = start;
    int p = p0;
    const NFAQuantifierNodeT<C> *q = nullptr;
    const NFAGroupLoopNodeT<C> *L = nullptr;
    int r = -1, i = 0, c = 0, d = 0, a = 0;
    int loopType = 0;   // how the group loop L chooses: 0 greedy, 1 lazy, 2 possessive
    uint8_t resume = 0;

    const bool whole = (matchFlags & 1) != 0;
    auto canStart = [&](const Node *n, int at) -> bool {
        if (!n || n->first.any)
            return true;
        if (n->first.viaEnd && (!whole || at == len))
            return true;
        return at < len && n->first.Has(Code(s[at]));
    };
    // The first position from `from` at which n can start, or len + 1.
    auto nextCandidate = [&](const Node *n, int from) -> int {
        if (from > len)
            return len + 1;
        if (!n || n->first.any || (n->first.viaEnd && !whole))
            return from;
        const FirstSet &f = n->first;
        int at = from;
        if constexpr (sizeof(C) == 1) {
            int64_t single = -1;
            int members = 0;
            for (int w = 0; w < 4; ++w)
                members += __builtin_popcountll(f.low[w]);
            if (members == 1)
                for (int w = 0; w < 4; ++w)
                    if (f.low[w])
                        single = w * 64 + __builtin_ctzll(f.low[w]);
            if (single >= 0) {
                const void *hit = std::memchr(s + at, int(single), size_t(len - at));
                return hit ? int(static_cast<const C *>(hit) - s) : (f.viaEnd ? len : len + 1);
            }
        }
        for (; at < len; ++at)
            if (f.Has(Code(s[at])))
                return at;
        return f.viaEnd ? len : len + 1;
    };

#define PATTERN_PUSH(kindValue, nodeValue, pValue, aValue, bValue)                                         \
    do {                                                                                                   \
        if (choices_.size() >= kMaxChoices)                                                                \
            goto abort;                                                                                    \
        choices_.push_back(Choice{nodeValue, pValue, aValue, bValue, uint32_t(trail_.size()), kindValue, 0, \
                                  -1});                                                                    \
        ++epoch_;                                                                                          \
    } while (0)
#define PATTERN_SUB(resumeValue, callerNode, pValue, aValue)                                               \
    do {                                                                                                   \
        if (choices_.size() >= kMaxChoices)                                                                \
            goto abort;                                                                                    \
        choices_.push_back(Choice{callerNode, pValue, aValue, 0, uint32_t(trail_.size()), kChoiceSub,      \
                                  resumeValue, boundary});                                                 \
        boundary = int(choices_.size()) - 1;                                                               \
        ++epoch_;                                                                                          \
    } while (0)

    switch (entry) {
    case Entry::Node:
        goto exec;
    case Entry::Repeat:
        q = static_cast<const NFAQuantifierNodeT<C> *>(start);
        c = p;
        i = count0;
        goto more;
    case Entry::LoopGreedy:
    case Entry::LoopLazy:
    case Entry::LoopPossessive:
        L = static_cast<const NFAGroupLoopNodeT<C> *>(start);
        loopType = entry == Entry::LoopGreedy ? 0 : entry == Entry::LoopLazy ? 1 : 2;
        goto loopChoose;
    }
    return -1;

exec:
    for (;;) {
        if (!node)
            goto ret;   // a node without successor ends its (sub-)graph here
        if ((stepLimit_ && ++stepsUsed_ > stepLimit_) || trail_.size() > kMaxTrail)
            goto abort;
        switch (node->kind) {
        case NodeKind::Char:
            if (p < len && s[p] == static_cast<const NFACharNodeT<C> *>(node)->ch) {
                ++p;
                node = node->next;
                continue;
            }
            goto fail;
        case NodeKind::Start:
            goto startNode;
        case NodeKind::End:
            groupEnds[0] = p;
            if ((matchFlags & 1) && p != len) {
                groupEnds[0] = -1;
                goto fail;
            }
            goto ret;
        case NodeKind::Accept:
            if (node->next) {
                node = node->next;
                continue;
            }
            goto ret;
        case NodeKind::SubStart:
            node = node->next;
            continue;
        case NodeKind::Or: {
            auto *o = static_cast<const NFAOrNodeT<C> *>(node);
            bool first = canStart(o->one, p), second = canStart(o->two, p);
            if (first) {
                if (second)
                    PATTERN_PUSH(kChoiceRun, o->two, p, 0, 0);
                node = o->one;
                continue;
            }
            if (second) {
                node = o->two;
                continue;
            }
            goto fail;
        }
        case NodeKind::GreedyQuantifier:
        case NodeKind::LazyQuantifier:
        case NodeKind::PossessiveQuantifier:
            q = static_cast<const NFAQuantifierNodeT<C> *>(node);
            goto quantifier;
        case NodeKind::LookAhead:
            PATTERN_SUB(kResumeLookAhead, node, p, 0);
            node = static_cast<const NFALookAheadNodeT<C> *>(node)->sub;
            continue;
        case NodeKind::GroupHead:
        case NodeKind::GroupTail: {
            const bool opens = node->kind == NodeKind::GroupHead;
            const int g = opens ? static_cast<const NFAGroupHeadNodeT<C> *>(node)->gi
                                : static_cast<const NFAGroupTailNodeT<C> *>(node)->gi;
            if (ValidIndex(g))
                Set(Slot(opens ? kStarts : kEnds, g), p);
            node = node->next;
            continue;
        }
        case NodeKind::GroupLoopPrologue: {
            int g = static_cast<const NFAGroupLoopPrologueNodeT<C> *>(node)->gi;
            if (ValidIndex(g)) {
                Set(Slot(kCounts, g), 0);
                Set(Slot(kMarks, g), 0);
                Set(Slot(kLoopStarts, g), -1);
            }
            node = node->next;
            continue;
        }
        case NodeKind::GroupLoop:
            L = static_cast<const NFAGroupLoopNodeT<C> *>(node);
            goto loopNode;
        default: {
            int e = StepNode(node, s, len, p, this);
            if (e < 0)
                goto fail;
            p = e;
            node = node->next;
            continue;
        }
        }
    }

startNode: {
    // Search mode tries every start position from p up to the subject's length, leftmost first,
    // with the groups cleared before each new one; positions at which the rest cannot begin are
    // passed over as the failures they would be.
    const Node *rest = node->next;
    groupStarts[0] = p;
    if (matchFlags & 1) {
        if (p == 0) {
            node = rest;
            goto exec;
        }
        groupStarts[0] = -1;
        goto fail;
    }
    int at = nextCandidate(rest, p);
    if (at != p) {
        ClearGroups();
        if (at > len) {
            groupStarts[0] = -1;
            goto fail;
        }
        groupStarts[0] = at;
    }
    PATTERN_PUSH(kChoiceStart, node, at, 0, 0);
    node = rest;
    p = at;
    goto exec;
}

quantifier: {
    const Node *in = q->inner;
    if (FastInner(q)) {
        int cur = p;
        r = p;
        for (i = 0; i < q->min; ++i) {
            r = StepNode(in, s, len, cur, this);
            if (r <= cur)
                break;
            cur = r;
        }
        if (r < 0)
            goto fail;
        c = r;
        if (q->kind == NodeKind::GreedyQuantifier) {
            int pos = c, count = q->min, w = 0;
            // Takes occurrences while `test` passes; each is one character wide.
            auto take = [&](auto test) {
                while (count < q->max && pos < len && test(s[pos])) {
                    ++pos;
                    ++count;
                }
                w = 1;
            };
            if (count < q->max) {
                if (in->kind == NodeKind::Char) {
                    const C ch = static_cast<const NFACharNodeT<C> *>(in)->ch;
                    take([ch](C x) { return x == ch; });
                } else if (in->kind == NodeKind::Class) {
                    auto *k = static_cast<const NFAClassNodeT<C> *>(in);
                    take([k](C x) { return k->vals.Contains(Code(x)) != k->inv; });
                } else {
                    while (count < q->max) {
                        int e = StepNode(in, s, len, pos, this);
                        if (e < 0 || e == pos)
                            break;
                        w = e - pos;   // the same for every occurrence of a one-step node
                        pos = e;
                        ++count;
                    }
                }
            }
            if (pos > c)
                PATTERN_PUSH(kChoiceGreedyRange, q, pos - w, c, w);
            p = pos;
            node = q->next;
            if (!canStart(node, p))
                goto fail;
            goto exec;
        }
        i = q->min;
        if (q->kind == NodeKind::LazyQuantifier)
            goto lazyLoop;
        while (i < q->max) {
            d = StepNode(in, s, len, c, this);
            ++i;
            if (d <= c)
                break;
            c = d;
        }
        goto quantifierDone;
    }
    c = p;
    if (q->min > 0) {
        i = 0;
        resume = kResumeMinimum;
        goto occurrence;
    }
    goto phase;
}

phase:
    // The minimum is taken; c is where it ended.
    i = q->min;
    if (q->kind == NodeKind::LazyQuantifier)
        goto lazyLoop;
    goto more;

more:
    // Greedy and possessive: one more occurrence while the maximum allows. A greedy quantifier
    // tries the continuation on the way back; a possessive one only after its longest run.
    if (i >= q->max)
        goto quantifierDone;
    resume = q->kind == NodeKind::GreedyQuantifier ? kResumeGreedy : kResumePossessive;
    goto occurrence;

occurrence:
    // One occurrence of the quantified node from c, run as a sub-graph; `resume` says how the
    // quantifier goes on with where it ended.
    PATTERN_SUB(resume, q, c, i);
    node = q->inner;
    p = c;
    goto exec;

quantifierDone:
    node = q->next;
    p = c;
    goto exec;

lazyLoop:
    if (i >= q->max)
        goto quantifierDone;
    if (canStart(q->next, c)) {
        PATTERN_PUSH(kChoiceLazy, q, c, i, 0);
        goto quantifierDone;
    }
    goto lazyAdvance;

lazyAdvance:
    if (FastInner(q)) {
        d = StepNode(q->inner, s, len, c, this);
        goto lazyStep;
    }
    resume = kResumeLazy;
    goto occurrence;

lazyStep:
    ++i;
    if (d <= c)
        goto fail;
    c = d;
    goto lazyLoop;

loopNode: {
    int g = L->gi;
    if (!ValidIndex(g))
        goto fail;
    int count = loopCounts[g];
    bool progress = loopStarts[g] < p;
    if (progress && count < L->min)
        goto loopIterate;   // an iteration is required
    if (!progress || count >= L->max) {
        node = L->next;
        goto exec;
    }
    if (L->type < 0 || L->type > 2)
        goto fail;
    loopType = L->type;
    goto loopChoose;
}

loopChoose: {
    // Another iteration or the continuation, in the order of the loop's kind; the other way
    // stays as a choice point where it can begin at all.
    const int g = L->gi;
    if (!ValidIndex(g))
        goto fail;
    const bool body = canStart(L->inner, p), rest = canStart(L->next, p);
    if (loopType == 1) {
        if (rest) {
            if (body)
                PATTERN_PUSH(kChoiceLoopLazy, L, p, 0, 0);
            node = L->next;
            goto exec;
        }
        if (body)
            goto loopIterate;
        goto fail;
    }
    // Not put back on failure: a deeper iteration moves the mark up, so that the shallower
    // ones fail instead of trying the continuation.
    if (loopType == 2)
        loopMarks[g] = loopCounts[g];
    if (body) {
        if (rest) {
            if (loopType == 2)
                PATTERN_PUSH(kChoiceLoopPossessive, L, p, 0, 0);
            else
                PATTERN_PUSH(kChoiceRun, L->next, p, 0, 0);
        }
        goto loopIterate;
    }
    if (!rest)
        goto fail;
    node = L->next;
    goto exec;
}

loopIterate: {
    // One more iteration of L's group from p.
    const int g = L->gi;
    Set(Slot(kLoopStarts, g), p);
    Set(Slot(kCounts, g), loopCounts[g] + 1);
    node = L->inner;
    goto exec;
}

ret:
    // The graph, or the sub-graph above the newest boundary, ended at p.
    if (boundary < 0) {
        choices_.clear();
        trail_.clear();
        ++epoch_;
        outcome_ = MatchOutcome::Match;
        return p;
    }
    {
        Choice b = choices_[size_t(boundary)];
        choices_.resize(size_t(boundary));
        trail_.resize(b.trail);
        ++epoch_;
        boundary = b.prevBoundary;
        r = p;
        resume = b.resume;
        node = b.node;
        p = b.p;
        a = b.a;
    }
    goto resumed;

resumed:
    // A sub-graph run for `node` ended with r (-1: failed).
    if (resume == kResumeLookAhead) {
        auto *la = static_cast<const NFALookAheadNodeT<C> *>(node);
        if (la->pos ? r != -1 : r == -1) {
            node = la->next;
            goto exec;
        }
        goto fail;
    }
    // An occurrence of the quantifier `node` that began at p, after i occurrences.
    q = static_cast<const NFAQuantifierNodeT<C> *>(node);
    c = p;
    i = a;
    switch (resume) {
    case kResumeMinimum:
        if (r <= c) {
            if (r < 0)
                goto fail;
            c = r;   // an occurrence that consumed nothing satisfies the rest of the minimum
            goto phase;
        }
        c = r;
        if (++i < q->min)
            goto occurrence;
        goto phase;
    case kResumeGreedy:
        if (r != -1 && r != c) {
            PATTERN_PUSH(kChoiceRun, q->next, c, 0, 0);
            c = r;
            ++i;
            goto more;
        }
        goto quantifierDone;
    case kResumeLazy:
        d = r;
        goto lazyStep;
    case kResumePossessive:
        ++i;
        if (r <= c)
            goto quantifierDone;
        c = r;
        goto more;
    }
    goto fail;

fail:
    for (;;) {
        if (choices_.empty()) {
            UndoTo(0);
            ++epoch_;
            return -1;
        }
        Choice cp = choices_.back();
        UndoTo(cp.trail);
        ++epoch_;
        switch (cp.kind) {
        case kChoiceStart: {
            ClearGroups();
            int at = nextCandidate(cp.node->next, cp.p + 1);
            if (at > len) {
                groupStarts[0] = -1;
                choices_.pop_back();
                continue;
            }
            groupStarts[0] = at;
            choices_.back().p = at;
            node = cp.node->next;
            p = at;
            goto exec;
        }
        case kChoiceRun:
            choices_.pop_back();
            node = cp.node;
            p = cp.p;
            goto exec;
        case kChoiceGreedyRange: {
            const Node *rest = cp.node->next;
            int t = cp.p;
            while (t >= cp.a && !canStart(rest, t))
                t -= cp.b;
            if (t <= cp.a)
                choices_.pop_back();
            else
                choices_.back().p = t - cp.b;
            if (t < cp.a)
                continue;
            node = rest;
            p = t;
            goto exec;
        }
        case kChoiceLazy:
            choices_.pop_back();
            q = static_cast<const NFAQuantifierNodeT<C> *>(cp.node);
            c = cp.p;
            i = cp.a;
            goto lazyAdvance;
        case kChoiceLoopLazy:
            choices_.pop_back();
            L = static_cast<const NFAGroupLoopNodeT<C> *>(cp.node);
            p = cp.p;
            goto loopIterate;
        case kChoiceLoopPossessive: {
            choices_.pop_back();
            L = static_cast<const NFAGroupLoopNodeT<C> *>(cp.node);
            int g = L->gi;
            if (loopCounts[g] == loopMarks[g]) {
                node = L->next;
                p = cp.p;
                goto exec;
            }
            continue;
        }
        case kChoiceSub:
            choices_.pop_back();
            boundary = cp.prevBoundary;
            r = -1;
            resume = cp.resume;
            node = cp.node;
            p = cp.p;
            a = cp.a;
            goto resumed;
        }
        choices_.pop_back();
    }

abort:
    // Out of budget, not a failed match: the caller can tell the two apart.
    outcome_ = stepLimit_ && stepsUsed_ > stepLimit_ ? MatchOutcome::StepBound : MatchOutcome::StorageBound;
    UndoTo(0);
    choices_.clear();
    ++epoch_;
    return -1;

#undef PATTERN_PUSH
#undef PATTERN_SUB
}

template <class C> bool MatcherT<C>::Matches()
{
    matchFlags = 1;
    hasMatch = 0;
    exhausted_ = false;
    ClearGroups();
    previousMatchEnd = 0;
    int r = Run(Entry::Node, pattern ? pattern->head : nullptr, subject, 0, 0);
    if (r >= 0 && size_t(r) == subject.size())
        return true;
    if (r >= 0)
        outcome_ = MatchOutcome::NoMatch;
    return false;
}

template <class C> bool MatcherT<C>::FindFirst()
{
    matchFlags = 0;
    exhausted_ = false;
    ClearGroups();
    previousMatchEnd = 0;
    groupEnds[0] = Run(Entry::Node, pattern ? pattern->head : nullptr, subject, 0, 0);
    if (groupEnds[0] < 0)
        return false;
    hasMatch = 1;
    return true;
}

template <class C> bool MatcherT<C>::FindNext()
{
    if (!hasMatch)
        return FindFirst();
    // Once a search has run out it stays out until Reset, SetString or Matches: callers loop
    // until the first false, and starting over would hand them the same matches again.
    if (exhausted_)
        return false;
    int b = groupEnds[0];
    if (groupStarts[0] == groupEnds[0])
        b += 1;
    matchFlags = 0;
    ClearGroups();
    groupStarts[0] = b;
    if (b < 0 || size_t(b) >= subject.size()) {
        exhausted_ = true;
        outcome_ = MatchOutcome::NoMatch;
        return false;
    }
    previousMatchEnd = b;
    groupEnds[0] = Run(Entry::Node, pattern ? pattern->head : nullptr, subject, b, 0);
    if (groupEnds[0] >= 0)
        return true;
    exhausted_ = true;
    return false;
}

template <class C> std::vector<typename MatcherT<C>::String> MatcherT<C>::FindAll()
{
    std::vector<String> out;
    Reset();
    while (FindNext())
        out.push_back(GetGroup(0));
    return out;
}

template <class C> typename MatcherT<C>::String MatcherT<C>::GetGroup(int i) const
{
    if (i < 0 || i >= groupCount)
        return String();
    int st = groupStarts[i], en = groupEnds[i];
    if (st < 0 || en < 0 || en < st || size_t(en) > subject.size())
        return String();
    return subject.substr(size_t(st), size_t(en - st));
}

template <class C> std::vector<typename MatcherT<C>::String> MatcherT<C>::GetGroups(bool includeGroupZero) const
{
    std::vector<String> out;
    for (int i = includeGroupZero ? 0 : 1; i < groupCount; ++i)
        out.push_back(GetGroup(i));
    return out;
}

template <class C> int MatcherT<C>::GetGroupStart(int i) const
{
    return (i < 0 || i >= groupCount) ? -1 : groupStarts[i];
}

template <class C> int MatcherT<C>::GetGroupEnd(int i) const
{
    return (i < 0 || i >= groupCount) ? -1 : groupEnds[i];
}

template <class C> typename MatcherT<C>::String MatcherT<C>::ExpandReplacement(const String &replacement) const
{
    String out;
    const size_t n = replacement.size();
    for (size_t k = 0; k < n; ++k) {
        C ch = replacement[k];
        if (ch != C('\\')) {
            out += ch;
            continue;
        }
        if (k + 1 >= n) {
            out += ch;
            break;
        }
        C nx = replacement[k + 1];
        if (nx >= C('0') && nx <= C('9')) {
            // Every digit belongs to the number; a number beyond any group gives the empty text.
            int64_t g = 0;
            size_t j = k + 1;
            for (; j < n && replacement[j] >= C('0') && replacement[j] <= C('9'); ++j)
                if (g <= INT_MAX)
                    g = g * 10 + (replacement[j] - C('0'));
            if (g <= INT_MAX)
                out += GetGroup(int(g));
            k = j - 1;
        } else {
            out += nx;
            ++k;
        }
    }
    return out;
}

template <class C> void MatcherT<C>::Reset()
{
    outcome_ = MatchOutcome::NoMatch;
    previousMatchEnd = 0;
    ClearGroups();
    hasMatch = 0;
    matchFlags = 0;
    exhausted_ = false;
}

template <class C> void MatcherT<C>::SetString(const String &text)
{
    subject = text;
    Reset();
}

// Node operations: every node runs the graph from itself.
template <class C> int NFANodeT<C>::Match(const String &subject, MatcherT<C> *matcher, int p) const
{
    return matcher ? matcher->Run(MatcherT<C>::Entry::Node, this, subject, p, 0) : -1;
}

template <class C>
int NFAGreedyQuantifierNodeT<C>::MatchRepeat(const std::basic_string<C> &subject, MatcherT<C> *matcher, int p,
                                             int count) const
{
    return matcher ? matcher->Run(MatcherT<C>::Entry::Repeat, this, subject, p, count) : -1;
}

template <class C>
int NFAGroupLoopNodeT<C>::MatchGreedy(const std::basic_string<C> &subject, MatcherT<C> *matcher, int p) const
{
    return matcher ? matcher->Run(MatcherT<C>::Entry::LoopGreedy, this, subject, p, 0) : -1;
}

template <class C>
int NFAGroupLoopNodeT<C>::MatchLazy(const std::basic_string<C> &subject, MatcherT<C> *matcher, int p) const
{
    return matcher ? matcher->Run(MatcherT<C>::Entry::LoopLazy, this, subject, p, 0) : -1;
}

template <class C>
int NFAGroupLoopNodeT<C>::MatchPossessive(const std::basic_string<C> &subject, MatcherT<C> *matcher, int p) const
{
    return matcher ? matcher->Run(MatcherT<C>::Entry::LoopPossessive, this, subject, p, 0) : -1;
}

const char *MatchOutcomeText(MatchOutcome outcome)
{
    switch (outcome) {
    case MatchOutcome::Match: return "match";
    case MatchOutcome::NoMatch: return "no match";
    case MatchOutcome::StepBound: return "step bound reached";
    case MatchOutcome::StorageBound: return "backtracking storage bound reached";
    }
    return "no match";
}

template class MatcherT<char>;
template class MatcherT<wchar_t>;
template class NFAGreedyQuantifierNodeT<char>;
template class NFAGreedyQuantifierNodeT<wchar_t>;
template class NFAGroupLoopNodeT<char>;
template class NFAGroupLoopNodeT<wchar_t>;
template int NFANodeT<char>::Match(const std::string &, MatcherT<char> *, int) const;
template int NFANodeT<wchar_t>::Match(const std::wstring &, MatcherT<wchar_t> *, int) const;
