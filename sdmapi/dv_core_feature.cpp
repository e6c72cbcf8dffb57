// The device-feature commands: one wrapper per driver command on the
// transport frames (ioctl with either request header, bsg, netlink or a sysfs
// form), and what some wrappers add: the I2C exchanges, the FRU status pulse,
// the transceiver vendor and the NVMe controller lookup.
#include "sdmapi/dv_feature.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <cstring>
#include <iterator>
#include <new>
#include <sysfs/dlist.h>
#include <vector>

namespace {

// Runs each device-feature command of the API against a port by pairing a driver command with the
// transport forms it may be sent through. Most wrappers fill a dvapi_feature_forms with lambdas
// for the sysfs, bsg or netlink form, build the ioctl command with dvapi_feature_ioctl, and pass
// both to dvapi_feature_cmd under a dvapi_frame value that decides which of them runs. The lambdas
// capture the wrapper's arguments by reference, so they are only valid during that one call, which
// is where they are invoked. Netlink forms all go through the shared gnl_fd and address the port
// by port->host_no. The FRU pulse, the I2C transfer and the transceiver vendor lookup do extra
// work on top of the plain command, and the NVMe check walks the port's controller list without
// sending anything.
bool on_sysfs(const dvapi_priv_database *port)
{
    return port && (port->features & DV_FEAT_SYSFS);
}

// Status writes go through here because callers may pass a null pext_stat, in which case the
// status is dropped and only the return value reports the outcome.
void set_stat(uint32_t *pext_stat, uint32_t v)
{
    if (pext_stat)
        *pext_stat = v;
}

// Traces the return code under DV_DBG_FLOW and hands it back unchanged, so an exit path can end
// with a single return exiting(name, rc).
int32_t exiting(const char *name, int32_t rc)
{
    dvtrace2(DV_DBG_FLOW, name, ": exiting. ret=", static_cast<uint32_t>(rc), 10);
    return rc;
}

// Frame O: the sysfs form, or nothing sent and 1 with the status untouched.
int32_t sysfs_only(const char *name, dvapi_priv_database *port, std::function<int32_t()> form)
{
    dvapi_feature_forms f;
    f.sysfs = std::move(form);
    // The ioctl command here carries only the name, with code 0, no buffers and handle -1, and a
    // null status pointer goes to the frame, so the status comes only from the form, which writes
    // through the pext_stat it captured.
    return dvapi_feature_cmd(dvapi_frame::O, -1, port, dvapi_feature_ioctl(name, 0, 0, nullptr, 0, nullptr, 0),
                             nullptr, f);
}

// One step of the FRU pulse on the port's transport, its status in *ext.
enum class fru_leg { ioctl, bsg, netlink, none };

// Ports without DV_FEAT_SYSFS (including a null port) use the ioctl leg. On sysfs ports bsg wins
// over netlink when both feature bits are set, and a sysfs port with neither bit gets none, which
// ends the pulse before anything is sent.
fru_leg fru_leg_of(const dvapi_priv_database *port)
{
    if (!on_sysfs(port))
        return fru_leg::ioctl;
    if (port->features & DV_FEAT_BSG)
        return fru_leg::bsg;
    if (port->features & DV_FEAT_NL_VENDOR)
        return fru_leg::netlink;
    return fru_leg::none;
}

// On the ioctl leg a read sends the record and receives the reply into the same record, while a
// write only sends it. The bsg and netlink legs take the record plus a get or set selector. The
// none leg sends nothing and returns 1.
int32_t fru_step(fru_leg leg, int handle, dvapi_priv_database *port, dva_status_reg *reg, bool write,
                 uint32_t *ext)
{
    switch (leg) {
    case fru_leg::ioctl:
        return dvapi_ioctl_frame(handle, port,
                                 dvapi_feature_ioctl("dvapi_pulse_fru_status", DV_CC_FRU,
                                                     write ? DV_SC_FRU_STATUS_WRITE : DV_SC_FRU_STATUS_READ, reg,
                                                     sizeof *reg, write ? nullptr : reg, write ? 0 : sizeof *reg),
                                 ext);
    case fru_leg::bsg:
        return dvsysfs_bsg_fru_status(handle, port, reg, sizeof *reg,
                                      write ? DV_FRU_STATUS_SET_BSG : DV_FRU_STATUS_GET_BSG, ext);
    case fru_leg::netlink:
        return dvapi_nl_fru_status(gnl_fd, port->host_no, reg, sizeof *reg,
                                   write ? DV_FRU_STATUS_SET_NL : DV_FRU_STATUS_GET_NL, ext);
    case fru_leg::none:
        break;
    }
    return 1;
}

// The pulse addresses FRU_DEVICE_ADDRESS with FRU_OPTION set in the options and changes only
// FRU_STATUS_BIT of status_reg; the other bits keep the value that was read.
constexpr uint16_t FRU_DEVICE_ADDRESS = 0xE0;
constexpr uint16_t FRU_OPTION = 0x2000;
constexpr uint8_t FRU_STATUS_BIT = 0x10;

} // namespace

// ---------------------------------------------------------------------------
// Wrappers

int32_t dvapi_reset_stats(dvapi_priv_database *port, uint32_t *pext_stat)
{
    // The sysfs form ignores the handle, and on ports without DV_FEAT_SYSFS sysfs_only returns 1
    // and leaves *pext_stat unchanged.
    return sysfs_only("dvapi_reset_stats", port, [&] { return dvsysfs_reset_stats(port, pext_stat); });
}

