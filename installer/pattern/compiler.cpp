// The pattern compiler: reads a pattern text once, left to right, and builds the node graph.
//
// The parser is written as a loop over an explicit stack of open sequences (groups, look-aheads,
// atomic groups, expanded `{name}` references) instead of calling itself for each of them, and an
// alternation collects its alternatives in its own sequence instead of parsing the rest of the
// text in a nested call; the graph built, the group numbers and the error reports are the same,
// and no nesting depth or alternative count can exhaust the stack.
#include <climits>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <string>

#include "installer/pattern/internal.h"
#include "installer/pattern/pattern.h"

using namespace pattern_detail;

namespace {

// Registered text that one compilation may expand in total; stops references that multiply
// (a name used twice in a name used twice in ...) from building an enormous graph.
constexpr size_t kMaxExpandedLength = size_t(1) << 16;

template <class C> bool IsDigit(C c) { return c >= C('0') && c <= C('9'); }

void WriteReport(const std::string &bytes)
{
    // Standard error may already be wide-oriented (or byte-oriented): write in its orientation,
    // so that narrow and wide reports both reach it.
    if (fwide(stderr, 0) > 0) {
        std::wstring w;
        for (unsigned char b : bytes)
            w += wchar_t(b);
        fputws(w.c_str(), stderr);
    } else {
        fwrite(bytes.data(), 1, bytes.size(), stderr);
    }
    fflush(stderr);
}

void AppendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += '?';
    }
}

template <class C> std::string ReportText(const std::basic_string<C> &text)
{
    if constexpr (sizeof(C) == 1) {
        return text;
    } else {
        std::string out;
        for (C c : text)
            AppendUtf8(out, Code(c));
        return out;
    }
}

}  // namespace

template <class C> struct PatternT<C>::Frame {
    enum Kind { kTop, kContinuation, kCapture, kHidden, kLookAheadPos, kLookAheadNeg, kAtomic, kRegistered };
    Kind kind = kTop;
    bool inGroup = false;
    bool plainHead = true;    // every alternative begins with a sub-start node, not a group head
    int number = 0;
    PatternFlags saved = 0;
    Node *first = nullptr;    // current alternative
    Node *last = nullptr;
    std::vector<std::pair<Node *, Node *>> alternatives;   // finished ones: first node, closing accept
    String savedText;         // kRegistered: the including text, its flags and where to go on
    PatternFlags savedFlags = 0;
    int resume = 0;
};

template <class C> void PatternT<C>::RaiseError()
{
    C c = (position >= 1 && size_t(position - 1) < text.size()) ? text[size_t(position - 1)] : C(0);
    bool meta = c == C(')') || c == C('*') || c == C('+') || c == C('?') || c == C(']') || c == C('}');
    // "%s\n%*c^\n": the text, then a caret after position - 1 columns (a width below 2 still
    // prints one space), then the message.
    std::string out = ReportText(text);
    out += '\n';
    int width = position - 1;
    if (width < 0)
        width = -width;
    out.append(size_t(width < 1 ? 1 : width), ' ');
    out += "^\n";
    out += meta ? "Syntax Error near here. Possible unescaped meta character.\n" : "Syntax Error near here. \n";
    WriteReport(out);
    error = true;
}

template <class C> int PatternT<C>::ParseNumber(int from, int to)
{
    // -1 for a count that does not fit in an int: refused by the caller.
    int64_t v = 0;
    for (int k = from; k <= to; ++k) {
        v = v * 10 + (text[size_t(k)] - C('0'));
        if (v > INT_MAX)
            return -1;
    }
    return int(v);
}

