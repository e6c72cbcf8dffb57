// Port statistics, remote-port link error counters, statistics reset, the
// identification beacon, the 10 Gbit MAC statistics and the supported-speed
// mask of a sysfs port.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include <sysfs/libsysfs.h>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

// dvsysfs_get_beacon reports BEACON_ON only when the attribute text is exactly "Enabled" and
// BEACON_OFF for any other text. dvsysfs_set_beacon writes '1' only for an exact BEACON_ON, so
// every other State value, BEACON_OFF included, writes '0'.
constexpr uint32_t BEACON_ON = 0x1ED0017;
constexpr uint32_t BEACON_OFF = 0x1ED00FF;

// ELS_RLS goes into the payload's CommandCode. A reply counts only when its ReplyCode equals
// ELS_ACCEPT; any other code takes the failure path and returns 1.
constexpr uint8_t ELS_RLS = 0x0F;
constexpr uint8_t ELS_ACCEPT = 0x02;
// Written little-endian into the two header bytes at ELS_HEADER_VALID_MASK, next to the WWPN
// copied at ELS_HEADER_WWPN.
constexpr uint16_t ELS_BY_WWPN = 0x1;
// The pass-through header that heads an ELS request.
constexpr size_t ELS_HEADER = 32;
// Byte offsets inside the 32-byte header: the 8-byte WWPN fills bytes 8..15 and the 16-bit value
// fills bytes 20..21.
constexpr size_t ELS_HEADER_WWPN = 8;
constexpr size_t ELS_HEADER_VALID_MASK = 20;
// The 32-byte header plus the 8-byte els_send_rls_req_t use 40 bytes. The buffer is allocated
// zeroed, so bytes 40..47 and every header byte not written here stay zero.
constexpr uint32_t RLS_REQUEST_SIZE = 48;

// Every entry point reports through this helper, so callers may pass a null pext_stat and simply
// get no extended status.
void set_stat(uint32_t *pext_stat, uint32_t v) {
    if (pext_stat)
        *pext_stat = v;
}

// A hexadecimal counter; a missing one (all ones from the reader) counts 0.
uint64_t counter(const char *path) {
    uint64_t v = dvsysfs_get_long_attr(path);
    return v == ~0ULL ? 0 : v;
}

// One sysfs statistics file name and the 32-bit EXT_HBA_PORT_STAT member it fills. One loop can
// then fill every field through s.*row.field instead of one block of code per counter.
struct stat_row32 {
    const char *name;
    uint32_t EXT_HBA_PORT_STAT::*field;
};
// Same as stat_row64's 32-bit twin, but for the 64-bit members, which take the counter without
// truncation.
struct stat_row64 {
    const char *name;
    uint64_t EXT_HBA_PORT_STAT::*field;
};

// Each name is appended to the fc_host statistics directory. A row whose path does not fit leaves
// its field as the caller had it, and a missing file stores 0 through counter().
const stat_row32 stats32_fill[] = {
    {"dumped_frames", &EXT_HBA_PORT_STAT::DumpedFrames},
    {"invalid_crc_count", &EXT_HBA_PORT_STAT::InvalidCRCCount},
    {"invalid_tx_word_count", &EXT_HBA_PORT_STAT::InvalidTransmissionWordCount},
    {"link_failure_count", &EXT_HBA_PORT_STAT::TotalLinkFailures},
    {"lip_count", &EXT_HBA_PORT_STAT::TotalLipResets},
    {"loss_of_signal_count", &EXT_HBA_PORT_STAT::TotalLossOfSignals},
    {"loss_of_sync_count", &EXT_HBA_PORT_STAT::TotalLossOfSync},
    {"nos_count", &EXT_HBA_PORT_STAT::NosCount},
    {"prim_seq_protocol_err_count", &EXT_HBA_PORT_STAT::PrimitiveSeqProtocolErrorCount},
    {"rx_frames", &EXT_HBA_PORT_STAT::RxFrames},
    {"tx_frames", &EXT_HBA_PORT_STAT::TxFrames},
};

// InputMBytes and OutputMBytes are read back at the end of dvsysfs_get_statistics and also feed
// TotalMBytes.
const stat_row64 stats64_fill[] = {
    {"fcp_control_requests", &EXT_HBA_PORT_STAT::ControlRequestCount},
    {"fcp_input_megabytes", &EXT_HBA_PORT_STAT::InputMBytes},
    {"fcp_input_requests", &EXT_HBA_PORT_STAT::InputRequestCount},
    {"fcp_output_megabytes", &EXT_HBA_PORT_STAT::OutputMBytes},
    {"fcp_output_requests", &EXT_HBA_PORT_STAT::OutputRequestCount},
};

