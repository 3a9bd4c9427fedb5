#pragma once
// Multi-sample maps: SFZ text files and Halion programs. Each zone holds one
// sample loaded through the same content store (one reference per zone), a
// key range, a velocity range, a root key, a tuning offset and a gain; the
// sampler asks zoneFor which zone plays a note. Built on the loading thread,
// read-only afterwards.
//
// A map never loads a map: a zone naming one (itself, or a map naming this
// one) gets no zone, and a zone whose file is not a sample is dropped.
#include "engine/content/Sample.h"

#include <cstdint>
#include <memory>
#include <string>

class T8ContentStore;

namespace Nox::T8 {

// The zone list both maps share: sorted by low key x 128 + low velocity, a
// new zone going behind zones of equal value. A map's data is empty (its
// samples count in the store's total themselves).
class SampleZoneMap : public SampleMap
{
public:
    ~SampleZoneMap() override;

    // The first zone holding both the key and the velocity, or null.
    const SampleZone* zoneFor(int key, int velocity) const override;
    const SampleZone* firstZone() const { return m_zones; }
    bool hasZones() const { return m_zones != nullptr; }

protected:
    explicit SampleZoneMap(const char* path);
    // Takes the zone (and its sample reference).
    void insertZone(SampleZone* zone);
    // The map's folder: its path up to and including the last separator.
    std::string folder() const;
    // A sample for a zone, loaded shared through the store, or null (an
    // item that is not a sample is released again).
    static Sample* loadZoneSample(T8ContentStore* store, const std::string& path);

private:
    SampleZone* m_zones = nullptr; // owned list
};

class SampleMapSFZ : public SampleZoneMap
{
public:
    // Reads the zones of the text (count bytes, owned and freed here).
    SampleMapSFZ(const char* path, std::unique_ptr<std::uint8_t[]> text, std::int32_t count, T8ContentStore* store);

    // A note: a letter a-g or A-G with an optional '#' or 'b' and an octave
    // (c4 is 60, c-1 is 0), or a plain integer. Reads from p up to end;
    // every '-' flips the sign; the first other character ends it.
    static int parseNoteValue(const char*& p, const char* end);
    // Digits with at most one meaningful '.'; every '-' flips the sign.
    static float parseFloatValue(const char*& p, const char* end);

private:
    struct Record;
    void addRegionZone(const Record& record, T8ContentStore* store);
};

class SampleMapHalion : public SampleZoneMap
{
public:
    // Reads the "HaSm" records of the program (count bytes, owned and freed
    // here). A program without "HaPa" at offset 60 gets no zones.
    SampleMapHalion(const char* path, std::unique_ptr<std::uint8_t[]> bytes, std::int32_t count,
                    T8ContentStore* store);

private:
    void addSampleZone(const std::uint8_t* record, int length, T8ContentStore* store);
};

} // namespace Nox::T8
