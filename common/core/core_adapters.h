// The supported-adapter list adapters.properties, in its plain and its
// Blowfish-encrypted form, and the hexadecimal string cipher of the library.
#pragma once

#include <cstddef>
#include <cstdint>

struct AdapterSubSystemIDList {
    char AdapterID[20];
    char VendorID[20];
    char TRC[10];
    char Desc[128];
    char Supported[10];
    char SupportedVI[10];
    char SupportedEP[10];
    uint8_t Reserved[48];
    AdapterSubSystemIDList *next;
};
typedef AdapterSubSystemIDList SubSystemIDList;

constexpr size_t CORE_ADAPTERS_LINE_SIZE = 2048;  // lines of at most 2047 characters
constexpr size_t CORE_ADAPTERS_COMMA_SPAN = 255;  // where the plain form counts its commas
constexpr uint32_t CORE_ADAPTERS_MAX_ENCRYPTED = 0x7FFFFFF8;

// List building and lookup. Every list starts with an empty head entry; the
// caller frees it with DeleteSubSystemIDList.
SubSystemIDList *BuildSubSystemListFromFile(const char *FileName);
SubSystemIDList *BuildSubSystemListFromEncryptedFile(const char *FileName, const uint8_t *pDecryptKey, int16_t KeyLen);
int PopulateSubSystemData(SubSystemIDList *pSubSystemList, const char *pLine, int iLen);
SubSystemIDList *CreateNewSubSystemID();
SubSystemIDList *AddSubSystemToSubSystemList(SubSystemIDList *NewSubSystemList, const char *AdapterID,
                                             const char *VendorID, const char *TRC, const char *Desc,
                                             const char *Supported, const char *SupportedVI,
                                             const char *SupportedEP);
SubSystemIDList *FindSubSystemInSubSystemList(SubSystemIDList *subSystemList, unsigned iSSDID, unsigned iSSVID);
void PrintSubSystemIDList(const SubSystemIDList *subSystem);
int CountSubSystemID(const SubSystemIDList *subSystem);
void DeleteSubSystemIDList(SubSystemIDList **NewSubSystemList);

// File functions.
int CoreCheckConfigFile(const char *pFile);
char *RightTrim(const char *chString, size_t len);

// Hexadecimal string cipher.
int CoreEncryptHexBuffer(char *encodedString, const char *clearTextString);
int CoreDecryptHexBuffer(char *clearTextString, const char *encodedString, int encodedStringSize);
void ConvertByteArrayToEncodedString(char *encodedString, const uint8_t *decodedByteArray, int byteArrayLength);
void ConvertEncodedStringToByteArray(uint8_t *decodedByteArray, const char *encodedString);
