// The adapter entry list.
#include "common/src/shell/adapterlist.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "common/core/core_runtime.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"

// The single global list. Entries are linked through their own next and prev fields, and count is
// kept in step by link_before, unlink_entry and the tail append.
AdapterEntryList g_AdapterList;

namespace {

// An entry's identity is both 8-byte names, the node and the port WWN, compared as raw bytes.
bool same_names(const AdapterEntry *e, const uint8_t *wwnn, const uint8_t *wwpn) {
    return std::memcmp(e->WWNN, wwnn, 8) == 0 && std::memcmp(e->WWPN, wwpn, 8) == 0;
}

// The WWN's text from GetStringWWN, so that two WWPNs can be compared with strcmp.
struct WwnText {
    char text[24] = {};
    explicit WwnText(const uint8_t *w) { GetStringWWN(w, text, sizeof text); }
};

// How an entry takes its place in the list: the physical ports of R7K boards,
// and of Varno boards, stand in descending WWPN order among themselves; every
// other pair of entries compares ascending.
enum OrderClass : uint8_t { kAscending = 0, kR7K = 1, kVarno = 2, kOrderClasses = 3 };

// Virtual ports (InterfaceType 3) are always ascending, even on R7K or Varno boards. The checks
// run in order, so the first match decides the class.
OrderClass order_class(const AdapterEntry *e) {
    if (e->InterfaceType == 3) return kAscending;
    if (isR7KAdapter(e)) return kR7K;
    if (isVarnoAdapter(e)) return kVarno;
    return kAscending;
}

// The WWPN as a number: it orders as the WWPN's text (fixed-width lower-case hexadecimal).
uint64_t wwn_key(const uint8_t *w) {
    // A big-endian fold puts byte 0 in the top 8 bits. Numeric order therefore equals byte order,
    // and so the order of the text: 10:00:… exceeds 0f:ff:… both ways.
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = k << 8 | w[i];
    return k;
}

// What the insertion of one entry looks for in each listed entry or group of
// them: the keys of each order class among them.
struct OrderSummary {
    // lo and hi of a class hold its smallest and largest key, and mean something only when that
    // class's bit is set.
    uint8_t classes = 0;  // bit n: some entry of class n
    uint64_t lo[kOrderClasses] = {};
    uint64_t hi[kOrderClasses] = {};

    static OrderSummary of(OrderClass c, uint64_t key) {
        OrderSummary s;
        s.classes = static_cast<uint8_t>(1u << c);
        s.lo[c] = s.hi[c] = key;
        return s;
    }
    // For a class the other summary has and this one lacks, the range is copied. A min against the
    // zero defaults would drag lo down to 0.
    void add(const OrderSummary &o) {
        for (int c = 0; c < kOrderClasses; ++c) {
            if (!(o.classes >> c & 1)) continue;
            if (!(classes >> c & 1)) {
                lo[c] = o.lo[c];
                hi[c] = o.hi[c];
            } else {
                lo[c] = std::min(lo[c], o.lo[c]);
                hi[c] = std::max(hi[c], o.hi[c]);
            }
        }
        classes |= o.classes;
    }
    // Whether some entry of the group sorts after a new entry of class `c` and
    // key `key` (FindLocationInAdapterEntryList(entry, new) > 0): one of its
    // own descending class with a lower WWPN, any other with a higher one. A
    // new entry goes before the first listed entry that sorts after it.
    bool sorts_after(OrderClass c, uint64_t key) const {
        for (int k = 0; k < kOrderClasses; ++k) {
            if (!(classes >> k & 1)) continue;
            // The ?: takes the whole condition (c != kAscending && k == c). For example, a new R7K
            // entry with key 0x20 against a group whose R7K lo is 0x10: 0x10 < 0x20, so the group
            // holds an entry that sorts after it. For other classes, hi > key is enough.
            if (c != kAscending && k == c ? lo[k] < key : hi[k] > key) return true;
        }
        return false;
    }
};

// Links e just before n, or at the tail when n is null. The ternary picks either the neighbour's
// link or the list's head or tail to repoint.
void link_before(AdapterEntry *e, AdapterEntry *n) {
    AdapterEntryList &l = g_AdapterList;
    e->next = n;
    if (n) {
        e->prev = n->prev;
        (n->prev ? n->prev->next : l.firstDevice) = e;
        n->prev = e;
    } else {
        e->prev = l.lastDevice;
        (l.lastDevice ? l.lastDevice->next : l.firstDevice) = e;
        l.lastDevice = e;
    }
    ++l.count;
}

void log_new_entry(const AdapterEntry *e) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "AddAdapterToAdapterList: Enter...");
    if (!e) return;
    const uint8_t *w = e->WWPN;
    ZELKLogMessage(ZELK_MSG_DEBUG,
                   "AddAdapterToAdapterList: instance=%d model=%s interface=%d "
                   "wwpn=%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                   e->Number, e->Model, e->InterfaceType, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

// Logs the result and returns it unchanged, so every return of the adders is logged.
int32_t log_exit(int32_t rc) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "AddAdapterToAdapterList:  exit %d", rc);
    return rc;
}

