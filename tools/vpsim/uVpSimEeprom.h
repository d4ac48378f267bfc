// The simulated console's 4 KB configuration EEPROM. Clients read it with
// EEBRD (and GETEE); the few settings that matter to a client (units, setup bits,
// station location, transmitters) hold plausible values for one station, the
// rest is as a console fresh from set-up would have it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class TVpSimEeprom {
public:
    static constexpr uint32_t kSize = 4096;

    // Addresses of the settings the simulator fills.
    static constexpr uint32_t kLatitude = 0x0B;  // tenths of a degree, signed, south negative
    static constexpr uint32_t kLongitude = 0x0D; // tenths of a degree, signed, west negative
    static constexpr uint32_t kElevation = 0x0F; // feet, signed
    static constexpr uint32_t kTimeZone = 0x11;
    static constexpr uint32_t kManualOrAuto = 0x12; // daylight saving: 0 automatic, 1 manual
    static constexpr uint32_t kDaylightSavings = 0x13;
    static constexpr uint32_t kGmtOffset = 0x14; // hundredths of hours, signed
    static constexpr uint32_t kGmtOrZone = 0x16;
    static constexpr uint32_t kUsedTransmitters = 0x17; // a bit per transmitter ID heard
    static constexpr uint32_t kRetransmitTx = 0x18;
    static constexpr uint32_t kStationList = 0x19; // 8 transmitters x 2 bytes
    static constexpr uint32_t kUnitBits = 0x29;
    static constexpr uint32_t kUnitBitsComp = 0x2A; // ones' complement of the unit bits
    static constexpr uint32_t kSetupBits = 0x2B;
    static constexpr uint32_t kRainSeasonStart = 0x2C; // month
    static constexpr uint32_t kArchivePeriod = 0x2D;   // minutes
    static constexpr uint32_t kAlarmStart = 0x52;      // alarm thresholds; 0xFF = not set
    static constexpr uint32_t kAlarmEnd = 0xA5;
    static constexpr uint32_t kLogAvgTemp = 0xFFC;

    TVpSimEeprom();

    uint8_t Byte(uint32_t address) const { return mData[address % kSize]; }
    void SetByte(uint32_t address, uint8_t value);
    // `count` bytes from `address`; the caller keeps the range inside the EEPROM.
    std::string Read(uint32_t address, uint32_t count) const;
    const std::array<uint8_t, kSize>& Data() const { return mData; }

    uint8_t SetupBits() const { return Byte(kSetupBits); }
    // Written as given; SetLocation keeps the hemisphere bits (6: north, 7: east) in step.
    void SetSetupBits(uint8_t bits);
    void SetUnitBits(uint8_t bits); // writes the complement beside it
    void SetLocation(double latitude, double longitude, int elevationFeet);
    // The zone's standard offset from GMT, used instead of the zone number from now on.
    void SetGmtOffset(double hours);
    double Latitude() const;
    double Longitude() const;
    int Elevation() const;
    double GmtOffsetHours() const;
    uint32_t ArchivePeriodMinutes() const { return Byte(kArchivePeriod); }
    // Inches per rain collector tip, from setup bits 4-5: 0.01 in, 0.2 mm, 0.1 mm.
    double ClickSizeInches() const;

private:
    void SetWord(uint32_t address, int16_t value);
    int16_t Word(uint32_t address) const;
    void SyncHemisphereBits();

    std::array<uint8_t, kSize> mData{};
};
