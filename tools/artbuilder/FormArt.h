#pragma once
// The second stage of the editor's art: images drawn from the main page's
// form itself, once the product's editor library exists. Each layer marked
// prerender goes through the toolkit's own pre-render (at the widget's
// size) and is drawn again at twice it ("@2x"); each label's text is drawn
// in its font and palette at its size and at twice it. A .qrc names them
// all under the names the toolkit and the page load them by.
#include <QString>
#include <QStringList>

namespace artbuilder {

constexpr const char* kFormResourceFileName = "zoka_form_art.qrc";

// Builds the main page's form offscreen and writes the images into folder,
// which must be the folder the toolkit's pre-render may write into.
// Returns false with a message on failure; names the resources written.
bool writeFormArt(const QString& folder, QStringList* resources, QString* error);

} // namespace artbuilder
