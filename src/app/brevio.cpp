// Program entry of brevio. It reads the command line, sets up the log, loads the
// settings, and then either opens the main window or (with --headless) runs the
// shell with a terminal front end, until the window closes or SIGINT/SIGTERM
// arrive; then it shuts everything down in order.
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uHeadless.h"
#include "uPlatformSetup.h"
#include "uSettings.h"
#include "uShell.h"
#include "uWindowsUtils.h"

#include "BrevioVersion.h"

#ifdef BREVIO_WITH_WEB
#include "uWebServer.h"
#endif
#ifdef BREVIO_WITH_GUI
#include "frmMain.h"
#include "uGuiApplication.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// SIGINT and SIGTERM end the event loop, so the shut-down runs in order.
std::unique_ptr<QSocketNotifier> CatchSignals() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) {
        std::perror("brevio: socketpair");
        return nullptr;
    }
    auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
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
    return notifier;
}

// Whether a window can be opened. On X11/Wayland desktops Qt needs DISPLAY or
// WAYLAND_DISPLAY and would abort without them; a platform named in QT_QPA_PLATFORM
// (offscreen, vnc, ...) is the user's choice.
bool DisplayAvailable() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

struct TOptions {
    bool Headless = false;
    bool Quiet = false;
    bool Verbose = false;
};

const char* kDescription =
    "Live access to a Davis Vantage Pro console: keeps its LOOP stream running, derives and\n"
    "aggregates values and shows them in a window, uploads to Weather Underground, sends\n"
    "CWOP/APRS reports through skerra, writes data.csv, barometer.csv and the APRS text file.\n"
    "The console link (serial device or TCP/IP data logger) and every service are set in the\n"
    "settings file or the Settings menu; see ReadMe.md. SIGINT or SIGTERM shut the program\n"
    "down in order. Exit status 2: bad command line, or no display for the window.";

// The parser runs before any application object exists (the choice between window
// and terminal needs it), so it cannot know the program's name by itself.
QByteArray HelpText(const QCommandLineParser& parser) {
    return parser.helpText().replace("<executable_name>", "brevio").toLocal8Bit();
}

// Parses the command line; returns an exit status to stop with, or -1 to go on.
int ParseCommandLine(int argc, char** argv, TOptions& options) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption headless("headless", "Run without windows: log messages (Info and above) go to "
                                                  "standard error, a line of live values per packet to "
                                                  "standard output.");
    const QCommandLineOption dataDir("data-dir",
                                     "Keep the settings (Tolvane.ini), log.txt, data.csv and barometer.csv "
                                     "in <DIR> instead of beside the program.",
                                     "DIR");
    const QCommandLineOption quiet({"q", "quiet"}, "Headless: no line of live values per packet.");
    const QCommandLineOption verbose("verbose", "Headless: also show the log line of every LOOP packet.");
    const QCommandLineOption help({"h", "help"}, "Show this text.");
    const QCommandLineOption version("version", "Show the version.");
    parser.addOptions({headless, dataDir, quiet, verbose, help, version});
    if (!parser.parse(args)) {
        std::fprintf(stderr, "brevio: %s\n\n%s", parser.errorText().toLocal8Bit().constData(),
                     HelpText(parser).constData());
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "brevio: unexpected argument '%s'\n\n%s",
                     parser.positionalArguments().first().toLocal8Bit().constData(),
                     HelpText(parser).constData());
        return 2;
    }
    if (parser.isSet(help)) {
        std::printf("%s", HelpText(parser).constData());
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", BREVIO_PRODUCT_NAME, BREVIO_FILE_VERSION);
        return 0;
    }
    if (parser.isSet(dataDir)) {
        std::vector<std::string> dirArgs{"--data-dir", parser.values(dataDir).last().toStdString()};
        std::string error;
        if (!TDataFolder::TakeDataDirOption(dirArgs, error)) {
            std::fprintf(stderr, "brevio: %s\n", error.c_str());
            return 2;
        }
    }
    options.Headless = parser.isSet(headless);
    options.Quiet = parser.isSet(quiet);
    options.Verbose = parser.isSet(verbose);
    return -1;
}

// The log listeners and the start-up banner; settings load here on first use.
struct TLogSetup {
    TLogSetup() { Queue = std::make_unique<TDiagnosticQueueListener>(TDiagnostic::LevelsUpTo(6)); }
    void Start() {
        File = std::make_unique<TDiagnosticFileListener>(
            TDataFolder::FilePath("log.txt"), TDiagnostic::LevelsUpTo(TSettings::Instance().LogFileLevel),
            256);
        TDiagnostic::Instance().StartUp(std::string(BREVIO_PRODUCT_NAME) + " " +
                                        TWindowsUtils::GetFileVersion(TWindowsUtils::ProgramFileName()));
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, "Data folder: " + TDataFolder::DataFolder());
    }
    ~TLogSetup() {
        TDiagnostic::Instance().ShutDown();
        Queue.reset();
        File.reset();
    }
    std::unique_ptr<TDiagnosticQueueListener> Queue;
    std::unique_ptr<TDiagnosticFileListener> File;
};

int RunHeadless(int argc, char** argv, const TOptions& options) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(BREVIO_PRODUCT_NAME);
    TPlatformSetup platform;
    // The queue listener and the terminal come first so that whatever loading the
    // settings reports is kept; the file listener needs LogFileLevel from them.
    TLogSetup log;
    THeadlessFrontEnd front(options.Quiet);
    front.SetVerbose(options.Verbose);
    log.Start();
    const std::unique_ptr<QSocketNotifier> notifier = CatchSignals();
    if (!notifier)
        return 1;

    int rc;
    {
        TShell shell;
        front.Attach(shell);
#ifdef BREVIO_WITH_WEB
        TWebServer web(shell);
        web.StartFromSettings();
#endif
        shell.FormCreate();
        // Headless there is nobody to choose "Connect": connect at start.
        if (!TSettings::Instance().AutoConnect)
            shell.mnuConnectClick();
        rc = QCoreApplication::exec();
        shell.FormClose();
        front.Detach(shell);
    } // the shell's destructor removes its schedules and frees the station
    return rc;
}

#ifdef BREVIO_WITH_GUI
int RunWindow(int argc, char** argv) {
    TGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(BREVIO_PRODUCT_NAME);
    QGuiApplication::setApplicationDisplayName(BREVIO_PRODUCT_NAME);
    QGuiApplication::setDesktopFileName("brevio");
    TPlatformSetup platform;
    TLogSetup log;
    log.Start();
    const std::unique_ptr<QSocketNotifier> notifier = CatchSignals();
    if (!notifier)
        return 1;

    int rc;
    {
        TFormMain form;
#ifdef BREVIO_WITH_WEB
        TWebServer web(form.Shell());
        web.StartFromSettings();
        form.WebSettingsChanged = [&web] { web.Restart(); };
#endif
        form.show();
        form.ShowStartWindows();
        rc = QApplication::exec();
        form.close();
    } // FormDestroy
    return rc;
}
#endif
} // namespace

int main(int argc, char** argv) {
    TOptions options;
    const int stop = ParseCommandLine(argc, argv, options);
    if (stop >= 0)
        return stop;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
#ifdef BREVIO_WITH_GUI
    if (!options.Headless) {
        if (!DisplayAvailable()) {
            std::fprintf(stderr, "no display available; run brevio --headless\n");
            return 2;
        }
        return RunWindow(argc, argv);
    }
#else
    if (!options.Headless)
        std::fprintf(stderr, "brevio: this build has no window; running headless\n");
#endif
    return RunHeadless(argc, argv, options);
}
