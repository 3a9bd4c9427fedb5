// The product's notification factory: which class serves which id, and what
// each does to its widget, from records of the real sequencer and from
// records made here (lengths the engine would never send).
#include "EditorRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/vxDSP.h"
#include "gui/vxFlipBookAnimation.h"
#include "gui/vxPushButton.h"
#include "product/editor/ZokaNotificationFactory.h"
#include "product/editor/ZokaPads.h"
#include "product/editor/ZokaPatternDisplay.h"
#include "product/editor/ZokaPatternName.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

using namespace editortest;
using Nox::T8::SimpleDrumSequencer;

namespace {

// Answers each data id with the bytes set for it, the length given with them.
class RecordDSP : public vxDSP
{
public:
    RecordDSP() : vxDSP(nullptr, nullptr) {}
    // An unset id gives null and length 0, while a record set with length 0 gives a real pointer,
    // so the two cases can be told apart. The pointer leads into the stored array and holds until
    // that record is replaced or cleared.
    const void* getData(int id, int* length) override
    {
        auto it = records.find(id);
        if (it == records.end()) {
            *length = 0;
            return nullptr;
        }
        *length = it->second.second;
        return it->second.first.constData();
    }
    // bytes must hold at least length bytes; what follows is never read.
    void set(int id, const QByteArray& bytes, int length) { records[id] = {bytes, length}; }
    void set(int id, const QByteArray& bytes) { set(id, bytes, bytes.size()); }
    std::map<int, std::pair<QByteArray, int>> records;
};

// Copies the values in native byte order, four bytes each: ten states make 40 bytes, seven
// transport values 28.
QByteArray int32s(const std::vector<std::int32_t>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.data()), static_cast<int>(values.size() * 4));
}

// Takes ownership of what the factory creates; an id the factory refuses comes back as an empty
// pointer.
std::unique_ptr<Notification> make(ZokaNotificationFactory& factory, QObject* widget, noxPlugin::IDSPInterface* dsp,
                                   int id)
{
    return std::unique_ptr<Notification>(factory.create(widget, "", dsp, id));
}

// Tests put widgets on the stack with editor as parent. They are destroyed before the fixture's
// members, and Qt takes them off the parent's child list, so the editor doesn't delete them again.
struct NotificationFixture : ::testing::Test
{
    ZokaNotificationFactory factory;
    RecordDSP dsp;
    QWidget editor;
};

} // namespace

TEST_F(NotificationFixture, OnlyTheTablesIdsMakeNotifications)
{
    vxPushButton button(&editor);
    // 1319 and 1439 are 1304 plus 15 and plus 9 * 15, the second and tenth in steps of 15. 57 and
    // 66 are the ends of a run of ten.
    std::vector<int> served = {1304, 1319, 1439, 1315, 54, 56, 57, 66, 69, nox::fourcc("cech"), nox::fourcc("pdch"),
                               nox::fourcc("ptch"), 3000, 3001};
    for (int id : served)
        EXPECT_NE(make(factory, &button, &dsp, id), nullptr) << id;
    // Mostly direct neighbours of served ids, to pin the edges: 1454 is 1304 + 10 * 15, one step
    // past the tenth. 67 and 68 are the data ids of the models, which make no notification of
    // their own.
    for (int id : {1303, 1305, 1454, 1314, 55, 67, 68, 70, 3002, 0, -1, nox::fourcc("cecx")})
        EXPECT_EQ(make(factory, &button, &dsp, id), nullptr) << id;
    // The fields come from the arguments.
    auto made = make(factory, &button, &dsp, 56);
    // The cast checks the kind of object made, and the fields below are reachable through that
    // type.
    auto* notification = dynamic_cast<DSPNotification*>(made.get());
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(notification->widget, &button);
    EXPECT_EQ(notification->dsp, &dsp);
    EXPECT_EQ(notification->id, 56);
}

