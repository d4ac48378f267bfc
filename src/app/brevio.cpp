// Program entry of brevio. It reads the command line, sets up the log, loads the
// settings, and then either opens the main window or (with --headless) runs the
// shell with a terminal front end, until the window closes or SIGINT/SIGTERM
// arrive; then it shuts everything down in order.
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uFolderLock.h"
#include "uHeadless.h"
#include "uPlatformSetup.h"
#include "uSettings.h"
#include "uSettingsCommand.h"
#include "uShell.h"
#include "uWindowsUtils.h"

#include "BrevioVersion.h"

#ifdef BREVIO_WITH_WEB
#include "uWebServer.h"
#endif
#ifdef BREVIO_WITH_GUI
#include "frmMain.h"
#include "uGuiApplication.h"

#include <QMessageBox>
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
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

#ifdef BREVIO_WITH_GUI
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
#endif

// Exit statuses beyond 0: 1 a settings command refused, 2 a bad command line or no
// display, 3 another brevio runs on the data folder.
constexpr int kExitRefused = 1;
constexpr int kExitRunning = 3;

struct TOptions {
    bool Headless = false;
    bool Quiet = false;
    bool Verbose = false;
    // At most one settings command: it runs, prints and ends the program.
    enum class TCommand { None, Set, Get, List } Command = TCommand::None;
    std::vector<std::string> CommandArgs;
};

