// Reading one keyword of an adapter's vital product data (the PCI VPD resource
// format: identifier string, read-only and writable sections, end tag).
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"

// Statuses of the VPD routines.
enum : int32_t {
    VPD_NO_START_TAG = 1,
    VPD_NO_END_TAG = 2,
    VPD_NO_MEMORY = 115,
    VPD_MALFORMED = 160,       // no identifier string or end tag, empty, or a walk past the image
    VPD_CORRUPTED = 161,
    VPD_BAD_CHECKSUM = 162,
    VPD_NO_OUTPUT = 163,       // no output buffer
    VPD_KEYWORD_ABSENT = 164,  // also: VPD unreadable, bad argument
    VPD_NOT_SUPPORTED = 165,   // TRC type 7 or below
    VPD_BLANK = 166,
};

// The keyword pVpdTag (two letters) of the port's VPD into pRetData (strSize
// bytes with the terminator): 0, or a status above, pRetData then unchanged.
int32_t retrieveSpecificVpdField(const SDMDevice *pDevice, const char *pVpdTag, char *pRetData, int32_t strSize);

// The same walk over a VPD image already read: 0 with the text, 164 when the
// walk meets the end tag, or the end of the image, without the keyword.
int32_t FindVpdKeyword(std::span<const uint8_t> vpd, const char *pVpdTag, char *pRetData, int32_t strSize);

// Copies one item's data into retString by the copy rule of the keyword opcode;
// returns retString, unchanged for a keyword without a rule.
char *getVpdTagField(const char *opcode, std::span<const uint8_t> data, char *retString, int32_t iStrSize);

// 0 when some byte is the identifier-string tag (0x82), else 1.
int32_t verifyVpdStartTag(std::span<const uint8_t> vpd);
// 0 when some byte is the end tag (0x78), else 2.
int32_t verifyVpdEndTag(std::span<const uint8_t> vpd);

// 1 when the image is all 0xFF or all 0x00 (an empty image is not blank).
int32_t IsBlankVpd(std::span<const uint8_t> vpd);
// 0 when the RV checksum byte makes the 8-bit sum of every byte up to it 0;
// 162 when not, or when no RV comes before the end.
int32_t verifyVpdChecksum(std::span<const uint8_t> vpd);
// Overwrites the data of every occurrence of keyword pVpdTag with the first
// bytes of pFieldData (the keyword keeps its stored length; where that is
// longer than the field the rest is zeroed) and recomputes the RV checksum
// byte: 0; 166 blank; 160 no tags, empty, or the walk ran past the image
// without the keyword; 164 keyword absent; 162 the new checksum does not
// verify (the image keeps the new data).
int32_t UpdateVpdField(std::span<uint8_t> pVpdBuffer, const char *pVpdTag, std::span<const uint8_t> pFieldData);

// SN of a VPD image: 0 (also without SN, the output unchanged), 163 no output,
// 160 no image, 161 a tag missing.
int32_t getSerialNoFromVPD(std::span<const uint8_t> pVpdBuffer, char *pSerialNo, int32_t strSize);

// Displays no operation reaches.
void printField(const char *opcode, std::span<const uint8_t> value);
void printVdp2(std::span<const uint8_t> vpd);
void printTags(std::span<const uint8_t> vpd);
void DumpVpd(std::span<const uint8_t> vpd);
void printVpdField(const char *opcode, std::span<const uint8_t> data);
void printVdp(std::span<const uint8_t> vpd);
// Rewrites the version keywords' text in place as two-digit decimal groups.
void parseVPD(std::span<uint8_t> vpd);
void printVpdFieldData(const char *opcode, std::span<const uint8_t> data, bool bIgnoreVxTags);
void DisplayVpdInfo(const SDMDevice *pDevice, std::span<const uint8_t> vpd);
int32_t GetHBAVPDData(const SDMDevice *pDevice);
int32_t GetAllHBAsVPDData();
int32_t checkVpdCheckSum(const SDMDevice *pDevice);
