// The main window against the in-process console simulator, in virtual time: change
// marks and their fade, unit changes, collapse labels, the data-age panel, auto-connect,
// the info views and the Today panel, which rows a packet repaints, the network lamps.
#include "MainWindowFixture.h"
// Scripts readings into the simulated console, waits in virtual time for the packet that carries
// them and compares the rows' texts and background colours with what the formatting helpers and
// the mark colours give. A mark needs an earlier packet to compare with, so the tests on marks
// show a baseline value first. The repaint tests attach TRowEvents once the window has settled,
// and call Flush before they take its counts, because painting is queued. Tests that need
// AutoConnect off or network settings write the settings file themselves instead of calling Start.
TEST_F(MainWindowTest, FirstPacketFillsEveryRowAndMarksNothing) {
    Start();
    NextPacket();
    for (int row = 0; row < kDisplayRowCount; ++row) {
        // isHidden asks whether a row was hidden on purpose. It works here although the window
        // itself was never shown, where isVisible would be false for every row.
        if (row == rvIssReception || form->Row(row)->isHidden())
            continue; // reception comes with the counters, every two minutes
        const TSensorTextFrame* frame = form->Row(row);
        EXPECT_TRUE(frame->HasValue()) << DisplayRowDef(row).Name;
        EXPECT_FALSE(frame->Text().isEmpty()) << DisplayRowDef(row).Name;
        EXPECT_EQ(frame->Rgb(), kWhite) << DisplayRowDef(row).Name;
        EXPECT_EQ(frame->Caption(), DisplayRowDef(row).Caption);
    }
    EXPECT_TRUE(form->Row(rmWindDirMag)->isHidden()) << "no declination, no magnetic row";
    EXPECT_TRUE(form->Row(rpWindSpeed5MinAvg)->isHidden());
    // The simulated console has no leaf sensor 4: its byte says nothing about repeaters.
    EXPECT_EQ(form->Row(rvRepeaterBattery)->Text().toStdString(), TWDisplayUtils::EmptyValueString());
    EXPECT_TRUE(form->lblDataTime->text().startsWith("Data received at   "))
        << form->lblDataTime->text().toStdString();
    EXPECT_TRUE(form->lblDataTime->text().endsWith(" UTC"));
}

TEST_F(MainWindowTest, ARiseMarksLightRedAndFadesToWhiteOver72Seconds) {
    Start();
    // The baseline: the first packet marks nothing, so the rise has to come from a second value. A
    // single tenth, 70.0 to 70.1, is enough for a mark.
    ShowTempOut(700);
    ShowTempOut(701);
    TSensorTextFrame* row = form->Row(rmTempOut);
    EXPECT_EQ(row->Rgb(), Rgb(255, 184, 184));
    EXPECT_EQ(row->Text().toStdString(), TWDisplayUtils::TempStr(70.1f, utFahrenheit, true));
    EXPECT_EQ(form->Row(rmTempIn)->Rgb(), kWhite) << "an unchanged reading is not marked";
    // The fade counts the window's once-a-second ticks from 90 down.
    const uint32_t marked = clock.TickCount();
    auto secondsSinceMark = [&] { return static_cast<double>(clock.TickCount() - marked) / 1000.0; };
    // 73 is 17 ticks below 90, the last second before the first step, so the full mark colour must
    // still be there.
    ASSERT_TRUE(clock.AdvanceUntil([&] { return row->FadeCounter() == 73; }, 30000, 10));
    EXPECT_EQ(row->Rgb(), Rgb(255, 184, 184)) << "no step before 18 s";
    ASSERT_TRUE(clock.AdvanceUntil([&] { return row->FadeCounter() == 72; }, 30000, 10));
    // The mark appears somewhere between two ticks, so the first tick can come up to a second
    // early. That is what the tolerance of 1 s allows for.
    EXPECT_NEAR(secondsSinceMark(), 18.0, 1.0);
    // 255 - 184 leaves 71 to go. A quarter of it, in whole numbers, is 17, so green and blue stand
    // at 201.
    EXPECT_EQ(row->Rgb(), Rgb(255, 184 + 71 / 4, 184 + 71 / 4)) << "a quarter of the way at 18 s";
    ASSERT_TRUE(clock.AdvanceUntil([&] { return row->FadeCounter() == 54; }, 30000, 10));
    // From 201 there are 54 left, and a third of that is 18, which gives 219. The counter is at 54
    // because 36 ticks have gone from 90.
    EXPECT_EQ(row->Rgb(), Rgb(255, 201 + 54 / 3, 201 + 54 / 3)) << "a third of the rest at 36 s";
    // White comes with the counter at 18, since 90 - 72 = 18: the colour is finished before the
    // counter is.
    ASSERT_TRUE(clock.AdvanceUntil([&] { return row->Rgb() == kWhite; }, 60000, 10));
    EXPECT_NEAR(secondsSinceMark(), 72.0, 1.0) << "white at 72 s";
    // The fade changes only the background, so the value text is the same as when it was marked.
    EXPECT_EQ(row->Text().toStdString(), TWDisplayUtils::TempStr(70.1f, utFahrenheit, true));
}

