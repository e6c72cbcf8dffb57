// Escapes, quoted texts and bracket classes: the parser routines that turn pattern text into the
// characters it stands for.
#include <cstring>
#include <string>

#include "installer/pattern/internal.h"
#include "installer/pattern/pattern.h"

using namespace pattern_detail;

namespace {

// Builds a set from a NUL-terminated list, one member per byte, so a NUL can never be a member;
// bytes are read as unsigned, so codes above 127 land in 128 to 255.
CharSet Members(const char *chars)
{
    CharSet s;
    for (const char *c = chars; *c; ++c)
        s.Add(static_cast<unsigned char>(*c));
    return s;
}

// Member lists for Members(), shared by the POSIX classes and by \d and \w.
const char kLower[] = "abcdefghijklmnopqrstuvwxyz";
const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kDigits[] = "0123456789";

// The four runs cover every printable ASCII code that is not a letter, a digit or the space.
CharSet Punct()
{
    CharSet s;
    s.AddRange(33, 47);
    s.AddRange(58, 64);
    s.AddRange(91, 96);
    s.AddRange(123, 126);
    return s;
}

// The class names of \p and \P, braces included.
bool PosixClass(const std::string &name, CharSet &out)
{
    // Builds into a local set and writes out only on success, so an unknown name leaves the
    // caller's set untouched; names compare exactly, braces and case included, so "{lower}" is
    // unknown.
    CharSet s;
    if (name == "{Lower}") {
        s = Members(kLower);
    } else if (name == "{Upper}") {
        s = Members(kUpper);
    } else if (name == "{Alpha}") {
        s = Members(kLower);
        s.UnionWith(Members(kUpper));
    } else if (name == "{Digit}") {
        s = Members(kDigits);
    } else if (name == "{Alnum}" || name == "{Graph}" || name == "{Print}") {
        s = Members(kLower);
        s.UnionWith(Members(kUpper));
        s.UnionWith(Members(kDigits));
        if (name != "{Alnum}")
            s.UnionWith(Punct());
        if (name == "{Print}")
            s.Add(' ');
    } else if (name == "{Punct}") {
        s = Punct();
    } else if (name == "{Blank}") {
        s = Members(" \t");
    } else if (name == "{Space}") {
        s = Members(" \t\n\v\f\r");
    } else if (name == "{Cntrl}") {
        // Cntrl is codes 0 to 31 plus DEL.
        s.AddRange(0, 31);
        s.Add(127);
    } else if (name == "{ASCII}") {
        s.AddRange(0, 127);
    } else if (name == "{XDigit}") {
        s = Members("abcdefABCDEF0123456789");
    } else {
        return false;
    }
    out = s;
    return true;
}

// Value of one hexadecimal digit of either case, or -1 when c is not one; templated so wide
// characters compare without narrowing.
template <class C> int HexValue(C c)
{
    if (c >= C('0') && c <= C('9'))
        return int(c - C('0'));
    if (c >= C('a') && c <= C('f'))
        return int(c - C('a')) + 10;
    if (c >= C('A') && c <= C('F'))
        return int(c - C('A')) + 10;
    return -1;
}

// A set holding only code; C selects the instantiation and plays no part in the result.
template <class C> CharSet One(uint32_t code)
{
    CharSet s;
    s.Add(code);
    return s;
}

}  // namespace

