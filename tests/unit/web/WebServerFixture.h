// What the web server tests share: a shell streaming from the in-process console
// simulator in virtual time, a web server on a free loopback port, and clients that
// speak raw HTTP to it.
#pragma once

#include "ScratchDataFolder.h"
#include "VirtualTime.h"

#include "uCommVpSim.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uShell.h"
#include "uVpSimConsole.h"
#include "uWebJson.h"
#include "uWebListener.h"
#include "uWebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace webtest {

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "unit_web";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until done() or a generous safety limit (a hung server
// fails the test instead of hanging it). Only loopback I/O is waited for here;
// the shell's time moves only when the test advances the virtual clock.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        // Wait for the sockets, woken at least every 20 ms to look at the limit.
        QTimer::singleShot(20, [] {});
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct THttpReply {
    int Status = 0;
    QByteArray Head;
    QByteArray Body;
    bool Closed = false; // the server closed the connection
};

// Sends raw bytes and reads one reply (by Content-Length) or until the server closes.
inline THttpReply Exchange(uint16_t port, const QByteArray& raw, bool waitForClose = false) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    THttpReply r;
    // A refused connection may be over before it is ever seen connected.
    if (!PumpUntil([&] {
            return s.state() != QAbstractSocket::HostLookupState &&
                   s.state() != QAbstractSocket::ConnectingState;
        }))
        return r;
    if (!raw.isEmpty())
        s.write(raw);
    QByteArray in;
    auto complete = [&] {
        in += s.readAll();
        const int end = in.indexOf("\r\n\r\n");
        if (end < 0)
            return s.state() == QAbstractSocket::UnconnectedState;
        const QByteArray head = in.left(end);
        const int at = head.toLower().indexOf("content-length:");
        if (at < 0)
            return s.state() == QAbstractSocket::UnconnectedState;
        const int length = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
        return in.size() >= end + 4 + length;
    };
    PumpUntil(complete);
    const int end = in.indexOf("\r\n\r\n");
    r.Head = end >= 0 ? in.left(end) : in;
    r.Body = end >= 0 ? in.mid(end + 4) : QByteArray();
    const QList<QByteArray> words = r.Head.split(' ');
    if (words.size() > 1)
        r.Status = words[1].toInt();
    if (waitForClose)
        PumpUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 1000);
    r.Closed = s.state() == QAbstractSocket::UnconnectedState;
    return r;
}

inline THttpReply Get(uint16_t port, const QByteArray& path) {
    return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

inline QJsonObject Json(const THttpReply& r) {
    return QJsonDocument::fromJson(r.Body).object();
}

class WebServerTest : public VirtualTimeTest {
protected:
    WebServerTest() {
        App();
        // Secrets the server must never give away.
        TSettings::Instance().WunderPassword = "wu-Secret-4471";
        TSettings::Instance().AprsPasscode = "28731";
        console.Options().LoopIntervalMs = 2000;
        console.Archive().Clear();
        TCommVpSim::InstallFactory(console);
        shell = std::make_unique<TShell>();
        shell->OnLoop = TEvent<TShell*, const TLoop*>([this](TShell*, const TLoop*) { ++packets; });
        web = std::make_unique<TWebServer>(*shell);
        EXPECT_TRUE(web->Start("127.0.0.1", 0)) << log.Dump();
        port = web->Port();
    }
    ~WebServerTest() override {
        web.reset();
        shell.reset();
        QCoreApplication::processEvents();
        TCommFactory::Set(nullptr);
    }
    void Stream(int count) {
        shell->FormCreate();
        ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= count; }, 120000, 100)) << log.Dump();
    }

    TScratchDataFolder folder{"brevio-web"};
    const std::filesystem::path& dir = folder.Path();
    TVpSimConsole console;
    std::unique_ptr<TShell> shell;
    std::unique_ptr<TWebServer> web;
    uint16_t port = 0;
    int packets = 0;
};

} // namespace webtest
