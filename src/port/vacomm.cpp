#include "vacomm.h"

#include "errors.h"
#include "openfailure.h"
#include "portmap.h"

#include <QDeadlineTimer>
#include <QThread>

VaComm::VaComm(const Timings &timings, const QString &portMapDir, QObject *parent)
    : QObject(parent), m_timings(timings), m_portMapDir(portMapDir) {
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
        const QByteArray bytes = m_port.readAll();
        if (!bytes.isEmpty())
            emit received(bytes);
    });
    connect(&m_port, &QSerialPort::errorOccurred, this, &VaComm::onError);
}

VaComm::~VaComm() {
    m_port.disconnect(this);
    if (m_port.isOpen())
        m_port.close();
}

void VaComm::setSettings(const LineSettings &settings) {
    if (m_port.isOpen())
        throw EVaCommError("The port is already open.");
    m_settings = settings;
}

QString VaComm::devicePath() const {
    return m_settings.device.isEmpty() ? devicePathFor(m_settings.portNum, m_portMapDir) : m_settings.device;
}

void VaComm::open() {
    if (m_port.isOpen())
        throw EVaCommError("The port is already open.");
    m_port.setPortName(devicePath());
    m_port.setBaudRate(m_settings.baudrate);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(m_settings.parity == Parity::None  ? QSerialPort::NoParity
                     : m_settings.parity == Parity::Odd ? QSerialPort::OddParity
                                                        : QSerialPort::EvenParity);
    m_port.setStopBits(m_settings.stopbits == StopBits::One ? QSerialPort::OneStop : QSerialPort::TwoStop);
    // QSerialPort has no output flow control by DSR; the hardware handshake is CTS/RTS.
    m_port.setFlowControl(m_settings.outCtsFlow ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QString why = openFailureReason(devicePath(), m_port.errorString(), m_portMapDir);
        m_port.clearError();
        throw EPortOpenError(why.toStdString());
    }
    // DTR and RTS are held inactive. A device without modem lines (a pseudo-terminal) refuses this; that is
    // not an error for us, the lines are simply absent.
    m_port.setDataTerminalReady(false);
    if (!m_settings.outCtsFlow)
        m_port.setRequestToSend(false);
    m_port.clearError();
    m_lostRaised = false;
}

void VaComm::close() {
    if (!m_port.isOpen())
        return;
    m_port.close();
    m_port.clearError();
    emit closed();
    QThread::msleep(static_cast<unsigned long>(m_timings.closeWaitMs));
}

void VaComm::ensureRoom(qint64 bytes) {
    if (m_port.bytesToWrite() + bytes <= m_timings.outputQueueBytes)
        return;
    QDeadlineTimer deadline(m_timings.writeTimeoutMs);
    while (m_port.isOpen() && m_port.bytesToWrite() + bytes > m_timings.outputQueueBytes &&
           !deadline.hasExpired())
        m_port.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    if (m_port.isOpen() && m_port.bytesToWrite() + bytes > m_timings.outputQueueBytes)
        throw EVaCommError("Output buffer is full. Please check comm status.");
}

void VaComm::writeChar(char c) {
    writeText(QByteArray(1, c));
}

void VaComm::writeText(const QByteArray &text) {
    if (!m_port.isOpen() || text.isEmpty())
        return;
    ensureRoom(text.size());
    if (!m_port.isOpen())
        return;
    m_port.write(text);
    // Hand the bytes to the driver now: the caller may block the thread (command pacing), and the bytes must
    // leave with the pacing, not when the event loop next runs.
    m_port.flush();
}

void VaComm::purgeWrite() {
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Output);
}

void VaComm::onError(QSerialPort::SerialPortError error) {
    const bool deviceGone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                            error == QSerialPort::WriteError;
    if (!deviceGone || !m_port.isOpen() || m_lostRaised)
        return;
    // The port reports these in a storm while it stays open; raise one notice, after the port's own handler
    // has returned, and let the owner close the port through its normal path.
    m_lostRaised = true;
    const QString what = error == QSerialPort::ResourceError
                             ? QStringLiteral("the device was removed or hung up")
                         : error == QSerialPort::ReadError ? QStringLiteral("reading from the device failed")
                                                           : QStringLiteral("writing to the device failed");
    const QString reason = QStringLiteral("%1 (%2)").arg(what, m_port.errorString());
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (m_port.isOpen())
                emit lost(reason);
        },
        Qt::QueuedConnection);
}
