// The driver's request headers, the request-code conversion, the ioctl call and
// the frame that every driver-command wrapper shares.
#include "sdmapi/dv_core.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_os.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace {

// Both header forms are filled alike; they differ in size, version and in how
// the buffer addresses are carried (64-bit integers in the new form).
template <typename H>
uint32_t init_ext_ioctl(H *pext, uint16_t version, uint16_t subcmd, uint16_t inst, void *req_ptr,
                        uint32_t req_len, void *resp_ptr, uint32_t resp_len, dvapi_priv_database *rec)
{
    if (!pext)
        return 1;
    // Zeroing first leaves every field that is not set below at 0, including Status, DetailStatus
    // and Reserved1, so a header without an offset or a record carries zeros there.
    std::memset(pext, 0, sizeof *pext);
    std::memcpy(pext->Signature, DV_IOCTL_SIGNATURE, sizeof pext->Signature);
    pext->AddrMode = DV_IOCTL_ADDR_MODE;
    pext->Version = version;
    pext->SubCode = subcmd;
    pext->Instance = inst;
    pext->RequestLen = req_len;
    pext->ResponseLen = resp_len;
    // The branch is chosen at compile time, so each header form only ever compiles the address
    // assignment that fits its own field types.
    if constexpr (std::is_same_v<H, EXT_IOCTL>) {
        pext->RequestAdr = dvapi_ptr_to_64bit(req_ptr);
        pext->ResponseAdr = dvapi_ptr_to_64bit(resp_ptr);
    } else {
        pext->RequestAdr = req_ptr;
        pext->ResponseAdr = resp_ptr;
    }
    // Without a record, HbaSelect keeps the 0 from the memset.
    if (rec)
        pext->HbaSelect = static_cast<uint16_t>(rec->drvr_inst);
    pext->VendorSpecificData = DV_IOCTL_VENDOR_DATA;
    return 0;
}

} // namespace

uint32_t dvapi_init_ext_ioctl_n(uint16_t subcmd, uint16_t inst, void *req_ptr, uint32_t req_len,
                                void *resp_ptr, uint32_t resp_len, dvapi_priv_database *rec,
                                EXT_IOCTL *pext)
{
    return init_ext_ioctl(pext, DV_IOCTL_VERSION_NEW, subcmd, inst, req_ptr, req_len, resp_ptr, resp_len, rec);
}

uint32_t dvapi_init_ext_ioctl_o(uint16_t subcmd, uint16_t inst, void *req_ptr, uint32_t req_len,
                                void *resp_ptr, uint32_t resp_len, dvapi_priv_database *rec,
                                EXT_IOCTL_O *pext)
{
    return init_ext_ioctl(pext, DV_IOCTL_VERSION_OLD, subcmd, inst, req_ptr, req_len, resp_ptr, resp_len, rec);
}

int convert_ioctl(int code)
{
    // Keeps the low 16 bits and ORs in the old base: 0x1234ABCD becomes 0xABCD |
    // DV_IOCTL_OLD_BASE.
    return static_cast<int>((static_cast<uint32_t>(code) & 0xFFFFu) | DV_IOCTL_OLD_BASE);
}

int sdm_ioctl(int fd, int req, void *pext, dvapi_priv_database *rec)
{
    // A null record, or one without DV_FEAT_NEW_IOCTL, gets the converted code. dvapi_ioctl_frame
    // uses the same feature test to pick the header form, so the code and the header always match.
    int code = (rec && (rec->features & DV_FEAT_NEW_IOCTL)) ? req : convert_ioctl(req);
    // Request codes are 32-bit patterns; keep them from being sign-extended.
    return dv_os->ioctl(fd, static_cast<unsigned long>(static_cast<uint32_t>(code)), pext);
}

void dvapi_chg_endian(uint8_t *buf, uint32_t size)
{
    if (!buf || size < 2)
        return;
    // Swaps from both ends inward. For size 5 it swaps (0,4) and (1,3) and leaves byte 2 in place.
    // The size < 2 return keeps size - 1 from wrapping at 0.
    for (uint32_t i = 0, j = size - 1; i < j; i++, j--) {
        uint8_t t = buf[i];
        buf[i] = buf[j];
        buf[j] = t;
    }
}

uint32_t dvapi_is_wwn_zero(const uint8_t *wwn)
{
    // A null pointer counts as a zero WWN. Otherwise exactly 8 bytes are read.
    if (!wwn)
        return 1;
    for (int i = 0; i < 8; i++) {
        if (wwn[i])
            return 0;
    }
    return 1;
}

uint32_t dvapi_is_all_spaces(const uint8_t *s, uint32_t len)
{
    // A length of 0 returns 1, so an empty field counts as all spaces.
    for (uint32_t i = 0; i < len; i++) {
        if (!std::isspace(s[i]))
            return 0;
    }
    return 1;
}

