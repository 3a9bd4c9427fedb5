#pragma once
// Parameter types: convert a normalised value 0..1 into what users and hosts
// see (plain value, value text, unit text, step index, choices) and back from
// typed text.
//
// Types are created once per process and shared by every table that points
// at them. Every operation is read-only on the type (setTag aside, which runs
// only at start-up), so any thread may call them at the same time. Nothing
// here allocates after construction; only vxParameterTypeString allocates, in
// its constructor. Numbers are printed and parsed in the "C" locale whatever
// the process locale is.
//
// Text operations write at most vxParameterType::kTextSize bytes, terminator
// included: callers pass buffers of at least that size.
#include <atomic>
#include <limits>

class vxParameterType
{
public:
    static constexpr int kTextSize = 64;
    static constexpr int kCoarseMode = 2; // step mode of a coarse step

    constexpr vxParameterType(const char* format, const char* unit, int first, int steps, int tag)
        : m_format(format), m_unit(unit), m_first(first), m_steps(steps), m_tag(tag)
    {
    }
    virtual ~vxParameterType() = default;

    virtual void getValueText(char* out, float x) const = 0;
    virtual void getUnitText(char* out, float x) const;
    // Value text, one blank, unit text (the blank stays when there is no unit).
    virtual void getDisplayText(char* out, float x) const;
    virtual int toIndex(float x) const;
    virtual float fromIndex(int index) const;
    // `x` is the current value; it comes back where nothing usable was typed.
    virtual float parseText(const char* text, float x) const;
    virtual float toPlain(float x) const;
    // Moves x by `count` steps; kCoarseMode moves by coarse steps.
    virtual float step(float x, int count, int mode) const;
    virtual int getStepCount() const;
    virtual const char* const* getChoices(int* count) const;
    virtual int getTag() const;
    virtual void setTag(int tag);
    virtual float normalisedMin() const;
    virtual float normalisedMax() const;
    // Only the decibel types convert a plain value back; the others answer 0.
    virtual float fromPlain(float plain) const;

    const char* formatText() const { return m_format; }
    const char* unitText() const { return m_unit; }
    int firstIndex() const { return m_first; }

protected:
    const char* m_format; // printf format, or class-specific text (Pan, Off123)
    const char* m_unit;   // null: no unit
    int m_first;          // index of the lowest step
    int m_steps;          // steps above the first; 0 for continuous types
    int m_tag;
};

// Drops the sign of a number text that reads as zero: "-0.0" -> "0.0",
// "+0" -> "0"; "-0.5" stays.
void stripNegativeZero(char* text);

// ---------------------------------------------------------------------------
// Float family: plain value min + (max - min) * x; min may exceed max.

class vxParameterTypeFloat : public vxParameterType
{
public:
    constexpr vxParameterTypeFloat(const char* format, const char* unit, float min, float max, int tag = 1)
        : vxParameterType(format, unit, 0, 0, tag), m_min(min), m_max(max)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;

    float minimum() const { return m_min; }
    float maximum() const { return m_max; }

protected:
    // Natural logarithm usable in constant initialisation; 0 for arguments
    // that have none (non-positive or not finite).
    static constexpr float logOf(double v)
    {
        if (!(v > 0.0) || v > std::numeric_limits<double>::max())
            return 0.0f;
        int twos = 0;
        while (v > 2.0) {
            v *= 0.5;
            ++twos;
        }
        while (v < 1.0) {
            v *= 2.0;
            --twos;
        }
        // ln v = 2 atanh((v - 1) / (v + 1)), |t| <= 1/3 here.
        const double t = (v - 1.0) / (v + 1.0);
        const double t2 = t * t;
        double power = t;
        double sum = 0.0;
        for (int n = 1; n < 60; n += 2) {
            sum += power / n;
            power *= t2;
        }
        return static_cast<float>(2.0 * sum + twos * 0.693147180559945309417232309);
    }

    float m_min;
    float m_max;
};

class vxParameterTypePercent : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypePercent(const char* format = "%.0f", const char* unit = "%", float min = 0.0f,
                                     float max = 100.0f)
        : vxParameterTypeFloat(format, unit, min, max)
    {
    }
};

class vxParameterTypeBiPercent : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeBiPercent(const char* format = "%+.0f", const char* unit = "%", float min = -100.0f,
                                       float max = 100.0f)
        : vxParameterTypeFloat(format, unit, min, max)
    {
    }
};