// Reads the escape after a backslash, with position on the character after it, and leaves position
// after the escape. Class escapes return their positive set and report an uppercase letter through
// inverted, leaving the complement to the caller. \Q returns an empty set with quote set, and the
// caller reads the quoted text. A letter without a meaning stands for itself, so \q gives 'q' and
// \. gives '.'.
template <class C> CharSet PatternT<C>::ParseEscape(bool &inverted, bool &quote)
{
    inverted = false;
    quote = false;
    const int length = int(text.size());
    if (position >= length) {
        // The backslash was the last character of the pattern.
        position = length;
        RaiseError();
        return CharSet();
    }
    C c = text[size_t(position)];
    ++position;
    switch (c) {
    case C('d'):
    case C('D'):
        inverted = c == C('D');
        return Members(kDigits);
    case C('s'):
    case C('S'):
        inverted = c == C('S');
        // This set is narrower than \p{Space}: it has no vertical tab.
        return Members(" \t\r\n\f");
    case C('w'):
    case C('W'): {
        CharSet s = Members(kLower);
        s.UnionWith(Members(kUpper));
        s.UnionWith(Members(kDigits));
        s.Add('_');
        inverted = c == C('W');
        return s;
    }
    case C('p'):
    case C('P'): {
        CharSet s = ParsePosixClass();
        inverted = c == C('P');
        return s;
    }
    // Only \0 starts an octal escape, and the digits come after the 0, so \0101 is code 65.
    case C('0'):
        return ParseOctalEscape();
    case C('x'):
        return ParseHexEscape();
    case C('Q'):
        quote = true;
        return CharSet();
    default:
        break;
    }
    // One control character each; \e is a carriage return here, like \r, not the escape character.
    static const struct {
        char name;
        uint32_t code;
    } kControls[] = {{'t', 9}, {'n', 10}, {'r', 13}, {'f', 12}, {'a', 7}, {'e', 13}};
    // Looked up before the fallback below, which would otherwise make these letters stand for
    // themselves.
    for (const auto &k : kControls)
        if (c == C(k.name))
            return One<C>(k.code);
    return One<C>(Code(c));
}

// Wide patterns try four digits before two, so \x0041 is code 65 and \x41zz still reads two
// digits; narrow patterns read exactly two, so \x4142 is 'A' followed by the literal text 42.
template <class C> CharSet PatternT<C>::ParseHexEscape()
{
    const int length = int(text.size());
    // Value of count hexadecimal digits starting at from, or -1 if the text ends first or any of
    // them is not a digit; it consumes nothing.
    auto digitsAt = [&](int from, int count) -> int64_t {
        if (from + count > length)
            return -1;
        int64_t v = 0;
        for (int k = 0; k < count; ++k) {
            int h = HexValue(text[size_t(from + k)]);
            if (h < 0)
                return -1;
            v = v * 16 + h;
        }
        return v;
    };
    if constexpr (sizeof(C) > 1) {
        int64_t v = digitsAt(position, 4);
        if (v >= 0) {
            position += 4;
            return One<C>(uint32_t(v));
        }
    }
    int64_t v = digitsAt(position, 2);
    if (v >= 0) {
        position += 2;
        return One<C>(uint32_t(v));
    }
    // Too few hexadecimal digits: a syntax error, as for the octal escape (rather than
    // standing for a space, which no pattern author means).
    RaiseError();
    return CharSet();
}

// Reads the digits after \0. A first digit 0 to 3 allows a third digit, which keeps the code at
// most 255 (3*64 + 7*8 + 7); a first digit 4 to 7 stops after two, so \0477 is code 39 followed by
// a literal 7. Fewer than two octal digits is an error.
template <class C> CharSet PatternT<C>::ParseOctalEscape()
{
    const int length = int(text.size());
    // Octal value of the character k places ahead, or -1 past the end or for a non-octal
    // character.
    auto at = [&](int k) -> int {
        if (position + k >= length)
            return -1;
        C c = text[size_t(position + k)];
        return (c >= C('0') && c <= C('7')) ? int(c - C('0')) : -1;
    };
    int d0 = at(0), d1 = at(1);
    if (d0 >= 0 && d0 <= 3 && d1 >= 0) {
        position += 2;
        int code = d0 * 8 + d1;
        // position has moved by two, so at(0) now looks at the third digit.
        int d2 = at(0);
        if (d2 >= 0) {
            position += 1;
            code = code * 8 + d2;
        }
        return One<C>(uint32_t(code));
    }
    if (d0 >= 0 && d1 >= 0) {
        position += 2;
        return One<C>(uint32_t(d0 * 8 + d1));
    }
    RaiseError();
    return CharSet();
}

// Tries the seven-character names first, then the eight-character {XDigit}, reading from the
// opening brace. A candidate holding a character above 127 is rejected before lookup, since
// masking with 0x7F could otherwise turn it into a known name. Position moves only when a name
// matches.
template <class C> CharSet PatternT<C>::ParsePosixClass()
{
    const size_t from = size_t(position);
    for (size_t width : {size_t(7), size_t(8)}) {
        if (from + width > text.size())
            continue;
        std::string name;
        bool ascii = true;
        for (size_t k = 0; k < width; ++k) {
            uint32_t code = Code(text[from + k]);
            ascii = ascii && code < 128;
            name += char(code & 0x7F);
        }
        CharSet s;
        if (ascii && PosixClass(name, s) && name.size() == width) {
            position += int(width);
            return s;
        }
    }
    RaiseError();   // at the `{`: the caret stands under the p or P
    return CharSet();
}

