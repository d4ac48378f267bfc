// One LOOP packet's contents as the console stores them: every field in the
// packet's own units and raw integer form, so that a test can ask for exactly the
// bytes it wants (including the values a console sends for a missing sensor),
// and the encoder that lays them out as the 99 bytes on the wire.
//
// The encoder is written independently of the program's LOOP decoder on purpose:
// the two meet only in the byte layout, so a slip in one shows up against the other.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TVpSimLoopData {
    // What a console sends when a sensor is missing or a value is unknown.
    static constexpr int16_t kNoTemp = 0x7FFF;  // 16-bit temperatures (tenths of a degree)
    static constexpr uint8_t kNoByte = 0xFF;    // one-byte readings (humidity, wind, extra sensors)
    static constexpr uint16_t kNoWord = 0x7FFF; // wind direction, solar radiation
    static constexpr uint16_t kNoDate = 0xFFFF; // storm start when there is no storm
    static constexpr uint16_t kNoBarometer = 0; // barometer not read yet

    int8_t BarTrend = 0;        // -60, -20, 0, 20, 60; 80 ("P") on revision A firmware
    uint8_t PacketType = 0;     // 0 = LOOP
    uint16_t NextRecord = 0;    // next archive record
    uint16_t Barometer = 29920; // thousandths of inHg
    int16_t TempIn = 705;       // tenths of a degree F
    uint8_t HumIn = 38;         // %
    int16_t TempOut = 612;      // tenths of a degree F
    uint8_t WindSpeed = 5;      // mph
    uint8_t Wind10MinAvg = 4;   // mph
    uint16_t WindDir = 225;     // degrees, 1..360 (360 = north)
    std::array<uint8_t, 7> ExtraTemp{kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte}; // F + 90
    std::array<uint8_t, 4> SoilTemp{kNoByte, kNoByte, kNoByte, kNoByte};                             // F + 90
    std::array<uint8_t, 4> LeafTemp{kNoByte, kNoByte, kNoByte, kNoByte};                             // F + 90
    uint8_t HumOut = 62;                                                                             // %
    std::array<uint8_t, 7> ExtraHum{kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte};
    uint16_t RainRate = 0;         // rain collector clicks per hour
    uint8_t UvIndex = 0;           // tenths
    uint16_t Solar = 0;            // W/m2
    uint16_t RainStorm = 0;        // clicks
    uint16_t StormStart = kNoDate; // packed date: month << 12 | day << 7 | (year - 2000)
    uint16_t RainDay = 0;          // clicks
    uint16_t RainMonth = 0;        // clicks
    uint16_t RainYear = 0;         // clicks
    uint16_t EtDay = 0;            // thousandths of an inch
    uint16_t EtMonth = 0;          // hundredths of an inch
    uint16_t EtYear = 0;           // hundredths of an inch
    std::array<uint8_t, 4> SoilMoisture{kNoByte, kNoByte, kNoByte, kNoByte}; // centibars
    std::array<uint8_t, 4> LeafWetness{kNoByte, kNoByte, kNoByte, kNoByte};  // 0..15
    uint8_t AlarmsInside = 0;
    uint8_t AlarmsRain = 0;
    uint16_t AlarmsOutside = 0;
    std::array<uint16_t, 4> AlarmsExtra{0, 0, 0,
                                        0}; // the eight extra temperature/humidity alarm bytes as words
    std::array<uint8_t, 4> AlarmsSoilLeaf{0, 0, 0, 0};
    uint8_t BatteryStatus = 0; // a bit per transmitter with a low battery
    uint16_t Voltage = 805;    // console battery: volts = raw * 300 / 512 / 100
    uint8_t ForecastIcon = 8;  // bits: 1 rain, 2 cloud, 4 partly cloudy, 8 sun, 16 snow
    uint8_t ForecastRule = 1;
    uint16_t Sunrise = 612; // hhmm
    uint16_t Sunset = 1904; // hhmm

    // A console whose outside station does not report: every outside reading dashed.
    void SetOutsideAbsent();

    // Conversions for scripting readings in ordinary units.
    static int16_t Tenths(double value);          // 72.1 -> 721
    static uint16_t Thousandths(double value);    // 29.921 -> 29921
    static uint8_t OffsetTemp(double fahrenheit); // extra/soil/leaf temperature byte (F + 90)
    static uint16_t DateWord(int year, int month, int day);
    static uint16_t TimeWord(int hour, int minute); // hhmm
    static uint16_t VoltageRaw(double volts);
};

// The 99 bytes of a LOOP packet ("LOO" ... LF CR, CRC high byte first).
std::string EncodeLoopPacket(const TVpSimLoopData& data);

// What a LOOP2 packet carries beyond the fields it shares with LOOP (offsets
// 0-16, 33, 41-45 and 89-98), in the packet's own units.
struct TVpSimLoop2Extras {
    uint16_t Wind10MinAvg = 40; // tenths of mph
    uint16_t Wind2MinAvg = 40;  // tenths of mph
    uint16_t Gust10Min = 9;     // whole mph (not tenths, though the two averages are)
    uint16_t GustDir = 225;     // degrees
    int16_t DewPoint = 48;      // whole degrees F
    int16_t HeatIndex = 61;     // whole degrees F
    int16_t WindChill = 61;     // whole degrees F
    int16_t Thsw = 61;          // whole degrees F
    uint16_t Rain15Min = 0;     // clicks
    uint16_t RainHour = 0;      // clicks
    uint16_t Rain24Hours = 0;   // clicks
    uint8_t BarReduction = 2;   // 0 user offset, 1 altimeter setting, 2 NOAA reduction
    int16_t BarOffset = 0;      // thousandths of inHg
    int16_t BarCalibration = 0; // thousandths of inHg
    uint16_t BarRaw = 29920;    // thousandths of inHg, as the sensor reads it
    uint16_t BarAbsolute = 29920;
    uint16_t Altimeter = 29920;
};

// The 99 bytes of a LOOP2 packet (packet type 1): the shared fields from `base`,
// the rest from `extras`; bytes the packet leaves unused are 0xFF.
std::string EncodeLoop2Packet(const TVpSimLoopData& base, const TVpSimLoop2Extras& extras);
