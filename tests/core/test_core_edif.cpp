// The EDIF configuration list: reading small hand-made files into nodes,
// writing each node form back byte for byte, the list operations, searches
// and setters, the parser's text tests and the encrypting-board test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/core/core_edif.h"
#include "common/core/core_runtime.h"
#include "common/core/sdm_device.h"
#include "sdmapi/dv_ids.h"
#include "tests/core/core_test_support.h"

namespace {

using coretest::FakeOs;
using coretest::list_dir;
using coretest::read_file;
using coretest::ScratchDir;
using coretest::write_file;

// What a test checks of a node.
struct Node {
    // Copied from the node's name, so every node the list holds needs a non-null name.
    std::string name;
    // The group number the reader gave the node. In the tables, 0 is before any keyword, 1 is
    // auth-els, 2 is disabled_remotes, 3 is a remote entry, 4 is rekey_config, 5 is a rekey entry,
    // 6 is shared_secret_config, 7 is a shared secret entry, 8 is algorithm_config and 9 is its
    // members.
    int group;
    // The node type as a plain number. The tables use 1 for keywords and braces, 2 for integers, 4
    // for strings and 5 for comments.
    int type;
    std::string value;  // "%d" for integers, the text for strings, "" for none
    // Read from value.disabled. The tables expect 0 for active settings, 1 for commented-out
    // settings and comments, and 2 for vmware.
    int disabled;
    // The tables expect the number after the underscore only on remote entry names, such as 7 for
    // remote_7, and 0 everywhere else, including rekey_1.
    int nameid;
};

// An integer node is printed in decimal. Every other type reads the string member, and a null
// string becomes "", so sections, braces and comments compare as empty values.
std::string value_of(const EDIFCONF &n)
{
    if (n.type == EDIF_TYPE_INTEGER)
        return std::to_string(n.value.ival);
    return n.value.sval ? n.value.sval : "";
}

// Lets EXPECT_EQ compare whole vectors of nodes; all six fields must match.
bool operator==(const Node &a, const Node &b)
{
    return a.name == b.name && a.group == b.group && a.type == b.type && a.value == b.value &&
           a.disabled == b.disabled && a.nameid == b.nameid;
}

// gtest prints mismatching nodes in this form, for example {load g1 t2 '1' d0 id0}.
std::ostream &operator<<(std::ostream &os, const Node &n)
{
    return os << "{" << n.name << " g" << n.group << " t" << n.type << " '" << n.value << "' d" << n.disabled
              << " id" << n.nameid << "}";
}

// Walks next pointers from the head until null, so an empty list gives an empty vector.
std::vector<Node> nodes_of(PEDIFCONF list)
{
    std::vector<Node> out;
    for (PEDIFCONF n = list; n; n = n->next)
        out.push_back({n->name, n->group, n->type, value_of(*n), n->value.disabled, n->nameid});
    return out;
}

// Each test gets its own scratch directory and a FakeOs rooted there, and the destructor frees
// whatever list the test left behind.
class Edif : public testing::Test {
protected:
    // ListOperations shows that destroying sets the head to null, so a test that already destroyed
    // its list leaves nothing for this second call to free.
    ~Edif() override { CoreEDifConfigDestroyList(&list); }

    // Reads `text` as a file; the result of the read.
    int read(const std::string &text)
    {
        // Every read overwrites the same edif.conf, so a test can read several texts in a row.
        write_file(dir.file("edif.conf"), text);
        // The list is replaced by the new file's nodes, not appended to. The result is 1 on
        // success, -2 when the path can't be read as a file (the list is kept), and -1 when a line
        // is too long (the list becomes null).
        return CoreEDifConfigCreateListFromFile(&list, dir.file("edif.conf").c_str());
    }
    // The list written out.
    std::string written()
    {
        // A failed write is recorded as a test failure, and the text returned is then whatever
        // out.conf already held.
        EXPECT_EQ(CoreEDifConfigWriteToFile(list, dir.file("out.conf").c_str()), 1);
        return read_file(dir.file("out.conf"));
    }
    // Steps position nodes from the head. It gives null when the list is shorter, but callers
    // dereference the result directly, so position must be inside the list.
    PEDIFCONF at(int position)
    {
        PEDIFCONF n = list;
        while (n && position-- > 0)
            n = n->next;
        return n;
    }

