// Free-form per-adapter strings (such as a name given to a port) kept in the
// settings file agent.properties, with the adapter named by a WWN inside the
// key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest settings line the rewrite keeps, its line end included; a
// longer one would come back cut, so a rewrite refuses the file instead.
constexpr size_t CORE_PROPERTY_LINE_MAX = 255;
// The buffer the one-argument reader fills.
constexpr size_t CORE_PROPERTY_VALUE_SIZE = CORE_PROPERTY_LINE_MAX + 1;

// One line of a rewrite, for callers that keep lines as a chain.
struct _tagStringNode {
    char line[CORE_PROPERTY_LINE_MAX + 1];
    int32_t write;  // 1 when the line is written back
    _tagStringNode *next;
};
typedef _tagStringNode tagStringNode;

// The value of the first line whose key (the text before its first "=")
// equals stringToSearch, copied with its NUL into returnString when it has
// one. 0, also for an absent key (returnString then untouched); -1 when the
// settings file cannot be opened or read, or the value does not fit
// returnSize bytes (returnString then untouched).
int CoreGetStringValueFromPropertiesFileEx(const char *stringToSearch, char *returnString, size_t returnSize);
// The same into a buffer of CORE_PROPERTY_VALUE_SIZE bytes.
int CoreGetStringValueFromPropertiesFile(const char *stringToSearch, char *returnString);

// The DeviceNumber of the first port of the adapter database whose node
// (port) WWN is the one the key text names, compared without regard to
// case; -1 when none is, or the text holds no whole WWN where it should.
int GetAdapterNumberFromWWNNString(const char *stringToSet);
int GetAdapterNumberFromWWPNString(const char *stringToSet);

// The WWN text a key names: the 23 characters that end two before the first
// "name" within its first 128 characters, else those from position 104.
// False when those characters do not all lie inside the text.
bool core_key_wwn(std::string_view key, std::string &wwn);

// Sets "key=value" in the settings file, dropping its comment lines and
// lines without "=": the first line with the key is replaced (removed for an
// empty value), else the line is appended. 0 after the rewrite; -1 for a
// text without "=" or key, a line too long, or a file that cannot be read or
// replaced (the file then stays as it was). `ip` is not used.
int CoreSetStringIntoPropertiesFile(const char *stringToSet, int ip);

// Frees a chain of string nodes.
void ReclaimLinkedListMemory(tagStringNode *node);
