// Sound presets: the ".adss" file of layer values and the ".adsm" file of
// macro targets and the pitch parameter, both outside input, read line by
// line in the "C" locale; and the pitch display they name.
#include "engine/drum/DrumSynth.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/T8File.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Nox::T8 {

namespace {

// Preset files are a few kilobytes; anything past this is not read.
constexpr int kMaxPresetBytes = 4 << 20;

// The lines of a file, or false when it does not open.
bool readLines(const std::string& path, std::vector<std::string>& lines)
{
    std::unique_ptr<T8File> file(openFile(path.c_str(), false));
    if (!file)
        return false;
    std::string text;
    char buffer[4096];
    while (int(text.size()) < kMaxPresetBytes) {
        const int n = file->read(buffer, int(std::min<size_t>(sizeof buffer, size_t(kMaxPresetBytes) - text.size())));
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The C string stops at a zero byte, as a formatted read of it would.
        lines.emplace_back(text.c_str() + start, strnlen(text.c_str() + start, end - start));
        start = end + 1;
    }
    return true;
}

// Reads a line the way a scanf format does: literal text must match where
// it stands, a blank or tab in the format takes any white space (or none),
// numbers skip white space first. Numbers follow the "C" locale.
class LineScanner
{
public:
    explicit LineScanner(const std::string& line) : m_p(line.c_str()) {}

    bool literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (std::strncmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        return true;
    }
    void space()
    {
        while (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\v' || *m_p == '\f')
            ++m_p;
    }
    bool integer(long long& value)
    {
        space();
        const char* p = m_p;
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        if (*p < '0' || *p > '9')
            return false;
        long long v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            v = std::min(v * 10 + (*p - '0'), (long long)INT_MAX + 1); // saturates; range checks follow
        value = negative ? -v : v;
        m_p = p;
        return true;
    }
    bool number(float& value)
    {
        space();
        const char* end = nullptr;
        if (!vxNumberText::readFloat(m_p, value, &end))
            return false;
        m_p = end;
        return true;
    }
    bool token(std::string& value)
    {
        space();
        const char* p = m_p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\v' && *p != '\f')
            ++p;
        if (p == m_p)
            return false;
        value.assign(m_p, size_t(p - m_p));
        m_p = p;
        return true;
    }

private:
    const char* m_p;
};

struct MacroLine
{
    long long macro = -1;
    long long parameter = -1;
    float start = -1.0f;
    float end = -1.0f;
    long long curve = -1;
    float defaultPosition = -1.0f;
    std::string name;
};

// Fields the line lacks keep their -1.
void scanMacroLine(const std::string& line, MacroLine& m)
{
    LineScanner s(line);
    if (!s.literal("Macro") || !s.integer(m.macro))
        return;
    s.space();
    if (!s.literal("Param") || !s.integer(m.parameter) || !s.number(m.start) || !s.number(m.end) ||
        !s.integer(m.curve))
        return;
    s.space();
    if (!s.literal("Def") || !s.number(m.defaultPosition))
        return;
    s.token(m.name);
}

} // namespace

void DrumSynth::loadSoundPreset()
{
    std::memset(m_macros, 0, sizeof m_macros);
    const int instrument = m_instrument.load(std::memory_order_acquire);
    // Relative to nothing: without a content folder no file is looked for.
    if (!m_contentFolder.empty()) {
        const std::string base =
            m_contentFolder + "Content/" + instrumentName(instrument) + "/" + modelName(instrument, m_model);
        std::vector<std::string> lines;
        if (readLines(base + ".adss", lines)) {
            for (int layer = 0; layer < kLayers; ++layer)
                writeParameter(kOnSwitch[layer], 0.0f);
            writeParameter(kVelo, 1.0f);
            writeParameter(kVelo2, 0.5f);
            writeParameter(kVelo2Target, 0.0f);
            m_pitchParameter = 0;
            for (const std::string& line : lines) {
                LineScanner s(line);
                long long number = -1;
                float value = -1.0f;
                if (!s.literal("Param") || !s.integer(number))
                    continue;
                if (!s.literal(":") || !s.number(value))
                    continue;
                const long long index = number + kFirstLayerParameter;
                if (number < 0 || value <= -1.0f || index >= kParameterCount)
                    continue;
                writeParameter(int(index), std::clamp(value, 0.0f, 1.0f));
            }
            readMacroFile(base + ".adsm");
        }
    }
    updatePitchDisplay();
    m_changed = true;
}

bool DrumSynth::readMacroFile(const std::string& path)
{
    std::vector<std::string> lines;
    if (!readLines(path, lines))
        return false;
    long long offset = 0;
    for (const std::string& line : lines) {
        {
            LineScanner s(line);
            long long value = 0;
            if (s.literal("ParamOffset") && s.integer(value)) {
                offset = std::clamp(value, -(long long)INT_MAX, (long long)INT_MAX);
                continue;
            }
        }
        MacroLine m;
        scanMacroLine(line, m);
        const long long target = offset + m.parameter;
        if (m.macro >= 0 && target >= 0 && m.start > -1.0f && m.end > -1.0f &&
            m.defaultPosition > -1.0f && m.curve >= 0) {
            // A target outside the table, or one whose change re-applies the
            // macros (see macroMayAim), is not taken.
            if (m.macro < kMacros && target < kParameterCount && macroMayAim(int(target)))
                addMacroTarget(int(m.macro), int(target), m.start, m.end, int(std::min(m.curve, 1000LL)),
                               m.defaultPosition, m.name.c_str());
            continue;
        }
        LineScanner s(line);
        long long number = -1;
        if (s.literal("Pitch") && s.integer(number) && number > 0) {
            const long long index = offset + number;
            if (index > 0 && index < kParameterCount)
                m_pitchParameter = int(index);
        }
    }
    return true;
}

void DrumSynth::updatePitchDisplay()
{
    static const char* const kNotes[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
    const int p = m_pitchParameter;
    char text[sizeof m_pitchDisplay] = {};
    if (p > 0 && p < kParameterCount) {
        const vxParameterInfo* r = getParameterInfo(p);
        const float x = getParameter(p);
        if (p == kKickFreq || p == kToneFreq || p == kTone2Freq || p == kRingFreq1 || p == kNineKickFreq) {
            const double f = r->type->toPlain(x);
            const double d = 17.31234 * std::log(f * 0.1454545); // semitones above 6.875 Hz
            double cents = 100.0 * (d - std::floor(d));
            if (cents > 50.0)
                cents -= 100.0;
            const int n = int(std::fabs(cents) + 0.5);
            const char* name = kNotes[((int(d + 0.5) % 12) + 12) % 12];
            if (n == 0)
                std::snprintf(text, sizeof text, "%s", name);
            else
                std::snprintf(text, sizeof text, cents > 0.0 ? "%s + %d cents" : "%s - %d cents", name, n);
        } else if (r && r->type) {
            r->type->getDisplayText(text, x);
        }
    }
    std::memcpy(m_pitchDisplay, text, sizeof text);
    m_displayChanged.store(true, std::memory_order_release);
}

} // namespace Nox::T8