    // Declared before os, so the directory exists when os is built from its path.
    ScratchDir dir;
    // WriteResults sets its write_hook and rename_error to make the writer's file operations fail.
    FakeOs os{dir.str()};
    // Starts null, so the first read builds a list from nothing.
    PEDIFCONF list = nullptr;
};

// Every group, with the braces where the file puts them.
const char kAllGroups[] =
    "# top comment\n"
    "auth-els\n"
    "{\n"
    "  load = 1\n"
    "\tvmware = abc\n"
    "  disabled_remotes\n"
    "  {\n"
    "    remote_1\n"
    "    {\n"
    "      wwpn = 21:00:00:0e:1e:00:00:01\n"
    "    }\n"
    "  }\n"
    "  rekey_config\n"
    "  {\n"
    "    rekey_1\n"
    "    {\n"
    "      reauth_time = 10\n"
    "    }\n"
    "  }\n"
    "  shared_secret_config\n"
    "  {\n"
    "    shared_secret_1\n"
    "    {\n"
    "      shared_secret = s3cret\n"
    "    }\n"
    "  }\n"
    "  algorithm_config\n"
    "  {\n"
    "    esp_proposal = aes256\n"
    "  }\n"
    "}\n";

// The same as the writer lays it out. The brace that closes the disabled
// remotes still belongs to the remote entries' group: only that brace leaves
// it, so it takes their indentation.
const char kAllGroupsWritten[] =
    "# top comment\n"
    "auth-els\n"
    "{\n"
    "   load = 1\n"
    "   vmware = abc\n"
    "   disabled_remotes\n"
    "   {\n"
    "      remote_1\n"
    "      {\n"
    "            wwpn = 21:00:00:0e:1e:00:00:01\n"
    "      }\n"
    "      }\n"
    "   rekey_config\n"
    "   {\n"
    "      rekey_1\n"
    "      {\n"
    "            reauth_time = 10\n"
    "      }\n"
    "   }\n"
    "   shared_secret_config\n"
    "   {\n"
    "      shared_secret_1\n"
    "      {\n"
    "            shared_secret = s3cret\n"
    "      }\n"
    "   }\n"
    "   algorithm_config\n"
    "   {\n"
    "      esp_proposal = aes256\n"
    "   }\n"
    "}\n"
    "\n";

// Checks the reader's node for every line and brace of the sample file, together with its index
// and the list size.
TEST_F(Edif, ReadsEveryGroup)
{
    ASSERT_EQ(read(kAllGroups), 1);
    // The closing braces follow different rules. The brace that closes remote_1 and the brace that
    // closes disabled_remotes both keep group 3, while rekey_config's closing brace returns to
    // group 4. Only remote_1 gets a nameid.
    const std::vector<Node> want = {
        {"# top comment", 0, 5, "", 1, 0},
        {"auth-els", 1, 1, "", 0, 0},
        {"{", 1, 1, "", 0, 0},
        {"load", 1, 2, "1", 0, 0},
        {"vmware", 1, 4, "abc", 2, 0},
        {"disabled_remotes", 2, 1, "", 0, 0},
        {"{", 2, 1, "", 0, 0},
        {"remote_1", 3, 1, "", 0, 1},
        {"{", 3, 1, "", 0, 0},
        {"wwpn", 3, 4, "21:00:00:0e:1e:00:00:01", 0, 0},
        {"}", 3, 1, "", 0, 0},
        {"}", 3, 1, "", 0, 0},
        {"rekey_config", 4, 1, "", 0, 0},
        {"{", 4, 1, "", 0, 0},
        {"rekey_1", 5, 1, "", 0, 0},
        {"{", 5, 1, "", 0, 0},
        {"reauth_time", 5, 2, "10", 0, 0},
        {"}", 5, 1, "", 0, 0},
        {"}", 4, 1, "", 0, 0},
        {"shared_secret_config", 6, 1, "", 0, 0},
        {"{", 6, 1, "", 0, 0},
        {"shared_secret_1", 7, 1, "", 0, 0},
        {"{", 7, 1, "", 0, 0},
        {"shared_secret", 7, 4, "s3cret", 0, 0},
        {"}", 7, 1, "", 0, 0},
        {"}", 6, 1, "", 0, 0},
        {"algorithm_config", 8, 1, "", 0, 0},
        {"{", 8, 1, "", 0, 0},
        {"esp_proposal", 9, 4, "aes256", 0, 0},
        {"}", 9, 1, "", 0, 0},
        {"}", 1, 1, "", 0, 0},
    };
    EXPECT_EQ(nodes_of(list), want);
    // The reader numbers idx from 0 in list order, so each node's idx equals its position.
    int i = 0;
    for (PEDIFCONF n = list; n; n = n->next, ++i)
        EXPECT_EQ(n->idx, i);
    // The size counts every node, braces and comments included: 31.
    EXPECT_EQ(configGetConfigListSize(list), 31);
}

// The written form is a fixed point: reading it back and writing again gives the same bytes. The
// writer indents members by 3 per level, except members inside remote, rekey and shared secret
// entries, which get 12 blanks, and it adds one empty line at the end.
TEST_F(Edif, CanonicalFileWritesBackUnchanged)
{
    ASSERT_EQ(read(kAllGroups), 1);
    EXPECT_EQ(written(), kAllGroupsWritten);
    ASSERT_EQ(read(kAllGroupsWritten), 1);
    EXPECT_EQ(written(), kAllGroupsWritten);
}

// A single-file reading case: its trace label, the file text, the nodes expected, and optionally
// the exact written form.
struct LineCase {
    const char *name;
    const char *text;
    std::vector<Node> nodes;
    // Cases whose written form is not fixed, such as comments with no indentation check, leave
    // this null.
    const char *out;  // nullptr: not checked
};

// Every written form ends in "\n\n", the writer's final empty line. A disabled setting is written
// behind "# " even when the file used "!". Only the last of several values is kept, as in
// "reauth_time = 10 20", which gives 20. Digits too large for an integer become a type 4 string.
TEST_F(Edif, LineForms)
{
    // A keyword alone fixes the group even with no enclosing section: "rekey_1" on its own is
    // group 5. An assignment with no value, "load =", becomes an empty string written as "load = "
    // with its trailing blank. A word under group 0 or 1, such as "yes", is written at column 0.
    const LineCase cases[] = {
        {"a comment line without '=' is one node at its group's indentation",
         "rekey_1\n# keep this, please\n",
         {{"rekey_1", 5, 1, "", 0, 0}, {"# keep this, please", 5, 5, "", 1, 0}},
         "      rekey_1\n            # keep this, please\n\n"},
        {"a rekey setting behind '#' is a disabled value",
         "rekey_1\n# reauth_time = 10\n",
         {{"rekey_1", 5, 1, "", 0, 0}, {"reauth_time", 5, 2, "10", 1, 0}},
         "      rekey_1\n            # reauth_time = 10\n\n"},
        {"every value of a commented-out setting stays disabled",
         "# reauth_time = 10 20\nrekey_time = 5\n",
         {{"reauth_time", 5, 2, "20", 1, 0}, {"rekey_time", 5, 2, "5", 0, 0}},
         "            # reauth_time = 20\n            rekey_time = 5\n\n"},
        {"a wwpn behind '!' is a disabled value",
         "remote_2\n! wwpn = 21:00:00:0e:1e:00:00:09\n",
         {{"remote_2", 3, 1, "", 0, 2}, {"wwpn", 3, 4, "21:00:00:0e:1e:00:00:09", 1, 0}},
         "      remote_2\n            # wwpn = 21:00:00:0e:1e:00:00:09\n\n"},
        {"vmware keeps mode 2",
         "vmware = yes\n",
         {{"vmware", 1, 4, "yes", 2, 0}},
         "   vmware = yes\n\n"},
        {"load behind a comment character is one comment node",
         "# load = 1\n",
         {{"# load = 1", 1, 5, "", 1, 0}},
         "   # load = 1\n\n"},
        {"load with a trailing comment is one comment node",
         "load = 1 # off\n",
         {{"load = 1 # off", 1, 5, "", 1, 0}},
         nullptr},
        {"shared_secret behind a comment character",
         "shared_secret_1\n#shared_secret = x\n",
         {{"shared_secret_1", 7, 1, "", 0, 0}, {"#shared_secret = x", 7, 5, "", 1, 0}},
         "      shared_secret_1\n            #shared_secret = x\n\n"},
        {"proposals behind a comment character",
         "# esp_proposal = a\n! ike_proposal = b\n",
         {{"# esp_proposal = a", 9, 5, "", 1, 0}, {"! ike_proposal = b", 9, 5, "", 1, 0}},
         nullptr},
        {"a rekey entry name with a comment is one comment node",
         "rekey_2 # spare\n",
         {{"rekey_2 # spare", 5, 5, "", 1, 0}},
         nullptr},
        {"digits that do not fit stay text",
         "reauth_time = 99999999999\n",
         {{"reauth_time", 5, 4, "99999999999", 0, 0}},
         "            reauth_time = 99999999999\n\n"},
        {"a word with no name before it is a line of its own",
         "stray\n",
         {{"stray", 0, 1, "", 0, 0}},
         "stray\n\n"},
        {"braces on a keyword's line are nodes of their own, written once",
         "remote_7 { wwpn = x }\n",
         {{"remote_7", 3, 1, "", 0, 7}, {"{", 3, 1, "", 0, 0}, {"wwpn", 3, 4, "x", 0, 0}, {"}", 3, 1, "", 0, 0}},
         "      remote_7\n      {\n            wwpn = x\n      }\n\n"},
        {"a line that turns out to be a comment is one node",
         "remote_1\nx { load = 1 # off\nplain # words\n",
         {{"remote_1", 3, 1, "", 0, 1}, {"x { load = 1 # off", 1, 5, "", 1, 0}, {"plain # words", 1, 5, "", 1, 0}},
         nullptr},
        {"a value belongs to the member on its own line",
         "vmware = 0\nyes\nload =\n2#x\n",
         {{"vmware", 1, 2, "0", 2, 0}, {"yes", 1, 1, "", 0, 0}, {"load", 1, 4, "", 0, 0}, {"2#x", 1, 1, "", 0, 0}},
         "   vmware = 0\nyes\n   load = \n2#x\n\n"},
        {"tabs part words like blanks",
         "wwpn\t=\tx\ty\n",
         {{"wwpn", 3, 4, "y", 0, 0}},
         nullptr},
        {"blank lines and CR line ends",
         "\n   \t\nload = 2\r\n",
         {{"load", 1, 2, "2", 0, 0}},
         nullptr},
    };
    // SCOPED_TRACE tags each failure with the case name. The ASSERT on the read result ends the
    // whole test at the first case that fails to read.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(read(c.text), 1);
        EXPECT_EQ(nodes_of(list), c.nodes);
        if (c.out) {
            EXPECT_EQ(written(), c.out);
        }
    }
}

