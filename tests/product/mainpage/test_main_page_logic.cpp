// The main page's logic: voice selection and its highlight, the edit mode
// shared with the pads and the switch, the ending of a pattern copy, the
// stored page state and the introductory picture.
#include "MainPageFixture.h"

#include "engine/core/vxDSP.h"
#include "engine/drum/PatternModel.h"
#include "gui/ControlTestSupport.h"
#include "gui/vxMeter.h"
#include "gui/vxPoti.h"
#include "gui/vxPushButton.h"
#include "gui/vxSimpleRadioButton.h"
#include "platform/os/KeyState.h"
#include "product/editor/MainPage.h"
#include "product/editor/ZokaNotificationFactory.h"
#include "product/editor/ZokaPads.h"
#include "product/editor/ZokaPatternDisplay.h"
#include "shell/PageRegistry.h"
#include "shell/Router.h"

#include <QDataStream>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using mainpagetest::PageFixture;

namespace {

// Drives the page as a user would, by clicks, drags and the wheel, and checks that page, pads,
// mode switch and strips agree afterwards. Edit mode 1 is step edit, which shows the selected
// voice's lane and highlights its strip; mode 0 is pattern select, which lights no strip but keeps
// the voice. The fixture's constructor hands the pads their models, and a test that makes another
// page must do the same. The recording classes stand in for the sequencer where a test needs to
// see what is sent, and the last test uses the product's own factory instead.
struct MainPageLogic : ::testing::Test, PageFixture
{
    MainPageLogic() : page(makePage()) { giveModels(page); }

    // What the pads' notifications hand them: the sequencer's two models.
    void giveModels(MainPage* p)
    {
        // getData needs somewhere to write the length; the value is not used here.
        int length = 0;
        // The data comes back as an untyped pointer, so the id and the type cast to must belong
        // together: 67 for the pattern's data and 68 for the set of patterns. The compiler cannot
        // notice a mix-up.
        p->Pads->setPatternModel(static_cast<Nox::T8::AbstractPatternDataModel*>(
            const_cast<void*>(instance.seq()->getData(67, &length))));
        p->Pads->setPatternSetModel(static_cast<Nox::T8::AbstractMultiPatternModel*>(
            const_cast<void*>(instance.seq()->getData(68, &length))));
    }

    // The highlighted voice as the strips, loaders and buttons show it;
    // -1 none. Fails when they disagree.
    void expectHighlight(MainPage* p, int voice)
    {
        // The buttons count from 0 but the strips and loaders from 1, so voice k has button k and
        // strip k + 1. Voice 3 means Instr3, ChannelBack4 and InstrLoader4.
        vxPushButton* const buttons[] = {p->Instr0, p->Instr1, p->Instr2, p->Instr3, p->Instr4,
                                         p->Instr5, p->Instr6, p->Instr7, p->Instr8, p->Instr9};
        for (int k = 0; k < 10; ++k) {
            SCOPED_TRACE(k);
            // With -1 this is false for all ten voices, which is how a page without a highlight is
            // checked.
            const bool on = k == voice;
            auto* strip = p->findChild<vxFrame*>(QStringLiteral("ChannelBack%1").arg(k + 1));
            auto* loader = p->findChild<vxPushButton*>(QStringLiteral("InstrLoader%1").arg(k + 1));
            EXPECT_EQ(strip->layer(0).drawIntensity, on ? 255 : 0);
            // The loader changes its look by exchanging layers: layer 7 appears while layer 0 and
            // the on layer go out, and the reverse when the voice is left.
            EXPECT_EQ(loader->layer(7).drawIntensity, on ? 255 : 0);
            EXPECT_EQ(loader->layer(0).drawIntensity, on ? 0 : 255);
            EXPECT_EQ(loader->onLayer.drawIntensity, on ? 0 : 255);
            EXPECT_EQ(buttons[k]->storedValue(), on ? 1.0 : 0.0);
        }
    }

