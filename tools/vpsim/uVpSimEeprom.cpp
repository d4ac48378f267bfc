#include "uVpSimEeprom.h"

#include <cmath>

TVpSimEeprom::TVpSimEeprom() {
    mData.fill(0);
    // A station near Seattle: 47.6 N, 122.3 W, 520 ft, Pacific time (GMT -8, automatic summer time).
    SetWord(kLatitude, 476);
    SetWord(kLongitude, -1223);
    SetWord(kElevation, 520);
    mData[kTimeZone] = 4;
    mData[kManualOrAuto] = 0;
    mData[kDaylightSavings] = 0;
    SetWord(kGmtOffset, -800);
    mData[kGmtOrZone] = 0;
    // One integrated sensor suite on transmitter ID 1, no repeater; the other seven unused.
    mData[kUsedTransmitters] = 0x01;
    mData[kRetransmitTx] = 0;
    for (uint32_t id = 0; id < 8; ++id) {
        mData[kStationList + 2 * id] = id == 0 ? 0x00 : 0x0A; // station type (0 ISS, 10 none), repeater 0
        mData[kStationList + 2 * id + 1] = 0xFF;              // no extra temperature/humidity index
    }
    // inHg, tenths of a degree F, feet, inches, mph.
    SetUnitBits(0x04);
    // 24-hour clock, month/day, large wind cups, 0.01 in rain collector (hemisphere bits from the location).
    SetSetupBits(0x09);
    SyncHemisphereBits();
    mData[kRainSeasonStart] = 1;
    mData[kArchivePeriod] = 10;
    for (uint32_t a = kAlarmStart; a <= kAlarmEnd; ++a)
        mData[a] = 0xFF;
    mData[kLogAvgTemp] = 1;
}

void TVpSimEeprom::SetByte(uint32_t address, uint8_t value) {
    mData[address % kSize] = value;
}

std::string TVpSimEeprom::Read(uint32_t address, uint32_t count) const {
    std::string out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(static_cast<char>(Byte(address + i)));
    return out;
}

void TVpSimEeprom::SetSetupBits(uint8_t bits) {
    mData[kSetupBits] = bits;
}

void TVpSimEeprom::SetUnitBits(uint8_t bits) {
    mData[kUnitBits] = bits;
    mData[kUnitBitsComp] = static_cast<uint8_t>(~bits);
}

void TVpSimEeprom::SetLocation(double latitude, double longitude, int elevationFeet) {
    SetWord(kLatitude, static_cast<int16_t>(std::lround(latitude * 10.0)));
    SetWord(kLongitude, static_cast<int16_t>(std::lround(longitude * 10.0)));
    SetWord(kElevation, static_cast<int16_t>(elevationFeet));
    SyncHemisphereBits();
}

void TVpSimEeprom::SetGmtOffset(double hours) {
    SetWord(kGmtOffset, static_cast<int16_t>(std::lround(hours * 100.0)));
    mData[kGmtOrZone] = 1;
}

double TVpSimEeprom::Latitude() const {
    return Word(kLatitude) / 10.0;
}
double TVpSimEeprom::Longitude() const {
    return Word(kLongitude) / 10.0;
}
int TVpSimEeprom::Elevation() const {
    return Word(kElevation);
}
double TVpSimEeprom::GmtOffsetHours() const {
    return Word(kGmtOffset) / 100.0;
}

double TVpSimEeprom::ClickSizeInches() const {
    switch ((SetupBits() >> 4) & 3) {
    case 1:
        return 0.2 / 25.4;
    case 2:
        return 0.1 / 25.4;
    default:
        return 0.01;
    }
}

void TVpSimEeprom::SetWord(uint32_t address, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    mData[address] = static_cast<uint8_t>(u & 0xFF);
    mData[address + 1] = static_cast<uint8_t>(u >> 8);
}

int16_t TVpSimEeprom::Word(uint32_t address) const {
    return static_cast<int16_t>(mData[address] | (mData[address + 1] << 8));
}

void TVpSimEeprom::SyncHemisphereBits() {
    uint8_t bits = mData[kSetupBits] & 0x3F;
    if (Word(kLatitude) >= 0)
        bits |= 0x40;
    if (Word(kLongitude) >= 0)
        bits |= 0x80;
    mData[kSetupBits] = bits;
}
