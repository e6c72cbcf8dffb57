// The adapter entry list.
#include "common/src/shell/adapterlist.h"

#include <cstring>

#include "common/core/core_runtime.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"

AdapterEntryList g_AdapterList;

namespace {

bool same_names(const AdapterEntry *e, const uint8_t *wwnn, const uint8_t *wwpn) {
    return std::memcmp(e->WWNN, wwnn, 8) == 0 && std::memcmp(e->WWPN, wwpn, 8) == 0;
}

struct WwnText {
    char text[24] = {};
    explicit WwnText(const uint8_t *w) { GetStringWWN(w, text, sizeof text); }
};

void unlink_entry(AdapterEntry *e) {
    (e->prev ? e->prev->next : g_AdapterList.firstDevice) = e->next;
    (e->next ? e->next->prev : g_AdapterList.lastDevice) = e->prev;
    e->next = e->prev = nullptr;
    --g_AdapterList.count;
}

}  // namespace

void InitAdapterList() {
    ZELKLogMessage(ZELK_MSG_DEBUG, "InitAdapterList: Enter...");
    g_AdapterList = {};
    ZELKLogMessage(ZELK_MSG_DEBUG, "InitAdapterList: Exit...");
}

AdapterEntry *CreateNewAdapter() { return static_cast<AdapterEntry *>(CoreZMalloc(sizeof(AdapterEntry))); }

int32_t DeleteAdapter(AdapterEntry *pAdapter) {
    if (!pAdapter) return 8;
    for (uint8_t *&slot : pAdapter->WindowsVPortArray) {
        CoreFree(slot);
        slot = nullptr;
    }
    CoreFree(pAdapter);
    return 0;
}

AdapterEntry *FindAdapterInAdapterList(AdapterEntry *pAdapterToFind) {
    if (!pAdapterToFind) return nullptr;
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (same_names(e, pAdapterToFind->WWNN, pAdapterToFind->WWPN)) return pAdapterToFind;
    return nullptr;
}

int32_t FindLocationInAdapterEntryList(const AdapterEntry *pAdapter1, const AdapterEntry *pAdapter2) {
    if (!pAdapter1 || !pAdapter2) return 0;
    WwnText t1(pAdapter1->WWPN), t2(pAdapter2->WWPN);
    // The physical ports of R7K boards, and of Varno boards, stand in descending order.
    bool physical = pAdapter1->InterfaceType != 3 && pAdapter2->InterfaceType != 3;
    bool descending = physical && ((isR7KAdapter(pAdapter1) && isR7KAdapter(pAdapter2)) ||
                                   (isVarnoAdapter(pAdapter1) && isVarnoAdapter(pAdapter2)));
    int rc = descending ? std::strcmp(t2.text, t1.text) : std::strcmp(t1.text, t2.text);
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindLocationInAdapterEntryList: returns %d", rc);
    return rc;
}

int32_t AddAdapterToAdapterList(AdapterEntry *pNewAdapter) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "AddAdapterToAdapterList: Enter...");
    if (pNewAdapter) {
        const uint8_t *w = pNewAdapter->WWPN;
        ZELKLogMessage(ZELK_MSG_DEBUG,
                       "AddAdapterToAdapterList: instance=%d model=%s interface=%d "
                       "wwpn=%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                       pNewAdapter->Number, pNewAdapter->Model, pNewAdapter->InterfaceType, w[0], w[1], w[2], w[3],
                       w[4], w[5], w[6], w[7]);
    }
    if (!pNewAdapter || FindAdapterInAdapterList(pNewAdapter)) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "AddAdapterToAdapterList:  exit %d", -1);
        return -1;
    }
    AdapterEntryList &l = g_AdapterList;
    pNewAdapter->next = pNewAdapter->prev = nullptr;
    if (!l.firstDevice) {
        l.firstDevice = l.lastDevice = pNewAdapter;
    } else {
        AdapterEntry *n = l.firstDevice;
        while (n && FindLocationInAdapterEntryList(n, pNewAdapter) <= 0) n = n->next;
        if (n) {  // before n
            pNewAdapter->next = n;
            pNewAdapter->prev = n->prev;
            (n->prev ? n->prev->next : l.firstDevice) = pNewAdapter;
            n->prev = pNewAdapter;
        } else {  // after the last
            pNewAdapter->prev = l.lastDevice;
            l.lastDevice->next = pNewAdapter;
            l.lastDevice = pNewAdapter;
        }
    }
    ++l.count;
    ZELKLogMessage(ZELK_MSG_DEBUG, "AddAdapterToAdapterList:  exit %d", 0);
    return 0;
}

AdapterEntry *FindAdapterInAdapterListBySDMDevice(const SDMDevice *pDevice) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindAdapterInAdapterListBySDMDevice: Enter...");
    AdapterEntry *hit = nullptr;
    if (pDevice)
        for (AdapterEntry *e = g_AdapterList.firstDevice; e && !hit; e = e->next)
            if (same_names(e, pDevice->DeviceNodeProperty.WWN, pDevice->DevicePortProperty.WWN)) hit = e;
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindAdapterInAdapterListBySDMDevice: Exit");
    return hit;
}

