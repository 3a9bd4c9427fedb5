/*
 * Builds and frees the part list and its entries, and keeps the nested counts that encode the part
 * tree inside their bounds. A list frees just the entries whose item has owns set, so an entry
 * shared by an old and a new list is freed once. The flag helpers pack a channel count into the
 * process flags word and read it back.
 */
#include "engine/core/Part.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Nox::T8 {

int processChannelCount(unsigned flags)
{
    // Tested from the largest bit down, so the largest count wins if several bits are set.
    if (flags & kProcessChannels8)
        return 8;
    if (flags & kProcessChannels6)
        return 6;
    if (flags & kProcessChannels5)
        return 5;
    if (flags & kProcessChannels4)
        return 4;
    return 2;
}

unsigned withProcessChannels(unsigned flags, int channels)
{
    // The old bits go first; otherwise a change from 8 to 6 channels would still read as 8. Counts
    // below 3 set no bit, which processChannelCount reads as 2.
    flags &= ~static_cast<unsigned>(kProcessChannelMask);
    if (channels >= 7)
        flags |= kProcessChannels8;
    else if (channels == 6)
        flags |= kProcessChannels6;
    else if (channels == 5)
        flags |= kProcessChannels5;
    else if (channels >= 3)
        flags |= kProcessChannels4;
    return flags;
}

PartList::PartList(int n) : count(std::max(n, 0)), items(new PartListItem[static_cast<size_t>(std::max(n, 0)) + 1])
{
    items[count].entry = nullptr;
    items[count].owns = 0;
}

PartList::~PartList()
{
    for (int i = 0; i < count; ++i) {
        if (items[i].owns && items[i].entry)
            freePartEntry(items[i].entry);
    }
    delete[] items;
}

void freePartEntry(PartEntry* entry)
{
    if (!entry)
        return;
    if (entry->object)
        entry->object->release();
    entry->object = nullptr;
    // Freed with std::free, so a name has to come from malloc.
    std::free(entry->name);
    delete[] entry->parameterSlots;
    delete entry;
}

void initPartEntrySlots(PartEntry& entry)
{
    delete[] entry.parameterSlots;
    entry.parameterSlots = nullptr;
    entry.parameterCount = 0;
    if (!entry.object)
        return;
    const int count = std::max(0, entry.object->getParameterCount(false));
    entry.parameterCount = count;
    entry.parameterSlots = new ParameterSlot[static_cast<size_t>(count) + 2];
    for (int i = 0; i < count; ++i)
        entry.parameterSlots[i].set(entry.object->getParameter(i));
    entry.parameterSlots[count].set(entry.mute ? 1.0f : 0.0f);
    entry.parameterSlots[count + 1].set(entry.solo ? 1.0f : 0.0f);
}

void clampChildCounts(PartListItem* items, int count)
{
    for (int j = 0; j < count; ++j)
        items[j].nested = std::clamp(items[j].nested, 0, count - 1 - j);
}

void fixChildCounts(PartListItem* items, int count)
{
    struct Group
    {
        int start;
        int length;
        int end() const { return start + length; }
    };
    std::vector<Group> groups;
    // The whole list is the outermost group: a start of -1 makes its end the last index. In a list
    // of 4 where a keeps-solo item 0 has nested 2, that group ends at 2, so a bypassed item 1 gets
    // 2 - 1 = 1.
    groups.push_back({-1, count});
    for (int j = 0; j < count; ++j) {
        while (groups.size() > 1 && groups.back().end() < j)
            groups.pop_back();
        PartEntry* e = items[j].entry;
        if (!e)
            continue;
        const int groupEnd = groups.back().end();
        if (e->category == kCategoryMidiKeepsSolo) {
            items[j].nested = std::clamp(items[j].nested, 0, std::max(0, groupEnd - j));
            groups.push_back({j, items[j].nested});
        } else if (e->category == kCategoryMidiBypassed) {
            items[j].nested = std::max(0, groupEnd - j);
        }
    }
    clampChildCounts(items, count);
}

void T8Part::process(void*, float**, int, unsigned* flags, int)
{
    if (flags && !(*flags & kProcessNoInput))
        *flags &= ~static_cast<unsigned>(kProcessNoOutput);
}

} // namespace Nox::T8