    MainPage* page;
};

// An engine instance whose sequencer only records the data it receives.
class RecordingSequencer : public vxDSP
{
public:
    // Carries the name "seq" below a node named "patch", the place under the root where the page
    // looks for its sequencer.
    explicit RecordingSequencer(vxDSP_Parent* parent) : vxDSP(parent, nullptr) { setName("seq"); }
    bool setData(int id, const void* data, int length) override
    {
        // Keeps only messages with the preview id and the size of one 32-bit number. The bytes are
        // copied out because an untyped pointer promises no alignment for an int.
        if (id == MainPage::kPreviewLaneData && length == 4) {
            std::int32_t lane;
            std::memcpy(&lane, data, sizeof lane);
            previews.push_back(lane);
        }
        // Accepts the other messages too without recording them, so the page's further traffic
        // does not disturb the list.
        return true;
    }
    std::vector<int> previews;
};

struct RecordingInstance
{
    RecordingInstance()
    {
        // Built from the top down, since each node takes its parent in the constructor.
        patch = std::make_unique<vxDSP>(&root, nullptr);
        patch->setName("patch");
        seq = std::make_unique<RecordingSequencer>(patch.get());
    }
    ~RecordingInstance()
    {
        // Children go before their parents: first the sequencer, then the patch, and the root last
        // as a member. Reversing these lines would leave the sequencer with a parent that is
        // already gone.
        seq.reset();
        patch.reset();
    }
    vxDSP root{nullptr, nullptr};
    std::unique_ptr<vxDSP> patch;
    std::unique_ptr<RecordingSequencer> seq;
};

} // namespace

TEST_F(MainPageLogic, RegisteredUnderItsName)
{
    Page* created = PageRegistry::instance().create("MainPage", &editor);
    EXPECT_NE(dynamic_cast<MainPage*>(created), nullptr);
    // The registry hands out a bare pointer, so the page is deleted here, before the fixture takes
    // the editor down.
    delete created;
}

// Follows one voice through both modes: choosing it enters step edit, pattern select puts its
// highlight out, and returning lights it again.
TEST_F(MainPageLogic, ChoosingAVoiceHighlightsItAndEditsItsLane)
{
    expectHighlight(page, -1);
    EXPECT_EQ(page->sequencer(), instance.seq());

    page->Instr3->click();
    expectHighlight(page, 3);
    EXPECT_EQ(page->selectedVoice(), 3);
    EXPECT_EQ(page->editMode(), 1);
    EXPECT_EQ(page->Pads->editMode(), 1);
    EXPECT_EQ(page->Pads->lane(), 3);
    EXPECT_DOUBLE_EQ(page->EditMode->value(), 1.0);

    // Pattern select lights no voice; the pads show the chained patterns.
    controls::press(page->EditMode, QPointF(40, 3));
    controls::release(page->EditMode, QPointF(40, 3));
    EXPECT_EQ(page->Pads->editMode(), 0);
    EXPECT_EQ(page->editMode(), 0);
    EXPECT_DOUBLE_EQ(page->EditMode->value(), 0.0);
    expectHighlight(page, -1);
    const int current = page->Pads->patternSetModel()->getCurrentPattern();
    // State 3 is a lit pad and 0 a dark one. Only the pad of the current pattern may be lit.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(page->Pads->pad(i)->stateIndex(), i == current ? 3 : 0) << i;

    // The wheel over the pads brings step edit back, on the same voice.
    controls::wheelNotches(page->Pads, -1);
    EXPECT_EQ(page->editMode(), 1);
    EXPECT_DOUBLE_EQ(page->EditMode->value(), 1.0);
    expectHighlight(page, 3);
}

