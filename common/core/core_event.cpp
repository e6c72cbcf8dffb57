/*
 * Polls every port in the device list and keeps its DeviceStatus bits in step with what the driver
 * reports. CoreHandleAEN drains each port's queued events with SDGetAen and folds them through the
 * kEvents rows in core_apply_events. CoreHandlePortStateChange reads the port property and settles
 * the link-down, link-state-2, D-port and FEC bits. CoreHandleLunPathChange asks the failover
 * layer for each LUN's current path and tells clients when a path through this port becomes
 * current. The first two share rebuild_or_defer, and alarms go out through
 * CoreGenerateHostNotificationAlarm.
 */
#include "common/core/core_event.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/core/core_device.h"
#include "common/core/core_mgmt.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sdapi.h"

namespace {

// Code 9 has no driver event that the device API turns into it; the row
// stays for a driver that one day reports it.
const core_event_row kEvents[] = {
    {1, "Lip Occurred", SDM_STATUS_LIP, 0, false},
    {2, "Link Up", SDM_STATUS_LINK_UP, SDM_STATUS_LINK_DOWN, false},
    {3, "Link Down", SDM_STATUS_LINK_DOWN, 0, true},
    {4, "Lip Reset Occurred", 0, 0, false},
    {5, "SCR Update", SDM_STATUS_FABRIC_CHANGE, 0, true},
    {6, "Device Update", SDM_STATUS_FABRIC_CHANGE, 0, true},
    {8, "Dport Diagnosis", SDM_STATUS_DPORT, 0, false},
    {9, "FEC Active", SDM_STATUS_FEC_ACTIVE, 0, false},
};
const core_event_row kUnknown = {0, "**Unknown**", 0, 0, false};

// The four link-state-2 bits. core_link_state2_bit gives exactly one of them for states 1, 4, 5
// and 6, so masking with this set clears every bit but the current one.
constexpr int32_t LINK_STATE2_BITS = 0x20 | 0x40 | 0x80 | 0x100;

// -2, or in single-user mode the deferral and 0.
int rebuild_or_defer()
{
    // In single-user mode the rebuild is only flagged through g_configChange, and the caller sees
    // 0 instead of -2.
    if (CoreInSingleUserMode()) {
        g_configChange = 1;
        return 0;
    }
    return -2;
}

void alarm(const SDMDevice *dev)
{
    CoreGenerateHostNotificationAlarm(dev->DeviceNumber, dev->DeviceStatus, 0, nullptr);
}

const char *error_text(uint32_t status) { return reinterpret_cast<const char *>(SDGetErrorString(status)); }

} // namespace

const core_event_row &core_event_of(uint32_t code)
{
    // A linear search that returns the first row with the code. Code 7 and any code without a row
    // get kUnknown, which sets and clears nothing and asks for no rebuild.
    for (const core_event_row &row : kEvents)
        if (row.code == code)
            return row;
    return kUnknown;
}

int32_t core_link_state2_bit(uint16_t linkState2)
{
    switch (linkState2) {
    case 1: return 0x20;
    case 4: return 0x40;
    case 5: return 0x80;
    case 6: return 0x100;
    default: return 0;
    }
}

bool core_apply_events(SDMDevice *dev, std::span<const ASYNCEVENT> events, uint32_t count)
{
    // The count is capped at CORE_AEN_MAX and then at the span's length, so the loop never reads
    // past the records that were handed in.
    if (count > CORE_AEN_MAX) {
        CoreLogMessage(CORE_LOG_DEBUG, "CoreHandleAEN: Device [%d] ajusted count to 64", dev->DeviceNumber);
        count = CORE_AEN_MAX;
    }
    count = std::min<uint32_t>(count, uint32_t(events.size()));
    if (count)
        CoreLogMessage(CORE_LOG_DEBUG, "CoreHandleAEN: Device [%d] has (%d) events", dev->DeviceNumber, count);
    bool rebuild = false;
    int32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const core_event_row &row = core_event_of(events[i].EventCode);
        // value starts from 0, not from DeviceStatus. Each row clears its bits and then sets its
        // own, so a later event wins. Link Down then Link Up leaves only LINK_UP (0x8), while Link
        // Up then Link Down leaves 0x8 together with LINK_DOWN.
        value = (value & ~row.clear) | row.set;
        rebuild = rebuild || row.rebuild;
        CoreLogMessage(CORE_LOG_NOTICE, "CoreHandleAEN: Device[%d].Event[%d]: (%s)", dev->DeviceNumber, i, row.text);
    }
    // A batch that sets no bit (for example only code 4), or one equal to the current status,
    // changes nothing and raises no alarm. Otherwise DeviceStatus is replaced, so any bit not set
    // by this batch is dropped.
    if (value != 0 && value != dev->DeviceStatus) {
        bool down = value & SDM_STATUS_LINK_DOWN;
        // A down link adds LINK_LOSS_REPORTED, which stays so the port-state poll can tell that a
        // loss was announced. NOTIFYING is set only for the alarm and is cleared right after it.
        dev->DeviceStatus = value | (down ? SDM_STATUS_LINK_LOSS_REPORTED : SDM_STATUS_NOTIFYING);
        CoreLogMessage(CORE_LOG_DEBUG, "CoreHandleAEN: Notification status Device[%d] = [%04x]", dev->DeviceNumber,
                       dev->DeviceStatus);
        alarm(dev);
        if (!down)
            dev->DeviceStatus &= ~SDM_STATUS_NOTIFYING;
    }
    return rebuild;
}