// Detaches e from its neighbours, or from the list ends, and clears its own links. It does not
// free e.
void unlink_entry(AdapterEntry *e) {
    (e->prev ? e->prev->next : g_AdapterList.firstDevice) = e->next;
    (e->next ? e->next->prev : g_AdapterList.lastDevice) = e->prev;
    e->next = e->prev = nullptr;
    --g_AdapterList.count;
}

}  // namespace

void InitAdapterList() {
    ZELKLogMessage(ZELK_MSG_DEBUG, "InitAdapterList: Enter...");
    // Zeroes count and both ends without freeing anything. RemoveAllAdaptersFromAdapterList frees
    // the entries before calling it.
    g_AdapterList = {};
    ZELKLogMessage(ZELK_MSG_DEBUG, "InitAdapterList: Exit...");
}

AdapterEntry *CreateNewAdapter() { return static_cast<AdapterEntry *>(CoreZMalloc(sizeof(AdapterEntry))); }

int32_t DeleteAdapter(AdapterEntry *pAdapter) {
    if (!pAdapter) return 8;
    // Each virtual-port slot is freed and nulled before the entry itself. The entry is not
    // unlinked here.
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

// Positive when pAdapter1 sorts after pAdapter2. The strcmp operands swap (descending) only when
// neither entry is a virtual port and both are R7K or both are Varno. For example, two R7K
// physical ports ending …01 and …02: the call for (…01, …02) compares "…02" with "…01" and gives a
// positive result, so …01 sorts after …02.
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

// Linear per insert: the duplicate check scans the list, and so does the search for the place,
// each listed entry summarised alone.
int32_t AddAdapterToAdapterList(AdapterEntry *pNewAdapter) {
    log_new_entry(pNewAdapter);
    if (!pNewAdapter || FindAdapterInAdapterList(pNewAdapter)) return log_exit(-1);
    const OrderClass c = order_class(pNewAdapter);
    const uint64_t key = wwn_key(pNewAdapter->WWPN);
    AdapterEntry *n = g_AdapterList.firstDevice;
    while (n && !OrderSummary::of(order_class(n), wwn_key(n->WWPN)).sorts_after(c, key)) n = n->next;
    link_before(pNewAdapter, n);
    return log_exit(0);
}

// The listed entries in list order as a balanced tree (a treap by position),
// each subtree with the summary of its entries, so that the first entry that
// sorts after a new one is found, and the new one placed, in O(log n).
struct AdapterListInserter::Index {
    // own is the entry's one-key summary, and all merges own with both subtrees, refreshed by
    // pull. left and right index into nodes, with -1 for none.
    struct Node {
        AdapterEntry *entry;
        OrderSummary own, all;
        uint32_t priority;
        uint32_t size = 1;
        int left = -1, right = -1;
    };
    std::vector<Node> nodes;
    int root = -1;
    // The fixed seed makes the priorities repeat from run to run. Priorities shape only the tree's
    // depth, never the list order.
    uint32_t seed = 0x9E3779B9u;
    // (WWNN, WWPN) as numbers. This set replaces the linear duplicate scan, and names are only
    // ever added to it.
    std::set<std::pair<uint64_t, uint64_t>> names;

    uint32_t size(int t) const { return t < 0 ? 0 : nodes[t].size; }
    // Must run after any change to t's child links, bottom-up, so that size and all stay right for
    // every ancestor.
    void pull(int t) {
        Node &n = nodes[t];
        n.size = 1 + size(n.left) + size(n.right);
        n.all = n.own;
        if (n.left >= 0) n.all.add(nodes[n.left].all);
        if (n.right >= 0) n.all.add(nodes[n.right].all);
    }
    // Concatenates sequence a before sequence b, keeping the larger priority on top. Every
    // position of a precedes those of b.
    int merge(int a, int b) {
        if (a < 0) return b;
        if (b < 0) return a;
        if (nodes[a].priority > nodes[b].priority) {
            nodes[a].right = merge(nodes[a].right, b);
            pull(a);
            return a;
        }
        nodes[b].left = merge(a, nodes[b].left);
        pull(b);
        return b;
    }
    // The first `k` entries of `t` to `a`, the rest to `b`.
    void split(int t, uint32_t k, int &a, int &b) {
        if (t < 0) {
            a = b = -1;
            return;
        }
        // For example, with k 3 and a left subtree of size 2, t and its left subtree go to a, and
        // the right subtree is split at 3 - 2 - 1 = 0.
        if (size(nodes[t].left) < k) {
            split(nodes[t].right, k - size(nodes[t].left) - 1, nodes[t].right, b);
            a = t;
        } else {
            split(nodes[t].left, k, a, nodes[t].left);
            b = t;
        }
        pull(t);
    }
    // One xorshift32 step (13, 17, 5). From a nonzero seed it never reaches 0.
    int make(AdapterEntry *e) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        Node n{e, OrderSummary::of(order_class(e), wwn_key(e->WWPN)), {}, seed};
        n.all = n.own;
        nodes.push_back(n);
        names.insert({wwn_key(e->WWNN), wwn_key(e->WWPN)});
        return static_cast<int>(nodes.size() - 1);
    }
    // The first entry in list order that sorts after (c, key), and its position.
    std::pair<AdapterEntry *, uint32_t> first_after(OrderClass c, uint64_t key) const {
        uint32_t rank = 0;
        for (int t = root; t >= 0;) {
            const Node &n = nodes[t];
            if (n.left >= 0 && nodes[n.left].all.sorts_after(c, key)) {
                t = n.left;
                continue;
            }
            rank += size(n.left);
            if (n.own.sorts_after(c, key)) return {n.entry, rank};
            ++rank;
            t = n.right;
        }
        return {nullptr, rank};
    }
};

