#include "uLoop.h"

#include "uFixedPoint.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uVpUtils.h"
#include "uWxUtilsUS.h"
#include "uWxUtilsVP.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

namespace {

constexpr float kNoTemperature = static_cast<float>(RangeTemperature.NoData);
constexpr float kNoPressure = static_cast<float>(RangeBarometer.NoData);

float RoundTo3(double x) {
    return static_cast<float>(static_cast<double>(RoundEven(x * 1000.0)) / 1000.0);
}

// A derived value, or fallback when the formula has no answer for these
// readings (a humidity of 0 has no dew point) or gives no finite number.
template <typename Fn> float Derived(Fn fn, float fallback) {
    try {
        const double v = fn();
        return std::isfinite(v) ? static_cast<float>(v) : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

// The last inputs and results of a group of derived values. A console's barometer moves
// about once a minute and its temperature every few packets, while a packet comes every
// 2 s: most packets give a group the very inputs of the one before, and the formulas
// (exponentials and logarithms) are pure, so the results kept from then are exactly what
// they would give again. Per thread, so that stations on other threads never share one.
template <typename TKeyT, typename TValueT> struct TLastResult {
    bool Valid = false;
    TKeyT Key{};
    TValueT Value{};

    template <typename Fn> const TValueT& Get(const TKeyT& key, Fn compute) {
        if (!Valid || !(Key == key)) {
            Value = compute();
            Key = key;
            Valid = true;
        }
        return Value;
    }
};

// Inputs are compared by their bits: -0 and 0 are different inputs, and a NaN is the same
// as itself.
uint32_t Bits(float x) {
    return std::bit_cast<uint32_t>(x);
}
uint64_t Bits(double x) {
    return std::bit_cast<uint64_t>(x);
}

struct TStationKey {
    int32_t VirtualTemp;
    uint32_t Barometer;
    uint32_t Elevation;
    uint32_t C;
    bool operator==(const TStationKey&) const = default;
};

struct TPressureKey {
    uint64_t P;
    uint64_t Z;
    bool operator==(const TPressureKey&) const = default;
};

struct TAltimeters {
    float Asos;
    float Madis;
};

// The humidity-corrected reduction takes the outside temperature beside the column's; the
// virtual-temperature one only the column's, so it is kept while the outside temperature
// alone moves.
struct TSeaLevelVirtualKey {
    uint8_t RH;
    uint64_t P;
    uint64_t Z;
    uint32_t VirtualTemp;
    bool operator==(const TSeaLevelVirtualKey&) const = default;
};

struct THumidityValues {
    float DewPoint;
    float HeatIndex;
    float Humidex;
};

// What one pair of outside humidity and temperature gives: the dew point, heat index and
// humidex, the humidity correction of the column at an elevation, and the humidity-corrected
// sea-level ratio, which beside the pair takes only the elevation and the column temperature
// (the pressure merely scales it). The temperature moves every few packets in tenths, but
// over a day it passes the same few hundred pairs again and again: each pair keeps its
// results in a slot of its own, so the exponentials and logarithm are computed once per
// pair rather than at every change. 512 slots of 48 bytes per thread.
struct TAirEntry {
    uint32_t T = 0; // Bits(temperature)
    uint8_t RH = 0;
    bool Valid = false; // T and RH name a pair
    bool HasHumidity = false;
    bool HasRatio = false;
    bool RatioOk = false; // false: the formula had no answer
    bool HasCorrection = false;
    bool CorrectionOk = false; // false: no answer, the column keeps its last correction
    THumidityValues Humidity{};
    uint32_t Z = 0;           // Bits(elevation) of Ratio
    uint32_t VirtualTemp = 0; // Bits(column temperature) of Ratio
    uint32_t CorrectionZ = 0; // Bits(elevation) of Correction
    float Correction = 0;
    double Ratio = 0;
};
static_assert(sizeof(TAirEntry) <= 48, "a slot of the store grew");

class TAirResults {
public:
    // The slot of a pair, emptied first when it held another pair. Temperatures in tenths
    // lie side by side: at one humidity, those less than 51.2 °F apart never share a slot.
    TAirEntry& Slot(uint8_t rh, float t) {
        const float tenths = t * 10.0f;
        const uint32_t place =
            std::fabs(tenths) < 1e6f
                ? static_cast<uint32_t>(static_cast<int32_t>(tenths + (tenths < 0 ? -0.5f : 0.5f)))
                : Bits(t);
        TAirEntry& e = mEntries[(place + 331u * rh) % kSlots];
        if (!e.Valid || e.T != Bits(t) || e.RH != rh) {
            e.T = Bits(t);
            e.RH = rh;
            e.Valid = true;
            e.HasHumidity = e.HasRatio = e.HasCorrection = false;
        }
        return e;
    }

private:
    static constexpr uint32_t kSlots = 512;
    TAirEntry mEntries[kSlots];
};

struct TLastResults {
    TAirResults Air;
    TLastResult<TStationKey, float> Station;
    TLastResult<TPressureKey, TAltimeters> Altimeters;
    TLastResult<TSeaLevelVirtualKey, float> SeaLevelU;
};

TLastResults& LastResults() {
    static thread_local TLastResults last;
    return last;
}

} // namespace

void TLoop::Assign(const TLoop* source) {
    if (source == nullptr || source == this)
        return;
    TLoop::operator=(*source);
}

bool TLoop::DecodeCommon(std::string_view packet, float clickSize, float prevYearRain) {
    if (!VpU::DecodeLoop(packet, Sensors, clickSize, Console))
        return false;
    Time = TDateTimeUtils::Instance().NowUtc();
    PacketType = static_cast<uint8_t>(packet[4]);
    NextRecord = VpU::ReadWord(packet, 6);
    Crc = VpU::ReadWord(packet, 98);
    // The first packet, an unchanged total and the reset of a new rain year all add nothing.
    RainIncrement =
        (prevYearRain >= 0 && prevYearRain < Console.RainYear) ? Console.RainYear - prevYearRain : 0.0f;
    return true;
}

bool TLoop::SetData(std::string_view packet, const TBarData& barData, float clickSize, float prevYearRain) {
    if (!DecodeCommon(packet, clickSize, prevYearRain))
        return false;
    BarData = barData;
    Calculate();
    return true;
}

bool TLoop::SetDataCalcBar(std::string_view packet, float clickSize, float prevYearRain, float temp12h,
                           float elevation) {
    if (!DecodeCommon(packet, clickSize, prevYearRain))
        return false;
    BarData.Elevation = elevation;
    const float t = Sensors.TempOut;
    // Without an outside temperature there is nothing to build the air column
    // from: the column temperature and humidity correction keep their last values
    // rather than being made from the sensor's absent-marker.
    if (InRange(RangeTemperature, t)) {
        if (temp12h == kNoTemperature || !InRange(RangeTemperature, temp12h)) {
            BarData.VirtualTemp = static_cast<float>(RoundEven(t));
        } else {
            // The mean of now and twelve hours ago; a mean ending in .5 goes down.
            const int64_t t1 = RoundEven(t - 0.01);
            const int64_t t2 = RoundEven(temp12h - 0.01);
            BarData.VirtualTemp = static_cast<float>(RoundEven(static_cast<double>(t1 + t2) / 2.0 - 0.01));
        }
        TAirEntry& air = LastResults().Air.Slot(Sensors.HumOut, t);
        if (!air.HasCorrection || air.CorrectionZ != Bits(elevation)) {
            // NaN marks no answer: Derived gives its fallback for none and a finite number else.
            air.Correction = Derived(
                [&] { return TWxUtilsUS::HumidityCorrection(Sensors.HumOut, vfSonntag, t, elevation); },
                std::numeric_limits<float>::quiet_NaN());
            air.CorrectionOk = !std::isnan(air.Correction);
            air.CorrectionZ = Bits(elevation);
            air.HasCorrection = true;
        }
        if (air.CorrectionOk)
            BarData.C = air.Correction;
    }
    BarData.Bar = Sensors.Barometer;
    Calculate();
    return true;
}

void TLoop::SetBarData(const TBarData& barData) {
    BarData = barData;
    Calculate();
}

void TLoop::Calculate() {
    const float t = Sensors.TempOut;
    const uint8_t rh = Sensors.HumOut;
    const bool tempValid = InRange(RangeTemperature, t);
    TLastResults& last = LastResults();

    TAirEntry& air = last.Air.Slot(rh, t);
    if (tempValid && InRange(RangeHumidity, rh)) {
        if (!air.HasHumidity) {
            air.Humidity = THumidityValues{
                Derived([&] { return TWxUtilsUS::DewPoint(rh, vfSonntag, t); }, kNoTemperature),
                Derived([&] { return TWxUtilsUS::HeatIndex(rh, t); }, kNoTemperature),
                Derived([&] { return TWxUtilsUS::Humidex(rh, t); }, kNoTemperature)};
            air.HasHumidity = true;
        }
        DewPoint = air.Humidity.DewPoint;
        HeatIndex = air.Humidity.HeatIndex;
        Humidex = air.Humidity.Humidex;
    } else {
        DewPoint = HeatIndex = Humidex = kNoTemperature;
    }

    const bool avgValid = InRange(RangeWindSpeed, Console.Wind10MinAvg);
    if (tempValid && (avgValid || InRange(RangeWindSpeed, Sensors.WindSpeed))) {
        const float w = avgValid ? Console.Wind10MinAvg : Sensors.WindSpeed;
        WindChill = Derived([&] { return TWxUtilsUS::WindChill(t, w); }, kNoTemperature);
    } else {
        WindChill = kNoTemperature;
    }

    StationPressure = kNoPressure;
    if (InRange(RangeBarometer, Sensors.Barometer)) {
        const auto vt = static_cast<int32_t>(RoundEven(BarData.VirtualTemp));
        StationPressure =
            last.Station.Get({vt, Bits(Sensors.Barometer), Bits(BarData.Elevation), Bits(BarData.C)}, [&] {
                return Derived(
                    [&] {
                        const double p = TWxUtilsVP::StationFromConsoleBarometer(
                            vt, Sensors.Barometer, BarData.Elevation, BarData.C);
                        return static_cast<double>(RoundTo3(p));
                    },
                    kNoPressure);
            });
    }

    if (InRange(RangeBarometer, StationPressure)) {
        const double p = StationPressure, z = BarData.Elevation;
        const TAltimeters& a = last.Altimeters.Get({Bits(p), Bits(z)}, [&] {
            return TAltimeters{
                Derived([&] { return RoundTo3(TWxUtilsUS::AltimeterFromStation(afAsos, p, z)); }, 0),
                Derived([&] { return RoundTo3(TWxUtilsUS::AltimeterFromStation(afMadis, p, z)); }, 0)};
        });
        AltimeterASOS = a.Asos;
        AltimeterMADIS = a.Madis;
        const float vt = BarData.VirtualTemp;
        if (!air.HasRatio || air.Z != Bits(BarData.Elevation) || air.VirtualTemp != Bits(vt)) {
            try {
                air.Ratio = TWxUtilsUS::SeaLevelReductionRatio(rh, slHumidityCorrected, p, z, t, vt);
                air.RatioOk = true;
            } catch (const std::exception&) {
                air.RatioOk = false;
            }
            air.Z = Bits(BarData.Elevation);
            air.VirtualTemp = Bits(vt);
            air.HasRatio = true;
        }
        // The station pressure times the ratio, as the reduction from the station pressure
        // gives it.
        SeaLevelPressureM =
            air.RatioOk ? Derived([&] { return RoundTo3(p * air.Ratio); }, kNoPressure) : kNoPressure;
        SeaLevelPressureU = last.SeaLevelU.Get({rh, Bits(p), Bits(z), Bits(vt)}, [&] {
            return Derived(
                [&] {
                    return RoundTo3(TWxUtilsUS::SeaLevelFromStation(rh, slVirtualTemperature, p, z, t, vt));
                },
                kNoPressure);
        });
    } else {
        AltimeterASOS = AltimeterMADIS = SeaLevelPressureM = SeaLevelPressureU = kNoPressure;
    }
}

// ---- TTestLoop ----

std::mt19937& TTestLoop::Random() {
    static std::mt19937 generator(std::random_device{}());
    return generator;
}

void TTestLoop::Seed(uint32_t seed) {
    Random().seed(seed);
}

int TTestLoop::R(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(Random());
}

void TTestLoop::Generate(const TLoop* previous) {
    auto& dt = TDateTimeUtils::Instance();
    Time = dt.NowUtc();
    if (previous == nullptr) {
        Sensors.WindDir = 182;
        Sensors.WindSpeed = 12;
        Console.Wind10MinAvg = 9.8f;
        Sensors.Barometer = 30.2345f;
        Console.BarTrend = 20;
        Sensors.TempIn = 70.5f;
        Sensors.HumIn = 23;
        Sensors.TempOut = -12.3f;
        Sensors.HumOut = 93;
        Sensors.Solar = 1234;
        Sensors.ExtraTemp[0] = 32767; // an absent sensor
        Console.StormStart = dt.NowLocal() - 1;
        Console.RainRate = 4.21f;
        Console.RainDay = 0;
        Console.RainMonth = 0.23f;
        Console.RainYear = 1.34f;
        Console.ForecastIcon = 6;
        Console.ForecastRule = 183;
        BarData.Elevation = 2545;
        BarData.R = 11020;
        BarData.BarCal = 0;
    } else {
        // Each reading first draws its chance to move; only a draw of 0 moves it.
        const TSensorData& p = previous->Sensors;
        auto drift10 = [](float prev) { return static_cast<float>((R(11) + prev * 10.0 - 5) / 10.0); };
        auto driftHum = [](uint8_t prev) { return static_cast<uint8_t>(std::abs(R(5) + prev - 2) % 100); };
        if (R(3) == 0)
            Sensors.WindDir = static_cast<uint16_t>(std::abs(p.WindDir + R(21) - 10) % 360);
        if (R(2) == 0)
            Sensors.WindSpeed = static_cast<float>(std::fabs(R(51) + p.WindSpeed * 10.0 - 25) / 10.0);
        if (R(50) == 0)
            Sensors.Barometer =
                static_cast<float>(std::fabs(R(101) - 50 + (p.Barometer - 20.0) * 1000.0) / 1000.0 + 20.0);
        if (R(25) == 0)
            Sensors.TempIn = drift10(p.TempIn);
        if (R(25) == 0)
            Sensors.HumIn = driftHum(p.HumIn);
        if (R(25) == 0)
            Sensors.TempOut = drift10(p.TempOut);
        if (R(25) == 0)
            Sensors.HumOut = driftHum(p.HumOut);
        if (R(8) == 0)
            Sensors.Solar = static_cast<uint16_t>(std::abs(R(101) + p.Solar - 50) % 1200);
        if (R(25) == 0)
            Sensors.ExtraTemp[0] = drift10(p.ExtraTemp[0]);
        if (R(20) == 0)
            Console.ForecastRule =
                static_cast<uint8_t>(std::abs(R(3) + previous->Console.ForecastRule - 1) % 198);
    }
    Calculate();
}