TEST_F(MainWindowTest, GoneAndBackAndDirectionChangesHaveTheirColours) {
    Start();
    ShowTempOut(700);
    // The steps build on each other, as a colour depends on the value shown just before: lost is
    // yellow, back again is light green, and 69.0 after 70.0 is a fall, light blue.
    ShowTempOut(TVpSimLoopData::kNoTemp);
    EXPECT_EQ(form->Row(rmTempOut)->Rgb(), Rgb(255, 255, 0));
    EXPECT_EQ(form->Row(rmTempOut)->Text().toStdString(), TWDisplayUtils::EmptyValueString());
    ShowTempOut(700);
    EXPECT_EQ(form->Row(rmTempOut)->Rgb(), Rgb(152, 255, 152));
    ShowTempOut(690);
    EXPECT_EQ(form->Row(rmTempOut)->Rgb(), Rgb(196, 196, 255));
    // From 180 to 190 the number grows, yet the row gets a colour of its own instead of the light
    // red of a rise.
    ShowWindDir(190);
    EXPECT_EQ(form->Row(rmWindDir)->Rgb(), Rgb(216, 200, 168)) << "a direction has no rise or fall";
}

TEST_F(MainWindowTest, MagneticDirectionAddsTheDeclinationWithinACircle) {
    // Scripted before the window opens, so the first packet already has the direction 5 and no
    // later change can mark the row.
    data.WindDir = 5;
    console.Weather().Script(data);
    Start("", "ReadMeAtStart=0\nDeclination=-10\n");
    // The first packet never marks a row. Only the second one shows that an unchanged direction
    // stays white.
    NextPacket();
    NextPacket();
    const TSensorTextFrame* mag = form->Row(rmWindDirMag);
    EXPECT_FALSE(mag->isHidden());
    // 5 + (-10) is -5, which has to wrap to 355.
    EXPECT_EQ(mag->Text().toStdString(), TWDisplayUtils::WindDirStr(355, udDegrees, true));
    EXPECT_EQ(mag->Rgb(), kWhite) << "an unchanged direction is not marked";
}

TEST_F(MainWindowTest, AUnitChangeRewritesEveryRowAtOnceWithoutMarks) {
    Start();
    NextPacket();
    NextPacket();
    QStringList before;
    for (int row = 0; row < kDisplayRowCount; ++row)
        before << form->Row(row)->Text();
    // The packet's time is kept to show that the rows are rewritten from the packet already held
    // and don't wait for the next one.
    const TDateTime shown = Cur()->Time;

    form->mnuMetricClick();
    EXPECT_EQ(Cur()->Time, shown) << "no packet in between";
    EXPECT_TRUE(form->UnitItem("mnuTempC")->isChecked());
    EXPECT_FALSE(form->UnitItem("mnuTempF")->isChecked());
    EXPECT_TRUE(form->UnitItem("mnuRainRateMmpm")->isChecked());
    // The expected texts take the same raw readings as before, and only the unit argument differs.
    // The last case is the exception that a unit change must leave alone.
    struct Case {
        int row;
        std::string text;
    } cases[] = {
        {rmTempOut, TWDisplayUtils::TempStr(70.0f, utCelsius, true)},
        {rmWindSpeed, TWDisplayUtils::WindStr(Cur()->Sensors.WindSpeed, uwKmh, true)},
        {rmBarometer, TWDisplayUtils::BarometerStr(Cur()->Sensors.Barometer, ubHectoPascal, true, true)},
        {rvElevation, TWDisplayUtils::DistanceStr(Cur()->BarData.Elevation, udsMeters, true)},
        {rcwTemperature, TWDisplayUtils::TempStr(70.0f, utFahrenheit, true)}, // CWOP keeps its units
    };
    for (const Case& c : cases)
        EXPECT_EQ(form->Row(c.row)->Text().toStdString(), c.text) << DisplayRowDef(c.row).Name;
    // The texts differ now but the readings don't, so a change of unit must not be taken for a
    // change of value.
    for (int row = 0; row < kDisplayRowCount; ++row)
        EXPECT_EQ(form->Row(row)->Rgb(), kWhite) << DisplayRowDef(row).Name;
    EXPECT_NE(before[rvRainYear], form->Row(rvRainYear)->Text()) << "rain totals in mm now";

    // The US set keeps the direction unit the user chose.
    form->UnitItem("mnuWindDirText")->trigger();
    form->mnuUSClick();
    EXPECT_TRUE(form->UnitItem("mnuWindDirText")->isChecked());
    EXPECT_TRUE(form->UnitItem("mnuRainRateInpm")->isChecked());
    EXPECT_EQ(form->Row(rmWindDir)->Text().toStdString(), TWDisplayUtils::WindDirStr(180, udCompass, true));
    // The choice is in the file right after the clicks, while the window is still open.
    EXPECT_NE(ReadFile(dir / "Tolvane.ini").find("UnitsWindDir=1"), std::string::npos) << "saved";
}

