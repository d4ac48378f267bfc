// Fakes for driving one shell concern alone in virtual time: the owner (IShellHost),
// the process runner, the HTTP getter; plus a private working folder and a settings
// store of its own.
#pragma once

#include "TestDoubles.h"
#include "VirtualTime.h"
#include "uHttpGet.h"
#include "uProcessRunner.h"
#include "uSettings.h"
#include "uShellHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace shelltest {

using ::ReadFile;
using ::TEnvScope;
using ::TFakeHttpGet;
using ::THttpFactoryScope;

// A timeline shared by the fakes and the log, to check the order of effects.
using TTimeline = std::vector<std::string>;

class TFakeHost : public IShellHost {
public:
    explicit TFakeHost(TTimeline* timeline = nullptr) : mTimeline(timeline) {}

    // The station is never dereferenced by the concerns; any non-null pointer stands for it.
    TStation* Station() override { return HasStation ? reinterpret_cast<TStation*>(this) : nullptr; }
    bool StationConnected() override { return HasStation && Connected; }
    const TLoop* CurLoop() const override { return nullptr; }
    const TLoop* PriorLoop() const override { return nullptr; }
    uint32_t LastDataTick() const override { return DataTick; }
    void ConnectClick() override {
        ++ConnectClicks;
        Note("ConnectClick");
    }
    TShellView& View() override { return ViewState; }
    void ShowStatusMessage(TDiagnosticLevel, const std::string& message) override {
        StatusMessages.push_back(message);
    }
    std::string StationAprsString() override { return HasStation ? AprsString : std::string(); }
    int StationModel() override { return Model; }
    std::string StationVwsAprsString() override { return std::string(); }
    bool StationStats(TStatsData&) override { return false; }
    void SetStationConnected(bool connected) override {
        Note(connected ? "SetStationConnected(true)" : "SetStationConnected(false)");
        if (!HasStation)
            return;
        if (!connected && RefuseDisconnect)
            return;
        Connected = connected;
        if (OnConnectionChanged)
            OnConnectionChanged(); // the station reports its change at once
    }
    bool UserDisconnect() const override { return UserDisconnected; }
    void SetRecreateStation(bool recreate) override { RecreateStation = recreate; }

    void Note(const std::string& what) {
        if (mTimeline)
            mTimeline->push_back(what);
    }

    bool HasStation = true;
    bool Connected = true;
    bool RefuseDisconnect = false;
    bool UserDisconnected = false;
    bool RecreateStation = false;
    uint32_t DataTick = 0;
    int Model = 2;
    std::string AprsString = "CW1234>APRS,TCPIP*:@151200z4903.50N/07201.75W_220/004g005t077";
    int ConnectClicks = 0;
    std::vector<std::string> StatusMessages;
    TShellView ViewState;
    std::function<void()> OnConnectionChanged;

private:
    TTimeline* mTimeline;
};

struct TStartCall {
    std::string Kind, File;
    std::vector<std::string> Args;
    std::string WorkingDir;
    TShowMode Show = TShowMode::Normal;
    uint32_t TimeoutMs = 0;
    std::string CaptionAtStart; // the host's caption when the program was started
    TDateTime LocalTime = 0;    // local time of the start
};

class TFakeRunner : public IProcessRunner {
public:
    explicit TFakeRunner(TTimeline* timeline = nullptr, TFakeHost* host = nullptr)
        : mTimeline(timeline), mHost(host) {}

    bool Start(const std::string& f, const std::vector<std::string>& a, const std::string& wd,
               TShowMode s) override {
        Record("Start", f, a, wd, s, 0);
        return StartResult;
    }
    bool StartAndWait(const std::string& f, const std::vector<std::string>& a, const std::string& wd,
                      TShowMode s, uint32_t t) override {
        Record("StartAndWait", f, a, wd, s, t);
        return StartResult;
    }
    uint32_t StartWatched(const std::string& f, const std::vector<std::string>& a, const std::string& wd,
                          TShowMode s, uint32_t t, TProcessEndEvent onEnd) override {
        Record("StartWatched", f, a, wd, s, t);
        if (!StartResult)
            return 0;
        OnEnd = std::move(onEnd);
        const uint32_t id = ++mNextId;
        if (AutoEndMs > 0) {
            // The program ends by itself a while later, reported from the event loop.
            TSharedTimer::Instance().AddTimer(nullptr, AutoEndMs, true, TNotifyEvent([this, id](void*) {
                                                  if (id == mNextId)
                                                      EndProgram(true);
                                              }));
        }
        return id;
    }
    void CancelWatch(uint32_t) override { OnEnd = nullptr; }
    bool OpenUrl(const std::string& url) override {
        Record("OpenUrl", url, {}, "", TShowMode::Normal, 0);
        return StartResult;
    }