TEST_F(MainPageLogic, AVoiceButtonPreviewsTheVoiceUnlessCtrlIsHeld)
{
    RecordingInstance recording;
    // Moves the page from the fixture's engine to the recording one. The assertion that follows
    // makes sure the page found this sequencer, as an empty list would otherwise prove nothing.
    page->setRootDSP(&recording.root);
    ASSERT_EQ(page->sequencer(), recording.seq.get());
    page->Instr3->click();
    EXPECT_EQ(recording.seq->previews, std::vector<int>{3});
    {
        // Ctrl counts as held only until the closing brace, so the checks after it run without it.
        platform::ScopedKeyState ctrl(Qt::ControlModifier);
        page->Instr8->click();
    }
    // Still only the first preview, although voice 8 is now selected: Ctrl suppresses the sound,
    // not the choice.
    EXPECT_EQ(recording.seq->previews, std::vector<int>{3});
    expectHighlight(page, 8);
    // Switching the mode does not preview.
    page->Pads->setEditMode(0.0);
    controls::wheelNotches(page->Pads, -1);
    EXPECT_EQ(recording.seq->previews, std::vector<int>{3});
    // The recording engine ends with this test's body while the page lives on in the fixture, so
    // the page must let go of it first.
    page->setRootDSP(nullptr);
    EXPECT_EQ(page->sequencer(), nullptr);
    page->Instr1->click(); // nothing to send to
    expectHighlight(page, 1);
}