template <class C> bool PatternT<C>::ParseRepetition(int &minimum, int &maximum)
{
    const size_t s = size_t(position) + 1;
    size_t close = text.find(C('}'), s);
    if (close == String::npos) {
        RaiseError();
        return false;
    }
    size_t comma = text.find(C(','), s);
    if (comma == String::npos || comma > close)
        comma = close;
    for (size_t k = s; k < close; ++k) {
        if (k == comma)
            continue;
        if (!IsDigit(text[k])) {
            if (comma != close)
                RaiseError();
            return false;
        }
    }
    int lo, hi;
    if (comma == close) {
        lo = hi = ParseNumber(int(s), int(close) - 1);
    } else {
        lo = comma == s ? 0 : ParseNumber(int(s), int(comma) - 1);
        hi = comma + 1 == close ? INT_MAX : ParseNumber(int(comma) + 1, int(close) - 1);
    }
    if (lo < 0 || hi < 0) {
        RaiseError();
        return false;
    }
    minimum = lo;
    maximum = hi;
    position = int(close) + 1;
    return true;
}

// Reads a quantifier at `position` with its suffix: the counts and the kind (0 greedy, 1 lazy,
// 2 possessive). False, with nothing read, where there is none (braces that are no repetition
// included).
template <class C> bool PatternT<C>::ReadQuantifier(int &minimum, int &maximum, int &type)
{
    if (position >= int(text.size()))
        return false;
    const C c = text[size_t(position)];
    if (c == C('*')) {
        minimum = 0;
        maximum = INT_MAX;
    } else if (c == C('+')) {
        minimum = 1;
        maximum = INT_MAX;
    } else if (c == C('?')) {
        minimum = 0;
        maximum = 1;
    } else if (c != C('{') || !ParseRepetition(minimum, maximum)) {
        return false;
    }
    if (c != C('{'))
        ++position;
    type = 0;
    if (position < int(text.size()) && text[size_t(position)] == C('+')) {
        ++position;
        type = 2;
    } else if (position < int(text.size()) && text[size_t(position)] == C('?')) {
        ++position;
        type = 1;
    }
    return true;
}

template <class C> typename PatternT<C>::Node *PatternT<C>::ParseQuantifier(Node *atom)
{
    int lo, hi, type;
    if (!ReadQuantifier(lo, hi, type))
        return atom;
    if (type == 2)
        return RegisterNode(new NFAPossessiveQuantifierNodeT<C>(this, atom, lo, hi));
    if (type == 1)
        return RegisterNode(new NFALazyQuantifierNodeT<C>(this, atom, lo, hi));
    return RegisterNode(new NFAGreedyQuantifierNodeT<C>(this, atom, lo, hi));
}

template <class C>
typename PatternT<C>::Node *PatternT<C>::ParseGroupQuantifier(Node *groupHead, Node *groupTail, int groupIndex)
{
    int lo, hi, type;
    if (!ReadQuantifier(lo, hi, type))
        return nullptr;
    Node *prologue = RegisterNode(new NFAGroupLoopPrologueNodeT<C>(groupIndex));
    Node *loop = RegisterNode(new NFAGroupLoopNodeT<C>(groupHead, lo, hi, groupIndex, type));
    prologue->next = loop;
    groupTail->next = loop;
    return prologue;
}

template <class C> typename PatternT<C>::Node *PatternT<C>::ParseBackReference()
{
    // The first two digits always belong to the number; a further one only while the number
    // read so far is below the count of groups opened so far.
    const int length = int(text.size());
    int n = 0, digits = 0;
    while (position < length && IsDigit(text[size_t(position)])) {
        if (digits >= 2 && (n >= groupCount || n > (INT_MAX - 9) / 10))
            break;
        n = n * 10 + (text[size_t(position)] - C('0'));
        ++position;
        ++digits;
    }
    if (position >= length)
        position = length + 1;
    return RegisterNode(new NFAReferenceNodeT<C>(n));
}

template <class C> typename PatternT<C>::Node *PatternT<C>::ParseLookBehind(bool positive, Node **tail)
{
    const int length = int(text.size());
    String s;
    for (;;) {
        if (position >= length) {
            RaiseError();
            return nullptr;
        }
        C c = text[size_t(position)];
        if (c == C(')')) {
            ++position;
            break;
        }
        if (c == C('\\')) {
            if (length - (position + 1) < 2) {
                ++position;
                RaiseError();
                return nullptr;
            }
            s += text[size_t(position) + 1];
            position += 2;
            continue;
        }
        s += c;
        ++position;
    }
    Node *n = RegisterNode(new NFALookBehindNodeT<C>(s, positive));
    if (tail)
        *tail = n;
    return n;
}

