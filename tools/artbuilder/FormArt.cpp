/*
 * Turns the form's text layers and labels into finished images, so that they can be loaded as
 * resources. The form is built on a page that is never shown; the toolkit pre-renders each marked
 * layer into the folder, that file is read back and joined with the text, and labels are rendered
 * directly. Every image is written at scale 1 and 2 and entered in a resource list, which is saved
 * last. The first failure ends the run.
 */
#include "tools/artbuilder/FormArt.h"

#include "gui/ChildPainterButton.h"
#include "gui/RenderData.h"
#include "product/editor/MainPageForm.h"
#include "tools/artbuilder/ArtWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace artbuilder {

namespace {

// Both pointers are borrowed from the form, so a list of these may be used only while the page in
// writeFormArt exists.
struct PrerenderLayer
{
    QWidget* widget;
    RenderData* layer;
};

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

QString twiceName(const QString& name)
{
    QString out = name;
    out.insert(out.size() - 4, QLatin1String("@2x"));
    return out;
}

// The layers of the form marked prerender. The Mute buttons' silenced look
// (render8Data) is left out: the toolkit draws its text itself.
std::vector<PrerenderLayer> prerenderLayers(const std::vector<QWidget*>& widgets)
{
    std::vector<PrerenderLayer> out;
    for (QWidget* widget : widgets) {
        ChildPainter* painter = ChildPainter::painterOf(widget);
        if (!painter)
            continue;
        const bool mute = widget->objectName().startsWith(QLatin1String("Mute"));
        for (int i = 0; i < ChildPainter::kLayerCount; ++i) {
            // Layers are counted from 0 here, so index 7 is render8Data.
            if (mute && i == 7)
                continue;
            if (painter->layer(i).prerender)
                out.push_back({widget, &painter->layer(i)});
        }
        // A button keeps this layer apart from the numbered ones, so the loop above does not reach
        // it. For other painters the cast gives null.
        if (auto* button = dynamic_cast<ChildPainterButton*>(painter))
            if (button->onLayer.prerender)
                out.push_back({widget, &button->onLayer});
    }
    return out;
}

// The finished text of a layer, as the widget draws it when it has no
// pre-rendered image: the text in the widget's font and the layer's colour,
// and over it, for a layer drawn above its text, the layer's own image as
// the toolkit's pre-render made it (at scale 1 the very file it wrote).
QImage finishedLayer(QWidget* widget, RenderData& layer, int scale, const QImage& prerendered)
{
    QImage image(widget->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scaling the painter rather than the image lets the text be laid out in widget coordinates
    // while its outlines are drawn at full resolution.
    painter.scale(scale, scale);
    QColor colour = layer.textColor;
    // The intensity replaces the colour's own alpha and is clamped because QColor accepts only
    // 0..255.
    colour.setAlpha(std::clamp(layer.drawIntensity, 0, 255));
    painter.setPen(colour);
    painter.setFont(widget->font());
    painter.drawText(QRect(layer.textOffset, widget->size()),
                     Qt::TextSingleLine | RenderData::alignmentFlags(layer.textAlignment), layer.text);
    if (layer.drawMode == RenderData::AboveText) {
        if (scale == 1) {
            painter.drawImage(QPoint(0, 0), prerendered);
        } else {
            // The pre-rendered file holds scale 1 pixels only, so for the larger picture the layer
            // is drawn afresh through the scaled painter.
            const QImage frame = layer.renderImage(0);
            if (!frame.isNull())
                layer.drawLayer(&painter, frame, layer.pixmapOffset);
        }
    }
    painter.end();
    return image;
}

// A label's text in its own font and palette, without background.
QImage renderLabel(QLabel* label, int scale)
{
    QImage image(label->size() * scale, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the label paints in its logical size and fills all the pixels. It is set
    // back to 1 afterwards so that the result counts as a plain image of that many pixels.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    // Leaving out the window background flag is what keeps the area behind the text transparent.
    label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

bool writeFormArt(const QString& folder, QStringList* resources, QString* error)
{
    // Checked before anything is created, as the layers below depend on the toolkit writing into
    // this folder.
    if (!RenderData::prerenderAllowed(folder)) {
        if (error)
            *error = QStringLiteral("the toolkit may not pre-render into %1 (its folder is \"%2\")")
                         .arg(folder, RenderData::prerenderRoot());
        return false;
    }
    // The fonts come first, so that they are known when the form sets up its widgets.
    mainpage::registerFormFonts();
    QWidget page;
    Ui_MainPage form;
    form.setupUi(&page);
    // Polishing normally happens when a widget is shown, which this page never is, so it is asked
    // for here.
    page.ensurePolished();

    QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n";
    // The alias is the name used to load the image, the file its place in the folder. The caller's
    // list may be null; after a failure it keeps the aliases added so far.
    auto list = [&](const QString& alias, const QString& file) {
        qrc += "    <file alias=\"" + alias.toHtmlEscaped().toUtf8() + "\">" + file.toHtmlEscaped().toUtf8()
            + "</file>\n";
        if (resources)
            resources->append(alias);
    };

    const QString info = QStringLiteral("#INFO:FormFolder[QString]=%1;").arg(folder);
    for (const PrerenderLayer& entry : prerenderLayers(form.formWidgets())) {
        RenderData& layer = *entry.layer;
        const QString name = layer.prerenderName();
        // The folder must be set before the pre-render command runs, since the result is read back
        // from below it.
        layer.fromString(info, true);
        layer.fromString(QStringLiteral("#COMMAND:PRERENDER;"), true);
        const QImage prerendered(folder + QStringLiteral("/prerendered/") + name);
        // A null image covers both a missing file and one that cannot be decoded.
        if (prerendered.isNull()) {
            if (error)
                *error = QStringLiteral("the pre-render wrote no %1").arg(name);
            return false;
        }
        for (int scale : {1, 2}) {
            // Finished images get a folder of their own, so the toolkit's files under
            // "prerendered" are not overwritten.
            const QString file = QStringLiteral("layers/") + (scale == 1 ? name : twiceName(name));
            if (!writeFile(folder + QLatin1Char('/') + file,
                           pngBytes(finishedLayer(entry.widget, layer, scale, prerendered), scale), error))
                return false;
            // Cutting the 7 characters of "layers/" leaves the bare image name as the alias.
            list(file.mid(7), file);
        }
    }

    for (QWidget* widget : form.formWidgets()) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (!label)
            continue;
        const QString name = QStringLiteral("png/prerendered_qlabel/prerendered_%1.png").arg(label->objectName());
        for (int scale : {1, 2}) {
            const QString file = scale == 1 ? name : twiceName(name);
            if (!writeFile(folder + QLatin1Char('/') + file, pngBytes(renderLabel(label, scale), scale), error))
                return false;
            // Labels are listed under their path in the folder, so alias and file are the same.
            list(file, file);
        }
    }
    qrc += "  </qresource>\n</RCC>\n";
    return writeFile(folder + QLatin1Char('/') + QLatin1String(kFormResourceFileName), qrc, error);
}

} // namespace artbuilder
