#include "uConsoleSetup.h"

#include "uDiagnostic.h"
#include "uSharedTimer.h"
#include "uShellHost.h"
#include "uStation.h"
#include "uStrUtils.h"
#include "uVpClient.h"

#include <cstdlib>

TConsoleSetup::TConsoleSetup(IShellHost& host) : mHost(host) {}

TConsoleSetup::~TConsoleSetup() {
    TSharedTimer::Instance().RemoveTimers(this);
}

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

const TVpSetup* TConsoleSetup::Setup() const {
    TStation* station = mHost.Station();
    return station && station->ConsoleSetup ? &*station->ConsoleSetup : nullptr;
}

void TConsoleSetup::StationConnectionChanged() {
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
    station->ConsoleSetup = mSession->Setup();
    if (OnSetupRead && station->ConsoleSetup)
        OnSetupRead(*station->ConsoleSetup);
}

void TConsoleSetup::Read(TVpSetupSession::TDone done) {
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

bool TConsoleSetup::Plan(const std::vector<std::string>& items, TVpSetupPlan& plan,
                         std::string& error) const {
    const TVpSetup* setup = Setup();
    if (!setup) {
        error = "the console's setup has not been read yet";
        return false;
    }
    return PlanSetupChanges(*setup, items, plan, error);
}

std::string TConsoleSetup::Question(const TVpSetupPlan& plan) const {
    if (plan.LosesArchive) {
        TStation* station = mHost.Station();
        const bool kept = station && station->ArchiveStore;
        return kept ? "After this change the console no longer offers the records in its archive. Brevio's "
                      "history store already holds every record the console has written (it reads each one "
                      "as it is written). Go ahead?"
                    : "After this change the console no longer offers the records in its archive, and Brevio "
                      "keeps no history store to hold them. Go ahead?";
    }
    if (plan.LosesHighsLows)
        return "The console forgets these highs or lows. Go ahead?";
    return std::string();
}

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

std::vector<std::string> TConsoleSetup::Confirmed() const {
    return mSession ? mSession->Confirmed() : std::vector<std::string>();
}

std::vector<std::pair<std::string, std::string>> TConsoleSetup::OwnerFacts(const TVpSetup& s) {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("Archive Interval", Format("%d minutes", s.ArchiveMinutes));
    out.emplace_back("Rain Collector", RainCollectorWord(s.RainCollector()));
    out.emplace_back("Location", Format("%.1f%s %.1f%s", std::abs(s.LatitudeTenths) / 10.0,
                                        s.LatitudeTenths < 0 ? "S" : "N", std::abs(s.LongitudeTenths) / 10.0,
                                        s.LongitudeTenths < 0 ? "W" : "E"));
    out.emplace_back("Time Zone", s.UseGmtOffset ? GmtOffsetText(s.GmtOffset)
                                                 : Format("zone %d of the console's list", s.TimeZoneIndex));
    return out;
}
