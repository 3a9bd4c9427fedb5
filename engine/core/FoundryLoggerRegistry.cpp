/*
 * Looks up a logger's prefix text in the user's settings and creates a console stream only where
 * one is set.
 */
#include "engine/core/FoundryLoggerRegistry.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>

namespace {
const char* const kOrganisation = "Noxworks";
}

CFoundryLoggerRegistry::CFoundryLoggerRegistry()
{
    recreateStreams();
}

nox::IDebugStream* CFoundryLoggerRegistry::createStream(nox::LoggerKey key)
{
    // The application name selects the settings store, so it has to be set before the registry is
    // constructed.
    QSettings settings(QSettings::UserScope, QString::fromLatin1(kOrganisation),
                       QCoreApplication::applicationName());
    const QString settingKey = QStringLiteral("log/") + QString::fromStdString(nox::loggerName(key));
    const QString text = settings.value(settingKey).toString();
    if (text.isEmpty())
        return nullptr;
    return new nox::ConsoleOutputStream("[" + text.toStdString() + "] ");
}
