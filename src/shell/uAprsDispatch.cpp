#include "uAprsDispatch.h"

#include "BrevioServices.h"
#include "BrevioVersion.h"
#include "uClock.h"
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uFileCommit.h"
#include "uHelperPrograms.h"
#include "uHttpGet.h"
#include "uProcessRunner.h"
#include "uScheduler.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uStrUtils.h"
#include "uTranslate.h"
#include "uWindowsUtils.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {
// One generator for the life of the program, seeded once from the clock at first use.
int ClockSeededRandom(int low, int high) {
    static std::mt19937 generator([] {
        IClock& clock = TRuntime::Clock();
        const double utc = clock.NowUtc();
        std::seed_seq seq{clock.TickCount(), static_cast<uint32_t>(std::fmod(utc, 1.0) * 86400000.0),
                          static_cast<uint32_t>(utc)};
        return std::mt19937(seq);
    }());
    return std::uniform_int_distribution<int>(low, high)(generator);
}

void RemoveQuietly(const std::string& fileName) {
    std::error_code ec;
    fs::remove(fileName, ec);
}

// skerra runs in the data folder and leaves its result there.
std::string ResultFile() {
    return TDataFolder::FilePath(TAprsDispatch::kResultFile);
}
} // namespace

TAprsDispatch::TAprsDispatch(IShellHost& host, TRandomInt random)
    : TAprsDispatch(host, TSettings::Instance(), std::move(random)) {}

TAprsDispatch::TAprsDispatch(IShellHost& host, TSettings& settings, TRandomInt random)
    : mHost(host), mSettings(settings), mRandom(random ? std::move(random) : TRandomInt(&ClockSeededRandom)) {
    // Reports from many stations would otherwise pile up on the same minute: the
    // callsign's last digit spreads them, and the shift within the minute as well.
    const int digit = CallsignDigit(mSettings.AprsCallsign);
    mAprsMinuteDigit = digit >= 0 ? digit : mRandom(1, 9);
    mAprsSecondShift = mRandom(0, 45);
}