// mnt/class/fc_host/hostN/statistics/ into path; the end of the text.
char *statistics_dir(char *path, uint32_t host_no) {
    // The host number is narrowed to 16 bits for the path helper. The returned end lets each
    // caller append a file name after "statistics/" again and again, each time overwriting the
    // last name; callers treat a null end as failure.
    char *end = dvsysfs_get_fc_host_path(path, static_cast<uint16_t>(host_no));
    return dvsysfs_path_append(path, end, "statistics/");
}

// mnt/class/scsi_host/hostN/beacon into path; false when it does not fit.
bool beacon_path(char *path, uint32_t host_no) {
    // Builds the path through the shared class attribute helper that dvsysfs_get_statistics also
    // uses for scsi_host files.
    return dvsysfs_class_attr_path(path, "scsi_host", host_no, "beacon");
}

} // namespace

// Fills pstats from the fc_host statistics files, the scsi_host counters and every SCSI device of
// this host on channel 0. The return is always 0; the outcome is only in the extended status,
// which is OK only when the device walk finishes. Fields that are not read keep whatever the
// caller put there.
int32_t dvsysfs_get_statistics(int handle, dvapi_priv_database *port, EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_get_statistics: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!port || !pstats)
        return 0;
    EXT_HBA_PORT_STAT &s = *pstats;
    char path[DVSYSFS_PATH_SIZE];
    char *end = statistics_dir(path, port->host_no);
    // A missing statistics directory leaves pstats untouched and the status at not found.
    if (!end || sysfs_path_is_dir(path) != 0)
        return 0;
    // Each row reuses the same path buffer: appending at end replaces the previous file name.
    for (const stat_row32 &row : stats32_fill)
        if (dvsysfs_path_append(path, end, row.name))
            s.*row.field = static_cast<uint32_t>(counter(path));
    for (const stat_row64 &row : stats64_fill)
        if (dvsysfs_path_append(path, end, row.name))
            s.*row.field = counter(path);

    const uint32_t host = port->host_no;
    if (dvsysfs_class_attr_path(path, "scsi_host", host, "total_trc_aborts"))
        s.ControllerErrorCount = static_cast<uint32_t>(counter(path));
    // TotalIoCount and TotalMBytes start from the diagnostic totals and are then added to. For
    // example, diag_requests 10 and two devices with iodone_cnt 5 and 7 give TotalIoCount 22.
    s.TotalIoCount = static_cast<uint32_t>(dvsysfs_class_int_attr("scsi_host", host, "diag_requests"));
    s.TotalMBytes = static_cast<uint32_t>(dvsysfs_class_int_attr("scsi_host", host, "diag_megabytes"));

    char prefix[32];
    // The prefix matches device names of this host on channel 0. For host 3 it is "3:0:", so
    // "3:0:1:0" matches while "13:0:1:0" and "3:1:0:0" do not, because strncmp compares from the
    // first character.
    snprintf(prefix, sizeof prefix, "%d:0:", static_cast<int>(host));
    bool too_long = false;
    // The callback returns true to go on to the next device and false to stop the walk.
    bool listed = dvsysfs_each_scsi_device([&](const char *name) {
        if (strncmp(name, prefix, strlen(prefix)) != 0)
            return true;
        char dev[DVSYSFS_PATH_SIZE];
        char *dev_end = dvsysfs_get_scsi_dev_path(dev, name);
        // A device path longer than 237 characters stops the walk and sets too_long. Counters
        // already added to pstats stay there, but the status remains not found.
        if (strlen(dev) + 1 > 238) {
            too_long = true;
            return false;
        }
        // dev_end now follows the "/", so both attribute names below can be appended at the same
        // point.
        dev_end = dvsysfs_path_append(dev, dev_end, "/");
        if (dvsysfs_path_append(dev, dev_end, "device/ioerr_cnt"))
            s.DeviceErrorCount += static_cast<uint32_t>(counter(dev));
        if (dvsysfs_path_append(dev, dev_end, "device/iodone_cnt"))
            s.TotalIoCount += static_cast<uint32_t>(counter(dev));
        return true;
    });
    // A failed listing or an overlong path leaves pstats partly filled with the status still not
    // found.
    if (!listed || too_long)
        return 0;
    // Each megabyte count is truncated to 32 bits before it is added. For example, diag 100,
    // output 20 and input 30 give TotalMBytes 150.
    s.TotalMBytes += static_cast<uint32_t>(s.OutputMBytes) + static_cast<uint32_t>(s.InputMBytes);
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

