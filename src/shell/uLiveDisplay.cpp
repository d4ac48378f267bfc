#include "uLiveDisplay.h"

#include "uFixedPoint.h"
#include "uFormatSettings.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uVpUtils.h"
#include "uWDisplayUtils.h"
#include "uWxUtils.h"

#include <array>
#include <cmath>

namespace {

using D = TWDisplayUtils;
using P = TDisplayPanel;

constexpr std::array<TDisplayRowDef, kDisplayRowCount> kRows{{
    {"rvForecastIcon", "Forecast Icon", P::ConsoleMessages},
    {"rvForecastRule", "Forecast Rule", P::ConsoleMessages},
    {"rmBarometer", "Barometer (sea level)", P::Measured},
    {"rmWindDir", "Wind Direction", P::Measured},
    {"rmWindDirMag", "Wind Dir (magnetic)", P::Measured},
    {"rmWindSpeed", "Wind Speed", P::Measured},
    {"rmTempOut", "Temperature Outside", P::Measured},
    {"rmHumOut", "Humidity Outside", P::Measured},
    {"rmTempIn", "Temperature Inside", P::Measured},
    {"rmHumIn", "Humidity Inside", P::Measured},
    {"rmSolar", "Solar", P::Measured},
    {"rmUvIndex", "UV Index", P::Measured},
    {"rmExtraTemp1", "Extra Temp 1", P::ExtraTemps},
    {"rmExtraTemp2", "Extra Temp 2", P::ExtraTemps},
    {"rmExtraTemp3", "Extra Temp 3", P::ExtraTemps},
    {"rmExtraTemp4", "Extra Temp 4", P::ExtraTemps},
    {"rmExtraTemp5", "Extra Temp 5", P::ExtraTemps},
    {"rmExtraTemp6", "Extra Temp 6", P::ExtraTemps},
    {"rmExtraTemp7", "Extra Temp 7", P::ExtraTemps},
    {"rmExtraHum1", "Extra Humidity 1", P::ExtraHums},
    {"rmExtraHum2", "Extra Humidity 2", P::ExtraHums},
    {"rmExtraHum3", "Extra Humidity 3", P::ExtraHums},
    {"rmExtraHum4", "Extra Humidity 4", P::ExtraHums},
    {"rmExtraHum5", "Extra Humidity 5", P::ExtraHums},
    {"rmExtraHum6", "Extra Humidity 6", P::ExtraHums},
    {"rmExtraHum7", "Extra Humidity 7", P::ExtraHums},
    {"rmSoilTemp1", "Soil Temperature 1", P::SoilTemps},
    {"rmSoilTemp2", "Soil Temperature 2", P::SoilTemps},
    {"rmSoilTemp3", "Soil Temperature 3", P::SoilTemps},
    {"rmSoilTemp4", "Soil Temperature 4", P::SoilTemps},
    {"rmLeafTemp1", "Leaf Temperature 1", P::LeafTemps},
    {"rmLeafTemp2", "Leaf Temperature 2", P::LeafTemps},
    {"rmSoilMoisture1", "Soil Moisture 1", P::SoilMoisture},
    {"rmSoilMoisture2", "Soil Moisture 2", P::SoilMoisture},
    {"rmSoilMoisture3", "Soil Moisture 3", P::SoilMoisture},
    {"rmSoilMoisture4", "Soil Moisture 4", P::SoilMoisture},
    {"rmLeafWetness1", "Leaf Wetness 1", P::LeafWetness},
    {"rmLeafWetness2", "Leaf Wetness 2", P::LeafWetness},
    {"rcStationPressure", "Station Pressure", P::Calculated},
    {"rcAltimeterMADIS", "MADIS Altimeter", P::Calculated},
    {"rcAltimeterASOS", "ASOS Altimeter", P::Calculated},
    {"rcWindChill", "Wind Chill", P::Calculated},
    {"rcHeatIndex", "Heat Index", P::Calculated},
    {"rcHumidex", "Humidex", P::Calculated},
    {"rcDewPoint", "Dew Point", P::Calculated},
    {"rcSeaLevelPressureM", "Sea Level Pressure M", P::Calculated},
    {"rcSeaLevelPressureU", "Sea Level Pressure U", P::Calculated},
    {"rpBarometer1MinLow", "VP Barom. 1 Min Low", P::Processed},
    {"rpStationPressure1MinLow", "Station Pres 1 Min Low", P::Processed},
    {"rpAltimeterMADIS1MinLow", "Madis Altim. 1 Min Low", P::Processed},
    {"rpAltimeterASOS1MinLow", "ASOS Altim. 1 Min Low", P::Processed},
    {"rpTemp5MinAvg", "Temp. 5 Min Avg", P::Processed},
    {"rpHumidity1MinAvg", "Humidity 1 Min Avg", P::Processed},
    {"rpDewPoint1MinAvg", "Dew Pt. 1 Min Avg", P::Processed},
    {"rpWindSpeed1MinAvg", "Wind Spd. 1 Min Avg", P::Processed},
    {"rpWindDir1MinAvg", "Wind Dir. 1 Min Avg", P::Processed},
    {"rpWindSpeed2MinAvg", "Wind Spd. 2 Min Avg", P::Processed},
    {"rpWindDir2MinAvg", "Wind Dir. 2 Min Avg", P::Processed},
    {"rpWindSpeed5MinAvg", "Wind Spd. 5 Min Avg", P::Processed},
    {"rpWindSpeed10MinAvg", "Wind Spd. 10 Min Avg", P::Processed},
    {"rpWindGust5MinHi", "Wind Gust 5 Min Hi", P::Processed},
    {"rpWindGust10MinHi", "Wind Gust 10 Min Hi", P::Processed},
    {"rpRain1MinSum", "Rain 1 Min Sum", P::Processed},
    {"rpRain1HrSum", "Rain 1 Hr Sum", P::Processed},
    {"rpRain24HrSum", "Rain 24 Hr Sum", P::Processed},
    {"rpSolar5MinAvg", "Solar 5 Min Avg", P::Processed},
    {"rcwBarometer", "Altimeter (1 min low)", P::Cwop},
    {"rcwTemperature", "Temp (5 min avg)", P::Cwop},
    {"rcwHumidity", "Humidity (1 min avg)", P::Cwop},
    {"rcwWindDir", "Wind Dir (2 min avg)", P::Cwop},
    {"rcwWindSpeed", "Wind Spd (2 min avg)", P::Cwop},
    {"rcwWindGust", "WindGust (10 min hi)", P::Cwop},
    {"rcwRain1Hr", "Rain 1 Hr", P::Cwop},
    {"rcwRainDay", "Rain Day (since midnt)", P::Cwop},
    {"rcwRain24Hr", "Rain 24 Hr", P::Cwop},
    {"rcwLuminosity", "Luminosity (5 min avg)", P::Cwop},
    {"rvWind10MinAvg", "10 Min. Avg Wind", P::Console},
    {"rvRainRate", "Rain Rate", P::Console},
    {"rvBarTrend", "Barometer Trend", P::Console},
    {"rvStormStart", "Storm StartDate", P::Console},
    {"rvRainStorm", "Storm Rain", P::Console},
    {"rvRainDay", "Day Rain", P::Console},
    {"rvRainMonth", "Month Rain", P::Console},
    {"rvRainYear", "Year Rain", P::Console},
    {"rvEtDay", "Day ET", P::Console},
    {"rvEtMonth", "Month ET", P::Console},
    {"rvEtYear", "Year ET", P::Console},
    {"rvVoltage", "Console Battery Volts", P::Console},
    {"rvBatteryStatus", "Transmitter Batteries", P::Console},
    {"rvRepeaterBattery", "Repeater Batteries", P::Console},
    {"rvSunrise", "Sunrise", P::Console},
    {"rvSunset", "Sunset", P::Console},
    {"rvElevation", "Elevation", P::Console},
    {"rvBarCal", "Barometer Calibration", P::Console},
    {"rvIssReception", "Reception (2 minute)", P::Console},
    {"rvConsoleThsw", "Console THSW", P::Console},
    {"rvConsoleWind2MinAvg", "Console 2 Min. Avg Wind", P::Console},
    {"rvConsoleWind10MinAvg", "Console 10 Min. Avg Wind", P::Console},
    {"rvConsoleGust10Min", "Console 10 Min. Gust", P::Console},
    {"rvConsoleRain15Min", "Console Rain 15 Min", P::Console},
    {"rvConsoleRain1Hr", "Console Rain 1 Hr", P::Console},
    {"rvConsoleRain24Hr", "Console Rain 24 Hr", P::Console},
}};

// The CWOP rain values travel in hundredths of an inch; a change below that is not news.
constexpr TSingleRange kRangeRainHundredths{RangeRain.NoData, true, RangeRain.Min, RangeRain.Max, 2};

// The calibration is an offset of a few hundredths of an inch, far outside the range
// of a pressure: judged against the pressure range every change would read as a
// sensor gone. It rises and falls like any other reading.
constexpr TDoubleRange kRangeBarCal{RangeBarometer.NoData, true, -static_cast<double>(RangeBarometer.Max),
                                    static_cast<double>(RangeBarometer.Max), RangeBarometer.Precision};

// Plain integers: any change is news, without a direction.
int ComparePlain(int64_t current, int64_t previous) {
    return current == previous ? rcEqual : rcNotComparable;
}

// Wind direction plus declination, brought back into 0..360 (360 stays). An absent
// direction stays absent whatever the declination.
int64_t MagneticDir(uint16_t dir, int32_t declination) {
    if (!InRange(RangeWindDir, dir))
        return dir;
    int64_t v = static_cast<int64_t>(dir) + declination;
    if (v < 0)
        v += 360;
    else if (v > 360)
        v -= 360;
    return v;
}

float RoundWhole(float v) {
    return static_cast<float>(RoundEven(v));
}

} // namespace

