// Settings > Console Setup... against the in-process simulated console while the
// window streams: the dialog shows the console's setup, applies a change through
// the running connection (the LOOP stream pauses for the exchange only), and the
// log names each change. With BREVIO_SCREENSHOT_DIR set it also leaves a picture.
#include "GuiStationFixture.h"
#include "VirtualTime.h"
#include "dlgConsoleSetup.h"
#include "dlgStationInfo.h"
#include "fraSensorText.h"
#include "frmMain.h"
#include "uArchiveStore.h"
#include "uClock.h"
#include "uCommVpSim.h"
#include "uConsoleSetup.h"
#include "uDataFolder.h"
#include "uLiveDisplay.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uShell.h"
#include "uStation.h"
#include "uTimeUtils.h"
#include "uValueServer.h"
#include "uVpSimArchive.h"
#include "uVpSimConsole.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace fs = std::filesystem;

class ConsoleSetupDialogTest : public GuiStationFixture {
protected:
    ConsoleSetupDialogTest() : GuiStationFixture("brevio-gui-setup") {
        OpenWindow("[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nAutoConnect=1\n"
                   "[WeatherLink]\nWLFrequency=0\n");
    }
    TShell& Shell() { return form->Shell(); }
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
    EXPECT_EQ(info.lblTimeZone->text(), "zone 4 (console time-zone table)");
    if (!shots.isEmpty()) {
        info.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&info, 5000));
        EXPECT_TRUE(info.grab().save(QDir(shots).filePath("DlgStationInfo-console.png")));
    }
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

namespace {
// A history store that remembers each batch it was given and the console's archive interval
// at that moment (so a test sees whether records were kept before the interval changed).
class TStoreSpy : public IArchiveStore {
public:
    explicit TStoreSpy(TVpSimConsole& console) : mConsole(console) {}
    std::optional<TDateTime> NewestUtc() override { return TRuntime::Clock().NowUtc(); }
    bool Store(const std::vector<TArchiveSample>& samples, std::vector<TArchiveSample>* added) override {
        Batches.push_back({samples.size(), static_cast<int>(mConsole.Eeprom().ArchivePeriodMinutes())});
        if (added)
            *added = samples;
        return true;
    }
    std::vector<TArchiveSample> Since(TDateTime) override { return {}; }
    std::vector<std::pair<size_t, int>> Batches; // records, the console's interval then

private:
    TVpSimConsole& mConsole;
};
} // namespace

TEST_F(ConsoleSetupDialogTest, ANewIntervalSaysHowManyRecordsTheConsoleHoldsAndOffersToKeepThem) {
    // Twelve records of yesterday in the console's ring, before any store watches it.
    auto& dt = TDateTimeUtils::Instance();
    for (int k = 0; k < 12; ++k) {
        uint16_t y = 0, mo = 0, day = 0, h = 0, mi = 0;
        const TDateTime local = dt.NowLocal() - 1.0 + k * 5.0 / 1440.0;
        dt.SplitDate(local, y, mo, day);
        dt.SplitHourMinute(local, h, mi);
        TVpSimArchiveData r;
        r.Date = TVpSimArchiveData::DateStamp(y, mo, day);
        r.Time = static_cast<uint16_t>(h * 100 + mi);
        console.Archive().Add(EncodeArchiveRecord(r));
    }
    ASSERT_TRUE(clock.AdvanceUntil([&] { return Shell().CurLoop() != nullptr; }, 30000, 10)) << log.Dump();
    TDlgConsoleSetup d(form.get(), Shell().ConsoleSetup());
    ASSERT_TRUE(clock.AdvanceUntil([&] { return d.btnApply->isEnabled(); }, 20000, 10)) << log.Dump();
    std::vector<std::pair<std::string, bool>> asked; // question, the answer meant by default
    std::vector<bool> answers;
    std::string statusAtQuestion; // the reading's progress, as the owner last saw it
    const QString shots = qEnvironmentVariable("BREVIO_SCREENSHOT_DIR");
    d.Ask = [&](const std::string& q, bool byDefault) {
        if (!shots.isEmpty() && asked.empty()) {
            // The question as the owner sees it, for review.
            QMessageBox box(QMessageBox::Question, d.windowTitle(), QString::fromStdString(q),
                            QMessageBox::Yes | QMessageBox::No, &d);
            box.setDefaultButton(byDefault ? QMessageBox::Yes : QMessageBox::No);
            box.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&box, 5000));
            EXPECT_TRUE(box.grab().save(QDir(shots).filePath("DlgConsoleSetup-question.png")));
        }
        if (asked.empty())
            statusAtQuestion = d.lblStatus->text().toStdString();
        asked.emplace_back(q, byDefault);
        const bool a = answers.at(asked.size() - 1);
        return a;
    };
    TStoreSpy spy(console);
    const struct {
        bool Store;
        std::vector<bool> Answers; // to the questions, in turn
        const char* Interval;      // asked for
        int After;                 // the console's interval afterwards
        bool Kept;                 // the records went to the store before the change
    } cases[] = {
        {false, {false}, "10", 5, false},
        {true, {false}, "10", 5, false},
        {true, {true, false}, "10", 10, false},
        {true, {true, true}, "15", 15, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Store ? "store, " : "no store, ") + std::to_string(c.Answers.size()) +
                     " answers, interval " + c.Interval);
        Shell().Station()->ArchiveStore = c.Store ? &spy : nullptr;
        spy.Batches.clear();
        asked.clear();
        answers = c.Answers;
        const int before = static_cast<int>(console.Eeprom().ArchivePeriodMinutes());
        d.SetField("interval", c.Interval);
        d.Apply();
        ASSERT_TRUE(clock.AdvanceUntil(
            [&] {
                const QString s = d.lblStatus->text();
                return !s.startsWith("Reading") && !s.startsWith("Sending");
            },
            60000, 10))
            << log.Dump();
        const int held = console.Archive().Count();
        ASSERT_GE(held, 12);
        ASSERT_EQ(asked.size(), c.Answers.size()) << d.lblStatus->text().toStdString();
        const std::string& q = asked[0].first;
        EXPECT_NE(q.find("holds " + std::to_string(held) + " records"), std::string::npos) << q;
        EXPECT_NE(q.find(std::string("archive interval set to ") + c.Interval + " minutes"),
                  std::string::npos)
            << q;
        EXPECT_FALSE(asked[0].second);
        // The read went page by page, to the last page the console announced.
        const std::regex progress(".*page ([0-9]+) of \\1\\.\\.\\.$");
        EXPECT_TRUE(std::regex_match(statusAtQuestion, progress)) << statusAtQuestion;
        EXPECT_EQ(q.find("keeps no history store") != std::string::npos, !c.Store) << q;
        if (asked.size() > 1) {
            EXPECT_EQ(asked[1].first,
                      "Read the " + std::to_string(held) + " records into the history store first?");
            EXPECT_TRUE(asked[1].second) << "keeping them is the answer meant by default";
        }
        EXPECT_EQ(static_cast<int>(console.Eeprom().ArchivePeriodMinutes()), c.After);
        const bool kept = std::any_of(spy.Batches.begin(), spy.Batches.end(), [&](const auto& b) {
            return static_cast<int>(b.first) >= held && b.second == before;
        });
        EXPECT_EQ(kept, c.Kept);
        EXPECT_TRUE(d.lblStatus->text().startsWith(c.After == before ? "Nothing changed" : "Done"))
            << d.lblStatus->text().toStdString();
    }
    Shell().Station()->ArchiveStore = nullptr;
}
