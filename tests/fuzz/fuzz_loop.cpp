// LOOP packets as the console sends them, decoded with the derived values, added
// to the running statistics and shown as display texts and the APRS report.
//
// Input: 13 bytes of parameters (collector size, previous year's rain, the
// temperature of twelve hours ago, elevation, which decoding path, display units),
// then the packet bytes (any length; a real packet is 99).
//
// What must hold for any packet:
//  - a packet shorter than 99 bytes is refused and changes nothing;
//  - every decoded and derived number is finite;
//  - a derived value whose inputs are absent is its kind's no-data value, so
//    nothing downstream shows or sends a value made from an absent reading;
//  - the dew point never lies above the temperature, nor the wind chill;
//  - the rain increment is never negative;
//  - storm date and sunrise/sunset are either no date or inside their ranges;
//  - each display text is the empty-value text exactly when the reading is
//    outside its range;
//  - the APRS report is one line of printable ASCII.
#include "FuzzSupport.h"

#include "uLoop.h"
#include "uLoopStats.h"
#include "uSharedTimer.h"
#include "uValueRanges.h"
#include "uValueServer.h"
#include "uVirtualClock.h"
#include "uVpUtils.h"
#include "uWDisplayUtils.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kNoTemp = static_cast<float>(RangeTemperature.NoData);
constexpr float kNoPressure = static_cast<float>(RangeBarometer.NoData);

bool Finite(float v) {
    return std::isfinite(v);
}

void CheckAllFinite(const TLoop& l) {
    const TSensorData& s = l.Sensors;
    const TLoopConsoleData& c = l.Console;
    const float values[] = {s.Barometer,         s.TempIn,
                            s.TempOut,           s.WindSpeed,
                            s.UvIndex,           c.Wind10MinAvg,
                            c.RainRate,          c.RainStorm,
                            c.RainDay,           c.RainMonth,
                            c.RainYear,          c.EtDay,
                            c.EtMonth,           c.EtYear,
                            c.Voltage,           l.DewPoint,
                            l.HeatIndex,         l.Humidex,
                            l.WindChill,         l.RainIncrement,
                            l.StationPressure,   l.AltimeterASOS,
                            l.AltimeterMADIS,    l.SeaLevelPressureM,
                            l.SeaLevelPressureU, l.BarData.VirtualTemp,
                            l.BarData.C,         l.BarData.Elevation};
    for (float v : values)
        FUZZ_CHECK(Finite(v), "decoded and derived values are finite");
    for (float v : s.ExtraTemp)
        FUZZ_CHECK(Finite(v), "extra temperatures are finite");
    for (size_t i = 0; i < 4; ++i)
        FUZZ_CHECK(Finite(s.SoilTemp[i]) && Finite(s.LeafTemp[i]) && Finite(s.SoilMoisture[i]),
                   "soil and leaf values are finite");
    FUZZ_CHECK(std::isfinite(c.StormStart) && std::isfinite(c.Sunrise) && std::isfinite(c.Sunset),
               "dates are finite");
}

void CheckDerived(const TLoop& l) {
    const float t = l.Sensors.TempOut;
    const bool tempOk = InRange(RangeTemperature, t);
    const bool humOk = InRange(RangeHumidity, l.Sensors.HumOut);
    if (!tempOk || !humOk) {
        FUZZ_CHECK(l.DewPoint == kNoTemp && l.HeatIndex == kNoTemp && l.Humidex == kNoTemp,
                   "no dew point, heat index or humidex without temperature and humidity");
    } else if (l.DewPoint != kNoTemp) {
        FUZZ_CHECK(l.DewPoint <= t + 0.05f, "the dew point is not above the temperature");
    }
    if (!tempOk)
        FUZZ_CHECK(l.WindChill == kNoTemp, "no wind chill without a temperature");
    else if (l.WindChill != kNoTemp)
        FUZZ_CHECK(l.WindChill <= t + 0.05f, "the wind chill is not above the temperature");
    if (!InRange(RangeBarometer, l.Sensors.Barometer))
        FUZZ_CHECK(l.StationPressure == kNoPressure, "no station pressure without a barometer reading");
    if (!InRange(RangeBarometer, l.StationPressure))
        FUZZ_CHECK(l.AltimeterASOS == kNoPressure && l.AltimeterMADIS == kNoPressure &&
                       l.SeaLevelPressureM == kNoPressure && l.SeaLevelPressureU == kNoPressure,
                   "no altimeter or sea-level pressure without a station pressure");
    FUZZ_CHECK(l.RainIncrement >= 0, "the rain increment is never negative");
    FUZZ_CHECK(l.Console.StormStart == 0 || InRange(RangeStormDate, l.Console.StormStart),
               "a storm date is no date or a date in range");
    for (double tod : {l.Console.Sunrise, l.Console.Sunset})
        FUZZ_CHECK(tod >= 0, "a time of day is never negative");
}

// The text is the empty-value text exactly when the reading is outside its range.
void CheckShown(const std::string& text, bool present, const char* what) {
    FUZZ_CHECK(!text.empty(), what);
    FUZZ_CHECK((text == TWDisplayUtils::EmptyValueString()) == !present, what);
}

