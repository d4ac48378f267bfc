// The console setup block decoded and encoded, and every setting in words.
#include "uVpSetup.h"

#include "uStrUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Addresses inside the EEPROM.
constexpr uint16_t kLatitude = 0x0B;
constexpr uint16_t kLongitude = 0x0D;
constexpr uint16_t kElevation = 0x0F;
constexpr uint16_t kTimeZone = 0x11;
constexpr uint16_t kManualOrAuto = 0x12;
constexpr uint16_t kDaylightSavings = 0x13;
constexpr uint16_t kGmtOffset = 0x14;
constexpr uint16_t kGmtOrZone = 0x16;
constexpr uint16_t kUsedTransmitters = 0x17;
constexpr uint16_t kRetransmitTx = 0x18;
// Two bytes for each of eight channels, 0x19 to 0x28, ending just before the unit bits.
constexpr uint16_t kStationList = 0x19;
constexpr uint16_t kUnitBits = 0x29;
constexpr uint16_t kUnitBitsComp = 0x2A;
constexpr uint16_t kSetupBits = 0x2B;
constexpr uint16_t kRainSeasonStart = 0x2C;
constexpr uint16_t kArchivePeriod = 0x2D;
constexpr uint16_t kTempInCal = 0x32;
constexpr uint16_t kTempInCalComp = 0x33;
constexpr uint16_t kTempOutCal = 0x34;
// Seven consecutive bytes, 0x35 to 0x3B, one per extra sensor; the extra humidity offsets are laid
// out the same way from 0x46 to 0x4C.
constexpr uint16_t kExtraTempCal = 0x35;
constexpr uint16_t kHumInCal = 0x44;
constexpr uint16_t kHumOutCal = 0x45;
constexpr uint16_t kExtraHumCal = 0x46;
constexpr uint16_t kWindDirCal = 0x4D;

// Both tables are indexed by the transmitter type after it is clamped to TVpTransmitter::None, so
// they must keep the same order and each must have an entry for None.
const char* const kTypeWords[] = {"iss",  "temp", "hum",       "temp_hum",   "wind", "rain",
                                  "leaf", "soil", "leaf_soil", "sensorlink", "none"};
const char* const kTypeNames[] = {
    "integrated sensor suite", "temperature station", "humidity station",     "temperature/humidity station",
    "anemometer transmitter",  "rain station",        "leaf wetness station", "soil station",
    "leaf/soil station",       "SensorLink",          "no transmitter"};

// Takes an EEPROM address, not a block index, and does not check it: the block must already be
// long enough. The cast to an unsigned byte keeps values from 0x80 up from being sign-extended
// when WordAt combines them.
uint8_t At(const std::string& block, uint16_t address) {
    return static_cast<uint8_t>(block[address - TVpSetup::kBlockStart]);
}
// Low byte first, read as signed: the bytes 0x9C 0xFF make 0xFF9C, which is -100.
int16_t WordAt(const std::string& block, uint16_t address) {
    return static_cast<int16_t>(At(block, address) | (At(block, address + 1) << 8));
}
// Keeps the low eight bits, so a negative offset is stored in two's complement: -5 becomes 0xFB.
void Put(std::string& block, uint16_t address, int value) {
    block[address - TVpSetup::kBlockStart] = static_cast<char>(static_cast<uint8_t>(value & 0xFF));
}
void PutWord(std::string& block, uint16_t address, int value) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(value));
    Put(block, address, u & 0xFF);
    Put(block, address + 1, u >> 8);
}

} // namespace

// --- decoding ------------------------------------------------------------------