// Shows that the reader's parsing state is reset for each file and carried over within a file.
TEST_F(Edif, EachFileStartsFromAFreshState)
{
    // The first file ends inside a rekey entry with its braces open.
    ASSERT_EQ(read("rekey_config\n{\nrekey_1\n{\n"), 1);
    // If the open rekey entry from the first file carried over, the top comment would not be group
    // 0 and remote_1 would not land in group 3.
    ASSERT_EQ(read("# first line\nremote_1\n{\n}\n"), 1);
    const std::vector<Node> want = {
        {"# first line", 0, 5, "", 1, 0},
        {"remote_1", 3, 1, "", 0, 1},
        {"{", 3, 1, "", 0, 0},
        {"}", 3, 1, "", 0, 0},
    };
    EXPECT_EQ(nodes_of(list), want);
    // The new list is numbered from 0 again, not continuing from the first file's nodes.
    EXPECT_EQ(at(3)->idx, 3);
    // Within one file the state carries from line to line.
    ASSERT_EQ(read("disabled_remotes\n{\nremote_1\n{\n}\n}\n# after\n"), 1);
    EXPECT_EQ(at(6)->group, EDIF_GROUP_DISABLED_REMOTES);
}

// Covers the read results for unreadable paths and for lines at and just past EDIF_LINE_MAX.
TEST_F(Edif, ReadResults)
{
    ASSERT_EQ(read("load = 1\n"), 1);
    // A missing file and a directory leave the list as it was.
    EXPECT_EQ(CoreEDifConfigCreateListFromFile(&list, dir.file("missing.conf").c_str()), -2);
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_EQ(CoreEDifConfigCreateListFromFile(&list, dir.file("sub").c_str()), -2);
    // The list from the earlier successful read is still there with its single node, after both -2
    // results.
    EXPECT_EQ(configGetConfigListSize(list), 1);

    // The longest line is taken whole, to its last character, with or
    // without a line end.
    const std::string longest = "shared_secret = " + std::string(EDIF_LINE_MAX - 16, 'k');
    ASSERT_EQ(longest.size(), EDIF_LINE_MAX);
    ASSERT_EQ(read("shared_secret_1\n" + longest + "\n"), 1);
    EXPECT_EQ(value_of(*at(1)), std::string(EDIF_LINE_MAX - 16, 'k'));
    ASSERT_EQ(read("shared_secret_1\n" + longest), 1);
    EXPECT_EQ(value_of(*at(1)), std::string(EDIF_LINE_MAX - 16, 'k'));
    // One character more is refused, not cut into two lines; the blanks
    // around a line do not count.
    EXPECT_EQ(read("load = 1\n" + longest + "k\nload = 2\n"), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(read(longest + "k"), -1);
    // Leading and trailing blanks and tabs are trimmed before the length check, so this padded
    // line still fits.
    ASSERT_EQ(read("shared_secret_1\n \t " + longest + " \t\n"), 1);
    EXPECT_EQ(value_of(*at(1)), std::string(EDIF_LINE_MAX - 16, 'k'));
}

// The writer refuses any line the reader would reject, leaving the target file untouched.
TEST_F(Edif, WriterMakesNoLineItCannotReadBack)
{
    // A comment as long as a line may be gains only indentation.
    const std::string comment = "# " + std::string(EDIF_LINE_MAX - 2, 'c');
    // The reader's length check excludes indentation, so the 12 blanks added for a rekey member do
    // not push this comment past the limit.
    ASSERT_EQ(read("rekey_1\n" + comment + "\n"), 1);
    EXPECT_EQ(written(), "      rekey_1\n            " + comment + "\n\n");
    // A setting written without blanks around "=" would come back longer
    // than a line may be: the old file stays.
    const std::string setting = "shared_secret=" + std::string(EDIF_LINE_MAX - 14, 's');
    ASSERT_EQ(read("shared_secret_1\n" + setting + "\n"), 1);
    write_file(dir.file("out.conf"), "old\n");
    EXPECT_EQ(CoreEDifConfigWriteToFile(list, dir.file("out.conf").c_str()), -1);
    EXPECT_EQ(read_file(dir.file("out.conf")), "old\n");
}

// The expected output, without the final empty line, for one node of each form in a group. The
// forms are: a section with the brace option, a section without it, an active integer, a disabled
// integer, an active string, a disabled string and a comment.
struct WriteCase {
    int group;
    const char *sectionBrace, *section, *integer, *integerD, *string, *stringD, *comment;
};

// Sections of groups 0 and 1 start at column 0. Sections of groups 2, 4, 6, 8 and 9 start at
// column 3, and those of groups 3, 5 and 7 at column 6. Group 9 never gets a brace, and group 12
// writes only the name. Disabled values get "# " only in groups 3, 4, 5, 7, 8 and 9, and group 7
// drops the blanks, giving "# x=v".
TEST_F(Edif, WriterForms)
{
    const WriteCase cases[] = {
        {0, "x\n{\n", "x\n", "x = 5\n", "x = 5\n", "x = v\n", "x = v\n", "c\n"},
        {1, "x\n{\n", "x\n", "   x = 5\n", "   x = 5\n", "   x = v\n", "   x = v\n", "   c\n"},
        {2, "   x\n   {\n", "   x\n", "      x = 5\n", "      x = 5\n", "      x = v\n", "      x = v\n", "      c\n"},
        {6, "   x\n   {\n", "   x\n", "      x = 5\n", "      x = 5\n", "      x = v\n", "      x = v\n", "      c\n"},
        {4, "   x\n   {\n", "   x\n", "      x = 5\n", "      # x = 5\n", "      x = v\n", "      # x = v\n",
         "      c\n"},
        {8, "   x\n   {\n", "   x\n", "      x = 5\n", "      # x = 5\n", "      x = v\n", "      # x = v\n",
         "      c\n"},
        {9, "   x\n", "   x\n", "      x = 5\n", "      # x = 5\n", "      x = v\n", "      # x = v\n", "      c\n"},
        {3, "      x\n      {\n", "      x\n", "            x = 5\n", "            # x = 5\n", "            x = v\n",
         "            # x = v\n", "            c\n"},
        {5, "      x\n      {\n", "      x\n", "            x = 5\n", "            # x = 5\n", "            x = v\n",
         "            # x = v\n", "            c\n"},
        {7, "      x\n      {\n", "      x\n", "            x = 5\n", "            # x = 5\n", "            x = v\n",
         "            # x=v\n", "            c\n"},
        {12, "            x\n", "            x\n", "            x\n", "            x\n", "            x\n",
         "            x\n", "            c\n"},
    };
    // Each call builds a fresh one-node list. The setters find the node by name, group and index,
    // so the index 0 given to configAdd must match the 0 passed to the setter. SettersAndOptions
    // shows that a wrong index returns -1.
    auto one = [&](int group, int type, uint8_t disabled, bool brace) {
        CoreEDifConfigDestroyList(&list);
        EXPECT_EQ(configAdd(&list, type == EDIF_TYPE_COMMENT ? "c" : "x", int16_t(group), int16_t(type), 0), 1);
        if (type == EDIF_TYPE_INTEGER) {
            EXPECT_EQ(CoreEDifConfigSetInteger(list, "x", 5, int16_t(group), 0, disabled), 1);
        }
        if (type == EDIF_TYPE_STRING) {
            EXPECT_EQ(CoreEDifConfigSetString(list, "x", "v", int16_t(group), 0, disabled), 1);
        }
        // The brace option is set on the single node. Without a brace, a section is written as its
        // name line alone.
        configSetOption(list, EDIF_OPTION_BRACE, brace);
        std::string out = written();
        // Every write ends with one empty line. It is stripped here so the table entries stay
        // bare.
        EXPECT_EQ(out.back(), '\n');  // the final empty line
        return out.substr(0, out.size() - 1);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("group " + std::to_string(c.group));
        EXPECT_EQ(one(c.group, EDIF_TYPE_SECTION, 0, true), c.sectionBrace);
        EXPECT_EQ(one(c.group, EDIF_TYPE_SECTION, 0, false), c.section);
        EXPECT_EQ(one(c.group, EDIF_TYPE_INTEGER, 0, false), c.integer);
        EXPECT_EQ(one(c.group, EDIF_TYPE_INTEGER, 1, false), c.integerD);
        EXPECT_EQ(one(c.group, EDIF_TYPE_STRING, 0, false), c.string);
        EXPECT_EQ(one(c.group, EDIF_TYPE_STRING, 1, false), c.stringD);
        EXPECT_EQ(one(c.group, EDIF_TYPE_COMMENT, 1, false), c.comment);
        // A node of type EDIF_TYPE_INTEGER_ALT writes nothing in any group, only the final empty
        // line.
        EXPECT_EQ(one(c.group, EDIF_TYPE_INTEGER_ALT, 0, false), "");
    }

    // Integer names, and comments of groups 0 and 1, lose their leading blanks.
    CoreEDifConfigDestroyList(&list);
    // The section is turned into an integer of group 2 by the next call, so " \tn" is written
    // trimmed as "      n = 3".
    configAdd(&list, " \tn", 2, EDIF_TYPE_SECTION, 0);
    CoreEDifConfigSetInteger(list, " \tn", 3, 2, 0, 0);
    configAdd(&list, "  c0", 0, EDIF_TYPE_COMMENT, 1);
    configAdd(&list, "  c1", 1, EDIF_TYPE_COMMENT, 2);
    // A group 2 comment keeps its own two leading blanks after the 6-blank indentation, giving 8
    // blanks before c2. A group 0 comment and a group 1 comment both lose theirs.
    configAdd(&list, "  c2", 2, EDIF_TYPE_COMMENT, 3);
    EXPECT_EQ(written(), "      n = 3\nc0\n   c1\n        c2\n\n");
}

// Covers the writer's results and what it leaves on disk after each failure.
TEST_F(Edif, WriteResults)
{
    const std::string target = dir.file("keep.conf");
    write_file(target, "old\n");
    // A null list returns 0 and leaves an existing target as it was.
    EXPECT_EQ(CoreEDifConfigWriteToFile(nullptr, target.c_str()), 0);
    EXPECT_EQ(read_file(target), "old\n");

    configAdd(&list, "load", 1, EDIF_TYPE_SECTION, 0);
    // A path whose directory is missing fails with -1.
    EXPECT_EQ(CoreEDifConfigWriteToFile(list, dir.file("no/such/dir.conf").c_str()), -1);

    // A failed write leaves the old file whole and no stray file behind.
    os.write_hook = [](int, const void *, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(CoreEDifConfigWriteToFile(list, target.c_str()), -1);
    os.write_hook = nullptr;
    os.rename_error = [](const std::string &, const std::string &) { return EXDEV; };
    EXPECT_EQ(CoreEDifConfigWriteToFile(list, target.c_str()), -1);
    os.rename_error = nullptr;
    EXPECT_EQ(read_file(target), "old\n");
    // Only keep.conf is left after both failures, so any file the writer created on the way must
    // have been removed. This listing is taken before the link is made.
    EXPECT_EQ(list_dir(dir.str()), (std::vector<std::string>{"keep.conf"}));

    // A link is neither followed nor replaced.
    std::filesystem::create_symlink("keep.conf", dir.file("link.conf"));
    // Writing through the link is refused with -1. The link itself and the file it names are both
    // left unchanged.
    EXPECT_EQ(CoreEDifConfigWriteToFile(list, dir.file("link.conf").c_str()), -1);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.conf")));
    EXPECT_EQ(read_file(target), "old\n");

    // A new file is its owner's alone; an existing one keeps its mode.
    EXPECT_EQ(CoreEDifConfigWriteToFile(list, dir.file("new.conf").c_str()), 1);
    EXPECT_EQ(std::filesystem::status(dir.file("new.conf")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Setting group read first shows that replacing an existing file keeps its mode, 0640 here,
    // rather than falling back to 0600.
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    EXPECT_EQ(CoreEDifConfigWriteToFile(list, target.c_str()), 1);
    // A single group 1 section is written at column 0, followed by the final empty line.
    EXPECT_EQ(read_file(target), "load\n\n");
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// Covers adding, pushing, inserting, deleting and renumbering nodes, plus size and destroy.
TEST_F(Edif, ListOperations)
{
    // A null name or a null list pointer is refused with 0.
    EXPECT_EQ(configAdd(&list, nullptr, 0, 1, 0), 0);
    EXPECT_EQ(configAdd(nullptr, "a", 0, 1, 0), 0);
    ASSERT_EQ(configAdd(&list, "a", 0, EDIF_TYPE_SECTION, 0), 1);
    // configAdd appends at the tail and takes nameid 12 from the name's digits.
    ASSERT_EQ(configAdd(&list, "remote_12", 3, EDIF_TYPE_SECTION, 1), 1);
    // A comment node is disabled when added, whatever the caller passes.
    ASSERT_EQ(configAdd(&list, "# c", 0, EDIF_TYPE_COMMENT, 2), 1);
    EXPECT_EQ(at(1)->nameid, 12);
    EXPECT_EQ(at(2)->value.disabled, EDIF_DISABLED);

    PEDIFCONF first = list;
    // configPush makes the new node the head and returns the previous head.
    EXPECT_EQ(configPush(&list, "p", 0, EDIF_TYPE_SECTION, 9), first);
    EXPECT_STREQ(list->name, "p");
    EXPECT_EQ(list->next, first);

    // configInsert links the new node right after the given node and returns it. A null node or a
    // null name gives null.
    PEDIFCONF inserted = configInsert(first, "i", 0, EDIF_TYPE_SECTION, 8);
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(first->next, inserted);
    EXPECT_STREQ(inserted->next->name, "remote_12");
    EXPECT_EQ(configInsert(nullptr, "i", 0, 1, 0), nullptr);
    EXPECT_EQ(configInsert(first, nullptr, 0, 1, 0), nullptr);

    // p a i remote_12 "# c"
    CoreEDifConfigResyncList(list);
    EXPECT_EQ(at(4)->idx, 4);
    // The node at idx 2 is unlinked and returned.
    PEDIFCONF gone = configDelete(list, nullptr, 0, 2);
    ASSERT_EQ(gone, inserted);
    // Cut before destroying it; otherwise destroying would also free remote_12 and everything
    // after it in the live list.
    gone->next = nullptr;  // still points into the list
    EXPECT_EQ(configGetConfigListSize(list), 4);
    EXPECT_STREQ(at(2)->name, "remote_12");
    CoreEDifConfigDestroyList(&gone);
    // The first node is handed back but stays linked.
    PEDIFCONF head = configDelete(list, nullptr, 0, 0);
    EXPECT_EQ(head, list);
    EXPECT_EQ(configGetConfigListSize(list), 4);
    EXPECT_EQ(configDelete(list, nullptr, 0, 42), nullptr);

    CoreEDifConfigDestroyList(&list);
    EXPECT_EQ(list, nullptr);
    // A null list has size 0.
    EXPECT_EQ(configGetConfigListSize(list), 0);
}

// Each search returns a node and writes a position through its last argument.
TEST_F(Edif, Searches)
{
    ASSERT_EQ(read(kAllGroups), 1);
    struct Case {
        const char *what;
        PEDIFCONF node;
        int idx;
        int wantPosition;
        const char *wantName;
    };
    // Zeroed so a case that finds nothing still reads a defined value.
    int i[12] = {};
    // Inside a braced list, each element's initializer is evaluated before the next, so each i[k]
    // is read after the call beside it has written it. In the "(from 1)" cases the position
    // reported is one past the node returned. For example, shared_secret_1 sits at 21 but 22 is
    // written.
    const Case cases[] = {
        {"configGetGroupIndex", configGetGroupIndex(list, "rekey_config", nullptr, 4, &i[0]), i[0], 12, "rekey_config"},
        {"configSearchGroupEntry", configSearchGroupEntry(list, "remote_1", "wwpn", 3, &i[1]), i[1], 9, "wwpn"},
        {"configSearchSectionEntry", configSearchSectionEntry(list, "shared_secret_1", "shared_secret", 7, &i[2]),
         i[2], 23, "shared_secret"},
        {"disabled remotes, group 2", configGetDisabledRemotesGroupIndex(list, "disabled", nullptr, 2, &i[3]), i[3],
         6, "{"},
        {"rekey, group 4", configGetRekeyGroupIndex(list, "rekey_config", nullptr, 4, &i[4]), i[4], 13, "{"},
        {"rekey, group 5 (from 0)", configGetRekeyGroupIndex(list, nullptr, "reauth", 5, &i[5]), i[5], 16,
         "reauth_time"},
        {"shared secret, group 7 (from 1)", configGetSharedSecretGroupIndex(list, nullptr, "shared_secret_1", 7, &i[6]),
         i[6], 22, "shared_secret_1"},
        {"shared secret, group 6 (from 1)",
         configGetSharedSecretGroupIndex(list, nullptr, "shared_secret_config", 6, &i[7]), i[7], 20,
         "shared_secret_config"},
        {"algorithm, group 9 (from 1)", configGetEncryptionAlgorithmGroupIndex(list, nullptr, "esp", 9, &i[8]), i[8],
         29, "esp_proposal"},
        {"algorithm, group 8 (from 1)",
         configGetEncryptionAlgorithmGroupIndex(list, nullptr, "algorithm", 8, &i[9]), i[9], 27,
         "algorithm_config"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.node, nullptr);
        EXPECT_STREQ(c.node->name, c.wantName);
        EXPECT_EQ(c.idx, c.wantPosition);
    }
    // After the read both of these had nameid 0. The two rekey searches above leave 1 on the nodes
    // they returned, the brace at 13 and reauth_time at 16.
    EXPECT_EQ(at(13)->nameid, 1);
    EXPECT_EQ(at(16)->nameid, 1);

    // The name matches in any case, but the group and the index must both match exactly.
    EXPECT_EQ(configSearch(list, "LOAD", 1, 3), at(3));
    EXPECT_EQ(configSearch(list, "load", 1, 4), nullptr);
    EXPECT_EQ(configSearch(list, "load", 2, 3), nullptr);
    // None of the missed searches writes the position, so the sentinel -7 survives all eight.
    int unused = -7;
    const PEDIFCONF misses[] = {
        configSearchGroupEntry(list, "remote_1", "remote_1", 3, &unused),  // not a member keyword
        configSearchGroupEntry(list, "remote_9", "wwpn", 3, &unused),
        configSearchSectionEntry(list, "rekey_1", "reauth_time", 4, &unused),
        configGetDisabledRemotesGroupIndex(list, "remote_", nullptr, 5, &unused),
        configGetRekeyGroupIndex(list, "rekey_config", "rekey", 6, &unused),
        configGetSharedSecretGroupIndex(list, nullptr, "shared", 5, &unused),
        configGetEncryptionAlgorithmGroupIndex(list, nullptr, "esp", 7, &unused),
        configGetGroupIndex(nullptr, "load", nullptr, 1, &unused),
    };
    for (PEDIFCONF m : misses)
        EXPECT_EQ(m, nullptr);
    EXPECT_EQ(unused, -7);
}

// The remote number search stops at the first gap in the entry numbers.
TEST_F(Edif, RemoteNumbersStopAtTheFirstGap)
{
    ASSERT_EQ(read("disabled_remotes\n{\nremote_1\n{\n}\nremote_2\n{\n}\nremote_4\n{\n}\n}\n"), 1);
    int idx = -1;
    // In the run remote_1, remote_2, remote_4 the numbers stop at 2. The search returns remote_2
    // at position 5 and sets its nameid to 3 and its count to 2.
    PEDIFCONF n = configGetDisabledRemotesGroupIndex(list, "remote_", nullptr, 3, &idx);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "remote_2");
    EXPECT_EQ(n->nameid, 3);  // the number a new entry takes
    EXPECT_EQ(n->count, 2);
    EXPECT_EQ(idx, 5);

    // With no remote_1 the run is empty, so the search finds nothing.
    ASSERT_EQ(read("disabled_remotes\n{\nremote_2\n}\n"), 1);
    EXPECT_EQ(configGetDisabledRemotesGroupIndex(list, "remote_", nullptr, 3, &idx), nullptr);
}

// Covers checking whether a name is new in its group and whether a string value repeats.
TEST_F(Edif, GroupNamesAndDuplicateValues)
{
    ASSERT_EQ(read(kAllGroups), 1);
    // 0 means the name already exists in the group, compared without case, and 1 means it is new.
    // rekey_2 in group 5 still gives 0, and a null list gives 0.
    EXPECT_EQ(configValidateGroupName(list, "remote_1", 3), 0);
    EXPECT_EQ(configValidateGroupName(list, "REMOTE_1", 3), 0);
    EXPECT_EQ(configValidateGroupName(list, "remote_2", 3), 1);
    EXPECT_EQ(configValidateGroupName(list, "shared_secret_2", 7), 1);
    EXPECT_EQ(configValidateGroupName(list, "shared_secret_1", 7), 0);
    EXPECT_EQ(configValidateGroupName(list, "rekey_2", 5), 0);  // another group
    EXPECT_EQ(configValidateGroupName(nullptr, "remote_2", 3), 0);

    // The value matches without case, but only within the group asked for. Once node 23 is
    // disabled, it no longer counts as a duplicate.
    EXPECT_EQ(configFindDuplicateStringValue(list, "S3CRET", 7), 1);
    EXPECT_EQ(configFindDuplicateStringValue(list, "s3cret", 6), 0);
    EXPECT_EQ(configFindDuplicateStringValue(list, "other", 7), 0);
    CoreConfigSetDisabledMode(at(23), EDIF_DISABLED);
    EXPECT_EQ(configFindDuplicateStringValue(list, "s3cret", 7), 0);
}

// Covers the setters for values, comments, disabled modes and options.
TEST_F(Edif, SettersAndOptions)
{
    ASSERT_EQ(read(kAllGroups), 1);
    PEDIFCONF load = at(3), wwpn = at(9);
    // The setter finds load by name, group 1 and index 3, turns it from an integer into a string,
    // and sets the disabled mode in the same call.
    EXPECT_EQ(CoreEDifConfigSetString(list, "load", "2", 1, 3, 1), 1);
    EXPECT_EQ(load->type, EDIF_TYPE_STRING);
    EXPECT_STREQ(CoreConfigGetString(load), "2");
    EXPECT_EQ(CoreConfigGetDisabledMode(load), 1);
    // Setting an integer turns the string node into an integer, and the string accessor then gives
    // null. An index of 8 instead of 9, or an unknown name, gives -1.
    EXPECT_EQ(CoreEDifConfigSetInteger(list, "wwpn", 7, 3, 9, 0), 1);
    EXPECT_EQ(wwpn->type, EDIF_TYPE_INTEGER);
    EXPECT_EQ(wwpn->value.ival, 7);
    EXPECT_EQ(CoreConfigGetString(wwpn), nullptr);
    EXPECT_EQ(CoreEDifConfigSetInteger(list, "wwpn", 7, 3, 8, 0), -1);
    EXPECT_EQ(CoreEDifConfigSetString(list, "nope", "x", 3, 9, 0), -1);

    wwpn->type = EDIF_TYPE_INTEGER_ALT;
    // A null text on an EDIF_TYPE_INTEGER_ALT node still succeeds, making it a string node with a
    // null string.
    EXPECT_EQ(__CoreConfigSetString(wwpn, nullptr, 0), 1);
    EXPECT_EQ(wwpn->type, EDIF_TYPE_STRING);
    EXPECT_EQ(CoreConfigGetString(wwpn), nullptr);
    EXPECT_EQ(__CoreConfigSetString(nullptr, "x", 0), -1);
    EXPECT_EQ(CoreConfigGetDisabledMode(nullptr), -1);
    EXPECT_EQ(CoreConfigSetDisabledMode(nullptr, 1), -1);

    PEDIFCONF comment = at(0);
    // Only a comment node accepts comment text.
    EXPECT_EQ(__configSetComment(load, "x"), -1);
    EXPECT_EQ(__configSetComment(comment, "# new text"), 1);
    // This succeeds even though the comment's text was replaced one line earlier. Afterwards the
    // comment, disabled since the read, is active.
    EXPECT_EQ(configSetComment(list, "# top comment", "# again", 0), 1);
    EXPECT_EQ(comment->value.disabled, EDIF_ACTIVE);
    EXPECT_EQ(configSetComment(list, "load", "x", 1), -1);  // not at index 0
    EXPECT_EQ(written().substr(0, 8), "# again\n");

    PEDIFCONF section = at(1);
    // Options behave as bits. Setting 3 turns on 1 and 2, and clearing 2 leaves 1 on, so asking
    // for 3 then gives 0.
    EXPECT_EQ(configGetOption(section, 1), 0);
    EXPECT_EQ(configSetOption(section, 3, 1), 1);
    EXPECT_EQ(configGetOption(section, 1), 1);
    EXPECT_EQ(configGetOption(section, 3), 1);
    EXPECT_EQ(configSetOption(section, 2, 0), 1);
    EXPECT_EQ(configGetOption(section, 3), 0);
    EXPECT_EQ(configGetOption(section, 1), 1);
    // With a null node, reading an option gives 0 and setting one gives -1.
    EXPECT_EQ(configGetOption(nullptr, 1), 0);
    EXPECT_EQ(configSetOption(nullptr, 1, 1), -1);
}

// Each class test is checked against all 256 char values.
TEST(EdifText, CharacterClasses)
{
    struct Case {
        int (*test)(char);
        const char *members;
    } cases[] = {
        {CoreIsCommentChar, "!#"},
        {CoreIsLeftBraceChar, "{"},
        {CoreIsRightBraceChar, "}"},
        {CoreIsDelimiterChar, " '()[]=;{}"},
        {CoreIsOperatorChar, "!%*+-/<>^"},
        {CoreIsAssignmentChar, "="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.members);
        for (int ch = 0; ch < 256; ++ch) {
            // strchr finds the terminator when asked for 0, so 0 is excluded by hand. Values above
            // 127 pass through char, and none of them may be a member.
            bool member = ch != 0 && std::strchr(c.members, ch) != nullptr;
            EXPECT_EQ(c.test(char(ch)), member ? 1 : 0) << ch;
        }
    }
}

// Most keyword tests ignore case, except the containment test for remote member names. An empty
// string counts as an integer, and "-1" does not. "0x10" is not hex because of the x, but a blank
// between hex digits is accepted. A comment string is any text holding '#' or '!'.
TEST(EdifText, Keywords)
{
    struct Case {
        int (*test)(const char *);
        const char *text;
        int want;
    } cases[] = {
        {CoreIsAuthElsGroupStr, "AUTH-ELS", 1},
        {CoreIsAuthElsGroupStr, "auth-els2", 0},
        {CoreIsDisabledRemotesGroupStr, "Disabled_Remotes", 1},
        {CoreIsRekeyConfigGroupStr, "rekey_config", 1},
        {CoreIsSharedSecretConfigGroupStr, "shared_secret_config", 1},
        {CoreIsAlgorithmConfigGroupStr, "algorithm_config", 1},
        {CoreIsRemoteMemberGroupStr, "my_remote_3", 1},
        {CoreIsRemoteMemberGroupStr, "REMOTE_3", 0},  // containment is case-sensitive
        {CoreIsRekeyMemberGroupStr, "rekey_9", 1},
        {CoreIsRekeyMemberGroupStr, "rekey_time", 0},
        {CoreIsRekeyMemberGroupStr, "REAUTH_REKEY_JITTER", 0},
        {CoreIsRekeyMemberGroupStr, "rekey", 0},
        {CoreIsSharedSecretGroupStr, "shared_secret_x", 1},
        {CoreIsSharedSecretGroupStr, "shared_secret", 0},
        {CoreIsAuthElsMemberGroupStr, "Load", 1},
        {CoreIsAuthElsMemberGroupStr, "vmware", 1},
        {CoreIsAuthElsMemberGroupStr, "loader", 0},
        {CoreIsDisabledRemoteGroupMemberStr, "wwpn_separator", 1},
        {CoreIsDisabledRemoteGroupMemberStr, "wwnn", 0},
        {CoreIsRekeyConfigGroupMemberStr, "reauth_time", 1},
        {CoreIsRekeyConfigGroupMemberStr, "rekey_time", 1},
        {CoreIsRekeyConfigGroupMemberStr, "disable_encryption", 1},
        {CoreIsRekeyConfigGroupMemberStr, "reauth_rekey_jitter", 1},
        {CoreIsRekeyConfigGroupMemberStr, "ike_auth_direct_child", 1},
        {CoreIsRekeyConfigGroupMemberStr, "override_lower_limits", 1},
        {CoreIsRekeyConfigGroupMemberStr, "reauth", 0},
        {CoreIsSharedSecretGroupMemberStr, "Shared_Secret", 1},
        {CoreIsAlgorithmConfigGroupMemberStr, "ike_proposal", 1},
        {CoreIsAlgorithmConfigGroupMemberStr, "esp_proposal", 1},
        {CoreIsAlgorithmConfigGroupMemberEspStr, "ike_proposal", 0},
        {CoreIsAlgorithmConfigGroupMemberEspStr, "ESP_PROPOSAL", 1},
        {CoreIsAlgorithmConfigGroupMemberIkeStr, "ike_proposal", 1},
        {CoreIsAlgorithmConfigGroupMemberIkeStr, nullptr, 0},
        {CoreIsEmptyStr, "", 1},
        {CoreIsEmptyStr, " \t\n", 1},
        {CoreIsEmptyStr, " x ", 0},
        {CoreIsIntegerStr, " 12 ", 1},
        {CoreIsIntegerStr, "", 1},
        {CoreIsIntegerStr, "1a", 0},
        {CoreIsIntegerStr, "-1", 0},
        {CoreIsIntegerStr, nullptr, 0},
        {CoreIsHexaDecimalStr, "deadBEEF 09", 1},
        {CoreIsHexaDecimalStr, "0x10", 0},
        {CoreIsCommentStr, "load = 1 # note", 1},
        {CoreIsCommentStr, "a!b", 1},
        {CoreIsCommentStr, "plain", 0},
        {CoreIsCommentStr, "", 0},
        {CoreIsCommentStr, nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.test(c.text), c.want) << (c.text ? c.text : "<null>");
}

// The trims work in place on a writable copy and return a pointer into it.
TEST(EdifText, TrimSubStringAndNumbers)
{
    struct TrimCase {
        char *(*trim)(char *);
        const char *in, *out;
    } trims[] = {
        {CoreTrim, " \t abc d \t ", "abc d"},
        {CoreTrim, " \t ", ""},
        {CoreLTrim, " \tx ", "x "},
        {CoreRTrim, " x\t ", " x"},
        {CoreRTrim, "x\n", "x\n"},  // only blanks and tabs
    };
    for (const auto &t : trims) {
        // data() gives a writable buffer here because std::string is C++17 or later.
        std::string buf(t.in);
        EXPECT_STREQ(t.trim(buf.data()), t.out) << t.in;
    }
    EXPECT_EQ(CoreTrim(nullptr), nullptr);

    struct SubCase {
        const char *text;
        int left, right;
        const char *want;  // nullptr: null
    } subs[] = {
        {"abcdef", 1, 3, "bcd"},
        {"abcdef", 3, 1, ""},
        {"abcdef", 4, 100, "ef"},  // bounded by the text
        {"abcdef", 6, 9, ""},
        {"abcdef", 0, 0, "a"},
        {"", 0, 5, ""},
        {nullptr, 0, 1, nullptr},
        {"abc", -1, 1, nullptr},
    };
    for (const auto &s : subs) {
        char *got = CoreGetSubString(s.text, s.left, s.right);
        if (!s.want) {
            EXPECT_EQ(got, nullptr);
        } else {
            EXPECT_STREQ(got ? got : "<null>", s.want);
        }
        // Each result is released with CoreFree, including the null ones.
        CoreFree(got);
    }

    struct IdCase {
        const char *text;
        int want;
    } ids[] = {
        {"remote_12", 12}, {"remote_3_x", 3}, {"x_07", 7}, {"remote", -1}, {"remote_", -1}, {"remote_x1", -1},
        {nullptr, -1},
    };
    for (const auto &c : ids)
        EXPECT_EQ(CoreGetRemoteNameID(c.text), c.want) << (c.text ? c.text : "<null>");

    char pair[] = "21:00:00:0e:1e:00:00:01=on";
    // Returns null but cuts the buffer in place at '=', leaving only the port name.
    EXPECT_EQ(CoreGetRemotePortWWN(pair), nullptr);
    EXPECT_STREQ(pair, "21:00:00:0e:1e:00:00:01");
}

// Each listed board is accepted and a few near misses are refused.
TEST(EdifAdapter, EncryptingBoards)
{
    SDMDevice dev {};
    // The device ID is the same for every case, so only the subsystem pair changes.
    dev.DeviceChipProperty.DeviceID = 0x7800;
    // The table size is pinned so the vendor counts below check the whole table.
    ASSERT_EQ(std::size(dv_edif_boards), 11u);
    int maker = 0, ibm = 0;
    for (const dv_board &b : dv_edif_boards) {
        maker += b.ssvid == 0xC3D5;
        ibm += b.ssvid == 0x1014;
        dev.DeviceChipProperty.SubVendorID = b.ssvid;
        dev.DeviceChipProperty.SubSystemID = b.ssdid;
        EXPECT_EQ(CoreIsAdapterWithEncryption(&dev), 1) << std::hex << b.ssvid << "/" << b.ssdid;
    }
    // Nine entries carry subvendor 0xC3D5 and two carry 0x1014, which adds up to all 11.
    EXPECT_EQ(maker, 9);
    EXPECT_EQ(ibm, 2);
    // Near misses: a listed device ID under the other vendor, a neighbour ID.
    const dv_board misses[] = {{0x1014, 0x0E21}, {0xC3D5, 0x0E31}, {0xC3D5, 0x0E2A}, {0x0000, 0x0E21}};
    for (const dv_board &b : misses) {
        dev.DeviceChipProperty.SubVendorID = b.ssvid;
        dev.DeviceChipProperty.SubSystemID = b.ssdid;
        EXPECT_EQ(CoreIsAdapterWithEncryption(&dev), 0) << std::hex << b.ssvid << "/" << b.ssdid;
    }
    // A null device gives 0.
    EXPECT_EQ(CoreIsAdapterWithEncryption(nullptr), 0);
}

} // namespace
