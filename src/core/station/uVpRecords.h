// Records of the console's replies besides the LOOP stream: barometer
// reduction data, reception counters, setup bits and firmware version, the
// archive-only values of a WeatherLink weather record, and the arithmetic the
// reception views do on the counters.
#pragma once

#include "uClock.h"
#include "uFixedPoint.h"

#include <array>
#include <cstdint>
#include <string>

// The BARDATA reply. R, BarCal, Gain and Offset are fixed-point (four decimals).
// A record whose Bar is 0 has never been filled.
struct TBarData {
    float Bar = 0;         // inHg
    float Elevation = 0;   // feet
    float DewPoint = 0;    // °F
    float VirtualTemp = 0; // °F, a whole number
    float C = 0;           // humidity correction term
    TFixed R = 0;          // reduction ratio
    TFixed BarCal = 0;     // calibration offset, inHg
    TFixed Gain = 0;
    TFixed Offset = 0;
};

// The RXCHECK reply: counters kept by the console since they were last cleared.
struct TRxCheck {
    int32_t Received = 0;
    int32_t Missed = 0;
    int32_t Resyncs = 0;
    int32_t BestPacketRun = 0;
    int32_t CrcErrors = 0;
};

// The setup-bits byte of the console's EEPROM (address 0x2B). The owner sets the
// first four fields to 255 ("not read") until the byte arrives.
struct TSetupBits {
    uint8_t ClockMode = 0; // 0 AM/PM, 1 24 hour clock
    uint8_t IsAm = 0;
    uint8_t DateOrder = 0;     // 0 Month/Day, 1 Day/Month
    uint8_t CupSize = 0;       // 0 Small, 1 Large
    uint8_t RainCollector = 0; // 0 = 0.01 in, 1 = 0.2 mm, 2 = 0.1 mm per tip
    float ClickSize = 0;       // inches per tip
    uint8_t Bit6 = 0;
    uint8_t Bit7 = 0;
};

// The VER reply.
struct TVersionInfo {
    std::string Text;
    TDateTime Date = 0;   // firmware date; 0 when none was read
    std::string Revision; // "A" or "B"
    int16_t Model = -1;   // -1 before any reply; 0 = model 1 or 2
};

// The values of a WeatherLink weather record that a LOOP packet does not carry.
struct TArchiveExtras {
    uint8_t Interval = 0;     // minutes
    float TempOutLow = 0;     // °F
    float TempOutHigh = 0;    // °F
    float Rain = 0;           // inches
    float RainRateHigh = 0;   // inches per hour
    float WindSpeedHigh = 0;  // mph
    uint16_t WindDirHigh = 0; // degrees
    uint16_t WindSamples = 0;
    uint16_t SolarHigh = 0; // W/m²
    float UvHigh = 0;
    uint16_t ExtraRad = 0;
    std::array<uint16_t, 6> NewSensors{};
    float Et = 0; // inches
    uint8_t Forecast = 0;
};

// One 88-byte record of a WeatherLink month file, as stored.
struct TWlkWeatherRecord {
    static constexpr int kSize = 88;
    std::array<uint8_t, kSize> Bytes{};
    uint8_t DataType() const { return Bytes[0]; }
    // Minutes after local midnight, 1 to 1440 (1440 belongs to the day before).
    int16_t PackedTime() const { return static_cast<int16_t>(Bytes[4] | (Bytes[5] << 8)); }
};

// The counters of the interval between two readings. When the console cleared
// its counters in between, the current reading itself is the interval.
// BestPacketRun is -1 when it did not change.
TRxCheck RxCheckDiff(const TRxCheck& current, const TRxCheck& previous);
// Share of the packets received, 0 to 1.
float RxCheckRatio(const TRxCheck& counters);
// Percentage of the packets received, 0 to 100.
uint8_t RxCheckPercent(const TRxCheck& counters);