int32_t dvapi_get_port_scm_stats(int handle, dvapi_priv_database *port, dva_scm_port *pstats, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_port_scm_stats", port,
                      [&] { return dvsysfs_get_port_scm_stats(handle, port, pstats, pext_stat); });
}

// Same path as the v1 call; only the record type and the sysfs routine differ.
int32_t dvapi_get_port_scm_stats_v2(int handle, dvapi_priv_database *port, dva_scm_port_v2 *pstats,
                                    uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_port_scm_stats_v2", port,
                      [&] { return dvsysfs_get_port_scm_stats_v2(handle, port, pstats, pext_stat); });
}

int32_t dvapi_get_target_scm_stats(int handle, dvapi_priv_database *port, dva_scm_target *pstats,
                                   uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_target_scm_stats", port,
                      [&] { return dvsysfs_get_target_scm_stats(handle, port, pstats, pext_stat); });
}

int32_t dvapi_get_target_scm_stats_v2(int handle, dvapi_priv_database *port, dva_scm_target_v2 *pstats,
                                      uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_target_scm_stats_v2", port,
                      [&] { return dvsysfs_get_target_scm_stats_v2(handle, port, pstats, pext_stat); });
}

// Reads the status register, writes it back with FRU_STATUS_BIT cleared, then writes it again with
// the bit set. For example, a read of 0x05 gives writes of 0x05 and then 0x15, and a read of 0x35
// gives 0x25 and then 0x35. The return value is the rc of the last step that ran, and *pext_stat
// gets that step's status.
int32_t dvapi_pulse_fru_status(int handle, dvapi_priv_database *port, uint32_t *pext_stat)
{
    const char *name = "dvapi_pulse_fru_status";
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    // A failed allocation returns 1 with *pext_stat untouched and nothing sent.
    auto *reg = new (std::nothrow) dva_status_reg{};
    if (!reg) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_pulse_fru_status: mem allocation failed.");
        return 1;
    }
    const fru_leg leg = fru_leg_of(port);
    const bool ioctl = leg == fru_leg::ioctl;
    // The record starts value-initialised, so the read goes to offset 0 and starts with FRU_OPTION
    // as its only option bit.
    reg->field_address.device_address = FRU_DEVICE_ADDRESS;
    reg->field_address.options |= FRU_OPTION;

    struct step {
        bool write;
        const char *failed;
    };
    // The order matters: the read has to come first so that both writes carry the register's
    // current bits.
    const step steps[] = {
        {false, "dvapi_pulse_fru_status: fru_status read failed."},
        {true, "dvapi_pulse_fru_status: fru_status reset failed."},
        {true, "dvapi_pulse_fru_status: fru_status set failed."},
    };
    // rc starts at 1 so that a port whose leg is none, where the loop never runs, returns 1 with
    // the status untouched.
    int32_t rc = 1;
    uint32_t ext = DV_EXT_OK;
    bool sent = false;
    for (size_t i = 0; i < std::size(steps) && leg != fru_leg::none; i++) {
        if (i == 1) {
            // The read's reply may have overwritten the whole record (on the ioctl leg the reply
            // buffer is the record itself), so FRU_OPTION is ORed in again and the writes go to
            // offset 1.
            reg->status_reg &= static_cast<uint8_t>(~FRU_STATUS_BIT);
            reg->field_address.options |= FRU_OPTION;
            reg->field_address.offset = 1;
        } else if (i == 2) {
            // The offset and options set for the first write still apply; only the status bit
            // changes.
            reg->status_reg |= FRU_STATUS_BIT;
        }
        uint32_t step_ext = DV_EXT_OK;
        rc = fru_step(leg, handle, port, reg, steps[i].write, &step_ext);
        // A request header that cannot be prepared ends the pulse at once.
        if (ioctl && rc == 1)
            break;
        // From here on a step counts as sent, and only then is *pext_stat written. On the ioctl
        // leg, if the very first step returns 1 the status stays as the caller left it.
        sent = true;
        ext = step_ext;
        // A refused step ends the pulse too: after a refused read the record
        // holds no register value, and writing it back would clear the
        // register's other bits.
        if (rc != 0 || ext != DV_EXT_OK) {
            // On the ioctl leg a refused read is not traced here; refused writes are traced on
            // every leg, and so is a refused read on bsg and netlink.
            if (!ioctl || i > 0)
                dvtrace(DV_DBG_ERR | DV_DBG_FLOW, steps[i].failed);
            break;
        }
    }
    // When a step failed this is that step's status; otherwise it is the status of the final
    // write.
    if (sent)
        set_stat(pext_stat, ext);
    delete reg;
    return exiting(name, rc);
}

int32_t dvapi_getSFPbuffer(uint32_t handle, dvapi_priv_database *port, uint8_t *pSFPbuf, uint32_t SFPbuf_size,
                           uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.sysfs = [&] { return dvsysfs_get_sfp(static_cast<int>(handle), port, pSFPbuf, SFPbuf_size, pext_stat); };
    return dvapi_feature_cmd(dvapi_frame::S, static_cast<int>(handle), port,
                             dvapi_feature_ioctl("dvapi_getSFPbuffer", DV_CC_GET_SFP, 0, nullptr, 0, pSFPbuf,
                                                 SFPbuf_size),
                             pext_stat, f);
}

