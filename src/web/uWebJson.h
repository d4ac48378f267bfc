// The JSON documents of the web API, built from what the shell holds. Every value
// travels in the console's own units together with the unit's name, so a client
// converts for itself; a reading the station does not have is null. Nothing here
// reads the settings beyond the station's elevation: no password, passcode or key
// can reach a document.
#pragma once

#include "uLoop2.h"
#include "uShellHost.h"
#include "uVpRecords.h"
#include "uVpSetup.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TLoop;
struct TStatsData;

// What the documents are made from, gathered from the shell at one moment.
struct TWebSnapshot {
    const TLoop* Loop = nullptr; // the newest packet, null before the first
    TVersionInfo Version;        // Model < 0 while unknown
    float Elevation = 0;         // feet, as the station uses it
    bool Connected = false;
    TLampColor ConnectionLamp = TLampColor::Gray;
    TLampColor ReceiveLamp = TLampColor::Gray;
    TLampColor AprsLamp = TLampColor::Gray;
    TLampColor MqttLamp = TLampColor::Gray;
    std::vector<std::pair<std::string, TLampColor>> NetworkLamps; // the weather networks that are on
    int64_t AgeSeconds = -1;              // since the newest packet; -1 before the first
    std::optional<TVpSetup> ConsoleSetup; // the console's own setup, once read
    std::optional<TLoop2> Loop2;          // the newest LOOP2 packet (COM.LoopPackets with LOOP2)
};

// The health rule for uptime monitors: healthy while the newest packet is at most
// kHealthyAgeSeconds old.
struct TWebHealth {
    static constexpr int64_t kHealthyAgeSeconds = 60;
    bool Healthy = false;
    std::string Reason; // why not healthy; empty when healthy
};
TWebHealth WebHealth(int64_t ageSeconds);

namespace WebJson {
// /api/current and every push message: the packet's time, the station, the lamps,
// the console's forecast and every live value.
QJsonObject Current(const TWebSnapshot& snapshot);
// /api/stats: the running averages and sums.
QJsonObject Stats(const TStatsData& stats, int64_t ageSeconds);
// /healthz
QJsonObject Health(const TWebHealth& health, int64_t ageSeconds);
// /api: the values of /api/current, /api/stats and /api/history (these given as
// name and unit), each with its unit (by name), and how times and lamps are given.
QJsonObject ApiFields(const std::vector<std::pair<std::string, std::string>>& history);
// {"error": text}
QJsonObject Error(const std::string& text);
// A document as compact UTF-8.
QByteArray Bytes(const QJsonObject& object);
// UTC day count to ISO 8601 ("2026-06-15T12:00:00Z") and to Unix milliseconds.
QString IsoUtc(double utcDays);
int64_t UnixMs(double utcDays);
} // namespace WebJson
