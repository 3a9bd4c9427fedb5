#pragma once
// Runs one of the project's tools (or a host's) as a child process for the
// tests that check a built bundle or tool from outside, and hands back how it
// ended and what it printed, standard output and error merged.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

namespace testsupport {

struct ProcessResult
{
    int exitCode = -1;
    bool crashed = true; // also when it did not start or did not end in time
    std::string output;

    // Ran to its end by itself with exit code 0.
    bool succeeded() const { return !crashed && exitCode == 0; }
};

// The test's own environment with "NAME=value" settings put over it.
inline QProcessEnvironment environmentWith(const QStringList& settings,
                                           QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    for (const QString& entry : settings)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    return environment;
}

// The test's own environment for a process run as a new user whose home is
// the given folder: every per-user folder is then found below it.
inline QProcessEnvironment environmentInHome(const QString& home,
                                             QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    environment.insert(QStringLiteral("HOME"), home);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_DIRS",
                             "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// Waits for the end at most timeoutMs; a process still running then is
// killed and counts as crashed.
inline ProcessResult runProcess(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                                int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(10000))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        result.output = process.readAll().toStdString();
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAll().toStdString();
    return result;
}

inline ProcessResult runProcess(const QString& program, const QStringList& arguments, const QStringList& settings,
                                int timeoutMs = 120000)
{
    return runProcess(program, arguments, environmentWith(settings), timeoutMs);
}

} // namespace testsupport
