// NVRAM variables, the NVRAM and VPD regions of a port, and the VPD listing:
// the tables behind SDGetVariableValue and SDSetVariableValue, their legacy and
// jdxx-and-later forms, and the helpers the NVRAM and VPD calls share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"

// NVRAM image sizes: the older chips, and jdxx and later.
constexpr uint32_t DV_NVRAM_LEGACY_SIZE = 256;
constexpr uint32_t DV_NVRAM_SIZE = 512;
// A variable that the jdxx-and-later NVRAM lacks.
constexpr uint32_t DV_NVRAM_ABSENT = 0xDEADDEAD;

using dv_nvram_column = std::array<uint32_t, NVRAMVarEnd>;

// The legacy table (older chips): offset in 16-bit words, start bit, length in
// bits (0: the older NVRAM lacks the variable).
extern const dv_nvram_column g_variableWordOffset;
extern const dv_nvram_column g_variableStartBit;
extern const dv_nvram_column g_variableBitsLength;
// The jdxx-and-later table: offset in bytes (DV_NVRAM_ABSENT where the NVRAM
// lacks the variable), start bit, length in bits.
extern const dv_nvram_column g_variableOffset_jdxx;
extern const dv_nvram_column g_variableStartBit_jdxx;
extern const dv_nvram_column g_variableBitsLength_jdxx;
// 2 to the power of the index, minus 1.
extern const std::array<uint32_t, 33> g_bitmask;
// Which boards may change (read-only masks) and see (visible masks) a variable,
// indexed by the NVRAM's subsystem device ID 1 (9 and above count as 9).
extern const dv_nvram_column g_variableSettingBits;
extern const std::array<uint32_t, 10> g_deviceIDWithReadOnlyBitMask;
extern const std::array<uint32_t, 10> g_deviceIDWithVisibleBitMask;
// Display texts of variables 0 to 129; NULL for the others.
extern const std::array<const char *, NVRAMVarEnd> g_variableDescription;

// Legacy forms over a 256-byte image and jdxx-and-later forms over a 512-byte
// image. Gets read 0 for unknown and absent variables; sets return 0, or
// 0x20000064 for a number above 187.
uint32_t DVSDNVR_GetVariableValue(const uint8_t *pNVRamStruct, uint32_t parmNumber);
uint32_t DVSDNVR_SetVariableValue(uint8_t *pNVRamStruct, uint32_t parmNumber, uint32_t dwSetValue);
uint32_t DVSDNVR_GetVariableValue_jdxx(const uint8_t *nvram, uint32_t nvar);
uint32_t DVSDNVR_SetVariableValue_jdxx(uint8_t *nvram, uint32_t nvar, uint32_t setto);
const char *DVSDNVR_GetVariableDescription(uint32_t parmNumber);
// 0 when the variable is read-only (visible) for the image's board, else 0x20000075.
uint32_t DVSDNVR_IsVariableReadOnly(const uint8_t *pNVRamStruct, uint32_t parmNumber);
uint32_t DVSDNVR_IsVariableVisible(const uint8_t *pNVRamStruct, uint32_t parmNumber);

// The NVRAM size of a port's family (256 on the older chips, else 512).
uint32_t dvapi_nvram_size(const dvapi_priv_database *port);
// The NVRAM region of a PCI function on the flash-layout families other than
// jfxx; `set` is the jkxx image set (1, or 2 for any other value). 0 elsewhere.
uint32_t dvapi_nvram_region(const dvapi_priv_database *port, uint8_t set);
// The image set that holds a jkxx port's VPD and NVRAM: the driver's answer
// when it knows one, else the flash status blocks'.
uint8_t dvapi_jkxx_vpd_nvram_set(int handle, dvapi_priv_database *port, uint8_t answered);
// The VPD region of a port on the VPD-region families, by function and (jkxx)
// active set; 0 elsewhere.
uint32_t dvapi_vpd_region(int handle, dvapi_priv_database *port, uint32_t *pext_stat);

// The 32-bit word that makes all little-endian words of the image sum to 0,
// written into its last four bytes (size a multiple of 4, at least 4).
void dvapi_nvram_set_checksum(std::span<uint8_t> image);

// Appends a text listing of a VPD image (its first 512 bytes at most) to
// resultText, which holds resultSize bytes and stays terminated; a line that
// does not fit is cut. `port` names the board (one-byte ID-string lengths).
void PrintVpd(std::span<const uint8_t> vpd, char *resultText, size_t resultSize, const dvapi_priv_database *port);
// One line of that listing for the item at `opcode` (an end, resource or
// ID-string tag, or the two letters of a keyword).
void PrintField(const uint8_t *opcode, const uint8_t *value, uint32_t len_value, char *resultText,
                size_t resultSize);
