// Debug output of the narrow form: a compiled pattern printed as an indented tree of its nodes.
// The wide form has none.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "installer/pattern/internal.h"
#include "installer/pattern/pattern.h"

using pattern_detail::Edge;
using pattern_detail::ForEachChild;

namespace {

// Maps each node kind to the class name printed in the dump; a kind not listed falls through to
// the generic "NFANode".
const char *TypeName(NodeKind k)
{
    switch (k) {
    case NodeKind::Char: return "NFACharNode";
    case NodeKind::CIChar: return "NFACICharNode";
    case NodeKind::Class: return "NFAClassNode";
    case NodeKind::CIClass: return "NFACIClassNode";
    case NodeKind::Quote: return "NFAQuoteNode";
    case NodeKind::CIQuote: return "NFACIQuoteNode";
    case NodeKind::Start: return "NFAStartNode";
    case NodeKind::End: return "NFAEndNode";
    case NodeKind::Accept: return "NFAAcceptNode";
    case NodeKind::SubStart: return "NFASubStartNode";
    case NodeKind::Or: return "NFAOrNode";
    case NodeKind::GreedyQuantifier: return "NFAGreedyQuantifierNode";
    case NodeKind::LazyQuantifier: return "NFALazyQuantifierNode";
    case NodeKind::PossessiveQuantifier: return "NFAPossessiveQuantifierNode";
    case NodeKind::LookAhead: return "NFALookAheadNode";
    case NodeKind::LookBehind: return "NFALookBehindNode";
    case NodeKind::StartOfLine: return "NFAStartOfLineNode";
    case NodeKind::EndOfLine: return "NFAEndOfLineNode";
    case NodeKind::StartOfInput: return "NFAStartOfInputNode";
    case NodeKind::EndOfInput: return "NFAEndOfInputNode";
    case NodeKind::Reference: return "NFAReferenceNode";
    case NodeKind::WordBoundary: return "NFAWordBoundaryNode";
    case NodeKind::EndOfMatch: return "NFAEndOfMatchNode";
    case NodeKind::GroupHead: return "NFAGroupHeadNode";
    case NodeKind::GroupTail: return "NFAGroupTailNode";
    case NodeKind::GroupLoopPrologue: return "NFAGroupLoopPrologueNode";
    case NodeKind::GroupLoop: return "NFAGroupLoopNode";
    }
    return "NFANode";
}

const char *Bool(bool b) { return b ? "true" : "false"; }

// The group index of a node that prints one.
int GroupIndex(const NFANode *n)
{
    switch (n->kind) {
    case NodeKind::Reference: return static_cast<const NFAReferenceNode *>(n)->gi;
    case NodeKind::GroupHead: return static_cast<const NFAGroupHeadNode *>(n)->gi;
    case NodeKind::GroupTail: return static_cast<const NFAGroupTailNode *>(n)->gi;
    case NodeKind::GroupLoopPrologue: return static_cast<const NFAGroupLoopPrologueNode *>(n)->gi;
    // Every call shown here passes one of the four kinds above, so this default is only a
    // fallback.
    default: return 0;
    }
}

// Render uses these groups to decide which neighbouring bytes may merge into a range: runs form
// only within the hex, digit, lower-case and upper-case groups.
enum Category { kSpecial, kHex, kDigit, kLowerCase, kUpperCase, kPrintable };

Category CategoryOf(unsigned c)
{
    // These five bytes have their own escapes in AppendOne, so they are tested before the general
    // control range.
    if (c == 0 || c == 9 || c == 13 || c == 10 || c == 12)
        return kSpecial;
    // The remaining control bytes and everything from 127 to 255 are printed as two-digit hex.
    if (c < 32 || c >= 127)
        return kHex;
    if (c >= '0' && c <= '9')
        return kDigit;
    if (c >= 'a' && c <= 'z')
        return kLowerCase;
    if (c >= 'A' && c <= 'Z')
        return kUpperCase;
    return kPrintable;
}

// Appends one byte in character-class syntax. Each of the five special bytes gets a fixed
// two-character escape, so no hex form is produced for them.
void AppendOne(std::string &s, unsigned c)
{
    char buf[16];
    switch (c) {
    case 0: s += "\\0"; return;
    case 9: s += "\\t"; return;
    case 13: s += "\\r"; return;
    case 10: s += "\\n"; return;
    case 12: s += "\\p"; return;
    default: break;
    }
    if (CategoryOf(c) == kHex) {
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        s += buf;
        return;
    }
    // These six bytes get a leading backslash; every other printable byte is appended as is.
    if (c == '(' || c == ')' || c == '-' || c == '[' || c == '\\' || c == ']')
        s += '\\';
    s += char(c);
}

// Walks all 256 byte values in order. For each member it extends a run while the next byte is also
// a member of the same category. Runs of three or more print as "first-last", shorter ones byte by
// byte. Example: {a,b,c,d,x} gives "[a-dx]", while {a,b} gives "[ab]" because e - c is only 1.
std::string Render(const CharSet &vals, bool inv)
{
    std::string s = inv ? "[^" : "[";
    unsigned c = 0;
    while (c < 256) {
        if (!vals.Contains(c)) {
            ++c;
            continue;
        }
        Category cat = CategoryOf(c);
        unsigned e = c;
        // Special and printable members never extend, so "!\"#" prints as three separate
        // characters even though they are adjacent.
        if (cat != kSpecial && cat != kPrintable)
            while (e + 1 < 256 && vals.Contains(e + 1) && CategoryOf(e + 1) == cat)
                ++e;
        if (e - c >= 2) {
            AppendOne(s, c);
            s += '-';
            AppendOne(s, e);
        } else {
            for (unsigned k = c; k <= e; ++k)
                AppendOne(s, k);
        }
        // Resumes after the run, so no member is printed twice.
        c = e + 1;
    }
    return s + "]";
}

// One pending output line. When label is set, node is ignored and level already holds the column
// width rather than a depth.
struct Item {
    const NFANode *node;
    int level;
    const char *label;   // when set: a label line of width `level`
};

}  // namespace

