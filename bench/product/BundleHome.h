/*
 * Constructing the object points the process's home, XDG and Qt platform variables at a temporary
 * directory and then writes the content below it, so it must exist before the bundle is opened and
 * outlive its use.
 */
#pragma once
// Content and factory presets installed in a home of the benchmark's own,
// where the bundle's platform layer finds them.
#include "tools/contentbuilder/ContentArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

struct BundleHome
{
    BundleHome()
    {
        setenv("HOME", home.path().toUtf8().constData(), 1);
        setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const QString runtime = home.path() + "/runtime";
        QDir().mkpath(runtime);
        // The XDG base directory specification requires owner-only access (0700) for the runtime
        // directory.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", runtime.toUtf8().constData(), 1);
        const QString content = home.path() + "/data/Noxtone/Zoka";
        QDir().mkpath(content);
        std::string log;
        // The presets are attempted only once the archive is written; ok stays false if either
        // fails.
        ok = contentbuilder::writeArchive(content.toStdString(), log) &&
             contentbuilder::writeFactoryPresets((content + "/Presets").toStdString(), log);
    }
    QTemporaryDir home;
    bool ok = false;
};
