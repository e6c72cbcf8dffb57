/*
 * Reads adapter subsystem entries from a plain comma-separated file or a Blowfish-encrypted one
 * into a singly linked list, then finds, counts, prints and frees them. Every list built from a
 * file starts with a blank zeroed head node, and each real entry is appended at the tail by
 * AddSubSystemToSubSystemList, which walks the list. Nodes come from CoreZMalloc and are released
 * one by one by DeleteSubSystemIDList. Hex encoding and decoding, and a hex-wrapped Blowfish of
 * short strings with the built-in key, round out the file.
 */
#include "common/core/core_adapters.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "common/core/core_blowfish.h"
#include "common/core/core_runtime.h"
#include "common/core/core_util.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_os.h"

namespace {

// A line can supply up to seven fields; the plain file needs five and the encrypted one needs six.
constexpr int FIELD_COUNT = 7;
constexpr int PLAIN_REQUIRED = 5;
constexpr int ENCRYPTED_REQUIRED = 6;
// Stored when the VI or EP field is missing.
constexpr const char *NO_FLAG = "FALSE";

// The fields of one line split at ",", runs of separators counting as one;
// nothing is trimmed, so the line end stays with the last field. The line is
// taken as text: it ends at its first NUL.
int split_fields(std::string_view line, std::string_view (&fields)[FIELD_COUNT])
{
    // Anything after an embedded NUL is dropped, so a zero-padded tail adds no fields.
    line = line.substr(0, line.find('\0'));
    int count = 0;
    size_t i = 0;
    // Empty fields vanish and fields past the seventh are ignored. Example: ",,a,,b" gives "a" and
    // "b".
    while (i < line.size() && count < FIELD_COUNT) {
        while (i < line.size() && line[i] == ',')
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ',')
            ++i;
        if (i > start)
            fields[count++] = line.substr(start, i - start);
    }
    return count;
}

template <size_t N>
void set_field(char (&dest)[N], std::string_view text)
{
    // The view need not end in NUL; %.*s stops after at most N-1 characters.
    std::snprintf(dest, N, "%.*s", int(std::min(text.size(), N - 1)), text.data());
}

template <size_t N>
void set_field(char (&dest)[N], const char *text)
{
    // A null text is stored as an empty string.
    std::snprintf(dest, N, "%s", text ? text : "");
}

void fill_entry(SubSystemIDList *e, const std::string_view (&f)[FIELD_COUNT], int count)
{
    set_field(e->AdapterID, f[0]);
    set_field(e->VendorID, f[1]);
    set_field(e->TRC, f[2]);
    set_field(e->Desc, f[3]);
    set_field(e->Supported, f[4]);
    if (count > 5)
        set_field(e->SupportedVI, f[5]);
    else
        set_field(e->SupportedVI, NO_FLAG);
    if (count > 6)
        set_field(e->SupportedEP, f[6]);
    else
        set_field(e->SupportedEP, NO_FLAG);
    // next is cleared because the entry is built on the stack and then copied into a new node.
    e->next = nullptr;
}

SubSystemIDList *append_copy(SubSystemIDList *list, const SubSystemIDList &e)
{
    // The function allocates a new tail node holding the same text, returning it or null when
    // allocation fails.
    return AddSubSystemToSubSystemList(list, e.AdapterID, e.VendorID, e.TRC, e.Desc, e.Supported, e.SupportedVI,
                                       e.SupportedEP);
}

// One byte from up to two hexadecimal digits, read like strtoul would read
// the pair: the digits up to the first that is not one (0 for none).
uint8_t hex_pair(std::string_view digits)
{
    unsigned v = 0;
    // If no hexadecimal digit is parsed, from_chars leaves v at 0.
    std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    return uint8_t(v);
}

} // namespace

// The node is zeroed, so every text field is empty and next is null.
SubSystemIDList *CreateNewSubSystemID() { return static_cast<SubSystemIDList *>(CoreZMalloc(sizeof(SubSystemIDList))); }

