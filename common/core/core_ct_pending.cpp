// Stand-ins for the device API's CT and SCSI INQUIRY pass-through calls, which
// land with target discovery: each answers "Command not supported" and writes
// nothing. Replace them by SDSendCTPassThru and SDSendScsiInquiryCmdFC then.
#include "common/core/core_fabric.h"

#include "sdmapi/dv_types.h"

namespace {

uint32_t pending_ct_passthru(int, void *, uint32_t, void *, uint32_t) { return SDERR_NOT_SUPPORTED; }
uint32_t pending_scsi_inquiry(int, DESTINATIONADDRESS *, void *, uint32_t, void *, uint32_t)
{
    return SDERR_NOT_SUPPORTED;
}

} // namespace

const core_ct_calls core_ct_defaults = {pending_ct_passthru, pending_scsi_inquiry};
