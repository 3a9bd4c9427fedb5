// The main page's bindings, resolved through the editor's Dispatcher over
// the real product DSP: every host parameter bound once, the actions and
// the values shown, and gestures reaching the host.
#include "MainPageFixture.h"

#include "engine/core/FourCC.h"
#include "engine/core/Node.h"
#include "gui/Action.h"
#include "gui/ControlTestSupport.h"
#include "gui/vxMeter.h"
#include "gui/vxPoti.h"
#include "product/ZokaDSP.h"
#include "product/ZokaHostParameters.h"
#include "product/editor/MainPage.h"
#include "product/editor/MainPageForm.h"
#include "shell/Router.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>
#include <set>

using mainpagetest::PageFixture;

namespace {

// PageFixture is a base, so the Dispatcher and the router are ready before the page member is
// initialised from makePage(). The page belongs to the editor widget and is not deleted here.
struct MainPageBindings : ::testing::Test, PageFixture
{
    MainPageBindings() : page(makePage()) {}

    // Translates an owner and its own parameter index into the host's index. Parameters the host
    // does not see come back as -1.
    int hostIndex(const vxDSP::vxParameter& parameter) const
    {
        return instance.router->findParameter(parameter.owner, parameter.index);
    }
    QString hostName(int index) const
    {
        const vxParameterInfo* info = instance.router->getParameterInfo(index);
        return info && info->label ? QString::fromUtf8(info->label) : QString();
    }

    MainPage* page;
};

} // namespace

TEST_F(MainPageBindings, EveryHostParameterIsBoundByExactlyOneControl)
{
    // Maps a host index to the names of the controls bound to it; the key -1 gathers those bound
    // to parameters hidden from the host.
    std::map<int, std::vector<QString>> boundBy;
    for (QWidget* w : page->formWidgets()) {
        for (const vxDSP::vxParameter& parameter : dispatcher.getParameters(w)) {
            const int index = hostIndex(parameter);
            // This widget shares its parameter with Triplet. Counting it would give that host
            // parameter two controls and fail the check for exactly one.
            if (w == page->TripletAutomation) {
                // It only shows Triplets' automation state.
                EXPECT_EQ(index, hostIndex(dispatcher.getParameters(page->Triplet).at(0)));
                continue;
            }
            boundBy[index].push_back(w->objectName());
        }
    }
    for (int host = 0; host < zoka::kHostParameterCount; ++host) {
        SCOPED_TRACE(hostName(host).toStdString());
        // Indexing the map creates an empty entry for an unbound parameter, so a missing binding
        // is reported as size 0.
        EXPECT_EQ(boundBy[host].size(), 1u) << host;
    }
    // Play and Stop set sequencer parameters the host does not see.
    EXPECT_EQ(boundBy[-1].size(), 2u);
    // The loop has made sure that every host index has an entry, and the line above added -1. Any
    // further key would be an index outside the host's range.
    EXPECT_EQ(boundBy.size(), std::size_t(zoka::kHostParameterCount) + 1);

    // Spot checks by the host's names.
    const std::pair<const char*, const char*> named[] = {
        {"Level1", "Kick Level"}, {"Pan10", "Crash Pan"},  {"Tune4", "Clap Tune"},      {"Decay6", "Open Hi-Hat Decay"},
        {"Solo9", "Ride Solo"},   {"Mute2", "Snare Mute"}, {"Adjuster3", "Rim Adjuster"}, {"Volume", "Volume"},
        {"Swing", "Swing"},
    };
    for (const auto& pair : named) {
        QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(pair.first));
        // Stops the test before front() is called on an empty list.
        ASSERT_EQ(dispatcher.getParameters(w).size(), 1u) << pair.first;
        const QString name = hostName(hostIndex(dispatcher.getParameters(w).front()));
        if (name != QLatin1String(pair.second))
            ADD_FAILURE() << pair.first << " binds " << name.toStdString();
    }
}