template <class C> typename PatternT<C>::Node *PatternT<C>::AtomFromMembers(const CharSet &members, bool inverted)
{
    if (members.Count() > 1 || inverted) {
        if (flags & kPatternIgnoreCase)
            return RegisterNode(new NFACIClassNodeT<C>(members, inverted));
        return RegisterNode(new NFAClassNodeT<C>(members, inverted));
    }
    // One plain character is matched exactly, case flag or not.
    int64_t single = members.Single();
    return RegisterNode(new NFACharNodeT<C>(single < 0 ? C(0) : C(single)));
}

template <class C> typename PatternT<C>::Node *PatternT<C>::Escape()
{
    if (position >= int(text.size())) {
        RaiseError();
        return nullptr;
    }
    C c = text[size_t(position)];
    if (c >= C('1') && c <= C('9'))
        return ParseBackReference();
    // The escapes that stand for a position rather than for characters.
    Node *anchor = nullptr;
    switch (c) {
    case C('A'): anchor = new NFAStartOfInputNodeT<C>(); break;
    case C('z'): anchor = new NFAEndOfInputNodeT<C>(false); break;
    case C('Z'): anchor = new NFAEndOfInputNodeT<C>(true); break;
    case C('b'): anchor = new NFAWordBoundaryNodeT<C>(true); break;
    case C('B'): anchor = new NFAWordBoundaryNodeT<C>(false); break;
    case C('G'): anchor = new NFAEndOfMatchNodeT<C>(); break;
    default: break;
    }
    if (anchor) {
        ++position;
        return RegisterNode(anchor);
    }
    bool inverted = false, quote = false;
    CharSet members = ParseEscape(inverted, quote);
    if (quote)
        return ParseQuote();
    return AtomFromMembers(members, inverted);
}

// With `position` after a `{` that is no repetition: checks the name up to the next `}` and
// switches to the registered text and flags, keeping ours to go back to. False, with nothing
// changed, when there is no `}`, the name is malformed or not registered, or expanding it would
// reach itself or pass the bound on expanded text.
template <class C> bool PatternT<C>::EnterRegistered(String &savedText, PatternFlags &savedFlags, int &resume)
{
    const size_t close = text.find(C('}'), size_t(position));
    if (close == String::npos)
        return false;
    const String name = text.substr(size_t(position), close - size_t(position));
    bool ok = name.size() >= 2 && (IsAsciiLetter(Code(name[0])) || name[0] == C('_'));
    for (C n : name)
        ok = ok && (IsAsciiLetter(Code(n)) || IsDigit(n) || n == C('_'));
    const auto found = ok ? registeredPatterns.find(name) : registeredPatterns.end();
    if (found == registeredPatterns.end())
        return false;
    for (const String &outer : expanding_)
        if (outer == name)
            return false;   // a name already being expanded would expand forever
    if (expandedLength_ + found->second.first.size() > kMaxExpandedLength)
        return false;
    expandedLength_ += found->second.first.size();
    expanding_.push_back(name);
    savedText = std::move(text);
    savedFlags = flags;
    resume = int(close) + 1;
    text = found->second.first;
    flags = found->second.second;
    position = 0;
    return true;
}

template <class C> void PatternT<C>::LeaveRegistered(String &&savedText, PatternFlags savedFlags, int resume)
{
    text = std::move(savedText);
    flags = savedFlags;
    position = resume;
    expanding_.pop_back();
}

template <class C> typename PatternT<C>::Node *PatternT<C>::ParseRegisteredPattern(Node **tail)
{
    String savedText;
    PatternFlags savedFlags = 0;
    int resume = 0;
    Node *node = nullptr;
    if (!EnterRegistered(savedText, savedFlags, resume)) {
        RaiseError();
    } else {
        groupCount -= 1;   // the whole-pattern sequence takes a number and gives it back
        node = Parse(false, false, tail, 0, false);
        LeaveRegistered(std::move(savedText), savedFlags, resume);
    }
    if (error) {
        node = nullptr;
        if (tail)
            *tail = nullptr;
    }
    return node;
}