// Compares prefixes only, so no terminator is needed after the name in the data. A null data
// pointer, or a buffer too short to hold a name at offset 20, gives DV_SFP_VENDOR_OTHER. For
// example, size 24 rules out "AVAGO" (it needs 25 bytes) and "FINISAR" (27) but can still match
// "WTD" (23).
uint8_t dvapi_sfp_vendor_of(const uint8_t *data, uint32_t size)
{
    // The vendor name starts at byte 20 of the transceiver's identification data.
    constexpr uint32_t at = 20;
    // Checks the size before memcmp so the comparison never reads past size bytes.
    auto starts = [&](const char *name) {
        size_t n = std::strlen(name);
        return data && size >= at + n && std::memcmp(data + at, name, n) == 0;
    };
    if (starts("AVAGO"))
        return DV_SFP_VENDOR_AVAGO;
    if (starts("WTD"))
        return DV_SFP_VENDOR_WTD;
    if (starts("FINISAR"))
        return DV_SFP_VENDOR_FINISAR;
    return DV_SFP_VENDOR_OTHER;
}

// Reads DV_SFP_DATA_SIZE bytes through dvapi_getSFPbuffer into a zeroed vector and classifies the
// vendor from them. The vector frees itself on every return path.
int32_t dvapi_get_sfp_vendor(int handle, dvapi_priv_database *port, uint8_t *pvendor, uint32_t *pext_stat)
{
    dvtrace2(DV_DBG_FLOW, "dvapi_get_sfp_vendor", ": entered.");
    std::vector<uint8_t> data;
    try {
        data.assign(DV_SFP_DATA_SIZE, 0);
    } catch (const std::bad_alloc &) {
        dvtrace(DV_DBG_ERR, "dvapi_get_sfp_vendor: mem allocation failed.");
        // An allocation failure reports DV_EXT_NO_MEMORY, unlike the FRU pulse, which leaves the
        // status untouched when its allocation fails.
        if (pext_stat)
            *pext_stat = DV_EXT_NO_MEMORY;
        return 1;
    }
    uint32_t local = DV_EXT_OK;
    // The failure test below needs a status to read even when the caller passed null, so a local
    // stands in for it.
    uint32_t *ext = pext_stat ? pext_stat : &local;
    int32_t rc = dvapi_getSFPbuffer(static_cast<uint32_t>(handle), port, data.data(), DV_SFP_DATA_SIZE, ext);
    // A zero rc with a non-OK status also counts as failure. *pvendor is then left unchanged and
    // rc is returned as is, which may be 0, so callers must check the status as well.
    if (rc != 0 || *ext != DV_EXT_OK) {
        if (dv_debug & DV_DBG_ERR) {
            dvdbg_print("dvapi_get_sfp_vendor(", static_cast<uint32_t>(handle), 10, 0);
            dvdbg_print("): get sfp buffer failed.", 0, 0, 1);
        }
        return rc;
    }
    if (pvendor)
        *pvendor = dvapi_sfp_vendor_of(data.data(), DV_SFP_DATA_SIZE);
    return rc;
}

