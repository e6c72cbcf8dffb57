// Image layout table: which card type the image gives an adapter.
#include <algorithm>

#include "common/src/image/ilt.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_ids.h"

namespace {

// Logs the adapter's subsystem IDs on every call. The image entry's IDs are logged only when an
// entry is given, so a call with a null entry still records what was sought.
void log_entry(const char *name, const ILT_CardTypeList_Entry_t *entry, uint32_t ssdid, uint32_t ssvid) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Enter...", name);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Adapter ssdid=0x%04x ssvid=0x%04x", name, ssdid, ssvid);
    if (!entry) return;
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Image TRC deviceID=0x%x vendorID=0x%x", name, entry->deviceID,
                   entry->vendorID);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Image ssdid=0x%x ssvid=0x%x", name, entry->subSystemDID, entry->subSystemVID);
}

// Both subsystem fields must equal the adapter's values exactly, and no wildcard is honoured here.
bool exact(const ILT_CardTypeList_Entry_t &e, uint32_t ssdid, uint32_t ssvid) {
    return e.subSystemDID == ssdid && e.subSystemVID == ssvid;
}

// Passing the same value as a and b tests a single type, as the Varno checks below do.
bool trc_in(uint16_t device_id, int a, int b) {
    int trc = dv_id_trc_type(device_id);
    return trc == a || trc == b;
}

// Lists and entries beyond what an 8-bit counter reaches take no part.
unsigned counted(unsigned n) { return std::min(n, ILT_LOOKUP_LIMIT); }

}  // namespace

// Returns false for a null entry. For a DV_VENDOR_MAKER entry whose device ID gives type 14, 15,
// 16 or 17, a subsystem field of 0xFFFF in the image matches any adapter value. Every other entry
// needs both fields to match exactly. Example: an entry with ssdid=0xFFFF, ssvid=0x1234 and type
// 15 matches adapter ssdid=0x0042, ssvid=0x1234, but the same entry with type 20 does not.
bool ILT_CardTypeList_CompareSignature(const ILT_CardTypeList_Entry_t *entry, uint32_t subsysDeviceId,
                                       uint32_t subsysVendorId) {
    constexpr const char *name = "ILT_CardTypeList_CompareSignature";
    log_entry(name, entry, subsysDeviceId, subsysVendorId);
    bool match = false;
    if (entry) {
        const char *kind = nullptr;
        // kind doubles as the branch flag: non-null here means the 0xFFFF wildcard rules apply,
        // and null means exact matching.
        if (entry->vendorID == DV_VENDOR_MAKER && trc_in(entry->deviceID, 14, 15))
            kind = "ILT_CardTypeList_CompareSignature: Matched Tolvane card type";
        else if (entry->vendorID == DV_VENDOR_MAKER && trc_in(entry->deviceID, 16, 17))
            kind = "ILT_CardTypeList_CompareSignature: Matched R7K card type";
        if (kind) {
            match = (entry->subSystemDID == 0xFFFF || entry->subSystemDID == subsysDeviceId) &&
                    (entry->subSystemVID == 0xFFFF || entry->subSystemVID == subsysVendorId);
        } else {
            kind = "ILT_CardTypeList_CompareSignature: Matched card type";
            match = exact(*entry, subsysDeviceId, subsysVendorId);
        }
        if (match) ZELKLogMessage(ZELK_MSG_DEBUG, "%s", kind);
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "ILT_CardTypeList_CompareSignature: return %d", match);
    return match;
}