// At `(`: opens the group's sequence on the frame stack, or yields at once the node of a
// group that is read whole (look-behind, inline flags) or null after an error.
template <class C>
bool PatternT<C>::OpenGroup(std::vector<Frame> &frames, Node *&immediate, Node *&immediateTail)
{
    const int length = int(text.size());
    Frame f;
    f.inGroup = true;
    f.number = groupCount;
    groupCount += 1;
    f.saved = flags;
    immediate = immediateTail = nullptr;
    auto open = [&](typename Frame::Kind kind, Node *first) {
        f.kind = kind;
        f.plainHead = first->kind == NodeKind::SubStart;
        f.first = f.last = first;
        frames.push_back(std::move(f));
        return true;
    };
    if (position >= length || text[size_t(position)] != C('?'))
        return open(Frame::kCapture, RegisterNode(new NFAGroupHeadNodeT<C>(f.number)));
    ++position;
    groupCount -= 1;
    f.number = 0;
    C c = position < length ? text[size_t(position)] : C(0);
    C c2 = position + 1 < length ? text[size_t(position) + 1] : C(0);
    if (position < length && c == C(':')) {
        ++position;
        hiddenGroupCount -= 1;
        f.number = hiddenGroupCount;
        return open(Frame::kHidden, RegisterNode(new NFAGroupHeadNodeT<C>(f.number)));
    }
    if (position < length && c == C('=')) {
        ++position;
        return open(Frame::kLookAheadPos, RegisterNode(new NFASubStartNodeT<C>()));
    }
    if (position < length && c == C('!')) {
        ++position;
        return open(Frame::kLookAheadNeg, RegisterNode(new NFASubStartNodeT<C>()));
    }
    if (position + 1 < length && c == C('<') && (c2 == C('=') || c2 == C('!'))) {
        position += 2;
        immediate = ParseLookBehind(c2 == C('='), &immediateTail);
        return false;
    }
    if (position < length && c == C('>')) {
        ++position;
        return open(Frame::kAtomic, RegisterNode(new NFASubStartNodeT<C>()));
    }
    bool minus = false;
    for (;;) {
        if (position >= length) {
            RaiseError();
            return false;
        }
        c = text[size_t(position)];
        unsigned long bit = 0;
        if (c == C('i'))
            bit = kPatternIgnoreCase;
        else if (c == C('m'))
            bit = kPatternMultiLine;
        else if (c == C('s'))
            bit = kPatternDotAll;
        else if (c == C('d'))
            bit = kPatternUnixLines;
        if (bit) {
            flags = minus ? (flags & ~bit) : (flags | bit);
            ++position;
        } else if (c == C('-') && !minus) {
            minus = true;
            ++position;
        } else if (c == C(':')) {
            ++position;
            hiddenGroupCount -= 1;
            f.number = hiddenGroupCount;
            return open(Frame::kHidden, RegisterNode(new NFAGroupHeadNodeT<C>(f.number)));
        } else if (c == C(')')) {
            // The changed flags stay in force for the rest of the enclosing sequence.
            ++position;
            immediate = immediateTail = RegisterNode(new NFALookBehindNodeT<C>(String(), true));
            return false;
        } else {
            RaiseError();
            return false;
        }
    }
}

