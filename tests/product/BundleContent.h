#pragma once
// The content the in-process plug-in bundle plays. The bundle's library stays
// loaded for the whole test process and keeps the first archive one of its
// instances mounted, so every in-process instance of it names this one.
#include "tools/contentbuilder/ContentArchive.h"

#include <QDir>
#include <QSettings>
#include <QString>

#include <string>

namespace producttest {

// The content builder's archive in a folder of its own, named by the user
// setting the product reads, so the tests' own archive stays as it is.
class BundleContent
{
public:
    // Without content the setting names a folder that holds no archive.
    explicit BundleContent(bool withArchive = true)
    {
        // Under the test's own home: test processes running side by side
        // each write their own archive.
        const QString folder = QDir::homePath() + (withArchive ? QStringLiteral("/zoka-bundle-content")
                                                                : QStringLiteral("/zoka-no-content"));
        QDir().mkpath(folder);
        std::string log;
        ok = !withArchive || contentbuilder::writeArchive(folder.toStdString(), log);
        settings().setValue(QStringLiteral("Content"), folder);
    }
    ~BundleContent() { settings().remove(QStringLiteral("Content")); }
    // The names the plug-in's init object gives the application.
    static QSettings settings()
    {
        return QSettings(QSettings::UserScope, QStringLiteral("Noxworks"), QStringLiteral("Zoka"));
    }
    bool ok = false;
};

} // namespace producttest