class vxParameterTypeCutBoost : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeCutBoost(const char* format = "%+.1f", const char* unit = "dB", float min = -20.0f,
                                      float max = 20.0f)
        : vxParameterTypeFloat(format, unit, min, max, 0)
    {
    }
};

// min + (max - min) * x^2
class vxParameterTypeSquared : public vxParameterTypeFloat
{
public:
    using vxParameterTypeFloat::vxParameterTypeFloat;

    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;
};

// Bipolar square: y = 2x - 1, plain = sign(y) * y^2 * max.
class vxParameterTypeBiSquared : public vxParameterTypeFloat
{
public:
    using vxParameterTypeFloat::vxParameterTypeFloat;

    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;
};

// min + (max - min) * x^p
class vxParameterTypePower : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypePower(const char* format, const char* unit, float min, float max, float power)
        : vxParameterTypeFloat(format, unit, min, max), m_power(power)
    {
    }

    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;

protected:
    float m_power;
};

// min * exp(x * ln(max / min)); min must be above 0. Without a format the
// value is printed with an SI prefix in front of the unit (20.0 Hz, 1.00 kHz).
class vxParameterTypeExp : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeExp(const char* format, const char* unit, float min, float max)
        : vxParameterTypeFloat(format, unit, min, max), m_k(logOf(static_cast<double>(max) / min))
    {
    }

    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;

    float logRange() const { return m_k; }

protected:
    float m_k; // ln(max / min)
};

// Times in seconds: exponential like Exp, with an optional linear start
// (slope * x below x = 0.02). Shown in ms below one second.
class vxParameterTypeSec : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeSec(const char* format, const char* unit, float min, float max, float slope = 0.0f)
        : vxParameterTypeFloat(format, unit, min, max), m_k(logOf(static_cast<double>(max) / min)), m_slope(slope)
    {
    }

    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;

protected:
    float m_k;     // ln(max / min)
    float m_slope; // 0: no linear start
};

// Gain in decibels of x^2 (40 log10 x + max); below min the floor text.
class vxParameterTypedB : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypedB(const char* format, const char* unit, float min, float max,
                                const char* floorText = "-Inf")
        : vxParameterTypeFloat(format, unit, min, max, 0), m_floorText(floorText)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;
    float fromPlain(float plain) const override;

protected:
    const char* m_floorText;
};

// Balance. The format field holds the side letters left, centre, right
// ("LCR"); max is the full width.
class vxParameterTypePan : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypePan(const char* letters = "LCR", const char* unit = nullptr, float min = 0.0f,
                                 float max = 200.0f)
        : vxParameterTypeFloat(letters, unit, min, max)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

// ---------------------------------------------------------------------------
// Int family: the plain value is the step index first .. first + steps.

class vxParameterTypeInt : public vxParameterType
{
public:
    constexpr vxParameterTypeInt(const char* format, const char* unit, int first, int steps, int coarseStep = 1,
                                 int tag = 1)
        : vxParameterType(format, unit, first, steps, tag), m_coarseStep(coarseStep)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float step(float x, int count, int mode) const override;

    int coarseStep() const { return m_coarseStep; }

protected:
    int m_coarseStep; // indices moved by one coarse step
};

// A switch. It is On from one half up, by the base step rule, unless made
// `onAboveHalf` for a module whose rule puts On strictly above one half.
// Either way the text, the stored step and the module read the one rule:
// modules decide with toIndex.
class vxParameterTypeOnOff : public vxParameterTypeInt
{
public:
    constexpr vxParameterTypeOnOff(const char* format = "%d", const char* unit = nullptr, bool onAboveHalf = false)
        : vxParameterTypeInt(format, unit, 0, 1), m_onAboveHalf(onAboveHalf)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    int toIndex(float x) const override;
    // Whether x switches on: toIndex(x) != 0, the half-way rule in line (a
    // sequencer's lane switches take it at every automation point).
    bool isOn(float x) const { return m_onAboveHalf ? x > 0.5f : toIndex(x) != 0; }

private:
    bool m_onAboveHalf;
};

