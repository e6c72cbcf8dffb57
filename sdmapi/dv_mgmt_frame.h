// The frame that every management call runs through: its trace lines in the
// two styles, the handle, the device-group and port-kind gates, and the rule
// that turns a wrapper's result and extended status into one status code.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_types.h"

// Plain: "<name> entered.", "<name>: ...". Handle: "<name>(<handle>): ...".
// Named: "<name>: entered.", "<name>: exiting. ret=", "<name>: ..." otherwise.
enum class dvm_style : uint8_t { plain, handle, named };

// How a failed wrapper call becomes a status. Both translate a nonzero
// extended status first. Full: a negative result then gives errno; short: it
// gives 0x20000075 like any other failure without a status.
enum class dvm_map : uint8_t { full, brief };

// Status of one wrapper call; 0 only when the result and the extended status are 0.
SD_UINT32 dvm_status(int32_t rc, int err, uint32_t ext, dvm_map map);

struct dvm_frame {
    const char *name;
    int Device;
    dvm_style style;
    // A handle-style call whose failed handle reads as in the plain style.
    bool plain_check = false;

    // One line under `bits` (or 0x20): the style's prefix, then `text`, then
    // the number when a radix is given; no line end when `more` is set.
    void line(uint32_t bits, const char *text, uint64_t number = 0, uint8_t radix = 0, bool more = false) const;
    // Text after the name in the plain style, after "(<handle>" in the
    // handle style: `plain` starts with ": " or " ", `handle` with "): ".
    void say(uint32_t bits, const char *plain, const char *handle, uint64_t number = 0, uint8_t radix = 0) const
    {
        line(bits, style == dvm_style::handle ? handle : plain, number, radix);
    }
    void entered() const
    {
        say(DV_DBG_FLOW, style == dvm_style::named ? ": entered." : " entered.", "): entered.");
    }
    SD_UINT32 invalid_parameter() const
    {
        say(DV_DBG_ERR, ": invalid parameter.", "): invalid parameter.");
        return SDERR_INVALID_PARAMETER;
    }
    // `text` in the handle style, then the bytes in hex separated by blanks.
    void bytes(uint32_t bits, const char *text, const uint8_t *data, size_t n) const;
    // Traces a target that is one of the port's NVMe controllers; it is
    // served like any other.
    void note_nvme_target(const dvapi_priv_database *port, const uint8_t *wwpn, uint32_t bits = DV_DBG_FLOW) const;
    // check_handle; a failure is traced and null returned.
    dvapi_priv_database *port() const;
    // The family gate: true when the port's device ID is in one of `groups`
    // (dv_grp_bit), else "Card not supported." under `bits`.
    bool in_groups(const dvapi_priv_database *port, uint16_t groups, uint32_t bits = DV_DBG_ERR,
                   const char *refused = nullptr) const;
    // The wrapper's outcome: traced "ioctl failed. ext status=<ext> errno=<err>"
    // (or `failed` in place of the text) when it failed.
    SD_UINT32 outcome(int32_t rc, int err, uint32_t ext, dvm_map map, const char *failed = nullptr) const;
    // "<name> exiting." or, with `with_ret`, " exiting. ret=<hex>"; returns ret.
    SD_UINT32 exiting(SD_UINT32 ret, bool with_ret) const;
};

// Whether the port's PCI device ID is in one of the groups.
bool dvm_in_groups(const dvapi_priv_database *port, uint16_t groups);

// Runs `call(&ext)` with the extended status starting at `ext` and errno
// taken right after it; returns the wrapper's result.
template <typename Call> int32_t dvm_send(Call call, uint32_t *ext, int *err)
{
    errno = 0;
    int32_t rc = call(ext);
    *err = errno;
    return rc;
}

// One wrapper call through dvm_send, its extended status starting at 0, and
// the frame's outcome of it.
template <typename Call>
SD_UINT32 dvm_ask(const dvm_frame &f, Call call, dvm_map map, const char *failed = nullptr)
{
    uint32_t ext = 0;
    int err = 0;
    const int32_t rc = dvm_send(call, &ext, &err);
    return f.outcome(rc, err, ext, map, failed);
}
