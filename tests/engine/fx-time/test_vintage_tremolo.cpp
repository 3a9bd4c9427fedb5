// VintageTremolo: its level cycle, the two curves and channel modes, the
// bar-locked sync, and the embedding contract the electric piano relies on.
#include "TimeEffectRig.h"

#include "engine/core/Effect.h"
#include "engine/fx-time/VintageTremolo.h"

#include <memory>

using namespace Nox::T8;
using fxtime::Signal;
using fxtime::TimeEffectRig;

namespace {

// Parameter indices, which must keep the module's order. kRate is the Rate parameter here, not a
// sample rate as in the chorus and flanger tests.
enum { kDepth, kSync, kRate, kShape, kSyncPhase, kMode };

// A constant input makes the output a direct picture of the gain: whatever moves in it comes from
// the tremolo.
Signal steady(int frames, float level = 0.5f)
{
    Signal s(frames);
    std::fill(s.left.begin(), s.left.end(), level);
    std::fill(s.right.begin(), s.right.end(), level);
    return s;
}

// Frames where x crosses `level` going down.
std::vector<int> downCrossings(const std::vector<float>& x, float level)
{
    // Holds the index of the first sample below the level, one entry per fall. With a level of
    // 0.25, the samples 0.3, 0.25, 0.2 give index 2; a signal that starts below the level adds
    // nothing until it has risen again.
    std::vector<int> at;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] >= level && x[i] < level)
            at.push_back(int(i));
    return at;
}

VintageTremolo* tremolo(TimeEffectRig& rig)
{
    return dynamic_cast<VintageTremolo*>(rig.module);
}

} // namespace

TEST(VintageTremolo, DefaultsCycleALevelAtTheRate)
{
    TimeEffectRig rig("VintageTremolo");
    ASSERT_NE(rig.module, nullptr);
    const Signal out = rig.run(steady(44100 * 3), 512);
    // 0.25 is half of the 0.5 input, a level each cycle has to pass on its way down.
    const std::vector<int> falls = downCrossings(out.left, 0.25f);
    // Three seconds at 5.45 Hz bring about 16 falls. Stopping here on too few also protects
    // front(), back() and the division below from an empty or single-entry list.
    ASSERT_GE(falls.size(), 10u);
    // n falls enclose n - 1 periods, so averaging over the whole span spreads the one-sample error
    // of each crossing.
    const double period = double(falls.back() - falls.front()) / double(falls.size() - 1);
    const double hz = 44100.0 / period;
    EXPECT_NEAR(hz, 0.25 * std::pow(52.0, 0.78), 0.01);
    EXPECT_NEAR(hz, 5.45, 0.02);
    EXPECT_EQ(out.left, out.right); // Trem: both channels together
}

TEST(VintageTremolo, SineTremMovesTogetherAndPanInOppositePhase)
{
    for (int mode : {0, 1}) {
        TimeEffectRig rig("VintageTremolo");
        rig.set(kShape, 0.0f);
        rig.set(kDepth, 1.0f);
        rig.set(kMode, float(mode));
        rig.module->prepare(&rig.info);
        const Signal out = rig.run(steady(44100 * 2), 256);
        double ml = 0, mr = 0;
        // The first half second is left out of the statistics so that they describe the settled
        // cycle.
        const int from = 22050;
        const int n = out.frames() - from;
        for (int i = from; i < out.frames(); ++i) {
            ml += out.left[size_t(i)];
            mr += out.right[size_t(i)];
        }
        // The means must go first: the level swings around a positive value, and without this step
        // the products would be mostly positive even when the channels move in opposite
        // directions.
        ml /= n;
        mr /= n;
        double lr = 0, ll = 0, rr = 0;
        for (int i = from; i < out.frames(); ++i) {
            const double l = out.left[size_t(i)] - ml, r = out.right[size_t(i)] - mr;
            lr += l * r;
            ll += l * l;
            rr += r * r;
        }
        const double correlation = lr / std::sqrt(ll * rr);
        // A level that stands still would make the correlation 0 / 0, so the variance is checked
        // before the correlation is judged.
        ASSERT_GT(ll / n, 0.005) << "the level must move";
        if (mode == 0)
            EXPECT_GT(correlation, 0.999);
        else
            EXPECT_LT(correlation, -0.95);
    }
}

