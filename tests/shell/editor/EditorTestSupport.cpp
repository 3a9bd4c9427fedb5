#include "EditorTestSupport.h"

#include "shell/PageRegistry.h"

#if defined(__SANITIZE_THREAD__)
// The blur thread hands its image back through Qt's queued signals, whose
// locks live in Debian's uninstrumented Qt and are invisible to the
// sanitizer; only reports with the blur thread on a stack are dropped.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return "race:BlurThread\n";
}
#endif

namespace editortest {

namespace {
Page* makeCounter(QWidget* parent) { return new CounterPage(parent); }
Page* makeOverlay(QWidget* parent) { return new OverlayPage(parent); }
} // namespace

void registerTestPages()
{
    PageRegistry& registry = PageRegistry::instance();
    registry.registerCreator("PageA", &makeCounter);
    registry.registerCreator("PageB", &makeCounter);
    registry.registerCreator("Overlay", &makeOverlay);
}

} // namespace editortest
