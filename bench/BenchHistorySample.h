// A plausible archive record at a time, for the benchmarks that generate a
// store of years: a daily and a yearly temperature swing, wind, the odd shower.
#pragma once

#include "uArchiveSeed.h"
#include "uClock.h"

#include <cmath>
#include <random>

inline TArchiveSample Sample(int64_t t, std::mt19937& rng) {
    std::normal_distribution<float> noise(0, 1);
    const double day = std::fmod(static_cast<double>(t) / 86400.0, 1.0);
    const double year = std::fmod(static_cast<double>(t) / (365.25 * 86400.0), 1.0);
    TArchiveSample s;
    s.Utc = DateTimeOfUnix(t);
    s.Sensors.TempOut =
        static_cast<float>(55 - 20 * std::cos(2 * M_PI * year) - 10 * std::cos(2 * M_PI * day)) + noise(rng);
    s.Extras.TempOutHigh = s.Sensors.TempOut + 0.3f;
    s.Extras.TempOutLow = s.Sensors.TempOut - 0.3f;
    s.Sensors.TempIn = 70.1f;
    s.Sensors.Barometer = 29.9f + 0.2f * noise(rng);
    s.Sensors.HumOut = static_cast<uint8_t>(60 + 10 * noise(rng) / 3);
    s.Sensors.HumIn = 40;
    s.Sensors.WindSpeed = std::abs(5 + 3 * noise(rng));
    s.Extras.WindSpeedHigh = s.Sensors.WindSpeed + 4;
    s.Sensors.WindDir = static_cast<uint16_t>(22.5 * (rng() % 16));
    s.Extras.WindDirHigh = s.Sensors.WindDir;
    s.Extras.WindSamples = 117;
    s.Extras.Rain = rng() % 50 == 0 ? 0.01f * static_cast<float>(rng() % 5) : 0.0f;
    s.Sensors.Solar = static_cast<uint16_t>(std::max(0.0, 800 * std::sin(M_PI * (day - 0.25) * 2)));
    s.Extras.SolarHigh = s.Sensors.Solar;
    s.Sensors.UvIndex = static_cast<float>(s.Sensors.Solar) / 150.0f;
    s.Extras.UvHigh = s.Sensors.UvIndex;
    s.Extras.Interval = 5;
    // The sensors a plain station lacks stay at their "no data" values.
    s.Sensors.ExtraTemp.fill(65535);
    s.Sensors.ExtraHum.fill(255);
    s.Sensors.SoilTemp.fill(65535);
    s.Sensors.LeafTemp.fill(65535);
    s.Sensors.SoilMoisture.fill(255);
    s.Sensors.LeafWetness.fill(255);
    return s;
}