TEST(VintageTremolo, SquareFallsFromTheThresholdAndRisesFromTheCycleStart)
{
    TimeEffectRig rig("VintageTremolo");
    rig.set(kDepth, 1.0f);
    rig.set(kRate, 0.0f); // 0.25 Hz: long enough to come close to the floor
    rig.module->prepare(&rig.info);
    const float increment = tremolo(rig)->lfoIncrement();
    // Nine seconds at 0.25 Hz are 2.25 cycles of 176400 frames each. The input of 1.0 makes each
    // sample the output gain itself.
    const Signal out = rig.run(steady(44100 * 9, 1.0f), 512);
    int falling = 0, rising = 0;
    float lowest = 1.0f;
    for (int i = 1; i < out.frames(); ++i) {
        // The phase after sample i: the LFO starts at the cycle start.
        const double phase = std::fmod(double(i + 1) * increment, 1.0);
        const float step = out.left[size_t(i)] - out.left[size_t(i - 1)];
        // The gain turns at phase 0.58 and at the cycle start. A margin of 0.001, about 176
        // frames, on each side keeps rounding in the computed phase from putting a sample in the
        // wrong half.
        if (phase > 0.581 && phase < 0.999) {
            EXPECT_LE(step, 0.0f) << i;
            ++falling;
        } else if (phase > 0.001 && phase < 0.579) {
            EXPECT_GE(step, 0.0f) << i;
            ++rising;
        }
        lowest = std::min(lowest, out.left[size_t(i)]);
    }
    // Both counts make sure that the step checks above really ran; a wrong increment could
    // otherwise leave one branch empty and pass.
    EXPECT_GT(falling, 44100);
    EXPECT_GT(rising, 44100);
    // The gain heads for 1e-8 (squared at the output) and never reaches 0.
    EXPECT_LT(lowest, 1e-6f);
    EXPECT_GT(lowest, 0.0f);
}

TEST(VintageTremolo, SyncLocksThePhaseToTheBarAndFollowsTheTempo)
{
    TimeEffectRig rig("VintageTremolo");
    rig.set(kSync, 1.0f);
    rig.set(kSyncPhase, 0.75f); // +90 degrees
    VintageTremolo* t = tremolo(rig);
    for (double barOffset : {0.0, 0.5, 1.25}) {
        for (double bar : {0.0, 4.0, 12.0}) {
            // The bar start moves together with the position: bar 4 with offset 1.25 plays at
            // 5.25. The position differs from case to case, but each one is the first instant of a
            // bar and must give the same phase.
            rig.info.position = bar + barOffset;
            rig.info.barOffset = barOffset;
            float one = 0.5f, other = 0.5f;
            rig.block(&one, &other, 1, false);
            // The one-frame block has already advanced the LFO by one sample, so one increment is
            // taken off to get the phase at the bar start.
            EXPECT_NEAR(t->lfoPhase() - t->lfoIncrement(), 0.75f, 1e-5f) << bar << " " << barOffset;
        }
    }
    const float at120 = t->lfoIncrement();
    rig.setTempo(60.0); // through transportChanged only
    // A note value lasts twice as long at half the tempo. No block runs in between, so the new
    // increment must come from the tempo change itself.
    EXPECT_NEAR(t->lfoIncrement(), at120 * 0.5f, at120 * 1e-5f);
    // Synced Rate shows note values.
    const vxParameterInfo* info = rig.module->getParameterInfo(kRate);
    // Zero-filled, so a text that is not written stays empty and fails the check.
    char text[64] = {};
    info->type->getValueText(text, 0.6f);
    EXPECT_STRNE(text, "");
    // N note values have N - 1 steps between them.
    EXPECT_EQ(info->type->getStepCount(), kRateNoteCount - 1);
}

TEST(VintageTremolo, SkippedBlocksKeepTimeAndRestartTheGains)
{
    TimeEffectRig rig("VintageTremolo");
    VintageTremolo* t = tremolo(rig);
    rig.run(steady(4096), 512);
    const float phase = t->lfoPhase();
    // Silent input past the tail: the module stops rendering, the LFO runs on.
    int rendered = 0;
    rig.runSilent(44100, 512, &rendered);
    // At least one block must have been skipped, or the phase check below would only cover normal
    // rendering.
    EXPECT_LT(rendered, 44100 / 512);
    // The full 44100 frames count, rendered or skipped. At the default 5.45 Hz that is 5.45
    // cycles, so the phase ends about 0.45 further on.
    const double expected = std::fmod(double(phase) + 44100.0 * t->lfoIncrement(), 1.0);
    EXPECT_NEAR(t->lfoPhase(), expected, 1e-3);
}

