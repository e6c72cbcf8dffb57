/*
 * Reads and rewrites key=value lines of the settings file named by CoreGetConfigFileName, and maps
 * a key to an adapter through a WWN embedded in the key text. The reader scans the file's lines in
 * order and copies the value of the first exact key match into a caller buffer. The writer takes
 * one key=value line and looks up the adapter whose node or port WWN the key names in
 * g_DeviceList. It then rewrites the whole file under a host lock and may raise a host
 * notification alarm for that adapter, using device 0 when none matched. Both load the full file
 * text through read_settings and split it with whole_lines.
 */
#include "common/core/core_propstr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "common/core/core_device.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "common/core/core_util.h"
#include "sdmapi/dv_io.h"

namespace {

// Eight two-digit hex bytes joined by seven colons: 8*2 + 7 = 23 characters, the same width
// format_wwn prints.
constexpr size_t WWN_TEXT_LEN = 23;       // "xx:xx:xx:xx:xx:xx:xx:xx"
// Only a "name" that lies wholly inside the key's first 128 characters counts; one further on
// sends core_key_wwn to the fallback position.
constexpr size_t WWN_NAME_WINDOW = 128;   // where "name" is looked for
// Start of the WWN text when no "name" is found; a key then needs at least 104 + 23 = 127
// characters for core_key_wwn to succeed.
constexpr size_t WWN_FALLBACK_START = 104;

// A line without its line end.
std::string_view line_body(std::string_view line)
{
    // Only one trailing '\n' is removed; a '\r' before it stays, so the reader strips it
    // separately.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    return line;
}

// Every whole line of a text, each with its line end when it has one.
std::vector<std::string_view> whole_lines(const std::string &text)
{
    return core_split_lines(text, text.size() + 2);
}

// The settings file's text: false (logged as `openError`) when it cannot be
// opened or read.
bool read_settings(std::string &text, const char *openError)
{
    // The file is opened and closed on every call, so each read sees its current contents; an open
    // failure and a read failure log the same message.
    FILE *fp = PrefOpenPreferenceFile(CoreGetConfigFileName());
    if (!fp) {
        CoreLogMessage(CORE_LOG_ERROR, "%s", openError);
        return false;
    }
    bool ok = core_read_stream(fp, text);
    PrefClosePreferenceFile(fp);
    if (!ok)
        CoreLogMessage(CORE_LOG_ERROR, "%s", openError);
    return ok;
}

std::string format_wwn(const uint8_t *w)
{
    // One byte beyond the 23 characters, for snprintf's terminator.
    char text[WWN_TEXT_LEN + 1];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w[0], w[1], w[2], w[3], w[4], w[5],
                  w[6], w[7]);
    return text;
}

int adapter_by_wwn(const char *stringToSet, bool portWwn)
{
    std::string wwn;
    // A null key, or one whose WWN window falls outside the text, names no adapter.
    if (!stringToSet || !core_key_wwn(stringToSet, wwn))
        return -1;
    CoreLogMessage(CORE_LOG_DEBUG, "String WWN extracted: %s\n", wwn.c_str());
    // Upper-casing only changes what is logged; the match below uses strcasecmp, so "AA:BB..."
    // still equals the lowercase text format_wwn produces.
    std::transform(wwn.begin(), wwn.end(), wwn.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    CoreLogMessage(CORE_LOG_DEBUG, "String WWN converted: %s\n", wwn.c_str());
    // Walks the device chain from its head and returns on the first match, so a duplicate WWN
    // later in the list is never returned.
    for (const SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next) {
        std::string own = format_wwn(portWwn ? d->DevicePortProperty.WWN : d->DeviceNodeProperty.WWN);
        if (strcasecmp(own.c_str(), wwn.c_str()) == 0)
            return static_cast<int>(d->DeviceNumber);
    }
    return -1;
}

} // namespace

bool core_key_wwn(std::string_view key, std::string &wwn)
{
    // Example: "name" found at 40 gives start 40 - 23 - 1 = 16, so characters 16..38 are taken and
    // character 39 separates the WWN from "name". A "name" before position 24 leaves no room and
    // fails instead of falling back to 104.
    size_t name = key.substr(0, std::min(key.size(), WWN_NAME_WINDOW)).find("name");
    size_t start;
    if (name != std::string_view::npos) {
        if (name < WWN_TEXT_LEN + 1)
            return false;
        start = name - WWN_TEXT_LEN - 1;
    } else {
        start = WWN_FALLBACK_START;
    }
    // Both paths end here: the 23 characters must lie inside the key, so a 30-character key with
    // no "name" fails because 104 + 23 > 30.
    if (start + WWN_TEXT_LEN > key.size())
        return false;
    wwn.assign(key.substr(start, WWN_TEXT_LEN));
    return true;
}

