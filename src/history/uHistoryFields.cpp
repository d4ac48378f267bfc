#include "uHistoryFields.h"

#include "uValueRanges.h"

#include <algorithm>
#include <cctype>

namespace {

using F = THistoryField;

// Rain is kept in micrometres: every collector's click (0.01 in, 0.2 mm, 0.1 mm,
// 1 mm, 0.1 in) is a whole number of them, so a month's sum is exact.
constexpr int kMicrometresPerInch = 25400;

// Column order is the enum's order; the table is checked against it below.
constexpr THistoryFieldInfo kFields[] = {
    {F::TempOut, "temp_out", "F", 10, true},
    {F::TempOutHigh, "temp_out_high", "F", 10, true},
    {F::TempOutLow, "temp_out_low", "F", 10, true},
    {F::TempIn, "temp_in", "F", 10, true},
    {F::Barometer, "barometer", "inHg", 1000, true},
    {F::HumOut, "hum_out", "%", 1, true},
    {F::HumIn, "hum_in", "%", 1, true},
    {F::Rain, "rain", "in", kMicrometresPerInch, true},
    {F::RainRateHigh, "rain_rate_high", "in/h", kMicrometresPerInch, true},
    {F::WindSpeed, "wind_speed", "mph", 10, true},
    {F::WindSpeedHigh, "wind_speed_high", "mph", 10, true},
    {F::WindDir, "wind_dir", "deg", 10, false},
    {F::WindDirHigh, "wind_dir_high", "deg", 10, false},
    {F::WindSamples, "wind_samples", "", 1, false},
    {F::Solar, "solar", "W/m2", 1, true},
    {F::SolarHigh, "solar_high", "W/m2", 1, true},
    {F::UvIndex, "uv_index", "", 10, true},
    {F::UvHigh, "uv_high", "", 10, true},
    {F::Et, "et", "in", 1000, true},
    {F::ExtraRad, "extra_rad", "", 1, false},
    {F::Forecast, "forecast", "", 1, false},
    {F::ExtraTemp1, "extra_temp1", "F", 10, true},
    {F::ExtraTemp2, "extra_temp2", "F", 10, true},
    {F::ExtraTemp3, "extra_temp3", "F", 10, true},
    {F::ExtraTemp4, "extra_temp4", "F", 10, true},
    {F::ExtraTemp5, "extra_temp5", "F", 10, true},
    {F::ExtraTemp6, "extra_temp6", "F", 10, true},
    {F::ExtraTemp7, "extra_temp7", "F", 10, true},
    {F::ExtraHum1, "extra_hum1", "%", 1, true},
    {F::ExtraHum2, "extra_hum2", "%", 1, true},
    {F::ExtraHum3, "extra_hum3", "%", 1, true},
    {F::ExtraHum4, "extra_hum4", "%", 1, true},
    {F::ExtraHum5, "extra_hum5", "%", 1, true},
    {F::ExtraHum6, "extra_hum6", "%", 1, true},
    {F::ExtraHum7, "extra_hum7", "%", 1, true},
    {F::SoilTemp1, "soil_temp1", "F", 10, true},
    {F::SoilTemp2, "soil_temp2", "F", 10, true},
    {F::SoilTemp3, "soil_temp3", "F", 10, true},
    {F::SoilTemp4, "soil_temp4", "F", 10, true},
    {F::LeafTemp1, "leaf_temp1", "F", 10, true},
    {F::LeafTemp2, "leaf_temp2", "F", 10, true},
    {F::LeafTemp3, "leaf_temp3", "F", 10, true},
    {F::LeafTemp4, "leaf_temp4", "F", 10, true},
    {F::SoilMoisture1, "soil_moisture1", "cb", 10, true},
    {F::SoilMoisture2, "soil_moisture2", "cb", 10, true},
    {F::SoilMoisture3, "soil_moisture3", "cb", 10, true},
    {F::SoilMoisture4, "soil_moisture4", "cb", 10, true},
    {F::LeafWetness1, "leaf_wetness1", "", 1, true},
    {F::LeafWetness2, "leaf_wetness2", "", 1, true},
    {F::LeafWetness3, "leaf_wetness3", "", 1, true},
    {F::LeafWetness4, "leaf_wetness4", "", 1, true},
};
static_assert(sizeof kFields / sizeof kFields[0] == kHistoryFieldCount);

constexpr bool InOrder() {
    for (int i = 0; i < kHistoryFieldCount; ++i)
        if (static_cast<int>(kFields[i].Field) != i)
            return false;
    return true;
}
static_assert(InOrder(), "the field table follows the enum");

double Of(bool present, double value) {
    return present ? value : kHistoryNoData;
}

// An archive record's direction is one of the console's 16 points, which the
// decoder gives in whole degrees (113 for 112.5): the point is found again.
double Direction(uint16_t degrees) {
    if (!InRange(RangeWindDir, degrees))
        return kHistoryNoData;
    return std::fmod(std::round(degrees / 22.5), 16.0) * 22.5;
}

// The month file's extra radiation word holds a dash (0x8000) on every
// station without the sensor; the console's own records hold 0.
double ExtraRadiation(uint16_t word) {
    return word == 0x7FFF || word == 0x8000 || word == 0xFFFF ? kHistoryNoData : word;
}

} // namespace

