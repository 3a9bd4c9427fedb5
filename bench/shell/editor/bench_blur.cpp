// The overlay background's blur over a page area of the editor's size; it
// runs on its own thread while the overlay shows the unaltered snapshot.
#include "shell/editor/OverlayPages.h"

#include <QImage>

#include <benchmark/benchmark.h>

namespace {

void BM_BlurImage(benchmark::State& state)
{
    QImage source(860, 364, QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgba(x & 0xff, y & 0xff, (x ^ y) & 0xff, 255));
    for (auto _ : state) {
        QImage image = source;
        blurImage(image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * source.width() * source.height());
}
BENCHMARK(BM_BlurImage)->Unit(benchmark::kMillisecond);

} // namespace
