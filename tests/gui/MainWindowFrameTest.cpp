// The main window's frame against the in-process console simulator, in virtual time: its
// placement, the splash and the read-me at start, exceptions reaching the event loop, the
// dark theme, a rebuilt station, the tray and the status bar's warnings.
#include "MainWindowFixture.h"

// Opens the main window on settings written for the case at hand, moves the virtual clock by hand
// and reads the outcome back from the widgets, the settings file and the diagnostic log. Events
// are sent straight to their receivers, and deferred deletions are delivered explicitly where a
// test checks that a window has been freed. The theme and exception tests need no main window: one
// works on a single row frame, the other on the application object.
TEST_F(MainWindowTest, StoredPlacementIsUsedOnlyForALeftAboveZeroAndKeptOnScreen) {
    Start();
    // The reference for the cases that must ignore the stored placement: this start has no [Forms]
    // section, so the window takes its own geometry.
    const QRect designed = form->geometry();
    form.reset();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // designedPlace marks the cases where the whole stored placement is dropped, size included.
    // The off-screen case is not one of them: it keeps its 400 by 300 size and only has to be
    // moved until the screen contains it.
    struct Case {
        const char* name;
        std::string forms;
        bool designedPlace;
    } cases[] = {
        {"left 0", "TFormMainLeft=0\nTFormMainTop=30\nTFormMainWidth=400\nTFormMainHeight=300\n", true},
        {"unusable top", "TFormMainLeft=20\nTFormMainTop=-5\nTFormMainWidth=400\nTFormMainHeight=300\n",
         true},
        {"used", "TFormMainLeft=20\nTFormMainTop=30\nTFormMainWidth=400\nTFormMainHeight=300\n", false},
        {"off-screen", "TFormMainLeft=30000\nTFormMainTop=20000\nTFormMainWidth=400\nTFormMainHeight=300\n",
         false},
    };
    for (const Case& c : cases) {
        // Start writes the settings file anew, so the placement saved by the previous case can't
        // leak into this one.
        Start("[Forms]\n" + c.forms);
        const QRect g = form->geometry();
        if (c.designedPlace)
            EXPECT_EQ(g, designed) << c.name;
        else
            EXPECT_EQ(g.size(), QSize(400, 300)) << c.name;
        EXPECT_TRUE(screen.contains(g)) << c.name;
        // The saved left edge is the one the window really had, so for the off-screen case it is
        // the corrected value and not 30000.
        form->close(); // saves the placement
        EXPECT_NE(ReadFile(dir / "Tolvane.ini").find("TFormMainLeft=" + std::to_string(g.left())),
                  std::string::npos)
            << c.name;
        form.reset();
    }
}

TEST_F(MainWindowTest, SplashGoesAfterTwoSecondsAndReadMeShowsOnce) {
    std::ofstream(dir / "ReadMe.md") << "# Brevio\n\nWhat the program does.\n";
    Start("", "ReadMeAtStart=1\n");
    form->ShowStartWindows();
    // A QPointer turns null when its object is destroyed, which lets the test below see that the
    // splash was freed and not merely hidden.
    QPointer<TFormAbout> splash = form->findChild<TFormAbout*>();
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->IsSplash);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->pnlButtons->isHidden());
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_NE(form->ReadMe(), nullptr);
    EXPECT_TRUE(form->ReadMe()->isVisible());
    EXPECT_TRUE(form->ReadMe()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form->ReadMe()->View->toPlainText().contains("What the program does."));
    // The flag is already back to 0 in the file while the read-me is still open, so the next start
    // won't show it again.
    EXPECT_NE(ReadFile(dir / "Tolvane.ini").find("ReadMeAtStart=0"), std::string::npos);

    // 1.9 s and then 2.1 s after the start windows opened: the two checks bracket the two-second
    // life of the splash.
    clock.Advance(1900);
    EXPECT_TRUE(splash && splash->isVisible());
    clock.Advance(200);
    // A deferred deletion waits for an event loop to pick it up, and none is running here, so it
    // is delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(splash) << "closed and freed";

    // Help > ReadMe brings the one window back instead of opening another.
    TFormReadMe* readMe = form->ReadMe();
    form->mnuHelpReadmeClick();
    EXPECT_EQ(form->ReadMe(), readMe);
    readMe->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->ReadMe(), nullptr) << "closing frees it and clears the reference";
}

TEST_F(MainWindowTest, AMissingReadMeOpensEmptyWithAWarning) {
    Start();
    // The fixture emptied the data folder and this one doesn't exist, so neither place holds a
    // ReadMe.md.
    TDataFolder::SetProgramFolder((dir / "bin").string()); // no copy beside the program either
    form->mnuHelpReadmeClick();
    ASSERT_NE(form->ReadMe(), nullptr);
    EXPECT_TRUE(form->ReadMe()->View->toPlainText().isEmpty());
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "ReadMe.md"), 1) << log.Dump();
}

