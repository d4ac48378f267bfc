#include "uVpSimConsole.h"

#include "uNumUtils.h"
#include "uSharedTimer.h"
#include "uStrUtils.h"
#include "uVpSimDate.h"

#include <algorithm>
#include <cmath>

namespace {
const std::string kOk = "\n\rOK\n\r";
const std::string kLineEnd = "\n\r";
constexpr uint32_t kMaxLine = 256; // longer input is line noise, not a command

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

bool HexDigit(char c, uint32_t& v) {
    if (c >= '0' && c <= '9')
        v = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
        v = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        v = static_cast<uint32_t>(c - 'a' + 10);
    else
        return false;
    return true;
}

// Reads a hexadecimal number of one to eight digits at `pos`.
bool ReadHex(std::string_view s, size_t& pos, uint32_t& value) {
    value = 0;
    size_t digits = 0;
    uint32_t v = 0;
    while (pos < s.size() && HexDigit(s[pos], v)) {
        if (++digits > 8)
            return false;
        value = value * 16 + v;
        ++pos;
    }
    return digits > 0;
}

void SkipBlanks(std::string_view s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
}
} // namespace

TVpSimConsole::TVpSimConsole(TVpSimOptions options)
    : mOptions(std::move(options)), mWeather(mOptions.Seed),
      mFaultRng(mOptions.Seed ^ 0x9E3779B97F4A7C15ull) {
    mLastTick = TRuntime::Clock().TickCount();
    mClockBase = TRuntime::Clock().NowLocal() + mOptions.ClockOffsetSeconds / 86400.0;
    mClockBaseMs = 0;
    mEeprom.SetByte(TVpSimEeprom::kArchivePeriod, static_cast<uint8_t>(mOptions.ArchiveIntervalMinutes));
    if (mOptions.ArchivePrefillDays > 0) {
        // A console that has been running: its archive already holds the last days.
        const double days = mOptions.ArchivePrefillDays;
        mWeather.Start(ConsoleTime() - days, mEeprom);
        mWeather.Advance(static_cast<uint64_t>(days * 86400000.0), ConsoleTime(), mEeprom);
    } else {
        mWeather.Start(ConsoleTime(), mEeprom);
    }
    StoreArchiveRecords();
}

TVpSimArchive& TVpSimConsole::Archive() {
    AdvanceWeather();
    return mArchive;
}

void TVpSimConsole::StoreArchiveRecords() {
    // A console told to STOP keeps its ring as it is.
    for (const TVpSimArchiveData& r : mWeather.TakeArchiveRecords())
        if (mSetup.Archiving)
            mArchive.Add(EncodeArchiveRecord(r));
    mWeather.SetNextRecord(static_cast<uint16_t>(mArchive.Next()));
}

TVpSimConsole::~TVpSimConsole() {
    TSharedTimer::Instance().RemoveTimers(this);
}

uint64_t TVpSimConsole::NowMs() {
    const uint32_t tick = TRuntime::Clock().TickCount();
    mNowMs += static_cast<uint32_t>(tick - mLastTick);
    mLastTick = tick;
    return mNowMs;
}

void TVpSimConsole::Log(const std::string& line) {
    if (mLog)
        mLog(line);
}

// --- clock -------------------------------------------------------------------

TDateTime TVpSimConsole::ConsoleTime() {
    const double elapsed =
        static_cast<double>(NowMs() - mClockBaseMs) * (1.0 + mOptions.ClockDriftPpm * 1e-6);
    return mClockBase + elapsed / 86400000.0;
}

void TVpSimConsole::SetConsoleTime(TDateTime local) {
    mClockBase = local;
    mClockBaseMs = NowMs();
}

// --- links -------------------------------------------------------------------

void TVpSimConsole::ForgetLink() {
    StopStream();
    mPending.clear();
    if (mOutputTimer && TSharedTimer::Instance().Contains(mOutputTimer))
        TSharedTimer::Instance().RemoveTimer(mOutputTimer);
    mOutputTimer = nullptr;
    mDropPending = false;
    mLine.clear();
    mDiscardLine = false;
    mSetTimePending = false;
    mSetTimeData.clear();
    mLinkPackets = 0;
    mDump = TDump::None;
    mEebwrPending = false;
    mEebwrData.clear();
}

void TVpSimConsole::Connected() {
    ForgetLink();
    ++mStats.Links;
    Log("link opened");
}