const char* kDescription =
    "Live access to a Davis Vantage Pro console: keeps its LOOP stream running, derives and\n"
    "aggregates values and shows them in a window, uploads to Weather Underground, sends\n"
    "CWOP/APRS reports through skerra, writes data.csv, barometer.csv and the APRS text file.\n"
    "The console link (serial device or TCP/IP data logger) and every service are set in the\n"
    "settings file, the Settings menu or with --set; see ReadMe.md. SIGINT or SIGTERM shut the\n"
    "program down in order.\n"
    "Only one brevio runs on a data folder; --set refuses to change the settings while it runs.\n"
    "Exit status 1: a setting refused; 2: bad command line, or no display for the window;\n"
    "3: brevio already runs on this data folder.";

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
    const QCommandLineOption set("set",
                                 "Change a setting in the settings file and exit; more Section.Key=Value "
                                 "may follow. All or nothing: a bad value changes nothing. Refused while "
                                 "brevio runs on the data folder.",
                                 "Section.Key=Value");
    const QCommandLineOption get("get", "Print the value of a setting and exit; more names may follow.",
                                 "Section.Key");
    const QCommandLineOption list("list-settings",
                                  "Print every setting and exit. Passwords show only as (set) or (not set).");
    const QCommandLineOption help({"h", "help"}, "Show this text.");
    const QCommandLineOption version("version", "Show the version.");
    parser.addOptions({headless, dataDir, quiet, verbose, set, get, list, help, version});
    if (!parser.parse(args)) {
        std::fprintf(stderr, "brevio: %s\n\n%s", parser.errorText().toLocal8Bit().constData(),
                     HelpText(parser).constData());
        return 2;
    }
    const int commands = int(parser.isSet(set)) + int(parser.isSet(get)) + int(parser.isSet(list));
    if (commands > 1 || (commands == 1 && parser.isSet(headless))) {
        std::fprintf(stderr, "brevio: --set, --get, --list-settings and --headless exclude each other\n");
        return 2;
    }
    if (!parser.positionalArguments().isEmpty() && !parser.isSet(set) && !parser.isSet(get)) {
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
    // "--set A=1 B=2" and "--set A=1 --set B=2" alike.
    const QCommandLineOption* command = parser.isSet(set) ? &set : parser.isSet(get) ? &get : nullptr;
    if (command) {
        options.Command = command == &set ? TOptions::TCommand::Set : TOptions::TCommand::Get;
        for (const QString& a : parser.values(*command) + parser.positionalArguments())
            options.CommandArgs.push_back(a.toStdString());
    } else if (parser.isSet(list)) {
        options.Command = TOptions::TCommand::List;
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

std::string RunningText(int64_t pid) {
    return "Brevio is already running on this data folder" +
           (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string());
}

// Takes the data folder's lock. On failure returns the exit status with the message in
// text; 0 when the lock is held now, or when no lock can be had at all (a folder that
// cannot be written): that is said on standard error, and the program runs as it would
// have without a lock.
int LockDataFolder(TFolderLock& lock, std::string& text) {
    int64_t pid = 0;
    std::string error;
    switch (lock.Take(TDataFolder::FilePath(TDataFolder::kLockFileName), pid, error)) {
    case TFolderLock::TResult::Taken:
        return 0;
    case TFolderLock::TResult::HeldByOther:
        text = RunningText(pid);
        return kExitRunning;
    case TFolderLock::TResult::Failed:
        std::fprintf(stderr, "brevio: warning: %s; a second brevio on this data folder goes unnoticed\n",
                     error.c_str());
        return 0;
    }
    return 0;
}

// Brevio run by root on a folder that belongs to someone else (sudo brevio --data-dir
// /var/lib/brevio --set ..., or --headless) acts as that folder's owner: every file it
// writes there (the settings, the history, the log) stays the owner's and readable by the
// service, and credentials are sealed with the service user's key, not root's. Returns
// an exit status to stop with, or -1 to go on; with say, one line tells who it acts as.
int ActAsFolderOwner(const std::string& folder, bool say = false) {
    struct stat st {};
    if (::geteuid() != 0 || folder.empty() || ::stat(folder.c_str(), &st) != 0 || st.st_uid == 0)
        return -1;
    const passwd* pw = ::getpwuid(st.st_uid);
    if (!pw) {
        std::fprintf(stderr, "brevio: the data folder %s belongs to user id %u, which has no account\n",
                     folder.c_str(), static_cast<unsigned>(st.st_uid));
        return kExitRefused;
    }
    const std::string user = pw->pw_name;
    const std::string home = pw->pw_dir ? pw->pw_dir : "";
    if (::initgroups(user.c_str(), pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 ||
        ::setuid(pw->pw_uid) != 0) {
        std::fprintf(stderr, "brevio: cannot act as %s, the owner of %s: %s\n", user.c_str(), folder.c_str(),
                     std::strerror(errno));
        return kExitRefused;
    }
    // The owner's own folders, not root's: the credential key is looked for there.
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    if (say)
        std::fprintf(stderr, "brevio: running as %s, the owner of the data folder %s\n", user.c_str(),
                     folder.c_str());
    return -1;
}

int RunSettingsCommand(int argc, char** argv, const TOptions& options) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(BREVIO_PRODUCT_NAME);
    TPlatformSetup platform;
    const std::string folder = TDataFolder::DataFolder();
    if (const int stop = ActAsFolderOwner(folder); stop >= 0)
        return stop;
    TFolderLock lock;
    if (options.Command == TOptions::TCommand::Set) {
        // While brevio runs it holds every setting in memory and writes them all back at its
        // next save, which would undo the change without a word: refused instead.
        std::string text;
        if (const int stop = LockDataFolder(lock, text); stop != 0) {
            std::fprintf(stderr,
                         "brevio: %s: stop it before changing settings (the service: sudo systemctl "
                         "stop brevio)\n",
                         text.c_str());
            return stop;
        }
    }
    TSettingsCommand command(TDataFolder::FilePath(TSettings::kFileName));
    TSettingsCommand::TOutput output;
    bool ok = false;
    switch (options.Command) {
    case TOptions::TCommand::Set:
        ok = command.Set(options.CommandArgs, output);
        break;
    case TOptions::TCommand::Get:
        ok = command.Get(options.CommandArgs, output);
        break;
    case TOptions::TCommand::List:
    case TOptions::TCommand::None:
        ok = command.List(output);
        break;
    }
    std::fputs(output.Out.c_str(), stdout);
    std::fputs(output.Err.c_str(), stderr);
    return ok ? 0 : kExitRefused;
}

int RunHeadless(int argc, char** argv, const TOptions& options) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(BREVIO_PRODUCT_NAME);
    TPlatformSetup platform;
    if (const int stop = ActAsFolderOwner(TDataFolder::DataFolder(), true); stop >= 0)
        return stop;
    // Before anything touches the data folder: a second brevio leaves it alone.
    TFolderLock lock;
    std::string running;
    if (const int stop = LockDataFolder(lock, running); stop != 0) {
        std::fprintf(stderr, "%s\n", running.c_str());
        return stop;
    }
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
    if (const int stop = ActAsFolderOwner(TDataFolder::DataFolder(), true); stop >= 0)
        return stop;
    TFolderLock lock;
    std::string running;
    if (const int stop = LockDataFolder(lock, running); stop != 0) {
        std::fprintf(stderr, "%s\n", running.c_str());
        QMessageBox::critical(nullptr, BREVIO_PRODUCT_NAME, QString::fromStdString(running));
        return stop;
    }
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
#ifndef BREVIO_WITH_GUI
// The headless program and the window are two builds of this one file: brevio (package
// brevio) never links Qt Widgets, brevio-window (package brevio-desktop) does. Asked for
// the window, brevio hands over to brevio-window beside it, with the same command line and
// process, when it is installed; without it brevio runs headless. Returns only then.
void HandOverToWindow(char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    const std::string window = (self.parent_path() / "brevio-window").string();
    if (::access(window.c_str(), X_OK) != 0)
        return;
    ::execv(window.c_str(), argv);
    std::fprintf(stderr, "brevio: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
}
#endif
} // namespace

int main(int argc, char** argv) {
    TOptions options;
    const int stop = ParseCommandLine(argc, argv, options);
    if (stop >= 0)
        return stop;
    if (options.Command != TOptions::TCommand::None)
        return RunSettingsCommand(argc, argv, options);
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
    if (!options.Headless) {
        HandOverToWindow(argv);
        std::fprintf(stderr, "brevio: this build has no window; running headless\n");
    }
#endif
    return RunHeadless(argc, argv, options);
}