TEST_F(MainPageBindings, ActionsAndShownValues)
{
    // Every action piece names an action of the product's controller.
    std::set<std::string> actions;
    for (const mainpage::TargetRow& row : mainpage::targetRows())
        for (const QString& piece : row.target.split(QLatin1Char('|')))
            if (piece.startsWith(QLatin1String("./ZokaController/"))) {
                // The cast gives null both for a path that finds nothing and for an attribute that
                // is not an action, so one check covers both.
                auto* attribute = nox::findAttribute(static_cast<nox::INode*>(instance.dsp), piece.toStdString());
                EXPECT_NE(dynamic_cast<Action*>(attribute), nullptr) << piece.toStdString();
                // The prefix "./ZokaController/" is 17 characters long, which leaves the bare
                // action name.
                actions.insert(piece.mid(17).toStdString());
            }
    EXPECT_EQ(actions, (std::set<std::string>{"OpenLoadMenu", "PlaySequencer", "StopSequencer", "RenameKit",
                                              "TurnOnGodMode"}));

    // The values shown, as the Dispatcher resolved them (a target without
    // "./" included).
    std::multiset<int> seqValues;
    std::multiset<int> synValues;
    for (const auto& made : factory->made) {
        if (made.dsp == instance.seq())
            seqValues.insert(made.id);
        else if (made.dsp == instance.syn())
            synValues.insert(made.id);
        else
            ADD_FAILURE() << made.target;
    }
    std::multiset<int> expectedSeq = {54, 69, nox::fourcc("pdch"), nox::fourcc("ptch"), nox::fourcc("ptch"),
                                      nox::fourcc("cech"), nox::fourcc("cech")};
    std::multiset<int> expectedSyn = {1315};
    // Each of the ten strips adds three bindings. Strip 1 gives 56, 57 and 1304; strip 10 gives
    // 56, 66 and 1304 + 15 * 9 = 1439.
    for (int n = 1; n <= 10; ++n) {
        expectedSeq.insert(56);
        expectedSeq.insert(56 + n);
        expectedSyn.insert(1304 + 15 * (n - 1));
    }
    EXPECT_EQ(seqValues, expectedSeq);
    EXPECT_EQ(synValues, expectedSyn);
    // "patch/seq/user:ptch" binds the name field as "./patch/seq/user:ptch"
    // would.
    bool nameBound = false;
    // Looks at widget, id and source together, since the sets above do not tell which widget asked
    // for a value.
    for (const auto& made : factory->made)
        nameBound |= made.widget == static_cast<QObject*>(page->PatternName) && made.id == nox::fourcc("ptch") && made.dsp == instance.seq();
    EXPECT_TRUE(nameBound);
}

TEST_F(MainPageBindings, TurningLevelReachesTheHostAndHostChangesMoveTheControls)
{
    using namespace controls;
    vxPoti* level = page->Level1;
    // Drops whatever was recorded while the page was built, so that the first entry is this press.
    instance.adapter.gestures.clear();
    press(level, QPointF(20, 30));
    drag(level, QPointF(20, 20));
    drag(level, QPointF(20, 10));
    release(level, QPointF(20, 10));
    const auto& gestures = instance.adapter.gestures;
    // A full gesture is a begin, at least one change and an end. Stopping here also protects
    // front() and back() from an empty list.
    ASSERT_GE(gestures.size(), 3u);
    EXPECT_EQ(gestures.front().kind, 'b');
    EXPECT_EQ(gestures.back().kind, 'e');
    for (std::size_t i = 1; i + 1 < gestures.size(); ++i)
        EXPECT_EQ(gestures[i].kind, 'p');
    for (const auto& g : gestures)
        EXPECT_EQ(g.index, 35);
    // Ties the literal 35 to its parameter, so a reordered host list shows up here by name.
    EXPECT_EQ(hostName(35), QStringLiteral("Kick Level"));

    // A host change of "Crash Pan" moves the Crash strip's Pan fader.
    const int crashPan = instance.router->findParameter(instance.syn(), zoka::kPadPan + zoka::kPadStride * 9);
    ASSERT_GE(crashPan, 0);
    EXPECT_EQ(hostName(crashPan), QStringLiteral("Crash Pan"));
    instance.router->setParameter(crashPan, 0.2f);
    // The fader is read after the Dispatcher's idle pass and Qt's pending events have run, not
    // straight after the host's change.
    dispatcher.idle();
    QCoreApplication::processEvents();
    EXPECT_NEAR(page->Pan10->value(), 0.2, 1e-4);
    // The neighbouring strip must not have followed, which would point to a wrong stride.
    EXPECT_NE(page->Pan9->value(), page->Pan10->value());
}