const TDisplayRowDef& DisplayRowDef(int row) {
    return kRows.at(static_cast<size_t>(row));
}

uint32_t ChangeRgb(int code) {
    switch (code) {
    case rcRisen:
        return 0xFFB8B8;
    case rcFallen:
        return 0xC4C4FF;
    case rcNotComparable:
        return 0xD8C8A8;
    case rcCurrentInvalid:
        return 0xFFFF00;
    case rcPreviousInvalid:
        return 0x98FF98;
    default:
        return TRowMark::kWhite;
    }
}

bool TRowMark::SetValue(int code, bool force) {
    if (code != 0) {
        Rgb = ChangeRgb(code);
        Counter = kFadeSeconds;
    }
    if (force || !HasValue || code != 0) {
        HasValue = true;
        return true;
    }
    return false;
}

bool TRowMark::FadeTick() {
    if (Rgb == kWhite)
        return false;
    --Counter;
    if (Counter <= 0) {
        Rgb = kWhite;
        Counter = 0;
        return true;
    }
    if (Counter % 18 != 0)
        return false;
    const int steps = Counter / 18;
    uint32_t rgb = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const int c = static_cast<int>((Rgb >> shift) & 0xFF);
        rgb |= static_cast<uint32_t>(c + (255 - c) / steps) << shift;
    }
    Rgb = rgb;
    return true;
}

