// vpctl: talk to a Davis Vantage console from the command line (through the
// program's own console client and station controller), read the console's own
// archive, decode LOOP packets, and dump WeatherLink month files.
#include "uVpCtl.h"

#include "uDataFolder.h"
#include "uPlatformSetup.h"

#include <QCoreApplication>

#include <clocale>
#include <csignal>

int main(int argc, char** argv) {
    const TArgs args = ParseArgs(argc, argv);
    QCoreApplication app(argc, argv);
    // Numbers are printed with a point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    TPlatformSetup platform;
    // history finds brevio's data folder by brevio's rules, from the program's folder on.
    TDataFolder::SetProgramFolder(QCoreApplication::applicationDirPath().toStdString());
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    TLogView log(args.Verbose);

    int rc = kExitOk;
    if (args.Command == "decode-loop")
        rc = DecodeLoop(args);
    else if (args.Command == "wlk")
        rc = Wlk(args);
    else if (args.Command == "history")
        rc = History(args);
    else
        rc = Online(args, log);
    return rc;
}
