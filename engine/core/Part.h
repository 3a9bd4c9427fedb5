#pragma once
// The plain part, and the flat list that encodes a patch's part tree.
//
// A PartList is built on the non-audio side and never changed after it is
// published to the audio thread (the owns flags of a list being replaced and
// nested counts aside, see T8Patch). Freeing a list frees the entries it
// owns, so lists are freed on the non-audio side only.
#include "engine/core/ModuleRegistry.h"
#include "engine/core/vxDSP.h"

#include <cstdint>

namespace Nox::T8 {

// Bits of the process flags word as the patch and its parts use it.
enum ProcessFlags : unsigned
{
    kProcessNoInput = 1u,                                        // nothing rendered into the buffers yet
    kProcessNoOutput = noxPlugin::IDSPInterface::kOutputsUninitialised, // cleared by a part that renders
    kProcessChannels4 = 1u << 20,
    kProcessChannels5 = 1u << 21,
    kProcessChannels6 = 1u << 22,
    kProcessChannels8 = 1u << 23,
    kProcessChannelMask = 0xFu << 20,
};

// Channel count the flags word names (2 when no channel bit is set).
int processChannelCount(unsigned flags);
// The flags word with the channel bits for `channels` (3 or 4 give 4, 7 or 8 give 8).
unsigned withProcessChannels(unsigned flags, int channels);

// One item of a part list; 16 bytes, handed to parts with 'T8pc'.
struct PartListItem
{
    PartEntry* entry = nullptr; // null ends the list
    std::uint8_t owns = 1;      // freeing the list frees the entry
    std::uint16_t place = 0;    // kept by a part that replaces this one; 0 for none
    std::int32_t nested = 0;    // items after this one that belong to it
};

static_assert(sizeof(PartListItem) == 16, "the part list item is handed over as 16 bytes");

// The patch's flat, immutable array of items plus a terminating item.
struct PartList
{
    explicit PartList(int count);
    ~PartList();
    PartList(const PartList&) = delete;
    PartList& operator=(const PartList&) = delete;

    int count;            // items before the terminator
    PartListItem* items;  // count + 1
    PartList* nextRetired = nullptr; // the chain of replaced lists waiting to be freed
    // Lists published before this one that the audio thread never took; they
    // go when the list the audio thread played before this one goes.
    PartList* displaced = nullptr;
};

// Frees the entry's module (through its release), name and slots, and the entry.
void freePartEntry(PartEntry* entry);
// Sizes the entry's slots from its module's public parameters: the current
// values, no assignments; the mute and solo slots from the entry's bytes.
void initPartEntrySlots(PartEntry& entry);

// Keeps nested counts inside their groups: a category-0 entry's count is cut
// to the group that holds it, a category-1 entry covers the rest of its group.
void fixChildCounts(PartListItem* items, int count);
// Cuts nested counts that would reach past the list or are negative.
void clampChildCounts(PartListItem* items, int count);

// A pass-through group node: it renders nothing and marks a group.
class T8Part : public vxDSP
{
public:
    T8Part(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo) {}
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
};

} // namespace Nox::T8