// Sends an RLS extended link service to the remote port named by its WWPN through the ELS
// pass-through. It fills only the six link-error fields of pstats. It returns 0 with status OK on
// an accepted reply and 1 otherwise.
int32_t dvsysfs_get_port_statistics(int handle, dvapi_priv_database *port, EXT_DEST_ADDR *pextdestaddr,
                                    EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat) {
    (void)pext_stat;
    dvsysfs_trc("dvsysfs_get_port_statistics: entered");
    if (!pextdestaddr || !pstats)
        return 1;
    auto *req = static_cast<uint8_t *>(dvsysfs_zalloc(RLS_REQUEST_SIZE));
    if (!req) {
        dvsysfs_trc(">> req buf malloc failed");
        return 1;
    }
    auto *resp = static_cast<els_send_rls_resp_t *>(dvsysfs_zalloc(sizeof(els_send_rls_resp_t)));
    if (!resp) {
        dvsysfs_trc(">> resp buf malloc failed");
        dvsysfs_free(req);
        return 1;
    }
    // The 8-byte WWPN goes to header bytes 8..15.
    std::memcpy(req + ELS_HEADER_WWPN, pextdestaddr->DestAddr.WWPN, 8);
    req[ELS_HEADER_VALID_MASK] = ELS_BY_WWPN & 0xFF; // little-endian u16
    req[ELS_HEADER_VALID_MASK + 1] = ELS_BY_WWPN >> 8;
    els_send_rls_req_t payload{};
    payload.CommandCode = ELS_RLS;
    // The payload starts right after the 32-byte header, at bytes 32..39; its NPortID stays zero
    // because the struct is value-initialised.
    std::memcpy(req + ELS_HEADER, &payload, sizeof payload);

    uint32_t size = sizeof(els_send_rls_resp_t);
    uint32_t status = DV_EXT_NOT_FOUND;
    int32_t rc = dvsysfs_send_els_passthru(handle, port, req, RLS_REQUEST_SIZE, resp, &size, &status);
    int32_t result = 1;
    // All three must hold: the call returned 0, the pass-through status is OK and the remote port
    // accepted. A rejected RLS is treated like a transport failure.
    if (rc == 0 && status == DV_EXT_OK && resp->ReplyCode == ELS_ACCEPT) {
        // The link error status block is big-endian at reply offset 4: six words at bytes 4..27,
        // read in lesb_t order into v[0]..v[5].
        dv_byte_reader r({reinterpret_cast<const uint8_t *>(resp), sizeof *resp});
        uint32_t v[6] = {};
        r.seek(offsetof(els_send_rls_resp_t, LinkError));
        for (uint32_t &x : v)
            r.be32(x);
        pstats->TotalLinkFailures = v[0];
        pstats->TotalLossOfSync = v[1];
        pstats->TotalLossOfSignals = v[2];
        pstats->PrimitiveSeqProtocolErrorCount = v[3];
        pstats->InvalidTransmissionWordCount = v[4];
        pstats->InvalidCRCCount = v[5];
        set_stat(pext_stat, DV_EXT_OK);
        result = 0;
    } else {
        dvsysfs_trc(">> els passthru failed");
    }
    // Both buffers are freed on every path past the second allocation, success or failure.
    dvsysfs_free(req);
    dvsysfs_free(resp);
    return result;
}

// Writes to the fc_host statistics/reset_statistics file. It always returns 0. The status is not
// found when the directory or file is missing or cannot be opened, failed when the write fails,
// and OK otherwise.
int32_t dvsysfs_reset_stats(dvapi_priv_database *port, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_reset_stats: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!port)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char *end = statistics_dir(path, port->host_no);
    if (!end || sysfs_path_is_dir(path) != 0 || !dvsysfs_path_append(path, end, "reset_statistics") ||
        sysfs_path_is_file(path) != 0)
        return 0;
    // The attribute is opened only around the write; the write itself goes through the path, and
    // the attribute is closed on both outcomes.
    struct sysfs_attribute *attr = sysfs_open_attribute(path);
    if (!attr)
        return 0;
    set_stat(pext_stat, DV_EXT_FAILED);
    // Two bytes are written, '1' and its terminating zero.
    static const uint8_t reset[2] = {'1', 0};
    if (dvsysfs_write_file(path, reset, sizeof reset) == 0)
        set_stat(pext_stat, DV_EXT_OK);
    else
        dvsysfs_trc("> failed underwrite");
    sysfs_close_attribute(attr);
    return 0;
}