int CoreHandleAEN()
{
    bool rebuild = false;
    for (SDMDevice *dev = GetDeviceList()->firstDevice; dev; dev = dev->next) {
        if (!(dev->DeviceAbilityFlags & SDM_ABILITY_EVENT_NOTIFICATION)) {
            CoreLogMessage(CORE_LOG_DEBUG, "CoreHandleAEN: Skipping Device [%d] (AEN Unsupported)", dev->DeviceNumber);
            continue;
        }
        // Cleared for every call: the API writes only records with a public
        // code, and an old "Link Down" must not come back.
        ASYNCEVENT events[CORE_AEN_MAX];
        // A failed or short query therefore leaves zero codes, which map to the harmless unknown
        // row.
        std::memset(events, 0, sizeof events);
        uint32_t count = 0;
        uint32_t status = SDGetAen(dev->DeviceHandle, events, sizeof events, &count);
        // A failed query skips only this port; the other ports are still polled.
        if (status != 0) {
            CoreLogMessage(CORE_LOG_NOTICE, "SDGetAen: Unable to complete query on device[%d]: (0x%x) (%s)",
                           dev->DeviceNumber, status, error_text(status));
            continue;
        }
        if (core_apply_events(dev, events, count))
            rebuild = true;
    }
    if (!rebuild)
        return 0;
    CoreLogMessage(CORE_LOG_NOTICE, "CoreHandleAEN: Flagging rebuilding of CoreDB...");
    return rebuild_or_defer();
}

int CoreHandlePortStateChange()
{
    bool rebuild = false;
    // A rebuild is recorded only while CoreGetSkipAen reports AEN as enabled; otherwise the
    // request is just logged.
    auto ask_rebuild = [&rebuild] {
        if (CoreGetSkipAen())
            CoreLogMessage(CORE_LOG_DEBUG, "CoreHandlePortStateChange: Skipping Rebuild due to disabled AEN");
        else
            rebuild = true;
    };
    for (SDMDevice *dev = GetDeviceList()->firstDevice; dev; dev = dev->next) {
        DEVICEPORTPROPERTY port;
        std::memset(&port, 0, sizeof port);
        // On failure the port is skipped, and DevicePortProperty keeps its previous value.
        if (core_db->port_property(dev->DeviceHandle, 0, &port) != 0) {
            CoreLogMessage(CORE_LOG_ERROR, "CoreHandlePortStateChange: Cannot retrieve port status for device (%d)",
                           dev->DeviceNumber);
            continue;
        }
        dev->DevicePortProperty = port;
        int32_t &st = dev->DeviceStatus;
        // PortState 1 counts as up and 2 or 3 as down. Any other state leaves the status
        // untouched.
        if (port.PortState == 1) {
            if (st & SDM_STATUS_LINK_DOWN) {
                // On recovery after a reported loss, both bits are cleared and clients are
                // alarmed. An unreported down bit is cleared silently. Either way a rebuild is
                // requested.
                if (st & SDM_STATUS_LINK_LOSS_REPORTED) {
                    st &= ~(SDM_STATUS_LINK_DOWN | SDM_STATUS_LINK_LOSS_REPORTED);
                    CoreLogMessage(CORE_LOG_DEBUG, "CoreHandlePortStateChange: Device (%d) - Notification status [%04x]",
                                   dev->DeviceNumber, st);
                    alarm(dev);
                } else {
                    st &= ~SDM_STATUS_LINK_DOWN;
                }
                ask_rebuild();
            }
            // This only clears; it never sets. With LinkState2 4, the cleared bits are 0x1E0 &
            // ~0x40 = 0x1A0, so 0x40 survives if it was already set but is not added.
            st &= ~(LINK_STATE2_BITS & ~core_link_state2_bit(port.LinkState2));
            if (port.LinkState1 != 2)
                st &= ~SDM_STATUS_DPORT;
            // FEC counts as active only when LinkState1 is 3 and LinkState3 has 0x8000. The alarm
            // goes out only when the bit flips.
            int32_t fec = port.LinkState1 == 3 && (port.LinkState3 & 0x8000) ? SDM_STATUS_FEC_ACTIVE : 0;
            bool changed = (st & SDM_STATUS_FEC_ACTIVE) != fec;
            st = (st & ~SDM_STATUS_FEC_ACTIVE) | fec;
            if (changed)
                alarm(dev);
        } else if (port.PortState == 2 || port.PortState == 3) {
            st |= SDM_STATUS_LINK_DOWN;
            CoreLogMessage(CORE_LOG_DEBUG, "CoreHandlePortStateChange: Device (%d) - Notification status [%04x]",
                           dev->DeviceNumber, st);
            // LINK_LOSS_REPORTED limits the rebuild request to the first down poll, yet the alarm
            // below is raised on every down poll.
            if (!(st & SDM_STATUS_LINK_LOSS_REPORTED)) {
                st |= SDM_STATUS_LINK_LOSS_REPORTED;
                ask_rebuild();
            }
            CoreLogMessage(CORE_LOG_DEBUG, "CoreHandlePortStateChange: Device (%d) - Link State [%04x]",
                           dev->DeviceNumber, port.LinkState2);
            // While the link is down, the current link-state-2 bit replaces the others, and DPORT
            // follows whether LinkState1 is 2.
            st = (st & ~LINK_STATE2_BITS) | core_link_state2_bit(port.LinkState2);
            st = (st & ~SDM_STATUS_DPORT) | (port.LinkState1 == 2 ? SDM_STATUS_DPORT : 0);
            alarm(dev);
        }
    }
    if (!rebuild)
        return 0;
    CoreLogMessage(CORE_LOG_NOTICE, "CoreHandlePortStateChange: Rebuilding CoreDB...");
    return rebuild_or_defer();
}