const THistoryFieldInfo& HistoryFieldInfo(THistoryField field) {
    return kFields[static_cast<int>(field)];
}

std::optional<THistoryField> HistoryFieldByName(std::string_view name) {
    for (const auto& f : kFields) {
        const std::string_view column(f.Column);
        if (column.size() == name.size() &&
            std::equal(column.begin(), column.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return f.Field;
    }
    return std::nullopt;
}

THistoryValues HistoryValuesOf(const TArchiveSample& sample) {
    const TSensorData& s = sample.Sensors;
    const TArchiveExtras& x = sample.Extras;
    auto temp = [](float t) { return Of(InRange(RangeTemperature, t), t); };
    THistoryValues v;
    v.fill(kHistoryNoData);
    auto set = [&](F f, double value) { v[static_cast<size_t>(f)] = value; };
    set(F::TempOut, temp(s.TempOut));
    set(F::TempOutHigh, temp(x.TempOutHigh));
    set(F::TempOutLow, temp(x.TempOutLow));
    set(F::TempIn, temp(s.TempIn));
    set(F::Barometer, Of(InRange(RangeBarometer, s.Barometer), s.Barometer));
    set(F::HumOut, Of(InRange(RangeHumidity, s.HumOut), s.HumOut));
    set(F::HumIn, Of(InRange(RangeHumidity, s.HumIn), s.HumIn));
    set(F::Rain, Of(InRange(RangeRain, x.Rain), x.Rain));
    set(F::RainRateHigh, Of(InRange(RangeRainRate, x.RainRateHigh), x.RainRateHigh));
    set(F::WindSpeed, Of(InRange(RangeWindSpeed, s.WindSpeed), s.WindSpeed));
    set(F::WindSpeedHigh, Of(InRange(RangeWindSpeed, x.WindSpeedHigh), x.WindSpeedHigh));
    set(F::WindDir, Direction(s.WindDir));
    set(F::WindDirHigh, Direction(x.WindDirHigh));
    set(F::WindSamples, x.WindSamples);
    set(F::Solar, Of(InRange(RangeSolar, s.Solar), s.Solar));
    set(F::SolarHigh, Of(InRange(RangeSolar, x.SolarHigh), x.SolarHigh));
    set(F::UvIndex, Of(InRange(RangeUv, s.UvIndex), s.UvIndex));
    set(F::UvHigh, Of(InRange(RangeUv, x.UvHigh), x.UvHigh));
    set(F::Et, Of(InRange(RangeRain, x.Et), x.Et));
    set(F::ExtraRad, ExtraRadiation(x.ExtraRad));
    set(F::Forecast, x.Forecast);
    for (size_t i = 0; i < 7; ++i) {
        v[static_cast<size_t>(F::ExtraTemp1) + i] = temp(s.ExtraTemp[i]);
        v[static_cast<size_t>(F::ExtraHum1) + i] = Of(InRange(RangeHumidity, s.ExtraHum[i]), s.ExtraHum[i]);
    }
    for (size_t i = 0; i < 4; ++i) {
        v[static_cast<size_t>(F::SoilTemp1) + i] = temp(s.SoilTemp[i]);
        v[static_cast<size_t>(F::LeafTemp1) + i] = temp(s.LeafTemp[i]);
        v[static_cast<size_t>(F::SoilMoisture1) + i] =
            Of(InRange(RangeSoilMoisture, s.SoilMoisture[i]), s.SoilMoisture[i]);
        v[static_cast<size_t>(F::LeafWetness1) + i] =
            Of(InRange(RangeLeafWetness, s.LeafWetness[i]), s.LeafWetness[i]);
    }
    // What comes back from disk is the value at the column's resolution; say
    // so here too, so a record compares equal to itself after a round trip.
    for (int i = 0; i < kHistoryFieldCount; ++i)
        if (HistoryHasValue(v[static_cast<size_t>(i)])) {
            const double scale = kFields[i].Scale;
            v[static_cast<size_t>(i)] = std::round(v[static_cast<size_t>(i)] * scale) / scale;
        }
    return v;
}

TArchiveSample ArchiveSampleOf(int64_t utcSeconds, int interval, const THistoryValues& v) {
    TArchiveSample a;
    a.Utc = DateTimeOfUnix(utcSeconds);
    TSensorData& s = a.Sensors;
    TArchiveExtras& x = a.Extras;
    auto get = [&](F f) { return v[static_cast<size_t>(f)]; };
    auto real = [&](F f, int32_t none) {
        const double d = get(f);
        return static_cast<float>(HistoryHasValue(d) ? d : none);
    };
    auto whole = [&](F f, int32_t none) {
        const double d = get(f);
        return HistoryHasValue(d) ? static_cast<int64_t>(std::llround(d)) : none;
    };
    const int32_t noTemp = RangeTemperature.NoData;
    x.Interval = static_cast<uint8_t>(std::clamp(interval, 0, 255));
    s.TempOut = real(F::TempOut, noTemp);
    x.TempOutHigh = real(F::TempOutHigh, noTemp);
    x.TempOutLow = real(F::TempOutLow, noTemp);
    s.TempIn = real(F::TempIn, noTemp);
    s.Barometer = real(F::Barometer, RangeBarometer.NoData);
    s.HumOut = static_cast<uint8_t>(whole(F::HumOut, RangeHumidity.NoData));
    s.HumIn = static_cast<uint8_t>(whole(F::HumIn, RangeHumidity.NoData));
    x.Rain = real(F::Rain, RangeRain.NoData);
    x.RainRateHigh = real(F::RainRateHigh, RangeRainRate.NoData);
    s.WindSpeed = real(F::WindSpeed, RangeWindSpeed.NoData);
    x.WindSpeedHigh = real(F::WindSpeedHigh, RangeWindSpeed.NoData);
    s.WindDir = static_cast<uint16_t>(whole(F::WindDir, RangeWindDir.NoData));
    x.WindDirHigh = static_cast<uint16_t>(whole(F::WindDirHigh, RangeWindDir.NoData));
    x.WindSamples = static_cast<uint16_t>(whole(F::WindSamples, 0));
    s.Solar = static_cast<uint16_t>(whole(F::Solar, RangeSolar.NoData));
    x.SolarHigh = static_cast<uint16_t>(whole(F::SolarHigh, RangeSolar.NoData));
    s.UvIndex = real(F::UvIndex, RangeUv.NoData);
    x.UvHigh = real(F::UvHigh, RangeUv.NoData);
    x.Et = real(F::Et, RangeRain.NoData);
    x.ExtraRad = static_cast<uint16_t>(whole(F::ExtraRad, 0x8000));
    x.Forecast = static_cast<uint8_t>(whole(F::Forecast, 0));
    for (size_t i = 0; i < 7; ++i) {
        s.ExtraTemp[i] = real(static_cast<F>(static_cast<int>(F::ExtraTemp1) + static_cast<int>(i)), noTemp);
        s.ExtraHum[i] = static_cast<uint8_t>(whole(
            static_cast<F>(static_cast<int>(F::ExtraHum1) + static_cast<int>(i)), RangeHumidity.NoData));
    }
    for (size_t i = 0; i < 4; ++i) {
        const int k = static_cast<int>(i);
        s.SoilTemp[i] = real(static_cast<F>(static_cast<int>(F::SoilTemp1) + k), noTemp);
        s.LeafTemp[i] = real(static_cast<F>(static_cast<int>(F::LeafTemp1) + k), noTemp);
        s.SoilMoisture[i] =
            real(static_cast<F>(static_cast<int>(F::SoilMoisture1) + k), RangeSoilMoisture.NoData);
        s.LeafWetness[i] = static_cast<uint8_t>(
            whole(static_cast<F>(static_cast<int>(F::LeafWetness1) + k), RangeLeafWetness.NoData));
    }
    return a;
}