void TRowMark::Clear() {
    Rgb = kWhite;
    Counter = 0;
    HasValue = false;
}

std::string DataAgeText(int64_t s) {
    if (s < 0)
        return {};
    auto plural = [](int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    std::string text;
    if (s < 60)
        text = plural(s, "second");
    else if (s < 3600)
        text = plural(s / 60, "min") + ", " + plural(s % 60, "sec");
    else
        text = plural(s / 3600, "hr") + ", " + plural((s % 3600) / 60, "min");
    return text + " since last data";
}

uint32_t DataAgeRgb(int64_t s) {
    if (s <= 5)
        return 0;
    if (s < 60)
        return 0xFFFF00;
    return 0xFF8060;
}

std::string DateTimeText(TDateTime local) {
    const TFormatSettings& fs = FormatSettings();
    return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, local, fs);
}

std::string DataTimeText(TDateTime utc) {
    return "Data received at   " + DateTimeText(TDateTimeUtils::Instance().UtcToLocal(utc)) +
           " local time       " + DateTimeText(utc) + " UTC";
}

std::string StationText(const TVersionInfo& version) {
    if (version.Model < 0)
        return "?";
    std::string text = VpU::StationTypeText(version.Model) + ",  Firmware: ";
    if (version.Date > 0)
        text += FormatDateTime(FormatSettings().ShortDateFormat, version.Date, FormatSettings()) + " ";
    return text + "Rev " + version.Revision;
}