// Collects the text after \Q up to \E as literal characters; a backslash before any other
// character keeps only that character, so a doubled backslash gives one backslash and does not end
// the quote before a following E.
template <class C> typename PatternT<C>::Node *PatternT<C>::ParseQuote()
{
    const int length = int(text.size());
    String s;
    for (;;) {
        // A quote left open is an error, but the text read so far still becomes a node.
        if (position >= length) {
            position = length;
            RaiseError();
            break;
        }
        C c = text[size_t(position)];
        if (c == C('\\') && position + 1 < length && text[size_t(position) + 1] == C('E')) {
            position += 2;
            break;
        }
        if (c == C('\\')) {
            if (position + 1 >= length) {
                position = length;
                RaiseError();
                break;
            }
            s += text[size_t(position) + 1];
            position += 2;
            continue;
        }
        s += c;
        ++position;
    }
    // Under ignore-case the quote becomes the folding node, which the matcher compares through
    // Fold on both sides.
    if (flags & kPatternIgnoreCase)
        return RegisterNode(new NFACIQuoteNodeT<C>(s));
    return RegisterNode(new NFAQuoteNodeT<C>(s));
}

// Reads a bracket class with position just after its opening [ and leaves position after the
// matching ]. Each ] closes the newest level, applies its ^ and merges it into the level around
// it, by intersection when it was opened by &&[ and by union otherwise. Example: [a-z&&[^aeiou]]
// builds a to z, closes the inner level as the complement of the five vowels, intersects, and
// returns the consonants. A ] right after [ or ^ closes at once: [] is empty and [^] holds every
// code.
template <class C> CharSet PatternT<C>::ParseClass()
{
    // Nested classes are kept on a stack of open levels rather than read by nested calls.
    struct Level {
        CharSet result;
        bool negated = false;
        bool intersect = false;   // how the level joins the one that contains it
    };
    const int length = int(text.size());
    std::vector<Level> levels;
    // Consumes a ^ only when it directly follows the opening; a ^ anywhere else is a literal
    // member.
    auto open = [&](bool intersect) {
        Level l;
        l.intersect = intersect;
        if (position < length && text[size_t(position)] == C('^')) {
            ++position;
            l.negated = true;
        }
        levels.push_back(std::move(l));
    };
    auto isRangeStart = [&]() { return position < length && text[size_t(position)] == C('-'); };
    // Reads the end of a range from x (position at the `-`) and adds the range.
    auto range = [&](uint32_t x) {
        ++position;
        if (position >= length) {
            RaiseError();
            return;
        }
        C y = text[size_t(position)];
        ++position;
        // A range may not end in a bracket, a dash or &; the error also sends position to the end,
        // so the main loop stops at its end-of-text branch.
        if (y == C('[') || y == C(']') || y == C('-') || y == C('&')) {
            RaiseError();
            position = length;
            return;
        }
        uint32_t end = Code(y);
        // An escaped end such as a-\x7A is accepted only when it stands for exactly one character;
        // ParseEscape may have raised an error already, hence the check of error.
        if (y == C('\\')) {
            bool inverted = false, quote = false;
            CharSet e = ParseEscape(inverted, quote);
            if (quote || inverted || e.Count() != 1) {
                if (!error)
                    RaiseError();
                return;
            }
            end = uint32_t(e.Single());
        }
        // Reversed ends are not rejected here: ClassRange makes them wrap.
        levels.back().result = ClassUnion(levels.back().result, ClassRange(x, end));
    };

    open(false);
    for (;;) {
        if (position < length && text[size_t(position)] != C(']')) {
            C c = text[size_t(position)];
            ++position;
            if (c == C('[')) {
                open(false);
            } else if (c == C('&') && position < length && text[size_t(position)] == C('&')) {
                ++position;
                if (position < length && text[size_t(position)] == C('[')) {
                    ++position;
                    open(true);
                } else {
                    RaiseError();
                    position = length;
                }
            } else if (c == C('\\')) {
                bool inverted = false, quote = false;
                CharSet e = ParseEscape(inverted, quote);
                // \Q has no meaning inside brackets and ends the class with an error.
                if (quote) {
                    RaiseError();
                    position = length;
                } else if (inverted || e.Count() > 1) {
                    levels.back().result = ClassUnion(levels.back().result, inverted ? ClassComplement(e) : e);
                } else if (e.Count() == 1 && isRangeStart()) {
                    range(uint32_t(e.Single()));
                } else {
                    levels.back().result = ClassUnion(levels.back().result, e);
                }
            } else if (isRangeStart()) {
                range(Code(c));
            } else {
                levels.back().result.Add(Code(c));
            }
            continue;
        }
        // The end of this level: its `]`, or the end of the text.
        CharSet done;
        // Without a closing ] the level yields the empty set and an error, and the unwinding still
        // pops every open level.
        if (position < length) {
            ++position;
            done = levels.back().negated ? ClassComplement(levels.back().result) : levels.back().result;
        } else {
            RaiseError();
        }
        bool intersect = levels.back().intersect;
        levels.pop_back();
        // The outermost level has closed: its set, negation applied, is the class.
        if (levels.empty())
            return done;
        Level &outer = levels.back();
        outer.result = intersect ? ClassIntersection(outer.result, done) : ClassUnion(outer.result, done);
    }
}

