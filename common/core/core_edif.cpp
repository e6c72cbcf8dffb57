/*
 * Reads an edif configuration file into a singly linked list of EDIFCONF nodes, lets callers
 * search and change that list, and writes it back in the same line forms. A file is split into
 * lines and each line goes through parse_line, which splits it into tokens: classify sorts
 * keywords into groups and kinds, braces move the current group in and out, and a value token is
 * attached only to the member node made earlier on the same line. The one shared ParserState
 * carries the current group, brace counts and next node index from line to line. The writer
 * renders each node through its group's GroupForm. Both the reader and the writer renumber idx
 * with CoreEDifConfigResyncList, so positions match list order after either.
 */
#include "common/core/core_edif.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/core/core_util.h"
#include "common/core/sdm_device.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"

namespace {

// What a line may have around its text: blanks, tabs and the carriage
// return of a CR-LF line end.
constexpr const char *LINE_BLANKS = " \t\r";

// What the parser carries from one line to the next. A file is read from a
// fresh state, so one file's sections never spill into the next.
struct ParserState {
    // The group that new nodes get; keyword tokens set it and leave_group steps it back to the
    // enclosing group when a '}' is read.
    int16_t group = EDIF_GROUP_NONE;
    int16_t type = 0;
    // The idx given to the next node the parser makes; parse_line takes the node a value belongs
    // to as the one whose idx is one below this.
    int16_t nextIdx = 0;
    // Both brace counts add up over the whole file rather than per line, so their difference is
    // the brace depth that leave_group tests for remote sections.
    int leftBraces = 0;
    int rightBraces = 0;
    // The mode that values on the current line get; a commented-out kept member sets it to
    // disabled, and parse_line puts it back to active at the end of each line.
    uint8_t disabled = EDIF_ACTIVE;
    // The last keyword token; a value token is attached to the node with this name.
    std::string name;
};
// Only CoreEDifConfigCreateListFromFile resets this, so lines given to CoreConfigParseString carry
// on from whatever group, brace counts and index the previous parse left behind.
ParserState s_parser;

bool equal_nocase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }
bool contains(const char *text, const char *part) { return text && part && std::strstr(text, part); }

