// The simulated Vantage console: a state machine that takes the bytes a client
// sends (Receive) and answers through an output handler, the way a console
// behind a serial or network data logger does. It keeps time only through the
// program's clock and shared timer, so it runs in real time under the Qt event
// loop and in virtual time inside unit tests.
//
// It answers what this program sends and what other clients of a real console
// send: the wake-up (one or several line ends), text commands with
// "\n\rOK\n\r" and their lines, binary commands with ACK, the block and its CRC,
// LOOP streams of 99-byte packets at a configurable interval, and the two-phase
// SETTIME. It dozes off when left alone, and shows the faults of TVpSimFaults
// on demand.
#pragma once

#include "uClock.h"
#include "uVpSimArchive.h"
#include "uVpSimEeprom.h"
#include "uVpSimFaults.h"
#include "uVpSimHighsLows.h"
#include "uVpSimWeather.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

struct TSharedTimerListener;

struct TVpSimOptions {
    uint32_t LoopIntervalMs = 2000; // between LOOP packets
    uint32_t SleepAfterMs = 120000; // the console dozes off after this long without a byte (0: never)
    uint64_t Seed = 1;              // weather and faults
    uint8_t StationType = 16;       // WRD answer: 16 = Vantage Pro / Pro2
    std::string FirmwareDate = "May  1 2012"; // VER
    std::string FirmwareVersion = "1.90";     // NVER
    double ClockOffsetSeconds = 0.0;          // the console clock's lead over local time at start
    double ClockDriftPpm = 0.0;               // and how fast it gains (negative: loses)
    uint32_t SetTimeDataMs = 2000;            // how long SETTIME waits for its time block after the ACK
    uint32_t ArchiveIntervalMinutes = 5;      // the console's archive period (EEPROM 0x2D)
    uint32_t ArchivePrefillDays = 3;          // archive records from the model before the start
    uint32_t DumpWaitMs = 10000;              // how long a download waits for the PC's ACK/NAK/ESC
};

// What the setup and maintenance commands left behind, for tests and the log.
struct TVpSimSetupState {
    bool NewSetupPending = false; // setup written that takes effect only after NEWSETUP
    bool Archiving = true;        // START / STOP
    bool Lamps = false;           // LAMPS 1 / 0
    int BarCal = 0;               // 0.001 inHg added to the sensor's reading (BAR=)
    uint64_t NewSetups = 0;
    uint64_t EepromWrites = 0; // EEBWR and EEWR accepted
    uint64_t BadCrcWrites = 0; // EEBWR blocks refused for their CRC
    uint64_t HighsCleared = 0; // CLRHIGHS
    uint64_t LowsCleared = 0;  // CLRLOWS
};

struct TVpSimStats {
    uint64_t WakeUps = 0;  // line ends answered with "\n\r"
    uint64_t Commands = 0; // command lines received (wake-ups excluded)
    uint64_t Unknown = 0;  // commands answered "!" because they are not understood
    uint64_t Rejected = 0; // commands refused by the reject fault
    uint64_t LoopPackets = 0;
    uint64_t StreamsStarted = 0;
    uint64_t StreamsCancelled = 0; // ended early by a byte from the client
    uint64_t StreamsStopped = 0;   // ended early by the stop fault
    uint64_t CorruptedCrcs = 0;
    uint64_t GarbageInserted = 0;
    uint64_t Drops = 0;
    uint64_t TimesSet = 0;     // SETTIME completed
    uint64_t Links = 0;        // Connected() calls
    uint64_t ArchivePages = 0; // archive pages sent (repeats included)
    uint64_t PageNaks = 0;     // pages asked for again
};

class TVpSimConsole {
public:
    using TOutputHandler = std::function<void(const std::string& bytes)>;
    using TLogHandler = std::function<void(const std::string& line)>;
    using TDropHandler = std::function<void()>;

    static constexpr char kAck = 0x06;
    static constexpr char kNak = 0x21;    // "!"
    static constexpr char kCancel = 0x18; // a block arrived with a bad CRC

    explicit TVpSimConsole(TVpSimOptions options = {});
    ~TVpSimConsole();
    TVpSimConsole(const TVpSimConsole&) = delete;
    TVpSimConsole& operator=(const TVpSimConsole&) = delete;

    // --- the front end's side -------------------------------------------------
    // Where the console's bytes go.
    void SetOutput(TOutputHandler output) { mOutput = std::move(output); }
    // Asked to close the link once the bytes handed out so far have left (drop fault).
    void SetDropHandler(TDropHandler drop) { mDrop = std::move(drop); }
    // One line per thing the console hears or serves (the program's --verbose).
    void SetLogHandler(TLogHandler log) { mLog = std::move(log); }
    // A client link opened or closed: whatever the previous link left half-done is forgotten.
    void Connected();
    void Disconnected();
    // A front end's link opens: its handlers replace those of any earlier link and
    // Connected runs. DetachLink closes it, but only while it is still the current one,
    // so a stale link that goes away late cannot cut off its successor.
    void AttachLink(const void* owner, TOutputHandler output, TDropHandler drop);
    void DetachLink(const void* owner);
    const void* LinkOwner() const { return mLinkOwner; }
    // Bytes from the client.
    void Receive(std::string_view bytes);

