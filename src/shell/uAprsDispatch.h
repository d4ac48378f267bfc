// Sending the station's weather report to the CWOP/APRS network. Decides when a
// report is due, starts skerra with the report, polls for the result file skerra
// leaves in the data folder, keeps skerra's server lists fresh from the maker's
// web server, and drives the APRS lamp.
//
// skerra answers only through files in the folder it shares with us, the data
// folder (its working folder): "aprsResult.txt" is deleted before each start and
// polled for every 2 s, for up to 120 s. The server lists are kept there too.
#pragma once

#include "uShellHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class THttpGet;
class TSettings;
struct TSharedTimerListener;

class TAprsDispatch {
public:
    static constexpr const char* kResultFile = "aprsResult.txt";
    static constexpr const char* kAprsServerFile = "ServersAprs.txt";
    static constexpr const char* kCwopServerFile = "ServersCwop.txt";
    static constexpr const char* kAprsServerPath = "/weather/tolvane/ServersAprs.txt";
    static constexpr const char* kCwopServerPath = "/weather/tolvane/ServersCwop.txt";
    static constexpr const char* kSenderProgram = "skerra";
    static constexpr uint32_t kPollIntervalMs = 2000;
    static constexpr uint32_t kResultTimeoutMs = 120000;
    static constexpr uint32_t kMinSendGapMs = 120000;
    static constexpr uint32_t kFreshDataMs = 30000;
    static constexpr size_t kMaxResultBytes = 512;
    // A server list is a few lines; a larger reply is no list.
    static constexpr size_t kMaxServerListBytes = 1024 * 1024;
    // Longest download error quoted in the log.
    static constexpr size_t kMaxLoggedError = 200;

    // A random integer in [low, high], both included.
    using TRandomInt = std::function<int(int low, int high)>;

    // Draws the schedule's minute digit and second shift. random defaults to a
    // generator seeded once from the clock; tests pass their own.
    explicit TAprsDispatch(IShellHost& host, TRandomInt random = {});
    TAprsDispatch(IShellHost& host, TSettings& settings, TRandomInt random = {});
    ~TAprsDispatch();
    TAprsDispatch(const TAprsDispatch&) = delete;
    TAprsDispatch& operator=(const TAprsDispatch&) = delete;

    // At window creation: the lamp goes gray, the server list is fetched once and
    // then daily (period 86400 s, offset 3600 s).
    void Start();

    // Run once a second by the owner's tick: sends when a report is due.
    void AprsTrigger();
    // Builds the report and starts skerra (also the menu command "Send CWOP Now",
    // which sends whatever the schedule and AprsEnabled say, while connected).
    void SendAprsData();

    void DownloadServerList();
    void ServerListDone(THttpGet* sender, const std::string& body);
    void ServerListError(THttpGet* sender, const std::string& error);

    // After the APRS settings dialog closed: fetches the list when it closed with OK,
    // then shows green while sending is enabled and the station is connected, else gray.
    void AprsSettingsClosed(bool ok);

    // Writes the APRS text file; set by the owner, run at the moment a report is due
    // when AprsWriteFile is set.
    std::function<void()> OnWriteAprsFile;

    int AprsMinuteDigit() const { return mAprsMinuteDigit; }
    int AprsSecondShift() const { return mAprsSecondShift; }
    uint32_t LastAprsSendTick() const { return mLastAprsSendTick; }
    bool AwaitingResult() const { return mPoll != nullptr; }
    // Reports in a row that did not go out (the sender's result, or no sender started);
    // one that went out counts back to zero, and so does switching reports off. The
    // alarms count these.
    int FailedReports() const { return mFailedReports; }

    // The minute digit a callsign gives: its last character when that is 0-9, else -1.
    static int CallsignDigit(const std::string& callsign);
    // "1.2.3.22" -> "123": the digits of a file version, cut to three; "000" when fewer.
    static std::string VersionDigits(const std::string& fileVersion);
    // The version digits of this program's file version.
    static std::string ProgramVersionDigits();
    // The maker's server: BREVIO_SERVER_LIST_URL from the environment when set, else
    // the build's base; no trailing '/'.
    static std::string ServerListBase();
    // What a downloaded server list is saved as: its lines, each ended by CR LF. False
    // when the body is no list (its first line is empty: an error page cut short, an
    // empty reply), and the file we have stays.
    static bool ServerListContent(const std::string& body, std::string& content);
    static std::string AprsServerListUrl() { return ServerListBase() + kAprsServerPath; }
    static std::string CwopServerListUrl() { return ServerListBase() + kCwopServerPath; }

private:
    void tmrAprs(void* sender);
    void CancelPoll();
    void SetLamp(TLampColor color);
    bool StationConnected() { return mHost.Station() != nullptr && mHost.StationConnected(); }

    IShellHost& mHost;
    TSettings& mSettings;
    TRandomInt mRandom;
    int mAprsMinuteDigit = 1;
    int mAprsSecondShift = 0;
    uint32_t mLastAprsSendTick = 0;
    int mFailedReports = 0;
    TSharedTimerListener* mPoll = nullptr; // the pending tmrAprs, or none
    std::unique_ptr<THttpGet> mServerListGetter;
};