template <class C>
typename PatternT<C>::Node *PatternT<C>::Parse(bool inGroup, bool continuation, Node **tail, int groupIndex,
                                               bool plainHead)
{
    std::vector<Frame> frames;
    Node *result = nullptr, *resultTail = nullptr;

    // The outermost sequence.
    if (continuation) {
        Frame f;
        f.kind = Frame::kContinuation;
        f.inGroup = inGroup;
        f.plainHead = plainHead;
        f.number = groupIndex;
        f.saved = flags;
        f.first = f.last = plainHead ? static_cast<Node *>(RegisterNode(new NFASubStartNodeT<C>()))
                                     : RegisterNode(new NFAGroupHeadNodeT<C>(groupIndex));
        frames.push_back(std::move(f));
    } else if (inGroup) {
        if (!OpenGroup(frames, result, resultTail)) {
            if (tail)
                *tail = resultTail;
            return result;
        }
    } else {
        Frame f;
        f.kind = Frame::kTop;
        f.number = groupCount;
        groupCount += 1;
        f.saved = flags;
        f.first = f.last = RegisterNode(new NFASubStartNodeT<C>());
        frames.push_back(std::move(f));
    }

    auto append = [](Frame &f, Node *n) {
        f.last->next = n;
        f.last = n;
    };
    // Joins the alternatives of f, the current one last, into Or(a0, Or(a1, ...)); every
    // alternative leads through its accept node to a join node that goes on after them.
    auto joinAlternatives = [&](Frame &f) {
        if (f.alternatives.empty())
            return;
        append(f, RegisterNode(new NFAAcceptNodeT<C>()));
        Node *rest = f.first, *restTail = f.last;
        for (size_t k = f.alternatives.size(); k-- > 0;) {
            Node *o = RegisterNode(new NFAOrNodeT<C>(f.alternatives[k].first, rest));
            Node *join = RegisterNode(new NFAAcceptNodeT<C>());
            f.alternatives[k].second->next = join;
            restTail->next = join;
            if (k > 0) {
                Node *acc = RegisterNode(new NFAAcceptNodeT<C>());
                join->next = acc;
                rest = o;
                restTail = acc;
            } else {
                f.first = o;
                f.last = join;
            }
        }
        f.alternatives.clear();
    };

    for (;;) {
        bool finished = false;
        {
            Frame &f = frames.back();
            const int length = int(text.size());
            if (position >= length) {
                // End of the text.
                if (f.inGroup) {
                    RaiseError();
                } else {
                    joinAlternatives(f);
                    if (f.kind == Frame::kContinuation)
                        append(f, RegisterNode(new NFAAcceptNodeT<C>()));
                }
                resultTail = f.last;
                flags = f.saved;
                result = error ? nullptr : f.first;
                finished = true;
            } else {
                C c = text[size_t(position)];
                ++position;
                if (error) {
                    // After an error the parser stops at the next character it reads.
                    result = resultTail = nullptr;
                    finished = true;
                } else if (c == C(')')) {
                    if (!f.inGroup) {
                        RaiseError();
                    } else {
                        joinAlternatives(f);
                        finished = true;
                        switch (f.kind) {
                        case Frame::kContinuation:
                            --position;   // the `)` belongs to the enclosing group
                            append(f, RegisterNode(new NFAAcceptNodeT<C>()));
                            flags = f.saved;
                            result = f.first;
                            resultTail = f.last;
                            break;
                        case Frame::kLookAheadPos:
                        case Frame::kLookAheadNeg: {
                            append(f, RegisterNode(new NFAAcceptNodeT<C>()));
                            flags = f.saved;
                            result = resultTail =
                                RegisterNode(new NFALookAheadNodeT<C>(f.first, f.kind == Frame::kLookAheadPos));
                            break;
                        }
                        case Frame::kAtomic:
                            append(f, RegisterNode(new NFAAcceptNodeT<C>()));
                            flags = f.saved;
                            result = resultTail = RegisterNode(new NFAPossessiveQuantifierNodeT<C>(this, f.first, 1, 1));
                            break;
                        default: {
                            Node *groupTail = RegisterNode(new NFAGroupTailNodeT<C>(f.number));
                            append(f, groupTail);
                            resultTail = groupTail;
                            Node *loop = ParseGroupQuantifier(f.first, groupTail, f.number);
                            if (loop) {
                                f.first = loop;
                                resultTail = loop->next;
                            }
                            flags = f.saved;
                            result = f.first;
                            break;
                        }
                        }
                    }
                } else if (c == C('|')) {
                    Node *acc = RegisterNode(new NFAAcceptNodeT<C>());
                    append(f, acc);
                    f.alternatives.emplace_back(f.first, acc);
                    f.first = f.last = f.plainHead ? static_cast<Node *>(RegisterNode(new NFASubStartNodeT<C>()))
                                                   : RegisterNode(new NFAGroupHeadNodeT<C>(f.number));
                } else if (c == C('(')) {
                    Node *sub = nullptr, *subTail = nullptr;
                    if (OpenGroup(frames, sub, subTail))
                        continue;   // f may be gone: the vector grew
                    if (!sub) {
                        RaiseError();
                    } else {
                        f.last->next = sub;
                        f.last = subTail;
                    }
                } else if (c == C('{')) {
                    // A registered pattern: parsed like a whole pattern from its own text, its
                    // groups numbered on from ours.
                    Frame g;
                    if (!EnterRegistered(g.savedText, g.savedFlags, g.resume)) {
                        RaiseError();
                        f.last->next = nullptr;
                    } else {
                        g.kind = Frame::kRegistered;
                        g.number = groupCount - 1;   // the sequence gives back the number it takes
                        g.saved = flags;
                        g.first = g.last = RegisterNode(new NFASubStartNodeT<C>());
                        frames.push_back(std::move(g));
                        continue;
                    }
                } else if (c == C('*') || c == C('+') || c == C('?') || c == C(']') || c == C('}')) {
                    RaiseError();
                } else {
                    Node *atom;
                    if (c == C('^')) {
                        atom = (flags & kPatternMultiLine) ? static_cast<Node *>(RegisterNode(new NFAStartOfLineNodeT<C>()))
                                                           : RegisterNode(new NFAStartOfInputNodeT<C>());
                    } else if (c == C('$')) {
                        atom = (flags & kPatternMultiLine) ? static_cast<Node *>(RegisterNode(new NFAEndOfLineNodeT<C>()))
                                                           : RegisterNode(new NFAEndOfInputNodeT<C>(false));
                    } else if (c == C('.')) {
                        CharSet ends;
                        if (!(flags & kPatternDotAll)) {
                            ends.Add('\n');
                            if (!(flags & kPatternUnixLines))
                                ends.Add('\r');
                        }
                        atom = RegisterNode(new NFAClassNodeT<C>(ends, true));
                    } else if (c == C('[')) {
                        CharSet members = ParseClass();
                        atom = (flags & kPatternIgnoreCase) ? static_cast<Node *>(RegisterNode(new NFACIClassNodeT<C>(members, false)))
                                                            : RegisterNode(new NFAClassNodeT<C>(members, false));
                    } else if (c == C('\\')) {
                        atom = Escape();
                    } else {
                        atom = (flags & kPatternIgnoreCase) ? static_cast<Node *>(RegisterNode(new NFACICharNodeT<C>(c)))
                                                            : RegisterNode(new NFACharNodeT<C>(c));
                    }
                    if (atom)
                        append(f, ParseQuantifier(atom));
                }
            }
        }
        if (!finished)
            continue;

        // The innermost sequence is complete: hand its result to the one that contains it.
        Frame done = std::move(frames.back());
        frames.pop_back();
        if (done.kind == Frame::kRegistered) {
            LeaveRegistered(std::move(done.savedText), done.savedFlags, done.resume);
            if (error)
                result = resultTail = nullptr;
        }
        if (frames.empty()) {
            if (tail)
                *tail = resultTail;
            return result;
        }
        Frame &parent = frames.back();
        if (done.kind == Frame::kRegistered) {
            parent.last->next = result;
            if (result)
                parent.last = resultTail;
        } else if (!result) {
            RaiseError();   // the group's error is reported once more here
        } else {
            parent.last->next = result;
            parent.last = resultTail;
        }
    }
}