// Appends the listed entries in list order, so each node's position in the tree is the entry's
// position in the list.
AdapterListInserter::AdapterListInserter() : index_(std::make_unique<Index>()) {
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        index_->root = index_->merge(index_->root, index_->make(e));
}

AdapterListInserter::~AdapterListInserter() = default;

int32_t AdapterListInserter::add(AdapterEntry *pNewAdapter) {
    log_new_entry(pNewAdapter);
    if (!pNewAdapter || index_->names.count({wwn_key(pNewAdapter->WWNN), wwn_key(pNewAdapter->WWPN)}))
        return log_exit(-1);
    // before and rank name the same place: the entry is linked before `before` in the list, and
    // goes at position rank in the tree.
    const auto [before, rank] = index_->first_after(order_class(pNewAdapter), wwn_key(pNewAdapter->WWPN));
    link_before(pNewAdapter, before);
    int left = -1, right = -1;
    // Splitting at rank and merging left, the new node and right keeps the tree's order identical
    // to the list's.
    index_->split(index_->root, rank, left, right);
    index_->root = index_->merge(index_->merge(left, index_->make(pNewAdapter)), right);
    return log_exit(0);
}

// Both of the device's WWNs must equal the entry's. The first match in list order is returned.
AdapterEntry *FindAdapterInAdapterListBySDMDevice(const SDMDevice *pDevice) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindAdapterInAdapterListBySDMDevice: Enter...");
    AdapterEntry *hit = nullptr;
    if (pDevice)
        for (AdapterEntry *e = g_AdapterList.firstDevice; e && !hit; e = e->next)
            if (same_names(e, pDevice->DeviceNodeProperty.WWN, pDevice->DevicePortProperty.WWN)) hit = e;
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindAdapterInAdapterListBySDMDevice: Exit");
    return hit;
}

// Matches on the port WWN alone, and the first entry in list order wins.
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

// next is saved before DeleteAdapter frees the entry. The ends and count are reset afterwards.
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
    // The copy is appended at the tail, outside WWPN order.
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

// Unlinks before freeing so that the neighbours and count stay valid. Returns -1 for null, an
// empty list, or no match.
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

// The strncmp is bounded by the 24-byte field, so a name without a terminator is still compared
// within it.
int ComparePortName(const void *p1, const void *p2) {
    const auto *a = static_cast<const HBAPortInfo *>(p1), *b = static_cast<const HBAPortInfo *>(p2);
    return std::strncmp(a->PortName, b->PortName, sizeof a->PortName);
}

int ComparePortID(const void *p1, const void *p2) {
    const auto *a = static_cast<const HBAPortInfo *>(p1), *b = static_cast<const HBAPortInfo *>(p2);
    ZELKLogMessage(ZELK_MSG_DEBUG, "ComparePortID: %.8s instance %d", a->PortId, a->InstanceNumber);
    ZELKLogMessage(ZELK_MSG_DEBUG, "ComparePortID: %.8s instance %d", b->PortId, b->InstanceNumber);
    // Compares the 8-byte id field as text, bounded by its size.
    return std::strncmp(a->PortId, b->PortId, sizeof a->PortId);
}

int CompareVportId(const void *p1, const void *p2) {
    return static_cast<const HBAPortInfo *>(p1)->VportId - static_cast<const HBAPortInfo *>(p2)->VportId;
}

int CompareInstanceNumber(const void *p1, const void *p2) {
    return static_cast<const HBAPortInfo *>(p1)->InstanceNumber - static_cast<const HBAPortInfo *>(p2)->InstanceNumber;
}
