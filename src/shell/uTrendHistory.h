// The last 24 hours of the main readings, one sample a minute, for the trend
// charts: outside temperature and dew point, barometer, wind speed and gust,
// rain rate and the rain total of the window, solar radiation and UV. It starts
// with the archive records the station read at its first connection (month
// files or the console's own archive, one sample per archive interval) and
// grows by one sample a minute from the LOOP stream. Memory is bounded: a
// sample older than 24 hours is dropped as the next one comes.
//
// Values stay in the console's units; an absent reading is NaN.
#pragma once

#include "uArchiveSeed.h"
#include "uClock.h"
#include "uEvent.h"

#include <deque>
#include <vector>

class TLoop;

struct TTrendSample {
    TDateTime Utc = 0;   // the end of the minute (or archive interval) it stands for
    float TempOut = 0;   // °F
    float DewPoint = 0;  // °F
    float Barometer = 0; // inHg
    float WindSpeed = 0; // mph, the average
    float WindGust = 0;  // mph, the highest
    float RainRate = 0;  // in/h, the highest
    float Rain = 0;      // inches in the minute (or interval)
    float RainTotal = 0; // inches in the 24 hours up to the sample, as far back as the history reaches
    float Solar = 0;     // W/m²
    float Uv = 0;        // index
    float HumOut = 0;    // %
    float TempIn = 0;    // °F
};

class TTrendHistory;
using TTrendEvent = TEvent<TTrendHistory*>;
using TTrendSampleEvent = TEvent<TTrendHistory*, const TTrendSample&>;

class TTrendHistory {
public:
    static constexpr double kWindowDays = 1.0;
    static constexpr size_t kMaxSamples = 24 * 60 + 1;

    // Starts again from archive records (oldest first); fires OnReset.
    void Seed(const std::vector<TArchiveSample>& records);
    // One LOOP packet at its time (UTC). The packets of a minute make one sample,
    // appended (OnAppend) when the first packet of a later minute comes.
    void AddLoop(const TLoop& loop, TDateTime utc);

    const std::deque<TTrendSample>& Samples() const { return mSamples; }

    TTrendEvent OnReset;        // the whole history changed
    TTrendSampleEvent OnAppend; // one sample was added (older ones may have been dropped)

private:
    void Append(TTrendSample sample);
    void Expire(TDateTime utc);

    std::deque<TTrendSample> mSamples;
    double mRainTotal = 0; // of the samples held

    // The minute being collected from packets.
    int64_t mMinute = -1;
    int mPackets = 0;
    TTrendSample mNext;
    double mWindSum = 0;
    int mWindPackets = 0;
    float mLastRainDay = -1;
};
