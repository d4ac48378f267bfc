// Running statistics over the LOOP stream (and, at start-up, the archive
// records of the last day): one-minute pressure lows, averages of temperature,
// humidity, wind, solar radiation and dew point, wind highs, vector averages of
// wind direction and rain sums over one minute, one hour and a day. From them
// come the statistics record of the display and uploads, and the APRS weather
// report in its network and file forms.
#pragma once

#include "uAccumulator.h"
#include "uClock.h"
#include "uLoop.h"
#include "uVpRecords.h"

#include <functional>
#include <memory>
#include <string>

struct TStatsData {
    float Barometer1MinLow = 0;                                                                    // inHg
    float Temp5MinAvg = 0;                                                                         // °F
    uint8_t Humidity1MinAvg = 0;                                                                   // %
    float Rain1MinSum = 0, Rain1HrSum = 0, Rain24HrSum = 0;                                        // inches
    float WindSpeed1MinAvg = 0, WindSpeed2MinAvg = 0, WindSpeed5MinAvg = 0, WindSpeed10MinAvg = 0; // mph
    uint16_t WindDir1MinAvg = 0, WindDir2MinAvg = 0;                                               // degrees
    float WindGust5MinHi = 0, WindGust10MinHi = 0;                                                 // mph
    uint16_t Solar5MinAvg = 0;                                                                     // W/m²
    float DewPoint1MinAvg = 0;                                                                     // °F
    float StationPressure1MinLow = 0, AltimeterASOS1MinLow = 0, AltimeterMADIS1MinLow = 0;         // inHg
};
using PStatsData = TStatsData*;

// What the APRS report takes from the settings (section "APRS"), with their defaults.
struct TAprsSettings {
    std::string AprsCallsign;
    // "-1" is CWOP's unverified login; any other passcode logs in verified.
    std::string AprsPasscode = "-1";
    int32_t AprsLatDegs = 0, AprsLatMins = 0, AprsLatSecs = 0;
    bool AprsLatNorth = true;
    int32_t AprsLongDegs = 0, AprsLongMins = 0, AprsLongSecs = 0;
    bool AprsLongWest = true;
    bool AprsWind = true;
    bool AprsTemperature = true;
    bool AprsLuminosity = false;
    bool AprsRain1hr = true;
    bool AprsRainMidnight = true;
    bool AprsRain24hr = true;
    bool AprsHumidity = true;
    bool AprsPressure = true;
};

class TLoopRunning {
public:
    TLoopRunning();
    ~TLoopRunning();
    TLoopRunning(const TLoopRunning&) = delete;
    TLoopRunning& operator=(const TLoopRunning&) = delete;

    void AddLoop(const TLoop& loop);
    // One weather record of the archive, with its UTC time.
    void AddArchive(const TSensorData& sensors, const TArchiveExtras& extras, TDateTime time);
    void ExpireAll();
    // The accumulators as they stand (no expiry).
    void GetStats(TStatsData& stats) const;

    // The report reads its settings from this source; the owner binds it to the
    // settings store. Unbound, the settings' defaults apply.
    std::function<TAprsSettings()> AprsSettingsSource;

    // The APRS-IS report line and the dated text form for the APRS text file.
    std::string GetAprsString() const;
    std::string GetVwsAprsString() const;
    std::string GetAprsString(const TAprsSettings& settings) const;
    std::string GetVwsAprsString(const TAprsSettings& settings) const;
    std::string AprsWeatherText(const TAprsSettings& settings) const;

    TDateTime LastTime() const { return mLastTime; }

    // Read-only views for the owner and for tests.
    const TRunningAverage& Barometer1Min() const { return *mBarometer1Min; }
    const TRunningAverage& Temp5Min() const { return *mTemp5Min; }
    const TRunningAverage& Humidity1Min() const { return *mHumidity1Min; }
    const TAccumulator& Rain1Min() const { return *mRain1Min; }
    const TAccumulator& Rain1Hr() const { return *mRain1Hr; }
    const TAccumulator& Rain24Hr() const { return *mRain24Hr; }
    const TRunningAverage& WindSpeed10Min() const { return *mWindSpeed10Min; }
    const TRunningVectorAverage& WindDir2Min() const { return *mWindDir2Min; }

private:
    void AddSensors(const TSensorData& sensors, int64_t time, int64_t now);
    TAprsSettings CurrentAprsSettings() const;

    TDateTime mLastTime = 0;
    TFixed mDayRain = 0;
    std::unique_ptr<TRunningAverage> mBarometer1Min;
    std::unique_ptr<TRunningAverage> mTemp5Min;
    std::unique_ptr<TRunningAverage> mHumidity1Min;
    std::unique_ptr<TSumAccumulator> mRain1Min;
    std::unique_ptr<TSumAccumulator> mRain1Hr;
    std::unique_ptr<TSumAccumulator> mRain24Hr;
    std::unique_ptr<TRunningAverage> mWindSpeed1Min;
    std::unique_ptr<TRunningAverage> mWindSpeed2Min;
    std::unique_ptr<TRunningAverage> mWindSpeed5Min;
    std::unique_ptr<TRunningAverage> mWindSpeed10Min;
    std::unique_ptr<TRunningVectorAverage> mWindDir1Min;
    std::unique_ptr<TRunningVectorAverage> mWindDir2Min;
    std::unique_ptr<TRunningAverage> mSolar5Min;
    std::unique_ptr<TRunningAverage> mDewPoint1Min;
    std::unique_ptr<TRunningAverage> mStationPressure1Min;
    std::unique_ptr<TRunningAverage> mAltimeterASOS1Min;
    std::unique_ptr<TRunningAverage> mAltimeterMADIS1Min;
};
