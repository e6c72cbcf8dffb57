// The configuration file of encryption of data in flight (EDIF) as a flat
// list of nodes in file order: reading it, searching and editing the list,
// and writing it back in its layout; the test whether a port's board
// encrypts; the character and keyword tests of the file's parser.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDMDevice;

// A node's value: the integer, the owned string (or comment text) and
// whether it is switched off.
struct _EDIFVAL {
    int32_t ival;
    char *sval;
    uint8_t disabled;  // EDIF_ACTIVE, EDIF_DISABLED or EDIF_VMWARE
};
typedef _EDIFVAL EDIFVAL;

// One node of the list; the list owns it and every text it points to.
struct _EDIFCONF {
    char *name;    // keyword, member name, brace, value text or comment line
    char *parent;  // never set; freed with the node
    int16_t group;
    int16_t nameid;  // the number of a remote entry
    int16_t type;
    int16_t format;
    uint16_t options;
    int16_t idx;
    int16_t count;
    int32_t reserved;
    EDIFVAL value;
    _EDIFCONF *next;
};
typedef _EDIFCONF EDIFCONF;
typedef _EDIFCONF *PEDIFCONF;

// Node types.
constexpr int16_t EDIF_TYPE_SECTION = 1;
constexpr int16_t EDIF_TYPE_INTEGER = 2;
constexpr int16_t EDIF_TYPE_INTEGER_ALT = 3;
constexpr int16_t EDIF_TYPE_STRING = 4;
constexpr int16_t EDIF_TYPE_COMMENT = 5;

// Groups.
constexpr int16_t EDIF_GROUP_NONE = 0;
constexpr int16_t EDIF_GROUP_AUTH_ELS = 1;
constexpr int16_t EDIF_GROUP_DISABLED_REMOTES = 2;
constexpr int16_t EDIF_GROUP_REMOTE = 3;
constexpr int16_t EDIF_GROUP_REKEY_CONFIG = 4;
constexpr int16_t EDIF_GROUP_REKEY = 5;
constexpr int16_t EDIF_GROUP_SHARED_SECRET_CONFIG = 6;
constexpr int16_t EDIF_GROUP_SHARED_SECRET = 7;
constexpr int16_t EDIF_GROUP_ALGORITHM_CONFIG = 8;
constexpr int16_t EDIF_GROUP_ALGORITHM = 9;

// Disabled modes.
constexpr uint8_t EDIF_ACTIVE = 0;
constexpr uint8_t EDIF_DISABLED = 1;
constexpr uint8_t EDIF_VMWARE = 2;

// Option bits: a "{" line follows the section line when written.
constexpr uint16_t EDIF_OPTION_BRACE = 1;

// The longest line the file may hold, without its line end and the blanks
// and tabs around it.
constexpr size_t EDIF_LINE_MAX = 127;

// Reading and writing.
// 1 after a read; -2 when the file cannot be opened or examined or is a
// directory (the list is then left as it was); -1 on a read error or a line
// longer than EDIF_LINE_MAX (the list is then empty).
int CoreEDifConfigCreateListFromFile(PEDIFCONF *pEDifConfig, const char *pFile);
// Parses one line into the list, going on from the state the previous line left.
int CoreConfigParseString(PEDIFCONF *pEDifConfig, const char *str);
// 1 after a write, 0 for an empty list, -1 when the file cannot be written
// or a line would be longer than EDIF_LINE_MAX (the old file then stays whole).
int CoreEDifConfigWriteToFile(PEDIFCONF pEDifConfig, const char *filename);
void CoreEDifConfigDisplay(PEDIFCONF pEDifConfig);

// List operations.
int configAdd(PEDIFCONF *head_ref, const char *name, int16_t group, int16_t type, int16_t index);
PEDIFCONF configPush(PEDIFCONF *head_ref, const char *name, int16_t group, int16_t type, int16_t idx);
PEDIFCONF configInsert(PEDIFCONF pPrevEDiffConfig, const char *name, int16_t group, int16_t type, int16_t index);
PEDIFCONF configDelete(PEDIFCONF pEDifConfig, const char *name, int16_t group, int16_t idx);
void CoreEDifConfigDestroyList(PEDIFCONF *pEDifConfig);
void CoreEDifConfigResyncList(PEDIFCONF pEDifConfig);
int configGetConfigListSize(PEDIFCONF pEDifConfig);

