#include "vacomm.h"

#include "openfailure.h"
#include "porterrors.h"
#include "portmap.h"
#include "vacommbackend.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

VaCommBackendMaker &backendMaker() {
    static VaCommBackendMaker maker;
    return maker;
}

} // namespace

void setVaCommBackendMaker(VaCommBackendMaker maker) {
    backendMaker() = std::move(maker);
}

VaComm::VaComm(const Timings &timings, const QString &portMapDir, QObject *parent)
    : QObject(parent), m_timings(timings), m_portMapDir(portMapDir) {
    const VaCommBackendMaker &make = backendMaker() ? backendMaker() : makeVaCommBackend;
    m_backend = make(this, {[this](const QByteArray &bytes) {
                                if (!bytes.isEmpty())
                                    emit received(bytes);
                            },
                            [this](const QString &reason) { deviceGone(reason); }});
}

VaComm::~VaComm() {
    // The backend closes the port as it goes; nothing of it may reach this object afterwards.
    m_backend.reset();
}

bool VaComm::isOpen() const {
    return m_backend->isOpen();
}

void VaComm::setSettings(const LineSettings &settings) {
    if (isOpen())
        throw EVaCommError("The port is already open.");
    m_settings = settings;
}

QString VaComm::devicePath() const {
    return m_settings.device.isEmpty() ? devicePathFor(m_settings.portNum, m_portMapDir) : m_settings.device;
}

void VaComm::open() {
    if (isOpen())
        throw EVaCommError("The port is already open.");
    const QString device = devicePath();
    const QString failure = m_backend->open(device, m_settings);
    if (!failure.isEmpty())
        throw EPortOpenError(openFailureReason(device, failure, m_portMapDir).toStdString());
    m_lostRaised = false;
    ++m_opening;
}

void VaComm::close() {
    if (!isOpen())
        return;
    m_backend->close();
    emit closed();
    QThread::msleep(static_cast<unsigned long>(m_timings.closeWaitMs));
}

void VaComm::ensureRoom(qint64 bytes) {
    if (m_backend->bytesToWrite() + bytes <= m_timings.outputQueueBytes)
        return;
    QDeadlineTimer deadline(m_timings.writeTimeoutMs);
    while (isOpen() && m_backend->bytesToWrite() + bytes > m_timings.outputQueueBytes &&
           !deadline.hasExpired())
        m_backend->waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    if (isOpen() && m_backend->bytesToWrite() + bytes > m_timings.outputQueueBytes)
        throw EVaCommError("Output buffer is full. Please check comm status.");
}

void VaComm::writeChar(char c) {
    writeText(QByteArray(1, c));
}

void VaComm::writeText(const QByteArray &text) {
    if (!isOpen() || text.isEmpty())
        return;
    ensureRoom(text.size());
    if (!isOpen())
        return;
    // The bytes go to the driver now: the caller may block the thread (command pacing), and the bytes must
    // leave with the pacing, not when the event loop next runs.
    m_backend->write(text);
}

void VaComm::purgeWrite() {
    if (isOpen())
        m_backend->purgeOutput();
}

void VaComm::waitReceived(int ms) {
    if (ms <= 0)
        return;
    if (isOpen())
        m_backend->waitForReceived(ms);
    else
        QThread::msleep(static_cast<unsigned long>(ms));
}

void VaComm::deviceGone(const QString &reason) {
    if (!isOpen() || m_lostRaised)
        return;
    // A backend may report the failure in a storm while the port stays open; raise one notice, after the
    // backend's own handler has returned, and let the owner close the port through its normal path.
    m_lostRaised = true;
    const quint64 opening = m_opening;
    QMetaObject::invokeMethod(
        this,
        [this, reason, opening] {
            if (isOpen() && m_opening == opening)
                emit lost(reason);
        },
        Qt::QueuedConnection);
}
