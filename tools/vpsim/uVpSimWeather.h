// The simulated station's weather: a small model that drifts the way real
// weather does (a daily temperature cycle, humidity that follows it, gusty wind
// with a wandering direction, a slow barometer with a trend, passing rain
// showers with the console's rain and ET counters), or, when a test scripts it,
// exact readings. Everything is driven by the time the caller passes in, so the
// model runs as fast as a virtual clock advances.
#pragma once

#include "uClock.h"
#include "uVpSimArchive.h"
#include "uVpSimLoopData.h"

#include <cstdint>
#include <deque>
#include <random>
#include <utility>
#include <vector>

class TVpSimEeprom;

// The model's present state in ordinary units (also used for BARDATA and BARREAD).
struct TVpSimWeatherState {
    double TempOutF = 60.0;
    double HumOut = 60.0; // %
    double DewPointF = 46.0;
    double TempInF = 70.5;
    double HumIn = 38.0;
    double BarometerInHg = 29.95;
    int BarTrend = 0;
    double WindMph = 5.0; // the gusty instantaneous speed
    double Wind10MinMph = 5.0;
    double Wind2MinMph = 5.0;
    double Gust10MinMph = 5.0; // the highest speed of the last ten minutes, near enough
    double GustDir = 225.0;
    double WindDir = 225.0; // degrees 1..360
    double RainRateInH = 0.0;
    double Solar = 0.0; // W/m2
    double Uv = 0.0;
    double VirtualTempF = 60.0; // mean outside temperature of the last 12 hours
    double RainStormIn = 0.0;
    bool Raining = false;
};

class TVpSimWeather {
public:
    explicit TVpSimWeather(uint64_t seed = 1);

    // Starts the model at the given console-local time (seeds the counters with
    // plausible month and year totals). Called once before the first Advance.
    void Start(TDateTime localNow, const TVpSimEeprom& eeprom);
    // Moves the model forward by ms, ending at localNow (console-local time).
    void Advance(uint64_t ms, TDateTime localNow, const TVpSimEeprom& eeprom);
    // The contents of the packet to send now: the next scripted packet, or the model's readings.
    TVpSimLoopData NextPacket(TDateTime localNow, const TVpSimEeprom& eeprom);
    // What NextPacket would give, without consuming a scripted packet.
    TVpSimLoopData Current(TDateTime localNow, const TVpSimEeprom& eeprom) const;
    // The further values of a LOOP2 packet sent now.
    TVpSimLoop2Extras Loop2Extras(const TVpSimEeprom& eeprom) const;

    // --- scripting: exact readings for tests ---------------------------------
    // Every packet carries exactly these values until Resume.
    void Script(const TVpSimLoopData& data);
    // The next packets carry these, in order; the last one then repeats until Resume.
    void ScriptSequence(std::vector<TVpSimLoopData> sequence);
    // Back to the drifting model.
    void Resume();
    bool Scripted() const { return !mScript.empty(); }

    // The year's totals as PUTRAIN (collector tips) and PUTET (inches) set them.
    void SetYearRain(uint32_t clicks) { mRainYear = clicks; }
    void SetYearEt(double inches) { mEtYear = inches; }

    // Starts a shower now (minutes, peak rate in inches per hour).
    void StartShower(double minutes, double peakInH);

    const TVpSimWeatherState& State() const { return mState; }

    // The archive records the console wrote since the last call (one at the end
    // of every archive interval on the console's clock), oldest first.
    std::vector<TVpSimArchiveData> TakeArchiveRecords();
    // The LOOP packet's "next record" follows the archive memory.
    void SetNextRecord(uint16_t next) { mNextRecord = next; }

private:
    void Step(double dt, TDateTime localAt, const TVpSimEeprom& eeprom);
    void CalendarStep(TDateTime localAt, const TVpSimEeprom& eeprom);
    double Normal();
    double Uniform();
    // Ornstein-Uhlenbeck step of x towards mean with time constant tau (s) and stationary spread sd.
    void Wander(double& x, double mean, double tau, double sd, double dt);
    TVpSimLoopData Model(TDateTime localNow, const TVpSimEeprom& eeprom) const;

    std::mt19937_64 mRng;
    std::normal_distribution<double> mNormal{0.0, 1.0};
    TVpSimWeatherState mState;
    bool mStarted = false;

    // Slow and fast wandering parts of the model.
    double mTempAnomaly = 0.0;
    double mDewSpread = 9.0;
    double mRainCool = 0.0;
    double mWindMean = 6.0;
    double mGust = 0.0;
    double mDirMean = 225.0;
    double mDirJitter = 0.0;
    double mBarLevel = 29.95; // inHg, without the tide
    double mBarRate = 0.0;    // inHg per hour
    double mCloud = 0.3;
    double mTempInAnomaly = 0.0;
    double mHumInAnomaly = 0.0;
    std::deque<double> mBarHistory; // one sample a minute, three hours
    double mBarMinuteClock = 0.0;

    // Rain, in collector tips, and ET.
    double mShowerLeft = 0.0;   // seconds
    double mShowerLength = 0.0; // seconds
    double mShowerPeak = 0.0;   // in/h
    double mTipFraction = 0.0;
    double mDryFor = 1e9; // seconds since the last tip
    uint32_t mRainDay = 0, mRainMonth = 0, mRainYear = 0, mRainStorm = 0;
    uint16_t mStormStart = TVpSimLoopData::kNoDate;
    double mEtDay = 0.0, mEtMonth = 0.0, mEtYear = 0.0; // inches
    int mDay = 0, mMonth = 0, mYear = 0;
    uint16_t mNextRecord = 0;
    // Rain tips per minute of the last day, newest last, for LOOP2's rain sums.
    std::deque<uint16_t> mRainMinutes;
    int64_t mRainMinute = -1;

    // The archive interval running now: time-weighted sums of the readings.
    struct TArchiveSums {
        double Seconds = 0, Temp = 0, TempHigh = -1e9, TempLow = 1e9, TempIn = 0, HumIn = 0, HumOut = 0;
        double Solar = 0, SolarHigh = 0, Uv = 0, UvHigh = 0, Wind = 0, WindHigh = -1, WindHighDir = 0;
        double WindX = 0, WindY = 0, RainRateHigh = 0;
        uint32_t Clicks = 0;
    };
    void ArchiveStep(double dt, TDateTime localAt, const TVpSimEeprom& eeprom);
    TArchiveSums mSums;
    double mArchiveEt = 0.0; // inches since the last top-of-the-hour record
    int64_t mArchiveSlot = -1;
    std::vector<TVpSimArchiveData> mArchiveOut;

    std::deque<TVpSimLoopData> mScript;

    // The wind speeds the LOOP packets of the last ten minutes carried (console time in
    // milliseconds, whole mph), whose mean the packets give as their ten-minute average.
    std::deque<std::pair<int64_t, uint8_t>> mSentWind;
    double mSentWindMean = -1; // mph; below 0 before the first packet
};
