#include "uCommQtSerial.h"

#include "uDiagnostic.h"
#include "uSerialLock.h"

#include <QDeadlineTimer>
#include <QSerialPort>

#include <algorithm>

TCommQtSerial::TCommQtSerial(int32_t portNumber, bool hardwareFlow, int32_t baudRate)
    : TCommSerial(portNumber, baudRate), mHardwareFlow(hardwareFlow) {
    TMethodTrace trace("TCommQtSerial.Create(int,bool,int)");
    if (portNumber <= 0)
        TDiagnostic::Instance().PreConditionFailed("TCommQtSerial.Create(int,bool,int)", 1);
    if (baudRate < 100)
        TDiagnostic::Instance().PreConditionFailed("TCommQtSerial.Create(int,bool,int)", 2);
    Setup();
}

TCommQtSerial::TCommQtSerial(const std::string& portName, bool hardwareFlow, int32_t baudRate)
    : TCommSerial(portName, baudRate), mHardwareFlow(hardwareFlow) {
    TMethodTrace trace("TCommQtSerial.Create(str,bool,int)");
    if (portName.empty())
        TDiagnostic::Instance().PreConditionFailed("TCommQtSerial.Create(str,bool,int)", 1);
    if (baudRate < 100)
        TDiagnostic::Instance().PreConditionFailed("TCommQtSerial.Create(str,bool,int)", 2);
    Setup();
}

void TCommQtSerial::Setup() {
    mContext = std::make_unique<QObject>();
    mPort = std::make_unique<QSerialPort>();
    mPort->setPortName(QString::fromStdString(PortName));
    QObject::connect(mPort.get(), &QSerialPort::readyRead, mContext.get(), [this]() { PortReadyRead(); });
    QObject::connect(mPort.get(), &QSerialPort::bytesWritten, mContext.get(),
                     [this](qint64) { PortBytesWritten(); });
    QObject::connect(mPort.get(), &QSerialPort::errorOccurred, mContext.get(),
                     [this](QSerialPort::SerialPortError e) { PortError(static_cast<int>(e)); });
}

TCommQtSerial::~TCommQtSerial() {
    TMethodTrace trace("TCommQtSerial.Destroy");
    // Close while the port still exists; the port goes last.
    Disconnect();
    mContext.reset();
    mPort.reset();
}

bool TCommQtSerial::GetIsConnected() {
    return !Disconnecting && mPort && mPort->isOpen();
}

void TCommQtSerial::Connect() {
    TMethodTrace trace("TCommQtSerial.Connect");
    if (mPort->isOpen()) {
        AfterConnect("");
        return;
    }
    mPort->setBaudRate(BaudRate);
    mPort->setDataBits(QSerialPort::Data8);
    mPort->setParity(QSerialPort::NoParity);
    mPort->setStopBits(QSerialPort::OneStop);
    mPort->setFlowControl(mHardwareFlow ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    // The port reports a failed open through its error signal from inside open();
    // PortError leaves that report alone, so the reason is still there to be told.
    mOpening = true;
    const bool opened = mPort->open(QIODevice::ReadWrite);
    mOpening = false;
    if (!opened) {
        const std::string error = OpenErrorText();
        mPort->clearError();
        AfterConnect(error);
        return;
    }
    if (mHardwareFlow)
        mPort->setDataTerminalReady(true); // not every device can; harmless when it fails
    mPort->clearError();
    mOpen = true;
    AfterConnect("");
}

void TCommQtSerial::Disconnect() {
    TMethodTrace trace("TCommQtSerial.Disconnect");
    if (!mPort || !mPort->isOpen()) {
        mOpen = false;
        AfterDisconnect("");
        return;
    }
    Disconnecting = true;
    ClearIO(); // ends a pending write without its event
    mOpen = false;
    mPort->close();
    mPort->clearError();
    AfterDisconnect("");
}

void TCommQtSerial::Purge() {
    if (mPort && mPort->isOpen()) {
        mPort->clear(QSerialPort::AllDirections);
        mPort->readAll(); // whatever Qt had already fetched
        mPort->clearError();
    }
}

void TCommQtSerial::ClearIO() {
    TMethodTrace trace("TCommQtSerial.ClearIO");
    TComm::ClearIO(); // cancels both operations and their timers, then ClearBuffers
}

void TCommQtSerial::ClearBuffers() {
    TMethodTrace trace("TCommQtSerial.ClearBuffers");
    TComm::ClearBuffers();
    Purge();
}

void TCommQtSerial::WriteString(const std::string& bytes, uint32_t timeoutMs) {
    TMethodTrace trace("TCommQtSerial.WriteString(str,card)");
    if (!CheckWritePre("TCommQtSerial.WriteString(str,card)"))
        return;
    // Bytes of an earlier write that timed out are not sent any more.
    if (mPort->bytesToWrite() > 0)
        mPort->clear(QSerialPort::Output);
    BeginWrite(timeoutMs);
    if (bytes.empty()) {
        WriteFinished("");
        return;
    }
    const qint64 n = mPort->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (n < 0) {
        const std::string error = mPort->errorString().toStdString();
        mPort->clearError();
        WriteFinished(error.empty() ? "?" : error);
    }
}

void TCommQtSerial::PortBytesWritten() {
    if (Writing() && mPort->bytesToWrite() == 0)
        WriteFinished("");
}

void TCommQtSerial::AbortWrite() {
    if (mPort && mPort->isOpen())
        mPort->clear(QSerialPort::Output);
}

void TCommQtSerial::WriteStringWait(const std::string& bytes, uint32_t timeoutMs) {
    TMethodTrace trace("TCommQtSerial.WriteStringWait(str,card)");
    if (!CheckWritePre("TCommQtSerial.WriteStringWait(str,card)"))
        return;
    if (mPort->write(bytes.data(), static_cast<qint64>(bytes.size())) < 0) {
        mPort->clearError();
        return;
    }
    QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));
    while (mPort->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!mPort->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            break;
    }
    mPort->clearError();
}

