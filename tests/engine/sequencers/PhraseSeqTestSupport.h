#pragma once
// What the phrase sequencers' tests share: a phrase loaded into a slot as
// the patch loads it, a choice parameter set by its index, and the round
// trip of a sequencer's stored form through a patch written and read back.
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/SequencerModules.h"
#include "support/SequencerRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace seqtest {

// Loads `phrase` into slot n (from 0) as the patch would.
template <typename Seq, typename Phrase>
void load(Seq& seq, int n, const Phrase& phrase)
{
    ASSERT_TRUE(seq.setData(Seq::kPhrase1 + n, &phrase, phrase.blobBytes()));
}

inline void setChoice(vxDSP& seq, int index, int choice, int choices)
{
    seq.setParameter(index, float(choice) / float(choices - 1));
}

// A phrase of a note sequencer holding `notes` in its loop from `start` to `end`.
template <typename Phrase, typename Note>
Phrase makeLoopPhrase(const std::vector<Note>& notes, float start, float end)
{
    Phrase p;
    p.count = int(notes.size());
    p.start = start;
    p.end = end;
    for (size_t i = 0; i < notes.size(); ++i)
        p.notes[i] = notes[i];
    return p;
}

// Sample, first byte, key and velocity of every event the target received.
using Line = std::tuple<long long, int, int, int>;
inline std::vector<Line> listing(const std::vector<Received>& events)
{
    std::vector<Line> out;
    for (const Received& r : events)
        out.emplace_back(r.sample, r.bytes[0], r.bytes[1], r.bytes[2]);
    return out;
}

// The float at byte `offset` of a received event record.
inline float floatAt(const Received& r, int offset)
{
    float v;
    std::memcpy(&v, r.bytes + offset, 4);
    return v;
}

// A parameter record as a table check expects it.
struct RecordRow
{
    int index;
    const char* key;
    const char* label;
    float defaultValue;
};

// With its flags and whether it has a type as well.
struct TypedRecordRow : RecordRow
{
    int flags;
    bool typed;
};

// Record r.index with r's key, label and default; null (a failure) when the
// table has none.
inline const vxParameterInfo* expectRecord(vxDSP& part, const RecordRow& r)
{
    const vxParameterInfo* info = part.getParameterInfo(r.index);
    EXPECT_NE(info, nullptr) << r.index;
    if (!info)
        return nullptr;
    EXPECT_STREQ(info->key, r.key);
    EXPECT_STREQ(info->label, r.label);
    EXPECT_EQ(info->defaultValue, r.defaultValue) << r.key;
    return info;
}

inline void expectRecords(vxDSP& part, const std::vector<RecordRow>& rows)
{
    for (const RecordRow& r : rows)
        expectRecord(part, r);
}

inline void expectTypedRecords(vxDSP& part, const std::vector<TypedRecordRow>& rows)
{
    for (const TypedRecordRow& r : rows) {
        if (const vxParameterInfo* info = expectRecord(part, r)) {
            EXPECT_EQ(info->flags, r.flags) << r.key;
            EXPECT_EQ(info->type != nullptr, r.typed) << r.key;
        }
    }
}

// A sequencer alone in a patch of an instance prepared at 44.1 kHz and
// 120 bpm.
template <typename Seq>
struct PatchRoundTrip
{
    // A part of `type` named `name`; `part` stays null when none is made.
    PatchRoundTrip(const std::string& type, const std::string& name)
    {
        Nox::T8::registerModuleTypes();
        Nox::T8::registerSequencerModules();
        info.sampleRate = 44100.0f;
        info.maxBlockSize = 512;
        info.outputChannels = 2;
        const double tempo = 120.0;
        info.setTempo(&tempo);
        instance = std::make_unique<Nox::T8::T8Instance>(nullptr, &info);
        instance->prepare(&info);
        const std::string xml =
            "<T8Patch Version=\"1.0\"><T8Part Type=\"" + type + "\" Name=\"" + name + "\"/></T8Patch>";
        patch = instance->createPatch(xml.data(), int(xml.size()));
        EXPECT_NE(patch, nullptr);
        part = patch ? dynamic_cast<Seq*>(patch->getPart(0)) : nullptr;
        EXPECT_NE(part, nullptr);
    }
    // Both patches run, so the instance frees them.
    ~PatchRoundTrip()
    {
        if (copy)
            instance->startPatch(copy);
        if (patch)
            instance->startPatch(patch);
    }

    // The patch's stored form read into a second patch: its part, null when
    // either step failed.
    Seq* readBack()
    {
        int length = 0;
        const char* text = patch->writeState(&length);
        EXPECT_NE(text, nullptr);
        copy = text ? instance->createPatch(text, length) : nullptr;
        EXPECT_NE(copy, nullptr);
        return copy ? dynamic_cast<Seq*>(copy->getPart(0)) : nullptr;
    }

    vxStreamInfo info;
    std::unique_ptr<Nox::T8::T8Instance> instance;
    Nox::T8::T8Patch* patch = nullptr;
    Nox::T8::T8Patch* copy = nullptr;
    Seq* part = nullptr;
};

// The data items `first` to `end` (not included) are there in both parts
// and the same byte for byte.
inline void expectSameItems(vxDSP& a, vxDSP& b, int first, int end)
{
    for (int id = first; id < end; ++id) {
        int la = 0;
        int lb = 0;
        const void* x = a.getData(id, &la);
        const void* y = b.getData(id, &lb);
        ASSERT_TRUE(x && y) << id;
        EXPECT_EQ(std::string(static_cast<const char*>(x), size_t(la)), std::string(static_cast<const char*>(y), size_t(lb)))
            << id;
    }
}

} // namespace seqtest