    // Reports the end of the watched program (or its time-out) as the event loop would.
    void EndProgram(bool finished) {
        TProcessEndEvent end = std::move(OnEnd);
        OnEnd = nullptr;
        if (mTimeline)
            mTimeline->push_back(finished ? "ended" : "timed out");
        if (end)
            end(TProcessEnd{finished});
    }

    std::vector<TStartCall> Calls;
    TProcessEndEvent OnEnd;
    bool StartResult = true;
    uint32_t AutoEndMs = 0;

private:
    void Record(const char* kind, const std::string& f, const std::vector<std::string>& a,
                const std::string& wd, TShowMode s, uint32_t t) {
        TStartCall c{kind,
                     f,
                     a,
                     wd,
                     s,
                     t,
                     mHost ? mHost->View().Caption : std::string(),
                     TRuntime::Clock().NowLocal()};
        Calls.push_back(c);
        if (mTimeline) {
            std::string line = std::string(kind) + ":" + f;
            for (const auto& arg : a)
                line += " [" + arg + "]";
            mTimeline->push_back(line);
        }
    }
    TTimeline* mTimeline;
    TFakeHost* mHost;
    uint32_t mNextId = 0;
};

// A fresh folder that is the working folder while it lives.
class TWorkDir {
public:
    TWorkDir() {
        std::random_device rd;
        for (;;) {
            mPath = std::filesystem::temp_directory_path() / ("brevio-shell-" + std::to_string(rd()));
            if (std::filesystem::create_directory(mPath))
                break;
        }
        mSaved = std::filesystem::current_path();
        std::filesystem::current_path(mPath);
    }
    ~TWorkDir() {
        std::error_code ec;
        std::filesystem::current_path(mSaved, ec);
        std::filesystem::remove_all(mPath, ec);
    }
    TWorkDir(const TWorkDir&) = delete;
    TWorkDir& operator=(const TWorkDir&) = delete;

    std::string Path() const { return mPath.string(); }
    std::string File(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
    std::filesystem::path mSaved;
};

inline void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void MakeExecutable(const std::string& name) {
    WriteFile(name, "#!/bin/sh\n");
    std::filesystem::permissions(name, std::filesystem::perms::owner_all);
}

// Virtual time, a private working folder (which also holds the settings file and the
// credential key), the process runner bound, and our own program file name set so
// the version record answers.
class ShellTest : public VirtualTimeTest {
protected:
    ShellTest()
        : keyFile(
              "BREVIO_KEY_FILE",
              (std::filesystem::temp_directory_path() / "brevio-shell-tests-key" / "credential.key").c_str()),
          settings(work.File("Tolvane.ini")), runner(&timeline, &host) {
        savedProgram = TProcesses::ProgramFileName();
        TProcesses::SetProgramFileName(work.File("bin/brevio"));
        TProcesses::SetRunner(&runner);
    }
    ~ShellTest() override {
        TProcesses::SetRunner(nullptr);
        TProcesses::SetProgramFileName(savedProgram);
    }
    // The local time of day in whole seconds.
    static int LocalSecondOfDay(TDateTime local) {
        const double frac = local - static_cast<double>(static_cast<int64_t>(local));
        return static_cast<int>(std::llround(frac * 86400.0)) % 86400;
    }

    TWorkDir work;
    TEnvScope keyFile;
    TSettings settings;
    TTimeline timeline;
    TFakeHost host{&timeline};
    TFakeRunner runner;
    std::string savedProgram;
};

} // namespace shelltest
