// vpsim's two front ends, the links a client reaches the simulated console over:
// a TCP port (one client at a time, as a network data logger) and a pseudo-terminal
// (a serial line that is always there). Only the vpsim program includes this: the
// console itself (vpsim_core) has no Qt.
#pragma once

#include "uVpSimConsole.h"

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// Whether Say writes (--verbose).
inline bool gVerbose = false;

inline void Say(const std::string& line) {
    if (!gVerbose)
        return;
    const QByteArray stamp = QTime::currentTime().toString("hh:mm:ss.zzz").toLatin1();
    std::fprintf(stderr, "%s vpsim: %s\n", stamp.constData(), line.c_str());
}

// --- TCP: one client at a time ---------------------------------------------------

class TTcpFrontEnd {
public:
    explicit TTcpFrontEnd(TVpSimConsole& console) : mConsole(console) {}

    bool Listen(const std::string& host, int port) {
        QHostAddress address;
        if (host.empty() || host == "*")
            address = QHostAddress::Any;
        else if (host == "localhost")
            address = QHostAddress::LocalHost;
        else if (!address.setAddress(QString::fromStdString(host))) {
            std::fprintf(stderr,
                         "vpsim: \"%s\" is not an address to listen on (use an IP address or localhost)\n",
                         host.c_str());
            return false;
        }
        QObject::connect(&mServer, &QTcpServer::newConnection, [this]() { Accept(); });
        if (!mServer.listen(address, static_cast<quint16>(port))) {
            std::fprintf(stderr, "vpsim: cannot listen on %s:%d: %s\n", host.c_str(), port,
                         mServer.errorString().toLocal8Bit().constData());
            return false;
        }
        QString shown = mServer.serverAddress().toString();
        if (mServer.serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
            shown = "[" + shown + "]";
        std::printf("tcp %s:%u\n", shown.toLocal8Bit().constData(),
                    static_cast<unsigned>(mServer.serverPort()));
        std::fflush(stdout);
        return true;
    }

    void Close() {
        mServer.close();
        if (mClient) {
            QTcpSocket* socket = mClient.data();
            mClient = nullptr;
            mConsole.DetachLink(socket);
            socket->disconnect();
            socket->abort();
            delete socket;
        }
    }

private:
    void Accept() {
        while (QTcpSocket* socket = mServer.nextPendingConnection()) {
            if (mClient) {
                Say("a new client replaces the connected one");
                QTcpSocket* old = mClient.data();
                mConsole.DetachLink(old);
                old->disconnect();
                old->abort();
                old->deleteLater();
            }
            mClient = socket;
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            Say("client connected from " + socket->peerAddress().toString().toStdString() + ":" +
                std::to_string(socket->peerPort()));
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket]() {
                const QByteArray bytes = socket->readAll();
                if (socket == mClient.data())
                    mConsole.Receive(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
            });
            QObject::connect(socket, &QTcpSocket::disconnected, [this, socket]() {
                Say("client disconnected");
                mConsole.DetachLink(socket);
                if (socket == mClient.data())
                    mClient = nullptr;
                socket->deleteLater();
            });
            QPointer<QTcpSocket> guard(socket);
            mConsole.AttachLink(
                socket,
                [guard](const std::string& bytes) {
                    if (guard && guard->state() == QAbstractSocket::ConnectedState)
                        guard->write(bytes.data(), static_cast<qint64>(bytes.size()));
                },
                [guard]() {
                    // Asked from inside the console: close once control is back in the event loop.
                    QTimer::singleShot(0, [guard]() {
                        if (guard) {
                            Say("dropping the connection (fault)");
                            guard->disconnectFromHost();
                        }
                    });
                });
        }
    }

    TVpSimConsole& mConsole;
    QTcpServer mServer;
    QPointer<QTcpSocket> mClient;
};

// --- pseudo-terminal: a serial line that is always there --------------------------

class TPtyFrontEnd {
public:
    explicit TPtyFrontEnd(TVpSimConsole& console) : mConsole(console) {}
    ~TPtyFrontEnd() { Close(); }