int CoreHandleLunPathChange()
{
    for (SDMDevice *dev = GetDeviceList()->firstDevice; dev; dev = dev->next) {
        if (!(dev->DeviceAbilityFlags & SDM_ABILITY_LUN_FAILOVER))
            continue;
        for (SDMTarget *t = dev->TargetList.firstTarget; t; t = t->next) {
            if (!(t->TargetAgentFlags & 0x2) || !(t->TargetFlags & 0x1))
                continue;
            const uint8_t *node = t->DiscTargetProperty.NodeWWN;
            const uint8_t *wwpn = t->DiscTargetProperty.PortWWN;
            // This flag picks whether the target is queried by port WWN or node WWN. It also
            // decides below when a LUN loses its current-path mark.
            bool by_port = t->TargetMultipathControl & 0x10;
            FOGETPATHS query;
            std::memset(&query, 0, sizeof query);
            query.HbaInstance = uint8_t(dev->DeviceNumber);
            query.HbaAddr.AddressType = by_port ? SD_ADDRESS_PORT_WWN : SD_ADDRESS_NODE_WWN;
            std::memcpy(query.HbaAddr.AddressUsing.PortWWN, by_port ? wwpn : node, 8);
            // One buffer per target, freed on both the error path and the normal path.
            auto *paths = static_cast<FOPATHSINFO *>(CoreZMalloc(sizeof(FOPATHSINFO)));
            if (!paths)
                continue;
            uint32_t status = core_mgmt->ISDFoGetPaths(dev->DeviceHandle, &query, paths, 0);
            if (status != 0) {
                const uint8_t *a = query.HbaAddr.AddressUsing.PortWWN;
                CoreLogMessage(CORE_LOG_NOTICE,
                               "Unable to query target (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x) for path information "
                               "(0x%x) (%s)",
                               a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], status, error_text(status));
                CoreFree(paths);
                continue;
            }
            for (SDMLun *lun = t->LunList.firstLun; lun; lun = lun->next) {
                // LunIDs at or past FO_MAX_LUNS have no CurrentPathIndex slot and keep their mark.
                if (lun->LunID >= FO_MAX_LUNS)
                    continue;
                uint8_t index = paths->CurrentPathIndex[lun->LunID];
                // An index of 255 marks the LUN current without looking at any path entry.
                if (index == 255) {
                    lun->LunIsCurrentPath = 1;
                    continue;
                }
                const FOPATHENTRY &entry = paths->PathEntry[index];
                bool this_port = entry.HbaInstance == uint8_t(dev->DeviceNumber);
                bool names_target = std::memcmp(entry.PortName, wwpn, 8) == 0;
                // A path on this port that names this target alarms clients only when the LUN was
                // not already current, which keeps repeat polls quiet.
                if (this_port && names_target) {
                    if (lun->LunIsCurrentPath)
                        continue;
                    char text[96];
                    // The text is node WWN, port WWN, LUN and 1. For example, LUN 5 ends in
                    // ",5,1", about 61 characters at most, which fits in 96.
                    std::snprintf(text, sizeof text,
                                  "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x,%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x,%d,1",
                                  node[0], node[1], node[2], node[3], node[4], node[5], node[6], node[7], wwpn[0],
                                  wwpn[1], wwpn[2], wwpn[3], wwpn[4], wwpn[5], wwpn[6], wwpn[7], lun->LunID);
                    CoreLogMessage(CORE_LOG_DEBUG, "CoreHandleLunPathChange: Updating path %s to clients...", text);
                    CoreGenerateHostNotificationAlarm(dev->DeviceNumber, 0, 0, text);
                    lun->LunIsCurrentPath = 1;
                } else if (this_port) {
                    if (!by_port)
                        lun->LunIsCurrentPath = 0;
                } else if (!by_port || names_target) {
                    lun->LunIsCurrentPath = 0;
                }
            }
            CoreFree(paths);
        }
    }
    // Path changes never request a rebuild.
    return 0;
}