// Returns 1 when some controller in the port's list has exactly the given wwpn, comparing the full
// size of the wwpn field. wwpn must therefore point to at least that many bytes. A null port, wwpn
// or list returns 0.
uint8_t dvapi_is_nvme_target(const dvapi_priv_database *port, const uint8_t *wwpn)
{
    if (!port || !wwpn || !port->nvme_controller_list)
        return 0;
    dvapi_nvme_cnt_info *c;
    dlist_for_each_data(port->nvme_controller_list, c, dvapi_nvme_cnt_info) {
        // A list node without data ends the search, so any controller after it is not checked and
        // the result is 0 unless an earlier entry matched.
        if (!c)
            break;
        if (std::memcmp(c->wwpn, wwpn, sizeof c->wwpn) == 0)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Transceiver and I2C devices, dumps, port parameters

namespace {

// Shared by the I2C read and write; write selects the direction for every leg. The ioctl form
// splits the transfer into exchanges with dvapi_i2c_exchanges and sends one dva_i2c_access record
// per exchange.
int32_t i2c_transfer(const char *name, bool write, uint32_t handle, dvapi_priv_database *port, uint16_t dev,
                     uint16_t adr, uint16_t opt, uint16_t len, uint8_t *i2c, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    const int h = static_cast<int>(handle);
    f.bsg = [&] {
        return write ? dvsysfs_set_i2c(h, port, dev, adr, opt, len, i2c, pext_stat)
                     : dvsysfs_get_i2c(h, port, dev, adr, opt, len, i2c, pext_stat);
    };
    f.netlink = [&] {
        return write ? dvapi_nl_set_i2c(gnl_fd, port->host_no, dev, adr, opt, len, i2c, pext_stat)
                     : dvapi_nl_get_i2c(gnl_fd, port->host_no, dev, adr, opt, len, i2c, pext_stat);
    };
    f.ioctl = [&] {
        // A nonzero length with no buffer is refused before any exchange is sent; a zero length
        // with a null buffer is allowed through.
        if (len && !i2c) {
            set_stat(pext_stat, DV_EXT_INVALID_PARAMETER);
            return exiting(name, 1);
        }
        dva_i2c_access rec{};
        int32_t rc = 0;
        // For each exchange the callback gets the device offset, the length and done, the number
        // of bytes already moved, which indexes the caller's buffer. Returning false stops the
        // exchanges.
        bool sent = dvapi_i2c_exchanges(adr, len, [&](uint16_t offset, uint16_t length, uint32_t done) {
            // The record is cleared for each exchange so that a shorter exchange cannot send or
            // return bytes left over from the one before.
            rec = {};
            rec.device = dev;
            rec.offset = offset;
            rec.option = opt;
            rec.length = length;
            if (write && length)
                std::memcpy(rec.buffer, i2c + done, length);
            uint32_t ext = DV_EXT_OK;
            rc = dvapi_ioctl_frame(h, port,
                                   dvapi_feature_ioctl(name, DV_CC_I2C, write ? DV_SC_I2C_WRITE : DV_SC_I2C_READ, &rec,
                                                       sizeof rec, &rec, sizeof rec),
                                   &ext);
            // The status is written after each exchange, so *pext_stat holds the status of the
            // last exchange that was sent. The bytes of a read are copied back only once that
            // exchange has succeeded.
            set_stat(pext_stat, ext);
            if (rc != 0 || ext != DV_EXT_OK)
                return false;
            if (!write && length)
                std::memcpy(i2c + done, rec.buffer, length);
            return true;
        });
        // A false result overwrites the status with DV_EXT_INVALID_PARAMETER and returns 1.
        if (!sent) {
            dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": transfer runs past offset 0xFFFF");
            set_stat(pext_stat, DV_EXT_INVALID_PARAMETER);
            return exiting(name, 1);
        }
        return rc;
    };
    // The command handed to the frame carries no buffers; on the ioctl leg the data travels only
    // in the per-exchange records built above.
    return dvapi_feature_cmd(dvapi_frame::B12, h, port, dvapi_feature_ioctl(name, DV_CC_I2C, 0, nullptr, 0, nullptr, 0),
                             pext_stat, f);
}

} // namespace

int32_t dvapi_get_i2c_buffer(uint32_t handle, dvapi_priv_database *port, uint16_t dev, uint16_t adr, uint16_t opt,
                             uint16_t len, uint8_t *i2c, uint32_t *pext_stat)
{
    return i2c_transfer("dvapi_get_i2c_buffer", false, handle, port, dev, adr, opt, len, i2c, pext_stat);
}

int32_t dvapi_set_i2c_buffer(uint32_t handle, dvapi_priv_database *port, uint16_t dev, uint16_t adr, uint16_t opt,
                             uint16_t len, uint8_t *i2c, uint32_t *pext_stat)
{
    return i2c_transfer("dvapi_set_i2c_buffer", true, handle, port, dev, adr, opt, len, i2c, pext_stat);
}

namespace {

// A dump read: the driver's ResponseLen goes back into the caller's size
// whatever the outcome, so a caller sees the size it needs.
using dump_form = int32_t (*)(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *);

// The ioctl leg sends nothing and asks for at most *buf_size bytes into buf. A null buf_size means
// a response length of 0.
int32_t dump_read(const char *name, uint8_t number, dump_form sysfs, int handle, dvapi_priv_database *port,
                  uint8_t *buf, uint32_t *buf_size, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.sysfs = [&] { return sysfs(handle, port, buf, buf_size, pext_stat); };
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl(name, number, 0, nullptr, 0, buf, buf_size ? *buf_size : 0);
    // Pointing presp_len at the caller's size is how the driver's ResponseLen reaches the caller.
    cmd.presp_len = buf_size;
    return dvapi_feature_cmd(dvapi_frame::S, handle, port, cmd, pext_stat, f);
}

} // namespace

int32_t dvapi_get_fw_dump(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t *buf_size,
                          uint32_t *pext_stat)
{
    return dump_read("dvapi_get_fw_dump", DV_CC_GET_FW_DUMP, dvsysfs_get_fw_dump, handle, port, buf, buf_size,
                     pext_stat);
}

int32_t dvapi_get_fce_buffer(int handle, dvapi_priv_database *port, uint8_t *pbuf, uint32_t *pbuf_size,
                             uint32_t *pext_stat)
{
    return dump_read("dvapi_get_fce_buffer", DV_CC_FCE, dvsysfs_get_fce_buffer, handle, port, pbuf, pbuf_size,
                     pext_stat);
}

int32_t dvapi_get_mpi_fw_dump(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t *buf_size,
                              uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_mpi_fw_dump", port,
                      [&] { return dvsysfs_get_mpi_fw_dump(handle, port, buf, buf_size, pext_stat); });
}

// pbuf is both the request and the reply buffer on the ioctl leg, so the driver's answer replaces
// what the caller sent.
int32_t dvapi_port_param(int handle, dvapi_priv_database *port, void *pbuf, uint32_t buf_size, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return dvsysfs_bsg_port_param(handle, port, pbuf, buf_size, pext_stat); };
    f.netlink = [&] { return dvapi_nl_port_param(gnl_fd, port->host_no, pbuf, buf_size, pext_stat); };
    return dvapi_feature_cmd(dvapi_frame::B12, handle, port,
                             dvapi_feature_ioctl("dvapi_port_param", DV_CC_PORT_PARAM, 0, pbuf, buf_size, pbuf,
                                                 buf_size),
                             pext_stat, f);
}