// Index 0 reads as a word ("Off", "Any", ...) kept in the format field;
// every other index as its number.
class vxParameterTypeOff123 : public vxParameterTypeInt
{
public:
    constexpr vxParameterTypeOff123(const char* zeroText, const char* unit, int first, int steps, int coarseStep = 1)
        : vxParameterTypeInt(zeroText, unit, first, steps, coarseStep)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

// MIDI note numbers shown as names ("C3") or numbers, after the process-wide
// octave label: 0 plain numbers, 3 or 4 the octave of middle C (note 60).
class vxParameterTypeNote : public vxParameterTypeInt
{
public:
    constexpr vxParameterTypeNote(const char* unit, int first, int steps, int coarseStep = 12)
        : vxParameterTypeInt("%s%d", unit, first, steps, coarseStep)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;

    static void setOctaveLabel(int octave);
    static int octaveLabel();

private:
    static std::atomic<int> s_octaveLabel;
};

// A choice list declared as one text with '|' between the choices. The list
// is split once, in the constructor (which allocates); steps = count - 1.
class vxParameterTypeString : public vxParameterTypeInt
{
public:
    explicit vxParameterTypeString(const char* choices, const char* unit = nullptr, int first = 0,
                                   int coarseStep = 1);
    ~vxParameterTypeString() override;

    vxParameterTypeString(const vxParameterTypeString&) = delete;
    vxParameterTypeString& operator=(const vxParameterTypeString&) = delete;

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    const char* const* getChoices(int* count) const override;

protected:
    char** m_choices = nullptr; // m_choices[0] is the one buffer holding every choice
    int m_choiceCount = 0;
};

// ---------------------------------------------------------------------------

namespace Nox::T8 {

// Linear amplitude shown in decibels (20 log10 x + max).
class vxParameterTypeLin_dB : public vxParameterTypedB
{
public:
    using vxParameterTypedB::vxParameterTypedB;

    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;
    float fromPlain(float plain) const override;
};

// LFO rate with 1 Hz in the middle: linear below, linear plus cubic above.
class vxParameterTypeLfoRate : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeLfoRate(const char* format, const char* unit, float min, float max)
        : vxParameterTypeFloat(format, unit, min, max), m_b(2.0f * (1.0f - min)), m_c(8.0f * (max + min - 2.0f))
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;

protected:
    float m_b; // linear coefficient
    float m_c; // cubic coefficient
};

// Ratio of two delay times, "100:50" .. "100:100" .. "50:100".
class vxParameterTypeDelayRatio : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeDelayRatio(const char* format = "%.2f", const char* unit = nullptr, float min = 0.0f,
                                        float max = 100.0f)
        : vxParameterTypeFloat(format, unit, min, max)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

} // namespace Nox::T8

// ---------------------------------------------------------------------------
// Shared type objects used by the tables of many modules. All but outIn are
// constant-initialised, so they work even from other files' static
// initialisers; outIn builds its list during static initialisation, which is
// safe for tables that only hold its address.
// Numbers as text in the "C" locale, whatever the process locale is.
namespace vxNumberText {
// printf of one number into a buffer of vxParameterType::kTextSize.
void printNumber(char* out, const char* format, double value);
// Reads a number the way "%f" does; false (value untouched) when nothing
// usable (NaN included) is read. `end`, when given, receives where it stopped.
bool readFloat(const char* text, float& value, const char** end = nullptr);
} // namespace vxNumberText

namespace vxTypes {

extern vxParameterTypePercent percent;         // 0..100 %
extern vxParameterTypeBiPercent biPercent;     // -100..100 %
extern vxParameterTypeFloat floatPercent200;   // 0..200 %
extern vxParameterTypedB dB0;                  // -100..0 dB
extern vxParameterTypedB dB12;                 // -100..12 dB
extern vxParameterTypeCutBoost cutBoost;       // -20..20 dB
extern vxParameterTypeFloat degrees;           // -180..180 deg
extern vxParameterTypePan pan;                 // L100 .. <C> .. R100
extern Nox::T8::vxParameterTypeDelayRatio delayRatio;
extern Nox::T8::vxParameterTypeLfoRate lfoRate; // 0.01..10 Hz
extern vxParameterTypeExp expLow;              // 20..1000 Hz
extern vxParameterTypeExp expHigh;             // 1000..20000 Hz
extern vxParameterTypeString outIn;            // "Out", "In"
extern vxParameterTypeOnOff onOff;             // On from 0.5 up
extern vxParameterTypeOnOff onOffAboveHalf;    // On only above 0.5

} // namespace vxTypes
