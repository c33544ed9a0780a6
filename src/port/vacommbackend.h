#pragma once

#include "portstatus.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QObject;

// What VaComm needs of the system's serial port. Each platform's file makes one (makeVaCommBackend); VaComm
// keeps its contract on top (closed() and the close wait, the bounded output queue, one lost() per opening).
class VaCommBackend {
public:
    struct Events {
        // Bytes read from the device, on the owner's thread.
        std::function<void(const QByteArray &)> received;
        // The device went away (unplugged, hung up), on the owner's thread; may come more than once.
        std::function<void(const QString &reason)> gone;
    };

    virtual ~VaCommBackend() = default;

    // Opens the device exclusively with the settings: 8 data bits, the parity and stop bits given, DTR and
    // RTS held inactive, the CTS/RTS handshake when settings.outCtsFlow. Returns the system's words for a
    // failure, empty on success; a failed open leaves the port closed.
    virtual QString open(const QString &device, const LineSettings &settings) = 0;
    virtual void close() = 0; // drops what was not written yet
    virtual bool isOpen() const = 0;

    virtual qint64 bytesToWrite() const = 0;
    // Waits up to ms for some of the output to leave (or the port to close or fail).
    virtual void waitForBytesWritten(int ms) = 0;
    // Queues the bytes and hands them to the device now, without waiting for them to leave.
    virtual void write(const QByteArray &bytes) = 0;
    virtual void purgeOutput() = 0;
    // Waits up to ms for bytes from the device, without running the event loop, and delivers what came
    // through events.received before it returns (on the owner's thread), in order with every other delivery.
    virtual void waitForReceived(int ms) = 0;
};

// The platform's backend; events are delivered through owner's thread.
std::unique_ptr<VaCommBackend> makeVaCommBackend(QObject *owner, VaCommBackend::Events events);

// What makes the backend of each VaComm made from now on. Tests put in a backend of their own (one that
// misbehaves as a device does); an empty maker restores the platform's.
using VaCommBackendMaker =
    std::function<std::unique_ptr<VaCommBackend>(QObject *owner, VaCommBackend::Events)>;
void setVaCommBackendMaker(VaCommBackendMaker maker);