// Searches: the node found, or null; *idx (when given) its position.
PEDIFCONF configSearch(PEDIFCONF pEDifConfig, const char *name, int16_t group, int16_t idx);
PEDIFCONF configGetGroupIndex(PEDIFCONF pEDifConfig, const char *name, const char *member, int16_t group, int *idx);
PEDIFCONF configSearchGroupEntry(PEDIFCONF pEDifConfig, const char *name, const char *member, int16_t group,
                                 int *idx);
PEDIFCONF configSearchSectionEntry(PEDIFCONF pEDifConfig, const char *name, const char *member, int16_t group,
                                   int *idx);
PEDIFCONF configGetDisabledRemotesGroupIndex(PEDIFCONF pEDifConfig, const char *name, const char *member,
                                             int16_t group, int *idx);
PEDIFCONF configGetRekeyGroupIndex(PEDIFCONF pEDifConfig, const char *name, const char *member, int16_t group,
                                   int *idx);
PEDIFCONF configGetSharedSecretGroupIndex(PEDIFCONF pEDifConfig, const char *name, const char *member,
                                          int16_t group, int *idx);
PEDIFCONF configGetEncryptionAlgorithmGroupIndex(PEDIFCONF pEDifConfig, const char *name, const char *member,
                                                 int16_t group, int *idx);
int configValidateGroupName(PEDIFCONF pEDifConfig, const char *name, int16_t group);
int configFindDuplicateStringValue(PEDIFCONF pEDifConfig, const char *str, int16_t group);

// Node values.
int CoreEDifConfigSetInteger(PEDIFCONF pEDifConfig, const char *name, int32_t value, int16_t group, int16_t idx,
                             uint8_t mode);
int CoreEDifConfigSetString(PEDIFCONF pEDifConfig, const char *name, const char *value, int16_t group,
                            int16_t idx, uint8_t mode);
int __CoreConfigSetString(PEDIFCONF pEDifConfig, const char *value, uint8_t mode);
char *CoreConfigGetString(PEDIFCONF pEDifConfig);
int CoreConfigGetDisabledMode(PEDIFCONF pEDifConfig);
int CoreConfigSetDisabledMode(PEDIFCONF pEDifConfig, uint8_t mode);
int __configSetComment(PEDIFCONF pEDifConfig, const char *value);
int configSetComment(PEDIFCONF pEDifConfig, const char *name, const char *value, int16_t group);
int configGetOption(PEDIFCONF pEDifConfig, uint16_t option);
int configSetOption(PEDIFCONF pEDifConfig, uint16_t option, int flag);

// Character tests.
int CoreIsCommentChar(char c);
int CoreIsLeftBraceChar(char c);
int CoreIsRightBraceChar(char c);
int CoreIsDelimiterChar(char c);
int CoreIsOperatorChar(char c);
int CoreIsAssignmentChar(char c);

// Keyword tests (1 or 0; 0 for null).
int CoreIsAuthElsGroupStr(const char *str);
int CoreIsDisabledRemotesGroupStr(const char *str);
int CoreIsRekeyConfigGroupStr(const char *str);
int CoreIsSharedSecretConfigGroupStr(const char *str);
int CoreIsAlgorithmConfigGroupStr(const char *str);
int CoreIsRemoteMemberGroupStr(const char *str);
int CoreIsRekeyMemberGroupStr(const char *str);
int CoreIsSharedSecretGroupStr(const char *str);
int CoreIsAuthElsMemberGroupStr(const char *str);
int CoreIsDisabledRemoteGroupMemberStr(const char *str);
int CoreIsRekeyConfigGroupMemberStr(const char *str);
int CoreIsSharedSecretGroupMemberStr(const char *str);
int CoreIsAlgorithmConfigGroupMemberStr(const char *str);
int CoreIsAlgorithmConfigGroupMemberEspStr(const char *str);
int CoreIsAlgorithmConfigGroupMemberIkeStr(const char *str);

// Text tests and helpers.
int CoreIsEmptyStr(const char *str);
int CoreIsIntegerStr(const char *str);
int CoreIsHexaDecimalStr(const char *str);
int CoreIsCommentStr(const char *str);
char *CoreLTrim(char *str);
char *CoreRTrim(char *str);
char *CoreTrim(char *str);
// Characters left to right (inclusive) as a new text (CoreFree), bounded by
// the text: empty when right < left or left lies past its end; null for a
// null text, a negative position or no memory.
char *CoreGetSubString(const char *str, int left, int right);
int CoreGetRemoteNameID(const char *str);
char *CoreGetRemotePortWWN(char *str);

// Whether the port's board encrypts data in flight: 1 or 0 (0 for null).
int CoreIsAdapterWithEncryption(const SDMDevice *pDevice);
