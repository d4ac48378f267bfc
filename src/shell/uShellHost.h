// What the shell's concerns (uploads, APRS dispatch, data files, recovery) need of
// the object that owns the station. TShell implements it; tests use a fake, so each
// concern can be driven alone in virtual time.
#pragma once

#include "uDiagnostic.h"
#include "uVpRecords.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TLoop;
class TStation;
struct TStatsData;

// Lamp colours the window shows (RGB values as the window draws them).
enum class TLampColor : uint8_t { Gray, Green, Lime, White, Red };

inline uint32_t LampRgb(TLampColor c) {
    switch (c) {
    case TLampColor::Gray:
        return 0x808080;
    case TLampColor::Green:
        return 0x008000;
    case TLampColor::Lime:
        return 0x00FF00;
    case TLampColor::White:
        return 0xFFFFFF;
    case TLampColor::Red:
        return 0xFF0000;
    }
    return 0x808080;
}

// The state a window (or the headless front end) shows; the shell owns and updates it.
struct TShellView {
    TLampColor ConnectionLamp = TLampColor::Green; // lime while connected
    TLampColor ReceiveLamp = TLampColor::Green;    // lime for 400 ms after each packet
    TLampColor AprsLamp = TLampColor::Gray;
    TLampColor MqttLamp = TLampColor::Gray; // gray off, lime connected, red failing
    // One per weather network that is on (key, lamp): green waiting, lime accepted, red failing.
    std::vector<std::pair<std::string, TLampColor>> NetworkLamps;
    std::string ConnectCaption = "Connect";
    std::string Caption; // window caption; empty = the product name
    std::string StatusMessage;
};

class IShellHost {
public:
    virtual ~IShellHost() = default;

    // The station, or null before the first connect.
    virtual TStation* Station() = 0;
    virtual bool StationConnected() = 0;
    // Newest and previous LOOP copies (null until the first packet).
    virtual const TLoop* CurLoop() const = 0;
    virtual const TLoop* PriorLoop() const = 0;
    // Tick of the last LOOP packet (0 before the first).
    virtual uint32_t LastDataTick() const = 0;
    // Acts as if "Connect" had been chosen (connects, or disconnects when connected).
    virtual void ConnectClick() = 0;
    // The state the window shows.
    virtual TShellView& View() = 0;
    // Shows a message in the status bar (also fed by the log for Serious..Warning).
    virtual void ShowStatusMessage(TDiagnosticLevel level, const std::string& message) = 0;

    // What the concerns ask of the station, so they need not know its class.
    // The APRS report line (TStation::GetAprsString); "" without a station.
    virtual std::string StationAprsString() = 0;
    // The console model the station keeps: 1 or 2, 0 while unknown or without a station.
    virtual int StationModel() = 0;
    // The dated APRS weather text (TStation::GetVwsAprsString); "" without a station.
    virtual std::string StationVwsAprsString() = 0;
    // Fills stats from the station's running statistics (TStation::GetStats); false,
    // stats untouched, without a station.
    virtual bool StationStats(TStatsData& stats) = 0;
    // TStation::SetConnected; does nothing without a station. The outcome arrives
    // through the station's connection-change event, as with ConnectClick.
    virtual void SetStationConnected(bool connected) = 0;

    // The owner's connection state that connection recovery reads and sets.
    // True after the user (or the closing window) asked for the disconnect: no retries then.
    virtual bool UserDisconnect() const = 0;
    // Makes the next connect discard the station and build a fresh one.
    virtual void SetRecreateStation(bool recreate) = 0;

    // The console's VER reply as the station keeps it (Model -1 while unknown or without a station).
    virtual TVersionInfo StationVersion() { return {}; }
};
