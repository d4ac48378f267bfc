// Program entry of brevio. It sets up the log, loads the settings, creates the shell
// (the main window's logic) and runs the event loop until SIGINT/SIGTERM (or the
// window closing), then shuts everything down in order.
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uHeadless.h"
#include "uPlatformSetup.h"
#include "uSettings.h"
#include "uShell.h"
#include "uWindowsUtils.h"

#include "BrevioVersion.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &c, 1);
}

void Usage(FILE* out) {
    std::fprintf(out,
                 "Usage: brevio [--headless] [--data-dir DIR] [--quiet]\n"
                 "\n"
                 "Live access to a Davis Vantage Pro console: keeps its LOOP stream running,\n"
                 "derives and aggregates values, uploads to Weather Underground, sends CWOP/APRS\n"
                 "reports through skerra, writes data.csv, barometer.csv and the APRS text file.\n"
                 "\n"
                 "Options:\n"
                 "  --headless       run without windows (log to standard error, live values to\n"
                 "                   standard output); this build always runs headless\n"
                 "  --data-dir DIR   keep the settings (Tolvane.ini), log.txt, data.csv and\n"
                 "                   barometer.csv in DIR instead of beside the program\n"
                 "  --quiet          do not print a line of live values per packet\n"
                 "  --help           show this text\n"
                 "  --version        show the version\n"
                 "\n"
                 "The console link (serial device or TCP/IP data logger) and every service are set in\n"
                 "the settings file; see README.md. SIGINT or SIGTERM shut the program down in order.\n");
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(BREVIO_PRODUCT_NAME);

    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    if (!TDataFolder::TakeDataDirOption(args, error)) {
        std::fprintf(stderr, "brevio: %s\n", error.c_str());
        return 2;
    }
    bool quiet = false;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("%s %s\n", BREVIO_PRODUCT_NAME, BREVIO_FILE_VERSION);
            return 0;
        }
        if (a == "--quiet" || a == "-q")
            quiet = true;
        else if (a != "--headless") {
            std::fprintf(stderr, "brevio: unknown option '%s'\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }

    TPlatformSetup platform;

    // The queue listener and the terminal come first so that whatever loading the
    // settings reports is kept; the file listener needs LogFileLevel from them.
    auto queueListener = std::make_unique<TDiagnosticQueueListener>(TDiagnostic::LevelsUpTo(6));
    THeadlessFrontEnd front(quiet);
    TSettings& settings = TSettings::Instance();
    auto fileListener = std::make_unique<TDiagnosticFileListener>(
        TDataFolder::FilePath("log.txt"), TDiagnostic::LevelsUpTo(settings.LogFileLevel), 256);
    TDiagnostic::Instance().StartUp(std::string(BREVIO_PRODUCT_NAME) + " " +
                                    TWindowsUtils::GetFileVersion(TWindowsUtils::ProgramFileName()));
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, "Data folder: " + TDataFolder::DataFolder());

    if (socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) {
        std::perror("brevio: socketpair");
        return 1;
    }
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&]() {
        char c;
        [[maybe_unused]] ssize_t n = read(gSignalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int rc;
    {
        TShell shell;
        front.Attach(shell);
        shell.FormCreate();
        // Headless there is nobody to choose "Connect": connect at start.
        if (!settings.AutoConnect)
            shell.mnuConnectClick();
        rc = QCoreApplication::exec();
        shell.FormClose();
        front.Detach(shell);
    } // the shell's destructor removes its schedules and frees the station

    TDiagnostic::Instance().ShutDown();
    queueListener.reset();
    fileListener.reset();
    return rc;
}
