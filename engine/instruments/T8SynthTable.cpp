/*
 * Builds the 192 parameter records of the synth block once, on the first blockRows() call, and
 * keeps them for the life of the process. build() appends rows to a Builder in block order, and a
 * row's index is simply its position, so the order of the calls is the layout that T8Synth's
 * BlockRow numbers rely on. Envelope, LFO and matrix rows come from helpers and a loop, with names
 * assembled at run time. Records hold plain pointers to texts and type objects, so both have to
 * outlive the records.
 */
#include "engine/instruments/T8SynthTable.h"

#include "engine/core/FourCC.h"

#include <deque>
#include <string>
#include <vector>

namespace Nox::T8::synth_table {

// Built on the first call, so a caller gets constructed types whatever order static objects start
// up in. The object is const, so the const_casts below only fit the record's pointer type: writing
// through them would be undefined behaviour.
const Types& types()
{
    static const Types t;
    return t;
}

namespace {

// Types of the fixed rows.
vxParameterTypeNote noteType(nullptr, 0, 127);
// One type object can serve several rows, here the four key and velocity fades; a new range or
// format reaches all of them.
vxParameterTypeInt int127("%d", nullptr, 0, 127);
vxParameterTypeInt int1to127("%d", nullptr, 1, 126);
vxParameterTypeOff123 maxPolyType("Any", nullptr, 0, 256);
vxParameterTypeOff123 unisonType("Off", nullptr, 0, 8);
vxParameterTypeSquared unisonDetuneType("%.1f", "cents", 0.0f, 100.0f);
vxParameterTypeInt octaveType("%+d", "oct", -4, 8);
vxParameterTypeInt semitoneType("%+d", "semi", -12, 24);
vxParameterTypeBiSquared centsType("%+.1f", "cents", -100.0f, 100.0f);
vxParameterTypeFloat keytrackType("%.2f", "%", -100.0f, 300.0f);
vxParameterTypeExp cutoffType(nullptr, "Hz", 20.0f, 40000.0f);
vxParameterTypeFloat filterKeytrackType("%.0f", "%", 0.0f, 200.0f);
vxParameterTypeFloat velSensType("%+.0f", "%", -100.0f, 100.0f);
vxParameterTypeExp overlapType(nullptr, "s", 0.001f, 1.0f);
vxParameterTypeLfoRate lfoRateType("%.2f", "Hz", 0.01f, 20.0f);
vxParameterTypeFloat lfoTimeType("%.2f", "s", 0.0f, 10.0f);
// Shared by 11 rows in each envelope, so 22 rows of the block change together with it.
vxParameterTypeBiPercent envPercent("%+.0f", "%", -100.0f, 100.0f);
vxParameterTypeSquared envVelSens("%.1f", "dB", 0.0f, 96.0f);

vxParameterTypeString& choice(const char* list)
{
    // Choice types are built once, on first use of the table.
    static std::deque<vxParameterTypeString> lists;
    // A deque leaves its elements in place when it grows at the end, so references handed out
    // earlier stay valid; a vector could reallocate and leave records with dangling type pointers.
    lists.emplace_back(list);
    return lists.back();
}

// Collects records in call order. Keys, labels and help are stored as bare pointers, so a text
// assembled at run time has to go through keep() first; string literals can be passed directly.
struct Builder
{
    std::vector<vxParameterInfo> rows;

