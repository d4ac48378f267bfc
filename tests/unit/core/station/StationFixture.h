// The station controller against the in-process simulated console, in virtual
// time: every command the console hears is recorded with the moment it arrived,
// every event the station fires is counted, and each test starts with default
// settings in a private data folder.
#pragma once

#include "VirtualTime.h"
#include "uCommVpSim.h"
#include "uDataFolder.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uStation.h"
#include "uTimeUtils.h"
#include "uVpSimConsole.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

struct TConsoleCommand {
    TDateTime Utc; // when the console heard it
    std::string Text;
    std::string Word() const {
        size_t n = 0;
        while (n < Text.size() && Text[n] >= 'A' && Text[n] <= 'Z')
            ++n;
        return Text.substr(0, n);
    }
};

class StationTest : public VirtualTimeTest {
protected:
    static TVpSimOptions DefaultOptions() {
        TVpSimOptions o;
        o.SleepAfterMs = 0;
        // An empty archive: the download at the first link finds nothing and the
        // stream starts at once. Tests of the download fill it themselves.
        o.ArchivePrefillDays = 0;
        return o;
    }

    explicit StationTest(TDateTime startUtc = 46188.5, TVpSimOptions options = DefaultOptions())
        : VirtualTimeTest(startUtc), console(options) {
        static std::atomic<int> serial{0};
        folder = std::filesystem::temp_directory_path() /
                 ("brevio_stationctl_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(folder / "wl");
        TSettings::ResetForTests();
        TDataFolder::SetDataFolder(folder.string());
        TSettings::Instance().WLDataLocation = (folder / "wl").string();

        console.SetLogHandler([this](const std::string& line) {
            const std::string head = "command \"";
            if (line.rfind(head, 0) == 0)
                commands.push_back({clock.NowUtc(), line.substr(head.size(), line.size() - head.size() - 1)});
        });
        TCommVpSim::InstallFactory(console);
    }

    ~StationTest() override {
        station.reset();
        TCommFactory::Set(nullptr);
        TSettings::ResetForTests();
        TDataFolder::ResetForTests();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    TSettings& Settings() { return TSettings::Instance(); }

    // Makes the station (TCP, as the simulator serves any link) and hooks its events.
    void MakeStation() {
        station = std::make_unique<TStation>("127.0.0.1", 5511, 0);
        station->OnLoopData = TStationLoopEvent([this](TStation*, TLoop* loop) {
            published.push_back(*loop);
            stacks.push_back(TDiagnostic::Instance().MethodStack());
        });
        station->OnVersion = TStationEvent([this](TStation*) { ++versions; });
        station->OnRxCheck = TStationEvent([this](TStation*) { ++rxChecks; });
        station->OnConnectionChange =
            TStationEvent([this](TStation* s) { changes.push_back(s->GetConnected()); });
    }

    void Connect() {
        if (!station)
            MakeStation();
        station->SetConnected(true);
        ASSERT_TRUE(clock.AdvanceUntil([this] { return station->GetConnected(); }, 2000));
    }

    // Runs virtual time on until the UTC moment.
    void RunUntil(TDateTime utc) {
        const double ms = (utc - clock.NowUtc()) * 86400000.0;
        if (ms > 0)
            clock.Advance(static_cast<uint64_t>(ms + 0.5));
    }
    void RunSeconds(double seconds) { clock.Advance(static_cast<uint64_t>(seconds * 1000.0)); }

    // The command words in the order the console heard them.
    std::vector<std::string> Words() const {
        std::vector<std::string> w;
        for (const auto& c : commands)
            w.push_back(c.Word());
        return w;
    }
    std::vector<TDateTime> TimesOf(const std::string& word) const {
        std::vector<TDateTime> t;
        for (const auto& c : commands)
            if (c.Word() == word)
                t.push_back(c.Utc);
        return t;
    }
    int CountOf(const std::string& word) const { return static_cast<int>(TimesOf(word).size()); }

    static TDateTime At(int hour, int minute, int second, TDateTime day = 46188.0) {
        return day + (hour * 3600 + minute * 60 + second) / 86400.0;
    }
    static std::string Hms(TDateTime t) {
        uint16_t h = 0, m = 0, s = 0;
        TDateTimeUtils::Instance().SplitTime(t, h, m, s);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", h, m, s);
        return buf;
    }

    std::filesystem::path folder;
    TVpSimConsole console;
    std::unique_ptr<TStation> station;
    std::vector<TConsoleCommand> commands;
    std::vector<TLoop> published;
    std::vector<std::string> stacks; // the method stack at each publication
    int versions = 0;
    int rxChecks = 0;
    std::vector<bool> changes;
};