void TVpSimConsole::Disconnected() {
    ForgetLink();
    Log("link closed");
}

void TVpSimConsole::AttachLink(const void* owner, TOutputHandler output, TDropHandler drop) {
    mLinkOwner = owner;
    mOutput = std::move(output);
    mDrop = std::move(drop);
    Connected();
}

void TVpSimConsole::DetachLink(const void* owner) {
    if (owner != mLinkOwner)
        return;
    Disconnected();
    mLinkOwner = nullptr;
    mOutput = nullptr;
    mDrop = nullptr;
}

bool TVpSimConsole::Asleep() {
    if (!mAwake)
        return true;
    if (mOptions.SleepAfterMs == 0 || Streaming() || !mPending.empty() || mDump != TDump::None)
        return false;
    if (NowMs() - mLastActivity >= mOptions.SleepAfterMs) {
        mAwake = false;
        Log("console dozes off");
        return true;
    }
    return false;
}

// --- input -------------------------------------------------------------------

void TVpSimConsole::Receive(std::string_view bytes) {
    for (char c : bytes)
        ProcessByte(c);
}

void TVpSimConsole::ProcessByte(char byte) {
    const uint64_t now = NowMs();
    if (mSetTimePending) {
        if (now - mSetTimeSince <= mOptions.SetTimeDataMs) {
            mLastActivity = now;
            mSetTimeData.push_back(byte);
            if (mSetTimeData.size() == 8)
                ProcessSetTime();
            return;
        }
        Log("SETTIME: no time block arrived; the command is abandoned");
        mSetTimePending = false;
        mSetTimeData.clear();
    }
    if (mEebwrPending) {
        if (now - mEebwrSince <= mOptions.SetTimeDataMs) {
            mLastActivity = now;
            mEebwrData.push_back(byte);
            if (mEebwrData.size() == mEebwrCount + 2)
                ProcessEepromBlock();
            return;
        }
        Log("EEBWR: no data block arrived; the command is abandoned");
        mEebwrPending = false;
        mEebwrData.clear();
    }
    if (mDump != TDump::None) {
        if (now - mDumpSince <= mOptions.DumpWaitMs) {
            mLastActivity = now;
            // A byte the download does not know ends it and is heard as usual.
            if (ProcessDumpByte(byte))
                return;
        } else {
            Log("archive download abandoned: the PC went quiet");
            mDump = TDump::None;
        }
    }
    if (Asleep()) {
        // Any byte wakes the console, but only a line end is answered: the rest of
        // a command sent to a sleeping console is lost.
        mAwake = true;
        mLastActivity = now;
        mLine.clear();
        if (IsLineEnd(byte)) {
            Log("woken up by a line end");
            ++mStats.WakeUps;
            Reply(kLineEnd);
        } else {
            Log("woken up; the rest of this line is lost");
            mDiscardLine = true;
        }
        return;
    }
    mLastActivity = now;
    if (Streaming()) {
        // Anything from the client ends a LOOP stream, as on the console.
        Log(Format("LOOP stream cancelled after %u of %u packets", mStreamSent, mStreamAsked));
        ++mStats.StreamsCancelled;
        StopStream();
    }
    if (IsLineEnd(byte)) {
        const std::string line = mLine;
        mLine.clear();
        if (mDiscardLine) {
            mDiscardLine = false;
            return;
        }
        ProcessLine(line);
        return;
    }
    if (mDiscardLine)
        return;
    mLine.push_back(byte);
    if (mLine.size() > kMaxLine) {
        Log("input line too long; discarded");
        mLine.clear();
        mDiscardLine = true;
    }
}

bool TVpSimConsole::ParseEebrd(std::string_view args, uint32_t& address, uint32_t& count) const {
    // Address and count in hexadecimal, with or without leading zeros, with or
    // without a blank after the command word ("EEBRD 2B 1", "EEBRD02B 001").
    size_t pos = 0;
    SkipBlanks(args, pos);
    if (!ReadHex(args, pos, address))
        return false;
    const size_t before = pos;
    SkipBlanks(args, pos);
    if (pos == before)
        return false;
    if (!ReadHex(args, pos, count))
        return false;
    SkipBlanks(args, pos);
    if (pos != args.size())
        return false;
    return count >= 1 && address < TVpSimEeprom::kSize && count <= TVpSimEeprom::kSize - address;
}

