// The front end of `brevio --headless`: log messages of level Info and above go to
// standard error with their labels, and each LOOP packet gives one compact line of
// the main live values on standard output (unless quiet). Standard error suits a
// service journal: the log line the link writes for every LOOP packet is left to
// log.txt unless verbose.
#pragma once

#include "uDiagnostic.h"
#include "uShellHost.h"

#include <cstdio>
#include <string>

class TLoop;
class TShell;

class THeadlessFrontEnd {
public:
    explicit THeadlessFrontEnd(bool quiet, FILE* out = stdout, FILE* err = stderr);
    // Also show the per-packet log lines (off by default).
    void SetVerbose(bool verbose);
    ~THeadlessFrontEnd();
    THeadlessFrontEnd(const THeadlessFrontEnd&) = delete;
    THeadlessFrontEnd& operator=(const THeadlessFrontEnd&) = delete;

    void Attach(TShell& shell);
    void Detach(TShell& shell);

    void LogMessage(TDiagnostic* sender, TDiagnosticLevel level, const std::string& message);
    void LoopReceived(TShell* shell, const TLoop* loop);
    // Lamp changes are the window's news too: told on standard error as
    // "APRS lamp: lime" or "Connection lamp: green".
    void ViewChanged(TShell* shell);

    // One line of the main values in the user's units, e.g.
    // "2026-06-15 14:02:07  out 72.4 °F 45 %  in 70.1 °F  wind 5 mph 225° gust 9 mph  bar 30.012 in  rain
    // 0.02 in"
    static std::string LiveLine(const TLoop& loop);

private:
    void Listen();

    bool mQuiet;
    bool mVerbose = false;
    FILE* mOut;
    FILE* mErr;
    int mAprsLamp = -1;
    int mConnectionLamp = -1;
    int mMqttLamp = static_cast<int>(TLampColor::Gray);
};

const char* LampName(TLampColor color);