uint8_t ReceptionPercent(const TRxCheck& prev, const TRxCheck& cur) {
    if (cur.Received < prev.Received)
        return RxCheckPercent(cur);
    const int64_t received = static_cast<int64_t>(cur.Received) - prev.Received;
    const int64_t n = received + (static_cast<int64_t>(cur.Missed) - prev.Missed);
    if (n <= 0)
        return 0;
    return static_cast<uint8_t>(RoundEven(static_cast<double>(received) * 100.0 / static_cast<double>(n)));
}

bool TLiveDisplay::RowShown(int row, const TSettings& settings) {
    if (row >= rvConsoleThsw && row <= rvConsoleRain24Hr)
        return settings.WantsLoop2();
    if (row == rmWindDirMag)
        return settings.Declination != 0;
    return row != rpWindSpeed5MinAvg;
}

void TLiveDisplay::LiveValues(const TLoop& cur, const TLoop& prior, const TSettings& st, bool force,
                              const TRowSink& sink) {
    const TSensorData& s = cur.Sensors;
    const TSensorData& ps = prior.Sensors;
    const TLoopConsoleData& c = cur.Console;
    const TLoopConsoleData& pc = prior.Console;
    auto set = [&](int row, const std::string& text, int code) { sink(row, text, code, force); };
    auto temp = [&](int row, float v, float pv) {
        set(row, D::TempStr(v, st.UnitsTemp, true), CompareReadings(RangeTemperature, v, pv));
    };
    auto hum = [&](int row, uint8_t v, uint8_t pv) {
        set(row, D::HumidityStr(v, true), CompareReadings(RangeHumidity, v, pv));
    };
    auto bar = [&](int row, float v, float pv) {
        set(row, D::BarometerStr(v, st.UnitsBarometer, true, true), CompareReadings(RangeBarometer, v, pv));
    };
    auto rain = [&](int row, float v, float pv) {
        set(row, D::RainStr(v, st.UnitsRain, true), CompareReadings(RangeRain, v, pv));
    };

    set(rvForecastIcon, D::ForecastIconStr(c.ForecastIcon),
        CompareReadings(RangeForecastIcon, c.ForecastIcon, pc.ForecastIcon));
    set(rvForecastRule, D::ForecastRuleStr(c.ForecastRule),
        CompareReadings(RangeForecastRule, c.ForecastRule, pc.ForecastRule));

    bar(rmBarometer, s.Barometer, ps.Barometer);
    set(rmWindDir, D::WindDirStr(s.WindDir, st.UnitsWindDir, true),
        CompareReadings(RangeWindDir, s.WindDir, ps.WindDir));
    if (st.Declination != 0) {
        const int64_t mag = MagneticDir(s.WindDir, st.Declination);
        const int64_t prevMag = MagneticDir(ps.WindDir, st.Declination);
        set(rmWindDirMag, D::WindDirStr(static_cast<uint16_t>(mag), st.UnitsWindDir, true),
            CompareReadings(RangeWindDir, mag, prevMag));
    }
    set(rmWindSpeed, D::WindStr(s.WindSpeed, st.UnitsWind, true),
        CompareReadings(RangeWindSpeed, s.WindSpeed, ps.WindSpeed));
    temp(rmTempOut, s.TempOut, ps.TempOut);
    hum(rmHumOut, s.HumOut, ps.HumOut);
    temp(rmTempIn, s.TempIn, ps.TempIn);
    hum(rmHumIn, s.HumIn, ps.HumIn);
    set(rmSolar, D::SolarStr(s.Solar, true), CompareReadings(RangeSolar, s.Solar, ps.Solar));
    set(rmUvIndex, D::UvStr(s.UvIndex, true), CompareReadings(RangeUv, s.UvIndex, ps.UvIndex));
    for (int i = 0; i < 7; ++i)
        temp(rmExtraTemp1 + i, s.ExtraTemp[i], ps.ExtraTemp[i]);
    for (int i = 0; i < 7; ++i)
        hum(rmExtraHum1 + i, s.ExtraHum[i], ps.ExtraHum[i]);
    for (int i = 0; i < 4; ++i)
        temp(rmSoilTemp1 + i, s.SoilTemp[i], ps.SoilTemp[i]);
    for (int i = 0; i < 2; ++i)
        temp(rmLeafTemp1 + i, s.LeafTemp[i], ps.LeafTemp[i]);
    for (int i = 0; i < 4; ++i)
        set(rmSoilMoisture1 + i, D::SoilMoistureStr(s.SoilMoisture[i], true),
            CompareReadings(RangeSoilMoisture, s.SoilMoisture[i], ps.SoilMoisture[i]));
    for (int i = 0; i < 2; ++i)
        set(rmLeafWetness1 + i, D::LeafWetnessStr(s.LeafWetness[i], ulwIndex, true),
            CompareReadings(RangeLeafWetness, s.LeafWetness[i], ps.LeafWetness[i]));

    bar(rcStationPressure, cur.StationPressure, prior.StationPressure);
    bar(rcAltimeterMADIS, cur.AltimeterMADIS, prior.AltimeterMADIS);
    bar(rcAltimeterASOS, cur.AltimeterASOS, prior.AltimeterASOS);
    temp(rcWindChill, cur.WindChill, prior.WindChill);
    temp(rcHeatIndex, cur.HeatIndex, prior.HeatIndex);
    temp(rcHumidex, cur.Humidex, prior.Humidex);
    temp(rcDewPoint, cur.DewPoint, prior.DewPoint);
    bar(rcSeaLevelPressureM, cur.SeaLevelPressureM, prior.SeaLevelPressureM);
    bar(rcSeaLevelPressureU, cur.SeaLevelPressureU, prior.SeaLevelPressureU);

    set(rvWind10MinAvg, D::WindStr(c.Wind10MinAvg, st.UnitsWind, true),
        CompareReadings(RangeWindSpeed, c.Wind10MinAvg, pc.Wind10MinAvg));
    set(rvRainRate, D::RainRateStr(c.RainRate, st.UnitsRainRate, true),
        CompareReadings(RangeRainRate, c.RainRate, pc.RainRate));
    set(rvBarTrend, D::BarTrendStr(c.BarTrend), CompareReadings(RangeBarTrend, c.BarTrend, pc.BarTrend));
    set(rvStormStart, D::DateStr(c.StormStart), CompareReadings(RangeStormDate, c.StormStart, pc.StormStart));
    rain(rvRainStorm, c.RainStorm, pc.RainStorm);
    rain(rvRainDay, c.RainDay, pc.RainDay);
    rain(rvRainMonth, c.RainMonth, pc.RainMonth);
    rain(rvRainYear, c.RainYear, pc.RainYear);
    rain(rvEtDay, c.EtDay, pc.EtDay);
    rain(rvEtMonth, c.EtMonth, pc.EtMonth);
    rain(rvEtYear, c.EtYear, pc.EtYear);
    set(rvVoltage, D::VoltsStr(c.Voltage, true), CompareReadings(RangeVoltage, c.Voltage, pc.Voltage));
    set(rvBatteryStatus, D::BatteryStr(c.BatteryStatus), ComparePlain(c.BatteryStatus, pc.BatteryStatus));
    set(rvRepeaterBattery, D::RepeaterBatteryStr(c.RepeaterBattery),
        ComparePlain(c.RepeaterBattery, pc.RepeaterBattery));
    // Sunrise and sunset move by a minute a day: always rewritten, never news.
    sink(rvSunrise, D::TimeStr(c.Sunrise), 0, true);
    sink(rvSunset, D::TimeStr(c.Sunset), 0, true);
    set(rvElevation, D::DistanceStr(cur.BarData.Elevation, st.UnitsDistance, true),
        CompareReadings(RangeElevation, cur.BarData.Elevation, prior.BarData.Elevation));
    const double barCal = FromFixed(cur.BarData.BarCal);
    set(rvBarCal, D::BarometerStr(static_cast<float>(barCal), st.UnitsBarometer, false, true),
        CompareReadings(kRangeBarCal, barCal, FromFixed(prior.BarData.BarCal)));
}

