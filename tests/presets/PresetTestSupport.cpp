/*
 * Support for the preset tests. PresetTree redirects the XDG data variables into a temporary
 * folder and puts the saved values back when it dies, so it has to exist before a browser is made.
 * The fake DSP, router and plugin write into one shared CallLog, which lets a test compare the
 * order of calls across all three. ScriptedDialogs takes the place of the dialog provider and
 * answers from its fields.
 */
#include "PresetTestSupport.h"

#include "engine/core/FourCC.h"
#include "presets/PresetBrowserController.h"
#include "presets/TfxFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

const QString PresetTree::kProduct = QStringLiteral("ZokaTest");

// The old values are read in the initialiser list, before the body overwrites the variables.
PresetTree::PresetTree()
    : m_savedHome(qgetenv("XDG_DATA_HOME")), m_savedDirs(qgetenv("XDG_DATA_DIRS"))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    QDir(m_dir.path()).mkpath(QStringLiteral("share"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/home")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.path() + QStringLiteral("/share")));
}

// This body runs before m_dir is destroyed, so the variables are put back before the temporary
// folder is removed.
PresetTree::~PresetTree()
{
    qputenv("XDG_DATA_HOME", m_savedHome);
    qputenv("XDG_DATA_DIRS", m_savedDirs);
}

QString PresetTree::factoryFolder() const
{
    return m_dir.path() + QStringLiteral("/share/Noxtone/") + kProduct + QStringLiteral("/Presets/");
}

QString PresetTree::userFolder() const
{
    return m_dir.path() + QStringLiteral("/home/Noxtone/") + kProduct + QStringLiteral("/User/");
}

// Writes a single byte, enough for tests that look at names and places but no readable setting. An
// existing file is overwritten.
void PresetTree::touch(const QString& folder, const QString& relativePath)
{
    const QString path = folder + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
}

// An empty chunk adds no block at all, so a test can produce a setting that holds parameters
// alone.
bool writeSetting(const QString& path, const std::vector<float>& parameters, const QByteArray& chunk)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    noxTfxWriter writer(PresetBrowserController::kProductCode);
    noxTfxData data;
    data.parameters = parameters;
    if (!chunk.isEmpty())
        data.blocks[writer.manufacturer] = std::vector<char>(chunk.begin(), chunk.end());
    return writer.write(data, path.toUtf8().constData());
}

QString fourccText(int id)
{
    // The highest byte comes first: 0x63686E6B becomes "chnk". The array has no terminator, hence
    // the explicit length of 4 below.
    const char text[] = {char((id >> 24) & 0xFF), char((id >> 16) & 0xFF), char((id >> 8) & 0xFF), char(id & 0xFF)};
    return QString::fromLatin1(text, 4);
}

bool FakeDSP::setData(int id, const void* data, int length)
{
    if (id == 3001) {
        // The length bounds the search for a terminator, so the data may come with or without one.
        path = QByteArray(static_cast<const char*>(data), int(qstrnlen(static_cast<const char*>(data), uint(length))));
        m_log.entries << QStringLiteral("path ") + QString::fromUtf8(path);
    } else {
        m_log.entries << QStringLiteral("dsp ") + fourccText(id);
    }
    return true;
}

const void* FakeDSP::getData(int id, int* length)
{
    if (id != 3001 || path.isEmpty())
        return nullptr;
    *length = path.size() + 1;
    // The length set above counts the terminating zero that QByteArray keeps behind its data. The
    // pointer leads into path and holds until path changes.
    return path.constData();
}

void FakeRouter::setParameter(int index, float value)
{
    // at() throws on an index outside the count given to the constructor, so a stray index fails
    // the test instead of corrupting memory.
    values.at(std::size_t(index)) = value;
    m_log.entries << QStringLiteral("param %1").arg(index);
}

bool FakeRouter::setData(int id, const void*, int)
{
    m_log.entries << QStringLiteral("router ") + fourccText(id);
    return true;
}

bool FakePlugin::setChunk(int id, const char* data, int size)
{
    chunk = QByteArray(data, size);
    m_log.entries << QStringLiteral("chunk ") + fourccText(id);
    return true;
}

const char* FakePlugin::getChunk(int id, int* size)
{
    *size = 0;
    if (id != nox::fourcc("chnk") || chunk.isEmpty())
        return nullptr;
    // Each call hands out a fresh array and keeps no pointer to it, so releasing it with delete[]
    // falls to the receiver.
    auto* copy = new char[std::size_t(chunk.size())];
    std::memcpy(copy, chunk.constData(), std::size_t(chunk.size()));
    *size = chunk.size();
    return copy;
}

// The previous provider is kept and reinstated by the destructor, so nested instances must end in
// reverse order.
ScriptedDialogs::ScriptedDialogs() : m_previous(setDialogProvider(this)) {}

ScriptedDialogs::~ScriptedDialogs()
{
    setDialogProvider(m_previous);
}

QString ScriptedDialogs::getSaveFileName(QWidget*, const QString&, const QString& directory, const QString&,
                                         QFileDialog::Options)
{
    ++saveDialogs;
    lastSaveDirectory = directory;
    // Unless a test sets saveName this is a null string, which is also what Qt's dialog returns on
    // cancel.
    return saveName;
}

QMessageBox::StandardButton ScriptedDialogs::question(QWidget*, const QString&, const QString&,
                                                      QMessageBox::StandardButtons, QMessageBox::StandardButton)
{
    ++questions;
    return answer;
}

void ScriptedDialogs::warning(QWidget*, const QString&, const QString&)
{
    ++warnings;
}

// GoogleTest finds this overload by the type of its argument, so it has to be declared in the
// namespace of QString.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
