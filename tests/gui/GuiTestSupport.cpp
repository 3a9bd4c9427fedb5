/*
 * Collected images and raw files are written to a temporary folder, listed in a generated qrc
 * file, packed by the resource tool and registered as one binary. add and addFile only collect, so
 * they must come before mount, and mount must succeed before the names can be read. The free
 * functions make images with known pixels and read single pixels back.
 */
#include "GuiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QResource>
#include <QTextStream>

TestResources::TestResources() = default;

TestResources::~TestResources()
{
    // Still empty if mount was not called or failed before running the tool. The folder member is
    // destroyed after this body, so the file still exists here.
    if (!m_rccFile.isEmpty())
        QResource::unregisterResource(m_rccFile, QStringLiteral("/"));
}

void TestResources::add(const QString& name, const QImage& image)
{
    m_images[name] = image;
}

void TestResources::addFile(const QString& name, const QByteArray& bytes, bool compressed)
{
    m_files[name] = File{bytes, compressed};
}

bool TestResources::mount()
{
    if (!m_dir.isValid())
        return false;
    const QString root = m_dir.path() + QStringLiteral("/files/");
    QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
    for (const auto& [name, image] : m_images) {
        const QString path = root + name;
        // Names may contain folders, which saving a file does not create.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "PNG"))
            return false;
        qrc += QStringLiteral("<file>") + name + QStringLiteral("</file>\n");
    }
    for (const auto& [name, file] : m_files) {
        const QString path = root + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size())
            return false;
        // Threshold 0 keeps the compressed form even when it saves very little.
        qrc += file.compressed ? QStringLiteral("<file compression-algorithm=\"zlib\" threshold=\"0\">")
                               : QStringLiteral("<file compression-algorithm=\"none\">");
        qrc += name + QStringLiteral("</file>\n");
    }
    qrc += QStringLiteral("</qresource></RCC>\n");
    QFile qrcFile(root + QStringLiteral("images.qrc"));
    if (!qrcFile.open(QIODevice::WriteOnly))
        return false;
    qrcFile.write(qrc.toUtf8());
    // The tool is a separate process, so the text must be flushed to disk first.
    qrcFile.close();
    m_rccFile = m_dir.path() + QStringLiteral("/images.rcc");
    QProcess rcc;
    rcc.setWorkingDirectory(root);
    rcc.start(QStringLiteral(ZOKA_RCC), {QStringLiteral("--binary"), QStringLiteral("images.qrc"),
                                         QStringLiteral("-o"), m_rccFile});
    // A tool that cannot start fails here too, as does one running over 30 seconds.
    if (!rcc.waitForFinished(30000) || rcc.exitCode() != 0)
        return false;
    return QResource::registerResource(m_rccFile, QStringLiteral("/"));
}

QImage solidImage(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QImage coordinateImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Channels hold eight bits, so coordinates are unique up to 255; x = 256 reads as 0 again.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x, y, 7, 255));
    return image;
}

QRgb pixelAt(const QImage& image, int x, int y)
{
    // Colours come back premultiplied: white at alpha 128 reads 128 in each channel.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, y);
}
