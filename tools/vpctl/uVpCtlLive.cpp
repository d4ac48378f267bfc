// live: the station controller runs the console as the program does.
#include "uVpCtlSession.h"

#include "uDataFolder.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uStation.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uVpCtlOutput.h"

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

// live: the station controller runs the console as the program does.
int Live(const TArgs& a, TLogView& log) {
    // The station reads its settings from the settings store; vpctl gives it a
    // private, temporary one so that nothing of the user's is read or written.
    QTemporaryDir folder;
    if (!folder.isValid())
        return Fail(kExitFailure, "cannot make a temporary folder");
    const std::string dir = folder.path().toStdString() + "/";
    ::setenv("BREVIO_KEY_FILE", (dir + "credential.key").c_str(), 1);
    TDataFolder::SetDataFolder(dir);
    TSettings& settings = TSettings::Instance();
    settings.SyncTime = 0;
    settings.FastLoop = false;
    settings.BarometerUpdates = 0;
    settings.ComFlow = a.Flow;
    settings.WLDataLocation = dir;

    std::unique_ptr<TStation> station = a.Serial.empty()
                                            ? std::make_unique<TStation>(a.TcpHost, a.TcpPort, a.ExtraTime)
                                            : std::make_unique<TStation>(a.Serial, a.Baud);
    // live shows packets, not statistics: no archive download before the first one.
    station->SeedFromConsole = false;
    bool everConnected = false, closed = false;
    long printed = 0;
    TDateTime lastTime = -1;
    bool connected = false;
    QDeadlineTimer quiet = Seconds(a.Timeout);
    QDeadlineTimer reconnect(QDeadlineTimer::Forever);
    station->OnConnectionChange = TStationEvent([&](TStation* s) {
        connected = s->GetConnected();
        if (connected && !everConnected)
            quiet = Seconds(a.Timeout);
        everConnected = everConnected || connected;
        // A client that resets the link after failures opens it again by itself;
        // any other close is final.
        closed = !connected && !log.ConsoleFailing;
        reconnect = connected ? QDeadlineTimer(QDeadlineTimer::Forever) : Seconds(a.ConnectTimeout);
    });
    station->OnLoopData = TStationLoopEvent([&](TStation*, TLoop* loop) {
        // A packet is published again when new barometer data arrives for it; show it once.
        if (loop->Time == lastTime || (a.Count > 0 && printed >= a.Count))
            return;
        lastTime = loop->Time;
        ++printed;
        quiet = Seconds(a.Timeout);
        log.ConsoleFailing = false;
        if (a.Json) {
            TOutRecord out;
            AddLoopFields(out, *loop);
            Print(out.AsJson() + "\n");
            return;
        }
        auto v = [](double x, bool ok, const char* fmt) {
            char buf[32];
            if (!ok)
                return std::string("--");
            std::snprintf(buf, sizeof buf, fmt, x);
            return std::string(buf);
        };
        const TSensorData& sd = loop->Sensors;
        const TLoopConsoleData& c = loop->Console;
        const std::string when = IsoDateTime(TDateTimeUtils::Instance().UtcToLocal(loop->Time), false);
        Print(when.substr(0, 10) + " " + when.substr(11) + "  bar " +
              v(sd.Barometer, InRange(RangeBarometer, sd.Barometer), "%.3f") + " inHg  out " +
              v(sd.TempOut, InRange(RangeTemperature, sd.TempOut), "%.1f") + " F " +
              v(sd.HumOut, InRange(RangeHumidity, sd.HumOut), "%.0f") + " %  in " +
              v(sd.TempIn, InRange(RangeTemperature, sd.TempIn), "%.1f") + " F " +
              v(sd.HumIn, InRange(RangeHumidity, sd.HumIn), "%.0f") + " %  wind " +
              v(sd.WindSpeed, InRange(RangeWindSpeed, sd.WindSpeed), "%.0f") + " mph " +
              v(sd.WindDir, InRange(RangeWindDir, sd.WindDir), "%.0f") + " deg (10 min " +
              v(c.Wind10MinAvg, InRange(RangeWindSpeed, c.Wind10MinAvg), "%.0f") + ")  rain " +
              v(c.RainRate, InRange(RangeRainRate, c.RainRate), "%.2f") + " in/h, day " +
              v(c.RainDay, InRange(RangeRain, c.RainDay), "%.2f") + " in  dew point " +
              v(loop->DewPoint, InRange(RangeTemperature, loop->DewPoint), "%.1f") + " F\n");
    });

    station->SetConnected(true);
    WaitUntil([&] { return everConnected || closed; }, Seconds(a.ConnectTimeout));
    int rc = kExitOk;
    if (gStop) {
        rc = kExitOk;
    } else if (!everConnected) {
        rc = Fail(kExitUnreachable,
                  "cannot reach the data logger at " + LinkName(a) +
                      (log.LastProblem.empty() ? " (no answer)" : " (" + log.LastProblem + ")"));
    } else {
        auto ended = [&] {
            return (a.Count > 0 && printed >= a.Count) || closed || quiet.hasExpired() ||
                   reconnect.hasExpired();
        };
        WaitUntil(ended, QDeadlineTimer(QDeadlineTimer::Forever));
        if (a.Count > 0 && printed >= a.Count)
            rc = kExitOk;
        else if (gStop)
            rc = kExitOk;
        else if (closed)
            rc = Fail(kExitUnreachable, "the link to the data logger was lost");
        else if (quiet.hasExpired())
            rc = Fail(kExitNoAnswer, "no LOOP packet came for " +
                                         std::to_string(static_cast<int>(std::ceil(a.Timeout))) + " s");
        else
            rc = Fail(log.ConsoleFailing ? kExitNoAnswer : kExitUnreachable,
                      "the link to the data logger could not be opened again");
    }
    station->OnLoopData = TStationLoopEvent();
    station->OnConnectionChange = TStationEvent();
    station->SetConnected(false);
    station.reset();
    TSettings::ResetForTests(); // written into the temporary folder only; let it go with it
    return rc;
}
