// The console's setup as its configuration EEPROM holds it: the decoded
// settings, the words an owner uses for them ("interval=10",
// "rain-collector=0.2mm"), the checks every value passes before anything is
// sent, and the plan of console commands that makes a change (EEPROM block
// writes, SETPER, BAR=, NEWSETUP) together with what to read back afterwards.
//
// Everything here is pure: no link, no clock. The command-line tool and the
// program's Console Setup dialog both run the plans this unit makes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One transmitter channel (ID 1-8) as the console knows it.
struct TVpTransmitter {
    enum TType : uint8_t {
        Iss = 0,
        Temp = 1,
        Hum = 2,
        TempHum = 3,
        Wind = 4,
        Rain = 5,
        Leaf = 6,
        Soil = 7,
        LeafSoil = 8,
        SensorLink = 9,
        None = 10,
    };
    uint8_t Type = None;
    uint8_t Repeater = 0;   // 0 none, 8-15 = repeater A-H
    uint8_t TempNumber = 0; // the extra temperature it feeds (1-7), 0 none
    uint8_t HumNumber = 0;  // the extra humidity it feeds (1-7), 0 none
    bool Listened = false;  // the console listens to this channel
};

struct TVpSetup {
    // The EEPROM block that holds everything below except the temperature logging byte.
    static constexpr uint16_t kBlockStart = 0x0B;
    static constexpr uint16_t kBlockEnd = 0x4E; // inclusive
    static constexpr uint16_t kBlockSize = kBlockEnd - kBlockStart + 1;
    static constexpr uint16_t kLogAvgTemp = 0xFFC;

    int ArchiveMinutes = 0;
    uint8_t SetupBits = 0;
    uint8_t UnitBits = 0;
    bool UnitBitsValid = false; // 0x2A holds the complement of 0x29
    int RainSeasonStart = 1;
    int LatitudeTenths = 0;  // negative south
    int LongitudeTenths = 0; // negative west
    int ElevationFeet = 0;
    int TimeZoneIndex = 0;
    bool DstManual = false;
    bool DstOn = false;
    int GmtOffset = 0; // hours * 100 + minutes, signed
    bool UseGmtOffset = false;
    uint8_t Retransmit = 0; // 0 off, else the bit of the channel retransmitted on
    std::array<TVpTransmitter, 8> Transmitters{};
    int TempInOffset = 0;  // tenths of a degree F
    int TempOutOffset = 0; // tenths of a degree F
    std::array<int, 7> ExtraTempOffsets{};
    int HumInOffset = 0; // %
    int HumOutOffset = 0;
    std::array<int, 7> ExtraHumOffsets{};
    int WindDirOffset = 0;    // degrees
    bool LogLastTemp = false; // archive temperatures: false = average over the interval, true = last reading

    // From the block 0x0B-0x4F, the logging byte at 0xFFC and the archive
    // interval (0x2D, inside the block). False when the block is short.
    bool Decode(const std::string& block, uint8_t logAvgTemp);
    // The block as it would be written back (bytes the setup does not model kept from Raw).
    std::string EncodeBlock() const;
    std::string Raw; // the block as decoded
    uint8_t EncodeLogAvgTemp() const { return LogLastTemp ? 1 : 0; }

    // Rain collector from the setup bits: 0 = 0.01 in, 1 = 0.2 mm, 2 = 0.1 mm.
    int RainCollector() const { return (SetupBits >> 4) & 3; }
    bool LargeWindCup() const { return (SetupBits & 0x08) != 0; }
    // The setup bits with the hemisphere bits (north, east) following the location's signs.
    uint8_t SetupBitsForLocation() const;
    double ClickSizeInches() const;
    // The retransmit channel (1-8), 0 when off.
    int RetransmitChannel() const;
};

// What an owner reads: every setting in words, one (key, text) pair each, in
// the order of the setting keys.
struct TVpSetupText {
    std::string Key;      // "interval", "transmitter.3", ...
    std::string Value;    // as `config set` takes it back: "10", "temp:2", "0.2mm"
    std::string Words;    // what it means, for a person: "minutes", "extra temperature 2"
    bool Number = false;  // Value is a plain number (JSON gives it as one)
    bool Settable = true; // false for what the console only reports (the unit bits)
};
std::vector<TVpSetupText> DescribeSetup(const TVpSetup& setup);

