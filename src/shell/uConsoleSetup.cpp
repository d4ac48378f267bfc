/*
 * Holds one setup session for the station's current client and runs setup reads and changes over
 * it, while archive downloads go straight to the client. Results come back through callbacks:
 * after a read or change succeeds, the session's setup is copied to the station, and planning and
 * record decoding work from that copy. A change that costs the console its archive has an order to
 * keep: download the records, ask the owner, store them, then apply the plan.
 */
#include "uConsoleSetup.h"

#include "uDiagnostic.h"
#include "uSharedTimer.h"
#include "uShellHost.h"
#include "uStation.h"
#include "uStrUtils.h"
#include "uVpClient.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <cstdlib>

TConsoleSetup::TConsoleSetup(IShellHost& host) : mHost(host) {}

// The archive callback is handed to the client, which this object does not own, so it may still
// arrive after destruction. Releasing mAlive lets that callback see that its owner is gone before
// it touches a member.
TConsoleSetup::~TConsoleSetup() {
    mAlive.reset();
    TSharedTimer::Instance().RemoveTimers(this);
}

// The session holds a reference to its client, so it is dropped as soon as there is no client and
// replaced when the client differs. The remembered pointer is only compared, never followed.
TVpSetupSession* TConsoleSetup::Session() {
    TStation* station = mHost.Station();
    TVpClient* client = station ? station->Client() : nullptr;
    if (!client) {
        mSession.reset();
        mSessionClient = nullptr;
        return nullptr;
    }
    // A new station (or client) needs a session of its own.
    if (!mSession || mSessionClient != client) {
        mSession = std::make_unique<TVpSetupSession>(*client);
        mSessionClient = client;
    }
    return mSession.get();
}

bool TConsoleSetup::Available() const {
    TStation* station = mHost.Station();
    return station && station->Client() && station->GetConnected();
}

// Null until a setup has been stored for this station. The pointer leads into the station's own
// optional, so use it at once and don't keep it across a later read or a change of station.
const TVpSetup* TConsoleSetup::Setup() const {
    TStation* station = mHost.Station();
    return station && station->ConsoleSetup ? &*station->ConsoleSetup : nullptr;
}

void TConsoleSetup::StationConnectionChanged() {
    // A reconnect restarts the delay instead of leaving two reads pending. Contains is asked first
    // because the pointer is only a handle to a listener the shared timer owns.
    if (mReadTimer && TSharedTimer::Instance().Contains(mReadTimer))
        TSharedTimer::Instance().RemoveTimer(mReadTimer);
    mReadTimer = nullptr;
    if (!Available()) {
        // An exchange under way cannot finish now: whoever waits for it hears so.
        if (mSession)
            mSession->Cancel("the link to the console was lost");
        return;
    }
    mReadTimer = TSharedTimer::Instance().AddTimer(this, kReadAfterConnectMs, true,
                                                   Bind<&TConsoleSetup::ReadTimerFired>(this));
}

void TConsoleSetup::ReadTimerFired(void*) {
    // The one-shot is spent, so the handle must not be used again. When the console is busy this
    // read is skipped, not postponed.
    mReadTimer = nullptr;
    if (!Available() || Busy())
        return;
    Read([](bool ok, const std::string& error) {
        if (!ok)
            TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, "Console: setup not read (" + error + ")");
    });
}

void TConsoleSetup::Store() {
    TStation* station = mHost.Station();
    if (!station || !mSession)
        return;
    // Copied before the listener and the caller's callback run, so both already find the new
    // values through Setup.
    station->ConsoleSetup = mSession->Setup();
    if (OnSetupRead && station->ConsoleSetup)
        OnSetupRead(*station->ConsoleSetup);
}

void TConsoleSetup::Read(TVpSetupSession::TDone done) {
    // Availability is checked first, so no session is made for a station that is not connected. In
    // that case done runs before Read returns.
    TVpSetupSession* session = Available() ? Session() : nullptr;
    if (!session) {
        done(false, "the console is not connected");
        return;
    }
    session->Read([this, done](bool ok, const std::string& error) {
        if (ok)
            Store();
        done(ok, error);
    });
}

// Needs a setup stored earlier but no live connection, since it works on the station's copy.
bool TConsoleSetup::Plan(const std::vector<std::string>& items, TVpSetupPlan& plan,
                         std::string& error) const {
    const TVpSetup* setup = Setup();
    if (!setup) {
        error = "the console's setup has not been read yet";
        return false;
    }
    return PlanSetupChanges(*setup, items, plan, error);
}

void TConsoleSetup::ReadArchive(TVpSetupSession::TDone done,
                                std::function<void(int read, int pages)> onPage) {
    TStation* station = mHost.Station();
    TVpClient* client = Available() ? station->Client() : nullptr;
    // Earlier records are forgotten even if this download cannot start. mRecordsRead turns true
    // only at the finish, which tells an empty archive from one that was not read.
    mRecords.clear();
    mRecordsRead = false;
    if (!client) {
        done(false, "the console is not connected");
        return;
    }
    // Everything the ring holds (DMPAFT from the beginning of time), as vpctl reads it.
    std::weak_ptr<bool> alive = mAlive;
    // Shared because the count must outlive this call: three page replies report 1, 2 and 3 to
    // onPage.
    auto pages = std::make_shared<int>(0);
    client->RequestArchive(
        0,
        TVpComDataEvent([this, alive, done, onPage, pages](TVpClient* sender, const TVpComCommandResult& r) {
            if (alive.expired())
                return;
            if (r.Status == TVpComResultStatus::MorePackets) {
                mRecords += r.Data;
                if (onPage && sender)
                    onPage(++*pages, sender->ArchivePages());
                return;
            }
            if (r.Status != TVpComResultStatus::Finished) {
                // Pages that did arrive are dropped, so a broken download cannot later be stored
                // as if it were whole.
                mRecords.clear();
                done(false, "the console's archive could not be read");
                return;
            }
            mRecordsRead = true;
            done(true, std::string());
        }),
        2);
}