AdapterEntry *FindAdapterInAdapterListByWWN(const uint8_t *pWWN) {
    if (!pWWN) return nullptr;
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (std::memcmp(e->WWPN, pWWN, 8) == 0) {
            const uint8_t *w = e->WWPN;
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           "FindAdapterInAdapterListByWWN: Found HBA %d %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                           e->Number, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
            return e;
        }
    return nullptr;
}

int32_t RemoveAllAdaptersFromAdapterList() {
    for (AdapterEntry *e = g_AdapterList.firstDevice; e;) {
        AdapterEntry *next = e->next;
        ZELKLogMessage(ZELK_MSG_DEBUG, "RemoveAllAdaptersFromAdapterList: Freeing HBA %d", e->Number);
        DeleteAdapter(e);
        e = next;
    }
    InitAdapterList();
    return 0;
}

// ---------------------------------------------------------------------------
// Kept without a caller

AdapterEntryList *GetAdapterList() { return &g_AdapterList; }

uint32_t GetCountOfEntryInAdapterList() { return g_AdapterList.count; }

int32_t AddNewAdapterToAdapterList(const AdapterEntry *pNewAdapter) {
    if (!pNewAdapter) return -1;
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (same_names(e, pNewAdapter->WWNN, pNewAdapter->WWPN)) return -1;
    AdapterEntry *copy = CreateNewAdapter();
    if (!copy) return -1;
    *copy = *pNewAdapter;
    // The slots stay the original's; the copy starts without any.
    std::memset(copy->WindowsVPortArray, 0, sizeof copy->WindowsVPortArray);
    copy->next = nullptr;
    copy->prev = g_AdapterList.lastDevice;
    (g_AdapterList.lastDevice ? g_AdapterList.lastDevice->next : g_AdapterList.firstDevice) = copy;
    g_AdapterList.lastDevice = copy;
    ++g_AdapterList.count;
    return 0;
}

int32_t DeleteAdapterNodeFromAdapterList(const AdapterEntry *pAdapterToDelete) {
    if (!pAdapterToDelete || !g_AdapterList.firstDevice) return -1;
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (same_names(e, pAdapterToDelete->WWNN, pAdapterToDelete->WWPN)) {
            unlink_entry(e);
            DeleteAdapter(e);
            return 0;
        }
    return -1;
}

SDMDevice *FindDeviceInDeviceListByAdapterEntry(const AdapterEntry *pAdapter) {
    if (!pAdapter) return nullptr;
    for (SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next)
        if (std::memcmp(d->DeviceNodeProperty.WWN, pAdapter->WWNN, 8) == 0 &&
            std::memcmp(d->DevicePortProperty.WWN, pAdapter->WWPN, 8) == 0)
            return d;
    return nullptr;
}

AdapterEntry *FindVirtualPortInAdapterListByVPortID(uint16_t vPortId) {
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (e->vPortId == vPortId && e->InterfaceType == 3) return e;
    return nullptr;
}

int32_t DetectSupportedAdapter() {
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (e->EnableStatus) return 1;
    return 0;
}

int CompareAdapterEntryWWPN(const void *p1, const void *p2) {
    // The WWPN is 8 binary bytes without a terminator: compare its text form.
    WwnText t1(static_cast<const AdapterEntry *>(p1)->WWPN), t2(static_cast<const AdapterEntry *>(p2)->WWPN);
    return std::strcmp(t1.text, t2.text);
}

int ComparePortName(const void *p1, const void *p2) {
    const auto *a = static_cast<const HBAPortInfo *>(p1), *b = static_cast<const HBAPortInfo *>(p2);
    return std::strncmp(a->PortName, b->PortName, sizeof a->PortName);
}

int ComparePortID(const void *p1, const void *p2) {
    const auto *a = static_cast<const HBAPortInfo *>(p1), *b = static_cast<const HBAPortInfo *>(p2);
    ZELKLogMessage(ZELK_MSG_DEBUG, "ComparePortID: %.8s instance %d", a->PortId, a->InstanceNumber);
    ZELKLogMessage(ZELK_MSG_DEBUG, "ComparePortID: %.8s instance %d", b->PortId, b->InstanceNumber);
    return std::strncmp(a->PortId, b->PortId, sizeof a->PortId);
}

int CompareVportId(const void *p1, const void *p2) {
    return static_cast<const HBAPortInfo *>(p1)->VportId - static_cast<const HBAPortInfo *>(p2)->VportId;
}

int CompareInstanceNumber(const void *p1, const void *p2) {
    return static_cast<const HBAPortInfo *>(p1)->InstanceNumber - static_cast<const HBAPortInfo *>(p2)->InstanceNumber;
}
