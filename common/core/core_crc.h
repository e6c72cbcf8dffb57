// Standard CRC-32 and the checksum comparison of the transceiver firmware check.
#pragma once

#include <cstdint>

uint32_t GetCRC32Sum(const uint8_t *buf, uint32_t len);

// 1 when the two values, read as signed 32-bit numbers, have the same
// absolute value.
int CompareDataCheckSum(uint32_t ChkSum1, uint32_t ChkSum2);