SubSystemIDList *AddSubSystemToSubSystemList(SubSystemIDList *NewSubSystemList, const char *AdapterID,
                                             const char *VendorID, const char *TRC, const char *Desc,
                                             const char *Supported, const char *SupportedVI,
                                             const char *SupportedEP)
{
    SubSystemIDList *e = CreateNewSubSystemID();
    if (!e)
        return nullptr;
    set_field(e->AdapterID, AdapterID);
    set_field(e->VendorID, VendorID);
    set_field(e->TRC, TRC);
    set_field(e->Desc, Desc);
    set_field(e->Supported, Supported);
    set_field(e->SupportedVI, SupportedVI ? SupportedVI : NO_FLAG);
    set_field(e->SupportedEP, SupportedEP ? SupportedEP : NO_FLAG);
    // With a null list the node stands alone; the node returned is always the new one, not the
    // head.
    if (NewSubSystemList) {
        SubSystemIDList *last = NewSubSystemList;
        while (last->next)
            last = last->next;
        last->next = e;
    }
    return e;
}

int PopulateSubSystemData(SubSystemIDList *pSubSystemList, const char *pLine, int iLen)
{
    (void)iLen;
    if (!pSubSystemList || !pLine)
        return 0;
    std::string_view fields[FIELD_COUNT];
    int count = split_fields(pLine, fields);
    if (count < ENCRYPTED_REQUIRED) {
        CoreLogMessage(CORE_LOG_DEBUG, "PopulateSubSystemData: Unable to build adapter subsystem entry!");
        return 0;
    }
    fill_entry(pSubSystemList, fields, count);
    return 1;
}

SubSystemIDList *BuildSubSystemListFromFile(const char *FileName)
{
    if (!FileName)
        return nullptr;
    FILE *fp = dv_os_fopen(FileName, "r");
    if (!fp) {
        CoreLogMessage(CORE_LOG_DEBUG, "BuildSubSystemListFromFile: Cannot open the adapter properties file %s !",
                       FileName);
        return nullptr;
    }
    char piece[256];
    // The whole file is read once in 256-byte pieces, so that a read error shows up in ferror
    // before any entry is built; the file is then rewound.
    while (std::fread(piece, 1, sizeof piece, fp) == sizeof piece) {
    }
    if (std::ferror(fp) || std::fseek(fp, 0, SEEK_SET) != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "BuildSubSystemListFromFile: Failed to read the %s file!", FileName);
        std::fclose(fp);
        return nullptr;
    }
    // The blank head node stays first in the returned list, ahead of the parsed entries.
    SubSystemIDList *head = CreateNewSubSystemID();
    if (!head) {
        std::fclose(fp);
        return nullptr;
    }
    std::vector<char> line(CORE_ADAPTERS_LINE_SIZE);
    int lineNo = 0;
    while (std::fgets(line.data(), int(line.size()), fp)) {
        ++lineNo;
        std::string_view text(line.data(), std::strlen(line.data()));
        // Only commas before the line end and within CORE_ADAPTERS_COMMA_SPAN characters are
        // counted. Example: "a,b,c,d,e\n" has four commas and passes; a blank line is skipped
        // silently.
        std::string_view span = text.substr(0, std::min(text.find('\n'), CORE_ADAPTERS_COMMA_SPAN));
        if (std::count(span.begin(), span.end(), ',') < 4)
            continue;
        std::string_view fields[FIELD_COUNT];
        int count = split_fields(text, fields);
        // Runs of commas pass the count above but merge in split_fields, so "a,,,,b" yields two
        // fields and is logged here.
        if (count < PLAIN_REQUIRED) {
            CoreLogMessage(CORE_LOG_DEBUG,
                           "BuildSubSystemListFromFile: Failed to build adapter subsystem list from file %s line %d!",
                           FileName, lineNo);
            continue;
        }
        SubSystemIDList entry{};
        fill_entry(&entry, fields, count);
        // If allocation fails partway, the whole list is freed and null is returned.
        if (!append_copy(head, entry)) {
            DeleteSubSystemIDList(&head);
            break;
        }
    }
    std::fclose(fp);
    return head;
}

