// The simulated console's setup and maintenance commands: EEPROM writes (EEBWR
// with its CRC-checked block, EEWR), NEWSETUP for the locations that need it,
// SETPER, CLRLOG, START/STOP, BAR=, PUTRAIN/PUTET, LAMPS, CLRHIGHS/CLRLOWS and
// HILOWS, answered with the console's own framing.
#include "uVpSimConsole.h"

#include "uNumUtils.h"
#include "uStrUtils.h"
#include "uVpSetup.h"
#include "uVpSimDate.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {
const std::string kOk = "\n\rOK\n\r";

// Blank-separated signed decimal numbers, exactly `count` of them.
bool ReadNumbers(std::string_view args, size_t count, std::vector<long>& out) {
    out.clear();
    size_t pos = 0;
    while (true) {
        while (pos < args.size() && args[pos] == ' ')
            ++pos;
        if (pos >= args.size())
            break;
        size_t end = pos;
        if (args[end] == '-' || args[end] == '+')
            ++end;
        const size_t digits = end;
        while (end < args.size() && args[end] >= '0' && args[end] <= '9' && end - digits < 7)
            ++end;
        if (end == digits || (end < args.size() && args[end] != ' '))
            return false;
        out.push_back(std::strtol(std::string(args.substr(pos, end - pos)).c_str(), nullptr, 10));
        pos = end;
    }
    return out.size() == count;
}
} // namespace

bool TVpSimConsole::LpsSupported() const {
    return FirmwareHasLps(FirmwareHundredths(mOptions.FirmwareVersion));
}

void TVpSimConsole::WriteEeprom(uint32_t address, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto a = static_cast<uint32_t>((address + i) % TVpSimEeprom::kSize);
        if (NeedsNewSetup(static_cast<uint16_t>(a)) && !mInForce) {
            // Until NEWSETUP the console keeps working with what it had.
            mInForce = mEeprom;
            mSetup.NewSetupPending = true;
        }
        mEeprom.SetByte(a, static_cast<uint8_t>(bytes[i]));
        if (mInForce && !NeedsNewSetup(static_cast<uint16_t>(a)))
            mInForce->SetByte(a, static_cast<uint8_t>(bytes[i]));
    }
    ++mSetup.EepromWrites;
    if (mEepromHook)
        mEepromHook(mEeprom);
}

void TVpSimConsole::ProcessEepromBlock() {
    mEebwrPending = false;
    const std::string block = mEebwrData;
    mEebwrData.clear();
    if (!TNumUtils::CheckCRC(block, 1, static_cast<int>(block.size()))) {
        ++mSetup.BadCrcWrites;
        Log("EEBWR: data block with a bad CRC; nothing written");
        Reply(std::string(1, kCancel));
        return;
    }
    WriteEeprom(mEebwrAddress, block.substr(0, mEebwrCount));
    Log(Format("EEBWR: %u byte(s) written at 0x%03X", mEebwrCount, mEebwrAddress));
    Reply(std::string(1, kAck));
}

void TVpSimConsole::FillExtraSensors(TVpSimLoopData& data) const {
    // Each temperature or humidity transmitter the console listens to feeds its
    // extra sensor: a little cooler and damper than the ISS, one step per channel.
    const TVpSimEeprom& e = InForce();
    const uint8_t used = e.Byte(TVpSimEeprom::kUsedTransmitters);
    for (uint32_t ch = 0; ch < 8; ++ch) {
        if (!((used >> ch) & 1))
            continue;
        const uint8_t type = e.Byte(TVpSimEeprom::kStationList + 2 * ch) & 0x0F;
        const uint8_t numbers = e.Byte(TVpSimEeprom::kStationList + 2 * ch + 1);
        const uint32_t temp = numbers & 0x0F;
        const uint32_t hum = numbers >> 4;
        if ((type == 1 || type == 3) && temp < 7 && data.TempOut != TVpSimLoopData::kNoTemp)
            data.ExtraTemp[temp] = TVpSimLoopData::OffsetTemp(data.TempOut / 10.0 - 1.0 - ch);
        if ((type == 2 || type == 3) && hum >= 1 && hum <= 7 && data.HumOut != TVpSimLoopData::kNoByte)
            data.ExtraHum[hum - 1] =
                static_cast<uint8_t>(std::min(100, data.HumOut + 2 + static_cast<int>(ch)));
    }
}

void TVpSimConsole::TrackHighsLows() {
    TVpSimLoopData d = mWeather.Current(ConsoleTime(), InForce());
    if (d.Barometer != TVpSimLoopData::kNoBarometer)
        d.Barometer = static_cast<uint16_t>(d.Barometer + mSetup.BarCal);
    mHighsLows.Track(d, ConsoleTime());
}