void TLiveDisplay::Statistics(const TStatsData& cur, const TStatsData& prev, const TLoop* curLoop,
                              const TLoop* priorLoop, const TSettings& st, bool force, const TRowSink& sink) {
    auto set = [&](int row, const std::string& text, int code) { sink(row, text, code, force); };
    auto bar = [&](int row, float v, float pv) {
        set(row, D::BarometerStr(v, st.UnitsBarometer, true, true), CompareReadings(RangeBarometer, v, pv));
    };
    auto temp = [&](int row, float v, float pv, TUnitsTemp units) {
        set(row, D::TempStr(v, units, true), CompareReadings(RangeTemperature, v, pv));
    };
    auto wind = [&](int row, float v, float pv, TUnitsWind units) {
        set(row, D::WindStr(v, units, true), CompareReadings(RangeWindSpeed, v, pv));
    };
    auto dir = [&](int row, uint16_t v, uint16_t pv, TUnitsWindDir units) {
        set(row, D::WindDirStr(v, units, true), CompareReadings(RangeWindDir, v, pv));
    };
    auto rain = [&](int row, float v, float pv, TUnitsRain units, const TSingleRange& range) {
        set(row, D::RainStr(v, units, true), CompareReadings(range, v, pv));
    };

    bar(rpBarometer1MinLow, cur.Barometer1MinLow, prev.Barometer1MinLow);
    bar(rpStationPressure1MinLow, cur.StationPressure1MinLow, prev.StationPressure1MinLow);
    bar(rpAltimeterMADIS1MinLow, cur.AltimeterMADIS1MinLow, prev.AltimeterMADIS1MinLow);
    bar(rpAltimeterASOS1MinLow, cur.AltimeterASOS1MinLow, prev.AltimeterASOS1MinLow);
    temp(rpTemp5MinAvg, cur.Temp5MinAvg, prev.Temp5MinAvg, st.UnitsTemp);
    set(rpHumidity1MinAvg, D::HumidityStr(cur.Humidity1MinAvg, true),
        CompareReadings(RangeHumidity, cur.Humidity1MinAvg, prev.Humidity1MinAvg));
    temp(rpDewPoint1MinAvg, cur.DewPoint1MinAvg, prev.DewPoint1MinAvg, st.UnitsTemp);
    wind(rpWindSpeed1MinAvg, cur.WindSpeed1MinAvg, prev.WindSpeed1MinAvg, st.UnitsWind);
    dir(rpWindDir1MinAvg, cur.WindDir1MinAvg, prev.WindDir1MinAvg, st.UnitsWindDir);
    wind(rpWindSpeed2MinAvg, cur.WindSpeed2MinAvg, prev.WindSpeed2MinAvg, st.UnitsWind);
    dir(rpWindDir2MinAvg, cur.WindDir2MinAvg, prev.WindDir2MinAvg, st.UnitsWindDir);
    wind(rpWindSpeed5MinAvg, cur.WindSpeed5MinAvg, prev.WindSpeed5MinAvg, st.UnitsWind);
    wind(rpWindSpeed10MinAvg, cur.WindSpeed10MinAvg, prev.WindSpeed10MinAvg, st.UnitsWind);
    wind(rpWindGust5MinHi, cur.WindGust5MinHi, prev.WindGust5MinHi, st.UnitsWind);
    wind(rpWindGust10MinHi, cur.WindGust10MinHi, prev.WindGust10MinHi, st.UnitsWind);
    rain(rpRain1MinSum, cur.Rain1MinSum, prev.Rain1MinSum, st.UnitsRain, RangeRain);
    rain(rpRain1HrSum, cur.Rain1HrSum, prev.Rain1HrSum, st.UnitsRain, RangeRain);
    rain(rpRain24HrSum, cur.Rain24HrSum, prev.Rain24HrSum, st.UnitsRain, RangeRain);
    set(rpSolar5MinAvg, D::SolarStr(cur.Solar5MinAvg, true),
        CompareReadings(RangeSolar, cur.Solar5MinAvg, prev.Solar5MinAvg));

    // The CWOP rows show what the report carries: fixed units, rounded as sent, and
    // compared as sent.
    {
        const double hpa =
            static_cast<double>(RoundEven(TWxUtils::InHgToHPa(cur.AltimeterMADIS1MinLow) * 10.0)) / 10.0;
        const double prevHpa =
            static_cast<double>(RoundEven(TWxUtils::InHgToHPa(prev.AltimeterMADIS1MinLow) * 10.0)) / 10.0;
        const double inHg = TWxUtils::HPaToInHg(hpa);
        const double prevInHg = TWxUtils::HPaToInHg(prevHpa);
        const std::string text = InRange(RangeBarometer, inHg)
                                     ? D::FormatFloat("0.0", hpa) + " " + D::UnitsText(ubMillibar)
                                     : D::EmptyValueString();
        set(rcwBarometer, text, CompareReadings(RangeBarometer, inHg, prevInHg));
    }
    temp(rcwTemperature, RoundWhole(cur.Temp5MinAvg), RoundWhole(prev.Temp5MinAvg), utFahrenheit);
    set(rcwHumidity, D::HumidityStr(cur.Humidity1MinAvg, true),
        CompareReadings(RangeHumidity, cur.Humidity1MinAvg, prev.Humidity1MinAvg));
    dir(rcwWindDir, cur.WindDir2MinAvg, prev.WindDir2MinAvg, udDegrees);
    wind(rcwWindSpeed, RoundWhole(cur.WindSpeed2MinAvg), RoundWhole(prev.WindSpeed2MinAvg), uwMph);
    wind(rcwWindGust, RoundWhole(cur.WindGust10MinHi), RoundWhole(prev.WindGust10MinHi), uwMph);
    rain(rcwRain1Hr, cur.Rain1HrSum, prev.Rain1HrSum, urInches, kRangeRainHundredths);
    if (curLoop) {
        const float priorDay = priorLoop ? priorLoop->Console.RainDay : curLoop->Console.RainDay;
        rain(rcwRainDay, curLoop->Console.RainDay, priorDay, urInches, kRangeRainHundredths);
    }
    rain(rcwRain24Hr, cur.Rain24HrSum, prev.Rain24HrSum, urInches, kRangeRainHundredths);
    set(rcwLuminosity, D::SolarStr(cur.Solar5MinAvg, true),
        CompareReadings(RangeSolar, cur.Solar5MinAvg, prev.Solar5MinAvg));
}

void TLiveDisplay::Reception(const TRxCheck& prev, const TRxCheck& cur, const TRowSink& sink) {
    const uint8_t p = ReceptionPercent(prev, cur);
    if (mPrevReceptionPercent == 255)
        mPrevReceptionPercent = p;
    const std::string text = InRange(RangePercent, p) ? std::to_string(p) + " %" : D::EmptyValueString();
    sink(rvIssReception, text, CompareReadings(RangePercent, p, mPrevReceptionPercent), false);
    mPrevReceptionPercent = p;
}
