#pragma once

// What the board's setup shows and checks without a widget: the stations to choose from, a profile's values
// as the operator reads them, and the fields a run needs before the full check of prepareRun().

#include "portdiscovery.h"
#include "provisionsetup.h"

#include <QList>
#include <QString>
#include <QStringList>

// A port the operator may tick as a station: a COM number that opens a device, a detected device that no
// COM number opens, or a USB socket ("socket:<location>") with a device in it.
struct StationChoice {
    QString port;        // "COM3", or "/dev/ttyUSB4" (Windows: "COM7")
    QString description; // what is behind it, as the system knows it
    bool removable = false;
};

// The stations to choose from: the COM numbers that open a device (in order), then the removable devices no
// COM number opens, then the sockets the devices are in.
QList<StationChoice> stationChoices(const QString &portMapDir, const QList<SerialDevice> &devices);

// The USB socket a station's port is in now, as people read it ("USB 2.4"); for a socket's station, its
// socket's; empty where none is known.
QString socketLabelOf(const QString &station, const QString &portMapDir, const QList<SerialDevice> &devices);

// The ports a --ports value names among the choices (auto: every removable one; a socket as the system
// compares locations); a port named that is not among them is returned in missing, in the order given.
QStringList portsToTick(const QString &spec, const QList<StationChoice> &choices, QStringList *missing);

// A profile file as the setup shows it: its values one per line ("name: CAB", "pin: ****"), and its hash as
// the record's profile column holds it; or why it can't be used.
struct ProfileSummary {
    QStringList values;
    QString hash; // the first 12 hex digits of the file's SHA-256
    QString error;
};
ProfileSummary summarizeProfile(const QString &path);

// What the operator has left out, in the board's own words ("Tick at least one station."), or empty; the rest
// is prepareRun()'s to say.
QString missingField(const ProvisionSetup &setup);
