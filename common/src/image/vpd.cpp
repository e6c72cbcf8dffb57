// Reading one VPD keyword. The image comes from the adapter, so every step of
// the walk goes through the bounds-checked reader: a length that runs past the
// image is cut at its end, and a walk that runs off the image ends as "absent".
#include "common/src/image/vpd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

constexpr uint8_t TAG_ID_STRING = 0x82;
constexpr uint8_t TAG_VPD_R = 0x90;
constexpr uint8_t TAG_VPD_W = 0x91;
constexpr uint8_t TAG_END = 0x78;
constexpr uint8_t TAG_FILLER = 0x00;
constexpr uint32_t VPD_SIZE = 512;
constexpr uint32_t VPD_SIZE_CNA = 1024;

enum class CopyRule { none, stored, first_two, trimmed };

CopyRule rule_of(const char *opcode) {
    if (std::strcmp(opcode, "V2") == 0 || std::strcmp(opcode, "VV") == 0) return CopyRule::trimmed;
    if (std::strlen(opcode) < 2) return CopyRule::none;
    const char key[3] = {opcode[0], opcode[1], '\0'};
    for (const char *k : {"RV", "RW"})
        if (std::strcmp(key, k) == 0) return CopyRule::first_two;
    for (const char *k : {"PN", "EC", "SN", "V0", "MN"})
        if (std::strcmp(key, k) == 0) return CopyRule::stored;
    for (const char *k : {"V1", "V3", "V4", "V5", "V9", "RM", "YA", "FC", "FN"})
        if (std::strcmp(key, k) == 0) return CopyRule::trimmed;
    return CopyRule::none;
}

}  // namespace

char *getVpdTagField(const char *opcode, std::span<const uint8_t> data, char *retString, int32_t iStrSize) {
    if (!opcode || !retString || iStrSize <= 0) return retString;
    const CopyRule rule = rule_of(opcode);
    if (rule == CopyRule::none) return retString;
    size_t n = rule == CopyRule::first_two ? std::min<size_t>(data.size(), 2) : data.size();
    if (rule != CopyRule::first_two) n = std::find(data.begin(), data.begin() + n, 0) - data.begin();
    n = std::min(n, static_cast<size_t>(iStrSize - 1));
    std::memcpy(retString, data.data(), n);
    retString[n] = '\0';
    if (rule == CopyRule::trimmed) Trim(retString);
    return retString;
}

int32_t verifyVpdStartTag(std::span<const uint8_t> vpd) {
    return std::find(vpd.begin(), vpd.end(), TAG_ID_STRING) != vpd.end() ? 0 : VPD_NO_START_TAG;
}

int32_t verifyVpdEndTag(std::span<const uint8_t> vpd) {
    return std::find(vpd.begin(), vpd.end(), TAG_END) != vpd.end() ? 0 : VPD_NO_END_TAG;
}

int32_t FindVpdKeyword(std::span<const uint8_t> vpd, const char *pVpdTag, char *pRetData, int32_t strSize) {
    if (!pVpdTag || !pRetData || strSize <= 0 || std::strlen(pVpdTag) < 2) return VPD_KEYWORD_ABSENT;
    dv_byte_reader r(vpd);
    uint8_t tag = 0;
    while (r.u8(tag) && tag != TAG_END) {
        if (tag == TAG_ID_STRING) {
            uint16_t len = 0;
            if (!r.u16le(len) || !r.skip(len)) break;
        } else if (tag == TAG_VPD_R || tag == TAG_VPD_W || tag == TAG_FILLER) {
            if (!r.skip(2)) break;
        } else {
            uint8_t second = 0, len = 0;
            if (!r.u8(second) || !r.u8(len)) break;
            const size_t have = std::min<size_t>(len, r.remaining());
            std::span<const uint8_t> data;
            r.view(have, data);
            if (tag == static_cast<uint8_t>(pVpdTag[0]) && second == static_cast<uint8_t>(pVpdTag[1])) {
                getVpdTagField(pVpdTag, data, pRetData, strSize);
                ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSpecificVPDField: %s = %s", pVpdTag, pRetData);
                return 0;
            }
            if (have < len) break;
        }
    }
    return VPD_KEYWORD_ABSENT;
}

int32_t retrieveSpecificVpdField(const SDMDevice *pDevice, const char *pVpdTag, char *pRetData, int32_t strSize) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "retrieveSpecificVpdField: Enter...");
    if (strSize <= 0 || !pVpdTag || !pRetData) return VPD_KEYWORD_ABSENT;
    ZELKLogMessage(ZELK_MSG_DEBUG, "retrieveSpecificVpdField: VPD Tag=%s", pVpdTag);
    if (!pDevice) return VPD_KEYWORD_ABSENT;
    if (CoreGetTRCType(pDevice) <= 7) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Current command is not supported with HBA instance %d - %s!",
                       pDevice->DeviceNumber, reinterpret_cast<const char *>(pDevice->DeviceNodeProperty.Model));
        return VPD_NOT_SUPPORTED;
    }
    // A caller's text is only written on success, so the keyword goes to a
    // scratch text first.
    std::vector<uint8_t> vpd(CoreGetCNAType(pDevice) == 1 ? VPD_SIZE_CNA : VPD_SIZE, 0);
    SD_UINT32 size = static_cast<SD_UINT32>(vpd.size());
    int32_t rc = 0;
    const SD_UINT32 st = SDGetVpd(pDevice->DeviceHandle, 0, vpd.data(), &size);
    if (st != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Error: Unable to read VPD data of HBA instance %d (0x%x %s)!",
                       pDevice->DeviceNumber, st, reinterpret_cast<const char *>(SDGetErrorString(st)));
        rc = VPD_KEYWORD_ABSENT;
    } else {
        const std::span<const uint8_t> image(vpd.data(), std::min<size_t>(size, vpd.size()));
        if ((rc = verifyVpdStartTag(image)) != 0) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSpecificVPDField: No start tag found");
        } else if ((rc = verifyVpdEndTag(image)) != 0) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSpecificVPDField: No end tag found");
        } else {
            std::vector<char> text(static_cast<size_t>(strSize));
            std::memcpy(text.data(), pRetData, text.size());
            rc = FindVpdKeyword(image, pVpdTag, text.data(), strSize);
            if (rc == 0) std::memcpy(pRetData, text.data(), text.size());
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSpecificVPDField: exit %d", rc);
    return rc;
}