// Matching is exact in every case. Vendor and device ID only choose the log text, so a maker entry
// whose type is none of 20, 21, 24 or 26 still matches and is logged as a plain card type.
bool ILT_VarnoCardTypeList_CompareSignature(const ILT_CardTypeList_Entry_t *entry, uint32_t subsysDeviceId,
                                            uint32_t subsysVendorId) {
    constexpr const char *name = "ILT_VarnoCardTypeList_CompareSignature";
    log_entry(name, entry, subsysDeviceId, subsysVendorId);
    bool match = entry && exact(*entry, subsysDeviceId, subsysVendorId);
    if (match) {
        const char *kind = "Found matching card type";
        if (entry->vendorID == DV_VENDOR_MAKER) {
            if (trc_in(entry->deviceID, 20, 21))
                kind = "Found matching Varno CNA card type";
            else if (trc_in(entry->deviceID, 24, 24))
                kind = "Found matching Varno FC card type";
            else if (trc_in(entry->deviceID, 26, 26))
                kind = "Found matching Pruna CNA card type";
        }
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: %s", name, kind);
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: return %d", name, match);
    return match;
}

// Only lists whose listForCardType is 0 are searched. The result is true once any of their entries
// matches the adapter, and both loops stop at the first match. With no card-type header the count
// is 0 and the result is false.
bool ILT_CardTypeList_SearchSignatureInDefaultCardList(ilt_bytes buffer, uint32_t subsysDeviceId,
                                                       uint32_t subsysVendorId) {
    unsigned n = ILT_CardType_Header_GetNumOfCardTypeList(buffer);
    ZELKLogMessage(ZELK_MSG_DEBUG, "SearchSignatureInDefaultCardList: NumberOfCardTypeList=%d", n);
    bool found = false;
    for (unsigned i = 0; i < counted(n) && !found; ++i) {
        auto list = ILT_CardTypeList_GetCardTypeListByIndex(buffer, static_cast<uint16_t>(i));
        // A null list means its record no longer fits in the buffer. Lists lie end to end, so no
        // later one would fit either.
        if (!list) break;
        ZELKLogMessage(ZELK_MSG_DEBUG, "SearchSignatureInDefaultCardList: ListForCardType=0x%x", list->listForCardType);
        if (list->listForCardType != 0) continue;
        for (unsigned j = 0; j < counted(list->noEntriesInList) && !found; ++j) {
            auto entry = ILT_CardTypeList_GetEntry(buffer, list, j);
            if (!entry) break;
            ZELKLogMessage(ZELK_MSG_DEBUG, "Searching List for CardType : CardType=0x%x Entry=0x%x",
                           list->listForCardType, j);
            found = ILT_CardTypeList_CompareSignature(entry.get(), subsysDeviceId, subsysVendorId);
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "SearchSignatureInDefaultCardList: return %d", found);
    return found;
}

// Returns the listForCardType of the first list holding an entry that compare accepts, or -1 when
// none does. Lists are tried in index order, and entries in order within each list.
short ilt_card_type_lookup(const char *name, ilt_bytes buffer, uint32_t subsysDeviceId, uint32_t subsysVendorId,
                           ilt_entry_compare compare) {
    unsigned n = ILT_CardType_Header_GetNumOfCardTypeList(buffer);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: numberOfCardType=%x", name, n);
    for (unsigned i = 0; i < counted(n); ++i) {
        auto list = ILT_CardTypeList_GetCardTypeListByIndex(buffer, static_cast<uint16_t>(i));
        // A lone default list is searched; one beside others is not.
        if (!list || (list->listForCardType == 0 && n != 1)) continue;
        for (unsigned j = 0; j < counted(list->noEntriesInList); ++j) {
            auto entry = ILT_CardTypeList_GetEntry(buffer, list, j);
            // An entry that cannot be read ends this list only; the next list is still tried.
            if (!entry) break;
            if (compare(entry.get(), subsysDeviceId, subsysVendorId)) {
                short type = static_cast<short>(list->listForCardType);
                ZELKLogMessage(ZELK_MSG_DEBUG, "%s: returns with card type=%x", name, type);
                return type;
            }
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: returns with card type=%x", name, -1);
    return -1;
}

// Uses the combined comparison, so maker entries of the four wildcard types accept 0xFFFF in their
// subsystem fields.
short ILT_CardTypeList_GetMyCardTypeFromCardList(ilt_bytes buffer, uint32_t subsysDeviceId,
                                                 uint32_t subsysVendorId) {
    return ilt_card_type_lookup("ILT_CardTypeList_GetMyCardTypeFromCardList", buffer, subsysDeviceId, subsysVendorId,
                                ILT_CardTypeList_CompareSignature);
}

short ILT_R7KCardTypeList_GetMyCardTypeFromCardList(ilt_bytes buffer, uint32_t subsysDeviceId,
                                                    uint32_t subsysVendorId) {
    return ilt_card_type_lookup("ILT_R7KCardTypeList_GetMyCardTypeFromCardList", buffer, subsysDeviceId,
                                subsysVendorId, ILT_CardTypeList_CompareSignature);
}
