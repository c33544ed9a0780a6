// The serial port on QSerialPort (Linux and other Unix systems).

#include "vacommbackend.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

namespace {

class SerialPortBackend final : public VaCommBackend {
public:
    SerialPortBackend(QObject *owner, Events events) : m_events(std::move(events)) {
        QObject::connect(&m_port, &QSerialPort::readyRead, owner,
                         [this] { m_events.received(m_port.readAll()); });
        QObject::connect(&m_port, &QSerialPort::errorOccurred, owner,
                         [this](QSerialPort::SerialPortError error) { onError(error); });
    }

    ~SerialPortBackend() override {
        m_port.disconnect();
        if (m_port.isOpen())
            m_port.close();
    }

    QString open(const QString &device, const LineSettings &settings) override {
        m_port.setPortName(device);
        m_port.setBaudRate(settings.baudrate);
        m_port.setDataBits(QSerialPort::Data8);
        m_port.setParity(settings.parity == Parity::None  ? QSerialPort::NoParity
                         : settings.parity == Parity::Odd ? QSerialPort::OddParity
                                                          : QSerialPort::EvenParity);
        m_port.setStopBits(settings.stopbits == StopBits::One ? QSerialPort::OneStop : QSerialPort::TwoStop);
        // QSerialPort has no output flow control by DSR; the hardware handshake is CTS/RTS.
        m_port.setFlowControl(settings.outCtsFlow ? QSerialPort::HardwareControl
                                                  : QSerialPort::NoFlowControl);
        if (!m_port.open(QIODevice::ReadWrite)) {
            const QString why = m_port.errorString();
            m_port.clearError();
            return why.isEmpty() ? QStringLiteral("Unknown error") : why;
        }
        // DTR and RTS are held inactive. A device without modem lines (a pseudo-terminal) refuses this; that
        // is not an error for us, the lines are simply absent.
        m_port.setDataTerminalReady(false);
        if (!settings.outCtsFlow)
            m_port.setRequestToSend(false);
        m_port.clearError();
        return {};
    }

    void close() override {
        m_port.close();
        m_port.clearError();
    }

    bool isOpen() const override { return m_port.isOpen(); }
    qint64 bytesToWrite() const override { return m_port.bytesToWrite(); }
    void waitForBytesWritten(int ms) override { m_port.waitForBytesWritten(ms); }

    void write(const QByteArray &bytes) override {
        m_port.write(bytes);
        m_port.flush();
    }

    void purgeOutput() override { m_port.clear(QSerialPort::Output); }

    // QSerialPort raises readyRead inside the wait, whose handler delivers the bytes.
    void waitForReceived(int ms) override {
        QElapsedTimer waited;
        waited.start();
        if (m_port.waitForReadyRead(ms))
            return;
        if (m_port.error() == QSerialPort::TimeoutError) {
            m_port.clearError();
            return;
        }
        // A port in error (a device gone, told through errorOccurred) answers at once: the rest of the time
        // passes without spinning.
        if (const qint64 left = ms - waited.elapsed(); left > 0)
            QThread::msleep(static_cast<unsigned long>(left));
    }

private:
    void onError(QSerialPort::SerialPortError error) {
        const bool deviceGone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                                error == QSerialPort::WriteError;
        if (!deviceGone || !m_port.isOpen())
            return;
        const QString what =
            error == QSerialPort::ResourceError ? QStringLiteral("the device was removed or hung up")
            : error == QSerialPort::ReadError   ? QStringLiteral("reading from the device failed")
                                                : QStringLiteral("writing to the device failed");
        m_events.gone(QStringLiteral("%1 (%2)").arg(what, m_port.errorString()));
    }

    Events m_events;
    QSerialPort m_port;
};

} // namespace

std::unique_ptr<VaCommBackend> makeVaCommBackend(QObject *owner, VaCommBackend::Events events) {
    return std::make_unique<SerialPortBackend>(owner, std::move(events));
}
