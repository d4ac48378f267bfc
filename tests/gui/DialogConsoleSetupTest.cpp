// Settings > Console Setup... against the in-process simulated console while the
// window streams: the dialog shows the console's setup, applies a change through
// the running connection (the LOOP stream pauses for the exchange only), and the
// log names each change. With BREVIO_SCREENSHOT_DIR set it also leaves a picture.
#include "VirtualTime.h"
#include "dlgConsoleSetup.h"
#include "dlgStationInfo.h"
#include "fraSensorText.h"
#include "frmMain.h"
#include "uCommVpSim.h"
#include "uConsoleSetup.h"
#include "uDataFolder.h"
#include "uLiveDisplay.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uShell.h"
#include "uStation.h"
#include "uValueServer.h"
#include "uVpSimConsole.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

class ConsoleSetupDialogTest : public VirtualTimeTest {
protected:
    ConsoleSetupDialogTest() {
        dir = fs::temp_directory_path() / ("brevio-gui-setup-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("BREVIO_KEY_FILE", (dir / "key" / "credential.key").c_str(), 1);
        TDataFolder::SetDataFolder(dir.string());
        fs::copy_file(fs::path(BREVIO_FIXTURES) / ".." / ".." / "data" / "English.ini", dir / "English.ini");
        TValueServer::Instance().ResetForTests();
        console.Archive().Clear();
        TCommVpSim::InstallFactory(console);
        std::ofstream(dir / "Tolvane.ini")
            << "[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nAutoConnect=1\n"
               "[WeatherLink]\nWLFrequency=0\n";
        TSettings::ResetForTests();
        form = std::make_unique<TFormMain>();
    }
    ~ConsoleSetupDialogTest() override {
        form.reset();
        TCommFactory::Set(nullptr);
        TSettings::ResetForTests();
        TDataFolder::ResetForTests();
        TValueServer::Instance().ResetForTests();
        fs::remove_all(dir);
    }
    TShell& Shell() { return form->Shell(); }

    fs::path dir;
    TVpSimConsole console;
    std::unique_ptr<TFormMain> form;
};

TEST_F(ConsoleSetupDialogTest, AppliesAChangeWhileStreamingAndLogsIt) {
    ASSERT_TRUE(clock.AdvanceUntil([&] { return Shell().CurLoop() != nullptr; }, 30000, 10)) << log.Dump();
    TDlgConsoleSetup d(form.get(), Shell().ConsoleSetup());
    EXPECT_EQ(d.windowTitle(), "Console Setup");
    ASSERT_TRUE(clock.AdvanceUntil([&] { return d.btnApply->isEnabled(); }, 20000, 10)) << log.Dump();
    EXPECT_EQ(d.findChild<QComboBox*>("interval")->currentText(), "5");
    EXPECT_EQ(d.findChild<QLineEdit*>("latitude")->text(), "47.6");
    EXPECT_EQ(d.findChild<QLineEdit*>("transmitter.1")->text(), "iss");
    EXPECT_TRUE(d.Changes().empty());

    const QString shots = qEnvironmentVariable("BREVIO_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d, 5000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(QDir().mkpath(shots));
        EXPECT_TRUE(d.grab().save(QDir(shots).filePath("DlgConsoleSetup.png")));
    }

    // A bad value is refused in words and nothing is sent.
    d.SetField("rain-season-start", "13");
    d.Apply();
    EXPECT_TRUE(d.lblStatus->text().startsWith("Not sent: rain-season-start=13"))
        << d.lblStatus->text().toStdString();
    EXPECT_EQ(console.Eeprom().Byte(0x2C), 1);

    d.SetField("rain-season-start", "8");
    d.SetField("transmitter.2", "temp:1");
    ASSERT_EQ(d.Changes().size(), 2u);
    const uint64_t sentBefore = console.Stats().LoopPackets;
    const TDateTime before = Shell().CurLoop()->Time;
    d.Apply();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return d.lblStatus->text().startsWith("Done"); }, 20000, 10))
        << d.lblStatus->text().toStdString() << log.Dump();
    EXPECT_EQ(console.Eeprom().Byte(0x2C), 8);
    EXPECT_EQ(console.InForce().Byte(0x17), 0x03); // NEWSETUP followed
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console: rain season start set to month 8"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console: transmitter 2 set to temp:1"), 1);
    EXPECT_TRUE(d.Changes().empty()) << "the dialog shows what the console holds now";

    // The stream goes on: packets keep reaching the window.
    ASSERT_TRUE(
        clock.AdvanceUntil([&] { return Shell().CurLoop()->Time > before + 20.0 / 86400.0; }, 30000, 10));
    EXPECT_GE(console.Stats().LoopPackets - sentBefore, 10u);

    // Station Info shows what the console's setup says.
    TdlgStationInfo info(form.get());
    info.ShowStation(*Shell().Station(), TSettings::Instance());
    EXPECT_EQ(info.lblInterval->text(), "5 minutes");
    EXPECT_EQ(info.lblCollector->text(), "0.01in");
    EXPECT_EQ(info.lblLocation->text(), "47.6N 122.3W");
    EXPECT_EQ(info.lblTimeZone->text(), "zone 4 of the console's list");
}

TEST_F(ConsoleSetupDialogTest, Loop2RowsShowTheConsolesFiguresWhenAskedFor) {
    // Before the link is up: the station asks for LOOP and LOOP2.
    TSettings::Instance().LoopPackets = TSettings::kLoopAndLoop2;
    ASSERT_TRUE(
        clock.AdvanceUntil([&] { return Shell().Station() && Shell().Station()->Loop2(); }, 30000, 10))
        << log.Dump();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return !form->Row(rvConsoleThsw)->Text().isEmpty(); }, 10000, 10));
    for (int row = rvConsoleThsw; row <= rvConsoleRain24Hr; ++row) {
        EXPECT_FALSE(form->Row(row)->isHidden()) << DisplayRowDef(row).Name;
        EXPECT_TRUE(form->Row(row)->Caption().startsWith("Console ")) << DisplayRowDef(row).Name;
        EXPECT_FALSE(form->Row(row)->Text().isEmpty()) << DisplayRowDef(row).Name;
    }
    // Brevio's own 10-minute average stays beside the console's.
    EXPECT_FALSE(form->Row(rvWind10MinAvg)->isHidden());
}