TEST_F(MainWindowTest, CollapseLabelsHideAndRestoreTheirRows) {
    Start();
    // Each label with the scroll box it folds. Two clicks lead back to the starting state, so the
    // cases don't depend on each other.
    struct Case {
        QLabel* label;
        QScrollArea* box;
    } cases[] = {{form->Label15, form->sbConsoleMessages},
                 {form->Label3, form->sbMeasured},
                 {form->Label4, form->sbCalculated},
                 {form->Label9, form->sbProcessed},
                 {form->Label11, form->sbCwop},
                 {form->Label5, form->sbConsole}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.label->text(), "-");
        Click(c.label);
        EXPECT_EQ(c.label->text(), "+");
        // The window isn't shown in this test, so isHidden is the check that tells a folded box
        // from an open one.
        EXPECT_TRUE(c.box->isHidden());
        Click(c.label);
        EXPECT_EQ(c.label->text(), "-");
        EXPECT_FALSE(c.box->isHidden());
    }
}

TEST_F(MainWindowTest, DataAgeTextsAndColours) {
    Start();
    EXPECT_TRUE(form->statDataTime->text().isEmpty()) << "nothing before the first packet";
    NextPacket();
    // With the packets stopped, the age of the last one can only grow, which is why the cases
    // below are in rising order.
    form->mnuConnectClick(); // disconnect: no more packets
    struct Case {
        const char* text;
        bool coloured;
        uint32_t rgb;
    } cases[] = {{"1 second since last data", false, 0},
                 {"7 seconds since last data", true, Rgb(255, 255, 0)},
                 {"1 min, 1 sec since last data", true, Rgb(255, 128, 96)},
                 {"1 hr, 1 min since last data", true, Rgb(255, 128, 96)}};
    for (const Case& c : cases) {
        // The limit of 4000 s covers the last case, which needs about 3660 s. Polling every 100 ms
        // can't step over a text that stands for just one second.
        ASSERT_TRUE(clock.AdvanceUntil([&] { return form->statDataTime->text() == c.text; }, 4000000, 100))
            << c.text << " / " << form->statDataTime->text().toStdString();
        // Without autofill the panel paints no background of its own, so the colour is checked
        // only where it is on.
        EXPECT_EQ(form->statDataTime->autoFillBackground(), c.coloured) << c.text;
        if (c.coloured) {
            // The mask removes the alpha byte that QColor puts in front, as Rgb() has none.
            EXPECT_EQ(form->statDataTime->palette().color(QPalette::Window).rgb() & 0xFFFFFF, c.rgb)
                << c.text;
        }
    }
}

TEST_F(MainWindowTest, AutoConnectConnectsFromFormCreate) {
    // A bool goes into the stream as 1 or 0, the form the settings file uses.
    for (bool autoConnect : {true, false}) {
        std::ofstream(dir / "Tolvane.ini")
            << "[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nAutoConnect=" << autoConnect
            << "\n[WeatherLink]\nWLFrequency=0\n";
        TSettings::ResetForTests();
        form = std::make_unique<TFormMain>();
        // The clock hasn't moved since the constructor, so a station found here was made by the
        // constructor itself.
        EXPECT_EQ(form->Shell().Station() != nullptr, autoConnect) << "before any time has passed";
        // The window goes before the next round rewrites the settings file and drops the shared
        // settings.
        form.reset();
    }
}

