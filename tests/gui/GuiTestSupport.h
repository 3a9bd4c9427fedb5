#pragma once
// Helpers of the toolkit tests: images drawn here are saved to a temporary
// folder and mounted as resources, so the code under test loads them the way
// it loads the editor's images.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <map>

class TestResources
{
public:
    TestResources();
    ~TestResources();
    // Files to pack, by resource name (relative to ":/").
    void add(const QString& name, const QImage& image);
    // A file of any bytes, stored as they are or compressed by the resource
    // tool.
    void addFile(const QString& name, const QByteArray& bytes, bool compressed = false);
    // Packs and mounts them under ":/"; false when the resource tool failed.
    bool mount();

private:
    QTemporaryDir m_dir;
    std::map<QString, QImage> m_images;
    struct File
    {
        QByteArray bytes;
        bool compressed = false;
    };
    std::map<QString, File> m_files;
    QString m_rccFile;
};

QImage solidImage(int width, int height, QColor colour);
// An image whose pixel (x, y) holds a colour that names it: red x, green y.
QImage coordinateImage(int width, int height);
QRgb pixelAt(const QImage& image, int x, int y);
