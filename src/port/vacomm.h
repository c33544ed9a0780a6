#pragma once

#include "portstatus.h"
#include "timings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class VaCommBackend;

// The serial port to the adapter. Line settings given while the port is closed are only recorded and open()
// applies them; open() is exclusive and throws on failure; close() raises closed() and then returns after the
// close wait; writes on a closed port do nothing; writes wait for room in a bounded output queue and throw
// EVaCommError when it stays full. Received bytes arrive through received() on the owner's thread.
//
// The system's serial port is a backend of the platform's own (vacomm_unix.cpp, vacomm_win.cpp); what the
// contract above says is kept here, once for all of them.
class VaComm : public QObject {
    Q_OBJECT
public:
    VaComm(const Timings &timings, const QString &portMapDir, QObject *parent = nullptr);
    ~VaComm() override; // closes an open port without raising closed()

    // Records the settings for the next open(); throws EVaCommError while the port is open.
    void setSettings(const LineSettings &settings);
    const LineSettings &settings() const { return m_settings; }

    void open();  // throws EPortOpenError (saying why) when the device cannot be opened or configured
    void close(); // no-op when closed
    bool isOpen() const;

    void writeChar(char c);
    void writeText(const QByteArray &text);
    void purgeWrite();
    // Waits up to ms for received bytes without running the event loop; what came is raised through
    // received() before it returns. A closed port just waits.
    void waitReceived(int ms);

    QString devicePath() const;

signals:
    void received(const QByteArray &bytes);
    void closed();
    // The device went away while open (unplugged, hung up). Raised once per opening, from the event loop;
    // the port is still open then, and the owner closes it through its normal path.
    void lost(const QString &reason);

private:
    void ensureRoom(qint64 bytes);
    void deviceGone(const QString &reason);

    Timings m_timings;
    QString m_portMapDir;
    LineSettings m_settings;
    std::unique_ptr<VaCommBackend> m_backend;
    bool m_lostRaised = false;
    quint64 m_opening = 0; // counts the openings, so that a late notice of a past one is dropped
};
