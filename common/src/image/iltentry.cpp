// Image layout table: region entries, the timestamp entry and the card-type
// section, each found by its place in the table and read only where it lies
// wholly inside the image.
#include <algorithm>

#include "common/src/image/ilt.h"
#include "common/src/shell/output.h"

namespace {

// Entries are fixed-size and packed from the start of the buffer, so slot k starts at
// k*ILT_ENTRY_SIZE, and slot 0 holds the header.
size_t entry_offset(size_t slot) { return ILT_ENTRY_SIZE * slot; }

// Fails, leaving n untouched, when the header does not fit in the buffer. n is numOfEntries, which
// counts the header slot as well as the region slots.
bool entries(ilt_bytes buffer, uint16_t &n) {
    ILT_Header_t h;
    if (!core_rec_read(buffer, 0, h)) return false;
    n = h.numOfEntries;
    return true;
}

}  // namespace

// Region index i lives in slot i+1, so valid indexes run from 0 to numOfEntries-2. The int casts
// keep a numOfEntries of 0 from wrapping and admitting any index. Example: numOfEntries 5 gives
// regions 0..3 in slots 1..4.
core_rec_ref<ILT_Region_t> ILT_Region_GetRegionByIndex(ilt_bytes buffer, uint16_t index) {
    uint16_t n = 0;
    core_rec_ref<ILT_Region_t> region;
    if (entries(buffer, n) && static_cast<int>(index) < static_cast<int>(n) - 1)
        region = core_rec_at<ILT_Region_t>(buffer, entry_offset(size_t(index) + 1));
    if (!region) ZELKLogMessage(ZELK_MSG_DEBUG, "ILT_Region_GetRegionByIndex: invalid index %d", index);
    return region;
}

core_rec_ref<ILT_Timestamp_t> ILT_Region_GetTimeStampEntry(ilt_bytes buffer) {
    uint16_t n = 0;
    if (!entries(buffer, n)) return {};
    // The timestamp sits in the slot right after the last region, which is slot numOfEntries.
    return core_rec_at<ILT_Timestamp_t>(buffer, entry_offset(n));
}

core_rec_ref<ILT_CardType_Header_t> ILT_CardType_Header_GetCardListHeader(ilt_bytes buffer) {
    uint16_t n = 0;
    if (!entries(buffer, n)) return {};
    // The card-type header follows the timestamp at slot numOfEntries+1; for example, numOfEntries
    // 5 puts it at 6*ILT_ENTRY_SIZE.
    return core_rec_at<ILT_CardType_Header_t>(buffer, entry_offset(size_t(n) + 1));
}

uint16_t ILT_CardType_Header_GetNumOfCardTypeList(ilt_bytes buffer) {
    auto h = ILT_CardType_Header_GetCardListHeader(buffer);
    // Gives 0 when the header cannot be read, so callers' list loops then run zero times.
    return h ? h->noCardTypeList : 0;
}

// Lists follow the card-type header back to back, each a list record followed by its
// noEntriesInList entries. Reaching list index therefore means stepping over every earlier list.
core_rec_ref<ILT_CardTypeList_t> ILT_CardTypeList_GetCardTypeListByIndex(ilt_bytes buffer, uint16_t index) {
    auto h = ILT_CardType_Header_GetCardListHeader(buffer);
    if (!h) return {};
    // Index 0 passes this check even when the header counts no lists.
    if (index >= 1 && index >= h->noCardTypeList) return {};
    size_t at = h.offset() + sizeof(ILT_CardType_Header_t);
    for (uint16_t k = 0;; ++k) {
        auto list = core_rec_at<ILT_CardTypeList_t>(buffer, at);
        if (!list || k == index) return list;
        // Example: list 0 at X with 3 entries puts list 1 at X + sizeof(ILT_CardTypeList_t) +
        // 3*sizeof(ILT_CardTypeList_Entry_t).
        at += sizeof(ILT_CardTypeList_t) + sizeof(ILT_CardTypeList_Entry_t) * size_t(list->noEntriesInList);
    }
}

core_rec_ref<ILT_CardTypeList_Entry_t> ILT_CardTypeList_GetEntry(ilt_bytes buffer,
                                                                  const core_rec_ref<ILT_CardTypeList_t> &list,
                                                                  unsigned j) {
    // Entry j sits right after its list record, at a stride of sizeof(ILT_CardTypeList_Entry_t). A
    // j at or beyond the list's count, or a null list, gives an empty result.
    if (!list || j >= list->noEntriesInList) return {};
    return core_rec_at<ILT_CardTypeList_Entry_t>(
        buffer, list.offset() + sizeof(ILT_CardTypeList_t) + sizeof(ILT_CardTypeList_Entry_t) * size_t(j));
}