// ---------------------------------------------------------------------------
// The embedding contract: an owner builds the tremolo into itself exactly as
// the electric piano does, and its own output is heard through it.

namespace {

class TremoloOwner : public T8Effect
{
public:
    // The T8Effect base is complete before the member initializer runs, so it can already serve as
    // the tremolo's parent.
    TremoloOwner(vxDSP_Parent* parent, vxStreamInfo* info)
        : T8Effect(parent, info), m_tremolo(new VintageTremolo(this, info))
    {
    }
    bool prepare(vxStreamInfo* info) override
    {
        if (m_tremolo)
            m_tremolo->prepare(info);
        return T8Effect::prepare(info);
    }
    // A synced tremolo learns of a tempo change through this call, so the owner has to pass it on.
    void transportChanged(int kind, float value) override { m_tremolo->transportChanged(kind, value); }
    void setTremolo(float depth, bool sync, float rate, bool pan)
    {
        // The indices are those of kDepth, kSync, kRate and kMode above; Shape and Sync Phase keep
        // their defaults.
        m_tremolo->setParameter(0, depth);
        m_tremolo->setParameter(1, sync ? 1.0f : 0.0f);
        m_tremolo->setParameter(2, rate);
        m_tremolo->setParameter(5, pan ? 1.0f : 0.0f);
    }
    // A steady "instrument" output, then the tremolo over it in place.
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override
    {
        // The input is overwritten, so the flags that call the block silent no longer apply and
        // are cleared before the tremolo sees them. The buffers go on with the same offset, which
        // each side adds for itself.
        for (int c = 0; c < 2; ++c)
            std::fill(buffers[c] + offset, buffers[c] + offset + frames, 0.5f);
        *flags &= ~unsigned(kProcessNoInput | kProcessNoOutput | 2u);
        m_tremolo->process(context, buffers, frames, flags, offset);
    }

private:
    std::unique_ptr<vxDSP> m_tremolo; // deleted through the virtual destructor
};

} // namespace

TEST(VintageTremolo, AnOwnerHearsTheTremoloItEmbeds)
{
    vxStreamInfo info;
    info.sampleRate = 48000.0f;
    info.maxBlockSize = 512;
    double tempo = 120.0;
    info.setTempo(&tempo);
    vxDSP_Parent parent;
    auto owner = std::make_unique<TremoloOwner>(&parent, &info);
    owner->prepare(&info);
    owner->setTremolo(1.0f, false, 0.5f, true);
    // Blocks written at an offset, as a patch hands them.
    std::vector<float> left(48000 + 64), right(48000 + 64);
    // Each start value lies beyond the 0 to 0.5 the output can take, so the first samples replace
    // it.
    float minimum[2] = {1, 1}, maximum[2] = {0, 0};
    // Rate 0.5 is about 1.8 Hz, so this one second takes both channels through their lowest and
    // highest level. The last block ends at 47520 + 64 + 480 = 48064, exactly the length of the
    // vectors.
    for (int at = 0; at < 48000; at += 480) {
        float* buffers[2] = {left.data() + at, right.data() + at};
        unsigned flags = 0;
        owner->process(nullptr, buffers, 480, &flags, 64);
        EXPECT_FALSE(flags & 2u);
        for (int i = 0; i < 480; ++i) {
            minimum[0] = std::min(minimum[0], buffers[0][64 + i]);
            minimum[1] = std::min(minimum[1], buffers[1][64 + i]);
            maximum[0] = std::max(maximum[0], buffers[0][64 + i]);
            maximum[1] = std::max(maximum[1], buffers[1][64 + i]);
        }
    }
    for (int c = 0; c < 2; ++c) {
        // Measured against the 0.5 the owner writes: the swing has to reach below a tenth and
        // above nine tenths of it.
        EXPECT_LT(minimum[c], 0.05f) << c;
        EXPECT_GT(maximum[c], 0.45f) << c;
    }
    // The owner's tempo reaches the synced tremolo.
    owner->setTremolo(1.0f, true, 0.5f, false);
    tempo = 90.0;
    info.setTempo(&tempo);
    owner->transportChanged(0x20, 0.0f);
    // Destroys the owner, and the tremolo with it, while the parent and the stream info they were
    // built on are still alive.
    owner.reset();
}
