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
    VPD_KEYWORD_ABSENT = 164,  // also: VPD unreadable, bad argument
    VPD_NOT_SUPPORTED = 165,   // TRC type 7 or below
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