namespace {
std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}
} // namespace

// An empty text means there is nothing to ask. Loss of the archive is tested first, so a plan that
// loses both gets that question, with every change listed in it. A count of 0 still reads as
// "holds 0 records"; only a negative one says they could not be counted.
std::string TConsoleSetup::Question(const TVpSetupPlan& plan) const {
    if (plan.LosesArchive) {
        TStation* station = mHost.Station();
        const std::string held = RecordsHeld() >= 0
                                     ? Format("The console's archive holds %d records", RecordsHeld())
                                     : std::string("The console's archive could not be counted");
        return held + "; after this change (" + Joined(plan.Changes) + ") the console no longer offers them" +
               (station && station->ArchiveStore ? std::string()
                                                 : ", and Brevio keeps no history store to hold them") +
               ". Go ahead?";
    }
    if (plan.LosesHighsLows)
        return "The console forgets these highs or lows (" + Joined(plan.Changes) + "). Go ahead?";
    return std::string();
}

// Empty unless there are records to save and a store to take them.
std::string TConsoleSetup::KeepQuestion(const TVpSetupPlan& plan) const {
    TStation* station = mHost.Station();
    if (!plan.LosesArchive || RecordsHeld() <= 0 || !station || !station->ArchiveStore)
        return std::string();
    return Format("Read the %d records into the history store first?", RecordsHeld());
}

bool TConsoleSetup::KeepRecords(std::string& error) {
    TStation* station = mHost.Station();
    const TVpSetup* setup = Setup();
    if (!station || !station->ArchiveStore || !setup) {
        error = "there is no history store to keep the records in";
        return false;
    }
    // The ring may hold records of an earlier interval too; the records' own spacing tells.
    const uint8_t spacing = TArchiveSeeder::IntervalOf(mRecords);
    std::vector<TArchiveSample> samples;
    TArchiveDayClock clock;
    // With records 5 minutes apart and a setup of 30, 5 is used; a spacing of 0 falls back to 30.
    // The day clock lives outside the callback so that it carries its state from one record to the
    // next.
    VpU::ForEachConsoleRecord(mRecords, static_cast<uint8_t>(setup->RainCollector()),
                              spacing ? spacing : static_cast<uint8_t>(setup->ArchiveMinutes),
                              [&](const TWlkWeatherRecord& rec, TDateTime day) {
                                  TArchiveSample s;
                                  s.Utc = clock.RecordUtc(day, rec.PackedTime());
                                  VpU::DecodeArchiveRecord(rec, s.Sensors, s.Extras);
                                  samples.push_back(s);
                                  return true;
                              });
    std::vector<TArchiveSample> added;
    if (!station->ArchiveStore->Store(samples, &added)) {
        error = "the console's records could not be kept in the history store (see the log)";
        return false;
    }
    TDiagnostic::Instance().Notify(
        TDiagnosticLevel::Info, Format("Console: %zu archive records read into the history store (%zu new)",
                                       samples.size(), added.size()));
    return true;
}

// Refuses while another exchange runs. After a failure the station's copy of the setup stays as it
// was.
void TConsoleSetup::Apply(const TVpSetupPlan& plan, TVpSetupSession::TDone done) {
    TVpSetupSession* session = Available() ? Session() : nullptr;
    if (!session || session->Busy()) {
        done(false,
             session ? "the console is busy with another setup exchange" : "the console is not connected");
        return;
    }
    session->Apply(plan, [this, done](bool ok, const std::string& error) {
        if (ok)
            Store();
        done(ok, error);
    });
}

// Belongs to the current session, so a new client starts without the earlier list.
std::vector<std::string> TConsoleSetup::Confirmed() const {
    return mSession ? mSession->Confirmed() : std::vector<std::string>();
}

std::vector<std::pair<std::string, std::string>> TConsoleSetup::OwnerFacts(const TVpSetup& s) {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("Archive Interval", Format("%d minutes", s.ArchiveMinutes));
    out.emplace_back("Rain Collector", RainCollectorWord(s.RainCollector()));
    // The sign goes into the letter and the number is shown without it: -338 and 1512 give "33.8S
    // 151.2E". Zero counts as N and E.
    out.emplace_back("Location", Format("%.1f%s %.1f%s", std::abs(s.LatitudeTenths) / 10.0,
                                        s.LatitudeTenths < 0 ? "S" : "N", std::abs(s.LongitudeTenths) / 10.0,
                                        s.LongitudeTenths < 0 ? "W" : "E"));
    out.emplace_back("Time Zone", TimeZoneText(s));
    return out;
}