// Fills in every node's FirstSet: the least solution of "what the first consumed character of
// a successful path from this node can be", over the whole graph, loops included.
template <class C> void PatternT<C>::Analyze()
{
    const size_t n = order_.size();
    FirstSet none;
    none.any = false;
    FirstSet anything;
    std::vector<FirstSet> cur(n, none);

    auto known = [&](const Node *m) { return m && m->id >= 0 && size_t(m->id) < n && order_[size_t(m->id)] == m; };
    auto of = [&](const Node *m) -> const FirstSet & { return known(m) ? cur[size_t(m->id)] : anything; };
    auto add = [](FirstSet &f, uint32_t code) {
        if (code < 256)
            f.low[code >> 6] |= uint64_t(1) << (code & 63);
        else
            f.high = true;
    };
    auto unite = [](FirstSet a, const FirstSet &b) {
        if (a.any || b.any)
            return FirstSet();
        for (int w = 0; w < 4; ++w)
            a.low[w] |= b.low[w];
        a.high = a.high || b.high;
        a.viaEnd = a.viaEnd || b.viaEnd;
        return a;
    };
    auto foldVariants = [&](FirstSet &f, uint32_t code) {
        uint32_t low = FoldCode(code);
        add(f, low);
        if (low >= 'a' && low <= 'z')
            add(f, low - 32);
    };

    // A look-ahead whose sub-graph captures leaves group positions behind even when the rest
    // fails, so paths through it are never skipped.
    std::vector<char> capturing(n, 0);
    for (size_t k = 0; k < n; ++k) {
        if (order_[k]->kind != NodeKind::LookAhead)
            continue;
        std::vector<const Node *> todo{static_cast<const NFALookAheadNodeT<C> *>(order_[k])->sub};
        std::set<const Node *> seen;
        while (!todo.empty() && !capturing[k]) {
            const Node *m = todo.back();
            todo.pop_back();
            if (!m || !seen.insert(m).second)
                continue;
            if ((m->kind == NodeKind::GroupHead && static_cast<const NFAGroupHeadNodeT<C> *>(m)->gi > 0) ||
                (m->kind == NodeKind::GroupTail && static_cast<const NFAGroupTailNodeT<C> *>(m)->gi > 0))
                capturing[k] = 1;
            ForEachChild(m, [&](Edge, const Node *child) { todo.push_back(child); });
        }
    }

    auto transfer = [&](const Node *m) -> FirstSet {
        FirstSet f = none;
        switch (m->kind) {
        case NodeKind::Char:
            add(f, Code(static_cast<const NFACharNodeT<C> *>(m)->ch));
            return f;
        case NodeKind::CIChar:
            foldVariants(f, Code(static_cast<const NFACICharNodeT<C> *>(m)->ch));
            return f;
        case NodeKind::Class:
        case NodeKind::CIClass: {
            bool folded = m->kind == NodeKind::CIClass;
            const CharSet &vals = folded ? static_cast<const NFACIClassNodeT<C> *>(m)->vals
                                         : static_cast<const NFAClassNodeT<C> *>(m)->vals;
            bool inv = folded ? static_cast<const NFACIClassNodeT<C> *>(m)->inv
                              : static_cast<const NFAClassNodeT<C> *>(m)->inv;
            for (uint32_t code = 0; code < 256; ++code)
                if (vals.Contains(folded ? FoldCode(code) : code) != inv)
                    add(f, code);
            f.high = inv || vals.HasHigh();
            return f;
        }
        case NodeKind::Quote:
        case NodeKind::CIQuote: {
            const String &str = m->kind == NodeKind::Quote ? static_cast<const NFAQuoteNodeT<C> *>(m)->str
                                                           : static_cast<const NFACIQuoteNodeT<C> *>(m)->str;
            if (str.empty())
                return of(m->next);
            if (m->kind == NodeKind::Quote)
                add(f, Code(str[0]));
            else
                foldVariants(f, Code(str[0]));
            return f;
        }
        case NodeKind::End:
            f.viaEnd = true;
            return f;
        case NodeKind::Start:
        case NodeKind::Reference:
            return anything;
        case NodeKind::Accept:
            return m->next ? of(m->next) : anything;
        case NodeKind::LookAhead:
            return capturing[size_t(m->id)] ? anything : of(m->next);
        case NodeKind::Or:
            return unite(of(static_cast<const NFAOrNodeT<C> *>(m)->one), of(static_cast<const NFAOrNodeT<C> *>(m)->two));
        case NodeKind::GreedyQuantifier:
        case NodeKind::LazyQuantifier:
        case NodeKind::PossessiveQuantifier: {
            auto *q = static_cast<const NFAQuantifierNodeT<C> *>(m);
            const FirstSet &in = of(q->inner);
            if (in.any || in.viaEnd)
                return anything;
            return q->min == 0 ? unite(in, of(m->next)) : in;
        }
        case NodeKind::GroupLoop:
            return unite(of(static_cast<const NFAGroupLoopNodeT<C> *>(m)->inner), of(m->next));
        case NodeKind::GroupTail:
            // A possessive loop notes on every arrival from its body how far its iterations got,
            // even on paths that then fail; skipping such a path would let a shallower iteration
            // go on where it must fail.
            if (m->next && m->next->kind == NodeKind::GroupLoop &&
                static_cast<const NFAGroupLoopNodeT<C> *>(m->next)->type == 2)
                return anything;
            return of(m->next);
        default:
            // Zero-width tests and group bookkeeping: what follows decides.
            return m->next ? of(m->next) : anything;
        }
    };

    std::vector<std::vector<size_t>> users(n);
    auto uses = [&](size_t user, const Node *m) {
        if (known(m))
            users[size_t(m->id)].push_back(user);
    };
    for (size_t k = 0; k < n; ++k) {
        const Node *m = order_[k];
        // A look-ahead's own set is made of its successor's alone, never of its sub-graph's.
        ForEachChild(m, [&](Edge e, const Node *child) {
            if (e != Edge::Sub)
                uses(k, child);
        });
    }

    auto same = [](const FirstSet &a, const FirstSet &b) {
        return a.any == b.any && a.high == b.high && a.viaEnd == b.viaEnd && std::equal(a.low, a.low + 4, b.low);
    };
    std::deque<size_t> work;
    std::vector<char> queued(n, 1);
    for (size_t k = n; k-- > 0;)
        work.push_back(k);
    while (!work.empty()) {
        size_t k = work.front();
        work.pop_front();
        queued[k] = 0;
        FirstSet f = transfer(order_[k]);
        if (same(f, cur[k]))
            continue;
        cur[k] = f;
        for (size_t u : users[k])
            if (!queued[u]) {
                queued[u] = 1;
                work.push_back(u);
            }
    }
    for (size_t k = 0; k < n; ++k)
        order_[k]->first = cur[k];
}