TAprsDispatch::~TAprsDispatch() {
    if (TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimers(this);
    TScheduler::Instance().RemoveSchedules(this);
}

void TAprsDispatch::Start() {
    SetLamp(TLampColor::Gray);
    DownloadServerList();
    TScheduler::Instance().AddSchedule(
        this, 86400, CatchUpOnce, 3600,
        TScheduleEvent([this](TScheduler*, TDateTime) { DownloadServerList(); }));
}

int TAprsDispatch::CallsignDigit(const std::string& callsign) {
    if (callsign.empty())
        return -1;
    const char last = callsign.back();
    return last >= '0' && last <= '9' ? last - '0' : -1;
}

std::string TAprsDispatch::VersionDigits(const std::string& fileVersion) {
    std::string digits;
    for (char c : fileVersion) {
        if (c != '.')
            digits += c;
    }
    if (digits.size() < 3)
        return "000";
    return digits.substr(0, 3);
}

std::string TAprsDispatch::ProgramVersionDigits() {
    return VersionDigits(TWindowsUtils::OwnFileVersion());
}

std::string TAprsDispatch::ServerListBase() {
    return ServiceBase("BREVIO_SERVER_LIST_URL", BREVIO_SERVER_LIST_URL);
}

void TAprsDispatch::SetLamp(TLampColor color) {
    mHost.View().AprsLamp = color;
    // Red is every way a report can fail; lime the one way it goes out.
    if (color == TLampColor::Red)
        ++mFailedReports;
    else if (color == TLampColor::Lime)
        mFailedReports = 0;
}

void TAprsDispatch::AprsTrigger() {
    if (!mSettings.AprsEnabled)
        mFailedReports = 0;
    IClock& clock = TRuntime::Clock();
    const uint32_t now = clock.TickCount();
    if (static_cast<uint32_t>(now - mHost.LastDataTick()) >= kFreshDataMs)
        return;
    const int32_t frequency = mSettings.AprsFrequency;
    if (frequency <= 0)
        return; // a damaged setting must not divide by zero; no schedule then
    // Whole minutes since local midnight on a clock running AprsSecondShift seconds
    // late.
    const int64_t msOfDay = LocalMillisecondsOfDay();
    const int64_t minute = (msOfDay - int64_t(mAprsSecondShift) * 1000) / 60000; // truncates toward zero
    if (minute % frequency != mAprsMinuteDigit % frequency)
        return;
    if (static_cast<uint32_t>(now - mLastAprsSendTick) <= kMinSendGapMs)
        return;
    mAprsSecondShift = mRandom(0, 45);
    if (mSettings.AprsWriteFile && OnWriteAprsFile)
        OnWriteAprsFile();
    if (mSettings.AprsEnabled)
        SendAprsData();
}

void TAprsDispatch::SendAprsData() {
    if (!StationConnected())
        return;
    const std::string line = mHost.StationAprsString();
    if (line.empty()) {
        LogNotify(TDiagnosticLevel::Error, Tr("Could not generate APRS data string"));
        SetLamp(TLampColor::Red);
        return;
    }
    try {
        RemoveQuietly(ResultFile());
        const std::string serverList = mSettings.AprsUseHamServers ? kAprsServerFile : kCwopServerFile;
        const std::string report =
            line + "BR" + ProgramVersionDigits() + std::to_string(mHost.StationModel());
        // Four separate arguments, never a command line: nothing in a callsign or
        // passcode can change which program runs or what it is told.
        const std::vector<std::string> args = {mSettings.AprsCallsign, mSettings.AprsPasscode, report,
                                               serverList};
        mLastAprsSendTick = TRuntime::Clock().TickCount();
        LogNotify(TDiagnosticLevel::Info, Tr("Sending data to APRS/CWOP: ") + report);
        // skerra runs in the data folder: it reads the server list there (a relative
        // name) and leaves its result and diagnostic files there, never in the folder
        // the user started us from.
        const std::string sender = LocateHelperProgram(kSenderProgram);
        if (sender.empty())
            LogNotify(TDiagnosticLevel::Verbose,
                      std::string(kSenderProgram) + " is neither beside the program nor on the search path");
        if (!sender.empty() &&
            TProcesses::Runner().Start(sender, args, TDataFolder::DataFolder(), TShowMode::Hidden)) {
            SetLamp(TLampColor::White);
            // One poll at a time: a new send deletes the old result file, so an older
            // poll could only mistake the new result for its own and then remove it.
            CancelPoll();
            mPoll = TSharedTimer::Instance().AddTimer(this, kPollIntervalMs, true,
                                                      Bind<&TAprsDispatch::tmrAprs>(this));
        } else {
            LogNotify(TDiagnosticLevel::Error, Tr("Could not start APRS helper process"));
            SetLamp(TLampColor::Red);
        }
    } catch (const std::exception& e) {
        LogNotify(TDiagnosticLevel::Error, std::string(Tr("Error sending APRS data: ")) + e.what());
        SetLamp(TLampColor::Red);
    }
}

void TAprsDispatch::CancelPoll() {
    if (mPoll && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(mPoll);
    mPoll = nullptr;
}

void TAprsDispatch::tmrAprs(void*) {
    mPoll = nullptr; // the one-shot is spent
    const std::string resultFile = ResultFile();
    std::error_code ec;
    const bool exists = fs::exists(resultFile, ec);
    const uint32_t waited = TRuntime::Clock().TickCount() - mLastAprsSendTick;
    if (!exists && waited <= kResultTimeoutMs) {
        mPoll = TSharedTimer::Instance().AddTimer(this, kPollIntervalMs, true,
                                                  Bind<&TAprsDispatch::tmrAprs>(this));
        return;
    }
    std::string result;
    std::ifstream in(resultFile, std::ios::binary);
    if (!in) {
        result = "couldn't open aprsResult.txt";
    } else {
        result.resize(kMaxResultBytes);
        in.read(result.data(), static_cast<std::streamsize>(kMaxResultBytes));
        result.resize(static_cast<size_t>(in.gcount()));
    }
    in.close();
    if (result == "success") {
        SetLamp(TLampColor::Lime);
    } else {
        // Written by another program: shown as one clean log line.
        LogNotify(TDiagnosticLevel::Warning,
                  Tr("APRS send failed: ") + LoggableText(result, kMaxResultBytes));
        SetLamp(TLampColor::Red);
    }
    RemoveQuietly(resultFile);
}

void TAprsDispatch::DownloadServerList() {
    if (!mSettings.AprsAutoServer)
        return;
    if (!mServerListGetter)
        mServerListGetter =
            THttpGet::CreateText(Bind<&TAprsDispatch::ServerListDone>(this),
                                 Bind<&TAprsDispatch::ServerListError>(this), kMaxServerListBytes);
    std::string message;
    if (mSettings.AprsUseHamServers) {
        mServerListGetter->URL = AprsServerListUrl();
        message = "Downloading APRS server list from Quorvel";
    } else {
        mServerListGetter->URL = CwopServerListUrl();
        message = "Downloading CWOP server list from Quorvel";
    }
    LogNotify(TDiagnosticLevel::Info, Tr(message));
    mServerListGetter->Start();
}

bool TAprsDispatch::ServerListContent(const std::string& body, std::string& content) {
    const std::vector<std::string> lines = SplitLines(body);
    content.clear();
    if (lines.empty() || lines.front().empty())
        return false;
    for (const std::string& l : lines)
        content += l + "\r\n";
    return true;
}

void TAprsDispatch::ServerListDone(THttpGet* sender, const std::string& body) {
    std::string content;
    if (ServerListContent(body, content)) {
        const std::string url = sender ? sender->URL : std::string();
        const std::string file =
            TDataFolder::FilePath(url == CwopServerListUrl() ? kCwopServerFile : kAprsServerFile);
        // Replaced whole: skerra may read the file at any moment.
        std::string error;
        if (!CommitFile(file, content, error))
            LogNotify(TDiagnosticLevel::Warning,
                      Format(Tr("Could not save the server list %s: %s"), file.c_str(), error.c_str()));
    }
    const std::string done = Tr("Downloaded server list from Quorvel");
    LogNotify(TDiagnosticLevel::Info, done);
    mHost.ShowStatusMessage(TDiagnosticLevel::Info, done);
}

void TAprsDispatch::ServerListError(THttpGet*, const std::string& error) {
    LogNotify(TDiagnosticLevel::Error, Tr("Failed downloading server list from Quorvel"));
    // The transfer's error may quote the server (its reason phrase).
    if (!error.empty())
        LogNotify(TDiagnosticLevel::Verbose, LoggableText(error, kMaxLoggedError));
}

void TAprsDispatch::AprsSettingsClosed(bool ok) {
    if (ok)
        DownloadServerList();
    SetLamp(mSettings.AprsEnabled && StationConnected() ? TLampColor::Green : TLampColor::Gray);
}
