/*
 * Builds the folders and files the stream tests work on and captures Qt's messages while they run.
 * The folders hang below one temporary root that is created on first use and shared through a
 * function-local static. A collector object puts itself in a global pointer and installs a message
 * handler that feeds it, so it must exist before the code whose messages a test wants to see. The
 * reading helpers turn failures into marker strings or empty lists, so a test can compare results
 * without checking pointers first.
 */
#include "StreamTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace streamtest {

namespace {

QTemporaryDir& temporaryRoot()
{
    // Under the test run's fresh home, so nothing is left behind.
    static QTemporaryDir root(QDir::homePath() + QStringLiteral("/streams-XXXXXX"));
    return root;
}

MessageLog* g_log = nullptr;
std::mutex g_logLock;

void collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Qt may call the handler from any thread, so the lock covers both the pointer test and the
    // append.
    std::lock_guard<std::mutex> guard(g_logLock);
    if (g_log)
        g_log->add(QString::number(type) + QLatin1Char(' ') + text);
}

} // namespace

const std::string& archiveFolder()
{
    // The static's initializer runs the script on the first call only; later calls return the same
    // path, even if the script failed.
    static const std::string folder = [] {
        const QString path = temporaryRoot().path() + QStringLiteral("/archives");
        QDir().mkpath(path);
        const int result = QProcess::execute(QStringLiteral("python3"),
                                             {QStringLiteral(ZOKA_STREAMS_ARCHIVE_SCRIPT), path});
        EXPECT_EQ(result, 0) << "make_archives.py failed";
        return path.toStdString();
    }();
    return folder;
}

std::string freshFolder(const std::string& label)
{
    static int counter = 0;
    const QString path = temporaryRoot().path() + QStringLiteral("/%1-%2").arg(QString::fromStdString(label)).arg(++counter);
    QDir().mkpath(path);
    return path.toStdString();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string expectedContent(const std::string& pathInside)
{
    return "content of " + pathInside + "\n";
}

MessageLog::MessageLog()
{
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log = this;
    m_previous = qInstallMessageHandler(collect);
}

MessageLog::~MessageLog()
{
    // The old handler goes back first, so new messages no longer reach collect while the pointer
    // is being cleared.
    qInstallMessageHandler(m_previous);
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log = nullptr;
}

bool MessageLog::contains(QtMsgType type, const QString& text) const
{
    // The space ends the number, so type 1 cannot match a line of type 10.
    const QString prefix = QString::number(type) + QLatin1Char(' ');
    for (const QString& line : m_lines) {
        if (line.startsWith(prefix) && line.contains(text))
            return true;
    }
    return false;
}

std::unique_ptr<CStreamObject> open(const std::string& path, bool physical)
{
    return std::unique_ptr<CStreamObject>(CStreamManager::instance()->open(path, physical));
}

std::string readAll(CStream* stream)
{
    if (!stream || !stream->open(false))
        return "<unopened>";
    // A negative size becomes an empty buffer instead of a huge unsigned length.
    std::string bytes(static_cast<size_t>(std::max(0, stream->size())), '\0');
    const int32_t got = stream->read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream->close();
    if (got < 0)
        return "<unread>";
    // A short read shrinks the result to the bytes really delivered.
    bytes.resize(static_cast<size_t>(got));
    return bytes;
}

std::vector<std::string> listFilesBelow(CStreamDirectory* folder)
{
    std::vector<std::string> paths;
    if (!folder)
        return paths;
    for (CInfo* entry : folder->entries()) {
        std::unique_ptr<CStreamObject> object(entry->open());
        if (auto* sub = dynamic_cast<CStreamDirectory*>(object.get())) {
            for (const std::string& path : listFilesBelow(sub))
                paths.push_back(path);
        } else {
            paths.push_back(entry->entryPath());
        }
    }
    return paths;
}

std::string uniqueMountName(const std::string& stem)
{
    static int counter = 0;
    return "$" + stem + std::to_string(++counter);
}

} // namespace streamtest
