#pragma once
// One drawing layer of a widget, set and read as a render-data string:
// "#OBJECT#RenderData:" followed by key[type]=value; entries. GUI thread only.
#include "gui/Pixmap.h"

#include <QColor>
#include <QPoint>
#include <QSize>
#include <QString>

#include <vector>

class QPainter;
class QTextStream;
class QWidget;
class ChildPainter;

// Objects that describe themselves as text.
class StringifyData
{
public:
    virtual ~StringifyData() = default;
    virtual QString className() const = 0;
    virtual QString toString() const;
    // Applies a string; the position where parsing stopped, -1 when the head
    // is refused.
    virtual int fromString(const QString& text, bool headerExpected);
    virtual bool setValue(const QString& key, const QString& type, QTextStream& stream);
    virtual bool setInfo(const QString& key, const QString& type, QTextStream& stream);
    virtual bool runCommand(const QString& command);

protected:
    // Called once a string was applied, whatever the result.
    virtual void afterParse() {}
};

// Number syntax of the value texts: leading white space, sign, "0x" hex,
// "0b" binary, a 0 followed by an octal digit for octal, else decimal.
// Independent of the locale. False when no number can be read.
bool readTextInteger(QTextStream& stream, long long& value);

class RenderData : public StringifyData
{
public:
    enum RenderMode { Normal = 0, Hardlight = 1, Subtract = 2, AboveText = 3 };
    enum Alignment {
        TopLeft = 0, TopCenter, TopRight, CenterLeft, Center, CenterRight,
        BottomLeft, BottomCenter, BottomRight
    };

    explicit RenderData(ChildPainter* owner = nullptr, int layerNumber = 1);

    QString className() const override { return QStringLiteral("RenderData"); }
    QString toString() const override;
    bool setValue(const QString& key, const QString& type, QTextStream& stream) override;
    bool setInfo(const QString& key, const QString& type, QTextStream& stream) override;
    bool runCommand(const QString& command) override;

    void setOwner(ChildPainter* owner, int layerNumber);
    ChildPainter* owner() const { return m_owner; }
    int layerNumber() const { return m_layerNumber; }
    QWidget* ownerWidget() const;
    // The owner widget's size, -1 by -1 without one.
    QSize ownerSize() const;

    void setPixmapAnimation(const QString& name);
    void setTransparentFakePixmap(bool on);
    // The pixel ratio of the art the layer draws: 2 takes the "@2x" twins
    // where the resources hold them (an editor shown at twice its size).
    // Frames that were replaced after opening stay as they are.
    void setArtRatio(int ratio);
    int artRatio() const { return m_artRatio; }

    // Drawing (one layer into pixels).
    QImage renderImage(int frame);
    void drawLayer(QPainter* painter, const QImage& image, QPoint position) const;
    QImage prepareImage(const QImage& image, int width, int height) const;
    static QPoint alignmentOffset(QSize image, QSize area, int alignment);
    // An image's size in the layout's pixels: its pixel size over its ratio.
    static QSize logicalSize(const QImage& image);
    void composite(QPainter* painter, const QImage& image, QPoint position) const;
    static int alignmentFlags(int alignment);
    QImage renderWithText(const QImage& image, QPoint& position) const;
    static void drawLayerInRect(QPainter* painter, RenderData& layer, const QRect& rect);
    QString prerenderName() const;
    // Whether PRERENDER may write into this folder: only a folder inside the
    // one the build configures; with none configured, never.
    static bool prerenderAllowed(const QString& folder);
    static QString prerenderRoot();
    // Whether folder lies inside root once both are made absolute and clean.
    static bool folderInside(const QString& root, const QString& folder);

    // Keyed fields.
    bool fakePixmap = false;
    bool transparentFakePixmap = false;
    QString pixmapAnimation;
    QPoint pixmapOffset{0, 0};
    int drawIntensity = 256;
    int drawMode = Normal;
    int pixmapAlignment = TopLeft;
    QPoint shadowOffset{0, 0};
    int shadowBlur = 0;
    int shadowIntensity = 0;
    QColor shadowColor{0, 0, 0};
    int bumpLeft = -1;
    int bumpTop = -1;
    int bumpRight = -1;
    int bumpBottom = -1;
    QSize bumpShrink{0, 0};
    int bumpClipMode = 0;
    QString text;
    QPoint textOffset{0, 0};
    int textAlignment = TopLeft;
    QColor textColor{255, 255, 255};
    QColor colorTL{0, 0, 0};
    QColor colorBR{255, 255, 255};
    int colorIntensity = 0;
    int gradientAngle = 0;
    bool prerender = false;

    // Kept for drawing.
    FilmStrip frames;
    vxPixmap fakeImage;
    // The pre-rendered look of the layer, decoded when first read; null when
    // there is none.
    const vxPixmap& prerenderedImage() const;
    QString formFolder;

protected:
    void afterParse() override;

private:
    void ninePatch(QPainter& painter, const QImage& source, int tw, int th, int x1, int y1,
                   int x2, int y2) const;
    void loadPrerenderedImage();
    void writePrerenderedImage();

    ChildPainter* m_owner = nullptr;
    int m_layerNumber = 1;
    FilmStrip m_prerendered;
    int m_artRatio = 1;
    std::size_t m_openedFrames = 0; // frames as opened from pixmapAnimation
};