    bool Open(const std::string& linkPath) {
        mMaster = posix_openpt(O_RDWR | O_NOCTTY);
        if (mMaster < 0 || grantpt(mMaster) != 0 || unlockpt(mMaster) != 0) {
            std::fprintf(stderr, "vpsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return false;
        }
        const char* name = ptsname(mMaster);
        if (!name) {
            std::fprintf(stderr, "vpsim: cannot name the pseudo-terminal: %s\n", std::strerror(errno));
            return false;
        }
        mSlavePath = name;
        // Holding the slave open keeps the master readable while no client has the
        // port open, and lets us put the line in raw mode once for every client.
        mSlave = open(mSlavePath.c_str(), O_RDWR | O_NOCTTY);
        if (mSlave < 0) {
            std::fprintf(stderr, "vpsim: cannot open %s: %s\n", mSlavePath.c_str(), std::strerror(errno));
            return false;
        }
        termios tio{};
        if (tcgetattr(mSlave, &tio) == 0) {
            cfmakeraw(&tio);
            cfsetispeed(&tio, B19200);
            cfsetospeed(&tio, B19200);
            tcsetattr(mSlave, TCSANOW, &tio);
        }
        fcntl(mMaster, F_SETFL, fcntl(mMaster, F_GETFL) | O_NONBLOCK);
        fcntl(mMaster, F_SETFD, FD_CLOEXEC);
        fcntl(mSlave, F_SETFD, FD_CLOEXEC);

        if (!linkPath.empty()) {
            struct stat st {};
            if (lstat(linkPath.c_str(), &st) == 0) {
                if (!S_ISLNK(st.st_mode)) {
                    std::fprintf(stderr, "vpsim: %s exists and is not a symbolic link; not replacing it\n",
                                 linkPath.c_str());
                    return false;
                }
                unlink(linkPath.c_str());
            }
            if (symlink(mSlavePath.c_str(), linkPath.c_str()) != 0) {
                std::fprintf(stderr, "vpsim: cannot make the link %s: %s\n", linkPath.c_str(),
                             std::strerror(errno));
                return false;
            }
            mLinkPath = linkPath;
        }

        mReadNotifier = std::make_unique<QSocketNotifier>(mMaster, QSocketNotifier::Read);
        QObject::connect(mReadNotifier.get(), &QSocketNotifier::activated, [this]() { ReadMaster(); });
        mWriteNotifier = std::make_unique<QSocketNotifier>(mMaster, QSocketNotifier::Write);
        mWriteNotifier->setEnabled(false);
        QObject::connect(mWriteNotifier.get(), &QSocketNotifier::activated, [this]() { Flush(); });
        mConsole.AttachLink(
            this, [this](const std::string& bytes) { Write(bytes); },
            [this]() { Say("a serial line cannot be dropped; the stream just ends"); });

        if (mLinkPath.empty())
            std::printf("pty %s\n", mSlavePath.c_str());
        else
            std::printf("pty %s link %s\n", mSlavePath.c_str(), mLinkPath.c_str());
        std::fflush(stdout);
        return true;
    }

    void Close() {
        if (mMaster < 0)
            return;
        mConsole.DetachLink(this);
        mReadNotifier.reset();
        mWriteNotifier.reset();
        if (!mLinkPath.empty()) {
            struct stat st {};
            if (lstat(mLinkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                unlink(mLinkPath.c_str());
        }
        if (mSlave >= 0)
            close(mSlave);
        close(mMaster);
        mMaster = mSlave = -1;
    }

private:
    void ReadMaster() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(mMaster, buffer, sizeof buffer);
            if (n > 0) {
                mConsole.Receive(std::string_view(buffer, static_cast<size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // EAGAIN: all read
        }
    }

    void Write(const std::string& bytes) {
        // A serial line does not wait for a listener: beyond what the terminal
        // buffers, bytes nobody reads are lost.
        if (mOut.size() + bytes.size() > kMaxBuffered) {
            Say("nobody reads the serial line; output dropped");
            return;
        }
        mOut += bytes;
        Flush();
    }

    void Flush() {
        while (!mOut.empty()) {
            const ssize_t n = write(mMaster, mOut.data(), mOut.size());
            if (n > 0) {
                mOut.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        mWriteNotifier->setEnabled(!mOut.empty());
    }

    static constexpr size_t kMaxBuffered = 65536;
    TVpSimConsole& mConsole;
    int mMaster = -1;
    int mSlave = -1;
    std::string mSlavePath;
    std::string mLinkPath;
    std::string mOut;
    std::unique_ptr<QSocketNotifier> mReadNotifier;
    std::unique_ptr<QSocketNotifier> mWriteNotifier;
};
