#include "uVpSimLoopData.h"

#include "uNumUtils.h"

#include <cmath>

namespace {
void PutByte(std::string& p, size_t at, uint8_t v) {
    p[at] = static_cast<char>(v);
}

// Multi-byte values travel low byte first.
void PutWord(std::string& p, size_t at, uint16_t v) {
    p[at] = static_cast<char>(v & 0xFF);
    p[at + 1] = static_cast<char>(v >> 8);
}

template <size_t N> void PutBytes(std::string& p, size_t at, const std::array<uint8_t, N>& a) {
    for (size_t i = 0; i < N; ++i)
        PutByte(p, at + i, a[i]);
}
} // namespace

void TVpSimLoopData::SetOutsideAbsent() {
    TempOut = kNoTemp;
    HumOut = kNoByte;
    WindSpeed = kNoByte;
    Wind10MinAvg = kNoByte;
    WindDir = kNoWord;
    RainRate = 0xFFFF;
    UvIndex = kNoByte;
    Solar = kNoWord;
}

int16_t TVpSimLoopData::Tenths(double value) {
    return static_cast<int16_t>(std::lround(value * 10.0));
}

uint16_t TVpSimLoopData::Thousandths(double value) {
    return static_cast<uint16_t>(std::lround(value * 1000.0));
}

uint8_t TVpSimLoopData::OffsetTemp(double fahrenheit) {
    const long v = std::lround(fahrenheit) + 90;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 254 ? 254 : v));
}

uint16_t TVpSimLoopData::DateWord(int year, int month, int day) {
    return static_cast<uint16_t>((month << 12) | (day << 7) | ((year - 2000) & 0x7F));
}

uint16_t TVpSimLoopData::TimeWord(int hour, int minute) {
    return static_cast<uint16_t>(hour * 100 + minute);
}

uint16_t TVpSimLoopData::VoltageRaw(double volts) {
    return static_cast<uint16_t>(std::lround(volts * 100.0 * 512.0 / 300.0));
}

namespace {

// The fields LOOP and LOOP2 carry at the same places, and the line end; filler the
// caller chose stays in every other byte. The CRC goes on last.
std::string SharedLoopFields(const TVpSimLoopData& d, char filler, uint8_t packetType) {
    std::string p(97, filler);
    p[0] = 'L';
    p[1] = 'O';
    p[2] = 'O';
    PutByte(p, 3, static_cast<uint8_t>(d.BarTrend));
    PutByte(p, 4, packetType);
    PutWord(p, 5, d.NextRecord);
    PutWord(p, 7, d.Barometer);
    PutWord(p, 9, static_cast<uint16_t>(d.TempIn));
    PutByte(p, 11, d.HumIn);
    PutWord(p, 12, static_cast<uint16_t>(d.TempOut));
    PutByte(p, 14, d.WindSpeed);
    PutByte(p, 15, d.Wind10MinAvg);
    PutWord(p, 16, d.WindDir);
    PutByte(p, 33, d.HumOut);
    PutWord(p, 41, d.RainRate);
    PutByte(p, 43, d.UvIndex);
    PutWord(p, 44, d.Solar);
    PutWord(p, 46, d.RainStorm);
    PutWord(p, 48, d.StormStart);
    PutWord(p, 50, d.RainDay);
    PutWord(p, 56, d.EtDay);
    PutByte(p, 89, d.ForecastIcon);
    PutByte(p, 90, d.ForecastRule);
    PutWord(p, 91, d.Sunrise);
    PutWord(p, 93, d.Sunset);
    p[95] = '\n';
    p[96] = '\r';
    return p;
}

} // namespace

std::string EncodeLoopPacket(const TVpSimLoopData& d) {
    std::string p = SharedLoopFields(d, '\0', d.PacketType);
    PutBytes(p, 18, d.ExtraTemp);
    PutBytes(p, 25, d.SoilTemp);
    PutBytes(p, 29, d.LeafTemp);
    PutBytes(p, 34, d.ExtraHum);
    PutWord(p, 52, d.RainMonth);
    PutWord(p, 54, d.RainYear);
    PutWord(p, 58, d.EtMonth);
    PutWord(p, 60, d.EtYear);
    PutBytes(p, 62, d.SoilMoisture);
    PutBytes(p, 66, d.LeafWetness);
    PutByte(p, 70, d.AlarmsInside);
    PutByte(p, 71, d.AlarmsRain);
    PutWord(p, 72, d.AlarmsOutside);
    for (size_t i = 0; i < 4; ++i)
        PutWord(p, 74 + 2 * i, d.AlarmsExtra[i]);
    PutBytes(p, 82, d.AlarmsSoilLeaf);
    PutByte(p, 86, d.BatteryStatus);
    PutWord(p, 87, d.Voltage);
    return TNumUtils::AppendCRC(p);
}

std::string EncodeLoop2Packet(const TVpSimLoopData& d, const TVpSimLoop2Extras& x) {
    std::string p = SharedLoopFields(d, '\xFF', 1);
    PutWord(p, 18, x.Wind10MinAvg);
    PutWord(p, 20, x.Wind2MinAvg);
    PutWord(p, 22, x.Gust10Min);
    PutWord(p, 24, x.GustDir);
    PutWord(p, 30, static_cast<uint16_t>(x.DewPoint));
    PutWord(p, 35, static_cast<uint16_t>(x.HeatIndex));
    PutWord(p, 37, static_cast<uint16_t>(x.WindChill));
    PutWord(p, 39, static_cast<uint16_t>(x.Thsw));
    PutWord(p, 52, x.Rain15Min);
    PutWord(p, 54, x.RainHour);
    PutWord(p, 58, x.Rain24Hours);
    PutByte(p, 60, x.BarReduction);
    PutWord(p, 61, static_cast<uint16_t>(x.BarOffset));
    PutWord(p, 63, static_cast<uint16_t>(x.BarCalibration));
    PutWord(p, 65, x.BarRaw);
    PutWord(p, 67, x.BarAbsolute);
    PutWord(p, 69, x.Altimeter);
    return TNumUtils::AppendCRC(p);
}