SubSystemIDList *BuildSubSystemListFromEncryptedFile(const char *FileName, const uint8_t *pDecryptKey, int16_t KeyLen)
{
    CoreLogMessage(CORE_LOG_DEBUG, "BuildSubSystemListFromEncryptedFile: Enter...");
    if (!FileName)
        return nullptr;
    FILE *fp = dv_os_fopen(FileName, "rb");
    if (!fp) {
        CoreLogMessage(CORE_LOG_DEBUG,
                       "BuildSubSystemListFromEncryptedFile: Cannot open the adapter properties file %s !", FileName);
        return nullptr;
    }
    long length = -1;
    if (std::fseek(fp, 0, SEEK_END) == 0)
        length = std::ftell(fp);
    // An unknown length, or one above CORE_ADAPTERS_MAX_ENCRYPTED, is refused before anything is
    // allocated.
    if (length < 0 || uint64_t(length) > CORE_ADAPTERS_MAX_ENCRYPTED || std::fseek(fp, 0, SEEK_SET) != 0) {
        CoreLogMessage(CORE_LOG_DEBUG, "BuildSubSystemListFromEncryptedFile: Unable to seek end of file %s !",
                       FileName);
        std::fclose(fp);
        return nullptr;
    }
    // A tail shorter than a block is padded with zero bytes.
    size_t size = (size_t(length) + 7) / 8 * 8;
    auto *cipher = static_cast<uint8_t *>(CoreZMalloc(size));
    if (cipher) {
        // Only the file's own bytes are read; the padding stays zero because CoreZMalloc zeroed
        // the buffer.
        size_t got = std::fread(cipher, 1, size_t(length), fp);
        if (got != size_t(length)) {
            CoreLogMessage(CORE_LOG_ERROR, "BuildSubSystemListFromEncryptedFile: Failed to read the %s file!",
                           FileName);
            CoreFree(cipher);
            std::fclose(fp);
            return nullptr;
        }
    }
    std::fclose(fp);
    auto *clear = cipher ? static_cast<uint8_t *>(CoreZMalloc(size)) : nullptr;
    if (!cipher || !clear) {
        CoreLogMessage(CORE_LOG_DEBUG, "BuildSubSystemListFromEncryptedFile: Unable to allocate %d for encrypted buffer!",
                       int(size));
        if (cipher)
            CoreFree(cipher);
        return nullptr;
    }

    BLOWFISH_CTX ctx{};
    BlowfishInit(&ctx, pDecryptKey, KeyLen);
    // The whole padded size is decrypted, padding included.
    BlowfishDecryptBuffer(&ctx, clear, cipher, uint32_t(size));
    CoreLogMessage(CORE_LOG_DEBUG, "BuildSubSystemListFromEncryptedFile: Total bytes=%d", int(size));

    SubSystemIDList *head = nullptr;
    try {
        std::vector<std::string_view> lines =
            core_split_lines(std::string_view(reinterpret_cast<const char *>(clear), size), CORE_ADAPTERS_LINE_SIZE);
        // The blank head node comes first here too.
        head = CreateNewSubSystemID();
        bool appended = false;
        std::string text;
        for (std::string_view raw : lines) {
            if (!head)
                break;
            // Each line is cut at its first NUL, so zero padding does not reach the parser.
            text.assign(raw.substr(0, raw.find('\0')));
            SubSystemIDList entry{};
            if (PopulateSubSystemData(&entry, text.c_str(), int(text.size()))) {
                if (!append_copy(head, entry)) {
                    DeleteSubSystemIDList(&head);
                    break;
                }
                appended = true;
                continue;
            }
            CoreLogMessage(CORE_LOG_DEBUG, "BuildSubSystemListFromEncryptedFile: Error encountered when reading buffer!");
            // The first line decides whether this is the encrypted form at all.
            if (!appended) {
                DeleteSubSystemIDList(&head);
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        // An allocation failure while splitting or copying text frees the partial list, and null
        // is returned.
        DeleteSubSystemIDList(&head);
    }
    CoreFree(cipher);
    CoreFree(clear);
    CoreLogMessage(CORE_LOG_DEBUG, "BuildSubSystemListFromEncryptedFile: Return...");
    return head;
}

SubSystemIDList *FindSubSystemInSubSystemList(SubSystemIDList *subSystemList, unsigned iSSDID, unsigned iSSVID)
{
    char ssdid[20], ssvid[20];
    // Example: 0x1a2b is formatted as "0x1A2B"; matching is an exact string compare, so the file
    // must use this uppercase, four-digit form.
    std::snprintf(ssdid, sizeof ssdid, "0x%04X", iSSDID);
    std::snprintf(ssvid, sizeof ssvid, "0x%04X", iSSVID);
    for (SubSystemIDList *e = subSystemList; e; e = e->next) {
        if (std::strcmp(e->AdapterID, ssdid) == 0 && std::strcmp(e->VendorID, ssvid) == 0) {
            CoreLogMessage(CORE_LOG_DEBUG, "FindSubSystemInSubSystemList: Found SSVID: %s SSDID %s.", ssvid, ssdid);
            return e;
        }
    }
    return nullptr;
}

void PrintSubSystemIDList(const SubSystemIDList *subSystem)
{
    int n = 0;
    // The blank head is printed as entry 0, and SupportedEP is not printed.
    for (const SubSystemIDList *e = subSystem; e; e = e->next, ++n)
        CoreLogMessage(CORE_LOG_DEBUG, "Entry %d: %s %s %s %s %s %s", n, e->AdapterID, e->VendorID, e->TRC, e->Desc,
                       e->Supported, e->SupportedVI);
}

int CountSubSystemID(const SubSystemIDList *subSystem)
{
    int n = 0;
    // The blank head of a list built from a file is counted too.
    for (const SubSystemIDList *e = subSystem; e; e = e->next)
        ++n;
    return n;
}

void DeleteSubSystemIDList(SubSystemIDList **NewSubSystemList)
{
    if (!NewSubSystemList)
        return;
    SubSystemIDList *e = *NewSubSystemList;
    while (e) {
        SubSystemIDList *next = e->next;
        CoreFree(e);
        e = next;
    }
    *NewSubSystemList = nullptr;
}

int CoreCheckConfigFile(const char *pFile)
{
    CoreLogMessage(CORE_LOG_DEBUG, "CoreCheckConfigFile: Enter...");
    int rc = -1;
    // A null path gives -1 without any open.
    FILE *fp = pFile ? dv_os_fopen(pFile, "r") : nullptr;
    if (fp) {
        struct stat st {};
        if (dv_os->fstat(fileno(fp), &st) == 0) {
            CoreLogMessage(CORE_LOG_DEBUG, "CoreCheckConfigFile: Config file size=%d", int(st.st_size));
            // A directory can be opened for reading, so its mode is checked and it is rejected.
            if (!S_ISDIR(st.st_mode))
                rc = 0;
        }
        std::fclose(fp);
    }
    CoreLogMessage(CORE_LOG_DEBUG, "CoreCheckConfigFile: Return %d", rc);
    return rc;
}

// The function returns a new CoreZMalloc copy of the last min(len, strlen) characters, which the
// caller owns. Example: "abcdef" with len 3 gives "def".
char *RightTrim(const char *chString, size_t len)
{
    if (!chString)
        return nullptr;
    int32_t have = 0, want = 0;
    // If the conversion helper reports a failure, the function returns null.
    if (CoreUnIntPtrToLong(std::strlen(chString), &have) != 0)
        return nullptr;
    if (CoreUnIntPtrToLong(std::min(len, size_t(have)), &want) != 0)
        return nullptr;
    // The extra zeroed byte terminates the copy.
    auto *copy = static_cast<char *>(CoreZMalloc(size_t(want) + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, chString + (have - want), size_t(want));
    return copy;
}

void ConvertByteArrayToEncodedString(char *encodedString, const uint8_t *decodedByteArray, int byteArrayLength)
{
    if (!encodedString || byteArrayLength < 0)
        return;
    size_t n = size_t(byteArrayLength);
    // The destination must hold 2n+1 bytes; it is cleared first, so it ends up as an empty string
    // when the input is null.
    std::memset(encodedString, 0, 2 * n + 1);
    if (!decodedByteArray)
        return;
    static const char digits[] = "0123456789abcdef";
    std::span<const uint8_t> bytes(decodedByteArray, n);
    std::span<char> out(encodedString, 2 * n + 1);
    for (size_t i = 0; i < n; ++i) {
        // Lowercase digits are used. Example: 0xA5 becomes "a5".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
}

void ConvertEncodedStringToByteArray(uint8_t *decodedByteArray, const char *encodedString)
{
    if (!decodedByteArray || !encodedString)
        return;
    std::string_view text(encodedString);
    // Each two characters make one byte, and an odd last digit stands alone. Example: "a5031"
    // gives 0xA5, 0x03 and 0x01, so the destination needs (length+1)/2 bytes.
    for (size_t i = 0; i < text.size(); i += 2)
        decodedByteArray[i / 2] = hex_pair(text.substr(i, 2));
}

int CoreEncryptHexBuffer(char *encodedString, const char *clearTextString)
{
    // Empty text is refused with -1.
    if (!encodedString || !clearTextString || !*clearTextString)
        return -1;
    size_t len = std::strlen(clearTextString);
    // Example: "hello" has 5 bytes, padded with zeros to 8, giving 16 hex characters plus NUL, so
    // the destination needs 17 bytes.
    size_t padded = (len + 7) / 8 * 8;
    auto *clear = static_cast<uint8_t *>(CoreZMalloc(padded));
    auto *cipher = clear ? static_cast<uint8_t *>(CoreZMalloc(padded)) : nullptr;
    if (!clear || !cipher) {
        if (clear)
            CoreFree(clear);
        return -1;
    }
    std::memcpy(clear, clearTextString, len);
    BLOWFISH_CTX ctx{};
    BlowfishInit(&ctx, dv_hexcipher_key, int16_t(sizeof dv_hexcipher_key));
    BlowfishEncryptBuffer(&ctx, cipher, clear, uint32_t(padded));
    ConvertByteArrayToEncodedString(encodedString, cipher, int(padded));
    CoreFree(clear);
    CoreFree(cipher);
    return 0;
}

int CoreDecryptHexBuffer(char *clearTextString, const char *encodedString, int encodedStringSize)
{
    if (!clearTextString || !encodedString || encodedStringSize < 0)
        return -1;
    // Never past the end of the text, whatever size the caller claims.
    std::string_view text(encodedString, strnlen(encodedString, size_t(encodedStringSize)));
    // The byte count comes from the claimed size. Example: 16 gives 8 bytes; an odd size drops the
    // last character, and bytes beyond the actual text stay zero.
    size_t n = size_t(encodedStringSize) / 2;
    // A size below 2 writes nothing and still returns 0.
    if (n == 0)
        return 0;
    auto *cipher = static_cast<uint8_t *>(CoreZMalloc(n));
    if (!cipher)
        return -1;
    for (size_t i = 0; i < n && 2 * i < text.size(); ++i)
        cipher[i] = hex_pair(text.substr(2 * i, 2));
    BLOWFISH_CTX ctx{};
    BlowfishInit(&ctx, dv_hexcipher_key, int16_t(sizeof dv_hexcipher_key));
    // n bytes are written into clearTextString, which must have room for them.
    BlowfishDecryptBuffer(&ctx, reinterpret_cast<uint8_t *>(clearTextString), cipher, uint32_t(n));
    CoreFree(cipher);
    return 0;
}
