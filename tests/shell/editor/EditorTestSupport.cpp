/*
 * Binds three page names to creators; PageA and PageB share one class, so their states can be told
 * apart only by page name.
 */
#include "EditorTestSupport.h"

#include "shell/PageRegistry.h"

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