void CheckDisplay(const TLoop& l, TFuzzInput& in) {
    const auto temp = static_cast<TUnitsTemp>(in.Byte() % 2);
    const auto wind = static_cast<TUnitsWind>(in.Byte() % 5);
    const auto dir = static_cast<TUnitsWindDir>(in.Byte() % 2);
    const auto bar = static_cast<TUnitsBarometer>(in.Byte() % 4);
    const auto rain = static_cast<TUnitsRain>(in.Byte() % 2);
    const TFormatSettings& fs = TWDisplayUtils::PointFormat();
    const TSensorData& s = l.Sensors;
    CheckShown(TWDisplayUtils::TempStr(s.TempOut, temp, true, fs), InRange(RangeTemperature, s.TempOut),
               "outside temperature text");
    CheckShown(TWDisplayUtils::TempStr(l.DewPoint, temp, true, fs), InRange(RangeTemperature, l.DewPoint),
               "dew point text");
    CheckShown(TWDisplayUtils::WindStr(s.WindSpeed, wind, true, fs), InRange(RangeWindSpeed, s.WindSpeed),
               "wind speed text");
    CheckShown(TWDisplayUtils::WindDirStr(s.WindDir, dir, true), InRange(RangeWindDir, s.WindDir),
               "wind direction text");
    CheckShown(TWDisplayUtils::BarometerStr(s.Barometer, bar, true, true, fs),
               InRange(RangeBarometer, s.Barometer), "barometer text");
    CheckShown(TWDisplayUtils::RainStr(l.Console.RainDay, rain, true, fs),
               InRange(RangeRain, l.Console.RainDay), "day rain text");
    CheckShown(TWDisplayUtils::UvStr(s.UvIndex, true, fs), InRange(RangeUv, s.UvIndex), "UV text");
    CheckShown(TWDisplayUtils::SolarStr(s.Solar, true), InRange(RangeSolar, s.Solar), "solar text");
    CheckShown(TWDisplayUtils::VoltsStr(l.Console.Voltage, true, fs),
               InRange(RangeVoltage, l.Console.Voltage), "voltage text");
    CheckShown(TWDisplayUtils::DateStr(l.Console.StormStart, fs),
               InRange(RangeStormDate, l.Console.StormStart), "storm date text");
    CheckShown(TWDisplayUtils::TimeStr(l.Console.Sunrise, fs), InRange(RangeTimeOfDay, l.Console.Sunrise),
               "sunrise text");
    for (size_t i = 0; i < 7; ++i)
        CheckShown(TWDisplayUtils::TempStr(s.ExtraTemp[i], temp, false, fs),
                   InRange(RangeTemperature, s.ExtraTemp[i]), "extra temperature text");
    // Texts without a range check of their own must still come back without reading astray.
    TWDisplayUtils::ForecastIconStr(l.Console.ForecastIcon);
    TWDisplayUtils::BatteryStr(l.Console.BatteryStatus);
    TWDisplayUtils::RepeaterBatteryStr(l.Console.RepeaterBattery);
}

void CheckAprs(const TLoop& loop) {
    TLoopRunning running;
    running.AddLoop(loop);
    TAprsSettings settings;
    settings.AprsCallsign = "CW0001";
    const std::string report = running.GetAprsString(settings);
    FUZZ_CHECK(report.size() < 200, "the APRS report is short");
    for (char ch : report) {
        const auto c = static_cast<unsigned char>(ch);
        FUZZ_CHECK(c >= 0x20 && c < 0x7F, "the APRS report is printable ASCII on one line");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    static TVirtualClock clock;
    clock.Install();
    TValueServer::Instance().Language = 1;
    TValueServer::Instance().Load(BREVIO_LABEL_FILE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    static const float kClicks[] = {0.01f, 0.007874016f, 0.003937008f};
    const float click = kClicks[in.Byte() % 3];
    const uint16_t prevWord = in.Word();
    const float prevYearRain = prevWord == 0xFFFF ? -1.0f : prevWord / 100.0f;
    const uint16_t t12Word = in.Word();
    const float temp12h = t12Word == 0xFFFF ? kNoTemp : static_cast<int16_t>(t12Word) / 10.0f;
    const float elevation = static_cast<int16_t>(in.Word());
    const bool calcBar = in.Flag();
    uint8_t units[5];
    for (uint8_t& u : units)
        u = in.Byte();
    const std::string packet = in.Rest();

    TLoop loop;
    loop.Console.RainYear = 1.5f;
    loop.Sensors.TempOut = 42.0f;
    bool ok;
    if (calcBar) {
        ok = loop.SetDataCalcBar(packet, click, prevYearRain, temp12h, elevation);
    } else {
        TBarData bar;
        bar.Bar = 29.9f;
        bar.Elevation = elevation;
        bar.VirtualTemp = 60;
        bar.C = 0.5f;
        ok = loop.SetData(packet, bar, click, prevYearRain);
    }
    if (packet.size() < static_cast<size_t>(TLoop::kPacketSize)) {
        FUZZ_CHECK(!ok, "a short packet is refused");
        FUZZ_CHECK(loop.Console.RainYear == 1.5f && loop.Sensors.TempOut == 42.0f,
                   "a short packet changes nothing");
        return 0;
    }
    FUZZ_CHECK(ok, "a packet of full length is decoded");
    CheckAllFinite(loop);
    CheckDerived(loop);
    if (prevYearRain >= 0 && prevYearRain < loop.Console.RainYear)
        FUZZ_CHECK(std::fabs(loop.RainIncrement - (loop.Console.RainYear - prevYearRain)) < 1e-3f,
                   "the rain increment is the rise of the year's rain");
    TFuzzInput unitBytes(units, sizeof units);
    CheckDisplay(loop, unitBytes);
    CheckAprs(loop);
    return 0;
}