TEST_F(MainWindowTest, InfoViewsOpenOnceAStationExistsAndOneTrendsWindowServesEveryClick) {
    std::ofstream(dir / "Tolvane.ini") << "[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nAutoConnect=0\n"
                                          "[WeatherLink]\nWLFrequency=0\n";
    TSettings::ResetForTests();
    form = std::make_unique<TFormMain>();
    EXPECT_FALSE(form->mnuViewStationInfo->isEnabled());
    EXPECT_FALSE(form->mnuViewReceptionInfo->isEnabled());
    // Connecting through the menu item creates the station at once, and with it the two info items
    // become enabled.
    form->mnuConnect->trigger();
    ASSERT_NE(form->Shell().Station(), nullptr);
    EXPECT_TRUE(form->mnuViewStationInfo->isEnabled());
    EXPECT_TRUE(form->mnuViewReceptionInfo->isEnabled());

    form->mnuViewTrends->trigger();
    form->mnuViewTrends->trigger();
    // The trends window is a child object of the main window and still a top-level window, so this
    // search finds it. Two clicks must leave exactly one.
    const auto trends = form->findChildren<TFormTrends*>();
    ASSERT_EQ(trends.size(), 1);
    EXPECT_TRUE(trends[0]->isWindow());
    EXPECT_TRUE(trends[0]->isVisible());
}

// Today's highs and lows in a panel of the window, under the console's values and
// fed by the live packets; the View menu's item hides it and brings it back.
TEST_F(MainWindowTest, TheTodayPanelSitsBesideTheValuesAndTheViewMenuTogglesIt) {
    Start();
    // isVisible is true only for a widget whose window is shown too, so the panel checks below
    // need this.
    form->show();
    ShowTempOut(712);
    QWidget* panel = form->findChild<QWidget*>("pnlToday");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->parentWidget(), form->pnlConsole->parentWidget()) << "in the console's column";
    auto* today = panel->findChild<TFormToday*>();
    ASSERT_TRUE(today);
    EXPECT_FALSE(today->isWindow());
    // Fills the table now, so the check doesn't depend on when the panel next updates itself. 712
    // tenths must read as 71.2.
    today->Refresh();
    QTableWidget* table = today->findChild<QTableWidget*>("tblToday");
    ASSERT_TRUE(table && table->item(0, 1)) << log.Dump();
    EXPECT_EQ(table->item(0, 0)->text(), "Outside temperature");
    EXPECT_EQ(table->item(0, 1)->text(), "71.2 °F");

    // Found by its texts, as a user would find it, and not through a member of the window.
    QAction* item = nullptr;
    for (QAction* menu : form->menuBar()->actions())
        if (menu->text() == "&View")
            for (QAction* a : menu->menu()->actions())
                if (a->text() == "Today's Highs and Lows")
                    item = a;
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(panel->isVisible());
    item->trigger();
    EXPECT_TRUE(panel->isVisible());
}

namespace {
// Counts, by row, the paint events of every widget of every value row and the layout
// passes the rows themselves are asked for.
class TRowEvents : public QObject {
public:
    // Maps a row's frame and all its descendants to the row number, so a paint of any part counts
    // for the row. Widgets added to a row later aren't watched.
    explicit TRowEvents(TFormMain& form) {
        for (int row = 0; row < kDisplayRowCount; ++row) {
            QWidget* frame = form.Row(row);
            mFrames.insert(frame);
            mRowOf[frame] = row;
            for (QWidget* child : frame->findChildren<QWidget*>())
                mRowOf[child] = row;
        }
        // Installed only when the map is complete: eventFilter looks its widget up with at(),
        // which throws for an unknown one.
        for (const auto& [widget, row] : mRowOf)
            widget->installEventFilter(this);
    }
    // Returns false so that the widget still gets the event. The counting must not change what is
    // painted or laid out.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++mPaints[mRowOf.at(watched)];
        else if (event->type() == QEvent::LayoutRequest && mFrames.count(watched))
            ++mLayouts[mRowOf.at(watched)];
        return false;
    }
    // The rows painted, and the rows laid out again, since the last call.
    std::map<int, int> TakePaints() { return std::exchange(mPaints, {}); }
    // Returning the counts also empties them, so each call covers only the time since the one
    // before.
    std::map<int, int> TakeLayouts() { return std::exchange(mLayouts, {}); }

private:
    std::map<QObject*, int> mRowOf;
    std::set<QObject*> mFrames;
    std::map<int, int> mPaints;
    std::map<int, int> mLayouts;
};

