// Status texts and the translation of a transport's extended status into a status code.
#pragma once

#include "sdmapi/dv_types.h"

#include <cstdint>

// Receives the formatted text of a code without a fixed text. One buffer for the
// whole process, overwritten by the next such call and not locked: callers copy
// the text if they keep it.
constexpr int DVAPI_TMP_ERR_SIZE = 160;
extern char tmp_err[DVAPI_TMP_ERR_SIZE];

// The text of a status code: a constant for the known codes, else tmp_err with
// "Unknown Error %xh." (API range) or "System Error %d." (errno range). Never NULL.
SD_PINT8 SDGetErrorString(SD_UINT32 ErrorCode);

// The status code for an extended status; ext_dstat counts only for 15 (a SCSI
// status in its low byte).
SD_UINT32 SDXlateSDMErr(uint32_t ext_stat, uint32_t ext_dstat);

// The status code of a driver answer that the caller has judged a failure:
// SDXlateSDMErr's, except that a SCSI-status answer that would translate as
// SCSI GOOD (15 with a zero or absent detail status) gives "Unknown error",
// never 0.
SD_UINT32 dv_failure_status(uint32_t ext_stat, uint32_t ext_dstat);