void TVpSimConsole::ProcessLine(const std::string& line) {
    if (line.empty()) {
        ++mStats.WakeUps;
        Log("wake-up");
        Reply(kLineEnd);
        return;
    }
    ++mStats.Commands;
    size_t n = 0;
    while (n < line.size() && line[n] >= 'A' && line[n] <= 'Z')
        ++n;
    const std::string word = line.substr(0, n);
    const std::string_view args = std::string_view(line).substr(n);
    mLastCommand = line;
    Log("command \"" + TNumUtils::CleanupComString(line) + "\"");

    if (!word.empty() && mFaults.Rejects(word)) {
        ++mStats.Rejected;
        Log("  rejected on purpose: !");
        Reply("!");
        return;
    }
    const auto over = mOverrides.find(word);
    if (over != mOverrides.end()) {
        Log("  scripted reply");
        Reply(over->second);
        return;
    }

    auto unknown = [&]() {
        ++mStats.Unknown;
        Log("  not understood: !");
        Reply("!");
    };
    auto noArgs = [&]() {
        for (char c : args)
            if (c != ' ')
                return false;
        return true;
    };

    if (word == "TEST" && noArgs()) {
        Reply("TEST\n\r");
    } else if (word == "WRD") {
        if (args != std::string_view("\x12\x4D", 2))
            return unknown();
        Reply(std::string(1, kAck) + static_cast<char>(mOptions.StationType));
    } else if (ProcessSetupCommand(word, args)) {
        // EEBWR, SETPER, CLRLOG, NEWSETUP, BAR=, PUTRAIN, LAMPS, START, HILOWS and their kin.
    } else if ((word == "STRMON" || word == "STRMOFF" || word == "CALOFF") && noArgs()) {
        Reply(kOk);
    } else if ((word == "PXVFLON" || word == "PXVFLOFF") && noArgs()) {
        mFastLoop = word == "PXVFLON";
        Reply(kOk);
    } else if (word == "VER" && noArgs()) {
        Reply(kOk + mOptions.FirmwareDate + kLineEnd);
    } else if (word == "NVER" && noArgs()) {
        Reply(kOk + mOptions.FirmwareVersion + kLineEnd);
    } else if (word == "RXCHECK" && noArgs()) {
        Reply(RxCheckReply());
    } else if (word == "BARDATA" && noArgs()) {
        Reply(BarDataReply());
    } else if (word == "BARREAD" && noArgs()) {
        AdvanceWeather();
        const TVpSimLoopData d = mWeather.Current(ConsoleTime(), InForce());
        Reply(kOk + std::to_string(d.Barometer + mSetup.BarCal) + kLineEnd);
    } else if (word == "GETTIME" && noArgs()) {
        const TVpSimDateTime t = VpSimSplit(ConsoleTime());
        std::string data;
        data.push_back(static_cast<char>(t.Second));
        data.push_back(static_cast<char>(t.Minute));
        data.push_back(static_cast<char>(t.Hour));
        data.push_back(static_cast<char>(t.Day));
        data.push_back(static_cast<char>(t.Month));
        data.push_back(static_cast<char>(t.Year - 1900));
        Reply(std::string(1, kAck) + Block(data));
    } else if (word == "SETTIME" && noArgs()) {
        mSetTimePending = true;
        mSetTimeSince = NowMs();
        mSetTimeData.clear();
        Reply(std::string(1, kAck));
    } else if (word == "EEBRD") {
        uint32_t address = 0;
        uint32_t count = 0;
        if (!ParseEebrd(args, address, count))
            return unknown();
        Log(Format("  EEPROM 0x%03X, %u byte(s)", address, count));
        Reply(std::string(1, kAck) + Block(mEeprom.Read(address, count)));
    } else if (word == "GETEE" && noArgs()) {
        Reply(std::string(1, kAck) + Block(mEeprom.Read(0, TVpSimEeprom::kSize)));
    } else if (word == "DMP" && noArgs()) {
        AdvanceWeather();
        Reply(std::string(1, kAck));
        // The console writes its records whether or not anyone listens: bring the ring up to now.
        StartDump(Archive().OldestPage(), TVpSimArchive::kPages);
    } else if (word == "DMPAFT" && noArgs()) {
        AdvanceWeather();
        Reply(std::string(1, kAck));
        mDump = TDump::DateBlock;
        mDumpData.clear();
        mDumpSince = NowMs();
    } else if (word == "LPS" && !LpsSupported()) {
        // Firmware before 1.90 does not know the command.
        unknown();
    } else if (word == "LPS") {
        // "LPS mask n": 1 LOOP, 2 LOOP2, 3 the two in turn, LOOP first.
        uint32_t numbers[2] = {0, 0};
        size_t pos = 0;
        for (uint32_t& n : numbers) {
            const size_t before = pos;
            SkipBlanks(args, pos);
            size_t digits = 0;
            while (pos < args.size() && args[pos] >= '0' && args[pos] <= '9' && digits < 6) {
                n = n * 10 + static_cast<uint32_t>(args[pos] - '0');
                ++pos;
                ++digits;
            }
            if (digits == 0 || pos == before)
                return unknown();
        }
        SkipBlanks(args, pos);
        if (pos != args.size() || numbers[0] < 1 || numbers[0] > 3 || numbers[1] > 65535)
            return unknown();
        mStreamMask = static_cast<uint8_t>(numbers[0]);
        StartStream(numbers[1]);
    } else if (word == "LOOP") {
        size_t pos = 0;
        SkipBlanks(args, pos);
        uint32_t count = 0;
        size_t digits = 0;
        while (pos < args.size() && args[pos] >= '0' && args[pos] <= '9' && digits < 6) {
            count = count * 10 + static_cast<uint32_t>(args[pos] - '0');
            ++pos;
            ++digits;
        }
        SkipBlanks(args, pos);
        if (digits == 0 || pos != args.size() || count > 65535)
            return unknown();
        mStreamMask = 1;
        StartStream(count);
    } else {
        unknown();
    }
}