int32_t dvapi_get_board_temp(int handle, dvapi_priv_database *port, EXT_BOARD_TEMP *pboard_temp, uint32_t size,
                             uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    // The sysfs form takes no handle; only the ioctl leg uses it.
    f.sysfs = [&] { return dvsysfs_get_board_temp(port, pboard_temp, size, pext_stat); };
    return dvapi_feature_cmd(dvapi_frame::S, handle, port,
                             dvapi_feature_ioctl("dvapi_get_board_temp", DV_CC_BOARD_TEMP, 0, nullptr, 0,
                                                 pboard_temp, size),
                             pext_stat, f);
}

int32_t dvapi_read_serdes_params(uint32_t handle, dvapi_priv_database *port, uint8_t *pbuf, uint32_t buf_size,
                                 uint32_t *pext_stat)
{
    const int h = static_cast<int>(handle);
    dvapi_feature_forms f;
    f.sysfs = [&] { return dvsysfs_get_serdes_params(h, port, pbuf, buf_size, pext_stat); };
    return dvapi_feature_cmd(dvapi_frame::S, h, port,
                             dvapi_feature_ioctl("dvapi_read_serdes_params", DV_CC_SERDES_PARAMS, 0, nullptr, 0,
                                                 pbuf, buf_size),
                             pext_stat, f);
}

// The serdes record goes out and comes back in place, with its size fixed by the record type.
int32_t dvapi_serdes_reg_ops(int handle, dvapi_priv_database *port, dva_serdes_reg *serdes, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return dvsysfs_bsg_serdes_reg_ops(handle, port, serdes, pext_stat); };
    f.netlink = [&] { return dvapi_nl_serdes_reg_ops(gnl_fd, port->host_no, serdes, pext_stat); };
    return dvapi_feature_cmd(dvapi_frame::B12, handle, port,
                             dvapi_feature_ioctl("dvapi_serdes_reg_ops", DV_CC_SERDES_REG, 0, serdes,
                                                 sizeof *serdes, serdes, sizeof *serdes),
                             pext_stat, f);
}

int32_t dvapi_serdes_reg_ops_ex(int handle, dvapi_priv_database *port, dva_serdes_reg_ex *serdes,
                                uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return dvsysfs_bsg_serdes_reg_ops_ex(handle, port, serdes, pext_stat); };
    f.netlink = [&] { return dvapi_nl_serdes_reg_ops_ex(gnl_fd, port->host_no, serdes, pext_stat); };
    return dvapi_feature_cmd(dvapi_frame::B12, handle, port,
                             dvapi_feature_ioctl("dvapi_serdes_reg_ops_ex", DV_CC_SERDES_REG_EX, 0, serdes,
                                                 sizeof *serdes, serdes, sizeof *serdes),
                             pext_stat, f);
}

// ---------------------------------------------------------------------------
// QoS, NPIV QoS, diagnostic mode

int32_t dvapi_enable_disable_qos(int handle, dvapi_priv_database *port, uint8_t flag, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return dvsysfs_bsg_qos_enable_disable(port, flag, pext_stat); };
    f.netlink = [&] { return dvapi_nl_enable_disable_qos(gnl_fd, port->host_no, flag, pext_stat); };
    // The flag travels as the sub-code, with no buffers on the ioctl leg.
    return dvapi_feature_cmd(dvapi_frame::B1, handle, port,
                             dvapi_feature_ioctl("dvapi_enable_disable_qos", DV_CC_QOS, flag, nullptr, 0, nullptr, 0),
                             pext_stat, f);
}

int32_t dvapi_get_qos_config(int handle, dvapi_priv_database *port, void *qos_config, uint32_t qos_config_size,
                             uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return dvsysfs_bsg_qos_get_config(port, qos_config, qos_config_size, pext_stat); };
    f.netlink = [&] {
        return dvapi_nl_get_qos_config(gnl_fd, port->host_no, qos_config, qos_config_size, pext_stat);
    };
    return dvapi_feature_cmd(dvapi_frame::B1, handle, port,
                             dvapi_feature_ioctl("dvapi_get_qos_config", DV_CC_QOS, DV_SC_QOS_GET_CONFIG, nullptr, 0,
                                                 qos_config, qos_config_size),
                             pext_stat, f);
}

int32_t dvapi_set_qos_config(int handle, dvapi_priv_database *port, void *qos_config, uint32_t qos_config_size,
                             uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return dvsysfs_bsg_qos_set_config(port, qos_config, qos_config_size, pext_stat); };
    f.netlink = [&] {
        return dvapi_nl_set_qos_config(gnl_fd, port->host_no, qos_config, qos_config_size, pext_stat);
    };
    // Only the request side carries the configuration; no reply buffer is given.
    return dvapi_feature_cmd(dvapi_frame::B1, handle, port,
                             dvapi_feature_ioctl("dvapi_set_qos_config", DV_CC_QOS, DV_SC_QOS_SET_CONFIG, qos_config,
                                                 qos_config_size, nullptr, 0),
                             pext_stat, f);
}

int32_t dvapi_set_reset_diag_mode(int handle, dvapi_priv_database *port, uint8_t mode, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return dvsysfs_bsg_set_reset_diag_mode(handle, port, mode, pext_stat); };
    f.netlink = [&] { return dvapi_nl_set_reset_diag_mode(gnl_fd, port->host_no, mode, pext_stat); };
    // The mode value itself is the sub-code on the ioctl leg.
    return dvapi_feature_cmd(dvapi_frame::B1, handle, port,
                             dvapi_feature_ioctl("dvapi_set_reset_diag_mode", DV_CC_DIAG_MODE, mode, nullptr, 0,
                                                 nullptr, 0),
                             pext_stat, f);
}