// Copies only the n text bytes; the byte after them is left as CoreZMalloc hands it over. Returns
// null when the allocation fails.
char *dup_text(const char *text)
{
    size_t n = std::strlen(text);
    char *copy = static_cast<char *>(CoreZMalloc(n + 1));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// Returns null for a null name or a failed allocation, and frees the half-built node when the name
// copy fails, so the caller has nothing to clean up.
PEDIFCONF new_node(const char *name, int16_t group, int16_t type, int16_t index)
{
    if (!name)
        return nullptr;
    auto *node = static_cast<PEDIFCONF>(CoreZMalloc(sizeof(EDIFCONF)));
    if (!node)
        return nullptr;
    node->name = dup_text(name);
    if (!node->name) {
        CoreFree(node);
        return nullptr;
    }
    node->group = group;
    node->type = type;
    node->idx = index;
    // A name holding "remote_" keeps its number in nameid: "remote_12" gives 12, while "remote_"
    // with no digits or a number above INT16_MAX gives -1.
    if (std::strstr(name, "remote_")) {
        int id = CoreGetRemoteNameID(name);
        node->nameid = static_cast<int16_t>(id >= 0 && id <= INT16_MAX ? id : -1);
    }
    if (type == EDIF_TYPE_COMMENT)
        node->value.disabled = EDIF_DISABLED;
    return node;
}

// Frees the name, parent and string value along with the node itself.
void free_node(PEDIFCONF node)
{
    CoreFree(node->name);
    CoreFree(node->parent);
    CoreFree(node->value.sval);
    CoreFree(node);
}

// Adds one through uint16_t so no signed overflow can happen: next_index(5) is 6, and
// next_index(32767) wraps to -32768.
int16_t next_index(int16_t i) { return static_cast<int16_t>(static_cast<uint16_t>(i) + 1u); }

// The parser's own append: `tail` is the last node of the list being built,
// so a long file costs no walk per line. Null when nothing was added.
PEDIFCONF parser_add(PEDIFCONF *head, PEDIFCONF *tail, const std::string &name, int16_t group, int16_t type)
{
    PEDIFCONF node = new_node(name.c_str(), group, type, s_parser.nextIdx);
    if (!node)
        return nullptr;
    // The index only moves on once a node exists, so the indices the parser hands out stay one
    // apart with no gaps.
    s_parser.nextIdx = next_index(s_parser.nextIdx);
    if (*tail)
        (*tail)->next = node;
    else
        *head = node;
    *tail = node;
    return node;
}

// Walks the whole list; null for an empty list. configAdd and parse_line without a tail pay for
// this walk on every call.
PEDIFCONF last_node(PEDIFCONF list)
{
    while (list && list->next)
        list = list->next;
    return list;
}

// member and member_kept differ only on a line with a comment character: a member line becomes one
// comment node, while a member_kept node stays and its values become disabled.
enum class Kind { none, section, member, member_kept };

struct Keyword {
    int16_t group = EDIF_GROUP_NONE;
    int16_t type = 0;
    Kind kind = Kind::none;
};

// The order matters: the section keywords come before the containment
// tests that would also take them.
Keyword classify(const char *t)
{
    // Example of why the order matters: "rekey_config" also contains "rekey_", and
    // "shared_secret_config" also contains "shared_secret_", so both must be matched as section
    // keywords before the containment tests that follow.
    if (CoreIsAuthElsGroupStr(t))
        return {EDIF_GROUP_AUTH_ELS, EDIF_TYPE_SECTION, Kind::section};
    if (CoreIsAuthElsMemberGroupStr(t))
        return {EDIF_GROUP_AUTH_ELS, EDIF_TYPE_STRING, Kind::member};
    if (CoreIsDisabledRemotesGroupStr(t))
        return {EDIF_GROUP_DISABLED_REMOTES, EDIF_TYPE_SECTION, Kind::section};
    if (CoreIsRemoteMemberGroupStr(t))
        return {EDIF_GROUP_REMOTE, EDIF_TYPE_SECTION, Kind::section};
    if (CoreIsRekeyConfigGroupStr(t))
        return {EDIF_GROUP_REKEY_CONFIG, EDIF_TYPE_SECTION, Kind::section};
    // A rekey member opens a section-type node, yet it counts as a member, so a commented line
    // holding it becomes a whole comment.
    if (CoreIsRekeyMemberGroupStr(t))
        return {EDIF_GROUP_REKEY, EDIF_TYPE_SECTION, Kind::member};
    if (CoreIsDisabledRemoteGroupMemberStr(t))
        return {EDIF_GROUP_REMOTE, EDIF_TYPE_STRING, Kind::member_kept};
    if (CoreIsRekeyConfigGroupMemberStr(t))
        return {EDIF_GROUP_REKEY, EDIF_TYPE_STRING, Kind::member_kept};
    if (CoreIsSharedSecretConfigGroupStr(t))
        return {EDIF_GROUP_SHARED_SECRET_CONFIG, EDIF_TYPE_SECTION, Kind::section};
    if (CoreIsSharedSecretGroupStr(t))
        return {EDIF_GROUP_SHARED_SECRET, EDIF_TYPE_SECTION, Kind::section};
    if (CoreIsSharedSecretGroupMemberStr(t))
        return {EDIF_GROUP_SHARED_SECRET, EDIF_TYPE_STRING, Kind::member};
    if (CoreIsAlgorithmConfigGroupStr(t))
        return {EDIF_GROUP_ALGORITHM_CONFIG, EDIF_TYPE_SECTION, Kind::section};
    if (CoreIsAlgorithmConfigGroupMemberStr(t))
        return {EDIF_GROUP_ALGORITHM, EDIF_TYPE_STRING, Kind::member};
    // A token matching no keyword comes back with kind none and is then treated as a value or as a
    // loose word.
    return {};
}

// Called after a '}' has been counted. It moves the current group back to the group that contains
// it; groups not listed here keep their group.
void leave_group()
{
    switch (s_parser.group) {
    case EDIF_GROUP_REKEY:
        s_parser.group = EDIF_GROUP_REKEY_CONFIG;
        break;
    case EDIF_GROUP_SHARED_SECRET:
        s_parser.group = EDIF_GROUP_SHARED_SECRET_CONFIG;
        break;
    case EDIF_GROUP_REMOTE:
        // Example: "disabled_remotes {" then "remote_1 {" gives 2 left braces; the "}" closing
        // remote_1 makes 1 right brace, the difference is 1, so the group returns to the disabled
        // remotes. A deeper '}' inside the remote keeps the group as it is.
        if (s_parser.leftBraces - s_parser.rightBraces <= 1)
            s_parser.group = EDIF_GROUP_DISABLED_REMOTES;
        break;
    case EDIF_GROUP_REKEY_CONFIG:
    case EDIF_GROUP_SHARED_SECRET_CONFIG:
    case EDIF_GROUP_ALGORITHM_CONFIG:
    case EDIF_GROUP_ALGORITHM:
        s_parser.group = EDIF_GROUP_AUTH_ELS;
        break;
    default:
        break;
    }
}

// A value text as an integer when it is digits that fit; a longer digit run
// stays text rather than coming back as another number.
bool integer_value(const std::string &token, int32_t *value)
{
    // CoreIsIntegerStr accepts an empty string and spaces, so the check below that strtoll read at
    // least one digit is still needed.
    if (!CoreIsIntegerStr(token.c_str()))
        return false;
    errno = 0;
    char *end = nullptr;
    // Example: "2147483647" becomes an integer, while "4294967296" is out of range and stays a
    // string value.
    long long v = std::strtoll(token.c_str(), &end, 10);
    if (end == token.c_str() || errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// Where a line started: when the line turns out to be one comment node, the
// nodes its tokens made before that are dropped and the state put back, so
// the list holds the line once and reads back the same from what the writer
// makes of it. Values only go to members named on the same line, so nothing
// older than the line has changed.
class LineMark {
public:
    // Takes a copy of the parser state and the last node from before the line, which is everything
    // roll_back needs to undo the line.
    explicit LineMark(PEDIFCONF last) : state_(s_parser), last_(last) {}

    void roll_back(PEDIFCONF *head, PEDIFCONF *tail)
    {
        // The nodes this line added are the ones after last_, or the whole list when the list was
        // empty when the line started.
        PEDIFCONF added = last_ ? last_->next : *head;
        if (last_)
            last_->next = nullptr;
        else
            *head = nullptr;
        // The nodes this line added are cut off and freed; nodes from earlier lines are not
        // touched.
        CoreEDifConfigDestroyList(&added);
        *tail = last_;
        s_parser = state_;
    }

    // Whether a node of the list came from this line.
    bool added_on_line(PEDIFCONF n) const
    {
        // With no last_, the list was empty when the line started, so every node in it came from
        // this line; starting the walk at n then finds n at once.
        for (PEDIFCONF m = last_ ? last_->next : n; m; m = m->next)
            if (m == n)
                return true;
        return false;
    }

private:
    ParserState state_;
    PEDIFCONF last_;
};

// One line into the list. With `tail` (a list being built from a file) the
// node a value belongs to is the last one added; without it the list is
// searched as the caller handed it over.
int parse_line(PEDIFCONF *head, PEDIFCONF *tail, const char *str)
{
    // Returns -1 for null arguments or a failed allocation and 0 otherwise; a blank line adds
    // nothing.
    if (!head || !str)
        return -1;
    // Trimmed like CoreTrim, carriage returns counting as blanks too.
    std::string_view raw(str);
    size_t first = raw.find_first_not_of(LINE_BLANKS);
    // Example: " \tload = 1\r" becomes "load = 1".
    const std::string line(first == std::string_view::npos
                               ? std::string_view()
                               : raw.substr(first, raw.find_last_not_of(LINE_BLANKS) - first + 1));
    if (line.empty())
        return 0;
    // A known tail means no walk to the end of the list. tailp points at this local copy so that
    // roll_back and parser_add can move it, and it is written back to the caller's tail at the
    // end.
    PEDIFCONF end = tail ? *tail : last_node(*head);
    PEDIFCONF *tailp = &end;
    LineMark mark(end);
    // Both flags describe the whole line, so a comment character at the start already knows about
    // an '=' that comes later in the line.
    const bool hasAssignment = line.find('=') != std::string::npos;
    const bool hasComment = line.find_first_of("!#") != std::string::npos;
    size_t pos = 0;
    int rc = 0;
    while (pos < line.size()) {
        char c = line[pos];
        // Example: "# just a note" has no '=', so the line becomes a single comment node holding
        // the full text, and any nodes made by earlier tokens are removed first.
        if (CoreIsCommentChar(c)) {
            if (!hasAssignment) {
                mark.roll_back(head, tailp);
                if (!parser_add(head, tailp, line, s_parser.group, EDIF_TYPE_COMMENT))
                    rc = -1;
                break;
            }
            // Example: "# wwpn = x" has an '=', so the '#' is skipped, "wwpn" is read as a kept
            // member, and "x" is stored as its value in disabled mode.
            ++pos;  // a setting behind a comment character
            continue;
        }
        if (CoreIsDelimiterChar(c)) {
            // A brace node holds the brace alone: the rest of its line is
            // parsed on into nodes of its own, and a brace node carrying that
            // text too would write it twice, so the file grew with every
            // rewrite.
            if (CoreIsLeftBraceChar(c)) {
                // Counted after the node is added, so a '{' node carries the group that was
                // current before it.
                if (!parser_add(head, tailp, "{", s_parser.group, EDIF_TYPE_SECTION))
                    rc = -1;
                ++s_parser.leftBraces;
            } else if (CoreIsRightBraceChar(c)) {
                // The right brace is counted before leave_group runs, so that its depth test
                // already includes this brace.
                ++s_parser.rightBraces;
                if (!parser_add(head, tailp, "}", s_parser.group, EDIF_TYPE_SECTION))
                    rc = -1;
                leave_group();
            }
            ++pos;
            continue;
        }
        if (c == '\t' || c == '\r') {
            ++pos;  // white space like a blank: never part of a name
            continue;
        }
        size_t stop = pos;
        // A token ends at a delimiter, a tab or a carriage return. '!' and '#' are not delimiters,
        // so "a#b" is read as one token.
        while (stop < line.size() && !CoreIsDelimiterChar(line[stop]) && line[stop] != '\t' && line[stop] != '\r')
            ++stop;
        std::string token = line.substr(pos, stop - pos);
        pos = stop;
        // Only other white space, such as a vertical tab or form feed, can reach here; the rest of
        // the line is then dropped.
        if (CoreIsEmptyStr(token.c_str()))
            break;
        if (CoreIsOperatorChar(token[0]))
            CoreLogMessage(CORE_LOG_DEBUG, "CoreConfigParseString: operator %c", token[0]);
        Keyword k = classify(token.c_str());
        if (k.kind != Kind::none) {
            // Example: "load = 1 # on" is a member line with a comment character, so the line is
            // kept once as a comment node and no "load" node is made.
            if (k.kind == Kind::member && hasComment)
                mark.roll_back(head, tailp);
            s_parser.name = token;
            s_parser.group = k.group;
            s_parser.type = k.type;
            if (k.kind == Kind::member && hasComment) {
                // The whole line stays as it is, commented out.
                if (!parser_add(head, tailp, line, k.group, EDIF_TYPE_COMMENT))
                    rc = -1;
                break;
            }
            if (!parser_add(head, tailp, token, k.group, k.type)) {
                rc = -1;
                break;
            }
            // The disabled mode lasts until the end of the line, so it covers every value that
            // follows the member on this line.
            if (k.kind == Kind::member_kept && hasComment)
                s_parser.disabled = EDIF_DISABLED;
            continue;
        }
        // The idx of the last node the parser made, with unsigned wraparound: when nextIdx is 0,
        // owner is -1.
        int16_t owner = static_cast<int16_t>(static_cast<uint16_t>(s_parser.nextIdx) - 1u);
        PEDIFCONF target = nullptr;
        // When reading a file, only the tail node can take the value, and only if its idx, group
        // and name all match the current keyword.
        if (tail) {
            PEDIFCONF last = *tailp;
            if (last && last->idx == owner && last->group == s_parser.group &&
                equal_nocase(last->name, s_parser.name.c_str()))
                target = last;
        } else {
            // Without a tail, the first node in the list with that name, group and idx takes the
            // value.
            target = configSearch(*head, s_parser.name.c_str(), s_parser.group, owner);
        }
        // Only a member named on this very line takes a value: a section
        // writes none back, and a value from a later line would be written
        // onto the member's line, which then could read as something else
        // (a comment, when the value holds a comment character).
        if (target && (target->type == EDIF_TYPE_SECTION || target->type == EDIF_TYPE_COMMENT ||
                       !mark.added_on_line(target)))
            target = nullptr;
        int set = -1;
        int32_t number = 0;
        if (target) {
            // Whichever value "vmware" ends up with carries its own mode.
            uint8_t mode = equal_nocase(target->name, "vmware") ? EDIF_VMWARE : s_parser.disabled;
            if (integer_value(token, &number)) {
                target->type = EDIF_TYPE_INTEGER;
                target->value.ival = number;
                target->value.disabled = mode;
                set = 1;
            } else {
                set = __CoreConfigSetString(target, token.c_str(), mode);
            }
        }
        // A word that belongs to no setting is kept as a line of its own, in
        // the form that writes it back as it stands: as a value node it would
        // come back as something else, and before the first section its type
        // would be one the writer drops.
        if (set != 1 && !parser_add(head, tailp, token, s_parser.group, EDIF_TYPE_SECTION))
            rc = -1;
        if (rc != 0)
            break;
    }
    // A commented-out setting stays commented out for every value on its
    // line (returning to active after the first would switch the rest on),
    // and for none on the next, as values only come from their own line.
    s_parser.disabled = EDIF_ACTIVE;
    // Writes the moved tail back, so the next line appends after the nodes this line added.
    if (tail)
        *tail = *tailp;
    return rc;
}

// The line forms of one group: the indentation of its sections, values and
// comments, whether it has the commented-out value forms, and whether its
// sections take a brace line.
struct GroupForm {
    const char *section;
    const char *value;
    bool disabledForm;
    bool braceLine;
};

const GroupForm *group_form(int16_t group)
{
    // Indexed by the node's group number. The first two strings are the indentation of section
    // lines and of value and comment lines.
    static const GroupForm forms[] = {
        /* 0 */ {"", "", false, true},
        /* 1 */ {"", "   ", false, true},
        /* 2 */ {"   ", "      ", false, true},
        /* 3 */ {"      ", "            ", true, true},
        /* 4 */ {"   ", "      ", true, true},
        /* 5 */ {"      ", "            ", true, true},
        /* 6 */ {"   ", "      ", false, true},
        /* 7 */ {"      ", "            ", true, true},
        /* 8 */ {"   ", "      ", true, true},
        /* 9 */ {"   ", "      ", true, false},
    };
    // A group outside the table gets no form; the writer and the display then fall back to a
    // 12-blank indent.
    if (group < 0 || group > 9)
        return nullptr;
    return &forms[group];
}

const char *ltrimmed(const char *s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    return s;
}

// A line's length without the blanks and tabs around it, which the parser
// trims and the writer supplies.
size_t content_length(std::string_view line)
{
    // Example: "   load = 1\r" has a content length of 8, the same length the reader checks after
    // trimming.
    size_t first = line.find_first_not_of(LINE_BLANKS);
    if (first == std::string_view::npos)
        return 0;
    return line.find_last_not_of(LINE_BLANKS) - first + 1;
}

void append_node_lines(std::string &out, const EDIFCONF &n);

// Appends the node's lines; false when one of them would be longer than the
// reader takes, so that the writer never makes a file it cannot read back.
bool append_node(std::string &out, const EDIFCONF &n)
{
    // The node's lines are appended first and then measured, so each line is checked in its final
    // written form.
    size_t start = out.size();
    append_node_lines(out, n);
    for (std::string_view rest = std::string_view(out).substr(start); !rest.empty();) {
        size_t nl = rest.find('\n');
        if (content_length(rest.substr(0, nl)) > EDIF_LINE_MAX)
            return false;
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return true;
}

void append_node_lines(std::string &out, const EDIFCONF &n)
{
    // A node of any other type adds nothing to the output.
    if (n.type != EDIF_TYPE_SECTION && n.type != EDIF_TYPE_INTEGER && n.type != EDIF_TYPE_STRING &&
        n.type != EDIF_TYPE_COMMENT)
        return;
    const char *name = n.name ? n.name : "";
    const GroupForm *form = group_form(n.group);
    // With no form, the name alone is written, and any value is left out.
    if (!form) {
        out += "            ";
        out += name;
        out += '\n';
        return;
    }
    const bool disabled = form->disabledForm && n.value.disabled == EDIF_DISABLED;
    switch (n.type) {
    case EDIF_TYPE_SECTION:
        out += form->section;
        out += name;
        out += '\n';
        // The '{' goes on a line of its own at the section indent. This needs the node's brace
        // option and a group whose form allows a brace line.
        if (form->braceLine && (n.options & EDIF_OPTION_BRACE)) {
            out += form->section;
            out += "{\n";
        }
        break;
    case EDIF_TYPE_INTEGER:
        out += form->value;
        out += disabled ? "# " : "";
        out += ltrimmed(name);
        out += " = ";
        out += std::to_string(n.value.ival);
        out += '\n';
        break;
    case EDIF_TYPE_STRING:
        out += form->value;
        if (disabled)
            out += "# ";
        out += name;
        // A disabled shared secret is written as "# name=value" with no blanks around '='; every
        // other string is written with " = ".
        out += disabled && n.group == EDIF_GROUP_SHARED_SECRET ? "=" : " = ";
        out += n.value.sval ? n.value.sval : "";
        out += '\n';
        break;
    case EDIF_TYPE_COMMENT: {
        // A comment whose text was set through __configSetComment writes that text; a parsed
        // comment writes its name, which holds the whole line.
        const char *text = n.value.sval ? n.value.sval : name;
        out += form->value;
        // Comments in groups up to auth-els lose their leading blanks, so their indent comes from
        // the form alone.
        out += n.group <= EDIF_GROUP_AUTH_ELS ? ltrimmed(text) : text;
        out += '\n';
        break;
    }
    default:
        break;
    }
}

// Matches the whole word without regard to case; a null str never matches.
int keyword_in(const char *str, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (equal_nocase(str, w))
            return 1;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Reading and writing.

int CoreEDifConfigCreateListFromFile(PEDIFCONF *pEDifConfig, const char *pFile)
{
    // Returns -2 when the arguments are null or the path cannot be opened as a file, -1 on a read,
    // parse or memory failure, and 1 on success.
    if (!pEDifConfig || !pFile)
        return -2;
    FILE *fp = dv_os_fopen(pFile, "r");
    if (!fp) {
        CoreLogMessage(CORE_LOG_DEBUG, "CoreEDifConfigCreateListFromFile: cannot open %s", pFile);
        return -2;
    }
    // A directory may open for reading, so fstat is used to turn it down before any parsing.
    struct stat st {};
    if (dv_os->fstat(fileno(fp), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        CoreLogMessage(CORE_LOG_DEBUG, "CoreEDifConfigCreateListFromFile: %s is not a file", pFile);
        return -2;
    }
    // The caller's old list is freed only once the file has opened, so a -2 return leaves it
    // alone, while any later failure leaves the list null.
    CoreEDifConfigDestroyList(pEDifConfig);
    s_parser = ParserState{};
    int rc = 1;
    try {
        std::string text;
        bool read = core_read_stream(fp, text);
        std::fclose(fp);
        fp = nullptr;
        if (!read) {
            CoreLogMessage(CORE_LOG_DEBUG, "CoreEDifConfigCreateListFromFile: read error on %s", pFile);
            return -1;
        }
        PEDIFCONF tail = nullptr;
        // Each piece is a line, possibly ending in '\n', which is removed below.
        for (std::string_view piece : core_split_lines(text, text.size() + 2)) {
            std::string_view body = piece;
            if (!body.empty() && body.back() == '\n')
                body.remove_suffix(1);
            // Any bytes after a NUL on the same line are dropped.
            body = body.substr(0, body.find('\0'));  // a line is text up to a NUL
            // An overlong line is refused whole rather than cut into two.
            if (content_length(body) > EDIF_LINE_MAX) {
                CoreLogMessage(CORE_LOG_DEBUG, "CoreEDifConfigCreateListFromFile: line too long in %s", pFile);
                rc = -1;
                break;
            }
            if (parse_line(pEDifConfig, &tail, std::string(body).c_str()) != 0) {
                rc = -1;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        if (fp)
            std::fclose(fp);
        rc = -1;
    }
    if (rc != 1) {
        CoreEDifConfigDestroyList(pEDifConfig);
        return rc;
    }
    // Renumbers idx from 0 in list order, since roll_back may have freed nodes whose indices had
    // already been handed out.
    CoreEDifConfigResyncList(*pEDifConfig);
    return 1;
}

int CoreConfigParseString(PEDIFCONF *pEDifConfig, const char *str)
{
    try {
        // Without a tail, each value is attached through configSearch, and the node list is walked
        // once per line.
        return parse_line(pEDifConfig, nullptr, str);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

int CoreEDifConfigWriteToFile(PEDIFCONF pEDifConfig, const char *filename)
{
    // A null list writes nothing and returns 0; a null file name returns -1.
    if (!pEDifConfig)
        return 0;
    if (!filename)
        return -1;
    // Renumbers idx in the caller's list before writing, so indices match list order afterwards.
    CoreEDifConfigResyncList(pEDifConfig);
    try {
        std::string out;
        for (PEDIFCONF n = pEDifConfig; n; n = n->next) {
            if (!append_node(out, *n)) {
                CoreLogMessage(CORE_LOG_DEBUG, "CoreEDifConfigWriteToFile: line of %s too long", n->name);
                return -1;
            }
        }
        // An extra newline ends the file, so the last line is followed by a blank line.
        out += '\n';
        // The whole text is built before the lock is taken, so a line that is too long or a failed
        // allocation leaves the file untouched.
        dv_host_lock lock(filename);
        if (!lock) {
            CoreLogMessage(CORE_LOG_DEBUG, "CoreEDifConfigWriteToFile: %s is locked", filename);
            return -1;
        }
        // The file holds shared secrets: a new one is for its owner only.
        if (dv_replace_file(filename, out, 0600) != dv_replace_result::ok) {
            CoreLogMessage(CORE_LOG_DEBUG, "CoreEDifConfigWriteToFile: cannot write %s", filename);
            return -1;
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 1;
}

void CoreEDifConfigDisplay(PEDIFCONF pEDifConfig)
{
    for (PEDIFCONF n = pEDifConfig; n; n = n->next) {
        const GroupForm *form = group_form(n->group);
        // Uses the same indentation as the writer: section indent for sections, value indent for
        // everything else, and 12 blanks without a form.
        const char *indent = form ? (n->type == EDIF_TYPE_SECTION ? form->section : form->value) : "            ";
        const char *hash = (n->group == EDIF_GROUP_REMOTE || n->group == EDIF_GROUP_REKEY ||
                            n->group == EDIF_GROUP_SHARED_SECRET) &&
                                   n->value.disabled == EDIF_DISABLED && n->type != EDIF_TYPE_COMMENT
                               ? "# "
                               : "";
        const char *name = n->name ? n->name : "";
        if (n->type == EDIF_TYPE_INTEGER)
            CoreLogMessage(CORE_LOG_DEBUG, "%s%s%s = %d", indent, hash, name, n->value.ival);
        else if (n->type == EDIF_TYPE_STRING)
            CoreLogMessage(CORE_LOG_DEBUG, "%s%s%s = %s", indent, hash, name,
                           n->value.sval ? n->value.sval : "");
        else
            CoreLogMessage(CORE_LOG_DEBUG, "%s%s%s", indent, name,
                           n->type == EDIF_TYPE_SECTION && (n->options & EDIF_OPTION_BRACE) ? " {" : "");
    }
}

// ---------------------------------------------------------------------------
// List operations.

int configAdd(PEDIFCONF *head_ref, const char *name, int16_t group, int16_t type, int16_t index)
{
    // Uses the index as given, with no resync; returns 1 when the node was appended and 0
    // otherwise.
    if (!head_ref)
        return 0;
    PEDIFCONF node = new_node(name, group, type, index);
    if (!node)
        return 0;
    PEDIFCONF last = last_node(*head_ref);
    if (last)
        last->next = node;
    else
        *head_ref = node;
    return 1;
}

// Returns the old head, which is null both when the list was empty and when no node could be made.
PEDIFCONF configPush(PEDIFCONF *head_ref, const char *name, int16_t group, int16_t type, int16_t idx)
{
    if (!head_ref)
        return nullptr;
    PEDIFCONF node = new_node(name, group, type, idx);
    if (!node)
        return nullptr;
    PEDIFCONF previous = *head_ref;
    node->next = previous;
    *head_ref = node;
    return previous;
}

// Links the new node directly after the given one and returns it; returns null when no previous
// node is given or no node could be made.
PEDIFCONF configInsert(PEDIFCONF pPrevEDiffConfig, const char *name, int16_t group, int16_t type, int16_t index)
{
    if (!pPrevEDiffConfig)
        return nullptr;
    PEDIFCONF node = new_node(name, group, type, index);
    if (!node)
        return nullptr;
    node->next = pPrevEDiffConfig->next;
    pPrevEDiffConfig->next = node;
    return node;
}

// The node is unlinked but not freed, and the name and group arguments are not used. Example: with
// idx values 0,1,2, deleting 1 links 0 to 2 and returns node 1.
PEDIFCONF configDelete(PEDIFCONF pEDifConfig, const char *, int16_t, int16_t idx)
{
    PEDIFCONF previous = nullptr;
    for (PEDIFCONF n = pEDifConfig; n; previous = n, n = n->next) {
        if (n->idx != idx)
            continue;
        // The first node stays linked: only the caller can move the head.
        if (previous)
            previous->next = n->next;
        return n;
    }
    return nullptr;
}

void CoreEDifConfigDestroyList(PEDIFCONF *pEDifConfig)
{
    if (!pEDifConfig)
        return;
    PEDIFCONF n = *pEDifConfig;
    while (n) {
        PEDIFCONF next = n->next;
        free_node(n);
        n = next;
    }
    *pEDifConfig = nullptr;
}

// Example: after deleting the middle node of 0,1,2, the list reads 0,2 and becomes 0,1 again.
void CoreEDifConfigResyncList(PEDIFCONF pEDifConfig)
{
    int16_t i = 0;
    for (PEDIFCONF n = pEDifConfig; n; n = n->next, i = next_index(i))
        n->idx = i;
}

int configGetConfigListSize(PEDIFCONF pEDifConfig)
{
    int count = 0;
    for (PEDIFCONF n = pEDifConfig; n; n = n->next)
        ++count;
    return count;
}

// ---------------------------------------------------------------------------
// Searches.

namespace {

void set_position(int *idx, int position)
{
    if (idx)
        *idx = position;
}

// The first node at or after `from` for which `match` holds, with its
// position counted from `base`.
template <typename F>
PEDIFCONF find_from(PEDIFCONF list, int *idx, int base, F &&match)
{
    // Counting from base lets a search that starts part-way through the list report positions in
    // the whole list.
    int position = base;
    for (PEDIFCONF n = list; n; n = n->next, ++position) {
        if (match(*n)) {
            set_position(idx, position);
            return n;
        }
    }
    return nullptr;
}

// The node after the first node of `group` whose name contains `name`.
PEDIFCONF after_section(PEDIFCONF list, const char *name, int16_t group, int *idx)
{
    // Example: a section found at position 4 gives the node at position 5, and idx is set to 5.
    int at = 0;
    PEDIFCONF section =
        find_from(list, &at, 0, [&](const EDIFCONF &n) { return n.group == group && contains(n.name, name); });
    if (!section || !section->next)
        return nullptr;
    set_position(idx, at + 1);
    return section->next;
}

// The first node of `group` whose name contains `member`, marked as the
// group searches mark it.
PEDIFCONF member_of_group(PEDIFCONF list, const char *member, int16_t group, int *idx, int base)
{
    // Marks the node it finds with nameid 1 and count 0.
    PEDIFCONF n =
        find_from(list, idx, base, [&](const EDIFCONF &e) { return e.group == group && contains(e.name, member); });
    if (n) {
        n->nameid = 1;
        n->count = 0;
    }
    return n;
}

bool is_member_keyword(const char *s)
{
    // The member keywords of every group, used to check the member argument of
    // configSearchGroupEntry.
    return CoreIsAuthElsMemberGroupStr(s) || CoreIsDisabledRemoteGroupMemberStr(s) ||
           CoreIsRekeyConfigGroupMemberStr(s) || CoreIsSharedSecretGroupMemberStr(s) ||
           CoreIsAlgorithmConfigGroupMemberStr(s);
}

} // namespace

PEDIFCONF configSearch(PEDIFCONF pEDifConfig, const char *name, int16_t group, int16_t idx)
{
    // All three must match: the group, the exact idx, and the name without regard to case.
    return find_from(pEDifConfig, nullptr, 0, [&](const EDIFCONF &n) {
        return n.group == group && n.idx == idx && equal_nocase(n.name, name);
    });
}

PEDIFCONF configGetGroupIndex(PEDIFCONF pEDifConfig, const char *name, const char *, int16_t group, int *idx)
{
    // The third argument is not used; the name has to match whole, without regard to case.
    return find_from(pEDifConfig, idx, 0,
                     [&](const EDIFCONF &n) { return n.group == group && equal_nocase(n.name, name); });
}

PEDIFCONF configSearchGroupEntry(PEDIFCONF pEDifConfig, const char *name, const char *member, int16_t group,
                                 int *idx)
{
    // Returns null unless member is a member keyword, the algorithm_config keyword, or a name
    // holding "shared_secret_".
    if (!member ||
        !(is_member_keyword(member) || CoreIsAlgorithmConfigGroupStr(member) || CoreIsSharedSecretGroupStr(member)))
        return nullptr;
    int at = 0;
    PEDIFCONF start =
        find_from(pEDifConfig, &at, 0, [&](const EDIFCONF &n) { return n.group == group && equal_nocase(n.name, name); });
    if (!start)
        return nullptr;
    // The member can be in any group and any later section, since the search runs to the end of
    // the list after the start node.
    return find_from(start->next, idx, at + 1, [&](const EDIFCONF &n) {
        return n.type != EDIF_TYPE_COMMENT && equal_nocase(n.name, member);
    });
}

PEDIFCONF configSearchSectionEntry(PEDIFCONF pEDifConfig, const char *name, const char *member, int16_t group,
                                   int *idx)
{
    // The section can be in any group; only the member has to be in the given group.
    int at = 0;
    PEDIFCONF section = find_from(pEDifConfig, &at, 0, [&](const EDIFCONF &n) {
        return n.type == EDIF_TYPE_SECTION && equal_nocase(n.name, name);
    });
    if (!section)
        return nullptr;
    return find_from(section->next, idx, at + 1, [&](const EDIFCONF &n) {
        return n.group == group && n.type != EDIF_TYPE_SECTION && n.type != EDIF_TYPE_COMMENT &&
               equal_nocase(n.name, member);
    });
}

PEDIFCONF configGetDisabledRemotesGroupIndex(PEDIFCONF pEDifConfig, const char *name, const char *, int16_t group,
                                             int *idx)
{
    // For the disabled remotes group, gives the node that follows the group's first section whose
    // name contains name.
    if (group == EDIF_GROUP_DISABLED_REMOTES)
        return after_section(pEDifConfig, name, group, idx);
    if (group != EDIF_GROUP_REMOTE) {
        CoreLogMessage(CORE_LOG_DEBUG, "Invalid group!");
        return nullptr;
    }
    // Walks the remote entries in order up to the first gap in their
    // numbers; the last one visited gets the number a new entry would take.
    PEDIFCONF last = nullptr;
    int lastAt = 0;
    int16_t expected = 1;
    int16_t entries = 0;
    int position = 0;
    // Example: remote sections with nameids 1,2,4 are visited in order; the first gets nameid 2
    // and the second gets 3, then 4 is not 3, so the walk stops. The second is returned with count
    // 2 and nameid 3.
    for (PEDIFCONF n = pEDifConfig; n; n = n->next, ++position) {
        if (n->group != EDIF_GROUP_REMOTE || n->type != EDIF_TYPE_SECTION || !contains(n->name, name))
            continue;
        if (n->nameid != expected)
            break;
        expected = next_index(expected);
        n->nameid = expected;
        ++entries;
        last = n;
        lastAt = position;
    }
    if (last) {
        // count holds how many remote entries were visited in unbroken order.
        last->count = entries;
        set_position(idx, lastAt);
    }
    return last;
}

PEDIFCONF configGetRekeyGroupIndex(PEDIFCONF pEDifConfig, const char *name, const char *member, int16_t group,
                                   int *idx)
{
    // Also gives the node after the section, with the same nameid and count marks as
    // member_of_group.
    if (group == EDIF_GROUP_REKEY_CONFIG) {
        PEDIFCONF n = after_section(pEDifConfig, name, group, idx);
        if (n) {
            n->nameid = 1;
            n->count = 0;
        }
        return n;
    }
    if (group == EDIF_GROUP_REKEY)
        return member_of_group(pEDifConfig, member, group, idx, 0);
    return nullptr;
}

PEDIFCONF configGetSharedSecretGroupIndex(PEDIFCONF pEDifConfig, const char *, const char *member, int16_t group,
                                          int *idx)
{
    // Positions from this search and the algorithm search count from 1, not 0.
    if (group != EDIF_GROUP_SHARED_SECRET_CONFIG && group != EDIF_GROUP_SHARED_SECRET)
        return nullptr;
    return member_of_group(pEDifConfig, member, group, idx, 1);
}

PEDIFCONF configGetEncryptionAlgorithmGroupIndex(PEDIFCONF pEDifConfig, const char *, const char *member,
                                                 int16_t group, int *idx)
{
    if (group != EDIF_GROUP_ALGORITHM_CONFIG && group != EDIF_GROUP_ALGORITHM)
        return nullptr;
    return member_of_group(pEDifConfig, member, group, idx, 1);
}

int configValidateGroupName(PEDIFCONF pEDifConfig, const char *name, int16_t group)
{
    // Returns 1 only when no node in the remote or shared secret group has this name yet; any
    // other group gives 0.
    if (!pEDifConfig || (group != EDIF_GROUP_REMOTE && group != EDIF_GROUP_SHARED_SECRET))
        return 0;
    for (PEDIFCONF n = pEDifConfig; n; n = n->next)
        if (n->group == group && equal_nocase(n->name, name))
            return 0;
    return 1;
}

int configFindDuplicateStringValue(PEDIFCONF pEDifConfig, const char *str, int16_t group)
{
    // Only active string values count, compared without regard to case; a disabled duplicate is
    // not reported.
    for (PEDIFCONF n = pEDifConfig; n; n = n->next)
        if (n->group == group && n->type == EDIF_TYPE_STRING && n->value.disabled == EDIF_ACTIVE &&
            equal_nocase(n->value.sval, str))
            return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Node values.

int CoreEDifConfigSetInteger(PEDIFCONF pEDifConfig, const char *name, int32_t value, int16_t group, int16_t idx,
                             uint8_t mode)
{
    PEDIFCONF n = configSearch(pEDifConfig, name, group, idx);
    if (!n)
        return -1;
    // The node becomes an integer whatever type it had before, a string node's text stays
    // allocated in value.sval.
    n->type = EDIF_TYPE_INTEGER;
    n->value.ival = value;
    n->value.disabled = mode;
    return 1;
}

int CoreEDifConfigSetString(PEDIFCONF pEDifConfig, const char *name, const char *value, int16_t group,
                            int16_t idx, uint8_t mode)
{
    PEDIFCONF n = configSearch(pEDifConfig, name, group, idx);
    if (!n)
        return -1;
    return __CoreConfigSetString(n, value, mode);
}

int __CoreConfigSetString(PEDIFCONF pEDifConfig, const char *value, uint8_t mode)
{
    if (!pEDifConfig)
        return -1;
    // The copy is made before the old value is freed, so a failed copy leaves the node as it was.
    // A null value clears the string.
    char *copy = nullptr;
    if (value && !(copy = dup_text(value)))
        return -1;
    CoreFree(pEDifConfig->value.sval);
    pEDifConfig->value.sval = copy;
    pEDifConfig->value.disabled = mode;
    // Only the integer types become strings; a section or comment node keeps its type and just
    // carries the text.
    if (pEDifConfig->type == EDIF_TYPE_INTEGER || pEDifConfig->type == EDIF_TYPE_INTEGER_ALT)
        pEDifConfig->type = EDIF_TYPE_STRING;
    return 1;
}

char *CoreConfigGetString(PEDIFCONF pEDifConfig)
{
    // Returns the node's own string, not a copy, so the caller must not free it or keep it past a
    // change to the node.
    return pEDifConfig && pEDifConfig->type == EDIF_TYPE_STRING ? pEDifConfig->value.sval : nullptr;
}

// -1 for a null node; otherwise the stored mode.
int CoreConfigGetDisabledMode(PEDIFCONF pEDifConfig) { return pEDifConfig ? pEDifConfig->value.disabled : -1; }

int CoreConfigSetDisabledMode(PEDIFCONF pEDifConfig, uint8_t mode)
{
    if (!pEDifConfig)
        return -1;
    pEDifConfig->value.disabled = mode;
    return 1;
}

int __configSetComment(PEDIFCONF pEDifConfig, const char *value)
{
    if (!pEDifConfig || pEDifConfig->type != EDIF_TYPE_COMMENT)
        return -1;
    char *copy = nullptr;
    if (value && !(copy = dup_text(value)))
        return -1;
    CoreFree(pEDifConfig->value.sval);
    pEDifConfig->value.sval = copy;
    return 1;
}

int configSetComment(PEDIFCONF pEDifConfig, const char *name, const char *value, int16_t group)
{
    // The search uses index 0, so after a resync only the head node can match.
    return __CoreConfigSetString(configSearch(pEDifConfig, name, group, 0), value, EDIF_ACTIVE);
}

int configGetOption(PEDIFCONF pEDifConfig, uint16_t option)
{
    // Every bit of option must be set; option 0 gives 1 for any node.
    return pEDifConfig && (pEDifConfig->options & option) == option ? 1 : 0;
}

int configSetOption(PEDIFCONF pEDifConfig, uint16_t option, int flag)
{
    if (!pEDifConfig)
        return -1;
    // Example: options 0x3 with option 0x1 cleared becomes 0x2.
    if (flag)
        pEDifConfig->options = static_cast<uint16_t>(pEDifConfig->options | option);
    else
        pEDifConfig->options = static_cast<uint16_t>(pEDifConfig->options & ~option);
    return 1;
}

// ---------------------------------------------------------------------------
// Character and keyword tests.

int CoreIsCommentChar(char c) { return c == '!' || c == '#'; }
int CoreIsLeftBraceChar(char c) { return c == '{'; }
int CoreIsRightBraceChar(char c) { return c == '}'; }
// NUL is checked first because strchr also finds the terminating NUL, which would make '\0' count
// as a delimiter.
int CoreIsDelimiterChar(char c) { return c != '\0' && std::strchr(" '()[]=;{}", c) != nullptr; }
int CoreIsOperatorChar(char c) { return c != '\0' && std::strchr("!%*+-/<>^", c) != nullptr; }
int CoreIsAssignmentChar(char c) { return c == '='; }

int CoreIsAuthElsGroupStr(const char *str) { return keyword_in(str, {"auth-els"}); }
int CoreIsDisabledRemotesGroupStr(const char *str) { return keyword_in(str, {"disabled_remotes"}); }
int CoreIsRekeyConfigGroupStr(const char *str) { return keyword_in(str, {"rekey_config"}); }
int CoreIsSharedSecretConfigGroupStr(const char *str) { return keyword_in(str, {"shared_secret_config"}); }
int CoreIsAlgorithmConfigGroupStr(const char *str) { return keyword_in(str, {"algorithm_config"}); }
int CoreIsRemoteMemberGroupStr(const char *str) { return contains(str, "remote_") ? 1 : 0; }

int CoreIsRekeyMemberGroupStr(const char *str)
{
    // "rekey_time" and "reauth_rekey_jitter" contain "rekey_" but are rekey config members, and
    // classify tests this function first.
    return contains(str, "rekey_") && !keyword_in(str, {"rekey_time", "reauth_rekey_jitter"}) ? 1 : 0;
}

int CoreIsSharedSecretGroupStr(const char *str) { return contains(str, "shared_secret_") ? 1 : 0; }
int CoreIsAuthElsMemberGroupStr(const char *str) { return keyword_in(str, {"load", "vmware"}); }
int CoreIsDisabledRemoteGroupMemberStr(const char *str) { return keyword_in(str, {"wwpn", "wwpn_separator"}); }

int CoreIsRekeyConfigGroupMemberStr(const char *str)
{
    return keyword_in(str, {"reauth_time", "rekey_time", "disable_encryption", "reauth_rekey_jitter",
                            "ike_auth_direct_child", "override_lower_limits"});
}

int CoreIsSharedSecretGroupMemberStr(const char *str) { return keyword_in(str, {"shared_secret"}); }
int CoreIsAlgorithmConfigGroupMemberStr(const char *str) { return keyword_in(str, {"esp_proposal", "ike_proposal"}); }
int CoreIsAlgorithmConfigGroupMemberEspStr(const char *str) { return keyword_in(str, {"esp_proposal"}); }
int CoreIsAlgorithmConfigGroupMemberIkeStr(const char *str) { return keyword_in(str, {"ike_proposal"}); }

// ---------------------------------------------------------------------------
// Text tests and helpers.

namespace {

template <typename F>
int every_char(const char *str, F &&ok)
{
    // A null string gives 0, while an empty string gives 1 because there is no character to fail
    // the test.
    if (!str)
        return 0;
    for (const char *p = str; *p; ++p)
        if (!ok(static_cast<unsigned char>(*p)))
            return 0;
    return 1;
}

} // namespace

int CoreIsEmptyStr(const char *str)
{
    return every_char(str, [](unsigned char c) { return std::isspace(c) != 0; });
}

int CoreIsIntegerStr(const char *str)
{
    return every_char(str, [](unsigned char c) { return std::isdigit(c) || std::isspace(c); });
}

int CoreIsHexaDecimalStr(const char *str)
{
    return every_char(str, [](unsigned char c) { return std::isxdigit(c) || std::isspace(c); });
}

int CoreIsCommentStr(const char *str) { return str && std::strpbrk(str, "!#") ? 1 : 0; }

char *CoreLTrim(char *str)
{
    if (!str)
        return nullptr;
    // Moves the text, with its terminator, to the front of the same buffer, so the caller's
    // pointer stays valid.
    size_t skip = std::strspn(str, " \t");
    if (skip)
        std::memmove(str, str + skip, std::strlen(str + skip) + 1);
    return str;
}

char *CoreRTrim(char *str)
{
    if (!str)
        return nullptr;
    size_t n = std::strlen(str);
    // Only blanks and tabs are removed, not carriage returns.
    while (n > 0 && (str[n - 1] == ' ' || str[n - 1] == '\t'))
        --n;
    str[n] = '\0';
    return str;
}

char *CoreTrim(char *str)
{
    // Trimming the right first leaves an all-blank string empty, so the left trim is skipped.
    CoreRTrim(str);
    if (str && *str)
        CoreLTrim(str);
    return str;
}

char *CoreGetSubString(const char *str, int left, int right)
{
    if (!str || left < 0)
        return nullptr;
    size_t len = std::strlen(str);
    size_t from = static_cast<size_t>(left);
    size_t count = 0;
    // right is inclusive and clamped to the end: ("abcdef", 2, 4) gives "cde", (…, 2, 99) gives
    // "cdef", and right < left gives an empty string.
    if (right >= left && from < len)
        count = std::min(static_cast<size_t>(right) + 1, len) - from;
    char *out = static_cast<char *>(CoreZMalloc(count + 1));
    if (out && count)
        std::memcpy(out, str + from, count);
    return out;
}

int CoreGetRemoteNameID(const char *str)
{
    // The number is read from just after the first '_', so "remote_7" gives 7 and "remote_x" gives
    // -1.
    const char *us = str ? std::strchr(str, '_') : nullptr;
    if (!us)
        return -1;
    const char *p = us + 1;
    long v = 0;
    size_t digits = 0;
    while (std::isdigit(static_cast<unsigned char>(p[digits]))) {
        // Once the next digit would go past INT_MAX, the value stays at INT_MAX, so a long digit
        // run gives INT_MAX rather than wrapping.
        if (v <= INT_MAX / 10)
            v = v * 10 + (p[digits] - '0');
        else
            v = INT_MAX;
        ++digits;
    }
    if (digits == 0)
        return -1;
    return static_cast<int>(std::min<long>(v, INT_MAX));
}

char *CoreGetRemotePortWWN(char *str)
{
    // Cuts the caller's text at its first '=' in place; null is returned in every case.
    if (str) {
        char *eq = std::strchr(str, '=');
        if (eq)
            *eq = '\0';
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Adapter test.

int CoreIsAdapterWithEncryption(const SDMDevice *pDevice)
{
    if (!pDevice)
        return 0;
    uint16_t ssvid = pDevice->DeviceChipProperty.SubVendorID;
    uint16_t ssdid = pDevice->DeviceChipProperty.SubSystemID;
    CoreLogMessage(CORE_LOG_DEBUG, "CoreIsAdapterWithEncryption: SSVID/SSDID=0x%04x/0x%04x DeviceTRC=0x%04x", ssvid,
                   ssdid, static_cast<unsigned>(CoreGetTRCType(pDevice)));
    // The adapter counts only when both its subvendor ID and subsystem ID match the same entry in
    // dv_edif_boards.
    for (const dv_board &b : dv_edif_boards)
        if (b.ssvid == ssvid && b.ssdid == ssdid)
            return 1;
    return 0;
}