template <class C> PatternT<C> *PatternT<C>::Compile(const String &patternText, PatternFlags mode)
{
    PatternT *p = new PatternT(patternText);
    p->flags = mode;
    if (patternText.size() > size_t(INT_MAX) / 4) {
        // Positions are ints; a text this long cannot be read.
        p->RaiseError();
        delete p;
        return nullptr;
    }
    if (mode & kPatternLiteral) {
        Node *start = p->RegisterNode(new NFAStartNodeT<C>());
        Node *quote = (mode & kPatternIgnoreCase) ? static_cast<Node *>(p->RegisterNode(new NFACIQuoteNodeT<C>(patternText)))
                                                  : p->RegisterNode(new NFAQuoteNodeT<C>(patternText));
        start->next = quote;
        quote->next = p->RegisterNode(new NFAEndNodeT<C>());
        p->head = start;
        p->groupCount = 1;   // group 0, which the start and end nodes record, needs its entry too
        p->position = int(patternText.size());
    } else {
        Node *tail = nullptr;
        Node *head = p->Parse(false, false, &tail, 0, false);
        if (!head || !tail) {
            delete p;
            return nullptr;
        }
        if (!head->IsStartOfInput()) {
            Node *start = p->RegisterNode(new NFAStartNodeT<C>());
            start->next = head;
            head = start;
        }
        p->head = head;
        tail->next = p->RegisterNode(new NFAEndNodeT<C>());
    }
    p->flags = mode;
    p->Analyze();
    p->matcher = new MatcherT<C>(p, String());
    return p;
}

template class PatternT<char>;
template class PatternT<wchar_t>;