    // The texts live as long as the process: the records point into them.
    static const char* keep(const std::string& s)
    {
        // A deque again, because a short std::string may hold its characters inside the object:
        // moving it would break the c_str() pointers already stored in records.
        static std::deque<std::string> texts;
        texts.push_back(s);
        return texts.back().c_str();
    }
    void add(const char* key, const char* label, vxParameterType* type, float def, const char* help = nullptr,
             std::int32_t hint = 0)
    {
        vxParameterInfo r{};
        // The index is the number of rows so far. Inserting a row shifts the ones after it, and
        // T8Synth's BlockRow numbers must then shift as well.
        r.index = int(rows.size());
        r.key = key;
        r.controlHint = hint;
        r.defaultValue = def;
        r.label = label;
        r.type = type;
        // Help is an empty string when none is given, so readers of this field need no null check;
        // label and type can still be null.
        r.help = help ? help : "";
        // The stepped flag follows from the type's step count. The null test comes first because
        // the name and data rows at the end have no type.
        r.flags = type && type->getStepCount() > 0 ? vxParameterInfo::kStepped : 0;
        r.shortLabel = nullptr;
        rows.push_back(r);
    }
};

// One envelope row, written once for both envelopes; the two defaults are normalised values from 0
// to 1.
struct EnvelopeRowText
{
    const char* suffix; // key after "Filt"/"Amp"
    const char* label;  // amp label
    int kind;           // 0 dB, 1 time, 2 percent, 3 velsens, 4 curve choice, 5 on/off
    float filterDefault;
    float ampDefault;
};

// The position here is the row's offset inside an envelope and must match T8Synth's EnvelopeRow:
// Decay is entry 9, so the filter decay is block row 36 + 9 = 45 and the amp release 60 + 14 = 74.
// The filter and amp defaults differ for Sustain, Release and VelSens.
const EnvelopeRowText kEnvelopeRows[22] = {
    {"InitLevel", "Init Level", 0, 0.0f, 0.0f},
    {"Attack", "Attack", 1, 0.0f, 0.0f},
    {"AttackVel", "Attack Vel", 2, 0.5f, 0.5f},
    {"AttackCurve", "Attack Curve", 2, 0.25f, 0.25f},
    {"AttackLevel", "Attack Level", 0, 1.0f, 1.0f},
    {"Hold", "Hold", 1, 0.0f, 0.0f},
    {"HoldVel", "Hold Vel", 2, 0.5f, 0.5f},
    {"HoldCurve", "Hold Curve", 2, 0.0f, 0.0f},
    {"HoldLevel", "Hold Level", 0, 1.0f, 1.0f},
    {"Decay", "Decay", 1, 0.5f, 0.5f},
    {"DecayVel", "Decay Vel", 2, 0.5f, 0.5f},
    {"DecayCurve", "Decay Curve", 2, 0.0f, 0.0f},
    {"Sustain", "Sustain Level", 0, 0.0f, 1.0f},
    {"SustainVel", "Sustain Vel", 2, 0.5f, 0.5f},
    {"Release", "Release", 1, 0.25f, 0.158f},
    {"ReleaseVel", "Release Vel", 2, 0.5f, 0.5f},
    {"ReleaseCurve", "Release Curve", 2, 0.0f, 0.0f},
    {"ReleaseKey", "Release Key", 2, 0.5f, 0.5f},
    {"EnvKeytrack", "Amp Env Keytrack", 2, 0.5f, 0.5f},
    {"VelSens", "Vel Sens", 3, 1.0f, 0.5f},
    {"VelCurve", "Vel Curve", 4, 0.4f, 0.4f},
    {"Sync", "Amp Env Tempo Sync", 5, 0.0f, 0.0f},
};

// Appends the 22 rows of one envelope. Key and label are local strings, so keep() copies them
// before the record takes their addresses.
void addEnvelope(Builder& b, bool filter, vxParameterType* curveChoice)
{
    for (const EnvelopeRowText& e : kEnvelopeRows) {
        std::string key = std::string(filter ? "Filt" : "Amp") + e.suffix;
        if (filter && std::string(e.suffix) == "EnvKeytrack")
            key = "FiltEnvKeytrack";
        std::string label = e.label;
        // Filter labels are derived from the amp ones. The two that already contain "Amp Env" need
        // their own branch, as the general rule would give "Filt Env Amp Env Keytrack".
        if (filter) {
            const std::string amp = e.label;
            if (amp == "Sustain Level")
                label = "Filt Env Sustain Level";
            else if (amp == "Amp Env Keytrack")
                label = "Filt Env Keytrack";
            else if (amp == "Vel Sens")
                label = "Filt Env Vel Sens";
            else if (amp == "Vel Curve")
                label = "Filt Env Vel Curve";
            else if (amp == "Amp Env Tempo Sync")
                label = "Filt Env Sync";
            else
                label = "Filt Env " + amp;
        }
        vxParameterType* type = nullptr;
        switch (e.kind) {
        case 0: type = &vxTypes::dB0; break;
        // Attack, hold, decay and release start with the unsynced time type, which matches the
        // Sync row's default of off.
        case 1: type = const_cast<T8EnvelopeTime*>(&types().envelopeTime); break;
        case 2: type = &envPercent; break;
        case 3: type = &envVelSens; break;
        case 4: type = curveChoice; break;
        default: type = &vxTypes::onOff; break;
        }
        b.add(b.keep(key), b.keep(label), type, filter ? e.filterDefault : e.ampDefault);
    }
}

// Appends ten rows, which is why T8Synth's kMod3First and kMod4First are ten apart. With n = 3 the
// first key is "Mod3On" and its label "LFO3 On".
void addLfo(Builder& b, int n, vxParameterType* modeChoice, vxParameterType* trigChoice)
{
    const std::string k = "Mod" + std::to_string(n);
    const std::string l = "LFO" + std::to_string(n) + " ";
    b.add(b.keep(k + "On"), b.keep(l + "On"), &vxTypes::onOff, 1.0f);
    b.add(b.keep(k + "Mode"), b.keep(l + "Mode"), modeChoice, 0.0f);
    b.add(b.keep(k + "Sync"), b.keep(l + "Sync"), &vxTypes::onOff, 0.0f);
    b.add(b.keep(k + "Rate"), b.keep(l + "Rate"), &lfoRateType, 0.5f);
    b.add(b.keep(k + "Trig"), b.keep(l + "Key Trig"), trigChoice, 0.0f);
    b.add(b.keep(k + "Delay"), b.keep(l + "Delay"), &lfoTimeType, 0.0f);
    b.add(b.keep(k + "Fade"), b.keep(l + "Fade"), &lfoTimeType, 0.0f);
    b.add(b.keep(k + "RandomRate"), b.keep(l + "Random Rate"), &vxTypes::percent, 0.0f);
    b.add(b.keep(k + "RandomDepth"), b.keep(l + "Random Depth"), &vxTypes::floatPercent200, 0.0f);
    b.add(b.keep(k + "RandomStart"), b.keep(l + "Random Start"), &vxTypes::percent, 0.0f);
}

// Runs once, from the static in blockRows(); a second run would add the choice lists and texts to
// their static stores again.
std::vector<vxParameterInfo> build()
{
    Builder b;
    auto& choiceA = choice("Off|On");
    auto& choiceB = choice("Last|First|Lowest|Highest");
    auto& choiceC = choice("Any|1|2|3|4");
    auto& choiceD = choice("Low|Normal|High");
    auto& choiceE = choice("Off|Legato|On");
    auto& choiceF = choice("OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ");
    auto& choiceG = choice("Ramp|Step");
    auto& choiceI = choice("Off|1st|On");
    auto* velocityCurve = const_cast<T8VelocityCurveType*>(&T8VelocityCurveType::instance());
    auto* envTime = const_cast<T8EnvelopeTime*>(&types().envelopeTime);

    b.add("MidiMute", "MIDI Mute", &vxTypes::onOff, 0.0f, "Part receives MIDI events");
    b.add("KeyLow", "Key Range Low", &noteType, 0.0f);
    b.add("KeyLowFade", "Key Fade Low", &int127, 0.0f);
    b.add("KeyHigh", "Key Range High", &noteType, 1.0f);
    b.add("KeyHighFade", "Key Fade High", &int127, 0.0f);
    b.add("VelLow", "Vel Range Low", &int1to127, 0.0f);
    b.add("VelLowFade", "Vel Fade Low", &int127, 0.0f);
    b.add("VelHigh", "Vel Range High", &int1to127, 1.0f);
    b.add("VelHighFade", "Vel Fade High", &int127, 0.0f);
    b.add("Mono", "Mono", &choiceA, 0.0f);
    b.add("MonoMode", "Mono Mode", &choiceB, 0.0f);
    b.add("Legato", "Legato", &choiceA, 0.0f, "Don't retrigger voice when playing mono legato");
    b.add("KeyPoly", "Key Poly", &choiceC, 0.0f, "Limit simultaneous voices per key");
    b.add("MaxPoly", "Max Poly", &maxPolyType, 0.0f, "Limit total voices used by part");
    b.add("Priority", "Priority", &choiceD, 0.5f, "Low priority voices are stolen first");
    b.add("UnisonVoices", "Unison Voices", &unisonType, 0.0f);
    b.add("UnisonDetune", "Unison Detune", &unisonDetuneType, 0.5f);
    b.add("UnisonPan", "Unison Pan", &vxTypes::percent, 0.5f);
    b.add("DelaySync", "Delay Sync", &vxTypes::onOff, 0.0f, "Sync note-on delay time to tempo");
    b.add("Delay", "Delay", envTime, 0.0f, "Delay before voice starts playing");
    b.add("Octave", "Octave", &octaveType, 0.5f);
    b.add("Semitones", "Semitones", &semitoneType, 0.5f);
    b.add("Cents", "Fine Tune", &centsType, 0.5f);
    b.add("PitchKeytrack", "Keytrack", &keytrackType, 0.5f);
    b.add("PitchBend", "Pitch Bend", &vxTypes::onOff, 1.0f, "Receive pitch bend (range specified in patch)");
    b.add("GlideMode", "Glide Mode", &choiceE, 0.0f);
    b.add("GlideTime", "Glide Time", envTime, 0.25f);
    b.add("FilterMode", "Filter Mode", &choiceF, 0.0f);
    b.add("Cutoff", "Cutoff", &cutoffType, 1.0f);
    b.add("Resonance", "Resonance", &vxTypes::percent, 0.0f);
    b.add("FilterKeytrack", "Filter Keytrack", &filterKeytrackType, 0.5f);
    b.add("FilterRootKey", "Filter Keytrack Root", &noteType, 0.475f, "Pivot point for filter keytracking");
    b.add("FilterVelSens", "Filter Vel Sens", &velSensType, 0.5f);
    b.add("FilterEnvDepth", "Filt Env Depth", &vxTypes::percent, 0.0f);
    b.add("FilterEnvInvert", "Filt Env Invert", &vxTypes::onOff, 0.0f);
    b.add("FiltEnvOn", "Filt Env", &vxTypes::onOff, 1.0f);
    // Takes rows 36 to 57, so Level lands on 58 and Pan on 59; the amp envelope then fills 60 to
    // 81.
    addEnvelope(b, true, velocityCurve);
    b.add("Level", "Level", &vxTypes::dB12, 0.5f);
    b.add("Pan", "Pan", &vxTypes::pan, 0.5f);
    addEnvelope(b, false, velocityCurve);
    b.add("Redamper", "Re-damper", &vxTypes::onOff, 0.0f, "Sustain pedal makes release use decay time");
    b.add("Overlap", "Voice Mute Fadeout", &overlapType, 0.0f, "Fade-out time when a voice is stolen or muted");
    b.add("OneShot", "One-Shot", &vxTypes::onOff, 0.0f, "Bypass Amp Env Sustain and Release phases");
    b.add("OneShotAbove", "One-Shot Above", &noteType, 0.0f, "One-shot mode works above specified key");
    // Rows 86 to 95, followed by 96 to 105 for LFO 4; the matrix has to start at 106, T8Synth's
    // kMatrixRow.
    addLfo(b, 3, &choiceG, &choiceI);
    addLfo(b, 4, &choiceG, &choiceI);
    const Types& t = types();
    // Five rows per matrix entry in the order source, modifier, amount, destination, depth, so
    // entry n starts at 106 + 5 * (n - 1): entry 16 takes rows 181 to 185. T8Synth counts matrix
    // entries the same way, as row * 5 + field.
    for (int n = 1; n <= 16; ++n) {
        const std::string s = std::to_string(n);
        b.add(b.keep("ModSource" + s), b.keep("Source " + s), const_cast<vxParameterTypeString*>(&t.sources), 0.0f);
        b.add(b.keep("ModModifier" + s), b.keep("Modifier " + s), const_cast<vxParameterTypeString*>(&t.modifiers),
              0.0f);
        b.add(b.keep("ModAmount" + s), b.keep("Amount " + s), const_cast<vxParameterTypeBiPercent*>(&t.amountPercent),
              0.5f);
        b.add(b.keep("ModDest" + s), b.keep("Dest " + s), const_cast<vxParameterTypeString*>(&t.destinations), 0.0f);
        b.add(b.keep("ModDepth" + s), b.keep("Depth " + s), const_cast<vxParameterTypeBiPercent*>(&t.depthPercent),
              0.5f);
    }
    // Marks the four name rows as text. They have neither type nor label, and the two data rows
    // between them go without the hint as well.
    const std::int32_t text = nox::fourcc("text");
    b.add("Mod3Name", nullptr, nullptr, 0.0f, nullptr, text);
    b.add("Mod3Data", nullptr, nullptr, 0.0f);
    b.add("Mod4Name", nullptr, nullptr, 0.0f, nullptr, text);
    b.add("Mod4Data", nullptr, nullptr, 0.0f);
    b.add("FiltEnvName", nullptr, nullptr, 0.0f, nullptr, text);
    b.add("AmpEnvName", nullptr, nullptr, 0.0f, nullptr, text);
    return b.rows;
}

} // namespace

const vxParameterInfo* blockRows()
{
    // The language runs this initialiser once, even if threads race to it. The vector is const and
    // does not grow afterwards, so the returned pointer stays good until the process exits; an
    // owner that renumbers rows must do so in its own copy.
    static const std::vector<vxParameterInfo> rows = build();
    return rows.data();
}

} // namespace Nox::T8::synth_table