    // --- the library's side ---------------------------------------------------
    TVpSimOptions& Options() { return mOptions; }
    TVpSimFaults& Faults() { return mFaults; }
    TVpSimWeather& Weather() { return mWeather; }
    TVpSimEeprom& Eeprom() { return mEeprom; }
    // The setup the console works with: the EEPROM, except that locations written
    // since the last NEWSETUP that need it keep their old values here until then.
    const TVpSimEeprom& InForce() const { return mInForce ? *mInForce : mEeprom; }
    const TVpSimSetupState& Setup() const { return mSetup; }
    const TVpSimHighsLows& HighsLows() const { return mHighsLows; }
    // Called after every change of the EEPROM through a command (the program saves the image).
    void SetEepromHook(std::function<void(const TVpSimEeprom&)> hook) { mEepromHook = std::move(hook); }
    // The archive memory; records the weather model writes reach it whenever the model advances.
    TVpSimArchive& Archive();
    const TVpSimStats& Stats() const { return mStats; }

    // The console's own clock (local time, as the console keeps it).
    TDateTime ConsoleTime();
    void SetConsoleTime(TDateTime local);

    // These exact packets go out, in order, before any generated one (e.g. captured packets).
    void QueueRawPackets(const std::vector<std::string>& packets);
    // The exact reply to a command word from now on (e.g. a BARDATA text with an odd line);
    // an empty text removes the override.
    void SetReplyOverride(const std::string& word, const std::string& reply);

    bool Asleep();
    bool Streaming() const { return mStreamLeft > 0; }
    bool FastLoop() const { return mFastLoop; }
    std::string LastCommand() const { return mLastCommand; }

    // The texts of the text replies, as the console would send them now.
    std::string BarDataReply();
    std::string RxCheckReply();

private:
    struct TPending {
        uint64_t Due;
        std::string Bytes;
    };

    uint64_t NowMs();
    void Log(const std::string& line);
    void ProcessByte(char byte);
    void ProcessLine(const std::string& line);
    void ProcessSetTime();
    // The setup and maintenance commands (uVpSimConsoleSetup.cpp); false for a word they do not know.
    bool ProcessSetupCommand(const std::string& word, std::string_view args);
    void ProcessEepromBlock();
    void WriteEeprom(uint32_t address, const std::string& bytes);
    // The extra sensors the transmitters in force feed, filled into a packet from the model.
    void FillExtraSensors(TVpSimLoopData& data) const;
    bool LpsSupported() const;
    void TrackHighsLows();
    void Reply(const std::string& bytes);
    std::string Block(const std::string& data);
    std::string Garbage();
    void Emit(const std::string& bytes, uint32_t delayMs);
    void ArmOutput();
    void OutputTimerFired(void* sender);
    void StartStream(uint32_t count);
    void StopStream();
    void StreamTimerFired(void* sender);
    void SendLoopPacket();
    void CheckDrop();
    void ForgetLink();
    void AdvanceWeather();
    bool ParseEebrd(std::string_view args, uint32_t& address, uint32_t& count) const;
    void StoreArchiveRecords();
    bool ProcessDumpByte(char byte); // false: the byte is no part of the download
    void StartDump(int firstPage, int pages);
    void SendDumpPage();

    TVpSimOptions mOptions;
    TVpSimFaults mFaults;
    TVpSimEeprom mEeprom;
    TVpSimWeather mWeather;
    TVpSimStats mStats;
    std::mt19937_64 mFaultRng;

    TOutputHandler mOutput;
    TDropHandler mDrop;
    const void* mLinkOwner = nullptr;
    TLogHandler mLog;

    // Time.
    uint32_t mLastTick = 0;
    uint64_t mNowMs = 0;
    uint64_t mWeatherMs = 0;
    TDateTime mClockBase = 0.0;
    uint64_t mClockBaseMs = 0;

    // Input.
    std::string mLine;
    bool mAwake = false;
    uint64_t mLastActivity = 0;
    bool mDiscardLine = false; // the rest of the line that woke the console is lost
    bool mSetTimePending = false;
    uint64_t mSetTimeSince = 0;
    std::string mSetTimeData;
    std::string mLastCommand;
    bool mFastLoop = false;
    std::map<std::string, std::string> mOverrides;

    // Setup.
    std::optional<TVpSimEeprom> mInForce;
    TVpSimSetupState mSetup;
    std::function<void(const TVpSimEeprom&)> mEepromHook;
    TVpSimHighsLows mHighsLows;
    bool mEebwrPending = false;
    uint64_t mEebwrSince = 0;
    uint32_t mEebwrAddress = 0;
    uint32_t mEebwrCount = 0;
    std::string mEebwrData;

    // Output.
    std::deque<TPending> mPending;
    TSharedTimerListener* mOutputTimer = nullptr;
    bool mDropPending = false;

    // LOOP stream.
    uint32_t mStreamLeft = 0;
    uint32_t mStreamSent = 0;
    uint32_t mStreamAsked = 0;
    uint8_t mStreamMask = 1; // LOOP (1), LOOP2 (2) or both in turn (3)
    uint64_t mLinkPackets = 0;
    uint64_t mStreamDue = 0; // when the next packet is due; packets keep to this beat
    TSharedTimerListener* mStreamTimer = nullptr;
    std::deque<std::string> mRawPackets;

    // Archive download: DMPAFT waits for its date block, then pages go out one per ACK.
    TVpSimArchive mArchive;
    enum class TDump : uint8_t { None, DateBlock, Pages };
    TDump mDump = TDump::None;
    std::string mDumpData;
    uint64_t mDumpSince = 0;
    int mDumpFirstPage = 0;
    int mDumpPages = 0;
    int mDumpSent = 0;      // pages sent so far in this download
    int mDumpCorrupted = 0; // broken CRCs sent on purpose in this download
};