void TCommQtSerial::ReadString(uint32_t timeoutMs) {
    TMethodTrace trace("TCommQtSerial.ReadString(card)");
    if (!CheckReadPre("TCommQtSerial.ReadString(card)"))
        return;
    BeginRead(timeoutMs);
    // A reply already waiting at the port is matched at once.
    const QByteArray waiting = mPort->isOpen() ? mPort->readAll() : QByteArray();
    ReadArrived(std::string_view(waiting.constData(), static_cast<size_t>(waiting.size())));
}

void TCommQtSerial::PortReadyRead() {
    // Also outside a read the bytes are taken: they wait in the receive buffer,
    // which keeps only a bounded number of them (the port's own buffer has no limit).
    if (!mPort->isOpen() || mWaitReading)
        return;
    const QByteArray bytes = mPort->readAll();
    if (bytes.isEmpty() && mPort->error() == QSerialPort::ReadError) {
        const std::string error = mPort->errorString().toStdString();
        mPort->clearError();
        ReadArrived(std::string_view(), error);
        return;
    }
    ReadArrived(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::string TCommQtSerial::OpenErrorText() const {
    // The operating system's reason as the port gives it, with the device it tried.
    std::string text = mPort->errorString().toStdString();
    switch (mPort->error()) {
    case QSerialPort::DeviceNotFoundError:
        if (text.empty() || text == "No error" || text == "Unknown error")
            text = "no such device";
        break;
    case QSerialPort::PermissionError:
        if (text.empty() || text == "No error" || text == "Unknown error")
            text = "permission denied";
#if !defined(_WIN32)
        // One error for two causes: a port held by another program (its lock file,
        // or the device opened exclusively) and a user who may not open the device.
        // Only the second is mended by joining the device's group.
        text = SerialRefusalText(
            ExplainSerialRefusal(PortName.find('/') == std::string::npos ? "/dev/" + PortName : PortName));
#endif
        break;
    case QSerialPort::OpenError:
        if (text.empty() || text == "No error" || text == "Unknown error")
            text = "the device is already open";
        break;
    default:
        if (text.empty() || text == "No error")
            text = "error " + std::to_string(static_cast<int>(mPort->error()));
        break;
    }
#if !defined(_WIN32)
    // A bare name is looked for under /dev: say so, a "COM1" from Windows shows at once.
    if (PortName.find('/') == std::string::npos)
        text += " (/dev/" + PortName + ")";
#endif
    return text;
}

void TCommQtSerial::PortError(int error) {
    TMethodTrace trace("TCommQtSerial.PortError(int)");
    const auto e = static_cast<QSerialPort::SerialPortError>(error);
    if (e == QSerialPort::NoError || mOpening)
        return;
    const std::string text = mPort->errorString().toStdString();
    mPort->clearError();
    if (e == QSerialPort::ReadError && Reading())
        ReadArrived(std::string_view(), text); // ends the read with the failure
    if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || (mOpen && !mPort->isOpen())) {
        // The device went away (a USB logger unplugged, a terminal hung up; Qt
        // may have closed the port already), and a port that cannot be read
        // would report the same failure over and over: the link is gone, and
        // the owner hears of it at once. A write in progress ends by its
        // time-out.
        if (!mOpen)
            return;
        mOpen = false;
        Disconnecting = true;
        if (mPort->isOpen())
            mPort->close();
        mPort->clearError();
        AfterDisconnect(text.empty() ? "?" : text);
        return;
    }
    if (e == QSerialPort::WriteError && Writing())
        WriteFinished(text);
}

bool TCommQtSerial::ReadStringWait(std::string& text, int32_t count, uint32_t timeoutMs) {
    TMethodTrace trace("TCommQtSerial.ReadStringWait(str,int,card)");
    text.clear();
    if (!GetIsConnected()) {
        TDiagnostic::Instance().PreConditionFailed("TCommQtSerial.ReadStringWait(str,int,card)", 1);
        return false;
    }
    // Bytes that came before the call wait in the receive buffer; they come first.
    if (count <= 0)
        count = static_cast<int32_t>(RxBuffer.size() + static_cast<size_t>(mPort->bytesAvailable()));
    if (count <= 0)
        return false;
    const size_t buffered = std::min(RxBuffer.size(), static_cast<size_t>(count));
    text.assign(RxBuffer, 0, buffered);
    RxBuffer.erase(0, buffered);
    const qint64 wanted = count - static_cast<qint64>(text.size());
    // While this call waits, the ready-read event must leave the bytes to it.
    mWaitReading = true;
    QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));
    while (mPort->bytesAvailable() < wanted && !deadline.hasExpired()) {
        if (!mPort->waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    mWaitReading = false;
    const QByteArray got = wanted > 0 ? mPort->read(wanted) : QByteArray();
    mPort->clearError();
    text.append(got.constData(), static_cast<size_t>(got.size()));
    return static_cast<int32_t>(text.size()) == count;
}