namespace {

using npiv_form = int32_t (*)(int, dvapi_priv_database *, void *, uint32_t, uint32_t *);

// The NPIV QoS commands: bsg on sysfs ports, whose sub-codes differ from the
// ioctl leg's.
int32_t npiv_qos_cmd(const char *name, uint8_t number, uint16_t subcode, bool request, bool response, npiv_form bsg,
                 int handle, dvapi_priv_database *port, void *buf, uint32_t size, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return bsg(handle, port, buf, size, pext_stat); };
    // request and response decide whether buf goes out, comes back, or both; a flag that is false
    // gives a null pointer and a size of 0 on that side.
    return dvapi_feature_cmd(dvapi_frame::G, handle, port,
                             dvapi_feature_ioctl(name, number, subcode, request ? buf : nullptr, request ? size : 0,
                                                 response ? buf : nullptr, response ? size : 0),
                             pext_stat, f);
}

} // namespace

int32_t dvapi_get_npiv_qos_config(int handle, dvapi_priv_database *pport, void *npiv_qos, uint32_t npiv_qos_size,
                                  uint32_t *pext_stat)
{
    return npiv_qos_cmd("dvapi_get_npiv_qos_config", DV_CC_NPIV_QOS, DV_SC_NPIV_QOS_GET_CONFIG, true, true,
                        dvsysfs_bsg_get_npiv_qos_config, handle, pport, npiv_qos, npiv_qos_size, pext_stat);
}

int32_t dvapi_set_npiv_qos_config(int handle, dvapi_priv_database *pport, void *npiv_qos, uint32_t npiv_qos_size,
                                  uint32_t *pext_stat)
{
    // The set command sends the buffer and asks for no reply.
    return npiv_qos_cmd("dvapi_set_npiv_qos_config", DV_CC_NPIV_QOS, DV_SC_NPIV_QOS_SET_CONFIG, true, false,
                        dvsysfs_bsg_set_npiv_qos_config, handle, pport, npiv_qos, npiv_qos_size, pext_stat);
}

int32_t dvapi_get_npiv_qos_perf(int handle, dvapi_priv_database *pport, void *npiv_qos, uint32_t npiv_qos_size,
                                uint32_t *pext_stat)
{
    return npiv_qos_cmd("dvapi_get_npiv_qos_perf", DV_CC_NPIV_QOS, DV_SC_NPIV_QOS_PERF, true, true,
                        dvsysfs_bsg_get_npiv_qos_perf, handle, pport, npiv_qos, npiv_qos_size, pext_stat);
}

int32_t dvapi_get_npiv_qos_list(int handle, dvapi_priv_database *pport, void *npiv_qos, uint32_t npiv_qos_size,
                                uint32_t *pext_stat)
{
    // The list uses its own command code with sub-code 0 and its own bsg routine.
    return npiv_qos_cmd("dvapi_get_npiv_qos_list", DV_CC_NPIV_QOS_LIST, 0, true, true, dvsysfs_bsg_npiv_get_qos_list,
                    handle, pport, npiv_qos, npiv_qos_size, pext_stat);
}

int32_t dvapi_enable_disable_npiv_qos(int handle, dvapi_priv_database *pport, uint8_t flag, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.bsg = [&] { return dvsysfs_bsg_npiv_qos_enable_disable(handle, pport, flag, pext_stat); };
    // Any nonzero flag selects DV_SC_NPIV_QOS_ENABLE, and only 0 disables.
    return dvapi_feature_cmd(dvapi_frame::G, handle, pport,
                             dvapi_feature_ioctl("dvapi_enable_disable_npiv_qos", DV_CC_NPIV_QOS,
                                                 flag ? DV_SC_NPIV_QOS_ENABLE : DV_SC_NPIV_QOS_DISABLE, nullptr, 0,
                                                 nullptr, 0),
                             pext_stat, f);
}

int32_t dvapi_get_qos(int handle, dvapi_priv_database *port, void *pqos, uint32_t qos_size,
                      uint32_t *pext_stat)
{
    // No forms are given, so nothing but the ioctl command is available, with pqos used both ways.
    return dvapi_feature_cmd(dvapi_frame::I, handle, port,
                             dvapi_feature_ioctl("dvapi_get_qos", DV_CC_GET_QOS, 0, pqos, qos_size, pqos, qos_size),
                             pext_stat, {});
}

// ---------------------------------------------------------------------------
// Statistics, credit recovery, D-port, pass-through

int32_t dvapi_get_bbcr_data(int handle, dvapi_priv_database *port, dva_bbcr_data *pbbcr, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.sysfs = [&] { return dvsysfs_get_bbcr_data(handle, port, pbbcr, pext_stat); };
    // The reply size is fixed at the size of dva_bbcr_data, not chosen by the caller.
    return dvapi_feature_cmd(dvapi_frame::S, handle, port,
                             dvapi_feature_ioctl("dvapi_get_bbcr_data", DV_CC_QUERY_STATS, DV_SC_BBCR_DATA, nullptr,
                                                 0, pbbcr, sizeof *pbbcr),
                             pext_stat, f);
}