// "iss", "temp", ... "none": a transmitter type as the keys name it.
const char* TransmitterTypeWord(uint8_t type);
// Tenths as text with one decimal ("-0.5").
std::string TenthsText(int tenths);
// "0.01in", "0.2mm", "0.1mm".
std::string RainCollectorWord(int collector);
// "GMT-08:00".
std::string GmtOffsetText(int offset);
// A channel with no transmitter on it for the console: not listened to, or of no type.
inline bool ChannelOff(const TVpTransmitter& t) {
    return !t.Listened || t.Type == TVpTransmitter::None;
}
// "zone 4 (console time-zone table)": an index of the console's own list of zones. The
// list's offsets and city names are not in the public protocol description Brevio is
// written from, so the index is shown as it is rather than given names that may be wrong.
std::string TimeZoneIndexText(int index);
// The zone the console keeps its clock in: the GMT offset when it uses one, else the index.
std::string TimeZoneText(const TVpSetup& setup);
// The words of a transmitter as the key takes them: "temp_hum:2,4,repeater=A", "none".
std::string TransmitterWords(const TVpTransmitter& t);

// One console command of a plan.
struct TVpSetupStep {
    enum TKind : uint8_t {
        EepromWrite, // EEBWR Address, Bytes (the data; the CRC is added when sent)
        SetPer,      // SETPER Value
        Bar,         // BAR=Value Value2 (barometer in 0.001 inHg or 0, elevation in feet)
        NewSetup,    // NEWSETUP
        PutRain,     // PUTRAIN Value (clicks)
        PutEt,       // PUTET Value (0.01 in)
        Lamps,       // LAMPS Value (0/1)
        Start,       // START
        Stop,        // STOP
        ClearLog,    // CLRLOG
        ClearHighs,  // CLRHIGHS Value (0 day, 1 month, 2 year)
        ClearLows,   // CLRLOWS Value
    };
    TKind Kind = EepromWrite;
    uint16_t Address = 0;
    std::string Bytes;
    int Value = 0;
    int Value2 = 0;

    // The command line sent (without the line end): "EEBWR 02B 001", "SETPER 10".
    std::string CommandText() const;
};

// A change as the owner asked for it, checked, and how to make it.
struct TVpSetupPlan {
    TVpSetup Target;                   // the setup after the change
    std::vector<std::string> Changes;  // "archive interval set to 10 minutes", one per key
    std::vector<TVpSetupStep> Steps;   // in the order they are sent
    bool LosesArchive = false;         // a new interval or a cleared archive
    bool LosesHighsLows = false;       // clearing the console's highs or lows
    std::optional<int> BarometerGiven; // 0.001 inHg, when the barometer was set (read back from BARDATA)
    std::optional<int> YearRainClicks; // read back from a LOOP packet
    std::optional<int> YearEtHundredths;
};

// Parses "KEY=VALUE" (and the words of the maintenance commands: "lamps on",
// "clear-archive", ...) against the setup read from the console. Every value is
// checked; the first bad one gives false with the reason in `error` and leaves
// the plan unusable.
bool PlanSetupChanges(const TVpSetup& current, const std::vector<std::string>& items, TVpSetupPlan& plan,
                      std::string& error);

// The EEPROM writes (and NEWSETUP when a written location needs it) that turn
// `from` into `to`, one block write per run of neighbouring changed bytes
// (an unchanged byte is never written, so a stale copy cannot undo a change made
// meanwhile on the console's keypad). The archive interval is not among them (SETPER sets it).
std::vector<TVpSetupStep> SetupWrites(const TVpSetup& from, const TVpSetup& to);

// Whether a write to this location takes effect only after NEWSETUP.
bool NeedsNewSetup(uint16_t address);

// The firmware version text ("1.90") as hundredths (190), or -1.
int FirmwareHundredths(const std::string& version);
// LPS (LOOP and LOOP2 in turn) needs firmware 1.90 or later.
inline bool FirmwareHasLps(int hundredths) {
    return hundredths >= 190;
}