uint64_t dvapi_ptr_to_64bit(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

void *dvapi_64bit_to_ptr(uint64_t v)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(v));
}

dvapi_transport dvapi_choose_transport(const dvapi_priv_database *rec, dvapi_forms forms)
{
    // A null record falls back to the ioctl transport.
    if (!rec)
        return DVAPI_TRANSPORT_IOCTL;
    switch (forms) {
    case DVAPI_FORMS_SYSFS:
        return (rec->features & DV_FEAT_SYSFS) ? DVAPI_TRANSPORT_SYSFS : DVAPI_TRANSPORT_IOCTL;
    case DVAPI_FORMS_BSG_NETLINK:
        // When both are present, bsg is preferred over vendor netlink.
        if (rec->features & DV_FEAT_BSG)
            return DVAPI_TRANSPORT_BSG;
        if (rec->features & DV_FEAT_NL_VENDOR)
            return DVAPI_TRANSPORT_NETLINK;
        return DVAPI_TRANSPORT_IOCTL;
    case DVAPI_FORMS_IOCTL_ONLY:
        // A sysfs port gets DVAPI_TRANSPORT_NONE, because it has no ioctl path for these forms.
        return (rec->features & DV_FEAT_SYSFS) ? DVAPI_TRANSPORT_NONE : DVAPI_TRANSPORT_IOCTL;
    }
    // Reached only for a forms value outside the three cases.
    return DVAPI_TRANSPORT_IOCTL;
}

int32_t dvapi_ioctl_frame(int handle, dvapi_priv_database *rec, const dvapi_ioctl_cmd &cmd,
                          uint32_t *pext_stat)
{
    const char *name = cmd.name ? cmd.name : "dvapi_ioctl";
    // Both header forms share the offsets of Status, DetailStatus, Reserved1 and
    // ResponseLen, so one buffer large enough for either serves both.
    union {
        EXT_IOCTL n;
        EXT_IOCTL_O o;
    } hdr;
    bool new_form = rec && (rec->features & DV_FEAT_NEW_IOCTL);
    uint32_t rc = new_form ? dvapi_init_ext_ioctl_n(cmd.subcode, cmd.instance, cmd.req, cmd.req_len,
                                                    cmd.resp, cmd.resp_len, rec, &hdr.n)
                           : dvapi_init_ext_ioctl_o(cmd.subcode, cmd.instance, cmd.req, cmd.req_len,
                                                    cmd.resp, cmd.resp_len, rec, &hdr.o);
    if (rc != 0) {
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": init_ext_ioctl error ", rc, 10);
        return 1;
    }
    // The flash offset rides in Reserved1 only when requested. Otherwise it stays 0 from the
    // header init.
    if (cmd.set_offset) {
        if (new_form)
            hdr.n.Reserved1 = cmd.offset;
        else
            hdr.o.Reserved1 = cmd.offset;
    }
    // A non-zero raw_code is passed as it stands; otherwise the code is built from the command
    // number.
    int code = static_cast<int>(cmd.raw_code ? cmd.raw_code : dv_ioctl_code(cmd.number));
    int32_t result = 0;
    uint32_t status = DV_EXT_OK;
    // The callback returns true only for DV_EXT_BUSY, and again is true on a repeated attempt.
    // pext_stat is rewritten on every attempt, so the caller sees the last status.
    dv_retry_busy(cmd.busy_retries, pext_stat, [&](bool again) {
        if (again)
            dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": driver busy, retrying");
        result = sdm_ioctl(handle, code, &hdr, rec);
        status = new_form ? hdr.n.Status : hdr.o.Status;
        if (pext_stat)
            *pext_stat = status;
        return status == DV_EXT_BUSY;
    });
    // These outputs are copied after the last attempt whether or not it succeeded. Callers such as
    // dvapi_get_vpd check the status before trusting ResponseLen.
    if (cmd.presp_len)
        *cmd.presp_len = new_form ? hdr.n.ResponseLen : hdr.o.ResponseLen;
    if (cmd.pdetail_stat)
        *cmd.pdetail_stat = new_form ? hdr.n.DetailStatus : hdr.o.DetailStatus;
    if (cmd.phba_select)
        *cmd.phba_select = new_form ? hdr.n.HbaSelect : hdr.o.HbaSelect;
    if (cmd.pinstance)
        *cmd.pinstance = new_form ? hdr.n.Instance : hdr.o.Instance;
    // A failing driver status is only traced here. The return value is the ioctl result alone, so
    // callers must also check pext_stat, as the flash wrappers do.
    if (result != 0 || status != DV_EXT_OK)
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": ioctl failed. stat=", status, 16);
    dvtrace2(DV_DBG_FLOW, name, ": exiting. ret=", static_cast<uint64_t>(static_cast<uint32_t>(result)), 1);
    return result;
}