int32_t dvapi_get_priv_stats(int handle, dvapi_priv_database *port, uint8_t *pstats, uint32_t size,
                             uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.sysfs = [&] { return dvsysfs_get_priv_stats(handle, port, pstats, size, pext_stat); };
    return dvapi_feature_cmd(dvapi_frame::S, handle, port,
                             dvapi_feature_ioctl("dvapi_get_priv_stats", DV_CC_QUERY_STATS, DV_SC_PRIV_STATS, nullptr,
                                                 0, pstats, size),
                             pext_stat, f);
}

int32_t dvapi_get_priv_stats_ex(int handle, dvapi_priv_database *port, uint8_t *pstats, uint32_t size,
                                uint32_t *pext_stat, uint16_t option)
{
    // The option only reaches the sysfs routine; there is no ioctl form of this command.
    return sysfs_only("dvapi_get_priv_stats_ex", port,
                      [&] { return dvsysfs_get_priv_stats_ex(handle, port, pstats, size, pext_stat, option); });
}

int32_t dvapi_dport_ops(dvapi_priv_database *port, uint32_t options, uint8_t *pbuf, uint32_t *psize,
                        uint32_t *pext_stat)
{
    // A sysfs port without DV_FEAT_BSG gets 1 back with *pext_stat untouched.
    return sysfs_only("dvapi_dport_ops", port, [&] {
        if (!(port->features & DV_FEAT_BSG)) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_dport_ops: not supported for non-bsg sysfs drivers");
            return 1;
        }
        return dvsysfs_bsg_dport_ops(port, options, pbuf, psize, pext_stat);
    });
}

int32_t dvapi_dport_ops_v2(dvapi_priv_database *port, dva_dport_diag_v2 *pdiag, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_dport_ops_v2", port, [&] { return dvsysfs_dport_ops_v2(port, pdiag, pext_stat); });
}

// No status pointer is taken; failure shows only in the return value.
int32_t dvapi_get_dport_aens(int handle, dvapi_priv_database *port, uint16_t *pmbx1, uint16_t *pmbx2)
{
    return sysfs_only("dvapi_get_dport_aens", port,
                      [&] { return dvsysfs_get_dport_aens(handle, port, pmbx1, pmbx2); });
}

int32_t dvapi_send_els_passthru2(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                 void *presp_buf, uint32_t *presp_buf_size, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.sysfs = [&] {
        // The response size pointer is passed on to the sysfs form, while the ioctl leg only reads
        // it as a limit.
        return dvsysfs_send_els_passthru2(handle, port, preq_buf, req_buf_size, presp_buf, presp_buf_size,
                                          pext_stat);
    };
    // The response size is not written back on the ioctl leg.
    return dvapi_feature_cmd(dvapi_frame::S, handle, port,
                             dvapi_feature_ioctl("dvapi_send_els_passthru2", DV_CC_ELS_PASSTHRU, 0, preq_buf,
                                                 req_buf_size, presp_buf, presp_buf_size ? *presp_buf_size : 0),
                             pext_stat, f);
}

int32_t dvapi_mbx_passthru(dvapi_priv_database *port, dva_mbx_passthru *pmbx, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_mbx_passthru", port, [&] { return dvsysfs_mbx_passthru(port, pmbx, pext_stat); });
}

int32_t dvapi_diag_io(int handle, dvapi_priv_database *port, uint8_t *pdata, uint32_t size, uint8_t *presp,
                      uint32_t threads, uint32_t iterations, uint8_t flag, uint32_t *pext_stat)
{
    // Refused on other ports without the frame's trace.
    if (!on_sysfs(port)) {
        // Only the entry trace is written; 1 is returned with *pext_stat untouched.
        dvtrace2(DV_DBG_FLOW, "dvapi_diag_io", ": entered.");
        return 1;
    }
    return sysfs_only("dvapi_diag_io", port, [&] {
        return dvsysfs_diag_io(handle, port, pdata, size, presp, threads, iterations, flag, pext_stat);
    });
}

// ---------------------------------------------------------------------------
// LUN QoS: bare request numbers on the ioctl leg

namespace {

// The request number goes in raw_code while the command code and sub-code stay 0. A request-type
// command only sends buf; any other only receives into it.
int32_t lun_qos(const char *name, uint32_t number, bool request, std::function<int32_t()> sysfs, int handle,
                dvapi_priv_database *port, void *buf, uint32_t size, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.sysfs = std::move(sysfs);
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl(name, 0, 0, request ? buf : nullptr, request ? size : 0,
                                              request ? nullptr : buf, request ? 0 : size);
    cmd.raw_code = number;
    return dvapi_feature_cmd(dvapi_frame::S, handle, port, cmd, pext_stat, f);
}

} // namespace

int32_t dvapi_get_lun_qos_enable(int handle, dvapi_priv_database *port, uint8_t *penable, uint32_t resp_buf_size,
                                 uint32_t *pext_stat)
{
    // The one-byte enable flag is the reply buffer, and resp_buf_size sets how many bytes the
    // driver may write into it.
    return lun_qos(
        "dvapi_get_lun_qos_enable", DV_RQ_LUN_QOS_ENABLE, false,
        [&] { return dvsysfs_get_lun_qos_enable(port, penable, resp_buf_size, pext_stat); }, handle, port, penable,
        resp_buf_size, pext_stat);
}

