/*
 * Runs the drum engine and the editor's notification side together without a window system. The
 * constructor registers the modules, creates the patch and sets a Dispatcher over the engine
 * instance. Parameter changes go to the patch, render() or deliver() lets the sequencer raise its
 * notices on a short-lived thread, and the Dispatcher's idle call on the calling thread then
 * passes them to bound widgets. That thread is joined before the Dispatcher idles, so the two
 * sides take turns. The sequencer pointer must be set before the helpers that use it are called.
 */
#include "EditorRig.h"

#include "engine/core/CoreModules.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModules.h"
#include "product/editor/ZokaNotificationFactory.h"
#include "resources/ArtResources.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVariant>
#include <QWheelEvent>

#include <thread>
#include <vector>

using namespace Nox::T8;

namespace editortest {

namespace {

// The sequencer has to stay the first part: the constructor fetches it with getPart(0) and
// setSeq() addresses part 0.
const char kProductPatch[] = "<T8Patch Version=\"1.0\" id=\"patch\"><T8Part Type=\"SimpleDrumSequencer\" Children=\"1\" "
                             "id=\"seq\"/><T8Part Type=\"DrumModule\" id=\"syn\"/></T8Patch>";

} // namespace

EditorRig::EditorRig()
{
    // The modules are registered before createPatch(), since the patch text refers to them by type
    // name.
    registerArtResources();
    registerCoreModules();
    registerDrumModules();
    info.sampleRate = static_cast<float>(kRate);
    info.maxBlockSize = kBlock;
    info.outputChannels = 2;
    const double tempo = kTempo;
    info.setTempo(&tempo);
    instance = std::make_unique<T8Instance>(nullptr, &info);
    instance->prepare(&info);
    // sizeof counts the literal's terminating zero, which is not part of the patch text.
    patch = instance->createPatch(kProductPatch, static_cast<int>(sizeof kProductPatch - 1));
    // If the patch can't be created, patch and seq both stay null.
    if (patch) {
        instance->replacePatch(patch);
        seq = dynamic_cast<SimpleDrumSequencer*>(patch->getPart(0));
    }
    dispatcher = std::make_unique<Dispatcher>(instance.get());
    dispatcher->setFactory(new ZokaNotificationFactory);
    // The pointer travels as void*, so whoever reads the property must cast it back to exactly
    // Dispatcher*.
    editor.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(dispatcher.get())));
    editor.resize(800, 400);
}

// Disconnects while editor, dispatcher and instance all still exist. The members then go in
// reverse order of declaration: the editor with its child widgets, the dispatcher, and the engine
// instance after both.
EditorRig::~EditorRig()
{
    dispatcher->disconnectObject(nullptr);
}

bool EditorRig::bind(QObject* widget, const std::string& target)
{
    return dispatcher->connectTarget(widget, target);
}

// With blocks of 256, a run of 1000 frames is 256, 256, 256 and 232. At 44100 Hz and tempo 120 a
// step lasts 5512.5 frames, so a few blocks stay within one step.
void EditorRig::render(int frames)
{
    std::thread engine([this, frames] {
        std::vector<float> left(kBlock), right(kBlock);
        float* buffers[2] = {left.data(), right.data()};
        for (int done = 0; done < frames;) {
            const int n = std::min(kBlock, frames - done);
            unsigned flags = 0;
            instance->process(nullptr, buffers, n, &flags, 0);
            done += n;
        }
        seq->idle();
    });
    // The join must come before the Dispatcher's idle, so that the notices are complete and
    // widgets are touched from the calling thread.
    engine.join();
    dispatcher->idle();
}

// The same hand-over as render() without processing a block, so no engine time passes.
void EditorRig::deliver()
{
    std::thread([this] { seq->idle(); }).join();
    dispatcher->idle();
}

void EditorRig::setSeq(int index, float value)
{
    patch->setPartParameter(0, index, value);
}

void EditorRig::play()
{
    setSeq(SimpleDrumSequencer::kPlay, 1.0f);
}

void EditorRig::stop()
{
    setSeq(SimpleDrumSequencer::kStop, 1.0f);
}

// A length of 0 means there is no model. The pointer comes back untyped, so the cast relies on the
// sequencer handing out an AbstractPatternDataModel address under this id.
AbstractPatternDataModel* EditorRig::patternModel()
{
    int length = 0;
    const void* data = seq->getData(SimpleDrumSequencer::kDataPatternModel, &length);
    return length > 0 ? static_cast<AbstractPatternDataModel*>(const_cast<void*>(data)) : nullptr;
}

AbstractMultiPatternModel* EditorRig::patternSetModel()
{
    int length = 0;
    const void* data = seq->getData(SimpleDrumSequencer::kDataMultiPatternModel, &length);
    return length > 0 ? static_cast<AbstractMultiPatternModel*>(const_cast<void*>(data)) : nullptr;
}

// Reads the sequencer's stored pattern directly instead of asking the model; lane and step are
// used as indices unchecked.
bool EditorRig::stepOn(int lane, int step) const
{
    return seq->pattern(seq->currentPattern()).lanes[lane].steps[step].isOn();
}

int EditorRig::stepLevel(int lane, int step) const
{
    return seq->pattern(seq->currentPattern()).lanes[lane].steps[step].level;
}

void EditorRig::clearCurrentPattern()
{
    seq->clearPattern(seq->currentPattern());
}

void click(QWidget* widget, QPoint at, Qt::MouseButton button)
{
    QMouseEvent pressEvent(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &pressEvent);
    QMouseEvent releaseEvent(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, Qt::NoButton,
                             Qt::NoModifier);
    QApplication::sendEvent(widget, &releaseEvent);
}

// The delta goes in as the vertical angle, where Qt counts 120 for one notch of a usual wheel; the
// pixel delta stays empty.
void wheel(QWidget* widget, int delta)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace editortest
