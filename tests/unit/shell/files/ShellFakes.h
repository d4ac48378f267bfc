// Fakes for driving the data-file writers and the Weather Underground uploader
// alone in virtual time: an owner (IShellHost) that holds hand-built LOOP copies and
// statistics, a fake HTTP getter, a private folder that is both the working folder
// and the data folder, and a settings store of its own.
#pragma once

#include "TestDoubles.h"
#include "VirtualTime.h"
#include "uDataFolder.h"
#include "uHttpGet.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uShellHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace shellfakes {

using ::ReadFile;
using ::TEnvScope;
using ::TFakeHttpGet;
using ::THttpFactoryScope;

class TLoopHost : public IShellHost {
public:
    // Never dereferenced by the concerns: any non-null pointer stands for the station.
    TStation* Station() override { return HasStation ? reinterpret_cast<TStation*>(this) : nullptr; }
    bool StationConnected() override { return HasStation && Connected; }
    const TLoop* CurLoop() const override { return Cur.get(); }
    const TLoop* PriorLoop() const override { return Prior.get(); }
    uint32_t LastDataTick() const override { return DataTick; }
    void ConnectClick() override {}
    TShellView& View() override { return ViewState; }
    void ShowStatusMessage(TDiagnosticLevel, const std::string&) override {}
    std::string StationAprsString() override { return std::string(); }
    int StationModel() override { return Model; }
    std::string StationVwsAprsString() override { return HasStation ? Vws : std::string(); }
    bool StationStats(TStatsData& stats) override {
        if (!HasStation)
            return false;
        stats = Stats;
        return true;
    }
    void SetStationConnected(bool) override {}
    bool UserDisconnect() const override { return false; }
    void SetRecreateStation(bool) override {}

    // A packet arrives, the two copies move on as the owner moves them: the first
    // packet also becomes its own predecessor.
    void Receive(const TLoop& loop) {
        if (!Prior)
            Prior = std::make_unique<TLoop>();
        *Prior = Cur ? *Cur : loop;
        if (!Cur)
            Cur = std::make_unique<TLoop>();
        *Cur = loop;
        const uint32_t tick = TRuntime::Clock().TickCount();
        DataTick = tick != 0 ? tick : 1; // never 0, which means "no packet yet"
    }

    bool HasStation = true;
    bool Connected = true;
    int Model = 2;
    std::string Vws;
    TStatsData Stats;
    std::unique_ptr<TLoop> Cur, Prior;
    uint32_t DataTick = 0;
    TShellView ViewState;
};

// A fresh folder that is the working folder and the data folder while it lives.
class TWorkDir {
public:
    TWorkDir() {
        std::random_device rd;
        for (;;) {
            mPath = std::filesystem::temp_directory_path() / ("brevio-files-" + std::to_string(rd()));
            if (std::filesystem::create_directory(mPath))
                break;
        }
        mSaved = std::filesystem::current_path();
        std::filesystem::current_path(mPath);
        TDataFolder::SetDataFolder(mPath.string());
    }
    ~TWorkDir() {
        TDataFolder::SetDataFolder(std::string());
        std::error_code ec;
        std::filesystem::current_path(mSaved, ec);
        std::filesystem::remove_all(mPath, ec);
    }
    TWorkDir(const TWorkDir&) = delete;
    TWorkDir& operator=(const TWorkDir&) = delete;

    std::string File(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
    std::filesystem::path mSaved;
};

inline bool Exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}

inline void Remove(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove_all(name, ec);
}

inline std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == sep)
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

// 2026-06-15 12:00:03 UTC.
constexpr TDateTime kPacketTime = 46188.5 + 3.0 / 86400.0;

// A packet with every value present, in the console's units.
inline TLoop SampleLoop() {
    TLoop l;
    l.Time = kPacketTime;
    l.Sensors.Barometer = 29.92f;
    l.Sensors.TempIn = 71.46f;
    l.Sensors.HumIn = 41;
    l.Sensors.TempOut = 68.2f;
    l.Sensors.HumOut = 63;
    l.Sensors.WindSpeed = 7;
    l.Sensors.WindDir = 225;
    l.Sensors.UvIndex = 4.5f;
    l.Sensors.Solar = 512;
    l.Console.Wind10MinAvg = 5.3f;
    l.Console.RainRate = 0.04f;
    l.Console.RainDay = 0.1f;
    l.Console.RainYear = 12.345f;
    l.DewPoint = 55.04f;
    l.WindChill = 68.2f;
    l.StationPressure = 29.1234f;
    l.AltimeterMADIS = 29.9214f;
    l.BarData.Bar = 29.918f;
    l.BarData.Elevation = 820;
    l.BarData.DewPoint = 54.9f;
    l.BarData.VirtualTemp = 66;
    l.BarData.C = 1.2f;
    l.BarData.R = 10291;
    l.BarData.BarCal = -120;
    return l;
}

inline TStatsData SampleStats() {
    TStatsData s;
    s.WindGust5MinHi = 12;
    s.WindSpeed2MinAvg = 6.4f;
    s.WindDir2MinAvg = 230;
    s.WindGust10MinHi = 14.5f;
    s.Rain1HrSum = 0.02f;
    return s;
}

// Virtual time, a private folder, a settings store of its own (its credential key in
// the temporary folder, never the user's).
class ShellFilesTest : public VirtualTimeTest {
protected:
    // Starts at 2026-06-15 12:00:00.000 UTC (a whole minute), tick near the wrap.
    ShellFilesTest()
        : keyFile(
              "BREVIO_KEY_FILE",
              (std::filesystem::temp_directory_path() / "brevio-files-tests-key" / "credential.key").c_str()),
          settings(work.File("Tolvane.ini")) {}

    // Advances in whole steps, running f after each (the once-a-second tick, say).
    template <typename F> void Every(uint32_t stepMs, uint32_t totalMs, F f) {
        for (uint32_t t = 0; t < totalMs; t += stepMs) {
            clock.Advance(stepMs);
            f();
        }
    }

    TWorkDir work;
    TEnvScope keyFile;
    TSettings settings;
    TLoopHost host;
};

} // namespace shellfakes