int32_t dvapi_get_lun_qos(int handle, dvapi_priv_database *port, dva_lun_qos *plun_qos, uint32_t lun_qos_buf_size,
                          uint32_t *pext_stat)
{
    return lun_qos(
        "dvapi_get_lun_qos", DV_RQ_LUN_QOS_GET, false,
        [&] { return dvsysfs_get_lun_qos(port, plun_qos, lun_qos_buf_size, pext_stat); }, handle, port, plun_qos,
        lun_qos_buf_size, pext_stat);
}

int32_t dvapi_set_lun_qos(int handle, dvapi_priv_database *port, dva_lun_qos *plun_qos, uint32_t lun_qos_buf_size,
                          uint32_t *pext_stat)
{
    // The set command sends plun_qos and gets nothing back on the ioctl leg.
    return lun_qos(
        "dvapi_set_lun_qos", DV_RQ_LUN_QOS_SET, true,
        [&] { return dvsysfs_set_lun_qos(port, plun_qos, lun_qos_buf_size, pext_stat); }, handle, port, plun_qos,
        lun_qos_buf_size, pext_stat);
}

// ---------------------------------------------------------------------------
// Congestion management, secure ports, lockdown, remote ports

int32_t dvapi_scm_mgmt(dvapi_priv_database *port, dva_scm_host_config *pconfig, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_scm_mgmt", port, [&] { return dvsysfs_scm_mgmt(port, pconfig, pext_stat); });
}

int32_t dvapi_get_secure_port_info(int handle, dvapi_priv_database *port, void *prequest, uint32_t request_len,
                                   void *pport_data, uint32_t port_data_len, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_secure_port_info", port, [&] {
        return dvsysfs_get_secure_port_info(handle, port, prequest, request_len, pport_data, port_data_len,
                                            pext_stat);
    });
}

int32_t dvapi_get_lockdown_info(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t buf_size,
                                uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_lockdown_info", port,
                      [&] { return dvsysfs_get_lockdown_info(handle, port, buf, buf_size, pext_stat); });
}

int32_t dvapi_get_remote_port_info(int handle, dvapi_priv_database *port, void *pport_data, uint32_t port_data_len,
                                   uint32_t num_ports, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_remote_port_info", port, [&] {
        return dvsysfs_get_remote_port_info(handle, port, pport_data, port_data_len, num_ports, pext_stat);
    });
}

// ---------------------------------------------------------------------------
// Virtual ports, NVMe identity

int32_t dvapi_create_vport(int handle, dvapi_priv_database *port, EXT_VPORT_PARAMS *pvport_param,
                           uint32_t *pext_stat)
{
    // Creation and deletion take the same parameter record and differ only in the sysfs routine
    // they call.
    return sysfs_only("dvapi_create_vport", port,
                      [&] { return dvsysfs_create_vport(handle, port, pvport_param, pext_stat); });
}

int32_t dvapi_delete_vport(int handle, dvapi_priv_database *port, EXT_VPORT_PARAMS *pvport_param,
                           uint32_t *pext_stat)
{
    return sysfs_only("dvapi_delete_vport", port,
                      [&] { return dvsysfs_delete_vport(handle, port, pvport_param, pext_stat); });
}

// The port argument here is the virtual port's own record.
int32_t dvapi_get_vport_info(int handle, dvapi_priv_database *vport, EXT_VPORT_INFO *pvpinfo, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_vport_info", vport,
                      [&] { return dvsysfs_get_vport_info(handle, vport, pvpinfo, pext_stat); });
}

int32_t dvapi_get_nvme_tgt_info(dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, EXT_NVME_TGT_INFO *pnvme,
                                uint32_t *pext_stat)
{
    // No handle is taken, and nvme selects the controller whose target data is wanted.
    return sysfs_only("dvapi_get_nvme_tgt_info", port,
                      [&] { return dvsysfs_get_nvme_tgt_info(port, nvme, pnvme, pext_stat); });
}

int32_t dvapi_get_nvme_host_info(dvapi_priv_database *port, EXT_NVME_HOST_INFO *pnvme, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_nvme_host_info", port,
                      [&] { return dvsysfs_get_nvme_host_info(port, pnvme, pext_stat); });
}

// ---------------------------------------------------------------------------
// The beacon

int32_t dvapi_get_beacon(int handle, dvapi_priv_database *port, EXT_BEACON_CONTROL *pbeacon_st, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.sysfs = [&] { return dvsysfs_get_beacon(handle, port, pbeacon_st, pext_stat); };
    // The reply size is fixed at the size of EXT_BEACON_CONTROL.
    return dvapi_feature_cmd(dvapi_frame::S, handle, port,
                             dvapi_feature_ioctl("dvapi_get_beacon", DV_CC_BEACON_GET, DV_SC_BEACON, nullptr, 0,
                                                 pbeacon_st, sizeof *pbeacon_st),
                             pext_stat, f);
}

// The beacon setting comes by value, so the lambda and the ioctl request both point at this
// function's own copy, which stays alive for the whole call.
int32_t dvapi_set_beacon(int handle, dvapi_priv_database *port, EXT_BEACON_CONTROL beacon_st, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    f.sysfs = [&] { return dvsysfs_set_beacon(handle, port, &beacon_st, pext_stat); };
    return dvapi_feature_cmd(dvapi_frame::S, handle, port,
                             dvapi_feature_ioctl("dvapi_set_beacon", DV_CC_BEACON_SET, DV_SC_BEACON, &beacon_st,
                                                 sizeof beacon_st, nullptr, 0),
                             pext_stat, f);
}
