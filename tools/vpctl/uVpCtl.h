// vpctl's commands and what they share: the parsed command line, the exit
// codes, printing, and the log shown on standard error. One file per group of
// commands: the command line (uVpCtlArgs), the offline commands decode-loop and
// wlk (uVpCtlOffline), the request-and-reply commands (uVpCtlOnline, over the
// session of uVpCtlSession), live (uVpCtlLive).
#pragma once

#include "uClock.h"
#include "uDiagnostic.h"

#include <csignal>
#include <optional>
#include <string>
#include <vector>

enum TExit : int {
    kExitOk = 0,
    kExitFailure = 1,     // a file that cannot be read, any other failure
    kExitUsage = 2,       // a bad argument
    kExitUnreachable = 3, // the data logger cannot be reached, or the link to it was lost
    kExitNoAnswer = 4,    // the console did not answer, or rejected or damaged its answer
};

// Set by SIGINT/SIGTERM: the running command ends as soon as it can.
extern volatile std::sig_atomic_t gStop;
void OnSignal(int);

struct TArgs {
    std::string Command;
    std::vector<std::string> Operands;
    bool Json = false;
    bool Yes = false; // config: no questions (records are read into the history store first)
    int Verbose = 0;
    // Link
    std::string TcpHost;
    int TcpPort = -1;
    std::string Serial;
    int Baud = 19200;
    bool Flow = false;
    int ExtraTime = 0;
    double ConnectTimeout = 5;
    double Timeout = 20;
    // Commands
    long Count = -1;
    double Offset = 0;
    double ClickSize = 0.01;
    std::optional<std::string> BarDataText;
    double Elevation = 0;
    double Temp12h = 65535;
    double PrevYearRain = -1;
    int Day = 0;
    TDateTime Since = 0;
    bool Csv = false;
    // history
    std::string Db, DataDir, From, To, Month, Year, Period;
    std::string DbUrl, Station;     // history export
    std::vector<std::string> Given; // options given, for the per-command checks
};

// vpctl history export (uVpCtlExport.cpp).
int HistoryExport(const TArgs& a, const std::string& storePath);

// The command line, checked; a bad one ends the program with kExitUsage.
TArgs ParseArgs(int argc, char** argv);
[[noreturn]] void Usage(const std::string& message);
void Print(const std::string& text);
// Prints the message on standard error and gives the code.
int Fail(int code, const std::string& message);

// ---------------------------------------------------------------------------
// The log: shown on stderr as asked; the last warning kept as the reason of a failure.

class TLogView {
public:
    explicit TLogView(int verbose)
        : mLevels(TDiagnostic::LevelsUpTo(verbose >= 2   ? 9
                                          : verbose == 1 ? 7
                                                         : 5)) {
        TDiagnostic::Instance().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TLogView::Receive>(this));
    }
    ~TLogView() { TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&TLogView::Receive>()); }
    void Receive(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
        if (TDiagnostic::Holds(mLevels, level))
            std::fprintf(stderr, "vpctl: [%s] %s\n", TrimLabel(level).c_str(), message.c_str());
        if (level <= TDiagnosticLevel::Warning)
            LastProblem = message;
        if (message.find("consecutive failures of console to respond") != std::string::npos)
            ConsoleFailing = true;
    }
    std::string LastProblem;
    // The client reset or dropped the link because the console did not answer:
    // a closed link then means a silent console, not an unreachable logger.
    bool ConsoleFailing = false;

private:
    static std::string TrimLabel(TDiagnosticLevel level) {
        std::string s = TDiagnostic::LevelText(level);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    TDiagnosticLevels mLevels;
};

int DecodeLoop(const TArgs& a);
int Wlk(const TArgs& a);
// history [summary | import-wlk FILE...]
int History(const TArgs& a);
// info, time, set-time, rxcheck, bardata, archive, and live.
int Online(const TArgs& a, TLogView& log);
int Live(const TArgs& a, TLogView& log);
// config [set KEY=VALUE... | clear-archive | lamps on|off | ...]
int Config(const TArgs& a, TLogView& log);
