// One run of skerra: check the arguments, try the servers in order until one takes
// the report, then leave "aprsDiagnostic.txt" and "aprsResult.txt" in the current
// working directory for brevio to read.
#pragma once

#include "SkerraServers.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class TClientSocket;

inline constexpr const char* SkerraVersion = "1.1.1";
inline constexpr const char* SkerraUsage =
    "Usage: skerra callsign passcode data [server-list-file]  (Skerra 1.1.1)";
// What skerra -h or --help prints (and exits 0, touching no file): the usage line, then the
// arguments and options, one per line, as the manual page lists them.
inline constexpr const char* SkerraHelp =
    "Usage: skerra callsign passcode data [server-list-file]\n"
    "Sends one APRS weather report to the first APRS-IS server that takes it, and leaves\n"
    "the outcome in aprsResult.txt in the current folder (what happened at each server in\n"
    "aprsDiagnostic.txt). brevio starts it once per CWOP/APRS report.\n"
    "\n"
    "Arguments:\n"
    "  callsign          the station's callsign or CWOP id\n"
    "  passcode          the APRS-IS passcode; -1 for CWOP stations, which need none\n"
    "  data              the report line\n"
    "  server-list-file  servers to try, one \"host port\" per line (default: built in)\n"
    "\n"
    "Options:\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "\n"
    "Exit status: 0 the report was sent; 1 it was not; 2 the result file could not be\n"
    "written.\n";
// A request for the help or the version instead of a run: the only argument is one of
// -h, --help or --version (a callsign never begins with '-'). Fills out and gives true.
bool SkerraInfoRequest(const std::vector<std::string>& args, std::string& out);
// The environment variable that shortens every wait (see ParseTimeScale).
inline constexpr const char* SkerraTimeScaleVariable = "SKERRA_TIME_SCALE";

struct TSkerraOptions {
    // Factor applied to every real sleep and to the close limit of the socket. 1 is
    // the production timing; tests use a smaller factor so that a run takes a
    // fraction of a second. The milliseconds written to the diagnostic text are the
    // nominal ones, whatever the factor.
    double TimeScale = 1.0;
    // Servers used when no readable server-list file is named.
    std::vector<std::string> BuiltInServers = BuiltInServerList();
    // The port on which the server is not listened to: the login and the report go
    // out after fixed waits. Tests point it at a loopback port of their own.
    int TelnetPort = 23;
    // Every wait of a run goes through here, in nominal milliseconds. Empty: a real
    // sleep of the time scaled by TimeScale. Tests wait in virtual time instead.
    std::function<void(int ms)> Sleep;
};

// Reads the value of SKERRA_TIME_SCALE: a decimal number greater than 0 and at most 1
// (smaller values are raised to 0.001). Anything else, and no value, gives 1, so the
// variable can only ever shorten the waits.
double ParseTimeScale(const char* text);

// "user CALL pass PASS vers brevio 1.2.3" + CR LF; the masked form writes the passcode
// as asterisks for the diagnostic text.
std::string LoginLine(const std::string& callsign, const std::string& passcode);
std::string MaskedLoginLine(const std::string& callsign, const std::string& passcode);

// The first "# logresp ..." line of a server's answer (without its line end), or an
// empty text when the answer holds none.
std::string LogrespLine(const std::string& answer);
// True when the answer holds a logresp line whose status word is "unverified".
bool LoginUnverified(const std::string& answer);
// True when the answer's logresp line names the callsign (in any letter case) as
// "verified": the only answer that shows a login with a real passcode was taken.
bool LoginVerified(const std::string& answer, const std::string& callsign);

class TSkerra {
public:
    explicit TSkerra(TSkerraOptions options = {});

    // Runs once with the program's arguments (the program name not included), writes
    // the two files and returns the exit code: 0 sent, 1 failed, 2 the result file
    // could not be written. The failure lines go to out.
    int Run(const std::vector<std::string>& args, std::ostream& out);

    const std::string& DiagnosticText() const { return mDiagnostic; }
    const std::string& ErrorText() const { return mErrorText; }

private:
    void TryServers(const std::vector<std::string>& servers);
    void TryServer(const std::string& line, TClientSocket& socket);
    void AnswerWait(TClientSocket& socket, int step, int limit, bool reading);
    // Notes what went wrong at the server just reached (what follows "but").
    void ServerFailed(const std::string& what);
    void WriteDiagnosticFile();
    int WriteResultFile(std::ostream& out);
    void Sleep(int ms);
    void Append(const std::string& text) { mDiagnostic += text; }

    TSkerraOptions mOptions;
    std::string mCallsign;
    std::string mPasscode;
    std::string mLoginLine;
    std::string mDataLine;
    std::string mErrorText;
    std::string mDiagnostic;
    bool mDone = false;
    bool mBadArguments = false;
    // "host:port" of the server being tried.
    std::string mServerName;
    // What went wrong at the last server that accepted the connection; empty when
    // none did.
    std::string mLastServerFailure;
};