// Starts a copy for each kind of control and expects that control's use to end it.
TEST_F(MainPageLogic, AnyOtherControlEndsAPendingCopy)
{
    struct Case
    {
        const char* name;
        std::function<void(MainPage*)> act;
    };
    const Case cases[] = {
        {"knob", [](MainPage* p) {
             controls::press(p->Tune2, QPointF(20, 30));
             // The knob is moved by 20 pixels upwards and the fader below by 20 sideways, so both
             // are really turned and not just touched.
             controls::drag(p->Tune2, QPointF(20, 10));
             controls::release(p->Tune2, QPointF(20, 10));
         }},
        {"fader", [](MainPage* p) {
             controls::press(p->Pan5, QPointF(10, 15));
             controls::drag(p->Pan5, QPointF(30, 15));
             controls::release(p->Pan5, QPointF(30, 15));
         }},
        {"switch", [](MainPage* p) {
             controls::press(p->Speed, QPointF(5, 40));
             controls::release(p->Speed, QPointF(5, 40));
         }},
        {"solo", [](MainPage* p) { p->Solo4->click(); }},
        {"triplet", [](MainPage* p) { p->Triplet->click(); }},
        {"clear", [](MainPage* p) { p->DRSClear->click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts a new copy, which works because the round before ended its own.
        // Starting one also takes the page to pattern select.
        page->DRSCopy->click();
        ASSERT_TRUE(page->Pads->copyPending());
        EXPECT_EQ(page->editMode(), 0);
        page->DRSCopy->click(); // the copy button itself keeps it
        EXPECT_TRUE(page->Pads->copyPending());
        c.act(page);
        EXPECT_FALSE(page->Pads->copyPending());
        EXPECT_FALSE(page->Pads->blinking());
    }
}

TEST_F(MainPageLogic, PageStateTravelsAsTwoBigEndianNumbers)
{
    // Voice 6 in step edit gives eight bytes: 00000006 for the voice, then 00000001 for the mode.
    page->Instr6->click();
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Fixes the stream's format, so the stored bytes do not depend on the Qt version in use.
        out.setVersion(QDataStream::Qt_4_3);
        ASSERT_TRUE(page->saveState(out));
    }
    EXPECT_EQ(bytes, QByteArray::fromHex("0000000600000001"));

    // Voice 9 in step edit, restored into a new page.
    delete page;
    page = makePage();
    // The new page has new pads without models, as the constructor served only the first page.
    giveModels(page);
    QByteArray stored = QByteArray::fromHex("0000000900000001");
    QDataStream in(&stored, QIODevice::ReadOnly);
    in.setVersion(QDataStream::Qt_4_3);
    ASSERT_TRUE(page->restoreState(in));
    EXPECT_EQ(page->selectedVoice(), 9);
    EXPECT_EQ(page->editMode(), 1);
    EXPECT_EQ(page->Pads->lane(), 9);
    EXPECT_EQ(page->Pads->editMode(), 1);
    EXPECT_DOUBLE_EQ(page->EditMode->value(), 1.0);
    expectHighlight(page, 9);

    // A short or foreign state changes nothing it cannot read.
    QByteArray shortState = QByteArray::fromHex("000000");
    QDataStream shortIn(&shortState, QIODevice::ReadOnly);
    EXPECT_FALSE(page->restoreState(shortIn));
    EXPECT_EQ(page->selectedVoice(), 9);
    // Here both numbers can be read, so the call succeeds, but voice 2147483647 and mode 5 are out
    // of range and the old values stay.
    QByteArray wild = QByteArray::fromHex("7fffffff00000005");
    QDataStream wildIn(&wild, QIODevice::ReadOnly);
    EXPECT_TRUE(page->restoreState(wildIn));
    EXPECT_EQ(page->selectedVoice(), 9);
    EXPECT_EQ(page->editMode(), 1);
}

// A page that waits for the editor to show keeps whatever state it is given
// meanwhile exactly as a built page would, and shows it once built.
TEST_F(MainPageLogic, APageWaitingForItsWidgetsKeepsAndThenShowsTheSameState)
{
    auto saved = [](MainPage& p) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_3);
        p.saveState(out);
        return bytes;
    };
    // Passes on restoreState's result, so the two pages are compared in what they accept as well
    // as in what they keep.
    auto restore = [](MainPage& p, const QByteArray& hex) {
        QByteArray stored = QByteArray::fromHex(hex);
        QDataStream in(&stored, QIODevice::ReadOnly);
        in.setVersion(QDataStream::Qt_4_3);
        return p.restoreState(in);
    };
    struct Case
    {
        const char* name;
        std::vector<QByteArray> restores; // in order, hex
    };
    // The last case ends with a state too short to read, so voice 7 in pattern select from the
    // restore before it has to survive.
    const Case cases[] = {
        {"nothing restored", {}},
        {"voice 9 in step edit", {"0000000900000001"}},
        {"voice 3 in pattern select", {"0000000300000000"}},
        {"out of range", {"7fffffff00000005"}},
        {"short", {"000000"}},
        {"the last of several", {"0000000200000001", "0000000700000000", "000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both pages get the same restores in the same order. The page built at once serves as the
        // model, so the expected values are not written out here.
        std::unique_ptr<MainPage> built(makePage());
        giveModels(built.get());
        std::unique_ptr<MainPage> waiting(new MainPage(&editor, MainPage::Widgets::WhenShown));
        waiting->setRootDSP(instance.router);
        EXPECT_FALSE(waiting->widgetsBuilt());
        EXPECT_EQ(waiting->Pads, nullptr);
        EXPECT_TRUE(waiting->findChildren<QWidget*>().isEmpty());
        for (const QByteArray& hex : c.restores)
            EXPECT_EQ(restore(*waiting, hex), restore(*built, hex));
        // Compared before the widgets exist: a host that saves while the editor is closed must get
        // the same bytes.
        EXPECT_EQ(saved(*waiting), saved(*built));

        waiting->buildWidgets();
        ASSERT_TRUE(waiting->widgetsBuilt());
        // Can be done only now, because Pads is null until the widgets are built.
        giveModels(waiting.get());
        EXPECT_EQ(saved(*waiting), saved(*built));
        EXPECT_EQ(waiting->Pads->lane(), built->Pads->lane());
        EXPECT_EQ(waiting->Pads->editMode(), built->Pads->editMode());
        EXPECT_DOUBLE_EQ(waiting->EditMode->value(), built->EditMode->value());
        // In pattern select no voice may be lit, so the expected highlight is -1 there and the
        // selected voice in step edit.
        expectHighlight(waiting.get(), built->Pads->editMode() < 1 ? -1 : built->selectedVoice());
        expectHighlight(built.get(), built->Pads->editMode() < 1 ? -1 : built->selectedVoice());
    }
}

// The editor's pages come from the registry: built at once only on an
// editor that is on screen.
TEST_F(MainPageLogic, TheRegisteredPageWaitsForAHiddenEditor)
{
    std::unique_ptr<Page> hidden(PageRegistry::instance().create("MainPage", &editor));
    ASSERT_NE(dynamic_cast<MainPage*>(hidden.get()), nullptr);
    EXPECT_FALSE(dynamic_cast<MainPage*>(hidden.get())->widgetsBuilt());
    // The registry's choice is made when a page is created, so the editor must be on screen before
    // the second page is asked for.
    editor.show();
    std::unique_ptr<Page> shown(PageRegistry::instance().create("MainPage", &editor));
    ASSERT_NE(dynamic_cast<MainPage*>(shown.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<MainPage*>(shown.get())->widgetsBuilt());
    editor.hide();
}

TEST_F(MainPageLogic, OnlyTheFirstMainPageOfTheProcessStartsThePicture)
{
    // The flag belongs to the whole process, and the fixture's page or an earlier test may have
    // used it up, so it is set again first.
    MainPage::setIntroPicturePending(true);
    std::unique_ptr<MainPage> first(makePage());
    // Either answer will do, as the picture may have been asked for or be running already. The
    // second page below must show neither.
    EXPECT_TRUE(first->PatternDisplay->pictureStartRequested() || first->PatternDisplay->pictureActive());
    EXPECT_FALSE(MainPage::introPicturePending());
    // A reopened editor, or a second instance's.
    std::unique_ptr<MainPage> second(makePage());
    EXPECT_FALSE(second->PatternDisplay->pictureStartRequested());
    EXPECT_FALSE(second->PatternDisplay->pictureActive());
}

TEST(MainPageWithItsNotifications, ThePadsFollowTheVoiceOnTheRealSequencer)
{
    // The product's own factory: the binding hands the pads their models.
    PageFixture fixture;
    // The factory must be in place before makePage, so that the page is connected through it. The
    // fixture's pointer is cleared because it no longer names the installed factory.
    fixture.dispatcher.setFactory(new ZokaNotificationFactory);
    fixture.factory = nullptr;
    std::unique_ptr<MainPage> page(fixture.makePage());
    ZokaPads* pads = page->Pads;
    ASSERT_NE(pads->patternModel(), nullptr);
    ASSERT_NE(pads->patternSetModel(), nullptr);

    // A step of the Clap lane, shown once the Clap is chosen.
    Nox::T8::AbstractPatternDataModel* model = pads->patternModel();
    // Clears the lane's first sixteen steps wherever bit 0 says a step is on, so that whatever the
    // engine starts with cannot light a pad.
    for (int step = 0; step < 16; ++step)
        if (model->getEvent(3, step).enabled & 1)
            model->setEventEnabled(3, step, 1, 0);
    model->setEventEnabled(3, 5, 1, 1);
    model->setEventValue(3, 5, 0, 1.0f);
    page->Instr3->click();
    EXPECT_EQ(pads->lane(), 3);
    // Only pad 5 may be lit, the one step that was set. This shows that the pads read lane 3 of
    // the engine's own model.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pads->pad(i)->stateIndex(), i == 5 ? 3 : 0) << i;

    // Pattern select shows the current pattern's pad.
    controls::press(page->EditMode, QPointF(40, 3));
    controls::release(page->EditMode, QPointF(40, 3));
    // The current pattern is asked from the model rather than assumed, so the check does not
    // depend on which one the engine starts with.
    const int current = pads->patternSetModel()->getCurrentPattern();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pads->pad(i)->stateIndex(), i == current ? 3 : 0) << i;
}