void TVpSimConsole::ProcessSetTime() {
    mSetTimePending = false;
    const std::string block = mSetTimeData;
    mSetTimeData.clear();
    if (!TNumUtils::CheckCRC(block, 1, 8)) {
        Log("SETTIME: time block with a bad CRC");
        Reply(std::string(1, kCancel));
        return;
    }
    TVpSimDateTime t;
    t.Second = static_cast<uint8_t>(block[0]);
    t.Minute = static_cast<uint8_t>(block[1]);
    t.Hour = static_cast<uint8_t>(block[2]);
    t.Day = static_cast<uint8_t>(block[3]);
    t.Month = static_cast<uint8_t>(block[4]);
    t.Year = static_cast<uint8_t>(block[5]) + 1900;
    if (t.Second > 59 || t.Minute > 59 || t.Hour > 23 || !VpSimValidDate(t.Year, t.Month, t.Day)) {
        Log("SETTIME: impossible date or time");
        Reply("!");
        return;
    }
    SetConsoleTime(VpSimMake(t));
    ++mStats.TimesSet;
    Log(Format("SETTIME: console clock set to %04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
               t.Minute, t.Second));
    Reply(std::string(1, kAck));
}

void TVpSimConsole::SetReplyOverride(const std::string& word, const std::string& reply) {
    if (reply.empty())
        mOverrides.erase(word);
    else
        mOverrides[word] = reply;
}

// --- replies -----------------------------------------------------------------

std::string TVpSimConsole::BarDataReply() {
    AdvanceWeather();
    const TVpSimWeatherState& s = mWeather.State();
    const TVpSimLoopData d = mWeather.Current(ConsoleTime(), InForce());
    const int elevation = InForce().Elevation();
    // The reduction ratio from station to sea level for this elevation and the
    // twelve-hour temperature; C the humidity term, in tenths.
    const double tvKelvin = (s.VirtualTempF - 32.0) / 1.8 + 273.15;
    const double ratio = std::exp(elevation * 0.3048 * 9.80665 / (287.05 * tvKelvin));
    const double dewC = (s.DewPointF - 32.0) / 1.8;
    const double vapour = 6.112 * std::exp(17.62 * dewC / (243.12 + dewC));
    std::string r = kOk;
    r += Format("BAR %d\n\r", d.Barometer + mSetup.BarCal);
    r += Format("ELEVATION %d\n\r", elevation);
    r += Format("DEW POINT %ld\n\r", std::lround(s.DewPointF));
    r += Format("VIRTUAL TEMP %ld\n\r", std::lround(s.VirtualTempF));
    r += Format("C %ld\n\r", std::lround(vapour * 1.5));
    r += Format("R %ld\n\r", std::lround(ratio * 1000.0));
    r += Format("BARCAL %d\n\r", mSetup.BarCal);
    r += "GAIN 1533\n\r";
    r += "OFFSET 18110\n\r";
    return r;
}

