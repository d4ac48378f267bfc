// The main window's test fixture: the window against the in-process console simulator,
// in virtual time.
#pragma once

#include "GuiStationFixture.h"
#include "VirtualTime.h"

#include "fraSensorText.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmReadMe.h"
#include "frmToday.h"
#include "frmTrends.h"
#include "uCommVpSim.h"
#include "uDataFolder.h"
#include "uGuiApplication.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uShell.h"
#include "uValueRanges.h"
#include "uValueServer.h"
#include "uVpSimConsole.h"
#include "uWDisplayUtils.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTextBrowser>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace main_window_test {

// The background of a row without a change mark, as 0xRRGGBB with no alpha byte, the form Rgb()
// below builds and the rows report.
inline constexpr uint32_t kWhite = 0xFFFFFF;

// Binary mode keeps line ends as they are on disk. A file that can't be opened gives an empty
// string, so a search for a key in it finds nothing.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Packs the channels as 0xRRGGBB: Rgb(255, 184, 184) is 0xFFB8B8. The top byte stays 0, so a
// QColor's rgb() must lose its alpha before the two are compared.
inline uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

// Both events go straight to the widget and are handled before this returns, so no event loop has
// to run. The release lists no held button, because the left one is already up by then.
inline void Click(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
}

} // namespace main_window_test

using namespace main_window_test;

// Keeps one packet template in data. The Show helpers change a field, script the template again
// and run the virtual clock until the window's current packet carries the new value, so earlier
// changes stay in force.
class MainWindowTest : public GuiStationFixture {
protected:
    MainWindowTest() : GuiStationFixture("brevio-gui") {
        // A packet every 2 s: the 20 s limit of the helpers below spans ten of them.
        console.Options().LoopIntervalMs = 2000;
        // A steady station: every packet the same until a test changes a reading.
        data.TempOut = 700;
        data.WindDir = 180;
        data.RainYear = 1234;
        console.Weather().Script(data);
    }

    // The preferences argument replaces the default line, so a test that passes its own must
    // repeat ReadMeAtStart=0 to keep the read-me closed. extraIni comes last and can therefore
    // open a section of its own.
    void Start(const std::string& extraIni = "", const std::string& preferences = "ReadMeAtStart=0\n") {
        OpenWindow("[Preferences]\n" + preferences +
                   "[COM]\nComMode=0\nAutoConnect=1\n"
                   "[WeatherLink]\nWLFrequency=0\n" +
                   extraIni);
    }

    // Null until the first packet has arrived, so the waiting conditions check it first.
    const TLoop* Cur() { return form->Shell().CurLoop(); }

    // Runs until a packet with the scripted outside temperature has been shown.
    void ShowTempOut(int16_t tenths) {
        data.TempOut = tenths;
        console.Weather().Script(data);
        auto shown = [&] {
            if (!Cur())
                return false;
            // Tenths become degrees, 701 being 70.1. The 0.01 tolerance absorbs float rounding yet
            // tells neighbouring tenths apart. A missing reading has no number to match, so that
            // case waits for a value outside the valid range.
            const float t = Cur()->Sensors.TempOut;
            if (tenths == TVpSimLoopData::kNoTemp)
                return !InRange(RangeTemperature, t);
            return std::abs(t - static_cast<float>(tenths) / 10.0f) < 0.01f;
        };
        ASSERT_TRUE(clock.AdvanceUntil(shown, 20000, 10)) << log.Dump();
    }
    void ShowWindDir(uint16_t dir) {
        data.WindDir = dir;
        console.Weather().Script(data);
        ASSERT_TRUE(clock.AdvanceUntil([&] { return Cur() && Cur()->Sensors.WindDir == dir; }, 20000, 50))
            << log.Dump();
    }
    // One more packet after the current one.
    void NextPacket() {
        // -1 stands for no packet yet, so the very first packet also ends the wait.
        const TDateTime t = Cur() ? Cur()->Time : -1;
        ASSERT_TRUE(clock.AdvanceUntil([&] { return Cur() && Cur()->Time != t; }, 20000, 50)) << log.Dump();
    }

    TVpSimLoopData data;
};