bool TVpSetup::Decode(const std::string& block, uint8_t logAvgTemp) {
    // The length is checked before anything is assigned, so a short block leaves the object as it
    // was. A longer one is accepted and cut to kBlockSize.
    if (block.size() < kBlockSize)
        return false;
    // The raw bytes are kept because EncodeBlock starts from them; bytes without a field of their
    // own survive a decode and encode that way.
    Raw = block.substr(0, kBlockSize);
    LatitudeTenths = WordAt(block, kLatitude);
    LongitudeTenths = WordAt(block, kLongitude);
    ElevationFeet = WordAt(block, kElevation);
    TimeZoneIndex = At(block, kTimeZone);
    DstManual = At(block, kManualOrAuto) != 0;
    DstOn = At(block, kDaylightSavings) != 0;
    GmtOffset = WordAt(block, kGmtOffset);
    UseGmtOffset = At(block, kGmtOrZone) != 0;
    // Bit 0 stands for channel 1 and bit 7 for channel 8.
    const uint8_t used = At(block, kUsedTransmitters);
    Retransmit = At(block, kRetransmitTx);
    for (int ch = 0; ch < 8; ++ch) {
        TVpTransmitter& t = Transmitters[ch];
        // The first byte holds type and repeater, the second the sensor numbers. Channel 3 (ch =
        // 2) is read from 0x1D and 0x1E.
        const uint8_t a = At(block, static_cast<uint16_t>(kStationList + 2 * ch));
        const uint8_t b = At(block, static_cast<uint16_t>(kStationList + 2 * ch + 1));
        t.Type = std::min<uint8_t>(a & 0x0F, TVpTransmitter::None);
        // Repeaters are the values 8 to 15, shown elsewhere as letters from A; a lower value means
        // none. A byte of 0x91 gives type 1 and repeater 9, which is B.
        t.Repeater = (a >> 4) >= 8 ? static_cast<uint8_t>(a >> 4) : 0;
        const bool takesTemp = t.Type == TVpTransmitter::Temp || t.Type == TVpTransmitter::TempHum;
        const bool takesHum = t.Type == TVpTransmitter::Hum || t.Type == TVpTransmitter::TempHum;
        // Temperature numbers are stored less one and humidity numbers as they are, so 0x21 on a
        // temp_hum station means temperature 2 and humidity 2. In the fields 0 means no number,
        // which is also the result when the type has no such sensor or the nibble is out of range.
        t.TempNumber = takesTemp && (b & 0x0F) < 7 ? static_cast<uint8_t>((b & 0x0F) + 1) : 0;
        t.HumNumber = takesHum && (b >> 4) >= 1 && (b >> 4) <= 7 ? static_cast<uint8_t>(b >> 4) : 0;
        t.Listened = (used >> ch) & 1;
    }
    UnitBits = At(block, kUnitBits);
    // The complement is computed as an int, so it must be cut back to a byte before comparing:
    // 0x10 matches a check byte of 0xEF. A mismatch does not fail the decode; DescribeSetup
    // mentions it in the units text.
    UnitBitsValid = static_cast<uint8_t>(~UnitBits) == At(block, kUnitBitsComp);
    SetupBits = At(block, kSetupBits);
    RainSeasonStart = At(block, kRainSeasonStart);
    ArchiveMinutes = At(block, kArchivePeriod);
    // Offsets are signed bytes, and for temperatures they count tenths of a degree: 0xFB is -5,
    // shown as -0.5.
    TempInOffset = static_cast<int8_t>(At(block, kTempInCal));
    TempOutOffset = static_cast<int8_t>(At(block, kTempOutCal));
    for (int i = 0; i < 7; ++i) {
        ExtraTempOffsets[i] = static_cast<int8_t>(At(block, static_cast<uint16_t>(kExtraTempCal + i)));
        ExtraHumOffsets[i] = static_cast<int8_t>(At(block, static_cast<uint16_t>(kExtraHumCal + i)));
    }
    HumInOffset = static_cast<int8_t>(At(block, kHumInCal));
    HumOutOffset = static_cast<int8_t>(At(block, kHumOutCal));
    WindDirOffset = WordAt(block, kWindDirCal);
    // This setting is not part of the block, so the caller passes it in; any nonzero value means
    // the last reading is logged, not the average.
    LogLastTemp = logAvgTemp != 0;
    return true;
}