// Uses an explicit stack instead of recursion, so long chains of successors do not deepen the call
// stack. Node lines are indented by twice their level, so level 1 starts at 2 columns.
void NodeDebug<char>::Dump(int level) const
{
    std::vector<Item> todo{{static_cast<const NFANode *>(this), level, nullptr}};
    while (!todo.empty()) {
        Item it = todo.back();
        todo.pop_back();
        if (it.label) {
            // "%*c" pads a single space to the given width, so it prints that many spaces for a
            // width of 1 or more.
            std::printf("%*c%s\n", it.level, ' ', it.label);
            continue;
        }
        const NFANode *n = it.node;
        // A null successor ends a chain without printing anything.
        if (!n)
            continue;
        const int lv = it.level, w = lv * 2;
        const char *name = TypeName(n->kind);
        switch (n->kind) {
        case NodeKind::Char:
        case NodeKind::CIChar: {
            // Converting through unsigned char keeps bytes above 127 at two hex digits. For
            // example, 0xE9 prints as 0xE9 rather than a sign-extended value.
            const char ch = n->kind == NodeKind::Char ? static_cast<const NFACharNode *>(n)->ch
                                                      : static_cast<const NFACICharNode *>(n)->ch;
            std::printf("%*c%s(0x%02X)\n", w, ' ', name, unsigned(static_cast<unsigned char>(ch)));
            break;
        }
        case NodeKind::Quote:
        case NodeKind::CIQuote: {
            const std::string &str = n->kind == NodeKind::Quote ? static_cast<const NFAQuoteNode *>(n)->str
                                                                : static_cast<const NFACIQuoteNode *>(n)->str;
            std::printf("%*c%s(%s)\n", w, ' ', name, str.c_str());
            break;
        }
        case NodeKind::Class: {
            auto *k = static_cast<const NFAClassNode *>(n);
            std::printf("%*c%s(%d vals, inv=%s)\n", w, ' ', name, int(k->vals.Count()), Bool(k->inv));
            break;
        }
        case NodeKind::CIClass:
            // Its sub-graphs and successor are still queued below, at the same depths as for any
            // other node.
            break;   // no line of its own
        case NodeKind::GreedyQuantifier:
        case NodeKind::LazyQuantifier:
        case NodeKind::PossessiveQuantifier: {
            auto *q = static_cast<const NFAQuantifierNode *>(n);
            std::printf("%*c%s(min=%d, max=%d)\n", w, ' ', name, q->min, q->max);
            break;
        }
        case NodeKind::LookAhead:
            std::printf("%*c%s(pos=%s)\n", w, ' ', name, Bool(static_cast<const NFALookAheadNode *>(n)->pos));
            break;
        case NodeKind::LookBehind: {
            auto *lb = static_cast<const NFALookBehindNode *>(n);
            std::printf("%*c%s(str=%s, pos=%s)\n", w, ' ', name, lb->str.c_str(), Bool(lb->pos));
            break;
        }
        case NodeKind::Reference:
        case NodeKind::GroupHead:
        case NodeKind::GroupTail:
        case NodeKind::GroupLoopPrologue:
            std::printf("%*c%s(gi=%d)\n", w, ' ', name, GroupIndex(n));
            break;
        case NodeKind::EndOfInput:
            std::printf("%*c%s(term=%s)\n", w, ' ', name, Bool(static_cast<const NFAEndOfInputNode *>(n)->term));
            break;
        case NodeKind::WordBoundary:
            std::printf("%*c%s(pos=%s)\n", w, ' ', name, Bool(static_cast<const NFAWordBoundaryNode *>(n)->pos));
            break;
        case NodeKind::GroupLoop: {
            auto *l = static_cast<const NFAGroupLoopNode *>(n);
            static const char *const types[] = {"greedy", "reluctant", "possessive"};
            std::printf("%*c%s(gi=%d, min=%d, max=%d, type=%s)\n", w, ' ', name, l->gi, l->min, l->max,
                        l->type >= 0 && l->type <= 2 ? types[l->type] : "");
            break;
        }
        default:
            std::printf("%*c%s\n", w, ' ', name);
            break;
        }
        // Sub-graphs print before the successor: a look-ahead's one level deeper, the others two
        // levels deeper under their label. A group loop's body and an alternation's successor
        // (null in a compiled graph) are not dumped.
        Item below[5];
        // Counts the filled slots of below. A labelled child uses two slots: one for the label and
        // one for the child.
        int count = 0;
        ForEachChild(n, [&](Edge e, const NFANode *child) {
            switch (e) {
            case Edge::Next:
                return;
            case Edge::Sub:
                // A sub-graph child goes one level deeper and has no label line.
                below[count++] = {child, lv + 1, nullptr};
                return;
            case Edge::Inner:
                if (n->kind == NodeKind::GroupLoop)
                    return;
                // Example at level 1: the label is indented 4 columns and its child, at level 3, 6
                // columns.
                below[count++] = {nullptr, (lv + 1) * 2, "inner"};
                // Uses break rather than return so that the child is queued after its label.
                break;
            case Edge::One:
                below[count++] = {nullptr, (lv + 1) * 2, "one"};
                break;
            case Edge::Two:
                below[count++] = {nullptr, (lv + 1) * 2, "two"};
                break;
            }
            below[count++] = {child, lv + 2, nullptr};
        });
        // The Next edge was skipped in the callback, so the successor is queued only here, last,
        // and never for an alternation.
        if (n->kind != NodeKind::Or)
            below[count++] = {n->next, lv, nullptr};
        // Pushing in reverse makes below[0] pop first. The successor, pushed first, prints after
        // every sub-graph of this node.
        while (count > 0)
            todo.push_back(below[--count]);
    }
}

