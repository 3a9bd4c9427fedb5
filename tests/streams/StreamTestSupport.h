#pragma once
// Shared helpers of the stream tests: a temporary folder with archives made by
// independent tools, captured Qt messages and small readers.
#include "streams/StreamManager.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <string>
#include <vector>

namespace streamtest {

// Folder holding the archives written by make_archives.py (made once).
const std::string& archiveFolder();

// A fresh folder for one test, removed with the process's temporary home.
std::string freshFolder(const std::string& label);

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// What make_archives.py stores in the file at path.
std::string expectedContent(const std::string& pathInside);

// Collects Qt messages while it exists and keeps them off the console.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    bool contains(QtMsgType type, const QString& text) const;
    const QStringList& lines() const { return m_lines; }
    void add(const QString& line) { m_lines.append(line); }

private:
    QStringList m_lines;
    QtMessageHandler m_previous;
};

std::unique_ptr<CStreamObject> open(const std::string& path, bool physical = false);

// Opens for reading and reads everything; "<unopened>" when that fails.
std::string readAll(CStream* stream);

// Entry paths of every file below folder, folders walked depth first.
std::vector<std::string> listFilesBelow(CStreamDirectory* folder);

// A mount name no other test uses.
std::string uniqueMountName(const std::string& stem);

} // namespace streamtest