std::string TVpSetup::EncodeBlock() const {
    // Starts from the bytes last decoded and overwrites those that have fields. UnitBits and its
    // check byte are not written from the fields, so a change to UnitBits has no effect here, and
    // LogLastTemp has no place in the block.
    std::string block = Raw;
    // When Raw is empty or short, the missing bytes become zero, so the writes below stay inside
    // the block.
    block.resize(kBlockSize, '\0');
    PutWord(block, kLatitude, LatitudeTenths);
    PutWord(block, kLongitude, LongitudeTenths);
    PutWord(block, kElevation, ElevationFeet);
    Put(block, kTimeZone, TimeZoneIndex);
    Put(block, kManualOrAuto, DstManual ? 1 : 0);
    Put(block, kDaylightSavings, DstOn ? 1 : 0);
    PutWord(block, kGmtOffset, GmtOffset);
    Put(block, kGmtOrZone, UseGmtOffset ? 1 : 0);
    uint8_t used = 0;
    for (int ch = 0; ch < 8; ++ch) {
        const TVpTransmitter& t = Transmitters[ch];
        if (t.Listened)
            used = static_cast<uint8_t>(used | (1 << ch));
        Put(block, static_cast<uint16_t>(kStationList + 2 * ch), (t.Repeater << 4) | t.Type);
        // The reverse of Decode: temperature 2 is stored as 1, humidity 2 as 2, and a missing
        // number as 0x0F. A channel with neither gets 0xFF, even if the byte that was read held
        // something else that Decode ignored.
        const int low = t.TempNumber ? t.TempNumber - 1 : 0x0F;
        const int high = t.HumNumber ? t.HumNumber : 0x0F;
        Put(block, static_cast<uint16_t>(kStationList + 2 * ch + 1), (high << 4) | low);
    }
    Put(block, kUsedTransmitters, used);
    Put(block, kRetransmitTx, Retransmit);
    // The hemisphere bits are worked out from the coordinates, so changing a latitude or longitude
    // field is enough to keep them in step.
    Put(block, kSetupBits, SetupBitsForLocation());
    Put(block, kRainSeasonStart, RainSeasonStart);
    Put(block, kArchivePeriod, ArchiveMinutes);
    Put(block, kTempInCal, TempInOffset);
    // The check byte must change together with the offset: an offset of 5 is followed by 0xFA.
    Put(block, kTempInCalComp, ~TempInOffset);
    Put(block, kTempOutCal, TempOutOffset);
    for (int i = 0; i < 7; ++i) {
        Put(block, static_cast<uint16_t>(kExtraTempCal + i), ExtraTempOffsets[i]);
        Put(block, static_cast<uint16_t>(kExtraHumCal + i), ExtraHumOffsets[i]);
    }
    Put(block, kHumInCal, HumInOffset);
    Put(block, kHumOutCal, HumOutOffset);
    PutWord(block, kWindDirCal, WindDirOffset);
    return block;
}

uint8_t TVpSetup::SetupBitsForLocation() const {
    // Clears the two hemisphere bits and keeps the other six. With SetupBits 0x81, latitude 407
    // and longitude -740, this leaves 0x01 and the result is 0x41. A coordinate of exactly zero
    // counts as north or east.
    uint8_t bits = SetupBits & 0x3F;
    if (LatitudeTenths >= 0)
        bits |= 0x40;
    if (LongitudeTenths >= 0)
        bits |= 0x80;
    return bits;
}

double TVpSetup::ClickSizeInches() const {
    // The metric sizes are converted to inches, about 0.0079 and 0.0039. The default also covers
    // the unnamed fourth value, for which DescribeSetup prints no size.
    switch (RainCollector()) {
    case 1:
        return 0.2 / 25.4;
    case 2:
        return 0.1 / 25.4;
    default:
        return 0.01;
    }
}

// Matches a byte with exactly one bit set: 0x04 gives channel 3. Both 0 and a byte with several
// bits, such as 0x05, give 0, so callers must look at Retransmit to tell them apart.
int TVpSetup::RetransmitChannel() const {
    for (int ch = 0; ch < 8; ++ch)
        if (Retransmit == (1 << ch))
            return ch + 1;
    return 0;
}

// --- words -----------------------------------------------------------------------

std::string TenthsText(int tenths) {
    return Format("%.1f", tenths / 10.0);
}

const char* TransmitterTypeWord(uint8_t type) {
    return kTypeWords[std::min<uint8_t>(type, TVpTransmitter::None)];
}

