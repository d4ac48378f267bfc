// The CWOP part of the upload alarm against the real sender and an APRS-IS server on a
// loopback port: reports that cannot go out (nothing listens; a server that ends each
// connection at once) are counted one each, the alarm trips at its number of tries,
// and the first report a server takes clears it.
#include "../unit/shell/files/ShellFakes.h"
#include "IntegrationSupport.h"
#include "uAlarms.h"
#include "uAprsDispatch.h"
#include "uDataFolder.h"
#include "uQtProcessRunner.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// An APRS-IS server: it ends the first Refusals connections before a word, then
// greets, answers the login as CWOP stations are answered (unverified) and keeps what
// it is sent.
class TLoopbackAprsServer {
public:
    explicit TLoopbackAprsServer(int refusals) : mRefusals(refusals) {
        mServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&mServer, &QTcpServer::newConnection, [this] { Take(); });
    }
    int Port() const { return mServer.serverPort(); }
    int Connections = 0;
    std::string Received;

private:
    void Take() {
        while (QTcpSocket* s = mServer.nextPendingConnection()) {
            ++Connections;
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            if (mRefusals > 0) {
                --mRefusals;
                s->abort();
                continue;
            }
            s->write("# aprsc 2.1.14-g5e22b37\r\n");
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                const bool first = Received.find('\n') == std::string::npos;
                Received += s->readAll().toStdString();
                if (first && Received.find('\n') != std::string::npos)
                    s->write("# logresp CW0003 unverified, server T2LOOP\r\n");
            });
        }
    }
    QTcpServer mServer;
    int mRefusals;
};

// A station that has a report to give.
class TReportingHost : public shellfakes::TLoopHost {
public:
    std::string StationAprsString() override { return "CW0003>APRS,TCPIP*:@021900z4220.45N/07128.59W_"; }
};

// A loopback port on which nothing listens.
int UnusedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

TEST(AlarmCwopTest, ReportsThatCannotGoOutTripTheAlarmAtItsTriesAndOneThatGoesOutClearsIt) {
    const std::string sender = std::string(BREVIO_BIN_DIR) + "/skerra";
    if (!QFile::exists(QString::fromStdString(sender)))
        GTEST_SKIP() << "skerra is not built: the CWOP alarm test is skipped";
    shellfakes::TWorkDir work;
    TEnvScope scale("SKERRA_TIME_SCALE", "0.1");
    TQtProcessRunner runner;
    runner.Install();
    TSettings settings(work.File("Tolvane.ini"));
    settings.AprsEnabled = true;
    settings.AprsCallsign = "CW0003";
    settings.AprsPasscode = "-1";
    settings.AprsUseHamServers = false;
    settings.UploadCwopEnabled = true;
    settings.UploadCwopAfter = 3;
    TReportingHost host;
    TLogCapture log;
    TAprsDispatch dispatch(host, settings, [](int lo, int) { return lo; });
    TAlarms alarms(host, settings);
    alarms.UploadFailures = [&dispatch](TAlarmId id) {
        return id == TAlarmId::UploadCwop ? TAlarms::TTryCounts{{"", dispatch.FailedReports()}}
                                          : TAlarms::TTryCounts{};
    };
    TLoopbackAprsServer server(2);
    auto serve = [&](int port) {
        std::ofstream(work.File(TAprsDispatch::kCwopServerFile)) << "127.0.0.1," << port << "\n";
    };
    auto report = [&] {
        dispatch.SendAprsData();
        EXPECT_TRUE(dispatch.AwaitingResult()) << log.Dump();
        EXPECT_TRUE(WaitFor([&] { return !dispatch.AwaitingResult(); }, 30000)) << log.Dump();
        alarms.Check();
    };

    // Refused: nothing listens. Then a server that ends the connection twice.
    serve(UnusedPort());
    report();
    EXPECT_EQ(dispatch.FailedReports(), 1);
    serve(server.Port());
    report();
    EXPECT_FALSE(alarms.Active(TAlarmId::UploadCwop));
    report();
    EXPECT_EQ(server.Connections, 2);
    EXPECT_EQ(dispatch.FailedReports(), 3);
    ASSERT_TRUE(alarms.Active(TAlarmId::UploadCwop)) << log.Dump();
    EXPECT_EQ(3, log.Count(TDiagnosticLevel::Warning, "APRS send failed: ")) << log.Dump();
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Alarm: CWOP reports failing: 3 tries")) << log.Dump();

    // The server now takes the report: the count is back to nothing and the alarm clears.
    report();
    EXPECT_EQ(dispatch.FailedReports(), 0) << log.Dump();
    EXPECT_FALSE(alarms.Active(TAlarmId::UploadCwop));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Info, "Alarm: CWOP reports failing: 0 tries, cleared"))
        << log.Dump();
    EXPECT_NE(server.Received.find("user CW0003 pass -1"), std::string::npos) << server.Received;
    EXPECT_NE(server.Received.find("CW0003>APRS,TCPIP*:@021900z4220.45N/07128.59W_"), std::string::npos)
        << server.Received;
}

} // namespace