// Delivers what the window has queued. Each round may queue the next (a layout pass
// resizes the window through the platform, which repaints it), so a few rounds.
void Flush() {
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}
} // namespace

TEST_F(MainWindowTest, APacketRepaintsOnlyTheRowsWhoseValueChanged) {
    Start();
    form->show();
    // The first status messages widen the window on the small screen of the tests,
    // which repaints everything once.
    for (int i = 0; i < 6; ++i)
        NextPacket();
    Flush();
    // Attached after the flush, so the paints of the window's opening aren't counted.
    TRowEvents events(*form);

    NextPacket();
    Flush();
    EXPECT_TRUE(events.TakePaints().empty()) << "a packet with the same values repaints no row";

    // The inside humidity feeds no other row.
    auto showHumIn = [&](uint8_t humidity) {
        data.HumIn = humidity;
        console.Weather().Script(data);
        // Cur() isn't checked for null here because packets have already arrived.
        ASSERT_TRUE(clock.AdvanceUntil([&] { return Cur()->Sensors.HumIn == humidity; }, 20000, 50))
            << log.Dump();
        Flush();
    };
    showHumIn(45); // from 38: a text of the same width
    const std::map<int, int> painted = events.TakePaints();
    // count() asks whether the row appears in the map at all. The row may have been painted
    // several times, for its frame and for its labels.
    ASSERT_EQ(painted.count(rmHumIn), 1u) << "the changed row is repainted";
    EXPECT_EQ(painted.size(), 1u) << "and no other row";
    EXPECT_EQ(form->Row(rmHumIn)->Rgb(), Rgb(255, 184, 184));
    EXPECT_EQ(form->Row(rmHumIn)->Text().toStdString(), "45 %");
    EXPECT_TRUE(events.TakeLayouts().empty()) << "a text of the same width lays out no row";

    // The count has no blind spot: a value column that needs more room (it is at least
    // 128 pixels wide, more than any humidity needs) does lay the row out again.
    form->Row(rmHumIn)->lblLive->setMinimumWidth(200);
    Flush();
    EXPECT_EQ(events.TakeLayouts().count(rmHumIn), 1u) << "a wider value lays out its row";
}

TEST_F(MainWindowTest, AFadingMarkRepaintsItsRowAtItsFourStepsOnly) {
    Start();
    form->show();
    for (int i = 0; i < 6; ++i)
        NextPacket();
    ShowTempOut(701);
    // Delivers the repaint of the mark itself before counting starts, so only the steps of the
    // fade are left to see.
    Flush();
    TSensorTextFrame* row = form->Row(rmTempOut);
    ASSERT_NE(row->Rgb(), kWhite);
    TRowEvents events(*form);
    int steps = 0;
    // 100 s go past the 72 s of the fade, so the seconds after white are checked too. Packets with
    // unchanged values keep coming meanwhile, and they mustn't repaint the row either.
    for (int second = 0; second < 100; ++second) {
        const uint32_t rgb = row->Rgb();
        clock.Advance(1000);
        Flush();
        const bool stepped = row->Rgb() != rgb;
        // Adds 1 for a second in which the colour changed and 0 otherwise.
        steps += stepped;
        const bool repainted = events.TakePaints().count(rmTempOut) > 0;
        // Checked in both directions: a step without a repaint would leave the old colour on
        // screen, and a repaint without a step would be wasted work.
        EXPECT_EQ(repainted, stepped) << "second " << second << ", colour " << std::hex << row->Rgb();
    }
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(row->Rgb(), kWhite);
}

TEST_F(MainWindowTest, EachWeatherNetworkThatIsOnHasALampInTheTopBar) {
    std::ofstream(dir / "Tolvane.ini")
        << "[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nAutoConnect=0\n"
           "[WeatherLink]\nWLFrequency=0\n[Networks]\nPwsEnabled=1\nWindyEnabled=1\n";
    // Drops the settings already loaded, so the window reads the file just written.
    TSettings::ResetForTests();
    form = std::make_unique<TFormMain>();
    clock.Advance(1000); // a tick: the networks that are on light their lamps
    const std::string text = form->lblNetworks->text().toStdString();
    EXPECT_NE(text.find("pwsweather"), std::string::npos) << text;
    EXPECT_NE(text.find("windy"), std::string::npos) << text;
    // This network isn't switched on in the file, so it must have no lamp at all.
    EXPECT_EQ(text.find("awekas"), std::string::npos) << text;
    EXPECT_NE(text.find("color:#008000"), std::string::npos) << text; // green: no answer yet
}
