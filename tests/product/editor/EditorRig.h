#pragma once
// The drum machine's engine under the editor's widgets: an engine instance
// with the product's patch (part "seq" a SimpleDrumSequencer feeding "syn"),
// a Dispatcher with the product's notification factory, and an editor
// widget the tested widgets live in. The engine runs and raises its notices
// on a thread of its own; the widgets follow at the Dispatcher's idle tick.
#include "engine/core/Instance.h"
#include "engine/core/StreamInfo.h"
#include "engine/drum/DrumSequencer.h"
#include "engine/drum/PatternModel.h"
#include "gui/Dispatcher.h"

#include <QPoint>
#include <QWidget>

#include <memory>
#include <string>

namespace Nox::T8 {
class T8Patch;
}

namespace editortest {

class EditorRig
{
public:
    EditorRig();
    ~EditorRig();

    // Binds a widget's target through the Dispatcher, as a form's "target"
    // property does; true when a notification was made for each piece.
    bool bind(QObject* widget, const std::string& target);

    // Runs the engine for a number of frames on a thread of its own, raises
    // its notices there, then delivers them at the Dispatcher's idle tick.
    void render(int frames);
    // Only the notices waiting in the sequencer (after an edit).
    void deliver();
    void setSeq(int index, float value);
    void play();
    void stop();

    // The models as the notifications take them (data ids 67 and 68).
    Nox::T8::AbstractPatternDataModel* patternModel();
    Nox::T8::AbstractMultiPatternModel* patternSetModel();

    // A step of the current pattern as the sequencer stores it.
    bool stepOn(int lane, int step) const;
    int stepLevel(int lane, int step) const;
    // Clears every step of the current pattern (through the set model).
    void clearCurrentPattern();

    double samplesPerStep() const { return 60.0 * kRate / kTempo / 4.0; }

    static constexpr double kRate = 44100.0;
    static constexpr double kTempo = 120.0;
    static constexpr int kBlock = 256;

    vxStreamInfo info;
    std::unique_ptr<Nox::T8::T8Instance> instance;
    Nox::T8::T8Patch* patch = nullptr;
    Nox::T8::SimpleDrumSequencer* seq = nullptr;
    std::unique_ptr<Dispatcher> dispatcher;
    QWidget editor;
};

// Synthesised input, sent the way the window system delivers it.
void click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);
void wheel(QWidget* widget, int delta);

} // namespace editortest