bool TVpSimConsole::ProcessSetupCommand(const std::string& word, std::string_view args) {
    std::vector<long> n;
    auto refuse = [&]() {
        ++mStats.Unknown;
        Log("  refused: !");
        Reply("!");
    };
    auto ack = [&]() { Reply(std::string(1, kAck)); };

    if (word == "EEBWR") {
        uint32_t address = 0, count = 0;
        if (!ParseEebrd(args, address, count)) {
            refuse();
            return true;
        }
        mEebwrPending = true;
        mEebwrSince = NowMs();
        mEebwrAddress = address;
        mEebwrCount = count;
        mEebwrData.clear();
        Log(Format("  EEBWR 0x%03X, %u byte(s): waiting for the block", address, count));
        ack();
    } else if (word == "EEWR") {
        // "EEWR addr byte" in hexadecimal text.
        uint32_t address = 0, value = 0;
        if (!ParseEebrd(args, address, value) || value > 0xFF) {
            refuse();
            return true;
        }
        WriteEeprom(address, std::string(1, static_cast<char>(value)));
        Reply(kOk);
    } else if (word == "NEWSETUP") {
        mInForce.reset();
        mSetup.NewSetupPending = false;
        ++mSetup.NewSetups;
        Log("  the console takes up its new setup");
        ack();
    } else if (word == "SETPER") {
        static const long kPeriods[] = {1, 5, 10, 15, 30, 60, 120};
        if (!ReadNumbers(args, 1, n) ||
            std::find(std::begin(kPeriods), std::end(kPeriods), n[0]) == std::end(kPeriods)) {
            refuse();
            return true;
        }
        AdvanceWeather();
        // The ring keeps the records of the old interval beside the new ones.
        mEeprom.SetByte(TVpSimEeprom::kArchivePeriod, static_cast<uint8_t>(n[0]));
        if (mInForce)
            mInForce->SetByte(TVpSimEeprom::kArchivePeriod, static_cast<uint8_t>(n[0]));
        if (mEepromHook)
            mEepromHook(mEeprom);
        Log(Format("  archive interval now %ld minutes", n[0]));
        ack();
    } else if (word == "CLRLOG") {
        AdvanceWeather();
        mArchive.Clear();
        mWeather.SetNextRecord(0);
        Log("  archive cleared");
        ack();
    } else if (word == "START" || word == "STOP") {
        AdvanceWeather();
        mSetup.Archiving = word == "START";
        ack();
    } else if (word == "LAMPS") {
        if (!ReadNumbers(args, 1, n) || (n[0] != 0 && n[0] != 1)) {
            refuse();
            return true;
        }
        mSetup.Lamps = n[0] == 1;
        Reply(kOk);
    } else if (word == "BAR") {
        // The command word is "BAR=": the '=' is the first byte of the arguments.
        if (args.empty() || args[0] != '=' || !ReadNumbers(args.substr(1), 2, n) ||
            (n[0] != 0 && (n[0] < 20000 || n[0] > 32500)) || n[1] < -2000 || n[1] > 15000) {
            refuse();
            return true;
        }
        AdvanceWeather();
        const std::string elevation{static_cast<char>(n[1] & 0xFF), static_cast<char>((n[1] >> 8) & 0xFF)};
        mEeprom.SetByte(TVpSimEeprom::kElevation, static_cast<uint8_t>(elevation[0]));
        mEeprom.SetByte(TVpSimEeprom::kElevation + 1, static_cast<uint8_t>(elevation[1]));
        if (mInForce) {
            mInForce->SetByte(TVpSimEeprom::kElevation, static_cast<uint8_t>(elevation[0]));
            mInForce->SetByte(TVpSimEeprom::kElevation + 1, static_cast<uint8_t>(elevation[1]));
        }
        if (n[0] != 0) {
            // The offset that makes the sensor's reading show the known sea-level pressure.
            const TVpSimLoopData d = mWeather.Current(ConsoleTime(), InForce());
            mSetup.BarCal = static_cast<int>(n[0]) - static_cast<int>(d.Barometer);
        }
        if (mEepromHook)
            mEepromHook(mEeprom);
        Log(Format("  elevation %ld ft, barometer calibration %d", n[1], mSetup.BarCal));
        Reply(kOk);
    } else if (word == "PUTRAIN" || word == "PUTET") {
        if (!ReadNumbers(args, 1, n) || n[0] < 0 || n[0] > 65535) {
            refuse();
            return true;
        }
        AdvanceWeather();
        if (word == "PUTRAIN")
            mWeather.SetYearRain(static_cast<uint32_t>(n[0]));
        else
            mWeather.SetYearEt(n[0] / 100.0);
        ack();
    } else if (word == "CLRHIGHS" || word == "CLRLOWS") {
        if (!ReadNumbers(args, 1, n) || n[0] < 0 || n[0] > 2) {
            refuse();
            return true;
        }
        AdvanceWeather();
        mHighsLows.Clear(word == "CLRHIGHS", static_cast<int>(n[0]));
        ++(word == "CLRHIGHS" ? mSetup.HighsCleared : mSetup.LowsCleared);
        ack();
    } else if (word == "HILOWS" && args.empty()) {
        AdvanceWeather();
        Reply(std::string(1, kAck) + Block(mHighsLows.Encode()));
    } else {
        return false;
    }
    return true;
}
