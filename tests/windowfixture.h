#pragma once

// The real window against the simulated adapter on a pseudo-terminal, with temporary port map and capture
// folders and boxes answered by the test.

#include "adaptersim.h"
#include "capturefile.h"
#include "devicewatch.h"
#include "dialogs.h"
#include "mainfmt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Answers confirmation boxes from a queue (No when it runs dry) and file choosers from another (cancelled
// when it runs dry), and records every box shown.
class ScriptedDialogs final : public Dialogs {
public:
    QList<bool> answers;
    QStringList fileNames;
    QStringList asked;  // "caption|text" of each confirmation box
    QStringList errors; // text of each error box
    QStringList files;  // caption of each file chooser

    bool askYesNo(QWidget *, const QString &text, const QString &caption) override {
        asked << caption + QLatin1Char('|') + text;
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void showError(QWidget *, const QString &text) override { errors << text; }
    QString askOpenFileName(QWidget *, const QString &caption, const QString &) override {
        return nextFileName(caption);
    }
    QString askSaveFileName(QWidget *, const QString &caption, const QString &) override {
        return nextFileName(caption);
    }

private:
    QString nextFileName(const QString &caption) {
        files << caption;
        return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
    }
};

class WindowFixture {
public:
    // captureFolder: where capture files go; the fixture's own temporary folder when empty.
    explicit WindowFixture(const Timings &timings = Timings::fast(),
                           const CaptureFolder &captureFolder = {}) {
        sim.linkAs(mapDir.path(), 1);
        MainOptions options;
        options.timings = timings;
        options.portMapDir = mapDir.path();
        options.captureDir =
            captureFolder.preferred().isEmpty() ? CaptureFolder(captureDir.path()) : captureFolder;
        options.dialogs = &dialogs;
        // The serial devices the window sees are the test's, never the machine's.
        options.serialDevices = [this] { return devices; };
        options.deviceWatch = &deviceWatch;
        window = std::make_unique<TMainFmt>(options);
        window->show();
    }

    template <typename T> T *child(const char *name) const {
        T *w = window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control named %s", name);
        return w;
    }

    void click(const char *button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }

    // Opens the port with the window's current settings; true when the handshake succeeded.
    bool open() {
        click("btnPort");
        return child<QPushButton>("btnPort")->property("Tag").toInt() == 1;
    }

    QStringList log() const { return window->logText().split(QLatin1Char('\n')); }

    // The log lines without their "[YYYY/MM/DD HH:MM:SS] " stamp, from the given line on.
    QStringList logTexts(qsizetype from = 0) const {
        QStringList out;
        const QStringList lines = log();
        for (qsizetype i = from; i < lines.size(); ++i)
            out << (lines[i].startsWith(QLatin1Char('[')) ? lines[i].mid(22) : lines[i]);
        return out;
    }
    qsizetype logSize() const { return window->logText().isEmpty() ? 0 : log().size(); }

    QString portPanel() const { return child<QLabel>("portPanel")->text(); }
    bool paramButtonsEnabled() const {
        return child<QPushButton>("btnRead")->isEnabled() && child<QPushButton>("btnWrite")->isEnabled();
    }

    // The capture file the n-th connection of today gets in the fixture's folder.
    QString capturePath(int n) const {
        return captureDir.filePath(CaptureFile::fileName(QDate::currentDate(), n));
    }
    static QByteArray fileContent(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir mapDir;
    QTemporaryDir captureDir;
    sim::AdapterSim sim;
    ScriptedDialogs dialogs;
    QList<SerialDevice> devices; // what the window's port box finds when it looks for serial devices
    DeviceWatch deviceWatch;     // emit its changed() to say that the devices changed
    std::unique_ptr<TMainFmt> window;
};