// Reads the scsi_host beacon attribute as text. The return is always 0; the status is OK once the
// file exists, whatever its text.
int32_t dvsysfs_get_beacon(int handle, dvapi_priv_database *port, EXT_BEACON_CONTROL *pbeacon_st, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_get_beacon: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    char path[DVSYSFS_PATH_SIZE];
    if (!port || !pbeacon_st || !beacon_path(path, port->host_no) || sysfs_path_is_file(path) != 0)
        return 0;
    char text[128];
    dvsysfs_get_str_attr(path, text, sizeof text);
    // Only the exact text "Enabled" maps to BEACON_ON; any other content, including an empty read,
    // reports BEACON_OFF.
    pbeacon_st->State = strcmp(text, "Enabled") == 0 ? BEACON_ON : BEACON_OFF;
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

// Writes one byte, '1' or '0', to the scsi_host beacon attribute. The return is always 0. The
// status is not found when the path is missing, failed when the attribute cannot be opened, read
// or stored, and OK only after the write succeeds.
int32_t dvsysfs_set_beacon(int handle, dvapi_priv_database *port, const EXT_BEACON_CONTROL *pbeacon_st,
                           uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_set_beacon: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    char path[DVSYSFS_PATH_SIZE];
    if (!port || !pbeacon_st || !beacon_path(path, port->host_no) || sysfs_path_is_file(path) != 0)
        return 0;
    const uint8_t text = pbeacon_st->State == BEACON_ON ? '1' : '0';
    set_stat(pext_stat, DV_EXT_FAILED);
    struct sysfs_attribute *attr = sysfs_open_attribute(path);
    if (!attr)
        return 0;
    // The attribute must be read first so that attr->method says whether it accepts a store.
    if (sysfs_read_attribute(attr) != 0) {
        sysfs_close_attribute(attr);
        return 0;
    }
    if (!(attr->method & SYSFS_METHOD_STORE)) {
        dvsysfs_trc("> not writeable");
    } else if (dvsysfs_write_file(path, &text, 1) == 0) {
        set_stat(pext_stat, DV_EXT_OK);
    } else {
        dvsysfs_trc("> failed to write");
    }
    sysfs_close_attribute(attr);
    return 0;
}

// Reads the raw xgmac_stats file of the port's device into the caller's buffer. It returns 1 for a
// null argument or a missing file and 0 otherwise. The status is OK only when between 1 and
// xgmac_stats_size bytes were read.
int32_t dvsysfs_get_xgmac_stats(int handle, dvapi_priv_database *port, uint8_t *pxgmac_stats,
                                uint32_t xgmac_stats_size, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_get_xgmac_stats: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!port || !pxgmac_stats)
        return 1;
    // The whole buffer is zeroed before any check that can fail, so every later failure leaves it
    // reading as zero.
    std::memset(pxgmac_stats, 0, xgmac_stats_size);
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, port);
    if (!dvsysfs_path_append(path, end, "xgmac_stats") || sysfs_path_is_file(path) != 0)
        return 1;
    // A file that exists but cannot be opened read-only returns 0 with the status still at not
    // found.
    if (!dv_open(path, O_RDONLY).valid())
        return 0;
    set_stat(pext_stat, DV_EXT_FAILED);
    // The length is clamped to fit the signed reader argument. For example, a size of 0x80000000
    // reads at most 0x7FFFFFFF bytes.
    uint32_t got = dvsysfs_read_data(path, pxgmac_stats, static_cast<int32_t>(std::min<uint32_t>(xgmac_stats_size, 0x7FFFFFFF)));
    if (got > 0 && got <= xgmac_stats_size)
        set_stat(pext_stat, DV_EXT_OK);
    else
        dvsysfs_trc("> Failed underread");
    return 0;
}

// Turns the fc_host supported_speeds text into a speed mask. When the text gives no bits, it falls
// back to the default mask for the adapter's device id. The return is always 0, and the status is
// OK whenever the port has a physical path.
int32_t dvsysfs_get_hbaport_supported_speeds(dvapi_priv_database *port, uint32_t *ppublished_supported_speeds,
                                             uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_get_hbaport_supported_speeds: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!port || !ppublished_supported_speeds || !port->phys_path[0])
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char text[128] = {};
    // If the attribute path does not fit, text stays empty and is passed to dvsysfs_speed_mask as
    // it is.
    if (dvsysfs_class_attr_path(path, "fc_host", port->host_no, "supported_speeds"))
        dvsysfs_get_str_attr(path, text, sizeof text);
    dvsysfs_trc_str("Path=", path);
    dvsysfs_trc_str("supported_speeds=", text);
    uint32_t mask = dvsysfs_speed_mask(text);
    dvsysfs_trc_num("mask=", mask, 16);
    // A zero mask takes the default for the device id, and device id 0 is used when the port has
    // no phy_info.
    if (mask == 0)
        mask = dv_id_default_speeds(port->phy_info ? port->phy_info->device_id : 0);
    *ppublished_supported_speeds = mask;
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}
