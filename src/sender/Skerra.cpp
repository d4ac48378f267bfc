// skerra: sends one APRS weather report to the first APRS-IS server that takes it.
//
//   skerra callsign passcode data [server-list-file]
//   skerra -h | --help | --version
//
// brevio starts it once per report and reads the outcome from "aprsResult.txt" in
// the shared working directory; "aprsDiagnostic.txt" tells what happened at each
// server. Exit code 0: sent; 1: failed; 2: the result file could not be written.
//
// SKERRA_TIME_SCALE (environment, for tests only): a number in (0, 1] that multiplies
// every wait of the run, e.g. 0.1 for a tenth of the normal timing. Unset, or any
// other value, keeps the normal timing. The command line is left alone because the
// number of arguments decides what a run does.
#include "SkerraRun.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>

int main(int argc, char* argv[]) {
    // The date and time of a failed run are written in the user's own format.
    std::setlocale(LC_TIME, "");
#ifdef SIGPIPE
    // A server that drops the connection must show as a failed send, not end us.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    TSkerraOptions options;
    options.TimeScale = ParseTimeScale(std::getenv(SkerraTimeScaleVariable));
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string info;
    if (SkerraInfoRequest(args, info)) {
        std::cout << info;
        return 0;
    }
    TSkerra skerra(options);
    return skerra.Run(args, std::cout);
}