std::string TVpSimConsole::RxCheckReply() {
    // Counters since midnight for one transmitter sending every 2.5625 s, with
    // about one packet in seventy lost.
    const TVpSimDateTime t = VpSimSplit(ConsoleTime());
    const double seconds = t.Hour * 3600.0 + t.Minute * 60.0 + t.Second;
    const auto sent = static_cast<long>(seconds / 2.5625);
    const long missed = sent / 70;
    const long received = sent - missed;
    const long resyncs = missed / 25;
    const long best = std::min<long>(received, 1200 + received / 9);
    const long crcErrors = missed / 3;
    return kOk + Format(" %ld %ld %ld %ld %ld\n\r", received, missed, resyncs, best, crcErrors);
}

std::string TVpSimConsole::Block(const std::string& data) {
    std::string block = TNumUtils::AppendCRC(data);
    if (mFaults.CrcRate > 0.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(mFaultRng) < mFaults.CrcRate) {
        block[block.size() - 1] = static_cast<char>(block[block.size() - 1] ^ 0x5A);
        ++mStats.CorruptedCrcs;
        Log("  CRC broken on purpose");
    }
    return block;
}

std::string TVpSimConsole::Garbage() {
    if (mFaults.GarbageRate <= 0.0 ||
        std::uniform_real_distribution<double>(0.0, 1.0)(mFaultRng) >= mFaults.GarbageRate)
        return std::string();
    // Line noise that cannot be taken for the start of a reply.
    const int n = std::uniform_int_distribution<int>(1, 8)(mFaultRng);
    std::string g;
    while (static_cast<int>(g.size()) < n) {
        const char c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(mFaultRng));
        if (c == '\n' || c == '\r' || c == kAck || c == '!' || c == 'L' || c == 'T')
            continue;
        g.push_back(c);
    }
    ++mStats.GarbageInserted;
    Log(Format("  %d garbage byte(s) first", n));
    return g;
}

void TVpSimConsole::Reply(const std::string& bytes) {
    Emit(Garbage() + bytes, mFaults.LateMs);
}

void TVpSimConsole::Emit(const std::string& bytes, uint32_t delayMs) {
    if (bytes.empty())
        return;
    if (mFaults.Silent) {
        Log("  (silent: nothing sent)");
        return;
    }
    const uint64_t now = NowMs();
    uint64_t due = now + delayMs;
    if (!mPending.empty())
        due = std::max(due, mPending.back().Due);
    const size_t chunk = mFaults.ChunkSize == 0 ? bytes.size() : mFaults.ChunkSize;
    if (mPending.empty() && due == now && chunk >= bytes.size()) {
        if (mOutput)
            mOutput(bytes);
        return;
    }
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        mPending.push_back({due, bytes.substr(at, chunk)});
        due += mFaults.ChunkGapMs;
    }
    ArmOutput();
}

void TVpSimConsole::ArmOutput() {
    if (mPending.empty() || mOutputTimer)
        return;
    const uint64_t now = NowMs();
    const uint64_t due = mPending.front().Due;
    const uint32_t wait = due > now ? static_cast<uint32_t>(due - now) : 0;
    mOutputTimer =
        TSharedTimer::Instance().AddTimer(this, wait, true, Bind<&TVpSimConsole::OutputTimerFired>(this));
}

void TVpSimConsole::OutputTimerFired(void*) {
    mOutputTimer = nullptr;
    const uint64_t now = NowMs();
    while (!mPending.empty() && mPending.front().Due <= now) {
        const std::string bytes = std::move(mPending.front().Bytes);
        mPending.pop_front();
        if (mOutput && !mFaults.Silent)
            mOutput(bytes);
    }
    ArmOutput();
    CheckDrop();
}

void TVpSimConsole::CheckDrop() {
    if (!mDropPending || !mPending.empty())
        return;
    mDropPending = false;
    ++mStats.Drops;
    Log(Format("dropping the link after %llu LOOP packets", static_cast<unsigned long long>(mLinkPackets)));
    StopStream();
    if (mDrop)
        mDrop();
}