namespace {
// Throws out of its event handler for a User event and leaves other events to QObject.
class TThrowingObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("the value is not a number");
        return QObject::event(e);
    }
};
} // namespace

TEST_F(MainWindowTest, AnExceptionReachingTheEventLoopIsLoggedAndSurvived) {
    // sendEvent delivers through the application object's notify(), so the exception unwinds into
    // the program's own application class. Under a plain QApplication it would come out of
    // sendEvent and end the test.
    auto* app = qobject_cast<TGuiApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr) << "the tests run under the program's application class";
    TThrowingObject target;
    QEvent first(QEvent::User);
    QCoreApplication::sendEvent(&target, &first);
    // A second throw shows that delivery goes on after the first, and that each one is logged.
    QEvent second(QEvent::User);
    QCoreApplication::sendEvent(&target, &second);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Serious, "Unhandled Exception: the value is not a number"), 2)
        << log.Dump();
}

TEST_F(MainWindowTest, ValueTextStaysDarkUnderADarkTheme) {
    // The application palette is shared by the whole process, so it is put back at the end for the
    // tests that follow.
    const QPalette saved = QApplication::palette();
    QPalette dark = saved;
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    TSensorTextFrame row("Temperature Outside");
    // Each mark code must set both text and background itself. Inherited from the theme, the white
    // text would have a grey value of 255 against the limit of 64, and the 0x20 background one of
    // 32 against the required 160.
    for (int code : {0, 1, 2, 3, 4, 5}) {
        row.SetValue("70.1 °F", code, true);
        EXPECT_LT(qGray(row.lblLive->palette().color(QPalette::WindowText).rgb()), 64) << code;
        EXPECT_GT(qGray(row.lblLive->palette().color(QPalette::Window).rgb()), 160) << code;
    }
    QApplication::setPalette(saved);
}

TEST_F(MainWindowTest, ARebuiltStationClearsTheRowsAndTheNextPacketRefillsThem) {
    Start();
    NextPacket();
    ASSERT_TRUE(form->Row(rmTempOut)->HasValue());
    form->mnuConnectClick(); // disconnect
    clock.Advance(1000);
    // Comes between disconnecting and connecting, so the second connect works with a rebuilt
    // station.
    form->Shell().ComSettingsChanged(); // what the console com dialog does on OK
    form->mnuConnectClick();
    // No time passes between the connect and these checks, so no packet can have refilled the
    // rows. The sample takes rows of different kinds, measured and derived.
    for (int row :
         {rvForecastRule, rmTempOut, rmExtraTemp1, rcDewPoint, rpTemp5MinAvg, rcwTemperature, rvRainDay}) {
        EXPECT_FALSE(form->Row(row)->HasValue()) << DisplayRowDef(row).Name;
        EXPECT_TRUE(form->Row(row)->Text().isEmpty()) << DisplayRowDef(row).Name;
    }
    NextPacket();
    EXPECT_EQ(form->Row(rmTempOut)->Text().toStdString(), TWDisplayUtils::TempStr(70.0f, utFahrenheit, true));
    EXPECT_EQ(form->Row(rmTempOut)->Rgb(), kWhite) << "the first packet of a new station marks nothing";
}

TEST_F(MainWindowTest, WithoutATrayMinimisingMinimisesNormally) {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a notification area";
    Start();
    form->show();
    EXPECT_EQ(form->TrayIcon, nullptr);
    form->pmnuMinimizeClick();
    EXPECT_TRUE(form->isMinimized());
    EXPECT_FALSE(form->isHidden()) << "still reachable from the task bar";
}

TEST_F(MainWindowTest, WarningsShowInTheStatusBarUntilADoubleClick) {
    Start();
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning, "Console: Did not receive expected packet");
    // Only the end of the text is compared: the level padded to a column, then the message.
    EXPECT_TRUE(form->statMsg->text().endsWith("Warning      - Console: Did not receive expected packet"))
        << form->statMsg->text().toStdString();
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, "not for the status bar");
    EXPECT_FALSE(form->statMsg->text().contains("not for the status bar"));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2), form->statMsg->mapToGlobal(QPointF(2, 2)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form->statMsg, &dbl);
    EXPECT_TRUE(form->statMsg->text().isEmpty());
    // Three seconds of the window's own ticks must not bring the old message back.
    clock.Advance(3000);
    EXPECT_TRUE(form->statMsg->text().isEmpty()) << "stays cleared until the next message";
}
