// The editor's two animation timers: one paint of the step display while
// the sequencer plays (every lane full, the glow pass over all cells; the
// display's timer fires every 40 ms) and one light tick of the pads (every
// 60 ms), each with the repaint it causes.
#include "engine/core/CoreModules.h"
#include "engine/core/Instance.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"
#include "engine/drum/DrumModules.h"
#include "engine/drum/DrumSequencer.h"
#include "engine/drum/PatternModel.h"
#include "gui/ChildPainter.h"
#include "product/editor/ZokaPads.h"
#include "product/editor/ZokaPatternDisplay.h"
#include "resources/ArtResources.h"

#include <QApplication>
#include <QCoreApplication>

#include "bench/BenchApplication.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Nox::T8;

namespace {

QApplication& application()
{
    return benchsupport::offscreenApplication();
}

const char kProductPatch[] = "<T8Patch Version=\"1.0\" id=\"patch\"><T8Part Type=\"SimpleDrumSequencer\" Children=\"1\" "
                             "id=\"seq\"/><T8Part Type=\"DrumModule\" id=\"syn\"/></T8Patch>";

// The product's patch with every step of the current pattern set, playing.
struct PlayingEngine
{
    PlayingEngine()
    {
        registerArtResources();
        registerCoreModules();
        registerDrumModules();
        info.sampleRate = 44100.0f;
        info.maxBlockSize = 256;
        info.outputChannels = 2;
        const double tempo = 120.0;
        info.setTempo(&tempo);
        instance = std::make_unique<T8Instance>(nullptr, &info);
        instance->prepare(&info);
        patch = instance->createPatch(kProductPatch, static_cast<int>(sizeof kProductPatch - 1));
        instance->replacePatch(patch);
        seq = dynamic_cast<SimpleDrumSequencer*>(patch->getPart(0));
        for (int lane = 0; lane < 10; ++lane)
            for (int step = 0; step < 16; ++step)
                patternModel()->setEventEnabled(lane, step, 1, 1);
        patch->setPartParameter(0, SimpleDrumSequencer::kPlay, 1.0f);
        render(3000);
    }

    void render(int frames)
    {
        std::vector<float> left(256), right(256);
        float* buffers[2] = {left.data(), right.data()};
        for (int done = 0; done < frames; done += 256) {
            unsigned flags = 0;
            instance->process(nullptr, buffers, 256, &flags, 0);
        }
    }

    template <class Model> Model* model(int id)
    {
        int length = 0;
        return static_cast<Model*>(const_cast<void*>(seq->getData(id, &length)));
    }
    AbstractPatternDataModel* patternModel() { return model<AbstractPatternDataModel>(67); }
    AbstractMultiPatternModel* patternSetModel() { return model<AbstractMultiPatternModel>(68); }

    vxStreamInfo info;
    std::unique_ptr<T8Instance> instance;
    T8Patch* patch = nullptr;
    SimpleDrumSequencer* seq = nullptr;
};

void settle(QWidget& window)
{
    window.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    RepaintScheduler::flushRepaints();
}

void BM_StepDisplayPaintWhilePlaying(benchmark::State& state)
{
    application();
    PlayingEngine engine;
    QWidget window;
    window.resize(300, 200);
    auto* display = new ZokaPatternDisplay(&window);
    display->setGeometry(59, 24, 181, 103);
    display->setRender2DataString(
        QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/DrumPatternElements.png;"));
    display->setPatternModel(engine.patternModel());
    display->resetBuffer();
    settle(window);
    for (auto _ : state) {
        // A step notice: the play position glows on all ten lanes, then the
        // glow pass walks every cell.
        display->setStepDirty();
        display->setAnimationTick(false);
        display->repaint();
    }
}
BENCHMARK(BM_StepDisplayPaintWhilePlaying);

void BM_PadsLightTick(benchmark::State& state)
{
    application();
    PlayingEngine engine;
    QWidget window;
    window.resize(600, 100);
    auto* pads = new ZokaPads(&window);
    pads->setPatternModel(engine.patternModel());
    pads->setPatternSetModel(engine.patternSetModel());
    pads->setEditMode(1.0);
    settle(window);
    for (auto _ : state) {
        // The light under the position lit again, then one tick fades every
        // lit light and the changed ones are drawn.
        pads->flashStepLight();
        pads->animateLEDs();
        RepaintScheduler::flushRepaints();
    }
}
BENCHMARK(BM_PadsLightTick);

} // namespace