TEST_F(NotificationFixture, TextsAreReadWithinTheirLength)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        int length;
        bool present;
        QString shown;
    };
    // The length decides, not the array's size: eight bytes with length 5 must give "Snare". A
    // terminator inside the length must not become part of the text, and the six UTF-8 bytes make
    // four characters.
    const Case cases[] = {
        {"terminated", QByteArray("Kick 808\0", 9), 9, true, QStringLiteral("Kick 808")},
        {"no terminator", QByteArray("SnareXYZ"), 5, true, QStringLiteral("Snare")},
        {"utf-8", QByteArray("Caf\xc3\xa9\0", 6), 6, true, QStringLiteral("Caf\u00e9")},
        {"length 0", QByteArray("Ride\0", 5), 0, true, QString()},
        {"missing", QByteArray(), 0, false, QString()},
    };
    for (int id : {1304, 1304 + 15 * 9, 1315}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << id << " " << c.name);
            vxPushButton loader(&editor);
            // An old text is put in first so that the empty cases prove the layer was overwritten,
            // not just left alone.
            loader.layer(0).text = QStringLiteral("old");
            // The missing case sets no record, so one left by the previous case would be read in
            // its place.
            dsp.records.clear();
            if (c.present)
                dsp.set(id, c.bytes, c.length);
            auto n = make(factory, &loader, &dsp, id);
            ASSERT_NE(n, nullptr);
            // Even a missing record counts as handled: the trigger returns true and the text is
            // emptied.
            EXPECT_TRUE(n->trigger());
            EXPECT_EQ(loader.layer(0).text, c.shown);
            EXPECT_EQ(loader.layer(7).text, c.shown);
            EXPECT_EQ(loader.onLayer.text, c.shown);
        }
    }

    // The preset name: off and on layers only.
    vxPushButton preset(&editor);
    dsp.set(3000, QByteArray("Default\0", 8));
    auto n = make(factory, &preset, &dsp, 3000);
    EXPECT_TRUE(n->trigger());
    EXPECT_EQ(preset.layer(0).text, QStringLiteral("Default"));
    EXPECT_EQ(preset.onLayer.text, QStringLiteral("Default"));
    // Layer 7 of a fresh button is empty, so text here would mean the preset name had been written
    // like a pad name.
    EXPECT_EQ(preset.layer(7).text, QString());
}

TEST_F(NotificationFixture, MuteButtonsShowTheSilencedLookOnlyForState3)
{
    // State 3 stands at indices 3 and 9, so Mute4 and Mute10 must look silenced; the latter also
    // needs both digits of its name read. The 2 and 4 beside it catch a comparison that is not
    // exact.
    const std::vector<std::int32_t> states = {0, 1, 2, 3, 4, 0, 0, 0, 0, 3};
    dsp.set(56, int32s(states));
    for (int voice = 1; voice <= 10; ++voice) {
        SCOPED_TRACE(voice);
        vxPushButton mute(&editor);
        mute.setObjectName(QStringLiteral("Mute%1").arg(voice));
        auto n = make(factory, &mute, &dsp, 56);
        EXPECT_TRUE(n->trigger());
        // Object names count voices from 1, the record from index 0.
        const bool silenced = states[static_cast<size_t>(voice - 1)] == 3;
        // The two layers swap: exactly one of them is drawn at full intensity, the other not at
        // all.
        EXPECT_EQ(mute.layer(7).drawIntensity, silenced ? 255 : 0);
        EXPECT_EQ(mute.layer(0).drawIntensity, silenced ? 0 : 255);
    }

    // Records of another length and names outside 1 to 10 change nothing.
    struct Refused
    {
        const char* name;
        int length;
    };
    // Eight extra bytes make 48, so a stated length of 41 still lies within the array, as
    // RecordDSP::set() requires.
    QByteArray longer = int32s(states) + QByteArray(8, '\3');
    // Ten states of four bytes make 40, so 39 and 41 miss by one on either side. Index 3 holds
    // state 3, which means Mute4 would change its look if the length were ignored.
    for (const Refused& r : {Refused{"Mute4", 39}, Refused{"Mute4", 41}, Refused{"Mute0", 40}, Refused{"Mute11", 40},
                             Refused{"Mute", 40}, Refused{"MuteX", 40}}) {
        SCOPED_TRACE(testing::Message() << r.name << " " << r.length);
        dsp.set(56, longer, r.length);
        vxPushButton mute(&editor);
        mute.setObjectName(QString::fromLatin1(r.name));
        // 100 is neither of the intensities a trigger writes, so a change in either direction
        // would be seen.
        mute.layer(0).drawIntensity = 100;
        mute.layer(7).drawIntensity = 100;
        auto n = make(factory, &mute, &dsp, 56);
        EXPECT_FALSE(n->trigger());
        EXPECT_EQ(mute.layer(0).drawIntensity, 100);
        EXPECT_EQ(mute.layer(7).drawIntensity, 100);
    }
    // With no record at all the mute notification returns false, unlike the text ones, which
    // accept a missing record.
    dsp.records.clear();
    vxPushButton mute(&editor);
    mute.setObjectName(QStringLiteral("Mute4"));
    EXPECT_FALSE(make(factory, &mute, &dsp, 56)->trigger());
}

