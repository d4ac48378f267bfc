// The console's setup from the program (Settings > Console Setup...): read a
// little after each connect, for the Station Info view and the web page, and
// changed through the running connection with the same checks, questions and
// read-back as vpctl config. The LOOP stream pauses for each exchange and
// resumes; the log names each change.
#pragma once

#include "uVpSetupSession.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class IShellHost;
class TStation;
struct TSharedTimerListener;

class TConsoleSetup {
public:
    explicit TConsoleSetup(IShellHost& host);
    ~TConsoleSetup();
    TConsoleSetup(const TConsoleSetup&) = delete;
    TConsoleSetup& operator=(const TConsoleSetup&) = delete;

    // The station connected or went away: a read follows kReadAfterConnectMs after a connect, once the
    // start-up requests are through.
    void StationConnectionChanged();
    static constexpr uint32_t kReadAfterConnectMs = 15000;

    // Connected, with a console to talk to.
    bool Available() const;
    bool Busy() const { return mSession && mSession->Busy(); }
    // The setup as last read (null before the first read).
    const TVpSetup* Setup() const;
    // Heard after each setup read or read back, with the setup as the console holds it.
    std::function<void(const TVpSetup&)> OnSetupRead;

    // Reads the setup now.
    void Read(TVpSetupSession::TDone done);
    // The keys as the dialog gives them ("interval=10"), checked against the setup read; false with the
    // reason when a value is bad.
    bool Plan(const std::vector<std::string>& items, TVpSetupPlan& plan, std::string& error) const;
    // A change that empties the archive (a new interval, clearing it): the console's records are
    // read first (the whole ring, through the running connection), so the question can say how
    // many it holds and they can be kept. onPage, when given, hears of every page read (the
    // count so far and the pages the console announced): a whole ring over a serial link
    // takes about a minute.
    void ReadArchive(TVpSetupSession::TDone done, std::function<void(int read, int pages)> onPage = {});
    // Records the last ReadArchive found (-1 before one finished).
    int RecordsHeld() const { return mRecordsRead ? static_cast<int>(mRecords.size() / kRecordSize) : -1; }
    // What to ask before the plan is applied ("" when nothing is lost); after ReadArchive for a plan
    // that empties the archive.
    std::string Question(const TVpSetupPlan& plan) const;
    // The offer to read the records into the history store first ("" without records or without a
    // store); the answer meant by default is yes.
    std::string KeepQuestion(const TVpSetupPlan& plan) const;
    // The records ReadArchive found, into the history store; false with the reason (nothing then
    // should be changed).
    bool KeepRecords(std::string& error);
    // Sends the plan; done hears the outcome after the read-back.
    void Apply(const TVpSetupPlan& plan, TVpSetupSession::TDone done);
    // The changes confirmed by the last Apply.
    std::vector<std::string> Confirmed() const;

    // For the Station Info view and the web page: (caption, text) of interval, collector, location and
    // time zone.
    static std::vector<std::pair<std::string, std::string>> OwnerFacts(const TVpSetup& setup);

private:
    TVpSetupSession* Session();
    void ReadTimerFired(void* sender);
    void Store();

    static constexpr size_t kRecordSize = 52;

    IShellHost& mHost;
    std::string mRecords; // the console's archive as ReadArchive read it
    bool mRecordsRead = false;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    std::unique_ptr<TVpSetupSession> mSession;
    const void* mSessionClient = nullptr;
    TSharedTimerListener* mReadTimer = nullptr;
};