// Available only for one-byte character types. Prints the pattern text, then the node tree
// starting at level 1. With no head, only the header line appears.
template <class C> void PatternT<C>::Dump() const requires(sizeof(C) == 1)
{
    std::printf("Pattern(%s):\n", text.c_str());
    if (head)
        head->Dump(1);
}

// Explicit instantiation so the char form exists for callers in other translation units.
template void PatternT<char>::Dump() const;

// Returns a pointer into a function-static buffer, so each call overwrites the previous result;
// callers must copy it before calling again. With tryComplement it also renders the set from
// Complement(255) with the inversion flag flipped and keeps whichever text is strictly shorter. On
// a tie the direct form wins.
const char *ClassToText(const CharSet &vals, bool inv, bool tryComplement)
{
    static std::string buffer;
    buffer = Render(vals, inv);
    if (tryComplement) {
        std::string other = Render(vals.Complement(255), !inv);
        if (other.size() < buffer.size())
            buffer = other;
    }
    return buffer.c_str();
}

// Bytes that iscntrl reports as control characters print as "0x" plus two hex digits; all others
// print as the character itself. The unsigned char conversion keeps iscntrl's argument in its
// defined range for bytes above 127.
std::string CharToText(char ch)
{
    char buf[16];
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::iscntrl(c))
        std::snprintf(buf, sizeof buf, "0x%02X", unsigned(c));
    else
        std::snprintf(buf, sizeof buf, "%c", ch);
    return buf;
}