TEST_F(NotificationFixture, ThePlayButtonFollowsATransportRecordOfFullLength)
{
    vxMultiStateButton play(&editor);
    // Made before any record exists; the same object then follows each new record, so the data is
    // read at trigger time.
    auto n = make(factory, &play, &dsp, 69);
    dsp.set(69, int32s({0, 1, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(n->trigger());
    EXPECT_EQ(play.stateIndex(), 1);
    dsp.set(69, int32s({0, 0, 0, 0, 0, 0, 0}));
    n->trigger();
    EXPECT_EQ(play.stateIndex(), 0);
    // The record says playing, but 27 bytes is one short of seven 32-bit values. The trigger still
    // returns true and the button keeps state 0.
    dsp.set(69, int32s({0, 1, 0, 0, 0, 0, 0}), 27);
    EXPECT_TRUE(n->trigger());
    EXPECT_EQ(play.stateIndex(), 0);
    // Another class of widget is left alone.
    vxPushButton plain(&editor);
    // The id is served for a plain push button too: the trigger reports success although the
    // widget has no play state to set.
    EXPECT_TRUE(make(factory, &plain, &dsp, 69)->trigger());
}

TEST_F(NotificationFixture, TriggerLightsRestartFromTheirFirstFrame)
{
    vxFlipBookAnimation light(&editor);
    light.setProperty("renderData",
                      QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/LEDAnimation/LedAnimation_00.png;"));
    light.setDuration(300);
    // A single frame would make the end frame 0 and leave no position to move away from, so the
    // rest of the test needs at least two.
    ASSERT_GT(light.frameCount(), 1);
    // The fourth of the ten ids that start at 57.
    auto n = make(factory, &light, &dsp, 57 + 3);
    EXPECT_TRUE(n->trigger());
    EXPECT_EQ(light.timeLine().state(), QTimeLine::Running);
    EXPECT_EQ(light.timeLine().duration(), 300);
    EXPECT_EQ(light.timeLine().endFrame(), light.frameCount() - 1);
    EXPECT_EQ(light.timeLine().currentTime(), 0);
    // 100 ms later a second notice starts it over.
    light.timeLine().setCurrentTime(100);
    // The time line was moved by hand to 100 of its 300 ms, so the test needs no waiting. The
    // position must have left 0, or the restart below would prove nothing.
    EXPECT_GT(light.position(), 0);
    EXPECT_TRUE(n->trigger());
    EXPECT_EQ(light.timeLine().currentTime(), 0);
    EXPECT_EQ(light.position(), 0);
    EXPECT_EQ(light.timeLine().state(), QTimeLine::Running);
}

TEST(EditorNotifications, StopButtonBlinksOncePerLaterStopNotice)
{
    EditorRig rig;
    auto* stop = new vxPushButton(&rig.editor);
    ASSERT_TRUE(rig.bind(stop, "./patch/seq/user:54"));
    // Binding alone must not start the blink.
    EXPECT_FALSE(stop->blinking());
    // The second round shows that the notice works again after a blink has ended.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rig.play();
        rig.render(EditorRig::kBlock * 4);
        EXPECT_FALSE(stop->blinking());
        rig.stop();
        rig.render(EditorRig::kBlock);
        EXPECT_TRUE(stop->blinking());
        EXPECT_EQ(stop->_blinkTimer.interval(), ZokaNotificationFactory::kStopBlinkMs);
        // Ends the blink directly instead of waiting for the timer; the next round's check that
        // nothing blinks while playing depends on it.
        stop->blinkExpired();
    }
}

TEST(EditorNotifications, MuteAndPlayButtonsFollowTheSequencer)
{
    EditorRig rig;
    auto* play = new vxMultiStateButton(&rig.editor);
    auto* muteKick = new vxPushButton(&rig.editor);
    muteKick->setObjectName(QStringLiteral("Mute1"));
    auto* muteSnare = new vxPushButton(&rig.editor);
    muteSnare->setObjectName(QStringLiteral("Mute2"));
    ASSERT_TRUE(rig.bind(play, "./patch/seq/user:69"));
    ASSERT_TRUE(rig.bind(muteKick, "./patch/seq/user:56"));
    // Both buttons listen to the same record of all voices and pick their own state by the number
    // in their object name.
    ASSERT_TRUE(rig.bind(muteSnare, "./patch/seq/user:56"));
    EXPECT_EQ(play->stateIndex(), 0);
    EXPECT_EQ(muteSnare->layer(7).drawIntensity, 0);

    rig.play();
    rig.render(EditorRig::kBlock);
    EXPECT_EQ(play->stateIndex(), 1);
    // A solo on the kick silences the other lanes (state 3).
    rig.setSeq(SimpleDrumSequencer::kSolo1, 1.0f);
    // The solo was set from this thread; the buttons are checked after the engine has run a block
    // and the Dispatcher has delivered the notices.
    rig.render(EditorRig::kBlock);
    EXPECT_EQ(muteSnare->layer(7).drawIntensity, 255);
    EXPECT_EQ(muteSnare->layer(0).drawIntensity, 0);
    // The soloed lane itself doesn't get state 3, so its button keeps the normal look.
    EXPECT_EQ(muteKick->layer(7).drawIntensity, 0);
    EXPECT_EQ(muteKick->layer(0).drawIntensity, 255);
}

TEST(EditorNotifications, PatternNoticesHandTheModelsToTheirWidgets)
{
    // The rig is declared first, so the notifications below are destroyed before it and the
    // widgets its editor owns.
    EditorRig rig;
    ZokaNotificationFactory factory;
    auto* pads = new ZokaPads(&rig.editor);
    auto* display = new ZokaPatternDisplay(&rig.editor);
    display->resize(181, 103);
    auto* name = new ZokaPatternName(&rig.editor);
    const int cech = nox::fourcc("cech");
    const int pdch = nox::fourcc("pdch");
    const int ptch = nox::fourcc("ptch");

    // Only the widget each id names takes a model.
    std::unique_ptr<Notification> made[] = {
        make(factory, display, rig.seq, cech), make(factory, name, rig.seq, pdch), make(factory, pads, rig.seq, pdch)};
    EXPECT_EQ(display->patternModel(), nullptr);
    EXPECT_EQ(pads->patternModel(), nullptr);
    EXPECT_FALSE(display->hasBuffer());

    auto stepNotice = make(factory, pads, rig.seq, cech);
    // No trigger has run yet: the model is handed over when the notification is created.
    EXPECT_EQ(pads->patternModel(), rig.patternModel());
    auto dataNotice = make(factory, display, rig.seq, pdch);
    EXPECT_EQ(display->patternModel(), rig.patternModel());
    ASSERT_TRUE(display->hasBuffer());
    // This id serves two kinds of widget; the pads and the name both get the pattern set model.
    auto padsPattern = make(factory, pads, rig.seq, ptch);
    auto namePattern = make(factory, name, rig.seq, ptch);
    EXPECT_EQ(pads->patternSetModel(), rig.patternSetModel());
    EXPECT_EQ(name->patternSetModel(), rig.patternSetModel());

    // A pattern notice ends a pending copy.
    pads->copyPattern();
    // Asserted first, because the checks after the trigger would pass without any copy having been
    // pending.
    ASSERT_TRUE(pads->copyPending());
    EXPECT_TRUE(padsPattern->trigger());
    EXPECT_FALSE(pads->copyPending());
    EXPECT_FALSE(pads->blinking());

    // Step and data notices mark the display's layers and end a tick.
    display->setAnimationTick(true);
    EXPECT_TRUE(dataNotice->trigger());
    // A data notice marks both layers, not just the data one.
    EXPECT_TRUE(display->dataDirty());
    EXPECT_TRUE(display->stepDirty());
    EXPECT_FALSE(display->animationTick());
    // This pairing handed over no model when it was made above, yet its trigger does act on the
    // display.
    auto displayStep = make(factory, display, rig.seq, cech);
    display->setAnimationTick(true);
    EXPECT_TRUE(displayStep->trigger());
    EXPECT_TRUE(display->stepDirty());
    EXPECT_FALSE(display->animationTick());
}
