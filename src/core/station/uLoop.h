// One LOOP packet of the console, decoded in the console's own units (°F, inHg,
// mph, inches, feet) and completed with the values derived from it. A reading
// is present only when it lies inside the range of its kind (uValueRanges.h);
// an absent sensor arrives as a raw value that decodes outside that range, and
// a derived value that cannot be computed is stored as its kind's no-data value.
#pragma once

#include "uClock.h"
#include "uVpRecords.h"

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

// The sensor readings. Also filled from WeatherLink archive records. Index 0 of
// each array is sensor number 1.
struct TSensorData {
    float Barometer = 0;  // sea-level barometer as the console reports it, inHg
    float TempIn = 0;     // °F
    uint8_t HumIn = 0;    // %
    float TempOut = 0;    // °F
    uint8_t HumOut = 0;   // %
    float WindSpeed = 0;  // mph
    uint16_t WindDir = 0; // degrees
    std::array<float, 7> ExtraTemp{};
    std::array<uint8_t, 7> ExtraHum{};
    std::array<float, 4> SoilTemp{};
    std::array<float, 4> LeafTemp{};
    float UvIndex = 0;
    uint16_t Solar = 0;                  // W/m²
    std::array<float, 4> SoilMoisture{}; // centibars
    std::array<uint8_t, 4> LeafWetness{};
};

// The values only a LOOP packet carries.
struct TLoopConsoleData {
    int8_t BarTrend = 0;                            // trend code; 80 ("P") marks a revision A console
    float Wind10MinAvg = 0;                         // mph
    float RainRate = 0;                             // inches per hour
    float RainStorm = 0;                            // inches
    TDateTime StormStart = 0;                       // 0 when there is no storm
    float RainDay = 0, RainMonth = 0, RainYear = 0; // inches
    float EtDay = 0, EtMonth = 0, EtYear = 0;       // inches
    uint8_t AlarmsInside = 0;
    uint8_t AlarmsRain = 0;
    uint16_t AlarmsOutside = 0;
    std::array<uint16_t, 4> AlarmsExtra{};
    std::array<uint8_t, 4> AlarmsSoilLeaf{};
    uint8_t BatteryStatus = 0;
    float Voltage = 0; // volts
    uint8_t ForecastIcon = 0;
    uint8_t ForecastRule = 0;
    TDateTime Sunrise = 0, Sunset = 0; // time of day
    uint8_t RepeaterBattery = 0;
};

class TLoop {
public:
    static constexpr int kPacketSize = 99;

    TLoop() = default;
    virtual ~TLoop() = default;
    TLoop(const TLoop&) = default;
    TLoop& operator=(const TLoop&) = default;

    // Copies every field of source; a null source changes nothing.
    virtual void Assign(const TLoop* source);

    // Decodes a packet (which has passed its CRC check), takes barData as the
    // reduction parameters that go with it, then runs Calculate. ClickSize is the
    // rain collector's inches per tip; prevYearRain is RainYear of the previous
    // packet, or -1 for the first. A packet shorter than 99 bytes is logged and
    // changes nothing (false).
    bool SetData(std::string_view packet, const TBarData& barData, float clickSize, float prevYearRain);
    // As SetData, but fills the reduction parameters from the station's own data:
    // temp12h is the outside temperature of twelve hours ago (65535 when unknown).
    bool SetDataCalcBar(std::string_view packet, float clickSize, float prevYearRain, float temp12h,
                        float elevation);
    // Replaces the reduction parameters and recomputes the derived values.
    void SetBarData(const TBarData& barData);
    // Recomputes the derived values from the fields held.
    void Calculate();

    // Convenience accessors for the most used readings.
    float Barometer() const { return Sensors.Barometer; }
    float TempOut() const { return Sensors.TempOut; }
    float RainYear() const { return Console.RainYear; }
    float RainDay() const { return Console.RainDay; }
    int8_t BarTrend() const { return Console.BarTrend; }

    TDateTime Time = 0; // UTC time of decoding (or generation)
    uint8_t PacketType = 0;
    uint16_t NextRecord = 0;
    uint16_t Crc = 0;
    TSensorData Sensors;
    TLoopConsoleData Console;
    TBarData BarData;
    // Derived values.
    float DewPoint = 0, HeatIndex = 0, Humidex = 0, WindChill = 0; // °F
    float RainIncrement = 0;                                       // inches since the previous packet
    float StationPressure = 0, AltimeterASOS = 0, AltimeterMADIS = 0;
    float SeaLevelPressureM = 0, SeaLevelPressureU = 0; // inHg

private:
    bool DecodeCommon(std::string_view packet, float clickSize, float prevYearRain);
};

// A LOOP that invents its readings, for the display's test mode.
class TTestLoop : public TLoop {
public:
    // Without previous: fixed start values. With previous (which may be this
    // object): readings drift at random from those of previous.
    void Generate(const TLoop* previous);
    // Makes the drift repeatable.
    static void Seed(uint32_t seed);

private:
    static std::mt19937& Random();
    static int R(int n); // uniform 0 <= R(n) < n
};
