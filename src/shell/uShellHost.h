// What the shell's concerns (uploads, APRS dispatch, data files, recovery) need of
// the object that owns the station. TShell implements it; tests use a fake, so each
// concern can be driven alone in virtual time.
#pragma once

#include "uDiagnostic.h"

#include <cstdint>
#include <string>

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
};
