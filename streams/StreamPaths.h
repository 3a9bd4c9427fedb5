#pragma once
// Path rules shared by the manager and the mounts.
#include <QString>

#include <string>

namespace streams {

inline QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

inline std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// A path inside a mount with "." and ".." resolved and empty parts dropped.
struct InsidePath
{
    bool valid = false;       // false when ".." climbs above the mount's top
    QString path;             // parts joined by '/', no leading or trailing '/'
    bool trailingSlash = false; // the given path ended with '/'
};

InsidePath normaliseInsidePath(const QString& path);

// Backslashes become '/', then one trailing '/' is dropped.
QString normaliseStreamPath(const QString& path);

// Whether path begins with prefix and the prefix ends at a separator: the
// prefix ends with '/', or path ends there or goes on with '/'.
bool startsWithAtSeparator(const QString& path, const QString& prefix, Qt::CaseSensitivity cs);

} // namespace streams