std::string RainCollectorWord(int collector) {
    // The fourth value of the two bits names no collector a console knows.
    return collector == 0 ? "0.01in" : collector == 1 ? "0.2mm" : collector == 2 ? "0.1mm" : "unknown";
}

std::string GmtOffsetText(int offset) {
    // The offset is hours times 100 plus minutes. The sign is taken off first because / and %
    // would otherwise both give negative parts: -330 becomes "GMT-03:30".
    const int a = std::abs(offset);
    return Format("GMT%c%02d:%02d", offset < 0 ? '-' : '+', a / 100, a % 100);
}

std::string TimeZoneIndexText(int index) {
    return Format("zone %d (console time-zone table)", index);
}

std::string TimeZoneText(const TVpSetup& s) {
    return s.UseGmtOffset ? GmtOffsetText(s.GmtOffset) : TimeZoneIndexText(s.TimeZoneIndex);
}

std::string TransmitterWords(const TVpTransmitter& t) {
    // The numbers and the repeater letter follow the type word: a temp_hum station with
    // temperature 2, humidity 3 and repeater 9 reads "temp_hum:2,3,repeater=B".
    std::string s = kTypeWords[std::min<uint8_t>(t.Type, TVpTransmitter::None)];
    if (t.TempNumber && t.HumNumber)
        s += Format(":%d,%d", t.TempNumber, t.HumNumber);
    else if (t.TempNumber)
        s += Format(":%d", t.TempNumber);
    else if (t.HumNumber)
        s += Format(":%d", t.HumNumber);
    if (t.Repeater >= 8)
        s += Format(",repeater=%c", 'A' + (t.Repeater - 8));
    return s;
}

