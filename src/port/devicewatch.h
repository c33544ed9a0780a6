#pragma once

#include <QObject>
#include <QString>

// Tells when the system's serial devices may have changed: a device came or went. It costs nothing while
// nothing changes (no timer, no polling), and a burst of changes (a device node, then its stable name a
// moment later) is told once, after it settles.
//
// A plain DeviceWatch never says anything by itself: a test makes one and emits changed() to say "the devices
// changed". forSystem() makes the one that listens to the system; its platform's file says how.
class DeviceWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The system's watch. deviceFolder is where device nodes appear, for tests; empty: the system's own
    // (/dev). Where the system announces devices by notifications instead of nodes (Windows), it is unused.
    static DeviceWatch *forSystem(QObject *parent, const QString &deviceFolder = {});

signals:
    void changed();
};