int CoreGetStringValueFromPropertiesFileEx(const char *stringToSearch, char *returnString, size_t returnSize)
{
    // A zero-size buffer could not even hold the terminator, so it is refused before the file is
    // opened.
    if (!stringToSearch || !returnString || returnSize == 0)
        return -1;
    try {
        std::string text;
        if (!read_settings(text,
                           "CoreGetStringValueFromPropertiesFile:Unable to open agent.properties file, returning..."))
            return -1;
        for (std::string_view line : whole_lines(text)) {
            std::string_view body = line_body(line);
            // Strips the CR of a CRLF line so the value does not carry it back to the caller.
            if (!body.empty() && body.back() == '\r')
                body.remove_suffix(1);
            size_t eq = body.find('=');
            // The key must equal the whole text before the first '=' byte for byte; surrounding
            // spaces or a case difference make a miss.
            if (eq == std::string_view::npos || body.substr(0, eq) != stringToSearch)
                continue;
            std::string_view value = body.substr(eq + 1);
            // An empty value still succeeds but leaves returnString as it was, so a caller cannot
            // tell it from an absent key unless it presets the buffer.
            if (value.empty())
                return 0;
            // Room is needed for the terminator: with returnSize 256 a value of 255 characters is
            // copied and one of 256 is refused.
            if (value.size() >= returnSize) {
                CoreLogMessage(CORE_LOG_ERROR, "CoreGetStringValueFromPropertiesFile: value of %s too long",
                               stringToSearch);
                return -1;
            }
            std::memcpy(returnString, value.data(), value.size());
            returnString[value.size()] = '\0';
            return 0;
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    // Reached when no line has the key: success, with returnString untouched.
    return 0;
}

int CoreGetStringValueFromPropertiesFile(const char *stringToSearch, char *returnString)
{
    // CORE_PROPERTY_VALUE_SIZE is 256 bytes, so values of up to 255 characters fit.
    return CoreGetStringValueFromPropertiesFileEx(stringToSearch, returnString, CORE_PROPERTY_VALUE_SIZE);
}

int GetAdapterNumberFromWWNNString(const char *stringToSet) { return adapter_by_wwn(stringToSet, false); }
int GetAdapterNumberFromWWPNString(const char *stringToSet) { return adapter_by_wwn(stringToSet, true); }

int CoreSetStringIntoPropertiesFile(const char *stringToSet, int)
{
    if (!stringToSet)
        return -1;
    try {
        std::string_view given(stringToSet);
        // Only the text up to the first newline forms the setting, but the whole stringToSet still
        // goes to the WWN lookup and the alarm.
        given = given.substr(0, given.find('\n'));
        if (!given.empty() && given.back() == '\r')
            given.remove_suffix(1);
        size_t eq = given.find('=');
        // eq == 0 rejects "=value", whose key would be empty.
        if (eq == std::string_view::npos || eq == 0) {
            CoreLogMessage(CORE_LOG_ERROR, "CoreSetStringIntoPropertiesFile: no key in (%s)", stringToSet);
            return -1;
        }
        const std::string_view key = given.substr(0, eq);
        const std::string_view value = given.substr(eq + 1);
        std::string setting = std::string(key) + "=" + std::string(value) + "\n";
        // The limit counts the '\n': a 10-character key with a 244-character value gives 10 + 1 +
        // 244 + 1 = 256 > 255 and is refused.
        if (key.find('\r') != std::string_view::npos || setting.size() > CORE_PROPERTY_LINE_MAX) {
            CoreLogMessage(CORE_LOG_ERROR, "CoreSetStringIntoPropertiesFile: Unable to write line (%s) in agent.properties file...",
                           stringToSet);
            return -1;
        }

        // "wwpn" anywhere in the first line, in the key or the value, selects the port-WWN lookup;
        // any other text is matched against node WWNs.
        int adapter = given.find("wwpn") != std::string_view::npos ? GetAdapterNumberFromWWPNString(stringToSet)
                                                                    : GetAdapterNumberFromWWNNString(stringToSet);
        if (adapter < 0)
            CoreLogMessage(CORE_LOG_DEBUG, "Unable to locate adapter, other Non-Alias command...");
        else
            CoreLogMessage(CORE_LOG_DEBUG, "The adapter number is: %d\n", adapter);
        // A failed lookup still yields device number 0 for any alarm raised below.
        const uint32_t alarmDevice = adapter < 0 ? 0 : static_cast<uint32_t>(adapter);

        // Taken before the old text is read, so the read and the rewrite both happen while it is
        // in scope; failing to get it returns -1 and leaves the file untouched.
        dv_host_lock lock(CoreGetConfigFileName());
        if (!lock) {
            CoreLogMessage(CORE_LOG_ERROR, "CoreSetStringIntoPropertiesFile: agent.properties file is locked, returning...");
            return -1;
        }
        std::string old;
        if (!read_settings(old, "CoreSetStringIntoPropertiesFile:Unable to open agent.properties file, returning..."))
            return -1;

        std::string fresh;
        const char *writeError =
            "CoreGetStringValueFromPropertiesFile:Unable to open agent.properties file for writing, returning...";
        // An empty file has nothing to keep, so the new text is the setting alone; when the value
        // is also empty no write happens at all.
        if (old.empty()) {
            if (value.empty()) {
                // Nothing to remove from an empty file.
                if (adapter >= 0)
                    CoreGenerateHostNotificationAlarm(alarmDevice, 0, 0, stringToSet);
                return 0;
            }
            fresh = setting;
            writeError = "CoreSetStringIntoPropertiesFile: Unable to open agent.properties file for writing, returning...";
        } else {
            bool replaced = false;
            for (std::string_view line : whole_lines(old)) {
                std::string_view body = line_body(line);
                size_t leq = body.find('=');
                // Blank lines, '#' comment lines and lines without '=' are not copied, so every
                // rewrite drops them from the file.
                if (body.empty() || body.front() == '#' || leq == std::string_view::npos)
                    continue;
                // Only the first line with the key is replaced, or dropped for an empty value;
                // later duplicates are copied unchanged, and the reader still finds the new value
                // first.
                if (!replaced && body.substr(0, leq) == key) {
                    replaced = true;
                    if (!value.empty())
                        fresh += setting;
                    continue;
                }
                // Checked only for lines that are kept; a body of 255 characters plus its '\n'
                // exceeds CORE_PROPERTY_LINE_MAX and aborts the whole rewrite before anything is
                // written.
                if (body.size() + 1 > CORE_PROPERTY_LINE_MAX) {
                    // Cutting it would shorten a setting nobody asked to change.
                    CoreLogMessage(CORE_LOG_ERROR,
                                   "CoreSetStringIntoPropertiesFile: line too long in agent.properties file...");
                    return -1;
                }
                // Each kept line gets a '\n' whether or not it had one, so a last line without a
                // line end gains one.
                fresh += body;
                fresh += '\n';
            }
            // An absent key is appended at the end; an empty value for an absent key appends
            // nothing, yet the file is still rewritten.
            if (!replaced && !value.empty())
                fresh += setting;
        }
        // The whole new text replaces the file in one call with mode 0644; on failure the function
        // returns here, so no alarm is raised.
        if (dv_replace_file(CoreGetConfigFileName(), fresh, 0644) != dv_replace_result::ok) {
            CoreLogMessage(CORE_LOG_ERROR, "%s", writeError);
            return -1;
        }
        // The alarm follows every rewrite of a non-empty file, even when no adapter matched
        // (device 0); after a first line is written into an empty file, it is raised only when an
        // adapter matched.
        if (!old.empty() || adapter >= 0)
            CoreGenerateHostNotificationAlarm(alarmDevice, 0, 0, stringToSet);
    } catch (const std::bad_alloc &) {
        CoreLogMessage(CORE_LOG_ERROR, "CoreSetStringIntoPropertiesFile: Unable to allocate memory for StringNode...");
        return -1;
    }
    return 0;
}

void ReclaimLinkedListMemory(tagStringNode *node)
{
    // Reads next before freeing each node, and a null head does nothing; each node is released
    // with std::free through CoreFree, so it must come from malloc or CoreMalloc.
    while (node) {
        tagStringNode *next = node->next;
        CoreFree(node);
        node = next;
    }
}
