// Layer rendering costs: the shadow blur at growing radii (its cost per
// pixel should not grow with the radius) and a flush of many widgets.
#include "gui/ChildPainter.h"
#include "gui/Pixmap.h"
#include "gui/vxFrame.h"

#include <QApplication>
#include <QCoreApplication>

#include "bench/BenchApplication.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

QApplication& application()
{
    return benchsupport::offscreenApplication();
}

void BM_Shadow(benchmark::State& state)
{
    QImage source(200, 200, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::transparent);
    // Alpha follows the diagonals: x + y runs from 70 to 328 and wraps at 256, so the shape holds
    // every alpha from 0 to 255 inside a transparent margin.
    for (int y = 40; y < 160; ++y)
        for (int x = 30; x < 170; ++x)
            source.setPixel(x, y, qRgba(0, 0, 0, (x + y) & 0xff));
    const int radius = static_cast<int>(state.range(0));
    for (auto _ : state) {
        vxPixmap result = shadow(source, radius, 200, Qt::black);
        benchmark::DoNotOptimize(result.constBits());
    }
    // Per output pixel, so radii compare fairly.
    state.SetItemsProcessed(state.iterations() * (200 + 2 * radius) * (200 + 2 * radius));
}
BENCHMARK(BM_Shadow)->Arg(2)->Arg(8)->Arg(32);

void BM_Flush500(benchmark::State& state)
{
    // Qt needs a QApplication before the first QWidget is constructed.
    application();
    QWidget window;
    window.resize(1000, 500);
    // Borrowed pointers: the frames are children of window, which deletes them.
    std::vector<vxFrame*> frames;
    for (int i = 0; i < 500; ++i) {
        auto* frame = new vxFrame(&window);
        // Fifty columns by ten rows, 20 pixels apart: frame 499 lands at (980, 180), and the 18
        // pixel size leaves gaps so none overlap.
        frame->setGeometry((i % 50) * 20, (i / 50) * 20, 18, 18);
        frame->setRenderDataString(QStringLiteral(
            "#OBJECT#RenderData:fakePixmap[bool]=1;colorTL[QColor]=0xff3060a0;colorBR[QColor]=0xff3060a0;"
            "colorIntensity[int]=200;shadowIntensity[int]=128;shadowBlur[int]=2;"));
        frame->show();
        frames.push_back(frame);
    }
    window.show();
    // The events and first paints that showing causes are worked off here, outside the timed loop.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    RepaintScheduler::flushRepaints();
    for (auto _ : state) {
        // All 500 refreshes come before the single flush, so an iteration times one batch, not 500
        // separate flushes.
        for (vxFrame* frame : frames)
            frame->refresh();
        RepaintScheduler::flushRepaints();
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_Flush500)->Unit(benchmark::kMillisecond);

} // namespace