// Example, narrow: from 'z' (122) to 'a' (97) adds 122 to 255 and 0 to 97, leaving out only 98 to
// 121.
template <class C> CharSet PatternT<C>::ClassRange(uint32_t from, uint32_t to) const
{
    // A range whose end is below its start wraps: it holds every code except those strictly
    // between its end and its start.
    CharSet s;
    if (from <= to) {
        s.AddRange(from, to);
    } else {
        s.AddRange(from, MaxCode<C>());
        s.AddRange(0, to);
    }
    return s;
}

// Under ignore-case each letter pair is made whole before complementing, so [^a] leaves out both a
// and A rather than keeping A.
template <class C> CharSet PatternT<C>::ClassComplement(const CharSet &members) const
{
    CharSet m = members;
    if (flags & kPatternIgnoreCase) {
        for (uint32_t c = 'A'; c <= 'Z'; ++c) {
            if (m.Contains(c) || m.Contains(c + 32)) {
                m.Add(c);
                m.Add(c + 32);
            }
        }
    }
    // Narrow: codes 0 to 255. Wide: the whole code range, not only 0 to 255, so that a negated
    // class matches the same characters as the escape it negates does outside brackets (\W,
    // \D, ...), and [^,] does not silently refuse every character above 255.
    return m.Complement(MaxCode<C>());
}

// Returns a new set; neither argument changes.
template <class C> CharSet PatternT<C>::ClassIntersection(const CharSet &a, const CharSet &b)
{
    CharSet r = a;
    r.IntersectWith(b);
    return r;
}

template <class C> CharSet PatternT<C>::ClassUnion(const CharSet &a, const CharSet &b)
{
    CharSet r = a;
    r.UnionWith(b);
    return r;
}

// Explicit instantiations of the member templates defined here; a new one defined here needs a
// line in this list, or other translation units cannot link against it for char and wchar_t.
#define PATTERN_INSTANTIATE_ESCAPES(C)                                                            \
    template CharSet PatternT<C>::ParseEscape(bool &, bool &);                                    \
    template CharSet PatternT<C>::ParseHexEscape();                                               \
    template CharSet PatternT<C>::ParseOctalEscape();                                             \
    template CharSet PatternT<C>::ParsePosixClass();                                              \
    template PatternT<C>::Node *PatternT<C>::ParseQuote();                                        \
    template CharSet PatternT<C>::ParseClass();                                                   \
    template CharSet PatternT<C>::ClassRange(uint32_t, uint32_t) const;                           \
    template CharSet PatternT<C>::ClassComplement(const CharSet &) const;                         \
    template CharSet PatternT<C>::ClassIntersection(const CharSet &, const CharSet &);            \
    template CharSet PatternT<C>::ClassUnion(const CharSet &, const CharSet &);

PATTERN_INSTANTIATE_ESCAPES(char)
PATTERN_INSTANTIATE_ESCAPES(wchar_t)
