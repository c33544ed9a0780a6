#pragma once

// A provision run as a front end asks for it, in the user's own words (options or fields), and the same run
// checked in full before anything is sent: what the command line and the station board share.

#include "module.h"
#include "portstatus.h"
#include "provisionrecord.h"
#include "station.h"
#include "timings.h"
#include "unitrecord.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The PC side's line settings as words: "19200", "none", "1"; empty for the default.
struct LineWords {
    QString module; // "rs232", "hc05", ..., "auto"; empty: the RS-232 adapter
    QString speed;  // or "auto": each of the module's usual speeds in turn
    QString parity;
    QString stop;
    bool flow = false;
};

struct ProvisionSetup {
    QString profile; // the profile file
    QString ports;   // "COM3,COM4", "/dev/ttyUSB0", "socket:<location>", or "auto"
    QString name;    // the name pattern
    QString record;  // the record file
    QString first;   // the counter's first value; empty: 1
    QString pins;    // a PIN file, or empty
    bool pinsChangedOk = false;
    QString pinRandom; // digits of a random PIN, or empty
    bool pinRandomShort = false;
    bool recordPins = false;
    bool once = false;
    bool breakLock = false; // remove the record's lock file first, whoever holds it
    QString wait;           // seconds, or empty: as long as it takes
    bool reprovision = false;
    QStringList allowEmpty;
    QString labels;           // the labels' folder, or empty: no labels
    bool labelsAsked = false; // --labels was given (with a folder or, wrongly, without)
    QString labelSize;        // "WxH" in millimetres, or empty: the default
    bool labelPin = false;
    QString portMap; // the port map folder; empty: the system's
    LineWords line;
};

// The options of a provision run (besides --port-map and the line settings), as both front ends take them.
QList<QCommandLineOption> provisionOptions();
// The PC-side line settings' options: --speed, --parity, --stop, --flow.
QList<QCommandLineOption> lineSettingOptions();
// The setup that a parser holds after provisionOptions(), lineSettingOptions() and --port-map; profile is the
// positional argument.
ProvisionSetup setupFromParser(const QCommandLineParser &parser, const QString &profile);

// What may name a port: a COM number or a device path, and for a provision run's stations also
// "socket:<location>".
enum class PortNaming { Port, PortOrSocket };
// The line settings' words as a parser holds them after lineSettingOptions().
LineWords lineWordsFromParser(const QCommandLineParser &parser);

// The module family the words name; none for "auto" (found by detection). Throws SetupError for a word that
// names none.
std::optional<Module> moduleFor(const LineWords &words);
// The speeds to try in turn for --speed auto, the module's usual one first (an HC-05 in AT mode: 38400);
// empty when a speed is given.
QList<int> speedsToTry(const LineWords &words);

// A port's settings from the words (without --speed, the module's usual speed); throws SetupError naming what
// is wrong.
LineSettings lineSettingsFor(const QString &port, const LineWords &words,
                             PortNaming naming = PortNaming::Port);

// A run checked in full: every station with its settings, the plan they share and the record they write.
// The record is made when missing.
struct PreparedRun {
    std::unique_ptr<ProvisionPlan> plan;
    std::unique_ptr<UnitRecord> record;
    bool recordReached = true; // a database record answered at the start (the stations wait for it otherwise)
    QStringList ports;
    QList<LineSettings> settings;
    std::optional<LockHolder> brokenLock; // the record's lock that --break-lock removed
};

// Throws SetupError (nothing was sent): a usage, profile, pattern, PIN file or record error, or no port.
PreparedRun prepareRun(const ProvisionSetup &setup, const Timings &timings, const QString &defaultPortMapDir);
