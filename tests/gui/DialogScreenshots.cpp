// Pictures of every dialog and of the log window for review. Runs only when
// BREVIO_SCREENSHOT_DIR names the folder to write them to (scripts/dialog-screenshots
// runs it under Xvfb); otherwise it is skipped.
#include "DialogTestSupport.h"

#include "dlgPreferences.h"
#include "dlgReceptionInfo.h"
#include "dlgSettingsAlarms.h"
#include "dlgSettingsAprs.h"
#include "dlgSettingsCom.h"
#include "dlgSettingsMqtt.h"
#include "dlgSettingsNetworks.h"
#include "dlgSettingsWL.h"
#include "dlgSettingsWeb.h"
#include "dlgSettingsWunderground.h"
#include "dlgStationInfo.h"
#include "frmLog.h"
#include "uStation.h"
#include "uValueServer.h"

#include <QCheckBox>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

namespace {
bool Shoot(QWidget& w, const QString& folder, const char* name) {
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w, 5000)) << name;
    QCoreApplication::processEvents();
    const QPixmap picture = w.grab();
    w.hide();
    return !picture.isNull() && picture.save(QDir(folder).filePath(QString::fromUtf8(name) + ".png"));
}
} // namespace

TEST_F(DialogTest, ScreenshotOfEveryDialog) {
    const QString folder = qEnvironmentVariable("BREVIO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set BREVIO_SCREENSHOT_DIR to write the pictures";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The unit labels the program ships, so values read as the user sees them.
    TValueServer::Instance().Load(BREVIO_FIXTURES "/../../data/English.ini");

    settings->AprsCallsign = "CW9999";
    settings->AprsPasscode = "12345";
    settings->AprsUseHamServers = true;
    settings->AprsLatDegs = 47;
    settings->AprsLatMins = 36;
    settings->AprsLongDegs = 122;
    settings->AprsLongMins = 19;
    settings->WunderId = "KWASEATT123";
    settings->WunderPassword = "SECRET";
    settings->WunderEnabled = true;
    settings->WLLocation = "/opt/weatherlink/WeatherLink.exe";
    settings->WLDataLocation = "/srv/weather/archive/";
    settings->ComPort = "/dev/ttyUSB0";

    TDlgPreferences preferences(nullptr, *settings);
    EXPECT_TRUE(Shoot(preferences, folder, "preferences"));
    TDlgSettingsCom com(nullptr, *settings, TPortListStyle::Devices, {"/dev/ttyS0", "/dev/ttyUSB0"});
    EXPECT_TRUE(Shoot(com, folder, "console-com"));
    TDlgSettingsWL wl(nullptr, *settings);
    EXPECT_TRUE(Shoot(wl, folder, "weatherlink"));
    TdlgSettingsAprs aprs(nullptr, *settings);
    EXPECT_TRUE(Shoot(aprs, folder, "cwop-aprs"));
    TDlgSettingsWunderground wu(nullptr, *settings);
    EXPECT_TRUE(Shoot(wu, folder, "wunderground"));
    TDlgSettingsMqtt mqtt(nullptr, *settings);
    EXPECT_TRUE(Shoot(mqtt, folder, "mqtt"));
    TDlgSettingsWeb web(nullptr, *settings);
    EXPECT_TRUE(Shoot(web, folder, "web-page"));
    settings->FrostEnabled = true;
    settings->FrostMail = true;
    settings->MailHost = "mail.example.org";
    settings->MailFrom = "station@example.org";
    settings->MailTo = "owner@example.org";
    TDlgSettingsAlarms alarms(nullptr, *settings);
    EXPECT_TRUE(Shoot(alarms, folder, "alarms"));
    settings->PwsEnabled = true;
    settings->PwsId = "KWASEATT123";
    settings->PwsPassword = "SECRET";
    TDlgSettingsNetworks networks(nullptr, *settings);
    EXPECT_TRUE(Shoot(networks, folder, "weather-networks"));

    TStation station("127.0.0.1", 9, 0);
    station.Version.Model = 2;
    station.Version.Revision = "B";
    station.Version.Date = 41000;
    station.SetupBits.ClockMode = 1;
    station.SetupBits.DateOrder = 1;
    station.SetupBits.CupSize = 1;
    station.SetupBits.RainCollector = 1;
    station.Elevation = 420;
    station.BarData.Bar = 29.95f;
    station.BarData.BarCal = -230;
    settings->UnitsDistance = udsMeters;
    settings->UnitsBarometer = ubHectoPascal;
    TdlgStationInfo info(nullptr);
    info.ShowStation(station, *settings);
    EXPECT_TRUE(Shoot(info, folder, "station-info"));

    TdlgReceptionInfo reception(nullptr);
    reception.ShowReception(TRxCheck{20110, 95, 3, 4210, 12}, TRxCheck{20160, 96, 3, 4210, 12});
    EXPECT_TRUE(Shoot(reception, folder, "reception-info"));

    TDiagnosticQueueListener queue(TDiagnostic::LevelsUpTo(6));
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning,
                                   "Connection interrupted, will try to reconnect");
    TFormLog logWindow(nullptr, *settings, &queue);
    logWindow.chkVerbose->click();
    for (int i = 1; i <= 5; ++i)
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Verbose,
                                       "Received Live Sensor Data packet " + std::to_string(i));
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Error, "Barometer data in unexpected format");
    EXPECT_TRUE(Shoot(logWindow, folder, "activity-log"));
}
