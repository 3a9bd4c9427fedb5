#pragma once
// A preset tree in a temporary folder: the generic data locations point into
// it while the fixture lives, so the browser finds its factory presets in the
// shared data folder and keeps the user's presets in the user's data folder.
#include "engine/core/DSPInterfaces.h"
#include "gui/Dialogs.h"
#include "shell/Plugin.h"
#include "shell/Router.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ostream>
#include <vector>

class PresetTree
{
public:
    static const QString kProduct;

    PresetTree();
    ~PresetTree();
    PresetTree(const PresetTree&) = delete;
    PresetTree& operator=(const PresetTree&) = delete;

    // <shared data>/Noxtone/<product>/Presets/, made on demand.
    QString factoryFolder() const;
    // <user data>/Noxtone/<product>/User/ (the browser makes it).
    QString userFolder() const;
    QString root() const { return m_dir.path(); }

    // Makes an empty file (and its folders) below `folder`.
    void touch(const QString& folder, const QString& relativePath);

private:
    QTemporaryDir m_dir;
    QByteArray m_savedHome;
    QByteArray m_savedDirs;
};

// Writes a setting file of the product's code.
bool writeSetting(const QString& path, const std::vector<float>& parameters, const QByteArray& chunk);

// Everything the controller touches, recorded in one log so that order shows.
struct CallLog
{
    QStringList entries;
};

class FakeDSP : public noxPlugin::IDSPParentInterface
{
public:
    explicit FakeDSP(CallLog& log) : m_log(log) {}
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    int getStateChunkId(int) override { return 0; }
    void childParameterChanged(noxPlugin::IDSPInterface*, int, float) override {}
    void childEvent(noxPlugin::IDSPInterface*, int) override {}

    QByteArray path;

private:
    CallLog& m_log;
};

class FakeRouter : public Router
{
public:
    explicit FakeRouter(CallLog& log, int count) : m_log(log), values(std::size_t(count), 0.0f) {}
    int getParameterCount(bool) override { return static_cast<int>(values.size()); }
    void setParameter(int index, float value) override;
    float getParameter(int index) override { return values.at(std::size_t(index)); }
    void sendAllParameters() override { m_log.entries << QStringLiteral("sendAll"); }
    bool setData(int id, const void* data, int length) override;

private:
    CallLog& m_log;

public:
    std::vector<float> values;
};

class FakePlugin : public noxPlugin::CPlugin
{
public:
    explicit FakePlugin(CallLog& log) : m_log(log) {}
    void release() override {}
    void idle() override {}
    void editorIdle() override {}
    bool setChunk(int id, const char* data, int size) override;
    const char* getChunk(int id, int* size) override;

    QByteArray chunk;

private:
    CallLog& m_log;
};

// Answers dialogs from a script; installed while it lives.
class ScriptedDialogs : public DialogProvider
{
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;
    QString getSaveFileName(QWidget*, const QString& caption, const QString& directory, const QString&,
                            QFileDialog::Options) override;
    QString getExistingDirectory(QWidget*, const QString&, const QString&) override { return {}; }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override;
    void warning(QWidget*, const QString& title, const QString& text) override;

    QString saveName;                                     // answer of the save dialog
    QMessageBox::StandardButton answer = QMessageBox::Yes; // answer of every question
    QString lastSaveDirectory;
    int saveDialogs = 0;
    int questions = 0;
    int warnings = 0;

private:
    DialogProvider* m_previous;
};

QString fourccText(int id);

// Readable test output for Qt strings.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& list, std::ostream* out);
