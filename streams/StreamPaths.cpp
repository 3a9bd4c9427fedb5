/*
 * Applies the path rules to text alone, without asking the disc or a mount whether anything
 * exists.
 */
#include "streams/StreamPaths.h"

#include <QStringList>

namespace streams {

InsidePath normaliseInsidePath(const QString& path)
{
    InsidePath result;
    result.trailingSlash = path.endsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Leaves valid false and path empty: "a/../b" gives "b", but "a/../../b" stops at its
            // second "..".
            if (parts.isEmpty())
                return result;
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    result.valid = true;
    result.path = parts.join(QLatin1Char('/'));
    return result;
}

QString normaliseStreamPath(const QString& path)
{
    QString result = path;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

bool startsWithAtSeparator(const QString& path, const QString& prefix, Qt::CaseSensitivity cs)
{
    if (prefix.isEmpty() || !path.startsWith(prefix, cs))
        return false;
    // The size test must come before at(), which needs an index inside path. "D:/Kits" matches
    // "D:/Kits/a" but not "D:/Kits2".
    return prefix.endsWith(QLatin1Char('/')) || path.size() == prefix.size()
        || path.at(prefix.size()) == QLatin1Char('/');
}

} // namespace streams