// Builds one entry per setting in a fixed order: key, value and an explanation in words. Values
// that the console's bytes do not define clearly are given as "unknown", with the reason in the
// words.
std::vector<TVpSetupText> DescribeSetup(const TVpSetup& s) {
    std::vector<TVpSetupText> out;
    // Entries made here get true as their last flag; units and setup-bits are pushed directly
    // below with false.
    auto add = [&](std::string key, std::string value, std::string words, bool number = false) {
        out.push_back({std::move(key), std::move(value), std::move(words), number, true});
    };
    add("interval", std::to_string(s.ArchiveMinutes), "minutes between archive records", true);
    add("rain-collector", RainCollectorWord(s.RainCollector()),
        s.RainCollector() == 3 ? std::string("the setup bits name no collector size")
                               : Format("%.4f in per tip", s.ClickSizeInches()));
    add("wind-cup", s.LargeWindCup() ? "large" : "small", "anemometer cups");
    add("rain-season-start", std::to_string(s.RainSeasonStart), "month the rain year begins", true);
    add("latitude", TenthsText(s.LatitudeTenths), s.LatitudeTenths < 0 ? "degrees south" : "degrees north",
        true);
    add("longitude", TenthsText(s.LongitudeTenths), s.LongitudeTenths < 0 ? "degrees west" : "degrees east",
        true);
    add("elevation", std::to_string(s.ElevationFeet), "feet", true);
    // An offset passes only if it is at most 14 hours and its last two digits are valid minutes:
    // 1430 and 575 are refused, -330 passes.
    const int gmt = std::abs(s.GmtOffset);
    if (s.UseGmtOffset && (gmt > 1400 || gmt % 100 >= 60))
        add("time-zone", "unknown", Format("the console's GMT offset %d is no time of day", s.GmtOffset));
    else if (s.UseGmtOffset)
        add("time-zone", GmtOffsetText(s.GmtOffset).erase(6, 1),
            "offset from GMT (the zone list is not used)");
    else
        add("time-zone", std::to_string(s.TimeZoneIndex),
            TimeZoneIndexText(s.TimeZoneIndex) + "; GMT offset kept: " + GmtOffsetText(s.GmtOffset), true);
    // DstOn matters only in manual mode; in automatic mode its stored value is not shown.
    add("dst",
        !s.DstManual ? "auto"
        : s.DstOn    ? "on"
                     : "off",
        !s.DstManual ? "daylight saving by the console's rules" : "daylight saving set by hand");
    for (int ch = 0; ch < 8; ++ch) {
        const TVpTransmitter& t = s.Transmitters[ch];
        // The words name the stored type even when the value is "none", so a channel that is
        // switched off still shows what it was set up for.
        std::string words = kTypeNames[std::min<uint8_t>(t.Type, TVpTransmitter::None)];
        if (t.TempNumber)
            words += Format(", extra temperature %d", t.TempNumber);
        if (t.HumNumber)
            words += Format(", extra humidity %d", t.HumNumber);
        if (t.Repeater >= 8)
            words += Format(", through repeater %c", 'A' + (t.Repeater - 8));
        words += t.Listened ? ", listened to" : ", not listened to";
        // A channel the console does not listen to is "none" to `config set`, whatever type it keeps.
        add("transmitter." + std::to_string(ch + 1), ChannelOff(t) ? "none" : TransmitterWords(t), words);
    }
    const int rc = s.RetransmitChannel();
    // Separates a byte that is really zero, meaning off, from one with several bits set, for which
    // no single channel can be named.
    if (rc == 0 && s.Retransmit != 0)
        add("retransmit", "unknown",
            Format("the console's retransmit byte 0x%02X names no one channel", s.Retransmit));
    else
        add("retransmit", rc ? std::to_string(rc) : "off",
            rc ? "the console retransmits the ISS on this channel" : "the console does not retransmit");
    add("offset.temp_in", TenthsText(s.TempInOffset), "degrees F", true);
    add("offset.temp_out", TenthsText(s.TempOutOffset), "degrees F", true);
    for (int i = 0; i < 7; ++i)
        add("offset.temp_extra" + std::to_string(i + 1), TenthsText(s.ExtraTempOffsets[i]), "degrees F",
            true);
    add("offset.hum_in", std::to_string(s.HumInOffset), "%", true);
    add("offset.hum_out", std::to_string(s.HumOutOffset), "%", true);
    for (int i = 0; i < 7; ++i)
        add("offset.hum_extra" + std::to_string(i + 1), std::to_string(s.ExtraHumOffsets[i]), "%", true);
    add("offset.wind_dir", std::to_string(s.WindDirOffset), "degrees", true);
    add("temperature-logging", s.LogLastTemp ? "last" : "average",
        s.LogLastTemp ? "archive records hold the last reading"
                      : "archive records hold the interval's average");
    // What the console shows its readings in (set on the console; Brevio reads raw values).
    static const char* const kBar[] = {"inHg", "mm", "hPa", "mb"};
    static const char* const kTemp[] = {"F", "F (tenths)", "C", "C (tenths)"};
    static const char* const kWind[] = {"mph", "m/s", "km/h", "knots"};
    // Bits 0-1 select the barometer unit, 2-3 temperature, 4 elevation, 5 rain and 6-7 wind. For
    // example, 0xB6 reads as hPa, F (tenths), m, mm and km/h.
    const uint8_t u = s.UnitBits;
    out.push_back({"units", Format("0x%02X", u),
                   Format("barometer %s, temperature %s, elevation %s, rain %s, wind %s%s", kBar[u & 3],
                          kTemp[(u >> 2) & 3], (u & 0x10) ? "m" : "ft", (u & 0x20) ? "mm" : "in",
                          kWind[(u >> 6) & 3], s.UnitBitsValid ? "" : " (its check byte does not match)"),
                   false, false});
    // Describes the byte as stored, not the one SetupBitsForLocation would write, so the
    // hemispheres here can differ from the signs of the coordinates above. 0x41 reads as 24-hour,
    // month/day, north, west.
    out.push_back({"setup-bits", Format("0x%02X", s.SetupBits),
                   Format("%s clock, %s, %s hemisphere, %s", (s.SetupBits & 1) ? "24-hour" : "AM/PM",
                          (s.SetupBits & 4) ? "day/month" : "month/day",
                          (s.SetupBits & 0x40) ? "north" : "south", (s.SetupBits & 0x80) ? "east" : "west"),
                   false, false});
    return out;
}
