// The frame that the public query calls share: entry and failure traces, the
// handle check and the two rules that turn a wrapper's outcome into a status.
#pragma once

#include <cerrno>
#include <cstdint>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_types.h"

struct dvsd_outcome {
    bool copy;         // the driver's record may be copied
    SD_UINT32 status;
};

// Rule A (node, port, converged data, discovered devices): extended status 7
// and 8 deliver the record with "Data overrun" or "Data underrun".
dvsd_outcome dvsd_rule_a(int32_t rc, int err, uint32_t ext);
// Rule B (chip, driver, firmware, statistics, port database): anything but a
// clean answer is a failure; `detail` is the driver's detail status.
dvsd_outcome dvsd_rule_b(int32_t rc, int err, uint32_t ext, uint32_t detail);

// Traces the entry (unless told not to) and checks the handle; null for an
// unknown handle, traced as "<name>: check_handle failed. handle=<n>".
dvapi_priv_database *dvsd_port(const char *name, int Device, bool trace_entry = true);
void dvsd_entered(const char *name, int Device);
// Trace the exit or a failure ("<name>(<handle>): <text> status=<hex>") and
// return `status`.
SD_UINT32 dvsd_exiting(const char *name, SD_UINT32 status);
SD_UINT32 dvsd_failed(const char *name, int Device, const char *text, SD_UINT32 status);

// Whether the port's PCI device ID is in the device API's set.
bool dvsd_in_set(const dvapi_priv_database *port, dv_id_set set);

enum class dvsd_rule { a, b };

// The frame of a query: the handle, the caller's record, one wrapper call
// `call(port, &ext, &detail)` with errno taken right after it, and the rule.
// Returns the port when the driver's record may be copied; otherwise null with
// *status set and the failure traced. The extended status starts at first_ext.
template <typename Call>
dvapi_priv_database *dvsd_query(const char *name, int Device, const void *record, dvsd_rule rule, SD_UINT32 *status,
                                Call call, uint32_t first_ext = DV_EXT_OK)
{
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port) {
        *status = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    if (!record) {
        *status = dvsd_failed(name, Device, "no record.", SDERR_INVALID_PARAMETER);
        return nullptr;
    }
    uint32_t ext = first_ext, detail = 0;
    errno = 0;
    int32_t rc = call(port, &ext, &detail);
    const int err = errno;
    dvsd_outcome o = rule == dvsd_rule::a ? dvsd_rule_a(rc, err, ext) : dvsd_rule_b(rc, err, ext, detail);
    *status = o.status;
    if (!o.copy) {
        dvsd_failed(name, Device, "query failed.", o.status);
        return nullptr;
    }
    return port;
}
