// The owner of a station as far as the shell's concerns ask in the benchmarks: the
// newest packet, fixed statistics, no station object.
#pragma once

#include "uLoop.h"
#include "uLoopStats.h"
#include "uShellHost.h"

// The owner as far as the publisher and the alarms ask: the newest packet and fixed statistics.
class TBenchHost : public IShellHost {
public:
    TStation* Station() override { return nullptr; }
    bool StationConnected() override { return Connected; }
    const TLoop* CurLoop() const override { return &Loop; }
    const TLoop* PriorLoop() const override { return &Loop; }
    uint32_t LastDataTick() const override { return 0; }
    void ConnectClick() override {}
    TShellView& View() override { return ViewState; }
    void ShowStatusMessage(TDiagnosticLevel, const std::string&) override {}
    std::string StationAprsString() override { return {}; }
    int StationModel() override { return 2; }
    std::string StationVwsAprsString() override { return {}; }
    bool StationStats(TStatsData& stats) override {
        stats.WindGust10MinHi = 14.5f;
        return true;
    }
    void SetStationConnected(bool) override {}
    bool UserDisconnect() const override { return false; }
    void SetRecreateStation(bool) override {}
    TLoop Loop;
    TShellView ViewState;
    bool Connected = false;
};
