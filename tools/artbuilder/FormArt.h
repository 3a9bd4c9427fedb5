#pragma once
// The second stage of the editor's art: images drawn from the main page's
// form itself, once the product's editor library exists. For each layer
// marked prerender the toolkit's own pre-render runs; the compiled-in image
// is the layer's finished text, which the widget draws in place of drawing
// the text itself: the text as the widget would draw it, with the
// pre-rendered layer over it where the layer is drawn above its text (the
// toolkit's pre-render leaves the text out, and an image without it would
// blank the caption). Each label's text is drawn in its font and palette.
// Every image is made at the widget's size and at twice it ("@2x"). A .qrc
// names them all under the names the toolkit and the page load them by.
#include <QString>
#include <QStringList>

namespace artbuilder {

constexpr const char* kFormResourceFileName = "zoka_form_art.qrc";

// Builds the main page's form offscreen and writes the images into folder,
// which must be the folder the toolkit's pre-render may write into.
// Returns false with a message on failure; names the resources written.
bool writeFormArt(const QString& folder, QStringList* resources, QString* error);

} // namespace artbuilder
